// The main window's surface: building the title buttons and the notices
// line, the layout routines, the notices marquee, the title and tool buttons
// and the tray.

#include "mainwindow/Frmmaintamsel.h"
#include "mainwindow/AttachmentArea.h"
#include "mainwindow/Docking.h"
#include "chatclient/SendKeys.h"

#include "widgets/ButtonPictures.h"
#include "widgets/FlowLayout.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "core/RichText.h"
#include "mainwindow/LibraryRecords.h"
#include "core/Logger.h"
#include "mainwindow/MainWindowLayout.h"
#include "mainwindow/MainWindowLayoutParts.h"
#include "mainwindow/NoticesLine.h"
#include "mainwindow/PlateGrid.h"
#include "mainwindow/QuickReplyBar.h"
#include "core/MessageSink.h"
#include "mainwindow/LibraryCommandGate.h"
#include "net/ServerConfig.h"
#include "data/UserHabits.h"
#include "platform/Platform.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

QToolButton* mainlayout::titleButton(QWidget* parent, const char* name, ButtonPicture picture, const QString& hint)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    setButtonPicture(b, picture);
    b->setToolTip(hint);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedSize(24, 24);
    return b;
}

namespace {

int scaled(int px) { return int(std::lround(px * double(DpiScale))); }

// Width of the notices line's close strip at its right end.
constexpr int kTipCloseStrip = 24;

// A picture filling `panel`, centred; clicks go through to the panel.
QLabel* pictureLabel(QWidget* panel, ButtonPicture picture, int size)
{
    auto* label = new QLabel(panel);
    label->setObjectName(panel->objectName() + QStringLiteral("Picture"));
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(buttonIcon(picture).pixmap(QSize(size, size), qApp->devicePixelRatio()));
    label->setGeometry(panel->rect());
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Watches a widget for enter, leave and left clicks, and a window for
// leaving the screen (hidden, minimised, wholly covered by other windows)
// and coming back.
class PointerWatch : public QObject {
public:
    std::function<void()> onEnter, onLeave, onClick, onAway, onBack;
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            watchCovering(qobject_cast<QWidget*>(watched));
        switch (event->type()) {
        case QEvent::Hide:
            if (onAway)
                onAway();
            break;
        case QEvent::Show:
        case QEvent::WindowStateChange: {
            auto* w = qobject_cast<QWidget*>(watched);
            if (w && w->isMinimized()) {
                if (onAway)
                    onAway();
            } else if (w && w->isVisible() && onBack) {
                onBack();
            }
            break;
        }
        case QEvent::Enter:
            if (onEnter)
                onEnter();
            break;
        case QEvent::Leave:
            if (onLeave)
                onLeave();
            break;
        case QEvent::MouseButtonRelease:
            if (onClick && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                onClick();
                return true;
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    // A window wholly covered by other windows is away too.
    void watchCovering(QWidget* w)
    {
        if (!onAway || !w || !w->isWindow())
            return;
        platform::Windows& windows = platform::current().windows();
        const platform::WindowId id = windows.idOf(w);
        if (id == 0 || id == coveredWatched_)
            return;
        coveredWatched_ = id;
        QPointer<QWidget> window(w);
        windows.watchCovered(id, this, [this, window](bool covered) {
            if (!window)
                return;
            if (covered) {
                if (onAway)
                    onAway();
            } else if (window->isVisible() && !window->isMinimized() && onBack) {
                onBack();
            }
        });
    }

    platform::WindowId coveredWatched_ = 0;
};

// The notices line's label. It moves two pixels every 50 ms; laying its
// text out again for every step costs more than the rest of the idle panel,
// so the label draws from a picture of itself made once per text, font,
// size and palette.
class MarqueeLabel final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The text is drawn once into a picture; each step of the marquee
        // only copies it.
        const Look look{text(), font(), size(), devicePixelRatioF(), palette().cacheKey(), isEnabled()};
        if (!(look == look_)) {
            QPixmap picture(size() * look.ratio);
            picture.setDevicePixelRatio(look.ratio);
            picture.fill(Qt::transparent);
            QPainter p(&picture);
            style()->drawItemText(&p, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()),
                                  palette(), isEnabled(), text(), foregroundRole());
            p.end();
            picture_ = picture;
            look_ = look;
        }
        QPainter painter(this);
        painter.setClipRegion(event->region());
        painter.drawPixmap(0, 0, picture_);
    }

private:
    // What the picture depends on.
    struct Look {
        QString text;
        QFont font;
        QSize size;
        qreal ratio = 0;
        qint64 palette = 0;
        bool enabled = true;
        bool operator==(const Look& o) const
        {
            return size == o.size && ratio == o.ratio && palette == o.palette && enabled == o.enabled
                && text == o.text && font == o.font;
        }
    };
    Look look_;
    QPixmap picture_;
};

PointerWatch* watch(QWidget* w)
{
    auto* p = new PointerWatch(w);
    w->installEventFilter(p);
    return p;
}

} // namespace

// --- Building ---------------------------------------------------------------

void TFrmmaintamsel::buildTitleButtons(QHBoxLayout* titleLayout)
{
    MlSkinNC_CallMe = titleButton(pnltitle, "MlSkinNC_CallMe", ButtonPicture::Contact, QStringLiteral("联系客服"));
    btnisxifuFrm = titleButton(pnltitle, "btnisxifuFrm", ButtonPicture::Dock, QStringLiteral("吸附/悬浮"));
    // Pressed while docking is on; a floating window when it is off.
    btnisxifuFrm->setIcon(toggleButtonIcon(ButtonPicture::Dock, ButtonPicture::Float));
    btnisxifuFrm->setCheckable(true);
    btnisxifuFrm->setChecked(AttachEnabled.load());
    btnsetup = titleButton(pnltitle, "btnsetup", ButtonPicture::Settings, QStringLiteral("设置"));
    btn_min = titleButton(pnltitle, "btn_min", ButtonPicture::Minimise, QString());
    btnClose = titleButton(pnltitle, "btnClose", ButtonPicture::Close, QString());
    for (QToolButton* b : {MlSkinNC_CallMe, btnisxifuFrm, btnsetup, btn_min, btnClose})
        titleLayout->addWidget(b);
}

TNoticesLine::TNoticesLine(const TSession& session, QWidget* parent) : QWidget(parent), session_(session)
{
    // The label moves freely inside the line (the marquee).
    setObjectName(QStringLiteral("pntbottom"));
    setFixedHeight(mainlayout::kNoticesHeight);
    // Opaque: each marquee step repaints the line alone, not the window
    // behind it.
    setAutoFillBackground(true);
    Lbltip = new MarqueeLabel(this);
    Lbltip->setObjectName(QStringLiteral("Lbltip"));
    Lbltip->setProperty("Tag", 0);
    // Server texts show as they are written.
    Lbltip->setTextFormat(Qt::PlainText);
    Lbltip->setGeometry(36, 0, 10, mainlayout::kNoticesHeight);
    MlSkinPanel2 = new QWidget(this);
    MlSkinPanel2->setObjectName(QStringLiteral("MlSkinPanel2"));
    MlSkinPanel2->setGeometry(mainlayout::kTipIconLeft, mainlayout::kTipIconTop, 12, 12);
    // The send icon the first tip speaks of.
    pictureLabel(MlSkinPanel2, ButtonPicture::Send, 12);
    MlSkinPanel2->hide();
    MlSkinPanel1 = new QWidget(this);
    MlSkinPanel1->setObjectName(QStringLiteral("MlSkinPanel1"));
    MlSkinPanel1->setAutoFillBackground(true);
    MlSkinPanel1->setGeometry(0, 0, 26, mainlayout::kNoticesHeight);
    pictureLabel(MlSkinPanel1, ButtonPicture::Notices, 16);
    btnClose_Tip = new QToolButton(this);
    btnClose_Tip->setObjectName(QStringLiteral("btnClose_Tip"));
    btnClose_Tip->setToolTip(QStringLiteral("关闭公告"));
    setButtonPicture(btnClose_Tip, ButtonPicture::Close, 12);
    btnClose_Tip->setAutoRaise(true);
    btnClose_Tip->setAutoFillBackground(true);
    btnClose_Tip->setFocusPolicy(Qt::NoFocus);

    Timer_TipScrollStrat = new QTimer(this);
    Timer_TipScrollStrat->setObjectName(QStringLiteral("Timer_TipScrollStrat"));
    Timer_TipScrollStrat->setInterval(50);
    Timer_TipScrollStop = new QTimer(this);
    Timer_TipScrollStop->setObjectName(QStringLiteral("Timer_TipScrollStop"));
    Timer_TipScrollStop->setInterval(1500);
    Timer_TipScrollStop->setSingleShot(true);

    connect(Timer_TipScrollStrat, &QTimer::timeout, this, [this] { Timer_TipScrollStratTimer(); });
    connect(Timer_TipScrollStop, &QTimer::timeout, this, [this] { Timer_TipScrollStopTimer(); });
    connect(btnClose_Tip, &QToolButton::clicked, this, [this] { btnClose_TipClick(); });
    PointerWatch* line = watch(this);
    line->onEnter = [this] { pntbottomMouseEnter(); };
    line->onLeave = [this] { pntbottomMouseLeave(); };
    line->onClick = [this] { LbltipClick(); };
    watch(Lbltip)->onClick = [this] { LbltipClick(); };
    watch(MlSkinPanel1)->onClick = [this] { MlSkinPanel1Click(); };
}

void TFrmmaintamsel::connectActions()
{
    // Title bar.
    connect(MlSkinNC_CallMe, &QToolButton::clicked, this, [this] {
        MlSkinNC_CallMeClick(QApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
    });
    watch(MlSkinNC_CallMe)->onEnter = [this] { ShowKefuCard(MlSkinNC_CallMe); };
    connect(btnisxifuFrm, &QToolButton::clicked, this, [this] { btnisxifuFrmClick(); });
    connect(btnsetup, &QToolButton::clicked, this, [this] { showUseinfoFrm(iUserInfoPage_tab); });
    connect(btn_min, &QToolButton::clicked, this, [this] { btn_minClick(); });
    connect(btnClose, &QToolButton::clicked, this, [this] {
        docking_->btnCloseClick();
    });
    connect(MlSkinButton1, &QPushButton::clicked, this, [this] { docking_->MlSkinButton1Click(); });
    connect(MlSkinButton2, &QPushButton::clicked, this, [this] { docking_->MlSkinButton2Click(); });
    connect(MlSkinButton3, &QPushButton::clicked, this, [this] { docking_->MlSkinButton3Click(); });

    // Tool row.
    connect(btnexpand, &QToolButton::clicked, this, [this] { btnexpandClick(); });
    connect(btnrefresh2, &QToolButton::clicked, this, [this] { btnrefresh2Click(); });
    connect(btnSplitAddress, &QToolButton::clicked, this, [this] { OpenAddressSplitter(QString()); });
    connect(btnOpenWX, &QToolButton::clicked, this, [this] { btnOpenWXClick(); });
    connect(btnOpenWXWork, &QToolButton::clicked, this, [this] { btnOpenWXWorkClick(); });
    connect(btnAddFolder, &QToolButton::clicked, this, [this] { editCommandClick(0); });
    connect(btnAddContent, &QToolButton::clicked, this, [this] { editCommandClick(1); });
    connect(btnEditContent, &QToolButton::clicked, this, [this] { editCommandClick(2); });
    connect(btnDel, &QToolButton::clicked, this, [this] { editCommandClick(3); });
    connect(btnImport, &QToolButton::clicked, this, [this] { btnImportClick(); });
    connect(btnFileGL, &QToolButton::clicked, this, [this] { btnFileGLClick(); });
    connect(pan_GNimg_Expand_Down, &QToolButton::clicked, this, [this] { setToolRowExpanded(true); });
    connect(pan_GNimg_Expand_Up, &QToolButton::clicked, this, [this] { setToolRowExpanded(false); });

    // Library switch.
    connect(btnTeam, &QPushButton::clicked, this, [this] { btnPersonalClick(btnTeam); });
    connect(btnPersonal, &QPushButton::clicked, this, [this] { btnPersonalClick(btnPersonal); });

    // Quick-reply bar: it sends to the attached chat window; the docking
    // rests while its editor shows; after a rebuild the measuring label
    // takes the reply font size too, and the plate captions and the bottom
    // bar follow the bar.
    quickReplyBar_->hooks.send_fast = [this](const QString& text) {
        sender_->send_fast(selection_.CurTarget.snapshot().hwnd, text);
    };
    connect(quickReplyBar_, &QuickReplyBar::editorOpening, this, [this] { docking_->timerxifu->stop(); });
    connect(quickReplyBar_, &QuickReplyBar::editorClosed, this, [this] { docking_->timerxifu->start(); });
    connect(quickReplyBar_, &QuickReplyBar::laidOut, this, [this](bool rebuilt) {
        if (rebuilt) {
            QFont measure = labGetTextWidth->font();
            measure.setPointSize(ContentFontSize);
            labGetTextWidth->setFont(measure);
        }
        GridPanel2Resize();
        LayoutBottomBar();
    });
    connect(quickReplyBar_, &QuickReplyBar::closedByUser, this, [this] { LayoutBottomBar(); });

    // Notices line: its marquee rests while the panel is away.
    connect(pntbottom, &TNoticesLine::closedByUser, this, [this] { LayoutBottomBar(); });
    PointerWatch* window = watch(this);
    window->onAway = [this] { pntbottom->pauseTipScroll(); };
    window->onBack = [this] { pntbottom->resumeTipScroll(); };

    // Leaving a panel other than the library hides the tree's balloon hint.
    for (QWidget* w : {pnltitle, panTeam, pan_Top, pan_bottom})
        watch(w)->onLeave = [this] { HideTreeHit(); };
}

// --- Layout routines ----------------------------------------------------------

void TFrmmaintamsel::layoutBars()
{
    LayoutSwitchAndPanels();
    quickReplyBar_->LayoutQuickReplyBar();
    LayoutToolRow();
    LayoutBottomBar();
    GridPanel2Resize();
}

void TFrmmaintamsel::LayoutBottomBar()
{
    const bool quick = quickReplyBar_->isVisibleTo(this);
    const bool notices = pntbottom->isVisibleTo(this);
    pan_bottom->setFixedHeight(
        mainlayout::bottomBar(quick, quickReplyBar_->height(), notices, pntbottom->height()));
    // The close button ends the line as a strip of its own: the scrolling
    // notice passes under it as under the icon at the other end, instead
    // of running on under the cross.
    pntbottom->placeCloseButton(width());
}

void TNoticesLine::placeCloseButton(int width)
{
    btnClose_Tip->setGeometry(width - kTipCloseStrip, 0, kTipCloseStrip, height());
    btnClose_Tip->raise();
}


void TFrmmaintamsel::LayoutToolRow()
{
    auto* flow = static_cast<FlowLayout*>(RzFlowPanel1->layout());
    const int rowWidth = width();
    const int flowWidth = std::max(0, rowWidth - scaled(mainlayout::kArrowWidth) - 4);
    const int top = flow->greatestTop(QRect(0, 0, flowWidth, 0));
    const mainlayout::ToolRow row = mainlayout::toolRow(top, bGNimg_Expand, DpiScale);
    pn_GN_ImgList->setFixedHeight(row.height);
    pn_GN_ImgList->resize(rowWidth, row.height);
    RzFlowPanel1->setGeometry(0, 0, flowWidth, row.height);
    flow->setGeometry(RzFlowPanel1->rect());
    const QRect arrow(rowWidth - scaled(mainlayout::kArrowWidth) - 2, scaled(6), scaled(mainlayout::kArrowWidth),
                      scaled(kToolButtonSize));
    pan_GNimg_Expand_Down->setGeometry(arrow);
    pan_GNimg_Expand_Up->setGeometry(arrow);
    pan_GNimg_Expand_Down->setVisible(row.downArrow);
    pan_GNimg_Expand_Up->setVisible(row.upArrow);
    LayoutTopArea();
}

void TFrmmaintamsel::LayoutTopArea()
{
    // The plate bar at the top, the tool row below it, the search edit 3
    // below that: pan_Top's column does the stacking. The plate bar takes
    // what the splitter spl2 leaves, between one (or two) rows and all rows;
    // its height is the one remembered for the library, else the least.
    int h = 0;
    if (pn_GN_ImgList->isVisibleTo(this))
        h += pn_GN_ImgList->height();
    if (mlsearchedt->isVisibleTo(this))
        h += mlsearchedt->sizeHint().height();
    h += 3;
    if (!panbtnmain2->isVisibleTo(this)) {
        pan_Top->setFixedHeight(h);
        setTopAreaHeight(h);
        return;
    }
    const QMargins bar = panbtnmain2->layout()->contentsMargins();
    h += bar.top() + bar.bottom();
    const plategrid::BarRange range = plategrid::barRange(int(plates_.buttons.size()), DpiScale);
    // The plates' scroll box asks no more than the least plate rows: were it
    // to ask more, the column would squeeze the tool row, and the tool row,
    // which keeps its height, would lie under the search edit.
    sScrollBox2->setMinimumHeight(range.minHeight);
    pan_Top->setMinimumHeight(h + range.minHeight);
    pan_Top->setMaximumHeight(h + range.maxHeight);
    const int remembered = plates_.topHeight(session_.teamLibrary);
    setTopAreaHeight(std::clamp(remembered > 0 ? remembered : h + range.minHeight, h + range.minHeight,
                                h + range.maxHeight));
}

void TFrmmaintamsel::LayoutSwitchAndPanels()
{
    const QFontMetrics fm(labGetTextWidth->font());
    const int captionWidth = fm.horizontalAdvance(btnTeam->text());
    const int margin = mainlayout::switchMargin(panTeam->width(), btnTeam->width(), captionWidth);
    GridPanel1->layout()->setContentsMargins(margin, 0, margin, 0);
    // The attachment panel while it floats over the tree.
    pan_FileGL->followWindowWidth();
}

void TFrmmaintamsel::ShowLibrarySwitch()
{
    const QString current = fromWinColor(mainlayout::kSwitchCurrent).name();
    const QString on = QStringLiteral("QPushButton{border:none;border-bottom:2px solid %1;color:%1;font-weight:bold;}")
                           .arg(current);
    const QString off =
        QStringLiteral("QPushButton{border:none;border-bottom:2px solid %1;color:%2;font-weight:normal;}")
            .arg(fromWinColor(wincolor::clWhite).name(), fromWinColor(wincolor::clBlack).name());
    btnTeam->setStyleSheet(session_.teamLibrary ? on : off);
    btnPersonal->setStyleSheet(session_.teamLibrary ? off : on);
}

void TFrmmaintamsel::GridPanel2Resize()
{
    for (QAbstractButton* plate : GridPanel2->findChildren<QAbstractButton*>()) {
        if (plate->isVisibleTo(this))
            fitPlateCaption(plate);
    }
}

void TFrmmaintamsel::fitPlateCaption(QAbstractButton* plate)
{
    const QFontMetrics fm(labGetTextWidth->font());
    QString name = plate->property("plateName").toString();
    if (name.isEmpty()) {
        name = plate->text();
        plate->setProperty("plateName", name);
    }
    plate->setToolTip(PlainTextToolTip(name));
    plate->setText(mainlayout::fitCaption(name, plate->width(), fm));
}

void TFrmmaintamsel::setToolRowExpanded(bool expanded)
{
    bGNimg_Expand = expanded;
    LayoutToolRow();
}

// --- Notices line -------------------------------------------------------------

void TNoticesLine::startTipScroll()
{
    if (bClose_Tip)
        return;
    bTipScrollState = true;
    Timer_TipScrollStrat->start();
}

void TNoticesLine::pauseTipScroll()
{
    if (Timer_TipScrollStrat->isActive())
        tipScrollPaused_ = 1;
    else if (Timer_TipScrollStop->isActive())
        tipScrollPaused_ = 2;
    else
        return;
    Timer_TipScrollStrat->stop();
    Timer_TipScrollStop->stop();
}

void TNoticesLine::resumeTipScroll()
{
    const int paused = std::exchange(tipScrollPaused_, 0);
    if (bClose_Tip || Timer_TipScrollStrat->isActive() || Timer_TipScrollStop->isActive())
        return;
    if (paused == 1)
        Timer_TipScrollStrat->start();
    else if (paused == 2)
        Timer_TipScrollStop->start();
}

void TNoticesLine::placeTip(int index)
{
    if (GGList.isEmpty())
        return;
    if (index < 0 || index >= GGList.size())
        index = 0;
    Lbltip->setProperty("Tag", index);
    const QString text = GGList.at(index);
    Lbltip->setText(text);
    Lbltip->setToolTip(PlainTextToolTip(text));
    const int left = MlSkinPanel1->geometry().right() + 1 + 10;
    Lbltip->setGeometry(left, 0, Lbltip->fontMetrics().horizontalAdvance(text) + 4, height());
    // The first built-in tip keeps a gap for the send icon.
    const bool icon = index == 0 && text == kBuiltInTips.first();
    // The icon sits in the tip's gap; the gap's place follows the font.
    int iconLeft = mainlayout::kTipIconLeft;
    const qsizetype gap = text.indexOf(QStringLiteral("     "));
    if (icon && gap > 0) {
        const QFontMetrics fm = Lbltip->fontMetrics();
        const int gapWidth = fm.horizontalAdvance(QStringLiteral("     "));
        iconLeft = left + fm.horizontalAdvance(text.left(gap)) + (gapWidth - MlSkinPanel2->width()) / 2;
    }
    MlSkinPanel2->move(iconLeft, mainlayout::kTipIconTop);
    MlSkinPanel2->setVisible(icon);
    MlSkinPanel1->raise();
    btnClose_Tip->raise();
}

void TNoticesLine::Timer_TipScrollStratTimer()
{
    if (!isVisibleTo(window()) || !bTipScrollState || !window()->isVisible() || window()->isMinimized())
        return;
    if (GGList.isEmpty())
        return;
    int index = Lbltip->property("Tag").toInt();
    if (index < 0 || index >= GGList.size())
        index = 0;
    if (Lbltip->text() != GGList.at(index)) {
        placeTip(index);
        Timer_TipScrollStrat->stop();
        Timer_TipScrollStop->start();
        return;
    }
    if (Lbltip->geometry().right() + 1 + 50 > 0) {
        Lbltip->move(Lbltip->x() - 2, Lbltip->y());
        if (MlSkinPanel2->isVisibleTo(this))
            MlSkinPanel2->move(MlSkinPanel2->x() - 2, MlSkinPanel2->y());
    } else {
        Lbltip->setProperty("Tag", index + 1);
    }
}

void TNoticesLine::Timer_TipScrollStopTimer()
{
    Timer_TipScrollStop->stop();
    if (!bClose_Tip)
        Timer_TipScrollStrat->start();
}

void TNoticesLine::LbltipClick()
{
    if (GGList.isEmpty())
        return;
    WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kNoticeNext), QStringLiteral("切换公告"));
    const int next = Lbltip->property("Tag").toInt() + 1;
    placeTip(next >= GGList.size() ? 0 : next);
}

void TNoticesLine::MlSkinPanel1Click()
{
    // After a switch the line rests for half a second; clicks in that time
    // are ignored instead of freezing the window.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now < tipSwitchQuietUntilMs)
        return;
    LbltipClick();
    tipSwitchQuietUntilMs = now + 500;
}

void TNoticesLine::btnClose_TipClick()
{
    WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kNoticeClosed), QStringLiteral("关闭公告"));
    hide();
    Q_EMIT closedByUser();
    bClose_Tip = true;
    Timer_TipScrollStrat->stop();
    Timer_TipScrollStop->stop();
    // Last: the panel keeps running while the server answers.
    SavePcUserHabit(QStringLiteral("Show_Tip"), QStringLiteral("0"), true);
}

void TNoticesLine::pntbottomMouseEnter() { bTipScrollState = false; }

void TNoticesLine::pntbottomMouseLeave() { bTipScrollState = true; }

// --- Title bar ------------------------------------------------------------------

void TFrmmaintamsel::MlSkinNC_CallMeClick(bool ctrlHeld)
{
    if (ctrlHeld) {
        const bool on = !DebugMode.load();
        DebugMode = on;
        ShowMsg(on ? QStringLiteral("启动调试") : QStringLiteral("关闭调试"), 1);
        return;
    }
    WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kContactService), QStringLiteral("联系客服"));
    if (CustomerServiceInfo().sQQUrl.isEmpty())
        getadvinfo(0);
    const QString link = CustomerServiceInfo().sQQUrl.trimmed();
    if (link.isEmpty())
        return;
    // The link comes from the server: only a web address is opened.
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return;
    platform::current().shell().openUrl(url.toString());
}

void TFrmmaintamsel::ShowKefuCard(QWidget* control)
{
    if (!control)
        return;
    if (CustomerServiceInfo().sQQUrl.isEmpty())
        Getkefuinfo();
    // One copy: the fetch may fill the contact while the card is made.
    const TkefuInfo contact = CustomerServiceInfo();
    const QString picture = contact.sCustomerService_QRCode;
    if (contact.sQQUrl.isEmpty() || picture.isEmpty())
        return;
    const QString path = TmpPath + QStringLiteral("/cache/") + QFileInfo(picture).fileName();
    if (!QFileInfo(path).isFile() || !hooks_.makeKefuCard)
        return;
    const QRect rect(control->mapToGlobal(QPoint(0, 0)), control->size());
    // A card on screen stays as it is. Otherwise the hook makes the card once
    // and gives the same one back afterwards, set to this control's
    // rectangle and the current link.
    if (kefuCard && kefuCard->isVisible())
        return;
    QWidget* card = hooks_.makeKefuCard(path, contact.sQQUrl, rect);
    if (!card)
        return;
    kefuCard = card;
    card->move(rect.left() + (rect.width() - card->width()) / 2, rect.bottom() + 1);
    card->show();
}

void TFrmmaintamsel::btnisxifuFrmClick()
{
    const bool on = !AttachEnabled.load();
    AttachEnabled.store(on);
    btnisxifuFrm->setChecked(on);
    if (!on) {
        platform::Windows& windows = platform::current().windows();
        windows.setTopmost(windows.idOf(this), true);
    }
}

void TFrmmaintamsel::showUseinfoFrm(int pageid)
{
    WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kSettings), QStringLiteral("设置"));
    docking_->timerxifu->stop();
    if (SearchToolFrm && SearchToolFrm->isVisible())
        SearchToolFrm->hide();
    QPointer<TFrmmaintamsel> alive(this);
    const bool done = hooks_.runSettingsWindow ? hooks_.runSettingsWindow(pageid) : false;
    if (!alive)
        return;
    if (done) {
        SaveSendHotKeyTable();
        const int before = ContentFontSize;
        ApplyDisplaySettings(true);
        if (hooks_.checkDockingSwitches)
            hooks_.checkDockingSwitches();
        else
            docking_->CheckXiFuAllApp();
        if (ContentFontSize != before) {
            ReSetFontSize(ContentFontSize);
            if (hooks_.showfastbtn2)
                hooks_.showfastbtn2(QString(), QString());
            else
                quickReplyBar_->showfastbtn2(QString(), QString());
        }
    }
    // The search bar was hidden for the window: the next tick places the
    // panel and the bar again, also beside a chat window that has not moved.
    docking_->forgetPlacement();
    docking_->timerxifu->start();
    iUserInfoPage_tab = -1;
}

void TFrmmaintamsel::btn_minClick()
{
    if (ReadPcUserHabits().FormMinFlag == 1 && hooks_.createFloatingBall) {
        if (SuspensionTopFrm)
            delete SuspensionTopFrm.data();
        SuspensionTopFrm = hooks_.createFloatingBall(*this);
        if (SuspensionTopFrm) {
            SuspensionTopFrm->show();
            bSuspensionTopState = true;
            return;
        }
    }
    // No floating ball to stand for the panel: it goes to the tray, and the
    // docking places it again when the chat window comes back to the front.
    docking_->OldActivationhandle = 0;
    hide();
}

// --- Tool buttons ------------------------------------------------------------------

void TFrmmaintamsel::btnexpandClick()
{
    WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kExpandCollapse), QStringLiteral("展开/收起"));
    if (hooks_.treeExpanded && hooks_.setTreeExpanded)
        hooks_.setTreeExpanded(!hooks_.treeExpanded());
}

void TFrmmaintamsel::btnrefresh2Click()
{
    if (hooks_.attachmentSyncRunning && hooks_.attachmentSyncRunning()) {
        ShowMsg(QStringLiteral("正在同步文件，请稍候"), 1);
        return;
    }
    WriteDebugLog(QStringLiteral("刷新 (") + AppVersion + QLatin1Char(')'));
    WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kRefresh), QStringLiteral("刷新"));
    if (hooks_.ReloadLibraryData)
        hooks_.ReloadLibraryData();
}

void TFrmmaintamsel::OpenAddressSplitter(const QString& Text)
{
    addChatLog(QStringLiteral("2"), QStringLiteral("地址切分") + Text);
    WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kAddressSplit), QStringLiteral("地址智能切分") + Text);
    if (hooks_.OpenAddressSplitter)
        hooks_.OpenAddressSplitter(Text);
}

namespace {

// The multi-open risk tip (`remind`, the user's multiToolRemind); false
// when the user cancels it.
bool acceptMultiOpenRisk(const QString& remind)
{
    if (remind.isEmpty())
        return true;
    if (!ShowMsgDialog(QStringLiteral("温馨提示"), remind, 3, QStringLiteral("取消,已知风险，继续使用"), QString(), 0,
                       QStringLiteral("0,1")))
        return false;
    UpdateWxwxworkRiskTip();
    return true;
}

} // namespace

void TFrmmaintamsel::btnOpenWXClick()
{
    if (!acceptMultiOpenRisk(session_.user.multiToolRemind))
        return;
    WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kWechatMultiOpen), QStringLiteral("微信多开"));
    if (hooks_.popupWxMultiOpenMenu)
        hooks_.popupWxMultiOpenMenu(menuPointAt(QCursor::pos()));
}

void TFrmmaintamsel::btnOpenWXWorkClick()
{
    if (!acceptMultiOpenRisk(session_.user.multiToolRemind))
        return;
    WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kWecomMultiOpen), QStringLiteral("企业微信多开"));
    const int way = ReadPcUserHabits().OpenWXWorkWay;
    if (way == 1) {
        ComputeDpiScale(this);
        if (hooks_.showWxWorkContainer)
            hooks_.showWxWorkContainer();
    } else if (way == 2) {
        if (hooks_.popupWxWorkMultiOpenMenu)
            hooks_.popupWxWorkMultiOpenMenu(menuPointAt(QCursor::pos()));
    }
}

void TFrmmaintamsel::editCommandClick(int which)
{
    static const char* const kItems[] = {"新建文件夹", "添加话术", "编辑话术", "删除话术"};
    static const LibraryItem kGates[] = {LibraryItem::Naddfolder, LibraryItem::Naddcontent, LibraryItem::Ncontentedt,
                                         LibraryItem::Ndel};
    if (which < 0 || which > 3)
        return;
    // A tool button whose menu item would not show does nothing; the
    // command itself refuses what the user may not run.
    if (!mayOffer(kGates[which], session_))
        return;
    if (hooks_.runTreeMenuItem)
        hooks_.runTreeMenuItem(QString::fromUtf8(kItems[which]));
}

void TFrmmaintamsel::btnImportClick()
{
    WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kImportExport), QStringLiteral("导入导出"));
    if (hooks_.popupImportExportMenu)
        hooks_.popupImportExportMenu(menuPointAt(QCursor::pos()));
}

void TFrmmaintamsel::btnFileGLClick()
{
    // A drop-down over the tree, until it is pinned.
    pan_FileGL->dropDown();
}

// --- Tray ------------------------------------------------------------------------

void TFrmmaintamsel::TrayIcon1Click()
{
    if (isVisible()) {
        hide();
        return;
    }
    CloseFloatingBall();
    show();
    if (!closepnl->isVisible() && oldw > 0 && oldh > 0)
        resize(oldw, oldh);
    selection_.CurTarget.clearHwnd();
    platform::Windows& windows = platform::current().windows();
    const platform::WindowId id = windows.idOf(this);
    windows.setTopmost(id, true);
    windows.setTopmost(id, false);
    const QRect area = platform::current().screen().workArea(this);
    if (area.isValid()) {
        const qreal ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
        const int screenRight = qRound((area.x() + area.width()) / ratio);
        const int screenLeft = qRound(area.x() / ratio);
        if (screenRight - x() < 100)
            move(screenLeft + (screenRight - screenLeft - width()) / 2, y());
    }
    repaint();
    showMainForm();
}

void TFrmmaintamsel::pmtrayPopup()
{
    mnishow->setText(isVisible() ? QStringLiteral("隐藏") : QStringLiteral("显示主界面"));
}

void TFrmmaintamsel::mnishowClick()
{
    // The attached chat window and the docking state go: the next poll
    // places the panel afresh.
    selection_.CurTarget.clearHwnd();
    docking_->forgetPlacement();
    if (isVisible()) {
        hide();
        return;
    }
    CloseFloatingBall();
    show();
    repaint();
    if (!closepnl->isVisible() && oldw > 0 && oldh > 0)
        resize(oldw, oldh);
    platform::Windows& windows = platform::current().windows();
    const platform::WindowId id = windows.idOf(this);
    windows.setTopmost(id, true);
    windows.setTopmost(id, false);
    showMainForm();
}
