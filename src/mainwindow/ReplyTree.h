#pragma once

// The reply tree of the main window: building it from the library tables
// (InitList), the search box, the gestures on its rows, the row menus,
// dragging replies, locating a found reply, the hover preview and the
// paged reload with its progress panel.
//
// The main window owns one TReplyTree, gives it the panel it lives in
// (ReplyTreePanel: the plate buttons, the client area, the progress panel),
// puts widget() into its client area, binds its search box, fills `hooks`
// with the features beside it (the attachment panel, the preview tooltip,
// the move/copy menus, the library commands) and routes the library
// notifications to OnFolderExpanded, OnLibraryChanged and OnFolderJobDone.
// Everything runs on the main thread.

#include "core/Session.h"
#include "data/ClientKind.h"
#include "mainwindow/LibraryRecords.h"
#include "data/MemTable.h"
#include "mainwindow/ReplyTreeView.h"

#include <QLineEdit>
#include <QObject>
#include <QPoint>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QMenu;
class QAction;
class QTimer;
class QWidget;
class TReplySender;
class TReplyTreeModel;

// What the tree reaches of the panel it lives in.
class ReplyTreePanel {
public:
    virtual ~ReplyTreePanel() = default;
    // Rebuilds the plate buttons of the current library and selects one
    // (the plate `plateNo` when `index` is 0 and it exists, else the one at
    // `index`).
    virtual void showPlates(int index, const QString& plateNo) = 0;
    // The client area Pan_FromClient and the progress panel
    // panDataProgressBar (bar 0..100) of the paged reload.
    virtual void setClientAreaEnabled(bool enabled) = 0;
    virtual void showLoadProgress(const QString& caption, int position) = 0;
    virtual void hideLoadProgress() = 0;
    // The whole panel, enabled again at the end of a folder transfer or
    // copy job.
    virtual void setPanelEnabled(bool enabled) = 0;
    // The panel is reduced to the floating ball (bSuspensionTopState).
    virtual bool floatingBallShown() const = 0;
};

// What the tree needs from the features beside it. An empty hook is
// skipped (see each for what happens instead).
struct ReplyTreeHooks {
    // Test seam for the send: window, client kind, input-box point, reply
    // HTML, whether to press the client's send key. Empty: the tree's
    // sender sends, and without one nothing is sent.
    std::function<void(platform::WindowId myhandle, ClientKind mykind, int x1, int y1, const QString& pit,
                       bool Bool_post)>
        send_string;
    // Rebuilds the move/copy submenus after every build of the tree.
    std::function<void()> BuildMoveCopyMenus;

    // The attachment panel: while it shows, the search box filters its list.
    std::function<bool()> attachmentPanelVisible;
    std::function<void(const QString& text)> FilterAttachmentList;
    // The attachment list (vdtFileList) and its row at a global position.
    std::function<QWidget*()> fileList;
    std::function<std::optional<TMlvr_mxrDataRec>(const QPoint& globalPos)> fileListNodeAt;

    // The preview tooltip of a reply.
    std::function<bool()> previewExists;
    std::function<bool()> previewVisible;
    std::function<void(const QString& contentHtml)> showPreview;
    std::function<void()> hidePreview;
    // The tooltip window, its rich-text view or its client panel.
    std::function<bool(QWidget* widget)> isPreviewWidget;

    // The end of a folder transfer or copy job that asks for it: the whole
    // library reloaded (the library commands' reload).
    std::function<void()> ReloadLibraryData;

    // A row menu is about to open: its items are shown or hidden.
    std::function<void(QMenu* menu)> beforeMenu;
    // Opens a row menu at a global position. Empty: QMenu::popup, and only
    // when the menu has a visible item.
    std::function<void(QMenu* menu, const QPoint& globalPos)> popupMenu;
    // The global cursor position. Empty: QCursor::pos().
    std::function<QPoint()> cursorPos;
};

class TReplyTree : public QObject {
    Q_OBJECT
public:
    // `session` gives the signed-in user and the library shown;
    // `selection` is the panel's (a test's own in tests); `sender` sends
    // the replies (none in tests that stand in for it); `panel` is the one
    // the tree lives in (without one, nothing of a panel is touched); all
    // outlive the tree.
    TReplyTree(TSession& session, LibrarySelection& selection, QWidget* parent = nullptr,
               TReplySender* sender = nullptr, ReplyTreePanel* panel = nullptr);
    ~TReplyTree() override;

    TSession& session() const { return session_; }

    // vdtList, for the main window's client area.
    QWidget* widget() const;
    TReplyTreeView* vdtList = nullptr;
    TReplyTreeModel* model = nullptr;

    // The row menus: folder row, reply row, empty area, batch mode. The
    // library commands add their items; Nlocalcontent shows in pmmenu only
    // while the search box holds text.
    QMenu* pmadd = nullptr;
    QMenu* pmmenu = nullptr;
    QMenu* pmfolder = nullptr;
    QMenu* PmBatch = nullptr;
    QAction* Nlocalcontent = nullptr;

    QTimer* Timer_ShowHint = nullptr; // 300 ms
    QTimer* TimerHideHint = nullptr;  // 500 ms

    ReplyTreeHooks hooks;

    // The selection the tree shows and changes.
    LibrarySelection& selection() const { return sel_; }

    // The search box mlsearchedt: change, Enter and click.
    void bindSearchEdit(QLineEdit* mlsearchedt);
    QLineEdit* searchEdit() const { return searchEdit_; }
    // The tree's font size in points (ContentFontSize).
    void setContentFontSize(int points);

    // Builds the tree of plate `plateno` from the current library's tables:
    // `searchstr` (upper case) filters the replies, `contentNo` or else
    // `folderNo` names the row to focus.
    void InitList(const QString& plateno, const QString& searchstr, const QString& contentNo,
                  const QString& folderNo);
    // Stores isExpanded of a folder in the current library's folder table.
    void update_Expanded_status(const QString& folderno, bool isExpanded);
    // The paged reload of all replies with the progress panel.
    void SurpluschatData(MemTable& cdsFolderData, MemTable& cdsContentData, bool bteam, int iIndex);
    // The plate buttons' rebuild (the panel's showPlates).
    void showbtnmain2(int iIndex, const QString& sPlate_No);

    // Library notifications.
    void OnFolderExpanded(const QString& folderNo);
    void OnLibraryChanged();
    void OnFolderJobDone(bool reloadNeeded);
    // Hides the preview tooltip when one exists (HideTreeHit).
    void HideTreeHit();

    // Gestures, as the view reports them (viewport positions).
    void vdtListClick(const QPoint& pos);
    void vdtListDblClick(const QPoint& pos);
    void vdtListMouseDown(const QPoint& pos, Qt::MouseButton button);
    void vdtListMouseUp(const QPoint& pos, const QPoint& globalPos, Qt::MouseButton button);
    void vdtListMouseMove(const QPoint& pos);
    // Posts the click's work: select the row, and send the reply when the
    // click was on the send icon or a double-click.
    void clickandSend(bool doubleClick, const QPoint& pos, bool sendSuppressed = false);

    // Dragging replies.
    bool vdtListDragAllowed(const QModelIndex& index) const;
    bool vdtListDragOver() const;
    void vdtListDragDrop(const TMlvr_mxrDataRec& target, const TMlvr_mxrDataRec& dragged);

    // "定位到话术位置".
    void NlocalcontentClick();

    // The search box's handlers.
    void mlsearchedtChange(const QString& text);
    void mlsearchedtKeyPress(int key);
    void mlsearchedtClick();

    // The hover timers' work.
    void Timer_ShowHintTimer();
    void TimerHideHintTimer();

    // The send icon's width (img_Send); clicks from 5 to this + 5 send.
    static int sendIconWidth();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void runClickAndSend(bool doubleClick, const QPoint& pos, bool sendSuppressed);
    void vdtListExpanded(const QModelIndex& index, bool expanded);
    void popup(QMenu* menu, const QPoint& globalPos);
    QPoint cursor() const;
    bool isTreeWidget(QWidget* w) const;
    bool isFileListWidget(QWidget* w) const;

    TSession& session_;
    LibrarySelection& sel_;
    TReplySender* sender_ = nullptr;
    ReplyTreePanel* panel_ = nullptr;
    QPointer<TReplyTreeView> view_;
    QPointer<QLineEdit> searchEdit_;
    std::uint64_t searchGeneration_ = 0;
    bool building_ = false;
    // The last click was on the send icon of this row (a double-click
    // ending there sends nothing more).
    bool lastClickOnSendIcon_ = false;
    QPersistentModelIndex lastClickIndex_;
};
