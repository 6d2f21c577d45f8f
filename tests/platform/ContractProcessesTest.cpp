// The processes' contract, one table of cases for both backends: ending a
// program that ignores the request to end keeps the UI thread's events
// going, and a Windows program run under Wine is known by its Windows path.

#include "ContractClipboardBackends.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using vqtest::clipcontract::Desktop;

// A plain scan of the current process list, matching on pid alone.
bool listed(platform::Processes& processes, std::int64_t pid)
{
    for (const platform::ProcessInfo& p : processes.list())
        if (p.pid == pid)
            return true;
    return false;
}

TEST(ContractProcesses, EndingAProgramThatIgnoresTheRequestLeavesTheUiThreadFree)
{
    VQ_CONTRACT_DESKTOP();
    enum class Way { ById, ByHandle };
    for (const Way way : {Way::ById, Way::ByHandle}) {
        SCOPED_TRACE(way == Way::ById ? "by id" : "through its handle");
        std::unique_ptr<Desktop> desktop = vqtest::clipcontract::makeDesktop();
        platform::Processes& processes = desktop->os().processes();
        // The started program ignores the request to end, so terminate must end it some other way
        // without blocking the UI thread.
        const std::int64_t pid = desktop->startStubborn();
        ASSERT_TRUE(listed(processes, pid));

        // The longest the UI thread's timers went without their turn.
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        // Ticking every 10 ms records the longest wait between timeouts; if terminate blocks
        // without running events, no tick fires and the gap grows.
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceTick.restart());
        });
        ticker.start();
        sinceTick.start();
        bool ended = false;
        if (way == Way::ById) {
            ended = processes.terminate(pid);
        } else {
            std::unique_ptr<platform::ProcessHandle> handle = processes.open(pid);
            ASSERT_TRUE(handle);
            ended = handle->terminate();
            EXPECT_FALSE(handle->alive());
        }
        // This covers a block at the very end: a terminate that stalls for 2000 ms after the last
        // tick adds a 2000 ms gap even though no tick saw it.
        longestGap = std::max(longestGap, sinceTick.elapsed());
        ticker.stop();

        EXPECT_TRUE(ended);
        EXPECT_FALSE(listed(processes, pid));
        EXPECT_LT(longestGap, 250) << "the UI thread waited for the program to end";
    }
}

TEST(ContractProcesses, AWindowsProgramUnderWineIsKnownByItsWindowsPath)
{
    VQ_CONTRACT_DESKTOP();
    const QString windowsPath = QStringLiteral("C:\\Program Files\\Vq Chat\\VqChat.exe");
    std::unique_ptr<Desktop> desktop = vqtest::clipcontract::makeDesktop();
    const platform::WindowId window = desktop->startWineProgram(windowsPath);
    ASSERT_NE(window, 0u);
    platform::Windows& windows = desktop->os().windows();
    EXPECT_EQ(windows.executablePath(window), windowsPath);

    // The window's pid has to appear in the process list with the same Windows path and its last
    // component as the image name.
    const std::int64_t pid = windows.processId(window);
    ASSERT_GT(pid, 0);
    bool found = false;
    for (const platform::ProcessInfo& p : desktop->os().processes().list()) {
        if (p.pid != pid)
            continue;
        found = true;
        EXPECT_EQ(p.imageName, QStringLiteral("VqChat.exe"));
        EXPECT_EQ(p.imagePath, windowsPath);
    }
    EXPECT_TRUE(found);
}

} // namespace
