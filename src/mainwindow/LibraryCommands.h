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
class QWidget;
struct LibrarySelection;
class TDockingTimer;
class TReplySender;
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

// What the commands read and change of the panel.
class QuickReplyBar;

class LibraryCommandsPanel {
public:
    virtual ~LibraryCommandsPanel() = default;
    // The panel's widget: the commands' menus and dialogs open over it.
    virtual QWidget& panelWidget() = 0;
    // Rebuilds the plate buttons of the current library and selects one
    // (the plate `plateNo` when `index` is 0 and it exists, else the one at
    // `index`); the top area after the plates changed.
    virtual void showPlates(int index, const QString& plateNo) = 0;
    virtual void layoutTopArea() = 0;
    // The current library's plate of exactly this name; false when none.
    virtual bool plateNoOfName(const QString& name, QString& plateNo) const = 0;
    // One move of a plate ("0" forward, "1" back) through the server.
    virtual bool movePlateStep(const QString& plateNo, const QString& name, const QString& direction) = 0;
    // The quick-reply bar (rebuilt after a phrase is deleted).
    virtual QuickReplyBar& quickReplies() = 0;
    // The reload: the habits saved first, the personal library made current
    // (the team library was taken away), the display settings applied
    // again, the progress panel shown with a caption at 0.
    virtual void saveWindowHabits() = 0;
    virtual void showPersonalLibrary() = 0;
    virtual void applyDisplaySettings(bool keepWidth) = 0;
    virtual void showReloadProgress(const QString& caption) = 0;
    // The notices marquee paused and the tool row disabled while the
    // library reloads; the marquee's state before, to give back.
    virtual bool pauseForReload() = 0;
    virtual void endReloadPause(bool marqueeWas) = 0;
    // The attachment sync posted to the panel's pool.
    virtual void postAttachmentSync() = 0;
    // The search bar's text (empty while it cannot take focus) and its
    // search run again.
    virtual QString searchBarText() const = 0;
    virtual void searchBarSearchAgain() = 0;
    // The settings window (the settings button's click).
    virtual void openSettings() = 0;
    // The docking poll's timer, paused while a command's dialog is open.
    virtual TDockingTimer* dockingTimer() = 0;
};

class TLibraryCommands : public QObject {
    Q_OBJECT
public:
    // The panel and the sender outlive the commands (the panel's widget is
    // their parent); the commands reach the panel only while its widget
    // lives.
    TLibraryCommands(LibraryCommandsPanel& panel, TReplySender& sender, TReplyTree& tree,
                     LibrarySelection& selection);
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
    // The commands of the panel, nullptr when none.
    static TLibraryCommands* of(const QObject* panel);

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

    // The panel while its widget lives: false once it is gone; converts to
    // its widget (the parent of menus and dialogs).
    class PanelRef {
    public:
        explicit PanelRef(LibraryCommandsPanel& panel) : widget_(&panel.panelWidget()), panel_(&panel) {}
        explicit operator bool() const { return !widget_.isNull(); }
        LibraryCommandsPanel* operator->() const { return panel_; }
        LibraryCommandsPanel& operator*() const { return *panel_; }
        operator QWidget*() const { return widget_; }

    private:
        QPointer<QWidget> widget_;
        LibraryCommandsPanel* panel_;
    };

    TSession& session_;
    LibrarySelection& sel_;
    TReplySender& sender_;
    PanelRef window_;
    QPointer<TReplyTree> tree_;
    QPointer<QTextBrowser> wb1_;
};
