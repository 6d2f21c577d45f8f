// The multi-instance container, offscreen on the sim desktop; its tabs are
// driven to their main window by hand.

#include "core/Gcommon.h"
#include "RecordingMessageSink.h"
#include "TestEnv.h"
#include "chatclient/ClientInstances.h"
#include "chatclient/FrmWxCon.h"
#include "chatclient/VelquoraTab.h"

#include <QStandardItemModel>

#include <map>

#include <gtest/gtest.h>

using platform::WindowId;
using platform::sim::SimPlatform;

namespace {

// Runs a container of kind WeCom on the sim desktop. Each tab widget gets a fake host window
// through hostWindowOf, and each new tab gets a fake client process through startTab.
struct FrmWxConTest : ::testing::Test {
    ScopedTestHome home;
    SimPlatform& sim = FreshSimPlatform();
    RecordingMessageSink messages;
    std::map<QWidget*, WindowId> hosts;
    // Saved so that TearDown can put the static hook back; the replacement captures this fixture
    // and must not outlive it.
    std::function<WindowId(QWidget*)> savedHostOf = TVelquoraTab::hostWindowOf();
    std::unique_ptr<TFrmWxCon> con;
    // Clients' main windows and their process ids, keyed by the tab's TabID (1 for the first tab).
    std::map<unsigned, WindowId> clients;
    std::map<unsigned, std::int64_t> pids;

    void SetUp() override
    {
        InitGlobalPaths(home.home());
        WXWorkExePath = home.root() + "/wxwork/WXWork.exe";
        WriteTestFile(WXWorkExePath, "x");
        WXWorkDataPath = home.root() + "/wxdata";
        // Memoised per widget: the first call adds a sim window, and later calls for the same
        // widget return the same id.
        TVelquoraTab::hostWindowOf() = [this](QWidget* w) {
            auto it = hosts.find(w);
            if (it != hosts.end())
                return it->second;
            const WindowId id = sim.addWindow({.className = "TVelquoraTab", .pid = 1, .rect = {0, 0, 900, 700}});
            hosts[w] = id;
            return id;
        };
        con = std::make_unique<TFrmWxCon>(InstanceKind::WeCom);
        // Each new tab gets a client that shows its login window, then its main window.
        con->startTab = [this](TVelquoraTab* tab) {
            const std::int64_t pid = addProcess("WXWork.exe");
            ASSERT_TRUE(tab->adoptProcess(pid));
            const WindowId login = sim.addWindow({.className = "WeChatLogin", .pid = pid, .rect = {0, 0, 300, 400}});
            tab->TimertabTimer();
            sim.removeWindow(login);
            clients[tab->TabID()] = sim.addWindow({.className = "WeWorkWindow", .pid = pid, .rect = {0, 0, 300, 400}});
            pids[tab->TabID()] = pid;
            tab->TimertabTimer();
            // With the tab's own timer stopped, it changes state only when a test ticks it.
            tab->timer()->stop();
        };
        con->show();
    }
    void TearDown() override
    {
        con.reset();
        TVelquoraTab::hostWindowOf() = savedHostOf;
        WXWorkExePath.clear();
        WXWorkDataPath.clear();
    }

    // Adds a process under sim.mutex with the next pid and the sim's uid, as a client the tab can
    // adopt.
    std::int64_t addProcess(const QString& image)
    {
        std::lock_guard lock(sim.mutex);
        const std::int64_t pid = sim.nextPid++;
        platform::ProcessInfo p;
        p.pid = pid;
        p.imageName = image;
        p.uid = sim.uid;
        sim.processList.append(p);
        return pid;
    }
    // Reports whether the sim still lists the pid, which is how these tests see that a client was
    // ended.
    bool alive(std::int64_t pid)
    {
        std::lock_guard lock(sim.mutex);
        for (const auto& p : sim.processList)
            if (p.pid == pid)
                return true;
        return false;
    }
};

// Twenty tabs open without any message; the twenty-first is refused with one message, and the page
// count stays at 20.
TEST_F(FrmWxConTest, AddsTabsUpToTwenty)
{
    for (int i = 0; i < 20; ++i)
        con->AddAccount();
    EXPECT_EQ(con->strip()->rowCount(), 20);
    EXPECT_EQ(messages.callCount(), 0);
    con->AddAccount();
    EXPECT_EQ(con->pages().size(), 20);
    ASSERT_EQ(messages.callCount(), 1);
    EXPECT_EQ(messages.calls()[0].text, "最多只能打开20个企业微信!");
    // Numbered in strip order, the last one in front.
    EXPECT_EQ(con->strip()->item(19)->data(TFrmWxCon::NumberRole).toString(), "20");
    // The last tab added is in front, so its client window is the active handle.
    EXPECT_EQ(con->activeWxhandle(), clients[20]);
    EXPECT_EQ(con->strip()->item(0)->text(), "登录中");
}

// The foreign process with a WeWorkWindow counts as a running instance, while the windowless one
// does not and is never ended. The first answer, false, leaves it running and opens no tab; the
// second ends it and opens one. With a tab open, a new foreign instance is ended without asking.
TEST_F(FrmWxConTest, ForeignInstancesAreEndedAfterAskingOnlyWithoutTabs)
{
    const std::int64_t foreign = addProcess("WXWork.exe");
    sim.addWindow({.className = "WeWorkWindow", .pid = foreign, .rect = {0, 0, 300, 300}});
    const std::int64_t hidden = addProcess("WXWork.exe"); // no window: not an instance of its own

    messages.queueAnswers({false});
    con->AddAccount();
    EXPECT_TRUE(con->pages().isEmpty());
    EXPECT_TRUE(alive(foreign));
    ASSERT_EQ(messages.callCount(), 1);
    EXPECT_EQ(messages.calls()[0].text, "请先退出外部已运行企业微信程序，会影响软件稳定性");
    EXPECT_EQ(messages.calls()[0].captions, "取消,确定");

    messages.queueAnswers({true});
    con->AddAccount();
    EXPECT_FALSE(alive(foreign));
    EXPECT_TRUE(alive(hidden));
    EXPECT_EQ(con->pages().size(), 1);

    const std::int64_t second = addProcess("WXWork.exe");
    sim.addWindow({.className = "WeWorkWindow", .pid = second, .rect = {0, 0, 300, 300}});
    messages.clear();
    con->AddAccount();
    EXPECT_FALSE(alive(second));
    EXPECT_EQ(messages.callCount(), 0) << "not asked with tabs";
    EXPECT_TRUE(alive(pids[1])) << "its own clients stay";
}

// Minimising prefixes the title with "-" and moves the client area into FrmContainer. That
// container is parked at least ten of its widths to the right, and hideDockedPanel is called once.
TEST_F(FrmWxConTest, MinimiseParksTheClientsAndRestoreBringsThemBack)
{
    con->AddAccount();
    int hides = 0;
    con->hideDockedPanel = [&] { ++hides; };
    QWidget* area = con->clientArea();
    con->minimiseToHolder();
    EXPECT_EQ(con->windowTitle(), "-企业微信管理(Velquora)");
    EXPECT_TRUE(con->minimisedMode());
    EXPECT_EQ(area->parentWidget(), FrmContainer());
    EXPECT_EQ(hides, 1);
    EXPECT_GE(FrmContainer()->x(), FrmContainer()->width() * 10);

    // Two notices from the docking within a second: one restore.
    con->Timer2.stop();
    // Counts title changes back to the original caption; with Timer2 stopped, any restore counted
    // comes only from the containerActivate calls.
    int restores = 0;
    QObject::connect(con.get(), &QWidget::windowTitleChanged, [&](const QString& t) {
        if (t == con->origincaption())
            ++restores;
    });
    con->containerActivate(clients[1], "99");
    con->containerActivate(clients[1], "99");
    // Lets the queued restore run before the count is checked; two notices inside a second still
    // give one restore.
    settle();
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(con->windowTitle(), "企业微信管理(Velquora)");
    EXPECT_EQ(area->parentWidget()->window(), con.get());

    // Not one of its clients: nothing.
    con->minimiseToHolder();
    con->Timer2.stop();
    // The window 12345 belongs to none of the container's clients, so the container stays
    // minimised.
    con->containerActivate(12345, "99");
    settle();
    EXPECT_TRUE(con->minimisedMode());
}

// An unread notice while the container is shown marks the strip row but gives no alert. After
// minimising, two unread notices give a single alert.
TEST_F(FrmWxConTest, UnreadWhileMinimisedAlertsOnce)
{
    con->AddAccount();
    int alerts = 0;
    con->alert = [&](QWidget*) { ++alerts; };
    con->EventMessage(1, true);
    EXPECT_EQ(alerts, 0) << "shown normally";
    EXPECT_EQ(con->strip()->item(0)->data(TFrmWxCon::UnreadRole).toString(), "Y");
    con->EventMessage(1, false);
    con->minimiseToHolder();
    con->EventMessage(1, true);
    con->EventMessage(1, true);
    EXPECT_EQ(alerts, 1);
}

// Removing tab 1's client window and ticking its tab makes the tab leave. The strip updates later,
// so the test waits for one row, renumbered as 1.
TEST_F(FrmWxConTest, ClosingTheLastTabShowsTheStartPageAfterHalfASecond)
{
    con->AddAccount();
    con->AddAccount();
    ASSERT_EQ(con->activeWxhandle(), clients[2]);
    // The client of tab 1 goes: its tab leaves within a tick.
    sim.removeWindow(clients[1]);
    con->pages()[0]->TimertabTimer();
    ASSERT_TRUE(waitFor([&] { return con->strip()->rowCount() == 1; }));
    EXPECT_TRUE(waitFor([&] { return con->strip()->item(0)->data(TFrmWxCon::NumberRole).toString() == "1"; }))
        << "renumbered";

    // Ending the last tab clears the active handle and ends its process; the start page comes to
    // the front after a delay, hence the wait.
    con->EventWxExit(2);
    EXPECT_EQ(con->activeWxhandle(), 0u);
    EXPECT_FALSE(alive(pids[2])) << "freeing the tab ends its client";
    EXPECT_TRUE(waitFor([&] { return con->frontPage() == con->startPage(); }));
}

// A plain close() is ignored and the window stays visible. Doclose hides it, empties the pages and
// the strip, and ends tab 1's client.
TEST_F(FrmWxConTest, SystemCloseIsIgnoredAndDocloseEndsTheClients)
{
    con->AddAccount();
    con->close();
    EXPECT_TRUE(con->isVisible());
    con->Doclose();
    EXPECT_FALSE(con->isVisible());
    EXPECT_TRUE(con->pages().isEmpty());
    EXPECT_EQ(con->strip()->rowCount(), 0);
    EXPECT_FALSE(alive(pids[1]));
}

} // namespace
