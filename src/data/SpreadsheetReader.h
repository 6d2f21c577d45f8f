#pragma once

// Reading the first sheet of a spreadsheet as text cells: .xls (FreeXL),
// .xlsx (libzip and pugixml) and CSV.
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
// Files come from others: sizes, rows and columns are capped, DTD entities
// of .xlsx parts are never expanded, and every error is a message, never a
// crash.

#include <QList>
#include <QString>
#include <QStringList>

struct SheetRow {
    int number = 0;    // the row's number in the sheet, from 1
    QStringList cells; // column A first; trailing empty cells left out
};

struct SheetLimits {
    qint64 maxFileBytes = 256LL * 1024 * 1024;
    qint64 maxPartBytes = 256LL * 1024 * 1024; // one unpacked .xlsx part
    int maxRows = 1048576;
    int maxColumns = 16384;
};

// The non-empty rows of the first sheet, in row order. False with a message
// in `error` when the file cannot be read.
bool ReadSpreadsheet(const QString& path, QList<SheetRow>& rows, QString& error,
                     const SheetLimits& limits = SheetLimits());

// The CSV reading on its own (bytes of the file).
bool ParseCsv(const QByteArray& bytes, QList<SheetRow>& rows, QString& error,
              const SheetLimits& limits = SheetLimits());

// A number as a spreadsheet shows it in a general cell.
QString SpreadsheetNumberText(double value);
