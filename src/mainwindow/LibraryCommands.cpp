/*
 * Carries out the reply library's commands from the panel's context menus and tool buttons:
 * plates, folders, replies, quick phrases and multi-open. buildMenus gives each menu item an
 * object name that matches the gate table. Each time a menu is about to show, updateTreeMenus
 * hides what the session may not be offered, and each gated handler calls requireRun first. A
 * handler sends the change to the server, then patches the in-memory tables and redraws the tree
 * or the plates while keeping the scroll position. window_ and tree_ are checked again after every
 * modal dialog or server call, and local changes apply only if the library has not been switched
 * meanwhile.
 */
#include "mainwindow/LibraryCommands.h"
#include "core/ModalDialogs.h"

#include "mainwindow/Docking.h"
#include "mainwindow/LibraryCommandGate.h"
#include "mainwindow/LibraryRecords.h"
#include "mainwindow/QuickReplyBar.h"
#include "mainwindow/ReplySender.h"
#include "mainwindow/ReplyTree.h"
#include "mainwindow/ReplyTreeModel.h"

#include "core/Gcommon.h"
#include "core/GeneralUtils.h"
#include "core/Logger.h"
#include "core/MessageSink.h"
#include "core/TextHelpers.h"
#include "core/WorkerPool.h"
#include "data/FlookupDM.h"
#include "dialogs/NameDialogs.h"
#include "net/GBusiness.h"
#include "net/LibraryLoad.h"
#include "net/LibraryWrites.h"
#include "net/ServerConfig.h"
#include "platform/Clipboard.h"
#include "platform/Platform.h"
#include "widgets/ShowMsgFrm.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>

namespace {

// Hint text of the folder name dialogs; the length it names matches kFolderNameMax.
const QString kFolderTip = QStringLiteral("请使用中文，字母，数字，_，#，-，~ 填写!\r\n内容不超过20个字符");
// Plate names: the hint says 8 characters, so both the new-plate and the
// rename dialog take at most 8.
constexpr int kPlateNameMax = 8;
constexpr int kFolderNameMax = 20;
// Creating a plate is refused once the current library's plate table holds this many rows.
constexpr int kMaxPlates = 50;

// Each helper picks the team or personal table of the shared data module; callers pass
// session_.teamLibrary at the moment of use, so a switch made during a request is noticed.
MemTable& plates(bool team) { return team ? FlookupDM->cdsPlate_Team : FlookupDM->cdsPlate; }
MemTable& folders(bool team) { return team ? FlookupDM->cdsFolder_Team : FlookupDM->cdsfolder; }
MemTable& contents(bool team) { return team ? FlookupDM->cdsContent_Team : FlookupDM->cdsContent; }
MemTable& phrases(bool team) { return team ? FlookupDM->cdsfast_Team : FlookupDM->cdsfast; }

// ModalFormShowing set while a dialog or editor of a command is open.
class ModalShowing {
public:
    // exchange stores true and keeps the previous value, so nested scopes restore correctly: an
    // inner scope puts back true, and the outermost puts back the original value.
    ModalShowing() : was_(ModalFormShowing.exchange(true)) {}
    ~ModalShowing() { ModalFormShowing.store(was_); }
    ModalShowing(const ModalShowing&) = delete;
    ModalShowing& operator=(const ModalShowing&) = delete;

private:
    bool was_;
};

// The docking timer stopped for a command; started again only when it ran.
class DockingPause {
public:
    explicit DockingPause(TDockingTimer* timer) : timer_(timer)
    {
        // Only a timer that was running is restarted afterwards; one that was already stopped
        // stays stopped. The QPointer makes the destructor skip a timer that was deleted
        // meanwhile.
        ran_ = timer_ && timer_->isActive();
        if (ran_)
            timer_->stop();
    }
    ~DockingPause()
    {
        if (ran_ && timer_)
            timer_->start();
    }
    DockingPause(const DockingPause&) = delete;
    DockingPause& operator=(const DockingPause&) = delete;

private:
    QPointer<TDockingTimer> timer_;
    bool ran_ = false;
};

// The stored rows of a table, its filter off while changed and given back.
class FilterOff {
public:
    // The earlier filter state comes back when the scope ends, including on early returns.
    explicit FilterOff(MemTable& t) : t_(t), was_(t.Filtered()) { t_.SetFiltered(false); }
    ~FilterOff() { t_.SetFiltered(was_); }
    FilterOff(const FilterOff&) = delete;
    FilterOff& operator=(const FilterOff&) = delete;

private:
    MemTable& t_;
    bool was_;
};

// Deletes the rows whose `field` is `value`; the keys of those rows in
// `keyField` are added to `keys` when given.
int removeRowsWhere(MemTable& t, const QString& field, const QString& value, const QString& keyField = QString(),
                    QSet<QString>* keys = nullptr)
{
    // A missing column removes nothing and returns 0.
    const int col = t.FieldIndex(field);
    if (col < 0)
        return 0;
    const int keyCol = keyField.isEmpty() ? -1 : t.FieldIndex(keyField);
    FilterOff off(t);
    int n = 0;
    t.First();
    while (!t.Eof()) {
        // The cursor moves with Next only past a kept row; the loop relies on Delete leaving the
        // cursor on the following row, so no row is skipped.
        if (t.Field(col).AsString() == value) {
            if (keys && keyCol >= 0)
                keys->insert(t.Field(keyCol).AsString());
            t.Delete();
            ++n;
        } else {
            t.Next();
        }
    }
    // The count lets callers tell whether anything was removed; NdelfastClick redraws only when it
    // is above 0.
    return n;
}

// Sets `field` to `value` in the rows whose `whereField` is `where`.
void setWhere(MemTable& t, const QString& whereField, const QString& where, const QString& field, const QString& value)
{
    // If either column is missing, the call does nothing.
    const int wc = t.FieldIndex(whereField);
    const int fc = t.FieldIndex(field);
    if (wc < 0 || fc < 0)
        return;
    FilterOff off(t);
    for (t.First(); !t.Eof(); t.Next()) {
        if (t.Field(wc).AsString() != where)
            continue;
        // Each matching row is edited and posted on its own, so every row in the plate gets the
        // new name.
        t.Edit();
        t.Field(fc).SetString(value);
        t.Post();
    }
}

// The hotkey rows of these replies go (the hotkey job reads the table).
void dropHotkeyRows(const QSet<QString>& keys)
{
    if (keys.isEmpty())
        return;
    // The lock is taken before the table is touched, because the hotkey job reads the same table
    // under it.
    std::lock_guard<std::mutex> lock(FlookupDM->HotkeyContentLock);
    MemTable& hot = FlookupDM->HotkeyContentData;
    const int col = hot.FieldIndex(QStringLiteral("contentNo"));
    if (col < 0)
        return;
    FilterOff off(hot);
    hot.First();
    while (!hot.Eof()) {
        if (keys.contains(hot.Field(col).AsString()))
            hot.Delete();
        else
            hot.Next();
    }
}

// The keys of the rows whose `field` is `value`, in the order of `sortField`.
QStringList sortedKeys(const MemTable& table, const QString& field, const QString& value, const QString& keyField,
                       const QString& sortField)
{
    // Working on a copy leaves the shared table's cursor and filter as they were.
    MemTable t(table); // every stored row, no filter
    const int fc = t.FieldIndex(field), kc = t.FieldIndex(keyField), sc = t.FieldIndex(sortField);
    if (fc < 0 || kc < 0 || sc < 0)
        return {};
    QList<QPair<qint64, QString>> rows;
    for (t.First(); !t.Eof(); t.Next())
        if (t.Field(fc).AsString() == value)
            rows.append({t.Field(sc).AsString().toLongLong(), t.Field(kc).AsString()});
    // The stable sort keeps table order among equal sort values. For example, rows (5,a), (2,b),
    // (2,c) give b, c, a.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList keys;
    for (const auto& r : rows)
        keys.append(r.second);
    return keys;
}

// Whether `key` is the first ("0") or last ("1") of `keys`.
bool atEnd(const QStringList& keys, const QString& key, const QString& direction)
{
    // An empty list counts as being at an end, so no move is attempted.
    if (keys.isEmpty())
        return true;
    // "0" checks the first key and anything else the last. For example, with keys a, b, c, key a
    // is at the "0" end and key c is at the "1" end.
    return (direction == QLatin1String("0") ? keys.first() : keys.last()) == key;
}

QString fill(QString text, const QString& value)
{
    // Replaces every %s. For example, fill("x:%s", "7") gives "x:7".
    return text.replace(QLatin1String("%s"), value);
}

void log(const Tusrinfo& user, const char* code, const QString& text)
{
    WriteOperationLog(user.userId, user.userNo, QString::fromLatin1(code), text);
}

bool askOk(const QString& title, const QString& text, int image, const QString& kinds)
{
    // Always offers the same two buttons with cancel first, and passes ShowMsgDialog's answer
    // straight back.
    return ShowMsgDialog(title, text, image, QStringLiteral("取消,确定"), QString(), 0, kinds);
}

// The name typed into a name dialog over `parent`; empty when it was
// cancelled. An empty `hint` keeps the dialog's own.
QString askName(QWidget* parent, const QString& title, const QString& label, int limit, const QString& text,
                const QString& hint = QString())
{
    ModalShowing modal;
    TFrmAdd dlg(parent);
    dlg.setTitle(title);
    dlg.setLabel(label);
    if (!hint.isEmpty())
        dlg.setHint(hint);
    dlg.setMaxLength(limit);
    dlg.setText(text);
    // A cancelled dialog yields an empty name, and callers treat an empty name as a cancel, so an
    // accepted empty entry ends the command the same way.
    if (ExecModalDialog(dlg) != QDialog::Accepted)
        return QString();
    return dlg.lbledt1->text();
}

} // namespace

TLibraryCommands::TLibraryCommands(LibraryCommandsPanel& panel, TReplySender& sender, TReplyTree& tree,
                                   LibrarySelection& selection)
    : QObject(&panel.panelWidget()), session_(tree.session()), sel_(selection), sender_(sender), window_(panel),
      tree_(&tree)
{
    // Menus are built once; buildMenus reads the tree's menus, so the tree must exist when this
    // object is made.
    buildMenus();
}

TLibraryCommands::~TLibraryCommands() = default;

QMenu* TLibraryCommands::treeReplyMenu() const
{
    return tree_ ? tree_->pmmenu : nullptr;
}

TLibraryCommands* TLibraryCommands::of(const QObject* panel)
{
    // The constructor parents this object to panelWidget(), and only direct children are searched,
    // so that widget is the object to pass.
    return panel ? panel->findChild<TLibraryCommands*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QAction* TLibraryCommands::item(QMenu* menu, const QString& objectName)
{
    if (!menu)
        return nullptr;
    for (QAction* a : menu->actions())
        if (a->objectName() == objectName)
            return a;
    return nullptr;
}

void TLibraryCommands::buildMenus()
{
    // insertAction with a null `before` appends, so items added without `before` appear in call
    // order.
    auto add = [this](QMenu* menu, const char* name, const QString& caption, auto handler,
                      QAction* before = nullptr) {
        auto* a = new QAction(caption, menu);
        a->setObjectName(QLatin1String(name));
        menu->insertAction(before, a);
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    // The submenu and its menu action both carry the name, so updateTreeMenus, which walks
    // actions, finds the submenu in the gate table.
    auto sub = [](QMenu* menu, const char* name, const QString& caption, QAction* before = nullptr) {
        auto* m = new QMenu(caption, menu);
        m->setObjectName(QLatin1String(name));
        m->menuAction()->setObjectName(QLatin1String(name));
        menu->insertMenu(before, m);
        return m;
    };
    // Wraps an optional hook: the gate is checked first, and a hook that is not set does nothing
    // after the gate passes.
    auto hook = [this](std::function<void()> LibraryCommandHooks::*member, LibraryItem gate) {
        return [this, member, gate] {
            if (!requireRun(gate, session_))
                return;
            if (hooks.*member)
                (hooks.*member)();
        };
    };

    // The plate menu.
    pmplate = new QMenu(window_);
    pmplate->setObjectName(QStringLiteral("pmplate"));
    add(pmplate, "Ncreatepaltemain", QStringLiteral("新增页签"), [this] { NcreatepaltemainClick(); });
    add(pmplate, "Nnewfoder", QStringLiteral("新建文件夹"), [this] { NaddfolderClick(); });
    add(pmplate, "Nplate_edt", QStringLiteral("重命名"), [this] { Nplate_edtClick(); });
    add(pmplate, "Nplate_del", QStringLiteral("删除页签"), [this] { Nplate_delClick(); });
    add(pmplate, "Nmove1", QStringLiteral("前移一个"), [this] { Nmove1Click(); });
    add(pmplate, "Nmove2", QStringLiteral("后移一个"), [this] { Nmove2Click(); });
    add(pmplate, "N4", QStringLiteral("导出话术"), hook(&LibraryCommandHooks::exportLibrary, LibraryItem::N4));
    add(pmplate, "N5", QStringLiteral("导入话术"), hook(&LibraryCommandHooks::importLibrary, LibraryItem::N5));

    // The folder-row menu.
    QMenu* pmadd = tree_->pmadd;
    add(pmadd, "Naddcontent", QStringLiteral("添加话术"), [this] { NaddcontentClick(); });
    add(pmadd, "Naddfolder", QStringLiteral("新建文件夹"), [this] { NaddfolderClick(); });
    add(pmadd, "Nforderedt", QStringLiteral("重命名"), [this] { NforderedtClick(); });
    add(pmadd, "Ndelfoder", QStringLiteral("删除文件夹"), [this] { NdelfoderClick(); });
    add(pmadd, "N17", QStringLiteral("文件夹上移"), [this] { N17Click(); });
    add(pmadd, "N19", QStringLiteral("文件夹下移"), [this] { N19Click(); });
    sub(pmadd, "Nfolder_move1", QStringLiteral("移动整个文件夹到"));
    sub(pmadd, "Nfolder_copy1", QStringLiteral("复制整个文件夹到"));
    add(pmadd, "NcontentBatch1", QStringLiteral("批量操作"),
        hook(&LibraryCommandHooks::enterBatchMode, LibraryItem::NcontentBatch1));

    // The reply-row menu; "定位到话术位置" is the tree's own.
    QMenu* pmmenu = tree_->pmmenu;
    // Inserted before the tree's own locate action so that action stays below them; NcontentBatch2
    // is given no `before`, so it is appended after it.
    QAction* local = tree_->Nlocalcontent;
    add(pmmenu, "N7", QStringLiteral("立即发送"), [this] { N7Click(); }, local);
    add(pmmenu, "N8", QStringLiteral("仅发送到回复框"), [this] { N8Click(); }, local);
    add(pmmenu, "N23", QStringLiteral("新建话术"), [this] { N23Click(); }, local);
    add(pmmenu, "Ncontentedt", QStringLiteral("编辑话术"), [this] { NcontentedtClick(); }, local);
    add(pmmenu, "Ndel", QStringLiteral("删除话术"), [this] { NdelClick(); }, local);
    add(pmmenu, "N13", QStringLiteral("上移一个"), [this] { N13Click(); }, local);
    add(pmmenu, "N14", QStringLiteral("下移一个"), [this] { N14Click(); }, local);
    add(pmmenu, "N24", QStringLiteral("置顶"), [this] { N24Click(); }, local);
    add(pmmenu, "N25", QStringLiteral("置底"), [this] { N25Click(); }, local);
    add(pmmenu, "N26", QStringLiteral("复制到剪贴板"), [this] { N26Click(); }, local);
    sub(pmmenu, "Ncontent_move", QStringLiteral("移动话术到"), local);
    sub(pmmenu, "Ncontent_copy", QStringLiteral("复制话术到"), local);
    add(pmmenu, "NcontentBatch2", QStringLiteral("批量操作"),
        hook(&LibraryCommandHooks::enterBatchMode, LibraryItem::NcontentBatch2));

    // The empty-area menu.
    QMenu* pmfolder = tree_->pmfolder;
    add(pmfolder, "Ncreatefolder", QStringLiteral("新建文件夹"), [this] { NaddfolderClick(); });
    add(pmfolder, "NCreatepalte", QStringLiteral("新建页签"), [this] { NcreatepaltemainClick(); });

    // The quick-phrase menu.
    pmfast = new QMenu(window_);
    pmfast->setObjectName(QStringLiteral("pmfast"));
    Ndelfast = add(pmfast, "Ndelfast", QStringLiteral("删除"), [this] { NdelfastClick(); });

    // Import and export (the tool button).
    popmExportInport = new QMenu(window_);
    popmExportInport->setObjectName(QStringLiteral("popmExportInport"));
    add(popmExportInport, "MenuItem2", QStringLiteral("导入话术"),
        hook(&LibraryCommandHooks::importLibrary, LibraryItem::MenuItem2));

    // Multi-open.
    popmOpenWechat = new QMenu(window_);
    popmOpenWechat->setObjectName(QStringLiteral("popmOpenWechat"));
    // No gate rule carries "Nshowwx", so this item is never hidden and runs without a gate check.
    add(popmOpenWechat, "Nshowwx", QStringLiteral("显示所有微信"), [this] {
        if (hooks.NshowwxClick)
            hooks.NshowwxClick();
    });
    // Names are N11 to N119 for 1 to 19, and N1011 for 20; for example, n = 12 gives "N112". None
    // of these names is in the gate table, and N22Click applies the N22 gate when one is chosen.
    for (int n = 1; n <= 20; ++n) {
        const QString name = n == 20 ? QStringLiteral("N1011") : QStringLiteral("N1%1").arg(n);
        auto* a = new QAction(QStringLiteral("打开%1个微信").arg(n), popmOpenWechat);
        a->setObjectName(name);
        a->setData(n);
        popmOpenWechat->addAction(a);
        connect(a, &QAction::triggered, this, [this, n] { N22Click(n); });
    }
    popmOpenWXWork = new QMenu(window_);
    popmOpenWXWork->setObjectName(QStringLiteral("popmOpenWXWork"));
    add(popmOpenWXWork, "Nshowwxwork", QStringLiteral("显示所有企业微信"), [this] { NshowwxworkClick(); });
    for (int n = 1; n <= 20; ++n) {
        auto* a = new QAction(QStringLiteral("打开%1个企业微信").arg(n), popmOpenWXWork);
        a->setObjectName(QStringLiteral("MenuItem3_%1").arg(n));
        a->setData(n);
        popmOpenWXWork->addAction(a);
        connect(a, &QAction::triggered, this, [this, n] {
            if (hooks.MenuItem3Click)
                hooks.MenuItem3Click(n);
        });
    }

    // The two multi-open menus are not refreshed here, so nothing hides their items.
    for (QMenu* m : {pmplate, pmfast, popmExportInport, pmadd, pmmenu, pmfolder})
        connect(m, &QMenu::aboutToShow, this, [this] { updateTreeMenus(); });
}

void TLibraryCommands::updateTreeMenus()
{
    const QLineEdit* edit = tree_ ? tree_->searchEdit() : nullptr;
    // Searching means the tree's search box has text other than blanks; for example, "  " does not
    // count.
    const LibraryGateContext ctx = CurrentGateContext(session_, edit && !edit->text().trimmed().isEmpty());
    QList<QMenu*> menus{pmplate, pmfast, popmExportInport};
    if (tree_)
        menus << tree_->pmadd << tree_->pmmenu << tree_->pmfolder;
    for (QMenu* m : menus) {
        if (!m)
            continue;
        for (QAction* a : m->actions()) {
            const LibraryItem it = GateItemByName(a->objectName());
            // Actions whose names are not in the table keep their current visibility.
            if (it != LibraryItem::Count_)
                a->setVisible(mayOffer(it, ctx));
        }
    }
}

namespace {
void popupIfAny(QMenu* menu, const QPoint& at)
{
    const QList<QAction*> actions = menu->actions();
    // A menu whose items are all hidden is not shown at all, instead of appearing as an empty
    // popup.
    if (std::any_of(actions.begin(), actions.end(), [](QAction* a) { return a->isVisible(); }))
        menu->popup(at);
}
} // namespace

void TLibraryCommands::pmplatePopup(const QPoint& globalPos)
{
    // Stops the pending hover hint so that it does not appear over the menu.
    if (tree_)
        tree_->Timer_ShowHint->stop();
    updateTreeMenus();
    popupIfAny(pmplate, globalPos);
}

void TLibraryCommands::popupQuickPhraseMenu(const QString& contentNo, const QPoint& globalPos)
{
    if (tree_)
        tree_->Timer_ShowHint->stop();
    // The reply number travels on the action's data, where NdelfastClick reads it.
    Ndelfast->setData(contentNo);
    updateTreeMenus();
    popupIfAny(pmfast, globalPos);
}

void TLibraryCommands::popupImportExportMenu(const QPoint& globalPos)
{
    updateTreeMenus();
    popupIfAny(popmExportInport, globalPos);
}

void TLibraryCommands::popupWxMultiOpenMenu(const QPoint& globalPos)
{
    popmOpenWechat->popup(globalPos);
}

void TLibraryCommands::popupWxWorkMultiOpenMenu(const QPoint& globalPos)
{
    popmOpenWXWork->popup(globalPos);
}

// Matches captions that buildMenus uses; any other caption does nothing, and each handler still
// applies its own gate.
void TLibraryCommands::runTreeMenuItem(const QString& caption)
{
    if (caption == QStringLiteral("新建文件夹"))
        NaddfolderClick();
    else if (caption == QStringLiteral("添加话术"))
        NaddcontentClick();
    else if (caption == QStringLiteral("编辑话术"))
        NcontentedtClick();
    else if (caption == QStringLiteral("删除话术"))
        NdelClick();
}

// --- Scroll position -----------------------------------------------------------------

int TLibraryCommands::scrollPos() const
{
    if (!tree_ || !tree_->vdtList)
        return 0;
    QScrollBar* bar = tree_->vdtList->verticalScrollBar();
    // A hidden bar reads as 0, so restoring that position later leaves the list at its top.
    return bar->isVisible() ? bar->value() : 0;
}

void TLibraryCommands::setScrollPos(int pos)
{
    if (tree_ && tree_->vdtList)
        tree_->vdtList->verticalScrollBar()->setValue(pos);
}

void TLibraryCommands::scrollToEnd()
{
    if (!tree_ || !tree_->vdtList)
        return;
    QScrollBar* bar = tree_->vdtList->verticalScrollBar();
    // After jumping to the maximum, the loop keeps stepping 5 units until the value stops
    // changing, at most 1000 times.
    bar->setValue(bar->maximum());
    // The bar may grow as rows are laid out.
    for (int i = 0; i < 1000; ++i) {
        const int before = bar->value();
        bar->setValue(before + 5);
        if (bar->value() == before)
            break;
    }
}

// --- Plates ---------------------------------------------------------------------------

void TLibraryCommands::NcreatepaltemainClick()
{
    // The gate runs before anything else, so a refused user sees only the refusal notice.
    if (!requireRun(LibraryItem::Ncreatepaltemain, session_) || !window_)
        return;
    log(session_.user, oplog::kNewPlate, QStringLiteral("新建页签"));
    // The pause covers the whole command, dialog included, and the timer resumes when the function
    // returns by any path.
    DockingPause pause(window_->dockingTimer());
    // For example, with 50 plate rows the limit notice shows and no dialog opens.
    if (plates(session_.teamLibrary).RecordCount() >= kMaxPlates) {
        ShowMsgDialog(QStringLiteral("新增页签失败"), QStringLiteral("       最多添加50个页签！      "), 0,
                      QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("1"));
        return;
    }
    // Captured before the dialog so that the redraw goes back to the plate selected when the
    // command began.
    const int index = sel_.SelectedPlateIndex;
    QString name;
    {
        ModalShowing modal;
        TFrmchoiceNew dlg(window_);
        dlg.setTitle(QStringLiteral("新增页签"));
        dlg.setMaxLength(kPlateNameMax);
        dlg.ClientDataSet1.AssignData(plates(session_.teamLibrary));
        if (ExecModalDialog(dlg) != QDialog::Accepted)
            return;
        name = dlg.lbledt1->text();
    }
    // The panel may have closed while the dialog was open.
    if (!window_)
        return;
    // An empty name skips the request; the top area is laid out again whether or not a plate was
    // added.
    if (!name.isEmpty() && addPlateInfo(PlateBody(name), plates(session_.teamLibrary)) && window_)
        window_->showPlates(index, QString());
    if (window_)
        window_->layoutTopArea();
}

void TLibraryCommands::Nplate_edtClick()
{
    RenamePlate(sel_.CurPlate.no, sel_.CurPlate.name);
}

void TLibraryCommands::RenamePlate(const QString& plateNo, const QString& oldName)
{
    if (!requireRun(LibraryItem::Nplate_edt, session_) || !window_)
        return;
    const int index = sel_.SelectedPlateIndex;
    const QString name =
        askName(window_, QStringLiteral("页签重命名"), QStringLiteral("页签的新名称"), kPlateNameMax, oldName);
    // A cancelled, emptied or unchanged name stops here without a request.
    if (!window_ || name.isEmpty() || name == oldName)
        return;
    QString taken;
    // A name already used by a plate is refused locally, before the server is asked.
    if (window_->plateNoOfName(name, taken)) {
        ShowMsg(QStringLiteral("页签名称已经存在，请勿添加重复的页签名称"), 2);
        return;
    }
    const bool team = session_.teamLibrary;
    // The library flag is read before the request; if the user switched libraries while it ran,
    // the other library's tables are left alone.
    if (!updatePlateInfo(plateNo, name, plates(session_.teamLibrary)) || !window_ || team != session_.teamLibrary)
        return;
    // Folder and reply rows also hold the plate's name, so both are updated to match the renamed
    // plate.
    setWhere(folders(session_.teamLibrary), QStringLiteral("fPlateNo"), plateNo, QStringLiteral("fPlateName"), name);
    setWhere(contents(session_.teamLibrary), QStringLiteral("cPlateNo"), plateNo, QStringLiteral("cPlateName"), name);
    // The current plate's cached name is kept in step only when it is the renamed plate.
    if (sel_.CurPlate.no == plateNo)
        sel_.CurPlate.name = name;
    window_->showPlates(index, QString());
}

void TLibraryCommands::Nplate_delClick()
{
    if (!requireRun(LibraryItem::Nplate_del, session_) || !window_)
        return;
    const QString plateNo = sel_.CurPlate.no;
    const QString plateName = sel_.CurPlate.name;
    const int index = sel_.SelectedPlateIndex;
    if (!askOk(fill(QStringLiteral("删除页签:%s"), plateName),
               QStringLiteral("是否将选中页签删除？删除后话术内容无法恢复，请谨慎操作"), 3, QStringLiteral("0,1")))
        return;
    const bool team = session_.teamLibrary;
    // window_ is checked again because the confirmation dialog ran in between.
    if (!window_ || !delPlateInfo(plateNo) || !window_ || team != session_.teamLibrary)
        return;
    QSet<QString> replies;
    // Folders go first, then replies (collecting their numbers), then those replies' hotkeys, then
    // the plate row itself.
    removeRowsWhere(folders(session_.teamLibrary), QStringLiteral("fPlateNo"), plateNo);
    removeRowsWhere(contents(session_.teamLibrary), QStringLiteral("cPlateNo"), plateNo, QStringLiteral("contentNo"), &replies);
    dropHotkeyRows(replies);
    removeRowsWhere(plates(session_.teamLibrary), QStringLiteral("plateNo"), plateNo);
    // Selects the plate before the deleted one; for example, deleting index 3 shows index 2, and
    // deleting index 0 passes -1.
    window_->showPlates(index - 1, QString());
    window_->layoutTopArea();
}

void TLibraryCommands::Nmove1Click()
{
    if (!requireRun(LibraryItem::Nmove1, session_) || !window_)
        return;
    const QString plateNo = sel_.CurPlate.no;
    const int index = sel_.SelectedPlateIndex;
    // "0" asks for a step toward the front; on success the redraw targets index - 1 and passes the
    // plate's number.
    if (window_->movePlateStep(plateNo, sel_.CurPlate.name, QStringLiteral("0")) && window_)
        window_->showPlates(index - 1, plateNo);
}

void TLibraryCommands::Nmove2Click()
{
    if (!requireRun(LibraryItem::Nmove2, session_) || !window_)
        return;
    const QString plateNo = sel_.CurPlate.no;
    const int index = sel_.SelectedPlateIndex;
    // "1" asks for a step toward the back, so on success the redraw targets index + 1.
    if (window_->movePlateStep(plateNo, sel_.CurPlate.name, QStringLiteral("1")) && window_)
        window_->showPlates(index + 1, plateNo);
}

// --- Folders ----------------------------------------------------------------------------

void TLibraryCommands::NaddfolderClick()
{
    if (!requireRun(LibraryItem::Naddfolder, session_) || !window_)
        return;
    log(session_.user, oplog::kNewFolder, QStringLiteral("新建文件夹"));
    DockingPause pause(window_->dockingTimer());
    // With no plate selected, the notice asks the user to pick one when plates exist, or to create
    // one when the table is empty.
    if (sel_.SelectedPlateIndex < 0) {
        ShowMsgDialog(QStringLiteral("注意"),
                      plates(session_.teamLibrary).RecordCount() > 0 ? QStringLiteral("       请先选择页签！      ")
                                                 : QStringLiteral("       请先创建页签！      "),
                      0, QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("1"));
        return;
    }
    // The plate is copied before the dialog because the selection may change while it is open.
    const QString plateNo = sel_.CurPlate.no;
    const QString plateName = sel_.CurPlate.name;
    const QString name = askName(window_, QStringLiteral("新增文件夹"), QStringLiteral("文件夹名称"), kFolderNameMax,
                                 QString(), kFolderTip);
    if (!window_ || name.isEmpty())
        return;
    const bool team = session_.teamLibrary;
    // An empty key means no folder was added, so nothing is redrawn.
    const QString key = addFolderInfo(FolderBody(name, plateName, plateNo), folders(session_.teamLibrary));
    if (key.isEmpty() || !tree_ || team != session_.teamLibrary)
        return;
    tree_->InitList(plateNo, QString(), QString(), QString());
    // Scrolls to the very bottom once the rebuilt list is laid out.
    scrollToEnd();
    // Runs only when the hook is set, after the folder list has changed.
    if (hooks.BuildMoveCopyMenus)
        hooks.BuildMoveCopyMenus();
}

void TLibraryCommands::NforderedtClick()
{
    if (!requireRun(LibraryItem::Nforderedt, session_) || !window_)
        return;
    // Copies are taken before the dialog because the shared selection may change while it is open.
    const Tfolderrecord folder = sel_.CurFolder;
    const Tpalterecord plate = sel_.CurPlate;
    const QString name = askName(window_, QStringLiteral("编辑文件夹"), QStringLiteral("文件夹名称"), kFolderNameMax,
                                 folder.name, kFolderTip);
    if (!window_ || name.isEmpty())
        return;
    // The position is read after the dialog, right before the request, and put back after the
    // rebuild.
    const int pos = scrollPos();
    const bool team = session_.teamLibrary;
    // The folder's existing sort is sent unchanged, as text.
    if (!updateFolderInfo(folder.no, name, plate.no, plate.name, QString::number(folder.fsort), folders(session_.teamLibrary))
        || !tree_ || team != session_.teamLibrary)
        return;
    tree_->InitList(plate.no, QString(), QString(), folder.no);
    setScrollPos(pos);
}

void TLibraryCommands::deleteFolderConfirmed(const QString& folderNo, const QString& plateNo)
{
    const int pos = scrollPos();
    const bool team = session_.teamLibrary;
    // Local rows, replies and hotkeys are removed only after the server accepted the delete and
    // the library is unchanged.
    if (!delFolderInfo(folderNo) || !tree_ || team != session_.teamLibrary)
        return;
    // The folder's replies go with it, hotkeys included: nothing may send
    // them any more.
    QSet<QString> replies;
    removeRowsWhere(folders(session_.teamLibrary), QStringLiteral("folderNo"), folderNo);
    removeRowsWhere(contents(session_.teamLibrary), QStringLiteral("cFolderNo"), folderNo, QStringLiteral("contentNo"), &replies);
    dropHotkeyRows(replies);
    tree_->InitList(plateNo, QString(), QString(), QString());
    setScrollPos(pos);
}

void TLibraryCommands::NdelfoderClick()
{
    if (!requireRun(LibraryItem::Ndelfoder, session_) || !tree_)
        return;
    // Only a folder row (IsRoot) goes on; a reply row or no row does nothing, without a notice.
    const TMlvr_mxrDataRec* node = tree_->model->node(tree_->vdtList->currentIndex());
    if (!node || !node->IsRoot)
        return;
    const QString folderNo = node->folderNo;
    const QString plateNo = sel_.CurPlate.no;
    if (!askOk(QStringLiteral("Velquora"), QStringLiteral("是否将选中文件夹删除？删除后话术内容无法恢复,请谨慎操作"), 3,
               QStringLiteral("0,1")))
        return;
    // The folder number and plate were read before the dialog, so the deletion targets the row
    // that was current when the command began.
    deleteFolderConfirmed(folderNo, plateNo);
}

bool TLibraryCommands::MoveFolderStep(const QString& direction)
{
    const Tfolderrecord folder = sel_.CurFolder;
    const Tpalterecord plate = sel_.CurPlate;
    const bool team = session_.teamLibrary;
    // A failed request shows a notice and returns false; success returns true even when the tree
    // is gone or the library has switched, in which case nothing is redrawn.
    if (!moveFolderInfo(folder.no, folder.name, plate.no, plate.name, direction)) {
        ShowMsg(QStringLiteral("操作失败"), 0);
        return false;
    }
    if (!tree_ || team != session_.teamLibrary)
        return true;
    const int pos = scrollPos();
    tree_->InitList(plate.no, QString(), QString(), folder.no);
    setScrollPos(pos);
    return true;
}

void TLibraryCommands::N17Click()
{
    if (!requireRun(LibraryItem::N17, session_))
        return;
    // The current plate's folders in fSort order. For example, with A(1), B(2), C(3) and A
    // current, no request is made, because A is already first.
    const QStringList keys = sortedKeys(folders(session_.teamLibrary), QStringLiteral("fPlateNo"), sel_.CurPlate.no,
                                        QStringLiteral("folderNo"), QStringLiteral("fSort"));
    if (!atEnd(keys, sel_.CurFolder.no, QStringLiteral("0")))
        MoveFolderStep(QStringLiteral("0"));
}

void TLibraryCommands::N19Click()
{
    if (!requireRun(LibraryItem::N19, session_))
        return;
    const QStringList keys = sortedKeys(folders(session_.teamLibrary), QStringLiteral("fPlateNo"), sel_.CurPlate.no,
                                        QStringLiteral("folderNo"), QStringLiteral("fSort"));
    // The same list, checked at its last key; for example, with C current, no request is made.
    if (!atEnd(keys, sel_.CurFolder.no, QStringLiteral("1")))
        MoveFolderStep(QStringLiteral("1"));
}

// --- Replies ----------------------------------------------------------------------------

void TLibraryCommands::openReplyEditor(const ReplyEditRequest& request, bool* saved)
{
    *saved = false;
    // When no editor hook is set, saved stays false and nothing opens.
    if (!hooks.editReply)
        return;
    // The modal flag stays set for as long as the editor runs.
    ModalShowing modal;
    *saved = hooks.editReply(request);
}


namespace {
// A new reply in the current plate and folder, with the first label colour.
ReplyEditRequest newReplyRequest(const LibrarySelection& sel)
{
    // No reply number is set; the request describes a new reply in the current plate and folder.
    ReplyEditRequest r;
    r.cPlateName = sel.CurPlate.name;
    r.cPlateNo = sel.CurPlate.no;
    r.cFolderName = sel.CurFolder.name;
    r.cFolderNo = sel.CurFolder.no;
    r.labelColor = QStringLiteral("1");
    return r;
}
} // namespace

void TLibraryCommands::NaddcontentClick()
{
    if (!requireRun(LibraryItem::Naddcontent, session_) || !tree_)
        return;
    log(session_.user, oplog::kNewReply, QStringLiteral("新建话术"));
    // With no current folder, the row at point (1,1) of the list, its top row, supplies one; an
    // empty list shows the create-a-folder notice instead.
    if (sel_.CurFolder.name.isEmpty()) {
        const TMlvr_mxrDataRec* top = tree_->vdtList->nodeAt(QPoint(1, 1));
        if (!top) {
            ShowMsgDialog(QStringLiteral("注意"), QStringLiteral("请先创建文件夹"), 0, QStringLiteral("取消,确定"),
                          QString(), 0, QStringLiteral("1"));
            return;
        }
        // This changes the shared selection, not just this command's request.
        sel_.CurFolder.name = top->folderName;
        sel_.CurFolder.no = top->folderNo;
        sel_.CurFolder.fsort = top->fsort;
    }
    // Still stops if the plate or the folder taken from the top row has no name.
    if (sel_.CurPlate.name.isEmpty() || sel_.CurFolder.name.isEmpty())
        return;
    const int pos = scrollPos();
    const ReplyEditRequest r = newReplyRequest(sel_);
    bool saved = false;
    openReplyEditor(r, &saved);
    if (!tree_)
        return;
    if (saved)
        tree_->InitList(r.cPlateNo, QString(), QString(), r.cFolderNo);
    // A non-zero position is put back two steps lower; for example, 120 with a step of 20 becomes
    // 160. A list at the top stays there.
    if (pos != 0)
        setScrollPos(pos + 2 * tree_->vdtList->verticalScrollBar()->singleStep());
}

void TLibraryCommands::N23Click()
{
    // Unlike NaddcontentClick, this needs a current folder already and does not pick the top row.
    if (!requireRun(LibraryItem::N23, session_) || !tree_ || sel_.CurPlate.name.isEmpty() || sel_.CurFolder.name.isEmpty())
        return;
    const int pos = scrollPos();
    const ReplyEditRequest r = newReplyRequest(sel_);
    bool saved = false;
    openReplyEditor(r, &saved);
    if (!tree_)
        return;
    if (saved)
        tree_->InitList(r.cPlateNo, QString(), QString(), QString());
    // Restores 25 units below the old position, even when nothing was saved.
    setScrollPos(pos + 25);
}

void TLibraryCommands::NcontentedtClick()
{
    if (!requireRun(LibraryItem::Ncontentedt, session_) || !tree_)
        return;
    log(session_.user, oplog::kEditReply, QStringLiteral("编辑话术"));
    const TMlvr_mxrDataRec* node = tree_->model->node(tree_->vdtList->currentIndex());
    // A folder row, or no row, shows the select-a-reply notice.
    if (!node || node->IsRoot) {
        ShowMsgDialog(QStringLiteral("请选择"), QStringLiteral("请选择要进行编辑的话术"), 0,
                      QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("1"));
        return;
    }
    // A node missing a plate or folder name is ignored without a notice.
    if (node->Platename.isEmpty() || node->folderName.isEmpty())
        return;
    ReplyEditRequest r;
    r.contentNo = node->contentNo;
    r.content = node->TitleText;
    r.contentPath = node->contentpath;
    r.contentHtml = node->contentHtml;
    r.cSort = QString::number(node->cSort);
    r.cFolderNo = node->folderNo;
    r.cFolderName = node->folderName;
    r.cPlateNo = node->plateNo;
    r.cPlateName = node->Platename;
    r.labelName = node->LabelName;
    r.labelColor = node->LabelColor;
    r.hotKeys = node->hotKeys;
    const int pos = scrollPos();
    bool saved = false;
    openReplyEditor(r, &saved);
    if (!tree_ || !window_)
        return;
    if (saved) {
        // The reply's own number is passed so the rebuilt list can find the edited reply.
        tree_->InitList(r.cPlateNo, QString(), r.contentNo, QString());
        // A search still in the bar is run again so its results show the edited reply.
        if (!window_->searchBarText().isEmpty())
            window_->searchBarSearchAgain();
    }
    setScrollPos(pos);
}

void TLibraryCommands::deleteReplyAfterAsk(const QString& contentNo, const QString& plateNo)
{
    if (!askOk(QStringLiteral("删除话术"), QStringLiteral("是否将选中话术删除？删除后无法恢复，请谨慎操作"), 3,
               QStringLiteral("0,1")))
        return;
    const int pos = scrollPos();
    const bool team = session_.teamLibrary;
    // Local rows and hotkeys are removed only after the server delete succeeds.
    if (!delChatContent(contentNo) || !tree_ || team != session_.teamLibrary)
        return;
    removeRowsWhere(contents(session_.teamLibrary), QStringLiteral("contentNo"), contentNo);
    dropHotkeyRows({contentNo});
    tree_->InitList(plateNo, QString(), QString(), QString());
    setScrollPos(pos);
}

void TLibraryCommands::NdelClick()
{
    if (!requireRun(LibraryItem::Ndel, session_) || !tree_)
        return;
    const TMlvr_mxrDataRec* node = tree_->model->node(tree_->vdtList->currentIndex());
    if (!node) {
        ShowMsgDialog(QStringLiteral("请选择"), QStringLiteral("       请选择要删除的对象！      "), 0,
                      QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("1"));
        return;
    }
    // Deletes whichever row is current: a folder after its own confirmation, otherwise the reply
    // through deleteReplyAfterAsk, which asks separately.
    const bool isFolder = node->IsRoot;
    const QString folderNo = node->folderNo;
    const QString folderName = node->folderName;
    const QString contentNo = node->contentNo;
    // All values are copied before the dialog because the selection may change while it is open.
    const QString plateNo = sel_.CurPlate.no;
    if (isFolder) {
        if (askOk(fill(QStringLiteral("删除文件夹:%s"), folderName),
                  QStringLiteral("是否将选中文件夹删除？删除后话术内容无法恢复,请谨慎操作"), 3, QStringLiteral("0,1")))
            deleteFolderConfirmed(folderNo, plateNo);
        return;
    }
    deleteReplyAfterAsk(contentNo, plateNo);
}

bool TLibraryCommands::MoveContentStep(const QString& direction, const QString& contentNo)
{
    const Tcontentrecord c = sel_.CurContent;
    // A request for a reply other than the selected one does nothing and returns false.
    if (c.contentNo != contentNo)
        return false;
    const bool team = session_.teamLibrary;
    MemTable& table = contents(session_.teamLibrary);
    // The reply's texts are sent Base64-encoded, along with its folder and plate, and the current
    // library's table is handed to the routine.
    const bool ok = moveChatContent(c.contentNo, EncodeBase64Text(c.content), EncodeBase64Text(c.contentpath),
                                    EncodeBase64Text(c.contentHtml), direction, c.folderNo, c.folderName, c.plateNo,
                                    c.Platename, table);
    // The routine leaves the table on the folder's rows: every reader wants
    // the whole table.
    table.SetFiltered(false);
    // The filter has been cleared whether or not the move succeeded; only then is a failure
    // reported.
    if (!ok) {
        ShowMsg(QStringLiteral("操作失败"), 0);
        return false;
    }
    if (!tree_ || team != session_.teamLibrary)
        return true;
    const int pos = scrollPos();
    tree_->InitList(c.plateNo, QString(), c.contentNo, QString());
    setScrollPos(pos);
    return true;
}

void TLibraryCommands::N13Click()
{
    if (!requireRun(LibraryItem::N13, session_))
        return;
    // Replies of the current reply's folder in cSort order; the first reply makes no "0" request.
    const QStringList keys = sortedKeys(contents(session_.teamLibrary), QStringLiteral("cFolderNo"), sel_.CurContent.folderNo,
                                        QStringLiteral("contentNo"), QStringLiteral("cSort"));
    if (!atEnd(keys, sel_.CurContent.contentNo, QStringLiteral("0")))
        MoveContentStep(QStringLiteral("0"), sel_.CurContent.contentNo);
}

void TLibraryCommands::N14Click()
{
    if (!requireRun(LibraryItem::N14, session_))
        return;
    const QStringList keys = sortedKeys(contents(session_.teamLibrary), QStringLiteral("cFolderNo"), sel_.CurContent.folderNo,
                                        QStringLiteral("contentNo"), QStringLiteral("cSort"));
    // The last reply of the folder makes no "1" request.
    if (!atEnd(keys, sel_.CurContent.contentNo, QStringLiteral("1")))
        MoveContentStep(QStringLiteral("1"), sel_.CurContent.contentNo);
}

bool TLibraryCommands::MoveContentToEnd(const QString& top, const QString& contentNo, const QString& folderNo)
{
    const bool team = session_.teamLibrary;
    // Only the exact text "true" means top; for example, "false" or "TRUE" both mean bottom.
    if (!topOrBottomChatContent(top == QLatin1String("true"), contentNo, folderNo, team))
        return false;
    // A library switch during the request leaves the local tables alone and reports false.
    if (team != session_.teamLibrary)
        return false;
    // Read the folder first; its old rows stay when the read fails.
    FolderContentFetch fetch = FetchFolderContents(folderNo, team);
    // A failed read, a result with no columns, or a switch during the read keeps the old rows and
    // reports false.
    if (!fetch.ok || fetch.rows.FieldCount() == 0 || team != session_.teamLibrary)
        return false;
    MemTable& table = contents(session_.teamLibrary);
    // The folder's old rows go first, then the fetched rows are applied with the filter off, so
    // they land among all stored rows.
    removeRowsWhere(table, QStringLiteral("cFolderNo"), folderNo);
    {
        FilterOff off(table);
        ApplyFolderContents(table, fetch, team);
    }
    // Redraws on the selected plate only when plates exist.
    if (window_ && plates(session_.teamLibrary).RecordCount() > 0)
        window_->showPlates(sel_.SelectedPlateIndex, QString());
    return true;
}

void TLibraryCommands::N24Click()
{
    if (!requireRun(LibraryItem::N24, session_))
        return;
    // Set before the move so that the redraws can focus the moved reply, and cleared after the
    // last one.
    sel_.view.sMoveContentNo = sel_.CurContent.contentNo;
    MoveContentToEnd(QStringLiteral("true"), sel_.CurContent.contentNo, sel_.CurContent.folderNo);
    // Redraws even when the move failed, this time on the plate named by s_PlateNo.
    if (window_)
        window_->showPlates(0, sel_.s_PlateNo);
    sel_.view.sMoveContentNo.clear();
}

void TLibraryCommands::N25Click()
{
    if (!requireRun(LibraryItem::N25, session_))
        return;
    sel_.view.sMoveContentNo = sel_.CurContent.contentNo;
    MoveContentToEnd(QStringLiteral("false"), sel_.CurContent.contentNo, sel_.CurContent.folderNo);
    if (window_)
        window_->showPlates(0, sel_.s_PlateNo);
    sel_.view.sMoveContentNo.clear();
}

QTextBrowser* TLibraryCommands::wb1()
{
    // Made on the first copy, kept hidden and parented to the panel window, then reused for later
    // copies.
    if (!wb1_) {
        wb1_ = new QTextBrowser(window_);
        wb1_->setObjectName(QStringLiteral("wb1"));
        wb1_->hide();
    }
    return wb1_;
}

void TLibraryCommands::N26Click()
{
    if (!requireRun(LibraryItem::N26, session_))
        return;
    // Rendered as rich text (no script engine, nothing remote); the
    // clipboard takes the rendered HTML and its text in one write.
    // A browser shows neither scripts nor style sheets; rich text would
    // show their text.
    static const QRegularExpression kHidden(QStringLiteral("<(script|style)\\b[^>]*>.*?(</\\1\\s*>|$)"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::DotMatchesEverythingOption);
    QString body = sel_.CurContent.contentHtml;
    // Removes each script or style block, and an unclosed one up to the end of the text; for
    // example, "a<style>x" leaves "a".
    body.remove(kHidden);
    // Wrapped in a page that declares UTF-8, matching the toUtf8 bytes of the body.
    const QByteArray doc = QByteArrayLiteral(
                               "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" /><body>")
                           + body.toUtf8() + QByteArrayLiteral("</body></html>");
    QTextBrowser* browser = wb1();
    LoadHtmlIntoBrowser(browser, doc);
    platform::ClipboardPayload payload;
    // The HTML comes from the browser's document after loading, not from the stored reply.
    payload.named.append({QStringLiteral("text/html"), browser->document()->toHtml().toUtf8()});
    payload.hasText = true;
    payload.text = browser->document()->toPlainText();
    platform::current().clipboard().write(payload);
}

void TLibraryCommands::N7Click()
{
    if (!requireRun(LibraryItem::N7, session_) || !window_)
        return;
    // One snapshot, so the handle and kind come from the same target.
    const targetinfo t = sel_.CurTarget.snapshot();
    // Sent with the last flag true, and without checking the handle.
    sender_.send_string(t.hwnd, t.kind, 0, 0, sel_.CurContent.contentHtml, true);
}

void TLibraryCommands::N8Click()
{
    if (!requireRun(LibraryItem::N8, session_) || !window_)
        return;
    const targetinfo t = sel_.CurTarget.snapshot();
    // A target handle of 0 sends nothing and shows no notice.
    if (t.hwnd != 0)
        sender_.send_string(t.hwnd, t.kind, 0, 0, sel_.CurContent.contentHtml, false);
}

// --- Quick phrases ------------------------------------------------------------------------

void TLibraryCommands::NdelfastClick()
{
    if (!requireRun(LibraryItem::Ndelfast, session_) || !window_)
        return;
    // The number was stored by popupQuickPhraseMenu; an empty value means the menu opened without
    // one.
    const QString contentNo = Ndelfast->data().toString();
    if (contentNo.isEmpty())
        return;
    const bool team = session_.teamLibrary;
    if (delChatContent(contentNo) && window_ && team == session_.teamLibrary) {
        MemTable& t = phrases(session_.teamLibrary);
        // The bar is redrawn only when a local row was actually removed, but it is laid out again
        // in every case.
        if (t.FieldCount() > 0 && removeRowsWhere(t, QStringLiteral("contentNo"), contentNo) > 0)
            window_->quickReplies().showfastbtn2(QString(), QString());
    }
    if (window_)
        window_->quickReplies().LayoutQuickReplyBar();
}

// --- Multi-open -----------------------------------------------------------------------------

void TLibraryCommands::N22Click(int count)
{
    if (!requireRun(LibraryItem::N22, session_))
        return;
    const QString path = WeChatExePath;
    // A fileExists hook, when set, replaces the file system check; an empty path counts as
    // missing.
    const bool exists = !path.isEmpty() && (hooks.fileExists ? hooks.fileExists(path) : QFileInfo::exists(path));
    if (!exists) {
        ShowMsg(QStringLiteral("请您安装微信后再使用Velquora打开微信"), 2);
        return;
    }
    // Without a counter hook, 0 instances are counted, so any choice asks to open more.
    const int running = hooks.CountInstances ? hooks.CountInstances(path) : 0;
    // For example, with 2 running and 5 chosen, the hook is asked to reach 5; with 5 running and 3
    // chosen, the notice reports 5 already open.
    if (running < count) {
        if (hooks.OpenMoreInstances)
            hooks.OpenMoreInstances(count, path, InstanceKind::WeChat);
    } else {
        ShowMsg(fill(QStringLiteral("已打开%s个微信"), QString::number(running)), 2);
    }
}

void TLibraryCommands::NshowwxworkClick()
{
    if (!requireRun(LibraryItem::Nshowwxwork, session_))
        return;
    const QString path = WXWorkExePath;
    const bool exists = !path.isEmpty() && (hooks.fileExists ? hooks.fileExists(path) : QFileInfo::exists(path));
    // A missing executable or unset hook does nothing, without a notice.
    if (exists && hooks.ShowAllInstances)
        hooks.ShowAllInstances(path, InstanceKind::WeCom);
}

// --- Reload and the bind prompt ---------------------------------------------------------------

namespace {
// The marquee paused and the tool row disabled while the library reloads.
class ReloadQuiet {
public:
    explicit ReloadQuiet(LibraryCommandsPanel& panel) : widget_(&panel.panelWidget()), panel_(panel)
    {
        // Keeps what pauseForReload returns and hands it back on exit; the hand-back is skipped
        // once the panel widget is gone.
        was_ = panel_.pauseForReload();
    }
    ~ReloadQuiet()
    {
        if (widget_)
            panel_.endReloadPause(was_);
    }
    ReloadQuiet(const ReloadQuiet&) = delete;
    ReloadQuiet& operator=(const ReloadQuiet&) = delete;

private:
    QPointer<QWidget> widget_;
    LibraryCommandsPanel& panel_;
    bool was_ = false;
};
} // namespace

void TLibraryCommands::ReloadLibraryData()
{
    if (!window_ || !tree_)
        return;
    // Reset before the reload, so no row position from the old data is kept.
    sel_.LocatedRecNo = 0;
    ReloadQuiet quiet(*window_);
    // With a token, the user information is fetched again first; a user who lost team access while
    // viewing the team library is switched to the personal one.
    if (!session_.token.isEmpty()) {
        window_->saveWindowHabits();
        GetUserInfi();
        if (!window_)
            return;
        if (session_.teamLibrary && !session_.user.bTeam)
            window_->showPersonalLibrary();
        window_->applyDisplaySettings(true);
    }
    // Read after the user refresh, which may have changed the library shown.
    const int index = sel_.SelectedPlateIndex;
    window_->showReloadProgress(QStringLiteral("正在努力加载话术资源..."));
    // The attachment filter runs only when the full load succeeded and the hook is set.
    if (LoadAllChatData(false) && hooks.FilterAttachmentList)
        hooks.FilterAttachmentList();
    if (!window_ || !tree_)
        return;
    // The personal tables are always passed; the team tables only when the user has team access.
    tree_->SurpluschatData(FlookupDM->cdsfolder, FlookupDM->cdsContent, false, index);
    if (tree_ && session_.user.bTeam)
        tree_->SurpluschatData(FlookupDM->cdsFolder_Team, FlookupDM->cdsContent_Team, true, index);
    // Runs whether or not the load succeeded, as long as the panel remains.
    if (window_)
        window_->postAttachmentSync();
}

void TLibraryCommands::PromptBindMobile()
{
    // Only when the session asks for this prompt; agreeing opens settings if the window still
    // exists.
    if (!session_.popupBindMobile || !window_)
        return;
    if (ShowMsgDialog(QStringLiteral("完善信息 "),
                      QStringLiteral("亲，绑定手机号，可创建团队版本，体验更多功能，\r\n是否同意前往完善个人信息"), -1,
                      QStringLiteral("取消,同意"), QString(), 0, QStringLiteral("0,1"))
        && window_)
        window_->openSettings();
}
