#pragma once

#include "DevServer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Users, sign-in tokens and saved habits of the local API server.
//
// Routes (installed by SessionStore::install, all JSON envelopes, status 200):
//   POST /api/sys/security/login            {"userNameOrMobile","password",...}
//                                            -> data {"token":"<32 hex>","expireAt":"yyyy-MM-ddTHH:mm:ss.zzzZ"}
//   GET  /api/user/oauthLoginToken?oauthLoginValue=V
//        V a QR sign-in token: signs its user in. V a binding the login
//        platform confirmed (a state with bindType and userId): with the
//        session cookie of the user whose userId the state named, adds the
//        platform identity to that user's userOauthInfos (source "50" for
//        bindType "02", "QQ" for "01") and answers oauthRelResp status "ok";
//        any other user gets "fail" and nothing is committed.
//   GET  /api/user/userInfo                  (signed in)
//   POST /api/user/savePcUserHabits          (signed in) {"value":"<JSON object text>"}
//   GET  /api/sys/security/logOut
//   GET  /api/user/validateMultiHostLogin    (signed in) -> data true when superseded
//
// The token travels in the cookie "fst" (`Cookie: fst=<token>;mac=<mac>`).
// A request to a route that needs a user, with a missing, unknown, ended or
// expired token, gets the not-signed-in body:
//   {"code":"401","message":"请求访问：<path>，认证失败，可能是未登录或未授权","success":false}
// Every new token of a user (login, QR sign-in, issueToken) marks the user's
// earlier live tokens as superseded; those keep working, but
// validateMultiHostLogin answers true for them.
//
// All functions below except install() need a started server (the database
// opens in DevServer::start). They are safe to call while requests run.
namespace devserver {

struct UserSpec {
    QString userName;  // the key: adding a user of the same name replaces it
    QString password;  // stored hashed
    QString mobile;    // signs in like the name; empty: none
    QByteArray userId = "1001"; // digits, sent as a raw JSON number (may exceed 2^53)
    QString userCode;
    QString roleCode = QStringLiteral("user");
    QStringList permissions;    // allPermissions, e.g. "/enterprise/chat/query"
    bool escapeSlashes = false; // allPermissions written with "\/" for "/"
    QString offEnterpriseFlag = QStringLiteral("0");
    QString changeAccountCount = QStringLiteral("0");
    bool isNewUser = false;
    bool refreshContentEncode = false;
    bool refreshContentPinyin = false;
    bool popupBindMobile = false;
    QByteArray userOauthInfos;  // JSON array text (sent as a JSON string); empty: ""
    QString multiToolRemind;
    QStringList oauthValues;    // oauthLoginValue values that sign this user in
    std::optional<QByteArray> habits; // JSON object text; none: no pcUserHabits key
    bool habitsAsString = false;      // pcUserHabits sent as a JSON string holding the object
};

// The two demo users seeded by velquora-devserver (and by tests that want
// them): a team editor and a team reader.
struct DemoSettings {
    QString userName = QStringLiteral("demo");
    QString password = QStringLiteral("demo123");
    QStringList permissions = {QStringLiteral("/chat/query"), QStringLiteral("/chat/operation"),
                               QStringLiteral("/enterprise/chat/query"), QStringLiteral("/enterprise/chat/operation")};
    QString userName2 = QStringLiteral("member");
    QString password2 = QStringLiteral("member123");
    QStringList permissions2 = {QStringLiteral("/chat/query"), QStringLiteral("/chat/operation"),
                                QStringLiteral("/enterprise/chat/query")};
};

class SessionStore {
public:
    // Registers the session routes; calling it again changes nothing.
    static void install(DevServer& server);

    // Adds the user, or replaces every setting of the user of that name
    // (including its QR values and habits). False when the database refuses.
    static bool addUser(DevServer& server, const UserSpec& user);
    // The demo users: userId 9007199254740993 / mobile 13800000001 / QR value
    // "qr-<name>" for the first, 10002 / 13800000002 / "qr-<name2>" for the
    // second. Adding them again keeps habits they saved.
    static QList<UserSpec> demoUsers(const DemoSettings& settings = {});
    static bool seedDemo(DevServer& server, const DemoSettings& settings = {});

    static void setHabits(DevServer& server, const QString& userName, std::optional<QByteArray> habits,
                          bool asString = false);
    static std::optional<QByteArray> habits(DevServer& server, const QString& userName);

    // Stores a new password of the user (hashed); false for an unknown user.
    static bool setPassword(DevServer& server, const QString& userName, const QString& password);

    // A new token of the user, as a login would make it ("" for an unknown user).
    static QString issueToken(DevServer& server, const QString& userName);
    // Ends the token, as logOut does.
    static void endToken(DevServer& server, const QString& token);
    // The user of a live token; "" when unknown, ended or expired.
    static QString userOfToken(DevServer& server, const QString& token);
    static bool tokenEnded(DevServer& server, const QString& token); // ended by logOut/endToken
    static bool tokenSuperseded(DevServer& server, const QString& token);

    // For other routes: the signed-in user of a request ("" when none), and
    // the reply for a request without one.
    static QString signedInUser(DevServer& server, const RecordedRequest& request);
    static DevServer::Reply notSignedIn(const RecordedRequest& request);
    // A value of the request's Cookie header(s); "" when absent.
    static QString cookieValue(const RecordedRequest& request, const QString& name);
    // Whether the user holds one of the rights (paths compared without case).
    // The caller holds the database lock or needs none.
    static bool hasRight(DevServer& server, const QString& userName, const QStringList& rights);
};

} // namespace devserver
