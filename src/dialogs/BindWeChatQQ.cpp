/*
 * Builds the address of a WeChat or QQ account-binding QR page and runs the dialog that shows it.
 * BuildBindStateParam packs a new token, this machine and the user into one Base64 state.
 * BindPageAddress puts that state into a scan template. On its first show the dialog loads the
 * page into an IQrView and polls it once a second with a TStepTimer. When the view has finished
 * loading the web domain's home page, GetUsertoken decides the outcome: on success the dialog is
 * accepted, on failure a new token and page are started.
 */
#include "dialogs/BindWeChatQQ.h"

#include "core/Gcommon.h"
#include "core/MessageSink.h"
#include "core/TextHelpers.h"
#include "data/JsonWriter.h"
#include "dialogs/UFrmloginNew.h" // signin::, TStepTimer
#include "dialogs/ChildQrView.h"
#include "net/GBusiness.h"

#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Reads a key from the Main section of the settings file. A missing value, or one that is blank
// after trimming, gives the fallback, so a blank setting never replaces a built address.
QString mainSetting(const QString& key, const QString& fallback)
{
    const QString value = ReadIniString(SettingsIniPath, QStringLiteral("Main"), key, QString()).trimmed();
    return value.isEmpty() ? fallback : value;
}

QString apiOrigin()
{
    const QUrl base(GetApiBaseUrl());
    QUrl origin;
    origin.setScheme(base.scheme());
    origin.setHost(base.host());
    origin.setPort(base.port());
    return origin.toString(QUrl::FullyEncoded);
}

// Percent-encodes the whole text so it fits into a single query value; for example, ':' becomes
// %3A and '/' becomes %2F.
QString encoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

QString BuildBindStateParam(const QString& tokenNum, bool weChat, const QString& userId)
{
    JsonWriter w;
    w.beginObject()
        .member("tokenNum", tokenNum)
        .member("isPc", true)
        .member("pcVersion", AppVersion)
        .member("mac", MacAddress)
        .member("bindType", weChat ? "02" : "01")
        .member("userId", userId)
        .endObject();
    // Any \r and \n are removed from the encoded text, so the state stays one unbroken query
    // value.
    QString state = EncodeBase64Text(QString::fromUtf8(w.take()));
    state.remove(QLatin1Char('\r'));
    state.remove(QLatin1Char('\n'));
    return state;
}

QString BindPageAddress(bool weChat, const QString& state)
{
    // The test branch is taken only when TestServerHost is set and occurs anywhere in the API base
    // URL. A TestWxScanUrl or TestQqScanUrl setting overrides the built test address, which keeps
    // a %s for the state.
    const QString testHost = mainSetting(QStringLiteral("TestServerHost"), QString());
    QString qrTemplate;
    if (!testHost.isEmpty() && GetApiBaseUrl().contains(testHost)) {
        const QString base = GetApiBaseUrl();
        const QString origin = apiOrigin();
        qrTemplate = weChat
            ? mainSetting(QStringLiteral("TestWxScanUrl"),
                          origin + QStringLiteral("/connect/qrconnect?appid=vqtest&redirect_uri=")
                              + encoded(base + QStringLiteral("/sys/security/we_chat_call_back"))
                              + QStringLiteral("&response_type=code&scope=snsapi_login&state=%s"))
            : mainSetting(QStringLiteral("TestQqScanUrl"),
                          origin + QStringLiteral("/oauth2.0/authorize?client_id=vqtest&response_type=code&state=%s&redirect_uri=")
                              + encoded(base + QStringLiteral("/sys/security/qq_call_back")));
    } else {
        // The configured scan URL is used first; the signin built-in template is used only when
        // that setting is empty.
        qrTemplate = weChat ? WxScanUrl : QqScanUrl;
        if (qrTemplate.isEmpty())
            qrTemplate = weChat ? signin::BuiltInWxScanTemplate() : signin::BuiltInQqScanTemplate();
    }
    return signin::FillQrTemplate(qrTemplate, state);
}

// A null factory falls back to CreateChildQrView. The view fills the body with no margins, and the
// timer ticks every 1000 ms.
TBindWeChatQQFrm::TBindWeChatQQFrm(QString userId, QWidget* parent, QrViewFactory viewFactory, bool manualTimers)
    : FramelessDialog(QSize(520, 560), parent), userId_(std::move(userId))
{
    setObjectName(QStringLiteral("TBindWeChatQQFrm"));
    if (!viewFactory)
        viewFactory = CreateChildQrView;
    auto* root = new QVBoxLayout(body());
    root->setContentsMargins(0, 0, 0, 0);
    Wke_QRCode = viewFactory(body(), QrViewRole::Page);
    root->addWidget(Wke_QRCode->widget());
    Timer1 = new TStepTimer(1000, manualTimers, this);
    connect(Timer1, &TStepTimer::timeout, this, &TBindWeChatQQFrm::Timer1Timer);
}

void TBindWeChatQQFrm::showEvent(QShowEvent* event)
{
    FramelessDialog::showEvent(event);
    // started_ makes only the first show start a page; hiding and showing the dialog again keeps
    // the page and count already running.
    if (!started_) {
        started_ = true;
        outtime = 0;
        StartQRCode();
    }
}

void TBindWeChatQQFrm::StartQRCode()
{
    // iShowType 2 means QQ; any other value, including the default 1, means WeChat.
    const bool weChat = iShowType != 2;
    // Each start makes a new token, so the server is then asked about the new page and not an
    // earlier one.
    sQRCode_GUID = signin::NewQrTokenNumber();
    setWindowTitle(weChat ? QStringLiteral("绑定微信") : QStringLiteral("绑定QQ"));
    pageAddress_ = BindPageAddress(weChat, BuildBindStateParam(sQRCode_GUID, weChat, userId_));
    Wke_QRCode->load(pageAddress_);
    Timer1->start();
}

void TBindWeChatQQFrm::Timer1Timer()
{
    // outtime counts ticks; at 1000 ms each, the 121st tick, about two minutes in, is the timeout.
    ++outtime;
    if (outtime > 120) {
        Timer1->stop();
        // The dialog may be gone by the time the notice returns, so it is checked before any
        // member is touched. After a timeout the same address and token are loaded again, and the
        // count restarts at zero.
        QPointer<TBindWeChatQQFrm> alive(this);
        ShowMsgDialog(QStringLiteral("Velquora"), QStringLiteral("超时失败，请重试！"), 0, QStringLiteral("取消,确定"),
                      QString(), 0, QStringLiteral("1"));
        if (!alive)
            return;
        Wke_QRCode->load(pageAddress_);
        outtime = 0;
        Timer1->start();
        return;
    }
    // Nothing is checked until the page has loaded. The address must contain both the web domain
    // and "/homepage", compared in lower case.
    if (!Wke_QRCode->loadFinished())
        return;
    const QString address = Wke_QRCode->url().toLower();
    if (!address.contains(signin::WebDomain().toLower()) || !address.contains(QLatin1String("/homepage")))
        return;
    // The timer is stopped before the server is asked, so no tick runs while the answer is
    // awaited.
    Timer1->stop();
    QPointer<TBindWeChatQQFrm> alive(this);
    const bool bound = GetUsertoken(sQRCode_GUID, 1);
    if (!alive)
        return;
    if (bound) {
        // The page is blanked before the success notice; accept runs only if the dialog survived
        // that notice.
        Wke_QRCode->load(QStringLiteral("about:blank"));
        ShowMsgDialog(QStringLiteral("Velquora"), QStringLiteral("绑定成功"), 1, QStringLiteral("取消,确定"), QString(), 0,
                      QStringLiteral("1"));
        if (alive)
            accept();
        return;
    }
    // The binding did not go through: StartQRCode makes a new token and page and restarts the
    // timer.
    outtime = 0;
    StartQRCode();
}
