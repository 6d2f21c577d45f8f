#include "data/SpreadsheetReader.h"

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
    for (size_t i = size_t(r.firstCell); i < end; ++i) {
        const Cell& c = cells_[i];
        while (out.cells.size() <= c.column)
            out.cells << QString();
        const char16_t* block = blocks_[size_t(c.start / kBlockChars)].get();
        out.cells[c.column] = QString(reinterpret_cast<const QChar*>(block + c.start % kBlockChars), c.length);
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
    return qint64(rows_.capacity() * sizeof(Row) + cells_.capacity() * sizeof(Cell))
        + qint64(blocks_.size()) * kBlockChars * qint64(sizeof(char16_t));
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

    // Memory the reader holds besides the cells (a workbook's shared strings).
    bool charge(qint64 bytes)
    {
        extra_ += bytes;
        return withinBudget(0);
    }

    // Starts row `number` (from 1); cells of the same row may follow later.
    bool row(qint64 number)
    {
        if (number < 1 || number > limits_.maxRows)
            return fail("行数太多", QStringLiteral("row %1 is past the cap of %2 rows").arg(number).arg(limits_.maxRows));
        if (!d_.rows_.empty() && d_.rows_.back().number == number)
            return true;
        // A row that kept no cell leaves no trace.
        if (!d_.rows_.empty() && size_t(d_.rows_.back().firstCell) == d_.cells_.size())
            d_.rows_.pop_back();
        if (!d_.rows_.empty() && d_.rows_.back().number > number)
            unsorted_ = true;
        if (!withinBudget(grow(d_.rows_) * qint64(sizeof(SheetData::Row))))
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
        if (text.size() > limits_.maxCellChars)
            return fail("单元格内容太长", QStringLiteral("a cell of %1 characters, more than %2")
                                                   .arg(text.size())
                                                   .arg(limits_.maxCellChars));
        if (text.isEmpty() || column >= limits_.keepColumns)
            return true;
        if (d_.rows_.empty() && !row(1))
            return false;
        const qint64 length = text.size();
        const bool newBlock = d_.blocks_.empty() || d_.used_ + length > SheetData::kBlockChars;
        const qint64 more = grow(d_.cells_) * qint64(sizeof(SheetData::Cell))
            + (newBlock ? SheetData::kBlockChars * qint64(sizeof(char16_t)) : 0);
        if (!withinBudget(more))
            return false;
        if (newBlock) {
            d_.blocks_.emplace_back(new char16_t[size_t(SheetData::kBlockChars)]);
            d_.used_ = 0;
        }
        const qint64 start = qint64(d_.blocks_.size() - 1) * SheetData::kBlockChars + d_.used_;
        std::memcpy(d_.blocks_.back().get() + d_.used_, text.utf16(), size_t(length) * sizeof(char16_t));
        d_.used_ += length;
        d_.cells_.push_back({start, qint32(length), qint32(column)});
        return true;
    }

    // The rows in the sheet's order, each once.
    bool finish()
    {
        if (!d_.rows_.empty() && size_t(d_.rows_.back().firstCell) == d_.cells_.size())
            d_.rows_.pop_back();
        if (!unsorted_)
            return true;
        std::vector<int> order(d_.rows_.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
        std::stable_sort(order.begin(), order.end(),
                         [this](int a, int b) { return d_.rows_[size_t(a)].number < d_.rows_[size_t(b)].number; });
        std::vector<SheetData::Row> rows;
        std::vector<SheetData::Cell> cells;
        rows.reserve(d_.rows_.size());
        cells.reserve(d_.cells_.size());
        for (int index : order) {
            const size_t first = size_t(d_.rows_[size_t(index)].firstCell);
            const size_t end = size_t(index) + 1 < d_.rows_.size() ? size_t(d_.rows_[size_t(index) + 1].firstCell)
                                                                   : d_.cells_.size();
            if (rows.empty() || rows.back().number != d_.rows_[size_t(index)].number)
                rows.push_back({d_.rows_[size_t(index)].number, qint32(cells.size())});
            cells.insert(cells.end(), d_.cells_.begin() + qsizetype(first), d_.cells_.begin() + qsizetype(end));
        }
        d_.rows_.swap(rows);
        d_.cells_.swap(cells);
        return true;
    }

private:
    template <typename T>
    static qint64 grow(const std::vector<T>& v)
    {
        return v.size() < v.capacity() ? 0 : qint64(std::max<size_t>(16, v.capacity()));
    }

    bool withinBudget(qint64 more)
    {
        const qint64 total = d_.memoryBytes() + extra_ + more;
        if (total > limits_.maxMemoryBytes)
            return fail("数据太多，超出内存限制",
                        QStringLiteral("the sheet needs more than %1 bytes of memory").arg(limits_.maxMemoryBytes));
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

quint16 u16(const char* p)
{
    return quint16(quint8(p[0]) | (quint8(p[1]) << 8));
}
quint32 u32(const char* p)
{
    return quint32(u16(p)) | (quint32(u16(p + 2)) << 16);
}

// --- .xls: the compound file -----------------------------------------------------

// Reads one stream of a compound file through its sector chains, every
// index and chain checked against the file's size.
class CompoundFile {
public:
    CompoundFile(QFile& file, SheetSink& sink) : file_(file), sink_(sink) {}

    bool streamNamed(const QStringList& names, QByteArray& out, QString& found)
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
        QByteArray dir;
        if (!chain(u32(header_.constData() + 48), qint64(sectors_) * sector_, dir))
            return false;
        QByteArray rootBytes;
        for (qsizetype at = 0; at + 128 <= dir.size(); at += 128) {
            const char* e = dir.constData() + at;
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
            if (!chain(start, streamSize, out))
                return false;
            out.truncate(streamSize);
            return true;
        }
        return sink_.fail("不是Excel工作簿", QStringLiteral("no workbook stream in the compound file"));
    }

private:
    bool damaged(const char* what) { return sink_.fail("文件已损坏", QStringLiteral("damaged .xls: ") + QLatin1String(what)); }

    bool readAt(qint64 offset, qint64 length, QByteArray& out)
    {
        if (!file_.seek(offset))
            return false;
        out = file_.read(length);
        return out.size() == length;
    }

    bool readSector(quint32 index, QByteArray& out)
    {
        if (index >= sectors_)
            return damaged("a sector index past the end");
        // A last sector cut short is read as if filled with zeros.
        if (!file_.seek(qint64(index + 1) * sector_))
            return damaged("a sector past the end");
        out = file_.read(sector_);
        if (out.isEmpty())
            return damaged("a short sector");
        out.append(QByteArray(sector_ - out.size(), '\0'));
        return true;
    }

    bool readFat()
    {
        const quint32 fatSectors = u32(header_.constData() + 44);
        if (fatSectors > sectors_)
            return damaged("more FAT sectors than the file holds");
        std::vector<quint32> fatIndexes;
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
        }
        return true;
    }

    // The sectors of the chain from `start`, at most `limit` bytes' worth.
    bool chain(quint32 start, qint64 limit, QByteArray& out)
    {
        out.clear();
        QByteArray bytes;
        quint32 index = start;
        quint32 steps = 0;
        while (index != 0xFFFFFFFE) {
            if (index >= fat_.size() || ++steps > sectors_)
                return damaged("a broken sector chain");
            if (out.size() >= limit + sector_)
                return damaged("a chain longer than its stream");
            if (!readSector(index, bytes))
                return false;
            out += bytes;
            sink_.progress(sector_);
            if (steps % 256 == 0 && sink_.cancelled())
                return false;
            index = fat_[index];
        }
        return true;
    }

    bool miniStream(quint32 start, qint64 size, QByteArray& out)
    {
        QByteArray container, miniFat;
        if (!chain(rootStart_, std::min<qint64>(rootSize_, file_.size()), container)
            || !chain(u32(header_.constData() + 60), file_.size(), miniFat))
            return false;
        out.clear();
        quint32 index = start;
        quint32 steps = 0;
        while (index != 0xFFFFFFFE && out.size() < size) {
            const qint64 at = qint64(index) * 64;
            if (qint64(index) * 4 + 4 > miniFat.size() || at + 64 > container.size() || ++steps > 1u << 20)
                return damaged("a broken mini-stream chain");
            out += container.mid(at, 64);
            index = u32(miniFat.constData() + qint64(index) * 4);
        }
        if (out.size() < size)
            return damaged("a short mini stream");
        out.truncate(size);
        return true;
    }

    QFile& file_;
    SheetSink& sink_;
    QByteArray header_;
    int sector_ = 512;
    quint32 sectors_ = 0;
    std::vector<quint32> fat_;
    quint32 rootStart_ = 0xFFFFFFFE;
    qint64 rootSize_ = 0;
};

// --- .xls: BIFF8 records ---------------------------------------------------------

constexpr quint16 kBof = 0x0809, kEof = 0x000A, kBoundSheet = 0x0085, kSst = 0x00FC, kContinue = 0x003C,
                  kLabelSst = 0x00FD, kLabel = 0x0204, kRString = 0x00D6, kNumber = 0x0203, kRk = 0x027E,
                  kMulRk = 0x00BD, kBoolErr = 0x0205, kFormula = 0x0006, kString = 0x0207, kFilePass = 0x002F;

struct Record {
    quint16 type = 0;
    const char* data = nullptr;
    int size = 0;
};

// Walks the records of a workbook stream from an offset.
class Records {
public:
    Records(const QByteArray& stream, qint64 at) : s_(stream), at_(at) {}
    // False at the end of the stream or at a record that overruns it.
    bool next(Record& r)
    {
        if (at_ + 4 > s_.size())
            return false;
        r.type = u16(s_.constData() + at_);
        r.size = u16(s_.constData() + at_ + 2);
        if (at_ + 4 + r.size > s_.size())
            return false;
        r.data = s_.constData() + at_ + 4;
        at_ += 4 + r.size;
        return true;
    }
    // The type of the next record (0 at the end).
    quint16 peek() const { return at_ + 4 <= s_.size() ? u16(s_.constData() + at_) : 0; }
    qint64 offset() const { return at_; }

private:
    const QByteArray& s_;
    qint64 at_;
};

// Reads across a record and its CONTINUE records: bytes, and the
// characters of a string, whose option byte repeats at each new record.
class Continued {
public:
    explicit Continued(std::vector<Record> parts) : parts_(std::move(parts)) {}

    bool bytes(int n, char* out = nullptr)
    {
        while (n > 0) {
            if (!ensure())
                return false;
            const int take = std::min(n, parts_[part_].size - pos_);
            if (out) {
                std::memcpy(out, parts_[part_].data + pos_, size_t(take));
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
        return bytes(int(runs) * 4) && (ext <= 0x7FFFFFFF && bytes(int(ext)));
    }

    // `count` characters; at a record boundary the next record starts with
    // its own option byte.
    bool chars(int count, bool wide, QString& out)
    {
        out.clear();
        out.reserve(count);
        while (count > 0) {
            if (pos_ >= parts_[part_].size) {
                if (part_ + 1 >= parts_.size())
                    return false;
                ++part_;
                pos_ = 0;
                quint8 flags;
                if (!u8(flags))
                    return false;
                wide = (flags & 0x01) != 0;
            }
            const char* p = parts_[part_].data + pos_;
            const int left = parts_[part_].size - pos_;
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

    bool atEnd() const { return part_ + 1 >= parts_.size() && pos_ >= parts_[part_].size; }
    bool tooLong() const { return tooLong_; }

private:
    bool ensure()
    {
        while (pos_ >= parts_[part_].size) {
            if (part_ + 1 >= parts_.size())
                return false;
            ++part_;
            pos_ = 0;
        }
        return true;
    }

    std::vector<Record> parts_;
    size_t part_ = 0;
    int pos_ = 0;
    bool tooLong_ = false;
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

// A record and the CONTINUE records after it.
std::vector<Record> withContinues(const Record& first, Records& records)
{
    std::vector<Record> parts{first};
    Record r;
    while (records.peek() == kContinue && records.next(r))
        parts.push_back(r);
    return parts;
}

bool readXls(QFile& file, SheetSink& sink, const SheetLimits& limits)
{
    QByteArray stream;
    QString name;
    {
        CompoundFile cf(file, sink);
        if (!cf.streamNamed({QStringLiteral("Workbook"), QStringLiteral("Book")}, stream, name))
            return false;
    }
    if (name.compare(QLatin1String("Workbook"), Qt::CaseInsensitive) != 0)
        return sink.fail("不支持的旧版Excel格式", QStringLiteral("a BIFF5 workbook (Excel 95 or older)"));
    const auto damaged = [&sink](const QString& what) {
        return sink.fail("文件已损坏", QStringLiteral("damaged workbook: ") + what);
    };
    Records globals(stream, 0);
    Record r;
    if (!globals.next(r) || r.type != kBof || r.size < 4 || u16(r.data) != 0x0600)
        return sink.fail("不支持的旧版Excel格式", QStringLiteral("not a BIFF8 workbook"));
    std::vector<QString> strings;
    qint64 sheetAt = -1;
    while (globals.next(r) && r.type != kEof) {
        if (r.type == kFilePass)
            return sink.fail("工作簿已加密", QStringLiteral("the workbook is protected"));
        if (r.type == kBoundSheet && r.size >= 6 && sheetAt < 0 && quint8(r.data[5]) == 0)
            sheetAt = u32(r.data);
        if (r.type == kSst) {
            Continued sst(withContinues(r, globals));
            quint32 total, unique;
            if (!sst.u32v(total) || !sst.u32v(unique))
                return damaged(QStringLiteral("short SST"));
            for (quint32 i = 0; i < unique && !sst.atEnd(); ++i) {
                QString text;
                if (!sst.richString(text, limits.maxCellChars)) {
                    if (sst.tooLong())
                        return sink.fail("单元格内容太长",
                                         QStringLiteral("a shared string longer than %1 characters").arg(limits.maxCellChars));
                    return damaged(QStringLiteral("shared string %1").arg(i));
                }
                if (!sink.charge(qint64(text.size()) * 2 + 48))
                    return false;
                strings.push_back(std::move(text));
                if (i % 4096 == 0 && sink.cancelled())
                    return false;
            }
        }
    }
    if (sheetAt < 0 || sheetAt >= stream.size())
        return sink.fail("工作簿中没有工作表", QStringLiteral("the workbook has no worksheet"));
    Records sheet(stream, sheetAt);
    if (!sheet.next(r) || r.type != kBof)
        return damaged(QStringLiteral("the sheet does not start with BOF"));
    // The text of a LABEL, RSTRING or STRING record (an XLUnicodeString).
    auto unicodeText = [&](std::vector<Record> parts, QString& value) {
        Continued text(std::move(parts));
        quint16 length;
        quint8 flags;
        if (!text.u16v(length) || !text.u8(flags))
            return damaged(QStringLiteral("a short text record"));
        if (length > limits.maxCellChars)
            return sink.fail("单元格内容太长", QStringLiteral("a text longer than %1 characters").arg(limits.maxCellChars));
        return text.chars(length, (flags & 0x01) != 0, value) || damaged(QStringLiteral("a short text"));
    };
    qint64 count = 0;
    auto put = [&sink](int row, int column, QStringView text) { return sink.row(row + 1) && sink.cell(column, text); };
    quint16 pendingRow = 0, pendingColumn = 0;
    bool pendingString = false;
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
            if (!put(row, column, strings[index]))
                return false;
            break;
        }
        case kLabel:
        case kRString: {
            QString value;
            if (!unicodeText(withContinues(Record{r.type, r.data + 6, r.size - 6}, sheet), value)
                || !put(row, column, value))
                return false;
            break;
        }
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
            QString value;
            if (!unicodeText(withContinues(r, sheet), value) || !put(pendingRow, pendingColumn, value))
                return false;
            break;
        }
        default:
            break;
        }
    }
    return true;
}

// --- .xlsx ------------------------------------------------------------------------

// One part of the package, unpacked as it is read, under the caps: its
// claimed size and ratio before anything is read, then what actually comes,
// the total of the parts read, and the length of every tag and text run.
class PartDevice : public QIODevice {
public:
    PartDevice(zip_t* zip, SheetSink& sink, const SheetLimits& limits, qint64& unpacked)
        : zip_(zip), sink_(sink), limits_(limits), unpacked_(unpacked)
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
            return sink_.fail("文件已损坏", QStringLiteral("part %1 missing").arg(name));
        claimed_ = qint64(st.size);
        if (claimed_ > limits_.maxPartBytes || unpacked_ + claimed_ > limits_.maxUnpackedBytes)
            return sink_.fail("解压后的内容太大", QStringLiteral("part %1 claims %2 bytes").arg(name).arg(claimed_));
        if (limits_.maxRatio > 0 && claimed_ > kRatioFloor
            && claimed_ / std::max<qint64>(1, qint64(st.comp_size)) > limits_.maxRatio)
            return sink_.fail("压缩比异常", QStringLiteral("part %1 packs too tightly").arg(name));
        file_ = zip_fopen(zip_, n.constData(), 0);
        if (!file_)
            return sink_.fail("文件已损坏", QStringLiteral("part %1 unreadable").arg(name));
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
            sink_.fail("文件已损坏", QStringLiteral("part %1 is damaged").arg(name_));
            return stop();
        }
        read_ += n;
        unpacked_ += n;
        sink_.progress(n);
        if (read_ > claimed_) {
            sink_.fail("文件已损坏", QStringLiteral("part %1 inflates past its size").arg(name_));
            return stop();
        }
        if (!guard(data, n))
            return stop();
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 stop()
    {
        failed_ = true;
        return -1;
    }

    // No run between two "<" may be longer than a cell's text could need
    // (escaped, in UTF-8), and "<!" (a DTD, a comment, CDATA) never comes.
    bool guard(const char* data, qint64 n)
    {
        const qint64 longest = qint64(limits_.maxCellChars) * 6 + 4096;
        for (qint64 i = 0; i < n; ++i) {
            const char c = data[i];
            if (afterLt_ && c == '!')
                return sink_.fail("XML内容不受支持", QStringLiteral("part %1 holds a DTD, a comment or CDATA").arg(name_));
            afterLt_ = c == '<';
            if (afterLt_) {
                run_ = 0;
            } else if (++run_ > longest) {
                return sink_.fail("单元格内容太长", QStringLiteral("part %1 has a tag or text run longer than %2 bytes")
                                                       .arg(name_)
                                                       .arg(longest));
            }
        }
        return true;
    }

    zip_t* zip_;
    SheetSink& sink_;
    const SheetLimits& limits_;
    qint64& unpacked_;
    zip_file_t* file_ = nullptr;
    QString name_;
    qint64 claimed_ = 0;
    qint64 read_ = 0;
    qint64 run_ = 0;
    bool afterLt_ = false;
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
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return sink.fail("XML内容不受支持", QStringLiteral("part %1 declares or uses entities").arg(part));
        case QXmlStreamReader::StartElement:
            if (int(open.size()) >= limits.maxDepth)
                return sink.fail("XML嵌套太深", QStringLiteral("part %1 nests deeper than %2").arg(part).arg(limits.maxDepth));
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
        return sink.fail("文件已损坏", QStringLiteral("part %1: %2").arg(part, xml.errorString()));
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

QString resolveTarget(const QString& target)
{
    if (target.startsWith(QLatin1Char('/')))
        return target.mid(1);
    return QStringLiteral("xl/") + target;
}

// Text gathered for one cell or shared string, refused past the cap at once.
struct TextCollector {
    QString text;
    bool on = false;
    int cap = 0;
    bool add(QStringView more, SheetSink& sink)
    {
        if (!on)
            return true;
        if (text.size() + more.size() > cap)
            return sink.fail("单元格内容太长", QStringLiteral("a text longer than %1 characters").arg(cap));
        text += more;
        return true;
    }
};

bool readXlsx(const QString& path, SheetSink& sink, const SheetLimits& limits, SheetReadControl* control)
{
    int zerr = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
    if (!zip)
        return sink.fail("文件已损坏", QStringLiteral("not a readable zip"));
    struct Closer {
        zip_t* z;
        ~Closer() { zip_discard(z); }
    } closer{zip};
    qint64 unpacked = 0;

    // The workbook: the first sheet's relationship.
    QString relId;
    bool inSheets = false;
    XmlWalk workbook;
    workbook.onStart = [&](QStringView name, const QXmlStreamAttributes& attributes) {
        if (name == QLatin1String("sheets"))
            inSheets = true;
        else if (inSheets && name == QLatin1String("sheet") && relId.isEmpty())
            for (const QXmlStreamAttribute& a : attributes)
                if (a.qualifiedName().contains(QLatin1Char(':')) && localName(a.qualifiedName()) == QLatin1String("id"))
                    relId = a.value().toString();
        return true;
    };
    if (!walkPart(zip, QStringLiteral("xl/workbook.xml"), sink, limits, unpacked, workbook))
        return false;
    if (relId.isEmpty())
        return sink.fail("工作簿中没有工作表", QStringLiteral("the workbook has no sheet"));

    QString sheetPart, stringsPart;
    XmlWalk rels;
    rels.onStart = [&](QStringView name, const QXmlStreamAttributes& a) {
        if (name != QLatin1String("Relationship"))
            return true;
        const QString target = a.value(QLatin1String("Target")).toString();
        if (a.value(QLatin1String("Id")) == relId)
            sheetPart = resolveTarget(target);
        if (a.value(QLatin1String("Type")).endsWith(QLatin1String("/sharedStrings")))
            stringsPart = resolveTarget(target);
        return true;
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
    std::vector<QString> strings;
    TextCollector item;
    item.cap = limits.maxCellChars;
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
            if (!sink.charge(qint64(item.text.size()) * 2 + 48) || sink.cancelled())
                return false;
            strings.push_back(item.text);
            return true;
        };
        if (!walkPart(zip, stringsPart, sink, limits, unpacked, sst))
            return false;
    }

    // The sheet.
    qint64 nextRow = 1, rowNumber = 0, nextColumn = 0, column = 0;
    QString type;
    TextCollector value;
    value.cap = limits.maxCellChars;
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
                                     QStringLiteral("bad cell reference %1").arg(a.value(QLatin1String("r")).left(20)));
                if (cellRow != rowNumber && !sink.row(cellRow))
                    return false;
                rowNumber = cellRow;
            }
            if (column >= limits.maxColumns)
                return sink.fail("列数太多", QStringLiteral("column %1 is past the cap").arg(column + 1));
            nextColumn = column + 1;
            type = a.value(QLatin1String("t")).toString();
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
        if (type == QLatin1String("s")) {
            bool ok = false;
            const qint64 index = value.text.trimmed().toLongLong(&ok);
            if (!hasValue)
                return true;
            if (!ok || index < 0 || index >= qint64(strings.size()))
                return sink.fail("文件已损坏", QStringLiteral("bad shared-string index in row %1").arg(rowNumber));
            text = strings[size_t(index)];
        } else if (type == QLatin1String("b")) {
            if (hasValue)
                text = value.text.trimmed() == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        } else if (type == QLatin1String("inlineStr") || type == QLatin1String("str") || type == QLatin1String("e")
                   || type == QLatin1String("d")) {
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return sink.fail("无法打开文件", QStringLiteral("cannot open the file"));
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
            file.close();
            ok = readXlsx(path, sink, limits, control) && sink.finish();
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
