/*
 * Posts the library writes for plates, folders, replies and quick phrases, and copies what the
 * server accepts into the caller's MemTables. Each public routine builds a JSON or form body and
 * wraps it in a Call. It then passes the Call to write or exchange, which post it to the team or
 * personal path, read the reply as a TApiEnvelope and hand that to a callback. write runs the
 * callback only after accepted has passed the envelope and shown the server's text on refusal, so
 * a refused or unreadable reply changes no table. Moves of plates and replies swap two sort values
 * locally with SwapSortPlaces and applySwap, while a folder move reads the plate's folder sorts
 * again.
 */
#include "net/GCommunication.h"
#include "net/LibraryWrites.h"

#include "core/Gcommon.h"
#include "core/Logger.h"
#include "core/MessageSink.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/JsonWriter.h"
#include "data/LibraryRows.h"
#include "net/DragMoveContent.h"
#include "net/GBusiness.h"
#include "net/LibraryLoad.h"
#include "core/TextHelpers.h"
#include "core/UiHooks.h"

#include <QUrl>

#include <algorithm>
#include <exception>

namespace {

// Routes without a library prefix: exchange passes each through TeamPath with Call::team to get
// the path actually posted to.
const QString kAddPlate = QStringLiteral("chat/addPlateInfo");
const QString kUpdatePlate = QStringLiteral("chat/updatePlateInfo");
const QString kDelPlate = QStringLiteral("chat/delPlateInfo");
const QString kMovePlate = QStringLiteral("chat/movePlateInfo");
const QString kAddFolder = QStringLiteral("chat/addFolderInfo");
const QString kUpdateFolder = QStringLiteral("chat/updateFolderInfo");
const QString kDelFolder = QStringLiteral("chat/delFolderInfo");
const QString kMoveFolder = QStringLiteral("chat/moveFolderInfo");
const QString kAddContent = QStringLiteral("chat/addChatContent");
const QString kAddPhrase = QStringLiteral("chat/addChatContentFast");
const QString kUpdateContent = QStringLiteral("chat/updateChatContent");
const QString kUpdateHotKeys = QStringLiteral("chat/updateChatHotKeys");
const QString kDelContent = QStringLiteral("chat/delChatContent");
const QString kMoveContent = QStringLiteral("chat/moveChatContent");
const QString kTopOrBottom = QStringLiteral("chat/topOrBottomChatContent");
// PhraseBody uses these as both the name and the number of the plate and folder that hold quick
// phrases.
const QString kPhrasePlate = QStringLiteral("P0001");
const QString kPhraseFolder = QStringLiteral("F0001");

// The fields of a reply envelope. `moveShape`: the server's text is always `msg`.
struct Envelope {
    // Field list handed to TApiEnvelope when the reply is read.
    const char* spec;
    // When set, accepted shows msg on refusal whatever the success flag says.
    bool moveShape;
};

// kWriteReply is the default. kMoveReply has no success field, so its refusals always show msg.
// kAddReply adds errorCode for addContent. kTopOrBottomReply is used only by
// topOrBottomChatContent, whose callback also requires success.
const Envelope kWriteReply{"code;data:T;msg;success:B;message", false};
const Envelope kMoveReply{"code;data:T;msg", true};
const Envelope kAddReply{"code;data:T;msg;success:B;message;errorCode", false};
const Envelope kTopOrBottomReply{"code;data;errorCode;message;success:B", false};

// Decides the isJson flag that send passes to BlockingHttpPost.
enum class Body { Json, Form };

// One write: `body` posted to the team or personal form of `route`.
struct Call {
    QString route;
    QString body;
    Body kind = Body::Json;
    Envelope envelope = kWriteReply;
    // The initializer reads the session each time a Call is built. Move routines capture the flag
    // once and pass it explicitly, so the table picked in the callback matches the path posted to.
    bool team = ApiSession().teamLibrary;
    // Logged after "api error:" when the reply cannot be read; the path when empty.
    QString logName;
};

// Takes the writer's bytes and reads them as UTF-8.
QString jsonText(JsonWriter& w)
{
    return QString::fromUtf8(w.take());
}

// One write: the reply text ("" when none came), waited for with user input held.
QString send(const QString& teamPath, const QString& body, bool isJson)
{
    // The guard lives until the blocking post returns, so input stays held for the whole round
    // trip.
    ExclusiveApiWait exclusive;
    return BlockingHttpPost(teamPath, body, isJson, true, false, true);
}

// The envelope of a reply, or nothing after showing why it failed.
// `moveShape`: the server's text is always `msg`.
bool accepted(const TApiEnvelope& env, bool moveShape)
{
    // An envelope without a row is refused silently, with no message shown.
    if (!env.hasRow())
        return false;
    if (env.ok())
        return true;
    // For non-move envelopes, msg is shown when success is true and message when it is false. For
    // example, a kWriteReply refusal with success false shows message.
    ShowMsgSync(moveShape || env.success() ? env.msg() : env.message(), 2);
    return false;
}

bool usable(const QString& data)
{
    // accepted only checks the envelope. readData calls this before parsing, so an empty payload
    // never reaches the JSON reader.
    return !isEmptyPayload(data, true);
}

// The reply of `call` read as its envelope; `onReply` gives the result. No
// reply, or one that cannot be read (logged), gives false.
template <typename OnReply>
bool exchange(const Call& call, OnReply&& onReply)
{
    // Computed once: it is both the target of the post and the log name when Call::logName is
    // empty.
    const QString path = TeamPath(call.route, call.team);
    const QString reply = send(path, call.body, call.kind == Body::Json);
    // An empty reply counts as no reply: false, with nothing logged or shown.
    if (reply.isEmpty())
        return false;
    // The callback runs inside the try as well, so a std::exception thrown while tables are being
    // changed is logged and gives false. Edits made before the throw stay.
    try {
        return onReply(TApiEnvelope(reply, QString::fromLatin1(call.envelope.spec)));
    } catch (const std::exception&) {
        WriteLog(QStringLiteral("api error:") + (call.logName.isEmpty() ? path : call.logName));
        return false;
    }
}

// The same when the envelope must be accepted before `onAccepted` reads it.
template <typename OnAccepted>
bool write(const Call& call, OnAccepted&& onAccepted)
{
    // The && short-circuits, so onAccepted runs only on an accepted envelope and its return value
    // becomes the result.
    return exchange(call, [&](const TApiEnvelope& env) {
        return accepted(env, call.envelope.moveShape) && onAccepted(env);
    });
}

QString formValue(const QString& value)
{
    // QUrl::toPercentEncoding works on UTF-8 and leaves only unreserved characters. For example,
    // "a b,c" becomes "a%20b%2Cc".
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// A usable `data` read with `spec` into `rows` (which may then have none).
bool readData(const QString& data, const char* spec, MemTable& rows)
{
    // True even when the data parses to zero rows; false for an empty payload or a parse failure.
    return usable(data) && TJSONDB::JsonToClientDataSet(data, rows, QString::fromLatin1(spec));
}

// The rows of a usable `data` read with `spec`; false when there are none.
bool readRows(const QString& data, const char* spec, MemTable& rows)
{
    // Adds the rule that at least one row must have been read.
    return readData(data, spec, rows) && rows.RecordCount() > 0;
}

// A form body with one field: the write and its result, nothing else.
bool sendForm(const QString& route, const char* field, const QString& value)
{
    // For example, field "folderNo" with value "F 1" posts "folderNo=F%201". The result is true
    // only when the reply is accepted, and no table is touched.
    return write({.route = route,
                  .body = QLatin1String(field) + QLatin1Char('=') + formValue(value),
                  .kind = Body::Form},
                 [](const TApiEnvelope&) { return true; });
}

// The row of `table` (its filter switched off) with `value` in `field`.
bool locateUnfiltered(MemTable& table, const char* field, const QString& value)
{
    // The filter is switched off and left off, so a caller's filtered table comes back unfiltered.
    // A missing column gives false without calling Locate.
    table.SetFiltered(false);
    return table.FieldIndex(QLatin1String(field)) >= 0 && table.Locate(QLatin1String(field), value);
}

// Writes the swap of two sorts into `table` by key.
void applySwap(MemTable& table, const char* keyField, int sortCol, const std::pair<SortChange, SortChange>& swap)
{
    // Each change is located by key. A key that is not found is skipped, and the other change is
    // still written.
    for (const SortChange& change : {swap.first, swap.second}) {
        if (!table.Locate(QLatin1String(keyField), change.key))
            continue;
        table.Edit();
        // The 64-bit sort is narrowed to qint32 before it is stored.
        table.Field(sortCol).SetInteger(qint32(change.sort));
        table.Post();
    }
}

// The hotkey row of the table's current reply: dropped, and appended again
// when the reply has a hotkey code. A quick-phrase row has none.
void refreshCurrentHotkeyRow(MemTable& table)
{
    // The table's current row is copied into a fresh one-row table of the TChatContentRow shape.
    // RefreshHotkeyRows therefore sees only that reply, and the hotkey rows of other replies stay
    // as they are.
    MemTable one;
    RebuildDataSet(one, QString::fromLatin1(TChatContentRow));
    CopyRecordFields(table, one, true);
    RefreshHotkeyRows(one);
}

// addChatContent and addChatContentSimple.
bool addContent(const QString& body, MemTable* table, QString& errorCode)
{
    // Cleared first, so a call with no reply or an unreadable reply leaves the code empty.
    errorCode.clear();
    bool result = false;
    // Uses exchange, not write, because errorCode must also be read from refused replies.
    exchange({.route = kAddContent, .body = body, .envelope = kAddReply, .logName = kAddContent},
             [&](const TApiEnvelope& env) {
                 // Taken before the acceptance check, so the caller also gets the server's code on
                 // a refusal.
                 errorCode = env.errorCode();
                 if (!accepted(env, false))
                     return false;
                 // Once the reply is accepted the result is true, even if no rows can be read or
                 // there is no table, as with addChatContentSimple.
                 result = true;
                 MemTable rows;
                 if (!table || !readRows(env.data(), TChatContentRow, rows))
                     return true;
                 // Applied to the scratch rows before any of them reaches the caller's table.
                 TakeInContentRows(rows);
                 // A table without columns first gets the row shape, so CopyRecordFields has
                 // fields to write into.
                 if (table->FieldCount() == 0)
                     RebuildDataSet(*table, QString::fromLatin1(TChatContentRow));
                 // One entry per returned row, so a folder that receives two rows raises
                 // OnFolderExpanded twice.
                 QStringList folders;
                 for (rows.First(); !rows.Eof(); rows.Next()) {
                     CopyRecordFields(rows, *table, true);
                     folders << rows.FieldByName(QStringLiteral("cFolderNo")).AsString();
                 }
                 RefreshHotkeyRows(rows);
                 for (const QString& folderNo : folders) {
                     // The hook is optional and is checked before each call.
                     if (AppUiHooks().OnFolderExpanded)
                         AppUiHooks().OnFolderExpanded(folderNo);
                 }
                 return true;
             });
    return result;
}

// updateChatContent and updateChatHotKeys: the rows of an accepted reply for
// the reply `contentNo` brought into `table`.
bool takeInUpdate(const TApiEnvelope& env, const QString& contentNo, MemTable& table, bool contentOnly)
{
    MemTable rows;
    // Accepted data that is empty or cannot be read still gives true: the server took the write,
    // and only the local table stays as it was.
    if (!readRows(env.data(), TChatContentRow, rows))
        return true;
    // Decoded (and, for a whole update, taken in with fresh pinyin) before
    // any row of the table changes.
    if (contentOnly) {
        // contentOnly decodes just the Base64 content column, in place in the scratch rows.
        for (rows.First(); !rows.Eof(); rows.Next()) {
            MemField f = rows.FieldByName(QStringLiteral("content"));
            f.SetString(DecodeBase64Text(f.AsString()));
            rows.Post();
        }
    } else {
        TakeInContentRows(rows, true);
    }
    // The columns copied for a whole update in addition to content. Table columns that do not
    // exist are skipped below.
    static const char* const kWhole[] = {"contentPath", "contentHtml", "cFolderNo", "cFolderName",
                                         "cPlateNo", "cPlateName", "labelName", "color", "hotKeys",
                                         "modifyDate", "labelNamePinyin", "contentPinyin",
                                         "labelNamePinyinHead", "contentPinyinHead"};
    for (rows.First(); !rows.Eof(); rows.Next()) {
        // Every reply row is written onto the table row keyed by the `contentNo` argument; the
        // reply row's own key is not read.
        if (!locateUnfiltered(table, "contentNo", contentNo))
            continue;
        table.Edit();
        table.FieldByName(QStringLiteral("content")).SetString(rows.FieldByName(QStringLiteral("content")).AsString());
        if (!contentOnly) {
            for (const char* name : kWhole) {
                MemField dst = table.FieldByName(QLatin1String(name));
                if (dst.valid())
                    dst.SetString(rows.FieldByName(QLatin1String(name)).AsString());
            }
        }
        table.Post();
        // Runs after Post, so the hotkey rows are rebuilt from the row's new hotKeys value.
        refreshCurrentHotkeyRow(table);
    }
    return true;
}

} // namespace

// The body for addPlateInfo: userNo from the session and the plate name.
QString PlateBody(const QString& name)
{
    JsonWriter w;
    w.beginObject().member("userNo", ApiSession().user.userId).member("name", name).endObject();
    return jsonText(w);
}

bool addPlateInfo(const QString& body, MemTable& table)
{
    return write({.route = kAddPlate, .body = body}, [&](const TApiEnvelope& env) {
        MemTable rows;
        // readData, not readRows: zero returned rows or unreadable data leave the table alone, and
        // the accepted write still gives true.
        if (readData(env.data(), TChatPlateRow, rows)) {
            if (table.FieldCount() == 0)
                RebuildDataSet(table, QString::fromLatin1(TChatPlateRow));
            for (rows.First(); !rows.Eof(); rows.Next())
                CopyRecordFields(rows, table, true);
        }
        return true;
    });
}

// Only the name column of the row keyed by `plateNo` is updated from the reply.
bool updatePlateInfo(const QString& plateNo, const QString& name, MemTable& table)
{
    JsonWriter w;
    w.beginObject()
        .member("userNo", ApiSession().user.userId)
        .member("plateNo", plateNo)
        .member("name", name)
        .endObject();
    return write({.route = kUpdatePlate, .body = jsonText(w)}, [&](const TApiEnvelope& env) {
        MemTable rows;
        if (!readRows(env.data(), TChatPlateRow, rows))
            return true;
        for (rows.First(); !rows.Eof(); rows.Next()) {
            if (!locateUnfiltered(table, "plateNo", plateNo))
                continue;
            table.Edit();
            table.FieldByName(QStringLiteral("name")).SetString(rows.FieldByName(QStringLiteral("name")).AsString());
            table.Post();
        }
        return true;
    });
}

// Posts the form body plateNo=<value>; no local table is changed here.
bool delPlateInfo(const QString& plateNo)
{
    return sendForm(kDelPlate, "plateNo", plateNo);
}

// `rows` must be in ascending sort order. Direction "0" moves the key up: the walk runs from the
// end, so the row met after the key is the one before it. Direction "1" moves it down, and any
// other direction gives nothing. For example, with A:10, B:20, C:30, key B and "0", the result is
// {A,20} and {B,10}. Key A with "0" finds no neighbour, so nothing is returned.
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
    // Finds the first row holding the neighbour's sort value. That is the neighbour itself unless
    // an earlier row shares the value. It always finds a row, because the neighbour is in `rows`.
    const auto first = std::find_if(rows.begin(), rows.end(), [&](const SortedRow& r) { return r.sort == neighbour; });
    return std::make_pair(SortChange{first->key, own}, SortChange{key, neighbour});
}

bool movePlateInfo(const QString& plateNo, const QString& name, const QString& direction)
{
    // Captured once so that the route posted to and the table edited afterwards belong to the same
    // library.
    const bool team = ApiSession().teamLibrary;
    JsonWriter w;
    w.beginObject()
        .member("userNo", ApiSession().user.userId)
        .member("plateNo", plateNo)
        .member("name", name)
        .member("sort", direction)
        .endObject();
    return write({.route = kMovePlate, .body = jsonText(w), .envelope = kMoveReply, .team = team},
                 [&](const TApiEnvelope&) {
                     // Without FlookupDM the accepted write still counts as true; only the local
                     // update is skipped.
                     if (!FlookupDM)
                         return true;
                     MemTable& table = team ? FlookupDM->cdsPlate_Team : FlookupDM->cdsPlate;
                     const int cKey = table.FieldIndex(QStringLiteral("plateNo"));
                     const int cSort = table.FieldIndex(QStringLiteral("sort"));
                     if (cKey < 0 || cSort < 0)
                         return true;
                     // The filter state is saved so every row can be walked, then restored at the
                     // end.
                     const bool filtered = table.Filtered();
                     table.SetFiltered(false);
                     QList<SortedRow> rows;
                     for (table.First(); !table.Eof(); table.Next())
                         rows.append({table.Field(cKey).AsString(), table.Field(cSort).AsInteger()});
                     // stable_sort keeps table order among equal sorts, which decides the
                     // neighbour SwapSortPlaces picks.
                     std::stable_sort(rows.begin(), rows.end(),
                                      [](const SortedRow& a, const SortedRow& b) { return a.sort < b.sort; });
                     if (const auto swap = SwapSortPlaces(rows, plateNo, direction))
                         applySwap(table, "plateNo", cSort, *swap);
                     table.SetFiltered(filtered);
                     return true;
                 });
}

// --- Bodies -------------------------------------------------------------------------

QString ContentBody(const QString& labelName, int color, const QString& content, const QString& contentPath,
                    const QString& contentHtml, const QString& plateName, const QString& folderName,
                    const QString& plateNo, const QString& folderNo, const std::optional<QString>& hotKeys)
{
    // hotKeys is sent only when present; an empty string is still sent. color goes as decimal
    // text.
    JsonWriter w;
    w.beginObject()
        .member("labelName", labelName)
        .member("color", QString::number(color))
        .member("content", content)
        .member("contentPath", contentPath)
        .member("contentHtml", contentHtml)
        .member("cPlateName", plateName)
        .member("cFolderName", folderName)
        .member("cPlateNo", plateNo)
        .member("cFolderNo", folderNo)
        .member("userNo", ApiSession().user.userId);
    if (hotKeys)
        w.member("hotKeys", *hotKeys);
    w.endObject();
    return jsonText(w);
}

// A quick phrase has no path or HTML and always goes into the phrase plate and folder.
QString PhraseBody(const QString& content)
{
    JsonWriter w;
    w.beginObject()
        .member("content", content)
        .member("contentPath", QString())
        .member("contentHtml", QString())
        .member("cPlateName", kPhrasePlate)
        .member("cFolderName", kPhraseFolder)
        .member("cPlateNo", kPhrasePlate)
        .member("cFolderNo", kPhraseFolder)
        .member("userNo", ApiSession().user.userId)
        .endObject();
    return jsonText(w);
}

// The body for addFolderInfo: the new folder's name and the plate it belongs to.
QString FolderBody(const QString& folderName, const QString& plateName, const QString& plateNo)
{
    JsonWriter w;
    w.beginObject()
        .member("userNo", ApiSession().user.userId)
        .member("folderName", folderName)
        .member("fPlateName", plateName)
        .member("fPlateNo", plateNo)
        .endObject();
    return jsonText(w);
}

// --- Folders ---------------------------------------------------------------------------

QString addFolderInfo(const QString& body, MemTable& table)
{
    // Returns the folderNo of the first returned row. It is empty on no reply, refusal, unreadable
    // data or zero rows; the write's own result is not used.
    QString folderNo;
    write({.route = kAddFolder, .body = body, .logName = QStringLiteral("addFolderInfo")},
          [&](const TApiEnvelope& env) {
              MemTable rows;
              if (!readRows(env.data(), TChatFolderRow, rows))
                  return false;
              if (table.FieldCount() == 0)
                  RebuildDataSet(table, QString::fromLatin1(TChatFolderRow));
              // Positioned on the first row to read its key; the copy loop then starts from that
              // same row.
              rows.First();
              folderNo = rows.FieldByName(QStringLiteral("folderNo")).AsString();
              for (; !rows.Eof(); rows.Next())
                  CopyRecordFields(rows, table, true);
              return true;
          });
    return folderNo;
}

namespace {

// Shared by update and move; moveFolderInfo puts its direction in the fSort field.
QString folderJson(const QString& folderNo, const QString& folderName, const QString& fPlateNo,
                   const QString& fPlateName, const QString& fSort)
{
    JsonWriter w;
    w.beginObject()
        .member("userNo", ApiSession().user.userId)
        .member("folderNo", folderNo)
        .member("folderName", folderName)
        .member("fPlateNo", fPlateNo)
        .member("fPlateName", fPlateName)
        .member("fSort", fSort)
        .endObject();
    return jsonText(w);
}

} // namespace

bool updateFolderInfo(const QString& folderNo, const QString& folderName, const QString& fPlateNo,
                      const QString& fPlateName, const QString& fSort, MemTable& table)
{
    // The table row keyed by the `folderNo` argument takes four text columns and the integer fSort
    // from each returned row.
    return write({.route = kUpdateFolder, .body = folderJson(folderNo, folderName, fPlateNo, fPlateName, fSort)},
                 [&](const TApiEnvelope& env) {
                     MemTable rows;
                     if (!readRows(env.data(), TChatFolderRow, rows))
                         return true;
                     for (rows.First(); !rows.Eof(); rows.Next()) {
                         if (!locateUnfiltered(table, "folderNo", folderNo))
                             continue;
                         table.Edit();
                         for (const char* name : {"folderNo", "folderName", "fPlateNo", "fPlateName"})
                             table.FieldByName(QLatin1String(name))
                                 .SetString(rows.FieldByName(QLatin1String(name)).AsString());
                         table.FieldByName(QStringLiteral("fSort"))
                             .SetInteger(rows.FieldByName(QStringLiteral("fSort")).AsInteger());
                         table.Post();
                     }
                     return true;
                 });
}

bool delFolderInfo(const QString& folderNo)
{
    // Posts folderNo=<value> as a form; no local table is changed here.
    return sendForm(kDelFolder, "folderNo", folderNo);
}

bool moveFolderInfo(const QString& folderNo, const QString& folderName, const QString& fPlateNo,
                    const QString& fPlateName, const QString& direction)
{
    // Captured once so that the path posted to, the GetchatFolder call and the table chosen all
    // use the same library.
    const bool team = ApiSession().teamLibrary;
    return write({.route = kMoveFolder,
                  .body = folderJson(folderNo, folderName, fPlateNo, fPlateName, direction),
                  .envelope = kMoveReply,
                  .team = team},
                 [&](const TApiEnvelope&) {
                     if (!FlookupDM)
                         return true;
                     MemTable fresh;
                     // The sorts are not swapped locally here: `fresh` is filled for plate
                     // fPlateNo, and its folderNo and fSort columns are then copied by key. Any
                     // column missing on either side leaves the table unchanged.
                     GetchatFolder(fresh, fPlateNo, team);
                     MemTable& table = team ? FlookupDM->cdsFolder_Team : FlookupDM->cdsfolder;
                     const int cKey = table.FieldIndex(QStringLiteral("folderNo"));
                     const int cSort = table.FieldIndex(QStringLiteral("fSort"));
                     const int fKey = fresh.FieldIndex(QStringLiteral("folderNo"));
                     const int fSort = fresh.FieldIndex(QStringLiteral("fSort"));
                     if (cKey < 0 || cSort < 0 || fKey < 0 || fSort < 0)
                         return true;
                     const bool filtered = table.Filtered();
                     table.SetFiltered(false);
                     for (fresh.First(); !fresh.Eof(); fresh.Next()) {
                         // Folders in `fresh` that the table lacks are skipped. Table rows that
                         // are absent from `fresh` keep their old sort.
                         if (!table.Locate(QStringLiteral("folderNo"), fresh.Field(fKey).AsString()))
                             continue;
                         table.Edit();
                         table.Field(cSort).SetInteger(fresh.Field(fSort).AsInteger());
                         table.Post();
                     }
                     table.SetFiltered(filtered);
                     return true;
                 });
}

// --- Replies and quick phrases ------------------------------------------------------------

bool addChatContent(const QString& body, MemTable& table, QString& errorCode)
{
    // Adds the returned rows to `table`, refreshes their hotkeys and raises the folder hook.
    return addContent(body, &table, errorCode);
}

bool addChatContentSimple(const QString& body, QString& errorCode)
{
    // With no table, only the write, its result and errorCode remain.
    return addContent(body, nullptr, errorCode);
}

// Quick phrases handle refusal themselves: they show a dialog instead of ShowMsgSync, choosing the
// text the same way accepted does for non-move envelopes.
bool addChatContentFast(const QString& body, MemTable& table)
{
    bool result = false;
    exchange({.route = kAddPhrase, .body = body, .logName = QStringLiteral("addChatContentFast")},
             [&](const TApiEnvelope& env) {
                 // An envelope without a row gives false with no dialog.
                 if (!env.hasRow())
                     return false;
                 if (!env.ok()) {
                     ShowMsgDialog(QStringLiteral("Velquora"), env.success() ? env.msg() : env.message(), 0,
                                   QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("1"));
                     return false;
                 }
                 // True from here on, even if the returned rows cannot be read.
                 result = true;
                 MemTable rows;
                 if (!readRows(env.data(), TFastReplyRow, rows))
                     return true;
                 for (rows.First(); !rows.Eof(); rows.Next()) {
                     // The Base64 content is decoded in the scratch rows before they are appended
                     // to the table.
                     MemField f = rows.FieldByName(QStringLiteral("content"));
                     f.SetString(DecodeBase64Text(f.AsString()));
                     rows.Post();
                 }
                 if (table.FieldCount() == 0)
                     RebuildDataSet(table, QString::fromLatin1(TFastReplyRow));
                 for (rows.First(); !rows.Eof(); rows.Next())
                     CopyRecordFields(rows, table, true);
                 return true;
             });
    return result;
}

// Unlike ContentBody, hotKeys is always sent. The accepted reply is taken in by takeInUpdate for
// the row `contentNo`.
bool updateChatContent(const QString& labelName, int color, const QString& contentNo, const QString& content,
                       const QString& contentPath, const QString& contentHtml, const QString& cSort,
                       const QString& cFolderNo, const QString& cFolderName, const QString& cPlateNo,
                       const QString& cPlateName, const QString& hotKeys, MemTable& table, bool contentOnly)
{
    JsonWriter w;
    w.beginObject()
        .member("labelName", labelName)
        .member("color", QString::number(color))
        .member("userNo", ApiSession().user.userId)
        .member("contentNo", contentNo)
        .member("content", content)
        .member("contentPath", contentPath)
        .member("contentHtml", contentHtml)
        .member("cSort", cSort)
        .member("cFolderNo", cFolderNo)
        .member("cFolderName", cFolderName)
        .member("cPlateNo", cPlateNo)
        .member("cPlateName", cPlateName)
        .member("hotKeys", hotKeys)
        .endObject();
    return write({.route = kUpdateContent, .body = jsonText(w)},
                 [&](const TApiEnvelope& env) { return takeInUpdate(env, contentNo, table, contentOnly); });
}

// userNo comes from the caller, not the session, unlike the other bodies in this file.
bool updateChatHotKeys(const QString& userNo, const QString& contentNo, const QString& hotKeys, MemTable& table,
                       bool contentOnly)
{
    JsonWriter w;
    w.beginObject().member("userNo", userNo).member("contentNo", contentNo).member("hotKeys", hotKeys).endObject();
    return write({.route = kUpdateHotKeys, .body = jsonText(w)},
                 [&](const TApiEnvelope& env) { return takeInUpdate(env, contentNo, table, contentOnly); });
}

bool delChatContent(const QString& contentNos)
{
    // The whole string is one form value, so any separator inside it is percent-encoded too; for
    // example, "a,b" becomes "a%2Cb".
    return sendForm(kDelContent, "contentNo", contentNos);
}

// The direction travels as cSort. The library is the session's at the time the Call is built, and
// the sorts are swapped in the caller's `table`.
bool moveChatContent(const QString& contentNo, const QString& content, const QString& contentPath,
                     const QString& contentHtml, const QString& direction, const QString& cFolderNo,
                     const QString& cFolderName, const QString& cPlateNo, const QString& cPlateName,
                     MemTable& table)
{
    JsonWriter w;
    w.beginObject()
        .member("userNo", ApiSession().user.userId)
        .member("contentNo", contentNo)
        .member("content", content)
        .member("contentPath", contentPath)
        .member("contentHtml", contentHtml)
        .member("cSort", direction)
        .member("cFolderNo", cFolderNo)
        .member("cFolderName", cFolderName)
        .member("cPlateNo", cPlateNo)
        .member("cPlateName", cPlateName)
        .endObject();
    return write({.route = kMoveContent, .body = jsonText(w), .envelope = kMoveReply}, [&](const TApiEnvelope&) {
        const int cKey = table.FieldIndex(QStringLiteral("contentNo"));
        const int cSortCol = table.FieldIndex(QStringLiteral("cSort"));
        const int cPlate = table.FieldIndex(QStringLiteral("cPlateNo"));
        const int cFolder = table.FieldIndex(QStringLiteral("cFolderNo"));
        if (cKey < 0 || cSortCol < 0 || cPlate < 0 || cFolder < 0)
            return true;
        // The replies of the folder in their order; left so for the caller.
        table.SetFilter([plateNo = cPlateNo, folderNo = cFolderNo](const MemTable& t) -> RowPredicate {
            const int p = t.FieldIndex(QStringLiteral("cPlateNo"));
            const int f = t.FieldIndex(QStringLiteral("cFolderNo"));
            return [p, f, plateNo, folderNo](const MemRow& row) {
                return row.text(p) == plateNo && row.text(f) == folderNo;
            };
        });
        table.SetFiltered(true);
        // The cSort index makes First..Next visit the folder's replies in sort order.
        table.SetPrimaryIndex(QStringLiteral("cSort"));
        QList<SortedRow> rows;
        for (table.First(); !table.Eof(); table.Next())
            rows.append({table.Field(cKey).AsString(), table.Field(cSortCol).AsInteger()});
        // The index keeps equal sorts in their stored order already.
        std::stable_sort(rows.begin(), rows.end(), [](const SortedRow& a, const SortedRow& b) { return a.sort < b.sort; });
        // Both swapped rows belong to the same folder and so pass the filter, which lets
        // applySwap's Locate find them.
        if (const auto swap = SwapSortPlaces(rows, contentNo, direction))
            applySwap(table, "contentNo", cSortCol, *swap);
        return true;
    });
}

// The library comes from the caller. top is sent as the JSON string "true" or "false". The result
// requires both acceptance and success, and no table is changed.
bool topOrBottomChatContent(bool top, const QString& contentNo, const QString& cFolderNo, bool team)
{
    JsonWriter w;
    w.beginObject()
        .member("contentNo", contentNo)
        .member("cFolderNo", cFolderNo)
        .member("top", top ? QStringLiteral("true") : QStringLiteral("false"))
        .endObject();
    return write({.route = kTopOrBottom, .body = jsonText(w), .envelope = kTopOrBottomReply, .team = team},
                 [](const TApiEnvelope& env) { return env.success(); });
}
