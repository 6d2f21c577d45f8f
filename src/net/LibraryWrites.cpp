#include "net/LibraryWrites.h"

#include "core/Gcommon.h"
#include "core/Logger.h"
#include "core/MessageSink.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/JsonWriter.h"
#include "data/LibraryRows.h"
#include "net/GBusiness.h"

#include <QUrl>

#include <algorithm>
#include <exception>

namespace {

const QString kAddPlate = QStringLiteral("chat/addPlateInfo");
const QString kUpdatePlate = QStringLiteral("chat/updatePlateInfo");
const QString kDelPlate = QStringLiteral("chat/delPlateInfo");
const QString kMovePlate = QStringLiteral("chat/movePlateInfo");

const char kEnvelopeWrite[] = "code;data:T;msg;success:B;message";
const char kEnvelopeMove[] = "code;data:T;msg";

QString jsonText(JsonWriter& w)
{
    return QString::fromUtf8(w.take());
}

// One write: the reply text ("" when none came), waited for with user input held.
QString send(const QString& teamPath, const QString& body, bool isJson)
{
    ExclusiveApiWait exclusive;
    return BlockingHttpPost(teamPath, body, isJson, true, false, true);
}

// The envelope of a reply, or nothing after showing why it failed.
// `moveShape`: the server's text is always `msg`.
bool accepted(const TApiEnvelope& env, bool moveShape)
{
    if (!env.hasRow())
        return false;
    if (env.ok())
        return true;
    ShowMsgSync(moveShape || env.success() ? env.msg() : env.message(), 2);
    return false;
}

bool usable(const QString& data)
{
    return !isEmptyPayload(data, true);
}

} // namespace

QString PlateBody(const QString& name)
{
    JsonWriter w;
    w.beginObject().member("userNo", CurrentUser.userId).member("name", name).endObject();
    return jsonText(w);
}

bool addPlateInfo(const QString& body, MemTable& table)
{
    const QString path = TeamPath(kAddPlate);
    const QString reply = send(path, body, true);
    if (reply.isEmpty())
        return false;
    try {
        const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeWrite));
        if (!accepted(env, false))
            return false;
        if (usable(env.data())) {
            MemTable rows;
            if (TJSONDB::JsonToClientDataSet(env.data(), rows, QString::fromLatin1(TChatPlateRow))) {
                if (table.FieldCount() == 0)
                    RebuildDataSet(table, QString::fromLatin1(TChatPlateRow));
                for (rows.First(); !rows.Eof(); rows.Next())
                    CopyRecordFields(rows, table, true);
            }
        }
        return true;
    } catch (const std::exception&) {
        WriteLog(QStringLiteral("api error:") + path);
        return false;
    }
}

bool updatePlateInfo(const QString& plateNo, const QString& name, MemTable& table)
{
    JsonWriter w;
    w.beginObject()
        .member("userNo", CurrentUser.userId)
        .member("plateNo", plateNo)
        .member("name", name)
        .endObject();
    const QString path = TeamPath(kUpdatePlate);
    const QString reply = send(path, jsonText(w), true);
    if (reply.isEmpty())
        return false;
    try {
        const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeWrite));
        if (!accepted(env, false))
            return false;
        if (usable(env.data())) {
            MemTable rows;
            if (TJSONDB::JsonToClientDataSet(env.data(), rows, QString::fromLatin1(TChatPlateRow))) {
                for (rows.First(); !rows.Eof(); rows.Next()) {
                    table.SetFiltered(false);
                    if (!table.Locate(QStringLiteral("plateNo"), plateNo))
                        continue;
                    table.Edit();
                    table.FieldByName(QStringLiteral("name")).SetString(rows.FieldByName(QStringLiteral("name")).AsString());
                    table.Post();
                }
            }
        }
        return true;
    } catch (const std::exception&) {
        WriteLog(QStringLiteral("api error:") + path);
        return false;
    }
}

bool delPlateInfo(const QString& plateNo)
{
    const QString path = TeamPath(kDelPlate);
    const QString reply =
        send(path, QStringLiteral("plateNo=") + QString::fromLatin1(QUrl::toPercentEncoding(plateNo)), false);
    if (reply.isEmpty())
        return false;
    try {
        return accepted(TApiEnvelope(reply, QString::fromLatin1(kEnvelopeWrite)), false);
    } catch (const std::exception&) {
        WriteLog(QStringLiteral("api error:") + path);
        return false;
    }
}

std::optional<std::pair<SortChange, SortChange>> SwapSortPlaces(const QList<SortedRow>& rows, const QString& key,
                                                                const QString& direction)
{
    const bool up = direction == QLatin1String("0");
    if (!up && direction != QLatin1String("1"))
        return std::nullopt;
    const qsizetype n = rows.size();
    bool found = false;
    bool neighbourFound = false;
    qint64 own = 0, neighbour = 0;
    for (qsizetype step = 0; step < n; ++step) {
        const SortedRow& row = rows[up ? n - 1 - step : step];
        if (found) {
            neighbour = row.sort;
            neighbourFound = true;
            break;
        }
        if (row.key == key) {
            own = row.sort;
            found = true;
        }
    }
    if (!found || !neighbourFound)
        return std::nullopt;
    const auto first = std::find_if(rows.begin(), rows.end(), [&](const SortedRow& r) { return r.sort == neighbour; });
    return std::make_pair(SortChange{first->key, own}, SortChange{key, neighbour});
}

bool movePlateInfo(const QString& plateNo, const QString& name, const QString& direction)
{
    const bool team = TeamLibrarySelected;
    JsonWriter w;
    w.beginObject()
        .member("userNo", CurrentUser.userId)
        .member("plateNo", plateNo)
        .member("name", name)
        .member("sort", direction)
        .endObject();
    const QString path = TeamPath(kMovePlate, team);
    const QString reply = send(path, jsonText(w), true);
    if (reply.isEmpty())
        return false;
    try {
        if (!accepted(TApiEnvelope(reply, QString::fromLatin1(kEnvelopeMove)), true))
            return false;
        if (!FlookupDM)
            return true;
        MemTable& table = team ? FlookupDM->cdsPlate_Team : FlookupDM->cdsPlate;
        const int cKey = table.FieldIndex(QStringLiteral("plateNo"));
        const int cSort = table.FieldIndex(QStringLiteral("sort"));
        if (cKey < 0 || cSort < 0)
            return true;
        const bool filtered = table.Filtered();
        table.SetFiltered(false);
        QList<SortedRow> rows;
        for (table.First(); !table.Eof(); table.Next())
            rows.append({table.Field(cKey).AsString(), table.Field(cSort).AsInteger()});
        std::stable_sort(rows.begin(), rows.end(), [](const SortedRow& a, const SortedRow& b) { return a.sort < b.sort; });
        if (const auto swap = SwapSortPlaces(rows, plateNo, direction)) {
            for (const SortChange& change : {swap->first, swap->second}) {
                if (!table.Locate(QStringLiteral("plateNo"), change.key))
                    continue;
                table.Edit();
                table.Field(cSort).SetInteger(qint32(change.sort));
                table.Post();
            }
        }
        table.SetFiltered(filtered);
        return true;
    } catch (const std::exception&) {
        WriteLog(QStringLiteral("api error:") + path);
        return false;
    }
}
