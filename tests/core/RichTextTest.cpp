// What a rich-text document of ours may read, and server text in tooltips.

#include "core/RichText.h"
#include "core/FilePaths.h"
#include "core/Gcommon.h"
#include "core/GeneralUtils.h"
#include "TestEnv.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTcpServer>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every real picture of the test has this size; a refused one never does.
const QSize kPictureSize(7, 5);

QByteArray pngBytes()
{
    QImage image(kPictureSize, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A fifo whose other end is held by a thread: it notes whether anybody
// opened the fifo for reading, and lets every such reader go at once (end
// of file) instead of leaving it waiting for ever.
class WatchedFifo {
public:
    explicit WatchedFifo(const QString& path) : path_(QFile::encodeName(path))
    {
        ok_ = ::mkfifo(path_.constData(), 0600) == 0;
        if (ok_)
            writer_ = std::thread([this] {
                while (!finished_) {
                    const int fd = ::open(path_.constData(), O_WRONLY | O_CLOEXEC); // waits for a reader
                    if (!finished_)
                        opened_ = true;
                    if (fd >= 0)
                        ::close(fd);
                }
            });
    }
    ~WatchedFifo()
    {
        if (!ok_)
            return;
        finished_ = true;
        // A reader of our own lets the writer's open return.
        const int fd = ::open(path_.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer_.join();
        if (fd >= 0)
            ::close(fd);
    }
    bool ok() const { return ok_; }
    bool opened() const { return opened_; }

private:
    QByteArray path_;
    bool ok_ = false;
    std::atomic<bool> finished_{false}, opened_{false};
    std::thread writer_;
};

class RichTextResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitGlobalPaths(home.home());
        inTmp = TmpPath + QStringLiteral("/Attachment/Img/图 片.png");
        inEmoji = EmojiPath + QStringLiteral("/1.png");
        outside = home.root() + QStringLiteral("/Pictures/a.png");
        for (const QString& path : {inTmp, inEmoji, outside})
            WriteTestFile(path, pngBytes());

        linkOut = TmpPath + QStringLiteral("/out.png");
        ASSERT_TRUE(QFile::link(outside, linkOut));
        linkZero = TmpPath + QStringLiteral("/zero.png");
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), linkZero));
        linkProc = TmpPath + QStringLiteral("/environ.png");
        ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/environ"), linkProc));

        // Over the cap by one byte, a picture at its start (sparse: cheap).
        tooBig = TmpPath + QStringLiteral("/big.png");
        WriteTestFile(tooBig, pngBytes());
        QFile big(tooBig);
        ASSERT_TRUE(big.resize(kRichTextResourceMaxBytes + 1));

        fifo = TmpPath + QStringLiteral("/pipe.png");
        watched = std::make_unique<WatchedFifo>(fifo);
        ASSERT_TRUE(watched->ok());
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        remote = QStringLiteral("http://127.0.0.1:%1/a.png").arg(server.serverPort());
    }

    struct Case {
        QString reference; // as written in the HTML
        bool loads;
    };

    QList<Case> cases() const
    {
        const QString smallData = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(pngBytes().toBase64());
        return {
            {PathToFileUrl(inTmp), true},
            {inTmp, true},
            {PathToFileUrl(inEmoji), true},
            {smallData, true},
            {QStringLiteral("file:///dev/zero"), false},
            {QStringLiteral("/dev/zero"), false},
            {PathToFileUrl(linkZero), false},
            {QStringLiteral("file:///proc/self/environ"), false},
            {linkProc, false},
            {PathToFileUrl(fifo), false},
            {fifo, false},
            {PathToFileUrl(linkOut), false},
            {PathToFileUrl(outside), false},
            {outside, false},
            {PathToFileUrl(tooBig), false},
            {TmpPath + QLatin1Char('/') + QDir(TmpPath).relativeFilePath(outside), false}, // climbs out
            {QStringLiteral("a.png"), false}, // relative: not even against the current folder
            {QStringLiteral("file://otherhost") + inTmp, false},
            {QStringLiteral("qrc:/dialogs/GifImage_loading"), false},
            {remote, false},
        };
    }

    ScopedTestHome home;
    QString inTmp, inEmoji, outside, linkOut, linkZero, linkProc, tooBig, fifo;
    std::unique_ptr<WatchedFifo> watched; // goes before the folder it is in
    QTcpServer server;
    QString remote;
};

TEST_F(RichTextResources, OnlyFilesInsideTmpAndEmojiUpToTheCap)
{
    WriteTestFile(TmpPath + QStringLiteral("/a.png"), pngBytes());
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(TmpPath);

    for (const Case& c : cases()) {
        const QByteArray bytes = ReadConfinedResource(QUrl(c.reference));
        EXPECT_EQ(bytes == pngBytes(), c.loads) << c.reference.toStdString();
        if (!c.loads) {
            EXPECT_TRUE(bytes.isEmpty()) << c.reference.toStdString();
        }
    }

    // A data: address whose payload is over the cap gives nothing.
    const QByteArray huge = QByteArray(kRichTextResourceMaxBytes + 1, 'x').toBase64();
    EXPECT_TRUE(ReadConfinedResource(QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(huge)))
                    .isEmpty());

    QDir::setCurrent(cwd);
    EXPECT_FALSE(watched->opened());
    EXPECT_FALSE(server.hasPendingConnections());
}

// The same references as pictures of a reply shown by LoadHtmlIntoBrowser:
// the good ones show, the others give an empty picture; nothing waits, nothing
// remote is asked for, and no other loader gets a say.
TEST_F(RichTextResources, PreviewShowsOnlyConfinedPictures)
{

    QList<QUrl> asked;
    QTextDocument::setDefaultResourceProvider([&](const QUrl& url) {
        asked.append(url);
        return QVariant();
    });

    QByteArray html = "<html><head><link rel=\"stylesheet\" href=\"file:///dev/zero\"></head><body><p>回复</p>";
    for (const Case& c : cases())
        html += "<p><img src=\"" + c.reference.toHtmlEscaped().toUtf8() + "\"></p>";
    html += "<table style=\"background-image: url(file:///dev/zero)\"><tr><td>x</td></tr></table></body></html>";

    QTextBrowser browser;
    LoadHtmlIntoBrowser(&browser, html);
    browser.resize(400, 300);
    browser.show();
    browser.document()->size(); // lays the document out, which asks for the pictures
    browser.grab();
    settle(50);
    QTextDocument::setDefaultResourceProvider({});

    EXPECT_TRUE(browser.toPlainText().contains(QStringLiteral("回复")));
    for (const Case& c : cases()) {
        const QVariant shown = browser.document()->resource(QTextDocument::ImageResource, QUrl(c.reference));
        const QImage picture = shown.value<QImage>().isNull() ? shown.value<QPixmap>().toImage() : shown.value<QImage>();
        EXPECT_EQ(picture.size() == kPictureSize, c.loads) << c.reference.toStdString();
        if (c.loads) {
            EXPECT_EQ(picture.pixelColor(0, 0), QColor(Qt::red)) << c.reference.toStdString();
        }
    }
    EXPECT_FALSE(watched->opened());
    EXPECT_FALSE(server.hasPendingConnections());
    for (const QUrl& url : asked)
        ADD_FAILURE() << "asked for " << url.toString().toStdString();
}

TEST(RichTextToolTip, ServerTextShowsAsWritten)
{
    const QString texts[] = {
        QStringLiteral("<img src=\"file:///dev/zero\">"),
        QStringLiteral("<b>粗</b> &amp; <a href='x'>链接</a>"),
        QStringLiteral("第一行\n第二行  两个空格"),
        QStringLiteral("普通文字"),
    };
    for (const QString& text : texts) {
        const QString tip = PlainTextToolTip(text);
        // Qt takes the tip as rich text; what it shows is the text itself.
        ASSERT_TRUE(Qt::mightBeRichText(tip)) << tip.toStdString();
        QTextDocument shown;
        shown.setHtml(tip);
        EXPECT_EQ(shown.toPlainText(), text) << tip.toStdString();
    }
    EXPECT_EQ(PlainTextToolTip(QString()), QString());
}

} // namespace
