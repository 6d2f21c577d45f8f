#pragma once

// The floating ball: a small round picture that stands for the panel while
// it is minimised. It floats above all windows where the pointer was; a
// double-click or its menu brings the panel back, leaves only the tray
// icon, or ends the program after signing out. It can be dragged anywhere.
// A new ball is made for every minimise; closing it only hides it.

#include "chatclient/ChatTarget.h"

#include <QPoint>
#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QMenu;

// What the ball does to the rest of the program.
struct TSuspensionTopHooks {
    // The panel and the search bar hide (the ball is showing).
    std::function<void()> hidePanel;
    // The panel comes back (the ball no longer stands for it).
    std::function<void()> showPanel;
    // The ball goes; the panel stays hidden, the tray icon leads back.
    std::function<void()> leaveToTray;
    // The program ends with this exit code, without the panel's own steps.
    std::function<void(int exitCode)> endProgram;
    // Test seam: stands in for the window manager's move; true when a move
    // started. Empty: the window's system move.
    std::function<bool()> systemMove;
};

class TSuspensionTopFrm : public QWidget {
    Q_OBJECT
public:
    // `target` is the panel's attached chat window, forgotten when the ball
    // is grabbed.
    TSuspensionTopFrm(TSuspensionTopHooks hooks, TTargetHolder& target, QWidget* parent = nullptr);

    // Side of the ball's picture (logical pixels).
    static constexpr int kBallSize = 64;

    QLabel* Image1 = nullptr;
    QMenu* pm1 = nullptr;
    QAction* mnishow = nullptr;
    QAction* N_Min = nullptr;
    QAction* Nclose = nullptr;

    // A left press on the ball started a drag.
    bool bDow = false;
    // Where on the ball the left press happened.
    int ix = 0;
    int iy = 0;

    void mnishowClick();
    void N_MinClick();
    void NcloseClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Image1DblClick();
    void ApplyBallLook();

    TSuspensionTopHooks hooks_;
    TTargetHolder& target_;
    bool moveStarted_ = false;
};

// Where the ball goes for a pointer at `cursor` (logical pixels): centred on
// it, halves rounded, not kept on the screen.
QPoint BallTopLeftFor(const QPoint& cursor, const QSize& ballSize);
