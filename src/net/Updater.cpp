#include "net/Updater.h"

#include "data/FlookupDM.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "data/JsonTables.h"
#include "core/Logger.h"
#include "data/MemTable.h"
#include "net/UpdateInstall.h"
#include "net/WinHttp.h"
#include "core/VersionInfo.h"
#include "core/WorkerPool.h"
#include "core/MessageSink.h"
#include "platform/PosixFiles.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMutex>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <thread>

namespace {

// Picture and package downloads: generous, but a dead server must not hold
// the caller forever.
constexpr HttpTimeLimits kDownloadLimits{15000, 30000, 120000};

// settings.ini [Main]: the package a silent update downloaded, and what it
// was when the download completed.
const QString kMainSection = QStringLiteral("Main");
const QString kUpdateKey = QStringLiteral("updatefullpath");
const QString kUpdateSizeKey = QStringLiteral("updatesize");
const QString kUpdateHashKey = QStringLiteral("updatesha256");
const QString kUpdateVersionKey = QStringLiteral("updateversion");
// The packages whose program did not come up and were put back; the update
// check after sign-in does not install them again. "failedupdates" lists
// them, oldest first, at most kMaxFailedUpdates: entries
// "version,beta,sha256" (beta "1" or "0", the SHA-256 in lower-case hex)
// joined by ";". The three single keys hold the latest of them, as versions
// before the list wrote and read them. What they hold counts whether the
// list has it or not: a settings.ini from before the list, or one where
// such a version, put back to, recorded the failure, is still honoured.
const QString kFailedListKey = QStringLiteral("failedupdates");
const QString kFailedVersionKey = QStringLiteral("failedupdateversion");
const QString kFailedBetaKey = QStringLiteral("failedupdatebeta");
const QString kFailedHashKey = QStringLiteral("failedupdatesha256");
constexpr qsizetype kMaxFailedUpdates = 16;

// The offered version must be four numbers: it becomes part of an address
// and a file name.
bool isFourPartVersion(const QString& version)
{
    static const QRegularExpression re(QStringLiteral("^\\d{1,9}\\.\\d{1,9}\\.\\d{1,9}\\.\\d{1,9}$"));
    return re.match(version).hasMatch();
}

struct PackagePrint {
    qint64 size = -1;
    QString sha256; // lower-case hex
};

// Opens the package at `path` once, never waiting on what stands there,
// and only a regular file (links not followed).
bool openPackage(const QString& path, QFile& file)
{
    QString why;
    return platform::files::openRegularFile(path, file, QIODevice::ReadOnly | QIODevice::Unbuffered, why, false)
        == platform::files::FileCheck::Regular;
}

// The size and SHA-256 of the package open in `file`, read from its start;
// size -1 when it cannot be read.
PackagePrint packagePrint(QFile& file)
{
    PackagePrint print;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.seek(0) || !hash.addData(&file))
        return print;
    print.size = file.size();
    print.sha256 = QString::fromLatin1(hash.result().toHex());
    return print;
}

PackagePrint packagePrint(const QString& path)
{
    QFile file;
    return openPackage(path, file) ? packagePrint(file) : PackagePrint{};
}

// Main thread (settings.ini).
void recordPendingUpdate(const QString& path, const PackagePrint& print, const QString& version)
{
    WriteIniString(SettingsIniPath, kMainSection, kUpdateSizeKey, QString::number(print.size));
    WriteIniString(SettingsIniPath, kMainSection, kUpdateHashKey, print.sha256);
    WriteIniString(SettingsIniPath, kMainSection, kUpdateVersionKey, version);
    WriteIniString(SettingsIniPath, kMainSection, kUpdateKey, path);
}

void forgetPendingUpdate()
{
    for (const QString& key : {kUpdateKey, kUpdateSizeKey, kUpdateHashKey, kUpdateVersionKey})
        DeleteIniKey(SettingsIniPath, kMainSection, key);
}

struct FailedUpdate {
    QString version;
    bool beta = false;
    QString sha256; // lower-case hex

    bool operator==(const FailedUpdate&) const = default;
};

// The remembered failures, oldest first: the list's entries that name a
// version (others are skipped), then what the single keys hold when the
// list does not have it.
QList<FailedUpdate> failedUpdates()
{
    QList<FailedUpdate> out;
    const QStringList entries = ReadIniString(SettingsIniPath, kMainSection, kFailedListKey, QString())
                                    .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        const QStringList fields = entry.split(QLatin1Char(','));
        if (fields.size() != 3 || !isFourPartVersion(fields[0].trimmed()))
            continue;
        out.append({fields[0].trimmed(), fields[1].trimmed() == QLatin1String("1"), fields[2].trimmed().toLower()});
    }
    if (out.size() > kMaxFailedUpdates)
        out.remove(0, out.size() - kMaxFailedUpdates);
    const FailedUpdate single{
        ReadIniString(SettingsIniPath, kMainSection, kFailedVersionKey, QString()).trimmed(),
        ReadIniString(SettingsIniPath, kMainSection, kFailedBetaKey, QString()).trimmed() == QLatin1String("1"),
        ReadIniString(SettingsIniPath, kMainSection, kFailedHashKey, QString()).trimmed().toLower()};
    if (isFourPartVersion(single.version) && !out.contains(single))
        out.append(single);
    return out;
}

// Main thread (settings.ini): called when the program a package installed
// did not come up. The package goes to the end of the list (once), the
// oldest entries beyond the bound drop out, and the single keys name it.
void rememberFailedUpdate(const QString& version, bool beta, const QString& sha256)
{
    const FailedUpdate failed{version, beta, sha256.toLower()};
    QList<FailedUpdate> list = failedUpdates();
    list.removeAll(failed);
    list.append(failed);
    if (list.size() > kMaxFailedUpdates)
        list.remove(0, list.size() - kMaxFailedUpdates);
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    QStringList entries;
    for (const FailedUpdate& f : list)
        entries << QStringList{f.version, flag(f.beta), f.sha256}.join(QLatin1Char(','));
    WriteIniString(SettingsIniPath, kMainSection, kFailedListKey, entries.join(QLatin1Char(';')));
    WriteIniString(SettingsIniPath, kMainSection, kFailedVersionKey, version);
    WriteIniString(SettingsIniPath, kMainSection, kFailedBetaKey, flag(beta));
    WriteIniString(SettingsIniPath, kMainSection, kFailedHashKey, failed.sha256);
    WriteLog(QStringLiteral("update %1%2 (SHA-256 %3) did not start and is remembered: the check after sign-in "
                            "does not install it again")
                 .arg(version, beta ? QStringLiteral(" beta") : QString(), failed.sha256));
}

// Whether an offer of `version` (a beta or not) names a package that was
// put back. The offer carries no hash: the version and kind name the
// package, and nothing is downloaded to compare.
bool offersFailedUpdate(const QString& version, bool beta)
{
    const QList<FailedUpdate> failed = failedUpdates();
    return std::any_of(failed.begin(), failed.end(),
                       [&](const FailedUpdate& f) { return f.version == version && f.beta == beta; });
}

// What a restarted program that does not come up leaves behind: the record
// of the package that failed.
std::function<void()> failureRecorder(const QString& version, bool beta, const QString& sha256)
{
    return [version, beta, sha256] { rememberFailedUpdate(version, beta, sha256); };
}

// Whether `path` is the beta package's file (UpdatePackagePath(true)).
bool isBetaPackage(const QString& path)
{
    return QDir::cleanPath(path) == QDir::cleanPath(UpdatePackagePath(true));
}

// Why the pending package at `path`, open in `file`, must not be
// installed; empty when it is the one that was downloaded and still newer
// than the running program.
QString pendingPackageFault(const QString& path, QFile& file)
{
    const QString version = ReadIniString(SettingsIniPath, kMainSection, kUpdateVersionKey, QString());
    if (!isFourPartVersion(version))
        return QStringLiteral("no offered version recorded");
    if (!IsNewerVersion(AppVersion, version))
        return QStringLiteral("version %1 is not newer than the running %2").arg(version, AppVersion);
    const PackagePrint print = file.isOpen() ? packagePrint(file) : PackagePrint{};
    if (print.size < 0)
        return QStringLiteral("the package cannot be read");
    if (QString::number(print.size) != ReadIniString(SettingsIniPath, kMainSection, kUpdateSizeKey, QString()).trimmed()
        || print.sha256 != ReadIniString(SettingsIniPath, kMainSection, kUpdateHashKey, QString()).trimmed().toLower())
        return QStringLiteral("not the package that was downloaded (size or SHA-256 differ)");
    // Here the package is at hand: only the very files that were put back
    // are refused.
    const FailedUpdate pending{version, isBetaPackage(path), print.sha256};
    if (failedUpdates().contains(pending))
        return QStringLiteral("it did not start when it was installed before");
    return {};
}

bool checkNeedUpdate(const QString& version, const QString& mac, bool byHand, MemTable& table)
{
    const QString path = QStringLiteral("sys/security/checkNeedUpdate");
    QString body = QStringLiteral("version=%1&mac=%2")
                       .arg(QString::fromLatin1(QUrl::toPercentEncoding(version)),
                            QString::fromLatin1(QUrl::toPercentEncoding(mac)));
    if (byHand)
        body += QStringLiteral("&newVersionFlag=1");
    const QString reply = BlockingHttpPost(path, body, false, false, false, true);
    try {
        const TApiEnvelope env(reply, QStringLiteral("code;data:T;msg;"));
        if (!env.ok() || isEmptyPayload(env.data(), true))
            return false;
        if (!TJSONDB::JsonToClientDataSet(env.data(), table, QString::fromLatin1(kUpdateCheckSpec))
            || table.RecordCount() == 0)
            return false;
        table.First();
        return true;
    } catch (...) {
        WriteLog(QStringLiteral("api error:") + path);
    }
    return false;
}

} // namespace

bool CheckForceUpdate(const QString& version, const QString& mac, MemTable& table)
{
    return checkNeedUpdate(version, mac, false, table);
}

bool CheckForceUpdateByhand(const QString& version, const QString& mac, MemTable& table)
{
    return checkNeedUpdate(version, mac, true, table);
}

bool CheckUpdateAfterLogin(UpdateProgressUi* ui)
{
    try {
        NeedUpdate = false;
        MemTable scratch;
        MemTable& table = FlookupDM ? FlookupDM->cdsupdate : scratch;
        if (!CheckForceUpdate(AppVersion, MacAddress, table))
            return true;
        NeedUpdate = table.FieldByName(QStringLiteral("needUpdate")).AsBoolean();
        if (!NeedUpdate)
            return true;
        const QString toVersion = table.FieldByName(QStringLiteral("toVersion")).AsString().trimmed();
        if (toVersion == QLatin1String("1") || toVersion == QLatin1String("2"))
            UpdateIsBeta = toVersion == QLatin1String("2");
        UpdateVersion = table.FieldByName(QStringLiteral("version")).AsString();
        // The package whose program did not come up is not installed again:
        // the sign-in goes on with this version. (A newer version is
        // installed; the settings window's check, which asks, tries again.)
        if (offersFailedUpdate(UpdateVersion.trimmed(), UpdateIsBeta)) {
            WriteLog(QStringLiteral("update %1%2 not installed: its program did not start when it was installed before")
                         .arg(UpdateVersion.trimmed(), UpdateIsBeta ? QStringLiteral(" beta") : QString()));
            return true;
        }
        // Not a number counts as 0: ask.
        const bool silent = table.FieldByName(QStringLiteral("silentUpdate")).AsString().trimmed().toInt() != 0;
        // With UI, 0 means the new version has started: this one ends.
        if (UpGrade(!silent, ui) == 0 && !silent)
            return false;
    } catch (...) {
    }
    return true;
}

bool ApplyPendingUpdate(const QString& packagePath, const QString& programFolder)
{
    if (packagePath.isEmpty())
        return false;
    if (!QFileInfo::exists(packagePath)) {
        WriteLog(QStringLiteral("pending update forgotten, the package is gone: ") + packagePath);
        forgetPendingUpdate();
        return false;
    }
    // Only the files the updater downloads are installed; anything else in
    // the key is forgotten and left alone.
    const QFileInfo package(packagePath);
    const QString path = QDir::cleanPath(package.absoluteFilePath());
    if (package.isSymLink() || !package.isFile()
        || (path != QDir::cleanPath(UpdatePackagePath(false)) && path != QDir::cleanPath(UpdatePackagePath(true)))) {
        WriteLog(QStringLiteral("pending update ignored, not an update package: ") + packagePath);
        forgetPendingUpdate();
        return false;
    }
    // And only the package that was downloaded, while it is newer: the
    // file whose size and SHA-256 are checked is the one installed.
    QFile file;
    openPackage(path, file);
    const QString fault = pendingPackageFault(path, file);
    if (!fault.isEmpty()) {
        WriteLog(QStringLiteral("pending update not installed, %1; package deleted: %2").arg(fault, path));
        QFile::remove(path);
        forgetPendingUpdate();
        return false;
    }
    const QString folder = programFolder.isEmpty() ? UpdateProgramFolder() : programFolder;
    const auto remember
        = failureRecorder(ReadIniString(SettingsIniPath, kMainSection, kUpdateVersionKey, QString()).trimmed(),
                          isBetaPackage(path),
                          ReadIniString(SettingsIniPath, kMainSection, kUpdateHashKey, QString()).trimmed().toLower());
    const UpdateInstallResult installed = InstallUpdatePackage(file, folder);
    file.close();
    QFile::remove(path);
    if (!installed.ok) {
        // The key goes at the next start, when the file is gone.
        WriteLog(installed.error);
        return false;
    }
    forgetPendingUpdate();
    if (!RestartUpdatedProgram(folder, remember)) {
        UndoInstalledUpdate(folder);
        remember();
        return false;
    }
    return true;
}

int HttpGetToStream(const QString& url, QByteArray& out)
{
    out.clear();
    try {
        TWinHttp http;
        http.Limits = kDownloadLimits;
        http.Request.UserAgent = ApiUserAgent();
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QString error;
        if (!http.Get(url, buffer, &error)) {
            WriteLog(QStringLiteral("download failed: ") + error);
            return -1;
        }
        if (http.Status() != 200 || buffer.data().isEmpty())
            return -2;
        out = buffer.data();
        return 0;
    } catch (...) {
    }
    out.clear();
    return -1;
}

// --- Progress in widgets ---------------------------------------------------------

struct WidgetProgressUi::Widgets {
    QPointer<QLabel> status;
    QPointer<QWidget> tipPanel;
    QPointer<QProgressBar> bar;
    QPointer<QLabel> percent;
};

WidgetProgressUi::WidgetProgressUi(QLabel* status, QWidget* tipPanel, QProgressBar* bar, QLabel* percent)
    : w_(new Widgets{status, tipPanel, bar, percent})
{
}

WidgetProgressUi::~WidgetProgressUi()
{
    delete w_;
}

void WidgetProgressUi::setStatus(const QString& text)
{
    if (!w_->status)
        return;
    w_->status->setText(text);
    w_->status->repaint();
}

void WidgetProgressUi::showTip()
{
    if (w_->tipPanel && !w_->tipPanel->isVisible())
        w_->tipPanel->show();
}

bool WidgetProgressUi::tipVisible() const
{
    return w_->tipPanel && w_->tipPanel->isVisible();
}

void WidgetProgressUi::setPercent(int percent)
{
    if (w_->bar)
        w_->bar->setValue(percent);
    if (w_->percent)
        w_->percent->setText(QString::number(percent) + QLatin1Char('%'));
}

// --- Update ----------------------------------------------------------------------

QString UpgradeFolder;

namespace {

// Package downloads: a dead or stalled server ends the transfer (nothing
// for 30 seconds), and so does one that trickles: less than 4 KiB a second
// on average over a minute ends it (as libcurl's low-speed limit would; that
// one already serves the stall limit, so this one is measured here), and
// the whole package must arrive within the overall limit (the size cap in
// 30 minutes is about 150 KB/s). Nothing larger than the cap is taken in.
constexpr int kPackageConnectMs = 15000;
constexpr int kPackageIdleMs = 30000;
constexpr int kPackageTotalMs = 30 * 60 * 1000;
constexpr int kPackageLowSpeedBytes = 4096; // a second, on average over the window
constexpr int kPackageLowSpeedWindowMs = 60000;
constexpr qint64 kMaxPackageBytes = 256LL * 1024 * 1024;
std::atomic<int> g_packageTotalMs{kPackageTotalMs};
std::atomic<int> g_lowSpeedBytes{kPackageLowSpeedBytes};
std::atomic<int> g_lowSpeedWindowMs{kPackageLowSpeedWindowMs};

std::atomic<bool> g_stopDownloads{false};
std::atomic<int> g_silentDownloads{0};

QMutex g_folderMutex;
QString g_programFolder; // set by tests; empty: the executable's folder

// A file name the old downloader accepts: an extension, none of \ / : * ? " < > |.
bool validTargetName(const QString& filePath)
{
    const QString name = QFileInfo(filePath).fileName();
    if (name.isEmpty() || QFileInfo(name).suffix().isEmpty())
        return false;
    for (QChar c : name) {
        if (QStringLiteral("\\/:*?\"<>|").contains(c))
            return false;
    }
    return true;
}

bool onMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Tells a transfer that averages less than `bytesPerSecond` over the last
// `windowMs` from one that merely pauses: fed the body bytes received so
// far, as often as the transfer reports them (at least about once a
// second, also while nothing arrives). The whole transfer is measured,
// every redirect included.
class LowSpeedCheck {
public:
    LowSpeedCheck(int bytesPerSecond, int windowMs)
        : rate_(std::max(1, bytesPerSecond)), window_(std::max(1, windowMs)), step_(std::max(1, windowMs / 20))
    {
        clock_.start();
    }

    // False once a whole window has passed at less than the rate.
    bool ok(qint64 received)
    {
        const qint64 now = clock_.elapsed();
        // libcurl counts each reply's body from zero, so the count goes down
        // when it follows a redirect. The replies before are carried
        // forward: the measured count never goes down and the window is not
        // started again, or a server whose redirects each trickle for less
        // than the window would hold the transfer until the redirect cap.
        if (received < lastReported_)
            carried_ += lastReported_;
        lastReported_ = received;
        const qint64 total = carried_ + received;
        if (samples_.empty() || now - samples_.back().ms >= step_)
            samples_.push_back({now, total});
        // The oldest sample kept is the last one at or before the window's start.
        while (samples_.size() > 1 && samples_[1].ms <= now - window_)
            samples_.pop_front();
        const Sample& first = samples_.front();
        const qint64 span = now - first.ms;
        if (span < window_)
            return true;
        return (total - first.bytes) * 1000 >= qint64(rate_) * span;
    }

private:
    struct Sample {
        qint64 ms;
        qint64 bytes;
    };
    const int rate_;
    const int window_;
    const int step_;
    QElapsedTimer clock_;
    std::deque<Sample> samples_; // a twentieth of the window apart: about 21
    qint64 lastReported_ = 0; // the count last reported, of the reply under way
    qint64 carried_ = 0;      // the bodies of the replies before it
};

// The transfer itself, on the calling thread. `progress` gets
// (received, total) and may be empty; `abandoned`, when given, ends the
// transfer once it answers true.
int transfer(const QString& url, const QString& filePath, const std::function<void(qint64, qint64)>& progress,
             const std::function<bool()>& abandoned = {})
{
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        WriteLog(QStringLiteral("路径非法:") + filePath);
        return -1;
    }
    TWinHttp http;
    http.Limits = HttpTimeLimits{kPackageConnectMs, kPackageIdleMs, g_packageTotalMs.load()};
    http.HttpsOnly = true;
    http.FollowRedirects = true;
    http.MaxBodyBytes = kMaxPackageBytes;
    http.Request.UserAgent = ApiUserAgent();
    LowSpeedCheck speed(g_lowSpeedBytes.load(), g_lowSpeedWindowMs.load());
    bool tooSlow = false;
    bool wasAbandoned = false;
    http.Progress = [&](qint64 received, qint64 total) {
        if (g_stopDownloads)
            return false;
        if (abandoned && abandoned()) {
            wasAbandoned = true;
            return false;
        }
        if (!speed.ok(received)) {
            tooSlow = true;
            return false;
        }
        if (progress)
            progress(received, total);
        return true;
    };
    QString error;
    const bool ok = http.Get(url, file, &error);
    if (!ok) {
        const bool writeFailed = file.error() != QFileDevice::NoError;
        file.cancelWriting();
        if (tooSlow)
            error = QStringLiteral("too slow, less than %1 bytes a second over %2 s")
                        .arg(g_lowSpeedBytes.load())
                        .arg(g_lowSpeedWindowMs.load() / 1000.0);
        else if (wasAbandoned)
            error = QStringLiteral("abandoned, the window that waited was closed");
        WriteLog(writeFailed ? QStringLiteral("路径非法:") + filePath
                             : QStringLiteral("download failed: %1 (%2)").arg(error, url));
        return -1;
    }
    if (http.Status() != 200 || file.size() == 0) {
        file.cancelWriting();
        WriteLog(QStringLiteral("download failed: status %1 (%2)").arg(http.Status()).arg(url));
        return -2;
    }
    if (g_stopDownloads || !file.commit()) {
        file.cancelWriting();
        if (!g_stopDownloads)
            WriteLog(QStringLiteral("路径非法:") + filePath);
        return -1;
    }
    return 0;
}

// Restores the cursor on every way out of an update with UI.
class BusyCursor {
public:
    explicit BusyCursor(bool on)
        : on_(on && qobject_cast<QApplication*>(QCoreApplication::instance()))
    {
        if (on_)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~BusyCursor()
    {
        if (on_)
            QApplication::restoreOverrideCursor();
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    bool on_;
};

void showDownloadFailed()
{
    ShowMsgDialog(QStringLiteral("提示"), QStringLiteral("升级包下载失败！"), 0, QStringLiteral("取消,确定"), QString(), 0,
                  QStringLiteral("1"));
}

} // namespace

namespace {

QString upgradeProgramFolder()
{
    {
        QMutexLocker lock(&g_folderMutex);
        if (!g_programFolder.isEmpty())
            return g_programFolder;
    }
    return UpdateProgramFolder();
}

} // namespace

void SetUpdateProgramFolder(const QString& folder)
{
    QMutexLocker lock(&g_folderMutex);
    g_programFolder = folder;
    while (g_programFolder.size() > 1 && g_programFolder.endsWith(QLatin1Char('/')))
        g_programFolder.chop(1);
}

QString UpdateServerBase()
{
    return ReadBaseAddressSetting(QStringLiteral("UpdateServer"), QStringLiteral(VELQUORA_DEFAULT_UPDATE_SERVER));
}

QString GetFileVersion(const QString& exePath)
{
    const QFileInfo file(exePath);
    const QFileInfo self(ProgramFilePath());
    if (!exePath.isEmpty() && file.exists()
        && (file.canonicalFilePath() == self.canonicalFilePath() || file.absoluteFilePath() == self.absoluteFilePath()))
        return QStringLiteral(VELQUORA_VERSION);
    return {};
}

bool IsNewerVersion(const QString& current, const QString& offered)
{
    auto parts = [](const QString& text) {
        std::array<qint64, 4> out{0, 0, 0, 0};
        const QStringList items = text.split(QLatin1Char('.'));
        for (int i = 0; i < 4 && i < items.size(); ++i)
            out[size_t(i)] = items.at(i).trimmed().toLongLong();
        return out;
    };
    const auto a = parts(current);
    const auto b = parts(offered);
    for (size_t i = 0; i < 4; ++i) {
        if (a[i] != b[i])
            return b[i] > a[i];
    }
    return false;
}

int RunningUpdateDownloads()
{
    return g_silentDownloads;
}

void StopUpdateDownloads(bool stop)
{
    g_stopDownloads = stop;
}

void SetUpdateDownloadTimeLimit(int totalMs)
{
    g_packageTotalMs = totalMs > 0 ? totalMs : kPackageTotalMs;
}

void SetUpdateDownloadLowSpeedLimit(int bytesPerSecond, int windowMs)
{
    g_lowSpeedBytes = bytesPerSecond > 0 ? bytesPerSecond : kPackageLowSpeedBytes;
    g_lowSpeedWindowMs = windowMs > 0 ? windowMs : kPackageLowSpeedWindowMs;
}

int DownloadFile(const QString& url, const QString& filePath, bool withUi, UpdateProgressUi* ui)
{
    if (!validTargetName(filePath)) {
        WriteLog(QStringLiteral("非法路径:") + filePath);
        return -1;
    }
    if (!url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        WriteLog(QStringLiteral("download refused, not https: ") + url);
        return -1;
    }
    if (g_stopDownloads)
        return -1;
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    if (!onMainThread())
        return transfer(url, filePath, {});

    // On the main thread: the transfer on a thread of its own, the window
    // alive in a local loop, progress posted back. Closing the window that
    // waits (AbandonBlockingCalls) ends the transfer, and with it the wait.
    const int abandonments = BlockingCallAbandonments();
    QEventLoop loop;
    QObject receiver;
    std::atomic<int> result{-1};
    std::atomic<int> lastPercent{-1};
    UpdateProgressUi* shown = withUi ? ui : nullptr;
    QPointer<QObject> guard(&receiver);
    auto post = [&receiver](std::function<void()> job) {
        QMetaObject::invokeMethod(&receiver, std::move(job), Qt::QueuedConnection);
    };
    std::thread worker([&] {
        result = transfer(url, filePath, [&](qint64 received, qint64 total) {
            if (!shown || total <= 0)
                return;
            const int percent = int(qBound<qint64>(0, (received * 100 + total / 2) / total, qint64(100)));
            if (lastPercent.exchange(percent) == percent)
                return;
            post([shown, percent] {
                shown->showTip();
                shown->setPercent(percent);
            });
        }, [abandonments] { return BlockingCallAbandonments() != abandonments; });
        post([&loop] { loop.quit(); });
    });
    // The loop ends only once the transfer has (a stall, a trickle, the
    // overall limit, the size cap, the stop flag and the window's close
    // bound it), so nothing outlives this frame.
    loop.exec();
    worker.join();
    // Progress posted after the loop ended must not reach `shown` later.
    QCoreApplication::removePostedEvents(&receiver);
    if (result == 0 && shown && shown->tipVisible())
        shown->setStatus(QStringLiteral("下载完毕，正在更新程序，请稍候......"));
    return result;
}

int UpGrade(bool withUi, UpdateProgressUi* ui)
{
    const BusyCursor cursor(withUi);
    UpdateProgressUi* shown = withUi ? ui : nullptr;
    const QString programFolder = upgradeProgramFolder();
    UpgradeFolder = programFolder + QLatin1Char('/');
    if (!NeedUpdate)
        return 1;
    if (shown)
        shown->setStatus(QStringLiteral("正在连接升级服务器，请耐心等待......"));

    if (!isFourPartVersion(UpdateVersion)) {
        WriteLog(QStringLiteral("update offer ignored, bad version: ") + UpdateVersion);
        return 1;
    }
    const QString pattern = UpdateIsBeta ? QStringLiteral("Velquora_Upgrade_Beta_%1.zip") : QStringLiteral("Velquora_Upgrade_%1.zip");
    const QString packageName = pattern.arg(UpdateVersion);
    const QString localFile = UpdatePackagePath(UpdateIsBeta);
    if (!IsNewerVersion(AppVersion, UpdateVersion))
        return 2;

    // A folder the program cannot write cannot take the update: nothing is
    // downloaded.
    if (!ProgramFolderWritable(programFolder)) {
        WriteLog(QStringLiteral("update not possible, the program folder is not writable: ") + programFolder);
        if (withUi)
            showDownloadFailed();
        return 1;
    }
    const QString url = UpdateServerBase() + QLatin1Char('/') + packageName;
    if (!url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        WriteLog(QStringLiteral("update address refused, not https: ") + url);
        if (withUi)
            showDownloadFailed();
        return 1;
    }

    if (!withUi) {
        ++g_silentDownloads;
        const auto job = [url, localFile, version = UpdateVersion] {
            // Recorded only once the package is complete and in place, with
            // what it is: the next start installs nothing else.
            if (DownloadFile(url, localFile) == 0) {
                const PackagePrint print = packagePrint(localFile);
                if (print.size > 0)
                    AppWorkers().postToMain([localFile, print, version] { recordPendingUpdate(localFile, print, version); });
                else
                    QFile::remove(localFile);
            }
            --g_silentDownloads;
        };
        if (!AppWorkers().post(job))
            --g_silentDownloads;
        return 0;
    }

    if (shown)
        shown->setStatus(QStringLiteral("正在下载新版本，请稍候......"));
    const int abandonments = BlockingCallAbandonments();
    if (DownloadFile(url, localFile, true, shown) != 0) {
        // A closed window is a cancel, not a failure: nothing is said.
        if (BlockingCallAbandonments() == abandonments)
            showDownloadFailed();
        return 1;
    }
    if (shown)
        shown->setStatus(QStringLiteral("下载完毕，正在更新程序，请稍候......"));
    QFile package;
    const PackagePrint print = openPackage(localFile, package) ? packagePrint(package) : PackagePrint{};
    const UpdateInstallResult installed = package.isOpen() ? InstallUpdatePackage(package, programFolder)
                                                           : InstallUpdatePackage(localFile, programFolder);
    package.close();
    QFile::remove(localFile);
    if (!installed.ok) {
        WriteLog(installed.error.isEmpty() ? QStringLiteral("update install failed") : installed.error);
        showDownloadFailed();
        return 1;
    }
    ShowMsgDialog(QStringLiteral("Velquora "), QStringLiteral("升级完毕，点击确定将重启程序"), 1, QStringLiteral("取消,确定"),
                  QString(), 0, QStringLiteral("1"));
    const auto remember = failureRecorder(UpdateVersion, UpdateIsBeta, print.sha256);
    if (!RestartUpdatedProgram(programFolder, remember)) {
        WriteLog(QStringLiteral("the updated program could not be started: ") + programFolder);
        UndoInstalledUpdate(programFolder);
        remember();
        return 1;
    }
    UserLogOut();
    WriteDebugLog(QStringLiteral("升级成功退出"));
    return 0;
}
