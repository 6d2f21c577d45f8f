// Moving and copying replies and folders against the local API server: the
// requests sent, the tables of both libraries afterwards, the messages and
// the notifications, also when the server fails.

#include "core/Gcommon.h"
#include "core/TextHelpers.h"
#include "core/UiHooks.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/LibraryRows.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "net/LibraryLoad.h"
#include "net/LibraryTransfer.h"
#include "RecordingMessageSink.h"
#include "LocalApiTest.h"
#include "TestEnv.h"
#include "DevServer.h"
#include "LibraryApi.h"
#include "SessionApi.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

using devserver::Failure;
using devserver::FailureKind;
using devserver::LibraryContent;
using devserver::LibraryStore;

namespace {

const QString kTeam = LibraryStore::kTeamStore;

// Fixture for moves and copies between the personal and team libraries. It seeds both libraries on
// the dev server, signs in with team edit rights and loads all chat data. It then records each
// library-changed and folder-job notification that the tests wait on.
struct LibraryTransferTest : LocalApiTest {
    // Number of OnLibraryChanged calls since the hook was set; waitChanged polls it, and tests
    // reset it to 0 between steps.
    int changed = 0;
    // Once any OnLibraryChanged call runs off the application thread, this stays true, because of
    // the || in the hook.
    bool changedOffMain = false;
    QList<bool> folderJobs; // reloadNeeded of each OnFolderJobDone

    void SetUp() override
    {
        // Wrapped so that a fatal failure in the base setup ends this SetUp before any seeding
        // runs against a half-built server.
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        // The library routes must be installed before clearLibrary and the add calls below can
        // reach the store.
        LibraryStore::install(server);
        // Personal: plate pa (fa1: a1 with a hotkey, a2; fa2: empty), plate pb
        // (fb1: b1). Team: plate pt (ft1: t1), plate pu (fu1: u1).
        for (const QString& store : {QStringLiteral("demo"), kTeam})
            LibraryStore::clearLibrary(server, store);
        // Every seed is asserted, so a failed add stops the test here and not in a later check.
        // Plate sorts 1 and 2 fix the order pa, pb.
        ASSERT_TRUE(LibraryStore::addPlate(server, "demo", "pa", "A", 1));
        ASSERT_TRUE(LibraryStore::addPlate(server, "demo", "pb", "B", 2));
        ASSERT_TRUE(LibraryStore::addFolder(server, "demo", "fa1", "pa", "A1", 1));
        ASSERT_TRUE(LibraryStore::addFolder(server, "demo", "fa2", "pa", "A2", 2));
        ASSERT_TRUE(LibraryStore::addFolder(server, "demo", "fb1", "pb", "B1", 1));
        ASSERT_TRUE(LibraryStore::addPlate(server, kTeam, "pt", "T", 1));
        ASSERT_TRUE(LibraryStore::addPlate(server, kTeam, "pu", "U", 2));
        ASSERT_TRUE(LibraryStore::addFolder(server, kTeam, "ft1", "pt", "T1", 1));
        ASSERT_TRUE(LibraryStore::addFolder(server, kTeam, "fu1", "pu", "U1", 1));
        // Reply seeds. a1's text mixes CJK, '|', '&', a quote and CRLF to exercise encoding, and
        // a1 alone carries hot keys.
        const struct {
            const char* store;
            const char* key;
            const char* folder;
            const char* text;
            const char* hotKeys;
        } replies[] = {{"demo", "a1", "fa1", "你好 a|b & \"q\"\r\nx", "0A0B0C"}, {"demo", "a2", "fa1", "second", ""},
                       {"demo", "b1", "fb1", "third", ""}, {"", "t1", "ft1", "team one", ""},
                       {"", "u1", "fu1", "team two", ""}};
        // Shared across every store, so the sorts run a1=1, a2=2, b1=3, t1=4, u1=5, not restarting
        // per folder.
        int sort = 0;
        for (const auto& r : replies) {
            LibraryContent c;
            c.contentNo = QLatin1String(r.key);
            c.folderNo = QLatin1String(r.folder);
            c.content = QString::fromUtf8(r.text);
            c.labelName = QStringLiteral("标签");
            c.hotKeys = QLatin1String(r.hotKeys);
            c.sort = ++sort;
            ASSERT_TRUE(LibraryStore::addContent(server, QLatin1String(r.store), c));
        }
        signIn();
        // Team and team-edit rights are granted and the personal library is selected before
        // LoadAllChatData fills the local tables.
        session.user.bTeam = true;
        session.user.bTeam_Edit = true;
        session.teamLibrary = false;
        ASSERT_TRUE(LoadAllChatData(true));
        // Both recorders are cleared after the load, so the tests see only their own messages and
        // requests.
        sink.clear();
        server.clearRequests();
        // The hooks are installed after the load, so the load's own notifications never count
        // toward changed or folderJobs.
        AppUiHooks().OnLibraryChanged = [this] {
            ++changed;
            changedOffMain = changedOffMain || QThread::currentThread() != qApp->thread();
        };
        AppUiHooks().OnFolderJobDone = [this](bool reload) { folderJobs << reload; };
    }

    void TearDown() override
    {
        // Resetting to a default UiHooks drops the lambdas that capture this before the fixture
        // goes away.
        AppUiHooks() = UiHooks();
        // Jobs still under way end before the tables go.
        waitFor([] { return false; }, 200);
        LocalApiTest::TearDown();
        // The flag is put back after the base teardown, so the next test starts on the personal
        // library.
        session.teamLibrary = false;
    }

    // "folder:key" of every row of a content table, in stored order.
    static QStringList rows(const MemTable& table)
    {
        // The cursor walk runs on a local MemTable built from the argument rather than on the
        // table passed in.
        MemTable t(table);
        QStringList out;
        for (t.First(); !t.Eof(); t.Next())
            out << t.FieldByName(QStringLiteral("cFolderNo")).AsString() + QLatin1Char(':')
                    + t.FieldByName(QStringLiteral("contentNo")).AsString();
        return out;
    }

    // Keeps the part after "folder:" of each matching row, in stored order. For example, row
    // "fa1:a2" with folder "fa1" gives "a2". The colon in the prefix keeps a folder from matching
    // a longer folder name.
    static QStringList keysIn(const MemTable& table, const QString& folder)
    {
        QStringList out;
        for (const QString& r : rows(table))
            if (r.startsWith(folder + QLatin1Char(':')))
                out << r.mid(folder.size() + 1);
        return out;
    }

    // Counts key among the hotkey rows of fa1 and ft1 together, under HotkeyContentLock. A result
    // of 1 after a move means the hotkey row was neither lost nor doubled.
    int hotkeyRows(const QString& key)
    {
        std::lock_guard<std::mutex> lock(dm.HotkeyContentLock);
        return keysIn(dm.HotkeyContentData, QStringLiteral("fa1")).count(key)
            + keysIn(dm.HotkeyContentData, QStringLiteral("ft1")).count(key);
    }

    // True once changed reaches n. It returns whatever waitFor returns if the count never gets
    // there.
    bool waitChanged(int n) { return waitFor([&] { return changed >= n; }); }

    // A stale local row in team folder ft1, which the server does not know.
    void addStaleTeamRow()
    {
        // The row goes straight into the local team table, with no request, so the server's copy
        // of ft1 never holds it.
        MemTable& t = dm.cdsContent_Team;
        t.Append();
        t.FieldByName(QStringLiteral("contentNo")).SetString(QStringLiteral("stale"));
        t.FieldByName(QStringLiteral("cFolderNo")).SetString(QStringLiteral("ft1"));
        t.FieldByName(QStringLiteral("cPlateNo")).SetString(QStringLiteral("pt"));
        t.Post();
    }

    void copyA2IntoTeam()
    {
        // The body check in ACopyReplacesTheTargetFolderByTheServersList shows that "2" goes out
        // as cSort and "1" as targetType.
        copyChatContent(QStringLiteral("a2"), EncodeBase64Text(QStringLiteral("second")), QString(), QString(),
                        QStringLiteral("ft1"), QStringLiteral("T1"), QStringLiteral("pt"), QStringLiteral("T"),
                        QStringLiteral("2"), QStringLiteral("1"));
    }
};

TEST_F(LibraryTransferTest, MovingAReplyIntoTheTeamTakesTheReturnedRowIn)
{
    const QString text = QString::fromUtf8("你好 a|b & \"q\"\r\nx");
    // The folder name "T|1&" is checked below to reach the JSON body unchanged.
    transChatContent(QStringLiteral("a1"), EncodeBase64Text(text), QString(), QString(), QStringLiteral("ft1"),
                     QStringLiteral("T|1&"), QStringLiteral("pt"), QStringLiteral("T"), QStringLiteral("1"));
    ASSERT_TRUE(waitChanged(1));
    // The notification must arrive on the application thread, even though the request completes
    // asynchronously.
    EXPECT_FALSE(changedOffMain);

    const auto sent = server.requestsTo(QStringLiteral("/api/chat/transChatContent"));
    ASSERT_EQ(sent.size(), 1);
    // Only the presence of a non-empty "r" query value is checked, not its value.
    EXPECT_FALSE(sent[0].queryValue(QStringLiteral("r")).isEmpty());
    // The body is compared as one string, so both the member order and the base64 content matter.
    EXPECT_EQ(QString::fromUtf8(sent[0].body),
              QStringLiteral("{\"userNo\":\"%1\",\"contentNo\":\"a1\",\"content\":\"%2\",\"contentPath\":\"\","
                             "\"contentHtml\":\"\",\"cFolderNo\":\"ft1\",\"cFolderName\":\"T|1&\",\"cPlateNo\":\"pt\","
                             "\"cPlateName\":\"T\",\"targetType\":\"1\"}")
                  .arg(kDemoUserId, EncodeBase64Text(text)));

    EXPECT_EQ(keysIn(dm.cdsContent, QStringLiteral("fa1")), QStringList{"a2"});
    // a1 is appended after the existing t1, not sorted in.
    EXPECT_EQ(keysIn(dm.cdsContent_Team, QStringLiteral("ft1")), (QStringList{"t1", "a1"}));
    MemTable team(dm.cdsContent_Team);
    ASSERT_TRUE(team.Locate(QStringLiteral("contentNo"), QStringLiteral("a1")));
    EXPECT_EQ(team.FieldByName(QStringLiteral("content")).AsString(), text);
    // The pinyin field is filled from the label 标签 when the returned row is taken in.
    EXPECT_EQ(team.FieldByName(QStringLiteral("labelNamePinyin")).AsString(), QStringLiteral("BIAOQIAN"));
    // One hotkey row across fa1 and ft1 means the moved reply kept its hot key exactly once.
    EXPECT_EQ(hotkeyRows(QStringLiteral("a1")), 1);
    EXPECT_EQ(sink.callCount(), 0);
    EXPECT_EQ(changed, 1);
}

TEST_F(LibraryTransferTest, ACopyReplacesTheTargetFolderByTheServersList)
{
    // With the stale row present, the check below shows that the copy replaces all of ft1 by the
    // server's list.
    addStaleTeamRow();
    copyA2IntoTeam();
    ASSERT_TRUE(waitChanged(1));
    const QStringList team = keysIn(dm.cdsContent_Team, QStringLiteral("ft1"));
    // Two rows, not three: the stale row is gone.
    ASSERT_EQ(team.size(), 2) << team.join(',').toStdString();
    EXPECT_EQ(team[0], "t1");
    // The copy holds a key other than a2, which the server must have assigned.
    EXPECT_NE(team[1], "a2");
    // A copy leaves the source folder as it was.
    EXPECT_EQ(keysIn(dm.cdsContent, QStringLiteral("fa1")), (QStringList{"a1", "a2"}));
    const QString body = QString::fromUtf8(server.requestsTo(QStringLiteral("/api/chat/copyChatContent"))[0].body);
    EXPECT_TRUE(body.contains(QStringLiteral("\"cPlateName\":\"T\",\"cSort\":\"2\",\"targetType\":\"1\"}"))) << body.toStdString();
}

TEST_F(LibraryTransferTest, FailedOrOddRepliesLeaveTheTables)
{
    // Builds a failure whose data member carries the given raw text.
    const auto emptyData = [](const char* data) {
        Failure f;
        f.kind = FailureKind::EmptyData;
        f.body = data;
        return f;
    };
    Failure refused;
    refused.kind = FailureKind::SuccessFalse;
    refused.message = QStringLiteral("不能复制");
    // Like refused but with code "200"; this case expects no refusal box.
    Failure acceptedFalse = refused;
    acceptedFalse.code = QStringLiteral("200");
    Failure html;
    html.kind = FailureKind::HtmlErrorPage;
    Failure notSignedIn;
    notSignedIn.kind = FailureKind::NotSignedIn;
    Failure errorCode;
    errorCode.kind = FailureKind::ErrorCode500;
    // Only "refused" expects the dialog. Each other failure must leave both tables untouched and
    // show no box.
    const struct Case {
        const char* name;
        Failure failure;
        bool refusalBox;
    } cases[] = {
        {"HTTP 500", Failure{}, false},
        {"HTML page", html, false},
        {"not signed in", notSignedIn, false},
        {"errorCode 500 without msg", errorCode, false},
        {"refused", refused, true},
        {"code 200, success false", acceptedFalse, false},
        {"data null", emptyData("null"), false},
        {"data []", emptyData("[]"), false},
        {"data {}", emptyData("{}"), false},
        {"list a string", emptyData("{\"chatContentList\":\"x\"}"), false},
        {"list no list", emptyData("{\"chatContentList\":{\"a\":1}}"), false},
    };
    // The stale row is added before the snapshot, so an odd reply that wrongly replaced ft1 would
    // show up as a difference.
    addStaleTeamRow();
    const QStringList before = rows(dm.cdsContent_Team);
    const QStringList personal = rows(dm.cdsContent);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        changed = 0;
        server.failNext(QStringLiteral("/api/chat/copyChatContent"), c.failure);
        copyA2IntoTeam();
        // Each failure still fires OnLibraryChanged.
        ASSERT_TRUE(waitChanged(1));
        // The settle leaves time for a late second notification, which the exact count of 1 below
        // would catch.
        settle(20);
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(rows(dm.cdsContent_Team), before);
        EXPECT_EQ(rows(dm.cdsContent), personal);
        const auto calls = sink.calls();
        // The refusal box is recognised by function, title, image index 2, button captions and
        // kinds all matching.
        const bool box = std::any_of(calls.begin(), calls.end(), [](const RecordingMessageSink::Call& call) {
            return call.function == QLatin1String("ShowMsgDialog") && call.title == QLatin1String("Velquora ")
                && call.imageIndex == 2 && call.captions == QStringLiteral("取消,确定") && call.kinds == QLatin1String("1");
        });
        // Every call is listed, so a mismatch shows what was shown instead.
        QString seen;
        for (const auto& call : calls)
            seen += call.function + '|' + call.title + '|' + call.text + '|' + QString::number(call.imageIndex) + ';';
        EXPECT_EQ(box, c.refusalBox) << seen.toStdString();
    }
    // The refusal shows the server's own text.
    server.failNext(QStringLiteral("/api/chat/copyChatContent"), refused);
    sink.clear();
    changed = 0;
    copyA2IntoTeam();
    ASSERT_TRUE(waitChanged(1));
    ASSERT_GE(sink.callCount(), 1);
    // The refusal case ends with the server's own message as the text of the last call.
    EXPECT_EQ(sink.calls().last().text, QStringLiteral("不能复制"));
}

TEST_F(LibraryTransferTest, ListMoveWaitsAndReturnsTheVerdict)
{
    MemTable selection;
    // An empty selection with the transfer row layout. The call returns false without a request or
    // a notification.
    RebuildDataSet(selection, QString::fromLatin1(kTransferSelectionRow));
    EXPECT_FALSE(transChatContentList(selection, QStringLiteral("ft1"), QStringLiteral("pt"), QStringLiteral("1")));
    EXPECT_TRUE(server.requestsTo(QStringLiteral("/api/chat/transChatContentList")).isEmpty());
    EXPECT_EQ(changed, 0);

    // b1 and a1 are added in that order, which becomes their order in ft1 after the move.
    for (const char* key : {"b1", "a1"}) {
        selection.Append();
        selection.FieldByName(QStringLiteral("userNo")).SetString(kDemoUserId);
        selection.FieldByName(QStringLiteral("contentNo")).SetString(QLatin1String(key));
        selection.FieldByName(QStringLiteral("cFolderNo")).SetString(QStringLiteral("ft1"));
        selection.FieldByName(QStringLiteral("cFolderName")).SetString(QStringLiteral("T1"));
        selection.FieldByName(QStringLiteral("cPlateNo")).SetString(QStringLiteral("pt"));
        selection.FieldByName(QStringLiteral("cPlateName")).SetString(QStringLiteral("T"));
        selection.FieldByName(QStringLiteral("targetType")).SetString(QStringLiteral("1"));
        selection.Post();
    }
    // A slow reply: the call waits in an event loop, so the timer runs meanwhile.
    Failure slow{FailureKind::Delay};
    slow.delayMs = 300;
    server.failNext(QStringLiteral("/api/chat/transChatContentList"), slow);
    bool timerRan = false;
    // A zero-delay single shot runs only if an event loop turns, so timerRan shows that the call
    // waited in one.
    QTimer::singleShot(0, [&] { timerRan = true; });
    // The call returns the verdict only after the reply has been applied, so changed is checked at
    // once, without waitChanged.
    EXPECT_TRUE(transChatContentList(selection, QStringLiteral("ft1"), QStringLiteral("pt"), QStringLiteral("1")));
    EXPECT_TRUE(timerRan);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(keysIn(dm.cdsContent_Team, QStringLiteral("ft1")), (QStringList{"t1", "b1", "a1"}));
    EXPECT_EQ(keysIn(dm.cdsContent, QStringLiteral("fa1")), QStringList{"a2"});
    // b1 has left fb1 too, so the move takes rows from more than one personal folder.
    EXPECT_TRUE(keysIn(dm.cdsContent, QStringLiteral("fb1")).isEmpty());
    EXPECT_EQ(hotkeyRows(QStringLiteral("a1")), 1);

    Failure refused;
    refused.kind = FailureKind::SuccessFalse;
    server.failNext(QStringLiteral("/api/chat/transChatContentList"), refused);
    // A refused list move returns false yet still fires OnLibraryChanged, which makes the count 2.
    EXPECT_FALSE(transChatContentList(selection, QStringLiteral("ft1"), QStringLiteral("pt"), QStringLiteral("1")));
    EXPECT_EQ(changed, 2);
}

TEST_F(LibraryTransferTest, FolderJobsEndOnceWithTheTargetPlateReadAgain)
{
    // Moves fa1 under team plate pt. Its target arguments match those of copyFolderInfo below.
    const auto moveFa1 = [] {
        transFolderInfo(QStringLiteral("fa1"), QStringLiteral("A1"), QStringLiteral("pt"), QStringLiteral("T"),
                        QStringLiteral("1"), QStringLiteral("1"));
    };
    Failure html;
    html.kind = FailureKind::HtmlErrorPage;
    Failure refused;
    refused.kind = FailureKind::SuccessFalse;
    refused.message = QStringLiteral("不能移动");

    // An HTML error page: the library must be reloaded; nothing changed.
    const QStringList personal = rows(dm.cdsContent);
    server.failNext(QStringLiteral("/api/chat/transFolderInfo"), html);
    moveFa1();
    ASSERT_TRUE(waitFor([&] { return !folderJobs.isEmpty(); }));
    // An HTML error page reports reloadNeeded true.
    EXPECT_EQ(folderJobs, QList<bool>{true});
    EXPECT_EQ(rows(dm.cdsContent), personal);

    // A refused copy shows the server's text and changes nothing.
    folderJobs.clear();
    sink.clear();
    server.failNext(QStringLiteral("/api/chat/copyFolderInfo"), refused);
    copyFolderInfo(QStringLiteral("fa1"), QStringLiteral("A1"), QStringLiteral("pt"), QStringLiteral("T"),
                   QStringLiteral("1"), QStringLiteral("1"));
    ASSERT_TRUE(waitFor([&] { return !folderJobs.isEmpty(); }));
    // The job ends with reloadNeeded false after a refusal.
    EXPECT_EQ(folderJobs, QList<bool>{false});
    // Exactly one message is shown for the refusal.
    ASSERT_EQ(sink.callCount(), 1);
    EXPECT_EQ(sink.calls()[0].function, QStringLiteral("ShowMsgSync"));
    EXPECT_EQ(sink.calls()[0].text, QStringLiteral("不能移动"));
    EXPECT_EQ(sink.calls()[0].imageIndex, 2);

    // Accepted: the source folder and its replies go, the target plate is
    // read again from the team library.
    folderJobs.clear();
    // Requests are cleared so that the re-read counts below cover this move only.
    server.clearRequests();
    moveFa1();
    ASSERT_TRUE(waitFor([&] { return !folderJobs.isEmpty(); }));
    // The settle lets callbacks that are still queued finish after the job is reported.
    settle(50);
    EXPECT_EQ(folderJobs, QList<bool>{false});
    // The folder and its replies leave the personal tables entirely.
    EXPECT_TRUE(keysIn(dm.cdsContent, QStringLiteral("fa1")).isEmpty());
    MemTable folders(dm.cdsfolder);
    EXPECT_FALSE(folders.Locate(QStringLiteral("folderNo"), QStringLiteral("fa1")));
    // In the team tables the replies keep their folder key fa1, and the other team plate's folder
    // is untouched.
    EXPECT_EQ(keysIn(dm.cdsContent_Team, QStringLiteral("fa1")), (QStringList{"a1", "a2"}));
    EXPECT_EQ(keysIn(dm.cdsContent_Team, QStringLiteral("fu1")), QStringList{"u1"});
    MemTable teamFolders(dm.cdsFolder_Team);
    EXPECT_TRUE(teamFolders.Locate(QStringLiteral("folderNo"), QStringLiteral("fa1")));
    EXPECT_EQ(server.requestsTo(QStringLiteral("/api/enterprise/chat/listFolder")).size(), 1);
    // One folder list for pt, then one content read per folder. pt now holds ft1 and fa1, which
    // gives two.
    EXPECT_EQ(server.requestsTo(QStringLiteral("/api/enterprise/chat/listContentByFolderNo")).size(), 2);
    EXPECT_EQ(hotkeyRows(QStringLiteral("a1")), 1);

    // A re-read that fails asks for a whole reload.
    folderJobs.clear();
    // A default Failure, which the case table above labels HTTP 500, on the folder re-read after
    // the copy.
    server.failNext(QStringLiteral("/api/enterprise/chat/listFolder"), Failure{});
    copyFolderInfo(QStringLiteral("fb1"), QStringLiteral("B1"), QStringLiteral("pt"), QStringLiteral("T"),
                   QStringLiteral("1"), QStringLiteral("1"));
    ASSERT_TRUE(waitFor([&] { return !folderJobs.isEmpty(); }));
    settle(50);
    // A failed re-read still ends the job once, now with reloadNeeded true.
    EXPECT_EQ(folderJobs, QList<bool>{true});
}

} // namespace
