/*
 * Exercises the session routes of the local API server over HTTPS: sign-in by name or mobile, the
 * user-info reply and its per-user switches, refusal of requests without a live token, saving
 * habits, signing out, supersession of earlier sign-ins and sign-in by an OAuth value. Before each
 * test the fixture starts a server on a file database in the test's temporary folder. `call` sends
 * each request through a fresh client whose cookie carries the mac and, when one is given, the
 * token as `fst`. Tests check each HTTP reply against SessionStore's own view of tokens and
 * habits, and one restarts the server to show which state survives.
 */
#include "RoutesTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace devserver;
using namespace routestest;

namespace {

const char* const kLogin = "/api/sys/security/login";
const char* const kUserInfo = "/api/user/userInfo";
const char* const kSaveHabits = "/api/user/savePcUserHabits";
const char* const kLogOut = "/api/sys/security/logOut";
const char* const kMultiHost = "/api/user/validateMultiHostLogin";
const char* const kOauth = "/api/user/oauthLoginToken";

// Only the name or mobile and the password vary; the PC flag, version and mac are the same in
// every sign-in body.
QByteArray loginBody(const QString& nameOrMobile, const QString& password)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("userNameOrMobile"), nameOrMobile},
                                     {QStringLiteral("password"), password},
                                     {QStringLiteral("isPc"), true},
                                     {QStringLiteral("pcVersion"), QStringLiteral("1.0.0.1")},
                                     {QStringLiteral("mac"), QStringLiteral("00-11-22-33-44-55")}})
        .toJson(QJsonDocument::Compact);
}

// The expected 401 message, with the requested path filled into the `%1` placeholder, so each
// guarded route gets its own text.
QString notSignedInMessage(const char* path)
{
    return QStringLiteral("请求访问：%1，认证失败，可能是未登录或未授权").arg(QString::fromLatin1(path));
}

class SessionRoutesTest : public RoutesTest {
protected:
    // Every test begins with a running, seeded server; start() is called a second time after
    // server.reset() to show what a restart keeps.
    void SetUp() override { start(); }

    // On a file database, so that a restart keeps what was stored.
    void start()
    {
        Options options;
        // A file database lives in dataDir, so a second start() on the same folder finds what the
        // first run stored.
        options.fileDatabase = true;
        // A failed ASSERT inside startServer only returns from that helper; this wrapper turns it
        // into a stop of the calling test as well.
        ASSERT_NO_FATAL_FAILURE(startServer(options));
    }

    // Only the exact method "POST" sends `body`; any other method goes out as a GET and the body
    // is dropped. With no token the cookie holds only the mac, otherwise it reads
    // `fst=<token>;mac=00-11-22-33-44-55`.
    Answer call(const char* method, const std::string& target, const QString& token = {}, const QByteArray& body = {})
    {
        auto c = client();
        const httplib::Headers headers = {
            {"Cookie", (token.isEmpty() ? QStringLiteral("mac=00-11-22-33-44-55") : QStringLiteral("fst=%1;mac=00-11-22-33-44-55").arg(token)).toStdString()}};
        auto res = std::string(method) == "POST" ? c->Post(target, headers, body.toStdString(), "application/json")
                                                 : c->Get(target, headers);
        // Passing "METHOD target" lets `answer` name the request in the failure when no reply
        // arrives.
        return answer(res, std::string(method) + ' ' + target);
    }

    QString login(const QString& name, const QString& password)
    {
        // The `?r=1234` query is appended to show that the sign-in route still matches with a
        // query string.
        const Answer a = call("POST", std::string(kLogin) + "?r=1234", {}, loginBody(name, password));
        // A refused sign-in has no "data", so the lookup yields an undefined value and the
        // function returns an empty string rather than failing.
        return a.json[QLatin1String("data")][QLatin1String("token")].toString();
    }
};

TEST_F(SessionRoutesTest, LoginByNameOrMobileAndRefusesWrongCredentials)
{
    const struct {
        const char* nameOrMobile;
        const char* password;
        // Whether the server should accept the pair; an empty password, an unknown name and an
        // empty pair must all be refused.
        bool ok;
    } cases[] = {
        {"demo", "demo123", true},
        {"13800000001", "demo123", true},
        {"member", "member123", true},
        {"demo", "member123", false},
        {"demo", "", false},
        {"nobody", "demo123", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.nameOrMobile) + " / " + c.password);
        // Taken before the request, so a valid expiry must come strictly after it.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const Answer a = call("POST", kLogin, {}, loginBody(QString::fromUtf8(c.nameOrMobile), QString::fromUtf8(c.password)));
        // Both acceptance and refusal arrive as HTTP 200; the outcome is carried only by the JSON
        // "success" flag and "code".
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.json["success"].toBool(), c.ok);
        if (c.ok) {
            EXPECT_EQ(a.json["code"].toString(), "200");
            const QString token = a.json["data"]["token"].toString();
            // A token is exactly 32 lowercase hex digits.
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(token).hasMatch()) << token.toStdString();
            const QDateTime expireAt = QDateTime::fromString(a.json["data"]["expireAt"].toString(), Qt::ISODateWithMs);
            ASSERT_TRUE(expireAt.isValid());
            EXPECT_GT(expireAt.toMSecsSinceEpoch(), before);
            // The token the client received must also be known to the store.
            EXPECT_FALSE(SessionStore::userOfToken(*server, token).isEmpty());
        } else {
            EXPECT_NE(a.json["code"].toString(), "200");
            // Wrong password, unknown user and empty input all get the same message, and the reply
            // carries no "data" key.
            EXPECT_EQ(a.json["message"].toString(), QStringLiteral("用户名或密码错误"));
            EXPECT_FALSE(a.json.contains("data"));
        }
    }
    // Signing in by the member's mobile number yields a token of user "member".
    EXPECT_EQ(SessionStore::userOfToken(*server, login("13800000002", "member123")), "member");
}

TEST_F(SessionRoutesTest, UserInfoSendsEveryKeyWithTheBigIdAsRawDigits)
{
    const Answer a = call("GET", kUserInfo, login("demo", "demo123"));
    ASSERT_EQ(a.json["code"].toString(), "200") << a.body.toStdString();
    // The raw body is checked because 9007199254740993 (2^53 + 1) cannot be held exactly in the
    // double that QJsonDocument parses numbers into; the trailing comma shows it is written as
    // bare digits, not as a string.
    EXPECT_TRUE(a.body.contains("\"userId\":9007199254740993,")) << a.body.toStdString();

    const QJsonObject data = a.json["data"].toObject();
    EXPECT_EQ(data["userCode"].toString(), "VQ0001");
    EXPECT_EQ(data["userName"].toString(), "demo");
    EXPECT_EQ(data["mobile"].toString(), "13800000001");
    EXPECT_EQ(data["roleCode"].toString(), "admin");
    const QJsonArray permissions = data["allPermissions"].toArray();
    EXPECT_TRUE(permissions.contains(QStringLiteral("/enterprise/chat/operation")));
    EXPECT_TRUE(permissions.contains(QStringLiteral("/enterprise/chat/query")));
    EXPECT_TRUE(permissions.contains(QStringLiteral("/chat/operation")));
    // These four keys must be JSON booleans, not strings or numbers.
    for (const char* key : {"isNewUser", "refreshContentEncode", "refreshContentPinyin", "popupBindMobile"})
        EXPECT_TRUE(data[QLatin1String(key)].isBool()) << key;
    EXPECT_EQ(data["offEnterpriseFlag"].toString(), "0");
    EXPECT_EQ(data["changeAccountCount"].toString(), "0");
    // userOauthInfos is a string that holds a JSON array, so it is parsed a second time here; demo
    // has one entry.
    ASSERT_TRUE(data["userOauthInfos"].isString());
    const QJsonArray oauth = QJsonDocument::fromJson(data["userOauthInfos"].toString().toUtf8()).array();
    ASSERT_EQ(oauth.size(), 1);
    EXPECT_EQ(oauth[0]["source"].toString(), "50");
    EXPECT_TRUE(data["multiToolRemind"].isString());
    // With no saved habits the key is left out entirely.
    EXPECT_FALSE(data.contains("pcUserHabits"));

    const QJsonObject member = call("GET", kUserInfo, login("member", "member123")).json["data"].toObject();
    EXPECT_EQ(member["allPermissions"].toArray().contains(QStringLiteral("/enterprise/chat/query")), true);
    // The member has the query permission but not the operation one, and an empty string for
    // userOauthInfos.
    EXPECT_EQ(member["allPermissions"].toArray().contains(QStringLiteral("/enterprise/chat/operation")), false);
    EXPECT_EQ(member["userOauthInfos"].toString(), "");
}

TEST_F(SessionRoutesTest, UserSwitchesChangeHowFieldsAreWritten)
{
    UserSpec user;
    user.userName = QStringLiteral("switched");
    user.password = QStringLiteral("pw");
    // 2^64 + 1 does not fit in any 64-bit integer; the body must still carry these exact digits.
    user.userId = "18446744073709551617";
    user.permissions = {QStringLiteral("/enterprise/chat/query")};
    // With escapeSlashes the raw body writes each "/" as "\/" (checked on the raw bytes), while
    // parsing gives back the plain path (checked on the parsed array).
    user.escapeSlashes = true;
    user.isNewUser = true;
    user.offEnterpriseFlag = QStringLiteral("1");
    user.habits = R"({"FontSize":"12","hotKeySetup":"2"})";
    // With habitsAsString the habits are sent as a JSON string instead of a nested object, which
    // is why pcUserHabits is checked with isString.
    user.habitsAsString = true;
    ASSERT_TRUE(SessionStore::addUser(*server, user));

    const Answer a = call("GET", kUserInfo, login("switched", "pw"));
    EXPECT_TRUE(a.body.contains("\"userId\":18446744073709551617,")) << a.body.toStdString();
    EXPECT_TRUE(a.body.contains(R"("allPermissions":["\/enterprise\/chat\/query"])")) << a.body.toStdString();
    const QJsonObject data = a.json["data"].toObject();
    EXPECT_EQ(data["allPermissions"].toArray(), QJsonArray{QStringLiteral("/enterprise/chat/query")});
    EXPECT_TRUE(data["isNewUser"].toBool());
    EXPECT_EQ(data["offEnterpriseFlag"].toString(), "1");
    ASSERT_TRUE(data["pcUserHabits"].isString());
    EXPECT_EQ(data["pcUserHabits"].toString(), QStringLiteral(R"({"FontSize":"12","hotKeySetup":"2"})"));
}

TEST_F(SessionRoutesTest, RoutesRefuseRequestsWithoutALiveToken)
{
    // A real sign-in followed by endToken gives a token that once was live.
    const QString ended = login("demo", "demo123");
    SessionStore::endToken(*server, ended);
    const struct {
        const char* what;
        QString token;
    } tokens[] = {
        {"no token", {}},
        {"unknown token", QStringLiteral("0123456789abcdef0123456789abcdef")},
        {"ended token", ended},
    };
    for (const auto& t : tokens) {
        // All three guarded routes are tried with each bad token.
        for (const char* path : {kUserInfo, kSaveHabits, kMultiHost}) {
            SCOPED_TRACE(std::string(t.what) + " " + path);
            // `path == kSaveHabits` compares pointers, which works because `path` runs over these
            // same constants; only the save route is posted, and for the GET routes `call` drops
            // the body.
            const Answer a = call(path == kSaveHabits ? "POST" : "GET", path, t.token, R"({"value":"{}"})");
            // A refusal is still HTTP 200; the 401 lives in the JSON code.
            EXPECT_EQ(a.status, 200);
            EXPECT_EQ(a.json["code"].toString(), "401");
            EXPECT_EQ(a.json["message"].toString(), notSignedInMessage(path));
            EXPECT_FALSE(a.json["success"].toBool());
        }
    }
    // None of the refused saves stored habits for demo.
    EXPECT_EQ(SessionStore::habits(*server, QStringLiteral("demo")), std::nullopt);

    // "fst=" empty, as uploads send it before sign-in.
    httplib::SSLClient c("127.0.0.1", server->port());
    c.set_ca_cert_path(server->caFile().toStdString());
    c.enable_server_certificate_verification(true);
    // An empty `fst=` and a short mac still count as not signed in.
    auto res = c.Get(kUserInfo, {{"Cookie", "fst=;mac=00-11"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(res->body))["code"].toString(), "401");
}

TEST_F(SessionRoutesTest, SavedHabitsComeBackWithUserInfo)
{
    const QString token = login("demo", "demo123");
    const QByteArray habits = R"({"FontSize":"12","Show_Team":"1","hotKeySetup":"3"})";
    // The program writes one blank after the colon.
    const Answer saved = call("POST", kSaveHabits, token, "{\"value\": " + JsonString(QString::fromUtf8(habits)) + '}');
    // Compared byte for byte, so key order and the literal `null` data are part of the contract.
    EXPECT_EQ(saved.body, QByteArray(R"({"code":"200","data":null,"message":"success","success":true})"));
    // The store keeps the habits exactly as sent.
    EXPECT_EQ(SessionStore::habits(*server, QStringLiteral("demo")), habits);

    const Answer info = call("GET", kUserInfo, token);
    // User info echoes saved habits as a nested object, as the last key before the closing brace.
    EXPECT_TRUE(info.body.contains(",\"pcUserHabits\":" + habits + '}')) << info.body.toStdString();

    // Each body must be refused: "value" has to be a string that itself holds a JSON object.
    const QByteArray bad[] = {
        R"({"value":{"FontSize":"12"}})", // an object, not a string holding one
        R"({"value":"[1,2]"})",
        R"({"value":"not json"})",
        R"({"value":12})",
        R"({"other":"{}"})",
        "garbage",
    };
    for (const QByteArray& body : bad) {
        SCOPED_TRACE(body.toStdString());
        const Answer a = call("POST", kSaveHabits, token, body);
        EXPECT_EQ(a.json["code"].toString(), "500");
        EXPECT_EQ(a.json["message"].toString(), QStringLiteral("参数错误"));
        EXPECT_FALSE(a.json["success"].toBool());
    }
    // Refused saves leave the earlier habits untouched.
    EXPECT_EQ(SessionStore::habits(*server, QStringLiteral("demo")), habits);

    // With the last argument true, the habits come back as a JSON string rather than a nested
    // object, as the next check shows.
    SessionStore::setHabits(*server, QStringLiteral("demo"), habits, true);
    const QJsonObject data = call("GET", kUserInfo, token).json["data"].toObject();
    EXPECT_EQ(data["pcUserHabits"].toString(), QString::fromUtf8(habits));
}

TEST_F(SessionRoutesTest, LogOutEndsTheToken)
{
    const QString token = login("demo", "demo123");
    const QString other = login("member", "member123");
    // Sign-out accepts a query string.
    const Answer a = call("GET", std::string(kLogOut) + "?r=77", token);
    EXPECT_EQ(a.json["code"].toString(), "200");
    EXPECT_TRUE(a.json["success"].toBool());
    // Sign-out ends the token in the store, so it no longer maps to a user and user info answers
    // 401.
    EXPECT_TRUE(SessionStore::tokenEnded(*server, token));
    EXPECT_EQ(SessionStore::userOfToken(*server, token), "");
    EXPECT_EQ(call("GET", kUserInfo, token).json["code"].toString(), "401");
    // Another user's token stays live.
    EXPECT_EQ(call("GET", kUserInfo, other).json["code"].toString(), "200");

    // Sign-out reports success even with no token, and again with a token that has already ended.
    EXPECT_TRUE(call("GET", kLogOut).json["success"].toBool());
    EXPECT_TRUE(call("GET", kLogOut, token).json["success"].toBool());
}

TEST_F(SessionRoutesTest, ALaterSignInSupersedesEarlierTokens)
{
    const QString first = login("demo", "demo123");
    const QString member = login("member", "member123");
    // The first token is not superseded yet; the member's sign-in does not count, since it is
    // another user.
    EXPECT_EQ(call("GET", kMultiHost, first).body, QByteArray(R"({"code":"200","data":false,"message":"success","success":true})"));

    // Signing in by demo's mobile number is a second sign-in of the same user.
    const QString second = login("13800000001", "demo123");
    // Only the earlier token reports true; the newest one and the other user's report false.
    EXPECT_TRUE(call("GET", kMultiHost, first).json["data"].toBool());
    EXPECT_FALSE(call("GET", kMultiHost, second).json["data"].toBool());
    EXPECT_FALSE(call("GET", kMultiHost, member).json["data"].toBool());
    // Superseded, but still signed in.
    EXPECT_EQ(call("GET", kUserInfo, first).json["code"].toString(), "200");

    // An OAuth sign-in with no cookie token also counts as a later sign-in, superseding `second`.
    const QString third = call("GET", std::string(kOauth) + "?oauthLoginValue=qr-demo", {}).json["data"].toObject()["token"].toString();
    ASSERT_FALSE(third.isEmpty());
    EXPECT_TRUE(call("GET", kMultiHost, second).json["data"].toBool());
    EXPECT_FALSE(call("GET", kMultiHost, third).json["data"].toBool());
}

TEST_F(SessionRoutesTest, OauthLoginTokenSignsInTheUserOfAKnownValue)
{
    UserSpec user;
    user.userName = QStringLiteral("scanner");
    user.password = QStringLiteral("pw");
    // A space, a slash, a plus, an equals sign and a non-ASCII character test that the query value
    // is percent-decoded before lookup.
    user.oauthValues = {QStringLiteral("a b/c+d=中")};
    ASSERT_TRUE(SessionStore::addUser(*server, user));

    const Answer known = call("GET", std::string(kOauth) + "?oauthLoginValue=a%20b%2Fc%2Bd%3D%E4%B8%AD");
    ASSERT_EQ(known.json["code"].toString(), "200");
    const QJsonObject data = known.json["data"].toObject();
    // On success the inner message is empty.
    EXPECT_EQ(data["message"].toString(), "");
    EXPECT_EQ(data["oauthRelResp"]["status"].toString(), "ok");
    EXPECT_EQ(data["oauthRelResp"]["msg"].toString(), QStringLiteral("绑定成功"));
    EXPECT_EQ(SessionStore::userOfToken(*server, data["token"].toString()), "scanner");

    // Each query must be refused: an unknown value, an empty value, no parameter at all, and the
    // value without its last character with `+` in place of `%20`.
    for (const char* query : {"?oauthLoginValue=expired", "?oauthLoginValue=", "", "?oauthLoginValue=a+b%2Fc%2Bd%3D"}) {
        SCOPED_TRACE(query);
        const Answer unknown = call("GET", std::string(kOauth) + query);
        // A refusal still carries code "200"; the failure shows only inside "data".
        EXPECT_EQ(unknown.json["code"].toString(), "200");
        const QJsonObject d = unknown.json["data"].toObject();
        EXPECT_EQ(d["token"].toString(), "");
        EXPECT_EQ(d["message"].toString(), QStringLiteral("二维码已失效，请重新扫码"));
        EXPECT_EQ(d["oauthRelResp"]["status"].toString(), "fail");
        EXPECT_EQ(d["oauthRelResp"]["msg"].toString(), QStringLiteral("绑定失败"));
    }
}

TEST_F(SessionRoutesTest, PasswordsAreHashedAndSeedingAgainKeepsUsersTokensAndHabits)
{
    const QString token = login("demo", "demo123");
    const QByteArray habits = R"({"FontSize":"10"})";
    // Habits are saved first so the restart can be checked for them.
    ASSERT_EQ(call("POST", kSaveHabits, token, "{\"value\":" + JsonString(QString::fromUtf8(habits)) + '}').json["code"].toString(), "200");

    // Destroying the server closes the database before its file is read.
    server.reset();
    QFile file(dataDir.filePath(QStringLiteral("devserver.sqlite")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // The user name is stored as readable bytes, but neither seeded password appears anywhere in
    // the file.
    EXPECT_TRUE(content.contains("demo"));
    EXPECT_FALSE(content.contains("demo123"));
    EXPECT_FALSE(content.contains("member123"));
    file.close();

    // Starting again on the same dataDir also runs seedDemo again, which must not reset tokens,
    // habits or passwords.
    start();
    EXPECT_EQ(SessionStore::userOfToken(*server, token), "demo");
    EXPECT_EQ(SessionStore::habits(*server, QStringLiteral("demo")), habits);
    EXPECT_FALSE(login("member", "member123").isEmpty());
}

} // namespace
