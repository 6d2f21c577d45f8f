#include "core/RichText.h"

#include "core/FilePaths.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QUrl>

namespace {

// The payload of a data: address ("data:[type][;base64],payload"), or empty
// when it is malformed or would be larger than the cap.
QByteArray readDataUrl(const QUrl& url)
{
    const QByteArray text = url.toEncoded(QUrl::RemoveScheme);
    const qsizetype comma = text.indexOf(',');
    if (comma < 0)
        return {};
    const QByteArray header = text.left(comma).toLower();
    const QByteArray body = text.mid(comma + 1);
    const bool base64 = header.endsWith(";base64");
    // Decoding never makes the payload longer than its text, and escapes
    // at most triple it: a text past three times the cap is refused unread.
    if (body.size() > kRichTextResourceMaxBytes * 3)
        return {};
    const QByteArray unescaped = QByteArray::fromPercentEncoding(body);
    QByteArray payload = base64 ? QByteArray::fromBase64(unescaped) : unescaped;
    if (payload.size() > kRichTextResourceMaxBytes)
        return {};
    return payload;
}

// The local path a reference in a document names, or "" for anything that
// is not an absolute local path (another scheme, a host, a relative path).
QString localPathOf(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file")) {
        const QString host = url.host();
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            return {};
        return url.toLocalFile();
    }
    if (!scheme.isEmpty() || !url.host().isEmpty())
        return {};
    return url.path(QUrl::FullyDecoded);
}

QByteArray readConfinedFile(const QString& path)
{
    if (!path.startsWith(u'/') || !storedReferenceAllowed(LocalPathToFileUrl(path)))
        return {};
    // The check above resolved the links; the file read is the one it checked.
    const QFileInfo info(QFileInfo(path).canonicalFilePath());
    if (!info.isFile() || info.size() > kRichTextResourceMaxBytes)
        return {};
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    // The size may have changed since it was looked at: read one byte more
    // than allowed to tell.
    QByteArray bytes = file.read(kRichTextResourceMaxBytes + 1);
    if (bytes.size() > kRichTextResourceMaxBytes)
        return {};
    return bytes;
}

QImage decodePicture(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.read(); // the reader's allocation limit bounds the picture
}

QImage refusedPicture()
{
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

QByteArray ReadConfinedResource(const QUrl& url)
{
    if (!url.isValid())
        return {};
    if (url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0)
        return readDataUrl(url);
    return readConfinedFile(localPathOf(url));
}

ConfinedTextDocument::ConfinedTextDocument(QObject* parent) : QTextDocument(parent)
{
    // Its own provider, which provides nothing, keeps a program-wide one out.
    setResourceProvider([](const QUrl&) { return QVariant(); });
}

QVariant ConfinedTextDocument::loadResource(int type, const QUrl& name)
{
    // The base class would ask the parent widget, then read any local file.
    const QByteArray bytes = ReadConfinedResource(name);
    QVariant result;
    if (type == ImageResource) {
        QImage picture = decodePicture(bytes);
        if (picture.isNull())
            picture = refusedPicture();
        result = picture;
    } else if (!bytes.isEmpty()) {
        result = bytes;
    } else {
        return {};
    }
    // Kept, so that painting does not read the file again.
    addResource(type, name, result);
    return result;
}

QString PlainTextToolTip(const QString& text)
{
    if (text.isEmpty())
        return text;
    // A tooltip that looks like markup is shown as rich text; one that is
    // markup already, with the text escaped in it, shows the text itself.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
