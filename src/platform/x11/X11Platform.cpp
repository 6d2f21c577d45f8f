#include "platform/x11/X11Platform.h"
#include "platform/x11/X11Clipboard.h"
#include "platform/x11/X11Input.h"
#include "platform/x11/X11Parts.h"
#include "platform/x11/X11Windows.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::x11 {

QString userConfigDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/velquora");
}

int QtScreen::dpiFor(const QWidget* widget)
{
    QScreen* s = widget ? widget->screen() : QGuiApplication::primaryScreen();
    if (!s)
        return -1;
    // Qt 6 scales widgets itself: the logical DPI stays near 96 and the
    // scale is in the pixel ratio.
    return qRound(s->logicalDotsPerInch() * s->devicePixelRatio());
}

QRect QtScreen::workArea(const QWidget* widget)
{
    QScreen* s = widget ? widget->screen() : QGuiApplication::primaryScreen();
    if (!s)
        return {};
    return PhysicalScreenRect(s->availableGeometry(), s->geometry().topLeft(), s->devicePixelRatio());
}

bool DesktopShell::openUrl(const QString& url)
{
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || u.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return QDesktopServices::openUrl(u);
}

bool DesktopShell::openFolder(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isAbsolute() || !info.isDir())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!r)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = r->atom;
    free(r);
    return atom;
}

} // namespace

// _NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER: asked of the window manager
// for a mapped window, and written into the property of one not mapped yet.
void X11WindowHints::setSkipTaskbar(QWidget* window, bool skip)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = app ? app->connection() : nullptr;
    if (!c)
        return;
    const xcb_window_t w = xcb_window_t(window->winId());
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = internAtom(c, "_NET_WM_STATE_SKIP_PAGER");
    if (state == XCB_ATOM_NONE)
        return;

    if (window->isVisible()) {
        xcb_client_message_event_t ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = state;
        ev.data.data32[0] = skip ? 1 : 0; // _NET_WM_STATE_ADD / _REMOVE
        ev.data.data32[1] = skipTaskbar;
        ev.data.data32[2] = skipPager;
        ev.data.data32[3] = 1; // normal application
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
    } else {
        std::vector<xcb_atom_t> atoms;
        auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 64), nullptr);
        if (reply) {
            const auto* have = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int n = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
            for (int i = 0; i < n; ++i)
                if (have[i] != skipTaskbar && have[i] != skipPager)
                    atoms.push_back(have[i]);
            free(reply);
        }
        if (skip) {
            atoms.push_back(skipTaskbar);
            atoms.push_back(skipPager);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()), atoms.data());
    }
    xcb_flush(c);
}

// A compositing manager owns the selection _NET_WM_CM_S<screen>. Off X
// (offscreen, tests) nothing is drawn on a real screen: take it as yes.
bool X11WindowHints::translucentWindows()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = app ? app->connection() : nullptr;
    if (!c)
        return true;
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
        if (const char* dot = std::strrchr(display, '.'))
            screen = std::atoi(dot + 1);
    }
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    const xcb_atom_t atom = internAtom(c, name.constData());
    if (atom == XCB_ATOM_NONE)
        return false;
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr);
    const bool owned = reply && reply->owner != XCB_NONE;
    free(reply);
    return owned;
}

struct X11Platform::Parts {
    FileRegistry registry;
    XdgAutoStart autoStart;
    QtScreen screen;
    X11WindowHints hints;
    PosixProcesses processes;
    LinuxNetworkAdapters adapters;
    KeychainSecretStore secrets;
    X11Windows windows;
    X11Input input;
    X11Clipboard clipboard;
    DesktopShell shell;
};

X11Platform::X11Platform() : parts_(std::make_unique<Parts>()) {}
X11Platform::~X11Platform() = default;

Registry& X11Platform::registry() { return parts_->registry; }
AutoStart& X11Platform::autoStart() { return parts_->autoStart; }
Screen& X11Platform::screen() { return parts_->screen; }
WindowHints& X11Platform::windowHints() { return parts_->hints; }
Processes& X11Platform::processes() { return parts_->processes; }
NetworkAdapters& X11Platform::networkAdapters() { return parts_->adapters; }
SecretStore& X11Platform::secretStore() { return parts_->secrets; }
Windows& X11Platform::windows() { return parts_->windows; }
Input& X11Platform::input() { return parts_->input; }
Clipboard& X11Platform::clipboard() { return parts_->clipboard; }
Shell& X11Platform::shell() { return parts_->shell; }
std::unique_ptr<InstanceGuard> X11Platform::newInstanceGuard() { return std::make_unique<PosixInstanceGuard>(); }
std::unique_ptr<SharedSlot> X11Platform::newSharedSlot() { return std::make_unique<PosixSharedSlot>(); }

} // namespace platform::x11
