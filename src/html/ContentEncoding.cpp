/*
 * Converts reply HTML between its stored forms. MarkMediaTags and the Mark*Tag helpers turn
 * picture and video tags into caret markers. SanitizeContentHtml marks the few tags to keep,
 * strips all other tags and turns the markers back into tags, so media must be marked before
 * sanitizing or StripTags deletes it. ContentHtmlToSegments parses the HTML once with HtmlDom to
 * list media files and to cut the body into the display text and segment list. No state is shared
 * between calls; the only statics are per-thread compiled patterns.
 */
#include "html/ContentEncoding.h"

#include "core/FilePaths.h"
#include "html/HtmlDom.h"
#include "html/LocalReferences.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

const QString kAmp = QStringLiteral("&amp;");
const QString kNbsp = QStringLiteral("&nbsp;");

bool IsRemoteSource(const QString& src)
{
    // Leading blanks and either slash kind are accepted, so " HTTPS:\\host" counts as remote;
    // thread_local gives each thread its own compiled pattern.
    static thread_local const QRegularExpression remote(QStringLiteral(R"(^\s*https?:[/\\]{2})"),
                                                        QRegularExpression::CaseInsensitiveOption);
    return remote.match(src).hasMatch();
}

// Whether the file of a picture or video may be handed to callers.
bool MayListFile(const QString& src, const QString& path, HtmlOrigin origin)
{
    // Only stored HTML whose local reference is refused reaches the existence check below.
    if (origin == HtmlOrigin::Editor || IsRemoteSource(src) || localReferenceUsable(src, origin)) {
        return true;
    }
    // A refused reference counts as missing: listed only when nothing is there.
    return !QFileInfo::exists(path);
}

void RemoveLineTags(QString& text)
{
    text.remove(QStringLiteral("<P>"), Qt::CaseInsensitive);
    text.remove(QStringLiteral("</P>"), Qt::CaseInsensitive);
    text.remove(QStringLiteral("<BR>"), Qt::CaseInsensitive);
}

void DecodeSpaceAndAmp(QString& text)
{
    text.replace(kNbsp, QStringLiteral(" "));
    text.replace(kAmp, QStringLiteral("&"));
}

// DecodeSpaceAndAmp applied `passes` times, in one pass over the text. A
// pass turns "&nbsp;" into a blank, then "&amp;" into "&" without reading
// its own results; so "&" + k times "amp;" loses one "amp;" per pass, and
// once none is left a following "nbsp;" becomes a blank in the next pass.
QString DecodeSpaceAndAmpTimes(const QString& text, qsizetype passes)
{
    // Text without "&" cannot change in any pass and is returned as is.
    if (!text.contains(u'&'))
        return text;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text[i] != u'&') {
            out += text[i++];
            continue;
        }
        // k counts the "amp;" runs after this "&"; each pass removes one of them.
        qsizetype k = 0, j = i + 1;
        while (QStringView(text).mid(j, 4) == QLatin1String("amp;")) {
            ++k;
            j += 4;
        }
        // Worked example: "&amp;amp;nbsp;" has k = 2, so three passes give a blank, while two
        // passes give "&nbsp;".
        if (k <= passes - 1 && QStringView(text).mid(j, 5) == QLatin1String("nbsp;")) {
            out += u' ';
            i = j + 5;
            continue;
        }
        out += u'&';
        // With passes = 1 and k = 2 this writes "&amp;", and the following "nbsp;" is then copied
        // as plain text.
        for (qsizetype left = std::max<qsizetype>(0, k - passes); left > 0; --left)
            out += QLatin1String("amp;");
        i = j;
    }
    return out;
}

// Deletes every tag: from the first "<" to the first ">" after it, again and
// again, until one of them is missing or a ">" comes before the next "<".
QString StripTags(const QString& text)
{
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = text.indexOf(u'<', pos);
        const qsizetype close = text.indexOf(u'>', pos);
        // Stops at the first stray ">": "a>b<c>" has ">" at 1 before "<" at 3, so it comes back
        // whole.
        if (open < 0 || close < 0 || close < open) {
            break;
        }
        out += QStringView(text).mid(pos, open - pos);
        pos = close + 1;
    }
    out += QStringView(text).mid(pos);
    return out;
}

} // namespace

QString MarkPictureTag(const QString& outerHtml)
{
    QString marked = outerHtml;
    marked.replace(QStringLiteral("<IMG"), QLatin1String(kImgMarkOpen), Qt::CaseInsensitive);
    // Every ">" in the outer HTML becomes the close mark, and SanitizeContentHtml turns each one
    // back into ">".
    marked.replace(u'>', QLatin1String(kImgMarkClose));
    return marked;
}

QString MarkVideoTag(const QString& outerHtml)
{
    QString marked = outerHtml;
    marked.replace(QStringLiteral("<VIDEO"), QLatin1String(kVideoMarkOpen), Qt::CaseInsensitive);
    // This must run before the single ">" replacement, which would otherwise break up "></VIDEO>"
    // first.
    marked.replace(QStringLiteral("></VIDEO>"), QLatin1String(kVideoMarkClose), Qt::CaseInsensitive);
    marked.replace(u'>', QLatin1String(kVideoMarkClose));
    return marked;
}

QString MarkMediaTags(const QString& html)
{
    const HtmlDom dom(html);
    QString out;
    out.reserve(html.size() + 64);
    qsizetype pos = 0;
    for (const HtmlDom::Element& element : dom.elements()) {
        const bool picture = element.tag == QLatin1String("IMG");
        // An element starting before pos lies inside one already written in its marked form, so it
        // is skipped.
        if ((!picture && element.tag != QLatin1String("VIDEO")) || element.start < pos)
            continue;
        out += QStringView(html).mid(pos, element.start - pos);
        const QString outer = html.mid(element.start, element.end - element.start);
        out += picture ? MarkPictureTag(outer) : MarkVideoTag(outer);
        pos = element.end;
    }
    out += QStringView(html).mid(pos);
    return out;
}

void ContentHtmlToSegments(QString& html, QString& contentText, QString& contentPath, QString& files,
                           ContentMode mode, HtmlOrigin origin)
{
    const HtmlDom dom(html);

    QStringList tags, names, paths;
    for (int i = 0; i < dom.elements().size(); ++i) {
        const QString& tag = dom.elements().at(i).tag;
        if (tag != QLatin1String("IMG") && tag != QLatin1String("VIDEO")) {
            continue;
        }
        const QString src = dom.attribute(i, QStringLiteral("src"));
        const QString path = FileUrlToLocalPath(src);
        tags << dom.outerHtml(i);
        // Display and segment placeholders are kept for every element, whatever the mode or
        // origin.
        names << u'<' + ExtractUrlFileName(path) + u'>';
        paths << u'<' + path + u'>';
        if (mode != ContentMode::Tags && MayListFile(src, path, origin)) {
            // CR LF goes only between paths, and new paths are added after whatever `files`
            // already held.
            files += files.isEmpty() ? path : QStringLiteral("\r\n") + path;
        }
    }

    if (mode == ContentMode::Tags) {
        // The loop above adds nothing in this mode; clearing drops what the caller passed in.
        files.clear();
        for (const QString& tag : tags) {
            files += tag + QStringLiteral("\r\n");
        }
        return;
    }
    // Files mode ends here, leaving html, contentText and contentPath untouched.
    if (mode != ContentMode::Segments) {
        return;
    }

    const QList<int> bodies = dom.elementsByTag(QStringLiteral("BODY"));
    const int body = bodies.isEmpty() ? -1 : bodies.first();
    // Without a BODY element the whole source is cut.
    QString rest = body < 0 ? dom.source() : dom.outerHtml(body);
    rest.remove(QStringLiteral("<BODY>"), Qt::CaseInsensitive);
    rest.remove(QStringLiteral("</BODY>"), Qt::CaseInsensitive);
    rest.replace(kAmp, QStringLiteral("&"));
    html = rest;

    QStringList shown, sent;
    if (tags.isEmpty()) {
        const QString text = dom.text(body);
        shown << text;
        sent << text;
    } else {
        qsizetype from = 0; // where the last cut ended
        for (int i = 0; i < tags.size(); ++i) {
            // The body text has "&amp;" read as "&": so must the element's.
            QString tag = tags.at(i);
            tag.replace(kAmp, QStringLiteral("&"));
            // Searching from the last cut makes repeated identical tags match their successive
            // occurrences in order.
            const qsizetype p = rest.indexOf(tag, from);
            if (p < 0) {
                continue;
            }
            // Adjacent elements give no empty text piece between them.
            if (p > from) {
                shown << rest.mid(from, p - from);
                sent << rest.mid(from, p - from);
            }
            shown << names.at(i);
            sent << paths.at(i);
            from = p + tag.size();
        }
        if (from < rest.size()) {
            shown << rest.mid(from);
            sent << rest.mid(from);
        }
    }

    for (QString& piece : shown) {
        // The full-width comma keeps "," free as the segment separator of contentPath.
        piece.replace(u',', u'，');
        RemoveLineTags(piece);
    }
    contentText = shown.join(u' ');
    DecodeSpaceAndAmp(contentText);

    // The text so far is decoded again after each piece is added, so piece
    // i is decoded once for each piece from i to the last.
    contentPath.clear();
    for (int i = 0; i < sent.size(); ++i) {
        QString piece = sent.at(i);
        piece.replace(u',', u'，');
        contentPath += i == 0 ? QString() : QStringLiteral(",");
        // For two pieces, piece 0 gets two passes: "a&amp;amp;nbsp;b" becomes "a&nbsp;b".
        contentPath += DecodeSpaceAndAmpTimes(piece, sent.size() - i);
    }
    // Line tags are removed once from the joined list, after decoding.
    RemoveLineTags(contentPath);
}

QString SanitizeContentHtml(const QString& html)
{
    static thread_local const QRegularExpression hrTag(QStringLiteral(R"(<hr(?=[\s/>])[^>]*>)"),
                                                       QRegularExpression::CaseInsensitiveOption);
    QString text = html;
    // "<hr" must be followed by a blank, "/" or ">", so "<hra>" is left alone; attributes of a
    // matched hr are dropped.
    text.replace(hrTag, QLatin1String(kHrMark));
    text.replace(QStringLiteral("<P>"), QLatin1String(kParaOpenMark), Qt::CaseInsensitive);
    text.replace(QStringLiteral("</P>"), QLatin1String(kParaCloseMark), Qt::CaseInsensitive);
    text.replace(QStringLiteral("<BR>"), QLatin1String(kBreakMark), Qt::CaseInsensitive);
    text.replace(QStringLiteral("<DIV>"), QLatin1String(kBreakMark), Qt::CaseInsensitive);
    text.remove(QStringLiteral("</DIV>"), Qt::CaseInsensitive);

    // The markers hold neither "<" nor ">", so they pass through the stripping.
    text = StripTags(text);

    text.replace(QLatin1String(kParaOpenMark), QStringLiteral("<P>"), Qt::CaseInsensitive);
    text.replace(QLatin1String(kParaCloseMark), QStringLiteral("</P>"), Qt::CaseInsensitive);
    text.replace(QLatin1String(kBreakMark), QStringLiteral("<BR>"), Qt::CaseInsensitive);
    text.replace(QLatin1String(kImgMarkOpen), QStringLiteral("<IMG"), Qt::CaseInsensitive);
    text.replace(QLatin1String(kImgMarkClose), QStringLiteral(">"), Qt::CaseInsensitive);
    text.replace(QLatin1String(kVideoMarkOpen), QStringLiteral("<VIDEO"), Qt::CaseInsensitive);
    text.replace(QLatin1String(kVideoMarkClose), QStringLiteral("></VIDEO>"), Qt::CaseInsensitive);
    text.replace(QLatin1String(kHrMark), QStringLiteral("<hr>"), Qt::CaseInsensitive);
    // This runs on the restored tags, so picture and video src values are seen as attributes
    // again.
    return RemoveLocalReferences(text, MediaSources::Keep);
}
