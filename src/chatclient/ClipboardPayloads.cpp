/*
 * Turns reply HTML into the clipboard payloads of several chat clients, and writes those payloads,
 * plain text, pictures and file lists to the platform clipboard. Builders parse the HTML with
 * HtmlDom and with a local tokenizer, print it one node per line through FormatHtmlText, and walk
 * those lines into text, media and line-break entries. Each builder then lays the entries out in
 * its own format: the clipboard HTML header with byte offsets, an STF item string, a JSON array,
 * QQ or WeChat rich-edit XML, or a list of items. Media sources are resolved by the PayloadContext
 * callbacks or by ResolveReplyMedia and ShowMissingFilePrompt. A prompt that returns true stops
 * the caller. The SetAs writers store a payload as UTF-8 with a trailing NUL under a named format.
 */
#include "chatclient/ClipboardPayloads.h"

#include "core/FilePaths.h"
#include "data/JsonWriter.h"
#include "html/HtmlDom.h"
#include "html/HtmlItems.h"
#include "html/LocalReferences.h"
#include "core/Logger.h"
#include "core/MessageSink.h"
#include "core/TextHelpers.h"
#include "platform/Platform.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <exception>

// ShowMissingFilePrompt clicks this only when both callbacks are set and visibleAndEnabled returns
// true; either callback may be empty.
EditReplyCommandHook EditReplyCommand;

namespace {

// The line end this file writes for every break. htmltoHtmlformat also removes it from output that
// holds media.
const QString kCrLf = QStringLiteral("\r\n");

// ---- Text helpers ----

// Lines ended by CR LF, CR or LF; a line break at the very end starts no
// further line.
QStringList SplitLines(const QString& text)
{
    // Example: "a\r\nb\n" gives ["a","b"], "a\n\nb" gives ["a","","b"], and an empty text gives no
    // lines.
    QStringList lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        // CR followed by LF is one break, not two, so no empty line appears between them.
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // Text after the last break is a line of its own; a break at the very end leaves nothing here.
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

// Compares whole strings. It is used to drop printed lines that are only a bare html or body tag.
bool EqualsAnyIgnoringCase(const QString& text, std::initializer_list<const char*> values)
{
    for (const char* value : values) {
        if (text.compare(QLatin1String(value), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString WithBody(const QString& html)
{
    // Only the exact tag "<body>", in any case, counts. "<body class=x>" does not match, so such
    // HTML is wrapped again.
    if (html.toUpper().contains(QLatin1String("<BODY>")))
        return html;
    return QStringLiteral("<body>") + html + QStringLiteral("</body>");
}

// The reply printed one node per line (FormatHtmlText of "<html>...</html>").
QStringList PrintedLines(const QString& html)
{
    // Wrapped in html so FormatHtmlText gets a whole document. SplitLines then cuts its output, so
    // a break at the end adds no empty line.
    return SplitLines(FormatHtmlText(QStringLiteral("<html>") + html + QStringLiteral("</html>")));
}

// ---- Reading HTML text ----

bool IsHtmlSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool IsAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The first position of `needle` (any case) in [from, to), or -1.
qsizetype FindIn(const QString& s, const QString& needle, qsizetype from, qsizetype to)
{
    // The first match must end by `to`. Example: FindIn("ab-->", "-->", 0, 4) finds "-->" at 2,
    // which ends at 5, so it returns -1.
    const qsizetype at = s.indexOf(needle, from, Qt::CaseInsensitive);
    return at >= 0 && at + needle.size() <= to ? at : -1;
}

// One piece of HTML source as the HTML tokenizer reads it.
struct Token {
    enum class Kind { Text, StartTag, EndTag, Other }; // Other: comments, declarations, raw text
    Kind kind = Kind::Text;
    // [start, end) in the tokenized string; for a tag this includes its "<" and ">".
    qsizetype start = 0;
    qsizetype end = 0;
    QString name; // tags: upper case
};

// Past a tag's name: its attributes up to the closing ">" (quoted values
// may hold ">"). The position after it; `to` when the tag is not closed.
qsizetype SkipAttributes(const QString& s, qsizetype i, qsizetype to)
{
    // Each round either returns at ">" or reads one attribute: its name, and optionally "=" with a
    // quoted or bare value.
    while (i < to) {
        const QChar c = s[i];
        if (c == u'>')
            return i + 1;
        if (IsHtmlSpace(c) || c == u'/') {
            ++i;
            continue;
        }
        ++i; // the name's first character may be anything, "=" too
        while (i < to && !IsHtmlSpace(s[i]) && s[i] != u'/' && s[i] != u'>' && s[i] != u'=')
            ++i;
        qsizetype j = i;
        while (j < to && IsHtmlSpace(s[j]))
            ++j;
        // An attribute with no value: the loop goes on from the end of its name.
        if (j >= to || s[j] != u'=')
            continue;
        ++j;
        while (j < to && IsHtmlSpace(s[j]))
            ++j;
        if (j < to && (s[j] == u'"' || s[j] == u'\'')) {
            // The closing quote is searched to the end of the string. When it lies past `to`, the
            // tag counts as unclosed.
            const qsizetype close = s.indexOf(s[j], j + 1);
            if (close < 0 || close >= to)
                return to;
            i = close + 1;
        } else {
            // A bare value ends at a blank or at ">", so "a=b>" closes the tag right after "b".
            while (j < to && !IsHtmlSpace(s[j]) && s[j] != u'>')
                ++j;
            i = j;
        }
    }
    return to;
}

// The tokens of s[from, to): tags, comments and declarations as the HTML
// tokenizer cuts them, and the text between them (a "<" that opens nothing
// is text). The content of SCRIPT, STYLE and TITLE is never text.
QList<Token> Tokenize(const QString& s, qsizetype from, qsizetype to)
{
    // Example: "a<b>c<3" gives Text "a", StartTag B [1,4), then Text "c<3", because "<3" opens
    // nothing.
    QList<Token> tokens;
    qsizetype textStart = from;
    // Emits the text between the last token and this one, then the token itself, and moves
    // textStart past it. Every character therefore lands in exactly one token.
    const auto add = [&](Token::Kind kind, qsizetype start, qsizetype end, const QString& name = QString()) {
        if (start > textStart)
            tokens.append({Token::Kind::Text, textStart, start, QString()});
        tokens.append({kind, start, end, name});
        textStart = end;
    };
    qsizetype i = from;
    while (i < to) {
        // A "<" in the last position of the range can open nothing and stays text.
        if (s[i] != u'<' || i + 1 >= to) {
            ++i;
            continue;
        }
        const QChar next = s[i + 1];
        if (IsAsciiLetter(next) || (next == u'/' && i + 2 < to && IsAsciiLetter(s[i + 2]))) {
            const bool endTag = next == u'/';
            qsizetype j = i + (endTag ? 2 : 1);
            const qsizetype nameStart = j;
            while (j < to && !IsHtmlSpace(s[j]) && s[j] != u'/' && s[j] != u'>')
                ++j;
            // The name is upper-cased so that "<Img>" and "<IMG>" compare alike.
            const QString name = s.mid(nameStart, j - nameStart).toUpper();
            const qsizetype end = SkipAttributes(s, j, to);
            add(endTag ? Token::Kind::EndTag : Token::Kind::StartTag, i, end, name);
            i = end;
            // Everything up to "</NAME" (any case) becomes one Other token, so a "<" inside a
            // script or title never makes a tag. Without a closing tag the content runs to `to`.
            if (!endTag && (name == QLatin1String("SCRIPT") || name == QLatin1String("STYLE")
                            || name == QLatin1String("TITLE"))) {
                const QString close = QStringLiteral("</") + name;
                qsizetype stop = FindIn(s, close, i, to);
                if (stop < 0)
                    stop = to;
                if (stop > i)
                    add(Token::Kind::Other, i, stop);
                i = stop;
            }
            continue;
        }
        qsizetype end = -1;
        if (next == u'/' && i + 2 < to && s[i + 2] == u'>') {
            end = i + 3; // "</>" is dropped
        } else if (i + 4 <= to && s.mid(i, 4) == QLatin1String("<!--")) {
            // "<!-->" and "<!--->" close the comment at once; any other comment runs to its "-->",
            // or to `to` when none follows.
            if (i + 4 < to && s[i + 4] == u'>')
                end = i + 5;
            else if (s.mid(i + 4, 2) == QLatin1String("->") && i + 6 <= to)
                end = i + 6;
            else {
                const qsizetype close = FindIn(s, QStringLiteral("-->"), i + 4, to);
                end = close < 0 ? to : close + 3;
            }
        } else if (next == u'!' || next == u'?' || (next == u'/' && i + 2 < to)) {
            const qsizetype close = s.indexOf(u'>', i + 2);
            end = close < 0 || close >= to ? to : close + 1;
        }
        if (end < 0) {
            ++i; // "<" that opens nothing
            continue;
        }
        add(Token::Kind::Other, i, end);
        i = end;
    }
    // Text after the last tag or comment.
    if (to > textStart)
        tokens.append({Token::Kind::Text, textStart, to, QString()});
    return tokens;
}

// A piece of text without line breaks, its references decoded as a browser
// decodes them in a document's body.
QString DecodeSegment(const QString& segment)
{
    // Nothing to decode without "&", so the segment is returned without a parse.
    if (!segment.contains(u'&'))
        return segment;
    QString escaped = segment;
    // Escaping "<" keeps HtmlDom from seeing any tag, so the whole segment is one text run whose
    // references it decodes.
    escaped.replace(u'<', QLatin1String("&lt;"));
    return HtmlDom(QStringLiteral("<body>") + escaped).text();
}

// Text read from HTML source, decoded once. Line breaks stay as they are.
QString DecodeHtmlText(const QString& text)
{
    // Segments are decoded between line breaks, and the breaks are copied as they are. Example:
    // "a&amp;\r\nb" gives "a&", CR, an empty segment, LF, then "b".
    QString out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            out += DecodeSegment(text.mid(start, i - start));
            out += text[i];
            start = i + 1;
        }
    }
    out += DecodeSegment(text.mid(start));
    return out;
}

// One top-level child of a printed line.
struct LineChild {
    // Text is a run between top-level tags. Media is an IMG or VIDEO element or a stray end tag of
    // one. Other is every other element or tag.
    enum class Kind { Text, Media, Other };
    Kind kind = Kind::Other;
    QString text; // Text: the source text
};

bool IsMediaTag(const QString& tag)
{
    return tag == QLatin1String("IMG") || tag == QLatin1String("VIDEO");
}

// The top-level children of a line, in order: its elements as the HTML
// parser builds them, and between them text runs and stray tags. A closing
// "</img>" or "</video>" is a media child of its own unless it closes the
// picture or video just before it, which counts once with it.
QList<LineChild> LineChildren(const QString& line, const HtmlDom& dom)
{
    // Example: "<img src=a></img>x" gives Media for IMG. Its "</img>" pairs with it and adds
    // nothing, and "x" follows as Text. "</video>" alone would give one Media.
    QList<LineChild> children;
    // Counts, per tag name, media elements without their own end tag that a later "</img>" or
    // "</video>" may still pair with.
    QHash<QString, int> unclosed; // media elements whose own end tag may still follow
    const auto readGap = [&](qsizetype from, qsizetype to) {
        for (const Token& token : Tokenize(line, from, to)) {
            if (token.kind == Token::Kind::Text) {
                children.append({LineChild::Kind::Text, line.mid(token.start, token.end - token.start)});
            } else if (token.kind == Token::Kind::EndTag && IsMediaTag(token.name)) {
                if (unclosed.value(token.name) > 0)
                    --unclosed[token.name];
                else
                    children.append({LineChild::Kind::Media, QString()});
            } else {
                children.append({LineChild::Kind::Other, QString()});
            }
        }
    };
    qsizetype pos = 0;
    const QList<HtmlDom::Element>& elements = dom.elements();
    for (const HtmlDom::Element& element : elements) {
        // Only top-level elements are read. Text nested inside an element belongs to it and is
        // never a Text child here.
        if (element.parent != -1)
            continue;
        if (element.start > pos)
            readGap(pos, element.start);
        const bool media = IsMediaTag(element.tag);
        children.append({media ? LineChild::Kind::Media : LineChild::Kind::Other, QString()});
        // innerEnd equal to end means the element's range holds no end tag of its own, so a
        // following end tag can pair with it.
        if (media && element.innerEnd == element.end)
            ++unclosed[element.tag];
        // max keeps pos from moving back if an element ended before an earlier one.
        pos = std::max<qsizetype>(pos, element.end);
    }
    if (pos < line.size())
        readGap(pos, line.size());
    return children;
}

// The text of a line that is not a picture line: its text runs, joined.
// False when the line holds markup only (it adds no text, not even an
// empty line).
bool LineText(const QString& line, const HtmlDom& dom, QString& text)
{
    // Example: "<b>x</b>" has one Other child and returns false, because the nested "x" is not
    // read. An empty line has no children and returns true with empty text.
    text.clear();
    bool hasText = false, hasOther = false;
    for (const LineChild& child : LineChildren(line, dom)) {
        if (child.kind == LineChild::Kind::Text) {
            text += child.text;
            hasText = true;
        } else {
            hasOther = true;
        }
    }
    return hasText || !hasOther;
}

// ---- Escapes ----

bool IsXmlChar(char32_t c)
{
    // Tab, LF and CR are the only controls kept. U+FFFE and U+FFFF are dropped; surrogate code
    // units are handled by XmlChars.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// The text without the characters XML cannot hold.
QString XmlChars(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A surrogate pair is kept whole, and a lone surrogate of either kind is dropped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
        } else if (!c.isSurrogate() && IsXmlChar(c.unicode())) {
            out += c;
        }
    }
    return out;
}

bool XmlCanCarry(const QString& text)
{
    // True when XmlChars would drop nothing; a path that fails this is treated as missing.
    return XmlChars(text) == text;
}

// Inside a CDATA section: "]]>" would end it, so the section is closed
// after "]]" and a new one holds the ">".
QString CDataText(const QString& text)
{
    QString out = XmlChars(text);
    // Example: "a]]>b" becomes "a]]]]><![CDATA[>b".
    out.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
    return out;
}

QString XmlAttribute(const QString& value)
{
    // Escapes &, <, > and double quotes. Single quotes stay, since RichEditFileItem puts the value
    // in double quotes.
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

// STF marks its items with "\"; a text keeps its backslashes as the
// full-width "＼" so that none of them starts an item.
QString StfText(const QString& text)
{
    QString out = text;
    // Example: "C:\x" becomes "C:＼x".
    out.replace(u'\\', QChar(0xFF3C));
    return out;
}

// A picture item ends at "<" and items start at "\": a path holding either
// cannot be written.
bool StfCanCarry(const QString& path)
{
    return !path.contains(u'\\') && !path.contains(u'<');
}

// ---- Context ----

struct Env {
    // Maps a media source to a local file path; an empty result means no usable file.
    std::function<QString(const QString&)> resolve;
    // Shows a missing-file message; true tells the builder to stop.
    std::function<bool(const QString&)> prompt;
};

Env EnvOf(const PayloadContext& context)
{
    // Context callbacks left empty fall back to ResolveReplyMedia and ShowMissingFilePrompt.
    return {context.resolveMedia ? context.resolveMedia : ResolveReplyMedia,
            context.prompt ? context.prompt : ShowMissingFilePrompt};
}

QString SourceOf(const HtmlDom& dom, int element)
{
    return dom.attribute(element, QStringLiteral("src"));
}

// ---- The reply line walk ----

struct MediaFile {
    bool video = false;
    QString path;
};

struct WalkEntry {
    enum class Kind { Text, Media, LineBreak };
    Kind kind = Kind::Text;
    QString text;            // Text: decoded
    QList<MediaFile> media;  // Media: the files of one line that can be sent
};

// Walks the printed lines of prepared reply HTML. `missing` is set for
// every picture (and, with `withVideos`, video) that has no usable file.
QList<WalkEntry> WalkReplyLines(const QString& prepared, bool withVideos, const Env& env,
                                const std::function<bool(const QString&)>& canCarry, bool& missing)
{
    QList<WalkEntry> entries;
    // Skips lines that are empty after trimming and lines that are only an html or body tag.
    for (const QString& line : PrintedLines(prepared)) {
        const QString trimmed = TrimControls(line);
        if (trimmed.isEmpty() || EqualsAnyIgnoringCase(trimmed, {"<html>", "</html>", "<body>", "</body>"}))
            continue;
        const HtmlDom dom(line);
        for (const LineChild& child : LineChildren(line, dom)) {
            if (child.kind == LineChild::Kind::Media) {
                WalkEntry media{WalkEntry::Kind::Media, QString(), {}};
                // Pictures are listed before videos, so an index at or past `pictures` marks a
                // video.
                QList<int> elements = dom.elementsByTag(QStringLiteral("IMG"));
                const int pictures = int(elements.size());
                if (withVideos)
                    elements += dom.elementsByTag(QStringLiteral("VIDEO"));
                for (int i = 0; i < elements.size(); ++i) {
                    const QString file = env.resolve(SourceOf(dom, elements[i]));
                    // An unresolved or uncarriable file sets `missing` and is left out; the entry
                    // is still added, perhaps with no files.
                    if (file.isEmpty() || !canCarry(file))
                        missing = true;
                    else
                        media.media.append({i >= pictures, file});
                }
                // Each media child adds an entry with the files of its whole line, followed by a
                // line break.
                entries.append(media);
                entries.append({WalkEntry::Kind::LineBreak, QString(), {}});
            } else if (child.kind == LineChild::Kind::Text && !child.text.isEmpty()) {
                entries.append({WalkEntry::Kind::Text, DecodeHtmlText(child.text), {}});
            }
        }
    }
    return entries;
}

// Paragraphs and line breaks as line ends, for the QQ, Pinduoduo and
// universal walks.
QString PrepareLineBreaks(QString html)
{
    // Empty paragraphs go first. Once "<p>" is removed the pattern no longer matches, and they
    // would become breaks. Example: "<p>a</p><p><br></p><p>b</p>" becomes "a\r\nb\r\n".
    html.remove(QStringLiteral("<p><br></p>"), Qt::CaseInsensitive);
    html.remove(QStringLiteral("<p>"), Qt::CaseInsensitive);
    html.replace(QStringLiteral("</p>"), kCrLf, Qt::CaseInsensitive);
    html.replace(QStringLiteral("<br>"), kCrLf, Qt::CaseInsensitive);
    html.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "), Qt::CaseInsensitive);
    return html;
}

bool AskAfterWalk(bool missing, const Env& env)
{
    // Prompts only when something was missing. No prompt means false.
    return missing && env.prompt(MissingMediaMessage());
}

QString RichEditTextItem(const QString& text)
{
    // Type 0 text goes into CDATA after CDataText drops characters XML cannot hold and splits any
    // "]]>".
    return QStringLiteral("<EditElement type=\"0\"><![CDATA[") + CDataText(text)
        + QStringLiteral("]]></EditElement>");
}

QString RichEditFileItem(int type, const QString& path)
{
    // The path is escaped as an attribute value, and the shortcut is left empty.
    return QStringLiteral("<EditElement type=\"%1\" filepath=\"").arg(type) + XmlAttribute(path)
        + QStringLiteral("\" shortcut=\"\"></EditElement>");
}

// The items of a rich-edit walk: text runs followed by CR LF, the media of
// a line joined by CR LF (also when none is left), line breaks as CR LF.
QStringList RichEditItems(const QList<WalkEntry>& entries, int videoType)
{
    QStringList items;
    for (const WalkEntry& entry : entries) {
        switch (entry.kind) {
        case WalkEntry::Kind::Text:
            items.append(RichEditTextItem(entry.text + kCrLf));
            break;
        case WalkEntry::Kind::Media: {
            QStringList files;
            for (const MediaFile& file : entry.media)
                files.append(RichEditFileItem(file.video ? videoType : 1, file.path));
            // A media entry without files still adds one item, an empty string.
            items.append(files.join(kCrLf));
            break;
        }
        case WalkEntry::Kind::LineBreak:
            items.append(RichEditTextItem(kCrLf));
            break;
        }
    }
    return items;
}

// ---- Writers ----

bool WriteNamed(const char* format, const QString& text)
{
    platform::ClipboardPayload payload;
    QByteArray bytes = text.toUtf8();
    // The named format gets UTF-8 followed by one NUL byte.
    bytes.append('\0');
    payload.named.append({QString::fromLatin1(format), bytes});
    return platform::current().clipboard().write(payload);
}

bool WriteNamedOrLog(const char* format, const QString& text, const char* error)
{
    if (WriteNamed(format, text))
        return true;
    WriteLog(QString::fromUtf8(error));
    return false;
}

// The bytes toUtf8() would give for `s`, counted without converting. A
// surrogate without its pair turns into one '?'.
qint64 Utf8Length(QStringView s)
{
    // Example: "aé中😀" counts 1 + 2 + 3 + 4 = 10 bytes.
    qint64 bytes = 0;
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = s[i].unicode();
        if (u < 0x80)
            bytes += 1;
        else if (u < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode()))
            bytes += 4, ++i;
        else if (QChar::isSurrogate(u))
            bytes += 1;
        else
            bytes += 3;
    }
    return bytes;
}

QString TenDigits(qint64 value)
{
    // Example: 188 gives "0000000188". A number of more than ten digits keeps only its last ten.
    return (QStringLiteral("0000000000") + QString::number(value)).right(10);
}

} // namespace

// ---- Prompt ----

QString MissingPictureMessage(const QString& path)
{
    return path + QStringLiteral("图片不存在，请重新添加");
}

QString MissingVideoMessage(const QString& path)
{
    return path + QStringLiteral("视频不存在，请重新添加");
}

QString MissingFilesMessage(const QStringList& paths)
{
    // Each path on its own line, with the message after the last one.
    return paths.join(kCrLf) + QStringLiteral("文件不存在，请重新添加");
}

QString MissingMediaMessage()
{
    return QStringLiteral("图片或视频文件不存在，请重新添加");
}

bool ShowMissingFilePrompt(const QString& message)
{
    // The dialog's result decides whether the caller stops.
    const bool edit = ShowMsgDialog(QStringLiteral("Velquora "), message, 3, QStringLiteral("取消,确定"), QString(), 0,
                                    QStringLiteral("0,1"));
    // The reply editor is opened only when the user chose to stop and the hook reports its command
    // as usable.
    if (edit && EditReplyCommand.visibleAndEnabled && EditReplyCommand.click && EditReplyCommand.visibleAndEnabled())
        EditReplyCommand.click();
    return edit;
}

QString ResolveReplyMedia(const QString& source)
{
    // Empty or disallowed sources give an empty path, which callers treat as a missing file.
    if (source.isEmpty() || !storedReferenceAllowed(source))
        return QString();
    return FileUrlToLocalPath(source);
}

// ---- Builders ----

QString BuildCfHtml(const QString& replyFragment)
{
    // The client loads whatever the fragment names.
    const QString fragment = RemoveLocalReferences(replyFragment);
    // Built in one buffer: with pictures embedded the fragment runs to
    // megabytes, and every intermediate copy would be fresh memory.
    const QLatin1String head("<html>\r\n<body>\r\n<!--StartFragment-->");
    const QLatin1String tail("<!--EndFragment-->\r\n</body>\r\n</html>");
    // The header length: the version part is 44 characters, plus ten digits, the fragment part of
    // 40, ten more digits and CR LF, 106 in all, every one ASCII.
    constexpr qint64 headerBytes = 106;
    // 106 plus the 36 characters of `head`.
    constexpr qint64 startFragment = 142;
    // The offsets are counted in UTF-8 bytes, because the payload is written as UTF-8 while
    // `fragment` is a QString.
    const qint64 fragmentBytes = Utf8Length(fragment);
    // Example: a 10-byte fragment gives EndHTML 106 + 36 + 10 + 36 = 188 and EndFragment 152.
    const qint64 endHtml = headerBytes + head.size() + fragmentBytes + tail.size();
    const qint64 endFragment = startFragment + fragmentBytes;
    const QLatin1String version("Version:1.0\r\nStartHTML:00000000106\r\nEndHTML:");
    const QLatin1String fragmentStart("\r\nStartFragment:0000000142\r\nEndFragment:");
    QString out;
    // The reserve adds the two ten-digit fields and CR LF to the fixed parts.
    out.reserve(version.size() + 10 + fragmentStart.size() + 10 + 2 + head.size() + fragment.size() + tail.size());
    out += version;
    out += TenDigits(endHtml);
    out += fragmentStart;
    out += TenDigits(endFragment);
    out += kCrLf;
    out += head;
    out += fragment;
    out += tail;
    return out;
}

bool htmltoHtmlformat(const QString& html, bool embedPictures, QString& payload, const PayloadContext& context)
{
    // The payload stays empty on every path that returns false.
    payload.clear();
    const Env env = EnvOf(context);
    try {
        // Changes are collected on one parse and made from the end of the
        // text back, so that each keeps its positions.
        struct Edit {
            qsizetype start, end;
            QString text;
            bool removal;
        };
        QList<Edit> edits;
        bool hasMedia = false;
        const HtmlDom dom(html);
        const QList<HtmlDom::Element>& elements = dom.elements();
        for (int i = 0; i < elements.size(); ++i) {
            const HtmlDom::Element& element = elements[i];
            if (!IsMediaTag(element.tag))
                continue;
            hasMedia = true;
            const QString source = SourceOf(dom, i);
            const QString file = env.resolve(source);
            // A media source with no file: if the prompt returns true, the whole call gives false.
            // Otherwise the element is cut out.
            if (file.isEmpty()) {
                if (env.prompt(MissingPictureMessage(FileUrlToLocalPath(source))))
                    return false;
                edits.append({element.start, element.end, QString(), true});
                continue;
            }
            // Without embedding, a resolved source is left as it is.
            if (!embedPictures)
                continue;
            QFile in(file);
            // A file that cannot be opened or read fully keeps its original src.
            if (!in.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = in.readAll();
            if (in.error() != QFileDevice::NoError)
                continue;
            for (const HtmlDom::Attribute& a : element.attributes) {
                if (a.name != QLatin1String("src"))
                    continue;
                // Only a src with a value is replaced; a bare "src" is left alone.
                if (a.valueStart >= 0) {
                    const QString& text = dom.source();
                    const QChar before = a.valueStart > 0 ? text[a.valueStart - 1] : QChar();
                    // Quoted when the characters just before and just after the value are the same
                    // quote. Example: src="a.png" is quoted, so the data URL replaces only a.png.
                    const bool quoted = (before == u'"' || before == u'\'') && a.valueEnd < text.size()
                        && text[a.valueEnd] == before;
                    // Base64 needs no escaping; the file's extension might.
                    QString prefix = QStringLiteral("data:image/") + QFileInfo(file).suffix() + QStringLiteral(";base64,");
                    prefix.replace(u'&', QLatin1String("&amp;"));
                    prefix.replace(u'"', QLatin1String("&quot;"));
                    prefix.replace(u'\'', QLatin1String("&#39;"));
                    const QByteArray base64 = bytes.toBase64();
                    QString value;
                    value.reserve(prefix.size() + base64.size() + 2);
                    // A bare value gets double quotes of its own, so the data URL cannot run into
                    // the next attribute.
                    if (!quoted)
                        value += u'"';
                    value += prefix;
                    value += QLatin1String(base64);
                    if (!quoted)
                        value += u'"';
                    edits.append({a.valueStart, a.valueEnd, value, false});
                }
                // Only the first src attribute of an element is handled.
                break;
            }
        }

        // From the front, in one pass; an edit inside a removed element
        // goes with it.
        std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
        // Removals add no text, so this may reserve more than needed, never less.
        qsizetype outSize = html.size();
        for (const Edit& edit : edits)
            outSize += edit.text.size();
        QString out;
        out.reserve(outSize);
        qsizetype pos = 0;
        for (const Edit& edit : edits) {
            // An edit starting before pos lies inside a removed element (such as its src), and is
            // skipped with it.
            if (edit.start < pos)
                continue;
            out += QStringView(html).mid(pos, edit.start - pos);
            out += edit.text;
            pos = edit.end;
        }
        out += QStringView(html).mid(pos);
        // With media present every CR LF pair is removed from the HTML, not only those near media.
        if (hasMedia)
            out.remove(kCrLf);
        // Local references are removed inside BuildCfHtml, after the data URLs are in place.
        payload = BuildCfHtml(out);
        return true;
    } catch (const std::exception&) {
        WriteLog(QStringLiteral("htmltoHtmlformat失败"));
        payload.clear();
        return false;
    }
}

namespace {

// Paragraph ends and line breaks as line ends, "&nbsp;" as a blank.
QString PrepareStfLines(QString html)
{
    // Unlike PrepareLineBreaks, an empty paragraph "<p><br></p>" is kept and becomes two line
    // ends, that is, an empty line.
    html.remove(QStringLiteral("<p>"), Qt::CaseInsensitive);
    html.replace(QStringLiteral("</p>"), kCrLf, Qt::CaseInsensitive);
    html.replace(QStringLiteral("<br>"), kCrLf, Qt::CaseInsensitive);
    html.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "), Qt::CaseInsensitive);
    return html;
}

// The printed lines of the reply without the html lines and the empty
// lines before the first one with content.
QStringList StfLines(const QString& html)
{
    // Lines that are only "<html>" or "</html>" are removed anywhere; blank lines only at the
    // start.
    QStringList lines = PrintedLines(PrepareStfLines(html));
    lines.removeIf([](const QString& line) { return EqualsAnyIgnoringCase(TrimControls(line), {"<html>", "</html>"}); });
    while (!lines.isEmpty() && TrimControls(lines.first()).isEmpty())
        lines.removeFirst();
    return lines;
}

QString StfTextItem(const QString& text)
{
    // A fixed item header, then the text decoded once, with backslashes made full-width so that
    // none starts an item.
    return QStringLiteral("\\C0\\S0xa.0xc8\\F微软雅黑\\T") + StfText(DecodeHtmlText(text));
}

} // namespace

void htmltowwformat(const QString& html, QString& payload, const PayloadContext& context)
{
    payload.clear();
    const Env env = EnvOf(context);
    try {
        QString stf, pending;
        for (const QString& line : StfLines(html)) {
            const HtmlDom dom(line);
            const QList<int> pictures = dom.elementsByTag(QStringLiteral("IMG"));
            if (!pictures.isEmpty()) {
                // Text lines gathered so far become one text item before the pictures, so order is
                // kept.
                if (!pending.isEmpty()) {
                    stf += StfTextItem(pending);
                    pending.clear();
                }
                for (int picture : pictures) {
                    const QString source = SourceOf(dom, picture);
                    const QString file = env.resolve(source);
                    // Each usable picture is "\P", the path and "<". When a missing one is
                    // prompted and the prompt returns true, the payload stays empty.
                    if (!file.isEmpty() && StfCanCarry(file)) {
                        stf += QStringLiteral("\\P") + file + u'<';
                    } else if (env.prompt(MissingPictureMessage(FileUrlToLocalPath(source)))) {
                        return;
                    }
                }
                // Text on a line that holds a picture is not copied.
                continue;
            }
            // A line that is only "<br>" (any case) adds nothing.
            if (TrimControls(line).compare(QLatin1String("<br>"), Qt::CaseInsensitive) == 0)
                continue;
            QString text;
            if (!LineText(line, dom, text))
                continue;
            // Consecutive text lines are joined by CR LF into one pending item.
            pending = pending.isEmpty() ? text : pending + kCrLf + text;
        }
        if (!pending.isEmpty())
            stf += StfTextItem(pending);
        // Written only when the whole walk finished; an exception leaves it empty.
        payload = stf;
    } catch (const std::exception&) {
        WriteLog(QStringLiteral("htmltowwformat Error"));
        payload.clear();
    }
}

QString HtmlToPlainText(const QString& html)
{
    // Wrapped in body so that text before the first paragraph is read as body text.
    const QString document = WithBody(html);
    // Where paragraphs end: before their end tag, or where the parser
    // closed them; a stray "</p>" makes an empty paragraph.
    QList<qsizetype> ends;
    const HtmlDom dom(document);
    for (const HtmlDom::Element& element : dom.elements()) {
        // innerEnd of a P element is where its content stops, which is before "</p>", or where the
        // parser closed it.
        if (element.tag == QLatin1String("P"))
            ends.append(element.innerEnd);
    }
    const QList<Token> tokens = Tokenize(document, 0, document.size());
    for (const Token& token : tokens) {
        // A "</p>" token, stray or not, adds a break at its own position.
        if (token.kind == Token::Kind::EndTag && token.name == QLatin1String("P"))
            ends.append(token.start);
    }
    // A P element ending at its own "</p>" yields the same position twice; unique keeps one break.
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());

    QString text;
    qsizetype nextEnd = 0;
    // Adds one CR LF for each paragraph end at or before `position`. Example: "<p>a</p><p>b</p>"
    // gives "a\r\nb\r\n".
    const auto breaksUpTo = [&](qsizetype position) {
        while (nextEnd < ends.size() && ends[nextEnd] <= position) {
            text += kCrLf;
            ++nextEnd;
        }
    };
    for (const Token& token : tokens) {
        if (token.kind != Token::Kind::Text)
            continue;
        breaksUpTo(token.start);
        QString run = document.mid(token.start, token.end - token.start);
        // "&nbsp;" is matched here in lower case only, and becomes a plain blank before decoding.
        run.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
        text += DecodeHtmlText(run);
    }
    // Paragraph ends after the last text still add their breaks.
    breaksUpTo(document.size());
    return text;
}

QString HtmlToLineText(const QString& html)
{
    // Same line rules as htmltowwformat, without the pictures: picture lines and lone "<br>" lines
    // are dropped.
    QStringList kept;
    for (const QString& line : StfLines(html)) {
        const HtmlDom dom(line);
        if (!dom.elementsByTag(QStringLiteral("IMG")).isEmpty())
            continue;
        if (TrimControls(line).compare(QLatin1String("<br>"), Qt::CaseInsensitive) == 0)
            continue;
        QString text;
        if (LineText(line, dom, text))
            kept.append(text);
    }
    // The kept source texts are decoded once, after joining.
    return DecodeHtmlText(kept.join(kCrLf));
}

void BuildPddJsonPayload(const QString& html, QString& payload, QStringList& videos, bool& stop,
                         const PayloadContext& context)
{
    // All outputs are reset first, so a call never carries over an earlier result.
    payload.clear();
    videos.clear();
    stop = false;
    const Env env = EnvOf(context);
    bool missing = false;

    // Videos go as files: each is listed and taken out of the reply.
    QString body = WithBody(html);
    {
        const HtmlDom dom(body);
        QList<QPair<qsizetype, qsizetype>> ranges;
        for (int video : dom.elementsByTag(QStringLiteral("VIDEO"))) {
            // A video without a file sets `missing`, yet is still cut out of the body.
            const QString file = env.resolve(SourceOf(dom, video));
            if (file.isEmpty())
                missing = true;
            else
                videos.append(file);
            ranges.append({dom.elements()[video].start, dom.elements()[video].end});
        }
        // Merged, so that a video inside another goes with it.
        std::sort(ranges.begin(), ranges.end());
        QList<QPair<qsizetype, qsizetype>> merged;
        for (const auto& range : ranges) {
            // Example: ranges (10,30) and (15,20) merge into (10,30), so a nested video is not
            // removed twice.
            if (!merged.isEmpty() && range.first < merged.last().second)
                merged.last().second = std::max(merged.last().second, range.second);
            else
                merged.append(range);
        }
        // Removed from the back, so earlier ranges keep their positions.
        for (auto it = merged.crbegin(); it != merged.crend(); ++it)
            body.remove(it->first, it->second - it->first);
    }

    // Pictures pass without a carry check, since JsonWriter escapes the path.
    const QList<WalkEntry> entries = WalkReplyLines(PrepareLineBreaks(body), false, env,
                                                    [](const QString&) { return true; }, missing);
    const QString lineBreak = QStringLiteral("{\"type\" : 0,\"value\" : \"\\u000b\"}");
    QStringList items;
    for (const WalkEntry& entry : entries) {
        switch (entry.kind) {
        case WalkEntry::Kind::Text:
            items.append(QStringLiteral("{\"type\" : 0,\"value\" : \"") + JsonWriter::escaped(entry.text)
                         + QStringLiteral("\\u000b\"}"));
            break;
        case WalkEntry::Kind::Media: {
            QStringList pictures;
            for (const MediaFile& file : entry.media)
                pictures.append(QStringLiteral("{\"type\" : 2,\"value\" : \"") + JsonWriter::escaped(file.path)
                                + QStringLiteral("\"}"));
            // An empty item would leave ",," in the array.
            if (!pictures.isEmpty())
                items.append(pictures.join(u','));
            break;
        }
        case WalkEntry::Kind::LineBreak:
            items.append(lineBreak);
            break;
        }
    }
    // The prompt comes after the walk; the payload is built even when `stop` is true.
    stop = AskAfterWalk(missing, env);
    // Without items the payload stays empty, not "[]".
    if (!items.isEmpty())
        payload = u'[' + items.join(u',') + u']';
}

void BuildQQRichEditPayload(const QString& html, QString& payload, bool& stop, const PayloadContext& context)
{
    payload.clear();
    stop = false;
    const Env env = EnvOf(context);
    bool missing = false;
    const QList<WalkEntry> entries =
        WalkReplyLines(PrepareLineBreaks(WithBody(html)), true, env, XmlCanCarry, missing);
    // Videos are written with type 4 and pictures with type 1.
    const QStringList items = RichEditItems(entries, 4);
    stop = AskAfterWalk(missing, env);
    // No items leave the payload empty, even when `stop` is false.
    if (items.isEmpty())
        return;
    QString text;
    for (const QString& item : items)
        text += item + kCrLf;
    payload = QStringLiteral("<QQRichEditFormat><Info version=\"1001\"></Info>") + text
        + QStringLiteral("</QQRichEditFormat>");
}

void BuildWeChatRichEditPayload(const QString& html, QString& payload, bool& stop, const PayloadContext& context)
{
    payload.clear();
    stop = false;
    const Env env = EnvOf(context);
    bool missing = false;
    QString prepared = WithBody(html);
    // A break becomes its own paragraph holding a blank, so it prints as a line of its own. The
    // following replace turns "&nbsp;" into that blank.
    prepared.replace(QStringLiteral("<br>"), QStringLiteral("<p>&nbsp;</p>"), Qt::CaseInsensitive);
    prepared.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "), Qt::CaseInsensitive);
    const QList<WalkEntry> entries = WalkReplyLines(prepared, true, env, XmlCanCarry, missing);
    // Videos are written here with type 3.
    const QStringList items = RichEditItems(entries, 3);
    stop = AskAfterWalk(missing, env);
    if (items.isEmpty())
        return;
    QString text;
    for (const QString& item : items)
        text += item + kCrLf;
    // A UTF-8 byte-order mark read as three single bytes.
    text.remove(QString(QChar(0xEF)) + QChar(0xBB) + QChar(0xBF));
    // TrimControls cuts the CR LF after the last item before wrapping.
    payload = QStringLiteral("<WeChatRichEditFormat>") + TrimControls(text) + QStringLiteral("</WeChatRichEditFormat>");
}

void BuildUniversalItems(const QString& html, QList<UniversalItem>& items, bool& stop, const PayloadContext& context)
{
    items.clear();
    stop = false;
    const Env env = EnvOf(context);
    bool missing = false;
    // No carry check; every resolved file is listed.
    const QList<WalkEntry> entries = WalkReplyLines(PrepareLineBreaks(WithBody(html)), true, env,
                                                    [](const QString&) { return true; }, missing);
    for (const WalkEntry& entry : entries) {
        switch (entry.kind) {
        case WalkEntry::Kind::Text:
            // Each text run carries its own CR LF, and each media file is one item.
            items.append({UniversalItem::Kind::Text, entry.text + kCrLf});
            break;
        case WalkEntry::Kind::Media:
            for (const MediaFile& file : entry.media)
                items.append({file.video ? UniversalItem::Kind::Video : UniversalItem::Kind::Picture, file.path});
            break;
        case WalkEntry::Kind::LineBreak:
            items.append({UniversalItem::Kind::LineBreak, QString()});
            break;
        }
    }
    // Items stay filled even when the prompt asks to stop.
    stop = AskAfterWalk(missing, env);
}

// ---- Writers ----

bool SetAsHtmlFormat(const QString& text)
{
    // Each writer stores its text under its named format and logs its own name on failure.
    return WriteNamedOrLog(kHtmlFormat, text, "SetAsHtmlFormat Error");
}

bool SetAsPddJsonFormat(const QString& text)
{
    return WriteNamedOrLog(kPddJsonFormat, text, "SetAsPddJsonFormat Error");
}

bool SetAsQQUnicodeRichEditFormat(const QString& text)
{
    return WriteNamedOrLog(kQQRichEditFormat, text, "SetAsQQUnicodeRichEditFormat Error");
}

bool SetAsWW_Format(const QString& text)
{
    return WriteNamedOrLog(kStfFormat, text, "SetAsWW_Format Error");
}

bool SetWeChat_RichEdit_Format(const QString& text)
{
    return WriteNamedOrLog(kWeChatRichEditFormat, text, "SetWeChat_RichEdit_Format Error");
}

bool PutClipboardText(const QString& text)
{
    // Only the text part is set.
    platform::ClipboardPayload payload;
    payload.hasText = true;
    payload.text = text;
    if (platform::current().clipboard().write(payload))
        return true;
    WriteLog(QStringLiteral("PutClipboardText Error"));
    return false;
}

bool CopyPictureToClipboard(const QString& path)
{
    // A file that cannot be read as a picture gives a null image, and false.
    return CopyPictureImageToClipboard(ReadPictureFile(path));
}

QImage ReadPictureFile(const QString& path)
{
    QString file = path;
    // Double quotes anywhere in the path are removed before the check.
    file.remove(u'"');
    if (!storedReferenceAllowed(file))
        return {};
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = in.readAll();
    // Fewer than two bytes cannot hold a signature.
    if (bytes.size() < 2)
        return {};
    // The first two bytes read as a little-endian number choose the format. Example: bytes 1 and 2
    // give 1 | 2 << 8 = 513, which is in no case, so a null image.
    const int signature = int(uchar(bytes[0])) | (int(uchar(bytes[1])) << 8);
    const char* format = nullptr;
    switch (signature) {
    case 19778: format = "BMP"; break;
    case 20617: format = "PNG"; break;
    case 55551: format = "JPEG"; break;
    case 18759: format = "GIF"; break;
    default: return {};
    }
    QImage image;
    // Loaded only in the format the signature chose.
    if (!image.loadFromData(bytes, format))
        return {};
    return image;
}

bool CopyPictureImageToClipboard(const QImage& image)
{
    // A null image is never written.
    if (image.isNull())
        return false;
    platform::ClipboardPayload payload;
    payload.image = image;
    return platform::current().clipboard().write(payload);
}

int CopyImageToClipboard(const QString& path, bool showError)
{
    if (storedReferenceAllowed(path)) {
        const QString file = FileUrlToLocalPath(path);
        // The format comes from the lower-cased extension, and detection is off, so a file whose
        // content does not match its extension fails to read.
        QImageReader reader(file, QFileInfo(file).suffix().toLower().toLatin1());
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (!image.isNull()) {
            platform::ClipboardPayload payload;
            payload.image = image;
            // 31 means success; 0, below, any failure.
            if (platform::current().clipboard().write(payload))
                return 31;
        }
    }
    if (showError)
        ShowMsg(QStringLiteral("图片格式不正确 或 文件损坏！"), 2);
    return 0;
}

int CopyFileToClipboard(const QString& path)
{
    // A missing file gives 0 without touching the clipboard.
    if (!QFileInfo::exists(path))
        return 0;
    return CopyFilesToClipboard({path}, true) ? 31 : 0;
}

bool CopyFilesToClipboard(const QStringList& names, bool copy)
{
    for (const QString& name : names) {
        // One disallowed name rejects the whole list, and nothing is written.
        if (!storedReferenceAllowed(name)) {
            WriteLog(QStringLiteral("CopyFilesToClipboard: not a media file: ") + name);
            return false;
        }
    }
    platform::ClipboardPayload payload;
    payload.files = names;
    // 1 when `copy` is true, otherwise 2.
    payload.dropEffect = copy ? 1 : 2;
    if (platform::current().clipboard().write(payload))
        return true;
    WriteLog(QStringLiteral("CopyFilesToClipboard Error"));
    return false;
}
