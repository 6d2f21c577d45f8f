#include "mainwindow/MainWindowHotkeys.h"

#include "chatclient/HotkeyJob.h"
#include "chatclient/HotkeyResult.h"
#include "mainwindow/Docking.h"
#include "mainwindow/Frmmaintamsel.h"

#include <QPointer>

void StartMainWindowHotkeys(TFrmmaintamsel& window)
{
    QPointer<TFrmmaintamsel> w(&window);
    HotkeyHooks.target = [w]() -> TTargetHolder* { return w ? &w->selection().CurTarget : nullptr; };
    HotkeyHooks.sending = [w] { return w && w->IsVQRSend.load(); };
    HotkeyHooks.send_string = [w](platform::WindowId myhandle, ClientKind mykind, int x1, int y1, const QString& pit,
                                  bool post) {
        if (w)
            w->send_string(myhandle, mykind, x1, y1, pit, post);
    };
    if (!window.docking().hotkeyCalloutVisible)
        window.docking().hotkeyCalloutVisible = [] { return IsHotkeyResultShowing(); };
    StartHotkeyJob(&window.pool());
}
