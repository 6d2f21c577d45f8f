#pragma once

// The desktops the contract cases of Clipboard, Processes and InstanceGuard
// run against, one case table for both: the sim backend in the unit suite,
// and the x11 backend in the real X session of the x11 suite (Xvfb and
// openbox, built with VQ_CONTRACT_X11), with the fake chat client and real
// processes as the other programs.

#include "TestEnv.h"
#include "platform/Platform.h"

#ifdef VQ_CONTRACT_X11
#include "FakeChatProcess.h"
#include "X11Session.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>
#else
#include "platform/sim/SimPlatform.h"
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

namespace vqtest::clipcontract {

// How a planted folder of the single-instance guard is wrong.
enum class Planted { WrongMode, OtherOwner, Link };

class Desktop {
public:
    virtual ~Desktop() = default;
    virtual platform::Platform& os() = 0;
    // A chat client of another program, in front; its Ctrl+V fetches the
    // clipboard. Its window.
    virtual platform::WindowId startChat() = 0;
    // Ctrl+V into the chat client; true once it has pasted.
    virtual bool pasteIntoChat() = 0;
    // Another program that fetches every new clipboard without pasting, as
    // a clipboard manager does (start it before the chat client). Its window.
    virtual platform::WindowId startFetcher() = 0;
    // True once it has fetched our latest write.
    virtual bool fetcherFetched() = 0;
    // A process of this user that ignores SIGTERM; its id, once it runs.
    virtual std::int64_t startStubborn() = 0;
    // A Windows program as Wine runs it: Wine's loader started with
    // `windowsPath` as argv[0]. Its window.
    virtual platform::WindowId startWineProgram(const QString& windowsPath) = 0;
    // From now on the single-instance guard's folder is one planted so; the
    // folder. Empty when this desktop cannot plant that (the case is skipped).
    virtual QString plantGuardFolder(Planted how) = 0;
};

#ifdef VQ_CONTRACT_X11

class X11Desktop final : public Desktop {
public:
    X11Desktop()
    {
        runtime_ = qgetenv("XDG_RUNTIME_DIR");
        tmp_ = qgetenv("TMPDIR");
    }
    ~X11Desktop() override
    {
        for (std::int64_t pid : started_)
            if (::kill(pid_t(pid), 0) == 0)
                ::kill(pid_t(pid), SIGKILL);
        restore("XDG_RUNTIME_DIR", runtime_);
        restore("TMPDIR", tmp_);
    }

    platform::Platform& os() override
    {
        if (!os_)
            os_ = platform::current().backend() == platform::Backend::X11 ? &platform::current()
                                                                          : &platform::initPlatform(platform::Backend::X11);
        return *os_;
    }

    platform::WindowId startChat() override
    {
        QString why;
        EXPECT_TRUE(chat_.start({}, &why)) << why.toStdString();
        // Focus follows the mapping a moment later: tap Shift until the
        // client hears it.
        for (int attempt = 0; attempt < 25; ++attempt) {
            os().windows().activate(chat_.windowId());
            os().input().keyDown(16);
            os().input().keyUp(16);
            if (chat_.waitForEvent([](const QJsonObject& e) { return e.value("event") == QLatin1String("key"); }, 200))
                break;
        }
        chat_.forgetEvents();
        return chat_.windowId();
    }

    bool pasteIntoChat() override
    {
        chat_.forgetEvents();
        platform::Input& input = os().input();
        input.keyDown(17);
        input.keyDown(86);
        input.keyUp(86);
        input.keyUp(17);
        return chat_.waitForEvent(QStringLiteral("paste"), 10000);
    }

    platform::WindowId startFetcher() override
    {
        vqtest::FakeChatOptions options;
        options.className = QStringLiteral("ClipFetcher");
        options.geometry = QRect(900, 500, 200, 150);
        options.fetchesEveryClipboard = true;
        QString why;
        EXPECT_TRUE(fetcher_.start(options, &why)) << why.toStdString();
        return fetcher_.windowId();
    }

    bool fetcherFetched() override
    {
        const bool fetched = fetcher_.waitForEvent(QStringLiteral("fetched"), 10000);
        fetcher_.forgetEvents();
        return fetched;
    }

    std::int64_t startStubborn() override
    {
        const QString sleeper = dir_.filePath(QStringLiteral("vqcontract-stubborn"));
        if (!QFileInfo::exists(sleeper)) {
            EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), sleeper));
            QFile::setPermissions(sleeper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qint64 pid = 0;
        EXPECT_TRUE(QProcess::startDetached(QStringLiteral("/bin/sh"),
                                            {QStringLiteral("-c"), QStringLiteral("trap '' TERM; exec \"$0\" 30"), sleeper},
                                            QString(), &pid));
        started_.append(pid);
        // Running once the shell has become the sleeper (the ignored signal
        // stays ignored across exec).
        EXPECT_TRUE(waitFor([&] { return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == sleeper; }));
        return pid;
    }

    platform::WindowId startWineProgram(const QString& windowsPath) override
    {
        vqtest::FakeChatOptions options;
        options.className = QStringLiteral("vqchat.exe");
        options.geometry = QRect(700, 100, 300, 200);
        options.executableName = QStringLiteral("wine64-preloader");
        options.argv0 = windowsPath;
        QString why;
        EXPECT_TRUE(wine_.start(options, &why)) << why.toStdString();
        return wine_.windowId();
    }

    QString plantGuardFolder(Planted how) override
    {
        if (how == Planted::OtherOwner && ::getuid() != 0)
            return {}; // only root can give a folder to another user
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(dir_.path()));
        const QString folder = dir_.filePath(QStringLiteral("velquora-%1").arg(::getuid()));
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        switch (how) {
        case Planted::WrongMode:
            EXPECT_TRUE(QDir().mkdir(folder));
            EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
            break;
        case Planted::OtherOwner:
            EXPECT_TRUE(QDir().mkdir(folder));
            EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
            EXPECT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
            break;
        case Planted::Link: {
            const QString target = dir_.filePath(QStringLiteral("elsewhere"));
            EXPECT_TRUE(QDir().mkpath(target));
            EXPECT_EQ(::chmod(QFile::encodeName(target).constData(), 0700), 0);
            EXPECT_TRUE(QFile::link(target, folder));
            break;
        }
        }
        return folder;
    }

private:
    static void restore(const char* name, const QByteArray& value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    platform::Platform* os_ = nullptr;
    QTemporaryDir dir_;
    QByteArray runtime_;
    QByteArray tmp_;
    vqtest::FakeChatProcess chat_;
    vqtest::FakeChatProcess fetcher_;
    vqtest::FakeChatProcess wine_;
    QList<std::int64_t> started_;
};

inline std::unique_ptr<Desktop> makeDesktop() { return std::make_unique<X11Desktop>(); }

// At the top of a case: the x11 run needs its X session.
#define VQ_CONTRACT_DESKTOP() VQ_REQUIRE_X11()

#else

class SimDesktop final : public Desktop {
public:
    SimDesktop() : sim_(FreshSimPlatform()) {}

    platform::Platform& os() override { return sim_; }

    platform::WindowId startChat() override
    {
        chat_ = sim_.addWindow({.className = "FakeChat", .title = "Fake chat", .pid = 4201, .rect = {100, 100, 400, 300}});
        sim_.windows().activate(chat_);
        return chat_;
    }

    bool pasteIntoChat() override
    {
        const qsizetype before = sim_.pastes.size();
        platform::Input& input = sim_.input();
        input.keyDown(17);
        input.keyDown(86);
        input.keyUp(86);
        input.keyUp(17);
        return sim_.pastes.size() == before + 1;
    }

    platform::WindowId startFetcher() override
    {
        fetcher_ = sim_.addWindow(
            {.className = "ClipFetcher", .title = "Fetcher", .pid = 4202, .rect = {900, 500, 200, 150}});
        return fetcher_;
    }

    bool fetcherFetched() override
    {
        sim_.peerFetchesClipboard(fetcher_);
        return true;
    }

    std::int64_t startStubborn() override
    {
        platform::ProcessInfo info;
        info.pid = sim_.nextPid++;
        info.imageName = QStringLiteral("vqcontract-stubborn");
        info.imagePath = QStringLiteral("/tmp/vqcontract-stubborn");
        info.uid = sim_.uid;
        std::lock_guard lock(sim_.mutex);
        sim_.processList.append(info);
        return info.pid;
    }

    platform::WindowId startWineProgram(const QString& windowsPath) override
    {
        platform::ProcessInfo info;
        info.pid = sim_.nextPid++;
        info.imagePath = windowsPath;
        info.imageName = windowsPath.section(QLatin1Char('\\'), -1);
        info.uid = sim_.uid;
        {
            std::lock_guard lock(sim_.mutex);
            sim_.processList.append(info);
        }
        return sim_.addWindow({.className = "vqchat.exe",
                               .title = "Wine",
                               .pid = info.pid,
                               .executable = windowsPath,
                               .rect = {700, 100, 300, 200}});
    }

    QString plantGuardFolder(Planted) override
    {
        const QString folder = QStringLiteral("/tmp/velquora-%1").arg(sim_.uid);
        sim_.guardProblem = QStringLiteral("the single-instance folder is refused");
        sim_.guardRefusal = {platform::GuardRefusal::Kind::FolderNotOwn, folder};
        return folder;
    }

private:
    platform::sim::SimPlatform& sim_;
    platform::WindowId chat_ = 0;
    platform::WindowId fetcher_ = 0;
};

inline std::unique_ptr<Desktop> makeDesktop() { return std::make_unique<SimDesktop>(); }

#define VQ_CONTRACT_DESKTOP() \
    do {                      \
    } while (false)

#endif

} // namespace vqtest::clipcontract
