/*
 * Tests the platform's process layer: running programs with an exit status and a time limit,
 * listing processes with image, path and owner, and ending them by pid, by handle or by image
 * name. PosixProcessesTest switches the current platform to the X11 backend and runs real
 * programs. It uses copies of /bin/sleep under unique names, so lookups by name find only the
 * test's own processes. Its TearDown ends whatever the test started that is still listed, then
 * installs a fresh sim platform. SimProcessesTest checks the same rules on the sim backend, whose
 * process list, run scripts and journals are plain fields set and read by the tests.
 */
#include "core/GeneralUtils.h"
#include "TestEnv.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include <gtest/gtest.h>

using platform::ProcessInfo;

namespace {

// Checks done every 20 ms until it holds or the deadline passes, then asks once more, so a
// condition that became true at the deadline still counts. It sleeps without running events, so it
// only suits conditions that change outside this thread's event loop, such as other processes.
bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QThread::msleep(20);
    return done();
}

// The x11 backend's processes: real programs, /proc and signals.
class PosixProcessesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Every test in this fixture runs against the X11 backend chosen here. TearDown replaces
        // it again.
        platform::initPlatform(platform::Backend::X11);
    }

    void TearDown() override
    {
        // Pids that are no longer listed are skipped, so only processes that are still present get
        // a terminate.
        for (std::int64_t pid : started)
            if (listed(pid))
                processes().terminate(pid);
        // Installing a fresh sim platform keeps later tests in the same program from inheriting
        // the X11 backend.
        FreshSimPlatform();
    }

    static platform::Processes& processes() { return platform::current().processes(); }

    // A copy of /bin/sleep under a name no other process has.
    QString sleeperCopy(const QString& prefix)
    {
        // The pid and a random number from 0 to 999999 keep the copies unique across runs and
        // across calls within one test, so matching by imageName finds only this copy.
        const QString path = dir.path() + "/" + prefix + QString::number(QCoreApplication::applicationPid()) + "-"
                             + QString::number(QRandomGenerator::global()->bounded(1000000));
        EXPECT_TRUE(QFile::copy("/bin/sleep", path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    std::int64_t startDetached(const QString& program, const QStringList& args)
    {
        qint64 pid = 0;
        // The pid is recorded for TearDown even if the start failed.
        EXPECT_TRUE(QProcess::startDetached(program, args, QString(), &pid)) << program.toStdString();
        started.append(pid);
        return pid;
    }

    static QList<ProcessInfo> named(const QString& imageName)
    {
        QList<ProcessInfo> found;
        for (const ProcessInfo& p : processes().list())
            if (p.imageName == imageName)
                found.append(p);
        return found;
    }

    static bool listed(std::int64_t pid)
    {
        for (const ProcessInfo& p : processes().list())
            if (p.pid == pid)
                return true;
        return false;
    }

    QTemporaryDir dir;
    QList<std::int64_t> started;
};

TEST_F(PosixProcessesTest, RunGivesTheExitStatusOrMinusOne)
{
    // The file has a shebang line but no execute bit, so run must fail rather than pass it to a
    // shell.
    const QString notExecutable = dir.path() + "/plain.txt";
    WriteTestFile(notExecutable, "#!/bin/sh\nexit 3\n");
    struct Case {
        QString program;
        QStringList args;
        int expected;
    };
    // -1 covers every case without a normal exit: a missing program, a file that is not
    // executable, a death by signal, and a whole command line passed as the program name.
    const Case cases[] = {
        {"/bin/sh", {"-c", "exit 7"}, 7},
        {"/bin/sh", {"-c", "exit 0"}, 0},
        {"sh", {"-c", "exit 3"}, 3},                        // found on the PATH
        {"/no/such/program", {}, -1},
        {notExecutable, {}, -1},
        {"/bin/sh", {"-c", "kill -SEGV $$"}, -1},           // crashed
        {"/bin/sh -c \"exit 7\"", {}, -1},                  // no shell splits the line
    };
    for (const auto& c : cases)
        EXPECT_EQ(processes().run(c.program, c.args, QString(), 10000), c.expected) << c.program.toStdString();
}

TEST_F(PosixProcessesTest, RunAndWaitPassesArgumentsAsTheyAreInTheCurrentFolder)
{
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // The shell writes each argument followed by a bar to args.txt, and the physical working
    // folder to where.txt. The extra "sh" fills $0, so the five arguments land in $@, and none may
    // be split, expanded or globbed.
    const int status = RunAndWait("/bin/sh", {"-c", "printf '%s|' \"$@\" > args.txt; pwd -P > where.txt", "sh",
                                              "a b", "$HOME", "中文", "*", "x;rm -rf y"});
    // The previous folder is restored before any assertion could end the test early.
    QDir::setCurrent(before);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(QString::fromUtf8(ReadTestFile(dir.path() + "/args.txt")), "a b|$HOME|中文|*|x;rm -rf y|");
    // pwd -P resolves links, so it is compared with the canonical path of the temporary folder.
    EXPECT_EQ(QString::fromUtf8(ReadTestFile(dir.path() + "/where.txt")).trimmed(), QDir(dir.path()).canonicalPath());
}

TEST_F(PosixProcessesTest, RunEndsAProgramPastItsLimit)
{
    const QString sleeper = sleeperCopy("vqlimit-");
    const QString name = QFileInfo(sleeper).fileName();
    QElapsedTimer clock;
    clock.start();
    // A 30-second sleep under a 300 ms limit must give -1 no sooner than the limit and well before
    // the sleep would end. Afterwards no process of that name may remain.
    EXPECT_EQ(processes().run(sleeper, {"30"}, QString(), 300), -1);
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(named(name).isEmpty());
}

TEST_F(PosixProcessesTest, ListShowsImagesOwnersAndWindowsNamesUnderWine)
{
    // The test program itself must appear with its canonical path, its file name, and the owner of
    // its /proc status file as its uid.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const auto all = processes().list();
    const auto me = std::find_if(all.begin(), all.end(),
                                 [](const ProcessInfo& p) { return p.pid == QCoreApplication::applicationPid(); });
    ASSERT_NE(me, all.end());
    EXPECT_EQ(me->imagePath, self);
    EXPECT_EQ(me->imageName, QFileInfo(self).fileName());
    EXPECT_EQ(me->uid, QFileInfo("/proc/self/status").ownerId());
    EXPECT_EQ(processes().currentUid(), me->uid);

    // A Windows program under Wine: the loader's argv[0] is the Windows path.
    const QString loader = sleeperCopy("wine64-preloader-");
    // The copy is named "wine64-preloader-<pid>-<random>", and section 2 to the end keeps
    // "<pid>-<random>". That makes the Windows name, for example VqChat123-45.exe, as unique as
    // the copy.
    const QString windowsName = "VqChat" + QFileInfo(loader).fileName().section('-', 2, -1) + ".exe";
    const QString windowsPath = "C:\\Program Files\\Vq/Chat\\" + windowsName;
    // exec -a runs the loader copy with argument 30 while setting its argv[0] to the Windows path.
    // Since exec replaces bash, the pid stays the same, and the listing must take the image name
    // and path from that argv[0].
    const std::int64_t pid = startDetached("/bin/bash", {"-c", "exec -a \"$0\" \"$1\" 30", windowsPath, loader});
    ASSERT_TRUE(waitFor([&] { return !named(windowsName).isEmpty(); })) << windowsName.toStdString();
    const ProcessInfo wine = named(windowsName).first();
    EXPECT_EQ(wine.pid, pid);
    EXPECT_EQ(wine.imagePath, windowsPath);

    // The name differs in case and has a backslash where the path has a slash. It must still
    // match, because only the final name counts and case is ignored.
    KillProcessByName("c:\\program files\\vq\\chat\\" + windowsName.toLower());
    EXPECT_TRUE(named(windowsName).isEmpty());
}

TEST_F(PosixProcessesTest, KillProcessByNameEndsOnlyThatProgram)
{
    const QString target = QFileInfo(sleeperCopy("vqkill-")).fileName();
    const QString other = QFileInfo(sleeperCopy("vqkeep-")).fileName();
    const std::int64_t targetPid = startDetached(dir.path() + "/" + target, {"30"});
    const std::int64_t otherPid = startDetached(dir.path() + "/" + other, {"30"});
    ASSERT_TRUE(waitFor([&] { return listed(targetPid) && listed(otherPid); }));

    // The name is given under another folder and in upper case. Only the file name, compared
    // without case, decides, so the other copy survives.
    KillProcessByName("C:\\Tools\\" + target.toUpper());
    EXPECT_FALSE(listed(targetPid));
    EXPECT_TRUE(listed(otherPid));

    // An empty name ends nothing.
    KillProcessByName("");
    EXPECT_TRUE(listed(otherPid));
}

TEST_F(PosixProcessesTest, TerminateForcesAProgramThatIgnoresTheRequest)
{
    const QString sleeper = sleeperCopy("vqstubborn-");
    // The shell ignores TERM, and an ignored signal stays ignored across exec. terminate must
    // therefore go past the polite request to end it.
    const std::int64_t pid = startDetached("/bin/sh", {"-c", "trap '' TERM; exec \"$0\" 30", sleeper});
    ASSERT_TRUE(waitFor([&] { return !named(QFileInfo(sleeper).fileName()).isEmpty(); }));
    EXPECT_TRUE(processes().terminate(pid));
    EXPECT_FALSE(listed(pid));

    // terminate refuses this process, and it refuses 0 and -1, which as kill targets would reach a
    // process group or every process.
    EXPECT_FALSE(processes().terminate(QCoreApplication::applicationPid()));
    EXPECT_FALSE(processes().terminate(0));
    EXPECT_FALSE(processes().terminate(-1));
}

TEST_F(PosixProcessesTest, AHeldProcessIsEndedThroughItsHandleAndAnEndedOneIsLeft)
{
    const QString sleeper = sleeperCopy("vqheld-");
    const std::int64_t stubborn = startDetached("/bin/sh", {"-c", "trap '' TERM; exec \"$0\" 30", sleeper});
    const std::int64_t quiet = startDetached(sleeper, {"30"});
    ASSERT_TRUE(waitFor([&] { return named(QFileInfo(sleeper).fileName()).size() == 2; }));

    std::unique_ptr<platform::ProcessHandle> first = processes().open(stubborn);
    std::unique_ptr<platform::ProcessHandle> second = processes().open(quiet);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->pid(), stubborn);
    EXPECT_TRUE(first->alive());
    // The handle also ends the process that ignores TERM, and afterwards reports it as not alive.
    EXPECT_TRUE(first->terminate());
    EXPECT_FALSE(first->alive());
    EXPECT_FALSE(listed(stubborn));

    // Ended by someone else: the handle knows, and ending it again is done.
    ASSERT_TRUE(processes().terminate(quiet));
    EXPECT_FALSE(second->alive());
    EXPECT_TRUE(second->terminate());

    // open gives null for 0, -1, 1, an ended pid and this process.
    for (std::int64_t pid : {std::int64_t(0), std::int64_t(-1), std::int64_t(1), quiet,
                             std::int64_t(QCoreApplication::applicationPid())})
        EXPECT_EQ(processes().open(pid), nullptr) << pid;
}

TEST_F(PosixProcessesTest, OtherUsersProcessesAreLeftAloneAlsoForRoot)
{
    // Starting a process as another user needs root and setpriv. Without them the test is skipped.
    if (processes().currentUid() != 0 || !QFileInfo::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root to start a process of another user";
    // Others get read and execute rights on the folder and the copy so the other uid can run it.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                          | QFile::ExeOther);
    const QString sleeper = sleeperCopy("vqforeign-");
    QFile::setPermissions(sleeper, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    const QString name = QFileInfo(sleeper).fileName();
    QProcess foreign;
    foreign.start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", sleeper, "30"});
    ASSERT_TRUE(foreign.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return !named(name).isEmpty(); }));
    EXPECT_EQ(named(name).first().uid, 65534u);

    // Even as root, terminate, open and kill-by-name must all leave the other user's process
    // running.
    EXPECT_FALSE(processes().terminate(foreign.processId()));
    EXPECT_EQ(processes().open(foreign.processId()), nullptr);
    KillProcessByName(sleeper);
    EXPECT_EQ(foreign.state(), QProcess::Running);
    EXPECT_FALSE(named(name).isEmpty());

    foreign.kill();
    foreign.waitForFinished();
}

// The sim backend: scripted programs and a journal.
class SimProcessesTest : public ::testing::Test {
protected:
    platform::sim::SimPlatform& sim = FreshSimPlatform();
};

TEST_F(SimProcessesTest, KillProcessByNameEndsOnlyOwnProcessesOfThatName)
{
    const std::int64_t self = QCoreApplication::applicationPid();
    // uid decides which user the sim process layer treats as its own.
    sim.uid = 1000;
    // The entries cover an exact match, a case variant with no path, another user's process, a
    // longer name with the same start, an empty name and this process. Only 101 and 102 may be
    // ended.
    sim.processList = {
        {101, "WeChat.exe", "/opt/wine/wine64-preloader", 1000},
        {102, "wechat.EXE", "", 1000},
        {103, "WeChat.exe", "", 0},    // another user's
        {104, "WeChatApp.exe", "", 1000},
        {105, "", "", 1000},
        {self, "WeChat.exe", "", 1000}, // this process
    };
    // Only the last part of the Windows path is matched.
    KillProcessByName("C:\\Program Files\\Tencent\\WeChat\\WeChat.exe");
    EXPECT_EQ(sim.terminated, (QList<std::int64_t>{101, 102}));
    QList<std::int64_t> left;
    for (const ProcessInfo& p : sim.processList)
        left.append(p.pid);
    // Ended entries are removed from processList, and the rest keep their order.
    EXPECT_EQ(left, (QList<std::int64_t>{103, 104, 105, self}));

    KillProcessByName("");
    // A path ending in a separator has no file name, so, like the empty name, it ends nothing.
    KillProcessByName("C:\\Program Files\\");
    EXPECT_EQ(sim.terminated.size(), 2);

    // When the listing fails, kill-by-name ends nothing.
    sim.processListFails = true;
    KillProcessByName("WeChatApp.exe");
    EXPECT_EQ(sim.terminated.size(), 2);

    // The backend itself refuses other users, unknown pids and this process.
    EXPECT_FALSE(sim.processes().terminate(103));
    EXPECT_FALSE(sim.processes().terminate(999));
    EXPECT_FALSE(sim.processes().terminate(self));
    EXPECT_TRUE(sim.processes().terminate(104));
}

TEST_F(SimProcessesTest, RunJournalsEveryCallAndFollowsItsScript)
{
    // Keys are full paths or base names, and the first value is the status returned. The two
    // scripts with extra flags both yield -1 below.
    sim.runScripts["/opt/tools/ok"] = {3};
    sim.runScripts["helper"] = {5};
    sim.runScripts["stuck"] = {0, true};
    sim.runScripts["gone"] = {0, false, true};

    EXPECT_EQ(RunAndWait("/opt/tools/ok", {"a b", "中文"}, 1500), 3);
    // helper is scripted by base name only, so a call with a full path still matches.
    EXPECT_EQ(RunAndWait("/usr/lib/x/helper", {}), 5); // by base name
    EXPECT_EQ(RunAndWait("/usr/bin/stuck", {"-x"}), -1);
    EXPECT_EQ(RunAndWait("gone", {}), -1);
    // An unscripted program gives -1 but is still journalled, which makes five entries.
    EXPECT_EQ(RunAndWait("/bin/unscripted", {}), -1);

    ASSERT_EQ(sim.runJournal.size(), 5);
    const auto& first = sim.runJournal[0];
    EXPECT_EQ(first.program, "/opt/tools/ok");
    EXPECT_EQ(first.args, (QStringList{"a b", "中文"}));
    // RunAndWait passes the current folder as the work folder and, when no limit is given,
    // kRunAndWaitLimitMs.
    EXPECT_EQ(first.workDir, QDir::currentPath());
    EXPECT_EQ(first.timeLimitMs, 1500);
    EXPECT_EQ(sim.runJournal[1].timeLimitMs, kRunAndWaitLimitMs);
    EXPECT_EQ(sim.runJournal[2].args, QStringList{"-x"});
    // Runs that give -1 record nothing as terminated.
    EXPECT_TRUE(sim.terminated.isEmpty());
}

} // namespace
