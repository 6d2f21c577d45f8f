/*
 * Moves and copies replies and folders between plates of the personal or team library on the
 * server, then brings the local content and folder tables in line with the server's answer.
 * Single-reply jobs, list copies and folder jobs post on a worker through runJob and apply their
 * reading on the main thread; the list move waits on BlockingHttpPost and applies at once. Each
 * reply is read into a ReplyReading; accepted ones yield returned reply rows (ContentReading) or,
 * for folders, a fresh fetch of the target plate (FolderReading). Tables are changed with their
 * filter off and given back as found, and deleted reply keys are dropped from the hotkey rows.
 */
#include "net/GCommunication.h"
#include "net/LibraryTransfer.h"

#include "core/Gcommon.h"
#include "core/Logger.h"
#include "core/MessageSink.h"
#include "core/UiHooks.h"
#include "core/WorkerPool.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/JsonWriter.h"
#include "data/LibraryRows.h"
#include "net/DragMoveContent.h"
#include "net/GBusiness.h"
#include "net/LibraryLoad.h"

#include <QSet>

#include <exception>
#include <memory>
#include <vector>

namespace {

// Every route is sent through TeamPath with the source library's flag, taken from
// ApiSession().teamLibrary when the call is made, never with the target's.
const QString kTransContent = QStringLiteral("chat/transChatContent");
const QString kCopyContent = QStringLiteral("chat/copyChatContent");
const QString kTransList = QStringLiteral("chat/transChatContentList");
const QString kCopyList = QStringLiteral("chat/copyChatContentList");
const QString kTransFolder = QStringLiteral("chat/transFolderInfo");
const QString kCopyFolder = QStringLiteral("chat/copyFolderInfo");

// What a reply said, read on the worker.
struct ReplyReading {
    bool came = false;     // a reply with an envelope arrived
    bool accepted = false; // code "200", or success true
    QString message;       // the server's text of a refusal
    QString errorCode;
    // The payload stays text; the callers decide how to decode it.
    QString data;
};

// An empty text or an envelope without a row leaves came false, which every finisher treats as no
// answer: no message is shown and no table is touched.
ReplyReading readReply(const QString& reply)
{
    ReplyReading r;
    if (reply.isEmpty())
        return r;
    TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeTransfer));
    if (!env.hasRow())
        return r;
    r.came = true;
    // Either flag is enough for acceptance; a refusal with came true is what shows the server's
    // message.
    r.accepted = env.ok() || env.success();
    r.message = env.message();
    r.errorCode = env.errorCode();
    r.data = env.data();
    return r;
}

QString post(const QString& route, bool sourceTeam, const QString& body)
{
    // Runs on worker threads for the asynchronous jobs.
    return HttpPost(TeamPath(route, sourceTeam), body, true, true, false, true);
}

bool isTeamTarget(const QString& targetType)
{
    // Only "1" picks the team tables; any other value, empty included, picks the personal ones.
    return targetType == QLatin1String("1");
}

MemTable* contentTable(bool team)
{
    // Null before the data module exists; the content-job finishers check the pointer before use.
    if (!FlookupDM)
        return nullptr;
    return team ? &FlookupDM->cdsContent_Team : &FlookupDM->cdsContent;
}

MemTable* folderTable(bool team)
{
    if (!FlookupDM)
        return nullptr;
    return team ? &FlookupDM->cdsFolder_Team : &FlookupDM->cdsfolder;
}

// Reply rows of `text` (a JSON array of content rows) in `rows`; false when
// the text is no list that could be read.
bool readContentList(const QString& text, MemTable& rows)
{
    const QString t = text.trimmed();
    // An object, a bare value or an empty text returns false and leaves `rows` unread.
    if (!t.startsWith(QLatin1Char('[')))
        return false;
    return TJSONDB::JsonToClientDataSet(t, rows, QString::fromLatin1(TChatContentRow));
}

// The chatContentList of an accepted copy or list move.
bool readChatContentList(const QString& data, MemTable& rows)
{
    if (isEmptyPayload(data, true))
        return false;
    MemTable outer;
    // The payload must decode to exactly one record whose chatContentList field holds a JSON array
    // as text; zero or two records give false.
    if (!TJSONDB::JsonToClientDataSet(data, outer, QStringLiteral("chatContentList:T")) || outer.RecordCount() != 1)
        return false;
    outer.First();
    return readContentList(outer.FieldByName(QStringLiteral("chatContentList")).AsString(), rows);
}

void dropHotkeyRows(const QStringList& keys)
{
    // DropHotkeyRowsOf takes a table, so the keys are put into a throwaway table of the reply row
    // layout; an empty list makes no call.
    if (keys.isEmpty())
        return;
    MemTable gone;
    RebuildDataSet(gone, QString::fromLatin1(TChatContentRow));
    for (const QString& key : keys) {
        gone.Append();
        gone.FieldByName(QStringLiteral("contentNo")).SetString(key);
        gone.Post();
    }
    DropHotkeyRowsOf(gone);
}

// Deletes the rows of `table` that `match` picks (its filter off meanwhile,
// given back as found); the keys of the deleted replies.
template <typename Match>
QStringList deleteRows(MemTable& table, Match&& match)
{
    QStringList keys;
    // A table that has no fields yet is left alone and yields no keys.
    if (table.FieldCount() == 0)
        return keys;
    const bool filtered = table.Filtered();
    // With the filter off, rows hidden by the current filter are matched and deleted too.
    table.SetFiltered(false);
    const int cKey = table.FieldIndex(QStringLiteral("contentNo"));
    table.First();
    // Delete leaves the cursor on the following row, so the loop moves on only when it keeps a
    // row.
    while (!table.Eof()) {
        if (match(table)) {
            // A table without contentNo, such as a folder table, still loses its rows but gives no
            // keys, so nothing is dropped from the hotkeys.
            if (cKey >= 0)
                keys << table.Field(cKey).AsString();
            table.Delete();
        } else {
            table.Next();
        }
    }
    table.SetFiltered(filtered);
    return keys;
}

QStringList deleteByField(MemTable& table, const char* field, const QSet<QString>& values)
{
    const int col = table.FieldIndex(QLatin1String(field));
    // An unknown field deletes nothing and returns an empty list.
    if (col < 0)
        return {};
    return deleteRows(table, [&](MemTable& t) { return values.contains(t.Field(col).AsString()); });
}

// The intake of returned reply rows into a target content table.
void takeIn(MemTable& rows, MemTable& target)
{
    // No returned rows, or a target never loaded, changes nothing, and the hotkeys are not
    // refreshed.
    if (rows.RecordCount() == 0 || target.FieldCount() == 0)
        return;
    // The returned rows are processed by TakeInContentRows before they are copied, since the
    // readings keep them as the server sent them.
    TakeInContentRows(rows);
    const bool filtered = target.Filtered();
    target.SetFiltered(false);
    for (rows.First(); !rows.Eof(); rows.Next())
        CopyRecordFields(rows, target, true);
    target.SetFiltered(filtered);
    // Refreshed only after the rows are in the target table.
    RefreshHotkeyRows(rows);
}

// The rows of folder `folderNo` in plate `plateNo` replaced by `rows`.
void replaceFolder(MemTable& target, const QString& plateNo, const QString& folderNo, MemTable& rows)
{
    const int cPlate = target.FieldIndex(QStringLiteral("cPlateNo"));
    const int cFolder = target.FieldIndex(QStringLiteral("cFolderNo"));
    // Without both columns nothing happens, not even the intake of `rows`.
    if (cPlate < 0 || cFolder < 0)
        return;
    // Deleting first keeps a copy that returns the whole folder from doubling its old rows.
    dropHotkeyRows(deleteRows(target, [&](MemTable& t) {
        return t.Field(cPlate).AsString() == plateNo && t.Field(cFolder).AsString() == folderNo;
    }));
    takeIn(rows, target);
}

// A refusal without a text (errorCode 500 without msg) was announced by
// the request routine already: no second, empty box.
void showRefusal(const QString& message)
{
    if (message.trimmed().isEmpty())
        return;
    ShowMsgDialog(QStringLiteral("Velquora "), message, 2, QStringLiteral("取消,确定"), QString(), 0,
                  QStringLiteral("1"));
}

void raiseLibraryChanged()
{
    if (AppUiHooks().OnLibraryChanged)
        AppUiHooks().OnLibraryChanged();
}

// Runs `work` on a worker and `finish` on the main thread after it, with
// the reply it read; an exception on the worker gives an empty reading.
template <typename Work, typename Finish>
void runJob(const QString& logName, Work work, Finish finish)
{
    // The reading lives in a shared pointer so the main-thread lambda owns it after the worker
    // lambda ends; the reading type must be default-constructible.
    AppWorkers().post([logName, work = std::move(work), finish = std::move(finish)]() mutable {
        auto reading = std::make_shared<decltype(work())>();
        try {
            *reading = work();
        } catch (const std::exception&) {
            // The exception resets the reading to its defaults: for replies came stays false, for
            // folders reloadNeeded stays true.
            WriteLog(QStringLiteral("api error:") + logName);
            *reading = {};
        }
        AppWorkers().postToMain([reading, finish = std::move(finish)]() mutable { finish(*reading); });
    });
}

// --- Content jobs -----------------------------------------------------------------

struct ContentJob {
    QString contentNo;
    QString content;
    QString contentPath;
    QString contentHtml;
    QString cFolderNo;
    QString cFolderName;
    QString toPlateNo;
    QString toPlateName;
    // Its presence selects the copy route and adds cSort to the body; a move leaves it empty.
    std::optional<QString> cSort; // copies
    QString targetType;
    bool sourceTeam = false;
    bool myresult = false;
};

struct ContentReading {
    ReplyReading reply;
    bool listRead = false;
    MemTable rows; // the returned rows, still encoded
};

void runContentJob(const std::shared_ptr<ContentJob>& job)
{
    // A copy returns the whole chatContentList; a move returns a plain array, possibly empty.
    const bool copy = job->cSort.has_value();
    const QString route = copy ? kCopyContent : kTransContent;
    const QString body = TransferContentBody(job->contentNo, job->content, job->contentPath, job->contentHtml,
                                             job->cFolderNo, job->cFolderName, job->toPlateNo, job->toPlateName,
                                             job->cSort, job->targetType);
    runJob(
        route,
        [job, copy, route, body] {
            ContentReading r;
            r.reply = readReply(post(route, job->sourceTeam, body));
            // Only accepted replies are decoded; an empty move payload leaves listRead false, so
            // the source row is still removed but nothing is taken in.
            if (r.reply.came && r.reply.accepted) {
                if (copy)
                    r.listRead = readChatContentList(r.reply.data, r.rows);
                else if (!isEmptyPayload(r.reply.data, true))
                    r.listRead = readContentList(r.reply.data, r.rows);
            }
            return r;
        },
        [job, copy](ContentReading& r) {
            try {
                // Refused: message only. Accepted move: drop the source reply by contentNo, take
                // the returned rows into the target. Accepted copy: replace the destination folder
                // with the returned list.
                if (r.reply.came && !r.reply.accepted) {
                    showRefusal(r.reply.message);
                } else if (r.reply.came) {
                    job->myresult = true;
                    MemTable* target = contentTable(isTeamTarget(job->targetType));
                    MemTable* source = contentTable(job->sourceTeam);
                    if (!copy && source) {
                        dropHotkeyRows(deleteByField(*source, "contentNo", {job->contentNo}));
                        if (r.listRead && target)
                            takeIn(r.rows, *target);
                    } else if (copy && r.listRead && target) {
                        replaceFolder(*target, job->toPlateNo, job->cFolderNo, r.rows);
                    }
                }
            } catch (const std::exception&) {
                WriteLog(QStringLiteral("api error:") + (copy ? kCopyContent : kTransContent));
            }
            // Raised on every outcome, also when no reply came.
            raiseLibraryChanged();
        });
}

// --- List jobs --------------------------------------------------------------------

QSet<QString> selectionKeys(const MemTable& selection)
{
    QSet<QString> keys;
    MemTable rows(selection);
    // Without a contentNo column the set is empty, and both list calls return before posting;
    // duplicate keys collapse.
    const int col = rows.FieldIndex(QStringLiteral("contentNo"));
    if (col < 0)
        return keys;
    for (rows.First(); !rows.Eof(); rows.Next())
        keys.insert(rows.Field(col).AsString());
    return keys;
}

// The table changes of an accepted list move or copy.
void applyList(const ContentReading& reading, const QSet<QString>& moved, bool sourceTeam, const QString& toFolderNo,
               const QString& toPlateNo, const QString& targetType)
{
    // Copied because replaceFolder needs a table it can move through and hand on, and the reading
    // is const.
    ContentReading r = reading;
    // Copies pass an empty key set, so the source table is left as it was.
    if (MemTable* source = contentTable(sourceTeam); source && !moved.isEmpty())
        dropHotkeyRows(deleteByField(*source, "contentNo", moved));
    if (MemTable* target = contentTable(isTeamTarget(targetType)); target && r.listRead)
        replaceFolder(*target, toPlateNo, toFolderNo, r.rows);
}

ContentReading readListReply(const QString& reply)
{
    ContentReading r;
    r.reply = readReply(reply);
    if (r.reply.came && r.reply.accepted)
        r.listRead = readChatContentList(r.reply.data, r.rows);
    return r;
}

// --- Folder jobs ------------------------------------------------------------------

struct FolderJob {
    QString folderNo;
    QString folderName;
    QString toPlateNo;
    QString toPlateName;
    QString fSort;
    QString targetType;
    bool copy = false;
    bool sourceTeam = false;
    bool myresult = false;
    QString MyerrorCode;
};

struct FolderReading {
    ReplyReading reply;
    // True by default so that no reply, or an exception on the worker, asks the caller for a full
    // reload; cleared once a reply came.
    bool reloadNeeded = true;
    FolderFetch folders;
    std::vector<FolderContentFetch> contents;
};

FolderReading readFolderJob(const FolderJob& job, const QString& route, const QString& body)
{
    FolderReading r;
    r.reply = readReply(post(route, job.sourceTeam, body));
    if (!r.reply.came)
        return r;
    r.reloadNeeded = false;
    if (!r.reply.accepted)
        return r;
    // The target plate as the server now holds it, in the target's form.
    const bool team = isTeamTarget(job.targetType);
    r.folders = FetchFolders(job.toPlateNo, team);
    if (!r.folders.ok) {
        r.reloadNeeded = true;
        return r;
    }
    MemTable folders(r.folders.rows);
    const int cKey = folders.FieldIndex(QStringLiteral("folderNo"));
    const int cPlate = folders.FieldIndex(QStringLiteral("fPlateNo"));
    for (folders.First(); cKey >= 0 && !folders.Eof(); folders.Next()) {
        // Rows of other plates are skipped when the fetch carries an fPlateNo column.
        if (cPlate >= 0 && folders.Field(cPlate).AsString() != job.toPlateNo)
            continue;
        r.contents.push_back(FetchFolderContents(folders.Field(cKey).AsString(), team));
        // The first failed fetch stops the loop; the fetches made so far are kept and a reload is
        // asked for.
        if (!r.contents.back().ok) {
            r.reloadNeeded = true;
            break;
        }
    }
    return r;
}

void applyFolderJob(FolderJob& job, FolderReading& r)
{
    job.MyerrorCode = r.reply.errorCode;
    if (!r.reply.came)
        return;
    if (!r.reply.accepted) {
        // A copy refusal with text is shown through ShowMsgSync; every other refusal goes through
        // showRefusal, which stays silent on an empty text.
        if (job.copy && !r.reply.message.trimmed().isEmpty())
            ShowMsgSync(r.reply.message, 2);
        else
            showRefusal(r.reply.message);
        return;
    }
    job.myresult = true;
    // The reply counts as accepted even when there are no tables to change.
    if (!FlookupDM)
        return;
    if (!job.copy) {
        // A move removes the folder's replies and the folder itself from the source tables,
        // matched by folder key.
        dropHotkeyRows(deleteByField(*contentTable(job.sourceTeam), "cFolderNo", {job.folderNo}));
        deleteByField(*folderTable(job.sourceTeam), "folderNo", {job.folderNo});
    }
    const bool team = isTeamTarget(job.targetType);
    MemTable& folders = *folderTable(team);
    MemTable& contents = *contentTable(team);
    // The target plate's folders and replies are cleared before the fetch is checked; when it
    // failed they stay cleared and reloadNeeded is already set.
    deleteByField(folders, "fPlateNo", {job.toPlateNo});
    dropHotkeyRows(deleteByField(contents, "cPlateNo", {job.toPlateNo}));
    if (!r.folders.ok)
        return;
    const bool foldersFiltered = folders.Filtered();
    folders.SetFiltered(false);
    ApplyFolders(folders, r.folders);
    folders.SetFiltered(foldersFiltered);
    const bool contentsFiltered = contents.Filtered();
    contents.SetFiltered(false);
    for (FolderContentFetch& fetch : r.contents) {
        ApplyFolderContents(contents, fetch, team);
        // Hotkeys are refreshed only from fetches that came back with fields.
        if (fetch.ok && fetch.rows.FieldCount() > 0)
            RefreshHotkeyRows(fetch.rows);
    }
    contents.SetFiltered(contentsFiltered);
}

void runFolderJob(const std::shared_ptr<FolderJob>& job)
{
    const QString route = job->copy ? kCopyFolder : kTransFolder;
    const QString body =
        TransferFolderBody(job->folderNo, job->folderName, job->toPlateNo, job->toPlateName, job->fSort, job->targetType);
    runJob(
        route, [job, route, body] { return readFolderJob(*job, route, body); },
        [job, route](FolderReading& r) {
            // Starts from the worker's verdict; an exception while applying forces a reload.
            bool reload = r.reloadNeeded;
            try {
                applyFolderJob(*job, r);
            } catch (const std::exception&) {
                WriteLog(QStringLiteral("api error:") + route);
                reload = true;
            }
            if (AppUiHooks().OnFolderJobDone)
                AppUiHooks().OnFolderJobDone(reload);
        });
}

} // namespace

QString TransferContentBody(const QString& contentNo, const QString& content, const QString& contentPath,
                            const QString& contentHtml, const QString& cFolderNo, const QString& cFolderName,
                            const QString& toPlateNo, const QString& toPlateName, const std::optional<QString>& cSort,
                            const QString& targetType)
{
    JsonWriter w;
    w.beginObject()
        .member("userNo", ApiSession().user.userId)
        .member("contentNo", contentNo)
        .member("content", content)
        .member("contentPath", contentPath)
        .member("contentHtml", contentHtml)
        .member("cFolderNo", cFolderNo)
        .member("cFolderName", cFolderName)
        .member("cPlateNo", toPlateNo)
        .member("cPlateName", toPlateName);
    // The member is written only for copies, so a move body carries no cSort at all.
    if (cSort)
        w.member("cSort", *cSort);
    w.member("targetType", targetType).endObject();
    // The user number is taken from the session when the body is built.
    return QString::fromUtf8(w.take());
}

QString TransferFolderBody(const QString& folderNo, const QString& folderName, const QString& toPlateNo,
                           const QString& toPlateName, const QString& fSort, const QString& targetType)
{
    JsonWriter w;
    w.beginObject()
        .member("userNo", ApiSession().user.userId)
        .member("folderNo", folderNo)
        .member("folderName", folderName)
        .member("fPlateNo", toPlateNo)
        .member("fPlateName", toPlateName)
        .member("fSort", fSort)
        .member("targetType", targetType)
        .endObject();
    return QString::fromUtf8(w.take());
}

void transChatContent(const QString& contentNo, const QString& content, const QString& contentPath,
                      const QString& contentHtml, const QString& cFolderNo, const QString& cFolderName,
                      const QString& toPlateNo, const QString& toPlateName, const QString& targetType)
{
    // The source library is the one shown when the call is made, not when the job runs.
    runContentJob(std::make_shared<ContentJob>(ContentJob{contentNo, content, contentPath, contentHtml, cFolderNo,
                                                          cFolderName, toPlateNo, toPlateName, std::nullopt,
                                                          targetType, ApiSession().teamLibrary}));
}

void copyChatContent(const QString& contentNo, const QString& content, const QString& contentPath,
                     const QString& contentHtml, const QString& cFolderNo, const QString& cFolderName,
                     const QString& toPlateNo, const QString& toPlateName, const QString& cSort,
                     const QString& targetType)
{
    runContentJob(std::make_shared<ContentJob>(ContentJob{contentNo, content, contentPath, contentHtml, cFolderNo,
                                                          cFolderName, toPlateNo, toPlateName, cSort, targetType,
                                                          ApiSession().teamLibrary}));
}

bool transChatContentList(const MemTable& selection, const QString& toFolderNo, const QString& toPlateNo,
                          const QString& targetType)
{
    // An empty selection returns false without posting and without raising the library-changed
    // hook.
    const QSet<QString> keys = selectionKeys(selection);
    if (keys.isEmpty())
        return false;
    const bool sourceTeam = ApiSession().teamLibrary;
    // The whole selection table is sent as the request body.
    const QString body = QString::fromUtf8(TJSONDB::ClientDataSetToJSON(selection, true));
    // Unlike the other jobs this waits on the calling thread and returns whether the server
    // accepted.
    const QString reply = BlockingHttpPost(TeamPath(kTransList, sourceTeam), body, true, true, false, true);
    bool myresult = false;
    try {
        const ContentReading r = readListReply(reply);
        if (r.reply.came && !r.reply.accepted) {
            showRefusal(r.reply.message);
        } else if (r.reply.came) {
            myresult = true;
            applyList(r, keys, sourceTeam, toFolderNo, toPlateNo, targetType);
        }
    } catch (const std::exception&) {
        WriteLog(QStringLiteral("api error:") + kTransList);
    }
    raiseLibraryChanged();
    return myresult;
}

void copyChatContentList(const MemTable& selection, const QString& toFolderNo, const QString& toPlateNo,
                         const QString& targetType)
{
    // Nothing is posted for an empty selection.
    if (selectionKeys(selection).isEmpty())
        return;
    const bool sourceTeam = ApiSession().teamLibrary;
    const QString body = QString::fromUtf8(TJSONDB::ClientDataSetToJSON(selection, true));
    // Asynchronous like the single-reply jobs; the finisher leaves the source table unchanged and
    // replaces only the destination folder.
    runJob(
        kCopyList, [sourceTeam, body] { return readListReply(post(kCopyList, sourceTeam, body)); },
        [sourceTeam, toFolderNo, toPlateNo, targetType](ContentReading& r) {
            try {
                if (r.reply.came && !r.reply.accepted)
                    showRefusal(r.reply.message);
                else if (r.reply.came)
                    applyList(r, {}, sourceTeam, toFolderNo, toPlateNo, targetType);
            } catch (const std::exception&) {
                WriteLog(QStringLiteral("api error:") + kCopyList);
            }
            raiseLibraryChanged();
        });
}

void transFolderInfo(const QString& folderNo, const QString& folderName, const QString& toPlateNo,
                     const QString& toPlateName, const QString& fSort, const QString& targetType)
{
    auto job = std::make_shared<FolderJob>();
    *job = FolderJob{folderNo, folderName, toPlateNo, toPlateName, fSort, targetType, false, ApiSession().teamLibrary};
    runFolderJob(job);
}

void copyFolderInfo(const QString& folderNo, const QString& folderName, const QString& toPlateNo,
                    const QString& toPlateName, const QString& fSort, const QString& targetType)
{
    auto job = std::make_shared<FolderJob>();
    *job = FolderJob{folderNo, folderName, toPlateNo, toPlateName, fSort, targetType, true, ApiSession().teamLibrary};
    runFolderJob(job);
}
