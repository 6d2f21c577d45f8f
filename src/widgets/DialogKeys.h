#pragma once

// Enter in a dialog of ours, as Qt's own dialogs take it: Enter (or the
// keypad's Enter) on a focused push or tool button clicks that button,
// whether or not the button is the default one. Anywhere else the dialog
// goes on as QDialog does (the default button, if any; Esc rejects).

class QDialog;
class QKeyEvent;

// True when the key clicked the focused button (the event is accepted).
bool ClickFocusedButtonOnEnter(QDialog& dialog, QKeyEvent* event);
