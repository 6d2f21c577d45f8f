// The panel docking beside the chat client in front, on the sim desktop:
// the poll's gates, placement and following, hiding, the per-client
// switches, the close panel, the re-attach menu and the close behaviour.

#include "MainWindowTestSupport.h"
#include "PanelPart.h"

#include "mainwindow/Docking.h"
#include "net/GBusiness.h"
#include "core/Gcommon.h"
#include "SessionApi.h"
#include "widgets/ShowMsgFrm.h"
#include "ModalDialogDriver.h"

#include <QAction>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

using platform::WindowId;
using namespace mainwintest;

namespace {

const QString kWeChatExe = QStringLiteral("/opt/Tencent/WeChat/WeChat.exe");

struct DockingTest : MainWindowTest {
    TFrmmaintamsel* w = nullptr;
    WindowId chat = 0;

    void SetUp() override
    {
        MainWindowTest::SetUp();
        w = &running();
        // Stop the periodic poll so that it runs only when a test calls tick(). Each journal then
        // holds exactly one poll's lines.
        w->docking().timerxifu->stop();
        // These switches are globals shared by every test. The tests start with docking on and
        // universal docking off, and TearDown puts the same values back.
        AttachEnabled = true;
        UniversalAttach = false;
        // The panel width of 300 is the width in every expected placement, for example "place
        // 900,50 300x600".
        w->resize(300, w->height());
        settle();
        // Docking's own journal lines go into the sim journal, so tick() returns them in order
        // with the window events.
        w->docking().journal = [this](const QString& line) { sim.noteEvent(line); };
        // Each change of target is journalled as "target kind hwnd btnx,btny". A cleared target
        // with kind 29 reads "target 29 0 0,0".
        w->selection().CurTarget.setObserver([this](const targetinfo& t) {
            sim.noteEvent(QStringLiteral("target %1 %2 %3,%4")
                              .arg(ClientKindNumber(t.kind))
                              .arg(t.hwnd)
                              .arg(t.btnx)
                              .arg(t.btny));
        });
        // The chat window spans x 100 to 900 and y 50 to 650. Docking on the right therefore gives
        // the panel x 900, y 50 and the chat's height of 600.
        chat = addChat(QStringLiteral("WeChatMainWndForPC"), kWeChatExe, QRect(100, 50, 800, 600));
        // The setup's own events are dropped so that the first tick sees only its poll.
        sim.journal.clear();
    }

    void TearDown() override
    {
        // The observer is detached before the reset because it captures this, and the set() below
        // would otherwise call it.
        w->selection().CurTarget.setObserver({});
        // The target is shared state, so it is emptied to keep the next test from starting with
        // this test's target.
        w->selection().CurTarget.set(targetinfo());
        // ModalFormShowing gates the poll. It is reset here as well, so that a test that fails
        // while it is set does not leave later polls blocked.
        ModalFormShowing = false;
        AttachEnabled = true;
        UniversalAttach = false;
        MainWindowTest::TearDown();
    }

    // Adds a simulated window with the fixed pid 4242 and makes it the foreground window, which is
    // the window the poll looks at. The title defaults to "微信".
    WindowId addChat(const QString& cls, const QString& exe, const QRect& rect, const QString& title = QStringLiteral("微信"))
    {
        const WindowId id = sim.addWindow({.className = cls, .title = title, .pid = 4242, .executable = exe, .rect = rect});
        sim.foregroundWindow = id;
        return id;
    }

    // Runs one poll by hand and returns only the lines that this poll and the events it settled
    // produced.
    QStringList tick()
    {
        sim.journal.clear();
        w->docking().timerxifuTimer();
        settle();
        return sim.journalLines();
    }
};

TEST_F(DockingTest, DocksBesideWeChatFollowsItAndHidesWithIt)
{
    const QStringList first = tick();
    // The expected order is: the target is cleared, set to the chat, the panel is placed, the
    // click point is filled in, and the chat is activated. The point 500,580 is the chat's centre
    // x (100 + 800 / 2) and its bottom (650) minus 70.
    EXPECT_EQ(first, (QStringList{QStringLiteral("target 29 0 0,0"),
                                  QStringLiteral("target 29 %1 0,0").arg(chat),
                                  QStringLiteral("place 900,50 300x600"),
                                  QStringLiteral("target 29 %1 500,580").arg(chat),
                                  QStringLiteral("activate %1").arg(chat)}));
    EXPECT_EQ(w->geometry(), QRect(900, 50, 300, 600));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->docking().iActiveID, 29);
    EXPECT_EQ(w->docking().sActiveClassName, QStringLiteral("WeChatMainWndForPC"));

    // Nothing moved: nothing happens.
    const QStringList again = tick();
    // A poll that finds the same window in the same place journals nothing: no new place line and
    // no new target line.
    EXPECT_TRUE(again.isEmpty()) << again.join('\n').toStdString();

    // The chat window moves and grows: the panel follows.
    {
        // sim.mutex guards simWindows while the test changes a window's state.
        std::lock_guard lock(sim.mutex);
        sim.simWindows[chat].rect = QRect(0, 20, 700, 500);
    }
    // The new rectangle is 0,20 700x500, so the panel goes to x 0 + 700 = 700 with height 500.
    EXPECT_TRUE(tick().contains(QStringLiteral("place 700,20 300x500")));
    EXPECT_EQ(w->geometry(), QRect(700, 20, 300, 500));
    // The click point keeps its offset of 70 above the bottom: 520 - 70, just as the first poll
    // gave 650 - 70 = 580.
    EXPECT_EQ(w->selection().CurTarget.snapshot().btny, 520 - 70);

    // Docked to the left.
    SetHabits({{"MainFormShowPosionFlag", "2"}});
    // Forgetting the last foreground handle makes the poll treat the unmoved chat as new. Without
    // it the habit change would produce no place line.
    w->docking().OldActivationhandle = 0;
    // Docked on the left, the panel's x is the chat's x of 0 minus the panel width of 300.
    EXPECT_TRUE(tick().contains(QStringLiteral("place -300,20 300x500")));

    // Minimised: the panel hides and forgets the target.
    {
        std::lock_guard lock(sim.mutex);
        sim.simWindows[chat].minimised = true;
    }
    const QStringList gone = tick();
    EXPECT_TRUE(gone.contains(QStringLiteral("hide")));
    EXPECT_FALSE(w->isVisible());
    // A minimised client also clears the target's window, not only the panel's visibility.
    EXPECT_EQ(w->selection().CurTarget.snapshot().hwnd, WindowId(0));
}

TEST_F(DockingTest, MinimiseWithoutAFloatingBallKeepsThePanelFollowingTheChat)
{
    // The habit asks for the floating ball, but none can be made: the panel
    // goes to the tray and comes back beside the chat window.
    SetHabits({{"FormMinFlag", "1"}});
    ASSERT_TRUE(tick().contains(QStringLiteral("place 900,50 300x600")));
    w->btn_minClick();
    settle();
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->floatingBallShown());

    {
        std::lock_guard lock(sim.mutex);
        sim.simWindows[chat].rect = QRect(0, 20, 700, 500);
    }
    // Even though the panel went to the tray, the next poll after the chat moves shows it again at
    // the new docked place.
    const QStringList lines = tick();
    EXPECT_TRUE(lines.contains(QStringLiteral("place 700,20 300x500"))) << lines.join('\n').toStdString();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->geometry(), QRect(700, 20, 300, 500));
}

TEST_F(DockingTest, TrayShowAndHideForgetTheDockingState)
{
    ASSERT_TRUE(tick().contains(QStringLiteral("place 900,50 300x600")));
    // Shown again at the size it had, where it was: only the forgotten
    // docking state can make the next poll place it.
    w->setRestoredSize({300, 600});
    // The first call hides the panel and the second shows it again. Showing it clears the target,
    // which the check below confirms.
    w->mnishowClick();
    EXPECT_FALSE(w->isVisible());
    w->mnishowClick();
    settle();
    ASSERT_TRUE(w->isVisible());
    ASSERT_EQ(w->geometry(), QRect(900, 50, 300, 600));
    EXPECT_EQ(w->selection().CurTarget.snapshot().hwnd, WindowId(0));

    const QStringList lines = tick();
    EXPECT_TRUE(lines.contains(QStringLiteral("place 900,50 300x600"))) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("activate %1").arg(chat)));
    EXPECT_EQ(w->selection().CurTarget.snapshot().hwnd, chat);
}

TEST_F(DockingTest, ClosePanelNamesTheClientAndCancelKeepsTheClientsHeight)
{
    ASSERT_TRUE(tick().contains(QStringLiteral("place 900,50 300x600")));
    // The height the window was made with differs from the client's.
    w->setRestoredSize({w->restoredSize().width(), 680});
    // Closing while docked opens the close panel, which names the docked client, instead of hiding
    // the window.
    panelPart<QToolButton>(*w, "btnClose")->click();
    settle();
    ASSERT_TRUE(panelPart<QWidget>(*w, "closepnl")->isVisible());
    EXPECT_EQ(panelPart<QLabel>(*w, "labAttachedApp")->text(), QStringLiteral("微信"));
    EXPECT_TRUE(panelPart<QLabel>(*w, "labAttachedApp")->isVisible());

    // MlSkinButton1 is the cancel choice of the close panel.
    panelPart<QPushButton>(*w, "MlSkinButton1")->click();
    settle();
    EXPECT_FALSE(panelPart<QWidget>(*w, "closepnl")->isVisible());
    EXPECT_EQ(w->geometry(), QRect(900, 50, 300, 600));

    // A client the menu does not name goes by its program's name.
    const WindowId other = addChat(QStringLiteral("gedit"), QStringLiteral("/usr/bin/gedit"), QRect(100, 50, 800, 600),
                                   QStringLiteral("无标题文档"));
    // With universal docking on and the switch for kind 100 set, the unknown gedit window docks as
    // ClientKind::Universal.
    UniversalAttach = true;
    SetHabits({{"SorptionApp_100", "1"}});
    tick();
    ASSERT_EQ(w->selection().CurTarget.snapshot().hwnd, other);
    ASSERT_EQ(w->selection().CurTarget.snapshot().kind, ClientKind::Universal);
    panelPart<QToolButton>(*w, "btnClose")->click();
    settle();
    // No menu name exists for a universal client, so the label falls back to the program name
    // taken from /usr/bin/gedit.
    EXPECT_EQ(panelPart<QLabel>(*w, "labAttachedApp")->text(), QStringLiteral("gedit"));
    // Cancelling again so the test does not end with the close panel open.
    panelPart<QPushButton>(*w, "MlSkinButton1")->click();
}

TEST_F(DockingTest, WeComIsPlacedWithoutActivationAndItsOwnClickPoint)
{
    const WindowId wecom = addChat(QStringLiteral("WeWorkWindow"), QStringLiteral("/opt/WXWork/WXWork.exe"),
                                   QRect(100, 50, 800, 600), QStringLiteral("企业微信"));
    const QStringList lines = tick();
    // WeCom is placed one pixel higher and two pixels taller than its frame (49 and 602 against 50
    // and 600), and it is not activated.
    EXPECT_TRUE(lines.contains(QStringLiteral("place 900,49 300x602 noactivate"))) << lines.join('\n').toStdString();
    const targetinfo t = w->selection().CurTarget.snapshot();
    EXPECT_EQ(t.kind, ClientKind::WeCom);
    EXPECT_EQ(t.hwnd, wecom);
    // The x is the centre as for WeChat, but the y is the bottom (650) minus 40 instead of 70.
    EXPECT_EQ(QPoint(t.btnx, t.btny), QPoint(500, 650 - 40));
}

TEST_F(DockingTest, GatesAndForeignWindowsLeaveTheDockingAlone)
{
    tick();
    const targetinfo docked = w->selection().CurTarget.snapshot();
    ASSERT_EQ(docked.hwnd, chat);
    const QRect placed = w->geometry();
    {
        std::lock_guard lock(sim.mutex);
        // The chat is moved first, so any poll that got past a gate would journal a place line.
        sim.simWindows[chat].rect = QRect(0, 0, 600, 400);
    }

    // A held left button (a window being dragged), a modal dialog, the
    // hotkey call-out: the tick does nothing at all.
    sim.buttonsDown.insert(platform::Input::LeftButton);
    EXPECT_TRUE(tick().isEmpty());
    sim.buttonsDown.clear();
    ModalFormShowing = true;
    EXPECT_TRUE(tick().isEmpty());
    ModalFormShowing = false;
    // A hotkey call-out reported as visible is the third gate. Assigning {} afterwards removes the
    // hook.
    w->docking().hotkeyCalloutVisible = [] { return true; };
    EXPECT_TRUE(tick().isEmpty());
    w->docking().hotkeyCalloutVisible = {};
    // The unchanged geometry confirms that none of the three gated polls placed the panel.
    EXPECT_EQ(w->geometry(), placed);

    // One of our own windows in front: unchanged.
    auto* own = new QWidget(nullptr, Qt::Tool);
    own->setAttribute(Qt::WA_DeleteOnClose);
    own->show();
    // The widget is mapped to its simulated id so that the poll sees one of the program's own
    // windows in front.
    sim.foregroundWindow = platform::current().windows().idOf(own);
    const WindowId before = w->docking().OldActivationhandle;
    EXPECT_TRUE(tick().isEmpty());
    // Because the handle is unchanged, the program's own window was not recorded as the last
    // foreground window.
    EXPECT_EQ(w->docking().OldActivationhandle, before);
    own->close();

    // An unknown program: recognised as nothing, the target is kept.
    addChat(QStringLiteral("Gedit"), QStringLiteral("/usr/bin/gedit"), QRect(0, 0, 800, 600), QStringLiteral("notes"));
    EXPECT_TRUE(tick().isEmpty());
    // An unrecognised window resets iActiveID and OldActivationhandle to 0, but the earlier target
    // is left as it was.
    EXPECT_EQ(w->docking().iActiveID, 0);
    EXPECT_EQ(w->docking().OldActivationhandle, WindowId(0));
    EXPECT_EQ(w->selection().CurTarget.snapshot(), docked);
    // With docking beside any window it is kind 100.
    UniversalAttach = true;
    tick();
    EXPECT_EQ(w->docking().iActiveID, 100);
    EXPECT_EQ(w->selection().CurTarget.snapshot().kind, ClientKind::Universal);
}

TEST_F(DockingTest, SwitchedOffClientsAndTheFloatingBallKeepThePanelButTakeTheTarget)
{
    // autoHide is the value of the VelquoraAutoHide habit, and visibleAfter is the panel
    // visibility the test then expects.
    struct Case {
        const char* autoHide;
        bool visibleAfter;
    };
    // "1" hides the panel, while an empty value leaves it shown. In both cases no placement
    // happens.
    for (const Case& c : {Case{"1", false}, Case{"", true}}) {
        SCOPED_TRACE(c.autoHide);
        SetHabits({{"SorptionApp_29", "0"}, {"VelquoraAutoHide", c.autoHide}});
        // The docking state is reset on each pass so that the poll treats the chat as a fresh
        // foreground change.
        w->selection().CurTarget.set(targetinfo());
        w->docking().OldActivationhandle = 0;
        w->docking().OldRt = QRect();
        w->move(10, 10);
        w->show();
        settle();
        const QStringList lines = tick();
        EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("place")));
        EXPECT_EQ(w->isVisible(), c.visibleAfter);
        // The target is taken even though the switched-off client is never placed, and
        // OldActivationhandle stays 0.
        EXPECT_EQ(w->selection().CurTarget.snapshot().hwnd, chat);
        EXPECT_EQ(w->docking().OldActivationhandle, WindowId(0));
    }

    // The floating ball: the panel never moves, the target follows.
    SetHabits({});
    w->selection().CurTarget.set(targetinfo());
    w->show();
    w->move(10, 10);
    // Turns the floating-ball state on for one poll. The call with false at the end turns it off
    // again.
    w->setFloatingBall(nullptr, true);
    const QStringList lines = tick();
    EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("place")));
    EXPECT_EQ(w->selection().CurTarget.snapshot().hwnd, chat);
    // The panel keeps the position 10,10 that it had before the poll.
    EXPECT_EQ(w->pos(), QPoint(10, 10));
    w->setFloatingBall(nullptr, false);
}

TEST_F(DockingTest, SearchBarGoesUnderTheChatWindowUnlessSwitchedOff)
{
    auto* bar = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    bar->resize(400, 30);
    w->setSearchBar(bar);
    // The bar goes under the chat window at its left x (100) and bottom y (650) and takes the
    // chat's width (800). Its height of 30 is kept.
    EXPECT_TRUE(tick().contains(QStringLiteral("bar 100,650 800")));
    EXPECT_EQ(bar->geometry(), QRect(100, 650, 800, 30));
    EXPECT_TRUE(bar->isVisible());

    // The settings window hides the bar while it is open; once it has
    // closed, the next tick puts the bar back under the unmoved chat window.
    w->hooks().runSettingsWindow = [&](int) {
        EXPECT_FALSE(bar->isVisible());
        return false;
    };
    w->showUseinfoFrm(0);
    EXPECT_FALSE(bar->isVisible());
    // The chat has not moved, yet this tick still brings the bar back after the settings window.
    tick();
    EXPECT_TRUE(bar->isVisible());

    SetHabits({{"ShowDSearchToolFlag", "0"}});
    // The handle is reset so that this poll applies the changed ShowDSearchToolFlag habit to the
    // unmoved chat.
    w->docking().OldActivationhandle = 0;
    tick();
    EXPECT_FALSE(bar->isVisible());
    delete bar;
}

// --- The close button, the close panel and the re-attach menu, against the
// local API server (the switches are uploaded habits).

// The offline window world with a server added: it cannot derive from
// LocalApiTest, so it takes that fixture's parts.
struct DockingServerTest : DockingTest {
    // A local API server that records requests. It receives the uploaded habit switches.
    devserver::DevServer server;

    void SetUp() override
    {
        DockingTest::SetUp();
        // If the server cannot start, the fatal failure is caught here and stops SetUp before HTTP
        // is pointed at it.
        ASSERT_NO_FATAL_FAILURE(StartLocalApi(server));
        PointHttpAt(server.baseUrl(), server.caFile());
        // A session token for the user "demo" is issued, so that uploads are accepted as signed
        // in.
        session.token = devserver::SessionStore::issueToken(server, "demo");
    }

    void TearDown() override
    {
        // HTTP is unpointed before the base teardown, so that nothing reaches the server while the
        // window is torn down.
        UnpointHttp();
        DockingTest::TearDown();
    }

    // The habit values the server received, in order, for `key`.
    QStringList uploaded(const QString& key) const
    {
        QStringList out;
        for (const auto& r : server.requestsTo(QStringLiteral("/api/user/savePcUserHabits"))) {
            // Each upload's "value" is itself a JSON string, so it is parsed a second time. An
            // upload without `key` adds an empty string.
            const QString row = QJsonDocument::fromJson(r.body).object().value("value").toString();
            out << QJsonDocument::fromJson(row.toUtf8()).object().value(key).toString();
        }
        return out;
    }
};

TEST_F(DockingServerTest, CloseWhileDockedOffersTheClosePanelAndItsChoices)
{
    {
        std::lock_guard lock(sim.mutex);
        // A solid green 16x16 icon; the close panel's imgico must then show green at its centre.
        QImage icon(16, 16, QImage::Format_ARGB32);
        icon.fill(Qt::green);
        sim.simWindows[chat].icon = icon;
    }
    tick();
    ASSERT_EQ(w->selection().CurTarget.snapshot().hwnd, chat);
    const QSize before = w->size();
    // The restored height is set to the current docked height, so that Cancel can be checked
    // against the exact size from before.
    w->setRestoredSize({w->restoredSize().width(), before.height()});
    panelPart<QToolButton>(*w, "btnClose")->click();
    settle();
    EXPECT_TRUE(panelPart<QWidget>(*w, "closepnl")->isVisible());
    EXPECT_FALSE(panelPart<QWidget>(*w, "Pan_FromClient")->isVisible());
    EXPECT_FALSE(panelPart<QToolButton>(*w, "btnsetup")->isVisible());
    // The shrunken window is exactly the title bar plus the close panel plus 2 pixels.
    EXPECT_EQ(w->height(), 2 + panelPart<QWidget>(*w, "pnltitle")->height() + panelPart<QWidget>(*w, "closepnl")->height());
    // The docked client's own icon.
    EXPECT_EQ(panelPart<QLabel>(*w, "imgico")->pixmap().toImage().pixelColor(8, 8), QColor(Qt::green));
    EXPECT_FALSE(w->stopped());

    // "取消 ": all as it was.
    panelPart<QPushButton>(*w, "MlSkinButton1")->click();
    settle();
    EXPECT_FALSE(panelPart<QWidget>(*w, "closepnl")->isVisible());
    EXPECT_TRUE(panelPart<QWidget>(*w, "Pan_FromClient")->isVisible());
    EXPECT_TRUE(panelPart<QToolButton>(*w, "btnsetup")->isVisible());
    EXPECT_EQ(w->size(), before);

    // "不再吸附 ": the switch goes off on the server, the panel hides, and
    // the tray offers "微信" to re-attach.
    panelPart<QToolButton>(*w, "btnClose")->click();
    // MlSkinButton3 is the "不再吸附" choice. The click is made without settle() because the close
    // panel is already open.
    panelPart<QPushButton>(*w, "MlSkinButton3")->click();
    settle();
    // Exactly one habit upload has been made so far, and it sets SorptionApp_29 to "0".
    EXPECT_EQ(uploaded(QStringLiteral("SorptionApp_29")), QStringList{QStringLiteral("0")});
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->selection().CurTarget.snapshot().hwnd, WindowId(0));
    ASSERT_TRUE(panelPart<QAction>(*w, "NAdsorbent")->isVisible());
    // The re-attach menu lists one entry per switched-off client. Here only the one client is
    // switched off.
    const QList<QAction*> items = w->docking().adsorbentMenu()->actions();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), QStringLiteral("微信"));

    // Re-attaching turns it on again.
    items[0]->trigger();
    settle();
    // Triggering the entry makes a second upload with "1" after the earlier "0".
    EXPECT_EQ(uploaded(QStringLiteral("SorptionApp_29")), (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
    EXPECT_FALSE(panelPart<QAction>(*w, "NAdsorbent")->isVisible());
    EXPECT_TRUE(w->docking().adsorbentMenu()->actions().isEmpty());
}

TEST_F(DockingServerTest, NotAgainOnTheNewAliwangwangSwitchesOffTheClassicOnesKey)
{
    const WindowId ww = addChat(QStringLiteral("Qt5QWindowIcon"), QStringLiteral("/opt/AliWorkBench/AliIM.exe"),
                                QRect(100, 50, 800, 600), QStringLiteral("阿里旺旺"));
    Q_UNUSED(ww);
    // The target is set directly with the Qt Aliwangwang kind instead of through a poll.
    targetinfo t;
    t.kind = ClientKind::AliWangWangQt;
    t.hwnd = ww;
    w->selection().CurTarget.set(t);
    panelPart<QToolButton>(*w, "btnClose")->click();
    panelPart<QPushButton>(*w, "MlSkinButton3")->click();
    settle();
    EXPECT_EQ(uploaded(QStringLiteral("SorptionApp_11")), QStringList{QStringLiteral("0")});
    // No upload carried a value for SorptionApp_14; joining the values gives an empty string only
    // if every one was empty.
    EXPECT_TRUE(uploaded(QStringLiteral("SorptionApp_14")).join(QString()).isEmpty());
}

TEST_F(DockingTest, CloseWhenNotDockedFollowsTheStoredChoiceOrAsks)
{
    // With no target, the close button takes the exit path instead of opening the close panel.
    w->selection().CurTarget.set(targetinfo());
    int asked = 0;
    std::optional<ExitChoice> answer;
    // This hook stands in for the exit question. An empty answer counts as cancelled.
    w->docking().askExit = [&] {
        ++asked;
        return answer;
    };
    // Reads the stored exit choice from the program's registry key, with an empty default.
    const auto stored = [] { return ReadRegString(kRegKeyProgram, QStringLiteral("MainFromExitState"), QString()); };

    // 0 asks; cancelled decides nothing.
    w->docking().iMainFromExitState = 0;
    panelPart<QToolButton>(*w, "btnClose")->click();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(w->isVisible());

    // Asked, "to the tray" remembered.
    answer = ExitChoice{1, true};
    panelPart<QToolButton>(*w, "btnClose")->click();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->docking().iMainFromExitState, 1);
    EXPECT_EQ(stored(), QStringLiteral("1"));

    // 1 hides without asking.
    w->show();
    panelPart<QToolButton>(*w, "btnClose")->click();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(w->isVisible());

    // "重置默认选项" asks again next time.
    panelPart<QAction>(*w, "N20")->trigger();
    EXPECT_EQ(w->docking().iMainFromExitState, 0);
    EXPECT_EQ(stored(), QStringLiteral("0"));
    EXPECT_EQ(TFrmmaintamsel::ReadMainFromExitState(), 0);

    // 2 quits.
    w->docking().iMainFromExitState = 2;
    w->show();
    panelPart<QToolButton>(*w, "btnClose")->click();
    // Stopping is not immediate, so the test waits for stopped() instead of checking right away.
    EXPECT_TRUE(waitFor([this] { return w->stopped(); }));
    EXPECT_EQ(asked, 2);
}

TEST_F(DockingTest, TheExitQuestionDecidesTheClose)
{
    w->selection().CurTarget.set(targetinfo());
    const auto stored = [] { return ReadRegString(kRegKeyProgram, QStringLiteral("MainFromExitState"), QString()); };
    w->docking().iMainFromExitState = 0;

    // Esc: nothing decided.
    ModalDialogDriver driver;
    driver.on("TExitVelquoraFrm").escape();
    panelPart<QToolButton>(*w, "btnClose")->click();
    EXPECT_EQ(driver.handled(), 1);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->docking().iMainFromExitState, 0);

    // To the tray, remembered.
    driver.on("TExitVelquoraFrm")
        .tick(QStringLiteral("rabMin"))
        .tick(QStringLiteral("chkRememberMe"))
        .press(QStringLiteral("btnCheckVersion"));
    panelPart<QToolButton>(*w, "btnClose")->click();
    EXPECT_EQ(driver.handled(), 2);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->docking().iMainFromExitState, 1);
    EXPECT_EQ(stored(), QStringLiteral("1"));
}

} // namespace
