// The job that runs a few seconds after a send: the operation-log entry and
// the check, against the local API server, whether the account was signed
// in on another computer meanwhile.

#include "LocalApiTest.h"
#include "OperationLogBuffer.h"
#include "chatclient/SendReply.h"

#include "DevServer.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "net/ServerConfig.h"
#include "SessionApi.h"
#include "TestEnv.h"
#include "core/WorkerPool.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <atomic>
#include <optional>

#include <gtest/gtest.h>

using devserver::DevServer;
using devserver::Failure;
using devserver::FailureKind;
using devserver::SessionStore;

namespace {

struct AfterSendTest : LocalApiTest {
    // One worker: a marker job posted after the after-send job runs once
    // that job has ended.
    WorkerPool pool{1};
    std::atomic<bool> timerRunning{true};
    int signedInElsewhere = 0;
    bool onMainThread = false;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        // The demo account signed in here and then on another computer.
        signIn();
        ASSERT_FALSE(SessionStore::issueToken(server, QStringLiteral("demo")).isEmpty());
        session.user.userNo = QStringLiteral("VQ0001");
        ClearOperationLogBuffer();
        server.clearRequests();
    }

    void TearDown() override
    {
        pool.stop();
        ClearOperationLogBuffer();
        LocalApiTest::TearDown();
    }

    // Posts the job and waits until it and whatever it handed to the main
    // thread have run.
    void runJob()
    {
        AfterSendEnvironment env;
        env.pool = &pool;
        env.dockingTimerRunning = &timerRunning;
        env.userId = session.user.userId;
        env.userNo = session.user.userNo;
        env.signedInElsewhere = [this] {
            ++signedInElsewhere;
            onMainThread = QThread::currentThread() == qApp->thread();
        };
        checkCheckMultiHostLogin(env);
        std::atomic<bool> done{false};
        pool.post([&done] { done = true; });
        ASSERT_TRUE(waitFor([&done] { return done.load(); }));
        settle();
    }

    qsizetype checks() const
    {
        return server.requestsTo(QStringLiteral("/api/user/validateMultiHostLogin")).size();
    }
};

TEST_F(AfterSendTest, SignedInElsewhereIsReportedOnTheMainThread)
{
    runJob();

    EXPECT_EQ(checks(), 1);
    EXPECT_EQ(signedInElsewhere, 1);
    EXPECT_TRUE(onMainThread);
    ASSERT_TRUE(waitFor([] { return !BufferedOperationLog().isEmpty(); }));
    const QList<LoggedAction> log = BufferedOperationLog();
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].relationId, "9007199254740993");
    EXPECT_EQ(log[0].relationNo, "VQ0001");
    EXPECT_EQ(log[0].code, "250003");
    EXPECT_EQ(log[0].name, "发送话术");
    EXPECT_EQ(sink.callCount(), 0);
}

TEST_F(AfterSendTest, WithoutTheDockingTimerOnlyTheLogIsWritten)
{
    timerRunning = false;
    runJob();

    EXPECT_EQ(checks(), 0);
    EXPECT_EQ(signedInElsewhere, 0);
    ASSERT_TRUE(waitFor([] { return BufferedOperationLog().size() == 1; }));
    EXPECT_EQ(BufferedOperationLog()[0].code, "250003");
}

TEST_F(AfterSendTest, OnlyAClearYesSignsOut)
{
    const struct {
        const char* name;
        std::optional<Failure> failure; // none: the real reply
        bool superseded;
    } cases[] = {
        {"this computer signed in last", std::nullopt, false},
        {"HTML error page", Failure{FailureKind::HtmlErrorPage}, true},
        {"errorCode 500", Failure{FailureKind::ErrorCode500}, true},
        {"success false", Failure{FailureKind::SuccessFalse}, true},
        {"empty data", Failure{FailureKind::EmptyData}, true},
        {"not signed in", Failure{FailureKind::NotSignedIn}, true},
    };
    const QString superseded = session.token;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        session.token = c.superseded ? superseded : SessionStore::issueToken(server, QStringLiteral("demo"));
        if (c.failure)
            server.failNext(QStringLiteral("/api/user/validateMultiHostLogin"), *c.failure);

        runJob();

        EXPECT_EQ(checks(), 1);
        EXPECT_EQ(signedInElsewhere, 0);
    }
}

} // namespace
