#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <mutex>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace devserver {

class Db;

// One prepared statement. Values are always bound, never spliced into the
// text. Parameter and column indexes start at 1 and 0 respectively, as in
// SQLite.
class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    bool isValid() const { return stmt_ != nullptr; }

    Statement& bind(int index, const QString& value);
    Statement& bind(int index, const QByteArray& value); // a blob
    Statement& bind(int index, const char* utf8) { return bind(index, QString::fromUtf8(utf8)); }
    Statement& bind(int index, qint64 value);
    Statement& bind(int index, int value) { return bind(index, qint64(value)); }
    Statement& bind(int index, double value);
    Statement& bindNull(int index);

    // True while a row is available; false at the end and on errors
    // (error() tells them apart).
    bool step();
    // Runs to the end; false on an error.
    bool exec();
    // Clears the bindings and rewinds for another run.
    void reset();

    QString text(int column) const;
    // The column's UTF-8 bytes as SQLite holds them; valid until the next
    // step(), reset() or the statement's end.
    std::string_view utf8(int column) const;
    QByteArray blob(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    bool isNull(int column) const;

    QString error() const { return error_; }

private:
    friend class Db;
    Statement(Db* db, sqlite3_stmt* stmt);

    Db* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    QString error_;
};

// A SQLite database: a file, or in memory for ":memory:". The connection is
// serialised by SQLite; code that needs several statements to go together
// holds lock() (or runs them in transaction()).
class Db {
public:
    Db() = default;
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    bool open(const QString& path, QString* error = nullptr);
    void close();
    bool isOpen() const { return db_ != nullptr; }

    // Runs statements without parameters (several may be separated by ';').
    bool exec(const QByteArray& sql, QString* error = nullptr);
    // An invalid statement when the text does not compile (see lastError()).
    Statement prepare(const QByteArray& sql);

    // Runs `work` inside BEGIN/COMMIT under lock(); rolls back when it
    // returns false.
    bool transaction(const std::function<bool()>& work);

    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

    qint64 lastInsertRowId() const;
    // Rows changed through this connection since it opened: it moves on
    // every write, so readers can tell their cached results are still true.
    qint64 totalChanges() const;
    // Tells this open database from every other one opened in the process
    // (also one opened later at the same address).
    quint64 serial() const { return serial_; }
    int changes() const;
    QString lastError() const;

    // Brings the schema up to date: step N (1-based) of `steps` turns version
    // N-1 into version N; steps already applied are skipped. Each step runs
    // in its own transaction together with the version update.
    bool migrate(const QList<QByteArray>& steps, QString* error = nullptr);
    int schemaVersion();

private:
    friend class Statement;
    sqlite3* db_ = nullptr;
    quint64 serial_ = 0;
    std::recursive_mutex mutex_;
};

} // namespace devserver
