// Starts the real program several times side by side and checks that only
// one instance runs, that later starts reach it and that a restart with
// "AUTO_RUN" takes over from the old instance.

#include "core/Logger.h"
#include "TestEnv.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace {

struct SingleInstanceTest : ::testing::Test {
    ScopedTestHome home;
    std::vector<std::unique_ptr<QProcess>> running;

    ~SingleInstanceTest() override
    {
        for (auto& p : running) {
            p->kill();
            p->waitForFinished(5000);
        }
    }

    QProcess& start(const QStringList& args)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VELQUORA_PLATFORM", "x11");
        // The program starts at its sign-in window, whose browser views
        // cannot use Chromium's sandbox as root (the test machines' user).
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(VELQUORA_APP_BIN, args);
        EXPECT_TRUE(p->waitForStarted(5000));
        running.push_back(std::move(p));
        return *running.back();
    }

    QString log() const
    {
        return QString::fromUtf8(ReadTestFile(home.home() + "/Log/" + TLogger::fileNameFor(QDate::currentDate())));
    }

    bool waitForLog(const QString& text, int count = 1, int ms = 10000) const
    {
        QDeadlineTimer deadline(ms);
        while (log().count(text) < count && !deadline.hasExpired())
            QThread::msleep(25);
        return log().count(text) >= count;
    }

    static bool endsSoon(QProcess& p) { return p.waitForFinished(10000) && p.exitCode() == 0; }
};

TEST_F(SingleInstanceTest, SecondStartsReachTheRunningInstanceAndRestartsTakeOver)
{
    QProcess& first = start({});
    ASSERT_TRUE(waitForLog("started"));

    // A plain second start brings the first to the front and ends.
    QProcess& second = start({});
    EXPECT_TRUE(endsSoon(second));
    EXPECT_TRUE(waitForLog("activated by a second start", 1));

    // The restart word in other letter case is a second start too.
    QProcess& lower = start({"auto_run"});
    EXPECT_TRUE(endsSoon(lower));
    EXPECT_TRUE(waitForLog("activated by a second start", 2));
    EXPECT_EQ(log().count("started"), 1);

    // "AUTO_RUN" starts a full instance beside the old one.
    QProcess& restarted = start({"AUTO_RUN"});
    EXPECT_TRUE(waitForLog("started (restart)"));
    EXPECT_EQ(restarted.state(), QProcess::Running);

    // The old instance goes away (as abruptly as a crash); the restarted
    // one takes the guard and is what later starts reach.
    first.kill();
    first.waitForFinished(5000);
    EXPECT_TRUE(waitForLog("single-instance guard taken over"));
    QProcess& third = start({});
    EXPECT_TRUE(endsSoon(third));
    EXPECT_TRUE(waitForLog("activated by a second start", 3));
    EXPECT_EQ(restarted.state(), QProcess::Running);
    EXPECT_EQ(log().count("started"), 2);
}

} // namespace
