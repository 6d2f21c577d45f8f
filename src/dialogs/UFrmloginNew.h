#pragma once

// The sign-in window: user name and password, WeChat or QQ QR code (the
// login platform's pages in embedded browser views), remembered and
// automatic sign-in, the communication line, registration and the
// customer-service contact. After a sign-in it runs the update check, waits
// out the server's conversion of the user's library, loads the library and
// closes with Accepted. The close buttons give Rejected; a pending update
// that has started the new version gives kResultProgramEnds.

#include "core/Session.h"
#include "webchannel/QrView.h"

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QEvent;
class QFont;
class QFrame;
class QMouseEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QMovie;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;

// What the window's creator lends it. Any of them may be empty; then the
// action does nothing.
struct SignInCallbacks {
    // Starts the main window's notice fetch after `delayMs`.
    std::function<void(int delayMs)> getadvinfo;
    // Shows the customer-service card beside the widget.
    std::function<void(QWidget* near)> showServiceCard;
    // Runs the registration dialog modally: iType 1 forgotten password,
    // 2 registration.
    struct RegisterResult {
        bool ok = false;
        QString account;  // the account name entered (may be empty)
        QString mobile;
        QString password;
    };
    std::function<RegisterResult(int iType, QWidget* popupParent)> runRegisterUser;
};

struct SignInOptions {
    SignInCallbacks callbacks;
    // Makes the two browser views; empty: views of the browser program
    // (ChildQrView.h).
    QrViewFactory viewFactory;
    // The timers never run by themselves; tests step them.
    bool manualTimers = false;
};

// A timer of the window that tests can also step by hand.
class TStepTimer : public QObject {
    Q_OBJECT
public:
    TStepTimer(int intervalMs, bool manual, QObject* parent);

    void start();
    void stop();
    bool isActive() const { return enabled_; }
    int interval() const;
    QTimer* timer() const { return timer_; }
    // One tick now, when the timer is on; false when it is off.
    bool step();

Q_SIGNALS:
    void timeout();

private:
    QTimer* timer_;
    bool manual_;
    bool enabled_ = false;
};

// A panel that paints nothing: what lies under it stays visible, and it
// still takes the clicks.
class TTransparentPanel : public QWidget {
    Q_OBJECT
public:
    explicit TTransparentPanel(QWidget* parent = nullptr);
    QString caption;

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// Configuration of the sign-in flow (settings.ini [Main]), defaulting to
// the API server's own origin.
namespace signin {
// Host and port the login platform comes back to ("WebDomain").
QString WebDomain();
// The QR address templates used when neither the server nor the registry
// gives one ("WxScanTemplate", "QqScanTemplate").
QString BuiltInWxScanTemplate();
QString BuiltInQqScanTemplate();
// The customer-service address used when the server named none ("ServiceUrl").
QString BuiltInServiceUrl();
// A new token number: a GUID in upper case with hyphens, no braces.
QString NewQrTokenNumber();
// The QR state parameter for the token number (AppVersion, MacAddress).
QString BuildQrStateParam(const QString& tokenNum);
// The template with its first "%s" replaced by `state`, literally.
QString FillQrTemplate(const QString& qrTemplate, const QString& state);
} // namespace signin

class TFrmloginNew : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResultProgramEnds = 3;

    // `session` receives the sign-in (the HTTP layer fills it as the
    // program's session); it outlives the window.
    explicit TFrmloginNew(TSession& session, QWidget* parent = nullptr, SignInOptions options = {});
    ~TFrmloginNew() override;

    // A pending update started the new version while the window was made:
    // the window ends at once with kResultProgramEnds when shown.
    bool programMustEnd() const { return programMustEnd_; }
    // The work of the first show has finished (templates read, way chosen).
    bool startupFinished() const { return startupFinished_; }

    // Limit of each wait for the server's library conversion (ms).
    static void SetConversionWaitLimit(int ms);
    static int ConversionWaitLimit();
    // Pause between the decoder result polls (ms); tests shorten it.
    static void SetDecoderPollInterval(int ms);

    // --- Routines ---
    void SelectSignInWay(int way);
    void PollQrSignIn();
    void CheckQrPageState(const QString& html);
    void AfterSignIn();
    bool DoTranscodeData_chk();
    bool DoRefreshContentPinyin();
    void loadAd();
    void PlaceLoadingPanel();
    void LoadLoadingGif();
    int ReadLastSignInType();
    QString ReadLastUserName();
    void LoadRememberedCredentials();
    void ReadAutoLoginSwitch();
    bool FillAutoLoginCredentials();
    void InitNewUserLibrary();
    void ClearUrlCache(const QString& text);
    static int TextWidthOf(const QFont& font, const QString& text);

    // --- Handlers (public so that the creator and tests can press them) ---
    void btnSignInClick();
    void btnUserClick();
    void btnwxClick();
    void btnqqClick();
    void btnbackClick();
    void btnSetClick();
    void mnilineClick(int tag);
    void btnCellMeClick(bool ctrlHeld);
    void MlSkinLabel3Click();
    void scButton1Click();
    void img1Click();
    void tmroutTimer();
    void Timer_AutoLoginTimer();

    // --- Controls ---
    QStackedWidget* pglogin = nullptr;
    QWidget* tabUser = nullptr;
    QWidget* tabwxqq = nullptr;
    QLabel* img1 = nullptr;
    QWidget* scPanel2 = nullptr;
    QWidget* scPanel1 = nullptr;
    QPushButton* btnback = nullptr;
    QPushButton* btnclose2 = nullptr; // close button of page 1
    IQrView* Wke_QRCode = nullptr;
    IQrView* Wke_QRCode_Img = nullptr;
    QPushButton* btnUser = nullptr;
    QPushButton* btnwx = nullptr;
    QPushButton* btnqq = nullptr;
    QLineEdit* EditUserName = nullptr;
    QFrame* pnlpwd = nullptr;
    QLineEdit* editPassword = nullptr;
    QCheckBox* chkRememberMe = nullptr;
    QCheckBox* chkAutoLogin = nullptr;
    QPushButton* btnSignIn = nullptr;
    QPushButton* MlSkinLabel3 = nullptr;
    QPushButton* scButton1 = nullptr;
    QPushButton* vipmemerlevelimg = nullptr;
    QLabel* scLabel1 = nullptr;
    QLabel* lblver = nullptr;
    QWidget* pnlwx = nullptr;
    QPushButton* scButton3 = nullptr;
    TTransparentPanel* pnlloadqrcode1 = nullptr;
    QWidget* pnlloading = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* img_Loading = nullptr;
    QMovie* loadingMovie = nullptr;
    QPushButton* btnSet = nullptr;
    QPushButton* btnCellMe = nullptr;
    QPushButton* btnclose = nullptr;
    QFrame* pnlTip = nullptr;
    QLabel* lbl2 = nullptr;
    QProgressBar* pbDownLoad = nullptr;
    QLabel* lblDownLoad = nullptr;
    QMenu* pm1 = nullptr;
    QAction* mniline1 = nullptr;
    QAction* mniline2 = nullptr;
    TStepTimer* tmr1 = nullptr;
    TStepTimer* tmrout = nullptr;
    TStepTimer* Timer_AutoLogin = nullptr;

    // --- Fields ---
    int isec = 0;
    QString loadingHtml;
    QString starturl;
    int lastLoginWay = 0;
    int backway = 0;
    int outtime2 = 0;
    bool IsWechatLogin = false;
    QString sQRCode_GUID;
    int iQRCodeType = 0;
    bool bFocus = false;
    QString sADVImgName;
    QString sRememberUserNo;
    QString sRememberPW;
    int iLastSignInType = 1;
    int tmr1Tag = 0;  // 1 once the platform page moved on: no more renewal
    QString adLink;   // the advertisement's link ("" for the built-in picture)

Q_SIGNALS:
    // The program must end (an update has started the new version).
    void programMustEndNow();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
public Q_SLOTS:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildUi();
    void FormShow();
    // Within a work area smaller than the window (a high display scale on
    // a small screen) the advertisement goes and the form is laid closer.
    void fitToWorkArea(const QRect& area);
    void onBecameVisible();
    void paintWayButtons(int way);
    void startQrSignIn(const QString& qrTemplate);
    void finishQrSignIn();
    void showLoading(const QString& text);
    void hideLoading();
    void rememberCredentials(const QString& userName, const QString& password);
    void conversionTimedOut();
    void endProgram();
    void setPasswordFrameFocused(bool focused);

    TSession& session_;
    SignInOptions options_;
    bool programMustEnd_ = false;
    bool shownOnce_ = false;
    bool startupFinished_ = false;
    bool htmlFetchInFlight_ = false;
    bool keyringNoticeShown_ = false;
    bool signingIn_ = false;
    bool closing_ = false; // closed while waiting on the server
    // A press on a part that drags the window; the move starts once the
    // pointer moves from where it was pressed.
    bool movePending_ = false;
    QPoint movePressAt_;
    // The window is gone, or was closed while it waited on the server.
    static bool gaveUp(const QPointer<TFrmloginNew>& window);
    // Set by waits still under way when the window goes.
    std::shared_ptr<std::atomic<bool>> cancelWaits_;
};
