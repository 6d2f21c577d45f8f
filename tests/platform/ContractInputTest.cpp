// Input's contract on both backends: key state read as Windows reads it,
// characters and shortcuts through the active layout, keys the keyboard
// lacks.

#include "ContractDesktop.h"

#include "RecordingMessageSink.h"
#include "chatclient/SendKeys.h"
#include "platform/Input.h"
#include "platform/Platform.h"

#include <QSet>

namespace {

platform::Input& input()
{
    return platform::current().input();
}

QString list(const QSet<int>& keys)
{
    QList<int> sorted(keys.begin(), keys.end());
    std::sort(sorted.begin(), sorted.end());
    QStringList out;
    for (int k : sorted)
        out << QString::number(k);
    return out.join(QLatin1Char(','));
}

// Each key, pressed alone, reads back as its sided code and the generic
// code of its kind, whichever side it is on; the other side stays up.
TEST(ContractInput, ModifiersReadAsTheGenericCodeFromEitherSide)
{
    VQ_CONTRACT_DESKTOP(desktop);
    struct Case {
        QList<int> down;
        QSet<int> held;
    };
    const Case cases[] = {
        {{16}, {16, 160}},  {{160}, {16, 160}}, {{161}, {16, 161}},           {{17}, {17, 162}},
        {{162}, {17, 162}}, {{163}, {17, 163}}, {{18}, {18, 164}},            {{164}, {18, 164}},
        {{165}, {18, 165}}, {{163, 116}, {17, 163, 116}}, {{165, 90}, {18, 165, 90}}, {{161, 163}, {16, 161, 17, 163}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(desktop->name().toStdString() + " down " + list(QSet<int>(c.down.begin(), c.down.end())).toStdString());
        for (int k : c.down)
            ASSERT_TRUE(input().keyDown(k));
        EXPECT_EQ(list(input().pressedKeys()), list(c.held));
        for (int k : c.down)
            ASSERT_TRUE(input().keyUp(k));
        EXPECT_TRUE(input().pressedKeys().isEmpty()) << list(input().pressedKeys()).toStdString();
    }
    // One side let go while the other is held: the generic code stays.
    ASSERT_TRUE(input().keyDown(162));
    ASSERT_TRUE(input().keyDown(163));
    ASSERT_TRUE(input().keyUp(162));
    EXPECT_EQ(list(input().pressedKeys()), list({17, 163}));
    ASSERT_TRUE(input().keyUp(163));
}

// A letter's code is the key that carries it, the digits 0x30 to 0x39 are
// the number row also where it types other characters unshifted (AZERTY),
// and shortcuts name those codes whatever the layout.
TEST(ContractInput, CharactersAndShortcutsFollowTheLayoutAsOnWindows)
{
    VQ_CONTRACT_DESKTOP(desktop);
    struct Char {
        QChar c;
        int vk;
        bool shift;
    };
    struct Layout {
        const char* name;
        QList<Char> chars;
        QList<std::pair<const char*, QList<int>>> shortcuts;
    };
    const QList<int> ctrl1{17, 49}, alt2{18, 50}, ctrlV{17, 86}, ctrlA{17, 65};
    const Layout layouts[] = {
        {"us",
         {{u'a', 65, false}, {u'A', 65, true}, {u'q', 81, false}, {u'1', 49, false}, {u'!', 49, true}, {u'&', 55, true},
          {u' ', 32, false}},
         {{"Ctrl + 1", ctrl1}, {"Alt + 2", alt2}, {"Ctrl + V", ctrlV}, {"ctrl+a", ctrlA}}},
        {"fr",
         {{u'a', 65, false}, {u'A', 65, true}, {u'q', 81, false}, {u'1', 49, true}, {u'&', 49, false}, {u'\u00e9', 50, false},
          {u'2', 50, true}, {u'\u00e0', 48, false}, {u'0', 48, true}, {u' ', 32, false}},
         {{"Ctrl + 1", ctrl1}, {"Alt + 2", alt2}, {"Ctrl + V", ctrlV}, {"ctrl+a", ctrlA}}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(desktop->name().toStdString() + " " + layout.name);
        ASSERT_TRUE(desktop->setLayout(QString::fromLatin1(layout.name)));
        for (const Char& c : layout.chars) {
            SCOPED_TRACE(QString(c.c).toStdString());
            int vk = 0;
            bool shift = false;
            ASSERT_TRUE(input().vkForChar(c.c, &vk, &shift));
            EXPECT_EQ(vk, c.vk);
            EXPECT_EQ(shift, c.shift);
            // The code types that key back, and reads back as itself.
            ASSERT_TRUE(input().keyDown(vk));
            EXPECT_TRUE(input().pressedKeys().contains(vk));
            ASSERT_TRUE(input().keyUp(vk));
        }
        for (const auto& [text, keys] : layout.shortcuts)
            EXPECT_EQ(ShortCutToKeys(QString::fromUtf8(text)), keys) << text;
    }
    // AltGr, where the French layout puts it on the right Alt key, reads
    // as Windows reads AltGr: left Ctrl and right Alt.
    ASSERT_TRUE(desktop->setLayout(QStringLiteral("fr")));
    ASSERT_TRUE(input().keyDown(165));
    EXPECT_EQ(list(input().pressedKeys()), list({17, 162, 18, 165}));
    ASSERT_TRUE(input().keyUp(165));
    EXPECT_TRUE(input().pressedKeys().isEmpty());
}

// F13 to F24 and the keypad separator are not on a pc105 keyboard: they
// are refused, and a shortcut naming one presses nothing and says so.
TEST(ContractInput, AKeyTheKeyboardLacksFailsTheShortcutVisibly)
{
    VQ_CONTRACT_DESKTOP(desktop);
    RecordingMessageSink sink;
    for (int vk : {108, 124, 135}) {
        EXPECT_FALSE(input().hasKey(vk)) << vk;
        EXPECT_FALSE(input().keyDown(vk)) << vk;
    }
    EXPECT_TRUE(input().hasKey(116));
    EXPECT_FALSE(PressShortCutKeys(ShortCutToKeys(QStringLiteral("Ctrl + F13")), 1));
    EXPECT_TRUE(input().pressedKeys().isEmpty());
    ASSERT_EQ(sink.callCount(), 1);
    EXPECT_EQ(sink.calls().first().function, QStringLiteral("ShowShortMessage"));
    EXPECT_EQ(sink.calls().first().text, QStringLiteral("发送失败：键盘上没有 F13 键"));
    EXPECT_TRUE(PressShortCutKeys(ShortCutToKeys(QStringLiteral("Ctrl + F5")), 1));
    EXPECT_EQ(sink.callCount(), 1);
    EXPECT_TRUE(input().pressedKeys().isEmpty());
}

} // namespace
