#include "widgets/ShowMsgFrm.h"
#include "widgets/ButtonPictures.h"
#include "widgets/DialogKeys.h"
#include "widgets/WorkAreaFit.h"

#include "widgets/ShowShortMessageFrm.h"

#include "platform/Platform.h"

#include "core/Gcommon.h"
#include "core/ModalDialogs.h"
#include "core/RichText.h"
#include "core/UiHooks.h"
#include "core/WorkerPool.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <deque>

// Outside any namespace, as Q_INIT_RESOURCE requires: the icons live in a
// static library, whose resource object the linker keeps only when called.
static void InitWidgetsResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(widgets);
        return true;
    }();
    Q_UNUSED(done);
}

TShowMsgFrm* ShowMsgFrm = nullptr;
std::atomic<bool> ModalFormShowing{false};

namespace {

// The designed form, in pixels at scale 1.
constexpr int kFormWidth = 439;
constexpr int kFormHeight = 200;
constexpr int kTitleHeight = 40;
constexpr int kBarHeight = 45;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 30;
constexpr int kButtonTop = 8;
constexpr int kOkLeft = 341;
constexpr int kCancelLeft = 248;
constexpr int kCloseSize = 33;
constexpr int kCloseRight = 4;
constexpr int kTitleLeft = 14;
constexpr int kShadow = 12;
constexpr int kIconSize = 33;
constexpr int kIconTextGap = 20;
constexpr int kMsgLeft = 40;
constexpr int kMsgRight = 30;
constexpr int kCentredInnerMargin = 10;
constexpr int kSubMsgIndent = 63;
constexpr int kMaxCentredLength = 20;
constexpr int kMaxPaddedLength = 10;
constexpr int kIconCount = 4;

const QChar kWideChar(0x6211); // 我

int Scaled(double value, double scale)
{
    return qRound(value * scale);
}

int Px(double value)
{
    return Scaled(value, DpiScale);
}

// The title panel: a press on it drags the window.
class TitlePanel final : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            QFrame::mousePressEvent(event);
            return;
        }
        event->accept();
        QWidget* form = window();
        if (form->windowHandle() && form->windowHandle()->startSystemMove())
            return;
        // The window system cannot move it for us: follow the mouse.
        dragging_ = true;
        dragOffset_ = event->globalPosition().toPoint() - form->pos();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (dragging_ && (event->buttons() & Qt::LeftButton))
            window()->move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        dragging_ = false;
        event->accept();
    }

private:
    bool dragging_ = false;
    QPoint dragOffset_;
};

// lbMsg: a flat button that shows the icon and, 20 px after it, the text,
// left-aligned and vertically centred; the text wraps when asked to.
class MsgButton final : public QAbstractButton {
public:
    explicit MsgButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::NoFocus);
    }

    void setInnerMargin(int margin)
    {
        innerMargin_ = margin;
        update();
    }
    void setSpacing(int spacing)
    {
        spacing_ = spacing;
        update();
    }
    void setWordWrap(bool wrap)
    {
        wrap_ = wrap;
        update();
    }
    void setTextColor(const QColor& color)
    {
        textColor_ = color;
        update();
    }

    QSize sizeHint() const override
    {
        const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
        return {innerMargin_ + iconSize().width() + spacing_ + text.width(),
                qMax(iconSize().height(), text.height())};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        int x = innerMargin_;
        if (!icon().isNull()) {
            const QSize size = iconSize();
            icon().paint(&p, QRect(QPoint(x, (height() - size.height()) / 2), size));
            x += size.width() + spacing_;
        }
        p.setPen(textColor_);
        p.setFont(font());
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | (wrap_ ? Qt::TextWordWrap : Qt::TextSingleLine);
        p.drawText(QRect(x, 0, width() - x, height()), flags, wrap_ ? KeepBracketedNamesTogether(text()) : text());
    }

private:
    int innerMargin_ = 0;
    int spacing_ = 0;
    bool wrap_ = false;
    QColor textColor_{0x33, 0x33, 0x33};
};

QString StyleSheet()
{
    return QStringLiteral(
               "#pnlTitle { background: #2F7CF6; }"
               "#titlenc { color: white; }"
               "#CloseButton { border: none; background: transparent; color: white; font-size: %1px; }"
               "#CloseButton:hover { background: rgba(255, 255, 255, 48); }"
               "#CloseButton:pressed { background: rgba(0, 0, 0, 40); }"
               "#MlSkinPanel1 { background: white; }"
               "#MlSkinPanel2 { background: #F5F7FA; border: none; border-top: %2px solid #E6E8EB; }"
               "#lbMsg2 { color: #A9A9A9; }"
               "#mbtnok, #mbtncancel { border-radius: %3px; padding: 0 %4px; }"
               "#mbtnok { background: #2F7CF6; color: white; border: none; }"
               "#mbtnok:hover, #mbtnok:focus { background: #4A8EF8; }"
               "#mbtnok:pressed { background: #2265D0; }"
               "#mbtncancel { background: white; color: #333333; border: %2px solid #C9CDD4; }"
               "#mbtncancel:hover, #mbtncancel:focus { color: #2F7CF6; border-color: #2F7CF6; }"
               "#mbtncancel:pressed { background: #EEF4FE; }")
        .arg(Px(22))
        .arg(qMax(1, Px(1)))
        .arg(Px(3))
        .arg(Px(4));
}

} // namespace

QString KeepBracketedNamesTogether(const QString& msg)
{
    // A word joiner between the characters of a bracketed name forbids a
    // break there; it takes no room.
    static const QChar kJoiner(0x2060);
    QString out;
    out.reserve(msg.size() * 2);
    int depth = 0;
    for (QChar c : msg) {
        const bool opens = c == QLatin1Char('[') || c == QChar(0x3010);
        const bool closes = c == QLatin1Char(']') || c == QChar(0x3011);
        if (depth > 0 && !out.isEmpty() && !c.isLowSurrogate())
            out += kJoiner;
        out += c;
        if (opens)
            ++depth;
        else if (closes && depth > 0)
            --depth;
    }
    return out;
}

MsgDialogLayout ComputeMsgDialogLayout(const QString& msg, const QString& captions, const QString& kinds, int style,
                                       double dpiScale, const QFontMetrics& msgMetrics,
                                       const QFontMetrics& dialogMetrics)
{
    const auto px = [dpiScale](double value) { return Scaled(value, dpiScale); };

    MsgDialogLayout l;
    l.formWidth = px(kFormWidth);
    l.formHeight = px(kFormHeight);
    l.msgPanelHeight = l.formHeight - px(kTitleHeight) - px(kBarHeight);

    // Buttons, as created: OK at the right, Cancel left of it.
    const int buttonWidth = px(kButtonWidth);
    const int buttonHeight = px(kButtonHeight);
    const int buttonTop = px(kButtonTop);
    const QRect createdOk(px(kOkLeft), buttonTop, buttonWidth, buttonHeight);
    const int rightGap = l.formWidth - createdOk.left() - createdOk.width();
    const int betweenGap = createdOk.left() - px(kCancelLeft) - buttonWidth;
    l.okRect = createdOk;
    l.cancelRect = QRect(px(kCancelLeft), buttonTop, buttonWidth, buttonHeight);
    l.okCaption = QStringLiteral("确定");
    l.cancelCaption = QStringLiteral("取消");

    const QStringList captionList = captions.split(QLatin1Char(','));
    const QStringList kindList = kinds.split(QLatin1Char(','));
    const bool okOnly = kinds == QLatin1String("1");
    const bool cancelOnly = kinds == QLatin1String("0");
    for (int i = kindList.size() - 1; i >= 0; --i) {
        const QString kind = kindList.at(i).trimmed();
        if (kind == QLatin1String("1")) {
            l.okCaption = okOnly && captionList.size() >= 2 ? captionList.last() : captionList.value(i, l.okCaption);
            l.okVisible = true;
            l.okRect = createdOk;
            if (l.okCaption.length() > 4) {
                // Wider for a long caption, keeping its distance from the right edge.
                const int width = qRound(l.okCaption.length() / 5.0 * createdOk.width());
                l.okRect = QRect(l.formWidth - rightGap - width, buttonTop, width, buttonHeight);
            }
        } else if (kind == QLatin1String("0")) {
            l.cancelCaption = captionList.value(i, l.cancelCaption);
            l.cancelVisible = true;
            if (cancelOnly && captionList.size() >= 2)
                l.okCaption = captionList.first();
        }
    }
    if (l.okVisible)
        l.cancelRect.moveLeft(l.okRect.left() - betweenGap - l.cancelRect.width());

    // Buttons so wide that they would leave the form on the left widen it.
    int leftmost = l.formWidth;
    if (l.okVisible)
        leftmost = l.okRect.left();
    if (l.cancelVisible)
        leftmost = qMin(leftmost, l.cancelRect.left());
    if (leftmost < rightGap) {
        const int grow = rightGap - leftmost;
        l.formWidth += grow;
        l.okRect.translate(grow, 0);
        l.cancelRect.translate(grow, 0);
    }

    // The message: a short one in a box centred in the panel, a long one
    // across the panel, wrapped.
    const int panelWidth = l.formWidth;
    if (msg.length() <= kMaxCentredLength) {
        const int width = px(msgMetrics.horizontalAdvance(kWideChar) * (msg.length() + 1) + 84);
        if (panelWidth >= width + px(20)) {
            l.msgCentred = true;
            l.msgRect = QRect((panelWidth - width) / 2, 0, width, l.msgPanelHeight);
            l.msgInnerMargin = px(kCentredInnerMargin);
        }
    }
    if (!l.msgCentred) {
        l.msgRect = QRect(px(kMsgLeft), 0, panelWidth - px(kMsgLeft) - px(kMsgRight), l.msgPanelHeight);
        l.msgInnerMargin = 0;
    }

    l.subMsgVisible = style == 1;
    l.subMsgPos = QPoint(l.msgRect.left() + px(kSubMsgIndent),
                         l.msgRect.top() + l.msgRect.height() - dialogMetrics.height() - px(4));
    return l;
}

TShowMsgFrm::TShowMsgFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    InitWidgetsResources();
    ShowMsgFrm = this;
    ModalFormShowing = true;

    setObjectName(QStringLiteral("ShowMsgFrm"));
    // The shadow needs see-through pixels; without a compositing manager the
    // margin would show black, so the dialog goes without it.
    const bool translucent = platform::current().windowHints().translucentWindows();
    if (translucent)
        setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(StyleSheet());
    shadow_ = translucent ? Px(kShadow) : 0;

    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("body"));

    pnlTitle = new TitlePanel(body_);
    pnlTitle->setObjectName(QStringLiteral("pnlTitle"));
    titlenc = new QLabel(QStringLiteral("提示"), pnlTitle);
    titlenc->setObjectName(QStringLiteral("titlenc"));
    // Titles and messages may come from the server: shown as written.
    titlenc->setTextFormat(Qt::PlainText);
    titlenc->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont titleFont = font();
    titleFont.setPointSize(10);
    titlenc->setFont(titleFont);
    CloseButton = new QToolButton(pnlTitle);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    setButtonPicture(CloseButton, ButtonPicture::CloseOnColour, 12);
    CloseButton->setFocusPolicy(Qt::NoFocus);
    CloseButton->setCursor(Qt::PointingHandCursor);

    MlSkinPanel1 = new QFrame(body_);
    MlSkinPanel1->setObjectName(QStringLiteral("MlSkinPanel1"));
    auto* msgButton = new MsgButton(MlSkinPanel1);
    msgButton->setSpacing(Px(kIconTextGap));
    lbMsg = msgButton;
    lbMsg->setObjectName(QStringLiteral("lbMsg"));
    lbMsg->setIconSize(QSize(Px(kIconSize), Px(kIconSize)));
    lbMsg2 = new QLabel(MlSkinPanel1);
    lbMsg2->setObjectName(QStringLiteral("lbMsg2"));
    lbMsg2->setTextFormat(Qt::PlainText);
    lbMsg2->hide();

    MlSkinPanel2 = new QFrame(body_);
    MlSkinPanel2->setObjectName(QStringLiteral("MlSkinPanel2"));
    mbtncancel = new QPushButton(QStringLiteral("取消"), MlSkinPanel2);
    mbtncancel->setObjectName(QStringLiteral("mbtncancel"));
    mbtncancel->setCursor(Qt::PointingHandCursor);
    mbtncancel->hide();
    mbtnok = new QPushButton(QStringLiteral("确定"), MlSkinPanel2);
    mbtnok->setObjectName(QStringLiteral("mbtnok"));
    mbtnok->setCursor(Qt::PointingHandCursor);
    mbtnok->setDefault(true);
    mbtnok->hide();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(250);

    connect(CloseButton, &QToolButton::clicked, this, &QDialog::reject);
    connect(mbtncancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(mbtnok, &QPushButton::clicked, this, &QDialog::accept);
    // Keeps the dialog in front of the program's other windows.
    connect(Timer1, &QTimer::timeout, this, [this] {
        QWidget* active = QApplication::activeWindow();
        if (active && active != this) {
            raise();
            activateWindow();
        }
    });

    layout_ = ComputeMsgDialogLayout(QString(), QString(), QString(), 0, DpiScale, fontMetrics(), fontMetrics());
    applyLayout(layout_);
}

TShowMsgFrm::~TShowMsgFrm()
{
    if (ShowMsgFrm == this) {
        ShowMsgFrm = nullptr;
        ModalFormShowing = false;
    }
}

void TShowMsgFrm::setMessage(const QString& title, const QString& msg, int imageIndex, const QString& buttonCaptions,
                             const QString& subMsg, int style, const QString& buttonKinds)
{
    lbMsg2->hide();
    // The desktop adds the program's name to a window's title unless the
    // title is that name: a title that is the name with blanks around it
    // would show it twice.
    const QString programName = QGuiApplication::applicationDisplayName();
    setWindowTitle(!programName.isEmpty() && title.trimmed() == programName ? programName : title);
    titlenc->setText(title);

    QFont msgFont = font();
    msgFont.setPointSize(style == 1 ? 11 : 10);
    msgFont.setBold(style == 1);
    lbMsg->setFont(msgFont);
    lbMsg->setText(msg);
    lbMsg->setToolTip(PlainTextToolTip(msg));
    lbMsg2->setText(subMsg);
    imageIndex_ = imageIndex;

    layout_ = ComputeMsgDialogLayout(msg, buttonCaptions, buttonKinds, style, DpiScale, QFontMetrics(msgFont),
                                     fontMetrics());
    applyLayout(layout_);

    // Centred on the screen.
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        CentreInWorkArea(*this, screen->availableGeometry());
    }
}

QRect TShowMsgFrm::bodyRect() const
{
    return body_->geometry();
}

void TShowMsgFrm::applyLayout(const MsgDialogLayout& l)
{
    setFixedSize(l.formWidth + 2 * shadow_, l.formHeight + 2 * shadow_);
    body_->setGeometry(shadow_, shadow_, l.formWidth, l.formHeight);

    const int titleHeight = Px(kTitleHeight);
    pnlTitle->setGeometry(0, 0, l.formWidth, titleHeight);
    const int closeLeft = l.formWidth - Px(kCloseSize) - Px(kCloseRight);
    CloseButton->setGeometry(closeLeft, (titleHeight - Px(kCloseSize)) / 2, Px(kCloseSize), Px(kCloseSize));
    titlenc->setGeometry(Px(kTitleLeft), 0, qMax(0, closeLeft - Px(kTitleLeft)), titleHeight);

    MlSkinPanel1->setGeometry(0, titleHeight, l.formWidth, l.msgPanelHeight);
    auto* msgButton = static_cast<MsgButton*>(lbMsg);
    lbMsg->setGeometry(l.msgRect);
    msgButton->setInnerMargin(l.msgInnerMargin);
    msgButton->setWordWrap(!l.msgCentred);

    MlSkinPanel2->setGeometry(0, l.formHeight - Px(kBarHeight), l.formWidth, Px(kBarHeight));
    mbtnok->setGeometry(l.okRect);
    mbtnok->setText(l.okCaption);
    mbtnok->setVisible(l.okVisible);
    mbtncancel->setGeometry(l.cancelRect);
    mbtncancel->setText(l.cancelCaption);
    mbtncancel->setVisible(l.cancelVisible);

    if (l.subMsgVisible) {
        lbMsg2->adjustSize();
        lbMsg2->move(l.subMsgPos);
        lbMsg2->resize(qMin(lbMsg2->width(), l.formWidth - l.subMsgPos.x()), lbMsg2->height());
        lbMsg2->show();
        lbMsg2->raise();
    }
}

void TShowMsgFrm::applyIcon()
{
    const int index = qBound(0, imageIndex_, kIconCount - 1);
    lbMsg->setIcon(QIcon(QStringLiteral(":/widgets/msgicons/%1.svg").arg(index)));
}

void TShowMsgFrm::keyPressEvent(QKeyEvent* event)
{
    if (!ClickFocusedButtonOnEnter(*this, event))
        QDialog::keyPressEvent(event);
}

void TShowMsgFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    applyIcon();
    if (mbtnok->isVisibleTo(this))
        mbtnok->setFocus();
    else if (mbtncancel->isVisibleTo(this))
        mbtncancel->setFocus();
    Timer1->start();
}

void TShowMsgFrm::paintEvent(QPaintEvent*)
{
    // The drop shadow, fading out across the translucent margin.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    const QRectF body = QRectF(bodyRect()).translated(0, Px(1));
    for (int i = 1; i <= shadow_; ++i) {
        const double fade = 1.0 - double(i) / (shadow_ + 1);
        p.setPen(QPen(QColor(0, 0, 0, qRound(42 * fade * fade)), 1));
        const double grow = i - 0.5;
        p.drawRoundedRect(body.adjusted(-grow, -grow, grow, grow), i, i);
    }
}

void TShowMsgFrm::done(int result)
{
    Timer1->stop();
    if (ShowMsgFrm == this) {
        ShowMsgFrm = nullptr;
        ModalFormShowing = false;
    }
    QDialog::done(result);
}

namespace {

const QString kNoticeCaptions = QStringLiteral("取消,确定");
const QString kNoticeTitle = QStringLiteral("Velquora ");

// Waits while another message dialog is open, so that only one shows at a time.
void WaitForOpenDialog()
{
    while (ShowMsgFrm && !ProgramStopping()) {
        QEventLoop loop;
        QObject::connect(ShowMsgFrm, &QDialog::finished, &loop, &QEventLoop::quit);
        QObject::connect(ShowMsgFrm, &QObject::destroyed, &loop, &QEventLoop::quit);
        // Below zero: the application is leaving its loops and runs no new one.
        if (loop.exec() < 0)
            return;
    }
}

// Whether the dialog may show: not once another sink took over or the
// program is stopping, when nobody may be there to answer it.
bool DialogsClosed()
{
    return &CurrentMessageSink() != &DialogMessageSink() || ProgramStopping();
}

// Where messages go that the dialog may no longer show.
MessageSink& SinkInstead()
{
    MessageSink& current = CurrentMessageSink();
    return &current != &DialogMessageSink() ? current : LogMessageSink();
}

// Notices of ShowMsg wait here (main thread) while a message dialog is open.
struct Notice {
    QString text;
    int imageIndex = 0;
};
std::deque<Notice> g_notices;
bool g_showingNotices = false;

void ShowPendingNotices();

// Main thread only. `trim` false keeps the blanks around the message.
bool RunMsgDialog(const QString& title, const QString& msg, int imageIndex, const QString& buttonCaptions,
                  const QString& subMsg, int style, const QString& buttonKinds, bool trim)
{
    const QString text = trim ? msg.trimmed() : msg;
    if (AppUiHooks().hideTreeHit)
        AppUiHooks().hideTreeHit();
    WaitForOpenDialog();
    // The stop may have begun while this one waited: cancelled, as the
    // open ones are.
    if (ProgramStopping())
        return LogMessageSink().showMsgDialog(title, text, imageIndex, buttonCaptions, subMsg, style, buttonKinds);

    QWidget* parent = AppUiHooks().popupParent ? AppUiHooks().popupParent() : nullptr;
    QPointer<TShowMsgFrm> form = new TShowMsgFrm(parent);
    form->setMessage(title, text, imageIndex, buttonCaptions, subMsg, style, buttonKinds);
    const int result = ExecModalDialog(*form);
    delete form.data();

    if (!g_notices.empty())
        AppWorkers().postToMain(ShowPendingNotices);
    return result == QDialog::Accepted;
}

// Another sink took over, or the program is stopping: what waited goes
// there (or to the log) instead of into a dialog nobody may answer.
void PassOnPendingNotices()
{
    MessageSink& sink = SinkInstead();
    while (!g_notices.empty()) {
        const Notice notice = g_notices.front();
        g_notices.pop_front();
        sink.showMsg(notice.text, notice.imageIndex);
    }
}

void ShowPendingNotices()
{
    if (DialogsClosed()) {
        PassOnPendingNotices();
        return;
    }
    if (g_showingNotices || ShowMsgFrm)
        return; // shown by the running loop, or when the open dialog closes
    g_showingNotices = true;
    while (!g_notices.empty() && !DialogsClosed()) {
        const Notice notice = g_notices.front();
        g_notices.pop_front();
        RunMsgDialog(kNoticeTitle, notice.text, notice.imageIndex, kNoticeCaptions, QString(), 0,
                     QStringLiteral("1"), true);
    }
    g_showingNotices = false;
    if (DialogsClosed())
        PassOnPendingNotices();
}

bool OnMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Runs `job` on the main thread and waits for it.
template <typename Job>
void RunOnMainAndWait(Job job)
{
    if (OnMainThread())
        job();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), job, Qt::BlockingQueuedConnection);
}

class DialogSink final : public MessageSink {
public:
    bool showMsgDialog(const QString& title, const QString& msg, int imageIndex, const QString& buttonCaptions,
                       const QString& subMsg, int style, const QString& buttonKinds) override
    {
        bool result = false;
        RunOnMainAndWait([&] {
            result = RunMsgDialog(title, msg, imageIndex, buttonCaptions, subMsg, style, buttonKinds, true);
        });
        return result;
    }

    void showMsg(const QString& text, int imageIndex) override
    {
        if (text.isEmpty())
            return;
        AppWorkers().postToMain([text, imageIndex] {
            g_notices.push_back({text, imageIndex});
            ShowPendingNotices();
        });
    }

    void showMsgSync(const QString& text, int imageIndex) override
    {
        if (text.isEmpty())
            return;
        // Blanks around a short text widen its box, so that it sits centred.
        const QString shown = text.length() <= kMaxPaddedLength
            ? QString(7, QLatin1Char(' ')) + text + QString(8, QLatin1Char(' '))
            : text;
        RunOnMainAndWait([&] {
            RunMsgDialog(kNoticeTitle, shown, imageIndex, kNoticeCaptions, QString(), 0, QStringLiteral("1"), false);
        });
    }

    void showShortMessage(const QString& text, int ms, ToastKind kind) override
    {
        RunOnMainAndWait([&] { RunShortMessage(text, ms, kind); });
    }
};

} // namespace

MessageSink& DialogMessageSink()
{
    static DialogSink sink;
    return sink;
}

namespace {

// Every program that links the message dialog shows its notices in it
// (unless it installs another sink); tools without it log them.
const bool g_dialogSinkRegistered = [] {
    SetWidgetsMessageSink(&DialogMessageSink);
    return true;
}();

} // namespace
