// The hotkey dialog: what the key boxes show and keep for the keys typed
// into them, the checks of "确定" with their messages, and Enter and Esc in
// a key box.

#include "dialogs/Uhotkeys.h"

#include "data/FlookupDM.h"
#include "data/UserHabits.h"
#include "RecordingMessageSink.h"
#include "TestEnv.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The fixture installs its own TFlookupDM as the global FlookupDM and sets HotkeyMode to 1, so
// hotkeys count as switched on. Two codes are taken: "117400" (Ctrl+F5) and "11414b" (Ctrl+A+K,
// stored with a lower-case hex digit). TearDown puts the globals back so that later tests do not
// reach this dm after the fixture is destroyed.
struct HotkeyDialogTest : ::testing::Test {
    ScopedTestHome home;
    RecordingMessageSink sink;
    TFlookupDM dm;
    // Each page the dialog asks showUseinfoFrm to open is recorded here; no settings window is
    // opened.
    QList<int> settingsPages;

    void SetUp() override
    {
        FlookupDM = &dm;
        HotkeyMode = 1;
        HotkeyDialogOpen = 0;
        addRow("117400");
        addRow("11414b");
    }
    void TearDown() override
    {
        FlookupDM = nullptr;
        HotkeyMode = 0;
        HotkeyDialogOpen = 0;
    }

    void addRow(const char* code)
    {
        // HotkeyContentData is only touched while HotkeyContentLock is held. Append followed by
        // Post adds one row whose hotKeys and contentNo are both the code.
        std::lock_guard<std::mutex> lock(dm.HotkeyContentLock);
        MemTable& t = dm.HotkeyContentData;
        t.Append();
        t.FieldByName(QStringLiteral("hotKeys")).SetString(QString::fromLatin1(code));
        t.FieldByName(QStringLiteral("contentNo")).SetString(QString::fromLatin1(code));
        t.Post();
    }

    std::unique_ptr<TFrmhotkeys> open(const QString& code = QString())
    {
        auto d = std::make_unique<TFrmhotkeys>(nullptr, code);
        // The callback is replaced before show(), so any request for the settings page lands in
        // settingsPages.
        d->showUseinfoFrm = [this](int page) { settingsPages << page; };
        d->show();
        return d;
    }

    QStringList messages() const
    {
        QStringList out;
        // Each recorded call becomes "function text imageIndex", for example "ShowMsg 热键1为必填项 2",
        // which lets whole message sequences be compared as lists.
        for (const auto& c : sink.calls())
            out << QStringLiteral("%1 %2 %3").arg(c.function, c.text).arg(c.imageIndex);
        return out;
    }
};

TEST_F(HotkeyDialogTest, KeyBoxesShowNamesAndKeepCodes)
{
    struct Case {
        const char* name;
        std::function<void(QWidget*)> type;
        QString text;
        int code;
    };
    // Key codes follow the cases: F5 116, F12 123, keypad 1 97 shown as "Num1", A 65, "1" 49, ";"
    // 186, Home 36 with no text. A Shift-typed character shows text but leaves code 0, and a box
    // holds at most two typed characters.
    const QList<Case> cases = {
        {"F5", [](QWidget* w) { QTest::keyClick(w, Qt::Key_F5); }, QStringLiteral("F5"), 116},
        {"F12", [](QWidget* w) { QTest::keyClick(w, Qt::Key_F12); }, QStringLiteral("F12"), 123},
        {"keypad 1", [](QWidget* w) { QTest::keyClick(w, Qt::Key_1, Qt::KeypadModifier); }, QStringLiteral("Num1"), 97},
        {"a", [](QWidget* w) { QTest::keyClick(w, 'a'); }, QStringLiteral("A"), 65},
        {"1", [](QWidget* w) { QTest::keyClick(w, '1'); }, QStringLiteral("1"), 49},
        {";", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Semicolon, Qt::NoModifier); }, QString(), 186},
        {"a key replaces the last", [](QWidget* w) { QTest::keyClick(w, 'a'); QTest::keyClick(w, Qt::Key_F3); },
         QStringLiteral("F3"), 114},
        {"Home keeps its code, shows nothing", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Home); }, QString(), 36},
        {"Backspace empties and clears the code",
         [](QWidget* w) { QTest::keyClick(w, Qt::Key_F5); QTest::keyClick(w, Qt::Key_Backspace); }, QString(), 0},
        {"Shift types without a code", [](QWidget* w) { QTest::keyClick(w, 'a', Qt::ShiftModifier); },
         QStringLiteral("A"), 0},
        {"two typed characters at most",
         [](QWidget* w) { for (char c : {'a', 'b', 'c'}) QTest::keyClick(w, c, Qt::ShiftModifier); }, QStringLiteral("AB"),
         0},
    };
    for (const Case& c : cases) {
        auto d = open();
        // A fresh dialog for each case keeps keys from an earlier case out of the box.
        c.type(d->edthot1);
        // ";" types its character in the real keyboard only when the key
        // event carries it; QTest's does not.
        if (QString::fromLatin1(c.name) != QLatin1String(";"))
            EXPECT_EQ(d->edthot1->text().toStdString(), c.text.toStdString()) << c.name;
        EXPECT_EQ(d->edthot1->code(), c.code) << c.name;
    }
}

TEST_F(HotkeyDialogTest, LoadingACodeShowsItsParts)
{
    // A code is a two-character prefix ("00" without a modifier, "11" with Ctrl) followed by each
    // key as two hex digits. In "002400", 0x24 = 36 is Home and "00" leaves key 2 empty. In
    // "116170", 0x61 = 97 is Num1 and 0x70 = 112 is F1. Opening the dialog sets HotkeyDialogOpen
    // to 1.
    auto home = open(QStringLiteral("002400"));
    EXPECT_EQ(home->edthot0->currentIndex(), 0);
    EXPECT_EQ(home->edthot1->text(), QStringLiteral("Home"));
    EXPECT_EQ(home->edthot1->code(), 36);
    EXPECT_EQ(home->edthot2->text(), QString());
    EXPECT_EQ(HotkeyDialogOpen.load(), 1);

    auto three = open(QStringLiteral("116170"));
    EXPECT_EQ(three->edthot0->currentText(), QStringLiteral("Ctrl"));
    EXPECT_EQ(three->edthot1->text(), QStringLiteral("Num1"));
    EXPECT_EQ(three->edthot2->text(), QStringLiteral("F1"));
}

TEST_F(HotkeyDialogTest, OkChecksInOrder)
{
    struct Case {
        const char* name;
        QString current;      // the reply's code
        int modifier;          // 0 none, 1 Ctrl
        QList<int> key1, key2; // Qt keys typed into each box
        QString message;       // empty: closes with OK
        QString code;          // NewHotkeys when closed
    };
    // The order of the cases follows the order of the checks: key 1 is required, the two keys must
    // differ, a single key without Ctrl must be F1 to F12, Ctrl+W and Ctrl+N are refused, and a
    // code already taken is refused regardless of hex letter case. The reply's own code does not
    // count as taken, and choosing nothing closes with an empty code.
    const QList<Case> cases = {
        {"Home only", QString(), 0, {Qt::Key_Home}, {}, QStringLiteral("热键1为必填项"), {}},
        {"key 2 only", QString(), 1, {}, {Qt::Key_F5}, QStringLiteral("热键1为必填项"), {}},
        {"same key twice", QString(), 1, {Qt::Key_F5}, {Qt::Key_F5}, QStringLiteral("按键1和按钮2不能相同"), {}},
        {"A alone", QString(), 0, {Qt::Key_A}, {}, QStringLiteral("仅设置一个快捷键，必须使用F1到F12"), {}},
        {"Ctrl+W", QString(), 1, {Qt::Key_W}, {}, QStringLiteral("Ctrl+W被禁止使用"), {}},
        {"Ctrl+N", QString(), 1, {Qt::Key_N}, {}, QStringLiteral("Ctrl+N被禁止使用"), {}},
        {"taken", QString(), 1, {Qt::Key_F5}, {}, QStringLiteral("此热键已存在，请重新设置"), {}},
        {"taken, stored in lower case", QString(), 1, {Qt::Key_A}, {Qt::Key_K}, QStringLiteral("此热键已存在，请重新设置"), {}},
        {"the reply's own code", QStringLiteral("117400"), 1, {Qt::Key_F5}, {}, QString(), QStringLiteral("117400")},
        {"F5 alone", QString(), 0, {Qt::Key_F5}, {}, QString(), QStringLiteral("007400")},
        {"Ctrl+A+B, upper case", QString(), 1, {Qt::Key_A}, {Qt::Key_B}, QString(), QStringLiteral("114142")},
        {"Ctrl+Num1+F1", QString(), 1, {Qt::Key_1 | Qt::KeypadModifier}, {Qt::Key_F1}, QString(), QStringLiteral("116170")},
        {"nothing chosen", QString(), 0, {}, {}, QString(), QString()},
    };
    for (const Case& c : cases) {
        sink.clear();
        auto d = open(c.current);
        // Clearing first drops any loaded code, so only the keys typed below count, even in the
        // case that loads "117400".
        d->btnClearClick();
        d->edthot0->setCurrentIndex(c.modifier);
        // Each entry packs a key and its modifiers into one int, for example Key_1 |
        // KeypadModifier, so the mask splits it back into the two arguments of keyClick.
        for (int k : c.key1)
            QTest::keyClick(d->edthot1, Qt::Key(k & ~Qt::KeyboardModifierMask), Qt::KeyboardModifiers(k & Qt::KeyboardModifierMask));
        for (int k : c.key2)
            QTest::keyClick(d->edthot2, Qt::Key(k & ~Qt::KeyboardModifierMask), Qt::KeyboardModifiers(k & Qt::KeyboardModifierMask));
        d->btnOk->click();
        if (c.message.isEmpty()) {
            EXPECT_EQ(d->result(), QDialog::Accepted) << c.name;
            EXPECT_TRUE(messages().isEmpty()) << c.name << " " << messages().join('|').toStdString();
            EXPECT_EQ(d->NewHotkeys.toStdString(), c.code.toStdString()) << c.name;
        } else {
            // A failed check shows exactly one ShowMsg with image index 2 and leaves the dialog
            // open and not accepted.
            EXPECT_EQ(messages(), QStringList{QStringLiteral("ShowMsg %1 2").arg(c.message)}) << c.name;
            EXPECT_TRUE(d->isVisible()) << c.name;
            EXPECT_NE(d->result(), QDialog::Accepted) << c.name;
        }
    }
}

TEST_F(HotkeyDialogTest, ShiftTypedKeyCountsAsEmpty)
{
    auto d = open();
    QTest::keyClick(d->edthot1, Qt::Key_F5);
    // A Shift-typed character shows "A" but has code 0, and the OK check goes by the code.
    QTest::keyClick(d->edthot2, 'a', Qt::ShiftModifier);
    d->edthot0->setCurrentIndex(1);
    d->btnOk->click();
    // Key 2 counts as empty: Ctrl+F5 alone, which is taken.
    EXPECT_EQ(messages(), QStringList{QStringLiteral("ShowMsg 此热键已存在，请重新设置 2")});
}

TEST_F(HotkeyDialogTest, HotkeysOffAsksAndOpensTheSettingsPage)
{
    HotkeyMode = 0;
    {
        auto d = open();
        QTest::keyClick(d->edthot1, Qt::Key_F6);
        // The dialog asks with buttons "取消,确定". A false answer leaves the dialog open and opens no
        // settings page.
        sink.queueAnswers({false});
        d->btnOk->click();
        ASSERT_EQ(sink.callCount(), 1);
        const auto q = sink.calls().at(0);
        EXPECT_EQ(q.function, QStringLiteral("ShowMsgDialog"));
        EXPECT_EQ(q.title, QStringLiteral("Velquora "));
        EXPECT_EQ(q.text, QStringLiteral("自定义热键功能需要开启才能使用，是否现在配置"));
        EXPECT_EQ(q.imageIndex, 3);
        EXPECT_EQ(q.captions, QStringLiteral("取消,确定"));
        EXPECT_EQ(q.kinds, QStringLiteral("0,1"));
        EXPECT_TRUE(d->isVisible());
        EXPECT_TRUE(settingsPages.isEmpty());

        // A true answer opens settings page 4 and then accepts: F6 is 117 = 0x75, so the code is
        // "007500".
        sink.queueAnswers({true});
        d->btnOk->click();
        EXPECT_EQ(settingsPages, QList<int>{4});
        EXPECT_EQ(d->result(), QDialog::Accepted);
        EXPECT_EQ(d->NewHotkeys, QStringLiteral("007500"));
    }
}

TEST_F(HotkeyDialogTest, ClearEmptiesEverythingAndKeepsTheDialogOpen)
{
    auto d = open(QStringLiteral("117400"));
    d->NewHotkeys = QStringLiteral("117400");
    // Clear empties NewHotkeys as well as the boxes. The OK that follows passes, as in the
    // "nothing chosen" case, and keeps the code empty.
    d->btnClear->click();
    EXPECT_TRUE(d->NewHotkeys.isEmpty());
    EXPECT_EQ(d->edthot0->currentIndex(), 0);
    EXPECT_TRUE(d->edthot1->text().isEmpty());
    EXPECT_EQ(d->edthot1->code(), 0);
    EXPECT_TRUE(d->isVisible());
    d->btnOk->click();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_TRUE(d->NewHotkeys.isEmpty());
}

TEST_F(HotkeyDialogTest, InAKeyBoxEnterConfirmsAndEscapeCancelsKeepingTheKey)
{
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int result;
    };
    const Case cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, QDialog::Accepted},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, QDialog::Accepted},
        {"Esc", Qt::Key_Escape, Qt::NoModifier, QDialog::Rejected},
    };
    for (const Case& c : cases) {
        auto d = open();
        // 按键1 has the focus as the dialog opens.
        ASSERT_EQ(d->focusWidget(), d->edthot1) << c.name;
        QTest::keyClick(d->edthot1, Qt::Key_F5);
        // Return, keypad Enter and Esc in a key box close the dialog instead of being stored as
        // the key, so F5 (116) stays in the box.
        QTest::keyClick(d->edthot1, c.key, c.modifiers);
        EXPECT_FALSE(d->isVisible()) << c.name;
        EXPECT_EQ(d->result(), c.result) << c.name;
        EXPECT_EQ(d->edthot1->text(), QStringLiteral("F5")) << c.name;
        EXPECT_EQ(d->edthot1->code(), 116) << c.name;
        // Only an accepted close stores the code, with F5 = 0x74 giving "007400"; Esc leaves
        // NewHotkeys empty.
        EXPECT_EQ(d->NewHotkeys.toStdString(), c.result == QDialog::Accepted ? "007400" : "") << c.name;
        EXPECT_TRUE(messages().isEmpty()) << c.name << " " << messages().join('|').toStdString();
    }
}

} // namespace
