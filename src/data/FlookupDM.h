#pragma once

// The data module: the in-memory tables that more than one window uses, and
// the locks of the shared ones. Created before the main window and freed
// after the worker pool has stopped (workers read the guarded tables).
//
// Each of the four locks guards the table of its name (OperationLogLock
// OperationLogData, and so on). They are held through RAII guards only
// (std::lock_guard, std::scoped_lock at the call sites).

#include "data/MemTable.h"

#include <QHash>
#include <QStringList>

#include <mutex>

// Column layouts of the tables built here, in the column-list form that
// RebuildDataSet and TJSONDB::JsonToClientDataSet read (JsonTables.h).
inline constexpr char kUpdateCheckSpec[] = "needUpdate:B;version;toVersion:I;silentUpdate";
inline constexpr char kChatAppTableSpec[] =
    "AppName:S:100;Kind:S:3;ClassName:S:500;EXEName:S:200;TileName:S:500;RemoveTileName:S:500";
inline constexpr char kHotkeyContentSpec[] =
    "labelName:S:50;color:S:2;contentNo:S:30;cSort:I;content:S:5000;contentHtml:S:5000;"
    "contentPath:S:5000;modifyDate:S:20;cFolderName:S:100;cPlateName:S:100;cPlateNo:S:30;"
    "cFolderNo:S:30;labelNamePinyin:S:400;contentPinyin:S:1600;labelNamePinyinHead:S:50;"
    "contentPinyinHead:S:400;hotKeys:S:6;RecNo:I";

// Where the local copies of stored pictures and videos came from: the file
// name of a copy in tmp and the server address the library loader named it
// after. Filled whenever a loader points a reply at its copy (also on
// worker threads) and kept for the run, so that an edit of the reply knows
// the address of a picture it did not change, before the file sync has
// fetched the copy and after. Thread-safe.
class TPictureOrigins {
public:
    void record(const QString& fileName, const QString& address);
    // The address the copy `fileName` came from; "" when none is known.
    QString addressOf(const QString& fileName) const;

private:
    mutable std::mutex lock_;
    QHash<QString, QString> addresses_;
};

class TFlookupDM {
public:
    TFlookupDM();
    ~TFlookupDM();

    TFlookupDM(const TFlookupDM&) = delete;
    TFlookupDM& operator=(const TFlookupDM&) = delete;

    // The reply library, personal and team: plates, folders, replies, quick
    // phrases, attachments. Without columns until the library loader
    // rebuilds them.
    MemTable cdsPlate;
    MemTable cdsPlate_Team;
    MemTable cdsfolder;
    MemTable cdsFolder_Team;
    MemTable cdsContent;
    MemTable cdsContent_Team;
    MemTable cdsfast;
    MemTable cdsfast_Team;
    MemTable cdsAttachment;
    MemTable cdsAttachment_Team;
    MemTable cdsDownloadImageList;
    // The answer of the update check (kUpdateCheckSpec), no row until then.
    MemTable cdsupdate;

    MemTable OperationLogData;
    std::mutex OperationLogLock;
    // The chat clients the program knows (kChatAppTableSpec), built in.
    MemTable ChatAppTable;
    MemTable UserHabitData;
    std::mutex ChatAppTableLock;
    std::mutex UserHabitLock;
    QStringList HotkeyHtmlList;
    TPictureOrigins PictureOrigins;
    // The replies that have hotkeys (kHotkeyContentSpec).
    MemTable HotkeyContentData;
    std::mutex HotkeyContentLock;

    // The icon sets of the windows are Qt resources, added with the windows
    // that show them.
};

// Process-wide: the data module that holds the shared tables (library,
// phrases, attachments, habits, clients) the whole program reads, workers
// included; made at start-up and freed after the worker pool has stopped.
extern TFlookupDM* FlookupDM;
