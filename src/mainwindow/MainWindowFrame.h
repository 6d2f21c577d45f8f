#pragma once

// The frame of the main window: it has no title bar or border of its own,
// so its outer 10 pixels resize it, and the 5-pixel edges of the panels
// that cover them let presses through to the window.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QPoint>
#include <QSize>

#include <functional>

class QWheelEvent;
class QWidget;

enum class FrameEdge { None, TopLeft, BottomRight, TopRight, BottomLeft, Top, Left, Right, Bottom };

// The resize zone a point (window coordinates) lies in. First match wins:
// the 10 x 10 corners top-left, bottom-right, top-right, bottom-left, then
// the 10-pixel edges top, left, right, bottom. The 10 pixels are not scaled.
// Points outside the window lie in none.
FrameEdge edgeAt(const QPoint& point, const QSize& size);

// The edges Qt's system resize takes for a zone (none for FrameEdge::None).
Qt::Edges qtEdgesOf(FrameEdge edge);

// Presses in the main window's resize zones start the window manager's
// resize, wherever the window itself would get them: where no child covers
// the point, and within `kPanelBand` pixels of the edge of one of the
// see-through panels (or anything inside them). Over the zones the pointer
// shows the resize shape.
class TMainWindowFrame : public QObject {
    Q_OBJECT
public:
    static constexpr int kPanelBand = 5;

    // Watches every widget of `window` (installed on the application).
    explicit TMainWindowFrame(QWidget* window);
    ~TMainWindowFrame() override;

    // Panels whose edge band belongs to the window.
    void setSeeThroughPanels(const QList<QWidget*>& panels);

    // The zone a press at `global` on `target` starts, FrameEdge::None when
    // the press belongs to `target`.
    FrameEdge zoneFor(QWidget* target, const QPoint& global) const;

    // Moves the window with the pointer, as the window manager's move does
    // (the logo's press).
    void startMove();

    // Sees every wheel turn over the window first (the window's own wheel
    // handling); true when it took the turn.
    std::function<bool(QWidget* target, QWheelEvent* event)> onWheel;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool inPanelBand(QWidget* target, const QPoint& global) const;
    void showZoneCursor(FrameEdge edge);

    QWidget* window_;
    QList<QPointer<QWidget>> panels_;
    bool cursorOverridden_ = false;
    FrameEdge cursorEdge_ = FrameEdge::None;
};
