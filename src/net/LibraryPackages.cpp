/*
 * Imports and exports reply-library packages: spreadsheets (.xls, .xlsx, .csv), zips that hold an
 * exported workbook and a pic folder, and .data zips that hold Plate, Folder and Content tables.
 * An import runs from ImportLibraryFile, which fixes the library once through Library::current and
 * picks a path by suffix. Spreadsheets are read on a worker, every row is checked before anything
 * is sent, storage capacity is checked for all package pictures, and only then are plates, folders
 * and replies created on the server under PinLibrary. Exports copy the chosen plates' rows,
 * rewrite their file references into a WorkFolder's pic folder, and zip that folder.
 * gImportRunning is shared state that keeps a second import out while one runs.
 */
#include "net/GCommunication.h"
#include "net/LibraryPackages.h"

#include "core/FilePaths.h"
#include "core/Gcommon.h"
#include "core/GeneralUtils.h"
#include "core/IniFile.h"
#include "core/Logger.h"
#include "core/MessageSink.h"
#include "core/TextHelpers.h"
#include "core/WorkerPool.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/LibraryRows.h"
#include "data/XlsWriter.h"
#include "html/ContentEncoding.h"
#include "net/Attachments.h"
#include "net/LibraryWrites.h"
#include "net/ServerConfig.h"
#include "net/Updater.h"
#include "platform/Memory.h"
#include "platform/PosixFiles.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// Names inside a package: exports write these names and the .data import looks for exactly the
// same ones, so both sides must change together.
const QString kPlateFile = QStringLiteral("Plate.dat");
const QString kFolderFile = QStringLiteral("Folder.dat");
const QString kContentFile = QStringLiteral("Content.dat");
const QString kPicFolder = QStringLiteral("pic");
// Opens every refusal shown to the user; refuseFile appends the specific reason after it.
const QString kFormatError = QStringLiteral("文件格式不正确或文件错误，不能导入!\r\n");

// True from the start of ImportLibraryFile's real work until its Running guard goes. A call that
// arrives meanwhile, for instance through the event loop readSheetAside spins, returns at once.
bool gImportRunning = false;

// A file the import cannot take: the format message with a short Chinese
// reason; the details go to the log. The readers quote a file only in short
// pieces; the detail is held to a few of them here too.
void refuseFile(const QString& reason, const QString& detail)
{
    WriteLog(QStringLiteral("import refused: ") + QuoteForLog(detail, 1000));
    // Level 2 is used for every failure message in this file and level 1 for success messages.
    ShowMsg(kFormatError + reason, 2);
}

namespace files = platform::files;

// A chosen file that is not a regular file: a folder, a FIFO, a device...
const QString kNotRegularFile = QStringLiteral("不是普通文件");

// Opens the chosen package once, as the sheet reader opens a sheet: never
// waiting on what stands at the path, and only a regular file. False, with
// the user told, otherwise.
bool openPackage(const QString& path, QFile& package)
{
    QString why;
    // The QFile stays open on success so the unzip reads the very file that was judged. Every
    // result other than Regular or NotRegular, a path that vanished or cannot be read included, is
    // reported as a file that cannot be opened.
    switch (files::openRegularFile(path, package, QIODevice::ReadOnly | QIODevice::Unbuffered, why)) {
    case files::FileCheck::Regular:
        return true;
    case files::FileCheck::NotRegular:
        refuseFile(kNotRegularFile, why);
        return false;
    default:
        refuseFile(QStringLiteral("无法打开文件"), why);
        return false;
    }
}

bool stopRequested(const LibraryPackageUi& ui)
{
    // A null ui.stop is passed through to StopRequested as it is.
    return StopRequested(ui.stop);
}

// The library an import or export works on, fixed at its start.
struct Library {
    bool team = false;
    MemTable* plates = nullptr;
    MemTable* folders = nullptr;
    MemTable* contents = nullptr;

    // Reads the team choice once. The three pointers then stay on that library's tables for the
    // whole operation, even if the user switches libraries while it runs. Without FlookupDM all
    // three are null, so valid() is false and callers return.
    static Library current()
    {
        Library l;
        l.team = ApiSession().teamLibrary;
        if (FlookupDM) {
            l.plates = l.team ? &FlookupDM->cdsPlate_Team : &FlookupDM->cdsPlate;
            l.folders = l.team ? &FlookupDM->cdsFolder_Team : &FlookupDM->cdsfolder;
            l.contents = l.team ? &FlookupDM->cdsContent_Team : &FlookupDM->cdsContent;
        }
        return l;
    }
    bool valid() const { return plates && folders && contents; }
};

// Sends the calls inside its life to `team`'s library whatever the user
// chose meanwhile; gives the choice back after.
class PinLibrary {
public:
    // Copying is deleted because a copy's destructor would restore the saved choice a second time.
    // Callers put each pin in a small scope around one server call, so the user's own choice is
    // back in place before any dialog or progress step.
    explicit PinLibrary(bool team) : saved_(ApiSession().teamLibrary) { ApiSession().teamLibrary = team; }
    ~PinLibrary() { ApiSession().teamLibrary = saved_; }
    PinLibrary(const PinLibrary&) = delete;
    PinLibrary& operator=(const PinLibrary&) = delete;

private:
    bool saved_;
};

// A working folder TmpPath/<GUID>, removed with everything in it when the
// object goes.
class WorkFolder {
public:
    // The GUID keeps the folders of separate imports and exports apart under TmpPath. A failed
    // mkpath leaves ok_ false, and every caller checks it before unpacking or writing.
    WorkFolder() : path_(TmpPath + QLatin1Char('/') + NewGuidString()) { ok_ = QDir().mkpath(path_); }
    ~WorkFolder() { QDir(path_).removeRecursively(); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    bool ok() const { return ok_; }
    const QString& path() const { return path_; }
    QString pic() const { return path_ + QLatin1Char('/') + kPicFolder; }

private:
    QString path_;
    bool ok_ = false;
};

// Each LibraryPackageUi callback is optional; a null one is skipped, so callers may pass a ui
// without a panel.
void uiBegin(const LibraryPackageUi& ui, const QString& label, int maximum)
{
    if (ui.begin)
        ui.begin(label, maximum);
}
void uiStep(const LibraryPackageUi& ui, int position)
{
    if (ui.step)
        ui.step(position);
}

// Ends the panel on every path.
struct PanelGuard {
    // Holds a reference, so the guard must not outlive the ui it was built from. In
    // ImportLibraryFile it is declared after Running, so the panel ends before the import flag
    // clears.
    const LibraryPackageUi& ui;
    ~PanelGuard()
    {
        if (ui.end)
            ui.end();
    }
};

QString str(MemTable& t, const char* field)
{
    // Every field is read as text, so numbers such as plateNo and folderNo are compared as strings
    // throughout.
    return t.FieldByName(QLatin1String(field)).AsString();
}

int readLimit(const char* key, int fallback)
{
    const int v = ReadIniInteger(SettingsIniPath, QStringLiteral("Main"), QLatin1String(key), fallback);
    // Zero or negative settings count as unset. For example PackageMaxEntries=0 gives 2000, and a
    // missing key gives the fallback too.
    return v > 0 ? v : fallback;
}

// The picture of a package named by a reference: the reference's base
// name in the picture folder, when it is a regular file there.
QString packagePicture(const QString& pictureFolder, const QString& reference)
{
    // An empty folder means the import has no package pictures; a plain spreadsheet import passes
    // one.
    if (pictureFolder.isEmpty())
        return {};
    // Only the reference's last part is used, so a path such as a/b/x.png is looked up as x.png in
    // the picture folder.
    const QString name = ExtractUrlFileName(reference.trimmed());
    // "." and ".." would name the folder itself or its parent, never a picture inside it.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    const QString path = pictureFolder + QLatin1Char('/') + name;
    const QFileInfo info(path);
    // A link is refused even when it leads to a regular file, so only files actually unpacked into
    // the folder are used.
    if (!info.isFile() || info.isSymLink())
        return {};
    return path;
}

QString joinLines(const QStringList& list)
{
    return list.join(QStringLiteral("\r\n"));
}

// The first free name among name1 .. name1000; "" when all are taken.
QString freePlateName(MemTable& plates, const QString& name)
{
    // The bare name is never offered. With "Daily" and "Daily1" taken, the result is "Daily2";
    // with Daily1 to Daily1000 all taken, the result is "" and createPlate stops the import.
    MemTable copy(plates);
    QSet<QString> taken;
    for (copy.First(); !copy.Eof(); copy.Next())
        taken.insert(str(copy, "name"));
    for (int i = 1; i <= 1000; ++i) {
        const QString candidate = name + QString::number(i);
        if (!taken.contains(candidate))
            return candidate;
    }
    return {};
}

bool plateNameTaken(MemTable& plates, const QString& name)
{
    MemTable copy(plates);
    // Case-sensitive exact match: "daily" does not clash with "Daily".
    for (copy.First(); !copy.Eof(); copy.Next())
        if (str(copy, "name") == name)
            return true;
    return false;
}

enum class PlateStep { Created, Failed, Stop };

// Creates the plate `name` (renamed after asking when taken). `finalName`
// and `plateNo` out.
PlateStep createPlate(const Library& lib, const QString& name, QString& finalName, QString& plateNo)
{
    // Returns Stop when the user declines the rename or no free name exists, and Failed when the
    // server call fails. importRows treats both as the end of the import.
    finalName = name;
    if (plateNameTaken(*lib.plates, name)) {
        const QString other = freePlateName(*lib.plates, name);
        if (other.isEmpty()) {
            ShowMsg(QStringLiteral("页签名称存在重复，不能导入!"), 2);
            return PlateStep::Stop;
        }
        // A false result from the dialog stops the import before anything is created for this
        // plate.
        if (!ShowMsgDialog(QStringLiteral("Velquora "),
                           QStringLiteral("页签名称[") + name + QStringLiteral("]已经存在，页签名称将改为[") + other
                               + QStringLiteral("],是否继续导入?"),
                           0, QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("0,1")))
            return PlateStep::Stop;
        finalName = other;
    }
    // Counts rows before the call. A call that reports success but adds no row to the table is
    // treated as a failure.
    const int before = lib.plates->TotalRowCount();
    bool ok;
    {
        PinLibrary pin(lib.team);
        ok = addPlateInfo(PlateBody(finalName), *lib.plates);
    }
    if (!ok || lib.plates->TotalRowCount() <= before)
        return PlateStep::Failed;
    // The new plate's number is found by its final name. The loop does not stop at the first
    // match, so with several rows of that name the last one wins.
    MemTable copy(*lib.plates);
    plateNo.clear();
    for (copy.First(); !copy.Eof(); copy.Next())
        if (str(copy, "name") == finalName)
            plateNo = str(copy, "plateNo");
    return plateNo.isEmpty() ? PlateStep::Failed : PlateStep::Created;
}

enum class UploadStop { None, Stop };

// Uploads the package pictures of one reply: each reference whose base
// name is in `pictureFolder` (and in `allowed` when given) goes up under a
// new name; the HTML then names the address, the content path is emptied
// and the file is copied into TmpPath under the uploaded name.
UploadStop uploadPictures(bool team, const QString& pictureFolder, const QStringList& references,
                          const QStringList* allowed, QString& html, QString& contentPath, const LongWorkStop* stop)
{
    // A stop is honoured before each picture, so pictures already uploaded stay on the server
    // while the reply is not sent.
    for (const QString& reference : references) {
        if (StopRequested(stop))
            return UploadStop::Stop;
        const QString local = packagePicture(pictureFolder, reference);
        // With `allowed` given, only pictures the check pass counted against storage capacity are
        // uploaded; others keep their reference unchanged.
        if (local.isEmpty() || (allowed && !allowed->contains(local)))
            continue;
        const QString suffix = QFileInfo(local).suffix();
        // The server copy gets a fresh name with the original suffix. For example "cat.png"
        // becomes "<guid>.png", and a file with no suffix gets a bare GUID.
        const QString newName = NewGuidString() + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
        QString url, errors, errorCode, message;
        bool ok;
        {
            PinLibrary pin(team);
            ok = UploadAttachment(local, newName, newName, suffix, false, url, errors, errorCode, message, false,
                                  QString());
        }
        // Capacity, size and maximum-limit errors end the whole import, because later pictures
        // would fail the same way. Any other failure skips only this picture and leaves its
        // reference in the HTML as it was.
        if (!ok) {
            if (errorCode == QLatin1String("file.upload.oss.capacity.fail")
                || errorCode == QLatin1String("file.size.max")) {
                if (!message.isEmpty())
                    ShowMsg(message, 2);
                return UploadStop::Stop;
            }
            if (errorCode == kErrorMaximumLimit) {
                ShowMsgDialog(QStringLiteral("温馨提示"), errors, 2, QStringLiteral("确定"), QString(), 0,
                              QStringLiteral("1"));
                return UploadStop::Stop;
            }
            continue;
        }
        // The reference becomes the uploaded address. The content path is cleared after any
        // successful upload, since the reply now names the server copy.
        ReplaceFileUrlInHtml(url, reference, html);
        contentPath.clear();
        // The address's last part names the copy, only when it is a safe
        // name inside tmp.
        const QString copy = SafeChildPath(TmpPath, ExtractUrlFileName(url));
        if (!copy.isEmpty()) {
            // QFile::copy does not overwrite an existing file, so any old file of that name is
            // removed first.
            QFile::remove(copy);
            QFile::copy(local, copy);
        }
    }
    return UploadStop::None;
}

QStringList splitLines(const QString& text)
{
    // Accepts Windows, Unix and old Mac line ends alike; blank lines are dropped, so a trailing
    // newline adds no empty reference.
    return text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")), Qt::SkipEmptyParts);
}

// --- Spreadsheet import ---------------------------------------------------

struct Target {
    // One entry is added per created plate, with empty folder fields, and one per created folder.
    // sourcePlate is the sheet's name and plate the possibly renamed one, so sheet rows that share
    // a plate name all land in the same new plate.
    QString sourcePlate;
    QString plate;
    QString plateNo;
    QString folder;
    QString folderNo;
};

int importRows(const Library& lib, const SheetData& sheet, const ImportCheck& check, const QString& pictureFolder,
               bool& stopped, const LibraryPackageUi& ui)
{
    // The bar's maximum is the number of rows that passed the check, and each row moves it by one
    // before any server call.
    uiBegin(ui, lib.team ? QStringLiteral("数据正在导入(团队)...") : QStringLiteral("数据正在导入(个人)..."),
            int(check.rows.size()));
    QList<Target> targets;
    int created = 0;
    int position = 0;
    for (const int index : check.rows) {
        if (stopRequested(ui)) {
            stopped = true;
            return created;
        }
        uiStep(ui, ++position);
        // The row is rebuilt from the sheet by checkRow again, so the values sent are those the
        // check pass accepted.
        const ImportRow row = ImportRowOf(sheet.row(index));
        if (row.plate.isEmpty() || row.folder.isEmpty())
            continue;
        QString plate, plateNo;
        bool known = false;
        for (const Target& t : std::as_const(targets)) {
            if (t.sourcePlate == row.plate) {
                plate = t.plate;
                plateNo = t.plateNo;
                known = true;
                break;
            }
        }
        // Only the first row of a sheet plate creates it. A failed or declined creation ends the
        // whole import with stopped set, and rows already sent stay.
        if (!known) {
            const PlateStep step = createPlate(lib, row.plate, plate, plateNo);
            if (step != PlateStep::Created) {
                stopped = true;
                return created;
            }
            targets.append(Target{row.plate, plate, plateNo, QString(), QString()});
            if (ui.selectPlate)
                ui.selectPlate(plate, plateNo);
        }
        QString folderNo;
        // Plate-only entries have an empty folderNo and are passed over. Folders are matched per
        // sheet plate, so the same folder name under two plates gives two folders.
        for (const Target& t : std::as_const(targets))
            if (t.sourcePlate == row.plate && !t.folderNo.isEmpty() && t.folder == row.folder)
                folderNo = t.folderNo;
        // A stop here leaves folderNo empty and the row is skipped; the check at the top of the
        // next row then ends the import.
        if (folderNo.isEmpty() && !stopRequested(ui)) {
            PinLibrary pin(lib.team);
            folderNo = addFolderInfo(FolderBody(row.folder, plate, plateNo), *lib.folders);
            if (!folderNo.isEmpty())
                targets.append(Target{row.plate, plate, plateNo, row.folder, folderNo});
        }
        // A folder the server did not create drops only this row; later rows of the same folder
        // try to create it again.
        if (folderNo.isEmpty())
            continue;
        QString html = row.contentHtml;
        QString contentPath = row.contentPath;
        if (uploadPictures(lib.team, pictureFolder, row.pictures, &check.uploads, html, contentPath, ui.stop)
                == UploadStop::Stop
            || stopRequested(ui)) {
            stopped = true;
            return created;
        }
        // Text, content path and HTML go Base64-encoded; plate and folder are sent both by name
        // and by number.
        const QString body = ContentBody(row.label, row.color, EncodeBase64Text(row.content),
                                         EncodeBase64Text(contentPath), EncodeBase64Text(html), plate, row.folder,
                                         plateNo, folderNo, std::nullopt);
        QString errorCode;
        // The pin lasts to the end of this loop pass, covering only the reply call.
        PinLibrary pin(lib.team);
        if (addChatContent(body, *lib.contents, errorCode))
            ++created;
    }
    return created;
}

// Reads the sheet on a worker while the panel shows how far it got and the
// window stays responsive; the program's stop cancels the read.
bool readSheetAside(const QString& file, SheetData& data, SheetReadError& error, const LibraryPackageUi& ui)
{
    // Shared with the worker task, which holds its own reference, so the state stays valid for as
    // long as the read runs.
    struct Shared {
        SheetReadControl control;
        SheetData data;
        SheetReadError error;
        bool ok = false;
        std::atomic<bool> done{false};
    };
    auto shared = std::make_shared<Shared>();
    shared->control.moved = ui.sheetReadMoved;
    const QString path = file;
    const SheetLimits limits = ImportSheetLimits();
    auto read = [shared, path, limits] {
        shared->ok = ReadSheet(path, shared->data, shared->error, limits, &shared->control);
        shared->done = true;
    };
    uiBegin(ui, QStringLiteral("数据正在检查..."), 100);
    // When post returns 0, the read runs here on the calling thread; done is then already true and
    // no event loop is started.
    if (AppWorkers().post(read) == 0)
        read();
    if (!shared->done) {
        QEventLoop loop;
        QTimer tick;
        // Every 50 ms the program's stop is passed to the reader and the bar is set to a
        // percentage, capped at 100. For example 30 of 120 units read gives 25.
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (stopRequested(ui))
                shared->control.cancel = true;
            const qint64 total = shared->control.total;
            if (total > 0 && ui.step)
                ui.step(int(std::min<qint64>(100, shared->control.done * 100 / total)));
            if (shared->done)
                loop.quit();
        });
        tick.start(50);
        // The outer loop covers an event loop that returns for any reason other than the worker
        // finishing.
        while (!shared->done) {
            if (stopRequested(ui))
                shared->control.cancel = true;
            // A loop that cannot run any more (the program is quitting)
            // returns at once: the worker is waited for in small sleeps.
            if (loop.exec() != 0)
                QThread::msleep(10);
        }
    }
    // The error is copied even on success; the rows are moved out only when the read succeeded.
    error = shared->error;
    if (!shared->ok)
        return false;
    data = std::move(shared->data);
    return true;
}

// Both passes over a sheet file; the number of replies created, -1 when the
// file could not be read (the message is shown, no outcome follows).
int importSpreadsheet(const Library& lib, const QString& file, bool& stopped, const QString& packageFolder,
                      const LibraryPackageUi& ui)
{
    SheetData rows;
    SheetReadError error;
    // A read ended by the program's stop counts as stopped with nothing created, so the user sees
    // no refusal message.
    if (!readSheetAside(file, rows, error, ui)) {
        if (stopRequested(ui)) {
            stopped = true;
            return 0;
        }
        refuseFile(error.reason, error.detail);
        return -1;
    }
    const QString pictureFolder = packageFolder.isEmpty() ? QString() : packageFolder + QLatin1Char('/') + kPicFolder;
    const ImportCheck check = CheckImportRows(rows, pictureFolder, ui);
    if (stopRequested(ui)) {
        stopped = true;
        return 0;
    }
    // Any fault in any row shows the collected messages and sends nothing at all, not even the
    // valid rows.
    if (!check.errors.isEmpty()) {
        QString text = check.errors;
        if (text.size() > 999)
            text = text.left(1000) + QStringLiteral("...");
        ShowMsg(text, 2);
        return 0;
    }
    // Capacity is checked once for all package pictures before any plate is created, so full
    // storage stops the import with nothing written.
    if (!check.uploads.isEmpty()) {
        QString message;
        PinLibrary pin(lib.team);
        if (!CheckOssCapacity(joinLines(check.uploads), message, lib.team)) {
            ShowMsg(message, 2);
            return 0;
        }
    }
    const int created = importRows(lib, rows, check, pictureFolder, stopped, ui);
    // The library view is rebuilt only after an import that was not stopped by the program.
    if (ui.rebuild && !stopRequested(ui))
        ui.rebuild();
    return created;
}

// --- .data import -----------------------------------------------------------

bool loadTable(const QString& path, const char* spec, MemTable& table, QString& why)
{
    QString error;
    // The memory cap bounds what one package table may take. The error text goes into `why`, where
    // importDataPackage looks for "bytes of memory" to choose its message.
    if (!table.LoadFromFile(path, &error, kDataTableMemoryBytes)) {
        why = QFileInfo(path).fileName() + QStringLiteral(": ") + error;
        return false;
    }
    // The file brings its own columns: the ones read here must be there.
    MemTable expected;
    // Builds an empty table from the row spec only to learn its columns. Extra columns in the file
    // are accepted; a missing one refuses the package.
    RebuildDataSet(expected, QString::fromLatin1(spec));
    for (const FieldDef& def : expected.Fields()) {
        if (!table.HasField(def.name)) {
            why = QFileInfo(path).fileName() + QStringLiteral(": no column ") + def.name;
            return false;
        }
    }
    return true;
}

// Unpacks a .data package into a working folder, checks it, creates one new plate, then recreates
// each folder and its replies under that plate, uploading the package pictures as it goes.
void importDataPackage(const Library& lib, const QString& file, const LibraryPackageUi& ui)
{
    QFile package;
    if (!openPackage(file, package))
        return;
    WorkFolder work;
    QString why;
    if (!work.ok()) {
        refuseFile(QStringLiteral("无法创建临时文件夹"), QStringLiteral("cannot make a working folder"));
        return;
    }
    if (!UnpackZip(package, work.path(), ImportPackageLimits(), why)) {
        refuseFile(QStringLiteral("压缩包已损坏或含有不安全的内容"), why);
        return;
    }
    const QString root = work.path() + QLatin1Char('/');
    // A package lacking any of the three tables is left with no message and nothing is created.
    for (const QString& name : {kPlateFile, kFolderFile, kContentFile})
        if (!QFileInfo(root + name).isFile())
            return;
    MemTable plates, folders, contents;
    if (!loadTable(root + kPlateFile, TChatPlateRow, plates, why)
        || !loadTable(root + kFolderFile, TChatFolderRow, folders, why)
        || !loadTable(root + kContentFile, TChatContentRow, contents, why)) {
        refuseFile(why.contains(QLatin1String("bytes of memory")) ? QStringLiteral("数据太多，超出内存限制")
                                                                  : QStringLiteral("数据文件已损坏"),
                   why);
        return;
    }
    // Only the first plate row is used (see the plates.First() below); further plates in the file
    // are not imported.
    if (plates.RecordCount() < 1) {
        refuseFile(QStringLiteral("数据文件中没有页签"), QStringLiteral("Plate.dat holds no plate"));
        return;
    }
    // The stored sort columns order the walk, so new folders and replies are created in the
    // package's order.
    folders.SetPrimaryIndex(QStringLiteral("fSort"));
    contents.SetPrimaryIndex(QStringLiteral("cSort"));

    // Check pass: the package pictures the replies use.
    uiBegin(ui, QStringLiteral("数据正在检查..."), contents.RecordCount());
    QStringList uploads;
    int position = 0;
    for (contents.First(); !contents.Eof(); contents.Next()) {
        if (stopRequested(ui))
            return;
        uiStep(ui, ++position);
        // A marker resolves to a tmp address, but packagePicture keeps only the base name and
        // looks for it in the unpacked pic folder.
        QString html = ResolvePackageMarkers(str(contents, "contentHtml"), true);
        QString text, path, files;
        ContentHtmlToSegments(html, text, path, files, ContentMode::Files, HtmlOrigin::Stored);
        for (const QString& reference : splitLines(files)) {
            const QString local = packagePicture(work.pic(), reference);
            if (!local.isEmpty() && !uploads.contains(local))
                uploads << local;
        }
    }
    if (!uploads.isEmpty()) {
        QString message;
        PinLibrary pin(lib.team);
        if (!CheckOssCapacity(joinLines(uploads), message, lib.team)) {
            ShowMsg(message, 2);
            return;
        }
    }

    plates.First();
    QString plateName, plateNo;
    // A declined rename, a stop or a failed plate ends the import before any folder is created.
    if (stopRequested(ui) || createPlate(lib, str(plates, "name"), plateName, plateNo) != PlateStep::Created)
        return;
    if (ui.selectPlate)
        ui.selectPlate(plateName, plateNo);

    uiBegin(ui, lib.team ? QStringLiteral("数据正在导入(团队)...") : QStringLiteral("数据正在导入(个人)..."),
            contents.RecordCount());
    position = 0;
    bool stop = false;
    // Each folder is created under the new plate with its old name. A folder the server refuses is
    // skipped along with its replies, which are matched by the old folder number.
    for (folders.First(); !folders.Eof() && !stop && !stopRequested(ui); folders.Next()) {
        const QString oldFolderNo = str(folders, "folderNo");
        const QString folderName = str(folders, "folderName");
        QString folderNo;
        {
            PinLibrary pin(lib.team);
            folderNo = addFolderInfo(FolderBody(folderName, plateName, plateNo), *lib.folders);
        }
        if (folderNo.isEmpty())
            continue;
        // All replies are scanned once per folder; only those whose old cFolderNo matches this
        // folder are sent.
        for (contents.First(); !contents.Eof(); contents.Next()) {
            if (str(contents, "cFolderNo") != oldFolderNo)
                continue;
            if (stopRequested(ui))
                return;
            uiStep(ui, ++position);
            QString html = ResolvePackageMarkers(str(contents, "contentHtml"), true);
            QString contentPath = ResolvePackageMarkers(str(contents, "contentPath"), false);
            QString text, segPath, files;
            // The segment split works on a copy so that html keeps the form uploadPictures
            // rewrites.
            QString scratch = html;
            ContentHtmlToSegments(scratch, text, segPath, files, ContentMode::Files, HtmlOrigin::Stored);
            // No `allowed` list is given: every package picture the reply names is uploaded. After
            // a stopping upload failure this reply is still sent, then the loops end.
            if (uploadPictures(lib.team, work.pic(), splitLines(files), nullptr, html, contentPath, ui.stop)
                == UploadStop::Stop)
                stop = true;
            if (stopRequested(ui))
                return;
            const QString body = ContentBody(str(contents, "labelName"),
                                             ImportLabelColor(str(contents, "color")),
                                             EncodeBase64Text(str(contents, "content")), EncodeBase64Text(contentPath),
                                             EncodeBase64Text(html), plateName, folderName, plateNo, folderNo,
                                             std::nullopt);
            QString errorCode;
            PinLibrary pin(lib.team);
            // The result is not checked or counted; this path shows no success or failure message
            // of its own.
            addChatContentSimple(body, errorCode);
            if (stop)
                break;
        }
    }
    if (ui.reload && !stopRequested(ui))
        ui.reload();
}

// --- Export -------------------------------------------------------------------

// An attribute value as the HTML has it ("&amp;" for "&") read as text.
QString attributeText(const QString& value)
{
    // "&amp;" is undone last, so "&amp;lt;" becomes the text "&lt;" rather than "<".
    QString out = value;
    out.replace(QLatin1String("&quot;"), QLatin1String("\""));
    out.replace(QLatin1String("&#39;"), QLatin1String("'"));
    out.replace(QLatin1String("&lt;"), QLatin1String("<"));
    out.replace(QLatin1String("&gt;"), QLatin1String(">"));
    out.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return out;
}

// The server's address of a reply picture whose copy is not on this
// computer, from the image-download table; "" when unknown.
QString downloadAddressOf(const QString& fileName)
{
    // Returns the sUrl of the first row whose sFileName matches exactly; a table lacking either
    // column gives "".
    if (!FlookupDM || fileName.isEmpty())
        return {};
    MemTable list(FlookupDM->cdsDownloadImageList);
    if (!list.HasField(QStringLiteral("sFileName")) || !list.HasField(QStringLiteral("sUrl")))
        return {};
    for (list.First(); !list.Eof(); list.Next())
        if (str(list, "sFileName") == fileName)
            return str(list, "sUrl");
    return {};
}

// Copies the packaged files of one reply into `pic` and writes markers in
// their places. The local copies are named as the library's loader names
// them (the address's last part, a query string and all), so a reference
// is read as the file URL it is, with the HTML's escapes undone. Only
// regular files that stored HTML may name are taken. No local path is left
// in the package: a file that is not here becomes its server address when
// the download table knows it, else a marker with its name only.
void packageReferences(const QString& pic, QString& html, QString& content, QString& contentPath)
{
    const QStringList references = ExtractHtmlFileRefs(html);
    for (int i = 0; i < references.size(); ++i) {
        const QString& reference = references.at(i);
        // The attribute's escapes are undone before the URL is turned into a path, so a name
        // containing "&" is found on disk.
        const QString local = FileUrlToLocalPath(attributeText(reference));
        const QFileInfo info(local);
        const QString name = ExtractUrlFileName(local);
        QString replacement;
        // Only an existing regular file that storedReferenceAllowed accepts is copied into the
        // package. Anything else falls to the address or the name-only marker below.
        if (info.isFile() && storedReferenceAllowed(local)) {
            // A query left in the file name is cut from the suffix. For example "a.png?x=1" gives
            // suffix "png", so the copy is "<guid>0.png" for the first reference.
            const QString suffix = info.suffix().section(QLatin1Char('?'), 0, 0);
            const QString newName
                = NewGuidString() + QString::number(i) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
            if (QFile::copy(local, pic + QLatin1Char('/') + newName)) {
                replacement = QStringLiteral("file:///") + QLatin1String(kRelativePathMarker) + newName;
                // The reply's plain content and its content path are rewritten to the packaged
                // name too, case-insensitively, so all three fields agree.
                content.replace(info.fileName(), newName, Qt::CaseInsensitive);
                contentPath.replace(local, QLatin1String(kRelativePathMarker) + newName, Qt::CaseInsensitive);
            }
        }
        if (replacement.isEmpty()) {
            const QString address = downloadAddressOf(name);
            // A double quote in the name becomes %22 so it cannot end the attribute, and "&" in an
            // address becomes "&amp;" as HTML attributes need.
            replacement = address.isEmpty() ? QStringLiteral("file:///") + QLatin1String(kRelativePathMarker)
                                                  + QString(name).replace(QLatin1Char('"'), QLatin1String("%22"))
                                            : QString(address).replace(QLatin1Char('&'), QLatin1String("&amp;"));
            contentPath.replace(local, address.isEmpty() ? QLatin1String(kRelativePathMarker) + name : address,
                                Qt::CaseInsensitive);
        }
        // Every occurrence of the reference is replaced, so one picture used twice in a reply is
        // packaged once per extracted reference and all copies point at the last name.
        html.replace(reference, replacement, Qt::CaseInsensitive);
    }
}

void copyFields(MemTable& src, MemTable& dst)
{
    // Appends one row and copies matching fields as text. Null fields and fields the source lacks
    // stay unset, and RecNo is skipped when the source has none.
    dst.Append();
    for (const FieldDef& def : dst.Fields()) {
        if (def.name.compare(QLatin1String("RecNo"), Qt::CaseInsensitive) == 0 && !src.HasField(def.name))
            continue;
        MemField from = src.FieldByName(def.name);
        if (from.valid() && !from.IsNull())
            dst.FieldByName(def.name).SetText(from.AsString());
    }
    dst.Post();
}

} // namespace

// --- Settings -------------------------------------------------------------------

SheetLimits ImportSheetLimits()
{
    SheetLimits limits;
    // Five columns: plate, folder, label, colour and reply, the cells checkRow reads and the
    // export header writes.
    limits.keepColumns = 5;
    return limits;
}

ZipLimits ImportPackageLimits()
{
    ZipLimits l;
    l.maxEntries = readLimit("PackageMaxEntries", 2000);
    // Sizes are given in MB and converted in 64 bits; for example the default 100 gives 104857600
    // bytes per entry.
    l.maxEntryBytes = std::int64_t(readLimit("PackageMaxEntryMB", 100)) * 1024 * 1024;
    l.maxTotalBytes = std::int64_t(readLimit("PackageMaxTotalMB", 1024)) * 1024 * 1024;
    l.maxRatio = readLimit("PackageMaxRatio", 200);
    return l;
}

QString ImportTemplateUrl()
{
    // A TemplateUrl setting wins. Otherwise the API address is reduced to scheme, host and port,
    // trailing slashes are dropped, and "/excel/" plus the percent-encoded template file name is
    // appended.
    const QString configured = ReadIniString(SettingsIniPath, QStringLiteral("Main"), QStringLiteral("TemplateUrl"),
                                             QString()).trimmed();
    if (!configured.isEmpty())
        return configured;
    const QUrl api(ApiBaseUrl);
    QString origin = api.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    while (origin.endsWith(QLatin1Char('/')))
        origin.chop(1);
    return origin + QStringLiteral("/excel/")
        + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(kTemplateFileName)));
}

// --- Rules -------------------------------------------------------------------------

bool IsValidLibraryName(const QString& name)
{
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // Allows the common CJK block 4E00–9FA5, ASCII letters and digits, space, # - . _ ~,
        // backspace and carriage return. An empty name passes; checkRow tests emptiness
        // separately.
        const bool ok = (u >= 0x4E00 && u <= 0x9FA5) || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')
            || (u >= '0' && u <= '9') || u == ' ' || u == '#' || u == '-' || u == '.' || u == '_' || u == '~'
            || u == 0x08 || u == 0x0D;
        if (!ok)
            return false;
    }
    return true;
}

int ImportLabelColor(const QString& cell)
{
    bool ok = false;
    const int v = cell.trimmed().toInt(&ok);
    // Only whole numbers 1 to 7 survive. For example " 3 " gives 3, while "9", "0" and "red" all
    // give 1.
    return ok && v >= 1 && v <= 7 ? v : 1;
}

QString ResolvePackageMarkers(const QString& text, bool asUrl)
{
    static const QRegularExpression marker(QStringLiteral(R"((?:file:///?)?:relativePath([^"'<>,\s]*))"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype last = 0;
    auto it = marker.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        // Only the captured name's last part is kept, so a marker naming "x/../y.png" resolves to
        // TmpPath/y.png.
        const QString path = TmpPath + QLatin1Char('/') + ExtractUrlFileName(m.captured(1));
        out += asUrl ? LocalPathToFileUrl(path) : path;
        last = m.capturedEnd();
    }
    // Text between and after markers is copied unchanged; text with no marker comes back as it
    // was.
    out += text.mid(last);
    return out;
}

QStringList ExtractHtmlFileRefs(const QString& html)
{
    // Only quoted src values are matched, with the closing quote the same as the opening one.
    // Values are trimmed and kept only when they start with "file:", so server addresses are never
    // packaged.
    static const QRegularExpression src(QStringLiteral(R"(\bsrc\s*=\s*(["'])(.*?)\1)"),
                                        QRegularExpression::CaseInsensitiveOption
                                            | QRegularExpression::DotMatchesEverythingOption);
    QStringList out;
    auto it = src.globalMatch(html);
    while (it.hasNext()) {
        const QString value = it.next().captured(2).trimmed();
        if (value.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
            out << value;
    }
    return out;
}

// --- Check pass ----------------------------------------------------------------

namespace {

// The checks of one row: its faults are appended to `errors`; `out` gets
// the row made ready to send.
void checkRow(const SheetRow& sheetRow, QStringList& errors, ImportRow& out)
{
    // Missing cells read as empty, so a short row fails the emptiness checks rather than running
    // out of range.
    auto cell = [&](int i) { return i < sheetRow.cells.size() ? sheetRow.cells.at(i) : QString(); };
    const QString plate = cell(0), folder = cell(1), label = cell(2), color = cell(3), reply = cell(4);
    const QString prefix = QStringLiteral("第%1行 ").arg(sheetRow.number);
    auto fault = [&](const char* text) { errors << prefix + QString::fromUtf8(text); };
    // All checks run, so one row can add several faults. The folder's character check runs only
    // when a plate name is present.
    if (plate.size() > 8)
        fault("页签名称长度不能超过8，请修改后再上传!");
    if (!IsValidLibraryName(plate))
        fault("页签名称 请使用中文，字母，数字，_，#，-，~ 填写!");
    if (plate.trimmed().isEmpty())
        fault("页签名称不能为空，请修改后再上传!");
    if (!plate.isEmpty() && !IsValidLibraryName(folder))
        fault("文件夹名称 请使用中文，字母，数字，_，#，-，~ 填写!");
    if (folder.size() > 20)
        fault("文件夹名称不能超过20个字，请修改后再上传!");
    if (folder.trimmed().isEmpty())
        fault("文件夹名称不能为空，请修改后再上传!");
    if (label.size() > 20)
        fault("标签名称长度不能超过20，请修改后再上传!");

    // Length and emptiness are judged on the plain text taken from the HTML, after markers are
    // resolved to tmp.
    QString html = ResolvePackageMarkers(reply, true);
    QString text, contentPath, files;
    ContentHtmlToSegments(html, text, contentPath, files, ContentMode::Segments, HtmlOrigin::Stored);
    if (text.size() > 1000)
        fault("话术内容超过500个字数，请精简后再上传!");
    if (text.trimmed().isEmpty())
        fault("话术内容不能为空，请修改后再上传!");
    // The row is filled even when it has faults; the caller decides whether to use it from
    // `errors`.
    out = ImportRow{sheetRow.number, plate, folder, label, ImportLabelColor(color), text, contentPath, html,
                    splitLines(files)};
}

bool emptyRow(const SheetRow& row)
{
    // Only the first five cells count, so notes in further columns do not make a row non-empty.
    for (int i = 0; i < 5 && i < row.cells.size(); ++i)
        if (!row.cells.at(i).isEmpty())
            return false;
    return true;
}

} // namespace

ImportRow ImportRowOf(const SheetRow& row)
{
    QStringList errors;
    ImportRow out;
    checkRow(row, errors, out);
    return out;
}

ImportCheck CheckImportRows(const SheetData& rows, const QString& pictureFolder, const LibraryPackageUi& ui)
{
    ImportCheck check;
    QStringList errors;
    // The bar's maximum is the sheet row number of the last row, and its position is set by row
    // number, so gaps in the sheet move it in steps.
    const int last = rows.rowCount() == 0 ? 0 : rows.rowNumber(rows.rowCount() - 1);
    uiBegin(ui, QStringLiteral("数据正在检查..."), last);
    for (int index = 0; index < rows.rowCount(); ++index) {
        if (stopRequested(ui))
            return {};
        const SheetRow sheetRow = rows.row(index);
        // Rows numbered below 2 are the header row, which the export writes first.
        if (sheetRow.number < 2)
            continue;
        // Between rows the window repaints; a large sheet moves the bar
        // every 256 rows.
        if (index % 256 == 0 || index + 1 == rows.rowCount())
            uiStep(ui, sheetRow.number);
        if (emptyRow(sheetRow))
            continue;
        ImportRow row;
        checkRow(sheetRow, errors, row);
        for (const QString& reference : std::as_const(row.pictures)) {
            const QString local = packagePicture(pictureFolder, reference);
            if (!local.isEmpty() && !check.uploads.contains(local))
                check.uploads << local;
        }
        // `errors` holds all rows' faults so far, so after the first faulty row no later row is
        // added. Any error also clears the list at the end.
        if (errors.isEmpty())
            check.rows.append(index);
    }
    check.errors = errors.join(QStringLiteral("\r\n"));
    if (!check.errors.isEmpty())
        check.rows.clear();
    return check;
}

ImportCheck CheckImportRows(const QList<SheetRow>& rows, const QString& pictureFolder, const LibraryPackageUi& ui)
{
    // Lets callers that hold plain rows reuse the same check.
    return CheckImportRows(SheetData::fromRows(rows), pictureFolder, ui);
}

// --- Import ---------------------------------------------------------------------

bool LibraryImportRunning()
{
    return gImportRunning;
}

void ImportLibraryFile(const QString& file, const LibraryPackageUi& ui)
{
    // Checks run in order: a busy import, a missing path (passed over silently), no library
    // tables, then a path that is not a regular file (refused with a message).
    if (gImportRunning)
        return;
    // A path with nothing behind it is passed over; one that names a
    // folder, a FIFO or a device is refused. Each reader opens the path
    // once and judges it again from what it opened.
    QString why;
    const files::FileCheck kind = files::checkRegularFile(file, why);
    if (kind == files::FileCheck::Missing)
        return;
    const Library lib = Library::current();
    if (!lib.valid())
        return;
    if (kind == files::FileCheck::NotRegular) {
        refuseFile(kNotRegularFile, why);
        return;
    }
    gImportRunning = true;
    // Left last, once the import's rows, tables and packages are freed:
    // what they held goes back to the system, read or refused.
    struct Running {
        ~Running()
        {
            gImportRunning = false;
            platform::memory::ReleaseFreeMemory();
        }
    } running;
    PanelGuard panel{ui};
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix == QLatin1String("data")) {
        // The .data path returns here and so writes no import log and shows no final success or
        // failure message.
        importDataPackage(lib, file, ui);
        return;
    }
    int created = 0;
    bool stopped = false;
    if (suffix == QLatin1String("zip")) {
        QFile package;
        if (!openPackage(file, package))
            return;
        WorkFolder work;
        if (!work.ok() || !UnpackZip(package, work.path(), ImportPackageLimits(), why)) {
            refuseFile(QStringLiteral("压缩包已损坏或含有不安全的内容"), why);
            return;
        }
        // A zip is read as a spreadsheet package only when the workbook sits at its root. Without
        // it `created` stays 0 and the failure message follows.
        const QString workbook = work.path() + QLatin1Char('/') + QLatin1String(kExportWorkbookName);
        if (QFileInfo(workbook).isFile())
            created = importSpreadsheet(lib, workbook, stopped, work.path(), ui);
        if (created < 0)
            return;
    } else if (suffix == QLatin1String("xls") || suffix == QLatin1String("xlsx") || suffix == QLatin1String("csv")) {
        created = importSpreadsheet(lib, file, stopped, QString(), ui);
        if (created < 0)
            return;
    } else {
        ShowMsg(QStringLiteral("请选择正确文件导入!"), 2);
        return;
    }
    // Ended by the program's stop: nothing more is said or sent.
    if (stopRequested(ui))
        return;
    // Any created reply writes the log. The success message is shown only when nothing stopped the
    // import midway; a sheet with check errors reaches the failure message.
    if (created > 0) {
        addChatLog(QStringLiteral("4"), QStringLiteral("导入消息"));
        if (!stopped)
            ShowMsg(QStringLiteral("导入成功!"), 1);
    } else {
        ShowMsg(QStringLiteral("导入失败!"), 2);
    }
}

// --- Export ------------------------------------------------------------------------

bool ExportDataPackage(const QString& plateNo, const std::function<QString(const QString& plateName)>& choosePath,
                       const LibraryPackageUi& ui)
{
    // Copies one plate's rows into fresh tables, so rewriting references changes only the copies,
    // never the library.
    Library lib = Library::current();
    if (!lib.valid() || plateNo.isEmpty())
        return false;
    MemTable plate, folders, contents;
    RebuildDataSet(plate, QString::fromLatin1(TChatPlateRow));
    RebuildDataSet(folders, QString::fromLatin1(TChatFolderRow));
    RebuildDataSet(contents, QString::fromLatin1(TChatContentRow));
    {
        MemTable src(*lib.plates);
        for (src.First(); !src.Eof(); src.Next())
            if (str(src, "plateNo") == plateNo)
                copyFields(src, plate);
    }
    {
        MemTable src(*lib.folders);
        src.SetPrimaryIndex(QStringLiteral("fSort"));
        for (src.First(); !src.Eof(); src.Next())
            if (str(src, "fPlateNo") == plateNo)
                copyFields(src, folders);
    }
    {
        MemTable src(*lib.contents);
        src.SetPrimaryIndex(QStringLiteral("cSort"));
        for (src.First(); !src.Eof(); src.Next())
            if (str(src, "cPlateNo") == plateNo)
                copyFields(src, contents);
    }
    // A plate with no folders or no replies cannot be exported and gives false without a message.
    if (plate.IsEmpty() || folders.IsEmpty() || contents.IsEmpty())
        return false;
    folders.SetPrimaryIndex(QStringLiteral("fSort"));
    contents.SetPrimaryIndex(QStringLiteral("cSort"));
    plate.First();
    const QString plateName = str(plate, "name");

    PanelGuard panel{ui};
    WorkFolder work;
    if (!work.ok() || !QDir().mkpath(work.pic()))
        return false;
    uiBegin(ui, QStringLiteral("数据正在导出..."), contents.RecordCount());
    int position = 0;
    for (contents.First(); !contents.Eof(); contents.Next()) {
        if (stopRequested(ui))
            return false;
        uiStep(ui, ++position);
        QString html = str(contents, "contentHtml");
        QString content = str(contents, "content");
        QString contentPath = str(contents, "contentPath");
        packageReferences(work.pic(), html, content, contentPath);
        contents.Edit();
        contents.FieldByName(QStringLiteral("contentHtml")).SetString(html);
        contents.FieldByName(QStringLiteral("content")).SetString(content);
        contents.FieldByName(QStringLiteral("contentPath")).SetString(contentPath);
        contents.Post();
    }
    QString error;
    const QString root = work.path() + QLatin1Char('/');
    if (!plate.SaveToFile(root + kPlateFile, &error) || !folders.SaveToFile(root + kFolderFile, &error)
        || !contents.SaveToFile(root + kContentFile, &error)) {
        ShowMsg(QStringLiteral("导出失败!\r\n") + error, 2);
        return false;
    }
    // The panel is closed before the path is asked for; the guard calls end again when the
    // function returns.
    if (ui.end)
        ui.end();
    // choosePath gets the plate name. An empty answer, no chooser or a stop cancels the export,
    // and the working folder goes with it.
    const QString target = choosePath && !stopRequested(ui) ? choosePath(plateName) : QString();
    if (target.isEmpty() || stopRequested(ui))
        return false;
    if (!PackFolderZip(work.path(), target, error)) {
        ShowMsg(QStringLiteral("导出失败!\r\n") + error, 2);
        return false;
    }
    ShowMsg(QStringLiteral("导出完成!"), 1);
    addChatLog(QStringLiteral("3"), QStringLiteral("导出消息"));
    return true;
}

// Counts replies by plate number over the whole library; used as the maximum of the export bar.
int CountExportContents(const QStringList& plateNos)
{
    const Library lib = Library::current();
    if (!lib.valid())
        return 0;
    MemTable src(*lib.contents);
    int count = 0;
    for (src.First(); !src.Eof(); src.Next())
        if (plateNos.contains(str(src, "cPlateNo")))
            ++count;
    return count;
}

bool ExportSpreadsheetPackage(const QStringList& plateNos, const QString& path, const LibraryPackageUi& ui)
{
    const Library lib = Library::current();
    if (!lib.valid() || path.isEmpty())
        return false;
    PanelGuard panel{ui};
    uiBegin(ui, QStringLiteral("数据正在导出..."), CountExportContents(plateNos));
    WorkFolder work;
    if (!work.ok() || !QDir().mkpath(work.pic())) {
        ShowMsg(QStringLiteral("Excel应用操作错误！\r\n") + QStringLiteral("cannot make a working folder"), 2);
        return false;
    }
    // Rows come out grouped by plate in the given order, then by folder, then by reply, with
    // folders and replies in their stored sort order.
    MemTable plates(*lib.plates), folders(*lib.folders), contents(*lib.contents);
    folders.SetPrimaryIndex(QStringLiteral("fSort"));
    contents.SetPrimaryIndex(QStringLiteral("cSort"));
    QList<QStringList> rows;
    rows << QStringList{QStringLiteral("页签"), QStringLiteral("文件夹"), QStringLiteral("标签名称"),
                        QStringLiteral("标签颜色"), QStringLiteral("话术内容")};
    int position = 0;
    for (const QString& plateNo : plateNos) {
        if (plateNo.isEmpty() || !plates.Locate(QStringLiteral("plateNo"), plateNo))
            continue;
        const QString plateName = str(plates, "name");
        for (folders.First(); !folders.Eof(); folders.Next()) {
            if (str(folders, "fPlateNo") != plateNo)
                continue;
            const QString folderNo = str(folders, "folderNo");
            for (contents.First(); !contents.Eof(); contents.Next()) {
                if (str(contents, "cFolderNo") != folderNo)
                    continue;
                if (stopRequested(ui))
                    return false;
                uiStep(ui, ++position);
                QString html = str(contents, "contentHtml");
                QString content, contentPath;
                // Content and path start empty and are discarded; only the rewritten HTML goes
                // into the sheet's fifth column.
                packageReferences(work.pic(), html, content, contentPath);
                rows << QStringList{plateName, str(folders, "folderName"), str(contents, "labelName"),
                                    str(contents, "color"), html};
            }
        }
    }
    QByteArray bytes;
    QString error;
    QFile out(work.path() + QLatin1Char('/') + QLatin1String(kExportWorkbookName));
    // A failed build, open, short write or flush all give the same message; the builder's error is
    // preferred and the file's own error used when the builder gave none.
    if (!XlsWriter::Build(rows, bytes, &error) || !out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()
        || !out.flush()) {
        if (error.isEmpty())
            error = out.errorString();
        ShowMsg(QStringLiteral("Excel应用操作错误！\r\n") + error, 2);
        return false;
    }
    out.close();
    if (!PackFolderZip(work.path(), path, error)) {
        ShowMsg(QStringLiteral("Excel应用操作错误！\r\n") + error, 2);
        return false;
    }
    addChatLog(QStringLiteral("3"), QStringLiteral("导出消息"));
    // "%s" is replaced with the chosen path before the message is shown.
    ShowMsg(QStringLiteral("导出文件\r\n%s\r\n成功!").replace(QLatin1String("%s"), path), 1);
    return true;
}

void DownloadImportTemplate(const QString& path)
{
    // A return of 0 means the template was saved to `path`; any other value shows the failure
    // dialog.
    const int rc = DownloadFile(ImportTemplateUrl(), path, true);
    if (rc != 0)
        ShowMsgDialog(QStringLiteral("Velquora"), QStringLiteral("正在下载模板 失败！"), 0, QStringLiteral("确定"),
                      QString(), 0, QStringLiteral("1"));
    else
        ShowMsgDialog(QStringLiteral("Velquora"), QStringLiteral("下载成功！"), 1, QStringLiteral("确定"), QString(),
                      0, QStringLiteral("1"));
}
