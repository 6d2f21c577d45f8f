/*
 * Fits rectangles and top-level windows into a screen's work area in logical pixels. FitInWorkArea
 * does the fitting; CentreInWorkArea and KeepInWorkArea build the wanted rectangle, pass it
 * through FitInWorkArea and apply the result with applySize and move, taking the area from
 * WorkAreaOf.
 */
#include "widgets/WorkAreaFit.h"

#include "platform/Platform.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QRect FitInWorkArea(const QRect& wanted, const QRect& area)
{
    if (!area.isValid())
        return wanted;
    // The size is capped first so that the moves below can always bring the whole rectangle
    // inside: width 1200 at x 300 in an area 1000 wide from x 0 becomes 1000, then its right edge
    // moves to 999 and its left to 0.
    QRect r(wanted.topLeft(), QSize(qMin(wanted.width(), area.width()), qMin(wanted.height(), area.height())));
    if (r.right() > area.right())
        r.moveRight(area.right());
    if (r.bottom() > area.bottom())
        r.moveBottom(area.bottom());
    if (r.left() < area.left())
        r.moveLeft(area.left());
    if (r.top() < area.top())
        r.moveTop(area.top());
    return r;
}

QRect CapHeightToWorkArea(const QRect& wanted, const QRect& area)
{
    if (!area.isValid())
        return wanted;
    QRect r = wanted;
    if (r.top() < area.top())
        r.setTop(area.top());
    if (r.bottom() > area.bottom())
        r.setBottom(area.bottom());
    // A rectangle wholly above or below the area would end with a negative height; it is kept at
    // least one pixel tall.
    if (r.height() < 1)
        r.setHeight(1);
    return r;
}

QRect WorkAreaOf(const QWidget& window)
{
    const QRect physical = platform::current().screen().workArea(&window);
    if (physical.isValid()) {
        const qreal ratio = window.devicePixelRatioF() > 0 ? window.devicePixelRatioF() : 1.0;
        // A physical area 3840 wide at ratio 2 becomes 1920 logical pixels.
        return QRect(qRound(physical.x() / ratio), qRound(physical.y() / ratio), qRound(physical.width() / ratio),
                     qRound(physical.height() / ratio));
    }
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

namespace {

// Gives the window the size of `fitted` where its own is larger; a window
// of fixed size keeps a fixed size.
void applySize(QWidget& window, const QSize& fitted)
{
    if (fitted == window.size())
        return;
    if (window.minimumSize() == window.maximumSize())
        window.setFixedSize(fitted);
    else {
        // Qt's resize does not go below the minimum size, so the minimum is lowered first.
        window.setMinimumSize(window.minimumSize().boundedTo(fitted));
        window.resize(fitted);
    }
}

} // namespace

void CentreInWorkArea(QWidget& window, const QRect& area)
{
    if (!area.isValid())
        return;
    QRect wanted(QPoint(), window.size());
    wanted.moveCenter(area.center());
    const QRect fitted = FitInWorkArea(wanted, area);
    applySize(window, fitted.size());
    window.move(fitted.topLeft());
}

void KeepInWorkArea(QWidget& window)
{
    // With an invalid work area the window keeps its position and size.
    const QRect fitted = FitInWorkArea(QRect(window.pos(), window.size()), WorkAreaOf(window));
    applySize(window, fitted.size());
    window.move(fitted.topLeft());
}
