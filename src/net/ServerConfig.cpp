/*
 * Reads small configuration items from the server and records user actions. The config readers
 * post on the calling thread and unwrap the reply envelope, then mostly read data.content, itself
 * JSON text, into a table. Operation-log entries are stamped with the time on the caller's thread.
 * A worker then appends each one to a shared table under its lock, and the rows are sent as one
 * batch once more than 50 gather. Chat-log and risk-tip requests go out on workers without the
 * caller waiting; the address split posts a percent-encoded query to a separate service.
 */
#include "net/ServerConfig.h"

#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "data/JsonTables.h"
#include "data/JsonWriter.h"
#include "core/Logger.h"
#include "data/MemTable.h"
#include "core/WorkerPool.h"
#include "core/GeneralUtils.h"
#include "core/MessageSink.h"
#include "core/VersionInfo.h"
#include "data/FlookupDM.h"

#include <mutex>

namespace {

// The first row's texts of `json` read with `spec`; false when there is no row.
bool firstRow(const QString& json, const QString& spec, MemTable& t)
{
    // A failed parse and an empty result both give false; on true the cursor stands on the first
    // row.
    if (!TJSONDB::JsonToClientDataSet(json, t, spec) || t.RecordCount() == 0)
        return false;
    t.First();
    return true;
}

// The clock of createDate; empty: the system's local time.
std::mutex g_clockLock;
// Set by SetOperationLogClock; read and set only under g_clockLock.
std::function<QDateTime()> g_clock;

QDateTime operationLogNow()
{
    {
        // The lock is held while a set clock runs; the system time is taken only after it is
        // released.
        std::lock_guard lock(g_clockLock);
        if (g_clock)
            return g_clock();
    }
    return QDateTime::currentDateTime();
}

// Rows kept before a batch goes out: the 51st sends all of them.
constexpr int kOperationLogBatchAfter = 50;

// The worker's part of WriteOperationLog.
void writeOperationLogEntry(const QString& relationId, const QString& relationNo, const QString& code,
                            const QString& name, const QDateTime& at)
{
    // Without the data module the entry is dropped silently.
    TFlookupDM* dm = FlookupDM;
    if (!dm)
        return;
    QByteArray batch;
    {
        std::lock_guard lock(dm->OperationLogLock);
        MemTable& t = dm->OperationLogData;
        // The buffered table gets its fields from kOperationLogSpec on first use; if that fails
        // the entry is dropped.
        if (t.FieldCount() == 0 && !RebuildDataSet(t, QString::fromLatin1(kOperationLogSpec)))
            return;
        try {
            t.Append();
            // relationTable is filled only when there is a relation id to point at.
            t.FieldByName(QStringLiteral("relationTable"))
                .SetString(relationId.isEmpty() ? QString() : QStringLiteral("s_user_info"));
            t.FieldByName(QStringLiteral("relationId")).SetString(relationId);
            t.FieldByName(QStringLiteral("relationNo")).SetString(relationNo);
            t.FieldByName(QStringLiteral("type")).SetString(code);
            t.FieldByName(QStringLiteral("typeName")).SetString(name);
            t.FieldByName(QStringLiteral("content")).SetString(QStringLiteral("1"));
            t.FieldByName(QStringLiteral("createDate")).SetString(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            t.Post();
        } catch (...) {
            // A failure while filling the row cancels the append, so no half-written row stays
            // buffered.
            t.Cancel();
        }
        // Example: with 50 rows kept, posting the 51st makes RecordCount 51, which exceeds 50, so
        // all 51 are serialized and the table emptied. The send below happens after the lock is
        // released.
        if (t.RecordCount() > kOperationLogBatchAfter) {
            // Written by the escaping writer: a quote, backslash or line
            // break in a name cannot spoil the batch.
            batch = TJSONDB::ClientDataSetToJSON4(t);
            t.EmptyDataSet();
        }
    }
    // No batch: the row stays buffered for a later call.
    if (batch.isEmpty())
        return;
    // The serialized rows become the operationLogList member of the body.
    const QByteArray body = "{\"operationLogList\":" + batch + '}';
    const QString text = QString::fromUtf8(body);
    if (!IsValidJson(text)) {
        WriteLog(QStringLiteral("operation log: batch is no JSON, dropped"));
        return;
    }
    // The reply is not read; a failed batch is lost.
    HttpPost(QStringLiteral("operation/log/add"), text, true, false, false, true);
}

} // namespace

bool GetShowConfig(const QString& type, MemTable& table)
{
    const QString path = QStringLiteral("show/config/list?type=") + type;
    // An empty reply gives false before any parsing.
    const QString reply = BlockingHttpPost(path, QString(), false, false, true, false);
    if (reply.isEmpty())
        return false;
    try {
        const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeAccount));
        if (!env.success())
            return false;
        const QString data = env.data();
        // No data or no content still counts as success: true with the caller's table unchanged.
        if (isEmptyPayload(data, true))
            return true;
        MemTable config;
        if (!TJSONDB::JsonToClientDataSet(data, config, QStringLiteral("content:T")) || config.RecordCount() == 0)
            return true;
        config.First();
        const QString content = config.FieldByName(QStringLiteral("content")).AsString();
        if (isEmptyPayload(content, true))
            return true;
        // Types 2 and 7 hand over the table read from data itself, whose content field holds the
        // text.
        if (type == QLatin1String("2") || type == QLatin1String("7")) {
            table = std::move(config);
            table.First();
            return true;
        }
        QString spec;
        // The other listed types read the content's own JSON with a field list chosen by type; any
        // other type delivers nothing and still gives true.
        if (type == QLatin1String("4"))
            spec = QStringLiteral("url");
        else if (type == QLatin1String("6"))
            spec = QStringLiteral("hturl");
        else if (type == QLatin1String("1087"))
            spec = QStringLiteral("mobile;qqTip;workWxPng;workWxQrCodePng;qqUrl");
        else
            return true;
        // Read into a table of its own, so that content that is no JSON
        // leaves the caller's table as it was.
        MemTable parsed;
        if (TJSONDB::JsonToClientDataSet(content, parsed, spec))
            table = std::move(parsed);
    } catch (...) {
        // An exception is logged and still answers true.
        WriteLog(QStringLiteral("api error:") + path);
    }
    return true;
}

void GetConfigUrl(QString& url)
{
    url.clear();
    MemTable t;
    // GetShowConfig also gives true when nothing was delivered, leaving t without fields; HasField
    // and the row count guard that case.
    if (GetShowConfig(QStringLiteral("4"), t) && t.HasField(QStringLiteral("url")) && t.RecordCount() > 0) {
        t.First();
        url = t.FieldByName(QStringLiteral("url")).AsString();
    }
}

void GetConfigContent(QString& text)
{
    text.clear();
    MemTable t;
    // The same guard as for the url: a true result may carry no content field.
    if (GetShowConfig(QStringLiteral("7"), t) && t.HasField(QStringLiteral("content")) && t.RecordCount() > 0) {
        t.First();
        text = t.FieldByName(QStringLiteral("content")).AsString();
    }
}

bool GetScanLoginUrls(QString& wxScanUrl, QString& qqScanUrl)
{
    wxScanUrl.clear();
    qqScanUrl.clear();
    const QString path = QStringLiteral("show/config/list?type=99");
    const QString reply = BlockingHttpPost(path, QString(), false, false, true, false);
    if (reply.isEmpty())
        return false;
    try {
        const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeAccount));
        if (!env.success())
            return false;
        // The configuration is JSON text inside data.content.
        const QString data = env.data();
        MemTable config;
        // Two levels: data holds a row whose content is JSON text holding the two templates.
        if (!isEmptyPayload(data, true) && firstRow(data, QStringLiteral("content:T"), config)) {
            const QString content = config.FieldByName(QStringLiteral("content")).AsString();
            MemTable urls;
            if (!isEmptyPayload(content, true)
                && firstRow(content, QStringLiteral("qqScanUrl:T;wxScanUrl:T"), urls)) {
                qqScanUrl = urls.FieldByName(QStringLiteral("qqScanUrl")).AsString();
                wxScanUrl = urls.FieldByName(QStringLiteral("wxScanUrl")).AsString();
            }
        }
        // Both must be present; one empty template gives false even though the reply succeeded.
        return !wxScanUrl.isEmpty() && !qqScanUrl.isEmpty();
    } catch (...) {
        WriteLog(QStringLiteral("api error:") + path);
    }
    return false;
}

void GetTargetAd(QString& img, QString& link)
{
    img.clear();
    link.clear();
    // The leading "/" is part of the server's route.
    const QString path = QStringLiteral("/ad/getTargetAd");
    const QString reply = BlockingHttpPost(path, QString(), false, false, false, true);
    try {
        const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeData));
        MemTable rows;
        if (!isEmptyPayload(env.data(), true) && firstRow(env.data(), QStringLiteral("id:I;img;link"), rows)) {
            img = rows.FieldByName(QStringLiteral("img")).AsString();
            link = rows.FieldByName(QStringLiteral("link")).AsString();
        }
    } catch (...) {
        // Cleared again because one of them may have been set before the throw.
        img.clear();
        link.clear();
    }
}

void WriteOperationLog(const QString& relationId, const QString& relationNo, const QString& code, const QString& name)
{
    // The time of the action, not of the job.
    const QDateTime at = operationLogNow();
    // After the pool has stopped the entry is lost, as are rows still
    // buffered then.
    AppWorkers().post([relationId, relationNo, code, name, at] {
        // The lambda captured copies of the strings and the time, so the job does not depend on
        // the caller's objects.
        writeOperationLogEntry(relationId, relationNo, code, name, at);
    });
}

void SetOperationLogClock(std::function<QDateTime()> clock)
{
    std::lock_guard lock(g_clockLock);
    g_clock = std::move(clock);
}

bool addChatLog(const QString& type, const QString& content)
{
    // The content is the user's text: written by the escaping writer so that
    // a quote in it cannot change the body.
    JsonWriter w;
    w.beginObject();
    w.member("type", type).member("content", content);
    w.endObject();
    const QString body = QString::fromUtf8(w.take());
    // The send runs on a worker and true is returned before it goes out.
    AppWorkers().post([body] { HttpPost(QStringLiteral("chat/operateLog"), body, true, false, false, true); });
    return true;
}

void UpdateWxwxworkRiskTip()
{
    AppWorkers().post([] {
        JsonWriter w(JsonWriter::Style::SpaceAfterColon);
        w.beginObject();
        // params goes as the string "true", not a JSON boolean.
        w.member("type", "09").member("params", "true");
        w.endObject();
        const QString reply = HttpPost(QStringLiteral("parameter/addUserParam"), QString::fromUtf8(w.take()), true,
                                       false, false, true);
        // An empty reply leaves the session unchanged.
        if (reply.isEmpty())
            return;
        try {
            const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeAccount));
            // Only data exactly equal to "true" clears the reminder, and the clear is posted to
            // the main thread rather than done on the worker.
            if (env.data() == QLatin1String("true"))
                AppWorkers().postToMain([] { ApiSession().user.multiToolRemind.clear(); });
        } catch (...) {
            WriteLog(QStringLiteral("api error:parameter/addUserParam"));
        }
    });
}

QString AddressServiceBase()
{
    return ReadBaseAddressSetting(QStringLiteral("AddressService"), QStringLiteral(VELQUORA_DEFAULT_ADDRESS_SERVICE));
}

bool SplitAddress(const QString& text, MemTable& table)
{
    // Without a configured address service no request is made and false is returned.
    const QString base = AddressServiceBase();
    if (base.isEmpty())
        return false;
    // The text is data: percent-encoded, so that "&", "#", "+" or "?" in it
    // reach the service as they are.
    const QString url = base + QStringLiteral("/client/address/splitAddress?receiverInfo=") + QueryValue(text);
    const QString reply = HttpPostAbsolute(url, QString(), false, false);
    if (reply.isEmpty())
        return false;
    try {
        // This service's envelope has its own fields: code, data and msg.
        const TApiEnvelope env(reply, QStringLiteral("code;data:T;msg"));
        // A reply that does not parse to an object is logged and gives false.
        if (!env.hasRow()) {
            WriteLog(QStringLiteral("address service: the reply is no JSON object"));
            return false;
        }
        if (env.code() != QLatin1String("200")) {
            // A blank msg would give an empty box.
            ShowMsgSync(env.msg().trimmed().isEmpty() ? ApiFailureNotice() : env.msg(), 2);
            return false;
        }
        const QString data = env.data();
        // From here on the result is true; the table is replaced only when data parses.
        if (isEmptyPayload(data, true))
            return true;
        MemTable rows;
        if (!TJSONDB::JsonToClientDataSet(data, rows, QString::fromLatin1(kSplitAddressSpec)))
            return true;
        table = std::move(rows);
        table.First();
        // Only the first row is checked: when province, city, district and address are all blank
        // it is deleted, so such a row is never handed out first.
        if (!table.Eof()) {
            auto blank = [&table](const char* field) {
                return table.FieldByName(QString::fromLatin1(field)).AsString().trimmed().isEmpty();
            };
            if (blank("province") && blank("city") && blank("district") && blank("address"))
                table.Delete();
        }
    } catch (...) {
        // Exceptions are logged and still give true.
        WriteLog(QStringLiteral("api error:client/address/splitAddress"));
    }
    return true;
}
