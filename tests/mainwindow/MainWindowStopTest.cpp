// The end of the program: one stop, whichever way it is asked for, with the
// habits saved before the sign-out and the workers done before the tables go;
// a request to end while dialogs are open cancels them first.

#include "MainWindowTestSupport.h"
#include "PanelPart.h"

#include "net/GCommunication.h"
#include "widgets/ShowMsgFrm.h"
#include "mainwindow/NoticesLine.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSystemTrayIcon>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

using namespace mainwintest;

namespace {

// Watches the modal dialogs on screen, also from inside their loops: once
// the first one that `isTarget` accepts shows, the request to end arrives
// (`raise`). After 10 s every modal dialog still open is cancelled, as the
// user would, and counted: a stop that leaves a dialog open fails the test
// instead of hanging it.
class DialogWatch {
public:
    DialogWatch(std::function<bool(QDialog&)> isTarget, std::function<void()> raise)
        : isTarget_(std::move(isTarget)), raise_(std::move(raise))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start(5);
        alive_.start();
    }

    // The object names of the modal dialogs seen, in the order they showed.
    QStringList seen;
    int leftOpen = 0;
    bool raised = false;

private:
    void tick()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            if (!dialog || !dialog->isVisible() || !dialog->isModal())
                continue;
            if (std::find(known_.begin(), known_.end(), dialog) == known_.end()) {
                known_.emplace_back(dialog);
                seen << dialog->objectName();
            }
            if (alive_.elapsed() > 10000) {
                ++leftOpen;
                dialog->reject();
            } else if (!raised && isTarget_(*dialog)) {
                raised = true;
                raise_();
            }
        }
    }

    std::function<bool(QDialog&)> isTarget_;
    std::function<void()> raise_;
    std::vector<QPointer<QDialog>> known_;
    QTimer timer_;
    QElapsedTimer alive_;
};

bool IsMessageDialog(QDialog& d)
{
    return qobject_cast<TShowMsgFrm*>(&d) != nullptr;
}

TEST_F(MainWindowServerTest, AnEndAskedForWhileADialogIsOpenCancelsItThenStopsInOrder)
{
    struct Case {
        const char* name;
        bool debug;
        // Opens the dialog; a question gives its answer.
        std::function<std::optional<bool>()> open;
        std::function<bool(QDialog&)> isTarget;
        QString dialogName;
    };
    const Case cases[] = {
        {"question", false,
         [] { return std::optional<bool>(ShowMsgDialog("提示", "确定要删除选中的话术吗？", 3, "取消,确定", QString(), 0, "0,1")); },
         IsMessageDialog, "ShowMsgFrm"},
        {"notice, another waiting", false,
         [] {
             ShowMsg("第一条通知", 0);
             ShowMsg("第二条通知", 0);
             return std::optional<bool>();
         },
         IsMessageDialog, "ShowMsgFrm"},
        {"exchange viewer", true,
         [] {
             ShowHttpMessage("{\"success\":true}\r\n\r\nhttps://127.0.0.1/api/chat/listPlate");
             return std::optional<bool>();
         },
         [](QDialog& d) { return d.objectName() == "TShowHttpMessageFrm"; }, "TShowHttpMessageFrm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFrmmaintamsel& w = make();
        ASSERT_EQ(signIn(), TFrmmaintamsel::CreateResult::Created);
        w.show();
        ASSERT_TRUE(waitFor([&w] { return w.isShowedFinished(); }));
        sim.terminationRequests.onTerminate([this] {
            if (window)
                window->requestQuit();
        });
        // The real dialogs from here on.
        SetMessageSink(nullptr);
        DebugMode = c.debug;
        server.clearRequests();
        const QString endLine = QStringLiteral("关闭退出(") + AppVersion + ")";
        const qsizetype endsBefore = dayLog().count(endLine);
        bool openerReturned = false;
        bool dialogOpenAtEnd = true;
        int ended = 0;
        QObject::connect(&w, &TFrmmaintamsel::programEnded, [&] {
            ++ended;
            dialogOpenAtEnd = QApplication::activeModalWidget() != nullptr || !openerReturned;
        });
        DialogWatch watch(c.isTarget, [this] { sim.terminationRequests.raise(); });

        const std::optional<bool> answer = c.open();
        openerReturned = true;
        EXPECT_TRUE(waitFor([&w] { return w.stopped(); }));
        settle(100);

        EXPECT_TRUE(watch.raised);
        EXPECT_EQ(watch.leftOpen, 0);
        // One dialog: none opened during the stop (in debug mode its own
        // exchanges would have asked for the viewer).
        EXPECT_EQ(watch.seen, QStringList{c.dialogName});
        if (answer) {
            EXPECT_FALSE(*answer);
        }
        EXPECT_EQ(ended, 1);
        EXPECT_FALSE(dialogOpenAtEnd) << "the stop ran inside the dialog's loop";
        const QStringList paths = requestPaths();
        EXPECT_EQ(paths.count("/api/user/savePcUserHabits"), 1);
        EXPECT_EQ(paths.count("/api/sys/security/logOut"), 1);
        EXPECT_LT(paths.indexOf("/api/user/savePcUserHabits"), paths.indexOf("/api/sys/security/logOut"));
        EXPECT_EQ(dayLog().count(endLine), endsBefore + 1);

        DebugMode = false;
        sim.terminationRequests.onTerminate({});
        SetMessageSink(&sink);
        window.reset();
        settle();
    }
}

TEST_F(MainWindowServerTest, AnEndAskedForOverTheSignInWindowClosesTheBoxOverItAndEndsWithoutThePanel)
{
    TFrmmaintamsel& w = make();
    sim.terminationRequests.onTerminate([this] {
        if (window)
            window->requestQuit();
    });
    SetMessageSink(nullptr);
    // An empty user name: the sign-in window says so in a box over itself.
    whenSignInShows([](TFrmloginNew& d) {
        d.EditUserName->clear();
        d.btnSignIn->click();
    });
    DialogWatch watch(IsMessageDialog, [this] { sim.terminationRequests.raise(); });

    EXPECT_EQ(w.FormCreate(), TFrmmaintamsel::CreateResult::Ended);
    settle(100);

    EXPECT_TRUE(watch.raised);
    EXPECT_EQ(watch.leftOpen, 0);
    EXPECT_EQ(watch.seen.count("ShowMsgFrm"), 1);
    EXPECT_TRUE(w.stopped());
    EXPECT_FALSE(w.isVisible());
    const QStringList paths = requestPaths();
    EXPECT_FALSE(paths.contains("/api/user/savePcUserHabits"));
    EXPECT_FALSE(paths.contains("/api/sys/security/logOut"));
    const QString log = dayLog();
    EXPECT_TRUE(log.contains("sign-in: cancelled, the program ends"));

    sim.terminationRequests.onTerminate({});
    SetMessageSink(&sink);
}

TEST_F(MainWindowServerTest, StopSavesTheHabitsThenSignsOutOnceWhicheverWayItIsAsked)
{
    TFrmmaintamsel& w = make();
    ASSERT_EQ(signIn(), TFrmmaintamsel::CreateResult::Created);
    w.show();
    ASSERT_TRUE(waitFor([&w] { return w.isShowedFinished(); }));
    int ended = 0;
    QObject::connect(&w, &TFrmmaintamsel::programEnded, [&ended] { ++ended; });
    w.resize(400, w.height());
    w.selection().s_PlateNo = QStringLiteral("P2");
    session.teamLibrary = true;
    server.clearRequests();

    // The tray's quit, then every other way again.
    panelPart<QAction>(w, "Nclose")->trigger();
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
    EXPECT_FALSE(panelPart<QSystemTrayIcon>(w, "TrayIcon1")->isVisible());
    EXPECT_FALSE(w.docking().timerxifu->isActive());
    EXPECT_TRUE(w.noticesLine()->GGList.isEmpty());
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
    w.lendWorkerPool(&single);
    std::atomic<bool> started{false}, finished{false}, queuedRan{false};
    bool mainJobRan = false;
    single.post([&] {
        started = true;
        // Under way until the end has stopped the pool (the queued job is
        // dropped then), however long the steps before take; then it still
        // reads the tables the end frees after the stop.
        QDeadlineTimer deadline(30000);
        while (!single.stopped() && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
            w.hooks().weComContainerHoldsActiveClient = [&c] { return c.holdsClient; };
        w.requestQuit();
        EXPECT_EQ(sim.terminated, c.ends ? QList<std::int64_t>({101, 102}) : QList<std::int64_t>());
        window.reset();
    }
}

} // namespace
