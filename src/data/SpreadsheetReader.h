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
// a cell's length, the nesting of XML elements, and what the kept cells may
// cost in memory. XML is streamed: no part is ever held whole; DTDs,
// comments and CDATA sections are refused (a workbook has none), so no
// entity is ever expanded, and no tag or text run may run longer than a
// cell's text could need. Every fault is an error, never a crash; the error
// carries a short Chinese reason for the user and an English detail for the
// log. The read can run on a worker, with its progress and a cancel shared
// through SheetReadControl.

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

struct SheetRow {
    int number = 0;    // the row's number in the sheet, from 1
    QStringList cells; // column A first; trailing empty cells left out
};

struct SheetLimits {
    qint64 maxFileBytes = 100LL * 1024 * 1024;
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
    // What the kept cells (and the shared strings of a workbook) may cost.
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
    static constexpr qint64 kBlockChars = 1 << 20;
    std::vector<Row> rows_;
    std::vector<Cell> cells_;
    std::vector<std::unique_ptr<char16_t[]>> blocks_;
    qint64 used_ = 0; // characters used in the last block
};

// The first sheet of the file at `path`. False with `error` when the file
// is refused or cannot be read (also when `control` cancelled it).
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
