// The self-updater against the local API server: version comparison, the
// update table of offers, the https-only package transport and its time
// limits, the silent download and its record, and update runs end to end
// with real processes, put back when the new program does not come up.

#include "core/Gcommon.h"
#include "core/Logger.h"
#include "core/VersionInfo.h"
#include "core/WorkerPool.h"
#include "data/FlookupDM.h"
#include "net/GCommunication.h"
#include "net/UpdateInstall.h"
#include "net/Updater.h"
#include "platform/Platform.h"
#include "DevServer.h"
#include "LocalApiTest.h"
#include "LoginApi.h"
#include "SessionApi.h"
#include "SlowPeers.h"
#include "TestEnv.h"
#include "UpdatePackages.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTimer>

#include <memory>

#include <zip.h>

#include <gtest/gtest.h>

using namespace devserver;

namespace {

// A zip of (name, bytes, mode) entries.
struct ZipEntry {
    QString name;
    QByteArray data;
    unsigned mode = 0644;
};

bool WriteZip(const QString& path, const QList<ZipEntry>& entries)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    for (const ZipEntry& e : entries) {
        zip_source_t* source = zip_source_buffer(zip, e.data.constData(), zip_uint64_t(e.data.size()), 0);
        const zip_int64_t index = zip_file_add(zip, e.name.toUtf8().constData(), source, ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(zip);
            return false;
        }
        zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, (0100000u | e.mode) << 16);
    }
    return zip_close(zip) == 0;
}

// Progress as the updater reports it.
class RecordingProgress : public UpdateProgressUi {
public:
    QStringList statuses;
    QList<int> percents;
    bool tip = false;
    void setStatus(const QString& text) override { statuses << text; }
    void showTip() override { tip = true; }
    bool tipVisible() const override { return tip; }
    void setPercent(int percent) override { percents << percent; }
};

struct UpdaterTest : LocalApiTest {
    UpdaterTest() : LocalApiTest([] {
        Options o;
        o.plainListener = true;
        return o;
    }()) {}

    QString program; // the program folder

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        LoginStore::install(server);
        program = home.root() + "/program";
        QDir().mkpath(program);
        WriteTestFile(program + "/velquora", "old program");
        QFile::setPermissions(program + "/velquora", QFile::permissions(program + "/velquora") | QFile::ExeOwner);
        SetUpdateProgramFolder(program);
        setServer(server.origin() + "/tamsel/upgrade");
        StopUpdateDownloads(false);
        AppVersion = "1.0.0.1";
        NeedUpdate = UpdateIsBeta = false;
        UpdateVersion.clear();
    }

    void TearDown() override
    {
        SetUpdateDownloadTimeLimit(0);
        SetUpdateDownloadLowSpeedLimit(0, 0);
        StopUpdateDownloads(false);
        waitFor([] { return RunningUpdateDownloads() == 0; });
        settle();
        SetUpdateProgramFolder(QString());
        NeedUpdate = UpdateIsBeta = false;
        UpdateVersion.clear();
        AppVersion = QStringLiteral(VELQUORA_VERSION);
        LocalApiTest::TearDown();
    }

    void setServer(const QString& base) { WriteIniString(SettingsIniPath, "Main", "UpdateServer", base); }
    void offer(const QString& version, bool beta = false)
    {
        NeedUpdate = true;
        UpdateIsBeta = beta;
        UpdateVersion = version;
    }
    QString packageFile(bool beta = false) const
    {
        return UpdatePackageFolder() + (beta ? "/Velquora_Upgrade_Beta_.zip" : "/Velquora_Upgrade_.zip");
    }
    void publish(const QString& name, const QList<ZipEntry>& entries)
    {
        ASSERT_TRUE(WriteZip(LoginStore::upgradeFolder(server) + "/" + name, entries));
    }
    QStringList packageRequests() const
    {
        QStringList out;
        for (const RecordedRequest& r : server.requests())
            if (r.path.startsWith("/tamsel/upgrade/"))
                out << r.path.mid(16);
        return out;
    }
    QString pendingKey() const { return ReadIniString(SettingsIniPath, "Main", "updatefullpath", "<none>"); }
};

TEST(UpdaterVersions, NewerComparesPartsAsNumbers)
{
    const struct {
        const char* current;
        const char* offered;
        bool newer;
    } cases[] = {
        {"1.2.3.9", "1.2.3.10", true},
        {"1.2.3.10", "1.2.3.9", false},
        {"1.2.3.4", "1.2.3.4", false},
        {"", "0.0.0.1", true},
        {"", "", false},
        {"2.0.0.0", "1.9.9.9", false},
        {"1.9.9.9", "2.0.0.0", true},
        {"1.0.0.1", "1.0.1.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " -> " + c.offered);
        EXPECT_EQ(IsNewerVersion(c.current, c.offered), c.newer);
    }
}

// Offers that install nothing: the result, the package asked for, the box.
TEST_F(UpdaterTest, OffersThatInstallNothing)
{
    const struct {
        const char* what;
        bool need;
        QString version;
        bool beta;
        int result;
        QString requested; // package name asked for, "" for none
        bool failureBox;
    } cases[] = {
        {"no update wanted", false, "1.3.0.0", false, 1, "", false},
        {"offered older (numbers, not text)", true, "1.0.0.0", false, 2, "", false},
        {"equal", true, "1.0.0.1", false, 2, "", false},
        {"two parts", true, "1.2", false, 1, "", false},
        {"traversal", true, "../1.0.0.0", false, 1, "", false},
        {"letters", true, "1.3.0.x", false, 1, "", false},
        {"beta, missing on the server", true, "1.3.0.0", true, 1, "Velquora_Upgrade_Beta_1.3.0.0.zip", true},
        {"release, missing on the server", true, "1.3.0.0", false, 1, "Velquora_Upgrade_1.3.0.0.zip", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        sink.clear();
        NeedUpdate = c.need;
        UpdateIsBeta = c.beta;
        UpdateVersion = c.version;
        RecordingProgress ui;
        EXPECT_EQ(UpGrade(true, &ui), c.result);
        EXPECT_EQ(UpgradeFolder, program + "/");
        EXPECT_EQ(packageRequests(), c.requested.isEmpty() ? QStringList() : QStringList{c.requested});
        EXPECT_EQ(sink.calls().size(), c.failureBox ? 1 : 0);
        if (c.failureBox && !sink.calls().isEmpty()) {
            EXPECT_EQ(sink.calls()[0].title, "提示");
            EXPECT_EQ(sink.calls()[0].text, "升级包下载失败！");
        }
        EXPECT_FALSE(QFile::exists(packageFile(c.beta)));
        EXPECT_TRUE(sim.detachedJournal.isEmpty());
        EXPECT_EQ(ReadTestFile(program + "/velquora"), "old program");
    }
}

TEST_F(UpdaterTest, ReleaseIsDownloadedInstalledAndRestarted)
{
    publish("Velquora_Upgrade_1.3.0.0.zip", {{"velquora_upgrade", "new program", 0755}, {"data/readme.txt", "new data"}});
    sim.runScripts[program + "/velquora"] = {};
    offer("1.3.0.0");
    RecordingProgress ui;
    EXPECT_EQ(UpGrade(true, &ui), 0);
    EXPECT_EQ(packageRequests(), QStringList{"Velquora_Upgrade_1.3.0.0.zip"});
    EXPECT_EQ(ReadTestFile(program + "/velquora"), "new program");
    EXPECT_EQ(ReadTestFile(program + "/velquora.bak"), "old program");
    EXPECT_EQ(ReadTestFile(program + "/data/readme.txt"), "new data");
    EXPECT_FALSE(QFile::exists(packageFile()));
    ASSERT_EQ(sim.detachedJournal.size(), 1);
    EXPECT_EQ(sim.detachedJournal[0].args, QStringList{"AUTO_RUN"});
    EXPECT_EQ(QFileInfo(sim.detachedJournal[0].program).fileName(), "velquora");
    EXPECT_EQ(server.requestsTo("/api/sys/security/logOut").size(), 1);
    EXPECT_TRUE(ui.statuses.contains("正在下载新版本，请稍候......"));
    EXPECT_EQ(ui.statuses.last(), "下载完毕，正在更新程序，请稍候......");
    EXPECT_TRUE(ui.tip);
    ASSERT_FALSE(ui.percents.isEmpty());
    EXPECT_EQ(ui.percents.last(), 100);
    ASSERT_EQ(sink.calls().size(), 1);
    EXPECT_EQ(sink.calls()[0].title, "Velquora ");
    EXPECT_EQ(sink.calls()[0].text, "升级完毕，点击确定将重启程序");
}

TEST_F(UpdaterTest, BrokenPackageChangesNothing)
{
    const struct {
        const char* what;
        QList<ZipEntry> entries;
    } cases[] = {
        {"traversal", {{"../x", "evil"}}},
        {"absolute", {{"/abs", "evil"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sink.clear();
        publish("Velquora_Upgrade_1.3.0.0.zip", c.entries);
        offer("1.3.0.0");
        EXPECT_EQ(UpGrade(true), 1);
        EXPECT_EQ(QDir(program).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"velquora"});
        EXPECT_EQ(ReadTestFile(program + "/velquora"), "old program");
        EXPECT_FALSE(QFile::exists(packageFile()));
        EXPECT_TRUE(sim.detachedJournal.isEmpty());
        ASSERT_EQ(sink.calls().size(), 1);
        EXPECT_EQ(sink.calls()[0].text, "升级包下载失败！");
    }
}

TEST_F(UpdaterTest, PackageComesOnlyOverHttps)
{
    publish("Velquora_Upgrade_1.3.0.0.zip", {{"velquora_upgrade", "new program", 0755}});
    const QString path = "/tamsel/upgrade/Velquora_Upgrade_1.3.0.0.zip";

    // A plain address is refused before anything is sent.
    setServer(server.plainOrigin() + "/tamsel/upgrade");
    offer("1.3.0.0");
    EXPECT_EQ(UpGrade(true), 1);
    EXPECT_EQ(DownloadFile(server.plainOrigin() + path, home.root() + "/p.zip"), -1);

    // A redirect to plain http is not followed.
    setServer(server.origin() + "/tamsel/upgrade");
    Failure redirect;
    redirect.kind = FailureKind::Redirect;
    redirect.location = server.plainOrigin() + path;
    server.failNext(path, redirect);
    EXPECT_NE(DownloadFile(server.origin() + path, home.root() + "/p.zip"), 0);
    for (const RecordedRequest& r : server.requests())
        EXPECT_NE(r.scheme, "http") << qPrintable(r.path);
    EXPECT_FALSE(QFile::exists(home.root() + "/p.zip"));

    // The address's own port is used, and only 200 with a body counts.
    EXPECT_EQ(DownloadFile(server.origin() + path, home.root() + "/p.zip"), 0);
    EXPECT_EQ(server.requestsTo(path).last().status, 200);
    Failure empty;
    empty.kind = FailureKind::Status;
    empty.status = 200;
    server.failNext(path, empty);
    EXPECT_EQ(DownloadFile(server.origin() + path, home.root() + "/q.zip"), -2);
    EXPECT_EQ(DownloadFile(server.origin() + "/tamsel/upgrade/none.zip", home.root() + "/q.zip"), -2);
    EXPECT_FALSE(QFile::exists(home.root() + "/q.zip"));
    // A target name without an extension is refused.
    EXPECT_EQ(DownloadFile(server.origin() + path, home.root() + "/noext"), -1);
}

TEST_F(UpdaterTest, StopEndsASlowDownloadWithoutAFile)
{
    TricklePeer peer;
    QString error;
    ASSERT_TRUE(peer.start(&error)) << qPrintable(error);
    qputenv("VELQUORA_CA_FILE", QFile::encodeName(peer.caFile()));
    const QString target = home.root() + "/slow.zip";
    QTimer::singleShot(0, [&] { waitFor([&] { return peer.requests() > 0; }); StopUpdateDownloads(); });
    QElapsedTimer clock;
    clock.start();
    RecordingProgress ui;
    EXPECT_EQ(DownloadFile("https://127.0.0.1:" + QString::number(peer.port()) + "/x.zip", target, true, &ui), -1);
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(QDir(home.root()).entryList({"slow.zip*"}).isEmpty());
}

// A server that sends ten bytes a second never trips the stall limit: the
// low-speed limit ends it (a few KB/s over a minute, here over two seconds),
// and in any case the overall limit; a transfer above the low speed goes on
// to the overall limit. Redirects whose bodies trickle, each for a quarter
// of the window, do not start the measure again: the whole chain is
// measured and the low-speed limit ends it a few hops on, where a measure
// started again at every hop would never trip and the redirect cap (ten)
// would end it. Each case is told by the limit that ended it, as the log
// names it, not by how long it took: only the lower bounds of its time are
// the machine's own.
TEST_F(UpdaterTest, ATricklingServerEndsAtTheLowSpeedOrTheOverallLimit)
{
    TricklePeer peer;
    QString error;
    ASSERT_TRUE(peer.start(&error)) << qPrintable(error);
    qputenv("VELQUORA_CA_FILE", QFile::encodeName(peer.caFile()));
    setServer("https://127.0.0.1:" + QString::number(peer.port()) + "/tamsel/upgrade");
    TLogger logger(LogFolderOf(DataPath));
    logger.SetEnabled(true);
    AppLogger = &logger;
    const std::unique_ptr<TLogger*, void (*)(TLogger**)> unset(&AppLogger, [](TLogger** p) { *p = nullptr; });
    const QString logFile = LogFolderOf(DataPath) + TLogger::fileNameFor(QDate::currentDate());
    // What the log says from `from` on (its size then).
    const auto logSince = [&logFile](qint64 from) { return QString::fromUtf8(ReadTestFile(logFile).mid(from)); };
    const auto logSize = [&logFile] { return QFileInfo(logFile).size(); };
    // Should no limit end it, the stop does, so that the test fails instead
    // of waiting for half an hour.
    QTimer backstop;
    backstop.setSingleShot(true);
    QObject::connect(&backstop, &QTimer::timeout, [] { StopUpdateDownloads(); });
    constexpr int kRedirectCap = 10; // the transport follows at most ten
    const struct {
        const char* what;
        int totalMs;       // 0: the default, 30 minutes
        int lowSpeedBytes; // 0: the default, 4096 a second
        int windowMs;      // 0: the default, a minute
        int redirectBody;  // bytes of each 302 before the next hop; 0: one endless 200
        int atLeastMs;     // the limit that must have ended it
        const char* endedBy; // what the log says of the failure
        bool silentToo;
    } cases[] = {
        {"the low-speed limit", 0, 0, 1000, 0, 1000, "download failed: too slow", true},
        {"the overall limit", 1500, 0, 0, 0, 1500, "download failed: time out", true},
        {"above the low speed, the overall limit", 6000, 1, 3000, 0, 6000, "download failed: time out", false},
        // Half a second a hop against a window of two: the chain ends about
        // four hops on (fewer on a loaded machine), far short of the cap.
        {"redirects that trickle, measured as one transfer", 0, 0, 2000, 5, 2000, "download failed: too slow", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUpdateDownloadTimeLimit(c.totalMs);
        SetUpdateDownloadLowSpeedLimit(c.lowSpeedBytes, c.windowMs);
        peer.setRedirectBody(c.redirectBody);
        StopUpdateDownloads(false);
        sink.clear();
        int before = peer.requests();
        qint64 logFrom = logSize();
        // Ended by the limit the case names, after one request, or after a
        // chain of them that went past its first hop and stopped short of
        // the redirect cap.
        auto expectEnd = [&] {
            const QString said = logSince(logFrom);
            EXPECT_TRUE(said.contains(QLatin1String(c.endedBy))) << qPrintable(said);
            EXPECT_FALSE(said.contains(QLatin1String("redirect"), Qt::CaseInsensitive)) << qPrintable(said);
            if (c.redirectBody > 0) {
                EXPECT_GE(peer.requests(), before + 2);
                EXPECT_LE(peer.requests(), before + kRedirectCap);
            } else {
                EXPECT_EQ(peer.requests(), before + 1);
            }
        };
        offer("1.3.0.0");
        backstop.start(60000);

        // With UI: the failure message, nothing installed.
        QElapsedTimer clock;
        clock.start();
        RecordingProgress ui;
        EXPECT_EQ(UpGrade(true, &ui), 1);
        EXPECT_GE(clock.elapsed(), c.atLeastMs - 100);
        expectEnd();
        ASSERT_EQ(sink.calls().size(), 1);
        EXPECT_EQ(sink.calls()[0].title, "提示");
        EXPECT_EQ(sink.calls()[0].text, "升级包下载失败！");
        EXPECT_EQ(QDir(program).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"velquora"});
        EXPECT_EQ(ReadTestFile(program + "/velquora"), "old program");
        EXPECT_TRUE(sim.detachedJournal.isEmpty());
        if (!c.silentToo) {
            backstop.stop();
            continue;
        }

        // Silent: nothing recorded.
        before = peer.requests();
        logFrom = logSize();
        clock.restart();
        EXPECT_EQ(UpGrade(false), 0);
        ASSERT_TRUE(waitFor([] { return RunningUpdateDownloads() == 0; }, 90000));
        EXPECT_GE(clock.elapsed(), c.atLeastMs - 100);
        backstop.stop();
        settle();
        expectEnd();
        EXPECT_EQ(pendingKey(), "<none>");
        EXPECT_FALSE(QFile::exists(packageFile()));
    }
}

TEST_F(UpdaterTest, SilentDownloadIsRecordedOnlyWhenComplete)
{
    // A 404: nothing recorded.
    offer("1.3.0.0");
    EXPECT_EQ(UpGrade(false), 0);
    ASSERT_TRUE(waitFor([] { return RunningUpdateDownloads() == 0; }));
    settle();
    EXPECT_EQ(pendingKey(), "<none>");
    EXPECT_FALSE(QFile::exists(packageFile()));

    // A body cut off: nothing recorded.
    {
        TricklePeer peer;
        QString error;
        ASSERT_TRUE(peer.start(&error)) << qPrintable(error);
        qputenv("VELQUORA_CA_FILE", QFile::encodeName(peer.caFile()));
        setServer("https://127.0.0.1:" + QString::number(peer.port()) + "/tamsel/upgrade");
        EXPECT_EQ(UpGrade(false), 0);
        ASSERT_TRUE(waitFor([&] { return peer.requests() > 0; }));
        peer.stop();
        ASSERT_TRUE(waitFor([] { return RunningUpdateDownloads() == 0; }));
        settle();
        EXPECT_EQ(pendingKey(), "<none>");
        EXPECT_FALSE(QFile::exists(packageFile()));
    }

    // A whole package: recorded, and nothing is installed yet.
    qputenv("VELQUORA_CA_FILE", QFile::encodeName(server.caFile()));
    setServer(server.origin() + "/tamsel/upgrade");
    publish("Velquora_Upgrade_1.3.0.0.zip", {{"velquora_upgrade", "new program", 0755}});
    EXPECT_EQ(UpGrade(false), 0);
    ASSERT_TRUE(waitFor([&] { return pendingKey() != "<none>"; }));
    EXPECT_EQ(pendingKey(), packageFile());
    const QByteArray served = ReadTestFile(LoginStore::upgradeFolder(server) + "/Velquora_Upgrade_1.3.0.0.zip");
    EXPECT_EQ(ReadTestFile(packageFile()), served);
    // With what was downloaded.
    EXPECT_EQ(ReadIniString(SettingsIniPath, "Main", "updatesize", ""), QString::number(served.size()));
    EXPECT_EQ(ReadIniString(SettingsIniPath, "Main", "updatesha256", ""),
              QString::fromLatin1(QCryptographicHash::hash(served, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(ReadIniString(SettingsIniPath, "Main", "updateversion", ""), "1.3.0.0");
    EXPECT_EQ(ReadTestFile(program + "/velquora"), "old program");
    EXPECT_TRUE(sim.detachedJournal.isEmpty());
    EXPECT_TRUE(sink.calls().isEmpty());

    // The next start installs it.
    sim.runScripts[program + "/velquora"] = {};
    EXPECT_TRUE(ApplyPendingUpdate(pendingKey(), program));
    EXPECT_EQ(ReadTestFile(program + "/velquora"), "new program");
    EXPECT_EQ(sim.detachedJournal.size(), 1);
    EXPECT_EQ(pendingKey(), "<none>");
    EXPECT_FALSE(QFile::exists(packageFile()));
}

// What the sim platform makes of a put-back: the installed program cannot
// be started, so the update is undone and remembered at once. A failure a
// version before the list recorded (the single keys alone) is passed over
// and kept when another is added; the list keeps the last 16 and lets the
// oldest go.
TEST_F(UpdaterTest, RememberedPutBacksKeepThePreviousRecordAndAreBounded)
{
    auto putBack = [&](const QString& version) {
        SCOPED_TRACE(version.toStdString());
        publish("Velquora_Upgrade_" + version + ".zip", {{"velquora_upgrade", "new " + version.toUtf8(), 0755}});
        offer(version);
        EXPECT_EQ(UpGrade(true), 1);
        EXPECT_EQ(ReadTestFile(program + "/velquora"), "old program");
        EXPECT_EQ(ReadIniString(SettingsIniPath, "Main", "failedupdateversion", ""), version);
    };
    // Whether the check after sign-in passes an offer of `version` by
    // without asking for its package.
    auto passedOver = [&](const QString& version) {
        server.clearRequests();
        LoginStore::setUpdateReply(server, LoginStore::updateOffer(true, version, 1, "0"));
        EXPECT_TRUE(CheckUpdateAfterLogin());
        return packageRequests().isEmpty();
    };

    WriteIniString(SettingsIniPath, "Main", "failedupdateversion", "1.3.0.0");
    WriteIniString(SettingsIniPath, "Main", "failedupdatebeta", "0");
    WriteIniString(SettingsIniPath, "Main", "failedupdatesha256", QString(64, QLatin1Char('a')));
    EXPECT_TRUE(passedOver("1.3.0.0"));
    putBack("1.3.0.1");
    EXPECT_TRUE(passedOver("1.3.0.0"));
    EXPECT_TRUE(passedOver("1.3.0.1"));
    EXPECT_FALSE(passedOver("1.3.0.2"));

    // 1.3.0.2 was put back just now; sixteen more, and the first three go.
    for (int i = 3; i <= 18; ++i)
        putBack(QString("1.3.0.%1").arg(i));
    EXPECT_EQ(ReadIniString(SettingsIniPath, "Main", "failedupdates", "").split(';').size(), 16);
    for (int i = 3; i <= 18; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(passedOver(QString("1.3.0.%1").arg(i)));
    }
    // (Each is put back again: checked last.)
    for (int i = 0; i <= 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(passedOver(QString("1.3.0.%1").arg(i)));
    }
}

TEST_F(UpdaterTest, ManualCheckSendsTheFlag)
{
    LoginStore::setUpdateReply(server, LoginStore::updateOffer(true, "1.3.0.0", 2, "0"));
    EXPECT_TRUE(CheckForceUpdateByhand("1.0.0.1", "00-1A", dm.cdsupdate));
    EXPECT_TRUE(CheckForceUpdate("1.0.0.1", "00-1A", dm.cdsupdate));
    const auto sent = server.requestsTo("/api/sys/security/checkNeedUpdate");
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].body, "version=1.0.0.1&mac=00-1A&newVersionFlag=1");
    EXPECT_EQ(sent[1].body, "version=1.0.0.1&mac=00-1A");
    EXPECT_EQ(GetFileVersion(ProgramFilePath()), QStringLiteral(VELQUORA_VERSION));
    EXPECT_EQ(GetFileVersion(program + "/velquora"), "");
}

} // namespace

TEST_F(UpdaterTest, AnUpdateStartsTheNewProgramForReal)
{
    // The real process layer: the new program is a script that writes the
    // arguments it was started with, and where, into a file beside it.
    platform::initPlatform(platform::Backend::X11);
    const QByteArray script = "#!/bin/sh\n"
                              "printf '%s|%s' \"$*\" \"$(pwd)\" > \"$(dirname \"$0\")/started.txt.part\"\n"
                              "mv \"$(dirname \"$0\")/started.txt.part\" \"$(dirname \"$0\")/started.txt\"\n";
    publish("Velquora_Upgrade_1.3.0.0.zip", {{"velquora_upgrade", script, 0755}});
    offer("1.3.0.0");
    EXPECT_EQ(UpGrade(true), 0);
    const QString started = program + "/started.txt";
    EXPECT_TRUE(waitFor([&] { return QFile::exists(started); }, 20000)) << "the new program did not run";
    EXPECT_EQ(ReadTestFile(started), ("AUTO_RUN|" + QDir(program).canonicalPath()).toUtf8());
    EXPECT_EQ(ReadTestFile(program + "/velquora"), script);
    EXPECT_EQ(ReadTestFile(program + "/velquora.bak"), "old program");
    FreshSimPlatform();
}

TEST_F(UpdaterTest, AnUpdatedProgramThatDoesNotComeUpIsPutBack)
{
    // The real process layer; the old program and the one in the package
    // are the stand-in of tests/fixtures/updatedprogram, which behaves as
    // the standin.txt beside it says and logs each start to starts.log.
    platform::initPlatform(platform::Backend::X11);
    const QByteArray standin = ReadTestFile(QStringLiteral(VQ_UPDATED_PROGRAM_PATH));
    ASSERT_FALSE(standin.isEmpty());
    const QString log = program + "/starts.log";
    const QString work = home.root() + "/.program.update";
    const QStringList putBack{"new AUTO_RUN undone=0", "old AUTO_RUN undone=1"};
    struct Case {
        const char* what;
        const char* behaviour;
        int limitMs;
        UpdatedStart result;
        QStringList starts;
    };
    const QList<Case> cases{
        {"exits at once", "exit", kUpdatedStartLimitMs, UpdatedStart::Restored, putBack},
        {"no sign of life within the limit", "hang", 1500, UpdatedStart::Restored, putBack},
        {"comes up", "confirm", kUpdatedStartLimitMs, UpdatedStart::Confirmed, {"new AUTO_RUN undone=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(program).removeRecursively();
        WriteTestFile(program + "/velquora", standin);
        QFile::setPermissions(program + "/velquora", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        WriteTestFile(program + "/standin.txt", "old quiet");
        WriteTestFile(program + "/velquora.bak", "older program");
        const auto before = TreeFingerprint(program);
        publish("Velquora_Upgrade_1.3.0.0.zip", {{"velquora_upgrade", standin, 0755},
                                                 {"standin.txt", QByteArray("new ") + c.behaviour},
                                                 {"plugins/new.txt", "only in the new version"}});
        offer("1.3.0.0");
        ASSERT_EQ(UpGrade(true), 0);

        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(AwaitUpdatedProgram(c.limitMs), c.result);
        // An ended program is noticed at once, not at the limit.
        EXPECT_LT(clock.elapsed(), 20000);
        ASSERT_TRUE(waitFor([&] { return ReadTestFile(log).count('\n') >= c.starts.size(); }, 20000));
        settle(1000); // a second start would have logged by now
        EXPECT_EQ(QString::fromUtf8(ReadTestFile(log)).split('\n', Qt::SkipEmptyParts), c.starts);
        auto after = TreeFingerprint(program);
        after.remove("starts.log");
        if (c.result == UpdatedStart::Restored) {
            EXPECT_EQ(after, before);
        } else {
            EXPECT_EQ(ReadTestFile(program + "/velquora.bak"), standin);
            EXPECT_EQ(ReadTestFile(program + "/standin.txt"), QByteArray("new ") + c.behaviour);
            EXPECT_TRUE(QFile::exists(program + "/plugins/new.txt"));
        }
        EXPECT_FALSE(QFileInfo::exists(work));
        EXPECT_FALSE(TakeUpdateUndoneNotice());
    }
    FreshSimPlatform();
}

// After a put-back the same package is not installed again: an offer of its
// version and kind is not even downloaded, and the sign-in goes on; the
// very file, left by a silent download, is refused too. Every package put
// back is remembered, not only the last: after two in a row neither is
// taken up. Any other package is installed: the beta of that version, a
// newer version, another file under the version.
TEST_F(UpdaterTest, APackageThatWasPutBackIsNotInstalledAgain)
{
    platform::initPlatform(platform::Backend::X11);
    const QByteArray standin = ReadTestFile(QStringLiteral(VQ_UPDATED_PROGRAM_PATH));
    ASSERT_FALSE(standin.isEmpty());
    const QString log = program + "/starts.log";
    auto freshProgram = [&] {
        QDir(program).removeRecursively();
        WriteTestFile(program + "/velquora", standin);
        QFile::setPermissions(program + "/velquora", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        WriteTestFile(program + "/standin.txt", "old quiet");
    };
    auto starts = [&] { return QString::fromUtf8(ReadTestFile(log)).split('\n', Qt::SkipEmptyParts); };
    auto offerFromServer = [&](const QString& version, bool beta) {
        LoginStore::setUpdateReply(server, LoginStore::updateOffer(true, version, beta ? 2 : 1, "0"));
    };
    auto sha256 = [](const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    };
    const QList<ZipEntry> working{{"velquora_upgrade", standin, 0755}, {"standin.txt", "new confirm"}};

    // Two offers in a row are installed, their programs end at once, and the
    // old one is put back each time. The packages differ, each names its
    // version.
    const QStringList failedVersions{"1.3.0.0", "1.3.0.1"};
    QMap<QString, QByteArray> failedPackages;
    RecordingProgress ui;
    for (const QString& version : failedVersions) {
        SCOPED_TRACE(version.toStdString());
        freshProgram();
        QFile::remove(log);
        const QString name = "Velquora_Upgrade_" + version + ".zip";
        publish(name,
                {{"velquora_upgrade", standin, 0755}, {"standin.txt", "new exit"}, {"version.txt", version.toUtf8()}});
        failedPackages[version] = ReadTestFile(LoginStore::upgradeFolder(server) + "/" + name);
        offerFromServer(version, false);
        ASSERT_FALSE(CheckUpdateAfterLogin(&ui));
        EXPECT_EQ(AwaitUpdatedProgram(), UpdatedStart::Restored);
        ASSERT_TRUE(waitFor([&] { return starts().size() >= 2; }, 20000));
        // The keys versions before the list read name the latest.
        EXPECT_EQ(ReadIniString(SettingsIniPath, "Main", "failedupdateversion", ""), version);
        EXPECT_EQ(ReadIniString(SettingsIniPath, "Main", "failedupdatebeta", ""), "0");
        EXPECT_EQ(ReadIniString(SettingsIniPath, "Main", "failedupdatesha256", ""), sha256(failedPackages[version]));
    }
    ASSERT_NE(failedPackages["1.3.0.0"], failedPackages["1.3.0.1"]);

    // Signed in again with either offer: nothing is downloaded or changed.
    QFile::remove(log); // the restored program, started once, has logged its start
    auto before = TreeFingerprint(program);
    sink.clear();
    for (const QString& version : failedVersions) {
        SCOPED_TRACE(version.toStdString());
        server.clearRequests();
        offerFromServer(version, false);
        EXPECT_TRUE(CheckUpdateAfterLogin(&ui));
        EXPECT_EQ(server.requestsTo("/api/sys/security/checkNeedUpdate").size(), 1);
        EXPECT_EQ(packageRequests(), QStringList());
    }
    // And the very package of either a silent download left for the next start.
    for (const QString& version : failedVersions) {
        SCOPED_TRACE(version.toStdString());
        const QByteArray& package = failedPackages[version];
        WriteTestFile(packageFile(), package);
        WriteIniString(SettingsIniPath, "Main", "updatesize", QString::number(package.size()));
        WriteIniString(SettingsIniPath, "Main", "updatesha256", sha256(package));
        WriteIniString(SettingsIniPath, "Main", "updateversion", version);
        WriteIniString(SettingsIniPath, "Main", "updatefullpath", packageFile());
        EXPECT_FALSE(ApplyPendingUpdate(pendingKey(), program));
        EXPECT_FALSE(QFile::exists(packageFile()));
        EXPECT_EQ(pendingKey(), "<none>");
    }
    EXPECT_TRUE(sink.calls().isEmpty());
    EXPECT_EQ(TreeFingerprint(program), before);
    EXPECT_FALSE(QFile::exists(log)); // nothing was started

    // Any other package is installed.
    const struct {
        const char* what;
        QString version;
        bool beta;
        bool pending; // left by a silent download rather than offered
    } others[] = {
        {"the beta of that version", "1.3.0.0", true, false},
        {"a newer version", "1.3.0.2", false, false},
        {"another file under that version", "1.3.0.0", false, true},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.what);
        freshProgram();
        server.clearRequests();
        const QString name = QString(c.beta ? "Velquora_Upgrade_Beta_%1.zip" : "Velquora_Upgrade_%1.zip").arg(c.version);
        if (c.pending) {
            const QString path = home.root() + "/other.zip";
            ASSERT_TRUE(WriteZip(path, working));
            const QByteArray bytes = ReadTestFile(path);
            WriteTestFile(packageFile(), bytes);
            WriteIniString(SettingsIniPath, "Main", "updatesize", QString::number(bytes.size()));
            WriteIniString(SettingsIniPath, "Main", "updatesha256", sha256(bytes));
            WriteIniString(SettingsIniPath, "Main", "updateversion", c.version);
            WriteIniString(SettingsIniPath, "Main", "updatefullpath", packageFile());
            EXPECT_TRUE(ApplyPendingUpdate(pendingKey(), program));
        } else {
            publish(name, working);
            offerFromServer(c.version, c.beta);
            EXPECT_FALSE(CheckUpdateAfterLogin(&ui));
            EXPECT_EQ(packageRequests(), QStringList{name});
        }
        EXPECT_EQ(AwaitUpdatedProgram(), UpdatedStart::Confirmed);
        EXPECT_EQ(ReadTestFile(program + "/standin.txt"), "new confirm");
        EXPECT_EQ(starts(), QStringList{"new AUTO_RUN undone=0"});
    }
    // The record stays: those packages are still passed over.
    for (const QString& version : failedVersions) {
        SCOPED_TRACE(version.toStdString());
        server.clearRequests();
        offerFromServer(version, false);
        EXPECT_TRUE(CheckUpdateAfterLogin(&ui));
        EXPECT_EQ(packageRequests(), QStringList());
    }
    FreshSimPlatform();
}
