// The attachment panel of the main window: which rows a search and a tab
// list, the send gestures on a row, adding and deleting files on the local
// API server, and the end of the background sync.

#include "LocalApiTest.h"
#include "PanelPart.h"
#include "mainwindow/AttachmentList.h"
#include "mainwindow/AttachmentPanel.h"
#include "mainwindow/Frmmaintamsel.h"
#include "mainwindow/LibraryRecords.h"
#include "mainwindow/MainWindowWiring.h"

#include "chatclient/ChatTarget.h"
#include "chatclient/HotkeyJob.h"
#include "core/Gcommon.h"
#include "core/WorkerPool.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/LibraryRows.h"
#include "data/UserHabits.h"
#include "net/FileSync.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "net/LibraryLoad.h"
#include "OperationLogBuffer.h"
#include "RecordingMessageSink.h"
#include "TestEnv.h"

#include "AttachmentApi.h"
#include "DevServer.h"
#include "LibraryApi.h"
#include "SessionApi.h"
#include "platform/sim/SimPlatform.h"
#include "widgets/WinColors.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace devserver;

namespace {

// One row for fill: id goes to attachmentId, type is the type code, and name fills both
// originalName and name.
struct Attachment {
    const char* id;
    const char* type;
    QString name;
};

// Rebuilds the table with the TAttachmentRow field layout, then appends and posts one record per
// row, in the given order.
void fill(MemTable& table, const QList<Attachment>& rows)
{
    RebuildDataSet(table, QString::fromLatin1(TAttachmentRow));
    for (const Attachment& a : rows) {
        table.Append();
        table.FieldByName("attachmentId").SetString(QString::fromLatin1(a.id));
        table.FieldByName("type").SetString(QString::fromLatin1(a.type));
        table.FieldByName("originalName").SetString(a.name);
        table.FieldByName("name").SetString(a.name);
        table.Post();
    }
}

// Joins the listed rows' contentNo values with commas; the tests compare the result with the
// attachmentId strings given to fill.
QString idsOf(const std::vector<TMlvr_mxrDataRec>& rows)
{
    QStringList ids;
    for (const TMlvr_mxrDataRec& r : rows)
        ids << r.contentNo;
    return ids.join(',');
}

TEST(AttachmentList, SearchAndTabPickTheRowsAndTheCountsIgnoreTheSearch)
{
    MemTable table;
    fill(table, {{"1", "01", "报价单.png"},
                 {"2", "02", "介绍.mp4"},
                 {"3", "03", "价格表 2026.txt"},
                 {"4", "01E", "表情.gif"},
                 {"5", "03", "it's 100%_done.pdf"},
                 {"6", "01", "100x.png"},
                 {"7", "03", "a_b.doc"}});
    // Type 01 lists ids 1 and 6, type 02 lists id 2, and type 03 lists ids 3, 5 and 7. Search is a
    // plain, case-sensitive substring of the name: "价" meets 报价单 and 价格表, "表" misses 表情.gif only
    // because that 01E row is never listed, and "100%" misses 100x.png.
    struct Case {
        const char* search;
        const char* type;
        const char* ids;
    } cases[] = {
        {"", "", "1,2,3,5,6,7"}, // custom emoticons never listed
        {"", "01", "1,6"},
        {"", "02", "2"},
        {"", "03", "3,5,7"},
        {"价", "", "1,3"},
        {"表", "", "3"},
        {"'", "", "5"},         // quotes, "%" and "_" are plain characters
        {"%", "", "5"},
        {"_", "", "5,7"},
        {"100%", "", "5"},
        {"100%", "01", ""},
        {"PNG", "", ""},        // written as it is
        {"x", "02", ""},
    };
    for (const Case& c : cases) {
        const AttachmentListing l = ListAttachments(table, QString::fromUtf8(c.search), QString::fromLatin1(c.type));
        EXPECT_EQ(idsOf(l.rows), QString::fromLatin1(c.ids)) << c.search << " / " << c.type;
        // The counts come from the whole table whatever the search or tab: 7 is 2 pictures plus 1
        // video plus 3 documents plus the one 01E row.
        EXPECT_EQ(l.all, 7);
        EXPECT_EQ(l.pictures, 2);
        EXPECT_EQ(l.videos, 1);
        EXPECT_EQ(l.documents, 3);
    }
}

// The first demo user's id as the sign-in gives it.
struct AttachmentPanelTest : LocalApiTest {
    // Lent to the window in open(). Declared before window, so on destruction the window goes
    // first.
    WorkerPool workers{2};
    std::unique_ptr<TFrmmaintamsel> window;
    // The window's library selection.
    LibrarySelection& sel() { return window->selection(); }
    // Set by open() to the panel found among the window's children.
    TAttachmentPanel* panel = nullptr;
    // One call of the panel's sendFile hook: the target window, the content path, the record's
    // folderNo as the type code, and the post flag.
    struct Sent {
        platform::WindowId hwnd;
        QString path;
        QString type;
        bool post;
    };
    QList<Sent> sent;
    // Returned by the replaced chooseFiles hook in place of a file dialog.
    QStringList chosen;

    void SetUp() override
    {
        // The library and attachment stores are installed on the local server, then the user signs
        // in. resetGlobals and StopFileSync(false) run both here and in TearDown, so each test
        // starts from the same globals.
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        LibraryStore::install(server);
        AttachmentStore::install(server);
        signIn();
        session.user.userNo = QStringLiteral("VQ0001");
        resetGlobals();
        StopFileSync(false);
    }

    void TearDown() override
    {
        // The window goes first, and settle() lets its pending events run before the globals are
        // reset and the base fixture's TearDown runs.
        window.reset();
        settle();
        resetGlobals();
        StopFileSync(false);
        LocalApiTest::TearDown();
    }

    static void resetGlobals()
    {
        // HotkeyResultShown is set to 1 by one test and is expected back at 0 once its sync ends.
        DpiScale = 1;
        ContentFontSize = 9;
        HotkeyResultShown = 0;
    }

    void open()
    {
        // Built with default hooks. The fixed 350 x 640 size gives the list rows real rectangles
        // for at().
        window = std::make_unique<TFrmmaintamsel>(session, MainWindowHooks());
        window->lendWorkerPool(&workers);
        window->resize(350, 640);
        window->show();
        panel = window->findChild<TAttachmentPanel*>();
        ASSERT_NE(panel, nullptr);
        // Sends are recorded instead of reaching a chat window, with the record's folderNo kept as
        // the type.
        panel->sendFile = [this](platform::WindowId hwnd, const Tcontentrecord& r, bool post) {
            sent.append({hwnd, r.contentpath, r.folderNo, post});
        };
        panel->chooseFiles = [this] { return chosen; };
        // btnFileGL brings up the attachment panel, which must be visible before rows can be
        // clicked.
        panelPart<QToolButton>(*window, "btnFileGL")->click();
        ASSERT_TRUE(panelPart<QWidget>(*window, "pan_FileGL")->isVisible());
    }

    // The view-port point of row `row` at x.
    QPoint at(int row, int x) const
    {
        // Takes the rectangle of the row's column 0 in viewport coordinates; the point uses its
        // vertical centre and the given x, so x picks the part of the row that is hit.
        const QRect r = panel->vdtFileList->visualRect(panel->vdtFileList->model()->index(row, 0));
        return {x, r.center().y()};
    }

    QStringList codesLogged() const
    {
        QStringList codes;
        // Collects the code of every action in the buffered operation log, in buffer order.
        for (const LoggedAction& a : BufferedOperationLog())
            codes << a.code;
        return codes;
    }

    QStringList dialogs() const
    {
        QStringList out;
        // Keeps only ShowMsgDialog calls, each written as title, '|', text, so an expectation can
        // match title and message together.
        for (const RecordingMessageSink::Call& c : sink.calls())
            if (c.function == QLatin1String("ShowMsgDialog"))
                out << c.title + '|' + c.text;
        return out;
    }
};

TEST_F(AttachmentPanelTest, TabsListTheirTypeWithCountsOfTheWholeTable)
{
    fill(dm.cdsAttachment, {{"1", "01", "a.png"}, {"2", "02", "b.mp4"}, {"3", "03", "c.txt"}, {"4", "01E", "e.gif"}});
    fill(dm.cdsAttachment_Team, {{"9", "03", "team.txt"}});
    SetAttachmentLocalPaths(dm.cdsAttachment, false);
    open();
    // Three rows are listed: the 01E row is left out of the list but counted in "全部 [4]". The team
    // table's row does not show while the personal library is current.
    EXPECT_EQ(panel->rows().size(), 3u);
    EXPECT_EQ(panel->panbtnAllFile->text(), QStringLiteral("全部 [4]"));
    // The document tab sets the type code to 03 and lists only c.txt, whose TitleText is the
    // documents folder path that SetAttachmentLocalPaths gave it.
    panel->panbtnDoc->click();
    EXPECT_EQ(panel->sFileSelCode, QStringLiteral("03"));
    ASSERT_EQ(panel->rows().size(), 1u);
    EXPECT_EQ(panel->rows()[0].LabelName, QStringLiteral("c.txt"));
    EXPECT_EQ(panel->rows()[0].TitleText, AttachDocPath + "/c.txt");
    // The search box filters the list while the panel shows; the counts stay.
    panelPart<QLineEdit>(*window, "mlsearchedt")->setText(QStringLiteral("zzz"));
    EXPECT_TRUE(panel->rows().empty());
    EXPECT_EQ(panel->panbtnImg->text(), QStringLiteral("图片 [1]"));
    EXPECT_EQ(panel->panbtnDoc->text(), QStringLiteral("文件 [1]"));
    panelPart<QLineEdit>(*window, "mlsearchedt")->clear();
    panel->panbtnAllFile->click();
    EXPECT_EQ(panel->rows().size(), 3u);
}

// The library switch resets the panel as the "全部" tab does: the type, the
// highlighted tab and the search box's text all follow, so the next keystroke
// does not narrow the new library's list back to the old tab.
TEST_F(AttachmentPanelTest, LibrarySwitchGoesThroughTheAllTab)
{
    fill(dm.cdsAttachment, {{"1", "01", "报价.png"}, {"2", "03", "报价.txt"}});
    fill(dm.cdsAttachment_Team,
         {{"7", "01", "团队报价.png"}, {"8", "03", "团队报价.txt"}, {"9", "02", "报价.mp4"}, {"10", "03", "其他.doc"}});
    open();
    // In the personal library, the picture tab plus the search "报" leaves only id 1, because
    // 报价.txt is a document.
    panel->panbtnImg->click();
    ASSERT_EQ(panel->sFileSelCode, QStringLiteral("01"));
    panelPart<QLineEdit>(*window, "mlsearchedt")->setText(QStringLiteral("报"));
    ASSERT_EQ(idsOf(panel->rows()), QStringLiteral("1"));

    panelPart<QPushButton>(*window, "btnTeam")->click();
    ASSERT_TRUE(session.teamLibrary);
    EXPECT_TRUE(panel->sFileSelCode.isEmpty());
    // The all tab takes the highlight colour built from 16738816, and the picture tab loses it.
    EXPECT_EQ(panel->panbtnAllFile->palette().color(QPalette::ButtonText), fromWinColor(16738816));
    EXPECT_NE(panel->panbtnImg->palette().color(QPalette::ButtonText), fromWinColor(16738816));
    // The search text stays and applies to the new library at once.
    EXPECT_EQ(idsOf(panel->rows()), QStringLiteral("7,8,9"));
    panelPart<QLineEdit>(*window, "mlsearchedt")->setText(QStringLiteral("报价"));
    EXPECT_EQ(idsOf(panel->rows()), QStringLiteral("7,8,9"));
    panelPart<QLineEdit>(*window, "mlsearchedt")->setText(QStringLiteral("团队"));
    EXPECT_EQ(idsOf(panel->rows()), QStringLiteral("7,8"));
}

TEST_F(AttachmentPanelTest, SendIconClickSendsDoubleClickPastesWithoutTargetNothing)
{
    fill(dm.cdsAttachment, {{"1", "01", "a.png"}, {"2", "03", "b.txt"}});
    SetAttachmentLocalPaths(dm.cdsAttachment, false);
    open();
    QWidget* vp = panel->vdtFileList->viewport();
    // Width of the send icon at the left of a row; the click cases below probe its edges.
    const int icon = TAttachmentListView::kSendIconWidth;

    // A double-click as the window system delivers it.
    const auto doubleClick = [vp](QPoint p) {
        QTest::mouseClick(vp, Qt::LeftButton, {}, p);
        QTest::mouseDClick(vp, Qt::LeftButton, {}, p);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, p);
    };

    // No chat window: nothing, nothing logged.
    QTest::mouseClick(vp, Qt::LeftButton, {}, at(0, 8));
    doubleClick(at(0, 100));
    EXPECT_TRUE(sent.isEmpty());

    // A chat window handle of 77 becomes the current target.
    sel().CurTarget.update([](targetinfo& t) { t.hwnd = 77; });
    // The icon answers from x 5 through kSendIconWidth + 5, with both ends included. Clicks at 4
    // and at kSendIconWidth + 6 miss, and a single click at x 100 on the row sends nothing.
    struct Case {
        int x;
        bool sends;
    } clicks[] = {{4, false}, {5, true}, {icon + 5, true}, {icon + 6, false}, {100, false}};
    for (const Case& c : clicks) {
        sent.clear();
        QTest::mouseClick(vp, Qt::LeftButton, {}, at(1, c.x));
        ASSERT_EQ(sent.size(), c.sends ? 1 : 0) << c.x;
        if (c.sends) {
            EXPECT_EQ(sent[0].hwnd, 77u);
            EXPECT_EQ(sent[0].path, AttachDocPath + "/b.txt");
            EXPECT_EQ(sent[0].type, QStringLiteral("03"));
            // An icon click sends the row's document path, with type 03 and post set.
            EXPECT_TRUE(sent[0].post);
        }
    }

    // A double-click away from the icon pastes; one on the icon sends once.
    sent.clear();
    // Away from the icon, a double-click sends once with post cleared, using the picture path
    // under AttachImgPath.
    doubleClick(at(0, 100));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_FALSE(sent[0].post);
    EXPECT_EQ(sent[0].path, AttachImgPath + "/a.png");
    sent.clear();
    // On the icon, the click and double-click together still give exactly one send, with post set.
    doubleClick(at(0, 8));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].post);

    // Three sends and a paste logged; nothing for the gestures without a
    // chat window.
    ASSERT_TRUE(waitFor([this] { return codesLogged().size() >= 4; }));
    // Once four codes arrive, settle(200) lets any extra entry land, so a fifth entry would fail
    // the comparison. Sorting removes the order of logging from the check.
    settle(200);
    QStringList codes = codesLogged();
    codes.sort();
    EXPECT_EQ(codes, QStringList({"231100", "231100", "231100", "231101"}));
}

TEST_F(AttachmentPanelTest, UploadsKeepTheServerNameShowRefusalsAndSurviveAReload)
{
    // LoadAllChatData(true) must succeed before the window opens.
    ASSERT_TRUE(LoadAllChatData(true));
    open();
    const QString pic = home.root() + "/in/图.g";
    const QString zip = home.root() + "/in/pack.zip";
    const QString dup = home.root() + "/in/样品.png";
    WriteTestFile(pic, "text, not a picture");
    WriteTestFile(zip, "PK zip");
    WriteTestFile(dup, "dup");
    // A row named 样品.png already exists, so the chosen file of that name must be refused before it
    // is uploaded.
    fill(dm.cdsAttachment, {{"100", "01", "样品.png"}});
    // Chosen in this order: the duplicate, the .g file with text content, a path never written,
    // and the zip.
    chosen = {dup, pic, home.root() + "/in/vanished.png", zip};
    server.clearRequests();
    panel->btn_fileadd->click();

    const auto uploads = server.requestsTo(QStringLiteral("/api/upload/pcUploadFileByMultipart"));
    ASSERT_EQ(uploads.size(), 2); // the duplicate is refused here, the vanished file skipped
    QStringList fields;
    QByteArray fileData;
    // Parts without a file name are form fields, written as name=value; the part with a file name
    // carries the file bytes.
    for (const auto& part : uploads[0].parts) {
        if (part.fileName.isEmpty())
            fields << part.name + '=' + QString::fromUtf8(part.data);
        else
            fileData = part.data;
    }
    ASSERT_EQ(fields.size(), 3) << qPrintable(fields.join(' '));
    // The upload is named with 32 upper-case hex digits plus the original extension, not the local
    // name. The two flags follow as the second and third fields.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^fileName=[0-9A-F]{32}\\.g$")).match(fields[0]).hasMatch())
        << qPrintable(fields[0]);
    EXPECT_EQ(fields.mid(1), QStringList({"isEnterprise=False", "attachment=True"}));
    // The bytes go up unchanged, even though the .g file with text content ends up in the picture
    // folder below.
    EXPECT_EQ(fileData, "text, not a picture");

    // The ".g" is kept in the picture folder under the server's name; the
    // ".zip" is on the server but not kept here; the refusal shown after.
    EXPECT_EQ(ReadTestFile(AttachImgPath + "/图.g"), "text, not a picture");
    EXPECT_FALSE(QFileInfo::exists(AttachImgPath + "/pack.zip"));
    const QStringList shown = dialogs();
    // One dialog covers the whole batch; its title is 添加附件失败 and it names the duplicate.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("添加附件失败 |"))) << qPrintable(shown[0]);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("样品.png")));
    // After the batch the add button is enabled again and MlSkinPanel3 is hidden.
    EXPECT_TRUE(panel->btn_fileadd->isEnabled());
    EXPECT_FALSE(panel->MlSkinPanel3->isVisible());
    QStringList names;
    for (const TMlvr_mxrDataRec& r : panel->rows())
        names << r.LabelName;
    // The uploaded file is listed under its own name, 图.g.
    EXPECT_TRUE(names.contains(QStringLiteral("图.g")));

}

TEST_F(AttachmentPanelTest, ServerRefusalIsShownAndTheNextFileGoes)
{
    open();
    const QString a = home.root() + "/in/a.txt";
    const QString b = home.root() + "/in/b.txt";
    WriteTestFile(a, "a");
    WriteTestFile(b, "b");
    // The first upload gets a reply with success false and the message 文件太大, and the dialog shows
    // that message under the failure title.
    Failure refuse;
    refuse.kind = FailureKind::SuccessFalse;
    refuse.message = QStringLiteral("文件太大");
    server.failNext(QStringLiteral("/api/upload/pcUploadFileByMultipart"), refuse);
    chosen = {a, b};
    panel->btn_fileadd->click();
    EXPECT_EQ(dialogs(), QStringList({QStringLiteral("添加附件失败 |文件太大")}));
    // Only b.txt becomes a row, and its file is kept in the documents folder.
    ASSERT_EQ(panel->rows().size(), 1u);
    EXPECT_EQ(panel->rows()[0].LabelName, QStringLiteral("b.txt"));
    EXPECT_EQ(ReadTestFile(AttachDocPath + "/b.txt"), "b");
    // After a reload the row points at the same file; a sync fetches nothing.
    ASSERT_TRUE(LoadAllChatData(true));
    // After the reload, the record found by originalName still has LocalPath pointing at the kept
    // file.
    ASSERT_TRUE(dm.cdsAttachment.Locate(QStringLiteral("originalName"), QStringLiteral("b.txt")));
    EXPECT_EQ(dm.cdsAttachment.FieldByName(QStringLiteral("LocalPath")).AsString(), AttachDocPath + "/b.txt");
    FileSyncInput input;
    input.attachments = SyncAttachmentsOf(dm.cdsAttachment, false);
    // PlanFileSync over the reloaded attachments is empty, because the file is already where the
    // row points.
    EXPECT_TRUE(PlanFileSync(input).isEmpty());

    // The team library without the edit right: refused before any dialog.
    sink.clear();
    server.clearRequests();
    // In the team library, the signed-in user's rights do not include adding attachments, so the
    // permission notice is the only dialog and no request reaches the server.
    session.teamLibrary = true;
    chosen = {a};
    panel->btn_fileadd->click();
    EXPECT_EQ(dialogs(), QStringList({QStringLiteral("提示：|普通员工没有团队附件添加权限。")}));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AttachmentPanelTest, DeleteRemovesTheRowOnTheServerAndKeepsItOnRefusal)
{
    // Two documents, k1 and k2, are put on the server for the library named demo.
    ASSERT_TRUE(LibraryStore::addAttachment(server, QStringLiteral("demo"), QStringLiteral("k1"), QStringLiteral("03"),
                                            QStringLiteral("one.txt"), "1"));
    ASSERT_TRUE(LibraryStore::addAttachment(server, QStringLiteral("demo"), QStringLiteral("k2"), QStringLiteral("03"),
                                            QStringLiteral("two.txt"), "2"));
    ASSERT_TRUE(LoadAllChatData(true));
    open();
    ASSERT_EQ(panel->rows().size(), 2u);

    // The menu item: always in the personal library; in the team library
    // only with the removal right.
    struct Case {
        bool team;
        QStringList rights;
        bool shown;
    } menus[] = {{false, {}, true}, {true, {}, false}, {true, {QStringLiteral("/ENTERPRISE/ATTACHMENT/REMOVE")}, true}};
    for (const Case& c : menus) {
        session.teamLibrary = c.team;
        session.user.allPermissions = c.rights;
        // PopupMenu_filePopup sets the visibility of del_File from the current library and the
        // user's rights.
        panel->PopupMenu_filePopup();
        EXPECT_EQ(panel->del_File->isVisible(), c.shown) << c.team;
    }
    session.teamLibrary = false;

    // Refused: the message, the row stays.
    panel->vdtFileListMouseUp(at(0, 60));
    // The mouse-up on row 0 at x 60 selects that row. The file menu is hidden again so del_File
    // can be triggered directly.
    panel->PopupMenu_file->hide();
    // The selected row's content is kept to check the confirmation text and which row remains.
    const QString first = sel().CurContent.content;
    Failure refuse;
    refuse.kind = FailureKind::SuccessFalse;
    refuse.message = QStringLiteral("不能删除");
    server.failNext(QStringLiteral("/api/attachment/remove"), refuse);
    // Two positive answers are queued for the dialogs that ask during this delete.
    sink.queueAnswers({true, true});
    panel->del_File->trigger();
    // After the server's refusal, both rows stay here and on the server, and one dialog contains
    // 删除失败！.
    EXPECT_EQ(panel->rows().size(), 2u);
    EXPECT_TRUE(dialogs().join('\n').contains(QStringLiteral("删除失败！")));
    EXPECT_EQ(AttachmentStore::attachments(server, QStringLiteral("demo")).size(), 2);

    // Confirmed: removed on the server and here, the counts follow.
    sink.clear();
    // One positive answer confirms this delete.
    sink.queueAnswers({true});
    panel->del_File->trigger();
    ASSERT_EQ(panel->rows().size(), 1u);
    EXPECT_NE(panel->rows()[0].LabelName, first);
    EXPECT_EQ(panel->panbtnDoc->text(), QStringLiteral("文件 [1]"));
    EXPECT_EQ(AttachmentStore::attachments(server, QStringLiteral("demo")).size(), 1);
    // The first dialog is the confirmation titled 删除附件, and it names the selected content.
    EXPECT_TRUE(dialogs().value(0).startsWith(QStringLiteral("删除附件|是否确定要删除此附件？\r\n") + first));
}

TEST_F(AttachmentPanelTest, EverySyncEndsOnceAndTheHotkeyJobStartsOnce)
{
    ASSERT_TRUE(LibraryStore::addAttachment(server, QStringLiteral("demo"), QStringLiteral("s1"), QStringLiteral("01"),
                                            QStringLiteral("s1.png"), "png bytes"));
    ASSERT_TRUE(LoadAllChatData(true));
    open();
    int rebuilds = 0;
    // InitList counts the list rebuilds that end each sync.
    window->hooks().InitList = [&](const QString&, const QString&, const QString&, const QString&) { ++rebuilds; };
    HotkeyResultShown = 1;

    // Two AsynFiles calls in a row; right after them, both the panel and the window hooks report a
    // running sync.
    panel->AsynFiles();
    panel->AsynFiles();
    EXPECT_TRUE(panel->syncRunning());
    EXPECT_TRUE(window->hooks().attachmentSyncRunning());
    ASSERT_TRUE(waitFor([&] { return !panel->syncRunning(); }));
    settle();
    // Each call ends once, giving two rebuilds. HotkeyResultShown goes back from 1 to 0, s1.png is
    // downloaded into the picture folder, and HotkeyHtmlList stays empty.
    EXPECT_EQ(rebuilds, 2);
    EXPECT_EQ(HotkeyResultShown.load(), 0);
    EXPECT_EQ(ReadTestFile(AttachImgPath + "/s1.png"), "png bytes");
    EXPECT_TRUE(dm.HotkeyHtmlList.isEmpty());
    // The hotkey job runs once, however many syncs ended.
    EXPECT_FALSE(StartHotkeyJob(&workers));
}

} // namespace
