// The move and copy submenus, the choice of a target and batch mode: what
// the menus offer, which request a click sends, and what batch commands do
// on the local API server and in the tables.

#include "mainwindow/Frmmaintamsel.h"
#include "PanelPart.h"
#include "mainwindow/LibraryCommands.h"
#include "mainwindow/LibraryRecords.h"
#include "mainwindow/MainWindowWiring.h"
#include "mainwindow/MoveCopyMenus.h"
#include "mainwindow/ReplyTree.h"
#include "mainwindow/ReplyTreeModel.h"

#include "core/Gcommon.h"
#include "core/WorkerPool.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/LibraryRows.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "net/LibraryLoad.h"
#include "ModalDialogDriver.h"
#include "RecordingMessageSink.h"
#include "LocalApiTest.h"
#include "TestEnv.h"

#include "DevServer.h"
#include "LibraryApi.h"
#include "SessionApi.h"
#include "platform/sim/SimPlatform.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

using devserver::LibraryContent;
using devserver::LibraryStore;

namespace {

// The dev server's store for the team library; SetUp clears it along with the personal "demo"
// store so each test starts from the same seed.
const QString kTeam = LibraryStore::kTeamStore;

// --- The items, from tables alone ------------------------------------------------

void addPlate(MemTable& t, const char* no, const char* name, int sort)
{
    // Append opens a new row and Post commits it, so a failure in between would leave the row
    // unposted; the fields must already exist, which RebuildDataSet guarantees before any call
    // here.
    t.Append();
    t.FieldByName(QStringLiteral("plateNo")).SetString(QLatin1String(no));
    t.FieldByName(QStringLiteral("name")).SetString(QString::fromUtf8(name));
    t.FieldByName(QStringLiteral("sort")).SetInteger(sort);
    t.Post();
}

// fPlateNo ties the folder to a plate by its plateNo, which is how the menu nests folders under
// plates; appending fa2 before fa1 lets the expected strings show that folders keep stored order
// ("R&D" before "A1").
void addFolder(MemTable& t, const char* no, const char* plate, const char* name)
{
    t.Append();
    t.FieldByName(QStringLiteral("folderNo")).SetString(QLatin1String(no));
    t.FieldByName(QStringLiteral("fPlateNo")).SetString(QLatin1String(plate));
    t.FieldByName(QStringLiteral("folderName")).SetString(QString::fromUtf8(name));
    t.Post();
}

// "name" of a group or plate with "{...}" children; a clickable item ends
// in "=<targetType>:<plate>/<folder>" or "!<error>".
QString render(const QList<TransferMenuItem>& items)
{
    // Recurses into children, so a plate with two folders renders as "a|b{R&D=0:pa/fa2
    // A1=0:pa/fa1}", a folder-level target as "a|b=0:pa/" (empty folderNo), and a plate with no
    // folders as "C!" plus its error text.
    QStringList parts;
    for (const TransferMenuItem& i : items) {
        QString s = i.name;
        if (!i.children.isEmpty())
            s += QLatin1Char('{') + render(i.children) + QLatin1Char('}');
        if (i.clickable)
            s += i.target.error.isEmpty() ? QStringLiteral("=%1:%2/%3").arg(i.target.targetType, i.target.plateNo,
                                                                            i.target.folderNo)
                                          : QLatin1Char('!') + i.target.error;
        parts << s;
    }
    return parts.join(QLatin1Char(' '));
}

TEST(TransferMenuItems, WhoSeesWhichTargets)
{
    // Personal and team tables get the same column layout before any row is appended, since
    // addPlate and addFolder look fields up by name.
    TransferTables t;
    for (MemTable* p : {&t.plates, &t.teamPlates})
        RebuildDataSet(*p, QString::fromLatin1(TChatPlateRow));
    for (MemTable* f : {&t.folders, &t.teamFolders})
        RebuildDataSet(*f, QString::fromLatin1(TChatFolderRow));
    // Stored out of sort order.
    addPlate(t.plates, "pb", "B", 2);
    // Plates are stored B, a|b, C with sorts 2, 1, 3: the no-team cases list them by sort (a|b, B,
    // C), while the team cases keep stored order under the personal group (B, a|b, C).
    addPlate(t.plates, "pa", "a|b", 1);
    addPlate(t.plates, "pc", "C", 3);
    addFolder(t.folders, "fa2", "pa", "R&D");
    addFolder(t.folders, "fb1", "pb", "B1");
    addFolder(t.folders, "fa1", "pa", "A1");
    addPlate(t.teamPlates, "pt", "T", 1);
    addFolder(t.teamFolders, "ft1", "pt", "T1");

    // hasTeam and teamEdit feed the TransferTables flags and parent picks the submenu; the
    // expected strings show targetType 1 for team targets and 0 for personal ones, and a member
    // without the edit right gets only the personal group.
    const struct Case {
        const char* name;
        bool hasTeam;
        bool teamEdit;
        int parent;
        const char* expected;
    } cases[] = {
        {"no team, reply move", false, false, kReplyMove,
         "a|b{R&D=0:pa/fa2 A1=0:pa/fa1} B{B1=0:pb/fb1} C!请先到[C]页签下创建文件夹"},
        {"no team, batch copy", false, false, kBatchCopy,
         "a|b{R&D=0:pa/fa2 A1=0:pa/fa1} B{B1=0:pb/fb1} C!请先到[C]页签下创建文件夹"},
        {"no team, folder copy", false, false, kFolderCopy, "a|b=0:pa/ B=0:pb/ C=0:pc/"},
        {"team editor, reply copy", true, true, kReplyCopy,
         "团队话术{T{T1=1:pt/ft1}} 个人话术{B{B1=0:pb/fb1} a|b{R&D=0:pa/fa2 A1=0:pa/fa1} C!请先到[C]页签下创建文件夹}"},
        {"team editor, folder move", true, true, kFolderMove, "团队话术{T=1:pt/} 个人话术{B=0:pb/ a|b=0:pa/ C=0:pc/}"},
        {"query-only member", true, false, kBatchMove,
         "个人话术{B{B1=0:pb/fb1} a|b{R&D=0:pa/fa2 A1=0:pa/fa1} C!请先到[C]页签下创建文件夹}"},
    };
    // The same rows serve every case; only the two flags change, so differences in output come
    // from the flags and the parent alone.
    for (const Case& c : cases) {
        t.hasTeam = c.hasTeam;
        t.teamEdit = c.teamEdit;
        EXPECT_EQ(render(TransferMenuItems(c.parent, t)), QString::fromUtf8(c.expected)) << c.name;
    }
    // The "&" is doubled so Qt shows it literally instead of taking it as a mnemonic marker; the
    // menu tests below look actions up by the doubled caption "R&&D".
    EXPECT_EQ(MenuCaptionOf(QStringLiteral("R&D")), QStringLiteral("R&&D"));
}

// --- The running window ------------------------------------------------------------

struct MoveCopyMenusTest : LocalApiTest {
    // Declared before window, so the window is destroyed first and never outlives the pool it
    // borrows in open().
    WorkerPool workers{2};
    ModalDialogDriver driver;
    std::unique_ptr<TFrmmaintamsel> window;
    // The window's library selection.
    LibrarySelection& sel() { return window->selection(); }
    // tree and menus are not owned; open() finds them among the window's children, and they stay
    // null until it runs.
    TReplyTree* tree = nullptr;
    TMoveCopyMenus* menus = nullptr;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        // install adds the library routes to the server; clearing both stores first keeps a test's
        // seed from adding to rows left by another.
        LibraryStore::install(server);
        // Personal: plate pa "a|b" (fa1 "R&D": a1, a2; fa2: a3), plate pb
        // (fb1: b1). Team: plate pt (ft1: t1).
        for (const QString& store : {QStringLiteral("demo"), kTeam})
            LibraryStore::clearLibrary(server, store);
        ASSERT_TRUE(LibraryStore::addPlate(server, "demo", "pa", "a|b", 1));
        ASSERT_TRUE(LibraryStore::addPlate(server, "demo", "pb", "B", 2));
        ASSERT_TRUE(LibraryStore::addFolder(server, "demo", "fa1", "pa", "R&D", 1));
        ASSERT_TRUE(LibraryStore::addFolder(server, "demo", "fa2", "pa", "A2", 2));
        ASSERT_TRUE(LibraryStore::addFolder(server, "demo", "fb1", "pb", "B1", 1));
        ASSERT_TRUE(LibraryStore::addPlate(server, kTeam, "pt", "T", 1));
        ASSERT_TRUE(LibraryStore::addFolder(server, kTeam, "ft1", "pt", "T1", 1));
        const struct {
            const char* store;
            const char* key;
            const char* folder;
            const char* hotKeys;
        } replies[] = {{"demo", "a1", "fa1", "0A0B0C"}, {"demo", "a2", "fa1", ""}, {"demo", "a3", "fa2", ""},
                       {"demo", "b1", "fb1", ""}, {"", "t1", "ft1", ""}};
        // Sorts run 1 to 5 across all replies in seeding order, so within each folder the replies
        // stay in the order listed here; a1 alone carries hot keys, which the delete check at the
        // end relies on.
        int sort = 0;
        for (const auto& r : replies) {
            LibraryContent c;
            c.contentNo = QLatin1String(r.key);
            c.folderNo = QLatin1String(r.folder);
            c.content = QStringLiteral("话术") + QLatin1String(r.key);
            c.hotKeys = QLatin1String(r.hotKeys);
            c.sort = ++sort;
            ASSERT_TRUE(LibraryStore::addContent(server, QLatin1String(r.store), c));
        }
        // After signing in, the user is made a team editor and given one permission entry per chat
        // route these tests exercise.
        signIn();
        session.user.bTeam = true;
        session.user.bTeam_Edit = true;
        for (const char* route : {"TRANSCHATCONTENT", "COPYCHATCONTENT", "TRANSFOLDERINFO", "COPYFOLDERINFO",
                                  "DELCHATCONTENT"})
            session.user.allPermissions << QStringLiteral("/ENTERPRISE/CHAT/") + QLatin1String(route);
        // DpiScale and ContentFontSize are globals; both SetUp and TearDown set them so no test
        // inherits another's values.
        resetGlobals();
    }

    void TearDown() override
    {
        // The window goes before the base TearDown, and settle lets its pending events and replies
        // drain first.
        window.reset();
        settle(100);
        LocalApiTest::TearDown();
        resetGlobals();
    }

    static void resetGlobals()
    {
        DpiScale = 1;
        ContentFontSize = 9;
    }

    void open(const QString& plateNo)
    {
        // The data module's tables are filled from the server before the window is built, so the
        // tree and menus have rows to show.
        ASSERT_TRUE(LoadAllChatData(true));
        window = std::make_unique<TFrmmaintamsel>(session, MainWindowHooks());
        window->lendWorkerPool(&workers);
        window->resize(350, 640);
        window->show();
        tree = window->findChild<TReplyTree*>();
        ASSERT_NE(tree, nullptr);
        menus = tree->findChild<TMoveCopyMenus*>();
        ASSERT_NE(menus, nullptr);
        // With animation off, expand and collapse take effect at once, which the isExpanded checks
        // in the batch test rely on.
        tree->vdtList->setAnimated(false);
        window->showbtnmain2(0, plateNo);
        // Requests and messages from loading and showing the plate are dropped, so later counts
        // only see what the test itself does.
        server.clearRequests();
        sink.clear();
    }

    int requests(const QString& path) { return int(server.requestsTo(path).size()); }

    // The actions of a submenu by caption path ("个人话术/a|b/R&&D").
    QAction* action(int parent, const QString& path)
    {
        // ensureBuilt runs before the actions are read. If two actions share a caption, the last
        // one wins; any missing step returns null. Because the path is split on "/", a caption
        // containing "/" cannot be addressed.
        QMenu* menu = menus->parentMenu(parent);
        menus->ensureBuilt(parent);
        const QStringList steps = path.split(QLatin1Char('/'));
        for (int i = 0; menu && i < steps.size(); ++i) {
            QAction* found = nullptr;
            for (QAction* a : menu->actions())
                if (a->text() == steps[i])
                    found = a;
            if (!found)
                return nullptr;
            if (i + 1 == steps.size())
                return found;
            menu = found->menu();
        }
        return nullptr;
    }

    // Selects the tree row of a reply as a click does.
    void selectReply(const QString& key)
    {
        TReplyTreeModel& m = *tree->model;
        for (const auto& folder : m.folders())
            for (const auto& n : folder.replies)
                if (n.contentNo == key) {
                    // The selection is reset before the copy, so no field from an earlier reply
                    // survives into this one.
                    sel().CurContent = Tcontentrecord();
                    sel().CurContent.Platename = n.Platename;
                    sel().CurContent.plateNo = n.plateNo;
                    sel().CurContent.folderNo = n.folderNo;
                    sel().CurContent.folderName = n.folderName;
                    sel().CurContent.content = n.TitleText;
                    sel().CurContent.contentNo = n.contentNo;
                    sel().CurContent.contentHtml = n.contentHtml;
                    sel().CurContent.cSort = n.cSort;
                    return;
                }
        // Non-fatal, so a missing key is reported while the test goes on.
        ADD_FAILURE() << "no reply " << qPrintable(key);
    }

    void mark(const QStringList& keys)
    {
        // Every reply is visited and unlisted ones are unmarked, so marks never carry over from an
        // earlier call.
        tree->model->forEachReply([&](TMlvr_mxrDataRec& n) { n.isSelected = keys.contains(n.contentNo); });
    }

    QStringList keysIn(const MemTable& table, const char* folder)
    {
        // Walks a local MemTable built from the const table and returns contentNo values in table
        // order, which the order checks compare against.
        MemTable t(table);
        QStringList keys;
        for (t.First(); !t.Eof(); t.Next())
            if (t.FieldByName(QStringLiteral("cFolderNo")).AsString() == QLatin1String(folder))
                keys << t.FieldByName(QStringLiteral("contentNo")).AsString();
        return keys;
    }
};

TEST_F(MoveCopyMenusTest, MenusFollowTheTablesAndAClickReachesItsTarget)
{
    open(QStringLiteral("pa"));
    // Captions show names literally; the "|" in a plate name does not split.
    QAction* rd = action(kReplyCopy, QStringLiteral("个人话术/a|b/R&&D"));
    ASSERT_NE(rd, nullptr);
    EXPECT_TRUE(rd->isCheckable());
    selectReply(QStringLiteral("a3"));
    rd->trigger();
    ASSERT_TRUE(waitFor([&] { return requests(QStringLiteral("/api/chat/copyChatContent")) == 1; }));
    const QString body = QString::fromUtf8(server.requestsTo(QStringLiteral("/api/chat/copyChatContent"))[0].body);
    EXPECT_TRUE(body.contains(QStringLiteral("\"cFolderNo\":\"fa1\",\"cFolderName\":\"R&D\",\"cPlateNo\":\"pa\","
                                             "\"cPlateName\":\"a|b\"")))
        << body.toStdString();
    // fa1 held a1 and a2; the copied a3 makes three.
    ASSERT_TRUE(waitFor([&] { return keysIn(dm.cdsContent, "fa1").size() == 3; }));
    settle(50);

    // A folder added and the tree rebuilt: the menu, shown again, lists it.
    EXPECT_EQ(action(kReplyMove, QStringLiteral("个人话术/B/新")), nullptr);
    MemTable& folders = dm.cdsfolder;
    folders.Append();
    folders.FieldByName(QStringLiteral("folderNo")).SetString(QStringLiteral("fb2"));
    folders.FieldByName(QStringLiteral("fPlateNo")).SetString(QStringLiteral("pb"));
    folders.FieldByName(QStringLiteral("folderName")).SetString(QStringLiteral("新"));
    folders.Post();
    tree->InitList(sel().CurPlate.no, QString(), QString(), QString());
    // The rebuilt tree leads to a rebuilt menu, so the folder appended straight into cdsfolder now
    // appears under plate B.
    EXPECT_NE(action(kReplyMove, QStringLiteral("个人话术/B/新")), nullptr);

    // A plate without folders explains itself and sends nothing.
    dm.cdsPlate.Append();
    dm.cdsPlate.FieldByName(QStringLiteral("plateNo")).SetString(QStringLiteral("pe"));
    dm.cdsPlate.FieldByName(QStringLiteral("name")).SetString(QStringLiteral("空"));
    dm.cdsPlate.Post();
    // The plate pe is appended to the table without any folder and the menus are rebuilt
    // explicitly, so the new plate appears with its error text instead of targets.
    menus->BuildMoveCopyMenus();
    server.clearRequests();
    sink.clear();
    QAction* empty = action(kReplyCopy, QStringLiteral("个人话术/空"));
    ASSERT_NE(empty, nullptr);
    empty->trigger();
    settle(50);
    ASSERT_EQ(sink.callCount(), 1);
    EXPECT_EQ(sink.calls()[0].text, QStringLiteral("请先到[空]页签下创建文件夹"));
    // The message carries image index 2 and no request reaches the server.
    EXPECT_EQ(sink.calls()[0].imageIndex, 2);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(MoveCopyMenusTest, EachParentSendsItsRequestToTheSourceLibrary)
{
    // In this order: a1 moves to pb, then fa1 (with a2), then a3 alone.
    const struct Case {
        int parent;
        bool team; // the team library is the current one
        const char* key;
        const char* path;
        const char* bodyStart;
    } cases[] = {
        {kReplyMove, false, "a1", "/api/chat/transChatContent", "{\"userNo\":\"9007199254740993\",\"contentNo\":\"a1\","},
        {kReplyCopy, true, "t1", "/api/enterprise/chat/copyChatContent",
         "{\"userNo\":\"9007199254740993\",\"contentNo\":\"t1\","},
        {kFolderMove, false, "fa1", "/api/chat/transFolderInfo", "{\"userNo\":\"9007199254740993\",\"folderNo\":\"fa1\","},
        {kFolderCopy, true, "ft1", "/api/enterprise/chat/copyFolderInfo",
         "{\"userNo\":\"9007199254740993\",\"folderNo\":\"ft1\","},
        {kBatchMove, false, "a3", "/api/chat/transChatContentList",
         "[{\"userNo\":\"9007199254740993\",\"contentNo\":\"a3\","},
        {kBatchCopy, true, "t1", "/api/enterprise/chat/copyChatContentList",
         "[{\"userNo\":\"9007199254740993\",\"contentNo\":\"t1\","},
    };
    open(QStringLiteral("pa"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        session.teamLibrary = c.team;
        tree->InitList(c.team ? QStringLiteral("pt") : QStringLiteral("pa"), QString(), QString(), QString());
        const QString key = QLatin1String(c.key);
        // Folder jobs use CurFolder, single-reply jobs use the current reply and batch jobs use
        // the marks, matching the input each parent reads.
        const bool folderJob = c.parent == kFolderMove || c.parent == kFolderCopy;
        if (folderJob)
            sel().CurFolder = {QStringLiteral("F"), key, 1};
        else if (c.parent == kReplyMove || c.parent == kReplyCopy)
            selectReply(key);
        else
            mark({key});
        server.clearRequests();
        // Folder jobs pass an empty target folder and the others pass fb1; the target type "0"
        // sends everything to the personal library even when the team library is current, which
        // the body check repeats.
        menus->MoveCopyMenuClick({c.parent, QStringLiteral("pb"), QStringLiteral("B"),
                                  folderJob ? QString() : QStringLiteral("fb1"), QStringLiteral("B1"),
                                  QStringLiteral("0"), {}});
        // These run right after the click, before the reply arrives, so they see the window
        // disabled and the progress panel at 50 while the job is pending.
        if (folderJob) {
            EXPECT_FALSE(window->isEnabled());
            EXPECT_TRUE(panelPart<QWidget>(*window, "panDataProgressBar")->isVisible());
            EXPECT_EQ(panelPart<QWidget>(*window, "panDataProgressBar")->findChild<QLabel*>()->text(), QStringLiteral("数据处理中"));
            EXPECT_EQ(panelPart<QProgressBar>(*window, "DataProgressBar")->value(), 50);
        }
        ASSERT_TRUE(waitFor([&] { return requests(QLatin1String(c.path)) == 1; }));
        const QString body = QString::fromUtf8(server.requestsTo(QLatin1String(c.path))[0].body);
        EXPECT_TRUE(body.startsWith(QLatin1String(c.bodyStart))) << body.toStdString();
        EXPECT_TRUE(body.contains(QLatin1String("\"targetType\":\"0\""))) << body.toStdString();
        // The job ends with the window back and the tables in line.
        ASSERT_TRUE(waitFor([&] { return window->isEnabled() && !panelPart<QWidget>(*window, "panDataProgressBar")->isVisible(); }));
        settle(100);
    }
    // Everything landed in plate pb of the personal library.
    MemTable folders(dm.cdsfolder);
    QStringList inPb;
    for (folders.First(); !folders.Eof(); folders.Next())
        if (folders.FieldByName(QStringLiteral("fPlateNo")).AsString() == QLatin1String("pb"))
            inPb << folders.FieldByName(QStringLiteral("folderNo")).AsString();
    // pb ends with fb1, the moved fa1 and the folder copied from ft1, hence three.
    EXPECT_EQ(inPb.size(), 3) << inPb.join(',').toStdString();
    EXPECT_TRUE(inPb.contains(QStringLiteral("fa1")));
}

TEST_F(MoveCopyMenusTest, BatchMarksDeletesAndMovesInTreeOrder)
{
    open(QStringLiteral("pa"));
    QAction* selectAll = TLibraryCommands::item(tree->PmBatch, QStringLiteral("N32"));
    QAction* remove = TLibraryCommands::item(tree->PmBatch, QStringLiteral("N34"));
    ASSERT_TRUE(selectAll && remove);

    // Nothing marked: the toasts, no request.
    menus->NcontentBatch1Click();
    EXPECT_TRUE(sel().BatchMode);
    menus->MoveCopyMenuClick({kBatchMove, QStringLiteral("pb"), QStringLiteral("B"), QStringLiteral("fb1"),
                              QStringLiteral("B1"), QStringLiteral("0"), {}});
    remove->trigger();
    ASSERT_EQ(sink.callCount(), 2);
    EXPECT_EQ(sink.calls()[0].function, QStringLiteral("ShowShortMessage"));
    EXPECT_EQ(sink.calls()[0].text, QStringLiteral("请先选择要操作的话术"));
    // The first refusal is a short message lasting 1500 ms.
    EXPECT_EQ(sink.calls()[0].ms, 1500);
    EXPECT_EQ(sink.calls()[1].text, QStringLiteral("请先选择要删除的话术"));
    EXPECT_TRUE(server.requests().isEmpty());

    // "全选" opens every folder and marks every reply, in tree order.
    tree->vdtList->collapseAll();
    selectAll->trigger();
    EXPECT_EQ(menus->CollectMarkedContents(), (QStringList{"a1", "a2", "a3"}));
    for (int f = 0; f < tree->model->rowCount(); ++f)
        EXPECT_TRUE(tree->vdtList->isExpanded(tree->model->index(f, 0)));
    TLibraryCommands::item(tree->PmBatch, QStringLiteral("N33"))->trigger();
    EXPECT_TRUE(menus->CollectMarkedContents().isEmpty());

    // Three marked in two folders move in one request, in tree order.
    mark({"a3", "a1", "a2"});
    menus->MoveCopyMenuClick({kBatchMove, QStringLiteral("pb"), QStringLiteral("B"), QStringLiteral("fb1"),
                              QStringLiteral("B1"), QStringLiteral("0"), {}});
    const auto sent = server.requestsTo(QStringLiteral("/api/chat/transChatContentList"));
    ASSERT_EQ(sent.size(), 1);
    const QJsonArray rows = QJsonDocument::fromJson(sent[0].body).array();
    QStringList order;
    for (const QJsonValue& r : rows)
        order << r[QLatin1String("contentNo")].toString();
    EXPECT_EQ(order, (QStringList{"a1", "a2", "a3"}));
    EXPECT_EQ(keysIn(dm.cdsContent, "fb1"), (QStringList{"b1", "a1", "a2", "a3"}));
    // The rebuild cleared the marks.
    settle(50);
    EXPECT_TRUE(menus->CollectMarkedContents().isEmpty());

    // "删除" in the team library without the edit right: refused, nothing sent.
    session.teamLibrary = true;
    session.user.bTeam_Edit = false;
    tree->InitList(QStringLiteral("pt"), QString(), QString(), QString());
    mark({"t1"});
    sink.clear();
    server.clearRequests();
    remove->trigger();
    ASSERT_EQ(sink.callCount(), 1);
    EXPECT_EQ(sink.calls()[0].text, QStringLiteral("没有操作[团队话术]权限！"));
    EXPECT_TRUE(server.requests().isEmpty());

    // With the right and a confirmation: one form-encoded request, rows and hotkey rows gone.
    session.teamLibrary = false;
    session.user.bTeam_Edit = true;
    // pb now holds b1, a1, a2 and a3 in fb1; select-all marks all four.
    tree->InitList(QStringLiteral("pb"), QString(), QString(), QString());
    selectAll->trigger();
    // The queued answer confirms the deletion prompt; without it the delete would wait on a
    // dialog.
    sink.queueAnswers({true});
    remove->trigger();
    const auto deletes = server.requestsTo(QStringLiteral("/api/chat/delChatContent"));
    ASSERT_EQ(deletes.size(), 1);
    // The keys are joined by commas, form-encoded as %2C, in tree order.
    EXPECT_EQ(QString::fromUtf8(deletes[0].body), QStringLiteral("contentNo=b1%2Ca1%2Ca2%2Ca3"));
    EXPECT_TRUE(keysIn(dm.cdsContent, "fb1").isEmpty());
    // The lock is held until the test ends while the hotkey table is read; fa1 is checked too
    // because a1, the reply with hot keys, was seeded there.
    std::lock_guard lock(dm.HotkeyContentLock);
    EXPECT_TRUE(keysIn(dm.HotkeyContentData, "fb1").isEmpty());
    EXPECT_TRUE(keysIn(dm.HotkeyContentData, "fa1").isEmpty());
}

} // namespace
