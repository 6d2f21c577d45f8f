#pragma once

// Binds a WeChat (iShowType 1) or QQ (2) account to the signed-in user: the
// login platform's QR page in a browser view, polled once a second until
// the product's home page is reached; the server then says whether the
// binding went through. 120 ticks without it: a notice and the same page
// again.

#include "dialogs/FramelessDialog.h"
#include "webchannel/QrView.h"

class TStepTimer;

// The state of a binding page: Base64 (no line breaks) of
// {"tokenNum","isPc":true,"pcVersion","mac","bindType","userId"}.
QString BuildBindStateParam(const QString& tokenNum, bool weChat, const QString& userId);
// The page address for the state: the scan template of the way, or, when
// the API base names the test server host (settings "TestServerHost"), its
// test address ("TestWxScanUrl", "TestQqScanUrl").
QString BindPageAddress(bool weChat, const QString& state);

class TBindWeChatQQFrm : public FramelessDialog {
    Q_OBJECT
public:
    // Binds to the signed-in user `userId`. `viewFactory` empty: a view of
    // the browser program, on the sign-in window's profile.
    explicit TBindWeChatQQFrm(QString userId, QWidget* parent = nullptr, QrViewFactory viewFactory = {},
                              bool manualTimers = false);

    int iShowType = 1;
    int outtime = 0;
    QString sQRCode_GUID;
    IQrView* Wke_QRCode = nullptr;
    TStepTimer* Timer1 = nullptr;

    // Starts a new binding page (new token).
    void StartQRCode();
    void Timer1Timer();

protected:
    void showEvent(QShowEvent* event) override;

private:
    const QString userId_;
    bool started_ = false;
    QString pageAddress_;
};
