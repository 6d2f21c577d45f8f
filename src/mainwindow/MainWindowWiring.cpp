#include "mainwindow/MainWindowWiring.h"
#include "core/ModalDialogs.h"

#include "dialogs/HtmlEditForm.h"
#include "dialogs/Ufrmfast.h"
#include "dialogs/Uhint.h"
#include "dialogs/Ukefu.h"
#include "dialogs/UfrmSplitAddress.h"
#include "mainwindow/AttachmentPanel.h"
#include "mainwindow/FrmmaintamselBall.h"
#include "mainwindow/FrmmaintamselLibraryFiles.h"
#include "mainwindow/FrmmaintamselSearchBar.h"
#include "mainwindow/FrmmaintamselSettings.h"
#include "mainwindow/LibraryCommands.h"
#include "mainwindow/LibraryRecords.h"
#include "mainwindow/MoveCopyMenus.h"
#include "mainwindow/QuickReplyBar.h"
#include "mainwindow/ReplyTree.h"
#include "mainwindow/SearchToolFrm.h"
#include "mainwindow/SystemNoticeData.h"

#include "chatclient/ClipboardPayloads.h"
#include "chatclient/ClientInstances.h"
#include "core/Gcommon.h"
#include "core/UiHooks.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QTreeView>

namespace {

// The window's reply tree; it lives as long as the window.
QPointer<TReplyTree> g_tree;
// The window the tree was made for.
QPointer<TFrmmaintamsel> g_window;
// The library commands of that window.
QPointer<TLibraryCommands> g_commands;
// The attachment panel of that window.
QPointer<TAttachmentPanel> g_attachments;
// The quick search bar.
QPointer<TSearchToolFrm> g_searchBar;

// The quick-reply bar's add button opens the quick-phrase editor (the bar
// rebuilds itself afterwards); its phrases' delete menu is the commands'.
void WireQuickReplyBar(TFrmmaintamsel& w, QPointer<TLibraryCommands> cmds)
{
    QuickReplyBar& bar = w.quickReplyBar();
    QPointer<TFrmmaintamsel> win(&w);
    bar.hooks.openQuickPhraseEditor = [win](const QString& title) {
        if (!win)
            return;
        QPointer<Tfrmfast> dialog = new Tfrmfast(win->session(), win);
        dialog->setWindowTitle(title);
        ExecModalDialog(*dialog);
        delete dialog;
    };
    bar.hooks.popupQuickPhraseMenu = [cmds](const QString& contentNo, const QPoint& at) {
        if (cmds)
            cmds->popupQuickPhraseMenu(contentNo, at);
    };
}

// The reply tree in the client area, bound to the search box and to the
// window's progress bar.
QWidget* CreateReplyTree(TFrmmaintamsel& w)
{
    auto* tree = new TReplyTree(w.session(), w.selection(), &w, &w.replySender());
    g_tree = tree;
    g_window = &w;
    tree->bindSearchEdit(w.mlsearchedt);
    tree->setContentFontSize(ContentFontSize);
    QPointer<TFrmmaintamsel> win(&w);
    tree->hooks.setClientAreaEnabled = [win](bool on) {
        if (win)
            win->fromClientArea()->setEnabled(on);
    };
    tree->hooks.showDataProgress = [win](const QString&, int pos) {
        if (!win)
            return;
        win->DataProgressBar->setValue(pos);
        win->panDataProgressBar->show();
        win->panDataProgressBar->raise();
    };
    tree->hooks.hideDataProgress = [win] {
        if (win)
            win->panDataProgressBar->hide();
    };
    tree->hooks.setMainWindowEnabled = [win](bool on) {
        if (win)
            win->setEnabled(on);
    };
    tree->hooks.suspensionTopState = [win] { return win && win->bSuspensionTopState; };
    // The library notifications of the API client reach the tree; the
    // window clears them when it goes.
    UiHooks& ui = AppUiHooks();
    QPointer<TReplyTree> treeRef(tree);
    ui.OnFolderExpanded = [treeRef](const QString& folderNo) {
        if (treeRef)
            treeRef->OnFolderExpanded(folderNo);
    };
    ui.OnLibraryChanged = [treeRef] {
        if (treeRef)
            treeRef->OnLibraryChanged();
    };
    ui.OnFolderJobDone = [treeRef](bool reloadNeeded) {
        if (treeRef)
            treeRef->OnFolderJobDone(reloadNeeded);
    };
    // The tree rebuilds and selects the plates through the window's routine
    // (never through the window's hook, which leads back to the window).
    tree->hooks.showbtnmain2 = [win](int iIndex, const QString& plateNo) {
        if (win)
            win->showbtnmain2(iIndex, plateNo);
    };
    // The library commands and their menus; the tree's menus show their
    // items as the gate allows.
    auto* commands = new TLibraryCommands(w.commandsPanel(), w.replySender(), *tree, w.selection());
    g_commands = commands;
    // The multi-open items count, start and show the chat clients' instances.
    commands->hooks.CountInstances = [](const QString& exePath) {
        return CountInstances(exePath, exePath == WXWorkExePath ? InstanceKind::WeCom : InstanceKind::WeChat);
    };
    commands->hooks.OpenMoreInstances = [](int count, const QString& exePath, InstanceKind kind) {
        OpenMoreInstances(count, exePath, kind);
    };
    commands->hooks.ShowAllInstances = [](const QString& exePath, InstanceKind kind) {
        ShowAllInstances(exePath, kind);
    };
    commands->hooks.NshowwxClick = [] { NshowwxClick(); };
    commands->hooks.MenuItem3Click = [](int count) { MenuItem3Click(count); };
    // The reply editor, above the main window; OK saves the reply.
    ReplyEditorSave() = [](THtmlEditForm& form) { form.SaveContent(); };
    commands->hooks.editReply = [&session = w.session()](const ReplyEditRequest& r) {
        QPointer<THtmlEditForm> editor =
            new THtmlEditForm(session, g_window, r.contentNo, r.content, r.contentPath, r.contentHtml, r.cSort,
                              r.cFolderNo, r.cFolderName, r.cPlateNo, r.cPlateName, r.labelName, r.labelColor,
                              r.hotKeys);
        editor->showSettingsPage = [](int page) {
            if (g_window)
                g_window->showUseinfoFrm(page);
        };
        if (g_window)
            editor->uploadStop = &g_window->longWorkStop();
        const bool saved = ExecModalDialog(*editor) == QDialog::Accepted;
        delete editor;
        return saved;
    };
    // Export and import of the library.
    InstallLibraryFileCommands(w, *tree, *commands);
    QPointer<TLibraryCommands> cmds(commands);
    WireQuickReplyBar(w, cmds);
    // Moving and copying to other plates and libraries; batch mode.
    auto* moveCopy = new TMoveCopyMenus(*tree, w.selection());
    moveCopy->hooks.setMainWindowEnabled = tree->hooks.setMainWindowEnabled;
    moveCopy->hooks.stop = &w.longWorkStop();
    moveCopy->hooks.showDataProgress = [win](const QString& caption, int pos) {
        if (!win)
            return;
        if (auto* label = win->panDataProgressBar->findChild<QLabel*>())
            label->setText(caption);
        win->DataProgressBar->setRange(0, 100);
        win->DataProgressBar->setValue(pos);
        win->panDataProgressBar->show();
        win->panDataProgressBar->raise();
    };
    QPointer<TMoveCopyMenus> moveCopyRef(moveCopy);
    const auto buildMoveCopyMenus = [moveCopyRef] {
        if (moveCopyRef)
            moveCopyRef->BuildMoveCopyMenus();
    };
    tree->hooks.BuildMoveCopyMenus = buildMoveCopyMenus;
    commands->hooks.BuildMoveCopyMenus = buildMoveCopyMenus;
    commands->hooks.enterBatchMode = [moveCopyRef] {
        if (moveCopyRef)
            moveCopyRef->NcontentBatch1Click();
    };
    // The attachment panel: the search box filters it while it shows.
    AttachmentPanelParts fileParts;
    fileParts.area = w.pan_FileGL;
    fileParts.refreshButton = w.btnrefresh2;
    fileParts.searchEdit = w.mlsearchedt;
    fileParts.stop = &w.longWorkStop();
    fileParts.fontSize = [] { return ContentFontSize; };
    // The panel is the window's child: the window outlives it.
    fileParts.pool = [&w]() -> WorkerPool& { return w.pool(); };
    fileParts.rebuildTree = [&w](const QString& plateNo) {
        if (w.hooks.InitList)
            w.hooks.InitList(plateNo, QString(), QString(), QString());
    };
    auto* attachments =
        new TAttachmentPanel(w, w.session(), w.replySender(), tree, w.selection(), std::move(fileParts));
    g_attachments = attachments;
    QPointer<TAttachmentPanel> files(attachments);
    tree->hooks.attachmentPanelVisible = [win] { return win && win->pan_FileGL->isVisible(); };
    tree->hooks.FilterAttachmentList = [files](const QString& text) {
        if (files)
            files->FilterAttachmentList(text, files->sFileSelCode);
    };
    tree->hooks.fileList = [files]() -> QWidget* { return files ? files->vdtFileList->viewport() : nullptr; };
    tree->hooks.fileListNodeAt = [files](const QPoint& at) -> std::optional<TMlvr_mxrDataRec> {
        return files ? files->nodeAtGlobal(at) : std::nullopt;
    };
    commands->hooks.FilterAttachmentList = [files, win] {
        if (files)
            files->FilterAttachmentList(win ? win->mlsearchedt->text() : QString(), files->sFileSelCode);
    };
    tree->hooks.beforeMenu = [cmds](QMenu*) {
        if (cmds)
            cmds->updateTreeMenus();
    };
    tree->hooks.ReloadLibraryData = [cmds] {
        if (cmds)
            cmds->ReloadLibraryData();
    };
    EditReplyCommand.visibleAndEnabled = [cmds] {
        QAction* edit = cmds ? TLibraryCommands::item(cmds->treeReplyMenu(), QStringLiteral("Ncontentedt")) : nullptr;
        return edit && edit->isVisible() && edit->isEnabled();
    };
    EditReplyCommand.click = [cmds] {
        if (cmds)
            cmds->NcontentedtClick();
    };
    // The preview tooltip of a reply, in the tree's font.
    tree->hooks.previewExists = [] { return frmhint != nullptr; };
    tree->hooks.previewVisible = [] { return frmhint && frmhint->isVisible(); };
    tree->hooks.showPreview = [treeRef](const QString& html) {
        ShowContentHint(html, treeRef ? treeRef->widget()->font() : QFont());
    };
    tree->hooks.hidePreview = [] {
        if (frmhint) {
            frmhint->Timer1->stop();
            frmhint->hide();
        }
    };
    tree->hooks.isPreviewWidget = [](QWidget* widget) {
        return frmhint && widget && (widget == frmhint || frmhint->isAncestorOf(widget));
    };
    return tree->widget();
}

} // namespace

TMainWindowHooks MainWindowHooks()
{
    TMainWindowHooks hooks;
    hooks.createReplyTree = CreateReplyTree;
    // The sync is posted to a worker; its start belongs to the main thread.
    hooks.AsynFiles = [] {
        QMetaObject::invokeMethod(
            qApp,
            [] {
                if (g_attachments)
                    g_attachments->AsynFiles();
            },
            Qt::QueuedConnection);
    };
    hooks.attachmentSyncRunning = [] { return g_attachments && g_attachments->syncRunning(); };
    // The "全部" tab's own click: the selected type, the tab's colour and the
    // list with the search box's text go together.
    hooks.showAllAttachments = [] {
        if (g_attachments)
            g_attachments->btn_FileAllClick(g_attachments->panbtnAllFile);
    };
    hooks.setTreeFontSize = [](int size) {
        if (g_tree)
            g_tree->setContentFontSize(size);
    };
    hooks.hideTreeHint = [] {
        if (g_tree)
            g_tree->HideTreeHit();
    };
    hooks.InitList = [](const QString& plateno, const QString& searchstr, const QString& contentNo,
                        const QString& folderNo) {
        if (g_tree)
            g_tree->InitList(plateno, searchstr, contentNo, folderNo);
    };
    hooks.mlsearchedtKeyPress = [](int key) {
        if (g_tree)
            g_tree->mlsearchedtKeyPress(key);
    };
    // The plate buttons and the team tab are the window's.
    hooks.showbtnmain2 = [](int iIndex, const QString& plateNo) {
        if (g_window)
            g_window->showbtnmain2(iIndex, plateNo);
    };
    hooks.btnTeamClick = [] {
        if (g_window)
            g_window->btnPersonalClick(g_window->btnTeam);
    };
    // The tree's build says whether a folder is open; the button follows it.
    hooks.treeExpanded = [] { return g_tree && g_tree->selection().view.TreeExpanded; };
    hooks.setTreeExpanded = [](bool expand) {
        auto* view = g_tree ? qobject_cast<QTreeView*>(g_tree->widget()) : nullptr;
        if (!view || !view->model())
            return;
        // Folder by folder, so that the tree keeps each folder's state (and
        // the next build opens them as the user left them).
        QAbstractItemModel* model = view->model();
        for (int row = 0; row < model->rowCount(); ++row)
            view->setExpanded(model->index(row, 0), expand);
        g_tree->selection().view.TreeExpanded = expand;
    };
    // The notices and the customer-service contact, and the console's
    // address: jobs of the program window's pool, so its stop waits for them.
    hooks.startNoticeThread = [](bool isGetkefuinfo) {
        if (Frmmaintamsel)
            TSystemNoticeDataThread::Start(Frmmaintamsel->pool(), Frmmaintamsel, isGetkefuinfo);
    };
    hooks.fetchWebConsoleUrl = [] {
        if (Frmmaintamsel)
            getHturl(Frmmaintamsel->pool());
    };
    // The settings window from the settings button and the hotkey dialog.
    hooks.runSettingsWindow = [](int page) { return g_window ? RunSettingsWindow(*g_window, page) : false; };
    // The customer-service card under the contact button.
    hooks.makeKefuCard = MakeKefuCard;
    // The floating ball in place of the minimised panel; the address
    // splitter from the tool button and the clipboard watcher.
    hooks.createFloatingBall = []() -> QWidget* { return Frmmaintamsel ? CreateFloatingBall(*Frmmaintamsel) : nullptr; };
    hooks.OpenAddressSplitter = OpenAddressSplitterWindow;
    // The quick search bar; it edits replies through the commands' editor.
    hooks.createSearchBar = []() -> QWidget* {
        if (!g_window)
            return nullptr;
        g_searchBar = CreateSearchBar(*g_window, g_window->session(), g_window->selection(), g_window->replySender(),
                                      g_tree, [](const ReplyEditRequest& r) {
            return g_commands && g_commands->hooks.editReply ? g_commands->hooks.editReply(r) : false;
        });
        return g_searchBar;
    };
    hooks.searchBarText = []() -> QString {
        if (!g_searchBar || !g_searchBar->isVisible() || !g_searchBar->EditSearchEdit->isEnabled())
            return {};
        return g_searchBar->EditSearchEdit->text();
    };
    // The search again keeps its focused row focused.
    hooks.searchBarSearchAgain = [] {
        if (!g_searchBar)
            return;
        const int row = g_searchBar->vdtSearchToolList->currentIndex().row();
        if (row >= 0 && row < int(g_searchBar->rows().size()))
            g_searchBar->sEditContentNo = g_searchBar->rows()[std::size_t(row)].contentNo;
        g_searchBar->EditSearchEditChange();
        g_searchBar->sEditContentNo.clear();
    };
    // The library commands.
    hooks.PromptBindMobile = [] {
        if (g_commands)
            g_commands->PromptBindMobile();
    };
    hooks.ReloadLibraryData = [] {
        if (g_commands)
            g_commands->ReloadLibraryData();
    };
    hooks.runTreeMenuItem = [](const QString& caption) {
        if (g_commands)
            g_commands->runTreeMenuItem(caption);
    };
    hooks.popupPlateMenu = [](const QPoint& at) {
        if (g_commands)
            g_commands->pmplatePopup(at);
    };
    hooks.NcreatepaltemainClick = [] {
        if (g_commands)
            g_commands->NcreatepaltemainClick();
    };
    hooks.popupImportExportMenu = [](const QPoint& at) {
        if (g_commands)
            g_commands->popupImportExportMenu(at);
    };
    hooks.popupWxMultiOpenMenu = [](const QPoint& at) {
        if (g_commands)
            g_commands->popupWxMultiOpenMenu(at);
    };
    hooks.popupWxWorkMultiOpenMenu = [](const QPoint& at) {
        if (g_commands)
            g_commands->popupWxWorkMultiOpenMenu(at);
    };
    // Where the chat clients are.
    hooks.FindChatClientInstalls = FindChatClientInstalls;
    // The layout routines, the notices line and the tray are the window's
    // own (it fills those hooks itself when empty); the quick-reply bar's
    // hooks are filled with the reply tree (WireQuickReplyBar).
    // The bars, plate buttons, notices, attachments, docking, chat-client
    // discovery, containers, the search bar, the floating ball and the
    // address splitter join here as they are built.
    return hooks;
}
