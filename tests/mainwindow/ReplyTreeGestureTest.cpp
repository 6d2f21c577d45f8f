// Gestures on the reply tree (offscreen): clicks and double-clicks that
// select and send, batch marks, the row menus, the search box, locating a
// found reply, the hover preview and what a row paints.

#include "OperationLogBuffer.h"
#include "widgets/WinColors.h"
#include "mainwindow/ReplyTreeDelegate.h"
#include "ReplyTreeTestSupport.h"
#include "net/ServerConfig.h"

#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <map>

using namespace replytree_test;

namespace {

// One captured call of the send hook. The kind is stored as the number ClientKindNumber gives, so
// it can be compared with a plain integer, and post is the flag that tells a click's send from a
// double-click's.
struct Sent {
    platform::WindowId hwnd;
    int kind, x, y;
    QString html;
    bool post;
};

// Returns the codes in buffer order. The tests compare the whole list, so an extra or repeated
// entry fails as surely as a missing one.
QStringList loggedCodes()
{
    QStringList codes;
    for (const LoggedAction& e : BufferedOperationLog())
        codes << e.code;
    return codes;
}

// Builds a window with the tree at the top, the search box under it and a spare child widget
// below. The hooks are replaced, so sends, menus and menu builds are recorded instead of reaching
// a real client or screen.
struct ReplyTreeGestures : ::testing::Test {
    LibraryTables lib;
    LibrarySelection& sel = lib.sel;
    QWidget window;
    TSession session;
    // The tree is constructed before SetUp runs, from the session and the selection it shares with
    // lib. The test window is its parent.
    TReplyTree tree{session, sel, &window};
    // The search box and the spare widget are owned by the window through their Qt parent, so the
    // fixture never deletes them.
    QLineEdit* search = new QLineEdit(&window);
    QWidget* other = new QWidget(&window);
    QList<Sent> sends;
    QList<std::pair<QMenu*, QPoint>> menus;
    int builds = 0;
    // The click test expects the window id and the point 40,50 to come back unchanged in the
    // recorded send.
    const targetinfo target{ClientKind::AliWangWang, 0, 0x4242, QStringLiteral("RichEditComponent"), 40, 50};

    void SetUp() override
    {
        window.resize(320, 460);
        // Only 200 pixels for 42 rows (2 folders, 40 replies), so the list must scroll; the locate
        // test asserts the scroll bar has a maximum above zero.
        tree.widget()->setGeometry(0, 0, 320, 200);
        search->setGeometry(0, 210, 320, 25);
        other->setGeometry(0, 240, 320, 200);
        // Without animation, expanding and collapsing take effect at once, so isExpanded can be
        // read right after a click.
        tree.vdtList->setAnimated(false);
        tree.bindSearchEdit(search);
        // Records the call in place of delivering the reply to a window.
        tree.hooks.send_string = [this](platform::WindowId h, ClientKind k, int x, int y, const QString& html,
                                        bool post) {
            sends.append({h, ClientKindNumber(k), x, y, html, post});
        };
        tree.hooks.popupMenu = [this](QMenu* m, const QPoint& at) { menus.append({m, at}); };
        // Counts menu builds. The search-box tests use a change in this count as the sign that a
        // tree build has run.
        tree.hooks.BuildMoveCopyMenus = [this] { ++builds; };

        // F1 gets r1 (with a label, a hotkey and HTML) and r2 (text only); F2 gets r3 to r40,
        // which is enough rows to need scrolling.
        AddFolder(lib.dm.cdsfolder, "F1", "P", QStringLiteral("问候"), 1);
        AddFolder(lib.dm.cdsfolder, "F2", "P", QStringLiteral("售后"), 2);
        AddReply(lib.dm.cdsContent, {"r1", "P", "F1", 1, QStringLiteral("第一条回复"), QStringLiteral("标签"), "1", "117400",
                                     {}, QStringLiteral("<P>第一条回复</P>")});
        AddReply(lib.dm.cdsContent, {"r2", "P", "F1", 2, QStringLiteral("没有HTML的回复")});
        for (int i = 3; i <= 40; ++i)
            AddReply(lib.dm.cdsContent, {QStringLiteral("r%1").arg(i), "P", "F2", i, QStringLiteral("回复%1").arg(i)});
        // The current plate has to be set before InitList builds the tree for plate P.
        sel.CurPlate = {QStringLiteral("页签P"), QStringLiteral("P"), 1};
        tree.InitList("P", "", "", "");
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The target is set, and the log and build count are cleared, only after the tree is built
        // and shown. Activity during setup therefore never appears in a test's counts.
        sel.CurTarget.set(target);
        ClearOperationLogBuffer();
        builds = 0;
    }

    // Drains posted click and build work while the tree and its hooks still exist.
    void TearDown() override { Settle(); }

    QWidget* viewport() { return tree.vdtList->viewport(); }

    // Scrolls the row into view first, so visualRect lies inside the viewport. x is chosen by the
    // caller and y is the row's centre. The flag picks a folder row rather than a reply row.
    QPoint at(const QString& key, int x, bool folder = false)
    {
        const QModelIndex i = RowOf(tree, key, folder);
        tree.vdtList->scrollTo(i);
        return QPoint(x, tree.vdtList->visualRect(i).center().y());
    }

    // Waits until the posted click work has selected the reply.
    void clickAndWait(const QString& key, int x)
    {
        // Clearing the selection first makes the wait meaningful. Otherwise an earlier selection
        // of the same key would satisfy it at once.
        sel.CurContent = Tcontentrecord();
        Click(viewport(), at(key, x));
        ASSERT_TRUE(WaitFor([&] { return sel.CurContent.contentNo == key; }));
        Settle();
    }
};

TEST_F(ReplyTreeGestures, AClickSendsOnlyFromTheSendIcon)
{
    // The boundary cases below are chosen for a width of 15. With 15, a click sends for x from 5
    // to 20 (icon + 5) and not at 4 or 21 (icon + 6).
    const int icon = TReplyTree::sendIconWidth();
    ASSERT_EQ(icon, 15);
    struct Case {
        int x;
        bool sends;
    };
    for (const Case c : {Case{4, false}, Case{5, true}, Case{icon + 5, true}, Case{icon + 6, false}, Case{150, false}}) {
        SCOPED_TRACE(c.x);
        sends.clear();
        ClearOperationLogBuffer();
        clickAndWait("r1", c.x);
        EXPECT_EQ(sel.CurFolder.no, "F1");
        ASSERT_EQ(sends.size(), c.sends ? 1 : 0);
        if (c.sends) {
            const Sent& s = sends.first();
            EXPECT_EQ(s.hwnd, target.hwnd);
            // The target's kind, passed back through the hook as its number.
            EXPECT_EQ(s.kind, 11);
            EXPECT_EQ(QPoint(s.x, s.y), QPoint(40, 50));
            EXPECT_EQ(s.html, QStringLiteral("<P>第一条回复</P>"));
            // A send from the icon always posts, whatever the double-click habit says.
            EXPECT_TRUE(s.post);
            // The log entry arrives after the send, so the test waits for it before reading the
            // codes.
            ASSERT_TRUE(WaitFor([] { return !BufferedOperationLog().isEmpty(); }));
            EXPECT_EQ(loggedCodes(), QStringList{"250001"});
            EXPECT_EQ(BufferedOperationLog().first().name, QStringLiteral("话术区一键发送"));
        }
    }

    // A reply without HTML sends its text.
    sends.clear();
    // x = 10 lies inside the icon span, so this click sends.
    clickAndWait("r2", 10);
    ASSERT_EQ(sends.size(), 1);
    EXPECT_EQ(sends.first().html, QStringLiteral("没有HTML的回复"));
    // The selected record's HTML falls back to the plain text as well, not just the text that is
    // sent.
    EXPECT_EQ(sel.CurContent.contentHtml, QStringLiteral("没有HTML的回复"));

    // Attached to nothing: the reply is selected, nothing sent or logged.
    sel.CurTarget.set(targetinfo());
    sends.clear();
    ClearOperationLogBuffer();
    clickAndWait("r1", 10);
    DoubleClick(viewport(), at("r1", 150));
    Settle(100);
    EXPECT_TRUE(sends.isEmpty());
    EXPECT_TRUE(BufferedOperationLog().isEmpty());
}

TEST_F(ReplyTreeGestures, ADoubleClickSendsAsTheHabitSaysAndOnlyOnce)
{
    struct Case {
        const char* flag; // nullptr: no habit row value
        bool post;
    };
    // An absent value, an unknown "x" and "1" all give post = false. Only "2" gives post = true.
    for (const Case c : {Case{nullptr, false}, Case{"x", false}, Case{"1", false}, Case{"2", true}}) {
        SCOPED_TRACE(c.flag ? c.flag : "missing");
        lib.setHabit("DblClickContentFlag", c.flag ? QString::fromLatin1(c.flag) : QString());
        sends.clear();
        ClearOperationLogBuffer();
        DoubleClick(viewport(), at("r1", 150));
        // Waits for the first send, then settles, so a second send arriving late would still show
        // up in the size check.
        ASSERT_TRUE(WaitFor([&] { return !sends.isEmpty(); }));
        Settle(50);
        ASSERT_EQ(sends.size(), 1);
        EXPECT_EQ(sends.first().post, c.post);
        ASSERT_TRUE(WaitFor([] { return !BufferedOperationLog().isEmpty(); }));
        EXPECT_EQ(loggedCodes(), QStringList{"250002"});
    }

    // On the send icon the first click sends; the double-click adds nothing.
    lib.setHabit("DblClickContentFlag", QStringLiteral("1"));
    sends.clear();
    ClearOperationLogBuffer();
    // At x = 10 the double-click's first press is an icon click. It posts and logs 250001, so the
    // recorded send is a post even though habit "1" would send without posting.
    DoubleClick(viewport(), at("r1", 10));
    ASSERT_TRUE(WaitFor([&] { return !sends.isEmpty(); }));
    Settle(100);
    ASSERT_EQ(sends.size(), 1);
    EXPECT_TRUE(sends.first().post);
    ASSERT_TRUE(WaitFor([] { return !BufferedOperationLog().isEmpty(); }));
    EXPECT_EQ(loggedCodes(), QStringList{"250001"});
}

TEST_F(ReplyTreeGestures, AFolderClickSelectsTheFolderAndTogglesIt)
{
    // The selection is pre-filled to show which fields a folder click resets. The reply's number,
    // text and sort are cleared, while contentRecNo keeps its 7.
    sel.CurContent.contentNo = QStringLiteral("r9");
    sel.CurContent.content = QStringLiteral("旧的");
    sel.CurContent.cSort = 9;
    sel.CurContent.contentRecNo = 7;
    const QModelIndex f2 = RowOf(tree, "F2", true);
    // After InitList every folder starts expanded.
    ASSERT_TRUE(tree.vdtList->isExpanded(f2));
    Click(viewport(), at("F2", 100, true));
    ASSERT_TRUE(WaitFor([this] { return sel.CurFolder.no == QLatin1String("F2"); }));
    EXPECT_EQ(sel.CurFolder.name, QStringLiteral("售后"));
    EXPECT_EQ(sel.CurFolder.fsort, 2);
    EXPECT_TRUE(sel.CurContent.contentNo.isEmpty() && sel.CurContent.content.isEmpty());
    EXPECT_EQ(sel.CurContent.cSort, 0);
    EXPECT_EQ(sel.CurContent.contentRecNo, 7);
    EXPECT_FALSE(tree.vdtList->isExpanded(f2));
    // The collapse is remembered by folder number in the view state. The next rebuild reads that
    // list.
    EXPECT_EQ(sel.view.CollapseFolderList, QStringList{"F2"});
    EXPECT_TRUE(sends.isEmpty());

    // The user's choice outlives a rebuild; a search opens it without forgetting it.
    tree.InitList("P", "", "", "");
    EXPECT_FALSE(tree.vdtList->isExpanded(RowOf(tree, "F2", true)));
    // A search text rebuild expands F2 for its matches but leaves the collapse list as it was. The
    // next empty search therefore collapses F2 again.
    tree.InitList("P", QStringLiteral("回复"), "", "");
    EXPECT_TRUE(tree.vdtList->isExpanded(RowOf(tree, "F2", true)));
    EXPECT_EQ(sel.view.CollapseFolderList, QStringList{"F2"});
}

TEST_F(ReplyTreeGestures, BatchModeMarksRepliesInsteadOfSending)
{
    sel.BatchMode = true;
    // In batch mode a click toggles the row's mark, whether it lands on the icon (x = 10) or on
    // the text (x = 150).
    Click(viewport(), at("r1", 10));
    Click(viewport(), at("r2", 150));
    Settle(50);
    EXPECT_TRUE(tree.model->node(RowOf(tree, "r1"))->isSelected);
    EXPECT_TRUE(tree.model->node(RowOf(tree, "r2"))->isSelected);
    Click(viewport(), at("r1", 150));
    DoubleClick(viewport(), at("r2", 150)); // its first click marks; the double-click adds nothing
    Settle(50);
    EXPECT_FALSE(tree.model->node(RowOf(tree, "r1"))->isSelected);
    EXPECT_FALSE(tree.model->node(RowOf(tree, "r2"))->isSelected);
    EXPECT_TRUE(sends.isEmpty());
    EXPECT_TRUE(sel.CurContent.contentNo.isEmpty());

    const QModelIndex f1 = RowOf(tree, "F1", true);
    // A folder click still collapses the folder in batch mode.
    Click(viewport(), at("F1", 100, true));
    EXPECT_FALSE(tree.vdtList->isExpanded(f1));

    // Out of batch mode the marks are dropped when rows are painted.
    sel.BatchMode = false;
    // grab forces the rows to paint, which is where the marks are dropped.
    tree.vdtList->grab();
    EXPECT_FALSE(tree.model->node(RowOf(tree, "r2"))->isSelected);
}

TEST_F(ReplyTreeGestures, TheRightButtonFillsTheSelectionAndOpensTheRowMenu)
{
    tree.InitList("P", "", "", ""); // numbers the rows
    // A right click clears any located reply.
    sel.LocatedRecNo = 5;
    const QPoint p = at("r4", 100);
    Click(viewport(), p, Qt::RightButton);
    EXPECT_EQ(sel.LocatedRecNo, 0);
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0].first, tree.pmmenu);
    // The menu opens at the click's global position moved 30 pixels to the left.
    EXPECT_EQ(menus[0].second, viewport()->mapToGlobal(p) - QPoint(30, 0));
    // The locate action is hidden with no search text and shown when a search is active.
    EXPECT_FALSE(tree.Nlocalcontent->isVisible());
    EXPECT_EQ(sel.CurFolder.no, "F2");
    EXPECT_EQ(sel.CurContent.contentNo, "r4");
    EXPECT_EQ(sel.CurContent.content, QStringLiteral("回复4"));
    EXPECT_EQ(sel.CurContent.plateNo, "P");
    EXPECT_EQ(sel.CurContent.cSort, 4);
    // F1=1, r1=2, r2=3, F2=4, r3=5, r4=6.
    EXPECT_EQ(sel.CurContent.contentRecNo, 6);

    search->setText(QStringLiteral("回复"));
    // Typing posts the build, so the test waits for it before clicking the filtered tree.
    ASSERT_TRUE(WaitFor([&] { return builds > 0; }));
    Click(viewport(), at("r4", 100), Qt::RightButton);
    EXPECT_TRUE(tree.Nlocalcontent->isVisible());
    EXPECT_EQ(sel.CurContent.contentRecNo, 6) << "a search keeps the numbers of the full build";

    // A folder row gives pmadd. Empty space below the rows gives pmfolder. In batch mode both
    // reply and folder rows give PmBatch.
    Click(viewport(), at("F1", 100, true), Qt::RightButton);
    EXPECT_EQ(menus.last().first, tree.pmadd);
    tree.InitList("P", "", "", "");
    // Collapsing F2 leaves the bottom of the viewport empty, so the click at height - 3 hits no
    // row.
    tree.vdtList->collapse(RowOf(tree, "F2", true));
    Click(viewport(), QPoint(100, viewport()->height() - 3), Qt::RightButton);
    EXPECT_EQ(menus.last().first, tree.pmfolder);
    sel.BatchMode = true;
    Click(viewport(), at("r1", 100), Qt::RightButton);
    EXPECT_EQ(menus.last().first, tree.PmBatch);
    Click(viewport(), at("F1", 100, true), Qt::RightButton);
    EXPECT_EQ(menus.last().first, tree.PmBatch);
    EXPECT_TRUE(sends.isEmpty());
}

TEST_F(ReplyTreeGestures, TheSearchBoxBuildsOncePerBurstAndAtOnceOnEnter)
{
    // Any edit of the box clears the located reply at once.
    sel.LocatedRecNo = 3;
    search->setText(QStringLiteral("回"));
    // Two edits before the event loop runs coalesce into one posted build.
    search->setText(QStringLiteral("回复3")); // before the first build ran
    EXPECT_EQ(sel.LocatedRecNo, 0);
    EXPECT_EQ(builds, 0) << "the build is posted";
    // The clear button follows whether the text is blank after trimming: on for "回复3", off for two
    // spaces.
    EXPECT_TRUE(search->isClearButtonEnabled());
    ASSERT_TRUE(WaitFor([&] { return builds > 0; }));
    Settle(50);
    EXPECT_EQ(builds, 1);
    // Both folders stay in the tree even when empty. "回复3" matches r3 and r30 to r39 by substring,
    // not r4 or r40.
    EXPECT_EQ(TreeText(tree), "F1[] F2[r3,r30,r31,r32,r33,r34,r35,r36,r37,r38,r39]");

    // Enter builds at once; the box's own text stays as typed.
    search->setText(QStringLiteral("  "));
    EXPECT_FALSE(search->isClearButtonEnabled());
    search->setText(QStringLiteral("第一"));
    // Enter builds synchronously, so the tree is already filtered on the next line.
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(TreeText(tree), "F1[r1] F2[]");
    const int afterEnter = builds;
    Settle(50);
    EXPECT_EQ(builds, afterEnter) << "the pending build gave way to Enter";

    // Clicking into the box logs 240000.
    QTest::mouseClick(search, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([] { return loggedCodes().contains("240000"); }));
    EXPECT_EQ(BufferedOperationLog().last().name, QStringLiteral("搜索框"));

    // With the attachment panel showing, the box filters the attachments.
    QStringList filtered;
    // While the attachment panel is visible, edits go to FilterAttachmentList and the tree is not
    // rebuilt.
    tree.hooks.attachmentPanelVisible = [] { return true; };
    tree.hooks.FilterAttachmentList = [&](const QString& text) { filtered << text; };
    const int before = builds;
    search->setText(QStringLiteral("png"));
    Settle(50);
    EXPECT_EQ(filtered, QStringList{"png"});
    EXPECT_EQ(builds, before);
}

TEST_F(ReplyTreeGestures, LocatingAFoundReplyEmptiesTheBoxAndScrollsToIt)
{
    struct Case {
        const char* key;
        bool nearTop;
    };
    tree.InitList("P", "", "", "");
    // The full plate's text, taken from a build with no search, to compare with the tree after
    // locating.
    const QString wholePlate = TreeText(tree);
    for (const Case c : {Case{"r38", false}, Case{"r1", true}}) {
        SCOPED_TRACE(c.key);
        // Rebuilt without search each round, so recNo is the number from the full build.
        tree.InitList("P", "", "", "");
        const int recNo = tree.model->node(RowOf(tree, c.key))->contentRecNo;
        // Each search text matches only the wanted reply. The wait ends when no folder lists two
        // replies and that row exists.
        search->setText(c.key == QLatin1String("r1") ? QStringLiteral("第一条") : QStringLiteral("回复38"));
        ASSERT_TRUE(WaitFor([&] { return TreeText(tree).count(',') == 0 && RowOf(tree, c.key).isValid(); }));
        Click(viewport(), at(c.key, 100), Qt::RightButton);
        ASSERT_EQ(sel.CurContent.contentRecNo, recNo);
        Settle(30);
        const int before = builds;
        // The locate action empties the box and runs exactly one build. The box's own text change
        // adds no second build.
        tree.Nlocalcontent->trigger();
        Settle(50);
        EXPECT_EQ(builds, before + 1) << "emptying the box builds nothing more";
        EXPECT_TRUE(search->text().isEmpty());
        EXPECT_EQ(sel.LocatedRecNo, recNo);
        EXPECT_EQ(TreeText(tree), wholePlate);

        QScrollBar* bar = tree.vdtList->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        // Integer division first, then the reply's number. For example, if maximum /
        // ContentRowCount were 9, r38 (number 40) gives p = 360. Any p under 2.5 row heights
        // leaves the view at the top, and the value is capped at the maximum.
        const int p = recNo * (bar->maximum() / sel.view.ContentRowCount);
        const int expected = p >= 2.5 * tree.vdtList->rowHeight() ? std::min(p, bar->maximum()) : 0;
        EXPECT_EQ(bar->value(), expected);
        // r1 (number 2) gives a p too small to scroll, while r38's p scrolls.
        EXPECT_EQ(c.nearTop, expected == 0);

        // The located reply is yellow, until the next mouse release on the tree.
        const QRect row = tree.vdtList->visualRect(RowOf(tree, c.key));
        // The colour is only checked when the located row is on screen after scrolling.
        if (row.intersects(viewport()->rect())) {
            const QImage shot = viewport()->grab().toImage();
            const qreal dpr = shot.devicePixelRatio();
            // The pixel 2 pixels in from the left, on the row's centre line, taken at the device
            // pixel ratio.
            EXPECT_EQ(QColor(shot.pixel(int(2 * dpr), int(row.center().y() * dpr))),
                      QColor(Qt::yellow));
        }
        // The release of any button on the tree clears the located reply; the middle button is
        // used here.
        Click(viewport(), QPoint(100, 5), Qt::MiddleButton);
        EXPECT_EQ(sel.LocatedRecNo, 0);
    }
}

TEST_F(ReplyTreeGestures, TheHoverPreviewShowsOnTheSecondTickOverTheSameRow)
{
    QStringList shown;
    int hidden = 0;
    bool exists = false;
    // The preview is faked. It "exists" only after showPreview, and the cursor position comes from
    // a variable the test moves, so both timers read positions under test control.
    tree.hooks.previewExists = [&] { return exists; };
    tree.hooks.previewVisible = [&] { return exists; };
    tree.hooks.showPreview = [&](const QString& html) {
        shown << html;
        exists = true;
    };
    tree.hooks.hidePreview = [&] { ++hidden; };
    QPoint cursor;
    tree.hooks.cursorPos = [&] { return cursor; };

    const QPoint onText = at("r1", 150);
    // Moving over a row's text starts the show timer. Moving onto its send icon stops it and sets
    // the pointing-hand cursor.
    QMouseEvent move(QEvent::MouseMove, onText, viewport()->mapToGlobal(onText), Qt::NoButton, {}, {});
    QApplication::sendEvent(viewport(), &move);
    EXPECT_TRUE(tree.Timer_ShowHint->isActive());
    const QPoint onIcon = at("r1", 10);
    QMouseEvent moveIcon(QEvent::MouseMove, onIcon, viewport()->mapToGlobal(onIcon), Qt::NoButton, {}, {});
    QApplication::sendEvent(viewport(), &moveIcon);
    EXPECT_FALSE(tree.Timer_ShowHint->isActive());
    EXPECT_EQ(viewport()->cursor().shape(), Qt::PointingHandCursor);

    cursor = viewport()->mapToGlobal(onText);
    // The timer slots are called directly, so no real timer interval elapses in the test.
    tree.Timer_ShowHintTimer();
    Settle(30);
    EXPECT_TRUE(shown.isEmpty()) << "the first tick only notes the row";
    EXPECT_EQ(sel.view.HoverPreview.sLastNo, "r1");
    tree.Timer_ShowHintTimer();
    ASSERT_TRUE(WaitFor([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, QStringList{QStringLiteral("<P>第一条回复</P>")});
    EXPECT_EQ(sel.view.HoverPreview.oldtxt, QStringLiteral("第一条回复"));
    // Showing the preview starts the hide timer.
    EXPECT_TRUE(tree.TimerHideHint->isActive());
    tree.Timer_ShowHintTimer();
    Settle(30);
    EXPECT_EQ(shown.size(), 1) << "shown once per row";

    // Over the tree the preview stays; over another control of ours it goes.
    hidden = 0;
    // The cursor is still over the tree's text, so the hide tick keeps the preview.
    tree.TimerHideHintTimer();
    Settle(30);
    EXPECT_EQ(hidden, 0);
    // The spare widget belongs to the same window. Pointing at it hides the preview once, stops
    // the hide timer and clears the remembered text.
    cursor = other->mapToGlobal(QPoint(50, 50));
    tree.TimerHideHintTimer();
    ASSERT_TRUE(WaitFor([&] { return hidden == 1; }));
    EXPECT_FALSE(tree.TimerHideHint->isActive());
    EXPECT_TRUE(sel.view.HoverPreview.oldtxt.isEmpty());

    // Off the lists the show timer gives up and forgets the row.
    tree.Timer_ShowHintTimer();
    ASSERT_TRUE(WaitFor([this] { return sel.view.HoverPreview.sLastNo.isEmpty(); }));
}

TEST_F(ReplyTreeGestures, RowsPaintTheirStateColours)
{
    tree.vdtList->expandAll();
    // Samples 3 pixels below the row's top, away from the centred text. Each call grabs afresh, so
    // it sees the state set just before it.
    const auto pixelAt = [&](const QString& key, int x) {
        const QImage shot = viewport()->grab().toImage();
        const qreal dpr = shot.devicePixelRatio();
        const QRect row = tree.vdtList->visualRect(RowOf(tree, key));
        return QColor(shot.pixel(int(x * dpr), int((row.top() + 3) * dpr)));
    };
    // Two pixels inside the viewport's right edge, where the hotkey badge is drawn.
    const int right = viewport()->width() - 2;
    // The current index is put on a folder, so r2 shows its unfocused colour until it is made
    // current below.
    tree.vdtList->setCurrentIndex(RowOf(tree, "F1", true));

    // r1 carries the hotkey Ctrl+F5: its badge is green with hotkeys on, grey off.
    HotkeyMode = 1;
    EXPECT_EQ(pixelAt("r1", right), fromWinColor(wincolor::clGreen));
    HotkeyMode = 0;
    EXPECT_EQ(pixelAt("r1", right), fromWinColor(wincolor::clGray));
    // A code that is not six hexadecimal digits shows no badge.
    tree.model->node(RowOf(tree, "r3"))->hotKeys = QStringLiteral("0074ZZ");
    EXPECT_EQ(pixelAt("r3", right), QColor(Qt::white));
    tree.model->node(RowOf(tree, "r3"))->hotKeys = QStringLiteral("007400");
    EXPECT_EQ(pixelAt("r3", right), fromWinColor(wincolor::clGray));
    // r2 is the second reply of its folder: white icon column, shaded beyond.
    EXPECT_EQ(pixelAt("r2", 2), QColor(Qt::white));
    EXPECT_EQ(pixelAt("r2", right), fromWinColor(wincolor::kOddReplyRow));
    // Making r2 current replaces its shading with the focused-row colour.
    tree.vdtList->setCurrentIndex(RowOf(tree, "r2"));
    EXPECT_EQ(pixelAt("r2", right), fromWinColor(wincolor::kFocusedRow));
    EXPECT_EQ(pixelAt("F2", right), fromWinColor(wincolor::kFolderRow));
}

TEST_F(ReplyTreeGestures, LabelChipsAreReadableWhateverTheirColourIndex)
{
    // The chip's pixels: its text must stand out from its background, for
    // every index of the table and for none or one outside it.
    const QFontMetrics fm(tree.vdtList->font());
    // The chip starts 10 pixels right of the closed-folder icon. Its width is bounded by a
    // six-character string, and 2 pixels are trimmed on each side so the chip's border is not
    // sampled.
    const int chipLeft = ReplyTreeIcons::get().folderClosed.width() + 10;
    const int chipWidth = fm.horizontalAdvance(QStringLiteral("标签长六个字"));
    const auto distance = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    };
    // Seven indices, then an empty value, 0, 8, -1 and a non-number.
    for (const char* colour : {"1", "2", "3", "4", "5", "6", "7", "", "0", "8", "-1", "x"}) {
        SCOPED_TRACE(colour);
        TMlvr_mxrDataRec* node = tree.model->node(RowOf(tree, "r1"));
        ASSERT_NE(node, nullptr);
        node->LabelName = QStringLiteral("售后");
        node->LabelColor = QString::fromLatin1(colour);
        viewport()->update();
        const QImage shot = viewport()->grab().toImage();
        const qreal dpr = shot.devicePixelRatio();
        const QRect row = tree.vdtList->visualRect(RowOf(tree, "r1"));
        // A histogram of the sampled colours. The most frequent colour is taken as the chip's
        // background.
        std::map<QRgb, int> counts;
        for (int y = row.top() + 5; y <= row.bottom() - 5; ++y)
            for (int x = row.left() + chipLeft + 2; x < row.left() + chipLeft + chipWidth - 2; ++x)
                ++counts[shot.pixel(int(x * dpr), int(y * dpr))];
        ASSERT_FALSE(counts.empty());
        const QRgb background =
            std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        // Counts pixels whose channel distance from the background (0 to 765) exceeds 150. For
        // example, white text on black counts fully at 765. More than 10 such pixels are required.
        int far = 0;
        for (const auto& [rgb, n] : counts)
            if (distance(rgb, background) > 150)
                far += n;
        EXPECT_GT(far, 10) << "text hardly differs from the chip " << qPrintable(QColor(background).name());
    }
}

TEST_F(ReplyTreeGestures, HotkeyBadgeKeysEndInsideTheRow)
{
    // The last columns of a badge hold only its colour: the keys' letters
    // end before the row's edge.
    HotkeyMode = 1;
    const QImage shot = viewport()->grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    QRect row = tree.vdtList->visualRect(RowOf(tree, "r1"));
    // visualRect can reach past the viewport, so its right edge is clamped to the last visible
    // column.
    row.setRight(std::min(row.right(), viewport()->width() - 1));
    const QColor badge = fromWinColor(wincolor::clGreen);
    int letterPixels = 0;
    // The last 3 columns, from just under the top down to 3 pixels above the bottom, must all be
    // the badge colour.
    for (int x = row.right() - 2; x <= row.right(); ++x)
        for (int y = row.top() + 1; y <= row.bottom() - 3; ++y)
            letterPixels += QColor(shot.pixel(int(x * dpr), int(y * dpr))) != badge ? 1 : 0;
    EXPECT_EQ(letterPixels, 0);
    // The keys are there, in white.
    int white = 0;
    // The last 41 columns must hold more than 5 white pixels.
    for (int x = row.right() - 40; x <= row.right(); ++x)
        for (int y = row.top() + 1; y <= row.bottom() - 3; ++y)
            white += QColor(shot.pixel(int(x * dpr), int(y * dpr))) == QColor(Qt::white) ? 1 : 0;
    EXPECT_GT(white, 5);
}

} // namespace
