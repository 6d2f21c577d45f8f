#include "dialogs/ExitVelquoraFrm.h"
#include "widgets/ButtonPictures.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

TExitVelquoraFrm::TExitVelquoraFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("TExitVelquoraFrm"));
    setWindowTitle(QStringLiteral("退出Velquora"));
    setFixedSize(498, 230);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 16);
    auto* title = new QWidget(this);
    title->setObjectName(QStringLiteral("pnltitle"));
    title->setFixedHeight(36);
    title->setStyleSheet(QStringLiteral("QWidget#pnltitle { background: #F5F5F5; }"));
    auto* titleLayout = new QHBoxLayout(title);
    titleLayout->setContentsMargins(12, 0, 6, 0);
    titlenc = new QLabel(windowTitle(), title);
    titlenc->setObjectName(QStringLiteral("titlenc"));
    btnClose = new QToolButton(title);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    setButtonPicture(btnClose, ButtonPicture::Close);
    btnClose->setAutoRaise(true);
    btnClose->setFocusPolicy(Qt::NoFocus);
    titleLayout->addWidget(titlenc, 1);
    titleLayout->addWidget(btnClose);
    root->addWidget(title);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(40, 16, 40, 0);
    body->setSpacing(10);
    rabMin = new QRadioButton(QStringLiteral("最小化到系统托盘"), this);
    rabMin->setObjectName(QStringLiteral("rabMin"));
    rabExit = new QRadioButton(QStringLiteral("退出Velquora"), this);
    rabExit->setObjectName(QStringLiteral("rabExit"));
    rabExit->setChecked(true);
    chkRememberMe = new QCheckBox(QStringLiteral("记住我的选择，不再提示"), this);
    chkRememberMe->setObjectName(QStringLiteral("chkRememberMe"));
    body->addWidget(rabMin);
    body->addWidget(rabExit);
    body->addWidget(chkRememberMe);
    body->addStretch(1);
    root->addLayout(body, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnCheckVersion = new QPushButton(QStringLiteral("确定"), this);
    btnCheckVersion->setObjectName(QStringLiteral("btnCheckVersion"));
    btnCheckVersion->setDefault(true);
    buttons->addWidget(btnCheckVersion);
    buttons->addSpacing(24);
    root->addLayout(buttons);

    connect(btnCheckVersion, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnClose, &QToolButton::clicked, this, &QDialog::reject);

    // Centred on the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void TExitVelquoraFrm::mousePressEvent(QMouseEvent* event)
{
    // The borderless dialog moves by dragging its title area.
    if (event->button() == Qt::LeftButton && event->position().y() < 36 && windowHandle())
        windowHandle()->startSystemMove();
    QDialog::mousePressEvent(event);
}
