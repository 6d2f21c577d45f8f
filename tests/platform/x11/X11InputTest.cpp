#include "FakeChatProcess.h"
#include "X11Session.h"
#include "XRequestCount.h"

#include "platform/Platform.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <X11/keysym.h>

#include <cstdlib>

#include <functional>

namespace {

using platform::Input;

bool isKey(const QJsonObject& e, const char* type, int qtKey)
{
    return e.value(QStringLiteral("event")) == QLatin1String("key") && e.value(QStringLiteral("type")) == QLatin1String(type)
           && e.value(QStringLiteral("key")).toInt() == qtKey;
}

class X11InputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VQ_REQUIRE_X11();
        QString why;
        ASSERT_TRUE(chat_.start({}, &why)) << why.toStdString();
        // The window manager may refuse; a new window gets the focus anyway.
        platform::current().windows().activate(chat_.windowId());
        ASSERT_TRUE(waitUntilFocused()) << chat_.output().toStdString();
    }

    void TearDown() override
    {
        // Nothing stays held for the next test.
        for (int vk : {16, 17, 18, 13})
            input().keyUp(vk);
        input().mouseButton(Input::LeftButton, false);
    }

    static Input& input() { return platform::current().input(); }

    // Focus follows the mapping a moment later: tap Shift until the client
    // hears it, then start from a clean log.
    bool waitUntilFocused()
    {
        for (int attempt = 0; attempt < 25; ++attempt) {
            input().keyDown(16);
            input().keyUp(16);
            if (chat_.waitForEvent([](const QJsonObject& e) { return isKey(e, "release", Qt::Key_Shift); }, 200)) {
                chat_.forgetEvents();
                return true;
            }
        }
        return false;
    }

    // The server holds input back while the window manager decides what a
    // click on a window means (a synchronous grab), so the state read back
    // may lag a moment behind what was sent.
    static bool settlesTo(QSet<int>* held, const std::function<bool(const QSet<int>&)>& pred)
    {
        return QTest::qWaitFor([&] { return pred(*held = input().pressedKeys()); }, 3000);
    }

    vqtest::FakeChatProcess chat_;
};

TEST_F(X11InputTest, KeysReachTheClientAsTheRightQtKeys)
{
    // Something for Ctrl+V to paste, as in a send.
    platform::ClipboardPayload text;
    text.hasText = true;
    text.text = QStringLiteral("粘贴");
    ASSERT_TRUE(platform::current().clipboard().write(text));
    struct Case {
        const char* what;
        QList<int> vks; // held in order, the last one is the key
        int qtKey;
        int modifiers;
    };
    const Case cases[] = {
        {"Ctrl+V", {17, 86}, Qt::Key_V, Qt::ControlModifier},
        {"Ctrl+A", {17, 65}, Qt::Key_A, Qt::ControlModifier},
        {"Alt+S", {18, 83}, Qt::Key_S, Qt::AltModifier},
        {"Enter", {13}, Qt::Key_Return, Qt::NoModifier},
        {"Ctrl+Enter", {17, 13}, Qt::Key_Return, Qt::ControlModifier},
        {"Shift+Enter", {16, 13}, Qt::Key_Return, Qt::ShiftModifier},
        {"Backspace", {8}, Qt::Key_Backspace, Qt::NoModifier},
        // Navigation keys are the main block's, not the keypad's.
        {"Delete", {46}, Qt::Key_Delete, Qt::NoModifier},
        {"End", {35}, Qt::Key_End, Qt::NoModifier},
        {"Home", {36}, Qt::Key_Home, Qt::NoModifier},
        {"F5", {116}, Qt::Key_F5, Qt::NoModifier},
        {"letter K", {75}, Qt::Key_K, Qt::NoModifier},
        {"digit 7", {55}, Qt::Key_7, Qt::NoModifier},
        {"right Ctrl+V", {163, 86}, Qt::Key_V, Qt::ControlModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chat_.forgetEvents();
        for (int vk : c.vks)
            ASSERT_TRUE(input().keyDown(vk)) << vk;
        for (auto it = c.vks.crbegin(); it != c.vks.crend(); ++it)
            ASSERT_TRUE(input().keyUp(*it)) << *it;
        QJsonObject press;
        ASSERT_TRUE(chat_.waitForEvent([&](const QJsonObject& e) { return isKey(e, "press", c.qtKey); }, 5000, &press));
        EXPECT_EQ(press.value(QStringLiteral("modifiers")).toInt(), c.modifiers);
        EXPECT_TRUE(chat_.waitForEvent([&](const QJsonObject& e) { return isKey(e, "release", c.qtKey); }, 5000));
    }
}

// A shortcut's keys handed over at once arrive in their order; a key the
// keyboard lacks (F13) is refused alone.
TEST_F(X11InputTest, KeysInARowArriveInOrderWithEachOnesResult)
{
    platform::ClipboardPayload text;
    text.hasText = true;
    text.text = QStringLiteral("粘贴");
    ASSERT_TRUE(platform::current().clipboard().write(text));
    const QList<Input::KeyEvent> events = {{17, true}, {124, true}, {86, true}, {86, false}, {86, true},
                                           {86, false}, {124, false}, {17, false}, {13, true}, {13, false}};
    EXPECT_EQ(input().keyEvents(events), (QList<bool>{true, false, true, true, true, true, false, true, true, true}));

    QList<QJsonObject> keys;
    ASSERT_TRUE(chat_.waitForEvent(
        [&](const QJsonObject& e) {
            if (e.value(QStringLiteral("event")) == QLatin1String("key"))
                keys.append(e);
            return isKey(e, "release", Qt::Key_Return);
        },
        5000));
    QStringList seen;
    for (const QJsonObject& e : keys)
        seen.append(e.value(QStringLiteral("type")).toString() + QLatin1Char(' ')
                    + QString::number(e.value(QStringLiteral("key")).toInt(), 16) + QLatin1Char(' ')
                    + QString::number(e.value(QStringLiteral("modifiers")).toInt(), 16));
    const QString ctrl = QString::number(int(Qt::ControlModifier), 16);
    const QString v = QString::number(int(Qt::Key_V), 16);
    EXPECT_EQ(seen.join(u','), (QStringList{QStringLiteral("press %1 %2").arg(QString::number(int(Qt::Key_Control), 16), ctrl),
                                 QStringLiteral("press %1 %2").arg(v, ctrl), QStringLiteral("release %1 %2").arg(v, ctrl),
                                 QStringLiteral("press %1 %2").arg(v, ctrl), QStringLiteral("release %1 %2").arg(v, ctrl),
                                 QStringLiteral("release %1 0").arg(QString::number(int(Qt::Key_Control), 16)),
                                 QStringLiteral("press %1 0").arg(QString::number(int(Qt::Key_Return), 16)),
                                 QStringLiteral("release %1 0").arg(QString::number(int(Qt::Key_Return), 16))}
                                    .join(u',')));
    QSet<int> held;
    EXPECT_TRUE(settlesTo(&held, [](const QSet<int>& h) { return h.isEmpty(); }));
}

TEST_F(X11InputTest, ClickLandsOnThePointAndButtonsAndKeysReadBack)
{
    // The client area sits where the client asked (openbox honours it).
    const QPoint origin = vqtest::FakeChatOptions().geometry.topLeft();
    const QPoint target = origin + QPoint(37, 53);
    ASSERT_TRUE(input().mouseMove(target));
    EXPECT_EQ(input().cursorPos(), target);

    ASSERT_TRUE(input().keyDown(17));
    ASSERT_TRUE(input().mouseButton(Input::LeftButton, true));
    QSet<int> held;
    EXPECT_TRUE(settlesTo(&held, [](const QSet<int>& h) { return h.contains(Input::LeftButton); }));
    EXPECT_TRUE(held.contains(17) && held.contains(162));
    EXPECT_FALSE(held.contains(163)); // the left key only
    EXPECT_FALSE(held.contains(Input::RightButton));
    ASSERT_TRUE(input().mouseButton(Input::LeftButton, false));
    ASSERT_TRUE(input().keyUp(17));
    EXPECT_TRUE(settlesTo(&held, [](const QSet<int>& h) { return h.isEmpty(); })) << held.size();

    QJsonObject click;
    ASSERT_TRUE(chat_.waitForEvent(QStringLiteral("click"), 5000, &click));
    EXPECT_EQ(click.value(QStringLiteral("button")).toInt(), int(Qt::LeftButton));
    EXPECT_EQ(click.value(QStringLiteral("lx")).toInt(), 37);
    EXPECT_EQ(click.value(QStringLiteral("ly")).toInt(), 53);
    EXPECT_EQ(click.value(QStringLiteral("x")).toInt(), target.x());
    EXPECT_EQ(click.value(QStringLiteral("y")).toInt(), target.y());

    // Right and middle buttons are X buttons 3 and 2. Pressed on a plain
    // window of ours: the client would open its context menu or paste, the
    // desktop would open a window manager menu.
    QWidget pad;
    pad.setGeometry(700, 100, 200, 200);
    pad.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pad));
    ASSERT_TRUE(input().mouseMove(QPoint(800, 200)));
    for (int button : {Input::RightButton, Input::MiddleButton}) {
        QSet<int> held;
        ASSERT_TRUE(input().mouseButton(button, true));
        EXPECT_TRUE(settlesTo(&held, [&](const QSet<int>& h) { return h.contains(button); })) << button;
        ASSERT_TRUE(input().mouseButton(button, false));
        EXPECT_TRUE(settlesTo(&held, [](const QSet<int>& h) { return h.isEmpty(); })) << button;
    }
    EXPECT_FALSE(input().mouseButton(3, true));
}

// The docking and the search bar look at the held keys several times a
// second: what is held is kept from the server's reports, so a look asks the
// server nothing, and a key or button pressed by any client (here also one
// of another connection) is seen, and its release too.
TEST_F(X11InputTest, HeldKeysAndButtonsFollowTheServersReportsWithoutAsking)
{
    QSet<int> held;
    ASSERT_TRUE(input().keyDown(18));
    EXPECT_TRUE(settlesTo(&held, [](const QSet<int>& h) { return h.contains(18); }));
    EXPECT_EQ(vqtest::requestsDuring([&] { held = input().pressedKeys(); }), 0u);
    EXPECT_TRUE(held.contains(18) && held.contains(164));

    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const auto fake = [&](uint8_t type, uint8_t detail) {
        std::free(xcb_request_check(
            other, xcb_test_fake_input_checked(other, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0)));
    };
    // The key 'Z' (vk 90) as the layout has it.
    int vkZ = 0;
    ASSERT_TRUE(input().vkForChar(QLatin1Char('z'), &vkZ, nullptr));
    ASSERT_EQ(vkZ, 90);
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(other);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, XK_z);
    ASSERT_NE(codes, nullptr);
    const xcb_keycode_t z = codes[0];
    std::free(codes);
    xcb_key_symbols_free(syms);
    fake(XCB_KEY_PRESS, z);
    fake(XCB_BUTTON_PRESS, 1);
    EXPECT_TRUE(settlesTo(&held, [](const QSet<int>& h) { return h.contains(90) && h.contains(Input::LeftButton); }));
    EXPECT_EQ(vqtest::requestsDuring([&] { held = input().pressedKeys(); }), 0u);
    EXPECT_TRUE(held.contains(18));
    fake(XCB_BUTTON_RELEASE, 1);
    fake(XCB_KEY_RELEASE, z);
    xcb_disconnect(other);
    ASSERT_TRUE(input().keyUp(18));
    EXPECT_TRUE(settlesTo(&held, [](const QSet<int>& h) { return h.isEmpty(); })) << held.size();
}

TEST(X11Input, OnlyTheTabledKeysAreTyped)
{
    VQ_REQUIRE_X11();
    Input& input = platform::current().input();
    QSet<int> tabled{8, 9, 13, 16, 17, 18, 20, 27, 45, 46, 91, 92, 144, 145};
    auto addRange = [&](int from, int to) {
        for (int vk = from; vk <= to; ++vk)
            tabled.insert(vk);
    };
    addRange(32, 40);
    addRange(48, 57);
    addRange(65, 90);
    addRange(96, 135);
    addRange(160, 165);
    addRange(186, 192);
    addRange(219, 222);
    for (int vk = 0; vk < 300; ++vk) {
        if (!tabled.contains(vk)) {
            EXPECT_FALSE(input.hasKey(vk)) << vk;
        }
        // Also a tabled key the keymap lacks (Xvfb has no F13 to F24).
        if (!input.hasKey(vk)) {
            EXPECT_FALSE(input.keyDown(vk)) << vk;
        }
    }
    // The keys every send route presses are on any keyboard.
    for (int vk : {8, 13, 16, 17, 18, 35, 36, 46, 65, 83, 86, 116, 162})
        EXPECT_TRUE(input.hasKey(vk)) << vk;
    EXPECT_TRUE(input.pressedKeys().isEmpty());
}

TEST(X11Input, CharactersMapToKeysOfTheLayout)
{
    VQ_REQUIRE_X11();
    Input& input = platform::current().input();
    struct Case {
        QChar c;
        bool typable;
        int vk;
        bool shift;
    };
    const Case cases[] = {
        {QLatin1Char('a'), true, 65, false}, {QLatin1Char('A'), true, 65, true},  {QLatin1Char('7'), true, 55, false},
        {QLatin1Char('!'), true, 49, true},  {QLatin1Char(' '), true, 32, false}, {QLatin1Char(';'), true, 186, false},
        {QLatin1Char(':'), true, 186, true}, {QChar(0x4e2d), false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.c).toStdString());
        int vk = -1;
        bool shift = false;
        ASSERT_EQ(input.vkForChar(c.c, &vk, &shift), c.typable);
        if (c.typable) {
            EXPECT_EQ(vk, c.vk);
            EXPECT_EQ(shift, c.shift);
        }
    }
}

// Another program gives a key to F13 (vk 124, which Xvfb's keyboard lacks)
// and takes it away again: keys follow the layout as it is now.
TEST(X11Input, KeyboardMappingChangesAreFollowed)
{
    VQ_REQUIRE_X11();
    Input& input = platform::current().input();
    ASSERT_FALSE(input.hasKey(124));
    ASSERT_TRUE(input.hasKey(65)); // the mapping is read and kept

    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_setup_t* setup = xcb_get_setup(other);
    const int minCode = setup->min_keycode, maxCode = setup->max_keycode;
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        other, xcb_get_keyboard_mapping(other, xcb_keycode_t(minCode), uint8_t(maxCode - minCode + 1)), nullptr);
    ASSERT_NE(mapping, nullptr);
    const int perCode = mapping->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    int spare = 0;
    for (int code = maxCode; code >= minCode && !spare; --code) {
        bool empty = true;
        for (int col = 0; col < perCode; ++col)
            empty = empty && syms[(code - minCode) * perCode + col] == XCB_NO_SYMBOL;
        if (empty)
            spare = code;
    }
    std::free(mapping);
    ASSERT_NE(spare, 0);
    auto assign = [&](xcb_keysym_t keysym) {
        std::free(xcb_request_check(
            other, xcb_change_keyboard_mapping_checked(other, 1, xcb_keycode_t(spare), 1, &keysym)));
    };
    assign(XK_F13);
    EXPECT_TRUE(QTest::qWaitFor([&] { return input.hasKey(124); }, 5000));
    EXPECT_TRUE(input.keyDown(124));
    EXPECT_TRUE(input.keyUp(124));

    assign(XCB_NO_SYMBOL);
    xcb_disconnect(other);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !input.hasKey(124); }, 5000));
    EXPECT_FALSE(input.keyDown(124));
}

TEST(X11Input, WaitProcessesEvents)
{
    VQ_REQUIRE_X11();
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    QElapsedTimer clock;
    clock.start();
    platform::current().input().wait(30);
    EXPECT_TRUE(ran);
    EXPECT_GE(clock.elapsed(), 30);
}

} // namespace
