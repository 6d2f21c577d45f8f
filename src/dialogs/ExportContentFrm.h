#pragma once

// The choice of plates and of the package file for the library export.
// The caller sets the caption ("导出数据(团队)" or "导出数据(个人)"), runs
// the dialog modally and, when it was accepted, reads sPageListName (the
// chosen plates' names joined by ";"), sPageListKeys (their plate numbers,
// in the same order; a name may itself hold a ";") and sPath.

#include "dialogs/FramelessDialog.h"

#include <QStringList>

#include <functional>

class FlowLayout;
struct TSession;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TExportContentFrm : public FramelessDialog {
    Q_OBJECT
public:
    // Lists the plates of the library `session` has chosen (read each time
    // the form shows); the session outlives the form.
    explicit TExportContentFrm(const TSession& session, QWidget* parent = nullptr);

    QString sPageListName;
    QStringList sPageListKeys;
    QString sPath;

    QLabel* lbPage = nullptr;
    QWidget* FlowPanel1 = nullptr;
    QLabel* lbPath = nullptr;
    QLineEdit* editPath = nullptr;
    QPushButton* btnPath = nullptr;
    QPushButton* mbtnok = nullptr;
    QPushButton* mbtncancel = nullptr;
    // The area under the plates (path and buttons).
    QWidget* pnlBottom = nullptr;

    // The save dialog: parent, proposed file name and filter in; the chosen
    // file out, empty when cancelled. Tests replace it.
    std::function<QString(QWidget* parent, const QString& fileName, const QString& filter)> SaveDialogExcel;

    // The plate check boxes, in table order.
    QList<QCheckBox*> plateBoxes() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillPlates();
    void btnPathClick();
    void mbtnokClick();

    const TSession& session_;
    FlowLayout* flow_ = nullptr;
};
