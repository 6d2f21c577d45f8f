// Program entry: single-instance guard, global paths, data module, main
// window, event loop, and the orderly end.

#include "data/FlookupDM.h"
#include "mainwindow/Frmmaintamsel.h"
#include "net/GCommunication.h"
#include "net/FileSync.h"
#include "net/UpdateInstall.h"
#include "net/Updater.h"
#include "core/Gcommon.h"
#include "core/Logger.h"
#include "core/MessageSink.h"
#include "mainwindow/MainWindowWiring.h"
#include "mainwindow/StartRefused.h"
#include "widgets/MenuItemStyle.h"
#include "widgets/QtTranslation.h"
#include "mainwindow/VelquoraApplication.h"
#include "core/WorkerPool.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Names of the objects that mark a running instance.
const QString kInstanceGuardName = QStringLiteral("深圳Tolvane科技Velquora工具");
const QString kRunOnceSlotName = QStringLiteral("{CAF49BBB-DE40-4FDF-8757-51D0BEB5BBBF}");
const QString kRestartArgument = QStringLiteral("AUTO_RUN");

// Said once by a program that an update put back because the new version
// did not come up.
const QString kUpdateUndoneText = QStringLiteral("新版本未能正常启动，已恢复为原来的版本。");

// Whether one of the program's windows (the sign-in window, the panel, a
// message) is on the screen.
bool aWindowShows()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget* w) {
        return w->isVisible() && w->windowType() != Qt::ToolTip && w->windowType() != Qt::Popup;
    });
}

} // namespace

int main(int argc, char* argv[])
{
    // The panel repaints small strips many times a second (the notices
    // line moves every 50 ms). Through shared memory Qt's X11 backing store
    // waits for the server before each paint; plain image requests cost the
    // resting panel about a third less processor time. A setting of the
    // user's own is kept, and programs started from here do not inherit ours.
    const bool ownShmSetting = !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (ownShmSetting)
        qputenv("QT_XCB_NO_MITSHM", "1");
    TVelquoraApplication app(argc, argv);
    if (ownShmSetting)
        qunsetenv("QT_XCB_NO_MITSHM");
    // Menu items follow the display scale.
    QApplication::setStyle(new TMenuItemStyle);
    // The panel hides to the tray; only the stop steps end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    const QString programDir = QCoreApplication::applicationDirPath();
    platform::Platform& os = platform::current();

    // Logger first: everything after it may log.
    std::unique_ptr<TLogger> logger;
    try {
        logger = std::make_unique<TLogger>(LogFolderOf(ResolveDataPath(ResolveAppPath(programDir))));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    logger->SetEnabled(true);
    AppLogger = logger.get();
    // Qt's file dialogs and standard buttons speak the program's language.
    if (!InstallQtChineseTranslation(app))
        WriteLog(QStringLiteral("Qt's Chinese translation was not found: Qt's own dialogs show English"));

    // The one session of this run: the HTTP layer and the panel share it.
    TSession session;
    UseApiSession(&session);

    // The run-once block: opened, or made and zeroed. Nothing reads it.
    std::unique_ptr<platform::SharedSlot> runOnce = os.newSharedSlot();
    if (!runOnce->openOrCreate(kRunOnceSlotName, 4))
        runOnce.reset();

    std::unique_ptr<platform::InstanceGuard> guard = os.newInstanceGuard();
    const bool firstStart = guard->claim(kInstanceGuardName);
    const QStringList args = QCoreApplication::arguments();
    const bool restart = args.size() > 1 && args.at(1) == kRestartArgument;

    if (!firstStart && !guard->problem().isEmpty()) {
        // Nothing tells whether another instance runs: say why and end.
        ReportStartRefused(*guard);
        AppLogger = nullptr;
        return 1;
    }
    if (!firstStart && !restart) {
        // A second start: bring the running instance to the front and end.
        guard->activateRunning();
    } else {
        QApplication::setApplicationDisplayName(QStringLiteral("Velquora"));
        // The HTTP layer starts before any worker can send a request.
        InitApiTransport();
        InitGlobalPaths(programDir);
        QDir::setCurrent(AppPath);
        WriteLog(QStringLiteral("Velquora %1 started%2").arg(AppVersion, restart ? QStringLiteral(" (restart)") : QString()));

        // A program started by the updater tells it, once its first window
        // shows, that it came up; without that the updater puts the previous
        // program back. The program it put back is awaited by nobody.
        const bool updateUndone = TakeUpdateUndoneNotice();
        QTimer confirmStart;
        if (restart && !updateUndone) {
            confirmStart.setInterval(200);
            QObject::connect(&confirmStart, &QTimer::timeout, &confirmStart, [&confirmStart] {
                if (!aWindowShows())
                    return;
                confirmStart.stop();
                ConfirmUpdatedProgramStarted();
            });
            confirmStart.start();
        }
        if (updateUndone)
            ShowMsgSync(kUpdateUndoneText, 0);

        FlookupDM = new TFlookupDM;
        // The window exists (hidden) before anything can ask for it; its
        // creation steps, the sign-in among them, follow.
        auto* panel = new TFrmmaintamsel(session, MainWindowHooks());
        const QPointer<TFrmmaintamsel> panelAlive(panel);
        guard->serve([panelAlive] {
            if (panelAlive)
                panelAlive->onActivateInstance();
        },
                     [] { WriteLog(QStringLiteral("single-instance guard taken over")); });
        // A request to end from outside takes the same way as the tray's quit.
        os.terminationSignals().onTerminate([panelAlive] {
            WriteLog(QStringLiteral("asked to end"));
            if (panelAlive)
                panelAlive->requestQuit();
        });
        QObject::connect(panel, &TFrmmaintamsel::programEnded, &app, [] { QCoreApplication::exit(0); });

        // Nothing but a completed sign-in opens the main window.
        if (panel->FormCreate() == TFrmmaintamsel::CreateResult::Created && !panel->stopped()) {
            panel->show();
            app.exec();
            // However the loop ended, the stop steps have run once.
            panel->requestQuit();
        }

        // Orderly end: background jobs stop before what they use is freed.
        os.terminationSignals().onTerminate({});
        StopUpdateDownloads();
        StopFileSync();
        AppWorkersStop();
        delete panel;
        delete FlookupDM;
        FlookupDM = nullptr;
    }

    guard.reset();
    runOnce.reset();
    // After an update this program ended for the new one: it waits, with
    // the guard given up, until the new one has come up, or puts itself back.
    AwaitUpdatedProgram();
    UseApiSession(nullptr);
    AppLogger = nullptr;
    logger->SetEnabled(false);
    return 0;
}
