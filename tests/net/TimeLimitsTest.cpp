// Time limits of server calls and the main thread during them: a reply that
// trickles in ends at the overall limit, and every call the windows make
// keeps the event loop turning while a server says nothing.

#include "LocalApiTest.h"
#include "net/Attachments.h"
#include "data/FlookupDM.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "core/TextHelpers.h"
#include "data/JsonTables.h"
#include "data/UserHabits.h"
#include "SlowPeers.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace {

const QString kFailureNotice = QStringLiteral("服务器连接异常,请稍候重试");

// The local API server of the fixture stays unused: each test points the
// HTTP layer at a peer that misbehaves on purpose.
struct TimeLimitsTest : LocalApiTest {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        session.token = QStringLiteral("token-of-the-test");
        RebuildDataSet(dm.UserHabitData, QString::fromLatin1(kPcUserHabitsSpec));
    }

    void TearDown() override
    {
        // Requests still running end before their server goes.
        EXPECT_TRUE(waitFor([] { return RunningBlockingCalls() == 0; }, 30000));
        settle();
        session.token.clear();
        ApiHttpLimits() = ApiLineLimits();
        LocalApiTest::TearDown();
    }

    static void limitEverything(const HttpTimeLimits& limits)
    {
        ApiHttpLimits().line1 = limits;
        ApiHttpLimits().line2 = limits;
        ApiHttpLimits().upload = limits;
    }
};

TEST_F(TimeLimitsTest, EveryRequestHasAnOverallLimit)
{
    const ApiLineLimits defaults;
    for (const HttpTimeLimits& l : {defaults.line1, defaults.line2, defaults.upload}) {
        EXPECT_GT(l.totalMs, 0);
        EXPECT_LE(l.totalMs, 10 * 60 * 1000);
        EXPECT_GT(l.totalMs, l.connectMs); // a slow connection still gets its reply
    }
}

// A reply of ten bytes a second never trips the limit for a silent line:
// only the overall limit ends it, on each line, for uploads and for the
// address service, called from the main thread and from a worker.
TEST_F(TimeLimitsTest, TrickledReplyEndsAtTheOverallLimit)
{
    TricklePeer peer;
    QString error;
    ASSERT_TRUE(peer.start(&error)) << qPrintable(error);
    PointHttpAt(peer.baseUrl(), peer.caFile());
    limitEverything(HttpTimeLimits{10000, 10000, 1500});
    const QString upload = home.root() + QStringLiteral("/file.txt");
    WriteTestFile(upload, "some bytes");

    const struct {
        const char* name;
        int line;
        std::function<QString()> call;
    } cases[] = {
        {"line 1", 1, [] { return HttpPost("chat/listPlate", QString(), false, true, true); }},
        {"line 2", 0, [] { return HttpPost("chat/listPlate", QString(), false, true, true); }},
        {"upload", 1, [&] { return HttpPost("upload/pcUploadFileByMultipart", "fileName:a", false, true, false, false, true, upload); }},
        {"address service", 1, [&] { return HttpPostAbsolute(peer.baseUrl() + "/split", "{}", true, true); }},
    };
    for (const auto& c : cases) {
        for (const bool onWorker : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (onWorker ? " on a worker" : " on the main thread"));
            CurrentLinkServerType = c.line;
            sink.clear();
            const int before = peer.requests();
            QElapsedTimer t;
            t.start();
            QString reply = QStringLiteral("unset");
            if (onWorker) {
                std::thread worker([&] { reply = c.call(); });
                worker.join();
            } else {
                reply = c.call();
            }
            EXPECT_EQ(reply, QString());
            EXPECT_EQ(peer.requests(), before + 1); // the reply had begun
            EXPECT_LT(t.elapsed(), 60000);          // the trickle lasts a day
            ASSERT_TRUE(waitFor([&] { return sink.callCount() == 1; }, 5000));
            EXPECT_EQ(sink.calls().first().text, kFailureNotice);
        }
    }
}

// Every server call a window makes, against a server that takes the
// connection and never answers: timer ticks keep coming during the call.
TEST_F(TimeLimitsTest, UiCallsKeepTheEventLoopTurningWhileTheServerIsSilent)
{
    StalledPeer peer;
    ASSERT_TRUE(peer.isListening());
    PointHttpAt(peer.baseUrl(), QString()); // it never gets as far as a certificate
    limitEverything(HttpTimeLimits{1500, 1500, 1500});
    const QString file = home.root() + QStringLiteral("/a.png");
    WriteTestFile(file, "\x89PNG....");

    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"SavePcUserHabit", [] { SavePcUserHabit("Show_Fast", "0", true); }},
        {"RemoveAttachment", [] { RemoveAttachment("17", false); }},
        {"RemoveChatContentImg", [] { RemoveChatContentImg({"https://example.invalid/a.png"}); }},
        {"ValidateOssCapacity", [] { ValidateOssCapacity(false, 1024); }},
        {"CheckOssCapacity", [&] {
             QString message;
             CheckOssCapacity(file, message, false);
         }},
        {"GetUsedOssCapacity", [] { GetUsedOssCapacity(true); }},
        {"GetVolumeText", [] { GetVolumeText(); }},
        {"UserLogOut", [] { UserLogOut(); }},
        {"ValidateMultiHostLogin", [] { ValidateMultiHostLogin(); }},
        {"UserSignIn", [] { UserSignIn("demo", "demo123"); }},
        {"GetUserInfi", [] { GetUserInfi(); }},
        {"GetUsertoken", [] { GetUsertoken("value", 0); }},
        {"HttpPostAbsolute", [&] { HttpPostAbsolute(peer.baseUrl() + "/split", "{}", true, false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.token = QStringLiteral("token-of-the-test");
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(20);
        QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start();
        c.call();
        ticker.stop();
        // The call lasted at least the connect limit; a blocked thread
        // would have seen no tick at all.
        EXPECT_GE(ticks, 5);
        EXPECT_TRUE(waitFor([] { return RunningBlockingCalls() == 0; }, 30000));
    }
}

} // namespace
