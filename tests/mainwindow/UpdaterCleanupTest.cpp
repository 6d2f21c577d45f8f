// Updaters an interrupted update left behind: only this user's, only from
// the program's own updater folder, and only that folder is removed.

#include "TestEnv.h"
#include "mainwindow/UpdaterCleanup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct UpdaterCleanupTest : ::testing::Test {
    QTemporaryDir root;
    // A simulated platform. Its processList, uid and terminated members are set and read by each
    // test.
    platform::sim::SimPlatform& sim = FreshSimPlatform();
    QString app;    // the program folder, with a trailing "/"
    QString folder; // its updater folder
    QString elsewhere;

    void SetUp() override
    {
        app = root.path() + QStringLiteral("/app/");
        folder = app + QStringLiteral("QxUprade");
        elsewhere = root.path() + QStringLiteral("/elsewhere");
        WriteTestFile(folder + QStringLiteral("/qxUprade.exe"), "updater");
        WriteTestFile(folder + QStringLiteral("/QXUPRADE2.EXE"), "updater");
        WriteTestFile(folder + QStringLiteral("/qxUprade"), "updater");
        // A file inside the folder under a name the cleanup does not end, as process 14 shows.
        WriteTestFile(folder + QStringLiteral("/qxUprade3.exe"), "not an updater");
        WriteTestFile(folder + QStringLiteral("/sub/data.bin"), "x");
        // An updater name outside the program's folder. It must be left untouched.
        WriteTestFile(elsewhere + QStringLiteral("/qxUprade.exe"), "someone else's");
        WriteTestFile(elsewhere + QStringLiteral("/keep.txt"), "keep");
    }

    platform::ProcessInfo process(std::int64_t pid, const QString& name, const QString& path, bool ours = true) const
    {
        // An other user's process gets the uid sim.uid + 1, so it never matches this user.
        return {pid, name, path, ours ? sim.uid : sim.uid + 1, 1};
    }
};

TEST_F(UpdaterCleanupTest, EndsOnlyThisUsersUpdatersFromTheFolderAndRemovesIt)
{
    sim.processList = {
        process(11, "qxUprade.exe", folder + "/qxUprade.exe"),
        process(12, "QXUPRADE2.EXE", folder + "/QXUPRADE2.EXE"),
        process(13, "qxUprade", folder + "/qxUprade"),
        process(14, "qxUprade3.exe", folder + "/qxUprade3.exe"),        // another name
        process(15, "qxUprade.exe", elsewhere + "/qxUprade.exe"),       // another folder
        process(16, "qxUprade.exe", folder + "/qxUprade.exe", false),   // another user
        process(17, "qxUprade.exe", QString()),                         // unreadable
        process(18, "qxUprade.exe", folder + "/sub/../qxUprade.exe"),   // the same file, spelt otherwise
        process(19, "qxUprade.exe", app + "QxUprade/gone/qxUprade.exe"), // vanished with its folder
    };
    // Returns the number of processes ended. Here that is four: the three updater names in the
    // folder, and 18, whose path leads back to the same file.
    EXPECT_EQ(CleanupLeftoverUpdaters(app, 0), 4);
    EXPECT_EQ(sim.terminated, QList<std::int64_t>({11, 12, 13, 18}));
    // Only the updater folder goes. The program folder around it stays.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/qxUprade.exe"));
    EXPECT_TRUE(QFileInfo::exists(app));
}

TEST_F(UpdaterCleanupTest, LinksAreNeverFollowed)
{
    // The folder itself a link: neither its target nor processes there are touched.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // The updater folder is now a link pointing to elsewhere.
    ASSERT_TRUE(QFile::link(elsewhere, folder));
    sim.processList = {process(21, "qxUprade.exe", folder + "/qxUprade.exe"),
                       process(22, "qxUprade.exe", elsewhere + "/qxUprade.exe")};
    // No process is ended through the link, and the link itself is kept.
    EXPECT_EQ(CleanupLeftoverUpdaters(app, 0), 0);
    EXPECT_TRUE(sim.terminated.isEmpty());
    EXPECT_TRUE(QFileInfo(folder).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/keep.txt"));

    // A link inside the folder goes as a link.
    ASSERT_TRUE(QFile::remove(folder));
    WriteTestFile(folder + "/qxUprade.exe", "updater");
    ASSERT_TRUE(QFile::link(elsewhere, folder + "/outside"));
    // The result is not checked here. Only what is removed matters.
    CleanupLeftoverUpdaters(app, 0);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/keep.txt"));
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/qxUprade.exe"));
}

TEST_F(UpdaterCleanupTest, NothingHappensWithoutTheFolderOrWhenListingFails)
{
    sim.processList = {process(31, "qxUprade.exe", folder + "/qxUprade.exe")};
    // With listing failing, no process is ended, yet the folder is still removed.
    sim.processListFails = true;
    EXPECT_EQ(CleanupLeftoverUpdaters(app, 0), 0);
    EXPECT_FALSE(QFileInfo::exists(folder)); // the folder still goes
    sim.processListFails = false;
    // With the folder gone, nothing is ended even though listing works.
    EXPECT_EQ(CleanupLeftoverUpdaters(app, 0), 0);
    EXPECT_TRUE(sim.terminated.isEmpty());
    // An empty program path ends nothing.
    EXPECT_EQ(CleanupLeftoverUpdaters(QString(), 0), 0);
    // A trailing slash on the program path gives the same updater folder.
    EXPECT_EQ(LeftoverUpdaterFolder(QStringLiteral("/opt/velquora")), QStringLiteral("/opt/velquora/QxUprade"));
    EXPECT_EQ(LeftoverUpdaterFolder(QStringLiteral("/opt/velquora/")), QStringLiteral("/opt/velquora/QxUprade"));
}

} // namespace
