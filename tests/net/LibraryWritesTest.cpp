// Plate writes against the local API server: what each routine sends, what
// it changes in the tables, and what the server allows.

#include "LocalApiTest.h"
#include "core/Gcommon.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/LibraryRows.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "net/LibraryWrites.h"
#include "RecordingMessageSink.h"
#include "TestEnv.h"
#include "DevServer.h"
#include "Db.h"
#include "LibraryApi.h"
#include "SessionApi.h"

#include <QFile>

#include <gtest/gtest.h>

using devserver::DevServer;
using devserver::LibraryStore;
using devserver::RecordedRequest;
using devserver::SessionStore;

namespace {

// Fixture for plate writes. The personal (demo), team and member stores each get plates p1 to p3
// with sorts 1 to 3 and one folder each. After signing in as demo, both local plate tables are
// filled from SQLite, so each test can compare them with the server.
struct LibraryWritesTest : LocalApiTest {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        LibraryStore::install(server);
        for (const QString& store : {QStringLiteral("demo"), LibraryStore::kTeamStore, QStringLiteral("member")}) {
            LibraryStore::clearLibrary(server, store);
            for (int i = 1; i <= 3; ++i) {
                const QString p = QStringLiteral("p%1").arg(i);
                ASSERT_TRUE(LibraryStore::addPlate(server, store, p, QStringLiteral("板块%1").arg(i), i));
                ASSERT_TRUE(LibraryStore::addFolder(server, store, p + QStringLiteral("f"), p, QStringLiteral("目录"), 1));
            }
        }
        signIn("demo", kDemoUserId);
        // Mirroring makes the local tables start equal to the stored rows, which is what the
        // local(table) == stored(store) checks rely on.
        mirror(LibraryStore::kTeamStore, dm.cdsPlate_Team);
        mirror(QStringLiteral("demo"), dm.cdsPlate);
    }

    // The token's user and the userId in the session are set apart. This lets a case sign in as
    // one user while sending another user's userNo.
    void signIn(const char* user, const QString& userId)
    {
        session.token = SessionStore::issueToken(server, QString::fromLatin1(user));
        session.user = Tusrinfo();
        session.user.userId = userId;
    }

    // The plates of a store as SQLite holds them: "key:name:sort" by key.
    QStringList stored(const QString& store)
    {
        // The database lock is held for the whole statement walk.
        auto lock = server.db().lock();
        devserver::Statement s =
            server.db().prepare("SELECT plate_no, name, sort FROM plates WHERE store = ?1 ORDER BY plate_no");
        s.bind(1, store);
        QStringList rows;
        while (s.step())
            rows << s.text(0) + QLatin1Char(':') + s.text(1) + QLatin1Char(':') + QString::number(s.int64(2));
        return rows;
    }

    int storedFolders(const QString& store)
    {
        return LibraryStore::count(server, QStringLiteral("folders"), store);
    }

    // A plate table filled from SQLite, as a load would.
    void mirror(const QString& store, MemTable& table)
    {
        // The table is rebuilt from the TChatPlateRow layout before rows are appended. Each stored
        // row is split on ':', so plate names here must hold no colon.
        RebuildDataSet(table, QString::fromLatin1(TChatPlateRow));
        for (const QString& row : stored(store)) {
            const QStringList f = row.split(QLatin1Char(':'));
            table.Append();
            table.FieldByName(QStringLiteral("plateNo")).SetString(f[0]);
            table.FieldByName(QStringLiteral("name")).SetString(f[1]);
            table.FieldByName(QStringLiteral("sort")).SetInteger(f[2].toInt());
            table.Post();
        }
    }

    // Takes the table by value and clears the filter so hidden rows count too. The sort makes the
    // check independent of row order.
    static QStringList local(MemTable table)
    {
        QStringList rows;
        table.SetFiltered(false);
        for (table.First(); !table.Eof(); table.Next())
            rows << table.FieldByName(QStringLiteral("plateNo")).AsString() + QLatin1Char(':')
                    + table.FieldByName(QStringLiteral("name")).AsString() + QLatin1Char(':')
                    + QString::number(table.FieldByName(QStringLiteral("sort")).AsInteger());
        rows.sort();
        return rows;
    }

    // A default RecordedRequest comes back when nothing was sent.
    RecordedRequest lastRequest() const
    {
        const QList<RecordedRequest> all = server.requests();
        return all.isEmpty() ? RecordedRequest() : all.last();
    }
};

// Each routine, personal and team: the path, the body's members in order,
// the result, and the table equal to what the server now holds.
TEST_F(LibraryWritesTest, PlateRoutinesSendTheirBodiesAndFollowTheServer)
{
    for (const bool team : {false, true}) {
        SCOPED_TRACE(team ? "team" : "personal");
        // The flag picks the store, the path prefix and the local table for each pass.
        session.teamLibrary = team;
        const QString store = team ? LibraryStore::kTeamStore : QStringLiteral("demo");
        const QString prefix = team ? QStringLiteral("/api/enterprise/chat/") : QStringLiteral("/api/chat/");
        MemTable& table = team ? dm.cdsPlate_Team : dm.cdsPlate;

        const QString odd = QStringLiteral("a\"b\\c");
        // A name with a quote and a backslash checks the JSON escaping in the body below.
        ASSERT_TRUE(addPlateInfo(PlateBody(odd), table));
        RecordedRequest r = lastRequest();
        EXPECT_EQ(r.path, prefix + QStringLiteral("addPlateInfo"));
        // The userNo stays a JSON string. 9007199254740993 is 2^53+1, which a double would round
        // to ...992.
        EXPECT_EQ(r.body, QByteArray(R"({"userNo":"9007199254740993","name":"a\"b\\c"})"));
        QStringList now = stored(store);
        // Three seeded plates plus the new one. Its sort of 4 puts it after the others.
        ASSERT_EQ(now.size(), 4);
        const QString added = now.filter(odd).value(0);
        EXPECT_TRUE(added.endsWith(QStringLiteral(":a\"b\\c:4"))) << qPrintable(added);
        EXPECT_EQ(local(table), now);

        ASSERT_TRUE(updatePlateInfo(QStringLiteral("p2"), QStringLiteral("新 & 名"), table));
        r = lastRequest();
        EXPECT_EQ(r.path, prefix + QStringLiteral("updatePlateInfo"));
        EXPECT_EQ(QString::fromUtf8(r.body),
                  QStringLiteral(R"({"userNo":"9007199254740993","plateNo":"p2","name":"新 & 名"})"));
        EXPECT_TRUE(stored(store).contains(QStringLiteral("p2:新 & 名:2")));
        EXPECT_EQ(local(table), stored(store));

        // Direction "0" moves up, so p2 swaps with p1 and its sort goes from 2 to 1.
        ASSERT_TRUE(movePlateInfo(QStringLiteral("p2"), QStringLiteral("新 & 名"), QStringLiteral("0")));
        r = lastRequest();
        EXPECT_EQ(r.path, prefix + QStringLiteral("movePlateInfo"));
        EXPECT_EQ(QString::fromUtf8(r.body),
                  QStringLiteral(R"({"userNo":"9007199254740993","plateNo":"p2","name":"新 & 名","sort":"0"})"));
        EXPECT_TRUE(stored(store).contains(QStringLiteral("p2:新 & 名:1")));
        EXPECT_EQ(local(table), stored(store));

        ASSERT_TRUE(delPlateInfo(QStringLiteral("p3")));
        r = lastRequest();
        EXPECT_EQ(r.path, prefix + QStringLiteral("delPlateInfo"));
        // Deletion sends a form body, not JSON.
        EXPECT_EQ(r.body, QByteArray("plateNo=p3"));
        EXPECT_FALSE(stored(store).join(QLatin1Char(' ')).contains(QStringLiteral("p3:")));
        // p3's folder goes with it, leaving 2 of the 3 folders.
        EXPECT_EQ(storedFolders(store), 2);
        EXPECT_EQ(sink.callCount(), 0);
    }
    // The other library of each pass stayed as it was.
    EXPECT_EQ(stored(QStringLiteral("member")).size(), 3);
}

// Moves at the ends still ask the server, which changes nothing; neither
// does the table.
TEST_F(LibraryWritesTest, MovingPastAnEndSendsTheRequestAndChangesNothing)
{
    const QStringList before = stored(QStringLiteral("demo"));
    // p1 up and p3 down both sit at an end.
    ASSERT_TRUE(movePlateInfo(QStringLiteral("p1"), QStringLiteral("x"), QStringLiteral("0")));
    ASSERT_TRUE(movePlateInfo(QStringLiteral("p3"), QStringLiteral("x"), QStringLiteral("1")));
    // Both calls reached the server even though neither can move a plate.
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(stored(QStringLiteral("demo")), before);
    EXPECT_EQ(local(dm.cdsPlate), before);
}

// Sorting out who may write what: each refusal leaves SQLite and the table
// as they were and shows the server's text.
TEST_F(LibraryWritesTest, TheServerRefusesWritesOutsideTheUsersRights)
{
    // One refusal scenario; store names the library whose plates and folders must stay unchanged.
    struct Case {
        const char* what;
        const char* user;
        QString userId;
        bool team;
        QString store; // the store that must not change
    };
    const Case cases[] = {
        {"a query-only member in the team library", "member", QStringLiteral("10002"), true, LibraryStore::kTeamStore},
        {"another user's plates", "member", QStringLiteral("10002"), false, QStringLiteral("member")},
        {"another user's userNo", "demo", QStringLiteral("10002"), false, QStringLiteral("demo")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        signIn(c.user, c.userId);
        session.teamLibrary = c.team;
        const QStringList before = stored(c.store);
        const QStringList beforeDemo = stored(QStringLiteral("demo"));
        const int folders = storedFolders(c.store);
        MemTable& table = c.team ? dm.cdsPlate_Team : dm.cdsPlate;
        const QStringList tableBefore = local(table);
        // Another user's plates: keys that exist only in demo's library.
        const QString key = QString::fromLatin1(c.user) == QLatin1String("member") && !c.team
            ? QStringLiteral("demo-only")
            : QStringLiteral("p2");
        if (key == QLatin1String("demo-only")) {
            // Sort 9 is the value the check below expects to survive unchanged.
            ASSERT_TRUE(LibraryStore::addPlate(server, "demo", key, QStringLiteral("别人的"), 9));
        }
        sink.clear();
        const bool userNoCase = QString::fromLatin1(c.what).contains(QLatin1String("userNo"));
        // The add attempt is skipped only for the "another user's plates" case.
        if (!key.startsWith(QLatin1String("demo")) || c.team) {
            EXPECT_FALSE(addPlateInfo(PlateBody(QStringLiteral("新")), table));
        }
        EXPECT_FALSE(updatePlateInfo(key, QStringLiteral("改"), table));
        EXPECT_FALSE(movePlateInfo(key, QStringLiteral("改"), QStringLiteral("1")));
        if (!userNoCase) { // the form body carries no userNo
            EXPECT_FALSE(delPlateInfo(key));
        }
        // Plates and folders of the guarded store are unchanged.
        EXPECT_EQ(stored(c.store), before);
        EXPECT_EQ(storedFolders(c.store), folders);
        if (key == QLatin1String("demo-only")) {
            EXPECT_TRUE(stored(QStringLiteral("demo")).contains(QStringLiteral("demo-only:别人的:9")));
        } else {
            EXPECT_EQ(stored(QStringLiteral("demo")), beforeDemo);
        }
        // The local table was not touched by any refused call.
        EXPECT_EQ(local(table), tableBefore);
        const QList<RecordingMessageSink::Call> calls = sink.calls();
        ASSERT_FALSE(calls.isEmpty());
        // Each message is a synchronous box with image 2 and non-empty text.
        for (const auto& call : calls) {
            EXPECT_EQ(call.function, QStringLiteral("ShowMsgSync"));
            EXPECT_EQ(call.imageIndex, 2);
            EXPECT_FALSE(call.text.isEmpty());
        }
        if (c.team) {
            // In the team case, the first message must be this fixed rights text.
            EXPECT_EQ(calls.first().text, QStringLiteral("没有操作[团队话术]权限！"));
        }
        if (key == QLatin1String("demo-only")) {
            // The extra plate is removed from demo's store so that the next case starts from the
            // seeded rows.
            ASSERT_TRUE(server.db().exec("DELETE FROM plates WHERE plate_no = 'demo-only'"));
        }
    }
}

// --- The swap, pure ------------------------------------------------------------------

QString applied(QList<SortedRow> rows, const QString& key, const char* direction)
{
    // If SwapSortPlaces yields a pair, each change's sort is written onto the first row with that
    // key. For example, abc with b and "0" gives a=2, b=1, so the result is "a=2 b=1 c=3".
    const auto swap = SwapSortPlaces(rows, key, QString::fromLatin1(direction));
    if (swap) {
        for (const SortChange& ch : {swap->first, swap->second})
            for (SortedRow& r : rows)
                if (r.key == ch.key) {
                    r.sort = ch.sort;
                    break;
                }
    }
    QStringList out;
    for (const SortedRow& r : rows)
        out << r.key + QLatin1Char('=') + QString::number(r.sort);
    return out.join(QLatin1Char(' '));
}

TEST(SwapSortPlaces, SwapsWithTheNeighbourInTheGivenOrder)
{
    // Moves at an end and unknown keys return the rows unchanged. Sorts starting at 0 swap the
    // same way as sorts starting at 1.
    const QList<SortedRow> abc = {{"a", 1}, {"b", 2}, {"c", 3}};
    struct Case {
        const char* what;
        QList<SortedRow> rows;
        const char* key;
        const char* direction;
        const char* expected;
    } cases[] = {
        {"middle up", abc, "b", "0", "a=2 b=1 c=3"},
        {"middle down", abc, "b", "1", "a=1 b=3 c=2"},
        {"first up", abc, "a", "0", "a=1 b=2 c=3"},
        {"last down", abc, "c", "1", "a=1 b=2 c=3"},
        {"unknown key", abc, "x", "0", "a=1 b=2 c=3"},
        {"a sort of 0", {{"a", 0}, {"b", 1}}, "b", "0", "a=1 b=0"},
        {"a sort of 0 moving down", {{"a", 0}, {"b", 1}}, "a", "1", "a=1 b=0"},
        // Equal sorts: the first row with the neighbour's value takes the mover's.
        {"equal sorts", {{"a", 1}, {"b", 2}, {"c", 2}}, "a", "1", "a=2 b=1 c=2"},
    };
    // The case name is printed on a mismatch.
    for (const Case& c : cases)
        EXPECT_EQ(applied(c.rows, QString::fromLatin1(c.key), c.direction), QString::fromLatin1(c.expected)) << c.what;
}

// Moved up twice, a plate ends first: the walk follows the sorts, not the
// order the rows are stored in.
TEST_F(LibraryWritesTest, APlateMovedUpTwiceEndsFirst)
{
    // p3 goes from sort 3 to 2, then from 2 to 1, so the second move must find the swapped sorts
    // rather than the stored row order.
    ASSERT_TRUE(movePlateInfo(QStringLiteral("p3"), QStringLiteral("x"), QStringLiteral("0")));
    ASSERT_TRUE(movePlateInfo(QStringLiteral("p3"), QStringLiteral("x"), QStringLiteral("0")));
    EXPECT_EQ(local(dm.cdsPlate), stored(QStringLiteral("demo")));
    EXPECT_TRUE(stored(QStringLiteral("demo")).contains(QStringLiteral("p3:板块3:1")));
}

} // namespace
