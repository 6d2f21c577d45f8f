#include "SimDesktop.h"

namespace platform::sim {

// Placeholder bodies; the fake desktop replaces them.
QList<WindowId> SimWindows::topLevel() { return {}; }
QList<WindowId> SimWindows::children(WindowId) { return {}; }
WindowId SimWindows::owner(WindowId) { return 0; }
bool SimWindows::exists(WindowId) { return false; }
bool SimWindows::isVisible(WindowId) { return false; }
bool SimWindows::isMinimized(WindowId) { return false; }
WindowType SimWindows::type(WindowId) { return WindowType::Normal; }
QImage SimWindows::icon(WindowId) { return {}; }
WindowId SimWindows::foreground() { return 0; }
QString SimWindows::className(WindowId) { return {}; }
QString SimWindows::instanceName(WindowId) { return {}; }
QString SimWindows::title(WindowId) { return {}; }
std::int64_t SimWindows::processId(WindowId) { return 0; }
QString SimWindows::executablePath(WindowId) { return {}; }
QRect SimWindows::rect(WindowId) { return {}; }
bool SimWindows::activate(WindowId) { return false; }
bool SimWindows::raise(WindowId) { return false; }
bool SimWindows::stackAbove(WindowId, WindowId) { return false; }
bool SimWindows::setTopmost(WindowId, bool) { return false; }
bool SimWindows::isTopmost(WindowId) { return false; }
bool SimWindows::show(WindowId) { return false; }
bool SimWindows::iconify(WindowId) { return false; }
bool SimWindows::restore(WindowId) { return false; }
bool SimWindows::setRect(WindowId, const QRect&) { return false; }
bool SimWindows::reparent(WindowId, WindowId, const QPoint&) { return false; }
bool SimWindows::requestClose(WindowId) { return false; }
QImage SimWindows::capture(WindowId, const QRect&) { return {}; }
WindowId SimWindows::idOf(QWidget*) { return 0; }

bool SimInput::hasKey(int) { return false; }
bool SimInput::keyDown(int) { return false; }
bool SimInput::keyUp(int) { return false; }
bool SimInput::mouseMove(const QPoint&) { return false; }
bool SimInput::mouseButton(int, bool) { return false; }
QPoint SimInput::cursorPos() { return {}; }
QSet<int> SimInput::pressedKeys() { return {}; }
bool SimInput::vkForChar(QChar, int*, bool*) { return false; }
void SimInput::wait(int) {}

bool SimClipboard::write(const ClipboardPayload&) { return false; }
bool SimClipboard::ownsClipboard() { return false; }
QString SimClipboard::text() { return {}; }
int SimClipboard::subscribe(std::function<void()>) { return 0; }
void SimClipboard::unsubscribe(int) {}
bool SimClipboard::wasRead() { return false; }
bool SimClipboard::waitForRead(int) { return false; }

} // namespace platform::sim
