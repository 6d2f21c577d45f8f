#pragma once

// Moving and copying replies and folders from the reply tree's menus, and
// batch mode. The target submenus ("移动话术到", "复制话术到" of the reply
// menu, "移动整个文件夹到", "复制整个文件夹到" of the folder menu and the two
// of the batch menu) list the plates and folders of both libraries; each
// item carries its target as data, so names holding "|" or "&" reach the
// right place. The submenus are marked stale after every build of the tree
// and filled when one is about to show. Everything runs on the main thread.

#include "core/Session.h"
#include "core/LongWorkStop.h"
#include "data/MemTable.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>

class QAction;
class QActionGroup;
class QMenu;
class TReplyTree;
struct LibrarySelection;

// The parents of the target items.
enum TransferParent {
    kReplyMove = 11,
    kReplyCopy = 12,
    kFolderMove = 13,
    kFolderCopy = 14,
    kBatchMove = 21,
    kBatchCopy = 22,
};

// What a target item stands for.
struct TransferTarget {
    int parent = 0;
    QString plateNo;
    QString plateName;
    QString folderNo;   // empty for a plate
    QString folderName;
    QString targetType; // "0" personal, "1" team
    QString error;      // a plate without folders: the text shown instead
};
Q_DECLARE_METATYPE(TransferTarget)

// One item of a target submenu: a library group ("团队话术", "个人话术"), a
// plate or a folder. Only items with `clickable` run a transfer.
struct TransferMenuItem {
    QString name; // shown literally
    bool clickable = false;
    TransferTarget target;
    QList<TransferMenuItem> children;
};

// The library tables the submenus are made from.
struct TransferTables {
    MemTable plates;      // personal
    MemTable folders;
    MemTable teamPlates;
    MemTable teamFolders;
    bool hasTeam = false;  // Tusrinfo::bTeam
    bool teamEdit = false; // Tusrinfo::bTeam_Edit
};

// The items under `parent`. With a team: the group "团队话术" (only with the
// team-edit right) with the team plates, then "个人话术" with the personal
// ones, plates in table order. Without: the personal plates ordered by
// sort, directly below the parent. Reply parents list each plate's folders
// in table order (a plate without any becomes a clickable item with the
// error text); folder parents list plates only, each clickable.
QList<TransferMenuItem> TransferMenuItems(int parent, const TransferTables& tables);

// A name as a menu caption shows it ("&" doubled).
QString MenuCaptionOf(const QString& name);

// What the menus reach of the panel: a folder transfer or copy disables
// it and shows the progress panel with a caption (bar 0..100) until the
// job's end.
class MoveCopyPanel {
public:
    virtual ~MoveCopyPanel() = default;
    virtual void setPanelEnabled(bool enabled) = 0;
    virtual void showTransferProgress(const QString& caption, int position) = 0;
};

struct MoveCopyHooks {
    // The program's stop, which waits for a batch move under way.
    LongWorkStop* stop = nullptr;
};

class TMoveCopyMenus : public QObject {
    Q_OBJECT
public:
    // The submenus are the items of these object names in the tree's menus
    // (made by the library commands); the batch menu gets its items here.
    // The panel outlives the menus.
    TMoveCopyMenus(MoveCopyPanel& panel, TReplyTree& tree, LibrarySelection& selection);

    MoveCopyHooks hooks;

    // The submenus of the parents 11 to 14, and of 21 and 22: marked to be
    // made anew when next shown.
    void BuildMoveCopyMenus();
    void BuildBatchMoveCopyMenus();
    // Fills a stale submenu now (its aboutToShow does it).
    void ensureBuilt(int parent);
    QMenu* parentMenu(int parent) const;

    // A target chosen.
    void MoveCopyMenuClick(const TransferTarget& target);

    // Batch mode on or off; "全选", "全部取消", "删除".
    void NcontentBatch1Click();
    void N32Click();
    void N33Click();
    void N34Click();
    // Every reply row of the tree marked or unmarked; the keys of the
    // marked ones in tree order (folder by folder).
    void MarkAllContents(bool mark);
    QStringList CollectMarkedContents() const;
    // The marked replies removed from the local personal ("0") or team
    // ("1") content table.
    void dellocalSelected(const QString& targetType);

private:
    int slot(int parent) const;
    void fill(QMenu* menu, const QList<TransferMenuItem>& items);

    MoveCopyPanel& panel_;
    TSession& session_;
    LibrarySelection& sel_;
    QPointer<TReplyTree> tree_;
    std::array<QPointer<QMenu>, 6> menus_;
    std::array<bool, 6> stale_{true, true, true, true, true, true};
    QActionGroup* group99_ = nullptr;
};

// The table of a batch transfer (its columns: kTransferSelectionRow), its
// rows carrying the signed-in user's `userId`.
MemTable BatchSelectionTable(const QStringList& contentNos, const TransferTarget& target, const QString& userId);
