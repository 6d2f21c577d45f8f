/*
 * Builds the reply tree of the current plate from the team or personal library tables and turns
 * the user's gestures on it into selection changes, sends, menus, drags and a hover preview.
 * InitList rebuilds the model inside a model reset from replytree::BuildRows, then expands folders
 * and focuses a row; search-box edits post a deferred rebuild that a generation counter can
 * cancel. Clicks are posted back to the main thread, where runClickAndSend updates sel_ and sends
 * through hooks.send_string or the TReplySender. The two hover timers cooperate through
 * sel_.view.HoverPreview to show and hide the preview. Drags, the paged reload and the library
 * notifications end in a rebuild of the tree or of the plate buttons.
 */
#include "mainwindow/ReplyTree.h"
#include "mainwindow/ReplySender.h"

#include "net/DragMoveContent.h"
#include "data/FlookupDM.h"
#include "core/Gcommon.h"
#include "data/JsonTables.h"
#include "net/LibraryLoad.h"
#include "core/Logger.h"
#include "mainwindow/LibraryCommandGate.h"
#include "mainwindow/ReplyTreeDelegate.h"
#include "mainwindow/ReplyTreeModel.h"
#include "mainwindow/ReplyTreeView.h"
#include "net/ServerConfig.h"
#include "data/UserHabits.h"
#include "core/WorkerPool.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <vector>

namespace {

// The reply record of a tree node, as the node holds it.
Tcontentrecord ContentRecordOf(const TMlvr_mxrDataRec& node)
{
    Tcontentrecord r;
    r.Platename = node.Platename;
    r.plateNo = node.plateNo;
    r.folderName = node.folderName;
    r.folderNo = node.folderNo;
    // The node's TitleText becomes the record's content; contentHtml is copied as the node holds
    // it, even when empty.
    r.content = node.TitleText;
    r.contentNo = node.contentNo;
    r.contentpath = node.contentpath;
    r.contentHtml = node.contentHtml;
    r.cSort = node.cSort;
    r.contentRecNo = node.contentRecNo;
    return r;
}


MemTable& currentFolders(bool team)
{
    // The session's teamLibrary flag picks the team table or the personal one.
    return team ? FlookupDM->cdsFolder_Team : FlookupDM->cdsfolder;
}

MemTable& currentContents(bool team)
{
    return team ? FlookupDM->cdsContent_Team : FlookupDM->cdsContent;
}

// Runs `f` when it goes out of scope.
template <typename F>
struct Finally {
    F f;
    // Runs in the destructor, so it fires on a normal return and during exception unwinding alike;
    // InitList relies on this to reset building_ even when the build throws.
    ~Finally() { f(); }
};
template <typename F>
Finally(F) -> Finally<F>;

void log(const Tusrinfo& user, const char* code, const QString& name)
{
    // The operation code is passed as Latin-1 text, together with the signed-in user's id and
    // number.
    WriteOperationLog(user.userId, user.userNo, QString::fromLatin1(code), name);
}

} // namespace

TReplyTree::TReplyTree(TSession& session, LibrarySelection& selection, QWidget* parent, TReplySender* sender,
                       ReplyTreePanel* panel)
    : QObject(parent), session_(session), sel_(selection), sender_(sender), panel_(panel)
{
    // The view is parented to `parent`, not to this object, so it can outlive the tree; the
    // destructor handles that case.
    vdtList = new TReplyTreeView(selection, parent);
    view_ = vdtList;
    model = vdtList->replyModel();

    // The menus are children of the view, so they are destroyed with it.
    pmadd = new QMenu(vdtList);
    pmadd->setObjectName(QStringLiteral("pmadd"));
    pmmenu = new QMenu(vdtList);
    pmmenu->setObjectName(QStringLiteral("pmmenu"));
    pmfolder = new QMenu(vdtList);
    pmfolder->setObjectName(QStringLiteral("pmfolder"));
    PmBatch = new QMenu(vdtList);
    PmBatch->setObjectName(QStringLiteral("PmBatch"));
    Nlocalcontent = pmmenu->addAction(QStringLiteral("定位到话术位置"));
    Nlocalcontent->setObjectName(QStringLiteral("Nlocalcontent"));
    Nlocalcontent->setVisible(false);
    connect(Nlocalcontent, &QAction::triggered, this, [this] { NlocalcontentClick(); });

    Timer_ShowHint = new QTimer(this);
    // The show timer is a delay before a preview; the hide timer repeats every 500 ms until
    // TimerHideHintTimer stops it.
    Timer_ShowHint->setInterval(300);
    connect(Timer_ShowHint, &QTimer::timeout, this, [this] { Timer_ShowHintTimer(); });
    TimerHideHint = new QTimer(this);
    TimerHideHint->setInterval(500);
    connect(TimerHideHint, &QTimer::timeout, this, [this] { TimerHideHintTimer(); });

    connect(vdtList, &TReplyTreeView::leftClicked, this, [this](QPoint pos) { vdtListClick(pos); });
    connect(vdtList, &TReplyTreeView::leftDoubleClicked, this, [this](QPoint pos) { vdtListDblClick(pos); });
    connect(vdtList, &TReplyTreeView::mouseDown, this,
            [this](QPoint pos, Qt::MouseButton button) { vdtListMouseDown(pos, button); });
    connect(vdtList, &TReplyTreeView::mouseUp, this, [this](QPoint pos, QPoint global, Qt::MouseButton button) {
        vdtListMouseUp(pos, global, button);
    });
    connect(vdtList, &TReplyTreeView::mouseMoved, this, [this](QPoint pos) { vdtListMouseMove(pos); });
    connect(vdtList, &QTreeView::expanded, this, [this](const QModelIndex& i) { vdtListExpanded(i, true); });
    connect(vdtList, &QTreeView::collapsed, this, [this](const QModelIndex& i) { vdtListExpanded(i, false); });
    // These std::function members capture `this`; the destructor empties them so a surviving view
    // cannot call back into a destroyed tree.
    vdtList->dragAllowed = [this](const QModelIndex& index) { return vdtListDragAllowed(index); };
    vdtList->dropAllowed = [this] { return vdtListDragOver(); };
    vdtList->replyDropped = [this](const TMlvr_mxrDataRec& target, const TMlvr_mxrDataRec& dragged) {
        vdtListDragDrop(target, dragged);
    };
}

TReplyTree::~TReplyTree()
{
    // The view may outlive this object inside the main window's client area.
    if (view_) {
        view_->dragAllowed = {};
        view_->dropAllowed = {};
        view_->replyDropped = {};
        // Only a parentless view is deleted here; a parented view is deleted by its Qt parent.
        // view_ is a QPointer, so a view already deleted shows up as null and is skipped.
        if (!view_->parent())
            delete view_.data();
    }
}

QWidget* TReplyTree::widget() const
{
    return vdtList;
}

int TReplyTree::sendIconWidth()
{
    return ReplyTreeIcons::get().send.width();
}

void TReplyTree::setContentFontSize(int points)
{
    QFont f = vdtList->font();
    f.setPointSize(points);
    vdtList->setFont(f);
    vdtList->viewport()->update();
}

QPoint TReplyTree::cursor() const
{
    // The hook lets the hover code read a chosen position instead of the real cursor.
    return hooks.cursorPos ? hooks.cursorPos() : QCursor::pos();
}

// --- Building -------------------------------------------------------------------------

void TReplyTree::InitList(const QString& plateno, const QString& searchstr, const QString& contentNo,
                          const QString& folderNo)
{
    // Without the data module nothing is rebuilt and BuildMoveCopyMenus is not called either.
    if (!FlookupDM)
        return;
    MemTable& folderTable = currentFolders(session_.teamLibrary);
    MemTable& contentTable = currentContents(session_.teamLibrary);
    // While building_ is set, vdtListExpanded records the node state but leaves CollapseFolderList
    // alone, so the build's own expand calls are not stored as user choices.
    building_ = true;
    Finally endBuild{[this] { building_ = false; }};
    bool openAll = false;
    int focusFolder = -1;
    int focusReplyFolder = -1;
    int focusReply = -1;
    try {
        {
            TReplyTreeModel::Reset reset(*model); // clears the tree; ends on every path
            // An empty plate number leaves the tree empty, because the reset has already cleared
            // it.
            if (!plateno.isEmpty()) {
                sel_.view.TreeExpanded = false;
                // With no folders loaded or no plate selected, the tree also stays empty and
                // nothing is focused.
                if (folderTable.TotalRowCount() > 0 && sel_.SelectedPlateIndex >= 0) {
                    replytree::Build build = replytree::BuildRows(folderTable, contentTable, plateno, searchstr,
                                                                  contentNo, folderNo, sel_.view.CollapseFolderList);
                    if (!build.plateHasFolders) {
                        sel_.CurFolder = Tfolderrecord();
                    } else {
                        sel_.view.TreeExpanded = build.anyExpanded;
                        // Only an unfiltered build writes the record numbers and ContentRowCount.
                        // NlocalcontentClick later uses both for its scroll position, so a search
                        // result must not overwrite them.
                        if (searchstr.isEmpty()) {
                            replytree::WriteRecNos(contentTable, build.recNos);
                            if (build.lastReplyNumber > 0)
                                sel_.view.ContentRowCount = build.lastReplyNumber;
                        }
                        reset.folders() = std::move(build.folders);
                        // During a search every folder is opened, so each match can be seen.
                        openAll = !searchstr.isEmpty();
                        focusFolder = build.focusFolder;
                        focusReplyFolder = build.focusReplyFolder;
                        focusReply = build.focusReply;
                    }
                }
            }
        }
        // Right after the reset the view only notes what is open; it lays
        // the rows out once, later.
        const auto& folders = model->folders();
        // This loop runs after the Reset block has ended, so folderIndex refers to the new rows.
        for (int i = 0; i < int(folders.size()); ++i) {
            if (openAll || folders[i].node.State == gsExpanded)
                vdtList->expand(model->folderIndex(i));
        }
        QModelIndex focus;
        // A focused reply takes precedence over a focused folder; -1 means no row was named.
        if (focusReply >= 0)
            focus = model->replyIndex(focusReplyFolder, focusReply);
        else if (focusFolder >= 0)
            focus = model->folderIndex(focusFolder);
        if (focus.isValid()) {
            vdtList->setCurrentIndex(focus);
            vdtList->scrollTo(focus);
        }
    } catch (const std::exception& e) {
        // Build errors are logged and not rethrown; the move/copy menus below are still rebuilt.
        WriteLog(QStringLiteral("InitList err: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    if (hooks.BuildMoveCopyMenus)
        hooks.BuildMoveCopyMenus();
}

void TReplyTree::vdtListExpanded(const QModelIndex& index, bool expanded)
{
    TMlvr_mxrDataRec* node = model->node(index);
    // Only folder rows keep an expanded state; reply rows are ignored.
    if (!node || !node->IsRoot)
        return;
    node->State = expanded ? gsExpanded : gsCollapsed;
    // The build opens folders itself; only the user's choice is kept.
    if (building_)
        return;
    // CollapseFolderList is passed to BuildRows, so a folder the user closed stays closed across
    // rebuilds; the contains check keeps duplicates out of the list.
    if (expanded)
        sel_.view.CollapseFolderList.removeAll(node->folderNo);
    else if (!sel_.view.CollapseFolderList.contains(node->folderNo))
        sel_.view.CollapseFolderList.append(node->folderNo);
}

void TReplyTree::update_Expanded_status(const QString& folderno, bool isExpanded)
{
    if (!FlookupDM)
        return;
    MemTable& folders = currentFolders(session_.teamLibrary);
    const bool filtered = folders.Filtered();
    // The filter is switched off so that Locate can also find a folder the current filter hides,
    // and is switched back afterwards. An unknown folder number writes nothing.
    folders.SetFiltered(false);
    if (folders.Locate(QStringLiteral("folderNo"), folderno)) {
        folders.FieldByName(QStringLiteral("isExpanded")).SetBoolean(isExpanded);
        folders.Post();
    }
    folders.SetFiltered(filtered);
}

// --- Plates ----------------------------------------------------------------------------------

void TReplyTree::showbtnmain2(int iIndex, const QString& sPlate_No)
{
    // Without a panel there are no plate buttons to rebuild.
    if (panel_)
        panel_->showPlates(iIndex, sPlate_No);
}

// --- Search box -----------------------------------------------------------------------------

void TReplyTree::bindSearchEdit(QLineEdit* mlsearchedt)
{
    // The event filter is removed from the previously bound box before the new box is bound.
    if (searchEdit_)
        searchEdit_->removeEventFilter(this);
    searchEdit_ = mlsearchedt;
    if (!mlsearchedt)
        return;
    connect(mlsearchedt, &QLineEdit::textChanged, this, [this](const QString& text) { mlsearchedtChange(text); });
    connect(mlsearchedt, &QLineEdit::returnPressed, this, [this] { mlsearchedtKeyPress(Qt::Key_Return); });
    mlsearchedt->installEventFilter(this);
    // The clear button shows only while the box holds non-blank text.
    mlsearchedt->setClearButtonEnabled(!mlsearchedt->text().trimmed().isEmpty());
}

bool TReplyTree::eventFilter(QObject* watched, QEvent* event)
{
    // A left-button release on the search box is logged as a click; the event is still passed on
    // and never consumed.
    if (watched == searchEdit_ && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        mlsearchedtClick();
    return QObject::eventFilter(watched, event);
}

void TReplyTree::mlsearchedtChange(const QString& text)
{
    // Any edit drops the located-row highlight that NlocalcontentClick set.
    sel_.LocatedRecNo = 0;
    // The space-separated words are handed to the view, which highlights them when it paints rows.
    vdtList->searchWords = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    vdtList->viewport()->update();
    if (searchEdit_)
        searchEdit_->setClearButtonEnabled(!text.trimmed().isEmpty());
    // While the attachment panel is visible, the text filters its list and the tree is not
    // rebuilt.
    if (hooks.attachmentPanelVisible && hooks.attachmentPanelVisible()) {
        if (hooks.FilterAttachmentList)
            hooks.FilterAttachmentList(text);
        return;
    }
    // A newer keystroke replaces a build that has not run yet.
    const std::uint64_t generation = ++searchGeneration_;
    QPointer<TReplyTree> self(this);
    const QString upper = text.toUpper();
    // Example: typing "ab" quickly posts job 1 and then job 2; when job 1 runs, searchGeneration_
    // is already 2, so it returns and only job 2 builds with "AB". The QPointer also drops the job
    // if the tree has been destroyed.
    AppWorkers().postToMain([self, generation, upper] {
        if (!self || generation != self->searchGeneration_)
            return;
        // sMoveContentNo is passed as the row to focus.
        self->InitList(self->sel_.CurPlate.no, upper, self->sel_.view.sMoveContentNo, QString());
    });
}

void TReplyTree::mlsearchedtKeyPress(int key)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return;
    // Bumping the generation drops any deferred build still pending for typed text, and the build
    // below runs at once, with no row focused.
    ++searchGeneration_;
    InitList(sel_.CurPlate.no, searchEdit_ ? searchEdit_->text().toUpper() : QString(), QString(), QString());
}

void TReplyTree::mlsearchedtClick()
{
    log(session_.user, "240000", QStringLiteral("搜索框"));
}

// --- Gestures -------------------------------------------------------------------------------

void TReplyTree::vdtListClick(const QPoint& pos)
{
    const QModelIndex index = vdtList->indexAt(pos);
    TMlvr_mxrDataRec* node = model->node(index);
    // The send-icon record is reset on every click, so only the latest click can suppress a
    // double-click's send.
    lastClickOnSendIcon_ = false;
    lastClickIndex_ = QPersistentModelIndex();
    if (!sel_.BatchMode) {
        // The icon band runs from x 5 to sendIconWidth()+5 inclusive, and only reply rows count.
        if (node && !node->IsRoot && pos.x() >= 5 && pos.x() <= sendIconWidth() + 5) {
            lastClickOnSendIcon_ = true;
            lastClickIndex_ = index;
        }
        clickandSend(false, pos);
        return;
    }
    if (!node)
        return;
    // In batch mode a folder row toggles the expansion of the current index, which may differ from
    // the clicked row.
    if (node->IsRoot) {
        const QModelIndex focused = vdtList->currentIndex();
        if (focused.isValid())
            vdtList->setExpanded(focused, !vdtList->isExpanded(focused));
    } else {
        // A reply row toggles its batch mark, and only that row's rectangle is repainted.
        node->isSelected = !node->isSelected;
        vdtList->viewport()->update(vdtList->visualRect(index));
    }
}

void TReplyTree::vdtListDblClick(const QPoint& pos)
{
    if (sel_.BatchMode)
        return;
    // The first click of this double-click already sent the reply from the
    // send icon: one gesture sends once.
    const bool alreadySent = lastClickOnSendIcon_ && lastClickIndex_.isValid()
                             && QModelIndex(lastClickIndex_) == vdtList->indexAt(pos);
    // The record is cleared so that a later double-click is not suppressed by this gesture.
    lastClickOnSendIcon_ = false;
    lastClickIndex_ = QPersistentModelIndex();
    clickandSend(true, pos, alreadySent);
}

void TReplyTree::clickandSend(bool doubleClick, const QPoint& pos, bool sendSuppressed)
{
    QPointer<TReplyTree> self(this);
    // The work runs later on the main thread; if the tree is gone by then, the QPointer drops it.
    AppWorkers().postToMain([self, doubleClick, pos, sendSuppressed] {
        if (self)
            self->runClickAndSend(doubleClick, pos, sendSuppressed);
    });
}

void TReplyTree::runClickAndSend(bool doubleClick, const QPoint& pos, bool sendSuppressed)
{
    // The node is looked up again at run time; no row at that position means nothing happens.
    const TMlvr_mxrDataRec* node = vdtList->nodeAt(pos);
    if (!node)
        return;
    // CurFolder is updated for folder rows and reply rows alike.
    sel_.CurFolder.name = node->folderName;
    sel_.CurFolder.no = node->folderNo;
    sel_.CurFolder.fsort = node->fsort;
    // A folder row clears CurContent except for contentRecNo, toggles the current index's
    // expansion and never sends.
    if (node->IsRoot) {
        const int recNo = sel_.CurContent.contentRecNo;
        sel_.CurContent = Tcontentrecord();
        sel_.CurContent.contentRecNo = recNo;
        const QModelIndex focused = vdtList->currentIndex();
        if (focused.isValid())
            vdtList->setExpanded(focused, !vdtList->isExpanded(focused));
        return;
    }
    // contentRecNo is carried over from the previous CurContent rather than taken from the node.
    const int recNo = sel_.CurContent.contentRecNo;
    sel_.CurContent = ContentRecordOf(*node);
    // An empty HTML body falls back to the title text, so the send always has the row's text.
    if (sel_.CurContent.contentHtml.isEmpty())
        sel_.CurContent.contentHtml = node->TitleText;
    sel_.CurContent.contentRecNo = recNo;

    const targetinfo target = sel_.CurTarget.snapshot();
    // With no chat window (hwnd 0), or when the double-click's first click already sent, the row
    // is only selected.
    if (target.hwnd == 0 || sendSuppressed)
        return;
    bool post = true;
    // A single click sends only inside the icon band and always presses send; a double-click sends
    // anywhere on the row and presses send unless DblClickContentFlag is 1, in which case the text
    // is only pasted.
    if (!doubleClick) {
        if (pos.x() < 5 || pos.x() > sendIconWidth() + 5)
            return; // a click beside the send icon only selects
        log(session_.user, "250001", QStringLiteral("话术区一键发送"));
    } else {
        log(session_.user, "250002", QStringLiteral("话术区双击发送"));
        post = ReadPcUserHabits().DblClickContentFlag != 1;
    }
    // The hook takes precedence over the sender; with neither, nothing is sent.
    if (hooks.send_string)
        hooks.send_string(target.hwnd, target.kind, target.btnx, target.btny, sel_.CurContent.contentHtml, post);
    else if (sender_)
        sender_->send_string(target.hwnd, target.kind, target.btnx, target.btny, sel_.CurContent.contentHtml, post);
}

void TReplyTree::vdtListMouseDown(const QPoint&, Qt::MouseButton)
{
    // A press cancels a pending preview and hides a visible one.
    Timer_ShowHint->stop();
    if (hooks.previewVisible && hooks.previewVisible() && hooks.hidePreview)
        hooks.hidePreview();
}

void TReplyTree::vdtListMouseUp(const QPoint& pos, const QPoint& globalPos, Qt::MouseButton button)
{
    // A release of any button clears the located-row highlight; only a right release opens a menu.
    sel_.LocatedRecNo = 0;
    vdtList->viewport()->update();
    if (button != Qt::RightButton)
        return;
    // The menu opens 30 px to the left of the cursor.
    const QPoint at = globalPos - QPoint(30, 0);
    const TMlvr_mxrDataRec* node = vdtList->nodeAt(pos);
    // Empty area opens pmfolder even in batch mode.
    if (!node) {
        popup(pmfolder, at);
        return;
    }
    // The current folder is set before the menu opens, so the menu's commands act on the row
    // clicked.
    sel_.CurFolder.name = node->folderName;
    sel_.CurFolder.no = node->folderNo;
    sel_.CurFolder.fsort = node->fsort;
    if (node->IsRoot) {
        popup(sel_.BatchMode ? PmBatch : pmadd, at);
        return;
    }
    // Unlike runClickAndSend, contentRecNo comes from the node here and an empty HTML body is not
    // filled in from the title.
    sel_.CurContent = ContentRecordOf(*node);
    popup(sel_.BatchMode ? PmBatch : pmmenu, at);
}

void TReplyTree::popup(QMenu* menu, const QPoint& globalPos)
{
    Timer_ShowHint->stop();
    if (hooks.beforeMenu)
        hooks.beforeMenu(menu);
    // Nlocalcontent's visibility is set after beforeMenu runs, so it overrides whatever beforeMenu
    // did to it; the last argument says whether the search box holds non-blank text.
    if (menu == pmmenu)
        Nlocalcontent->setVisible(
            mayOffer(LibraryItem::Nlocalcontent, session_, searchEdit_ && !searchEdit_->text().trimmed().isEmpty()));
    if (hooks.popupMenu) {
        hooks.popupMenu(menu, globalPos);
        return;
    }
    const QList<QAction*> actions = menu->actions();
    // Without the hook, a menu with no visible item is not opened at all.
    if (std::any_of(actions.begin(), actions.end(), [](QAction* a) { return a->isVisible(); }))
        menu->popup(globalPos);
}

// --- Hover preview ---------------------------------------------------------------------------

void TReplyTree::vdtListMouseMove(const QPoint& pos)
{
    const TMlvr_mxrDataRec* node = vdtList->nodeAt(pos);
    if (!node)
        return;
    const auto hide = [this] {
        if (hooks.hidePreview)
            hooks.hidePreview();
    };
    // Example with an icon 16 px wide: band is 21; x 5..20 is the send icon; x 22 and beyond may
    // start a preview; x up to 4 and x exactly 21 fall to the last branch.
    const int band = sendIconWidth() + 5;
    if (node->IsRoot) {
        vdtList->viewport()->setCursor(Qt::ArrowCursor);
        hide();
        sel_.view.HoverPreview.oldtxt.clear();
    } else if (pos.x() > 4 && pos.x() < band) {
        vdtList->viewport()->setCursor(Qt::PointingHandCursor);
        Timer_ShowHint->stop();
        hide();
        sel_.view.HoverPreview.oldtxt.clear();
    } else {
        vdtList->viewport()->setCursor(Qt::ArrowCursor);
        if (pos.x() > band && !node->TitleText.isEmpty() && node->TitleText != sel_.view.HoverPreview.oldtxt) {
            // The timer is not restarted while it runs, so the 300 ms count from the first move
            // over new text.
            if (!Timer_ShowHint->isActive())
                Timer_ShowHint->start();
        } else if (node->TitleText != sel_.view.HoverPreview.oldtxt && hooks.previewExists && hooks.previewExists()) {
            Timer_ShowHint->stop();
            sel_.view.HoverPreview.sLastNo.clear();
            hide();
            sel_.view.HoverPreview.oldtxt.clear();
        }
    }
}

bool TReplyTree::isTreeWidget(QWidget* w) const
{
    // The viewport and other children of the view also count as the tree.
    return w && (w == vdtList || vdtList->isAncestorOf(w));
}

bool TReplyTree::isFileListWidget(QWidget* w) const
{
    QWidget* list = hooks.fileList ? hooks.fileList() : nullptr;
    return w && list && (w == list || list->isAncestorOf(w));
}

void TReplyTree::Timer_ShowHintTimer()
{
    // The timer stops itself, so each tick needs a fresh mouse move to start it again.
    Timer_ShowHint->stop();
    QPointer<TReplyTree> self(this);
    AppWorkers().postToMain([self] {
        if (!self)
            return;
        const QPoint global = self->cursor();
        QWidget* under = QApplication::widgetAt(global);
        std::optional<TMlvr_mxrDataRec> node;
        if (self->isTreeWidget(under)) {
            if (const TMlvr_mxrDataRec* n = self->vdtList->nodeAt(self->vdtList->viewport()->mapFromGlobal(global)))
                node = *n;
        } else if (self->isFileListWidget(under)) {
            if (self->hooks.fileListNodeAt)
                node = self->hooks.fileListNodeAt(global);
        } else {
            self->Timer_ShowHint->stop();
            self->sel_.view.HoverPreview.sLastNo.clear();
            return;
        }
        if (!node || node->IsRoot)
            return;
        self->sel_.view.HoverPreview.sRowNo = node->contentNo;
        // A preview needs two ticks on the same row. The first tick only records sLastNo; the next
        // move restarts the timer, and the second tick finds sLastNo equal to sRowNo, shows the
        // preview, stores oldtxt so further moves over this row start nothing, and starts the hide
        // timer.
        if (self->sel_.view.HoverPreview.sLastNo != self->sel_.view.HoverPreview.sRowNo) {
            self->sel_.view.HoverPreview.bShow = false;
        } else if (!self->sel_.view.HoverPreview.bShow) {
            self->sel_.view.HoverPreview.bShow = true;
            if (self->hooks.showPreview)
                self->hooks.showPreview(node->contentHtml);
            self->sel_.view.HoverPreview.oldtxt = node->TitleText;
            self->TimerHideHint->start();
        }
        self->sel_.view.HoverPreview.sLastNo = self->sel_.view.HoverPreview.sRowNo;
    });
}

void TReplyTree::TimerHideHintTimer()
{
    // While the panel is reduced to the floating ball, the preview is left as it is and the timer
    // keeps repeating.
    if (panel_ && panel_->floatingBallShown())
        return;
    QPointer<TReplyTree> self(this);
    AppWorkers().postToMain([self] {
        if (!self)
            return;
        QWidget* under = QApplication::widgetAt(self->cursor());
        const ReplyTreeHooks& h = self->hooks;
        // With no widget under the cursor, for example when it is outside the application, the
        // preview stays.
        if (!(h.previewExists && h.previewExists()) || !under)
            return;
        if (self->isTreeWidget(under) || self->isFileListWidget(under) || (h.isPreviewWidget && h.isPreviewWidget(under)))
            return;
        if (h.hidePreview)
            h.hidePreview();
        // Clearing oldtxt lets the same row start a preview again; the timer stops only once the
        // preview is hidden.
        self->sel_.view.HoverPreview.oldtxt.clear();
        self->sel_.view.HoverPreview.oldtxt2.clear();
        self->TimerHideHint->stop();
    });
}

void TReplyTree::HideTreeHit()
{
    if (hooks.previewExists && hooks.previewExists() && hooks.hidePreview)
        hooks.hidePreview();
}

// --- Dragging ------------------------------------------------------------------------------------

bool TReplyTree::vdtListDragAllowed(const QModelIndex& index) const
{
    const TMlvr_mxrDataRec* node = model->node(index);
    // Only reply rows can be dragged, never in batch mode, and only with the DragContent
    // permission.
    if (!node || node->IsRoot || sel_.BatchMode)
        return false;
    return mayRun(LibraryItem::DragContent, session_);
}

bool TReplyTree::vdtListDragOver() const
{
    return mayRun(LibraryItem::DropContent, session_);
}

void TReplyTree::vdtListDragDrop(const TMlvr_mxrDataRec& target, const TMlvr_mxrDataRec& dragged)
{
    // Folder rows, rows without a content number, and a missing data module end the drop.
    if (dragged.IsRoot || dragged.contentNo.isEmpty() || !FlookupDM)
        return;
    const bool sameFolder = target.folderNo == dragged.folderNo;
    if (sameFolder && target.IsRoot)
        return; // onto its own folder row
    if (!target.IsRoot && target.contentNo == dragged.contentNo)
        return; // onto itself
    // sMoveContentNo is held only during the move and the plate rebuild below; the Finally clears
    // it on every return.
    sel_.view.sMoveContentNo = dragged.contentNo;
    Finally clearMove{[this] { sel_.view.sMoveContentNo.clear(); }};
    const bool team = session_.teamLibrary;
    MemTable rows;
    bool moved = false;
    // An empty target content number means the reply was dropped on a folder row; an empty folder
    // number means it stays in its own folder.
    dragMoveContent(dragged.contentNo, target.IsRoot ? QString() : target.contentNo,
                    sameFolder ? QString() : target.folderNo, rows, moved);
    if (!moved || !FlookupDM)
        return;
    // The returned rows go into the table of the library that was shown when the drop began,
    // captured in `team`.
    if (rows.RecordCount() > 0)
        ReplaceContentRows(team ? FlookupDM->cdsContent_Team : FlookupDM->cdsContent, rows);
    // If the shown library changed during the move, only the table is updated and the plate
    // buttons are not rebuilt.
    if (team == session_.teamLibrary)
        showbtnmain2(0, sel_.s_PlateNo);
}

// --- Locating a found reply --------------------------------------------------------------------

void TReplyTree::NlocalcontentClick()
{
    ++searchGeneration_; // a build still pending for the old text is dropped
    InitList(sel_.CurPlate.no, QString(), QString(), QString());
    if (searchEdit_) {
        // Blocking signals stops clear() from firing textChanged, which would post a search build.
        const QSignalBlocker quiet(searchEdit_.data());
        searchEdit_->clear();
        searchEdit_->setClearButtonEnabled(false);
    }
    vdtList->searchWords.clear();
    sel_.LocatedRecNo = sel_.CurContent.contentRecNo;
    // The layout is forced first so that the scroll bar's maximum is up to date.
    vdtList->ensureLaidOut();
    QScrollBar* bar = vdtList->verticalScrollBar();
    if (bar->maximum() != 0 && sel_.view.ContentRowCount != 0) {
        // Example: maximum 1000, ContentRowCount 200 and record 30 give 1000/200 = 5, so p = 150;
        // with rows 20 px high the threshold is 50, so the bar moves to 150. Record 5 gives 25,
        // below 50, so the bar moves to the top.
        const int p = sel_.LocatedRecNo * (bar->maximum() / sel_.view.ContentRowCount);
        bar->setValue(p >= 2.5 * vdtList->rowHeight() ? p : 0);
    }
    vdtList->viewport()->update();
}

// --- Paged reload ----------------------------------------------------------------------------------

void TReplyTree::SurpluschatData(MemTable& cdsFolderData, MemTable& cdsContentData, bool bteam, int iIndex)
{
    // A table with no fields ends the reload before the panel is touched.
    if (cdsFolderData.FieldCount() == 0)
        return;
    if (panel_)
        panel_->setClientAreaEnabled(false);
    const bool folderFiltered = cdsFolderData.Filtered();
    const bool contentFiltered = cdsContentData.Filtered();
    {
        QPointer<TReplyTree> self(this);
        // The restore runs even if the load throws; it holds a QPointer because processEvents can
        // destroy the tree, and it captures the tables by reference.
        Finally restore{[&, self] {
            if (!self)
                return;
            if (self->panel_)
                self->panel_->setClientAreaEnabled(true);
            cdsFolderData.SetFiltered(folderFiltered);
            cdsContentData.SetFiltered(contentFiltered);
            if (self->panel_)
                self->panel_->hideLoadProgress();
        }};
        cdsFolderData.SetFiltered(false);
        cdsContentData.SetFiltered(false);
        if (panel_)
            panel_->showLoadProgress(QString(), 50);
        if (bteam) {
            if (panel_)
                panel_->showLoadProgress(QStringLiteral("正在加载数据(团队)..."), 50);
            // processEvents lets the caption paint before the blocking load begins.
            QCoreApplication::processEvents();
        } else {
            QCoreApplication::processEvents();
            if (panel_)
                panel_->showLoadProgress(QStringLiteral("正在加载数据(个人)..."), 50);
        }
        try {
            GetAllchatContent(cdsContentData, bteam);
        } catch (const std::exception& e) {
            WriteLog(QStringLiteral("SurpluschatData err: %1").arg(QString::fromLocal8Bit(e.what())));
        }
    }
    // The plate buttons are rebuilt only after the restore scope has closed, with the client area
    // enabled and the filters back in place, and only if the shown library is still the one that
    // was reloaded.
    if (bteam == session_.teamLibrary)
        showbtnmain2(iIndex, sel_.s_PlateNo);
}

// --- Library notifications ------------------------------------------------------------------------

void TReplyTree::OnFolderExpanded(const QString& folderNo)
{
    // Only the opened state is stored here; no call in this code stores a closed state through
    // this path.
    update_Expanded_status(folderNo, true);
}

void TReplyTree::OnLibraryChanged()
{
    InitList(sel_.CurPlate.no, QString(), QString(), QString());
}

void TReplyTree::OnFolderJobDone(bool reloadNeeded)
{
    if (panel_) {
        // The panel is enabled again before the rebuild; the full reload, when requested, runs
        // last.
        panel_->setPanelEnabled(true);
        panel_->hideLoadProgress();
    }
    InitList(sel_.CurPlate.no, QString(), QString(), QString());
    if (reloadNeeded && hooks.ReloadLibraryData)
        hooks.ReloadLibraryData();
}
