/*
 * Builds and runs the main panel window through its life. The constructor makes the widgets, the
 * tray, the docking and the sender while the window stays hidden. FormCreate fills the UI hooks,
 * runs sign-in and loads settings and pictures. On the first show, FormShow places the window and
 * queues EndOfStartup, which starts the docking poll and lets resizes lay the bars out. Many steps
 * call an optional entry of hooks_ and fall back to the window's own routine when it is empty.
 * phase_ goes Constructed, SigningIn, Creating, Running, Stopping, Stopped; requestQuit picks its
 * path by it, and runStop runs FormDestroy, flushes queued main-thread calls, stops the worker
 * pool and emits programEnded.
 */
#include "mainwindow/Frmmaintamsel.h"
#include "mainwindow/FrmmaintamselContainers.h"
#include "mainwindow/MainWindowHotkeys.h"
#include "widgets/ButtonPictures.h"

#include "mainwindow/AttachmentArea.h"
#include "mainwindow/Docking.h"
#include "mainwindow/NoticesLine.h"
#include "mainwindow/QuickReplyBar.h"
#include "chatclient/SendKeys.h"
#include "dialogs/RegisterUser.h"

#include "core/MessageSink.h"
#include "core/ModalDialogs.h"
#include "widgets/ShowMsgFrm.h"

#include "widgets/FlowLayout.h"
#include "mainwindow/MainWindowLayoutParts.h"

#include "data/FlookupDM.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "net/FileSync.h"
#include "net/Updater.h"
#include "core/Gcommon.h"
#include "core/GeneralUtils.h"
#include "mainwindow/LibraryRecords.h"
#include "mainwindow/ReplyTreeModel.h"
#include "core/Logger.h"
#include "core/UiHooks.h"
#include "mainwindow/UpdaterCleanup.h"
#include "data/UserHabits.h"
#include "mainwindow/VelquoraApplication.h"
#include "core/WorkerPool.h"
#include "mainwindow/WxWorkMap.h"
#include "platform/Platform.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

// Global content font size in points. FormCreate and ApplyDisplaySettings set it from the user
// habits, and the quick-reply bar's lambda reads it on every call, so a change is seen without
// handing the bar a new value.
int ContentFontSize = 9;

// Fallback tips for the notices line. FormCreate copies them into its GGList when that list is
// empty after it has been cleared.
const QStringList TNoticesLine::kBuiltInTips = {
    QStringLiteral("提示：点击     可直接发送消息；双击添加到聊天窗口；右键查看更多功能；窗体宽度可调节！"),
    QStringLiteral("微信多开：点击功能栏的微信多开按钮，可在电脑上同时打开多个微信。"),
    QStringLiteral("地址拆分：实现客户信息的一键拆分，省去了手工分拆的麻烦,并可以导出地址。"),
    QStringLiteral("话术存储：自定义分类并可以存储到服务器，换了电脑也不怕了。"),
    QStringLiteral("标签注明：话术可实现自定义颜色标签，有利于话术的区分。"),
    QStringLiteral("消息迁移：可实现消息的导入和导出。"),
};

// The pictures live in a static library: their resource is registered by hand.
static void InitMainWindowResources()
{
    // A function-local static is initialised only once, even with concurrent callers, so the
    // resource is registered a single time however many windows are built.
    static const bool done = [] {
        Q_INIT_RESOURCE(mainwin);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

// A stop asked for while dialogs wait in their loops looks every 10 ms
// whether they have returned, for at least 5 s.
constexpr int kStopWaitStepMs = 10;
// 500 rounds of 10 ms come to at least 5000 ms before the stop runs even though a dialog or
// long-work loop has not returned.
constexpr int kStopWaitRounds = 500;

QPixmap resourcePicture(const char* name)
{
    // Pictures are looked up under the ":/mainwin/" prefix, so "open" becomes ":/mainwin/open"; a
    // missing name gives a null pixmap.
    return QPixmap(QStringLiteral(":/mainwin/") + QLatin1String(name));
}

QFont windowFont()
{
    QFont font;
    // Font families are tried in order, so the second CJK family serves when the first is not
    // installed.
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK")});
    font.setPointSize(9);
    return font;
}

void setPointSize(QWidget* widget, int size)
{
    // A null widget or a size of zero or less leaves the font unchanged, which guards against a
    // habit value of 0 giving an invalid point size.
    if (!widget || size <= 0)
        return;
    QFont font = widget->font();
    font.setPointSize(size);
    widget->setFont(font);
}

QWidget* panel(QWidget* parent, const char* name)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

template <typename Layout>
Layout* tightLayout(QWidget* on)
{
    // Passing the widget to the layout constructor installs the layout on it, and the zero margins
    // and spacing let nested panels sit flush.
    auto* layout = new Layout(on);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// Runs one step of the end; what fails there is written down and the end goes on.
template <typename F>
void ignoringErrors(const char* what, F&& step)
{
    // Each step of the end runs on its own, so one that throws, with a std::exception or anything
    // else, is only logged and the steps after it still run.
    try {
        step();
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(e.what())));
    } catch (...) {
        WriteLog(QStringLiteral("%1: unknown error").arg(QLatin1String(what)));
    }
}

// Keys read and written elsewhere in this file: the close behaviour under the program key, and the
// first-start and clipboard-monitor flags under the settings key.
const QString kMainFromExitState = QStringLiteral("MainFromExitState");
const QString kAutoRun = QStringLiteral("autoRun");
const QString kMonitoClip = QStringLiteral("monitoClip");

} // namespace

// --- Phase one: the hidden window ---------------------------------------------

TFrmmaintamsel::TFrmmaintamsel(TSession& session, TMainWindowHooks h, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), hooks_(std::move(h)), session_(session)
{
    // A new life of the program: dialogs may open.
    ResetProgramStopping();
    // The resource must be registered before any ":/mainwin/" path is used, so this runs before
    // the icon is set.
    InitMainWindowResources();
    setObjectName(QStringLiteral("TFrmmaintamsel"));
    setWindowTitle(QStringLiteral("Velquora"));
    setWindowIcon(QIcon(QStringLiteral(":/mainwin/MAINICON")));
    setFont(windowFont());
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    resize(350, kDesignedHeight);

    // The areas and the tray must exist before the docking is made, because DockingParts takes
    // pointers to their widgets and tray actions.
    buildAreas();
    buildTray();
    DockingParts dockingParts;
    dockingParts.titleBar = pnltitle;
    dockingParts.closePanel = closepnl;
    dockingParts.appIcon = imgico;
    dockingParts.appName = labAttachedApp;
    dockingParts.titleButtons = {btnsetup, btnisxifuFrm, MlSkinNC_CallMe};
    dockingParts.libraryAreas = {panTeam, pan_Top, Pan_FromClient, pan_bottom};
    dockingParts.reattachItem = NAdsorbent;
    dockingParts.quitItem = Nclose;
    // The docking creates its timer in its constructor, so the timeout can only be connected once
    // docking_ exists. It and the sender share selection_.CurTarget.
    docking_ = std::make_unique<TDocking>(static_cast<DockingPanel&>(*this), std::move(dockingParts),
                                          selection_.CurTarget);
    connect(docking_->timerxifu, &QTimer::timeout, this, &TFrmmaintamsel::timerxifuTimer);
    sender_ = std::make_unique<TReplySender>(static_cast<ReplySenderPanel&>(*this), session_, selection_.CurTarget);
    connectActions();
    connectPlates();
    WireContainers(*this);

    frame_ = new TMainWindowFrame(this);
    frame_->setSeeThroughPanels({Pan_FromClient, pnltitle, pan_Top});
    frame_->onWheel = [this](QWidget* target, QWheelEvent* event) {
        // The wheel goes to the widget under the cursor when that widget belongs to this window,
        // otherwise to the widget the event was delivered to.
        QWidget* under = QApplication::widgetAt(event->globalPosition().toPoint());
        return FormMouseWheel(under && under->window() == this ? under : target, event->angleDelta().y());
    };

    // The reply tree comes only from the hook. When the hook returns null, nothing is added to the
    // library area, but the attachment area is still handed the null tree.
    if (hooks_.createReplyTree) {
        vdtList = hooks_.createReplyTree(*this);
        if (vdtList)
            Pan_FromClient->layout()->addWidget(vdtList);
        pan_FileGL->setTree(vdtList);
    }
}

// The destructor undoes only what is still open. FormDestroy zeroes the clipboard subscription and
// clears wxWorkMapOpen_, so a normal end does not unsubscribe or close the map twice.
TFrmmaintamsel::~TFrmmaintamsel()
{
    if (clipboardSubscription_)
        platform::current().clipboard().unsubscribe(clipboardSubscription_);
    if (wxWorkMapOpen_)
        CloseWxWorkMap();
    // Resets the global UI hooks to empty ones, so no later caller reaches the lambdas that
    // captured this window.
    if (uiHooksFilled_)
        AppUiHooks() = UiHooks();
    // SuspensionTopFrm is a QPointer, so data() is null once the ball is gone, and deleting null
    // does nothing.
    delete SuspensionTopFrm.data();
    // The program's life with this window is over.
    ResetProgramStopping();
}

QToolButton* TFrmmaintamsel::addToolButton(const char* name, const QString& hint, ButtonPicture picture)
{
    // Each tool button goes into RzFlowPanel1's flow layout in call order, and that order is the
    // one toolButtons() returns.
    auto* button = new QToolButton(RzFlowPanel1);
    button->setObjectName(QLatin1String(name));
    button->setToolTip(hint);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(kToolButtonSize, kToolButtonSize);
    setButtonPicture(button, picture);
    RzFlowPanel1->layout()->addWidget(button);
    return button;
}

void TFrmmaintamsel::buildAreas()
{
    auto* root = tightLayout<QVBoxLayout>(this);
    // The window is as narrow as the user makes it; its parts give way.
    root->setSizeConstraint(QLayout::SetNoConstraint);

    // Title bar.
    pnltitle = panel(this, "pnltitle");
    pnltitle->setFixedHeight(32);
    pnltitle->setAutoFillBackground(true);
    {
        QPalette pal = pnltitle->palette();
        pal.setColor(QPalette::Window, QColor(0xF5, 0xF5, 0xF5));
        pnltitle->setPalette(pal);
    }
    auto* titleLayout = tightLayout<QHBoxLayout>(pnltitle);
    titleLayout->setContentsMargins(6, 2, 6, 2);
    logonc = new QToolButton(pnltitle);
    logonc->setObjectName(QStringLiteral("logonc"));
    logonc->setIcon(QIcon(QStringLiteral(":/mainwin/MAINICON")));
    logonc->setIconSize(QSize(22, 22));
    logonc->setAutoRaise(true);
    logonc->setFocusPolicy(Qt::NoFocus);
    // Dragging the logo moves the window.
    logonc->installEventFilter(this);
    titleLayout->addWidget(logonc);
    titleLayout->addStretch(1);
    buildTitleButtons(titleLayout);
    root->addWidget(pnltitle);

    // The close panel: shown instead of the library while docked, when the
    // close button asks what to do with the docked client.
    closepnl = panel(this, "closepnl");
    // The close panel has a fixed height and starts hidden. The docking shows it and hides the
    // library areas listed in DockingParts.
    closepnl->setFixedHeight(114);
    closepnl->hide();
    {
        auto* closeLayout = new QVBoxLayout(closepnl);
        closeLayout->setContentsMargins(8, 6, 8, 6);
        closeLayout->setSpacing(4);
        auto* appRow = new QHBoxLayout;
        imgico = new QLabel(closepnl);
        imgico->setObjectName(QStringLiteral("imgico"));
        imgico->setFixedSize(32, 32);
        imgico->setAlignment(Qt::AlignCenter);
        auto* appLabel = new QLabel(QStringLiteral("当前吸附应用"), closepnl);
        labAttachedApp = new QLabel(closepnl);
        labAttachedApp->setObjectName(QStringLiteral("labAttachedApp"));
        labAttachedApp->setTextFormat(Qt::PlainText);
        QFont nameFont = labAttachedApp->font();
        nameFont.setBold(true);
        labAttachedApp->setFont(nameFont);
        auto* appText = new QVBoxLayout;
        appText->setSpacing(0);
        appText->addWidget(appLabel);
        appText->addWidget(labAttachedApp);
        appRow->addWidget(imgico);
        appRow->addLayout(appText, 1);
        closeLayout->addLayout(appRow);
        auto* buttonRow = new QHBoxLayout;
        const auto closeButton = [this](const char* name, const QString& caption) {
            auto* button = new QPushButton(caption, closepnl);
            button->setObjectName(QString::fromLatin1(name));
            button->setFocusPolicy(Qt::NoFocus);
            return button;
        };
        MlSkinButton3 = closeButton("MlSkinButton3", QStringLiteral("不再吸附 "));
        MlSkinButton2 = closeButton("MlSkinButton2", QStringLiteral("退出Velquora"));
        MlSkinButton1 = closeButton("MlSkinButton1", QStringLiteral("取消 "));
        buttonRow->addWidget(MlSkinButton3);
        buttonRow->addWidget(MlSkinButton2);
        buttonRow->addWidget(MlSkinButton1);
        closeLayout->addLayout(buttonRow);
    }
    root->addWidget(closepnl);

    // Library switch.
    panTeam = panel(this, "panTeam");
    panTeam->setFixedHeight(30);
    GridPanel1 = panel(panTeam, "GridPanel1");
    tightLayout<QHBoxLayout>(panTeam)->addWidget(GridPanel1);
    auto* teamLayout = tightLayout<QHBoxLayout>(GridPanel1);
    btnTeam = new QPushButton(QStringLiteral("团队话术"), GridPanel1);
    btnTeam->setObjectName(QStringLiteral("btnTeam"));
    btnPersonal = new QPushButton(QStringLiteral("个人话术"), GridPanel1);
    btnPersonal->setObjectName(QStringLiteral("btnPersonal"));
    btnTeam->setIcon(buttonIcon(ButtonPicture::Team));
    btnPersonal->setIcon(buttonIcon(ButtonPicture::Personal));
    for (QPushButton* b : {btnTeam, btnPersonal}) {
        b->setFlat(true);
        b->setFocusPolicy(Qt::NoFocus);
        teamLayout->addWidget(b);
    }
    // The library switch starts hidden; ApplyDisplaySettings shows it only for a team user whose
    // Show_Team habit is 1.
    panTeam->hide();
    root->addWidget(panTeam);

    // Top area: plate bar, tool row, search edit.
    pan_Top = panel(this, "pan_Top");
    auto* topLayout = tightLayout<QVBoxLayout>(pan_Top);
    topLayout->setContentsMargins(0, 0, 0, 3);
    panbtnmain2 = panel(pan_Top, "panbtnmain2");
    buildPlateBar();
    topLayout->addWidget(panbtnmain2, 1);

    // The tool row places its parts itself (LayoutToolRow).
    pn_GN_ImgList = panel(pan_Top, "pn_GN_ImgList");
    pn_GN_ImgList->setFixedHeight(40);
    RzFlowPanel1 = panel(pn_GN_ImgList, "RzFlowPanel1");
    // The flow layout wraps the tool buttons into rows, with kToolButtonGap between buttons and
    // kToolRowGap between rows.
    auto* toolFlow = new FlowLayout(RzFlowPanel1, kToolButtonGap, kToolRowGap);
    toolFlow->setContentsMargins(6, 6, 6, 6);
    btnexpand = addToolButton("btnexpand", QStringLiteral("展开/收起"), ButtonPicture::ExpandCollapse);
    btnrefresh2 = addToolButton("btnrefresh2", QStringLiteral("刷新"), ButtonPicture::Refresh);
    btnSplitAddress = addToolButton("btnSplitAddress", QStringLiteral("地址智能切分"), ButtonPicture::AddressSplit);
    btnOpenWX = addToolButton("btnOpenWX", QStringLiteral("微信多开"), ButtonPicture::WechatMultiOpen);
    btnOpenWXWork = addToolButton("btnOpenWXWork", QStringLiteral("企业微信多开"), ButtonPicture::WecomMultiOpen);
    btnAddFolder = addToolButton("btnAddFolder", QStringLiteral("新建文件夹"), ButtonPicture::NewFolder);
    btnAddContent = addToolButton("btnAddContent", QStringLiteral("新建话术"), ButtonPicture::NewReply);
    btnEditContent = addToolButton("btnEditContent", QStringLiteral("编辑话术"), ButtonPicture::Edit);
    btnDel = addToolButton("btnDel", QStringLiteral("删除"), ButtonPicture::Delete);
    btnImport = addToolButton("btnImport", QStringLiteral("导入/导出"), ButtonPicture::ImportExport);
    btnFileGL = addToolButton("btnFileGL", QStringLiteral("附件"), ButtonPicture::Attachments);
    pan_GNimg_Expand_Down = new QToolButton(pn_GN_ImgList);
    pan_GNimg_Expand_Down->setObjectName(QStringLiteral("pan_GNimg_Expand_Down"));
    setButtonPicture(pan_GNimg_Expand_Down, ButtonPicture::Down);
    pan_GNimg_Expand_Up = new QToolButton(pn_GN_ImgList);
    pan_GNimg_Expand_Up->setObjectName(QStringLiteral("pan_GNimg_Expand_Up"));
    setButtonPicture(pan_GNimg_Expand_Up, ButtonPicture::Up);
    // Both expand arrows start hidden and stay out of the layout.
    for (QToolButton* arrow : {pan_GNimg_Expand_Down, pan_GNimg_Expand_Up}) {
        arrow->setAutoRaise(true);
        arrow->setFocusPolicy(Qt::NoFocus);
        arrow->hide();
    }
    topLayout->addWidget(pn_GN_ImgList);

    mlsearchedt = new QLineEdit(pan_Top);
    mlsearchedt->setObjectName(QStringLiteral("mlsearchedt"));
    mlsearchedt->setClearButtonEnabled(true);
    mlsearchedt->addAction(buttonIcon(ButtonPicture::Search), QLineEdit::LeadingPosition);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(6, 0, 6, 0);
    searchRow->addWidget(mlsearchedt);
    topLayout->addLayout(searchRow);

    // The library: the reply tree goes here. The splitter spl2 between the
    // two sets the top area's height.
    Pan_FromClient = panel(this, "Pan_FromClient");
    tightLayout<QVBoxLayout>(Pan_FromClient);
    // spl2 holds the top area and the library. Children cannot collapse, and the stretch factors
    // give all extra height to the library, so the top area keeps the height the user dragged it
    // to.
    spl2 = new QSplitter(Qt::Vertical, this);
    spl2->setObjectName(QStringLiteral("spl2"));
    spl2->setChildrenCollapsible(false);
    spl2->setHandleWidth(3);
    spl2->addWidget(pan_Top);
    spl2->addWidget(Pan_FromClient);
    spl2->setStretchFactor(0, 0);
    spl2->setStretchFactor(1, 1);
    root->addWidget(spl2, 1);

    // Bottom bar: quick-reply bar and notices line.
    pan_bottom = panel(this, "pan_bottom");
    auto* bottomLayout = tightLayout<QVBoxLayout>(pan_bottom);
    // The lambda reads the global on each call instead of taking a copy now, so a later
    // ReSetFontSize is seen by the bar.
    quickReplyBar_ = new QuickReplyBar(session_, selection_.CurTarget, [] { return ContentFontSize; }, pan_bottom);
    bottomLayout->addWidget(quickReplyBar_);

    pntbottom = new TNoticesLine(session_, pan_bottom);
    bottomLayout->addWidget(pntbottom);
    root->addWidget(pan_bottom);

    // Progress panel, over everything while shown.
    panDataProgressBar = panel(this, "panDataProgressBar");
    panDataProgressBar->setAutoFillBackground(true);
    auto* progressLayout = new QVBoxLayout(panDataProgressBar);
    auto* progressLabel = new QLabel(QStringLiteral("数据正在处理..."), panDataProgressBar);
    progressLabel->setAlignment(Qt::AlignCenter);
    progressLayout->addWidget(progressLabel);
    DataProgressBar = new QProgressBar(panDataProgressBar);
    DataProgressBar->setObjectName(QStringLiteral("DataProgressBar"));
    DataProgressBar->setRange(0, 100);
    progressLayout->addWidget(DataProgressBar);
    panDataProgressBar->resize(240, 70);
    panDataProgressBar->hide();

    // This hidden label carries the content font. ReSetFontSize sets its size and hands the font
    // to fitAddButton.
    labGetTextWidth = new QLabel(this);
    labGetTextWidth->setObjectName(QStringLiteral("labGetTextWidth"));
    labGetTextWidth->hide();

    // The attachment area is a child of the library area but is not added to its layout.
    pan_FileGL = new TAttachmentArea(Pan_FromClient);
}

void TFrmmaintamsel::buildTray()
{
    TrayIcon1 = new QSystemTrayIcon(QIcon(QStringLiteral(":/mainwin/MAINICON")), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    pmtray = new QMenu(this);
    pmtray->setObjectName(QStringLiteral("pmtray"));
    mnishow = pmtray->addAction(QStringLiteral("显示主界面"));
    NAdsorbent = pmtray->addAction(QStringLiteral("重新吸附"));
    // The re-attach item starts hidden; it is the reattachItem of DockingParts, so the docking
    // decides when it shows.
    NAdsorbent->setVisible(false);
    N20 = pmtray->addAction(QStringLiteral("重置默认选项"));
    Nclose = pmtray->addAction(QStringLiteral("退出"));
    mnishow->setObjectName(QStringLiteral("mnishow"));
    NAdsorbent->setObjectName(QStringLiteral("NAdsorbent"));
    N20->setObjectName(QStringLiteral("N20"));
    Nclose->setObjectName(QStringLiteral("Nclose"));
    connect(mnishow, &QAction::triggered, this, [this] { mnishowClick(); });
    connect(N20, &QAction::triggered, this, [this] { docking_->N20Click(); });
    connect(Nclose, &QAction::triggered, this, &TFrmmaintamsel::NcloseClick);
    connect(pmtray, &QMenu::aboutToShow, this, [this] { pmtrayPopup(); });
    TrayIcon1->setContextMenu(pmtray);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click (Trigger) on the tray icon acts. A double click or a middle click
        // does nothing, and the context menu opens on its own.
        if (reason == QSystemTrayIcon::Trigger)
            TrayIcon1Click();
    });
}

QList<QToolButton*> TFrmmaintamsel::toolButtons() const
{
    // The order must match the shown[] array in ApplyDisplaySettings, which pairs the two lists by
    // index: 11 buttons, 11 habit flags.
    return {btnexpand, btnrefresh2, btnSplitAddress, btnOpenWX,      btnOpenWXWork, btnAddFolder,
            btnAddContent, btnEditContent, btnDel, btnImport, btnFileGL};
}

// Without a pool of its own, the window uses the application-wide workers.
WorkerPool& TFrmmaintamsel::pool() { return workerPool_ ? *workerPool_ : AppWorkers(); }

// --- Phase two: creation ------------------------------------------------------

void TFrmmaintamsel::fillUiHooks()
{
    UiHooks& ui = AppUiHooks();
    ui.hideTreeHit = [this] { HideTreeHit(); };
    ui.setLoadProgress = [this](int percent) { DataProgressBar->setValue(percent); };
    // Dialogs stand over the panel while it shows; before that on their own.
    ui.popupParent = [this]() -> QWidget* { return isVisible() ? this : nullptr; };
    uiHooksFilled_ = true;
}

TFrmmaintamsel::CreateResult TFrmmaintamsel::FormCreate()
{
    // FormCreate runs only from Constructed, so a second call, or a call after a stop, returns
    // Ended at once.
    if (phase_ != Phase::Constructed)
        return CreateResult::Ended;
    fillUiHooks();

    // 1. Exceptions that leave a handler end up in the log.
    TVelquoraApplication::setExceptionHandler(&TFrmmaintamsel::AppExceptionHandler);
    // 2, 3. The browser engine's library path and the debug privilege have
    // no counterpart here.
    // 4.
    CreateWxWorkMap();
    // Set just after the map is created, so the destructor closes the map only if this step was
    // reached.
    wxWorkMapOpen_ = true;
    // 5.
    ApiBaseUrl = ReadApiBaseUrl();
    // 6.
    logonc->setToolTip(QStringLiteral("VelquoraV") + AppVersion);
    // 7.
    PrintLogEnabled = ReadPrintLog();
    // 8.
    ComputeDpiScale(this);
    // 9.
    sender_->IsVQRSend = false;
    // After the clear, the notices list is empty, so the built-in tips fill it.
    selection_.view.CollapseFolderList.clear();
    pntbottom->GGList.clear();
    if (pntbottom->GGList.isEmpty())
        pntbottom->GGList = TNoticesLine::kBuiltInTips;
    // 10. The first start puts the program into the desktop session's start.
    ignoringErrors("autostart", [] {
        // ReadAutoRunFlag is true while the autoRun value is empty, that is on the first start.
        // The flag is written at once, so later starts leave the autostart entry as the user set
        // it.
        if (ReadAutoRunFlag()) {
            WriteAutoRunFlag();
            SetAutoStart(kAutoStartName, ProgramFilePath(), true);
        }
    });
    // 11.
    isloadedAdvinfo = false;
    // The tray icon stays hidden during sign-in and is shown only once sign-in has succeeded.
    TrayIcon1->hide();
    Getkefuinfo();

    // 12. Sign-in.
    if (quitRequested_) {
        phase_ = Phase::Stopped;
        return CreateResult::Ended;
    }
    phase_ = Phase::SigningIn;
    const int result = runSignIn();
    // A cancelled sign-in, the update result (kResultProgramEnds), the -1 from a failure, or a
    // quit requested during the dialog all end creation.
    if (result != QDialog::Accepted || quitRequested_) {
        phase_ = Phase::Stopped;
        return CreateResult::Ended;
    }
    phase_ = Phase::Creating;

    // 13.
    loadPictures();
    // 14.
    if (hooks_.fetchWebConsoleUrl)
        hooks_.fetchWebConsoleUrl(*this);
    // 15. No taskbar button: the tray is the way back.
    TrayIcon1->show();
    // With no taskbar button, the tray icon shown just before is the only way back to the window.
    platform::current().windowHints().setSkipTaskbar(this, true);
    setMinimumHeight(0);
    // 16. The tree sizes its own nodes.
    // 17.
    pictures_.FPng_bcc_show = resourcePicture("open");
    pictures_.FPng_bcc_hide = resourcePicture("shrink");
    pictures_.isCheckedPng = resourcePicture("isCheckedPng");
    pictures_.unCheckedPng = resourcePicture("unCheckedPng");
    // 18.
    BalloonTitle = QStringLiteral("Velquora");
    TrayIcon1->setToolTip(QStringLiteral("Velquora\r\n智慧客服好帮手"));
    // 19.
    ApplyDisplaySettings(false);
    // 20.
    selection_.CurTarget.clearHwnd();
    bSuspensionTopState = false;
    SearchToolFrm = nullptr;
    // 21.
    resize(500, height());
    // oldh and oldw keep the size after the width is set to 500.
    oldh = height();
    oldw = width();
    // 22.
    QPointer<TFrmmaintamsel> self(this);
    // The callback holds only a QPointer, so a clipboard change that arrives after the window is
    // gone does nothing.
    clipboardSubscription_ = platform::current().clipboard().subscribe([self] {
        if (self)
            self->onClipboardChanged();
    });
    // 23.
    MonitorClipboard = ReadMonitorClipFlag();
    // 24.
    if (hooks_.loadSendKeys)
        hooks_.loadSendKeys();
    else
        LoadSendHotKeyTable();
    // 25.
    createSearchBarAtFirstShow = true;
    session_.teamLibrary = false;
    if (hooks_.ShowLibrarySwitch)
        hooks_.ShowLibrarySwitch();
    else
        ShowLibrarySwitch();
    // 26.
    bGNimg_Expand = false;
    pntbottom->bClose_Tip = false;
    plates_.TeamTab_PlateNo.clear();
    plates_.Personal_PlateNo.clear();
    sOldValue.clear();
    iUserInfoPage_tab = -1;
    // 27.
    if (hooks_.checkDockingSwitches)
        hooks_.checkDockingSwitches();
    else
        docking_->CheckXiFuAllApp();
    // 28.
    docking_->iMainFromExitState = ReadMainFromExitState();
    // 29.
    const PcUserHabits habits = ReadPcUserHabits();
    // The team library is chosen only when the habit asks for it and the user is a team user. The
    // hook, when set, takes over the switch; otherwise only the session flag is set.
    if (habits.bSelTeam) {
        if (session_.user.bTeam) {
            if (hooks_.btnTeamClick)
                hooks_.btnTeamClick();
            else
                session_.teamLibrary = true;
        } else {
            session_.teamLibrary = false;
        }
    }
    // 30.
    selection_.s_PlateNo = habits.sPlateNo;
    if (hooks_.showbtnmain2)
        hooks_.showbtnmain2(0, selection_.s_PlateNo);
    // 31.
    ContentFontSize = ReadPcUserHabits().FontSize;
    // 32.
    if (hooks_.FindChatClientInstalls)
        hooks_.FindChatClientInstalls();

    // Running is set before this check, so a quit requested during the steps above goes to
    // runStop, which sees the running window.
    phase_ = Phase::Running;
    if (quitRequested_) {
        runStop();
        return CreateResult::Ended;
    }
    return CreateResult::Created;
}

int TFrmmaintamsel::runSignIn()
{
    // A sign-in hook replaces the dialog, but a pending quit still answers Rejected without
    // calling it.
    if (hooks_.signInStandIn)
        return quitRequested_ ? int(QDialog::Rejected) : hooks_.signInStandIn();
    try {
        SignInOptions options = signInOptions_;
        // Callbacks already set in signInOptions_ are kept; only the empty ones get defaults. The
        // defaults hold a QPointer, so they do nothing once the window is gone.
        if (!options.callbacks.getadvinfo) {
            QPointer<TFrmmaintamsel> self(this);
            options.callbacks.getadvinfo = [self](int delayMs) {
                if (self)
                    self->getadvinfo(delayMs);
            };
        }
        if (!options.callbacks.showServiceCard) {
            QPointer<TFrmmaintamsel> self(this);
            options.callbacks.showServiceCard = [self](QWidget* near) {
                if (self)
                    self->ShowKefuCard(near);
            };
        }
        if (!options.callbacks.runRegisterUser)
            options.callbacks.runRegisterUser = [](int iType, QWidget* parent) { return RunRegisterUser(iType, parent); };
        // The dialog lives on the stack for this call only, so signInWindow_ points to it just
        // while it exists and is cleared on every path out, the exception paths included.
        TFrmloginNew dialog(session_, nullptr, std::move(options));
        signInWindow_ = &dialog;
        if (hooks_.onSignInWindow)
            hooks_.onSignInWindow(dialog);
        WriteLog(QStringLiteral("sign-in window opened"));
        int result = QDialog::Rejected;
        // No modal loop runs when a quit is pending or the dialog already knows the program must
        // end. kResultProgramEnds is passed up and FormCreate ends the program on it.
        if (quitRequested_)
            result = QDialog::Rejected;
        else if (dialog.programMustEnd())
            result = TFrmloginNew::kResultProgramEnds;
        else
            result = ExecModalDialog(dialog);
        signInWindow_ = nullptr;
        if (result == TFrmloginNew::kResultProgramEnds)
            WriteLog(QStringLiteral("sign-in: the program ends for an update"));
        else if (result != QDialog::Accepted)
            WriteLog(QStringLiteral("sign-in: cancelled, the program ends"));
        return result;
    } catch (const std::exception& e) {
        signInWindow_ = nullptr;
        WriteLog(QStringLiteral("sign-in window failed: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        signInWindow_ = nullptr;
        WriteLog(QStringLiteral("sign-in window failed"));
    }
    // Only the exception paths get here. -1 is neither Accepted nor kResultProgramEnds, so
    // FormCreate stops as it would on a cancel.
    return -1;
}

void TFrmmaintamsel::loadPictures()
{
    // The loading movie is created once; a second call keeps it and reloads only the pixmaps.
    if (!pictures_.img_Loading) {
        pictures_.img_Loading = new QMovie(QStringLiteral(":/mainwin/GifImage_loading"), QByteArray(), this);
        pictures_.img_Loading->setSpeed(100);
    }
    pictures_.img_cbmp = resourcePicture("cbmp");
    pictures_.img_cerr = resourcePicture("cerr");
    pictures_.img_Send = resourcePicture("Arrow");
    pictures_.Image10 = resourcePicture("PngImage_set5");
    pictures_.Image11 = resourcePicture("PngImage_set1");
    pictures_.Image12 = resourcePicture("PngImage_set6");
    pictures_.Image13 = resourcePicture("PngImage_set2");
    pictures_.Image14 = resourcePicture("PngImage_set7");
    pictures_.Image15 = resourcePicture("PngImage_set3");
    pictures_.Image16 = resourcePicture("PngImage_set8");
    pictures_.Image17 = resourcePicture("PngImage_set4");
    pictures_.Imagehotkey0 = resourcePicture("PngImage_Setup_hotkey0");
    pictures_.Imagehotkey1 = resourcePicture("PngImage_Setup_hotkey1");
}

// --- First show and the end of start-up -----------------------------------------

QRect TFrmmaintamsel::logicalWorkArea() const
{
    const QRect physical = platform::current().screen().workArea(this);
    if (!physical.isValid())
        return {};
    // A ratio of zero or less is taken as 1. At ratio 2 a physical work area of 0,0 3840x2160
    // becomes 0,0 1920x1080.
    const qreal ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    return QRect(qRound(physical.x() / ratio), qRound(physical.y() / ratio), qRound(physical.width() / ratio),
                 qRound(physical.height() / ratio));
}

void TFrmmaintamsel::showEvent(QShowEvent* event)
{
    // FormShow runs once, before the base show handling; EndOfStartup is queued after it, so it
    // runs on a later pass of the event loop. Neither runs before FormCreate has reached Running.
    if (phase_ == Phase::Running && !firstShowDone_) {
        firstShowDone_ = true;
        FormShow();
    }
    QWidget::showEvent(event);
    if (phase_ == Phase::Running && !startupEnded_) {
        startupEnded_ = true;
        // Once the window is on the screen.
        QMetaObject::invokeMethod(this, &TFrmmaintamsel::EndOfStartup, Qt::QueuedConnection);
    }
}

void TFrmmaintamsel::FormShow()
{
    // 1. The right-hand part of the screen, vertically centred.
    const QRect area = logicalWorkArea();
    if (area.isValid()) {
        // The window is cut to the work area's height first, so the centring below never gives a
        // negative y.
        if (height() > area.height())
            resize(width(), area.height());
        const int screenWidth = area.x() + area.width();
        // The left edge lies two widths left of the work area's right edge. With area x 0, width
        // 1920 and a 500-wide window, x = 1920 - 1000 = 920; with a 1080-high area and an 800-high
        // window, y = (1080 - 800) / 2 = 140.
        move(screenWidth - 2 * width(), (area.height() - height()) / 2);
    }
    // 2.
    ApplyDisplaySettings(false);
    // 3. Made now (its window too), hidden until the docking places it: a
    // window shown "off screen" is pulled partly back onto the screen by
    // X11 window managers.
    if (createSearchBarAtFirstShow && hooks_.createSearchBar) {
        SearchToolFrm = hooks_.createSearchBar();
        if (SearchToolFrm) {
            SearchToolFrm->move(-3000, SearchToolFrm->y());
            // winId() creates the native window now, while the bar sits at x -3000 and is hidden.
            SearchToolFrm->winId();
        }
    }
    // 4.
    pntbottom->placeTip(0);
    // 5.
    const QString appPath = AppPath;
    // The path is copied into the job, so the worker does not read the global while the main
    // thread may change it.
    pool().post([appPath] { CleanupLeftoverUpdaters(appPath); });
}

void TFrmmaintamsel::EndOfStartup()
{
    // A stop that came between the show and this queued call skips the end of start-up.
    if (phase_ != Phase::Running)
        return;
    // 1.
    repaint();
    ReSetFontSize(ContentFontSize);
    if (hooks_.showfastbtn2)
        hooks_.showfastbtn2(QString(), QString());
    else
        quickReplyBar_->showfastbtn2(QString(), QString());
    // 2. No hidden browser here.
    // 3.
    if (hooks_.AsynFiles)
        pool().post(hooks_.AsynFiles);
    // 4.
    if (hooks_.PromptBindMobile)
        hooks_.PromptBindMobile();
    // 5.
    pntbottom->bTipScrollState = true;
    if (hooks_.startNoticesMarquee)
        hooks_.startNoticesMarquee();
    else
        pntbottom->startTipScroll();
    // 6.
    if (hooks_.checkDockingSwitches)
        hooks_.checkDockingSwitches();
    else
        docking_->CheckXiFuAllApp();
    // The docking switches are read before the front window is forgotten, so the first tick places
    // the panel afresh under the current switches.
    docking_->forgetFrontWindow();
    // The content hotkeys' job: the end of the attachment sync starts it;
    // until that sync exists, the end of start-up does.
    StartMainWindowHotkeys(*this, *sender_, selection_.CurTarget, *docking_, pool());
    // 7.
    docking_->timerxifu->setInterval(TDocking::kIntervalMs);
    // The poll starts only here, after the hotkeys, so no tick runs before start-up has ended.
    // TDockingTimer::start also sets the running flag that workers read.
    docking_->timerxifu->start();
    // 8.
    isShowedFinished_ = true;
}

// Hands out the shared flag, so a worker job that outlives the window can still read it.
std::shared_ptr<std::atomic<bool>> TFrmmaintamsel::dockingTimerRunning()
{
    return docking_->timerxifu->running;
}

void TFrmmaintamsel::signedInElsewhere()
{
    // The poll stops before the message, so the panel is not moved under the dialog. close() then
    // reaches closeEvent and requestQuit.
    docking_->timerxifu->stop();
    ShowMsgDialog(QStringLiteral("Velquora"), QStringLiteral("你的账号已在另一台设备登录！"), 0,
                  QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("1"));
    close();
}

void TFrmmaintamsel::raiseDataProgress(const QString& caption)
{
    // A null caption leaves the label as it is. An empty but non-null caption clears the text.
    if (!caption.isNull()) {
        if (auto* label = panDataProgressBar->findChild<QLabel*>())
            label->setText(caption);
    }
    panDataProgressBar->show();
    panDataProgressBar->raise();
}

void TFrmmaintamsel::showDataProgress(int percent, const QString& caption)
{
    // A caption marks a new percentage display, so the range goes back to 0 to 100, replacing a
    // maximum left by beginDataProgress.
    if (!caption.isNull())
        DataProgressBar->setRange(0, 100);
    DataProgressBar->setValue(percent);
    raiseDataProgress(caption);
}

void TFrmmaintamsel::hideDataProgress() { panDataProgressBar->hide(); }

void TFrmmaintamsel::beginDataProgress(const QString& caption, int maximum)
{
    // A negative maximum becomes 0, giving a 0 to 0 range.
    DataProgressBar->setRange(0, std::max(0, maximum));
    DataProgressBar->setValue(0);
    // Centred both ways in the window. A panel wider than the window gets a negative x here;
    // FormResize clamps that to 0.
    panDataProgressBar->move((width() - panDataProgressBar->width()) / 2, (height() - panDataProgressBar->height()) / 2);
    raiseDataProgress(caption);
}

void TFrmmaintamsel::stepDataProgress(int position) { DataProgressBar->setValue(position); }

void TFrmmaintamsel::showReloadProgress(const QString& caption)
{
    DataProgressBar->setValue(0);
    // Only the x is centred; the panel keeps its current y.
    panDataProgressBar->move((width() - panDataProgressBar->width()) / 2, panDataProgressBar->y());
    raiseDataProgress(caption);
}

bool TFrmmaintamsel::pauseForReload()
{
    // Returns the marquee state from before the pause, so endReloadPause can restore it and not
    // turn on a marquee that was off.
    const bool was = pntbottom->bTipScrollState;
    pntbottom->bTipScrollState = false;
    pn_GN_ImgList->setEnabled(false);
    return was;
}

void TFrmmaintamsel::endReloadPause(bool marqueeWas)
{
    pntbottom->bTipScrollState = marqueeWas;
    pn_GN_ImgList->setEnabled(true);
}

void TFrmmaintamsel::postAttachmentSync()
{
    if (hooks_.AsynFiles)
        pool().post(hooks_.AsynFiles);
}

void TFrmmaintamsel::openSettings()
{
    // Goes through the settings button's own click handler, the same path a user click takes.
    btnsetup->click();
}

TDockingTimer* TFrmmaintamsel::dockingTimer()
{
    return docking_->timerxifu;
}

void TFrmmaintamsel::timerxifuTimer()
{
    // When the tick hook is set, the docking's own tick does not run.
    if (hooks_.timerxifuTick)
        hooks_.timerxifuTick();
    else
        docking_->timerxifuTimer();
}

void TFrmmaintamsel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

void TFrmmaintamsel::FormResize()
{
    // Resizes before EndOfStartup, during construction and the first placement, only reach the
    // base handler.
    if (!isShowedFinished_)
        return;
    layoutBars();
    const QSize bar = panDataProgressBar->size();
    // A progress panel larger than the window is pinned to 0 on that axis instead of going to a
    // negative position.
    panDataProgressBar->move(bar.width() > width() ? 0 : (width() - bar.width()) / 2,
                             bar.height() > height() ? 0 : (height() - bar.height()) / 2);
    const QRect area = logicalWorkArea();
    // Resizing inside resizeEvent sends a new resize event. That second pass finds the height
    // within the area and stops.
    if (area.isValid() && height() > area.height())
        resize(width(), area.height());
}

// --- Display settings -----------------------------------------------------------

void TFrmmaintamsel::ApplyDisplaySettings(bool KeepWidth)
{
    // The habits are read once, and every step below uses this copy.
    const PcUserHabits h = ReadPcUserHabits();
    // 1.
    ContentFontSize = h.FontSize;
    // 2.
    if (!KeepWidth)
        resize(h.MainFrmWidth, height());
    // 3.
    panTeam->setVisible(session_.user.bTeam && h.Show_Team == 1);
    // 4.
    mlsearchedt->setVisible(h.Show_SearchEdit == 1);
    // 5.
    if (h.Show_gnico == 1) {
        // shown[i] goes with toolButtons()[i]; both hold 11 entries in the same order, so
        // reordering one list without the other shows the wrong buttons.
        const int shown[] = {h.Show_gn_Expand,     h.Show_gn_Refresh,    h.Show_gn_SplitAddress, h.Show_gn_OpenWX,
                             h.Show_gn_OpenWXWork, h.Show_gn_AddFolder,  h.Show_gn_AddContent,   h.Show_gn_EditContent,
                             h.Show_gn_Del,        h.Show_gn_Import,     h.Show_gn_FileGL};
        const QList<QToolButton*> buttons = toolButtons();
        bool any = false;
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            buttons[i]->setVisible(shown[i] == 1);
            any = any || shown[i] == 1;
        }
        // The tool row shows only when at least one button is shown. With Show_gnico not 1 it
        // hides whatever the single flags say.
        pn_GN_ImgList->setVisible(any);
    } else {
        pn_GN_ImgList->setVisible(false);
    }
    // 6.
    panbtnmain2->setVisible(h.Show_Plate == 1);
    quickReplyBar_->setVisible(h.Show_Fast == 1);
    // 7.
    if (hooks_.LayoutQuickReplyBar)
        hooks_.LayoutQuickReplyBar();
    else
        quickReplyBar_->LayoutQuickReplyBar();
    // The re-attach menu is rebuilt on every apply, so it follows the current settings.
    if (hooks_.rebuildReattachMenu)
        hooks_.rebuildReattachMenu();
    else
        docking_->UpdateAdsorbentMenu();
    if (hooks_.LayoutToolRow)
        hooks_.LayoutToolRow();
    else
        LayoutToolRow();
    if (hooks_.LayoutBottomBar)
        hooks_.LayoutBottomBar();
    else
        LayoutBottomBar();
    if (hooks_.LayoutToolButtonOrder)
        hooks_.LayoutToolButtonOrder();
}

void TFrmmaintamsel::ReSetFontSize(int iContentFontSize)
{
    if (hooks_.setTreeFontSize)
        hooks_.setTreeFontSize(iContentFontSize);
    // isVisibleTo(this) follows what ApplyDisplaySettings set, so hidden areas keep their old font
    // until they are shown and the size is set again.
    if (panTeam->isVisibleTo(this)) {
        setPointSize(btnTeam, iContentFontSize + 3);
        setPointSize(btnPersonal, iContentFontSize + 3);
    }
    if (panbtnmain2->isVisibleTo(this))
        for (QAbstractButton* plate : GridPanel2->findChildren<QAbstractButton*>())
            setPointSize(plate, iContentFontSize + 1);
    setPointSize(labGetTextWidth, iContentFontSize + 1);
    if (hooks_.LayoutQuickReplyBar)
        hooks_.LayoutQuickReplyBar();
    else
        quickReplyBar_->LayoutQuickReplyBar();
    // The add button is fitted after the bar's layout, using the label font just sized to the
    // content size plus one.
    quickReplyBar_->fitAddButton(labGetTextWidth->font());
}

void TFrmmaintamsel::SaveWindowHabits()
{
    SavePcUserHabit(QStringLiteral("MainFrmWidth"), QString::number(width()), false);
    SavePcUserHabit(QStringLiteral("bSelTeam"), session_.teamLibrary ? QStringLiteral("1") : QStringLiteral("0"), false);
    SavePcUserHabit(QStringLiteral("sPlateNo"), selection_.s_PlateNo, true);
}

// --- Small routines -------------------------------------------------------------

void TFrmmaintamsel::Getkefuinfo()
{
    if (hooks_.startNoticeThread)
        hooks_.startNoticeThread(*this, true);
}

void TFrmmaintamsel::getadvinfo(int delaysec)
{
    // The notice thread starts only once for each window. The flag is set before the delay, so a
    // second call made during the delay also returns.
    if (isloadedAdvinfo)
        return;
    isloadedAdvinfo = true;
    QPointer<TFrmmaintamsel> alive(this);
    if (delaysec > 0)
        Delay(delaysec);
    // Delay may run events, during which the window can be destroyed. The QPointer is checked
    // before this is used again.
    if (alive && hooks_.startNoticeThread)
        hooks_.startNoticeThread(*this, false);
}

void TFrmmaintamsel::HideTreeHit()
{
    if (hooks_.hideTreeHint)
        hooks_.hideTreeHint();
}

bool TFrmmaintamsel::bmpisexist(const QString& str)
{
    return replytree::bmpisexist(str);
}

bool TFrmmaintamsel::ReadAutoRunFlag()
{
    return ReadRegStringEx(platform::RegRoot::CurrentUser, kRegKeyProgramSettings, kAutoRun).isEmpty();
}

void TFrmmaintamsel::WriteAutoRunFlag()
{
    WriteRegStringEx(platform::RegRoot::CurrentUser, kRegKeyProgramSettings, kAutoRun, QStringLiteral("1"));
}

bool TFrmmaintamsel::ReadMonitorClipFlag()
{
    const auto value =
        platform::current().registry().read(platform::RegRoot::CurrentUser, kRegKeyProgramSettings, kMonitoClip);
    // A missing value or anything other than "0" turns monitoring on, so it is on by default.
    return !value || *value != QLatin1String("0");
}

int TFrmmaintamsel::ReadMainFromExitState()
{
    bool ok = false;
    const int state = ReadRegString(kRegKeyProgram, kMainFromExitState, QString()).trimmed().toInt(&ok);
    // Only 1 or 2 are taken. " 2 " trims to 2; "3", text or an empty value give 0, which makes
    // closing ask.
    return ok && (state == 1 || state == 2) ? state : 0;
}

void TFrmmaintamsel::CloseFloatingBall()
{
    bSuspensionTopState = false;
    // The state flag is cleared even when the ball is already closed or gone.
    if (SuspensionTopFrm && SuspensionTopFrm->isVisible())
        SuspensionTopFrm->close();
}

void TFrmmaintamsel::AppExceptionHandler(const std::exception* e)
{
    WriteLog(e ? QString::fromLocal8Bit(e->what()) : QStringLiteral("unhandled exception of unknown type"));
}

// --- Activation -----------------------------------------------------------------

void TFrmmaintamsel::onActivateInstance()
{
    WriteLog(QStringLiteral("activated by a second start"));
    // Before sign-in (and once the end has begun) nothing comes forward.
    if (session_.user.userNo.isEmpty() || phase_ != Phase::Running)
        return;
    if (SuspensionTopFrm && SuspensionTopFrm->isVisible())
        CloseFloatingBall();
    platform::Windows& windows = platform::current().windows();
    const platform::WindowId id = windows.idOf(this);
    // A minimised panel still counts as shown, so show() leaves it where it
    // is: the window manager that minimised it restores it first, and the
    // widget drops its own minimised state (Qt may not have heard the
    // window manager's word on it yet, or may never hear it).
    if (isVisible() && (isMinimized() || windows.isMinimized(id))) {
        windows.restore(id);
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    // The window is made topmost for the show and then released, so it comes in front of other
    // windows without staying above them.
    windows.setTopmost(id, true);
    show();
    windows.setTopmost(id, false);
    // The second start cannot hand the activation over from its process.
    raise();
    activateWindow();
    showMainForm();
}

void TFrmmaintamsel::showMainForm()
{
    // Can be called from a worker thread; the call is queued to the window's own thread and
    // returns at once.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &TFrmmaintamsel::showMainForm, Qt::QueuedConnection);
        return;
    }
    if (phase_ != Phase::Running)
        return;
    if (SuspensionTopFrm && SuspensionTopFrm->isVisible())
        CloseFloatingBall();
    show();
    repaint();
}

// --- Wheel ------------------------------------------------------------------------

bool TFrmmaintamsel::FormMouseWheel(QWidget* target, int delta)
{
    if (!target || delta == 0)
        return false;
    // True when the target is the area itself or lies inside it.
    const auto within = [target](QWidget* area) { return area && (area == target || area->isAncestorOf(target)); };
    const auto scroll = [delta](QAbstractScrollArea* area) {
        QScrollBar* bar = area->verticalScrollBar();
        const auto step = delta < 0 ? QAbstractSlider::SliderSingleStepAdd : QAbstractSlider::SliderSingleStepSub;
        // Each wheel event moves five single steps, downward for a negative delta and upward for a
        // positive one, however large the delta.
        for (int i = 0; i < 5; ++i)
            bar->triggerAction(step);
    };
    if (within(quickReplyBar_)) {
        quickReplyBar_->setFocus();
        scroll(quickReplyBar_);
        return true;
    }
    // The tree is either a scroll area itself or holds one; the first child scroll area found is
    // used.
    QAbstractScrollArea* tree = qobject_cast<QAbstractScrollArea*>(vdtList);
    if (!tree && vdtList)
        tree = vdtList->findChild<QAbstractScrollArea*>();
    if (tree && within(tree)) {
        scroll(tree);
        return true;
    }
    // False lets the frame handle the wheel in its own way.
    return false;
}

bool TFrmmaintamsel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == logonc && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The move is handed to the frame, and consuming the press keeps the logo button from
        // acting on it.
        frame_->startMove();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// --- The end ------------------------------------------------------------------------

void TFrmmaintamsel::NcloseClick()
{
    WriteDebugLog(QStringLiteral("右下角退出"));
    close();
}

void TFrmmaintamsel::closeEvent(QCloseEvent* event)
{
    // The close is always accepted. Only a running window starts the stop from here; in other
    // phases a close does nothing more.
    event->accept();
    if (phase_ == Phase::Running)
        requestQuit();
}

void TFrmmaintamsel::requestQuit()
{
    // Long work on the main thread ends at its next row or file.
    longWork_.request();
    // An update download and the file sync under way end now, leaving no
    // file behind.
    StopUpdateDownloads();
    StopFileSync();
    switch (phase_) {
    case Phase::Constructed:
    case Phase::SigningIn:
    case Phase::Creating:
        // The sign-in window and any dialog over it close as cancelled;
        // FormCreate ends once their loops have returned.
        quitRequested_ = true;
        CloseModalDialogsForStop();
        return;
    case Phase::Running:
        phase_ = Phase::Stopping;
        closeDialogsForStop();
        // Every window of ours goes at once, and the waits for the server
        // under way end now (as failures), so that a loop of rows or files
        // waiting in one sees the stop at once.
        hideOwnWindows();
        AbandonBlockingCalls();
        // Asked for from inside a dialog's loop or a loop of long work (a
        // signal, a timer): the steps run once those have returned, never
        // inside them and back into the code that opened them.
        if (ModalDialogDepth() > 0 || longWork_.running() > 0) {
            // A zero-time single shot runs after the current dialog or loop has returned to the
            // event loop, so runStop never runs inside the code that opened it.
            stopPending_ = true;
            QTimer::singleShot(0, this, [this] { stopOnceDialogsReturned(0); });
            return;
        }
        runStop();
        return;
    case Phase::Stopping:
        // Asked again where no dialog waits any more (the event loop has
        // returned): the pending steps run now.
        if (stopPending_ && ModalDialogDepth() == 0 && longWork_.running() == 0)
            runStop();
        return;
    case Phase::Stopped:
        return;
    }
}

void TFrmmaintamsel::requestQuitWithoutWindowSteps()
{
    // Only a running window skips its window steps; in earlier phases the flag stays off.
    if (phase_ == Phase::Running)
        skipWindowSteps_ = true;
    requestQuit();
}

void TFrmmaintamsel::hideOwnWindows()
{
    docking_->timerxifu->stop();
    TrayIcon1->hide();
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Hides all visible top-level widgets of the application, this window, the search bar, the
    // floating ball and dialogs among them.
    for (QWidget* window : windows)
        if (window->isVisible())
            window->hide();
}

void TFrmmaintamsel::closeDialogsForStop()
{
    // Nobody may be there to answer a dialog now (the session is ending, or
    // the server went away first): notices from here on, and those still
    // waiting, go to the log; the dialogs open are cancelled.
    if (&CurrentMessageSink() == &DialogMessageSink())
        SetMessageSink(&LogMessageSink());
    CloseModalDialogsForStop();
}

void TFrmmaintamsel::stopOnceDialogsReturned(int rounds)
{
    if (!stopPending_)
        return;
    // A loop that does not return in time (its opener waits on something
    // else) does not hold the end up for good.
    if ((ModalDialogDepth() > 0 || longWork_.running() > 0) && rounds < kStopWaitRounds) {
        CloseModalDialogsForStop();
        QTimer::singleShot(kStopWaitStepMs, this, [this, rounds] { stopOnceDialogsReturned(rounds + 1); });
        return;
    }
    runStop();
}

void TFrmmaintamsel::runStop()
{
    // Also reached from FormCreate with the phase still Running, so the phase is set here as well.
    // stopPending_ is cleared so the wait loop's later rounds return at once.
    phase_ = Phase::Stopping;
    stopPending_ = false;
    closeDialogsForStop();
    // With the window steps skipped, only the poll, tray, window and ball are hidden. Habits are
    // not saved and the user is not signed out.
    if (skipWindowSteps_) {
        docking_->timerxifu->stop();
        TrayIcon1->hide();
        hide();
        if (SuspensionTopFrm)
            SuspensionTopFrm->hide();
    } else {
        ignoringErrors("stop", [this] { FormDestroy(); });
    }
    // What workers handed to the main thread runs once more; then the pool
    // drops what waits and the jobs under way finish before anything they
    // use is freed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    pool().stop();
    phase_ = Phase::Stopped;
    Q_EMIT programEnded();
}

void TFrmmaintamsel::FormDestroy()
{
    // 1.
    docking_->timerxifu->stop();
    TrayIcon1->hide();
    hide();
    // 2. Only this user's processes.
    ignoringErrors("wecom", [this] {
        // The WeCom process is killed only when the hook reports that the container holds an
        // active client; without the hook nothing is killed.
        if (hooks_.weComContainerHoldsActiveClient && hooks_.weComContainerHoldsActiveClient())
            KillProcessByName(WXWorkExePath);
    });
    // 3.
    if (clipboardSubscription_) {
        platform::current().clipboard().unsubscribe(clipboardSubscription_);
        // Zeroed so that the destructor does not unsubscribe a second time.
        clipboardSubscription_ = 0;
    }
    // 4.
    ignoringErrors("habits", [this] { SaveWindowHabits(); });
    // 5.
    ignoringErrors("sign-out", [] { UserLogOut(); });
    // 6.
    ignoringErrors("lists", [this] {
        selection_.view.CollapseFolderList.clear();
        pntbottom->GGList.clear();
    });
    ignoringErrors("tree hint", [this] { HideTreeHit(); });
    ignoringErrors("containers", [this] {
        if (hooks_.closeContainerClients)
            hooks_.closeContainerClients();
    });
    pictures_.isCheckedPng = QPixmap();
    pictures_.unCheckedPng = QPixmap();
    CloseWxWorkMap();
    // Cleared so that the destructor does not close the map again.
    wxWorkMapOpen_ = false;
    // 7.
    WriteDebugLog(QStringLiteral("关闭退出(") + AppVersion + QLatin1Char(')'));
}
