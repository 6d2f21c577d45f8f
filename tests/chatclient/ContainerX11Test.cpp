// The WeChat container under Xvfb and openbox: the stand-in launcher (as
// temp/vqrdll.exe) starts the fake client as "Weixin.exe"; its window goes
// into a tab, stays capturable while the container is minimised, and its
// end closes the tab; closing the container ends the client.

#include "TestEnv.h"
#include "X11Session.h"
#include "chatclient/ClientInstances.h"
#include "chatclient/FrmWxCon.h"
#include "chatclient/SelWXFrm.h"
#include "chatclient/VelquoraTab.h"
#include "core/Gcommon.h"
#include "platform/Platform.h"
#include "RecordingMessageSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

struct ContainerX11Test : ::testing::Test {
    ScopedTestHome home;
    RecordingMessageSink messages;
    std::unique_ptr<TFrmWxCon> con;
    QList<std::int64_t> clients;

    void SetUp() override
    {
        VQ_REQUIRE_X11();
        InitGlobalPaths(home.home());
        WxConfigPath = TmpPath + "/WXconfig";
        const QString temp = AppPath + "temp";
        QDir().mkpath(temp);
        ASSERT_TRUE(QFile::copy(VQ_LAUNCHER_PATH, temp + "/vqrdll.exe"));
        QFile::setPermissions(temp + "/vqrdll.exe", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        WeChatExePath = home.root() + "/weixin/Weixin.exe";
        WriteTestFile(WeChatExePath, "x");
        WeChatFilesPath = home.root() + "/xwechat";
        con = std::make_unique<TFrmWxCon>(InstanceKind::WeChat);
        con->resize(1000, 700);
        con->show();
    }
    void TearDown() override
    {
        con.reset();
        for (std::int64_t pid : clients)
            platform::current().processes().terminate(pid);
        WeChatExePath.clear();
        WeChatFilesPath.clear();
        WxConfigPath.clear();
    }

    platform::Windows& wins() { return platform::current().windows(); }

    // "+", a new account in the picker, then the client embedded in its tab.
    TVelquoraTab* openInstance()
    {
        con->AddAccount();
        if (!con->picker())
            return nullptr;
        con->picker()->chooseNewAccount();
        TVelquoraTab* tab = nullptr;
        waitFor([&] {
            const QList<TVelquoraTab*> pages = con->pages();
            tab = pages.isEmpty() ? nullptr : pages.last();
            return tab && tab->state() == TVelquoraTab::StateSteady;
        }, 40000);
        if (tab && tab->Pid() > 0)
            clients.append(tab->Pid());
        return tab;
    }
    bool running(std::int64_t pid)
    {
        for (const platform::ProcessInfo& p : platform::current().processes().list())
            if (p.pid == pid)
                return true;
        return false;
    }
};

TEST_F(ContainerX11Test, TheLaunchedClientLivesInItsTabUntilItEnds)
{
    TVelquoraTab* tab = openInstance();
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(tab->state(), TVelquoraTab::StateSteady) << "state " << tab->state();
    const platform::WindowId client = tab->wxWindowHandle();
    ASSERT_NE(client, 0u);
    EXPECT_EQ(wins().className(client), "Qt51514QWindowIcon");
    EXPECT_TRUE(wins().children(tab->hostWindow()).contains(client));
    EXPECT_FALSE(wins().topLevel().contains(client));
    EXPECT_EQ(con->activeWxhandle(), client);
    // The launcher's copy is gone again.
    QStringList left = QDir(AppPath + "temp").entryList({"*.exe"}, QDir::Files);
    left.sort();
    EXPECT_EQ(left, (QStringList{"Weixin.exe", "vqrdll.exe"}));

    // "刷新" hides and shows it: it is back, still in the tab.
    con->refreshActiveClient();
    EXPECT_TRUE(waitFor([&] { return wins().isVisible(client); }, 5000));
    EXPECT_TRUE(wins().children(tab->hostWindow()).contains(client));

    // Parked off-screen with the container minimised: still capturable.
    con->minimiseToHolder();
    EXPECT_TRUE(con->minimisedMode());
    QImage picture;
    EXPECT_TRUE(waitFor([&] {
        picture = wins().capture(client, QRect(0, 0, 50, 50));
        return !picture.isNull();
    }, 10000));
    EXPECT_TRUE(wins().children(tab->hostWindow()).contains(client));
    con->restoreFromHolder();
    EXPECT_FALSE(con->minimisedMode());

    // The client ends: its tab goes, the start page comes back.
    const std::int64_t pid = tab->Pid();
    ASSERT_TRUE(platform::current().processes().terminate(pid));
    EXPECT_TRUE(waitFor([&] { return con->pages().isEmpty(); }, 15000));
    EXPECT_TRUE(waitFor([&] { return con->frontPage() == con->startPage(); }, 5000));
    EXPECT_EQ(con->activeWxhandle(), 0u);
}

TEST_F(ContainerX11Test, ClosingTheContainerEndsItsClient)
{
    TVelquoraTab* tab = openInstance();
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(tab->state(), TVelquoraTab::StateSteady);
    const std::int64_t pid = tab->Pid();
    ASSERT_TRUE(running(pid));
    con->Doclose();
    EXPECT_TRUE(con->pages().isEmpty());
    EXPECT_TRUE(waitFor([&] { return !running(pid); }, 10000));
}

} // namespace
