/*
 * Tests the general helpers: text search, number parsing, address splitting, file URL conversion,
 * and keeping names inside a folder. It also covers JSON checks, GUIDs, saving text, deleting
 * folder trees, waiting while events run, loading HTML into a text browser, and drawing picture
 * codes. File tests work in a temporary folder or a scoped test home. The browser test catches
 * fetches two ways: a local server would see a pending connection, and a default resource provider
 * records every address it is asked for.
 */
#include "core/GeneralUtils.h"
#include "core/Gcommon.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Text and addresses

TEST(GeneralUtilsText, PositionsAndMarkers)
{
    struct PosCase {
        int start;
        QString s, sub;
        int expected;
    };
    // PosFrom counts the match's place from start: 1 means the match begins at start, and 0 means
    // no match. For start 2 in "abcabc", the next "a" is at position 4, which gives 4 - 2 + 1 = 3.
    // A start of 0 acts as 1. A start past the end or an empty sub gives 0.
    const PosCase positions[] = {
        {1, "abcabc", "a", 1},
        {2, "abcabc", "a", 3},
        {4, "abcabc", "abc", 1},
        {5, "abcabc", "a", 0},
        {0, "abc", "b", 2},
        {9, "abc", "a", 0},
        {1, "abc", "", 0},
        {1, "中文中", "中", 1},
        {2, "中文中", "中", 2},
    };
    for (const auto& c : positions)
        EXPECT_EQ(PosFrom(c.start, c.s, c.sub), c.expected)
            << c.start << " " << c.s.toStdString() << " " << c.sub.toStdString();

    struct BetweenCase {
        QString s, start, end, expected;
    };
    // The result is empty when either marker is missing, when the start marker is empty, or when
    // the markers are adjacent.
    const BetweenCase betweens[] = {
        {"x[a]y", "[", "]", "a"},
        {"x[a", "[", "]", ""},
        {"xa]y", "[", "]", ""},
        {"]x[a]y[b]", "[", "]", "a"},       // the end marker counts only after the start
        {"<b></b>", "<b>", "</b>", ""},
        {"token=\"v1\";", "token=\"", "\"", "v1"},
        {"abc", "", "c", ""},
    };
    for (const auto& c : betweens)
        EXPECT_EQ(GetTextBetween(c.s, c.start, c.end), c.expected) << c.s.toStdString();

    // The segment is the text after the last "/", so a trailing "/" or no "/" at all gives an
    // empty string.
    EXPECT_EQ(GetLastUrlSegment("a/b/c.png"), "c.png");
    EXPECT_EQ(GetLastUrlSegment("https://h/x/"), "");
    EXPECT_EQ(GetLastUrlSegment("c.png"), "");

    EXPECT_EQ(StrToIntOrDefault("8080", 80), 8080);
    EXPECT_EQ(StrToIntOrDefault("-12", 0), -12);
    EXPECT_EQ(StrToIntOrDefault("12x", 5), 5);
    EXPECT_EQ(StrToIntOrDefault("", 5), 5);
    EXPECT_EQ(StrToIntOrDefault("1.5", 5), 5);
    // 99999999999 is larger than the largest int, so it falls back to the default, like any text
    // that is not a whole integer.
    EXPECT_EQ(StrToIntOrDefault("99999999999", 5), 5);
}

TEST(GeneralUtilsText, ParseUrl)
{
    struct Case {
        QString url;
        int portBefore;
        QString host, path;
        int port;
    };
    // The scheme matches in any case. A missing or non-numeric port gives 80 for http and 443 for
    // https. A missing path gives "/", and the query stays in the path.
    const Case cases[] = {
        {"http://h:8080/a/b", 1, "h", "/a/b", 8080},
        {"https://h", 1, "h", "/", 443},
        {"http://h:x/", 1, "h", "/", 80},
        {"HTTP://Host.example/p?q=1", 1, "Host.example", "/p?q=1", 80},
        {"HtTpS://h/a", 1, "h", "/a", 443},
        {"h.example/a", 1234, "h.example", "/a", 1234}, // no scheme: the port stays
        {"https://h:8443", 1, "h", "/", 8443},
    };
    for (const auto& c : cases) {
        // host and path start as "old", so each case proves that ParseUrl overwrites them.
        QString host = "old", path = "old";
        int port = c.portBefore;
        ParseUrl(c.url, host, path, port);
        EXPECT_EQ(host, c.host) << c.url.toStdString();
        EXPECT_EQ(path, c.path) << c.url.toStdString();
        EXPECT_EQ(port, c.port) << c.url.toStdString();
    }
}

TEST(GeneralUtilsText, FileUrlsAndPaths)
{
    struct Case {
        QString url, path;
    };
    // FileUrlToPath leaves text without the file scheme unchanged, escapes included. A "%" that is
    // not followed by two hex digits is kept as it is.
    const Case toPath[] = {
        {"file:///home/u/a%20b.png", "/home/u/a b.png"},
        {"file:///home/u/%E4%B8%AD%E6%96%87.png", "/home/u/中文.png"},
        {"file:///home/u/中文 图.png", "/home/u/中文 图.png"},
        {"file:///home/u/100%25.png", "/home/u/100%.png"},
        {"file:///home/u/a%23b.png", "/home/u/a#b.png"},
        {"FILE:///home/u/x.png", "/home/u/x.png"},
        {"File://localhost/tmp/x", "/tmp/x"},
        {"file:/tmp/x", "/tmp/x"},
        {"file:\\\\\\tmp\\a%20b.png", "/tmp/a b.png"},
        {"file:///tmp/50%.png", "/tmp/50%.png"},      // a lone "%" stays
        {"file:///tmp/%zz.png", "/tmp/%zz.png"},
        {"/home/u/a%20b.png", "/home/u/a%20b.png"},   // no scheme: unchanged
        {"http://h/a%20b.png", "http://h/a%20b.png"},
        {"", ""},
    };
    for (const auto& c : toPath)
        EXPECT_EQ(FileUrlToPath(c.url), c.path) << c.url.toStdString();

    EXPECT_EQ(PathToFileUrl("/home/u/a b.png"), "file:///home/u/a%20b.png");
    EXPECT_EQ(PathToFileUrl("/home/u/中文.png"), "file:///home/u/中文.png");
    // "/tmp/%20 literal" only survives the round trip if PathToFileUrl escapes the "%" itself, so
    // a literal escape in a path is never decoded later.
    const QString roundTrip[] = {"/home/u/a b.png", "/tmp/100% #1.png", "/tmp/%20 literal", "/中文/图 片.png",
                                 "/tmp/a\\b", "/"};
    for (const QString& path : roundTrip)
        EXPECT_EQ(FileUrlToPath(PathToFileUrl(path)), path) << path.toStdString();
    // What we write is read the same way by Qt.
    EXPECT_EQ(QUrl(PathToFileUrl("/tmp/100% #1.png")).toLocalFile(), "/tmp/100% #1.png");
}

TEST(GeneralUtilsText, SafeChildPathKeepsNamesInsideTheirFolder)
{
    const QString folder = "/home/u/cache";
    struct Case {
        QString name, expected;
    };
    // The name is decoded once before it is checked. So "a%20b.png" gains a space, and "%2e%2e",
    // "a%2fb" and "a%00b" are refused like their plain forms. "..a.png" passes because only names
    // that are exactly "." or ".." count as dot names.
    const Case cases[] = {
        {"a b.png", "/home/u/cache/a b.png"},
        {"中文.png", "/home/u/cache/中文.png"},
        {"a%20b.png", "/home/u/cache/a b.png"},
        {"..a.png", "/home/u/cache/..a.png"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"a/../../x", ""},
        {"%2e%2e", ""},
        {"%2E%2E", ""},
        {"a/b", ""},
        {"a%2fb", ""},
        {"a\\b", ""},
        {"..\\x", ""},
        {QString("a") + QChar(0) + "b", ""},
        {"a%00b", ""},
        {"/etc/passwd", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeChildPath(folder, c.name), c.expected) << c.name.toStdString();
    // A trailing "/" on the folder is not doubled, and an empty folder gives no path.
    EXPECT_EQ(SafeChildPath(folder + "/", "x.png"), "/home/u/cache/x.png");
    EXPECT_EQ(SafeChildPath("", "x.png"), "");
}

TEST(GeneralUtilsText, JsonAndGuids)
{
    // The text must be one complete JSON value: text after "{}" and unquoted keys both fail.
    const std::pair<QString, bool> json[] = {
        {"{}", true}, {"[1, \"二\", {\"a\": null}]", true}, {"{\"a\": 1", false},
        {"{a: 1}", false}, {"", false}, {"{} x", false}, {"<html>", false},
    };
    for (const auto& [text, valid] : json)
        EXPECT_EQ(IsValidJson(text), valid) << text.toStdString();

    const QString a = NewGuidString();
    const QString b = NewGuidString();
    EXPECT_NE(a, b);
    for (const QString& guid : {a, b}) {
        // Each GUID is 32 upper-case hex digits, with no dashes or braces.
        EXPECT_EQ(guid.size(), 32) << guid.toStdString();
        for (QChar c : guid)
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << guid.toStdString();
    }
}

// Files and folders

class GeneralUtilsFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString& name) const { return dir.path() + "/" + name; }

    QTemporaryDir dir;
};

TEST_F(GeneralUtilsFiles, SaveTextToFileByMode)
{
    const QByteArray old = "old\r\n";
    struct Case {
        bool exists;
        int mode;
        QByteArray expected;
    };
    // Mode 0 replaces the file and mode 1 appends to it. Mode 2 leaves an existing file as it was
    // but still reports success. Each write ends with "\r\n".
    const Case cases[] = {
        {false, 0, "中文 text\r\n"},
        {false, 1, "中文 text\r\n"},
        {false, 2, "中文 text\r\n"},
        {true, 0, "中文 text\r\n"},
        {true, 1, old + "中文 text\r\n"},
        {true, 2, old},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString file = path(QString("save%1.txt").arg(n++));
        if (c.exists)
            WriteTestFile(file, old);
        EXPECT_TRUE(SaveTextToFile("中文 text", file, c.mode)) << c.exists << " " << c.mode;
        EXPECT_EQ(ReadTestFile(file), c.expected) << c.exists << " " << c.mode;
    }

    // A missing parent folder, or a target that is a folder, makes the save fail.
    EXPECT_FALSE(SaveTextToFile("x", path("missing/folder.txt"), 0));
    EXPECT_FALSE(SaveTextToFile("x", dir.path(), 0));
}

TEST_F(GeneralUtilsFiles, DeleteDirectoryRemovesTheTreeButNothingOutside)
{
    const QString outsideFile = path("outside.txt");
    const QString outsideDir = path("outside");
    WriteTestFile(outsideFile, "keep");
    WriteTestFile(outsideDir + "/inner.txt", "keep too");

    const QString tree = path("tree");
    WriteTestFile(tree + "/a.txt", "a");
    WriteTestFile(tree + "/.hidden", "h");
    WriteTestFile(tree + "/sub/deep/b.txt", "b");
    WriteTestFile(tree + "/readonly.txt", "r");
    QFile::setPermissions(tree + "/readonly.txt", QFile::ReadOwner);
    WriteTestFile(tree + "/locked/c.txt", "c");
    QFile::setPermissions(tree + "/locked/c.txt", QFile::ReadOwner);
    ASSERT_TRUE(QFile::link(outsideFile, tree + "/locked/file-link"));
    // The "locked" folder is given read and search but no write permission, and the read-only
    // files add the same condition for files. The whole tree must still be removed.
    QFile::setPermissions(tree + "/locked", QFile::ReadOwner | QFile::ExeOwner);
    ASSERT_TRUE(QFile::link(outsideFile, tree + "/file-link"));
    ASSERT_TRUE(QFile::link(outsideDir, tree + "/dir-link"));
    ASSERT_TRUE(QFile::link(path("nowhere"), tree + "/broken-link"));

    // The links point outside or to nothing. The tree's removal must take the links themselves and
    // leave their targets, which the checks on the outside files confirm.
    EXPECT_TRUE(DeleteDirectory(tree + "/"));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(ReadTestFile(outsideFile), "keep");
    EXPECT_EQ(ReadTestFile(outsideDir + "/inner.txt"), "keep too");

    // Deleting a folder that no longer exists reports failure.
    EXPECT_FALSE(DeleteDirectory(tree));
}

TEST_F(GeneralUtilsFiles, DeleteDirectoryRefusesEmptyRelativeRootAndLinks)
{
    WriteTestFile(path("work/keep.txt"), "keep");
    WriteTestFile(path("keep.txt"), "keep");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_FALSE(DeleteDirectory(""));
    // Relative paths are refused, even though the working folder makes "work" name a real folder.
    EXPECT_FALSE(DeleteDirectory("work"));
    EXPECT_FALSE(DeleteDirectory("./work/"));
    QDir::setCurrent(before);
    EXPECT_EQ(ReadTestFile(path("keep.txt")), "keep");
    EXPECT_EQ(ReadTestFile(path("work/keep.txt")), "keep");

    EXPECT_FALSE(DeleteDirectory("/"));
    // The extra ".." steps resolve to the root, so this path is refused like "/".
    EXPECT_FALSE(DeleteDirectory(dir.path() + "/../../../../../../../.."));

    // A link to a folder is not that folder.
    ASSERT_TRUE(QFile::link(path("work"), path("work-link")));
    EXPECT_FALSE(DeleteDirectory(path("work-link")));
    // A trailing "/" makes path lookup follow the link to its target, so both spellings are
    // checked.
    EXPECT_FALSE(DeleteDirectory(path("work-link/")));
    EXPECT_EQ(ReadTestFile(path("work/keep.txt")), "keep");

    // A file is no folder.
    EXPECT_FALSE(DeleteDirectory(path("keep.txt")));
    EXPECT_EQ(ReadTestFile(path("keep.txt")), "keep");
}

// Waiting, previews, picture codes

TEST(GeneralUtilsDelay, RunsQueuedEventsAndWaitsTheTime)
{
    bool ran = false;
    // The lambda is queued, so it can only run if Delay processes events while it waits.
    QMetaObject::invokeMethod(qApp, [&] { ran = true; }, Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    Delay(50);
    EXPECT_TRUE(ran);
    EXPECT_GE(clock.elapsed(), 50);
    // The upper bound is loose: it only catches a wait far longer than asked.
    EXPECT_LT(clock.elapsed(), 2000);
}

TEST(GeneralUtilsBrowser, LoadsNothingRemote)
{
    QTcpServer server;
    // A listening local server turns any real fetch of the addresses below into a pending
    // connection.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString base = QString("127.0.0.1:%1").arg(server.serverPort());

    // A default loader stands for anything that would fetch an address.
    QList<QUrl> asked;
    QTextDocument::setDefaultResourceProvider([&](const QUrl& url) {
        asked.append(url);
        return QVariant();
    });

    // The reply's own pictures are files in the program's tmp folder; they
    // still show.
    ScopedTestHome home;
    InitGlobalPaths(home.home());
    const QString picture = TmpPath + "/图 片.png";
    // The empty write comes first so the folder exists before QImage::save writes the real
    // picture.
    WriteTestFile(picture, QByteArray());
    QImage(8, 8, QImage::Format_RGB32).save(picture);

    QTextBrowser browser;
    // Other content is loaded first, so the checks below prove that the second load replaces it.
    LoadHtmlIntoBrowser(&browser, "<p>旧的回复</p>");
    // The page asks the local server for a style sheet, pictures over https, http and a
    // scheme-relative address, and a link. It also names one local picture in tmp.
    const QByteArray html = QString("<html><head><link rel=\"stylesheet\" href=\"https://%1/s.css\"></head><body>"
                                    "<p>你好，回复</p><img src=\"https://%1/a.png\"><img src=\"http://%1/b.png\">"
                                    "<img src=\"//%1/c.png\"><img src=\"%2\">"
                                    "<a href=\"https://%1/go\">链接</a></body></html>")
                                .arg(base, PathToFileUrl(picture))
                                .toUtf8();
    LoadHtmlIntoBrowser(&browser, html);
    browser.resize(400, 300);
    browser.show();
    browser.document()->size(); // lays the document out, which asks for the pictures
    // grab paints the widget, and the Delay after it gives any queued load time to run before the
    // checks.
    browser.grab();
    Delay(100);
    // The provider is cleared before the checks, so it cannot outlive the list it captures.
    QTextDocument::setDefaultResourceProvider({});

    EXPECT_TRUE(browser.toPlainText().contains("你好，回复"));
    EXPECT_FALSE(browser.toPlainText().contains("旧的回复"));
    EXPECT_FALSE(server.hasPendingConnections());
    // The local picture must still reach the document's resources: blocking remote addresses must
    // not block tmp files.
    EXPECT_TRUE(browser.document()->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(picture)).isValid());
    for (const QUrl& url : asked)
        ADD_FAILURE() << "asked for " << url.toString().toStdString();

    // A null browser must be accepted without a crash.
    LoadHtmlIntoBrowser(nullptr, html);
}

TEST(GeneralUtilsCaptcha, CodesUseTheAllowedCharactersOnly)
{
    // Characters that read as one another; at most one of each group may
    // appear in codes.
    const char* const lookAlike[] = {"OQD0", "IL1", "Z2", "S5", "B8", "G6", "UV"};
    QRandomGenerator rng(20240611);
    QImage image(100, 30, QImage::Format_RGB32);
    QSet<QChar> seen;
    // 10000 codes of four characters give enough draws for every allowed character to appear.
    // ASSERT stops at the first bad code.
    for (int i = 0; i < 10000; ++i) {
        const QString code = DrawCaptcha(image, rng);
        ASSERT_EQ(code.size(), 4) << code.toStdString();
        for (QChar c : code) {
            ASSERT_TRUE(QByteArray(kCaptchaCharacters).contains(char(c.unicode()))) << code.toStdString();
            seen.insert(c);
        }
    }
    for (const char* c = kCaptchaCharacters; *c; ++c)
        EXPECT_TRUE(seen.contains(QLatin1Char(*c))) << *c;
    // Within each group of look-alikes, at most one member may appear among all the characters
    // seen.
    for (const char* group : lookAlike) {
        int inCodes = 0;
        for (const char* c = group; *c; ++c)
            inCodes += seen.contains(QLatin1Char(*c));
        EXPECT_LE(inCodes, 1) << group;
    }
}

TEST(GeneralUtilsCaptcha, ClearsThePictureAndDrawsTheCode)
{
    QImage image(100, 30, QImage::Format_RGB32);
    // The picture starts black, so white corners prove that DrawCaptcha clears it.
    image.fill(Qt::black);
    QRandomGenerator rng(7);
    const QString code = DrawCaptcha(image, rng);
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(99, 29), QColor(Qt::white));
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += image.pixelColor(x, y) != QColor(Qt::white);
    // More than 40 non-white pixels means a code was drawn and not only the background.
    EXPECT_GT(ink, 40) << code.toStdString();

    // The same seed gives the same code and picture.
    QImage again(100, 30, QImage::Format_RGB32);
    QRandomGenerator same(7);
    EXPECT_EQ(DrawCaptcha(again, same), code);
    EXPECT_EQ(again, image);
}

} // namespace
