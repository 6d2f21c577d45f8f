// The floating ball in place of the minimised panel: where it appears, its
// gestures and menu, and the end of the program from it.

#include "MainWindowTestSupport.h"

#include "chatclient/ChatTarget.h"
#include "dialogs/SuspensionTopFrm.h"
#include "mainwindow/FrmmaintamselBall.h"

#include <QAction>
#include <QMouseEvent>
#include <QLabel>
#include <QMenu>

using namespace mainwintest;

namespace {

// What the ball's system move stand-in saw.
struct BallSeams {
    int systemMoves = 0;
    TSuspensionTopHooks hooks()
    {
        TSuspensionTopHooks h;
        h.systemMove = [this] {
            ++systemMoves;
            return true;
        };
        return h;
    }
};

// Delivers a synthetic mouse event straight to the widget, without the window system. The global
// position is derived from the local point, which defaults to 10,12.
void mouse(QWidget* target, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
           const QPoint& at = QPoint(10, 12))
{
    QMouseEvent e(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

TSuspensionTopFrm* ballOf(TFrmmaintamsel& w)
{
    // Null when no ball exists or the ball is not a TSuspensionTopFrm.
    return qobject_cast<TSuspensionTopFrm*>(w.floatingBall());
}

struct FloatingBallTest : MainWindowTest {
    BallSeams seams;

    TFrmmaintamsel& withBall()
    {
        TFrmmaintamsel& w = running();
        // The real ball is created, but with the counting seams in place of the system move.
        w.hooks().createFloatingBall = [this](TFrmmaintamsel& w) -> QWidget* { return CreateFloatingBall(w, seams.hooks()); };
        return w;
    }
};

TEST_F(FloatingBallTest, MinimiseLeavesTheBallCentredOnThePointerInPlaceOfPanelAndSearchBar)
{
    TFrmmaintamsel& w = withBall();
    QWidget searchBar;
    searchBar.show();
    w.setSearchBar(&searchBar);
    const struct {
        QPoint cursor;
        QPoint ball;
    } cases[] = {
        {{500, 400}, {468, 368}},
        // Near the corner: partly off the screen, not pulled back.
        {{5, 5}, {-27, -27}},
    };
    // The QPointer becomes null once the ball it points to is deleted, which is how the loop
    // checks that only one ball exists at a time.
    QPointer<QWidget> previous;
    for (const auto& c : cases) {
        w.show();
        searchBar.show();
        sim.cursor = c.cursor;
        w.btn_minClick();
        TSuspensionTopFrm* ball = ballOf(w);
        ASSERT_NE(ball, nullptr);
        EXPECT_TRUE(ball->isVisible());
        EXPECT_EQ(ball->pos(), c.ball);
        EXPECT_EQ(ball->size(), QSize(64, 64));
        EXPECT_EQ(ball->windowTitle(), "聊天助手");
        EXPECT_TRUE(ball->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_FALSE(w.isVisible());
        EXPECT_FALSE(searchBar.isVisible());
        EXPECT_TRUE(w.floatingBallShown());
        // One ball at a time: the one before is gone.
        EXPECT_TRUE(previous.isNull());
        previous = ball;
    }
    // The local search bar is detached before it goes out of scope.
    w.setSearchBar(nullptr);
}

TEST_F(FloatingBallTest, PressMovesTheBallOnlyWhileTheButtonIsHeld)
{
    TFrmmaintamsel& w = withBall();
    targetinfo t;
    // The kind with number 1 and a made-up window id. A left press must clear the id but keep this
    // kind.
    t.kind = ClientKindFromNumber(1);
    t.hwnd = 0x5001;
    w.selection().CurTarget.set(t);
    sim.cursor = QPoint(300, 300);
    w.btn_minClick();
    TSuspensionTopFrm* ball = ballOf(w);
    ASSERT_NE(ball, nullptr);
    QLabel* image = ball->Image1;

    // A hover before any press moves nothing.
    mouse(image, QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(seams.systemMoves, 0);
    // The right button neither forgets the chat window nor drags.
    mouse(image, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(w.selection().CurTarget.snapshot().hwnd, platform::WindowId(0x5001));
    EXPECT_FALSE(ball->bDow);

    // A left press records the press point 20,30 in ix and iy and sets bDow.
    mouse(image, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(20, 30));
    EXPECT_EQ(w.selection().CurTarget.snapshot().hwnd, platform::WindowId(0));
    EXPECT_EQ(w.selection().CurTarget.snapshot().kind, ClientKindFromNumber(1));
    EXPECT_TRUE(ball->bDow);
    EXPECT_EQ(ball->ix, 20);
    EXPECT_EQ(ball->iy, 30);
    // Two moves with the button held cause only one system move, because once the system move is
    // started the second move does not start another.
    mouse(image, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
    mouse(image, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(seams.systemMoves, 1);
    mouse(image, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(ball->bDow);
    // After the release a hover moves nothing.
    mouse(image, QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(seams.systemMoves, 1);
    // The ball still stands for the panel.
    EXPECT_TRUE(ball->isVisible());
    EXPECT_FALSE(w.isVisible());
}

TEST_F(FloatingBallTest, DoubleClickAndMenuBringThePanelBackOrLeaveTheTray)
{
    TFrmmaintamsel& w = withBall();
    const struct {
        const char* name;
        std::function<void(TSuspensionTopFrm&)> act;
        bool panelShown;
    } cases[] = {
        {"double-click",
         [](TSuspensionTopFrm& b) {
             mouse(b.Image1, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
             mouse(b.Image1, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
             mouse(b.Image1, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton);
         },
         true},
        {"显示主界面", [](TSuspensionTopFrm& b) { b.mnishow->trigger(); }, true},
        {"缩小至托盘", [](TSuspensionTopFrm& b) { b.N_Min->trigger(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.show();
        w.btn_minClick();
        TSuspensionTopFrm* ball = ballOf(w);
        ASSERT_NE(ball, nullptr);
        // bDow is set by hand so that each action has to clear it.
        ball->bDow = true;
        c.act(*ball);
        EXPECT_FALSE(ball->isVisible());
        EXPECT_FALSE(ball->bDow);
        EXPECT_FALSE(w.floatingBallShown());
        EXPECT_EQ(w.isVisible(), c.panelShown);
        EXPECT_FALSE(w.stopped());
    }
    // The ball's menu holds three actions.
    EXPECT_EQ(ballOf(w)->pm1->actions().size(), 3);
}

TEST_F(FloatingBallTest, WithoutABallMinimiseTakesThePanelToTheTray)
{
    TFrmmaintamsel& w = withBall();
    // The hook returns null, so minimising falls back to the tray and floatingBall() stays null.
    w.hooks().createFloatingBall = [](TFrmmaintamsel&) { return static_cast<QWidget*>(nullptr); };
    w.btn_minClick();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.floatingBallShown());
    EXPECT_EQ(w.floatingBall(), nullptr);
    // The habit off: the tray too, no ball made.
    int made = 0;
    w.hooks().createFloatingBall = [&made](TFrmmaintamsel&) -> QWidget* {
        ++made;
        return nullptr;
    };
    // With the habit off, the hook is not called at all: made stays 0.
    SetHabits({{"FormMinFlag", "0"}});
    w.show();
    w.btn_minClick();
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(w.isVisible());
}

struct FloatingBallServerTest : MainWindowServerTest {};

TEST_F(FloatingBallServerTest, QuitSignsOutOnceAndEndsWithoutTheWindowsOwnSteps)
{
    const struct {
        const char* name;
        bool serverFails;
        bool printLog;
    } cases[] = {{"signed out", false, true}, {"the server fails", true, true}, {"no debug log", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The PrintLog setting decides whether quitting writes the "右键浮窗退出" line to the day log.
        WriteIniString(SettingsIniPath, QStringLiteral("Main"), QStringLiteral("PrintLog"),
                       c.printLog ? QStringLiteral("1") : QStringLiteral("0"));
        TFrmmaintamsel& w = make();
        ASSERT_EQ(signIn(), TFrmmaintamsel::CreateResult::Created);
        w.show();
        ASSERT_TRUE(waitFor([&w] { return w.isShowedFinished(); }));
        w.hooks().createFloatingBall = [](TFrmmaintamsel& w) -> QWidget* { return CreateFloatingBall(w); };
        int ended = 0;
        QObject::connect(&w, &TFrmmaintamsel::programEnded, [&ended] { ++ended; });
        w.btn_minClick();
        auto* ball = qobject_cast<TSuspensionTopFrm*>(w.floatingBall());
        ASSERT_NE(ball, nullptr);
        // Requests are cleared so that the counts below cover only the quit.
        server.clearRequests();
        if (c.serverFails)
            server.failNext(QStringLiteral("/api/sys/security/logOut"), devserver::Failure{});
        const qsizetype linesBefore = dayLog().count(QStringLiteral("右键浮窗退出"));

        ball->Nclose->trigger();
        // The settle with 100 leaves time for the sign-out request to finish before the counts are
        // taken.
        settle(100);

        EXPECT_EQ(ended, 1);
        EXPECT_TRUE(w.stopped());
        const QStringList paths = requestPaths();
        EXPECT_EQ(paths.count("/api/sys/security/logOut"), 1);
        // Quitting from the ball makes no habit upload and writes no "关闭退出(" log line.
        EXPECT_FALSE(paths.contains("/api/user/savePcUserHabits"));
        EXPECT_EQ(dayLog().count(QStringLiteral("右键浮窗退出")), linesBefore + (c.printLog ? 1 : 0));
        EXPECT_FALSE(dayLog().contains(QStringLiteral("关闭退出(")));
        EXPECT_FALSE(w.isVisible());
        EXPECT_FALSE(ball->isVisible());
        // Asked again (the loop's end asks once more): nothing more is sent.
        w.requestQuit();
        settle();
        EXPECT_EQ(requestPaths().count("/api/sys/security/logOut"), 1);
        // The window is dropped so that make() builds a new one for the next case.
        window.reset();
        settle();
    }
}

} // namespace
