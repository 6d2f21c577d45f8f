#pragma once

// The main window: the narrow frameless panel that holds the reply library.
//
// It is made in two phases. The constructor builds the hidden window with
// its areas and nothing else; FormCreate then runs the creation steps in
// their fixed order, the modal sign-in among them. Only a window whose
// FormCreate answered Created is ever shown; its first show places it and
// finishes the start-up. requestQuit is the one way out: whatever asks for
// the end (the tray, closing the window, a termination signal), the stop
// steps run once.
//
// What later parts of the program add to the window (layout, plate buttons,
// notices, attachments, docking, chat-client discovery, containers, search
// bar, floating ball, address splitter, the reply tree) joins through the
// named hooks of TMainWindowHooks; an empty hook is skipped and the order of
// the steps stays as it is.

#include "mainwindow/Docking.h"
#include "mainwindow/FrmmaintamselBall.h"
#include "data/ClientKind.h"
#include "mainwindow/LibraryCommands.h"
#include "mainwindow/LibraryRecords.h"
#include "mainwindow/MainWindowFrame.h"
#include "mainwindow/MoveCopyMenus.h"
#include "mainwindow/PlateBar.h"
#include "mainwindow/ReplySender.h"
#include "mainwindow/ReplyTree.h"
#include "core/LongWorkStop.h"
#include "core/Session.h"
#include "dialogs/UFrmloginNew.h"
#include "platform/Windows.h"

#include <QMovie>
#include <QPoint>
#include <QRect>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QAbstractButton;
class QAbstractScrollArea;
class QButtonGroup;
class QMimeData;
class QSplitter;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class WorkerPool;
enum class ButtonPicture;

class TAttachmentArea;
class TDocking;
class TNoticesLine;
class QuickReplyBar;
class TFrmmaintamsel;
struct Tcontentrecord;

// Where the rest of the program plugs into the main window's life cycle.
struct TMainWindowHooks {
    // --- Reply tree ---
    // Makes the reply tree; the window puts the widget into Pan_FromClient.
    std::function<QWidget*(TFrmmaintamsel& window)> createReplyTree;
    // Font size of the tree (points).
    std::function<void(int size)> setTreeFontSize;
    // Hides the tree's balloon hint.
    std::function<void()> hideTreeHint;
    // Builds the tree of plate `plateno` (InitList): search text, and the
    // reply or else the folder to focus.
    std::function<void(const QString& plateno, const QString& searchstr, const QString& contentNo,
                       const QString& folderNo)>
        InitList;
    // A key in the search box (Enter runs the search again).
    std::function<void(int key)> mlsearchedtKeyPress;

    // --- Steps of the creation and the display settings a test stands in
    // for, to see their order; empty, the window (or its quick-reply bar)
    // runs its own.
    std::function<void()> LayoutQuickReplyBar;
    std::function<void()> LayoutToolRow;
    std::function<void()> LayoutBottomBar;
    // Nothing of the program fills this one: the order's last step.
    std::function<void()> LayoutToolButtonOrder;
    // Draws the team/personal switch.
    std::function<void()> ShowLibrarySwitch;
    // The quick-reply bar's showfastbtn2: one button, or with both empty
    // the whole bar anew.
    std::function<void(const QString& contentNo, const QString& content)> showfastbtn2;
    // The notices line's marquee may start.
    std::function<void()> startNoticesMarquee;
    // Loads the send-key table.
    std::function<void()> loadSendKeys;
    // Which client kinds dock; the tray's re-attach menu.
    std::function<void()> checkDockingSwitches;
    std::function<void()> rebuildReattachMenu;

    // --- Plate buttons and library switch ---
    // Builds the plate buttons and selects a plate.
    std::function<void(int iIndex, const QString& sPlate_No)> showbtnmain2;
    // The team button's click: the team library becomes current.
    std::function<void()> btnTeamClick;
    // The plate menu at a screen point, for CurPlate.
    std::function<void(const QPoint& globalPos)> popupPlateMenu;
    // The new-plate command (the add-plate button runs it).
    std::function<void()> NcreatepaltemainClick;
    // After a library switch: the attachment panel lists all attachments of
    // the library now current; the search bar runs its search again. The
    // search bar's text counts only while its edit can take focus.
    std::function<void()> showAllAttachments;
    std::function<QString()> searchBarText;
    std::function<void()> searchBarSearchAgain;

    // --- Notices and customer-service data, for this window ---
    std::function<void(TFrmmaintamsel& window)> fetchWebConsoleUrl;
    // The notice thread: the contact (true) or the notices (false).
    std::function<void(TFrmmaintamsel& window, bool isGetkefuinfo)> startNoticeThread;

    // --- Attachments --- the sync job, posted to the worker pool.
    std::function<void()> AsynFiles;

    // --- Library commands --- the mobile-number binding prompt (it checks
    // whether the server asked for one).
    std::function<void()> PromptBindMobile;

    // --- Docking --- one tick of the poll (the docking's own by default).
    std::function<void()> timerxifuTick;

    // --- Chat-client discovery and instances ---
    std::function<void()> FindChatClientInstalls;

    // --- Containers ---
    // The WeCom container exists and holds an active client window.
    std::function<bool()> weComContainerHoldsActiveClient;
    // Closes the clients embedded in the WeChat and WeCom containers.
    std::function<void()> closeContainerClients;

    // --- Search bar --- makes it (the window shows it off screen).
    std::function<QWidget*()> createSearchBar;

    // --- Address splitter --- opens it with the text.
    std::function<void(const QString& text)> OpenAddressSplitter;

    // --- Title bar ---
    // The customer-service card: made once (false when it could not be),
    // then its size known; the window places and shows it.
    std::function<QWidget*(const QString& picturePath, const QString& link, const QRect& controlRect)> makeKefuCard;
    // The settings window, modal, on this page; true when it closed normally.
    std::function<bool(int page)> runSettingsWindow;
    // Makes and shows a new floating ball (the old one freed before).
    std::function<QWidget*(TFrmmaintamsel& window)> createFloatingBall;

    // --- Tool buttons ---
    // Whether the tree's folders are all expanded; expands or collapses them.
    std::function<bool()> treeExpanded;
    std::function<void(bool expand)> setTreeExpanded;
    // An attachment sync is running (the refresh icon turns).
    std::function<bool()> attachmentSyncRunning;
    std::function<void()> ReloadLibraryData;
    // Runs one item of the tree's menu by its caption.
    std::function<void(const QString& caption)> runTreeMenuItem;
    // The WeChat / WeCom multi-open menus and the import/export menu.
    std::function<void(const QPoint& globalPos)> popupWxMultiOpenMenu;
    std::function<void(const QPoint& globalPos)> popupWxWorkMultiOpenMenu;
    std::function<void(const QPoint& globalPos)> popupImportExportMenu;
    // Shows the WeCom container (made when missing).
    std::function<void()> showWxWorkContainer;

    // --- Sign-in ---
    // Called with the sign-in window once it is made, before it runs.
    std::function<void(TFrmloginNew&)> onSignInWindow;
    // Test seam: stands in for the sign-in window and gives its result
    // (QDialog::Accepted when the test has put a signed-in user in place).
    // The program never sets it.
    std::function<int()> signInStandIn;
    // Test seam: runs a plate drag instead of QDrag (the program never sets it).
    std::function<void(QToolButton* source, QMimeData* data)> plateDragStandIn;
};

// The pictures the panel loads at creation.
struct TPanelPictures {
    QMovie* img_Loading = nullptr;
    QPixmap img_cbmp, img_cerr, img_Send;
    QPixmap Image10, Image11, Image12, Image13, Image14, Image15, Image16, Image17;
    QPixmap Imagehotkey0, Imagehotkey1;
    QPixmap FPng_bcc_show, FPng_bcc_hide;
    QPixmap isCheckedPng, unCheckedPng;
};

// The floating ball's interface is public: the ball's maker takes the
// window itself.
class TFrmmaintamsel : public QWidget,
                       public FloatingBallPanel,
                       private DockingPanel,
                       private ReplySenderPanel,
                       private LibraryCommandsPanel,
                       private ReplyTreePanel,
                       private MoveCopyPanel {
    Q_OBJECT
public:
    enum class CreateResult {
        Created, // signed in and set up: show the window and run the loop
        Ended,   // the program ends without (further) windows
    };

    // Height of the window as designed, before the work area limits it.
    static constexpr int kDesignedHeight = 680;

    // Phase one: the hidden window with its areas; nothing runs yet.
    // `session` is the program's sign-in, which the window fills through
    // the sign-in window and reads; it outlives the window.
    explicit TFrmmaintamsel(TSession& session, TMainWindowHooks hooks = {}, QWidget* parent = nullptr);
    ~TFrmmaintamsel() override;
    // The sign-in the window was made for; its parts get it from here.
    TSession& session() const { return session_; }

    // Phase two: the creation steps, in order. Ended when the sign-in did
    // not end with OK (or failed), or when the end was asked for meanwhile.
    CreateResult FormCreate();

    // Whatever asks for the end of the program calls this. Every open
    // dialog closes as cancelled first. Before sign-in it cancels the
    // sign-in; after it, the stop steps run once (also when asked again):
    // the end steps of the window, the main-thread jobs still pending, the
    // worker pool stopped and joined; then programEnded. Asked for while
    // dialogs wait in their loops, the steps run once those have returned.
    void requestQuit();
    // The same end without the window's own end steps (no habit upload, no
    // sign-out, no clean-ups): for a caller that has signed out itself and
    // ends the program at once. The windows hide, the main-thread jobs
    // still pending run, the worker pool is stopped and joined.
    void requestQuitWithoutWindowSteps();
    bool stopped() const { return phase_ == Phase::Stopped; }
    // The stop that loops of rows or files on the main thread check and
    // hold a scope of (requestQuit asks it first and waits for them).
    LongWorkStop& longWorkStop() { return longWork_; }

    // The send routines, lent to the window's parts.
    TReplySender& replySender() { return *sender_; }
    // What the library commands reach of the window.
    LibraryCommandsPanel& commandsPanel() { return *this; }
    // What the reply tree and its move/copy menus reach of the window.
    ReplyTreePanel& treePanel() { return *this; }
    MoveCopyPanel& moveCopyPanel() { return *this; }

    // A second start asked for the window (only while a user is signed in).
    void onActivateInstance();
    // Shows the window (from any thread; queued from workers).
    void showMainForm();

    // --- Routines ---
    void ApplyDisplaySettings(bool KeepWidth);
    void ReSetFontSize(int iContentFontSize);
    void SaveWindowHabits();
    void Getkefuinfo();
    void getadvinfo(int delaysec);
    void HideTreeHit();
    static bool bmpisexist(const QString& str);
    static bool ReadAutoRunFlag();
    static void WriteAutoRunFlag();
    static bool ReadMonitorClipFlag();
    void CloseFloatingBall();
    // The close behaviour stored in the registry ("MainFromExitState"):
    // 0 ask, 1 hide, 2 quit; anything else reads as 0.
    static int ReadMainFromExitState();
    // Logs an exception that left an event handler; no dialog.
    static void AppExceptionHandler(const std::exception* e);

    // The clipboard changed (the watcher).
    void onClipboardChanged();

    // --- Layout ---
    void LayoutBottomBar();
    void LayoutToolRow();
    void LayoutTopArea();
    void LayoutSwitchAndPanels();
    void ShowLibrarySwitch();
    void GridPanel2Resize();
    // Fits one plate button's caption to its width (its full name kept).
    void fitPlateCaption(QAbstractButton* plate);

    // --- Title bar ---
    void MlSkinNC_CallMeClick(bool ctrlHeld);
    void ShowKefuCard(QWidget* control);
    void btnisxifuFrmClick();
    void showUseinfoFrm(int pageid);
    void btn_minClick();

    // --- Tool buttons ---
    void btnexpandClick();
    void btnrefresh2Click();
    void OpenAddressSplitter(const QString& Text);
    void btnOpenWXClick();
    void btnOpenWXWorkClick();
    // New folder, new reply, edit reply, delete (0..3).
    void editCommandClick(int which);
    void btnImportClick();
    void btnFileGLClick();
    void setToolRowExpanded(bool expanded);

    // --- Plate buttons and library switch ---
    // Rebuilds the plate buttons of the current library and selects one:
    // the plate sPlate_No when iIndex is 0 and it exists, else the one at
    // iIndex (kept inside the plates).
    void showbtnmain2(int iIndex, const QString& sPlate_No);
    // The current library's plate of exactly this name / sort of this key;
    // false, the out value untouched, when there is none.
    bool PlateNoOfName(const QString& name, QString& plateNo) const;
    bool PlateSortOf(const QString& plateNo, int& sort) const;
    // The plate buttons, in position order.
    QList<QToolButton*> plateButtons() const;
    // The plate bar's state: the plate last chosen in each library.
    const TPlateBar& plateBar() const { return plates_; }
    // The gestures on a plate button.
    void btnPlate1_panClick(QToolButton* button);
    void btnPlate1_panMouseUp(QToolButton* button, Qt::MouseButton mouseButton, const QPoint& globalPos);
    // A move with the left button held starts a drag when Ctrl is held and
    // dragging plates is allowed; true when it started one.
    bool btnPlate1_panMouseMove(QToolButton* button, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
    // Whether a drop of `data` from `source` on the plate button is taken
    // (a plate of this grid dragged by this window onto another), and the
    // drop itself: the dragged plate moves to the target's place.
    bool btnPlate1_panDragOver(QToolButton* target, const QMimeData* data, QObject* source) const;
    void btnPlate1_panDragDrop(QToolButton* target, const QMimeData* data, QObject* source);
    // One move of a plate ("0" forward, "1" back) through the server;
    // nothing at that end of the plates. False when nothing moved.
    bool MovePlateStep(const QString& plateNo, const QString& name, const QString& direction);
    // In the team library a plate moves only with this right.
    bool plateDragAllowed() const;
    void btnPlateAddClick();
    // The tabs: sender btnTeam or btnPersonal.
    void btnPersonalClick(QPushButton* sender);
    void btnPersonalMouseEnter(QPushButton* sender);
    void btnPersonalMouseLeave(QPushButton* sender);
    void spl2Moved();
    // The MIME type of a dragged plate: its key in UTF-8.
    static const QString kPlateMimeType;

    // --- Tray ---
    void TrayIcon1Click();
    void pmtrayPopup();
    void mnishowClick();

    // Where menus of the tool row open: the cursor moved 30 left and 12 down.
    static QPoint menuPointAt(const QPoint& cursor) { return cursor + QPoint(-30, 12); }
    // A wheel turn over the window; true when taken.
    bool FormMouseWheel(QWidget* target, int delta);

    // The eleven tool buttons, in the row's order.
    QList<QToolButton*> toolButtons() const;
    // The notices line at the bottom.
    TNoticesLine* noticesLine() const { return pntbottom; }
    // The quick-reply bar above it (made with the window).
    QuickReplyBar& quickReplyBar() const { return *quickReplyBar_; }
    // The reply tree's widget once made.
    QWidget* replyTree() const { return vdtList; }
    // The reply tree's area.
    QWidget* fromClientArea() const { return Pan_FromClient; }

    // The pictures loaded at creation.
    const TPanelPictures& pictures() const { return pictures_; }

    // The first show has finished (the window placed, start-up ended).
    bool isShowedFinished() const { return isShowedFinished_; }
    // The tool row shows its second line.
    bool toolRowExpanded() const { return bGNimg_Expand; }
    // The settings page the gear opens next (-1: the first); forgotten
    // once the settings window has closed.
    int nextSettingsPage() const { return iUserInfoPage_tab; }
    void setNextSettingsPage(int page) { iUserInfoPage_tab = page; }
    // The search bar, once made at the first show (or a stand-in for it).
    QWidget* searchBar() const override { return SearchToolFrm; }
    void setSearchBar(QWidget* bar) { SearchToolFrm = bar; }
    // The floating ball while it exists, and whether it stands for the
    // window; a stand-in ball may be given.
    QWidget* floatingBall() const { return SuspensionTopFrm; }
    bool floatingBallShown() const override { return bSuspensionTopState; }
    void setFloatingBall(QWidget* ball, bool shown)
    {
        SuspensionTopFrm = ball;
        bSuspensionTopState = shown;
    }
    // The size the window goes back to when it leaves the chat client.
    QSize restoredSize() const override { return {oldw, oldh}; }
    void setRestoredSize(const QSize& size)
    {
        oldw = size.width();
        oldh = size.height();
    }

    // Where the rest of the program and the tests plug in.
    TMainWindowHooks& hooks() { return hooks_; }
    // Options of the sign-in window (its views, timers); the window adds
    // its own callbacks.
    SignInOptions& signInOptions() { return signInOptions_; }
    // The worker pool the window posts to and stops at the end (the
    // program's when none was lent), and the lending.
    WorkerPool& pool();
    void lendWorkerPool(WorkerPool* workers) { workerPool_ = workers; }
    // The search box over the tree, and the attachment panel's area with
    // the refresh button whose picture turns while attachments sync.
    QLineEdit* searchEdit() const { return mlsearchedt; }
    // The progress panel of a package's import or export: in the middle of
    // the window at 0 of `maximum`, its steps, its end.
    void beginDataProgress(const QString& caption, int maximum);
    void stepDataProgress(int position);
    void hideDataProgress();
    TAttachmentArea* attachmentArea() const { return pan_FileGL; }
    QToolButton* refreshButton() const { return btnrefresh2; }
    // The team library made current, as its tab's click does.
    void showTeamLibrary() { btnPersonalClick(btnTeam); }

    TMainWindowFrame* frame() const { return frame_; }
    // The docking beside the chat client (made with the window).
    TDocking& docking() { return *docking_; }
    const TDocking& docking() const { return *docking_; }
    // The library selection and the chat target, lent to the window's parts.
    LibrarySelection& selection() { return selection_; }

Q_SIGNALS:
    // The stop steps have run: the owner quits the loop and frees the rest.
    void programEnded();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the docking reads of the panel.
    QWidget& panelWidget() override { return *this; }
    void showPanel() override { showMainForm(); }
    void setRestoredWidth(int width) override { oldw = width; }
    // What the floating ball reaches of the panel.
    void floatingBallLeft() override { bSuspensionTopState = false; }
    void endProgramNow() override { requestQuitWithoutWindowSteps(); }
    TTargetHolder& chatTarget() override { return selection_.CurTarget; }
    // What a send reads of the panel.
    WorkerPool& sendPool() override { return pool(); }
    std::shared_ptr<std::atomic<bool>> dockingTimerRunning() override;
    void signedInElsewhere() override;
    // What the library commands read and change of the panel (the
    // quick-reply bar's two are the public routines of the same names).
    void showPlates(int index, const QString& plateNo) override { showbtnmain2(index, plateNo); }
    void layoutTopArea() override { LayoutTopArea(); }
    bool plateNoOfName(const QString& name, QString& plateNo) const override { return PlateNoOfName(name, plateNo); }
    bool movePlateStep(const QString& plateNo, const QString& name, const QString& direction) override
    {
        return MovePlateStep(plateNo, name, direction);
    }
    QuickReplyBar& quickReplies() override { return *quickReplyBar_; }
    void saveWindowHabits() override { SaveWindowHabits(); }
    void showPersonalLibrary() override { btnPersonalClick(btnPersonal); }
    void applyDisplaySettings(bool keepWidth) override { ApplyDisplaySettings(keepWidth); }
    void showReloadProgress(const QString& caption) override;
    bool pauseForReload() override;
    void endReloadPause(bool marqueeWas) override;
    void postAttachmentSync() override;
    QString searchBarText() const override { return hooks_.searchBarText ? hooks_.searchBarText() : QString(); }
    void searchBarSearchAgain() override
    {
        if (hooks_.searchBarSearchAgain)
            hooks_.searchBarSearchAgain();
    }
    void openSettings() override;
    TDockingTimer* dockingTimer() override;
    // What the reply tree and the move/copy menus change of the panel (the
    // plate buttons and the floating ball's state are the routines above).
    // The paged reload's progress names the library loading (a null
    // caption keeps the one shown).
    void setClientAreaEnabled(bool enabled) override { Pan_FromClient->setEnabled(enabled); }
    void showLoadProgress(const QString& caption, int position) override { showDataProgress(position, caption); }
    void hideLoadProgress() override { hideDataProgress(); }
    void setPanelEnabled(bool enabled) override { setEnabled(enabled); }
    void showTransferProgress(const QString& caption, int position) override { showDataProgress(position, caption); }

    enum class Phase { Constructed, SigningIn, Creating, Running, Stopping, Stopped };

    void buildAreas();
    // The progress panel in front, with this caption (a null one keeps the
    // caption shown); showDataProgress also at this percent.
    void raiseDataProgress(const QString& caption);
    void showDataProgress(int percent, const QString& caption = QString());
    void buildTray();
    QToolButton* addToolButton(const char* name, const QString& hint, ButtonPicture picture);
    int runSignIn();
    void loadPictures();
    void FormShow();
    void EndOfStartup();
    void FormResize();
    void FormDestroy();
    void runStop();
    void closeDialogsForStop();
    void hideOwnWindows();
    void stopOnceDialogsReturned(int rounds);
    void timerxifuTimer();
    void NcloseClick();
    void buildTitleButtons(class QHBoxLayout* titleLayout);
    void connectActions();
    // The bars again after a resize.
    void layoutBars();
    QRect logicalWorkArea() const;
    void fillUiHooks();
    void buildPlateBar();
    void connectPlates();
    QToolButton* makePlateButton(const QString& plateNo, const QString& name, int position);
    void setTopAreaHeight(int height);
    QToolButton* draggedPlate(QToolButton* target, const QMimeData* data, QObject* source) const;

    // --- Areas: the layout skeleton (each part named as its field) ---
    QWidget* pnltitle = nullptr;
    QToolButton* logonc = nullptr;
    QToolButton* MlSkinNC_CallMe = nullptr;
    QToolButton* btnisxifuFrm = nullptr;
    QToolButton* btnsetup = nullptr;
    QToolButton* btn_min = nullptr;
    QToolButton* btnClose = nullptr;
    // The close panel: the docked client's icon and the three choices.
    QWidget* closepnl = nullptr;
    QLabel* imgico = nullptr;
    // The docked client's name, beside its icon.
    QLabel* labAttachedApp = nullptr;
    QPushButton* MlSkinButton1 = nullptr; // "取消 "
    QPushButton* MlSkinButton2 = nullptr; // "退出Velquora"
    QPushButton* MlSkinButton3 = nullptr; // "不再吸附 "
    QWidget* panTeam = nullptr;
    QWidget* GridPanel1 = nullptr;
    QPushButton* btnTeam = nullptr;
    QPushButton* btnPersonal = nullptr;
    QWidget* pan_Top = nullptr;
    QWidget* panbtnmain2 = nullptr;
    QScrollArea* sScrollBox2 = nullptr;
    QWidget* GridPanel2 = nullptr;
    QToolButton* btnPlateAdd = nullptr;
    // Between the top area and the library.
    QSplitter* spl2 = nullptr;
    QWidget* pn_GN_ImgList = nullptr;
    QWidget* RzFlowPanel1 = nullptr;
    QToolButton* pan_GNimg_Expand_Down = nullptr;
    QToolButton* pan_GNimg_Expand_Up = nullptr;
    QToolButton* btnexpand = nullptr;
    QToolButton* btnrefresh2 = nullptr;
    QToolButton* btnSplitAddress = nullptr;
    QToolButton* btnOpenWX = nullptr;
    QToolButton* btnOpenWXWork = nullptr;
    QToolButton* btnAddFolder = nullptr;
    QToolButton* btnAddContent = nullptr;
    QToolButton* btnEditContent = nullptr;
    QToolButton* btnDel = nullptr;
    QToolButton* btnImport = nullptr;
    QToolButton* btnFileGL = nullptr;
    QLineEdit* mlsearchedt = nullptr;
    QWidget* Pan_FromClient = nullptr;
    QWidget* pan_bottom = nullptr;
    TNoticesLine* pntbottom = nullptr;
    // The attachment panel's area, in the library beside the tree.
    TAttachmentArea* pan_FileGL = nullptr;
    QWidget* panDataProgressBar = nullptr;
    QProgressBar* DataProgressBar = nullptr;
    // Measures texts in the window's font (hidden).
    QLabel* labGetTextWidth = nullptr;
    QSystemTrayIcon* TrayIcon1 = nullptr;
    QMenu* pmtray = nullptr;
    QAction* mnishow = nullptr;
    QAction* NAdsorbent = nullptr;
    QAction* N20 = nullptr;
    QAction* Nclose = nullptr;


    // --- Fields ---
    bool isShowedFinished_ = false;
    bool isloadedAdvinfo = false;
    int oldh = 0;
    int oldw = 0;
    bool bSuspensionTopState = false;
    int iUserInfoPage_tab = -1;
    bool bGNimg_Expand = false;
    QString sOldValue;
    QString BalloonTitle;
    QPointer<QWidget> SearchToolFrm;
    bool createSearchBarAtFirstShow = false;
    QPointer<QWidget> SuspensionTopFrm;
    // The customer-service card while it exists.
    QPointer<QWidget> kefuCard;
    TPanelPictures pictures_;
    TMainWindowHooks hooks_;
    SignInOptions signInOptions_;
    WorkerPool* workerPool_ = nullptr;

    TSession& session_;
    Phase phase_ = Phase::Constructed;
    LongWorkStop longWork_;
    bool quitRequested_ = false;
    bool skipWindowSteps_ = false;
    bool stopPending_ = false; // asked for; waits for the dialogs' loops to return
    bool firstShowDone_ = false;
    bool startupEnded_ = false;
    int clipboardSubscription_ = 0;
    QWidget* vdtList = nullptr;
    QPointer<TFrmloginNew> signInWindow_;
    TMainWindowFrame* frame_ = nullptr;
    QuickReplyBar* quickReplyBar_ = nullptr;
    bool wxWorkMapOpen_ = false;
    bool uiHooksFilled_ = false;
    LibrarySelection selection_;
    std::unique_ptr<TDocking> docking_;
    std::unique_ptr<TReplySender> sender_;
    TPlateBar plates_;
};

// Font size of the reply tree.
// Process-wide: the user's one reply font size setting (like DpiScale),
// read when painting by the tree, the attachment list, the search bar and
// the quick-reply bar (lent to the bar by the window); the search bar is
// reached only through the wiring's hooks, so the setting cannot yet be
// lent to it.
extern int ContentFontSize;
