/*
 * Sends a drag-and-drop move of a reply to the server and takes the reply rows it returns into the
 * library tables. dragMoveContent posts the form, reads the envelope, runs the data through
 * TakeInContentRows into resultTable, then RefreshHotkeyRows mirrors those rows into the shared
 * HotkeyContentData. RefreshHotkeyRows and ReplaceContentRows share one replace step: scanKeys
 * collects the incoming contentNos and the last row of each, deleteRowsWithKeys removes the old
 * rows with those keys, and appendRows copies the chosen rows in.
 */
#include "net/DragMoveContent.h"

#include "data/FlookupDM.h"
#include "net/GBusiness.h"
#include "data/JsonTables.h"
#include "net/LibraryLoad.h"
#include "data/LibraryRows.h"
#include "core/Logger.h"
#include "core/MessageSink.h"
#include "core/TextHelpers.h"
#include "html/ContentEncoding.h"

#include <QHash>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace {

const QString kDragPath = QStringLiteral("chat/dragMoveContent");

// Percent-encodes one form value so separators inside it stay data, e.g. "a b&c" becomes
// "a%20b%26c".
QString formValue(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The contentNo of every stored row of `rows`, and, in stored order, the
// positions of the last row of each contentNo that `want` accepts.
struct KeyScan {
    QSet<QString> keys;
    std::vector<int> lastRows;
};

// Walks a copy of `rows` from its last visible row back, so the first sighting of a contentNo is
// its last row. Example: contentNo A, B, A at 0, 1, 2 keeps i=2 and i=1, skips i=0, and gives
// lastRows [2, 1], reversed to [1, 2]. Every key enters `keys` even when `want` rejects its row,
// so callers delete old rows they do not add back.
KeyScan scanKeys(const MemTable& rows, const std::function<bool(const MemRow&)>& want = {})
{
    KeyScan scan;
    const int col = rows.FieldIndex(QStringLiteral("contentNo"));
    if (col < 0)
        return scan;
    const MemTable all(rows);
    const int n = all.RecordCount();
    scan.keys.reserve(n);
    // From the end: the first time a key is met is its last row.
    for (int i = n - 1; i >= 0; --i) {
        const MemRow row = all.VisibleRow(i);
        const QString* key = row.string(col);
        const QString k = key ? *key : row.text(col);
        if (scan.keys.contains(k))
            continue;
        scan.keys.insert(k);
        if (!want || want(row))
            scan.lastRows.push_back(i);
    }
    // Back to ascending stored order, so appended rows keep their order in `rows`.
    std::reverse(scan.lastRows.begin(), scan.lastRows.end());
    return scan;
}

// Deletes the visible rows of `table` whose column `col` is in `keys`.
void deleteRowsWithKeys(MemTable& table, int col, const QSet<QString>& keys)
{
    // Next runs only when the row stays; after Delete the loop tests the row the cursor now stands
    // on.
    table.First();
    while (!table.Eof()) {
        if (keys.contains(table.Field(col).AsString()))
            table.Delete();
        else
            table.Next();
    }
}

// Appends the rows of `rows` at the stored positions `which` to `dst`.
void appendRows(const MemTable& rows, const std::vector<int>& which, MemTable& dst)
{
    MemTable src(rows);
    for (int pos : which) {
        // Stored positions count from 0 and record numbers from 1, so position 0 is record 1.
        src.SetRecNo(pos + 1);
        CopyRecordFields(src, dst, true);
    }
}

} // namespace

void TakeInContentRows(MemTable& rows, bool freshPinyin)
{
    static const char* const kPinyin[] = {"labelNamePinyin", "contentPinyin", "labelNamePinyinHead",
                                          "contentPinyinHead"};
    const int cContent = rows.FieldIndex(QStringLiteral("content"));
    const int cPath = rows.FieldIndex(QStringLiteral("contentPath"));
    const int cHtml = rows.FieldIndex(QStringLiteral("contentHtml"));
    if (cContent < 0 || cPath < 0 || cHtml < 0)
        return;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        rows.Field(cContent).SetString(DecodeBase64Text(rows.Field(cContent).AsString()));
        const QString path = DecodeBase64Text(rows.Field(cPath).AsString());
        const QString html = DecodeBase64Text(rows.Field(cHtml).AsString());
        // Without HTML the decoded path is kept; with HTML it is replaced by the first file the
        // localized HTML points at.
        if (html.isEmpty()) {
            rows.Field(cPath).SetString(path);
            rows.Field(cHtml).SetString(QString());
        } else {
            QString localHtml, firstFile;
            LocalizeContentHtml(html, localHtml, firstFile);
            // As the loads keep it: the reply's own tags only.
            rows.Field(cHtml).SetString(SanitizeContentHtml(MarkMediaTags(localHtml)));
            rows.Field(cPath).SetString(firstFile);
        }
        // Clearing all four fields makes FillContentPinyin compute each of them anew.
        if (freshPinyin) {
            for (const char* name : kPinyin)
                rows.FieldByName(QString::fromLatin1(name)).SetString(QString());
        }
        FillContentPinyin(rows); // posts
        for (const char* name : kPinyin) {
            MemField f = rows.FieldByName(QString::fromLatin1(name));
            const QString value = f.AsString();
            if (value != value.toUpper())
                f.SetString(value.toUpper());
        }
        rows.Post();
    }
}

void RefreshHotkeyRows(const MemTable& rows)
{
    if (!FlookupDM)
        return;
    const int cKey = rows.FieldIndex(QStringLiteral("hotKeys"));
    const KeyScan scan = scanKeys(rows, [cKey](const MemRow& row) {
        // Without a hotKeys column no row is accepted, so the replies' old hotkey rows are only
        // removed.
        if (cKey < 0)
            return false;
        const QString* code = row.string(cKey);
        return code && IsContentHotkey(*code);
    });
    const QSet<QString>& keys = scan.keys;
    const std::vector<int>& withHotkey = scan.lastRows;
    // Held over the whole delete-and-append, so readers under this lock never see the replies half
    // replaced.
    std::lock_guard<std::mutex> lock(FlookupDM->HotkeyContentLock);
    MemTable& hot = FlookupDM->HotkeyContentData;
    if (hot.FieldCount() == 0)
        RebuildDataSet(hot, QString::fromLatin1(TChatContentRow));
    // The filter is turned off, and left off, so the delete also reaches rows it would hide.
    hot.SetFiltered(false);
    const int hotCol = hot.FieldIndex(QStringLiteral("contentNo"));
    if (hotCol >= 0 && !keys.isEmpty())
        deleteRowsWithKeys(hot, hotCol, keys);
    appendRows(rows, withHotkey, hot);
}

void ReplaceContentRows(MemTable& table, const MemTable& rows)
{
    const int col = table.FieldIndex(QStringLiteral("contentNo"));
    if (col < 0 || rows.FieldCount() == 0)
        return;
    // Example: `rows` holding contentNo A twice and B once removes every A and B row of `table`,
    // then appends the last A row and the B row.
    const bool filtered = table.Filtered();
    table.SetFiltered(false);
    const KeyScan scan = scanKeys(rows);
    deleteRowsWithKeys(table, col, scan.keys);
    appendRows(rows, scan.lastRows, table);
    table.SetFiltered(filtered);
}

bool dragMoveContent(const QString& fromContentNo, const QString& toContentNo, const QString& toFolderNo,
                     MemTable& resultTable, bool& moved)
{
    moved = false;
    const QString body = QStringLiteral("fromContentNo=") + formValue(fromContentNo) + QStringLiteral("&toContentNo=")
                         + formValue(toContentNo) + QStringLiteral("&toFolderNo=") + formValue(toFolderNo);
    const QString reply = BlockingHttpPost(TeamPath(kDragPath), body, false, true, false, true);
    // No reply means no envelope: false, with `moved` still false.
    if (reply.isEmpty())
        return false;
    try {
        const TApiEnvelope env(reply, QStringLiteral("code;data:T;msg;"));
        if (!env.hasRow())
            return false;
        // A refusal still counts as an answered call: true, `moved` false, no table touched.
        if (!env.ok()) {
            ShowMsgSync(env.msg(), 1);
            return true;
        }
        // Set before the payload is read, so `moved` stays true when the payload is empty,
        // unreadable or throws; resultTable then keeps its rows.
        moved = true;
        if (isEmptyPayload(env.data()))
            return true;
        MemTable rows;
        if (!TJSONDB::JsonToClientDataSet(env.data(), rows, QString::fromLatin1(TChatContentRow)))
            return true;
        TakeInContentRows(rows);
        resultTable.AssignData(rows);
        RefreshHotkeyRows(resultTable);
        return true;
    } catch (const std::exception&) {
        WriteLog(QStringLiteral("api error:") + kDragPath);
        return true;
    }
}
