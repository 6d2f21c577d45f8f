// Signing in with the sign-in window: by password, by QR code (with views
// the test scripts and timers it steps), what is remembered, and what runs
// after the sign-in (conversions, library, update check).

#include "OperationLogBuffer.h"
#include "SignInTestSupport.h"
#include "SlowPeers.h"
#include "net/Updater.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QAction>
#include <QPushButton>
#include <QStackedWidget>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace signintest;
using devserver::LoginStore;
using devserver::SessionStore;

namespace {

const QString kScanned = QStringLiteral("扫描成功，在微信中轻触允许即可登录");
const QString kCancelled = QStringLiteral("你已取消此次登录，请点击二维码重试");
const QString kTimedOut = QStringLiteral("登录超时,请重试");

struct PasswordSignInTest : SignInTest {
    TFrmloginNew& openPasswordWay()
    {
        // Without this value a plain open() comes up on way 1 (QrTimingTest relies on that), so
        // the password tests write "0" first to land on the password page.
        setReg("LastSignInType", "0");
        return open();
    }

    void signIn(TFrmloginNew& w, const QString& name, const QString& password)
    {
        // The text is set directly rather than typed. The click runs the sign-in from inside its
        // handler, and its waits turn the event loop, which is what lets closeOnce and other
        // timers act during it.
        w.EditUserName->setText(name);
        w.editPassword->setText(password);
        w.btnSignIn->click();
    }

    // Closes `w` once `seen` answers true, asked every 20 ms while `closer`
    // runs (the sign-in's waits turn the event loop).
    static void closeOnce(QTimer& closer, TFrmloginNew& w, std::function<bool()> seen)
    {
        closer.setInterval(20);
        // closer and w are captured by reference, so both must outlive the timer's last timeout.
        // seen is moved in, so the caller may pass a temporary lambda.
        QObject::connect(&closer, &QTimer::timeout, [&closer, &w, seen = std::move(seen)] {
            if (seen()) {
                // Stopping first keeps a timeout that arrives during close() from closing the
                // window a second time.
                closer.stop();
                w.close();
            }
        });
        closer.start();
    }

    // Every registry value as stored, for a look for passwords.
    QString registryText()
    {
        // Each value goes in twice, as stored and base64-decoded, so a password kept in base64
        // form is still found by a plain contains(). The root is walked but left out of the text.
        QString all;
        for (const auto& [root, keys] : sim.registryValues)
            for (const auto& [key, values] : keys)
                for (const auto& [name, value] : values)
                    all += key + "\\" + name + "=" + value + "\n" + DecodeBase64Text(value) + "\n";
        return all;
    }
};

TEST_F(PasswordSignInTest, EmptyNameOrPasswordIsRefusedWithoutARequest)
{
    TFrmloginNew& w = openPasswordWay();
    // Each case must raise exactly one message box and no request. A name of only spaces counts as
    // empty, like the empty name.
    const struct {
        const char* name;
        const char* password;
        const char* message;
    } cases[] = {
        {"", "demo123", "账号不能为空！"},
        {"   ", "demo123", "账号不能为空！"},
        {"demo", "", "密码不能为空！"},
    };
    for (const auto& c : cases) {
        // Clearing the sink per case makes callCount() count only this case's box.
        sink.clear();
        signIn(w, c.name, c.password);
        ASSERT_EQ(sink.callCount(), 1);
        const auto call = sink.calls().first();
        EXPECT_EQ(call.title, "Velquora");
        EXPECT_EQ(call.text, QString::fromUtf8(c.message));
        EXPECT_EQ(call.captions, "取消,确定");
        EXPECT_EQ(call.kinds, "1");
    }
    // Across all three refusals not one login request reaches the server.
    EXPECT_TRUE(to("sys/security/login").isEmpty());
    // The three newest operation-log codes are all 120001, so no refused attempt logged the
    // sign-in code 110003 that a success writes.
    EXPECT_EQ(codes(3), QStringList({"120001", "120001", "120001"}));
    EXPECT_TRUE(w.isVisible());
}

// By keyboard alone: the tab chain runs name, password, the two boxes and
// "登录"; Enter in the name box goes on to an empty password, Enter in the
// password box (or on the focused "登录") signs in.
TEST_F(PasswordSignInTest, KeyboardAloneSignsIn)
{
    // Each way of finishing gets a fresh window, request list and session, so the single login
    // expected at the end is this run's own.
    for (const char* finish : {"password", "name", "button"}) {
        SCOPED_TRACE(finish);
        dialog.reset();
        server.clearRequests();
        resetSession();
        // The work area of 1920 x 1080 at twice the scale is smaller than
        // the window: it stands inside without its picture, "登录" in it.
        const QRect area(0, 0, 960, 520);
        // At this size the window must fit inside the area, drop img1, and keep the whole
        // btnSignIn inside its own rect.
        sim.workArea = area;
        TFrmloginNew& w = openPasswordWay();
        EXPECT_TRUE(area.contains(w.frameGeometry())) << w.width() << "x" << w.height();
        EXPECT_FALSE(w.img1->isVisible());
        // mapTo(&w, QPoint()) gives the button's top-left corner in window coordinates, so the
        // QRect is the button's rectangle in the window.
        EXPECT_TRUE(w.rect().contains(QRect(w.btnSignIn->mapTo(&w, QPoint()), w.btnSignIn->size())));
        w.activateWindow();
        w.EditUserName->clear();
        w.editPassword->clear();
        w.EditUserName->setFocus();
        // The chain holds the starting widget plus one widget per Tab press, five in all, to
        // compare with the expected order.
        QList<QWidget*> chain{w.focusWidget()};
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(w.focusWidget(), Qt::Key_Tab);
            chain << w.focusWidget();
        }
        EXPECT_EQ(chain, (QList<QWidget*>{w.EditUserName, w.editPassword, w.chkRememberMe, w.chkAutoLogin,
                                           w.btnSignIn}));
        w.EditUserName->setFocus();
        QTest::keyClicks(w.EditUserName, QStringLiteral("demo"));
        // The password is still empty here, so Return only moves focus and sends nothing.
        QTest::keyClick(w.EditUserName, Qt::Key_Return);
        EXPECT_EQ(w.focusWidget(), w.editPassword);
        EXPECT_TRUE(to("sys/security/login").isEmpty());
        QTest::keyClicks(w.editPassword, QStringLiteral("demo123"));
        if (QByteArray(finish) == "password") {
            QTest::keyClick(w.editPassword, Qt::Key_Return);
        } else if (QByteArray(finish) == "name") {
            w.EditUserName->setFocus();
            // With both boxes filled, keypad Enter (Key_Enter with KeypadModifier, not Key_Return)
            // in the name box must sign in as well.
            QTest::keyClick(w.EditUserName, Qt::Key_Enter, Qt::KeypadModifier);
        } else {
            w.btnSignIn->setFocus();
            QTest::keyClick(w.btnSignIn, Qt::Key_Return);
        }
        ASSERT_TRUE(closedWith(QDialog::Accepted));
        EXPECT_EQ(to("sys/security/login").size(), 1);
        // A good keyboard sign-in shows no message box at all.
        EXPECT_TRUE(sink.calls().isEmpty());
    }
}

TEST_F(PasswordSignInTest, RefusedSignInLeavesTheFormUsable)
{
    TFrmloginNew& w = openPasswordWay();
    signIn(w, "demo", "wrong");
    ASSERT_EQ(to("sys/security/login").size(), 1);
    EXPECT_EQ(sink.callCount(), 1); // the server's reason, shown by the sign-in routine
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isEnabled());
    EXPECT_FALSE(w.pnlloading->isVisible());
    EXPECT_TRUE(session.token.isEmpty());
    // A refused sign-in writes no RememberMe value, while every successful one writes one, with or
    // without the box checked.
    EXPECT_EQ(reg("RememberMe"), "<none>");
    EXPECT_EQ(reg("LastSignInType"), "0"); // as it was
}

TEST_F(PasswordSignInTest, SuccessRemembersWhatTheBoxesSayAndNeverStoresThePasswordInTheRegistry)
{
    // All four box combinations run. Registry, keyring, operation log, requests and session are
    // emptied each time, so each check sees only this pass.
    for (const bool remember : {false, true}) {
        for (const bool autoLogin : {false, true}) {
            SCOPED_TRACE(QStringLiteral("remember %1 auto %2").arg(remember).arg(autoLogin).toStdString());
            dialog.reset();
            sim.registryValues.clear();
            sim.secrets.clear();
            ClearOperationLogBuffer();
            server.clearRequests();
            resetSession();
            TFrmloginNew& w = openPasswordWay();
            w.chkRememberMe->setChecked(remember);
            w.chkAutoLogin->setChecked(autoLogin);
            signIn(w, "demo", "demo123");
            ASSERT_TRUE(closedWith(QDialog::Accepted));
            EXPECT_EQ(to("sys/security/login").size(), 1);
            EXPECT_EQ(reg("LastSignInType"), "0");
            EXPECT_EQ(reg("LastUserName"), "demo");
            // The registry value is base64 JSON holding the name and an always-empty Password. The
            // password itself goes to the keyring under "RememberMe/<name>" only when the box is
            // checked.
            EXPECT_EQ(DecodeBase64Text(reg("RememberMe")), R"({"UserName":"demo","Password":""})");
            // The AutoLogin value is written only when its box is checked, next to the keyring
            // entry "AutoLogin/<name>".
            EXPECT_EQ(reg("AutoLogin").isEmpty(), !autoLogin);
            EXPECT_EQ(sim.secrets.count("RememberMe/demo"), remember ? 1u : 0u);
            EXPECT_EQ(sim.secrets.count("AutoLogin/demo"), autoLogin ? 1u : 0u);
            // registryText() includes the decoded forms, so this also catches the password hidden
            // in base64.
            EXPECT_FALSE(registryText().contains("demo123"));
            EXPECT_EQ(codes(2), QStringList({"110003", "120001"}));
            const auto signedIn = logEntry("110003");
            ASSERT_TRUE(signedIn);
            // 9007199254740993 is 2^53 + 1, the first integer a double cannot hold exactly, so the
            // id must reach the log as text: a trip through a double would turn it into ...992.
            EXPECT_EQ(signedIn->relationId, "9007199254740993");
            EXPECT_EQ(signedIn->relationNo, "VQ0001");
            EXPECT_TRUE(logEntry("120001")->relationId.isEmpty());
            // The sign-in log line ends in \r\n and carries AppVersion in parentheses.
            EXPECT_TRUE(signInLog().contains(QStringLiteral(" : 账号登陆成功(%1)\r\n").arg(AppVersion)));
            EXPECT_TRUE(sink.calls().isEmpty());
        }
    }
}

TEST_F(PasswordSignInTest, PasswordWithQuotesBackslashAndChineseRoundTripsThroughTheKeyring)
{
    // A double quote, a backslash, Chinese characters and a single quote: each must survive the
    // keyring store and read-back unchanged.
    const QString password = QStringLiteral("p\"w\\中文'");
    changeDemoUser([&](devserver::UserSpec& u) { u.password = password; });
    TFrmloginNew& w = openPasswordWay();
    w.chkRememberMe->setChecked(true);
    signIn(w, "demo", password);
    ASSERT_TRUE(closedWith(QDialog::Accepted));
    dialog.reset();

    // A plain open() lands on the password way here because the successful sign-in wrote
    // LastSignInType "0". The fields come back from the registry and the keyring.
    TFrmloginNew& again = open();
    EXPECT_EQ(again.EditUserName->text(), "demo");
    EXPECT_EQ(again.editPassword->text(), password);
    EXPECT_TRUE(again.chkRememberMe->isChecked());
    EXPECT_FALSE(again.chkAutoLogin->isChecked());
}

TEST_F(PasswordSignInTest, WithoutAKeyringTheUserIsToldOnceAndTheBoxesAreCleared)
{
    // Without a keyring the sign-in still succeeds. The user sees exactly one notice, both boxes
    // are unchecked and nothing is stored.
    sim.keyringAvailable = false;
    TFrmloginNew& w = openPasswordWay();
    w.chkRememberMe->setChecked(true);
    w.chkAutoLogin->setChecked(true);
    signIn(w, "demo", "demo123");
    ASSERT_TRUE(closedWith(QDialog::Accepted));
    EXPECT_EQ(dialogTexts(), QStringList{QStringLiteral("系统密钥环不可用，密码未被记住")});
    EXPECT_FALSE(w.chkRememberMe->isChecked());
    EXPECT_FALSE(w.chkAutoLogin->isChecked());
    EXPECT_TRUE(sim.secrets.empty());
}

TEST_F(PasswordSignInTest, AutomaticSignInSendsExactlyOneLogin)
{
    setReg("LastSignInType", "1");
    setReg("AutoLogin", rememberedValue("demo"));
    sim.secrets["AutoLogin/demo"] = QStringLiteral("demo123");
    int noticeFetches = 0;
    // Only fetches asked for with delay 0 are counted. Exactly one must happen for the whole
    // automatic sign-in.
    callbacks.getadvinfo = [&](int delay) {
        if (delay == 0)
            ++noticeFetches;
    };
    // The window is built and shown directly instead of through open(), so the stored AutoLogin
    // value starts the sign-in on its own.
    dialog = std::make_unique<TFrmloginNew>(session, nullptr, fakeOptions(false));
    dialog->show();
    ASSERT_TRUE(closedWith(QDialog::Accepted));
    settle(300); // a second tick would have sent a second login by now
    EXPECT_EQ(to("sys/security/login").size(), 1);
    EXPECT_EQ(noticeFetches, 1);
    // Although the window came up on way 1, the automatic sign-in is a password sign-in, and it
    // records way 0.
    EXPECT_EQ(reg("LastSignInType"), "0");
    EXPECT_EQ(dialog->lastLoginWay, 0);
}

// --- QR timing ---------------------------------------------------------------

struct QrTimingTest : SignInTest {
    TFrmloginNew& openWechat()
    {
        TFrmloginNew& w = open();
        EXPECT_EQ(w.lastLoginWay, 1);
        return w;
    }

    // An ASSERT in this helper ends only the helper, so a step() answering false fails the test,
    // but the caller's following checks still run.
    static void tick(TStepTimer* timer, int times)
    {
        for (int i = 0; i < times; ++i)
            ASSERT_TRUE(timer->step());
    }
};

TEST_F(QrTimingTest, UnscannedCodeIsRenewedAfterNinetySeconds)
{
    TFrmloginNew& w = openWechat();
    const QString first = w.sQRCode_GUID;
    // The code must survive 359 steps and be renewed on the 360th. At a quarter second per step,
    // that is the ninety seconds of the test's name.
    tick(w.tmr1, 359);
    EXPECT_EQ(w.sQRCode_GUID, first);
    // While the page has not moved away, the thirty-second timer stays off.
    EXPECT_FALSE(w.tmrout->isActive());
    tick(w.tmr1, 1);
    EXPECT_NE(w.sQRCode_GUID, first);
    // The renewal resets the counter isec together with the GUID.
    EXPECT_EQ(w.isec, 0);
    EXPECT_TRUE(page->loads.last().contains(signin::BuildQrStateParam(w.sQRCode_GUID)));
    // The operation log holds 110001 once for the first code and once for the renewal.
    EXPECT_EQ(codes(2), QStringList({"110001", "110001"}));
}

TEST_F(QrTimingTest, AfterThePageMovedOnlyTheThirtySecondTimeOutApplies)
{
    TFrmloginNew& w = openWechat();
    const QString first = w.sQRCode_GUID;
    tick(w.tmr1, 10);
    page->navigate(QStringLiteral("https://platform.example/connect/confirm?x=1"));
    // The first step after the page moved starts tmrout and sets tmr1Tag to 1. From then on the
    // 400 further tmr1 steps, more than the 360 that would renew, leave the code alone.
    tick(w.tmr1, 1);
    EXPECT_TRUE(w.tmrout->isActive());
    EXPECT_EQ(w.tmr1Tag, 1);
    tick(w.tmr1, 400);
    EXPECT_EQ(w.sQRCode_GUID, first);

    // Twenty-nine tmrout steps stay silent. The thirtieth shows the time-out box with its own
    // title (trailing space) and image 2.
    tick(w.tmrout, 29);
    EXPECT_TRUE(sink.calls().isEmpty());
    tick(w.tmrout, 1);
    ASSERT_EQ(sink.callCount(), 1);
    const auto call = sink.calls().first();
    EXPECT_EQ(call.title, "Velquora ");
    EXPECT_EQ(call.text, kTimedOut);
    EXPECT_EQ(call.imageIndex, 2);
    EXPECT_NE(w.sQRCode_GUID, first);
    // After the time-out the window is back in its unscanned state: tag 0, tmrout stopped, tmr1
    // running, and a new code.
    EXPECT_EQ(w.tmr1Tag, 0);
    EXPECT_FALSE(w.tmrout->isActive());
    EXPECT_TRUE(w.tmr1->isActive());
    ASSERT_GE(page->loads.size(), 2);
    // The last two loads must be about:blank and then the start URL, in that order.
    EXPECT_EQ(page->loads[page->loads.size() - 2], "about:blank");
    EXPECT_EQ(page->loads.last(), w.starturl);
}

TEST_F(QrTimingTest, StatusDivsSetTheLabelOnceAndOnlyWhenShown)
{
    TFrmloginNew& w = openWechat();
    // Hidden is written both as "display:none" and as "display: none;", and shown below as
    // "display: block;" and "display:block". Each spacing must be read alike.
    const QString hidden = "<div id=\"wx_after_scan\" style=\"display:none\">a</div>"
                           "<div id=\"wx_after_cancel\" style=\"display: none;\">b</div>";
    page->html = hidden;
    tick(w.tmr1, 2);
    // With both DIVs hidden, neither the label nor the loading panel changes.
    EXPECT_FALSE(w.pnlloading->isVisible());
    EXPECT_TRUE(w.Label1->text().isEmpty());

    page->html = "<div id=\"wx_after_scan\" style=\"display: block;\">a</div>"
                 "<div id=\"wx_after_cancel\" style=\"display:none\">b</div>";
    tick(w.tmr1, 1);
    EXPECT_EQ(w.Label1->text(), kScanned);
    EXPECT_TRUE(w.pnlloading->isVisible());
    // The loading panel is shown inside the WeChat panel pnlwx.
    EXPECT_EQ(w.pnlloading->parentWidget(), w.pnlwx);
    // Still visible: the label is not written again (the panel stays as the
    // test left it).
    w.pnlloading->hide();
    tick(w.tmr1, 1);
    EXPECT_FALSE(w.pnlloading->isVisible());

    page->html = "<div id=\"wx_after_scan\" style=\"display:none\">a</div>"
                 "<div id=\"wx_after_cancel\" style=\"display:block\">b</div>";
    tick(w.tmr1, 1);
    // The cancel DIV replaces the scan text and shows the panel again, since the label's text
    // changed.
    EXPECT_EQ(w.Label1->text(), kCancelled);
    EXPECT_TRUE(w.pnlloading->isVisible());

    // A page without the DIVs changes nothing.
    page->html = "<html><body><p>other</p></body></html>";
    tick(w.tmr1, 1);
    EXPECT_EQ(w.Label1->text(), kCancelled);
}

TEST_F(QrTimingTest, OneHtmlFetchAtATime)
{
    TFrmloginNew& w = openWechat();
    // With the HTML held unanswered, five steps must start only one fetch. The answer then sets
    // the label, and the next step starts the second fetch.
    page->holdHtml = true;
    page->html = "<div id=\"wx_after_scan\" style=\"display:block\"></div>";
    tick(w.tmr1, 5);
    EXPECT_EQ(page->fetches, 1);
    page->answerHeld();
    EXPECT_EQ(w.Label1->text(), kScanned);
    tick(w.tmr1, 1);
    EXPECT_EQ(page->fetches, 2);
    // An answer for a window that went is dropped.
    dialog.reset();
    page = nullptr;
}

TEST_F(QrTimingTest, WechatPictureFollowsTheCodeRequestOnlyOnTheWechatWay)
{
    TFrmloginNew& w = openWechat();
    const QString code = server.origin() + "/connect/qrcode/abc";
    // On the WeChat way, a load of the qrcode URL that follows the qrconnect request is handed to
    // the picture view.
    page->onBeginLoad(server.origin() + "/connect/qrconnect?state=x");
    page->onBeginLoad(code);
    EXPECT_EQ(picture->loads.last(), code);

    // On the QQ way (page index 1), the same code load must not reach the picture view.
    w.btnqqClick();
    ASSERT_EQ(w.lastLoginWay, 2);
    EXPECT_EQ(w.pglogin->currentIndex(), 1);
    picture->loads.clear();
    page->onBeginLoad(code);
    EXPECT_TRUE(picture->loads.isEmpty());
}

TEST_F(QrTimingTest, WideWorkAreaZoomsTheQqPage)
{
    TFrmloginNew& w = openWechat();
    sim.workArea = QRect(0, 0, 1920, 1040);
    w.btnqqClick();
    // A 1920 x 1040 work area keeps zoom 1.0, while 2560 x 1400 zooms to 1.33.
    EXPECT_DOUBLE_EQ(page->zoom, 1.0);
    sim.workArea = QRect(0, 0, 2560, 1400);
    w.btnqqClick();
    EXPECT_DOUBLE_EQ(page->zoom, 1.33);
    // Each btnqqClick logs 110002, twice here. The QQ way keeps tmr1 running with IsWechatLogin
    // false.
    EXPECT_EQ(codes(3).count("110002"), 2);
    EXPECT_TRUE(w.tmr1->isActive());
    EXPECT_FALSE(w.IsWechatLogin);

    // Back goes to the way the window came from.
    w.btnbackClick();
    EXPECT_EQ(w.lastLoginWay, 1);
    EXPECT_EQ(w.pglogin->currentIndex(), 0);
}

TEST_F(QrTimingTest, PlatformComingBackSignsInWithTheCodesTokenNumber)
{
    TFrmloginNew& w = openWechat();
    const QString guid = w.sQRCode_GUID;
    // The server only knows the GUID as a token number once it is added to the demo user's
    // oauthValues.
    changeDemoUser([&](devserver::UserSpec& u) { u.oauthValues << guid; });
    // The callback URL alone does not sign in; the window stays until the page reaches /homePage
    // on the server's own origin.
    page->navigate(server.origin() + "/sys/security/we_chat_call_back?code=1&state=2");
    tick(w.tmr1, 1);
    EXPECT_TRUE(w.isVisible());
    page->navigate(server.origin() + "/homePage");
    tick(w.tmr1, 1);
    ASSERT_TRUE(closedWith(QDialog::Accepted));
    const auto tokens = to("user/oauthLoginToken");
    ASSERT_EQ(tokens.size(), 1);
    // The token request carries the window's GUID as oauthLoginValue, and the token it returns
    // belongs to demo.
    EXPECT_EQ(tokens[0].queryValue("oauthLoginValue"), guid);
    EXPECT_EQ(SessionStore::userOfToken(server, session.token), "demo");
    EXPECT_EQ(reg("LastSignInType"), "1");
    EXPECT_TRUE(logEntry("110004").has_value());
    EXPECT_TRUE(signInLog().contains(QStringLiteral(" : 微信扫码登陆成功(%1)").arg(AppVersion)));
    // A finished QR sign-in records way 1 and leaves tmr1 stopped.
    EXPECT_FALSE(w.tmr1->isActive());
}

TEST_F(QrTimingTest, UnknownTokenNumberShowsTheFailureAndStartsANewCode)
{
    TFrmloginNew& w = openWechat();
    const QString first = w.sQRCode_GUID;
    page->navigate(server.origin() + "/homePage");
    tick(w.tmr1, 1);
    // The padding spaces belong to the expected text.
    EXPECT_TRUE(dialogTexts().contains(QStringLiteral("       登录失败，请重试！      ")));
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(session.token.isEmpty());
    // After the failure a new code is started and tmr1 keeps running, so the user can scan again.
    EXPECT_NE(w.sQRCode_GUID, first);
    EXPECT_TRUE(w.tmr1->isActive());
}

TEST_F(QrTimingTest, HomePageOfAnotherDomainIsNotASignIn)
{
    TFrmloginNew& w = openWechat();
    // A /homePage on another host asks for no token and only counts as the page moving on, which
    // starts the thirty-second timer.
    page->navigate(QStringLiteral("https://elsewhere.example/homePage"));
    tick(w.tmr1, 3);
    EXPECT_TRUE(to("user/oauthLoginToken").isEmpty());
    EXPECT_TRUE(w.tmrout->isActive());
}

// --- After sign-in --------------------------------------------------------------

struct AfterSignInTest : PasswordSignInTest {
    // Gives the position of the first request to "/api/" + path, or the last one when last is
    // true, in the server's request list, or -1 if there is none.
    int indexOf(const QString& path, bool last = false) const
    {
        const auto all = server.requests();
        int found = -1;
        for (int i = 0; i < all.size(); ++i) {
            if (all[i].path == "/api/" + path) {
                found = i;
                if (!last)
                    break;
            }
        }
        return found;
    }
};

TEST_F(AfterSignInTest, ConversionsAreWaitedForBeforeTheLibraryLoads)
{
    changeDemoUser([](devserver::UserSpec& u) {
        u.refreshContentEncode = true;
        u.refreshContentPinyin = true;
    });
    // The decoder answers "not yet" twice and the pinyin conversion three times before each
    // reports done.
    LoginStore::setDecoderPolls(server, "demo", 2);
    LoginStore::setPinyinPolls(server, "demo", 3);
    TFrmloginNew& w = openPasswordWay();
    signIn(w, "demo", "demo123");
    ASSERT_TRUE(closedWith(QDialog::Accepted));
    EXPECT_EQ(to("user/refreshContentDecoder").size(), 1);
    // The start and the first poll leave on two workers at once, so polls
    // may reach the server before the start (which counts the polls anew);
    // after the start, the two "not yet" answers and the "done" one.
    int pollsAfterStart = 0;
    const int start = indexOf("user/refreshContentDecoder");
    const auto all = server.requests();
    for (int i = start + 1; i < all.size(); ++i)
        pollsAfterStart += all[i].path == "/api/user/getRefreshContentDecoderResult";
    EXPECT_EQ(pollsAfterStart, 3);
    // Taken together, these orderings require the decoder to finish before the pinyin conversion
    // starts, and the pinyin conversion to finish before the library (listPlate) is asked for.
    EXPECT_LT(indexOf("user/refreshContentDecoder"), indexOf("user/getRefreshContentDecoderResult", true));
    EXPECT_EQ(to("user/refreshContentPinyin").size(), 1);
    // Four pinyin polls: the three "not yet" answers and the one "done".
    EXPECT_EQ(to("user/getRefreshContentPinyinResult").size(), 4);
    const int plates = indexOf("chat/listPlate");
    ASSERT_GE(plates, 0);
    EXPECT_LT(indexOf("user/getRefreshContentDecoderResult", true), indexOf("user/refreshContentPinyin"));
    EXPECT_LT(indexOf("user/refreshContentPinyin"), indexOf("user/getRefreshContentPinyinResult"));
    EXPECT_LT(indexOf("user/getRefreshContentPinyinResult", true), plates);
    // Each decoder poll carries a non-empty "r" query value.
    EXPECT_FALSE(to("user/getRefreshContentDecoderResult").first().queryValue("r").isEmpty());
}

TEST_F(AfterSignInTest, ConversionThatNeverEndsSignsOutAtTheLimit)
{
    changeDemoUser([](devserver::UserSpec& u) { u.refreshContentEncode = true; });
    // A million "not yet" answers make the conversion outlast the 400 limit set next, so the wait
    // ends by signing out.
    LoginStore::setDecoderPolls(server, "demo", 1000000);
    TFrmloginNew::SetConversionWaitLimit(400);
    TFrmloginNew& w = openPasswordWay();
    signIn(w, "demo", "demo123");
    ASSERT_TRUE(waitFor([&] { return !to("sys/security/logOut").isEmpty(); }));
    // Hitting the limit shows the time-out text, drops the token and keeps the window usable
    // without ever asking for the library.
    EXPECT_TRUE(dialogTexts().contains(kTimedOut));
    EXPECT_TRUE(session.token.isEmpty());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isEnabled());
    EXPECT_TRUE(to("chat/listPlate").isEmpty());
    // The polling ends with the wait.
    const int polls = to("user/getRefreshContentDecoderResult").size();
    settle(300);
    // At most one poll may still have been in flight when the wait ended.
    EXPECT_LE(to("user/getRefreshContentDecoderResult").size(), polls + 1);
}

TEST_F(AfterSignInTest, LibraryThatDoesNotLoadSignsOutAndKeepsTheWindow)
{
    devserver::Failure fail;
    fail.kind = devserver::FailureKind::Http500Empty;
    // The failure is armed with count 10 on listPlate.
    server.failNext("/api/chat/listPlate", fail, 10);
    TFrmloginNew& w = openPasswordWay();
    signIn(w, "demo", "demo123");
    ASSERT_TRUE(waitFor([&] { return !to("sys/security/logOut").isEmpty(); }));
    EXPECT_TRUE(session.token.isEmpty());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isEnabled());
    // A failed library load leaves the password way recorded and re-enables btnSignIn for another
    // try.
    EXPECT_EQ(reg("LastSignInType"), "0");
    EXPECT_TRUE(w.btnSignIn->isEnabled());
}

TEST_F(AfterSignInTest, ALibraryThatFailsToLoadIsSaidOnce)
{
    using devserver::Failure;
    using devserver::FailureKind;
    const QString notice = QStringLiteral("服务器连接异常,请稍候重试");
    // A 200 status whose JSON body is cut off mid-key.
    const Failure truncated{FailureKind::Status, 200, R"({"code":"200","data":[{"plateNo)"};
    const struct {
        const char* name;
        QString route;
        Failure failure;
        // Plate failures sign out and keep the window; reply failures still accept the window,
        // with an empty cdsContent.
        bool panelOpens; // the window closes with OK; otherwise it signs out and stays
    } cases[] = {
        {"plates: not signed in", "/api/chat/listPlate", Failure{FailureKind::NotSignedIn}, false},
        {"plates: truncated", "/api/chat/listPlate", truncated, false},
        {"plates: 500", "/api/chat/listPlate", Failure{FailureKind::Http500Empty}, false},
        {"replies: not signed in", "/api/chat/chatContentList", Failure{FailureKind::NotSignedIn}, true},
        {"replies: truncated", "/api/chat/chatContentList", truncated, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.clearFailures();
        sink.clear();
        resetSession();
        server.failNext(c.route, c.failure, 10);
        TFrmloginNew& w = openPasswordWay();
        signIn(w, "demo", "demo123");
        if (c.panelOpens) {
            ASSERT_TRUE(closedWith(QDialog::Accepted));
            EXPECT_EQ(dm.cdsContent.RecordCount(), 0);
        } else {
            ASSERT_TRUE(waitFor([&] { return !to("sys/security/logOut").isEmpty(); }));
            EXPECT_TRUE(w.isVisible());
        }
        // The extra wait gives a second notice time to appear before the texts are read, so "once"
        // is really checked.
        settle(200);
        EXPECT_EQ(dialogTexts(), QStringList{notice});
    }
}

TEST_F(AfterSignInTest, NewUserGetsTheStarterLibrary)
{
    changeDemoUser([](devserver::UserSpec& u) { u.isNewUser = true; });
    TFrmloginNew& w = openPasswordWay();
    signIn(w, "demo", "demo123");
    ASSERT_TRUE(closedWith(QDialog::Accepted));
    ASSERT_EQ(to("chat/initSysSpeechArt").size(), 1);
    // The starter library is requested once, and before the plates.
    EXPECT_LT(indexOf("chat/initSysSpeechArt"), indexOf("chat/listPlate"));
}

TEST_F(AfterSignInTest, SilentUpdateOfferAsksNothing)
{
    // This offer differs from UpdateAfterSignInTest's asking offer only in its last argument. It
    // must cause one update check and no box at all.
    LoginStore::setUpdateReply(server, LoginStore::updateOffer(true, "99.0.0.0", 1, "1"));
    TFrmloginNew& w = openPasswordWay();
    signIn(w, "demo", "demo123");
    ASSERT_TRUE(closedWith(QDialog::Accepted));
    EXPECT_EQ(to("sys/security/checkNeedUpdate").size(), 1);
    EXPECT_TRUE(sink.calls().isEmpty());
}

// An asking offer whose package comes from the local API server into a
// program folder of the test's own.
struct UpdateAfterSignInTest : AfterSignInTest {
    // The download path the package should come from: the UpdateServer folder set in SetUp plus
    // the package's file name.
    const QString package = QStringLiteral("/tamsel/upgrade/Velquora_Upgrade_99.0.0.0.zip");

    void SetUp() override
    {
        // ASSERT_NO_FATAL_FAILURE stops this SetUp if the base SetUp failed.
        ASSERT_NO_FATAL_FAILURE(AfterSignInTest::SetUp());
        QDir().mkpath(home.root() + QStringLiteral("/program"));
        // The update is pointed at an empty program folder inside the test's home, and the ini's
        // UpdateServer at the local server.
        SetUpdateProgramFolder(home.root() + QStringLiteral("/program"));
        WriteIniString(SettingsIniPath, "Main", "UpdateServer", server.origin() + QStringLiteral("/tamsel/upgrade"));
        LoginStore::setUpdateReply(server, LoginStore::updateOffer(true, "99.0.0.0", 1, "0"));
    }

    void TearDown() override
    {
        // Clearing the folder keeps later tests from updating into this test's home.
        SetUpdateProgramFolder(QString());
        AfterSignInTest::TearDown();
    }
};

// The package that was put back before is not downloaded again: the
// sign-in goes on to the panel with the running version.
TEST_F(UpdateAfterSignInTest, ThePackageThatWasPutBackIsPassedOver)
{
    // The remembered failed package has the offer's version and a 64-character SHA-256 hex string,
    // so the offer matches it and is passed over.
    WriteIniString(SettingsIniPath, "Main", "failedupdateversion", "99.0.0.0");
    WriteIniString(SettingsIniPath, "Main", "failedupdatebeta", "0");
    WriteIniString(SettingsIniPath, "Main", "failedupdatesha256", QString(64, QLatin1Char('a')));
    TFrmloginNew& w = openPasswordWay();
    signIn(w, "demo", "demo123");
    ASSERT_TRUE(closedWith(QDialog::Accepted));
    EXPECT_EQ(to("sys/security/checkNeedUpdate").size(), 1);
    // No request for the package is made, and the sign-in still goes on to load the library.
    EXPECT_TRUE(server.requestsTo(package).isEmpty());
    EXPECT_FALSE(to("chat/listPlate").isEmpty());
    EXPECT_TRUE(sink.calls().isEmpty());
}

// Closing the window while the package downloads ends the download and the
// sign-in as cancelled, long before the server's silence would.
TEST_F(UpdateAfterSignInTest, ClosingTheWindowEndsThePackageDownload)
{
    devserver::Failure silent;
    silent.kind = devserver::FailureKind::Delay;
    // The package request is answered only after ten minutes.
    silent.delayMs = 10 * 60 * 1000;
    server.failNext(package, silent);
    TFrmloginNew& w = openPasswordWay();
    QTimer closer;
    // The window is closed as soon as the package request reaches the server.
    closeOnce(closer, w, [&] { return !server.requestsTo(package).isEmpty(); });
    QElapsedTimer t;
    t.start();
    signIn(w, "demo", "demo123");
    // Under 20 s proves the close, not a stall limit, ended the download.
    EXPECT_LT(t.elapsed(), 20000); // the stall limit is 30 seconds
    EXPECT_EQ(server.requestsTo(package).size(), 1);
    EXPECT_TRUE(closedWith(QDialog::Rejected, 1000));
    EXPECT_TRUE(sink.calls().isEmpty()); // a cancel, not a failure
    EXPECT_TRUE(to("chat/listPlate").isEmpty());
    // Nothing of the cancelled download is left in the program folder.
    EXPECT_TRUE(QDir(home.root() + QStringLiteral("/program")).isEmpty());
}

// --- Other controls ----------------------------------------------------------------

TEST_F(PasswordSignInTest, LineMenuServiceButtonAndRegistration)
{
    int cards = 0;
    QList<int> registrations;
    callbacks.showServiceCard = [&](QWidget*) { ++cards; };
    // Registration type 2 succeeds and type 1 fails. MlSkinLabel3 must give the failing type 1
    // that leaves the window open, and scButton1 the type 2 that signs in with the returned mobile
    // number.
    callbacks.runRegisterUser = [&](int iType, QWidget*) {
        registrations << iType;
        SignInCallbacks::RegisterResult r;
        r.ok = iType == 2;
        r.mobile = QStringLiteral("13800000001");
        r.password = QStringLiteral("demo123");
        return r;
    };
    TFrmloginNew& w = openPasswordWay();
    const int clears = page->cacheClears;

    w.mniline2->trigger();
    EXPECT_EQ(reg("LinkServerType"), "2");
    EXPECT_EQ(CurrentLinkServerType.load(), 2);
    EXPECT_EQ(page->cacheClears, clears + 1);
    // The settings menu shows the current line checked. pm1 is closed afterwards.
    w.btnSetClick();
    EXPECT_TRUE(w.mniline2->isChecked());
    EXPECT_FALSE(w.mniline1->isChecked());
    w.pm1->close();

    const QString version = w.lblver->text();
    // Each btnCellMeClick(true) toggles DebugMode; turning it on puts a "." in front of the
    // version label.
    w.btnCellMeClick(true);
    EXPECT_TRUE(DebugMode);
    EXPECT_EQ(w.lblver->text(), "." + version);
    w.btnCellMeClick(true);
    EXPECT_FALSE(DebugMode);
    // With false it opens the built-in service URL, and hovering the button shows the service card
    // once.
    w.btnCellMeClick(false);
    EXPECT_EQ(sim.openedUrls, QStringList{signin::BuiltInServiceUrl()});
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(w.btnCellMe, &enter);
    EXPECT_EQ(cards, 1);

    w.MlSkinLabel3->click();
    EXPECT_TRUE(w.isVisible());
    // Registration by mobile number signs in with it.
    w.scButton1->click();
    EXPECT_EQ(registrations, QList<int>({1, 2}));
    ASSERT_TRUE(closedWith(QDialog::Accepted));
    EXPECT_EQ(QString::fromUtf8(to("sys/security/login").first().body).contains("13800000001"), true);
}

TEST_F(PasswordSignInTest, CloseButtonsCancel)
{
    TFrmloginNew& w = openPasswordWay();
    w.btnclose->click();
    EXPECT_TRUE(closedWith(QDialog::Rejected));
    // LastSignInType "2" opens on page 1, whose close button btnclose2 must cancel as well.
    setReg("LastSignInType", "2");
    TFrmloginNew& q = open();
    ASSERT_EQ(q.pglogin->currentIndex(), 1);
    q.btnclose2->click();
    EXPECT_TRUE(closedWith(QDialog::Rejected));
}

// A server that answers ten bytes a second keeps the sign-in waiting far
// longer than anyone would; closing the window ends it as cancelled at once.
TEST_F(PasswordSignInTest, ClosingWhileTheServerTricklesCancelsTheSignIn)
{
    TFrmloginNew& w = openPasswordWay();
    TricklePeer slow;
    QString error;
    ASSERT_TRUE(slow.start(&error)) << qPrintable(error);
    // All HTTP now goes to the trickling peer, under line1 limits whose last value is 90000.
    PointHttpAt(slow.baseUrl(), slow.caFile());
    ApiHttpLimits().line1 = HttpTimeLimits{10000, 10000, 90000};

    // Closes the window once the sign-in request is being answered.
    QTimer closer;
    closeOnce(closer, w, [&] { return slow.requests() > 0; });
    QElapsedTimer t;
    t.start();
    signIn(w, "demo", "demo123");
    // 45000 ms is half the 90000 of the limits set above.
    EXPECT_LT(t.elapsed(), 45000); // far below the overall limit
    EXPECT_EQ(slow.requests(), 1);
    EXPECT_TRUE(closedWith(QDialog::Rejected, 1000));
    EXPECT_TRUE(session.token.isEmpty());
    EXPECT_EQ(sink.callCount(), 0); // a cancel, not a failure
    slow.stop();
    // After the peer stops, no blocking call may still be running, and the settled event loop must
    // not bring a late failure box.
    EXPECT_TRUE(waitFor([] { return RunningBlockingCalls() == 0; }));
    settle();
    EXPECT_EQ(sink.callCount(), 0);
}

} // namespace
