// The frameless window's resize zones, and the panel edges that let presses
// through to them.

#include "MainWindowTestSupport.h"
#include "PanelPart.h"

#include "mainwindow/MainWindowFrame.h"

using namespace mainwintest;

namespace {

TEST(EdgeAtTest, CornersWinThenEdgesTenPixelsWideUnscaled)
{
    const QSize size(350, 600);
    const struct {
        QPoint p;
        FrameEdge edge;
    } cases[] = {
        {{0, 0}, FrameEdge::TopLeft},       {{9, 9}, FrameEdge::TopLeft},
        {{349, 599}, FrameEdge::BottomRight}, {{340, 590}, FrameEdge::BottomRight},
        {{349, 0}, FrameEdge::TopRight},    {{0, 599}, FrameEdge::BottomLeft},
        {{10, 0}, FrameEdge::Top},          {{175, 9}, FrameEdge::Top},
        {{0, 10}, FrameEdge::Left},         {{9, 300}, FrameEdge::Left},
        {{349, 300}, FrameEdge::Right},     {{340, 300}, FrameEdge::Right},
        {{175, 599}, FrameEdge::Bottom},    {{175, 590}, FrameEdge::Bottom},
        {{10, 10}, FrameEdge::None},        {{339, 589}, FrameEdge::None},
        {{175, 300}, FrameEdge::None},      {{-1, 300}, FrameEdge::None},
        {{350, 300}, FrameEdge::None},      {{175, 600}, FrameEdge::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(edgeAt(c.p, size), c.edge) << c.p.x() << "," << c.p.y();
    // The zone does not grow with the display scale.
    DpiScale = 2;
    EXPECT_EQ(edgeAt({12, 300}, size), FrameEdge::None);
    DpiScale = 1;
    EXPECT_EQ(qtEdgesOf(FrameEdge::TopRight), Qt::TopEdge | Qt::RightEdge);
    EXPECT_EQ(qtEdgesOf(FrameEdge::None), Qt::Edges());
}

TEST_F(MainWindowTest, PanelEdgesLetPressesThroughToTheWindowsZones)
{
    TFrmmaintamsel& w = make();
    // A child that covers its panel completely, as the reply tree does.
    auto* cover = new QWidget;
    panelPart<QWidget>(w, "Pan_FromClient")->layout()->addWidget(cover);
    w.resize(350, 600);
    w.move(100, 50);
    w.show();
    QApplication::processEvents();
    TMainWindowFrame* frame = w.frame();
    const QPoint panelTopLeft = panelPart<QWidget>(w, "Pan_FromClient")->mapToGlobal(QPoint(0, 0));
    const int midY = panelTopLeft.y() + panelPart<QWidget>(w, "Pan_FromClient")->height() / 2;
    const int left = w.mapToGlobal(QPoint(0, 0)).x();
    const int right = w.mapToGlobal(QPoint(w.width() - 1, 0)).x();

    // 3 pixels in from the window's left edge, on the covering child.
    EXPECT_EQ(frame->zoneFor(cover, {left + 3, midY}), FrameEdge::Left);
    EXPECT_EQ(frame->zoneFor(cover, {right - 3, midY}), FrameEdge::Right);
    // 7 pixels in: in the window's zone, but no longer the panel's edge.
    EXPECT_EQ(frame->zoneFor(cover, {left + 7, midY}), FrameEdge::None);
    // A panel without a see-through edge keeps its presses.
    const QPoint bottom = panelPart<QWidget>(w, "pan_bottom")->mapToGlobal(QPoint(2, panelPart<QWidget>(w, "pan_bottom")->height() / 2));
    EXPECT_EQ(frame->zoneFor(panelPart<QWidget>(w, "pan_bottom"), bottom), FrameEdge::None);
    // The title bar's edges reach the top corners.
    const QPoint titleCorner = panelPart<QWidget>(w, "pnltitle")->mapToGlobal(QPoint(panelPart<QWidget>(w, "pnltitle")->width() - 2, 1));
    EXPECT_EQ(frame->zoneFor(panelPart<QWidget>(w, "pnltitle"), titleCorner), FrameEdge::TopRight);
    // Inside the panel, away from every edge.
    EXPECT_EQ(frame->zoneFor(cover, cover->mapToGlobal(cover->rect().center())), FrameEdge::None);
    // The window's own background is the window.
    EXPECT_EQ(frame->zoneFor(&w, w.mapToGlobal(QPoint(4, 300))), FrameEdge::Left);
}

} // namespace
