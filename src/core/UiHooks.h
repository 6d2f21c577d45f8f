#pragma once

#include <QString>

#include <functional>

class QWidget;

// The few places where the common services reach into the main window. The
// main window fills these when it is created; elsewhere (tests, tools) they
// stay empty and calling code skips them.
struct UiHooks {
    // Hides the preview balloon of the reply tree.
    std::function<void()> hideTreeHit;
    // Sets the main window's library load progress bar (0 to 100).
    std::function<void(int)> setLoadProgress;
    // The window that dialogs use as their parent (the main window).
    std::function<QWidget*()> popupParent;

    // Library notifications of the API client.
    // A reply was added to the folder: the tree marks it expanded.
    std::function<void(const QString& folderNo)> OnFolderExpanded;
    // Replies were moved or copied between the personal and team libraries:
    // the tree of the current plate is rebuilt.
    std::function<void()> OnLibraryChanged;
    // A folder move or copy job has ended: the window is enabled again, the
    // tree rebuilt and, with `reloadNeeded`, the whole library reloaded.
    std::function<void(bool reloadNeeded)> OnFolderJobDone;
};

// The hooks of the program. Main thread only.
UiHooks& AppUiHooks();
