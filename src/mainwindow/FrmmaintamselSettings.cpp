/*
 * Opens the settings dialog modally and lends it the main window's routines as callbacks, each of
 * which checks through a QPointer that the window still exists. A file-level QPointer holds the
 * open dialog. Other code reaches it through UserInfoFrm, and the docking uses it to ask whether
 * the dialog is visible. The dialog is deleted right after its modal run, and the return value
 * tells the caller whether the program started stopping.
 */
#include "mainwindow/FrmmaintamselSettings.h"

#include "chatclient/FrmWxCon.h"
#include "chatclient/SendKeys.h"
#include "core/ModalDialogs.h"
#include "dialogs/UserInfo.h"
#include "mainwindow/Docking.h"
#include "mainwindow/Frmmaintamsel.h"
#include "mainwindow/FrmmaintamselContainers.h"
#include "mainwindow/QuickReplyBar.h"

#include <QPointer>

namespace {

// QPointer sets itself to null once the dialog is destroyed, so UserInfoFrm returns nullptr when
// no dialog is open.
QPointer<TUserInfoFrm> g_userInfoFrm;

} // namespace

TUserInfoFrm* UserInfoFrm()
{
    return g_userInfoFrm.data();
}

bool RunSettingsWindow(TFrmmaintamsel& window, int page)
{
    if (ProgramStopping())
        return false;
    // The docking keeps the search bar hidden while the settings window shows.
    if (!window.docking().settingsWindowVisible)
        window.docking().settingsWindowVisible = [] { return g_userInfoFrm && g_userInfoFrm->isVisible(); };
    QPointer<TFrmmaintamsel> win(&window);
    TUserInfoOpener opener;
    opener.replyFontSize = [] { return ContentFontSize; };
    opener.ReSetFontSize = [win](int size) {
        // The global size changes even when the window is gone, so whatever reads ContentFontSize
        // later sees the new value.
        ContentFontSize = size;
        if (win)
            win->ReSetFontSize(size);
    };
    opener.showfastbtn2 = [win] {
        if (win)
            win->quickReplyBar().showfastbtn2(QString(), QString());
    };
    opener.refreshLibrary = [win] {
        if (win)
            win->btnrefresh2Click();
    };
    opener.getadvinfo = [win] {
        if (win)
            win->getadvinfo(0);
    };
    opener.ShowKefuCard = [win](QWidget* control) {
        if (win)
            win->ShowKefuCard(control);
    };
    opener.containerOpen = [](InstanceKind kind) { return FrmWxConOf(kind) != nullptr; };
    // The container's clients end and the window goes; its holder forgets it.
    opener.closeContainer = [](InstanceKind kind) {
        // Does nothing when no container of that kind is open.
        if (TFrmWxCon* con = FrmWxConOf(kind)) {
            con->Doclose();
            delete con;
        }
    };
    opener.endProgram = [win] {
        if (win)
            win->requestQuitWithoutWindowSteps();
    };
    opener.sendKeys = &cdsSendMessageHotKey;
    opener.pool = &window.pool();

    auto* dialog = new TUserInfoFrm(window.session(), std::move(opener), &window);
    dialog->iPage_tab = page;
    g_userInfoFrm = dialog;
    ExecModalDialog(*dialog);
    // If the dialog was already destroyed during the run, data() is null and the delete does
    // nothing.
    delete g_userInfoFrm.data();
    return !ProgramStopping();
}
