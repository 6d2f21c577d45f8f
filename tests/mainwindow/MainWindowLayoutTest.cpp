// The main window's surface: the layout arithmetic, the quick-reply bar,
// the notices marquee, the title and tool buttons and the tray.

#include "OperationLogBuffer.h"
#include "PanelPart.h"
#include "MainWindowTestSupport.h"

#include "widgets/FlowLayout.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "core/RichText.h"
#include "data/LibraryRows.h"
#include "mainwindow/MainWindowLayout.h"
#include "chatclient/ChatTarget.h"
#include "mainwindow/NoticesLine.h"
#include "mainwindow/QuickReplyBar.h"
#include "net/ServerConfig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>

using namespace mainwintest;

namespace {

// A fixed family at 12 pixels, so the width arithmetic below uses one known font size.
QFont fixedFont()
{
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setPixelSize(12);
    return f;
}

// The text a tooltip shows, read the way Qt reads it.
QString shownText(const QString& tip)
{
    // Plain hints come back as they are; rich ones are rendered to the plain text a tooltip would
    // show.
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument shown;
    shown.setHtml(tip);
    return shown.toPlainText();
}

// SetUp clears the buffer, so a code found here was logged during this test.
bool logged(const QString& code)
{
    for (const LoggedAction& e : BufferedOperationLog())
        if (e.code == code)
            return true;
    return false;
}

} // namespace

// --- Pure arithmetic --------------------------------------------------------

TEST(MainWindowLayoutTable, ToolRowHeightAndArrows)
{
    // top is the highest row top reported by the flow, and -1 when nothing is visible. Expanded,
    // the height is 40 + 40 × ceil((top - 10) / 40), so tops up to 10 stay at one row. Example: 90
    // gives ceil(80 / 40) = 2, so 120; 171 gives ceil(161 / 40) = 5, so 240. Collapsed, it stays
    // 40 with the down arrow shown.
    struct Case {
        int top;
        bool expanded;
        int height;
        bool down;
        bool up;
    };
    const Case cases[] = {
        {45, true, 80, false, true},   {45, false, 40, true, false}, {6, true, 40, false, false},
        {-1, true, 40, false, false},  {50, true, 80, false, true},  {90, true, 120, false, true},
        {130, true, 160, false, true}, {170, true, 200, false, true}, {171, true, 240, false, true},
        {11, true, 80, false, true},   {10, true, 40, false, false},
    };
    for (const Case& c : cases) {
        const mainlayout::ToolRow row = mainlayout::toolRow(c.top, c.expanded);
        EXPECT_EQ(row.height, c.height) << c.top;
        EXPECT_EQ(row.downArrow, c.down) << c.top;
        EXPECT_EQ(row.upArrow, c.up) << c.top;
    }
    // At 1.5 the thresholds and heights scale together.
    EXPECT_EQ(mainlayout::toolRow(70, true, 1.5f).height, 120);
    EXPECT_EQ(mainlayout::toolRow(76, true, 1.5f).height, 180);
}

TEST(MainWindowLayoutTable, BarsAndSwitchMargins)
{
    // One row of quick buttons: a 40-high bar around a 32-high flow.
    EXPECT_EQ(mainlayout::quickBar(true, 2, 28).barHeight, 40);
    EXPECT_EQ(mainlayout::quickBar(true, 2, 28).flowHeight, 32);
    // A wrapped flow of 58 makes the bar 70; with a false first argument the bar is 40 whatever
    // the flow.
    EXPECT_EQ(mainlayout::quickBar(true, 32, 58).barHeight, 70);
    EXPECT_EQ(mainlayout::quickBar(true, 32, 58).flowHeight, 58);
    EXPECT_EQ(mainlayout::quickBar(false, 32, 58).barHeight, 40);

    // Adds the second argument when the first is true and the fourth when the third is true: 40 +
    // 26 = 66, 26, 70 and 0.
    EXPECT_EQ(mainlayout::bottomBar(true, 40, true, 26), 66);
    EXPECT_EQ(mainlayout::bottomBar(false, 40, true, 26), 26);
    EXPECT_EQ(mainlayout::bottomBar(true, 70, false, 26), 70);
    EXPECT_EQ(mainlayout::bottomBar(false, 70, false, 26), 0);

    // ((width / 2) - w) / 2 within 0..50; w grows to caption + 15 when the
    // caption does not fit the button.
    EXPECT_EQ(mainlayout::switchMargin(300, 100, 60), 25);
    // (300 - 100) / 2 = 100, capped at 50.
    EXPECT_EQ(mainlayout::switchMargin(600, 100, 60), 50);
    // (75 - 100) / 2 is negative and is raised to 0.
    EXPECT_EQ(mainlayout::switchMargin(150, 100, 60), 0);
    // A 60-pixel caption does not fit a 50-pixel button, so w becomes 75, and (150 - 75) / 2 = 37
    // in integer division.
    EXPECT_EQ(mainlayout::switchMargin(300, 50, 60), 37);
}

// The attachment panel over the tree: 10 from the left, 30 narrower than the
// window, never of negative width.
TEST(MainWindowLayoutTable, AttachmentDropDownLeavesTenLeftAndTwentyRight)
{
    // Example: a 420-wide window gives width 390 at x 10. At 30 or 12 the width is 0, never -18.
    struct Case {
        int top, height, windowWidth;
        QRect rect;
    } const cases[] = {
        {0, 200, 350, {10, 0, 320, 200}},
        {37, 120, 420, {10, 37, 390, 120}},
        {5, 200, 30, {10, 5, 0, 200}},
        {5, 200, 12, {10, 5, 0, 200}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mainlayout::attachmentDropDown(c.top, c.height, c.windowWidth), c.rect) << c.windowWidth;
}

TEST(MainWindowLayoutTable, CaptionFitsWithSevenToSpare)
{
    const QFontMetrics fm(fixedFont());
    const QString name = QStringLiteral("售后服务话术");
    const int whole = fm.horizontalAdvance(name);
    // 7 pixels to spare keep the whole name; 6 cut it.
    EXPECT_EQ(mainlayout::fitCaption(name, whole + 7, fm), name);
    const QString cut = mainlayout::fitCaption(name, whole + 6, fm);
    EXPECT_TRUE(cut.endsWith(QLatin1String("...")));
    EXPECT_LE(fm.horizontalAdvance(cut), whole + 6);
    // The longest beginning: one more character would not fit.
    const QString kept = cut.chopped(3);
    EXPECT_TRUE(name.startsWith(kept));
    // Adding one more character plus "..." would overflow, so the cut keeps as much as fits.
    EXPECT_GT(fm.horizontalAdvance(name.left(kept.size() + 1) + QStringLiteral("...")), whole + 6);
    // Never inside a surrogate pair.
    const QString emoji = QStringLiteral("ab😀😀😀😀😀cd");
    // Each emoji is a surrogate pair. The width allows "ab", one emoji and "..." with one pixel
    // spare, and the kept prefix must not end on a lone high surrogate.
    const QString e = mainlayout::fitCaption(emoji, fm.horizontalAdvance(QStringLiteral("ab😀...")) + 1, fm);
    EXPECT_FALSE(e.chopped(3).back().isHighSurrogate());
}

TEST(MainWindowLayoutTable, QuickCaptionCutsAtEightUnits)
{
    struct Case {
        QString phrase;
        QString caption;
    };
    // Phrases longer than eight UTF-16 units are cut to eight with "..." added, and a newline
    // becomes a space: "第一行 第二行很" is 3 + 1 + 4 units.
    const Case cases[] = {
        {QStringLiteral("12345678"), QStringLiteral("12345678")},
        {QStringLiteral("123456789"), QStringLiteral("12345678...")},
        {QString(), QString()},
        {QStringLiteral("第一行\n第二行很长很长"), QStringLiteral("第一行 第二行很...")},
        // The 8th unit would be the first half of an emoji: 7 units kept.
        {QStringLiteral("1234567😀9"), QStringLiteral("1234567...")},
        {QStringLiteral("123456😀9"), QStringLiteral("123456😀...")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mainlayout::quickCaption(c.phrase), c.caption) << c.phrase.toStdString();
    const QFontMetrics fm(fixedFont());
    // Short captions get the 56-pixel minimum; wider ones get their advance plus 10.
    EXPECT_EQ(mainlayout::quickButtonWidth(QStringLiteral("a"), fm), 56);
    const QString wide = QStringLiteral("快捷话术快捷话术...");
    EXPECT_EQ(mainlayout::quickButtonWidth(wide, fm), fm.horizontalAdvance(wide) + 10);
}

// The FlowLayout's vertical gap of 12 and margins of 6 decide where rows start; hidden widgets
// take no place.
TEST(MainWindowLayoutTable, FlowLayoutWrapsAndSkipsHidden)
{
    QWidget host;
    auto* flow = new FlowLayout(&host, 2, 12);
    flow->setContentsMargins(6, 6, 6, 6);
    QList<QWidget*> items;
    for (int i = 0; i < 5; ++i) {
        auto* w = new QWidget(&host);
        w->setFixedSize(28, 28);
        flow->addWidget(w);
        items << w;
    }
    // Inner width 90: three of 28 with 2 between fit one row.
    EXPECT_EQ(flow->greatestTop(QRect(0, 0, 102, 0)), 46);
    // At 500 wide all five fit one row, which starts at the top margin, 6.
    EXPECT_EQ(flow->greatestTop(QRect(0, 0, 500, 0)), 6);
    items[3]->hide();
    items[4]->hide();
    // Two hidden leave three, one row.
    EXPECT_EQ(flow->greatestTop(QRect(0, 0, 102, 0)), 6);
    items[0]->hide();
    items[1]->hide();
    items[2]->hide();
    // Nothing visible: -1, the value toolRow treats as a single row.
    EXPECT_EQ(flow->greatestTop(QRect(0, 0, 102, 0)), -1);
}

// --- The window ---------------------------------------------------------------

struct MainWindowLayoutTest : MainWindowTest {
    // Hooks the test watches; everything else is the window's own.
    TMainWindowHooks hooks;
    // Copied into each built window's bar; tests set it before build.
    QuickReplyBarHooks barHooks;
    // Texts the bar's send hook received.
    QStringList sent;
    // Tree menu items the window asked to run.
    QStringList menuItems;
    // Counts only notice fetches started with contact false.
    int noticeFetches = 0;

    // The buffered operation log is cleared so logged() sees only this test's actions.
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ClearOperationLogBuffer();
        barHooks.send_fast = [this](const QString& text) { sent << text; };
        hooks.runTreeMenuItem = [this](const QString& item) { menuItems << item; };
        hooks.startNoticeThread = [this](TFrmmaintamsel&, bool contact) {
            if (!contact)
                ++noticeFetches;
        };
    }

    // Customer service info and DebugMode are globals that tests here change.
    void TearDown() override
    {
        SetCustomerServiceInfo(TkefuInfo());
        DebugMode = false;
        MainWindowTest::TearDown();
    }

    // Tests set hooks and barHooks before calling build: the window takes hooks at construction,
    // and the bar gets a copy of barHooks here, so later changes to barHooks do not reach it.
    TFrmmaintamsel& build(int width = 350)
    {
        window = std::make_unique<TFrmmaintamsel>(session, hooks);
        window->lendWorkerPool(&workers);
        // The window runs its work on the fixture's worker pool.
        window->quickReplyBar().hooks = barHooks;
        window->resize(width, 600);
        return *window;
    }

    // Fills cdsfast, or cdsfast_Team for team phrases, with exactly these texts, keyed F1, F2 and
    // so on in order. The tests that add phrases one by one rely on the table holding only the
    // latest list.
    void phrases(const QStringList& texts, bool team = false)
    {
        MemTable& t = team ? dm.cdsfast_Team : dm.cdsfast;
        RebuildDataSet(t, QString::fromLatin1(TFastReplyRow));
        int n = 0;
        for (const QString& text : texts) {
            t.Append();
            t.FieldByName(QStringLiteral("contentNo")).SetText(QStringLiteral("F%1").arg(++n));
            t.FieldByName(QStringLiteral("content")).SetText(text);
            t.Post();
        }
    }
};

// At 500 wide the row is one line with no arrows. At 200 it wraps: collapsed it stays 40 with the
// down arrow, the arrow expands it and swaps in the up arrow, and the up arrow collapses it back
// to 40.
TEST_F(MainWindowLayoutTest, ToolRowWrapsWhenNarrowAndArrowsSwitchIt)
{
    TFrmmaintamsel& w = build(500);
    w.LayoutToolRow();
    EXPECT_EQ(panelPart<QWidget>(w, "pn_GN_ImgList")->height(), 40);
    EXPECT_FALSE(panelPart<QToolButton>(w, "pan_GNimg_Expand_Down")->isVisibleTo(&w));
    EXPECT_FALSE(panelPart<QToolButton>(w, "pan_GNimg_Expand_Up")->isVisibleTo(&w));

    w.resize(200, 600);
    w.LayoutToolRow();
    EXPECT_EQ(panelPart<QWidget>(w, "pn_GN_ImgList")->height(), 40);
    EXPECT_TRUE(panelPart<QToolButton>(w, "pan_GNimg_Expand_Down")->isVisibleTo(&w));
    panelPart<QToolButton>(w, "pan_GNimg_Expand_Down")->click();
    EXPECT_TRUE(w.toolRowExpanded());
    EXPECT_GT(panelPart<QWidget>(w, "pn_GN_ImgList")->height(), 40);
    EXPECT_TRUE(panelPart<QToolButton>(w, "pan_GNimg_Expand_Up")->isVisibleTo(&w));
    EXPECT_FALSE(panelPart<QToolButton>(w, "pan_GNimg_Expand_Down")->isVisibleTo(&w));
    panelPart<QToolButton>(w, "pan_GNimg_Expand_Up")->click();
    EXPECT_EQ(panelPart<QWidget>(w, "pn_GN_ImgList")->height(), 40);
}

// Expanded, the tool row's further rows push the search box down: at every
// width and scale each tool button lies inside the row and above the box,
// and the box lies whole inside the top area.
TEST_F(MainWindowLayoutTest, ExpandedToolRowStaysAboveTheSearchBox)
{
    // DpiScale is global; it is restored after the loops.
    const float savedScale = DpiScale;
    int expanded = 0;
    for (const float scale : {1.0f, 1.25f, 1.5f, 2.0f}) {
        for (const int width : {250, 320, 350, 420}) {
            DpiScale = scale;
            TFrmmaintamsel& w = build(width);
            w.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
            DpiScale = scale;
            w.resize(width, 600);
            settle();
            w.LayoutToolRow();
            // This width and scale fit one row, so there is nothing to expand.
            if (!panelPart<QToolButton>(w, "pan_GNimg_Expand_Down")->isVisibleTo(&w))
                continue; // one row: nothing to expand
            panelPart<QToolButton>(w, "pan_GNimg_Expand_Down")->click();
            settle();
            ++expanded;
            // Maps a widget's rectangle into window coordinates, so rectangles from different
            // parents can be compared.
            const auto in = [&w](QWidget* widget) { return QRect(widget->mapTo(&w, QPoint()), widget->size()); };
            const QRect edit = in(panelPart<QLineEdit>(w, "mlsearchedt"));
            const QRect row = in(panelPart<QWidget>(w, "pn_GN_ImgList"));
            EXPECT_TRUE(in(panelPart<QWidget>(w, "pan_Top")).contains(edit)) << scale << " / " << width;
            for (QToolButton* b : w.toolButtons()) {
                if (!b->isVisibleTo(&w))
                    continue;
                const QRect r = in(b);
                EXPECT_TRUE(row.contains(r)) << scale << " / " << width << " " << b->objectName().toStdString();
                EXPECT_LT(r.bottom(), edit.top()) << scale << " / " << width << " " << b->objectName().toStdString();
            }
        }
    }
    DpiScale = savedScale;
    // At least 8 of the 16 combinations must have wrapped, so the checks really ran.
    EXPECT_GE(expanded, 8);
}

TEST_F(MainWindowLayoutTest, QuickReplyBarRebuildsFromThePhrases)
{
    const QString nine = QStringLiteral("一二三四五六七八九");
    phrases({QStringLiteral("一二三四五六七八"), nine, QStringLiteral("ok")});
    TFrmmaintamsel& w = build(600);
    QuickReplyBar& bar = w.quickReplyBar();
    // Called twice, yet three buttons result: each call rebuilds the bar and does not append.
    bar.showfastbtn2(QString(), QString());
    bar.showfastbtn2(QString(), QString());
    const QList<QPushButton*> buttons = bar.quickReplyButtons();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("一二三四五六七八"));
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("一二三四五六七八..."));
    // The hint holds the whole nine-character phrase; the caption keeps eight.
    EXPECT_EQ(buttons[1]->toolTip(), PlainTextToolTip(nine));
    EXPECT_EQ(buttons[1]->objectName(), QStringLiteral("btn_F2"));
    // "ok" is narrow and gets the 56-pixel minimum.
    EXPECT_EQ(buttons[2]->width(), 56);
    const QFontMetrics fm(buttons[1]->font());
    EXPECT_EQ(buttons[1]->width(), std::max(fm.horizontalAdvance(buttons[1]->text()) + 10, 56));
    EXPECT_EQ(bar.btnFastAdd()->parentWidget(), bar.pnlfast2());
    EXPECT_EQ(bar.btnFastAdd()->property("Tag").toInt(), 999);
    EXPECT_EQ(bar.height(), 40);
    // The flow panel is 16 narrower than the window: 600 - 16 = 584.
    EXPECT_EQ(bar.pnlfast2()->width(), w.width() - 16);

    // Narrow: the buttons wrap and the bar grows.
    phrases(QStringList(12, QStringLiteral("很长的快捷话术内容")));
    w.resize(200, 600);
    bar.showfastbtn2(QString(), QString());
    EXPECT_EQ(bar.quickReplyButtons().size(), 12);
    EXPECT_EQ(bar.height(), 70);
}

// The bar needs no panel around it: in a plain widget it builds from the
// phrases in the lent font size, adds a single button, sends through its
// hook only while a chat window is named, hands the delete menu the
// phrase's key, and says when it was laid out and when it was closed.
TEST_F(MainWindowLayoutTest, QuickReplyBarStandsWithoutThePanel)
{
    phrases({QStringLiteral("您好"), QStringLiteral("再见")});
    QWidget host;
    host.resize(300, 100);
    TTargetHolder target;
    // The third argument lends the font size; 11 becomes the buttons' point size.
    QuickReplyBar bar(session, target, [] { return 11; }, &host);
    QStringList sent;
    QStringList menus;
    QList<bool> laidOut;
    int closed = 0;
    bar.hooks.send_fast = [&](const QString& phrase) { sent << phrase; };
    bar.hooks.popupQuickPhraseMenu = [&](const QString& contentNo, const QPoint&) { menus << contentNo; };
    QObject::connect(&bar, &QuickReplyBar::laidOut, [&](bool rebuilt) { laidOut << rebuilt; });
    QObject::connect(&bar, &QuickReplyBar::closedByUser, [&] { ++closed; });

    bar.showfastbtn2(QString(), QString());
    const QList<QPushButton*> buttons = bar.quickReplyButtons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(bar.btnFastAdd()->font().pointSize(), 11);
    EXPECT_EQ(bar.pnlfast2()->width(), 300 - 16);
    // A key and text append one button named btn_F9 without a rebuild; laidOut reports true for
    // the rebuild and false for the append.
    bar.showfastbtn2(QStringLiteral("F9"), QStringLiteral("加一条"));
    EXPECT_EQ(bar.quickReplyButtons().size(), 3);
    EXPECT_EQ(bar.quickReplyButtons().last()->objectName(), QStringLiteral("btn_F9"));
    EXPECT_EQ(laidOut, (QList<bool>{true, false}));

    // No chat window is named yet, so the click sends nothing; with hwnd 7 it sends the phrase.
    buttons[1]->click();
    EXPECT_TRUE(sent.isEmpty());
    targetinfo t;
    t.hwnd = 7;
    target.set(t);
    buttons[1]->click();
    EXPECT_EQ(sent, QStringList{QStringLiteral("再见")});
    // The menu gets the phrase's contentNo, F1 for the first button.
    Q_EMIT buttons[0]->customContextMenuRequested(QPoint(1, 1));
    EXPECT_EQ(menus, QStringList{QStringLiteral("F1")});

    // Closing hides the bar inside its host and emits closedByUser once.
    bar.btnClose_Fast()->click();
    EXPECT_FALSE(bar.isVisibleTo(&host));
    EXPECT_EQ(closed, 1);
}

TEST_F(MainWindowLayoutTest, AddButtonInTheTeamLibraryNeedsItsRight)
{
    TFrmmaintamsel& w = build();
    struct Case {
        bool team;
        QStringList rights;
        bool shown;
    };
    // The personal library always shows the add button; the team library shows it only with the
    // add right.
    const Case cases[] = {
        {false, {}, true},
        {true, {}, false},
        {true, {QStringLiteral("/enterprise/chat/addchatcontentfast")}, true},
    };
    for (const Case& c : cases) {
        session.teamLibrary = c.team;
        session.user.allPermissions = c.rights;
        w.quickReplyBar().showfastbtn2(QString(), QString());
        EXPECT_EQ(w.quickReplyBar().btnFastAdd()->isVisibleTo(&w), c.shown) << c.team << c.rights.size();
    }
}

TEST_F(MainWindowLayoutTest, PhraseClickSendsOnlyWithAnAttachedChat)
{
    phrases({QStringLiteral("您好，请问有什么可以帮您？")});
    TFrmmaintamsel& w = build();
    w.quickReplyBar().showfastbtn2(QString(), QString());
    QPushButton* b = w.quickReplyBar().quickReplyButtons().value(0);
    ASSERT_TRUE(b);
    b->click();
    // A short wait so a missing log entry means none was written.
    settle(100);
    EXPECT_TRUE(sent.isEmpty());
    // 260002 is logged only when a phrase is really sent.
    EXPECT_FALSE(logged(QStringLiteral("260002")));

    targetinfo t;
    t.hwnd = 42;
    w.selection().CurTarget.set(t);
    b->click();
    EXPECT_EQ(sent, QStringList{QStringLiteral("您好，请问有什么可以帮您？")});
    // The log entry arrives later, so it is waited for.
    EXPECT_TRUE(waitFor([] { return logged(QStringLiteral("260002")); }));
}

// Quick phrases, plate names and notices come from the server: their hints
// show them as written, never as markup that would load a local file.
TEST_F(MainWindowLayoutTest, ServerTextInHintsIsShownAsWritten)
{
    // Text with an image tag pointing to a local file and bold markup, as a phrase, a plate name
    // and a notice would carry it.
    const QString hostile = QStringLiteral("<img src=\"file:///dev/zero\">报价 <b>8</b>");
    phrases({hostile});
    TFrmmaintamsel& w = build(600);
    w.quickReplyBar().showfastbtn2(QString(), QString());
    QPushButton* phrase = w.quickReplyBar().quickReplyButtons().value(0);
    ASSERT_TRUE(phrase);
    // A plate button under GridPanel2; GridPanel2Resize sets its hint.
    auto* plate = new QPushButton(hostile, panelPart<QWidget>(w, "GridPanel2"));
    w.noticesLine()->GGList = {hostile};
    w.noticesLine()->Lbltip->clear();
    w.show();
    w.noticesLine()->bTipScrollState = true;
    // One marquee tick puts the notice into Lbltip and its hint.
    w.noticesLine()->Timer_TipScrollStratTimer();
    w.GridPanel2Resize();

    // Rendering each hint as a tooltip must give back the raw string, so the markup is shown as
    // text and never read as markup.
    for (QWidget* hinted : {static_cast<QWidget*>(phrase), static_cast<QWidget*>(plate),
                            static_cast<QWidget*>(w.noticesLine()->Lbltip)})
        EXPECT_EQ(shownText(hinted->toolTip()), hostile) << hinted->objectName().toStdString();
    // The label itself also shows the raw text.
    EXPECT_EQ(w.noticesLine()->Lbltip->text(), hostile);

    // The phrase itself is what a click sends.
    targetinfo t;
    t.hwnd = 42;
    w.selection().CurTarget.set(t);
    phrase->click();
    // A click sends the phrase unchanged, markup included.
    EXPECT_EQ(sent, QStringList{hostile});
}

TEST_F(MainWindowLayoutTest, AddAndCloseOfTheQuickReplyBar)
{
    int editorRuns = 0;
    // The editor gets the add title, runs while the docking timer is stopped, and adds one phrase.
    barHooks.openQuickPhraseEditor = [&](const QString& title) {
        ++editorRuns;
        EXPECT_EQ(title, QStringLiteral("添加快捷话术"));
        EXPECT_FALSE(window->docking().timerxifu->isActive());
        phrases({QStringLiteral("新加的")});
    };
    TFrmmaintamsel& w = build();
    w.docking().timerxifu->start();
    QuickReplyBar& bar = w.quickReplyBar();
    bar.btnFastAdd()->click();
    EXPECT_EQ(editorRuns, 1);
    EXPECT_EQ(bar.quickReplyButtons().size(), 1);
    // The docking timer runs again after the editor, and the bar was rebuilt with the new phrase.
    EXPECT_TRUE(w.docking().timerxifu->isActive());
    EXPECT_TRUE(waitFor([] { return logged(QStringLiteral("260001")); }));

    w.LayoutBottomBar();
    const int before = panelPart<QWidget>(w, "pan_bottom")->height();
    bar.btnClose_Fast()->click();
    EXPECT_FALSE(bar.isVisibleTo(&w));
    // The bottom bar shrinks by the closed bar's one-row height of 40, and Show_Fast is saved as
    // 0.
    EXPECT_EQ(panelPart<QWidget>(w, "pan_bottom")->height(), before - 40);
    EXPECT_EQ(ReadPcUserHabits().Show_Fast, 0);
}

// On the shown window, every phrase added through "新增" can be reached: its
// button lies inside the flow panel, and the part of the flow panel below the
// bar's view is within the wheel's scroll range.
TEST_F(MainWindowLayoutTest, EveryQuickPhraseIsReachableAfterEachAdd)
{
    QStringList texts;
    // Each editor run appends one numbered phrase and rewrites the table, so each click on the add
    // button adds exactly one button.
    barHooks.openQuickPhraseEditor = [&](const QString&) {
        texts << QStringLiteral("快捷话术%1").arg(texts.size() + 1);
        phrases(texts);
    };
    // Narrow widths make the buttons wrap onto more rows as phrases are added.
    for (const int width : {200, 260, 350}) {
        texts.clear();
        phrases(texts);
        TFrmmaintamsel& w = build(width);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QuickReplyBar& bar = w.quickReplyBar();
        bar.showfastbtn2(QString(), QString());
        for (int added = 1; added <= 7; ++added) {
            bar.btnFastAdd()->click();
            settle();
            ASSERT_EQ(bar.quickReplyButtons().size(), added);
            QScrollBar* wheel = bar.verticalScrollBar();
            const int view = bar.viewport()->height();
            // The scroll range is the part of the flow panel below the view, or 0 when it all
            // fits.
            EXPECT_EQ(wheel->maximum(), std::max(0, bar.pnlfast2()->height() - view)) << width << " / " << added;
            QList<QPushButton*> all = bar.quickReplyButtons();
            all << bar.btnFastAdd();
            for (QPushButton* b : all) {
                EXPECT_TRUE(b->isVisible()) << width << " / " << added;
                // Each button, the add button included, must lie inside the flow panel, so none is
                // cut off below the scroll range.
                EXPECT_TRUE(bar.pnlfast2()->rect().contains(b->geometry()))
                    << width << " / " << added << " " << b->objectName().toStdString() << " at "
                    << b->geometry().top() << " in " << bar.pnlfast2()->height();
            }
        }
    }
}

TEST_F(MainWindowLayoutTest, MarqueeShowsScrollsAndWraps)
{
    TFrmmaintamsel& w = build();
    w.noticesLine()->GGList = {TNoticesLine::kBuiltInTips.first(), QStringLiteral("第二条")};
    w.noticesLine()->Lbltip->clear();
    w.show();
    w.noticesLine()->bTipScrollState = true;
    // The step timer runs, so the first tick can be seen to stop it.
    w.noticesLine()->Timer_TipScrollStrat->start();

    // The first tip shows with its icon; the step timer rests 1.5 s.
    w.noticesLine()->Timer_TipScrollStratTimer();
    EXPECT_EQ(w.noticesLine()->Lbltip->text(), w.noticesLine()->GGList.first());
    EXPECT_TRUE(w.noticesLine()->MlSkinPanel2->isVisibleTo(&w));
    // The first tick swaps the step timer for the 1.5-second rest timer.
    EXPECT_FALSE(w.noticesLine()->Timer_TipScrollStrat->isActive());
    EXPECT_TRUE(w.noticesLine()->Timer_TipScrollStop->isActive());
    EXPECT_EQ(w.noticesLine()->Timer_TipScrollStop->interval(), 1500);

    const int x = w.noticesLine()->Lbltip->x();
    w.noticesLine()->Timer_TipScrollStratTimer();
    // Each further tick moves the label 2 pixels left.
    EXPECT_EQ(w.noticesLine()->Lbltip->x(), x - 2);
    // Hovered, hidden: no step.
    w.noticesLine()->pntbottomMouseEnter();
    w.noticesLine()->Timer_TipScrollStratTimer();
    EXPECT_EQ(w.noticesLine()->Lbltip->x(), x - 2);
    w.noticesLine()->pntbottomMouseLeave();
    w.hide();
    w.noticesLine()->Timer_TipScrollStratTimer();
    EXPECT_EQ(w.noticesLine()->Lbltip->x(), x - 2);
    w.show();

    // Once it has passed, the next one; after the last, the first again.
    w.noticesLine()->Lbltip->move(-w.noticesLine()->Lbltip->width() - 60, 0);
    w.noticesLine()->Timer_TipScrollStratTimer();
    w.noticesLine()->Timer_TipScrollStratTimer();
    EXPECT_EQ(w.noticesLine()->Lbltip->text(), QStringLiteral("第二条"));
    // The icon shows only with the first tip.
    EXPECT_FALSE(w.noticesLine()->MlSkinPanel2->isVisibleTo(&w));
    w.noticesLine()->Lbltip->move(-w.noticesLine()->Lbltip->width() - 60, 0);
    w.noticesLine()->Timer_TipScrollStratTimer();
    w.noticesLine()->Timer_TipScrollStratTimer();
    EXPECT_EQ(w.noticesLine()->Lbltip->text(), w.noticesLine()->GGList.first());
}

// Hiding or minimising the window stops both marquee timers, and coming back restarts only the one
// that was running. A line closed while away restarts neither.
TEST_F(MainWindowLayoutTest, MarqueeRestsWhileThePanelIsAwayAndResumesItsTimer)
{
    TFrmmaintamsel& w = build();
    w.noticesLine()->GGList = {QStringLiteral("a")};
    w.show();
    struct Case {
        const char* name;
        QTimer* running;
        std::function<void()> away;
        std::function<void()> back;
    };
    // Hiding during a step, hiding during a rest, and minimising during a step.
    const Case cases[] = {
        {"hidden while stepping", w.noticesLine()->Timer_TipScrollStrat, [&] { w.hide(); }, [&] { w.show(); }},
        {"hidden while resting", w.noticesLine()->Timer_TipScrollStop, [&] { w.hide(); }, [&] { w.show(); }},
        {"minimised while stepping", w.noticesLine()->Timer_TipScrollStrat, [&] { w.setWindowState(Qt::WindowMinimized); },
         [&] { w.setWindowState(Qt::WindowNoState); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both timers are stopped before each case, so only c.running is active before the window
        // goes away.
        w.noticesLine()->Timer_TipScrollStrat->stop();
        w.noticesLine()->Timer_TipScrollStop->stop();
        c.running->start();
        c.away();
        EXPECT_FALSE(w.noticesLine()->Timer_TipScrollStrat->isActive());
        EXPECT_FALSE(w.noticesLine()->Timer_TipScrollStop->isActive());
        c.back();
        EXPECT_TRUE(c.running->isActive());
        // At most one of the two timers runs after coming back.
        EXPECT_EQ(w.noticesLine()->Timer_TipScrollStrat->isActive() && w.noticesLine()->Timer_TipScrollStop->isActive(), false);
    }

    // A line closed while away stays still.
    w.noticesLine()->Timer_TipScrollStrat->start();
    w.hide();
    // bClose_Tip is set while hidden; the show that follows must leave both timers stopped.
    w.noticesLine()->bClose_Tip = true;
    w.show();
    EXPECT_FALSE(w.noticesLine()->Timer_TipScrollStrat->isActive());
    EXPECT_FALSE(w.noticesLine()->Timer_TipScrollStop->isActive());
}

TEST_F(MainWindowLayoutTest, NoticeClickAdvancesAndCloseStopsEverything)
{
    TFrmmaintamsel& w = build();
    w.noticesLine()->GGList = {QStringLiteral("a"), QStringLiteral("b")};
    w.show();
    // Each click moves to the next notice, wrapping from the last to the first, and logs 270002.
    w.noticesLine()->LbltipClick();
    EXPECT_EQ(w.noticesLine()->Lbltip->text(), QStringLiteral("b"));
    w.noticesLine()->LbltipClick();
    EXPECT_EQ(w.noticesLine()->Lbltip->text(), QStringLiteral("a"));
    EXPECT_TRUE(waitFor([] { return logged(QStringLiteral("270002")); }));
    // Right after a switch by the switch panel, a second click is ignored.
    w.noticesLine()->MlSkinPanel1Click();
    w.noticesLine()->MlSkinPanel1Click();
    // The first click of the switch panel moves from "a" to "b"; the second, right after, is
    // ignored.
    EXPECT_EQ(w.noticesLine()->Lbltip->text(), QStringLiteral("b"));

    w.noticesLine()->startTipScroll();
    w.noticesLine()->Timer_TipScrollStop->start();
    // Closing stops both timers, hides the line and saves Show_Tip as "0".
    w.noticesLine()->btnClose_Tip->click();
    EXPECT_TRUE(w.noticesLine()->bClose_Tip);
    EXPECT_FALSE(w.noticesLine()->Timer_TipScrollStrat->isActive());
    EXPECT_FALSE(w.noticesLine()->Timer_TipScrollStop->isActive());
    EXPECT_FALSE(w.noticesLine()->isVisibleTo(&w));
    EXPECT_EQ(ReadPcUserHabits().Show_Tip, QStringLiteral("0"));

    // No notices at all: nothing happens.
    w.noticesLine()->GGList.clear();
    // With no notices, a click and a tick must simply return.
    w.noticesLine()->LbltipClick();
    w.noticesLine()->Timer_TipScrollStratTimer();
}

// For each of the four edit buttons: in the personal library it always runs its menu item; in the
// team library it runs it only with its own right, and the three other rights do not stand in for
// it.
TEST_F(MainWindowLayoutTest, EditCommandsAreGatedInTheTeamLibrary)
{
    TFrmmaintamsel& w = build();
    const QList<QToolButton*> buttons = {panelPart<QToolButton>(w, "btnAddFolder"), panelPart<QToolButton>(w, "btnAddContent"), panelPart<QToolButton>(w, "btnEditContent"), panelPart<QToolButton>(w, "btnDel")};
    const QStringList items = {QStringLiteral("新建文件夹"), QStringLiteral("添加话术"), QStringLiteral("编辑话术"),
                               QStringLiteral("删除话术")};
    const QStringList paths = {QStringLiteral("/ENTERPRISE/CHAT/ADDFOLDERINFO"),
                               QStringLiteral("/ENTERPRISE/CHAT/ADDCHATCONTENT"),
                               QStringLiteral("/ENTERPRISE/CHAT/UPDATECHATCONTENT"),
                               QStringLiteral("/ENTERPRISE/CHAT/DELCHATCONTENT")};
    for (int i = 0; i < 4; ++i) {
        for (int state = 0; state < 3; ++state) {
            menuItems.clear();
            // state 0 is the personal library; states 1 and 2 are the team library, with and
            // without this button's right.
            session.teamLibrary = state != 0;
            // The other three rights never open this one.
            session.user.allPermissions = paths;
            if (state == 2)
                session.user.allPermissions.removeAt(i);
            buttons[i]->click();
            const QStringList expected = state == 2 ? QStringList() : QStringList{items[i]};
            EXPECT_EQ(menuItems, expected) << i << " " << state;
        }
    }
}

// With a reminder set, a No answer stops the multi-open menu and its 230400 log; with the reminder
// cleared, the menu opens at once.
TEST_F(MainWindowLayoutTest, MultiOpenReminderCancelStopsTheAction)
{
    int menus = 0;
    hooks.popupWxMultiOpenMenu = [&](const QPoint&) { ++menus; };
    TFrmmaintamsel& w = build();
    session.user.multiToolRemind = QStringLiteral("多开有风险");
    // The sink answers the reminder with No.
    sink.queueAnswers({false});
    panelPart<QToolButton>(w, "btnOpenWX")->click();
    EXPECT_EQ(menus, 0);
    ASSERT_EQ(sink.calls().size(), 1);
    EXPECT_EQ(sink.calls().first().text, QStringLiteral("多开有风险"));
    // A short wait so the missing log entry is not merely late.
    settle(100);
    EXPECT_FALSE(logged(QStringLiteral("230400")));

    session.user.multiToolRemind.clear();
    panelPart<QToolButton>(w, "btnOpenWX")->click();
    EXPECT_EQ(menus, 1);
    EXPECT_TRUE(waitFor([] { return logged(QStringLiteral("230400")); }));
}

// A true argument toggles DebugMode, each time with a message. A false one opens the contact link
// only when it is a web link, and with no link it fetches the notices instead and logs 210001.
TEST_F(MainWindowLayoutTest, ContactOpensOnlyWebLinks)
{
    TFrmmaintamsel& w = build();
    w.MlSkinNC_CallMeClick(true);
    EXPECT_TRUE(DebugMode.load());
    w.MlSkinNC_CallMeClick(true);
    EXPECT_FALSE(DebugMode.load());
    ASSERT_EQ(sink.calls().size(), 2);
    EXPECT_EQ(sink.calls()[0].text, QStringLiteral("启动调试"));
    EXPECT_EQ(sink.calls()[1].text, QStringLiteral("关闭调试"));
    // The first message uses image index 1.
    EXPECT_EQ(sink.calls()[0].imageIndex, 1);

    struct Case {
        QString link;
        bool opened;
    };
    // Only the https link opens; a file URL, a bare program name and a javascript URL are refused.
    const Case cases[] = {
        {QStringLiteral("https://kefu.example.com/chat?id=1"), true},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("calc.exe"), false},
        {QStringLiteral("javascript:alert(1)"), false},
    };
    for (const Case& c : cases) {
        sim.openedUrls.clear();
        UpdateCustomerServiceInfo([&c](TkefuInfo& k) { k.sQQUrl = c.link; });
        w.MlSkinNC_CallMeClick(false);
        EXPECT_EQ(sim.openedUrls.size(), c.opened ? 1 : 0) << c.link.toStdString();
    }
    // No link yet: the notices are fetched at once, nothing opens.
    sim.openedUrls.clear();
    UpdateCustomerServiceInfo([](TkefuInfo& k) { k.sQQUrl.clear(); });
    w.MlSkinNC_CallMeClick(false);
    // The empty link starts one notice fetch with contact false.
    EXPECT_EQ(noticeFetches, 1);
    EXPECT_TRUE(sim.openedUrls.isEmpty());
    EXPECT_TRUE(waitFor([] { return logged(QStringLiteral("210001")); }));
}

TEST_F(MainWindowLayoutTest, TrayHidesAndShowsTheWindow)
{
    TFrmmaintamsel& w = build();
    w.show();
    // The tray menu's item reads one label while the window is shown and the other once it is
    // hidden.
    w.pmtrayPopup();
    EXPECT_EQ(panelPart<QAction>(w, "mnishow")->text(), QStringLiteral("隐藏"));
    w.TrayIcon1Click();
    EXPECT_FALSE(w.isVisible());
    w.pmtrayPopup();
    EXPECT_EQ(panelPart<QAction>(w, "mnishow")->text(), QStringLiteral("显示主界面"));

    targetinfo t;
    t.hwnd = 7;
    w.selection().CurTarget.set(t);
    // Shown again from the tray, the window takes this restored size and forgets the attached chat
    // window, its hwnd back to 0.
    w.setRestoredSize({420, 500});
    w.TrayIcon1Click();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.size(), QSize(420, 500));
    EXPECT_EQ(w.selection().CurTarget.snapshot().hwnd, platform::WindowId(0));
    // The menu item hides the shown window.
    w.mnishowClick();
    EXPECT_FALSE(w.isVisible());
}

// The attachment panel drops down over the tree (the tree shows, disabled),
// follows the window's width while it floats, pins into the tree's place
// (the tree hidden), drops down again from there, and closes back to the
// tree; pinned and closed, the next open floats it again.
TEST_F(MainWindowLayoutTest, AttachmentAreaDropsDownPinsAndCloses)
{
    // QPointer turns null if the tree is deleted, so ASSERT_TRUE(tree) checks it still exists.
    QPointer<QWidget> tree;
    hooks.createReplyTree = [&tree](TFrmmaintamsel&) {
        tree = new QWidget;
        tree->setObjectName(QStringLiteral("standInTree"));
        return tree.data();
    };
    TFrmmaintamsel& w = build(350);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    settle();
    ASSERT_TRUE(tree);
    QWidget* area = panelPart<QWidget>(w, "pan_FileGL");
    QWidget* library = w.fromClientArea();
    // Pinned means the area sits in the library's layout.
    const auto pinned = [&] { return library->layout()->indexOf(area) >= 0; };
    // Floating: x 10, the tree's top, 30 narrower than the window and the given height, with the
    // tree visible but disabled beneath it. At 350 the width is 320.
    const auto floatsAt = [&](int width, int height) {
        EXPECT_TRUE(area->isVisible());
        EXPECT_FALSE(pinned());
        EXPECT_EQ(area->geometry(), QRect(10, tree->y(), width - 30, height));
        EXPECT_TRUE(tree->isVisible());
        EXPECT_FALSE(tree->isEnabled());
    };
    EXPECT_FALSE(area->isVisible());

    panelPart<QToolButton>(w, "btnFileGL")->click();
    floatsAt(350, 200);
    EXPECT_TRUE(panelPart<QToolButton>(w, "btnFileGLPin")->isVisible());
    // Floating, it follows the window's width and keeps its height.
    w.resize(400, 600);
    // Laying out again at 400 widens the floating area to 370 and keeps its 200 height.
    w.LayoutSwitchAndPanels();
    floatsAt(400, 200);

    panelPart<QToolButton>(w, "btnFileGLPin")->click();
    settle();
    EXPECT_TRUE(pinned());
    EXPECT_TRUE(area->isVisible());
    EXPECT_FALSE(tree->isVisible());
    EXPECT_TRUE(tree->isEnabled());
    // Pinned, it fills the library, and the tree is hidden but enabled again.
    EXPECT_EQ(area->geometry(), library->rect());
    // Pinned, the layout places it, not the window's width.
    w.LayoutSwitchAndPanels();
    // Laying out again leaves the pinned area where the layout put it.
    EXPECT_EQ(area->geometry(), library->rect());

    // Pinned, the pin button drops it down again.
    panelPart<QToolButton>(w, "btnFileGLPin")->click();
    floatsAt(400, 200);

    // Closing a floating area hides it and gives back the tree, enabled.
    panelPart<QToolButton>(w, "btnFileGLClose")->click();
    EXPECT_FALSE(area->isVisible());
    EXPECT_TRUE(tree->isVisible());
    EXPECT_TRUE(tree->isEnabled());

    // Closed while pinned: hidden in the tree's place, the tree back.
    w.btnFileGLClick();
    // Opened again, pinned, then closed while pinned.
    panelPart<QToolButton>(w, "btnFileGLPin")->click();
    panelPart<QToolButton>(w, "btnFileGLClose")->click();
    EXPECT_FALSE(area->isVisible());
    EXPECT_TRUE(tree->isVisible());
    EXPECT_TRUE(tree->isEnabled());
    // After a close while pinned, the next open floats at the current 400 width.
    panelPart<QToolButton>(w, "btnFileGL")->click();
    floatsAt(400, 200);
}

TEST_F(MainWindowLayoutTest, SettingsRebuildsTheBarWhenTheFontChanged)
{
    int runs = 0;
    // The settings window opens on the page set below, runs while the docking timer is stopped,
    // and changes FontSize to 12.
    hooks.runSettingsWindow = [&](int page) {
        ++runs;
        EXPECT_EQ(page, 3);
        EXPECT_FALSE(window->docking().timerxifu->isActive());
        SetHabits({{QStringLiteral("FontSize"), QStringLiteral("12")}, {QStringLiteral("MainFrmWidth"), QStringLiteral("350")}});
        return true;
    };
    phrases({QStringLiteral("x")});
    TFrmmaintamsel& w = build();
    w.setNextSettingsPage(3);
    panelPart<QToolButton>(w, "btnsetup")->click();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ContentFontSize, 12);
    // The bar was rebuilt at the new size of 12 and still holds its one phrase.
    EXPECT_EQ(w.quickReplyBar().btnFastAdd()->font().pointSize(), 12);
    EXPECT_EQ(w.quickReplyBar().quickReplyButtons().size(), 1);
    EXPECT_TRUE(w.docking().timerxifu->isActive());
    // The page is used once and goes back to -1.
    EXPECT_EQ(w.nextSettingsPage(), -1);
}

// --- Against the local API server -------------------------------------------------

TEST_F(MainWindowServerTest, AcceptedRiskTipIsRecordedAndClosedBarsSavedAtOnce)
{
    // Empty habits so the habit saves below come only from the closes.
    SetHabits({});
    int menus = 0;
    TMainWindowHooks h;
    h.popupWxMultiOpenMenu = [&](const QPoint&) { ++menus; };
    window = std::make_unique<TFrmmaintamsel>(session, h);
    window->lendWorkerPool(&workers);
    TFrmmaintamsel& w = *window;

    session.user.multiToolRemind = QStringLiteral("多开有风险");
    // A Yes answer opens the menu, sends type 09 with "true" to addUserParam, clears the reminder
    // and logs 230400.
    sink.queueAnswers({true});
    panelPart<QToolButton>(w, "btnOpenWX")->click();
    EXPECT_EQ(menus, 1);
    ASSERT_TRUE(waitFor([this] { return !to("parameter/addUserParam").isEmpty(); }));
    EXPECT_EQ(to("parameter/addUserParam").first().body, QByteArray(R"({"type": "09","params": "true"})"));
    EXPECT_TRUE(waitFor([this] { return session.user.multiToolRemind.isEmpty(); }));
    EXPECT_TRUE(waitFor([] { return logged(QStringLiteral("230400")); }));

    // The copied text is data inside the chat-log body.
    w.OpenAddressSplitter(QStringLiteral("张三\",\"type\":\"9"));
    // Copied text containing quotes and a type field must stay inside the content field.
    ASSERT_TRUE(waitFor([this] { return !to("chat/operateLog").isEmpty(); }));
    const QJsonObject body = QJsonDocument::fromJson(to("chat/operateLog").first().body).object();
    // The body's type stays "2" however the copied text reads.
    EXPECT_EQ(body.value(QStringLiteral("type")).toString(), QStringLiteral("2"));
    // content is the fixed prefix followed by the copied text, unchanged.
    EXPECT_EQ(body.value(QStringLiteral("content")).toString(), QStringLiteral("地址切分张三\",\"type\":\"9"));

    w.quickReplyBar().btnClose_Fast()->click();
    // Checked without waiting: closing the bar sends a habit save at once, with Show_Fast in it.
    ASSERT_FALSE(to("user/savePcUserHabits").isEmpty());
    EXPECT_TRUE(to("user/savePcUserHabits").last().body.contains("Show_Fast"));
    // Closing the notices line adds a further save.
    w.noticesLine()->btnClose_Tip->click();
    EXPECT_GE(to("user/savePcUserHabits").size(), 2);
}

// ShowKefuCard makes a card only when the picture named in the service info is in the cache. It
// centres the card under the button, flush with its bottom.
TEST_F(MainWindowLayoutTest, ContactCardIsCentredUnderTheButton)
{
    QWidget card;
    card.resize(120, 160);
    int made = 0;
    hooks.makeKefuCard = [&](const QString& picture, const QString& link, const QRect&) -> QWidget* {
        ++made;
        EXPECT_TRUE(picture.endsWith(QLatin1String("/cache/kefu.png")));
        EXPECT_EQ(link, QStringLiteral("https://kefu.example.com/"));
        return &card;
    };
    TFrmmaintamsel& w = build();
    w.show();
    // No picture file yet: no card.
    UpdateCustomerServiceInfo([](TkefuInfo& k) {
        k.sQQUrl = QStringLiteral("https://kefu.example.com/");
        k.sCustomerService_QRCode = QStringLiteral("kefu.png");
    });
    // The picture file is not in the cache yet, so the hook is never called.
    w.ShowKefuCard(panelPart<QToolButton>(w, "MlSkinNC_CallMe"));
    EXPECT_EQ(made, 0);

    WriteTestFile(TmpPath + QStringLiteral("/cache/kefu.png"), QByteArray("png"));
    w.ShowKefuCard(panelPart<QToolButton>(w, "MlSkinNC_CallMe"));
    ASSERT_EQ(made, 1);
    const QPoint at = panelPart<QToolButton>(w, "MlSkinNC_CallMe")->mapToGlobal(QPoint(0, 0));
    // Example: a button 40 wide at x 300 gives 300 + (40 - 120) / 2 = 260; y is the button's top
    // plus its height.
    EXPECT_EQ(card.pos(), QPoint(at.x() + (panelPart<QToolButton>(w, "MlSkinNC_CallMe")->width() - 120) / 2, at.y() + panelPart<QToolButton>(w, "MlSkinNC_CallMe")->height()));
    EXPECT_TRUE(card.isVisible());
    card.hide();
}

// Every button of the panel shows a picture, not a character; the hints
// stay as they were.
TEST_F(MainWindowLayoutTest, EveryButtonShowsAPicture)
{
    phrases({QStringLiteral("您好")});
    TFrmmaintamsel& w = build();
    w.quickReplyBar().showfastbtn2(QString(), QString());

    // Buttons whose face is a caption of the user's or a choice in words.
    QList<QAbstractButton*> captions;
    for (QPushButton* b : w.quickReplyBar().quickReplyButtons())
        captions << b;
    ASSERT_EQ(captions.size(), 1);
    // Phrase buttons, plate buttons in GridPanel2 and buttons inside closepnl show words, and are
    // left out of the picture check.
    const auto isWordButton = [&](QAbstractButton* b) {
        return captions.contains(b) || b->parentWidget() == panelPart<QWidget>(w, "GridPanel2") || panelPart<QWidget>(w, "closepnl")->isAncestorOf(b);
    };
    // Counts pixels with alpha over 64 at device ratio 2; an empty or fully clear icon gives 0.
    const auto inked = [](const QIcon& icon, const QSize& size) {
        const QImage image = icon.pixmap(size, 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += qAlpha(image.pixel(x, y)) > 64;
        return n;
    };
    int checked = 0;
    for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) {
        if (isWordButton(b))
            continue;
        SCOPED_TRACE(b->objectName().toStdString());
        ++checked;
        EXPECT_GT(inked(b->icon(), b->iconSize()), 0);
        // A caption, where there is one, is words, never a stand-in sign.
        const QString text = b->text().trimmed();
        // A caption may be empty, or must hold at least one letter or digit.
        const bool words = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
        EXPECT_TRUE(text.isEmpty() || words) << text.toStdString();
    }
    // The title bar (5), the tool row (11) and its arrows (2), the switch (2),
    // the quick-reply bar (2), the notices line (1) and the attachment panel (2).
    EXPECT_GE(checked, 25);

    // The tool buttons keep their hints and show only the picture.
    const std::pair<QToolButton*, const char*> hints[] = {
        {panelPart<QToolButton>(w, "btnexpand"), "展开/收起"},      {panelPart<QToolButton>(w, "btnrefresh2"), "刷新"},       {panelPart<QToolButton>(w, "btnSplitAddress"), "地址智能切分"},
        {panelPart<QToolButton>(w, "btnOpenWX"), "微信多开"},       {panelPart<QToolButton>(w, "btnOpenWXWork"), "企业微信多开"}, {panelPart<QToolButton>(w, "btnAddFolder"), "新建文件夹"},
        {panelPart<QToolButton>(w, "btnAddContent"), "新建话术"},   {panelPart<QToolButton>(w, "btnEditContent"), "编辑话术"}, {panelPart<QToolButton>(w, "btnDel"), "删除"},
        {panelPart<QToolButton>(w, "btnImport"), "导入/导出"},      {panelPart<QToolButton>(w, "btnFileGL"), "附件"},
    };
    // Each tool button keeps its hint and has no caption.
    for (const auto& [button, hint] : hints) {
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(hint));
        EXPECT_TRUE(button->text().isEmpty()) << hint;
    }
    // Two buttons with the same picture would read as one action.
    QSet<QByteArray> pictures;
    for (const auto& [button, hint] : hints) {
        const QImage image = button->icon().pixmap(QSize(16, 16)).toImage();
        // The 16×16 pixels' raw bytes are the set key, so eleven entries means eleven different
        // pictures.
        pictures.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    EXPECT_EQ(pictures.size(), int(std::size(hints)));

    // The notices line: a picture where its sign was, the send icon in the
    // first tip's gap.
    for (QLabel* label : w.noticesLine()->findChildren<QLabel*>()) {
        if (label == w.noticesLine()->Lbltip)
            continue;
        SCOPED_TRACE(label->objectName().toStdString());
        // Every label of the notices line except Lbltip shows a picture and no text.
        EXPECT_TRUE(label->text().isEmpty());
        EXPECT_FALSE(label->pixmap().isNull());
    }
    // Both switch panels hold a picture label.
    EXPECT_FALSE(w.noticesLine()->MlSkinPanel1->findChildren<QLabel*>().isEmpty());
    EXPECT_FALSE(w.noticesLine()->MlSkinPanel2->findChildren<QLabel*>().isEmpty());
}
