#pragma once

class QWidget;

namespace platform {

// Hints for the program's own top-level windows.
class WindowHints {
public:
    virtual ~WindowHints() = default;

    // Keeps the window off the taskbar and the pager (true) or puts it back.
    virtual void setSkipTaskbar(QWidget* window, bool skip) = 0;

    // True when windows can have see-through parts (a compositing manager
    // runs); without one the translucent margin of a window shows black.
    virtual bool translucentWindows() = 0;
};

} // namespace platform
