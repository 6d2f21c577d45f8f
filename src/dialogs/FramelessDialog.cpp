/*
 * Builds the frameless dialog base: the constructor lays out a fixed-height title panel, with the
 * caption label and close button, over a body widget that subclasses fill. It also installs the
 * dialog as event filter on the title panel and caption. The first show centres the window on its
 * screen's work area. Key presses go first to the Enter handling, and the filter turns a left
 * press on the title into a system move when title dragging is on.
 */
#include "dialogs/FramelessDialog.h"
#include "widgets/ButtonPictures.h"
#include "widgets/DialogKeys.h"
#include "widgets/WorkAreaFit.h"


#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

// Outside any namespace, as Q_INIT_RESOURCE requires (static library).
static void InitFrameResources()
{
    // The function-local static makes the resource registration run once, on the first dialog
    // built, however many dialogs follow.
    static const bool done = [] {
        Q_INIT_RESOURCE(dialogs);
        return true;
    }();
    Q_UNUSED(done);
}

FramelessDialog::FramelessDialog(const QSize& designSize, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    InitFrameResources();
    // Fixes both the minimum and the maximum to the design size; a subclass that is to be
    // resizable has to widen them again.
    setFixedSize(designSize);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    pnltitle = new QWidget(this);
    pnltitle->setObjectName(QStringLiteral("pnltitle"));
    pnltitle->setFixedHeight(kTitleHeight);
    pnltitle->setAttribute(Qt::WA_StyledBackground, true);
    pnltitle->setStyleSheet(QStringLiteral("QWidget#pnltitle { background: #F5F5F5; }"));
    auto* titleLayout = new QHBoxLayout(pnltitle);
    titleLayout->setContentsMargins(12, 0, 6, 0);
    titlenc = new QLabel(pnltitle);
    titlenc->setObjectName(QStringLiteral("titlenc"));
    titlenc->setTextFormat(Qt::PlainText);
    btnClose = new QToolButton(pnltitle);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    setButtonPicture(btnClose, ButtonPicture::Close);
    btnClose->setAutoRaise(true);
    btnClose->setFocusPolicy(Qt::NoFocus);
    titleLayout->addWidget(titlenc, 1);
    titleLayout->addWidget(btnClose);
    root->addWidget(pnltitle);

    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("pnlbody"));
    root->addWidget(body_, 1);

    pnltitle->installEventFilter(this);
    titlenc->installEventFilter(this);
    connect(this, &QWidget::windowTitleChanged, titlenc, &QLabel::setText);
    connect(btnClose, &QToolButton::clicked, this, &QDialog::reject);
}

void FramelessDialog::showEvent(QShowEvent* event)
{
    // placed_ limits centring to the first show, so a dialog hidden and shown again keeps the
    // place it was moved to.
    if (!placed_) {
        placed_ = true;
        centreOnScreen();
    }
    QDialog::showEvent(event);
}

void FramelessDialog::centreOnScreen()
{
    CentreInWorkArea(*this, WorkAreaOf(*this));
}

void FramelessDialog::keyPressEvent(QKeyEvent* event)
{
    // Only when ClickFocusedButtonOnEnter reports the key as unhandled does QDialog see it.
    if (!ClickFocusedButtonOnEnter(*this, event))
        QDialog::keyPressEvent(event);
}

bool FramelessDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (titleDrag_ && event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        // windowHandle() is null until the native window exists; once the move starts, the press
        // is consumed so the title widgets never see it.
        if (press->button() == Qt::LeftButton && windowHandle()) {
            windowHandle()->startSystemMove();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
