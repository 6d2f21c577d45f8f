/*
 * Runs the sign-in dialog. Its first page holds an advertisement and a panel for password, WeChat
 * QR or QQ QR sign-in; its second page shows the platform's web page under a bar. The constructor
 * builds the widgets, waits up to three seconds for the advertisement and loads the remembered
 * names and credentials. The first show fits the form to the work area; one event-loop turn later,
 * the QR address templates are read on a worker before auto sign-in or the last used way is
 * chosen. QR sign-in polls the page view through tmr1 and tmrout until it reaches the home page,
 * then fetches the token. Password sign-in calls UserSignIn directly. Both paths end in
 * AfterSignIn, which accepts the dialog once the update check, the optional conversions and the
 * library load have passed. Long waits spin a local event loop, and a reject() while the window
 * waits sets closing_ and cancelWaits_, which every step after a wait checks through gaveUp().
 */
#include "dialogs/UFrmloginNew.h"
#include "widgets/ButtonPictures.h"
#include "widgets/DialogKeys.h"
#include "widgets/WorkAreaFit.h"

#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "core/RichText.h"
#include "html/HtmlDom.h"
#include "net/LibraryLoad.h"
#include "core/Logger.h"
#include "core/MessageSink.h"
#include "net/RememberedCredentials.h"
#include "net/ServerConfig.h"
#include "core/TextHelpers.h"
#include "net/Updater.h"
#include "dialogs/ChildQrView.h"
#include "core/WorkerPool.h"
#include "platform/Platform.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QMovie>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <mutex>

// Outside any namespace, as Q_INIT_RESOURCE requires: the pictures live in
// a static library, whose resource object the linker keeps only when called.
static void InitDialogResources()
{
    // The lambda runs once per process, however many dialogs are made, because a function-local
    // static is initialised only once.
    static const bool done = [] {
        Q_INIT_RESOURCE(dialogs);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

const QString kTitle = QStringLiteral("Velquora");
// This is the same title with a trailing blank; it is used for the time-out notices.
const QString kTitleBlank = QStringLiteral("Velquora ");
// The two button captions are passed to ShowMsgDialog as one comma-separated string.
const QString kButtons = QStringLiteral("取消,确定");
const QString kScanned = QStringLiteral("扫描成功，在微信中轻触允许即可登录");
const QString kCancelled = QStringLiteral("你已取消此次登录，请点击二维码重试");
const QString kTimedOut = QStringLiteral("登录超时,请重试");
const QString kKeyringMissing = QStringLiteral("系统密钥环不可用，密码未被记住");

// The constructor replaces %d with the pixel font size (13 scaled by DpiScale). btnwxClick shows
// the result in the QR picture view while a new code loads.
const char kLoadingHtmlTemplate[] =
    "<html><body style=\"display: flex; justify-content: center;align-items: center;\"><div style=\"font-family: "
    "Microsoft YaHei; font-size:%d ;color:#A6A6A6\">二维码加载中...</div></body></html>";

// The designed form, logical pixels.
constexpr int kFormWidth = 1104;
constexpr int kFormHeight = 600;
constexpr int kAdWidth = 704;
// 1104 - 704 = 400 logical pixels. This is the sign-in panel's width, and also the whole form's
// width when the advertisement is dropped.
constexpr int kPanelWidth = kFormWidth - kAdWidth;
constexpr int kQrPictureSize = 160;
constexpr int kAdWaitMs = 3000;

const QString kChosenColour = QStringLiteral("#333333");
const QString kOtherColour = QStringLiteral("#999999");

// These are process-wide values set through TFrmloginNew's static setters: a 10-minute (600000 ms)
// cap on each conversion wait, and a 1-second gap between decoder result polls.
std::atomic<int> g_conversionLimitMs{10 * 60 * 1000};
std::atomic<int> g_decoderPollMs{1000};
// The pinyin result is polled every 100 ms; no setter changes this.
constexpr int kPinyinPollMs = 100;

void ShowNotice(const QString& title, const QString& text, int image)
{
    ShowMsgDialog(title, text, image, kButtons, QString(), 0, QStringLiteral("1"));
}

// Lets the window's events run until `done` or, with a limit, until it
// passes (ms). True when `done` became true.
bool WaitProcessingEvents(const std::function<bool()>& done, int limitMs)
{
    // A condition that is already true returns without entering the loop, so no events run.
    if (done())
        return true;
    // A negative limit waits forever. A limit of 0 has already expired, yet the loop still runs
    // until the first 10 ms poll.
    QDeadlineTimer deadline = limitMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(limitMs);
    QEventLoop loop;
    QTimer poll;
    // The condition is polled rather than signalled, so a finish is noticed up to about 10 ms
    // late, and the window's events run in the meantime.
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    poll.start();
    loop.exec();
    // The condition is checked again after the loop, so one that became true just as the deadline
    // passed still counts.
    return done();
}

void PauseProcessingEvents(int ms)
{
    // A condition that is never true turns the wait into a pause of ms during which the window's
    // events run. The caller must check afterwards that the window still exists.
    WaitProcessingEvents([] { return false; }, ms);
}

// Sleeps on a worker in small steps so that a cancelled wait lets it go.
void SleepUnlessCancelled(const std::atomic<bool>& cancelled, int ms)
{
    QDeadlineTimer deadline(ms);
    // Each step sleeps at most 20 ms and at least 1 ms, so a cancel is noticed within about 20 ms;
    // ms = 1000 takes about 50 steps.
    while (!cancelled.load() && !deadline.hasExpired())
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(20, std::max<qint64>(1, deadline.remainingTime()))));
}

bool ReplyDataIsTrue(const QString& reply)
{
    // Any exception while reading the reply counts as not done, so a malformed reply keeps a poll
    // loop going rather than ending it.
    try {
        return TApiEnvelope(reply, QStringLiteral("data:B")).flag(QStringLiteral("data"));
    } catch (...) {
        return false;
    }
}

QString ApiOrigin()
{
    const QUrl base(GetApiBaseUrl());
    QUrl origin;
    origin.setScheme(base.scheme());
    origin.setHost(base.host());
    origin.setPort(base.port());
    return origin.toString(QUrl::FullyEncoded);
}

QString ReadMainSetting(const QString& key, const QString& fallback)
{
    // A value that is blank after trimming counts as absent, and the fallback is used.
    const QString value = ReadIniString(SettingsIniPath, QStringLiteral("Main"), key, QString()).trimmed();
    return value.isEmpty() ? fallback : value;
}

// Whether a status DIV's style shows it: anything but "display:none"
// (written by hand or as the browser writes it back, "display: none;").
bool StyleShows(QString style)
{
    // Blanks are removed, case is folded and trailing semicolons are cut before the compare, so
    // "Display: None ;" also hides. Any other style, an empty one included, counts as shown.
    style.remove(QLatin1Char(' '));
    style = style.toLower();
    while (style.endsWith(QLatin1Char(';')))
        style.chop(1);
    return style != QLatin1String("display:none");
}

bool SameAddress(const QString& a, const QString& b)
{
    // Both addresses are normalised through QUrl, so a raw space and %20 compare equal.
    return QUrl(a).toString(QUrl::FullyEncoded) == QUrl(b).toString(QUrl::FullyEncoded);
}

QFont FormFont(int pixelSize, bool bold = false)
{
    QFont font;
    // Several families are listed, so the first installed one is used.
    font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Noto Sans CJK")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QPushButton* FlatButton(QWidget* parent, const QString& objectName, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    // With no focus, these buttons never take focus from the edit boxes; with auto-default off,
    // none of them becomes the dialog's default button.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// --- Configuration -----------------------------------------------------------

namespace signin {

QString WebDomain()
{
    const QUrl base(GetApiBaseUrl());
    QString fallback = base.host();
    if (base.port() != -1)
        fallback += QLatin1Char(':') + QString::number(base.port());
    return ReadMainSetting(QStringLiteral("WebDomain"), fallback);
}

// A WxScanTemplate setting overrides the built-in address. The built-in address carries the
// percent-encoded callback on the API origin and leaves %s for the state parameter.
QString BuiltInWxScanTemplate()
{
    const QString origin = ApiOrigin();
    return ReadMainSetting(
        QStringLiteral("WxScanTemplate"),
        origin + QStringLiteral("/connect/qrconnect?appid=vqdemo&redirect_uri=")
            + QString::fromLatin1(QUrl::toPercentEncoding(origin + QStringLiteral("/sys/security/we_chat_call_back")))
            + QStringLiteral("&response_type=code&scope=snsapi_login&state=%s"));
}

// This is built like the WeChat template, with its own setting, path and callback.
QString BuiltInQqScanTemplate()
{
    const QString origin = ApiOrigin();
    return ReadMainSetting(
        QStringLiteral("QqScanTemplate"),
        origin + QStringLiteral("/oauth2.0/authorize?client_id=vqdemo&response_type=code&state=%s&redirect_uri=")
            + QString::fromLatin1(
                QUrl::toPercentEncoding(origin + QStringLiteral("/api/sys/security/qq_call_back"))));
}

QString BuiltInServiceUrl()
{
    return ReadMainSetting(QStringLiteral("ServiceUrl"), ApiOrigin() + QStringLiteral("/service"));
}

QString NewQrTokenNumber()
{
    // The result is an upper-case UUID without braces, made fresh for each QR code shown.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString BuildQrStateParam(const QString& tokenNum)
{
    // The state is the Base64 of a small JSON object that carries the token, isPc, the app version
    // and the MAC address.
    const QString json = QStringLiteral("{\"tokenNum\":\"") + tokenNum + QStringLiteral("\",\"isPc\":true,\"pcVersion\":\"")
        + AppVersion + QStringLiteral("\",\"mac\":\"") + MacAddress + QStringLiteral("\"}");
    QString state = EncodeBase64Text(json);
    // Any CR or LF in the encoded text is removed, so the state stays on one line inside the
    // address.
    state.remove(QLatin1Char('\r'));
    state.remove(QLatin1Char('\n'));
    return state;
}

QString FillQrTemplate(const QString& qrTemplate, const QString& state)
{
    QString address = qrTemplate;
    // Only the first %s is replaced. A template without one comes back unchanged, and the state is
    // then not sent.
    const int at = address.indexOf(QLatin1String("%s"));
    if (at >= 0)
        address.replace(at, 2, state);
    return address;
}

} // namespace signin

// --- Small classes -------------------------------------------------------------

TStepTimer::TStepTimer(int intervalMs, bool manual, QObject* parent)
    : QObject(parent), timer_(new QTimer(this)), manual_(manual)
{
    // In manual mode the QTimer never starts, and ticks come only from step(). enabled_ gates both
    // paths, so a tick still queued when stop() ran is dropped.
    timer_->setInterval(intervalMs);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (enabled_)
            Q_EMIT timeout();
    });
}

void TStepTimer::start()
{
    enabled_ = true;
    if (!manual_)
        timer_->start();
}

void TStepTimer::stop()
{
    enabled_ = false;
    timer_->stop();
}

int TStepTimer::interval() const
{
    return timer_->interval();
}

bool TStepTimer::step()
{
    // This emits one tick by hand while the timer is started. It returns false when the timer is
    // stopped, so the caller knows that nothing ran.
    if (!enabled_)
        return false;
    Q_EMIT timeout();
    return true;
}

TTransparentPanel::TTransparentPanel(QWidget* parent) : QWidget(parent)
{
    // No background is painted, so the view beneath shows through; the panel only catches clicks.
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::PointingHandCursor);
}

void TTransparentPanel::mouseReleaseEvent(QMouseEvent* event)
{
    // clicked is emitted only for a left release that is still inside the panel, so pressing and
    // then dragging off cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

// --- The window ------------------------------------------------------------------

void TFrmloginNew::SetConversionWaitLimit(int ms)
{
    g_conversionLimitMs = ms;
}

int TFrmloginNew::ConversionWaitLimit()
{
    return g_conversionLimitMs;
}

void TFrmloginNew::SetDecoderPollInterval(int ms)
{
    g_decoderPollMs = ms;
}

TFrmloginNew::TFrmloginNew(TSession& session, QWidget* parent, SignInOptions options)
    : QDialog(parent), session_(session), options_(std::move(options)),
      cancelWaits_(std::make_shared<std::atomic<bool>>(false))
{
    InitDialogResources();
    // A caller may supply its own view factory; otherwise CreateChildQrView builds both QR views
    // in buildUi.
    if (!options_.viewFactory)
        options_.viewFactory = CreateChildQrView;
    // buildUi must run before every step below, because each of them uses its widgets.
    buildUi();

    // 1. The advertisement (at most three seconds).
    loadAd();
    // 2. Icon sizes follow the display scale.
    scButton1->setIconSize(QSize(qRound(12 * DpiScale), qRound(12 * DpiScale)));
    scButton3->setIconSize(QSize(qRound(27 * DpiScale), qRound(22 * DpiScale)));
    // 3. Pages of the platform from an earlier run are not reused.
    ClearUrlCache(signin::WebDomain());
    // 4. A package a silent update left behind.
    if (ApplyPendingUpdate(ReadIniString(SettingsIniPath, QStringLiteral("main"), QStringLiteral("updatefullpath"),
                                         QString()))) {
        // The constructor stops here. The first show then sees programMustEnd_ in onBecameVisible
        // and ends the dialog with kResultProgramEnds.
        programMustEnd_ = true;
        return;
    }
    // 5.
    loadingHtml = QString::fromUtf8(kLoadingHtmlTemplate).replace(QLatin1String("%d"), QString::number(qRound(13 * DpiScale)));
    // 7.
    lblver->setText(QStringLiteral("版本：V") + AppVersion);
    DebugMode = IsDebugMode();
    CurrentLinkServerType = GetLinkServerType();
    // 8.
    LoadLoadingGif();
    MacAddress = GetMacAddress();
    bFocus = false;
    sADVImgName.clear();
    // 9.
    EditUserName->setText(ReadLastUserName());
    iLastSignInType = ReadLastSignInType();
    LoadRememberedCredentials();
    ReadAutoLoginSwitch();
    starturl.clear();
}

TFrmloginNew::~TFrmloginNew()
{
    // Worker poll loops hold their own copy of this shared flag, so they stop at their next check
    // after the dialog is destroyed.
    cancelWaits_->store(true);
}

void TFrmloginNew::buildUi()
{
    setObjectName(QStringLiteral("TFrmloginNew"));
    setWindowTitle(QStringLiteral("系统登录"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(kFormWidth, kFormHeight);
    setFont(FormFont(14));
    // Each rule selects one widget by object name, so the names set below must stay as they are.
    setStyleSheet(QStringLiteral(
        "QWidget#scPanel2, QWidget#pnlwx, QWidget#scPanel1 { background: #ffffff; }"
        "QLineEdit#EditUserName { border: 1px solid #dcdcdc; border-radius: 4px; padding: 0 8px; }"
        "QLineEdit#editPassword { border: none; padding: 0 8px; background: transparent; }"
        "QPushButton#btnSignIn { background: #2f6fe0; color: #ffffff; border: none; border-radius: 4px; }"
        "QPushButton#btnSignIn:disabled { background: #9bbbf0; }"
        "QPushButton#MlSkinLabel3, QPushButton#scButton1 { color: #2f6fe0; border: none; }"
        "QPushButton#vipmemerlevelimg { color: #2f6fe0; border: none; }"
        "QPushButton#scButton3 { color: #333333; border: none; }"
        "QPushButton#btnSet, QPushButton#btnCellMe, QPushButton#btnclose, QPushButton#btnclose2,"
        " QPushButton#btnback { color: #666666; border: none; font-size: 16px; }"
        "QLabel#lblver, QLabel#scLabel1 { color: #999999; }"
        "QFrame#pnlTip { background: #ffffff; }"));

    pglogin = new QStackedWidget(this);
    pglogin->setObjectName(QStringLiteral("pglogin"));
    pglogin->setGeometry(0, 0, kFormWidth, kFormHeight);

    // Page 0: the advertisement and the sign-in panel.
    tabUser = new QWidget;
    tabUser->setObjectName(QStringLiteral("tabUser"));
    pglogin->addWidget(tabUser);
    img1 = new QLabel(tabUser);
    img1->setObjectName(QStringLiteral("img1"));
    img1->setGeometry(0, 0, kAdWidth, kFormHeight);
    img1->setPixmap(QPixmap(QStringLiteral(":/dialogs/signin_ad.png")));
    // The picture fills its side, whatever its size.
    img1->setScaledContents(true);
    // The filters on these widgets let eventFilter turn presses into window drags, and a left
    // release on the ad into opening its link.
    img1->installEventFilter(this);

    scPanel2 = new QWidget(tabUser);
    scPanel2->setObjectName(QStringLiteral("scPanel2"));
    scPanel2->setAttribute(Qt::WA_StyledBackground);
    scPanel2->setGeometry(kAdWidth, 0, kPanelWidth, kFormHeight);
    scPanel2->installEventFilter(this);

    btnclose = FlatButton(scPanel2, QStringLiteral("btnclose"), QString());
    setButtonPicture(btnclose, ButtonPicture::Close);
    // The three corner buttons sit 32 pixels apart from the right edge, at x = 364, 332 and 300 in
    // the 400-wide panel.
    btnclose->setGeometry(kPanelWidth - 36, 8, 28, 28);
    btnCellMe = FlatButton(scPanel2, QStringLiteral("btnCellMe"), QString());
    setButtonPicture(btnCellMe, ButtonPicture::Contact);
    btnCellMe->setGeometry(kPanelWidth - 68, 8, 28, 28);
    btnCellMe->installEventFilter(this);
    btnSet = FlatButton(scPanel2, QStringLiteral("btnSet"), QString());
    setButtonPicture(btnSet, ButtonPicture::Settings);
    btnSet->setGeometry(kPanelWidth - 100, 8, 28, 28);

    vipmemerlevelimg = FlatButton(scPanel2, QStringLiteral("vipmemerlevelimg"), QStringLiteral("Velquora"));
    vipmemerlevelimg->setFont(FormFont(30, true));
    vipmemerlevelimg->setCursor(Qt::ArrowCursor);
    vipmemerlevelimg->setGeometry(0, 52, 200, 48);
    vipmemerlevelimg->installEventFilter(this);
    scLabel1 = new QLabel(QStringLiteral("智慧客服好帮手"), scPanel2);
    scLabel1->setObjectName(QStringLiteral("scLabel1"));
    scLabel1->adjustSize();
    scLabel1->move(0, 104);
    scLabel1->installEventFilter(this);

    btnUser = FlatButton(scPanel2, QStringLiteral("btnUser"), QStringLiteral("密码登录"));
    btnwx = FlatButton(scPanel2, QStringLiteral("btnwx"), QStringLiteral("微信"));
    btnqq = FlatButton(scPanel2, QStringLiteral("btnqq"), QStringLiteral("QQ"));
    // The way buttons are 96 wide and placed in steps of 104, at x = 50, 154 and 258. The list
    // order gives each button the index of its way in paintWayButtons.
    int x = 50;
    for (QPushButton* b : {btnUser, btnwx, btnqq}) {
        b->setCheckable(true);
        b->setFont(FormFont(16));
        b->setGeometry(x, 148, 96, 36);
        x += 104;
    }

    EditUserName = new QLineEdit(scPanel2);
    EditUserName->setObjectName(QStringLiteral("EditUserName"));
    EditUserName->setGeometry(50, 210, 300, 40);
    EditUserName->setClearButtonEnabled(true);
    EditUserName->installEventFilter(this);
    pnlpwd = new QFrame(scPanel2);
    pnlpwd->setObjectName(QStringLiteral("pnlpwd"));
    pnlpwd->setGeometry(50, 264, 300, 40);
    editPassword = new QLineEdit(pnlpwd);
    editPassword->setObjectName(QStringLiteral("editPassword"));
    editPassword->setEchoMode(QLineEdit::Password);
    editPassword->setGeometry(1, 1, 298, 38);
    editPassword->installEventFilter(this);
    // The password frame is drawn in its unfocused colour before any focus event arrives.
    setPasswordFrameFocused(false);

    chkRememberMe = new QCheckBox(QStringLiteral("记住密码"), scPanel2);
    chkRememberMe->setObjectName(QStringLiteral("chkRememberMe"));
    chkRememberMe->setGeometry(50, 316, 120, 24);
    chkAutoLogin = new QCheckBox(QStringLiteral("自动登录"), scPanel2);
    chkAutoLogin->setObjectName(QStringLiteral("chkAutoLogin"));
    chkAutoLogin->setGeometry(250, 316, 100, 24);

    btnSignIn = new QPushButton(QStringLiteral("登录"), scPanel2);
    btnSignIn->setObjectName(QStringLiteral("btnSignIn"));
    btnSignIn->setAutoDefault(false);
    btnSignIn->setCursor(Qt::PointingHandCursor);
    btnSignIn->setFont(FormFont(16));
    btnSignIn->setGeometry(50, 356, 300, 44);

    MlSkinLabel3 = FlatButton(scPanel2, QStringLiteral("MlSkinLabel3"), QStringLiteral("忘记密码"));
    MlSkinLabel3->setGeometry(50, 414, 80, 24);
    scButton1 = FlatButton(scPanel2, QStringLiteral("scButton1"), QStringLiteral("免费注册"));
    scButton1->setIcon(QIcon(QStringLiteral(":/dialogs/arrow.png")));
    // Right-to-left puts the arrow icon after the text.
    scButton1->setLayoutDirection(Qt::RightToLeft);
    scButton1->setGeometry(250, 414, 100, 24);

    lblver = new QLabel(scPanel2);
    lblver->setObjectName(QStringLiteral("lblver"));
    lblver->setAlignment(Qt::AlignCenter);
    lblver->setGeometry(0, 540, kPanelWidth, 20);
    lblver->installEventFilter(this);

    // The WeChat panel covers the password form while that way is chosen.
    pnlwx = new QWidget(scPanel2);
    pnlwx->setObjectName(QStringLiteral("pnlwx"));
    pnlwx->setAttribute(Qt::WA_StyledBackground);
    pnlwx->setGeometry(0, 196, kPanelWidth, 330);
    pnlwx->installEventFilter(this);
    scButton3 = FlatButton(pnlwx, QStringLiteral("scButton3"), QStringLiteral("使用微信扫一扫登录"));
    scButton3->setIcon(QIcon(QStringLiteral(":/dialogs/wechat.png")));
    scButton3->setCursor(Qt::ArrowCursor);
    scButton3->setGeometry(80, 8, 240, 32);
    scButton3->installEventFilter(this);
    // Both QR views come from the factory. This one sits in the WeChat panel and is filled through
    // the page view's onBeginLoad hook.
    Wke_QRCode_Img = options_.viewFactory(pnlwx, QrViewRole::Picture);
    // The picture is centred: (400 - 160) / 2 = 120 from the left.
    Wke_QRCode_Img->widget()->setGeometry((kPanelWidth - kQrPictureSize) / 2, 52, kQrPictureSize, kQrPictureSize);
    pnlloadqrcode1 = new TTransparentPanel(pnlwx);
    pnlloadqrcode1->setObjectName(QStringLiteral("pnlloadqrcode1"));
    pnlloadqrcode1->caption = QStringLiteral("二维码加载中...");
    // The transparent panel covers the picture at the same place, so a click on the picture makes
    // a new code through btnwxClick.
    pnlloadqrcode1->setGeometry(Wke_QRCode_Img->widget()->geometry());
    pnlloadqrcode1->raise();
    pnlwx->hide();

    // The panel has no geometry here; PlaceLoadingPanel sets its parent and place each time its
    // text changes.
    pnlloading = new QWidget(scPanel2);
    pnlloading->setObjectName(QStringLiteral("pnlloading"));
    img_Loading = new QLabel(pnlloading);
    img_Loading->setObjectName(QStringLiteral("img_Loading"));
    img_Loading->setGeometry(0, 2, 20, 20);
    Label1 = new QLabel(pnlloading);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setStyleSheet(QStringLiteral("color: #666666;"));
    pnlloading->hide();

    pnlTip = new QFrame(scPanel2);
    pnlTip->setObjectName(QStringLiteral("pnlTip"));
    pnlTip->setGeometry(30, 460, kPanelWidth - 60, 64);
    lbl2 = new QLabel(pnlTip);
    lbl2->setObjectName(QStringLiteral("lbl2"));
    lbl2->setGeometry(0, 0, kPanelWidth - 60, 24);
    pbDownLoad = new QProgressBar(pnlTip);
    pbDownLoad->setObjectName(QStringLiteral("pbDownLoad"));
    pbDownLoad->setRange(0, 100);
    pbDownLoad->setTextVisible(false);
    pbDownLoad->setGeometry(0, 30, kPanelWidth - 110, 16);
    lblDownLoad = new QLabel(QStringLiteral("0%"), pnlTip);
    lblDownLoad->setObjectName(QStringLiteral("lblDownLoad"));
    lblDownLoad->setGeometry(kPanelWidth - 104, 26, 44, 24);
    pnlTip->hide();

    // Page 1: the platform's page under a bar.
    tabwxqq = new QWidget;
    tabwxqq->setObjectName(QStringLiteral("tabwxqq"));
    pglogin->addWidget(tabwxqq);
    scPanel1 = new QWidget(tabwxqq);
    scPanel1->setObjectName(QStringLiteral("scPanel1"));
    scPanel1->setAttribute(Qt::WA_StyledBackground);
    scPanel1->setGeometry(0, 0, kFormWidth, 40);
    scPanel1->installEventFilter(this);
    btnback = FlatButton(scPanel1, QStringLiteral("btnback"), QString());
    setButtonPicture(btnback, ButtonPicture::Back, 20);
    btnback->setGeometry(8, 4, 32, 32);
    btnclose2 = FlatButton(scPanel1, QStringLiteral("btnclose2"), QString());
    setButtonPicture(btnclose2, ButtonPicture::Close);
    btnclose2->setGeometry(kFormWidth - 40, 6, 28, 28);
    Wke_QRCode = options_.viewFactory(tabwxqq, QrViewRole::Page);
    Wke_QRCode->widget()->setGeometry(0, 40, kFormWidth, kFormHeight - 40);
    pglogin->setCurrentIndex(0);

    pm1 = new QMenu(this);
    pm1->setObjectName(QStringLiteral("pm1"));
    // The exclusive action group keeps at most one line checked.
    auto* lines = new QActionGroup(pm1);
    mniline1 = pm1->addAction(QStringLiteral("通讯方式一"));
    mniline1->setObjectName(QStringLiteral("mniline1"));
    mniline1->setData(1);
    mniline2 = pm1->addAction(QStringLiteral("通讯方式二"));
    mniline2->setObjectName(QStringLiteral("mniline2"));
    mniline2->setData(2);
    for (QAction* a : {mniline1, mniline2}) {
        a->setCheckable(true);
        lines->addAction(a);
    }

    // tmr1 ticks every 250 ms for QR polling, tmrout every second for the page time-out, and
    // Timer_AutoLogin after 100 ms, stopping itself on that tick. With manualTimers set, they tick
    // only through step().
    tmr1 = new TStepTimer(250, options_.manualTimers, this);
    tmr1->setObjectName(QStringLiteral("tmr1"));
    tmrout = new TStepTimer(1000, options_.manualTimers, this);
    tmrout->setObjectName(QStringLiteral("tmrout"));
    Timer_AutoLogin = new TStepTimer(100, options_.manualTimers, this);
    Timer_AutoLogin->setObjectName(QStringLiteral("Timer_AutoLogin"));

    // Wiring.
    connect(tmr1, &TStepTimer::timeout, this, &TFrmloginNew::PollQrSignIn);
    connect(tmrout, &TStepTimer::timeout, this, &TFrmloginNew::tmroutTimer);
    connect(Timer_AutoLogin, &TStepTimer::timeout, this, &TFrmloginNew::Timer_AutoLoginTimer);
    connect(btnSignIn, &QPushButton::clicked, this, &TFrmloginNew::btnSignInClick);
    connect(btnUser, &QPushButton::clicked, this, &TFrmloginNew::btnUserClick);
    connect(btnwx, &QPushButton::clicked, this, &TFrmloginNew::btnwxClick);
    connect(pnlloadqrcode1, &TTransparentPanel::clicked, this, &TFrmloginNew::btnwxClick);
    connect(btnqq, &QPushButton::clicked, this, &TFrmloginNew::btnqqClick);
    connect(btnback, &QPushButton::clicked, this, &TFrmloginNew::btnbackClick);
    // Both close buttons reject, and reject() also cuts short any wait in progress.
    connect(btnclose, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnclose2, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnSet, &QPushButton::clicked, this, &TFrmloginNew::btnSetClick);
    connect(mniline1, &QAction::triggered, this, [this] { mnilineClick(1); });
    connect(mniline2, &QAction::triggered, this, [this] { mnilineClick(2); });
    connect(btnCellMe, &QPushButton::clicked, this,
            [this] { btnCellMeClick(QApplication::keyboardModifiers().testFlag(Qt::ControlModifier)); });
    connect(MlSkinLabel3, &QPushButton::clicked, this, &TFrmloginNew::MlSkinLabel3Click);
    connect(scButton1, &QPushButton::clicked, this, &TFrmloginNew::scButton1Click);
    // Enter in either box signs in; in the name box with no password yet it
    // goes on to the password.
    connect(EditUserName, &QLineEdit::returnPressed, this, [this] {
        if (editPassword->text().isEmpty())
            editPassword->setFocus();
        else
            btnSignInClick();
    });
    connect(editPassword, &QLineEdit::returnPressed, this, &TFrmloginNew::btnSignInClick);
    setTabOrder(EditUserName, editPassword);
    setTabOrder(editPassword, chkRememberMe);
    setTabOrder(chkRememberMe, chkAutoLogin);
    setTabOrder(chkAutoLogin, btnSignIn);
    // While WeChat is chosen, a QR image address that the page view starts to load is loaded into
    // the picture view as well; other ways ignore it.
    Wke_QRCode->onBeginLoad = [this](const QString& url) {
        if (lastLoginWay == 1 && url.contains(QLatin1String("/connect/qrcode")))
            Wke_QRCode_Img->load(url);
    };
}

// --- Creation helpers ------------------------------------------------------------

void TFrmloginNew::loadAd()
{
    // The download owns its result; a result that comes after the wait (or
    // after the window went) is simply dropped with it.
    struct AdDownload {
        std::mutex lock;
        bool done = false;
        bool ok = false;
        QByteArray picture;
        QString link;
    };
    // The state is shared with the worker, so it stays valid whichever of the two finishes last.
    auto download = std::make_shared<AdDownload>();
    const auto posted = AppWorkers().post([download] {
        QString img, link;
        GetTargetAd(img, link);
        QByteArray picture;
        bool ok = false;
        if (!img.isEmpty() && !link.isEmpty())
            ok = HttpGetToStream(img, picture) == 0 && !picture.isEmpty();
        std::lock_guard<std::mutex> hold(download->lock);
        download->picture = std::move(picture);
        download->link = link;
        download->ok = ok;
        download->done = true;
    });
    // A zero result from post skips the wait and keeps the built-in picture.
    if (posted == 0)
        return;
    // Events run for at most kAdWaitMs (3 s). A slower download still finishes on the worker, but
    // its result is never read.
    WaitProcessingEvents(
        [download] {
            std::lock_guard<std::mutex> hold(download->lock);
            return download->done;
        },
        kAdWaitMs);
    QByteArray picture;
    QString link;
    {
        std::lock_guard<std::mutex> hold(download->lock);
        if (!download->done || !download->ok)
            return;
        // The data is copied under the lock, so the decoding below runs without holding it.
        picture = download->picture;
        link = download->link;
    }
    const QImage image = QImage::fromData(picture);
    // Bytes that are not a readable image leave the built-in picture in place and no link set.
    if (image.isNull())
        return;
    img1->setPixmap(QPixmap::fromImage(image));
    adLink = link;
    img1->setToolTip(PlainTextToolTip(link));
    // The pointing cursor marks the ad as clickable only when a link is known; eventFilter also
    // checks adLink.
    img1->setCursor(Qt::PointingHandCursor);
}

void TFrmloginNew::LoadLoadingGif()
{
    // The movie is created once and reused; later calls only rewind it to the first frame at
    // normal speed.
    if (!loadingMovie) {
        loadingMovie = new QMovie(QStringLiteral(":/dialogs/GifImage_loading"), QByteArray(), this);
        img_Loading->setMovie(loadingMovie);
    }
    loadingMovie->setSpeed(100);
    loadingMovie->jumpToFrame(0);
}

int TFrmloginNew::ReadLastSignInType()
{
    bool ok = false;
    const int way = ReadRegString(kRegKeyProgram, QStringLiteral("LastSignInType"), QString()).trimmed().toInt(&ok);
    // A missing or non-numeric value gives way 1. onBecameVisible acts only on 0, 1 and 2.
    return ok ? way : 1;
}

QString TFrmloginNew::ReadLastUserName()
{
    return ReadRegString(kRegKeyProgram, QStringLiteral("LastUserName"), QString()).trimmed();
}

void TFrmloginNew::LoadRememberedCredentials()
{
    // Both boxes and the check are cleared first, so a failed read leaves the form empty.
    EditUserName->clear();
    editPassword->clear();
    chkRememberMe->setChecked(false);
    QString userName, password;
    if (!ReadRememberMe(userName, password))
        return;
    EditUserName->setText(userName);
    editPassword->setText(password);
    sRememberUserNo = userName;
    sRememberPW = password;
    // Remember-me shows as ticked only when a password was stored, not just a name.
    chkRememberMe->setChecked(!password.isEmpty());
}

void TFrmloginNew::ReadAutoLoginSwitch()
{
    QString userName, password;
    // The switch is on only when auto sign-in is stored with both a name and a password.
    chkAutoLogin->setChecked(ReadAutoLogin(userName, password) && !userName.isEmpty() && !password.isEmpty());
}

bool TFrmloginNew::FillAutoLoginCredentials()
{
    QString userName, password;
    setEnabled(false);
    const bool read = ReadAutoLogin(userName, password);
    // When the read succeeds, the boxes are filled even if a field is empty, but only a pair with
    // both fields set returns true.
    if (read) {
        pglogin->setCurrentIndex(0);
        EditUserName->setText(userName);
        editPassword->setText(password);
    }
    setEnabled(true);
    return read && !userName.isEmpty() && !password.isEmpty();
}

void TFrmloginNew::InitNewUserLibrary()
{
    if (session_.user.bIsNewUser)
        InitializePersonalcontent();
}

void TFrmloginNew::ClearUrlCache(const QString& text)
{
    // The profile holds only the sign-in pages: all of its cache goes.
    Q_UNUSED(text);
    Wke_QRCode->clearCache();
}

int TFrmloginNew::TextWidthOf(const QFont& font, const QString& text)
{
    return QFontMetrics(font).horizontalAdvance(text);
}

// --- Show ----------------------------------------------------------------------

void TFrmloginNew::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first show sets the form up; later shows change nothing.
    if (shownOnce_)
        return;
    shownOnce_ = true;
    FormShow();
    // This is deferred by one event-loop turn, so the show finishes before onBecameVisible starts
    // its blocking work.
    QTimer::singleShot(0, this, &TFrmloginNew::onBecameVisible);
}

void TFrmloginNew::FormShow()
{
    fitToWorkArea(WorkAreaOf(*this));
    // After the fit, the title, the sub-title and the version are centred across the panel's
    // width.
    vipmemerlevelimg->move((scPanel2->width() - vipmemerlevelimg->width()) / 2, vipmemerlevelimg->y());
    scLabel1->adjustSize();
    scLabel1->move((scPanel2->width() - scLabel1->width()) / 2, scLabel1->y());
    lblver->setGeometry(0, lblver->y(), scPanel2->width(), lblver->height());
}

void TFrmloginNew::fitToWorkArea(const QRect& area)
{
    if (!area.isValid())
        return;
    // A work area narrower than 1104 drops the advertisement, and the form shrinks to the 400-wide
    // panel.
    const bool withAd = area.width() >= kFormWidth;
    // The height factor lies between 0.5 and 1. A 480-high work area gives f = 0.8 and a 480-high
    // form; a 200-high one gives f = 0.5 and a 300-high form.
    const double f = qBound(0.5, double(area.height()) / kFormHeight, 1.0);
    const int width = withAd ? kFormWidth : kPanelWidth;
    const int height = int(std::lround(kFormHeight * f));
    img1->setVisible(withAd);
    // Only the direct children of the panel move, so the widgets inside pnlpwd, pnlwx and pnlTip
    // keep their own layout.
    if (f < 1.0) {
        // The form's rows, closer and lower by the same factor.
        for (QWidget* child : scPanel2->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            const QRect g = child->geometry();
            // Widgets 30 high or less keep their height, while taller ones shrink. At f = 0.8 the
            // 44-high sign-in button at y 356 moves to y 285 with height 35.
            child->setGeometry(g.x(), int(std::lround(g.y() * f)), g.width(),
                               g.height() > 30 ? int(std::lround(g.height() * f)) : g.height());
        }
    }
    // Without the advertisement, the panel moves to x 0.
    scPanel2->setGeometry(withAd ? kAdWidth : 0, 0, kPanelWidth, height);
    pglogin->setGeometry(0, 0, width, height);
    scPanel1->setGeometry(0, 0, width, scPanel1->height());
    btnclose2->move(width - 40, btnclose2->y());
    // The page view fills the height that the 40-high bar leaves.
    Wke_QRCode->widget()->setGeometry(0, scPanel1->height(), width, height - scPanel1->height());
    setFixedSize(width, height);
    CentreInWorkArea(*this, area);
}

void TFrmloginNew::onBecameVisible()
{
    // The constructor found a pending update, so the dialog ends as soon as it is shown.
    if (programMustEnd_) {
        endProgram();
        return;
    }
    repaint();
    // The window is disabled while the templates are read. reject() treats a disabled window as
    // waiting and cancels the wait.
    setEnabled(false);

    // The QR address templates, read on a worker while the window waits.
    struct Templates {
        // done is atomic because the UI thread polls it. The worker writes wx, qq and ok before it
        // sets done, and they are read only once done is seen.
        std::atomic<bool> done{false};
        bool ok = false;
        QString wx, qq;
    };
    auto read = std::make_shared<Templates>();
    const auto posted = AppWorkers().post([read] {
        QString wx, qq;
        const bool ok = GetScanLoginUrls(wx, qq);
        read->wx = wx;
        read->qq = qq;
        read->ok = ok;
        read->done = true;
    });
    QPointer<TFrmloginNew> alive(this);
    // This wait has no limit: it ends when the worker answers or the window is closed.
    if (posted != 0)
        WaitProcessingEvents([read, alive] { return read->done.load() || gaveUp(alive); }, -1);
    if (gaveUp(alive))
        return;
    // Fresh templates are stored for later runs. Without an answer the stored ones are used, and
    // an empty one falls back to the built-in template.
    if (read->done && read->ok) {
        WxScanUrl = read->wx;
        QqScanUrl = read->qq;
        WriteRegString(kRegKeyProgram, QStringLiteral("wxScanUrl"), WxScanUrl);
        WriteRegString(kRegKeyProgram, QStringLiteral("qqScanUrl"), QqScanUrl);
    } else {
        WxScanUrl = ReadRegString(kRegKeyProgram, QStringLiteral("wxScanUrl"), QString()).trimmed();
        QqScanUrl = ReadRegString(kRegKeyProgram, QStringLiteral("qqScanUrl"), QString()).trimmed();
    }
    if (WxScanUrl.isEmpty())
        WxScanUrl = signin::BuiltInWxScanTemplate();
    if (QqScanUrl.isEmpty())
        QqScanUrl = signin::BuiltInQqScanTemplate();
    setEnabled(true);
    pnlloading->hide();
    Label1->clear();

    // With stored auto sign-in credentials, the password way is chosen, and the sign-in runs on
    // Timer_AutoLogin's first tick (100 ms, or the first step()).
    if (FillAutoLoginCredentials()) {
        if (options_.callbacks.getadvinfo)
            options_.callbacks.getadvinfo(0);
        SelectSignInWay(0);
        Timer_AutoLogin->start();
    } else {
        // Otherwise the last way is restored; a value other than 0, 1 or 2 chooses none.
        switch (iLastSignInType) {
        case 0:
            SelectSignInWay(0);
            break;
        case 1:
            SelectSignInWay(1);
            backway = 1;
            break;
        case 2:
            SelectSignInWay(2);
            // Back from a QQ page restored at start leads to WeChat.
            backway = 1;
            break;
        default:
            break;
        }
        MacAddress = GetMacAddress();
    }
    startupFinished_ = true;
}

void TFrmloginNew::Timer_AutoLoginTimer()
{
    // The timer is stopped first, so the sign-in runs once. The credentials are read again, and if
    // they are gone the password page is shown.
    Timer_AutoLogin->stop();
    if (FillAutoLoginCredentials())
        btnSignInClick();
    else
        pglogin->setCurrentIndex(0);
}

// --- Ways ------------------------------------------------------------------------

void TFrmloginNew::paintWayButtons(int way)
{
    const QList<QPushButton*> buttons = {btnUser, btnwx, btnqq};
    for (int i = 0; i < buttons.size(); ++i) {
        // Index i matches the way number. The chosen button is dark, bold and underlined; the
        // others are grey.
        const bool chosen = i == way;
        buttons[i]->setChecked(chosen);
        buttons[i]->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; border: none; %2 }")
                .arg(chosen ? kChosenColour : kOtherColour,
                     chosen ? QStringLiteral("font-weight: bold; border-bottom: 2px solid #333333;") : QString()));
    }
}

void TFrmloginNew::startQrSignIn(const QString& qrTemplate)
{
    // Each QR code gets a new token. starturl lets PollQrSignIn notice when the page has left this
    // address.
    sQRCode_GUID = signin::NewQrTokenNumber();
    const QString address = signin::FillQrTemplate(qrTemplate, signin::BuildQrStateParam(sQRCode_GUID));
    Wke_QRCode->load(address);
    starturl = address;
}

void TFrmloginNew::SelectSignInWay(int way)
{
    // Every choice hides the spinner and resets isec and tmr1Tag, so a QR code starts its 90 s
    // afresh.
    hideLoading();
    Label1->clear();
    iQRCodeType = way;
    isec = 0;
    tmr1Tag = 0;
    switch (way) {
    case 0:
        lastLoginWay = 0;
        backway = 0;
        pnlwx->hide();
        paintWayButtons(0);
        // The password way blanks the page view and stops both timers, so no QR polling runs.
        Wke_QRCode->load(QStringLiteral("about:blank"));
        tmr1->stop();
        tmrout->stop();
        pglogin->setCurrentIndex(0);
        if (EditUserName->text().isEmpty() && EditUserName->isEnabled())
            EditUserName->setFocus();
        else
            btnSignIn->setFocus();
        break;
    case 1:
        lastLoginWay = 1;
        backway = 1;
        paintWayButtons(1);
        WriteOperationLog(QString(), QString(), QString::fromLatin1(oplog::kWechatWay), QStringLiteral("微信登录"));
        IsWechatLogin = true;
        pglogin->setCurrentIndex(0);
        // The WeChat panel covers the password form on page 0. Its QR picture arrives through
        // Wke_QRCode's onBeginLoad hook.
        pnlwx->show();
        pnlwx->raise();
        startQrSignIn(WxScanUrl);
        if (options_.callbacks.getadvinfo)
            options_.callbacks.getadvinfo(2000);
        tmrout->stop();
        tmr1->start();
        break;
    case 2:
        lastLoginWay = 2;
        // QQ shows its page full-size on page 1 and blanks the WeChat picture view.
        Wke_QRCode_Img->load(QStringLiteral("about:blank"));
        paintWayButtons(2);
        WriteOperationLog(QString(), QString(), QString::fromLatin1(oplog::kQqWay), QStringLiteral("QQ登录"));
        IsWechatLogin = false;
        pglogin->setCurrentIndex(1);
        startQrSignIn(QqScanUrl);
        tmrout->stop();
        // tmr1 polls from here on; tmrout starts only once the page has left its first address.
        tmr1->start();
        break;
    default:
        break;
    }
}

void TFrmloginNew::btnUserClick()
{
    SelectSignInWay(0);
}

void TFrmloginNew::btnwxClick()
{
    // The picture view is blanked and shows the loading text until the new QR image arrives. A
    // click on the picture lands here too, so it always makes a new code.
    Wke_QRCode_Img->load(QStringLiteral("about:blank"));
    Wke_QRCode_Img->loadHtml(loadingHtml);
    SelectSignInWay(1);
}

void TFrmloginNew::btnqqClick()
{
    const int width = platform::current().screen().workArea(this).width();
    // On work areas wider than 1920 the page is zoomed by width/1920 in hundredths: 2560 gives
    // qRound(133.33) / 100 = 1.33.
    if (width > 1920)
        Wke_QRCode->setZoomFactor(qRound(width * 100.0 / 1920) / 100.0);
    Wke_QRCode->load(QStringLiteral("about:blank"));
    QPointer<TFrmloginNew> alive(this);
    // Events run for 50 ms between blanking the page and loading the QQ address. The window may be
    // closed in that time, hence the check.
    PauseProcessingEvents(50);
    if (alive)
        SelectSignInWay(2);
}

void TFrmloginNew::btnbackClick()
{
    pglogin->setCurrentIndex(0);
    // The view returns to page 0 and to the way kept in backway.
    SelectSignInWay(backway);
}

// --- QR sign-in ------------------------------------------------------------------

void TFrmloginNew::PollQrSignIn()
{
    // Ticks left over after choosing the password way do nothing.
    if (lastLoginWay == 0)
        return;
    ++isec;
    // With tmr1 at 250 ms, 90000 / 250 = 360 ticks, which is 90 s with no page change; a new QR
    // code then replaces the old one.
    if (tmr1Tag == 0 && isec >= 90000 / tmr1->interval()) {
        SelectSignInWay(lastLoginWay);
        return;
    }
    // Once the page leaves its QR address, tmr1Tag = 1 ends the 90 s refresh, and tmrout starts
    // its 30-second limit.
    if (tmr1Tag == 0 && !starturl.isEmpty()) {
        if (!SameAddress(Wke_QRCode->url(), starturl) && !tmrout->isActive()) {
            outtime2 = 0;
            tmr1Tag = 1;
            tmrout->start();
        }
    }
    if (!Wke_QRCode->loadFinished())
        return;
    // Only one fetch runs at a time. The callback clears the flag, and a callback that arrives
    // after the window has gone does nothing.
    if (!htmlFetchInFlight_) {
        htmlFetchInFlight_ = true;
        QPointer<TFrmloginNew> alive(this);
        Wke_QRCode->fetchHtml([alive](const QString& html) {
            if (!alive)
                return;
            alive->htmlFetchInFlight_ = false;
            alive->CheckQrPageState(html);
        });
    }
    session_.token.clear();
    const QString address = Wke_QRCode->url().toLower();
    // Reaching the web domain's /homepage, compared case-insensitively, means the platform
    // accepted the scan.
    if (address.contains(signin::WebDomain().toLower()) && address.contains(QLatin1String("/homepage")))
        finishQrSignIn();
}

void TFrmloginNew::finishQrSignIn()
{
    // The timers stop first, so no further poll tick starts a second finish.
    tmr1->stop();
    tmrout->stop();
    pglogin->setCurrentIndex(0);
    paintWayButtons(lastLoginWay);
    EditUserName->clear();
    editPassword->clear();
    btnSet->show();
    btnCellMe->show();

    session_.token.clear();
    QPointer<TFrmloginNew> alive(this);
    // The token is fetched with the GUID that was placed in the QR state.
    const bool signedIn = GetUsertoken(sQRCode_GUID, 0);
    // Each blocking step may let the window close, so gaveUp is checked after every one before any
    // widget is touched.
    if (gaveUp(alive))
        return;
    if (signedIn) {
        showLoading(QStringLiteral("扫码成功! 正在获取用户信息"));
        setEnabled(false);
        GetUserInfi();
        if (gaveUp(alive))
            return;
        const bool wechat = iQRCodeType == 1;
        WriteDatedLog((wechat ? QStringLiteral("微信扫码登陆成功(") : QStringLiteral("QQ扫码登陆成功(")) + AppVersion
                          + QStringLiteral(")"),
                      1);
        WriteOperationLog(session_.user.userId, session_.user.userNo,
                          QString::fromLatin1(wechat ? oplog::kWechatSignedIn : oplog::kQqSignedIn),
                          wechat ? QStringLiteral("微信扫码登陆成功") : QStringLiteral("QQ扫码登陆成功"));
        InitNewUserLibrary();
        if (gaveUp(alive))
            return;
        AfterSignIn();
        if (gaveUp(alive))
            return;
        hideLoading();
        setEnabled(true);
    } else {
        ShowNotice(kTitle, QStringLiteral("       登录失败，请重试！      "), 0);
        if (gaveUp(alive))
            return;
        hideLoading();
        Label1->clear();
        // A failed token starts a new QR code, as a time-out does.
        SelectSignInWay(lastLoginWay);
    }
}

void TFrmloginNew::CheckQrPageState(const QString& html)
{
    const HtmlDom dom(html);
    // Only DIVs with the ids wx_after_scan and wx_after_cancel are looked at. A shown one sets its
    // message once; comparing with Label1 keeps repeated polls from restarting the spinner.
    for (int i : dom.elementsByTag(QStringLiteral("DIV"))) {
        const QString id = dom.attribute(i, QStringLiteral("id"));
        if (id == QLatin1String("wx_after_scan")) {
            if (StyleShows(dom.attribute(i, QStringLiteral("style"))) && Label1->text() != kScanned)
                showLoading(kScanned);
        } else if (id == QLatin1String("wx_after_cancel")) {
            if (StyleShows(dom.attribute(i, QStringLiteral("style"))) && Label1->text() != kCancelled)
                showLoading(kCancelled);
        }
    }
}

void TFrmloginNew::tmroutTimer()
{
    if (lastLoginWay == 0)
        return;
    ++outtime2;
    // tmrout ticks once a second, so the notice comes on the 30th tick after the page left its QR
    // address.
    if (outtime2 < 30)
        return;
    tmrout->stop();
    QPointer<TFrmloginNew> alive(this);
    ShowNotice(kTitleBlank, kTimedOut, 2);
    // The window is checked after the notice, because it may have closed in the meantime.
    if (!alive)
        return;
    hideLoading();
    Label1->clear();
    // The page is blanked and, after a 50 ms pause, the same way starts a fresh QR code.
    Wke_QRCode->load(QStringLiteral("about:blank"));
    PauseProcessingEvents(50);
    if (alive)
        SelectSignInWay(lastLoginWay);
}

// --- Password sign-in ------------------------------------------------------------

void TFrmloginNew::btnSignInClick()
{
    // The click is ignored while the window is disabled or a sign-in is running, so Enter and the
    // button cannot start a second sign-in.
    if (!isEnabled() || signingIn_)
        return;
    WriteOperationLog(QString(), QString(), QString::fromLatin1(oplog::kSignInPressed), QStringLiteral("账号登录"));
    const QString userName = EditUserName->text();
    const QString password = editPassword->text();
    // Only the name is trimmed for this check; a password made of blanks is accepted.
    if (userName.trimmed().isEmpty()) {
        ShowNotice(kTitle, QStringLiteral("账号不能为空！"), 0);
        EditUserName->setFocus();
        return;
    }
    if (password.isEmpty()) {
        ShowNotice(kTitle, QStringLiteral("密码不能为空！"), 0);
        editPassword->setFocus();
        return;
    }
    // signingIn_ and the disabled window tell reject() that a wait is in progress, so a close
    // cancels it.
    signingIn_ = true;
    setEnabled(false);
    showLoading(QStringLiteral("正在登录中，请耐心等待..."));
    QPointer<TFrmloginNew> alive(this);
    // On failure only the name box gets focus back; the spinner and the window state are reset
    // below in both cases.
    if (UserSignIn(userName, password)) {
        if (gaveUp(alive))
            return;
        WriteDatedLog(QStringLiteral("账号登陆成功(") + AppVersion + QStringLiteral(")"), 1);
        WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kPasswordSignedIn),
                          QStringLiteral("账号登陆成功"));
        InitNewUserLibrary();
        if (gaveUp(alive))
            return;
        // Credentials are stored only after a successful sign-in.
        rememberCredentials(userName, password);
        AfterSignIn();
    } else if (alive) {
        EditUserName->setFocus();
    }
    if (gaveUp(alive))
        return;
    hideLoading();
    setEnabled(true);
    signingIn_ = false;
}

void TFrmloginNew::rememberCredentials(const QString& userName, const QString& password)
{
    // Remember-me always keeps the name, and keeps the password only when it is ticked. Auto
    // sign-in keeps both or clears both.
    bool kept = WriteRememberedCredentials(QStringLiteral("RememberMe"), userName,
                                           chkRememberMe->isChecked() ? password : QString());
    WriteRegString(kRegKeyProgram, QStringLiteral("LastUserName"), userName);
    const bool autoLogin = chkAutoLogin->isChecked();
    // Because the call comes before the &&, the second write runs even when the first one failed;
    // kept is true only if both writes succeeded.
    kept = WriteRememberedCredentials(QStringLiteral("AutoLogin"), autoLogin ? userName : QString(),
                                      autoLogin ? password : QString())
        && kept;
    if (kept)
        return;
    // Without a keyring nothing was remembered: say so once, and show it.
    chkRememberMe->setChecked(false);
    chkAutoLogin->setChecked(false);
    if (!keyringNoticeShown_) {
        keyringNoticeShown_ = true;
        ShowNotice(kTitle, kKeyringMissing, 2);
    }
}

// --- After sign-in ---------------------------------------------------------------

void TFrmloginNew::AfterSignIn()
{
    QPointer<TFrmloginNew> alive(this);
    // The way is stored for the next start, where ReadLastSignInType reads it back.
    WriteRegString(kRegKeyProgram, QStringLiteral("LastSignInType"), QString::number(lastLoginWay));
    btnSet->show();
    btnCellMe->show();

    // The update check reports its progress in the tip panel's label and bar.
    WidgetProgressUi ui(lbl2, pnlTip, pbDownLoad, lblDownLoad);
    // The update check answers false once it has started a new version:
    // this one then ends through the program's orderly shutdown.
    const bool goOn = CheckUpdateAfterLogin(&ui);
    if (gaveUp(alive))
        return;
    if (!goOn) {
        endProgram();
        return;
    }

    // Each session flag first runs a server-side conversion. A time-out or a close returns here,
    // and the dialog stays open.
    if (session_.refreshContentEncode) {
        Label1->setText(QStringLiteral("正在同步数据..."));
        PlaceLoadingPanel();
        // processEvents lets the new text show before the blocking step starts.
        QCoreApplication::processEvents();
        if (!DoTranscodeData_chk() || !alive)
            return;
    }
    if (session_.refreshContentPinyin) {
        Label1->setText(QStringLiteral("正在同步数据..."));
        PlaceLoadingPanel();
        QCoreApplication::processEvents();
        if (!DoRefreshContentPinyin() || !alive)
            return;
    }
    Label1->setText(QStringLiteral("正在努力加载话术资源..."));
    PlaceLoadingPanel();
    QCoreApplication::processEvents();
    const bool loaded = LoadAllChatData(true);
    if (gaveUp(alive))
        return;
    if (loaded) {
        // A successful load accepts the dialog. A failed load signs out again, so no token is left
        // behind.
        done(QDialog::Accepted);
        return;
    }
    if (!session_.token.isEmpty()) {
        UserLogOut();
        session_.token.clear();
    }
}

bool TFrmloginNew::DoTranscodeData_chk()
{
    struct Wait {
        std::atomic<bool> done{false};
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    auto wait = std::make_shared<Wait>();
    // The cancel flag is a separate shared atomic, so the poll loop's sleep can watch it directly.
    wait->cancelled = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> windowGone = cancelWaits_;
    // The interval is read once, so changing the setting later does not affect this wait.
    const int pollMs = g_decoderPollMs;
    // The start request is sent without looking at its reply; the second job polls for the result
    // until data is true.
    AppWorkers().post([] {
        HttpPost(QStringLiteral("user/refreshContentDecoder"), QString(), false, false, true, true);
    });
    AppWorkers().post([wait, windowGone, pollMs] {
        // The poll stops on a true result, on this wait's cancel, or once the dialog is destroyed
        // (cancelWaits_).
        while (!wait->cancelled->load() && !windowGone->load()) {
            const QString reply =
                HttpPost(QStringLiteral("user/getRefreshContentDecoderResult"), QString(), false, false, true, true);
            if (ReplyDataIsTrue(reply)) {
                wait->done = true;
                return;
            }
            SleepUnlessCancelled(*wait->cancelled, pollMs);
        }
    });
    QPointer<TFrmloginNew> alive(this);
    // The wait counts as finished only when the result arrived in time; a time-out and a close
    // both count as not finished.
    const bool finished =
        WaitProcessingEvents([wait, alive] { return wait->done.load() || gaveUp(alive); }, g_conversionLimitMs)
        && wait->done.load();
    // The poll is cancelled in every case, so a loop still running stops within about 20 ms.
    wait->cancelled->store(true);
    if (gaveUp(alive))
        return false;
    // A time-out signs out and shows a notice; a closed window returns without one.
    if (!finished)
        conversionTimedOut();
    return finished;
}

bool TFrmloginNew::DoRefreshContentPinyin()
{
    struct Wait {
        std::atomic<bool> started{false};
        std::atomic<bool> done{false};
        std::atomic<bool> cancelled{false};
    };
    auto wait = std::make_shared<Wait>();
    const std::shared_ptr<std::atomic<bool>> windowGone = cancelWaits_;
    // One deadline covers both phases: a start that takes 2 of the 10 minutes leaves 8 for the
    // result.
    QDeadlineTimer deadline(g_conversionLimitMs.load());
    QPointer<TFrmloginNew> alive(this);

    // Unlike the decoder, polling here starts only after the start request has returned.
    AppWorkers().post([wait] {
        HttpPost(QStringLiteral("user/refreshContentPinyin"), QString(), false, false, true, true);
        wait->started = true;
    });
    // The remaining time is clamped at 0, because a negative limit would mean waiting forever.
    bool finished = WaitProcessingEvents([wait, alive] { return wait->started.load() || gaveUp(alive); },
                                         static_cast<int>(std::max<qint64>(0, deadline.remainingTime())))
        && wait->started.load();
    if (finished) {
        AppWorkers().post([wait, windowGone] {
            while (!wait->cancelled.load() && !windowGone->load()) {
                const QString reply = HttpPost(QStringLiteral("user/getRefreshContentPinyinResult"), QString(), false,
                                               false, true, true);
                if (ReplyDataIsTrue(reply)) {
                    wait->done = true;
                    return;
                }
                SleepUnlessCancelled(wait->cancelled, kPinyinPollMs);
            }
        });
        finished = WaitProcessingEvents([wait, alive] { return wait->done.load() || gaveUp(alive); },
                                        static_cast<int>(std::max<qint64>(0, deadline.remainingTime())))
            && wait->done.load();
    }
    // The poll loop is cancelled whatever the outcome.
    wait->cancelled = true;
    if (gaveUp(alive))
        return false;
    if (!finished)
        conversionTimedOut();
    return finished;
}

void TFrmloginNew::conversionTimedOut()
{
    WriteLog(QStringLiteral("sign-in: the library conversion did not finish in time"));
    ShowNotice(kTitleBlank, kTimedOut, 2);
    // The sign-out drops the session's token, and the dialog stays open for another try.
    UserLogOut();
    session_.token.clear();
}

void TFrmloginNew::endProgram()
{
    // The signal goes out first; the dialog then ends with kResultProgramEnds, which the caller
    // can tell apart from accept and reject.
    Q_EMIT programMustEndNow();
    done(kResultProgramEnds);
}

// --- Loading panel ---------------------------------------------------------------

void TFrmloginNew::PlaceLoadingPanel()
{
    // The spinner sits at the bottom of the WeChat panel when that way is chosen, and of the
    // sign-in panel otherwise. Reparenting keeps its shown or hidden state.
    QWidget* host = lastLoginWay == 1 ? pnlwx : scPanel2;
    if (pnlloading->parentWidget() != host) {
        const bool visible = pnlloading->isVisibleTo(pnlloading->parentWidget());
        pnlloading->setParent(host);
        pnlloading->setVisible(visible);
    }
    const int pictureWidth = img_Loading->width();
    // The width fits the text plus the picture and a 5-pixel gap. Text 100 wide beside the 20-wide
    // picture gives 125, placed at x (400 - 125) / 2 = 137 in a 400-wide host.
    const int width = TextWidthOf(Label1->font(), Label1->text()) + pictureWidth + 5;
    const int height = 24;
    // The panel sits 4 pixels above the host's bottom edge.
    pnlloading->setGeometry((host->width() - width) / 2, host->height() - height - 4, width, height);
    img_Loading->move(0, (height - img_Loading->height()) / 2);
    Label1->setGeometry(pictureWidth + 5, 0, width - pictureWidth - 5, height);
    pnlloading->raise();
}

void TFrmloginNew::showLoading(const QString& text)
{
    Label1->setText(text);
    PlaceLoadingPanel();
    if (loadingMovie)
        loadingMovie->start();
    pnlloading->show();
}

void TFrmloginNew::hideLoading()
{
    pnlloading->hide();
    if (loadingMovie)
        loadingMovie->stop();
}

// --- Other handlers --------------------------------------------------------------

void TFrmloginNew::btnSetClick()
{
    const int line = CurrentLinkServerType.load();
    // The menu's checks follow the current line type before it opens.
    mniline1->setChecked(line == 1);
    mniline2->setChecked(line == 2);
    pm1->popup(QCursor::pos());
}

void TFrmloginNew::mnilineClick(int tag)
{
    // Cached pages are dropped, the choice is stored, and the line type is read back through
    // GetLinkServerType.
    ClearUrlCache(signin::WebDomain());
    WriteRegString(kRegKeyProgram, QStringLiteral("LinkServerType"), QString::number(tag));
    CurrentLinkServerType = GetLinkServerType();
}

void TFrmloginNew::btnCellMeClick(bool ctrlHeld)
{
    if (ctrlHeld) {
        // Ctrl-click toggles debug mode and puts a dot in front of the version text as a visible
        // mark; each toggle adds another dot.
        DebugMode = !DebugMode;
        lblver->setText(QStringLiteral(".") + lblver->text());
        return;
    }
    // When no service address is known, getadvinfo(0) is called first; the built-in service page
    // is the last resort.
    if (CustomerServiceInfo().sQQUrl.isEmpty() && options_.callbacks.getadvinfo)
        options_.callbacks.getadvinfo(0);
    QString address = CustomerServiceInfo().sQQUrl;
    if (address.isEmpty())
        address = signin::BuiltInServiceUrl();
    platform::current().shell().openUrl(address);
}

void TFrmloginNew::MlSkinLabel3Click()
{
    // runRegisterUser is called in mode 1, and its result is not used.
    if (options_.callbacks.runRegisterUser)
        options_.callbacks.runRegisterUser(1, this);
}

void TFrmloginNew::scButton1Click()
{
    if (!options_.callbacks.runRegisterUser)
        return;
    QPointer<TFrmloginNew> alive(this);
    // In mode 2, a successful registration fills in the account (or the mobile number when there
    // is no account) and the password, then signs in.
    const SignInCallbacks::RegisterResult result = options_.callbacks.runRegisterUser(2, this);
    if (!alive || !result.ok)
        return;
    EditUserName->setText(!result.account.isEmpty() ? result.account : result.mobile);
    editPassword->setText(result.password);
    btnSignInClick();
}

void TFrmloginNew::img1Click()
{
    if (!adLink.isEmpty())
        platform::current().shell().openUrl(adLink);
}

void TFrmloginNew::setPasswordFrameFocused(bool focused)
{
    // When focused, the frame is opaque light blue; otherwise it is the palette's button-text
    // colour at alpha 50 of 255.
    QColor frame = focused ? QColor(0x80, 0xB5, 0xFF) : palette().color(QPalette::ButtonText);
    frame.setAlpha(focused ? 255 : 50);
    pnlpwd->setStyleSheet(QStringLiteral("QFrame#pnlpwd { border: 1px solid rgba(%1,%2,%3,%4); border-radius: 4px; }")
                              .arg(frame.red())
                              .arg(frame.green())
                              .arg(frame.blue())
                              .arg(frame.alpha()));
}

// --- Events ----------------------------------------------------------------------

void TFrmloginNew::closeEvent(QCloseEvent* event)
{
    // Also while a sign-in waits on the server: reject() gives it up.
    QDialog::closeEvent(event);
}

void TFrmloginNew::reject()
{
    // Closed while the window waits on the server (sign-in, user
    // information, conversions, library): the waits end now, the steps
    // after them see closing_ and stop, and the window ends as cancelled.
    if (signingIn_ || !isEnabled()) {
        closing_ = true;
        cancelWaits_->store(true);
        AbandonBlockingCalls();
    }
    QDialog::reject();
}

bool TFrmloginNew::gaveUp(const QPointer<TFrmloginNew>& window)
{
    // A deleted window and a window being closed both mean that every later step must stop without
    // touching widgets.
    return !window || window->closing_;
}

void TFrmloginNew::keyPressEvent(QKeyEvent* event)
{
    // Escape does not cancel the sign-in (which would end the program).
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    // When ClickFocusedButtonOnEnter reports the key as handled, QDialog never sees it.
    if (!ClickFocusedButtonOnEnter(*this, event))
        QDialog::keyPressEvent(event);
}

bool TFrmloginNew::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == EditUserName) {
        // bFocus is true while the pointer is over the name box and the box lacks focus.
        if (type == QEvent::Enter && !EditUserName->hasFocus())
            bFocus = true;
        else if (type == QEvent::Leave)
            bFocus = false;
        // Events on these widgets are only observed, never consumed.
        return false;
    }
    if (watched == editPassword) {
        if (type == QEvent::FocusIn)
            setPasswordFrameFocused(true);
        else if (type == QEvent::FocusOut)
            setPasswordFrameFocused(false);
        return false;
    }
    if (watched == btnCellMe) {
        if (type == QEvent::Enter && options_.callbacks.showServiceCard)
            options_.callbacks.showServiceCard(btnCellMe);
        return false;
    }
    // With a known link, the ad opens it on a left release. Without one, img1 falls through to the
    // drag handling below.
    if (watched == img1 && !adLink.isEmpty()) {
        if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            img1Click();
            return true;
        }
        return false;
    }
    // The rest drag the window. The window manager's move starts once the
    // pointer moves with the button held: started at the press, a click whose
    // release has already happened would leave the window on the pointer.
    if (watched == lblver || watched == img1 || watched == pnlwx || watched == scButton3 || watched == scLabel1
        || watched == scPanel1 || watched == scPanel2 || watched == vipmemerlevelimg) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        switch (type) {
        case QEvent::MouseButtonPress:
            if (mouse->button() != Qt::LeftButton)
                break;
            movePending_ = true;
            movePressAt_ = mouse->globalPosition().toPoint();
            // The press is consumed and only remembered, so a click without motion never moves the
            // window.
            return true;
        case QEvent::MouseMove:
            if (!movePending_)
                break;
            if (!mouse->buttons().testFlag(Qt::LeftButton)) {
                movePending_ = false;
                break;
            }
            // A move event at the press point does not count as motion.
            if (mouse->globalPosition().toPoint() == movePressAt_)
                return true;
            movePending_ = false;
            if (QWindow* window = windowHandle())
                window->startSystemMove();
            return true;
        case QEvent::MouseButtonRelease:
            if (mouse->button() == Qt::LeftButton && movePending_) {
                movePending_ = false;
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}
