#include "mainwindow/FrmmaintamselBall.h"

#include "mainwindow/Frmmaintamsel.h"

#include <QPointer>

QWidget* CreateFloatingBall(TFrmmaintamsel& w, const TSuspensionTopHooks& seams)
{
    QPointer<TFrmmaintamsel> win(&w);
    TSuspensionTopHooks hooks = seams;
    hooks.hidePanel = [win] {
        if (!win)
            return;
        win->hide();
        if (win->SearchToolFrm)
            win->SearchToolFrm->hide();
    };
    hooks.showPanel = [win] {
        if (!win)
            return;
        win->bSuspensionTopState = false;
        win->show();
    };
    hooks.leaveToTray = [win] {
        if (win)
            win->bSuspensionTopState = false;
    };
    hooks.endProgram = [win](int) {
        // The program's end always exits with 0 (see main).
        if (win)
            win->requestQuitWithoutWindowSteps();
    };
    return new TSuspensionTopFrm(std::move(hooks), w.selection().CurTarget);
}
