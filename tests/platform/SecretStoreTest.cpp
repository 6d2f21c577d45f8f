#include "TestEnv.h"
#include "platform/x11/X11Parts.h"
#include "platform/x11/X11Platform.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

using JournalEntry = std::pair<QString, QString>;

std::vector<JournalEntry> Journal(const platform::sim::SimPlatform& sim)
{
    std::vector<JournalEntry> out;
    for (const auto& op : sim.secretJournal)
        out.emplace_back(op.op, op.key);
    return out;
}

struct SecretStoreSimTest : ::testing::Test {
    platform::sim::SimPlatform& sim = FreshSimPlatform();
    platform::SecretStore& store = sim.secretStore();
};

TEST_F(SecretStoreSimTest, RoundTripsAndRemoves)
{
    const QString key = "RememberMe/张三";
    const QString secret = "p\"w\\ 中文 ";
    EXPECT_TRUE(store.available());
    EXPECT_EQ(store.read(key), std::nullopt);

    ASSERT_TRUE(store.write(key, secret));
    EXPECT_EQ(store.read(key), secret);
    EXPECT_EQ(store.read("rememberme/张三"), std::nullopt); // keys are exact
    ASSERT_TRUE(store.write(key, "second"));
    EXPECT_EQ(store.read(key), "second");

    EXPECT_TRUE(store.remove(key));
    EXPECT_EQ(store.read(key), std::nullopt);
    EXPECT_TRUE(store.remove(key)); // absent counts as gone
}

TEST_F(SecretStoreSimTest, WithoutKeyringNothingIsReadStoredOrRemoved)
{
    ASSERT_TRUE(store.write("kept", "old"));
    sim.keyringAvailable = false;

    EXPECT_FALSE(store.available());
    EXPECT_EQ(store.read("kept"), std::nullopt);
    EXPECT_FALSE(store.write("new", "secret"));
    EXPECT_FALSE(store.remove("kept"));
    EXPECT_EQ(sim.secrets.size(), 1u);

    // An unreachable keyring has not lost what it held.
    sim.keyringAvailable = true;
    EXPECT_EQ(store.read("kept"), "old");
    EXPECT_EQ(store.read("new"), std::nullopt);
}

TEST_F(SecretStoreSimTest, JournalHoldsOperationsAndKeysButNoSecret)
{
    store.write("AutoLogin/li", "hunter2-secret");
    store.read("AutoLogin/li");
    sim.keyringAvailable = false;
    store.write("AutoLogin/wang", "other-secret");
    store.remove("AutoLogin/li");

    const std::vector<JournalEntry> expected = {
        {"write", "AutoLogin/li"},
        {"read", "AutoLogin/li"},
        {"write", "AutoLogin/wang"},
        {"remove", "AutoLogin/li"},
    };
    EXPECT_EQ(Journal(sim), expected);
    for (const auto& op : sim.secretJournal) {
        EXPECT_FALSE(op.key.contains("secret")) << op.key.toStdString();
        EXPECT_FALSE(op.op.contains("secret")) << op.op.toStdString();
    }
}

// Sets or removes an environment variable until the object goes.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (wasSet_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool wasSet_;
    QByteArray old_;
};

// The keyring backend on a machine where none runs: no session bus address,
// no bus socket in XDG_RUNTIME_DIR and no DISPLAY to autolaunch one from, so
// neither the Secret Service nor KWallet nor GNOME Keyring can answer.
// (QtKeychain picks its backend once per process and QtDBus keeps its first
// session bus connection, so this holds as long as nothing in this test
// program reached a keyring before.)
struct SecretStoreKeychainTest : ::testing::Test {
    ScopedTestHome home;
    ScopedEnv noBus{"DBUS_SESSION_BUS_ADDRESS", nullptr};
    ScopedEnv noDisplay{"DISPLAY", nullptr};

    // Whether any file under the test home holds `bytes`.
    bool anyFileHolds(const QByteArray& bytes)
    {
        QDirIterator it(home.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (ReadTestFile(it.next()).contains(bytes))
                return true;
        return false;
    }
};

TEST_F(SecretStoreKeychainTest, WithoutKeyringEveryCallFailsQuicklyAndNothingIsWritten)
{
    platform::x11::KeychainSecretStore store;
    QElapsedTimer clock;
    clock.start();

    EXPECT_FALSE(store.available());
    EXPECT_FALSE(store.write("RememberMe/张三", "plain-fallback-secret"));
    EXPECT_EQ(store.read("RememberMe/张三"), std::nullopt);
    EXPECT_FALSE(store.remove("RememberMe/张三"));
    EXPECT_FALSE(store.available());

    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_FALSE(anyFileHolds("plain-fallback-secret")); // no plain-file fallback
}

TEST_F(SecretStoreKeychainTest, PlatformHandsOutTheKeyringStore)
{
    platform::x11::X11Platform os;
    EXPECT_NE(dynamic_cast<platform::x11::KeychainSecretStore*>(&os.secretStore()), nullptr);
}

// A worker's call is carried out on the main thread while that thread runs
// events, well within the time limit.
TEST_F(SecretStoreKeychainTest, CallFromWorkerRunsOnMainThread)
{
    platform::x11::KeychainSecretStore store(8000);
    std::atomic<bool> done{false};
    bool wrote = true;
    QElapsedTimer clock;
    clock.start();
    std::thread worker([&] {
        wrote = store.write("AutoLogin/li", "secret");
        done = true;
    });
    while (!done && clock.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();

    EXPECT_FALSE(wrote);
    EXPECT_LT(clock.elapsed(), 8000); // not given up for want of the main thread
}

// A main thread that waits for the worker without running events must not
// leave the two waiting for each other: the worker gives up after the limit.
TEST_F(SecretStoreKeychainTest, CallFromWorkerFailsWhenMainThreadIsBlocked)
{
    platform::x11::KeychainSecretStore store(300);
    bool wrote = true;
    QElapsedTimer clock;
    clock.start();
    std::thread worker([&] { wrote = store.write("AutoLogin/li", "secret"); });
    worker.join();
    const qint64 elapsed = clock.elapsed();

    EXPECT_FALSE(wrote);
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, 10000);
    QCoreApplication::processEvents(); // the dropped job is discarded unstarted
}

} // namespace
