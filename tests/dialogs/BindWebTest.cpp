// Binding a WeChat or QQ account: the binding window's time-out and its
// check of the page address, with a scripted view.

#include "SignInTestSupport.h"
#include "dialogs/BindWeChatQQ.h"
#include "net/GBusiness.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace signintest;
using devserver::LoginStore;
using devserver::PhoneAction;
using devserver::QrSession;
using devserver::SessionStore;

namespace {

// Drives TBindWeChatQQFrm with a FakeQrView, which the window gets from the factory passed to it,
// and steps its timer by hand, so the time-out comes after an exact count of ticks. The scripted
// server and the message sink come from the SignInTest fixture. Suite setup turns the web engine's
// sandbox off and adds GPU and sandbox flags only when none are already set.
struct BindWebTest : SignInTest {
    static void SetUpTestSuite()
    {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    }
};

TEST_F(BindWebTest, AfterTwoMinutesTheSamePageIsLoadedAgain)
{
    FakeQrView* view = nullptr;
    TBindWeChatQQFrm w(session.user.userId, nullptr, [&](QWidget* parent, QrViewRole role) -> IQrView* {
        view = new FakeQrView(parent, role);
        return view;
    }, true);
    w.show();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->loads.size(), 1);
    const QString first = view->loads[0];
    const QString guid = w.sQRCode_GUID;
    view->navigate(server.origin() + QStringLiteral("/connect/elsewhere")); // never the product's page
    // The first 120 steps stay quiet because the view never reaches the product's page, and each
    // step must report true.
    for (int i = 0; i < 120; ++i)
        ASSERT_TRUE(w.Timer1->step());
    EXPECT_TRUE(sink.calls().isEmpty());
    // Step 121 is the time-out: one message, the first address reloaded under the same GUID,
    // outtime back at 0 and the timer still running.
    ASSERT_TRUE(w.Timer1->step());
    ASSERT_EQ(sink.calls().size(), 1);
    EXPECT_EQ(sink.calls()[0].text, QStringLiteral("超时失败，请重试！"));
    ASSERT_EQ(view->loads.size(), 2);
    EXPECT_EQ(view->loads[1], first);
    EXPECT_EQ(w.sQRCode_GUID, guid);
    EXPECT_EQ(w.outtime, 0);
    EXPECT_TRUE(w.Timer1->isActive());
    // A foreign host's "/homePage" is not the product's.
    view->navigate(QStringLiteral("https://example.com/homePage"));
    w.Timer1->step();
    EXPECT_TRUE(server.requestsTo(QStringLiteral("/api/user/oauthLoginToken")).isEmpty());
}

} // namespace
