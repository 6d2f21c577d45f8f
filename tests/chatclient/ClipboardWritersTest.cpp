/*
 * Tests the clipboard writers against the simulated platform. SetUp puts foreign text on the
 * clipboard, each check calls one writer, and the result is read back from the sim's clipboard
 * content and its journal of ClipboardWrite events. Writes that succeed must replace everything on
 * the clipboard with exactly one write. Writes that fail, because the clipboard cannot be written,
 * a file is bad or a path lies outside the media folders, must leave the user's copy as it was,
 * which Untouched checks.
 */
#include "PayloadFixture.h"

#include <QImage>

#include <functional>

namespace {

using platform::sim::SimPlatform;

// The marker text that Untouched looks for; every reset through UserCopies puts this same value
// back.
const QString kUserText = QStringLiteral("what the user copied");

class Writers : public PayloadTest {
protected:
    void SetUp() override
    {
        PayloadTest::SetUp();
        // Every test starts with a clipboard the program does not own, so a failing writer can be
        // caught clearing or overwriting it.
        UserCopies();
    }

    void UserCopies() { sim.setForeignClipboardText(kUserText); }

    // Counts the sim's ClipboardWrite journal entries; tests compare the count before and after a
    // call to prove a success makes exactly one write.
    int Writes() { return int(sim.journalLines({SimPlatform::SimEvent::Kind::ClipboardWrite}).size()); }

    // The clipboard still holds what the user copied.
    bool Untouched() const
    {
        const platform::ClipboardPayload& c = sim.clipboardContent;
        // Also requires clipboardOwnedBySelf to be false, so a writer that wrote the same text
        // back would still fail this check.
        return !sim.clipboardOwnedBySelf && c.hasText && c.text == kUserText && c.named.isEmpty() && c.image.isNull()
            && c.files.isEmpty();
    }
};

TEST_F(Writers, NamedFormatsHoldUtf8AndOneZeroByte)
{
    struct Case {
        const char* format;
        std::function<bool(const QString&)> write;
    };
    // Every named-format writer goes through the same checks; the format string is both the
    // expected format name and the failure label.
    const Case cases[] = {
        {"HTML Format", SetAsHtmlFormat},
        {"Pdd Json Format", SetAsPddJsonFormat},
        {"QQ_Unicode_RichEdit_Format", SetAsQQUnicodeRichEditFormat},
        {"STF_TEXT", SetAsWW_Format},
        {"WeChat_RichEdit_Format", SetWeChat_RichEdit_Format},
    };
    for (const Case& c : cases) {
        // Reset before each case, because the previous iteration left named data on the clipboard.
        UserCopies();
        const int before = Writes();
        EXPECT_TRUE(c.write(QStringLiteral("abc中"))) << c.format;
        EXPECT_EQ(Writes(), before + 1) << c.format;
        const platform::ClipboardPayload& content = sim.clipboardContent;
        ASSERT_EQ(content.named.size(), 1) << c.format;
        EXPECT_EQ(content.named[0].format, QLatin1String(c.format));
        // Seven bytes: "abc" is 3, 中 is 3 in UTF-8 (E4 B8 AD), and 1 is the terminating zero; the
        // explicit length keeps that zero in the QByteArray.
        EXPECT_EQ(content.named[0].bytes, QByteArray("abc\xE4\xB8\xAD\0", 7)) << c.format;
        // A named-format write replaces the whole clipboard: the user's text, any image and any
        // file list are all gone.
        EXPECT_FALSE(content.hasText) << c.format;
        EXPECT_TRUE(content.image.isNull()) << c.format;
        EXPECT_TRUE(content.files.isEmpty()) << c.format;

        UserCopies();
        // With the sim refusing writes, the writer must report false and must not have cleared the
        // clipboard first.
        sim.clipboardWritable = false;
        EXPECT_FALSE(c.write(QStringLiteral("x"))) << c.format;
        EXPECT_TRUE(Untouched()) << c.format;
        // Writable again so that the next case's success path can run.
        sim.clipboardWritable = true;
    }

    // CF_HTML as written: the offsets count the bytes before the zero.
    ASSERT_TRUE(SetAsHtmlFormat(BuildCfHtml(QStringLiteral("abc"))));
    QByteArray bytes = sim.clipboardContent.named.value(0).bytes;
    // EndHTML says 181 bytes, and the trailing zero makes the total 182; the zero is not part of
    // the counted offsets.
    EXPECT_EQ(bytes.size(), 182);
    EXPECT_EQ(bytes.back(), '\0');
    // StartHTML 106 is the byte offset of "<html>", as the second payload confirms below.
    EXPECT_TRUE(bytes.startsWith("Version:1.0\r\nStartHTML:00000000106\r\nEndHTML:0000000181\r\n"));
    ASSERT_TRUE(SetAsHtmlFormat(BuildCfHtml(QStringLiteral("中文"))));
    bytes = sim.clipboardContent.named.value(0).bytes;
    // 185 = 182 + 3: "中文" takes 6 UTF-8 bytes where "abc" took 3.
    EXPECT_EQ(bytes.size(), 185);
    EXPECT_EQ(bytes.indexOf("<html>"), 106);
    // The fragment starts at byte 142 and "<!--EndFragment-->" follows 6 bytes later at 148, so
    // the offsets count bytes, not characters.
    EXPECT_EQ(bytes.indexOf("中文"), 142);
    EXPECT_EQ(bytes.indexOf("<!--EndFragment-->"), 148);
}

TEST_F(Writers, TextIsUnicodeText)
{
    // A CRLF line break and non-ASCII text are stored as plain text unchanged, with no named
    // format beside them.
    EXPECT_TRUE(PutClipboardText(QStringLiteral("第一行\r\nline 2")));
    EXPECT_TRUE(sim.clipboardContent.hasText);
    EXPECT_EQ(sim.clipboardContent.text, QStringLiteral("第一行\r\nline 2"));
    EXPECT_TRUE(sim.clipboardContent.named.isEmpty());

    UserCopies();
    sim.clipboardWritable = false;
    // A text write that the sim refuses returns false and leaves the foreign text in place.
    EXPECT_FALSE(PutClipboardText(QStringLiteral("x")));
    EXPECT_TRUE(Untouched());
}

TEST_F(Writers, PictureKindComesFromTheFirstTwoBytes)
{
    const QString bmp = media + "/f.bmp";
    const QString jpeg = media + "/g.jpeg";
    // A 2 x 3 picture is saved as BMP and as JPEG, so its expected size tells these cases apart
    // from the 1 x 1 fixture pictures.
    QImage picture(2, 3, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(bmp, "BMP"));
    ASSERT_TRUE(picture.save(jpeg, "JPEG"));
    const QString truncated = media + "/cut.png";
    // Only the first 30 bytes of a PNG: the header is there but the picture cannot be decoded, and
    // the case expects failure.
    WriteTestFile(truncated, kPng1x1.left(30));
    const QString link = media + "/link.png";
    // A link inside the media folder that points at the outside file; its case expects failure, so
    // where the path leads is what counts, not where the link sits.
    ASSERT_TRUE(QFile::link(outside, link));

    struct Case {
        const char* name;
        QString path;
        QSize size; // empty: false expected
    };
    // "PNG named .jpg" succeeds, so the picture kind comes from the file's content and not its
    // extension; the quoted path succeeds, so surrounding double quotes are accepted.
    const Case cases[] = {
        {"PNG named .jpg", pngNamedJpg, {1, 1}},
        {"path in double quotes", "\"" + png + "\"", {1, 1}},
        {"GIF", gif, {1, 1}},
        {"bitmap", bmp, {2, 3}},
        {"JPEG", jpeg, {2, 3}},
        {"WebP", webp, {}},
        {"empty file", emptyFile, {}},
        {"truncated PNG", truncated, {}},
        {"missing file", media + "/none.png", {}},
        {"file outside the media folders", outside, {}},
        {"link out of the media folders", link, {}},
    };
    for (const Case& c : cases) {
        UserCopies();
        const bool ok = CopyPictureToClipboard(c.path);
        // An empty expected size selects the failure branch: false is returned and the user's copy
        // survives.
        if (c.size.isEmpty()) {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_TRUE(Untouched()) << c.name;
        } else {
            EXPECT_TRUE(ok) << c.name;
            EXPECT_EQ(sim.clipboardContent.image.size(), c.size) << c.name;
            EXPECT_TRUE(sim.clipboardContent.named.isEmpty()) << c.name;
        }
    }
    // CopyPictureToClipboard shows no message for any of these cases, not even the failures.
    EXPECT_EQ(sink.callCount(), 0);
}

TEST_F(Writers, ImageByExtensionReportsBadFilesOnlyWhenAsked)
{
    // A good PNG returns 31 and puts the 1 x 1 picture on the clipboard without any message.
    EXPECT_EQ(CopyImageToClipboard(png, true), 31);
    EXPECT_EQ(sim.clipboardContent.image.size(), QSize(1, 1));
    EXPECT_EQ(sink.callCount(), 0);

    struct Case {
        const char* name;
        QString path;
    };
    // Unlike CopyPictureToClipboard, a PNG named .jpg fails here, because this writer picks the
    // decoder from the extension.
    const Case cases[] = {
        {"PNG named .jpg is read as JPEG", pngNamedJpg},
        {"empty file", emptyFile},
        {"missing file", media + "/none.png"},
        {"file outside the media folders", outside},
    };
    for (const Case& c : cases) {
        UserCopies();
        sink.clear();
        // Each bad file returns 0 either way; only with the flag set does it show one ShowMsg with
        // image index 2, and the clipboard stays untouched in both cases.
        EXPECT_EQ(CopyImageToClipboard(c.path, false), 0) << c.name;
        EXPECT_EQ(sink.callCount(), 0) << c.name;
        EXPECT_EQ(CopyImageToClipboard(c.path, true), 0) << c.name;
        const QList<RecordingMessageSink::Call> calls = sink.calls();
        ASSERT_EQ(calls.size(), 1) << c.name;
        EXPECT_EQ(calls[0].function, "ShowMsg");
        EXPECT_EQ(calls[0].text, "图片格式不正确 或 文件损坏！");
        EXPECT_EQ(calls[0].imageIndex, 2);
        EXPECT_TRUE(Untouched()) << c.name;
    }
}

TEST_F(Writers, FilesGoAsAListWithTheDropEffect)
{
    // One file returns 31 and goes on the clipboard as a one-entry file list with drop effect 1,
    // with no text and no named formats.
    EXPECT_EQ(CopyFileToClipboard(video1), 31);
    EXPECT_EQ(sim.clipboardContent.files, QStringList{video1});
    EXPECT_EQ(sim.clipboardContent.dropEffect, 1);
    EXPECT_TRUE(sim.clipboardContent.named.isEmpty());
    EXPECT_FALSE(sim.clipboardContent.hasText);

    // A list written with the flag false carries drop effect 2.
    EXPECT_TRUE(CopyFilesToClipboard({video1, png}, false));
    EXPECT_EQ(sim.clipboardContent.files, (QStringList{video1, png}));
    EXPECT_EQ(sim.clipboardContent.dropEffect, 2);

    UserCopies();
    EXPECT_EQ(CopyFileToClipboard(media + "/none.mp4"), 0);
    EXPECT_TRUE(Untouched());
    EXPECT_EQ(CopyFileToClipboard(outside), 0);
    EXPECT_TRUE(Untouched());
    // One bad path in the list fails the whole list, and nothing is written.
    EXPECT_FALSE(CopyFilesToClipboard({video1, outside}, true));
    EXPECT_TRUE(Untouched());

    // Even a valid file returns 0 when the sim refuses the write.
    sim.clipboardWritable = false;
    EXPECT_EQ(CopyFileToClipboard(video1), 0);
    EXPECT_TRUE(Untouched());
    sim.clipboardWritable = true;
}

} // namespace
