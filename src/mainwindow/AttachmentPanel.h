#pragma once

// The attachment panel of the main window (in its area, pan_FileGL): the type
// tabs with their counts, the list of the current library's attachments
// filtered by the search box, adding files with upload progress, the
// delete menu, and sending a file into the attached chat window. It also
// runs the background file sync (AsynFiles): the main thread copies what
// the sync needs and turns the refresh icon; the planning and the
// transfers run off the main thread; the end (DoGroupDone) rebuilds the
// tree and starts the hotkey job. Main thread, except where said.

#include "core/Session.h"
#include "mainwindow/LibraryRecords.h"
#include "platform/Windows.h"

#include <QListView>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class LongWorkStop;
class TAttachmentArea;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QMovie;
class QPushButton;
class QTimer;
class QToolButton;
class TReplySender;
class TReplyTree;
class WorkerPool;
class TAttachmentListModel;

// The list of attachment rows; rows are 25 pixels high.
class TAttachmentListView : public QListView {
    Q_OBJECT
public:
    explicit TAttachmentListView(QWidget* parent = nullptr);

    const TMlvr_mxrDataRec* nodeAt(const QPoint& viewportPos) const;
    int hotRow = -1;
    // The width of the send icon drawn on the hot row.
    static constexpr int kSendIconWidth = 16;
    static constexpr int kRowHeight = 25;
};

// What the attachment panel uses of the panel around it.
struct AttachmentPanelParts {
    // The refresh tool button: its picture turns while a sync runs.
    QToolButton* refreshButton = nullptr;
    // The search box whose text filters the list.
    QLineEdit* searchEdit = nullptr;
    // The program's stop, held while files upload.
    LongWorkStop* stop = nullptr;
    // The pool the sync runs on (asked at each start).
    std::function<WorkerPool&()> pool;
    // The reply font size in points (9 when none or not above 0).
    std::function<int()> fontSize;
    // The reply tree built again on this plate after a sync.
    std::function<void(const QString& plateNo)> rebuildTree;
};

class TAttachmentPanel : public QObject {
    Q_OBJECT
public:
    // `owner` is the panel (the parent; dialogs open over it); the panel's
    // widgets go into `area`. The session, the sender and the selection
    // outlive this object.
    TAttachmentPanel(QWidget& owner, TAttachmentArea& area, TSession& session, TReplySender& sender,
                     TReplyTree* tree, LibrarySelection& selection, AttachmentPanelParts parts);
    ~TAttachmentPanel() override;

    // Test seams. The files chosen in the open dialog (empty: the dialog);
    // the file send (empty: the sender's send_file).
    std::function<QStringList()> chooseFiles;
    std::function<void(platform::WindowId myhandle, const Tcontentrecord& record, bool Bool_post)> sendFile;
    // The search box's text (empty: none).
    std::function<QString()> searchText;

    QWidget* pan_FilePage = nullptr;
    QToolButton* panbtnAllFile = nullptr;
    QToolButton* panbtnImg = nullptr;
    QToolButton* panbtnVideo = nullptr;
    QToolButton* panbtnDoc = nullptr;
    TAttachmentListView* vdtFileList = nullptr;
    QPushButton* btn_fileadd = nullptr;
    QWidget* MlSkinPanel3 = nullptr;
    QLabel* sLabel1 = nullptr;
    QLabel* img_Loading = nullptr;
    QMenu* PopupMenu_file = nullptr;
    QAction* del_File = nullptr;
    // The selected tab: "01", "02", "03" or "" for all.
    QString sFileSelCode;

    // Lists the current library's attachments; true when rows were listed.
    bool FilterAttachmentList(const QString& searchText, const QString& typeCode);
    // The rows listed now.
    const std::vector<TMlvr_mxrDataRec>& rows() const;
    // The row under a global position.
    std::optional<TMlvr_mxrDataRec> nodeAtGlobal(const QPoint& globalPos) const;

    void btn_FileAllClick(QToolButton* tab);
    void btn_FileAddClick();
    void vdtFileListClick(const QPoint& pos);
    void vdtFileListDblClick(const QPoint& pos);
    void vdtFileListMouseUp(const QPoint& pos);
    void PopupMenu_filePopup();
    void del_FileClick();

    // The sync: started on the main thread (the rows copied, the refresh
    // icon turning), the rest on the window's pool and on threads of its
    // own. Every start ends with one DoGroupDone.
    void AsynFiles();
    bool syncRunning() const { return syncs_ > 0; }
    void DoGroupDone();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWidgets();
    void selectTab(QToolButton* tab);
    void showUploadProgress(const QString& text, bool on);
    void setRefreshTurning(bool on);
    QString currentSearch() const;
    // Makes the row under `pos` the current reply; the chat window to send
    // to, 0 when there is no row or no window.
    platform::WindowId pickFileAt(const QPoint& pos);
    // Logs the gesture and sends the current reply's file to `target`.
    void sendPickedFile(platform::WindowId target, const char* logCode, const QString& logText, bool singleClick);

    QWidget& owner_;
    TAttachmentArea& area_;
    TSession& session_;
    TReplySender& sender_;
    AttachmentPanelParts parts_;
    LibrarySelection& sel_;
    QPointer<TReplyTree> tree_;
    TAttachmentListModel* model_ = nullptr;
    QMovie* loadingMovie_ = nullptr;
    QTimer* turnTimer_ = nullptr;
    int turnAngle_ = 0;
    int syncs_ = 0;
    // The last click sent the row's file from the send icon.
    bool clickSent_ = false;
    // The release that ends a double-click is no click of its own.
    bool releaseEndsDoubleClick_ = false;
};
