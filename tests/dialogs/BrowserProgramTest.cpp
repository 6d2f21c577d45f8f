// The browser program itself (velquora-web): it ends when its channel to
// the program is gone or never was, so no browser outlives the program.

#include "TestEnv.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Starts the real browser program as a child process. It is given a channel name and the temp
// folder as arguments and a token on standard input. The tests check that it exits normally when
// the channel cannot be reached and when the peer closes it. The destructor kills a program still
// running, so no child outlives its test.
struct BrowserProgramTest : ::testing::Test {
    static void SetUpTestSuite()
    {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }

    QProcess program;

    void start(const QString& channel)
    {
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(VQ_BROWSER_PROGRAM), {channel, QDir::tempPath()});
        ASSERT_TRUE(program.waitForStarted(10000));
        // The token goes in on stdin, then the write channel is closed, so the program sees end of
        // input after it.
        program.write("token\n");
        program.closeWriteChannel();
    }

    ~BrowserProgramTest() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }
};

TEST_F(BrowserProgramTest, EndsWhenItsChannelIsGone)
{
    // No such channel (the program that started it went at once).
    start(QDir::tempPath() + QStringLiteral("/velquora-web-gone-") + QUuid::createUuid().toString(QUuid::Id128));
    EXPECT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
}

TEST_F(BrowserProgramTest, SaysItsTokenAndEndsWhenTheChannelCloses)
{
    QLocalServer server;
    ASSERT_TRUE(server.listen(QStringLiteral("velquora-web-test-") + QUuid::createUuid().toString(QUuid::Id128)));
    start(server.fullServerName());
    // The program is allowed up to 30 s to connect.
    ASSERT_TRUE(waitFor([&] { return server.hasPendingConnections(); }, 30000));
    QLocalSocket* peer = server.nextPendingConnection();
    QByteArray said;
    // The token can arrive in pieces, so reads accumulate in said until it appears; on failure the
    // bytes are printed in hex with the process state.
    ASSERT_TRUE(waitFor([&] { return (said += peer->readAll()).contains("token"); }, 30000))
        << said.toHex().constData() << " " << program.state();
    EXPECT_EQ(program.state(), QProcess::Running);
    // Closing the test's end of the channel is what must make the program quit, with a normal
    // exit.
    peer->disconnectFromServer();
    EXPECT_TRUE(waitFor([&] { return program.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
}

} // namespace
