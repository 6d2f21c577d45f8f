// Folder, reply and quick-phrase writes against the local API server: what
// each routine sends, what it changes in the tables, that the tables then
// equal a reload, what the server allows, and what a hostile reply does.

#include "LocalApiTest.h"
#include "core/Gcommon.h"
#include "core/TextHelpers.h"
#include "core/UiHooks.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/LibraryRows.h"
#include "data/SearchFilter.h"
#include "net/DragMoveContent.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "net/LibraryLoad.h"
#include "net/LibraryWrites.h"
#include "RecordingMessageSink.h"
#include "TestEnv.h"
#include "DevServer.h"
#include "Db.h"
#include "LibraryApi.h"
#include "SessionApi.h"

#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

using devserver::DevServer;
using devserver::Failure;
using devserver::FailureKind;
using devserver::LibraryContent;
using devserver::LibraryStore;
using devserver::RecordedRequest;
using devserver::SessionStore;

// Qt's entry point for the window system's input (qpa/qwindowsysteminterface.h,
// whose headers are not installed here). Input queued through it is what an
// event loop that excludes user input leaves waiting, as it does a real click.
class Q_GUI_EXPORT QWindowSystemInterface {
public:
    struct DefaultDelivery {};
    template <typename Delivery>
    static bool handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                 Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                 Qt::KeyboardModifiers mods, Qt::MouseEventSource source);
};

namespace {

// Name of the signed-in user's personal store in SQLite; the tests read and compare that store by
// this key.
const QString kDemo = QStringLiteral("demo");

// Every row of a store as SQLite holds it, one text a row, sorted.
QStringList snapshot(DevServer& server, const QString& store)
{
    // The lock is held through every query so the rows come from one consistent state of the
    // database, not one that changes between tables.
    auto lock = server.db().lock();
    QStringList rows;
    // Each table gets a one-letter tag that starts its rows, so rows of different tables cannot be
    // mistaken for one another, and a test can look for a folder row by its "F|" prefix.
    const struct {
        const char* tag;
        const char* sql;
        int columns;
    } tables[] = {
        {"P", "SELECT plate_no, name, sort FROM plates WHERE store = ?1", 3},
        {"F", "SELECT folder_no, plate_no, folder_name, sort FROM folders WHERE store = ?1", 4},
        {"C",
         "SELECT content_no, folder_no, label_name, color, sort, content, content_html, content_path, hot_keys,"
         " modify_date FROM contents WHERE store = ?1",
         10},
        {"Q", "SELECT content_no, content FROM fast_replies WHERE store = ?1", 2},
    };
    // Each row becomes "tag|col0|col1|…", with the columns in the order of the SELECT. For
    // example, seeded folder p1f1 becomes "F|p1f1|p1|目录1|1".
    for (const auto& t : tables) {
        devserver::Statement s = server.db().prepare(t.sql);
        s.bind(1, store);
        while (s.step()) {
            QStringList cells{QLatin1String(t.tag)};
            for (int i = 0; i < t.columns; ++i)
                cells << s.text(i);
            rows << cells.join(QLatin1Char('|'));
        }
    }
    // Sorting makes two snapshots equal whenever they hold the same rows, whatever order SQLite
    // returned them in.
    rows.sort();
    return rows;
}

// The fields of the reply table's rows that a reload must give back, by key.
QStringList contentRowsText(MemTable table)
{
    // The row layout lists fields as "name:type" entries joined by ';'. Only the part before ':'
    // is used here, as the field name.
    const QStringList names = QString::fromLatin1(TChatContentRow).split(QLatin1Char(';'));
    QStringList rows;
    // Filtering is switched off so every row is counted, not only those a filtered view would
    // show.
    table.SetFiltered(false);
    for (table.First(); !table.Eof(); table.Next()) {
        QStringList cells;
        for (const QString& spec : names)
            cells << table.FieldByName(spec.section(QLatin1Char(':'), 0, 0)).AsString();
        // The key first, for sorting.
        rows << table.FieldByName(QStringLiteral("contentNo")).AsString() + QLatin1String(" = ")
                    + cells.join(QLatin1String(" | "));
    }
    // Sorted by the leading key, so a table and a reload compare equal whatever order their rows
    // are held in.
    rows.sort();
    return rows;
}

// "folderNo:name:plate:sort" of a folder table, sorted.
QStringList folderRowsText(MemTable table)
{
    // Each entry reads "folderNo:folderName:fPlateNo:fSort". For example, a new folder named 改 & 名
    // in plate p1 at sort 2 gives "<no>:改 & 名:p1:2".
    QStringList rows;
    table.SetFiltered(false);
    for (table.First(); !table.Eof(); table.Next())
        rows << table.FieldByName(QStringLiteral("folderNo")).AsString() + QLatin1Char(':')
                    + table.FieldByName(QStringLiteral("folderName")).AsString() + QLatin1Char(':')
                    + table.FieldByName(QStringLiteral("fPlateNo")).AsString() + QLatin1Char(':')
                    + QString::number(table.FieldByName(QStringLiteral("fSort")).AsInteger());
    // Sorted so a local table and a reload can be compared directly.
    rows.sort();
    return rows;
}

// The contentNo of the hotkey rows, in their order.
QStringList hotkeyKeys()
{
    // The hotkey data is shared and guarded by this lock, so it is read only while the lock is
    // held.
    std::lock_guard<std::mutex> lock(FlookupDM->HotkeyContentLock);
    MemTable hot(FlookupDM->HotkeyContentData);
    QStringList keys;
    // Entries read "contentNo=hotKeys", for example "d1=117400". Tests filter on "key=" to find
    // one reply's entry.
    for (hot.First(); !hot.Eof(); hot.Next())
        keys << hot.FieldByName(QStringLiteral("contentNo")).AsString() + QLatin1Char('=')
                    + hot.FieldByName(QStringLiteral("hotKeys")).AsString();
    return keys;
}

// Reply and phrase texts travel Base64-encoded in the request bodies. This shorthand builds the
// expected encoded text with the same helper the client uses.
QString b64(const QString& text)
{
    return EncodeBase64Text(text);
}

// Fixture that gives each test the same three libraries: the demo user's, the team's and another
// user's named "member". Each has two plates, four folders, three replies and one quick phrase,
// loaded into the client tables. It also records the folders that writes expand.
struct LibraryContentWritesTest : LocalApiTest {
    QStringList expandedFolders;

    void SetUp() override
    {
        // Wrapped so that a fatal failure in the base setup stops this setup, instead of seeding a
        // server that is not running.
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        LibraryStore::install(server);
        // The same layout is seeded into all three stores, so the personal and team runs of a test
        // can use the same folder numbers.
        for (const QString& store : {kDemo, LibraryStore::kTeamStore, QStringLiteral("member")}) {
            // Emptied first, so each test starts from exactly the seeded rows.
            LibraryStore::clearLibrary(server, store);
            // Plates p1 and p2 (sort 1 and 2), each with folders "<plate>f1" and "<plate>f2" (sort
            // 1 and 2). So a folder added to p1 gets sort 3.
            for (int i = 1; i <= 2; ++i) {
                const QString p = QStringLiteral("p%1").arg(i);
                ASSERT_TRUE(LibraryStore::addPlate(server, store, p, QStringLiteral("板块%1").arg(i), i));
                for (int j = 1; j <= 2; ++j)
                    ASSERT_TRUE(LibraryStore::addFolder(server, store, p + QStringLiteral("f%1").arg(j), p,
                                                        QStringLiteral("目录%1").arg(j), j));
            }
            // Three replies in p1f1, one with a hotkey.
            for (int k = 1; k <= 3; ++k) {
                LibraryContent c;
                // Keys are the store's first letter plus k. For example, store "demo" gives d1,
                // d2, d3, and "member" gives m1, m2, m3.
                c.contentNo = store.isEmpty() ? QStringLiteral("t%1").arg(k) : store.left(1) + QString::number(k);
                c.folderNo = QStringLiteral("p1f1");
                c.labelName = QStringLiteral("标签%1").arg(k);
                c.color = QStringLiteral("1");
                c.sort = k;
                c.content = QStringLiteral("内容%1").arg(k);
                c.contentHtml = QStringLiteral("<P>内容%1</P>").arg(k);
                // Only the first reply gets a hotkey, so each loaded library starts with one
                // hotkey row.
                c.hotKeys = k == 1 ? QStringLiteral("117400") : QString();
                c.modifyDate = QStringLiteral("2026-01-01 10:00:00");
                ASSERT_TRUE(LibraryStore::addContent(server, store, c));
            }
            // The phrase key is the store's first letter plus "q1"; for the demo store that is
            // "dq1", the key used later as another user's phrase.
            ASSERT_TRUE(LibraryStore::addFastReply(server, store, store.left(1) + QStringLiteral("q1"),
                                                   QStringLiteral("好的")));
        }
        // The demo user is signed in before loading, so the loads read the demo and team libraries
        // through the server with that token.
        signIn("demo", kDemoUserId);
        // Every folder number the client asks the UI to expand is recorded, so tests can check
        // which folder a write opened.
        AppUiHooks().OnFolderExpanded = [this](const QString& folderNo) { expandedFolders << folderNo; };
        // The personal tables are filled on the first pass and the team tables on the second.
        for (const bool team : {false, true}) {
            session.user.bTeam = true;
            ASSERT_TRUE(LoadChatDataSet(team ? dm.cdsPlate_Team : dm.cdsPlate, folders(team), contents(team), team,
                                        team ? dm.cdsAttachment_Team : dm.cdsAttachment, phrases(team)));
            // The full reply fetch is applied after the load, so each contents table starts out
            // equal to what reloadedContents later returns.
            ApplyAllContents(contents(team), FetchAllContents(team));
        }
        // Requests made during setup are dropped, so lastRequest and request counts see only what
        // the test itself sends.
        server.clearRequests();
    }

    void TearDown() override
    {
        // The hooks are reset because the expand hook captures this fixture, and it must not be
        // called after the fixture is gone.
        AppUiHooks() = UiHooks();
        LocalApiTest::TearDown();
    }

    // Each accessor picks the team or personal table, so a test body runs unchanged for both
    // libraries.
    MemTable& folders(bool team) { return team ? dm.cdsFolder_Team : dm.cdsfolder; }
    MemTable& contents(bool team) { return team ? dm.cdsContent_Team : dm.cdsContent; }
    MemTable& phrases(bool team) { return team ? dm.cdsfast_Team : dm.cdsfast; }

    void signIn(const char* user, const QString& userId)
    {
        // A token for the named user is issued by the server; later requests carry it, and that
        // decides whose library the server acts on.
        session.token = SessionStore::issueToken(server, QString::fromLatin1(user));
        // The user info is rebuilt from scratch so no field from an earlier sign-in remains. Only
        // the userId is set.
        session.user = Tusrinfo();
        session.user.userId = userId;
    }

    RecordedRequest lastRequest() const
    {
        const QList<RecordedRequest> all = server.requests();
        // An empty request is returned when none was recorded, so a test comparing its path fails
        // instead of reading past the list.
        return all.isEmpty() ? RecordedRequest() : all.last();
    }

    // The replies as a reload would now give them.
    QStringList reloadedContents(bool team)
    {
        // The reload goes through the same fetch as setup, so any difference from the local table
        // comes from how a write changed that table.
        ContentFetch fetch = FetchAllContents(team);
        return contentRowsText(fetch.rows);
    }

    QStringList reloadedFolders(bool team)
    {
        // The plate numbers of the loaded plates are joined with commas, for example "p1,p2", and
        // the folders of all of them are fetched into a fresh table.
        MemTable fresh;
        QStringList plates;
        MemTable p(team ? dm.cdsPlate_Team : dm.cdsPlate);
        for (p.First(); !p.Eof(); p.Next())
            plates << p.FieldByName(QStringLiteral("plateNo")).AsString();
        GetchatFolder(fresh, plates.join(QLatin1Char(',')), team);
        return folderRowsText(fresh);
    }

    // The contentNo of the replies of a folder in SQLite, in sort order.
    QStringList storedOrder(const QString& store, const QString& folderNo)
    {
        auto lock = server.db().lock();
        // Entries read "key:sort", ordered by sort, for example "d2:1". Tests compare both the
        // order and the numbering.
        devserver::Statement s =
            server.db().prepare("SELECT content_no, sort FROM contents WHERE store = ?1 AND folder_no = ?2 ORDER BY sort");
        s.bind(1, store).bind(2, folderNo);
        QStringList keys;
        while (s.step())
            keys << s.text(0) + QLatin1Char(':') + QString::number(s.int64(1));
        return keys;
    }

    // A scripted reply for the next call of a route.
    void scriptReply(const QString& route, const QByteArray& body)
    {
        // A Status failure with code 200 and this body makes the next call to the route get the
        // body as its reply. Only that one call is affected.
        Failure f;
        f.kind = FailureKind::Status;
        f.status = 200;
        f.body = body;
        server.failNext(QStringLiteral("/api/") + route, f);
    }
};

// Each routine, personal and team: the path, the body's members in order,
// the result, and the tables equal to a reload after each write.
TEST_F(LibraryContentWritesTest, RoutinesSendTheirBodiesAndTheTablesEqualAReload)
{
    // The personal run comes first and the team run second. The team run works on its own store
    // and its own keys.
    for (const bool team : {false, true}) {
        SCOPED_TRACE(team ? "team" : "personal");
        // This flag picks the route family. The expected paths show "/api/enterprise/chat/" for
        // the team and "/api/chat/" for the personal library.
        session.teamLibrary = team;
        const QString prefix = team ? QStringLiteral("/api/enterprise/chat/") : QStringLiteral("/api/chat/");
        const QString store = team ? LibraryStore::kTeamStore : kDemo;
        // The keys seeded in SetUp for the store in use, in sort order 1, 2, 3 within folder p1f1.
        const QString k1 = team ? QStringLiteral("t1") : QStringLiteral("d1");
        const QString k2 = team ? QStringLiteral("t2") : QStringLiteral("d2");
        const QString k3 = team ? QStringLiteral("t3") : QStringLiteral("d3");
        expandedFolders.clear();

        // Folders.
        const QString folderName = QStringLiteral("新\"目录\\");
        // The new folder's number is returned, and is empty on failure. The folder is also added
        // to the given table.
        const QString folderNo = addFolderInfo(FolderBody(folderName, QStringLiteral("板块1"), QStringLiteral("p1")),
                                               folders(team));
        ASSERT_FALSE(folderNo.isEmpty());
        EXPECT_EQ(lastRequest().path, prefix + QStringLiteral("addFolderInfo"));
        // The members must appear in exactly this order, with the userNo first.
        EXPECT_EQ(QString::fromUtf8(lastRequest().body),
                  QStringLiteral(R"({"userNo":"9007199254740993","folderName":"新\"目录\\","fPlateName":"板块1","fPlateNo":"p1"})"));
        // The new folder comes after p1f1 (sort 1) and p1f2 (sort 2) in plate p1, so it gets sort
        // 3.
        EXPECT_TRUE(folderRowsText(folders(team)).contains(folderNo + QStringLiteral(":新\"目录\\:p1:3")));
        EXPECT_EQ(folderRowsText(folders(team)), reloadedFolders(team));

        // The '&' and the space reach the JSON body unencoded, because this body is JSON and not a
        // form.
        ASSERT_TRUE(updateFolderInfo(folderNo, QStringLiteral("改 & 名"), QStringLiteral("p1"), QStringLiteral("板块1"),
                                     QStringLiteral("3"), folders(team)));
        EXPECT_EQ(QString::fromUtf8(lastRequest().body),
                  QStringLiteral(R"({"userNo":"9007199254740993","folderNo":"%1","folderName":"改 & 名","fPlateNo":"p1","fPlateName":"板块1","fSort":"3"})")
                      .arg(folderNo));
        EXPECT_EQ(folderRowsText(folders(team)), reloadedFolders(team));

        // Moved up, with a filter set on the table that is given back.
        folders(team).SetFilter([](const MemTable&) -> RowPredicate { return [](const MemRow&) { return true; }; });
        folders(team).SetFiltered(true);
        // Cleared so the next check sees exactly the requests the move makes.
        server.clearRequests();
        ASSERT_TRUE(moveFolderInfo(folderNo, QStringLiteral("改 & 名"), QStringLiteral("p1"), QStringLiteral("板块1"),
                                   QStringLiteral("0")));
        const QList<RecordedRequest> moveRequests = server.requests();
        // Two requests are made: the move, and then a listFolder for the folder's plate, which
        // brings the new sorts into the table.
        ASSERT_EQ(moveRequests.size(), 2);
        EXPECT_EQ(moveRequests[0].path, prefix + QStringLiteral("moveFolderInfo"));
        // "0" is the direction sent in fSort. After it, the new folder's sort goes from 3 to 2.
        EXPECT_TRUE(QString::fromUtf8(moveRequests[0].body).endsWith(QStringLiteral(R"("fSort":"0"})")));
        EXPECT_EQ(moveRequests[1].path, prefix + QStringLiteral("listFolder"));
        EXPECT_EQ(moveRequests[1].queryValue(QStringLiteral("plateNo")), QStringLiteral("p1"));
        // The refreshed table keeps the filter state the caller had set.
        EXPECT_TRUE(folders(team).Filtered());
        folders(team).SetFiltered(false);
        EXPECT_TRUE(folderRowsText(folders(team)).contains(folderNo + QStringLiteral(":改 & 名:p1:2")));
        EXPECT_EQ(folderRowsText(folders(team)), reloadedFolders(team));

        // Replies: added with a hotkey, into the new folder.
        const QString label = QStringLiteral("a\"b\\c\r\n你好");
        // Set to a non-empty value first, so that the later check proves a successful add clears
        // it.
        QString errorCode = QStringLiteral("x");
        // The arguments are: label, color, encoded content, content path, encoded HTML, plate
        // name, folder name, plate number, folder number, hotkey. The color 3 is sent as the
        // string "3".
        const QString body = ContentBody(label, 3, b64(QStringLiteral("正文")), QString(), b64(QStringLiteral("<P>正文</P>")),
                                         QStringLiteral("板块1"), QStringLiteral("改 & 名"), QStringLiteral("p1"), folderNo,
                                         QStringLiteral("00A10B"));
        ASSERT_TRUE(addChatContent(body, contents(team), errorCode));
        EXPECT_EQ(lastRequest().path, prefix + QStringLiteral("addChatContent"));
        EXPECT_EQ(QString::fromUtf8(lastRequest().body),
                  QStringLiteral(R"({"labelName":"a\"b\\c\r\n你好","color":"3","content":"%1","contentPath":"","contentHtml":"%2","cPlateName":"板块1","cFolderName":"改 & 名","cPlateNo":"p1","cFolderNo":"%3","userNo":"9007199254740993","hotKeys":"00A10B"})")
                      .arg(b64(QStringLiteral("正文")), b64(QStringLiteral("<P>正文</P>")), folderNo));
        EXPECT_TRUE(errorCode.isEmpty());
        // A successful add expands the folder it went into, exactly once.
        EXPECT_EQ(expandedFolders, QStringList{folderNo});
        EXPECT_EQ(contentRowsText(contents(team)), reloadedContents(team));
        QString added;
        {
            // The new folder holds only this reply, so the first row located by folder number is
            // the one just added.
            MemTable all(contents(team));
            ASSERT_TRUE(all.Locate(QStringLiteral("cFolderNo"), folderNo));
            added = all.FieldByName(QStringLiteral("contentNo")).AsString();
            EXPECT_EQ(all.FieldByName(QStringLiteral("labelName")).AsString(), label);
        }
        // The added reply's hotkey puts one entry "<key>=00A10B" into the hotkey table.
        EXPECT_EQ(hotkeyKeys().filter(added), QStringList{added + QStringLiteral("=00A10B")});

        // Changed whole: another text, label and hotkey.
        ASSERT_TRUE(updateChatContent(QStringLiteral("新标签"), 5, added, b64(QStringLiteral("新正文 Abc")), QString(),
                                      b64(QStringLiteral("<P>新正文 Abc</P>")), QStringLiteral("1"), folderNo,
                                      QStringLiteral("改 & 名"), QStringLiteral("p1"), QStringLiteral("板块1"),
                                      QStringLiteral("00B20C"), contents(team), false));
        EXPECT_EQ(lastRequest().path, prefix + QStringLiteral("updateChatContent"));
        EXPECT_EQ(QString::fromUtf8(lastRequest().body),
                  QStringLiteral(R"({"labelName":"新标签","color":"5","userNo":"9007199254740993","contentNo":"%1","content":"%2","contentPath":"","contentHtml":"%3","cSort":"1","cFolderNo":"%4","cFolderName":"改 & 名","cPlateNo":"p1","cPlateName":"板块1","hotKeys":"00B20C"})")
                      .arg(added, b64(QStringLiteral("新正文 Abc")), b64(QStringLiteral("<P>新正文 Abc</P>")), folderNo));
        EXPECT_EQ(contentRowsText(contents(team)), reloadedContents(team));
        // The new code replaces the old one; the reply still has exactly one hotkey entry.
        EXPECT_EQ(hotkeyKeys().filter(added), QStringList{added + QStringLiteral("=00B20C")});

        // The hotkey alone: cleared.
        ASSERT_TRUE(updateChatHotKeys(kDemoUserId, k1, QStringLiteral("000000"), contents(team), false));
        EXPECT_EQ(QString::fromUtf8(lastRequest().body),
                  QStringLiteral(R"({"userNo":"9007199254740993","contentNo":"%1","hotKeys":"000000"})").arg(k1));
        EXPECT_TRUE(hotkeyKeys().filter(k1 + QLatin1Char('=')).isEmpty());
        EXPECT_EQ(contentRowsText(contents(team)), reloadedContents(team));

        // Order: down, then to the top; the local sorts follow the server.
        ASSERT_TRUE(moveChatContent(k1, b64(QStringLiteral("内容1")), QString(), b64(QStringLiteral("<P>内容1</P>")),
                                    QStringLiteral("1"), QStringLiteral("p1f1"), QStringLiteral("目录1"),
                                    QStringLiteral("p1"), QStringLiteral("板块1"), contents(team)));
        EXPECT_EQ(lastRequest().path, prefix + QStringLiteral("moveChatContent"));
        EXPECT_EQ(QString::fromUtf8(lastRequest().body),
                  QStringLiteral(R"({"userNo":"9007199254740993","contentNo":"%1","content":"%2","contentPath":"","contentHtml":"%3","cSort":"1","cFolderNo":"p1f1","cFolderName":"目录1","cPlateNo":"p1","cPlateName":"板块1"})")
                      .arg(k1, b64(QStringLiteral("内容1")), b64(QStringLiteral("<P>内容1</P>"))));
        EXPECT_EQ(storedOrder(store, QStringLiteral("p1f1")),
                  (QStringList{k2 + QStringLiteral(":1"), k1 + QStringLiteral(":2"), k3 + QStringLiteral(":3")}));
        // The table is left filtered to the folder, in sort order.
        QStringList shown;
        // The table is walked without turning its filter off, so this is the view the move left
        // behind: only folder p1f1, in the new order.
        for (contents(team).First(); !contents(team).Eof(); contents(team).Next())
            shown << contents(team).FieldByName(QStringLiteral("contentNo")).AsString();
        EXPECT_EQ(shown, (QStringList{k2, k1, k3}));
        EXPECT_EQ(contentRowsText(contents(team)), reloadedContents(team));

        // true means to the top. k3 goes to 1 and the others are renumbered after it: from k2:1,
        // k1:2, k3:3 to k3:1, k2:2, k1:3.
        ASSERT_TRUE(topOrBottomChatContent(true, k3, QStringLiteral("p1f1"), team));
        EXPECT_EQ(lastRequest().path, prefix + QStringLiteral("topOrBottomChatContent"));
        EXPECT_EQ(QString::fromUtf8(lastRequest().body),
                  QStringLiteral(R"({"contentNo":"%1","cFolderNo":"p1f1","top":"true"})").arg(k3));
        EXPECT_EQ(storedOrder(store, QStringLiteral("p1f1")),
                  (QStringList{k3 + QStringLiteral(":1"), k2 + QStringLiteral(":2"), k1 + QStringLiteral(":3")}));

        // Deletes: two replies at once, then the new folder with its reply.
        ASSERT_TRUE(delChatContent(k1 + QLatin1Char(',') + k2));
        EXPECT_EQ(lastRequest().path, prefix + QStringLiteral("delChatContent"));
        EXPECT_EQ(lastRequest().body, QByteArray("contentNo=") + k1.toLatin1() + "%2C" + k2.toLatin1());
        // Only k3 is left, and it keeps sort 1.
        EXPECT_EQ(storedOrder(store, QStringLiteral("p1f1")), QStringList{k3 + QStringLiteral(":1")});
        // Deleting the folder also removes its reply. Afterwards the store holds nothing that
        // names the folder.
        ASSERT_TRUE(delFolderInfo(folderNo));
        EXPECT_EQ(lastRequest().body, QByteArray("folderNo=") + folderNo.toLatin1());
        EXPECT_TRUE(storedOrder(store, folderNo).isEmpty());
        EXPECT_FALSE(snapshot(server, store).join(QLatin1Char(' ')).contains(folderNo));
        // No message was shown at any point in the run.
        EXPECT_EQ(sink.callCount(), 0);
    }
    // The library of the other user stayed as it was.
    EXPECT_EQ(LibraryStore::count(server, QStringLiteral("contents"), QStringLiteral("member")), 3);
}

// Typed names and labels reach SQLite exactly and come back so on a reload.
TEST_F(LibraryContentWritesTest, NamesAndLabelsArriveExactly)
{
    // These texts cover escaping (quote, backslash), control characters, sequences that look
    // percent-encoded (including the invalid "%ZZ" and a '+'), characters outside the Basic
    // Multilingual Plane, and a 3001-character name.
    const QString texts[] = {
        QStringLiteral("引号\"反斜杠\\"),
        QStringLiteral("行\r\n制表\t符"),
        QStringLiteral("a&b=c%20%ZZ+d"),
        QStringLiteral("表情😀👍"),
        QString(3000, QLatin1Char('x')) + QStringLiteral("长"),
    };
    for (const QString& text : texts) {
        // Only the first 20 characters are traced, so the long case does not flood the output.
        SCOPED_TRACE(qPrintable(text.left(20)));
        // A new folder in p2 is made each pass, named with the text. The reply is then added into
        // it with the same text as label, folder name and content.
        const QString folderNo =
            addFolderInfo(FolderBody(text, QStringLiteral("板块2"), QStringLiteral("p2")), folders(false));
        ASSERT_FALSE(folderNo.isEmpty());
        QString errorCode;
        ASSERT_TRUE(addChatContent(ContentBody(text, 1, b64(text), QString(), QString(), QStringLiteral("板块2"), text,
                                               QStringLiteral("p2"), folderNo, QStringLiteral("00C30D")),
                                   contents(false), errorCode));
        // Joined with newlines. The checks below are substring checks, so texts that hold CR LF
        // still match whole.
        const QString stored = snapshot(server, kDemo).join(QLatin1Char('\n'));
        // A folder row reads "F|folderNo|plateNo|folderName|sort", so this finds the name stored
        // exactly.
        EXPECT_TRUE(stored.contains(QStringLiteral("F|") + folderNo + QStringLiteral("|p2|") + text + QLatin1Char('|')));
        // A content row holds "…|folderNo|labelName|color|…". The color here is 1, so this finds
        // the label stored exactly.
        EXPECT_TRUE(stored.contains(QLatin1Char('|') + folderNo + QLatin1Char('|') + text + QStringLiteral("|1|")));
        EXPECT_EQ(folderRowsText(folders(false)), reloadedFolders(false));
        EXPECT_EQ(contentRowsText(contents(false)), reloadedContents(false));
    }
    EXPECT_EQ(sink.callCount(), 0);
}

// Quick phrases: added, changed by their key through the reply update (only
// the content changes locally), deleted with a key holding "&".
TEST_F(LibraryContentWritesTest, QuickPhrasesAreAddedChangedAndDeleted)
{
    for (const bool team : {false, true}) {
        SCOPED_TRACE(team ? "team" : "personal");
        session.teamLibrary = team;
        const QString store = team ? LibraryStore::kTeamStore : kDemo;
        // The count before the add, so exactly one new row can be expected.
        const int before = phrases(team).RecordCount();
        // The phrase body uses the fixed placeholders P0001/F0001 for plate and folder, as the
        // expected body shows.
        ASSERT_TRUE(addChatContentFast(PhraseBody(b64(QStringLiteral("马上处理"))), phrases(team)));
        EXPECT_EQ(QString::fromUtf8(lastRequest().body),
                  QStringLiteral(R"({"content":"%1","contentPath":"","contentHtml":"","cPlateName":"P0001","cFolderName":"F0001","cPlateNo":"P0001","cFolderNo":"F0001","userNo":"9007199254740993"})")
                      .arg(b64(QStringLiteral("马上处理"))));
        ASSERT_EQ(phrases(team).RecordCount(), before + 1);
        // The new phrase is the last row, so its key is read from there.
        phrases(team).Last();
        const QString key = phrases(team).FieldByName(QStringLiteral("contentNo")).AsString();
        EXPECT_EQ(phrases(team).FieldByName(QStringLiteral("content")).AsString(), QStringLiteral("马上处理"));

        // The trailing true updates by key, changing only the content locally. The phrase table is
        // the table passed in.
        ASSERT_TRUE(updateChatContent(QString(), 0, key, b64(QStringLiteral("稍后处理")), QString(), QString(),
                                      QStringLiteral("0"), QStringLiteral("F0001"), QStringLiteral("F0001"),
                                      QStringLiteral("P0001"), QStringLiteral("P0001"), QString(), phrases(team), true));
        ASSERT_TRUE(phrases(team).Locate(QStringLiteral("contentNo"), key));
        EXPECT_EQ(phrases(team).FieldByName(QStringLiteral("content")).AsString(), QStringLiteral("稍后处理"));
        // The reload goes to the server, so the change is proved stored, not only local.
        MemTable reloaded;
        ASSERT_TRUE(GetchatFastContent(reloaded, team));
        ASSERT_TRUE(reloaded.Locate(QStringLiteral("contentNo"), key));
        EXPECT_EQ(reloaded.FieldByName(QStringLiteral("content")).AsString(), QStringLiteral("稍后处理"));

        // A key holding '&' and '=' is put straight into the store, to test how the delete body
        // encodes it.
        ASSERT_TRUE(LibraryStore::addFastReply(server, store, QStringLiteral("a&b=c"), QStringLiteral("x")));
        ASSERT_TRUE(delChatContent(QStringLiteral("a&b=c")));
        // The form body percent-encodes '&' as %26 and '=' as %3D, so the key is not split into
        // extra form fields.
        EXPECT_EQ(lastRequest().body, QByteArray("contentNo=a%26b%3Dc"));
        EXPECT_FALSE(snapshot(server, store).join(QLatin1Char(' ')).contains(QStringLiteral("a&b=c")));
    }
    EXPECT_EQ(sink.callCount(), 0);
}

// A content-only update changes the content alone but still syncs the
// hotkey row: its hotkey row carries the new text.
TEST_F(LibraryContentWritesTest, AContentOnlyUpdateChangesTheContentAndSyncsTheHotkeyRow)
{
    // d1 is the only seeded reply with a hotkey, so its hotkey row can be checked.
    MemTable& table = contents(false);
    ASSERT_TRUE(table.Locate(QStringLiteral("contentNo"), QStringLiteral("d1")));
    const QString label = table.FieldByName(QStringLiteral("labelName")).AsString();
    const QString html = table.FieldByName(QStringLiteral("contentHtml")).AsString();
    // The trailing true makes a content-only update. The new label, color and HTML passed here
    // must not reach the row.
    ASSERT_TRUE(updateChatContent(QStringLiteral("别的标签"), 2, QStringLiteral("d1"), b64(QStringLiteral("只改内容")),
                                  QString(), b64(QStringLiteral("<P>只改内容</P>")), QStringLiteral("1"),
                                  QStringLiteral("p1f1"), QStringLiteral("目录1"), QStringLiteral("p1"),
                                  QStringLiteral("板块1"), QStringLiteral("117400"), table, true));
    ASSERT_TRUE(table.Locate(QStringLiteral("contentNo"), QStringLiteral("d1")));
    EXPECT_EQ(table.FieldByName(QStringLiteral("content")).AsString(), QStringLiteral("只改内容"));
    EXPECT_EQ(table.FieldByName(QStringLiteral("labelName")).AsString(), label);
    EXPECT_EQ(table.FieldByName(QStringLiteral("contentHtml")).AsString(), html);
    // The hotkey data is shared, so it is read under its lock.
    std::lock_guard<std::mutex> lock(dm.HotkeyContentLock);
    MemTable hot(dm.HotkeyContentData);
    int found = 0;
    for (hot.First(); !hot.Eof(); hot.Next()) {
        if (hot.FieldByName(QStringLiteral("contentNo")).AsString() == QLatin1String("d1")) {
            ++found;
            EXPECT_EQ(hot.FieldByName(QStringLiteral("content")).AsString(), QStringLiteral("只改内容"));
        }
    }
    // Exactly one row: the sync replaced d1's hotkey row instead of adding a second one.
    EXPECT_EQ(found, 1);
}

// A reply the server sends with pinyin in mixed case is still found by the
// search, which looks for upper case.
TEST_F(LibraryContentWritesTest, MixedCasePinyinFromTheServerIsStillFound)
{
    // A scripted server row whose full pinyin is in mixed case ("niHao", "ShiJie") and whose
    // initials are in lower case.
    const QByteArray row =
        R"({"labelName":"你好","color":"1","contentNo":"mx1","cSort":9,"content":")" + b64(QStringLiteral("世界")).toLatin1()
        + R"(","contentHtml":"","contentPath":"","modifyDate":"","cFolderName":"目录1","cPlateName":"板块1",)"
          R"("cPlateNo":"p1","cFolderNo":"p1f1","labelNamePinyin":"niHao","contentPinyin":"ShiJie",)"
          R"("labelNamePinyinHead":"nh","contentPinyinHead":"sj","hotKeys":""})";
    // The add pass creates mx1; the update pass then works on that same row.
    for (const char* route : {"chat/addChatContent", "chat/updateChatContent"}) {
        SCOPED_TRACE(route);
        MemTable& table = contents(false);
        // Before the update, the label pinyin is overwritten with "old". The searches can then
        // only succeed if the update replaced those fields with the ones in the reply.
        if (QByteArray(route).contains("update")) {
            table.SetFiltered(false);
            ASSERT_TRUE(table.Locate(QStringLiteral("contentNo"), QStringLiteral("mx1")));
            table.Edit();
            for (const char* f : {"labelNamePinyin", "labelNamePinyinHead"})
                table.FieldByName(QLatin1String(f)).SetString(QStringLiteral("old"));
            table.Post();
        }
        // The scripted body has code "200" and a data array holding the one row, so the routine
        // takes that row as the server's result.
        scriptReply(QLatin1String(route), R"({"code":"200","data":[)" + row + R"(],"success":true})");
        QString errorCode;
        if (QByteArray(route).contains("add")) {
            // std::nullopt sends no hotkey value.
            ASSERT_TRUE(addChatContent(ContentBody(QStringLiteral("你好"), 1, b64(QStringLiteral("世界")), QString(),
                                                   QString(), QStringLiteral("板块1"), QStringLiteral("目录1"),
                                                   QStringLiteral("p1"), QStringLiteral("p1f1"), std::nullopt),
                                       table, errorCode));
        } else {
            ASSERT_TRUE(updateChatContent(QStringLiteral("你好"), 1, QStringLiteral("mx1"), b64(QStringLiteral("世界")),
                                          QString(), QString(), QStringLiteral("9"), QStringLiteral("p1f1"),
                                          QStringLiteral("目录1"), QStringLiteral("p1"), QStringLiteral("板块1"),
                                          QString(), table, false));
        }
        // Each search term is in upper case: full pinyin and initials, for both the label and the
        // content.
        for (const char* word : {"NIHAO", "NH", "SHIJIE", "SJ"}) {
            // Each search works on its own view, so the filter is not left on the table.
            MemTable view(table);
            view.SetFilter(BuildMultiWordFilter(QLatin1String(word)));
            view.SetFiltered(true);
            EXPECT_TRUE(view.Locate(QStringLiteral("contentNo"), QStringLiteral("mx1"))) << word;
        }
    }
}

// Hotkey codes of a returned row: kept only when they are six hex digits
// other than "000000"; a changed row replaces the old one.
TEST_F(LibraryContentWritesTest, TheHotkeyTableKeepsOnlyRealCodes)
{
    // Only the first case is six hex digits other than "000000". The others are the clear code,
    // empty, too short (3 and 5) and too long (7).
    const struct {
        const char* code;
        bool kept;
    } cases[] = {{"00A10B", true}, {"000000", false}, {"", false}, {"ABC", false}, {"00A10", false}, {"00A10BC", false}};
    // Builds a 200 reply holding reply d2 with the given hotkey, as the server would return it
    // after the change.
    const auto rowWith = [](const QByteArray& code) {
        return R"({"code":"200","data":[{"labelName":"标签2","color":"1","contentNo":"d2","cSort":2,"content":")"
            + b64(QStringLiteral("内容2")).toLatin1()
            + R"(","contentHtml":"","contentPath":"","modifyDate":"","cFolderName":"目录1","cPlateName":"板块1",)"
              R"("cPlateNo":"p1","cFolderNo":"p1f1","hotKeys":")"
            + code + R"("}]})";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // First it gets a code, then the one of the case, which replaces it.
        scriptReply(QStringLiteral("chat/updateChatHotKeys"), rowWith("00FFFF"));
        ASSERT_TRUE(updateChatHotKeys(kDemoUserId, QStringLiteral("d2"), QStringLiteral("00FFFF"), contents(false), false));
        // ASSERT, since the check that follows would mean nothing without this entry.
        ASSERT_EQ(hotkeyKeys().filter(QStringLiteral("d2=")), QStringList{QStringLiteral("d2=00FFFF")});
        scriptReply(QStringLiteral("chat/updateChatHotKeys"), rowWith(c.code));
        ASSERT_TRUE(updateChatHotKeys(kDemoUserId, QStringLiteral("d2"), QLatin1String(c.code), contents(false), false));
        EXPECT_EQ(hotkeyKeys().filter(QStringLiteral("d2=")),
                  c.kept ? QStringList{QStringLiteral("d2=") + QLatin1String(c.code)} : QStringList());
    }
}

// What a refusal shows, and that it changes no table.
TEST_F(LibraryContentWritesTest, RefusalsShowTheServersTextAndChangeNothing)
{
    // Both bodies carry code 500 with a short "msg" and a long "message". Only "success" differs,
    // so each case shows which text a routine picks.
    const QByteArray successTrue = R"({"code":"500","msg":"短","message":"长","success":true})";
    const QByteArray successFalse = R"({"code":"500","msg":"短","message":"长","success":false})";
    // Each case names the route to refuse, its reply, the call, and the message function, text and
    // image index the client must use.
    struct Case {
        const char* what;
        QString route;
        QByteArray reply;
        std::function<bool()> call;
        const char* function;
        const char* text;
        int image;
    };
    // Shared with the add calls, which write the server's error code here.
    QString errorCode;
    MemTable& table = contents(false);
    const auto addReply = [&] {
        return addChatContent(ContentBody(QStringLiteral("x"), 1, b64(QStringLiteral("y")), QString(), QString(),
                                          QStringLiteral("板块1"), QStringLiteral("目录1"), QStringLiteral("p1"),
                                          QStringLiteral("p1f1"), std::nullopt),
                              table, errorCode);
    };
    const auto moveReply = [&] {
        return moveChatContent(QStringLiteral("d1"), QString(), QString(), QString(), QStringLiteral("1"),
                               QStringLiteral("p1f1"), QStringLiteral("目录1"), QStringLiteral("p1"),
                               QStringLiteral("板块1"), table);
    };
    const auto movePlate = [&] { return movePlateInfo(QStringLiteral("p1"), QStringLiteral("x"), QStringLiteral("1")); };
    const auto addPhrase = [&] { return addChatContentFast(PhraseBody(b64(QStringLiteral("z"))), phrases(false)); };
    const auto update = [&] {
        return updateChatContent(QStringLiteral("x"), 1, QStringLiteral("d1"), b64(QStringLiteral("y")), QString(),
                                 QString(), QStringLiteral("1"), QStringLiteral("p1f1"), QStringLiteral("目录1"),
                                 QStringLiteral("p1"), QStringLiteral("板块1"), QString(), table, false);
    };
    // The choice of text depends on the routine. An add with success true shows "短" and with
    // success false shows "长"; a reply move or plate move with success false shows "短". The
    // quick-phrase add uses a dialog with image 0; the others use a message with image 2.
    const Case cases[] = {
        {"add, success true", "chat/addChatContent", successTrue, addReply, "ShowMsgSync", "短", 2},
        {"add, success false", "chat/addChatContent", successFalse, addReply, "ShowMsgSync", "长", 2},
        {"update, success false", "chat/updateChatContent", successFalse, update, "ShowMsgSync", "长", 2},
        {"reply move", "chat/moveChatContent", successFalse, moveReply, "ShowMsgSync", "短", 2},
        {"plate move", "chat/movePlateInfo", successFalse, movePlate, "ShowMsgSync", "短", 2},
        {"phrase, success true", "chat/addChatContentFast", successTrue, addPhrase, "ShowMsgDialog", "短", 0},
        {"phrase, success false", "chat/addChatContentFast", successFalse, addPhrase, "ShowMsgDialog", "长", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before the call, so a refused write can be shown to leave every reply row as it
        // was.
        const QStringList before = contentRowsText(table);
        const int phrasesBefore = phrases(false).TotalRowCount();
        // Cleared so that the call under test must show exactly one message.
        sink.clear();
        scriptReply(c.route, c.reply);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(contentRowsText(table), before);
        EXPECT_EQ(phrases(false).TotalRowCount(), phrasesBefore);
        const QList<RecordingMessageSink::Call> calls = sink.calls();
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].function, QLatin1String(c.function));
        EXPECT_EQ(calls[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(calls[0].imageIndex, c.image);
        // Only the dialog form carries a title, button captions and kinds; these are checked as
        // well.
        if (calls[0].function == QLatin1String("ShowMsgDialog")) {
            EXPECT_EQ(calls[0].title, QStringLiteral("Velquora"));
            EXPECT_EQ(calls[0].captions, QStringLiteral("取消,确定"));
            EXPECT_EQ(calls[0].kinds, QStringLiteral("1"));
        }
    }
    // The error code of an add comes back.
    scriptReply(QStringLiteral("chat/addChatContent"), R"({"code":"500","message":"满了","errorCode":"E42","success":false})");
    EXPECT_FALSE(addReply());
    EXPECT_EQ(errorCode, QStringLiteral("E42"));

    // A refused drag: true, not moved, its table untouched, icon 1.
    sink.clear();
    // A refused drag gets its own case because its result and icon differ from the other refusals.
    scriptReply(QStringLiteral("chat/dragMoveContent"), R"({"code":"500","msg":"不行","success":false})");
    MemTable result;
    // The result table gets the reply row layout and starts empty, so any row found later came
    // from the drag.
    RebuildDataSet(result, QString::fromLatin1(TChatContentRow));
    // Preset to true, so the check below proves the refusal sets it to false.
    bool moved = true;
    // Even when refused, the drag returns true. Only "moved" and the empty result show the
    // refusal.
    EXPECT_TRUE(dragMoveContent(QStringLiteral("d1"), QStringLiteral("d2"), QString(), result, moved));
    EXPECT_FALSE(moved);
    EXPECT_EQ(result.RecordCount(), 0);
    ASSERT_EQ(sink.callCount(), 1);
    // Icon 1, where the other refusals use 2.
    EXPECT_EQ(sink.calls()[0].imageIndex, 1);
}

// Hostile replies to an add and an update: the routine's result, no crash,
// and never a half-changed row.
TEST_F(LibraryContentWritesTest, HostileRepliesChangeNoRowHalfway)
{
    // The row mixes a content that is not Base64 ("@@@"), an encoded HTML value, a five-character
    // hotkey and an unknown "surprise" member. The routine must still store the row whole.
    const QByteArray goodRow = R"({"labelName":"坏","color":"1","contentNo":"d1","cSort":7,"content":"@@@",)"
                               R"("contentHtml":"PGltZyBzcmM9Imh0dHA6Ly94LnRlc3QvLi4vLi4vZXRjL3Bhc3N3ZCI+",)"
                               R"("contentPath":"","modifyDate":"","cFolderName":"目录1","cPlateName":"板块1",)"
                               R"("cPlateNo":"p1","cFolderNo":"p1f1","hotKeys":"12345","surprise":{"a":[1,2]}})";
    // One expected result holds for both the add and the update of a case.
    struct Case {
        const char* what;
        Failure failure;
        bool result; // of the add and the update
    };
    // Builds a 200 reply with the given body, the same as scriptReply does.
    const auto status = [](const QByteArray& body) {
        Failure f;
        f.kind = FailureKind::Status;
        f.status = 200;
        f.body = body;
        return f;
    };
    // These failure kinds come from the server before any envelope is parsed: an empty 500, an
    // HTML error page, a not-signed-in reply and an error-code 500.
    Failure empty;
    empty.kind = FailureKind::Http500Empty;
    Failure html;
    html.kind = FailureKind::HtmlErrorPage;
    Failure notSignedIn;
    notSignedIn.kind = FailureKind::NotSignedIn;
    Failure error500;
    error500.kind = FailureKind::ErrorCode500;
    // The four transport failures make both routines return false. A 200 envelope with null,
    // empty, odd or unparsable data still returns true, but must leave the tables untouched.
    const Case cases[] = {
        {"empty", empty, false},
        {"HTML page", html, false},
        {"not signed in", notSignedIn, false},
        {"errorCode 500", error500, false},
        {"code 200 as a number, data null", status(R"({"code":200,"data":null,"success":true})"), true},
        {"data empty text", status(R"({"code":"200","data":""})"), true},
        {"data []", status(R"({"code":"200","data":[]})"), true},
        {"data {}", status(R"({"code":"200","data":{}})"), true},
        {"data \"null\"", status(R"({"code":"200","data":"null"})"), true},
        {"data a number", status(R"({"code":"200","data":7})"), true},
        {"data not JSON", status(R"x({"code":"200","data":"[{\"a\":"})x"), true},
        {"a sort that is no number", status(R"({"code":"200","data":[{"contentNo":"d1","cSort":"abc","labelName":"坏"}]})"), true},
        {"a bad row", status(R"({"code":"200","data":[)" + goodRow + "]}"), true},
    };
    MemTable& table = contents(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expandedFolders.clear();
        // Each case is tried on the add and then on the update, against the same table.
        for (const bool add : {true, false}) {
            SCOPED_TRACE(add ? "add" : "update");
            // The rows and hotkeys before the call; every case except the bad row must leave both
            // unchanged.
            const QStringList before = contentRowsText(table);
            const QStringList hotBefore = hotkeyKeys();
            // The failure is set on the route of the call about to be made, so the next request
            // that route receives gets it.
            server.failNext(add ? QStringLiteral("/api/chat/addChatContent") : QStringLiteral("/api/chat/updateChatContent"),
                            c.failure);
            QString errorCode;
            const bool result = add
                ? addChatContent(ContentBody(QStringLiteral("x"), 1, b64(QStringLiteral("y")), QString(), QString(),
                                             QStringLiteral("板块1"), QStringLiteral("目录1"), QStringLiteral("p1"),
                                             QStringLiteral("p1f1"), std::nullopt),
                                 table, errorCode)
                : updateChatContent(QStringLiteral("x"), 1, QStringLiteral("d1"), b64(QStringLiteral("y")), QString(),
                                    QString(), QStringLiteral("1"), QStringLiteral("p1f1"), QStringLiteral("目录1"),
                                    QStringLiteral("p1"), QStringLiteral("板块1"), QString(), table, false);
            EXPECT_EQ(result, c.result);
            const QStringList after = contentRowsText(table);
            // Except for the bad row, no case may change a row or a hotkey, or expand a folder. A
            // folder is expanded only when a row comes back.
            if (QByteArray(c.what) != "a bad row") {
                EXPECT_EQ(after, before);
                EXPECT_EQ(hotkeyKeys(), hotBefore);
                EXPECT_TRUE(expandedFolders.isEmpty());
                continue;
            }
            // The bad row, whole: its picture confined to tmp, its 5-character
            // hotkey kept out of the hotkey table.
            MemTable all(table);
            all.SetFiltered(false);
            int bad = 0;
            for (all.First(); !all.Eof(); all.Next()) {
                if (all.FieldByName(QStringLiteral("labelName")).AsString() != QStringLiteral("坏"))
                    continue;
                ++bad;
                EXPECT_EQ(all.FieldByName(QStringLiteral("contentNo")).AsString(), QStringLiteral("d1"));
                EXPECT_EQ(all.FieldByName(QStringLiteral("cFolderNo")).AsString(), QStringLiteral("p1f1"));
                EXPECT_EQ(all.FieldByName(QStringLiteral("hotKeys")).AsString(), QStringLiteral("12345"));
                const QString localHtml = all.FieldByName(QStringLiteral("contentHtml")).AsString();
                EXPECT_FALSE(localHtml.contains(QLatin1String(".."))) << qPrintable(localHtml);
            }
            // The add pass adds a row keyed d1 and labelled 坏. The update pass then changes the
            // seeded d1 to the same label, so two such rows exist.
            EXPECT_EQ(bad, add ? 1 : 2); // the added row, then the updated one too
            // The five-character hotkey stays in the row but never reaches the hotkey table. d1's
            // old entry is also gone, because its row was replaced.
            EXPECT_TRUE(hotkeyKeys().filter(QStringLiteral("d1=")).isEmpty());
        }
    }
}

// The server, whatever the client: a member without the team-edit right,
// another user's keys and another user's userNo are refused and nothing is
// written; malformed bodies too.
TEST_F(LibraryContentWritesTest, TheServerRefusesWritesOutsideTheUsersRights)
{
    // Each write gives a route, a body with placeholders, and whether it goes as JSON or as a
    // form.
    struct Write {
        const char* route;
        QByteArray body; // %USER% is the body's userNo, %C% a reply key, %F% a folder key, %Q% a phrase key
        bool json;
    };
    // One entry per write route. Phrases are changed and deleted through the reply routes, using a
    // phrase key.
    const Write writes[] = {
        {"addFolderInfo", R"({"userNo":"%USER%","folderName":"n","fPlateName":"x","fPlateNo":"%P%"})", true},
        {"updateFolderInfo", R"({"userNo":"%USER%","folderNo":"%F%","folderName":"n","fPlateNo":"p1","fPlateName":"x","fSort":"1"})", true},
        {"delFolderInfo", "folderNo=%F%", false},
        {"moveFolderInfo", R"({"userNo":"%USER%","folderNo":"%F%","folderName":"n","fPlateNo":"p1","fPlateName":"x","fSort":"1"})", true},
        {"addChatContent", R"({"labelName":"l","color":"1","content":"","contentPath":"","contentHtml":"","cPlateName":"x","cFolderName":"x","cPlateNo":"p1","cFolderNo":"%F%","userNo":"%USER%"})", true},
        {"addChatContentFast", R"({"content":"YQ==","contentPath":"","contentHtml":"","cPlateName":"P0001","cFolderName":"F0001","cPlateNo":"P0001","cFolderNo":"F0001","userNo":"%USER%"})", true},
        {"updateChatContent", R"({"labelName":"l","color":"1","userNo":"%USER%","contentNo":"%C%","content":"YQ==","contentPath":"","contentHtml":"","cSort":"1","cFolderNo":"%F%","cFolderName":"x","cPlateNo":"p1","cPlateName":"x","hotKeys":""})", true},
        {"updateChatContent", R"({"labelName":"","color":"0","userNo":"%USER%","contentNo":"%Q%","content":"YQ==","contentPath":"","contentHtml":"","cSort":"0","cFolderNo":"F0001","cFolderName":"F0001","cPlateNo":"P0001","cPlateName":"P0001","hotKeys":""})", true},
        {"updateChatHotKeys", R"({"userNo":"%USER%","contentNo":"%C%","hotKeys":"00A10B"})", true},
        {"delChatContent", "contentNo=%C%", false},
        {"delChatContent", "contentNo=%Q%", false},
        {"moveChatContent", R"({"userNo":"%USER%","contentNo":"%C%","content":"","contentPath":"","contentHtml":"","cSort":"1","cFolderNo":"%F%","cFolderName":"x","cPlateNo":"p1","cPlateName":"x"})", true},
        {"topOrBottomChatContent", R"({"contentNo":"%C%","cFolderNo":"%F%","top":"false"})", true},
    };
    // A signed-in user, the userNo that user puts in bodies, which library is targeted, and the
    // keys that user tries to use.
    struct Who {
        const char* what;
        const char* user;
        const char* userNo;
        bool team;
        const char* contentKey;
        const char* phraseKey;
        bool userNoOnly; // only the routes with a userNo are refused
    };
    // Three cases: a member of the team library who may only query; a member using the demo user's
    // keys in the personal routes; and the demo user's token with the member's userNo.
    const Who whos[] = {
        {"a query-only member in the team library", "member", "10002", true, "t1", "q1", false},
        {"another user's keys", "member", "10002", false, "d1", "dq1", false},
        {"another user's userNo", "demo", "10002", false, "d1", "dq1", true},
    };
    // Keys of demo's library alone.
    ASSERT_TRUE(LibraryStore::addPlate(server, kDemo, QStringLiteral("demo-p"), QStringLiteral("别人的"), 9));
    ASSERT_TRUE(LibraryStore::addFolder(server, kDemo, QStringLiteral("p1f2x"), QStringLiteral("p1"),
                                        QStringLiteral("别人的"), 9));
    for (const Who& who : whos) {
        SCOPED_TRACE(who.what);
        // Switching the token changes whose library the server acts on.
        signIn(who.user, QString::fromLatin1(who.userNo));
        // True only for the second case, the member using the demo user's keys.
        const bool foreignKeys = !who.team && !who.userNoOnly;
        for (const Write& w : writes) {
            SCOPED_TRACE(w.route);
            // For the userNo case, bodies without a userNo (the form deletes and topOrBottom) are
            // skipped, since nothing in them names the wrong user.
            if (who.userNoOnly && !w.body.contains("%USER%"))
                continue;
            // Another user's keys: only the writes that name one.
            if (foreignKeys && !w.body.contains("%C%") && !w.body.contains("%F%") && !w.body.contains("%Q%")
                && !w.body.contains("%P%"))
                continue;
            QByteArray body = w.body;
            // Placeholders are replaced with the case's own userNo, reply key and phrase key.
            body.replace("%USER%", who.userNo).replace("%C%", who.contentKey).replace("%Q%", who.phraseKey);
            // Another user's folder: "p1f1" exists in every store, so a key of demo's only.
            body.replace("%F%", foreignKeys ? "p1f2x" : "p1f1").replace("%P%", foreignKeys ? "demo-p" : "p1");
            // All three stores are captured, so a write that lands in any library, not only the
            // target one, is caught.
            const QStringList before[] = {snapshot(server, kDemo), snapshot(server, QStringLiteral("member")),
                                          snapshot(server, LibraryStore::kTeamStore)};
            // The raw post bypasses the client routines, so the server's own checks are what is
            // tested. TeamPath picks the team or personal route.
            const QString reply = BlockingHttpPost(TeamPath(QStringLiteral("chat/") + QLatin1String(w.route), who.team),
                                                   QString::fromUtf8(body), w.json, false);
            // The envelope is read by field names, with "success" read as a boolean.
            const TApiEnvelope env(reply, QStringLiteral("code;msg;message;success:B"));
            // The code must not be "200"; the reply is printed if it is.
            EXPECT_NE(env.code(), QStringLiteral("200")) << qPrintable(reply);
            EXPECT_FALSE(env.success());
            EXPECT_FALSE(env.msg().isEmpty());
            EXPECT_FALSE(env.message().isEmpty());
            if (who.team)
                EXPECT_EQ(env.msg(), QStringLiteral("没有操作[团队话术]权限！"));
            EXPECT_EQ(snapshot(server, kDemo), before[0]);
            EXPECT_EQ(snapshot(server, QStringLiteral("member")), before[1]);
            EXPECT_EQ(snapshot(server, LibraryStore::kTeamStore), before[2]);
        }
    }
}

// Bodies the server must not take: nothing written.
TEST_F(LibraryContentWritesTest, TheServerRefusesBrokenBodies)
{
    // Each body breaks one rule: its syntax, its shape, a missing or mistyped member, a folder
    // that belongs to another plate, an unknown folder, content that is not Base64, a
    // seven-character hotkey, direction "2", a key list with one unknown key or with no keys, or a
    // name of 2 MiB.
    const struct {
        const char* what;
        const char* route;
        QByteArray body;
        bool json;
    } cases[] = {
        {"malformed JSON", "addChatContent", R"({"labelName":"l",)", true},
        {"an array", "addFolderInfo", R"([{"userNo":"9007199254740993","folderName":"n","fPlateName":"x","fPlateNo":"p1"}])", true},
        {"a member missing", "addFolderInfo", R"({"userNo":"9007199254740993","folderName":"n","fPlateName":"x"})", true},
        {"a number for a text", "updateChatHotKeys", R"({"userNo":"9007199254740993","contentNo":"d1","hotKeys":123456})", true},
        {"a folder of another plate", "addChatContent", R"({"labelName":"l","color":"1","content":"","contentPath":"","contentHtml":"","cPlateName":"x","cFolderName":"x","cPlateNo":"p2","cFolderNo":"p1f1","userNo":"9007199254740993"})", true},
        {"an unknown folder", "moveFolderInfo", R"({"userNo":"9007199254740993","folderNo":"nope","folderName":"n","fPlateNo":"p1","fPlateName":"x","fSort":"1"})", true},
        {"no Base64", "addChatContent", R"({"labelName":"l","color":"1","content":"**not base64**","contentPath":"","contentHtml":"","cPlateName":"x","cFolderName":"x","cPlateNo":"p1","cFolderNo":"p1f1","userNo":"9007199254740993"})", true},
        {"a 7-character hotkey", "updateChatHotKeys", R"({"userNo":"9007199254740993","contentNo":"d1","hotKeys":"1234567"})", true},
        {"a bad direction", "moveChatContent", R"({"userNo":"9007199254740993","contentNo":"d1","content":"","contentPath":"","contentHtml":"","cSort":"2","cFolderNo":"p1f1","cFolderName":"x","cPlateNo":"p1","cPlateName":"x"})", true},
        {"one unknown key of two", "delChatContent", "contentNo=d1%2Cnope", false},
        {"an empty key list", "delChatContent", "contentNo=%2C", false},
        {"a huge body", "addFolderInfo",
         R"({"userNo":"9007199254740993","folderName":")" + QByteArray(2 * 1024 * 1024, 'a') + R"(","fPlateName":"x","fPlateNo":"p1"})", true},
    };
    // All are sent to the personal routes as the signed-in demo user, so only the body is at
    // fault.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The store before each post. A refused body must leave the store equal to it, and for the
        // delete that includes d1, the key that does exist.
        const QStringList before = snapshot(server, kDemo);
        const QString reply =
            BlockingHttpPost(QStringLiteral("chat/") + QLatin1String(c.route), QString::fromUtf8(c.body), c.json, false);
        const TApiEnvelope env(reply, QStringLiteral("code;msg;message;success:B"));
        // Only the first 300 characters of the reply are printed, since the 2 MiB case could echo
        // a large body.
        EXPECT_NE(env.code(), QStringLiteral("200")) << qPrintable(reply.left(300));
        EXPECT_EQ(snapshot(server, kDemo), before);
    }
}

// A reply moved up twice ends first; top and bottom renumber from 1.
TEST_F(LibraryContentWritesTest, AReplyMovedUpTwiceEndsFirst)
{
    MemTable& table = contents(false);
    // Direction "0" moves up one place. d3 goes from 3 to 2 on the first call and from 2 to 1 on
    // the second; d1 and d2 shift down to 2 and 3.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(moveChatContent(QStringLiteral("d3"), QString(), QString(), QString(), QStringLiteral("0"),
                                    QStringLiteral("p1f1"), QStringLiteral("目录1"), QStringLiteral("p1"),
                                    QStringLiteral("板块1"), table));
    EXPECT_EQ(storedOrder(kDemo, QStringLiteral("p1f1")),
              (QStringList{QStringLiteral("d3:1"), QStringLiteral("d1:2"), QStringLiteral("d2:3")}));
    EXPECT_EQ(contentRowsText(table), reloadedContents(false));
    // At the top already: the request goes, nothing changes.
    ASSERT_TRUE(moveChatContent(QStringLiteral("d3"), QString(), QString(), QString(), QStringLiteral("0"),
                                QStringLiteral("p1f1"), QStringLiteral("目录1"), QStringLiteral("p1"),
                                QStringLiteral("板块1"), table));
    EXPECT_EQ(contentRowsText(table), reloadedContents(false));
    // false means to the bottom. d3 goes to 3, and d1 and d2 are renumbered 1 and 2.
    ASSERT_TRUE(topOrBottomChatContent(false, QStringLiteral("d3"), QStringLiteral("p1f1"), false));
    EXPECT_EQ(storedOrder(kDemo, QStringLiteral("p1f1")),
              (QStringList{QStringLiteral("d1:1"), QStringLiteral("d2:2"), QStringLiteral("d3:3")}));
}

// A write holds the thread in a loop where timers still fire but user input
// waits: a click made during a slowed write runs nothing until it is over.
TEST_F(LibraryContentWritesTest, AWriteLetsTimersRunButHoldsClicksBack)
{
    // The label names the command the click would run.
    QPushButton button(QStringLiteral("命令"));
    button.resize(120, 40);
    button.show();
    // The window must be shown and exposed, so that a native window handle exists to queue input
    // on.
    ASSERT_TRUE(waitFor([&] { return button.windowHandle() && button.windowHandle()->isExposed(); }, 5000));
    int commands = 0;
    // Counts how many times the click's command ran, and when.
    QObject::connect(&button, &QPushButton::clicked, [&] { ++commands; });

    // The next updateFolderInfo reply is held back 1500 ms, long enough for both timers below to
    // fire while the write still waits.
    Failure slow;
    slow.kind = FailureKind::Delay;
    slow.delayMs = 1500;
    server.failNext(QStringLiteral("/api/chat/updateFolderInfo"), slow);
    bool timerFired = false;
    // Starts at -1, so a 0 afterwards proves the inner timer ran and saw no command.
    int commandsDuringWrite = -1;
    // 200 ms into the wait, a press and a release are queued through the window system interface.
    // They wait in the queue as real input does, instead of going straight to the button.
    QTimer::singleShot(200, [&] {
        timerFired = true;
        QWindow* window = button.windowHandle();
        const QPointF at(60, 20);
        const QPointF global = window->mapToGlobal(at.toPoint());
        QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::DefaultDelivery>(
            window, at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, Qt::NoModifier,
            Qt::MouseEventNotSynthesized);
        QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::DefaultDelivery>(
            window, at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, Qt::NoModifier,
            Qt::MouseEventNotSynthesized);
        // Later jobs of the wait still see no command run.
        QTimer::singleShot(300, [&] { commandsDuringWrite = commands; });
    });
    // This call blocks until the delayed reply arrives; both timers fire inside that wait.
    ASSERT_TRUE(updateFolderInfo(QStringLiteral("p1f1"), QStringLiteral("慢"), QStringLiteral("p1"), QStringLiteral("板块1"),
                                 QStringLiteral("1"), folders(false)));
    // The timer ran while the write was blocking, so the wait processes timer events.
    EXPECT_TRUE(timerFired);
    EXPECT_EQ(commandsDuringWrite, 0);
    // The click has still not run when the write returns. The held-back input is delivered only by
    // a later event loop.
    EXPECT_EQ(commands, 0);
    // Afterwards the click is delivered: it was real, only held back.
    EXPECT_TRUE(waitFor([&] { return commands == 1; }, 5000));
}

} // namespace
