// The library commands of the main window: who may see and run each item,
// and what the commands change on the local API server, in the library
// tables and in the hotkey table.

#include "mainwindow/Frmmaintamsel.h"
#include "PanelPart.h"
#include "mainwindow/LibraryCommandGate.h"
#include "mainwindow/LibraryCommands.h"
#include "mainwindow/LibraryRecords.h"
#include "mainwindow/MainWindowWiring.h"
#include "mainwindow/ReplyTree.h"
#include "mainwindow/ReplyTreeModel.h"

#include "core/Gcommon.h"
#include "core/WorkerPool.h"
#include "data/FlookupDM.h"
#include "dialogs/NameDialogs.h"
#include "widgets/ShowMsgFrm.h"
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
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using devserver::Failure;
using devserver::FailureKind;
using devserver::LibraryContent;
using devserver::LibraryStore;
using devserver::SessionStore;

namespace {

// --- The gate table -----------------------------------------------------------

// The four kinds of user: P personal library; E team, every path, team-edit
// right; Q team, every path, no team-edit right; N team, no path, team-edit
// right.
LibraryGateContext contextOf(char who)
{
    // Builds the gate context for one user letter. For example, 'P' gives team false, teamEdit
    // true and every "/ENTERPRISE/" path. 'Q' gives team true, teamEdit false and every path. 'N'
    // gives team true, teamEdit true and no path at all.
    LibraryGateContext c;
    c.team = who != 'P';
    c.teamEdit = who != 'Q';
    const bool paths = who != 'N';
    // The lambda captures `paths` by value, so the returned context still answers after this
    // function returns. A path passes only when the user has paths and the path starts with
    // "/ENTERPRISE/". For example, "/ENTERPRISE/CHAT/DELCHATCONTENT" passes for P, E and Q and
    // fails for N.
    c.hasPermission = [paths](const QString& path) { return paths && path.startsWith(QLatin1String("/ENTERPRISE/")); };
    return c;
}

// Checks both mayOffer and mayRun for every listed item against each of the four user kinds, so
// one wrong rule names its item and user in the failure message.
TEST(LibraryCommandGate, EveryItemOfferedAndRunByWhom)
{
    using I = LibraryItem;
    // `offered` and `runs` are sets of user letters, and a letter's presence means the expected
    // answer is true. For example, Nnewfoder is offered to "PEQ" but runs only for "PE": Q lacks
    // the team-edit right, and N has no path. An empty set, as for Nlocalcontent, means no user is
    // offered the item while nothing is searched.
    struct Case {
        I item;
        const char* offered; // the users who see it
        const char* runs;    // the users whose command runs
    } cases[] = {
        {I::Ncreatepaltemain, "PEQ", "PEQ"}, {I::Nnewfoder, "PEQ", "PE"},      {I::Nplate_edt, "PEQ", "PEQ"},
        {I::Nplate_del, "PEQ", "PEQ"},       {I::Nmove1, "PEQ", "PEQ"},        {I::Nmove2, "PEQ", "PEQ"},
        {I::N4, "PEQN", "PEQN"},             {I::N5, "PEN", "PEN"},            {I::Naddcontent, "PEQ", "PEQ"},
        {I::Naddfolder, "PEQ", "PE"},        {I::Nforderedt, "PEQ", "PEQ"},    {I::Ndelfoder, "PEQ", "PEQ"},
        {I::N17, "PEQ", "PEQ"},              {I::N19, "PEQ", "PEQ"},           {I::Nfolder_move1, "PEQ", "PE"},
        {I::Nfolder_copy1, "PEQ", "PEQ"},    {I::NcontentBatch1, "PEQ", "PEQ"}, {I::N7, "PEQN", "PEQN"},
        {I::N8, "PEQN", "PEQN"},             {I::N23, "PEQ", "PEQ"},           {I::Ncontentedt, "PEQ", "PE"},
        {I::Ndel, "PEQ", "PE"},              {I::N13, "PEQ", "PEQ"},           {I::N24, "PEQ", "PEQ"},
        {I::N26, "PEQN", "PEQN"},            {I::Ncontent_copy, "PEQ", "PEQ"}, {I::NcontentBatch2, "PEQ", "PEQ"},
        {I::Nlocalcontent, "", "PEQN"},      {I::Ncreatefolder, "PEQ", "PE"},  {I::NCreatepalte, "PEQ", "PEQ"},
        {I::Ndelfast, "PEQ", "PEQ"},         {I::FastAdd, "PEQ", "PEQ"},       {I::MenuItem2, "PEN", "PEN"},
        {I::N22, "PEQN", "PEQN"},            {I::Nshowwxwork, "PEQN", "PEQN"}, {I::DragContent, "PEQ", "PEQ"},
        {I::DropContent, "PEN", "PEN"},
        {I::DragPlate, "PEQ", "PEQ"},        {I::BatchDelete, "PEQ", "PE"},
        {I::Ncontent_move, "PEQ", "PE"},     {I::BatchMove, "PEQ", "PE"},
    };
    // Iterating a QByteArray built from a literal yields only the four letters and not the
    // terminating null, so each case is checked for exactly P, E, Q and N.
    for (const Case& c : cases) {
        for (char who : QByteArrayLiteral("PEQN")) {
            const LibraryGateContext ctx = contextOf(who);
            // std::strchr returns non-null when the user's letter is in the expected set. `who` is
            // never the null character here, so a terminator match cannot make an absent letter
            // look present.
            EXPECT_EQ(mayOffer(c.item, ctx), std::strchr(c.offered, who) != nullptr)
                << GateRule(c.item).name << " offered to " << who;
            EXPECT_EQ(mayRun(c.item, ctx), std::strchr(c.runs, who) != nullptr)
                << GateRule(c.item).name << " run by " << who;
        }
    }
    // "定位到话术位置" shows in both libraries only while a search is given;
    // the batch items follow their move/copy items.
    for (char who : QByteArrayLiteral("PEQN")) {
        // With `searching` set, Nlocalcontent is offered to all four kinds, although the table
        // above offers it to none.
        LibraryGateContext ctx = contextOf(who);
        ctx.searching = true;
        EXPECT_TRUE(mayOffer(I::Nlocalcontent, ctx)) << who;
    }
    // Here an E user's only granted path is the copy path, so the context isolates which batch
    // item depends on it.
    LibraryGateContext onlyCopy = contextOf('E');
    onlyCopy.hasPermission = [](const QString& p) { return p == QLatin1String("/ENTERPRISE/CHAT/COPYCHATCONTENT"); };
    // The second batch item is offered on the copy path alone, and the first one is not.
    EXPECT_TRUE(mayOffer(I::NcontentBatch2, onlyCopy));
    EXPECT_FALSE(mayOffer(I::NcontentBatch1, onlyCopy));
    // The name lookup maps a rule's text name to its item. An unknown name gives Count_, the value
    // past the last real item.
    EXPECT_EQ(GateItemByName(QStringLiteral("Ndel")), I::Ndel);
    EXPECT_EQ(GateItemByName(QStringLiteral("nothing")), I::Count_);
}

// --- The commands on the local API server ----------------------------------------

struct LibraryCommands : LocalApiTest {
    // Two worker threads, lent to the window in open(). Members are destroyed in reverse order, so
    // this pool outlives `window` and `driver` even if TearDown did not reset the window first.
    WorkerPool workers{2};
    // Answers modal dialogs by class name with the steps queued through on(). handled() counts how
    // many dialogs it has answered, and tests compare that count to prove that a dialog did or did
    // not open.
    ModalDialogDriver driver;
    std::unique_ptr<TFrmmaintamsel> window;
    // The window's library selection.
    LibrarySelection& sel() { return window->selection(); }
    // Both pointers refer into `window` and are set by open(). After window.reset() they point
    // into a destroyed window until the next open().
    TLibraryCommands* cmds = nullptr;
    TReplyTree* tree = nullptr;

    // Every test starts from an empty library for "demo" and seeds only the plates, folders and
    // replies it needs, before anything is loaded.
    void SetUp() override
    {
        // The base sets up the server and session; if it failed fatally, nothing below runs.
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        LibraryStore::install(server);
        LibraryStore::clearLibrary(server, QStringLiteral("demo"));
        signIn();
        resetGlobals();
    }

    // The window is destroyed first and pending events are drained, so no queued callback reaches
    // the window or the server after the base TearDown.
    void TearDown() override
    {
        // Destroying the window also ends what `cmds` and `tree` point at.
        window.reset();
        settle();
        LocalApiTest::TearDown();
        // Globals are reset again after the test so that a changed exe path or scale does not leak
        // into the next test.
        resetGlobals();
    }

    // These are process-wide values the window reads. Fixing them at a scale of 1 and a font size
    // of 9, with no exe paths, keeps results independent of test order.
    static void resetGlobals()
    {
        DpiScale = 1;
        ContentFontSize = 9;
        WeChatExePath.clear();
        WXWorkExePath.clear();
    }

    // ASSERT_TRUE inside a helper returning void leaves only the helper on failure; the calling
    // test goes on with whatever rows were added.
    void addPlate(const QString& key, const QString& name, int sort)
    {
        ASSERT_TRUE(LibraryStore::addPlate(server, QStringLiteral("demo"), key, name, sort));
    }
    void addFolder(const QString& key, const QString& plate, const QString& name, int sort)
    {
        ASSERT_TRUE(LibraryStore::addFolder(server, QStringLiteral("demo"), key, plate, name, sort));
    }
    // Each seeded reply gets the text "话术"+key and, when no html is given, "<p>话术key</p>". For
    // example, key "c1" gives "<p>话术c1</p>". The colour is always "1".
    void addReply(const QString& key, const QString& folder, int sort, const QString& hotKeys = QString(),
                  const QString& html = QString())
    {
        LibraryContent c;
        c.contentNo = key;
        c.folderNo = folder;
        c.sort = sort;
        c.content = QStringLiteral("话术") + key;
        c.contentHtml = html.isEmpty() ? QStringLiteral("<p>话术%1</p>").arg(key) : html;
        c.hotKeys = hotKeys;
        c.color = QStringLiteral("1");
        ASSERT_TRUE(LibraryStore::addContent(server, QStringLiteral("demo"), c));
    }

    // The library loaded, the window made with the program's wiring, the
    // plate of `plateNo` selected.
    void open(const QString& plateNo = QString())
    {
        // The library is loaded into the data module's tables before the window exists, so the
        // window's tree is built from rows already present.
        ASSERT_TRUE(LoadAllChatData(true));
        // The window is made with the program's default hooks. Tests then replace single hooks on
        // `cmds->hooks` where they must observe a call.
        window = std::make_unique<TFrmmaintamsel>(session, MainWindowHooks());
        window->lendWorkerPool(&workers);
        window->resize(350, 640);
        window->show();
        // The command object is looked up from the window. A null result would mean nothing below
        // could drive a command, so the test stops here.
        cmds = TLibraryCommands::of(window.get());
        ASSERT_NE(cmds, nullptr);
        tree = window->findChild<TReplyTree*>();
        ASSERT_NE(tree, nullptr);
        // With animation off, expanding and scrolling the tree take effect at once, so a check
        // such as the scroll bar's position needs no waiting.
        tree->vdtList->setAnimated(false);
        // An empty plateNo is passed when the test has seeded no plate.
        window->showbtnmain2(0, plateNo);
        // Requests made by loading and building the window are dropped here, so requests() counts
        // only what the tested command sends.
        server.clearRequests();
    }

    // Counts requests to one route since the last clearRequests().
    int requests(const char* route) { return int(server.requestsTo(QString::fromLatin1(route)).size()); }

    // The keys are sorted, so comparisons do not depend on the order in which the table holds its
    // rows.
    QStringList keysOf(const MemTable& table, const char* field)
    {
        QStringList keys;
        MemTable t(table);
        for (t.First(); !t.Eof(); t.Next())
            keys << t.FieldByName(QString::fromLatin1(field)).AsString();
        keys.sort();
        return keys;
    }

    QStringList hotkeyKeys()
    {
        // The hotkey table is guarded by its own mutex, and the hotkey tick reads it from
        // elsewhere, so it is locked for the whole walk.
        std::lock_guard lock(dm.HotkeyContentLock);
        return keysOf(dm.HotkeyContentData, "contentNo");
    }

    // Selects the tree's row of a reply (or folder).
    void select(const QString& key, bool folder = false)
    {
        // Top-level rows of the tree model are folders and their children are replies; the search
        // follows that two-level shape.
        QAbstractItemModel* m = tree->vdtList->model();
        for (int f = 0; f < m->rowCount(); ++f) {
            const QModelIndex fi = m->index(f, 0);
            const TMlvr_mxrDataRec* fn = tree->model->node(fi);
            // A folder match sets the current index and CurFolder, including the folder's sort,
            // because the commands read the selection rather than the view.
            if (folder && fn && fn->folderNo == key) {
                tree->vdtList->setCurrentIndex(fi);
                sel().CurFolder = {fn->folderName, fn->folderNo, fn->fsort};
                return;
            }
            for (int r = 0; r < m->rowCount(fi); ++r) {
                const QModelIndex ri = m->index(r, 0, fi);
                const TMlvr_mxrDataRec* n = tree->model->node(ri);
                if (!folder && n && n->contentNo == key) {
                    tree->vdtList->setCurrentIndex(ri);
                    // CurContent is reset first, so no field from an earlier selection survives
                    // into this one.
                    sel().CurContent = Tcontentrecord();
                    sel().CurContent.Platename = n->Platename;
                    sel().CurContent.plateNo = n->plateNo;
                    sel().CurContent.folderName = n->folderName;
                    sel().CurContent.folderNo = n->folderNo;
                    sel().CurContent.content = n->TitleText;
                    sel().CurContent.contentNo = n->contentNo;
                    sel().CurContent.contentpath = n->contentpath;
                    sel().CurContent.contentHtml = n->contentHtml;
                    sel().CurContent.cSort = n->cSort;
                    // For a reply the folder is recorded with sort 0, since the reply row does not
                    // carry its folder's sort.
                    sel().CurFolder = {n->folderName, n->folderNo, 0};
                    return;
                }
            }
        }
        // This is a non-fatal failure, so the test goes on and usually fails at its next check
        // instead.
        ADD_FAILURE() << "no row " << qPrintable(key);
    }

    // The match is exact, padding spaces included. For example, "       最多添加50个页签！      " must
    // match with all its spaces.
    bool said(const QString& text)
    {
        for (const RecordingMessageSink::Call& c : sink.calls())
            if (c.text == text)
                return true;
        return false;
    }
};

TEST_F(LibraryCommands, FiftyPlatesRefuseANewOneAndANewNameReachesTheServerExactly)
{
    // 49 seeded plates plus the one created below make 50, the limit.
    for (int i = 1; i <= 49; ++i)
        addPlate(QStringLiteral("p%1").arg(i), QStringLiteral("页签%1").arg(i), i);
    open(QStringLiteral("p1"));
    // A double quote and a backslash in the name check that it reaches the server and comes back
    // unchanged through the request body.
    const QString name = QStringLiteral("a\"b\\c");
    driver.on("TFrmchoiceNew").type(QStringLiteral("lbledt1"), name).press(QStringLiteral("btnok"));
    cmds->NcreatepaltemainClick();
    EXPECT_EQ(driver.handled(), 1);
    ASSERT_EQ(requests("/api/chat/addPlateInfo"), 1);
    EXPECT_EQ(dm.cdsPlate.RecordCount(), 50);
    MemTable plates(dm.cdsPlate);
    // Locate finds the plate only if the stored name equals the typed one exactly.
    EXPECT_TRUE(plates.Locate(QStringLiteral("name"), name));
    // The modal flag must drop once the name dialog closes.
    EXPECT_FALSE(ModalFormShowing.load());

    // The fiftieth is the last.
    server.clearRequests();
    // At 50 plates the command refuses with a notice. No dialog opens, so handled() stays at 1,
    // and no request is sent.
    cmds->NcreatepaltemainClick();
    EXPECT_TRUE(said(QStringLiteral("       最多添加50个页签！      ")));
    EXPECT_EQ(requests("/api/chat/addPlateInfo"), 0);
    EXPECT_EQ(driver.handled(), 1);
}

TEST_F(LibraryCommands, RenamingAPlateAsksTheServerOnlyForANewFreeNameAndRenamesItsRows)
{
    addPlate(QStringLiteral("p1"), QStringLiteral("一"), 1);
    addPlate(QStringLiteral("p2"), QStringLiteral("二"), 2);
    addFolder(QStringLiteral("f1"), QStringLiteral("p1"), QStringLiteral("甲"), 1);
    addReply(QStringLiteral("c1"), QStringLiteral("f1"), 1);
    open(QStringLiteral("p1"));
    // Returns a dialog step that overwrites the name edit. The dialog opens with the old name in
    // it, and this replaces it entirely.
    auto retype = [](const QString& name) {
        return [name](QDialog& d) {
            auto* edit = d.findChild<QLineEdit*>(QStringLiteral("lbledt1"));
            edit->setText(name);
        };
    };
    struct Case {
        QString name;
        int requests;
        const char* notice;
    } cases[] = {
        {QStringLiteral("一"), 0, ""},
        {QStringLiteral("二"), 0, "页签名称已经存在，请勿添加重复的页签名称"},
        {QStringLiteral("新名"), 1, ""},
    };
    for (const Case& c : cases) {
        sink.clear();
        server.clearRequests();
        // The selected plate is set again each round because a successful rename may change what
        // the selection holds.
        sel().CurPlate = {QStringLiteral("一"), QStringLiteral("p1"), 1};
        driver.on("TFrmAdd").run(retype(c.name)).press(QStringLiteral("mbtnok"));
        cmds->RenamePlate(QStringLiteral("p1"), QStringLiteral("一"));
        EXPECT_EQ(requests("/api/chat/updatePlateInfo"), c.requests) << qPrintable(c.name);
        EXPECT_EQ(sink.calls().isEmpty() ? QString() : sink.calls().first().text, QString::fromUtf8(c.notice))
            << qPrintable(c.name);
    }
    // The dialog opened in all three rounds, including the two that sent nothing.
    EXPECT_EQ(driver.handled(), 3);
    MemTable folders(dm.cdsfolder);
    ASSERT_TRUE(folders.Locate(QStringLiteral("folderNo"), QStringLiteral("f1")));
    // After the rename, the cached plate name on the plate's folder row and reply row both read
    // the new name.
    EXPECT_EQ(folders.FieldByName(QStringLiteral("fPlateName")).AsString(), QStringLiteral("新名"));
    MemTable contents(dm.cdsContent);
    ASSERT_TRUE(contents.Locate(QStringLiteral("contentNo"), QStringLiteral("c1")));
    EXPECT_EQ(contents.FieldByName(QStringLiteral("cPlateName")).AsString(), QStringLiteral("新名"));
}

TEST_F(LibraryCommands, NameDialogsShowTheirTextsAndLimitAndACancelChangesNothing)
{
    addPlate(QStringLiteral("p1"), QStringLiteral("一"), 1);
    addFolder(QStringLiteral("f1"), QStringLiteral("p1"), QStringLiteral("甲"), 1);
    open(QStringLiteral("p1"));
    // The plate dialog's expected hint is read from a freshly built dialog, so the check follows
    // its default text.
    const QString ownHint = TFrmAdd().lbl1->text();
    const QString folderHint = QStringLiteral("请使用中文，字母，数字，_，#，-，~ 填写!\r\n内容不超过20个字符");
    const struct {
        const char* what;
        std::function<void()> command;
        QString title, label, hint;
        int limit;
        QString text;
    } cases[] = {
        {"rename plate", [this] { cmds->RenamePlate(QStringLiteral("p1"), QStringLiteral("一")); },
         QStringLiteral("页签重命名"), QStringLiteral("页签的新名称"), ownHint, 8, QStringLiteral("一")},
        {"new folder", [this] { cmds->NaddfolderClick(); }, QStringLiteral("新增文件夹"), QStringLiteral("文件夹名称"),
         folderHint, 20, QString()},
        {"edit folder",
         [this] {
             sel().CurFolder = {QStringLiteral("甲"), QStringLiteral("f1"), 1};
             cmds->NforderedtClick();
         },
         QStringLiteral("编辑文件夹"), QStringLiteral("文件夹名称"), folderHint, 20, QStringLiteral("甲")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sel().CurPlate = {QStringLiteral("一"), QStringLiteral("p1"), 1};
        server.clearRequests();
        QString title, label, hint, text;
        // The values start at -1 and false so that they are known to have been written by the
        // dialog step.
        int limit = -1;
        bool modal = false;
        driver.on("TFrmAdd")
            .run([&](QDialog& d) {
                auto& dlg = static_cast<TNameEntryDialog&>(d);
                title = dlg.windowTitle();
                label = dlg.lbltitle->text();
                hint = dlg.lbl1->text();
                limit = dlg.lbledt1->maxLength();
                text = dlg.lbledt1->text();
                // ModalFormShowing is sampled while the dialog is up. It must be true then and
                // false once the command returns.
                modal = ModalFormShowing.load();
            })
            .press(QStringLiteral("mbtncancel"));
        // Comparing against the earlier count proves that exactly one dialog opened per command.
        const int before = driver.handled();
        c.command();
        ASSERT_EQ(driver.handled(), before + 1);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(hint, c.hint);
        EXPECT_EQ(limit, c.limit);
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(modal);
        EXPECT_FALSE(ModalFormShowing.load());
        // Cancel sends no request for any of the three commands.
        EXPECT_TRUE(server.requests().isEmpty());
    }
}

TEST_F(LibraryCommands, NewFolderNeedsAPlateAndLandsLastInTheTree)
{
    // With no plate at all, the command only tells the user to create one first, and no dialog
    // opens.
    open();
    cmds->NaddfolderClick();
    EXPECT_TRUE(said(QStringLiteral("       请先创建页签！      ")));
    EXPECT_EQ(driver.handled(), 0);

    // The window is dropped before seeding, so the next open() loads the new rows into a new
    // window.
    window.reset();
    addPlate(QStringLiteral("p1"), QStringLiteral("一"), 1);
    open(QStringLiteral("p1"));
    // A plate exists, but none is selected, which gives the "select a plate first" notice.
    sel().SelectedPlateIndex = -1;
    cmds->NaddfolderClick();
    EXPECT_TRUE(said(QStringLiteral("       请先选择页签！      ")));
    EXPECT_EQ(driver.handled(), 0);

    window.reset();
    for (int i = 1; i <= 30; ++i)
        addFolder(QStringLiteral("f%1").arg(i), QStringLiteral("p1"), QStringLiteral("夹%1").arg(i), i);
    open(QStringLiteral("p1"));
    sel().CurPlate = {QStringLiteral("一"), QStringLiteral("p1"), 1};
    driver.on("TFrmAdd").type(QStringLiteral("lbledt1"), QStringLiteral("末尾")).press(QStringLiteral("mbtnok"));
    cmds->NaddfolderClick();
    ASSERT_EQ(requests("/api/chat/addFolderInfo"), 1);
    QAbstractItemModel* m = tree->vdtList->model();
    // 30 seeded folders plus the new one give 31 rows. The new folder sits at index 30, the last,
    // and the tree is scrolled to its end.
    ASSERT_EQ(m->rowCount(), 31);
    EXPECT_EQ(tree->model->node(m->index(30, 0))->folderName, QStringLiteral("末尾"));
    QScrollBar* bar = tree->vdtList->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(LibraryCommands, NewAndEditedRepliesOpenTheEditorForTheRightRowOrSayWhatIsMissing)
{
    addPlate(QStringLiteral("p1"), QStringLiteral("一"), 1);
    addPlate(QStringLiteral("p2"), QStringLiteral("二"), 2);
    addFolder(QStringLiteral("f1"), QStringLiteral("p1"), QStringLiteral("甲"), 1);
    addFolder(QStringLiteral("f2"), QStringLiteral("p1"), QStringLiteral("乙"), 2);
    addReply(QStringLiteral("r1"), QStringLiteral("f1"), 1, QStringLiteral("F2"), QStringLiteral("<p>原文</p>"));

    QList<ReplyEditRequest> asked;
    // Stands in for the reply editor: it records the request and returns false, so nothing is
    // saved and no add request follows.
    auto editor = [&](const ReplyEditRequest& r) {
        asked << r;
        return false;
    };

    // A plate without folders has nowhere to put a new reply.
    open(QStringLiteral("p2"));
    cmds->hooks.editReply = editor;
    sel().CurPlate = {QStringLiteral("二"), QStringLiteral("p2"), 2};
    // An empty folder record means no folder is chosen.
    sel().CurFolder = Tfolderrecord();
    cmds->NaddcontentClick();
    EXPECT_TRUE(said(QStringLiteral("请先创建文件夹")));
    EXPECT_TRUE(asked.isEmpty());

    // No folder chosen: the new reply goes into the folder at the top.
    window.reset();
    open(QStringLiteral("p1"));
    cmds->hooks.editReply = editor;
    sel().CurPlate = {QStringLiteral("一"), QStringLiteral("p1"), 1};
    sel().CurFolder = Tfolderrecord();
    cmds->NaddcontentClick();
    ASSERT_EQ(asked.size(), 1);
    // An empty contentNo marks the request as a new reply. With no folder chosen, it targets f1,
    // the folder with sort 1 at the top.
    EXPECT_TRUE(asked[0].contentNo.isEmpty());
    EXPECT_EQ(asked[0].cFolderNo, QStringLiteral("f1"));
    EXPECT_EQ(asked[0].cPlateNo, QStringLiteral("p1"));
    EXPECT_EQ(asked[0].labelColor, QStringLiteral("1"));

    // Editing needs a reply row; a folder row is not one.
    asked.clear();
    // A folder row is selected, so editing is refused with a notice and the editor is not asked.
    select(QStringLiteral("f2"), true);
    cmds->NcontentedtClick();
    EXPECT_TRUE(said(QStringLiteral("请选择要进行编辑的话术")));
    EXPECT_TRUE(asked.isEmpty());

    select(QStringLiteral("r1"));
    cmds->NcontentedtClick();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].contentNo, QStringLiteral("r1"));
    EXPECT_EQ(asked[0].cFolderNo, QStringLiteral("f1"));
    // Editing carries the reply's stored fields, including its hotkey "F2" and its html.
    EXPECT_EQ(asked[0].hotKeys, QStringLiteral("F2"));
    EXPECT_TRUE(asked[0].contentHtml.contains(QStringLiteral("原文")));
    EXPECT_EQ(server.requestsTo(QStringLiteral("/api/chat/addChatContent")).size(), 0u);
}

TEST_F(LibraryCommands, DeletingAPlateDropsItsFoldersRepliesAndHotkeysAndSelectsThePreviousPlate)
{
    addPlate(QStringLiteral("p1"), QStringLiteral("一"), 1);
    addPlate(QStringLiteral("p2"), QStringLiteral("二"), 2);
    addFolder(QStringLiteral("f1"), QStringLiteral("p1"), QStringLiteral("留下"), 1);
    for (int i = 2; i <= 4; ++i)
        addFolder(QStringLiteral("f%1").arg(i), QStringLiteral("p2"), QStringLiteral("夹%1").arg(i), i);
    addReply(QStringLiteral("c1"), QStringLiteral("f1"), 1, QStringLiteral("00001A"));
    addReply(QStringLiteral("c2"), QStringLiteral("f2"), 1, QStringLiteral("00002B"));
    // Replies are spread by i % 3. For example, i=3 goes to f2, 4 to f3, 5 to f4 and 6 back to f2,
    // so every folder of p2 holds replies.
    for (int i = 3; i <= 6; ++i)
        addReply(QStringLiteral("c%1").arg(i), QStringLiteral("f%1").arg(2 + i % 3), i);
    open(QStringLiteral("p2"));
    // Plates are ordered by sort, so p2 is at index 1.
    ASSERT_EQ(sel().SelectedPlateIndex, 1);
    // Only c1 and c2 were given hotkeys, so only they have hotkey rows.
    ASSERT_EQ(hotkeyKeys(), (QStringList{QStringLiteral("c1"), QStringLiteral("c2")}));
    sel().CurPlate = {QStringLiteral("二"), QStringLiteral("p2"), 2};

    // Cancelled: nothing.
    sink.answer = false;
    cmds->Nplate_delClick();
    EXPECT_EQ(requests("/api/chat/delPlateInfo"), 0);

    sink.answer = true;
    cmds->Nplate_delClick();
    ASSERT_EQ(requests("/api/chat/delPlateInfo"), 1);
    // The confirmation's title names the plate being deleted.
    EXPECT_EQ(sink.calls().last().title, QStringLiteral("删除页签:二"));
    EXPECT_EQ(keysOf(dm.cdsPlate, "plateNo"), QStringList{QStringLiteral("p1")});
    EXPECT_EQ(keysOf(dm.cdsfolder, "folderNo"), QStringList{QStringLiteral("f1")});
    EXPECT_EQ(keysOf(dm.cdsContent, "contentNo"), QStringList{QStringLiteral("c1")});
    EXPECT_EQ(hotkeyKeys(), QStringList{QStringLiteral("c1")});
    // After the delete, the plate before it, p1 at index 0, becomes selected.
    EXPECT_EQ(sel().SelectedPlateIndex, 0);
    EXPECT_EQ(sel().s_PlateNo, QStringLiteral("p1"));
}

TEST_F(LibraryCommands, DeletingAFolderOrReplyDropsItsRowsOnlyWhenTheServerAgrees)
{
    addPlate(QStringLiteral("p1"), QStringLiteral("一"), 1);
    addFolder(QStringLiteral("f1"), QStringLiteral("p1"), QStringLiteral("甲"), 1);
    addFolder(QStringLiteral("f2"), QStringLiteral("p1"), QStringLiteral("乙"), 2);
    addReply(QStringLiteral("c1"), QStringLiteral("f1"), 1, QStringLiteral("00001A"));
    addReply(QStringLiteral("c2"), QStringLiteral("f2"), 1, QStringLiteral("00002B"));
    addReply(QStringLiteral("c3"), QStringLiteral("f2"), 2);
    open(QStringLiteral("p1"));
    sink.answer = true;

    // A refused reply delete keeps the row and its hotkey.
    select(QStringLiteral("c1"));
    // The server answers the next delete with success false. The reply's row and its hotkey row
    // must both stay.
    server.failNext(QStringLiteral("/api/chat/delChatContent"), Failure{FailureKind::SuccessFalse});
    cmds->NdelClick();
    EXPECT_EQ(requests("/api/chat/delChatContent"), 1);
    EXPECT_EQ(keysOf(dm.cdsContent, "contentNo").size(), 3);
    EXPECT_TRUE(hotkeyKeys().contains(QStringLiteral("c1")));

    // c1 is selected again before the retry, which the server now accepts.
    select(QStringLiteral("c1"));
    cmds->NdelClick();
    EXPECT_EQ(keysOf(dm.cdsContent, "contentNo"), (QStringList{QStringLiteral("c2"), QStringLiteral("c3")}));
    EXPECT_EQ(hotkeyKeys(), QStringList{QStringLiteral("c2")});

    // The folder takes its replies and their hotkeys with it.
    select(QStringLiteral("f2"), true);
    cmds->NdelClick();
    EXPECT_EQ(sink.calls().last().title, QStringLiteral("删除文件夹:乙"));
    EXPECT_EQ(requests("/api/chat/delFolderInfo"), 1);
    EXPECT_EQ(keysOf(dm.cdsfolder, "folderNo"), QStringList{QStringLiteral("f1")});
    EXPECT_TRUE(keysOf(dm.cdsContent, "contentNo").isEmpty());
    EXPECT_TRUE(hotkeyKeys().isEmpty());
}

TEST_F(LibraryCommands, FoldersAtTheirEndDoNotMoveAndPinningKeepsOtherFolders)
{
    addPlate(QStringLiteral("p1"), QStringLiteral("一"), 1);
    addFolder(QStringLiteral("f1"), QStringLiteral("p1"), QStringLiteral("甲"), 1);
    addFolder(QStringLiteral("f2"), QStringLiteral("p1"), QStringLiteral("乙"), 2);
    addReply(QStringLiteral("c1"), QStringLiteral("f1"), 1);
    addReply(QStringLiteral("c2"), QStringLiteral("f2"), 1);
    addReply(QStringLiteral("c3"), QStringLiteral("f2"), 2);
    open(QStringLiteral("p1"));
    sel().CurPlate = {QStringLiteral("一"), QStringLiteral("p1"), 1};

    // f1 is first and f2 is last. Asking the first to go one way and the last the other sends
    // nothing, but asking f2 with N17 sends one move.
    sel().CurFolder = {QStringLiteral("甲"), QStringLiteral("f1"), 1};
    cmds->N17Click();
    sel().CurFolder = {QStringLiteral("乙"), QStringLiteral("f2"), 2};
    cmds->N19Click();
    EXPECT_EQ(requests("/api/chat/moveFolderInfo"), 0);
    cmds->N17Click();
    EXPECT_EQ(requests("/api/chat/moveFolderInfo"), 1);

    // A failing re-read keeps the folder's rows; a good one keeps the others.
    select(QStringLiteral("c3"));
    // An empty HTTP 500 on the folder's re-read must leave all three reply rows in place.
    server.failNext(QStringLiteral("/api/chat/listContentByFolderNo"), Failure{FailureKind::Http500Empty});
    cmds->N24Click();
    EXPECT_EQ(keysOf(dm.cdsContent, "contentNo"),
              (QStringList{QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3")}));
    select(QStringLiteral("c3"));
    cmds->N24Click();
    EXPECT_EQ(keysOf(dm.cdsContent, "contentNo"),
              (QStringList{QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3")}));
    // After the re-read the content table is not left filtered down to one folder.
    EXPECT_FALSE(dm.cdsContent.Filtered());
}

TEST_F(LibraryCommands, DeletingAQuickPhraseDropsItsRowOnlyWhenTheServerAgrees)
{
    addPlate(QStringLiteral("p1"), QStringLiteral("一"), 1);
    ASSERT_TRUE(LibraryStore::addFastReply(server, QStringLiteral("demo"), QStringLiteral("q1"), QStringLiteral("您好")));
    ASSERT_TRUE(LibraryStore::addFastReply(server, QStringLiteral("demo"), QStringLiteral("q2"), QStringLiteral("再见")));
    open(QStringLiteral("p1"));
    ASSERT_EQ(keysOf(dm.cdsfast, "contentNo"), (QStringList{QStringLiteral("q1"), QStringLiteral("q2")}));

    // The action's data holds the quick phrase's key, which tells the delete which row to drop.
    cmds->Ndelfast->setData(QStringLiteral("q1"));
    server.failNext(QStringLiteral("/api/chat/delChatContent"), Failure{FailureKind::SuccessFalse});
    cmds->NdelfastClick();
    EXPECT_EQ(requests("/api/chat/delChatContent"), 1);
    EXPECT_EQ(keysOf(dm.cdsfast, "contentNo"), (QStringList{QStringLiteral("q1"), QStringLiteral("q2")}));

    cmds->NdelfastClick();
    EXPECT_EQ(requests("/api/chat/delChatContent"), 2);
    EXPECT_EQ(keysOf(dm.cdsfast, "contentNo"), (QStringList{QStringLiteral("q2")}));
    // The server's own table agrees: one quick phrase left.
    EXPECT_EQ(LibraryStore::count(server, QStringLiteral("fast_replies"), QStringLiteral("demo")), 1);
}

TEST_F(LibraryCommands, TeamCommandsWithoutTheEditRightRefuseBeforeAnyDialogOrRequest)
{
    addPlate(QStringLiteral("p1"), QStringLiteral("一"), 1);
    addFolder(QStringLiteral("f1"), QStringLiteral("p1"), QStringLiteral("甲"), 1);
    addReply(QStringLiteral("c1"), QStringLiteral("f1"), 1);
    open(QStringLiteral("p1"));
    // A query-style user shown the personal library's rows, then switched.
    select(QStringLiteral("c1"));
    // The session is switched to the team library and given three content and folder paths only,
    // without the team-edit right. The selection still holds the personal library's row.
    session.teamLibrary = true;
    session.user.bTeam = true;
    session.user.allPermissions = QStringList{QStringLiteral("/ENTERPRISE/CHAT/DELCHATCONTENT"),
                                             QStringLiteral("/ENTERPRISE/CHAT/UPDATECHATCONTENT"),
                                             QStringLiteral("/ENTERPRISE/CHAT/ADDFOLDERINFO")};
    sink.answer = true;
    int editorOpened = 0;
    // The comma operator counts the call and then returns true.
    cmds->hooks.editReply = [&](const ReplyEditRequest&) { return ++editorOpened, true; };
    // 0, 2 and 3 stand for new folder, edit and delete on the tool row.
    for (int which : {0, 2, 3}) // new folder, edit, delete from the tool row
        window->editCommandClick(which);
    auto refusals = [this] {
        int n = 0;
        // Only the team-right refusal with image index 2 is counted.
        for (const RecordingMessageSink::Call& c : sink.calls())
            n += c.text == QStringLiteral("没有操作[团队话术]权限！") && c.imageIndex == 2;
        return n;
    };
    // The refusals may arrive later, so the test waits for three. After settling, it checks that
    // still exactly three arrived.
    EXPECT_TRUE(waitFor([&] { return refusals() == 3; }));
    settle();
    EXPECT_EQ(refusals(), 3);
    EXPECT_EQ(editorOpened, 0);
    EXPECT_EQ(driver.handled(), 0);
    EXPECT_TRUE(server.requests().isEmpty());
    // The menu hides what the right does not allow, and offers the rest.
    cmds->updateTreeMenus();
    // Ndel is shown because its delete path is granted. N13 is hidden, since only the three listed
    // paths are granted. N5 is not offered without the team-edit right, and N4 is offered to every
    // kind of user.
    EXPECT_TRUE(TLibraryCommands::item(tree->pmmenu, QStringLiteral("Ndel"))->isVisible());
    EXPECT_FALSE(TLibraryCommands::item(tree->pmmenu, QStringLiteral("N13"))->isVisible());
    EXPECT_FALSE(TLibraryCommands::item(cmds->pmplate, QStringLiteral("N5"))->isVisible());
    EXPECT_TRUE(TLibraryCommands::item(cmds->pmplate, QStringLiteral("N4"))->isVisible());
}

TEST_F(LibraryCommands, CopyPutsRenderedHtmlAndTextOnTheClipboardWithoutRunningScript)
{
    addPlate(QStringLiteral("p1"), QStringLiteral("一"), 1);
    addFolder(QStringLiteral("f1"), QStringLiteral("p1"), QStringLiteral("甲"), 1);
    addReply(QStringLiteral("c1"), QStringLiteral("f1"), 1, QString(),
             QStringLiteral("<p>你好<script>document.write('RAN')</script></p><img src=\"https://example.invalid/x.png\">"));
    open(QStringLiteral("p1"));
    select(QStringLiteral("c1"));
    // The journal is cleared, so only clipboard writes made by the copy are counted.
    sim.journal.clear();
    cmds->N26Click();
    QList<platform::ClipboardPayload> writes;
    for (const auto& e : sim.journal)
        if (e.kind == platform::sim::SimPlatform::SimEvent::Kind::ClipboardWrite)
            writes << e.payload;
    ASSERT_EQ(writes.size(), 1);
    const platform::ClipboardPayload& p = writes.first();
    // Exactly one named format, text/html, is written, together with plain text.
    ASSERT_EQ(p.named.size(), 1);
    EXPECT_EQ(p.named.first().format, QStringLiteral("text/html"));
    EXPECT_TRUE(QString::fromUtf8(p.named.first().bytes).contains(QStringLiteral("你好")));
    EXPECT_TRUE(p.hasText);
    EXPECT_TRUE(p.text.contains(QStringLiteral("你好")));
    // The script element is gone from the html, and the image address does not appear in the text.
    EXPECT_FALSE(QString::fromUtf8(p.named.first().bytes).contains(QStringLiteral("<script"), Qt::CaseInsensitive));
    EXPECT_FALSE(p.text.contains(QStringLiteral("example.invalid")));
}

TEST_F(LibraryCommands, OpeningWeChatInstances)
{
    addPlate(QStringLiteral("p1"), QStringLiteral("一"), 1);
    open(QStringLiteral("p1"));
    QStringList calls;
    int running = 0;
    // Only this one path counts as an installed client, so "/opt/other/WeChat.exe" counts as not
    // installed.
    cmds->hooks.fileExists = [](const QString& p) { return p == QLatin1String("/opt/wechat/WeChat.exe"); };
    cmds->hooks.CountInstances = [&](const QString&) { return running; };
    cmds->hooks.OpenMoreInstances = [&](int n, const QString& path, InstanceKind kind) {
        calls << QStringLiteral("open %1 %2 %3").arg(n).arg(path).arg(static_cast<int>(kind));
    };
    struct Case {
        const char* path;
        int running;
        const char* call;
        const char* notice;
    } cases[] = {
        {"", 0, "", "请您安装微信后再使用Velquora打开微信"},
        {"/opt/other/WeChat.exe", 0, "", "请您安装微信后再使用Velquora打开微信"},
        {"/opt/wechat/WeChat.exe", 1, "open 3 /opt/wechat/WeChat.exe 1", ""},
        {"/opt/wechat/WeChat.exe", 3, "", "已打开3个微信"},
    };
    for (const Case& c : cases) {
        calls.clear();
        sink.clear();
        WeChatExePath = QString::fromLatin1(c.path);
        running = c.running;
        cmds->N22Click(3);
        EXPECT_EQ(calls.join(QString()), QString::fromLatin1(c.call)) << c.path << " " << c.running;
        EXPECT_EQ(sink.calls().isEmpty() ? QString() : sink.calls().first().text, QString::fromUtf8(c.notice))
            << c.path << " " << c.running;
    }
}

TEST_F(LibraryCommands, MultiOpenMenuItemsReachTheInstanceRoutines)
{
    addPlate(QStringLiteral("p1"), QStringLiteral("一"), 1);
    open(QStringLiteral("p1"));
    QStringList calls;
    cmds->hooks.NshowwxClick = [&] { calls << QStringLiteral("show wechat"); };
    cmds->hooks.MenuItem3Click = [&](int n) { calls << QStringLiteral("wecom %1").arg(n); };
    const struct {
        QMenu* menu;
        const char* caption;
        const char* call;
    } cases[] = {
        {cmds->popmOpenWechat, "显示所有微信", "show wechat"},
        {cmds->popmOpenWXWork, "打开1个企业微信", "wecom 1"},
        {cmds->popmOpenWXWork, "打开20个企业微信", "wecom 20"},
    };
    for (const auto& c : cases) {
        calls.clear();
        QAction* item = nullptr;
        // Items are found by caption, so a renamed caption fails with that caption in the message.
        for (QAction* a : c.menu->actions())
            if (a->text() == QString::fromUtf8(c.caption))
                item = a;
        ASSERT_NE(item, nullptr) << c.caption;
        item->trigger();
        // Each item reaches exactly one hook with the expected count.
        EXPECT_EQ(calls, QStringList{QString::fromUtf8(c.call)}) << c.caption;
    }
}

TEST_F(LibraryCommands, ReloadAfterTheTeamRightWentShowsThePersonalLibraryAndKeepsOneHotkeyRowEach)
{
    addPlate(QStringLiteral("p1"), QStringLiteral("一"), 1);
    addFolder(QStringLiteral("f1"), QStringLiteral("p1"), QStringLiteral("甲"), 1);
    addReply(QStringLiteral("c1"), QStringLiteral("f1"), 1, QStringLiteral("00001A"));
    open(QStringLiteral("p1"));
    // The session still believes in the team library, but the server's user now has no
    // "/ENTERPRISE/" path.
    session.teamLibrary = true;
    // The account has left the team.
    devserver::UserSpec demo = SessionStore::demoUsers().first();
    demo.permissions = QStringList{QStringLiteral("/chat/query"), QStringLiteral("/chat/operation")};
    ASSERT_TRUE(SessionStore::addUser(server, demo));
    cmds->ReloadLibraryData();
    // The switch back to the personal library happens asynchronously, so the test waits for it.
    EXPECT_TRUE(waitFor([this] { return !session.teamLibrary; }));
    cmds->ReloadLibraryData();
    // After two reloads, c1 has exactly one hotkey row and not one per load.
    EXPECT_EQ(hotkeyKeys(), QStringList{QStringLiteral("c1")});
    EXPECT_TRUE(panelPart<QWidget>(*window, "pn_GN_ImgList")->isEnabled());
    EXPECT_FALSE(panelPart<QWidget>(*window, "panDataProgressBar")->isVisible());
}

// While the replies load page by page the tree holds the panel's client
// area back with the progress panel up at 50; both are given back after.
TEST_F(LibraryCommands, TheRepliesLoadWithTheClientAreaHeldBackAndTheProgressShown)
{
    addPlate(QStringLiteral("p1"), QStringLiteral("一"), 1);
    addFolder(QStringLiteral("f1"), QStringLiteral("p1"), QStringLiteral("甲"), 1);
    addReply(QStringLiteral("c1"), QStringLiteral("f1"), 1);
    open(QStringLiteral("p1"));
    QWidget* area = window->fromClientArea();
    auto* progress = panelPart<QWidget>(*window, "panDataProgressBar");
    auto* bar = panelPart<QProgressBar>(*window, "DataProgressBar");
    auto* caption = progress->findChild<QLabel*>();
    ASSERT_NE(caption, nullptr);
    // The content list answers 300 ms late, which leaves time to observe the panel while it loads.
    Failure slow{FailureKind::Delay};
    slow.delayMs = 300;
    server.failNext(QStringLiteral("/api/chat/chatContentList"), slow);
    QStringList heldBack; // progress shown, its position and caption, while the area is disabled
    QTimer sampler;
    sampler.setInterval(10);
    // The timer fires only while events are processed during ReloadLibraryData. Each entry is
    // recorded only while the client area is disabled, as visibility, bar value and caption, for
    // example "1 50 正在加载数据(个人)...".
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (!area->isEnabled())
            heldBack << QStringLiteral("%1 %2 %3").arg(progress->isVisible()).arg(bar->value()).arg(caption->text());
    });
    sampler.start();
    cmds->ReloadLibraryData();
    sampler.stop();
    // The library loading is named while it loads.
    EXPECT_TRUE(heldBack.contains(QStringLiteral("1 50 正在加载数据(个人)...")))
        << heldBack.join(QLatin1Char('|')).toStdString();
    // After the load, the client area, the window and the progress panel are all restored.
    EXPECT_TRUE(area->isEnabled());
    EXPECT_TRUE(window->isEnabled());
    EXPECT_FALSE(progress->isVisible());
    // The first folder holds its single reply again, which shows that the tree was rebuilt from
    // the reloaded rows.
    EXPECT_EQ(tree->model->rowCount(tree->model->index(0, 0)), 1) << "the tree is built again";
}

} // namespace
