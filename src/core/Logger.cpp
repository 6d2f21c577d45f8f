/*
 * Keeps one log file open per day under a private folder and routes the program's log lines to it.
 * TLogger holds the folder, the open file and the flags behind one mutex, so any thread may call
 * it. The free functions reach it through AppLogger and drop lines while that is null.
 * WriteDatedLog is separate: it opens, writes and closes its own dated file on each call.
 */
#include "core/Logger.h"

#include "core/Gcommon.h"
#include "core/TextHelpers.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

TLogger* AppLogger = nullptr;

namespace {

constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kPrivateDir = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// mkpath succeeds for an existing folder too, so its owner-only permissions are set again each
// time; the result of setting them is not checked.
bool makePrivateDir(const QString& dir)
{
    if (!QDir().mkpath(dir))
        return false;
    QFile::setPermissions(dir, kPrivateDir);
    return true;
}

} // namespace

QString LogFolderOf(const QString& dataPath)
{
    QString dir = dataPath;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + QStringLiteral("Log/");
}

TLogger::TLogger(const QString& logFileDir, Clock clock) : clock_(std::move(clock))
{
    SetLogFileDir(logFileDir);
    // Only the one file of the day thirty days back goes; files from older days stay.
    const QString old = dir_ + fileNameFor(now().date().addDays(-30));
    QFile::remove(old);
}

TLogger::~TLogger()
{
    std::lock_guard lock(mutex_);
    file_.close();
}

QString TLogger::fileNameFor(const QDate& day)
{
    return day.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
}

QDateTime TLogger::now() const
{
    return clock_ ? clock_() : QDateTime::currentDateTime();
}

bool TLogger::Enabled() const
{
    std::lock_guard lock(mutex_);
    return enabled_;
}

void TLogger::SetEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

QString TLogger::LogFileDir() const
{
    std::lock_guard lock(mutex_);
    return dir_;
}

void TLogger::SetLogFileDir(const QString& dir)
{
    QString d = dir;
    if (!d.endsWith(QLatin1Char('/')))
        d += QLatin1Char('/');
    // The folder is made before the lock is taken; on failure the old folder stays in use.
    if (!makePrivateDir(d))
        throw std::runtime_error(kFolderError);
    std::lock_guard lock(mutex_);
    dir_ = d;
    logName_.clear(); // the next write opens the file in the new folder
    file_.close();
}

void TLogger::WriteLog(const QString& log, int logLevel)
{
    std::lock_guard lock(mutex_);
    if (!enabled_ || logLevel < 0)
        return;
    const QDateTime t = now();
    const QString name = fileNameFor(t.date());
    // A changed name means the day moved on, so a run past midnight continues in the next day's
    // file at its first write.
    if (name != logName_ || !file_.isOpen()) {
        logName_ = name;
        file_.close();
        file_.setFileName(dir_ + name);
        // Permissions are set only on a file this call creates, leaving those of an existing file
        // alone.
        const bool existed = file_.exists();
        if (file_.open(QIODevice::WriteOnly | QIODevice::Append) && !existed)
            file_.setPermissions(kPrivateFile);
    }
    const QString text = log.size() > kMaxLineChars ? QuoteForLog(log, kMaxLineChars) : log;
    const QByteArray line = (t.toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') + text).toUtf8() + "\r\n";
    const bool ok = file_.isOpen() && file_.write(line) == line.size() && file_.flush();
    // The report happens once per logger; later failures stay silent.
    if (!ok && !reportedFailure_) {
        reportedFailure_ = true;
        std::fprintf(stderr, "velquora: cannot write the log file %s\n", qPrintable(file_.fileName()));
    }
}

void WriteLog(const QString& log)
{
    if (AppLogger)
        AppLogger->WriteLog(log, 0);
}

void WriteDebugLog(const QString& text)
{
    if (PrintLogEnabled.load(std::memory_order_relaxed))
        WriteLog(text);
}

bool WriteDatedLog(const QString& text, int mode)
{
    if (mode != 0 && mode != 1)
        return false;
    const QString dir = LogFolderOf(DataPath);
    if (!makePrivateDir(dir))
        return false;
    const QDateTime t = QDateTime::currentDateTime();
    QFile f(dir + t.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("-1.log"));
    const bool existed = f.exists();
    // Mode 0 truncates the day's file, mode 1 adds to it; the file closes when f goes out of
    // scope.
    const QIODevice::OpenMode how = mode == 0 ? QIODevice::WriteOnly | QIODevice::Truncate
                                              : QIODevice::WriteOnly | QIODevice::Append;
    if (!f.open(how))
        return false;
    if (!existed)
        f.setPermissions(kPrivateFile);
    const QByteArray line =
        (t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz")) + QStringLiteral(" : ") + text).toUtf8() + "\r\n";
    return f.write(line) == line.size() && f.flush();
}
