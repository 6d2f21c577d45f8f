#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>

class QObject;
class QWidget;

namespace platform {

// An identifier of a top-level or child window of any program; 0 is none.
// On X11 it is the X window id, for our own widgets their native window id.
using WindowId = std::uint64_t;

// What kind of window it is (from _NET_WM_WINDOW_TYPE on X11).
enum class WindowType { Normal, Dialog, Utility, Toolbar, Menu, Splash, Dock, Desktop, Notification, Other };

// Other programs' windows (and our own, by native id). Every query on a
// window that has vanished, or that the display refuses, gives an empty
// result (0, false, empty text, null rectangle or image); nothing aborts.
// Queries may run on any thread. Rectangles are physical pixels in screen
// coordinates and include the window manager's frame, as on Windows.
class Windows {
public:
    virtual ~Windows() = default;

    // Top-level client windows, topmost first.
    virtual QList<WindowId> topLevel() = 0;
    // Direct children of a window, topmost first: the order in which
    // Windows enumerates child windows (its Z order from the top). On X11 a
    // child created later lies above its older siblings unless restacked.
    virtual QList<WindowId> children(WindowId w) = 0;
    // The window this one is transient for (its owner), 0 when none.
    virtual WindowId owner(WindowId w) = 0;
    virtual bool exists(WindowId w) = 0;
    // Mapped and not minimised.
    virtual bool isVisible(WindowId w) = 0;
    virtual bool isMinimized(WindowId w) = 0;
    virtual WindowType type(WindowId w) = 0;
    // The largest icon the window offers; null when none or malformed.
    virtual QImage icon(WindowId w) = 0;

    // The window that has the keyboard focus's top level: the active window;
    // when that is one of ours and the focus is in a foreign window
    // embedded into it, that foreign window.
    virtual WindowId foreground() = 0;

    // Class name (X11: the res_class of WM_CLASS) and instance name (res_name).
    virtual QString className(WindowId w) = 0;
    virtual QString instanceName(WindowId w) = 0;
    virtual QString title(WindowId w) = 0;
    // Process that owns the window, 0 when unknown.
    virtual std::int64_t processId(WindowId w) = 0;
    // Full path of that process's executable, empty when unknown; for a
    // Windows program run under Wine, the Windows path Wine started.
    virtual QString executablePath(WindowId w) = 0;
    // Outer rectangle, frame included (less client-side shadows).
    virtual QRect rect(WindowId w) = 0;

    // Makes the window the active one, restoring it first when minimised.
    // True when the window manager reports it active shortly after; it may
    // refuse. False, changing nothing, for a window that is not shown (not
    // mapped, or hidden with hide()): a caller about to type must stop then.
    virtual bool activate(WindowId w) = 0;
    virtual bool raise(WindowId w) = 0;
    // Stacks `w` directly above `sibling`.
    virtual bool stackAbove(WindowId w, WindowId sibling) = 0;
    // Keeps the window above all normal windows (true) or not.
    virtual bool setTopmost(WindowId w, bool topmost) = 0;
    virtual bool isTopmost(WindowId w) = 0;
    virtual bool show(WindowId w) = 0;
    // Unmaps the window; show() maps it again. Meant for a window embedded
    // into one of ours (a top-level one is not withdrawn from the window
    // manager this way).
    virtual bool hide(WindowId w) = 0;
    virtual bool iconify(WindowId w) = 0;
    virtual bool restore(WindowId w) = 0;
    // Moves and sizes the window (outer rectangle, physical pixels).
    virtual bool setRect(WindowId w, const QRect& r) = 0;

    // Puts `child` into `parent` at `pos` (parent's coordinates); parent 0
    // gives it back to the desktop. A foreign window survives our crash.
    virtual bool reparent(WindowId child, WindowId parent, const QPoint& pos) = 0;

    // Asks the window's program to close it, as its own close button would.
    virtual bool requestClose(WindowId w) = 0;

    // The window's pixels inside `r` (window coordinates), also where it is
    // covered or partly off-screen; null when not possible.
    virtual QImage capture(WindowId w, const QRect& r) = 0;

    // The native id of one of our own widgets' top-level window (0 when it
    // has none yet).
    virtual WindowId idOf(QWidget* widget) = 0;

    // From now on `changed(true)` runs on the main thread when other windows
    // come to cover the window wholly, `changed(false)` when part of it shows
    // again; for as long as `context` lives. False when the window system
    // does not tell (nothing runs then).
    virtual bool watchCovered(WindowId w, QObject* context, std::function<void(bool covered)> changed)
    {
        (void)w;
        (void)context;
        (void)changed;
        return false;
    }
};

} // namespace platform
