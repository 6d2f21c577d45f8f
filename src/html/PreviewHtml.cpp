/*
 * Rebuilds a reply's HTML for the preview from an HtmlDom parse. Writer walks the root elements in
 * order, copying the source text between elements through a filter that turns stray markup into
 * escaped text or drops it, and writes only a few fixed tags for the elements themselves. Two
 * counters shared across the whole walk cap the pictures and the text characters, so content after
 * either cap is reached is left out. ReplyPreviewHtml then appends one numbered marker for each
 * VIDEO the DOM holds.
 */
#include "html/PreviewHtml.h"

#include "html/HtmlDom.h"

#include <QSet>

namespace {

// Elements left out together with everything inside them.
const QSet<QString>& droppedWithContent()
{
    // A function-local static, so the set is built once, on first use, and shared by every Writer.
    static const QSet<QString> tags = {
        QStringLiteral("SCRIPT"),   QStringLiteral("STYLE"),    QStringLiteral("IFRAME"),
        QStringLiteral("FRAME"),    QStringLiteral("FRAMESET"), QStringLiteral("NOFRAMES"),
        QStringLiteral("OBJECT"),   QStringLiteral("EMBED"),    QStringLiteral("APPLET"),
        QStringLiteral("VIDEO"),    QStringLiteral("AUDIO"),    QStringLiteral("SOURCE"),
        QStringLiteral("TRACK"),    QStringLiteral("TEMPLATE"), QStringLiteral("NOSCRIPT"),
        QStringLiteral("NOEMBED"),  QStringLiteral("TITLE"),    QStringLiteral("HEAD"),
        QStringLiteral("TEXTAREA"), QStringLiteral("SELECT"),   QStringLiteral("SVG"),
        QStringLiteral("MATH"),     QStringLiteral("CANVAS"),   QStringLiteral("XMP"),
        QStringLiteral("PLAINTEXT"), QStringLiteral("BASE"),    QStringLiteral("LINK"),
        QStringLiteral("META"),     QStringLiteral("INPUT"),
    };
    return tags;
}

// Keeps references to the HtmlDom and its source, so the HtmlDom must outlive the Writer. run() is
// meant for a single call, because out_ and the counters are never reset.
class Writer {
public:
    explicit Writer(const HtmlDom& dom) : dom_(dom), src_(dom.source()) {}

    QString run()
    {
        // Elements with a negative parent are the roots, taken in the order elements() lists them.
        // range() skips any element that starts before the position already written, so a root
        // listed out of source order would be dropped.
        QList<int> top;
        const QList<HtmlDom::Element>& all = dom_.elements();
        for (int i = 0; i < all.size(); ++i) {
            if (all[i].parent < 0)
                top << i;
        }
        // The whole source is the outer range, so text before the first root and after the last
        // one is written too.
        range(0, int(src_.size()), top);
        return out_;
    }

private:
    // The source between `from` and `to` holding the elements `children`.
    void range(int from, int to, const QList<int>& children)
    {
        int pos = from;
        for (int child : children) {
            const HtmlDom::Element& e = dom_.elements()[child];
            // An element starting before pos overlaps what was already written, and one starting
            // past `to` lies outside this range; both are skipped.
            if (e.start < pos || e.start > to)
                continue;
            text(pos, e.start);
            element(child);
            // pos only moves forward and never past `to`: an element ending at 120 in a range
            // ending at 100 leaves pos at 100, so no text is written twice or outside the range.
            pos = qMax(pos, qMin(e.end, to));
        }
        if (pos < to)
            text(pos, to);
    }

    void element(int index)
    {
        const HtmlDom::Element& e = dom_.elements()[index];
        // A dropped element writes nothing. Its inner text goes too, because the caller's pos
        // moves past the element's end.
        if (droppedWithContent().contains(e.tag))
            return;
        if (e.tag == QLatin1String("IMG")) {
            // Once kPreviewMaxPictures pictures are written, a further IMG writes nothing. The
            // counter rises only for pictures that are written.
            if (pictures_ >= kPreviewMaxPictures)
                return;
            ++pictures_;
            // Only src survives. It is HTML-escaped so that a quote in it cannot close the
            // attribute, and the size is always 100 x 100, whatever the source asked for.
            out_ += QStringLiteral("<img src=\"") + dom_.attribute(index, QStringLiteral("src")).toHtmlEscaped()
                + QStringLiteral("\" width=\"100\" height=\"100\">");
            return;
        }
        if (e.tag == QLatin1String("BR")) {
            out_ += QStringLiteral("<br>");
            return;
        }
        if (e.tag == QLatin1String("HR")) {
            out_ += QStringLiteral("<hr>");
            return;
        }
        // Only P and DIV become paragraphs; any other element keeps its content but loses its tag.
        const bool block = e.tag == QLatin1String("P") || e.tag == QLatin1String("DIV");
        if (block)
            out_ += QStringLiteral("<p>");
        // A negative innerStart, or an innerEnd before it, is taken as no content, so nothing
        // inside the element is written.
        if (e.innerStart >= 0 && e.innerEnd >= e.innerStart)
            range(e.innerStart, e.innerEnd, e.children);
        if (block)
            out_ += QStringLiteral("</p>");
    }

    // Text between tags as the parser read it. Anything there that looks
    // like markup (comments, declarations, stray end tags, a tag the parser
    // did not take as one) becomes text or goes.
    void text(int from, int to)
    {
        // Once the character budget is spent, later text is dropped whole. textChars_ counts
        // cleaned characters, so each "&lt;" counts as four.
        if (to <= from || textChars_ >= kPreviewMaxTextChars)
            return;
        const QString raw = src_.mid(from, to - from);
        QString clean;
        clean.reserve(raw.size());
        int i = 0;
        while (i < raw.size()) {
            const QChar c = raw[i];
            // A '<' that is the last character has no next one and falls through to be escaped.
            if (c == u'<' && i + 1 < raw.size()) {
                const QChar next = raw[i + 1];
                // A comment is skipped to just past its "-->"; an unclosed one swallows the rest
                // of this text span.
                if (raw.mid(i, 4) == QLatin1String("<!--")) {
                    const int end = raw.indexOf(QLatin1String("-->"), i + 4);
                    i = end < 0 ? int(raw.size()) : end + 3;
                    continue;
                }
                // Declarations, processing instructions and end tags are skipped up to the next
                // '>': in "</b>x", i jumps to the 'x'.
                if (next == u'!' || next == u'?' || next == u'/') {
                    const int end = raw.indexOf(u'>', i + 2);
                    i = end < 0 ? int(raw.size()) : end + 1;
                    continue;
                }
            }
            // Every other '<' and every '>' is written escaped, so the only tags in the output are
            // those that element() writes.
            if (c == u'<')
                clean += QStringLiteral("&lt;");
            else if (c == u'>')
                clean += QStringLiteral("&gt;");
            else
                clean += c;
            ++i;
        }
        // The last span is cut to the room left: with 3 characters of room, a cleaned span of 10
        // keeps its first 3, and the budget is then spent.
        const int room = kPreviewMaxTextChars - textChars_;
        if (clean.size() > room)
            clean.truncate(room);
        textChars_ += int(clean.size());
        out_ += clean;
    }

    const HtmlDom& dom_;
    const QString& src_;
    QString out_;
    // Counters over the whole run, not per element; the two caps are checked against them.
    int pictures_ = 0;
    int textChars_ = 0;
};

} // namespace

QString ReplyPreviewHtml(const QString& html)
{
    const HtmlDom dom(html);
    QString out = Writer(dom).run();
    // The VIDEO count comes from elementsByTag, apart from the walk that dropped those elements.
    // With two videos the text ends in two markers numbered 1 and 2.
    const qsizetype videos = dom.elementsByTag(QStringLiteral("VIDEO")).size();
    for (qsizetype i = 1; i <= videos; ++i)
        out += QStringLiteral("[视频%1]").arg(i);
    return out;
}
