// Content hotkeys: the parts and key counts of codes, one tick's decision
// over a snapshot, the whole tick on the sim desktop with the call-out and
// a recording send routine, the one job, and the call-out window itself.

#include "chatclient/HotkeyJob.h"
#include "chatclient/HotkeyResult.h"
#include "chatclient/HotkeyText.h"
#include "core/FilePaths.h"
#include "core/Gcommon.h"
#include "core/WorkerPool.h"
#include "data/FlookupDM.h"
#include "data/UserHabits.h"
#include "TestEnv.h"

#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using platform::WindowId;

// --- Codes ---------------------------------------------------------------------------

TEST(HotkeyCodeTest, PartsAndKeyCounts)
{
    // A code is six hex digits read as three bytes: modifier, key1 and key2. The count is the
    // number of those bytes that are not zero.
    struct Case {
        const char* code;
        bool valid;
        HotkeyParts parts;
        int count;
    };
    // "116170" gives 0x11, 0x61 and 0x70, so 3 keys; "007400" has no modifier, so 1. Lowercase hex
    // is accepted. All zeros, a wrong length, a non-hex digit, a space and a leading sign are all
    // invalid and count 0.
    const Case cases[] = {
        {"117400", true, {0x11, 0x74, 0}, 2},
        {"116170", true, {0x11, 0x61, 0x70}, 3},
        {"007400", true, {0, 0x74, 0}, 1},
        {"114e00", true, {0x11, 0x4E, 0}, 2},
        {"000000", false, {}, 0},
        {"12345", false, {}, 0},
        {"", false, {}, 0},
        {"11G400", false, {}, 0},
        {"1174 0", false, {}, 0},
        {"+17400", false, {}, 0},
    };
    for (const Case& c : cases) {
        HotkeyParts parts;
        // The parts are compared only for valid codes; for invalid ones only the false result and
        // a count of 0 matter.
        EXPECT_EQ(HotkeyCodeParts(QString::fromLatin1(c.code), &parts), c.valid) << c.code;
        if (c.valid) {
            EXPECT_EQ(parts.modifier, c.parts.modifier) << c.code;
            EXPECT_EQ(parts.key1, c.parts.key1) << c.code;
            EXPECT_EQ(parts.key2, c.parts.key2) << c.code;
        }
        EXPECT_EQ(HotkeyKeyCount(QString::fromLatin1(c.code)), c.count) << c.code;
    }
}

// --- The decision ------------------------------------------------------------------------

constexpr WindowId kChat = 0x501;
// Distinct window ids for the call-out and for an unrelated program, used to set which window is
// in front.
constexpr WindowId kCallout = 0x777;
constexpr WindowId kOther = 0x900;

// Held together, these two codes count as a single Ctrl key, as the "Ctrl+F5" case with a key
// count of 2 shows.
const QSet<int> kCtrl{17, 162};
// Builds the set of held keys for a snapshot; with ctrl set, both Ctrl codes are added.
QSet<int> Held(std::initializer_list<int> extra, bool ctrl = false)
{
    QSet<int> s(extra.begin(), extra.end());
    if (ctrl)
        s.unite(kCtrl);
    return s;
}

// Row fields in order: code, content number, label, display text (left empty here) and HTML.
HotkeyRow Row(const char* code, const char* no, const char* label = "", const char* html = "<p>x</p>")
{
    return {QString::fromLatin1(code), QString::fromLatin1(no), QString::fromUtf8(label), QString(), QString::fromUtf8(html)};
}

// The starting snapshot: the attached chat window of kind WeChat is in front, hotkeys are in mode
// 1, and the rows are F5 and Ctrl+F5. Each case changes a copy of it.
HotkeySnapshot Base()
{
    HotkeySnapshot s;
    s.target.hwnd = kChat;
    s.target.kind = ClientKind::WeChat;
    s.foreground = kChat;
    s.mode = 1;
    s.rows = {Row("007400", "F5"), Row("117400", "CtrlF5")};
    return s;
}

// A call-out that is showing for a code of k keys and the given content number, aimed at kChat,
// with kCallout as its window.
HotkeyCalloutView Shown(int k, const char* no)
{
    return {true, k, kChat, QString::fromLatin1(no), kCallout};
}

// HotkeyTick turns one snapshot into a decision. Show comes with the matched row's content number
// and key count; Send comes once the keys of a shown call-out are released; Cancel comes when a
// shown call-out is interrupted; None covers everything else.
TEST(HotkeyTickTest, Table)
{
    struct Case {
        const char* name;
        std::function<void(HotkeySnapshot&)> setup;
        HotkeyDecision::Kind kind;
        const char* contentNo; // Show only
        int count;
    };
    using K = HotkeyDecision;
    // A few of these need care. With Ctrl let go before F5, the shown call-out is sent, not
    // replaced by the F5 row. The two Alt codes count as two keys, so Alt+F5 counts three and
    // matches nothing, while the three Shift codes count once. Mouse buttons are ignored. An
    // invalid code is skipped, and of two equal codes the first row wins. A release still sends
    // when no rows are left.
    const QList<Case> cases = {
        {"Ctrl+F5 shows the Ctrl+F5 row", [](HotkeySnapshot& s) { s.pressed = Held({116}, true); }, K::Show, "CtrlF5", 2},
        {"held on: shown again", [](HotkeySnapshot& s) { s.pressed = Held({116}, true); s.callout = Shown(2, "CtrlF5"); },
         K::Show, "CtrlF5", 2},
        {"held on with the call-out in front",
         [](HotkeySnapshot& s) { s.pressed = Held({116}, true); s.callout = Shown(2, "CtrlF5"); s.foreground = kCallout; },
         K::Show, "CtrlF5", 2},
        {"F5 alone shows the F5 row", [](HotkeySnapshot& s) { s.pressed = Held({116}); }, K::Show, "F5", 1},
        {"released: send", [](HotkeySnapshot& s) { s.callout = Shown(2, "CtrlF5"); s.foreground = kCallout; }, K::Send, "", 0},
        {"Ctrl released before F5: send, no F5 show",
         [](HotkeySnapshot& s) { s.pressed = Held({116}); s.callout = Shown(2, "CtrlF5"); }, K::Send, "", 0},
        {"a third key cancels",
         [](HotkeySnapshot& s) { s.pressed = Held({116, 65}, true); s.callout = Shown(2, "CtrlF5"); }, K::Cancel, "", 0},
        {"Alt+F5 counts three: nothing", [](HotkeySnapshot& s) { s.pressed = Held({18, 164, 116}); }, K::None, "", 0},
        {"sided Shift and Ctrl codes count once",
         [](HotkeySnapshot& s) { s.pressed = Held({16, 160, 161, 116}); s.rows << Row("107400", "ShiftF5"); }, K::Show,
         "ShiftF5", 2},
        {"mouse buttons do not count", [](HotkeySnapshot& s) { s.pressed = Held({1, 2, 116}); }, K::Show, "F5", 1},
        {"three keys", [](HotkeySnapshot& s) { s.pressed = Held({65, 66}, true); s.rows << Row("114142", "CtrlAB"); },
         K::Show, "CtrlAB", 3},
        {"nothing attached", [](HotkeySnapshot& s) { s.pressed = Held({116}, true); s.target.hwnd = 0; }, K::None, "", 0},
        {"mode 0", [](HotkeySnapshot& s) { s.pressed = Held({116}, true); s.mode = 0; }, K::None, "", 0},
        {"dialog open", [](HotkeySnapshot& s) { s.pressed = Held({116}, true); s.dialogOpen = 1; }, K::None, "", 0},
        {"own send running",
         [](HotkeySnapshot& s) { s.pressed = Held({86}, true); s.sending = true; s.rows << Row("115600", "CtrlV"); },
         K::None, "", 0},
        {"own send running, call-out up", [](HotkeySnapshot& s) { s.sending = true; s.callout = Shown(2, "CtrlF5"); },
         K::None, "", 0},
        {"another program in front", [](HotkeySnapshot& s) { s.pressed = Held({116}); s.foreground = kOther; }, K::None, "", 0},
        {"another program in front cancels a shown call-out",
         [](HotkeySnapshot& s) { s.pressed = Held({116}, true); s.callout = Shown(2, "CtrlF5"); s.foreground = kOther; },
         K::Cancel, "", 0},
        {"no rows", [](HotkeySnapshot& s) { s.pressed = Held({116}); s.rows.clear(); }, K::None, "", 0},
        {"no rows left, released", [](HotkeySnapshot& s) { s.rows.clear(); s.callout = Shown(2, "CtrlF5"); }, K::Send, "", 0},
        {"a non-hex row before a valid one",
         [](HotkeySnapshot& s) { s.pressed = Held({116}, true); s.rows = {Row("11G400", "bad"), Row("117400", "CtrlF5")}; },
         K::Show, "CtrlF5", 2},
        {"first of duplicated codes",
         [](HotkeySnapshot& s) { s.pressed = Held({116}); s.rows = {Row("007400", "one"), Row("007400", "two")}; },
         K::Show, "one", 1},
        {"four keys: nothing", [](HotkeySnapshot& s) { s.pressed = Held({116, 65, 66}, true); }, K::None, "", 0},
    };
    // Every case starts from a fresh Base, so changes never carry over between cases.
    for (const Case& c : cases) {
        HotkeySnapshot s = Base();
        c.setup(s);
        const HotkeyDecision d = HotkeyTick(s);
        EXPECT_EQ(d.kind, c.kind) << c.name;
        if (c.kind == K::Show) {
            EXPECT_EQ(d.record.contentNo.toStdString(), c.contentNo) << c.name;
            EXPECT_EQ(d.record.whenOkkeycount, c.count) << c.name;
        }
    }
}

// An empty HTML field falls back to the display text. The record also carries the row's label and
// its code as hotkeys.
TEST(HotkeyTickTest, RecordFallsBackToTheDisplayText)
{
    HotkeySnapshot s = Base();
    s.rows = {{QStringLiteral("007400"), QStringLiteral("n"), QStringLiteral("标签"), QStringLiteral("plain"), QString()}};
    s.pressed = Held({116});
    const HotkeyDecision d = HotkeyTick(s);
    ASSERT_EQ(d.kind, HotkeyDecision::Show);
    EXPECT_EQ(d.record.contenthtml, QStringLiteral("plain"));
    EXPECT_EQ(d.record.labelName, QStringLiteral("标签"));
    EXPECT_EQ(d.record.hotkeys, QStringLiteral("007400"));
}

// --- The whole tick on the sim desktop ------------------------------------------------------

struct SendCall {
    WindowId hwnd;
    int kind;
    int x;
    int y;
    QString html;
    bool post;
};

// Runs HotkeyJobTick against the sim desktop, with a real lookup data module and hooks that record
// sends. The globals it sets (FlookupDM, HotkeyMode and HotkeyHooks) outlive the test, so TearDown
// resets them.
struct HotkeyJobTest : ::testing::Test {
    ScopedTestHome home;
    platform::sim::SimPlatform& sim = FreshSimPlatform();
    TFlookupDM dm;
    QList<SendCall> sends;
    bool sending = false;
    WindowId chat = 0;
    // The attached chat window the ticks are given.
    TTargetHolder target;

    void SetUp() override
    {
        InitGlobalPaths(home.home());
        FlookupDM = &dm;
        // Hides any call-out left over from an earlier test and forgets its target, so that no
        // earlier show can turn into a send here.
        HideHotkeyResult(true);
        HotkeyResultShown = 0;
        HotkeyDialogOpen = 0;
        HotkeyMode = 1;
        // The sending hook reports the fixture's flag, so a test can make the tick believe a send
        // of its own is running.
        HotkeyHooks.sending = [this] { return sending; };
        HotkeyHooks.send_string = [this](WindowId h, ClientKind kind, int x, int y, const QString& html, bool post) {
            sends << SendCall{h, ClientKindNumber(kind), x, y, html, post};
        };
        // The chat window is in front. Its target gives kind WeChat and the click point (600,
        // 780), which sends are expected to carry.
        chat = sim.addWindow({.className = QStringLiteral("WeChatMainWndForPC"), .title = QStringLiteral("微信"),
                              .pid = 4242, .rect = QRect(100, 50, 1000, 800)});
        sim.foregroundWindow = chat;
        targetinfo t;
        t.kind = ClientKind::WeChat;
        t.hwnd = chat;
        t.btnx = 600;
        t.btny = 780;
        target.set(t);
        addRow("007400", "F5", "", "<p>F5 reply</p>");
        addRow("117400", "CtrlF5", "问候", "<p>您好</p>");
    }

    void TearDown() override
    {
        HideHotkeyResult(true);
        HotkeyResultShown = 0;
        HotkeyMode = 0;
        HotkeyHooks = THotkeyHooks();
        FlookupDM = nullptr;
    }

    // Adds a row under HotkeyContentLock, the lock the table is accessed with, so edits made
    // between ticks are seen whole.
    void addRow(const char* code, const char* no, const char* label, const char* html, const char* content = "")
    {
        std::lock_guard<std::mutex> lock(dm.HotkeyContentLock);
        MemTable& t = dm.HotkeyContentData;
        t.Append();
        t.FieldByName(QStringLiteral("hotKeys")).SetString(QString::fromLatin1(code));
        t.FieldByName(QStringLiteral("contentNo")).SetString(QString::fromLatin1(no));
        t.FieldByName(QStringLiteral("labelName")).SetString(QString::fromUtf8(label));
        t.FieldByName(QStringLiteral("contentHtml")).SetString(QString::fromUtf8(html));
        t.FieldByName(QStringLiteral("content")).SetString(QString::fromUtf8(content));
        t.Post();
    }

    // Deletes the first row with that content number, or does nothing if there is none.
    void deleteRow(const char* no)
    {
        std::lock_guard<std::mutex> lock(dm.HotkeyContentLock);
        MemTable& t = dm.HotkeyContentData;
        if (t.Locate(QStringLiteral("contentNo"), QString::fromLatin1(no)))
            t.Delete();
    }

    // Replaces the sim's set of held keys under sim.mutex; an empty list means every key is
    // released.
    void hold(std::initializer_list<int> keys)
    {
        std::lock_guard<std::mutex> lock(sim.mutex);
        sim.heldKeys = QSet<int>(keys.begin(), keys.end());
    }

    // One job tick, then settle(0) so that queued work, such as showing or hiding the call-out, is
    // done before the checks.
    void tick()
    {
        HotkeyJobTick(target);
        settle(0);
    }
};

// Mode 1 sends with post set and mode 2 without it. In mode 0 the release does nothing. Three
// ticks while held still count one show, and three ticks after release still give one send.
TEST_F(HotkeyJobTest, HoldShowsReleaseSendsOnceByMode)
{
    struct Case {
        qint64 mode;
        bool sends;
        bool post;
    };
    for (const Case c : {Case{1, true, true}, Case{2, true, false}, Case{0, false, false}}) {
        sends.clear();
        // The call-out can only appear when hotkeys are on, so every case shows it in mode 1; the
        // mode under test applies from the release onward.
        HotkeyMode = c.mode == 0 ? 1 : c.mode;
        hold({162, 116});
        for (int i = 0; i < 3; ++i)
            tick();
        ASSERT_TRUE(IsHotkeyResultShowing()) << c.mode;
        EXPECT_EQ(FhotKeyResult->pnltitle->text(), QStringLiteral("热键 Ctrl+F5 呼出"));
        EXPECT_EQ(GetHotkeyResultContentNo(), QStringLiteral("CtrlF5"));
        EXPECT_EQ(HotkeyResultShown.load(), 1);
        HotkeyMode = c.mode;
        hold({});
        for (int i = 0; i < 3; ++i)
            tick();
        // In mode 0 the call-out is left showing, so it is hidden and reset by hand before the
        // next case starts.
        if (c.mode == 0) {
            // Hotkeys off: the tick does nothing at all.
            EXPECT_TRUE(sends.isEmpty());
            HideHotkeyResult(true);
            HotkeyResultShown = 0;
            continue;
        }
        EXPECT_FALSE(IsHotkeyResultShowing()) << c.mode;
        ASSERT_EQ(sends.size(), 1) << c.mode;
        EXPECT_EQ(sends[0].hwnd, chat);
        EXPECT_EQ(sends[0].kind, 29);
        EXPECT_EQ(QPoint(sends[0].x, sends[0].y), QPoint(600, 780));
        EXPECT_EQ(sends[0].html, QStringLiteral("<p>您好</p>"));
        EXPECT_EQ(sends[0].post, c.post);
        EXPECT_EQ(HotkeyResultShown.load(), 0);
        sim.foregroundWindow = chat;
    }
}

// At release, the window comes from the call-out's target, while the kind (28) and the click point
// (10, 20) come from the current target. The holder itself still names the chat window.
TEST_F(HotkeyJobTest, SendGoesToTheCalloutsTargetWithCurTargetsPoint)
{
    hold({162, 116});
    tick();
    ASSERT_TRUE(IsHotkeyResultShowing());
    // The docking moved on meanwhile: the click point and kind follow
    // CurTarget, the window is the one the reply was shown for.
    target.update([](targetinfo& t) {
        t.kind = ClientKind::WeCom;
        t.btnx = 10;
        t.btny = 20;
    });
    hold({});
    tick();
    ASSERT_EQ(sends.size(), 1);
    EXPECT_EQ(sends[0].hwnd, chat);
    EXPECT_EQ(sends[0].kind, 28);
    EXPECT_EQ(QPoint(sends[0].x, sends[0].y), QPoint(10, 20));
    EXPECT_EQ(target.snapshot().hwnd, chat);
}

// With the shown reply's row deleted before release, the call-out closes and nothing is sent, so
// the release depends on that row still existing.
TEST_F(HotkeyJobTest, NothingIsSentForAReplyDeletedAfterTheShow)
{
    hold({162, 116});
    tick();
    ASSERT_TRUE(IsHotkeyResultShowing());
    deleteRow("CtrlF5");
    hold({});
    tick();
    EXPECT_FALSE(IsHotkeyResultShowing());
    EXPECT_TRUE(sends.isEmpty());
}

// A third key hides the call-out, forgets its target and clears the shown flag, so the later
// release finds nothing to send.
TEST_F(HotkeyJobTest, AThirdKeyCancelsAndTheReleaseSendsNothing)
{
    hold({162, 116});
    tick();
    ASSERT_TRUE(IsHotkeyResultShowing());
    hold({162, 116, 65});
    tick();
    EXPECT_FALSE(IsHotkeyResultShowing());
    EXPECT_EQ(GetHotkeyResultTarget(), WindowId(0));
    EXPECT_EQ(HotkeyResultShown.load(), 0);
    hold({});
    tick();
    tick();
    EXPECT_TRUE(sends.isEmpty());
}

// While our own send is running, held keys show nothing. With another program in front there is no
// show. Once the chat is back in front, the keys still held show the call-out, and another program
// coming to the front then removes it without a send.
TEST_F(HotkeyJobTest, OwnSendAndAnotherProgramInFront)
{
    // While a send of ours holds its keys, nothing happens.
    sending = true;
    hold({162, 116});
    tick();
    EXPECT_FALSE(IsHotkeyResultShowing());
    sending = false;

    // Another program in front: nothing; a shown call-out goes.
    const WindowId other = sim.addWindow({.className = QStringLiteral("Browser"), .rect = QRect(0, 0, 300, 300)});
    sim.foregroundWindow = other;
    tick();
    EXPECT_FALSE(IsHotkeyResultShowing());
    sim.foregroundWindow = chat;
    tick();
    ASSERT_TRUE(IsHotkeyResultShowing());
    sim.foregroundWindow = other;
    tick();
    EXPECT_FALSE(IsHotkeyResultShowing());
    hold({});
    tick();
    EXPECT_TRUE(sends.isEmpty());
}

// A second start is refused while the named job exists in the pool. Cancelling by name succeeds
// once and then finds nothing.
TEST(HotkeyJobStartTest, TwoStartsMakeOneJob)
{
    WorkerPool pool(1);
    EXPECT_TRUE(StartHotkeyJob(&pool));
    EXPECT_FALSE(StartHotkeyJob(&pool));
    EXPECT_TRUE(pool.cancelNamed(QString::fromLatin1(kHotkeyJobName)));
    EXPECT_FALSE(pool.cancelNamed(QString::fromLatin1(kHotkeyJobName)));
    pool.stop();
}

// --- The call-out -------------------------------------------------------------------------

struct HotkeyResultTest : ::testing::Test {
    ScopedTestHome home;
    platform::sim::SimPlatform& sim = FreshSimPlatform();

    void SetUp() override
    {
        InitGlobalPaths(home.home());
        HideHotkeyResult(true);
    }
    void TearDown() override
    {
        HideHotkeyResult(true);
        HotkeyResultShown = 0;
    }
};

// contentsChanged counts page loads: new HTML loads the page, and the same HTML again loads
// nothing. A label shows the label band, and an empty label hides it.
TEST_F(HotkeyResultTest, SameHtmlLoadsThePageOnceAndAnEmptyLabelHidesTheBand)
{
    ShowHotkeyResult(1, QStringLiteral("F5"), QStringLiteral("标签"), 0, QStringLiteral("a"), QStringLiteral("<p>one</p>"));
    ASSERT_TRUE(FhotKeyResult);
    QSignalSpy loads(FhotKeyResult->wb1->document(), &QTextDocument::contentsChanged);
    ShowHotkeyResult(1, QStringLiteral("F5"), QStringLiteral("标签"), 0, QStringLiteral("a"), QStringLiteral("<p>two</p>"));
    const int afterChange = loads.count();
    EXPECT_GT(afterChange, 0);
    ShowHotkeyResult(1, QStringLiteral("F5"), QStringLiteral("标签"), 0, QStringLiteral("a"), QStringLiteral("<p>two</p>"));
    EXPECT_EQ(loads.count(), afterChange);
    EXPECT_TRUE(FhotKeyResult->pnllabelName->isVisible());
    EXPECT_EQ(FhotKeyResult->pnllabelName->text(), QStringLiteral("标签"));

    ShowHotkeyResult(2, QStringLiteral("Ctrl+F5"), QString(), 0, QStringLiteral("b"), QStringLiteral("<p>two</p>"));
    EXPECT_FALSE(FhotKeyResult->pnllabelName->isVisible());
    EXPECT_EQ(FhotKeyResult->pnltitle->text(), QStringLiteral("热键 Ctrl+F5 呼出"));
    // The call-out is 600 x 180 and stays on top; showing it sets the shown flag to 1.
    EXPECT_EQ(FhotKeyResult->size(), QSize(600, 180));
    EXPECT_TRUE(FhotKeyResult->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(HotkeyResultShown.load(), 1);
}

TEST_F(HotkeyResultTest, PlacementAndForgettingTheTarget)
{
    const WindowId target = sim.addWindow({.className = QStringLiteral("Chat"), .rect = QRect(100, 50, 1000, 800)});
    ShowHotkeyResult(2, QStringLiteral("Ctrl+F5"), QString(), target, QStringLiteral("n"), QStringLiteral("x"));
    // Centred over the target: x = 100 + (1000 - 600) / 2 = 300 and y = 50 + (800 - 180) / 2 =
    // 360.
    EXPECT_EQ(FhotKeyResult->pos(), QPoint(100 + (1000 - 600) / 2, 50 + (800 - 180) / 2));
    EXPECT_TRUE(IsHotkeyResultShowing());
    EXPECT_EQ(GetHotkeyResultTarget(), target);
    EXPECT_EQ(GetHotkeyResultKeyCount(), 2);

    // A hide that keeps the target, then one that forgets it.
    HideHotkeyResult(false);
    EXPECT_FALSE(IsHotkeyResultShowing());
    EXPECT_EQ(GetHotkeyResultTarget(), target);
    HideHotkeyResult(true);
    EXPECT_EQ(GetHotkeyResultTarget(), WindowId(0));

    // No target, or a vanished one: the middle of the work area.
    sim.workArea = QRect(100, 0, 1000, 700);
    ShowHotkeyResult(1, QStringLiteral("F5"), QString(), 0, QStringLiteral("n"), QStringLiteral("x"));
    // With no target, the call-out is centred in the work area: x = 100 + (1000 - 600) / 2 = 300
    // and y = (700 - 180) / 2 = 260.
    EXPECT_EQ(FhotKeyResult->pos(), QPoint(100 + 200, (700 - 180) / 2));
    sim.removeWindow(target);
    // Moved away first, so that the next check proves the call-out was placed again for a target
    // that no longer exists.
    FhotKeyResult->move(0, 0);
    ShowHotkeyResult(1, QStringLiteral("F5"), QString(), target, QStringLiteral("n"), QStringLiteral("x"));
    EXPECT_EQ(FhotKeyResult->pos(), QPoint(100 + 200, (700 - 180) / 2));
}

TEST_F(HotkeyResultTest, TextIsVisibleAndOnlyPicturesInTheMediaFoldersAreRead)
{
    // A 4x4 picture inside the temporary folder and the same picture
    // outside the media folders.
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString inside = TmpPath + QStringLiteral("/in.png");
    const QString outside = home.root() + QStringLiteral("/out.png");
    WriteTestFile(inside, QByteArray());
    ASSERT_TRUE(red.save(inside));
    ASSERT_TRUE(red.save(outside));
    ShowHotkeyResult(1, QStringLiteral("F5"), QString(), 0, QStringLiteral("n"), QStringLiteral("<p>hello</p>"));
    QTextBrowser* view = FhotKeyResult->wb1;
    const QImage shot = view->viewport()->grab().toImage();
    // More than five pixels darker than gray level 100 in the grabbed viewport show that the text
    // was actually drawn.
    int dark = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            dark += qGray(shot.pixel(x, y)) < 100 ? 1 : 0;
    EXPECT_GT(dark, 5) << "the text is drawn";

    const QString html = QStringLiteral("<p>hello</p><p><img src=\"%1\"><img src=\"%2\"></p>")
                             .arg(QUrl::fromLocalFile(inside).toString(), QUrl::fromLocalFile(outside).toString());
    ShowHotkeyResult(1, QStringLiteral("F5"), QString(), 0, QStringLiteral("n"), html);
    // Grabbing draws the new page, which makes the document request its image resources before
    // they are checked.
    view->viewport()->grab();

    const QImage in = view->document()->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(inside)).value<QImage>();
    const QImage out = view->document()->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(outside)).value<QImage>();
    // Only the picture in the temporary folder is read at its 4 x 4 size; the same picture outside
    // the media folders is not. The page HTML also carries a width of 100 for the pictures.
    EXPECT_EQ(in.size(), QSize(4, 4));
    EXPECT_NE(out.size(), QSize(4, 4));
    EXPECT_TRUE(view->toHtml().contains(QStringLiteral("width=\"100\"")));
}

} // namespace
