// Installing update packages: hostile packages refused without a trace,
// rollback at every step, the program swap and file modes, undoing an
// install from its journal, and the pending package a silent update leaves
// for the next start.

#include "core/Gcommon.h"
#include "core/Logger.h"
#include "net/UpdateInstall.h"
#include "net/Updater.h"
#include "FifoSwap.h"
#include "TestEnv.h"
#include "UpdatePackages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t kFile = 0100000;
constexpr std::uint32_t kLink = 0120000;

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    WriteTestFile(path, bytes);
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// The entries of two fingerprints that differ, one a line ("" when none).
std::string changes(const QMap<QString, QString>& before, const QMap<QString, QString>& after)
{
    QStringList lines;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            lines << "gone: " + it.key();
        else if (after[it.key()] != it.value())
            lines << QStringLiteral("changed: %1 %2 -> %3").arg(it.key(), it.value(), after[it.key()]);
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            lines << "added: " + it.key();
    }
    return lines.join('\n').toStdString();
}

struct UpdateInstallTest : ::testing::Test {
    ScopedTestHome home;
    platform::sim::SimPlatform& sim = FreshSimPlatform();
    QString root;   // holds the program folder and whatever appears beside it
    QString folder; // the program folder
    QString package;
    mode_t savedUmask = 0;

    void SetUp() override
    {
        savedUmask = ::umask(022);
        QDir().mkpath(home.home());
        InitGlobalPaths(home.home());
        root = home.root() + "/install";
        folder = root + "/app";
        package = root + "/package.zip";
        makeProgramFolder();
    }

    void makeProgramFolder()
    {
        writeFile(folder + "/velquora", "old program", 0750);
        writeFile(folder + "/velquora.bak", "older program", 0750);
        writeFile(folder + "/readme.txt", "old readme", 0640);
        writeFile(folder + "/lib/data.txt", "old data", 0600);
        writeFile(folder + "/lib/keep.txt", "untouched", 0644);
    }

    void TearDown() override
    {
        update_install_testing::failRenameAt(0);
        ::umask(savedUmask);
    }

    // A package touching every kind of step: files replaced at the top and
    // in a folder, a new folder, and a new program.
    QList<PackageEntry> fullPackage() const
    {
        return {
            {"readme.txt", "new readme", false, kFile | 0644},
            {"lib\\data.txt", "new data", false, {}},
            {"plugins/", {}, true, {}},
            {"plugins/codec/a.so", "new plugin", false, kFile | 0755},
            {"velquora_upgrade", "new program", false, kFile | 0755},
        };
    }
};

TEST_F(UpdateInstallTest, HostilePackagesAreRefusedAndChangeNothing)
{
    const PackageEntry good{"readme.txt", "new readme", false, kFile | 0644};
    const UpdatePackageLimits small{100, 1024 * 1024, 2 * 1024 * 1024};
    const QByteArray zeros(64 * 1024 * 1024, '\0');
    struct Case {
        const char* what;
        std::function<bool(const QString&)> write;
        UpdatePackageLimits limits;
    };
    auto entries = [&](QList<PackageEntry> list) {
        return [list, good](const QString& path) {
            QList<PackageEntry> all{good};
            all += list;
            return WriteUpdatePackage(path, all);
        };
    };
    const QList<Case> cases{
        {"parent folder", entries({{"../x", "escaped"}}), {}},
        {"absolute path", entries({{"/abs", "escaped"}}), {}},
        {"drive letter", entries({{"C:\\x", "escaped"}}), {}},
        {"backslash climb", entries({{"a\\..\\..\\x", "escaped"}}), {}},
        {"dot folder", entries({{"./lib/x", "escaped"}}), {}},
        {"empty part", entries({{"lib//x", "escaped"}}), {}},
        {"symlink entry", entries({{"lib/link", "/etc/passwd", false, kLink | 0777}}), {}},
        {"symlink then file through it", entries({{"ln", "..", false, kLink | 0777}, {"ln/x", "escaped"}}), {}},
        {"same name twice", entries({{"lib\\x", "first"}, {"lib/x", "second"}}), {}},
        {"entry claiming 10 GB",
         [](const QString& path) { return WriteClaimingPackage(path, "big.bin", "tiny", 10ULL << 30); }, {}},
        {"truncated zip",
         [&](const QString& path) {
             if (!WriteUpdatePackage(path, {good, {"velquora_upgrade", QByteArray(200000, 'p'), false, kFile | 0755, false}}))
                 return false;
             QFile f(path);
             return f.open(QIODevice::ReadWrite) && f.resize(f.size() / 2);
         },
         {}},
        {"not a zip", [](const QString& path) { WriteTestFile(path, "<html><body>404</body></html>"); return true; }, {}},
        {"100,000 entries",
         [&](const QString& path) {
             QList<PackageEntry> many;
             for (int i = 0; i < 100000; ++i)
                 many.append({QStringLiteral("f/%1").arg(i), {}, false, {}, false});
             return WriteUpdatePackage(path, many);
         },
         {}},
        {"zip bomb past the entry cap", entries({{"bomb.bin", zeros}}), small},
        {"zip bomb past the total cap",
         entries({{"b1.bin", zeros.left(900 * 1024)}, {"b2.bin", zeros.left(900 * 1024)}, {"b3.bin", zeros.left(900 * 1024)}}),
         small},
        {"zip bomb lying about its size",
         [&](const QString& path) {
             return WriteUpdatePackage(path, {good, {"bomb.bin", zeros}}) && PatchEntrySize(path, "bomb.bin", 1000);
         },
         small},
    };
    const auto before = TreeFingerprint(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(package);
        ASSERT_TRUE(c.write(package));
        const auto withPackage = TreeFingerprint(root);

        const UpdateInstallResult result = InstallUpdatePackage(package, folder, c.limits);

        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.programReplaced);
        EXPECT_EQ(result.error, QStringLiteral("解压升级包失败"));
        EXPECT_EQ(TreeFingerprint(root), withPackage);
        EXPECT_FALSE(QFileInfo::exists(home.root() + "/x"));
    }
    QFile::remove(package);
    EXPECT_EQ(TreeFingerprint(root), before);
}

TEST_F(UpdateInstallTest, AFailureAtAnyRenamePutsEveryFileBack)
{
    ASSERT_TRUE(WriteUpdatePackage(package, fullPackage()));
    const auto before = TreeFingerprint(root);
    int n = 1;
    for (; n < 50; ++n) {
        SCOPED_TRACE(n);
        update_install_testing::failRenameAt(n);
        const UpdateInstallResult result = InstallUpdatePackage(package, folder);
        if (result.ok)
            break;
        EXPECT_FALSE(result.error.isEmpty());
        ASSERT_EQ(TreeFingerprint(root), before);
    }
    // Two replaced files (two renames each), two new ones, three for the
    // swap: the tenth rename never comes.
    EXPECT_EQ(n, 10);
    EXPECT_EQ(ReadTestFile(folder + "/velquora"), "new program");
}

TEST_F(UpdateInstallTest, AnObstacleInTheProgramFolderRollsBackWhatWasDone)
{
    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool needsNonRoot;
    };
    const QList<Case> cases{
        {"a folder where a file goes", [&] { QDir().mkpath(folder + "/plugins/codec/a.so"); }, false},
        {"a file where a folder goes", [&] { WriteTestFile(folder + "/plugins", "a file"); }, false},
        {"a folder where the program goes",
         [&] {
             QFile::remove(folder + "/velquora");
             QDir().mkpath(folder + "/velquora");
         },
         false},
        {"a link to a folder elsewhere where a folder goes",
         [&] {
             QDir().mkpath(root + "/elsewhere/codec");
             QFile::link(root + "/elsewhere", folder + "/plugins");
         },
         false},
        {"a read-only subfolder",
         [&] {
             QDir().mkpath(folder + "/plugins/codec");
             ::chmod(QFile::encodeName(folder + "/plugins/codec").constData(), 0555);
         },
         true},
    };
    ASSERT_TRUE(WriteUpdatePackage(package, fullPackage()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsNonRoot && ::geteuid() == 0)
            continue; // root writes into read-only folders
        c.prepare();
        const auto before = TreeFingerprint(root);

        const UpdateInstallResult result = InstallUpdatePackage(package, folder);

        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.programReplaced);
        EXPECT_EQ(TreeFingerprint(root), before);
        ::chmod(QFile::encodeName(folder + "/plugins/codec").constData(), 0755);
        QFile::remove(folder + "/plugins"); // a file or a link
        QDir(folder + "/plugins").removeRecursively();
        QDir(folder + "/velquora").removeRecursively();
        writeFile(folder + "/velquora", "old program", 0750);
    }
}

TEST_F(UpdateInstallTest, AGoodPackageSwapsTheProgramAndWidensNoRights)
{
    // A stale work folder whose staging is a link to a folder outside.
    writeFile(root + "/outside/precious.txt", "precious", 0644);
    QDir().mkpath(root + "/.app.update");
    QFile::link(root + "/outside", root + "/.app.update/new");
    QList<PackageEntry> entries = fullPackage();
    entries.append({"bin/tool", "tool", false, kFile | 06777});
    entries.append({"lib/windows.txt", "made on windows", false, {}});
    entries.append({"lib/setuid.txt", "no rights", false, kFile | 04666});
    entries[4].unixMode = kFile | 04777; // velquora_upgrade
    ASSERT_TRUE(WriteUpdatePackage(package, entries));

    const UpdateInstallResult result = InstallUpdatePackage(package, folder);

    ASSERT_TRUE(result.ok) << qPrintable(result.error);
    EXPECT_TRUE(result.programReplaced);
    EXPECT_EQ(ReadTestFile(folder + "/velquora"), "new program");
    EXPECT_EQ(ReadTestFile(folder + "/velquora.bak"), "old program");
    EXPECT_FALSE(QFileInfo::exists(folder + "/velquora_upgrade"));
    EXPECT_EQ(ReadTestFile(folder + "/lib/data.txt"), "new data");
    EXPECT_EQ(ReadTestFile(folder + "/lib/keep.txt"), "untouched");
    EXPECT_EQ(ReadTestFile(folder + "/plugins/codec/a.so"), "new plugin");
    // Replaced files keep their mode, the new program the old one's.
    EXPECT_EQ(modeOf(folder + "/velquora"), 0750u);
    EXPECT_EQ(modeOf(folder + "/readme.txt"), 0640u);
    EXPECT_EQ(modeOf(folder + "/lib/data.txt"), 0600u);
    // New files: the umask default, the entry's exec bit, nothing more.
    EXPECT_EQ(modeOf(folder + "/bin/tool"), 0755u);
    EXPECT_EQ(modeOf(folder + "/plugins/codec/a.so"), 0755u);
    EXPECT_EQ(modeOf(folder + "/lib/windows.txt"), 0644u);
    EXPECT_EQ(modeOf(folder + "/lib/setuid.txt"), 0644u);
    EXPECT_EQ(modeOf(folder + "/bin"), 0755u);
    // Once the update is kept, no staging or backups are left; the stale
    // link's target untouched.
    KeepInstalledUpdate(folder);
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"app", "outside", "package.zip"}));
    EXPECT_EQ(ReadTestFile(root + "/outside/precious.txt"), "precious");
}

TEST_F(UpdateInstallTest, TheSwapFollowsWhatThePackageAndTheFolderHold)
{
    struct Case {
        const char* what;
        bool packageHasProgram;
        bool folderHasProgram;
        QByteArray program;          // velquora afterwards
        QByteArray backup;           // velquora.bak afterwards (empty: none)
        mode_t programMode;
    };
    const QList<Case> cases{
        {"no new program: nothing renamed", false, true, "old program", "older program", 0750},
        {"new program, no old one", true, false, "new program", {}, 0755},
        {"new program replaces the old", true, true, "new program", "old program", 0750},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(folder + "/velquora", "old program", 0750);
        writeFile(folder + "/velquora.bak", "older program", 0750);
        if (!c.folderHasProgram)
            QFile::remove(folder + "/velquora");
        QList<PackageEntry> entries{{"readme.txt", "new readme"}};
        if (c.packageHasProgram)
            entries.append({"velquora_upgrade", "new program", false, kFile | 0755});
        ASSERT_TRUE(WriteUpdatePackage(package, entries));

        const UpdateInstallResult result = InstallUpdatePackage(package, folder);

        ASSERT_TRUE(result.ok) << qPrintable(result.error);
        EXPECT_EQ(result.programReplaced, c.packageHasProgram);
        EXPECT_EQ(ReadTestFile(folder + "/velquora"), c.program);
        EXPECT_EQ(QFileInfo::exists(folder + "/velquora.bak"), !c.backup.isEmpty());
        EXPECT_EQ(ReadTestFile(folder + "/velquora.bak"), c.backup);
        EXPECT_EQ(modeOf(folder + "/velquora"), c.programMode);
        EXPECT_FALSE(QFileInfo::exists(folder + "/velquora_upgrade"));
    }
}

TEST_F(UpdateInstallTest, APendingPackageInstallsOnlyWhenItIsTheRecordedDownload)
{
    const QString key = QStringLiteral("updatefullpath");
    const QStringList recordKeys{key, "updatesize", "updatesha256", "updateversion"};
    const QString program = folder + "/velquora";
    sim.runScripts[program] = {};
    enum class Record { Matching, OtherFile, NotNewer, Older, None };
    struct Case {
        const char* what;
        QString path;       // the key's value; the package is written there
        Record record;
        bool hostile;
        bool linkToPackage; // the path is a link to a good package elsewhere
        bool started;       // installed and started
        bool packageLeft;
        bool keyLeft;
    };
    const QString elsewhere = home.home() + "/downloads/Velquora_Upgrade_.zip";
    const QList<Case> cases{
        {"the recorded package", UpdatePackagePath(false), Record::Matching, false, false, true, false, false},
        {"the recorded beta package", UpdatePackagePath(true), Record::Matching, false, false, true, false, false},
        {"replaced by another file", UpdatePackagePath(false), Record::OtherFile, false, false, false, false, false},
        {"the same version as the running one", UpdatePackagePath(false), Record::NotNewer, false, false, false, false, false},
        {"an older version", UpdatePackagePath(false), Record::Older, false, false, false, false, false},
        {"nothing recorded but the path", UpdatePackagePath(false), Record::None, false, false, false, false, false},
        {"a package outside the package folder", elsewhere, Record::Matching, false, false, false, true, false},
        {"a link to a package outside", UpdatePackagePath(false), Record::Matching, false, true, false, true, false},
        {"a hostile package", UpdatePackagePath(false), Record::Matching, true, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder).removeRecursively();
        writeFile(folder + "/velquora", "old program", 0750);
        QDir(UpdatePackageFolder()).removeRecursively();
        QFile::remove(elsewhere);
        sim.detachedJournal.clear();
        for (const QString& k : recordKeys)
            DeleteIniKey(SettingsIniPath, "Main", k);
        QDir().mkpath(UpdatePackageFolder());
        QDir().mkpath(QFileInfo(elsewhere).path());
        const QList<PackageEntry> entries = c.hostile
            ? QList<PackageEntry>{{"readme.txt", "new"}, {"../../escaped", "x"}}
            : QList<PackageEntry>{{"readme.txt", "new"}, {"velquora_upgrade", "new program", false, kFile | 0755}};
        const QString written = c.linkToPackage ? elsewhere : c.path;
        ASSERT_TRUE(WriteUpdatePackage(written, entries));
        if (c.linkToPackage) {
            ASSERT_TRUE(QFile::link(elsewhere, c.path));
        }
        // What the silent download records when it completes.
        const QByteArray bytes = ReadTestFile(written);
        const QString newer = "99.0.0.0";
        if (c.record != Record::None) {
            WriteIniString(SettingsIniPath, "Main", "updatesize", QString::number(bytes.size()));
            WriteIniString(SettingsIniPath, "Main", "updatesha256",
                           QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
            WriteIniString(SettingsIniPath, "Main", "updateversion",
                           c.record == Record::NotNewer ? AppVersion : c.record == Record::Older ? "0.9.0.0" : newer);
        }
        if (c.record == Record::OtherFile) {
            ASSERT_TRUE(WriteUpdatePackage(written, {{"readme.txt", "other"}, {"velquora_upgrade", "other program", false, kFile | 0755}}));
            ASSERT_NE(ReadTestFile(written), bytes);
        }
        WriteIniString(SettingsIniPath, "Main", key, c.path);
        const auto before = TreeFingerprint(folder);

        EXPECT_EQ(ApplyPendingUpdate(c.path, folder), c.started);

        if (c.started) {
            ASSERT_EQ(sim.detachedJournal.size(), 1);
            EXPECT_EQ(sim.detachedJournal[0].program, program);
            EXPECT_EQ(sim.detachedJournal[0].args, QStringList{"AUTO_RUN"});
            EXPECT_EQ(sim.detachedJournal[0].workDir, folder);
            EXPECT_EQ(ReadTestFile(program), "new program");
        } else {
            EXPECT_TRUE(sim.detachedJournal.isEmpty());
            EXPECT_EQ(TreeFingerprint(folder), before);
        }
        EXPECT_EQ(QFileInfo::exists(c.path), c.packageLeft);
        for (const QString& k : recordKeys)
            EXPECT_EQ(ReadIniString(SettingsIniPath, "Main", k, "<none>") != "<none>", c.keyLeft) << qPrintable(k);
        EXPECT_FALSE(QFileInfo::exists(home.root() + "/escaped"));
        QFile::remove(c.path);
    }
}

// At start-up another program swaps the pending package for a FIFO and
// back, as fast as it can: the start goes on at once every time. The
// package is the recorded download, refused only when it is unpacked (an
// entry would leave the folder), so that each start either reads it
// through its SHA-256 to the unpacking or meets the FIFO, and nothing is
// installed. Nothing waits on the FIFO (a start still held after 20 s is
// released, and fails the test); before, about one start in ten did.
TEST_F(UpdateInstallTest, AFifoSwappedInForThePendingPackageNeverHoldsTheStartUp)
{
    TLogger logger(LogFolderOf(DataPath));
    logger.SetEnabled(true);
    AppLogger = &logger;
    const std::unique_ptr<TLogger*, void (*)(TLogger**)> unset(&AppLogger, [](TLogger** p) { *p = nullptr; });
    QDir().mkpath(UpdatePackageFolder());
    const QString honest = UpdatePackageFolder() + "/honest.zip";
    const QString fifo = UpdatePackageFolder() + "/fifo";
    ASSERT_TRUE(WriteUpdatePackage(honest, {{"readme.txt", "new"}, {"../../escaped", "x"}}));
    ASSERT_TRUE(MakeFifo(fifo));
    const QByteArray bytes = ReadTestFile(honest);
    const QString path = UpdatePackagePath(false);
    const auto before = TreeFingerprint(folder);
    FifoBackstop backstop(fifo, std::chrono::seconds(20));
    {
        FifoSwapper swapper(path, honest, fifo);
        // However the two threads are scheduled, the starts go on until the
        // swaps have run beside them for a while (at most 15 s).
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; (i < 100 || swapper.swaps() < 100000) && clock.elapsed() < 15000 && backstop.released() == 0;
             ++i) {
            // What the silent download records when it completes.
            WriteIniString(SettingsIniPath, "Main", "updatesize", QString::number(bytes.size()));
            WriteIniString(SettingsIniPath, "Main", "updatesha256",
                           QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
            WriteIniString(SettingsIniPath, "Main", "updateversion", "99.0.0.0");
            WriteIniString(SettingsIniPath, "Main", "updatefullpath", path);
            backstop.run([&] { EXPECT_FALSE(ApplyPendingUpdate(path, folder)); });
        }
    }
    EXPECT_EQ(backstop.released(), 0);
    const QString log = QString::fromUtf8(ReadTestFile(LogFolderOf(DataPath) + TLogger::fileNameFor(QDate::currentDate())));
    EXPECT_TRUE(log.contains("update package refused: unsafe entry name")); // read whole
    EXPECT_TRUE(log.contains("the package cannot be read") || log.contains("not an update package")); // the FIFO met
    EXPECT_EQ(TreeFingerprint(folder), before);
    EXPECT_TRUE(sim.detachedJournal.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(home.root() + "/escaped"));
}

TEST_F(UpdateInstallTest, AnInstallIsUndoneFromItsJournalOrKept)
{
    ASSERT_TRUE(WriteUpdatePackage(package, fullPackage()));
    const auto before = TreeFingerprint(root);
    ASSERT_TRUE(InstallUpdatePackage(package, folder).ok);
    EXPECT_EQ(UndoInstalledUpdate(folder), UndoResult::Undone);
    EXPECT_EQ(TreeFingerprint(root), before);
    EXPECT_EQ(UndoInstalledUpdate(folder), UndoResult::NotUndone); // nothing left to undo

    // A journal that names anything outside the two folders is refused
    // whole: nothing moves.
    const QString work = root + "/.app.update";
    WriteTestFile(root + "/outside.txt", "outside");
    const QStringList hostileSteps{
        "rename\t" + root + "/outside.txt\t" + folder + "/readme.txt",
        "rename\t" + folder + "/../outside.txt\t" + folder + "/readme.txt",
        "folder\t" + root,
    };
    for (const QString& step : hostileSteps) {
        SCOPED_TRACE(step.toStdString());
        ASSERT_TRUE(InstallUpdatePackage(package, folder).ok);
        WriteTestFile(work + "/journal", ReadTestFile(work + "/journal") + step.toUtf8() + "\n");
        const auto installed = TreeFingerprint(root);
        EXPECT_EQ(UndoInstalledUpdate(folder), UndoResult::NotUndone);
        EXPECT_EQ(TreeFingerprint(root), installed);
    }
    KeepInstalledUpdate(folder);
    EXPECT_FALSE(QFileInfo::exists(work));
    EXPECT_EQ(ReadTestFile(folder + "/velquora"), "new program");
    EXPECT_EQ(ReadTestFile(root + "/outside.txt"), "outside");
}

TEST_F(UpdateInstallTest, AnUndoNeverGoesThroughALink)
{
    // A journal step through a link planted in the program folder, or a work
    // folder that is itself a link (or open to others): the journal is
    // refused whole, nothing moves, nothing outside is touched.
    const QString work = root + "/.app.update";
    const QString outside = home.root() + "/outside";
    const QString link = folder + "/lib/lnk";
    auto addStep = [&](const QString& step) {
        WriteTestFile(work + "/journal", ReadTestFile(work + "/journal") + step.toUtf8() + "\n");
    };
    struct Case {
        const char* what;
        bool installFirst; // the journal of a real install, one step added
        std::function<void()> plant;
    };
    const QList<Case> cases{
        {"a file moved out through a link", true,
         [&] {
             QFile::link(outside, link);
             WriteTestFile(work + "/planted.txt", "planted");
             addStep("rename\t" + link + "/planted.txt\t" + work + "/planted.txt");
         }},
        {"an outside file moved into the work folder through a link", true,
         [&] {
             QFile::link(outside, link);
             addStep("rename\t" + work + "/stolen.txt\t" + link + "/precious.txt");
         }},
        {"an outside empty folder removed through a link", true,
         [&] {
             QFile::link(outside, link);
             addStep("folder\t" + link + "/empty");
         }},
        {"the work folder a link to a folder outside holding a journal", false,
         [&] {
             QFile::link(outside, work);
             WriteTestFile(outside + "/journal",
                           ("velquora-update-journal 1\nrename\t" + folder + "/readme.txt\t" + work + "/precious.txt\n").toUtf8());
         }},
        {"the work folder writable by others", true,
         [&] { ::chmod(QFile::encodeName(work).constData(), 0777); }},
    };
    ASSERT_TRUE(WriteUpdatePackage(package, fullPackage()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(work); // a link left by a case before
        QDir(root).removeRecursively();
        QDir(outside).removeRecursively();
        makeProgramFolder();
        ASSERT_TRUE(WriteUpdatePackage(package, fullPackage()));
        writeFile(outside + "/precious.txt", "precious", 0644);
        QDir().mkpath(outside + "/empty");
        if (c.installFirst) {
            ASSERT_TRUE(InstallUpdatePackage(package, folder).ok);
        }
        c.plant();
        const auto program = TreeFingerprint(root);
        const auto untouched = TreeFingerprint(outside);

        EXPECT_EQ(UndoInstalledUpdate(folder), UndoResult::NotUndone);

        EXPECT_EQ(TreeFingerprint(outside), untouched);
        EXPECT_EQ(TreeFingerprint(root), program);
    }
    QFile::remove(work);
}

TEST_F(UpdateInstallTest, AWorkFolderThatCannotBeRemovedIsReportedAndNeverUndoneAgain)
{
    TLogger logger(LogFolderOf(DataPath));
    logger.SetEnabled(true);
    AppLogger = &logger;
    const std::unique_ptr<TLogger*, void (*)(TLogger**)> unset(&AppLogger, [](TLogger** p) { *p = nullptr; });
    auto log = [] { return QString::fromUtf8(ReadTestFile(LogFolderOf(DataPath) + TLogger::fileNameFor(QDate::currentDate()))); };

    // Another user's folder stands where a placed file was, holding a folder
    // whose entries this process may not remove; the undo moves it into the
    // work folder with the rest.
    const QString work = root + "/.app.update";
    const QString theirs = folder + "/readme.txt";
    const QString moved = work + "/new/readme.txt/locked";
    ASSERT_TRUE(WriteUpdatePackage(package, fullPackage()));
    const auto before = TreeFingerprint(folder);
    ASSERT_TRUE(InstallUpdatePackage(package, folder).ok);
    QFile::remove(theirs);
    WriteTestFile(theirs + "/locked/file.txt", "theirs");
    if (!LockFolderEntries(theirs + "/locked", true))
        GTEST_SKIP() << "this file system cannot lock a folder's entries for this process";
    const auto unlock = qScopeGuard([&] {
        LockFolderEntries(theirs + "/locked", false);
        LockFolderEntries(moved, false);
    });

    // Everything is put back, and the report says what was left.
    EXPECT_EQ(UndoInstalledUpdate(folder), UndoResult::UndoneWorkFolderLeft);
    EXPECT_EQ(TreeFingerprint(folder), before);
    EXPECT_TRUE(log().contains("but its work folder is left")) << qPrintable(log());
    EXPECT_EQ(ReadTestFile(moved + "/file.txt"), "theirs");
    // Its journal went first: what is left cannot be undone a second time.
    EXPECT_FALSE(QFileInfo::exists(work + "/journal"));
    EXPECT_EQ(UndoInstalledUpdate(folder), UndoResult::NotUndone);
    EXPECT_EQ(TreeFingerprint(folder), before);

    // An install removes it first; while it cannot, the install fails with
    // that reason and changes nothing.
    const UpdateInstallResult blocked = InstallUpdatePackage(package, folder);
    EXPECT_FALSE(blocked.ok);
    EXPECT_TRUE(blocked.error.contains("stale work folder")) << qPrintable(blocked.error);
    EXPECT_EQ(TreeFingerprint(folder), before);

    // Kept with a part that cannot go: logged, the rest removed.
    ASSERT_TRUE(LockFolderEntries(moved, false));
    ASSERT_TRUE(InstallUpdatePackage(package, folder).ok);
    WriteTestFile(work + "/old/locked/file.txt", "theirs");
    ASSERT_TRUE(LockFolderEntries(work + "/old/locked", true));
    KeepInstalledUpdate(folder);
    EXPECT_TRUE(log().contains("update kept; cannot remove")) << qPrintable(log());
    EXPECT_FALSE(QFileInfo::exists(work + "/journal"));
    ASSERT_TRUE(LockFolderEntries(work + "/old/locked", false));
    KeepInstalledUpdate(folder);
    EXPECT_FALSE(QFileInfo::exists(work));
    EXPECT_EQ(ReadTestFile(folder + "/velquora"), "new program");
}

TEST_F(UpdateInstallTest, SwapsByAnotherUserInTheProgramFolderNeverReachOutside)
{
    // Another user who may write in the program folder, played by a thread:
    // while installs and undos run it puts a hard link to a file outside
    // under the name the new program is moved to, and keeps exchanging a
    // folder for a link to a folder outside inside a folder of its own that
    // the undo moves into the work folder (it keeps a descriptor of that
    // folder, wherever it goes). Nothing outside may change: no file, byte
    // or mode.
    const QString outside = home.root() + "/outside";
    for (int i = 0; i < 50; ++i)
        writeFile(outside + QStringLiteral("/f%1.txt").arg(i), "precious " + QByteArray::number(i), i % 2 ? 0644 : 0600);
    writeFile(outside + "/secret", "secret", 0600);
    const auto untouched = TreeFingerprint(outside);
    ASSERT_TRUE(WriteUpdatePackage(package, {{"readme.txt", "new readme", false, kFile | 0644},
                                             {"velquora_upgrade", "new program", false, kFile | 0755}}));
    const QByteArray secret = QFile::encodeName(outside + "/secret");
    const QByteArray outsideName = QFile::encodeName(outside);
    const QByteArray spare = QFile::encodeName(folder + "/.spare");
    const QByteArray upgrade = QFile::encodeName(folder + "/velquora_upgrade");

    std::mutex theirsLock;
    int theirs = -1; // the other user's folder; guarded by theirsLock
    std::atomic<bool> stop{false};
    std::thread other([&] {
        auto isFolder = [&](const char* name) {
            struct stat st {};
            return ::fstatat(theirs, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? S_ISDIR(st.st_mode) ? 1 : 0 : -1;
        };
        auto make = [&](const char* name, bool folder) {
            if (!folder) {
                ::symlinkat(outsideName.constData(), theirs, name);
            } else if (::mkdirat(theirs, name, 0755) == 0) {
                const int file = ::openat(theirs, (QByteArray(name) + "/f").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (file >= 0)
                    ::close(file);
            }
        };
        while (!stop) {
            const std::lock_guard lock(theirsLock);
            if (theirs < 0 || ::renameat2(theirs, "d", theirs, "l", RENAME_EXCHANGE) == 0)
                continue;
            // One of the two, or both, went: each missing one comes back as
            // the other kind than the one left (a folder when both went, and
            // a link beside it).
            const int d = isFolder("d");
            const int l = isFolder("l");
            if (d < 0)
                make("d", l != 1);
            if (l < 0)
                make("l", d == 0);
        }
    });
    // The hard link, under the name the new program is moved to.
    std::thread linker([&] {
        while (!stop) {
            // (A rename onto another name of the same file leaves both.)
            if (::link(secret.constData(), spare.constData()) == 0)
                ::rename(spare.constData(), upgrade.constData());
            ::unlink(spare.constData());
        }
    });
    auto release = [&] {
        const std::lock_guard lock(theirsLock);
        if (theirs >= 0)
            ::close(theirs);
        theirs = -1;
    };
    auto finish = [&] {
        stop = true;
        for (std::thread* t : {&other, &linker}) {
            if (t->joinable())
                t->join();
        }
        release();
    };
    const auto join = qScopeGuard(finish);

    constexpr int kRounds = 1500;
    constexpr qint64 kMaxMs = 6000; // fewer rounds on a slow machine, never a failure
    QElapsedTimer clock;
    clock.start();
    int rounds = 0;
    int undone = 0;
    for (; rounds < kRounds && clock.elapsed() < kMaxMs; ++rounds) {
        // Their folder from the round before, left in the work folder when
        // it was refilled too often, changes while the install removes it.
        const bool installed = InstallUpdatePackage(package, folder).ok;
        release();
        if (!installed)
            continue;
        const QString dir = folder + "/readme.txt";
        QFile::remove(dir);
        WriteTestFile(dir + "/d/f", "theirs");
        ASSERT_TRUE(QFile::link(outside, dir + "/l"));
        {
            const std::lock_guard lock(theirsLock);
            theirs = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        const UndoResult undo = UndoInstalledUpdate(folder);
        ASSERT_NE(undo, UndoResult::NotUndone);
        undone += undo == UndoResult::Undone;
        ASSERT_EQ(ReadTestFile(folder + "/readme.txt"), "old readme");
    }
    finish();
    EXPECT_EQ(changes(untouched, TreeFingerprint(outside)), "");
    std::printf("%d rounds in %lld ms, %d work folders removed whole\n", rounds, qint64(clock.elapsed()), undone);
    EXPECT_GT(rounds, 0);
    KeepInstalledUpdate(folder);
    EXPECT_EQ(ReadTestFile(folder + "/velquora"), "old program");
    EXPECT_EQ(modeOf(folder + "/velquora"), 0750u);
}

TEST_F(UpdateInstallTest, TheNewProgramStartsOnlyWhenExecutable)
{
    const QString program = folder + "/velquora";
    sim.runScripts[program] = {};
    EXPECT_TRUE(RestartUpdatedProgram(folder));
    ::chmod(QFile::encodeName(program).constData(), 0640);
    EXPECT_FALSE(RestartUpdatedProgram(folder));
    QFile::remove(program);
    EXPECT_FALSE(RestartUpdatedProgram(folder));
    ASSERT_EQ(sim.detachedJournal.size(), 1);
    EXPECT_EQ(sim.detachedJournal[0].args, QStringList{"AUTO_RUN"});
}

TEST_F(UpdateInstallTest, AMissingOrUnwritableProgramFolderCannotUpdate)
{
    EXPECT_TRUE(ProgramFolderWritable(folder));
    EXPECT_FALSE(ProgramFolderWritable(root + "/missing"));
    ASSERT_TRUE(WriteUpdatePackage(package, fullPackage()));
    EXPECT_FALSE(InstallUpdatePackage(package, root + "/missing").ok);
    if (::geteuid() != 0) {
        ::chmod(QFile::encodeName(folder).constData(), 0555);
        EXPECT_FALSE(ProgramFolderWritable(folder));
        const auto before = TreeFingerprint(root);
        EXPECT_FALSE(InstallUpdatePackage(package, folder).ok);
        EXPECT_EQ(TreeFingerprint(root), before);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }
}

} // namespace
