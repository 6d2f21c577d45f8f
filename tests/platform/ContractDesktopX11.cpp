// The contract's desktop on x11: the test program's own Xvfb and openbox;
// another program's windows come from a connection of their own, the layout
// from setxkbmap, the screen's scale from a probe program started with
// QT_SCALE_FACTOR.

#include "ContractDesktop.h"

#include "TestEnv.h"
#include "X11Session.h"
#include "platform/Input.h"
#include "platform/Platform.h"

#include <QProcess>
#include <QTest>

#include <xcb/xcb.h>

#include <cstring>

namespace contract {

namespace {

class X11Desktop final : public Desktop {
public:
    X11Desktop() : conn_(xcb_connect(nullptr, nullptr)) {}
    ~X11Desktop() override
    {
        // The default layout is put back only when a test left another one in place, so a desktop
        // that never changed layouts runs no setxkbmap on teardown.
        if (layoutChanged_)
            setLayout(QStringLiteral("us"));
        if (conn_)
            xcb_disconnect(conn_);
    }

    // A failed xcb_connect still hands back a connection object, so the error flag is what tells a
    // dead connection; Desktop::create refuses the desktop when this is false.
    bool connected() const { return conn_ && !xcb_connection_has_error(conn_); }

    QString name() const override { return QStringLiteral("x11"); }

    platform::WindowId addWindow(const QRect& r, bool shown, int children, QList<platform::WindowId>* made) override
    {
        // Windows go on the setup's first screen, whose root and visual are reused by create.
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        const xcb_window_t top = create(screen->root, r, screen);
        // WM_CLASS holds the instance and class names as two NUL-terminated strings; sizeof counts
        // the literal's implicit final NUL, so both end terminated.
        const char wmClass[] = "contractpeer\0ContractPeer";
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, top, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                            wmClass);
        for (int i = 0; i < children; ++i) {
            // Children step 10 pixels down the diagonal, so the third sits at (20, 20), 50 by 50,
            // and each is mapped at once; a newer child stacks above its older siblings, which
            // ChildrenComeTopmostFirst expects.
            const xcb_window_t child = create(top, QRect(10 * i, 10 * i, 50, 50), screen);
            xcb_map_window(conn_, child);
            if (made)
                made->append(child);
        }
        if (shown)
            xcb_map_window(conn_, top);
        // The platform layer reads through its own connection and sees nothing still buffered
        // here, so the requests go out before the wait.
        xcb_flush(conn_);
        // The wait's result is not checked: after 5000 ms the window id is returned either way.
        platform::Windows& windows = platform::current().windows();
        // Seen as the desktop has it: shown and managed, or known at least.
        QTest::qWaitFor([&] { return shown ? windows.isVisible(top) && windows.topLevel().contains(top) : windows.exists(top); },
                        5000);
        return top;
    }

    bool setLayout(const QString& layout) override
    {
        QProcess p;
        p.start(QStringLiteral("setxkbmap"), {layout});
        if (!p.waitForFinished(10000) || p.exitCode() != 0)
            return false;
        // Set only after setxkbmap succeeded, so a failed switch leaves the destructor's restore
        // decision as it was.
        layoutChanged_ = layout != QLatin1String("us");
        // The mapping change reaches us as a notice: '&' is the unshifted 1
        // on AZERTY, Shift+7 on US.
        return QTest::qWaitFor(
            [&] {
                // The wait expects '&' to need Shift only under us, so any other layout passed
                // here must put '&' unshifted, as fr does.
                int vk = 0;
                bool shift = false;
                return platform::current().input().vkForChar(QLatin1Char('&'), &vk, &shift)
                    && shift == (layout == QLatin1String("us"));
            },
            5000);
    }

    bool addDisabledAutoStart(const QString& name, const QString& command, const QString& key) override
    {
        // Only the key Hidden is written as true; any other key gets false, e.g. key
        // X-GNOME-Autostart-enabled becomes "X-GNOME-Autostart-enabled=false".
        WriteTestFile(home_.config() + QStringLiteral("/autostart/") + name + QStringLiteral(".desktop"),
                      QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n%3=%4\n")
                          .arg(name, command, key, key == QLatin1String("Hidden") ? QStringLiteral("true") : QStringLiteral("false"))
                          .toUtf8());
        return true;
    }

    std::optional<ScreenReading> screenAt(double scale) override
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // QString::number gives the shortest form, e.g. 1.5 becomes "1.5" and 2.0 becomes "2".
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("VELQUORA_PLATFORM"), QStringLiteral("x11"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VQ_SCREEN_PROBE_PATH), {});
        if (!p.waitForFinished(20000) || p.exitCode() != 0)
            return std::nullopt;
        const QStringList f = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() != 4)
            return std::nullopt;
        // The fields are taken in the order the probe prints them: screen DPI, ScreenDpi,
        // DpiScale, device pixel ratio.
        return ScreenReading{f[0].toInt(), f[1].toInt(), f[2].toDouble(), f[3].toDouble()};
    }

    // ContractWindowsTest checks that watchCovered's answer matches this.
    bool tellsCovering() const override { return true; }

private:
    xcb_window_t create(xcb_window_t parent, const QRect& r, const xcb_screen_t* screen)
    {
        const xcb_window_t w = xcb_generate_id(conn_);
        const uint32_t values[] = {screen->white_pixel};
        // Coordinates are cast to 16 bits; the window has no border and a white background from
        // CW_BACK_PIXEL.
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, parent, int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()),
                          uint16_t(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                          values);
        return w;
    }

    ScopedTestHome home_; // autostart entries and the rest stay in it
    xcb_connection_t* conn_;
    bool layoutChanged_ = false;
};

} // namespace

std::unique_ptr<Desktop> Desktop::create(std::string* why)
{
    // why must point to a string; it is written on each path that returns null.
    if (!vqtest::X11SessionUp()) {
        *why = "no X session: " + vqtest::X11SessionProblem().toStdString();
        return nullptr;
    }
    auto desktop = std::make_unique<X11Desktop>();
    if (!desktop->connected()) {
        *why = "no second connection to the X server";
        return nullptr;
    }
    return desktop;
}

bool Desktop::required()
{
    return vqtest::X11Required();
}

} // namespace contract
