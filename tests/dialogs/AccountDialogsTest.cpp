// The account dialogs (registration and passwords, mobile change,
// cancellation) against the local API server, offscreen.

#include "core/Gcommon.h"
#include "core/TextHelpers.h"
#include "data/FlookupDM.h"
#include "dialogs/AccountWizards.h"
#include "dialogs/RegisterUser.h"
#include "dialogs/UFrmloginNew.h"
#include "net/AccountSecurity.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "ModalDialogDriver.h"
#include "LocalApiTest.h"
#include "TestEnv.h"
#include "AccountApi.h"
#include "DevServer.h"
#include "SessionApi.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace devserver;

namespace {

// The number the fixture's account store treats as registered: sign-up marks it as taken, while
// forgotten-password, mobile-change and cancellation flows accept it as the user's own.
const QString kDemoMobile = QStringLiteral("13800000001");

// Each test runs against the local API server from LocalApiTest with the account routes added on
// top, so a test sees only requests and notices it caused.
struct AccountDialogsTest : LocalApiTest {
    void SetUp() override
    {
        // A fatal failure in the base setup ends SetUp here, before the account routes are
        // installed.
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        AccountStore::install(server);
    }

    // Counts the recorded requests to "/api/" plus the route, e.g. sent("user/updatePassword")
    // counts /api/user/updatePassword since the last clearRequests.
    int sent(const char* route) const { return int(server.requestsTo(QStringLiteral("/api/") + QLatin1String(route)).size()); }

    // Collects, in call order, the texts the sink recorded for one message function, so tests can
    // tell whether a notice came as ShowMsg, ShowMsgDialog or ShowShortMessage.
    QStringList shown(const char* function) const
    {
        QStringList out;
        for (const auto& c : sink.calls()) {
            if (c.function == QLatin1String(function))
                out << c.text;
        }
        return out;
    }
};

QString tipOf(QLabel* tip)
{
    // A tip hidden within its window reads as empty, so an expected "" means the tip is not shown,
    // not that it shows blank text.
    return tip->isVisibleTo(tip->window()) ? tip->text() : QString();
}

bool isRed(QLabel* tip)
{
    // The colour must equal Qt::red exactly; a shade of red would not count.
    return tip->palette().color(QPalette::WindowText) == QColor(Qt::red);
}

// --- Field checks -----------------------------------------------------------

// "$CODE" stands for the captcha shown, "$code" for it in lower case with
// blanks around.
QString captchaEntry(const QString& entry, const QString& code)
{
    // Resolved against the dialog's current CheckCode, so a table row can name the right captcha
    // before the dialog draws one.
    if (entry == QLatin1String("$CODE"))
        return code;
    if (entry == QLatin1String("$code"))
        return QStringLiteral(" ") + code.toLower() + QStringLiteral(" ");
    return entry;
}

// One row of the field-check tables; every empty expected tip means that tip must be hidden after
// the press.
struct CheckCase {
    const char* what;
    // Password and confirm are only typed when the dialog has password fields, which runChecks
    // gives only iType 1.
    QString mobile, captcha, sms, password, confirm;
    bool failAvailability; // validateMobile answers 500
    // ConfirmTip is only compared for iType 1; the other three tips are compared for every case.
    QString mobileTip, captchaTip, smsTip, confirmTip;
    // Whether ShowMsg must have shown the empty-password notice; the match is on the whole text.
    bool emptyPasswordNotice;
    // A name outside the list, or password/confirm without password fields, expects no focus
    // control at all.
    const char* firstFocus; // "mobile", "captcha", "sms", "password", "confirm"
};

// Fills a fresh dialog, presses the right button once and checks every mark; iType 1 uses the
// forget fields plus forgetPassword, any other iType uses register1 with no password fields, and
// submission names the route a failed check must not reach.
void runChecks(AccountDialogsTest& t, int iType, const CheckCase& c, const char* submission)
{
    SCOPED_TRACE(c.what);
    // Sink and request log are cleared so notices and the submission count belong to this case
    // alone.
    t.sink.clear();
    t.server.clearRequests();
    TRegisterUserFrm dlg(nullptr, true);
    dlg.iType = iType;
    dlg.show();
    TRegisterUserFrm::CodeFields& f = iType == 1 ? dlg.forget : dlg.register1;
    f.mobile->setText(c.mobile);
    // Typed after show, so "$CODE" resolves against the captcha the shown dialog holds.
    f.captcha->setText(captchaEntry(c.captcha, dlg.CheckCode));
    f.sms->setText(c.sms);
    TRegisterUserFrm::PasswordFields* p = iType == 1 ? &dlg.forgetPassword : nullptr;
    if (p) {
        p->password->setText(c.password);
        p->confirm->setText(c.confirm);
    }
    // failNext only breaks the next validateMobile call, so the case can check that a lookup
    // answering 500 leaves the mobile tip hidden.
    if (c.failAvailability)
        t.server.failNext(QStringLiteral("/api/user/validateMobile"), Failure{FailureKind::Http500Empty});
    dlg.btnRight->click();
    EXPECT_EQ(tipOf(f.mobileTip), c.mobileTip);
    EXPECT_EQ(tipOf(f.captchaTip), c.captchaTip);
    EXPECT_EQ(tipOf(f.smsTip), c.smsTip);
    // Every tip that is shown must be red, whatever field it belongs to.
    for (QLabel* tip : {f.mobileTip, f.captchaTip, f.smsTip}) {
        if (!tipOf(tip).isEmpty())
            EXPECT_TRUE(isRed(tip)) << qPrintable(tip->text());
    }
    if (p) {
        EXPECT_EQ(tipOf(p->confirmTip), c.confirmTip);
    }
    EXPECT_EQ(t.shown("ShowMsg").contains(QStringLiteral("密码不能为空")), c.emptyPasswordNotice);
    QWidget* expected = nullptr;
    const QString first = QLatin1String(c.firstFocus);
    // Maps the case's focus name to the widget the dialog must have picked as the first wrong
    // field.
    if (first == "mobile")
        expected = f.mobile;
    else if (first == "captcha")
        expected = f.captcha;
    else if (first == "sms")
        expected = f.sms;
    else if (first == "password" && p)
        expected = p->password;
    else if (first == "confirm" && p)
        expected = p->confirm;
    // FocusControl is compared even when several tips show; it must be the first wrong field, not
    // the last.
    EXPECT_EQ(dlg.focusControl, expected);
    EXPECT_EQ(t.sent(submission), 0);
    // A failed check leaves the dialog on step 1.
    EXPECT_EQ(dlg.iStep, 1);
}

// The forgotten-password form checks every field in one press: in "passwords differ" both the
// mobile and confirm tips show while focus goes to the mobile field, and a password of two blanks
// counts as empty.
TEST_F(AccountDialogsTest, ForgottenPasswordChecksMarkEveryWrongField)
{
    const CheckCase cases[] = {
        {"all empty", "", "", "", "", "", false, "手机号码不能为空！", "请填写图形验证码", "请输入短信验证码！", "", true, "mobile"},
        {"a free number is unknown here", "13911110000", "$CODE", "1", "abc123", "abc123", false, "手机号码不存在！", "", "",
         "", false, "mobile"},
        {"availability request failing passes", "13911110000", "x", "1", "abc123", "abc123", true, "",
         "请填写正确的图形验证码", "", "", false, "captcha"},
        {"code in lower case with blanks passes", kDemoMobile, "$code", "", "abc123", "abc123", false, "", "",
         "请输入短信验证码！", "", false, "sms"},
        {"passwords differ", "1380000000a", "$CODE", "1", "abc123", "abc124", false, "手机号码不存在！", "", "",
         "两次输入的密码不一致", false, "mobile"},
        {"only the confirmation wrong", kDemoMobile, "$CODE", "1", "abc123", "abc12", false, "", "", "",
         "两次输入的密码不一致", false, "confirm"},
        {"blank password", kDemoMobile, "$CODE", "1", "  ", "  ", false, "", "", "", "", true, "password"},
    };
    // Every case must stop before user/updatePassword is called.
    for (const CheckCase& c : cases)
        runChecks(*this, 1, c, "user/updatePassword");
}

// Sign-up wants a number nobody holds, the reverse of the forgotten-password check, and leaves odd
// characters in a number to the server.
TEST_F(AccountDialogsTest, SignUpChecksWantAFreeNumber)
{
    const CheckCase cases[] = {
        {"empty", "", "", "", "", "", false, "手机号码不能为空！", "请填写图形验证码", "请输入短信验证码！", "", false, "mobile"},
        {"taken number", kDemoMobile, "$CODE", "1", "", "", false, "手机号码已被使用！", "", "", "", false, "mobile"},
        {"free number, wrong picture code", "13911110000", "ZZZZZ", "1", "", "", false, "", "请填写正确的图形验证码", "", "",
         false, "captcha"},
        {"number with letters and symbols is the server's to judge", "139&x#+1", "$code", "", "", "", false, "", "",
         "请输入短信验证码！", "", false, "sms"},
    };
    // A failed check must not reach the SMS check route.
    for (const CheckCase& c : cases)
        runChecks(*this, 2, c, "sys/security/checkSendSms");
    // The number went out encoded and came back as typed.
    bool seen = false;
    // The query value read back must equal "139&x#+1": unencoded, & would cut the value, # would
    // end the query and + would read as a blank.
    for (const auto& r : server.requestsTo(QStringLiteral("/api/user/validateMobile")))
        seen = seen || r.queryValue(QStringLiteral("mobile")) == QStringLiteral("139&x#+1");
    EXPECT_TRUE(seen);
}

// --- Sign-up ------------------------------------------------------------------

TEST_F(AccountDialogsTest, SignUpGoesThroughBothStepsAndRegisters)
{
    const QString mobile = QStringLiteral("13922223333");
    TRegisterUserFrm dlg(nullptr, true);
    dlg.iType = 2;
    dlg.show();
    // Step 1 has nothing to go back to, so the left button starts disabled.
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Velquora－手机号注册"));
    EXPECT_EQ(dlg.btnLeft->text(), QStringLiteral("上一步"));
    EXPECT_FALSE(dlg.btnLeft->isEnabled());
    dlg.register1.mobile->setText(mobile);
    dlg.register1.captcha->setText(dlg.CheckCode);
    dlg.register1.smsButton->click();
    // The code the store keeps for this number under type "01"; empty if the button sent it under
    // another type, which stops the test.
    const QString code = AccountStore::smsCode(server, mobile, QStringLiteral("01"));
    ASSERT_FALSE(code.isEmpty());

    // A wrong code: still step 1, and the passed checks drew a new captcha.
    const QString firstCaptcha = dlg.CheckCode;
    // Picks a code certain to differ from the one sent.
    dlg.register1.sms->setText(QStringLiteral("000000") == code ? QStringLiteral("111111") : QStringLiteral("000000"));
    dlg.btnRight->click();
    EXPECT_EQ(dlg.iStep, 1);
    EXPECT_EQ(tipOf(dlg.register1.smsTip), QStringLiteral("验证码不正确！"));
    EXPECT_EQ(dlg.focusControl, dlg.register1.sms);
    // Once the other checks passed, a wrong SMS code draws a new captcha, so the typed one goes
    // stale.
    EXPECT_NE(dlg.CheckCode, firstCaptcha);

    // The old picture code no longer passes.
    sink.clear();
    // The captcha field still holds the old code, so now the captcha check is what stops the step.
    dlg.register1.sms->setText(code);
    dlg.btnRight->click();
    EXPECT_EQ(tipOf(dlg.register1.captchaTip), QStringLiteral("请填写正确的图形验证码"));
    EXPECT_EQ(dlg.iStep, 1);

    // Right code, agreement unticked.
    dlg.register1.captcha->setText(dlg.CheckCode);
    dlg.chkAgreement->setChecked(false);
    dlg.btnRight->click();
    EXPECT_EQ(dlg.iStep, 1);
    // The agreement refusal comes through ShowMsgDialog and keeps step 1.
    EXPECT_TRUE(shown("ShowMsgDialog").contains(QStringLiteral("请勾选《用户使用许可协议》")));

    // The captcha is typed again so this press does not depend on whether the refusal drew a new
    // one.
    dlg.register1.captcha->setText(dlg.CheckCode);
    dlg.chkAgreement->setChecked(true);
    dlg.btnRight->click();
    EXPECT_EQ(dlg.iStep, 2);
    EXPECT_EQ(dlg.pages->currentWidget(), dlg.pnlRegister2);
    EXPECT_EQ(dlg.btnRight->text(), QStringLiteral("确定"));
    EXPECT_TRUE(dlg.btnLeft->isEnabled());
    // Going back to step 1 and forward again needs the current captcha once more.
    dlg.btnLeft->click();
    EXPECT_EQ(dlg.iStep, 1);
    EXPECT_EQ(dlg.pages->currentWidget(), dlg.pnlRegister1);
    dlg.register1.captcha->setText(dlg.CheckCode);
    dlg.btnRight->click();
    ASSERT_EQ(dlg.iStep, 2);

    // A name in use is marked; nothing is registered.
    dlg.register2Name.name->setText(QStringLiteral("demo"));
    dlg.register2Password.password->setText(QStringLiteral("abc123"));
    dlg.register2Password.confirm->setText(QStringLiteral("abc123"));
    dlg.btnRight->click();
    EXPECT_EQ(tipOf(dlg.register2Name.nameTip), QStringLiteral("账号名称已被使用"));
    EXPECT_EQ(sent("sys/security/register"), 0);

    sink.clear();
    dlg.register2Name.name->setText(QStringLiteral("fresh2026"));
    dlg.btnRight->click();
    EXPECT_EQ(dlg.result(), int(QDialog::Accepted));
    EXPECT_TRUE(shown("ShowShortMessage").contains(QStringLiteral("账号注册成功！")));
    // A token can be issued for the new name only if the server registered the account.
    EXPECT_FALSE(SessionStore::issueToken(server, QStringLiteral("fresh2026")).isEmpty());
}

// ModalDialogDriver runs the lambda on the TRegisterUserFrm that RunRegisterUser shows modally,
// walking both steps inside the modal loop.
TEST_F(AccountDialogsTest, RegisterResultCarriesWhatTheSignInNeeds)
{
    const QString mobile = QStringLiteral("13944445555");
    ModalDialogDriver driver;
    driver.on("TRegisterUserFrm").run([&](QDialog& d) {
        auto& dlg = static_cast<TRegisterUserFrm&>(d);
        dlg.register1.mobile->setText(mobile);
        dlg.register1.captcha->setText(dlg.CheckCode);
        dlg.register1.smsButton->click();
        dlg.register1.sms->setText(AccountStore::smsCode(server, mobile, QStringLiteral("01")));
        dlg.register1.captcha->setText(dlg.CheckCode);
        dlg.btnRight->click();
        dlg.register2Name.name->setText(QStringLiteral("signup77"));
        // A quote and a backslash in the password show that neither the request nor the result
        // escapes it twice.
        dlg.register2Password.password->setText(QStringLiteral("pw\"\\77x"));
        dlg.register2Password.confirm->setText(QStringLiteral("pw\"\\77x"));
        dlg.btnRight->click();
    });
    const SignInCallbacks::RegisterResult r = RunRegisterUser(2, nullptr, true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.mobile, mobile);
    EXPECT_EQ(r.account, QStringLiteral("signup77"));
    EXPECT_EQ(r.password, QStringLiteral("pw\"\\77x"));
    // The password arrived as typed: it signs the new user in.
    EXPECT_TRUE(UserSignIn(r.account, r.password));
}

// Each countdown->step() is one tick driven by hand: tick 1 shows "60 s", tick 61 shows "0 s" and
// tick 62 restores the button text and clears bSendCode, so a code can be asked for again.
TEST_F(AccountDialogsTest, SmsCountdownRunsSixtyToZeroThenOffersANewCode)
{
    TRegisterUserFrm dlg(nullptr, true);
    dlg.iType = 3;
    // The bind form (iType 3) runs for a signed-in user, so the session comes first.
    signIn();
    dlg.show();
    dlg.bind.mobile->setText(QStringLiteral("13955556666"));
    dlg.bind.captcha->setText(dlg.CheckCode);
    dlg.bind.smsButton->click();
    ASSERT_EQ(sent("sys/security/sendValidateSms"), 1);
    EXPECT_TRUE(dlg.bSendCode);
    ASSERT_TRUE(dlg.countdown->step());
    EXPECT_EQ(dlg.bind.smsButton->text(), QStringLiteral("60 s"));
    // A second press while counting sends nothing.
    dlg.bind.captcha->setText(dlg.CheckCode);
    dlg.bind.smsButton->click();
    EXPECT_EQ(sent("sys/security/sendValidateSms"), 1);
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(dlg.countdown->step());
    EXPECT_EQ(dlg.bind.smsButton->text(), QStringLiteral("0 s"));
    ASSERT_TRUE(dlg.countdown->step());
    EXPECT_EQ(dlg.bind.smsButton->text(), QStringLiteral("获取验证码"));
    EXPECT_FALSE(dlg.bSendCode);
    EXPECT_FALSE(dlg.countdown->isActive());
    // After the reset a press sends again, bringing the count to two.
    dlg.bind.smsButton->click();
    EXPECT_EQ(sent("sys/security/sendValidateSms"), 2);
}

// A refused password change shows its box through ShowMsgDialog, keeps the dialog visible and
// keeps the typed password.
TEST_F(AccountDialogsTest, RefusedChangeKeepsTheDialogOpenWithItsInput)
{
    signIn();
    const struct {
        const char* what;
        int iType;
        Failure failure;
        QString box;
    } cases[] = {
        {"weak password refused", 4, Failure{FailureKind::Delay}, QStringLiteral("密码须为6~18位大小写字母、数字、特殊符号自由组合,不支持纯数字、纯字母、纯特殊符号")},
        {"refusal without message", 4, Failure{FailureKind::Status, 200, R"({"code":"500","success":false})"}, QStringLiteral("网络异常，请重试")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sink.clear();
        server.failNext(QStringLiteral("/api/user/updatePassword"), c.failure);
        TRegisterUserFrm dlg(nullptr, true);
        dlg.iType = c.iType;
        dlg.show();
        dlg.changePassword.password->setText(QStringLiteral("123456"));
        dlg.changePassword.confirm->setText(QStringLiteral("123456"));
        dlg.btnRight->click();
        EXPECT_TRUE(shown("ShowMsgDialog").contains(c.box)) << qPrintable(shown("ShowMsgDialog").join('|'));
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.changePassword.password->text(), QStringLiteral("123456"));
    }
}

// Each change kind runs refused then accepted; only acceptance closes the dialog, and the two
// outcomes use different message functions.
TEST_F(AccountDialogsTest, EachChangeClosesWithItsNoticeOrStaysOpenOnARefusal)
{
    signIn();
    // Sends a code through the API itself and reads it from the store, so the dialog's own SMS
    // button is not needed.
    auto code = [this](const QString& mobile, const char* type) {
        EXPECT_TRUE(SendValidateSms(mobile, QString::fromLatin1(type)));
        return AccountStore::smsCode(server, mobile, QString::fromLatin1(type));
    };
    const struct {
        int iType;
        const char* route;
        const char* notice;
    } kinds[] = {
        {1, "user/updatePassword", "密码修改成功！"},
        {3, "user/bindMobileV1", "绑定成功！"},
        {4, "user/updatePassword", "密码修改成功！"},
        {5, "user/updateUserName", "账号名修改成功！"},
    };
    // Counts all rounds across kinds, giving each round its own bind number and new name.
    int round = 0;
    for (const auto& k : kinds) {
        for (const bool refused : {true, false}) {
            SCOPED_TRACE(std::to_string(k.iType) + (refused ? " refused" : " accepted"));
            ++round;
            TRegisterUserFrm dlg(nullptr, true);
            dlg.iType = k.iType;
            dlg.show();
            switch (k.iType) {
            case 1:
                dlg.forget.mobile->setText(kDemoMobile);
                dlg.forget.captcha->setText(dlg.CheckCode);
                dlg.forget.sms->setText(code(kDemoMobile, account::kSmsForgotten));
                dlg.forgetPassword.password->setText(QStringLiteral("abc123"));
                dlg.forgetPassword.confirm->setText(QStringLiteral("abc123"));
                break;
            case 3: {
                // Pads the round to four digits: round 3 gives "13966660003", round 4
                // "13966660004".
                const QString mobile = QStringLiteral("1396666%1").arg(round, 4, 10, QLatin1Char('0'));
                dlg.bind.mobile->setText(mobile);
                dlg.bind.captcha->setText(dlg.CheckCode);
                dlg.bind.sms->setText(code(mobile, account::kSmsBindMobile));
                break;
            }
            case 4:
                dlg.changePassword.password->setText(QStringLiteral("xyz789"));
                dlg.changePassword.confirm->setText(QStringLiteral("xyz789"));
                break;
            default:
                // E.g. round 7 gives "renamed7" and round 8 "renamed8", so the accepted rename
                // never repeats a name.
                dlg.changeName.name->setText(QStringLiteral("renamed%1").arg(round));
                break;
            }
            // Cleared after filling, because the code helper made requests of its own.
            sink.clear();
            server.clearRequests();
            // The refusal is HTTP 200 with success false and no message, the shape that must show
            // the generic notice.
            if (refused)
                server.failNext(QStringLiteral("/api/") + QLatin1String(k.route),
                                Failure{FailureKind::Status, 200, R"({"code":"500","success":false})"});
            dlg.btnRight->click();
            // Exactly one submission, whether refused or accepted.
            EXPECT_EQ(sent(k.route), 1);
            if (refused) {
                EXPECT_TRUE(dlg.isVisible());
                EXPECT_NE(dlg.result(), int(QDialog::Accepted));
                EXPECT_TRUE(shown("ShowMsgDialog").contains(QStringLiteral("网络异常，请重试")));
                EXPECT_TRUE(shown("ShowShortMessage").isEmpty());
            } else {
                EXPECT_EQ(dlg.result(), int(QDialog::Accepted));
                // Acceptance shows only the kind's notice, once.
                EXPECT_EQ(shown("ShowShortMessage"), QStringList{QString::fromUtf8(k.notice)});
                EXPECT_TRUE(shown("ShowMsgDialog").isEmpty());
            }
        }
    }
}

// --- Wizards --------------------------------------------------------------------

TEST(MaskedMobileTest, ShowsThreeAndThreeFromSevenCharacters)
{
    // Seven or more characters keep the first three and last three with a fixed five stars
    // between: "1234567" becomes "123*****567" though only one character is hidden; shorter input
    // comes back unchanged.
    const struct {
        QString in, out;
    } cases[] = {
        {"13812345678", "138*****678"}, {"1234567", "123*****567"}, {"123456", "123456"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskedMobile(c.in), c.out) << qPrintable(c.in);
}

// TFrmmobile confirms the old number with a code, then takes the new number and its own code,
// sending all four in one modifyMobile request.
TEST_F(AccountDialogsTest, MobileChangeConfirmsTheOldNumberThenMovesToTheNew)
{
    signIn();
    session.user.userNo_mobile = kDemoMobile;
    TFrmmobile dlg(session, nullptr, true);
    dlg.mobilephone = kDemoMobile;
    dlg.show();
    EXPECT_EQ(dlg.lblOldMobile->text(), QStringLiteral("138*****001"));
    // The captcha is typed in lower case, so the check must ignore case.
    dlg.edtCaptcha1->setText(dlg.checkcode1.toLower());
    dlg.btnSms1->click();
    const QString oldCode = AccountStore::smsCode(server, kDemoMobile, QStringLiteral("05"));
    ASSERT_FALSE(oldCode.isEmpty());
    // One tick of this countdown shows "119S", a longer count in another format than the
    // registration dialog's.
    ASSERT_TRUE(dlg.countdown1->timer->step());
    EXPECT_EQ(dlg.btnSms1->text(), QStringLiteral("119S"));
    dlg.edtSms1->setText(oldCode);
    dlg.btnNext->click();
    ASSERT_EQ(dlg.pages->currentIndex(), 1);

    const QString newMobile = QStringLiteral("13966667777");
    // The leading blank must be trimmed: the code and the request body both use the bare number.
    dlg.edtNewMobile->setText(QStringLiteral(" ") + newMobile);
    dlg.edtCaptcha2->setText(dlg.checkcode2);
    dlg.btnSms2->click();
    const QString newCode = AccountStore::smsCode(server, newMobile, QStringLiteral("02"));
    ASSERT_FALSE(newCode.isEmpty());
    // The new number's code must come under type "02"; none may be stored under the old number's
    // type "05".
    EXPECT_TRUE(AccountStore::smsCode(server, newMobile, QStringLiteral("05")).isEmpty());

    // A failure without message first.
    server.failNext(QStringLiteral("/api/sys/security/modifyMobile"),
                    Failure{FailureKind::Status, 200, R"({"code":"500","data":false,"success":false})"});
    dlg.edtSms2->setText(newCode);
    dlg.btnOk->click();
    // The dialog is disabled while modifyMobile runs and enabled again when the answer comes.
    EXPECT_FALSE(dlg.isEnabled());
    ASSERT_TRUE(waitFor([&] { return dlg.isEnabled(); }));
    EXPECT_TRUE(shown("ShowMsg").contains(QStringLiteral("网络异常，请重试")));
    EXPECT_TRUE(dlg.isVisible());

    // The second press reuses both codes; the first failure did not spend them.
    dlg.btnOk->click();
    ASSERT_TRUE(waitFor([&] { return dlg.result() == QDialog::Accepted; }));
    EXPECT_TRUE(dlg.isEnabled());
    EXPECT_EQ(session.user.userNo_mobile, newMobile);
    const auto bodies = server.requestsTo(QStringLiteral("/api/sys/security/modifyMobile"));
    ASSERT_EQ(bodies.size(), 2);
    // The body is compared byte for byte, so field order, spacing and the trimmed number all
    // count.
    EXPECT_EQ(bodies.last().body, QStringLiteral(R"({"oldMobile":"%1","oldCode":"%2","newMobile":"%3","newCode":"%4"})")
                                      .arg(kDemoMobile, oldCode, newMobile, newCode)
                                      .toUtf8());
}

// Cancellation walks four pages: the read tick enables agreeing, a code confirms the number, a
// reason is required, and the last page reports the result.
TEST_F(AccountDialogsTest, CancellationNeedsTheTickACodeAndAReason)
{
    signIn();
    TFrmcancellation dlg(nullptr, true);
    dlg.mobilephone = kDemoMobile;
    dlg.show();
    // BtnAgree follows chkRead both ways, not just on the first tick.
    EXPECT_FALSE(dlg.btnAgree->isEnabled());
    dlg.chkRead->setChecked(true);
    EXPECT_TRUE(dlg.btnAgree->isEnabled());
    dlg.chkRead->setChecked(false);
    EXPECT_FALSE(dlg.btnAgree->isEnabled());
    dlg.chkRead->setChecked(true);
    dlg.btnAgree->click();
    ASSERT_EQ(dlg.pages->currentIndex(), 1);
    EXPECT_EQ(dlg.lblMobile->text(), QStringLiteral("138*****001"));
    dlg.edtCaptcha->setText(dlg.checkcode);
    dlg.btnSms->click();
    const QString code = AccountStore::smsCode(server, kDemoMobile, QStringLiteral("04"));
    ASSERT_FALSE(code.isEmpty());
    dlg.edtSms->setText(code);
    dlg.btnConfirmCode->click();
    ASSERT_EQ(dlg.pages->currentIndex(), 2);

    // Blanks and a newline only count as no reason: ShowMsg asks for one and nothing is sent.
    dlg.memReason->setPlainText(QStringLiteral("   \n "));
    dlg.btnSubmit->click();
    EXPECT_TRUE(shown("ShowMsg").contains(QStringLiteral("请填写注销原因")));
    EXPECT_EQ(sent("sys/security/cancelAccount"), 0);

    // Ten characters of quotes, a backslash and a newline plus 150 x make 160; with 100 y the memo
    // receives 260 and keeps 200, so 40 y remain.
    const QString reason = QStringLiteral("太\"慢\"了\\\n第二行") + QString(150, QLatin1Char('x'));
    dlg.memReason->setPlainText(reason + QString(100, QLatin1Char('y')));
    EXPECT_EQ(dlg.memReason->toPlainText().size(), 200);
    dlg.btnSubmit->click();
    ASSERT_TRUE(waitFor([&] { return dlg.pages->currentIndex() == 3; }));
    const auto r = server.requestsTo(QStringLiteral("/api/sys/security/cancelAccount"));
    ASSERT_EQ(r.size(), 1);
    const QString sentReason = QJsonDocument::fromJson(r[0].body).object().value("reason").toString();
    // The newline is sent as "</br>" while quotes and backslash arrive unchanged once the JSON is
    // parsed.
    EXPECT_TRUE(sentReason.startsWith(QStringLiteral("太\"慢\"了\\</br>第二行"))) << qPrintable(sentReason);
    // The session's token no longer names a user, so the account was cancelled on the server.
    EXPECT_TRUE(SessionStore::userOfToken(server, session.token).isEmpty());
    // On the last page the close button confirms.
    dlg.btnClose->click();
    EXPECT_EQ(dlg.result(), int(QDialog::Accepted));
}

} // namespace
