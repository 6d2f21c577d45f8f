#pragma once

// The settings window's account wizards: TFrmmobile moves the account to a
// new mobile number (a code to the old number, then one to the new), and
// TFrmcancellation cancels the account (explanation, SMS code, reason).
// Both are accepted only after the server accepted; their final request
// runs on a worker with the window disabled.

#include "core/Session.h"
#include "dialogs/FramelessDialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class TStepTimer;

// The number as shown: its first 3 characters, "*****" and its last 3 when
// it has at least 7 characters, else as it is.
QString MaskedMobile(const QString& mobile);

// One SMS countdown: the button shows "119S" ... "1S", then its caption again.
class SmsCountdown : public QObject {
    Q_OBJECT
public:
    SmsCountdown(QPushButton* button, bool manual, QObject* parent);
    void start();
    bool running() const;
    TStepTimer* timer = nullptr;
    int left = 0;

private:
    void tick();
    QPushButton* button_;
};

class TFrmmobile : public FramelessDialog {
    Q_OBJECT
public:
    // On success the new number goes into `session`'s user.
    explicit TFrmmobile(TSession& session, QWidget* parent = nullptr, bool manualTimers = false);

    QString mobilephone;
    QString checkcode1;
    QString checkcode2;
    QString oldCode;

    QStackedWidget* pages = nullptr;
    // Page 1: the old number.
    QLabel* lblOldMobile = nullptr;
    QLineEdit* edtCaptcha1 = nullptr;
    QLabel* imgCaptcha1 = nullptr;
    QLineEdit* edtSms1 = nullptr;
    QPushButton* btnSms1 = nullptr;
    QPushButton* btnNext = nullptr;
    QPushButton* btnCancel1 = nullptr;
    // Page 2: the new number.
    QLineEdit* edtNewMobile = nullptr;
    QLineEdit* edtCaptcha2 = nullptr;
    QLabel* imgCaptcha2 = nullptr;
    QLineEdit* edtSms2 = nullptr;
    QPushButton* btnSms2 = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel2 = nullptr;
    SmsCountdown* countdown1 = nullptr;
    SmsCountdown* countdown2 = nullptr;

    void sms1Clicked();
    void nextClicked();
    void sms2Clicked();
    void okClicked();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TSession& session_;
    bool shown_ = false;
};

class TFrmcancellation : public FramelessDialog {
    Q_OBJECT
public:
    explicit TFrmcancellation(QWidget* parent = nullptr, bool manualTimers = false);

    QString mobilephone;
    QString checkcode;

    QStackedWidget* pages = nullptr;
    // Page 0: the explanation.
    QCheckBox* chkRead = nullptr;
    QPushButton* btnAgree = nullptr;
    // Page 1: the SMS code.
    QLabel* lblMobile = nullptr;
    QLineEdit* edtCaptcha = nullptr;
    QLabel* imgCaptcha = nullptr;
    QLineEdit* edtSms = nullptr;
    QPushButton* btnSms = nullptr;
    QPushButton* btnConfirmCode = nullptr;
    // Page 2: the reason.
    QPlainTextEdit* memReason = nullptr;
    QPushButton* btnSubmit = nullptr;
    // Page 3: done.
    QPushButton* btnDone = nullptr;
    SmsCountdown* countdown = nullptr;

    void showPage(int page);
    void smsClicked();
    void confirmCodeClicked();
    void submitClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
