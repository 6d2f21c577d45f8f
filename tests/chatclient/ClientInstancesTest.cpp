// Finding the clients, counting their instances and starting more through
// the launcher, on the sim desktop with a scripted launcher.

#include "core/Gcommon.h"
#include "RecordingMessageSink.h"
#include "TestEnv.h"
#include "chatclient/ChatClientHelpers.h"
#include "chatclient/ClientInstances.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

using platform::RegRoot;
using platform::sim::SimPlatform;

namespace {

// Tests the install look-up, instance counting, window showing and launcher starts against the sim
// platform. The tests fill the sim's registry, process list and windows, then read its journals.
// Each test gets a reset sim from the fixture. HOME and the documents folder point at a scratch
// home, requested pauses are recorded instead of slept, and the global install paths start empty.
// SimLauncher stands in for the helper: the sim accepts detached starts only from a temp folder,
// and a timer picks each start out of the sim's journal while an event loop runs, then by default
// starts and reports a client. kShellFolders is the key whose Personal value the fixture points at
// the documents folder.
const QString kShellFolders = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");

// The helper launcher as the sim plays it: every detached start of a
// program in "temp" is one launcher run; `onRun` says what it does (by
// default it starts a client of the kind its mode asks for and reports it).
class SimLauncher {
public:
    // One launcher run as read from the sim's detached-start journal. copyExisted is whether the
    // program file was still on disk when poll saw the run; the launcher tests use it to show the
    // copy existed during the run and is gone afterwards.
    struct Run {
        QString program;
        QStringList args;
        QString workDir;
        bool copyExisted = false;
    };

    // The filter makes the sim accept a detached start only when the program path holds /temp/, so
    // any other start is refused. The 1 ms timer fires only while an event loop turns, so runs are
    // handled while the code under test waits in one.
    explicit SimLauncher(SimPlatform& sim) : sim_(sim)
    {
        sim_.acceptsStart = [](const QString& program) { return program.contains(QStringLiteral("/temp/")); };
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    // Drops the start filter, so a sim used after this launcher no longer refuses programs outside
    // temp.
    ~SimLauncher() { sim_.acceptsStart = nullptr; }

    // A client process: image `exe` started without arguments, with a
    // window of `windowClass` (none when empty).
    std::int64_t startClient(const QString& exe, const QString& windowClass)
    {
        // The pid, the process entry and a command line of just the image path are recorded under
        // one lock, so the process is never listed without its command line. A command line with
        // no arguments is what the instance checks count as a plain start.
        std::int64_t pid = 0;
        {
            std::lock_guard lock(sim_.mutex);
            pid = sim_.nextPid++;
            platform::ProcessInfo p;
            p.pid = pid;
            p.imageName = QFileInfo(exe).fileName();
            p.imagePath = exe;
            p.uid = sim_.uid;
            sim_.processList.append(p);
            sim_.commandLines[pid] = {exe};
        }
        if (!windowClass.isEmpty())
            sim_.addWindow({.className = windowClass, .title = QStringLiteral("client"), .pid = pid, .executable = exe,
                            .rect = {100, 100, 800, 600}});
        return pid;
    }

    // Writes the low 32 bits of pid, in host byte order, into the first four bytes of the shared
    // slot kWxWorkMapName. When that slot is missing or shorter than four bytes nothing is
    // written, and the waiting code sees no report.
    void report(std::int64_t pid)
    {
        std::lock_guard lock(sim_.mutex);
        auto it = sim_.slots.find(kWxWorkMapName);
        if (it != sim_.slots.end() && it->second->size() >= 4) {
            const std::uint32_t value = std::uint32_t(pid);
            std::memcpy(it->second->data(), &value, 4);
        }
    }

    // When set, replaces the default action for each run; tests use it to start nothing, or to
    // report later from a timer.
    std::function<void(const Run&)> onRun;
    // Image of the client the default action starts and reports, with a WeWorkWindow window; set
    // it before the first run arrives.
    QString weComExe;
    // Every run seen so far, in journal order.
    QList<Run> runs;

private:
    // Copies only the journal entries added since the last poll, then handles them after the lock
    // is released. The default action's startClient and report take sim_.mutex again, as can onRun
    // callbacks that start more work. seen_ moves to the journal's size, so each run is handled
    // once.
    void poll()
    {
        QList<SimPlatform::RunRecord> fresh;
        {
            std::lock_guard lock(sim_.mutex);
            fresh = sim_.detachedJournal.mid(seen_);
            seen_ = sim_.detachedJournal.size();
        }
        for (const SimPlatform::RunRecord& r : fresh) {
            Run run{r.program, r.args, r.workDir, QFileInfo::exists(r.program)};
            runs.append(run);
            if (onRun)
                onRun(run);
            else
                report(startClient(weComExe, QStringLiteral("WeWorkWindow")));
        }
    }

    SimPlatform& sim_;
    QTimer timer_;
    // Number of journal entries already handled by poll.
    qsizetype seen_ = 0;
};

// Members are built in declaration order: home first, then sim through FreshSimPlatform so every
// test starts from a reset sim, then savedHome reads HOME before SetUp replaces it.
struct ClientInstancesTest : ::testing::Test {
    ScopedTestHome home;
    SimPlatform& sim = FreshSimPlatform();
    RecordingMessageSink messages;
    QByteArray savedHome = qgetenv("HOME");
    // Each delay passed to the instance-delay hook, in call order; nothing actually sleeps.
    QList<int> pauses;
    QString docs;

    // Registers docs as the Personal shell folder, swaps the instance delay for recording and sets
    // a short report wait. It also clears the four global install paths so no earlier test's
    // look-up leaks in.
    void SetUp() override
    {
        InitGlobalPaths(home.home());
        qputenv("HOME", home.home().toUtf8());
        docs = home.root() + QStringLiteral("/Documents");
        QDir().mkpath(docs);
        reg(kShellFolders, QStringLiteral("Personal"), docs);
        SetInstanceDelay([this](int ms) { pauses.append(ms); });
        SetRunAsInteractiveUserWait(SlotWait{1, 200});
        WeChatExePath.clear();
        WeChatFilesPath.clear();
        WXWorkExePath.clear();
        WXWorkDataPath.clear();
    }
    // Restores HOME and puts back the default delay and report-wait hooks (nullptr and an empty
    // SlotWait).
    void TearDown() override
    {
        qputenv("HOME", savedHome);
        SetInstanceDelay(nullptr);
        SetRunAsInteractiveUserWait(SlotWait{});
    }

    // Writes a string value into the CurrentUser hive of platform::current()'s registry, which is
    // the sim here.
    void reg(const QString& key, const QString& name, const QString& value)
    {
        platform::current().registry().write(RegRoot::CurrentUser, key, name, value);
    }
    // Writes bytes, by default a single x, at a path relative to the test root and returns the
    // absolute path.
    QString file(const QString& relative, const QByteArray& bytes = "x")
    {
        const QString path = home.root() + QLatin1Char('/') + relative;
        WriteTestFile(path, bytes);
        return path;
    }
    QString dir(const QString& relative)
    {
        const QString path = home.root() + QLatin1Char('/') + relative;
        QDir().mkpath(path);
        return path;
    }
    // Creates the helper executable under home/temp with placeholder content; tests that want no
    // helper leave this out or remove the file.
    QString launcher() { return file(QStringLiteral("home/temp/vqrdll.exe"), "launcher"); }
    // Relative path of a client's config ini under the given folder name. As the look-up cases
    // show, the ini's first line names the parent of the data folder.
    QString iniPath(const char* folder)
    {
        return QStringLiteral("home/AppData/Roaming/Tencent/%1/All Users/config/3ebffe94.ini").arg(QLatin1String(folder));
    }

    // Adds a process owned by the sim user. An empty cmd leaves its command line unreadable, and a
    // non-empty windowClass adds one 400 by 300 window, minimised when asked.
    std::int64_t addProcess(const QString& image, const QStringList& cmd, const QString& windowClass = {},
                            bool minimised = false)
    {
        std::int64_t pid = 0;
        {
            std::lock_guard lock(sim.mutex);
            pid = sim.nextPid++;
            platform::ProcessInfo p;
            p.pid = pid;
            p.imageName = image;
            p.uid = sim.uid;
            sim.processList.append(p);
            if (!cmd.isEmpty())
                sim.commandLines[pid] = cmd;
        }
        if (!windowClass.isEmpty())
            sim.addWindow({.className = windowClass, .pid = pid, .rect = {0, 0, 400, 300}, .minimised = minimised});
        return pid;
    }

    // Windows activated so far, in journal order, read under the lock; tests clear sim.journal
    // between phases so each phase is read on its own.
    QList<platform::WindowId> activated()
    {
        QList<platform::WindowId> result;
        std::lock_guard lock(sim.mutex);
        for (const auto& e : sim.journal)
            if (e.kind == SimPlatform::SimEvent::Kind::Activate)
                result.append(e.window);
        return result;
    }
};

// Each case starts from a reset sim with only the documents folder registered. On disk, only
// home/AppData is removed between cases, so files made earlier, such as wechat/WeChat.exe and
// D/WeChat Files, stay; the binary and huge ini cases find the executable that way.
TEST_F(ClientInstancesTest, FindsTheWeChatInstallAndItsDataFolder)
{
    const QString wechatKey = QStringLiteral("SOFTWARE\\Tencent\\WeChat");
    const QString weixinKey = QStringLiteral("SOFTWARE\\Tencent\\Weixin");
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString exe;   // relative to the test root; "" none
        QString files; // "DOCS/..." is below the documents folder
    } cases[] = {
        {"MyDocument: is the documents folder",
         [&] {
             reg(wechatKey, "InstallPath", dir("wechat"));
             file("wechat/WeChat.exe");
             reg(wechatKey, "FileSavePath", "MyDocument:");
         },
         "wechat/WeChat.exe", "DOCS/WeChat Files"},
        {"the ini names an existing folder",
         [&] {
             reg(wechatKey, "InstallPath", dir("wechat"));
             file("wechat/WeChat.exe");
             dir("D/WeChat Files");
             // Only the ini's first line counts: the second line after CR LF is ignored, and
             // D/WeChat Files exists.
             file(iniPath("WeChat"), (home.root() + "/D\r\nsecond line").toUtf8());
         },
         "wechat/WeChat.exe", "D/WeChat Files"},
        {"the ini names a missing folder",
         [&] {
             reg(wechatKey, "InstallPath", dir("wechat"));
             file("wechat/WeChat.exe");
             file(iniPath("WeChat"), (home.root() + "/nowhere").toUtf8());
         },
         "wechat/WeChat.exe", "DOCS/WeChat Files"},
        {"binary ini",
         [&] {
             reg(wechatKey, "InstallPath", dir("wechat"));
             // An ini that cannot be read as a path falls back to the documents folder.
             file(iniPath("WeChat"), QByteArray("\0\xff\xfe/x", 5));
         },
         "wechat/WeChat.exe", "DOCS/WeChat Files"},
        {"huge ini line",
         [&] {
             reg(wechatKey, "InstallPath", dir("wechat"));
             file(iniPath("WeChat"), QByteArray(5000, 'a'));
         },
         "wechat/WeChat.exe", "DOCS/WeChat Files"},
        {"classic without executable or new client: both paths from the new client's look-up",
         [&] { file(iniPath("WeChat"), (home.root() + "/D").toUtf8()); }, "", ""},
        {"neither value nor ini", [] {}, "", ""},
        {"only the new client",
         [&] {
             reg(weixinKey, "InstallPath", dir("weixin"));
             file("weixin/Weixin.exe");
             reg(weixinKey, "FileSavePath", "MyDocument:");
         },
         "weixin/Weixin.exe", "DOCS/xwechat"},
        {"new client, its ini",
         [&] {
             reg(weixinKey, "InstallPath", dir("weixin"));
             file("weixin/Weixin.exe");
             dir("E/xwechat");
             file(iniPath("xwechat"), (home.root() + "/E").toUtf8());
         },
         "weixin/Weixin.exe", "E/xwechat"},
        {"classic folder without its executable gives way to the new client",
         [&] {
             // An install folder with no executable in it gives way to the new client, whose
             // absolute FileSavePath is used as it stands.
             reg(wechatKey, "InstallPath", dir("wechat-empty"));
             reg(wechatKey, "FileSavePath", "/somewhere");
             reg(weixinKey, "InstallPath", dir("weixin"));
             file("weixin/Weixin.exe");
             reg(weixinKey, "FileSavePath", home.root() + "/xw");
         },
         "weixin/Weixin.exe", "xw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshSimPlatform();
        reg(kShellFolders, "Personal", docs);
        c.arrange();
        FindChatClientInstalls();
        // Maps a case's expected path: empty stays empty, DOCS/WeChat Files becomes docs + /WeChat
        // Files (mid(4) keeps the slash), and anything else is placed under the test root.
        auto expand = [&](const QString& rel) {
            if (rel.isEmpty())
                return QString();
            if (rel.startsWith("DOCS/"))
                return docs + rel.mid(4);
            return home.root() + QLatin1Char('/') + rel;
        };
        EXPECT_EQ(WeChatExePath, expand(c.exe));
        EXPECT_EQ(WeChatFilesPath, expand(c.files));
        // Removes the ini so the next case starts without one.
        QDir(home.root() + "/home/AppData").removeRecursively();
    }
    // WxConfigPath is expected under TmpPath whatever the cases found.
    EXPECT_EQ(WxConfigPath, TmpPath + "/WXconfig");
}

TEST_F(ClientInstancesTest, FindsTheWeComInstall)
{
    const QString key = QStringLiteral("SOFTWARE\\Tencent\\WXWork");
    const QString uninstall = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\WXWork");
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString exe;
        QString data;
    } cases[] = {
        {"registered",
         [&] {
             reg(key, "Executable", file("wxwork/WXWork.exe"));
             reg(key, "DataLocationPath", home.root() + "/wd");
         },
         home.root() + "/wxwork/WXWork.exe", home.root() + "/wd"},
        {"empty data path is the documents folder", [&] { reg(key, "DataLocationPath", "  "); }, "", docs + "/WXWork"},
        {"MyDocument:", [&] { reg(key, "DataLocationPath", "MyDocument:"); }, "", docs + "/WXWork"},
        {"uninstall entry without quotes",
         [&] {
             // Executable names a file that does not exist, so the expected exe comes from the
             // uninstall entry's DisplayIcon with its quotes stripped, and the data path falls
             // back to the documents folder.
             reg(key, "Executable", home.root() + "/gone/WXWork.exe");
             reg(uninstall, "DisplayName", "企业微信");
             reg(uninstall, "DisplayIcon", "\"C:\\Program Files\\WXWork\\WXWork.exe\"");
         },
         "C:\\Program Files\\WXWork\\WXWork.exe", docs + "/WXWork"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshSimPlatform();
        reg(kShellFolders, "Personal", docs);
        c.arrange();
        FindChatClientInstalls();
        EXPECT_EQ(WXWorkExePath, c.exe);
        EXPECT_EQ(WXWorkDataPath, c.data);
    }
}

TEST_F(ClientInstancesTest, CountsInstancesByKind)
{
    // Classic WeChat: its login and main windows, whoever owns them.
    addProcess("WeChat.exe", {"x"}, "WeChatLoginWndForPC");
    addProcess("WeChat.exe", {"x"}, "WeChatMainWndForPC");
    // Counted although its image is Other.exe: this kind is counted by window class, not by
    // process.
    addProcess("Other.exe", {}, "WeChatMainWndForPC");
    addProcess("WeChat.exe", {}, "Qt51514QWindowIcon");
    // 3 = the login window, the main window and Other.exe's main window; the Qt window class is
    // not counted.
    EXPECT_EQ(CountInstances("/opt/wechat/WeChat.exe", InstanceKind::WeChat), 3);

    // The new client: every Weixin.exe process, windows or not.
    addProcess("Weixin.exe", {});
    // The image name matches regardless of case, and a command line with arguments still counts
    // here.
    addProcess("WEIXIN.EXE", {"/opt/weixin/Weixin.exe", "--child"});
    addProcess("Weixin.exe", {"/opt/weixin/Weixin.exe"});
    EXPECT_EQ(CountWeixinProcesses(), 3);
    // With a Weixin.exe path, InstanceKind::WeChat gives the same 3 as CountWeixinProcesses.
    EXPECT_EQ(CountInstances("/opt/weixin/Weixin.exe", InstanceKind::WeChat), 3);
    // An InstanceKind made from the number 3 counts nothing.
    EXPECT_EQ(CountInstances("/opt/weixin/Weixin.exe", static_cast<InstanceKind>(3)), 0);
}

TEST_F(ClientInstancesTest, WeComInstancesStartedWithArgumentsAreNeitherCountedNorShown)
{
    const QString exe = QStringLiteral("/opt/wxwork/WXWork.exe");
    const std::int64_t plain = addProcess("WXWork.exe", {exe}, "WeWorkWindow", true);
    // The path differs from exe only in case and the window class is WeChatLogin, yet it counts.
    const std::int64_t otherCase = addProcess("wxwork.exe", {"/OPT/WXWORK/wxwork.EXE"}, "WeChatLogin");
    // No readable command line: counted and shown here, but skipped by ShowAllInstances below.
    const std::int64_t unreadable = addProcess("WXWork.exe", {}, "WeWorkWindow");
    // Excluded: started with arguments. The next three are excluded too: no window, another window
    // class, and a WeWorkWindow owned by another window.
    addProcess("WXWork.exe", {exe, "--type=renderer"}, "WeWorkWindow");
    addProcess("WXWork.exe", {exe}); // no window
    addProcess("WXWork.exe", {exe}, "SomethingElse");
    const std::int64_t owned = addProcess("WXWork.exe", {exe});
    const platform::WindowId owner = sim.addWindow({.className = "Owner", .pid = owned});
    sim.addWindow({.className = "WeWorkWindow", .pid = owned, .owner = owner});

    // 3 = plain, otherCase and unreadable. Counting also activates each counted window in that
    // order, and the minimised one is no longer minimised afterwards.
    EXPECT_EQ(CountInstances(exe, InstanceKind::WeCom), 3);
    QList<std::int64_t> shownPids;
    for (platform::WindowId w : activated())
        shownPids.append(platform::current().windows().processId(w));
    EXPECT_EQ(shownPids, (QList<std::int64_t>{plain, otherCase, unreadable}));
    EXPECT_FALSE(platform::current().windows().isMinimized(EnumWeComWindow(plain)));

    // Showing them all needs a readable plain command line.
    { std::lock_guard lock(sim.mutex); sim.journal.clear(); }
    ShowAllInstances(exe, InstanceKind::WeCom);
    shownPids.clear();
    for (platform::WindowId w : activated())
        shownPids.append(platform::current().windows().processId(w));
    EXPECT_EQ(shownPids, (QList<std::int64_t>{plain, otherCase}));
}

TEST_F(ClientInstancesTest, ShowAllWeChatFindsEveryWeChatClass)
{
    const QString exe = file("wechat/WeChat.exe");
    WeChatExePath = exe;
    const std::int64_t a = addProcess("WeChat.exe", {exe}, "WeChatMainWndForPC");
    // A command line holding the path in quotes still counts as a plain start; the next process,
    // started with -x, does not.
    const std::int64_t b = addProcess("WeChat.exe", {"\"" + exe + "\""}, "WeChatLoginWndForPC");
    addProcess("WeChat.exe", {exe, "-x"}, "WeChatMainWndForPC");
    NshowwxClick();
    QList<std::int64_t> shownPids;
    for (platform::WindowId w : activated())
        shownPids.append(platform::current().windows().processId(w));
    EXPECT_EQ(shownPids, (QList<std::int64_t>{a, b}));
    EXPECT_EQ(messages.callCount(), 0);

    // Not installed here: nothing at all.
    { std::lock_guard lock(sim.mutex); sim.journal.clear(); }
    // A path with no file behind it: no window is shown and no message appears.
    WeChatExePath = "/nowhere/WeChat.exe";
    NshowwxClick();
    EXPECT_TRUE(activated().isEmpty());
    EXPECT_EQ(messages.callCount(), 0);
}

TEST_F(ClientInstancesTest, OpeningMoreWeComStartsTheMissingOnesThroughTheLauncher)
{
    // One client already runs and 3 are asked for, so two launcher runs are made, each reported by
    // the default action.
    launcher();
    WXWorkExePath = file("wxwork/WXWork.exe");
    WXWorkDataPath = dir("wxdata");
    const QString cfg = file("wxdata/Global/Config.cfg");
    const QString logo = file("wxdata/Global/corp_logo");
    const QString avatar = file("wxdata/Global/qrcode_login_user_avator");
    addProcess("WXWork.exe", {WXWorkExePath}, "WeWorkWindow");

    SimLauncher stand(sim);
    stand.weComExe = WXWorkExePath;
    MenuItem3Click(3);

    ASSERT_EQ(stand.runs.size(), 2);
    // Each run starts its own copy of the helper, named with 32 upper-case hex digits.
    const QRegularExpression copyName(QStringLiteral("/temp/[0-9A-F]{32}\\.exe$"));
    QStringList programs;
    for (const SimLauncher::Run& r : stand.runs) {
        EXPECT_TRUE(copyName.match(r.program).hasMatch()) << qPrintable(r.program);
        EXPECT_TRUE(r.copyExisted);
        EXPECT_FALSE(QFileInfo::exists(r.program)) << "the copy is deleted";
        EXPECT_EQ(r.args, QStringList{"2"});
        EXPECT_EQ(QDir(r.workDir).absolutePath(), QDir(AppPath + "temp").absolutePath());
        programs.append(r.program);
    }
    EXPECT_NE(programs[0], programs[1]);
    // A 1000 pause after each of the two starts, then one 3000 pause at the end of the round.
    EXPECT_EQ(pauses, (QList<int>{1000, 1000, 3000})) << "one round";
    // The sign-in files under Global are removed because a client was running; the next test shows
    // they stay when none runs.
    EXPECT_FALSE(QFileInfo::exists(cfg));
    EXPECT_FALSE(QFileInfo::exists(logo));
    EXPECT_FALSE(QFileInfo::exists(avatar));
    EXPECT_TRUE(QFileInfo::exists(AppPath + "temp/vqrdll.exe"));
    // Only the helper is left in temp; both copies are gone.
    EXPECT_EQ(QDir(AppPath + "temp").entryList(QDir::Files), QStringList{"vqrdll.exe"});
    EXPECT_EQ(messages.callCount(), 0);
}

TEST_F(ClientInstancesTest, SignInFilesStayWhenNoWeComRuns)
{
    launcher();
    WXWorkExePath = file("wxwork/WXWork.exe");
    WXWorkDataPath = dir("wxdata");
    const QString cfg = file("wxdata/Global/Config.cfg");
    SimLauncher stand(sim);
    stand.weComExe = WXWorkExePath;
    // No client runs and one is asked for: one run is made, and Config.cfg is kept.
    MenuItem3Click(1);
    EXPECT_EQ(stand.runs.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(cfg));
}

TEST_F(ClientInstancesTest, OpeningMoreWeComEndsAfterFiveRoundsOrSilently)
{
    WXWorkExePath = file("wxwork/WXWork.exe");
    WXWorkDataPath = dir("wxdata");
    {
        // A launcher that starts nothing: five rounds of two starts each.
        launcher();
        SimLauncher stand(sim);
        stand.onRun = [](const SimLauncher::Run&) {};
        MenuItem3Click(2);
        EXPECT_EQ(stand.runs.size(), 10);
        EXPECT_EQ(pauses.count(3000), 5);
        EXPECT_EQ(pauses.count(1000), 10);
        EXPECT_EQ(messages.callCount(), 0);
    }
    {
        // No launcher at all: no start, no message.
        QFile::remove(AppPath + "temp/vqrdll.exe");
        pauses.clear();
        SimLauncher stand(sim);
        MenuItem3Click(2);
        EXPECT_TRUE(stand.runs.isEmpty());
        EXPECT_FALSE(pauses.contains(1000));
        EXPECT_EQ(messages.callCount(), 0);
    }
}

TEST_F(ClientInstancesTest, MenuAnswersWhenNotInstalledOrEnoughRun)
{
    // The first click finds no executable and shows the not-installed message with image index 2.
    // With two clients running (a WeWorkWindow and a WeChatLogin window both count), asking for 2
    // or for 1 shows the already-open message and starts nothing.
    WXWorkExePath = home.root() + "/missing/WXWork.exe";
    MenuItem3Click(2);
    WXWorkExePath = file("wxwork/WXWork.exe");
    addProcess("WXWork.exe", {WXWorkExePath}, "WeWorkWindow");
    addProcess("WXWork.exe", {WXWorkExePath}, "WeChatLogin");
    SimLauncher stand(sim);
    MenuItem3Click(2);
    MenuItem3Click(1);
    ASSERT_EQ(messages.callCount(), 3);
    const auto calls = messages.calls();
    EXPECT_EQ(calls[0].text, "请您安装企业微信后再使用Velquora打开企业微信");
    EXPECT_EQ(calls[1].text, "已打开2个企业微信");
    EXPECT_EQ(calls[2].text, "已打开2个企业微信");
    EXPECT_EQ(calls[0].imageIndex, 2);
    EXPECT_TRUE(stand.runs.isEmpty());
}

TEST_F(ClientInstancesTest, AStartAskedForDuringAnotherWaitsForIt)
{
    launcher();
    WXWorkExePath = file("wxwork/WXWork.exe");
    WXWorkDataPath = dir("wxdata");
    SimLauncher stand(sim);
    bool firstDone = false;
    QList<bool> startedAfterFirst;
    int reports = 0;
    // The first run asks the menu for one more while RunLauncherOnce still waits for its report.
    // The report is posted 5 ms later through a timer, so it only arrives while that wait keeps
    // the event loop turning.
    stand.onRun = [&](const SimLauncher::Run&) {
        startedAfterFirst.append(firstDone);
        if (startedAfterFirst.size() == 1)
            MenuItem3Click(1); // while the first start still waits for its report
        // The report comes a little later, from the main loop.
        QTimer::singleShot(5, [&] {
            ++reports;
            stand.report(stand.startClient(WXWorkExePath, "WeWorkWindow"));
        });
    };
    std::int64_t pid = 0;
    // A longer report wait, since the report comes from a timer rather than during the start.
    SetRunAsInteractiveUserWait(SlotWait{1, 5000});
    RunInLauncherQueue([&] {
        pid = RunLauncherOnce(InstanceKind::WeCom);
        firstDone = true;
    });
    // A non-zero pid shows the first start got its client's report.
    EXPECT_NE(pid, 0);
    EXPECT_EQ(startedAfterFirst, QList<bool>{false});
    // The menu's queued request runs only after the first has finished; by then one client counts,
    // so nothing more is started, one 3000 pause is recorded and one report is made.
    ASSERT_TRUE(waitFor([&] { return !LauncherQueueBusy(); }));
    // The menu's turn came after the first start: its client ran by then.
    EXPECT_EQ(startedAfterFirst, QList<bool>{false});
    EXPECT_EQ(pauses, QList<int>{3000});
    EXPECT_EQ(reports, 1);

    // Asked for four while one runs: its starts come after the first.
    firstDone = false;
    startedAfterFirst.clear();
    stand.onRun = [&](const SimLauncher::Run&) {
        startedAfterFirst.append(firstDone);
        if (startedAfterFirst.size() == 1)
            OpenMoreInstances(4, WXWorkExePath, InstanceKind::WeCom);
        QTimer::singleShot(5, [&] { stand.report(stand.startClient(WXWorkExePath, "WeWorkWindow")); });
    };
    RunInLauncherQueue([&] {
        RunLauncherOnce(InstanceKind::WeCom);
        firstDone = true;
    });
    ASSERT_TRUE(waitFor([&] { return !LauncherQueueBusy(); }));
    EXPECT_EQ(startedAfterFirst, (QList<bool>{false, true, true}));
}

} // namespace
