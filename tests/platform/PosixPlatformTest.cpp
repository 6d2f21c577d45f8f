/*
 * Exercises the X11 platform backend against real files, POSIX shared memory and local sockets,
 * with a private home from ScopedTestHome and a fresh X11Platform for each test. The registry
 * tests write through os.registry() and then read back, inspect or damage the JSON file kept for
 * each root under the config folder. The shared slot test opens one named object twice and unlinks
 * the object name itself at the end. The instance guard tests claim a name and serve activations,
 * then check that a later guard reaches the holder and can take over once the holder is destroyed.
 * The last test repeats that sequence on the sim backend.
 */
#include "TestEnv.h"
#include "platform/x11/X11Platform.h"
#include "platform/x11/X11Parts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

#include <sys/mman.h>

#include <gtest/gtest.h>

using platform::RegRoot;

namespace {

// Members are built in declaration order, so the home is set up before the platform is made, and
// since they are destroyed in reverse the home outlives the platform.
struct PosixPlatformTest : ::testing::Test {
    ScopedTestHome home;
    platform::x11::X11Platform os;
};

TEST_F(PosixPlatformTest, RegistryKeysIgnoreCaseAndSeparators)
{
    auto& reg = os.registry();
    // The key is written in upper case with a trailing backslash. The next two reads use other
    // case, forward slashes, and doubled and leading separators, and must still find it.
    ASSERT_TRUE(reg.write(RegRoot::CurrentUser, "SOFTWARE\\Tolvane\\velquora\\", "LinkServerType", "2"));
    EXPECT_EQ(reg.read(RegRoot::CurrentUser, "Software\\Tolvane\\velquora", "linkservertype"), "2");
    EXPECT_EQ(reg.read(RegRoot::CurrentUser, "/software//tolvane/VELQUORA/", "LINKSERVERTYPE"), "2");
    // Roots are separate stores, so the same path under LocalMachine is absent. A parent key does
    // not see its child's values either.
    EXPECT_EQ(reg.read(RegRoot::LocalMachine, "Software\\Tolvane\\velquora", "LinkServerType"), std::nullopt);
    EXPECT_EQ(reg.read(RegRoot::CurrentUser, "Software\\Tolvane", "LinkServerType"), std::nullopt);

    // Rewriting under another spelling replaces the value, it does not add one.
    ASSERT_TRUE(reg.write(RegRoot::CurrentUser, "software/tolvane/velquora", "LINKSERVERTYPE", "1"));
    EXPECT_EQ(reg.read(RegRoot::CurrentUser, "SOFTWARE\\Tolvane\\velquora\\", "LinkServerType"), "1");
    // Reading the file directly checks the stored form: exactly one quoted "1" rules out a second
    // entry kept beside the first. On failure the file text is printed.
    const QByteArray file = ReadTestFile(home.config() + "/velquora/registry/HKEY_CURRENT_USER.json");
    EXPECT_EQ(file.count("\"1\""), 1) << file.constData();

    // Values with commas, quotes and backslashes come back as written.
    const QString odd = "a,b \"c\" \\d\\ 中文 {\"x\":1}";
    // The value mixes commas, quotes, backslashes, non-ASCII text and JSON-like text. The read
    // uses different case for both the key and the value name.
    ASSERT_TRUE(reg.write(RegRoot::CurrentUser, "k", "odd", odd));
    EXPECT_EQ(reg.read(RegRoot::CurrentUser, "K", "ODD"), odd);

    // Remove also matches the value name without regard to case. Removing a key that never existed
    // reports success, so callers can remove without checking first.
    EXPECT_TRUE(reg.remove(RegRoot::CurrentUser, "k", "Odd"));
    EXPECT_EQ(reg.read(RegRoot::CurrentUser, "k", "odd"), std::nullopt);
    EXPECT_TRUE(reg.remove(RegRoot::CurrentUser, "missing", "none"));
}

TEST_F(PosixPlatformTest, RegistryListsDirectSubkeysOnce)
{
    auto& reg = os.registry();
    // The writes include a grandchild, a child written after its own descendant, and a sibling
    // whose name only starts with U. Only direct children of Software\U may be listed, each once,
    // in the order a, b rather than the order written, with B given back as b.
    ASSERT_TRUE(reg.write(RegRoot::CurrentUser, "Software\\U\\B\\Deep", "v", "1"));
    ASSERT_TRUE(reg.write(RegRoot::CurrentUser, "Software\\U\\a", "v", "1"));
    ASSERT_TRUE(reg.write(RegRoot::CurrentUser, "Software\\U\\B", "v", "1"));
    ASSERT_TRUE(reg.write(RegRoot::CurrentUser, "Software\\Uninstall", "v", "1"));
    EXPECT_EQ(reg.subKeys(RegRoot::CurrentUser, "software/u/"), QStringList({"a", "b"}));
    // A key that has values but no child keys lists nothing, and so does the same path under the
    // other root.
    EXPECT_TRUE(reg.subKeys(RegRoot::CurrentUser, "Software\\U\\a").isEmpty());
    EXPECT_TRUE(reg.subKeys(RegRoot::LocalMachine, "Software\\U").isEmpty());

    // The sim backend gets the same writes except B itself, so b must be listed only because its
    // descendant Deep exists.
    auto& sim = FreshSimPlatform();
    for (const char* key : {"Software\\U\\B\\Deep", "Software\\U\\a", "Software\\Uninstall"})
        sim.registry().write(RegRoot::CurrentUser, key, "v", "1");
    EXPECT_EQ(sim.registry().subKeys(RegRoot::CurrentUser, "SOFTWARE\\U"), QStringList({"a", "b"}));
}

TEST_F(PosixPlatformTest, RegistryFileIsPrivateAndACorruptOneIsRepaired)
{
    auto& reg = os.registry();
    const QString path = home.config() + "/velquora/registry/HKEY_CURRENT_USER.json";
    // A garbage file with a control byte stands in for a damaged store. The read treats it as
    // empty, and the next write must replace it rather than fail.
    WriteTestFile(path, "{ not json \x01");
    EXPECT_EQ(reg.read(RegRoot::CurrentUser, "k", "v"), std::nullopt);
    ASSERT_TRUE(reg.write(RegRoot::CurrentUser, "k", "v", "fixed"));
    EXPECT_EQ(reg.read(RegRoot::CurrentUser, "k", "v"), "fixed");
    // After masking out the owner read and write bits nothing may remain, so the file grants no
    // group or other access and is not executable.
    EXPECT_EQ(QFileInfo(path).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions());

    // A key that is no object in the file reads as missing and is replaced.
    WriteTestFile(path, "{\"k\": 5}");
    // The entry k holds a number instead of an object of values, so the read finds nothing and the
    // write replaces that entry.
    EXPECT_EQ(reg.read(RegRoot::CurrentUser, "k", "v"), std::nullopt);
    ASSERT_TRUE(reg.write(RegRoot::CurrentUser, "k", "v", "again"));
    EXPECT_EQ(reg.read(RegRoot::CurrentUser, "k", "v"), "again");
}

TEST_F(PosixPlatformTest, RegistryWriteFailsWhereNothingCanBeWritten)
{
    // A plain file where the config folder should be makes it impossible to create the registry
    // folder. The write must report failure and leave nothing readable.
    WriteTestFile(home.config() + "/velquora", "a file where the folder belongs");
    EXPECT_FALSE(os.registry().write(RegRoot::CurrentUser, "k", "v", "1"));
    EXPECT_EQ(os.registry().read(RegRoot::CurrentUser, "k", "v"), std::nullopt);
}

TEST_F(PosixPlatformTest, SharedSlotIsMadeZeroedAndOpenedWithItsContent)
{
    // The process id in the name keeps concurrent test runs from sharing the object.
    const QString name = "{CAF49BBB-test-" + QString::number(QCoreApplication::applicationPid()) + "}";
    auto first = os.newSharedSlot();
    // Four bytes fit the single quint32 read and written below.
    ASSERT_TRUE(first->openOrCreate(name, 4));
    // The first opener creates the object and sees zeroed bytes. The value it stores is what the
    // second opener must then see through its own mapping.
    EXPECT_TRUE(first->created());
    auto* value = static_cast<quint32*>(first->data());
    EXPECT_EQ(*value, 0u);
    *value = 0xCAFE;

    auto second = os.newSharedSlot();
    ASSERT_TRUE(second->openOrCreate(name, 4));
    // The second open finds the existing object, so created() is false.
    EXPECT_FALSE(second->created());
    EXPECT_EQ(*static_cast<quint32*>(second->data()), 0xCAFEu);

    first->close();
    second->close();
    // objectName turns the slot name into the shared-memory object name. Unlinking it keeps later
    // runs from finding a leftover object.
    shm_unlink(platform::x11::PosixSharedSlot::objectName(name).constData());
}

TEST_F(PosixPlatformTest, InstanceGuardActivatesTheHolderAndIsTakenOverAfterIt)
{
    const QString name = "guard-test";
    auto first = os.newInstanceGuard();
    ASSERT_TRUE(first->claim(name));
    int firstActivations = 0;
    // The callback counts the activation requests that arrive from later starts.
    first->serve([&] { ++firstActivations; });

    // A second start: the guard is held, the holder is reached.
    auto second = os.newInstanceGuard();
    EXPECT_FALSE(second->claim(name));
    // waitFor gives the request time to reach the holder's callback before the count is checked.
    EXPECT_TRUE(second->activateRunning());
    EXPECT_TRUE(waitFor([&] { return firstActivations == 1; }));

    // A restart beside the holder waits and takes over once it is gone.
    int restartActivations = 0;
    bool takenOver = false;
    // When serve is called on a guard that failed to claim, the guard waits for the holder. The
    // second callback reports the takeover.
    second->serve([&] { ++restartActivations; }, [&] { takenOver = true; });
    // One pass of events shows that serving alone does not hand the name to the waiting guard.
    QCoreApplication::processEvents();
    EXPECT_FALSE(second->holds());
    // Destroying the first guard releases the name, which the waiting guard must then take.
    first.reset();
    ASSERT_TRUE(waitFor([&] { return takenOver; }));
    EXPECT_TRUE(second->holds());

    // A third start must reach the new holder, and the old holder's counter stays at one.
    auto third = os.newInstanceGuard();
    EXPECT_FALSE(third->claim(name));
    EXPECT_TRUE(third->activateRunning());
    EXPECT_TRUE(waitFor([&] { return restartActivations == 1; }));
    EXPECT_EQ(firstActivations, 1);
}

TEST_F(PosixPlatformTest, InstanceGuardIgnoresAnythingButTheActivateWord)
{
    auto holder = os.newInstanceGuard();
    ASSERT_TRUE(holder->claim("guard-words"));
    int activations = 0;
    holder->serve([&] { ++activations; });

    const QString socketPath = [&] {
        // QDir::System is needed because a socket is not a regular file.
        for (const QFileInfo& fi : QDir(home.runtime()).entryInfoList(QDir::System))
            if (fi.fileName().endsWith(".sock"))
                return fi.absoluteFilePath();
        return QString();
    }();
    ASSERT_FALSE(socketPath.isEmpty());
    // Group and other read and write bits must be clear, so other users cannot connect.
    EXPECT_EQ(QFileInfo(socketPath).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions());

    // Three messages that are not the bare activate word: another word, the word followed by more
    // text, and 200 bytes with no line end. All must be ignored.
    for (const QByteArray& words : {QByteArray("quit\n"), QByteArray("activate now\n"), QByteArray(200, 'a')}) {
        QLocalSocket s;
        s.connectToServer(socketPath);
        ASSERT_TRUE(s.waitForConnected(2000));
        s.write(words);
        s.waitForBytesWritten(1000);
        // Waiting for the holder to drop the connection gives it time to read and reject each
        // message before the next one is sent.
        waitFor([&] { return s.state() == QLocalSocket::UnconnectedState; }, 1000);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(activations, 0);
}

TEST_F(PosixPlatformTest, AGuardLeftByADeadHolderIsFree)
{
    // A crashed holder leaves its lock file and socket file behind.
    auto crashed = os.newInstanceGuard();
    ASSERT_TRUE(crashed->claim("guard-stale"));
    crashed->serve([] {});
    const QStringList leftovers = QDir(home.runtime()).entryList(QDir::Files | QDir::System);
    // After a claim and serve, exactly two entries are expected: the lock file and the socket.
    ASSERT_EQ(leftovers.size(), 2) << qPrintable(leftovers.join(','));
    // Dropping the lock without cleaning up stands in for the process dying.
    crashed.reset();
    // Overwriting the socket path with a regular file mimics a stale leftover that the next claim
    // has to get past.
    for (const QString& f : leftovers)
        if (f.endsWith(".sock"))
            WriteTestFile(home.runtime() + "/" + f, "stale");

    auto next = os.newInstanceGuard();
    // The next guard must claim in spite of the leftovers and then serve activations through a
    // working socket.
    ASSERT_TRUE(next->claim("guard-stale"));
    int activations = 0;
    next->serve([&] { ++activations; });
    auto later = os.newInstanceGuard();
    EXPECT_FALSE(later->claim("guard-stale"));
    EXPECT_TRUE(later->activateRunning());
    EXPECT_TRUE(waitFor([&] { return activations == 1; }));
}

TEST(SimPlatform, GuardBehavesLikeTheRealOne)
{
    auto& sim = FreshSimPlatform();
    auto first = sim.newInstanceGuard();
    ASSERT_TRUE(first->claim("g"));
    int activations = 0;
    first->serve([&] { ++activations; });
    auto second = sim.newInstanceGuard();
    EXPECT_FALSE(second->claim("g"));
    EXPECT_TRUE(second->activateRunning());
    EXPECT_TRUE(waitFor([&] { return activations == 1; }));
    bool takenOver = false;
    second->serve([] {}, [&] { takenOver = true; });
    first.reset();
    EXPECT_TRUE(waitFor([&] { return takenOver; }));
    EXPECT_TRUE(second->holds());
}

} // namespace
