// The frameless main window under a real window manager: a press just inside
// the edge of a panel that covers the window's border resizes the window.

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
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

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

} // namespace
