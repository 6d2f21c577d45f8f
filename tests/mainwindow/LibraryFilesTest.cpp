// The main window's export and import commands on the local API server:
// the menu items, the export dialog's choice, the window during an import
// and the template download's overwrite question.

#include "mainwindow/Frmmaintamsel.h"
#include "mainwindow/FrmmaintamselLibraryFiles.h"
#include "mainwindow/LibraryCommands.h"
#include "mainwindow/LibraryRecords.h"
#include "mainwindow/MainWindowWiring.h"
#include "mainwindow/ReplyTree.h"

#include "core/Gcommon.h"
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
#include "LibraryApi.h"
#include "SessionApi.h"
#include "platform/sim/SimPlatform.h"

#include <QAction>
#include <QDir>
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

const QString kDemoUserId = QStringLiteral("9007199254740993");

struct LibraryFiles : ::testing::Test {
    ScopedTestHome home;
    platform::sim::SimPlatform& sim = FreshSimPlatform();
    DevServer server;
    RecordingMessageSink sink;
    TFlookupDM dm;
    WorkerPool workers{2};
    ModalDialogDriver driver;
    QTemporaryDir files;
    std::unique_ptr<TFrmmaintamsel> window;
    TLibraryCommands* cmds = nullptr;
    LibraryFileDialogs savedDialogs = LibraryFileDialogHooks();

    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(server.start(&error)) << qPrintable(error);
        SessionStore::install(server);
        ASSERT_TRUE(SessionStore::seedDemo(server));
        LibraryStore::install(server);
        LibraryStore::clearLibrary(server, QStringLiteral("demo"));
        qputenv("VELQUORA_CA_FILE", QFile::encodeName(server.caFile()));
        InitGlobalPaths(home.home());
        QDir().mkpath(TmpPath);
        ApiBaseUrl = server.baseUrl();
        MacAddress = QStringLiteral("00-1A-2B-3C-4D-5E");
        CurrentLinkServerType = 1;
        ApiHttpLimits() = ApiLineLimits();
        LoginToken = SessionStore::issueToken(server, QStringLiteral("demo"));
        CurrentUser = Tusrinfo();
        CurrentUser.userId = kDemoUserId;
        FlookupDM = &dm;
        TeamLibrarySelected = false;
        SelectedPlateIndex = -1;
        CurPlate = Tpalterecord();
        sink.answer = true;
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
        ASSERT_TRUE(LoadAllChatData(true));
        window = std::make_unique<TFrmmaintamsel>(MainWindowHooks());
        window->workerPool = &workers;
        window->resize(350, 640);
        window->show();
        cmds = TLibraryCommands::of(window.get());
        ASSERT_NE(cmds, nullptr);
        window->showbtnmain2(0, QStringLiteral("p1"));
        server.clearRequests();
    }

    void TearDown() override
    {
        LibraryFileDialogHooks() = savedDialogs;
        window.reset();
        FlookupDM = nullptr;
        qunsetenv("VELQUORA_CA_FILE");
        ApiBaseUrl.clear();
        LoginToken.clear();
        CurrentUser = Tusrinfo();
        TeamLibrarySelected = false;
        SelectedPlateIndex = -1;
        CurPlate = Tpalterecord();
    }

    QAction* action(QMenu* menu, const char* name) { return TLibraryCommands::item(menu, QLatin1String(name)); }

    // Waits until `count` operation logs (posted to a worker, which reads
    // the session while it sends) reached the server and were answered.
    void awaitLogs(int count)
    {
        for (int i = 0; i < 400; ++i) {
            int answered = 0;
            for (const auto& r : server.requestsTo(QStringLiteral("/api/chat/operateLog")))
                answered += r.status != 0;
            if (answered >= count)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 25);
            QThread::msleep(25);
        }
        QThread::msleep(100);
    }
};

TEST_F(LibraryFiles, TheSpreadsheetExportWritesThePlatesInTheDialogsOrderAndTheDataExportTheSelectedPlate)
{
    const QString sheetPath = files.path() + QStringLiteral("/out.zip");
    QString caption;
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
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].cells.value(0), QStringLiteral("板块2"));
    EXPECT_EQ(rows[2].cells.value(0), QStringLiteral("板块1"));
    EXPECT_FALSE(window->panDataProgressBar->isVisible());

    // The .data export takes the plate selected in the window.
    window->showbtnmain2(0, QStringLiteral("p2"));
    QString proposed;
    const QString dataPath = files.path() + QStringLiteral("/out.data");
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
    awaitLogs(2);
}

TEST_F(LibraryFiles, AnImportRunsWithTheClientAreaOffAndSelectsTheNewPlate)
{
    const QString csv = files.path() + QStringLiteral("/in.csv");
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("页签,文件夹,标签名称,标签颜色,话术内容\r\n新页签,新目录,,,你好\r\n");
    f.close();
    LibraryFileDialogHooks().openImportFile = [&](QWidget*) { return csv; };
    int seenEnabled = -1;
    QTimer::singleShot(0, [&] { seenEnabled = window->fromClientArea()->isEnabled() ? 1 : 0; });
    ASSERT_NE(action(cmds->popmExportInport, "MenuItem2"), nullptr);
    action(cmds->popmExportInport, "MenuItem2")->trigger();
    EXPECT_EQ(seenEnabled, 0);
    EXPECT_TRUE(window->fromClientArea()->isEnabled());
    EXPECT_EQ(CurPlate.name, QStringLiteral("新页签"));
    EXPECT_EQ(sink.calls().last().text, QStringLiteral("导入成功!"));
    QStringList buttons;
    for (QToolButton* b : window->plateButtons())
        buttons << b->text();
    EXPECT_TRUE(buttons.contains(QStringLiteral("新页签"))) << qPrintable(buttons.join(","));
    awaitLogs(1);
}

TEST_F(LibraryFiles, TheTemplateOverAnExistingFileAsksAndCancelSendsNothing)
{
    const QString target = files.path() + QStringLiteral("/t.xls");
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("mine");
    f.close();
    LibraryFileDialogHooks().saveFile = [&](QWidget*, const QString& name, const QString&, const QString&) {
        EXPECT_EQ(name, QStringLiteral("Velquora导入模板.xls"));
        return target;
    };
    sink.queueAnswers({false});
    ASSERT_NE(action(cmds->popmExportInport, "x1"), nullptr);
    action(cmds->popmExportInport, "x1")->trigger();
    ASSERT_EQ(sink.callCount(), 1);
    EXPECT_EQ(sink.calls()[0].text, QStringLiteral("文件已存在，是否覆盖？"));
    EXPECT_TRUE(server.requests().isEmpty());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("mine"));
}

} // namespace
