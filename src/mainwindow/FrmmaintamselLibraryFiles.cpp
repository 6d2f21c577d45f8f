/*
 * Runs the library export, import and template download of the main window. File dialogs pick the
 * paths, and then the package routines do the work. Meanwhile the progress panel and the window's
 * plate selection are driven through the LibraryPackageUi closures built here. A file-level busy
 * flag and the window's long-work stop keep a second export or import from starting, and the
 * client area is disabled while a package is written or read. The dialogs sit behind a replaceable
 * hook table, and menu items reach the handlers through guarded pointers that skip the call once
 * the window or tree is gone.
 */
#include "mainwindow/FrmmaintamselLibraryFiles.h"

#include "core/Gcommon.h"
#include "core/MessageSink.h"
#include "core/ModalDialogs.h"
#include "dialogs/ExportContentFrm.h"
#include "mainwindow/Frmmaintamsel.h"
#include "mainwindow/LibraryCommands.h"
#include "mainwindow/LibraryRecords.h"
#include "mainwindow/ReplyTree.h"
#include "net/LibraryPackages.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>

namespace {

QString defaultOpenImportFile(QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("zip"));
    dialog.setNameFilters({QStringLiteral("*.zip *.data *.xls *.xlsx *.csv"), QStringLiteral("压缩文件 (*.zip)"),
                           QStringLiteral("data文件(*.data)"), QStringLiteral("Excel文件 (*.xls)"),
                           QStringLiteral("Excel文件 (*.xlsx)"), QStringLiteral("CSV文件 (*.csv)")});
    // A cancelled dialog, or an accepted one with no selection, gives an empty string, which every
    // caller treats as cancel.
    if (ExecModalDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

QString defaultSaveFile(QWidget* parent, const QString& fileName, const QString& filter, const QString& suffix)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    dialog.setNameFilter(filter);
    dialog.selectFile(fileName);
    // The dialog does not ask about overwriting; TemplateDownloadClick asks its own question when
    // the file exists.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (ExecModalDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

// The progress panel and the window's state for the package routines.
LibraryPackageUi windowUi(TFrmmaintamsel& window, TReplyTree& tree)
{
    QPointer<TFrmmaintamsel> win(&window);
    QPointer<TReplyTree> treeRef(&tree);
    LibraryPackageUi ui;
    ui.begin = [win](const QString& label, int maximum) {
        if (!win)
            return;
        win->beginDataProgress(label, maximum);
        // Events are processed so the panel paints before the routine's blocking work goes on.
        QCoreApplication::processEvents();
    };
    ui.step = [win](int position) {
        if (win)
            win->stepDataProgress(position);
        // Events are processed even without the window, so a long run of steps keeps the
        // application responsive.
        QCoreApplication::processEvents();
    };
    ui.end = [win] {
        if (win)
            win->hideDataProgress();
    };
    // The plate an import made is the selected one: the window's record
    // of it too, so that the rebuild after the import selects that plate,
    // and no folder of another plate stays chosen.
    ui.selectPlate = [win](const QString& name, const QString& plateNo) {
        if (!win)
            return;
        LibrarySelection& sel = win->selection();
        sel.CurPlate.name = name;
        sel.CurPlate.no = plateNo;
        sel.s_PlateNo = plateNo;
        sel.CurFolder = Tfolderrecord();
    };
    // The plate buttons rebuilt with the last imported plate selected (the
    // old index when none was made), and its tree.
    ui.rebuild = [win, treeRef] {
        if (!win)
            return;
        const LibrarySelection& sel = win->selection();
        const QString plateNo = sel.CurPlate.no;
        // With an imported plate key, index 0 makes showbtnmain2 pick the button by that key. With
        // no key, the remembered index is used. Example: after importing plate "P7", this calls
        // showbtnmain2(0, "P7").
        win->showbtnmain2(plateNo.isEmpty() ? sel.SelectedPlateIndex : 0, plateNo);
        // The key is read again here because showbtnmain2's plate click has just rewritten the
        // selection.
        if (treeRef)
            treeRef->InitList(sel.CurPlate.no, QString(), QString(), QString());
    };
    // The reload rebuilds the plate buttons at the index they had; then the
    // imported plate is selected, so that the buttons, the tree and the
    // current plate and folder agree.
    ui.reload = [win] {
        // The key is taken before the reload so the same plate can be selected again after it. It
        // is empty when the window is gone.
        const QString plateNo = win ? win->selection().CurPlate.no : QString();
        if (auto* commands = TLibraryCommands::of(win))
            commands->ReloadLibraryData();
        // There is no reselection when the window went, no plate was imported, or a stop was asked
        // during the reload.
        if (win && !plateNo.isEmpty() && !win->longWorkStop().requested())
            win->showbtnmain2(0, plateNo);
    };
    // The routines get the window's own stop object, the same one the handlers check before
    // starting.
    ui.stop = &window.longWorkStop();
    return ui;
}

// The window's client area is off while a package is written or read.
class ClientAreaOff {
public:
    explicit ClientAreaOff(TFrmmaintamsel& window) : window_(&window)
    {
        if (QWidget* area = window.fromClientArea())
            area->setEnabled(false);
    }
    // The constructor disables the area and this destructor enables it again, so every return of a
    // handler, and an exception, leaves the area usable. The guarded pointer skips the restore if
    // the window is gone.
    ~ClientAreaOff()
    {
        if (window_ && window_->fromClientArea())
            window_->fromClientArea()->setEnabled(true);
    }
    ClientAreaOff(const ClientAreaOff&) = delete;
    ClientAreaOff& operator=(const ClientAreaOff&) = delete;

private:
    QPointer<TFrmmaintamsel> window_;
};

// Set while an export or import handler runs. Both handlers return at once while it is set, so a
// click arriving through a dialog or processEvents cannot start a second run.
bool busy = false;

} // namespace

LibraryFileDialogs& LibraryFileDialogHooks()
{
    // Function-local static, made on first call and shared by every caller, so a test's
    // replacement stays in effect for later clicks.
    static LibraryFileDialogs hooks{defaultOpenImportFile, defaultSaveFile,
                                    [](TExportContentFrm& dialog) { return ExecModalDialog(dialog) == QDialog::Accepted; }};
    return hooks;
}

void LibraryExportClick(TFrmmaintamsel& window, TReplyTree& tree, bool dataPackage)
{
    // Refused while another export or import runs or a stop is pending.
    if (busy || LibraryImportRunning() || window.longWorkStop().requested())
        return;
    // The stop scope and the busy flag cover the whole handler, dialogs included, and the Done
    // guard clears busy on every return.
    LongWorkStop::Scope running(&window.longWorkStop());
    busy = true;
    struct Done {
        ~Done() { busy = false; }
    } done;
    LibraryFileDialogs& dialogs = LibraryFileDialogHooks();
    if (dataPackage) {
        QPointer<TFrmmaintamsel> win(&window);
        // The save dialog is reached only through this callback, which is given the plate name. A
        // missing hook gives an empty path, which means cancel.
        ExportDataPackage(window.selection().CurPlate.no, [win, &dialogs](const QString& plateName) {
            return dialogs.saveFile ? dialogs.saveFile(win, plateName, QStringLiteral("*.data"), QStringLiteral("data"))
                                    : QString();
        }, windowUi(window, tree));
        return;
    }
    QStringList plateNos;
    QString path;
    {
        // The dialog lives only in this block. Its chosen plates and path are copied out before it
        // is destroyed, and the client area is turned off only after it has closed.
        TExportContentFrm dialog(window.session(), &window);
        dialog.setWindowTitle(window.session().teamLibrary ? QStringLiteral("导出数据(团队)") : QStringLiteral("导出数据(个人)"));
        // Cancel, a missing hook, or no plate chosen ends the export.
        if (!dialogs.runExportDialog || !dialogs.runExportDialog(dialog) || dialog.sPageListKeys.isEmpty())
            return;
        plateNos = dialog.sPageListKeys;
        path = dialog.sPath;
    }
    ClientAreaOff off(window);
    ExportSpreadsheetPackage(plateNos, path, windowUi(window, tree));
}

void LibraryImportClick(TFrmmaintamsel& window, TReplyTree& tree)
{
    if (busy || LibraryImportRunning() || window.longWorkStop().requested())
        return;
    LibraryFileDialogs& dialogs = LibraryFileDialogHooks();
    // Unlike the export, the import's dialog runs before busy and the stop scope are set, so the
    // stop is checked again once it closes.
    const QString file = dialogs.openImportFile ? dialogs.openImportFile(&window) : QString();
    // Anything at the path goes on: the import refuses what is not a
    // regular file with a word.
    if (file.isEmpty() || !QFileInfo::exists(file) || window.longWorkStop().requested())
        return;
    LongWorkStop::Scope running(&window.longWorkStop());
    busy = true;
    struct Done {
        ~Done() { busy = false; }
    } done;
    // The area stays off until ImportLibraryFile returns, rebuild and reload included.
    ClientAreaOff off(window);
    ImportLibraryFile(file, windowUi(window, tree));
}

void TemplateDownloadClick(TFrmmaintamsel& window)
{
    LibraryFileDialogs& dialogs = LibraryFileDialogHooks();
    const QString path = dialogs.saveFile ? dialogs.saveFile(&window, QString::fromUtf8(kTemplateFileName),
                                                             QStringLiteral("*.xls"), QStringLiteral(".xls"))
                                          : QString();
    if (path.isEmpty())
        return;
    // The save dialog does not confirm overwriting, so the question is asked here. A zero answer
    // leaves the existing file untouched.
    if (QFileInfo::exists(path)
        && !ShowMsgDialog(QStringLiteral("Velquora"), QStringLiteral("文件已存在，是否覆盖？"), 0,
                          QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("0,1")))
        return;
    DownloadImportTemplate(path);
}

void InstallLibraryFileCommands(TFrmmaintamsel& window, TReplyTree& tree, TLibraryCommands& commands)
{
    QPointer<TFrmmaintamsel> win(&window);
    QPointer<TReplyTree> treeRef(&tree);
    // Each closure checks both guarded pointers before calling a handler, so a command after the
    // window or tree is gone does nothing.
    commands.hooks.exportLibrary = [win, treeRef] {
        if (win && treeRef)
            LibraryExportClick(*win, *treeRef, false);
    };
    commands.hooks.importLibrary = [win, treeRef] {
        if (win && treeRef)
            LibraryImportClick(*win, *treeRef);
    };
    // Inserts a named action owned by the menu before `before`, or appends it when `before` is
    // null. The menu is the connection's context, so the connection ends with the menu.
    auto add = [](QMenu* menu, const char* name, const QString& caption, QAction* before, auto handler) {
        auto* a = new QAction(caption, menu);
        a->setObjectName(QLatin1String(name));
        menu->insertAction(before, a);
        QObject::connect(a, &QAction::triggered, menu, handler);
        return a;
    };
    // The .data export after "导出话术" on the plate menu.
    QAction* n5 = TLibraryCommands::item(commands.pmplate, QStringLiteral("N5"));
    add(commands.pmplate, "N16", QStringLiteral("导出话术(data格式)"), n5, [win, treeRef] {
        if (win && treeRef)
            LibraryExportClick(*win, *treeRef, true);
    });
    // The tool button's menu: the hidden export item and the template.
    QAction* menuItem2 = TLibraryCommands::item(commands.popmExportInport, QStringLiteral("MenuItem2"));
    QAction* menuItem1 = add(commands.popmExportInport, "MenuItem1", QStringLiteral("导出话术"), menuItem2,
                             [win, treeRef] {
                                 if (win && treeRef)
                                     LibraryExportClick(*win, *treeRef, false);
                             });
    // The action keeps its object name and handler but is not shown in the tool button's menu.
    menuItem1->setVisible(false);
    // A null `before` puts the template item at the end of the menu.
    add(commands.popmExportInport, "x1", QStringLiteral("下载模板"), nullptr, [win] {
        if (win)
            TemplateDownloadClick(*win);
    });
}
