/*
 * Shows a reply preview in a frameless tooltip window beside the pointer. The free ShowContentHint
 * makes the global Tfrmhint on first use and passes it the HTML. FillHint writes the plain text,
 * one numbered line per video, then thumbnail cells built with LoadScaledPicture and added by
 * InsertBitmapIntoRichEdit. Pointer and work area come from the platform layer in physical pixels
 * and are turned into Qt's logical coordinates before HintPosition places the window. Timer1,
 * restarted on every show, hides it on a mouse button or, after a grace period, when the pointer
 * leaves the text.
 */
#include "dialogs/Uhint.h"

#include "core/FilePaths.h"
#include "core/Gcommon.h"
#include "core/RichText.h"
#include "html/HtmlDom.h"
#include "html/PreviewHtml.h"
#include "platform/Platform.h"
#include "widgets/WinColors.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

Tfrmhint* frmhint = nullptr;

namespace {

constexpr int kWidth = 313;
constexpr int kHeight = 205;
constexpr quint32 kFrameColour = 13612292;
// Pictures larger than this (in pixels) that their format cannot read at a
// smaller size are not read at all.
constexpr qint64 kMaxFullDecodePixels = 4096LL * 4096LL;

// The rounded client panel: a one-pixel frame of radius 5 on white.
class THintPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(fromWinColor(kFrameColour), 1));
        p.setBrush(Qt::white);
        // The half-pixel inset centres the one-pixel pen on the outermost pixels, so the
        // antialiased frame is drawn whole inside the widget instead of half clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }
};

// A physical point in Qt's logical coordinates (the screen that holds it).
QPoint logicalPoint(const QPoint& physical)
{
    // Each screen's physical rectangle is taken to start at its logical top-left and span its
    // logical size times its ratio. For a screen at (0,0) of 1920x1080 with ratio 2 that is
    // 3840x2160, and (1000,600) becomes (500,300).
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        const qreal dpr = s->devicePixelRatio();
        const QRect phys(g.topLeft(), QSize(qRound(g.width() * dpr), qRound(g.height() * dpr)));
        if (phys.contains(physical))
            return g.topLeft() + (physical - g.topLeft()) / dpr;
    }
    QScreen* s = QGuiApplication::primaryScreen();
    const qreal dpr = s ? s->devicePixelRatio() : 1.0;
    return physical / dpr;
}

QRect logicalRect(const QRect& physical)
{
    if (!physical.isValid())
        return physical;
    QScreen* s = QGuiApplication::screenAt(logicalPoint(physical.center()));
    if (!s)
        s = QGuiApplication::primaryScreen();
    const qreal dpr = s ? s->devicePixelRatio() : 1.0;
    const QPoint topLeft = logicalPoint(physical.topLeft());
    return QRect(topLeft, QSize(qRound(physical.width() / dpr), qRound(physical.height() / dpr)));
}

} // namespace

QPoint HintPosition(const QPoint& cursor, const QSize& size, const QRect& area)
{
    // The two flips are tested separately, so near the bottom-right corner the tooltip goes above
    // and to the left: pointer (1800,1000), size 313x205, area 1920x1040 from (0,0) give top 795
    // and left 1800-313-20=1467.
    int left = cursor.x() + 20;
    int top = cursor.y();
    if (area.y() + area.height() < top + size.height())
        top = cursor.y() - size.height();
    if (area.x() + area.width() < cursor.x() + size.width() + 20)
        left = cursor.x() - size.width() - 20;
    return QPoint(left, top);
}

QImage LoadScaledPicture(const QString& file, int side)
{
    if (side <= 0)
        return {};
    QImageReader reader(file);
    reader.setAutoTransform(false);
    if (!reader.canRead())
        return {};
    const QSize full = reader.size();
    // A reader that cannot scale while decoding would load the whole picture, so it is refused
    // when its size is unknown or above kMaxFullDecodePixels.
    if (!reader.supportsOption(QImageIOHandler::ScaledSize)
        && (!full.isValid() || qint64(full.width()) * full.height() > kMaxFullDecodePixels))
        return {};
    // Both sides get the same length, so the aspect ratio is not kept; scaled() below gives the
    // same square when the reader returned another size.
    reader.setScaledSize(QSize(side, side));
    reader.setQuality(100); // smooth scaling where the reader scales itself
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.size() != QSize(side, side))
        image = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

bool IsMouseButtonDown()
{
    const QSet<int> keys = platform::current().input().pressedKeys();
    return keys.contains(platform::Input::LeftButton) || keys.contains(platform::Input::RightButton);
}

Tfrmhint::Tfrmhint(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmhint"));
    // As a tooltip window shown without activation and with no focus, the preview does not take
    // the keyboard from the active window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    resize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pnlclient = new THintPanel(this);
    pnlclient->setObjectName(QStringLiteral("pnlclient"));
    layout->addWidget(pnlclient);
    auto* inner = new QVBoxLayout(pnlclient);
    inner->setContentsMargins(3, 3, 3, 3);
    RichEdit1 = new QTextBrowser(pnlclient);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setDocument(new ConfinedTextDocument(RichEdit1));
    RichEdit1->setReadOnly(true);
    RichEdit1->setOpenLinks(false);
    RichEdit1->setOpenExternalLinks(false);
    RichEdit1->setFrameShape(QFrame::NoFrame);
    RichEdit1->setFocusPolicy(Qt::NoFocus);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette pal = RichEdit1->palette();
    pal.setColor(QPalette::Base, Qt::white);
    RichEdit1->setPalette(pal);
    inner->addWidget(RichEdit1);
    Timer1 = new QTimer(this);
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &Tfrmhint::Timer1Timer);
}

void Tfrmhint::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    QPainterPath path;
    // The mask is in pixels of the current size, so it is rebuilt on every resize; it trims the
    // window's corners to radius 2 around the rounded panel.
    path.addRoundedRect(QRectF(1, 1, width() - 1, height() - 1), 2, 2);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void Tfrmhint::InsertBitmapIntoRichEdit(const QImage& cell)
{
    QTextDocument* doc = RichEdit1->document();
    // pictures_ both gives each picture its own resource name and counts the thumbnails that
    // FillHint limits.
    const QUrl name(QStringLiteral("vqhint:picture/%1").arg(++pictures_));
    doc->addResource(QTextDocument::ImageResource, name, cell);
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    // The pictures start a line of their own after the text.
    if (pictures_ == 1 && !cursor.block().text().isEmpty())
        cursor.insertBlock();
    QTextImageFormat format;
    format.setName(name.toString());
    format.setWidth(cell.width());
    format.setHeight(cell.height());
    cursor.insertImage(format);
}

void Tfrmhint::FillHint(const QString& html)
{
    QTextDocument* doc = RichEdit1->document();
    doc->clear();
    pictures_ = 0;
    // Every "&nbsp;" is a line break of the preview.
    static const QRegularExpression nbsp(QStringLiteral("&nbsp;"), QRegularExpression::CaseInsensitiveOption);
    QString source = html;
    source.replace(nbsp, QStringLiteral("<br>"));
    const HtmlDom dom(source);

    QString text = dom.text(-1);
    if (text.size() > kPreviewMaxTextChars)
        text.truncate(kPreviewMaxTextChars);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst();
    const QList<int> videos = dom.elementsByTag(QStringLiteral("VIDEO"));
    // Videos are numbered from 1 after the text: two VIDEO elements add "[视频1]" and "[视频2]".
    for (int n = 1; n <= videos.size(); ++n)
        lines << QStringLiteral("[视频%1]").arg(n);

    QTextCursor cursor(doc);
    cursor.insertText(lines.join(QLatin1Char('\n')));

    // At a display scale of 1.5 the picture side is round(36*1.5)=54 pixels, drawn at the top left
    // of a white cell of kHintCellSide.
    const int side = qRound(kHintPictureSide * DpiScale);
    for (int element : dom.elementsByTag(QStringLiteral("IMG"))) {
        // pictures_ only grows when a thumbnail is inserted, so skipped or unreadable pictures do
        // not count toward kPreviewMaxPictures.
        if (pictures_ >= kPreviewMaxPictures)
            break;
        const QString src = dom.attribute(element, QStringLiteral("src")).trimmed();
        if (src.isEmpty() || src.startsWith(QStringLiteral("http:"), Qt::CaseInsensitive)
            || src.startsWith(QStringLiteral("https:"), Qt::CaseInsensitive))
            continue;
        const QString path = FileUrlToLocalPath(src);
        if (!storedReferenceAllowed(path))
            continue;
        const QImage picture = LoadScaledPicture(path, side);
        if (picture.isNull())
            continue;
        QImage cell(kHintCellSide, kHintCellSide, QImage::Format_ARGB32_Premultiplied);
        cell.fill(Qt::white);
        QPainter p(&cell);
        p.drawImage(0, 0, picture);
        p.end();
        InsertBitmapIntoRichEdit(cell);
    }
    RichEdit1->verticalScrollBar()->setValue(0);
}

void Tfrmhint::ShowContentHint(const QString& html, const QFont& font)
{
    if (html.trimmed().isEmpty() || IsMouseButtonDown())
        return;
    RichEdit1->setFont(font);
    RichEdit1->document()->setDefaultFont(font);
    FillHint(html + QLatin1Char(' '));
    // Stopping then starting restarts the interval, and isec goes back to 0, so every new preview
    // gets the full grace period.
    Timer1->stop();
    Timer1->start();
    isec = 0;

    platform::Platform& os = platform::current();
    const QPoint cursor = logicalPoint(os.input().cursorPos());
    const QRect physicalArea = os.screen().workArea(nullptr);
    // Without a valid work area a square of 2^20 pixels is used, so HintPosition never flips the
    // tooltip.
    const QRect area = physicalArea.isValid() ? logicalRect(physicalArea) : QRect(QPoint(0, 0), QSize(1 << 20, 1 << 20));
    move(HintPosition(cursor, size(), area));
    show();
    raise();
}

void Tfrmhint::Timer1Timer()
{
    ++isec;
    bool leave = IsMouseButtonDown();
    // With the 500 ms interval, 3000/500 is 6, so the pointer test starts on the seventh tick,
    // about 3.5 seconds after showing; before that only a pressed mouse button hides the tooltip.
    // Pointer and text rectangle are both in logical pixels.
    if (!leave && isec > 3000 / Timer1->interval()) {
        const QPoint cursor = logicalPoint(platform::current().input().cursorPos());
        const QRect text(RichEdit1->mapToGlobal(QPoint(0, 0)), RichEdit1->size());
        leave = !isVisible() || !text.contains(cursor);
    }
    if (leave) {
        Timer1->stop();
        hide();
    }
}

void ShowContentHint(const QString& html, const QFont& font)
{
    if (html.trimmed().isEmpty() || IsMouseButtonDown())
        return;
    if (!frmhint)
        frmhint = new Tfrmhint;
    frmhint->ShowContentHint(html, font);
}
