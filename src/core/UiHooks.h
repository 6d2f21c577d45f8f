#pragma once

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
};

// The hooks of the program. Main thread only.
UiHooks& AppUiHooks();
