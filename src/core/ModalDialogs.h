#pragma once

// The program's modal dialogs and its stop. A modal dialog waits in an event
// loop of its own, nested in whatever opened it. When the program is asked
// to end meanwhile, the stop must not run inside such a loop and then
// return into the code that opened the dialog: it first closes every open
// dialog as cancelled, and its steps run once their loops have unwound. From
// the moment the stop begins no dialog of ours opens any more.
//
// Main thread only.

class QDialog;

// Runs `dialog` modally and gives its result, as QDialog::exec does. Once
// the program is stopping the dialog is not shown: the result is
// QDialog::Rejected at once.
int ExecModalDialog(QDialog& dialog);

// How many ExecModalDialog calls are waiting in their loops.
int ModalDialogDepth();

// The stop begins: every dialog open through ExecModalDialog is rejected,
// the innermost first, and so is any other modal dialog on screen. Their
// loops end as soon as control returns to them.
void CloseModalDialogsForStop();

// True from CloseModalDialogsForStop on.
bool ProgramStopping();

// Dialogs open again (a program's life ended and, in tests, another begins).
void ResetProgramStopping();
