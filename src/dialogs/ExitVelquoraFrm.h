#pragma once

// The question what the main window's close button does: hide the panel to
// the tray or quit, optionally remembered. Accepted only through "确定".

#include "dialogs/FramelessDialog.h"

class QCheckBox;
class QPushButton;
class QRadioButton;

class TExitVelquoraFrm : public FramelessDialog {
    Q_OBJECT
public:
    explicit TExitVelquoraFrm(QWidget* parent = nullptr);

    QRadioButton* rabMin = nullptr;
    QRadioButton* rabExit = nullptr;
    QCheckBox* chkRememberMe = nullptr;
    QPushButton* btnCheckVersion = nullptr;
};
