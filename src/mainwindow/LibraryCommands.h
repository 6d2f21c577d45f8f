#pragma once

// The library commands of the main window: the plate, folder, reply,
// empty-area, quick-phrase, import/export and multi-open menus, and what
// their items do. Each command asks the gate (LibraryCommandGate) before
// any dialog or request, takes the keys and names it acts on before its
// first wait (posted jobs may rebuild the tree meanwhile) and finds rows by
// key afterwards. Everything runs on the main thread.

#include "core/Session.h"
#include "data/ClientKind.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QTextBrowser;
class TFrmmaintamsel;
struct LibrarySelection;
class TReplyTree;

// What the reply editor is opened with.
struct ReplyEditRequest {
    QString contentNo; // empty: a new reply
    QString content;
    QString contentPath;
    QString contentHtml;
    QString cSort;
    QString cFolderNo;
    QString cFolderName;
    QString cPlateNo;
    QString cPlateName;
    QString labelName;
    QString labelColor;
    QString hotKeys;
};

// What lives in other windows. An empty hook: the command stops there.
struct LibraryCommandHooks {
    // The reply editor, modal; true when it saved.
    std::function<bool(const ReplyEditRequest& request)> editReply;
    // Export and import of the library (the plate menu's and the tool
    // button's items).
    std::function<void()> exportLibrary;
    std::function<void()> importLibrary;
    // Move/copy submenus rebuilt and batch mode entered.
    std::function<void()> BuildMoveCopyMenus;
    std::function<void()> enterBatchMode;
    // The attachment list refilled after a reload.
    std::function<void()> FilterAttachmentList;
    // Running instances of a client executable; starts instances until
    // `count` run; brings all to the front.
    std::function<int(const QString& exePath)> CountInstances;
    std::function<void(int count, const QString& exePath, InstanceKind kind)> OpenMoreInstances;
    std::function<void(const QString& exePath, InstanceKind kind)> ShowAllInstances;
    // "显示所有微信" and "打开N个企业微信" of the multi-open menus.
    std::function<void()> NshowwxClick;
    std::function<void(int count)> MenuItem3Click;
    // Whether a file exists (QFileInfo::exists when empty).
    std::function<bool(const QString& path)> fileExists;
};

class TLibraryCommands : public QObject {
    Q_OBJECT
public:
    TLibraryCommands(TFrmmaintamsel& window, TReplyTree& tree, LibrarySelection& selection);
    ~TLibraryCommands() override;

    LibraryCommandHooks hooks;

    // The menus (the tree's pmadd, pmmenu, pmfolder get their items here).
    QMenu* pmplate = nullptr;
    QMenu* pmfast = nullptr;
    QMenu* popmExportInport = nullptr;
    QMenu* popmOpenWechat = nullptr;
    QMenu* popmOpenWXWork = nullptr;
    QAction* Ndelfast = nullptr;

    // The item of `menu` with this object name.
    static QAction* item(QMenu* menu, const QString& objectName);

    // Popups: the item visibility set, the hover timer stopped.
    void pmplatePopup(const QPoint& globalPos);
    void popupQuickPhraseMenu(const QString& contentNo, const QPoint& globalPos);
    void popupImportExportMenu(const QPoint& globalPos);
    void popupWxMultiOpenMenu(const QPoint& globalPos);
    void popupWxWorkMultiOpenMenu(const QPoint& globalPos);
    // Sets which items of the tree's menus show (their aboutToShow).
    void updateTreeMenus();
    // A tree menu item by its caption (the tool buttons).
    void runTreeMenuItem(const QString& caption);

    // --- Plates ---
    void NcreatepaltemainClick();
    void Nplate_edtClick();
    void RenamePlate(const QString& plateNo, const QString& oldName);
    void Nplate_delClick();
    void Nmove1Click();
    void Nmove2Click();
    // --- Folders ---
    void NaddfolderClick();
    void NforderedtClick();
    void NdelfoderClick();
    void N17Click();
    void N19Click();
    bool MoveFolderStep(const QString& direction);
    // --- Replies ---
    void NaddcontentClick();
    void N23Click();
    void NcontentedtClick();
    void NdelClick();
    void N13Click();
    void N14Click();
    bool MoveContentStep(const QString& direction, const QString& contentNo);
    void N24Click();
    void N25Click();
    bool MoveContentToEnd(const QString& top, const QString& contentNo, const QString& folderNo);
    void N26Click();
    void N7Click();
    void N8Click();
    // --- Quick phrases ---
    void NdelfastClick();
    // --- Multi-open ---
    void N22Click(int count);
    void NshowwxworkClick();
    // --- Others ---
    void ReloadLibraryData();
    void PromptBindMobile();

    // The tree's reply-row menu.
    QMenu* treeReplyMenu() const;
    // The commands of the window's tree, nullptr when none.
    static TLibraryCommands* of(const TFrmmaintamsel* window);

    // The hidden browser the copy renders into (made on first use).
    QTextBrowser* wb1();

private:
    void buildMenus();
    void deleteFolderConfirmed(const QString& folderNo, const QString& plateNo);
    void deleteReplyAfterAsk(const QString& contentNo, const QString& plateNo);
    void openReplyEditor(const ReplyEditRequest& request, bool* saved);
    int scrollPos() const;
    void setScrollPos(int pos);
    void scrollToEnd();

    TSession& session_;
    LibrarySelection& sel_;
    QPointer<TFrmmaintamsel> window_;
    QPointer<TReplyTree> tree_;
    QPointer<QTextBrowser> wb1_;
};
