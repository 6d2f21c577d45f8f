// The sign-in window with its real browser views against the local API
// server's stand-in login platform: the phone scans and confirms, the page
// comes back to the product, and the window signs in.

#include "SignInTestSupport.h"
#include "dialogs/BindWeChatQQ.h"
#include "dialogs/ChildQrView.h"
#include "webhost/WebQrView.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QStackedWidget>

using namespace signintest;
using devserver::LoginStore;
using devserver::PhoneAction;
using devserver::QrSession;

namespace {

const QString kScanned = QStringLiteral("扫描成功，在微信中轻触允许即可登录");

// The limit of a wait for a step that needs the browser program: its start
// (a browser engine of its own) and its pages. On a loaded machine that takes
// many seconds; every wait ends as soon as its step is done.
constexpr int kBrowserStepMs = 120000;

// The views of `window` whose browser the browser program has made.
int Browsers(const QWidget& window)
{
    int made = 0;
    for (QWidget* widget : window.findChildren<QWidget*>())
        if (auto* view = dynamic_cast<ChildQrView*>(widget))
            made += view->hasBrowser() ? 1 : 0;
    return made;
}

struct SignInWebTest : SignInTest {
    static void SetUpTestSuite()
    {
        // Chromium refuses to run as root with its sandbox; the test
        // machines run as root.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
        SetBrowserProgram(QStringLiteral(VQ_BROWSER_PROGRAM));
    }

    TFrmloginNew& openReal()
    {
        dialog.reset();
        SignInOptions options;
        options.callbacks = callbacks;
        dialog = std::make_unique<TFrmloginNew>(session, nullptr, options);
        dialog->show();
        EXPECT_TRUE(waitFor([this] { return dialog->startupFinished(); }));
        return *dialog;
    }

    // The platform session the window's page opened for its token number.
    std::optional<QrSession> sessionOf(const QString& tokenNum, const QString& way)
    {
        for (const QrSession& s : LoginStore::qrSessions(server))
            if (s.tokenNum == tokenNum && s.way == way)
                return s;
        return std::nullopt;
    }

    void act(const QString& id, PhoneAction action)
    {
        QString error;
        ASSERT_TRUE(LoginStore::phoneAct(server, id, action, QStringLiteral("demo"), &error)) << qPrintable(error);
    }
};

TEST_F(SignInWebTest, WechatCodeScannedAndConfirmedOnThePhoneSignsIn)
{
    TFrmloginNew& w = openReal();
    ASSERT_EQ(w.lastLoginWay, 1);
    const QString guid = w.sQRCode_GUID;
    // The small view shows the code picture alone.
    ASSERT_TRUE(waitFor([&] { return w.Wke_QRCode_Img->url().contains("/connect/qrcode/"); }, kBrowserStepMs))
        << qPrintable(w.Wke_QRCode->url());
    std::optional<QrSession> session;
    ASSERT_TRUE(waitFor([&] { return (session = sessionOf(guid, "wx")).has_value(); }, kBrowserStepMs));

    act(session->id, PhoneAction::Scan);
    ASSERT_TRUE(waitFor([&] { return w.Label1->text() == kScanned; }, kBrowserStepMs));
    EXPECT_TRUE(w.pnlloading->isVisible());
    EXPECT_TRUE(w.isVisible());

    act(session->id, PhoneAction::Confirm);
    ASSERT_TRUE(closedWith(QDialog::Accepted, kBrowserStepMs)) << qPrintable(w.Wke_QRCode->url());
    const auto tokens = to("user/oauthLoginToken");
    ASSERT_EQ(tokens.size(), 1);
    EXPECT_EQ(tokens[0].queryValue("oauthLoginValue"), guid);
    EXPECT_FALSE(to("chat/listPlate").isEmpty());
    EXPECT_EQ(reg("LastSignInType"), "1");
    EXPECT_TRUE(logEntry("110004").has_value());
    EXPECT_TRUE(sink.calls().isEmpty());
}

TEST_F(SignInWebTest, QqCodeConfirmedOnThePhoneSignsIn)
{
    setReg("LastSignInType", "2");
    TFrmloginNew& w = openReal();
    ASSERT_EQ(w.lastLoginWay, 2);
    EXPECT_EQ(w.pglogin->currentIndex(), 1);
    const QString guid = w.sQRCode_GUID;
    std::optional<QrSession> session;
    ASSERT_TRUE(waitFor([&] { return (session = sessionOf(guid, "qq")).has_value(); }, kBrowserStepMs));
    act(session->id, PhoneAction::Confirm);
    ASSERT_TRUE(closedWith(QDialog::Accepted, kBrowserStepMs)) << qPrintable(w.Wke_QRCode->url());
    EXPECT_EQ(to("user/oauthLoginToken").first().queryValue("oauthLoginValue"), guid);
    EXPECT_EQ(reg("LastSignInType"), "2");
    EXPECT_TRUE(logEntry("110005").has_value());
}

TEST_F(SignInWebTest, ThePasswordWayStartsNoBrowserUntilACodeIsAskedFor)
{
    setReg("LastSignInType", "0");
    TFrmloginNew& w = openReal();
    ASSERT_EQ(w.lastLoginWay, 0);
    EXPECT_FALSE(BrowserProgramRunning());
    // Back and forth on the password page: still nothing to show.
    w.btnUserClick();
    settle();
    EXPECT_FALSE(BrowserProgramRunning());
    EXPECT_EQ(Browsers(w), 0);
    EXPECT_FALSE(w.Wke_QRCode->url().contains("/connect/"));
    // A zoom asked for before there is a page is the page's once it is made.
    w.Wke_QRCode->setZoomFactor(1.5);

    w.btnwxClick();
    EXPECT_TRUE(BrowserProgramRunning());
    ASSERT_TRUE(waitFor([&] { return Browsers(w) == 2; }, kBrowserStepMs));
    auto* page = dynamic_cast<ChildQrView*>(w.Wke_QRCode);
    ASSERT_NE(page, nullptr);
    EXPECT_DOUBLE_EQ(page->pageZoom(), 1.5);
    const QString guid = w.sQRCode_GUID;
    // Until the platform's page moves on, the address is the one asked for.
    EXPECT_TRUE(w.Wke_QRCode->url().contains("/connect/qrconnect")) << qPrintable(w.Wke_QRCode->url());
    ASSERT_TRUE(waitFor([&] { return w.Wke_QRCode_Img->url().contains("/connect/qrcode/"); }, kBrowserStepMs))
        << qPrintable(w.Wke_QRCode->url());
    EXPECT_TRUE(waitFor([&] { return sessionOf(guid, "wx").has_value(); }, kBrowserStepMs));
    EXPECT_TRUE(w.Wke_QRCode->url().contains("/connect/qrconnect")) << qPrintable(w.Wke_QRCode->url());
}

TEST_F(SignInWebTest, ABindingPageLoadsAfterTheSignInWindowAndItsBrowserWent)
{
    {
        TFrmloginNew& w = openReal();
        ASSERT_TRUE(waitFor([&] { return w.Wke_QRCode_Img->url().contains("/connect/qrcode/"); }, kBrowserStepMs));
        dialog.reset();
        settle();
    }
    TBindWeChatQQFrm bind(session.user.userId);
    bind.iShowType = 2;
    bind.show();
    const QString guid = bind.sQRCode_GUID;
    ASSERT_FALSE(guid.isEmpty());
    ASSERT_TRUE(waitFor([&] { return sessionOf(guid, "qq").has_value(); }, kBrowserStepMs)) << qPrintable(bind.Wke_QRCode->url());
    EXPECT_TRUE(waitFor([&] { return bind.Wke_QRCode->loadFinished(); }, kBrowserStepMs));
    EXPECT_TRUE(bind.Wke_QRCode->url().contains("/oauth2.0/authorize")) << qPrintable(bind.Wke_QRCode->url());
    EXPECT_EQ(Browsers(bind), 1);
    bind.Timer1->stop();
}

TEST_F(SignInWebTest, CertificatesAreTrustedOnlyThroughTheCaFile)
{
    const QString serverCert = QFileInfo(server.caFile()).dir().filePath(QStringLiteral("server.pem"));
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(serverCert, QSsl::Pem);
    ASSERT_FALSE(chain.isEmpty());
    devserver::DevServer other;
    ASSERT_TRUE(other.start());

    EXPECT_TRUE(CertificateChainTrusted(chain, "127.0.0.1", server.caFile()));
    EXPECT_FALSE(CertificateChainTrusted(chain, "127.0.0.1", other.caFile()));
    EXPECT_FALSE(CertificateChainTrusted(chain, "example.com", server.caFile()));
    EXPECT_FALSE(CertificateChainTrusted(chain, "127.0.0.1", QString()));
    EXPECT_FALSE(CertificateChainTrusted({}, "127.0.0.1", server.caFile()));
    // The authority alone proves nothing about the server.
    EXPECT_FALSE(CertificateChainTrusted(QSslCertificate::fromPath(server.caFile()), "127.0.0.1", server.caFile()));
}

} // namespace
