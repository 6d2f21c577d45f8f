/*
 * Serves the local server's reply libraries from its database: listings of plates, folders,
 * replies, quick phrases and attachments, single-row writes, drag and swap moves, transfers
 * between the personal and the team library, plus the test and demo helpers of LibraryStore.
 * install registers every handler twice, under /api/ and /api/enterprise/, and the bool `team` it
 * binds selects the team store kTeamStore instead of the user's own. Each handler takes the
 * database lock first, resolves the store and rights through readerStore, writerStore or
 * transferStores, and checks the body and keys. Writes then run in one db.transaction, and a
 * failed transaction throws std::runtime_error. Rows are written as JSON by hand so that all-digit
 * keys go out as numbers. chatContentList also shares process-wide state: the cached reply orders
 * of contentOrder and the per-thread page buffers counted in gKeptPageBytes.
 */
#include "LibraryApi.h"
#include "SessionApi.h"

#include "core/TextHelpers.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <stdexcept>

// Outside any namespace, as Q_INIT_RESOURCE requires (static library).
static void InitDevserverResources()
{
    // The static local's initializer runs only on the first call, including when several threads
    // call at once, so the resources are registered once per process.
    static const bool done = [] {
        Q_INIT_RESOURCE(devserver);
        return true;
    }();
    Q_UNUSED(done);
}

namespace devserver {

namespace {

// Rights passed to SessionStore::hasRight: readerStore accepts either one for team reads, while
// writes and moves ask for the edit right or the route's own right.
const QString kTeamEdit = QStringLiteral("/enterprise/chat/operation");
const QString kTeamQuery = QStringLiteral("/enterprise/chat/query");
// Route prefixes relative to server.origin(): library pictures are served at /library/<encoded
// name>, attachments at /oss/<stored name>.
const QString kLibraryPrefix = QStringLiteral("/library/");
const QString kOssPrefix = QStringLiteral("/oss/");

// Declared ahead because keyJson uses it; the definition sits with the other byte helpers below.
bool isDigitKey(std::string_view key);

// A key of digits only goes out as a JSON number (it may exceed 2^53).
QByteArray keyJson(const QString& key)
{
    const QByteArray utf8 = key.toUtf8();
    // Example: "123" goes out as 123, while "0123" and "P0001" go out as quoted strings, since a
    // JSON number may not start with 0; the UTF-8 bytes are tested, so only ASCII digits count.
    return isDigitKey(std::string_view(utf8.constData(), size_t(utf8.size()))) ? utf8 : JsonString(key);
}

// The store a request reads, or the reply refusing it.
std::optional<DevServer::Reply> readerStore(DevServer& server, const RecordedRequest& r, bool team, QString* store)
{
    // Checks run in this order: no signed-in user gives the not-signed-in body, then a team read
    // without the query or edit right gives the 403 envelope. *store is written only after both
    // checks pass, so a nullopt result tells the caller that `store` is ready.
    const QString user = SessionStore::signedInUser(server, r);
    if (user.isEmpty())
        return SessionStore::notSignedIn(r);
    if (team && !SessionStore::hasRight(server, user, {kTeamQuery, kTeamEdit}))
        return JsonReply(Envelope(QStringLiteral("403"), {}, QStringLiteral("没有团队话术的查询权限"), false));
    *store = team ? LibraryStore::kTeamStore : user;
    return std::nullopt;
}

// Expects a statement stepped onto a row with kFolderSelect's column layout; both keys go through
// keyJson, and chatContent is always empty because folder listings never nest replies.
QByteArray folderJson(const Statement& s)
{
    // folder_no, plate_no, folder_name, sort, plate name
    return "{\"folderNo\":" + keyJson(s.text(0)) + ",\"fPlateNo\":" + keyJson(s.text(1))
        + ",\"folderName\":" + JsonString(s.text(2)) + ",\"fSort\":" + QByteArray::number(s.int64(3))
        + ",\"fPlateName\":" + JsonString(s.text(4)) + ",\"chatContent\":[]}";
}

// Folders of one plate in display order; folder_no breaks ties between equal sorts, and the LEFT
// JOIN keeps a folder whose plate row is missing, with an empty plate name.
const char* const kFolderSelect =
    "SELECT f.folder_no, f.plate_no, f.folder_name, f.sort, COALESCE(p.name, '') FROM folders f"
    " LEFT JOIN plates p ON p.store = f.store AND p.plate_no = f.plate_no"
    " WHERE f.store = ?1 AND f.plate_no = ?2 ORDER BY f.sort, f.folder_no";

QByteArray foldersOfPlate(Db& db, const QString& store, const QString& plateNo)
{
    // The result is a JSON array, "[]" for a plate with no folders; listPlate calls this once per
    // plate, so N plates prepare N + 1 statements.
    QByteArray out = "[";
    Statement s = db.prepare(kFolderSelect);
    s.bind(1, store).bind(2, plateNo);
    while (s.step()) {
        if (out.size() > 1)
            out += ',';
        out += folderJson(s);
    }
    return out + ']';
}

// Shared head of every reply query: 17 columns in the order that contentRows and
// appendContentRecords name them. Callers append "AND ..." and their own ORDER BY, which is why
// the string ends in a space; a reply whose folder is gone still comes back, with empty names and
// plate key.
const char* const kContentSelect =
    "SELECT c.label_name, c.color, c.content_no, c.sort, c.content, c.content_html, c.content_path, c.modify_date,"
    " COALESCE(f.folder_name, ''), COALESCE(p.name, ''), COALESCE(f.plate_no, ''), c.folder_no,"
    " c.label_pinyin, c.content_pinyin, c.label_pinyin_head, c.content_pinyin_head, c.hot_keys"
    " FROM contents c"
    " LEFT JOIN folders f ON f.store = c.store AND f.folder_no = c.folder_no"
    " LEFT JOIN plates p ON p.store = c.store AND p.plate_no = f.plate_no"
    " WHERE c.store = ?1 ";

// Steps the statement to its end and writes one object per row: column 3 (sort) as a number,
// columns 2, 10 and 11 (content, plate and folder keys) through keyJson, and every other column as
// a JSON string.
QByteArray contentRows(Statement& s)
{
    static const char* const names[] = {"labelName", "color", "contentNo", "cSort", "content", "contentHtml",
                                        "contentPath", "modifyDate", "cFolderName", "cPlateName", "cPlateNo",
                                        "cFolderNo", "labelNamePinyin", "contentPinyin", "labelNamePinyinHead",
                                        "contentPinyinHead", "hotKeys"};
    QByteArray out = "[";
    while (s.step()) {
        if (out.size() > 1)
            out += ',';
        out += '{';
        // The 17 here must match both the names table and the column list of kContentSelect.
        for (int i = 0; i < 17; ++i) {
            if (i > 0)
                out += ',';
            out += '"' + QByteArray(names[i]) + "\":";
            if (i == 3)
                out += QByteArray::number(s.int64(i));
            else if (i == 2 || i == 10 || i == 11)
                out += keyJson(s.text(i));
            else
                out += JsonString(s.text(i));
        }
        out += '}';
    }
    return out + ']';
}

DevServer::Reply listPlate(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    // The lock is taken before readerStore, so the rights check and every read that follows see
    // one state of the database.
    auto lock = db.lock();
    QString store;
    if (auto refusal = readerStore(server, r, team, &store))
        return *refusal;
    QByteArray out = "[";
    // Plates come in sort order with plate_no breaking ties, the same order movePlateInfo swaps
    // in.
    Statement s = db.prepare("SELECT plate_no, name, sort FROM plates WHERE store = ?1 ORDER BY sort, plate_no");
    s.bind(1, store);
    while (s.step()) {
        if (out.size() > 1)
            out += ',';
        out += "{\"plateNo\":" + keyJson(s.text(0)) + ",\"name\":" + JsonString(s.text(1))
            + ",\"sort\":" + QByteArray::number(s.int64(2)) + ",\"folderInfo\":" + foldersOfPlate(db, store, s.text(0))
            + '}';
    }
    return OkReply(out + ']');
}

DevServer::Reply listFolder(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store;
    if (auto refusal = readerStore(server, r, team, &store))
        return *refusal;
    QByteArray out = "[";
    QStringList seen;
    // Example: "?plateNo=k1, k2,k1," gives k1 then k2, because empty parts are skipped, parts are
    // trimmed and a repeated key is read once. Folders come grouped in the order the keys were
    // given, not by plate sort, and an unknown key adds nothing.
    for (const QString& part : r.queryValue(QStringLiteral("plateNo")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString plateNo = part.trimmed();
        if (plateNo.isEmpty() || seen.contains(plateNo))
            continue;
        seen.append(plateNo);
        Statement s = db.prepare(kFolderSelect);
        s.bind(1, store).bind(2, plateNo);
        while (s.step()) {
            if (out.size() > 1)
                out += ',';
            out += folderJson(s);
        }
    }
    return OkReply(out + ']');
}

DevServer::Reply listContentByFolderNo(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store;
    if (auto refusal = readerStore(server, r, team, &store))
        return *refusal;
    // The folder key is bound as given, so an unknown or missing folderNo yields "[]"; seq keeps
    // replies with equal sort in insertion order.
    Statement s = db.prepare(QByteArray(kContentSelect) + "AND c.folder_no = ?2 ORDER BY c.sort, c.seq");
    s.bind(1, store).bind(2, r.queryValue(QStringLiteral("folderNo")));
    return OkReply(contentRows(s));
}

// The content pages. The order of a store's replies is worked out once per
// state of the database (one narrow sort) and kept; a page then reads its
// rows by key. The cells are copied out as UTF-8 under the database lock and
// the JSON is written after it is released, so page requests overlap.
const char* const kContentOrder =
    "SELECT c.seq FROM contents c"
    " LEFT JOIN folders f ON f.store = c.store AND f.folder_no = c.folder_no"
    " LEFT JOIN plates p ON p.store = c.store AND p.plate_no = f.plate_no"
    " WHERE c.store = ?1"
    // Plate, folder and reply order, as the tree shows them.
    " ORDER BY COALESCE(p.sort, 0), p.plate_no, COALESCE(f.sort, 0), c.folder_no, c.sort, c.seq";

// One cached order: db and version identify the database and its change count when the order was
// read, store names the library, and seqs is shared so that a page still holds it after the entry
// is evicted.
struct ContentOrder {
    quint64 db = 0;
    qint64 version = -1;
    QString store;
    std::shared_ptr<const std::vector<qint64>> seqs;
};

// The order of the store's replies; the caller holds the database lock.
std::shared_ptr<const std::vector<qint64>> contentOrder(Db& db, const QString& store)
{
    // kept is shared by every server and thread of the process, hence its own mutex. db.serial()
    // tells databases apart, and the count from db.totalChanges() tells their states apart, so a
    // write that moves that count makes the cached orders of that database miss.
    static std::mutex mutex;
    static std::vector<ContentOrder> kept; // the most recently used last
    const qint64 version = db.totalChanges();
    {
        std::lock_guard guard(mutex);
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (it->db == db.serial() && it->store == store && it->version == version) {
                // A hit rotates the entry to the back, which keeps the least recently used entry
                // at the front.
                std::rotate(it, it + 1, kept.end());
                return kept.back().seqs;
            }
        }
    }
    // On a miss the order is read outside the mutex, under the caller's database lock; afterwards
    // any older entry for the same database and store is dropped before the new one is added.
    auto seqs = std::make_shared<std::vector<qint64>>();
    Statement s = db.prepare(kContentOrder);
    s.bind(1, store);
    while (s.step())
        seqs->push_back(s.int64(0));
    std::lock_guard guard(mutex);
    std::erase_if(kept, [&](const ContentOrder& o) { return o.db == db.serial() && o.store == store; });
    // At most 8 orders are kept: with 8 present, the least recently used one at the front goes.
    if (kept.size() >= 8)
        kept.erase(kept.begin());
    kept.push_back({db.serial(), version, store, seqs});
    return seqs;
}

bool isDigitKey(std::string_view key)
{
    // Accepts 1 to 19 ASCII digits with no leading zero, such as "9007199254740995"; "", "0",
    // "007" and any 20-digit key stay strings.
    if (key.empty() || key.size() > 19 || key[0] < '1' || key[0] > '9')
        return false;
    return std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing beyond U+10FFFF).
bool isValidUtf8(std::string_view text)
{
    // Walks the text one sequence at a time: a lead byte fixes how many continuation bytes follow
    // and the allowed range of the first of them, and every later one must be 80 to BF.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        // Two-byte sequences start at C2, because C0 and C1 could only spell code points below
        // 0x80, which are overlong forms.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            // After E0 the second byte must be A0 or more, which excludes overlong three-byte
            // forms; after ED it must be 9F at most, which excludes U+D800 to U+DFFF.
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            // After F0 the second byte must be 90 or more (no overlong four-byte forms), after F4
            // at most 8F (nothing above U+10FFFF); F5 and up, C0, C1 and stray continuation bytes
            // reach the else.
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        // end - p <= more means fewer than more + 1 bytes remain, a truncated sequence; example: a
        // text ending in E4 B8 has end - p == 2 == more and is refused.
        if (end - p <= more || p[1] < lo || p[1] > hi)
            return false;
        for (int i = 2; i <= more; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        }
        p += more + 1;
    }
    return true;
}

// JsonString() of the text the bytes decode to, written from the bytes.
void appendJsonString(QByteArray& out, std::string_view text)
{
    // Invalid bytes take the slow path through QString, whose UTF-8 decoding substitutes
    // replacement characters; valid text is copied straight into `out` in runs between the bytes
    // that need escaping.
    if (!isValidUtf8(text)) {
        out += JsonString(QString::fromUtf8(text.data(), qsizetype(text.size())));
        return;
    }
    static const char hex[] = "0123456789abcdef";
    out += '"';
    size_t plain = 0; // start of the bytes not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass unchanged, so multi-byte characters are copied as they are; only
        // a quote, a backslash or a control byte below 0x20 ends a run.
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.data() + plain, qsizetype(i - plain));
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(escape, 6);
        }
        }
    }
    // The tail after the last escaped byte, or the whole text when nothing needed escaping.
    out.append(text.data() + plain, qsizetype(text.size() - plain));
    out += '"';
}

// The column count of kContentSelect; ContentCells holds this many cells per row.
constexpr int kContentColumns = 17;

// The cells of a page's rows, as SQLite's UTF-8, one after the other.
struct ContentCells {
    // All cells back to back; row r, column i is cells[r * 17 + i], an (offset, length) pair into
    // these bytes.
    std::string bytes;
    std::vector<std::pair<size_t, size_t>> cells; // offset, length
    // Column 3 of each row as a number, one entry per row, so its size is the row count; the cell
    // stored for column 3 is empty.
    std::vector<qint64> sorts;
};

// The rows as a JSON array of records, appended to `out`.
void appendContentRecords(QByteArray& out, const ContentCells& rows)
{
    static const char* const names[] = {"labelName", "color", "contentNo", "cSort", "content", "contentHtml",
                                        "contentPath", "modifyDate", "cFolderName", "cPlateName", "cPlateNo",
                                        "cFolderNo", "labelNamePinyin", "contentPinyin", "labelNamePinyinHead",
                                        "contentPinyinHead", "hotKeys"};
    // Reserves the raw cell bytes plus about 400 bytes per row for names and punctuation, so a
    // typical page grows `out` only once.
    out.reserve(out.size() + qsizetype(rows.bytes.size() + rows.sorts.size() * 400 + 256));
    out += '[';
    for (size_t row = 0; row < rows.sorts.size(); ++row) {
        if (row > 0)
            out += ',';
        out += '{';
        for (int i = 0; i < kContentColumns; ++i) {
            if (i > 0)
                out += ',';
            out += '"';
            out += names[i];
            out += "\":";
            const auto [offset, length] = rows.cells[row * kContentColumns + size_t(i)];
            const std::string_view cell(rows.bytes.data() + offset, length);
            if (i == 3)
                out += QByteArray::number(rows.sorts[row]);
            else if ((i == 2 || i == 10 || i == 11) && isDigitKey(cell))
                out.append(cell.data(), qsizetype(cell.size()));
            else
                appendJsonString(out, cell);
        }
        out += '}';
    }
    out += ']';
}

// A thread's first page writes its cells into fresh memory; the memory is
// touched before the database lock is taken, so that other pages do not
// wait for it.
void warmUp(std::string& bytes, size_t size)
{
    // resize writes `size` bytes, so the memory is touched, and clear then empties the string;
    // once the capacity has reached `size`, later calls return at once.
    if (bytes.capacity() >= size)
        return;
    bytes.resize(size);
    bytes.clear();
}

// What the threads keep for content pages, together (see keptPageBytes()).
std::atomic<qint64> gKeptPageBytes{0};

// The buffers a thread keeps from one content page to the next, counted in
// gKeptPageBytes while the thread lives.
struct PageBuffers {
    ContentCells rows;
    QByteArray body;
    // This thread's share as last added to gKeptPageBytes; recount adds only the difference, and
    // the destructor, run when the thread ends, takes the whole share back out.
    qint64 counted = 0;

    ~PageBuffers() { gKeptPageBytes -= counted; }

    void recount()
    {
        // Capacities rather than sizes are counted, since the memory stays allocated after the
        // clear() calls of the next page.
        const qint64 now = qint64(rows.bytes.capacity() + rows.cells.capacity() * sizeof(rows.cells[0])
                                  + rows.sorts.capacity() * sizeof(rows.sorts[0]))
            + body.capacity();
        gKeptPageBytes += now - counted;
        counted = now;
    }
};

DevServer::Reply chatContentList(DevServer& server, const RecordedRequest& r, bool team)
{
    // thread_local: each server thread has its own buffers, so pages served on different threads
    // never share them.
    thread_local PageBuffers kept;
    ContentCells& rows = kept.rows;
    QByteArray& body = kept.body;
    // 4 MiB (4 << 20) of cell memory is touched before db.lock(), so a thread's first page does
    // not take fresh memory while other requests wait for the lock.
    warmUp(rows.bytes, size_t(4) << 20);
    kept.recount();
    Db& db = server.db();
    auto lock = db.lock();
    QString store;
    if (auto refusal = readerStore(server, r, team, &store))
        return *refusal;
    bool okPage = false;
    bool okSize = false;
    // A missing, unreadable or non-positive value falls back to page 1 and 1000 rows; pageSize is
    // capped at 100000.
    qint64 page = r.queryValue(QStringLiteral("page")).toLongLong(&okPage);
    qint64 size = r.queryValue(QStringLiteral("pageSize")).toLongLong(&okSize);
    if (!okPage || page < 1)
        page = 1;
    if (!okSize || size < 1)
        size = 1000;
    size = std::min<qint64>(size, 100000);
    const std::shared_ptr<const std::vector<qint64>> order = contentOrder(db, store);
    const qint64 count = qint64(order->size());
    // Example: 2500 replies with pageSize 1000 give pages = 3, and page 3 covers indices 2000 to
    // 2499. Page 4 is past the end, so first = last = 2500 and records is empty; with no replies,
    // pages is 0 and every page is empty.
    const qint64 pages = (count + size - 1) / size;
    const qint64 first = page > pages ? count : (page - 1) * size;
    const qint64 last = std::min(count, first + size);
    // A page is a few MB. The server's threads keep their buffers from one
    // page to the next instead of taking fresh memory for every page.
    rows.bytes.clear();
    rows.cells.clear();
    rows.sorts.clear();
    // One statement, reset and bound again for each row: a page reads its rows by seq in the
    // cached order instead of running the joined sort again.
    Statement s = db.prepare(QByteArray(kContentSelect) + "AND c.seq = ?2");
    for (qint64 at = first; at < last; ++at) {
        s.bind(1, store).bind(2, (*order)[size_t(at)]);
        if (s.step()) {
            for (int i = 0; i < kContentColumns; ++i) {
                // Column 3 keeps no bytes, since its value goes to sorts; the other cells are
                // copied into rows.bytes as SQLite's UTF-8.
                const std::string_view cell = i == 3 ? std::string_view() : s.utf8(i);
                rows.cells.emplace_back(rows.bytes.size(), cell.size());
                rows.bytes.append(cell);
            }
            rows.sorts.push_back(s.int64(3));
        }
        s.reset();
    }
    // Everything the JSON needs is now in rows, so the lock is released and other requests proceed
    // while this page is written.
    lock.unlock();
    // OkReply gets this thread's kept body together with a lambda that writes records, total,
    // size, current and pages.
    DevServer::Reply reply = OkReply(std::move(body), [&](QByteArray& out) {
        out += "{\"records\":";
        appendContentRecords(out, rows);
        out += ",\"total\":" + QByteArray::number(count) + ",\"size\":" + QByteArray::number(size)
            + ",\"current\":" + QByteArray::number(page) + ",\"pages\":" + QByteArray::number(pages) + '}';
    });
    body = reply.body; // shared until the reply is sent; reused by this thread's next page
    kept.recount();
    return reply;
}

DevServer::Reply listFastReply(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store;
    if (auto refusal = readerStore(server, r, team, &store))
        return *refusal;
    QByteArray out = "[";
    // Quick phrases in id order; content goes out as stored, in Base64.
    Statement s = db.prepare("SELECT id, content_no, content FROM fast_replies WHERE store = ?1 ORDER BY id");
    s.bind(1, store);
    while (s.step()) {
        if (out.size() > 1)
            out += ',';
        out += "{\"id\":" + QByteArray::number(s.int64(0)) + ",\"contentNo\":" + keyJson(s.text(1))
            + ",\"content\":" + JsonString(s.text(2)) + '}';
    }
    return OkReply(out + ']');
}

// A body value as text, whether sent as a string, a number or a Boolean.
QString bodyText(const QJsonObject& body, const char* key)
{
    // Example: {"enterprise":true} gives "True", {"pageNo":2} gives "2", and a missing member
    // gives "" through toString.
    const QJsonValue v = body.value(QLatin1String(key));
    if (v.isBool())
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (v.isDouble())
        return QString::number(v.toInteger());
    return v.toString();
}

DevServer::Reply attachmentList(DevServer& server, const RecordedRequest& r)
{
    Db& db = server.db();
    auto lock = db.lock();
    const QJsonDocument doc = QJsonDocument::fromJson(r.body);
    // A body sent as an array is read through its first element; an object body is used as it is.
    const QJsonObject body = doc.isArray() ? doc.array().first().toObject() : doc.object();
    // The body alone picks the library, not the path: "True", "true" or a JSON true select the
    // team store.
    const bool team = bodyText(body, "enterprise").compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    QString store;
    if (auto refusal = readerStore(server, r, team, &store))
        return *refusal;
    // Page and size fall back to 1 and 50 when missing, unreadable or below 1; example: pageNo "3"
    // and pageSize "20" give OFFSET 40, rows 41 to 60 of the filtered list.
    qint64 page = bodyText(body, "pageNo").toLongLong();
    qint64 size = bodyText(body, "pageSize").toLongLong();
    if (page < 1)
        page = 1;
    if (size < 1)
        size = 50;
    const QString type = bodyText(body, "type");
    // The type filter is spliced into both statements only when a type is given, and ?2 is bound
    // only then; ?3 and ?4 keep their numbers either way.
    const QByteArray filter = type.isEmpty() ? "" : " AND type = ?2";
    Statement total = db.prepare("SELECT COUNT(*) FROM attachments WHERE store = ?1" + filter);
    total.bind(1, store);
    if (!type.isEmpty())
        total.bind(2, type);
    // total counts every matching attachment, whatever the page.
    const qint64 count = total.step() ? total.int64(0) : 0;
    Statement s = db.prepare("SELECT attachment_id, type, name, original_name, path_url FROM attachments"
                             " WHERE store = ?1" + filter + " ORDER BY attachment_id LIMIT ?3 OFFSET ?4");
    s.bind(1, store).bind(3, size).bind(4, (page - 1) * size);
    if (!type.isEmpty())
        s.bind(2, type);
    QByteArray out = "[";
    while (s.step()) {
        if (out.size() > 1)
            out += ',';
        out += "{\"attachmentId\":" + keyJson(s.text(0)) + ",\"type\":" + JsonString(s.text(1))
            + ",\"name\":" + JsonString(s.text(2)) + ",\"originalName\":" + JsonString(s.text(3))
            + ",\"pathUrl\":" + JsonString(s.text(4)) + '}';
    }
    // Not the usual envelope: total and data sit at the top level of the reply.
    return JsonReply("{\"total\":" + QByteArray::number(count) + ",\"data\":" + out + "]}");
}

// A field of a form-encoded body ("+" and %XX decoded); "" when absent.
QString formField(const QByteArray& body, const char* key)
{
    // Example: body "a=1&plateNo=x%2By+z" with key "plateNo" gives "x+y z", because '+' becomes a
    // space before percent-decoding and so an encoded %2B stays a plus. Keys are compared
    // undecoded, the first match wins, and a key without '=' gives "".
    for (const QByteArray& pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if ((eq < 0 ? pair : pair.left(eq)) != key)
            continue;
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        value.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
    }
    return {};
}

DevServer::Reply msgReply(const QString& code, const QByteArray& data, const QString& msg, bool success)
{
    return JsonReply(Envelope(code, data, msg, success, {}, true));
}

// The folder of a reply in a store; nullopt when there is no such reply.
std::optional<QString> folderOfContent(Db& db, const QString& store, const QString& contentNo)
{
    Statement s = db.prepare("SELECT folder_no FROM contents WHERE store = ?1 AND content_no = ?2");
    s.bind(1, store).bind(2, contentNo);
    if (!s.step())
        return std::nullopt;
    return s.text(0);
}

// The replies of a folder in their order.
QStringList contentsOfFolder(Db& db, const QString& store, const QString& folderNo)
{
    QStringList keys;
    // seq breaks ties between equal sorts, the same tiebreak as the reply listings, so a
    // renumbering keeps the order the client saw.
    Statement s = db.prepare("SELECT content_no FROM contents WHERE store = ?1 AND folder_no = ?2 ORDER BY sort, seq");
    s.bind(1, store).bind(2, folderNo);
    while (s.step())
        keys << s.text(0);
    return keys;
}

bool renumber(Db& db, const QString& store, const QString& folderNo, const QStringList& keys)
{
    // Writes folder_no as well as sort, so a reply coming from another folder moves into folderNo
    // in the same update; keys[i] gets sort i + 1, every row the same modify_date, and the loop
    // stops at the first failed update.
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    for (int i = 0; i < keys.size(); ++i) {
        Statement s = db.prepare(
            "UPDATE contents SET folder_no = ?3, sort = ?4, modify_date = ?5 WHERE store = ?1 AND content_no = ?2");
        s.bind(1, store).bind(2, keys[i]).bind(3, folderNo).bind(4, i + 1).bind(5, now);
        if (!s.exec())
            return false;
    }
    return true;
}

DevServer::Reply dragMoveContent(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    const QString user = SessionStore::signedInUser(server, r);
    if (user.isEmpty())
        return SessionStore::notSignedIn(r);
    if (team && !SessionStore::hasRight(server, user, {kTeamEdit}))
        return msgReply(QStringLiteral("403"), {}, QStringLiteral("没有操作[团队话术]权限！"), false);
    const QString store = team ? LibraryStore::kTeamStore : user;
    const QString from = formField(r.body, "fromContentNo");
    const QString to = formField(r.body, "toContentNo");
    const QString toFolder = formField(r.body, "toFolderNo");

    // An empty `from` finds no reply either, and is refused with the same message.
    const std::optional<QString> fromFolder = folderOfContent(db, store, from);
    if (from.isEmpty() || !fromFolder)
        return msgReply(QStringLiteral("500"), {}, QStringLiteral("话术不存在"), false);
    QString target;
    // The target folder comes from the target reply when one is given (toFolderNo may then only
    // repeat it); otherwise toFolderNo must name an existing folder; with neither the request is
    // refused.
    if (!to.isEmpty()) {
        const std::optional<QString> toContentFolder = folderOfContent(db, store, to);
        if (!toContentFolder)
            return msgReply(QStringLiteral("500"), {}, QStringLiteral("目标话术不存在"), false);
        if (!toFolder.isEmpty() && toFolder != *toContentFolder)
            return msgReply(QStringLiteral("500"), {}, QStringLiteral("参数错误"), false);
        target = *toContentFolder;
    } else if (!toFolder.isEmpty()) {
        Statement f = db.prepare("SELECT 1 FROM folders WHERE store = ?1 AND folder_no = ?2");
        f.bind(1, store).bind(2, toFolder);
        if (!f.step())
            return msgReply(QStringLiteral("500"), {}, QStringLiteral("目录不存在"), false);
        target = toFolder;
    } else {
        return msgReply(QStringLiteral("500"), {}, QStringLiteral("参数错误"), false);
    }

    // Dropping a reply onto itself writes nothing, and the reply still answers with the rows of
    // its folder.
    if (from != to) {
        const QStringList before = contentsOfFolder(db, store, target);
        QStringList order = before;
        order.removeAll(from);
        // Example: folder [A, B, C, D] with A dropped on C: A is removed, giving [B, C, D], at =
        // 1, and because A was above C at becomes 2, giving [B, C, A, D]. D dropped on B gives [A,
        // B, C], at = 1, then [A, D, B, C].
        qsizetype at = order.size(); // onto a folder row: last
        if (!to.isEmpty()) {
            at = order.indexOf(to);
            // Dragged down within its folder it lands after the target, else before it.
            if (*fromFolder == target && before.indexOf(from) < before.indexOf(to))
                ++at;
        }
        order.insert(at, from);
        // The target folder is renumbered first, which also moves the reply into it; a different
        // source folder is then renumbered without the reply so its sorts close the gap.
        const bool done = db.transaction([&] {
            if (!renumber(db, store, target, order))
                return false;
            if (*fromFolder == target)
                return true;
            QStringList rest = contentsOfFolder(db, store, *fromFolder);
            rest.removeAll(from);
            return renumber(db, store, *fromFolder, rest);
        });
        if (!done)
            throw std::runtime_error("cannot move the reply");
    }

    // When the reply stays in its folder both placeholders name that folder and its rows come
    // once; otherwise the two folders' rows come grouped by folder_no.
    Statement s = db.prepare(QByteArray(kContentSelect) + "AND c.folder_no IN (?2, ?3) ORDER BY c.folder_no, c.sort, c.seq");
    s.bind(1, store).bind(2, target).bind(3, *fromFolder);
    return msgReply(QStringLiteral("200"), contentRows(s), QStringLiteral("success"), true);
}

QString newKey(const char* prefix)
{
    // The prefix plus the first 20 of the UUID's 32 hex digits; the letter prefix means the key is
    // never all digits, so it always goes out as a JSON string.
    return QLatin1String(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(20);
}

// --- Plate writes ---------------------------------------------------------------

const qsizetype kMaxWriteBody = 1 << 20;

// {"code","msg","message","success":false}: a refused write.
DevServer::Reply refuse(const QString& code, const QString& text)
{
    // The text is sent twice, as msg and as message.
    return JsonReply("{\"code\":" + JsonString(code) + ",\"msg\":" + JsonString(text) + ",\"message\":"
                     + JsonString(text) + ",\"success\":false}");
}

DevServer::Reply writeDone(const QByteArray& dataJson)
{
    // An empty dataJson becomes "data":null, the answer of the delete and move routes.
    return JsonReply("{\"code\":\"200\",\"data\":" + (dataJson.isEmpty() ? QByteArray("null") : dataJson)
                     + ",\"msg\":\"success\",\"message\":\"success\",\"success\":true}");
}

// The store a write goes to (the user from the token alone, the team store
// only with the edit right or the route's own right), or the reply refusing it.
std::optional<DevServer::Reply> writerStore(DevServer& server, const RecordedRequest& r, bool team,
                                            const char* route, QString* store, QString* user)
{
    *user = SessionStore::signedInUser(server, r);
    // Checks run in this order: signed-in user, team right, then body size, so a team write
    // without the right is refused before its size is looked at. Either right suffices:
    // "/enterprise/chat/addPlateInfo" alone allows addPlateInfo on the team library.
    if (user->isEmpty())
        return SessionStore::notSignedIn(r);
    if (team && !SessionStore::hasRight(server, *user, {kTeamEdit, QStringLiteral("/enterprise/chat/") + QLatin1String(route)}))
        return refuse(QStringLiteral("403"), QStringLiteral("没有操作[团队话术]权限！"));
    if (r.body.size() > kMaxWriteBody)
        return refuse(QStringLiteral("500"), QStringLiteral("参数错误"));
    *store = team ? LibraryStore::kTeamStore : *user;
    return std::nullopt;
}

// The members of a JSON body, all strings; nullopt when the body is no
// object or a member is missing or no string.
std::optional<QStringList> stringMembers(const QByteArray& body, std::initializer_list<const char*> names)
{
    // Values come back in the order of `names`; extra members are ignored, and a number or null
    // where a string is expected refuses the whole body.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    QStringList values;
    for (const char* name : names) {
        const QJsonValue v = o.value(QLatin1String(name));
        if (!v.isString())
            return std::nullopt;
        values << v.toString();
    }
    return values;
}

// Whether `userNo` is the userId of `user`.
bool isUserNo(Db& db, const QString& user, const QString& userNo)
{
    // Both values must match one users row, so the userId of another existing user is refused.
    Statement s = db.prepare("SELECT 1 FROM users WHERE user_name = ?1 AND user_id = ?2");
    s.bind(1, user).bind(2, userNo);
    return s.step();
}

bool plateExists(Db& db, const QString& store, const QString& plateNo)
{
    Statement s = db.prepare("SELECT 1 FROM plates WHERE store = ?1 AND plate_no = ?2");
    s.bind(1, store).bind(2, plateNo);
    return s.step();
}

QByteArray plateRow(Db& db, const QString& store, const QString& plateNo)
{
    Statement s = db.prepare("SELECT plate_no, name, sort FROM plates WHERE store = ?1 AND plate_no = ?2");
    s.bind(1, store).bind(2, plateNo);
    if (!s.step())
        return "[]";
    // An array holding the one plate with its folders, or "[]" when the plate is gone.
    return "[{\"plateNo\":" + keyJson(s.text(0)) + ",\"name\":" + JsonString(s.text(1))
        + ",\"sort\":" + QByteArray::number(s.int64(2)) + ",\"folderInfo\":" + foldersOfPlate(db, store, s.text(0)) + "}]";
}

DevServer::Reply badRequest()
{
    return refuse(QStringLiteral("500"), QStringLiteral("参数错误"));
}

DevServer::Reply unknownPlate()
{
    return refuse(QStringLiteral("500"), QStringLiteral("板块不存在"));
}

DevServer::Reply addPlateInfo(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store, user;
    if (auto refusal = writerStore(server, r, team, "addPlateInfo", &store, &user))
        return *refusal;
    const auto v = stringMembers(r.body, {"userNo", "name"});
    if (!v || (*v)[1].trimmed().isEmpty())
        return badRequest();
    if (!isUserNo(db, user, (*v)[0]))
        return refuse(QStringLiteral("500"), QStringLiteral("用户不符"));
    // The key is made before the transaction so that the answer can read the new row back by it.
    const QString plateNo = newKey("P");
    const bool done = db.transaction([&] {
        // MAX(sort) + 1 over the store's plates puts the new plate last, and an empty store gets 1
        // through COALESCE; example: sorts 1, 2 and 5 give 6.
        Statement s = db.prepare("INSERT INTO plates (store, plate_no, name, sort)"
                                 " SELECT ?1, ?2, ?3, COALESCE(MAX(sort), 0) + 1 FROM plates WHERE store = ?1");
        s.bind(1, store).bind(2, plateNo).bind(3, (*v)[1]);
        return s.exec();
    });
    if (!done)
        throw std::runtime_error("cannot add the plate");
    return writeDone(plateRow(db, store, plateNo));
}

DevServer::Reply updatePlateInfo(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store, user;
    if (auto refusal = writerStore(server, r, team, "updatePlateInfo", &store, &user))
        return *refusal;
    const auto v = stringMembers(r.body, {"userNo", "plateNo", "name"});
    if (!v || (*v)[2].trimmed().isEmpty())
        return badRequest();
    if (!isUserNo(db, user, (*v)[0]))
        return refuse(QStringLiteral("500"), QStringLiteral("用户不符"));
    // Renaming an unknown plate is refused before any write; a name of only spaces was refused
    // above.
    if (!plateExists(db, store, (*v)[1]))
        return unknownPlate();
    const bool done = db.transaction([&] {
        Statement s = db.prepare("UPDATE plates SET name = ?3 WHERE store = ?1 AND plate_no = ?2");
        s.bind(1, store).bind(2, (*v)[1]).bind(3, (*v)[2]);
        return s.exec();
    });
    if (!done)
        throw std::runtime_error("cannot rename the plate");
    return writeDone(plateRow(db, store, (*v)[1]));
}

DevServer::Reply delPlateInfo(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store, user;
    if (auto refusal = writerStore(server, r, team, "delPlateInfo", &store, &user))
        return *refusal;
    const QString plateNo = formField(r.body, "plateNo");
    if (plateNo.isEmpty() || !plateExists(db, store, plateNo))
        return unknownPlate();
    const bool done = db.transaction([&] {
        // Replies are deleted first because this query finds them through the folders table; with
        // the folders deleted first it would match nothing. The && chain stops at the first failed
        // delete.
        Statement c = db.prepare("DELETE FROM contents WHERE store = ?1 AND folder_no IN"
                                 " (SELECT folder_no FROM folders WHERE store = ?1 AND plate_no = ?2)");
        c.bind(1, store).bind(2, plateNo);
        Statement f = db.prepare("DELETE FROM folders WHERE store = ?1 AND plate_no = ?2");
        f.bind(1, store).bind(2, plateNo);
        Statement p = db.prepare("DELETE FROM plates WHERE store = ?1 AND plate_no = ?2");
        p.bind(1, store).bind(2, plateNo);
        return c.exec() && f.exec() && p.exec();
    });
    if (!done)
        throw std::runtime_error("cannot delete the plate");
    return writeDone({});
}

// Swaps a plate with its neighbour in sort order ("0" up, "1" down); the
// plates are numbered 1, 2, ... anew. At an end nothing changes.
DevServer::Reply movePlateInfo(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store, user;
    if (auto refusal = writerStore(server, r, team, "movePlateInfo", &store, &user))
        return *refusal;
    const auto v = stringMembers(r.body, {"userNo", "plateNo", "name", "sort"});
    if (!v || ((*v)[3] != QLatin1String("0") && (*v)[3] != QLatin1String("1")))
        return badRequest();
    if (!isUserNo(db, user, (*v)[0]))
        return refuse(QStringLiteral("500"), QStringLiteral("用户不符"));
    QStringList order;
    // The plates are read in listPlate's order, swapped in that list and written back as 1, 2,
    // ...; example: X, Y, Z with sorts 1, 3 and 7, Y moved with "0", become Y 1, X 2, Z 3.
    Statement s = db.prepare("SELECT plate_no FROM plates WHERE store = ?1 ORDER BY sort, plate_no");
    s.bind(1, store);
    while (s.step())
        order << s.text(0);
    const qsizetype at = order.indexOf((*v)[1]);
    if (at < 0)
        return unknownPlate();
    const qsizetype other = (*v)[3] == QLatin1String("0") ? at - 1 : at + 1;
    // A plate already first (moved up) or last (moved down) answers success without writing, so
    // any gaps in the sorts stay.
    if (other < 0 || other >= order.size())
        return writeDone({});
    order.swapItemsAt(at, other);
    const bool done = db.transaction([&] {
        for (int i = 0; i < order.size(); ++i) {
            Statement u = db.prepare("UPDATE plates SET sort = ?3 WHERE store = ?1 AND plate_no = ?2");
            u.bind(1, store).bind(2, order[i]).bind(3, i + 1);
            if (!u.exec())
                return false;
        }
        return true;
    });
    if (!done)
        throw std::runtime_error("cannot move the plate");
    return writeDone({});
}

// --- Folder, reply and quick-phrase writes ------------------------------------------

DevServer::Reply unknownFolder()
{
    return refuse(QStringLiteral("500"), QStringLiteral("目录不存在"));
}

DevServer::Reply unknownContent()
{
    return refuse(QStringLiteral("500"), QStringLiteral("话术不存在"));
}

DevServer::Reply wrongUser()
{
    return refuse(QStringLiteral("500"), QStringLiteral("用户不符"));
}

QString now()
{
    // The modify_date format every write stores: local time to the second.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The plate of a folder in a store; nullopt when there is no such folder.
std::optional<QString> plateOfFolder(Db& db, const QString& store, const QString& folderNo)
{
    Statement s = db.prepare("SELECT plate_no FROM folders WHERE store = ?1 AND folder_no = ?2");
    s.bind(1, store).bind(2, folderNo);
    if (!s.step())
        return std::nullopt;
    return s.text(0);
}

bool phraseExists(Db& db, const QString& store, const QString& contentNo)
{
    Statement s = db.prepare("SELECT 1 FROM fast_replies WHERE store = ?1 AND content_no = ?2");
    s.bind(1, store).bind(2, contentNo);
    return s.step();
}

QByteArray folderRow(Db& db, const QString& store, const QString& folderNo)
{
    // The same columns as kFolderSelect, for one folder, so folderJson can write it; an unknown
    // folder gives "[]".
    Statement s = db.prepare(
        "SELECT f.folder_no, f.plate_no, f.folder_name, f.sort, COALESCE(p.name, '') FROM folders f"
        " LEFT JOIN plates p ON p.store = f.store AND p.plate_no = f.plate_no WHERE f.store = ?1 AND f.folder_no = ?2");
    s.bind(1, store).bind(2, folderNo);
    return s.step() ? '[' + folderJson(s) + ']' : QByteArray("[]");
}

QByteArray contentRow(Db& db, const QString& store, const QString& contentNo)
{
    // One reply as a one-element array, or "[]" when the key is no reply of the store, a quick
    // phrase key included.
    Statement s = db.prepare(QByteArray(kContentSelect) + "AND c.content_no = ?2");
    s.bind(1, store).bind(2, contentNo);
    return contentRows(s);
}

// A quick phrase as a reply row (the fixed plate and folder of phrases).
QByteArray phraseAsContentRow(Db& db, const QString& store, const QString& contentNo)
{
    Statement s = db.prepare("SELECT content FROM fast_replies WHERE store = ?1 AND content_no = ?2");
    s.bind(1, store).bind(2, contentNo);
    if (!s.step())
        return "[]";
    // Phrases have no plate or folder rows, so the reply fields are fixed: empty texts and pinyin,
    // sort 0, and "P0001"/"F0001" serving as both keys and names.
    return "[{\"labelName\":\"\",\"color\":\"\",\"contentNo\":" + keyJson(contentNo) + ",\"cSort\":0,\"content\":"
        + JsonString(s.text(0))
        + ",\"contentHtml\":\"\",\"contentPath\":\"\",\"modifyDate\":\"\",\"cFolderName\":\"F0001\","
          "\"cPlateName\":\"P0001\",\"cPlateNo\":\"P0001\",\"cFolderNo\":\"F0001\",\"labelNamePinyin\":\"\","
          "\"contentPinyin\":\"\",\"labelNamePinyinHead\":\"\",\"contentPinyinHead\":\"\",\"hotKeys\":\"\"}]";
}

// Base64 as the text fields of a reply carry it ("" too).
bool isBase64(const QString& text)
{
    if (text.isEmpty())
        return true;
    // Only ASCII is passed on to toLatin1; the strict decoding mode then refuses any character
    // outside the Base64 alphabet and bad padding.
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors).decodingStatus
        == QByteArray::Base64DecodingStatus::Ok;
}

// The four pinyin fields of a label and a Base64 text, upper case.
QStringList pinyinOf(const QString& label, const QString& base64Content)
{
    QString labelFull, labelHead, contentFull, contentHead;
    // The label is plain text, while the content is decoded from Base64 first. The order
    // labelFull, labelHead, contentFull, contentHead matches the label_pinyin, label_pinyin_head,
    // content_pinyin and content_pinyin_head placeholders ?10 to ?13 of the callers.
    GetPinyin(label, labelFull, labelHead);
    GetPinyin(DecodeBase64Text(base64Content), contentFull, contentHead);
    return {labelFull.toUpper(), labelHead.toUpper(), contentFull.toUpper(), contentHead.toUpper()};
}

// The members of a JSON body (strings), with `optional` members read as
// strings when present; nullopt as stringMembers.
std::optional<QJsonObject> jsonObject(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // Parse errors and non-object documents give nullopt; the members are checked by the callers.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Writes 1, 2, ... as the sort of `keys` in `table` ("folders" or "contents").
bool resort(Db& db, const char* table, const char* keyColumn, const QString& store, const QStringList& keys)
{
    for (int i = 0; i < keys.size(); ++i) {
        // table and keyColumn are pasted into the SQL, so callers pass only the fixed pairs
        // "folders"/"folder_no" and "contents"/"content_no"; a key not in the store updates
        // nothing.
        Statement s = db.prepare(QByteArray("UPDATE ") + table + " SET sort = ?3 WHERE store = ?1 AND " + keyColumn
                                 + " = ?2");
        s.bind(1, store).bind(2, keys[i]).bind(3, i + 1);
        if (!s.exec())
            return false;
    }
    return true;
}

QStringList foldersOfPlateKeys(Db& db, const QString& store, const QString& plateNo)
{
    QStringList keys;
    // The same order as kFolderSelect, so a swap acts on the order the client sees.
    Statement s = db.prepare("SELECT folder_no FROM folders WHERE store = ?1 AND plate_no = ?2 ORDER BY sort, folder_no");
    s.bind(1, store).bind(2, plateNo);
    while (s.step())
        keys << s.text(0);
    return keys;
}

// Swaps `key` with its neighbour in `order` ("0" the one before, "1" the one
// after); false at an end.
bool swapNeighbour(QStringList& order, const QString& key, const QString& direction)
{
    const qsizetype at = order.indexOf(key);
    const qsizetype other = direction == QLatin1String("0") ? at - 1 : at + 1;
    // Example: with [a, b, c], moving b with "1" gives [a, c, b]; c with "1", a with "0" or an
    // absent key return false and leave the list as it was.
    if (at < 0 || other < 0 || other >= order.size())
        return false;
    order.swapItemsAt(at, other);
    return true;
}

bool isDirection(const QString& text)
{
    return text == QLatin1String("0") || text == QLatin1String("1");
}

DevServer::Reply addFolderInfo(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store, user;
    if (auto refusal = writerStore(server, r, team, "addFolderInfo", &store, &user))
        return *refusal;
    const auto v = stringMembers(r.body, {"userNo", "folderName", "fPlateName", "fPlateNo"});
    // fPlateName is required but not stored; the folder's plate name is always read from the plate
    // row.
    if (!v || (*v)[1].trimmed().isEmpty())
        return badRequest();
    if (!isUserNo(db, user, (*v)[0]))
        return wrongUser();
    if (!plateExists(db, store, (*v)[3]))
        return unknownPlate();
    const QString folderNo = newKey("F");
    const bool done = db.transaction([&] {
        // MAX runs over the folders of this plate only, so each plate numbers its folders on its
        // own.
        Statement s = db.prepare("INSERT INTO folders (store, folder_no, plate_no, folder_name, sort)"
                                 " SELECT ?1, ?2, ?3, ?4, COALESCE(MAX(sort), 0) + 1 FROM folders"
                                 " WHERE store = ?1 AND plate_no = ?3");
        s.bind(1, store).bind(2, folderNo).bind(3, (*v)[3]).bind(4, (*v)[1]);
        return s.exec();
    });
    if (!done)
        throw std::runtime_error("cannot add the folder");
    return writeDone(folderRow(db, store, folderNo));
}

DevServer::Reply updateFolderInfo(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store, user;
    if (auto refusal = writerStore(server, r, team, "updateFolderInfo", &store, &user))
        return *refusal;
    const auto v = stringMembers(r.body, {"userNo", "folderNo", "folderName", "fPlateNo", "fPlateName", "fSort"});
    if (!v || (*v)[2].trimmed().isEmpty())
        return badRequest();
    if (!isUserNo(db, user, (*v)[0]))
        return wrongUser();
    // plateOfFolder gives nullopt for an unknown folder, which never equals a plate key, so this
    // one comparison refuses both an unknown folder and a fPlateNo that is not the folder's plate.
    if (plateOfFolder(db, store, (*v)[1]) != (*v)[3])
        return unknownFolder();
    const bool done = db.transaction([&] {
        Statement s = db.prepare("UPDATE folders SET folder_name = ?3 WHERE store = ?1 AND folder_no = ?2");
        s.bind(1, store).bind(2, (*v)[1]).bind(3, (*v)[2]);
        return s.exec();
    });
    if (!done)
        throw std::runtime_error("cannot rename the folder");
    return writeDone(folderRow(db, store, (*v)[1]));
}

DevServer::Reply delFolderInfo(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store, user;
    if (auto refusal = writerStore(server, r, team, "delFolderInfo", &store, &user))
        return *refusal;
    const QString folderNo = formField(r.body, "folderNo");
    if (folderNo.isEmpty() || !plateOfFolder(db, store, folderNo))
        return unknownFolder();
    const bool done = db.transaction([&] {
        // Replies are deleted before their folder, in the same transaction.
        Statement c = db.prepare("DELETE FROM contents WHERE store = ?1 AND folder_no = ?2");
        c.bind(1, store).bind(2, folderNo);
        Statement f = db.prepare("DELETE FROM folders WHERE store = ?1 AND folder_no = ?2");
        f.bind(1, store).bind(2, folderNo);
        return c.exec() && f.exec();
    });
    if (!done)
        throw std::runtime_error("cannot delete the folder");
    return writeDone({});
}

// Swaps a folder with its neighbour in its plate; the plate's folders are
// numbered 1, 2, ... anew. At an end nothing changes.
DevServer::Reply moveFolderInfo(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store, user;
    if (auto refusal = writerStore(server, r, team, "moveFolderInfo", &store, &user))
        return *refusal;
    const auto v = stringMembers(r.body, {"userNo", "folderNo", "folderName", "fPlateNo", "fPlateName", "fSort"});
    if (!v || !isDirection((*v)[5]))
        return badRequest();
    if (!isUserNo(db, user, (*v)[0]))
        return wrongUser();
    if (plateOfFolder(db, store, (*v)[1]) != (*v)[3])
        return unknownFolder();
    QStringList order = foldersOfPlateKeys(db, store, (*v)[3]);
    // At either end swapNeighbour fails, and success is answered with nothing written.
    if (!swapNeighbour(order, (*v)[1], (*v)[5]))
        return writeDone({});
    if (!db.transaction([&] { return resort(db, "folders", "folder_no", store, order); }))
        throw std::runtime_error("cannot move the folder");
    return writeDone({});
}

// The reply members of an add or update; nullopt when one is missing, no
// string, or a text field is no Base64.
struct ReplyMembers {
    // plateNo and folderNo come from cPlateNo and cFolderNo; cPlateName and cFolderName must be
    // present strings but are not kept.
    QString labelName, color, content, contentPath, contentHtml, plateNo, folderNo, userNo, hotKeys;
};

std::optional<ReplyMembers> replyMembers(const QByteArray& body, bool update)
{
    const auto o = jsonObject(body);
    if (!o)
        return std::nullopt;
    const char* const required[] = {"labelName", "color", "content", "contentPath", "contentHtml", "cPlateName",
                                    "cFolderName", "cPlateNo", "cFolderNo", "userNo"};
    for (const char* name : required) {
        if (!o->value(QLatin1String(name)).isString())
            return std::nullopt;
    }
    const QJsonValue hot = o->value(QLatin1String("hotKeys"));
    // For an add, hotKeys may be absent and then reads as ""; for an update it must be present; a
    // non-string is refused in both.
    if (update ? !hot.isString() : !(hot.isUndefined() || hot.isString()))
        return std::nullopt;
    ReplyMembers m;
    const auto text = [&](const char* name) { return o->value(QLatin1String(name)).toString(); };
    m.labelName = text("labelName");
    m.color = text("color");
    m.content = text("content");
    m.contentPath = text("contentPath");
    m.contentHtml = text("contentHtml");
    m.plateNo = text("cPlateNo");
    m.folderNo = text("cFolderNo");
    m.userNo = text("userNo");
    m.hotKeys = hot.toString();
    // hotKeys may hold at most 6 UTF-16 units; the three text fields must be Base64 or empty, and
    // labelName and color are not checked further.
    if (!isBase64(m.content) || !isBase64(m.contentPath) || !isBase64(m.contentHtml) || m.hotKeys.size() > 6)
        return std::nullopt;
    return m;
}

DevServer::Reply addChatContent(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store, user;
    if (auto refusal = writerStore(server, r, team, "addChatContent", &store, &user))
        return *refusal;
    const auto m = replyMembers(r.body, false);
    if (!m)
        return badRequest();
    if (!isUserNo(db, user, m->userNo))
        return wrongUser();
    // The folder must exist in this store and belong to cPlateNo.
    if (plateOfFolder(db, store, m->folderNo) != m->plateNo)
        return unknownFolder();
    const QString contentNo = newKey("C");
    // Pinyin comes from the label and the decoded content, computed before the transaction.
    const QStringList pinyin = pinyinOf(m->labelName, m->content);
    const bool done = db.transaction([&] {
        // The new reply takes MAX(sort) + 1 of its folder, and its texts are stored as the client
        // sent them, in Base64.
        Statement s = db.prepare(
            "INSERT INTO contents (store, content_no, folder_no, label_name, color, sort, content, content_html,"
            " content_path, modify_date, label_pinyin, label_pinyin_head, content_pinyin, content_pinyin_head, hot_keys)"
            " SELECT ?1, ?2, ?3, ?4, ?5, COALESCE(MAX(sort), 0) + 1, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14"
            " FROM contents WHERE store = ?1 AND folder_no = ?3");
        s.bind(1, store).bind(2, contentNo).bind(3, m->folderNo).bind(4, m->labelName).bind(5, m->color);
        s.bind(6, m->content).bind(7, m->contentHtml).bind(8, m->contentPath).bind(9, now());
        s.bind(10, pinyin[0]).bind(11, pinyin[1]).bind(12, pinyin[2]).bind(13, pinyin[3]).bind(14, m->hotKeys);
        return s.exec();
    });
    if (!done)
        throw std::runtime_error("cannot add the reply");
    return writeDone(contentRow(db, store, contentNo));
}

DevServer::Reply addChatContentFast(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store, user;
    if (auto refusal = writerStore(server, r, team, "addChatContentFast", &store, &user))
        return *refusal;
    const auto v = stringMembers(r.body, {"content", "contentPath", "contentHtml", "cPlateName", "cFolderName",
                                          "cPlateNo", "cFolderNo", "userNo"});
    // Only content is checked and stored, and it must be non-empty Base64; the plate, folder and
    // path members are required but not used.
    if (!v || (*v)[0].isEmpty() || !isBase64((*v)[0]))
        return badRequest();
    if (!isUserNo(db, user, (*v)[7]))
        return wrongUser();
    const QString contentNo = newKey("Q");
    const bool done = db.transaction([&] {
        Statement s = db.prepare("INSERT INTO fast_replies (store, content_no, content) VALUES (?1, ?2, ?3)");
        s.bind(1, store).bind(2, contentNo).bind(3, (*v)[0]);
        return s.exec();
    });
    if (!done)
        throw std::runtime_error("cannot add the phrase");
    // Read back so that the answer carries the id the database gave the new row.
    Statement s = db.prepare("SELECT id, content_no, content FROM fast_replies WHERE store = ?1 AND content_no = ?2");
    s.bind(1, store).bind(2, contentNo);
    QByteArray row = "[]";
    if (s.step())
        row = "[{\"id\":" + QByteArray::number(s.int64(0)) + ",\"contentNo\":" + keyJson(s.text(1))
            + ",\"content\":" + JsonString(s.text(2)) + "}]";
    return writeDone(row);
}

// A reply, or a quick phrase (content only), changed; a reply may change
// its folder and then goes last there.
DevServer::Reply updateChatContent(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store, user;
    if (auto refusal = writerStore(server, r, team, "updateChatContent", &store, &user))
        return *refusal;
    const auto m = replyMembers(r.body, true);
    // The body is parsed twice: replyMembers for the reply fields, jsonObject for contentNo and
    // cSort, which must both be strings though cSort is not stored.
    const auto o = jsonObject(r.body);
    if (!m || !o || !o->value(QLatin1String("contentNo")).isString() || !o->value(QLatin1String("cSort")).isString())
        return badRequest();
    if (!isUserNo(db, user, m->userNo))
        return wrongUser();
    const QString contentNo = o->value(QLatin1String("contentNo")).toString();
    // A quick phrase key takes this branch first and only the phrase's content changes; the folder
    // members are not checked for it.
    if (phraseExists(db, store, contentNo)) {
        if (m->content.isEmpty())
            return badRequest();
        const bool done = db.transaction([&] {
            Statement s = db.prepare("UPDATE fast_replies SET content = ?3 WHERE store = ?1 AND content_no = ?2");
            s.bind(1, store).bind(2, contentNo).bind(3, m->content);
            return s.exec();
        });
        if (!done)
            throw std::runtime_error("cannot change the phrase");
        return writeDone(phraseAsContentRow(db, store, contentNo));
    }
    const std::optional<QString> oldFolder = folderOfContent(db, store, contentNo);
    if (!oldFolder)
        return unknownContent();
    // The named folder must belong to cPlateNo, whether or not it is the reply's current folder.
    if (plateOfFolder(db, store, m->folderNo) != m->plateNo)
        return unknownFolder();
    const QStringList pinyin = pinyinOf(m->labelName, m->content);
    const bool done = db.transaction([&] {
        Statement s = db.prepare(
            "UPDATE contents SET folder_no = ?3, label_name = ?4, color = ?5, content = ?6, content_html = ?7,"
            " content_path = ?8, modify_date = ?9, label_pinyin = ?10, label_pinyin_head = ?11, content_pinyin = ?12,"
            " content_pinyin_head = ?13, hot_keys = ?14 WHERE store = ?1 AND content_no = ?2");
        s.bind(1, store).bind(2, contentNo).bind(3, m->folderNo).bind(4, m->labelName).bind(5, m->color);
        s.bind(6, m->content).bind(7, m->contentHtml).bind(8, m->contentPath).bind(9, now());
        s.bind(10, pinyin[0]).bind(11, pinyin[1]).bind(12, pinyin[2]).bind(13, pinyin[3]).bind(14, m->hotKeys);
        if (!s.exec())
            return false;
        // In the same folder the sort stays as it was.
        if (*oldFolder == m->folderNo)
            return true;
        // The UPDATE above already set folder_no, so the new folder's list includes the reply; it
        // is moved to the end and both folders are numbered anew. Example: a new folder [a, b]
        // gets a 1, b 2 and the reply 3.
        QStringList order = contentsOfFolder(db, store, m->folderNo);
        order.removeAll(contentNo);
        order.append(contentNo);
        QStringList rest = contentsOfFolder(db, store, *oldFolder);
        rest.removeAll(contentNo);
        return resort(db, "contents", "content_no", store, order) && resort(db, "contents", "content_no", store, rest);
    });
    if (!done)
        throw std::runtime_error("cannot change the reply");
    return writeDone(contentRow(db, store, contentNo));
}

DevServer::Reply updateChatHotKeys(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store, user;
    if (auto refusal = writerStore(server, r, team, "updateChatHotKeys", &store, &user))
        return *refusal;
    const auto v = stringMembers(r.body, {"userNo", "contentNo", "hotKeys"});
    // The same 6-unit limit as replyMembers; quick phrases are not found by this route, only
    // replies.
    if (!v || (*v)[2].size() > 6)
        return badRequest();
    if (!isUserNo(db, user, (*v)[0]))
        return wrongUser();
    if (!folderOfContent(db, store, (*v)[1]))
        return unknownContent();
    const bool done = db.transaction([&] {
        Statement s = db.prepare("UPDATE contents SET hot_keys = ?3 WHERE store = ?1 AND content_no = ?2");
        s.bind(1, store).bind(2, (*v)[1]).bind(3, (*v)[2]);
        return s.exec();
    });
    if (!done)
        throw std::runtime_error("cannot change the hotkey");
    return writeDone(contentRow(db, store, (*v)[1]));
}

// Form contentNo: one key or several joined by ","; replies and quick
// phrases. Any unknown key refuses them all.
DevServer::Reply delChatContent(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store, user;
    if (auto refusal = writerStore(server, r, team, "delChatContent", &store, &user))
        return *refusal;
    QStringList keys;
    // Example: "C1, C2,,C1" gives C1 and C2, because parts are trimmed, empty ones skipped and
    // repeats dropped.
    for (const QString& part : formField(r.body, "contentNo").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!part.trimmed().isEmpty() && !keys.contains(part.trimmed()))
            keys << part.trimmed();
    }
    if (keys.isEmpty())
        return unknownContent();
    // Every key is checked before anything is deleted, so one unknown key leaves all of them in
    // place.
    for (const QString& key : keys) {
        if (!folderOfContent(db, store, key) && !phraseExists(db, store, key))
            return unknownContent();
    }
    const bool done = db.transaction([&] {
        for (const QString& key : keys) {
            // Each key is deleted from both tables; a key lives in one of them, and the other
            // delete matches nothing.
            Statement c = db.prepare("DELETE FROM contents WHERE store = ?1 AND content_no = ?2");
            c.bind(1, store).bind(2, key);
            Statement q = db.prepare("DELETE FROM fast_replies WHERE store = ?1 AND content_no = ?2");
            q.bind(1, store).bind(2, key);
            if (!c.exec() || !q.exec())
                return false;
        }
        return true;
    });
    if (!done)
        throw std::runtime_error("cannot delete the replies");
    return writeDone({});
}

// Swaps a reply with its neighbour in its folder; the folder is numbered
// 1, 2, ... anew. At an end nothing changes.
DevServer::Reply moveChatContent(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store, user;
    if (auto refusal = writerStore(server, r, team, "moveChatContent", &store, &user))
        return *refusal;
    const auto v = stringMembers(r.body, {"userNo", "contentNo", "content", "contentPath", "contentHtml", "cSort",
                                          "cFolderNo", "cFolderName", "cPlateNo", "cPlateName"});
    if (!v || !isDirection((*v)[5]))
        return badRequest();
    if (!isUserNo(db, user, (*v)[0]))
        return wrongUser();
    // The reply must lie in cFolderNo, and an unknown reply fails the same comparison; the text
    // members are required but unused.
    if (folderOfContent(db, store, (*v)[1]) != (*v)[6])
        return unknownContent();
    QStringList order = contentsOfFolder(db, store, (*v)[6]);
    if (!swapNeighbour(order, (*v)[1], (*v)[5]))
        return writeDone({});
    if (!db.transaction([&] { return resort(db, "contents", "content_no", store, order); }))
        throw std::runtime_error("cannot move the reply");
    return writeDone({});
}

// {"contentNo","cFolderNo","top"}: the reply first ("true") or last in its
// folder, which is numbered 1, 2, ... anew.
DevServer::Reply topOrBottomChatContent(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store, user;
    if (auto refusal = writerStore(server, r, team, "topOrBottomChatContent", &store, &user))
        return *refusal;
    // This body carries no userNo, so the token alone names the user.
    const auto v = stringMembers(r.body, {"contentNo", "cFolderNo", "top"});
    if (!v || ((*v)[2] != QLatin1String("true") && (*v)[2] != QLatin1String("false")))
        return badRequest();
    if (folderOfContent(db, store, (*v)[0]) != (*v)[1])
        return unknownContent();
    // Example: [a, b, c] with b and "true" becomes [b, a, c], with "false" [a, c, b]; the whole
    // folder is numbered anew even when the reply already was first or last.
    QStringList order = contentsOfFolder(db, store, (*v)[1]);
    order.removeAll((*v)[0]);
    if ((*v)[2] == QLatin1String("true"))
        order.prepend((*v)[0]);
    else
        order.append((*v)[0]);
    if (!db.transaction([&] { return resort(db, "contents", "content_no", store, order); }))
        throw std::runtime_error("cannot move the reply");
    return writeDone({});
}

DevServer::Reply initSysSpeechArt(DevServer& server, const RecordedRequest& r)
{
    Db& db = server.db();
    auto lock = db.lock();
    const QString user = SessionStore::signedInUser(server, r);
    if (user.isEmpty())
        return SessionStore::notSignedIn(r);
    // Any plate in the personal library, starter or not, ends the route without changes; count
    // runs under this route's lock.
    if (LibraryStore::count(server, QStringLiteral("plates"), user) > 0)
        return JsonReply("{\"code\":\"200\",\"message\":" + JsonString(QStringLiteral("话术已存在")) + '}');
    const QString plate = newKey("P");
    const QString folder = newKey("F");
    const bool made = db.transaction([&] {
        // The LibraryStore helpers prepare on the same database inside this transaction;
        // addContent encodes the plain texts to Base64 and fills in the pinyin.
        if (!LibraryStore::addPlate(server, user, plate, QStringLiteral("系统话术"), 1)
            || !LibraryStore::addFolder(server, user, folder, plate, QStringLiteral("常用语"), 1))
            return false;
        const QStringList texts = {QStringLiteral("您好，请问有什么可以帮您？"), QStringLiteral("感谢您的耐心等待。"),
                                   QStringLiteral("祝您生活愉快，再见！")};
        for (int i = 0; i < texts.size(); ++i) {
            LibraryContent c;
            c.contentNo = newKey("C");
            c.folderNo = folder;
            // The label is the first four characters of the text.
            c.labelName = texts[i].left(4);
            c.sort = i + 1;
            c.content = texts[i];
            c.contentHtml = QStringLiteral("<P>%1</P>").arg(texts[i]);
            if (!LibraryStore::addContent(server, user, c))
                return false;
        }
        return true;
    });
    if (!made)
        throw std::runtime_error("cannot create the starter library");
    return JsonReply("{\"code\":\"200\",\"message\":" + JsonString(QStringLiteral("success")) + '}');
}

QString libraryDir(DevServer& server)
{
    return server.dataDir() + QStringLiteral("/library");
}

DevServer::Reply fileReply(const QString& path)
{
    QFile file(path);
    // An empty path or a file that cannot be opened answers status 404 with a JSON envelope;
    // otherwise the whole file becomes the body.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        DevServer::Reply reply = JsonReply(Envelope(QStringLiteral("404"), {}, QStringLiteral("no such file"), false));
        reply.status = 404;
        return reply;
    }
    DevServer::Reply reply;
    // The MIME type is guessed from the extension only; example: "intro.mp4" is sent as video/mp4.
    reply.contentType = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toUtf8();
    reply.body = file.readAll();
    return reply;
}

void serveLibraryFile(DevServer& server, const QString& name)
{
    const QString path = libraryDir(server) + QLatin1Char('/') + name;
    // Example: "demo photo.png" is served at /library/demo%20photo.png. The path is captured by
    // value and the file is opened on every request, so a rewritten file is served as it now is.
    server.addRoute(QStringLiteral("GET"), kLibraryPrefix + QString::fromLatin1(QUrl::toPercentEncoding(name)),
                    [path](const RecordedRequest&) { return fileReply(path); });
}

bool safeFileName(const QString& name)
{
    // Keeps the file directly inside <data>/library and not hidden: empty names, a leading '.',
    // and any slash or backslash are refused.
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\'));
}

bool writeFile(const QString& path, const QByteArray& data)
{
    // Parent folders are created first; the result is true only when every byte was written.
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(data) == data.size();
}

// --- Transfers and copies between plates and libraries ------------------------------
//
// The path's library is the source, `targetType` ("0" personal, "1" team)
// the target. Moving out of the team library or into it needs the team edit
// right (or the route's own right); copying out of it needs the query right
// only. Replies keep their texts as stored; copies get new keys and go last
// in their folder, a moved folder last in its plate.

const QString kTransferRefused = QStringLiteral("没有操作[团队话术]权限！");

// user is the signed-in name; source is the store the path names and target the one targetType
// names, each either a user name or kTeamStore.
struct TransferStores {
    QString user;
    QString source;
    QString target;
};

// The user and the two stores of a transfer, or the reply refusing it.
// `removesFromSource`: a move (the source changes too).
std::optional<DevServer::Reply> transferStores(DevServer& server, const RecordedRequest& r, bool team,
                                               const QString& targetType, const char* route,
                                               bool removesFromSource, TransferStores* out)
{
    out->user = SessionStore::signedInUser(server, r);
    if (out->user.isEmpty())
        return SessionStore::notSignedIn(r);
    // An oversized body, or a targetType other than "0" or "1" (including "" when the body could
    // not be read), is a bad request.
    if (r.body.size() > kMaxWriteBody || (targetType != QLatin1String("0") && targetType != QLatin1String("1")))
        return badRequest();
    const bool teamTarget = targetType == QLatin1String("1");
    const QStringList editRights{kTeamEdit, QStringLiteral("/enterprise/chat/") + QLatin1String(route)};
    // Example: personal to personal needs no right; personal to team needs an edit right; a move
    // out of the team library needs an edit right, while a copy out of it also passes with the
    // query right in the next check.
    if ((teamTarget || (team && removesFromSource)) && !SessionStore::hasRight(server, out->user, editRights))
        return refuse(QStringLiteral("500"), kTransferRefused);
    // Any use of the team library as source needs at least one of the edit rights or the query
    // right.
    if (team && !SessionStore::hasRight(server, out->user, editRights + QStringList{kTeamQuery}))
        return refuse(QStringLiteral("500"), kTransferRefused);
    out->source = team ? LibraryStore::kTeamStore : out->user;
    out->target = teamTarget ? LibraryStore::kTeamStore : out->user;
    return std::nullopt;
}

QByteArray folderContentRows(Db& db, const QString& store, const QString& folderNo)
{
    Statement s = db.prepare(QByteArray(kContentSelect) + "AND c.folder_no = ?2 ORDER BY c.sort, c.seq");
    s.bind(1, store).bind(2, folderNo);
    return contentRows(s);
}

QByteArray contentListData(Db& db, const QString& store, const QString& folderNo)
{
    return "{\"chatContentList\":" + folderContentRows(db, store, folderNo) + '}';
}

int nextSort(Db& db, const char* table, const char* groupColumn, const QString& store, const QString& group)
{
    // MAX(sort) + 1 within the group, or 1 for an empty group; table and groupColumn are fixed
    // names from the callers.
    Statement s = db.prepare(QByteArray("SELECT COALESCE(MAX(sort), 0) + 1 FROM ") + table + " WHERE store = ?1 AND "
                             + groupColumn + " = ?2");
    s.bind(1, store).bind(2, group);
    return s.step() ? int(s.int64(0)) : 1;
}

// Moves (`copy` false) or copies the replies `keys` of the source store,
// in this order, to the end of `folderNo` in the target store.
bool transferReplies(Db& db, const TransferStores& st, const QStringList& keys, const QString& folderNo, bool copy)
{
    for (const QString& key : keys) {
        // nextSort is read again for each key, so replies handled in one call get consecutive
        // sorts in the order of `keys`.
        const int sort = nextSort(db, "contents", "folder_no", st.target, folderNo);
        if (copy) {
            // The copy is built from the source row: texts, hotkeys and pinyin are taken over,
            // while key, store, folder, sort and modify_date are new.
            Statement s = db.prepare(
                "INSERT INTO contents (store, content_no, folder_no, label_name, color, sort, content, content_html,"
                " content_path, modify_date, label_pinyin, label_pinyin_head, content_pinyin, content_pinyin_head,"
                " hot_keys) SELECT ?3, ?4, ?5, label_name, color, ?6, content, content_html, content_path, ?7,"
                " label_pinyin, label_pinyin_head, content_pinyin, content_pinyin_head, hot_keys FROM contents"
                " WHERE store = ?1 AND content_no = ?2");
            s.bind(1, st.source).bind(2, key).bind(3, st.target).bind(4, newKey("C")).bind(5, folderNo);
            s.bind(6, sort).bind(7, now());
            if (!s.exec())
                return false;
        } else {
            // A move also changes the row's store, so the reply leaves the source library; its old
            // folder keeps a gap in its sorts.
            Statement s = db.prepare("UPDATE contents SET store = ?3, folder_no = ?4, sort = ?5, modify_date = ?6"
                                     " WHERE store = ?1 AND content_no = ?2");
            s.bind(1, st.source).bind(2, key).bind(3, st.target).bind(4, folderNo).bind(5, sort).bind(6, now());
            if (!s.exec())
                return false;
        }
    }
    return true;
}

// transChatContent and copyChatContent: one reply into a folder.
DevServer::Reply transferOneReply(DevServer& server, const RecordedRequest& r, bool team, bool copy)
{
    Db& db = server.db();
    auto lock = db.lock();
    const char* route = copy ? "copyChatContent" : "transChatContent";
    const auto o = jsonObject(r.body);
    // targetType is read before the members are checked, so the rights check comes first; a body
    // that is no object gives "", which transferStores refuses.
    const QString targetType = o ? bodyText(*o, "targetType") : QString();
    TransferStores st;
    if (auto refusal = transferStores(server, r, team, targetType, route, !copy, &st))
        return *refusal;
    const auto v = copy ? stringMembers(r.body, {"userNo", "contentNo", "content", "contentPath", "contentHtml",
                                                 "cFolderNo", "cFolderName", "cPlateNo", "cPlateName", "cSort",
                                                 "targetType"})
                        : stringMembers(r.body, {"userNo", "contentNo", "content", "contentPath", "contentHtml",
                                                 "cFolderNo", "cFolderName", "cPlateNo", "cPlateName", "targetType"});
    if (!v || !isBase64((*v)[2]) || !isBase64((*v)[3]) || !isBase64((*v)[4]))
        return badRequest();
    if (!isUserNo(db, st.user, (*v)[0]))
        return wrongUser();
    const QString contentNo = (*v)[1];
    const QString folderNo = (*v)[5];
    // The reply must exist in the source store, and the target folder must be in the target store
    // and belong to cPlateNo.
    if (!folderOfContent(db, st.source, contentNo))
        return unknownContent();
    if (plateOfFolder(db, st.target, folderNo) != (*v)[7])
        return unknownFolder();
    const bool done = db.transaction([&] { return transferReplies(db, st, {contentNo}, folderNo, copy); });
    if (!done)
        throw std::runtime_error("cannot transfer the reply");
    // A copy answers with the whole target folder, a move with the moved row as now stored in the
    // target.
    if (copy)
        return writeDone(contentListData(db, st.target, folderNo));
    return writeDone(contentRow(db, st.target, contentNo));
}

DevServer::Reply transChatContent(DevServer& server, const RecordedRequest& r, bool team)
{
    return transferOneReply(server, r, team, false);
}

DevServer::Reply copyChatContent(DevServer& server, const RecordedRequest& r, bool team)
{
    return transferOneReply(server, r, team, true);
}

// transChatContentList and copyChatContentList: a JSON array of selection
// rows {"userNo","contentNo","cFolderNo","cFolderName","cPlateNo",
// "cPlateName","targetType"}, one target for all.
DevServer::Reply transferReplyList(DevServer& server, const RecordedRequest& r, bool team, bool copy)
{
    Db& db = server.db();
    auto lock = db.lock();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
    const QJsonArray rows = doc.array();
    // The first row's targetType decides the rights; an unreadable or empty body gives "", which
    // transferStores refuses as a bad request.
    const QString targetType = rows.isEmpty() ? QString() : bodyText(rows.first().toObject(), "targetType");
    TransferStores st;
    if (auto refusal = transferStores(server, r, team, targetType,
                                      copy ? "copyChatContentList" : "transChatContentList", !copy, &st))
        return *refusal;
    if (error.error != QJsonParseError::NoError || !doc.isArray() || rows.isEmpty())
        return badRequest();
    QStringList keys;
    QString folderNo, plateNo;
    for (const QJsonValue& value : rows) {
        if (!value.isObject())
            return badRequest();
        const QJsonObject row = value.toObject();
        const QString userNo = bodyText(row, "userNo");
        const QString key = bodyText(row, "contentNo");
        // The first row fixes the target folder and plate; a later row naming another folder,
        // plate or targetType refuses the request.
        if (keys.isEmpty()) {
            folderNo = bodyText(row, "cFolderNo");
            plateNo = bodyText(row, "cPlateNo");
        }
        if (key.isEmpty() || bodyText(row, "cFolderNo") != folderNo || bodyText(row, "cPlateNo") != plateNo
            || bodyText(row, "targetType") != targetType)
            return badRequest();
        if (!isUserNo(db, st.user, userNo))
            return wrongUser();
        if (!folderOfContent(db, st.source, key))
            return unknownContent();
        // A key listed twice is moved or copied once, at its first place.
        if (!keys.contains(key))
            keys << key;
    }
    if (plateOfFolder(db, st.target, folderNo) != plateNo)
        return unknownFolder();
    if (!db.transaction([&] { return transferReplies(db, st, keys, folderNo, copy); }))
        throw std::runtime_error("cannot transfer the replies");
    return writeDone(contentListData(db, st.target, folderNo));
}

DevServer::Reply transChatContentList(DevServer& server, const RecordedRequest& r, bool team)
{
    return transferReplyList(server, r, team, false);
}

DevServer::Reply copyChatContentList(DevServer& server, const RecordedRequest& r, bool team)
{
    return transferReplyList(server, r, team, true);
}

// transFolderInfo and copyFolderInfo {"userNo","folderNo","folderName",
// "fPlateNo","fPlateName","fSort","targetType"}: the folder with its replies
// last in the target plate.
DevServer::Reply transferFolder(DevServer& server, const RecordedRequest& r, bool team, bool copy)
{
    Db& db = server.db();
    auto lock = db.lock();
    const auto o = jsonObject(r.body);
    const QString targetType = o ? bodyText(*o, "targetType") : QString();
    TransferStores st;
    if (auto refusal = transferStores(server, r, team, targetType, copy ? "copyFolderInfo" : "transFolderInfo",
                                      !copy, &st))
        return *refusal;
    const auto v = stringMembers(r.body, {"userNo", "folderNo", "folderName", "fPlateNo", "fPlateName", "fSort",
                                          "targetType"});
    if (!v)
        return badRequest();
    if (!isUserNo(db, st.user, (*v)[0]))
        return wrongUser();
    const QString folderNo = (*v)[1];
    const QString plateNo = (*v)[3];
    // The folder is looked up in the source store and the plate in the target store; here fPlateNo
    // names the target plate.
    if (!plateOfFolder(db, st.source, folderNo))
        return unknownFolder();
    if (!plateExists(db, st.target, plateNo))
        return unknownPlate();
    // The folder's replies in display order, read before the transaction, so a copy keeps that
    // order.
    const QStringList keys = contentsOfFolder(db, st.source, folderNo);
    const bool done = db.transaction([&] {
        // When a folder moves within its own plate, MAX includes its own sort, so it still ends up
        // last.
        const int sort = nextSort(db, "folders", "plate_no", st.target, plateNo);
        if (copy) {
            const QString newFolder = newKey("F");
            Statement f = db.prepare("INSERT INTO folders (store, folder_no, plate_no, folder_name, sort)"
                                     " SELECT ?3, ?4, ?5, folder_name, ?6 FROM folders WHERE store = ?1 AND folder_no = ?2");
            f.bind(1, st.source).bind(2, folderNo).bind(3, st.target).bind(4, newFolder).bind(5, plateNo).bind(6, sort);
            // A copy gets a new folder row and new reply rows, and the source folder stays as it
            // was.
            return f.exec() && transferReplies(db, st, keys, newFolder, true);
        }
        Statement f = db.prepare("UPDATE folders SET store = ?3, plate_no = ?4, sort = ?5 WHERE store = ?1 AND folder_no = ?2");
        f.bind(1, st.source).bind(2, folderNo).bind(3, st.target).bind(4, plateNo).bind(5, sort);
        // A move keeps the folder key; the folder and its replies change store, and the replies
        // keep their sorts.
        Statement c = db.prepare("UPDATE contents SET store = ?3 WHERE store = ?1 AND folder_no = ?2");
        c.bind(1, st.source).bind(2, folderNo).bind(3, st.target);
        return f.exec() && c.exec();
    });
    if (!done)
        throw std::runtime_error("cannot transfer the folder");
    // This route answers in its own shape, with errorCode and without data.
    return JsonReply(QByteArray("{\"code\":\"200\",\"success\":true,\"message\":\"success\",\"errorCode\":\"\"}"));
}

DevServer::Reply transFolderInfo(DevServer& server, const RecordedRequest& r, bool team)
{
    return transferFolder(server, r, team, false);
}

DevServer::Reply copyFolderInfo(DevServer& server, const RecordedRequest& r, bool team)
{
    return transferFolder(server, r, team, true);
}

} // namespace

bool LibraryStore::addAttachment(DevServer& server, const QString& store, const QString& key, const QString& type,
                                 const QString& originalName, const QByteArray& data)
{
    // Example: "Sample.PNG" keeps the extension "png"; a suffix with other characters or longer
    // than 10 is dropped.
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9]{1,10}$"));
    Db& db = server.db();
    auto lock = db.lock();
    QString ext = QFileInfo(originalName).suffix().toLower();
    if (!plain.match(ext).hasMatch())
        ext.clear();
    // Named like an uploaded file, so that the attachment routes know it.
    const QByteArray hash = QCryptographicHash::hash((store + QLatin1Char('\n') + key).toUtf8(), QCryptographicHash::Md5);
    // The stored name depends only on store and key, so adding the same key again reuses the name,
    // overwrites the file and finds the existing attachment row.
    const QString storedName = QString::fromLatin1(hash.toHex()) + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
    const QString pathUrl = server.origin() + kOssPrefix + storedName;
    if (!writeFile(server.dataDir() + kOssPrefix + storedName, data))
        return false;
    const bool done = db.transaction([&] {
        // stored_files is replaced by name; the attachment row is then updated by stored_name, and
        // inserted only when the update changed no row.
        Statement f = db.prepare("INSERT OR REPLACE INTO stored_files (stored_name, store, size, created_ms) VALUES (?1, ?2, ?3, ?4)");
        f.bind(1, storedName).bind(2, store).bind(3, qint64(data.size())).bind(4, QDateTime::currentMSecsSinceEpoch());
        if (!f.exec())
            return false;
        Statement update = db.prepare("UPDATE attachments SET store = ?2, type = ?3, name = ?4, original_name = ?4,"
                                      " path_url = ?5 WHERE stored_name = ?1");
        update.bind(1, storedName).bind(2, store).bind(3, type).bind(4, originalName).bind(5, pathUrl);
        if (!update.exec())
            return false;
        if (db.changes() > 0)
            return true;
        Statement a = db.prepare("INSERT INTO attachments (store, type, name, original_name, path_url, stored_name)"
                                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        a.bind(1, store).bind(2, type).bind(3, originalName).bind(4, originalName).bind(5, pathUrl).bind(6, storedName);
        return a.exec();
    });
    // The file route is added only once the rows are written.
    if (done) {
        const QString path = server.dataDir() + kOssPrefix + storedName;
        server.addRoute(QStringLiteral("GET"), kOssPrefix + storedName, [path](const RecordedRequest&) { return fileReply(path); });
    }
    return done;
}

namespace {

// A 1x1 PNG picture.
QByteArray tinyPng()
{
    return QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=");
}

// The start of an MP4 file (an "ftyp" box) and some filler.
QByteArray smallVideo()
{
    // The explicit length 24 keeps the embedded zero bytes, where a plain C string would end; with
    // the filler the data is 1024 bytes.
    QByteArray data("\0\0\0\x18" "ftypmp42\0\0\0\0" "mp42isom", 24);
    data += QByteArray(1000, '\x5a');
    return data;
}

} // namespace

bool LibraryStore::setImportTemplate(DevServer& server, const QByteArray& data)
{
    const QString name = QStringLiteral("Velquora导入模板.xls");
    // The file is written under <data>/excel; its route uses the percent-encoded name and reads
    // the file on every request.
    const QString path = server.dataDir() + QStringLiteral("/excel/") + name;
    if (!writeFile(path, data))
        return false;
    server.addRoute(QStringLiteral("GET"), QStringLiteral("/excel/") + QString::fromLatin1(QUrl::toPercentEncoding(name)),
                    [path](const RecordedRequest&) { return fileReply(path); });
    return true;
}

QByteArray LibraryStore::demoImportTemplate()
{
    // Registers the resources on first use; an empty array comes back when the resource cannot be
    // opened.
    InitDevserverResources();
    QFile file(QStringLiteral(":/devserver/import-template.xls"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void LibraryStore::install(DevServer& server)
{
    using Route = DevServer::Reply (*)(DevServer&, const RecordedRequest&, bool);
    // Each entry is registered twice below, under /api/ and /api/enterprise/, so these 27 handlers
    // give 54 routes.
    const struct {
        const char* method;
        const char* path;
        Route route;
    } routes[] = {
        {"GET", "chat/listPlate", listPlate},
        {"GET", "chat/listFolder", listFolder},
        {"GET", "chat/listContentByFolderNo", listContentByFolderNo},
        {"POST", "chat/chatContentList", chatContentList},
        {"GET", "chat/listFastReply", listFastReply},
        {"POST", "chat/dragMoveContent", dragMoveContent},
        {"POST", "chat/addPlateInfo", addPlateInfo},
        {"POST", "chat/updatePlateInfo", updatePlateInfo},
        {"POST", "chat/delPlateInfo", delPlateInfo},
        {"POST", "chat/movePlateInfo", movePlateInfo},
        {"POST", "chat/addFolderInfo", addFolderInfo},
        {"POST", "chat/updateFolderInfo", updateFolderInfo},
        {"POST", "chat/delFolderInfo", delFolderInfo},
        {"POST", "chat/moveFolderInfo", moveFolderInfo},
        {"POST", "chat/addChatContent", addChatContent},
        {"POST", "chat/addChatContentFast", addChatContentFast},
        {"POST", "chat/updateChatContent", updateChatContent},
        {"POST", "chat/updateChatHotKeys", updateChatHotKeys},
        {"POST", "chat/delChatContent", delChatContent},
        {"POST", "chat/moveChatContent", moveChatContent},
        {"POST", "chat/topOrBottomChatContent", topOrBottomChatContent},
        {"POST", "chat/transChatContent", transChatContent},
        {"POST", "chat/copyChatContent", copyChatContent},
        {"POST", "chat/transChatContentList", transChatContentList},
        {"POST", "chat/copyChatContentList", copyChatContentList},
        {"POST", "chat/transFolderInfo", transFolderInfo},
        {"POST", "chat/copyFolderInfo", copyFolderInfo},
    };
    for (const auto& r : routes) {
        for (const bool team : {false, true}) {
            const QString path = (team ? QStringLiteral("/api/enterprise/") : QStringLiteral("/api/")) + QLatin1String(r.path);
            // The handler captures the server by reference, so the server must outlive its routes;
            // team is fixed per route, true for the /api/enterprise/ copy.
            server.addRoute(QLatin1String(r.method), path, [&server, route = r.route, team](const RecordedRequest& request) {
                return route(server, request, team);
            });
        }
    }
    // Both paths reach the same handler, which picks the library from the body.
    for (const char* path : {"/api/attachment/list", "/api/enterprise/attachment/list"}) {
        server.addRoute(QStringLiteral("POST"), QLatin1String(path),
                        [&server](const RecordedRequest& request) { return attachmentList(server, request); });
    }
    server.addRoute(QStringLiteral("GET"), QStringLiteral("/api/chat/initSysSpeechArt"),
                    [&server](const RecordedRequest& request) { return initSysSpeechArt(server, request); });
    // With a data directory, every file already in <data>/library gets its route again.
    if (server.dataDir().isEmpty())
        return;
    for (const QString& name : QDir(libraryDir(server)).entryList(QDir::Files))
        serveLibraryFile(server, name);
}

QString LibraryStore::storeLibraryFile(DevServer& server, const QString& name, const QByteArray& data)
{
    // Returns "" when the name is refused or the file cannot be written; otherwise the address
    // under the current origin.
    if (!safeFileName(name) || !writeFile(libraryDir(server) + QLatin1Char('/') + name, data))
        return {};
    serveLibraryFile(server, name);
    return server.origin() + kLibraryPrefix + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

bool LibraryStore::addPlate(DevServer& server, const QString& store, const QString& plateNo, const QString& name, int sort)
{
    // Takes no lock and opens no transaction; initSysSpeechArt and seedDemo call it inside their
    // own transaction.
    Statement s = server.db().prepare("INSERT OR REPLACE INTO plates (store, plate_no, name, sort) VALUES (?1, ?2, ?3, ?4)");
    s.bind(1, store).bind(2, plateNo).bind(3, name).bind(4, sort);
    return s.exec();
}

bool LibraryStore::addFolder(DevServer& server, const QString& store, const QString& folderNo, const QString& plateNo,
                             const QString& folderName, int sort)
{
    Statement s = server.db().prepare(
        "INSERT OR REPLACE INTO folders (store, folder_no, plate_no, folder_name, sort) VALUES (?1, ?2, ?3, ?4, ?5)");
    s.bind(1, store).bind(2, folderNo).bind(3, plateNo).bind(4, folderName).bind(5, sort);
    return s.exec();
}

bool LibraryStore::addContent(DevServer& server, const QString& store, const LibraryContent& c)
{
    // Takes plain texts: the pinyin comes from them, and content, contentHtml and contentPath are
    // Base64-encoded before binding; an empty modifyDate becomes the current local time.
    QString labelFull, labelHead, contentFull, contentHead;
    GetPinyin(c.labelName, labelFull, labelHead);
    GetPinyin(c.content, contentFull, contentHead);
    const QString modified = c.modifyDate.isEmpty()
        ? QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        : c.modifyDate;
    Statement s = server.db().prepare(
        "INSERT OR REPLACE INTO contents (store, content_no, folder_no, label_name, color, sort, content, content_html,"
        " content_path, modify_date, label_pinyin, label_pinyin_head, content_pinyin, content_pinyin_head, hot_keys)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
    s.bind(1, store).bind(2, c.contentNo).bind(3, c.folderNo).bind(4, c.labelName).bind(5, c.color).bind(6, c.sort);
    s.bind(7, EncodeBase64Text(c.content)).bind(8, EncodeBase64Text(c.contentHtml)).bind(9, EncodeBase64Text(c.contentPath));
    s.bind(10, modified).bind(11, labelFull.toUpper()).bind(12, labelHead.toUpper());
    s.bind(13, contentFull.toUpper()).bind(14, contentHead.toUpper()).bind(15, c.hotKeys);
    return s.exec();
}

bool LibraryStore::addFastReply(DevServer& server, const QString& store, const QString& contentNo, const QString& text)
{
    Db& db = server.db();
    auto lock = db.lock();
    // An existing phrase of this store and key keeps its id and only its content changes;
    // otherwise a new row is inserted, and the text is stored Base64-encoded either way.
    Statement old = db.prepare("SELECT id FROM fast_replies WHERE store = ?1 AND content_no = ?2");
    old.bind(1, store).bind(2, contentNo);
    if (old.step()) {
        Statement s = db.prepare("UPDATE fast_replies SET content = ?2 WHERE id = ?1");
        s.bind(1, old.int64(0)).bind(2, EncodeBase64Text(text));
        return s.exec();
    }
    Statement s = db.prepare("INSERT INTO fast_replies (store, content_no, content) VALUES (?1, ?2, ?3)");
    s.bind(1, store).bind(2, contentNo).bind(3, EncodeBase64Text(text));
    return s.exec();
}

qint64 LibraryStore::keptPageBytes()
{
    return gKeptPageBytes.load();
}

int LibraryStore::count(DevServer& server, const QString& table, const QString& store)
{
    // Only these four names ever reach the SQL text; any other table, or a count that cannot be
    // read, gives -1.
    static const QStringList tables = {"plates", "folders", "contents", "fast_replies"};
    if (!tables.contains(table))
        return -1;
    Statement s = server.db().prepare("SELECT COUNT(*) FROM " + table.toLatin1() + " WHERE store = ?1");
    s.bind(1, store);
    return s.step() ? int(s.int64(0)) : -1;
}

void LibraryStore::clearLibrary(DevServer& server, const QString& store)
{
    // The four tables are emptied for the store in one transaction, whose result is not checked.
    server.db().transaction([&] {
        for (const char* table : {"plates", "folders", "contents", "fast_replies"}) {
            Statement s = server.db().prepare(QByteArray("DELETE FROM ") + table + " WHERE store = ?1");
            s.bind(1, store);
            if (!s.exec())
                return false;
        }
        return true;
    });
    // A cleared library takes the demo rows again.
    if (server.db().exec("CREATE TABLE IF NOT EXISTS demo_seeds (store TEXT PRIMARY KEY, origin TEXT NOT NULL)")) {
        // The table is created first so that this also works before any seeding.
        Statement mark = server.db().prepare("DELETE FROM demo_seeds WHERE store = ?1");
        mark.bind(1, store);
        mark.exec();
    }
}

bool LibraryStore::seedDemo(DevServer& server, const QString& userName)
{
    // The four files are stored and their routes added on every call, seeded or not, so their
    // addresses follow the current origin.
    const QString picture = storeLibraryFile(server, QStringLiteral("product.png"), tinyPng());
    const QString blankName = storeLibraryFile(server, QStringLiteral("demo photo.png"), tinyPng());
    const QString banner = storeLibraryFile(server, QStringLiteral("banner.png"), tinyPng());
    const QString video = storeLibraryFile(server, QStringLiteral("intro.mp4"), smallVideo());
    if (picture.isEmpty() || blankName.isEmpty() || banner.isEmpty() || video.isEmpty())
        return false;
    // The demo rows are written once per store and server address: what the
    // user changes in them (moves, renames, deletes) is kept across server
    // starts on the same address. On another address the pictures' links
    // would be stale, so the rows are written anew.
    Db& marks = server.db();
    if (!marks.exec("CREATE TABLE IF NOT EXISTS demo_seeds (store TEXT PRIMARY KEY, origin TEXT NOT NULL)"))
        return false;
    {
        // A mark for this user and origin means the rows exist already, and the call returns true
        // without touching them.
        Statement seen = marks.prepare("SELECT 1 FROM demo_seeds WHERE store = ?1 AND origin = ?2");
        seen.bind(1, userName).bind(2, server.origin());
        if (seen.step())
            return true;
    }
    // The banner link carries a query string, so one picture address in the demo has parameters.
    const QString bannerQuery = banner + QStringLiteral("?v=2&size=small");
    auto img = [](const QString& url) { return QStringLiteral("<IMG src=\"%1\">").arg(url); };

    // Personal library: a plate key above 2^53 and one of letters.
    const QString plate1 = QStringLiteral("9007199254740995");
    const QString plate2 = QStringLiteral("demo-p2");
    // The brace lists below depend on this field order: hotKeys comes before color.
    struct Row {
        const char* no;
        const char* folder;
        QString label;
        QString content;
        QString html;
        const char* hotKeys;
        const char* color;
    };
    const QList<Row> rows = {
        {"demo-c01", "demo-f1", "欢迎语", "您好，欢迎光临！有什么可以帮您？", "<P>您好，欢迎光临！有什么可以帮您？</P>", "117400", "1"},
        {"demo-c02", "demo-f1", "告别", "感谢您的咨询，祝您生活愉快，再见！", "<P>感谢您的咨询，祝您生活愉快，再见！</P>", "007500", "2"},
        {"demo-c03", "demo-f1", "稍等", "请稍等，客服帮您查询一下。", "<P>请稍等，客服帮您查询一下。</P>", "", "3"},
        {"demo-c04", "demo-f1", "Hello, friend", "Hello, friend, 你好, 朋友", "<P>Hello, friend, 你好, 朋友</P>", "", "4"},
        {"demo-c05", "demo-f2", "产品图片", "这是我们的新品 <product.png>",
         "<P>这是我们的新品</P><P>" + img(picture) + "</P>", "", "2"},
        {"demo-c06", "demo-f2", "实拍图", "<demo photo.png>", "<P>" + img(blankName) + "</P>", "", "5"},
        {"demo-c07", "demo-f2", "活动横幅", "本周活动 <banner.png>", "<P>本周活动</P><P>" + img(bannerQuery) + "</P>", "", "6"},
        {"demo-c08", "demo-f2", "产品视频", "<intro.mp4>",
         QStringLiteral("<P><VIDEO src=\"%1\" controls></VIDEO></P>").arg(video), "", "7"},
        {"demo-c09", "demo-f2", "分条发送", "第一条消息 第二条消息", "<P>第一条消息</P><hr><P>第二条消息</P>", "", "1"},
        {"demo-c10", "demo-f3", "退货流程", "七天无理由退货，请在订单页面申请。", "<P>七天无理由退货，请在订单页面申请。</P>", "", "2"},
        {"demo-c11", "demo-f3", "换货说明", "换货请寄回原商品 <product.png>",
         "<P>换货请寄回原商品<BR>" + img(picture) + "</P>", "", "3"},
        {"demo-c12", "demo-f3", "物流查询", "您的包裹已发出，请耐心等待。", "<P>您的包裹已发出，请耐心等待。</P>", "", "4"},
    };

    Db& db = server.db();
    const bool seeded = db.transaction([&] {
        bool ok = addPlate(server, userName, plate1, QStringLiteral("常用话术"), 1)
            && addPlate(server, userName, plate2, QStringLiteral("售后服务"), 2)
            && addFolder(server, userName, QStringLiteral("demo-f1"), plate1, QStringLiteral("问候"), 1)
            && addFolder(server, userName, QStringLiteral("demo-f2"), plate1, QStringLiteral("产品介绍"), 2)
            && addFolder(server, userName, QStringLiteral("demo-f3"), plate2, QStringLiteral("退换货"), 1);
        // sort counts across all twelve rows, not per folder, so the first row of demo-f2 gets 5;
        // within each folder the list order still holds.
        int sort = 0;
        for (const Row& row : rows) {
            LibraryContent c;
            c.contentNo = QLatin1String(row.no);
            c.folderNo = QLatin1String(row.folder);
            c.labelName = row.label;
            c.color = QLatin1String(row.color);
            c.sort = ++sort;
            c.content = row.content;
            c.contentHtml = row.html;
            c.hotKeys = QLatin1String(row.hotKeys);
            // Once a write fails, ok stays false and the later adds are skipped.
            ok = ok && addContent(server, userName, c);
        }
        ok = ok && addFastReply(server, userName, QStringLiteral("demo-q1"), QStringLiteral("好的，马上为您处理。"))
            && addFastReply(server, userName, QStringLiteral("demo-q2"), QStringLiteral("请问还有其他问题吗？"));

        // Team library, shared by the demo users.
        const QString team = kTeamStore;
        ok = ok && addPlate(server, team, QStringLiteral("10001"), QStringLiteral("团队话术"), 1)
            && addFolder(server, team, QStringLiteral("20001"), QStringLiteral("10001"), QStringLiteral("公司介绍"), 1)
            && addFolder(server, team, QStringLiteral("demo-tf2"), QStringLiteral("10001"), QStringLiteral("售前咨询"), 2);
        // Brace order of LibraryContent: contentNo, folderNo, labelName, color, sort, content,
        // contentHtml, with contentPath, modifyDate and hotKeys left empty.
        const QList<LibraryContent> teamRows = {
            {QStringLiteral("30001"), QStringLiteral("20001"), QStringLiteral("公司简介"), {}, 1,
             QStringLiteral("我们专注于客户服务软件，欢迎咨询。"), QStringLiteral("<P>我们专注于客户服务软件，欢迎咨询。</P>"), {}, {}, {}},
            {QStringLiteral("30002"), QStringLiteral("20001"), QStringLiteral("公司地址"), {}, 2,
             QStringLiteral("地址：上海市浦东新区 <product.png>"),
             "<P>地址：上海市浦东新区</P><P>" + img(picture) + "</P>", {}, {}, {}},
            {QStringLiteral("demo-tc3"), QStringLiteral("demo-tf2"), QStringLiteral("报价"), QStringLiteral("5"), 1,
             QStringLiteral("请留下联系方式，我们会尽快报价。"), QStringLiteral("<P>请留下联系方式，我们会尽快报价。</P>"), {}, {}, {}},
        };
        for (const LibraryContent& c : teamRows)
            ok = ok && addContent(server, team, c);
        return ok && addFastReply(server, team, QStringLiteral("demo-tq1"), QStringLiteral("欢迎咨询团队客服。"));
    });
    if (!seeded)
        return false;

    // The keys include the user name, so each user gets their own stored files; one attachment of
    // each type "01", "02" and "03".
    const bool attached = addAttachment(server, userName, QStringLiteral("demo-attachment-01-") + userName, QStringLiteral("01"),
                          QStringLiteral("样品.png"), tinyPng())
        && addAttachment(server, userName, QStringLiteral("demo-attachment-02-") + userName, QStringLiteral("02"),
                          QStringLiteral("介绍视频.mp4"), smallVideo())
        && addAttachment(server, userName, QStringLiteral("demo-attachment-03-") + userName, QStringLiteral("03"),
                          QStringLiteral("价格表 2026.txt"), QStringLiteral("产品,价格\n标准版,99\n").toUtf8());
    if (!attached)
        return false;
    // The mark is written last, only after the rows and attachments all succeeded, so a failed
    // call is redone in full by the next one.
    Statement mark = marks.prepare("INSERT OR REPLACE INTO demo_seeds (store, origin) VALUES (?1, ?2)");
    mark.bind(1, userName).bind(2, server.origin());
    return mark.exec();
}

} // namespace devserver
