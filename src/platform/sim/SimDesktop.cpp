/*
 * A simulated desktop for tests: windows, input and clipboard all keep their state in one shared
 * SimPlatform, guarded by its mutex, and the ...Locked helpers below read and change that state
 * with the mutex already held. Windows live in a map by id, and two lists give the top-level and
 * the child stacking orders; the helpers repair both lists on every read, so entries that are
 * stale or missing do no harm. SimWindows mirrors the program's own Qt widgets into that map
 * through syncOwn before most queries, and it drives those widgets after a change, only on the
 * main thread. SimInput and SimClipboard record each step in the journal; a Ctrl+V keystroke also
 * records a paste, and clipboard changes reach the subscribers on the main thread.
 */
#include "platform/sim/SimDesktop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <set>

namespace platform::sim {

using SimWindow = SimPlatform::SimWindow;
using SimEvent = SimPlatform::SimEvent;

namespace {

// False also when no application object exists yet. It lets callers touch QWidgets only from the
// application's thread.
bool onMainThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Everything below named ...Locked expects `p.mutex` held.

SimWindow* findLocked(SimPlatform& p, WindowId w)
{
    // Id 0 means no window, so it is never looked up.
    if (!w)
        return nullptr;
    auto it = p.simWindows.find(w);
    return it == p.simWindows.end() ? nullptr : &it->second;
}

// True when `w` lies (at any depth) inside `ancestor`. Parent chains set by
// tests may loop; the walk stops after as many steps as there are windows.
bool isInsideLocked(SimPlatform& p, WindowId w, WindowId ancestor)
{
    // The step budget ends a looping chain: with two windows that name each other as parent, at
    // most two parents are checked before false.
    std::size_t steps = p.simWindows.size();
    for (SimWindow* cur = findLocked(p, w); cur && cur->parent && steps--; cur = findLocked(p, cur->parent))
        if (cur->parent == ancestor)
            return true;
    return false;
}

// Walks up to the outermost window it can find. A parent id that is not in the map ends the walk
// at the current window, and an unknown `w` gives 0.
WindowId topLevelOfLocked(SimPlatform& p, WindowId w)
{
    std::size_t steps = p.simWindows.size();
    SimWindow* cur = findLocked(p, w);
    while (cur && cur->parent && steps--) {
        SimWindow* up = findLocked(p, cur->parent);
        if (!up)
            break;
        cur = up;
    }
    return cur ? cur->id : 0;
}

// Only a parent of 0 counts here, so a window whose parent has vanished is neither top-level nor
// anyone's child in the stacking lists.
bool isTopLevelLocked(SimPlatform& p, WindowId w)
{
    SimWindow* win = findLocked(p, w);
    return win && win->parent == 0;
}

// Top-level windows topmost first: `stacking` (stale and repeated entries
// skipped), then top-level windows it misses, by id; the topmost layer
// above the rest.
QList<WindowId> orderedTopLevelLocked(SimPlatform& p)
{
    // Example: stacking [5, 3] and top-level windows 3, 5 and 7, where 7 is topmost, first gives
    // [5, 3, 7]. The partition below then gives [7, 5, 3].
    QList<WindowId> order;
    std::set<WindowId> seen;
    for (WindowId w : p.stacking)
        if (isTopLevelLocked(p, w) && seen.insert(w).second)
            order.append(w);
    for (const auto& [id, win] : p.simWindows)
        if (win.parent == 0 && !seen.count(id))
            order.append(id);
    // A stable partition keeps the order inside each layer, and at() cannot throw, since each id
    // in `order` was found in the map above.
    std::stable_partition(order.begin(), order.end(), [&p](WindowId w) { return p.simWindows.at(w).topmost; });
    return order;
}

// After this `stacking` holds exactly the current top-level windows in order, so indexOf on any of
// them succeeds.
void normaliseLocked(SimPlatform& p) { p.stacking = orderedTopLevelLocked(p); }

// The children of `parent`, topmost first: `childStacking`, then the
// children it misses, by id.
QList<WindowId> orderedChildrenLocked(SimPlatform& p, WindowId parent)
{
    // A `parent` of 0 gives an empty list, as top-level windows are ordered by
    // orderedTopLevelLocked instead.
    QList<WindowId> order;
    std::set<WindowId> seen;
    for (WindowId w : p.childStacking) {
        const SimWindow* win = findLocked(p, w);
        if (win && win->parent == parent && parent && seen.insert(w).second)
            order.append(w);
    }
    for (const auto& [id, win] : p.simWindows)
        if (parent && win.parent == parent && !seen.count(id))
            order.append(id);
    return order;
}

// Gives the children of `parent` the order given (topmost first).
void setChildOrderLocked(SimPlatform& p, WindowId parent, const QList<WindowId>& order)
{
    // Drops vanished ids, every child of this parent and the ids being placed. Entries of other
    // parents keep their relative order, which is all orderedChildrenLocked reads for them.
    p.childStacking.removeIf([&](WindowId w) {
        const SimWindow* win = findLocked(p, w);
        return !win || win->parent == parent || order.contains(w);
    });
    p.childStacking = order + p.childStacking;
}

// Does nothing for a top-level window or an unknown id.
void childToTopLocked(SimPlatform& p, WindowId w)
{
    const SimWindow* win = findLocked(p, w);
    if (!win || !win->parent)
        return;
    QList<WindowId> order = orderedChildrenLocked(p, win->parent);
    order.removeAll(w);
    order.prepend(w);
    setChildOrderLocked(p, win->parent, order);
}

// The normalising pass puts the topmost layer back above, so a window that is not topmost lands
// just below the topmost ones. It also drops `w` again when it is a child.
void bringToTopLocked(SimPlatform& p, WindowId w)
{
    p.stacking.removeAll(w);
    p.stacking.prepend(w);
    normaliseLocked(p);
}

// Skips 0 and every id in use, including ids that tests chose themselves. Example: with next at 5
// and windows 5 and 6 present, it gives 7 and leaves next at 8.
WindowId allocIdLocked(SimPlatform& p)
{
    while (p.nextWindowId == 0 || p.simWindows.count(p.nextWindowId))
        ++p.nextWindowId;
    return p.nextWindowId++;
}

// Descendants are gathered before anything is erased, because isInsideLocked walks the parent
// chain through the map and erasing while iterating would break the loop.
void removeLocked(SimPlatform& p, WindowId id)
{
    if (!findLocked(p, id))
        return;
    QList<WindowId> gone{id};
    for (const auto& [w, win] : p.simWindows)
        if (isInsideLocked(p, w, id))
            gone.append(w);
    for (WindowId w : gone) {
        p.simWindows.erase(w);
        p.stacking.removeAll(w);
        p.childStacking.removeAll(w);
        // The foreground is cleared when it, or any window inside it, is removed.
        if (p.foregroundWindow == w)
            p.foregroundWindow = 0;
    }
}

// Moves a window's children with it (rectangles are screen coordinates).
void moveInsideLocked(SimPlatform& p, WindowId id, const QPoint& delta)
{
    // Rectangles are absolute screen coordinates, so every window inside `id` is moved by the same
    // offset.
    if (delta.isNull())
        return;
    for (auto& [w, win] : p.simWindows)
        if (isInsideLocked(p, w, id))
            win.rect.translate(delta);
}

// Shown means visible and not minimised; mappedLocked below ignores minimising.
bool showsLocked(const SimWindow& w) { return w.visible && !w.minimised; }

// Mapped, and so are all the windows it lies inside (minimised or not).
bool mappedLocked(SimPlatform& p, WindowId w)
{
    // One step more than there are windows lets a chain through every window finish. A loop runs
    // out of steps and gives false. A parent missing from the map counts as the desktop.
    std::size_t steps = p.simWindows.size() + 1;
    for (SimWindow* cur = findLocked(p, w); cur && steps--; cur = findLocked(p, cur->parent)) {
        if (!cur->visible)
            return false;
        if (!cur->parent || !findLocked(p, cur->parent))
            return true;
    }
    return false;
}

// The deepest shown window under a screen point, 0 for the bare desktop.
WindowId windowAtLocked(SimPlatform& p, const QPoint& point)
{
    // Finds the topmost shown top-level window that holds the point, then goes down into its
    // topmost shown child that holds it, for as long as one does.
    WindowId hit = 0;
    for (WindowId w : orderedTopLevelLocked(p)) {
        const SimWindow& win = p.simWindows.at(w);
        if (showsLocked(win) && win.rect.contains(point)) {
            hit = w;
            break;
        }
    }
    for (std::size_t depth = p.simWindows.size(); hit && depth--;) {
        WindowId inner = 0;
        for (WindowId id : orderedChildrenLocked(p, hit)) {
            const SimWindow& win = p.simWindows.at(id);
            if (showsLocked(win) && win.rect.contains(point)) {
                inner = id;
                break;
            }
        }
        if (!inner)
            break;
        hit = inner;
    }
    return hit;
}

// The logical frame scaled by the device pixel ratio, each value rounded: at 1.5, the frame (10,
// 20, 100, 50) becomes (15, 30, 150, 75).
QRect physicalFrame(QWidget* w)
{
    const qreal dpr = w->devicePixelRatioF();
    const QRect f = w->frameGeometry();
    return QRect(qRound(f.x() * dpr), qRound(f.y() * dpr), qRound(f.width() * dpr), qRound(f.height() * dpr));
}

void journalLocked(SimPlatform& p, SimEvent e) { p.journal.append(std::move(e)); }

// One physical key per generic modifier, as on X11 where 16, 17 and 18 are
// typed with the left keys.
int physicalKey(int vk)
{
    switch (vk) {
    case 16: return 160;
    case 17: return 162;
    case 18: return 164;
    default: return vk;
    }
}

// Reports a physical modifier together with its generic code, so keyDown(17) stores 162 and the
// pressed set then holds both 162 and 17.
void addWithGeneric(QSet<int>& out, int vk)
{
    const int k = physicalKey(vk);
    out.insert(k);
    if (k == 160 || k == 161)
        out.insert(16);
    else if (k == 162 || k == 163)
        out.insert(17);
    else if (k == 164 || k == 165)
        out.insert(18);
}

// Mouse buttons, the keys typed and the keys that tests hold all go into one set.
QSet<int> pressedLocked(SimPlatform& p)
{
    QSet<int> out = p.buttonsDown;
    for (int k : p.keysDown)
        addWithGeneric(out, k);
    for (int k : p.heldKeys)
        addWithGeneric(out, k);
    // The French layout's right Alt is AltGr, which reads as the left Ctrl
    // with the right Alt.
    if (p.keyboardLayout == QLatin1String("fr") && out.contains(165)) {
        out.insert(17);
        out.insert(162);
    }
    return out;
}

} // namespace

// ---- SimPlatform helpers ----

WindowId SimPlatform::addWindow(SimWindow w)
{
    // An id of 0 gets a fresh id. An existing window with the same id is replaced whole, and
    // windows inside it keep their parent id.
    std::lock_guard lock(mutex);
    if (!w.id)
        w.id = allocIdLocked(*this);
    const WindowId id = w.id;
    const bool topLevel = w.parent == 0;
    simWindows[id] = std::move(w);
    // Each window appears only in the list for its kind, top-level or child, and enters it at the
    // top.
    if (topLevel) {
        childStacking.removeAll(id);
        bringToTopLocked(*this, id);
    } else {
        stacking.removeAll(id);
        childToTopLocked(*this, id);
    }
    return id;
}

void SimPlatform::removeWindow(WindowId id)
{
    std::lock_guard lock(mutex);
    removeLocked(*this, id);
}

QString SimPlatform::SimEvent::kindName(Kind kind)
{
    switch (kind) {
    case Kind::KeyDown: return QStringLiteral("keyDown");
    case Kind::KeyUp: return QStringLiteral("keyUp");
    case Kind::MouseMove: return QStringLiteral("mouseMove");
    case Kind::MouseDown: return QStringLiteral("mouseDown");
    case Kind::MouseUp: return QStringLiteral("mouseUp");
    case Kind::Wait: return QStringLiteral("wait");
    case Kind::ClipboardWrite: return QStringLiteral("clipboardWrite");
    case Kind::Activate: return QStringLiteral("activate");
    case Kind::Note: return QStringLiteral("note");
    }
    return {};
}

// One journal line per event, such as "keyDown 65", "wait 50" or "activate 42 refused". A
// clipboard write lists its named formats, followed by text, image and files when present.
QString SimPlatform::SimEvent::text() const
{
    const QString name = kindName(kind);
    const QString at = QStringLiteral("%1,%2").arg(point.x()).arg(point.y());
    switch (kind) {
    case Kind::KeyDown:
    case Kind::KeyUp: return name + QLatin1Char(' ') + QString::number(vk);
    case Kind::MouseMove: return name + QLatin1Char(' ') + at;
    case Kind::MouseDown:
    case Kind::MouseUp: return name + QLatin1Char(' ') + QString::number(vk) + QLatin1Char(' ') + at;
    case Kind::Wait: return name + QLatin1Char(' ') + QString::number(ms);
    case Kind::ClipboardWrite: {
        QStringList parts;
        for (const auto& n : payload.named)
            parts << n.format;
        if (payload.hasText)
            parts << QStringLiteral("text");
        if (!payload.image.isNull())
            parts << QStringLiteral("image");
        if (!payload.files.isEmpty())
            parts << QStringLiteral("files");
        return parts.isEmpty() ? name : name + QLatin1Char(' ') + parts.join(QStringLiteral(", "));
    }
    case Kind::Activate:
        return name + QLatin1Char(' ') + QString::number(window) + (accepted ? QString() : QStringLiteral(" refused"));
    case Kind::Note: return note;
    }
    return name;
}

// The event is built before the mutex is taken, so the lock is held only for the append.
void SimPlatform::noteEvent(const QString& line)
{
    SimEvent e;
    e.kind = SimEvent::Kind::Note;
    e.note = line;
    std::lock_guard lock(mutex);
    journal.append(e);
}

// An empty `only` gives every event; otherwise only events of the kinds listed, in journal order.
QStringList SimPlatform::journalLines(const QList<SimEvent::Kind>& only)
{
    std::lock_guard lock(mutex);
    QStringList lines;
    for (const SimEvent& e : journal)
        if (only.isEmpty() || only.contains(e.kind))
            lines << e.text();
    return lines;
}

// The virtual-key codes the simulated keyboard has. keyDown, keyUp, hasKey and vkForChar refuse
// any code outside `simKeyboard`.
QSet<int> SimPlatform::defaultKeyboard()
{
    QSet<int> keys{8, 9, 13, 16, 17, 18, 20, 27, 45, 46, 91, 92, 144, 145};
    // Both ends are included: range(32, 40) adds nine codes. The two calls around 108 leave that
    // one code out.
    auto range = [&keys](int from, int to) {
        for (int k = from; k <= to; ++k)
            keys.insert(k);
    };
    range(32, 40);
    range(48, 57);
    range(65, 90);
    range(96, 107);
    range(109, 123);
    range(160, 165);
    range(186, 192);
    range(219, 222);
    return keys;
}

// The content now belongs to another program, so later fetches are not counted as reads of ours.
void SimPlatform::setForeignClipboard(const ClipboardPayload& payload)
{
    {
        std::lock_guard lock(mutex);
        clipboardContent = payload;
        clipboardOwnedBySelf = false;
    }
    // Subscribers are told only after the mutex is released: a callback that reads the clipboard
    // takes the same mutex, which cannot be taken twice.
    static_cast<SimClipboard&>(clipboard()).notifyChanged();
}

// A fetch counts only while the clipboard is ours and the requesting window is not 0.
void SimPlatform::peerFetchesClipboard(WindowId requestor)
{
    std::lock_guard lock(mutex);
    if (clipboardOwnedBySelf && requestor)
        clipboardReaders.append(requestor);
}

void SimPlatform::setForeignClipboardText(const QString& text)
{
    ClipboardPayload payload;
    payload.hasText = true;
    payload.text = text;
    setForeignClipboard(payload);
}

// ---- Windows ----

void SimWindows::syncOwn()
{
    // Off the main thread it does nothing, and queries see the state from the last sync.
    if (!onMainThread())
        return;
    std::lock_guard lock(p_.mutex);
    for (auto it = own_.begin(); it != own_.end();) {
        // A widget that is gone takes its window, and everything inside it, out of the desktop.
        if (!it->widget) {
            removeLocked(p_, it->id);
            it = own_.erase(it);
            continue;
        }
        if (SimWindow* win = findLocked(p_, it->id)) {
            QWidget* w = it->widget;
            win->title = w->windowTitle();
            win->rect = physicalFrame(w);
            win->visible = w->isVisible();
            win->minimised = w->isMinimized();
        }
        ++it;
    }
}

// Null off the main thread, so the callers below never act on a widget from another thread.
QWidget* SimWindows::ownWidget(WindowId w)
{
    if (!onMainThread())
        return nullptr;
    for (const Own& o : own_)
        if (o.id == w)
            return o.widget;
    return nullptr;
}

QList<WindowId> SimWindows::topLevel()
{
    syncOwn();
    std::lock_guard lock(p_.mutex);
    return orderedTopLevelLocked(p_);
}

QList<WindowId> SimWindows::children(WindowId w)
{
    syncOwn();
    std::lock_guard lock(p_.mutex);
    // An unknown window has no children, and this also keeps a parent of 0 from listing all
    // top-level windows.
    if (!findLocked(p_, w))
        return {};
    return orderedChildrenLocked(p_, w);
}

WindowId SimWindows::owner(WindowId w)
{
    // No sync here: owner, type, icon, class, pid and executable are set once and never mirrored
    // from widgets.
    std::lock_guard lock(p_.mutex);
    const SimWindow* win = findLocked(p_, w);
    return win ? win->owner : 0;
}

bool SimWindows::exists(WindowId w)
{
    syncOwn();
    std::lock_guard lock(p_.mutex);
    return findLocked(p_, w) != nullptr;
}

bool SimWindows::isVisible(WindowId w)
{
    syncOwn();
    std::lock_guard lock(p_.mutex);
    const SimWindow* win = findLocked(p_, w);
    return win && showsLocked(*win);
}

bool SimWindows::isMinimized(WindowId w)
{
    syncOwn();
    std::lock_guard lock(p_.mutex);
    const SimWindow* win = findLocked(p_, w);
    return win && win->minimised;
}

WindowType SimWindows::type(WindowId w)
{
    std::lock_guard lock(p_.mutex);
    const SimWindow* win = findLocked(p_, w);
    // An unknown window reads as Normal, like a real one without a type.
    return win ? win->type : WindowType::Normal;
}

QImage SimWindows::icon(WindowId w)
{
    std::lock_guard lock(p_.mutex);
    const SimWindow* win = findLocked(p_, w);
    return win ? win->icon : QImage();
}

WindowId SimWindows::foreground()
{
    syncOwn();
    std::lock_guard lock(p_.mutex);
    // A foreground window that has since been removed reads as none.
    return findLocked(p_, p_.foregroundWindow) ? p_.foregroundWindow : 0;
}

QString SimWindows::className(WindowId w)
{
    std::lock_guard lock(p_.mutex);
    const SimWindow* win = findLocked(p_, w);
    return win ? win->className : QString();
}

QString SimWindows::instanceName(WindowId w)
{
    std::lock_guard lock(p_.mutex);
    const SimWindow* win = findLocked(p_, w);
    return win ? win->instanceName : QString();
}

QString SimWindows::title(WindowId w)
{
    syncOwn();
    std::lock_guard lock(p_.mutex);
    const SimWindow* win = findLocked(p_, w);
    return win ? win->title : QString();
}

std::int64_t SimWindows::processId(WindowId w)
{
    std::lock_guard lock(p_.mutex);
    const SimWindow* win = findLocked(p_, w);
    return win ? win->pid : 0;
}

QString SimWindows::executablePath(WindowId w)
{
    std::lock_guard lock(p_.mutex);
    const SimWindow* win = findLocked(p_, w);
    return win ? win->executable : QString();
}

QRect SimWindows::rect(WindowId w)
{
    syncOwn();
    std::lock_guard lock(p_.mutex);
    const SimWindow* win = findLocked(p_, w);
    return win ? win->rect : QRect();
}

bool SimWindows::activate(WindowId w)
{
    syncOwn();
    bool ok = false;
    {
        std::lock_guard lock(p_.mutex);
        SimWindow* win = findLocked(p_, w);
        // A window that is not mapped cannot become the active one (a
        // minimised one is restored).
        ok = win && !win->refusesActivation && mappedLocked(p_, w);
        // The journal entry below is written whether or not the activation was accepted. On
        // success the window's top-level is raised with it.
        if (ok) {
            win->visible = true;
            win->minimised = false;
            p_.foregroundWindow = w;
            bringToTopLocked(p_, topLevelOfLocked(p_, w));
        }
        SimEvent e;
        e.kind = SimEvent::Kind::Activate;
        e.window = w;
        e.accepted = ok;
        journalLocked(p_, std::move(e));
    }
    // The widget is driven only after the mutex is released, so no Qt code runs while it is held.
    if (QWidget* widget = ok ? ownWidget(w) : nullptr) {
        widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
        widget->show();
        widget->activateWindow();
    }
    return ok;
}

bool SimWindows::raise(WindowId w)
{
    syncOwn();
    std::lock_guard lock(p_.mutex);
    if (!findLocked(p_, w))
        return false;
    if (isTopLevelLocked(p_, w))
        bringToTopLocked(p_, w);
    else
        childToTopLocked(p_, w);
    return true;
}

bool SimWindows::stackAbove(WindowId w, WindowId sibling)
{
    std::lock_guard lock(p_.mutex);
    SimWindow* a = findLocked(p_, w);
    SimWindow* b = findLocked(p_, sibling);
    // Only siblings can be stacked against each other; top-level windows are siblings with parent
    // 0.
    if (!a || !b || w == sibling || a->parent != b->parent)
        return false;
    if (a->parent) {
        QList<WindowId> order = orderedChildrenLocked(p_, a->parent);
        order.removeAll(w);
        // Topmost comes first, so inserting at the sibling's index puts `w` just above it.
        // Children [4, 7, 9] with stackAbove(9, 4) become [9, 4, 7].
        order.insert(order.indexOf(sibling), w);
        setChildOrderLocked(p_, a->parent, order);
        return true;
    }
    // Normalising first makes sure `sibling` is in `stacking`, so indexOf finds it. The second
    // pass puts the topmost layer back above the rest.
    normaliseLocked(p_);
    p_.stacking.removeAll(w);
    p_.stacking.insert(p_.stacking.indexOf(sibling), w);
    normaliseLocked(p_);
    return true;
}

bool SimWindows::setTopmost(WindowId w, bool topmost)
{
    std::lock_guard lock(p_.mutex);
    SimWindow* win = findLocked(p_, w);
    if (!win)
        return false;
    win->topmost = topmost;
    // A child's flag changes no order, since only top-level windows are split into layers.
    if (topmost && win->parent == 0)
        bringToTopLocked(p_, w);
    else
        normaliseLocked(p_);
    return true;
}

bool SimWindows::isTopmost(WindowId w)
{
    std::lock_guard lock(p_.mutex);
    const SimWindow* win = findLocked(p_, w);
    return win && win->topmost;
}

bool SimWindows::show(WindowId w)
{
    syncOwn();
    {
        std::lock_guard lock(p_.mutex);
        SimWindow* win = findLocked(p_, w);
        if (!win)
            return false;
        // Only the visible flag changes; a minimised window stays minimised.
        win->visible = true;
    }
    if (QWidget* widget = ownWidget(w))
        widget->show();
    return true;
}

bool SimWindows::hide(WindowId w)
{
    syncOwn();
    {
        std::lock_guard lock(p_.mutex);
        SimWindow* win = findLocked(p_, w);
        if (!win)
            return false;
        win->visible = false;
    }
    if (QWidget* widget = ownWidget(w))
        widget->hide();
    return true;
}

bool SimWindows::iconify(WindowId w)
{
    syncOwn();
    {
        std::lock_guard lock(p_.mutex);
        SimWindow* win = findLocked(p_, w);
        if (!win)
            return false;
        // The minimised flag is set even on a child, and the foreground is cleared when it is this
        // window or lies inside it.
        win->minimised = true;
        // A minimised window loses the activation, as on the desktop.
        if (p_.foregroundWindow == w || isInsideLocked(p_, p_.foregroundWindow, w))
            p_.foregroundWindow = 0;
    }
    if (QWidget* widget = ownWidget(w))
        widget->showMinimized();
    return true;
}

bool SimWindows::restore(WindowId w)
{
    syncOwn();
    {
        std::lock_guard lock(p_.mutex);
        SimWindow* win = findLocked(p_, w);
        if (!win)
            return false;
        win->visible = true;
        win->minimised = false;
    }
    if (QWidget* widget = ownWidget(w)) {
        widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
        widget->show();
    }
    return true;
}

bool SimWindows::setRect(WindowId w, const QRect& r)
{
    // An invalid rectangle is refused before anything is read or changed.
    if (!r.isValid())
        return false;
    syncOwn();
    {
        std::lock_guard lock(p_.mutex);
        SimWindow* win = findLocked(p_, w);
        if (!win)
            return false;
        // Windows inside it move by the same offset, since all rectangles are absolute.
        const QPoint delta = r.topLeft() - win->rect.topLeft();
        win->rect = r;
        moveInsideLocked(p_, w, delta);
    }
    if (QWidget* widget = ownWidget(w)) {
        // Physical outer rectangle to the widget's logical client geometry.
        const qreal dpr = widget->devicePixelRatioF();
        // Example at ratio 2: the physical (200, 100, 800, 600) becomes (100, 50, 400, 300). With
        // a frame of (0, 0, 402, 332) around a client of (1, 31, 400, 300), the adjust below gives
        // the client (101, 81, 398, 268).
        QRect logical(qRound(r.x() / dpr), qRound(r.y() / dpr), qRound(r.width() / dpr), qRound(r.height() / dpr));
        const QRect frame = widget->frameGeometry();
        const QRect inner = widget->geometry();
        logical.adjust(inner.left() - frame.left(), inner.top() - frame.top(), inner.right() - frame.right(),
                       inner.bottom() - frame.bottom());
        widget->setGeometry(logical);
    }
    return true;
}

bool SimWindows::reparent(WindowId child, WindowId parent, const QPoint& pos)
{
    std::lock_guard lock(p_.mutex);
    SimWindow* win = findLocked(p_, child);
    // A window cannot hold itself, and a parent that lies inside `child` is refused below, as
    // either would make a loop.
    if (!win || child == parent)
        return false;
    QPoint origin;
    if (parent) {
        const SimWindow* holder = findLocked(p_, parent);
        if (!holder || isInsideLocked(p_, parent, child))
            return false;
        origin = holder->rect.topLeft();
    }
    // `pos` is relative to the parent's top-left, or to the screen for parent 0. A parent at (100,
    // 100) with pos (10, 5) moves a child from (0, 0) by (110, 105), and all windows inside it
    // move the same way.
    const QPoint delta = origin + pos - win->rect.topLeft();
    win->parent = parent;
    win->rect.translate(delta);
    moveInsideLocked(p_, child, delta);
    if (parent) {
        p_.stacking.removeAll(child);
        childToTopLocked(p_, child);
    } else {
        p_.childStacking.removeAll(child);
        bringToTopLocked(p_, child);
    }
    return true;
}

bool SimWindows::requestClose(WindowId w)
{
    syncOwn();
    // Looked up before locking; off the main thread this is null, so an own window is then treated
    // like a foreign one.
    QWidget* widget = ownWidget(w);
    {
        std::lock_guard lock(p_.mutex);
        SimWindow* win = findLocked(p_, w);
        if (!win)
            return false;
        // Every request is counted. A foreign window that accepts closing vanishes at once, one
        // that refuses stays, and an own widget is closed later from its event loop.
        ++win->closeRequested;
        if (!widget && win->acceptsClose)
            removeLocked(p_, w);
    }
    // Our own window closes from its event loop, as a window manager's
    // close message would make it.
    if (widget)
        QMetaObject::invokeMethod(widget, &QWidget::close, Qt::QueuedConnection);
    return true;
}

QImage SimWindows::capture(WindowId w, const QRect& r)
{
    syncOwn();
    std::lock_guard lock(p_.mutex);
    const SimWindow* win = findLocked(p_, w);
    // Like a compositor, nothing to read from a window that is not mapped.
    if (!win || !showsLocked(*win))
        return {};
    // The request is cut to the window's own size: for a 100 by 50 window, (80, 40, 50, 50)
    // becomes (80, 40, 20, 10).
    const QRect part = r & QRect(QPoint(0, 0), win->rect.size());
    if (part.isEmpty())
        return {};
    // A window without pixels captures as a plain area of its fill colour, in the size of the
    // part.
    if (win->pixels.isNull()) {
        QImage solid(part.size(), QImage::Format_RGB32);
        solid.fill(win->fill);
        return solid;
    }
    return win->pixels.copy(part).convertToFormat(QImage::Format_RGB32);
}

WindowId SimWindows::idOf(QWidget* widget)
{
    if (!widget || !onMainThread())
        return 0;
    // Ids belong to top-level widgets, so every widget in one window gives the same id.
    QWidget* top = widget->window();
    WindowId id = 0;
    for (const Own& o : own_)
        if (o.widget == top)
            id = o.id;
    std::lock_guard lock(p_.mutex);
    if (!id) {
        id = allocIdLocked(p_);
        own_.push_back({top, id});
        // The connection is tied to context_, so it ends with that object. It runs directly in the
        // thread that destroys the widget and removes the window and the record together.
        QObject::connect(
            top, &QObject::destroyed, context_.get(),
            [this, id] {
                std::lock_guard lock(p_.mutex);
                removeLocked(p_, id);
                own_.erase(std::remove_if(own_.begin(), own_.end(), [id](const Own& o) { return o.id == id; }),
                           own_.end());
            },
            Qt::DirectConnection);
    }
    // A window that tests removed is created again under the same id, with the program's identity
    // and the widget's current state, on top of the stack.
    if (!findLocked(p_, id)) {
        SimWindow win;
        win.id = id;
        win.className = QStringLiteral("Velquora");
        win.instanceName = QStringLiteral("velquora");
        win.title = top->windowTitle();
        win.pid = QCoreApplication::applicationPid();
        win.executable = QCoreApplication::applicationFilePath();
        win.rect = physicalFrame(top);
        win.visible = top->isVisible();
        win.minimised = top->isMinimized();
        p_.simWindows[id] = std::move(win);
        bringToTopLocked(p_, id);
    }
    return id;
}

// ---- Input ----

bool SimInput::hasKey(int vk)
{
    std::lock_guard lock(p_.mutex);
    return p_.simKeyboard.contains(vk);
}

bool SimInput::keyDown(int vk)
{
    std::lock_guard lock(p_.mutex);
    // A key the simulated keyboard lacks is refused, with no state or journal change.
    if (!p_.simKeyboard.contains(vk))
        return false;
    p_.keysDown.insert(physicalKey(vk));
    const WindowId fg = findLocked(p_, p_.foregroundWindow) ? p_.foregroundWindow : 0;
    SimEvent e;
    e.kind = SimEvent::Kind::KeyDown;
    e.vk = vk;
    e.window = fg;
    journalLocked(p_, std::move(e));
    // 86 is the V key. Ctrl is found through any Ctrl key, or through AltGr on the "fr" layout,
    // and the paste records the foreground window and the clipboard as it is then.
    if (vk == 86 && pressedLocked(p_).contains(17)) {
        p_.pastes.append({fg, p_.clipboardContent});
        // Pasting our own content counts as a read by the foreground window, which wasRead
        // reports.
        if (p_.clipboardOwnedBySelf && fg)
            p_.clipboardReaders.append(fg);
    }
    return true;
}

bool SimInput::keyUp(int vk)
{
    std::lock_guard lock(p_.mutex);
    if (!p_.simKeyboard.contains(vk))
        return false;
    // Releasing a generic modifier releases its left-hand key; a key in `heldKeys` stays pressed.
    p_.keysDown.remove(physicalKey(vk));
    SimEvent e;
    e.kind = SimEvent::Kind::KeyUp;
    e.vk = vk;
    e.window = findLocked(p_, p_.foregroundWindow) ? p_.foregroundWindow : 0;
    journalLocked(p_, std::move(e));
    return true;
}

bool SimInput::mouseMove(const QPoint& physical)
{
    // Own widgets are synced first, so the hit test uses their current rectangles.
    static_cast<SimWindows&>(p_.windows()).syncOwn();
    std::lock_guard lock(p_.mutex);
    p_.cursor = physical;
    SimEvent e;
    e.kind = SimEvent::Kind::MouseMove;
    e.point = physical;
    e.window = windowAtLocked(p_, physical);
    journalLocked(p_, std::move(e));
    return true;
}

bool SimInput::mouseButton(int button, bool down)
{
    // Any other button is refused, with no state or journal change.
    if (button != LeftButton && button != RightButton && button != MiddleButton)
        return false;
    static_cast<SimWindows&>(p_.windows()).syncOwn();
    std::lock_guard lock(p_.mutex);
    if (down)
        p_.buttonsDown.insert(button);
    else
        p_.buttonsDown.remove(button);
    SimEvent e;
    e.kind = down ? SimEvent::Kind::MouseDown : SimEvent::Kind::MouseUp;
    e.vk = button;
    e.point = p_.cursor;
    e.window = windowAtLocked(p_, p_.cursor);
    journalLocked(p_, std::move(e));
    return true;
}

QPoint SimInput::cursorPos()
{
    std::lock_guard lock(p_.mutex);
    return p_.cursor;
}

QSet<int> SimInput::pressedKeys()
{
    std::lock_guard lock(p_.mutex);
    return pressedLocked(p_);
}

namespace {

// The French (AZERTY) layout as vkForChar models it: letters and space as on
// US, the number row's digits shifted and its unshifted characters (on
// Windows' layout as on X11's "fr").
bool frenchKey(char16_t u, int* code, bool* shifted)
{
    static const char16_t row[] = u"\u00e0&\u00e9\"'(-\u00e8_\u00e7"; // the keys of 0, 1, ..., 9
    // Letters and space type unshifted, capitals and digits need Shift, and row[d] is the
    // character the digit d key types without Shift.
    if ((u >= 'a' && u <= 'z') || u == ' ') {
        *code = u == ' ' ? 32 : 'A' + (u - 'a');
        *shifted = false;
        return true;
    }
    if (u >= 'A' && u <= 'Z') {
        *code = u;
        *shifted = true;
        return true;
    }
    if (u >= '0' && u <= '9') {
        *code = u;
        *shifted = true;
        return true;
    }
    for (int d = 0; d < 10; ++d)
        if (row[d] == u) {
            *code = '0' + d;
            *shifted = false;
            return true;
        }
    return false;
}

} // namespace

bool SimInput::vkForChar(QChar c, int* vk, bool* shift)
{
    {
        std::lock_guard lock(p_.mutex);
        // The French branch returns while still holding the lock; the US branch below locks again
        // only for its final check.
        if (p_.keyboardLayout == QLatin1String("fr")) {
            int code = 0;
            bool shifted = false;
            // A character that needs Shift also needs key 16 on the simulated keyboard.
            if (!frenchKey(c.unicode(), &code, &shifted) || !p_.simKeyboard.contains(code)
                || (shifted && !p_.simKeyboard.contains(16)))
                return false;
            if (vk)
                *vk = code;
            if (shift)
                *shift = shifted;
            return true;
        }
    }
    // A US layout, printable ASCII only.
    struct Punct {
        char plain;
        char shifted;
        int vk;
    };
    static const Punct punct[] = {{';', ':', 186}, {'=', '+', 187}, {',', '<', 188}, {'-', '_', 189},
                                  {'.', '>', 190}, {'/', '?', 191}, {'`', '~', 192}, {'[', '{', 219},
                                  {'\\', '|', 220}, {']', '}', 221}, {'\'', '"', 222}};
    static const char shiftedDigits[] = ")!@#$%^&*(";
    const char16_t u = c.unicode();
    int code = 0;
    bool shifted = false;
    // Example: '?' is not a shifted digit, so it matches the '/' entry and gives 191 with Shift,
    // while '!' gives the '1' key with Shift. Text outside printable ASCII leaves code at 0 and is
    // refused.
    if (u >= 'a' && u <= 'z') {
        code = 'A' + (u - 'a');
    } else if (u >= 'A' && u <= 'Z') {
        code = u;
        shifted = true;
    } else if (u >= '0' && u <= '9') {
        code = u;
    } else if (u == ' ') {
        code = 32;
    } else if (u > ' ' && u < 0x7f) {
        for (int d = 0; d < 10 && !code; ++d)
            if (shiftedDigits[d] == u) {
                code = '0' + d;
                shifted = true;
            }
        for (const Punct& pc : punct)
            if (!code && (pc.plain == u || pc.shifted == u)) {
                code = pc.vk;
                shifted = pc.shifted == u;
            }
    }
    std::lock_guard lock(p_.mutex);
    if (!code || !p_.simKeyboard.contains(code) || (shifted && !p_.simKeyboard.contains(16)))
        return false;
    // Either output pointer may be null and is then left out.
    if (vk)
        *vk = code;
    if (shift)
        *shift = shifted;
    return true;
}

void SimInput::wait(int ms)
{
    std::function<void(int)> hook;
    {
        std::lock_guard lock(p_.mutex);
        SimEvent e;
        e.kind = SimEvent::Kind::Wait;
        e.ms = ms;
        journalLocked(p_, std::move(e));
        hook = p_.onWait;
    }
    // The hook runs outside the mutex, so it may call back into the platform.
    if (hook)
        hook(ms);
    // No sleeping: tests stay fast, yet whatever the wait would let run
    // (queued jobs, clipboard notices) gets its turn.
    QCoreApplication::processEvents();
}

// ---- Clipboard ----

bool SimClipboard::write(const ClipboardPayload& payload)
{
    {
        std::lock_guard lock(p_.mutex);
        // A write that is refused changes nothing and adds no journal entry.
        if (!p_.clipboardWritable)
            return false;
        p_.clipboardContent = payload;
        p_.clipboardOwnedBySelf = true;
        // New content has not been read by anyone yet, so reads of earlier content no longer
        // count.
        p_.clipboardReaders.clear();
        SimEvent e;
        e.kind = SimEvent::Kind::ClipboardWrite;
        e.payload = payload;
        journalLocked(p_, std::move(e));
    }
    // Subscribers are told after the mutex is released, as in setForeignClipboard.
    notifyChanged();
    return true;
}

bool SimClipboard::ownsClipboard()
{
    std::lock_guard lock(p_.mutex);
    return p_.clipboardOwnedBySelf;
}

QString SimClipboard::text()
{
    std::lock_guard lock(p_.mutex);
    return p_.clipboardContent.hasText ? p_.clipboardContent.text : QString();
}

int SimClipboard::subscribe(std::function<void()> onChange)
{
    std::lock_guard lock(subscribers_->mutex);
    // Each subscription gets the next number, and unsubscribe erases only that handle.
    const int handle = subscribers_->next++;
    subscribers_->callbacks[handle] = std::move(onChange);
    return handle;
}

void SimClipboard::unsubscribe(int handle)
{
    std::lock_guard lock(subscribers_->mutex);
    subscribers_->callbacks.erase(handle);
}

bool SimClipboard::wasRead(WindowId reader)
{
    std::lock_guard lock(p_.mutex);
    // Reader 0 never counts.
    if (reader == 0)
        return false;
    const auto pidOf = [this](WindowId w) {
        const auto it = p_.simWindows.find(w);
        return it == p_.simWindows.end() ? std::int64_t(0) : it->second.pid;
    };
    // A fetch by another window of the same process counts as well: for a reader with pid 300, any
    // requestor window with pid 300 matches. A pid of 0 never matches.
    const std::int64_t readerPid = pidOf(reader);
    for (const WindowId requestor : p_.clipboardReaders)
        if (requestor == reader || (readerPid > 0 && pidOf(requestor) == readerPid))
            return true;
    return false;
}

bool SimClipboard::waitForRead(WindowId reader, int)
{
    // The time limit is not used: pending events run once, then the answer is given.
    QCoreApplication::processEvents();
    return wasRead(reader);
}

void SimClipboard::notifyChanged()
{
    auto* app = QCoreApplication::instance();
    // Without an application, or on the main thread, subscribers are told at once. From any other
    // thread the call is queued to the application's thread.
    if (!app || onMainThread()) {
        deliver(subscribers_);
        return;
    }
    // The weak pointer lets the queued call do nothing once the subscribers have been destroyed.
    std::weak_ptr<Subscribers> weak = subscribers_;
    QMetaObject::invokeMethod(
        app,
        [weak] {
            if (auto subscribers = weak.lock())
                deliver(subscribers);
        },
        Qt::QueuedConnection);
}

void SimClipboard::deliver(const std::shared_ptr<Subscribers>& subscribers)
{
    std::vector<int> handles;
    {
        // Handles are copied first, so a subscriber added during delivery is not called this
        // round, and no callback runs while the mutex is held.
        std::lock_guard lock(subscribers->mutex);
        for (const auto& entry : subscribers->callbacks)
            handles.push_back(entry.first);
    }
    // A callback may subscribe or unsubscribe others; each runs only while
    // still subscribed.
    for (int handle : handles) {
        std::function<void()> callback;
        {
            std::lock_guard lock(subscribers->mutex);
            auto it = subscribers->callbacks.find(handle);
            if (it == subscribers->callbacks.end())
                continue;
            callback = it->second;
        }
        if (callback)
            callback();
    }
}

} // namespace platform::sim
