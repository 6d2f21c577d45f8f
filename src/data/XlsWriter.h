#pragma once

// Spreadsheet files of one sheet of text cells.
//
// XlsWriter writes the old Excel format (.xls): a BIFF8 workbook in a
// compound file, with one sheet "Sheet1" whose cells all carry the text
// format "@", so that "13800138000" or "0755-1234" stay text. No Debian
// package writes .xls from C or C++, hence our own writer.
// WriteXlsxSheet writes the same rows as an .xlsx workbook (libxlsxwriter),
// every cell a string.
//
// Rows are lists of cell texts, the first row usually the headers; empty
// texts leave their cells empty. Limits of the formats: 65,536 rows and 256
// columns (.xls), 32,767 characters in a cell (both).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace XlsWriter {

inline constexpr int kMaxRows = 65536;
inline constexpr int kMaxColumns = 256;
inline constexpr int kMaxCellChars = 32767;

// The workbook's bytes; false with a message in `error` when the rows do
// not fit the format.
bool Build(const QList<QStringList>& rows, QByteArray& out, QString* error = nullptr,
           const QString& sheetName = QStringLiteral("Sheet1"));

} // namespace XlsWriter

// Writes the rows as an .xlsx workbook at `path` (one sheet "Sheet1").
bool WriteXlsxSheet(const QString& path, const QList<QStringList>& rows, QString* error = nullptr);

// Writes the rows to `path` in the format its name says (".xlsx", any case:
// .xlsx; anything else: .xls). The file is written beside the target under
// a temporary name and renamed over it only when complete, so a failure
// leaves an existing file as it was.
bool WriteSheetFile(const QString& path, const QList<QStringList>& rows, QString* error = nullptr);
