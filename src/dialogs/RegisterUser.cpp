/*
 * Runs one dialog for five account tasks, chosen by iType before it is shown: 1 forgotten
 * password, 2 two-step sign-up, 3 binding a mobile, 4 changing the password, and any other value
 * changing the account name. Each task has its own page in a stack. The first show runs prepare
 * once to pick the page, the title, the buttons and a fresh captcha. The right button runs the
 * page's checks, which mark each field with a tick or a warning and remember the first field that
 * failed, then submits through the account call and accepts on success. The SMS button sends a
 * code and starts a one-second countdown on its own caption.
 */
#include "dialogs/RegisterUser.h"

#include "core/GeneralUtils.h"
#include "core/MessageSink.h"
#include "dialogs/UFrmloginNew.h" // TStepTimer
#include "net/AccountSecurity.h"

#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const QColor kTipColour(0x30, 0xCF, 0xAE);
const QColor kErrorColour(Qt::red);
// These rule texts sit in green under the name and password fields until a check turns them red.
const QString kNameRule = QStringLiteral("5~16位大小写字母、数字自由组合,不支持纯数字、纯字母");
const QString kPasswordRule =
    QStringLiteral("密码以6~18位大小写字母、数字、特殊符号自由组合,不支持纯数字、纯字母、纯特殊符号!");
const QString kSmsCaption = QStringLiteral("获取短信验证码");

// The small pictures beside a checked field: a green tick, a warning sign.
QPixmap tickPicture()
{
    // The 14×14 size matches the fixed size makeIcon gives the icon labels.
    QPixmap p(14, 14);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(kTipColour);
    g.setPen(Qt::NoPen);
    g.drawEllipse(0, 0, 14, 14);
    g.setPen(QPen(Qt::white, 2));
    g.drawPolyline(QPolygonF({QPointF(3.5, 7), QPointF(6, 9.5), QPointF(10.5, 4.5)}));
    return p;
}

QPixmap warningPicture()
{
    QPixmap p(14, 14);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(QColor(0xF5, 0x6C, 0x6C));
    g.setPen(Qt::NoPen);
    g.drawPolygon(QPolygonF({QPointF(7, 0.5), QPointF(13.5, 13), QPointF(0.5, 13)}));
    g.setPen(QPen(Qt::white, 1.6));
    g.drawLine(QPointF(7, 4.5), QPointF(7, 9));
    g.drawPoint(QPointF(7, 11));
    return p;
}

void setTipColour(QLabel* tip, const QColor& colour)
{
    QPalette p = tip->palette();
    p.setColor(QPalette::WindowText, colour);
    tip->setPalette(p);
}

// A maxLength of 0 leaves the edit's default limit; the password fields pass 0.
QLineEdit* makeEdit(QWidget* parent, const QString& prompt, int maxLength, bool password = false)
{
    auto* e = new QLineEdit(parent);
    e->setPlaceholderText(prompt);
    if (maxLength > 0)
        e->setMaxLength(maxLength);
    if (password)
        e->setEchoMode(QLineEdit::Password);
    e->setMinimumHeight(30);
    return e;
}

QLabel* makeTip(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    setTipColour(l, kTipColour);
    // Tips start hidden; addPasswordRows and addNameRow show theirs at once with the rule text.
    l->hide();
    return l;
}

QLabel* makeIcon(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setFixedSize(14, 14);
    l->hide();
    return l;
}

void failureBox(const QString& message)
{
    // A blank or whitespace-only message is replaced by a generic network-error text.
    ShowMsgDialog(QStringLiteral("提示"), message.trimmed().isEmpty() ? QStringLiteral("网络异常，请重试") : message, 0,
                  QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("1"));
}

} // namespace

TRegisterUserFrm::TRegisterUserFrm(QWidget* parent, bool manualTimers)
    : FramelessDialog(QSize(550, 520), parent)
{
    setObjectName(QStringLiteral("TRegisterUserFrm"));
    auto* root = new QVBoxLayout(body());
    root->setContentsMargins(40, 20, 40, 20);
    pages = new QStackedWidget(body());
    root->addWidget(pages, 1);

    // 1 forgotten password.
    pnlForget = makeCodePanel(forget, true);
    addPasswordRows(pnlForget, forgetPassword, QStringLiteral("设置新密码*"), QStringLiteral("请输入登录新密码"),
                    QStringLiteral("确认新密码*"), QStringLiteral("请再次输入登录新密码"));
    // 2 sign-up, step 1 and step 2.
    pnlRegister1 = makeCodePanel(register1, false);
    edit_RegisterUser_PhoneNo = register1.mobile;
    {
        // The agreement row goes on the grid's next free row, under the field column and spanning
        // three columns.
        auto* grid = static_cast<QGridLayout*>(pnlRegister1->layout());
        auto* row = new QHBoxLayout;
        chkAgreement = new QCheckBox(pnlRegister1);
        chkAgreement->setChecked(true);
        lblAgreement = new QLabel(QStringLiteral("<a href=\"#\">我已阅读并同意《用户使用许可协议》</a>"), pnlRegister1);
        row->addWidget(chkAgreement);
        row->addWidget(lblAgreement, 1);
        grid->addLayout(row, grid->rowCount(), 1, 1, 3);
        // The link opens the agreement modally on its own; the checkbox starts checked either way.
        connect(lblAgreement, &QLabel::linkActivated, this, [this] {
            TRegisterAgreementFrm agreement(this);
            agreement.exec();
        });
    }
    pnlRegister2 = new QWidget(pages);
    pnlRegister2->setLayout(new QGridLayout);
    addNameRow(pnlRegister2, register2Name);
    addPasswordRows(pnlRegister2, register2Password, QStringLiteral("设置密码*"), QStringLiteral("请输入登录密码"),
                    QStringLiteral("确认密码*"), QStringLiteral("请再次输入登录密码"));
    // These aliases are the fields RunRegisterUser reads after a successful sign-up.
    edit_RegisterUser2_UserNo = register2Name.name;
    edit_RegisterUser2_NewPaw2 = register2Password.confirm;
    // 3 bind a mobile.
    pnlBind = makeCodePanel(bind, false);
    lblBindTip = new QLabel(QStringLiteral("亲，因微信、QQ版本升级存在扫码登录延迟等问题，建议绑定手机号完善账号信息，防止后期平台调整数据丢失"),
                            pnlBind);
    lblBindTip->setWordWrap(true);
    lblBindTip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTipColour(lblBindTip, QColor(0x33, 0x33, 0x33));
    {
        auto* grid = static_cast<QGridLayout*>(pnlBind->layout());
        grid->addWidget(lblBindTip, grid->rowCount(), 0, 1, 4);
    }
    // 4 password, 5 account name.
    pnlPassword = new QWidget(pages);
    pnlPassword->setLayout(new QGridLayout);
    addPasswordRows(pnlPassword, changePassword, QStringLiteral("设置新密码*"), QStringLiteral("请输入登录新密码"),
                    QStringLiteral("确认新密码*"), QStringLiteral("请再次输入登录新密码"));
    pnlName = new QWidget(pages);
    pnlName->setLayout(new QGridLayout);
    addNameRow(pnlName, changeName);
    for (QWidget* panel : {pnlForget, pnlRegister1, pnlRegister2, pnlBind, pnlPassword, pnlName}) {
        // A stretching empty row under each panel's last row keeps the rows packed at the top.
        // prepare and showStep pick pages by widget, so the order they are added in does not
        // matter.
        static_cast<QGridLayout*>(panel->layout())->setRowStretch(static_cast<QGridLayout*>(panel->layout())->rowCount(), 1);
        pages->addWidget(panel);
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(20);
    buttons->addStretch(1);
    btnLeft = new QPushButton(QStringLiteral("取消"), body());
    btnLeft->setObjectName(QStringLiteral("btnLeft"));
    btnRight = new QPushButton(QStringLiteral("确定"), body());
    btnRight->setObjectName(QStringLiteral("btnRight"));
    for (QPushButton* b : {btnLeft, btnRight}) {
        b->setAutoDefault(false);
        b->setMinimumSize(100, 32);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    root->addLayout(buttons);
    connect(btnLeft, &QPushButton::clicked, this, &TRegisterUserFrm::leftClicked);
    connect(btnRight, &QPushButton::clicked, this, &TRegisterUserFrm::rightClicked);

    // Steps every 1000 ms; manualTimers is passed on to TStepTimer.
    countdown = new TStepTimer(1000, manualTimers, this);
    connect(countdown, &TStepTimer::timeout, this, &TRegisterUserFrm::countdownTick);
}

QWidget* TRegisterUserFrm::makeCodePanel(CodeFields& f, bool starred)
{
    // Makes three rows: mobile, captcha with its picture, and SMS code with the send button. Under
    // each row, a tip row across columns 1–2 holds the icon and the text. `starred` adds "*" to
    // the labels, which only the forgotten-password page asks for.
    auto* panel = new QWidget(pages);
    auto* grid = new QGridLayout(panel);
    grid->setColumnStretch(1, 1);
    const QString star = starred ? QStringLiteral("*") : QString();
    auto addRow = [&](const QString& label, QWidget* field, QWidget* extra, QLabel*& tip, QLabel*& icon) {
        const int row = grid->rowCount();
        grid->addWidget(new QLabel(label, panel), row, 0);
        grid->addWidget(field, row, 1);
        if (extra)
            grid->addWidget(extra, row, 2);
        icon = makeIcon(panel);
        tip = makeTip(panel);
        auto* tipRow = new QHBoxLayout;
        tipRow->addWidget(icon);
        tipRow->addWidget(tip, 1);
        grid->addLayout(tipRow, row + 1, 1, 1, 2);
    };
    f.mobile = makeEdit(panel, QStringLiteral("请输入手机号"), 40);
    addRow(QStringLiteral("手机号") + star, f.mobile, nullptr, f.mobileTip, f.mobileIcon);
    f.captcha = makeEdit(panel, QStringLiteral("请输入图形验证码"), 11);
    f.captchaPicture = new QLabel(panel);
    f.captchaPicture->setFixedSize(100, 32);
    f.captchaPicture->setCursor(Qt::PointingHandCursor);
    // The dialog filters the picture's events, so a click on it draws a new captcha (see
    // eventFilter).
    f.captchaPicture->installEventFilter(this);
    addRow(QStringLiteral("图形验证码") + star, f.captcha, f.captchaPicture, f.captchaTip, f.captchaIcon);
    f.sms = makeEdit(panel, QStringLiteral("请输入短信验证码"), 10);
    f.smsButton = new QPushButton(kSmsCaption, panel);
    f.smsButton->setAutoDefault(false);
    f.smsButton->setMinimumWidth(100);
    connect(f.smsButton, &QPushButton::clicked, this, &TRegisterUserFrm::smsClicked);
    addRow(QStringLiteral("短信验证码") + star, f.sms, f.smsButton, f.smsTip, f.smsIcon);
    return panel;
}

void TRegisterUserFrm::addPasswordRows(QWidget* panel, PasswordFields& f, const QString& label1, const QString& prompt1,
                                       const QString& label2, const QString& prompt2)
{
    auto* grid = static_cast<QGridLayout*>(panel->layout());
    grid->setColumnStretch(1, 1);
    int row = grid->rowCount();
    f.password = makeEdit(panel, prompt1, 0, true);
    grid->addWidget(new QLabel(label1, panel), row, 0);
    grid->addWidget(f.password, row, 1, 1, 2);
    f.passwordIcon = makeIcon(panel);
    f.passwordTip = makeTip(panel);
    f.passwordTip->setText(kPasswordRule);
    f.passwordTip->show();
    auto* tipRow = new QHBoxLayout;
    tipRow->addWidget(f.passwordIcon);
    tipRow->addWidget(f.passwordTip, 1);
    grid->addLayout(tipRow, row + 1, 1, 1, 2);
    // Skips the tip row just placed, so the confirm row goes below it.
    row += 2;
    f.confirm = makeEdit(panel, prompt2, 0, true);
    grid->addWidget(new QLabel(label2, panel), row, 0);
    grid->addWidget(f.confirm, row, 1, 1, 2);
    f.confirmIcon = makeIcon(panel);
    f.confirmTip = makeTip(panel);
    auto* tipRow2 = new QHBoxLayout;
    tipRow2->addWidget(f.confirmIcon);
    tipRow2->addWidget(f.confirmTip, 1);
    grid->addLayout(tipRow2, row + 1, 1, 1, 2);
}

void TRegisterUserFrm::addNameRow(QWidget* panel, NameFields& f)
{
    auto* grid = static_cast<QGridLayout*>(panel->layout());
    grid->setColumnStretch(1, 1);
    const int row = grid->rowCount();
    f.name = makeEdit(panel, QStringLiteral("请输入登录账号"), 16);
    grid->addWidget(new QLabel(QStringLiteral("账号名称"), panel), row, 0);
    grid->addWidget(f.name, row, 1, 1, 2);
    f.nameIcon = makeIcon(panel);
    f.nameTip = makeTip(panel);
    f.nameTip->setText(kNameRule);
    f.nameTip->show();
    auto* tipRow = new QHBoxLayout;
    tipRow->addWidget(f.nameIcon);
    tipRow->addWidget(f.nameTip, 1);
    grid->addLayout(tipRow, row + 1, 1, 1, 2);
}

void TRegisterUserFrm::showEvent(QShowEvent* event)
{
    // prepare runs only on the first show, so iType must be set before the dialog appears; later
    // shows keep the page.
    if (!prepared_)
        prepare();
    FramelessDialog::showEvent(event);
}

void TRegisterUserFrm::prepare()
{
    prepared_ = true;
    btnLeft->show();
    // Sign-up leaves the button texts to showStep. Types 3, 4 and default use shorter fixed sizes
    // because their pages have fewer rows. The default branch covers 5 and any other value.
    switch (iType) {
    case 1:
        setWindowTitle(QStringLiteral("Velquora－找回密码"));
        btnLeft->setText(QStringLiteral("取消"));
        btnRight->setText(QStringLiteral("确定"));
        pages->setCurrentWidget(pnlForget);
        newCaptcha(forget);
        break;
    case 2:
        setWindowTitle(QStringLiteral("Velquora－手机号注册"));
        newCaptcha(register1);
        showStep(1);
        break;
    case 3:
        setWindowTitle(QStringLiteral("Velquora－绑定手机号"));
        newCaptcha(bind);
        btnLeft->hide();
        btnRight->setText(QStringLiteral("确定"));
        setFixedSize(550, 438);
        pages->setCurrentWidget(pnlBind);
        break;
    case 4:
        setWindowTitle(QStringLiteral("Velquora－修改密码"));
        btnLeft->hide();
        btnRight->setText(QStringLiteral("确定"));
        setFixedSize(550, 300);
        pages->setCurrentWidget(pnlPassword);
        break;
    default:
        setWindowTitle(QStringLiteral("Velquora－修改账号名"));
        btnLeft->hide();
        btnRight->setText(QStringLiteral("确定"));
        setFixedSize(550, 250);
        pages->setCurrentWidget(pnlName);
        break;
    }
}

void TRegisterUserFrm::showStep(int step)
{
    iStep = step;
    if (step == 1) {
        btnLeft->setText(QStringLiteral("上一步"));
        // On step 1 the back button stays visible but disabled.
        btnLeft->setEnabled(false);
        btnRight->setText(QStringLiteral("下一步"));
        pages->setCurrentWidget(pnlRegister1);
    } else {
        btnLeft->setText(QStringLiteral("上一步"));
        btnLeft->setEnabled(true);
        btnRight->setText(QStringLiteral("确定"));
        pages->setCurrentWidget(pnlRegister2);
    }
}

void TRegisterUserFrm::newCaptcha(const CodeFields& f)
{
    // Only one CheckCode is kept, so checkCaptcha always compares with the last picture drawn on
    // any page.
    CheckCode = DrawCaptcha(f.captchaPicture);
}

bool TRegisterUserFrm::eventFilter(QObject* watched, QEvent* event)
{
    // A press on any page's captcha picture draws a new one, clears the entry, hides its marks and
    // swallows the press.
    if (event->type() == QEvent::MouseButtonPress) {
        for (CodeFields* f : {&forget, &register1, &bind}) {
            if (watched == f->captchaPicture) {
                newCaptcha(*f);
                f->captcha->clear();
                f->captchaTip->hide();
                f->captchaIcon->hide();
                return true;
            }
        }
    }
    return FramelessDialog::eventFilter(watched, event);
}

TRegisterUserFrm::CodeFields* TRegisterUserFrm::currentCodeFields()
{
    // Types 4 and above have no code fields, so smsClicked does nothing for them.
    switch (iType) {
    case 1:
        return &forget;
    case 2:
        return &register1;
    case 3:
        return &bind;
    default:
        return nullptr;
    }
}

// --- Checks ---------------------------------------------------------------

void TRegisterUserFrm::markError(QWidget* field, QLabel* tip, QLabel* icon, const QString& text)
{
    // Shows red text and a warning icon. Only the first field marked in a pass becomes
    // focusControl, because rightClicked and smsClicked clear it before their checks.
    tip->setText(text);
    setTipColour(tip, kErrorColour);
    tip->show();
    icon->setPixmap(warningPicture());
    icon->show();
    if (!focusControl)
        focusControl = field;
}

void TRegisterUserFrm::markOk(QLabel* tip, QLabel* icon, const QString& text)
{
    // With empty text the tip hides; the password and name checks pass their rule so it shows
    // again in green.
    setTipColour(tip, kTipColour);
    tip->setText(text);
    tip->setVisible(!text.isEmpty());
    icon->setPixmap(tickPicture());
    icon->show();
}

bool TRegisterUserFrm::checkMobile(const CodeFields& f)
{
    // ValidateMobile reports whether the number is free. The forgotten-password page needs a
    // number already in use; every other page needs a free one.
    const QString mobile = f.mobile->text().trimmed();
    if (mobile.isEmpty()) {
        markError(f.mobile, f.mobileTip, f.mobileIcon, QStringLiteral("手机号码不能为空！"));
        return false;
    }
    bool isFree = false;
    if (ValidateMobile(mobile, isFree)) {
        if (iType == 1 && isFree) {
            markError(f.mobile, f.mobileTip, f.mobileIcon, QStringLiteral("手机号码不存在！"));
            return false;
        }
        if (iType != 1 && !isFree) {
            markError(f.mobile, f.mobileTip, f.mobileIcon, QStringLiteral("手机号码已被使用！"));
            return false;
        }
    }
    markOk(f.mobileTip, f.mobileIcon);
    return true;
}

bool TRegisterUserFrm::checkCaptcha(const CodeFields& f)
{
    const QString entry = f.captcha->text().trimmed();
    if (entry.isEmpty()) {
        markError(f.captcha, f.captchaTip, f.captchaIcon, QStringLiteral("请填写图形验证码"));
        return false;
    }
    // The comparison ignores case, so "ab3D" matches a code drawn as "AB3d".
    if (entry.toUpper() != CheckCode.toUpper()) {
        markError(f.captcha, f.captchaTip, f.captchaIcon, QStringLiteral("请填写正确的图形验证码"));
        return false;
    }
    markOk(f.captchaTip, f.captchaIcon);
    return true;
}

bool TRegisterUserFrm::checkSms(const CodeFields& f)
{
    if (f.sms->text().trimmed().isEmpty()) {
        markError(f.sms, f.smsTip, f.smsIcon, QStringLiteral("请输入短信验证码！"));
        return false;
    }
    markOk(f.smsTip, f.smsIcon);
    return true;
}

bool TRegisterUserFrm::checkPasswords(const PasswordFields& f)
{
    // An empty password gets a message box rather than a tip. Spaces alone count as empty, yet the
    // confirm is compared with the untrimmed text.
    if (f.password->text().trimmed().isEmpty()) {
        if (!focusControl)
            focusControl = f.password;
        ShowMsg(QStringLiteral("密码不能为空"), 2);
        return false;
    }
    // Returns the password tip to the green rule after an earlier failure.
    markOk(f.passwordTip, f.passwordIcon, kPasswordRule);
    if (f.confirm->text() != f.password->text()) {
        markError(f.confirm, f.confirmTip, f.confirmIcon, QStringLiteral("两次输入的密码不一致"));
        return false;
    }
    markOk(f.confirmTip, f.confirmIcon);
    return true;
}

bool TRegisterUserFrm::checkName(const NameFields& f)
{
    // A false answer from CheckUserName is shown as a name already in use.
    if (!CheckUserName(f.name->text())) {
        markError(f.name, f.nameTip, f.nameIcon, QStringLiteral("账号名称已被使用"));
        return false;
    }
    markOk(f.nameTip, f.nameIcon, kNameRule);
    return true;
}

void TRegisterUserFrm::focusFirst()
{
    if (focusControl && focusControl->isVisible() && focusControl->isEnabled())
        focusControl->setFocus();
}

void TRegisterUserFrm::failed(const QString& message)
{
    failureBox(message);
}

bool TRegisterUserFrm::checksPassed(bool ok, const QPointer<TRegisterUserFrm>& alive)
{
    // The checks may call the server and open message boxes. If the dialog was destroyed
    // meanwhile, nothing more is done; otherwise a failed pass focuses the first marked field.
    if (!alive)
        return false;
    if (!ok) {
        focusFirst();
        return false;
    }
    return true;
}

void TRegisterUserFrm::submit(const std::function<bool(QString& message)>& call, const QString& doneText)
{
    // Runs the account call. On success it shows a short notice and then accepts; on failure it
    // shows the message box. Each step happens only while the dialog still exists.
    QPointer<TRegisterUserFrm> alive(this);
    QString message;
    if (call(message)) {
        if (!alive)
            return;
        ShowShortMessage(doneText, 1500);
        if (alive)
            accept();
    } else if (alive) {
        failed(message);
    }
}

// --- Submissions ----------------------------------------------------------

void TRegisterUserFrm::rightClicked()
{
    // Cleared so that the first failure of this pass takes the focus.
    focusControl = nullptr;
    QPointer<TRegisterUserFrm> alive(this);
    switch (iType) {
    case 1: {
        // Each result is combined after the call, so every check runs and every field gets its
        // mark even when an earlier one fails.
        bool ok = checkMobile(forget);
        ok = checkCaptcha(forget) && ok;
        ok = checkSms(forget) && ok;
        ok = checkPasswords(forgetPassword) && ok;
        if (!checksPassed(ok, alive))
            return;
        // A new captcha is drawn before submitting, so a later attempt has to enter the new code.
        newCaptcha(forget);
        submit(
            [this](QString& message) {
                return ResetPassword(forget.mobile->text().trimmed(), forget.sms->text().trimmed(),
                                     forgetPassword.password->text(), message);
            },
            QStringLiteral("密码修改成功！"));
        return;
    }
    case 2:
        if (iStep == 1) {
            bool ok = checkMobile(register1);
            ok = checkCaptcha(register1) && ok;
            ok = checkSms(register1) && ok;
            if (!checksPassed(ok, alive))
                return;
            newCaptcha(register1);
            // Step 1 verifies the SMS code with the server before moving on; the agreement box is
            // checked only after that succeeds.
            if (!CheckSendSms(register1.mobile->text().trimmed(), QString::fromLatin1(account::kSmsSignUp),
                              register1.sms->text().trimmed())) {
                if (!alive)
                    return;
                // Cleared again so the SMS field, not an earlier mark, gets the focus.
                focusControl = nullptr;
                markError(register1.sms, register1.smsTip, register1.smsIcon, QStringLiteral("验证码不正确！"));
                focusFirst();
                return;
            }
            if (!alive)
                return;
            if (!chkAgreement->isChecked()) {
                ShowMsgDialog(QStringLiteral("提示"), QStringLiteral("请勾选《用户使用许可协议》"), 0,
                              QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("1"));
                return;
            }
            showStep(2);
        } else {
            // Step 2 checks the mobile and SMS from step 1 again but not the captcha, which was
            // already redrawn.
            bool ok = checkMobile(register1);
            ok = checkSms(register1) && ok;
            ok = checkName(register2Name) && ok;
            ok = checkPasswords(register2Password) && ok;
            if (!checksPassed(ok, alive))
                return;
            submit(
                [this](QString& message) {
                    return UserRegister(register2Name.name->text(), register1.mobile->text().trimmed(),
                                        register1.sms->text().trimmed(), message, register2Password.password->text());
                },
                QStringLiteral("账号注册成功！"));
        }
        return;
    case 3: {
        bool ok = checkMobile(bind);
        ok = checkCaptcha(bind) && ok;
        ok = checkSms(bind) && ok;
        if (!checksPassed(ok, alive))
            return;
        newCaptcha(bind);
        submit(
            [this](QString& message) {
                return BindMobile(bind.mobile->text().trimmed(), bind.sms->text().trimmed(), message);
            },
            QStringLiteral("绑定成功！"));
        return;
    }
    case 4:
        if (!checksPassed(checkPasswords(changePassword), alive))
            return;
        submit([this](QString& message) { return ChangePassword(changePassword.password->text(), message); },
               QStringLiteral("密码修改成功！"));
        return;
    default:
        if (!checksPassed(checkName(changeName), alive))
            return;
        submit([this](QString& message) { return UpdateUserName(changeName.name->text(), message); },
               QStringLiteral("账号名修改成功！"));
        return;
    }
}

void TRegisterUserFrm::leftClicked()
{
    // On step 2 of sign-up the left button goes back to step 1; everywhere else it cancels.
    if (iType == 2 && iStep == 2)
        showStep(1);
    else
        reject();
}

void TRegisterUserFrm::smsClicked()
{
    // Ignored while a countdown runs or a code has already been sent and is still counting.
    if (countdown->isActive() || bSendCode)
        return;
    CodeFields* f = currentCodeFields();
    if (!f)
        return;
    focusControl = nullptr;
    QPointer<TRegisterUserFrm> alive(this);
    bool ok = checkMobile(*f);
    if (!alive)
        return;
    ok = checkCaptcha(*f) && ok;
    if (!ok) {
        focusFirst();
        return;
    }
    // The SMS type depends on the task: forgotten password, sign-up, or any other code page, which
    // is binding.
    const char* type = iType == 1 ? account::kSmsForgotten : iType == 2 ? account::kSmsSignUp : account::kSmsBindMobile;
    // If the send fails, no countdown starts and the button can be pressed again.
    if (!SendValidateSms(f->mobile->text().trimmed(), QString::fromLatin1(type)) || !alive)
        return;
    bSendCode = true;
    countingButton_ = f->smsButton;
    countdown->start();
}

void TRegisterUserFrm::countdownTick()
{
    QPushButton* button = countingButton_;
    // With no recorded button there is nothing to count down, so the timer stops.
    if (!button) {
        countdown->stop();
        return;
    }
    // The caption is read as the seconds left, without its " s". On the first tick the caption is
    // the send text, not a number, so left starts at 61 and shows "60 s". After "0 s" the next
    // tick reaches −1, puts back a caption and clears bSendCode.
    QString caption = button->text();
    caption.remove(QStringLiteral(" s"));
    bool number = false;
    int left = caption.toInt(&number);
    if (!number)
        left = 61;
    --left;
    if (left >= 0) {
        button->setText(QString::number(left) + QStringLiteral(" s"));
        return;
    }
    button->setText(QStringLiteral("获取验证码"));
    bSendCode = false;
    countdown->stop();
}

SignInCallbacks::RegisterResult RunRegisterUser(int iType, QWidget* popupParent, bool manualTimers)
{
    SignInCallbacks::RegisterResult result;
    // Deletion on close is turned off so the fields can still be read after exec. The QPointer
    // shows whether something else deleted the dialog during exec, in which case a default result
    // is returned.
    QPointer<TRegisterUserFrm> dialog = new TRegisterUserFrm(popupParent, manualTimers);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->iType = iType;
    const int answer = dialog->exec();
    if (!dialog)
        return result;
    // Credentials are read only for an accepted sign-up: the mobile trimmed, the account and
    // password as typed.
    result.ok = answer == QDialog::Accepted;
    if (result.ok && iType == 2) {
        result.mobile = dialog->edit_RegisterUser_PhoneNo->text().trimmed();
        result.account = dialog->edit_RegisterUser2_UserNo->text();
        result.password = dialog->edit_RegisterUser2_NewPaw2->text();
    }
    delete dialog;
    return result;
}

// --- Agreement ------------------------------------------------------------

QString RegisterAgreementText()
{
    // The text comes from a resource; if it cannot be opened the memo stays empty.
    QFile f(QStringLiteral(":/dialogs/agreement.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

TRegisterAgreementFrm::TRegisterAgreementFrm(QWidget* parent)
    : FramelessDialog(QSize(640, 560), parent)
{
    setObjectName(QStringLiteral("TRegisterAgreementFrm"));
    setWindowTitle(QStringLiteral("用户使用许可协议"));
    auto* root = new QVBoxLayout(body());
    root->setContentsMargins(20, 10, 20, 16);
    auto* memo = new QPlainTextEdit(body());
    memo->setReadOnly(true);
    memo->setFocusPolicy(Qt::NoFocus);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setPlainText(RegisterAgreementText());
    root->addWidget(memo, 1);
    btnOk = new QPushButton(QStringLiteral("我知道了"), body());
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setAutoDefault(false);
    btnOk->setMinimumSize(120, 32);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(btnOk);
    row->addStretch(1);
    root->addLayout(row);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
}
