/*
 * Wraps the session's blocking API calls: sign-in, token exchange, user info, habit storage,
 * logout and the multi-host check. Each call sends its request, reads the reply as a TApiEnvelope,
 * and writes what it reads into the shared ApiSession() state, so later calls and TeamPath see the
 * new token, rights and library choice. UserSignIn ends by calling GetUserInfi, which fills user
 * fields and rights, hands the pcUserHabits text to applyHabits, then derives UniversalAttach and
 * HotkeyMode from the stored habit row. Failures are reported once through ApiNoticeHold and
 * ShowApiFailure, exceptions logged as "api error:" plus the path.
 */
#include "net/GBusiness.h"

#include "data/FlookupDM.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "data/JsonTables.h"
#include "data/JsonWriter.h"
#include "core/Logger.h"
#include "core/MessageSink.h"
#include "core/TextHelpers.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QUrl>

#include <memory>
#include <mutex>

// --- Paths ------------------------------------------------------------------

QString TeamPath(const QString& path, bool team)
{
    // "chat/x" becomes "enterprise/chat/x" for the team library and stays as it is otherwise.
    return team ? QStringLiteral("enterprise/") + path : path;
}

QString TeamPath(const QString& path)
{
    // The prefix follows the library chosen in the current session.
    return TeamPath(path, ApiSession().teamLibrary);
}

QString QueryValue(const QString& value)
{
    // Same encoding as a form value: "a b" becomes "a%20b".
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// --- Reply envelopes --------------------------------------------------------

TApiEnvelope::TApiEnvelope(const QString& reply, const QString& fields)
{
    // A row exists only when the reply parses with `fields` and yields at least one record; the
    // cursor is put on the first record, which text() and flag() read.
    hasRow_ = TJSONDB::JsonToClientDataSet(reply, table_, fields) && table_.RecordCount() > 0;
    if (hasRow_)
        table_.First();
}

QString TApiEnvelope::text(const QString& field) const
{
    // Gives an empty string both when there is no row and when the field is absent.
    if (!hasRow_ || !table_.HasField(field))
        return {};
    return table_.FieldByName(field).AsString();
}

bool TApiEnvelope::flag(const QString& field) const
{
    return hasRow_ && table_.HasField(field) && table_.FieldByName(field).AsBoolean();
}

bool isEmptyPayload(const QString& text, bool listReader)
{
    const QString t = text.trimmed();
    // Blank text, "[]" and "{}" are empty; "null" in any case counts only when listReader is true.
    if (t.isEmpty() || t == QLatin1String("[]") || t == QLatin1String("{}"))
        return true;
    return listReader && t.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0;
}

void ShowApiFailure(const QString& message)
{
    // A blank or whitespace-only message is replaced by the usual failure notice.
    ShowMsgDialog(QStringLiteral("Velquora"), message.trimmed().isEmpty() ? ApiFailureNotice() : message, 0,
                  QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("1"));
}

// --- The blocking call ------------------------------------------------------

QString BlockingHttpPost(const QString& path, const QString& body, bool isJson, bool showErrors, bool isGet,
                         bool addRandom, bool isUpload, const QString& filePath)
{
    // Forwards every argument to HttpPost unchanged.
    return HttpPost(path, body, isJson, showErrors, isGet, addRandom, isUpload, filePath);
}

// --- Session ----------------------------------------------------------------

namespace {

// The rights of an allPermissions text: a JSON array of paths, "\/" read as
// "/", upper-cased; each item loses its quotes. Anything but an array
// grants nothing.
QStringList permissionEntries(const QString& upper)
{
    // Expects text already upper-cased with "\/" read as "/". Example: ["/A","X""Y", B ] gives
    // "/A", X"Y and "B": quoted items read "" as one quote and end at the next lone quote,
    // dropping anything up to the following comma; unquoted items run to the next comma and are
    // trimmed; empty items are left out.
    if (upper.size() < 2 || !upper.startsWith(QLatin1Char('[')) || !upper.endsWith(QLatin1Char(']')))
        return {};
    const QString inner = upper.mid(1, upper.size() - 2);
    QStringList out;
    const qsizetype n = inner.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && inner[i].isSpace())
            ++i;
        QString item;
        if (i < n && inner[i] == QLatin1Char('"')) {
            for (++i; i < n; ++i) {
                if (inner[i] != QLatin1Char('"')) {
                    item += inner[i];
                } else if (i + 1 < n && inner[i + 1] == QLatin1Char('"')) {
                    item += QLatin1Char('"');
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
            while (i < n && inner[i] != QLatin1Char(','))
                ++i;
        } else {
            qsizetype comma = inner.indexOf(QLatin1Char(','), i);
            if (comma < 0)
                comma = n;
            item = inner.mid(i, comma - i).trimmed();
            i = comma;
        }
        if (!item.isEmpty())
            out << item;
        // Steps over the comma that ended the item, or past the end.
        ++i; // the comma
    }
    return out;
}

// The content of a JSON string literal ("\"{...}\""), else the text itself.
QString unwrapJsonString(const QString& text)
{
    if (!text.trimmed().startsWith(QLatin1Char('"')))
        return text;
    // Wrapping in brackets lets QJsonDocument parse a bare string, so "{\"a\":1}" in quotes gives
    // {"a":1}; text that does not parse as exactly one string is returned as it was.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"));
    if (doc.isArray() && doc.array().size() == 1 && doc.array().at(0).isString())
        return doc.array().at(0).toString();
    return text;
}

void applyPermissions(const QString& allPermissions, bool offEnterprise)
{
    QString text = allPermissions;
    // Example: ["\/enterprise\/chat\/query"] becomes ["/ENTERPRISE/CHAT/QUERY"], which grants
    // bTeam but not bTeam_Edit.
    text.replace(QStringLiteral("\\/"), QStringLiteral("/"));
    text = text.toUpper().trimmed();
    ApiSession().user.allPermissions = permissionEntries(text);
    const bool isList = text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'));
    // Both are substring tests on the whole text that count only when it is bracketed as a list;
    // edit rights imply query rights.
    ApiSession().user.bTeam_Edit = isList && text.contains(QLatin1String("/ENTERPRISE/CHAT/OPERATION"));
    ApiSession().user.bTeam = ApiSession().user.bTeam_Edit || (isList && text.contains(QLatin1String("/ENTERPRISE/CHAT/QUERY")));
    // offEnterpriseFlag "1" clears both team rights whatever the list holds; the parsed list is
    // kept.
    if (offEnterprise) {
        ApiSession().user.bTeam = false;
        ApiSession().user.bTeam_Edit = false;
    }
}

void applyOauthInfos(const QString& infos)
{
    // All bindings are cleared first, so an empty or unreadable list leaves the user unbound.
    ApiSession().user.bBindQQ = false;
    ApiSession().user.bBindWeChat = false;
    ApiSession().user.sBindQQNickName.clear();
    ApiSession().user.sBindWeChatNickName.clear();
    if (infos.isEmpty())
        return;
    MemTable t;
    if (!TJSONDB::JsonToClientDataSet(infos, t, QStringLiteral("source;nickName;oauthInfoId")))
        return;
    for (t.First(); !t.Eof(); t.Next()) {
        const QString source = t.FieldByName(QStringLiteral("source")).AsString();
        const QString nick = t.FieldByName(QStringLiteral("nickName")).AsString();
        const QString id = t.FieldByName(QStringLiteral("oauthInfoId")).AsString();
        // Only sources "50" and "QQ" are read; a later row of the same source overwrites an
        // earlier one.
        if (source == QLatin1String("50")) {
            ApiSession().user.bBindWeChat = true;
            ApiSession().user.sBindWeChatNickName = nick;
            ApiSession().user.WechatOauthInfoId = id;
        } else if (source == QLatin1String("QQ")) {
            ApiSession().user.bBindQQ = true;
            ApiSession().user.sBindQQNickName = nick;
            ApiSession().user.QqOauthInfoId = id;
        }
    }
}

// Replaces the habit row with the server's, then marks the first-run tip
// as seen. A text that cannot be read leaves the row as it was.
void applyHabits(const QString& habits)
{
    if (!FlookupDM)
        return;
    if (!habits.trimmed().isEmpty()) {
        MemTable parsed;
        bool open = false;
        // The habit row is swapped in under the lock only after a successful parse.
        if (TJSONDB::JsonToClientDataSet(habits, parsed, QString::fromLatin1(kPcUserHabitsSpec))) {
            std::lock_guard lock(FlookupDM->UserHabitLock);
            FlookupDM->UserHabitData = parsed;
        }
        {
            std::lock_guard lock(FlookupDM->UserHabitLock);
            open = FlookupDM->UserHabitData.FieldCount() > 0;
        }
        // SavePcUserHabit takes UserHabitLock itself, so it is called with the lock released;
        // upload false keeps the change local.
        if (open)
            SavePcUserHabit(QStringLiteral("Show_Tip"), QStringLiteral("0"), false);
    }
    // An empty or unreadable text still leaves a table with the habit columns, so SavePcUserHabit
    // can find its fields.
    std::lock_guard lock(FlookupDM->UserHabitLock);
    if (FlookupDM->UserHabitData.FieldCount() == 0)
        RebuildDataSet(FlookupDM->UserHabitData, QString::fromLatin1(kPcUserHabitsSpec));
}

// Field spec of the userInfo payload in the ';'-separated form JsonToClientDataSet takes.
const char kUserInfoFields[] =
    "userId;userCode;userName;mobile;roleCode:S:20;allPermissions:T;isNewUser:B;refreshContentEncode:B;"
    "refreshContentPinyin:B;popupBindMobile:B;offEnterpriseFlag;changeAccountCount;userOauthInfos:S:1000;"
    "multiToolRemind:S:500;pcUserHabits:T";

} // namespace

// Sends the credentials as JSON, keeps the token from data.token, then loads the user info. True
// only when the envelope was ok and a non-blank token came back.
bool UserSignIn(const QString& userName, const QString& password)
{
    const QString path = QStringLiteral("sys/security/login");
    // A sign-in starts a new session: a token left from an earlier one must
    // not pass for this one.
    ApiSession().token.clear();
    JsonWriter w;
    w.beginObject()
        .member("userNameOrMobile", userName)
        .member("password", password)
        .member("isPc", true)
        .member("pcVersion", AppVersion)
        .member("mac", GetMacAddress())
        .endObject();
    // One word for a failed sign-in: the request routine's notice, the
    // server's message, or the usual notice for a reply that gave no token.
    ApiNoticeHold notices;
    // The count of abandoned blocking calls is taken before the call; a change afterwards means it
    // was cancelled and needs no notice.
    const int abandoned = AbandonedBlockingCalls();
    QString reply = BlockingHttpPost(path, QString::fromUtf8(w.take()), true, true, false, true);

    bool result = false;
    bool explained = AbandonedBlockingCalls() != abandoned; // cancelled: nothing to say
    try {
        // An empty reply or an errorCode 500 reply is left to the request routine's own notice.
        if (!reply.isEmpty() && !IsErrorCode500Reply(reply)) {
            reply.remove(QStringLiteral("\r\n"));
            const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeSignIn));
            // A refused sign-in shows the server's message only when the request routine said
            // nothing.
            if (env.hasRow() && !env.ok()) {
                notices.Release();
                if (!notices.HasNotice())
                    ShowApiFailure(env.message());
                explained = true;
            } else if (env.ok()) {
                // The credentials are kept only on an accepted sign-in; expireAt is parsed but not
                // stored.
                ApiSession().user.userNo_Login = userName;
                ApiSession().user.userpw = password;
                if (!isEmptyPayload(env.data())) {
                    MemTable t;
                    if (TJSONDB::JsonToClientDataSet(env.data(), t, QStringLiteral("token;expireAt")) && !t.IsEmpty())
                        ApiSession().token = t.FieldByName(QStringLiteral("token")).AsString();
                }
                result = true;
            }
        }
    } catch (...) {
        WriteLog(QStringLiteral("api error:") + path);
    }

    // An ok envelope without a token still fails: the held notices are released with the usual
    // notice unless the failure was already explained, e.g. an ok reply with empty data gives
    // false plus that notice.
    if (ApiSession().token.trimmed().isEmpty()) {
        notices.Release(explained ? QString() : ApiFailureNotice());
        return false;
    }
    notices.Release();
    // The user info is fetched with the new token before the result is returned.
    GetUserInfi();
    return result;
}

bool GetUsertoken(const QString& oauthLoginValue, int mode)
{
    // The value signs in: the log names the route only.
    const QString path = QStringLiteral("user/oauthLoginToken");
    // Sent as a GET with the value percent-encoded in the query and no random parameter.
    const QString reply = BlockingHttpPost(path + QStringLiteral("?oauthLoginValue=")
                                               + QString::fromLatin1(QUrl::toPercentEncoding(oauthLoginValue)),
                                           QString(), false, true, true, false);
    try {
        const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeData));
        if (!env.hasRow())
            return false;
        if (!env.ok()) {
            ShowApiFailure(env.message());
            return false;
        }
        QString token, message, relation;
        if (!isEmptyPayload(env.data())) {
            MemTable t;
            if (TJSONDB::JsonToClientDataSet(env.data(), t, QStringLiteral("token;message;oauthRelResp"))
                && !t.IsEmpty()) {
                token = t.FieldByName(QStringLiteral("token")).AsString();
                message = t.FieldByName(QStringLiteral("message")).AsString();
                relation = t.FieldByName(QStringLiteral("oauthRelResp")).AsString();
            }
        }
        // Mode 0 stores the token, even an empty one, and succeeds only when it is non-empty;
        // otherwise data.message is shown.
        if (mode == 0) {
            ApiSession().token = token;
            if (!token.isEmpty())
                return true;
            ShowApiFailure(message);
            return false;
        }
        // Mode 1 reads msg and status from oauthRelResp and succeeds only on status "ok"; any
        // other mode returns false.
        if (mode == 1) {
            QString msg, status;
            if (!isEmptyPayload(relation)) {
                MemTable t;
                if (TJSONDB::JsonToClientDataSet(relation, t, QStringLiteral("msg;status")) && !t.IsEmpty()) {
                    msg = t.FieldByName(QStringLiteral("msg")).AsString();
                    status = t.FieldByName(QStringLiteral("status")).AsString();
                }
            }
            if (status == QLatin1String("ok"))
                return true;
            ShowApiFailure(msg);
            return false;
        }
    } catch (...) {
        WriteLog(QStringLiteral("api error:") + path);
    }
    return false;
}

void GetUserInfi()
{
    const QString path = QStringLiteral("user/userInfo");
    // Cleared before the call so a failed call leaves no stale user code or team right.
    ApiSession().user.userNo.clear();
    ApiSession().user.bTeam = false;
    ApiNoticeHold notices;
    const int abandoned = AbandonedBlockingCalls();
    const QString reply = BlockingHttpPost(path, QString(), false, true, true, true);
    // Released right after the call so the request routine's notices show now and can be counted
    // in `spoken`.
    notices.Release();
    // One word for a failure: the request routine's when it spoke (an
    // errorCode 500 reply included), else the server's message, else the
    // usual notice (a refused session, a reply that is no envelope).
    const bool spoken = notices.HasNotice() || AbandonedBlockingCalls() != abandoned;

    QString habits;
    try {
        const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeData));
        // When nothing was spoken, no envelope gives the usual notice and a refusal the server's
        // message; an ok envelope with data fills the session either way.
        if (!spoken && !env.hasRow()) {
            ShowApiFailure(QString());
        } else if (!spoken && !env.ok()) {
            ShowApiFailure(env.message());
        } else if (env.ok() && !isEmptyPayload(env.data())) {
            MemTable t;
            if (TJSONDB::JsonToClientDataSet(env.data(), t, QString::fromLatin1(kUserInfoFields)) && !t.IsEmpty()) {
                auto text = [&t](const char* name) { return t.FieldByName(QLatin1String(name)).AsString(); };
                auto flag = [&t](const char* name) { return t.FieldByName(QLatin1String(name)).AsBoolean(); };
                ApiSession().user.userId = text("userId");
                ApiSession().user.userNo = text("userCode");
                ApiSession().user.userName = text("userName");
                ApiSession().user.userNo_mobile = text("mobile");
                ApiSession().user.roleCode = text("roleCode");
                ApiSession().user.bIsNewUser = flag("isNewUser");
                ApiSession().refreshContentEncode = flag("refreshContentEncode");
                ApiSession().refreshContentPinyin = flag("refreshContentPinyin");
                ApiSession().popupBindMobile = flag("popupBindMobile");
                bool isNumber = false;
                // A non-number or empty count becomes 0.
                ApiSession().user.changeAccountCount = text("changeAccountCount").trimmed().toInt(&isNumber);
                if (!isNumber)
                    ApiSession().user.changeAccountCount = 0;
                ApiSession().user.multiToolRemind = text("multiToolRemind");
                applyPermissions(text("allPermissions"), text("offEnterpriseFlag") == QLatin1String("1"));
                applyOauthInfos(text("userOauthInfos"));
                // pcUserHabits may arrive as a JSON string holding the object; unwrapJsonString
                // yields the object text.
                habits = unwrapJsonString(text("pcUserHabits"));
            }
        }
    } catch (...) {
        WriteLog(QStringLiteral("api error:") + path);
    }

    // Runs on every path, with an empty text after a failure, so the habit table still gets its
    // columns.
    applyHabits(habits);
    const PcUserHabits h = ReadPcUserHabits();
    // Read from the stored row even when the call failed; without a row UniversalAttach is false
    // and HotkeyMode 0.
    UniversalAttach = h.hasRow && h.raw(QStringLiteral("SorptionApp_100")) == QLatin1String("1");
    HotkeyMode.exchange(h.hasRow ? h.hotKeySetup : 0);
}

bool SavePcUserHabit(const QString& key, const QString& value, bool upload)
{
    if (!FlookupDM)
        return false;
    QString row;
    {
        std::lock_guard lock(FlookupDM->UserHabitLock);
        MemTable& t = FlookupDM->UserHabitData;
        // An unknown key or a table without columns saves nothing and returns false.
        if (t.FieldCount() == 0 || !t.HasField(key))
            return false;
        // The first row is created when none exists; otherwise the first row is edited.
        if (t.RecordCount() == 0) {
            t.Append();
        } else {
            t.First();
            t.Edit();
        }
        // A value the field does not accept is cancelled, leaving the row as it was.
        if (!t.FieldByName(key).SetText(value)) {
            t.Cancel();
            return false;
        }
        t.Post();
        // With upload false the value is kept locally and false is returned.
        if (!upload)
            return false;
        // Every value as a string, in column order.
        JsonWriter w;
        w.beginObject();
        for (int col = 0; col < t.FieldCount(); ++col)
            w.member(t.Fields()[col].name, t.Field(col).AsString());
        w.endObject();
        row = QString::fromUtf8(w.take());
    }

    // The request runs after UserHabitLock is released, so habit readers do not wait on the
    // network.
    const QString path = QStringLiteral("user/savePcUserHabits");
    JsonWriter body(JsonWriter::Style::SpaceAfterColon);
    // The row object travels as a JSON string under "value", giving a body like {"value":
    // "{...}"}.
    body.beginObject().member("value", row).endObject();
    const QString reply = HttpPost(path, QString::fromUtf8(body.take()), true, true, false, true);
    try {
        // Returns the envelope's success() value.
        return TApiEnvelope(reply, QString::fromLatin1(kEnvelopeList)).success();
    } catch (...) {
        WriteLog(QStringLiteral("api error:") + path);
    }
    return false;
}

bool UserLogOut()
{
    try {
        // The server's answer and any exception are ignored; logout always reports true.
        HttpPost(QStringLiteral("sys/security/logOut"), QString(), false, false, true, true);
    } catch (...) {
    }
    return true;
}

bool ValidateMultiHostLogin()
{
    const QString path = QStringLiteral("user/validateMultiHostLogin");
    const QString reply = HttpPost(path, QString(), false, false, true, true);
    try {
        const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeYesNo));
        // True only when the call succeeded and data reads as true; a missing data field gives
        // false.
        return env.success() && env.flag(QStringLiteral("data"));
    } catch (...) {
        WriteLog(QStringLiteral("api error:") + path);
    }
    return false;
}
