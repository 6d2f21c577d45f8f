#include "mainwindow/MainWindowWiring.h"
#include "core/ModalDialogs.h"

#include "dialogs/HtmlEditForm.h"
#include "dialogs/Ufrmfast.h"
#include "dialogs/Uhint.h"
#include "dialogs/Ukefu.h"
#include "dialogs/UfrmSplitAddress.h"
#include "mainwindow/AttachmentArea.h"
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

#include <memory>

namespace {

// The parts of one panel that its hooks reach: made with the hooks, filled
// when the window makes its reply tree; each lives as long as the window.
struct PanelParts {
    QPointer<TFrmmaintamsel> window;
    QPointer<TReplyTree> tree;
    QPointer<TLibraryCommands> commands;
    QPointer<TAttachmentPanel> attachments;
    QPointer<TSearchToolFrm> searchBar;
};
using Parts = std::shared_ptr<PanelParts>;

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

// The reply tree in the client area of the window it reaches, bound to the
// search box.
QWidget* CreateReplyTree(TFrmmaintamsel& w, const Parts& parts)
{
    auto* tree = new TReplyTree(w.session(), w.selection(), &w, &w.replySender(), &w.treePanel());
    parts->tree = tree;
    parts->window = &w;
    tree->bindSearchEdit(w.searchEdit());
    tree->setContentFontSize(ContentFontSize);
    QPointer<TFrmmaintamsel> win(&w);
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
    // The library commands and their menus; the tree's menus show their
    // items as the gate allows.
    auto* commands = new TLibraryCommands(w.commandsPanel(), w.replySender(), *tree, w.selection());
    parts->commands = commands;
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
    commands->hooks.editReply = [&session = w.session(), parts](const ReplyEditRequest& r) {
        QPointer<THtmlEditForm> editor =
            new THtmlEditForm(session, parts->window, r.contentNo, r.content, r.contentPath, r.contentHtml, r.cSort,
                              r.cFolderNo, r.cFolderName, r.cPlateNo, r.cPlateName, r.labelName, r.labelColor,
                              r.hotKeys);
        editor->showSettingsPage = [parts](int page) {
            if (parts->window)
                parts->window->showUseinfoFrm(page);
        };
        if (parts->window)
            editor->uploadStop = &parts->window->longWorkStop();
        const bool saved = ExecModalDialog(*editor) == QDialog::Accepted;
        delete editor;
        return saved;
    };
    // Export and import of the library.
    InstallLibraryFileCommands(w, *tree, *commands);
    QPointer<TLibraryCommands> cmds(commands);
    WireQuickReplyBar(w, cmds);
    // Moving and copying to other plates and libraries; batch mode.
    auto* moveCopy = new TMoveCopyMenus(w.moveCopyPanel(), *tree, w.selection());
    moveCopy->hooks.stop = &w.longWorkStop();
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
    fileParts.refreshButton = w.refreshButton();
    fileParts.searchEdit = w.searchEdit();
    fileParts.stop = &w.longWorkStop();
    fileParts.fontSize = [] { return ContentFontSize; };
    // The panel is the window's child: the window outlives it.
    fileParts.pool = [&w]() -> WorkerPool& { return w.pool(); };
    fileParts.rebuildTree = [&w](const QString& plateNo) {
        if (w.hooks().InitList)
            w.hooks().InitList(plateNo, QString(), QString(), QString());
    };
    auto* attachments =
        new TAttachmentPanel(w, *w.attachmentArea(), w.session(), w.replySender(), tree, w.selection(),
                             std::move(fileParts));
    parts->attachments = attachments;
    QPointer<TAttachmentPanel> files(attachments);
    tree->hooks.attachmentPanelVisible = [win] { return win && win->attachmentArea()->isVisible(); };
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
            files->FilterAttachmentList(win ? win->searchEdit()->text() : QString(), files->sFileSelCode);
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
    auto parts = std::make_shared<PanelParts>();
    hooks.createReplyTree = [parts](TFrmmaintamsel& w) { return CreateReplyTree(w, parts); };
    // The sync is posted to a worker; its start belongs to the main thread.
    hooks.AsynFiles = [parts] {
        QMetaObject::invokeMethod(
            qApp,
            [parts] {
                if (parts->attachments)
                    parts->attachments->AsynFiles();
            },
            Qt::QueuedConnection);
    };
    hooks.attachmentSyncRunning = [parts] { return parts->attachments && parts->attachments->syncRunning(); };
    // The "全部" tab's own click: the selected type, the tab's colour and the
    // list with the search box's text go together.
    hooks.showAllAttachments = [parts] {
        if (parts->attachments)
            parts->attachments->btn_FileAllClick(parts->attachments->panbtnAllFile);
    };
    hooks.setTreeFontSize = [parts](int size) {
        if (parts->tree)
            parts->tree->setContentFontSize(size);
    };
    hooks.hideTreeHint = [parts] {
        if (parts->tree)
            parts->tree->HideTreeHit();
    };
    hooks.InitList = [parts](const QString& plateno, const QString& searchstr, const QString& contentNo,
                        const QString& folderNo) {
        if (parts->tree)
            parts->tree->InitList(plateno, searchstr, contentNo, folderNo);
    };
    hooks.mlsearchedtKeyPress = [parts](int key) {
        if (parts->tree)
            parts->tree->mlsearchedtKeyPress(key);
    };
    // The plate buttons and the team tab are the window's.
    hooks.showbtnmain2 = [parts](int iIndex, const QString& plateNo) {
        if (parts->window)
            parts->window->showbtnmain2(iIndex, plateNo);
    };
    hooks.btnTeamClick = [parts] {
        if (parts->window)
            parts->window->showTeamLibrary();
    };
    // The tree's build says whether a folder is open; the button follows it.
    hooks.treeExpanded = [parts] { return parts->tree && parts->tree->selection().view.TreeExpanded; };
    hooks.setTreeExpanded = [parts](bool expand) {
        auto* view = parts->tree ? qobject_cast<QTreeView*>(parts->tree->widget()) : nullptr;
        if (!view || !view->model())
            return;
        // Folder by folder, so that the tree keeps each folder's state (and
        // the next build opens them as the user left them).
        QAbstractItemModel* model = view->model();
        for (int row = 0; row < model->rowCount(); ++row)
            view->setExpanded(model->index(row, 0), expand);
        parts->tree->selection().view.TreeExpanded = expand;
    };
    // The notices and the customer-service contact, and the console's
    // address: jobs of the program window's pool, so its stop waits for them.
    hooks.startNoticeThread = [](TFrmmaintamsel& w, bool isGetkefuinfo) {
        TSystemNoticeDataThread::Start(w.pool(), &w, isGetkefuinfo);
    };
    hooks.fetchWebConsoleUrl = [](TFrmmaintamsel& w) { getHturl(w.pool()); };
    // The settings window from the settings button and the hotkey dialog.
    hooks.runSettingsWindow = [parts](int page) {
        return parts->window ? RunSettingsWindow(*parts->window, page) : false;
    };
    // The customer-service card under the contact button.
    hooks.makeKefuCard = MakeKefuCard;
    // The floating ball in place of the minimised panel; the address
    // splitter from the tool button and the clipboard watcher.
    hooks.createFloatingBall = [](TFrmmaintamsel& w) -> QWidget* { return CreateFloatingBall(w); };
    hooks.OpenAddressSplitter = OpenAddressSplitterWindow;
    // The quick search bar; it edits replies through the commands' editor.
    hooks.createSearchBar = [parts]() -> QWidget* {
        if (!parts->window)
            return nullptr;
        TFrmmaintamsel& w = *parts->window;
        parts->searchBar =
            CreateSearchBar(w, w.session(), w.selection(), w.replySender(), parts->tree, [parts](const ReplyEditRequest& r) {
                return parts->commands && parts->commands->hooks.editReply ? parts->commands->hooks.editReply(r) : false;
            });
        return parts->searchBar;
    };
    hooks.searchBarText = [parts]() -> QString {
        if (!parts->searchBar || !parts->searchBar->isVisible() || !parts->searchBar->EditSearchEdit->isEnabled())
            return {};
        return parts->searchBar->EditSearchEdit->text();
    };
    // The search again keeps its focused row focused.
    hooks.searchBarSearchAgain = [parts] {
        if (!parts->searchBar)
            return;
        const int row = parts->searchBar->vdtSearchToolList->currentIndex().row();
        if (row >= 0 && row < int(parts->searchBar->rows().size()))
            parts->searchBar->sEditContentNo = parts->searchBar->rows()[std::size_t(row)].contentNo;
        parts->searchBar->EditSearchEditChange();
        parts->searchBar->sEditContentNo.clear();
    };
    // The library commands.
    hooks.PromptBindMobile = [parts] {
        if (parts->commands)
            parts->commands->PromptBindMobile();
    };
    hooks.ReloadLibraryData = [parts] {
        if (parts->commands)
            parts->commands->ReloadLibraryData();
    };
    hooks.runTreeMenuItem = [parts](const QString& caption) {
        if (parts->commands)
            parts->commands->runTreeMenuItem(caption);
    };
    hooks.popupPlateMenu = [parts](const QPoint& at) {
        if (parts->commands)
            parts->commands->pmplatePopup(at);
    };
    hooks.NcreatepaltemainClick = [parts] {
        if (parts->commands)
            parts->commands->NcreatepaltemainClick();
    };
    hooks.popupImportExportMenu = [parts](const QPoint& at) {
        if (parts->commands)
            parts->commands->popupImportExportMenu(at);
    };
    hooks.popupWxMultiOpenMenu = [parts](const QPoint& at) {
        if (parts->commands)
            parts->commands->popupWxMultiOpenMenu(at);
    };
    hooks.popupWxWorkMultiOpenMenu = [parts](const QPoint& at) {
        if (parts->commands)
            parts->commands->popupWxWorkMultiOpenMenu(at);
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
