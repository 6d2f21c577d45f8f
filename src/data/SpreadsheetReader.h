#pragma once

// Reading the first sheet of a spreadsheet as text cells: .xls (our own
// reader of the compound file and its BIFF8 records), .xlsx (libzip and
// QXmlStreamReader) and CSV.
//
// The format is told by the file's first bytes, not by its name: the
// compound-file signature D0 CF 11 E0 A1 B1 1A E1 is read as .xls, "PK\3\4"
// as .xlsx; anything else is CSV when the name ends in ".csv" (any case),
// else a format error. Numbers become the text a spreadsheet shows
// (3.0 gives "3", 2023.0 "2023", 1.5 "1.5"); formulas give their cached
// value; Booleans "TRUE" or "FALSE".
//
// CSV follows RFC 4180 (quoted fields, doubled quotes, line breaks inside
// quotes; CR LF, LF and CR all end a row). The text is UTF-8, with or
// without byte-order mark, when it is valid UTF-8, else GB18030.
//
// Files come from others. Every cap of SheetLimits holds while the file is
// read, before memory grows: the file's size, each .xlsx part's unpacked
// size, the unpacked total and the ratio to the packed size, rows, columns,
// a cell's length, the nesting of XML elements, the entries of an .xlsx
// package, and memory: the kept cells, the shared strings, the .xls
// reader's sector tables, the sorting of rows that came out of order, each
// reader's own buffers and what libzip holds for an .xlsx package's
// directory (checked from the file before libzip reads it) are charged to
// one budget before they are taken. An .xls workbook stream is read a sector
// at a time, never held whole, and a record with its CONTINUE records is
// read as one stream of bytes; a chain of more records than any string
// could need is refused.
// XML is streamed: no part is ever held whole; comments are passed over and
// the text of a CDATA section is read as text (a cell's where it stands in
// a cell); a DTD is refused, so no entity is ever declared or expanded; no
// tag may hold more than 64 attributes (a workbook's elements need far
// less), so a read's time grows in proportion to the file; a part must be
// UTF-8; what the XML reader holds for the longest tag, comment, CDATA
// section or run of text is charged to the memory budget (see
// data/XmlPartGuard.h), and only a cell's text is held to a cell's length.
// A relationship's target longer than a zip entry's name can be is
// refused before it is copied. Every fault is an error, never a crash; the
// error carries a short Chinese reason for the user and an English detail
// for the log. The read can run on a worker, with its progress and a
// cancel shared through SheetReadControl.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Cells of one row number are one row, wherever they stand in the file
// (BIFF allows cells of other rows between them, and an .xlsx may repeat a
// <row>). Of two cells in the same column the later in the file wins, as in
// spreadsheet applications and other readers; an empty cell is no cell here
// and takes nothing away.
struct SheetRow {
    int number = 0;    // the row's number in the sheet, from 1
    QStringList cells; // column A first; trailing empty cells left out
};

struct SheetLimits {
    qint64 maxFileBytes = 100LL * 1024 * 1024;
    // Entries of an .xlsx package (a workbook has a few dozen parts); its
    // directory is checked against this before libzip reads it, and what
    // libzip holds for it is charged to the memory budget.
    int maxParts = 4096;
    qint64 maxPartBytes = 256LL * 1024 * 1024;     // one .xlsx part, unpacked
    qint64 maxUnpackedBytes = 512LL * 1024 * 1024; // the .xlsx parts read, together
    // Unpacked against packed size of an .xlsx part; parts up to 1 MiB
    // unpacked are not held to it.
    qint64 maxRatio = 200;
    int maxRows = 1048576;
    int maxColumns = 16384;
    // Cells right of this many columns are read and left out.
    int keepColumns = 16384;
    int maxCellChars = 32767;
    // What the read may hold: the kept cells, a workbook's shared strings
    // and sector tables, the sorting of rows, the reader's own buffers.
    qint64 maxMemoryBytes = 256LL * 1024 * 1024;
    int maxDepth = 64; // XML elements inside each other
};

// Why a file was refused.
struct SheetReadError {
    QString reason; // a few Chinese words for the user
    QString detail; // English, for the log
};

// Shared with a read on a worker: its progress (bytes of the file or of
// the parts read, against the total) and a cancel it checks often.
struct SheetReadControl {
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{0};
    std::atomic<bool> cancel{false};
    // Called on the reading thread each time `done` has moved, before the
    // piece is parsed; may be empty. Tests pace a read with it.
    std::function<void()> moved;
};

namespace SheetStore {

// Items in chunks of a fixed size: growing never copies them, and what
// they hold is what they cost.
template <typename T>
class Chunked {
public:
    static constexpr size_t kShift = 12;
    static constexpr size_t kPerChunk = size_t(1) << kShift;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return chunks_[i >> kShift][i & (kPerChunk - 1)]; }
    const T& operator[](size_t i) const { return chunks_[i >> kShift][i & (kPerChunk - 1)]; }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }

    // The bytes one more item would take.
    qint64 growth() const
    {
        if (size_ < chunks_.size() * kPerChunk)
            return 0;
        qint64 more = qint64(kPerChunk * sizeof(T));
        if (chunks_.size() == chunks_.capacity()) // the chunk list moves; the old one is held meanwhile
            more += qint64(std::max<size_t>(1, chunks_.capacity() * 2) * sizeof(void*));
        return more;
    }
    void push_back(const T& item)
    {
        if (size_ == chunks_.size() * kPerChunk)
            chunks_.emplace_back(new T[kPerChunk]);
        (*this)[size_++] = item;
    }
    void pop_back() { --size_; }
    void truncate(size_t size) { size_ = std::min(size, size_); }
    qint64 memoryBytes() const
    {
        return qint64(chunks_.size() * kPerChunk * sizeof(T) + chunks_.capacity() * sizeof(void*));
    }

private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    size_t size_ = 0;
};

// Texts one after another in large blocks of characters; a text is told
// by where it starts and its length (at most a block's).
class TextBlocks {
public:
    static constexpr qint64 kBlockChars = 1 << 20;

    // The bytes `length` more characters would take.
    qint64 growth(qint64 length) const
    {
        if (length == 0 || (!blocks_.empty() && used_ + length <= kBlockChars))
            return 0;
        qint64 more = kBlockChars * qint64(sizeof(char16_t));
        if (blocks_.size() == blocks_.capacity())
            more += qint64(std::max<size_t>(1, blocks_.capacity() * 2) * sizeof(void*));
        return more;
    }
    // Where the text now starts.
    qint64 add(QStringView text);
    QStringView view(qint64 start, qint64 length) const
    {
        if (length == 0)
            return {};
        return QStringView(blocks_[size_t(start / kBlockChars)].get() + start % kBlockChars, length);
    }
    qint64 memoryBytes() const
    {
        return qint64(blocks_.size()) * kBlockChars * qint64(sizeof(char16_t))
            + qint64(blocks_.capacity() * sizeof(void*));
    }

private:
    std::vector<std::unique_ptr<char16_t[]>> blocks_;
    qint64 used_ = 0; // characters used in the last block
};

} // namespace SheetStore

// The non-empty rows of a sheet, held compactly: every cell's text in
// large blocks, a few bytes per cell and per row besides.
class SheetData {
public:
    SheetData();
    ~SheetData();
    SheetData(SheetData&&) noexcept;
    SheetData& operator=(SheetData&&) noexcept;

    static SheetData fromRows(const QList<SheetRow>& rows);

    int rowCount() const { return int(rows_.size()); }
    // The sheet's number of the row at `index` (from 1).
    int rowNumber(int index) const { return rows_[size_t(index)].number; }
    SheetRow row(int index) const;
    QList<SheetRow> toRows() const;
    // What the rows cost now, in bytes.
    qint64 memoryBytes() const;

private:
    friend class SheetSink;
    struct Cell {
        qint64 start;
        qint32 length;
        qint32 column;
    };
    struct Row {
        qint32 number;
        qint32 firstCell;
    };
    SheetStore::Chunked<Row> rows_;
    SheetStore::Chunked<Cell> cells_;
    SheetStore::TextBlocks text_;
};

// The first sheet of the file at `path`. False with `error` when the file
// is refused or cannot be read (also when `control` cancelled it). The path
// is opened once and never blocks the read (platform::files::
// openRegularFile): a folder, a FIFO, a device or a socket there, even one
// put in the file's place meanwhile, is refused at once ("不是普通文件").
bool ReadSheet(const QString& path, SheetData& data, SheetReadError& error, const SheetLimits& limits = SheetLimits(),
               SheetReadControl* control = nullptr);

// The same as rows; `error` gets the English detail.
bool ReadSpreadsheet(const QString& path, QList<SheetRow>& rows, QString& error,
                     const SheetLimits& limits = SheetLimits());

// The CSV reading on its own (bytes of the file).
bool ParseCsv(const QByteArray& bytes, QList<SheetRow>& rows, QString& error,
              const SheetLimits& limits = SheetLimits());

// A number as a spreadsheet shows it in a general cell.
QString SpreadsheetNumberText(double value);
