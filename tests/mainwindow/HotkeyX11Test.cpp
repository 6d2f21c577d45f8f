// End to end under Xvfb and openbox: the signed-in panel docks beside the
// fake chat client as WeChat; holding the demo reply's Ctrl+F5 there (with
// either Ctrl key) shows the call-out over the client, letting go sends the
// reply once; Alt+Z with the right Alt clicks into the search bar.

#include "PanelX11Test.h"

#include "chatclient/ClipboardPayloads.h"
#include "chatclient/HotkeyResult.h"
#include "mainwindow/Docking.h"
#include "SessionApi.h"
#include "platform/Input.h"

#include <QJsonArray>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

// The demo reply with the hotkey Ctrl+F5.
const QString kDemoHtml = QStringLiteral("<P>您好，欢迎光临！有什么可以帮您？</P>");

// The demo library, whose reply has a hotkey; the user's hotkey mode set
// on the server before the panel starts; one WeChat at 800x560.
struct HotkeyX11Test : PanelX11Test {
    int mode = 1;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PanelX11Test::SetUp());
        ASSERT_TRUE(devserver::LibraryStore::seedDemo(server));
        HideHotkeyResult(true);
        HotkeyResultShown = 0;
    }

    // No key stays held, no call-out stays up, hotkeys off for the next test.
    void TearDown() override
    {
        platform::Input& input = platform::current().input();
        for (int key : {116, 17, 163, 90, 165})
            input.keyUp(key);
        closePanel();
        HideHotkeyResult(true);
        HotkeyResultShown = 0;
        HotkeyMode = 0;
        PanelX11Test::TearDown();
    }

    void startPanel()
    {
        // The user has hotkeys on.
        devserver::SessionStore::setHabits(server, QStringLiteral("demo"),
                                           QStringLiteral("{\"hotKeySetup\":\"%1\"}").arg(mode).toUtf8(), false);
        PanelX11Test::startPanel();
    }

    void startChat()
    {
        vqtest::FakeChatOptions options;
        options.className = QStringLiteral("WeChatMainWndForPC");
        options.title = QStringLiteral("微信");
        options.geometry = QRect(120, 100, 800, 560);
        options.executableName = QStringLiteral("WeChat.exe");
        // In front as well: the hotkeys act on the front window only.
        ASSERT_NO_FATAL_FAILURE(dockChat(options, [this] {
            return dockedToChat() && platform::current().windows().foreground() == chat.windowId();
        }));
        settle(300);
    }

    // Holds Ctrl+F5 (Ctrl: 17 the left key, 163 the right one) for at
    // least 600 ms, and until `until` holds (at most `maxMs`); then lets
    // go. What `until` said.
    bool holdCtrlF5(const std::function<bool()>& until, int maxMs = 10000, int ctrl = 17)
    {
        platform::Input& input = platform::current().input();
        input.keyDown(ctrl);
        input.keyDown(116);
        settle(600);
        const bool seen = waitFor(until, maxMs);
        input.keyUp(116);
        input.keyUp(ctrl);
        return seen;
    }

    // What the hotkey tick decides on, for failure messages.
    QString state()
    {
        platform::Platform& os = platform::current();
        QStringList keys;
        for (int k : os.input().pressedKeys())
            keys << QString::number(k);
        int rows = 0;
        {
            std::lock_guard<std::mutex> lock(dm.HotkeyContentLock);
            rows = dm.HotkeyContentData.RecordCount();
        }
        return QStringLiteral("mode %1 target %2 chat %3 front %4 keys %5 rows %6")
            .arg(HotkeyMode.load())
            .arg(window->selection().CurTarget.snapshot().hwnd)
            .arg(chat.windowId())
            .arg(os.windows().foreground())
            .arg(keys.join(u','))
            .arg(rows);
    }

    int countEvents(const QString& name)
    {
        int n = 0;
        for (const QJsonObject& e : chat.events())
            n += e.value("event").toString() == name ? 1 : 0;
        return n;
    }
};

TEST_F(HotkeyX11Test, HeldCtrlF5ShowsTheCalloutOverTheClientAndTheReleaseSendsOnce)
{
    for (int m : {1, 2}) {
        SCOPED_TRACE(m);
        mode = m;
        if (!window)
            startPanel();
        // The settings page's hotkey switch, for the second round.
        HotkeyMode = m;
        if (chat.windowId() == 0)
            startChat();
        platform::current().windows().activate(chat.windowId());
        ASSERT_TRUE(waitFor([this] { return platform::current().windows().foreground() == chat.windowId(); }));
        chat.forgetEvents();

        QRect shownAt;
        QString seen;
        ASSERT_TRUE(holdCtrlF5([&] {
            if (IsHotkeyResultShowing())
                shownAt = FhotKeyResult->geometry();
            seen = state();
            return IsHotkeyResultShowing();
        })) << seen.toStdString();
        EXPECT_EQ(FhotKeyResult->pnltitle->text(), QStringLiteral("热键 Ctrl+F5 呼出"));
        EXPECT_EQ(FhotKeyResult->pnllabelName->text(), QStringLiteral("欢迎语"));
        const QRect client = window->docking().logicalOf(platform::current().windows().rect(chat.windowId()));
        EXPECT_LE(std::abs(shownAt.center().x() - client.center().x()), 2) << shownAt.x() << " " << client.x();
        EXPECT_LE(std::abs(shownAt.center().y() - client.center().y()), 2) << shownAt.y() << " " << client.y();

        QJsonObject paste;
        ASSERT_TRUE(chat.waitForEvent(QStringLiteral("paste"), 15000, &paste)) << chat.output().toStdString();
        if (m == 1) {
            ASSERT_TRUE(waitFor([this] { return pressedAfterPaste(chat.events()).contains(Qt::Key_S); }, 15000));
        }
        settle(1500);
        EXPECT_FALSE(IsHotkeyResultShowing());
        EXPECT_EQ(countEvents(QStringLiteral("paste")), 1);
        EXPECT_GE(countEvents(QStringLiteral("click")), 1);

        QString payload;
        bool stop = false;
        BuildWeChatRichEditPayload(kDemoHtml, payload, stop);
        ASSERT_FALSE(payload.isEmpty());
        bool found = false;
        for (const QJsonValue& f : paste.value("formats").toArray()) {
            if (f.toObject().value("name").toString() == QLatin1String("WeChat_RichEdit_Format")) {
                found = true;
                EXPECT_EQ(QByteArray::fromHex(f.toObject().value("hex").toString().toLatin1()),
                          payload.toUtf8() + QByteArray(1, '\0'));
            }
        }
        EXPECT_TRUE(found);
        const QList<int> keys = pressedAfterPaste(chat.events());
        if (m == 1) {
            EXPECT_TRUE(keys.contains(Qt::Key_Alt));
            EXPECT_TRUE(keys.contains(Qt::Key_S));
        } else {
            EXPECT_FALSE(keys.contains(Qt::Key_S));
        }
        settle(500);
    }
}

// The right Ctrl is Ctrl as well: the Ctrl+F5 reply is called out and sent
// once, and no reply whose hotkey is F5 alone goes out instead.
TEST_F(HotkeyX11Test, RightCtrlF5ShowsTheCalloutAndTheReleaseSendsOnce)
{
    startPanel();
    startChat();
    platform::current().windows().activate(chat.windowId());
    ASSERT_TRUE(waitFor([this] { return platform::current().windows().foreground() == chat.windowId(); }));
    chat.forgetEvents();

    QString seen;
    ASSERT_TRUE(holdCtrlF5(
        [&] {
            seen = state();
            return IsHotkeyResultShowing();
        },
        10000, 163))
        << seen.toStdString();
    EXPECT_EQ(FhotKeyResult->pnltitle->text(), QStringLiteral("热键 Ctrl+F5 呼出"));
    ASSERT_TRUE(chat.waitForEvent(QStringLiteral("paste"), 15000)) << chat.output().toStdString();
    ASSERT_TRUE(waitFor([this] { return pressedAfterPaste(chat.events()).contains(Qt::Key_S); }, 15000));
    settle(1500);
    EXPECT_FALSE(IsHotkeyResultShowing());
    EXPECT_EQ(countEvents(QStringLiteral("paste")), 1);
}

// Right Alt + Z over the chat client clicks into the search bar's edit.
TEST_F(HotkeyX11Test, RightAltZFocusesTheSearchBar)
{
    startPanel();
    startChat();
    QWidget* bar = window->searchBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(waitFor([bar] { return bar->isVisible(); })) << "the search bar shows beside WeChat";
    platform::Input& input = platform::current().input();
    platform::current().windows().activate(chat.windowId());
    ASSERT_TRUE(waitFor([this] { return platform::current().windows().foreground() == chat.windowId(); }));
    input.keyDown(165);
    input.keyDown(90);
    const bool focused = waitFor([bar] { return bar->isActiveWindow() && bar->focusWidget()
                                                 && bar->focusWidget()->inherits("QLineEdit"); },
                                 5000);
    input.keyUp(90);
    input.keyUp(165);
    EXPECT_TRUE(focused) << state().toStdString();
}

TEST_F(HotkeyX11Test, NothingWhileAnotherWindowIsInFront)
{
    startPanel();
    startChat();
    vqtest::FakeChatProcess other;
    vqtest::FakeChatOptions options;
    options.className = QStringLiteral("SomeEditor");
    options.title = QStringLiteral("Editor");
    options.geometry = QRect(300, 200, 500, 400);
    QString why;
    ASSERT_TRUE(other.start(options, &why)) << why.toStdString();
    ASSERT_TRUE(waitFor([&] {
        platform::Windows& windows = platform::current().windows();
        if (windows.foreground() != other.windowId())
            windows.activate(other.windowId());
        return windows.foreground() == other.windowId();
    }));
    // Still attached to the chat client, hotkeys on.
    ASSERT_EQ(window->selection().CurTarget.snapshot().hwnd, chat.windowId());
    ASSERT_EQ(HotkeyMode.load(), 1);
    {
        std::lock_guard<std::mutex> lock(dm.HotkeyContentLock);
        ASSERT_GT(dm.HotkeyContentData.RecordCount(), 0);
    }
    chat.forgetEvents();
    other.forgetEvents();

    bool everShown = false;
    holdCtrlF5([&] {
        everShown = everShown || IsHotkeyResultShowing();
        return false;
    }, 1500);
    settle(1000);
    EXPECT_FALSE(everShown);
    EXPECT_EQ(countEvents(QStringLiteral("paste")), 0);
    for (const QJsonObject& e : other.events())
        EXPECT_NE(e.value("event").toString(), QStringLiteral("paste"));
}

} // namespace
