/*
 * Runs a modal QFileDialog whose combo boxes are kept narrow, sized 720 by 480 and centred over
 * the asking window, then fitted into that screen's work area.
 */
#include "widgets/FileChooser.h"

#include "widgets/WorkAreaFit.h"

#include <QComboBox>
#include <QFileDialog>

namespace {

// The dialog's size on a roomy screen.
constexpr int kWidth = 720;
constexpr int kHeight = 480;

} // namespace

QStringList ChooseFilesToOpen(QWidget* parent, const QString& filter, bool multiple)
{
    QFileDialog dialog(parent, QString(), QString(), filter);
    dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // Each combo box asks for only 16 characters, so a long filter name no longer sets the
    // dialog's width.
    for (QComboBox* box : dialog.findChildren<QComboBox*>()) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(16);
    }
    const QWidget* over = parent ? parent->window() : nullptr;
    // Without a parent, the work area comes from the dialog itself and the dialog is centred in
    // it.
    const QRect area = WorkAreaOf(over ? *over : static_cast<const QWidget&>(dialog));
    QRect wanted(QPoint(), QSize(kWidth, kHeight));
    wanted.moveCenter(over ? over->frameGeometry().center() : area.center());
    const QRect fitted = FitInWorkArea(wanted, area);
    dialog.resize(fitted.size());
    dialog.move(fitted.topLeft());
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}
