#pragma once

// The question what the main window's close button does: hide the panel to
// the tray or quit, optionally remembered. Accepted only through "确定".

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;

class TExitVelquoraFrm : public QDialog {
    Q_OBJECT
public:
    explicit TExitVelquoraFrm(QWidget* parent = nullptr);

    QLabel* titlenc = nullptr;
    QToolButton* btnClose = nullptr;
    QRadioButton* rabMin = nullptr;
    QRadioButton* rabExit = nullptr;
    QCheckBox* chkRememberMe = nullptr;
    QPushButton* btnCheckVersion = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
