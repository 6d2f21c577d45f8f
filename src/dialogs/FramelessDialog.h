#pragma once

// The base of the program's own dialogs: no system frame, a title panel
// with the caption (`titlenc`, which follows windowTitle) and a close
// button, the body below it. The close button, Esc (also while an edit has
// the focus) and closing the window reject; the dialog's OK button accepts.
// Enter clicks the focused button, else the default one (DialogKeys.h).
// The size is given in logical design pixels; the dialog is centred on the
// work area of its screen when it first shows, cut to the area where it is
// larger (a high display scale on a small screen). Dragging by the title panel
// is off unless a dialog turns it on.

#include <QDialog>

class QLabel;
class QToolButton;
class QWidget;

class FramelessDialog : public QDialog {
    Q_OBJECT
public:
    // `designSize`: the dialog's fixed size in logical pixels.
    FramelessDialog(const QSize& designSize, QWidget* parent = nullptr);

    // The title panel, the caption in it, its close button, and the area
    // below where the dialog puts its controls.
    QWidget* pnltitle = nullptr;
    QLabel* titlenc = nullptr;
    QToolButton* btnClose = nullptr;
    QWidget* body() const { return body_; }

    // A press on the title panel moves the window with the pointer.
    void setTitleDrag(bool on) { titleDrag_ = on; }

    static constexpr int kTitleHeight = 36;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void centreOnScreen();

    QWidget* body_ = nullptr;
    bool titleDrag_ = false;
    bool placed_ = false;
};
