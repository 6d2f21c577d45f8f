/*
 * Drives the sim desktop backend through the generic windows, input and clipboard interfaces. Each
 * test checks both the answers and the sim's own state: its window map, journal, paste records and
 * held keys. Every test starts from FreshSimPlatform, and most use addChat's chat window with a
 * child input box as their targets. The window tests cover queries, vanished ids, activation,
 * stacking with topmost windows, reparenting, capture and this process's own widgets. The input
 * tests cover key codes, pointer hit testing, character-to-key mapping and waits that do not
 * sleep. The clipboard tests cover the Ctrl+V paste probe, subscriber notices on the main thread,
 * and workers querying while the main thread changes the desktop.
 */
#include "TestEnv.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using platform::ClipboardPayload;
using platform::WindowId;
using platform::WindowType;
using platform::sim::SimPlatform;
using Kind = SimPlatform::SimEvent::Kind;

namespace {

// Builds an opaque image of one colour, used for icons and window pixels.
QImage solidImage(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

class SimDesktopTest : public ::testing::Test {
protected:
    // The fresh sim is the current platform, so the windows(), input() and clipboard() accessors
    // reach the same object that sim points to.
    void SetUp() override { sim = &FreshSimPlatform(); }

    static platform::Windows& windows() { return platform::current().windows(); }
    static platform::Input& input() { return platform::current().input(); }
    static platform::Clipboard& clipboard() { return platform::current().clipboard(); }

    // The chat client of the smoke tests, with an input box inside it.
    WindowId addChat()
    {
        // The chat covers 100..499 by 100..399 and the input box, which shares its pid, covers
        // 110..489 by 300..379. A point such as 150,320 therefore lies in both, and the child is
        // the deepest hit.
        chat = sim->addWindow({.className = "WeChatMainWndForPC",
                               .instanceName = "wechat.exe",
                               .title = "微信",
                               .pid = 4321,
                               .executable = "/opt/wechat/WeChat.exe",
                               .rect = {100, 100, 400, 300},
                               .icon = solidImage(32, 32, Qt::green)});
        inputBox = sim->addWindow({.className = "EditWnd", .pid = 4321, .rect = {110, 300, 380, 80}, .parent = chat});
        return chat;
    }

    SimPlatform* sim = nullptr;
    WindowId chat = 0;
    WindowId inputBox = 0;
};

// ---- Windows ----

TEST_F(SimDesktopTest, QueriesReportTheFakeWindows)
{
    addChat();
    // The dialog is owned by the chat and added after it, so topLevel lists it first.
    const WindowId dialog = sim->addWindow(
        {.className = "#32770", .title = "发送文件", .pid = 4321, .rect = {150, 150, 200, 100}, .owner = chat, .type = WindowType::Dialog});

    EXPECT_EQ(windows().className(chat), "WeChatMainWndForPC");
    EXPECT_EQ(windows().instanceName(chat), "wechat.exe");
    EXPECT_EQ(windows().title(chat), "微信");
    EXPECT_EQ(windows().processId(chat), 4321);
    EXPECT_TRUE(windows().executablePath(chat).endsWith("/WeChat.exe"));
    EXPECT_EQ(windows().rect(chat), QRect(100, 100, 400, 300));
    EXPECT_EQ(windows().icon(chat).size(), QSize(32, 32));
    EXPECT_EQ(windows().children(chat), QList<WindowId>{inputBox});
    EXPECT_EQ(windows().owner(dialog), chat);
    EXPECT_EQ(windows().type(dialog), WindowType::Dialog);
    EXPECT_EQ(windows().topLevel(), (QList<WindowId>{dialog, chat})); // the input box is no top level
    EXPECT_TRUE(windows().isVisible(chat));
    EXPECT_FALSE(windows().isMinimized(chat));

    ASSERT_TRUE(windows().activate(chat));
    // Iconifying hides the window and drops its activation, so the foreground becomes 0.
    ASSERT_TRUE(windows().iconify(chat));
    EXPECT_TRUE(windows().isMinimized(chat));
    EXPECT_FALSE(windows().isVisible(chat));
    EXPECT_EQ(windows().foreground(), 0u) << "a minimised window keeps no activation";

    // A window added straight into the map, bypassing addWindow, is still listed.
    sim->simWindows[0x7777] = SimPlatform::SimWindow{.id = 0x7777, .title = "direct"};
    EXPECT_TRUE(windows().topLevel().contains(0x7777));
}

TEST_F(SimDesktopTest, VanishedWindowsGiveEmptyResults)
{
    addChat();
    // The child is activated before its parent is removed, to check that the foreground is cleared
    // when that window goes.
    ASSERT_TRUE(windows().activate(inputBox));
    sim->removeWindow(chat);
    EXPECT_EQ(windows().foreground(), 0u);
    EXPECT_TRUE(sim->simWindows.empty()) << "the child goes with its parent";

    // Removed ids, the null id 0 and an id never used must all give empty answers and refuse every
    // action.
    for (WindowId w : {chat, inputBox, WindowId(0), WindowId(0xdead)}) {
        SCOPED_TRACE(w);
        auto& ws = windows();
        EXPECT_FALSE(ws.exists(w));
        EXPECT_TRUE(ws.children(w).isEmpty());
        EXPECT_EQ(ws.owner(w), 0u);
        EXPECT_FALSE(ws.isVisible(w));
        EXPECT_FALSE(ws.isMinimized(w));
        EXPECT_TRUE(ws.icon(w).isNull());
        EXPECT_TRUE(ws.className(w).isEmpty());
        EXPECT_TRUE(ws.instanceName(w).isEmpty());
        EXPECT_TRUE(ws.title(w).isEmpty());
        EXPECT_EQ(ws.processId(w), 0);
        EXPECT_TRUE(ws.executablePath(w).isEmpty());
        EXPECT_TRUE(ws.rect(w).isNull());
        EXPECT_FALSE(ws.isTopmost(w));
        EXPECT_TRUE(ws.capture(w, {0, 0, 10, 10}).isNull());
        EXPECT_FALSE(ws.activate(w));
        EXPECT_FALSE(ws.raise(w));
        EXPECT_FALSE(ws.stackAbove(w, w));
        EXPECT_FALSE(ws.setTopmost(w, true));
        EXPECT_FALSE(ws.show(w));
        EXPECT_FALSE(ws.iconify(w));
        EXPECT_FALSE(ws.restore(w));
        EXPECT_FALSE(ws.setRect(w, {0, 0, 10, 10}));
        EXPECT_FALSE(ws.reparent(w, 0, {}));
        EXPECT_FALSE(ws.requestClose(w));
    }
    EXPECT_TRUE(windows().topLevel().isEmpty());
    EXPECT_TRUE(sim->simWindows.empty()) << "queries and refused actions create nothing";
}

TEST_F(SimDesktopTest, ActivationMovesTheForegroundAndIsJournalled)
{
    addChat();
    QWidget panel;
    panel.setWindowTitle("Velquora");
    // idOf gives a Qt widget of this process a window id, which works like any sim window.
    const WindowId ours = windows().idOf(&panel);
    const WindowId stubborn = sim->addWindow({.title = "stubborn", .rect = {0, 0, 50, 50}, .refusesActivation = true});
    // The chat is marked minimised directly, so activation has to restore it.
    sim->simWindows[chat].minimised = true;

    EXPECT_TRUE(windows().activate(chat));
    EXPECT_EQ(windows().foreground(), chat);
    EXPECT_FALSE(windows().isMinimized(chat)) << "activation restores";
    EXPECT_EQ(windows().topLevel().first(), chat);

    // Not shown yet: not activated, as on X11.
    EXPECT_FALSE(windows().activate(ours));
    EXPECT_EQ(windows().foreground(), chat);
    // Being shown minimised is enough, and activation then restores the widget.
    panel.showMinimized();
    EXPECT_TRUE(windows().activate(ours));
    EXPECT_EQ(windows().foreground(), ours);
    EXPECT_TRUE(panel.isVisible() && !panel.isMinimized()) << "our own window is restored for real";

    // A window with refusesActivation stays inactive, and the foreground stays where it was.
    EXPECT_FALSE(windows().activate(stubborn));
    EXPECT_EQ(windows().foreground(), ours);

    // Refused activations are journalled with the word refused, in call order.
    EXPECT_EQ(sim->journalLines({Kind::Activate}),
              (QStringList{QString("activate %1").arg(chat), QString("activate %1 refused").arg(ours),
                           QString("activate %1").arg(ours), QString("activate %1 refused").arg(stubborn)}));
}

TEST_F(SimDesktopTest, StackingKeepsTopmostWindowsAbove)
{
    addChat();
    const WindowId other = sim->addWindow({.title = "other", .rect = {0, 0, 50, 50}});
    const WindowId ours = sim->addWindow({.title = "ours", .rect = {500, 100, 200, 300}});
    // New windows go on top, so the last one added comes first.
    ASSERT_EQ(windows().topLevel(), (QList<WindowId>{ours, other, chat}));

    struct Step {
        const char* what;
        std::function<bool()> act;
        QList<WindowId> order;
    };
    auto& ws = windows();
    // Each step gives the top-first order expected after its action. For example, with chat
    // topmost and the order chat, ours, other, stackAbove(other, chat) cannot lift other over the
    // topmost window, so other lands just below it: chat, other, ours.
    const std::vector<Step> steps = {
        {"raise the chat", [&] { return ws.raise(chat); }, {chat, ours, other}},
        {"ours above other", [&] { return ws.stackAbove(ours, other); }, {chat, ours, other}},
        {"other above chat", [&] { return ws.stackAbove(other, chat); }, {other, chat, ours}},
        {"ours above chat", [&] { return ws.stackAbove(ours, chat); }, {other, ours, chat}},
        {"chat topmost", [&] { return ws.setTopmost(chat, true); }, {chat, other, ours}},
        {"raising a normal one stays below", [&] { return ws.raise(ours); }, {chat, ours, other}},
        {"stacking above a topmost one stays below", [&] { return ws.stackAbove(other, chat); }, {chat, other, ours}},
        {"chat normal again", [&] { return ws.setTopmost(chat, false); }, {chat, other, ours}},
        {"then it can be covered", [&] { return ws.raise(ours); }, {ours, chat, other}},
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(s.act()) << s.what;
        EXPECT_EQ(ws.topLevel(), s.order) << s.what;
    }
    // Clearing topmost kept chat's place in the last steps, but as a normal window it could then
    // be covered.
    EXPECT_FALSE(ws.isTopmost(chat));
    // stackAbove needs siblings, so a child window and a top-level window are refused.
    EXPECT_FALSE(ws.stackAbove(inputBox, chat)) << "not siblings";
}

TEST_F(SimDesktopTest, CloseRequestsAndReparenting)
{
    addChat();
    const WindowId ours = sim->addWindow({.title = "container", .rect = {500, 100, 600, 500}});
    // With acceptsClose false, the window counts the request but does not close.
    const WindowId keeper = sim->addWindow({.title = "asks first", .rect = {0, 0, 50, 50}, .acceptsClose = false});

    EXPECT_TRUE(windows().requestClose(keeper));
    EXPECT_TRUE(windows().exists(keeper));
    EXPECT_EQ(sim->simWindows[keeper].closeRequested, 1);

    // Embedding: screen rectangle moves to the holder's origin plus the
    // position, the child box with it; back to the desktop at a screen point.
    ASSERT_TRUE(windows().reparent(chat, ours, {10, 20}));
    EXPECT_EQ(windows().rect(chat), QRect(510, 120, 400, 300));
    EXPECT_EQ(windows().rect(inputBox), QRect(520, 320, 380, 80));
    EXPECT_EQ(windows().children(ours), QList<WindowId>{chat});
    EXPECT_FALSE(windows().topLevel().contains(chat));
    EXPECT_FALSE(windows().reparent(ours, inputBox, {})) << "a window cannot go inside its own descendant";
    // A window cannot become its own parent.
    EXPECT_FALSE(windows().reparent(ours, ours, {}));

    // Moving the holder moves what it holds.
    ASSERT_TRUE(windows().setRect(ours, {600, 100, 600, 500}));
    EXPECT_EQ(windows().rect(chat), QRect(610, 120, 400, 300));

    // With parent 0 the position is a screen point, and the window comes back as the top-level
    // window listed first.
    ASSERT_TRUE(windows().reparent(chat, 0, {30, 40}));
    EXPECT_EQ(windows().rect(chat), QRect(30, 40, 400, 300));
    EXPECT_EQ(windows().topLevel().first(), chat);
    EXPECT_TRUE(windows().children(ours).isEmpty());

    // A close request to a window that accepts it removes the window together with its child.
    EXPECT_TRUE(windows().requestClose(chat));
    EXPECT_FALSE(windows().exists(chat));
    EXPECT_FALSE(windows().exists(inputBox));
}

TEST_F(SimDesktopTest, CaptureCropsPixelsOrGivesTheFill)
{
    const WindowId red = sim->addWindow({.rect = {-50, -50, 200, 100}, .fill = Qt::red});
    QImage picture = solidImage(200, 100, Qt::blue);
    // The single green pixel at 15,12 marks where the crop below is taken from.
    picture.setPixel(15, 12, qRgb(0, 255, 0));
    const WindowId drawn = sim->addWindow({.rect = {0, 0, 200, 100}, .pixels = picture});

    // Capture rectangles are relative to the window. On this 200 by 100 window, {180,90,50,50} is
    // cut to 20 by 10, and a rectangle starting at x 300 lies wholly outside and gives a null
    // image.
    const QImage shot = windows().capture(red, {0, 0, 40, 40});
    ASSERT_EQ(shot.size(), QSize(40, 40));
    EXPECT_EQ(shot.format(), QImage::Format_RGB32);
    EXPECT_EQ(shot.pixel(10, 10), qRgb(255, 0, 0)) << "partly off-screen is no obstacle";

    EXPECT_EQ(windows().capture(red, {180, 90, 50, 50}).size(), QSize(20, 10)) << "cut to the window";
    EXPECT_TRUE(windows().capture(red, {300, 0, 10, 10}).isNull());

    // A crop from 5,2 puts the green pixel at 10,10 of the result, while the corner shows the blue
    // fill.
    const QImage crop = windows().capture(drawn, {5, 2, 20, 20});
    EXPECT_EQ(crop.pixel(10, 10), qRgb(0, 255, 0));
    EXPECT_EQ(crop.pixel(0, 0), qRgb(0, 0, 255));

    windows().iconify(drawn);
    EXPECT_TRUE(windows().capture(drawn, {0, 0, 10, 10}).isNull()) << "nothing to read while minimised";
}

TEST_F(SimDesktopTest, OurOwnWidgetsAreWindowsThatFollowTheWidget)
{
    auto panel = std::make_unique<QWidget>();
    panel->setWindowTitle("Velquora 面板");
    panel->setGeometry(300, 200, 320, 600);
    auto* child = new QWidget(panel.get());
    // The id is taken from a child widget, but it names that widget's top-level window, the panel.
    const WindowId id = windows().idOf(child);

    ASSERT_NE(id, 0u);
    EXPECT_EQ(windows().idOf(panel.get()), id) << "one id per top-level window";
    EXPECT_EQ(windows().idOf(nullptr), 0u);
    EXPECT_EQ(windows().className(id), "Velquora");
    EXPECT_EQ(windows().title(id), "Velquora 面板");
    EXPECT_EQ(windows().processId(id), QCoreApplication::applicationPid());
    // The test's own unshown panel is still listed, and it comes first.
    EXPECT_EQ(windows().topLevel().first(), id);

    panel->show();
    // The title and the position follow later changes to the widget, and the rect is the widget's
    // frame geometry.
    panel->setWindowTitle("renamed");
    panel->move(400, 250);
    EXPECT_EQ(windows().title(id), "renamed");
    EXPECT_EQ(windows().rect(id).topLeft(), panel->frameGeometry().topLeft());
    EXPECT_TRUE(windows().isVisible(id));

    // Docking moves the widget through the platform.
    ASSERT_TRUE(windows().setRect(id, {700, 100, 330, 500}));
    // setRect sets the widget's frame geometry, not its client area.
    EXPECT_EQ(panel->frameGeometry(), QRect(700, 100, 330, 500));
    EXPECT_EQ(windows().rect(id), QRect(700, 100, 330, 500));

    ASSERT_TRUE(windows().iconify(id));
    EXPECT_TRUE(panel->isMinimized());
    ASSERT_TRUE(windows().restore(id));
    EXPECT_FALSE(panel->isMinimized());

    panel.reset();
    // Once the widget is deleted, its window is gone from queries and from topLevel.
    EXPECT_FALSE(windows().exists(id));
    EXPECT_FALSE(windows().topLevel().contains(id));
}

// ---- Input ----

TEST_F(SimDesktopTest, PressedKeysReportGenericAndSidedCodes)
{
    struct Row {
        int vk;
        QSet<int> pressed;
    };
    // Each row gives a key code and the codes reported while only that key is held. Ctrl (17) also
    // reports left Ctrl (162), and right Ctrl (163) also reports 17. Codes 16 and 18 follow the
    // same pattern, while 65 and 13 report only themselves.
    const Row rows[] = {
        {17, {17, 162}}, {162, {17, 162}}, {163, {17, 163}}, {16, {16, 160}}, {161, {16, 161}},
        {18, {18, 164}}, {165, {18, 165}}, {65, {65}},       {13, {13}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.vk);
        ASSERT_TRUE(input().keyDown(r.vk));
        EXPECT_EQ(input().pressedKeys(), r.pressed);
        ASSERT_TRUE(input().keyUp(r.vk));
        EXPECT_TRUE(input().pressedKeys().isEmpty());
    }

    // Generic and left codes are one key, the right one another.
    input().keyDown(162);
    input().keyDown(163);
    input().keyUp(17);
    EXPECT_EQ(input().pressedKeys(), (QSet<int>{17, 163}));
    input().keyUp(163);

    // heldKeys stands for keys held outside the sim's own presses, and they are expanded the same
    // way.
    sim->heldKeys = {18};
    EXPECT_EQ(input().pressedKeys(), (QSet<int>{18, 164})) << "what the user holds counts";
    sim->heldKeys.clear();

    // These codes are refused by both hasKey and keyDown, and they add no journal entry.
    const int refused[] = {0, 7, 93, 255, 300, -1};
    sim->journal.clear();
    for (int vk : refused) {
        EXPECT_FALSE(input().hasKey(vk)) << vk;
        EXPECT_FALSE(input().keyDown(vk)) << vk;
    }
    EXPECT_TRUE(sim->journal.isEmpty());
    // Removing a code from simKeyboard makes an otherwise valid key unavailable.
    sim->simKeyboard.remove(116);
    EXPECT_FALSE(input().keyDown(116)) << "a key the keyboard lacks is refused";
}

TEST_F(SimDesktopTest, MouseClicksLandOnTheWindowUnderThePointer)
{
    addChat();
    ASSERT_TRUE(input().mouseMove({150, 320}));
    ASSERT_TRUE(input().mouseButton(platform::Input::LeftButton, true));
    // A held left button shows up as code 1 in pressedKeys.
    EXPECT_EQ(input().pressedKeys(), QSet<int>{1});
    ASSERT_TRUE(input().mouseButton(platform::Input::LeftButton, false));
    EXPECT_TRUE(input().pressedKeys().isEmpty());
    // Button 3 is refused and adds no journal entry, which the count of three below confirms.
    EXPECT_FALSE(input().mouseButton(3, true));
    EXPECT_EQ(input().cursorPos(), QPoint(150, 320));

    ASSERT_EQ(sim->journal.size(), 3);
    EXPECT_EQ(sim->journalLines(), (QStringList{"mouseMove 150,320", "mouseDown 1 150,320", "mouseUp 1 150,320"}));
    for (const auto& e : sim->journal)
        EXPECT_EQ(e.window, inputBox) << "the deepest window there";

    // At 120,120 only the chat covers the point. At 5,5 no window does, which gives 0.
    input().mouseMove({120, 120});
    EXPECT_EQ(sim->journal.last().window, chat);
    input().mouseMove({5, 5});
    EXPECT_EQ(sim->journal.last().window, 0u);
}

TEST_F(SimDesktopTest, CharactersMapToUsLayoutKeys)
{
    struct Row {
        QChar c;
        int vk;
        bool shift;
    };
    const Row rows[] = {{'a', 65, false}, {'Z', 90, true},   {'5', 53, false},  {'%', 53, true},
                        {')', 48, true},  {' ', 32, false},  {';', 186, false}, {'"', 222, true},
                        {'~', 192, true}, {'\\', 220, false}, {'?', 191, true}};
    for (const Row& r : rows) {
        int vk = 0;
        // shift starts out opposite to the expected value, so the call has to set it, not merely
        // leave it.
        bool shift = !r.shift;
        EXPECT_TRUE(input().vkForChar(r.c, &vk, &shift)) << QString(r.c).toStdString();
        EXPECT_EQ(vk, r.vk) << QString(r.c).toStdString();
        EXPECT_EQ(shift, r.shift) << QString(r.c).toStdString();
    }
    int vk = 0;
    bool shift = false;
    // A character the layout lacks and a control character both map to no key.
    EXPECT_FALSE(input().vkForChar(QChar(0x4e2d), &vk, &shift));
    EXPECT_FALSE(input().vkForChar('\x01', &vk, &shift));
    // Without Shift (16) on the keyboard, characters that need it fail while plain ones still map.
    sim->simKeyboard.remove(16);
    EXPECT_FALSE(input().vkForChar('A', &vk, &shift)) << "no Shift key, no capitals";
    EXPECT_TRUE(input().vkForChar('a', &vk, &shift));
}

TEST_F(SimDesktopTest, WaitsAreJournalledAndRunPendingEventsWithoutSleeping)
{
    // The zero-delay timer shows that wait runs pending events. onWait receives the requested
    // time, and the journal records it.
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    QList<int> hooked;
    sim->onWait = [&hooked](int ms) { hooked << ms; };

    input().wait(600000); // a real sleep would time the test out
    EXPECT_TRUE(ran);
    EXPECT_EQ(hooked, QList<int>{600000});
    EXPECT_EQ(sim->journalLines(), QStringList{"wait 600000"});
}

// ---- Paste probe and clipboard ----

ClipboardPayload fiveFormats()
{
    ClipboardPayload p;
    // Five named formats, each holding HTML text with its format name and a trailing zero byte, so
    // the test can check that the bytes survive unchanged.
    for (const char* name :
         {"HTML Format", "WeChat_RichEdit_Format", "QQ_Unicode_RichEdit_Format", "STF_TEXT", "Pdd Json Format"})
        p.named.append({name, QStringLiteral("<p>你好，%1</p>").arg(name).toUtf8() + QByteArray(1, '\0')});
    return p;
}

TEST_F(SimDesktopTest, CtrlVRecordsTheForegroundAndACopyOfTheClipboard)
{
    addChat();
    ASSERT_TRUE(windows().activate(chat));
    const ClipboardPayload payload = fiveFormats();
    // Before any paste the chat has not read the clipboard, and waitForRead gives false once its
    // timeout ends.
    ASSERT_TRUE(clipboard().write(payload));
    EXPECT_FALSE(clipboard().wasRead(chat));
    EXPECT_FALSE(clipboard().waitForRead(chat, 1000));

    // V pressed while Ctrl is down counts as a paste. The sim records the foreground window and a
    // copy of the clipboard at that moment.
    input().keyDown(17);
    input().keyDown(86);
    input().wait(50);
    input().keyUp(86);
    input().keyUp(17);

    ASSERT_EQ(sim->pastes.size(), 1);
    EXPECT_EQ(sim->pastes[0].window, chat);
    const auto& got = sim->pastes[0].clipboard.named;
    ASSERT_EQ(got.size(), payload.named.size());
    for (int i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].format, payload.named[i].format);
        EXPECT_EQ(got[i].bytes, payload.named[i].bytes) << "byte for byte, trailing zero kept";
    }
    // The paste counts as a read by the chat.
    EXPECT_TRUE(clipboard().wasRead(chat));
    EXPECT_TRUE(clipboard().waitForRead(chat, 1000));
    EXPECT_EQ(sim->journalLines(),
              (QStringList{QString("activate %1").arg(chat),
                           "clipboardWrite HTML Format, WeChat_RichEdit_Format, QQ_Unicode_RichEdit_Format, "
                           "STF_TEXT, Pdd Json Format",
                           "keyDown 17", "keyDown 86", "wait 50", "keyUp 86", "keyUp 17"}));

    // The probe keeps what was pasted; a new write is unread again.
    ClipboardPayload text;
    // A new write resets the read state, while the recorded paste keeps its own copy of all five
    // formats.
    text.hasText = true;
    text.text = "下一条";
    ASSERT_TRUE(clipboard().write(text));
    EXPECT_FALSE(clipboard().wasRead(chat));
    EXPECT_EQ(sim->pastes[0].clipboard.named.size(), 5);
}

TEST_F(SimDesktopTest, OnlyVWithCtrlHeldPastes)
{
    struct Row {
        const char* what;
        QList<int> modifiers;
        QSet<int> held;
        bool pastes;
    };
    // Ctrl may come from any of its three codes or from heldKeys. V alone, or with Shift or with
    // Alt, must not paste.
    const Row rows[] = {
        {"Ctrl", {17}, {}, true},
        {"left Ctrl", {162}, {}, true},
        {"right Ctrl", {163}, {}, true},
        {"Ctrl held by the user", {}, {17}, true},
        {"V alone", {}, {}, false},
        {"Shift+V", {16}, {}, false},
        {"Alt+V", {18}, {}, false},
    };
    addChat();
    // With the child input box active, pastes go to it.
    ASSERT_TRUE(windows().activate(inputBox));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // pastes and heldKeys are reset for each row, so every row is counted on its own.
        sim->pastes.clear();
        sim->heldKeys = r.held;
        for (int m : r.modifiers)
            input().keyDown(m);
        input().keyPress(86);
        for (int m : r.modifiers)
            input().keyUp(m);
        ASSERT_EQ(sim->pastes.size(), r.pastes ? 1 : 0);
        if (r.pastes) {
            EXPECT_EQ(sim->pastes[0].window, inputBox) << "an embedded or child foreground is where it goes";
        }
    }
}

TEST_F(SimDesktopTest, ClipboardWritesAndForeignCopiesNotifySubscribers)
{
    int notices = 0;
    // The callback asserts that it runs on the main thread, including for copies made on a worker.
    const int handle = clipboard().subscribe([&notices] {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        ++notices;
    });

    ClipboardPayload p;
    p.hasText = true;
    p.text = "我们的";
    ASSERT_TRUE(clipboard().write(p));
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(clipboard().ownsClipboard());
    EXPECT_EQ(clipboard().text(), "我们的");

    // A copy by another program notifies subscribers, ends our ownership and changes the text.
    sim->setForeignClipboardText("别人的");
    EXPECT_EQ(notices, 2);
    EXPECT_FALSE(clipboard().ownsClipboard());
    EXPECT_EQ(clipboard().text(), "别人的");

    // Another program copying while a worker runs: heard on the main thread.
    std::thread([this] { sim->setForeignClipboardText("线程"); }).join();
    // A foreign copy made on a worker is not delivered at once. The count rises only when the main
    // thread runs events.
    EXPECT_EQ(notices, 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(notices, 3);

    // A refused write changes nothing and notifies no one. Only the first, successful write is
    // journalled, and foreign copies add no entry.
    sim->clipboardWritable = false;
    EXPECT_FALSE(clipboard().write(p));
    EXPECT_EQ(clipboard().text(), "线程");
    EXPECT_FALSE(clipboard().ownsClipboard());
    EXPECT_EQ(notices, 3);
    EXPECT_EQ(sim->journalLines(), QStringList{"clipboardWrite text"});

    // After unsubscribe, that handle's callback is no longer called.
    clipboard().unsubscribe(handle);
    sim->setForeignClipboardText("没人听");
    EXPECT_EQ(notices, 3);

    ClipboardPayload none;
    // An empty foreign payload leaves no text.
    sim->setForeignClipboard(none);
    EXPECT_TRUE(clipboard().text().isEmpty());
}

TEST_F(SimDesktopTest, NoticeQueuedForAReplacedPlatformIsDropped)
{
    auto called = std::make_shared<std::atomic<int>>(0);
    clipboard().subscribe([called] { ++*called; });
    // The notice is queued from a worker, and the platform is replaced before events run. The
    // queued notice must not reach the old subscriber.
    std::thread([this] { sim->setForeignClipboardText("late"); }).join();
    FreshSimPlatform();
    QCoreApplication::processEvents();
    EXPECT_EQ(*called, 0);
}

TEST_F(SimDesktopTest, WorkersQueryWhileTheMainThreadChangesTheDesktop)
{
    addChat();
    std::atomic<bool> stop{false};
    std::atomic<int> oddTitles{0};
    std::vector<std::thread> workers;
    // Four workers keep listing windows and reading titles, rects, children and the foreground.
    // Meanwhile the main thread adds, activates and removes 300 windows and writes the clipboard
    // on each pass.
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            auto& ws = windows();
            while (!stop) {
                for (WindowId w : ws.topLevel()) {
                    const QString t = ws.title(w);
                    // A title other than the chat's or a temporary window's would show a read that
                    // mixed up windows.
                    if (!t.isEmpty() && t != "微信" && !t.startsWith("临时"))
                        ++oddTitles;
                    ws.rect(w);
                    ws.children(w);
                }
                ws.foreground();
            }
        });
    ClipboardPayload p;
    p.hasText = true;
    for (int i = 0; i < 300; ++i) {
        const WindowId w = sim->addWindow({.title = QString("临时%1").arg(i), .rect = {i, i, 50, 50}});
        windows().activate(w);
        p.text = QString::number(i);
        clipboard().write(p);
        sim->removeWindow(w);
    }
    stop = true;
    for (auto& t : workers)
        t.join();
    // No such title may be seen, and after the loop only the chat remains.
    EXPECT_EQ(oddTitles, 0);
    EXPECT_EQ(windows().topLevel(), QList<WindowId>{chat});
}

} // namespace
