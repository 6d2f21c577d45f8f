/*
 * Declares the x11 implementation of the Windows interface, which queries and acts on other
 * programs' top-level and child windows by WindowId: their tree, state, type, names, process,
 * geometry, stacking, visibility, capture and embedding. Besides the overrides it keeps one piece
 * of shared state, the set of windows already redirected off-screen for capture, under its own
 * mutex so concurrent callers see one set.
 */
#pragma once

// Other programs' windows on the X server; private to src/platform/x11.

#include "platform/Windows.h"

#include <QSet>

#include <mutex>

namespace platform::x11 {

class X11Windows final : public Windows {
public:
    QList<WindowId> topLevel() override;
    QList<WindowId> children(WindowId w) override;
    WindowId owner(WindowId w) override;
    bool exists(WindowId w) override;
    bool isVisible(WindowId w) override;
    bool isMinimized(WindowId w) override;
    WindowType type(WindowId w) override;
    QImage icon(WindowId w) override;
    WindowId foreground() override;
    QString className(WindowId w) override;
    QString instanceName(WindowId w) override;
    QString title(WindowId w) override;
    std::int64_t processId(WindowId w) override;
    QString executablePath(WindowId w) override;
    QRect rect(WindowId w) override;
    bool activate(WindowId w) override;
    bool raise(WindowId w) override;
    bool stackAbove(WindowId w, WindowId sibling) override;
    bool setTopmost(WindowId w, bool topmost) override;
    bool isTopmost(WindowId w) override;
    bool show(WindowId w) override;
    bool hide(WindowId w) override;
    bool iconify(WindowId w) override;
    bool restore(WindowId w) override;
    bool setRect(WindowId w, const QRect& r) override;
    bool reparent(WindowId child, WindowId parent, const QPoint& pos) override;
    bool requestClose(WindowId w) override;
    QImage capture(WindowId w, const QRect& r) override;
    WindowId idOf(QWidget* widget) override;
    bool watchCovered(WindowId w, QObject* context, std::function<void(bool covered)> changed) override;

private:
    // Windows we keep redirected off-screen (Composite) since their first
    // capture, so that later captures find their whole content.
    std::mutex redirectMutex_;
    // Read and changed only under redirectMutex_; it holds X window ids as plain 32-bit numbers
    // rather than WindowId values.
    QSet<std::uint32_t> redirected_;
};

} // namespace platform::x11
