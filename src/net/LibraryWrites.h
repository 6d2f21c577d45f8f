#pragma once

// Writes to the reply library on the server: plates, folders, replies and
// quick phrases, hotkeys and reply order. Each routine
// sends one request to the library chosen in the main window
// (the session's teamLibrary, read once per call) and, on success, brings the
// caller's table in line with the answer. The caller waits on the main
// thread in a local loop that leaves user input queued (ExclusiveApiWait),
// so no second command starts mid-write; timers and posted jobs still run.
//
// Failures: an empty reply gives false (the request routine has spoken);
// a reply whose code is not "200" shows the server's `msg` when its
// `success` is true, else `message` (moves: always `msg`) with
// ShowMsgSync (icon 2), gives false and changes no table. An exception
// while reading a reply is logged as "api error:<path>".
//
// Bodies are written with JsonWriter (form bodies percent-encoded), so
// names reach the server exactly as typed. The text fields content,
// contentPath and contentHtml are Base64 (EncodeBase64Text): the callers
// encode them.

#include "data/MemTable.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// {"userNo","name"} for addPlateInfo; userNo is the signed-in user's userId.
QString PlateBody(const QString& name);

// POST [enterprise/]chat/addPlateInfo with `body` (PlateBody). The plate
// rows returned are appended to `table` (TChatPlateRow).
bool addPlateInfo(const QString& body, MemTable& table);
// POST [enterprise/]chat/updatePlateInfo {"userNo","plateNo","name"}. For
// each returned plate row, the row of `table` with `plateNo` takes its
// name; the table's filter is left off.
bool updatePlateInfo(const QString& plateNo, const QString& name, MemTable& table);
// POST [enterprise/]chat/delPlateInfo with the form field plateNo. Changes
// no table: the caller removes the rows.
bool delPlateInfo(const QString& plateNo);
// POST [enterprise/]chat/movePlateInfo {"userNo","plateNo","name","sort"},
// `direction` "0" one place up, "1" one place down. On success the plate
// table of the library (cdsPlate or cdsPlate_Team) swaps the sorts of the
// plate and its neighbour in sort order (SwapSortPlaces).
bool movePlateInfo(const QString& plateNo, const QString& name, const QString& direction);

// --- Bodies the callers make --------------------------------------------------

// A reply for addChatContent: {"labelName","color","content","contentPath",
// "contentHtml","cPlateName","cFolderName","cPlateNo","cFolderNo","userNo"}
// and "hotKeys" when given (an import leaves it out). `color` goes as
// decimal text.
QString ContentBody(const QString& labelName, int color, const QString& content, const QString& contentPath,
                    const QString& contentHtml, const QString& plateName, const QString& folderName,
                    const QString& plateNo, const QString& folderNo, const std::optional<QString>& hotKeys);
// A quick phrase for addChatContentFast: {"content","contentPath":"",
// "contentHtml":"","cPlateName":"P0001","cFolderName":"F0001",
// "cPlateNo":"P0001","cFolderNo":"F0001","userNo"}.
QString PhraseBody(const QString& content);
// A folder for addFolderInfo: {"userNo","folderName","fPlateName","fPlateNo"}.
QString FolderBody(const QString& folderName, const QString& plateName, const QString& plateNo);

// --- Folders ------------------------------------------------------------------

// POST [enterprise/]chat/addFolderInfo with `body` (FolderBody). The folder
// rows returned are appended to `table` (TChatFolderRow). The new folder's
// key, "" on failure.
QString addFolderInfo(const QString& body, MemTable& table);
// POST [enterprise/]chat/updateFolderInfo {"userNo","folderNo","folderName",
// "fPlateNo","fPlateName","fSort"}. For each returned folder row, the row of
// `table` with `folderNo` takes its key, name, plate and sort; the table's
// filter is left off.
bool updateFolderInfo(const QString& folderNo, const QString& folderName, const QString& fPlateNo,
                      const QString& fPlateName, const QString& fSort, MemTable& table);
// POST [enterprise/]chat/delFolderInfo with the form field folderNo. Changes
// no table: the caller removes the rows.
bool delFolderInfo(const QString& folderNo);
// POST [enterprise/]chat/moveFolderInfo, the same members as the update
// with `direction` as fSort. On success the folders of the plate are read
// again (GetchatFolder) and their fSort written into the folder table of
// the library (cdsfolder or cdsFolder_Team) by folderNo; that table's filter
// is off meanwhile and given back after.
bool moveFolderInfo(const QString& folderNo, const QString& folderName, const QString& fPlateNo,
                    const QString& fPlateName, const QString& direction);

// --- Replies and quick phrases --------------------------------------------------

// POST [enterprise/]chat/addChatContent with `body` (ContentBody).
// `errorCode` is the reply's errorCode. The reply rows returned are taken in
// (TakeInContentRows), appended to `table`, their hotkey rows brought up to
// date, and OnFolderExpanded is raised with each row's folder.
bool addChatContent(const QString& body, MemTable& table, QString& errorCode);
// The same request without touching any table (imports).
bool addChatContentSimple(const QString& body, QString& errorCode);
// POST [enterprise/]chat/addChatContentFast with `body` (PhraseBody). The
// phrase rows returned, content decoded, are appended to `table`
// (TFastReplyRow). A refusal shows the server's text in the "Velquora" box.
bool addChatContentFast(const QString& body, MemTable& table);
// POST [enterprise/]chat/updateChatContent {"labelName","color","userNo",
// "contentNo","content","contentPath","contentHtml","cSort","cFolderNo",
// "cFolderName","cPlateNo","cPlateName","hotKeys"}. For each returned row,
// with the table's filter off (left off), the row of `table` with
// `contentNo` takes the returned content; unless `contentOnly` also its
// path, HTML, folder, plate, label, colour, hotkey and date, with the
// pinyin fields computed anew. Then its hotkey row is brought up to date.
// `table` is a reply table, or a quick-phrase table with `contentOnly`.
bool updateChatContent(const QString& labelName, int color, const QString& contentNo, const QString& content,
                       const QString& contentPath, const QString& contentHtml, const QString& cSort,
                       const QString& cFolderNo, const QString& cFolderName, const QString& cPlateNo,
                       const QString& cPlateName, const QString& hotKeys, MemTable& table, bool contentOnly);
// POST [enterprise/]chat/updateChatHotKeys {"userNo","contentNo","hotKeys"};
// the table as updateChatContent does.
bool updateChatHotKeys(const QString& userNo, const QString& contentNo, const QString& hotKeys, MemTable& table,
                       bool contentOnly);
// POST [enterprise/]chat/delChatContent with the form field contentNo: one
// key or several joined by ",". Changes no table.
bool delChatContent(const QString& contentNos);
// POST [enterprise/]chat/moveChatContent {"userNo","contentNo","content",
// "contentPath","contentHtml","cSort","cFolderNo","cFolderName","cPlateNo",
// "cPlateName"}, `direction` as cSort. On success `table` is filtered to
// the folder's replies, ordered by cSort and the reply swaps sorts with its
// neighbour; the filter and order stay set.
bool moveChatContent(const QString& contentNo, const QString& content, const QString& contentPath,
                     const QString& contentHtml, const QString& direction, const QString& cFolderNo,
                     const QString& cFolderName, const QString& cPlateNo, const QString& cPlateName,
                     MemTable& table);
// POST chat/topOrBottomChatContent (enterprise/ when `team`)
// {"contentNo","cFolderNo","top"} with "true" or "false". The reply's
// `success`; the caller reloads the folder.
bool topOrBottomChatContent(bool top, const QString& contentNo, const QString& cFolderNo, bool team);

// --- Swapping sort places -----------------------------------------------------

struct SortedRow {
    QString key;
    qint64 sort = 0;
};
struct SortChange {
    QString key;
    qint64 sort = 0;
};

// The rows in the order they are shown (by sort, stable for equal sorts).
// Direction "0" swaps the row of `key` with the row before it, "1" with the
// row after it. The two changes: the first row whose sort equals the
// neighbour's gets the moved row's sort, then the moved row gets the
// neighbour's. Nothing when the key is unknown or its row is at that end.
std::optional<std::pair<SortChange, SortChange>> SwapSortPlaces(const QList<SortedRow>& rows, const QString& key,
                                                                const QString& direction);
