/*
 * Exercises the reply-content encoder. ContentHtmlToSegments turns reply HTML into a plain content
 * line, a content line with full paths, and a file list, and what it writes depends on ContentMode
 * and HtmlOrigin. SanitizeContentHtml cuts the HTML down to the tags a reply may keep, after
 * MarkMediaTags has marked the media. Most cases go through Split, which pre-fills the outputs so
 * a test can see which of them a mode left alone. The round-trip test chains mark, sanitise and
 * split on save. It then swaps file URLs for remote addresses and splits again as Stored. The
 * hostile tests only require that no call crashes or runs in quadratic time.
 */
#include "html/ContentEncoding.h"
#include "html/HtmlItems.h"

#include "core/FilePaths.h"
#include "core/Gcommon.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// The four strings ContentHtmlToSegments reads and writes by reference; html is both input and
// output.
struct Segments {
    QString html, content, contentPath, files;
};

Segments Split(const QString& html, ContentMode mode, HtmlOrigin origin = HtmlOrigin::Editor,
               const QString& files = QString())
{
    // content and contentPath start as "(unset)" so a test can prove a mode never wrote them.
    // files starts as the caller's value because Files mode appends to it rather than replacing
    // it.
    Segments out{html, QStringLiteral("(unset)"), QStringLiteral("(unset)"), files};
    ContentHtmlToSegments(out.html, out.content, out.contentPath, out.files, mode, origin);
    return out;
}

TEST(ContentEncodingSegments, SplitsTextPicturesAndVideos)
{
    struct Case {
        const char* name;
        QString html;
        QString content, contentPath, files, htmlAfter;
    };
    const QString crlf = QStringLiteral("\r\n");
    // Each row: the input HTML, then the expected content, contentPath, files and html. An ASCII
    // comma in text becomes a full-width comma in both content lines, because contentPath uses
    // plain commas as segment separators. For "a<IMG…x.png>b", content puts the bare file name
    // between blanks ("a <x.png> b"), while contentPath joins "a", "</dir/x.png>" and "b" with
    // commas. Files are joined by CRLF and a repeated picture is listed twice. %20 and &amp; are
    // decoded in all three outputs.
    const Case cases[] = {
        {"comma text", "a,b", "a，b", "a，b", "", "a,b"},
        {"a, picture, b", "a<IMG src=\"file:///dir/x.png\">b", "a <x.png> b", "a,</dir/x.png>,b", "/dir/x.png",
         "a<IMG src=\"file:///dir/x.png\">b"},
        {"leading picture", "<IMG src=\"file:///dir/x.png\">b", "<x.png> b", "</dir/x.png>,b", "/dir/x.png",
         "<IMG src=\"file:///dir/x.png\">b"},
        {"same picture twice", "<img src=\"file:///d/x.png\">a<img src=\"file:///d/x.png\">", "<x.png> a <x.png>",
         "</d/x.png>,a,</d/x.png>", "/d/x.png" + crlf + "/d/x.png",
         "<img src=\"file:///d/x.png\">a<img src=\"file:///d/x.png\">"},
        {"blank in the file name", "<IMG src=\"file:///d/a%20b.png\">", "<a b.png>", "</d/a b.png>", "/d/a b.png",
         "<IMG src=\"file:///d/a%20b.png\">"},
        {"https source", "a<IMG src=\"https://h.example/p/q.png\">", "a <q.png>", "a,<https://h.example/p/q.png>",
         "https://h.example/p/q.png", "a<IMG src=\"https://h.example/p/q.png\">"},
        {"query string with &amp;", "a<IMG src=\"https://h.example/pic?id=1&amp;s=2\">b", "a <pic?id=1&s=2> b",
         "a,<https://h.example/pic?id=1&s=2>,b", "https://h.example/pic?id=1&s=2",
         "a<IMG src=\"https://h.example/pic?id=1&s=2\">b"},
        {"paragraphs and &nbsp;", "<P>a&nbsp;b</P><P><IMG src=\"file:///d/x.png\"></P>", "a b <x.png> ",
         "a b,</d/x.png>,", "/d/x.png", "<P>a&nbsp;b</P><P><IMG src=\"file:///d/x.png\"></P>"},
        {"engine spelling", "<P>a</P>\r\n<P><IMG border=0 src=file:///d/x.png></P>\r\n<VIDEO src=\"file:///d/v.mp4\" controls></VIDEO>",
         "a\r\n <x.png> \r\n <v.mp4>", "a\r\n,</d/x.png>,\r\n,</d/v.mp4>", "/d/x.png" + crlf + "/d/v.mp4",
         "<P>a</P>\r\n<P><IMG border=0 src=file:///d/x.png></P>\r\n<VIDEO src=\"file:///d/v.mp4\" controls></VIDEO>"},
        {"video without end tag", "a<VIDEO src=\"file:///d/v.mp4\">", "a <v.mp4>", "a,</d/v.mp4>", "/d/v.mp4",
         "a<VIDEO src=\"file:///d/v.mp4\">"},
    };
    // Segments mode is expected to hand html back unchanged for every row here.
    for (const Case& c : cases) {
        const Segments out = Split(c.html, ContentMode::Segments);
        EXPECT_EQ(out.content, c.content) << c.name;
        EXPECT_EQ(out.contentPath, c.contentPath) << c.name;
        EXPECT_EQ(out.files, c.files) << c.name;
        EXPECT_EQ(out.html, c.htmlAfter) << c.name;
    }
}

TEST(ContentEncodingSegments, ListsFilesAndTags)
{
    const QString crlf = QStringLiteral("\r\n");
    const QString engineHtml = QStringLiteral(
        "<P>a</P>\r\n<P><IMG border=0 src=file:///d/x.png></P>\r\n<VIDEO src=\"file:///d/v.mp4\" controls></VIDEO>");

    // Files appends and touches nothing else.
    Segments out = Split(QStringLiteral("<P>text only</P>"), ContentMode::Files, HtmlOrigin::Editor, "/keep.png");
    // Text-only HTML leaves the caller's list exactly as passed.
    EXPECT_EQ(out.files, "/keep.png");
    EXPECT_EQ(out.html, "<P>text only</P>");
    EXPECT_EQ(out.content, "(unset)");
    EXPECT_EQ(out.contentPath, "(unset)");
    out = Split(engineHtml, ContentMode::Files, HtmlOrigin::Editor, "/keep.png");
    // New paths follow the existing entry after a CRLF, in document order.
    EXPECT_EQ(out.files, "/keep.png" + crlf + "/d/x.png" + crlf + "/d/v.mp4");
    EXPECT_EQ(out.html, engineHtml);

    // Tags replaces the list with every element's outer HTML as written.
    out = Split(engineHtml, ContentMode::Tags, HtmlOrigin::Editor, "old");
    // Every outer tag is followed by CRLF, including the last one. The source spelling (unquoted
    // src, border=0) is kept byte for byte.
    EXPECT_EQ(out.files, "<IMG border=0 src=file:///d/x.png>" + crlf + "<VIDEO src=\"file:///d/v.mp4\" controls></VIDEO>" + crlf);
    EXPECT_EQ(out.content, "(unset)");
    // With no IMG or VIDEO the list becomes empty rather than keeping "old".
    EXPECT_EQ(Split(QStringLiteral("<P>x</P>"), ContentMode::Tags, HtmlOrigin::Editor, "old").files, "");
}

TEST(ContentEncodingSegments, StoredHtmlListsOnlyFilesItMayName)
{
    // TmpPath is read only after InitGlobalPaths has run inside the scoped home.
    ScopedTestHome home;
    InitGlobalPaths(QStringLiteral("/ignored"));
    const QString inTmp = TmpPath + "/in.png";
    const QString outside = home.root() + "/secret.png";
    const QString linkOut = TmpPath + "/link.png";
    const QString gone = TmpPath + "/gone.png";
    WriteTestFile(inTmp, "png");
    WriteTestFile(outside, "secret");
    // A link inside TmpPath that points at the file outside it. The stored list below drops it, so
    // lying in the tmp folder by path is not enough.
    ASSERT_TRUE(QFile::link(outside, linkOut));

    QString html;
    for (const QString& path : {inTmp, outside, linkOut, gone}) {
        html += "<IMG src=\"" + LocalPathToFileUrl(path) + "\">";
    }
    const QString crlf = QStringLiteral("\r\n");
    // Editor origin applies no folder filter: all four paths are listed, including the missing
    // one.
    EXPECT_EQ(Split(html, ContentMode::Files, HtmlOrigin::Editor).files,
              inTmp + crlf + outside + crlf + linkOut + crlf + gone);
    // Files outside the program's media folders stay out; a missing file is
    // still listed so that callers report it missing.
    const Segments stored = Split(html, ContentMode::Segments, HtmlOrigin::Stored);
    EXPECT_EQ(stored.files, inTmp + crlf + gone);
    // Filtering touches only the file list; content still shows all four names.
    EXPECT_EQ(stored.content, "<in.png> <secret.png> <link.png> <gone.png>");
}

TEST(ContentEncodingSanitize, KeepsOnlyReplyTags)
{
    struct Case {
        QString html, expected;
    };
    // Each row is input and expected output. FONT is dropped, an opening DIV becomes <BR> and its
    // end tag goes. A P written with attributes loses its start tag but its end tag stays. A ">"
    // before the next "<" leaves the rest as written, so "<i>" survives in rows three and four. A
    // bare IMG is removed; only the marked ^IMG…IMG^ form becomes a real tag, and a marked VIDEO
    // gets an end tag. Every hr spelling becomes lowercase <hr>, "<hrz>" is removed, and entities
    // are kept.
    const Case cases[] = {
        {"<P>a<FONT color=red>b</FONT></P><DIV>c</DIV>", "<P>ab</P><BR>c"},
        {"<p>a<br>b</p><p class=x>c</p>", "<P>a<BR>b</P>c</P>"},
        {"a>b<i>c</i>", "a>b<i>c</i>"},
        {"<b>x</b>y>z<i>w</i>", "xy>z<i>w</i>"},
        {"a<IMG src=\"file:///d/x.png\">b", "ab"},
        {"^IMG src=\"file:///d/x.png\"IMG^", "<IMG src=\"file:///d/x.png\">"},
        {"^VIDEO src=\"file:///d/v.mp4\" controlsVIDEO^", "<VIDEO src=\"file:///d/v.mp4\" controls></VIDEO>"},
        {"a<hr>b<HR>c<hr/>d<hr class=\"x\">e<hrz>f", "a<hr>b<hr>c<hr>d<hr>ef"},
        {"1 &lt; 2 &amp;&nbsp;3", "1 &lt; 2 &amp;&nbsp;3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SanitizeContentHtml(c.html), c.expected) << qPrintable(c.html);
    }
}

// Only the src of a picture or video stays whatever it names (the readers
// report it missing); every other reference to a local file outside the
// media folders goes, while http(s) addresses and media files stay.
TEST(ContentEncodingSanitize, RemovesOtherLocalReferences)
{
    ScopedTestHome home;
    InitGlobalPaths(QStringLiteral("/ignored"));
    const QString media = TmpPath + QStringLiteral("/m.png");
    WriteTestFile(media, "png");
    const QString secret = home.root() + QStringLiteral("/secret.png");
    WriteTestFile(secret, "private");
    const QString mediaUrl = LocalPathToFileUrl(media), secretUrl = LocalPathToFileUrl(secret);

    struct Case {
        QString html, expected;
    };
    // The src of the marked tag always stays; srcset, poster, style and data attributes lose any
    // reference to the secret file, written plainly, CSS-escaped or entity-encoded. The space
    // before a removed attribute is left, hence "\" >". A srcset naming only an https address and
    // a media file survives whole.
    const Case cases[] = {
        {"^IMG src=\"" + secretUrl + "\" srcset=\"" + secretUrl + " 2x\"IMG^", "<IMG src=\"" + secretUrl + "\" >"},
        {"^IMG src=\"" + mediaUrl + "\" srcset=\"https://h.invalid/a.png 1x, " + secretUrl + " 2x\"IMG^",
         "<IMG src=\"" + mediaUrl + "\" >"},
        {"^IMG srcset=\"https://h.invalid/a.png 1x, " + mediaUrl + " 2x\"IMG^",
         "<IMG srcset=\"https://h.invalid/a.png 1x, " + mediaUrl + " 2x\">"},
        {"^VIDEO src=\"" + mediaUrl + "\" poster=" + secret + "VIDEO^", "<VIDEO src=\"" + mediaUrl + "\" ></VIDEO>"},
        {"^VIDEO src=\"" + mediaUrl + "\" poster=\"https://h.invalid/p.png\"VIDEO^",
         "<VIDEO src=\"" + mediaUrl + "\" poster=\"https://h.invalid/p.png\"></VIDEO>"},
        {"^IMG style=\"background:url(" + secretUrl + ")\" src=xIMG^", "<IMG  src=x>"},
        {"^IMG style=\"background:u\\72l('" + secretUrl + "')\"IMG^", "<IMG >"},
        {"^IMG style=\"width:2px\" data-x=\"&#102;ile://" + secret + "\"IMG^", "<IMG style=\"width:2px\" >"},
        // A ">" before the first "<" stops the stripping: what is left is
        // still cleaned.
        {"a>b<iframe src=\"" + secretUrl + "\"></iframe><source src=" + secret + "><object data=\"" + secretUrl + "\">",
         "a>b<iframe ></iframe><source ><object >"},
        {"a>b<p style=\"background:url(https://h.invalid/x.png)\">c", "a>b<p style=\"background:url(https://h.invalid/x.png)\">c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SanitizeContentHtml(c.html), c.expected) << qPrintable(c.html);
    }
}

TEST(ContentEncodingRoundTrip, PicturesVideoAndSeparatorSurviveSaveAndLoad)
{
    ScopedTestHome home;
    InitGlobalPaths(QStringLiteral("/ignored"));
    const QString picture = TmpPath + "/a b.png";
    const QString video = TmpPath + "/v.mp4";
    WriteTestFile(picture, "png");
    WriteTestFile(video, "mp4");
    const QString pictureUrl = LocalPathToFileUrl(picture);
    const QString videoUrl = LocalPathToFileUrl(video);

    // Save: the editor's document, marked, normalised and split.
    const QString edited = "<P>Hello, <FONT color=red>world</FONT></P>\r\n<P><IMG src=\"" + pictureUrl
        + "\"></P>\r\n<HR>\r\n<DIV>next</DIV><VIDEO src=\"" + videoUrl + "\" controls></VIDEO>";
    // Marking has to come before sanitising, or the sanitiser would strip the unmarked IMG and
    // VIDEO.
    QString html = SanitizeContentHtml(MarkMediaTags(edited));
    // FONT is gone, HR has become lowercase <hr>, the DIV has become <BR> and its end tag has been
    // dropped.
    const QString normal = "<P>Hello, world</P>\r\n<P><IMG src=\"" + pictureUrl + "\"></P>\r\n<hr>\r\n<BR>next<VIDEO src=\""
        + videoUrl + "\" controls></VIDEO>";
    ASSERT_EQ(html, normal);
    Segments saved = Split(html, ContentMode::Segments);
    EXPECT_EQ(saved.html, normal);
    // "<hr>" stays as literal text in both content lines. The picture's name keeps its blank ("a
    // b.png") in content, and its full local path appears in contentPath.
    EXPECT_EQ(saved.content, "Hello， world\r\n <a b.png> \r\n<hr>\r\nnext <v.mp4>");
    EXPECT_EQ(saved.contentPath, "Hello， world\r\n,<" + picture + ">,\r\n<hr>\r\nnext,<" + video + ">");
    EXPECT_EQ(saved.files, picture + "\r\n" + video);

    // Upload: the server's addresses take the place of the local files.
    const QString pictureAddress = QStringLiteral("https://files.example/u/1A2B.png");
    const QString videoAddress = QStringLiteral("https://files.example/u/3C4D.mp4");
    QString stored = saved.html;
    // replace returns a reference to stored, so both swaps edit the same string.
    stored.replace(pictureUrl, pictureAddress).replace(videoUrl, videoAddress);

    // Load: the segments are derived anew and the remote files named.
    Segments loaded = Split(stored, ContentMode::Segments, HtmlOrigin::Stored);
    EXPECT_EQ(loaded.content, "Hello， world\r\n <1A2B.png> \r\n<hr>\r\nnext <3C4D.mp4>");
    EXPECT_EQ(loaded.contentPath, "Hello， world\r\n,<" + pictureAddress + ">,\r\n<hr>\r\nnext,<" + videoAddress + ">");
    EXPECT_EQ(loaded.files, pictureAddress + "\r\n" + videoAddress);

    // The downloads land in tmp; the folder loader marks and normalises again.
    const QString pictureCopy = TmpPath + "/1A2B.png";
    const QString videoCopy = TmpPath + "/3C4D.mp4";
    WriteTestFile(pictureCopy, "png");
    WriteTestFile(videoCopy, "mp4");
    QString local = loaded.html;
    local.replace(pictureAddress, LocalPathToFileUrl(pictureCopy)).replace(videoAddress, LocalPathToFileUrl(videoCopy));
    const QString reloaded = SanitizeContentHtml(MarkMediaTags(local));
    // Sanitising HTML that is already normal leaves it unchanged, so a second load neither adds
    // nor removes tags.
    EXPECT_EQ(reloaded, local);
    EXPECT_EQ(reloaded.count(QStringLiteral("<hr>")), 1);
    // Downloads in TmpPath pass the Stored folder filter.
    EXPECT_EQ(Split(reloaded, ContentMode::Files, HtmlOrigin::Stored).files, pictureCopy + "\r\n" + videoCopy);
}

TEST(ContentEncodingHostile, BrokenHtmlDoesNotCrash)
{
    // NULs both in the text and inside a src value.
    QString withNul = QStringLiteral("a");
    withNul += QChar(0);
    withNul += QStringLiteral("<IMG src=\"file:///d/x");
    withNul += QChar(0);
    withNul += QStringLiteral(".png\">b");
    QString longHtml;
    // The unit repeats until the text reaches at least 6000 characters; each copy has one IMG and
    // misnested B/I tags.
    while (longHtml.size() < 6000) {
        longHtml += QStringLiteral("<P>text, more &amp; text<IMG src=\"file:///d/p.png\"><B><I>x</B></I></P>");
    }
    const QString inputs[] = {
        QStringLiteral("<P><IMG src=\"file:///a.png\"<P>b"),
        QStringLiteral("<b><i>x</b></i><IMG src=x><VIDEO src=\"file:///v.mp4\">tail"),
        QStringLiteral("a>b<<>><IMG><img src=''><VIDEO></VIDEO></P></BODY><BODY>"),
        QStringLiteral("<IMG src=\"file:///a.png\" alt=\"x>y\">&amp;&nbsp;&#0;&bogus;"),
        QStringLiteral("<"),
        QString(),
        withNul,
        longHtml,
    };
    for (const QString& input : inputs) {
        for (ContentMode mode : {ContentMode::Files, ContentMode::Segments, ContentMode::Tags}) {
            for (HtmlOrigin origin : {HtmlOrigin::Editor, HtmlOrigin::Stored}) {
                // Results are thrown away: all that is checked is that each mode and origin
                // returns.
                Split(input, mode, origin);
            }
        }
        SanitizeContentHtml(input);
        SanitizeContentHtml(MarkMediaTags(input));
    }
    const Segments big = Split(longHtml, ContentMode::Segments);
    // Each IMG in the long input gives exactly one "<p.png>" in content, so no picture is lost or
    // doubled.
    EXPECT_EQ(big.content.count(QStringLiteral("<p.png>")), longHtml.count(QStringLiteral("<IMG")));
}

} // namespace

// Reply HTML made to stall its reader: one picture with 20,000 attributes,
// 20,000 paragraphs with a picture each, 10,000 nested DIVs. The load's
// work on each (segments, marks, sanitiser) and the tag tree must stay
// linear; the bound only catches work that grows with the square.
TEST(ContentEncodingHostile, LargeHostileRepliesLoadInLinearTime)
{
    QString attributes = QStringLiteral("<img src=\"file:///d/x.png\"");
    for (int i = 0; i < 20000; ++i)
        attributes += QStringLiteral(" a%1=\"%1\"").arg(i);
    attributes += u'>';
    const QString pictures = QStringLiteral("<p><img src=\"file:///d/x.png\"></p>").repeated(20000);
    const QString nesting = QStringLiteral("<div>").repeated(10000) + u'x' + QStringLiteral("</div>").repeated(10000);

    for (const QString& html : {attributes, pictures, nesting}) {
        QElapsedTimer timer;
        timer.start();
        // Separate copies are needed because ContentHtmlToSegments can rewrite html in place; text
        // and path are reused because only timing matters here.
        QString normal = html, text, path, files, tags, tagHtml = html;
        ContentHtmlToSegments(normal, text, path, files, ContentMode::Segments, HtmlOrigin::Stored);
        ContentHtmlToSegments(tagHtml, text, path, tags, ContentMode::Tags, HtmlOrigin::Stored);
        const QString sanitised = SanitizeContentHtml(MarkMediaTags(html));
        const QString printed = FormatHtmlText(QStringLiteral("<html>") + html + QStringLiteral("</html>"));
        // 20 seconds is far above what linear work needs on these sizes.
        EXPECT_LT(timer.elapsed(), 20000) << qPrintable(html.left(40));
        EXPECT_FALSE(printed.isEmpty());
        // For the paragraph input, marking followed by sanitising keeps the pictures as real IMG
        // tags.
        if (html.startsWith(QLatin1String("<p>")))
            EXPECT_TRUE(sanitised.contains(QLatin1String("<IMG src=\"file:///d/x.png\""), Qt::CaseInsensitive));
    }
}
