/*
 * Sets up the main-window tests in two fixtures and the helpers they share. SetHabits refills the
 * global habit table under its lock, and HookRecorder hands out a TMainWindowHooks set whose
 * callbacks write to its own lists. Each fixture's SetUp points the global paths, logger, gateway
 * and data module at test-owned objects, and TearDown undoes them in reverse. make() must come
 * first: it builds the window on the fixture's worker pool and the recorder's hooks. running(),
 * whenSignInShows() and signIn() then reach the window through `window`.
 */
#pragma once

// Two worlds for the main window: an offline one (sim platform, data
// module, a sign-in stand-in that reports a signed-in user) and one with the
// local API server and the real sign-in window driven through its controls.

#include "LentSession.h"
#include "dialogs/SignInTestSupport.h"

#include "mainwindow/Frmmaintamsel.h"
#include "data/JsonTables.h"
#include "mainwindow/LibraryRecords.h"
#include "core/Logger.h"
#include "data/UserHabits.h"
#include "core/WorkerPool.h"

#include <QApplication>
#include <QDate>
#include <QDialog>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <map>
#include <memory>

namespace mainwintest {

// The habit row with these values (the rest empty), as the server's layout.
inline void SetHabits(const std::map<QString, QString>& values)
{
    // The lock covers the whole rebuild, so a reader holding the same lock, such as a worker job,
    // never sees a half-built table.
    std::lock_guard lock(FlookupDM->UserHabitLock);
    MemTable& t = FlookupDM->UserHabitData;
    // Rebuilding resets the fields to the habit layout, so the single row appended below has every
    // field empty except those named in `values`; SetUp passes an empty map.
    RebuildDataSet(t, QString::fromLatin1(kPcUserHabitsSpec));
    t.Append();
    for (const auto& [name, value] : values)
        t.FieldByName(name).SetText(value);
    t.Post();
}

// Hooks that write down each call ("name" or "name(args)"), in order; the
// attachment sync runs on a worker and is counted apart.
struct HookRecorder {
    QStringList calls;
    // With makeSearchBar, createSearchBar hands out searchBar (else none).
    bool makeSearchBar = false;
    std::unique_ptr<QWidget> searchBar;
    // Atomic because AsynFiles is called from a worker thread while the test reads the count on
    // the main thread.
    std::atomic<int> asynFiles{0};
    QStringList splitterTexts;

    TMainWindowHooks hooks()
    {
        TMainWindowHooks h;
        // Each hook gets its own copy of its label; `what` is captured by value in the inner
        // lambda.
        auto note = [this](const QString& what) { return [this, what] { calls << what; }; };
        h.setTreeFontSize = [this](int size) { calls << QStringLiteral("setTreeFontSize(%1)").arg(size); };
        h.LayoutQuickReplyBar = note(QStringLiteral("LayoutQuickReplyBar"));
        h.LayoutToolRow = note(QStringLiteral("LayoutToolRow"));
        h.LayoutBottomBar = note(QStringLiteral("LayoutBottomBar"));
        h.LayoutToolButtonOrder = note(QStringLiteral("LayoutToolButtonOrder"));
        h.ShowLibrarySwitch = note(QStringLiteral("ShowLibrarySwitch"));
        h.showfastbtn2 = [this](const QString& no, const QString& content) {
            calls << QStringLiteral("showfastbtn2(%1,%2)").arg(no, content);
        };
        h.startNoticesMarquee = note(QStringLiteral("startNoticesMarquee"));
        h.showbtnmain2 = [this](int index, const QString& plate) {
            calls << QStringLiteral("showbtnmain2(%1,%2)").arg(index).arg(plate);
        };
        h.btnTeamClick = note(QStringLiteral("btnTeamClick"));
        h.fetchWebConsoleUrl = [this](TFrmmaintamsel&) { calls << QStringLiteral("fetchWebConsoleUrl"); };
        h.startNoticeThread = [this](TFrmmaintamsel&, bool contact) {
            calls << QStringLiteral("startNoticeThread(%1)").arg(contact ? "contact" : "notices");
        };
        h.AsynFiles = [this] { ++asynFiles; };
        h.PromptBindMobile = note(QStringLiteral("PromptBindMobile"));
        h.loadSendKeys = note(QStringLiteral("loadSendKeys"));
        h.checkDockingSwitches = note(QStringLiteral("checkDockingSwitches"));
        h.rebuildReattachMenu = note(QStringLiteral("rebuildReattachMenu"));
        h.FindChatClientInstalls = note(QStringLiteral("FindChatClientInstalls"));
        h.createSearchBar = [this]() -> QWidget* {
            calls << QStringLiteral("createSearchBar");
            if (!makeSearchBar)
                return nullptr;
            // The bar has no parent, so the recorder owns it; a second call replaces it and
            // destroys the previous one.
            searchBar = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
            return searchBar.get();
        };
        h.OpenAddressSplitter = [this](const QString& text) { splitterTexts << text; };
        return h;
    }
};

// The offline world: no server (requests go to a closed port).
struct MainWindowTest : ::testing::Test {
    LentSession session;
    ScopedTestHome home;
    platform::sim::SimPlatform& sim = FreshSimPlatform();
    RecordingMessageSink sink;
    TFlookupDM dm;
    WorkerPool workers{2};
    HookRecorder recorder;
    std::unique_ptr<TLogger> logger;
    // Declared after the pool, data module and recorder, so it is destroyed before them even when
    // TearDown does not reset it.
    std::unique_ptr<TFrmmaintamsel> window;

    void SetUp() override
    {
        // The paths must be rooted in the scoped home before the logger and settings lines below,
        // which derive their files from them.
        InitGlobalPaths(home.home());
        logger = std::make_unique<TLogger>(LogFolderOf(DataPath));
        logger->SetEnabled(true);
        AppLogger = logger.get();
        WriteIniString(SettingsIniPath, QStringLiteral("Main"), QStringLiteral("GateWay"),
                       QStringLiteral("https://127.0.0.1:1/api"));
        // Set before resetGlobals and SetHabits, because SetHabits dereferences it.
        FlookupDM = &dm;
        resetGlobals();
        session.user.userNo = QStringLiteral("VQ0001");
        SetHabits({});
    }

    void TearDown() override
    {
        // The window goes first and settle() then drains its queued events, so none of them runs
        // after FlookupDM is cleared.
        window.reset();
        settle();
        FlookupDM = nullptr;
        resetGlobals();
        AppLogger = nullptr;
    }

    QString dayLog() const
    {
        // The whole file is read on each call, so tests compare counts taken before and after an
        // action.
        return QString::fromUtf8(ReadTestFile(LogFolderOf(DataPath) + TLogger::fileNameFor(QDate::currentDate())));
    }

    // Called from both SetUp and TearDown, so every test starts with these globals at the same
    // values and leaves them that way.
    void resetGlobals()
    {
        session.reset();
        MonitorClipboard = true;
        WXWorkExePath.clear();
        ContentFontSize = 9;
        DpiScale = 1;
    }

    // The window of phase one only.
    TFrmmaintamsel& make()
    {
        // Replaces any earlier window, but the new one is built before the old one is destroyed;
        // the looping tests call window.reset() first.
        window = std::make_unique<TFrmmaintamsel>(session, recorder.hooks());
        window->lendWorkerPool(&workers);
        return *window;
    }

    // Signed in (by the stand-in), set up, shown and through its start-up.
    TFrmmaintamsel& running()
    {
        TFrmmaintamsel& w = make();
        // Reporting Accepted lets FormCreate go on without a sign-in window, and the "signIn"
        // entry places the sign-in in `calls` ahead of the later hooks.
        w.hooks().signInStandIn = [this] {
            recorder.calls << QStringLiteral("signIn");
            return int(QDialog::Accepted);
        };
        // EXPECT rather than ASSERT, because this helper returns a reference: a failure is
        // recorded and the window is still returned.
        EXPECT_EQ(w.FormCreate(), TFrmmaintamsel::CreateResult::Created);
        w.show();
        EXPECT_TRUE(waitFor([&w] { return w.isShowedFinished(); }));
        return w;
    }
};

// The world with the local API server and the real sign-in window.
struct MainWindowServerTest : signintest::SignInTest {
    WorkerPool workers{2};
    HookRecorder recorder;
    std::unique_ptr<TLogger> logger;
    std::unique_ptr<TFrmmaintamsel> window;

    void SetUp() override
    {
        // The base fixture supplies the server, session and home that the lines below use, so it
        // runs first.
        signintest::SignInTest::SetUp();
        logger = std::make_unique<TLogger>(LogFolderOf(DataPath));
        logger->SetEnabled(true);
        AppLogger = logger.get();
        // The window reads the API base from the settings, as at every start.
        WriteIniString(SettingsIniPath, QStringLiteral("Main"), QStringLiteral("GateWay"), server.baseUrl());
        WriteIniString(SettingsIniPath, QStringLiteral("Main"), QStringLiteral("PrintLog"), QStringLiteral("1"));
        setReg("LastSignInType", "0");
        session.teamLibrary = false;
        MonitorClipboard = true;
    }

    void TearDown() override
    {
        // The window goes before the base TearDown shuts down the server and home it talks to.
        window.reset();
        session.teamLibrary = false;
        PrintLogEnabled = false;
        signintest::SignInTest::TearDown();
        AppLogger = nullptr;
    }

    TFrmmaintamsel& make()
    {
        window = std::make_unique<TFrmmaintamsel>(session, recorder.hooks());
        window->lendWorkerPool(&workers);
        window->signInOptions() = fakeOptions();
        return *window;
    }

    // Once the sign-in window is up and ready, `act` gets it.
    void whenSignInShows(std::function<void(TFrmloginNew&)> act)
    {
        window->hooks().onSignInWindow = [act](TFrmloginNew& dialog) {
            // The timer is a child of the dialog, so it dies with the dialog; it checks every 10
            // ms until the dialog is shown and its start-up has finished.
            auto* poll = new QTimer(&dialog);
            poll->setInterval(10);
            QObject::connect(poll, &QTimer::timeout, &dialog, [poll, &dialog, act] {
                if (!dialog.isVisible() || !dialog.startupFinished())
                    return;
                // Stopped before `act`, so a click that opens a nested event loop does not let a
                // later tick run `act` a second time.
                poll->stop();
                act(dialog);
            });
            poll->start();
        };
    }

    TFrmmaintamsel::CreateResult signIn(const QString& name = QStringLiteral("demo"),
                                        const QString& password = QStringLiteral("demo123"))
    {
        // Name and password are copied into the hook, because it fires inside FormCreate after
        // this lambda's arguments could be gone.
        whenSignInShows([name, password](TFrmloginNew& d) {
            d.EditUserName->setText(name);
            d.editPassword->setText(password);
            d.btnSignIn->click();
        });
        return window->FormCreate();
    }

    QStringList requestPaths() const
    {
        // Kept in the order the server recorded them, so tests can use indexOf to check which
        // request came first.
        QStringList out;
        for (const devserver::RecordedRequest& r : server.requests())
            out << r.path;
        return out;
    }

    QString dayLog() const
    {
        return QString::fromUtf8(ReadTestFile(LogFolderOf(DataPath) + TLogger::fileNameFor(QDate::currentDate())));
    }
};

} // namespace mainwintest
