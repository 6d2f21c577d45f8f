/*
 * Sends the account requests of the API client and reads their replies. Every request goes through
 * call, which holds user input with an ExclusiveApiWait on the main thread and then waits in
 * BlockingHttpPost. Replies are read as a TApiEnvelope; accepted, dataTrue and the SMS routines
 * differ in which field marks success and in who shows a refusal. Query values go through
 * QueryValue, JSON bodies through JsonWriter, and the ModifyMobile and CancelAccount bodies are
 * one table row written out as JSON.
 */
#include "net/AccountSecurity.h"

#include "core/MessageSink.h"
#include "data/JsonTables.h"
#include "data/JsonWriter.h"
#include "data/MemTable.h"
#include "net/GBusiness.h"

#include <QCoreApplication>
#include <QThread>

#include <exception>
#include <optional>

namespace {

// Fields a reply is read against when success is a Boolean; shared by accepted and
// SendValidateSms.
const char kEnvelopeResult[] = "code;data:T;errorCode;message;success:B";

bool onMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    // False before an application object exists, so such calls run without the input hold.
    return app && QThread::currentThread() == app->thread();
}

// One request with user input held on the main thread, so the dialog that
// asked takes no second press while it runs.
QString call(const QString& path, const QString& body, bool isJson, bool showErrors, bool isGet, bool suffix)
{
    // The hold is taken only on the main thread and ends when call returns, after BlockingHttpPost
    // has given its reply or failed.
    std::optional<ExclusiveApiWait> exclusive;
    if (onMainThread())
        exclusive.emplace();
    return BlockingHttpPost(path, body, isJson, showErrors, isGet, suffix);
}

QString json(JsonWriter& w)
{
    // The writer's bytes are read as UTF-8, so non-ASCII values pass through unchanged.
    return QString::fromUtf8(w.take());
}

// A routine whose success is `success` true and whose refusal is handed
// back in `message`.
bool accepted(const QString& path, const QString& body, bool isJson, bool suffix, QString& message)
{
    const QString reply = call(path, body, isJson, true, false, suffix);
    // An empty reply means the request failed; message stays as the caller left it.
    if (reply.isEmpty())
        return false;
    const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeResult));
    if (env.success())
        return true;
    // Only a reply that is read with success false overwrites message.
    message = env.message();
    return false;
}

// The server's refusal in the box the SMS routines use.
void showRefusal(const QString& message)
{
    // A blank or whitespace-only message is replaced by ApiFailureNotice().
    ShowMsgDialog(QStringLiteral("提示"), message.trimmed().isEmpty() ? ApiFailureNotice() : message, 0,
                  QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("1"));
}

// The last three routines: `data` must be exactly "true"; the message is
// cleared first, and a reply that cannot be read is a plain failure.
bool dataTrue(const QString& path, const QString& body, bool isJson, QString& message)
{
    message.clear();
    try {
        // showErrors is false, so these routines report only through message.
        const QString reply = call(path, body, isJson, false, false, true);
        if (reply.isEmpty())
            return false;
        const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeAccount));
        // An exact, case-sensitive text match: "True", "1" or " true" all count as failure.
        if (env.data() == QLatin1String("true"))
            return true;
        message = env.message();
    } catch (const std::exception&) {
    }
    return false;
}

// Builds a one-row table from a spec and writes it as JSON. Each field name is the part of a spec
// entry before the first ':' and takes the value at the same position; a spec entry without a
// value is not set, and extra values are dropped. Example: "mobile:T;code:T;reason:T" with {"a",
// "b", "c"} sets mobile "a", code "b" and reason "c".
QString oneRow(const QString& spec, const QStringList& values)
{
    MemTable t;
    DefineFieldsFromSpec(t, spec);
    t.Append();
    const QStringList names = spec.split(QLatin1Char(';'));
    for (qsizetype i = 0; i < names.size() && i < values.size(); ++i)
        t.FieldByName(names[i].section(QLatin1Char(':'), 0, 0)).SetString(values[i]);
    t.Post();
    return QString::fromUtf8(TJSONDB::ClientDataSetToJSON(t, false));
}

} // namespace

namespace account {

QString UnbindBody(const QString& oauthInfoId, bool qq)
{
    // The id is percent-encoded; source is the literal text "QQ" or "50".
    return QStringLiteral("oauthInfoId=") + QueryValue(oauthInfoId) + QStringLiteral("&source=")
        + (qq ? QStringLiteral("QQ") : QStringLiteral("50"));
}

QString ModifyMobileBody(const QString& oldMobile, const QString& oldCode, const QString& newMobile,
                         const QString& newCode)
{
    return oneRow(QStringLiteral("oldMobile:T;oldCode:T;newMobile:T;newCode:T"), {oldMobile, oldCode, newMobile, newCode});
}

QString CancelAccountBody(const QString& mobile, const QString& code, const QString& reason)
{
    return oneRow(QStringLiteral("mobile:T;code:T;reason:T"), {mobile, code, reason});
}

} // namespace account

bool CheckUserName(const QString& name)
{
    // Only the data flag decides; the envelope's success field is not read.
    const QString reply = call(QStringLiteral("user/checkUserName?userName=") + QueryValue(name), QString(), false,
                               true, false, false);
    if (reply.isEmpty())
        return false;
    return TApiEnvelope(reply, QString::fromLatin1(kEnvelopeYesNo)).flag(QStringLiteral("data"));
}

bool UserRegister(const QString& name, const QString& mobile, const QString& smsCode, QString& message,
                  const QString& password)
{
    JsonWriter w;
    w.beginObject()
        .member("userName", name)
        .member("mobile", mobile)
        .member("password", password)
        .member("validateCode", smsCode)
        .endObject();
    return accepted(QStringLiteral("sys/security/register"), json(w), true, true, message);
}

bool ResetPassword(const QString& mobile, const QString& smsCode, const QString& newPassword, QString& message)
{
    JsonWriter w;
    w.beginObject()
        .member("password", newPassword)
        .member("rePassword", newPassword)
        .member("forget", "True")
        .member("mobile", mobile)
        .member("validateCode", smsCode)
        .endObject();
    return accepted(QStringLiteral("user/updatePassword"), json(w), true, true, message);
}

bool ChangePassword(const QString& newPassword, QString& message)
{
    JsonWriter w;
    // mobile and validateCode go as empty strings.
    w.beginObject()
        .member("password", newPassword)
        .member("rePassword", newPassword)
        .member("forget", false)
        .member("mobile", "")
        .member("validateCode", "")
        .endObject();
    return accepted(QStringLiteral("user/updatePassword"), json(w), true, true, message);
}

bool BindMobile(const QString& mobile, const QString& smsCode, QString& message)
{
    JsonWriter w;
    w.beginObject().member("mobile", mobile).member("validateCode", smsCode).endObject();
    return accepted(QStringLiteral("user/bindMobileV1"), json(w), true, true, message);
}

bool UpdateUserName(const QString& name, QString& message)
{
    // The name travels in the query with an empty form body, and with suffix false, unlike the
    // JSON routines.
    return accepted(QStringLiteral("user/updateUserName?userName=") + QueryValue(name), QString(), false, false, message);
}

bool SendValidateSms(const QString& mobile, const QString& smsType)
{
    // Sent as a GET; for example mobile "123" with kSmsSignUp gives
    // "...sendValidateSms?mobile=123&smsType=01".
    const QString reply = call(QStringLiteral("sys/security/sendValidateSms?mobile=") + QueryValue(mobile)
                                   + QStringLiteral("&smsType=") + QueryValue(smsType),
                               QString(), false, true, true, false);
    if (reply.isEmpty())
        return false;
    const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeResult));
    if (env.success())
        return true;
    showRefusal(env.message());
    return false;
}

bool CheckSendSms(const QString& mobile, const QString& smsType, const QString& code)
{
    const QString reply = call(QStringLiteral("sys/security/checkSendSms?mobile=") + QueryValue(mobile)
                                   + QStringLiteral("&smsType=") + QueryValue(smsType) + QStringLiteral("&code=")
                                   + QueryValue(code),
                               QString(), false, true, false, false);
    if (reply.isEmpty())
        return false;
    const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeYesNo));
    // Both success and a true data flag are needed; a success with data false still shows the
    // refusal box.
    if (env.success() && env.flag(QStringLiteral("data")))
        return true;
    showRefusal(env.message());
    return false;
}

bool ValidateMobile(const QString& mobile, bool& isFree)
{
    const QString reply = call(QStringLiteral("user/validateMobile?mobile=") + QueryValue(mobile), QString(), false,
                               true, true, false);
    if (reply.isEmpty())
        return false;
    const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeYesNo));
    if (!env.success())
        return false;
    // isFree is written only after a success.
    isFree = env.flag(QStringLiteral("data"));
    return true;
}

bool CancelAccount(const QString& body, QString& message)
{
    return dataTrue(QStringLiteral("sys/security/cancelAccount"), body, true, message);
}

bool ModifyMobile(const QString& body, QString& message)
{
    return dataTrue(QStringLiteral("sys/security/modifyMobile"), body, true, message);
}

bool UnBindAccount(const QString& body, QString& message)
{
    // This body goes as form text (isJson false); the two routines above send theirs as JSON.
    return dataTrue(QStringLiteral("sys/security/unBind"), body, false, message);
}
