/*
 * Wraps a SQLite connection and its prepared statements. Db opens the connection in full-mutex
 * mode, runs plain SQL, and hands out Statement objects that point back to it for error text. Work
 * that must go together runs in transactions under its recursive mutex, and migrate uses
 * transaction() to apply numbered schema steps. A Statement owns its sqlite3_stmt and finalises it
 * on destruction or move-assignment. A failed prepare yields a Statement with no handle: its binds
 * do nothing and its step() reports an error.
 */
#include "Db.h"

#include <sqlite3.h>

#include <atomic>

namespace devserver {

Statement::Statement(Db* db, sqlite3_stmt* stmt)
    : db_(db), stmt_(stmt)
{
}

// The moved-from statement keeps db_ but loses its handle, so its destructor finalises nothing.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), error_(std::move(other.error_))
{
    other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        // sqlite3_finalize accepts null, so a statement without a handle can be overwritten.
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = other.stmt_;
        error_ = std::move(other.error_);
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement()
{
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, const QString& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the temporary utf8 buffer may end right
    // after the call.
    const QByteArray utf8 = value.toUtf8();
    if (stmt_)
        sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind(int index, const QByteArray& value)
{
    if (stmt_)
        sqlite3_bind_blob(stmt_, index, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind(int index, qint64 value)
{
    if (stmt_)
        sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Statement& Statement::bind(int index, double value)
{
    if (stmt_)
        sqlite3_bind_double(stmt_, index, value);
    return *this;
}

Statement& Statement::bindNull(int index)
{
    if (stmt_)
        sqlite3_bind_null(stmt_, index);
    return *this;
}

bool Statement::step()
{
    if (!stmt_) {
        error_ = QStringLiteral("statement not prepared");
        return false;
    }
    const int rc = sqlite3_step(stmt_);
    // A row returns true. SQLITE_DONE returns false and leaves error_ as it was, so a finished run
    // and an error differ only in error().
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        error_ = QString::fromUtf8(sqlite3_errmsg(db_->db_));
    return false;
}

bool Statement::exec()
{
    error_.clear();
    // Steps through every row and discards it, stopping at DONE or at the first error.
    while (step()) {
    }
    return error_.isEmpty();
}

void Statement::reset()
{
    if (!stmt_)
        return;
    // Bindings are cleared as well as rewound, so every parameter must be bound again before the
    // next run.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    error_.clear();
}

QString Statement::text(int column) const
{
    // Text is fetched before its byte count, the order SQLite needs for the count to match the
    // converted text. A NULL column gives an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return QString::fromUtf8(p, sqlite3_column_bytes(stmt_, column));
}

std::string_view Statement::utf8(int column) const
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // A NULL column gives an empty view.
    return p ? std::string_view(p, size_t(sqlite3_column_bytes(stmt_, column))) : std::string_view();
}

QByteArray Statement::blob(int column) const
{
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return QByteArray(p, sqlite3_column_bytes(stmt_, column));
}

qint64 Statement::int64(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(stmt_, column);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Db::~Db()
{
    close();
}

bool Db::open(const QString& path, QString* error)
{
    close();
    // FULLMUTEX serialises use of the connection across threads, and CREATE makes the file when it
    // is missing.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_, flags, nullptr) != SQLITE_OK) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(db_)));
        // The error text is read before close(), which releases a handle sqlite3_open_v2 may have
        // set even on failure.
        close();
        return false;
    }
    // Waits up to 5 s on a locked database before a statement fails with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
    static std::atomic<quint64> opened{0};
    // A process-wide counter starting at 1, so each open, including a reopen of the same Db, gets
    // a new serial. The negative cache_size below counts KiB: 262144 KiB is 256 MiB.
    serial_ = ++opened;
    // A library of many thousand replies (tens of MB) is read whole at each
    // sign-in: the pages stay in a cache that holds it instead of being read
    // from the file again and again.
    return exec("PRAGMA foreign_keys = ON", error) && exec("PRAGMA cache_size = -262144", error);
}

void Db::close()
{
    if (db_) {
        // close_v2 defers the real close until statements still alive are finalised.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

bool Db::exec(const QByteArray& sql, QString* error)
{
    char* message = nullptr;
    // SQLite allocates `message` on error; it is freed below, and freeing null does nothing.
    if (sqlite3_exec(db_, sql.constData(), nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (error)
        *error = QString::fromUtf8(message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return false;
}

Statement Db::prepare(const QByteArray& sql)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.constData(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        // Finalising also covers a handle left set on failure. The compile error stays available
        // through lastError().
        sqlite3_finalize(stmt);
        return Statement(this, nullptr);
    }
    return Statement(this, stmt);
}

bool Db::transaction(const std::function<bool()>& work)
{
    // The lock is taken before BEGIN so other threads that use lock() cannot slip statements in.
    // It is recursive, so `work` may take lock() again. IMMEDIATE takes the write lock at once, so
    // any busy wait happens here rather than at the first write.
    auto guard = lock();
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    if (work() && exec("COMMIT"))
        return true;
    // Also runs when COMMIT itself fails; the result of ROLLBACK is ignored.
    exec("ROLLBACK");
    return false;
}

qint64 Db::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(db_);
}

qint64 Db::totalChanges() const
{
    return db_ ? sqlite3_total_changes64(db_) : 0;
}

int Db::changes() const
{
    return sqlite3_changes(db_);
}

QString Db::lastError() const
{
    return db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("database not open");
}

int Db::schemaVersion()
{
    Statement q = prepare("SELECT version FROM schema_version");
    // A missing table or missing row gives 0.
    return q.step() ? int(q.int64(0)) : 0;
}

bool Db::migrate(const QList<QByteArray>& steps, QString* error)
{
    auto guard = lock();
    // Inserts version 0 only while the table is empty, so later runs keep the stored version.
    if (!exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);"
              "INSERT INTO schema_version (version)"
              " SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM schema_version)",
              error))
        return false;
    // Example: stored version 2 with three steps runs only steps[2], which sets version 3. A
    // stored version at or above steps.size() runs nothing.
    for (int version = schemaVersion(); version < steps.size(); ++version) {
        QString stepError;
        const bool ok = transaction([&] {
            if (!exec(steps[version], &stepError))
                return false;
            // The version update shares the step's transaction, so a failure rolls both back and
            // the same step runs again on the next migrate.
            Statement set = prepare("UPDATE schema_version SET version = ?");
            set.bind(1, version + 1);
            if (!set.exec()) {
                stepError = set.error();
                return false;
            }
            return true;
        });
        if (!ok) {
            if (error)
                *error = QStringLiteral("schema step %1: %2").arg(version + 1).arg(stepError.isEmpty() ? lastError() : stepError);
            return false;
        }
    }
    return true;
}

} // namespace devserver
