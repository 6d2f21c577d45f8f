// The account routines (sign-up, SMS codes, passwords, mobile, account name,
// unbinding, cancellation) against the local API server's account routes.

#include "core/Gcommon.h"
#include "core/TextHelpers.h"
#include "data/FlookupDM.h"
#include "net/AccountSecurity.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "LocalApiTest.h"
#include "TestEnv.h"
#include "AccountApi.h"
#include "DevServer.h"
#include "SessionApi.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <functional>

#include <gtest/gtest.h>

using namespace devserver;

namespace {

// The demo account's mobile, already known to the server. The reset and cancel cases use it.
const QString kDemoMobile = QStringLiteral("13800000001");
// The text the request routine shows when a request fails with HTTP 500.
const QString kNotice = QStringLiteral("服务器连接异常,请稍候重试");

struct AccountSecurityTest : LocalApiTest {
    void SetUp() override
    {
        // Stops before installing routes if the base setup failed.
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        AccountStore::install(server);
        // Signing in gives the session token that the account routines send.
        signIn();
    }

    // A code of the server's SMS store, as if read from the phone.
    QString sms(const QString& mobile, const char* type)
    {
        // The code is sent through the program's own routine. The test fails if that routine
        // returns false.
        EXPECT_TRUE(SendValidateSms(mobile, QString::fromLatin1(type)));
        return AccountStore::smsCode(server, mobile, QString::fromLatin1(type));
    }

    // The user the server maps the current token to. It is empty once the account is cancelled.
    QString userName() { return SessionStore::userOfToken(server, session.token); }
};

QJsonObject bodyObject(const RecordedRequest& r)
{
    // A body that is not JSON gives an empty object.
    return QJsonDocument::fromJson(r.body).object();
}

QStringList keysInOrder(const QByteArray& body)
{
    // The members as written, in their order (the server reads some as text).
    QStringList out;
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    qsizetype at = 0;
    while (true) {
        // On each pass, this finds the key whose quoted form with a colon comes first at or after
        // at. For example, {"a":1,"b":2} yields a and then b.
        qsizetype best = -1;
        QString next;
        for (const QString& k : o.keys()) {
            const qsizetype i = body.indexOf(QByteArray("\"") + k.toUtf8() + "\":", at);
            if (i >= 0 && (best < 0 || i < best)) {
                best = i;
                next = k;
            }
        }
        if (best < 0)
            return out;
        out << next;
        // Moving one past the match keeps the same key from being found again.
        at = best + 1;
    }
}

// Every routine against an accepting server, a refusing one and HTTP 500:
// what went out and what came back.
TEST_F(AccountSecurityTest, EveryRoutineSendsItsRequestAndReadsItsReply)
{
    // The outcome decides which message-box checks the loop applies.
    enum Outcome { Accepted, Refused, Http500 };
    struct Case {
        const char* what;
        const char* path;
        const char* method;
        Outcome outcome;
        // Runs the routine; its result and its out message (starting "stale").
        std::function<bool(QString& message)> run;
        bool result;
        QString message; // expected out message
        // Optional. It runs on the last request the case sent to its route.
        std::function<void(const RecordedRequest&)> check;
    };
    const QString stale = QStringLiteral("stale");
    auto query = [](const RecordedRequest& r, const char* key) { return r.queryValue(QLatin1String(key)); };

    const Case cases[] = {
        {"name free, with & and #", "user/checkUserName", "POST", Accepted,
         [](QString&) { return CheckUserName(QStringLiteral("a&b#c")); }, true, stale,
         [&](const RecordedRequest& r) {
             EXPECT_EQ(query(r, "userName"), "a&b#c");
             EXPECT_TRUE(r.body.isEmpty());
             // The & and # are encoded, so the query holds only the userName key.
             EXPECT_FALSE(r.query.contains("&b")); // encoded, no stray key
         }},
        {"name taken", "user/checkUserName", "POST", Refused, [](QString&) { return CheckUserName(QStringLiteral("demo")); },
         false, stale, {}},
        {"name check 500", "user/checkUserName", "POST", Http500,
         [](QString&) { return CheckUserName(QStringLiteral("freename1")); }, false, stale, {}},

        {"register", "sys/security/register", "POST", Accepted,
         [&](QString& m) {
             const QString code = sms(QStringLiteral("13900000009"), account::kSmsSignUp);
             return UserRegister(QStringLiteral("newUser1"), QStringLiteral("13900000009"), code, m,
                                 QStringLiteral("pa\"ss\\1x"));
         },
         true, stale,
         [&](const RecordedRequest& r) {
             const QJsonObject o = bodyObject(r);
             // The members must go out in this order.
             EXPECT_EQ(keysInOrder(r.body), (QStringList{"userName", "mobile", "password", "validateCode"}));
             EXPECT_EQ(o["password"].toString(), "pa\"ss\\1x");
             EXPECT_EQ(o.size(), 4); // the quote added no member
             EXPECT_FALSE(r.query.isEmpty()); // cache-busting suffix
             // A token issued for newUser1 maps back to it, which shows the account now exists.
             EXPECT_EQ(SessionStore::userOfToken(server, SessionStore::issueToken(server, "newUser1")), "newUser1");
         }},
        {"register, wrong code", "sys/security/register", "POST", Refused,
         [&](QString& m) {
             sms(QStringLiteral("13900000008"), account::kSmsSignUp);
             return UserRegister(QStringLiteral("newUser2"), QStringLiteral("13900000008"), QStringLiteral("x"), m,
                                 QStringLiteral("abc123"));
         },
         false, QStringLiteral("验证码不正确"), {}},
        {"register 500", "sys/security/register", "POST", Http500,
         [&](QString& m) {
             // On a 500 the out message keeps its old value.
             return UserRegister(QStringLiteral("newUser3"), QStringLiteral("1"), QStringLiteral("1"), m, QStringLiteral("a"));
         },
         false, stale, {}},

        {"reset password", "user/updatePassword", "POST", Accepted,
         [&](QString& m) {
             return ResetPassword(kDemoMobile, sms(kDemoMobile, account::kSmsForgotten), QStringLiteral("new\"pw1"), m);
         },
         true, stale,
         [&](const RecordedRequest& r) {
             EXPECT_EQ(keysInOrder(r.body), (QStringList{"password", "rePassword", "forget", "mobile", "validateCode"}));
             // A reset sends forget as the string "True", while a change sends it as the boolean
             // false.
             EXPECT_EQ(bodyObject(r)["forget"], QJsonValue(QStringLiteral("True")));
             EXPECT_EQ(bodyObject(r)["rePassword"].toString(), "new\"pw1");
         }},
        {"reset password, weak", "user/updatePassword", "POST", Refused,
         [&](QString& m) { return ResetPassword(kDemoMobile, sms(kDemoMobile, account::kSmsForgotten), "123456", m); },
         false, QStringLiteral("密码须为6~18位大小写字母、数字、特殊符号自由组合,不支持纯数字、纯字母、纯特殊符号"), {}},
        {"change password", "user/updatePassword", "POST", Accepted,
         [](QString& m) { return ChangePassword(QStringLiteral("chg\\pw2"), m); }, true, stale,
         [&](const RecordedRequest& r) {
             // The exact body: each backslash in the password is escaped once in JSON.
             EXPECT_EQ(r.body, QByteArray(R"({"password":"chg\\pw2","rePassword":"chg\\pw2","forget":false,"mobile":"","validateCode":""})"));
         }},
        {"change password 500", "user/updatePassword", "POST", Http500,
         [](QString& m) { return ChangePassword(QStringLiteral("chg\\pw3"), m); }, false, stale, {}},

        {"bind mobile", "user/bindMobileV1", "POST", Accepted,
         [&](QString& m) { return BindMobile("13700000001", sms("13700000001", account::kSmsBindMobile), m); }, true, stale,
         [&](const RecordedRequest& r) { EXPECT_EQ(keysInOrder(r.body), (QStringList{"mobile", "validateCode"})); }},
        {"bind a taken mobile", "user/bindMobileV1", "POST", Refused,
         [&](QString& m) { return BindMobile("13800000002", sms("13800000002", account::kSmsBindMobile), m); }, false,
         QStringLiteral("手机号码已被使用"), {}},

        {"rename", "user/updateUserName", "POST", Accepted,
         [](QString& m) { return UpdateUserName(QStringLiteral("demo2025"), m); }, true, stale,
         [&](const RecordedRequest& r) {
             EXPECT_EQ(query(r, "userName"), "demo2025");
             EXPECT_EQ(userName(), "demo2025"); // the session follows the name
         }},
        {"rename to digits only", "user/updateUserName", "POST", Refused,
         [](QString& m) { return UpdateUserName(QStringLiteral("12345"), m); }, false,
         QStringLiteral("账号名称须为5~16位大小写字母、数字自由组合,不支持纯数字、纯字母"), {}},

        {"sms", "sys/security/sendValidateSms", "GET", Accepted,
         [](QString&) { return SendValidateSms(QStringLiteral("139+0 0&x"), QStringLiteral("01")); }, true, stale,
         [&](const RecordedRequest& r) {
             // The plus sign, space and & reach the server unchanged.
             EXPECT_EQ(query(r, "mobile"), "139+0 0&x");
             EXPECT_EQ(query(r, "smsType"), "01");
             EXPECT_FALSE(AccountStore::smsCode(server, "139+0 0&x", "01").isEmpty());
         }},
        {"sms of an unknown type", "sys/security/sendValidateSms", "GET", Refused,
         [](QString&) { return SendValidateSms(QStringLiteral("13900000001"), QStringLiteral("09")); }, false, stale, {}},

        {"code right", "sys/security/checkSendSms", "POST", Accepted,
         [&](QString&) { return CheckSendSms(kDemoMobile, "04", sms(kDemoMobile, account::kSmsCancel)); }, true, stale,
         [&](const RecordedRequest& r) {
             EXPECT_EQ(query(r, "smsType"), "04");
             EXPECT_EQ(query(r, "code"), AccountStore::smsCode(server, kDemoMobile, "04"));
         }},
        {"code wrong: success true, data false", "sys/security/checkSendSms", "POST", Refused,
         [&](QString&) {
             sms(kDemoMobile, account::kSmsCancel);
             return CheckSendSms(kDemoMobile, "04", QStringLiteral("#1"));
         },
         false, stale, [&](const RecordedRequest& r) { EXPECT_EQ(query(r, "code"), "#1"); }},

        {"mobile free", "user/validateMobile", "GET", Accepted,
         [](QString& m) {
             bool free = false;
             const bool ok = ValidateMobile(QStringLiteral("13911112222"), free);
             // The free flag is turned into the message, so the case's message field can check it.
             m = free ? "free" : "taken";
             return ok;
         },
         true, QStringLiteral("free"), {}},
        {"mobile taken: true, not free", "user/validateMobile", "GET", Accepted,
         [](QString& m) {
             bool free = true;
             const bool ok = ValidateMobile(QStringLiteral("13800000002"), free);
             m = free ? "free" : "taken";
             return ok;
         },
         true, QStringLiteral("taken"), {}},
        {"mobile check 500: out value unchanged", "user/validateMobile", "GET", Http500,
         [](QString& m) {
             // The flag starts true, and a 500 must leave it so, giving "free".
             bool free = true;
             const bool ok = ValidateMobile(kDemoMobile, free);
             m = free ? "free" : "taken";
             return ok;
         },
         false, QStringLiteral("free"), {}},

        {"unbind", "sys/security/unBind", "POST", Accepted,
         [](QString& m) { return UnBindAccount(account::UnbindBody(QStringLiteral("7001"), false), m); }, true, QString(),
         [&](const RecordedRequest& r) {
             // The unbind body is form-encoded rather than JSON.
             EXPECT_EQ(r.body, "oauthInfoId=7001&source=50");
             EXPECT_EQ(r.header("Content-Type").contains("json"), false);
         }},
        {"unbind what is not bound", "sys/security/unBind", "POST", Refused,
         [](QString& m) { return UnBindAccount(account::UnbindBody(QStringLiteral("7001"), true), m); }, false,
         QStringLiteral("未找到绑定的账号"), {}},
        {"unbind 500: message cleared", "sys/security/unBind", "POST", Http500,
         [](QString& m) { return UnBindAccount(account::UnbindBody(QStringLiteral("1"), true), m); }, false, QString(), {}},

        {"modify mobile", "sys/security/modifyMobile", "POST", Accepted,
         [&](QString& m) {
             const QString oldCode = sms("13700000001", account::kSmsOldMobile);
             const QString newCode = sms("13600000001", account::kSmsBindMobile);
             return ModifyMobile(account::ModifyMobileBody("13700000001", oldCode, "13600000001", newCode), m);
         },
         true, QString(),
         [&](const RecordedRequest& r) {
             EXPECT_EQ(keysInOrder(r.body), (QStringList{"oldMobile", "oldCode", "newMobile", "newCode"}));
         }},
        {"modify mobile, new code of type 05 refused", "sys/security/modifyMobile", "POST", Refused,
         [&](QString& m) {
             const QString oldCode = sms("13600000001", account::kSmsOldMobile);
             // A new-mobile code requested with the old-mobile type is refused.
             const QString newCode = sms("13600000002", account::kSmsOldMobile);
             return ModifyMobile(account::ModifyMobileBody("13600000001", oldCode, "13600000002", newCode), m);
         },
         false, QStringLiteral("新手机号验证码不正确"), {}},

        {"cancel, reason with quote and line break", "sys/security/cancelAccount", "POST", Accepted,
         [&](QString& m) {
             const QString code = sms("13600000001", account::kSmsCancel);
             return CancelAccount(account::CancelAccountBody("13600000001", code, "too \"slow\"\r\nbye"), m);
         },
         true, QString(),
         [&](const RecordedRequest& r) {
             // The CR LF in the reason becomes </br>, and the quotes survive JSON escaping.
             EXPECT_EQ(bodyObject(r)["reason"].toString(), "too \"slow\"</br>bye");
             EXPECT_EQ(keysInOrder(r.body), (QStringList{"mobile", "code", "reason"}));
             EXPECT_TRUE(userName().isEmpty()); // the account is gone
         }},
        {"cancel 500: message cleared", "sys/security/cancelAccount", "POST", Http500,
         [](QString& m) { return CancelAccount(account::CancelAccountBody("1", "2", "3"), m); }, false, QString(), {}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = QStringLiteral("/api/") + QLatin1String(c.path);
        if (c.outcome == Http500)
            server.failNext(path, Failure{FailureKind::Http500Empty});
        server.clearRequests();
        // Cleared so that the box checks below see only this case's messages.
        sink.clear();
        QString message = stale;
        EXPECT_EQ(c.run(message), c.result);
        EXPECT_EQ(message, c.message);
        const auto sent = server.requestsTo(path);
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.last().method, QLatin1String(c.method));
        if (c.check)
            c.check(sent.last());
        // Lets message boxes queued for the main thread arrive.
        settle(20);
        // A 500 is reported by the request routine; the SMS routines show a
        // refusal in their own box; the others hand it back.
        QStringList shown;
        for (const auto& call : sink.calls())
            shown << call.text;
        // The SMS routines are those whose path contains "Sms": sendValidateSms and checkSendSms.
        const bool smsRoutine = QLatin1String(c.path).contains(QLatin1String("Sms"));
        // The notice is checked only for routes outside security/.
        if (c.outcome == Http500 && !QLatin1String(c.path).contains(QLatin1String("security/")))
            EXPECT_TRUE(shown.contains(kNotice)) << qPrintable(shown.join('|'));
        if (c.outcome == Refused && smsRoutine) {
            ASSERT_EQ(sink.calls().size(), 1);
            EXPECT_EQ(sink.calls()[0].title, QStringLiteral("提示"));
            EXPECT_FALSE(sink.calls()[0].text.isEmpty());
        }
        // Apart from 500s and SMS refusals, the routines show nothing and hand the message back
        // instead.
        if (c.outcome != Http500 && !smsRoutine)
            EXPECT_TRUE(sink.calls().isEmpty()) << qPrintable(shown.join('|'));
    }
}

// Replies of other shapes than the server's own: only `data` "true" and a
// true `success` count.
TEST_F(AccountSecurityTest, OddRepliesAreFailures)
{
    struct Case {
        const char* what;
        const char* path;
        QByteArray body;
        std::function<bool(QString&)> run;
        QString message;
    };
    // The same three routines serve several reply shapes below.
    auto cancel = [](QString& m) { return CancelAccount(account::CancelAccountBody("1", "2", "3"), m); };
    auto modify = [](QString& m) { return ModifyMobile(account::ModifyMobileBody("1", "2", "3", "4"), m); };
    auto change = [](QString& m) { return ChangePassword(QStringLiteral("abc123"), m); };
    // data must be JSON true: "True" as a string and the number 1 both fail, though "m" is still
    // handed back.
    const Case cases[] = {
        {"data True", "sys/security/cancelAccount", R"({"code":"200","data":"True","message":"m","success":true})", cancel, "m"},
        {"data 1", "sys/security/modifyMobile", R"({"code":"200","data":1,"success":true})", modify, ""},
        {"html page", "sys/security/modifyMobile", "<html><body>bad gateway</body></html>", modify, ""},
        {"success false without message", "user/updatePassword", R"({"code":"500","success":false})", change, ""},
        {"success false with message", "user/updatePassword", R"({"code":"500","message":"no","success":false})", change, "no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The next reply is HTTP 200 with the case's body instead of the server's own.
        Failure f{FailureKind::Status};
        f.status = 200;
        f.body = c.body;
        server.failNext(QStringLiteral("/api/") + QLatin1String(c.path), f);
        QString message = QStringLiteral("stale");
        EXPECT_FALSE(c.run(message));
        EXPECT_EQ(message, c.message);
    }
    // Not signed in: the reply is screened away, nothing changes.
    session.token.clear();
    QString message = QStringLiteral("stale");
    EXPECT_FALSE(ChangePassword(QStringLiteral("abc123"), message));
    EXPECT_FALSE(CancelAccount(account::CancelAccountBody(kDemoMobile, "1", "r"), message));
    EXPECT_TRUE(message.isEmpty());
}

// The password members never reach the log or the exchange viewer in clear.
TEST_F(AccountSecurityTest, DebugLoggingMasksBothPasswordMembers)
{
    // Debug mode makes each exchange reach the viewer.
    DebugMode = true;
    QStringList viewed;
    SetHttpMessageViewer([&](const QString& text) { viewed << text; });
    QString message;
    ChangePassword(QStringLiteral("Secr3t!x"), message);
    settle(100);
    // The viewer is unset before the checks, so later tests do not write into viewed.
    SetHttpMessageViewer(nullptr);
    DebugMode = false;
    ASSERT_FALSE(viewed.isEmpty());
    for (const QString& v : viewed) {
        // The password value never shows in clear, yet the rePassword member is present, so the
        // masking covers both password members.
        EXPECT_FALSE(v.contains(QStringLiteral("Secr3t!x"))) << qPrintable(v);
        EXPECT_TRUE(v.contains(QStringLiteral("rePassword")));
    }
}

} // namespace
