/*
 * Builds the floating ball that stands in for a panel. The caller's hooks are copied, and the
 * panel hooks are replaced by closures that hide or show the panel, report that the ball is gone,
 * or end the program. Every closure does nothing once the panel's widget is destroyed.
 */
#include "mainwindow/FrmmaintamselBall.h"

#include <QPointer>
#include <QWidget>

QWidget* CreateFloatingBall(FloatingBallPanel& panel, const TSuspensionTopHooks& seams)
{
    // This guarded pointer turns null when the widget is deleted. The raw panel pointer beside it
    // is used only while the guard is still set.
    QPointer<QWidget> win(&panel.panelWidget());
    FloatingBallPanel* p = &panel;
    TSuspensionTopHooks hooks = seams;
    hooks.hidePanel = [win, p] {
        if (!win)
            return;
        win->hide();
        if (QWidget* bar = p->searchBar())
            bar->hide();
    };
    hooks.showPanel = [win, p] {
        if (!win)
            return;
        // The panel is told the ball has left before its widget is shown again.
        p->floatingBallLeft();
        win->show();
    };
    hooks.leaveToTray = [win, p] {
        if (win)
            p->floatingBallLeft();
    };
    hooks.endProgram = [win, p](int) {
        // The program's end always exits with 0 (see main).
        if (win)
            p->endProgramNow();
    };
    return new TSuspensionTopFrm(std::move(hooks), panel.chatTarget());
}
