#include "core/ModalDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>

#include <atomic>
#include <vector>

namespace {

std::atomic<bool> g_stopping{false};
// The dialogs waiting in ExecModalDialog, outermost first: their loops nest,
// so they end in the reverse order.
std::vector<QPointer<QDialog>> g_open;

} // namespace

namespace {

// A modal dialog must not open beneath one of our windows that stays on top
// (the address splitter, the floating ball): it would block every other
// window while the user can neither see nor answer it.
void KeepAboveOurTopmostWindows(QDialog& dialog)
{
    if (dialog.isVisible() || dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint)
        || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window != &dialog && window->isVisible() && window->windowType() != Qt::ToolTip
            && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
            dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
            return;
        }
    }
}

} // namespace

int ExecModalDialog(QDialog& dialog)
{
    if (g_stopping)
        return QDialog::Rejected;
    KeepAboveOurTopmostWindows(dialog);
    g_open.emplace_back(&dialog);
    struct Leave {
        ~Leave() { g_open.pop_back(); }
    } leave;
    return dialog.exec();
}

int ModalDialogDepth()
{
    return int(g_open.size());
}

void CloseModalDialogsForStop()
{
    g_stopping = true;
    // Copies: a dialog's rejection may run code that opens or ends others.
    const std::vector<QPointer<QDialog>> open = g_open;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (QDialog* dialog = it->data())
            dialog->reject();
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // Modal dialogs run some other way end as well.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible() && dialog->isModal())
            dialog->reject();
    }
}

bool ProgramStopping()
{
    return g_stopping;
}

void ResetProgramStopping()
{
    g_stopping = false;
}
