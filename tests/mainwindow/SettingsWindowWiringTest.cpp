// The settings window run from the main window's settings button: what a
// change in it does to the panel, and the end of the program from it.

#include "MainWindowTestSupport.h"
#include "PanelPart.h"

#include "dialogs/UserInfo.h"
#include "mainwindow/FrmmaintamselSettings.h"
#include "ModalDialogDriver.h"

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

using namespace mainwintest;

namespace {

struct SettingsWiringTest : MainWindowServerTest {
    // Builds the window, signs in, shows it and waits until showing has ended, then routes the
    // settings hook to the real settings window. Requests are cleared last, so each test counts
    // only what its own clicks send.
    TFrmmaintamsel& signedInWindow()
    {
        TFrmmaintamsel& w = make();
        EXPECT_EQ(signIn(), TFrmmaintamsel::CreateResult::Created);
        w.show();
        EXPECT_TRUE(waitFor([&w] { return w.isShowedFinished(); }));
        w.hooks().runSettingsWindow = [&w](int page) { return RunSettingsWindow(w, page); };
        server.clearRequests();
        return w;
    }
};

TEST_F(SettingsWiringTest, FontSizeChangedInSettingsReachesThePanel)
{
    TFrmmaintamsel& w = signedInWindow();
    // Cleared so the setTreeFontSize check below sees only calls made by the settings change.
    recorder.calls.clear();
    const int before = ContentFontSize;
    ModalDialogDriver driver;
    driver.on("TUserInfoFrm")
        .run([before](QDialog& d) {
            auto& settings = static_cast<TUserInfoFrm&>(d);
            EXPECT_EQ(settings.editFontSize->text(), QString::number(before));
            EXPECT_EQ(UserInfoFrm(), &settings);
            // Entry 2 is chosen before font-up is pressed, so the size goes up by one: a size of
            // 12 becomes 13.
            settings.selectEntry(2);
            settings.btnFontUp->click();
        })
        .escape();
    panelPart<QToolButton>(w, "btnsetup")->click();
    EXPECT_EQ(driver.handled(), 1);
    // Once the dialog is closed, UserInfoFrm() no longer returns it.
    EXPECT_EQ(UserInfoFrm(), nullptr);
    EXPECT_EQ(ContentFontSize, before + 1);
    EXPECT_TRUE(recorder.calls.contains(QStringLiteral("setTreeFontSize(%1)").arg(before + 1)));
    // The change is saved exactly once, through savePcUserHabits.
    EXPECT_EQ(requestPaths().count("/api/user/savePcUserHabits"), 1);
    EXPECT_FALSE(w.stopped());
    w.requestQuit();
}

TEST_F(SettingsWiringTest, SignOutFromSettingsEndsWithoutTheWindowsOwnSteps)
{
    TFrmmaintamsel& w = signedInWindow();
    int ended = 0;
    QObject::connect(&w, &TFrmmaintamsel::programEnded, [&ended] { ++ended; });
    // Any question the sink is asked during sign-out gets the answer true.
    sink.answer = true;
    ModalDialogDriver driver;
    driver.on("TUserInfoFrm").run([](QDialog& d) { static_cast<TUserInfoFrm&>(d).btnSignOut->click(); });
    panelPart<QToolButton>(w, "btnsetup")->click();
    // Waits up to 10 s, because the stop comes after the logOut request.
    EXPECT_TRUE(waitFor([&w] { return w.stopped(); }, 10000));
    EXPECT_EQ(ended, 1);
    const QStringList paths = requestPaths();
    EXPECT_EQ(paths.count("/api/sys/security/logOut"), 1);
    // Sign-out ends the program without the habit save that a normal close makes.
    EXPECT_FALSE(paths.contains("/api/user/savePcUserHabits"));
    EXPECT_FALSE(w.isVisible());
}

} // namespace
