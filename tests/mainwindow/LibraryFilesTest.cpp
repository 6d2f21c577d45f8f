// The main window's export and import commands on the local API server:
// the menu items, the export dialog's choice, the window during an import
// and the template download's overwrite question.

#include "LocalApiTest.h"
#include "PanelPart.h"
#include "mainwindow/Frmmaintamsel.h"
#include "mainwindow/FrmmaintamselLibraryFiles.h"
#include "mainwindow/LibraryCommands.h"
#include "mainwindow/LibraryRecords.h"
#include "mainwindow/MainWindowWiring.h"
#include "mainwindow/ReplyTree.h"
#include "mainwindow/ReplyTreeView.h"

#include "core/Gcommon.h"
#include "core/IniFile.h"
#include "core/WorkerPool.h"
#include "data/FlookupDM.h"
#include "data/SpreadsheetReader.h"
#include "data/ZipArchive.h"
#include "dialogs/ExportContentFrm.h"
#include "net/GCommunication.h"
#include "net/LibraryLoad.h"
#include "ModalDialogDriver.h"
#include "RecordingMessageSink.h"
#include "TestEnv.h"

#include "DevServer.h"
#include "FifoSwap.h"
#include "LibraryApi.h"
#include "SessionApi.h"
#include "platform/sim/SimPlatform.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>
#include <QThread>
#include <QCoreApplication>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using devserver::DevServer;
using devserver::LibraryContent;
using devserver::LibraryStore;
using devserver::SessionStore;

namespace {

// Fixture that fills the local server's "demo" library with two plates, loads it and opens the
// main window on plate p1. Each test replaces one of the file-dialog hooks, so its menu command
// runs without a real dialog.
struct LibraryFiles : LocalApiTest {
    // Two worker threads lent to the window. The operation logs that awaitLogs waits for are
    // posted to them.
    WorkerPool workers{2};
    ModalDialogDriver driver;
    // Holds every file the tests write or read, and is removed with the fixture.
    QTemporaryDir files;
    std::unique_ptr<TFrmmaintamsel> window;
    // The window's library selection.
    LibrarySelection& sel() { return window->selection(); }
    // Found from the window in SetUp and not owned here.
    TLibraryCommands* cmds = nullptr;
    // The hooks are copied when the fixture is built, before a test replaces an entry, so TearDown
    // can put every entry back for the next test.
    LibraryFileDialogs savedDialogs = LibraryFileDialogHooks();

    void SetUp() override
    {
        // ASSERT_NO_FATAL_FAILURE stops this setup when the base setup failed, instead of filling
        // a server that never started.
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        LibraryStore::install(server);
        // Clearing first leaves the two plates below as the library's only content, whatever an
        // earlier test left on the server.
        LibraryStore::clearLibrary(server, QStringLiteral("demo"));
        QDir().mkpath(TmpPath);
        signIn();
        // Every question the window asks is answered yes, unless a test queues other answers.
        sink.answer = true;
        // Each round adds plate pN, folder pNf and content pNc, and each name carries the number.
        // For p=2 that gives 板块2, 目录2, 标签2 and 话术2, with the plate's sort equal to 2.
        for (int p = 1; p <= 2; ++p) {
            const QString plate = QStringLiteral("p%1").arg(p);
            ASSERT_TRUE(LibraryStore::addPlate(server, "demo", plate, QStringLiteral("板块%1").arg(p), p));
            ASSERT_TRUE(LibraryStore::addFolder(server, "demo", plate + "f", plate, QStringLiteral("目录%1").arg(p), 1));
            LibraryContent c;
            c.contentNo = plate + "c";
            c.folderNo = plate + "f";
            c.sort = 1;
            c.labelName = QStringLiteral("标签%1").arg(p);
            c.color = QStringLiteral("2");
            c.content = QStringLiteral("话术%1").arg(p);
            c.contentHtml = QStringLiteral("<P>话术%1</P>").arg(p);
            ASSERT_TRUE(LibraryStore::addContent(server, "demo", c));
        }
        // The library is loaded into the data module before the window is built, so the window
        // starts with both plates.
        ASSERT_TRUE(LoadAllChatData(true));
        window = std::make_unique<TFrmmaintamsel>(session, MainWindowHooks());
        window->lendWorkerPool(&workers);
        window->resize(350, 640);
        window->show();
        cmds = TLibraryCommands::of(window.get());
        ASSERT_NE(cmds, nullptr);
        // Plate p1 is the starting selection; tests that need p2 select it themselves.
        window->showbtnmain2(0, QStringLiteral("p1"));
        // Setup traffic is dropped, so each test's request checks see only its own requests.
        server.clearRequests();
    }

    void TearDown() override
    {
        // The hooks are global and test lambdas capture the test's locals, so they are restored
        // before anything else goes.
        LibraryFileDialogHooks() = savedDialogs;
        window.reset();
        LocalApiTest::TearDown();
    }

    // Looks up a menu item by object name and gives null when there is none, which the tests
    // assert before triggering.
    QAction* action(QMenu* menu, const char* name) { return TLibraryCommands::item(menu, QLatin1String(name)); }

    // Waits until `count` operation logs (posted to a worker, which reads
    // the session while it sends) reached the server and were answered.
    void awaitLogs(int count)
    {
        // At most 400 rounds of about 50 ms each, roughly 20 s in all. Running out of rounds
        // raises no failure; the caller simply goes on.
        for (int i = 0; i < 400; ++i) {
            int answered = 0;
            for (const auto& r : server.requestsTo(QStringLiteral("/api/chat/operateLog")))
                answered += r.status != 0;
            if (answered >= count)
                break;
            // Events are processed so that work queued back to the main thread can run while we
            // wait.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 25);
            QThread::msleep(25);
        }
        // A last pause lets the answered sends wind down before teardown ends the session they
        // read.
        QThread::msleep(100);
    }
};

TEST_F(LibraryFiles, TheSpreadsheetExportWritesThePlatesInTheDialogsOrderAndTheDataExportTheSelectedPlate)
{
    const QString sheetPath = files.path() + QStringLiteral("/out.zip");
    QString caption;
    // Runs in place of the export dialog. It records the caption and fills in the dialog's result,
    // listing p2 before p1 so that the dialog's order can be told apart from the plate sort.
    LibraryFileDialogHooks().runExportDialog = [&](TExportContentFrm& dialog) {
        caption = dialog.windowTitle();
        dialog.sPageListKeys = {QStringLiteral("p2"), QStringLiteral("p1")};
        dialog.sPageListName = QStringLiteral("板块2;板块1");
        dialog.sPath = sheetPath;
        return true;
    };
    ASSERT_NE(action(cmds->pmplate, "N4"), nullptr);
    action(cmds->pmplate, "N4")->trigger();
    EXPECT_EQ(caption, QStringLiteral("导出数据(个人)"));
    const QString back = files.path() + QStringLiteral("/back");
    QDir().mkpath(back);
    QString why;
    ASSERT_TRUE(UnpackZip(sheetPath, back, ZipLimits{}, why)) << qPrintable(why);
    QList<SheetRow> rows;
    ASSERT_TRUE(ReadSpreadsheet(back + QStringLiteral("/Velquora_Data.xls"), rows, why)) << qPrintable(why);
    // One header row plus one row per chosen plate makes 1 + 2 = 3. Rows 1 and 2 must follow the
    // dialog's order, p2 and then p1.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].cells.value(0), QStringLiteral("板块2"));
    EXPECT_EQ(rows[2].cells.value(0), QStringLiteral("板块1"));
    // The progress panel must be hidden again once the export has finished.
    EXPECT_FALSE(panelPart<QWidget>(*window, "panDataProgressBar")->isVisible());

    // The .data export takes the plate selected in the window.
    window->showbtnmain2(0, QStringLiteral("p2"));
    QString proposed;
    const QString dataPath = files.path() + QStringLiteral("/out.data");
    // Checks the proposed name and the filter, then answers with a path in the temporary folder.
    LibraryFileDialogHooks().saveFile = [&](QWidget*, const QString& name, const QString& filter, const QString&) {
        proposed = name;
        EXPECT_EQ(filter, QStringLiteral("*.data"));
        return dataPath;
    };
    ASSERT_NE(action(cmds->pmplate, "N16"), nullptr);
    action(cmds->pmplate, "N16")->trigger();
    EXPECT_EQ(proposed, QStringLiteral("板块2"));
    EXPECT_TRUE(QFileInfo(dataPath).isFile());
    EXPECT_TRUE(sink.calls().last().text == QStringLiteral("导出完成!"));
    // Two answered operation logs are awaited before teardown.
    awaitLogs(2);
}

TEST_F(LibraryFiles, AnImportRunsWithTheClientAreaOffAndSelectsTheNewPlate)
{
    const QString csv = files.path() + QStringLiteral("/in.csv");
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A header row and one data row: new plate and folder, empty label and color, then the text,
    // with CRLF line ends.
    f.write("页签,文件夹,标签名称,标签颜色,话术内容\r\n新页签,新目录,,,你好\r\n");
    f.close();
    LibraryFileDialogHooks().openImportFile = [&](QWidget*) { return csv; };
    int seenEnabled = -1;
    // The zero-delay timer fires inside the event loop the import turns, so it samples the client
    // area mid-import. A value of -1 would mean it never fired during trigger().
    QTimer::singleShot(0, [&] { seenEnabled = window->fromClientArea()->isEnabled() ? 1 : 0; });
    ASSERT_NE(action(cmds->popmExportInport, "MenuItem2"), nullptr);
    action(cmds->popmExportInport, "MenuItem2")->trigger();
    EXPECT_EQ(seenEnabled, 0);
    // Once the import is over, the client area is enabled again.
    EXPECT_TRUE(window->fromClientArea()->isEnabled());
    EXPECT_EQ(sel().CurPlate.name, QStringLiteral("新页签"));
    EXPECT_EQ(sink.calls().last().text, QStringLiteral("导入成功!"));
    QStringList buttons;
    for (QToolButton* b : window->plateButtons())
        buttons << b->text();
    EXPECT_TRUE(buttons.contains(QStringLiteral("新页签"))) << qPrintable(buttons.join(","));
    awaitLogs(1);
}

// A folder or a FIFO chosen in the import's file dialog is refused with the
// reason, not passed over without a word.
TEST_F(LibraryFiles, AChosenFolderOrFifoIsRefusedWithTheReason)
{
    const QString fifo = files.path() + QStringLiteral("/fifo.xlsx");
    ASSERT_TRUE(MakeFifo(fifo));
    const QString folder = files.path() + QStringLiteral("/folder.data");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Both kinds of path must be refused the same way; SCOPED_TRACE names the path that failed.
    for (const QString& chosen : {fifo, folder}) {
        SCOPED_TRACE(qPrintable(chosen));
        sink.clear();
        // Captures chosen by reference, which holds because trigger() runs inside the same
        // iteration.
        LibraryFileDialogHooks().openImportFile = [&](QWidget*) { return chosen; };
        action(cmds->popmExportInport, "MenuItem2")->trigger();
        // Exactly one message, the refusal, and no second message after it.
        ASSERT_EQ(sink.callCount(), 1);
        EXPECT_EQ(sink.calls()[0].text, QStringLiteral("文件格式不正确或文件错误，不能导入!\r\n不是普通文件"));
        EXPECT_TRUE(window->fromClientArea()->isEnabled());
    }
    // Neither choice got as far as creating a plate on the server.
    EXPECT_TRUE(server.requestsTo(QStringLiteral("/api/chat/addPlateInfo")).isEmpty());
}

TEST_F(LibraryFiles, TheTemplateOverAnExistingFileAsksAndCancelSendsNothing)
{
    const QString target = files.path() + QStringLiteral("/t.xls");
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // "mine" marks the existing file, so the last check can show it was not overwritten.
    f.write("mine");
    f.close();
    LibraryFileDialogHooks().saveFile = [&](QWidget*, const QString& name, const QString&, const QString&) {
        EXPECT_EQ(name, QStringLiteral("Velquora导入模板.xls"));
        return target;
    };
    // The overwrite question is answered no.
    sink.queueAnswers({false});
    ASSERT_NE(action(cmds->popmExportInport, "x1"), nullptr);
    action(cmds->popmExportInport, "x1")->trigger();
    ASSERT_EQ(sink.callCount(), 1);
    EXPECT_EQ(sink.calls()[0].text, QStringLiteral("文件已存在，是否覆盖？"));
    // Cancelling sends no request of any kind.
    EXPECT_TRUE(server.requests().isEmpty());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("mine"));
}

// Issue: the end of the program asked for during an import (a termination
// signal, the tray's quit, the multi-login message) left the import loop
// running on: it has to end at its next row, every window of ours has to go
// at once and the program has to end within a few seconds.
TEST_F(LibraryFiles, TheStopEndsALongImportAtItsNextRowAndTheProgramWithinSeconds)
{
    // The window reads the API base from the settings, as at every start.
    WriteIniString(SettingsIniPath, QStringLiteral("Main"), QStringLiteral("GateWay"), server.baseUrl());
    window->hooks().signInStandIn = [] { return int(QDialog::Accepted); };
    // The window goes through its full creation before the import, and must report Created.
    ASSERT_EQ(window->FormCreate(), TFrmmaintamsel::CreateResult::Created);
    window->show();
    int ended = 0;
    QObject::connect(window.get(), &TFrmmaintamsel::programEnded, [&ended] { ++ended; });

    const QString csv = files.path() + QStringLiteral("/long.csv");
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("页签,文件夹,标签名称,标签颜色,话术内容\r\n");
    // 300 rows, all in plate 长导入 and folder 目录, each giving one addChatContent request.
    for (int i = 0; i < 300; ++i)
        f.write(QStringLiteral("长导入,目录,,1,话术%1\r\n").arg(i).toUtf8());
    f.close();
    const QString route = QStringLiteral("/api/chat/addChatContent");
    devserver::Failure slow;
    slow.kind = devserver::FailureKind::Delay;
    slow.delayMs = 300;
    // Up to 1000 following requests on the route are held for 300 ms each, so the 300 rows would
    // take about 90 s. The import is therefore still running when the stop comes.
    server.failNext(route, slow, 1000);
    const int before = LibraryStore::count(server, QStringLiteral("contents"), QStringLiteral("demo"));
    LibraryFileDialogHooks().openImportFile = [&](QWidget*) { return csv; };

    // After a few replies the end is asked for, as the termination signal
    // asks for it.
    int sentAtStop = -1;
    QElapsedTimer sinceStop;
    QTimer watch;
    // Polled every 10 ms. The first time at least four content requests have arrived, it records
    // the count, starts the stopwatch and asks to quit. A non-negative sentAtStop keeps it from
    // firing twice.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (sentAtStop < 0 && server.requestsTo(route).size() >= 4) {
            sentAtStop = int(server.requestsTo(route).size());
            sinceStop.start();
            window->requestQuit();
        }
    });
    watch.start(10);
    action(cmds->popmExportInport, "MenuItem2")->trigger();
    QElapsedTimer limit;
    limit.start();
    // Waits up to 20 s for programEnded; the checks below decide whether the end came in time.
    while (ended == 0 && limit.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    watch.stop();
    QStringList said;
    for (const auto& call : sink.calls())
        said << call.text.left(80);
    // On failure, the first 80 characters of each message and the request count help to tell why.
    ASSERT_GE(sentAtStop, 4) << qPrintable(said.join(" | ")) << " sent " << server.requestsTo(route).size();
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(window->stopped());
    // Under 3 s from the quit request to the end.
    EXPECT_LT(sinceStop.elapsed(), 3000);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << qPrintable(w->objectName());

    // No reply is sent after the stop; the one under way then is created or
    // not (the session ends meanwhile), and nothing follows.
    QThread::msleep(800);
    // 800 ms later, not one further request has been sent.
    EXPECT_EQ(server.requestsTo(route).size(), sentAtStop);
    const int created = LibraryStore::count(server, QStringLiteral("contents"), QStringLiteral("demo")) - before;
    // With 5 sent at the stop, 4 or 5 contents are created: the reply under way may or may not be
    // stored.
    EXPECT_GE(created, sentAtStop - 1);
    EXPECT_LE(created, sentAtStop);
    QThread::msleep(500);
    // A further 500 ms adds no content.
    EXPECT_EQ(LibraryStore::count(server, QStringLiteral("contents"), QStringLiteral("demo")) - before, created);
    // Drops whatever delays are still queued on the route.
    server.clearFailures();
}

// Issue: right after a .data import the tree showed one plate while the
// current plate said another, so renaming a folder shown in the tree was
// refused ("目录不存在").
TEST_F(LibraryFiles, AfterADataImportTheButtonsTheTreeAndTheCurrentPlateAgree)
{
    const QString dataPath = files.path() + QStringLiteral("/p2.data");
    window->showbtnmain2(0, QStringLiteral("p2"));
    LibraryFileDialogHooks().saveFile = [&](QWidget*, const QString&, const QString&, const QString&) {
        return dataPath;
    };
    // Exports plate p2 to a .data file for the import below.
    action(cmds->pmplate, "N16")->trigger();
    ASSERT_TRUE(QFileInfo(dataPath).isFile());
    window->showbtnmain2(0, QStringLiteral("p1"));
    // p1 and its folder are selected, so a stale selection after the import would still point at
    // p1.
    sel().CurFolder = {QStringLiteral("目录1"), QStringLiteral("p1f"), 1};

    LibraryFileDialogHooks().openImportFile = [&](QWidget*) { return dataPath; };
    action(cmds->popmExportInport, "MenuItem2")->trigger();
    QString imported;
    // The import must add a plate named 板块21, whose number is looked up by that name.
    ASSERT_TRUE(window->PlateNoOfName(QStringLiteral("板块21"), imported));
    EXPECT_EQ(sel().CurPlate.no, imported);
    EXPECT_EQ(sel().s_PlateNo, imported);
    QString checked;
    for (QToolButton* b : window->plateButtons())
        if (b->isChecked())
            checked = b->text();
    EXPECT_EQ(checked, QStringLiteral("板块21"));

    // A folder shown in the tree is renamed as the menu does it.
    auto* view = window->findChild<TReplyTreeView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_GT(view->model()->rowCount(), 0);
    // The node under the centre of the first row, as a click there would find it.
    const TMlvr_mxrDataRec* node = view->nodeAt(view->visualRect(view->model()->index(0, 0)).center());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->plateNo, imported);
    // The current folder is taken from the node, as the context menu takes it.
    sel().CurFolder = {node->folderName, node->folderNo, node->fsort};
    sink.clear();
    // Queued before the command: when TFrmAdd opens, the driver types the new name and presses OK.
    driver.on("TFrmAdd").type(QStringLiteral("lbledt1"), QStringLiteral("改名目录")).press(QStringLiteral("mbtnok"));
    cmds->NforderedtClick();
    for (const auto& call : sink.calls())
        EXPECT_NE(call.text, QStringLiteral("目录不存在"));
    // Exactly one rename request reached the server.
    ASSERT_EQ(server.requestsTo(QStringLiteral("/api/chat/updateFolderInfo")).size(), 1);
    bool renamed = false;
    MemTable folders(dm.cdsfolder);
    // The local folder table must hold the new name after the rename.
    for (folders.First(); !folders.Eof(); folders.Next())
        renamed |= folders.FieldByName(QStringLiteral("folderName")).AsString() == QStringLiteral("改名目录");
    EXPECT_TRUE(renamed);
}

} // namespace
