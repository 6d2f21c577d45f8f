// The main window's send routine: a reply reaches the docked chat window,
// and the check after the send ends the session when the account was
// signed in on another computer meanwhile.

#include "MainWindowTestSupport.h"
#include "LocalApiTest.h"

#include "net/GBusiness.h"
#include "SessionApi.h"
#include "widgets/ShowMsgFrm.h"


#include <gtest/gtest.h>

using namespace mainwintest;

namespace {

TEST_F(MainWindowTest, SendingWhileSignedInElsewhereEndsTheSessionAfterTheSend)
{
    // The offline window world with a server added: the parts of LocalApiTest.
    devserver::DevServer server;
    ASSERT_NO_FATAL_FAILURE(StartLocalApi(server));

    TFrmmaintamsel& w = running();
    PointHttpAt(server.baseUrl(), server.caFile());
    session.token = devserver::SessionStore::issueToken(server, QStringLiteral("demo"));
    const platform::WindowId chat = sim.addWindow(
        {.className = "WeChatMainWndForPC", .title = "微信", .pid = 4242, .rect = {100, 50, 800, 600}});
    sim.foregroundWindow = chat;
    w.selection().CurTarget.set({ClientKind::WeChat, 0, chat, QString(), 500, 580});
    ASSERT_TRUE(w.docking().timerxifu->isActive());

    // The same account signs in elsewhere; then a reply is sent.
    ASSERT_FALSE(devserver::SessionStore::issueToken(server, QStringLiteral("demo")).isEmpty());
    w.replySender().send_string(chat, ClientKind::WeChat, 500, 580, QStringLiteral("<p>您好</p>"), true);
    EXPECT_FALSE(w.replySender().IsVQRSend.load());
    ASSERT_EQ(sim.pastes.size(), 1);
    EXPECT_EQ(sim.pastes[0].window, chat);

    // About three seconds later: one check, the notice, the end.
    ASSERT_TRUE(waitFor([&w] { return w.stopped(); }, 15000));
    EXPECT_EQ(server.requestsTo(QStringLiteral("/api/user/validateMultiHostLogin")).size(), 1);
    EXPECT_FALSE(w.docking().timerxifu->isActive());
    const auto calls = sink.calls();
    const auto notice = std::find_if(calls.begin(), calls.end(), [](const RecordingMessageSink::Call& c) {
        return c.text == QStringLiteral("你的账号已在另一台设备登录！");
    });
    ASSERT_NE(notice, calls.end());
    EXPECT_EQ(notice->title, QStringLiteral("Velquora"));
    EXPECT_EQ(notice->captions, QStringLiteral("取消,确定"));
    EXPECT_EQ(notice->kinds, QStringLiteral("1"));
    EXPECT_TRUE(notice->onMainThread);

    w.selection().CurTarget.set(targetinfo());
    UnpointHttp();
}

} // namespace
