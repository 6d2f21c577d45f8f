// The sign-in window at start: which way it opens with, what it fills in
// from the registry and the keyring, the QR templates and their state
// parameter, the pending update and the advertisement.

#include "SignInTestSupport.h"
#include "core/RichText.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QCheckBox>
#include <QPixmap>
#include <QRegularExpression>
#include <QStackedWidget>

using namespace signintest;
using devserver::LoginStore;

namespace {

// The token the window makes for the QR code must be an upper-case GUID of 8-4-4-4-12 hex digits
// with no braces, so lower-case digits or braces fail the match.
const QRegularExpression kGuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

// One row of the start table: `store` runs against the fixture before the window opens, and the
// other fields are the values read back from the window after its first show.
struct StartCase {
    const char* name;
    std::function<void(SignInTest&)> store; // what the registry and keyring hold
    int way;                                // lastLoginWay after the start; -1: none chosen
    // Expected current index of `pglogin`; in the table below only way 2 expects index 1, and
    // every other row expects 0.
    int page;
    const char* userName;
    const char* password;
    bool remember;
    bool autoLogin;
};

struct SignInStartTest : SignInTest {
    // Opens the window through `open()`, which waits for the work of the first show, so every
    // check here sees the finished start state.
    void runCase(const StartCase& c)
    {
        SCOPED_TRACE(c.name);
        c.store(*this);
        TFrmloginNew& w = open();
        EXPECT_EQ(w.lastLoginWay, c.way);
        EXPECT_EQ(w.pglogin->currentIndex(), c.page);
        EXPECT_EQ(w.EditUserName->text(), QString::fromUtf8(c.userName));
        EXPECT_EQ(w.editPassword->text(), QString::fromUtf8(c.password));
        EXPECT_EQ(w.chkRememberMe->isChecked(), c.remember);
        EXPECT_EQ(w.chkAutoLogin->isChecked(), c.autoLogin);
        // Even with a stored name and password, the start must not post to the sign-in route.
        EXPECT_TRUE(to("sys/security/login").isEmpty());
        EXPECT_TRUE(w.isEnabled());
        // The panel `pnlwx` shows only for way 1, and `tmr1` runs only for ways 1 and 2; a
        // password start (way 0) has neither.
        EXPECT_EQ(w.pnlwx->isVisible(), c.way == 1);
        EXPECT_EQ(w.tmr1->isActive(), c.way == 1 || c.way == 2);
    }
};

TEST_F(SignInStartTest, StoredValuesChooseTheWayAndFillTheForm)
{
    // Blanks around the stored way are trimmed (" 2 " gives way 2). "x" falls back to way 1, the
    // same as an empty registry, while "7" gives way 0. A bad RememberMe value leaves both fields
    // empty and also hides LastUserName.
    const std::vector<StartCase> cases = {
        {"first start", [](SignInTest&) {}, 1, 0, "", "", false, false},
        {"QQ last", [](SignInTest&) { setReg("LastSignInType", "2"); }, 2, 1, "", "", false, false},
        {"QQ last with blanks", [](SignInTest&) { setReg("LastSignInType", " 2 "); }, 2, 1, "", "", false, false},
        {"password last", [](SignInTest&) { setReg("LastSignInType", "0"); }, 0, 0, "", "", false, false},
        {"not a number", [](SignInTest&) { setReg("LastSignInType", "x"); }, 1, 0, "", "", false, false},
        {"unknown way", [](SignInTest&) { setReg("LastSignInType", "7"); }, 0, 0, "", "", false, false},
        {"remembered name without a password replaces the last name",
         [](SignInTest&) {
             setReg("LastSignInType", "0");
             setReg("LastUserName", "bob");
             // The remembered name "alice" is shown in place of LastUserName "bob", but with no
             // keyring secret the remember box stays unchecked.
             setReg("RememberMe", rememberedValue("alice"));
         },
         0, 0, "alice", "", false, false},
        {"remembered name and password",
         [](SignInTest& t) {
             setReg("LastSignInType", "0");
             setReg("RememberMe", rememberedValue("alice"));
             // Quotes, a backslash and non-ASCII text must reach the password field unchanged from
             // the keyring entry keyed "RememberMe/<name>".
             t.sim.secrets["RememberMe/alice"] = QStringLiteral("密码\"\\x");
         },
         0, 0, "alice", "密码\"\\x", true, false},
        {"RememberMe not Base64",
         [](SignInTest&) {
             setReg("LastSignInType", "0");
             setReg("LastUserName", "bob");
             setReg("RememberMe", "%%%not base64%%%");
         },
         0, 0, "", "", false, false},
        {"RememberMe not JSON",
         [](SignInTest&) {
             setReg("LastSignInType", "0");
             // The value is valid Base64 but the decoded text is not JSON, so it counts as
             // unreadable and the form stays empty.
             setReg("RememberMe", EncodeBase64Text("UserName=alice"));
         },
         0, 0, "", "", false, false},
        {"automatic sign-in without a secret",
         [](SignInTest&) {
             setReg("LastSignInType", "0");
             // AutoLogin alone fills in the name, but with no secret neither box is checked.
             setReg("AutoLogin", rememberedValue("alice"));
         },
         0, 0, "alice", "", false, false},
    };
    for (const StartCase& c : cases) {
        // The registry, the keyring and the recorded requests persist across rows. Without
        // clearing them, a row's LastSignInType or secret would leak into the next row and into
        // the "no sign-in request" check.
        dialog.reset();
        sim.registryValues.clear();
        sim.secrets.clear();
        server.clearRequests();
        runCase(c);
    }
}

TEST_F(SignInStartTest, FirstStartOpensTheWechatCodeWithTheExactStateParameter)
{
    TFrmloginNew& w = open();
    ASSERT_EQ(w.lastLoginWay, 1);
    EXPECT_EQ(w.backway, 1);
    EXPECT_TRUE(w.IsWechatLogin);
    EXPECT_TRUE(kGuid.match(w.sQRCode_GUID).hasMatch()) << qPrintable(w.sQRCode_GUID);
    ASSERT_FALSE(page->loads.isEmpty());
    const QString address = page->loads.last();
    EXPECT_EQ(address, w.starturl);
    const QString wxTemplate = LoginStore::wxTemplate(server);
    // Only the part of the template before its first %s is compared, because the rest of the
    // address is the state parameter.
    EXPECT_EQ(address.left(wxTemplate.indexOf("%s")), wxTemplate.left(wxTemplate.indexOf("%s")));
    // `stateOf` Base64-decodes the state query item. The result must be this exact compact JSON,
    // with the key order and the boolean `isPc` as written.
    EXPECT_EQ(stateOf(address), QStringLiteral("{\"tokenNum\":\"%1\",\"isPc\":true,\"pcVersion\":\"%2\",\"mac\":\"%3\"}")
                                    .arg(w.sQRCode_GUID, AppVersion, kMac));
    EXPECT_FALSE(address.contains('\n'));
    EXPECT_TRUE(w.loadingMovie->isValid());
    EXPECT_GT(w.loadingMovie->frameCount(), 1);
    // `codes(1)` waits up to 5 s for at least one log entry, then the whole sorted list must be
    // exactly this one code.
    EXPECT_EQ(codes(1), QStringList{"110001"});
    // The server's templates are kept for a start without an answer.
    EXPECT_EQ(reg("wxScanUrl"), wxTemplate);
    EXPECT_EQ(reg("qqScanUrl"), LoginStore::qqTemplate(server));
}

TEST_F(SignInStartTest, TemplatesComeFromTheServerThenTheRegistryThenTheBuiltInOnes)
{
    using Mode = devserver::ScanConfig::Mode;
    const QString builtIn = signin::BuiltInWxScanTemplate();
    struct Case {
        const char* name;
        devserver::ScanConfig config;
        QString stored;   // registry wxScanUrl
        QString expected; // the address, "<state>" for the state parameter
    };
    // `omitWx` leaves the wx field out of the answer. A null `wx` without that flag sends it
    // empty, which is how "wx missing" differs from "wx empty".
    auto config = [](Mode mode, std::optional<QString> wx = std::nullopt, bool omitWx = false) {
        devserver::ScanConfig c;
        c.mode = mode;
        c.wx = std::move(wx);
        c.omitWx = omitWx;
        return c;
    };
    const std::vector<Case> cases = {
        {"data null, registry copy", config(Mode::DataNull), "https://stored.example/qr?state=%s",
         "https://stored.example/qr?state=<state>"},
        {"content null, registry copy", config(Mode::ContentNull), "https://stored.example/qr?state=%s",
         "https://stored.example/qr?state=<state>"},
        {"refused, nothing stored", config(Mode::SuccessFalse), "", QString(builtIn).replace("%s", "<state>")},
        {"wx missing", config(Mode::Templates, std::nullopt, true), "", QString(builtIn).replace("%s", "<state>")},
        {"wx empty", config(Mode::Templates, QString()), "", QString(builtIn).replace("%s", "<state>")},
        {"only the first %s, nothing formatted", config(Mode::Templates, QStringLiteral("https://x.example/%d/%s?a=%s")),
         "", "https://x.example/%d/<state>?a=%s"},
        {"no %s: as it is", config(Mode::Templates, QStringLiteral("https://x.example/fixed?q=1")), "",
         "https://x.example/fixed?q=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.reset();
        sim.registryValues.clear();
        // An empty `stored` writes no registry value at all, so the built-in fallback can be
        // reached.
        if (!c.stored.isEmpty())
            setReg("wxScanUrl", c.stored);
        LoginStore::setScanConfig(server, c.config);
        TFrmloginNew& w = open();
        ASSERT_EQ(w.lastLoginWay, 1);
        // The expected state is rebuilt from the window's own GUID, since the GUID is new for each
        // window.
        const QString state = signin::BuildQrStateParam(w.sQRCode_GUID);
        EXPECT_EQ(page->loads.last(), QString(c.expected).replace("<state>", state));
    }
}

TEST_F(SignInStartTest, PendingUpdateWithAMissingPackageIsForgotten)
{
    WriteIniString(SettingsIniPath, "Main", "updatefullpath", home.home() + "/gone/Velquora_Upgrade_.zip");
    TFrmloginNew& w = open();
    EXPECT_FALSE(w.programMustEnd());
    EXPECT_TRUE(w.startupFinished());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(ReadIniString(SettingsIniPath, "Main", "updatefullpath", "<none>"), "<none>");
}

TEST_F(SignInStartTest, AdvertisementIsShownWithItsLinkAndFailuresKeepTheBuiltInPicture)
{
    const QImage builtIn(QStringLiteral(":/dialogs/signin_ad.png"));
    ASSERT_FALSE(builtIn.isNull());
    // A 40x30 red PNG made in memory. A shown advertisement is recognised by having this size.
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "PNG");
    }
    struct Case {
        const char* name;
        devserver::AdSettings ad;
        bool shown;
    };
    devserver::AdSettings good;
    good.picture = png;
    good.link = QStringLiteral("https://ads.example/offer");
    // Each failing variant is a copy of `good` that changes one thing, so only that one change can
    // explain the fallback.
    devserver::AdSettings notPicture = good;
    notPicture.picture = "<html>not a picture</html>";
    notPicture.contentType = "text/html";
    devserver::AdSettings errorPage = good;
    errorPage.errorPage = true;
    devserver::AdSettings none = good;
    none.offered = false;
    const std::vector<Case> cases = {
        {"picture", good, true},
        {"not a picture", notPicture, false},
        {"error page", errorPage, false},
        {"none offered", none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.reset();
        LoginStore::setAd(server, c.ad);
        TFrmloginNew& w = open();
        const QImage shown = w.img1->pixmap().toImage();
        if (c.shown) {
            EXPECT_EQ(shown.size(), red.size());
            EXPECT_EQ(w.adLink, good.link);
            EXPECT_EQ(w.img1->toolTip(), PlainTextToolTip(good.link));
            // A click must open the advertisement link through the sim shell exactly once.
            w.img1Click();
            EXPECT_EQ(sim.openedUrls, QStringList{good.link});
        } else {
            // Both images are converted to ARGB32 so that a mere difference in pixel format does
            // not fail the comparison.
            EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32), builtIn.convertToFormat(QImage::Format_ARGB32));
            EXPECT_TRUE(w.adLink.isEmpty());
        }
        // Cleared so that the next row's click check sees only its own URL.
        sim.openedUrls.clear();
    }
}

TEST_F(SignInStartTest, LateAdvertisementIsDroppedAndTheWindowShowsWithTheBuiltInPicture)
{
    devserver::AdSettings slow;
    slow.delayMs = 5000;
    LoginStore::setAd(server, slow);
    QElapsedTimer clock;
    clock.start();
    // The window is built directly and never shown, so the measured time covers only construction.
    auto window = std::make_unique<TFrmloginNew>(session, nullptr, fakeOptions());
    const qint64 made = clock.elapsed();
    // The window does not wait for the picture.
    EXPECT_LT(made, 4500);
    EXPECT_TRUE(window->adLink.isEmpty());
    const QImage builtIn(QStringLiteral(":/dialogs/signin_ad.png"));
    EXPECT_EQ(window->img1->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
              builtIn.convertToFormat(QImage::Format_ARGB32));
    // The window goes before the download ends; the download's end finds
    // nobody to hand the picture to.
    window.reset();
    // Waits up to 10 s until the picture request is recorded with a nonzero status, meaning the
    // server has answered after the window was destroyed.
    EXPECT_TRUE(waitFor(
        [this] {
            const auto pictures = server.requestsTo("/ad/picture.png");
            return !pictures.isEmpty() && pictures.last().status != 0;
        },
        10000));
    // Gives the download's end a short time to arrive inside this test rather than after it.
    settle(100);
}

} // namespace
