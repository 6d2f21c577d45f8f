#include "data/SpreadsheetReader.h"

#include "core/TextHelpers.h"
#include "data/XmlPartGuard.h"
#include "data/ZipArchive.h"
#include "platform/Memory.h"
#include "platform/PosixFiles.h"

#include <QFile>
#include <QIODevice>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>

#include <iconv.h>
#include <zip.h>

// --- SheetData -----------------------------------------------------------------

qint64 SheetStore::TextBlocks::add(QStringView text)
{
    if (text.isEmpty())
        return 0;
    if (blocks_.empty() || used_ + text.size() > kBlockChars) {
        blocks_.emplace_back(new char16_t[size_t(kBlockChars)]);
        used_ = 0;
    }
    const qint64 start = qint64(blocks_.size() - 1) * kBlockChars + used_;
    std::memcpy(blocks_.back().get() + used_, text.utf16(), size_t(text.size()) * sizeof(char16_t));
    used_ += text.size();
    return start;
}

SheetData::SheetData() = default;
SheetData::~SheetData() = default;
SheetData::SheetData(SheetData&&) noexcept = default;
SheetData& SheetData::operator=(SheetData&&) noexcept = default;

SheetRow SheetData::row(int index) const
{
    SheetRow out;
    const Row& r = rows_[size_t(index)];
    out.number = r.number;
    const size_t end = size_t(index) + 1 < rows_.size() ? size_t(rows_[size_t(index) + 1].firstCell) : cells_.size();
    // Cells stand in the order the file gave them: a later one of the same
    // column wins.
    for (size_t i = size_t(r.firstCell); i < end; ++i) {
        const Cell& c = cells_[i];
        while (out.cells.size() <= c.column)
            out.cells << QString();
        out.cells[c.column] = text_.view(c.start, c.length).toString();
    }
    while (!out.cells.isEmpty() && out.cells.last().isEmpty())
        out.cells.removeLast();
    return out;
}

QList<SheetRow> SheetData::toRows() const
{
    QList<SheetRow> out;
    out.reserve(rowCount());
    for (int i = 0; i < rowCount(); ++i)
        out.append(row(i));
    return out;
}

qint64 SheetData::memoryBytes() const
{
    return rows_.memoryBytes() + cells_.memoryBytes() + text_.memoryBytes();
}

// Everything a reader hands over goes through here, and so do the caps on
// rows, columns, a cell's length and memory.
class SheetSink {
public:
    SheetSink(SheetData& data, const SheetLimits& limits, SheetReadControl* control, SheetReadError& error)
        : d_(data), limits_(limits), control_(control), error_(error)
    {
    }

    bool fail(const char* reason, const QString& detail)
    {
        if (error_.reason.isEmpty()) {
            error_.reason = QString::fromUtf8(reason);
            error_.detail = detail;
        }
        return false;
    }

    bool cancelled()
    {
        if (control_ && control_->cancel.load())
            return !fail("已停止", QStringLiteral("the read was cancelled"));
        return false;
    }

    void progress(qint64 bytes)
    {
        if (!control_)
            return;
        control_->done += bytes;
        if (bytes > 0 && control_->moved)
            control_->moved();
    }

    // Memory the reader holds besides the cells (a workbook's shared
    // strings, sector tables), taken only when the budget allows it; `what`
    // (may be empty) tells the log what could not be held.
    bool charge(qint64 bytes, const QString& what = QString())
    {
        if (!withinBudget(bytes, what))
            return false;
        extra_ += bytes;
        return true;
    }
    // Memory charged before and given back.
    void release(qint64 bytes) { extra_ -= bytes; }

    // Starts row `number` (from 1); cells of the same row may follow later.
    bool row(qint64 number)
    {
        if (number < 1 || number > limits_.maxRows)
            return fail("行数太多", QStringLiteral("row %1 is past the cap of %2 rows").arg(number).arg(limits_.maxRows));
        // A row that kept no cell leaves no trace; the row before it may go
        // on (the cells of one row may stand around an empty cell of another).
        if (!d_.rows_.empty() && size_t(d_.rows_.back().firstCell) == d_.cells_.size())
            d_.rows_.pop_back();
        if (!d_.rows_.empty() && d_.rows_.back().number == number)
            return true;
        if (!d_.rows_.empty() && d_.rows_.back().number > number)
            unsorted_ = true;
        if (!withinBudget(d_.rows_.growth()))
            return false;
        d_.rows_.push_back({qint32(number), qint32(d_.cells_.size())});
        if (++rowsSeen_ % 4096 == 0 && cancelled())
            return false;
        return true;
    }

    // A cell of the current row (column from 0).
    bool cell(qint64 column, QStringView text)
    {
        if (column < 0 || column >= limits_.maxColumns)
            return fail("列数太多",
                        QStringLiteral("column %1 is past the cap of %2 columns").arg(column + 1).arg(limits_.maxColumns));
        if (text.size() > limits_.maxCellChars || text.size() > SheetStore::TextBlocks::kBlockChars)
            return fail("单元格内容太长", QStringLiteral("a cell of %1 characters, more than %2")
                                                   .arg(text.size())
                                                   .arg(limits_.maxCellChars));
        if (text.isEmpty() || column >= limits_.keepColumns)
            return true;
        if (d_.rows_.empty() && !row(1))
            return false;
        if (!withinBudget(d_.cells_.growth() + d_.text_.growth(text.size())))
            return false;
        const qint64 start = d_.text_.add(text);
        d_.cells_.push_back({start, qint32(text.size()), qint32(column)});
        return true;
    }

    // The rows in the sheet's order, each once: the cells of rows that came
    // out of order are moved in place, rows of one number merged, the cells
    // of each in the file's order (the later of one column wins). Only two
    // indexes per row and a bit per cell are taken besides, charged.
    bool finish()
    {
        if (!d_.rows_.empty() && size_t(d_.rows_.back().firstCell) == d_.cells_.size())
            d_.rows_.pop_back();
        if (!unsorted_)
            return true;
        auto& rows = d_.rows_;
        auto& cells = d_.cells_;
        const size_t n = rows.size();
        const qint64 scratch = qint64(n) * 2 * qint64(sizeof(qint32)) + qint64(cells.size() / 8 + sizeof(size_t));
        if (!charge(scratch))
            return false;
        const auto firstOf = [&rows](size_t k) { return size_t(rows[k].firstCell); };
        const auto endOf = [&](size_t k) { return k + 1 < n ? firstOf(k + 1) : cells.size(); };
        bool ok = true;
        {
            // The segments (rows as they came) by row number, in the file's
            // order within one number.
            std::vector<qint32> order(n);
            for (size_t k = 0; k < n; ++k)
                order[k] = qint32(k);
            std::sort(order.begin(), order.end(), [&rows](qint32 a, qint32 b) {
                return rows[size_t(a)].number != rows[size_t(b)].number
                    ? rows[size_t(a)].number < rows[size_t(b)].number
                    : a < b;
            });
            // Where each segment's cells go.
            std::vector<qint32> dest(n);
            qint64 at = 0;
            for (qint32 k : order) {
                dest[size_t(k)] = qint32(at);
                at += qint64(endOf(size_t(k)) - firstOf(size_t(k)));
            }
            // Each cell to its place, cycle by cycle.
            std::vector<bool> placed(cells.size());
            const auto segmentOf = [&](size_t cell) {
                size_t low = 0, high = n; // the last segment starting at or before `cell`
                while (high - low > 1) {
                    const size_t mid = low + (high - low) / 2;
                    (firstOf(mid) <= cell ? low : high) = mid;
                }
                return low;
            };
            for (size_t p = 0; p < cells.size() && ok; ++p) {
                if (placed[p])
                    continue;
                SheetData::Cell carried = cells[p];
                size_t from = p;
                for (;;) {
                    const size_t k = segmentOf(from);
                    const size_t to = size_t(dest[k]) + (from - firstOf(k));
                    placed[to] = true;
                    if (to == p) {
                        cells[p] = carried;
                        break;
                    }
                    std::swap(carried, cells[to]);
                    from = to;
                }
                if (p % 65536 == 0 && cancelled())
                    ok = false;
            }
            // The rows in order, one per number.
            if (ok) {
                at = 0;
                for (size_t i = 0; i < n; ++i) {
                    const size_t k = size_t(order[i]);
                    const qint64 size = qint64(endOf(k) - firstOf(k));
                    order[i] = rows[k].number;
                    dest[i] = qint32(at);
                    at += size;
                }
                size_t kept = 0;
                for (size_t i = 0; i < n; ++i)
                    if (kept == 0 || rows[kept - 1].number != order[i])
                        rows[kept++] = {order[i], dest[i]};
                rows.truncate(kept);
            }
        }
        release(scratch);
        return ok;
    }

private:
    bool withinBudget(qint64 more, const QString& what = QString())
    {
        const qint64 total = d_.memoryBytes() + extra_ + more;
        if (total > limits_.maxMemoryBytes)
            return fail("数据太多，超出内存限制",
                        QStringLiteral("the sheet needs more than %1 bytes of memory").arg(limits_.maxMemoryBytes)
                            + (what.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(what)));
        return true;
    }

    SheetData& d_;
    const SheetLimits& limits_;
    SheetReadControl* control_;
    SheetReadError& error_;
    qint64 extra_ = 0;
    qint64 rowsSeen_ = 0;
    bool unsorted_ = false;
};

SheetData SheetData::fromRows(const QList<SheetRow>& rows)
{
    SheetData data;
    SheetLimits limits;
    limits.maxMemoryBytes = std::numeric_limits<qint64>::max();
    SheetReadError error;
    SheetSink sink(data, limits, nullptr, error);
    for (const SheetRow& r : rows) {
        sink.row(r.number);
        for (int c = 0; c < r.cells.size(); ++c)
            sink.cell(c, r.cells.at(c));
    }
    sink.finish();
    return data;
}

namespace {

const QByteArray kCfbMagic = QByteArray::fromHex("D0CF11E0A1B11AE1");
const QByteArray kZipMagic("PK\x03\x04", 4);
constexpr qint64 kChunk = 1 << 20;
constexpr qint64 kRatioFloor = 1 << 20;
// What a reader's own working buffers may take, with the allocator's slack,
// charged for the whole read besides what it charges as it goes:
// .xls: two records of up to 64 KiB, the string being read, a sector;
// .xlsx: libzip's inflating, the XML reader's read buffers, a cell's text
// (what the XML reader keeps of its longest tag or text run is charged
// apart, see PartDevice); CSV: a 1 MiB chunk of the file and its decoded
// text (up to 4 MiB on the way from GB18030), a field.
constexpr qint64 kXlsBuffers = 1 << 20;
constexpr qint64 kXlsxBuffers = 2 << 20;
constexpr qint64 kCsvBuffers = 8 << 20;

quint16 u16(const char* p)
{
    return quint16(quint8(p[0]) | (quint8(p[1]) << 8));
}
quint32 u32(const char* p)
{
    return quint32(u16(p)) | (quint32(u16(p + 2)) << 16);
}

// Memory a reader holds besides the cells, charged to the budget while it
// is held.
class Charged {
public:
    explicit Charged(SheetSink& sink) : sink_(sink) {}
    ~Charged() { sink_.release(bytes_); }
    Charged(const Charged&) = delete;
    Charged& operator=(const Charged&) = delete;

    bool take(qint64 bytes, const QString& what = QString())
    {
        if (bytes <= 0)
            return true;
        if (!sink_.charge(bytes, what))
            return false;
        bytes_ += bytes;
        return true;
    }
    // Gives back all it took.
    void drop()
    {
        sink_.release(bytes_);
        bytes_ = 0;
    }

private:
    SheetSink& sink_;
    qint64 bytes_ = 0;
};

// Shared strings, held as the cells are: their text in large blocks, a few
// bytes each besides.
class StringTable {
public:
    explicit StringTable(SheetSink& sink) : sink_(sink), held_(sink) {}

    bool add(QStringView text)
    {
        if (text.size() > SheetStore::TextBlocks::kBlockChars)
            return sink_.fail("单元格内容太长", QStringLiteral("a shared string of %1 characters").arg(text.size()));
        if (!held_.take(spans_.growth() + text_.growth(text.size())))
            return false;
        spans_.push_back({text_.add(text), qint32(text.size())});
        return true;
    }
    qint64 size() const { return qint64(spans_.size()); }
    QStringView at(qint64 index) const
    {
        const Span& s = spans_[size_t(index)];
        return text_.view(s.start, s.length);
    }

private:
    struct Span {
        qint64 start;
        qint32 length;
    };
    SheetSink& sink_;
    Charged held_;
    SheetStore::Chunked<Span> spans_;
    SheetStore::TextBlocks text_;
};

// --- .xls: the compound file -----------------------------------------------------

class CompoundFile;

// One stream of a compound file, read where it lies: the chain of its
// units (sectors, or the 64-byte sectors of the mini stream) is listed
// once, and a read fetches one unit at a time.
class CfbStream {
public:
    qint64 size() const { return size_; }
    // `n` bytes from `at`; false past the end, or when a unit cannot be
    // read (`failed()`, the sink has the reason).
    bool read(qint64 at, char* out, qint64 n);
    bool failed() const { return failed_; }

private:
    friend class CompoundFile;
    bool fetch(qint64 unit);

    CompoundFile* file_ = nullptr;
    CfbStream* container_ = nullptr; // the mini stream's, for a stream in it
    std::vector<quint32> units_;
    int unitBytes_ = 512;
    qint64 size_ = 0;
    QByteArray buffer_;
    qint64 cached_ = -1;
    quint32 fetched_ = 0;
    bool failed_ = false;
};

// Finds one stream of a compound file, every index and chain checked
// against the file's size. The FAT and the streams' unit lists are held,
// charged.
class CompoundFile {
public:
    CompoundFile(QFile& file, SheetSink& sink) : file_(file), sink_(sink), held_(sink) {}

    bool streamNamed(const QStringList& names, CfbStream& out, QString& found)
    {
        const qint64 size = file_.size();
        if (size < 512 || !readAt(0, 512, header_))
            return damaged("the header is short");
        const int shift = u16(header_.constData() + 30);
        const int miniShift = u16(header_.constData() + 32);
        if ((shift != 9 && shift != 12) || miniShift != 6)
            return damaged("unknown sector sizes");
        sector_ = 1 << shift;
        sectors_ = quint32((size - 1) / sector_); // after the header
        if (!readFat())
            return false;
        CfbStream dir;
        if (!open(dir, u32(header_.constData() + 48), qint64(sectors_) * sector_))
            return false;
        char e[128];
        for (qint64 at = 0; at + 128 <= dir.size(); at += 128) {
            if (!dir.read(at, e, 128))
                return false;
            const int nameBytes = std::min<int>(u16(e + 64), 64);
            const int type = quint8(e[66]);
            QString name;
            for (int i = 0; i + 1 < nameBytes - 1; i += 2)
                name += QChar(u16(e + i));
            const quint32 start = u32(e + 116);
            const qint64 streamSize = qint64(u32(e + 120));
            if (type == 5 && at == 0) {
                rootStart_ = start;
                rootSize_ = streamSize;
                continue;
            }
            if (type != 2 || !names.contains(name, Qt::CaseInsensitive))
                continue;
            if (streamSize > size)
                return damaged("a stream claims more bytes than the file has");
            found = name;
            if (streamSize < qint64(u32(header_.constData() + 56)))
                return miniStream(start, streamSize, out);
            if (!open(out, start, streamSize))
                return false;
            out.size_ = std::min(out.size_, streamSize);
            return true;
        }
        return sink_.fail("不是Excel工作簿", QStringLiteral("no workbook stream in the compound file"));
    }

    // Sector `index` into `out`, a whole sector (a last sector cut short is
    // read as if filled with zeros).
    bool readSector(quint32 index, QByteArray& out)
    {
        if (index >= sectors_)
            return damaged("a sector index past the end");
        if (!file_.seek(qint64(index + 1) * sector_))
            return damaged("a sector past the end");
        out = file_.read(sector_);
        if (out.isEmpty())
            return damaged("a short sector");
        out.append(QByteArray(sector_ - out.size(), '\0'));
        sink_.progress(sector_);
        return true;
    }

    SheetSink& sink() { return sink_; }

private:
    bool damaged(const char* what) { return sink_.fail("文件已损坏", QStringLiteral("damaged .xls: ") + QLatin1String(what)); }

    bool readAt(qint64 offset, qint64 length, QByteArray& out)
    {
        if (!file_.seek(offset))
            return false;
        out = file_.read(length);
        return out.size() == length;
    }

    bool readFat()
    {
        const quint32 fatSectors = u32(header_.constData() + 44);
        if (fatSectors > sectors_)
            return damaged("more FAT sectors than the file holds");
        if (!held_.take(qint64(fatSectors) * (4 + sector_)))
            return false;
        std::vector<quint32> fatIndexes;
        fatIndexes.reserve(fatSectors);
        for (int i = 0; i < 109 && fatIndexes.size() < fatSectors; ++i)
            fatIndexes.push_back(u32(header_.constData() + 76 + 4 * i));
        quint32 difat = u32(header_.constData() + 68);
        quint32 steps = 0;
        QByteArray bytes;
        while (fatIndexes.size() < fatSectors) {
            if (difat >= sectors_ || ++steps > sectors_)
                return damaged("a broken DIFAT chain");
            if (!readSector(difat, bytes))
                return false;
            const int per = sector_ / 4 - 1;
            for (int i = 0; i < per && fatIndexes.size() < fatSectors; ++i)
                fatIndexes.push_back(u32(bytes.constData() + 4 * i));
            difat = u32(bytes.constData() + 4 * per);
        }
        fat_.reserve(fatIndexes.size() * size_t(sector_ / 4));
        for (quint32 index : fatIndexes) {
            if (!readSector(index, bytes))
                return false;
            for (int i = 0; i < sector_ / 4; ++i)
                fat_.push_back(u32(bytes.constData() + 4 * i));
            if (fat_.size() % (1 << 20) == 0 && sink_.cancelled())
                return false;
        }
        return true;
    }

    // The stream of sectors chained from `start`, at most `limit` bytes'
    // worth (and a sector); its size is that of its sectors.
    bool open(CfbStream& out, quint32 start, qint64 limit)
    {
        quint32 count = 0;
        for (quint32 index = start, steps = 0; index != 0xFFFFFFFE; index = fat_[index]) {
            if (index >= fat_.size() || ++steps > sectors_)
                return damaged("a broken sector chain");
            if (qint64(count) * sector_ >= limit + sector_)
                return damaged("a chain longer than its stream");
            if (index >= sectors_)
                return damaged("a sector index past the end");
            ++count;
            if (steps % (1 << 20) == 0 && sink_.cancelled())
                return false;
        }
        if (!held_.take(qint64(count) * 4))
            return false;
        out = CfbStream();
        out.file_ = this;
        out.unitBytes_ = sector_;
        out.units_.reserve(count);
        for (quint32 index = start; out.units_.size() < count; index = fat_[index])
            out.units_.push_back(index);
        out.size_ = qint64(count) * sector_;
        return true;
    }

    // A stream below the cut-off size, in 64-byte sectors of the mini
    // stream (itself the root entry's stream), chained by the mini FAT.
    bool miniStream(quint32 start, qint64 size, CfbStream& out)
    {
        CfbStream miniFat;
        if (!open(container_, rootStart_, std::min<qint64>(rootSize_, file_.size()))
            || !open(miniFat, u32(header_.constData() + 60), file_.size()))
            return false;
        const qint64 units = (size + 63) / 64;
        if (!held_.take(units * 4))
            return false;
        out = CfbStream();
        out.file_ = this;
        out.container_ = &container_;
        out.unitBytes_ = 64;
        out.units_.reserve(size_t(units));
        quint32 index = start;
        quint32 steps = 0;
        while (index != 0xFFFFFFFE && qint64(out.units_.size()) < units) {
            char next[4];
            if (qint64(index) * 4 + 4 > miniFat.size() || qint64(index) * 64 + 64 > container_.size()
                || ++steps > 1u << 20)
                return damaged("a broken mini-stream chain");
            if (!miniFat.read(qint64(index) * 4, next, 4))
                return false;
            out.units_.push_back(index);
            index = u32(next);
        }
        if (qint64(out.units_.size()) < units)
            return damaged("a short mini stream");
        out.size_ = size;
        return true;
    }

    QFile& file_;
    SheetSink& sink_;
    Charged held_;
    QByteArray header_;
    int sector_ = 512;
    quint32 sectors_ = 0;
    std::vector<quint32> fat_;
    quint32 rootStart_ = 0xFFFFFFFE;
    qint64 rootSize_ = 0;
    CfbStream container_;
};

bool CfbStream::fetch(qint64 unit)
{
    const quint32 index = units_[size_t(unit)];
    if (container_) {
        buffer_.resize(unitBytes_);
        return container_->read(qint64(index) * unitBytes_, buffer_.data(), unitBytes_);
    }
    if (++fetched_ % 256 == 0 && file_->sink().cancelled())
        return false;
    return file_->readSector(index, buffer_);
}

bool CfbStream::read(qint64 at, char* out, qint64 n)
{
    if (failed_ || at < 0 || n < 0 || at + n > size_)
        return false;
    while (n > 0) {
        const qint64 unit = at / unitBytes_;
        const qint64 offset = at % unitBytes_;
        if (unit != cached_) {
            cached_ = -1;
            if (!fetch(unit)) {
                failed_ = true;
                return false;
            }
            cached_ = unit;
        }
        const qint64 take = std::min(n, unitBytes_ - offset);
        std::memcpy(out, buffer_.constData() + offset, size_t(take));
        out += take;
        at += take;
        n -= take;
    }
    return true;
}

// --- .xls: BIFF8 records ---------------------------------------------------------

constexpr quint16 kBof = 0x0809, kEof = 0x000A, kBoundSheet = 0x0085, kSst = 0x00FC, kContinue = 0x003C,
                  kLabelSst = 0x00FD, kLabel = 0x0204, kRString = 0x00D6, kNumber = 0x0203, kRk = 0x027E,
                  kMulRk = 0x00BD, kBoolErr = 0x0205, kFormula = 0x0006, kString = 0x0207, kFilePass = 0x002F;

// The records one string may take. The longest string (32,767 characters
// of two bytes), its formatting runs and its phonetic part fill a few dozen
// records as writers make them (up to 8,224 bytes each); no real string
// crosses a thousand.
constexpr int kMaxStringRecords = 1024;

struct Record {
    quint16 type = 0;
    const char* data = nullptr; // good until the next record is read
    int size = 0;
};

// Walks the records of a workbook stream from an offset, one at a time.
class Records {
public:
    Records(CfbStream& stream, qint64 at) : s_(stream), at_(at), data_(65536, Qt::Uninitialized) {}
    // False at the end of the stream, at a record that overruns it, or when
    // the stream cannot be read (`CfbStream::failed()`).
    bool next(Record& r)
    {
        quint16 type = 0, size = 0;
        if (!header(type, size) || at_ + 4 + size > s_.size() || !s_.read(at_ + 4, data_.data(), size))
            return false;
        r = {type, data_.constData(), size};
        at_ += 4 + size;
        haveHeader_ = false;
        return true;
    }
    // The type of the next record (0 at the end).
    quint16 peek()
    {
        quint16 type = 0, size = 0;
        return header(type, size) ? type : 0;
    }

private:
    bool header(quint16& type, quint16& size)
    {
        if (!haveHeader_) {
            if (at_ + 4 > s_.size() || !s_.read(at_, head_, 4))
                return false;
            haveHeader_ = true;
        }
        type = u16(head_);
        size = u16(head_ + 2);
        return true;
    }

    CfbStream& s_;
    qint64 at_;
    QByteArray data_;
    char head_[4] = {};
    bool haveHeader_ = false;
};

// Reads across a record and its CONTINUE records as they come, holding
// only the current one: bytes, and the characters of a string, whose
// option byte repeats at each new record. One string may cross no more
// than kMaxStringRecords records.
class Continued {
public:
    Continued(Records& records, const Record& first, int skip)
        : records_(records), data_(first.data + skip), size_(first.size - skip)
    {
    }

    // A new string starts: its records are counted from here.
    void startString() { crossed_ = 0; }

    bool bytes(qint64 n, char* out = nullptr)
    {
        while (n > 0) {
            if (!ensure())
                return false;
            const int take = int(std::min<qint64>(n, size_ - pos_));
            if (out) {
                std::memcpy(out, data_ + pos_, size_t(take));
                out += take;
            }
            pos_ += take;
            n -= take;
        }
        return true;
    }
    bool u8(quint8& v)
    {
        char c;
        if (!bytes(1, &c))
            return false;
        v = quint8(c);
        return true;
    }
    bool u16v(quint16& v)
    {
        char b[2];
        if (!bytes(2, b))
            return false;
        v = u16(b);
        return true;
    }
    bool u32v(quint32& v)
    {
        char b[4];
        if (!bytes(4, b))
            return false;
        v = u32(b);
        return true;
    }

    // An XLUnicodeRichExtendedString (with runs and extension data).
    bool richString(QString& out, int maxChars)
    {
        quint16 count;
        quint8 flags;
        if (!u16v(count) || !u8(flags))
            return false;
        if (count > maxChars) {
            tooLong_ = true;
            return false;
        }
        quint16 runs = 0;
        quint32 ext = 0;
        if ((flags & 0x08) && !u16v(runs))
            return false;
        if ((flags & 0x04) && !u32v(ext))
            return false;
        if (!chars(count, (flags & 0x01) != 0, out))
            return false;
        return bytes(qint64(runs) * 4) && (ext <= 0x7FFFFFFF && bytes(qint64(ext)));
    }

    // `count` characters; at a record boundary the next record starts with
    // its own option byte.
    bool chars(int count, bool wide, QString& out)
    {
        out.clear();
        out.reserve(count);
        while (count > 0) {
            if (pos_ >= size_) {
                if (!nextRecord())
                    return false;
                quint8 flags;
                if (!u8(flags))
                    return false;
                wide = (flags & 0x01) != 0;
            }
            const char* p = data_ + pos_;
            const int left = size_ - pos_;
            const int take = std::min(count, wide ? left / 2 : left);
            if (take <= 0)
                return false;
            for (int i = 0; i < take; ++i)
                out += wide ? QChar(u16(p + 2 * i)) : QChar(quint8(p[i]));
            pos_ += wide ? take * 2 : take;
            count -= take;
        }
        return true;
    }

    bool atEnd() { return pos_ >= size_ && records_.peek() != kContinue; }
    // Goes past what is left of the chain.
    bool skipRest()
    {
        pos_ = size_;
        while (records_.peek() == kContinue)
            if (!nextRecord())
                return false;
        return true;
    }
    bool tooLong() const { return tooLong_; }
    bool tooManyRecords() const { return tooMany_; }

private:
    bool nextRecord()
    {
        if (records_.peek() != kContinue)
            return false;
        if (++crossed_ > kMaxStringRecords) {
            tooMany_ = true;
            return false;
        }
        Record r;
        if (!records_.next(r))
            return false;
        data_ = r.data;
        size_ = r.size;
        pos_ = 0;
        return true;
    }
    bool ensure()
    {
        while (pos_ >= size_)
            if (!nextRecord())
                return false;
        return true;
    }

    Records& records_;
    const char* data_;
    int size_;
    int pos_ = 0;
    int crossed_ = 0;
    bool tooLong_ = false;
    bool tooMany_ = false;
};

double rkValue(quint32 rk)
{
    double v;
    if (rk & 2) {
        v = double(qint32(rk) >> 2);
    } else {
        const quint64 bits = quint64(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 1) ? v / 100 : v;
}

bool readXls(QFile& file, SheetSink& sink, const SheetLimits& limits)
{
    Charged buffers(sink);
    if (!buffers.take(kXlsBuffers))
        return false;
    CompoundFile cf(file, sink);
    CfbStream stream;
    QString name;
    if (!cf.streamNamed({QStringLiteral("Workbook"), QStringLiteral("Book")}, stream, name))
        return false;
    if (name.compare(QLatin1String("Workbook"), Qt::CaseInsensitive) != 0)
        return sink.fail("不支持的旧版Excel格式", QStringLiteral("a BIFF5 workbook (Excel 95 or older)"));
    const auto damaged = [&sink](const QString& what) {
        return sink.fail("文件已损坏", QStringLiteral("damaged workbook: ") + what);
    };
    // A record chain that could not be read: the stream failed (the sink
    // has the reason), the chain ran longer than a string needs, or `what`.
    const auto chainFault = [&](const Continued& chain, const QString& what) {
        if (stream.failed())
            return false;
        if (chain.tooManyRecords())
            return damaged(QStringLiteral("a record followed by more CONTINUE records than a string needs"));
        return damaged(what);
    };
    Records globals(stream, 0);
    Record r;
    if (!globals.next(r) || r.type != kBof || r.size < 4 || u16(r.data) != 0x0600)
        return stream.failed() ? false : sink.fail("不支持的旧版Excel格式", QStringLiteral("not a BIFF8 workbook"));
    StringTable strings(sink);
    qint64 sheetAt = -1;
    while (globals.next(r) && r.type != kEof) {
        if (r.type == kFilePass)
            return sink.fail("工作簿已加密", QStringLiteral("the workbook is protected"));
        if (r.type == kBoundSheet && r.size >= 6 && sheetAt < 0 && quint8(r.data[5]) == 0)
            sheetAt = u32(r.data);
        if (r.type == kSst) {
            Continued sst(globals, r, 0);
            quint32 total, unique;
            if (!sst.u32v(total) || !sst.u32v(unique))
                return chainFault(sst, QStringLiteral("short SST"));
            QString text;
            for (quint32 i = 0; i < unique && !sst.atEnd(); ++i) {
                sst.startString();
                if (!sst.richString(text, limits.maxCellChars)) {
                    if (sst.tooLong())
                        return sink.fail("单元格内容太长",
                                         QStringLiteral("a shared string longer than %1 characters").arg(limits.maxCellChars));
                    return chainFault(sst, QStringLiteral("shared string %1").arg(i));
                }
                if (!strings.add(text))
                    return false;
                if (i % 4096 == 0 && sink.cancelled())
                    return false;
            }
            sst.startString();
            if (!sst.skipRest())
                return chainFault(sst, QStringLiteral("the end of the SST"));
        }
    }
    if (stream.failed())
        return false;
    if (sheetAt < 0 || sheetAt >= stream.size())
        return sink.fail("工作簿中没有工作表", QStringLiteral("the workbook has no worksheet"));
    Records sheet(stream, sheetAt);
    if (!sheet.next(r) || r.type != kBof)
        return stream.failed() ? false : damaged(QStringLiteral("the sheet does not start with BOF"));
    // The text of a LABEL, RSTRING or STRING record (an XLUnicodeString)
    // from `skip` bytes into it, and the CONTINUE records after it.
    auto unicodeText = [&](const Record& first, int skip, QString& value) {
        Continued text(sheet, first, skip);
        quint16 length;
        quint8 flags;
        if (!text.u16v(length) || !text.u8(flags))
            return chainFault(text, QStringLiteral("a short text record"));
        if (length > limits.maxCellChars)
            return sink.fail("单元格内容太长", QStringLiteral("a text longer than %1 characters").arg(limits.maxCellChars));
        if (!text.chars(length, (flags & 0x01) != 0, value))
            return chainFault(text, QStringLiteral("a short text"));
        return text.skipRest() || chainFault(text, QStringLiteral("a text record"));
    };
    qint64 count = 0;
    auto put = [&sink](int row, int column, QStringView text) { return sink.row(row + 1) && sink.cell(column, text); };
    quint16 pendingRow = 0, pendingColumn = 0;
    bool pendingString = false;
    QString value;
    while (sheet.next(r) && r.type != kEof) {
        if (++count % 65536 == 0) {
            sink.progress(0);
            if (sink.cancelled())
                return false;
        }
        if (r.size < 6 && r.type != kString)
            continue;
        const int row = r.size >= 2 ? u16(r.data) : 0;
        const int column = r.size >= 4 ? u16(r.data + 2) : 0;
        switch (r.type) {
        case kLabelSst: {
            if (r.size < 10)
                return damaged(QStringLiteral("short LABELSST"));
            const quint32 index = u32(r.data + 6);
            if (index >= strings.size())
                return damaged(QStringLiteral("a shared-string index out of range in row %1").arg(row + 1));
            if (!put(row, column, strings.at(index)))
                return false;
            break;
        }
        case kLabel:
        case kRString:
            if (!unicodeText(r, 6, value) || !put(row, column, value))
                return false;
            break;
        case kNumber:
            if (r.size >= 14) {
                double v;
                std::memcpy(&v, r.data + 6, sizeof v);
                if (!put(row, column, SpreadsheetNumberText(v)))
                    return false;
            }
            break;
        case kRk:
            if (r.size >= 10 && !put(row, column, SpreadsheetNumberText(rkValue(u32(r.data + 6)))))
                return false;
            break;
        case kMulRk: {
            const int n = (r.size - 6) / 6;
            for (int i = 0; i < n; ++i)
                if (!put(row, column + i, SpreadsheetNumberText(rkValue(u32(r.data + 4 + 6 * i + 2)))))
                    return false;
            break;
        }
        case kBoolErr:
            if (r.size >= 8 && r.data[7] == 0
                && !put(row, column, r.data[6] ? QStringLiteral("TRUE") : QStringLiteral("FALSE")))
                return false;
            break;
        case kFormula:
            if (r.size >= 14) {
                const char* v = r.data + 6;
                if (u16(v + 6) == 0xFFFF) {
                    if (v[0] == 0) {
                        pendingString = true;
                        pendingRow = quint16(row);
                        pendingColumn = quint16(column);
                    } else if (v[0] == 1 && !put(row, column, v[2] ? QStringLiteral("TRUE") : QStringLiteral("FALSE"))) {
                        return false;
                    }
                } else {
                    double d;
                    std::memcpy(&d, v, sizeof d);
                    if (!put(row, column, SpreadsheetNumberText(d)))
                        return false;
                }
            }
            break;
        case kString: {
            if (!pendingString)
                break;
            pendingString = false;
            if (!unicodeText(r, 0, value) || !put(pendingRow, pendingColumn, value))
                return false;
            break;
        }
        default:
            break;
        }
    }
    return !stream.failed();
}

// --- .xlsx ------------------------------------------------------------------------

// One part of the package, unpacked as it is read, under the caps: its
// claimed size and ratio before anything is read, then what actually comes,
// the total of the parts read, and every piece through XmlPartGuard before
// the XML reader sees it.
class PartDevice : public QIODevice {
public:
    PartDevice(zip_t* zip, SheetSink& sink, const SheetLimits& limits, qint64& unpacked)
        : zip_(zip),
          sink_(sink),
          limits_(limits),
          unpacked_(unpacked),
          held_(sink)
    {
    }
    ~PartDevice() override
    {
        if (file_)
            zip_fclose(file_);
    }

    bool openPart(const QString& name)
    {
        name_ = name;
        const QByteArray n = name.toUtf8();
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(zip_, n.constData(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)
            || !(st.valid & ZIP_STAT_COMP_SIZE))
            return sink_.fail("文件已损坏", QStringLiteral("part %1 missing").arg(QuoteForLog(name)));
        claimed_ = qint64(st.size);
        if (claimed_ > limits_.maxPartBytes || unpacked_ + claimed_ > limits_.maxUnpackedBytes)
            return sink_.fail("解压后的内容太大", QStringLiteral("part %1 claims %2 bytes").arg(QuoteForLog(name)).arg(claimed_));
        if (limits_.maxRatio > 0 && claimed_ > kRatioFloor
            && claimed_ / std::max<qint64>(1, qint64(st.comp_size)) > limits_.maxRatio)
            return sink_.fail("压缩比异常", QStringLiteral("part %1 packs too tightly").arg(QuoteForLog(name)));
        file_ = zip_fopen(zip_, n.constData(), 0);
        if (!file_)
            return sink_.fail("文件已损坏", QStringLiteral("part %1 unreadable").arg(QuoteForLog(name)));
        return open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return true; }
    qint64 claimed() const { return claimed_; }
    bool failed() const { return failed_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (failed_ || !file_)
            return -1;
        if (sink_.cancelled())
            return stop();
        const zip_int64_t n = zip_fread(file_, data, zip_uint64_t(std::min<qint64>(maxSize, 64 * 1024)));
        if (n < 0) {
            sink_.fail("文件已损坏", QStringLiteral("part %1 is damaged").arg(QuoteForLog(name_)));
            return stop();
        }
        read_ += n;
        unpacked_ += n;
        sink_.progress(n);
        if (read_ > claimed_) {
            sink_.fail("文件已损坏", QStringLiteral("part %1 inflates past its size").arg(QuoteForLog(name_)));
            return stop();
        }
        // Checked before the XML reader sees it; what the readers will hold
        // for the longest tag or text run is charged first.
        if (!guard_.feed(data, n)) {
            sink_.fail(guard_.reason(), QStringLiteral("part %1: %2").arg(QuoteForLog(name_), guard_.detail()));
            return stop();
        }
        if (guard_.heldBytes() > charged_
            && !held_.take(guard_.heldBytes() - charged_,
                           QStringLiteral("part %1 holds markup or a text run the XML reader would keep in %2 bytes")
                               .arg(QuoteForLog(name_))
                               .arg(guard_.heldBytes())))
            return stop();
        charged_ = guard_.heldBytes();
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 stop()
    {
        failed_ = true;
        return -1;
    }

    zip_t* zip_;
    SheetSink& sink_;
    const SheetLimits& limits_;
    qint64& unpacked_;
    zip_file_t* file_ = nullptr;
    QString name_;
    qint64 claimed_ = 0;
    qint64 read_ = 0;
    XmlPartGuard guard_;
    Charged held_;
    qint64 charged_ = 0;
    bool failed_ = false;
};

QStringView localName(QStringView qualified)
{
    const qsizetype colon = qualified.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? qualified : qualified.mid(colon + 1);
}

// Walks the elements of one part; `onStart`, `onText` and `onEnd` see the
// local names, the path of open elements and the text. False when the part
// is refused or damaged.
struct XmlWalk {
    std::vector<QString> open; // the local names of the open elements, outermost first
    std::function<bool(QStringView name, const QXmlStreamAttributes& attributes)> onStart;
    std::function<bool(QStringView text)> onText;
    std::function<bool(QStringView name)> onEnd;
};

bool walkPart(zip_t* zip, const QString& part, SheetSink& sink, const SheetLimits& limits, qint64& unpacked,
              XmlWalk& walk)
{
    PartDevice device(zip, sink, limits, unpacked);
    if (!device.openPart(part))
        return false;
    QXmlStreamReader xml(&device);
    xml.setNamespaceProcessing(false);
    std::vector<QString>& open = walk.open;
    open.clear();
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::Invalid)
            break;
        switch (token) {
        case QXmlStreamReader::StartDocument:
            // The guard reads the bytes as UTF-8; a part in any other
            // encoding is refused before the reader reads a tag in it.
            if (!xml.documentEncoding().isEmpty()
                && QStringConverter::encodingForName(xml.documentEncoding().toLatin1().constData())
                    != QStringConverter::Utf8)
                return sink.fail("XML内容不受支持", QStringLiteral("part %1 is in the encoding %2")
                                                     .arg(QuoteForLog(part), QuoteForLog(xml.documentEncoding(), 40)));
            break;
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return sink.fail("XML内容不受支持", QStringLiteral("part %1 declares or uses entities").arg(QuoteForLog(part)));
        case QXmlStreamReader::StartElement:
            if (int(open.size()) >= limits.maxDepth)
                return sink.fail("XML嵌套太深", QStringLiteral("part %1 nests deeper than %2").arg(QuoteForLog(part)).arg(limits.maxDepth));
            open.emplace_back(localName(xml.qualifiedName()).toString());
            if (walk.onStart && !walk.onStart(open.back(), xml.attributes()))
                return false;
            break;
        case QXmlStreamReader::EndElement:
            if (walk.onEnd && !walk.onEnd(open.back()))
                return false;
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            if (walk.onText && !walk.onText(xml.text()))
                return false;
            break;
        default:
            break;
        }
    }
    if (device.failed())
        return false;
    if (xml.hasError())
        return sink.fail("文件已损坏", QStringLiteral("part %1: %2").arg(QuoteForLog(part), QuoteForLog(xml.errorString())));
    return true;
}

// "E12" gives column 4 and row 12.
bool cellReference(QStringView ref, qint64& column, qint64& row)
{
    column = 0;
    row = 0;
    qsizetype i = 0;
    int letters = 0, digits = 0;
    while (i < ref.size() && ref[i] >= QLatin1Char('A') && ref[i] <= QLatin1Char('Z') && letters < 4) {
        column = column * 26 + (ref[i].unicode() - 'A' + 1);
        ++i;
        ++letters;
    }
    while (i < ref.size() && ref[i].isDigit() && digits < 8) {
        row = row * 10 + (ref[i].unicode() - '0');
        ++i;
        ++digits;
    }
    if (i != ref.size() || letters == 0 || digits == 0 || row < 1)
        return false;
    --column;
    return true;
}

// The longest name a zip entry can have, in bytes; a relationship's target
// names an entry, and each of its characters takes at least one byte.
constexpr qsizetype kMaxEntryName = 65535;

QString resolveTarget(QStringView target)
{
    if (target.startsWith(QLatin1Char('/')))
        return target.mid(1).toString();
    return QStringLiteral("xl/") + target.toString();
}

// Text gathered for one cell or shared string of `part`, refused past the
// cap at once.
struct TextCollector {
    QString text;
    bool on = false;
    int cap = 0;
    const QString* part = nullptr;
    bool add(QStringView more, SheetSink& sink)
    {
        if (!on)
            return true;
        if (text.size() + more.size() > cap)
            return sink.fail("单元格内容太长", QStringLiteral("part %1: a cell's text longer than %2 characters")
                                                   .arg(QuoteForLog(*part))
                                                   .arg(cap));
        text += more;
        return true;
    }
};

bool readXlsx(QFile& file, SheetSink& sink, const SheetLimits& limits, SheetReadControl* control)
{
    Charged buffers(sink);
    if (!buffers.take(kXlsxBuffers))
        return false;
    // The file stays the one opened for the read: its directory is checked
    // from it first, what libzip will hold for it charged while the package
    // is open, and libzip reads that same open file.
    ZipDirectory directory;
    if (!CheckZipDirectory(file, limits.maxParts, limits.maxMemoryBytes, directory))
        return directory.tooLarge ? sink.fail("数据太多，超出内存限制", directory.why)
                                  : sink.fail("文件已损坏", directory.why);
    if (!buffers.take(directory.heldBytes))
        return false;
    int zerr = 0;
    zip_t* zip = OpenCheckedZip(file, zerr);
    if (!zip)
        return sink.fail("文件已损坏", QStringLiteral("not a readable zip"));
    struct Closer {
        zip_t* z;
        ~Closer() { zip_discard(z); }
    } closer{zip};
    qint64 unpacked = 0;

    // What the read keeps of a tag past the tag (the first sheet's id, the
    // parts' names) is charged where it is kept: a tag may be long, and the
    // XML reader's own copy of it is all its part's charge covers.
    const auto keep = [](QString& kept, Charged& held, QStringView from, auto make) {
        kept = QString(); // the old one goes first
        held.drop();
        if (!held.take((from.size() + 8) * qint64(sizeof(QChar))))
            return false;
        kept = make(from);
        return true;
    };

    // The workbook: the first sheet's relationship.
    QString relId;
    Charged relIdHeld(sink);
    bool inSheets = false;
    XmlWalk workbook;
    workbook.onStart = [&](QStringView name, const QXmlStreamAttributes& attributes) {
        if (name == QLatin1String("sheets"))
            inSheets = true;
        else if (inSheets && name == QLatin1String("sheet") && relId.isEmpty())
            for (const QXmlStreamAttribute& a : attributes)
                if (a.qualifiedName().contains(QLatin1Char(':')) && localName(a.qualifiedName()) == QLatin1String("id"))
                    return keep(relId, relIdHeld, a.value(), [](QStringView v) { return v.toString(); });
        return true;
    };
    if (!walkPart(zip, QStringLiteral("xl/workbook.xml"), sink, limits, unpacked, workbook))
        return false;
    if (relId.isEmpty())
        return sink.fail("工作簿中没有工作表", QStringLiteral("the workbook has no sheet"));

    // The parts the relationships name: a target longer than a zip entry's
    // name can be is refused before it is copied; a part named again
    // replaces the name before.
    QString sheetPart, stringsPart;
    Charged sheetPartHeld(sink), stringsPartHeld(sink);
    XmlWalk rels;
    rels.onStart = [&](QStringView name, const QXmlStreamAttributes& a) {
        if (name != QLatin1String("Relationship"))
            return true;
        const bool isSheet = a.value(QLatin1String("Id")) == relId;
        const bool isStrings = a.value(QLatin1String("Type")).endsWith(QLatin1String("/sharedStrings"));
        if (!isSheet && !isStrings)
            return true;
        const QStringView target = a.value(QLatin1String("Target"));
        if (target.size() > kMaxEntryName)
            return sink.fail("文件已损坏", QStringLiteral("a relationship names a part of %1 characters (%2), longer than "
                                                         "a zip entry's name can be")
                                               .arg(target.size())
                                               .arg(QuoteForLog(target)));
        return (!isSheet || keep(sheetPart, sheetPartHeld, target, resolveTarget))
            && (!isStrings || keep(stringsPart, stringsPartHeld, target, resolveTarget));
    };
    if (!walkPart(zip, QStringLiteral("xl/_rels/workbook.xml.rels"), sink, limits, unpacked, rels))
        return false;
    if (sheetPart.isEmpty())
        return sink.fail("文件已损坏", QStringLiteral("the first sheet's part is not named"));

    if (control) {
        qint64 total = 0;
        for (const QString& part : {stringsPart, sheetPart}) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (!part.isEmpty() && zip_stat(zip, part.toUtf8().constData(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
                total += qint64(std::min<zip_uint64_t>(st.size, zip_uint64_t(limits.maxPartBytes)));
        }
        control->total = total;
        control->done = 0;
    }

    // Shared strings: the text of each <si>, its runs joined, phonetic runs
    // left out.
    StringTable strings(sink);
    TextCollector item;
    item.cap = limits.maxCellChars;
    item.part = &stringsPart;
    if (!stringsPart.isEmpty()) {
        XmlWalk sst;
        const std::vector<QString>& open = sst.open;
        sst.onStart = [&](QStringView name, const QXmlStreamAttributes&) {
            if (name == QLatin1String("si")) {
                item.text.clear();
            } else if (name == QLatin1String("t") && open.size() >= 2) {
                const QString& parent = open[open.size() - 2];
                const bool phonetic = std::any_of(open.begin(), open.end(),
                                                  [](const QString& n) { return n == QLatin1String("rPh"); });
                item.on = !phonetic && (parent == QLatin1String("si") || parent == QLatin1String("r"));
            }
            return true;
        };
        sst.onText = [&](QStringView text) { return item.add(text, sink); };
        sst.onEnd = [&](QStringView name) {
            if (name == QLatin1String("t"))
                item.on = false;
            if (name != QLatin1String("si"))
                return true;
            return strings.add(item.text) && !sink.cancelled();
        };
        if (!walkPart(zip, stringsPart, sink, limits, unpacked, sst))
            return false;
    }

    // The sheet. A cell's type (its t attribute) is told from the tag, not
    // copied: a value may be long.
    enum class CellType { Number, Shared, Boolean, Text };
    qint64 nextRow = 1, rowNumber = 0, nextColumn = 0, column = 0;
    CellType type = CellType::Number;
    TextCollector value;
    value.cap = limits.maxCellChars;
    value.part = &sheetPart;
    bool hasValue = false;
    XmlWalk ws;
    const std::vector<QString>& open = ws.open;
    ws.onStart = [&](QStringView name, const QXmlStreamAttributes& a) {
        if (name == QLatin1String("row")) {
            bool ok = false;
            rowNumber = a.hasAttribute(QLatin1String("r")) ? a.value(QLatin1String("r")).toLongLong(&ok) : nextRow;
            if (a.hasAttribute(QLatin1String("r")) && !ok)
                return sink.fail("文件已损坏", QStringLiteral("a bad row number"));
            nextRow = rowNumber + 1;
            nextColumn = 0;
            return sink.row(rowNumber);
        }
        if (name == QLatin1String("c")) {
            column = nextColumn;
            if (a.hasAttribute(QLatin1String("r"))) {
                qint64 cellRow = 0;
                if (!cellReference(a.value(QLatin1String("r")), column, cellRow))
                    return sink.fail("文件已损坏",
                                     QStringLiteral("bad cell reference %1").arg(QuoteForLog(a.value(QLatin1String("r")), 20)));
                if (cellRow != rowNumber && !sink.row(cellRow))
                    return false;
                rowNumber = cellRow;
            }
            if (column >= limits.maxColumns)
                return sink.fail("列数太多", QStringLiteral("column %1 is past the cap").arg(column + 1));
            nextColumn = column + 1;
            const QStringView t = a.value(QLatin1String("t"));
            if (t == QLatin1String("s"))
                type = CellType::Shared;
            else if (t == QLatin1String("b"))
                type = CellType::Boolean;
            else if (t == QLatin1String("inlineStr") || t == QLatin1String("str") || t == QLatin1String("e")
                     || t == QLatin1String("d"))
                type = CellType::Text;
            else
                type = CellType::Number;
            value.text.clear();
            hasValue = false;
            return true;
        }
        if (name == QLatin1String("v") || (name == QLatin1String("t") && open.size() >= 2
                                           && (open[open.size() - 2] == QLatin1String("is")
                                               || open[open.size() - 2] == QLatin1String("r")))) {
            value.on = true;
            hasValue = true;
        }
        return true;
    };
    ws.onText = [&](QStringView text) { return value.add(text, sink); };
    ws.onEnd = [&](QStringView name) {
        if (name == QLatin1String("v") || name == QLatin1String("t"))
            value.on = false;
        if (name != QLatin1String("c"))
            return true;
        QString text;
        if (type == CellType::Shared) {
            bool ok = false;
            const qint64 index = value.text.trimmed().toLongLong(&ok);
            if (!hasValue)
                return true;
            if (!ok || index < 0 || index >= strings.size())
                return sink.fail("文件已损坏", QStringLiteral("bad shared-string index in row %1").arg(rowNumber));
            return sink.cell(column, strings.at(index));
        } else if (type == CellType::Boolean) {
            if (hasValue)
                text = value.text.trimmed() == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        } else if (type == CellType::Text) {
            text = value.text;
        } else if (hasValue) {
            bool ok = false;
            const double d = value.text.trimmed().toDouble(&ok);
            text = ok ? SpreadsheetNumberText(d) : value.text;
        }
        return sink.cell(column, text);
    };
    return walkPart(zip, sheetPart, sink, limits, unpacked, ws);
}

// --- CSV ----------------------------------------------------------------------------

class CsvParser {
public:
    CsvParser(SheetSink& sink, const SheetLimits& limits) : sink_(sink), limits_(limits) {}

    bool feed(QStringView text)
    {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (pendingCr_) {
                pendingCr_ = false;
                if (c == QLatin1Char('\n'))
                    continue;
            }
            if (quoted_) {
                if (quoteSeen_) {
                    quoteSeen_ = false;
                    if (c == QLatin1Char('"')) {
                        if (!add(c))
                            return false;
                        continue;
                    }
                    quoted_ = false;
                } else if (c == QLatin1Char('"')) {
                    quoteSeen_ = true;
                    continue;
                } else {
                    if (!add(c))
                        return false;
                    continue;
                }
            }
            if (c == QLatin1Char('"') && field_.isEmpty() && !wasQuoted_) {
                quoted_ = true;
                wasQuoted_ = true;
                quoteStartRow_ = row_;
            } else if (c == QLatin1Char(',')) {
                if (!endField())
                    return false;
            } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                pendingCr_ = c == QLatin1Char('\r');
                if (!endRow())
                    return false;
            } else if (!add(c)) {
                return false;
            }
        }
        return true;
    }

    bool finish()
    {
        if (quoted_ && !quoteSeen_)
            return sink_.fail("文件已损坏", QStringLiteral("a quote opened in row %1 is never closed").arg(quoteStartRow_));
        if (!field_.isEmpty() || column_ > 0 || wasQuoted_)
            return endRow();
        return true;
    }

private:
    bool add(QChar c)
    {
        if (field_.size() >= limits_.maxCellChars)
            return sink_.fail("单元格内容太长",
                              QStringLiteral("a field in row %1 is longer than %2 characters").arg(row_).arg(limits_.maxCellChars));
        field_ += c;
        return true;
    }

    bool endField()
    {
        const bool ok = field_.isEmpty() || (sink_.row(row_) && sink_.cell(column_, field_));
        if (column_ >= limits_.maxColumns)
            return sink_.fail("列数太多", QStringLiteral("too many columns in row %1").arg(row_));
        ++column_;
        field_.clear();
        wasQuoted_ = false;
        return ok;
    }

    bool endRow()
    {
        if (!endField())
            return false;
        column_ = 0;
        ++row_;
        if (row_ > limits_.maxRows + 1)
            return sink_.fail("行数太多", QStringLiteral("more than %1 rows").arg(limits_.maxRows));
        return true;
    }

    SheetSink& sink_;
    const SheetLimits& limits_;
    QString field_;
    qint64 row_ = 1;
    qint64 column_ = 0;
    qint64 quoteStartRow_ = 0;
    bool quoted_ = false;
    bool quoteSeen_ = false;
    bool wasQuoted_ = false;
    bool pendingCr_ = false;
};

// GB18030 to UTF-16, chunk by chunk (a character cut at a chunk's end waits
// for the next).
class Gb18030 {
public:
    Gb18030() : cd_(iconv_open("UTF-16LE", "GB18030")) {}
    ~Gb18030()
    {
        if (cd_ != iconv_t(-1))
            iconv_close(cd_);
    }
    bool ok() const { return cd_ != iconv_t(-1); }
    bool decode(const QByteArray& bytes, QString& out)
    {
        pending_ += bytes;
        QByteArray result(pending_.size() * 4 + 16, Qt::Uninitialized);
        char* in = pending_.data();
        size_t inLeft = size_t(pending_.size());
        char* outp = result.data();
        size_t outLeft = size_t(result.size());
        const size_t rc = iconv(cd_, &in, &inLeft, &outp, &outLeft);
        if (rc == size_t(-1) && errno != EINVAL)
            return false;
        pending_ = pending_.right(qsizetype(inLeft));
        const qsizetype produced = result.size() - qsizetype(outLeft);
        out = QString(reinterpret_cast<const QChar*>(result.constData()), produced / 2);
        return true;
    }
    bool complete() const { return pending_.isEmpty(); }

private:
    iconv_t cd_;
    QByteArray pending_;
};

// The CSV from `next` (chunks of the file, empty at the end), as UTF-8 when
// it all is, else as GB18030 (read again from `restart`).
bool readCsv(const std::function<QByteArray()>& next, const std::function<void()>& restart, SheetData& data,
             const SheetLimits& limits, SheetReadControl* control, SheetReadError& error)
{
    for (int pass = 0; pass < 2; ++pass) {
        data = SheetData();
        error = SheetReadError();
        SheetSink sink(data, limits, control, error);
        Charged buffers(sink);
        if (!buffers.take(kCsvBuffers))
            return false;
        CsvParser parser(sink, limits);
        QStringDecoder utf8(QStringDecoder::Utf8);
        Gb18030 gb;
        if (pass == 1) {
            if (!gb.ok())
                return sink.fail("文件编码不是UTF-8或GB18030", QStringLiteral("no GB18030 converter"));
            restart();
            if (control)
                control->done = 0;
        }
        bool first = true;
        bool notUtf8 = false;
        for (QByteArray chunk = next(); !chunk.isEmpty(); chunk = next()) {
            if (chunk.contains('\0'))
                return sink.fail("不是文本文件", QStringLiteral("not a text file (NUL byte)"));
            if (first && pass == 0 && chunk.startsWith("\xEF\xBB\xBF"))
                chunk.remove(0, 3);
            first = false;
            sink.progress(chunk.size());
            QString text;
            if (pass == 0) {
                text = utf8(chunk);
                if (utf8.hasError()) {
                    notUtf8 = true;
                    break;
                }
            } else if (!gb.decode(chunk, text)) {
                return sink.fail("文件编码不是UTF-8或GB18030", QStringLiteral("the text is neither UTF-8 nor GB18030"));
            }
            if (!parser.feed(text) || sink.cancelled())
                return false;
        }
        if (notUtf8)
            continue;
        if (pass == 0) {
            const QString tail = utf8(QByteArray());
            if (utf8.hasError())
                continue;
            if (!parser.feed(tail))
                return false;
        } else if (!gb.complete()) {
            return sink.fail("文件编码不是UTF-8或GB18030", QStringLiteral("the text ends inside a character"));
        }
        return parser.finish() && sink.finish();
    }
    return false;
}

} // namespace

QString SpreadsheetNumberText(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', 15);
}

bool ParseCsv(const QByteArray& bytes, QList<SheetRow>& rows, QString& error, const SheetLimits& limits)
{
    rows.clear();
    SheetData data;
    SheetReadError why;
    qint64 at = 0;
    const bool ok = readCsv(
        [&] {
            const QByteArray chunk = bytes.mid(at, kChunk);
            at += chunk.size();
            return chunk;
        },
        [&] { at = 0; }, data, limits, nullptr, why);
    if (!ok) {
        error = why.detail;
        return false;
    }
    rows = data.toRows();
    return true;
}

bool ReadSheet(const QString& path, SheetData& data, SheetReadError& error, const SheetLimits& limits,
               SheetReadControl* control)
{
    data = SheetData();
    error = SheetReadError();
    SheetSink sink(data, limits, control, error);
    // Opened once, without blocking, and read only when it is a regular
    // file: every later step reads this one descriptor.
    QFile file;
    QString why;
    switch (platform::files::openRegularFile(path, file, QIODevice::ReadOnly, why)) {
    case platform::files::FileCheck::Regular:
        break;
    case platform::files::FileCheck::NotRegular:
        return sink.fail("不是普通文件", why);
    default:
        return sink.fail("无法打开文件", why);
    }
    if (file.size() > limits.maxFileBytes)
        return sink.fail("文件太大", QStringLiteral("the file has %1 bytes, more than %2").arg(file.size()).arg(limits.maxFileBytes));
    if (control) {
        control->total = file.size();
        control->done = 0;
    }
    const QByteArray head = file.peek(8);
    bool ok = false;
    try {
        if (head.startsWith(kCfbMagic)) {
            ok = readXls(file, sink, limits) && sink.finish();
        } else if (head.startsWith(kZipMagic)) {
            ok = readXlsx(file, sink, limits, control) && sink.finish();
        } else if (head.isEmpty()) {
            sink.fail("文件是空的", QStringLiteral("the file is empty"));
        } else if (path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)) {
            ok = readCsv([&file] { return file.read(kChunk); }, [&file] { file.seek(0); }, data, limits, control,
                         error);
        } else {
            sink.fail("不是表格文件", QStringLiteral("not a spreadsheet"));
        }
    } catch (const std::bad_alloc&) {
        sink.fail("数据太多，超出内存限制", QStringLiteral("out of memory while reading"));
        ok = false;
    }
    if (!ok)
        data = SheetData();
    // What the read held besides the rows kept (a refused read: all of it)
    // goes back to the system now, not when the program ends.
    platform::memory::ReleaseFreeMemory();
    return ok;
}

bool ReadSpreadsheet(const QString& path, QList<SheetRow>& rows, QString& error, const SheetLimits& limits)
{
    rows.clear();
    SheetData data;
    SheetReadError why;
    if (!ReadSheet(path, data, why, limits)) {
        error = why.detail;
        return false;
    }
    rows = data.toRows();
    return true;
}
