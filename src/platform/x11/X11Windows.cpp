#include "platform/x11/X11Windows.h"

#include "platform/x11/X11Parts.h"
#include "platform/x11/XConnection.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QThread>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/composite.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

// Every request whose failure matters is checked: an X error (a window that
// vanished between two calls, a foreign client's refusal) comes back to the
// caller as an empty result and never lands in the connection's event queue.
// Other clients' properties are untrusted: each read is capped, and sizes
// inside them are checked against the data actually read.

namespace platform::x11 {

namespace {

constexpr std::uint32_t kTextCap = 64 * 1024;       // one text property
constexpr std::uint32_t kIconCap = 4 * 1024 * 1024; // _NET_WM_ICON
constexpr std::uint32_t kListCap = 1024 * 1024;     // window and atom lists
constexpr int kConfirmMs = 100;                     // how long the window manager may take to answer
constexpr int kWithdrawMs = 1000;                   // ... to let go of a client
constexpr int kMaxTreeDepth = 64;
constexpr int kMaxFrameDepth = 3;         // frame -> (wrapper ->) client
constexpr int kMaxFrameNodes = 4096;      // windows looked at while resolving frames
constexpr std::uint32_t kMaxExtent = 4096; // larger frame extents are lies

// ICCCM WM_STATE values.
constexpr std::uint32_t kNormalState = 1;
constexpr std::uint32_t kIconicState = 3;
// EWMH: _NET_WM_STATE actions and the "pager" source indication (a request
// on the user's behalf, which window managers do not second-guess).
constexpr std::uint32_t kStateRemove = 0;
constexpr std::uint32_t kStateAdd = 1;
constexpr std::uint32_t kSourcePager = 2;
constexpr std::uint32_t kStaticGravity = 10;

using Error = XReply<xcb_generic_error_t>;

// A property value as read, at most the cap asked for.
struct Property {
    xcb_atom_t type = XCB_ATOM_NONE; // None: the property is not set
    std::uint8_t format = 0;
    QByteArray bytes;

    bool isSet() const { return type != XCB_ATOM_NONE; }
    std::vector<std::uint32_t> longs() const
    {
        std::vector<std::uint32_t> v;
        if (format != 32)
            return v;
        v.resize(std::size_t(bytes.size()) / 4);
        if (!v.empty())
            std::memcpy(v.data(), bytes.constData(), v.size() * 4);
        return v;
    }
    std::uint32_t first(std::uint32_t fallback = 0) const
    {
        const auto v = longs();
        return v.empty() ? fallback : v.front();
    }
};

xcb_window_t xid(WindowId w)
{
    return w > 0xffffffffu ? 0 : xcb_window_t(w);
}

XConnection* display()
{
    XConnection* x = XConnection::instance();
    return x && x->conn() && !xcb_connection_has_error(x->conn()) && x->root() ? x : nullptr;
}

xcb_get_property_cookie_t askProperty(XConnection& x, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                      std::uint32_t capBytes)
{
    return xcb_get_property(x.conn(), 0, w, prop, type, 0, (capBytes + 3) / 4);
}

// nullopt when the window is gone or the server refused.
std::optional<Property> takeProperty(XConnection& x, xcb_get_property_cookie_t cookie)
{
    xcb_generic_error_t* e = nullptr;
    auto r = xreply(xcb_get_property_reply(x.conn(), cookie, &e));
    const Error error(e, &std::free);
    if (error || !r)
        return std::nullopt;
    Property p;
    p.type = r->type;
    p.format = r->format;
    const int length = xcb_get_property_value_length(r.get());
    if (length > 0)
        p.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())), length);
    return p;
}

std::optional<Property> property(XConnection& x, xcb_window_t w, const char* name, xcb_atom_t type,
                                 std::uint32_t capBytes)
{
    const xcb_atom_t prop = x.atom(name);
    if (!w || prop == XCB_ATOM_NONE)
        return std::nullopt;
    return takeProperty(x, askProperty(x, w, prop, type, capBytes));
}

bool succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie)
{
    return !Error(xcb_request_check(c, cookie), &std::free);
}

XReply<xcb_get_window_attributes_reply_t> attributes(XConnection& x, xcb_window_t w)
{
    xcb_generic_error_t* e = nullptr;
    auto r = xreply(xcb_get_window_attributes_reply(x.conn(), xcb_get_window_attributes(x.conn(), w), &e));
    std::free(e);
    return e ? xreply<xcb_get_window_attributes_reply_t>(nullptr) : std::move(r);
}

XReply<xcb_get_geometry_reply_t> geometry(XConnection& x, xcb_window_t w)
{
    xcb_generic_error_t* e = nullptr;
    auto r = xreply(xcb_get_geometry_reply(x.conn(), xcb_get_geometry(x.conn(), w), &e));
    std::free(e);
    return e ? xreply<xcb_get_geometry_reply_t>(nullptr) : std::move(r);
}

struct Tree {
    xcb_window_t parent = 0;
    QList<xcb_window_t> children; // bottom first, as the server stacks them
};

std::optional<Tree> takeTree(XConnection& x, xcb_query_tree_cookie_t cookie)
{
    xcb_generic_error_t* e = nullptr;
    auto r = xreply(xcb_query_tree_reply(x.conn(), cookie, &e));
    const Error error(e, &std::free);
    if (error || !r)
        return std::nullopt;
    Tree t;
    t.parent = r->parent;
    const xcb_window_t* c = xcb_query_tree_children(r.get());
    const int n = xcb_query_tree_children_length(r.get());
    t.children.reserve(n);
    for (int i = 0; i < n; ++i)
        t.children.append(c[i]);
    return t;
}

std::optional<Tree> queryTree(XConnection& x, xcb_window_t w)
{
    return takeTree(x, xcb_query_tree(x.conn(), w));
}

// The window manager's check window and the active window are asked for
// several times by every docking tick, and change seldom. A second
// connection of our own listens to the root's property changes and to the
// check window: an answer read once is kept until the server reports a
// change there (one non-blocking read instead of two round trips).
class RootWatch {
public:
    static RootWatch& instance()
    {
        static RootWatch watch;
        return watch;
    }

    // `read` gives the window manager's answer: the check window the root
    // names (0 when none) and the validated one.
    xcb_window_t wm(const std::function<std::pair<xcb_window_t, xcb_window_t>()>& read)
    {
        std::lock_guard lock(mutex_);
        drain();
        if (wmKept_)
            return wm_;
        const auto [named, valid] = read();
        if (named && named != watchedCheck_) {
            // Its end or a change of its property must reach us too.
            masks_[named] |= XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
            if (!select(named, masks_[named]))
                return valid; // gone meanwhile: nothing kept
            watchedCheck_ = named;
        }
        wm_ = valid;
        wmKept_ = ready_;
        return valid;
    }

    xcb_window_t active(const std::function<xcb_window_t()>& read)
    {
        std::lock_guard lock(mutex_);
        drain();
        if (activeKept_)
            return active_;
        active_ = read();
        activeKept_ = ready_;
        activeGone_ = false;
        return active_;
    }

    // The active window named by the root may be one that has gone (a
    // window manager leaves the name of a window destroyed while active
    // until another one becomes active): that is kept with the name.
    bool activeGone(xcb_window_t w)
    {
        std::lock_guard lock(mutex_);
        drain();
        return activeKept_ && activeGone_ && active_ == w;
    }
    void noteActiveGone(xcb_window_t w)
    {
        std::lock_guard lock(mutex_);
        drain();
        if (activeKept_ && active_ == w)
            activeGone_ = true;
    }

    // The window that holds the keyboard focus (`read` gives 0 for none),
    // kept until the server reports the focus leaving it or its end.
    xcb_window_t focus(const std::function<xcb_window_t()>& read)
    {
        std::lock_guard lock(mutex_);
        drain();
        if (focusKept_)
            return focus_;
        xcb_window_t f = read();
        if (ready_ && f && f != root_) {
            // Asked again once its reports reach us: a change in between
            // would otherwise be missed.
            masks_[f] |= XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            if (select(f, masks_[f])) {
                const xcb_window_t again = read();
                focusKept_ = again == f;
                f = again;
            }
        }
        focus_ = f;
        return f;
    }

    // Changes among the children of `w` (windows made, moved into it or out
    // of it, ended) forget what is kept, like changes of `w` itself.
    bool watchChildren(xcb_window_t w)
    {
        std::lock_guard lock(mutex_);
        if (!ready_ || !w || w == root_)
            return false;
        if (masks_.value(w) & XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY)
            return true;
        masks_[w] |= XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        if (!select(w, masks_[w])) {
            masks_[w] &= ~std::uint32_t(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
            return false;
        }
        return true;
    }

    // What the docking tick asks about single windows, kept per window.
    struct Facts {
        std::optional<bool> visible;
        std::optional<std::pair<QString, QString>> wmClass;
        std::optional<QString> title;
        std::optional<WindowType> type;
        std::optional<std::int64_t> pid;
        std::optional<QRect> rect;
        std::optional<bool> alive;
        std::optional<std::uint32_t> client; // the top-level client it belongs to
    };

    // A fact of `w`: kept from an earlier `read` until the server reports a
    // change of the window or of a window that holds it (properties, place,
    // size, mapping, parent, its end) or of the window manager. Read again
    // every time when nothing can be watched.
    template <typename T>
    T fact(xcb_window_t w, std::optional<T> Facts::*slot, const std::function<T()>& read)
    {
        std::uint64_t generation = 0;
        bool watching = false;
        {
            std::lock_guard lock(mutex_);
            drain();
            if (ready_ && w && w != root_) {
                const auto it = facts_.constFind(w);
                if (it != facts_.cend() && (*it).*slot)
                    return *((*it).*slot);
                watching = watch(w);
                generation = generation_;
            }
        }
        // Read without the lock: the reading asks for the window manager too.
        T value = read();
        if (watching) {
            std::lock_guard lock(mutex_);
            drain();
            // Nothing changed meanwhile (else the value may be the old one).
            if (ready_ && generation == generation_ && watched_.contains(w)) {
                if (facts_.size() >= kMaxWatched)
                    facts_.clear();
                facts_[w].*slot = value;
            }
        }
        return value;
    }

    // Reports whether other windows cover `w` wholly go to `changed` (on
    // the main thread, while `context` lives).
    bool watchCovered(xcb_window_t w, QObject* context, std::function<void(bool)> changed)
    {
        std::lock_guard lock(mutex_);
        if (!ready_ || !notifier_ || !w || !context)
            return false;
        masks_[w] |= XCB_EVENT_MASK_VISIBILITY_CHANGE;
        if (!select(w, masks_[w]))
            return false;
        coveredWatchers_[w].append({QPointer<QObject>(context), std::move(changed)});
        return true;
    }

    // Our own changes of a window (mapped, moved, reparented) are known at
    // once, before their report arrives.
    void forgetFacts()
    {
        std::lock_guard lock(mutex_);
        forgetFactsLocked();
        focusKept_ = false;
    }

private:
    RootWatch()
    {
        XConnection* x = XConnection::instance();
        if (!x || !x->conn() || !x->root())
            return;
        conn_ = xcb_connect(nullptr, nullptr);
        if (!conn_ || xcb_connection_has_error(conn_))
            return;
        root_ = x->root();
        activeAtom_ = x->atom("_NET_ACTIVE_WINDOW");
        checkAtom_ = x->atom("_NET_SUPPORTING_WM_CHECK");
        // Selected (and confirmed) before anything is kept.
        ready_ = activeAtom_ != XCB_ATOM_NONE && checkAtom_ != XCB_ATOM_NONE
            && select(root_, XCB_EVENT_MASK_PROPERTY_CHANGE);
        // Reports are read as they come, also while nobody asks for a while,
        // so they never pile up in the server.
        QCoreApplication* app = QCoreApplication::instance();
        if (ready_ && app && QThread::currentThread() == app->thread()) {
            auto* notifier = new QSocketNotifier(xcb_get_file_descriptor(conn_), QSocketNotifier::Read, app);
            QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] {
                {
                    std::lock_guard lock(mutex_);
                    drain();
                }
                tellCovered();
            });
            notifier_ = notifier;
        }
    }
    ~RootWatch()
    {
        if (conn_)
            xcb_disconnect(conn_);
    }

    bool select(xcb_window_t w, std::uint32_t mask)
    {
        if (!conn_ || xcb_connection_has_error(conn_))
            return false;
        const std::uint32_t values[] = {mask};
        return succeeded(conn_, xcb_change_window_attributes_checked(conn_, w, XCB_CW_EVENT_MASK, values));
    }

    // On the main thread: the covering reports read so far, to their watchers.
    void tellCovered()
    {
        QList<std::pair<xcb_window_t, bool>> news;
        QList<std::pair<CoveredWatcher, bool>> calls;
        {
            std::lock_guard lock(mutex_);
            news.swap(coveredNews_);
            for (const auto& [window, covered] : std::as_const(news)) {
                auto it = coveredWatchers_.find(window);
                if (it == coveredWatchers_.end())
                    continue;
                it->removeIf([](const CoveredWatcher& watcher) { return watcher.context.isNull(); });
                for (const CoveredWatcher& watcher : std::as_const(*it))
                    calls.append({watcher, covered});
            }
        }
        // A watcher may end another one's context.
        for (const auto& [watcher, covered] : std::as_const(calls))
            if (watcher.context)
                watcher.changed(covered);
    }

    void forgetFactsLocked()
    {
        facts_.clear();
        ++generation_;
    }

    // Reports of `w` and of the windows that hold it (a window manager's
    // frame) reach us from now on. False when `w` is gone.
    bool watch(xcb_window_t w)
    {
        if (chains_.contains(w))
            return true;
        if (watched_.size() >= kMaxWatched) {
            // Windows seen long ago: no longer watched (a refusal for one
            // that has gone meanwhile comes back as an error and is ignored).
            const std::uint32_t none[] = {XCB_EVENT_MASK_NO_EVENT};
            for (xcb_window_t old : std::as_const(watched_)) {
                if (old == watchedCheck_)
                    continue;
                const std::uint32_t kept = masks_.value(old) & XCB_EVENT_MASK_VISIBILITY_CHANGE;
                if (kept) {
                    masks_[old] = kept;
                    const std::uint32_t values[] = {kept};
                    xcb_change_window_attributes(conn_, old, XCB_CW_EVENT_MASK, values);
                } else {
                    masks_.remove(old);
                    xcb_change_window_attributes(conn_, old, XCB_CW_EVENT_MASK, none);
                }
            }
            xcb_flush(conn_);
            watched_.clear();
            chains_.clear();
            focusKept_ = false;
            forgetFactsLocked();
        }
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_window_t current = w;
        // The window first: a new parent of it is reported from then on.
        for (int depth = 0; current && current != root_ && depth < kMaxTreeDepth; ++depth) {
            if (!watched_.contains(current)) {
                masks_[current] |= mask;
                if (!select(current, masks_[current]))
                    return false;
                watched_.insert(current);
            }
            xcb_generic_error_t* e = nullptr;
            auto tree = xreply(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, current), &e));
            const Error error(e, &std::free);
            if (error || !tree)
                return false;
            current = tree->parent;
        }
        chains_.insert(w);
        return true;
    }

    // Reads what the server reported; a change forgets what it touches.
    void drain()
    {
        if (!ready_)
            return;
        if (xcb_connection_has_error(conn_)) {
            ready_ = wmKept_ = activeKept_ = focusKept_ = false;
            forgetFactsLocked();
            return;
        }
        while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
            const int type = e->response_type & 0x7f;
            const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            if (type == XCB_FOCUS_IN || type == XCB_FOCUS_OUT) {
                focusKept_ = false;
            } else if (type == XCB_PROPERTY_NOTIFY && p->window == root_) {
                // The root's other properties (the client lists, the
                // desktops) change all the time and touch nothing kept.
                if (p->atom == activeAtom_) {
                    activeKept_ = false;
                } else if (p->atom == checkAtom_) {
                    wmKept_ = false;
                    forgetFactsLocked();
                }
            } else if (type == XCB_VISIBILITY_NOTIFY) {
                const auto* v = reinterpret_cast<const xcb_visibility_notify_event_t*>(e);
                coveredNews_.append({v->window, v->state == XCB_VISIBILITY_FULLY_OBSCURED});
                if (notifier_)
                    QMetaObject::invokeMethod(notifier_, [this] { tellCovered(); }, Qt::QueuedConnection);
            } else if (type == 0 || type == XCB_CIRCULATE_NOTIFY) {
                // A refusal of a window no longer watched; a restacking.
            } else if (type == XCB_PROPERTY_NOTIFY || type == XCB_DESTROY_NOTIFY || type == XCB_CREATE_NOTIFY
                       || type == XCB_CONFIGURE_NOTIFY
                       || type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY || type == XCB_REPARENT_NOTIFY
                       || type == XCB_GRAVITY_NOTIFY) {
                // A watched window's (the event window is the first field
                // after the sequence in all of these).
                const xcb_window_t window = reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->event;
                const xcb_window_t subject = type == XCB_PROPERTY_NOTIFY
                    ? p->window
                    : reinterpret_cast<const xcb_destroy_notify_event_t*>(e)->window;
                if ((type == XCB_PROPERTY_NOTIFY || type == XCB_DESTROY_NOTIFY) && subject == watchedCheck_)
                    wmKept_ = false;
                if ((type == XCB_DESTROY_NOTIFY || type == XCB_UNMAP_NOTIFY) && subject == focus_)
                    focusKept_ = false;
                if (type == XCB_DESTROY_NOTIFY && window == subject) {
                    if (subject == watchedCheck_)
                        watchedCheck_ = 0;
                    watched_.remove(subject);
                    chains_.remove(subject);
                    masks_.remove(subject);
                    coveredWatchers_.remove(subject);
                }
                if (type == XCB_REPARENT_NOTIFY)
                    chains_.clear(); // new holders to watch
                forgetFactsLocked();
            } else {
                wmKept_ = activeKept_ = focusKept_ = false;
                forgetFactsLocked();
            }
            std::free(e);
        }
    }

    std::mutex mutex_;
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t activeAtom_ = XCB_ATOM_NONE;
    xcb_atom_t checkAtom_ = XCB_ATOM_NONE;
    bool ready_ = false;
    xcb_window_t watchedCheck_ = 0;
    bool wmKept_ = false;
    xcb_window_t wm_ = 0;
    bool activeKept_ = false;
    xcb_window_t active_ = 0;
    bool activeGone_ = false; // active_ names a window that has gone
    bool focusKept_ = false;
    xcb_window_t focus_ = 0;
    // Windows whose reports we asked for, windows whose holders are all
    // among them, and what is kept of them.
    static constexpr qsizetype kMaxWatched = 256;
    QSet<xcb_window_t> watched_;
    QSet<xcb_window_t> chains_;
    QHash<xcb_window_t, Facts> facts_;
    std::uint64_t generation_ = 0;
    // What we asked the server to report of each window.
    QHash<xcb_window_t, std::uint32_t> masks_;
    // Who wants to know when a window is covered, and what arrived.
    struct CoveredWatcher {
        QPointer<QObject> context;
        std::function<void(bool)> changed;
    };
    QHash<xcb_window_t, QList<CoveredWatcher>> coveredWatchers_;
    QList<std::pair<xcb_window_t, bool>> coveredNews_;
    QObject* notifier_ = nullptr;
};

// The window manager's check window when an EWMH window manager runs (the
// root's _NET_SUPPORTING_WM_CHECK names a live window that names itself);
// 0 otherwise, also when a window manager that has gone left the property.
xcb_window_t wmWindow(XConnection& x)
{
    return RootWatch::instance().wm([&x]() -> std::pair<xcb_window_t, xcb_window_t> {
        const auto onRoot = property(x, x.root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, 4);
        const xcb_window_t check = onRoot ? onRoot->first() : 0;
        if (!check)
            return {0, 0};
        const auto onCheck = property(x, check, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, 4);
        return {check, onCheck && onCheck->first() == check ? check : 0};
    });
}

// Marks a change of windows made by us: what is kept of windows (and the
// focus) is read again afterwards (on leaving the scope), not only once the
// report arrives.
struct OwnChange {
    OwnChange() = default;
    OwnChange(const OwnChange&) = delete;
    OwnChange& operator=(const OwnChange&) = delete;
    ~OwnChange() { RootWatch::instance().forgetFacts(); }
};

using Facts = RootWatch::Facts;

bool wmSupports(XConnection& x, const char* name)
{
    const xcb_atom_t wanted = x.atom(name);
    const auto supported = property(x, x.root(), "_NET_SUPPORTED", XCB_ATOM_ATOM, kListCap);
    if (!supported || wanted == XCB_ATOM_NONE)
        return false;
    const auto atoms = supported->longs();
    return std::find(atoms.begin(), atoms.end(), wanted) != atoms.end();
}

xcb_get_property_cookie_t askWmState(XConnection& x, xcb_window_t w)
{
    const xcb_atom_t wmState = x.atom("WM_STATE");
    return askProperty(x, w, wmState, wmState, 8);
}

bool hasWmState(const std::optional<Property>& p)
{
    return p && p->isSet() && p->format == 32 && p->bytes.size() >= 4;
}

// For each of `tops` the window that carries WM_STATE at or below it
// (breadth-first, topmost first, a few levels down): the client inside a
// window manager's frame. Tops without one are left out.
QHash<xcb_window_t, xcb_window_t> clientsBelow(XConnection& x, const QList<xcb_window_t>& tops)
{
    QHash<xcb_window_t, xcb_window_t> found;
    struct Node {
        xcb_window_t window;
        xcb_window_t top;
    };
    QList<Node> level;
    for (xcb_window_t t : tops)
        level.append({t, t});
    int visited = 0;
    for (int depth = 0; depth < kMaxFrameDepth && !level.isEmpty() && visited < kMaxFrameNodes; ++depth) {
        std::vector<xcb_query_tree_cookie_t> trees;
        for (const Node& n : level)
            trees.push_back(xcb_query_tree(x.conn(), n.window));
        QList<Node> next;
        for (qsizetype i = 0; i < level.size(); ++i) {
            const auto tree = takeTree(x, trees[std::size_t(i)]);
            if (!tree || found.contains(level[i].top))
                continue;
            for (auto it = tree->children.crbegin(); it != tree->children.crend(); ++it)
                next.append({*it, level[i].top});
        }
        if (next.size() > kMaxFrameNodes - visited)
            next.resize(kMaxFrameNodes - visited);
        visited += int(next.size());
        std::vector<xcb_get_property_cookie_t> states;
        for (const Node& n : next)
            states.push_back(askWmState(x, n.window));
        for (qsizetype i = 0; i < next.size(); ++i) {
            const auto state = takeProperty(x, states[std::size_t(i)]);
            if (hasWmState(state) && !found.contains(next[i].top))
                found.insert(next[i].top, next[i].window);
        }
        level.clear();
        for (const Node& n : next)
            if (!found.contains(n.top))
                level.append(n);
    }
    return found;
}

// Where a window sits: its parent, the child of the root that holds it, and
// the top-level client it belongs to (the outermost window with WM_STATE on
// the way up; without one, the root's child). A foreign window embedded in
// one of ours belongs to our window.
struct Placement {
    xcb_window_t parent = 0;
    xcb_window_t rootChild = 0;
    xcb_window_t client = 0;
    bool managed = false; // the client carries WM_STATE
};

std::optional<Placement> placementOf(XConnection& x, xcb_window_t w)
{
    if (!w || w == x.root())
        return std::nullopt;
    QList<xcb_window_t> chain{w};
    Placement p;
    xcb_window_t current = w;
    for (int i = 0; i < kMaxTreeDepth; ++i) {
        const auto tree = queryTree(x, current);
        if (!tree)
            return std::nullopt;
        if (i == 0)
            p.parent = tree->parent;
        if (!tree->parent || tree->parent == x.root())
            break;
        current = tree->parent;
        chain.append(current);
    }
    p.rootChild = chain.last();
    std::vector<xcb_get_property_cookie_t> states;
    for (xcb_window_t c : chain)
        states.push_back(askWmState(x, c));
    for (qsizetype i = 0; i < chain.size(); ++i)
        if (hasWmState(takeProperty(x, states[std::size_t(i)])))
            p.client = chain[i], p.managed = true; // the last one seen is the outermost
    if (!p.client && w == p.rootChild) {
        // A window manager's frame given for its client.
        const auto clients = clientsBelow(x, {w});
        p.client = clients.value(w, 0);
        p.managed = p.client != 0;
    }
    if (!p.client)
        p.client = p.rootChild;
    return p;
}

std::optional<std::uint32_t> wmState(XConnection& x, xcb_window_t w)
{
    const auto p = takeProperty(x, askWmState(x, w));
    return hasWmState(p) ? std::optional<std::uint32_t>(p->first()) : std::nullopt;
}

std::vector<std::uint32_t> netWmState(XConnection& x, xcb_window_t w)
{
    const auto p = property(x, w, "_NET_WM_STATE", XCB_ATOM_ATOM, kListCap);
    return p ? p->longs() : std::vector<std::uint32_t>{};
}

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t value)
{
    return value != 0 && std::find(list.begin(), list.end(), value) != list.end();
}

// Sends a client message, to the root for the window manager (`toRoot`) or
// to the window itself.
bool sendMessage(XConnection& x, xcb_window_t w, const char* type, std::array<std::uint32_t, 5> data, bool toRoot)
{
    const xcb_atom_t atom = x.atom(type);
    if (atom == XCB_ATOM_NONE)
        return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = w;
    event.type = atom;
    for (std::size_t i = 0; i < data.size(); ++i)
        event.data.data32[i] = data[i];
    const uint32_t mask = toRoot ? XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY
                                 : XCB_EVENT_MASK_NO_EVENT;
    char raw[32];
    static_assert(sizeof(event) == sizeof(raw));
    std::memcpy(raw, &event, sizeof(raw));
    return succeeded(x.conn(), xcb_send_event_checked(x.conn(), 0, toRoot ? x.root() : w, mask, raw));
}

xcb_window_t activeWindow(XConnection& x)
{
    return RootWatch::instance().active([&x]() -> xcb_window_t {
        const auto p = property(x, x.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 4);
        return p ? p->first() : 0;
    });
}

xcb_window_t inputFocus(XConnection& x)
{
    auto r = xreply(xcb_get_input_focus_reply(x.conn(), xcb_get_input_focus(x.conn()), nullptr));
    if (!r || r->focus == XCB_NONE || r->focus == XCB_INPUT_FOCUS_POINTER_ROOT || r->focus == x.root())
        return 0;
    return r->focus;
}

// As inputFocus, kept until the server reports a change of the focus.
xcb_window_t keptInputFocus(XConnection& x)
{
    return RootWatch::instance().focus([&x] { return inputFocus(x); });
}

// The top-level client `w` belongs to (placementOf), kept as the facts of
// `w` are; 0 when `w` is gone.
xcb_window_t clientOf(XConnection& x, xcb_window_t w)
{
    return RootWatch::instance().fact<std::uint32_t>(w, &Facts::client, [&x, w]() -> std::uint32_t {
        // A frame given for its client is looked into: what moves among
        // its children must reach us too.
        const auto tree = queryTree(x, w);
        if (tree && tree->parent == x.root())
            RootWatch::instance().watchChildren(w);
        const auto placement = placementOf(x, w);
        return placement ? placement->client : 0;
    });
}

// Waits for `done`, at most `ms`. On the main thread events are processed
// meanwhile: the window being waited for may be one of our own.
bool pollUntil(const std::function<bool()>& done, int ms)
{
    const QDeadlineTimer deadline(ms);
    QCoreApplication* app = QCoreApplication::instance();
    const bool mainThread = app && QThread::currentThread() == app->thread();
    for (;;) {
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        if (mainThread)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The extension is there and speaks the version we need; asked once.
bool resReady(XConnection& x)
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [&x] {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x.conn(), &xcb_res_id);
        if (!ext || !ext->present)
            return;
        auto v = xreply(xcb_res_query_version_reply(x.conn(), xcb_res_query_version(x.conn(), 1, 2), nullptr));
        ready = v && (v->server_major > 1 || (v->server_major == 1 && v->server_minor >= 2));
    });
    return ready;
}

bool compositeReady(XConnection& x)
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [&x] {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(x.conn(), &xcb_composite_id);
        if (!ext || !ext->present)
            return;
        auto v = xreply(xcb_composite_query_version_reply(x.conn(), xcb_composite_query_version(x.conn(), 0, 4),
                                                          nullptr));
        ready = v && (v->major_version > 0 || v->minor_version >= 2);
    });
    return ready;
}

// The process of the client that created `w` (XRes, which the server knows
// for local clients), else the window's own _NET_WM_PID claim; 0 when
// neither answers, nullopt when the window is gone. Both questions go out
// together: one round trip.
std::optional<std::int64_t> processOfLiveWindow(XConnection& x, xcb_window_t w)
{
    const auto claimCookie = askProperty(x, w, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 4);
    std::int64_t fromServer = 0;
    if (resReady(x)) {
        const xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        xcb_generic_error_t* e = nullptr;
        auto r = xreply(
            xcb_res_query_client_ids_reply(x.conn(), xcb_res_query_client_ids(x.conn(), 1, &spec), &e));
        std::free(e);
        if (r) {
            for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem; xcb_res_client_id_value_next(&it)) {
                if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)
                    && xcb_res_client_id_value_value_length(it.data) >= 1) {
                    fromServer = *xcb_res_client_id_value_value(it.data);
                    break;
                }
            }
        }
    }
    const auto claim = takeProperty(x, claimCookie);
    if (!claim)
        return std::nullopt; // gone
    if (fromServer > 0)
        return fromServer;
    const std::uint32_t claimed = claim->first();
    return claimed > 0 && claimed <= 0x7fffffffu ? std::int64_t(claimed) : 0;
}

// As processOfLiveWindow, kept until the server reports a change of the
// window (its end included), so a kept answer is one of a live window.
std::optional<std::int64_t> keptProcessOfLiveWindow(XConnection& x, xcb_window_t w)
{
    bool gone = false;
    const std::int64_t pid = RootWatch::instance().fact<std::int64_t>(w, &Facts::pid, [&] {
        const auto p = processOfLiveWindow(x, w);
        gone = !p;
        return p.value_or(0);
    });
    if (gone)
        return std::nullopt;
    return pid;
}

// As keptProcessOfLiveWindow; 0 also when the window is gone.
std::int64_t pidOf(XConnection& x, xcb_window_t w)
{
    return keptProcessOfLiveWindow(x, w).value_or(0);
}

// --- text ---

QString fromUtf8Checked(const QByteArray& bytes, bool* valid)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = decoder(bytes);
    *valid = !decoder.hasError();
    return s;
}

QString iconvDecode(const char* charset, const QByteArray& bytes)
{
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == iconv_t(-1))
        return QString(bytes.size() / 2, QChar::ReplacementCharacter);
    QByteArray out(bytes.size() * 4 + 4, '\0');
    QByteArray in = bytes;
    char* inPtr = in.data();
    std::size_t inLeft = std::size_t(in.size());
    char* outPtr = out.data();
    std::size_t outLeft = std::size_t(out.size());
    while (inLeft > 0) {
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != std::size_t(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            break;
        // Skip one unreadable character (two bytes in these sets).
        const std::size_t skip = std::min<std::size_t>(2, inLeft);
        inPtr += skip;
        inLeft -= skip;
        if (outLeft >= 3) {
            std::memcpy(outPtr, "\xEF\xBF\xBD", 3);
            outPtr += 3;
            outLeft -= 3;
        }
    }
    iconv_close(cd);
    out.truncate(qsizetype(outPtr - out.data()));
    return QString::fromUtf8(out);
}

// COMPOUND_TEXT, best effort: ASCII and Latin-1 (the defaults), UTF-8
// segments, and the Chinese, Japanese and Korean two-byte sets through
// their EUC forms. Other sets come out as replacement characters.
QString decodeCompoundText(const QByteArray& b)
{
    enum class Set { Ascii, Latin1, Gb2312, Jis0208, Ksc5601, Unknown };
    auto twoByte = [](char final) {
        switch (final) {
        case 'A': return Set::Gb2312;
        case 'B': return Set::Jis0208;
        case 'C': return Set::Ksc5601;
        default: return Set::Unknown;
        }
    };
    auto charset = [](Set s) {
        switch (s) {
        case Set::Gb2312: return "EUC-CN";
        case Set::Jis0208: return "EUC-JP";
        default: return "EUC-KR";
        }
    };
    Set gl = Set::Ascii;
    Set gr = Set::Latin1;
    QString out;
    QByteArray run; // two-byte characters of one set, in EUC form
    Set runSet = Set::Unknown;
    auto flush = [&] {
        if (!run.isEmpty())
            out += iconvDecode(charset(runSet), run);
        run.clear();
    };
    const qsizetype n = b.size();
    qsizetype i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c == 0x1b) {
            flush();
            if (b.mid(i, 3) == "\x1b%G") {
                const qsizetype end = b.indexOf("\x1b%@", i + 3);
                out += QString::fromUtf8(b.mid(i + 3, end < 0 ? -1 : end - i - 3));
                i = end < 0 ? n : end + 3;
                continue;
            }
            qsizetype j = i + 1;
            while (j < n && static_cast<unsigned char>(b[j]) >= 0x20 && static_cast<unsigned char>(b[j]) <= 0x2f)
                ++j;
            if (j >= n)
                break;
            const QByteArray intermediate = b.mid(i + 1, j - i - 1);
            const char final = b[j];
            if (intermediate == "(")
                gl = (final == 'B' || final == 'J') ? Set::Ascii : Set::Unknown;
            else if (intermediate == "-")
                gr = final == 'A' ? Set::Latin1 : Set::Unknown;
            else if (intermediate == "$(" || intermediate == "$")
                gl = twoByte(final);
            else if (intermediate == "$)")
                gr = twoByte(final);
            i = j + 1;
            continue;
        }
        const Set set = c < 0x80 ? gl : gr;
        if ((c & 0x7f) < 0x20 || c == 0x7f) {
            flush();
            if (c == '\n' || c == '\t')
                out += QChar(c);
            ++i;
            continue;
        }
        if (set == Set::Ascii || set == Set::Latin1) {
            flush();
            out += QChar(c);
            ++i;
            continue;
        }
        if (set == Set::Unknown || i + 1 >= n) {
            flush();
            out += QChar::ReplacementCharacter;
            ++i;
            continue;
        }
        if (set != runSet)
            flush();
        runSet = set;
        run.append(char(c | 0x80));
        run.append(char(static_cast<unsigned char>(b[i + 1]) | 0x80));
        i += 2;
    }
    flush();
    return out;
}

// A text property of another client: UTF8_STRING as UTF-8; STRING as
// Latin-1 (UTF-8 when it is valid UTF-8, as many programs write it);
// COMPOUND_TEXT best effort. Stops at the first NUL.
QString decodeText(XConnection& x, const Property& p)
{
    QByteArray bytes = p.bytes;
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    if (p.type == x.atom("UTF8_STRING"))
        return QString::fromUtf8(bytes);
    if (p.type == x.atom("COMPOUND_TEXT"))
        return decodeCompoundText(bytes);
    bool valid = false;
    const QString utf8 = fromUtf8Checked(bytes, &valid);
    return valid ? utf8 : QString::fromLatin1(bytes);
}

// WM_CLASS: "res_name\0res_class\0". Without a NUL the whole value is the
// instance name and the class is empty (as Xlib reads it).
std::pair<QString, QString> readWmClass(XConnection& x, xcb_window_t w)
{
    const auto p = property(x, w, "WM_CLASS", XCB_ATOM_STRING, kTextCap);
    if (!p || !p->isSet())
        return {};
    const QByteArray& v = p->bytes;
    const qsizetype nul = v.indexOf('\0');
    Property name{p->type, 8, nul < 0 ? v : v.left(nul)};
    Property cls{p->type, 8, nul < 0 ? QByteArray() : v.mid(nul + 1)};
    return {decodeText(x, name), decodeText(x, cls)};
}

std::pair<QString, QString> wmClass(XConnection& x, xcb_window_t w)
{
    return RootWatch::instance().fact<std::pair<QString, QString>>(w, &Facts::wmClass,
                                                                   [&] { return readWmClass(x, w); });
}

// --- frame extents ---

struct Extents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

std::optional<Extents> readExtents(const std::optional<Property>& p)
{
    if (!p || !p->isSet())
        return std::nullopt;
    const auto v = p->longs();
    if (v.size() < 4 || std::any_of(v.begin(), v.begin() + 4, [](std::uint32_t e) { return e > kMaxExtent; }))
        return std::nullopt;
    return Extents{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
}

// The window manager's frame (only for a client it manages; a property left
// from an earlier manager or on an embedded window counts for nothing) and
// the client-side shadow (_GTK_FRAME_EXTENTS, only when it fits the window).
struct Outline {
    QRect window; // root coordinates, border included
    int border = 0;
    Extents frame;
    Extents shadow;
    Placement placement;
    bool wm = false;
};

std::optional<Outline> outlineOf(XConnection& x, xcb_window_t w)
{
    xcb_connection_t* c = x.conn();
    const auto geometryCookie = xcb_get_geometry(c, w);
    const auto originCookie = xcb_translate_coordinates(c, w, x.root(), 0, 0);
    const auto frameCookie = askProperty(x, w, x.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 16);
    const auto shadowCookie = askProperty(x, w, x.atom("_GTK_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 16);
    xcb_generic_error_t* e1 = nullptr;
    xcb_generic_error_t* e2 = nullptr;
    auto geo = xreply(xcb_get_geometry_reply(c, geometryCookie, &e1));
    auto origin = xreply(xcb_translate_coordinates_reply(c, originCookie, &e2));
    const Error err1(e1, &std::free), err2(e2, &std::free);
    const auto frame = takeProperty(x, frameCookie);
    const auto shadow = takeProperty(x, shadowCookie);
    if (err1 || err2 || !geo || !origin)
        return std::nullopt;
    const auto placement = placementOf(x, w);
    if (!placement)
        return std::nullopt;
    Outline o;
    o.placement = *placement;
    o.border = geo->border_width;
    o.window = QRect(origin->dst_x - o.border, origin->dst_y - o.border, geo->width + 2 * o.border,
                     geo->height + 2 * o.border);
    o.wm = wmWindow(x) != 0;
    if (o.wm && placement->managed && placement->client == w)
        o.frame = readExtents(frame).value_or(Extents{});
    if (const auto s = readExtents(shadow);
        s && s->left + s->right < geo->width && s->top + s->bottom < geo->height)
        o.shadow = *s;
    return o;
}

QRect outerRect(const Outline& o)
{
    return o.window.adjusted(-o.frame.left + o.shadow.left, -o.frame.top + o.shadow.top,
                             o.frame.right - o.shadow.right, o.frame.bottom - o.shadow.bottom);
}

// --- pixels ---

struct PixelFormat {
    int bitsPerPixel = 0;
    int scanlinePad = 0;
    std::uint32_t red = 0, green = 0, blue = 0;
};

std::optional<PixelFormat> pixelFormat(XConnection& x, int depth, xcb_visualid_t visual)
{
    PixelFormat f;
    const xcb_setup_t* setup = xcb_get_setup(x.conn());
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth)
            f.bitsPerPixel = it.data->bits_per_pixel, f.scanlinePad = it.data->scanline_pad;
    for (auto d = xcb_screen_allowed_depths_iterator(x.screen()); d.rem && !f.red; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == visual) {
                f.red = v.data->red_mask, f.green = v.data->green_mask, f.blue = v.data->blue_mask;
                break;
            }
    if ((f.bitsPerPixel != 16 && f.bitsPerPixel != 32) || f.scanlinePad < 8 || !f.red || !f.green || !f.blue)
        return std::nullopt;
    return f;
}

int channel(std::uint32_t pixel, std::uint32_t mask)
{
    const int shift = __builtin_ctz(mask);
    const std::uint32_t max = mask >> shift;
    return int((((pixel & mask) >> shift) * 255 + max / 2) / max);
}

// A ZPixmap image of `size` into `out` at `at`.
bool drawZPixmap(XConnection& x, const PixelFormat& f, const std::uint8_t* data, int length, QSize size,
                 QImage& out, QPoint at)
{
    const int pad = f.scanlinePad;
    const qint64 stride = ((qint64(size.width()) * f.bitsPerPixel + pad - 1) / pad) * pad / 8;
    if (stride * size.height() > length)
        return false;
    const bool msbFirst = xcb_get_setup(x.conn())->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    const bool plain = f.bitsPerPixel == 32 && !msbFirst && f.red == 0xff0000 && f.green == 0xff00 && f.blue == 0xff;
    for (int y = 0; y < size.height(); ++y) {
        const std::uint8_t* row = data + stride * y;
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(at.y() + y)) + at.x();
        for (int xPos = 0; xPos < size.width(); ++xPos) {
            std::uint32_t pixel = 0;
            if (f.bitsPerPixel == 32) {
                const std::uint8_t* p = row + 4 * xPos;
                pixel = msbFirst ? (std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
                                 : (std::uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
            } else {
                const std::uint8_t* p = row + 2 * xPos;
                pixel = msbFirst ? std::uint32_t(p[0] << 8 | p[1]) : std::uint32_t(p[1] << 8 | p[0]);
            }
            line[xPos] = plain ? (0xff000000u | pixel)
                               : qRgb(channel(pixel, f.red), channel(pixel, f.green), channel(pixel, f.blue));
        }
    }
    return true;
}

std::optional<QByteArray> getImage(XConnection& x, xcb_drawable_t d, const QRect& r)
{
    xcb_generic_error_t* e = nullptr;
    auto img = xreply(xcb_get_image_reply(
        x.conn(),
        xcb_get_image(x.conn(), XCB_IMAGE_FORMAT_Z_PIXMAP, d, std::int16_t(r.x()), std::int16_t(r.y()),
                      std::uint16_t(r.width()), std::uint16_t(r.height()), ~0u),
        &e));
    const Error error(e, &std::free);
    if (error || !img)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(xcb_get_image_data(img.get())), xcb_get_image_data_length(img.get()));
}

// Qt's own connection to the same display, which created our widgets'
// windows; null when Qt does not run on X.
xcb_connection_t* qtConnection()
{
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
}

bool createdBy(xcb_connection_t* c, xcb_window_t w)
{
    const xcb_setup_t* s = xcb_get_setup(c);
    return (w & ~s->resource_id_mask) == s->resource_id_base;
}

bool mapWindow(XConnection& x, xcb_window_t w)
{
    return succeeded(x.conn(), xcb_map_window_checked(x.conn(), w));
}

bool setWmState(XConnection& x, xcb_window_t w, std::uint32_t state)
{
    const xcb_atom_t atom = x.atom("WM_STATE");
    const std::uint32_t value[] = {state, XCB_WINDOW_NONE};
    return succeeded(x.conn(), xcb_change_property_checked(x.conn(), XCB_PROP_MODE_REPLACE, w, atom, atom, 32, 2, value));
}

bool configure(XConnection& x, xcb_window_t w, std::uint16_t mask, const std::vector<std::uint32_t>& values)
{
    return succeeded(x.conn(), xcb_configure_window_checked(x.conn(), w, mask, values.data()));
}

// The questions minimised() asks, sent ahead to go out with others.
struct MinimisedQuestions {
    xcb_get_property_cookie_t state;
    xcb_get_property_cookie_t net;
};

MinimisedQuestions askMinimised(XConnection& x, xcb_window_t w)
{
    return {askWmState(x, w), askProperty(x, w, x.atom("_NET_WM_STATE"), XCB_ATOM_ATOM, kListCap)};
}

void dropMinimised(XConnection& x, const MinimisedQuestions& q)
{
    xcb_discard_reply(x.conn(), q.state.sequence);
    xcb_discard_reply(x.conn(), q.net.sequence);
}

// `q` asked of `w`.
bool takeMinimised(XConnection& x, const MinimisedQuestions& q, xcb_window_t w, bool wm)
{
    const auto state = takeProperty(x, q.state);
    const auto net = takeProperty(x, q.net);
    if (!state || !net)
        return false;
    const bool iconic = hasWmState(state) && state->first() == kIconicState;
    if (!wm) {
        // Nobody keeps the state any more: only a window still unmapped counts.
        const auto a = attributes(x, w);
        return iconic && a && a->map_state == XCB_MAP_STATE_UNMAPPED;
    }
    return iconic || contains(net->longs(), x.atom("_NET_WM_STATE_HIDDEN"));
}

bool minimised(XConnection& x, xcb_window_t w, bool wm)
{
    return takeMinimised(x, askMinimised(x, w), w, wm);
}

// True when `inner` is `outer` or lies inside it.
bool isInside(XConnection& x, xcb_window_t inner, xcb_window_t outer)
{
    for (int i = 0; inner && inner != x.root() && i < kMaxTreeDepth; ++i) {
        if (inner == outer)
            return true;
        const auto tree = queryTree(x, inner);
        if (!tree)
            return false;
        inner = tree->parent;
    }
    return false;
}

// Gives `w` the keyboard focus; true when the focus is in it afterwards
// (its program may pass the focus on to a child window of its own).
bool focusWindow(XConnection& x, xcb_window_t w)
{
    if (!succeeded(x.conn(), xcb_set_input_focus_checked(x.conn(), XCB_INPUT_FOCUS_PARENT, w, x.serverTime())))
        return false;
    return pollUntil([&] { return isInside(x, inputFocus(x), w); }, kConfirmMs);
}

} // namespace

QList<WindowId> X11Windows::topLevel()
{
    XConnection* x = display();
    if (!x)
        return {};
    QList<WindowId> result;
    if (wmWindow(*x)) {
        const auto stacking = property(*x, x->root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, kListCap);
        if (stacking && stacking->isSet()) {
            const auto v = stacking->longs();
            for (auto it = v.crbegin(); it != v.crend(); ++it)
                if (*it)
                    result.append(*it);
            return result;
        }
    }
    // No window manager (or one without the EWMH list): the root's children,
    // frames resolved to their clients.
    const auto tree = queryTree(*x, x->root());
    if (!tree)
        return {};
    const QList<xcb_window_t>& kids = tree->children;
    std::vector<xcb_get_window_attributes_cookie_t> attrCookies;
    std::vector<xcb_get_property_cookie_t> stateCookies;
    for (xcb_window_t k : kids) {
        attrCookies.push_back(xcb_get_window_attributes(x->conn(), k));
        stateCookies.push_back(askWmState(*x, k));
    }
    struct Candidate {
        xcb_window_t window;
        bool hasState;
        bool mapped;
    };
    QList<Candidate> candidates; // top first
    QList<xcb_window_t> frames;
    for (qsizetype i = 0; i < kids.size(); ++i) {
        xcb_generic_error_t* e = nullptr;
        auto a = xreply(xcb_get_window_attributes_reply(x->conn(), attrCookies[std::size_t(i)], &e));
        std::free(e);
        const bool state = hasWmState(takeProperty(*x, stateCookies[std::size_t(i)]));
        if (e || !a || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY || (a->override_redirect && !state))
            continue;
        candidates.prepend({kids[i], state, a->map_state != XCB_MAP_STATE_UNMAPPED});
        if (!state)
            frames.append(kids[i]);
    }
    const auto clients = clientsBelow(*x, frames);
    for (const Candidate& c : candidates) {
        if (c.hasState)
            result.append(c.window);
        else if (const xcb_window_t client = clients.value(c.window, 0))
            result.append(client);
        else if (c.mapped)
            result.append(c.window);
    }
    return result;
}

// Topmost first, as topLevel() lists them.
QList<WindowId> X11Windows::children(WindowId w)
{
    XConnection* x = display();
    if (!x || !xid(w))
        return {};
    const auto tree = queryTree(*x, xid(w));
    if (!tree)
        return {};
    QList<WindowId> result;
    for (auto it = tree->children.crbegin(); it != tree->children.crend(); ++it)
        result.append(*it);
    return result;
}

WindowId X11Windows::owner(WindowId w)
{
    XConnection* x = display();
    if (!x || !xid(w))
        return 0;
    const auto p = property(*x, xid(w), "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW, 4);
    const xcb_window_t o = p ? p->first() : 0;
    return o == x->root() || o == xid(w) ? 0 : o;
}

bool X11Windows::exists(WindowId w)
{
    XConnection* x = display();
    if (!x || !xid(w))
        return false;
    // Kept only for a watched window, whose end is reported.
    return RootWatch::instance().fact<bool>(xid(w), &Facts::alive,
                                            [&] { return bool(attributes(*x, xid(w))); });
}

bool X11Windows::isVisible(WindowId w)
{
    XConnection* x = display();
    if (!x || !xid(w))
        return false;
    return RootWatch::instance().fact<bool>(xid(w), &Facts::visible, [&] {
        const auto a = attributes(*x, xid(w));
        return a && a->map_state == XCB_MAP_STATE_VIEWABLE && !minimised(*x, xid(w), wmWindow(*x) != 0);
    });
}

bool X11Windows::isMinimized(WindowId w)
{
    XConnection* x = display();
    return x && xid(w) && minimised(*x, xid(w), wmWindow(*x) != 0);
}

WindowType X11Windows::type(WindowId w)
{
    XConnection* x = display();
    if (!x || !xid(w))
        return WindowType::Other;
    return RootWatch::instance().fact<WindowType>(xid(w), &Facts::type, [&]() -> WindowType {
        const auto p = property(*x, xid(w), "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, kListCap);
        if (!p)
            return WindowType::Other; // gone
        if (!p->isSet())
            return owner(w) ? WindowType::Dialog : WindowType::Normal;
        static const std::pair<const char*, WindowType> known[] = {
            {"_NET_WM_WINDOW_TYPE_NORMAL", WindowType::Normal},
            {"_NET_WM_WINDOW_TYPE_DIALOG", WindowType::Dialog},
            {"_NET_WM_WINDOW_TYPE_UTILITY", WindowType::Utility},
            {"_NET_WM_WINDOW_TYPE_TOOLBAR", WindowType::Toolbar},
            {"_NET_WM_WINDOW_TYPE_MENU", WindowType::Menu},
            {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", WindowType::Menu},
            {"_NET_WM_WINDOW_TYPE_POPUP_MENU", WindowType::Menu},
            {"_NET_WM_WINDOW_TYPE_SPLASH", WindowType::Splash},
            {"_NET_WM_WINDOW_TYPE_DOCK", WindowType::Dock},
            {"_NET_WM_WINDOW_TYPE_DESKTOP", WindowType::Desktop},
            {"_NET_WM_WINDOW_TYPE_NOTIFICATION", WindowType::Notification},
            {"_NET_WM_WINDOW_TYPE_TOOLTIP", WindowType::Other},
            {"_NET_WM_WINDOW_TYPE_COMBO", WindowType::Other},
            {"_NET_WM_WINDOW_TYPE_DND", WindowType::Other},
        };
        // The list is in order of preference; the first type we know wins.
        for (std::uint32_t atom : p->longs())
            for (const auto& [name, type] : known)
                if (atom == x->atom(name))
                    return type;
        return WindowType::Other;
    });
}

QImage X11Windows::icon(WindowId w)
{
    XConnection* x = display();
    if (!x || !xid(w))
        return {};
    const auto p = property(*x, xid(w), "_NET_WM_ICON", XCB_ATOM_CARDINAL, kIconCap);
    if (!p || !p->isSet())
        return {};
    // width, height, then width * height ARGB values; several icons in a row.
    // An icon claiming more values than were read ends the list.
    const std::vector<std::uint32_t> v = p->longs();
    std::size_t best = 0;
    std::uint64_t bestArea = 0;
    for (std::size_t i = 0; i + 2 <= v.size();) {
        const std::uint64_t width = v[i], height = v[i + 1];
        const std::uint64_t area = width * height;
        if (!width || !height || area > v.size() - i - 2)
            break;
        if (area > bestArea)
            best = i, bestArea = area;
        i += 2 + std::size_t(area);
    }
    if (!bestArea)
        return {};
    const int width = int(v[best]), height = int(v[best + 1]);
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), v.data() + best + 2 + std::size_t(y) * std::size_t(width),
                    std::size_t(width) * 4);
    return image;
}

WindowId X11Windows::foreground()
{
    XConnection* x = display();
    if (!x)
        return 0;
    RootWatch& watch = RootWatch::instance();
    xcb_window_t active = 0;
    std::optional<std::int64_t> activePid;
    if (wmWindow(*x)) {
        active = activeWindow(*x);
        // The questions for its process tell also whether it still exists.
        if (active && watch.activeGone(active)) {
            active = 0;
        } else if (active && x->atom("_NET_WM_PID") != XCB_ATOM_NONE) {
            activePid = keptProcessOfLiveWindow(*x, active);
            if (!activePid) {
                watch.noteActiveGone(active);
                active = 0;
            }
        } else if (active && !attributes(*x, active)) {
            watch.noteActiveGone(active);
            active = 0;
        }
    }
    if (!active) {
        const xcb_window_t focus = keptInputFocus(*x);
        active = focus ? clientOf(*x, focus) : 0;
        activePid.reset();
    }
    if (!active)
        return 0;
    if ((activePid ? *activePid : pidOf(*x, active)) != std::int64_t(::getpid()))
        return active;
    // One of ours: the focus may be in a foreign window embedded into it.
    const xcb_window_t focus = keptInputFocus(*x);
    if (!focus || focus == active)
        return active;
    QList<xcb_window_t> chain; // from the focus up to the child of `active`
    xcb_window_t current = focus;
    for (int i = 0; current != active; ++i) {
        if (i >= kMaxTreeDepth || !current || current == x->root())
            return active; // the focus is elsewhere
        chain.append(current);
        const auto tree = queryTree(*x, current);
        if (!tree)
            return active;
        current = tree->parent;
    }
    const std::int64_t self = ::getpid();
    for (auto it = chain.crbegin(); it != chain.crend(); ++it) {
        const std::int64_t pid = pidOf(*x, *it);
        if (pid > 0 && pid != self)
            return *it;
    }
    return active;
}

QString X11Windows::className(WindowId w)
{
    XConnection* x = display();
    return x && xid(w) ? wmClass(*x, xid(w)).second : QString();
}

QString X11Windows::instanceName(WindowId w)
{
    XConnection* x = display();
    return x && xid(w) ? wmClass(*x, xid(w)).first : QString();
}

QString X11Windows::title(WindowId w)
{
    XConnection* x = display();
    if (!x || !xid(w))
        return {};
    return RootWatch::instance().fact<QString>(xid(w), &Facts::title, [&]() -> QString {
        const auto netCookie = askProperty(*x, xid(w), x->atom("_NET_WM_NAME"), x->atom("UTF8_STRING"), kTextCap);
        const auto oldCookie = askProperty(*x, xid(w), XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kTextCap);
        const auto net = takeProperty(*x, netCookie);
        const auto old = takeProperty(*x, oldCookie);
        if (net && net->isSet() && net->format == 8 && !net->bytes.isEmpty())
            return decodeText(*x, *net);
        if (old && old->isSet() && old->format == 8)
            return decodeText(*x, *old);
        return {};
    });
}

std::int64_t X11Windows::processId(WindowId w)
{
    XConnection* x = display();
    return x && xid(w) ? pidOf(*x, xid(w)) : 0;
}

QString X11Windows::executablePath(WindowId w)
{
    return ProgramOfProcess(processId(w));
}

QRect X11Windows::rect(WindowId w)
{
    XConnection* x = display();
    if (!x || !xid(w))
        return {};
    return RootWatch::instance().fact<QRect>(xid(w), &Facts::rect, [&] {
        const auto o = outlineOf(*x, xid(w));
        return o ? outerRect(*o) : QRect();
    });
}

bool X11Windows::activate(WindowId w)
{
    const OwnChange change; // the focus moves
    XConnection* x = display();
    const xcb_window_t id = xid(w);
    if (!x || !id)
        return false;
    // Mostly the window is the top-level client itself: whether it is
    // minimised is asked together with the first question of its placement.
    const MinimisedQuestions early = askMinimised(*x, id);
    const auto placement = placementOf(*x, id);
    const xcb_window_t top = placement ? placement->client : 0;
    if (top != id)
        dropMinimised(*x, early);
    if (!placement)
        return false;
    const bool wm = wmWindow(*x) != 0;
    const bool wasMinimised = top == id ? takeMinimised(*x, early, top, wm) : minimised(*x, top, wm);
    // A window that is not shown (withdrawn, or hidden inside its parent) is
    // not activated, with or without a window manager: whoever asked must
    // not go on typing into whatever has the focus. A minimised one is
    // brought back.
    const auto own = attributes(*x, id);
    if (!own || (!wasMinimised && own->map_state != XCB_MAP_STATE_VIEWABLE)
        || (top != id && own->map_state == XCB_MAP_STATE_UNMAPPED))
        return false;
    if (wasMinimised)
        restore(top);
    if (!wm) {
        const auto a = attributes(*x, top);
        if (a && a->map_state == XCB_MAP_STATE_UNMAPPED)
            mapWindow(*x, top);
        configure(*x, placement->rootChild, XCB_CONFIG_WINDOW_STACK_MODE, {XCB_STACK_MODE_ABOVE});
        return focusWindow(*x, id);
    }
    // For an embedded window whose holder is active already no message goes
    // out: the manager would hand the focus to the holder after ours moved it.
    if (top == id || activeWindow(*x) != top) {
        if (!sendMessage(*x, top, "_NET_ACTIVE_WINDOW", {kSourcePager, x->serverTime(), 0, 0, 0}, true))
            return false;
        if (!pollUntil([&] { return activeWindow(*x) == top; }, kConfirmMs))
            return false;
    }
    // An embedded window: its holder is active now; give it the focus inside.
    return top == id || focusWindow(*x, id);
}

bool X11Windows::raise(WindowId w)
{
    XConnection* x = display();
    const xcb_window_t id = xid(w);
    const auto placement = x && id ? placementOf(*x, id) : std::nullopt;
    if (!placement)
        return false;
    if (placement->managed && placement->client == id && wmWindow(*x) && wmSupports(*x, "_NET_RESTACK_WINDOW"))
        return sendMessage(*x, id, "_NET_RESTACK_WINDOW", {kSourcePager, XCB_WINDOW_NONE, XCB_STACK_MODE_ABOVE, 0, 0},
                           true);
    // Without a window manager, or within its parent: the server stacks it
    // (a window manager gets this as a request).
    return configure(*x, id, XCB_CONFIG_WINDOW_STACK_MODE, {XCB_STACK_MODE_ABOVE});
}

bool X11Windows::stackAbove(WindowId w, WindowId sibling)
{
    XConnection* x = display();
    const xcb_window_t id = xid(w), below = xid(sibling);
    const auto pw = x && id ? placementOf(*x, id) : std::nullopt;
    const auto ps = x && below ? placementOf(*x, below) : std::nullopt;
    if (!pw || !ps)
        return false;
    const std::uint16_t mask = XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE;
    if (pw->parent == ps->parent)
        return configure(*x, id, mask, {below, XCB_STACK_MODE_ABOVE});
    const bool clients = pw->managed && pw->client == id && ps->managed && ps->client == below;
    if (clients && wmWindow(*x) && wmSupports(*x, "_NET_RESTACK_WINDOW")) {
        auto stacking = [&] { // bottom first
            const auto p = property(*x, x->root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, kListCap);
            return p ? p->longs() : std::vector<std::uint32_t>{};
        };
        auto position = [](const std::vector<std::uint32_t>& list, xcb_window_t w) {
            return std::distance(list.begin(), std::find(list.begin(), list.end(), w));
        };
        auto directlyAbove = [&](const std::vector<std::uint32_t>& list) {
            const auto at = position(list, id);
            return at < std::ptrdiff_t(list.size()) && at == position(list, below) + 1;
        };
        const std::vector<std::uint32_t> before = stacking();
        if (!sendMessage(*x, id, "_NET_RESTACK_WINDOW", {kSourcePager, below, XCB_STACK_MODE_ABOVE, 0, 0}, true))
            return false;
        std::vector<std::uint32_t> after;
        pollUntil([&] { return after = stacking(), directlyAbove(after) || after != before; }, kConfirmMs);
        if (directlyAbove(after))
            return true;
        if (position(after, id) < position(after, below))
            return false; // refused
        // Some managers (openbox) ignore the sibling and raise to the top:
        // the windows that were above the sibling go back over it, in their
        // order, which leaves `w` directly above the sibling.
        for (auto it = std::find(before.begin(), before.end(), below); it != before.end(); ++it)
            if (*it != below && *it != id)
                sendMessage(*x, *it, "_NET_RESTACK_WINDOW", {kSourcePager, XCB_WINDOW_NONE, XCB_STACK_MODE_ABOVE, 0, 0},
                            true);
        pollUntil([&] { return directlyAbove(stacking()); }, kConfirmMs);
        after = stacking();
        return position(after, id) > position(after, below);
    }
    // Their frames are the siblings.
    return configure(*x, pw->rootChild, mask, {ps->rootChild, XCB_STACK_MODE_ABOVE});
}

bool X11Windows::setTopmost(WindowId w, bool topmost)
{
    XConnection* x = display();
    const xcb_window_t id = xid(w);
    if (!x || !id)
        return false;
    const xcb_atom_t above = x->atom("_NET_WM_STATE_ABOVE");
    if (wmWindow(*x) && wmState(*x, id)) {
        if (!sendMessage(*x, id, "_NET_WM_STATE", {topmost ? kStateAdd : kStateRemove, above, 0, kSourcePager, 0},
                         true))
            return false;
        return pollUntil([&] { return contains(netWmState(*x, id), above) == topmost; }, kConfirmMs);
    }
    // Not managed: the property is the window's own request, read by a
    // window manager when it takes the window on.
    const auto current = property(*x, id, "_NET_WM_STATE", XCB_ATOM_ATOM, kListCap);
    if (!current)
        return false;
    std::vector<std::uint32_t> states = current->longs();
    states.erase(std::remove(states.begin(), states.end(), above), states.end());
    if (topmost)
        states.push_back(above);
    if (!succeeded(x->conn(), xcb_change_property_checked(x->conn(), XCB_PROP_MODE_REPLACE, id, x->atom("_NET_WM_STATE"),
                                                          XCB_ATOM_ATOM, 32, std::uint32_t(states.size()),
                                                          states.data())))
        return false;
    if (topmost)
        configure(*x, id, XCB_CONFIG_WINDOW_STACK_MODE, {XCB_STACK_MODE_ABOVE});
    return true;
}

bool X11Windows::isTopmost(WindowId w)
{
    XConnection* x = display();
    return x && xid(w) && contains(netWmState(*x, xid(w)), x->atom("_NET_WM_STATE_ABOVE"));
}

bool X11Windows::show(WindowId w)
{
    const OwnChange change;
    XConnection* x = display();
    return x && xid(w) && mapWindow(*x, xid(w));
}

bool X11Windows::hide(WindowId w)
{
    const OwnChange change;
    XConnection* x = display();
    const xcb_window_t id = xid(w);
    return x && id && attributes(*x, id) && succeeded(x->conn(), xcb_unmap_window_checked(x->conn(), id));
}

bool X11Windows::iconify(WindowId w)
{
    const OwnChange change;
    XConnection* x = display();
    const xcb_window_t id = xid(w);
    if (!x || !id || !attributes(*x, id))
        return false;
    if (wmWindow(*x))
        return sendMessage(*x, id, "WM_CHANGE_STATE", {kIconicState, 0, 0, 0, 0}, true);
    // Nobody manages windows: hide it and note the state, as a window
    // manager would.
    return succeeded(x->conn(), xcb_unmap_window_checked(x->conn(), id)) && setWmState(*x, id, kIconicState);
}

bool X11Windows::restore(WindowId w)
{
    const OwnChange change;
    XConnection* x = display();
    const xcb_window_t id = xid(w);
    if (!x || !id || !attributes(*x, id))
        return false;
    const bool wm = wmWindow(*x) != 0;
    if (!wm) {
        const auto state = wmState(*x, id);
        if (state && *state == kIconicState && !setWmState(*x, id, kNormalState))
            return false;
        return mapWindow(*x, id);
    }
    if (!minimised(*x, id, true))
        return mapWindow(*x, id);
    // Mapping an iconic client asks for its normal state; activation (or,
    // failing that, dropping the hidden state) brings it back on screen.
    if (!mapWindow(*x, id))
        return false;
    if (sendMessage(*x, id, "_NET_ACTIVE_WINDOW", {kSourcePager, x->serverTime(), 0, 0, 0}, true))
        return true;
    return sendMessage(*x, id, "_NET_WM_STATE", {kStateRemove, x->atom("_NET_WM_STATE_HIDDEN"), 0, kSourcePager, 0},
                       true);
}

bool X11Windows::setRect(WindowId w, const QRect& r)
{
    const OwnChange change;
    XConnection* x = display();
    const xcb_window_t id = xid(w);
    const auto o = x && id && r.isValid() ? outlineOf(*x, id) : std::nullopt;
    if (!o)
        return false;
    // The window's own box (border included) that gives the outer rectangle r.
    const QRect box = r.adjusted(o->frame.left - o->shadow.left, o->frame.top - o->shadow.top,
                                 -(o->frame.right - o->shadow.right), -(o->frame.bottom - o->shadow.bottom));
    const int width = std::max(1, box.width() - 2 * o->border);
    const int height = std::max(1, box.height() - 2 * o->border);
    const bool client = o->placement.managed && o->placement.client == id;
    if (o->wm && client && wmSupports(*x, "_NET_MOVERESIZE_WINDOW")) {
        // Static gravity: the coordinates are those of the client itself.
        const std::uint32_t flags = kStaticGravity | (0xfu << 8) | (kSourcePager << 12);
        return sendMessage(*x, id, "_NET_MOVERESIZE_WINDOW",
                           {flags, std::uint32_t(box.x() + o->border), std::uint32_t(box.y() + o->border),
                            std::uint32_t(width), std::uint32_t(height)},
                           true);
    }
    QPoint at = box.topLeft();
    if (!(o->wm && client) && o->placement.parent && o->placement.parent != x->root()) {
        // An embedded window moves in its parent's coordinates.
        auto t = xreply(xcb_translate_coordinates_reply(
            x->conn(), xcb_translate_coordinates(x->conn(), x->root(), o->placement.parent, std::int16_t(at.x()),
                                                 std::int16_t(at.y())),
            nullptr));
        if (!t)
            return false;
        at = QPoint(t->dst_x, t->dst_y);
    }
    return configure(*x, id,
                     XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                     {std::uint32_t(at.x()), std::uint32_t(at.y()), std::uint32_t(width), std::uint32_t(height)});
}

// The child goes into the save-set of the client that created the new
// parent (our own xcb connection or Qt's, which creates our widgets'
// windows): when that client's connection closes, also by a crash, the
// server puts the child back under the root instead of destroying it with
// the parent. Destroying the parent window while the program runs still
// destroys the child with it, so a client that must live is given back to
// the root (parent 0) before its holder is destroyed; callers do that.
bool X11Windows::reparent(WindowId child, WindowId parent, const QPoint& pos)
{
    const OwnChange change;
    XConnection* x = display();
    const xcb_window_t id = xid(child);
    const xcb_window_t holder = parent ? xid(parent) : (x ? x->root() : 0);
    const auto attrs = x && id && holder ? attributes(*x, id) : xreply<xcb_get_window_attributes_reply_t>(nullptr);
    const auto placement = attrs ? placementOf(*x, id) : std::nullopt;
    if (!placement || !attributes(*x, holder))
        return false;
    const bool wm = wmWindow(*x) != 0;
    if (!parent && wm && placement->managed && placement->client == id)
        return true; // a top-level window of the desktop already
    xcb_connection_t* ours = x->conn();
    xcb_connection_t* qt = qtConnection();
    bool shown = attrs->map_state != XCB_MAP_STATE_UNMAPPED;
    if (parent && placement->managed && placement->client == id && wm) {
        // A window manager's client is withdrawn from it first, as its own
        // program would do it (unmap plus a synthetic UnmapNotify to the
        // root); taken from under the manager's frame directly, the manager
        // would put it back.
        shown = shown || wmState(*x, id).value_or(0) == kNormalState;
        succeeded(ours, xcb_unmap_window_checked(ours, id));
        xcb_unmap_notify_event_t event{};
        event.response_type = XCB_UNMAP_NOTIFY;
        event.event = x->root();
        event.window = id;
        char raw[32] = {};
        static_assert(sizeof(event) <= sizeof(raw));
        std::memcpy(raw, &event, sizeof(event));
        succeeded(ours, xcb_send_event_checked(ours, 0, x->root(),
                                               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT
                                                   | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                               raw));
        pollUntil(
            [&] {
                const auto tree = queryTree(*x, id);
                return !tree || (tree->parent == x->root() && wmState(*x, id).value_or(0) != kNormalState);
            },
            kWithdrawMs);
    }
    if (parent) {
        xcb_connection_t* creator = createdBy(ours, holder) ? ours : (qt && createdBy(qt, holder) ? qt : nullptr);
        if (creator && !createdBy(creator, id)
            && !succeeded(creator, xcb_change_save_set_checked(creator, XCB_SET_MODE_INSERT, id)))
            return false;
    }
    const bool moved = succeeded(
        ours, xcb_reparent_window_checked(ours, id, holder, std::int16_t(pos.x()), std::int16_t(pos.y())));
    if (!moved)
        return false;
    if (parent && shown)
        mapWindow(*x, id);
    if (!parent) {
        for (xcb_connection_t* c : {ours, qt})
            if (c && !createdBy(c, id))
                succeeded(c, xcb_change_save_set_checked(c, XCB_SET_MODE_DELETE, id)); // not in it: no matter
    }
    return true;
}

bool X11Windows::requestClose(WindowId w)
{
    XConnection* x = display();
    const xcb_window_t id = xid(w);
    if (!x || !id)
        return false;
    const auto protocols = property(*x, id, "WM_PROTOCOLS", XCB_ATOM_ATOM, kListCap);
    if (!protocols)
        return false; // gone
    const xcb_atom_t deleteWindow = x->atom("WM_DELETE_WINDOW");
    if (contains(protocols->longs(), deleteWindow))
        return sendMessage(*x, id, "WM_PROTOCOLS", {deleteWindow, x->serverTime(), 0, 0, 0}, false);
    if (!wmWindow(*x))
        return false;
    return sendMessage(*x, id, "_NET_CLOSE_WINDOW", {x->serverTime(), kSourcePager, 0, 0, 0}, true);
}

QImage X11Windows::capture(WindowId w, const QRect& r)
{
    XConnection* x = display();
    const xcb_window_t id = xid(w);
    if (!x || !id || !r.isValid())
        return {};
    const auto geo = geometry(*x, id);
    const auto attrs = attributes(*x, id);
    if (!geo || !attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE)
        return {};
    const auto format = pixelFormat(*x, geo->depth, attrs->visual);
    QRect area = r & QRect(0, 0, geo->width, geo->height);
    if (!format || area.isEmpty())
        return {};
    QImage out(r.size(), QImage::Format_RGB32);
    out.fill(Qt::black);

    if (compositeReady(*x)) {
        // The window's off-screen pixmap holds all of it, covered or not.
        // It stays redirected after the first capture; on that first one the
        // program repaints into the new pixmap, which takes a moment.
        auto grab = [&]() -> std::optional<QByteArray> {
            const xcb_pixmap_t pixmap = xcb_generate_id(x->conn());
            if (!succeeded(x->conn(), xcb_composite_name_window_pixmap_checked(x->conn(), id, pixmap)))
                return std::nullopt;
            auto data = getImage(*x, pixmap, area);
            xcb_free_pixmap(x->conn(), pixmap);
            xcb_flush(x->conn());
            return data;
        };
        std::optional<QByteArray> data;
        bool fresh = false;
        for (int attempt = 0; attempt < 2 && !data; ++attempt) {
            {
                std::lock_guard lock(redirectMutex_);
                fresh = !redirected_.contains(id);
                if (fresh) {
                    if (!succeeded(x->conn(), xcb_composite_redirect_window_checked(x->conn(), id,
                                                                                    XCB_COMPOSITE_REDIRECT_AUTOMATIC)))
                        return {};
                    redirected_.insert(id);
                }
            }
            data = grab();
            if (!data && !fresh) {
                // The id may belong to a new window by now.
                std::lock_guard lock(redirectMutex_);
                redirected_.remove(id);
            }
        }
        if (fresh && data) {
            // Settled once two grabs a little apart agree.
            const QDeadlineTimer settle(200);
            pollUntil([] { return false; }, 30);
            while (!settle.hasExpired()) {
                auto next = grab();
                if (!next)
                    break;
                const bool same = *next == *data;
                data = std::move(next);
                if (same)
                    break;
                pollUntil([] { return false; }, 30);
            }
        }
        if (!data)
            return {};
        if (!drawZPixmap(*x, *format, reinterpret_cast<const std::uint8_t*>(data->constData()), int(data->size()),
                         area.size(), out, area.topLeft() - r.topLeft()))
            return {};
        return out;
    }

    // Without Composite only the part on the screen can be read.
    auto origin = xreply(xcb_translate_coordinates_reply(
        x->conn(), xcb_translate_coordinates(x->conn(), id, x->root(), 0, 0), nullptr));
    if (!origin)
        return {};
    const QRect screen(0, 0, x->screen()->width_in_pixels, x->screen()->height_in_pixels);
    area &= screen.translated(-origin->dst_x, -origin->dst_y);
    if (area.isEmpty())
        return {};
    const auto data = getImage(*x, id, area);
    if (!data
        || !drawZPixmap(*x, *format, reinterpret_cast<const std::uint8_t*>(data->constData()), int(data->size()),
                        area.size(), out, area.topLeft() - r.topLeft()))
        return {};
    return out;
}

bool X11Windows::watchCovered(WindowId w, QObject* context, std::function<void(bool covered)> changed)
{
    return display() && xid(w) && RootWatch::instance().watchCovered(xid(w), context, std::move(changed));
}

WindowId X11Windows::idOf(QWidget* widget)
{
    return widget && widget->window()->internalWinId() ? WindowId(widget->window()->winId()) : 0;
}

} // namespace platform::x11
