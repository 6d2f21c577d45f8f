// The real panel docking beside the fake chat client under Xvfb and
// openbox: it meets the client's frame, follows it, and hides with it.
// Built twice: once at scale 1 and once with QT_SCALE_FACTOR=2.

#include "OfflinePanelX11.h"
#include "XRequestCount.h"

#include "chatclient/ChatTarget.h"
#include "data/FlookupDM.h"
#include "data/UserHabits.h"
#include "mainwindow/Docking.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#ifdef VQ_DOCKING_SCALE
// Before the test main makes the application. The fake client inherits the
// scale, so its sizes below are given in its logical pixels.
static const bool kScaled = [] {
    qputenv("QT_SCALE_FACTOR", QByteArray::number(VQ_DOCKING_SCALE));
    return true;
}();
constexpr int kScale = VQ_DOCKING_SCALE;
#else
constexpr int kScale = 1;
#endif

namespace {

// The window's client area in root coordinates as xwininfo sees it; null
// when the window is gone.
QRect observedArea(quint64 w)
{
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(w)});
    if (!p.waitForFinished(5000) || p.exitCode() != 0)
        return {};
    const QString info = QString::fromUtf8(p.readAllStandardOutput());
    auto field = [&](const char* label) {
        const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(label)));
        return re.match(info).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

// Docking needs no server.
struct DockingX11Test : OfflinePanelX11 {
    QRect panelRect()
    {
        platform::Windows& windows = platform::current().windows();
        return windows.rect(windows.idOf(window.get()));
    }
    QRect chatRect() { return platform::current().windows().rect(chat.windowId()); }

    // The panel sits flush right of the chat window's frame, as high as it
    // (at scale 2 the panel's logical pixels reach only every other
    // physical one).
    bool docked()
    {
        const QRect c = chatRect();
        const QRect p = panelRect();
        const auto near = [](int a, int b) { return std::abs(a - b) <= kScale - 1; };
        return window->isVisible() && c.isValid() && near(p.x(), c.x() + c.width()) && near(p.y(), c.y())
            && near(p.height(), c.height());
    }

    // Starts the stand-in WeChat client and waits until the panel docks
    // beside it.
    void startDockedWeChat()
    {
        vqtest::FakeChatOptions options;
        options.className = QStringLiteral("WeChatMainWndForPC");
        options.title = QStringLiteral("微信");
        options.geometry = QRect(150 / kScale, 120 / kScale, 640 / kScale, 520 / kScale);
        options.executableName = QStringLiteral("WeChat.exe");
        dockChat(options, [this] { return docked(); }, [this] { return describe(); });
    }

    std::string describe()
    {
        const QRect c = chatRect();
        const QRect p = panelRect();
        return QStringLiteral("chat %1,%2 %3x%4, panel %5,%6 %7x%8 visible %9")
            .arg(c.x()).arg(c.y()).arg(c.width()).arg(c.height())
            .arg(p.x()).arg(p.y()).arg(p.width()).arg(p.height())
            .arg(window->isVisible())
            .toStdString();
    }
};

// The scaled build gets its own suite name, so both register apart.
#ifdef VQ_DOCKING_SCALE
using DockingX11ScaledTest = DockingX11Test;
#define VQ_DOCKING_SUITE DockingX11ScaledTest
#else
#define VQ_DOCKING_SUITE DockingX11Test
#endif

TEST_F(VQ_DOCKING_SUITE, PanelDocksBesideTheChatClientFollowsItAndHidesWithIt)
{
    ASSERT_NO_FATAL_FAILURE(startDockedWeChat());
    const QRect c = chatRect();
    const targetinfo t = window->selection().CurTarget.snapshot();
    EXPECT_EQ(t.hwnd, chat.windowId());
    EXPECT_EQ(t.kind, ClientKind::WeChat);
    const int dpi = GetFormDpi(window.get());
    EXPECT_EQ(QPoint(t.btnx, t.btny), QPoint(c.x() + c.width() / 2, c.y() + c.height() - qRound(dpi / 96.0 * 70)));

    ASSERT_TRUE(chat.command(QStringLiteral("move %1 %2").arg(60 / kScale).arg(80 / kScale)));
    EXPECT_TRUE(waitFor([this, c] { return chatRect().topLeft() != c.topLeft() && docked(); })) << describe();

    const QRect moved = chatRect();
    ASSERT_TRUE(chat.command(QStringLiteral("resize %1 %2").arg(560 / kScale).arg(600 / kScale)));
    EXPECT_TRUE(waitFor([this, moved] { return chatRect().size() != moved.size() && docked(); })) << describe();

    ASSERT_TRUE(chat.command(QStringLiteral("minimise")));
    EXPECT_TRUE(waitFor([this] { return !window->isVisible(); })) << describe();
    EXPECT_EQ(window->selection().CurTarget.snapshot().hwnd, platform::WindowId(0));
}

// Docked and nothing changes: a tick asks the server only for the pressed
// keys and whether the front window still exists. A move, a new title and
// the chat window's end are followed by the first tick after them.
TEST_F(VQ_DOCKING_SUITE, ATickAsksLittleWhileNothingChangesAndFollowsAChangeAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(startDockedWeChat());
    // The ticks are ours from here on.
    window->docking().timerxifu->stop();
    settle();
    window->docking().timerxifuTimer();
    unsigned fewest = ~0u;
    for (int i = 0; i < 5; ++i)
        fewest = std::min(fewest, vqtest::requestsDuring([this] { window->docking().timerxifuTimer(); }));
    EXPECT_LE(fewest, 3u);
    ASSERT_TRUE(docked()) << describe();

    const QRect before = observedArea(chat.windowId());
    ASSERT_TRUE(chat.command(QStringLiteral("move %1 %2").arg(60 / kScale).arg(80 / kScale)));
    ASSERT_TRUE(waitFor([&] { return observedArea(chat.windowId()).topLeft() != before.topLeft(); }));
    window->docking().timerxifuTimer();
    EXPECT_TRUE(waitFor([this] { return docked(); })) << describe();

    ASSERT_TRUE(chat.command(QStringLiteral("title WeChat 3")));
    ASSERT_TRUE(waitFor([&] {
        QProcess p;
        p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(chat.windowId()), QStringLiteral("_NET_WM_NAME")});
        return p.waitForFinished(5000) && p.readAllStandardOutput().contains("WeChat 3");
    }));
    window->docking().timerxifuTimer();
    EXPECT_EQ(window->docking().sActiveTileName, QStringLiteral("WeChat 3"));

    chat.send(QStringLiteral("quit"));
    ASSERT_EQ(chat.waitForExit(15000), 0);
    ASSERT_TRUE(waitFor([&] { return observedArea(chat.windowId()).isNull(); }));
    window->docking().timerxifuTimer();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->selection().CurTarget.snapshot().hwnd, platform::WindowId(0));
}

} // namespace
