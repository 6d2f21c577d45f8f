// Binding a WeChat or QQ account: the binding window with its real browser
// view against the stand-in login platform, and its time-out with a
// scripted view.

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

const QString kMemberId = QStringLiteral("10002");
const QString kDemoId = QStringLiteral("9007199254740993");

struct BindWebTest : SignInTest {
    static void SetUpTestSuite()
    {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    }

    std::optional<QrSession> sessionOf(const QString& tokenNum)
    {
        for (const QrSession& s : LoginStore::qrSessions(server))
            if (s.tokenNum == tokenNum)
                return s;
        return std::nullopt;
    }

    // Steps the window's timer until `done` holds.
    bool stepUntil(TBindWeChatQQFrm& w, const std::function<bool()>& done)
    {
        return waitFor([&] {
            if (done())
                return true;
            w.Timer1->step();
            settle(50);
            return done();
        }, 30000);
    }
};

QStringList stateKeys(const QString& state)
{
    const QByteArray json = QByteArray::fromBase64(state.toLatin1());
    QStringList keys;
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    qsizetype at = 0;
    for (;;) {
        qsizetype best = -1;
        QString next;
        for (const QString& k : o.keys()) {
            const qsizetype i = json.indexOf("\"" + k.toUtf8() + "\":", at);
            if (i >= 0 && (best < 0 || i < best)) {
                best = i;
                next = k;
            }
        }
        if (best < 0)
            return keys;
        keys << next;
        at = best + 1;
    }
}

TEST_F(BindWebTest, ConfirmedOnThePhoneTheAccountIsBound)
{
    LoginToken = SessionStore::issueToken(server, QStringLiteral("member"));
    CurrentUser.userId = kMemberId;
    TBindWeChatQQFrm w(nullptr, {}, true);
    w.iShowType = 1;
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("绑定微信"));
    const QString guid = w.sQRCode_GUID;
    std::optional<QrSession> session;
    ASSERT_TRUE(waitFor([&] { return (session = sessionOf(guid)).has_value(); }, 30000)) << qPrintable(w.Wke_QRCode->url());
    EXPECT_EQ(stateKeys(session->state), (QStringList{"tokenNum", "isPc", "pcVersion", "mac", "bindType", "userId"}));
    const QJsonObject state = QJsonDocument::fromJson(QByteArray::fromBase64(session->state.toLatin1())).object();
    EXPECT_EQ(state["bindType"].toString(), "02");
    EXPECT_EQ(state["userId"].toString(), kMemberId);

    QString error;
    ASSERT_TRUE(LoginStore::phoneAct(server, session->id, PhoneAction::Confirm, QStringLiteral("demo"), &error))
        << qPrintable(error);
    ASSERT_TRUE(stepUntil(w, [&] { return w.result() == QDialog::Accepted; })) << qPrintable(w.Wke_QRCode->url());
    const auto tokens = server.requestsTo(QStringLiteral("/api/user/oauthLoginToken"));
    ASSERT_EQ(tokens.size(), 1);
    EXPECT_EQ(tokens[0].queryValue(QStringLiteral("oauthLoginValue")), guid);
    ASSERT_FALSE(sink.calls().isEmpty());
    EXPECT_EQ(sink.calls().last().text, QStringLiteral("绑定成功"));
    GetUserInfi();
    EXPECT_TRUE(CurrentUser.bBindWeChat);
    EXPECT_EQ(CurrentUser.sBindWeChatNickName, QStringLiteral("demo"));
}

TEST_F(BindWebTest, AStateNamingAnotherAccountIsNotCommitted)
{
    LoginToken = SessionStore::issueToken(server, QStringLiteral("member"));
    CurrentUser.userId = kDemoId; // not the signed-in user
    TBindWeChatQQFrm w(nullptr, {}, true);
    w.iShowType = 2;
    w.show();
    const QString guid = w.sQRCode_GUID;
    std::optional<QrSession> session;
    ASSERT_TRUE(waitFor([&] { return (session = sessionOf(guid)).has_value(); }, 30000));
    ASSERT_TRUE(LoginStore::phoneAct(server, session->id, PhoneAction::Confirm, QStringLiteral("demo")));
    ASSERT_TRUE(stepUntil(w, [&] { return w.sQRCode_GUID != guid; })) << qPrintable(w.Wke_QRCode->url());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.outtime, 0);
    ASSERT_TRUE(waitFor([&] { return sessionOf(w.sQRCode_GUID).has_value(); }, 30000)); // a new page
    LoginToken = SessionStore::issueToken(server, QStringLiteral("member"));
    GetUserInfi();
    EXPECT_FALSE(CurrentUser.bBindQQ);
    LoginToken = SessionStore::issueToken(server, QStringLiteral("demo"));
    GetUserInfi();
    EXPECT_FALSE(CurrentUser.bBindQQ);
}

TEST_F(BindWebTest, AfterTwoMinutesTheSamePageIsLoadedAgain)
{
    FakeQrView* view = nullptr;
    TBindWeChatQQFrm w(nullptr, [&](QWidget* parent, QrViewRole role) -> IQrView* {
        view = new FakeQrView(parent, role);
        return view;
    }, true);
    w.show();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->loads.size(), 1);
    const QString first = view->loads[0];
    const QString guid = w.sQRCode_GUID;
    view->navigate(server.origin() + QStringLiteral("/connect/elsewhere")); // never the product's page
    for (int i = 0; i < 120; ++i)
        ASSERT_TRUE(w.Timer1->step());
    EXPECT_TRUE(sink.calls().isEmpty());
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
