/*
 * The main window: a placeholder widget, a global pointer cleared when the window is destroyed,
 * the handling of a second program start, and the modal sign-in. While the sign-in dialog is open,
 * activateFromSecondStart raises the dialog instead of the main window.
 */
#include "Frmmaintamsel.h"

#include "Logger.h"
#include "UFrmloginNew.h"

#include <QLabel>
#include <QVBoxLayout>

// The constructor does not set it. The destructor clears it only while it still names that window,
// so a pointer to another window is left alone.
TFrmmaintamsel* Frmmaintamsel = nullptr;

TFrmmaintamsel::TFrmmaintamsel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TFrmmaintamsel"));
    setWindowTitle(QStringLiteral("Velquora"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Velquora"), this));
    resize(320, 600);
}

TFrmmaintamsel::~TFrmmaintamsel()
{
    if (Frmmaintamsel == this)
        Frmmaintamsel = nullptr;
}

void TFrmmaintamsel::activateFromSecondStart()
{
    WriteLog(QStringLiteral("activated by a second start"));
    // Before sign-in the sign-in window is what comes to the front.
    if (signInWindow_) {
        // signInWindow_ is a QPointer, so it turns null by itself once the dialog is destroyed.
        signInWindow_->raise();
        signInWindow_->activateWindow();
        Q_EMIT activatedBySecondStart();
        return;
    }
    if (!isVisible())
        show();
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    Q_EMIT activatedBySecondStart();
}

bool TFrmmaintamsel::runSignIn()
{
    try {
        // The notice fetch, the service card and the registration dialog
        // join here as they are built.
        SignInOptions options;
        TFrmloginNew dialog(nullptr, options);
        // The dialog lives on this stack frame, and signInWindow_ points at it only for the length
        // of the run.
        signInWindow_ = &dialog;
        // When the dialog reports that the program must end, exec() is skipped and the result is
        // kResultProgramEnds, which is not Accepted, so false is returned.
        const int result = dialog.programMustEnd() ? TFrmloginNew::kResultProgramEnds : dialog.exec();
        signInWindow_ = nullptr;
        if (result == TFrmloginNew::kResultProgramEnds)
            WriteLog(QStringLiteral("sign-in: the program ends for an update"));
        return result == QDialog::Accepted;
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("sign-in window failed: %1").arg(QString::fromLocal8Bit(e.what())));
        return false;
    }
}
