#pragma once

// The main window's library export and import commands: "导出话术"
// (spreadsheet package), "导出话术(data格式)" (.data package of the selected
// plate), "导入话术" and "下载模板". The work itself is LibraryPackages
// (net); here are the dialogs, the progress panel and the window's state.

#include <QString>

#include <functional>

class QWidget;
class TExportContentFrm;
class TFrmmaintamsel;
class TLibraryCommands;
class TReplyTree;

// The file dialogs and the export dialog's run. Tests replace them.
struct LibraryFileDialogs {
    // The file to import ("" cancels).
    std::function<QString(QWidget* parent)> openImportFile;
    // The file to write: proposed name, filter, default suffix ("" cancels).
    std::function<QString(QWidget* parent, const QString& fileName, const QString& filter, const QString& suffix)>
        saveFile;
    // Runs the export dialog modally; true when accepted.
    std::function<bool(TExportContentFrm& dialog)> runExportDialog;
};
LibraryFileDialogs& LibraryFileDialogHooks();

// Fills the commands' export/import hooks and adds the .data export and
// the template download to the window's menus.
void InstallLibraryFileCommands(TFrmmaintamsel& window, TReplyTree& tree, TLibraryCommands& commands);

// The handlers (the menu items call them).
void LibraryExportClick(TFrmmaintamsel& window, TReplyTree& tree, bool dataPackage);
void LibraryImportClick(TFrmmaintamsel& window, TReplyTree& tree);
void TemplateDownloadClick(TFrmmaintamsel& window);
