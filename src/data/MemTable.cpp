/*
 * Implements an in-memory table of typed columns. The columns and rows live in a shared Data block
 * that copies share until one of them changes it through detach. Each table object owns its own
 * View: cursor, index order, filter result and edit buffer. Rows are immutable cell vectors held
 * by shared pointer. Post replaces whole rows and keeps the index order and the visible list
 * sorted by (key, stored position) using binary searches. Around this core sit cell text
 * conversions, a binary file form whose reader charges memory before it allocates, and MemField
 * accessors. Large filters and index sorts are split over worker threads.
 */
#include "data/MemTable.h"

#include "data/WorkerParts.h"
#include "core/TextHelpers.h"

#include <QFile>
#include <QSet>
#include <QSaveFile>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <thread>

// Table file, format version 1 (all numbers little-endian):
//
//   magic       4 bytes  "VQMT"
//   version     u32      1
//   columns     u32      C, at most 256 (MemTable::kMaxFileColumns)
//   C times:    name     u32 byte count, then UTF-8 (not empty; unique, case ignored)
//               type     u8   1 String, 2 Integer, 3 Float, 4 Memo, 5 Boolean, 6 Blob
//               size     i32  declared size (0 or more)
//   rows        u32      R (0 when C is 0)
//   R times, C cells each, in column order:
//               tag      u8   0 null (nothing follows), else the column's type code
//               value    String, Memo: u32 byte count, then UTF-8
//                        Integer: i32
//                        Float: the 8 bytes of the IEEE 754 double
//                        Boolean: u8 0 or 1
//                        Blob: u32 byte count, then the bytes
//   nothing after the last row.
//
// The reader accepts exactly this: any other magic, a newer version, a count
// or length that the rest of the file cannot hold, an unknown type code, a
// tag other than null or the column's type, invalid UTF-8 or trailing bytes
// make the whole file fail.
//
// The column limit leaves room above the widest table the program writes
// into its packages (the reply rows, 18 columns); a file that declares more
// was not written by it and is refused before any column is read.

namespace {

using Cells = std::vector<MemCell>;
using RowPtr = std::shared_ptr<const Cells>;

// Filters and index sorts over more rows than this run on several threads.
constexpr int kParallelRows = 20000;

// Every table file must start with these four bytes. The version must equal kFormatVersion
// exactly; both older and newer versions are refused.
constexpr char kMagic[4] = {'V', 'Q', 'M', 'T'};
constexpr quint32 kFormatVersion = 1;

// These are returned by reference for a missing row, a missing column or an invalid field, so
// callers always get an object that lives for the whole program.
const MemCell kNullCell;
const FieldDef kNoField;
const Cells kNoCells;

// ---- cell values -------------------------------------------------------------

QString floatText(double v)
{
    // std::to_chars without a precision writes the shortest form that reads back to the same
    // double, always with a point as separator; 64 bytes is more than any double needs.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, r.ptr - buf);
}

QString cellText(const MemCell& c)
{
    // The variant index selects the value: 0 is null (empty text), 1 QString, 2 qint32, 3 double,
    // 4 bool, 5 QByteArray. cellIndexOf and compareCells use the same numbering.
    switch (c.index()) {
    case 1: return std::get<QString>(c);
    case 2: return QString::number(std::get<qint32>(c));
    case 3: return floatText(std::get<double>(c));
    case 4: return std::get<bool>(c) ? QStringLiteral("True") : QStringLiteral("False");
    case 5: return QString::fromUtf8(std::get<QByteArray>(c));
    default: return {};
    }
}

// A whole decimal number in the 32-bit range, blanks around it allowed.
std::optional<qint32> parseInteger(QStringView text)
{
    // Only blanks around the number are dropped. An empty text, or a sign alone such as "+", has
    // no digits and is refused below.
    const QStringView t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (!t.isEmpty() && (t[0] == u'+' || t[0] == u'-')) {
        negative = t[0] == u'-';
        i = 1;
    }
    if (i >= t.size())
        return std::nullopt;
    qint64 v = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        v = v * 10 + (c - u'0');
        // The magnitude may reach 2^31 so that "-2147483648" parses. Any larger magnitude stops at
        // once, which also keeps v from overflowing on long strings of digits. "2147483648" passes
        // this check and is refused after the sign is applied.
        if (v > qint64(std::numeric_limits<qint32>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    if (v > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(v);
}

// A finite number in the C locale ("1.5", "-2e10", ".5"), blanks around it allowed.
std::optional<double> parseFloat(QStringView text)
{
    const QStringView t = text.trimmed();
    // from_chars takes narrow characters, so the text is copied as ASCII. Any non-ASCII character,
    // such as a full-width digit, makes the whole text invalid.
    std::string s;
    s.reserve(t.size());
    for (QChar c : t) {
        if (c.unicode() > 0x7F)
            return std::nullopt;
        s.push_back(char(c.unicode()));
    }
    const char* b = s.data();
    const char* e = b + s.size();
    // from_chars does not accept a leading '+', so one plus sign is skipped by hand. "++1" and
    // "+-1" are still refused, and "+" alone is refused by the empty check below.
    if (b != e && *b == '+') {
        ++b;
        if (b != e && (*b == '+' || *b == '-'))
            return std::nullopt;
    }
    if (b == e)
        return std::nullopt;
    double v = 0;
    // The general format accepts fixed and scientific forms. The whole text must be consumed, so
    // "1.5x" fails. Values out of range set an error, and "inf" or "nan", which from_chars can
    // read, fail the finiteness check.
    const auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<bool> parseBoolean(QStringView t)
{
    // Only exact words count, with no trimming: "TRUE" and "1" give true, " True" and "2" give no
    // value.
    if (t.compare(u"True", Qt::CaseInsensitive) == 0 || t == u"1")
        return true;
    if (t.compare(u"False", Qt::CaseInsensitive) == 0 || t == u"0")
        return false;
    return std::nullopt;
}

// std::round rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. Results beyond 32
// bits saturate at the limits, and NaN gives 0.
qint32 roundToInteger(double v)
{
    if (std::isnan(v))
        return 0;
    const double r = std::round(v);
    if (r <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    if (r >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    return qint32(r);
}

// The index in MemCell of the values of a column of `type`.
size_t cellIndexOf(FieldType type)
{
    // String and Memo columns both hold QString values; the other types each have their own
    // variant alternative.
    switch (type) {
    case FieldType::String:
    case FieldType::Memo: return 1;
    case FieldType::Integer: return 2;
    case FieldType::Float: return 3;
    case FieldType::Boolean: return 4;
    case FieldType::Blob: return 5;
    }
    return 0;
}

// The cell that `text` gives in a column of `type`; nullopt when it is no valid value.
std::optional<MemCell> cellFromText(const QString& text, FieldType type)
{
    // Text and Blob columns accept any text. For the other types an empty text means null, and
    // anything else must parse; in a Boolean column "1" gives true and "12" gives no value.
    switch (type) {
    case FieldType::String:
    case FieldType::Memo:
        return MemCell(text);
    case FieldType::Blob:
        return MemCell(text.toUtf8());
    default:
        break;
    }
    if (text.isEmpty())
        return MemCell();
    if (type == FieldType::Integer) {
        if (auto v = parseInteger(text))
            return MemCell(*v);
    } else if (type == FieldType::Float) {
        if (auto v = parseFloat(text))
            return MemCell(*v);
    } else if (auto v = parseBoolean(text)) {
        return MemCell(*v);
    }
    return std::nullopt;
}

// A number for a column of `type` (Integer, Float, Boolean; text columns get its text).
MemCell cellFromNumber(double v, bool integral, FieldType type)
{
    // Integer columns round (2.6 gives 3), and Boolean columns are true for any non-zero value.
    switch (type) {
    case FieldType::Integer: return MemCell(roundToInteger(v));
    case FieldType::Float: return MemCell(v);
    case FieldType::Boolean: return MemCell(v != 0);
    default: break;
    }
    // Text columns get the number as text: integral values through qint64 ("5"), others in the
    // shortest form ("2.5"). A Blob column gets that text's bytes.
    const QString text = integral ? QString::number(qint64(v)) : floatText(v);
    return type == FieldType::Blob ? MemCell(text.toUtf8()) : MemCell(text);
}

// -1, 0, 1. Nulls first, then numbers (numerically), then text (by UTF-16
// code units), then bytes.
int compareCells(const MemCell& a, const MemCell& b)
{
    // Nulls sort first. Integers, doubles and Booleans share one rank and compare as numbers, so
    // true equals the integer 1 and false sorts before 0.5.
    auto rank = [](const MemCell& c) {
        switch (c.index()) {
        case 0: return 0;
        case 1: return 2;
        case 5: return 3;
        default: return 1;
        }
    };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    switch (ra) {
    case 1: {
        // Two integers compare directly, without a detour through double.
        if (a.index() == 2 && b.index() == 2) {
            const qint32 x = std::get<qint32>(a), y = std::get<qint32>(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        auto number = [](const MemCell& c) {
            switch (c.index()) {
            case 2: return double(std::get<qint32>(c));
            case 3: return std::get<double>(c);
            default: return std::get<bool>(c) ? 1.0 : 0.0;
            }
        };
        const double x = number(a), y = number(b);
        const bool nx = std::isnan(x), ny = std::isnan(y);
        // NaN sorts before every number and equal to another NaN, so comparisons stay consistent
        // for the sorts and binary searches.
        if (nx || ny)
            return nx == ny ? 0 : (nx ? -1 : 1);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 2: {
        const int c = QString::compare(std::get<QString>(a), std::get<QString>(b), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 3: {
        const QByteArray& x = std::get<QByteArray>(a);
        const QByteArray& y = std::get<QByteArray>(b);
        // Bytes compare unsigned over the common length, and then a shorter prefix sorts first, so
        // "ab" comes before "abc".
        const int c = std::memcmp(x.constData(), y.constData(), size_t(std::min(x.size(), y.size())));
        if (c != 0)
            return c < 0 ? -1 : 1;
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    default:
        return 0;
    }
}

int compareKeys(const Cells& a, const Cells& b, const std::vector<int>& keyCols)
{
    // Key columns are compared in list order, and the first difference decides.
    for (int col : keyCols) {
        const int c = compareCells(a[col], b[col]);
        if (c != 0)
            return c;
    }
    return 0;
}

// ---- work on several threads ------------------------------------------------------

int PartsFor(std::size_t rows)
{
    // Small tables stay on one thread. hardware_concurrency may report 0; clamping to 2..8 then
    // still gives two parts.
    if (rows <= std::size_t(kParallelRows))
        return 1;
    return int(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
}

int PartStart(std::size_t rows, int part, int parts)
{
    // Part boundaries are proportional and computed in 64 bits so rows * part cannot overflow. For
    // 10 rows in 3 parts the starts are 0, 3 and 6, and the end is 10.
    return int(qint64(rows) * part / parts);
}

// Runs job(0) .. job(parts - 1) on this thread and the program's workers.
void RunParts(int parts, const std::function<void(int)>& job)
{
    RunPartsOnWorkers(parts, job);
}

// std::sort by parts on several threads, then the sorted parts merged pairwise.
template <typename T, typename Less>
void SortOnThreads(std::vector<T>& items, Less less)
{
    const int parts = PartsFor(items.size());
    // at clamps the part number to parts, so a merge whose right half would run past the last part
    // ends at items.end().
    auto at = [&](int p) { return items.begin() + PartStart(items.size(), std::min(p, parts), parts); };
    RunParts(parts, [&](int p) { std::sort(at(p), at(p + 1), less); });
    // Each round merges neighbouring sorted runs and doubles their width. With 5 parts: width 1
    // merges (0,1) and (2,3); width 2 merges (0-1, 2-3); width 4 merges (0-3, 4). Merges in one
    // round touch separate ranges, so they can run at the same time.
    for (int width = 1; width < parts; width *= 2) {
        const int merges = (parts + 2 * width - 1) / (2 * width);
        RunParts(merges, [&](int m) {
            const int first = m * 2 * width;
            if (first + width < parts)
                std::inplace_merge(at(first), at(first + width), at(first + 2 * width), less);
        });
    }
}

// ---- file form ---------------------------------------------------------------

quint8 typeCode(FieldType type)
{
    // These codes are the file format's type bytes and tags. They must stay paired with
    // typeFromCode, or saved files no longer load.
    switch (type) {
    case FieldType::String: return 1;
    case FieldType::Integer: return 2;
    case FieldType::Float: return 3;
    case FieldType::Memo: return 4;
    case FieldType::Boolean: return 5;
    case FieldType::Blob: return 6;
    }
    return 0;
}

std::optional<FieldType> typeFromCode(quint8 code)
{
    switch (code) {
    case 1: return FieldType::String;
    case 2: return FieldType::Integer;
    case 3: return FieldType::Float;
    case 4: return FieldType::Memo;
    case 5: return FieldType::Boolean;
    case 6: return FieldType::Blob;
    default: return std::nullopt;
    }
}

template <typename T>
void putLE(QByteArray& out, T v)
{
    // Fixed-width little-endian, whatever the byte order of the machine.
    char b[sizeof(T)];
    qToLittleEndian(v, b);
    out.append(b, sizeof(T));
}

void putBytes(QByteArray& out, const QByteArray& bytes)
{
    putLE<quint32>(out, quint32(bytes.size()));
    out.append(bytes);
}

// A bounds-checked cursor over the file's bytes. Only the first failure's message is kept, with
// its byte offset, so the error names the first thing that went wrong.
class Reader {
public:
    explicit Reader(const QByteArray& bytes)
        : begin_(bytes.constData()), p_(begin_), end_(begin_ + bytes.size())
    {
    }

    qint64 remaining() const { return end_ - p_; }
    qint64 offset() const { return p_ - begin_; }
    const QString& error() const { return error_; }

    bool fail(const QString& what)
    {
        if (error_.isEmpty())
            error_ = QStringLiteral("table file: %1 (at byte %2)").arg(what).arg(offset());
        return false;
    }

    bool raw(qint64 n, const char*& out, const char* what)
    {
        // Every length read from the file is checked against the bytes left, so p_ never passes
        // end_. Returned pointers point into the caller's buffer, which must outlive their use.
        if (n > remaining())
            return fail(QStringLiteral("%1 runs past the end of the data").arg(QLatin1String(what)));
        out = p_;
        p_ += n;
        return true;
    }

    template <typename T>
    bool number(T& v, const char* what)
    {
        const char* b = nullptr;
        if (!raw(sizeof(T), b, what))
            return false;
        v = qFromLittleEndian<T>(b);
        return true;
    }

    // A u32 byte count and that many bytes, left in the file's buffer: the
    // caller charges what they will cost before it copies or decodes them.
    bool span(const char*& b, quint32& n, const char* what)
    {
        return number(n, what) && raw(n, b, what);
    }

    // The UTF-16 code units that `n` bytes of valid UTF-8 decode to, counted
    // without decoding: every byte but a continuation byte starts a
    // character, and a 4-byte one needs two units.
    static qint64 utf16Units(const char* b, quint32 n)
    {
        qint64 units = 0;
        for (quint32 i = 0; i < n; ++i) {
            const uchar c = uchar(b[i]);
            // The count is exact only for valid UTF-8. For example "é" (C3 A9) counts 1, a
            // four-byte emoji (F0 9F 98 80) counts 2, and each ASCII byte counts 1. LoadFromBytes
            // uses it to charge text before decoding.
            units += ((c & 0xC0) != 0x80) + (c >= 0xF0);
        }
        return units;
    }

    // Text of a span; false (and the error) when it is not valid UTF-8. The
    // string holds no more than its characters: the decoder's buffer is
    // sized for the worst case (one unit a byte) and is cut back.
    bool decode(const char* b, quint32 n, QString& out, const char* what)
    {
        bool ascii = true;
        // ASCII bytes mean the same in Latin-1, so pure ASCII skips the UTF-8 decoder.
        for (quint32 i = 0; i < n && ascii; ++i)
            ascii = uchar(b[i]) < 0x80;
        if (ascii) {
            out = QString::fromLatin1(b, n);
            return true;
        }
        // Stateless decodes each span on its own. ConvertInitialBom keeps a leading U+FEFF in the
        // text instead of dropping it, so stored text reads back exactly.
        QStringDecoder utf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        out = utf8.decode(QByteArrayView(b, n));
        if (utf8.hasError())
            return fail(QStringLiteral("%1 is not valid UTF-8").arg(QLatin1String(what)));
        out.squeeze();
        return true;
    }

private:
    const char* begin_;
    const char* p_;
    const char* end_;
    QString error_;
};

} // namespace

// ---- MemRow ----------------------------------------------------------------------

const MemCell& MemRow::cell(int col) const
{
    // A negative column, a column past the end, or a row without cells all read as null.
    if (!cells_ || col < 0 || col >= int(cells_->size()))
        return kNullCell;
    return (*cells_)[col];
}

bool MemRow::isNull(int col) const
{
    return cell(col).index() == 0;
}

QString MemRow::text(int col) const
{
    return cellText(cell(col));
}

// Points into the row only for text cells; numbers, Booleans, blobs and nulls give nullptr.
const QString* MemRow::string(int col) const
{
    return std::get_if<QString>(&cell(col));
}

// ---- MemTable internals --------------------------------------------------------

namespace {
// Process-wide counter: each new Data and each detach takes the next value, so a change made
// through them shows as a new ContentVersion. Relaxed order is enough, because only distinct
// values matter.
std::atomic<quint64> lastContentVersion{0};
quint64 NewContentVersion()
{
    return lastContentVersion.fetch_add(1, std::memory_order_relaxed) + 1;
}
} // namespace

// Shared by every table copied from the same source until one of them calls detach or replaces d_.
struct MemTable::Data {
    quint64 version = NewContentVersion(); // see ContentVersion(); a copy takes a new one in detach()
    std::vector<FieldDef> fields;
    // Stored rows in the order they were appended. A row is never changed in
    // place: Post puts a new one in, so copies of the table can share them.
    std::vector<RowPtr> rows;
};

// Owned by one table object and never shared. Copies and assignments start with a fresh View.
struct MemTable::View {
    // Cursor: a visible position, -1 when there is no visible row.
    int pos = -1;
    // bof and eof also mark an empty view. Next past the last row sets eof but keeps pos on that
    // row.
    bool bof = true;
    bool eof = true;

    // Index: the key columns (none: stored order) and, while there are key
    // columns, every stored row in the order of (key, stored position).
    QString indexText;
    std::vector<int> keyCols;
    std::vector<int> order;

    // Filter: while filtering, `visible` holds the stored rows that pass, in
    // view order.
    TableFilter filter;
    bool filtered = false;
    RowPredicate pred;
    std::vector<int> visible;

    // Edit buffer.
    State state = State::Browse;
    Cells buffer;
    int editRow = -1; // stored row being edited
};

MemTable::MemTable() : d_(std::make_shared<Data>()), v_(std::make_unique<View>()) {}

MemTable::~MemTable() = default;

// A copy shares the other's Data but starts with its own view: no index, no filter, cursor on the
// first row. A pending edit of the source is not carried over.
MemTable::MemTable(const MemTable& other) : d_(other.d_), v_(std::make_unique<View>())
{
    First();
}

MemTable& MemTable::operator=(const MemTable& other)
{
    AssignData(other);
    return *this;
}

MemTable::MemTable(MemTable&& other) noexcept : d_(std::move(other.d_)), v_(std::move(other.v_))
{
    try {
        other.d_ = std::make_shared<Data>();
        other.v_ = std::make_unique<View>();
    } catch (...) {
    }
}

MemTable& MemTable::operator=(MemTable&& other) noexcept
{
    // Swapping leaves the moved-from table with this table's former data and view.
    std::swap(d_, other.d_);
    std::swap(v_, other.v_);
    return *this;
}

void MemTable::detach()
{
    // Copy on write. A shared Data is copied before any change; the copy shares the row pointers,
    // which is enough because rows are never changed in place.
    if (d_.use_count() > 1)
        d_ = std::make_shared<Data>(*d_);
    else
        std::atomic_thread_fence(std::memory_order_acquire); // the last other owner's reads are done
    d_->version = NewContentVersion(); // every caller is about to change the rows or columns
}

bool MemTable::indexed() const
{
    return !v_->keyCols.empty();
}

bool MemTable::filtering() const
{
    // Filtered(true) with no filter set counts as no filtering, so all rows stay visible.
    return v_->filtered && v_->pred;
}

// The filtered list is already in index order, so it takes precedence over the index order.
int MemTable::rowAt(int pos) const
{
    if (filtering())
        return v_->visible[pos];
    if (indexed())
        return v_->order[pos];
    return pos;
}

int MemTable::currentRow() const
{
    return v_->pos >= 0 ? rowAt(v_->pos) : -1;
}

// This order is used by both lists: key cells first, then stored position. Equal keys therefore
// keep their append order and every row has exactly one place. visiblePos, Post, Delete and
// AppendRowsOf search the lists with it.
bool MemTable::rowLess(int a, int b) const
{
    if (indexed()) {
        const int c = compareKeys(*d_->rows[a], *d_->rows[b], v_->keyCols);
        if (c != 0)
            return c < 0;
    }
    return a < b;
}

int MemTable::visiblePos(int row) const
{
    const std::vector<int>* list = filtering() ? &v_->visible : (indexed() ? &v_->order : nullptr);
    if (!list)
        return row >= 0 && row < int(d_->rows.size()) ? row : -1;
    const auto it = std::lower_bound(list->begin(), list->end(), row,
                                     [this](int a, int b) { return rowLess(a, b); });
    // The search compares the row's current cells, so it finds the row only while its keys are
    // still those it was sorted by. Post looks rows up before it replaces them.
    return it != list->end() && *it == row ? int(it - list->begin()) : -1;
}

std::vector<int> MemTable::passingRows() const
{
    // Tests every stored row in index order, or stored order without an index, in contiguous parts
    // that may run on several threads. Joining the parts in order keeps the view order. Above
    // kParallelRows rows the predicate is called from several threads at once.
    const int n = int(d_->rows.size());
    const std::vector<int>* order = indexed() ? &v_->order : nullptr;
    const RowPredicate& pred = v_->pred;
    const Data& data = *d_;

    auto run = [&](int from, int to, std::vector<int>& out) {
        for (int i = from; i < to; ++i) {
            const int row = order ? (*order)[i] : i;
            if (pred(MemRow(data.rows[row].get(), &data.fields)))
                out.push_back(row);
        }
    };

    const int parts = PartsFor(n);
    std::vector<std::vector<int>> results(parts);
    RunParts(parts, [&](int p) { run(PartStart(n, p, parts), PartStart(n, p + 1, parts), results[p]); });
    // With one part the result is already complete and is moved out without copying.
    if (parts == 1)
        return std::move(results[0]);
    std::size_t total = 0;
    for (const auto& r : results)
        total += r.size();
    std::vector<int> out;
    out.reserve(total);
    for (const auto& r : results)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

void MemTable::rebuildView()
{
    rebuildView(currentRow());
}

// Applies the filter again over the index order; the cursor stays on
// `keepRow` when it is still visible, else goes to the first row.
void MemTable::rebuildView(int keepRow)
{
    View& v = *v_;
    if (filtering())
        v.visible = passingRows();
    else
        v.visible = {};

    // keepRow is a stored row. It stays current only if it still passes; otherwise the cursor goes
    // to the first visible row, or nowhere on an empty view.
    int pos = keepRow >= 0 ? visiblePos(keepRow) : -1;
    if (pos < 0 && RecordCount() > 0)
        pos = 0;
    v.pos = pos;
    v.bof = v.eof = pos < 0;
}

// Drops the edit buffer, index and filter; callers use this after the whole Data has been
// replaced.
void MemTable::resetView()
{
    View& v = *v_;
    v.state = State::Browse;
    v.buffer = {};
    v.editRow = -1;
    v.indexText.clear();
    v.keyCols = {};
    v.order = {};
    v.filter = {};
    v.filtered = false;
    v.pred = {};
    v.visible = {};
    v.pos = d_->rows.empty() ? -1 : 0;
    v.bof = v.eof = v.pos < 0;
}

void MemTable::checkBrowseMode()
{
    // Moving the cursor or changing the view first posts a pending edit or insert, so its changes
    // are kept rather than lost.
    if (v_->state != State::Browse)
        Post();
}

// During an edit or insert, reads see the buffer, so MemField values show changes that are not yet
// posted.
const std::vector<MemCell>* MemTable::currentCells() const
{
    if (v_->state != State::Browse)
        return &v_->buffer;
    const int row = currentRow();
    return row >= 0 ? d_->rows[row].get() : nullptr;
}

std::vector<MemCell>* MemTable::writableCurrentCells()
{
    // Writing to a browsed row starts an edit on it implicitly. With no current row, Edit does
    // nothing and nullptr is returned, so setCell fails.
    if (v_->state == State::Browse)
        Edit();
    return v_->state != State::Browse ? &v_->buffer : nullptr;
}

bool MemTable::setCell(int col, MemCell value)
{
    if (col < 0 || col >= FieldCount())
        return false;
    Cells* cells = writableCurrentCells();
    if (!cells)
        return false;
    (*cells)[col] = std::move(value);
    return true;
}

// ---- structure -------------------------------------------------------------------

void MemTable::ClearFields()
{
    // A fresh Data, so other tables that shared the old columns and rows keep them.
    d_ = std::make_shared<Data>();
    resetView();
}

void MemTable::AddField(const FieldDef& def)
{
    // An empty name, or one already present with any case, is ignored silently.
    if (def.name.isEmpty() || FieldIndex(def.name) >= 0)
        return;
    // A pending edit is dropped, not posted, because its buffer is one cell shorter than the rows
    // are about to become.
    Cancel();
    const int keep = currentRow();
    detach();
    d_->fields.push_back(def);
    // Every row is replaced by a wider copy with a null last cell. The old rows stay untouched for
    // any table that still shares them.
    for (RowPtr& row : d_->rows) {
        auto wider = std::make_shared<Cells>();
        wider->reserve(row->size() + 1);
        *wider = *row;
        wider->emplace_back();
        row = std::move(wider);
    }
    // The filter is asked for a new predicate, because the set of columns changed. Index key
    // positions stay valid, since the column is added at the end.
    if (v_->filtered && v_->filter) {
        v_->pred = v_->filter(*this);
        rebuildView(keep);
    }
}

const std::vector<FieldDef>& MemTable::Fields() const
{
    return d_->fields;
}

int MemTable::FieldCount() const
{
    return int(d_->fields.size());
}

int MemTable::FieldIndex(const QString& name) const
{
    const auto& fields = d_->fields;
    for (int i = 0; i < int(fields.size()); ++i) {
        const QString& n = fields[i].name;
        // Names of different length never match; names of equal length compare without case, so
        // "ID" finds "id".
        if (n.size() == name.size() && n.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

MemField MemTable::FieldByName(const QString& name)
{
    // An unknown name gives a field on column -1, whose reads return null or empty values and
    // whose writes do nothing.
    return MemField(this, FieldIndex(name));
}

// ---- rows and cursor ---------------------------------------------------------------

int MemTable::RecordCount() const
{
    // With a filter this counts visible rows only; TotalRowCount counts all stored rows.
    return filtering() ? int(v_->visible.size()) : int(d_->rows.size());
}

int MemTable::TotalRowCount() const
{
    return int(d_->rows.size());
}

void MemTable::First()
{
    checkBrowseMode();
    View& v = *v_;
    // First and Last land on -1 with both bof and eof set when no row is visible.
    v.pos = RecordCount() > 0 ? 0 : -1;
    v.bof = v.eof = v.pos < 0;
}

void MemTable::Last()
{
    checkBrowseMode();
    View& v = *v_;
    v.pos = RecordCount() - 1;
    v.bof = v.eof = v.pos < 0;
}

void MemTable::Next()
{
    checkBrowseMode();
    View& v = *v_;
    // On the last row the position stays and only eof is set, so a loop "while not Eof" visits the
    // last row once. With 2 rows: pos 0, then pos 1, then eof with pos still 1.
    if (v.pos + 1 < RecordCount()) {
        ++v.pos;
        v.bof = false;
    } else {
        v.eof = true;
    }
}

void MemTable::Prior()
{
    checkBrowseMode();
    View& v = *v_;
    // On the first row the position stays and only bof is set.
    if (v.pos > 0) {
        --v.pos;
        v.eof = false;
    } else {
        v.bof = true;
    }
}

bool MemTable::Eof() const
{
    return v_->eof;
}

bool MemTable::Bof() const
{
    return v_->bof;
}

int MemTable::RecNo() const
{
    // One-based position: 0 while inserting and 0 on an empty view, because pos is then -1.
    if (v_->state == State::Insert)
        return 0;
    return v_->pos + 1;
}

void MemTable::SetRecNo(int recNo)
{
    checkBrowseMode();
    View& v = *v_;
    const int count = RecordCount();
    // The requested position is clamped, so 0 or 99 in a 5-row view give rows 1 and 5.
    v.pos = count > 0 ? std::clamp(recNo, 1, count) - 1 : -1;
    v.bof = v.eof = v.pos < 0;
}

bool MemTable::Locate(const QString& field, const QString& value, bool ignoreCase)
{
    checkBrowseMode();
    const int col = FieldIndex(field);
    if (col < 0)
        return false;
    const Qt::CaseSensitivity cs = ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const int count = RecordCount();
    // Linear scan in view order. Text cells compare as they are, other cells through their text
    // ("True", "12"), and a null matches "". The cursor does not move when nothing matches.
    for (int pos = 0; pos < count; ++pos) {
        const MemCell& c = (*d_->rows[rowAt(pos)])[col];
        const QString* s = std::get_if<QString>(&c);
        const bool same = s ? s->compare(value, cs) == 0 : cellText(c).compare(value, cs) == 0;
        if (same) {
            v_->pos = pos;
            v_->bof = v_->eof = false;
            return true;
        }
    }
    return false;
}

MemRow MemTable::VisibleRow(int pos) const
{
    // A position outside the view gives a row without cells, whose every column reads as null.
    if (pos < 0 || pos >= RecordCount())
        return MemRow(&kNoCells, &d_->fields);
    return MemRow(d_->rows[rowAt(pos)].get(), &d_->fields);
}

// ---- editing -----------------------------------------------------------------------

MemTable::State MemTable::state() const
{
    return v_->state;
}

void MemTable::Append()
{
    // A pending edit is posted first. A table without columns cannot take a row, so Append does
    // nothing.
    checkBrowseMode();
    if (FieldCount() == 0)
        return;
    View& v = *v_;
    // The new row exists only in the buffer, all null, until Post stores it at the end.
    v.buffer.assign(d_->fields.size(), MemCell());
    v.editRow = -1;
    v.state = State::Insert;
}

void MemTable::Edit()
{
    View& v = *v_;
    // Edit does nothing during an edit or insert, or when there is no current row.
    if (v.state != State::Browse)
        return;
    const int row = currentRow();
    if (row < 0)
        return;
    v.buffer = *d_->rows[row];
    v.editRow = row;
    v.state = State::Edit;
}

void MemTable::Post()
{
    View& v = *v_;
    if (v.state == State::Browse)
        return;
    // detach comes first, so tables sharing the Data do not see the change.
    detach();
    auto& rows = d_->rows;
    auto less = [this](int a, int b) { return rowLess(a, b); };
    RowPtr fresh = std::make_shared<const Cells>(std::move(v.buffer));
    v.buffer = {};
    const bool inserting = v.state == State::Insert;
    // An inserted row takes the next stored position; an edited one keeps its own.
    const int row = inserting ? int(rows.size()) : v.editRow;
    v.state = State::Browse;
    v.editRow = -1;

    int oldPos = -1; // visible position before the change
    if (inserting) {
        rows.push_back(std::move(fresh));
        // The new row has the highest stored position, so lower_bound places it after every row
        // with an equal key.
        if (indexed())
            v.order.insert(std::lower_bound(v.order.begin(), v.order.end(), row, less), row);
    } else {
        oldPos = visiblePos(row);
        // The order changes only when key cells changed. The old entry must be removed before
        // rows[row] is replaced, because the search reads the old keys.
        const bool moves = indexed() && compareKeys(*rows[row], *fresh, v.keyCols) != 0;
        if (moves) {
            const auto it = std::lower_bound(v.order.begin(), v.order.end(), row, less);
            if (it != v.order.end() && *it == row)
                v.order.erase(it);
        }
        // The row leaves the visible list by its old position; it is tested again below with its
        // new cells.
        if (filtering() && oldPos >= 0)
            v.visible.erase(v.visible.begin() + oldPos);
        rows[row] = std::move(fresh);
        if (moves)
            v.order.insert(std::lower_bound(v.order.begin(), v.order.end(), row, less), row);
    }

    // The predicate is run on the new cells, so an edit can make the row appear in or vanish from
    // the filtered view.
    if (filtering()) {
        auto it = std::lower_bound(v.visible.begin(), v.visible.end(), row, less);
        if (v.pred(MemRow(rows[row].get(), &d_->fields))) {
            it = v.visible.insert(it, row);
            v.pos = int(it - v.visible.begin());
        } else {
            // Hidden now: the row that took its place, else the one before.
            const int near = oldPos >= 0 ? oldPos : int(it - v.visible.begin());
            // When the list is now empty this gives -1, and the view has no current row.
            v.pos = std::min(near, int(v.visible.size()) - 1);
        }
    } else {
        // Without a filter, the cursor follows the row to its new place in the index order.
        v.pos = visiblePos(row);
    }
    v.bof = v.eof = v.pos < 0;
}

// Checks the width and that every non-null cell holds its column's variant alternative; an Integer
// column refuses the text "5". A refused row changes nothing, not even a pending edit.
bool MemTable::AppendRow(std::vector<MemCell> cells)
{
    const auto& fields = d_->fields;
    if (fields.empty() || cells.size() != fields.size())
        return false;
    for (size_t col = 0; col < cells.size(); ++col) {
        if (cells[col].index() != 0 && cells[col].index() != cellIndexOf(fields[col].type))
            return false;
    }
    // A pending edit is posted before the new row goes in, and the row is then stored by Post like
    // an Append.
    checkBrowseMode();
    View& v = *v_;
    v.buffer = std::move(cells);
    v.editRow = -1;
    v.state = State::Insert;
    Post();
    return true;
}

void MemTable::Cancel()
{
    View& v = *v_;
    v.state = State::Browse;
    v.buffer = {};
    v.editRow = -1;
}

void MemTable::Delete()
{
    View& v = *v_;
    // Deleting during an insert only throws away the unposted row.
    if (v.state == State::Insert) {
        Cancel();
        return;
    }
    // A pending edit is dropped, not posted, before the current row is removed.
    Cancel();
    const int row = currentRow();
    if (row < 0)
        return;
    detach();
    const int pos = v.pos;
    if (indexed()) {
        // The row is found with its stored keys, because nothing was replaced.
        const auto it = std::lower_bound(v.order.begin(), v.order.end(), row,
                                         [this](int a, int b) { return rowLess(a, b); });
        v.order.erase(it);
    }
    if (filtering())
        v.visible.erase(v.visible.begin() + pos);
    d_->rows.erase(d_->rows.begin() + row);
    // Stored positions above the removed row shift down by one in both lists. Their relative order
    // stays the same, so both lists stay sorted.
    for (std::vector<int>* list : {&v.order, &v.visible}) {
        for (int& r : *list) {
            if (r > row)
                --r;
        }
    }

    const int count = RecordCount();
    // The same position now shows the next row. Deleting the last visible row moves to the new
    // last one and sets eof; with 3 rows, deleting position 2 leaves position 1.
    if (pos < count) {
        v.pos = pos;
        v.eof = false;
    } else {
        v.pos = count - 1;
        v.eof = true;
    }
    v.bof = count == 0;
}

// Keeps the columns, the index key columns and the filter, and gives this table a new Data, so
// other sharing tables keep their rows.
void MemTable::EmptyDataSet()
{
    Cancel();
    if (d_->rows.empty())
        return;
    auto empty = std::make_shared<Data>();
    empty->fields = d_->fields;
    d_ = std::move(empty);
    v_->order = {};
    v_->visible = {};
    v_->pos = -1;
    v_->bof = v_->eof = true;
}

// ---- index and filter ------------------------------------------------------------

bool MemTable::indexColumns(const QString& fields, std::vector<int>& cols, QStringList& names) const
{
    // Names are split on ";" with blanks ignored. One unknown name fails the whole list.
    for (const QString& part : fields.split(u';', Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (name.isEmpty())
            continue;
        const int col = FieldIndex(name);
        if (col < 0)
            return false;
        cols.push_back(col);
        names << name;
    }
    return true;
}

// Sorts a caller's list of stored positions by the given columns, ties by position, on one thread.
// An invalid or empty field list leaves the list as it was.
void MemTable::SortStoredRows(std::vector<int>& rows, const QString& fields) const
{
    std::vector<int> cols;
    QStringList names;
    if (!indexColumns(fields, cols, names) || cols.empty())
        return;
    const Data& data = *d_;
    std::sort(rows.begin(), rows.end(), [&](int a, int b) {
        const int c = compareKeys(*data.rows[a], *data.rows[b], cols);
        return c != 0 ? c < 0 : a < b;
    });
}

// An unknown column leaves everything as it was, and an empty list removes the index. On an empty
// table nothing is set, so rows appended later stay in stored order.
void MemTable::SetPrimaryIndex(const QString& fields)
{
    std::vector<int> cols;
    QStringList names;
    if (!indexColumns(fields, cols, names))
        return;
    if (cols.empty()) {
        ClearIndex();
        return;
    }
    if (d_->rows.empty())
        return;
    checkBrowseMode();
    const int keep = currentRow();
    View& v = *v_;
    v.keyCols = std::move(cols);
    v.indexText = names.join(u';');
    // Sorted with the cells at hand, one step fewer to memory per comparison.
    struct Entry {
        const MemCell* cells;
        int row;
    };
    // Each entry carries its row's cell pointer, so comparisons do not look the row up again.
    std::vector<Entry> entries(d_->rows.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = {d_->rows[i]->data(), int(i)};
    SortOnThreads(entries, [&keys = v.keyCols](const Entry& a, const Entry& b) {
        for (int col : keys) {
            const int c = compareCells(a.cells[col], b.cells[col]);
            if (c != 0)
                return c < 0;
        }
        // Ties are broken by stored position, so equal keys stay in append order even though
        // std::sort is not stable.
        return a.row < b.row;
    });
    v.order.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        v.order[i] = entries[i].row;
    // The filter is applied again in the new order, and the cursor stays on the same stored row if
    // it is still visible.
    rebuildView(keep);
}

void MemTable::ClearIndex()
{
    if (!indexed())
        return;
    checkBrowseMode();
    const int keep = currentRow();
    v_->keyCols = {};
    v_->indexText.clear();
    v_->order = {};
    rebuildView(keep);
}

QString MemTable::IndexFields() const
{
    return v_->indexText;
}

// The filter is a factory that the table calls to get a predicate. It is only called while
// filtering is on, and again after AddField.
void MemTable::SetFilter(TableFilter filter)
{
    checkBrowseMode();
    const int keep = currentRow();
    v_->filter = std::move(filter);
    v_->pred = v_->filtered && v_->filter ? v_->filter(*this) : RowPredicate();
    rebuildView(keep);
}

void MemTable::SetFiltered(bool on)
{
    // Setting the state it already has does nothing, not even posting a pending edit.
    if (v_->filtered == on)
        return;
    checkBrowseMode();
    const int keep = currentRow();
    v_->filtered = on;
    v_->pred = on && v_->filter ? v_->filter(*this) : RowPredicate();
    rebuildView(keep);
}

bool MemTable::Filtered() const
{
    return v_->filtered;
}

// ---- whole tables --------------------------------------------------------------------

void MemTable::AssignData(const MemTable& other)
{
    d_ = other.d_; // safe when `other` is this table
    resetView();
}

quint64 MemTable::ContentVersion() const
{
    return d_->version;
}

bool MemTable::AppendRowsOf(const MemTable& other)
{
    // Column counts and types must match in order; names are not compared. The appended rows are
    // shared pointers, not copies of the cells.
    const auto& mine = d_->fields;
    const auto& theirs = other.d_->fields;
    if (mine.size() != theirs.size())
        return false;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (mine[i].type != theirs[i].type)
            return false;
    }
    if (other.d_->rows.empty())
        return true;
    checkBrowseMode();
    const std::shared_ptr<Data> source = other.d_; // `other` may be this table
    const int keep = currentRow();
    detach();
    const int first = int(d_->rows.size());
    d_->rows.insert(d_->rows.end(), source->rows.begin(), source->rows.end());
    if (indexed()) {
        auto less = [this](int a, int b) { return rowLess(a, b); };
        for (int row = first; row < int(d_->rows.size()); ++row)
            v_->order.insert(std::upper_bound(v_->order.begin(), v_->order.end(), row, less), row);
    }
    rebuildView(keep);
    return true;
}

// ---- file form -------------------------------------------------------------------------

QByteArray MemTable::SaveToBytes() const
{
    const auto& fields = d_->fields;
    // A table without columns is written with 0 rows, which keeps the file readable, because the
    // reader refuses rows without columns.
    const std::size_t rowCount = fields.empty() ? 0 : d_->rows.size();
    QByteArray out;
    out.append(kMagic, sizeof kMagic);
    putLE<quint32>(out, kFormatVersion);
    putLE<quint32>(out, quint32(fields.size()));
    for (const FieldDef& f : fields) {
        putBytes(out, f.name.toUtf8());
        putLE<quint8>(out, typeCode(f.type));
        // A negative declared size is written as 0; the reader refuses negative sizes.
        putLE<qint32>(out, qint32(std::max(0, f.size)));
    }
    putLE<quint32>(out, quint32(rowCount));
    for (std::size_t r = 0; r < rowCount; ++r) {
        const Cells& row = *d_->rows[r];
        for (std::size_t col = 0; col < fields.size(); ++col) {
            const MemCell& c = row[col];
            const FieldType type = fields[col].type;
            // mark lets a cell whose value does not fit its column, such as text in an Integer
            // column, be rolled back and written as a null tag.
            const std::size_t mark = out.size();
            putLE<quint8>(out, typeCode(type));
            bool written = true;
            switch (type) {
            case FieldType::String:
            case FieldType::Memo:
                if (const QString* s = std::get_if<QString>(&c))
                    putBytes(out, s->toUtf8());
                else
                    written = false;
                break;
            case FieldType::Integer:
                if (const qint32* i = std::get_if<qint32>(&c))
                    putLE<qint32>(out, *i);
                else
                    written = false;
                break;
            case FieldType::Float:
                if (const double* f = std::get_if<double>(&c)) {
                    quint64 bits;
                    // The raw bit pattern is written, so NaN and -0 read back exactly.
                    std::memcpy(&bits, f, sizeof bits);
                    putLE<quint64>(out, bits);
                } else {
                    written = false;
                }
                break;
            case FieldType::Boolean:
                if (const bool* b = std::get_if<bool>(&c))
                    putLE<quint8>(out, *b ? 1 : 0);
                else
                    written = false;
                break;
            case FieldType::Blob:
                if (const QByteArray* b = std::get_if<QByteArray>(&c))
                    putBytes(out, *b);
                else
                    written = false;
                break;
            }
            if (!written) {
                out.truncate(mark);
                putLE<quint8>(out, 0);
            }
        }
    }
    return out;
}

bool MemTable::LoadFromBytes(const QByteArray& bytes, QString* error, qint64 maxMemoryBytes)
{
    // The table is built in a separate Data and replaces d_ only at the end, so on any failure
    // this table stays as it was.
    Reader in(bytes);
    auto failed = [&] {
        if (error)
            *error = in.error();
        return false;
    };

    const char* magic = nullptr;
    if (!in.raw(sizeof kMagic, magic, "magic"))
        return failed();
    if (std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
        in.fail(QStringLiteral("not a table file (wrong magic bytes)"));
        return failed();
    }
    quint32 version = 0;
    if (!in.number(version, "version"))
        return failed();
    if (version != kFormatVersion) {
        in.fail(QStringLiteral("format version %1 is not supported (this program reads %2)")
                    .arg(version).arg(kFormatVersion));
        return failed();
    }

    auto data = std::make_shared<Data>();
    quint32 columns = 0;
    if (!in.number(columns, "column count"))
        return failed();
    if (columns > quint32(kMaxFileColumns)) {
        in.fail(QStringLiteral("column count %1 is more than a table file may have (%2)")
                    .arg(columns).arg(kMaxFileColumns));
        return failed();
    }
    // Every column takes at least 9 bytes (name length, type, size).
    if (qint64(columns) * 9 > in.remaining()) {
        in.fail(QStringLiteral("column count %1 is more than the data holds").arg(columns));
        return failed();
    }

    // What the table will cost, charged before each part is made: every
    // column its definition and its name (kept twice while the names are
    // checked), every row a shared vector of cells, every text or blob its
    // characters or bytes besides.
    constexpr qint64 kColumnCost = qint64(sizeof(FieldDef)) + 64;
    constexpr qint64 kRowCost = 64;
    constexpr qint64 kTextCost = 32;
    qint64 cost = 0;
    auto overBudget = [&](const QString& what) {
        // A limit of 0 or less means no limit.
        if (maxMemoryBytes <= 0 || cost <= maxMemoryBytes)
            return false;
        in.fail(QStringLiteral("%1 need more than %2 bytes of memory").arg(what).arg(maxMemoryBytes));
        return true;
    };
    const char* span = nullptr;
    quint32 spanBytes = 0;

    data->fields.reserve(columns);
    QSet<QString> foldedNames; // compared as FieldIndex compares them
    foldedNames.reserve(columns);
    for (quint32 i = 0; i < columns; ++i) {
        FieldDef f;
        quint8 code = 0;
        qint32 size = 0;
        if (!in.span(span, spanBytes, "column name"))
            return failed();
        // The name is charged before it is decoded: 4 bytes per UTF-16 unit for its two copies,
        // the name and its folded key.
        cost += kColumnCost + 4 * Reader::utf16Units(span, spanBytes);
        if (overBudget(QStringLiteral("the names of %1 columns").arg(columns)))
            return failed();
        if (!in.decode(span, spanBytes, f.name, "column name") || !in.number(code, "column type")
            || !in.number(size, "column size"))
            return failed();
        const auto type = typeFromCode(code);
        if (!type) {
            in.fail(QStringLiteral("column %1 has the unknown type code %2").arg(i + 1).arg(code));
            return failed();
        }
        if (f.name.isEmpty()) {
            in.fail(QStringLiteral("column %1 has no name").arg(i + 1));
            return failed();
        }
        if (size < 0) {
            in.fail(QStringLiteral("column \"%1\" has the size %2").arg(QuoteForLog(f.name)).arg(size));
            return failed();
        }
        // Case folding maps each character alone, as the case-blind
        // comparison of names does, so equal keys are equal names.
        const qsizetype known = foldedNames.size();
        // A set that did not grow already held this folded name.
        foldedNames.insert(f.name.toCaseFolded());
        if (foldedNames.size() == known) {
            in.fail(QStringLiteral("the column name \"%1\" appears twice").arg(QuoteForLog(f.name)));
            return failed();
        }
        f.type = *type;
        f.size = size;
        data->fields.push_back(std::move(f));
    }
    // The folded names are freed before the rows are read.
    foldedNames = {};

    quint32 rowCount = 0;
    if (!in.number(rowCount, "row count"))
        return failed();
    // Every cell takes at least its tag byte; rows need columns.
    if ((columns == 0 && rowCount > 0) || qint64(rowCount) * columns > in.remaining()) {
        in.fail(QStringLiteral("row count %1 is more than the data holds").arg(rowCount));
        return failed();
    }
    // The rows are checked before anything is reserved for them.
    const QString rowsWhat = QStringLiteral("%1 rows of %2 columns").arg(rowCount).arg(columns);
    // All row vectors are charged before reserve, so a huge row count fails before memory is
    // taken.
    cost += qint64(rowCount) * (kRowCost + qint64(columns) * qint64(sizeof(MemCell)));
    if (overBudget(rowsWhat))
        return failed();
    data->rows.reserve(rowCount);
    for (quint32 r = 0; r < rowCount; ++r) {
        // Cells start as null, so a tag of 0 needs no further work.
        auto cells = std::make_shared<Cells>(columns);
        for (quint32 col = 0; col < columns; ++col) {
            quint8 tag = 0;
            if (!in.number(tag, "cell tag"))
                return failed();
            if (tag == 0)
                continue;
            const FieldType type = data->fields[col].type;
            if (tag != typeCode(type)) {
                in.fail(QStringLiteral("row %1, column \"%2\": cell tag %3 does not fit the column")
                            .arg(r + 1).arg(QuoteForLog(data->fields[col].name)).arg(tag));
                return failed();
            }
            MemCell& c = (*cells)[col];
            bool ok = true;
            switch (type) {
            case FieldType::String:
            case FieldType::Memo: {
                QString s;
                ok = in.span(span, spanBytes, "text cell");
                if (ok) {
                    // A decoded text costs 2 bytes per UTF-16 unit, plus a fixed amount for its
                    // string.
                    cost += kTextCost + 2 * Reader::utf16Units(span, spanBytes);
                    if (overBudget(rowsWhat))
                        return failed();
                    ok = in.decode(span, spanBytes, s, "text cell");
                }
                c = std::move(s);
                break;
            }
            case FieldType::Integer: {
                qint32 i = 0;
                ok = in.number(i, "integer cell");
                c = i;
                break;
            }
            case FieldType::Float: {
                quint64 bits = 0;
                ok = in.number(bits, "float cell");
                double f;
                std::memcpy(&f, &bits, sizeof f);
                c = f;
                break;
            }
            case FieldType::Boolean: {
                quint8 b = 0;
                ok = in.number(b, "Boolean cell");
                if (ok && b > 1)
                    ok = in.fail(QStringLiteral("row %1, column \"%2\": Boolean byte %3")
                                     .arg(r + 1).arg(QuoteForLog(data->fields[col].name)).arg(b));
                // Only 0 and 1 are accepted; any other byte has already failed the read above.
                c = b == 1;
                break;
            }
            case FieldType::Blob: {
                ok = in.span(span, spanBytes, "blob cell");
                if (ok) {
                    cost += kTextCost + spanBytes;
                    if (overBudget(rowsWhat))
                        return failed();
                    c = QByteArray(span, spanBytes);
                }
                break;
            }
            }
            if (!ok)
                return failed();
        }
        data->rows.push_back(std::move(cells));
    }
    // Bytes left over mean the file does not match the format.
    if (in.remaining() > 0) {
        in.fail(QStringLiteral("%1 bytes follow the last row").arg(in.remaining()));
        return failed();
    }

    d_ = std::move(data);
    resetView();
    return true;
}

bool MemTable::SaveToFile(const QString& path, QString* error) const
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = SaveToBytes();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool MemTable::LoadFromFile(const QString& path, QString* error, qint64 maxMemoryBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QString why;
    if (!LoadFromBytes(bytes, &why, maxMemoryBytes)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    return true;
}

// ---- MemField ------------------------------------------------------------------------

const FieldDef& MemField::def() const
{
    // An invalid field reads the empty definition instead of indexing out of range.
    if (!t_ || col_ < 0 || col_ >= t_->FieldCount())
        return kNoField;
    return t_->d_->fields[col_];
}

MemCell MemField::Value() const
{
    if (!t_ || col_ < 0)
        return {};
    // Reads go through currentCells, so a pending edit's values show here.
    const Cells* cells = t_->currentCells();
    if (!cells || col_ >= int(cells->size()))
        return {};
    return (*cells)[col_];
}

bool MemField::IsNull() const
{
    return Value().index() == 0;
}

QString MemField::AsString() const
{
    if (!t_ || col_ < 0)
        return {};
    const Cells* cells = t_->currentCells();
    if (!cells || col_ >= int(cells->size()))
        return {};
    return cellText((*cells)[col_]);
}

qint32 MemField::AsInteger() const
{
    const MemCell c = Value();
    switch (c.index()) {
    case 2: return std::get<qint32>(c);
    // A double rounds (12.7 gives 13), while text must be a whole number: "12.7" gives 0, like
    // null does.
    case 3: return roundToInteger(std::get<double>(c));
    case 4: return std::get<bool>(c) ? 1 : 0;
    case 1:
    case 5: return parseInteger(cellText(c)).value_or(0);
    default: return 0;
    }
}

double MemField::AsFloat() const
{
    const MemCell c = Value();
    switch (c.index()) {
    case 2: return std::get<qint32>(c);
    case 3: return std::get<double>(c);
    case 4: return std::get<bool>(c) ? 1 : 0;
    case 1:
    // Text uses the C-locale parse, so "1,5" gives 0.
    case 5: return parseFloat(cellText(c)).value_or(0);
    default: return 0;
    }
}

bool MemField::AsBoolean() const
{
    const MemCell c = Value();
    switch (c.index()) {
    case 2: return std::get<qint32>(c) != 0;
    case 3: return std::get<double>(c) != 0;
    case 4: return std::get<bool>(c);
    case 1:
    case 5: {
        const QString t = cellText(c);
        // Text counts as true only for "True" in any case or "1".
        return t.compare(u"True", Qt::CaseInsensitive) == 0 || t == u"1";
    }
    default: return false;
    }
}

QByteArray MemField::AsBytes() const
{
    const MemCell c = Value();
    if (const QByteArray* b = std::get_if<QByteArray>(&c))
        return *b;
    // Other cells give the UTF-8 bytes of their text; null gives empty bytes.
    return cellText(c).toUtf8();
}

bool MemField::SetText(const QString& text)
{
    if (!t_ || !valid())
        return false;
    // Text that is no valid value leaves the cell unchanged and returns false. A valid one may
    // start an edit of the current row.
    auto cell = cellFromText(text, type());
    return cell && t_->setCell(col_, std::move(*cell));
}

void MemField::SetString(const QString& value)
{
    // The result is dropped, so invalid text is ignored silently.
    SetText(value);
}

void MemField::SetInteger(qint32 value)
{
    // Text columns get the decimal text, and Boolean columns get true for any value other than 0.
    if (t_ && valid())
        t_->setCell(col_, cellFromNumber(value, true, type()));
}

void MemField::SetFloat(double value)
{
    if (!t_ || !valid())
        return;
    // NaN in an Integer column becomes null, because rounding would turn it into 0. A Float column
    // stores NaN as it is.
    if (std::isnan(value) && type() == FieldType::Integer)
        t_->setCell(col_, MemCell());
    else
        t_->setCell(col_, cellFromNumber(value, false, type()));
}

void MemField::SetBoolean(bool value)
{
    if (!t_ || !valid())
        return;
    switch (type()) {
    case FieldType::Integer: t_->setCell(col_, MemCell(qint32(value ? 1 : 0))); break;
    case FieldType::Float: t_->setCell(col_, MemCell(value ? 1.0 : 0.0)); break;
    case FieldType::Boolean: t_->setCell(col_, MemCell(value)); break;
    // Text columns get "True" or "False", and a Blob column gets those words as UTF-8 bytes.
    default: SetText(value ? QStringLiteral("True") : QStringLiteral("False")); break;
    }
}

void MemField::SetBytes(const QByteArray& value)
{
    if (!t_ || !valid())
        return;
    // Other columns decode the bytes as UTF-8 and parse the text like SetText.
    if (type() == FieldType::Blob)
        t_->setCell(col_, MemCell(value));
    else
        SetText(QString::fromUtf8(value));
}

void MemField::Clear()
{
    // Clearing can start an edit of the current row, like any other write.
    if (t_ && valid())
        t_->setCell(col_, MemCell());
}
