#pragma once

#include "dialogs/SuspensionTopFrm.h"

class QWidget;
class TTargetHolder;

// What the floating ball reaches of the panel it stands in for.
class FloatingBallPanel {
public:
    virtual ~FloatingBallPanel() = default;
    // The panel's widget, hidden while the ball shows and shown again.
    virtual QWidget& panelWidget() = 0;
    // The search bar once made (hidden with the panel); null before.
    virtual QWidget* searchBar() const = 0;
    // The ball is gone (back to the panel or to the tray).
    virtual void floatingBallLeft() = 0;
    // The program ends at once, without the panel's own end steps.
    virtual void endProgramNow() = 0;
    // The attached chat window the ball follows.
    virtual TTargetHolder& chatTarget() = 0;
};

// The createFloatingBall hook: a new floating ball for `panel`, which
// outlives nothing it is asked for after its widget is gone. `seams` may
// carry the test's system-move stand-in.
QWidget* CreateFloatingBall(FloatingBallPanel& panel, const TSuspensionTopHooks& seams = {});
