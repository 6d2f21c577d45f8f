/*
 * Tests HtmlDom, which reads HTML into a flat list of written elements. Each element records its
 * start, inner and end positions in the source string in UTF-16 units, parent and child indices,
 * and attributes with decoded values and name and value spans. The tests check lookups (outerHtml,
 * innerHtml, attribute, elementsByTag), the editing calls withAttribute and withoutElement, which
 * return a changed copy of the source, and the derived text() and bodyInnerHtml().
 * expectConsistent states the span and tree rules that the robustness tests apply to any parse,
 * however broken the input.
 */
#include "html/HtmlDom.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

std::string show(const QString& s)
{
    // Turns a QString into a std::string so it can be streamed into gtest failure messages.
    return s.toStdString();
}

// Index of the n-th element with `tag`, -1 when there is none.
int nth(const HtmlDom& dom, const QString& tag, int n = 0)
{
    const QList<int> found = dom.elementsByTag(tag);
    return n < found.size() ? found[n] : -1;
}

// Every span lies inside the source and inside its own element; the tree
// links agree with each other.
void expectConsistent(const HtmlDom& dom, const std::string& label)
{
    // Spans are checked against the source length in UTF-16 units.
    const int size = int(dom.source().size());
    const auto& elements = dom.elements();
    for (int i = 0; i < elements.size(); ++i) {
        const HtmlDom::Element& e = elements[i];
        // Spans nest: start ≤ innerStart ≤ innerEnd ≤ end ≤ size. An empty element such as IMG has
        // innerStart equal to innerEnd.
        ASSERT_TRUE(0 <= e.start && e.start <= e.innerStart && e.innerStart <= e.innerEnd && e.innerEnd <= e.end
                    && e.end <= size)
            << label << " element " << i << " " << show(e.tag) << " " << e.start << " " << e.innerStart << " "
            << e.innerEnd << " " << e.end << " of " << size;
        EXPECT_EQ(dom.source()[e.start], u'<') << label;
        EXPECT_FALSE(e.tag.isEmpty()) << label;
        // Tag names are stored in uppercase whatever the source spelling.
        EXPECT_EQ(e.tag, e.tag.toUpper()) << label;
        // A parent's index is below its child's, so parents come first in the list and a top-level
        // element has parent -1.
        ASSERT_LT(e.parent, i) << label;
        if (e.parent >= 0) {
            EXPECT_TRUE(elements[e.parent].children.contains(i)) << label;
        }
        for (int child : e.children) {
            ASSERT_TRUE(child > i && child < elements.size()) << label;
            EXPECT_EQ(elements[child].parent, i) << label;
        }
        for (const HtmlDom::Attribute& a : e.attributes) {
            EXPECT_EQ(a.name, a.name.toLower()) << label;
            // A negative nameStart or valueStart means no span. A value span may be empty but must
            // end before the start tag's ">".
            if (a.nameStart >= 0) {
                EXPECT_TRUE(e.start < a.nameStart && a.nameStart < a.nameEnd && a.nameEnd < e.innerStart) << label;
            }
            if (a.valueStart >= 0) {
                EXPECT_TRUE(a.nameEnd <= a.valueStart && a.valueStart <= a.valueEnd && a.valueEnd < e.innerStart)
                    << label;
            }
        }
    }
}

// Elements and spans

TEST(HtmlDomElements, WindowsEngineSpellingKeepsOuterHtmlVerbatim)
{
    // Positions: "<P>" spans 0–3, "a" is at 3, the 35-character IMG tag spans 4–39, and "</P>"
    // ends at 43.
    const QString html = QStringLiteral("<P>a<IMG src=file:///C:/x.png width=10></P>\r\n<HR>");
    const HtmlDom dom(html);
    ASSERT_EQ(dom.elements().size(), 3);

    const HtmlDom::Element& p = dom.elements()[0];
    EXPECT_EQ(p.tag, "P");
    EXPECT_EQ(p.start, 0);
    EXPECT_EQ(p.innerStart, 3);
    EXPECT_EQ(p.innerEnd, 39);
    EXPECT_EQ(p.end, 43);
    EXPECT_EQ(p.parent, -1);
    EXPECT_EQ(p.children, QList<int>{1});

    EXPECT_EQ(dom.elements()[1].tag, "IMG");
    EXPECT_EQ(dom.elements()[1].parent, 0);
    EXPECT_EQ(dom.outerHtml(1), "<IMG src=file:///C:/x.png width=10>");
    EXPECT_EQ(dom.innerHtml(1), "");
    // Attribute lookup ignores case; values come back unquoted.
    EXPECT_EQ(dom.attribute(1, "SRC"), "file:///C:/x.png");
    EXPECT_EQ(dom.attribute(1, "width"), "10");
    EXPECT_TRUE(dom.hasAttribute(1, "Width"));
    EXPECT_FALSE(dom.hasAttribute(1, "alt"));

    EXPECT_EQ(dom.outerHtml(0), "<P>a<IMG src=file:///C:/x.png width=10></P>");
    EXPECT_EQ(dom.innerHtml(0), "a<IMG src=file:///C:/x.png width=10>");
    EXPECT_EQ(dom.elements()[2].tag, "HR");
    EXPECT_EQ(dom.outerHtml(2), "<HR>");
    // Tag lookup ignores case too.
    EXPECT_EQ(dom.elementsByTag("img"), QList<int>{1});
}

TEST(HtmlDomElements, PositionsCountUtf16Characters)
{
    // Chinese (3 UTF-8 bytes, 1 position), an emoji (4 bytes, 2 positions)
    // and a lone surrogate (written to gumbo as U+FFFD, 3 bytes, 1 position).
    const QString lone = QString(QChar(0xD800));
    // Positions before <b>: 中 and 文 take 1 each, the emoji 2 and the lone surrogate 1, so b.start
    // is 5.
    const QString html = QStringLiteral("中文😀") + lone + QStringLiteral("<b title=\"标题\">粗</b>尾");
    const HtmlDom dom(html);
    ASSERT_EQ(dom.elements().size(), 1);
    const HtmlDom::Element& b = dom.elements()[0];
    EXPECT_EQ(b.start, 5);
    EXPECT_EQ(dom.outerHtml(0), "<b title=\"标题\">粗</b>");
    EXPECT_EQ(dom.innerHtml(0), "粗");
    // Value spans index the QString directly, not gumbo's UTF-8 buffer.
    EXPECT_EQ(html.mid(b.attributes[0].valueStart, b.attributes[0].valueEnd - b.attributes[0].valueStart), "标题");
    EXPECT_EQ(dom.attribute(0, "title"), "标题");
}

TEST(HtmlDomElements, ElementsWithoutEndTagEndWithTheirLastContent)
{
    struct Case {
        QString html, tag;
        int occurrence;
        QString outer, inner;
    };
    // Each row gives the input, the tag, which occurrence of it, and the expected outer and inner
    // HTML. An element the source never closes ends at its last content, so outerHtml stays a
    // slice of the written text.
    const Case cases[] = {
        // Closed by the paragraph's end tag, nothing inside: the start tag.
        {"<P>a<VIDEO src=\"v.mp4\"></P><P>b</P>", "VIDEO", 0, "<VIDEO src=\"v.mp4\">", ""},
        {"<P>a<VIDEO src=\"v.mp4\"></P><P>b</P>", "P", 0, "<P>a<VIDEO src=\"v.mp4\"></P>", "a<VIDEO src=\"v.mp4\">"},
        // Never closed: everything after it is inside.
        {"a<video src=v.mp4>b<br>c", "VIDEO", 0, "<video src=v.mp4>b<br>c", "b<br>c"},
        {"<video src=v.mp4>", "VIDEO", 0, "<video src=v.mp4>", ""},
        // A P closed by the next P, and the last one by the end of the text.
        {"<p>one\r\n<p>two", "P", 0, "<p>one\r\n", "one\r\n"},
        {"<p>one\r\n<p>two", "P", 1, "<p>two", "two"},
        // A P closed by its parent's end tag: "</div>" is not the P's.
        {"<div><p>a<b>x</b></div>z", "P", 0, "<p>a<b>x</b>", "a<b>x</b>"},
        {"<div><p>a<b>x</b></div>z", "DIV", 0, "<div><p>a<b>x</b></div>", "<p>a<b>x</b>"},
        // End tags in any case; a comment counts as content.
        {"<Font color=red>x<!-- c --></FONT>", "FONT", 0, "<Font color=red>x<!-- c --></FONT>", "x<!-- c -->"},
        {"<b>x<!-- c -->", "B", 0, "<b>x<!-- c -->", "x<!-- c -->"},
        // Misnested: the parser's copy of <b> inside the P is not listed.
        {"<b>1<p>2</b>3</p>", "B", 0, "<b>1", "1"},
        {"<b>1<p>2</b>3</p>", "P", 0, "<p>2</b>3</p>", "2</b>3"},
        // Unknown tags keep their written name.
        {"<my-tag a=1>z</My-Tag>", "MY-TAG", 0, "<my-tag a=1>z</My-Tag>", "z"},
    };
    for (const auto& c : cases) {
        const HtmlDom dom(c.html);
        const int i = nth(dom, c.tag, c.occurrence);
        ASSERT_GE(i, 0) << show(c.html) << " " << show(c.tag);
        EXPECT_EQ(dom.outerHtml(i), c.outer) << show(c.html) << " " << show(c.tag);
        EXPECT_EQ(dom.innerHtml(i), c.inner) << show(c.html) << " " << show(c.tag);
        expectConsistent(dom, show(c.html));
    }
    // One listing per written start tag.
    EXPECT_EQ(HtmlDom("<b>1<p>2</b>3</p>").elements().size(), 2);
}

TEST(HtmlDomElements, ImpliedElementsAreNotListed)
{
    // The html, head and body the parser adds on its own are not listed.
    const HtmlDom implied(QStringLiteral("x<p>y</p>"));
    ASSERT_EQ(implied.elements().size(), 1);
    EXPECT_EQ(implied.elements()[0].tag, "P");

    const HtmlDom written(QStringLiteral("<html><head></head><body><p>y</p></body></html>"));
    QStringList tags;
    for (const auto& e : written.elements())
        tags << e.tag;
    EXPECT_EQ(tags, QStringList({"HTML", "HEAD", "BODY", "P"}));
    // Index 2 is BODY, so the P hangs from the written body.
    EXPECT_EQ(written.elements()[3].parent, 2);
}

TEST(HtmlDomElements, AttributesDecodedWithValueSpans)
{
    // Single quotes, a valueless attribute, an unquoted value with an entity, blanks around "=",
    // and an empty quoted value.
    const QString html = QStringLiteral("<img alt='a\"b' disabled SRC=x&amp;y data-x = \"q\" title=\"\">");
    const HtmlDom dom(html);
    ASSERT_EQ(dom.elements().size(), 1);
    struct Expected {
        QString name, value, written; // written: the source text of the value span, or "-" for none
    };
    const Expected expected[] = {
        {"alt", "a\"b", "a\"b"},
        {"disabled", "", "-"},
        {"src", "x&y", "x&amp;y"},
        {"data-x", "q", "q"},
        {"title", "", ""},
    };
    const auto& attributes = dom.elements()[0].attributes;
    ASSERT_EQ(attributes.size(), qsizetype(std::size(expected)));
    for (int i = 0; i < attributes.size(); ++i) {
        const HtmlDom::Attribute& a = attributes[i];
        EXPECT_EQ(a.name, expected[i].name);
        EXPECT_EQ(a.value, expected[i].value) << show(a.name);
        // A valueless attribute has valueStart -1; an empty quoted value has a span of length
        // zero, not -1.
        const QString written = a.valueStart < 0 ? QStringLiteral("-") : html.mid(a.valueStart, a.valueEnd - a.valueStart);
        EXPECT_EQ(written, expected[i].written) << show(a.name);
        // The name span keeps the source case ("SRC"), while name is lowercased.
        EXPECT_EQ(html.mid(a.nameStart, a.nameEnd - a.nameStart).toLower(), a.name);
    }
}

// Changes

TEST(HtmlDomEdit, WithAttributeChangesOnlyThatAttribute)
{
    struct Case {
        QString tagText, tag, name, value, expected;
    };
    // Each row: the tag text, the tag to change, the attribute name, the new value and the
    // expected tag. A replaced value keeps single quotes if it had them and otherwise becomes
    // double-quoted, with &, " and ' escaped to suit the quote. A missing attribute is added after
    // the last one and before any "/>". In "src=a/" the slash belongs to the value, so the new
    // attribute follows it. A valueless attribute gets a value.
    const Case cases[] = {
        {"<IMG src=file:///C:/x.png width=10>", "IMG", "src", "https://h/a.png",
         "<IMG src=\"https://h/a.png\" width=10>"},
        {"<img src=\"a.png\" width=1>", "IMG", "SRC", "b&c\"d.png", "<img src=\"b&amp;c&quot;d.png\" width=1>"},
        {"<img src='a.png'>", "IMG", "src", "it's&.png", "<img src='it&#39;s&amp;.png'>"},
        {"<img src=\"\">", "IMG", "src", "b.png", "<img src=\"b.png\">"},
        {"<IMG width=10>", "IMG", "src", "b.png", "<IMG width=10 src=\"b.png\">"},
        {"<img width=\"1\"/>", "IMG", "src", "b.png", "<img width=\"1\" src=\"b.png\"/>"},
        {"<BR>", "BR", "class", "x", "<BR class=\"x\">"},
        // The "/" belongs to the unquoted value.
        {"<img src=a/>", "IMG", "alt", "v", "<img src=a/ alt=\"v\">"},
        // Written without a value.
        {"<video controls src=v.mp4></video>", "VIDEO", "controls", "1", "<video controls=\"1\" src=v.mp4></video>"},
        {"<img src=>", "IMG", "src", "b.png", "<img src=\"b.png\">"},
    };
    // Multibyte text, an entity, CRLF and a second IMG around the tag show that only the target's
    // span changes.
    const QString before = QStringLiteral("甲&amp;\r\n<P>");
    const QString after = QStringLiteral("</P>\r\n乙<IMG src=file:///C:/y.png>");
    for (const auto& c : cases) {
        const HtmlDom dom(before + c.tagText + after);
        const int i = nth(dom, c.tag);
        ASSERT_GE(i, 0) << show(c.tagText);
        const QString changed = dom.withAttribute(i, c.name, c.value);
        EXPECT_EQ(changed, before + c.expected + after) << show(c.tagText);
        // Read back, the new value is what was asked for.
        const HtmlDom reread(changed);
        // Reading the changed HTML back decodes the escapes into exactly the asked-for value.
        EXPECT_EQ(reread.attribute(nth(reread, c.tag), c.name), c.value) << show(changed);
    }
    const HtmlDom dom(QStringLiteral("<p>x</p>"));
    // An index past the end returns the source unchanged.
    EXPECT_EQ(dom.withAttribute(5, "a", "b"), "<p>x</p>");
}

TEST(HtmlDomEdit, WithoutElementRemovesItsOuterHtml)
{
    const HtmlDom dom(QStringLiteral("a<P>b<IMG src=x.png>c</P>\r\nd<VIDEO src=v.mp4>"));
    // Only the outer HTML's span is cut; the CRLF and text around it stay.
    EXPECT_EQ(dom.withoutElement(nth(dom, "IMG")), "a<P>bc</P>\r\nd<VIDEO src=v.mp4>");
    EXPECT_EQ(dom.withoutElement(nth(dom, "P")), "a\r\nd<VIDEO src=v.mp4>");
    EXPECT_EQ(dom.withoutElement(nth(dom, "VIDEO")), "a<P>b<IMG src=x.png>c</P>\r\nd");
    // -1 also leaves the source as it was.
    EXPECT_EQ(dom.withoutElement(-1), dom.source());
}

// Text

TEST(HtmlDomText, BlocksAndBreaks)
{
    struct Case {
        QString html, text;
    };
    // Each row is HTML and the text() it gives. Neighbouring block boundaries give a single CRLF,
    // while a BR standing between paragraphs adds an empty line. A lone LF becomes CRLF. Line
    // breaks and their indentation at a block's edges are dropped, but plain spaces stay. Entities
    // are decoded, &nbsp; into U+00A0. Media, comments, title, style and script add no text.
    const Case cases[] = {
        {"<P>a</P>\r\n<P>b</P>", "a\r\nb"},
        {"<P>a<BR>b</P>", "a\r\nb"},
        {"<P>a<BR></P><P>b</P>", "a\r\nb"},
        {"<P>a</P><BR><P>b</P>", "a\r\n\r\nb"},
        {"x<DIV>a</DIV>y", "x\r\na\r\ny"},
        {"<DIV><P>a</P></DIV><DIV>b</DIV>", "a\r\nb"},
        {"a<hr>b", "a\r\nb"},
        {"a<BR>", "a\r\n"},
        {"<BR>a", "\r\na"},
        {"a&amp;b&lt;c&nbsp;d&#x4E2D;", QStringLiteral("a&b<c\u00A0d中")},
        {"a<IMG src=x.png>b<VIDEO src=v.mp4></VIDEO>c", "abc"},
        {"<VIDEO src=v.mp4>after", "after"},
        {"<p>one\r\ntwo</p>", "one\r\ntwo"},
        {"<p>one\ntwo</p>", "one\r\ntwo"},
        {"<p>\r\n  a  b\r\n</p>", "a  b"},
        {"<p> a </p>", " a "},
        {"a<!-- c -->b<font color=red>c</font>", "abc"},
        {"<html><head><title>t</title><style>p{}</style></head><body>x<script>y</script></body></html>", "x"},
        {"<P>a<P>b", "a\r\nb"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HtmlDom(c.html).text(), c.text) << show(c.html);
}

TEST(HtmlDomText, TextOfOneElement)
{
    const HtmlDom dom(QStringLiteral("<P>a</P><P>b<BR>c<IMG src=x></P><P>d</P>"));
    // text(i) applies the same rules to a single element's content.
    EXPECT_EQ(dom.text(nth(dom, "P", 1)), "b\r\nc");
    EXPECT_EQ(dom.text(nth(dom, "IMG")), "");
    EXPECT_EQ(dom.text(), "a\r\nb\r\nc\r\nd");
}

TEST(HtmlDomText, BodyInnerHtml)
{
    struct Case {
        QString html, inner;
    };
    // bodyInnerHtml returns the source between the written body tags. With no body tag, or text
    // before it so that the body began earlier, the whole source is returned.
    const Case cases[] = {
        {"<html><head><style>p{}</style></head><BODY class=x>\r\n<P>a&amp;b</P>\r\n</BODY></html>",
         "\r\n<P>a&amp;b</P>\r\n"},
        {"<P>a</P>\r\n<HR>", "<P>a</P>\r\n<HR>"},
        {"<body><p>a", "<p>a"},
        {"x<body>y</body>", "x<body>y</body>"}, // the body began before its tag
    };
    for (const auto& c : cases)
        EXPECT_EQ(HtmlDom(c.html).bodyInnerHtml(), c.inner) << show(c.html);
}

// Bad input

// The body of the changed text, taken without reading it again, is what a
// new reading gives, wherever the changed tags and the body's tags are.
TEST(HtmlDomEdit, BodyInnerHtmlWithAttributeReadsLikeTheChangedText)
{
    const QStringList sources = {
        QStringLiteral("<body><P>你好</P><P><IMG src=\"https://h/a.png\"></P></body>"),
        QStringLiteral("<BODY><p>x<img src=a.png>y<video src='v.mp4' controls></video></p></BODY>"),
        QStringLiteral("<body>text<img src=a/>"),                 // no end tag, unquoted value before "/>"
        QStringLiteral("<body><img alt=x></body>"),               // no src yet
        QStringLiteral("<img src=a.png><body><img src=b.png></body>"), // a picture before the body
        QStringLiteral("<body><img src=a.png></body><img src=c.png>"), // and one after it
        QStringLiteral("<!-- <body> --><p><img src=a.png></p>"),   // no body tag at all
        QStringLiteral("<body><table><img src=a.png><tr><td>1</td></tr></table></body>"),
        QStringLiteral("<body><body><img src=a.png></body></body>"),
        QStringLiteral("<body><img src=\"a.png\" src=\"b.png\"><img\nsrc\n=\nc.png></body>  \n"),
        QStringLiteral("<html><head><title>t</title></head><body>\r\n<img src=a.png>\r\n</body></html>"),
        QStringLiteral("<body><p><img src=a.png></p>"),
        QStringLiteral("<body>"),
        QStringLiteral("x<img src=a.png><body>y<img src=b.png></body>"), // the body began before its tag
    };
    // Includes quotes, <, > and a blank that need escaping, plus a null QString.
    const QStringList values = {QStringLiteral("file:///tmp/x y.png"), QStringLiteral("q\"&'<>.png"), QString()};
    for (const QString& source : sources) {
        for (const QString& value : values) {
            SCOPED_TRACE(qPrintable(source + QStringLiteral(" <- ") + value));
            const HtmlDom dom(source);
            QList<QPair<int, QString>> changes;
            // Every IMG and VIDEO gets the same new src.
            for (int i = 0; i < dom.elements().size(); ++i) {
                if (dom.elements()[i].tag == QLatin1String("IMG") || dom.elements()[i].tag == QLatin1String("VIDEO"))
                    changes.append({i, value});
            }
            // Reference: apply the changes, parse again, and take the body.
            EXPECT_EQ(dom.bodyInnerHtmlWithAttribute(changes, QStringLiteral("src")),
                      HtmlDom(dom.withAttribute(changes, QStringLiteral("src"))).bodyInnerHtml());
        }
    }
}

TEST(HtmlDomRobustness, HostileInputKeepsSpansValid)
{
    // NUL and lone high and low surrogates.
    const QString nul(QChar(0));
    const QString high(QChar(0xD83D));
    const QString low(QChar(0xDE00));
    QStringList inputs = {
        "", "<", ">", "><", "<<>>", "a > b < c", "<p", "<img src=\"", "<img src='a", "</p></br></>",
        "<P><B>x</P></B>", "<b>1<p>2</b>3</p>", "<a><b><c><a>x</b></c>", "<table><tr><td>x</td></tr>hello<b>y</b></table>",
        "<VIDEO src=x>", "<VIDEO src=x><VIDEO src=y>z", "&#0;&#xD800;&amp&;&#99999999;&lt", "<isindex prompt=q>",
        "<html><p>a<html lang=x><body id=2>b", "<template><p>t</template>", "<svg><foreignObject><p>x</svg>y",
        "<!--", "<!-- a -- b --!>", "<![CDATA[x]]>", "<math><![CDATA[<p>]]></math>", "<select><option>a<option>b",
        "<frameset><frame></frameset>", "<plaintext><p>x", "<textarea><p></textarea>", "<script><p>",
        "<!DOCTYPE html><HTML><BODY></BODY></HTML>tail", "<IMG SRC=a/><IMG/SRC=b><IMG src=c//>", "<p a=1 a=2 A=3>",
        "<p" + nul + ">a" + nul + "b<img src=x" + nul + "y alt=\"" + nul + "\">",
        high + "<b>" + low + "</b><img src=\"" + high + "\" " + low + "=1>" + high,
        "<" + high + "a>x</" + high + "a>", "<body><body><body>", "</body></html></body><p>x",
        "<p>\r\r\n\n\r</p>", "<image src=a>", "<table><td><table><td>x</table>y",
    };

    // Long inputs: 100,000+ characters of many elements, and of patterns
    // that make the parser's work grow with the square of their length.
    const auto repeated = [](const QString& unit) {
        QString text;
        while (text.size() < 100000)
            text += unit;
        return text;
    };
    // 500 unclosed B tags followed by paragraphs, so every P makes the parser reconstruct the open
    // formatting list.
    QString formattingThenParagraphs = QStringLiteral("<div>");
    for (int i = 0; i < 500; ++i)
        formattingThenParagraphs += QStringLiteral("<b id=%1>").arg(i);
    formattingThenParagraphs += QStringLiteral("</div>") + repeated(QStringLiteral("<p>x</p>"));
    // 10,000 nested DIVs, then unmatched end tags that each search the deep stack of open
    // elements.
    QString deepThenErrors = repeated(QStringLiteral("<div>")).left(10000) + repeated(QStringLiteral("</x>"));
    const QStringList slow = {
        repeated(QStringLiteral("<div>")), repeated(QStringLiteral("<i><b><u><s>")), repeated(QStringLiteral("<b></p>")),
        repeated(QStringLiteral("<ul>")), repeated(QStringLiteral("<table><tr><td>")), repeated(QStringLiteral("<svg>")),
        repeated(QStringLiteral("<a><div>")), repeated(QStringLiteral("中<b>文") + high), formattingThenParagraphs,
        deepThenErrors,
    };
    inputs << slow << repeated(QStringLiteral("<P>a&amp;b<IMG src=file:///tmp/x%20y.png width=10><BR></P>\r\n"));

    // Random mixes of tag fragments, the same every run.
    const QStringList fragments = {
        "<P>", "</P>", "<p", ">", "<", "</", "<IMG src=", "\"", "'", "file:///a%20b.png", " width=1", "<BR>",
        "<VIDEO src=v.mp4>", "</VIDEO>", "<div>", "</div>", "<b>", "</b>", "<table>", "<td>", "&amp;", "&#",
        "\r\n", "中文", "😀", "<!--", "-->", "<hr/>", "=", "/", "/>", nul, high, low, "<html>", "<body>",
        "</body>", "<template>", "<svg>", "<select>", "<option>", "text",
    };
    // A fixed seed makes the 400 random inputs the same on every run.
    QRandomGenerator rng(20240607);
    for (int n = 0; n < 400; ++n) {
        QString mixed;
        const int count = int(rng.bounded(1, 60));
        for (int k = 0; k < count; ++k)
            mixed += fragments[int(rng.bounded(qsizetype(fragments.size())))];
        inputs << mixed;
    }

    for (const QString& input : inputs) {
        const std::string label = show(input.left(80));
        QElapsedTimer timer;
        timer.start();
        const HtmlDom dom(input);
        // A 5-second bound per input catches work that grows with the square of the input length.
        EXPECT_LT(timer.elapsed(), 5000) << label;
        // The source is kept exactly, NULs and surrogates included.
        EXPECT_EQ(dom.source(), input);
        expectConsistent(dom, label);
        (void)dom.text();
        (void)dom.bodyInnerHtml();
        if (!dom.elements().isEmpty()) {
            const int last = int(dom.elements().size()) - 1;
            // Removing an element shortens the source by exactly its outer HTML.
            EXPECT_EQ(dom.withoutElement(last).size(), input.size() - dom.outerHtml(last).size()) << label;
            (void)dom.withAttribute(last, QStringLiteral("src"), QStringLiteral("a\"&b"));
            (void)dom.text(0);
        }
    }
}

TEST(HtmlDomRobustness, BeyondTheTagLimitVoidElementsAndTextAreStillRead)
{
    QString html;
    for (int i = 0; i < 3000; ++i)
        html += QStringLiteral("<div>");
    // Inside the 3000 open DIVs: a formatting element, a void IMG, a BR and text.
    html += QStringLiteral("a<b title=\"t\">b</b><IMG src=\"file:///tmp/a%20b.png\"><BR>c");
    const HtmlDom dom(html);
    // Only 1000 DIVs are listed, and the B past that limit is not listed either.
    EXPECT_EQ(dom.elementsByTag("DIV").size(), 1000);
    EXPECT_TRUE(dom.elementsByTag("B").isEmpty());
    const int img = nth(dom, "IMG");
    ASSERT_GE(img, 0);
    // Void elements are still listed with their exact spans.
    EXPECT_EQ(dom.outerHtml(img), "<IMG src=\"file:///tmp/a%20b.png\">");
    EXPECT_EQ(dom.attribute(img, "src"), "file:///tmp/a%20b.png");
    // The text is still read: "a", the B's "b", a CRLF for the BR, then "c".
    EXPECT_EQ(dom.text(), "ab\r\nc");
    expectConsistent(dom, "deep");

    // Closed formatting tags do not count as open.
    QString styled;
    for (int i = 0; i < 200; ++i)
        styled += QStringLiteral("<FONT color=red>x</FONT>");
    // All 200 FONTs are listed, so closed elements do not count toward the limit.
    EXPECT_EQ(HtmlDom(styled).elementsByTag("font").size(), 200);
}

} // namespace
