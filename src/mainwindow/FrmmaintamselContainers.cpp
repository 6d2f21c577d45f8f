/*
 * Keeps the WeChat and WeCom container windows in guarded file-level pointers. It fills those
 * main-window and docking hooks that are still empty with closures that reach the containers, and
 * hooks already set, as by tests, stay as they are. The WeCom container is made on its first show
 * and kept when closed. It is deleted after the main window is destroyed. Each closure checks its
 * guarded pointers, so a vanished window or container turns a call into nothing, false or 0.
 */
#include "mainwindow/FrmmaintamselContainers.h"

#include "chatclient/ClientInstances.h"
#include "chatclient/FrmWxCon.h"
#include "mainwindow/Docking.h"
#include "mainwindow/Frmmaintamsel.h"

#include <QPointer>

namespace {

// Guarded pointers read as null once their container is deleted, so no closure below can reach a
// freed window.
QPointer<TFrmWxCon> g_weChat;
QPointer<TFrmWxCon> g_weCom;

// The docking's container kinds: WeChat, WeCom.
TFrmWxCon* byDockingKind(ClientKind containerKind)
{
    // Maps the docking's ClientKind onto the same two containers that FrmWxConOf maps InstanceKind
    // to. Any other kind gives null.
    if (containerKind == ClientKind::WeChat)
        return g_weChat.data();
    return containerKind == ClientKind::WeCom ? g_weCom.data() : nullptr;
}

} // namespace

// Returns null for any kind other than the two containers, and also before a container is made.
TFrmWxCon* FrmWxConOf(InstanceKind kind)
{
    return kind == InstanceKind::WeChat ? g_weChat.data() : kind == InstanceKind::WeCom ? g_weCom.data() : nullptr;
}

void WireContainers(TFrmmaintamsel& window)
{
    // A guarded copy for the closures, which may run after the window is gone.
    QPointer<TFrmmaintamsel> w(&window);
    TMainWindowHooks& hooks = window.hooks();
    if (!hooks.showWxWorkContainer) {
        hooks.showWxWorkContainer = [w] {
            if (!w)
                return;
            if (!g_weCom) {
                g_weCom = new TFrmWxCon(InstanceKind::WeCom);
                // Closing only hides the container, so its state is still there at the next show.
                g_weCom->setAttribute(Qt::WA_DeleteOnClose, false);
                // The container's deletion is tied to the main window's destruction and deferred
                // to the event loop.
                QObject::connect(w, &QObject::destroyed, g_weCom, &QObject::deleteLater);
                g_weCom->hideDockedPanel = [w] {
                    if (w)
                        w->docking().hideSelfBySetup();
                };
            }
            // A minimised container is restored through its holder first, so that show, raise and
            // activate bring it to the front.
            if (g_weCom->isMinimized())
                g_weCom->restoreFromHolder();
            g_weCom->show();
            g_weCom->raise();
            g_weCom->activateWindow();
        };
    }
    // True only when the WeCom container exists and holds a nonzero client handle.
    if (!hooks.weComContainerHoldsActiveClient)
        hooks.weComContainerHoldsActiveClient = [] { return g_weCom && g_weCom->activeWxhandle() != 0; };
    if (!hooks.closeContainerClients) {
        hooks.closeContainerClients = [] {
            // Both containers are asked to close their clients, and one that was never made is
            // skipped.
            for (TFrmWxCon* con : {g_weChat.data(), g_weCom.data()})
                if (con)
                    con->closewx();
        };
    }
    TDocking& docking = window.docking();
    if (!docking.containerActiveClient) {
        docking.containerActiveClient = [](ClientKind kind) -> platform::WindowId {
            TFrmWxCon* con = byDockingKind(kind);
            return con ? con->activeWxhandle() : 0;
        };
    }
    if (!docking.containerMinimisedMode) {
        docking.containerMinimisedMode = [](ClientKind kind) {
            TFrmWxCon* con = byDockingKind(kind);
            return con && con->minimisedMode();
        };
    }
    if (!docking.notifyContainer) {
        docking.notifyContainer = [](ClientKind kind, platform::WindowId client, const QString& what) {
            // Guarded across the queue, because the container may be deleted before the queued
            // call runs; the inner check repeats the test at run time.
            QPointer<TFrmWxCon> con = byDockingKind(kind);
            if (!con)
                return;
            // Queued, so the container activates the client after the docking's current call has
            // returned rather than inside it.
            QMetaObject::invokeMethod(
                con, [con, client, what] {
                    if (con)
                        con->containerActivate(client, what);
                },
                Qt::QueuedConnection);
        };
    }
}
