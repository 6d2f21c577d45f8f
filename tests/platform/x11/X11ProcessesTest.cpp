#include "FakeChatProcess.h"
#include "TestEnv.h"
#include "X11Session.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <gtest/gtest.h>

namespace {

using platform::ProcessInfo;

class X11ProcessesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        platform::initPlatform(platform::Backend::X11);
    }

    void TearDown() override
    {
        for (std::int64_t pid : detached)
            processes().terminate(pid);
    }

    static platform::Processes& processes() { return platform::current().processes(); }

    static std::optional<ProcessInfo> listed(std::int64_t pid)
    {
        for (const ProcessInfo& p : processes().list())
            if (p.pid == pid)
                return p;
        return std::nullopt;
    }

    // The real uid of a process, -1 when it is gone.
    static qint64 ownerOf(qint64 pid)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Uid:"))
                return line.mid(4).simplified().split(' ').value(0).toLongLong();
        return -1;
    }

    QTemporaryDir dir;
    QList<std::int64_t> detached;
};

TEST_F(X11ProcessesTest, FakeClientIsListedAsOurChildWithItsArguments)
{
    VQ_REQUIRE_X11();
    vqtest::FakeChatOptions options;
    options.executableName = QStringLiteral("WeChat.exe");
    options.className = QStringLiteral("微信 客户端");
    options.title = QString(); // an empty argument in the middle must keep its place
    vqtest::FakeChatProcess chat;
    QString why;
    ASSERT_TRUE(chat.start(options, &why)) << why.toStdString();

    const std::optional<ProcessInfo> info = listed(chat.pid());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ppid, QCoreApplication::applicationPid());
    EXPECT_EQ(info->imageName, QStringLiteral("WeChat.exe"));
    EXPECT_EQ(info->imagePath, chat.programPath());

    const QStringList expected{chat.programPath(),       QStringLiteral("--class"),    QStringLiteral("微信 客户端"),
                               QStringLiteral("--instance"), QStringLiteral("fakechat"), QStringLiteral("--title"),
                               QString(),                QStringLiteral("--geometry"), QStringLiteral("400x300+100+100"),
                               QStringLiteral("--log"),  chat.logPath()};
    EXPECT_EQ(processes().commandLine(chat.pid()), expected);
}

TEST_F(X11ProcessesTest, AnEndedProcessHasNoCommandLineAndCannotBeTerminated)
{
    QProcess done;
    done.start(QStringLiteral("true"), {});
    ASSERT_TRUE(done.waitForFinished(5000));
    EXPECT_TRUE(processes().commandLine(done.processId()).isEmpty());
    EXPECT_FALSE(processes().terminate(done.processId()));
    EXPECT_TRUE(processes().commandLine(0).isEmpty());
}

TEST_F(X11ProcessesTest, StartDetachedGivesALiveProcessThatTerminateEnds)
{
    const QString sleeper = dir.filePath(QStringLiteral("vq-detached-sleep"));
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), sleeper));
    QFile::setPermissions(sleeper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString workDir = dir.filePath(QStringLiteral("work here"));
    ASSERT_TRUE(QDir().mkpath(workDir));

    const std::int64_t pid = processes().startDetached(sleeper, {QStringLiteral("30")}, workDir);
    ASSERT_GT(pid, 0);
    detached.append(pid);
    const std::optional<ProcessInfo> info = listed(pid);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->imagePath, sleeper);
    EXPECT_EQ(processes().commandLine(pid), (QStringList{sleeper, QStringLiteral("30")}));
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget(), workDir);

    EXPECT_TRUE(processes().terminate(pid));
    EXPECT_FALSE(listed(pid));

    EXPECT_EQ(processes().startDetached(dir.filePath(QStringLiteral("missing")), {}, QString()), 0);
}

TEST_F(X11ProcessesTest, TerminateEndsOurChild)
{
    VQ_REQUIRE_X11();
    vqtest::FakeChatProcess chat;
    QString why;
    ASSERT_TRUE(chat.start({}, &why)) << why.toStdString();
    EXPECT_TRUE(processes().terminate(chat.pid()));
    EXPECT_FALSE(listed(chat.pid()));
    EXPECT_EQ(chat.waitForExit(5000), -1); // ended by a signal, not by its own close
    EXPECT_FALSE(chat.waitForEvent(QStringLiteral("close"), 0));
}

TEST_F(X11ProcessesTest, TerminateRefusesAnotherUsersProcess)
{
    if (processes().currentUid() != 0)
        GTEST_SKIP() << "needs root to start a process as another user";
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        GTEST_SKIP() << "setpriv is not installed";
    QProcess foreign;
    foreign.start(setpriv, {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                            QStringLiteral("--clear-groups"), QStringLiteral("sleep"), QStringLiteral("30")});
    ASSERT_TRUE(foreign.waitForStarted(5000));
    const qint64 pid = foreign.processId();
    ASSERT_GT(pid, 1);
    // setpriv changes the user before it runs sleep.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ownerOf(pid) > 0; }, 5000));

    EXPECT_FALSE(processes().terminate(pid));
    EXPECT_EQ(foreign.state(), QProcess::Running);
    EXPECT_GT(ownerOf(pid), 0);

    foreign.kill();
    foreign.waitForFinished(5000);
}

} // namespace
