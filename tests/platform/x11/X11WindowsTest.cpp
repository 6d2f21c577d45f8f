#include "FakeChatProcess.h"
#include "X11Session.h"
#include "XRequestCount.h"

#include "platform/Platform.h"
#include "platform/x11/XConnection.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMargins>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using platform::WindowId;
using vqtest::FakeChatOptions;
using vqtest::FakeChatProcess;

platform::Windows& windows()
{
    return platform::current().windows();
}

// Output of an x11-utils tool on the test's display; empty when it failed.
// The expectations below come from these tools, not from the code under test.
QString tool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(5000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString windowProperty(WindowId w, const char* name)
{
    return tool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w), QLatin1String(name)});
}

// _NET_FRAME_EXTENTS as the window manager wrote it; null when not set.
QMargins frameExtents(WindowId w)
{
    static const QRegularExpression re(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"));
    const QRegularExpressionMatch m = re.match(windowProperty(w, "_NET_FRAME_EXTENTS"));
    if (!m.hasMatch())
        return {};
    return QMargins(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(2).toInt(), m.captured(4).toInt());
}

// The client area in root coordinates.
QRect clientArea(WindowId w)
{
    const QString info = tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(w)});
    auto field = [&](const char* label) {
        const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(label)));
        return re.match(info).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

std::unique_ptr<QWidget> ownWindow(const QString& title, const QRect& geometry, const QColor& colour = QColor())
{
    auto w = std::make_unique<QWidget>();
    w->setWindowTitle(title);
    if (colour.isValid()) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::Window, colour);
        w->setPalette(palette);
        w->setAutoFillBackground(true);
    }
    w->setGeometry(geometry);
    w->show();
    // A loaded machine (tests run in parallel) maps and exposes slowly.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get(), 15000));
    return w;
}

bool listed(WindowId w)
{
    return windows().topLevel().contains(w);
}

// True when the windows are listed in this order, topmost first.
bool stackedInOrder(const QList<WindowId>& order)
{
    const QList<WindowId> all = windows().topLevel();
    qsizetype last = -1;
    for (WindowId w : order) {
        const qsizetype at = all.indexOf(w);
        if (at <= last)
            return false;
        last = at;
    }
    return true;
}

FakeChatOptions weChat()
{
    FakeChatOptions o;
    o.className = QStringLiteral("WeChatMainWndForPC");
    o.instance = QStringLiteral("wechat.exe");
    o.title = QStringLiteral("微信");
    o.executableName = QStringLiteral("WeChat.exe");
    return o;
}

class X11WindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VQ_REQUIRE_X11();
        if (!vqtest::WindowManagerRunning()) {
            ASSERT_TRUE(vqtest::StartWindowManager());
        }
    }

    void startChat(const FakeChatOptions& options = {})
    {
        QString why;
        ASSERT_TRUE(chat_.start(options, &why)) << why.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return listed(chat_.windowId()); })) << "not listed";
    }

    FakeChatProcess chat_;
};

// The same rows with openbox and without any window manager.
class X11WindowsWmTest : public X11WindowsTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        X11WindowsTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        if (!GetParam()) {
            ASSERT_TRUE(vqtest::StopWindowManager());
        }
    }
    void TearDown() override
    {
        if (vqtest::X11SessionUp() && !vqtest::WindowManagerRunning())
            vqtest::StartWindowManager();
    }
};

TEST_F(X11WindowsTest, DescribesTheChatClientsWindow)
{
    ASSERT_NO_FATAL_FAILURE(startChat(weChat()));
    const WindowId w = chat_.windowId();

    EXPECT_EQ(windows().className(w), QStringLiteral("WeChatMainWndForPC"));
    EXPECT_EQ(windows().instanceName(w), QStringLiteral("wechat.exe"));
    EXPECT_EQ(windows().title(w), QStringLiteral("微信"));
    EXPECT_EQ(windows().processId(w), chat_.pid());
    const QString exe = windows().executablePath(w);
    EXPECT_TRUE(exe.endsWith(QLatin1String("/WeChat.exe"))) << exe.toStdString();
    EXPECT_EQ(QFileInfo(exe).canonicalFilePath(), QFileInfo(chat_.programPath()).canonicalFilePath());
    EXPECT_TRUE(windows().exists(w));
    EXPECT_TRUE(windows().isVisible(w));
    EXPECT_FALSE(windows().isMinimized(w));
    EXPECT_FALSE(windows().isTopmost(w));
    EXPECT_EQ(windows().type(w), platform::WindowType::Normal);
    EXPECT_EQ(windows().owner(w), WindowId(0));

    ASSERT_TRUE(chat_.command(QStringLiteral("title 新的 标题")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return windows().title(w) == QStringLiteral("新的 标题"); }))
        << windows().title(w).toStdString();
}

TEST_F(X11WindowsTest, MinimisedWindowIsNotVisibleUntilRestored)
{
    ASSERT_NO_FATAL_FAILURE(startChat(weChat()));
    const WindowId w = chat_.windowId();

    ASSERT_TRUE(chat_.command(QStringLiteral("minimise")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return windows().isMinimized(w) && !windows().isVisible(w); }));
    EXPECT_TRUE(listed(w));

    EXPECT_TRUE(windows().restore(w));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !windows().isMinimized(w) && windows().isVisible(w); }));

    EXPECT_TRUE(windows().iconify(w));
    EXPECT_TRUE(QTest::qWaitFor([&] { return windows().isMinimized(w) && !windows().isVisible(w); }));
}

TEST_P(X11WindowsWmTest, RectangleIsTheClientAreaWithItsFrame)
{
    ASSERT_NO_FATAL_FAILURE(startChat());
    const WindowId w = chat_.windowId();
    if (GetParam()) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return frameExtents(w).top() > 0; })) << "openbox draws a title bar";
    }
    const QMargins frame = GetParam() ? frameExtents(w) : QMargins();

    EXPECT_TRUE(QTest::qWaitFor([&] { return windows().rect(w) == clientArea(w).marginsAdded(frame); }))
        << "client area " << clientArea(w).x() << "," << clientArea(w).y();

    ASSERT_TRUE(chat_.command(QStringLiteral("move 300 200")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return clientArea(w).topLeft() == QPoint(300, 200); }));
    EXPECT_EQ(windows().rect(w), QRect(300, 200, 400, 300).marginsAdded(frame));

    // The outer rectangle is what setRect takes.
    const QRect target(150, 120, 500, 420);
    ASSERT_TRUE(windows().setRect(w, target));
    EXPECT_TRUE(QTest::qWaitFor([&] { return windows().rect(w) == target; }));
    EXPECT_EQ(clientArea(w), target.marginsRemoved(frame));
}

TEST_P(X11WindowsWmTest, ActivationMovesTheForeground)
{
    ASSERT_NO_FATAL_FAILURE(startChat(weChat()));
    const WindowId w = chat_.windowId();
    const auto ours = ownWindow(QStringLiteral("ours"), QRect(700, 150, 300, 200));
    const WindowId own = windows().idOf(ours.get());
    ASSERT_NE(own, WindowId(0));

    EXPECT_TRUE(windows().activate(w));
    EXPECT_TRUE(QTest::qWaitFor([&] { return windows().foreground() == w; })) << windows().foreground();
    EXPECT_TRUE(windows().activate(own));
    EXPECT_TRUE(QTest::qWaitFor([&] { return windows().foreground() == own; })) << windows().foreground();
}

// An unmapped window of ours whose frame extents the window manager is asked
// for: it answers in turn, after the events queued ahead of the request, so
// an answer says it has dealt with everything the server sent it before.
class WindowManagerProbe {
public:
    explicit WindowManagerProbe(platform::x11::XConnection& x)
        : x_(x), window_(xcb_generate_id(x.conn()))
    {
        xcb_create_window(x.conn(), XCB_COPY_FROM_PARENT, window_, x.root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(x.conn());
    }
    ~WindowManagerProbe()
    {
        xcb_destroy_window(x_.conn(), window_);
        xcb_flush(x_.conn());
    }
    WindowManagerProbe(const WindowManagerProbe&) = delete;
    WindowManagerProbe& operator=(const WindowManagerProbe&) = delete;

    // Returns once the window manager has caught up; false if it never does.
    bool caughtUp()
    {
        xcb_connection_t* c = x_.conn();
        const xcb_atom_t extents = x_.atom("_NET_FRAME_EXTENTS");
        xcb_delete_property(c, window_, extents);
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window_;
        event.type = x_.atom("_NET_REQUEST_FRAME_EXTENTS");
        xcb_send_event(c, 0, x_.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c);
        return QTest::qWaitFor(
            [&] {
                auto* r = xcb_get_property_reply(
                    c, xcb_get_property(c, 0, window_, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
                const bool set = r && xcb_get_property_value_length(r) == 16;
                std::free(r);
                return set;
            },
            30000);
    }

private:
    platform::x11::XConnection& x_;
    const xcb_window_t window_;
};

// True when the input focus is in `w` or a window inside it.
static bool focusIn(platform::x11::XConnection& x, xcb_window_t w)
{
    xcb_connection_t* c = x.conn();
    auto* f = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (!f)
        return false;
    xcb_window_t current = f->focus;
    std::free(f);
    for (int depth = 0; depth < 32 && current != XCB_WINDOW_NONE && current != x.root(); ++depth) {
        if (current == w)
            return true;
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr);
        if (!tree)
            return false;
        current = tree->parent;
        std::free(tree);
    }
    return false;
}

// The docking asks for the front window five times a second. While the root
// window reports no change, the window manager's check window and the active
// window are not asked again: a repeated question costs only the active
// window's process (whose answer also tells it still exists). A change is
// seen by the next question.
TEST_F(X11WindowsTest, ForegroundAsksTheRootAgainOnlyAfterAChange)
{
    ASSERT_NO_FATAL_FAILURE(startChat(weChat()));
    const WindowId w = chat_.windowId();
    const auto ours = ownWindow(QStringLiteral("ours"), QRect(700, 150, 300, 200));
    const WindowId own = windows().idOf(ours.get());
    ASSERT_NE(own, WindowId(0));
    // Under load the window manager may still be handing the focus to the
    // windows just shown: the focus is waited for, then the window manager's
    // answer to it, before counting.
    platform::x11::XConnection* x = platform::x11::XConnection::instance();
    WindowManagerProbe probe(*x);
    ASSERT_TRUE(windows().activate(w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows().foreground() == w && focusIn(*x, xcb_window_t(w)); }));
    ASSERT_TRUE(probe.caughtUp()) << "the window manager does not answer";

    for (const WindowId want : {w, own, w}) {
        ASSERT_TRUE(windows().activate(want));
        EXPECT_EQ(windows().foreground(), want);
        // The fewest of a few questions: the window manager may still be
        // busy with the switch.
        unsigned fewest = ~0u;
        for (int i = 0; i < 5; ++i) {
            WindowId again = 0;
            fewest = std::min(fewest, vqtest::requestsDuring([&] { again = windows().foreground(); }));
            EXPECT_EQ(again, want);
        }
        // Asking the root too would take at least three more (the check
        // window twice and the active window).
        if (want == w) {
            EXPECT_LE(fewest, 2u);
        }
    }
}

// The id of a window that existed and has gone.
static xcb_window_t goneWindow(platform::x11::XConnection& x)
{
    xcb_connection_t* c = x.conn();
    const xcb_window_t gone = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, gone, x.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_destroy_window(c, gone);
    return gone;
}

// The root may still name an active window that is gone (the window manager
// has not caught up): the front window is then the one holding the focus.
// A minimised window that is activated comes back first.
TEST_F(X11WindowsTest, ForegroundPassesOverAGoneActiveWindowAndActivationRestores)
{
    ASSERT_NO_FATAL_FAILURE(startChat(weChat()));
    const WindowId w = chat_.windowId();
    ASSERT_TRUE(windows().activate(w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows().foreground() == w; }));

    platform::x11::XConnection* x = platform::x11::XConnection::instance();
    xcb_connection_t* c = x->conn();
    const xcb_window_t gone = goneWindow(*x);
    const xcb_atom_t active = x->atom("_NET_ACTIVE_WINDOW");
    auto nameActive = [&](xcb_window_t named) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, x->root(), active, XCB_ATOM_WINDOW, 32, 1, &named);
        // Done once a later request is answered; the root's report is sent by then.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    };
    nameActive(gone);
    EXPECT_EQ(windows().foreground(), w);
    nameActive(w);
    EXPECT_EQ(windows().foreground(), w);

    ASSERT_TRUE(chat_.command(QStringLiteral("minimise")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows().isMinimized(w); }));
    EXPECT_TRUE(windows().activate(w));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !windows().isMinimized(w) && windows().isVisible(w); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return windows().foreground() == w; })) << windows().foreground();
}

// A window manager may go on naming an active window that has gone (the
// sign-in window, closed while active) until another becomes active: the
// docking's ticks meanwhile take the front window from the focus, and ask
// the server nothing while neither changes; a move of the focus or a new
// name is seen by the next question.
TEST_F(X11WindowsTest, AGoneActiveWindowAndTheFocusAreKeptUntilTheyChange)
{
    ASSERT_NO_FATAL_FAILURE(startChat(weChat()));
    const WindowId w = chat_.windowId();
    const auto ours = ownWindow(QStringLiteral("ours"), QRect(700, 150, 300, 200));
    const WindowId own = windows().idOf(ours.get());
    ASSERT_TRUE(windows().activate(w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows().foreground() == w; }));

    platform::x11::XConnection* x = platform::x11::XConnection::instance();
    xcb_connection_t* c = x->conn();
    const xcb_window_t gone = goneWindow(*x);
    const xcb_atom_t active = x->atom("_NET_ACTIVE_WINDOW");
    // Done once a later request is answered; the reports are sent by then.
    auto answered = [&] { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
    auto nameActive = [&](xcb_window_t named) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, x->root(), active, XCB_ATOM_WINDOW, 32, 1, &named);
        answered();
    };
    auto namedActive = [&] {
        xcb_window_t named = XCB_WINDOW_NONE;
        if (auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, x->root(), active, XCB_ATOM_WINDOW, 0, 1),
                                             nullptr)) {
            if (xcb_get_property_value_length(r) == 4)
                named = *static_cast<const xcb_window_t*>(xcb_get_property_value(r));
            std::free(r);
        }
        return named;
    };
    // The window manager activates the chat window in its own time: it may
    // name it before the focus is there, and name it again when the focus
    // comes. Both are waited for, and then the window manager itself, so no
    // late naming overwrites the gone window's.
    WindowManagerProbe probe(*x);
    ASSERT_TRUE(QTest::qWaitFor([&] { return WindowId(namedActive()) == w && focusIn(*x, xcb_window_t(w)); }))
        << "the chat window is not active";
    ASSERT_TRUE(probe.caughtUp()) << "the window manager does not answer";
    nameActive(gone);
    EXPECT_EQ(windows().foreground(), w);
    EXPECT_EQ(vqtest::requestsDuring([] { windows().foreground(); }), 0u);

    // The focus moves to our window (the window manager is not asked).
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, xcb_window_t(own), XCB_CURRENT_TIME);
    auto focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    ASSERT_NE(focus, nullptr);
    const xcb_window_t focused = focus->focus;
    std::free(focus);
    ASSERT_EQ(WindowId(focused), own);
    EXPECT_EQ(windows().foreground(), own);
    // The window manager may name our window active on seeing the focus
    // there; asked again, once that is read, the question costs nothing.
    EXPECT_TRUE(QTest::qWaitFor([] { return vqtest::requestsDuring([] { windows().foreground(); }) == 0; }));
    EXPECT_EQ(windows().foreground(), own);

    // Likewise the window manager's answer to the focus in our window is
    // waited for before the last naming. (It may not name our window.)
    ASSERT_TRUE(probe.caughtUp()) << "the window manager does not answer";
    nameActive(w);
    EXPECT_EQ(windows().foreground(), w);
}

// The docking asks for the chat window's facts five times a second. They are
// kept until the server reports a change of the window or of its frame:
// asked again, they cost no request; a move, a new title, a minimise or the
// window's end is seen by the first question after an outside observer
// (xwininfo, xprop) has seen it.
TEST_F(X11WindowsTest, WindowFactsAreKeptUntilTheServerReportsAChange)
{
    ASSERT_NO_FATAL_FAILURE(startChat(weChat()));
    const WindowId w = chat_.windowId();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frameExtents(w).top() > 0; })) << "openbox draws a title bar";
    const QMargins frame = frameExtents(w);
    const auto ask = [&] {
        windows().isVisible(w);
        windows().className(w);
        windows().title(w);
        windows().type(w);
        windows().executablePath(w);
        windows().rect(w);
        windows().exists(w);
    };
    const auto askedAgainFreely = [&] {
        ask();
        return vqtest::requestsDuring(ask) == 0;
    };
    EXPECT_TRUE(askedAgainFreely());
    EXPECT_EQ(windows().className(w), QStringLiteral("WeChatMainWndForPC"));
    EXPECT_EQ(windows().processId(w), chat_.pid());

    ASSERT_TRUE(chat_.command(QStringLiteral("move 310 210")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return clientArea(w).topLeft() == QPoint(310, 210); }));
    EXPECT_EQ(windows().rect(w), QRect(310, 210, 400, 300).marginsAdded(frame));
    EXPECT_TRUE(askedAgainFreely());

    ASSERT_TRUE(chat_.command(QStringLiteral("title renamed chat")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowProperty(w, "_NET_WM_NAME").contains(QLatin1String("renamed chat")); }));
    EXPECT_EQ(windows().title(w), QStringLiteral("renamed chat"));
    EXPECT_TRUE(askedAgainFreely());

    // Our own change is known at once.
    const QRect target(150, 120, 500, 420);
    ASSERT_TRUE(windows().setRect(w, target));
    ASSERT_TRUE(QTest::qWaitFor([&] { return clientArea(w) == target.marginsRemoved(frame); }));
    EXPECT_EQ(windows().rect(w), target);

    ASSERT_TRUE(chat_.command(QStringLiteral("minimise")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowProperty(w, "WM_STATE").contains(QLatin1String("Iconic")); }));
    EXPECT_FALSE(windows().isVisible(w));
    EXPECT_TRUE(windows().restore(w));
    EXPECT_TRUE(QTest::qWaitFor([&] { return windows().isVisible(w); }));

    chat_.send(QStringLiteral("quit"));
    ASSERT_EQ(chat_.waitForExit(15000), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(w)}).isEmpty(); }));
    EXPECT_FALSE(windows().exists(w));
    EXPECT_FALSE(windows().isVisible(w));
    EXPECT_EQ(windows().title(w), QString());
    EXPECT_EQ(windows().rect(w), QRect());
}

TEST_P(X11WindowsWmTest, StacksAboveASiblingAndKeepsOnTop)
{
    ASSERT_NO_FATAL_FAILURE(startChat());
    const WindowId w = chat_.windowId();
    const auto ours = ownWindow(QStringLiteral("ours"), QRect(700, 150, 300, 200));
    const auto third = ownWindow(QStringLiteral("third"), QRect(800, 250, 300, 200));
    const WindowId own = windows().idOf(ours.get());
    const WindowId other = windows().idOf(third.get());

    windows().activate(w);
    windows().activate(other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stackedInOrder({other, w, own}); }));

    // Directly above the sibling: not raised to the top.
    ASSERT_TRUE(windows().stackAbove(own, w));
    EXPECT_TRUE(QTest::qWaitFor([&] { return stackedInOrder({other, own, w}); }));

    ASSERT_TRUE(windows().setTopmost(w, true));
    EXPECT_TRUE(windows().isTopmost(w));
    EXPECT_TRUE(windowProperty(w, "_NET_WM_STATE").contains(QLatin1String("_NET_WM_STATE_ABOVE")));
    if (GetParam()) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return windows().topLevel().value(0) == w; }));
    }
    ASSERT_TRUE(windows().setTopmost(w, false));
    EXPECT_FALSE(windows().isTopmost(w));
    EXPECT_FALSE(windowProperty(w, "_NET_WM_STATE").contains(QLatin1String("_NET_WM_STATE_ABOVE")));
}

TEST_P(X11WindowsWmTest, EmbeddedWindowOutlivesItsKilledHolder)
{
    ASSERT_NO_FATAL_FAILURE(startChat());
    const WindowId w = chat_.windowId();

    QProcess holder;
    holder.start(QStringLiteral(VQ_REPARENT_HOLDER_PATH), {QString::number(w)});
    ASSERT_TRUE(holder.waitForStarted(15000));
    QByteArray out;
    const bool announced = QTest::qWaitFor(
        [&] {
            out += holder.readAllStandardOutput();
            return out.contains('\n') || holder.state() == QProcess::NotRunning;
        },
        15000);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^holder (\\d+)\\n")).match(QString::fromLatin1(out));
    ASSERT_TRUE(announced && m.hasMatch()) << out.toStdString() << holder.readAllStandardError().toStdString();
    const WindowId h = m.captured(1).toULongLong();
    EXPECT_TRUE(QTest::qWaitFor([&] { return windows().children(h).contains(w) && !listed(w); }));

    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !windows().exists(h); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed(w) && windows().isVisible(w); }));
    ASSERT_TRUE(chat_.command(QStringLiteral("title survived")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return windows().title(w) == QStringLiteral("survived"); }));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, X11WindowsWmTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Openbox" : "NoWindowManager");
                         });

TEST_F(X11WindowsTest, EmbeddedWindowTakesTheFocusAndGoesBackToTheDesktop)
{
    ASSERT_NO_FATAL_FAILURE(startChat(weChat()));
    const WindowId w = chat_.windowId();
    auto holder = ownWindow(QStringLiteral("holder"), QRect(600, 100, 500, 400));
    const WindowId h = windows().idOf(holder.get());

    ASSERT_TRUE(windows().reparent(w, h, QPoint(20, 30)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows().children(h).contains(w) && !listed(w); }));
    EXPECT_EQ(windows().rect(w).topLeft(), clientArea(h).topLeft() + QPoint(20, 30));

    // Ours is active, the focus is in the embedded client: that is the foreground.
    EXPECT_TRUE(windows().activate(w));
    EXPECT_TRUE(QTest::qWaitFor([&] { return windows().foreground() == w; })) << windows().foreground();

    ASSERT_TRUE(windows().reparent(w, 0, QPoint(100, 100)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed(w) && !windows().children(h).contains(w); }));
    holder.reset();
    ASSERT_TRUE(chat_.command(QStringLiteral("title back home")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return windows().title(w) == QStringLiteral("back home"); }));
}

TEST_F(X11WindowsTest, RequestCloseLetsTheClientCloseItselfThenQueriesComeBackEmpty)
{
    ASSERT_NO_FATAL_FAILURE(startChat());
    const WindowId w = chat_.windowId();
    ASSERT_TRUE(windows().requestClose(w));
    EXPECT_TRUE(chat_.waitForEvent(QStringLiteral("close"), 15000));
    EXPECT_EQ(chat_.waitForExit(15000), 0);

    // The window goes first; the window manager takes it off its client
    // list when it has read the destruction, which may come later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windows().exists(w) && !listed(w); }, 15000))
        << "exists: " << windows().exists(w) << ", listed: " << listed(w);
    EXPECT_TRUE(windows().className(w).isEmpty());
    EXPECT_TRUE(windows().title(w).isEmpty());
    EXPECT_EQ(windows().processId(w), 0);
    EXPECT_TRUE(windows().executablePath(w).isEmpty());
    EXPECT_TRUE(windows().rect(w).isNull());
    EXPECT_TRUE(windows().icon(w).isNull());
    EXPECT_TRUE(windows().capture(w, QRect(0, 0, 10, 10)).isNull());
    EXPECT_TRUE(windows().children(w).isEmpty());
    EXPECT_FALSE(windows().isVisible(w));
    EXPECT_FALSE(windows().activate(w));
    EXPECT_FALSE(windows().requestClose(w));
    EXPECT_FALSE(windows().setRect(w, QRect(0, 0, 100, 100)));
    EXPECT_FALSE(windows().reparent(w, 0, QPoint()));
}

// Other clients' properties are whatever they wrote; xprop writes them here
// onto a window of the test.
TEST_F(X11WindowsTest, UntrustedPropertiesAreReadWithinTheirLimits)
{
    // Unmanaged: openbox writes icons of its own over invalid ones.
    const auto target = std::make_unique<QWidget>(nullptr, Qt::X11BypassWindowManagerHint);
    target->setGeometry(300, 300, 200, 120);
    target->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(target.get()));
    const WindowId w = windows().idOf(target.get());
    auto set = [&](const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xprop"), QStringList{QStringLiteral("-id"), QString::number(w)} + args);
        return p.waitForFinished(5000) && p.exitCode() == 0;
    };
    auto setProperty = [&](const char* name, const char* format, const QString& value) {
        return set({QStringLiteral("-f"), QLatin1String(name), QLatin1String(format), QStringLiteral("-set"),
                    QLatin1String(name), value});
    };

    // WM_CLASS without NULs: all of it is the instance name.
    ASSERT_TRUE(setProperty("WM_CLASS", "8s", QStringLiteral("lonely")));
    EXPECT_EQ(windows().instanceName(w), QStringLiteral("lonely"));
    EXPECT_EQ(windows().className(w), QString());

    // A huge title is read up to 64 KiB.
    ASSERT_TRUE(setProperty("_NET_WM_NAME", "8u", QString(70000, QLatin1Char('a'))));
    EXPECT_EQ(windows().title(w), QString(65536, QLatin1Char('a')));

    // Without _NET_WM_NAME the old WM_NAME, here in compound text (a JIS X
    // 0208 segment, then ASCII and Latin-1).
    ASSERT_TRUE(set({QStringLiteral("-remove"), QStringLiteral("_NET_WM_NAME")}));
    ASSERT_TRUE(setProperty("WM_NAME", "8t", QStringLiteral("微信 café")));
    ASSERT_TRUE(windowProperty(w, "WM_NAME").contains(QLatin1String("COMPOUND_TEXT")));
    EXPECT_EQ(windows().title(w), QStringLiteral("微信 café"));

    // The largest icon whose data is there; one that claims more ends the list.
    struct IconRow {
        const char* values;
        QSize size;
    };
    const IconRow icons[] = {
        {"1,1,4294901760, 2,2,4278255360,4278255360,4278255360,4278255360, 100,100,1", QSize(2, 2)},
        {"3,3,1,2,3", QSize(0, 0)},
        {"65536,65536,1", QSize(0, 0)},
        {"0,5,1,2,3,4,5", QSize(0, 0)},
        {"2", QSize(0, 0)},
    };
    for (const IconRow& row : icons) {
        ASSERT_TRUE(setProperty("_NET_WM_ICON", "32c", QLatin1String(row.values)));
        const QImage icon = windows().icon(w);
        EXPECT_EQ(icon.size(), row.size) << row.values;
        if (!icon.isNull()) {
            EXPECT_EQ(icon.pixel(0, 0), 0xff00ff00u) << row.values;
        }
    }

    // A lying _NET_WM_PID: the server knows better.
    ASSERT_TRUE(setProperty("_NET_WM_PID", "32c", QStringLiteral("1")));
    EXPECT_EQ(windows().processId(w), QCoreApplication::applicationPid());

    // A client-side shadow is left out of the rectangle; one wider than the
    // window is a lie and ignored.
    const QRect framed = windows().rect(w);
    ASSERT_TRUE(setProperty("_GTK_FRAME_EXTENTS", "32c", QStringLiteral("10,20,5,15")));
    EXPECT_EQ(windows().rect(w), framed.adjusted(10, 5, -20, -15));
    ASSERT_TRUE(setProperty("_GTK_FRAME_EXTENTS", "32c", QStringLiteral("150,150,0,0")));
    EXPECT_EQ(windows().rect(w), framed);

    ASSERT_TRUE(setProperty("_NET_WM_WINDOW_TYPE", "32a", QStringLiteral("_NET_WM_WINDOW_TYPE_UTILITY")));
    EXPECT_EQ(windows().type(w), platform::WindowType::Utility);

    // A dialog of ours: its owner and type as Qt writes them.
    QWidget dialog(target.get(), Qt::Dialog);
    dialog.setGeometry(320, 320, 100, 80);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const WindowId d = windows().idOf(&dialog);
    EXPECT_EQ(windows().owner(d), w);
    EXPECT_EQ(windows().type(d), platform::WindowType::Dialog);
}

TEST_F(X11WindowsTest, CaptureReadsThePixelsAlsoOffScreen)
{
    const QRgb red = qRgb(255, 0, 0);
    const auto window = ownWindow(QStringLiteral("red"), QRect(200, 200, 240, 160), Qt::red);
    const WindowId id = windows().idOf(window.get());
    // A window that was just mapped or moved may not have repainted yet; a
    // loaded machine can take longer than the capture's own short wait.
    QImage image;
    const auto redAt = [&](WindowId w, const QRect& r, QPoint at) {
        return QTest::qWaitFor([&] {
            image = windows().capture(w, r);
            return !image.isNull() && image.size() == r.size() && image.pixel(at) == red;
        }, 15000);
    };

    ASSERT_TRUE(redAt(id, QRect(0, 0, 60, 40), QPoint(10, 10)));

    // Asked partly outside the window: the outside stays black.
    ASSERT_TRUE(redAt(id, QRect(200, 140, 80, 40), QPoint(10, 10)));
    EXPECT_EQ(image.pixel(70, 30), qRgb(0, 0, 0));

    window->move(-150, 300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clientArea(id).x() < -20; })) << clientArea(id).x();
    EXPECT_TRUE(redAt(id, QRect(0, 0, 60, 40), QPoint(10, 10)));

    // Off-screen already at its first capture.
    const auto hidden = ownWindow(QStringLiteral("red too"), QRect(200, 500, 240, 160), Qt::red);
    const WindowId second = windows().idOf(hidden.get());
    hidden->move(-170, 500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clientArea(second).x() < -20; })) << clientArea(second).x();
    EXPECT_TRUE(redAt(second, QRect(0, 0, 60, 40), QPoint(10, 10)));
}

QMutex g_warningsMutex;
QStringList g_xWarnings;
QtMessageHandler g_previousHandler = nullptr;

void collectXErrors(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("X error"), Qt::CaseInsensitive)
        || message.contains(QLatin1String("XCB error"), Qt::CaseInsensitive)) {
        QMutexLocker lock(&g_warningsMutex);
        g_xWarnings.append(message);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

TEST_F(X11WindowsTest, QueriesFromWorkersAgreeDuringMainThreadWork)
{
    ASSERT_NO_FATAL_FAILURE(startChat(weChat()));
    const WindowId w = chat_.windowId();
    const auto ours = ownWindow(QStringLiteral("ours"), QRect(700, 150, 300, 200));
    const WindowId own = windows().idOf(ours.get());
    const QRect expectedRect = windows().rect(w);
    ASSERT_TRUE(expectedRect.isValid());
    g_xWarnings.clear();
    g_previousHandler = qInstallMessageHandler(collectXErrors);

    std::atomic<int> running{4};
    QMutex problemsMutex;
    QStringList problems;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                QStringList wrong;
                if (windows().className(w) != QLatin1String("WeChatMainWndForPC"))
                    wrong << QStringLiteral("class");
                if (windows().title(w) != QStringLiteral("微信"))
                    wrong << QStringLiteral("title");
                if (windows().processId(w) != chat_.pid())
                    wrong << QStringLiteral("pid");
                if (windows().rect(w) != expectedRect)
                    wrong << QStringLiteral("rect");
                if (!windows().topLevel().contains(w))
                    wrong << QStringLiteral("listed");
                if (!wrong.isEmpty()) {
                    QMutexLocker lock(&problemsMutex);
                    problems << QStringLiteral("worker %1 round %2: %3").arg(t).arg(i).arg(wrong.join(QLatin1Char(',')));
                }
            }
            --running;
        });
    }
    // Meanwhile the main thread uses the same connection and Qt's.
    for (int i = 0; running > 0; ++i) {
        windows().setTopmost(own, i % 2 == 0);
        windows().activate(i % 2 ? own : WindowId(w));
        QGuiApplication::clipboard()->setText(QStringLiteral("剪贴板 %1").arg(i));
        ours->move(700 + i % 20, 150);
        QCoreApplication::processEvents();
    }
    for (std::thread& t : workers)
        t.join();
    windows().activate(own); // reads the connection's events: stray errors would show now
    qInstallMessageHandler(g_previousHandler);

    EXPECT_TRUE(problems.isEmpty()) << problems.mid(0, 10).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(g_xWarnings.isEmpty()) << g_xWarnings.join(QLatin1Char('\n')).toStdString();
}

} // namespace
