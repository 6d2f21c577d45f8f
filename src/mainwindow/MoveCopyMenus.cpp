/*
 * Builds the move and copy submenus of the reply tree's menus and the batch menu, and runs the
 * transfer a menu item picks. BuildMoveCopyMenus and BuildBatchMoveCopyMenus only mark menus
 * stale; ensureBuilt refills a stale menu from the lookup tables when it is about to show.
 * TransferMenuItems turns plates and folders into an item tree whose leaves carry a
 * TransferTarget, and a leaf's click reaches MoveCopyMenuClick, which checks the command gate and
 * sends the matching server call. Batch marks live on the tree model's reply nodes;
 * CollectMarkedContents gathers them for batch move, copy and delete.
 */
#include "mainwindow/MoveCopyMenus.h"

#include "core/Gcommon.h"
#include "core/MessageSink.h"
#include "core/TextHelpers.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "mainwindow/LibraryCommandGate.h"
#include "mainwindow/LibraryCommands.h"
#include "mainwindow/LibraryRecords.h"
#include "mainwindow/ReplyTree.h"
#include "mainwindow/ReplyTreeModel.h"
#include "net/LibraryTransfer.h"
#include "net/LibraryWrites.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QScrollBar>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

// The order here fixes the slots of menus_ and stale_: slots 0 to 3 are the tree's reply and
// folder menus, 4 and 5 the batch menu's; slot() maps a parent kind to its index.
constexpr std::array<int, 6> kParents{kReplyMove, kReplyCopy, kFolderMove, kFolderCopy, kBatchMove, kBatchCopy};

// Folder move and copy target a plate, so their menus stop at plates; reply and batch menus show
// each plate's folders beneath it.
bool listsFolders(int parent)
{
    return parent != kFolderMove && parent != kFolderCopy;
}

struct PlateRow {
    QString no;
    QString name;
    qint32 sort = 0;
};

// A missing plateNo or name column gives an empty list; a missing sort column gives every row 0,
// so the stable sort keeps stored order. Example: sorts 2, 1, 1 come out as the two 1s in stored
// order, then the 2.
QList<PlateRow> platesOf(const MemTable& table, bool bySort)
{
    QList<PlateRow> rows;
    MemTable t(table); // every stored row in stored order
    const int cNo = t.FieldIndex(QStringLiteral("plateNo"));
    const int cName = t.FieldIndex(QStringLiteral("name"));
    const int cSort = t.FieldIndex(QStringLiteral("sort"));
    if (cNo < 0 || cName < 0)
        return rows;
    for (t.First(); !t.Eof(); t.Next())
        rows.append({t.Field(cNo).AsString(), t.Field(cName).AsString(), cSort >= 0 ? t.Field(cSort).AsInteger() : 0});
    if (bySort)
        std::stable_sort(rows.begin(), rows.end(), [](const PlateRow& a, const PlateRow& b) { return a.sort < b.sort; });
    return rows;
}

// With folder-listing parents each plate becomes a submenu of its folders. A plate with no
// folders, or a folder table lacking any of the three columns, becomes a clickable leaf whose
// target carries an error text that MoveCopyMenuClick shows instead of transferring.
QList<TransferMenuItem> plateItems(int parent, const MemTable& plates, const MemTable& folders, bool bySort,
                                   const QString& targetType)
{
    QList<TransferMenuItem> items;
    MemTable f(folders);
    const int cNo = f.FieldIndex(QStringLiteral("folderNo"));
    const int cName = f.FieldIndex(QStringLiteral("folderName"));
    const int cPlate = f.FieldIndex(QStringLiteral("fPlateNo"));
    for (const PlateRow& plate : platesOf(plates, bySort)) {
        TransferMenuItem item;
        item.name = plate.name;
        // At plate level the folder fields stay empty; folder move and copy use this target as it
        // is.
        item.target = {parent, plate.no, plate.name, {}, {}, targetType, {}};
        if (!listsFolders(parent)) {
            item.clickable = true;
        } else {
            // The column checks sit in the loop condition, so a missing column ends the loop
            // before any row is read.
            for (f.First(); cNo >= 0 && cName >= 0 && cPlate >= 0 && !f.Eof(); f.Next()) {
                if (f.Field(cPlate).AsString() != plate.no)
                    continue;
                TransferMenuItem folder;
                folder.name = f.Field(cName).AsString();
                folder.clickable = true;
                folder.target = {parent, plate.no, plate.name, f.Field(cNo).AsString(), folder.name, targetType, {}};
                item.children.append(folder);
            }
            if (item.children.isEmpty()) {
                item.clickable = true;
                item.target.error = QStringLiteral("请先到[%1]页签下创建文件夹").arg(plate.name);
            }
        }
        items.append(item);
    }
    return items;
}

void refreshTree(TReplyTree* tree)
{
    if (tree && tree->vdtList)
        tree->vdtList->viewport()->update();
}

} // namespace

// Without a team the personal plates come flat, ordered by sort, with target type "0". With a
// team, the team group comes first and only when the user may edit it (type "1"), then the
// personal group; both keep stored order.
QList<TransferMenuItem> TransferMenuItems(int parent, const TransferTables& tables)
{
    if (!tables.hasTeam)
        return plateItems(parent, tables.plates, tables.folders, true, QStringLiteral("0"));
    QList<TransferMenuItem> items;
    if (tables.teamEdit) {
        TransferMenuItem team;
        team.name = QStringLiteral("团队话术");
        team.children = plateItems(parent, tables.teamPlates, tables.teamFolders, false, QStringLiteral("1"));
        items.append(team);
    }
    TransferMenuItem personal;
    personal.name = QStringLiteral("个人话术");
    personal.children = plateItems(parent, tables.plates, tables.folders, false, QStringLiteral("0"));
    items.append(personal);
    return items;
}

// Qt reads a single '&' as a mnemonic marker; doubling it shows the name as typed, e.g. "A&B"
// becomes "A&&B" and displays "A&B".
QString MenuCaptionOf(const QString& name)
{
    QString caption = name;
    return caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// One row per content number, all with the same user and target; an empty list gives a table with
// columns but no rows.
MemTable BatchSelectionTable(const QStringList& contentNos, const TransferTarget& target, const QString& userId)
{
    MemTable t;
    RebuildDataSet(t, QString::fromLatin1(kTransferSelectionRow));
    for (const QString& key : contentNos) {
        t.Append();
        t.FieldByName(QStringLiteral("userNo")).SetString(userId);
        t.FieldByName(QStringLiteral("contentNo")).SetString(key);
        t.FieldByName(QStringLiteral("cFolderNo")).SetString(target.folderNo);
        t.FieldByName(QStringLiteral("cFolderName")).SetString(target.folderName);
        t.FieldByName(QStringLiteral("cPlateNo")).SetString(target.plateNo);
        t.FieldByName(QStringLiteral("cPlateName")).SetString(target.plateName);
        t.FieldByName(QStringLiteral("targetType")).SetString(target.targetType);
        t.Post();
    }
    return t;
}

// --- The menus -------------------------------------------------------------------

TMoveCopyMenus::TMoveCopyMenus(MoveCopyPanel& panel, TReplyTree& tree, LibrarySelection& selection)
    : QObject(&tree), panel_(panel), session_(tree.session()), sel_(selection), tree_(&tree)
{
    // One exclusive group across every menu, so only the last chosen target stays checked.
    group99_ = new QActionGroup(this);
    group99_->setExclusive(true);
    // A missing item or one without a submenu leaves its slot null, and ensureBuilt then never
    // fills it.
    auto subOf = [](QMenu* menu, const char* name) -> QMenu* {
        QAction* a = TLibraryCommands::item(menu, QLatin1String(name));
        return a ? a->menu() : nullptr;
    };
    menus_[0] = subOf(tree.pmmenu, "Ncontent_move");
    menus_[1] = subOf(tree.pmmenu, "Ncontent_copy");
    menus_[2] = subOf(tree.pmadd, "Nfolder_move1");
    menus_[3] = subOf(tree.pmadd, "Nfolder_copy1");

    // The batch menu.
    QMenu* batch = tree.PmBatch;
    auto add = [this, batch](const char* name, const QString& caption, void (TMoveCopyMenus::*handler)()) {
        auto* a = batch->addAction(caption);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, handler);
    };
    add("NcontentBatch3", QStringLiteral("退出批量操作"), &TMoveCopyMenus::NcontentBatch1Click);
    add("N32", QStringLiteral("全选"), &TMoveCopyMenus::N32Click);
    add("N33", QStringLiteral("全部取消"), &TMoveCopyMenus::N33Click);
    add("N34", QStringLiteral("删除"), &TMoveCopyMenus::N34Click);
    // The third value is the menus_ slot, matching kBatchMove and kBatchCopy in kParents.
    for (const auto& [name, caption, at] : {std::tuple{"Ncontent_move_batch", "移动话术到", 4},
                                            std::tuple{"Ncontent_copy_batch", "复制话术到", 5}}) {
        auto* m = new QMenu(QString::fromUtf8(caption), batch);
        m->setObjectName(QLatin1String(name));
        m->menuAction()->setObjectName(QLatin1String(name));
        batch->addMenu(m);
        menus_[at] = m;
    }
    // Stops the tree's pending hint so a reply preview does not open over the batch menu.
    connect(batch, &QMenu::aboutToShow, this, [this] {
        if (tree_)
            tree_->Timer_ShowHint->stop();
    });
    // Menus fill lazily: each one builds on its first show after being marked stale.
    for (int i = 0; i < 6; ++i) {
        if (QMenu* m = menus_[i])
            connect(m, &QMenu::aboutToShow, this, [this, parent = kParents[i]] { ensureBuilt(parent); });
    }
}

// -1 for a parent kind not in kParents.
int TMoveCopyMenus::slot(int parent) const
{
    const auto it = std::find(kParents.begin(), kParents.end(), parent);
    return it == kParents.end() ? -1 : int(it - kParents.begin());
}

QMenu* TMoveCopyMenus::parentMenu(int parent) const
{
    const int i = slot(parent);
    return i < 0 ? nullptr : menus_[i].data();
}

// Marks all six slots stale; nothing is rebuilt until a menu is shown.
void TMoveCopyMenus::BuildMoveCopyMenus()
{
    for (int i = 0; i < 4; ++i)
        stale_[i] = true;
    BuildBatchMoveCopyMenus();
}

void TMoveCopyMenus::BuildBatchMoveCopyMenus()
{
    stale_[4] = stale_[5] = true;
}

// Clears the stale flag before building, so a second show reuses the items. Without FlookupDM the
// tables stay empty and the menu is left empty; team tables are copied only for team users.
void TMoveCopyMenus::ensureBuilt(int parent)
{
    const int i = slot(parent);
    if (i < 0 || !stale_[i] || !menus_[i])
        return;
    stale_[i] = false;
    TransferTables tables;
    tables.hasTeam = session_.user.bTeam;
    tables.teamEdit = session_.user.bTeam_Edit;
    if (FlookupDM) {
        tables.plates = FlookupDM->cdsPlate;
        tables.folders = FlookupDM->cdsfolder;
        if (tables.hasTeam) {
            tables.teamPlates = FlookupDM->cdsPlate_Team;
            tables.teamFolders = FlookupDM->cdsFolder_Team;
        }
    }
    QMenu* menu = menus_[i];
    // The old actions leave the exclusive group before the menu drops them.
    for (QAction* a : menu->actions())
        group99_->removeAction(a);
    menu->clear();
    fill(menu, TransferMenuItems(parent, tables));
}

// Recursive: items with children become submenus; unclickable leaves are added disabled; clickable
// leaves are checkable, join the group and capture their target for the click.
void TMoveCopyMenus::fill(QMenu* menu, const QList<TransferMenuItem>& items)
{
    for (const TransferMenuItem& item : items) {
        if (!item.children.isEmpty()) {
            QMenu* sub = menu->addMenu(MenuCaptionOf(item.name));
            fill(sub, item.children);
            continue;
        }
        QAction* a = menu->addAction(MenuCaptionOf(item.name));
        if (!item.clickable) {
            a->setEnabled(false);
            continue;
        }
        a->setCheckable(true);
        a->setData(QVariant::fromValue(item.target));
        group99_->addAction(a);
        connect(a, &QAction::triggered, this, [this, target = item.target] { MoveCopyMenuClick(target); });
    }
}

void TMoveCopyMenus::MoveCopyMenuClick(const TransferTarget& t)
{
    // A plate without folders stops here with its message, before any gate check.
    if (!t.error.isEmpty()) {
        ShowMsg(t.error, 2);
        return;
    }
    switch (t.parent) {
    case kReplyMove:
    case kReplyCopy: {
        if (!requireRun(t.parent == kReplyMove ? LibraryItem::Ncontent_move : LibraryItem::Ncontent_copy, session_))
            return;
        // The current reply is copied, so the transfer uses the record as it was at the click.
        const Tcontentrecord c = sel_.CurContent;
        if (c.contentNo.isEmpty())
            return;
        // The text, path and HTML are sent Base64-encoded.
        const QString text = EncodeBase64Text(c.content);
        const QString path = EncodeBase64Text(c.contentpath);
        const QString html = EncodeBase64Text(c.contentHtml);
        if (t.parent == kReplyMove)
            transChatContent(c.contentNo, text, path, html, t.folderNo, t.folderName, t.plateNo, t.plateName,
                             t.targetType);
        else
            copyChatContent(c.contentNo, text, path, html, t.folderNo, t.folderName, t.plateNo, t.plateName,
                            QString::number(c.cSort), t.targetType);
        return;
    }
    case kFolderMove:
    case kFolderCopy: {
        if (!requireRun(t.parent == kFolderMove ? LibraryItem::Nfolder_move1 : LibraryItem::Nfolder_copy1, session_))
            return;
        const Tfolderrecord f = sel_.CurFolder;
        if (f.no.isEmpty())
            return;
        // The panel is disabled and a progress bar shown before the folder call starts.
        panel_.setPanelEnabled(false);
        panel_.showTransferProgress(QStringLiteral("数据处理中"), 50);
        if (t.parent == kFolderMove)
            transFolderInfo(f.no, f.name, t.plateNo, t.plateName, QString::number(f.fsort), t.targetType);
        else
            copyFolderInfo(f.no, f.name, t.plateNo, t.plateName, QString::number(f.fsort), t.targetType);
        return;
    }
    case kBatchMove:
    case kBatchCopy: {
        if (!requireRun(t.parent == kBatchMove ? LibraryItem::BatchMove : LibraryItem::NcontentBatch2, session_))
            return;
        const QStringList keys = CollectMarkedContents();
        // Batch operations need at least one marked reply; the tree's own selection is not used.
        if (keys.isEmpty()) {
            ShowShortMessage(QStringLiteral("请先选择要操作的话术"), 1500);
            return;
        }
        // If the program's stop is already requested, no transfer starts.
        if (StopRequested(hooks.stop))
            return;
        // The move waits for the server; the program's stop ends the wait
        // and runs its steps once this has returned.
        LongWorkStop::Scope running(hooks.stop);
        const MemTable selection = BatchSelectionTable(keys, t, session_.user.userId);
        if (t.parent == kBatchMove)
            transChatContentList(selection, t.folderNo, t.plateNo, t.targetType);
        else
            copyChatContentList(selection, t.folderNo, t.plateNo, t.targetType);
        return;
    }
    default:
        return;
    }
}

// --- Batch mode -------------------------------------------------------------------

void TMoveCopyMenus::NcontentBatch1Click()
{
    // Toggles the mode; repainting the viewport shows or hides the marks.
    sel_.BatchMode = !sel_.BatchMode;
    refreshTree(tree_);
}

// Expands everything, clears the view's selection and current row so only the isSelected marks
// show, and suspends painting during the bulk change.
void TMoveCopyMenus::MarkAllContents(bool mark)
{
    if (!tree_)
        return;
    TReplyTreeView* view = tree_->vdtList;
    view->setUpdatesEnabled(false);
    view->clearSelection();
    view->expandAll();
    tree_->model->forEachReply([mark](TMlvr_mxrDataRec& node) { node.isSelected = mark; });
    view->setCurrentIndex(QModelIndex());
    view->setUpdatesEnabled(true);
    refreshTree(tree_);
}

void TMoveCopyMenus::N32Click()
{
    MarkAllContents(true);
}

void TMoveCopyMenus::N33Click()
{
    MarkAllContents(false);
}

// Walks every reply in the model and returns the content numbers of marked nodes, in model order.
QStringList TMoveCopyMenus::CollectMarkedContents() const
{
    QStringList keys;
    if (tree_)
        tree_->model->forEachReply([&keys](TMlvr_mxrDataRec& node) {
            if (node.isSelected)
                keys << node.contentNo;
        });
    return keys;
}

namespace {

// The rows of `keys` deleted from `table` (its filter off meanwhile, given
// back after), and their hotkey rows.
void deleteLocalReplies(MemTable& table, const QStringList& keys)
{
    // The filter is turned off so hidden rows are reached too. Delete leaves the cursor on the
    // following row, so Next runs only when a row is kept; otherwise a row would be skipped.
    const QSet<QString> wanted(keys.cbegin(), keys.cend());
    const int col = table.FieldIndex(QStringLiteral("contentNo"));
    if (col < 0 || wanted.isEmpty())
        return;
    const bool filtered = table.Filtered();
    table.SetFiltered(false);
    table.First();
    while (!table.Eof()) {
        if (wanted.contains(table.Field(col).AsString()))
            table.Delete();
        else
            table.Next();
    }
    table.SetFiltered(filtered);
    // The hotkey rows are changed only under their lock; a table without a contentNo column is
    // left alone.
    std::lock_guard<std::mutex> lock(FlookupDM->HotkeyContentLock);
    MemTable& hot = FlookupDM->HotkeyContentData;
    const int hotCol = hot.FieldIndex(QStringLiteral("contentNo"));
    if (hotCol < 0)
        return;
    const bool hotFiltered = hot.Filtered();
    hot.SetFiltered(false);
    hot.First();
    while (!hot.Eof()) {
        if (wanted.contains(hot.Field(hotCol).AsString()))
            hot.Delete();
        else
            hot.Next();
    }
    hot.SetFiltered(hotFiltered);
}

} // namespace

// Confirmed delete of marked replies: server delete first, then the same rows leave the local
// table and hotkey data, then the tree is rebuilt at its old scroll position.
void TMoveCopyMenus::N34Click()
{
    if (!requireRun(LibraryItem::BatchDelete, session_) || !tree_)
        return;
    const QStringList keys = CollectMarkedContents();
    if (keys.isEmpty()) {
        ShowShortMessage(QStringLiteral("请先选择要删除的话术"), 1500);
        return;
    }
    if (!ShowMsgDialog(QStringLiteral("删除话术"), QStringLiteral("是否将选中话术删除？删除后无法恢复，请谨慎操作"), 3,
                       QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("0,1")))
        return;
    // Which library the keys came from is noted before the dialog's answer reaches the server, so
    // the local delete uses that library's table.
    const bool team = session_.teamLibrary;
    if (!delChatContent(keys.join(QLatin1Char(','))) || !tree_ || !FlookupDM)
        return;
    // The scroll position is saved because InitList rebuilds the tree.
    const int pos = tree_->vdtList->verticalScrollBar()->value();
    deleteLocalReplies(team ? FlookupDM->cdsContent_Team : FlookupDM->cdsContent, keys);
    // The tree is rebuilt only if the shown library is still the one the replies were deleted
    // from.
    if (team == session_.teamLibrary)
        tree_->InitList(sel_.CurPlate.no, QString(), QString(), QString());
    if (tree_)
        tree_->vdtList->verticalScrollBar()->setValue(pos);
}

// Deletes the marked replies from the team table when the target type is "1", else from the
// personal table, with the filter off meanwhile. Locate finds one row per key, and hotkey rows are
// left as they are.
void TMoveCopyMenus::dellocalSelected(const QString& targetType)
{
    if (!FlookupDM)
        return;
    const QStringList keys = CollectMarkedContents();
    MemTable& table = targetType == QLatin1String("1") ? FlookupDM->cdsContent_Team : FlookupDM->cdsContent;
    if (!table.HasField(QStringLiteral("contentNo")))
        return;
    const bool filtered = table.Filtered();
    table.SetFiltered(false);
    for (const QString& key : keys) {
        if (table.Locate(QStringLiteral("contentNo"), key))
            table.Delete();
    }
    table.SetFiltered(filtered);
}
