#include "dialogs/Ukefu.h"

#include "core/Gcommon.h"
#include "core/Logger.h"
#include "platform/Platform.h"

#include <QBitmap>
#include <QEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <cmath>

namespace {

// The largest picture side read; the QR pictures are a few hundred pixels.
constexpr int kMaxPictureSide = 4096;

QImage ReadPicture(const QString& path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)
        return {};
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return {};
    return image;
}

bool IsWebAddress(const QString& link)
{
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

QPointer<TFrmkefu> g_card;

} // namespace

TFrmkefu::TFrmkefu(const QString& pngfilepath, const QRect& parentRect, const QString& kefuurl, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , FparentRect(parentRect)
    , Fkefuurl(kefuurl)
{
    setObjectName(QStringLiteral("TFrmkefu"));
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    Timer1 = new QTimer(this);
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &TFrmkefu::Timer1Timer);

    const QImage source = ReadPicture(pngfilepath);
    if (source.isNull()) {
        WriteLog(QStringLiteral("customer-service picture unreadable: ") + pngfilepath);
        return;
    }
    // Half the picture's pixels, times the display scale, in logical pixels;
    // drawn from as many device pixels as the screen has.
    const QSize logical(int(std::lround(source.width() * double(DpiScale) / 2)),
                        int(std::lround(source.height() * double(DpiScale) / 2)));
    if (logical.isEmpty())
        return;
    const qreal ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    const QSize device(qRound(logical.width() * ratio), qRound(logical.height() * ratio));
    picture_ = source.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                   .scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    picture_.setDevicePixelRatio(ratio);
    setFixedSize(logical);

    // Without a compositor the see-through parts would show black: they are
    // cut out of the window instead.
    if (!platform::current().windowHints().translucentWindows()) {
        const QImage alpha = picture_.scaled(logical, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        setMask(QBitmap::fromImage(alpha.createAlphaMask()));
    }
}

void TFrmkefu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), picture_);
}

void TFrmkefu::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // The link comes from the server: only a web address is opened.
        if (IsWebAddress(Fkefuurl))
            platform::current().shell().openUrl(QUrl(Fkefuurl.trimmed()).toString());
    }
    QWidget::mouseReleaseEvent(event);
}

void TFrmkefu::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Timer1->start();
}

void TFrmkefu::hideEvent(QHideEvent* event)
{
    Timer1->stop();
    QWidget::hideEvent(event);
}

void TFrmkefu::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
        hide();
    QWidget::changeEvent(event);
}

void TFrmkefu::Timer1Timer()
{
    // The pointer comes in physical pixels.
    const QPoint physical = platform::current().input().cursorPos();
    const qreal ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    const QPoint at(qRound(physical.x() / ratio), qRound(physical.y() / ratio));
    if (frameGeometry().contains(at) || FparentRect.contains(at))
        return;
    Timer1->stop();
    hide();
}

QWidget* MakeKefuCard(const QString& picturePath, const QString& link, const QRect& controlRect)
{
    if (!g_card) {
        auto* card = new TFrmkefu(picturePath, controlRect, link);
        if (!card->loaded()) {
            delete card;
            return nullptr;
        }
        g_card = card;
    }
    // The card may show under another button, with another link, than the
    // one it was made for.
    g_card->FparentRect = controlRect;
    g_card->Fkefuurl = link;
    return g_card;
}

void FreeKefuCard()
{
    delete g_card.data();
}
