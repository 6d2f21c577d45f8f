#include "X11Windows.h"

#include "XConnection.h"

#include <QWidget>

namespace platform::x11 {

// Placeholder bodies; the xcb implementation replaces them.
QList<WindowId> X11Windows::topLevel() { return {}; }
QList<WindowId> X11Windows::children(WindowId) { return {}; }
WindowId X11Windows::owner(WindowId) { return 0; }
bool X11Windows::exists(WindowId) { return false; }
bool X11Windows::isVisible(WindowId) { return false; }
bool X11Windows::isMinimized(WindowId) { return false; }
WindowType X11Windows::type(WindowId) { return WindowType::Normal; }
QImage X11Windows::icon(WindowId) { return {}; }
WindowId X11Windows::foreground() { return 0; }
QString X11Windows::className(WindowId) { return {}; }
QString X11Windows::instanceName(WindowId) { return {}; }
QString X11Windows::title(WindowId) { return {}; }
std::int64_t X11Windows::processId(WindowId) { return 0; }
QString X11Windows::executablePath(WindowId) { return {}; }
QRect X11Windows::rect(WindowId) { return {}; }
bool X11Windows::activate(WindowId) { return false; }
bool X11Windows::raise(WindowId) { return false; }
bool X11Windows::stackAbove(WindowId, WindowId) { return false; }
bool X11Windows::setTopmost(WindowId, bool) { return false; }
bool X11Windows::isTopmost(WindowId) { return false; }
bool X11Windows::show(WindowId) { return false; }
bool X11Windows::iconify(WindowId) { return false; }
bool X11Windows::restore(WindowId) { return false; }
bool X11Windows::setRect(WindowId, const QRect&) { return false; }
bool X11Windows::reparent(WindowId, WindowId, const QPoint&) { return false; }
bool X11Windows::requestClose(WindowId) { return false; }
QImage X11Windows::capture(WindowId, const QRect&) { return {}; }
WindowId X11Windows::idOf(QWidget* widget) { return widget && widget->window()->internalWinId() ? WindowId(widget->window()->winId()) : 0; }

} // namespace platform::x11
