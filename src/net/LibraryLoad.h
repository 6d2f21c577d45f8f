#pragma once

// Loading the reply library from the server into the tables of the data
// module (FlookupDM): plates, folders, replies, quick phrases and
// attachments, personal and, for team members, team.
//
// The Get* loaders are blocking calls (GBusiness.h) run on the UI thread.
// Each is a fetch, which requests and parses and writes no shared table
// (it may run on a worker), followed by an apply, which writes the tables
// (UI thread).
//
// Names that come from the server (the last segment of a picture address,
// an attachment's originalName) become file names only through
// SafeChildPath: a refused name gives no local path and no download row.

#include "data/LibraryRows.h"
#include "data/MemTable.h"

#include <QString>
#include <QStringList>

// --- Whole loads -------------------------------------------------------------

// Every table of the personal library and, for a team member
// (the user's bTeam), the team library; with `withContents` also all
// replies. The result of the plate loads.
bool LoadAllChatData(bool withContents);
// One library into its tables (rebuilt empty first); replies are not
// loaded here. True when the plates were read.
bool LoadChatDataSet(MemTable& plates, MemTable& folders, MemTable& contents, bool team, MemTable& attachments,
                     MemTable& phrases);

// --- Loaders -----------------------------------------------------------------

bool GetchatPlate(MemTable& table, bool team);
// The folders of all plates in one request; appended when the table
// already holds rows.
bool GetchatFolder(MemTable& table, const QString& plateNos, bool team);
// The replies of one folder, appended to the table with their remote
// pictures pointed at tmp and queued for download.
bool GetchatContent2(MemTable& table, const QString& folderNo, bool team);
// All replies, page by page, into the table (its rows replaced); replies
// with hotkeys also into HotkeyContentData. Always true.
bool GetAllchatContent(MemTable& table, bool team);
bool GetchatFastContent(MemTable& table, bool team);
// All attachment pages; true when the first page held rows.
bool GetAttachmentList(MemTable& table, bool team);
// The starter library of a new account, made by the server.
bool InitializePersonalcontent();

// The most pages of the content list one load reads, whatever `pages`
// promises; a load cut there says so once.
constexpr int kMaxContentPages = 10000;
// Lowers the maximum (tests); 0 restores kMaxContentPages.
void SetContentPageLimit(int pages);

// --- Fetches (no shared table is written) --------------------------------------

struct PlateFetch {
    bool ok = false; // code "200"
    MemTable rows;   // TChatPlateRow; no columns when the reply carried none
};
PlateFetch FetchPlates(bool team);
void ApplyPlates(MemTable& table, const PlateFetch& fetch);

struct FolderFetch {
    bool ok = false;
    MemTable rows; // TChatFolderRow; no columns when the reply carried none
};
FolderFetch FetchFolders(const QString& plateNos, bool team);
void ApplyFolders(MemTable& table, const FolderFetch& fetch);

struct PhraseFetch {
    bool ok = false;
    MemTable rows; // TFastReplyRow, content decoded; no columns when none came
};
PhraseFetch FetchPhrases(bool team);
void ApplyPhrases(MemTable& table, const PhraseFetch& fetch);

struct FolderContentFetch {
    bool ok = false;
    MemTable rows; // TChatContentRow, pinyin upper case, texts decoded
};
FolderContentFetch FetchFolderContents(const QString& folderNo, bool team);
void ApplyFolderContents(MemTable& table, FolderContentFetch& fetch, bool team);

struct ContentFetch {
    bool collected = false; // some page gave records
    bool failed = false;    // a page could not be read or the paging was cut short (said once)
    MemTable rows;          // TChatContentRow, decoded and localised
    QStringList htmls;      // the decoded HTML of every reply that has one
};
ContentFetch FetchAllContents(bool team);
// The table's rows replaced, HotkeyHtmlList extended by the HTML it does
// not hold yet, HotkeyContentData extended.
void ApplyAllContents(MemTable& table, const ContentFetch& fetch);

struct AttachmentFetch {
    bool ok = false; // the first page held rows
    MemTable rows;   // TAttachmentRow with LocalPath
};
AttachmentFetch FetchAttachments(bool team);
void ApplyAttachments(MemTable& table, const AttachmentFetch& fetch);

// --- Row helpers ---------------------------------------------------------------

// Local cache paths of every attachment row by type ("01", "02", "03",
// "01E") in the folders of the personal or the team library
// (AttachmentFolderOf); other types and refused names keep LocalPath empty.
void SetAttachmentLocalPaths(MemTable& table, bool team = false);
// The four pinyin fields of the current reply row where a pair is not
// filled.
void FillContentPinyin(MemTable& table);
// The current reply row's remote pictures and videos pointed at tmp and
// queued in cdsDownloadImageList; with `markTags` the picture and video
// tags are written in their marker form.
void CollectContentImages(MemTable& table, bool team, bool markTags);
// Reply HTML with every picture and video source pointed at its file in
// tmp; `firstFile` is "<" + path + ">" of the first one ("" when none).
void LocalizeContentHtml(const QString& html, QString& newHtml, QString& firstFile);
// A hotkey code: six characters other than "000000".
bool IsContentHotkey(const QString& code);
// Drops under HotkeyContentLock the hotkey rows of the replies in `table`.
void DropHotkeyRowsOf(const MemTable& table);
