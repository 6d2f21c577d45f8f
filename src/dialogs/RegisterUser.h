#pragma once

// The account dialog of five operations, chosen by iType before it shows:
// 1 forgotten password, 2 sign-up (two steps), 3 bind a mobile number,
// 4 change the password, 5 change the account name. Each checks its fields
// (every wrong field is marked, the first gets the focus), then sends one
// request; the dialog is accepted only after the server accepted.
// TRegisterAgreementFrm shows the user licence from the sign-up panel.

#include "dialogs/FramelessDialog.h"
#include "dialogs/UFrmloginNew.h" // SignInCallbacks

#include <QPointer>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class TStepTimer;

class TRegisterUserFrm : public FramelessDialog {
    Q_OBJECT
public:
    // `manualTimers`: the countdown only moves when a test steps it.
    explicit TRegisterUserFrm(QWidget* parent = nullptr, bool manualTimers = false);

    int iType = 2;
    int iStep = 1;
    bool bSendCode = false;
    QString CheckCode;
    QWidget* focusControl = nullptr;

    // One panel's mobile, picture code and SMS code (operations 1, 2, 3).
    struct CodeFields {
        QLineEdit* mobile = nullptr;
        QLabel* mobileTip = nullptr;
        QLabel* mobileIcon = nullptr;
        QLineEdit* captcha = nullptr;
        QLabel* captchaPicture = nullptr;
        QLabel* captchaTip = nullptr;
        QLabel* captchaIcon = nullptr;
        QLineEdit* sms = nullptr;
        QPushButton* smsButton = nullptr;
        QLabel* smsTip = nullptr;
        QLabel* smsIcon = nullptr;
    };
    // A new password and its confirmation (operations 1, 2, 4).
    struct PasswordFields {
        QLineEdit* password = nullptr;
        QLabel* passwordTip = nullptr;
        QLabel* passwordIcon = nullptr;
        QLineEdit* confirm = nullptr;
        QLabel* confirmTip = nullptr;
        QLabel* confirmIcon = nullptr;
    };
    struct NameFields {
        QLineEdit* name = nullptr;
        QLabel* nameTip = nullptr;
        QLabel* nameIcon = nullptr;
    };

    QStackedWidget* pages = nullptr;
    QWidget* pnlForget = nullptr;
    QWidget* pnlRegister1 = nullptr;
    QWidget* pnlRegister2 = nullptr;
    QWidget* pnlBind = nullptr;
    QWidget* pnlPassword = nullptr;
    QWidget* pnlName = nullptr;
    CodeFields forget;
    PasswordFields forgetPassword;
    CodeFields register1;
    QCheckBox* chkAgreement = nullptr;
    QLabel* lblAgreement = nullptr;
    NameFields register2Name;
    PasswordFields register2Password;
    CodeFields bind;
    QLabel* lblBindTip = nullptr;
    PasswordFields changePassword;
    NameFields changeName;
    QPushButton* btnLeft = nullptr;
    QPushButton* btnRight = nullptr;
    TStepTimer* countdown = nullptr;

    // The names the sign-in window reads after a sign-up.
    QLineEdit* edit_RegisterUser_PhoneNo = nullptr;
    QLineEdit* edit_RegisterUser2_UserNo = nullptr;
    QLineEdit* edit_RegisterUser2_NewPaw2 = nullptr;

    // Lays the dialog out for iType; done by itself at the first show.
    void prepare();
    void rightClicked();
    void leftClicked();
    void smsClicked();
    void countdownTick();
    void newCaptcha(const CodeFields& fields);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeCodePanel(CodeFields& fields, bool starred);
    void addPasswordRows(QWidget* panel, PasswordFields& fields, const QString& label1, const QString& prompt1,
                         const QString& label2, const QString& prompt2);
    void addNameRow(QWidget* panel, NameFields& fields);
    CodeFields* currentCodeFields();
    void showStep(int step);

    void markError(QWidget* field, QLabel* tip, QLabel* icon, const QString& text);
    void markOk(QLabel* tip, QLabel* icon, const QString& text = QString());
    bool checkMobile(const CodeFields& f);
    bool checkCaptcha(const CodeFields& f);
    bool checkSms(const CodeFields& f);
    bool checkPasswords(const PasswordFields& f);
    bool checkName(const NameFields& f);
    void focusFirst();
    void failed(const QString& message);
    // After a submission's checks: false when one failed (the first wrong
    // field gets the focus) or the dialog went while a check waited.
    bool checksPassed(bool ok, const QPointer<TRegisterUserFrm>& alive);
    // Sends the request `call` makes; accepted, it shows `doneText` briefly
    // and accepts the dialog, refused, it shows the server's message. The
    // dialog may go while the request waits.
    void submit(const std::function<bool(QString& message)>& call, const QString& doneText);

    bool prepared_ = false;
    QPushButton* countingButton_ = nullptr;
};

class TRegisterAgreementFrm : public FramelessDialog {
    Q_OBJECT
public:
    explicit TRegisterAgreementFrm(QWidget* parent = nullptr);
    QPushButton* btnOk = nullptr;
};

// The licence and service agreement text the agreement window shows.
QString RegisterAgreementText();

// The sign-in window's registration: runs the dialog for iType (1 forgotten
// password, 2 sign-up) modally over `popupParent`; after an accepted sign-up
// the result carries the mobile, the account name and the confirmed password.
SignInCallbacks::RegisterResult RunRegisterUser(int iType, QWidget* popupParent, bool manualTimers = false);
