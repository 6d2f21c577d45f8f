#pragma once

#include <QPointer>
#include <QWidget>

class TFrmloginNew;

// The main window of the program: the reply panel.
class TFrmmaintamsel : public QWidget {
    Q_OBJECT
public:
    explicit TFrmmaintamsel(QWidget* parent = nullptr);
    ~TFrmmaintamsel() override;

    // A second start of the program asked for this window: show it when it
    // is hidden, then bring it to the front.
    void activateFromSecondStart();

    // Runs the sign-in window modally. True when the user signed in and the
    // library is loaded; anything else ends the program.
    bool runSignIn();

Q_SIGNALS:
    // Emitted after a second start brought the window to the front.
    void activatedBySecondStart();

private:
    QPointer<TFrmloginNew> signInWindow_;
};

extern TFrmmaintamsel* Frmmaintamsel;
