/*
 * Fetches the server's display configuration on worker-pool jobs. Each job reads tables through
 * GetShowConfig, passes notice lines to the window through a main-thread job, and stores the
 * contact, the introduction page and the web console address through their setters. QR pictures
 * are downloaded only from http or https addresses, with size and time limits, and must decode as
 * images before they are saved atomically into the cache folder. A cached picture is reused only
 * while it still decodes, and the contact names a picture only once it is in place.
 */
#include "mainwindow/SystemNoticeData.h"

#include "core/GeneralUtils.h"
#include "core/Gcommon.h"
#include "core/Logger.h"
#include "core/WorkerPool.h"
#include "data/MemTable.h"
#include "mainwindow/Frmmaintamsel.h"
#include "mainwindow/NoticesLine.h"
#include "net/GCommunication.h"
#include "net/ServerConfig.h"
#include "net/WinHttp.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QUrl>

namespace {

// A QR picture is small; a dead or endless server must not hold the fetch.
constexpr HttpTimeLimits kQRCodeLimits{15000, 30000, 60000};
// The size cap given to CappedBuffer for one QR reply body, 4 MiB.
constexpr qint64 kMaxQRCodeBytes = 4 * 1024 * 1024;

// A missing column reads as an empty string, so callers treat an absent field like an empty one
// and skip it.
QString fieldText(MemTable& table, const char* name)
{
    const QString field = QString::fromLatin1(name);
    return table.HasField(field) ? table.FieldByName(field).AsString() : QString();
}

void logVersionLine(int step)
{
    WriteDebugLog(QStringLiteral("SystemNoticedata %1(%2)").arg(step).arg(AppVersion));
}

bool isWebAddress(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

bool isReadablePicture(QIODevice& device)
{
    // Decodes the whole image, not only its header, so a truncated or corrupt file counts as
    // unreadable.
    QImageReader reader(&device);
    return !reader.read().isNull();
}

// A cached file that is a picture we can show.
bool isCachedPicture(const QString& path)
{
    const QFileInfo info(path);
    // A link in the cache is never followed or counted as a hit.
    if (info.isSymLink() || !info.isFile())
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && isReadablePicture(file);
}

// GET `address`; only a 200 reply whose body is a picture is written to
// `path`, under a temporary name first and then renamed.
bool fetchPicture(const QString& address, const QString& path)
{
    if (!isWebAddress(address))
        return false;
    TWinHttp http;
    http.Limits = kQRCodeLimits;
    http.Request.UserAgent = ApiUserAgent();
    // The body is collected in memory, so nothing reaches the cache until the status and the
    // content have been checked.
    CappedBuffer body(kMaxQRCodeBytes);
    body.open(QIODevice::WriteOnly);
    QString error;
    if (!http.Get(address, body, &error)) {
        WriteLog(QStringLiteral("QR picture download failed: ") + error);
        return false;
    }
    body.close();
    const QByteArray bytes = body.data();
    // Replies other than 200, empty bodies, and bodies that do not decode as a picture are all
    // dropped.
    if (http.Status() != 200 || bytes.isEmpty())
        return false;
    QBuffer check;
    check.setData(bytes);
    check.open(QIODevice::ReadOnly);
    if (!isReadablePicture(check))
        return false;
    // QSaveFile writes to a temporary file and commit() renames it into place, so a failed write
    // leaves no partial picture at `path`.
    QSaveFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
}

} // namespace

QString ServiceQRCodeFolder()
{
    return TmpPath + QStringLiteral("/cache");
}

QString ServiceQRCodeFileName(const QString& address, const QString& kind)
{
    qsizetype cut = -1;
    for (const QChar c : {QLatin1Char('\\'), QLatin1Char(':'), QLatin1Char('/')})
        cut = std::max(cut, address.lastIndexOf(c));
    const QString name = address.mid(cut + 1);
    if (name.isEmpty())
        return {};
    if (kind == QLatin1String("1"))
        return QStringLiteral("CustomerService_QRCode_") + name;
    if (kind == QLatin1String("2"))
        return QStringLiteral("sCustomerService_QRCode_only") + name;
    return {};
}

QStringList NoticeLines(const QStringList& texts)
{
    QStringList lines;
    // Each text is copied so it can be normalised before splitting. For example, "a\r\nb\r\n"
    // becomes "a\nb" and then the lines "a" and "b"; blank lines inside a text stay.
    for (QString text : texts) {
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        lines += text.split(QLatin1Char('\n'));
    }
    return lines;
}

void TSystemNoticeDataThread::Start(WorkerPool& pool, TFrmmaintamsel* window, bool isGetkefuinfo)
{
    // The posted job owns the fetch through a shared_ptr, so the object lives until Execute
    // returns even though Start returns at once.
    auto fetch = std::make_shared<TSystemNoticeDataThread>(pool, window, isGetkefuinfo);
    pool.post([fetch] { fetch->Execute(); });
}

TSystemNoticeDataThread::TSystemNoticeDataThread(WorkerPool& pool, TFrmmaintamsel* window, bool isGetkefuinfo)
    : pool_(pool), window_(window), FisGetkefuinfo(isGetkefuinfo)
{
}

void TSystemNoticeDataThread::Execute()
{
    // Any exception ends the fetch with one log line instead of leaving the job.
    try {
        if (FisGetkefuinfo)
            FetchCustomerServiceInfo();
        else
            GetSystemData();
    } catch (...) {
        WriteLog(QStringLiteral("notice fetch failed"));
    }
}

void TSystemNoticeDataThread::GetSystemData()
{
    // 1.
    logVersionLine(1);
    // 2.
    QDir().mkpath(ServiceQRCodeFolder());
    // 3. The lines go to the window without waiting: the window's stop
    // waits for this job.
    MemTable notices;
    // Notice rows with empty content are skipped, and no main-thread job is posted when none are
    // left.
    if (GetShowConfig(QStringLiteral("2"), notices) && notices.RecordCount() > 0) {
        QStringList texts;
        for (notices.First(); !notices.Eof(); notices.Next()) {
            const QString content = fieldText(notices, "content");
            if (!content.isEmpty())
                texts << content;
        }
        if (!texts.isEmpty()) {
            const QStringList lines = NoticeLines(texts);
            // The job captures its own QPointer and a copy of the lines, so it can tell whether
            // the window was destroyed before it ran.
            QPointer<TFrmmaintamsel> window = window_;
            pool_.postToMain([window, lines] {
                if (window)
                    window->noticesLine()->GGList = lines;
            });
        }
    }
    // 4.
    if (CustomerServiceInfo().sCustomerService_Tel.isEmpty())
        FetchCustomerServiceInfo();
    // 5.
    MemTable intro;
    if (GetShowConfig(QStringLiteral("4"), intro) && intro.RecordCount() > 0) {
        intro.First();
        const QString url = fieldText(intro, "url");
        if (!url.isEmpty())
            SetIntroPageUrl(url);
    }
    // 6.
    logVersionLine(2);
}

void TSystemNoticeDataThread::FetchCustomerServiceInfo()
{
    // 1.
    logVersionLine(1);
    QDir().mkpath(ServiceQRCodeFolder());
    // 2.
    if (!CustomerServiceInfo().sCustomerService_Tel.isEmpty())
        return;
    MemTable contact;
    if (!GetShowConfig(QStringLiteral("1087"), contact) || contact.RecordCount() == 0)
        return;
    contact.First();
    const QString mobile = fieldText(contact, "mobile");
    const QString qqTip = fieldText(contact, "qqTip");
    const QString qqUrl = fieldText(contact, "qqUrl");
    const QString workWxPng = fieldText(contact, "workWxPng");
    const QString workWxQrCodePng = fieldText(contact, "workWxQrCodePng");
    // The text fields are stored first and stay even if a picture download fails afterwards; each
    // picture name is set only when its own download succeeds.
    UpdateCustomerServiceInfo([&](TkefuInfo& info) {
        info.sCustomerService_Tel = mobile;
        info.sCustomerService_QQ = qqTip;
        info.sQQUrl = qqUrl;
    });
    if (!workWxPng.isEmpty())
        DownloadServiceQRCode(workWxPng, QStringLiteral("1"));
    if (!workWxQrCodePng.isEmpty())
        DownloadServiceQRCode(workWxQrCodePng, QStringLiteral("2"));
}

bool TSystemNoticeDataThread::DownloadServiceQRCode(const QString& address, const QString& kind)
{
    try {
        // 1. The name is kept as the address has it: "%" is escaped so the
        // safe join does not decode it.
        const QString name = ServiceQRCodeFileName(address, kind);
        if (name.isEmpty())
            return false;
        // An empty result means SafeChildPath refused the name, and nothing is fetched.
        const QString path = SafeChildPath(ServiceQRCodeFolder(), QString(name).replace(QLatin1Char('%'), QLatin1String("%25")));
        if (path.isEmpty())
            return false;
        // 2. A cached file is used again only when it is a picture.
        if (!isCachedPicture(path)) {
            // A link or a non-picture file at the path is removed before the new download.
            if (QFileInfo(path).isSymLink() || QFileInfo(path).isFile())
                QFile::remove(path);
            if (!fetchPicture(address, path))
                return false;
        }
        // 3.
        UpdateCustomerServiceInfo([&](TkefuInfo& info) {
            if (kind == QLatin1String("1"))
                info.sCustomerService_QRCode = name;
            else
                info.sCustomerService_QRCode_only = name;
        });
        return true;
    } catch (...) {
    }
    return false;
}

void getHturl(WorkerPool& pool)
{
    // Sets the web console address from the table's hturl field, even when that field is empty. If
    // the request fails or throws, the address is left as it was.
    pool.post([] {
        try {
            MemTable table;
            if (GetShowConfig(QStringLiteral("6"), table) && table.RecordCount() > 0) {
                table.First();
                SetWebConsoleUrl(fieldText(table, "hturl"));
            }
        } catch (...) {
        }
    });
}
