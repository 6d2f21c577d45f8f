/*
 * Joins the global hotkey steps to the panel's sender and target through lambdas that first check
 * a QPointer to the panel, then starts the hotkey job on the pool.
 */
#include "mainwindow/MainWindowHotkeys.h"

#include "chatclient/HotkeyJob.h"
#include "chatclient/HotkeyResult.h"
#include "mainwindow/Docking.h"
#include "mainwindow/ReplySender.h"

#include <QPointer>

void StartMainWindowHotkeys(QObject& panel, TReplySender& sender, TTargetHolder& target, TDocking& docking,
                            WorkerPool& pool)
{
    QPointer<QObject> alive(&panel);
    TReplySender* s = &sender;
    TTargetHolder* t = &target;
    // Once the panel is gone, target yields nullptr, sending reports false and send_string does
    // nothing.
    HotkeyHooks.target = [alive, t]() -> TTargetHolder* { return alive ? t : nullptr; };
    HotkeyHooks.sending = [alive, s] { return alive && s->IsVQRSend.load(); };
    HotkeyHooks.send_string = [alive, s](platform::WindowId myhandle, ClientKind mykind, int x1, int y1,
                                         const QString& pit, bool post) {
        if (alive)
            s->send_string(myhandle, mykind, x1, y1, pit, post);
    };
    // A call-out check that is already set is kept.
    if (!docking.hotkeyCalloutVisible)
        docking.hotkeyCalloutVisible = [] { return IsHotkeyResultShowing(); };
    StartHotkeyJob(&pool);
}
