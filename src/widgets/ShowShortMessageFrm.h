#pragma once

// The toast: a dark strip in the middle of the screen with an icon (error,
// success or warning) and a short text, shown for a given time. The dialog
// message sink runs it for ShowShortMessage (core/MessageSink.h).

#include "core/MessageSink.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QTimer;

class TShowShortMessageFrm : public QWidget {
    Q_OBJECT
public:
    explicit TShowShortMessageFrm(QWidget* owner = nullptr);

    // Sets the text and icon and sizes and centres the toast for them.
    void setMessage(const QString& text, ToastKind kind);
    ToastKind kind() const { return kind_; }

    QFrame* pnlback = nullptr;
    QLabel* imgShow = nullptr;
    QLabel* lbMessage = nullptr;
    QPixmap imgErr;
    QPixmap imgSucc;
    QPixmap imgWarning;
    QTimer* AutoCloseTimer = nullptr;

private:
    void LoadToastIcons();
    ToastKind kind_ = ToastKind::Warning;
};

// The toast while one exists.
// Process-wide: the program shows at most one toast at a time, whoever
// asks for it (any window, or a job posted to the main thread).
extern QPointer<TShowShortMessageFrm> ShortMessageFrm;

// Shows the toast for `ms` milliseconds and returns then; the toast goes
// shortly after the last running call returned. Main thread.
void RunShortMessage(const QString& text, int ms, ToastKind kind);
// Hides and frees the toast, and brings back the window that was active.
void CloseShortMessage();
