// Removing a tree through opened folders: links inside it, or in its place,
// go as links and their targets stay; a removal that cannot finish (a
// folder that cannot be emptied, folders nested too deep) says so.

#include "TestEnv.h"
#include "UpdatePackages.h"
#include "platform/PosixFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace files = platform::files;

namespace {

struct PosixFilesTest : ::testing::Test {
    ScopedTestHome home;
    QString root;    // holds the tree removed and the folder outside it
    QString tree;    // what is removed: root/tree
    QString outside; // what must stay
    files::Folder rootDir;

    void SetUp() override
    {
        root = home.root() + "/files";
        tree = root + "/tree";
        outside = root + "/outside";
        WriteTestFile(outside + "/a.txt", "outside a");
        ::chmod(QFile::encodeName(outside + "/a.txt").constData(), 0600);
        WriteTestFile(outside + "/sub/b.txt", "outside b");
        QDir().mkpath(outside + "/empty");
        ASSERT_TRUE(rootDir.open(root));
    }

    void link(const QString& target, const QString& at) const
    {
        QDir().mkpath(QFileInfo(at).path());
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
    }
};

TEST_F(PosixFilesTest, LinksInATreeOrInItsPlaceAreRemovedAsLinks)
{
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const QList<Case> cases{
        {"a link to a folder outside, deep in the tree",
         [&] {
             WriteTestFile(tree + "/x/y/file.txt", "inside");
             link(outside, tree + "/x/y/lnk");
         }},
        {"a link to a file outside", [&] { link(outside + "/a.txt", tree + "/lnk"); }},
        {"a hard link to a file outside",
         [&] {
             QDir().mkpath(tree);
             ASSERT_EQ(::link(QFile::encodeName(outside + "/a.txt").constData(),
                              QFile::encodeName(tree + "/hard").constData()),
                       0);
         }},
        {"a dangling link", [&] { link(root + "/nowhere", tree + "/x/dangling"); }},
        {"the tree itself a link to a folder outside", [&] { link(outside, tree); }},
        {"the tree a plain file", [&] { WriteTestFile(tree, "a file"); }},
        {"nothing there", [] {}},
    };
    const auto untouched = TreeFingerprint(outside);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();

        EXPECT_TRUE(rootDir.removeTree("tree")) << qPrintable(files::errorText());

        EXPECT_EQ(files::look(tree).kind, files::Kind::Missing);
        EXPECT_EQ(TreeFingerprint(outside), untouched);
        QFile::remove(tree);
        QDir(tree).removeRecursively();
    }

    // A link on the way to the name stops the removal, and so does one on
    // the parent's path for the removal by path.
    WriteTestFile(tree + "/x/file.txt", "inside");
    link(root, outside + "/way");
    errno = 0;
    EXPECT_FALSE(rootDir.removeTree("outside/way/tree"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(files::removeTree(outside + "/way/tree"));
    EXPECT_EQ(ReadTestFile(tree + "/x/file.txt"), "inside");
    EXPECT_TRUE(files::removeTree(tree));
    EXPECT_EQ(files::look(tree).kind, files::Kind::Missing);
}

TEST_F(PosixFilesTest, ARemovalThatCannotFinishFailsAndSaysWhy)
{
    // Another user's folder inside the tree with an entry this process may
    // not remove: the removal stops and says why instead of looping.
    WriteTestFile(tree + "/theirs/locked/file.txt", "theirs");
    WriteTestFile(tree + "/mine.txt", "mine");
    if (!LockFolderEntries(tree + "/theirs/locked", true))
        GTEST_SKIP() << "this file system cannot lock a folder's entries for this process";
    const auto unlock = qScopeGuard([&] { LockFolderEntries(tree + "/theirs/locked", false); });
    errno = 0;
    EXPECT_FALSE(rootDir.removeTree("tree"));
    EXPECT_TRUE(errno == EACCES || errno == EPERM) << qPrintable(files::errorText());
    EXPECT_EQ(ReadTestFile(tree + "/theirs/locked/file.txt"), "theirs");
    LockFolderEntries(tree + "/theirs/locked", false);
    EXPECT_TRUE(rootDir.removeTree("tree"));

    // Folders nested deeper than the bound: refused with the reason, one
    // descriptor held per level up to the bound, no level past it opened.
    struct Depth {
        int levels; // folders, counting the tree itself
        bool removed;
    };
    for (const Depth d : {Depth{files::Folder::kMaxRemoveDepth, true}, Depth{files::Folder::kMaxRemoveDepth + 1, false},
                          Depth{400, false}}) {
        SCOPED_TRACE(d.levels);
        QString deepest = tree;
        for (int i = 1; i < d.levels; ++i)
            deepest += "/d";
        ASSERT_TRUE(QDir().mkpath(deepest));
        WriteTestFile(deepest + "/file.txt", "deep");
        errno = 0;
        EXPECT_EQ(rootDir.removeTree("tree"), d.removed);
        if (d.removed) {
            EXPECT_EQ(files::look(tree).kind, files::Kind::Missing);
        } else {
            EXPECT_EQ(errno, ENAMETOOLONG);
            QDir(tree).removeRecursively();
        }
    }
}

} // namespace
