// The end of the program: one stop, whichever way it is asked for, with the
// habits saved before the sign-out and the workers done before the tables go.

#include "MainWindowTestSupport.h"

#include <QAction>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSystemTrayIcon>

#include <chrono>
#include <thread>

using namespace mainwintest;

namespace {

TEST_F(MainWindowServerTest, StopSavesTheHabitsThenSignsOutOnceWhicheverWayItIsAsked)
{
    TFrmmaintamsel& w = make();
    ASSERT_EQ(signIn(), TFrmmaintamsel::CreateResult::Created);
    w.show();
    ASSERT_TRUE(waitFor([&w] { return w.isShowedFinished; }));
    int ended = 0;
    QObject::connect(&w, &TFrmmaintamsel::programEnded, [&ended] { ++ended; });
    w.resize(400, w.height());
    s_PlateNo = QStringLiteral("P2");
    TeamLibrarySelected = true;
    server.clearRequests();

    // The tray's quit, then every other way again.
    w.Nclose->trigger();
    w.requestQuit();
    w.close();
    sim.terminationRequests.raise();
    settle(100);

    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(w.stopped());
    const QStringList paths = requestPaths();
    EXPECT_EQ(paths.count("/api/user/savePcUserHabits"), 1);
    EXPECT_EQ(paths.count("/api/sys/security/logOut"), 1);
    EXPECT_LT(paths.indexOf("/api/user/savePcUserHabits"), paths.indexOf("/api/sys/security/logOut"));
    const auto saved = to("user/savePcUserHabits");
    ASSERT_EQ(saved.size(), 1);
    const QString value = QJsonDocument::fromJson(saved.first().body).object().value("value").toString();
    const QJsonObject row = QJsonDocument::fromJson(value.toUtf8()).object();
    EXPECT_EQ(row.value("MainFrmWidth").toString(), "400");
    EXPECT_EQ(row.value("bSelTeam").toString(), "1");
    EXPECT_EQ(row.value("sPlateNo").toString(), "P2");

    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.TrayIcon1->isVisible());
    EXPECT_FALSE(w.timerxifu->isActive());
    EXPECT_TRUE(w.GGList.isEmpty());
    const QString log = dayLog();
    EXPECT_EQ(log.count(QStringLiteral("关闭退出(") + AppVersion + ")"), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("右下角退出")));

    // Nothing watches the clipboard any more.
    sim.setForeignClipboardText(QStringLiteral("广东省深圳市南山区科技路1号"));
    settle();
    EXPECT_TRUE(recorder.splitterTexts.isEmpty());
}

TEST_F(MainWindowTest, JobsUnderWayFinishBeforeTheTablesGoAndQueuedOnesAreDropped)
{
    TFrmmaintamsel& w = running();
    WorkerPool single(1);
    w.workerPool = &single;
    std::atomic<bool> started{false}, finished{false}, queuedRan{false};
    bool mainJobRan = false;
    single.post([&] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Still reads the tables the end frees after the stop.
        std::lock_guard lock(FlookupDM->UserHabitLock);
        finished = FlookupDM->UserHabitData.FieldCount() > 0;
    });
    single.post([&] { queuedRan = true; });
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    single.postToMain([&] { mainJobRan = true; });

    w.requestQuit();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(mainJobRan);
    EXPECT_TRUE(single.stopped());
    settle(50);
    EXPECT_FALSE(queuedRan);
}

TEST_F(MainWindowTest, WeComIsEndedOnlyWhenItsContainerHoldsAnActiveClient)
{
    WXWorkExePath = QStringLiteral("/opt/wxwork/WXWork.exe");
    const struct {
        const char* name;
        bool hooked;
        bool holdsClient;
        bool ends;
    } cases[] = {{"no container", false, false, false},
                 {"container without client", true, false, false},
                 {"container with a client", true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.processList = {{101, "WXWork.exe", "/opt/wxwork/WXWork.exe", sim.uid, 1},
                           {102, "wxwork.EXE", "/other/wxwork.EXE", sim.uid, 1},
                           {103, "WXWork.exe", "/opt/wxwork/WXWork.exe", sim.uid + 1, 1},
                           {104, "WeChat.exe", "/opt/wechat/WeChat.exe", sim.uid, 1}};
        sim.terminated.clear();
        TFrmmaintamsel& w = running();
        if (c.hooked)
            w.hooks.weComContainerHoldsActiveClient = [&c] { return c.holdsClient; };
        w.requestQuit();
        EXPECT_EQ(sim.terminated, c.ends ? QList<std::int64_t>({101, 102}) : QList<std::int64_t>());
        window.reset();
    }
}

} // namespace
