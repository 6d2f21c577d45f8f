#pragma once

// Taking replies out of the library and bringing them in again.
//
// Export: the selected plate as a ".data" package (a zip of the plate,
// folder and reply tables in MemTable's own file format plus "pic/"), or
// chosen plates as a spreadsheet package (a zip of "Velquora_Data.xls",
// one row per reply, plus "pic/"). Local pictures are copied into "pic/"
// under new names and their references written as "file:///:relativePath"
// + new name.
//
// Import: ".data" and spreadsheet packages and plain .xls, .xlsx and .csv
// sheets laid out like the template (columns plate, folder, label, colour,
// reply HTML). Every plate read becomes a new plate on the server (renamed
// when its name is taken); pictures of a package are uploaded and their
// references replaced by the addresses. Nothing is rolled back.
//
// Packages are hostile: they are unpacked with the confined extractor
// (ZipArchive.h) into a working folder below TmpPath that is removed on
// every path. The library is fixed when an import starts: every write goes
// to it even when the user switches library meanwhile. A sheet is read on a
// worker under the caps of ImportSheetLimits while the progress panel shows
// and the window stays responsive; the passes over its rows run on the main
// thread, server calls waiting in local loops, and end at the next row or
// file once the program's stop is asked for (LibraryPackageUi::stop). A
// file refused by a reader shows "文件格式不正确或文件错误，不能导入!" with a
// short Chinese reason; the reader's English detail goes to the log.

#include "core/LongWorkStop.h"
#include "data/MemTable.h"
#include "data/SpreadsheetReader.h"
#include "data/ZipArchive.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The marker a package writes in the place of a packaged file's reference.
inline constexpr char kRelativePathMarker[] = ":relativePath";
// The workbook of a spreadsheet package, and the .data tables.
inline constexpr char kExportWorkbookName[] = "Velquora_Data.xls";
inline constexpr char kTemplateFileName[] = "Velquora导入模板.xls";

// What packages may hold when imported. From settings.ini [Main]:
// "PackageMaxEntries" (default 2000), "PackageMaxEntryMB" (100),
// "PackageMaxTotalMB" (1024), "PackageMaxRatio" (200); a missing or
// non-positive value gives the default.
ZipLimits ImportPackageLimits();
// The caps a sheet is read under: the readers' own caps, only the five
// columns of the template kept.
SheetLimits ImportSheetLimits();
// What one table of a .data package may cost in memory once loaded.
inline constexpr qint64 kDataTableMemoryBytes = 128LL * 1024 * 1024;

// The template's address: settings.ini [Main] "TemplateUrl", else the
// origin of the API address + "/excel/" + the percent-encoded file name.
QString ImportTemplateUrl();

// --- Rules of the import --------------------------------------------------

// CJK ideographs U+4E00..U+9FA5, ASCII letters and digits, blank, "#", "-",
// ".", "_", "~", backspace and carriage return. An empty name passes.
bool IsValidLibraryName(const QString& name);
// A colour cell: an integer 1..7 as written, anything else 1.
int ImportLabelColor(const QString& cell);

// Puts local files in the place of package markers: "file:///:relativePath"
// + name, "file://:relativePath" + name and ":relativePath" + name become
// the file URL (`asUrl`) or the path of TmpPath + "/" + the name's base
// name.
QString ResolvePackageMarkers(const QString& text, bool asUrl);

// The file references (src values starting with "file:", any case) of
// reply HTML, in order, as written.
QStringList ExtractHtmlFileRefs(const QString& html);

// A spreadsheet row checked and made ready to send.
struct ImportRow {
    int sheetRow = 0;
    QString plate;
    QString folder;
    QString label;
    int color = 1;
    QString content; // display text (plain)
    QString contentPath;
    QString contentHtml;
    QStringList pictures; // local references of the reply
};

struct ImportCheck {
    QString errors;      // one line per fault, "第N行 ..."; empty when none
    QList<int> rows;     // the sheet's rows to import (indexes), while no fault was found
    QStringList uploads; // package pictures the rows use
};

// A sheet row made ready to send (as the check pass makes it; the import
// pass makes it again, so that a large sheet is held only once).
ImportRow ImportRowOf(const SheetRow& row);

// The progress panel and the main window, for the long runs.
struct LibraryPackageUi {
    // Shows the panel with `label` and a bar from 0 to `maximum`.
    std::function<void(const QString& label, int maximum)> begin;
    // Moves the bar; lets the window repaint (runs the event loop).
    std::function<void(int position)> step;
    // Hides the panel.
    std::function<void()> end;
    // An import made `name` (key `plateNo`) the selected plate.
    std::function<void(const QString& name, const QString& plateNo)> selectPlate;
    // After a spreadsheet import: rebuild the plate buttons and the tree.
    std::function<void()> rebuild;
    // After a .data import: reload the whole library.
    std::function<void()> reload;
    // The program's stop: the loops end at their next row or file.
    const LongWorkStop* stop = nullptr;
    // Called on the worker reading a sheet each time the read moved on
    // (SheetReadControl::moved); empty in the program. Tests pace the read
    // with it.
    std::function<void()> sheetReadMoved;
};

// The first pass over the sheet rows (row 1 holds the headers and is
// skipped): checks each row, and while no fault was found collects it.
// `pictureFolder` is the package's "pic" folder ("" for a plain sheet:
// nothing is uploaded).
ImportCheck CheckImportRows(const SheetData& rows, const QString& pictureFolder, const LibraryPackageUi& ui = {});
ImportCheck CheckImportRows(const QList<SheetRow>& rows, const QString& pictureFolder,
                            const LibraryPackageUi& ui = {});

// The menu command's work for a chosen file: ".data" packages, ".zip"
// spreadsheet packages, .xls, .xlsx and .csv sheets. Shows the outcome.
// Nothing at the path: nothing happens. A package or a sheet is opened
// once, without waiting on what stands at the path, and read only when it
// is a regular file: a folder, a FIFO or a device, chosen or put in the
// file's place meanwhile, is refused as a file the import cannot take
// ("不是普通文件").
void ImportLibraryFile(const QString& file, const LibraryPackageUi& ui);

// Whether an import runs (a second one is not started meanwhile).
bool LibraryImportRunning();

// --- Export ---------------------------------------------------------------

// The .data package of the plate `plateNo` of the current library. False
// without writing anything when the plate, its folders or its replies are
// missing. `choosePath` gets the plate's name and returns the file to
// write ("" cancels). Shows "导出完成!" when written.
bool ExportDataPackage(const QString& plateNo, const std::function<QString(const QString& plateName)>& choosePath,
                       const LibraryPackageUi& ui = {});

// The number of replies of the plates (progress maximum).
int CountExportContents(const QStringList& plateNos);

// Writes the spreadsheet package of the plates `plateNos` (in this order)
// to `path`. Shows the outcome; true when written.
bool ExportSpreadsheetPackage(const QStringList& plateNos, const QString& path, const LibraryPackageUi& ui = {});

// Downloads the template (ImportTemplateUrl) to `path`, written whole or
// not at all, and shows the outcome. The caller has asked before
// replacing an existing file.
void DownloadImportTemplate(const QString& path);
