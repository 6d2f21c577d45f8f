/*
 * Serves the sign-in and session routes of the dev server on top of its SQLite-style Db: password
 * login against salted PBKDF2 hashes, QR-value login and account binding, user info, saved habits,
 * logout and a multi-host check. A successful sign-in issues a random token that clients send back
 * in the "fst" cookie; signedInUser turns that cookie into a user name through liveTokenUser, and
 * the handlers then read or write the users row. issue marks a user's earlier unended tokens
 * superseded before inserting the new one, which is what validateMultiHostLogin reports. The
 * users, tokens, oauth_bindings and user_oauth_values tables are shared state, and most handlers
 * hold the Db lock while they use them.
 */
#include "SessionApi.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace devserver {

namespace {

// Seven days in milliseconds: 7 × 24 × 3600 × 1000 = 604,800,000, added to the issue time to get
// expires_ms.
const qint64 kTokenLifetimeMs = 7LL * 24 * 3600 * 1000;
// Only new hashes use this count; passwordMatches reads the count back from each stored hash, so
// hashes made with another count still verify.
const int kHashIterations = 20000;
// First '$' field of every stored hash; passwordMatches rejects any other scheme.
const char* const kHashScheme = "pbkdf2-sha256";

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Refusals go out through the JSON envelope with the code string "500", empty data, the message
// and a false flag.
DevServer::Reply refused(const QString& message)
{
    return JsonReply(Envelope(QStringLiteral("500"), {}, message, false));
}

// Takes bytes from OpenSSL's RAND_bytes and throws rather than return a buffer that was never
// filled.
QByteArray randomBytes(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), size) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return out;
}

// Derives 32 bytes, the SHA-256 output size, which passwordMatches also requires of the stored
// key; the password is hashed as its UTF-8 bytes.
QByteArray pbkdf2(const QString& password, const QByteArray& salt, int iterations)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(32, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char*>(out.data()))
        != 1)
        throw std::runtime_error("PKCS5_PBKDF2_HMAC failed");
    return out;
}

// Produces "pbkdf2-sha256$20000$<32 hex salt chars>$<64 hex key chars>"; a fresh 16-byte salt
// makes two hashes of the same password differ.
QString hashPassword(const QString& password)
{
    const QByteArray salt = randomBytes(16);
    return QStringLiteral("%1$%2$%3$%4")
        .arg(QLatin1String(kHashScheme))
        .arg(kHashIterations)
        .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(pbkdf2(password, salt, kHashIterations).toHex()));
}

// A stored value is accepted only with exactly four '$' fields, the known scheme, a positive
// iteration count and a 32-byte key; "pbkdf2-sha256$0$…" fails on the count before any hashing.
bool passwordMatches(const QString& password, const QString& stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String(kHashScheme))
        return false;
    bool numberOk = false;
    const int iterations = parts[1].toInt(&numberOk);
    const QByteArray expected = QByteArray::fromHex(parts[3].toLatin1());
    if (!numberOk || iterations <= 0 || expected.size() != 32)
        return false;
    const QByteArray actual = pbkdf2(password, QByteArray::fromHex(parts[2].toLatin1()), iterations);
    // CRYPTO_memcmp takes the same time wherever the bytes differ; both buffers are 32 bytes by
    // this point.
    return CRYPTO_memcmp(actual.constData(), expected.constData(), size_t(actual.size())) == 0;
}

QString isoTime(qint64 ms)
{
    // For example 0 becomes "1970-01-01T00:00:00.000Z".
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

QByteArray jsonBool(bool value)
{
    return value ? "true" : "false";
}

// A user id goes out as a raw JSON number when it is one, digit for digit.
QByteArray jsonUserId(const QByteArray& id)
{
    // "9007199254740993" goes out unquoted as 9007199254740993, while "abc" becomes the JSON
    // string "abc".
    static const QRegularExpression number(QStringLiteral("^-?[0-9]+$"));
    return number.match(QString::fromLatin1(id)).hasMatch() ? id : JsonString(QString::fromUtf8(id));
}

QByteArray permissionsJson(const QStringList& paths)
{
    // Compact array text such as ["/a","/b"], stored as text in the permissions column.
    return QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact);
}

bool dbReady(DevServer& server)
{
    return server.db().isOpen();
}

// The token of a user that no logOut ended and that has not expired.
QString liveTokenUser(Db& db, const QString& token)
{
    if (token.isEmpty())
        return {};
    // The join drops tokens whose user row is gone; a superseded token still counts here as long
    // as it is not ended and expires_ms is later than now.
    Statement s = db.prepare("SELECT t.user_name FROM tokens t JOIN users u ON u.user_name = t.user_name"
                             " WHERE t.token = ?1 AND t.ended = 0 AND t.expires_ms > ?2");
    s.bind(1, token).bind(2, QDateTime::currentMSecsSinceEpoch());
    return s.step() ? s.text(0) : QString();
}

// What issue hands back: the new token and its expiry in epoch milliseconds.
struct Issued {
    QString token;
    qint64 expiresMs = 0;
};

// The token is 16 random bytes as 32 hex characters. Each call supersedes the user's unended
// tokens and adds one, so after two logins the first token is live but superseded.
Issued issue(Db& db, const QString& userName)
{
    Issued out;
    out.token = QString::fromLatin1(randomBytes(16).toHex());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    out.expiresMs = now + kTokenLifetimeMs;
    // Both statements run in one transaction, so a failed insert does not leave the old tokens
    // marked without a new one; failure throws.
    const bool stored = db.transaction([&] {
        Statement mark = db.prepare("UPDATE tokens SET superseded = 1 WHERE user_name = ?1 AND ended = 0");
        mark.bind(1, userName);
        Statement add = db.prepare("INSERT INTO tokens (token, user_name, issued_ms, expires_ms) VALUES (?1, ?2, ?3, ?4)");
        add.bind(1, out.token).bind(2, userName).bind(3, now).bind(4, out.expiresMs);
        return mark.exec() && add.exec();
    });
    if (!stored)
        throw std::runtime_error("cannot store the token");
    return out;
}

// Builds the JSON by hand so key order and number formatting stay fixed; returns an empty array
// when the user row is missing.
QByteArray userInfoJson(Db& db, const QString& userName)
{
    Statement s = db.prepare("SELECT user_id, user_code, user_name, mobile, role_code, permissions, escape_slashes,"
                             " is_new_user, refresh_content_encode, refresh_content_pinyin, popup_bind_mobile,"
                             " off_enterprise_flag, change_account_count, user_oauth_infos, multi_tool_remind,"
                             " habits, habits_as_string FROM users WHERE user_name = ?1");
    s.bind(1, userName);
    if (!s.step())
        return {};
    QByteArray permissions = s.text(5).toUtf8();
    // With escape_slashes set, "/enterprise/chat/x" is written as "\/enterprise\/chat\/x", the
    // same JSON string value.
    if (s.int64(6))
        permissions.replace("/", "\\/");
    QByteArray out = "{\"userId\":" + jsonUserId(s.text(0).toUtf8());
    out += ",\"userCode\":" + JsonString(s.text(1));
    out += ",\"userName\":" + JsonString(s.text(2));
    out += ",\"mobile\":" + JsonString(s.text(3));
    out += ",\"roleCode\":" + JsonString(s.text(4));
    // The permissions text is pasted in raw, so it has to be valid JSON as stored by addUser.
    out += ",\"allPermissions\":" + permissions;
    out += ",\"isNewUser\":" + jsonBool(s.int64(7));
    out += ",\"refreshContentEncode\":" + jsonBool(s.int64(8));
    out += ",\"refreshContentPinyin\":" + jsonBool(s.int64(9));
    out += ",\"popupBindMobile\":" + jsonBool(s.int64(10));
    // These four columns are always sent as JSON strings, even when they hold digits.
    out += ",\"offEnterpriseFlag\":" + JsonString(s.text(11));
    out += ",\"changeAccountCount\":" + JsonString(s.text(12));
    out += ",\"userOauthInfos\":" + JsonString(s.text(13));
    out += ",\"multiToolRemind\":" + JsonString(s.text(14));
    // The key is left out when habits is NULL; with habits_as_string set, the stored text is sent
    // quoted as a string, otherwise pasted raw as JSON.
    if (!s.isNull(15))
        out += ",\"pcUserHabits\":" + (s.int64(16) ? JsonString(s.text(15)) : s.text(15).toUtf8());
    out += '}';
    return out;
}

// True only when the whole text parses as a JSON object; arrays, scalars and trailing junk fail.
bool isJsonObjectText(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    return error.error == QJsonParseError::NoError && doc.isObject();
}

// Expects a JSON body with userNameOrMobile and password; the name may match a user name or a
// non-empty mobile.
DevServer::Reply login(DevServer& server, const RecordedRequest& r)
{
    const QJsonDocument doc = QJsonDocument::fromJson(r.body);
    if (!doc.isObject())
        return refused(text("参数错误"));
    const QString nameOrMobile = doc[QLatin1String("userNameOrMobile")].toString();
    const QString password = doc[QLatin1String("password")].toString();

    Db& db = server.db();
    auto lock = db.lock();
    // A name match first, then users with that mobile.
    Statement s = db.prepare("SELECT user_name, password_hash FROM users WHERE user_name = ?1 OR (mobile <> '' AND mobile = ?1)"
                             " ORDER BY user_name = ?1 DESC");
    s.bind(1, nameOrMobile);
    QString userName;
    // Tries rows in order until one hash matches; an empty name skips the query entirely, and the
    // ORDER BY makes an exact name match get tried before users sharing that mobile.
    while (userName.isEmpty() && !nameOrMobile.isEmpty() && s.step()) {
        if (passwordMatches(password, s.text(1)))
            userName = s.text(0);
    }
    if (userName.isEmpty())
        return refused(text("用户名或密码错误"));
    // A new token supersedes the user's earlier ones, which validateMultiHostLogin then reports on
    // the other hosts.
    const Issued issued = issue(db, userName);
    return OkReply("{\"token\":" + JsonString(issued.token) + ",\"expireAt\":" + JsonString(isoTime(issued.expiresMs)) + '}');
}

// Binding replies share one shape, with an empty token and the outcome only in
// oauthRelResp.status.
DevServer::Reply bindingAnswer(bool ok, const QString& msg)
{
    return OkReply("{\"token\":\"\",\"message\":\"\",\"oauthRelResp\":{\"msg\":" + JsonString(msg) + ",\"status\":"
                   + (ok ? "\"ok\"" : "\"fail\"") + "}}");
}

// A binding the login platform confirmed: committed only for the signed-in
// user the state named, whatever the state says besides.
DevServer::Reply commitBinding(DevServer& server, const RecordedRequest& r, const QString& tokenNum,
                               const QString& bindType, const QString& userId, const QString& identity)
{
    Db& db = server.db();
    // The caller holds the Db lock; the cookie's user must be the one whose user_id the pending
    // binding recorded.
    const QString userName = SessionStore::signedInUser(server, r);
    if (userName.isEmpty())
        return SessionStore::notSignedIn(r);
    Statement user = db.prepare("SELECT user_id, user_oauth_infos FROM users WHERE user_name = ?1");
    user.bind(1, userName);
    if (!user.step() || user.text(0) != userId)
        return bindingAnswer(false, text("绑定失败，账号不一致"));
    // bindType "01" maps to source "QQ"; any other value maps to "50".
    const QString source = bindType == QLatin1String("01") ? QStringLiteral("QQ") : QStringLiteral("50");
    // Text that is not a JSON array gives an empty array, so the new entry starts a fresh list.
    QJsonArray infos = QJsonDocument::fromJson(user.text(1).toUtf8()).array();
    // At most one binding per source: a second binding for the same source is refused.
    for (const QJsonValue& v : std::as_const(infos)) {
        if (v.toObject().value(QLatin1String("source")).toString() == source)
            return bindingAnswer(false, text("该账号已绑定"));
    }
    QJsonObject info;
    info.insert(QStringLiteral("source"), source);
    info.insert(QStringLiteral("nickName"), identity);
    // bounded excludes its upper end, so the id is a six-digit number from 100000 to 999998.
    info.insert(QStringLiteral("oauthInfoId"), QString::number(QRandomGenerator::system()->bounded(100000, 999999)));
    infos.append(info);
    // Updating the user and deleting the pending binding together means a confirmed token_num
    // cannot commit twice.
    const bool ok = db.transaction([&] {
        Statement write = db.prepare("UPDATE users SET user_oauth_infos = ?2 WHERE user_name = ?1");
        write.bind(1, userName).bind(2, QString::fromUtf8(QJsonDocument(infos).toJson(QJsonDocument::Compact)));
        Statement done = db.prepare("DELETE FROM oauth_bindings WHERE token_num = ?1");
        done.bind(1, tokenNum);
        return write.exec() && done.exec();
    });
    if (!ok)
        throw std::runtime_error("cannot store the binding");
    return bindingAnswer(true, text("绑定成功"));
}

// The value is first tried as a pending binding; otherwise it is a QR login value mapped to a user
// in user_oauth_values.
DevServer::Reply oauthLoginToken(DevServer& server, const RecordedRequest& r)
{
    const QString value = r.queryValue(QStringLiteral("oauthLoginValue"));
    Db& db = server.db();
    // The lock covers the whole call, including commitBinding, which takes no lock of its own.
    auto lock = db.lock();
    if (!value.isEmpty()) {
        Statement pending = db.prepare("SELECT bind_type, user_id, identity FROM oauth_bindings WHERE token_num = ?1");
        pending.bind(1, value);
        if (pending.step())
            return commitBinding(server, r, value, pending.text(0), pending.text(1), pending.text(2));
    }
    QString userName;
    if (!value.isEmpty()) {
        Statement s = db.prepare("SELECT o.user_name FROM user_oauth_values o JOIN users u ON u.user_name = o.user_name"
                                 " WHERE o.value = ?1");
        s.bind(1, value);
        if (s.step())
            userName = s.text(0);
    }
    // An unknown or empty value still gets an OK reply, with an empty token and a fail status in
    // the body.
    if (userName.isEmpty()) {
        return OkReply("{\"token\":\"\",\"message\":" + JsonString(text("二维码已失效，请重新扫码"))
                  + ",\"oauthRelResp\":{\"msg\":" + JsonString(text("绑定失败")) + ",\"status\":\"fail\"}}");
    }
    const Issued issued = issue(db, userName);
    return OkReply("{\"token\":" + JsonString(issued.token) + ",\"message\":\"\",\"oauthRelResp\":{\"msg\":"
              + JsonString(text("绑定成功")) + ",\"status\":\"ok\"}}");
}

// The user row exists here, because liveTokenUser joins users, so userInfoJson returns a non-empty
// object.
DevServer::Reply userInfo(DevServer& server, const RecordedRequest& r)
{
    auto lock = server.db().lock();
    const QString userName = SessionStore::signedInUser(server, r);
    if (userName.isEmpty())
        return SessionStore::notSignedIn(r);
    return OkReply(userInfoJson(server.db(), userName));
}

DevServer::Reply savePcUserHabits(DevServer& server, const RecordedRequest& r)
{
    auto lock = server.db().lock();
    const QString userName = SessionStore::signedInUser(server, r);
    if (userName.isEmpty())
        return SessionStore::notSignedIn(r);
    // The body's value must be a string holding object text: {"value":"{\"a\":1}"} is stored,
    // {"value":{"a":1}} is refused.
    const QJsonValue value = QJsonDocument::fromJson(r.body)[QLatin1String("value")];
    if (!value.isString() || !isJsonObjectText(value.toString().toUtf8()))
        return refused(text("参数错误"));
    // Only habits changes; habits_as_string keeps whatever addUser or setHabits last set.
    Statement s = server.db().prepare("UPDATE users SET habits = ?2 WHERE user_name = ?1");
    s.bind(1, userName).bind(2, value.toString());
    if (!s.exec())
        throw std::runtime_error(s.error().toStdString());
    return OkReply("null");
}

// Replies "null" whether or not the cookie named a known token.
DevServer::Reply logOut(DevServer& server, const RecordedRequest& r)
{
    SessionStore::endToken(server, SessionStore::cookieValue(r, QStringLiteral("fst")));
    return OkReply("null");
}

DevServer::Reply validateMultiHostLogin(DevServer& server, const RecordedRequest& r)
{
    auto lock = server.db().lock();
    const QString token = SessionStore::cookieValue(r, QStringLiteral("fst"));
    if (liveTokenUser(server.db(), token).isEmpty())
        return SessionStore::notSignedIn(r);
    // true once a later sign-in of the same user has superseded this cookie's token.
    return OkReply(jsonBool(SessionStore::tokenSuperseded(server, token)));
}

} // namespace

// Registers each handler under its HTTP method and path; the lambdas keep a reference to server,
// so the server must outlive its routes.
void SessionStore::install(DevServer& server)
{
    using Route = DevServer::Reply (*)(DevServer&, const RecordedRequest&);
    const struct {
        const char* method;
        const char* path;
        Route route;
    } routes[] = {
        {"POST", "/api/sys/security/login", login},
        {"GET", "/api/user/oauthLoginToken", oauthLoginToken},
        {"GET", "/api/user/userInfo", userInfo},
        {"POST", "/api/user/savePcUserHabits", savePcUserHabits},
        {"GET", "/api/sys/security/logOut", logOut},
        {"GET", "/api/user/validateMultiHostLogin", validateMultiHostLogin},
    };
    for (const auto& r : routes) {
        server.addRoute(QLatin1String(r.method), QLatin1String(r.path),
                        [&server, route = r.route](const RecordedRequest& request) { return route(server, request); });
    }
}

// Refuses when the database is closed or the name is empty. INSERT OR REPLACE overwrites a
// conflicting row, and the user's QR login values are then replaced wholesale.
bool SessionStore::addUser(DevServer& server, const UserSpec& user)
{
    if (!dbReady(server) || user.userName.isEmpty())
        return false;
    const QString hash = hashPassword(user.password);
    Db& db = server.db();
    return db.transaction([&] {
        Statement s = db.prepare(
            "INSERT OR REPLACE INTO users (user_name, password_hash, mobile, user_id, user_code, role_code, permissions,"
            " escape_slashes, off_enterprise_flag, change_account_count, is_new_user, refresh_content_encode,"
            " refresh_content_pinyin, popup_bind_mobile, user_oauth_infos, multi_tool_remind, habits, habits_as_string)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)");
        s.bind(1, user.userName).bind(2, hash).bind(3, user.mobile).bind(4, QString::fromUtf8(user.userId));
        s.bind(5, user.userCode).bind(6, user.roleCode).bind(7, QString::fromUtf8(permissionsJson(user.permissions)));
        s.bind(8, int(user.escapeSlashes)).bind(9, user.offEnterpriseFlag).bind(10, user.changeAccountCount);
        s.bind(11, int(user.isNewUser)).bind(12, int(user.refreshContentEncode)).bind(13, int(user.refreshContentPinyin));
        s.bind(14, int(user.popupBindMobile)).bind(15, QString::fromUtf8(user.userOauthInfos)).bind(16, user.multiToolRemind);
        // NULL habits make userInfoJson leave out pcUserHabits.
        if (user.habits)
            s.bind(17, QString::fromUtf8(*user.habits));
        else
            s.bindNull(17);
        s.bind(18, int(user.habitsAsString));
        if (!s.exec())
            return false;
        // Clearing first means values dropped from the spec no longer sign this user in.
        Statement clear = db.prepare("DELETE FROM user_oauth_values WHERE user_name = ?1");
        clear.bind(1, user.userName);
        if (!clear.exec())
            return false;
        for (const QString& value : user.oauthValues) {
            Statement add = db.prepare("INSERT OR REPLACE INTO user_oauth_values (value, user_name) VALUES (?1, ?2)");
            add.bind(1, value).bind(2, user.userName);
            if (!add.exec())
                return false;
        }
        return true;
    });
}

// The editor's id 9007199254740993 is 2^53 + 1, so userInfo has to send it as raw digits through
// jsonUserId; each user's QR value is "qr-" plus its name.
QList<UserSpec> SessionStore::demoUsers(const DemoSettings& settings)
{
    UserSpec editor;
    editor.userName = settings.userName;
    editor.password = settings.password;
    editor.mobile = QStringLiteral("13800000001");
    editor.userId = "9007199254740993";
    editor.userCode = QStringLiteral("VQ0001");
    editor.roleCode = QStringLiteral("admin");
    editor.permissions = settings.permissions;
    // Stores a one-entry binding list with source "50"; commitBinding therefore refuses a second
    // source-"50" binding for the editor.
    editor.userOauthInfos = R"([{"source":"50","nickName":")" + QStringLiteral("演示微信").toUtf8() + R"(","oauthInfoId":"7001"}])";
    editor.oauthValues = {QStringLiteral("qr-") + settings.userName};

    UserSpec reader;
    reader.userName = settings.userName2;
    reader.password = settings.password2;
    reader.mobile = QStringLiteral("13800000002");
    reader.userId = "10002";
    reader.userCode = QStringLiteral("VQ0002");
    reader.permissions = settings.permissions2;
    reader.oauthValues = {QStringLiteral("qr-") + settings.userName2};
    return {editor, reader};
}

bool SessionStore::seedDemo(DevServer& server, const DemoSettings& settings)
{
    // Each user is copied so its habits can be read from the current row before addUser replaces
    // that row, which keeps habits saved by earlier runs.
    for (UserSpec user : demoUsers(settings)) {
        user.habits = habits(server, user.userName);
        if (!addUser(server, user))
            return false;
    }
    return true;
}

// Does nothing when the database is closed; an unknown user or a failed update goes unreported.
void SessionStore::setHabits(DevServer& server, const QString& userName, std::optional<QByteArray> habits, bool asString)
{
    if (!dbReady(server))
        return;
    Statement s = server.db().prepare("UPDATE users SET habits = ?2, habits_as_string = ?3 WHERE user_name = ?1");
    s.bind(1, userName).bind(3, int(asString));
    if (habits)
        s.bind(2, QString::fromUtf8(*habits));
    else
        s.bindNull(2);
    s.exec();
}

// nullopt covers a closed database, an unknown user and NULL habits alike.
std::optional<QByteArray> SessionStore::habits(DevServer& server, const QString& userName)
{
    if (!dbReady(server))
        return std::nullopt;
    Statement s = server.db().prepare("SELECT habits FROM users WHERE user_name = ?1");
    s.bind(1, userName);
    if (!s.step() || s.isNull(0))
        return std::nullopt;
    return s.text(0).toUtf8();
}

bool SessionStore::setPassword(DevServer& server, const QString& userName, const QString& password)
{
    if (!dbReady(server))
        return false;
    Statement s = server.db().prepare("UPDATE users SET password_hash = ?2 WHERE user_name = ?1");
    s.bind(1, userName).bind(2, hashPassword(password));
    // changes() > 0 makes an unknown user name return false.
    return s.exec() && server.db().changes() > 0;
}

// Empty when the database is closed or the user does not exist; otherwise the new token supersedes
// the user's earlier ones.
QString SessionStore::issueToken(DevServer& server, const QString& userName)
{
    if (!dbReady(server))
        return {};
    Db& db = server.db();
    auto lock = db.lock();
    Statement s = db.prepare("SELECT 1 FROM users WHERE user_name = ?1");
    s.bind(1, userName);
    return s.step() ? issue(db, userName).token : QString();
}

void SessionStore::endToken(DevServer& server, const QString& token)
{
    if (!dbReady(server) || token.isEmpty())
        return;
    // The row is kept with ended = 1, so tokenEnded can still report it.
    Statement s = server.db().prepare("UPDATE tokens SET ended = 1 WHERE token = ?1");
    s.bind(1, token);
    s.exec();
}

QString SessionStore::userOfToken(DevServer& server, const QString& token)
{
    return dbReady(server) ? liveTokenUser(server.db(), token) : QString();
}

// false both for an unknown token and for one never ended; an expired token that was ended still
// returns true.
bool SessionStore::tokenEnded(DevServer& server, const QString& token)
{
    if (!dbReady(server))
        return false;
    Statement s = server.db().prepare("SELECT ended FROM tokens WHERE token = ?1");
    s.bind(1, token);
    return s.step() && s.int64(0) != 0;
}

bool SessionStore::tokenSuperseded(DevServer& server, const QString& token)
{
    if (!dbReady(server))
        return false;
    Statement s = server.db().prepare("SELECT superseded FROM tokens WHERE token = ?1");
    s.bind(1, token);
    return s.step() && s.int64(0) != 0;
}

QString SessionStore::signedInUser(DevServer& server, const RecordedRequest& request)
{
    // The token comes from the "fst" cookie; a missing cookie gives an empty name.
    return userOfToken(server, cookieValue(request, QStringLiteral("fst")));
}

DevServer::Reply SessionStore::notSignedIn(const RecordedRequest& request)
{
    // A 401 envelope whose message quotes the requested path.
    return JsonReply(Envelope(QStringLiteral("401"), {},
                              QStringLiteral("请求访问：%1，认证失败，可能是未登录或未授权").arg(request.path), false));
}

// Scans every Cookie header with a case-insensitive header name and returns the first pair whose
// name matches; the value runs from the first '=' on, so "a=1; fst=ab=c" gives "ab=c".
QString SessionStore::cookieValue(const RecordedRequest& request, const QString& name)
{
    for (const auto& [header, value] : request.headers) {
        if (header.compare("Cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& pair : value.split(';')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq >= 0 && QString::fromUtf8(pair.left(eq).trimmed()) == name)
                return QString::fromUtf8(pair.mid(eq + 1).trimmed());
        }
    }
    return {};
}

// Compares each stored permission with each requested right ignoring case, so
// "/Enterprise/Chat/addPlateInfo" matches "/enterprise/chat/addplateinfo"; an unknown user or
// non-array text gives false.
bool SessionStore::hasRight(DevServer& server, const QString& userName, const QStringList& rights)
{
    Statement s = server.db().prepare("SELECT permissions FROM users WHERE user_name = ?1");
    s.bind(1, userName);
    if (!s.step())
        return false;
    for (const QJsonValue& v : QJsonDocument::fromJson(s.text(0).toUtf8()).array()) {
        for (const QString& right : rights) {
            if (v.toString().compare(right, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

} // namespace devserver
