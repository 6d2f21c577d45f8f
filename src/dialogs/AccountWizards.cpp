/*
 * Builds two paged account dialogs on FramelessDialog from shared helpers for edits, captcha
 * pictures, buttons and centred rows. Each SMS button has an SmsCountdown that drives its caption
 * from a TStepTimer. The caller sets `mobilephone` before the number page is first shown. Captcha
 * codes come from DrawCaptcha and are compared without regard to case. SMS sending and checking
 * run on the calling thread, and a QPointer is checked after each call. Only the last request,
 * ModifyMobile or CancelAccount, runs through runOnWorker, which disables the window until the
 * result reaches the main thread.
 */
#include "dialogs/AccountWizards.h"

#include "core/Gcommon.h"
#include "core/GeneralUtils.h"
#include "core/MessageSink.h"
#include "core/WorkerPool.h"
#include "dialogs/UFrmloginNew.h" // TStepTimer
#include "net/AccountSecurity.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// The idle caption of every SMS button; SmsCountdown::tick puts it back when the countdown ends.
const QString kSmsCaption = QStringLiteral("获取短信验证码");
const QString kNetworkFailure = QStringLiteral("网络异常，请重试");
// start() sets `left` to 120, so the first tick shows "119S", the 119th shows "1S" and the 120th
// stops the timer and restores the caption.
const int kCountdownSeconds = 120;

// A maxLength of 0 or less leaves the line edit's default length.
QLineEdit* makeEdit(QWidget* parent, const QString& prompt, int maxLength = 0)
{
    auto* e = new QLineEdit(parent);
    e->setPlaceholderText(prompt);
    if (maxLength > 0)
        e->setMaxLength(maxLength);
    e->setMinimumHeight(30);
    return e;
}

// `filter` receives the picture's mouse presses; each dialog passes itself, and its eventFilter
// redraws the captcha on a press.
QLabel* makeCaptchaPicture(QWidget* parent, QObject* filter)
{
    auto* l = new QLabel(parent);
    l->setFixedSize(100, 32);
    l->setCursor(Qt::PointingHandCursor);
    l->installEventFilter(filter);
    return l;
}

// Not auto-default, so Enter in a field is handled by the returnPressed connections each dialog
// makes rather than by a focused button.
QPushButton* makeButton(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setAutoDefault(false);
    b->setMinimumSize(100, 32);
    return b;
}

// Equal stretches on both sides centre the widgets; the row has no parent until the caller adds it
// to a layout.
QHBoxLayout* centred(std::initializer_list<QWidget*> widgets)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(20);
    row->addStretch(1);
    for (QWidget* w : widgets)
        row->addWidget(w);
    row->addStretch(1);
    return row;
}

// An empty code never matches, so nothing passes before a captcha has been drawn; "ab3k" matches a
// code "AB3K".
bool sameCaptcha(const QString& entry, const QString& code)
{
    return !code.isEmpty() && entry.toUpper() == code.toUpper();
}

// A final request on a worker; `done` runs on the main thread while the
// window lives, with the result and the server's message.
void runOnWorker(QWidget* window, std::function<bool(QString&)> request,
                 std::function<void(bool, const QString&)> done)
{
    // The window stays disabled until `done` runs, which is what the isEnabled guards in okClicked
    // and submitClicked rely on.
    QPointer<QWidget> alive(window);
    window->setEnabled(false);
    AppWorkers().post([alive, request = std::move(request), done = std::move(done)] {
        // The worker fills this string and the main-thread lambda reads it, both holding the same
        // shared pointer.
        auto message = std::make_shared<QString>();
        const bool ok = request(*message);
        AppWorkers().postToMain([alive, ok, message, done] {
            // When the window was destroyed meanwhile, neither re-enabling nor `done` happens.
            if (!alive)
                return;
            alive->setEnabled(true);
            done(ok, *message);
        });
    });
}

} // namespace

// "13812345678" becomes "138*****678"; a 6-character number is returned unchanged, and "1234567"
// becomes "123*****567", longer than its input.
QString MaskedMobile(const QString& mobile)
{
    if (mobile.size() < 7)
        return mobile;
    return mobile.left(3) + QStringLiteral("*****") + mobile.right(3);
}

// --- Countdown --------------------------------------------------------------

SmsCountdown::SmsCountdown(QPushButton* button, bool manual, QObject* parent)
    : QObject(parent)
    , button_(button)
{
    // Ticks once a second; the timer is a child of the countdown and is destroyed with it.
    timer = new TStepTimer(1000, manual, this);
    connect(timer, &TStepTimer::timeout, this, &SmsCountdown::tick);
}

void SmsCountdown::start()
{
    left = kCountdownSeconds;
    timer->start();
}

// True from start() until the tick that brings `left` to 0; the SMS handlers ignore clicks while
// it is true.
bool SmsCountdown::running() const
{
    return timer->isActive();
}

// The button's text is not changed by start(), so it keeps its caption for the first second, until
// this first tick shows "119S".
void SmsCountdown::tick()
{
    --left;
    if (left > 0) {
        button_->setText(QString::number(left) + QStringLiteral("S"));
        return;
    }
    timer->stop();
    button_->setText(kSmsCaption);
}

// --- Mobile change ----------------------------------------------------------

TFrmmobile::TFrmmobile(TSession& session, QWidget* parent, bool manualTimers)
    : FramelessDialog(QSize(520, 380), parent), session_(session)
{
    setObjectName(QStringLiteral("TFrmmobile"));
    setWindowTitle(QStringLiteral("Velquora－修改手机号"));
    auto* root = new QVBoxLayout(body());
    root->setContentsMargins(40, 20, 40, 20);
    // Page 0 checks the old number and page 1 takes the new one; only nextClicked moves from 0 to
    // 1.
    pages = new QStackedWidget(body());
    root->addWidget(pages);

    auto* page1 = new QWidget(pages);
    auto* g1 = new QGridLayout(page1);
    g1->setColumnStretch(1, 1);
    lblOldMobile = new QLabel(page1);
    lblOldMobile->setTextFormat(Qt::PlainText);
    edtCaptcha1 = makeEdit(page1, QStringLiteral("请输入图形验证码"), 11);
    imgCaptcha1 = makeCaptchaPicture(page1, this);
    edtSms1 = makeEdit(page1, QStringLiteral("请输入短信验证码"), 10);
    btnSms1 = makeButton(kSmsCaption, page1);
    g1->addWidget(new QLabel(QStringLiteral("当前手机号"), page1), 0, 0);
    g1->addWidget(lblOldMobile, 0, 1, 1, 2);
    g1->addWidget(new QLabel(QStringLiteral("图形验证码"), page1), 1, 0);
    g1->addWidget(edtCaptcha1, 1, 1);
    g1->addWidget(imgCaptcha1, 1, 2);
    g1->addWidget(new QLabel(QStringLiteral("短信验证码"), page1), 2, 0);
    g1->addWidget(edtSms1, 2, 1);
    g1->addWidget(btnSms1, 2, 2);
    g1->setRowStretch(3, 1);
    btnCancel1 = makeButton(QStringLiteral("取消"), page1);
    btnNext = makeButton(QStringLiteral("下一步"), page1);
    g1->addLayout(centred({btnCancel1, btnNext}), 4, 0, 1, 3);
    pages->addWidget(page1);

    auto* page2 = new QWidget(pages);
    auto* g2 = new QGridLayout(page2);
    g2->setColumnStretch(1, 1);
    edtNewMobile = makeEdit(page2, QStringLiteral("请输入新手机号码"), 20);
    edtCaptcha2 = makeEdit(page2, QStringLiteral("请输入图形验证码"), 11);
    imgCaptcha2 = makeCaptchaPicture(page2, this);
    edtSms2 = makeEdit(page2, QStringLiteral("请输入短信验证码"), 10);
    btnSms2 = makeButton(kSmsCaption, page2);
    g2->addWidget(new QLabel(QStringLiteral("新手机号"), page2), 0, 0);
    g2->addWidget(edtNewMobile, 0, 1, 1, 2);
    g2->addWidget(new QLabel(QStringLiteral("图形验证码"), page2), 1, 0);
    g2->addWidget(edtCaptcha2, 1, 1);
    g2->addWidget(imgCaptcha2, 1, 2);
    g2->addWidget(new QLabel(QStringLiteral("短信验证码"), page2), 2, 0);
    g2->addWidget(edtSms2, 2, 1);
    g2->addWidget(btnSms2, 2, 2);
    g2->setRowStretch(3, 1);
    btnCancel2 = makeButton(QStringLiteral("取消"), page2);
    btnOk = makeButton(QStringLiteral("确定"), page2);
    g2->addLayout(centred({btnCancel2, btnOk}), 4, 0, 1, 3);
    pages->addWidget(page2);

    // One countdown per page, so the old-number and new-number buttons count down independently.
    countdown1 = new SmsCountdown(btnSms1, manualTimers, this);
    countdown2 = new SmsCountdown(btnSms2, manualTimers, this);
    connect(btnSms1, &QPushButton::clicked, this, &TFrmmobile::sms1Clicked);
    connect(btnNext, &QPushButton::clicked, this, &TFrmmobile::nextClicked);
    // Enter in an SMS field acts as Next on page 0 and as OK on page 1.
    connect(edtSms1, &QLineEdit::returnPressed, this, &TFrmmobile::nextClicked);
    connect(btnSms2, &QPushButton::clicked, this, &TFrmmobile::sms2Clicked);
    connect(btnOk, &QPushButton::clicked, this, &TFrmmobile::okClicked);
    connect(edtSms2, &QLineEdit::returnPressed, this, &TFrmmobile::okClicked);
    connect(btnCancel1, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnCancel2, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmmobile::showEvent(QShowEvent* event)
{
    // Only the first show resets the page, draws captcha 1 and fills the masked number;
    // `mobilephone` must be set before that.
    if (!shown_) {
        shown_ = true;
        pages->setCurrentIndex(0);
        checkcode1 = DrawCaptcha(imgCaptcha1);
        lblOldMobile->setText(MaskedMobile(mobilephone));
    }
    FramelessDialog::showEvent(event);
}

bool TFrmmobile::eventFilter(QObject* watched, QEvent* event)
{
    // A press on either picture draws a new captcha, stores its code and consumes the press;
    // everything else goes to the base class.
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == imgCaptcha1) {
            checkcode1 = DrawCaptcha(imgCaptcha1);
            return true;
        }
        if (watched == imgCaptcha2) {
            checkcode2 = DrawCaptcha(imgCaptcha2);
            return true;
        }
    }
    return FramelessDialog::eventFilter(watched, event);
}

void TFrmmobile::sms1Clicked()
{
    // While the countdown runs, no second SMS can be requested.
    if (countdown1->running())
        return;
    if (mobilephone.isEmpty()) {
        ShowShortMessage(QStringLiteral("手机号码不能为空"), 1500);
        // Without a current number the wizard cannot proceed, so the dialog is rejected.
        reject();
        return;
    }
    if (!sameCaptcha(edtCaptcha1->text(), checkcode1)) {
        ShowShortMessage(QStringLiteral("图形验证码错误"), 1500);
        return;
    }
    QPointer<TFrmmobile> alive(this);
    // The dialog may be gone once SendValidateSms returns, so `alive` is checked before any member
    // is touched; on failure the countdown does not start.
    if (!SendValidateSms(mobilephone, QString::fromLatin1(account::kSmsOldMobile)) || !alive)
        return;
    edtSms1->clear();
    countdown1->start();
}

void TFrmmobile::nextClicked()
{
    if (!sameCaptcha(edtCaptcha1->text(), checkcode1)) {
        ShowShortMessage(QStringLiteral("图形验证码不正确"), 1500);
        return;
    }
    if (edtSms1->text().trimmed().isEmpty()) {
        ShowShortMessage(QStringLiteral("短信验证码不能为空"), 1500);
        return;
    }
    QPointer<TFrmmobile> alive(this);
    const QString code = edtSms1->text();
    // Only after the server accepts the code is it kept in oldCode, which ModifyMobileBody needs,
    // and page 1 is shown with a fresh captcha.
    if (!CheckSendSms(mobilephone, QString::fromLatin1(account::kSmsOldMobile), code) || !alive)
        return;
    oldCode = code;
    pages->setCurrentIndex(1);
    checkcode2 = DrawCaptcha(imgCaptcha2);
    edtNewMobile->setFocus();
}

void TFrmmobile::sms2Clicked()
{
    if (countdown2->running())
        return;
    const QString mobile = edtNewMobile->text().trimmed();
    if (mobile.isEmpty()) {
        ShowShortMessage(QStringLiteral("手机号码不能为空"), 1500);
        return;
    }
    QPointer<TFrmmobile> alive(this);
    bool isFree = true;
    // isFree starts true, so a failing ValidateMobile does not block; only a successful check that
    // reports the number taken refuses it.
    if (ValidateMobile(mobile, isFree) && !isFree) {
        if (alive)
            ShowShortMessage(QStringLiteral("手机号码已存在"), 1500);
        return;
    }
    // ValidateMobile may also outlive the dialog, so `alive` is checked even when the number is
    // free.
    if (!alive)
        return;
    if (!sameCaptcha(edtCaptcha2->text(), checkcode2)) {
        ShowShortMessage(QStringLiteral("图形验证码错误"), 1500);
        return;
    }
    // The code goes to the new number, under the bind purpose rather than the old-number one.
    if (!SendValidateSms(mobile, QString::fromLatin1(account::kSmsBindMobile)) || !alive)
        return;
    edtSms2->clear();
    countdown2->start();
}

void TFrmmobile::okClicked()
{
    // Ignores a call arriving while the worker request is pending and the window is disabled, so
    // the change is not sent twice.
    if (!isEnabled())
        return;
    const QString newMobile = edtNewMobile->text().trimmed();
    if (newMobile.isEmpty()) {
        ShowShortMessage(QStringLiteral("手机号码不正确"), 1500);
        return;
    }
    if (!sameCaptcha(edtCaptcha2->text(), checkcode2)) {
        ShowShortMessage(QStringLiteral("图形验证码不正确"), 1500);
        return;
    }
    const QString newCode = edtSms2->text().trimmed();
    if (newCode.isEmpty()) {
        ShowShortMessage(QStringLiteral("短信验证码不能为空"), 1500);
        return;
    }
    // The body is built on the main thread and copied into the worker lambda, so the worker reads
    // no widgets.
    const QString body = account::ModifyMobileBody(mobilephone, oldCode, newMobile, newCode);
    QPointer<TFrmmobile> self(this);
    runOnWorker(
        this, [body](QString& message) { return ModifyMobile(body, message); },
        [self, newMobile](bool ok, const QString& message) {
            if (!self)
                return;
            // An empty server message is shown as the generic network failure text.
            if (!ok) {
                ShowMsg(message.isEmpty() ? kNetworkFailure : message, 2);
                return;
            }
            ShowMsg(QStringLiteral("修改成功"), 1);
            // `session_` is a reference taken at construction, so the session must outlive the
            // dialog.
            self->session_.user.userNo_mobile = newMobile;
            if (self)
                self->accept();
        });
}

// --- Cancellation -----------------------------------------------------------

TFrmcancellation::TFrmcancellation(QWidget* parent, bool manualTimers)
    : FramelessDialog(QSize(560, 460), parent)
{
    setObjectName(QStringLiteral("TFrmcancellation"));
    setWindowTitle(QStringLiteral("Velquora－注销帐号"));
    auto* root = new QVBoxLayout(body());
    root->setContentsMargins(40, 20, 40, 20);
    // Pages: 0 explanation, 1 SMS code, 2 reason, 3 done.
    pages = new QStackedWidget(body());
    root->addWidget(pages);

    // Page 0.
    auto* page0 = new QWidget(pages);
    auto* v0 = new QVBoxLayout(page0);
    auto* explanation = new QLabel(page0);
    explanation->setWordWrap(true);
    explanation->setTextFormat(Qt::RichText);
    explanation->setText(QStringLiteral(
        "<h3>注销账号前请确认</h3>"
        "<p>1. 注销后，账号将无法登录，绑定的手机号、微信和QQ将被解除。</p>"
        "<p>2. 个人话术库、快捷短语、附件等数据将被删除，且无法恢复。</p>"
        "<p>3. 如账号属于团队，注销后将退出团队，团队话术不受影响。</p>"
        "<p>4. 注销需通过当前绑定手机号的短信验证。</p>"));
    chkRead = new QCheckBox(QStringLiteral("我已认真阅读注销账号相关说明"), page0);
    btnAgree = makeButton(QStringLiteral("同意"), page0);
    // Stays disabled until chkRead is checked, through the toggled connection below.
    btnAgree->setEnabled(false);
    v0->addWidget(explanation, 1);
    v0->addWidget(chkRead);
    v0->addLayout(centred({btnAgree}));
    pages->addWidget(page0);

    // Page 1.
    auto* page1 = new QWidget(pages);
    auto* g1 = new QGridLayout(page1);
    g1->setColumnStretch(1, 1);
    lblMobile = new QLabel(page1);
    lblMobile->setTextFormat(Qt::PlainText);
    edtCaptcha = makeEdit(page1, QStringLiteral("请输入图形验证码"), 11);
    imgCaptcha = makeCaptchaPicture(page1, this);
    edtSms = makeEdit(page1, QStringLiteral("请输入短信验证码"), 10);
    btnSms = makeButton(kSmsCaption, page1);
    g1->addWidget(new QLabel(QStringLiteral("手机号"), page1), 0, 0);
    g1->addWidget(lblMobile, 0, 1, 1, 2);
    g1->addWidget(new QLabel(QStringLiteral("图形验证码"), page1), 1, 0);
    g1->addWidget(edtCaptcha, 1, 1);
    g1->addWidget(imgCaptcha, 1, 2);
    g1->addWidget(new QLabel(QStringLiteral("短信验证码"), page1), 2, 0);
    g1->addWidget(edtSms, 2, 1);
    g1->addWidget(btnSms, 2, 2);
    g1->setRowStretch(3, 1);
    btnConfirmCode = makeButton(QStringLiteral("确定"), page1);
    g1->addLayout(centred({btnConfirmCode}), 4, 0, 1, 3);
    pages->addWidget(page1);

    // Page 2.
    auto* page2 = new QWidget(pages);
    auto* v2 = new QVBoxLayout(page2);
    memReason = new QPlainTextEdit(page2);
    memReason->setPlaceholderText(QStringLiteral("请输入注销原因，200个字以内"));
    btnSubmit = makeButton(QStringLiteral("确定"), page2);
    v2->addWidget(new QLabel(QStringLiteral("注销原因"), page2));
    v2->addWidget(memReason, 1);
    v2->addLayout(centred({btnSubmit}));
    pages->addWidget(page2);

    // Page 3.
    auto* page3 = new QWidget(pages);
    auto* v3 = new QVBoxLayout(page3);
    auto* doneText = new QLabel(QStringLiteral("注销成功"), page3);
    doneText->setAlignment(Qt::AlignCenter);
    QFont big = doneText->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    doneText->setFont(big);
    auto* doneIcon = new QLabel(page3);
    doneIcon->setAlignment(Qt::AlignCenter);
    doneIcon->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(48, 48));
    btnDone = makeButton(QStringLiteral("确定"), page3);
    v3->addStretch(1);
    v3->addWidget(doneIcon);
    v3->addWidget(doneText);
    v3->addStretch(1);
    v3->addLayout(centred({btnDone}));
    pages->addWidget(page3);

    countdown = new SmsCountdown(btnSms, manualTimers, this);
    connect(chkRead, &QCheckBox::toggled, btnAgree, &QWidget::setEnabled);
    // showPage(1) draws the captcha and fills the masked number, so `mobilephone` must be set
    // before Agree is clicked.
    connect(btnAgree, &QPushButton::clicked, this, [this] { showPage(1); });
    connect(btnSms, &QPushButton::clicked, this, &TFrmcancellation::smsClicked);
    connect(btnConfirmCode, &QPushButton::clicked, this, &TFrmcancellation::confirmCodeClicked);
    connect(edtSms, &QLineEdit::returnPressed, this, &TFrmcancellation::confirmCodeClicked);
    connect(btnSubmit, &QPushButton::clicked, this, &TFrmcancellation::submitClicked);
    connect(btnDone, &QPushButton::clicked, this, &QDialog::accept);
    // The reason has at most 200 characters.
    connect(memReason, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = memReason->toPlainText();
        if (text.size() > 200) {
            // setPlainText emits textChanged again, and that second pass finds 200 characters and
            // stops; pasting 250 keeps the first 200, and the cursor is put back at the end.
            memReason->setPlainText(text.left(200));
            QTextCursor c = memReason->textCursor();
            c.movePosition(QTextCursor::End);
            memReason->setTextCursor(c);
        }
    });
    // On the last page the close button confirms, as its OK does.
    disconnect(btnClose, nullptr, this, nullptr);
    connect(btnClose, &QToolButton::clicked, this, [this] {
        if (pages->currentIndex() == 3)
            accept();
        else
            reject();
    });
    pages->setCurrentIndex(0);
}

void TFrmcancellation::showPage(int page)
{
    pages->setCurrentIndex(page);
    // A new captcha is drawn each time page 1 is shown.
    if (page == 1) {
        checkcode = DrawCaptcha(imgCaptcha);
        lblMobile->setText(MaskedMobile(mobilephone));
    }
}

bool TFrmcancellation::eventFilter(QObject* watched, QEvent* event)
{
    // Only presses on the captcha picture are consumed; other events go to the base class.
    if (watched == imgCaptcha && event->type() == QEvent::MouseButtonPress) {
        checkcode = DrawCaptcha(imgCaptcha);
        return true;
    }
    return FramelessDialog::eventFilter(watched, event);
}

void TFrmcancellation::smsClicked()
{
    if (countdown->running())
        return;
    // Without a current number the cancellation cannot proceed, so the dialog is rejected.
    if (mobilephone.isEmpty()) {
        ShowMsg(QStringLiteral("手机号码不能为空"), 2);
        reject();
        return;
    }
    if (!sameCaptcha(edtCaptcha->text(), checkcode)) {
        ShowMsg(QStringLiteral("图形验证码不正确"), 2);
        return;
    }
    QPointer<TFrmcancellation> alive(this);
    // The dialog may be gone once SendValidateSms returns, so `alive` is checked before the field
    // is cleared and the countdown started.
    if (!SendValidateSms(mobilephone, QString::fromLatin1(account::kSmsCancel)) || !alive)
        return;
    edtSms->clear();
    countdown->start();
}

void TFrmcancellation::confirmCodeClicked()
{
    if (!sameCaptcha(edtCaptcha->text(), checkcode)) {
        ShowMsg(QStringLiteral("图形验证码不正确"), 2);
        return;
    }
    if (edtSms->text().trimmed().isEmpty()) {
        ShowMsg(QStringLiteral("短信验证码不能为空"), 2);
        return;
    }
    QPointer<TFrmcancellation> alive(this);
    // Page 2 is reached only after the server accepts the code; `alive` guards against the dialog
    // having been destroyed during the call.
    if (!CheckSendSms(mobilephone, QString::fromLatin1(account::kSmsCancel), edtSms->text()) || !alive)
        return;
    showPage(2);
}

void TFrmcancellation::submitClicked()
{
    // Ignores a call while the worker request is pending, so the cancellation is not sent twice.
    if (!isEnabled())
        return;
    const QString reason = memReason->toPlainText().trimmed();
    if (reason.isEmpty()) {
        ShowMsg(QStringLiteral("请填写注销原因"), 2);
        return;
    }
    // Empty checkcode or mobilephone means the code pages were never completed, so the dialog
    // gives up and rejects.
    if (checkcode.isEmpty() || mobilephone.isEmpty()) {
        ShowMsg(QStringLiteral("注销失败"), 2);
        reject();
        return;
    }
    // The memo holds LF line ends; the server's text has CR LF.
    QString serverReason = reason;
    // Normalising CR LF to LF first keeps an existing CR LF from becoming CR CR LF: "a\r\nb\nc"
    // becomes "a\nb\nc" and then "a\r\nb\r\nc".
    serverReason.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    serverReason.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // The SMS code is read again from edtSms, the same field that confirmCodeClicked checked with
    // the server.
    const QString body = account::CancelAccountBody(mobilephone, edtSms->text(), serverReason);
    QPointer<TFrmcancellation> self(this);
    runOnWorker(
        this, [body](QString& message) { return CancelAccount(body, message); },
        [self](bool ok, const QString& message) {
            if (!self)
                return;
            // Success shows page 3, where both OK and the close button accept the dialog.
            if (ok)
                self->showPage(3);
            else
                ShowMsg(message.isEmpty() ? kNetworkFailure : message, 2);
        });
}
