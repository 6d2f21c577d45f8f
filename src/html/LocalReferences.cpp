/*
 * Removes from an HTML text every attribute, and every style element's text, that names a local
 * file which StoredReferenceMayStay does not allow, and turns each "<" that could open markup
 * inside attribute values, comments and raw text into "&lt;". Scanner walks the text once, tag by
 * tag, and only collects Edits, ranges of the source with their replacement text.
 * RemoveLocalReferences then sorts the edits by start and copies the source around them in one
 * pass. An attribute is judged by its entity-decoded value (decodedValue) and a CSS text by its
 * form without comments and escapes (plainCss), so a spelled-out or escaped file address is still
 * caught.
 */
#include "html/LocalReferences.h"

#include "core/FilePaths.h"
#include "html/HtmlDom.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

// The HTML whitespace set: blank, TAB, LF, CR and form feed.
bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// A "<" that some parser could read as the start of markup.
bool opensMarkup(const QString& s, qsizetype i)
{
    // A "<" as the last character opens nothing.
    if (s[i] != u'<' || i + 1 >= s.size())
        return false;
    const QChar next = s[i + 1];
    return isLetter(next) || next == u'!' || next == u'/' || next == u'?';
}

bool startsWithIgnoringCase(const QString& s, const char* prefix)
{
    return s.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// An attribute value as a browser reads it: character references decoded.
QString decodedValue(const QString& raw)
{
    // Without "&" there is nothing to decode, and no HtmlDom has to be built.
    if (!raw.contains(u'&'))
        return raw;
    // The parser decodes exactly as it would in the tag itself.
    QString value = raw;
    // The value goes into a double-quoted attribute, so a '"' in it would end the value early.
    // Written as "&quot;", it decodes back to '"'. The same holds for "<" written as "&lt;".
    value.replace(u'"', QLatin1String("&quot;"));
    value.replace(u'<', QLatin1String("&lt;"));
    // When HtmlDom reads no element from the wrapped text, the raw value is used undecoded.
    const HtmlDom dom(QStringLiteral("<a x=\"") + value + QStringLiteral("\">"));
    return dom.elements().isEmpty() ? raw : dom.attribute(0, QStringLiteral("x"));
}

// -1 for any character that is not a hex digit, which ends an escape's digits.
int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// CSS text with its comments removed and its escapes decoded.
QString plainCss(const QString& css)
{
    // Each escape and comment becomes shorter or disappears, so the output never grows past the
    // input.
    QString out;
    out.reserve(css.size());
    const qsizetype n = css.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = css[i];
        // A comment that is never closed removes the rest of the text.
        if (c == u'/' && i + 1 < n && css[i + 1] == u'*') {
            const qsizetype close = css.indexOf(QLatin1String("*/"), i + 2);
            if (close < 0)
                break;
            i = close + 1;
            continue;
        }
        // A backslash as the last character is kept as written.
        if (c != u'\\' || i + 1 >= n) {
            out += c;
            continue;
        }
        qsizetype j = i + 1;
        uint code = 0;
        int digits = 0;
        // At most six hex digits belong to an escape. For example, "\75 rl(" reads 0x75 ('u'),
        // drops the one blank after it and yields "url(".
        while (j < n && digits < 6 && hexValue(css[j]) >= 0) {
            code = code * 16 + uint(hexValue(css[j]));
            ++j;
            ++digits;
        }
        if (digits > 0) {
            if (j < n && isSpace(css[j]))
                ++j;
            // NUL, values past the Unicode range and surrogate halves decode as U+FFFD.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                code = 0xFFFD;
            out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
            i = j - 1;
        } else if (css[j] == u'\n' || css[j] == u'\r' || css[j] == u'\f') {
            // The backslash and the LF, CR or FF after it are both dropped.
            i = j; // an escaped line break continues the line
        } else {
            // Any other escaped character stands for itself, so "\(" yields "(".
            out += css[j];
            i = j;
        }
    }
    return out;
}

// Whether CSS names a local file outside the media folders: in a url() or
// in a string that reads as an address (@import "...", image-set("...")).
bool cssHasLocalReference(const QString& rawCss)
{
    // The checks run on the decoded CSS, so escapes and comments cannot split "url(" or an
    // address.
    const QString css = plainCss(rawCss);
    const qsizetype n = css.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = css[i];
        // A quoted string counts only when it holds ':', '/' or '\', which an address would
        // contain. A string that is never closed runs to the end.
        if (c == u'"' || c == u'\'') {
            qsizetype close = css.indexOf(c, i + 1);
            if (close < 0)
                close = n;
            const QString text = css.mid(i + 1, close - i - 1);
            if ((text.contains(u':') || text.contains(u'/') || text.contains(u'\\')) && !StoredReferenceMayStay(text))
                return true;
            i = close;
            continue;
        }
        // The 'u' of "url(" is found before any quote inside it, so the whole url() is read here
        // and skipped. An unclosed url( runs to the end.
        if ((c == u'u' || c == u'U') && i + 3 < n && css.mid(i, 4).compare(QLatin1String("url("), Qt::CaseInsensitive) == 0) {
            qsizetype close = css.indexOf(u')', i + 4);
            if (close < 0)
                close = n;
            QString text = css.mid(i + 4, close - i - 4).trimmed();
            // A matching pair of quotes is stripped; an unbalanced leading quote is dropped alone.
            // Empty text is then allowed by StoredReferenceMayStay.
            if (text.size() >= 2 && (text[0] == u'"' || text[0] == u'\'') && text.endsWith(text[0]))
                text = text.mid(1, text.size() - 2);
            else if (!text.isEmpty() && (text[0] == u'"' || text[0] == u'\''))
                text = text.mid(1);
            if (!StoredReferenceMayStay(text))
                return true;
            i = close;
        }
    }
    return false;
}

// The addresses an attribute value holds.
QStringList referencesIn(const QString& name, const QString& value)
{
    // Each candidate yields its first blank-separated token. For example, "a.png 1x, b.png 2x"
    // gives "a.png" and "b.png".
    if (name == QLatin1String("srcset") || name == QLatin1String("imagesrcset")) {
        QStringList out;
        for (const QString& candidate : value.split(u','))
            out << candidate.trimmed().section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
        return out;
    }
    // These values are lists of addresses separated by blanks or commas; empty items are dropped.
    if (name == QLatin1String("archive") || name == QLatin1String("ping"))
        return value.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    if (name == QLatin1String("content")) {
        // <meta http-equiv="refresh" content="0; url=...">
        const qsizetype at = value.indexOf(QLatin1String("url="), 0, Qt::CaseInsensitive);
        // Only the text after the first "url=" (any case) is an address; a content value without
        // it names nothing.
        return at < 0 ? QStringList() : QStringList{value.mid(at + 4)};
    }
    return {value};
}

// Elements whose content is read as raw text up to their end tag. Plaintext has no end tag and
// runs to the end of the source.
const char* const kRawTextElements[] = {"script", "style",   "xmp",   "iframe",   "noembed",
                                        "noframes", "noscript", "textarea", "title", "plaintext"};

// Edits may overlap; RemoveLocalReferences applies an edit only when it starts at or after the end
// of the last one applied.
struct Edit {
    qsizetype start, end; // replaced range
    QString text;
};

// s_ refers to the caller's string, so the string must outlive the Scanner.
class Scanner {
public:
    Scanner(const QString& s, MediaSources media)
        : s_(s), n_(s.size()), media_(media)
    {
    }

    // Only "<letter" and "</letter" start tags. Anything else after "<" is a comment, a bogus
    // comment or plain text.
    QList<Edit> run()
    {
        qsizetype i = 0;
        while (i < n_) {
            if (s_[i] != u'<' || i + 1 >= n_) {
                ++i;
                continue;
            }
            const QChar next = s_[i + 1];
            if (isLetter(next) || (next == u'/' && i + 2 < n_ && isLetter(s_[i + 2]))) {
                // tag moves i past the tag and past any raw text after it.
                if (!tag(i, next == u'/'))
                    return edits_; // open at the end: the rest is text
                continue;
            }
            if (next == u'!' && s_.mid(i, 4) == QLatin1String("<!--")) {
                i = comment(i);
                continue;
            }
            if (next == u'!' || next == u'?' || next == u'/') {
                // A bogus comment, up to the next ">" ("</>" is nothing).
                qsizetype close = s_.indexOf(u'>', i + 2);
                // A bogus comment with no ">" runs to the end; i then passes n_ and the loop
                // stops.
                if (close < 0)
                    close = n_;
                escapeIn(i + 2, close);
                i = close + 1;
                continue;
            }
            ++i;
        }
        return edits_;
    }

private:
    // Each "<" that opensMarkup reports becomes an edit to "&lt;"; the range is clipped to the
    // source.
    void escapeIn(qsizetype from, qsizetype to)
    {
        for (qsizetype k = from; k < to && k < n_; ++k) {
            if (opensMarkup(s_, k))
                edits_.append({k, k + 1, QStringLiteral("&lt;")});
        }
    }

    qsizetype comment(qsizetype i)
    {
        qsizetype contentFrom = i + 4;
        qsizetype end;
        // "<!-->" and "<!--->" are closed at once, with no content to escape.
        if (contentFrom < n_ && s_[contentFrom] == u'>') {
            end = contentFrom + 1;
        } else if (s_.mid(contentFrom, 2) == QLatin1String("->")) {
            end = contentFrom + 2;
        } else {
            // The earlier of "-->" and "--!>" ends the comment; with neither, it runs to the end
            // of the source.
            const qsizetype close = s_.indexOf(QLatin1String("-->"), contentFrom);
            const qsizetype bang = s_.indexOf(QLatin1String("--!>"), contentFrom);
            qsizetype to = n_;
            end = n_;
            if (close >= 0 && (bang < 0 || close < bang)) {
                to = close;
                end = close + 3;
            } else if (bang >= 0) {
                to = bang;
                end = bang + 4;
            }
            escapeIn(contentFrom, to);
        }
        return end;
    }

    // Reads the tag at i; false when it is not closed before the end.
    bool tag(qsizetype& i, bool endTag)
    {
        const qsizetype lt = i;
        qsizetype j = i + (endTag ? 2 : 1);
        const qsizetype nameFrom = j;
        // The tag name stops at whitespace, '/' or '>', and is compared in lower case.
        while (j < n_ && !isSpace(s_[j]) && s_[j] != u'/' && s_[j] != u'>')
            ++j;
        const QString name = s_.mid(nameFrom, j - nameFrom).toLower();
        QList<Edit> tagEdits;
        for (;;) {
            // Slashes between attributes are skipped like blanks, so "/>" ends the tag.
            while (j < n_ && (isSpace(s_[j]) || s_[j] == u'/'))
                ++j;
            // An unclosed tag keeps none of its tagEdits. openAtEnd escapes everything from its
            // "<" onward instead.
            if (j >= n_)
                return openAtEnd(lt);
            if (s_[j] == u'>') {
                ++j;
                break;
            }
            // An attribute name takes its first character even when it is '=', so "<a =x>" reads
            // the name "=x".
            const qsizetype attrFrom = j++;
            while (j < n_ && !isSpace(s_[j]) && s_[j] != u'/' && s_[j] != u'>' && s_[j] != u'=')
                ++j;
            const QString attrName = s_.mid(attrFrom, j - attrFrom).toLower();
            qsizetype k = j;
            while (k < n_ && isSpace(s_[k]))
                ++k;
            QString raw;
            bool hasValue = false;
            // Only an attribute written with "=" has a value; a bare attribute is never removed.
            if (k < n_ && s_[k] == u'=') {
                ++k;
                while (k < n_ && isSpace(s_[k]))
                    ++k;
                if (k >= n_)
                    return openAtEnd(lt);
                hasValue = true;
                // A quoted value runs to the same quote. A missing closing quote leaves the tag
                // open at the end.
                if (s_[k] == u'"' || s_[k] == u'\'') {
                    const qsizetype close = s_.indexOf(s_[k], k + 1);
                    if (close < 0)
                        return openAtEnd(lt);
                    raw = s_.mid(k + 1, close - k - 1);
                    for (qsizetype m = k + 1; m < close; ++m) {
                        if (opensMarkup(s_, m))
                            tagEdits.append({m, m + 1, QStringLiteral("&lt;")});
                    }
                    j = close + 1;
                } else {
                    const qsizetype from = k;
                    while (k < n_ && !isSpace(s_[k]) && s_[k] != u'>')
                        ++k;
                    raw = s_.mid(from, k - from);
                    for (qsizetype m = from; m < k; ++m) {
                        if (opensMarkup(s_, m))
                            tagEdits.append({m, m + 1, QStringLiteral("&lt;")});
                    }
                    j = k;
                }
            }
            if (hasValue && mustGo(name, attrName, decodedValue(raw))) {
                // The attribute goes with everything written for it.
                tagEdits.removeIf([&](const Edit& e) { return e.start >= attrFrom && e.start < j; });
                // The removed range starts at the attribute name, so the blank before it stays.
                tagEdits.append({attrFrom, j, QString()});
            }
        }
        // Attributes of end tags are judged the same way as those of start tags.
        edits_ += tagEdits;
        i = j;
        // Only a start tag opens raw text; an end tag such as "</script>" does not.
        if (!endTag)
            rawText(name, i);
        return true;
    }

    // The tag's own "<" is escaped too, so the unclosed tag stays as text.
    bool openAtEnd(qsizetype lt)
    {
        escapeIn(lt, n_);
        return false;
    }

    // The raw text of script, style, textarea and the like, up to its end
    // tag: never markup. A <style> that names a local file loses its text.
    void rawText(const QString& name, qsizetype& i)
    {
        // Any other element's content goes back to the normal scan.
        if (std::none_of(std::begin(kRawTextElements), std::end(kRawTextElements),
                         [&](const char* e) { return name == QLatin1String(e); }))
            return;
        qsizetype close = n_;
        if (name != QLatin1String("plaintext")) {
            const QString endTag = QStringLiteral("</") + name;
            for (qsizetype at = s_.indexOf(endTag, i, Qt::CaseInsensitive); at >= 0;
                 at = s_.indexOf(endTag, at + 1, Qt::CaseInsensitive)) {
                const qsizetype after = at + endTag.size();
                // The end tag must be a whole name: "</styles" does not close a style element,
                // while "</style>" and "</style " do.
                if (after >= n_ || isSpace(s_[after]) || s_[after] == u'/' || s_[after] == u'>') {
                    close = at;
                    break;
                }
            }
        }
        // A style text that names a local file is removed whole. Otherwise its markup openers are
        // escaped. The end tag at close is then read by run.
        if (name == QLatin1String("style") && cssHasLocalReference(s_.mid(i, close - i)))
            edits_.append({i, close, QString()});
        else
            escapeIn(i, close);
        i = close;
    }

    bool mustGo(const QString& tagName, const QString& name, const QString& value) const
    {
        // With MediaSources::Keep, the src of img and video elements is never removed, whatever it
        // names.
        if (name == QLatin1String("src") && media_ == MediaSources::Keep
            && (tagName == QLatin1String("img") || tagName == QLatin1String("video")))
            return false;
        if (name == QLatin1String("style"))
            return cssHasLocalReference(value);
        // The content of a meta element is read as a refresh address. On any other element,
        // content is checked only as a plain value below.
        if (IsReferenceAttribute(name) || (name == QLatin1String("content") && tagName == QLatin1String("meta"))) {
            for (const QString& reference : referencesIn(name, value)) {
                if (!StoredReferenceMayStay(reference))
                    return true;
            }
            return false;
        }
        // Any other attribute that spells a local file all the same.
        const QString v = value.trimmed();
        // Only values starting with "file:" (any case) or a leading "\\" count here.
        return (startsWithIgnoringCase(v, "file:") || v.startsWith(QLatin1String("\\\\"))) && !StoredReferenceMayStay(v);
    }

    const QString& s_;
    const qsizetype n_;
    const MediaSources media_;
    QList<Edit> edits_;
};

} // namespace

// Matches name against the list in any case.
bool IsReferenceAttribute(const QString& name)
{
    static const char* const names[] = {
        "src",     "srcset",   "imagesrcset", "lowsrc",   "dynsrc",   "poster",   "href",       "xlink:href",
        "data",    "background", "action",    "formaction", "cite",   "longdesc", "codebase",   "classid",
        "archive", "usemap",   "manifest",    "icon",     "profile",  "ping",     "vrml",       "datasrc"};
    return std::any_of(std::begin(names), std::end(names),
                       [&](const char* n) { return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; });
}

bool StoredReferenceMayStay(const QString& reference)
{
    // URL parsers drop tabs and line breaks anywhere and blanks and control
    // characters at both ends.
    //
    // Its first few characters decide most references (an embedded picture
    // runs to megabytes): those as the parser sees them come first.
    QString head;
    // At most eight characters are collected, which covers the longest scheme checked ("mailto:").
    for (const QChar c : reference) {
        if (c == u'\t' || c == u'\n' || c == u'\r' || (head.isEmpty() && c.unicode() <= 0x20))
            continue;
        head += c;
        if (head.size() == 8)
            break;
    }
    // An empty reference and a fragment ("#...") name no file.
    if (head.isEmpty() || head.startsWith(u'#'))
        return true;
    for (const char* scheme : {"http:", "https:", "data:", "mailto:", "tel:"}) {
        if (startsWithIgnoringCase(head, scheme))
            return true;
    }
    // Second pass over the whole reference: TAB, CR and LF are dropped everywhere, then characters
    // up to U+0020 are trimmed from both ends.
    QString r;
    r.reserve(reference.size());
    for (const QChar c : reference) {
        if (c != u'\t' && c != u'\n' && c != u'\r')
            r += c;
    }
    qsizetype from = 0, to = r.size();
    while (from < to && r[from].unicode() <= 0x20)
        ++from;
    while (to > from && r[to - 1].unicode() <= 0x20)
        --to;
    r = r.mid(from, to - from);
    if (r.isEmpty() || r.startsWith(u'#'))
        return true;
    for (const char* scheme : {"http:", "https:", "data:", "mailto:", "tel:"}) {
        if (startsWithIgnoringCase(r, scheme))
            return true;
    }
    // Only a reference that passes neither quick test reaches storedReferenceAllowed.
    return storedReferenceAllowed(r);
}

QString RemoveLocalReferences(const QString& html, MediaSources media)
{
    // The scan only collects edits; the source is not changed until they are applied below.
    QList<Edit> edits = Scanner(html, media).run();
    if (edits.isEmpty())
        return html;
    // Each escape adds three characters ("<" becomes "&lt;"), which the reserve allows for.
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
    QString out;
    out.reserve(html.size() + edits.size() * 3);
    qsizetype pos = 0;
    for (const Edit& edit : edits) {
        if (edit.start < pos)
            continue; // inside a range already replaced
        out += QStringView(html).mid(pos, edit.start - pos);
        out += edit.text;
        // Copying resumes at the edit's end, so an edit starting inside a range already replaced
        // is skipped.
        pos = edit.end;
    }
    out += QStringView(html).mid(pos);
    return out;
}
