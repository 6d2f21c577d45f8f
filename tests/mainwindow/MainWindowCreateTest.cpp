// Making the main window: the sign-in decides whether a window ever shows,
// the creation steps keep their order, and the first show places the panel.

#include "MainWindowTestSupport.h"
#include "PanelPart.h"

#include "core/UiHooks.h"
#include "mainwindow/NoticesLine.h"
#include "mainwindow/UpdaterCleanup.h"

#include <QDir>
#include <QLabel>
#include <QSystemTrayIcon>

#include <stdexcept>

using namespace mainwintest;

namespace {

// Passes the clipboard rules checked in the behaviour tests, so a copy of it would open the
// splitter if the watcher were running.
const QString kAddress = QStringLiteral("广东省深圳市南山区科技路1号");

// A sign-in window closed by its close button, or one whose view factory throws, both make
// FormCreate return Ended. No window, tray icon or taskbar change follows, and afterwards nothing
// reacts or talks to the server.
TEST_F(MainWindowServerTest, SignInThatEndsOtherwiseThanOkEndsBeforeAnyWindow)
{
    const struct {
        const char* name;
        bool failingWindow;
    } cases[] = {{"cancelled", false}, {"sign-in window fails", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFrmmaintamsel& w = make();
        // The throwing factory makes the sign-in window itself fail.
        if (c.failingWindow)
            w.signInOptions().viewFactory = [](QWidget*, QrViewRole) -> IQrView* { throw std::runtime_error("no view"); };
        else
            whenSignInShows([](TFrmloginNew& d) { d.btnclose->click(); });
        int shows = 0;
        // Counts programEnded emissions; none are expected below.
        QObject::connect(&w, &TFrmmaintamsel::programEnded, [&shows] { ++shows; });

        EXPECT_EQ(w.FormCreate(), TFrmmaintamsel::CreateResult::Ended);
        // The request count when FormCreate returns; nothing done afterwards may add to it.
        const qsizetype requestsAtEnd = server.requests().size();
        EXPECT_TRUE(w.stopped());
        EXPECT_FALSE(w.isVisible());
        EXPECT_FALSE(panelPart<QSystemTrayIcon>(w, "TrayIcon1")->isVisible());
        // No window was taken off the taskbar.
        EXPECT_TRUE(sim.skipTaskbarWindows.isEmpty());
        // Only what runs before the sign-in happened.
        EXPECT_EQ(recorder.calls, QStringList({"startNoticeThread(contact)"}));

        // Nothing of the running program is left to act.
        sim.setForeignClipboardText(kAddress);
        // A clipboard copy, a second start and a quit request after the end must change nothing,
        // including no logOut or habit save.
        w.onActivateInstance();
        w.requestQuit();
        settle(100);
        EXPECT_TRUE(recorder.splitterTexts.isEmpty());
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(server.requests().size(), requestsAtEnd);
        EXPECT_TRUE(to("sys/security/logOut").isEmpty());
        EXPECT_TRUE(to("user/savePcUserHabits").isEmpty());
        EXPECT_EQ(shows, 0);
        // No token is left from the cancelled sign-in.
        EXPECT_TRUE(session.token.isEmpty());
        // Cleared so the second case's order check starts empty.
        recorder.calls.clear();
    }
}

// After a successful sign-in the window stays hidden with the tray icon up and the taskbar button
// removed. The first show places it right of centre, shrinks it to the user's width, starts the
// docking timer, takes over as popup parent and removes the leftover updater folder.
TEST_F(MainWindowServerTest, SignedInUserGetsThePanelRightOfCentreWithTrayAndNoTaskbarButton)
{
    // A 1600×900 work area fixes the placement arithmetic further down.
    sim.workArea = QRect(0, 0, 1600, 900);
    // A leftover updater folder with a file in it, which the first show must delete.
    const QString updaterFolder = LeftoverUpdaterFolder(AppPath);
    WriteTestFile(updaterFolder + QStringLiteral("/qxUprade.exe"), "old");
    TFrmmaintamsel& w = make();
    // A second start while the sign-in window shows changes nothing.
    whenSignInShows([&w](TFrmloginNew& d) {
        w.onActivateInstance();
        EXPECT_FALSE(w.isVisible());
        d.EditUserName->setText(QStringLiteral("demo"));
        d.editPassword->setText(QStringLiteral("demo123"));
        d.btnSignIn->click();
    });
    // Created, so session.user.userNo comes from the server's reply to the demo account.
    ASSERT_EQ(w.FormCreate(), TFrmmaintamsel::CreateResult::Created);
    EXPECT_EQ(session.user.userNo, "VQ0001");
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(panelPart<QSystemTrayIcon>(w, "TrayIcon1")->isVisible());
    EXPECT_EQ(panelPart<QSystemTrayIcon>(w, "TrayIcon1")->toolTip(), QStringLiteral("Velquora\r\n智慧客服好帮手"));
    ASSERT_EQ(sim.skipTaskbarWindows.size(), 1);
    EXPECT_EQ(sim.skipTaskbarWindows.first(), &w);
    EXPECT_EQ(panelPart<QToolButton>(w, "logonc")->toolTip(), QStringLiteral("VelquoraV") + AppVersion);
    // 500 is the width at creation, before the user's width is applied.
    EXPECT_EQ(w.width(), 500);
    EXPECT_EQ(AppUiHooks().popupParent(), nullptr); // hidden: dialogs stand alone

    w.show();
    ASSERT_TRUE(waitFor([&w] { return w.isShowedFinished(); }));
    // Placed with the width of creation, then given the user's width.
    EXPECT_EQ(w.x(), 1600 - 2 * 500);
    // x: 1600 - 2 × 500 = 600, worked out with the creation width. y centres kDesignedHeight in
    // the 900-pixel work area.
    EXPECT_EQ(w.y(), (900 - TFrmmaintamsel::kDesignedHeight) / 2);
    // Then narrowed to 350, the width used when no habit is set.
    EXPECT_EQ(w.width(), 350);
    EXPECT_EQ(w.noticesLine()->Lbltip->text(), TNoticesLine::kBuiltInTips.first());
    // The docking timer runs every 200 ms once shown.
    EXPECT_TRUE(w.docking().timerxifu->isActive());
    EXPECT_EQ(w.docking().timerxifu->interval(), 200);
    EXPECT_EQ(AppUiHooks().popupParent(), &w);
    // Load progress from AppUiHooks reaches DataProgressBar.
    AppUiHooks().setLoadProgress(100);
    EXPECT_EQ(panelPart<QProgressBar>(w, "DataProgressBar")->value(), 100);
    // The leftover updater's folder goes at the first show.
    EXPECT_TRUE(waitFor([&] { return !QDir(updaterFolder).exists(); }, 5000));

    // The first start puts the program into the session's start, once.
    EXPECT_EQ(sim.autoStartEntries[kAutoStartName], AutoStartCommand(ProgramFilePath()));
    // autoRun is "1" after the first start, which is why later starts leave the autostart entry
    // alone.
    EXPECT_EQ(ReadRegString(kRegKeyProgramSettings, QStringLiteral("autoRun"), QString()), "1");
}

// Moving the pointer onto btnCellMe in the sign-in window makes a card only when none is on
// screen. The card is centred under the button, one pixel below its last row.
TEST_F(MainWindowServerTest, SignInWindowShowsThePanelsCustomerServiceCardOnce)
{
    TFrmmaintamsel& w = make();
    QWidget card;
    card.resize(100, 140);
    QList<QRect> madeUnder;
    // Records the button rectangle each time a card is made.
    w.hooks().makeKefuCard = [&](const QString&, const QString&, const QRect& control) -> QWidget* {
        madeUnder << control;
        return &card;
    };
    // The card needs both a link and a picture name; the picture itself is written into the cache
    // below.
    UpdateCustomerServiceInfo([](TkefuInfo& k) {
        k.sQQUrl = QStringLiteral("https://kefu.example.com/");
        k.sCustomerService_QRCode = QStringLiteral("kefu.png");
    });
    WriteTestFile(TmpPath + QStringLiteral("/cache/kefu.png"), QByteArray("png"));
    QRect button;
    whenSignInShows([&](TFrmloginNew& d) {
        button = QRect(d.btnCellMe->mapToGlobal(QPoint(0, 0)), d.btnCellMe->size());
        // The pointer comes onto the contact button twice: the card on
        // screen is left as it is.
        for (int i = 0; i < 2; ++i) {
            // The second Enter finds the card still visible and makes none.
            QEvent enter(QEvent::Enter);
            QApplication::sendEvent(d.btnCellMe, &enter);
        }
        EXPECT_EQ(madeUnder.size(), 1);
        // Once the card has gone, the pointer brings it back.
        card.hide();
        // After hide, one Enter makes and shows the card again, so two cards are made in all.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(d.btnCellMe, &enter);
        EXPECT_TRUE(card.isVisible());
        d.btnclose->click();
    });
    EXPECT_EQ(w.FormCreate(), TFrmmaintamsel::CreateResult::Ended);
    ASSERT_EQ(madeUnder.size(), 2);
    EXPECT_EQ(madeUnder.first(), button);
    // Example: a button 80 wide at x 200 gives 200 + (80 - 100) / 2 = 190; bottom() is the last
    // row, so + 1 sits just under it.
    EXPECT_EQ(card.pos(), QPoint(button.left() + (button.width() - 100) / 2, button.bottom() + 1));
    card.hide();
    // Restores empty service info for later tests.
    SetCustomerServiceInfo(TkefuInfo());
}

TEST_F(MainWindowServerTest, LaterStartsLeaveTheAutostartEntryAlone)
{
    // "x" reads as a later start, as the registry test shows, so no autostart entry is written.
    WriteRegString(kRegKeyProgramSettings, QStringLiteral("autoRun"), QStringLiteral("x"));
    make();
    ASSERT_EQ(signIn(), TFrmmaintamsel::CreateResult::Created);
    EXPECT_TRUE(sim.autoStartEntries.empty());
}

// The exact order of hook calls around sign-in: work before the sign-in, the display layout, the
// loading steps, the layout again at the first show, then the end of start-up. Habits decide the
// plate and font arguments and the team switch call.
TEST_F(MainWindowTest, CreationStepsKeepTheirOrderAroundTheSignIn)
{
    SetHabits({{"bSelTeam", "1"}, {"sPlateNo", "P7"}, {"FontSize", "12"}});
    session.user.bTeam = true;
    // The recorder then supplies a search bar for createSearchBar.
    recorder.makeSearchBar = true;
    TFrmmaintamsel& w = running();
    // The asynchronous file step must have counted once before the call list is compared.
    ASSERT_TRUE(waitFor([this] { return recorder.asynFiles == 1; }));
    // These five layout calls run twice: once after sign-in and again at the first show.
    const QStringList display = {"LayoutQuickReplyBar", "rebuildReattachMenu", "LayoutToolRow", "LayoutBottomBar",
                                 "LayoutToolButtonOrder"};
    QStringList expected = {"startNoticeThread(contact)", "signIn", "fetchWebConsoleUrl"};
    expected << display;
    // showbtnmain2 gets the sPlateNo habit "P7"; btnTeamClick appears because the user is a team
    // member with bSelTeam "1".
    expected << QStringList{"loadSendKeys", "ShowLibrarySwitch", "checkDockingSwitches", "btnTeamClick",
                            "showbtnmain2(0,P7)", "FindChatClientInstalls"};
    expected << display; // first show
    // setTreeFontSize(12) carries the FontSize habit.
    expected << QStringList{"createSearchBar",
                            // end of start-up
                            "setTreeFontSize(12)", "LayoutQuickReplyBar", "showfastbtn2(,)", "PromptBindMobile",
                            "startNoticesMarquee", "checkDockingSwitches"};
    EXPECT_EQ(recorder.calls, expected);
    // The search bar is made at the first show but stays hidden until the
    // docking places it under a client.
    ASSERT_EQ(w.searchBar(), recorder.searchBar.get());
    EXPECT_FALSE(w.searchBar()->isVisible());
    EXPECT_EQ(w.selection().s_PlateNo, "P7");
    EXPECT_EQ(ContentFontSize, 12);
    EXPECT_EQ(w.noticesLine()->GGList, TNoticesLine::kBuiltInTips);
    // -1 after creation: no settings page is waiting.
    EXPECT_EQ(w.nextSettingsPage(), -1);
    EXPECT_TRUE(w.noticesLine()->bTipScrollState);
    // The pictures the tree paints with are all there.
    for (const QPixmap* p : {&w.pictures().img_cbmp, &w.pictures().img_cerr, &w.pictures().img_Send, &w.pictures().Image10, &w.pictures().Image17, &w.pictures().Imagehotkey0,
                             &w.pictures().Imagehotkey1, &w.pictures().FPng_bcc_show, &w.pictures().FPng_bcc_hide, &w.pictures().isCheckedPng, &w.pictures().unCheckedPng})
        EXPECT_FALSE(p->isNull());
    // The loading animation is a pointer and must be valid as well as non-null.
    ASSERT_NE(w.pictures().img_Loading, nullptr);
    EXPECT_TRUE(w.pictures().img_Loading->isValid());

    // The docking timer ticks into its hook.
    int ticks = 0;
    // The hook is replaced after creation and still receives ticks, so each tick looks it up anew.
    w.hooks().timerxifuTick = [&ticks] { ++ticks; };
    EXPECT_TRUE(waitFor([&ticks] { return ticks >= 2; }, 3000));
}

// bSelTeam switches to the team library only for team members. With no btnTeamClick handler the
// choice is still stored in session.teamLibrary.
TEST_F(MainWindowTest, TeamLibraryFromTheHabitsOnlyForTeamMembers)
{
    SetHabits({{"bSelTeam", "1"}});
    for (const bool member : {false, true}) {
        SCOPED_TRACE(member);
        session.user.bTeam = member;
        recorder.calls.clear();
        running();
        EXPECT_EQ(recorder.calls.contains("btnTeamClick"), member);
        // A new window for each member value.
        window.reset();
    }
    // Without the switch's handler the choice still holds.
    recorder.calls.clear();
    TFrmmaintamsel& w = make();
    // bTeam is still true from the loop's last round. Without btnTeamClick, and with signInStandIn
    // accepting at once, FormCreate must set teamLibrary itself.
    w.hooks().btnTeamClick = nullptr;
    w.hooks().signInStandIn = [] { return int(QDialog::Accepted); };
    ASSERT_EQ(w.FormCreate(), TFrmmaintamsel::CreateResult::Created);
    EXPECT_TRUE(session.teamLibrary);
}

} // namespace
