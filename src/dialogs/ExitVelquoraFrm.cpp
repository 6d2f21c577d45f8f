/*
 * Shows the exit question as a 498×230 frameless dialog: a choice between minimizing to the system
 * tray and quitting, plus a "remember my choice" box. The caller reads rabMin, rabExit and
 * chkRememberMe once the dialog returns.
 */
#include "dialogs/ExitVelquoraFrm.h"
#include "widgets/ButtonPictures.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TExitVelquoraFrm::TExitVelquoraFrm(QWidget* parent)
    : FramelessDialog(QSize(498, 230), parent)
{
    setObjectName(QStringLiteral("TExitVelquoraFrm"));
    setWindowTitle(QStringLiteral("退出Velquora"));

    auto* root = new QVBoxLayout(body());
    root->setContentsMargins(40, 16, 24, 16);
    root->setSpacing(10);
    rabMin = new QRadioButton(QStringLiteral("最小化到系统托盘"), body());
    rabMin->setObjectName(QStringLiteral("rabMin"));
    rabExit = new QRadioButton(QStringLiteral("退出Velquora"), body());
    rabExit->setObjectName(QStringLiteral("rabExit"));
    // Quitting is preselected. The two radio buttons share a parent, so exactly one of them is
    // checked from the start.
    rabExit->setChecked(true);
    chkRememberMe = new QCheckBox(QStringLiteral("记住我的选择，不再提示"), body());
    chkRememberMe->setObjectName(QStringLiteral("chkRememberMe"));
    root->addWidget(rabMin);
    root->addWidget(rabExit);
    root->addWidget(chkRememberMe);
    root->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnCheckVersion = new QPushButton(QStringLiteral("确定"), body());
    btnCheckVersion->setObjectName(QStringLiteral("btnCheckVersion"));
    btnCheckVersion->setDefault(true);
    btnCheckVersion->setMinimumSize(90, 30);
    buttons->addWidget(btnCheckVersion);
    root->addLayout(buttons);

    // The OK button is the only path to accept() in this file.
    connect(btnCheckVersion, &QPushButton::clicked, this, &QDialog::accept);
}
