/*
 * Clicks the dialog's focused push or tool button on Return or keypad Enter, otherwise returns
 * false.
 */
#include "widgets/DialogKeys.h"

#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

bool ClickFocusedButtonOnEnter(QDialog& dialog, QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad flag is masked out, so keypad Enter counts but Shift or Ctrl with Enter does not.
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    QWidget* focus = dialog.focusWidget();
    auto* button = qobject_cast<QAbstractButton*>(focus);
    if (!button || !(qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button)))
        return false;
    // A hidden or disabled button, or one in another window, is not clicked.
    if (!button->isVisible() || !button->isEnabled() || button->window() != &dialog)
        return false;
    event->accept();
    button->click();
    return true;
}
