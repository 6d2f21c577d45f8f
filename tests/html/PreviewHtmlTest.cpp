// The reply preview: only text, paragraphs, line breaks, separators and
// pictures (100 x 100, src only) come through; videos become numbered
// labels at the end.

#include "html/PreviewHtml.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// One preview case: name labels a failure, html is the reply, and expected is the exact preview.
struct PreviewCase {
    const char* name;
    QString html;
    QString expected;
};

TEST(PreviewHtmlTest, KeepsTheReplysOwnContentOnly)
{
    // Tags come out lower-case, so "<P>" gives "<p>". Video labels are numbered in order of
    // appearance and follow all other content.
    const QList<PreviewCase> cases = {
        {"text and paragraphs", QStringLiteral("<P>您好</P><p>a<BR>b</p>"), QStringLiteral("<p>您好</p><p>a<br>b</p>")},
        {"pictures at 100 x 100, src only",
         QStringLiteral("<p><img src=\"/t/a.png\" width=\"800\" style=\"x\" onerror=\"alert(1)\"></p>"),
         QStringLiteral("<p><img src=\"/t/a.png\" width=\"100\" height=\"100\"></p>")},
        {"two videos become labels after the rest",
         QStringLiteral("<p>看<video src=\"/t/a.mp4\" controls></video></p><p><VIDEO src=\"/t/b.mp4\"></VIDEO>完</p>"),
         QStringLiteral("<p>看</p><p>完</p>[视频1][视频2]")},
        {"separator stays", QStringLiteral("<p>a</p><hr><p>b</p>"), QStringLiteral("<p>a</p><hr><p>b</p>")},
        {"script, style and frames go with their content",
         QStringLiteral("<script>alert('x')</script><style>p{}</style><p>ok<iframe src=\"http://evil/\">in</iframe></p>"),
         QStringLiteral("<p>ok</p>")},
        {"other tags go, their text stays",
         QStringLiteral("<div onclick=\"x()\"><span style=\"background:url(/etc/x)\">hi</span> <a href=\"javascript:x\">link</a></div>"),
         QStringLiteral("<p>hi link</p>")},
        {"comments and stray end tags go", QStringLiteral("a<!-- <img src=/etc/x> -->b</div>c"), QStringLiteral("abc")},
        {"entities stay entities", QStringLiteral("<p>&lt;script&gt; &amp;</p>"), QStringLiteral("<p>&lt;script&gt; &amp;</p>")},
        {"empty", QString(), QString()},
    };
    // Compared as std::string so a mismatch prints its text.
    for (const PreviewCase& c : cases)
        EXPECT_EQ(ReplyPreviewHtml(c.html).toStdString(), c.expected.toStdString()) << c.name;
}

TEST(PreviewHtmlTest, WritesNoTagButTheAllowedOnes)
{
    // Whatever the input, every tag written is one of the allowed ones,
    // with no attribute but an img's src, width and height.
    const QStringList hostile = {
        QStringLiteral("<p <img src=x onerror=alert(1)>>"),
        QStringLiteral("<svg><script>alert(1)</script><img src=x></svg>"),
        QStringLiteral("<p>unclosed <b>bold <i>both"),
        QStringLiteral("<table><tr><td><img src=\"a\" onload=\"x\"></td></tr></table><object data=\"/etc/passwd\"></object>"),
        QStringLiteral("<img src='\"><script>alert(1)</script>'>"),
        QStringLiteral("<<p>>text<</p>>"),
    };
    // Group 1 is the slash of an end tag, group 2 a name made of letters, and group 3 everything
    // up to the next '>', which is the attributes.
    const QRegularExpression tag(QStringLiteral("<(/?)([a-zA-Z]+)([^>]*)>"));
    // An img may carry exactly src, width 100 and height 100, in that order, with src free of
    // quotes and angle brackets.
    const QRegularExpression allowedImg(QStringLiteral("^ src=\"[^\"<>]*\" width=\"100\" height=\"100\"$"));
    for (const QString& html : hostile) {
        const QString out = ReplyPreviewHtml(html);
        auto it = tag.globalMatch(out);
        while (it.hasNext()) {
            const auto m = it.next();
            // Lower-cased so an upper-case tag in the output is judged the same way as its
            // lower-case form.
            const QString name = m.captured(2).toLower();
            EXPECT_TRUE(name == "p" || name == "br" || name == "hr" || name == "img")
                << html.toStdString() << " -> " << out.toStdString();
            if (name == "img")
                EXPECT_TRUE(allowedImg.match(m.captured(3)).hasMatch()) << out.toStdString();
            else
                EXPECT_TRUE(m.captured(3).isEmpty()) << out.toStdString();
        }
        // Checked on the whole output, so "<script" may not appear even as text outside a matched
        // tag.
        EXPECT_FALSE(out.contains(QStringLiteral("<script"), Qt::CaseInsensitive)) << out.toStdString();
    }
}

TEST(PreviewHtmlTest, HostileSizesAreBounded)
{
    QString many;
    for (int i = 0; i < 500; ++i)
        many += QStringLiteral("<img src=\"/t/%1.png\">").arg(i);
    // With 500 pictures in, exactly kPreviewMaxPictures come out, not fewer.
    EXPECT_EQ(ReplyPreviewHtml(many).count(QStringLiteral("<img")), kPreviewMaxPictures);

    const QString huge = QStringLiteral("<p>") + QString(3 * 1000 * 1000, u'x') + QStringLiteral("</p>");
    // With 3000000 characters of text, the preview is held to kPreviewMaxTextChars plus 16 for the
    // markup around the text.
    EXPECT_LE(ReplyPreviewHtml(huge).size(), kPreviewMaxTextChars + 16);
}

} // namespace
