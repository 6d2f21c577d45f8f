/*
 * Converts between file URLs and local paths for reply HTML, and decides whether a reference may
 * be read as a local file. The two conversions build on FileUrlToPath and PathToFileUrl but let
 * http(s) addresses and existing file URLs through untouched. localReferenceUsable runs its checks
 * in order: scheme, conversion, path shape, canonical resolution. For stored HTML it then confines
 * the file to TmpPath or EmojiPath through isInside.
 */
#include "core/FilePaths.h"

#include "core/Gcommon.h"
#include "core/GeneralUtils.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace {

bool isFileUrl(const QString& text)
{
    // The size check keeps text[5] in range, and a separator must follow "file:", so "file:x" is
    // not taken as a file URL.
    return text.size() > 5 && text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)
        && (text[5] == u'/' || text[5] == u'\\');
}

bool isWebAddress(const QString& text)
{
    return text.startsWith(QLatin1String("http:"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
}

bool hasScheme(const QString& text)
{
    // A drive-style path such as "C:/a" matches this pattern too; it is not a file URL, so it is
    // refused.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    return scheme.match(text).hasMatch();
}

// Whether the canonical path `file` lies inside the folder `folder`.
bool isInside(const QString& file, const QString& folder)
{
    if (folder.isEmpty())
        return false;
    QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return false;
    // The added slash makes "/d/tmp-x/f" fail the prefix test against "/d/tmp/"; the strict size
    // test refuses the folder itself.
    if (!root.endsWith(u'/'))
        root += u'/';
    return file.size() > root.size() && file.startsWith(root);
}

} // namespace

QString FileUrlToLocalPath(const QString& url)
{
    if (isWebAddress(url))
        return url;
    if (isFileUrl(url))
        return FileUrlToPath(url);
    // Not a URL: only "%20" becomes a blank, and every other escape is kept as written.
    return QString(url).replace(QLatin1String("%20"), QLatin1String(" "));
}

QString LocalPathToFileUrl(const QString& path)
{
    if (isWebAddress(path) || isFileUrl(path))
        return path;
    return PathToFileUrl(path);
}

bool localReferenceUsable(const QString& pathOrUrl, HtmlOrigin origin)
{
    if (pathOrUrl.isEmpty() || pathOrUrl.contains(QChar(0)))
        return false;
    // javascript:, data:, http: and any other non-file scheme are refused before any conversion.
    if (hasScheme(pathOrUrl) && !isFileUrl(pathOrUrl))
        return false;
    const QString path = FileUrlToLocalPath(pathOrUrl);
    // Checked after decoding, so a file URL that spells a segment as "%2e%2e" is refused too; a
    // leading "//" is a host that FileUrlToPath kept.
    if (!path.startsWith(u'/') || path.startsWith(QLatin1String("//"))
        || path.split(u'/').contains(QLatin1String("..")))
        return false;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // Canonical resolution follows links. A missing file gives "" and is refused, and so is a
    // folder.
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return false;
    // Editor HTML may name any existing regular file, but stored HTML may only name one under the
    // two media folders.
    return origin == HtmlOrigin::Editor || isInside(canonical, TmpPath) || isInside(canonical, EmojiPath);
}

bool storedReferenceAllowed(const QString& pathOrUrl)
{
    return localReferenceUsable(pathOrUrl, HtmlOrigin::Stored);
}

QString ExtractUrlFileName(const QString& text)
{
    // Scans from the end, so the last separator of either kind decides the cut.
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        if (text[i] == QLatin1Char('/') || text[i] == QLatin1Char('\\'))
            return text.mid(i + 1);
    }
    return text;
}
