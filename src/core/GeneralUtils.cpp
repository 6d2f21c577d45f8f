/*
 * Gathers small helpers for text, addresses, file paths, files and processes, plus captcha
 * drawing. The path helpers pair up. percentDecoded serves FileUrlToPath and SafeChildPath, and
 * PathToFileUrl escapes exactly what FileUrlToPath decodes. DeleteDirectory first vets a folder
 * with deletableFolder, then removeContents empties it depth first. The process helpers act
 * through platform::current(), and the captcha routines draw with a caller-supplied or securely
 * seeded generator.
 */
#include "core/GeneralUtils.h"

#include "core/RichText.h"
#include "platform/Platform.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <algorithm>

// Text and addresses

int PosFrom(int start, const QString& s, const QString& sub)
{
    // Positions are 1-based and 0 means not found, so an empty needle also gives 0; a start below
    // 1 is treated as 1.
    if (sub.isEmpty())
        return 0;
    const qsizetype from = std::max(start, 1) - 1;
    if (from >= s.size())
        return 0;
    const qsizetype at = s.indexOf(sub, from);
    // The result counts from `start`, not from the beginning: PosFrom(3, "abcdc", "c") searches
    // from index 2, finds it there and returns 1.
    return at < 0 ? 0 : int(at - from + 1);
}

QString GetTextBetween(const QString& s, const QString& startMarker, const QString& endMarker)
{
    if (startMarker.isEmpty() || endMarker.isEmpty())
        return QString();
    const qsizetype start = s.indexOf(startMarker);
    if (start < 0)
        return QString();
    // The end marker is searched only after the start marker, so ("a[b]c[d]", "[", "]") gives "b".
    const qsizetype from = start + startMarker.size();
    const qsizetype end = s.indexOf(endMarker, from);
    if (end < 0)
        return QString();
    return s.mid(from, end - from);
}

void ParseUrl(const QString& url, QString& host, QString& path, int& port)
{
    QString rest = url;
    // Without a scheme, `port` keeps whatever the caller passed in unless the host names a port.
    if (rest.left(7).compare(QLatin1String("http://"), Qt::CaseInsensitive) == 0) {
        rest.remove(0, 7);
        port = 80;
    } else if (rest.left(8).compare(QLatin1String("https://"), Qt::CaseInsensitive) == 0) {
        rest.remove(0, 8);
        port = 443;
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        host = rest;
        path = QStringLiteral("/");
    } else {
        host = rest.left(slash);
        path = rest.mid(slash);
    }
    const qsizetype colon = host.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        // An explicit port overrides the scheme's; unreadable text after ":" gives 80, even for
        // https.
        port = StrToIntOrDefault(host.mid(colon + 1), 80);
        host.truncate(colon);
    }
}

int StrToIntOrDefault(const QString& text, int def)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : def;
}

QString GetLastUrlSegment(const QString& url)
{
    const qsizetype slash = url.lastIndexOf(QLatin1Char('/'));
    // No slash gives "", and a trailing slash also gives "".
    return slash < 0 ? QString() : url.mid(slash + 1);
}

bool IsValidJson(const QString& text)
{
    QJsonParseError error;
    QJsonDocument::fromJson(text.toUtf8(), &error);
    return error.error == QJsonParseError::NoError;
}

QString NewGuidString()
{
    // Id128 gives 32 hex digits without braces or dashes, and these are upper-cased.
    return QUuid::createUuid().toString(QUuid::Id128).toUpper();
}

QByteArray GetIEUserAgent()
{
    return QByteArrayLiteral("Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; SLCC2; .NET CLR 2.0.50727; "
                             ".NET CLR 3.5.30729; .NET CLR 3.0.30729; .NET4.0C; .NET4.0E; rv:11.0) like Gecko");
}

bool IsNetworkAvailable()
{
    // Always true; nothing is checked.
    return true;
}

namespace {

// Accepts either case of hex digit and gives -1 for anything else.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Decodes "%hh" escapes as UTF-8 bytes; a "%" without two hex digits stays.
QString percentDecoded(const QString& text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    QByteArray bytes;
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Both lookups need i + 2 in range, so a "%" among the last two characters is copied as it
        // is.
        const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (text[i] == QLatin1Char('%') && high >= 0 && low >= 0) {
            // Bytes collect until a plain character arrives, so "%C3%A9" decodes as the single
            // character é.
            bytes.append(char(high * 16 + low));
            i += 2;
            continue;
        }
        if (!bytes.isEmpty()) {
            out += QString::fromUtf8(bytes);
            bytes.clear();
        }
        out += text[i];
    }
    // Flushes escapes that end the text.
    return out + QString::fromUtf8(bytes);
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

} // namespace

QString FileUrlToPath(const QString& url)
{
    // Text that does not start with "file:" followed by a separator comes back unchanged.
    if (url.size() < 6 || !url.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) || !isSeparator(url[5]))
        return url;
    const bool authority = url.size() > 6 && isSeparator(url[6]);
    QString rest = url.mid(authority ? 7 : 5);
    if (url[5] == QLatin1Char('\\') || (authority && url[6] == QLatin1Char('\\')))
        rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!authority) // "file:/home/u"
        return percentDecoded(rest);
    // The authority: empty or "localhost" for this computer; any other host
    // stays in front as "//host".
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString host = slash < 0 ? rest : rest.left(slash);
    QString path = slash < 0 ? QStringLiteral("/") : rest.mid(slash);
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        path = QStringLiteral("//") + host + path;
    return percentDecoded(path);
}

QString PathToFileUrl(const QString& path)
{
    if (path.isEmpty())
        return QString();
    // A relative path is made absolute against the current directory.
    const QString absolute = QDir::isAbsolutePath(path) ? path : QFileInfo(path).absoluteFilePath();
    QString out = QStringLiteral("file://");
    for (QChar c : absolute) {
        // Escaping "%" as well keeps the round trip through FileUrlToPath exact; all other
        // characters, non-ASCII included, pass as they are.
        if (c == QLatin1Char('%'))
            out += QLatin1String("%25");
        else if (c == QLatin1Char(' '))
            out += QLatin1String("%20");
        else if (c == QLatin1Char('#'))
            out += QLatin1String("%23");
        else
            out += c;
    }
    return out;
}

QString SafeChildPath(const QString& folder, const QString& name)
{
    // Decoding comes first, so escaped separators or dots are caught by the same checks as plain
    // ones.
    const QString decoded = percentDecoded(name);
    if (folder.isEmpty() || decoded.isEmpty() || decoded == QLatin1String(".") || decoded == QLatin1String("..")
        || decoded.contains(QChar(0)) || decoded.contains(QLatin1Char('/')) || decoded.contains(QLatin1Char('\\')))
        return QString();
    QString base = folder;
    // Trailing slashes are trimmed but "/" itself is kept, so the join never doubles a slash.
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString joined = base == QLatin1String("/") ? base + decoded : base + QLatin1Char('/') + decoded;

    QString inside = QDir::cleanPath(QFileInfo(base).absoluteFilePath());
    if (!inside.endsWith(QLatin1Char('/')))
        inside += QLatin1Char('/');
    const QString target = QDir::cleanPath(QFileInfo(joined).absoluteFilePath());
    // Both sides are cleaned absolute paths, and the target must be strictly longer, so the result
    // lies inside the folder and is never the folder itself.
    if (!target.startsWith(inside) || target.size() <= inside.size())
        return QString();
    // Returns the joined path, not the cleaned absolute one used for the test.
    return joined;
}

// Files, folders, processes

bool SaveTextToFile(const QString& text, const QString& fileName, int mode)
{
    QFile file(fileName);
    QIODevice::OpenMode openMode = QIODevice::WriteOnly;
    // Mode 0 overwrites and mode 1 appends. Any other mode on an existing file writes nothing and
    // returns true; a missing file is always created.
    if (mode == 0 || !file.exists())
        openMode |= QIODevice::Truncate;
    else if (mode == 1)
        openMode |= QIODevice::Append;
    else
        return true;
    if (!file.open(openMode))
        return false;
    // Each call writes one UTF-8 line ending in CR LF.
    const QByteArray line = text.toUtf8() + "\r\n";
    const bool written = file.write(line) == line.size();
    file.close();
    // close() flushes, so a write error that only appears then still makes the result false.
    return written && file.error() == QFileDevice::NoError;
}

namespace {

// Removes everything inside the real folder `dir`; sub-folders are made
// accessible to their owner first so that read-only ones can be emptied.
bool removeContents(const QString& dir)
{
    // The owner gets full access first, so entries of a read-only folder can be listed and
    // removed.
    QFile::setPermissions(dir, QFile::permissions(dir) | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    bool ok = true;
    const QFileInfoList entries = QDir(dir).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.filePath();
        if (entry.isDir() && !entry.isSymLink()) {
            // The call comes before `&& ok`, so one failure does not stop the remaining entries
            // from being tried.
            ok = removeContents(path) && ok;
            ok = QDir().rmdir(path) && ok;
        } else {
            // Links go as links: QFile::remove unlinks, it does not follow.
            ok = QFile::remove(path) && ok;
        }
    }
    return ok;
}

// The cleaned absolute folder DeleteDirectory may remove, or "" when it
// must refuse: empty, relative, the root (also through a link), a link.
QString deletableFolder(const QString& dir)
{
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir))
        return QString();
    const QString cleaned = QDir::cleanPath(dir);
    // The root is refused both as written and, below, after links are resolved, so "/tmp/.." or a
    // path resolving to "/" is never deleted.
    if (cleaned.isEmpty() || cleaned == QLatin1String("/"))
        return QString();
    const QFileInfo info(cleaned);
    // A link to a folder is refused rather than followed, so its target is never emptied.
    if (info.isSymLink() || !info.isDir())
        return QString();
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || canonical == QLatin1String("/"))
        return QString();
    // Returns the cleaned path, not the canonical one.
    return cleaned;
}

} // namespace

bool DeleteDirectory(const QString& dir)
{
    const QString folder = deletableFolder(dir);
    if (folder.isEmpty())
        return false;
    const bool emptied = removeContents(folder);
    // rmdir runs even when emptying failed; the result is true only when both succeed.
    return QDir().rmdir(folder) && emptied;
}

int RunAndWait(const QString& program, const QStringList& args, int timeLimitMs)
{
    // The program runs in the current working directory, and the return value is whatever the
    // platform layer reports.
    return platform::current().processes().run(program, args, QDir::currentPath(), timeLimitMs);
}

void KillProcessByName(const QString& exePath)
{
    qsizetype cut = exePath.size();
    // Keeps only the file name after the last separator of either kind.
    while (cut > 0 && !isSeparator(exePath[cut - 1]))
        --cut;
    const QString name = exePath.mid(cut);
    if (name.isEmpty())
        return;
    auto& processes = platform::current().processes();
    const std::uint32_t uid = processes.currentUid();
    const std::int64_t self = QCoreApplication::applicationPid();
    for (const platform::ProcessInfo& p : processes.list()) {
        // Ends only this user's processes whose image name equals the name ignoring case, and
        // never this program itself.
        if (p.uid == uid && p.pid != self && p.imageName.compare(name, Qt::CaseInsensitive) == 0)
            processes.terminate(p.pid);
    }
}

void Delay(int milliseconds)
{
    // A nested event loop: events and timers keep being handled during the wait, so other code can
    // run before this returns. A negative delay counts as 0.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(std::max(milliseconds, 0));
    loop.exec();
}

void LoadHtmlIntoBrowser(QTextBrowser* browser, const QByteArray& html)
{
    if (!browser)
        return;
    // Clicked links are followed neither inside the browser nor externally.
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    // The earlier document goes with setDocument when the browser owns it.
    auto* doc = new ConfinedTextDocument(browser);
    doc->setDefaultFont(browser->font());
    browser->setDocument(doc);
    // The HTML is set after the document is installed and given its font, so that default font
    // applies to the text.
    doc->setHtml(QString::fromUtf8(html));
}

QString DrawCaptcha(QImage& image, QRandomGenerator& rng)
{
    // Picks are drawn from one fewer than the array's size, so its last element is never chosen.
    constexpr int kChoices = int(sizeof(kCaptchaCharacters)) - 1;
    QString code;
    for (int i = 0; i < 4; ++i)
        code += QLatin1Char(kCaptchaCharacters[rng.bounded(kChoices)]);

    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The text starts 35 pixels left of centre: a 100-pixel picture starts at x = 15.
    int x = (image.width() - 70) / 2;
    for (QChar c : code) {
        QFont font;
        font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans"),
                          QStringLiteral("DejaVu Sans")});
        font.setPointSize(18);
        // Masking with 0xC0 leaves only 0, 64, 128 or 192 in each channel.
        const int r = int(rng.bounded(256)) & 0xC0;
        const int g = int(rng.bounded(256)) & 0xC0;
        const int b = int(rng.bounded(256)) & 0xC0;
        font.setBold(rng.bounded(2) == 1);
        // Each letter moves 0 to 4 pixels right and 0 to 3 down, then its advance is added.
        x += int(rng.bounded(5));
        const int y = int(rng.bounded(4));
        painter.setFont(font);
        painter.setPen(QColor(r, g, b));
        const QFontMetrics metrics = painter.fontMetrics();
        painter.drawText(x, y + metrics.ascent(), QString(c));
        x += metrics.horizontalAdvance(c);
    }
    return code;
}

QString DrawCaptcha(QLabel* picture)
{
    if (!picture)
        return QString();
    // At least 1×1, so a label that has no size yet still gets an image.
    QImage image(picture->size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    // A fresh securely seeded generator is made on each call.
    QRandomGenerator rng = QRandomGenerator::securelySeeded();
    const QString code = DrawCaptcha(image, rng);
    picture->setPixmap(QPixmap::fromImage(image));
    return code;
}
