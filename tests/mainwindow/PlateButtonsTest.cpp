// The plate buttons above the reply tree and the library tabs: the grid a
// plate table gives, which plate a rebuild selects, what a click sets, the
// drag that reorders plates on the local API server, and the switch between
// the personal and the team library.

#include "mainwindow/Frmmaintamsel.h"
#include "PanelPart.h"
#include "mainwindow/LibraryRecords.h"
#include "mainwindow/PlateGrid.h"
#include "mainwindow/QuickReplyBar.h"

#include "core/Gcommon.h"
#include "core/WorkerPool.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/LibraryRows.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "RecordingMessageSink.h"
#include "LocalApiTest.h"
#include "TestEnv.h"

#include "Db.h"
#include "DevServer.h"
#include "LibraryApi.h"
#include "SessionApi.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QToolButton>

#include <gtest/gtest.h>

#include <climits>
#include <memory>

using devserver::Failure;
using devserver::FailureKind;
using devserver::LibraryStore;

namespace {

// Route of the single-place move request; moveBodies reads what was sent to it and failNext makes
// its next answer fail.
const QString kMoveRoute = QStringLiteral("/api/chat/movePlateInfo");

// --- The arithmetic ---------------------------------------------------------

TEST(PlateGridRules, RowsHeightAndTheIndexARebuildSelects)
{
    // Rows are the plate count divided by five, rounded up. Up to ten plates the grid is not
    // top-aligned and has height 0, and the window then fills the scroll box. From eleven plates
    // it is top-aligned at 36 per row: 11 gives 3 rows and 108, and 50 gives 10 rows and 360.
    struct Case {
        int count;
        int rows;
        bool topAligned;
        int height;
    } cases[] = {{0, 0, false, 0}, {1, 1, false, 0}, {5, 1, false, 0}, {10, 2, false, 0},
                 {11, 3, true, 108}, {15, 3, true, 108}, {16, 4, true, 144}, {50, 10, true, 360}};
    for (const Case& c : cases) {
        const plategrid::Shape s = plategrid::shapeFor(c.count);
        EXPECT_EQ(s.rows, c.rows) << c.count;
        EXPECT_EQ(s.topAligned, c.topAligned) << c.count;
        EXPECT_EQ(s.height, c.height) << c.count;
    }
    // The second argument scales the row height: 3 rows × 36 × 1.5 = 162.
    EXPECT_EQ(plategrid::shapeFor(11, 1.5f).height, 162);

    // indexToSelect clamps the index into 0..count−1 and gives −1 when there are no plates. For
    // example, 7 of 5 gives 4, INT_MIN gives 0, and any index of 0 gives −1.
    struct Pick {
        int index, count, chosen;
    } picks[] = {{0, 0, -1}, {-1, 0, -1}, {-1, 5, 0}, {0, 5, 0}, {4, 5, 4}, {5, 5, 4}, {6, 5, 4}, {7, 5, 4},
                 {INT_MAX, 5, 4}, {INT_MIN, 5, 0}};
    for (const Pick& p : picks)
        EXPECT_EQ(plategrid::indexToSelect(p.index, p.count), p.chosen) << p.index << " of " << p.count;
}

// dragPlan gives direction "0" when the target comes before the source and "1" when it comes
// after, with one step per place between them: 1→50 is 49 steps. The same place gives no plan, and
// so does source 0.
TEST(PlateGridRules, ADragIsOneMovePerPlaceInItsDirection)
{
    struct Case {
        int source, target;
        const char* direction;
        int steps;
    } cases[] = {{3, 1, "0", 2}, {1, 3, "1", 2}, {5, 4, "0", 1}, {1, 50, "1", 49}, {2, 2, "", 0}, {0, 3, "", 0}};
    for (const Case& c : cases) {
        const plategrid::DragPlan plan = plategrid::dragPlan(c.source, c.target);
        EXPECT_EQ(plan.direction, QString::fromLatin1(c.direction)) << c.source << "->" << c.target;
        EXPECT_EQ(plan.steps, c.steps) << c.source << "->" << c.target;
    }
}

// --- The window -------------------------------------------------------------

struct PlateButtons : LocalApiTest {
    // Lent to the window in make(). It is declared before window, so it is destroyed after it.
    WorkerPool workers{2};
    std::unique_ptr<TFrmmaintamsel> window;
    // The window's library selection.
    LibrarySelection& sel() { return window->selection(); }
    // The plates whose tree was built ("" when the tree was cleared).
    QStringList trees;
    // The other hooks, in order.
    QStringList events;
    // Returned by the searchBarText hook; the switch test sets it per case.
    QString searchBarText;

    // The base SetUp runs first because it provides the server and session. Both plate tables are
    // then rebuilt empty with the plate row layout, so each test starts with no plates.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        LibraryStore::install(server);
        LibraryStore::clearLibrary(server, QStringLiteral("demo"));
        signIn();
        RebuildDataSet(dm.cdsPlate, QString::fromLatin1(TChatPlateRow));
        RebuildDataSet(dm.cdsPlate_Team, QString::fromLatin1(TChatPlateRow));
        resetGlobals();
    }

    // The window is destroyed before settle() drains pending events, so its deferred work finishes
    // before the server goes down. The globals are reset last, so the next test starts from the
    // defaults.
    void TearDown() override
    {
        window.reset();
        settle();
        LocalApiTest::TearDown();
        resetGlobals();
    }

    // Window code may read or change these process-wide values, so they are put back to 1 and 9
    // around each test.
    static void resetGlobals()
    {
        DpiScale = 1;
        ContentFontSize = 9;
    }

    // Each hook records into trees or events, so tests can check what the window asked for and in
    // what order. The window is sized and shown because visibility and layout heights are checked
    // against real geometry.
    TFrmmaintamsel& make()
    {
        TMainWindowHooks h;
        h.InitList = [this](const QString& plate, const QString&, const QString&, const QString&) { trees << plate; };
        h.mlsearchedtKeyPress = [this](int key) { events << QStringLiteral("search %1").arg(key); };
        h.popupPlateMenu = [this](const QPoint&) { events << QStringLiteral("pmplate ") + sel().CurPlate.no; };
        h.showAllAttachments = [this] { events << QStringLiteral("attachments"); };
        h.searchBarText = [this] { return searchBarText; };
        h.searchBarSearchAgain = [this] { events << QStringLiteral("search bar"); };
        window = std::make_unique<TFrmmaintamsel>(session, h);
        window->lendWorkerPool(&workers);
        window->resize(350, 640);
        window->show();
        return *window;
    }

    // Plates "k1".."kN" with these names and sorts 1..N, in the library's
    // table and, for the personal library, on the server.
    void addPlates(const QStringList& names, bool team = false)
    {
        // Team plates go only to the team table, with keys t1.., because only personal plates are
        // stored on the server.
        MemTable& t = team ? dm.cdsPlate_Team : dm.cdsPlate;
        for (int i = 0; i < names.size(); ++i) {
            const QString key = (team ? QStringLiteral("t%1") : QStringLiteral("k%1")).arg(i + 1);
            t.Append();
            t.FieldByName(QStringLiteral("plateNo")).SetString(key);
            t.FieldByName(QStringLiteral("name")).SetString(names[i]);
            t.FieldByName(QStringLiteral("sort")).SetInteger(i + 1);
            t.Post();
            if (!team) {
                // A failed ASSERT here ends only this helper, not the calling test.
                ASSERT_TRUE(LibraryStore::addPlate(server, QStringLiteral("demo"), key, names[i], i + 1));
            }
        }
    }

    QStringList numbered(int n)
    {
        QStringList names;
        for (int i = 1; i <= n; ++i)
            names << QStringLiteral("页签%1").arg(i);
        return names;
    }

    // Finds a button by object name "btn_<key>" inside the grid panel. It returns null when no
    // button with that key exists.
    QToolButton* button(const QString& key) { return panelPart<QWidget>(*window, "GridPanel2")->findChild<QToolButton*>(QStringLiteral("btn_") + key); }

    // The keys of the buttons in position order.
    QStringList shownOrder()
    {
        QStringList keys;
        for (QToolButton* b : window->plateButtons())
            keys << b->property("plateNo").toString();
        return keys;
    }

    // Reads the server's database directly under its lock, so it shows what the moves stored and
    // not what the window shows. plate_no breaks ties in sort.
    QStringList storedOrder()
    {
        auto lock = server.db().lock();
        devserver::Statement s =
            server.db().prepare("SELECT plate_no FROM plates WHERE store = 'demo' ORDER BY sort, plate_no");
        QStringList keys;
        while (s.step())
            keys << s.text(0);
        return keys;
    }

    // Key of the first checked button, or an empty string when none is checked.
    QString checkedKey()
    {
        for (QToolButton* b : window->plateButtons())
            if (b->isChecked())
                return b->property("plateNo").toString();
        return QString();
    }

    // A drag payload with the window's plate MIME type carrying the key as UTF-8, which is what
    // the drag handlers accept.
    std::unique_ptr<QMimeData> plateDrag(const QString& key)
    {
        auto data = std::make_unique<QMimeData>();
        data->setData(TFrmmaintamsel::kPlateMimeType, key.toUtf8());
        return data;
    }

    // Calls the drop handler directly with the window as source, as a drag from this grid would
    // deliver it.
    void drop(const QString& from, const QString& onto)
    {
        auto data = plateDrag(from);
        window->btnPlate1_panDragDrop(button(onto), data.get(), window.get());
    }

    QStringList moveBodies()
    {
        QStringList out;
        for (const devserver::RecordedRequest& r : server.requestsTo(kMoveRoute))
            out << QString::fromUtf8(r.body);
        return out;
    }

    // Counts only failure notices with this exact text and image index 0, so that other messages
    // do not add to the count.
    int failedNotices()
    {
        int n = 0;
        for (const RecordingMessageSink::Call& c : sink.calls())
            if (c.function == QLatin1String("ShowMsg") && c.text == QStringLiteral("操作失败") && c.imageIndex == 0)
                ++n;
        return n;
    }
};

// Rows, the grid's height and the add button, by the number of plates and
// the library; the rows of a rebuild replace the old ones.
TEST_F(PlateButtons, TheGridHasRowsOfFiveAndTheAddButtonFollowsCountAndRights)
{
    // At 50 plates the add button is hidden whatever the library. In the team library below 50 it
    // shows only with bTeam_Edit.
    struct Case {
        int count;
        bool team;
        bool teamEdit;
        int rows;
        bool addShown;
    } cases[] = {{0, false, false, 0, true},  {10, false, false, 2, true}, {11, false, false, 3, true},
                 {49, false, false, 10, true}, {50, false, false, 10, false}, {11, true, true, 3, true},
                 {11, true, false, 3, false},  {50, true, true, 10, false}};
    TFrmmaintamsel& w = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << (c.team ? " team" : " personal") << (c.teamEdit ? " edit" : ""));
        // Both tables and the server library are emptied per case, so plates from an earlier case
        // do not add to this one's count.
        for (MemTable* t : {&dm.cdsPlate, &dm.cdsPlate_Team})
            RebuildDataSet(*t, QString::fromLatin1(TChatPlateRow));
        LibraryStore::clearLibrary(server, QStringLiteral("demo"));
        addPlates(numbered(c.count), c.team);
        session.teamLibrary = c.team;
        session.user.bTeam_Edit = c.teamEdit;
        w.showbtnmain2(0, QString());
        // Lets the layout settle before positions and heights are read.
        settle(10);

        const QList<QToolButton*> buttons = w.plateButtons();
        ASSERT_EQ(buttons.size(), c.count);
        auto* grid = static_cast<QGridLayout*>(panelPart<QWidget>(w, "GridPanel2")->layout());
        int rows = 0;
        for (QToolButton* b : buttons) {
            int row = 0, column = 0, rs = 0, cs = 0;
            grid->getItemPosition(grid->indexOf(b), &row, &column, &rs, &cs);
            rows = std::max(rows, row + 1);
            // The position property is 1-based in reading order: row 1, column 2 is 1×5+2+1 = 8.
            EXPECT_EQ(row * 5 + column + 1, b->property("position").toInt());
        }
        EXPECT_EQ(rows, c.rows);
        // Buttons from the previous rebuild are removed with deferred deletion, so they must be
        // destroyed before the panel's children are counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(panelPart<QWidget>(w, "GridPanel2")->findChildren<QToolButton*>().size(), c.count) << "the old buttons are gone";
        if (c.rows > 2) {
            EXPECT_EQ(panelPart<QWidget>(w, "GridPanel2")->height(), 36 * c.rows);
        } else {
            EXPECT_EQ(panelPart<QWidget>(w, "GridPanel2")->height(), panelPart<QScrollArea>(w, "sScrollBox2")->viewport()->height()) << "fills the box";
        }
        EXPECT_EQ(panelPart<QToolButton>(w, "btnPlateAdd")->isVisibleTo(&w), c.addShown);
    }
}

// Which plate a rebuild selects, and what the selection sets.
TEST_F(PlateButtons, ARebuildSelectsByKeyAtIndexZeroElseByIndexKeptInsideThePlates)
{
    // The cases show the rule. At index 0 a key that exists wins (k3). At another index the index
    // wins (3 gives k4). Out of range is clamped (5 and 7 give k5, −1 gives k1). An unknown key at
    // index 0 falls back to k1.
    addPlates(numbered(5));
    TFrmmaintamsel& w = make();
    struct Case {
        int index;
        const char* key;
        const char* selected;
    } cases[] = {{0, "k3", "k3"}, {3, "k3", "k4"}, {5, "", "k5"}, {-1, "", "k1"}, {7, "", "k5"}, {0, "gone", "k1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.key);
        trees.clear();
        w.showbtnmain2(c.index, QString::fromLatin1(c.key));
        const QString selected = QString::fromLatin1(c.selected);
        EXPECT_EQ(sel().CurPlate.no, selected);
        EXPECT_EQ(sel().s_PlateNo, selected);
        // The key's digits minus one give the index: "k4" is index 3.
        EXPECT_EQ(sel().SelectedPlateIndex, selected.mid(1).toInt() - 1);
        EXPECT_EQ(checkedKey(), selected);
        // Each rebuild builds the tree exactly once, for the plate it selected.
        EXPECT_EQ(trees, QStringList({selected}));
    }

    // No plates: nothing selected, the tree emptied.
    RebuildDataSet(dm.cdsPlate, QString::fromLatin1(TChatPlateRow));
    // With the table emptied, the key k3 finds nothing. The index becomes −1 and the tree is built
    // for an empty plate, which clears it.
    trees.clear();
    w.showbtnmain2(0, QStringLiteral("k3"));
    EXPECT_EQ(sel().SelectedPlateIndex, -1);
    EXPECT_TRUE(w.plateButtons().isEmpty());
    EXPECT_EQ(trees, QStringList({QString()}));
}

// A click: the full name even when the caption is cut, the library's last
// plate, the tree of the plate, and the search again when the box has text.
TEST_F(PlateButtons, AClickSelectsThePlateByItsFullNameAndRunsTheSearchAgain)
{
    // 200 characters plus an emoji make the caption too long, so it is cut. The check below then
    // shows the selection still gets the whole name.
    const QString longName = QStringLiteral("客服:") + QString(200, QChar(0x8BDD)) + QStringLiteral("😀");
    // The third plate has an empty name; this is used further down.
    addPlates({QStringLiteral("常用"), longName, QString(), QStringLiteral("Aa")});
    TFrmmaintamsel& w = make();
    w.showbtnmain2(0, QString());
    settle(10);
    QToolButton* cut = button(QStringLiteral("k2"));
    ASSERT_NE(cut, nullptr);
    ASSERT_TRUE(cut->text().endsWith(QStringLiteral("..."))) << qPrintable(cut->text());

    trees.clear();
    events.clear();
    cut->click();
    EXPECT_EQ(sel().CurPlate.name, longName);
    EXPECT_EQ(sel().CurPlate.no, "k2");
    EXPECT_EQ(sel().CurPlate.psort, 2);
    // A personal click stores the plate as the personal library's last plate and leaves the team
    // one empty.
    EXPECT_EQ(w.plateBar().Personal_PlateNo, "k2");
    EXPECT_EQ(w.plateBar().s_PriPlateNo, "k2");
    EXPECT_TRUE(w.plateBar().TeamTab_PlateNo.isEmpty());
    EXPECT_EQ(trees, QStringList({"k2"}));
    // Gives any queued search time to run, so an empty events list means none was queued.
    settle(30);
    EXPECT_TRUE(events.isEmpty()) << "no search without text";

    panelPart<QLineEdit>(w, "mlsearchedt")->setText(QStringLiteral("欢迎"));
    button(QStringLiteral("k4"))->click();
    // The search is queued, so right after the click nothing has run yet; waitFor then lets it
    // run. It arrives as a Return key press on the search box.
    EXPECT_TRUE(events.isEmpty()) << "the search runs after the click, queued";
    EXPECT_TRUE(waitFor([this] { return !events.isEmpty(); }));
    EXPECT_EQ(events, QStringList({QStringLiteral("search %1").arg(int(Qt::Key_Return))}));

    // A plate without a name selects nothing in the tree.
    trees.clear();
    // A nameless plate still moves the selection to index 2, but no tree is built for it.
    button(QStringLiteral("k3"))->click();
    EXPECT_EQ(sel().SelectedPlateIndex, 2);
    EXPECT_TRUE(trees.isEmpty());

    // The right button names the plate for the plate menu, selecting nothing.
    events.clear();
    // The right button sets CurPlate to the plate under it, as the hook sees k1 and the name
    // afterwards is k1's. SelectedPlateIndex stays at 2, and the plate menu hook runs.
    w.btnPlate1_panMouseUp(button(QStringLiteral("k1")), Qt::RightButton, QPoint());
    EXPECT_EQ(events, QStringList({"pmplate k1"}));
    EXPECT_EQ(sel().CurPlate.name, QStringLiteral("常用"));
    EXPECT_EQ(sel().SelectedPlateIndex, 2);
}

TEST_F(PlateButtons, LookupsMatchNamesAndKeysExactly)
{
    // Two plates share the name "Aa", so a name lookup returns the first one, k1.
    addPlates({QStringLiteral("Aa"), QStringLiteral("b:c"), QStringLiteral("Aa")});
    TFrmmaintamsel& w = make();
    QString key = QStringLiteral("untouched");
    // Matching is exact and case-sensitive: "aa" and the prefix "b" fail and leave the out value
    // as it was.
    EXPECT_FALSE(w.PlateNoOfName(QStringLiteral("aa"), key));
    EXPECT_FALSE(w.PlateNoOfName(QStringLiteral("b"), key));
    EXPECT_EQ(key, "untouched");
    EXPECT_TRUE(w.PlateNoOfName(QStringLiteral("b:c"), key));
    EXPECT_EQ(key, "k2");
    EXPECT_TRUE(w.PlateNoOfName(QStringLiteral("Aa"), key));
    EXPECT_EQ(key, "k1");
    int sort = -7;
    // Keys are case-sensitive too, and a failed lookup leaves sort untouched.
    EXPECT_FALSE(w.PlateSortOf(QStringLiteral("K3"), sort));
    EXPECT_EQ(sort, -7);
    EXPECT_TRUE(w.PlateSortOf(QStringLiteral("k3"), sort));
    EXPECT_EQ(sort, 3);
}

// Dragging a plate that is not the selected one: the dragged plate moves,
// place by place, and the selection stays.
TEST_F(PlateButtons, DraggingAPlateMovesThatPlateOnTheServerAndKeepsTheSelection)
{
    // A 32-character name, so the request body must carry the full name even if the caption is
    // cut.
    const QString longC = QStringLiteral("C:") + QString(30, QChar(0x8BDD));
    struct Case {
        const char* from;
        const char* onto;
        const char* direction;
        QStringList order;
    } cases[] = {{"k3", "k1", "0", {"k3", "k1", "k2", "k4", "k5"}}, {"k1", "k3", "1", {"k2", "k3", "k1", "k4", "k5"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        RebuildDataSet(dm.cdsPlate, QString::fromLatin1(TChatPlateRow));
        LibraryStore::clearLibrary(server, QStringLiteral("demo"));
        const QStringList names = {QStringLiteral("A"), QStringLiteral("B"), longC, QStringLiteral("D"), QStringLiteral("E")};
        addPlates(names);
        // The window is made once and reused by the later case.
        TFrmmaintamsel& w = window ? *window : make();
        // Index 4 selects k5, a plate the drag does not touch, so the test can see that the
        // selection is kept.
        w.showbtnmain2(4, QString());
        ASSERT_EQ(sel().CurPlate.no, "k5");
        server.clearRequests();

        drop(QString::fromLatin1(c.from), QString::fromLatin1(c.onto));

        const QString from = QString::fromLatin1(c.from);
        const QString name = names[from.mid(1).toInt() - 1];
        // Every step sends the same body. The dragged plate's key and full name go with it, and
        // "sort" carries the direction, not a position.
        const QString body = QStringLiteral(R"({"userNo":"%1","plateNo":"%2","name":"%3","sort":"%4"})")
                                 .arg(kDemoUserId, from, name, QString::fromLatin1(c.direction));
        EXPECT_EQ(moveBodies(), QStringList({body, body}));
        EXPECT_EQ(storedOrder(), c.order);
        EXPECT_EQ(shownOrder(), c.order);
        EXPECT_EQ(sel().CurPlate.no, "k5") << "the selected plate stays selected";
        EXPECT_EQ(checkedKey(), "k5");
        EXPECT_EQ(sel().SelectedPlateIndex, 4);
        // A successful drag shows no message at all.
        EXPECT_EQ(sink.callCount(), 0);
    }
}

TEST_F(PlateButtons, ARefusedStepSaysSoAndTheNextStepStillRuns)
{
    addPlates({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    TFrmmaintamsel& w = make();
    w.showbtnmain2(0, QString());
    // Only the next move request fails, with success false and a message. The second step of the
    // same drag reaches the server normally.
    Failure refused{FailureKind::SuccessFalse};
    refused.message = QStringLiteral("稍后再试");
    server.failNext(kMoveRoute, refused);

    drop(QStringLiteral("k3"), QStringLiteral("k1"));

    EXPECT_EQ(server.requestsTo(kMoveRoute).size(), 2);
    EXPECT_EQ(failedNotices(), 1);
    // Only the second step took effect, so k3 moved up one place, not two.
    EXPECT_EQ(storedOrder(), QStringList({"k1", "k3", "k2"})) << "the second step went through";
    // After the failed step the shown buttons follow the server's order.
    EXPECT_EQ(shownOrder(), storedOrder());
}

// Drags start with Ctrl, in the team library only with the right to move
// plates; drops count only from a plate of this grid onto another.
TEST_F(PlateButtons, DragsNeedCtrlAndTheRightAndDropsOnlyComeFromOwnPlates)
{
    addPlates({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    addPlates({QStringLiteral("甲"), QStringLiteral("乙")}, true);
    TFrmmaintamsel& w = make();
    QStringList started;
    // Records each drag start as the source's object name and the key in its MIME data.
    w.hooks().plateDragStandIn = [&](QToolButton* source, QMimeData* data) {
        started << source->objectName() + QLatin1Char('=') + QString::fromUtf8(data->data(TFrmmaintamsel::kPlateMimeType));
    };
    struct Case {
        bool team;
        QStringList rights;
        Qt::KeyboardModifiers modifiers;
        bool starts;
    } cases[] = {{false, {}, Qt::ControlModifier, true},
                 {false, {}, Qt::NoModifier, false},
                 {true, {}, Qt::ControlModifier, false},
                 {true, {QStringLiteral("/enterprise/chat/movePlateInfo")}, Qt::ControlModifier, true}};
    for (const Case& c : cases) {
        session.teamLibrary = c.team;
        session.user.allPermissions = c.rights;
        w.showbtnmain2(0, QString());
        QToolButton* first = w.plateButtons().first();
        started.clear();
        // The move handler returns whether it started a drag.
        EXPECT_EQ(w.btnPlate1_panMouseMove(first, Qt::LeftButton, c.modifiers), c.starts);
        const QString key = first->property("plateNo").toString();
        EXPECT_EQ(started, c.starts ? QStringList({QStringLiteral("btn_%1=%1").arg(key)}) : QStringList());
    }

    session.teamLibrary = false;
    w.showbtnmain2(0, QString());
    server.clearRequests();
    QMimeData text;
    text.setText(QStringLiteral("k3"));
    auto own = plateDrag(QStringLiteral("k3"));
    auto stranger = plateDrag(QStringLiteral("t1"));
    // Each case is refused: plain text, no source (another program), a source that is not the
    // window, a drop onto the dragged plate itself, and a key not in this grid.
    struct Drop {
        const char* what;
        const QMimeData* data;
        QObject* source;
        const char* onto;
    } drops[] = {{"text", &text, window.get(), "k1"},
                 {"another program", own.get(), nullptr, "k1"},
                 {"another object", own.get(), panelPart<QToolButton>(w, "btnPlateAdd"), "k1"},
                 {"onto itself", own.get(), window.get(), "k3"},
                 {"a key not shown", stranger.get(), window.get(), "k1"}};
    for (const Drop& d : drops) {
        EXPECT_FALSE(w.btnPlate1_panDragOver(button(QString::fromLatin1(d.onto)), d.data, d.source)) << d.what;
        w.btnPlate1_panDragDrop(button(QString::fromLatin1(d.onto)), d.data, d.source);
    }
    // None of the refused drops reached the server.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(shownOrder(), QStringList({"k1", "k2", "k3"}));
    // The same payload from the window onto another plate is accepted, so each refusal above comes
    // from what its case changes.
    EXPECT_TRUE(w.btnPlate1_panDragOver(button(QStringLiteral("k1")), own.get(), window.get()));
}

// Each tab brings back its library's last plate and plate-area height.
TEST_F(PlateButtons, TheTabsSwitchLibrariesAndReturnToTheirLastPlateAndHeight)
{
    // 20 personal plates (4 rows) and 11 team plates (3 rows). Both grids are tall enough that the
    // plate-area height matters.
    addPlates(numbered(20));
    addPlates({QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙"), QStringLiteral("丁"),
               QStringLiteral("戊"), QStringLiteral("己"), QStringLiteral("庚"), QStringLiteral("辛"),
               QStringLiteral("壬"), QStringLiteral("癸"), QStringLiteral("子")},
              true);
    session.user.bTeam = true;
    session.user.bTeam_Edit = true;
    TFrmmaintamsel& w = make();
    w.showbtnmain2(0, QString());
    button(QStringLiteral("k4"))->click();
    // setSizes does not emit splitterMoved, so spl2Moved is called by hand after giving the top
    // pane the height. The total of the two panes is kept.
    const auto moveSplitter = [&w](int height) {
        const QList<int> sizes = panelPart<QSplitter>(w, "spl2")->sizes();
        panelPart<QSplitter>(w, "spl2")->setSizes({height, sizes[0] + sizes[1] - height});
        w.spl2Moved();
    };
    // The plate area's height before any move, used as the floor for the heights below.
    const int least = panelPart<QWidget>(w, "pan_Top")->height();
    moveSplitter(least + 50);
    const int personalHeight = panelPart<QWidget>(w, "pan_Top")->height();
    ASSERT_GT(personalHeight, least);

    panelPart<QPushButton>(w, "btnTeam")->click();
    EXPECT_TRUE(session.teamLibrary);
    // The first visit to the team library selects its first plate.
    EXPECT_EQ(sel().CurPlate.no, "t1");
    button(QStringLiteral("t2"))->click();
    moveSplitter(least + 20);
    const int teamHeight = panelPart<QWidget>(w, "pan_Top")->height();
    ASSERT_NE(teamHeight, personalHeight);

    panelPart<QPushButton>(w, "btnPersonal")->click();
    EXPECT_FALSE(session.teamLibrary);
    // Going back restores the personal library's last plate and its own height, not the team
    // one's.
    EXPECT_EQ(sel().CurPlate.no, "k4");
    EXPECT_EQ(checkedKey(), "k4");
    EXPECT_EQ(panelPart<QWidget>(w, "pan_Top")->height(), personalHeight);

    panelPart<QPushButton>(w, "btnTeam")->click();
    EXPECT_EQ(sel().CurPlate.no, "t2");
    // t2 sits at index 1 of the team plates.
    EXPECT_EQ(sel().SelectedPlateIndex, 1);
    EXPECT_EQ(panelPart<QWidget>(w, "pan_Top")->height(), teamHeight);
}

TEST_F(PlateButtons, TheTeamLibraryWithoutTheEditRightHidesBothAddButtons)
{
    addPlates({QStringLiteral("A")});
    addPlates({QStringLiteral("甲")}, true);
    session.user.bTeam = true;
    TFrmmaintamsel& w = make();
    panelPart<QPushButton>(w, "btnPersonal")->click();
    EXPECT_TRUE(panelPart<QToolButton>(w, "btnPlateAdd")->isVisibleTo(&w));
    EXPECT_TRUE(w.quickReplyBar().btnFastAdd()->isVisibleTo(&w));
    panelPart<QPushButton>(w, "btnTeam")->click();
    EXPECT_FALSE(panelPart<QToolButton>(w, "btnPlateAdd")->isVisibleTo(&w));
    EXPECT_FALSE(w.quickReplyBar().btnFastAdd()->isVisibleTo(&w));
    // The right to edit shows the plate button; the quick-reply one needs its path.
    session.user.bTeam_Edit = true;
    // The path is given in capitals and still counts, so the quick-reply permission check ignores
    // case.
    session.user.allPermissions = {QStringLiteral("/ENTERPRISE/CHAT/ADDCHATCONTENTFAST")};
    // Switching away and back makes the window work out the buttons' visibility again under the
    // new rights.
    panelPart<QPushButton>(w, "btnPersonal")->click();
    panelPart<QPushButton>(w, "btnTeam")->click();
    EXPECT_TRUE(panelPart<QToolButton>(w, "btnPlateAdd")->isVisibleTo(&w));
    EXPECT_TRUE(w.quickReplyBar().btnFastAdd()->isVisibleTo(&w));
}

// The attachment panel and the search bar hear of a switch only while they
// show (the search bar also only with text).
TEST_F(PlateButtons, ASwitchTellsTheAttachmentPanelAndSearchBarOnlyWhileTheyShow)
{
    addPlates({QStringLiteral("A")});
    TFrmmaintamsel& w = make();
    // A bare widget serves as the search bar; only its visibility is used here.
    QWidget bar;
    w.setSearchBar(&bar);
    struct Case {
        bool attachments;
        bool barShown;
        const char* text;
        QStringList events;
    } cases[] = {{false, false, "x", {}},
                 {true, false, "x", {"attachments"}},
                 {false, true, "", {}},
                 {false, true, "x", {"search bar"}},
                 {true, true, "x", {"attachments", "search bar"}}};
    for (const Case& c : cases) {
        panelPart<QWidget>(w, "pan_FileGL")->setVisible(c.attachments);
        bar.setVisible(c.barShown);
        searchBarText = QString::fromLatin1(c.text);
        events.clear();
        // Each call counts as a switch even though the personal library is already showing. The
        // attachment panel is told before the search bar.
        w.btnPersonalClick(panelPart<QPushButton>(w, "btnPersonal"));
        EXPECT_EQ(events, c.events) << c.attachments << c.barShown << c.text;
    }
}

// A click or a drop whose own handling rebuilds the buttons: the old buttons
// go after their events.
TEST_F(PlateButtons, HandlersThatRebuildTheGridFromTheirOwnButtonRunClean)
{
    addPlates({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    TFrmmaintamsel& w = make();
    w.showbtnmain2(0, QString());
    bool rebuilt = false;
    // The tree hook rebuilds the grid from inside the click once; the flag stops it from
    // rebuilding again on the rebuild's own tree build.
    w.hooks().InitList = [&](const QString& plate, const QString&, const QString&, const QString&) {
        trees << plate;
        if (!rebuilt) {
            rebuilt = true;
            w.showbtnmain2(0, plate);
        }
    };
    // A QPointer becomes null when the button is destroyed, so the test can check the button
    // outlived its own click handler.
    QPointer<QToolButton> clicked = button(QStringLiteral("k2"));
    clicked->click();
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(sel().CurPlate.no, "k2");
    EXPECT_EQ(checkedKey(), "k2");
    // The old button is destroyed only here, by deferred deletion after the click returned, not
    // while its handler ran.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(clicked.isNull()) << "the clicked button went after its click";

    QPointer<QToolButton> target = button(QStringLiteral("k1"));
    // The drop also ends in a tree build, so the grid is rebuilt from under the drop's target; the
    // selection k2 survives.
    drop(QStringLiteral("k3"), QStringLiteral("k1"));
    EXPECT_EQ(shownOrder(), QStringList({"k3", "k1", "k2"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(target.isNull());
    EXPECT_EQ(checkedKey(), "k2");
}

} // namespace
