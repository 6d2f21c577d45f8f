// Removing a tree through opened folders: links inside it, or in its place,
// go as links and their targets stay; a removal that cannot finish (a
// folder that cannot be emptied, folders nested too deep) says so. Opening
// a file to read: only a regular file, never waiting on what is there.

#include "FifoSwap.h"
#include "TestEnv.h"
#include "UpdatePackages.h"
#include "platform/PosixFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QScopeGuard>

#include <cerrno>
#include <chrono>
#include <functional>

#include <fcntl.h>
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

// A file to read is opened once and kept only when the descriptor is a
// regular file's: what else is there is named (a link followed or refused
// as asked), nothing there is told apart from a file that cannot be
// opened, and the descriptor handed over blocks again and is closed on
// exec. A FIFO swapped in for the file, again and again, never holds the
// open up, and only the honest file's bytes are ever read.
TEST_F(PosixFilesTest, OnlyARegularFileIsOpenedToReadAndNothingThereHoldsTheOpenUp)
{
    const QString dir = root + "/kinds";
    WriteTestFile(dir + "/file.txt", "honest");
    WriteTestFile(dir + "/closed.txt", "closed");
    ::chmod(QFile::encodeName(dir + "/closed.txt").constData(), 0);
    QDir().mkpath(dir + "/folder");
    ASSERT_TRUE(MakeFifo(dir + "/fifo"));
    link(dir + "/file.txt", dir + "/link");
    link(dir + "/fifo", dir + "/link-to-fifo");
    link(dir + "/none", dir + "/dangling");
    QLocalServer socket;
    ASSERT_TRUE(socket.listen(dir + "/socket")) << qPrintable(socket.errorString());
    using files::FileCheck;
    struct Case {
        const char* what;
        QString path;
        bool followLinks;
        FileCheck found;
        QString why; // a part of the detail
    };
    QList<Case> cases{
        {"a regular file", dir + "/file.txt", true, FileCheck::Regular, ""},
        {"a link to one, followed", dir + "/link", true, FileCheck::Regular, ""},
        {"a link to one, not followed", dir + "/link", false, FileCheck::NotRegular, "not a regular file (a symbolic link)"},
        {"a folder", dir + "/folder", true, FileCheck::NotRegular, "not a regular file (a folder)"},
        {"a FIFO", dir + "/fifo", true, FileCheck::NotRegular, "not a regular file (a FIFO)"},
        {"a link to a FIFO", dir + "/link-to-fifo", true, FileCheck::NotRegular, "not a regular file (a FIFO)"},
        {"a character device", "/dev/zero", true, FileCheck::NotRegular, "not a regular file (a character device)"},
        {"a socket", dir + "/socket", true, FileCheck::NotRegular, "not a regular file (a socket)"},
        {"nothing", dir + "/none", true, FileCheck::Missing, "cannot open the file"},
        {"a link to nothing", dir + "/dangling", true, FileCheck::Missing, "cannot open the file"},
    };
    if (::geteuid() != 0)
        cases.append({"a file this process may not read", dir + "/closed.txt", true, FileCheck::Failed,
                      "cannot open the file"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile file;
        QString why;
        ASSERT_EQ(files::openRegularFile(c.path, file, QIODevice::ReadOnly, why, c.followLinks), c.found)
            << qPrintable(why);
        EXPECT_TRUE(why.contains(c.why)) << qPrintable(why);
        EXPECT_EQ(file.isOpen(), c.found == FileCheck::Regular);
        if (c.found == FileCheck::Regular) {
            EXPECT_EQ(file.readAll(), "honest");
            EXPECT_TRUE(::fcntl(file.handle(), F_GETFD) & FD_CLOEXEC);
            EXPECT_FALSE(::fcntl(file.handle(), F_GETFL) & O_NONBLOCK);
        }
        if (c.found != FileCheck::Failed) {
            EXPECT_EQ(files::checkRegularFile(c.path, why, c.followLinks), c.found);
        }
    }

    const QString swapped = dir + "/swapped.txt";
    FifoBackstop backstop(dir + "/fifo", std::chrono::seconds(20));
    FifoSwapper swapper(swapped, dir + "/file.txt", dir + "/fifo");
    int regular = 0, refused = 0;
    for (int i = 0; i < 2000; ++i) {
        backstop.run([&] {
            QFile file;
            QString why;
            const FileCheck found = files::openRegularFile(swapped, file, QIODevice::ReadOnly, why);
            if (found == FileCheck::Regular && file.readAll() == "honest")
                ++regular;
            else if (found == FileCheck::NotRegular && why == "not a regular file (a FIFO)")
                ++refused;
            else
                ADD_FAILURE() << int(found) << " " << qPrintable(why);
        });
    }
    EXPECT_EQ(backstop.released(), 0);
    EXPECT_GT(regular, 0);
    EXPECT_GT(refused, 0) << swapper.swaps() << " swaps";
}

} // namespace
