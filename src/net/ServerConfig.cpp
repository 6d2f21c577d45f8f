#include "net/ServerConfig.h"

#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "data/JsonTables.h"
#include "data/JsonWriter.h"
#include "core/Logger.h"
#include "data/MemTable.h"
#include "core/WorkerPool.h"

#include <mutex>

namespace {

// The first row's texts of `json` read with `spec`; false when there is no row.
bool firstRow(const QString& json, const QString& spec, MemTable& t)
{
    if (!TJSONDB::JsonToClientDataSet(json, t, spec) || t.RecordCount() == 0)
        return false;
    t.First();
    return true;
}

// Operation-log entries kept in memory: nothing is sent to the server yet.
std::mutex g_recordedLock;
QList<OperationLogEntry> g_recorded;

void record(const OperationLogEntry& entry)
{
    std::lock_guard<std::mutex> lock(g_recordedLock);
    g_recorded.append(entry);
}

} // namespace

bool GetShowConfig(const QString& type, MemTable& table)
{
    const QString path = QStringLiteral("show/config/list?type=") + type;
    const QString reply = BlockingHttpPost(path, QString(), false, false, true, false);
    if (reply.isEmpty())
        return false;
    try {
        const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeAccount));
        if (!env.success())
            return false;
        const QString data = env.data();
        if (isEmptyPayload(data, true))
            return true;
        MemTable config;
        if (!TJSONDB::JsonToClientDataSet(data, config, QStringLiteral("content:T")) || config.RecordCount() == 0)
            return true;
        config.First();
        const QString content = config.FieldByName(QStringLiteral("content")).AsString();
        if (isEmptyPayload(content, true))
            return true;
        if (type == QLatin1String("2") || type == QLatin1String("7")) {
            table = std::move(config);
            table.First();
            return true;
        }
        QString spec;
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
        WriteLog(QStringLiteral("api error:") + path);
    }
    return true;
}

void GetConfigUrl(QString& url)
{
    url.clear();
    MemTable t;
    if (GetShowConfig(QStringLiteral("4"), t) && t.HasField(QStringLiteral("url")) && t.RecordCount() > 0) {
        t.First();
        url = t.FieldByName(QStringLiteral("url")).AsString();
    }
}

void GetConfigContent(QString& text)
{
    text.clear();
    MemTable t;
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
        if (!isEmptyPayload(data, true) && firstRow(data, QStringLiteral("content:T"), config)) {
            const QString content = config.FieldByName(QStringLiteral("content")).AsString();
            MemTable urls;
            if (!isEmptyPayload(content, true)
                && firstRow(content, QStringLiteral("qqScanUrl:T;wxScanUrl:T"), urls)) {
                qqScanUrl = urls.FieldByName(QStringLiteral("qqScanUrl")).AsString();
                wxScanUrl = urls.FieldByName(QStringLiteral("wxScanUrl")).AsString();
            }
        }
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
        img.clear();
        link.clear();
    }
}

void WriteOperationLog(const QString& relationId, const QString& relationNo, const QString& code, const QString& name)
{
    OperationLogEntry entry{relationId, relationNo, code, name};
    // Callers never wait for the log; after the pool has stopped the entry is
    // kept at once.
    if (AppWorkers().post([entry] { record(entry); }) == 0)
        record(entry);
}

QList<OperationLogEntry> RecordedOperationLog()
{
    std::lock_guard<std::mutex> lock(g_recordedLock);
    return g_recorded;
}

void ClearRecordedOperationLog()
{
    std::lock_guard<std::mutex> lock(g_recordedLock);
    g_recorded.clear();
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
    AppWorkers().post([body] { HttpPost(QStringLiteral("chat/operateLog"), body, true, false, false, true); });
    return true;
}

void UpdateWxwxworkRiskTip()
{
    AppWorkers().post([] {
        JsonWriter w(JsonWriter::Style::SpaceAfterColon);
        w.beginObject();
        w.member("type", "09").member("params", "true");
        w.endObject();
        const QString reply = HttpPost(QStringLiteral("parameter/addUserParam"), QString::fromUtf8(w.take()), true,
                                       false, false, true);
        if (reply.isEmpty())
            return;
        try {
            const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeAccount));
            if (env.data() == QLatin1String("true"))
                AppWorkers().postToMain([] { CurrentUser.multiToolRemind.clear(); });
        } catch (...) {
            WriteLog(QStringLiteral("api error:parameter/addUserParam"));
        }
    });
}
