/*
 * Shows a frameless, always-on-top ball of kBallSize logical pixels that stands in for the hidden
 * panel. When shown, it reads the pointer in physical pixels, hides the panel through
 * hooks_.hidePanel, and centres itself on the pointer with BallTopLeftFor. Without window
 * translucency it also masks itself to the disc. Every mouse event reaches it through the event
 * filter on the Image1 label, which covers the whole window. A left press forgets the docked chat
 * window and arms a drag. The first move of the drag asks for a system move, or else the ball
 * follows the pointer itself. A double-click or the menu brings the panel back, leaves to the
 * tray, or signs out and ends the program, each through its hook.
 */
#include "dialogs/SuspensionTopFrm.h"

#include "chatclient/ChatTarget.h"
#include "core/Logger.h"
#include "net/GBusiness.h"
#include "platform/Platform.h"

#include <QAction>
#include <QBitmap>
#include <QContextMenuEvent>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QWindow>

#include <cmath>

namespace {

// The ball's picture: a blue disc with a white speech bubble, drawn at the
// display's scale.
QPixmap BallPicture(int side, qreal ratio)
{
    // The pixmap has side*ratio device pixels, but with its device pixel ratio set it paints as
    // side logical pixels. For example, 64 at ratio 1.5 gives 96 device pixels.
    const int device = qRound(side * ratio);
    QPixmap pixmap(device, device);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x46, 0x86, 0xF5));
    // The disc is inset by one pixel, so its antialiased edge stays inside the pixmap.
    p.drawEllipse(QRectF(1, 1, side - 2, side - 2));
    // The bubble.
    const qreal s = side / 64.0;
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(15 * s, 18 * s, 34 * s, 22 * s), 8 * s, 8 * s);
    QPainterPath tail;
    tail.moveTo(22 * s, 38 * s);
    tail.lineTo(20 * s, 47 * s);
    tail.lineTo(30 * s, 39 * s);
    tail.closeSubpath();
    p.setBrush(Qt::white);
    // The body and the tail are united into one path, so the white is painted as a single shape.
    p.drawPath(bubble.united(tail));
    p.setBrush(QColor(0x46, 0x86, 0xF5));
    // Three blue dots, 8 units apart at x 24, 32 and 40 of the grid, are drawn inside the bubble.
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF((24 + 8 * i) * s, 29 * s), 2.4 * s, 2.4 * s);
    return pixmap;
}

} // namespace

QPoint BallTopLeftFor(const QPoint& cursor, const QSize& ballSize)
{
    // Each half-size is rounded to the nearest whole number. A 64×64 ball at pointer (100,200)
    // gets top-left (68,168); an odd width of 5 gives a half of lround(2.5) = 3.
    return {cursor.x() - int(std::lround(ballSize.width() / 2.0)),
            cursor.y() - int(std::lround(ballSize.height() / 2.0))};
}

// The hooks are moved in, but target is held by reference, so the TTargetHolder must outlive the
// ball.
TSuspensionTopFrm::TSuspensionTopFrm(TSuspensionTopHooks hooks, TTargetHolder& target, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , hooks_(std::move(hooks))
    , target_(target)
{
    setObjectName(QStringLiteral("SuspensionTopFrm"));
    setWindowTitle(QStringLiteral("聊天助手"));
    // Together with the transparent fill of the pixmap, this lets the corners outside the disc
    // show through where the platform composes windows.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kBallSize, kBallSize);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, kBallSize, kBallSize);
    Image1->setMouseTracking(true);
    Image1->setContextMenuPolicy(Qt::DefaultContextMenu);
    // A non-positive ratio is replaced by 1.0, so the picture never gets a zero size.
    const qreal ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    Image1->setPixmap(BallPicture(kBallSize, ratio));
    // The label fills the window, so this filter is where every mouse event of the ball is
    // handled.
    Image1->installEventFilter(this);

    pm1 = new QMenu(this);
    pm1->setObjectName(QStringLiteral("pm1"));
    mnishow = pm1->addAction(QStringLiteral("显示主界面"));
    mnishow->setObjectName(QStringLiteral("mnishow"));
    N_Min = pm1->addAction(QStringLiteral("缩小至托盘"));
    N_Min->setObjectName(QStringLiteral("N_Min"));
    Nclose = pm1->addAction(QStringLiteral("退出"));
    Nclose->setObjectName(QStringLiteral("Nclose"));
    connect(mnishow, &QAction::triggered, this, &TSuspensionTopFrm::mnishowClick);
    connect(N_Min, &QAction::triggered, this, &TSuspensionTopFrm::N_MinClick);
    connect(Nclose, &QAction::triggered, this, &TSuspensionTopFrm::NcloseClick);

    bDow = false;
}

void TSuspensionTopFrm::showEvent(QShowEvent* event)
{
    // The pointer first: it comes in physical pixels.
    const QPoint physical = platform::current().input().cursorPos();
    if (hooks_.hidePanel)
        hooks_.hidePanel();
    const qreal ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    // The pointer is converted to logical pixels: physical (300,150) at ratio 1.5 becomes
    // (200,100).
    const QPoint cursor(qRound(physical.x() / ratio), qRound(physical.y() / ratio));
    move(BallTopLeftFor(cursor, size()));
    ApplyBallLook();
    QWidget::showEvent(event);
}

void TSuspensionTopFrm::ApplyBallLook()
{
    // Only the disc is the window: without a compositor the see-through
    // corners would show black, so they are cut away.
    if (!platform::current().windowHints().translucentWindows()) {
        // The label's picture is scaled to the window size, so the alpha mask lines up pixel for
        // pixel with the window at any display ratio.
        const QImage picture = Image1->pixmap().toImage().scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        setMask(QBitmap::fromImage(picture.createAlphaMask()));
    }
}

bool TSuspensionTopFrm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != Image1)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Enter:
        if (!isActiveWindow())
            activateWindow();
        break;
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            break;
        // The panel forgets the chat window it was docked to.
        target_.clearHwnd();
        // bDow arms the drag, and moveStarted_ is reset so the next move decides again how the
        // ball moves.
        bDow = true;
        moveStarted_ = false;
        // The press point inside the ball keeps the same grip when the ball follows the pointer: a
        // press at (10,20) with the pointer later at (500,400) puts the window at (490,380).
        ix = e->position().toPoint().x();
        iy = e->position().toPoint().y();
        return true;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // The window manager moves a window only while the button is held.
        if (!bDow || !(e->buttons() & Qt::LeftButton))
            break;
        // Only the first move after a press asks for a system move, and the event is consumed when
        // that move starts. Later moves, or a move that was refused, place the window from the
        // pointer.
        if (!moveStarted_) {
            moveStarted_ = true;
            bool started = false;
            if (hooks_.systemMove)
                started = hooks_.systemMove();
            else if (QWindow* w = windowHandle())
                started = w->startSystemMove();
            if (started)
                return true;
        }
        // No system move here: the ball follows the pointer itself.
        const QPoint global = e->globalPosition().toPoint();
        move(global.x() - ix, global.y() - iy);
        return true;
    }
    case QEvent::MouseButtonRelease:
        // Only a left release ends the drag; a release of another button leaves the drag armed.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            bDow = false;
            moveStarted_ = false;
        }
        break;
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            Image1DblClick();
            return true;
        }
        break;
    case QEvent::ContextMenu:
        // The menu opens at the global position of the context-menu event.
        pm1->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TSuspensionTopFrm::Image1DblClick()
{
    if (hooks_.showPanel)
        hooks_.showPanel();
    close();
}

void TSuspensionTopFrm::mnishowClick()
{
    // Any armed drag is cleared before the ball goes.
    bDow = false;
    Image1DblClick();
}

void TSuspensionTopFrm::N_MinClick()
{
    bDow = false;
    if (hooks_.leaveToTray)
        hooks_.leaveToTray();
    close();
}

void TSuspensionTopFrm::NcloseClick()
{
    // LogOutBeforeExit: errors are ignored, the program ends in any case.
    UserLogOut();
    WriteDebugLog(QStringLiteral("右键浮窗退出"));
    if (hooks_.endProgram)
        hooks_.endProgram(0);
}
