#include "core/ModalDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QWindow>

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
// window while the user can neither see nor answer it. It stays on top as
// well and, since window managers keep a dialog in the layer of the window
// it belongs to, belongs to that window (the active one when it is such).
void KeepAboveOurTopmostWindows(QDialog& dialog)
{
    if (dialog.isVisible() || dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint)
        || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    auto topmost = [&dialog](QWidget* w) {
        return w && w != &dialog && w->isWindow() && w->isVisible() && w->windowType() != Qt::ToolTip
            && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    };
    QWidget* owner = topmost(QApplication::activeWindow()) ? QApplication::activeWindow() : nullptr;
    bool any = owner != nullptr;
    if (!owner) {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget* window : windows) {
            if (!topmost(window))
                continue;
            any = true;
            if (window->windowType() != Qt::Tool) {
                owner = window;
                break;
            }
        }
    }
    if (!any)
        return;
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (owner && owner->windowHandle()) {
        dialog.winId();
        if (QWindow* handle = dialog.windowHandle())
            handle->setTransientParent(owner->windowHandle());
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
