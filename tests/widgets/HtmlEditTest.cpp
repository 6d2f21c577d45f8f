// The reply editing control: what it makes of stored, pasted and hostile
// HTML, the spelling it writes back, its commands, and its watch on the
// application's mouse presses (placeholder page, context menu).

#include "widgets/HtmlEdit.h"

#include "core/FilePaths.h"
#include "html/ContentEncoding.h"
#include "TestEnv.h"

#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// The paste entry point, open to the tests.
struct PasteEdit : THtmlEdit {
    using THtmlEdit::insertFromMimeData;
};

// Html() wraps everything in these tags, so expected values are written as inner markup only. An
// empty inner gives "<BODY></BODY>", 13 characters, and chopped(7) strips exactly the closing
// "</BODY>".
QString body(const QString& inner)
{
    return QStringLiteral("<BODY>") + inner + QStringLiteral("</BODY>");
}

// The buffer must be open for writing before SaveToStream, or nothing is written. The returned
// bytes are used both to count the stream's size and to compare a reload with the first save.
QByteArray saved(const THtmlEdit& edit)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    edit.SaveToStream(buffer);
    return buffer.data();
}

// One row of the normal-form table: a label for SCOPED_TRACE, the markup given to SetHtml, and the
// inner markup expected back.
struct RoundTrip {
    const char* name;
    QString input;
    QString normal; // the body's inner HTML as written back
};

// Read together, the rows show the normal form. Numeric entities become characters and every br
// spelling becomes <BR>. Attributes get double quotes, and block-level pieces are separated by
// \r\n. Tags other than P, IMG, VIDEO, BR and hr drop while their text stays, script and style
// bodies included. Runs of whitespace inside a paragraph collapse, and an unknown entity's
// ampersand is escaped. The last row checks that empty input gives an empty body.
QList<RoundTrip> roundTrips()
{
    return {
        {"entities", QStringLiteral("<P>a &amp; b&nbsp;c &lt;d&gt; &#20013;&#x6587;</P>"),
         QStringLiteral("<P>a &amp; b&nbsp;c &lt;d&gt; 中文</P>")},
        {"line breaks in the body", QStringLiteral("one<BR>two<br/>three"), QStringLiteral("one<BR>two<BR>three")},
        {"picture first", QStringLiteral("<IMG src=\"file:///tmp/x.png\">after"),
         QStringLiteral("<IMG src=\"file:///tmp/x.png\">after")},
        {"one picture twice", QStringLiteral("<P><IMG src=\"file:///tmp/x.png\">a<IMG src=\"file:///tmp/x.png\"></P>"),
         QStringLiteral("<P><IMG src=\"file:///tmp/x.png\">a<IMG src=\"file:///tmp/x.png\"></P>")},
        {"video", QStringLiteral("<P>v</P><VIDEO width=320 height=\"240\" controls type=\"video/mp4\" "
                                 "src=\"file:///tmp/v.mp4\"></VIDEO>"),
         QStringLiteral("<P>v</P>\r\n<VIDEO width=\"320\" height=\"240\" controls type=\"video/mp4\" "
                        "src=\"file:///tmp/v.mp4\"></VIDEO>")},
        {"separator", QStringLiteral("<P>a</P><hr><P>b</P>"), QStringLiteral("<P>a</P>\r\n<hr>\r\n<P>b</P>")},
        {"Windows spelling", QStringLiteral("<P>a</P>\r\n<P>b&nbsp;&nbsp;c</P>\r\nd<BR>e"),
         QStringLiteral("<P>a</P>\r\n<P>b&nbsp;&nbsp;c</P>\r\nd<BR>e")},
        {"web markup", QStringLiteral("<p class=\"x\">  Hello \n  world </p><img alt='a&quot;b' src=\"https://h/a.png\"><br>"),
         QStringLiteral("<P>Hello world</P>\r\n<IMG alt=\"a&quot;b\" src=\"https://h/a.png\"><BR>")},
        {"other tags", QStringLiteral("<P>a<FONT color=\"red\">b</FONT></P><DIV>c</DIV><DIV>d<SPAN style=\"x\">e</SPAN>"
                                      "</DIV><script>f()</script><style>g{}</style>"),
         QStringLiteral("<P>ab</P>\r\nc<BR>def()g{}")},
        {"a whole page", QStringLiteral("<html><head><title>t</title><style>body{color:#00000000}</style></head>"
                                        "<body><P>x</P></body></html>"),
         QStringLiteral("<P>x</P>")},
        {"hostile markup", QStringLiteral("<iframe src=\"file:///etc/passwd\">t</iframe><img src=\"javascript:alert(1)\" "
                                          "onerror=\"x()\"><p onclick=\"y\">p<b>b<i>i</p></b>&bogus; <!-- c -->"),
         QStringLiteral("t<IMG src=\"javascript:alert(1)\" onerror=\"x()\">\r\n<P>pbi</P>\r\n&amp;bogus;")},
        {"empty", QString(), QString()},
    };
}

// Each row is checked three ways: the first conversion, a second SetHtml of that output to show
// the form is a fixed point, and a stream round trip.
TEST(HtmlEditRoundTrip, NormalFormIsStable)
{
    THtmlEdit edit;
    for (const RoundTrip& c : roundTrips()) {
        SCOPED_TRACE(c.name);
        edit.SetHtml(c.input);
        EXPECT_EQ(edit.Html(), body(c.normal));
        // Reading what was written changes nothing.
        edit.SetHtml(edit.Html());
        EXPECT_EQ(edit.Html(), body(c.normal));
        // Stream out and in: the same bytes, UTF-16 without a byte-order mark.
        const QByteArray bytes = saved(edit);
        // Two bytes per UTF-16 unit and no byte-order mark. The empty row's 13-character body must
        // therefore save as exactly 26 bytes.
        EXPECT_EQ(bytes.size(), body(c.normal).size() * 2);
        QBuffer in;
        in.setData(bytes);
        in.open(QIODevice::ReadOnly);
        // Loading the saved bytes and saving again must give the same bytes, so reading and
        // writing the stream agree.
        edit.LoadFromStream(in);
        EXPECT_EQ(saved(edit), bytes);
    }
}

// "<P>ab</P>" is 9 UTF-16 units, 18 bytes, and the appended 'Z' makes 19. The reader is expected
// to discard the odd last byte rather than fail or decode half a unit.
TEST(HtmlEditRoundTrip, OddByteCountDropsTheLastByte)
{
    THtmlEdit edit;
    QByteArray bytes;
    // Low byte first, then high byte: the little-endian UTF-16 layout the control's stream uses.
    for (QChar c : QStringLiteral("<P>ab</P>")) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    bytes.append('Z');
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    edit.LoadFromStream(in);
    EXPECT_EQ(edit.Html(), body(QStringLiteral("<P>ab</P>")));
}

// Text() ends a line after each paragraph, BR and hr as \r\n. The picture and video contribute no
// characters, so "a<IMG>b" reads as "ab".
TEST(HtmlEditText, BlocksAndBreaksAreLinesMediaAddNothing)
{
    THtmlEdit edit;
    edit.SetHtml(QStringLiteral("<P>a<IMG src=\"file:///tmp/x.png\">b</P>c<BR>d<VIDEO src=\"file:///tmp/v.mp4\"></VIDEO>"
                                "<hr>"));
    EXPECT_EQ(edit.Text(), QStringLiteral("ab\r\nc\r\nd\r\n"));
}

// What the stored form's reader finds in what the control writes.
TEST(HtmlEditRoundTrip, SegmentsOfTheWrittenFormFindEveryPictureAndVideo)
{
    // The segment reader is given real files in a temporary directory. The video's name contains a
    // space, which checks that the percent-encoded file URL decodes back to the same local path.
    QTemporaryDir dir;
    const QString x = dir.filePath(QStringLiteral("x.png"));
    const QString v = dir.filePath(QStringLiteral("v d.mp4"));
    WriteTestFile(x, QByteArray("\x89PNG\r\n\x1a\n", 8));
    WriteTestFile(v, "video");
    const QString xu = LocalPathToFileUrl(x), vu = LocalPathToFileUrl(v);
    const struct {
        const char* name;
        QString input;
        QString content;
        QString contentPath;
        int files;
    } cases[] = {
        {"text between", QStringLiteral("a<IMG src=\"%1\">b").arg(xu), QStringLiteral("a <x.png> b"),
         QStringLiteral("a,<%1>,b").arg(x), 1},
        {"picture first", QStringLiteral("<IMG src=\"%1\">after").arg(xu), QStringLiteral("<x.png> after"),
         QStringLiteral("<%1>,after").arg(x), 1},
        {"one picture twice", QStringLiteral("<P><IMG src=\"%1\">a<IMG src=\"%1\"></P>").arg(xu),
         // The paragraph's start tag is a piece of its own, empty once tags go.
         QStringLiteral(" <x.png> a <x.png> "), QStringLiteral(",<%1>,a,<%1>,").arg(x), 2},
        {"video", QStringLiteral("<P>v &amp; w</P><VIDEO controls src=\"%1\"></VIDEO>").arg(vu),
         QStringLiteral("v & w\r\n <v d.mp4>"), QStringLiteral("v & w\r\n,<%1>").arg(v), 1},
    };
    THtmlEdit edit;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit.SetHtml(c.input);
        QString html = edit.Html(), text, path, files;
        // The editor's written form is fed back through the stored-form reader. HtmlOrigin::Editor
        // tells it the markup came from this control.
        ContentHtmlToSegments(html, text, path, files, ContentMode::Segments, HtmlOrigin::Editor);
        EXPECT_EQ(text, c.content);
        EXPECT_EQ(path, c.contentPath);
        // The file list is \r\n-separated; empty pieces are skipped so a trailing separator does
        // not add to the count.
        EXPECT_EQ(files.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).size(), c.files);
    }
}

// InsertLine appends an hr and then a BR after the existing content, each on its own
// \r\n-separated line.
TEST(HtmlEditCommands, InsertionsAtTheEnd)
{
    THtmlEdit edit;
    edit.SetHtml(QStringLiteral("<P>a</P>"));
    edit.EditCommands().InsertLine();
    EXPECT_EQ(edit.Html(), body(QStringLiteral("<P>a</P>\r\n<hr>\r\n<BR>")));

    const QString before = QStringLiteral("<P>a</P>");
    // A video insertion with an empty path or an empty type must leave the document exactly as it
    // was.
    const struct {
        QString path;
        QString type;
    } refused[] = {{QString(), QStringLiteral("mp4")}, {QStringLiteral("/tmp/v.mp4"), QString()}};
    for (const auto& r : refused) {
        edit.SetHtml(before);
        edit.EditCommands().InsertVideo(r.path, r.type);
        EXPECT_EQ(edit.Html(), body(before));
    }
    // The space and '#' in the path become %20 and %23 in the file URL. Converting the first
    // listed source back must give the original path.
    edit.EditCommands().InsertVideo(QStringLiteral("/tmp/a b#1.mp4"), QStringLiteral("mp4"));
    EXPECT_EQ(edit.Html(), body(before + QStringLiteral("\r\n<VIDEO width=\"320\" height=\"240\" controls "
                                                         "type=\"video/mp4\" src=\"file:///tmp/a%20b%231.mp4\"></VIDEO>")));
    EXPECT_EQ(FileUrlToLocalPath(htmledit::Sources(*edit.document(), true).value(0)), QStringLiteral("/tmp/a b#1.mp4"));

    edit.SetHtml(before);
    // A non-empty second argument ("fold") makes InsertImage refuse; an empty one inserts.
    // insertedFiles lists only accepted files, in insertion order: the video from before, then
    // this picture.
    edit.EditCommands().InsertImage(QStringLiteral("/tmp/p.png"), QStringLiteral("fold"));
    EXPECT_EQ(edit.Html(), body(before));
    edit.EditCommands().InsertImage(QStringLiteral("/tmp/p.png"), QString());
    EXPECT_EQ(edit.Html(), body(before + QStringLiteral("\r\n<IMG src=\"file:///tmp/p.png\">")));
    EXPECT_EQ(edit.insertedFiles(), QStringList({QStringLiteral("/tmp/a b#1.mp4"), QStringLiteral("/tmp/p.png")}));
}

// Sizes 1 to 7 map to fixed point sizes (1 is 7.5, 5 is 18, 7 is 36). Anything outside, such as 0,
// 8 or -1, falls back to size 3, 12 points.
TEST(HtmlEditCommands, FontSizeOutsideOneToSevenIsThree)
{
    THtmlEdit edit;
    const struct {
        int size;
        double points;
    } cases[] = {{0, 12}, {8, 12}, {-1, 12}, {1, 7.5}, {5, 18}, {7, 36}};
    for (const auto& c : cases) {
        edit.HtmlFont().SetFontSize(c.size);
        EXPECT_DOUBLE_EQ(edit.currentCharFormat().fontPointSize(), c.points) << c.size;
    }
}

// While read-only, typed keys must leave the markup unchanged. After clearing the flag, typing at
// the end appends, and '&' is stored escaped as &amp;.
TEST(HtmlEditCommands, ReadOnlyRefusesTyping)
{
    THtmlEdit edit;
    EXPECT_FALSE(edit.ReadOnly());
    edit.SetHtml(QStringLiteral("<P>a</P>"));
    edit.SetReadOnly(true);
    EXPECT_TRUE(edit.ReadOnly());
    QTest::keyClicks(&edit, QStringLiteral("xyz"));
    EXPECT_EQ(edit.Html(), body(QStringLiteral("<P>a</P>")));
    edit.SetReadOnly(false);
    edit.moveCursor(QTextCursor::End);
    QTest::keyClicks(&edit, QStringLiteral("x&"));
    EXPECT_EQ(edit.Html(), body(QStringLiteral("<P>ax&amp;</P>")));
}

// Paste precedence: image data wins over HTML in the same MIME data and is embedded as a PNG data
// URL, not the web link. HTML wins over plain text, and plain text is escaped. Only a prefix is
// compared, since the data URL's content is not fixed.
TEST(HtmlEditPaste, PicturesHtmlAndText)
{
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const struct {
        const char* name;
        std::function<void(QMimeData&)> fill;
        QString expected;
    } cases[] = {
        {"picture", [&](QMimeData& m) { m.setImageData(picture); m.setHtml(QStringLiteral("<img src=\"https://h/p.png\">")); },
         QStringLiteral("<IMG src=\"data:image/png;base64,")},
        {"html", [](QMimeData& m) {
             m.setHtml(QStringLiteral("<meta charset=utf-8><p>x<script>y</script></p><b>z</b><iframe src=a>w</iframe>"));
             m.setText(QStringLiteral("ignored"));
         },
         QStringLiteral("<P>xy</P>\r\nzw")},
        {"text", [](QMimeData& m) { m.setText(QStringLiteral("a<b> & c")); }, QStringLiteral("a&lt;b&gt; &amp; c")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PasteEdit edit;
        QMimeData data;
        c.fill(data);
        edit.insertFromMimeData(&data);
        EXPECT_TRUE(edit.Html().startsWith(body(c.expected).chopped(7))) << qPrintable(edit.Html());
    }
}

// 3000 pictures, each followed by an unclosed div and span, then 200000 characters of text: every
// source must still be found and the text must reach the end intact.
TEST(HtmlEditLoad, ThousandsOfPicturesAndHugeText)
{
    QString html;
    for (int i = 0; i < 3000; ++i)
        html += QStringLiteral("<img src=\"http://h/%1.png\"><div><span>").arg(i);
    html += QString(200000, QLatin1Char('x'));
    THtmlEdit edit;
    edit.SetHtml(html);
    EXPECT_EQ(htmledit::Sources(*edit.document(), false).size(), 3000);
    EXPECT_TRUE(edit.Html().endsWith(QString(1000, QLatin1Char('x')) + QStringLiteral("</BODY>")));
}

// --- The watch on mouse presses ----------------------------------------------------------

struct PressWatch : ::testing::Test {
    // The line edit and the editor are children of window and are deleted with it. The menu is a
    // member the editor is given as its context menu.
    QWidget window;
    QLineEdit* other = nullptr;
    THtmlEdit* edit = nullptr;
    QMenu menu;

    // The window must be exposed before synthetic presses, or they are not delivered.
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        other = new QLineEdit(&window);
        layout->addWidget(other);
        edit = new THtmlEdit(&window);
        layout->addWidget(edit);
        menu.addAction(QStringLiteral("插入图片"));
        edit->setContextMenu(&menu);
        window.resize(300, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The centre of the target is mapped into window coordinates and the press and release are
    // sent to the QWindow. The events therefore go through the application's normal routing, where
    // the editor's application-wide watch sees them.
    void press(QWidget* on, Qt::MouseButton button)
    {
        const QPoint at = on->mapTo(&window, on->rect().center());
        QTest::mousePress(window.windowHandle(), button, {}, at);
        QTest::mouseRelease(window.windowHandle(), button, {}, at);
    }
};

// The first press anywhere, here in the line edit, clears the placeholder and sets count to 1.
// After the placeholder is shown again, a later press leaves it in place.
TEST_F(PressWatch, OnlyTheFirstPressClearsThePlaceholder)
{
    edit->ShowPlaceholderPage();
    ASSERT_TRUE(edit->Html().contains(kReplyPlaceholder));
    press(other, Qt::LeftButton);
    EXPECT_EQ(edit->Html(), body(QString()));
    EXPECT_EQ(edit->count, 1);
    edit->ShowPlaceholderPage();
    press(other, Qt::LeftButton);
    EXPECT_TRUE(edit->Html().contains(kReplyPlaceholder));
}

// Typing into the placeholder replaces it with the typed text and leaves count at 0, since no
// press did the clearing.
TEST_F(PressWatch, TypingFirstClearsThePlaceholder)
{
    edit->ShowPlaceholderPage();
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("hi"));
    EXPECT_EQ(edit->Html(), body(QStringLiteral("hi")));
    EXPECT_EQ(edit->count, 0);
}

// Counter counts right presses that reach the line edit and returns false, so the event still
// passes on. This shows the editor's watch does not swallow presses elsewhere or open its menu for
// them. Inside the viewport the menu is awaited for up to 5 s, then hidden so it does not outlive
// the test.
TEST_F(PressWatch, RightPressShowsTheMenuOnlyInsideTheEditingArea)
{
    int otherRightPresses = 0;
    struct Counter : QObject {
        int* n;
        explicit Counter(int* c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::RightButton)
                ++*n;
            return false;
        }
    } counter(&otherRightPresses);
    other->installEventFilter(&counter);

    press(other, Qt::RightButton);
    EXPECT_EQ(otherRightPresses, 1);
    EXPECT_FALSE(menu.isVisible());

    press(edit->viewport(), Qt::RightButton);
    EXPECT_TRUE(waitFor([&] { return menu.isVisible(); }, 5000));
    menu.hide();
}

} // namespace
