/*
 * Implements the account routes of the local API server. Each handler takes the database lock,
 * reads the query string, JSON body or form body, and checks the request in a fixed order. It
 * answers in one of three shapes: the shared envelope through refused and done, a bare OkReply, or
 * the five-field resultReply. SMS codes are rows of mobile, type, code and expiry: sendValidateSms
 * writes them, and codeMatches reads only unexpired ones. Each operation takes its code only after
 * its change is stored, so a refused request keeps the code for a retry, and storage failures
 * throw std::runtime_error instead of answering.
 */
#include "AccountApi.h"

#include "SessionApi.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <stdexcept>

namespace devserver {

namespace {

// 600000 ms: a code sent now stays live for 10 minutes unless an operation takes it first.
const qint64 kCodeLifetimeMs = 10LL * 60 * 1000;

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Refusal in the shared envelope: code "500", data null and success false, carrying the
// user-facing message.
DevServer::Reply refused(const QString& message)
{
    return JsonReply(Envelope(QStringLiteral("500"), "null", message, false));
}

DevServer::Reply done()
{
    return JsonReply(Envelope(QStringLiteral("200"), "null", QStringLiteral("success"), true));
}

// {"errorCode","code","message","data","success"} of the last three routes.
DevServer::Reply resultReply(bool ok, const QString& message)
{
    // Built by hand so the field order is fixed. Success gives code 200 with data and success
    // true; failure gives errorCode 400 and code 500 with both false.
    QByteArray out = "{\"errorCode\":" + JsonString(ok ? QString() : QStringLiteral("400"));
    out += ",\"code\":" + JsonString(ok ? QStringLiteral("200") : QStringLiteral("500"));
    out += ",\"message\":" + JsonString(message);
    out += ",\"data\":" + QByteArray(ok ? "true" : "false");
    out += ",\"success\":" + QByteArray(ok ? "true" : "false") + '}';
    return JsonReply(out);
}

bool knownSmsType(const QString& type)
{
    static const QStringList types = {QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03"),
                                      QStringLiteral("04"), QStringLiteral("05")};
    return types.contains(type);
}

QString liveCode(Db& db, const QString& mobile, const QString& type)
{
    // Only rows whose expiry is later than now count, so an expired code is ignored even though
    // its row stays until it is replaced or taken.
    Statement s = db.prepare("SELECT code FROM sms_codes WHERE mobile = ?1 AND sms_type = ?2 AND expires_ms > ?3");
    s.bind(1, mobile).bind(2, type).bind(3, QDateTime::currentMSecsSinceEpoch());
    return s.step() ? s.text(0) : QString();
}

bool codeMatches(Db& db, const QString& mobile, const QString& type, const QString& code)
{
    const QString live = liveCode(db, mobile, type);
    // Both sides must be non-empty, so an empty code never matches, and a pair with no live code
    // rejects every code.
    return !live.isEmpty() && !code.isEmpty() && live == code;
}

void takeCode(Db& db, const QString& mobile, const QString& type)
{
    // Deletes the pair's code whatever its expiry; callers run it only after their change
    // succeeded, so the same code cannot serve a second operation.
    Statement s = db.prepare("DELETE FROM sms_codes WHERE mobile = ?1 AND sms_type = ?2");
    s.bind(1, mobile).bind(2, type);
    s.exec();
}

bool nameTaken(Db& db, const QString& name)
{
    Statement s = db.prepare("SELECT 1 FROM users WHERE user_name = ?1");
    s.bind(1, name);
    return s.step();
}

bool mobileTaken(Db& db, const QString& mobile)
{
    // The mobile <> '' guard means an empty mobile is never reported as taken, however many users
    // have none.
    Statement s = db.prepare("SELECT 1 FROM users WHERE mobile <> '' AND mobile = ?1");
    s.bind(1, mobile);
    return s.step();
}

QString userOfMobile(Db& db, const QString& mobile)
{
    // The same guard makes an empty mobile map to no user, which updatePassword reports as an
    // unknown number.
    Statement s = db.prepare("SELECT user_name FROM users WHERE mobile <> '' AND mobile = ?1");
    s.bind(1, mobile);
    return s.step() ? s.text(0) : QString();
}

QString mobileOf(Db& db, const QString& userName)
{
    Statement s = db.prepare("SELECT mobile FROM users WHERE user_name = ?1");
    s.bind(1, userName);
    return s.step() ? s.text(0) : QString();
}

QJsonObject jsonBody(const RecordedRequest& r)
{
    return QJsonDocument::fromJson(r.body).object();
}

// A member as text: strings as they are, other values by their JSON text.
QString member(const QJsonObject& o, const char* name)
{
    const QJsonValue v = o.value(QLatin1String(name));
    // Numbers, null, arrays and objects give an empty string, and a JSON true gives "true", so a
    // forget member sent as a boolean never equals "True" in updatePassword.
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// A new user id: digits no other user has.
QString newUserId(Db& db)
{
    // Probes upward from 20001, one query per candidate, and returns the first id no row uses;
    // with 20001 and 20002 present it returns 20003.
    for (qint64 id = 20001;; ++id) {
        Statement s = db.prepare("SELECT 1 FROM users WHERE user_id = ?1");
        s.bind(1, QString::number(id));
        if (!s.step())
            return QString::number(id);
    }
}

DevServer::Reply checkUserName(DevServer& server, const RecordedRequest& r)
{
    auto lock = server.db().lock();
    const QString name = r.queryValue(QStringLiteral("userName"));
    // An empty name is reported as unavailable rather than free.
    return OkReply(!name.isEmpty() && !nameTaken(server.db(), name) ? "true" : "false");
}

DevServer::Reply validateMobile(DevServer& server, const RecordedRequest& r)
{
    auto lock = server.db().lock();
    const QString mobile = r.queryValue(QStringLiteral("mobile"));
    if (mobile.isEmpty())
        return refused(text("手机号码不能为空"));
    return OkReply(mobileTaken(server.db(), mobile) ? "false" : "true");
}

DevServer::Reply sendValidateSms(DevServer& server, const RecordedRequest& r)
{
    const QString mobile = r.queryValue(QStringLiteral("mobile"));
    const QString type = r.queryValue(QStringLiteral("smsType"));
    if (mobile.isEmpty())
        return refused(text("手机号码不能为空"));
    if (!knownSmsType(type))
        return refused(text("短信类型错误"));
    // bounded(1000000) yields 0 to 999999, and padding to six digits with '0' turns 42 into
    // 000042.
    const QString code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
    Db& db = server.db();
    // The code is drawn before the lock is taken; only the write needs the lock.
    auto lock = db.lock();
    // INSERT OR REPLACE lets a repeated request overwrite a row that conflicts on the table's key
    // instead of failing.
    Statement s = db.prepare("INSERT OR REPLACE INTO sms_codes (mobile, sms_type, code, expires_ms) VALUES (?1, ?2, ?3, ?4)");
    s.bind(1, mobile).bind(2, type).bind(3, code).bind(4, QDateTime::currentMSecsSinceEpoch() + kCodeLifetimeMs);
    if (!s.exec())
        throw std::runtime_error(s.error().toStdString());
    return done();
}

DevServer::Reply checkSendSms(DevServer& server, const RecordedRequest& r)
{
    auto lock = server.db().lock();
    const bool ok = codeMatches(server.db(), r.queryValue(QStringLiteral("mobile")), r.queryValue(QStringLiteral("smsType")),
                                r.queryValue(QStringLiteral("code")));
    // A wrong code still answers code 200 with success true; only data false marks the mismatch,
    // and the stored code stays in place.
    if (!ok)
        return JsonReply(Envelope(QStringLiteral("200"), "false", text("验证码不正确"), true));
    return OkReply("true");
}

DevServer::Reply registerUser(DevServer& server, const RecordedRequest& r)
{
    const QJsonObject o = jsonBody(r);
    const QString name = member(o, "userName");
    const QString mobile = member(o, "mobile");
    const QString password = member(o, "password");
    const QString code = member(o, "validateCode");
    Db& db = server.db();
    auto lock = db.lock();
    // Checks run in this order: code, name rule, password rule, name free, mobile free; the first
    // failure decides the message.
    if (!codeMatches(db, mobile, QStringLiteral("01"), code))
        return refused(text("验证码不正确"));
    if (!AccountStore::validUserName(name))
        return refused(text("账号名称须为5~16位大小写字母、数字自由组合,不支持纯数字、纯字母"));
    if (!AccountStore::validPassword(password))
        return refused(text("密码须为6~18位大小写字母、数字、特殊符号自由组合,不支持纯数字、纯字母、纯特殊符号"));
    if (nameTaken(db, name))
        return refused(text("账号名称已被使用"));
    if (mobileTaken(db, mobile))
        return refused(text("手机号码已被使用"));
    UserSpec user;
    user.userName = name;
    user.password = password;
    user.mobile = mobile;
    user.userId = newUserId(db).toLatin1();
    user.isNewUser = true;
    user.permissions = {QStringLiteral("/chat/query"), QStringLiteral("/chat/operation")};
    if (!SessionStore::addUser(server, user))
        throw std::runtime_error("cannot store the user");
    // Taken only after the user is stored; any refusal above leaves the code live for another try.
    takeCode(db, mobile, QStringLiteral("01"));
    return done();
}

DevServer::Reply updatePassword(DevServer& server, const RecordedRequest& r)
{
    const QJsonObject o = jsonBody(r);
    const QString password = member(o, "password");
    const QString forget = member(o, "forget");
    Db& db = server.db();
    auto lock = db.lock();
    QString userName;
    QString mobile;
    // Only the exact string "True" selects the forgotten-password path; any other value, a missing
    // member included, acts on the signed-in user.
    if (forget == QLatin1String("True")) {
        mobile = member(o, "mobile");
        // The code is checked before the mobile is looked up, so an unknown mobile with no code is
        // reported as a wrong code.
        if (!codeMatches(db, mobile, QStringLiteral("03"), member(o, "validateCode")))
            return refused(text("验证码不正确"));
        userName = userOfMobile(db, mobile);
        if (userName.isEmpty())
            return refused(text("手机号码不存在"));
    } else {
        userName = SessionStore::signedInUser(server, r);
        if (userName.isEmpty())
            return SessionStore::notSignedIn(r);
    }
    // The two passwords are compared before the rule is applied, so a mismatch is reported even
    // when both break the rule.
    if (password != member(o, "rePassword"))
        return refused(text("两次输入的密码不一致"));
    if (!AccountStore::validPassword(password))
        return refused(text("密码须为6~18位大小写字母、数字、特殊符号自由组合,不支持纯数字、纯字母、纯特殊符号"));
    if (!SessionStore::setPassword(server, userName, password))
        throw std::runtime_error("cannot store the password");
    // mobile is set only on the forgotten-password path, so the signed-in path takes no code.
    if (!mobile.isEmpty())
        takeCode(db, mobile, QStringLiteral("03"));
    return done();
}

DevServer::Reply bindMobile(DevServer& server, const RecordedRequest& r)
{
    Db& db = server.db();
    auto lock = db.lock();
    const QString userName = SessionStore::signedInUser(server, r);
    if (userName.isEmpty())
        return SessionStore::notSignedIn(r);
    const QJsonObject o = jsonBody(r);
    const QString mobile = member(o, "mobile");
    // sendValidateSms refuses an empty mobile, so no code is ever stored for one and an empty
    // mobile fails here.
    if (!codeMatches(db, mobile, QStringLiteral("02"), member(o, "validateCode")))
        return refused(text("验证码不正确"));
    // A mobile already held by any user, the caller included, is refused.
    if (mobileTaken(db, mobile))
        return refused(text("手机号码已被使用"));
    Statement s = db.prepare("UPDATE users SET mobile = ?2 WHERE user_name = ?1");
    s.bind(1, userName).bind(2, mobile);
    if (!s.exec())
        throw std::runtime_error(s.error().toStdString());
    takeCode(db, mobile, QStringLiteral("02"));
    return done();
}

DevServer::Reply updateUserName(DevServer& server, const RecordedRequest& r)
{
    Db& db = server.db();
    auto lock = db.lock();
    const QString userName = SessionStore::signedInUser(server, r);
    if (userName.isEmpty())
        return SessionStore::notSignedIn(r);
    const QString name = r.queryValue(QStringLiteral("userName"));
    if (!AccountStore::validUserName(name))
        return refused(text("账号名称须为5~16位大小写字母、数字自由组合,不支持纯数字、纯字母"));
    // The caller's own name is refused with its own message before nameTaken runs, which would
    // otherwise report it as used.
    if (name == userName)
        return refused(text("新账号名称与原名称相同"));
    if (nameTaken(db, name))
        return refused(text("账号名称已被使用"));
    // The name keys the user's rows everywhere; they all follow it.
    static const char* const renames[] = {
        "UPDATE users SET user_name = ?2, change_account_count = CAST(CAST(change_account_count AS INTEGER) + 1 AS TEXT)"
        " WHERE user_name = ?1",
        "UPDATE tokens SET user_name = ?2 WHERE user_name = ?1",
        "UPDATE user_oauth_values SET user_name = ?2 WHERE user_name = ?1",
        "UPDATE stored_files SET store = ?2 WHERE store = ?1",
        "UPDATE attachments SET store = ?2 WHERE store = ?1",
        "UPDATE storage_limits SET store = ?2 WHERE store = ?1",
        "UPDATE plates SET store = ?2 WHERE store = ?1",
        "UPDATE folders SET store = ?2 WHERE store = ?1",
        "UPDATE contents SET store = ?2 WHERE store = ?1",
        "UPDATE fast_replies SET store = ?2 WHERE store = ?1",
    };
    // Each statement moves rows keyed by the old name to the new one. change_account_count is
    // stored as text, so it is cast to an integer, incremented and cast back: "2" becomes "3". The
    // lambda stops at the first failing statement, and the rename is then reported as failed.
    const bool ok = db.transaction([&] {
        for (const char* sql : renames) {
            Statement s = db.prepare(sql);
            s.bind(1, userName).bind(2, name);
            if (!s.exec())
                return false;
        }
        return true;
    });
    if (!ok)
        throw std::runtime_error("cannot rename the user");
    return done();
}

DevServer::Reply cancelAccount(DevServer& server, const RecordedRequest& r)
{
    Db& db = server.db();
    auto lock = db.lock();
    const QString userName = SessionStore::signedInUser(server, r);
    if (userName.isEmpty())
        return SessionStore::notSignedIn(r);
    const QJsonObject o = jsonBody(r);
    // An empty or unparsable body gives the parameter error before any field is checked.
    if (o.isEmpty())
        return resultReply(false, text("参数错误"));
    const QString mobile = member(o, "mobile");
    // The mobile must be the one stored on the signed-in user; an empty one is refused even for a
    // user without a mobile.
    if (mobile.isEmpty() || mobile != mobileOf(db, userName))
        return resultReply(false, text("手机号码不正确"));
    if (!codeMatches(db, mobile, QStringLiteral("04"), member(o, "code")))
        return resultReply(false, text("验证码不正确"));
    if (member(o, "reason").trimmed().isEmpty())
        return resultReply(false, text("请填写注销原因"));
    // Tokens are marked ended rather than deleted, while the user's oauth values and user row are
    // removed; && stops at the first failing statement.
    const bool ok = db.transaction([&] {
        Statement tokens = db.prepare("UPDATE tokens SET ended = 1 WHERE user_name = ?1");
        tokens.bind(1, userName);
        Statement values = db.prepare("DELETE FROM user_oauth_values WHERE user_name = ?1");
        values.bind(1, userName);
        Statement user = db.prepare("DELETE FROM users WHERE user_name = ?1");
        user.bind(1, userName);
        return tokens.exec() && values.exec() && user.exec();
    });
    if (!ok)
        throw std::runtime_error("cannot remove the user");
    takeCode(db, mobile, QStringLiteral("04"));
    return resultReply(true, text("注销成功"));
}

DevServer::Reply modifyMobile(DevServer& server, const RecordedRequest& r)
{
    Db& db = server.db();
    auto lock = db.lock();
    const QString userName = SessionStore::signedInUser(server, r);
    if (userName.isEmpty())
        return SessionStore::notSignedIn(r);
    const QJsonObject o = jsonBody(r);
    const QString oldMobile = member(o, "oldMobile");
    const QString newMobile = member(o, "newMobile");
    if (oldMobile.isEmpty() || oldMobile != mobileOf(db, userName))
        return resultReply(false, text("原手机号码不正确"));
    if (!codeMatches(db, oldMobile, QStringLiteral("05"), member(o, "oldCode")))
        return resultReply(false, text("原手机号验证码不正确"));
    if (!codeMatches(db, newMobile, QStringLiteral("02"), member(o, "newCode")))
        return resultReply(false, text("新手机号验证码不正确"));
    // If newMobile equals the caller's current mobile, mobileTaken finds the caller's own row and
    // the change is refused.
    if (mobileTaken(db, newMobile))
        return resultReply(false, text("手机号码已被使用"));
    Statement s = db.prepare("UPDATE users SET mobile = ?2 WHERE user_name = ?1");
    s.bind(1, userName).bind(2, newMobile);
    if (!s.exec())
        throw std::runtime_error(s.error().toStdString());
    // Both codes are taken only after the new mobile is stored.
    takeCode(db, oldMobile, QStringLiteral("05"));
    takeCode(db, newMobile, QStringLiteral("02"));
    return resultReply(true, text("修改成功"));
}

DevServer::Reply unBind(DevServer& server, const RecordedRequest& r)
{
    Db& db = server.db();
    auto lock = db.lock();
    const QString userName = SessionStore::signedInUser(server, r);
    if (userName.isEmpty())
        return SessionStore::notSignedIn(r);
    // QUrlQuery does not turn '+' into a space, so it is replaced first; a literal plus sent as
    // %2B survives decoding.
    const QUrlQuery form(QString::fromUtf8(r.body).replace(QLatin1Char('+'), QLatin1Char(' ')));
    const QString id = form.queryItemValue(QStringLiteral("oauthInfoId"), QUrl::FullyDecoded);
    const QString source = form.queryItemValue(QStringLiteral("source"), QUrl::FullyDecoded);
    Statement read = db.prepare("SELECT user_oauth_infos FROM users WHERE user_name = ?1");
    read.bind(1, userName);
    if (!read.step())
        return resultReply(false, text("用户不存在"));
    // A stored value that is not a JSON array parses as an empty array, which ends in the
    // not-found reply.
    const QJsonArray infos = QJsonDocument::fromJson(read.text(0).toUtf8()).array();
    QJsonArray kept;
    bool found = false;
    for (const QJsonValue& v : infos) {
        const QJsonObject info = v.toObject();
        const QJsonValue idValue = info.value(QLatin1String("oauthInfoId"));
        // Ids may be stored as strings or numbers; a number 7 is compared as "7".
        const QString infoId = idValue.isString() ? idValue.toString() : QString::number(idValue.toInteger());
        // Only the first entry matching both id and source is dropped; later duplicates stay, and
        // an empty id matches nothing.
        if (!found && !id.isEmpty() && infoId == id && info.value(QLatin1String("source")).toString() == source)
            found = true;
        else
            kept.append(v);
    }
    if (!found)
        return resultReply(false, text("未找到绑定的账号"));
    Statement write = db.prepare("UPDATE users SET user_oauth_infos = ?2 WHERE user_name = ?1");
    // The remaining entries are written back as compact JSON in their original order.
    write.bind(1, userName).bind(2, QString::fromUtf8(QJsonDocument(kept).toJson(QJsonDocument::Compact)));
    if (!write.exec())
        throw std::runtime_error(write.error().toStdString());
    return resultReply(true, text("解绑成功"));
}

// The phone's SMS inbox: the live codes, newest first.
DevServer::Reply smsInbox(DevServer& server, const RecordedRequest&)
{
    Db& db = server.db();
    auto lock = db.lock();
    // Ordering by expiry, latest first, lists the most recently sent codes first, since every code
    // gets the same lifetime.
    Statement s = db.prepare("SELECT mobile, sms_type, code FROM sms_codes WHERE expires_ms > ?1 ORDER BY expires_ms DESC");
    s.bind(1, QDateTime::currentMSecsSinceEpoch());
    QString rows;
    // At most 200 rows are listed, and each cell is HTML-escaped.
    for (int n = 0; n < 200 && s.step(); ++n) {
        rows += QStringLiteral("<tr><td>%1</td><td>%2</td><td><b>%3</b></td></tr>")
                    .arg(s.text(0).toHtmlEscaped(), s.text(1).toHtmlEscaped(), s.text(2).toHtmlEscaped());
    }
    DevServer::Reply reply;
    reply.contentType = "text/html;charset=UTF-8";
    reply.body = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>SMS</title></head><body>"
                                "<h3>SMS codes</h3><table border=\"1\" cellpadding=\"4\"><tr><th>mobile</th><th>type</th>"
                                "<th>code</th></tr>%1</table><p><a href=\"/phone/sms\">refresh</a></p></body></html>")
                     .arg(rows)
                     .toUtf8();
    return reply;
}

} // namespace

void AccountStore::install(DevServer& server)
{
    using Route = DevServer::Reply (*)(DevServer&, const RecordedRequest&);
    // Each entry pairs a method and path with a handler of one shared signature, so a single loop
    // registers them all.
    const struct {
        const char* method;
        const char* path;
        Route route;
    } routes[] = {
        {"POST", "/api/user/checkUserName", checkUserName},
        {"GET", "/api/user/validateMobile", validateMobile},
        {"GET", "/api/sys/security/sendValidateSms", sendValidateSms},
        {"POST", "/api/sys/security/checkSendSms", checkSendSms},
        {"POST", "/api/sys/security/register", registerUser},
        {"POST", "/api/user/updatePassword", updatePassword},
        {"POST", "/api/user/bindMobileV1", bindMobile},
        {"POST", "/api/user/updateUserName", updateUserName},
        {"POST", "/api/sys/security/cancelAccount", cancelAccount},
        {"POST", "/api/sys/security/modifyMobile", modifyMobile},
        {"POST", "/api/sys/security/unBind", unBind},
        {"GET", "/phone/sms", smsInbox},
    };
    for (const auto& r : routes) {
        // The lambda keeps the server by reference, so the server must outlive its routes; the
        // handler pointer is copied into the lambda.
        server.addRoute(QLatin1String(r.method), QLatin1String(r.path),
                        [&server, route = r.route](const RecordedRequest& request) { return route(server, request); });
    }
}

QString AccountStore::smsCode(DevServer& server, const QString& mobile, const QString& smsType)
{
    // Returns an empty string when the database is not open, without taking the lock.
    if (!server.db().isOpen())
        return {};
    auto lock = server.db().lock();
    return liveCode(server.db(), mobile, smsType);
}

bool AccountStore::validUserName(const QString& name)
{
    // size() counts UTF-16 units. Only ASCII letters and digits pass, and both kinds must appear:
    // abc12 passes, 12345 and abcde fail, and abc_1 fails at the underscore.
    if (name.size() < 5 || name.size() > 16)
        return false;
    bool digit = false, letter = false;
    for (const QChar c : name) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = true;
        else if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
            letter = true;
        else
            return false;
    }
    return digit && letter;
}

bool AccountStore::validPassword(const QString& password)
{
    if (password.size() < 6 || password.size() > 18)
        return false;
    int kinds[3] = {0, 0, 0};
    for (const QChar c : password) {
        // Only 0x21 to 0x7E pass, which rules out spaces, control characters and anything
        // non-ASCII.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
            return false;
        if (c.isDigit())
            kinds[0] = 1;
        else if (c.isLetter())
            kinds[1] = 1;
        else
            kinds[2] = 1;
    }
    // At least two of the three kinds (digit, letter, other) must appear: abc123 and ab!@#$ pass,
    // while 123456 and !!!!!! fail.
    return kinds[0] + kinds[1] + kinds[2] >= 2;
}

} // namespace devserver
