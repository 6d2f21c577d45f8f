#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

#include <functional>
#include <mutex>
#include <stdexcept>

// The program's daily text log: Log/yyyymmdd.log under the data folder, one
// line per call: "hh:mm:ss <text>" and CR LF, UTF-8, appended and flushed at
// once. Any thread may write. The folder and files are readable by the user
// only. A failing write is dropped (reported once on standard error), so
// logging never ends the program. A line longer than kMaxLineChars is cut
// there and says its full length, so that nothing can write itself whole
// into the log.
class TLogger {
public:
    using Clock = std::function<QDateTime()>;

    // The longest lines written on purpose are server replies in debug
    // mode; an exchange over 1 MiB is also saved whole to a file of its own
    // in the log folder (ShowHttpMessage), so its line may be cut here.
    static constexpr qsizetype kMaxLineChars = 1024 * 1024;

    static constexpr const char* kFolderError = "日志路径错误，日志类对象不能被创建";

    // Creates the folder when needed and deletes the file dated exactly thirty
    // days before today. Throws std::runtime_error(kFolderError) when the
    // folder cannot be created. `clock` defaults to the local time.
    explicit TLogger(const QString& logFileDir, Clock clock = {});
    ~TLogger();

    TLogger(const TLogger&) = delete;
    TLogger& operator=(const TLogger&) = delete;

    // Writes one line; a negative level writes nothing.
    void WriteLog(const QString& log, int logLevel = 0);

    bool Enabled() const;
    void SetEnabled(bool enabled);

    QString LogFileDir() const;
    // Stores the folder and creates it; throws like the constructor.
    void SetLogFileDir(const QString& dir);

    // File name of a day's log: "yyyyMMdd.log".
    static QString fileNameFor(const QDate& day);

private:
    QDateTime now() const;

    mutable std::mutex mutex_;
    Clock clock_;
    QFile file_;
    QString logName_;
    QString dir_;
    bool enabled_ = false;
    bool reportedFailure_ = false;
};

// The logger of the program; nullptr until start-up made it.
// Why global: every folder and thread writes log lines, from free
// functions as well as windows; there is one log file per run.
extern TLogger* AppLogger;

// All logging of the program goes through these.
void WriteLog(const QString& log);
// Only while PrintLogEnabled (settings.ini [Main] PrintLog = 1).
void WriteDebugLog(const QString& text);
// One line "yyyy-MM-dd HH:mm:ss:zzz : <text>" in Log/yyyyMMdd-1.log, the
// record of sign-ins. Mode 0 starts the file anew, mode 1 appends, any other
// mode writes nothing. False when the file cannot be written.
bool WriteDatedLog(const QString& text, int mode);

// The log folder of a data folder: <dataPath>Log/.
QString LogFolderOf(const QString& dataPath);
