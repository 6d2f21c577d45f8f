#pragma once

// The background file sync: the attachments of both libraries and the
// files that hotkey replies and loaded replies point at are fetched into
// the local cache folders. Planning is pure (it only looks at the file
// system); the transfers run on threads of their own, at most
// kFileSyncParallel at once, so slow servers never occupy the worker pool.
//
// Every destination is a file directly inside a cache folder, made by
// SafeChildPath: names from the server or from reply HTML never choose
// where a file lands. Sources are http and https addresses, or (for reply
// HTML) local files that stored HTML may name (storedReferenceAllowed).

#include "data/MemTable.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

inline constexpr int kFileSyncParallel = 4;
// The largest file a sync takes in (videos fit).
inline constexpr qint64 kFileSyncMaxBytes = 2LL * 1024 * 1024 * 1024;

// The cache folder of an attachment type ("01", "02", "03", "01E") of the
// personal or the team library; "" for any other type. The personal
// library keeps the folders of the path settings; the team library has
// folders of its own under TmpPath, so one file name can be held by both.
QString AttachmentFolderOf(const QString& type, bool team);

struct FileSyncJob {
    QString source;      // http(s) address, or a local file to copy
    QString destination; // the file to write; never overwritten
    bool copy = false;   // source is a local file
};

// One attachment row as the sync needs it.
struct SyncAttachment {
    QString type;
    QString originalName;
    QString pathUrl;
    QString localPath; // LocalPath: the file inside the type's folder
    bool team = false;
};

// One row of cdsDownloadImageList: a file of a loaded reply for TmpPath.
struct SyncReplyFile {
    QString fileName;
    QString url;
};

// What the main thread hands the sync: plain copies, so the worker never
// reads the library tables.
struct FileSyncInput {
    QList<SyncAttachment> attachments;
    QStringList hotkeyHtml; // taken from HotkeyHtmlList
    QList<SyncReplyFile> replyFiles;
};

// The rows of an attachment table (TAttachmentRow) and of the download
// list (TImageDownloadRow). Main thread.
QList<SyncAttachment> SyncAttachmentsOf(MemTable& table, bool team);
QList<SyncReplyFile> SyncReplyFilesOf(MemTable& list);

// The jobs of a sync: one per destination that does not exist yet.
// Attachment rows whose LocalPath is empty or lies outside their folder,
// whose address is not http(s), and HTML sources that name anything else
// than an http(s) address or an allowed local file are skipped (logged).
QList<FileSyncJob> PlanFileSync(const FileSyncInput& input);

// GET `url` (http or https) into `filePath`: written whole under a
// temporary name and renamed, or not at all. Anything but 200 with a body
// leaves no file. A transfer that stalls ends; there is no total time
// limit. 0 on success, -1 for a refused address or a failed transfer, -2
// for another status or an empty body.
int DownloadToFile(const QString& url, const QString& filePath);

// One job: a download, or a copy that never overwrites.
bool RunFileSyncJob(const FileSyncJob& job);

// Runs the jobs on up to `parallel` threads of its own that drain one
// queue, and returns when every job has ended. `runJob` defaults to
// RunFileSyncJob (tests pass a spy).
void RunFileSyncJobs(const QList<FileSyncJob>& jobs, int parallel = kFileSyncParallel,
                     const std::function<bool(const FileSyncJob&)>& runJob = {});

// Program stop: running transfers end, queued jobs are dropped, new syncs
// do nothing. false lets them run again (tests).
void StopFileSync(bool stop = true);
bool FileSyncStopped();
