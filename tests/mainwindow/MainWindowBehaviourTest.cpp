// The running main window: display habits, the clipboard watcher, a second
// start, the registry values it reads, reply texts with pictures, the wheel.

#include "MainWindowTestSupport.h"
#include "PanelPart.h"

#include "mainwindow/QuickReplyBar.h"
#include "mainwindow/VelquoraApplication.h"

#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>

#include <stdexcept>
#include <thread>

using namespace mainwintest;

namespace {

// The eleven habit keys that each switch one button of the tool row; the test below sets all of
// them to "0" to hide the row, then turns one back on.
const QStringList kToolSwitches = {"Show_gn_Expand",     "Show_gn_Refresh",   "Show_gn_SplitAddress",
                                   "Show_gn_OpenWX",     "Show_gn_OpenWXWork", "Show_gn_AddFolder",
                                   "Show_gn_AddContent", "Show_gn_EditContent", "Show_gn_Del",
                                   "Show_gn_Import",     "Show_gn_FileGL"};

// Each case sets or leaves out the two habits and applies them without keeping the width. A
// missing or unreadable width gives 350, and anything under 320 is raised to 320: "300" and "-5"
// both end at 320, while "321" stays. A font size of "7" rises to 8, a missing or unreadable one
// gives 9, and "14" is kept.
TEST_F(MainWindowTest, DisplaySettingsFollowTheHabitsWithDefaultsAndFloors)
{
    // One window serves every case. It is resized to 600 before each apply, so a width left over
    // from the previous case cannot pass by accident.
    TFrmmaintamsel& w = make();
    const struct {
        const char* width; // nullptr: missing
        int expectedWidth;
        const char* fontSize;
        int expectedFont;
    } cases[] = {
        {nullptr, 350, "7", 8}, {"300", 320, nullptr, 9}, {"321", 321, "x", 9},
        {"-5", 320, "9", 9},    {"x", 350, "14", 14},
    };
    for (const auto& c : cases) {
        // Failures are labelled with the case's two strings, with "missing" where the key is left
        // out.
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.width ? c.width : "missing", c.fontSize ? c.fontSize : "missing").toStdString());
        // A fresh map each round, so only this case's keys reach SetHabits.
        std::map<QString, QString> habits;
        if (c.width)
            habits["MainFrmWidth"] = c.width;
        if (c.fontSize)
            habits["FontSize"] = c.fontSize;
        SetHabits(habits);
        w.resize(600, 500);
        // false: the stored width is applied over the 600 just set by resize.
        w.ApplyDisplaySettings(false);
        EXPECT_EQ(w.width(), c.expectedWidth);
        EXPECT_EQ(ContentFontSize, c.expectedFont);
    }
    // Keeping the width leaves it as the user dragged it.
    SetHabits({{"MainFrmWidth", "400"}});
    w.resize(610, 500);
    // true: the "400" habit is not applied and the 610 from the resize stays.
    w.ApplyDisplaySettings(true);
    EXPECT_EQ(w.width(), 610);
}

TEST_F(MainWindowTest, ToolRowSearchEditPlatesQuickRepliesAndTeamSwitchFollowTheirSwitches)
{
    TFrmmaintamsel& w = make();
    // isVisibleTo(&w) judges visibility relative to the window, so these checks hold although the
    // window is never shown.
    const auto shown = [&w](QWidget* part) { return part->isVisibleTo(&w); };

    // Every tool button off: the whole row goes.
    std::map<QString, QString> habits;
    for (const QString& name : kToolSwitches)
        habits[name] = "0";
    SetHabits(habits);
    w.ApplyDisplaySettings(true);
    EXPECT_FALSE(shown(panelPart<QWidget>(w, "pn_GN_ImgList")));

    // One on: the row shows with just that button.
    habits["Show_gn_Del"] = "1";
    SetHabits(habits);
    w.ApplyDisplaySettings(true);
    EXPECT_TRUE(shown(panelPart<QWidget>(w, "pn_GN_ImgList")));
    // Each tool button must be shown exactly when it is btnDel; its object name labels any
    // failure.
    for (QToolButton* b : w.toolButtons())
        EXPECT_EQ(shown(b), b == panelPart<QToolButton>(w, "btnDel")) << qPrintable(b->objectName());

    // The row's own switch wins over the buttons'.
    SetHabits({{"Show_gnico", "0"}, {"Show_SearchEdit", "0"}, {"Show_Plate", "0"}, {"Show_Fast", "0"}});
    // The Show_gn_* keys are absent here, and the empty map below shows that absent keys count as
    // on; the row still hides because Show_gnico is "0".
    w.ApplyDisplaySettings(true);
    EXPECT_FALSE(shown(panelPart<QWidget>(w, "pn_GN_ImgList")));
    EXPECT_FALSE(shown(panelPart<QLineEdit>(w, "mlsearchedt")));
    EXPECT_FALSE(shown(panelPart<QWidget>(w, "panbtnmain2")));
    EXPECT_FALSE(shown(&w.quickReplyBar()));
    SetHabits({});
    w.ApplyDisplaySettings(true);
    EXPECT_TRUE(shown(panelPart<QWidget>(w, "pn_GN_ImgList")));
    EXPECT_TRUE(shown(panelPart<QLineEdit>(w, "mlsearchedt")));
    EXPECT_TRUE(shown(panelPart<QWidget>(w, "panbtnmain2")));
    EXPECT_TRUE(shown(&w.quickReplyBar()));
    for (QToolButton* b : w.toolButtons())
        EXPECT_TRUE(shown(b));

    // The team switch: team members only, and only while switched on.
    const struct {
        bool team;
        const char* showTeam;
        bool expected;
    } teamCases[] = {{false, "1", false}, {true, "1", true}, {true, nullptr, true}, {true, "0", false}};
    for (const auto& c : teamCases) {
        // The same window is reused, so bTeam must be read again at each apply for the results to
        // differ.
        session.user.bTeam = c.team;
        SetHabits(c.showTeam ? std::map<QString, QString>{{"Show_Team", c.showTeam}} : std::map<QString, QString>{});
        w.ApplyDisplaySettings(true);
        EXPECT_EQ(shown(panelPart<QWidget>(w, "panTeam")), c.expected) << c.team << " " << (c.showTeam ? c.showTeam : "missing");
    }
}

// The cases fix the rules for foreign clipboard text: 7 characters are refused and 8 pass, 299
// pass and 300 are refused. Text without 省, or with the city marker only as part of a repeated
// word, never opens the splitter. The five-million-character case must be refused without opening
// anything.
TEST_F(MainWindowTest, CopiedAddressesReachTheSplitterOthersDoNot)
{
    TFrmmaintamsel& w = running();
    // 297 filler characters plus the two-character prefix make the 299 case; one more character
    // makes the 300 case.
    const QString filler299 = QString(297, QChar(u'某'));
    const struct {
        const char* name;
        QString text;
        bool opens;
    } cases[] = {
        {"ten characters with province and city", QStringLiteral("江苏省南京市玄武1号"), true},
        {"the full address", QStringLiteral("广东省深圳市南山区科技路1号"), true},
        {"only road", QStringLiteral("科技园北门那条路口附近"), false},
        {"city repeated", QStringLiteral("市场市场市场市场市场"), false},
        {"seven characters", QStringLiteral("广东省深圳市南"), false},
        {"eight characters", QStringLiteral("广东省深圳市南山"), true},
        {"299 characters", QStringLiteral("省市") + filler299, true},
        {"300 characters", QStringLiteral("省市") + filler299 + QChar(u'某'), false},
        {"huge", QStringLiteral("省市") + QString(5'000'000, QChar(u'某')), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so each expectation sees only what that one copy produced.
        recorder.splitterTexts.clear();
        sim.setForeignClipboardText(c.text);
        // Lets the clipboard notice arrive and be handled before the check.
        settle();
        EXPECT_EQ(recorder.splitterTexts, c.opens ? QStringList{c.text} : QStringList{});
    }

    // The four copies below must all be ignored; the single check at the end covers them together.
    const QString address = QStringLiteral("广东省深圳市南山区科技路1号");
    recorder.splitterTexts.clear();
    // A picture without text.
    platform::ClipboardPayload picture;
    // A 4×4 image with no text: a picture alone is not an address.
    picture.image = QImage(4, 4, QImage::Format_RGB32);
    sim.setForeignClipboard(picture);
    // While a reply is being sent.
    w.replySender().IsVQRSend = true;
    // The address is copied while IsVQRSend is set; the flag is cleared right after, yet the copy
    // must still have been dropped.
    sim.setForeignClipboardText(address);
    w.replySender().IsVQRSend = false;
    // Our own write, also when its notice comes after the send has ended.
    platform::ClipboardPayload own;
    own.hasText = true;
    own.text = address;
    // A write through the platform clipboard is the program's own. onClipboardChanged is then
    // called by hand, so its notice arrives after IsVQRSend is already false and must still be
    // ignored.
    ASSERT_TRUE(platform::current().clipboard().write(own));
    w.onClipboardChanged();
    // The watcher switched off.
    MonitorClipboard = false;
    // With MonitorClipboard off, even a valid foreign address is ignored.
    sim.setForeignClipboardText(address);
    settle();
    EXPECT_TRUE(recorder.splitterTexts.isEmpty());
}

// A monitoClip value of "0" written before the window starts makes it begin with MonitorClipboard
// false, so a valid address never reaches the splitter.
TEST_F(MainWindowTest, WatcherSwitchIsReadFromTheRegistryAtCreation)
{
    WriteRegString(kRegKeyProgramSettings, QStringLiteral("monitoClip"), QStringLiteral("0"));
    running();
    EXPECT_FALSE(MonitorClipboard);
    sim.setForeignClipboardText(QStringLiteral("广东省深圳市南山区科技路1号"));
    settle();
    EXPECT_TRUE(recorder.splitterTexts.isEmpty());
}

// The same string goes into all three values. Only "1" and "2" give an exit state, and anything
// else gives 0. autoRun counts as a first start only when missing or empty, so "x", "7", "1", "2"
// and "0" all read as a later start. Only "0" turns the clipboard watch off.
TEST_F(MainWindowTest, RegistryValuesOfAnyShape)
{
    const struct {
        const char* value; // nullptr: missing
        int exitState;
        bool firstStart;
        bool watch;
    } cases[] = {
        {nullptr, 0, true, true}, {"", 0, true, true},   {"x", 0, false, true}, {"7", 0, false, true},
        {"1", 1, false, true},    {"2", 2, false, true}, {"0", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "missing");
        // Emptied for each case, so "missing" really has no keys and no value carries over from
        // the previous case.
        sim.registryValues.clear();
        if (c.value) {
            WriteRegString(kRegKeyProgram, QStringLiteral("MainFromExitState"), c.value);
            WriteRegString(kRegKeyProgramSettings, QStringLiteral("autoRun"), c.value);
            WriteRegString(kRegKeyProgramSettings, QStringLiteral("monitoClip"), c.value);
        }
        EXPECT_EQ(TFrmmaintamsel::ReadMainFromExitState(), c.exitState);
        EXPECT_EQ(TFrmmaintamsel::ReadAutoRunFlag(), c.firstStart);
        EXPECT_EQ(TFrmmaintamsel::ReadMonitorClipFlag(), c.watch);
    }
    // After WriteAutoRunFlag the next read reports a later start, whatever the last case left
    // behind.
    TFrmmaintamsel::WriteAutoRunFlag();
    EXPECT_FALSE(TFrmmaintamsel::ReadAutoRunFlag());
}

// A second start does nothing until a user number is set. Once signed in, it shows the panel,
// hides the floating ball, raises the window topmost only for the moment of showing, and restores
// a minimised window. A show request made off the main thread takes effect later, on the main
// thread.
TEST_F(MainWindowTest, SecondStartShowsTheHiddenOrMinimisedPanelOnlyOnceSignedIn)
{
    // Not signed in: nothing moves.
    session.user.userNo.clear();
    TFrmmaintamsel& w = running();
    w.hide();
    w.onActivateInstance();
    EXPECT_FALSE(w.isVisible());
    // The activation is still written to the day log, though nothing is shown.
    EXPECT_TRUE(dayLog().contains("activated by a second start"));

    // Signed in, hidden in the tray, the floating ball up.
    session.user.userNo = QStringLiteral("VQ0001");
    QWidget ball;
    ball.show();
    // Registers the ball as shown; the activation below must hide it and clear floatingBallShown.
    w.setFloatingBall(&ball, true);
    platform::Windows& windows = platform::current().windows();
    const platform::WindowId id = windows.idOf(&w);
    QList<bool> topmostWhenShown;
    // The topmost state is recorded at the Show event itself, the only moment the brief topmost
    // raise can be seen, since it is cleared again afterwards.
    struct ShowSpy : QObject {
        std::function<void()> onShow;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Show)
                onShow();
            // false lets the Show event continue to the window.
            return false;
        }
    } spy;
    spy.onShow = [&] { topmostWhenShown << windows.isTopmost(id); };
    w.installEventFilter(&spy);

    w.onActivateInstance();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(ball.isVisible());
    EXPECT_FALSE(w.floatingBallShown());
    ASSERT_FALSE(topmostWhenShown.isEmpty());
    // Topmost at the moment of showing, and no longer topmost afterwards.
    EXPECT_TRUE(topmostWhenShown.first());
    EXPECT_FALSE(windows.isTopmost(id));
    w.removeEventFilter(&spy);

    // Minimised by the desktop: still shown as far as the widget goes, and
    // brought back.
    ASSERT_TRUE(windows.iconify(id));
    // The desktop minimises the window through the platform layer, while isVisible stays true; the
    // activation must still restore it.
    ASSERT_TRUE(windows.isMinimized(id));
    w.onActivateInstance();
    EXPECT_FALSE(windows.isMinimized(id));
    EXPECT_FALSE(w.isMinimized());
    EXPECT_TRUE(w.isVisible());

    // The show request from a worker is carried over to the main thread.
    w.hide();
    // Called from a std::thread. Right after join the window is still hidden; it becomes visible
    // only once the request has been carried to the main thread and handled there.
    std::thread worker([&w] { w.showMainForm(); });
    worker.join();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(waitFor([&w] { return w.isVisible(); }));
}

// bmpisexist is true only when a <...> item in the text names an existing file. A missing file, a
// file without a dot, a folder named like a picture, the four-character "a.pn" that exists in the
// current folder, brackets in the wrong order, no brackets at all and an empty string are all
// false. Of two items, the second counting is enough.
TEST_F(MainWindowTest, ReplyTextNamesAnExistingPicture)
{
    QTemporaryDir dir;
    const QString picture = dir.path() + QStringLiteral("/a b.png");
    WriteTestFile(picture, "png");
    WriteTestFile(dir.path() + QStringLiteral("/nodot"), "x");
    // A folder whose name ends in .png must not count as a picture.
    QDir().mkpath(dir.path() + QStringLiteral("/folder.png"));
    const QString before = QDir::currentPath();
    // The current folder is the temporary one, so the relative "a.pn" exists and its refusal
    // cannot come from the file being absent.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    WriteTestFile(dir.path() + QStringLiteral("/a.pn"), "x");
    const struct {
        QString text;
        bool expected;
    } cases[] = {
        {QStringLiteral("看图<%1>").arg(picture), true},
        {QStringLiteral("<%1/missing.png>").arg(dir.path()), false},
        {QStringLiteral("<a.pn>"), false}, // four characters, although it exists here
        {QStringLiteral("<%1/nodot>").arg(dir.path()), false},
        {QStringLiteral("<%1/folder.png>").arg(dir.path()), false},
        {QStringLiteral("<x.gif>前<%1>后").arg(picture), true}, // the second item counts
        {QStringLiteral(">>%1<").arg(picture), false},
        {QStringLiteral("no marks at all"), false},
        {QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TFrmmaintamsel::bmpisexist(c.text), c.expected) << qPrintable(c.text);
    // Restores the working folder for the tests that follow.
    QDir::setCurrent(before);
}

// A per-item tree of 200 rows and a quick-reply bar with 40 buttons. One wheel notch moves either
// of them five single steps, even when the pointer is over a button inside the bar. The wheel
// elsewhere, or with a zero delta, is left alone and FormMouseWheel returns false.
TEST_F(MainWindowTest, WheelScrollsQuickRepliesAndTheTreeFivePositions)
{
    auto* list = new QListWidget;
    for (int i = 0; i < 200; ++i)
        list->addItem(QString::number(i));
    // ScrollPerItem makes the scroll bar count rows, so five steps is 5 × singleStep.
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    TMainWindowHooks hooks = recorder.hooks();
    // The tree comes from this hook, so the window is built here, after the hook is set, instead
    // of through make().
    hooks.createReplyTree = [list](TFrmmaintamsel&) -> QWidget* { return list; };
    window = std::make_unique<TFrmmaintamsel>(session, hooks);
    TFrmmaintamsel& w = *window;
    EXPECT_EQ(w.replyTree(), list);
    // The supplied tree is reparented into the client area.
    EXPECT_EQ(list->parentWidget(), w.fromClientArea());
    w.resize(350, 600);
    w.show();
    QApplication::processEvents();

    QScrollBar* treeBar = list->verticalScrollBar();
    ASSERT_GT(treeBar->maximum(), 20);
    // -120 is one notch down and moves 5 steps; +120 moves back to 0.
    EXPECT_TRUE(w.FormMouseWheel(list->viewport(), -120));
    EXPECT_EQ(treeBar->value(), 5 * treeBar->singleStep());
    EXPECT_TRUE(w.FormMouseWheel(list->viewport(), 120));
    EXPECT_EQ(treeBar->value(), 0);

    // The quick-reply bar, also over a button in it.
    for (int i = 0; i < 40; ++i)
        w.quickReplyBar().pnlfast2()->layout()->addWidget(new QPushButton(QString::number(i)));
    // A minimum height of 400 makes the flow panel taller than the bar's view, so the bar has a
    // scroll range.
    w.quickReplyBar().pnlfast2()->setMinimumHeight(400);
    QApplication::processEvents();
    QScrollBar* barOfReplies = w.quickReplyBar().verticalScrollBar();
    ASSERT_GT(barOfReplies->maximum(), 0);
    EXPECT_TRUE(w.FormMouseWheel(w.quickReplyBar().btnFastAdd(), -120));
    // Clamped to the maximum, since the bar's range may be shorter than five steps.
    EXPECT_EQ(barOfReplies->value(), std::min(barOfReplies->maximum(), 5 * barOfReplies->singleStep()));

    // Elsewhere the window leaves the wheel alone.
    EXPECT_FALSE(w.FormMouseWheel(panelPart<QLineEdit>(w, "mlsearchedt"), -120));
    // A zero delta is not handled, even over the tree.
    EXPECT_FALSE(w.FormMouseWheel(list->viewport(), 0));
}

TEST_F(MainWindowTest, ExceptionsOutOfHandlersAreLoggedWithoutDialog)
{
    TVelquoraApplication::setExceptionHandler(&TFrmmaintamsel::AppExceptionHandler);
    // deliverGuarded returns false when the callable throws, whether it throws a std::exception or
    // an int, and passes the result through when it does not throw.
    EXPECT_FALSE(TVelquoraApplication::deliverGuarded([]() -> bool { throw std::runtime_error("handler broke"); }));
    EXPECT_FALSE(TVelquoraApplication::deliverGuarded([]() -> bool { throw 42; }));
    EXPECT_TRUE(TVelquoraApplication::deliverGuarded([] { return true; }));
    // Reset so later tests do not inherit the handler.
    TVelquoraApplication::setExceptionHandler(nullptr);
    EXPECT_TRUE(dayLog().contains("handler broke"));
    EXPECT_TRUE(dayLog().contains("unhandled exception of unknown type"));
    // No call reached the sink: both exceptions were logged without a dialog.
    EXPECT_TRUE(sink.calls().isEmpty());
}

} // namespace
