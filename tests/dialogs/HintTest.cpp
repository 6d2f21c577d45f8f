/*
 * Tests the hover hint on four fronts: how FillHint turns a reply's HTML into text lines, gives
 * each video its own placeholder line and redraws at most one picture into a square cell; how
 * ShowContentHint behaves on blank text or with a mouse button held; where HintPosition places the
 * hint near screen edges; and the closing rule, stepped tick by tick through Timer1Timer. The
 * fixtures reset the simulated platform and DpiScale, and ContentOf reads back what the hint's
 * text browser holds.
 */
#include "core/Gcommon.h"
#include "dialogs/Uhint.h"
#include "TestEnv.h"

#include <QBuffer>
#include <QImage>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Encodes a solid red square of side pixels, 200 by default, in the given format in memory, so
// tests can write real picture files with WriteTestFile.
QByteArray PictureBytes(const char* format, int side = 200)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The tooltip's lines of text and the sizes of its thumbnails.
struct HintContent {
    QStringList lines;
    QList<QImage> pictures;
};

// Walks every block of the hint's document and joins its text fragments into one line. Image
// fragments are collected instead, in document order, so a test sees both what is written and what
// is drawn.
HintContent ContentOf(Tfrmhint& hint)
{
    HintContent c;
    QTextDocument* doc = hint.RichEdit1->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        QString line;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().isImageFormat()) {
                const QString name = f.charFormat().toImageFormat().name();
                // An image fragment only names a document resource, so the image registered under
                // that name is what the hint actually drew, and its size and pixels can be
                // checked.
                c.pictures << doc->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
            } else {
                line += f.text();
            }
        }
        // An empty line is kept unless its block is the last one, so a trailing empty block adds
        // no line while empty lines between text stay.
        if (!line.isEmpty() || b.next().isValid())
            c.lines << line;
    }
    return c;
}

class HintFill : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from a fresh simulated platform and a private home, with DpiScale 1 so
        // cell sizes are predictable; TearDown puts DpiScale back because the first test changes
        // it.
        FreshSimPlatform();
        InitGlobalPaths(home.home());
        DpiScale = 1;
        WriteTestFile(TmpPath + QStringLiteral("/dir x/p.png"), PictureBytes("PNG"));
        WriteTestFile(TmpPath + QStringLiteral("/bad.png"), QByteArrayLiteral("\x89PNG\r\n\x1a\nbroken"));
        WriteTestFile(home.root() + QStringLiteral("/outside.png"), PictureBytes("PNG"));
    }
    void TearDown() override { DpiScale = 1; }

    QString reply() const
    {
        const QString tmpUrl = QStringLiteral("file:///") + TmpPath.mid(1);
        // The reply has one paragraph, one video tag and five img sources: a space-encoded path
        // under TmpPath, a path under TmpPath with no file, a file in the home root, a web address
        // and bad.png; the test expects exactly one picture from all of them.
        return QStringLiteral("<p>a&NBSP;b</p><video src=\"v.mp4\"></video>"
                              "<img src=\"%1/dir%20x/p.png\">"
                              "<img src=\"%1/missing.png\">"
                              "<img src=\"%2/outside.png\">"
                              "<img src=\"https://example.com/p.png\">"
                              "<img src=\"%1/bad.png\">")
            .arg(tmpUrl, home.root());
    }

    ScopedTestHome home;
};

TEST_F(HintFill, TextLinesVideoLinesAndOnlyAllowedPictures)
{
    const struct {
        float scale;
        int side;
    } cases[] = {{1.0f, 36}, {1.25f, 45}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        DpiScale = c.scale;
        Tfrmhint hint;
        hint.FillHint(reply());
        const HintContent content = ContentOf(hint);
        // The paragraph comes out as the lines "a" and "b", followed by one placeholder line for
        // the video; any lines after the first three are not checked.
        ASSERT_GE(content.lines.size(), 3);
        EXPECT_EQ(content.lines.mid(0, 3), (QStringList{"a", "b", "[视频1]"}));
        ASSERT_EQ(content.pictures.size(), 1);
        const QImage cell = content.pictures.first();
        // At both scales the cell stays kHintCellSide square; only the picture drawn inside it
        // grows.
        EXPECT_EQ(cell.size(), QSize(kHintCellSide, kHintCellSide));
        // The picture fills the top-left square of its side, the rest is white.
        EXPECT_EQ(QColor(cell.pixel(c.side - 1, c.side - 1)), QColor(Qt::red));
        // The pixels just right of and just below the picture's last corner pixel must be
        // background, which proves the drawn edge is exactly side pixels long.
        EXPECT_EQ(QColor(cell.pixel(c.side, c.side - 1)), QColor(Qt::white));
        EXPECT_EQ(QColor(cell.pixel(c.side - 1, c.side)), QColor(Qt::white));
    }
}

TEST_F(HintFill, EachVideoHasItsOwnLineAndBrokenHtmlStillShowsText)
{
    Tfrmhint hint;
    // Two unclosed tags follow the second video; the text and both numbered video lines must still
    // come out.
    hint.FillHint(QStringLiteral("x<video></video><video><b><i>"));
    EXPECT_EQ(ContentOf(hint).lines, (QStringList{"x", "[视频1]", "[视频2]"}));
}

TEST_F(HintFill, BlankHtmlOrAButtonDownChangesNothing)
{
    auto& sim = FreshSimPlatform();
    // One visible hint with "first" is the baseline. Neither blank text nor a held right button
    // may show it again or replace its text.
    ShowContentHint(QStringLiteral("first"));
    ASSERT_NE(frmhint, nullptr);
    ASSERT_TRUE(frmhint->isVisible());
    frmhint->hide();
    ShowContentHint(QStringLiteral("  \n "));
    EXPECT_FALSE(frmhint->isVisible());
    sim.buttonsDown = {platform::Input::RightButton};
    ShowContentHint(QStringLiteral("second"));
    EXPECT_FALSE(frmhint->isVisible());
    EXPECT_EQ(ContentOf(*frmhint).lines.value(0).trimmed(), QStringLiteral("first"));
    sim.buttonsDown.clear();
}

TEST(HintPlacement, BesideThePointerUnlessAnEdgeIsNear)
{
    // The hint goes 20 pixels right of the pointer, with its top at the pointer. It flips to the
    // left (x − 313 − 20 = x − 333) if its right edge would pass 1920, and it moves up by its 205
    // height if its bottom would pass 1040. At (1587, 835), 1587 + 20 + 313 = 1920 and 835 + 205 =
    // 1040, so it just fits; one pixel more on each axis flips both.
    const QRect area(0, 0, 1920, 1040);
    const QSize size(313, 205);
    const struct {
        QPoint cursor;
        QPoint expected;
    } cases[] = {
        {{100, 100}, {120, 100}},
        {{1800, 100}, {1800 - 333, 100}},
        {{100, 1000}, {120, 1000 - 205}},
        {{1800, 1000}, {1800 - 333, 1000 - 205}},
        {{1587, 835}, {1607, 835}}, // just fits on both sides
        {{1588, 836}, {1588 - 333, 836 - 205}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cursor.x() << "," << c.cursor.y());
        EXPECT_EQ(HintPosition(c.cursor, size, area), c.expected);
    }
}

class HintClosing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sim cursor is placed before the hint is shown, so the position check can use (100,
        // 100) + 20 = (120, 100).
        sim = &FreshSimPlatform();
        sim->cursor = QPoint(100, 100);
        ShowContentHint(QStringLiteral("reply text"));
        ASSERT_NE(frmhint, nullptr);
        frmhint->Timer1->stop(); // the test steps it
    }
    void TearDown() override
    {
        if (frmhint)
            frmhint->hide();
        sim->buttonsDown.clear();
    }
    QPoint overText() const
    {
        // This is the global center of the text area, so a cursor set here counts as being over
        // the hint's text.
        return frmhint->RichEdit1->mapToGlobal(frmhint->RichEdit1->rect().center());
    }
    platform::sim::SimPlatform* sim = nullptr;
};

TEST_F(HintClosing, ShownBesideTheSimCursor)
{
    EXPECT_TRUE(frmhint->isVisible());
    EXPECT_EQ(frmhint->pos(), QPoint(120, 100));
    EXPECT_EQ(frmhint->size(), QSize(313, 205));
}

TEST_F(HintClosing, AButtonDownHidesAtTheNextTick)
{
    for (int button : {platform::Input::LeftButton, platform::Input::RightButton}) {
        ShowContentHint(QStringLiteral("reply text"));
        frmhint->Timer1->stop();
        sim->buttonsDown = {button};
        // A single tick with either button held hides the hint; there is no countdown for buttons.
        frmhint->Timer1Timer();
        EXPECT_FALSE(frmhint->isVisible()) << button;
        sim->buttonsDown.clear();
    }
}

TEST_F(HintClosing, StaysOverItsTextAndGoesAfterSevenTicksElsewhere)
{
    // With the pointer over the text, seven ticks leave the hint visible, because no ticks away
    // from it are counted.
    sim->cursor = overText();
    for (int i = 0; i < 7; ++i)
        frmhint->Timer1Timer();
    EXPECT_TRUE(frmhint->isVisible());

    ShowContentHint(QStringLiteral("reply text"));
    frmhint->Timer1->stop();
    sim->cursor = QPoint(5, 5);
    // Away from the hint, the sixth tick still leaves it shown and the seventh hides it.
    for (int i = 0; i < 6; ++i)
        frmhint->Timer1Timer();
    EXPECT_TRUE(frmhint->isVisible());
    frmhint->Timer1Timer();
    EXPECT_FALSE(frmhint->isVisible());
}

} // namespace
