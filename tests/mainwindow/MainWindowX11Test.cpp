// The frameless main window under a real window manager: a press just inside
// the edge of a panel that covers the window's border resizes the window;
// a second start brings a minimised panel back to the front.

#include "OfflinePanelX11.h"
#include "TestEnv.h"
#include "PanelPart.h"
#include "mainwindow/Frmmaintamsel.h"
#include "mainwindow/NoticesLine.h"
#include "X11Session.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

TEST(MainWindowX11Test, PressInsideACoveringPanelsEdgeResizesTheWindow)
{
    VQ_REQUIRE_X11();
    TSession session;
    TFrmmaintamsel w(session);
    // Covers the library area edge to edge and takes presses, as the reply
    // tree does.
    auto* cover = new QListWidget;
    for (int i = 0; i < 50; ++i)
        cover->addItem(QStringLiteral("话术 %1").arg(i));
    cover->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panelPart<QWidget>(w, "Pan_FromClient")->layout()->addWidget(cover);
    w.setGeometry(300, 100, 350, 600);
    w.show();
    ASSERT_TRUE(waitFor([&w] { return w.isVisible() && w.windowHandle() && w.windowHandle()->isExposed(); }));
    QApplication::processEvents();

    platform::Input& input = platform::current().input();
    const qreal ratio = w.devicePixelRatioF();
    const auto physical = [ratio](const QPoint& logical) { return QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio)); };
    const QRect panel(panelPart<QWidget>(w, "Pan_FromClient")->mapToGlobal(QPoint(0, 0)), panelPart<QWidget>(w, "Pan_FromClient")->size());
    QWidget* hit = QApplication::widgetAt(panel.right() - 3, panel.center().y());
    ASSERT_TRUE(hit == cover || cover->isAncestorOf(hit));
    const QPoint start(panel.right() - 3, panel.center().y());
    const int widthBefore = w.width();
    const int leftBefore = w.x();

    ASSERT_TRUE(input.mouseMove(physical(start)));
    input.wait(50);
    ASSERT_TRUE(input.mouseButton(platform::Input::LeftButton, true));
    input.wait(150);
    for (int step = 1; step <= 6; ++step) {
        input.mouseMove(physical(start + QPoint(10 * step, 0)));
        input.wait(40);
    }
    input.mouseButton(platform::Input::LeftButton, false);

    EXPECT_TRUE(waitFor([&] { return w.width() >= widthBefore + 40; })) << w.width() << " from " << widthBefore;
    // It grew to the right; its left edge stayed.
    EXPECT_EQ(w.x(), leftBefore);
}

// Wholly covered by another window, the panel's notices marquee rests (its
// timers stop); uncovered, the timer that ran runs again and the label goes
// on from where it stood.
TEST(MainWindowX11Test, MarqueeRestsWhileCoveredAndGoesOnWhereItWas)
{
    VQ_REQUIRE_X11();
    TSession session;
    TFrmmaintamsel w(session);
    w.noticesLine()->GGList = {QStringLiteral("一条公告")};
    w.setGeometry(300, 100, 350, 600);
    w.show();
    const auto exposed = [&w] { return w.isVisible() && w.windowHandle() && w.windowHandle()->isExposed(); };
    ASSERT_TRUE(waitFor(exposed));
    w.noticesLine()->bTipScrollState = true;
    // The notice in place, stepping.
    w.noticesLine()->Timer_TipScrollStratTimer();
    w.noticesLine()->Timer_TipScrollStop->stop();
    w.noticesLine()->Timer_TipScrollStrat->start();

    QWidget cover;
    cover.setWindowFlags(Qt::FramelessWindowHint);
    cover.setGeometry(w.frameGeometry().adjusted(-30, -30, 30, 30));
    cover.show();
    ASSERT_TRUE(waitFor([&] { return cover.windowHandle() && cover.windowHandle()->isExposed(); }));
    EXPECT_TRUE(waitFor([&] { return !w.noticesLine()->Timer_TipScrollStrat->isActive(); })) << "still stepping";
    EXPECT_FALSE(w.noticesLine()->Timer_TipScrollStop->isActive());
    const int x = w.noticesLine()->Lbltip->x();

    // Partly covered it goes on.
    cover.setGeometry(w.frameGeometry().adjusted(100, 100, 30, 30));
    EXPECT_TRUE(waitFor([&] { return w.noticesLine()->Timer_TipScrollStrat->isActive(); })) << "still resting";
    EXPECT_FALSE(w.noticesLine()->Timer_TipScrollStop->isActive());
    EXPECT_LE(w.noticesLine()->Lbltip->x(), x);

    cover.setGeometry(w.frameGeometry().adjusted(-30, -30, 30, 30));
    EXPECT_TRUE(waitFor([&] { return !w.noticesLine()->Timer_TipScrollStrat->isActive(); })) << "still stepping";
    cover.hide();
    EXPECT_TRUE(waitFor([&] { return w.noticesLine()->Timer_TipScrollStrat->isActive(); })) << "still resting";
    EXPECT_FALSE(w.noticesLine()->Timer_TipScrollStop->isActive());
}

// What an X command-line tool prints; nothing when it fails.
std::optional<QString> xTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A window as the X server and the window manager tell it, read with the
// standard X tools (not through our own backend).
struct XFacts {
    QString wmState;  // "Normal", "Iconic", ... (ICCCM WM_STATE)
    QString mapState; // "IsViewable", "IsUnMapped", ...
    quint64 active = 0;
    QList<quint64> stacking; // managed clients, bottom first

    static XFacts of(quint64 w)
    {
        const auto text = [](const QString& program, const QStringList& args) {
            return xTool(program, args).value_or(QString());
        };
        const auto first = [](const char* pattern, const QString& in) {
            return QRegularExpression(QLatin1String(pattern)).match(in).captured(1);
        };
        XFacts f;
        const QString id = QString::number(w);
        const QString xprop = QStringLiteral("xprop");
        f.wmState = first("window state: (\\w+)", text(xprop, {QStringLiteral("-id"), id, QStringLiteral("WM_STATE")}));
        f.mapState = first("Map State: (\\w+)", text(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}));
        const QString root = text(xprop, {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW"),
                                          QStringLiteral("_NET_CLIENT_LIST_STACKING")});
        for (const QString& line : root.split(QLatin1Char('\n'))) {
            QList<quint64> ids;
            auto it = QRegularExpression(QStringLiteral("0x[0-9a-fA-F]+")).globalMatch(line);
            while (it.hasNext())
                ids << it.next().captured(0).toULongLong(nullptr, 16);
            if (line.startsWith(QLatin1String("_NET_ACTIVE_WINDOW")))
                f.active = ids.value(0);
            else if (line.startsWith(QLatin1String("_NET_CLIENT_LIST_STACKING")))
                f.stacking = ids;
        }
        return f;
    }

    bool above(quint64 w, quint64 other) const
    {
        return stacking.contains(w) && stacking.indexOf(w) > stacking.indexOf(other);
    }
    bool iconic() const { return wmState == QLatin1String("Iconic") && mapState != QLatin1String("IsViewable"); }
    bool normal() const { return wmState == QLatin1String("Normal") && mapState == QLatin1String("IsViewable"); }

    std::string describe() const
    {
        QStringList order;
        for (quint64 w : stacking)
            order << QString::number(w, 16);
        return QStringLiteral("WM_STATE %1, map state %2, active %3, stacking %4")
            .arg(wmState, mapState, QString::number(active, 16), order.join(QLatin1Char(' ')))
            .toStdString();
    }
};

using SecondStartX11Test = OfflinePanelX11;

// Minimised, through the window manager from outside (as `xdotool
// windowminimize` does: WM_CHANGE_STATE to the root) or through Qt's own
// showMinimized(), while another program's window is in front: a second
// start brings the panel back mapped, in the normal state (for Qt too),
// active and above that window.
TEST_F(SecondStartX11Test, SecondStartRestoresAMinimisedPanelAndBringsItToTheFront)
{
    vqtest::FakeChatOptions options;
    options.className = QStringLiteral("StandInEditor"); // no chat client: nothing docks
    options.title = QStringLiteral("Editor");
    options.geometry = window->frameGeometry().adjusted(-40, -40, 40, 40);
    QString why;
    ASSERT_TRUE(chat.start(options, &why)) << why.toStdString();
    const quint64 panel = platform::current().windows().idOf(window.get());
    const quint64 other = chat.windowId();

    const struct {
        const char* how;
        std::function<void()> minimise;
    } cases[] = {
        {"by the window manager",
         [panel] {
             ASSERT_TRUE(xTool(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QString::number(panel)}));
         }},
        {"through Qt", [this] { window->showMinimized(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // The other window in front, then the panel minimised.
        xTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QString::number(other)});
        ASSERT_TRUE(waitFor([&] { return XFacts::of(panel).active == other; })) << XFacts::of(panel).describe();
        // Minimised for the window manager and for the widget alike, as a
        // panel the user minimised a while ago is.
        c.minimise();
        ASSERT_TRUE(waitFor([&] { return XFacts::of(panel).iconic() && window->isMinimized(); }))
            << XFacts::of(panel).describe() << ", Qt minimised " << window->isMinimized();

        window->onActivateInstance();
        EXPECT_TRUE(waitFor([&] {
            const XFacts f = XFacts::of(panel);
            return f.normal() && f.active == panel && f.above(panel, other) && !window->isMinimized();
        })) << XFacts::of(panel).describe() << ", Qt minimised " << window->isMinimized();
    }
}

} // namespace
