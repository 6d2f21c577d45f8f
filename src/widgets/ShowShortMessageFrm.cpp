#include "widgets/ShowShortMessageFrm.h"

#include "core/Logger.h"
#include "core/ModalDialogs.h"
#include "core/UiHooks.h"
#include "platform/Platform.h"
#include "widgets/WinColors.h"

#include <QApplication>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include <algorithm>

// Outside any namespace, as Q_INIT_RESOURCE requires (static library).
static void InitToastResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(widgets);
        return true;
    }();
    Q_UNUSED(done);
}

QPointer<TShowShortMessageFrm> ShortMessageFrm;

namespace {

// The window that was active when the first of the running calls began
// (brought back when the toast goes).
QPointer<QWidget> ToastPreviousForm;

constexpr int kDesignWidth = 287;
constexpr int kDesignHeight = 57;
constexpr int kIconSize = 30;
constexpr int kIconLeft = 13;
constexpr int kIconRight = 5;
constexpr int kExtraWidth = 40;
constexpr quint32 kFormColour = 6710886;
constexpr quint32 kPanelColour = 7829367;

// Calls of RunShortMessage waiting now: the toast stays while any waits.
int g_waiting = 0;

QRect LogicalWorkArea(const QWidget* widget)
{
    const QRect physical = platform::current().screen().workArea(widget);
    if (!physical.isValid())
        return {};
    const qreal ratio = widget->devicePixelRatioF() > 0 ? widget->devicePixelRatioF() : 1.0;
    return QRect(qRound(physical.x() / ratio), qRound(physical.y() / ratio), qRound(physical.width() / ratio),
                 qRound(physical.height() / ratio));
}

} // namespace

TShowShortMessageFrm::TShowShortMessageFrm(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    InitToastResources();
    setObjectName(QStringLiteral("TShowShortMessageFrm"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, fromWinColor(kFormColour));
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setWindowOpacity(220.0 / 255.0);
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setPixelSize(15);
    setFont(f);
    resize(kDesignWidth, kDesignHeight);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(1, 1, 1, 1);
    pnlback = new QFrame(this);
    pnlback->setObjectName(QStringLiteral("pnlback"));
    pnlback->setAutoFillBackground(true);
    QPalette back = pnlback->palette();
    back.setColor(QPalette::Window, fromWinColor(kPanelColour));
    pnlback->setPalette(back);
    root->addWidget(pnlback);

    auto* row = new QHBoxLayout(pnlback);
    row->setContentsMargins(kIconLeft, 0, kIconLeft, 0);
    row->setSpacing(kIconRight);
    imgShow = new QLabel(pnlback);
    imgShow->setObjectName(QStringLiteral("imgShow"));
    imgShow->setFixedSize(kIconSize, kIconSize);
    imgShow->setScaledContents(true);
    lbMessage = new QLabel(QStringLiteral("提示信息"), pnlback);
    lbMessage->setObjectName(QStringLiteral("lbMessage"));
    lbMessage->setTextFormat(Qt::PlainText);
    lbMessage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The toast's size is set from the text; the label takes what is left.
    lbMessage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    row->addWidget(imgShow, 0, Qt::AlignVCenter);
    row->addWidget(lbMessage, 1);

    AutoCloseTimer = new QTimer(this);
    AutoCloseTimer->setSingleShot(true);
    AutoCloseTimer->setInterval(100);
    connect(AutoCloseTimer, &QTimer::timeout, this, [] { CloseShortMessage(); });
}

void TShowShortMessageFrm::LoadToastIcons()
{
    const qreal ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    const auto load = [ratio](const char* name) {
        QPixmap pixmap = QIcon(QStringLiteral(":/widgets/") + QLatin1String(name))
                             .pixmap(QSize(kIconSize, kIconSize), ratio);
        return pixmap;
    };
    imgErr = load("PngImage_TipsErr");
    imgWarning = load("PngImage_TipsWarning");
    imgSucc = load("PngImage_TipsSucc");
}

void TShowShortMessageFrm::setMessage(const QString& text, ToastKind kind)
{
    kind_ = kind;
    LoadToastIcons();
    imgShow->setPixmap(kind == ToastKind::Error ? imgErr : kind == ToastKind::Success ? imgSucc : imgWarning);

    const QFontMetrics fm(lbMessage->font());
    QStringList lines = text.split(QLatin1Char('\n'));
    int textWidth = 0;
    for (const QString& line : lines)
        textWidth = std::max(textWidth, fm.horizontalAdvance(line));
    int width = textWidth + kIconSize + kIconRight + 2 * kIconLeft + kExtraWidth;
    int height = kDesignHeight;

    // A long or many-lined text still fits the screen: lines are cut with
    // an ellipsis, and lines that do not fit are left out.
    const QRect area = LogicalWorkArea(this);
    if (area.isValid()) {
        width = std::min(width, area.width());
        const int room = width - (kIconSize + kIconRight + 2 * kIconLeft + kExtraWidth / 2);
        const int maxLines = std::max(1, (area.height() - 24) / std::max(1, fm.lineSpacing()));
        if (lines.size() > maxLines) {
            lines = lines.mid(0, maxLines);
            lines.last() += QStringLiteral("…");
        }
        for (QString& line : lines)
            line = fm.elidedText(line, Qt::ElideRight, std::max(room, 1));
        height = std::min(std::max(height, int(lines.size()) * fm.lineSpacing() + 20), area.height());
    }
    lbMessage->setText(lines.join(QLatin1Char('\n')));
    resize(width, height);
    if (area.isValid())
        move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2);
}

void RunShortMessage(const QString& text, int ms, ToastKind kind)
{
    if (ProgramStopping()) {
        LogMessageSink().showShortMessage(text, ms, kind);
        return;
    }
    if (g_waiting == 0)
        ToastPreviousForm = QApplication::activeWindow();
    if (ShortMessageFrm) {
        ShortMessageFrm->AutoCloseTimer->stop();
        ShortMessageFrm->raise();
    } else {
        QWidget* owner = AppUiHooks().popupParent ? AppUiHooks().popupParent() : nullptr;
        ShortMessageFrm = new TShowShortMessageFrm(owner);
        platform::current().windowHints().setSkipTaskbar(ShortMessageFrm, true);
    }
    ShortMessageFrm->setMessage(text, kind);
    ShortMessageFrm->show();
    ShortMessageFrm->raise();
    ShortMessageFrm->repaint();

    // The time passes in a loop of its own, so the toast paints and timers
    // run; what the user types or clicks waits until it is over.
    ++g_waiting;
    {
        QEventLoop loop;
        QTimer::singleShot(std::max(ms, 0), &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    --g_waiting;
    // Another call may still wait, or the toast may be gone already.
    if (g_waiting == 0 && ShortMessageFrm) {
        ShortMessageFrm->AutoCloseTimer->setInterval(10);
        ShortMessageFrm->AutoCloseTimer->start();
    }
}

void CloseShortMessage()
{
    TShowShortMessageFrm* toast = ShortMessageFrm.data();
    if (!toast)
        return;
    ShortMessageFrm = nullptr;
    if (QWidget* previous = ToastPreviousForm.data()) {
        previous->raise();
        previous->activateWindow();
    }
    toast->AutoCloseTimer->stop();
    toast->hide();
    // Freed once control is back in an event loop: this may run from the
    // toast's own timer.
    toast->deleteLater();
}
