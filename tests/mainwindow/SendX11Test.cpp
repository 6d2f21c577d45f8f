// End to end under Xvfb and openbox: the signed-in panel docks beside the
// fake chat client, and a click on a reply's send icon delivers the
// client's clipboard format and send key to it.

#include "TestEnv.h"

#include "chatclient/ChatTarget.h"
#include "chatclient/ClipboardPayloads.h"
#include "FakeChatProcess.h"
#include "data/FlookupDM.h"
#include "mainwindow/Frmmaintamsel.h"
#include "net/GBusiness.h"
#include "core/Gcommon.h"
#include "core/IniFile.h"
#include "LibraryApi.h"
#include "net/LibraryLoad.h"
#include "mainwindow/LibraryRecords.h"
#include "core/Logger.h"
#include "mainwindow/MainWindowWiring.h"
#include "RecordingMessageSink.h"
#include "mainwindow/ReplyTree.h"
#include "mainwindow/ReplyTreeModel.h"
#include "SessionApi.h"
#include "data/UserHabits.h"
#include "core/WorkerPool.h"
#include "X11Session.h"
#include "platform/Input.h"
#include "platform/Platform.h"

#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// A one-pixel PNG.
const QByteArray kPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");

struct SendX11Test : ::testing::Test {
    ScopedTestHome home;
    RecordingMessageSink sink;
    devserver::DevServer server;
    TFlookupDM dm;
    WorkerPool workers{2};
    std::unique_ptr<TLogger> logger;
    std::unique_ptr<TFrmmaintamsel> window;
    vqtest::FakeChatProcess chat;
    QString picture;

    void SetUp() override
    {
        VQ_REQUIRE_X11();
        QString error;
        ASSERT_TRUE(server.start(&error)) << qPrintable(error);
        devserver::SessionStore::install(server);
        ASSERT_TRUE(devserver::SessionStore::seedDemo(server));
        devserver::LibraryStore::install(server);
        qputenv("VELQUORA_CA_FILE", QFile::encodeName(server.caFile()));

        InitGlobalPaths(home.home());
        logger = std::make_unique<TLogger>(LogFolderOf(DataPath));
        AppLogger = logger.get();
        WriteIniString(SettingsIniPath, QStringLiteral("Main"), QStringLiteral("GateWay"), server.baseUrl());
        FlookupDM = &dm;
        AttachEnabled = true;
        UniversalAttach = false;
        CurTarget.set(targetinfo());

        // One reply: a line of text and a picture kept with the program.
        picture = TmpPath + QStringLiteral("/hello.png");
        WriteTestFile(picture, kPng);
        const QString store = QStringLiteral("demo");
        devserver::LibraryStore::clearLibrary(server, store);
        ASSERT_TRUE(devserver::LibraryStore::addPlate(server, store, QStringLiteral("7001"), QStringLiteral("常用"), 1));
        ASSERT_TRUE(devserver::LibraryStore::addFolder(server, store, QStringLiteral("7101"), QStringLiteral("7001"),
                                                       QStringLiteral("问候"), 1));
        devserver::LibraryContent reply;
        reply.contentNo = QStringLiteral("7201");
        reply.folderNo = QStringLiteral("7101");
        reply.sort = 1;
        reply.content = QStringLiteral("hello");
        reply.contentHtml = QStringLiteral("<p>hello</p><p><img src=\"%1\"></p>").arg(QUrl::fromLocalFile(picture).toString());
        ASSERT_TRUE(devserver::LibraryStore::addContent(server, store, reply));
    }

    void TearDown() override
    {
        window.reset();
        settle();
        CurTarget.set(targetinfo());
        FlookupDM = nullptr;
        AppLogger = nullptr;
        LoginToken.clear();
        CurrentUser = Tusrinfo();
        qunsetenv("VELQUORA_CA_FILE");
    }

    // Signs in as the demo user (no sign-in window), loads the library and
    // shows the panel with the program's own wiring.
    void startPanel()
    {
        window = std::make_unique<TFrmmaintamsel>(MainWindowHooks());
        window->workerPool = &workers;
        window->signInStandIn = [this] {
            LoginToken = devserver::SessionStore::issueToken(server, QStringLiteral("demo"));
            GetUserInfi();
            return LoadAllChatData(true) ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
        ASSERT_EQ(window->FormCreate(), TFrmmaintamsel::CreateResult::Created);
        window->show();
        ASSERT_TRUE(waitFor([this] { return window->isShowedFinished; }));
    }

    void startChat(const QString& cls, const QString& title, const QString& exe)
    {
        vqtest::FakeChatOptions options;
        options.className = cls;
        options.title = title;
        options.geometry = QRect(120, 100, 640, 520);
        options.executableName = exe;
        QString why;
        ASSERT_TRUE(chat.start(options, &why)) << why.toStdString();
        // On a loaded machine the window manager may still be giving the
        // focus to our panel after the client asked for it: ask again.
        ASSERT_TRUE(waitFor([this] {
            platform::Windows& windows = platform::current().windows();
            const bool docked = CurTarget.snapshot().hwnd == chat.windowId() && window->isVisible();
            if (!docked && windows.foreground() != chat.windowId())
                windows.activate(chat.windowId());
            return docked;
        }));
        settle(300);
    }

    // The reply's row in the tree, expanded and visible.
    QModelIndex replyRow()
    {
        auto* view = qobject_cast<QTreeView*>(window->replyTree());
        if (!view)
            return {};
        QModelIndex found;
        waitFor([&] {
            const QAbstractItemModel* model = view->model();
            for (int f = 0; f < model->rowCount() && !found.isValid(); ++f) {
                const QModelIndex folder = model->index(f, 0);
                view->expand(folder);
                if (model->rowCount(folder) > 0)
                    found = model->index(0, 0, folder);
            }
            return found.isValid();
        });
        if (found.isValid())
            view->scrollTo(found);
        settle();
        return found;
    }

    // Clicks the row's send icon (or double-clicks the row beside it) with
    // the real pointer.
    void clickRow(const QModelIndex& row, bool twice)
    {
        auto* view = qobject_cast<QTreeView*>(window->replyTree());
        const QRect cell = view->visualRect(row);
        const int x = twice ? TReplyTree::sendIconWidth() + 40 : 5 + TReplyTree::sendIconWidth() / 2;
        const QPoint inViewport(x, cell.center().y());
        const QPoint logical = view->viewport()->mapToGlobal(inViewport);
        const qreal ratio = view->devicePixelRatioF();
        const QPoint physical(qRound(logical.x() * ratio), qRound(logical.y() * ratio));
        platform::Input& input = platform::current().input();
        input.mouseMove(physical);
        input.wait(50);
        for (int i = 0; i < (twice ? 2 : 1); ++i) {
            input.mouseButton(platform::Input::LeftButton, true);
            input.mouseButton(platform::Input::LeftButton, false);
            input.wait(twice ? 30 : 50);
        }
    }

    std::string dump()
    {
        auto* view = qobject_cast<QTreeView*>(window->replyTree());
        const QRect cell = view->visualRect(replyRow());
        QString out = CurContent.contentHtml + QLatin1Char('\n')
            + QStringLiteral("window %1 visible %2 cell %3,%4 %5x%6 viewport at %7,%8 fg %9 chat %10\n")
                  .arg(window->geometry().x()).arg(window->isVisible()).arg(cell.x()).arg(cell.y()).arg(cell.width())
                  .arg(cell.height()).arg(view->viewport()->mapToGlobal(QPoint()).x()).arg(view->viewport()->mapToGlobal(QPoint()).y())
                  .arg(platform::current().windows().foreground()).arg(chat.windowId());
        for (const auto& c : sink.calls())
            out += c.function + QLatin1Char(' ') + c.title + QLatin1Char('|') + c.text + QLatin1Char('\n');
        return out.toStdString();
    }

    // The fake client's key presses (Qt keys) after its first paste.
    static QList<int> pressedAfterPaste(const QList<QJsonObject>& events)
    {
        QList<int> keys;
        bool pasted = false;
        for (const QJsonObject& e : events) {
            if (e.value("event").toString() == QLatin1String("paste"))
                pasted = true;
            else if (pasted && e.value("event").toString() == QLatin1String("key")
                     && e.value("type").toString() == QLatin1String("press"))
                keys << e.value("key").toInt();
        }
        return keys;
    }

    // The formats of the client's paste, name -> bytes.
    static QMap<QString, QByteArray> pasteFormats(const QJsonObject& paste)
    {
        QMap<QString, QByteArray> out;
        for (const QJsonValue& f : paste.value("formats").toArray())
            out.insert(f.toObject().value("name").toString(),
                       QByteArray::fromHex(f.toObject().value("hex").toString().toLatin1()));
        return out;
    }
};

TEST_F(SendX11Test, SendIconPastesWeChatsFormatAfterAClickIntoTheInputBoxThenAltS)
{
    startPanel();
    startChat(QStringLiteral("WeChatMainWndForPC"), QStringLiteral("微信"), QStringLiteral("WeChat.exe"));
    const targetinfo target = CurTarget.snapshot();
    const QRect frame = platform::current().windows().rect(chat.windowId());
    const int dpi = qRound(GetFormDpi(window.get()) * window->devicePixelRatioF());
    EXPECT_EQ(QPoint(target.btnx, target.btny),
              QPoint(frame.x() + frame.width() / 2, frame.y() + frame.height() - qRound(dpi / 96.0 * 70)));
    const QModelIndex row = replyRow();
    ASSERT_TRUE(row.isValid());

    chat.forgetEvents();
    clickRow(row, false);
    QJsonObject paste;
    ASSERT_TRUE(chat.waitForEvent(QStringLiteral("paste"), 15000, &paste)) << chat.output().toStdString() << dump();
    ASSERT_TRUE(waitFor([this] { return pressedAfterPaste(chat.events()).contains(Qt::Key_S); }, 15000));

    // The click into the input box came first, at the saved point.
    QJsonObject click;
    ASSERT_TRUE(chat.waitForEvent(QStringLiteral("click"), 100, &click));
    EXPECT_EQ(QPoint(click.value("x").toInt(), click.value("y").toInt()), QPoint(target.btnx, target.btny));

    QString payload;
    bool stop = false;
    BuildWeChatRichEditPayload(CurContent.contentHtml, payload, stop);
    ASSERT_FALSE(payload.isEmpty());
    const QMap<QString, QByteArray> formats = pasteFormats(paste);
    EXPECT_EQ(formats.keys(), QStringList{QStringLiteral("WeChat_RichEdit_Format")});
    EXPECT_EQ(formats.value(QStringLiteral("WeChat_RichEdit_Format")), payload.toUtf8() + QByteArray(1, '\0'));
    // Alt+S: Alt held, S pressed.
    const QList<int> keys = pressedAfterPaste(chat.events());
    EXPECT_TRUE(keys.contains(Qt::Key_Alt)) << keys.size();
}

TEST_F(SendX11Test, WeComGetsCfHtmlAndADoubleClickOnlyPastes)
{
    startPanel();
    startChat(QStringLiteral("WeWorkWindow"), QStringLiteral("企业微信"), QStringLiteral("WXWork.exe"));
    ASSERT_EQ(CurTarget.snapshot().kind, 28);
    const QModelIndex row = replyRow();
    ASSERT_TRUE(row.isValid());

    chat.forgetEvents();
    clickRow(row, false);
    QJsonObject paste;
    ASSERT_TRUE(chat.waitForEvent(QStringLiteral("paste"), 15000, &paste)) << chat.output().toStdString();
    ASSERT_TRUE(waitFor([this] { return pressedAfterPaste(chat.events()).contains(Qt::Key_S); }, 15000));
    const QMap<QString, QByteArray> formats = pasteFormats(paste);
    ASSERT_TRUE(formats.contains(QStringLiteral("HTML Format"))) << formats.keys().join(',').toStdString();
    EXPECT_EQ(formats.value(QStringLiteral("HTML Format")).toStdString(), (BuildCfHtml(CurContent.contentHtml).toUtf8() + QByteArray(1, 0)).toStdString());

    // A double-click pastes and presses no send key.
    settle(600);
    chat.forgetEvents();
    clickRow(row, true);
    ASSERT_TRUE(chat.waitForEvent(QStringLiteral("paste"), 15000)) << chat.output().toStdString();
    settle(800);
    EXPECT_FALSE(pressedAfterPaste(chat.events()).contains(Qt::Key_S));
}

} // namespace
