// The real program: a request to end while the sign-in window shows ends it
// with exit code 0 and without any further window.

#include "core/Gcommon.h"
#include "core/Logger.h"
#include "TestEnv.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace {

TEST(MainWindowProgramTest, TerminationDuringSignInEndsWithCodeZero)
{
    ScopedTestHome home;
    // No server answers: the sign-in window waits for the user.
    WriteTestFile(home.home() + "/settings.ini", "[Main]\r\nGateWay=https://127.0.0.1:1/api\r\nPrintLog=1\r\n");
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VELQUORA_PLATFORM", "x11");
    // The sign-in window's browser views cannot use Chromium's sandbox as root.
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(VELQUORA_APP_BIN, {});
    ASSERT_TRUE(program.waitForStarted(5000));

    const auto log = [&home] {
        return QString::fromUtf8(ReadTestFile(home.home() + "/Log/" + TLogger::fileNameFor(QDate::currentDate())));
    };
    // From then on the request takes the program's own way out.
    QDeadlineTimer deadline(20000);
    while (!log().contains("sign-in window opened") && !deadline.hasExpired())
        QThread::msleep(25);
    ASSERT_TRUE(log().contains("sign-in window opened"));

    program.terminate(); // SIGTERM
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(log().contains("asked to end"));
    EXPECT_TRUE(log().contains("sign-in: cancelled, the program ends"));
    EXPECT_FALSE(log().contains(QStringLiteral("关闭退出")));
}

} // namespace
