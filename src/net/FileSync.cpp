/*
 * Plans and runs the background sync that fetches attachment and reply files into local cache
 * folders. PlanFileSync feeds hotkey HTML, reply file rows and attachment rows through a Planner,
 * which checks each destination with directlyInside, keeps http(s) sources or allowed local files,
 * and yields one job per destination not yet on disk. RunFileSyncJobs drains that list on threads
 * of its own, each job run by RunFileSyncJob as a download through DownloadToFile or as a copy.
 * The atomic g_stop is read at each stage, so StopFileSync ends transfers and drops queued jobs.
 */
#include "net/FileSync.h"

#include "core/FilePaths.h"
#include "core/GeneralUtils.h"
#include "core/Gcommon.h"
#include "core/Logger.h"
#include "html/HtmlDom.h"
#include "net/GCommunication.h"
#include "net/WinHttp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Shared by every sync thread and the caller's thread; changed only through StopFileSync.
std::atomic<bool> g_stop{false};

// A dead server ends a transfer; a slow but moving one may take its time.
constexpr HttpTimeLimits kSyncLimits{15000, 30000, 0};

// Reply HTML handed to the parser is cut here.
constexpr qsizetype kMaxHtmlChars = 4 * 1024 * 1024;

bool isWebAddress(const QString& text)
{
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
           || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// `path` names a file directly inside `folder` (already made by
// SafeChildPath; checked again, as rows come from a table anyone may fill).
bool directlyInside(const QString& folder, const QString& path)
{
    // Rejects empty input and file names that are "." or "..", hold NUL or a backslash, or exceed
    // 255 bytes when encoded.
    if (folder.isEmpty() || path.isEmpty())
        return false;
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0))
        || name.contains(QLatin1Char('\\')) || QFile::encodeName(name).size() > 255)
        return false;
    // The path must already be in clean form, which rejects "/c/a/./x" or "/c/a//x", and its
    // parent must be exactly `folder`; "/c/a/b/x.png" fails for folder "/c/a", as its parent is
    // "/c/a/b".
    return QDir::cleanPath(path) == path
           && QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

// Gathers the jobs of one sync; seen_ holds each destination once.
class Planner {
public:
    QList<FileSyncJob> jobs;

    void add(const QString& source, const QString& destination, bool copy)
    {
        // The first source for a destination wins; later ones, and destinations already on disk,
        // are dropped.
        if (destination.isEmpty() || seen_.contains(destination) || QFileInfo::exists(destination))
            return;
        seen_.insert(destination);
        jobs.append({source, destination, copy});
    }

    void attachment(const SyncAttachment& row)
    {
        // A type with no cache folder is skipped without a log line.
        const QString folder = AttachmentFolderOf(row.type, row.team);
        if (folder.isEmpty())
            return;
        if (!directlyInside(folder, row.localPath)) {
            if (!row.originalName.isEmpty())
                WriteLog(QStringLiteral("attachment skipped, refused name: ") + row.originalName.left(200));
            return;
        }
        const QString url = row.pathUrl.trimmed();
        if (!isWebAddress(url)) {
            if (!url.isEmpty())
                WriteLog(QStringLiteral("attachment skipped, not an http address: ") + url.left(200));
            return;
        }
        add(url, row.localPath, false);
    }

    // A file a reply's HTML points at, for TmpPath under its own name.
    void replyFile(const QString& src, const QString& name)
    {
        // A name that SafeChildPath does not turn into a file directly inside TmpPath is logged
        // and skipped.
        const QString destination = SafeChildPath(TmpPath, name);
        if (destination.isEmpty() || !directlyInside(TmpPath, destination)) {
            WriteLog(QStringLiteral("reply file skipped, refused name: ") + name.left(200));
            return;
        }
        if (isWebAddress(src)) {
            add(src, destination, false);
            return;
        }
        // A local file: only what stored HTML may name is copied.
        QString local = FileUrlToLocalPath(src);
        if (!storedReferenceAllowed(local)) {
            // A refused path gets one more try with each "%20" read as a space, e.g.
            // "C:/a%20b.png" as "C:/a b.png"; a path without "%20" is not tried again.
            const QString blank = QString(local).replace(QLatin1String("%20"), QLatin1String(" "), Qt::CaseInsensitive);
            if (blank == local || !storedReferenceAllowed(blank))
                return;
            local = blank;
        }
        // A local file that already is the destination is not copied onto itself.
        if (QFileInfo(local).absoluteFilePath() == QFileInfo(destination).absoluteFilePath())
            return;
        add(local, destination, true);
    }

    void html(const QString& entry)
    {
        QString text = entry.left(kMaxHtmlChars);
        // Only an exact "<BODY>" tag in any case counts; other text is wrapped so the parser gets
        // one body.
        if (!text.toUpper().contains(QLatin1String("<BODY>")))
            text = QStringLiteral("<body>%1</body>").arg(text);
        const HtmlDom dom(text);
        for (const char* tag : {"IMG", "VIDEO", "FILE"}) {
            for (int element : dom.elementsByTag(QString::fromLatin1(tag))) {
                const QString src = dom.attribute(element, QStringLiteral("src")).trimmed();
                const QString name = src.mid(src.lastIndexOf(QLatin1Char('/')) + 1).trimmed();
                if (!src.isEmpty() && !name.isEmpty())
                    replyFile(src, name);
            }
        }
    }

private:
    QSet<QString> seen_;
};

} // namespace

// Team folders lie under TmpPath/Attachment/Team, and "01E" under TmpPath/Emoticon/Team/Custom;
// personal ones come from the path settings. Any other type gives "", which the planner treats as
// having no folder.
QString AttachmentFolderOf(const QString& type, bool team)
{
    if (team) {
        const QString base = TmpPath + QStringLiteral("/Attachment/Team/");
        if (type == QLatin1String("01"))
            return base + QStringLiteral("Img");
        if (type == QLatin1String("02"))
            return base + QStringLiteral("Video");
        if (type == QLatin1String("03"))
            return base + QStringLiteral("Doc");
        if (type == QLatin1String("01E"))
            return TmpPath + QStringLiteral("/Emoticon/Team/Custom");
        return {};
    }
    if (type == QLatin1String("01"))
        return AttachImgPath;
    if (type == QLatin1String("02"))
        return AttachVideoPath;
    if (type == QLatin1String("03"))
        return AttachDocPath;
    if (type == QLatin1String("01E"))
        return EmoticonCustomPath;
    return {};
}

QList<SyncAttachment> SyncAttachmentsOf(MemTable& table, bool team)
{
    QList<SyncAttachment> out;
    const int cType = table.FieldIndex(QStringLiteral("type"));
    const int cName = table.FieldIndex(QStringLiteral("originalName"));
    const int cUrl = table.FieldIndex(QStringLiteral("pathUrl"));
    const int cLocal = table.FieldIndex(QStringLiteral("LocalPath"));
    // A missing column yields an empty list; the walk leaves the table's cursor at Eof.
    if (cType < 0 || cName < 0 || cUrl < 0 || cLocal < 0)
        return out;
    for (table.First(); !table.Eof(); table.Next())
        out.append({table.Field(cType).AsString(), table.Field(cName).AsString(), table.Field(cUrl).AsString(),
                    table.Field(cLocal).AsString(), team});
    return out;
}

QList<SyncReplyFile> SyncReplyFilesOf(MemTable& list)
{
    QList<SyncReplyFile> out;
    const int cName = list.FieldIndex(QStringLiteral("sFileName"));
    const int cUrl = list.FieldIndex(QStringLiteral("sUrl"));
    if (cName < 0 || cUrl < 0)
        return out;
    for (list.First(); !list.Eof(); list.Next())
        out.append({list.Field(cName).AsString(), list.Field(cUrl).AsString()});
    return out;
}

QList<FileSyncJob> PlanFileSync(const FileSyncInput& input)
{
    Planner plan;
    // Hotkey HTML is planned first, then reply files, then attachments; as each destination is
    // taken once, an earlier source for it wins.
    for (const QString& html : input.hotkeyHtml)
        plan.html(html);
    for (const SyncReplyFile& file : input.replyFiles) {
        // Reply file rows must name web addresses; only HTML sources may point at local files.
        if (isWebAddress(file.url.trimmed()))
            plan.replyFile(file.url.trimmed(), file.fileName);
    }
    for (const SyncAttachment& row : input.attachments)
        plan.attachment(row);
    return plan.jobs;
}

int DownloadToFile(const QString& url, const QString& filePath)
{
    // A refused address or a stopped sync returns before any folder or file is made.
    if (!isWebAddress(url) || g_stop)
        return -1;
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    // QSaveFile writes to a temporary file; only commit() puts it at filePath, and cancelWriting()
    // discards it.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        WriteLog(QStringLiteral("路径非法:") + filePath);
        return -1;
    }
    TWinHttp http;
    http.Limits = kSyncLimits;
    http.FollowRedirects = true;
    http.MaxBodyBytes = kFileSyncMaxBytes;
    http.Request.UserAgent = ApiUserAgent();
    // Returning false once a stop is asked aborts the running transfer.
    http.Progress = [](qint64, qint64) { return !g_stop.load(); };
    QString error;
    if (!http.Get(url, file, &error)) {
        file.cancelWriting();
        WriteLog(QStringLiteral("download failed: %1 (%2)").arg(error, url.left(300)));
        return -1;
    }
    // A status other than 200, or a 200 with an empty body, gives -2 and leaves no file.
    if (http.Status() != 200 || file.size() == 0) {
        file.cancelWriting();
        WriteLog(QStringLiteral("download failed: status %1 (%2)").arg(http.Status()).arg(url.left(300)));
        return -2;
    }
    // A stop that arrives after the transfer still discards the file.
    if (g_stop || !file.commit()) {
        file.cancelWriting();
        return -1;
    }
    return 0;
}

bool RunFileSyncJob(const FileSyncJob& job)
{
    try {
        // An existing destination counts as done, so no job overwrites; QFile::copy also refuses
        // an existing target.
        if (QFileInfo::exists(job.destination))
            return true;
        if (!job.copy)
            return DownloadToFile(job.source, job.destination) == 0;
        QDir().mkpath(QFileInfo(job.destination).absolutePath());
        return QFile::copy(job.source, job.destination);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("file sync error ") + QString::fromUtf8(e.what()));
    } catch (...) {
        WriteLog(QStringLiteral("file sync error"));
    }
    return false;
}

void RunFileSyncJobs(const QList<FileSyncJob>& jobs, int parallel,
                     const std::function<bool(const FileSyncJob&)>& runJob)
{
    if (jobs.isEmpty())
        return;
    // `lock` and `next` live on this frame; the joins at the end keep them alive while the threads
    // use them.
    std::mutex lock;
    qsizetype next = 0;
    auto drain = [&] {
        for (;;) {
            FileSyncJob job;
            {
                std::lock_guard guard(lock);
                // Each thread takes the next index under the lock until the list ends or a stop is
                // set; a stop leaves the remaining jobs untaken.
                if (next >= jobs.size() || g_stop)
                    return;
                job = jobs.at(next++);
            }
            // The job's boolean result is ignored here.
            if (runJob)
                runJob(job);
            else
                RunFileSyncJob(job);
        }
    };
    // Thread count is `parallel` raised to at least 1 and capped at the job count: parallel 4 with
    // 2 jobs gives 2 threads, parallel 0 gives 1.
    const int count = int(std::min<qsizetype>(std::max(1, parallel), jobs.size()));
    std::vector<std::thread> threads;
    threads.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        threads.emplace_back(drain);
    for (std::thread& t : threads)
        t.join();
}

void StopFileSync(bool stop)
{
    g_stop = stop;
}

bool FileSyncStopped()
{
    return g_stop;
}
