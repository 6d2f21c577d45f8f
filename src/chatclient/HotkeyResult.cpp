/*
 * Builds and drives the one hotkey call-out window. ShowHotkeyResult makes it on first use, fills
 * the title, label band and preview page, centres it over the target window and forces it to the
 * front; HideHotkeyResult hides it. Each show and hide ends with publish(), which copies the
 * widget's visibility, key count, target and content number into a mutex-guarded record. The
 * Is/Get queries read only that record, never the widget. logicalOf turns the platform's physical
 * rectangles into Qt logical coordinates before the window is placed.
 */
#include "chatclient/HotkeyResult.h"

#include "core/RichText.h"
#include "data/UserHabits.h"
#include "html/PreviewHtml.h"
#include "platform/Platform.h"
#include "widgets/WinColors.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <mutex>

TFhotKeyResult* FhotKeyResult = nullptr;

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 180;
constexpr quint32 kFrameBlue = 0xFF0000; // clBlue

// What the queries read: published by the main thread at show and hide.
struct Published {
    bool exists = false;
    bool visible = false;
    int keyCount = 0;
    platform::WindowId target = 0;
    QString contentNo;
};
std::mutex g_mutex;
Published g_published;

// The record is built from the widget outside the lock (main thread only), then assigned under the
// mutex, so readers see either the old record or the whole new one. With no window yet, exists
// stays false and the other fields stay zero or empty.
void publish()
{
    Published p;
    if (FhotKeyResult) {
        p.exists = true;
        p.visible = FhotKeyResult->isVisible();
        p.keyCount = FhotKeyResult->Fkeycount;
        p.target = FhotKeyResult->Fhwnd;
        p.contentNo = FhotKeyResult->FcontentNo;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_published = p;
}

// Returns a copy taken under the lock, so callers read its fields after the lock is released.
Published published()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_published;
}

// A physical screen rectangle in Qt's logical coordinates.
QRect logicalOf(const QRect& physical)
{
    // The screen chosen is the one whose geometry, scaled to physical size by its device pixel
    // ratio around its unchanged origin, holds the rectangle's centre. It falls back to the
    // primary screen, and with no screen at all the rectangle is returned as is. Example: origin
    // (1920,0), ratio 2, physical (2120,100,400,200) gives (2020,50,200,100).
    QScreen* screen = nullptr;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        const qreal dpr = s->devicePixelRatio();
        if (QRect(g.topLeft(), QSize(qRound(g.width() * dpr), qRound(g.height() * dpr))).contains(physical.center())) {
            screen = s;
            break;
        }
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return physical;
    const qreal dpr = screen->devicePixelRatio();
    const QPoint origin = screen->geometry().topLeft();
    return QRect(origin + QPoint(qRound((physical.x() - origin.x()) / dpr), qRound((physical.y() - origin.y()) / dpr)),
                 QSize(qRound(physical.width() / dpr), qRound(physical.height() / dpr)));
}

} // namespace

THotkeyLabelBand::THotkeyLabelBand(QWidget* parent) : QWidget(parent)
{
    QFont f(QStringLiteral("微软雅黑"));
    f.setPixelSize(15);
    setFont(f);
}

void THotkeyLabelBand::setText(const QString& text)
{
    text_ = text;
    update();
}

void THotkeyLabelBand::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The text gets two spaces of padding each side. The box is as wide as the padded text and 10
    // px taller than one line, moved up 5 px, so it stays centred on the band.
    const QString shown = QStringLiteral("  ") + text_ + QStringLiteral("  ");
    const QFontMetrics fm(font());
    const int tw = fm.horizontalAdvance(shown);
    const int th = fm.height();
    const QRect box((width() - tw) / 2, (height() - th) / 2 - 5, tw, th + 10);
    p.fillRect(box, fromWinColor(wincolor::clGreen));
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

TFhotKeyResult::TFhotKeyResult(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("FhotKeyResult"));
    setWindowTitle(QStringLiteral("热键呼出"));
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    // A 1 px margin around the blue-framed panel. Inside the panel, the title and the label band
    // have fixed heights and the preview takes all the remaining height (stretch 1).
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("pnlFrame"));
    frame->setAttribute(Qt::WA_StyledBackground, true);
    frame->setStyleSheet(QStringLiteral("QWidget#pnlFrame { background: white; border: 1px solid %1; border-radius: 5px; }")
                             .arg(fromWinColor(kFrameBlue).name()));
    outer->addWidget(frame);

    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(2, 2, 2, 4);
    inner->setSpacing(0);
    pnltitle = new QLabel(QStringLiteral("热键呼出"), frame);
    pnltitle->setObjectName(QStringLiteral("pnltitle"));
    pnltitle->setTextFormat(Qt::PlainText);
    pnltitle->setAlignment(Qt::AlignCenter);
    pnltitle->setFixedHeight(28);
    inner->addWidget(pnltitle);
    pnllabelName = new THotkeyLabelBand(frame);
    pnllabelName->setObjectName(QStringLiteral("pnllabelName"));
    pnllabelName->setFixedHeight(28);
    inner->addWidget(pnllabelName);
    wb1 = new QTextBrowser(frame);
    wb1->setObjectName(QStringLiteral("wb1"));
    wb1->setDocument(new ConfinedTextDocument(wb1));
    wb1->setReadOnly(true);
    // Clicking a link in the preview neither follows it nor opens it, and the browser never takes
    // keyboard focus.
    wb1->setOpenLinks(false);
    wb1->setOpenExternalLinks(false);
    wb1->setFrameShape(QFrame::NoFrame);
    wb1->setFocusPolicy(Qt::NoFocus);
    QPalette wp = wb1->palette();
    wp.setColor(QPalette::Base, Qt::white);
    wb1->setPalette(wp);
    inner->addWidget(wb1, 1);
}

void TFhotKeyResult::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The rounded window region (corners of radius 2).
    QPainterPath path;
    // The mask is rebuilt from the current size on every resize, so it always matches the window.
    path.addRoundedRect(QRectF(1, 1, width() - 1, height() - 1), 2, 2);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void ShowHotkeyResult(int KeyCount, const QString& HotkeyText, const QString& LabelName, platform::WindowId Target,
                      const QString& ContentNo, const QString& ContentHtml)
{
    if (!FhotKeyResult)
        FhotKeyResult = new TFhotKeyResult;
    TFhotKeyResult& w = *FhotKeyResult;
    w.pnltitle->setText(QStringLiteral("热键 %1 呼出").arg(HotkeyText));
    w.Fhwnd = Target;
    w.Fkeycount = KeyCount;
    w.FcontentNo = ContentNo;
    w.pnllabelName->setText(LabelName);
    w.pnllabelName->setVisible(!LabelName.isEmpty());

    // The page is only rebuilt in the browser when its HTML differs from Foldhtml, so showing the
    // same reply on every tick does not reload it.
    const QString page = QString::fromUtf8(kHotkeyPageTemplate).arg(ReplyPreviewHtml(ContentHtml) + QStringLiteral(" "));
    if (page != w.Foldhtml) {
        w.wb1->setHtml(page);
        w.Foldhtml = page;
    }

    platform::Platform& os = platform::current();
    // A Target of 0 gives a null rectangle and takes the work-area branch. So does a window whose
    // rectangle comes back null.
    const QRect physical = Target != 0 ? os.windows().rect(Target) : QRect();
    QPoint at;
    if (!physical.isNull()) {
        const QRect r = logicalOf(physical);
        // Centred over the target. Example: a logical target (100,100,800,600) and the 600×180
        // window give (200,310).
        at = QPoint(r.x() + (r.width() - w.width()) / 2, r.y() + (r.height() - w.height()) / 2);
    } else {
        const QRect physicalArea = os.screen().workArea(nullptr);
        // Without a valid work area the window is placed as if the area were exactly its own size.
        const QRect area = physicalArea.isValid() ? logicalOf(physicalArea) : QRect(0, 0, w.width(), w.height());
        at = QPoint(area.x() + (area.width() - w.width()) / 2, (area.height() - w.height()) / 2);
    }
    w.move(at);
    w.show();
    w.raise();
    // Forced to the front after show, because the window must exist on screen first. Publishing
    // last makes the queries see visible == true.
    ForceForegroundWindow(os.windows().idOf(&w));
    HotkeyResultShown.store(1);
    publish();
}

void HideHotkeyResult(bool ForgetTarget)
{
    // Before the first show there is nothing to hide and nothing is published.
    if (!FhotKeyResult)
        return;
    FhotKeyResult->hide();
    // Without ForgetTarget the old target stays published, so GetHotkeyResultTarget still reports
    // it while the window is hidden.
    if (ForgetTarget)
        FhotKeyResult->Fhwnd = 0;
    publish();
}

bool IsHotkeyResultShowing()
{
    const Published p = published();
    // True only when the window existed and was visible at the last show or hide.
    return p.exists && p.visible;
}

int GetHotkeyResultKeyCount() { return published().keyCount; }

platform::WindowId GetHotkeyResultTarget() { return published().target; }

QString GetHotkeyResultContentNo() { return published().contentNo; }

bool ForceForegroundWindow(platform::WindowId Wnd)
{
    // A zero id is refused without touching any window.
    if (Wnd == 0)
        return false;
    platform::Windows& windows = platform::current().windows();
    // A minimised window is restored first. One already in front returns true without being raised
    // or activated.
    if (windows.isMinimized(Wnd))
        windows.restore(Wnd);
    if (windows.foreground() == Wnd)
        return true;
    windows.raise(Wnd);
    windows.activate(Wnd);
    return windows.foreground() == Wnd;
}

platform::WindowId HotkeyResultWindowId()
{
    return FhotKeyResult ? platform::current().windows().idOf(FhotKeyResult) : 0;
}
