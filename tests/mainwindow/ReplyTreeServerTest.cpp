// The reply tree against the local API server: dragging replies (the
// request, the rows that come back, refusals, rights) and the paged
// reload with its progress panel.

#include "LocalApiTest.h"
#include "net/DragMoveContent.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "net/LibraryLoad.h"
#include "ReplyTreeTestSupport.h"
#include "TestEnv.h"

#include "DevServer.h"
#include "LibraryApi.h"
#include "SessionApi.h"

#include <QFile>

#include <mutex>

using namespace replytree_test;
using devserver::DevServer;
using devserver::Failure;
using devserver::FailureKind;
using devserver::LibraryContent;
using devserver::LibraryStore;
using devserver::RecordedRequest;
using devserver::SessionStore;

namespace {

// The number of the seeded demo's first plate, kept as a string.
const QString kPlate = QStringLiteral("9007199254740995"); // the demo's first plate
// Only requests to this route are counted as drags.
const QString kDragRoute = QStringLiteral("/api/chat/dragMoveContent");

// Reads a field of the table's current row as a string.
QString cell(MemTable& t, const char* field)
{
    return t.FieldByName(QString::fromLatin1(field)).AsString();
}

// Declared ahead because TestTreePanel holds a reference to the fixture.
struct ReplyTreeServer;

// The main window as far as the tree reaches it: the plate selection as
// the window makes it, and the client area and progress panel written to
// `events` while a test listens.
struct TestTreePanel : ReplyTreePanel {
    ReplyTreeServer& test;
    // Null unless a test sets it, in which case note records nothing.
    QStringList* events = nullptr;

    explicit TestTreePanel(ReplyTreeServer& t) : test(t) {}
    void showPlates(int index, const QString& plateNo) override;
    void setClientAreaEnabled(bool on) override { note(on ? "enable" : "disable"); }
    void showLoadProgress(const QString& caption, int position) override
    {
        note(QStringLiteral("show %1 %2").arg(caption).arg(position));
    }
    void hideLoadProgress() override { note("hide"); }
    void setPanelEnabled(bool) override {}
    bool floatingBallShown() const override { return false; }
    void note(const QString& event)
    {
        if (events)
            *events << event;
    }
};

// Member order matters: lib comes before sel, which refers into it, and the panel comes before the
// tree, which takes its address.
struct ReplyTreeServer : LocalApiTest {
    // The tree's own tables, not the fixture's data module.
    LibraryTables lib;
    LibrarySelection& sel = lib.sel;
    TestTreePanel panel{*this};
    // Built with no parent widget. The session comes from LocalApiTest.
    TReplyTree tree{session, sel, nullptr, nullptr, &panel};

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        // The load functions write into the tables reached through FlookupDM, so this makes them
        // fill the tree's own tables.
        FlookupDM = &lib.dm;
        LibraryStore::install(server);
        ASSERT_TRUE(LibraryStore::seedDemo(server));
        // Every request is made as user "demo", which owns the seeded library.
        session.token = SessionStore::issueToken(server, "demo");
        tree.vdtList->setAnimated(false);
    }

    void TearDown() override
    {
        Settle(20);
        LocalApiTest::TearDown();
    }

    // The demo library loaded and its first plate shown.
    void loadAndShow()
    {
        ASSERT_TRUE(LoadAllChatData(true));
        sel.s_PlateNo = kPlate;
        // showbtnmain2 goes through the panel's showPlates, which makes the plate current and
        // calls InitList.
        tree.showbtnmain2(0, sel.s_PlateNo);
        ASSERT_EQ(sel.CurPlate.no, kPlate);
        // Clearing the requests means drag counts later see only the test's own requests.
        server.clearRequests();
    }

    // Returns a copy, or a default record when the row is missing. A copy is needed because a drop
    // rebuilds the model.
    TMlvr_mxrDataRec node(const QString& key, bool folder = false)
    {
        const TMlvr_mxrDataRec* n = tree.model->node(RowOf(tree, key, folder));
        return n ? *n : TMlvr_mxrDataRec();
    }

    QList<QByteArray> dragBodies()
    {
        QList<QByteArray> bodies;
        for (const RecordedRequest& r : server.requestsTo(kDragRoute))
            bodies << r.body;
        return bodies;
    }

    QStringList hotkeyRows()
    {
        // The hotkey table is read under its own lock.
        std::lock_guard<std::mutex> lock(lib.dm.HotkeyContentLock);
        QStringList rows;
        MemTable hot(lib.dm.HotkeyContentData);
        for (hot.First(); !hot.Eof(); hot.Next())
            rows << cell(hot, "contentNo") + QLatin1Char('@') + cell(hot, "cFolderNo");
        rows.sort();
        return rows;
    }

    // The stored rows of the personal reply table, as bytes.
    QByteArray contentBytes() { return lib.dm.cdsContent.SaveToBytes(); }
};

// The main window's plate selection, as far as the tree sees it: the plate
// of the key becomes current and its tree is built.
void TestTreePanel::showPlates(int, const QString& key)
{
    // Team or personal plates, chosen from the session. An unknown key returns with the selection
    // untouched.
    MemTable& plates = test.session.teamLibrary ? test.lib.dm.cdsPlate_Team : test.lib.dm.cdsPlate;
    if (!plates.Locate(QStringLiteral("plateNo"), key))
        return;
    test.sel.CurPlate.no = key;
    test.sel.CurPlate.name = plates.FieldByName(QStringLiteral("name")).AsString();
    // The index argument is ignored and always recorded as 0. The move key is passed on to
    // InitList.
    test.sel.SelectedPlateIndex = 0;
    test.tree.InitList(key, QString(), test.sel.view.sMoveContentNo, QString());
}

TEST_F(ReplyTreeServer, DraggingReordersAndMovesRepliesThroughTheServer)
{
    loadAndShow();
    ASSERT_EQ(TreeText(tree), "demo-f1[demo-c01,demo-c02,demo-c03,demo-c04] "
                              "demo-f2[demo-c05,demo-c06,demo-c07,demo-c08,demo-c09]");
    tree.InitList(kPlate, QStringLiteral("KF"), "", ""); // 客服 by its initials
    EXPECT_EQ(TreeText(tree), "demo-f1[demo-c03] demo-f2[]");
    tree.InitList(kPlate, "", "", "");

    // Onto a reply of its own folder: a reorder, no folder sent.
    tree.vdtListDragDrop(node("demo-c01"), node("demo-c03"));
    EXPECT_EQ(dragBodies(), QList<QByteArray>{"fromContentNo=demo-c03&toContentNo=demo-c01&toFolderNo="});
    EXPECT_EQ(TreeText(tree), "demo-f1[demo-c03,demo-c01,demo-c02,demo-c04] "
                              "demo-f2[demo-c05,demo-c06,demo-c07,demo-c08,demo-c09]");
    EXPECT_EQ(CurrentKey(tree), "demo-c03") << "the moved reply keeps the focus";
    // A finished drop leaves no reply marked as moving.
    EXPECT_TRUE(sel.view.sMoveContentNo.isEmpty());

    // Onto another folder's row: moved there.
    server.clearRequests();
    tree.vdtListDragDrop(node("demo-f2", true), node("demo-c01"));
    EXPECT_EQ(dragBodies(), QList<QByteArray>{"fromContentNo=demo-c01&toContentNo=&toFolderNo=demo-f2"});
    EXPECT_EQ(TreeText(tree), "demo-f1[demo-c03,demo-c02,demo-c04] "
                              "demo-f2[demo-c05,demo-c06,demo-c07,demo-c08,demo-c09,demo-c01]");

    // Onto a reply of another folder: the target's folder is sent too.
    server.clearRequests();
    tree.vdtListDragDrop(node("demo-c05"), node("demo-c02"));
    EXPECT_EQ(dragBodies(), QList<QByteArray>{"fromContentNo=demo-c02&toContentNo=demo-c05&toFolderNo=demo-f2"});
    EXPECT_EQ(TreeText(tree), "demo-f1[demo-c03,demo-c04] "
                              "demo-f2[demo-c02,demo-c05,demo-c06,demo-c07,demo-c08,demo-c09,demo-c01]");

    // The returned rows replaced the old ones: one row each, searchable, in
    // their new folder, the hotkey rows following them.
    MemTable& contents = lib.dm.cdsContent;
    // Twelve rows in all: the returned rows took the place of the old ones without adding any.
    EXPECT_EQ(contents.TotalRowCount(), 12);
    MemTable all(contents);
    ASSERT_TRUE(all.Locate(QStringLiteral("contentNo"), QStringLiteral("demo-c01")));
    EXPECT_EQ(cell(all, "cFolderNo"), "demo-f2");
    EXPECT_EQ(cell(all, "content"), QStringLiteral("您好，欢迎光临！有什么可以帮您？"));
    // The pinyin fields are filled on returned rows. The HYY search below relies on them.
    EXPECT_EQ(cell(all, "labelNamePinyin"), cell(all, "labelNamePinyin").toUpper());
    EXPECT_FALSE(cell(all, "contentPinyinHead").isEmpty());
    // Both moved replies now appear in the hotkey table under demo-f2.
    EXPECT_EQ(hotkeyRows(), QStringList({"demo-c01@demo-f2", "demo-c02@demo-f2"}));
    tree.InitList(kPlate, QStringLiteral("HYY"), "", ""); // 欢迎语 by its initials
    EXPECT_TRUE(RowOf(tree, "demo-c01").isValid());

    // After a fresh load the server's order is the same.
    ASSERT_TRUE(LoadAllChatData(true));
    tree.showbtnmain2(0, sel.s_PlateNo);
    EXPECT_EQ(TreeText(tree), "demo-f1[demo-c03,demo-c04] "
                              "demo-f2[demo-c02,demo-c05,demo-c06,demo-c07,demo-c08,demo-c09,demo-c01]");
    EXPECT_EQ(hotkeyRows(), QStringList({"demo-c01@demo-f2", "demo-c02@demo-f2"}));
}

TEST_F(ReplyTreeServer, DropsThatAreNoMoveSendNothing)
{
    loadAndShow();
    const QString before = TreeText(tree);
    tree.vdtListDragDrop(node("demo-f1", true), node("demo-c02")); // its own folder
    tree.vdtListDragDrop(node("demo-c02"), node("demo-c02"));      // itself
    tree.vdtListDragDrop(node("demo-c02"), node("demo-f1", true)); // a folder is never dragged
    // None of the three drops reaches the server.
    EXPECT_TRUE(server.requestsTo(kDragRoute).isEmpty());
    EXPECT_EQ(TreeText(tree), before);
    EXPECT_TRUE(sel.view.sMoveContentNo.isEmpty());
}

TEST_F(ReplyTreeServer, ARefusedOrBrokenDragChangesNothing)
{
    loadAndShow();
    struct Case {
        const char* name;
        Failure failure;
        QString notice; // ShowMsgSync with icon 1; empty: none of that kind
    };
    Failure refusal{FailureKind::Status};
    // A refusal arrives as HTTP 200 with code "500" in its JSON. It is the only case whose message
    // is shown as a notice.
    refusal.status = 200;
    refusal.body = QStringLiteral("{\"code\":\"500\",\"msg\":\"不能移动到这里\",\"data\":[]}").toUtf8();
    Failure errorPage{FailureKind::HtmlErrorPage};
    Failure emptyData{FailureKind::EmptyData};
    Failure nullData{FailureKind::EmptyData};
    nullData.body = "null";
    const QList<Case> cases = {
        {"refused", refusal, QStringLiteral("不能移动到这里")},
        {"an error page", errorPage, {}},
        {"no rows", emptyData, {}},
        {"null rows", nullData, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString treeBefore = TreeText(tree);
        // Tree text, raw table bytes and hotkey rows are snapshotted, so any partial change shows
        // up.
        const QByteArray rowsBefore = contentBytes();
        const QStringList hotBefore = hotkeyRows();
        sink.clear();
        server.failNext(kDragRoute, c.failure);
        tree.vdtListDragDrop(node("demo-f2", true), node("demo-c01"));
        // Each drop makes exactly one request, with no retry after a failure.
        EXPECT_EQ(server.requestsTo(kDragRoute).size(), 1);
        server.clearRequests();
        EXPECT_EQ(TreeText(tree), treeBefore);
        EXPECT_EQ(contentBytes(), rowsBefore);
        EXPECT_EQ(hotkeyRows(), hotBefore);
        EXPECT_TRUE(sel.view.sMoveContentNo.isEmpty());
        bool noticed = false;
        // Searches the sink for a ShowMsgSync with image 1 and the expected text.
        for (const RecordingMessageSink::Call& call : sink.calls())
            noticed = noticed || (call.function == "ShowMsgSync" && call.text == c.notice && call.imageIndex == 1);
        EXPECT_EQ(noticed, !c.notice.isEmpty());
    }
}

TEST_F(ReplyTreeServer, DraggingFollowsTheTeamRights)
{
    loadAndShow();
    const QModelIndex reply = RowOf(tree, "demo-c01");
    const QModelIndex folder = RowOf(tree, "demo-f1", true);
    struct Case {
        const char* name;
        bool team;
        QStringList permissions;
        bool teamEdit;
        bool batch;
        bool drag, drop;
    };
    // The drag right is matched regardless of case: the lower-cased form in the third case still
    // allows dragging.
    const QString dragRight = QStringLiteral("/ENTERPRISE/CHAT/DRAGMOVECONTENT");
    // Dragging needs a personal library, or a team library with the drag right, and not batch
    // mode. Dropping fails only in a team library without the edit right. Folders can never be
    // dragged.
    const QList<Case> cases = {
        {"personal library: no rights needed", false, {}, false, false, true, true},
        {"team without the drag right", true, {}, true, false, false, true},
        {"team with the drag right (any case), no edit right", true, {dragRight.toLower()}, false, false, true, false},
        {"team with both", true, {dragRight}, true, false, true, true},
        {"batch mode", false, {}, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.teamLibrary = c.team;
        session.user.allPermissions = c.permissions;
        session.user.bTeam_Edit = c.teamEdit;
        sel.BatchMode = c.batch;
        EXPECT_EQ(tree.vdtListDragAllowed(reply), c.drag);
        EXPECT_FALSE(tree.vdtListDragAllowed(folder));
        EXPECT_EQ(tree.vdtListDragOver(), c.drop);
    }
    // Restored so that later teardown works on a personal library outside batch mode.
    sel.BatchMode = false;
    session.teamLibrary = false;
}

TEST_F(ReplyTreeServer, PagedReloadKeepsGoodPagesAndRestoresTheWindow)
{
    // 2500 replies: three pages, every 100th with a hotkey.
    LibraryStore::clearLibrary(server, "demo");
    ASSERT_TRUE(LibraryStore::addPlate(server, "demo", "p1", QStringLiteral("常用"), 1));
    ASSERT_TRUE(LibraryStore::addFolder(server, "demo", "f1", "p1", QStringLiteral("问候"), 1));
    // The inserts run in one transaction; returning false from the lambda fails it.
    ASSERT_TRUE(server.db().transaction([&] {
        for (int i = 1; i <= 2500; ++i) {
            LibraryContent c;
            // Numbers padded to four digits: c0001 to c2500.
            c.contentNo = QStringLiteral("c%1").arg(i, 4, 10, QLatin1Char('0'));
            c.folderNo = QStringLiteral("f1");
            c.sort = i;
            c.content = QStringLiteral("回复%1").arg(i);
            c.contentHtml = QStringLiteral("<P>回复%1</P>").arg(i);
            // 25 hotkey replies in all. A load that stops after page 2 holds 20 of them.
            if (i % 100 == 0)
                c.hotKeys = QStringLiteral("007400");
            if (!LibraryStore::addContent(server, "demo", c))
                return false;
        }
        return true;
    }));
    ASSERT_TRUE(LoadAllChatData(false));
    sel.s_PlateNo = QStringLiteral("p1");

    QStringList events;
    panel.events = &events;

    // Fails only the request whose page query is 3, and only once, so later reloads get all three
    // pages.
    Failure lastPage{FailureKind::Http500Empty};
    lastPage.onlyQueryKey = QStringLiteral("page");
    lastPage.onlyQueryValue = QStringLiteral("3");
    server.failNext(QStringLiteral("/api/chat/chatContentList"), lastPage);
    // A filter that hides every row. The counts checked below read total rows, so they are
    // unaffected, and Filtered() afterwards shows the switch was restored.
    lib.dm.cdsContent.SetFilter([](const MemTable&) -> RowPredicate { return [](const MemRow&) { return false; }; });
    lib.dm.cdsContent.SetFiltered(true);
    tree.SurpluschatData(lib.dm.cdsfolder, lib.dm.cdsContent, false, 0);

    EXPECT_EQ(lib.dm.cdsContent.TotalRowCount(), 2000) << "pages 1 and 2";
    // The client area is disabled first, then the progress is shown without and with its caption,
    // and finally the area is enabled and the progress hidden.
    EXPECT_EQ(events, QStringList({"disable", "show  50", QStringLiteral("show 正在加载数据(个人)... 50"), "enable", "hide"}));
    EXPECT_TRUE(lib.dm.cdsContent.Filtered()) << "the filter switch is given back";
    EXPECT_EQ(sel.CurPlate.no, "p1") << "the plates are rebuilt";
    // The first folder of the rebuilt tree holds all 2000 loaded replies despite the filter.
    EXPECT_EQ(tree.model->rowCount(tree.model->index(0, 0)), 2000);
    EXPECT_EQ(hotkeyRows().size(), 20);

    // Reloads replace; the hotkey rows are never doubled.
    for (int i = 0; i < 2; ++i)
        tree.SurpluschatData(lib.dm.cdsfolder, lib.dm.cdsContent, false, 0);
    EXPECT_EQ(lib.dm.cdsContent.TotalRowCount(), 2500);
    EXPECT_EQ(hotkeyRows().size(), 25);
    EXPECT_EQ(hotkeyRows().removeDuplicates(), 0);

    // The team reload leaves the personal plates alone.
    events.clear();
    // CurPlate is emptied first, so it stays empty only if the team reload never rebuilds the
    // personal plates.
    sel.CurPlate = Tpalterecord();
    tree.SurpluschatData(lib.dm.cdsFolder_Team, lib.dm.cdsContent_Team, true, 0);
    EXPECT_EQ(events, QStringList({"disable", "show  50", QStringLiteral("show 正在加载数据(团队)... 50"), "enable", "hide"}));
    EXPECT_TRUE(sel.CurPlate.no.isEmpty());
}

} // namespace
