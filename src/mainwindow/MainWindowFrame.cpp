/*
 * Resizes the frameless window through an event filter on the whole application. Presses, moves,
 * leaves and wheel turns on any widget of the window reach eventFilter, which uses zoneFor and
 * edgeAt to map the pointer to a resize zone. A left press in a zone hands the resize to the
 * window manager with the matching Qt edges. A move with no button held only swaps the
 * application's override cursor, which cursorOverridden_ and cursorEdge_ track so that one entry
 * is set, changed or restored. Wheel turns go to onWheel.
 */
#include "mainwindow/MainWindowFrame.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

namespace {

// Width of the resize zone in window pixels, used for both the edges and the corners.
constexpr int kZone = 10;

Qt::CursorShape cursorOf(FrameEdge edge)
{
    switch (edge) {
    case FrameEdge::TopLeft:
    case FrameEdge::BottomRight: return Qt::SizeFDiagCursor;
    case FrameEdge::TopRight:
    case FrameEdge::BottomLeft: return Qt::SizeBDiagCursor;
    case FrameEdge::Top:
    case FrameEdge::Bottom: return Qt::SizeVerCursor;
    case FrameEdge::Left:
    case FrameEdge::Right: return Qt::SizeHorCursor;
    case FrameEdge::None: break;
    }
    return Qt::ArrowCursor;
}

} // namespace

// Example in a 300 x 200 window: (5, 195) is both left and bottom, so it gives BottomLeft; (150,
// 3) is only top, so it gives Top.
FrameEdge edgeAt(const QPoint& p, const QSize& size)
{
    const int w = size.width();
    const int h = size.height();
    if (p.x() < 0 || p.y() < 0 || p.x() >= w || p.y() >= h)
        return FrameEdge::None;
    const bool left = p.x() < kZone;
    const bool right = p.x() >= w - kZone;
    const bool top = p.y() < kZone;
    const bool bottom = p.y() >= h - kZone;
    // The corners are tested before the single edges, so a point in a corner never counts as just
    // an edge.
    if (left && top)
        return FrameEdge::TopLeft;
    if (right && bottom)
        return FrameEdge::BottomRight;
    if (right && top)
        return FrameEdge::TopRight;
    if (left && bottom)
        return FrameEdge::BottomLeft;
    if (top)
        return FrameEdge::Top;
    if (left)
        return FrameEdge::Left;
    if (right)
        return FrameEdge::Right;
    if (bottom)
        return FrameEdge::Bottom;
    return FrameEdge::None;
}

Qt::Edges qtEdgesOf(FrameEdge edge)
{
    switch (edge) {
    case FrameEdge::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case FrameEdge::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
    case FrameEdge::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case FrameEdge::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case FrameEdge::Top: return Qt::TopEdge;
    case FrameEdge::Left: return Qt::LeftEdge;
    case FrameEdge::Right: return Qt::RightEdge;
    case FrameEdge::Bottom: return Qt::BottomEdge;
    case FrameEdge::None: break;
    }
    return {};
}

// The frame is parented to the window and is deleted with it; mouse tracking lets moves arrive
// with no button held, so the cursor can follow the zones.
TMainWindowFrame::TMainWindowFrame(QWidget* window) : QObject(window), window_(window)
{
    window_->setMouseTracking(true);
    // A filter on the application sees the events of every widget before the widget gets them,
    // including children that cover the window's edge.
    qApp->installEventFilter(this);
}

// Undoes the one override entry this object may still hold.
TMainWindowFrame::~TMainWindowFrame()
{
    if (cursorOverridden_)
        QApplication::restoreOverrideCursor();
}

// Replaces the earlier list; QPointer entries turn null when a panel is deleted, and inPanelBand
// skips them.
void TMainWindowFrame::setSeeThroughPanels(const QList<QWidget*>& panels)
{
    panels_.clear();
    for (QWidget* panel : panels) {
        panel->setMouseTracking(true);
        panels_.append(panel);
    }
}

bool TMainWindowFrame::inPanelBand(QWidget* target, const QPoint& global) const
{
    for (const QPointer<QWidget>& panel : panels_) {
        // Only panels that are shown and that are the target or contain it count.
        if (!panel || !panel->isVisible() || (target != panel && !panel->isAncestorOf(target)))
            continue;
        const QPoint p = panel->mapFromGlobal(global);
        if (!panel->rect().contains(p))
            continue;
        // Example: a panel 200 wide with a 5-pixel band puts x = 197 in the band, because 197 >=
        // 195.
        if (p.x() < kPanelBand || p.y() < kPanelBand || p.x() >= panel->width() - kPanelBand
            || p.y() >= panel->height() - kPanelBand)
            return true;
    }
    return false;
}

FrameEdge TMainWindowFrame::zoneFor(QWidget* target, const QPoint& global) const
{
    // Widgets of other top-level windows never resize this one.
    if (!target || target->window() != window_)
        return FrameEdge::None;
    // Only where the window itself gets the press.
    if (target != window_ && !inPanelBand(target, global))
        return FrameEdge::None;
    // The zone is taken in window coordinates, so a panel band lying away from the window's outer
    // 10 pixels still gives None.
    return edgeAt(window_->mapFromGlobal(global), window_->size());
}

void TMainWindowFrame::startMove()
{
    if (QWindow* handle = window_->windowHandle())
        handle->startSystemMove();
}

void TMainWindowFrame::showZoneCursor(FrameEdge edge)
{
    // If the zone has not changed, nothing is pushed again, so each move does not stack another
    // override cursor.
    if (edge == cursorEdge_)
        return;
    cursorEdge_ = edge;
    if (edge == FrameEdge::None) {
        if (cursorOverridden_) {
            QApplication::restoreOverrideCursor();
            cursorOverridden_ = false;
        }
        return;
    }
    // The existing entry is changed rather than a new one pushed, so the stack keeps a single
    // entry that one restore removes.
    if (cursorOverridden_) {
        QApplication::changeOverrideCursor(cursorOf(edge));
    } else {
        QApplication::setOverrideCursor(cursorOf(edge));
        cursorOverridden_ = true;
    }
}

bool TMainWindowFrame::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Any other event type passes on untouched.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::Wheel
        && type != QEvent::Leave)
        return false;
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || !target->isWidgetType() || target->window() != window_)
        return false;

    switch (type) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Only the left button resizes; other presses reach the widget.
        if (mouse->button() != Qt::LeftButton)
            return false;
        const FrameEdge edge = zoneFor(target, mouse->globalPosition().toPoint());
        if (edge == FrameEdge::None)
            return false;
        QWindow* handle = window_->windowHandle();
        if (!handle)
            return false;
        // The resize cursor is dropped before the window manager takes the pointer.
        showZoneCursor(FrameEdge::None);
        handle->startSystemResize(qtEdgesOf(edge));
        // The press is consumed, so the widget under it never sees it.
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // While a button is held (a drag), the cursor is left as it is.
        if (mouse->buttons() != Qt::NoButton)
            return false;
        showZoneCursor(zoneFor(target, mouse->globalPosition().toPoint()));
        return false;
    }
    case QEvent::Leave:
        // Leaving a child widget keeps the cursor; only leaving the window itself resets it.
        if (target == window_)
            showZoneCursor(FrameEdge::None);
        return false;
    case QEvent::Wheel:
        // With no onWheel set, this returns false and the wheel turn goes on to the widget.
        return onWheel && onWheel(target, static_cast<QWheelEvent*>(event));
    default:
        return false;
    }
}
