// The real program: a request to end while the sign-in window shows (also
// with a dialog over it) ends it with exit code 0 and without any further
// window.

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
    const struct {
        const char* name;
        const char* settings;
        // In the log once the window (or the dialog over it) is up.
        const char* shown;
        int settleMs;
    } cases[] = {
        {"the sign-in window", "", "sign-in window opened", 0},
        // In debug mode the sign-in window's first request shows the
        // exchange viewer over it.
        {"the exchange viewer over the sign-in window", "debug=1\r\n", "show/config/list?type=99", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTestHome home;
        // No server answers: the sign-in window waits for the user.
        WriteTestFile(home.home() + "/settings.ini",
                      QByteArray("[Main]\r\nGateWay=https://127.0.0.1:1/api\r\nPrintLog=1\r\n") + c.settings);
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
        while (!log().contains(c.shown) && !deadline.hasExpired())
            QThread::msleep(25);
        ASSERT_TRUE(log().contains(c.shown));
        QThread::msleep(c.settleMs);

        program.terminate(); // SIGTERM
        const bool finished = program.waitForFinished(20000);
        if (!finished)
            program.kill();
        ASSERT_TRUE(finished);
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_TRUE(log().contains("asked to end"));
        EXPECT_TRUE(log().contains("sign-in: cancelled, the program ends"));
        EXPECT_FALSE(log().contains(QStringLiteral("关闭退出")));
    }
}

} // namespace
