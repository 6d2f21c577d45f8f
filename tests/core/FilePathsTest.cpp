/*
 * Tests how file URLs and local paths convert into each other, and which file references a page
 * may use. A stored reference must name an existing file inside the program's tmp or emoji folder.
 * An editor reference may name any existing file. A fixture builds real files and symbolic links
 * under a scoped test home, so each rule is checked against the file system and not only against
 * the text.
 */
#include "core/FilePaths.h"
#include "core/Gcommon.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// FileUrlToLocalPath decodes percent escapes only once. It accepts the scheme in any case, a
// localhost host and backslashes, and leaves web addresses unchanged. Unlike FileUrlToPath, it
// also decodes a bare path such as "/home/u/a%20b.png".
TEST(FilePathsConversion, FileUrlToLocalPath)
{
    struct Case {
        QString url, path;
    };
    const Case cases[] = {
        {"file:///home/u/a%20b.png", "/home/u/a b.png"},
        {"file:///home/u/a b.png", "/home/u/a b.png"},
        {"FILE:///home/u/a.png", "/home/u/a.png"},
        {"File://localhost/home/u/a.png", "/home/u/a.png"},
        {"file:\\\\\\home\\u\\a%20b.png", "/home/u/a b.png"},
        {"file:///home/u/a%2520b.png", "/home/u/a%20b.png"}, // decoded once
        {"file:///home/u/%E4%B8%AD%23.png", "/home/u/中#.png"},
        {"file:///home/u/中文.png", "/home/u/中文.png"},
        {"https://h.example/a/b%20c.png", "https://h.example/a/b%20c.png"},
        {"HTTP://h.example/a/b.png", "HTTP://h.example/a/b.png"},
        {"/home/u/a%20b.png", "/home/u/a b.png"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileUrlToLocalPath(c.url), c.path) << c.url.toStdString();
}

TEST(FilePathsConversion, LocalPathToFileUrl)
{
    struct Case {
        QString path, url;
    };
    const Case cases[] = {
        {"/home/u/a b.png", "file:///home/u/a%20b.png"},
        {"/home/u/中 #1%.png", "file:///home/u/中%20%231%25.png"},
        {"file:///home/u/a%20b.png", "file:///home/u/a%20b.png"},
        {"https://h.example/a b.png", "https://h.example/a b.png"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalPathToFileUrl(c.path), c.url) << c.path.toStdString();
        // Only absolute paths come back unchanged after a round trip. The file URL case and the
        // web address pass through LocalPathToFileUrl as they are, so reading them back would
        // decode them.
        if (c.path.startsWith(u'/')) {
            EXPECT_EQ(FileUrlToLocalPath(LocalPathToFileUrl(c.path)), c.path);
        }
    }
}

// A program folder with tmp and emoji files, a folder beside tmp and a
// file outside, with symbolic links from tmp to both.
class FilePathsConfinement : public ::testing::Test {
protected:
    void SetUp() override
    {
        // InitGlobalPaths runs first because every path below is built from TmpPath or EmojiPath.
        InitGlobalPaths(home.home());
        insideTmp = TmpPath + QStringLiteral("/Attachment/Img/x.png");
        blankName = TmpPath + QStringLiteral("/a b.png");
        emoji = EmojiPath + QStringLiteral("/1.png");
        // The sibling file sits in a folder whose name starts with the tmp folder's name, so a
        // check on the text prefix alone would count it as inside.
        sibling = TmpPath + QStringLiteral("-x/y.png");
        outside = home.root() + QStringLiteral("/Pictures/a.png");
        for (const QString& path : {insideTmp, blankName, emoji, sibling, outside})
            WriteTestFile(path, "png");
        linkOut = TmpPath + QStringLiteral("/out.png");
        linkIn = TmpPath + QStringLiteral("/in.png");
        ASSERT_TRUE(QFile::link(outside, linkOut));
        ASSERT_TRUE(QFile::link(insideTmp, linkIn));
    }

    ScopedTestHome home;
    QString insideTmp, blankName, emoji, sibling, outside, linkOut, linkIn;
};

TEST_F(FilePathsConfinement, StoredReferencesOnlyInsideTmpAndEmoji)
{
    const QString climb = TmpPath + QStringLiteral("/../../../../../../../../../../../../etc/passwd");
    // The file must exist, so that its refusal comes from the confinement rule and not from the
    // file being absent.
    ASSERT_TRUE(QFile::exists(climb));
    struct Case {
        QString reference;
        bool allowed;
    };
    // Worked case: TmpPath + "/Attachment/../a b.png" names blankName, an existing file inside
    // tmp, yet it is expected to be refused. So a ".." step is refused even where it ends inside.
    // linkIn is allowed and linkOut is refused, so a link counts by where it points.
    const Case cases[] = {
        {insideTmp, true},
        {LocalPathToFileUrl(insideTmp), true},
        {QStringLiteral("FILE://") + insideTmp, true},
        {LocalPathToFileUrl(blankName), true},
        {emoji, true},
        {linkIn, true},
        {linkOut, false},
        {climb, false},
        {LocalPathToFileUrl(climb), false},
        {TmpPath + QStringLiteral("/Attachment/../a b.png"), false},
        {sibling, false},
        {TmpPath + QStringLiteral("/missing.png"), false},
        {TmpPath, false},
        {outside, false},
        {QStringLiteral("file:////etc/passwd"), false},
        {QStringLiteral("file://otherhost") + insideTmp, false},
        {QStringLiteral("file:///C:/x.png"), false},
        {QStringLiteral("a b.png"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("data:image/png;base64,xx"), false},
        {QStringLiteral("https://h.example/x.png"), false},
        {insideTmp + QChar(0), false},
        {QString(), false},
    };
    // A relative path is refused even where it would find the file.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(TmpPath);
    for (const auto& c : cases) {
        // Both checks must give the same answer for every reference.
        EXPECT_EQ(storedReferenceAllowed(c.reference), c.allowed) << c.reference.toStdString();
        EXPECT_EQ(localReferenceUsable(c.reference, HtmlOrigin::Stored), c.allowed) << c.reference.toStdString();
    }
    // The loop uses EXPECT rather than ASSERT, so a failure still reaches this line and the
    // working folder is restored for later tests.
    QDir::setCurrent(cwd);
}

TEST_F(FilePathsConfinement, EditorDocumentMayNameAnyExistingFile)
{
    struct Case {
        QString reference;
        bool usable;
    };
    // The editor origin drops the folder rule but still needs an existing regular file. A missing
    // file, a folder, and script or data addresses are refused.
    const Case cases[] = {
        {outside, true},
        {LocalPathToFileUrl(outside), true},
        {linkOut, true},
        {insideTmp, true},
        {home.root() + QStringLiteral("/Pictures/missing.png"), false},
        {home.root() + QStringLiteral("/Pictures"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("data:image/png;base64,xx"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(localReferenceUsable(c.reference, HtmlOrigin::Editor), c.usable) << c.reference.toStdString();
}

} // namespace
