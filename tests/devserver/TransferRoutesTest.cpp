// Moving and copying replies and folders between plates and libraries on the
// local API server: what SQLite holds afterwards, and what is refused.

#include "Db.h"
#include "LibraryApi.h"
#include "RoutesTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

using namespace devserver;
using namespace routestest;

namespace {

// The userNo values of demo and member put into request bodies.
const QString kDemoId = QStringLiteral("9007199254740993");
const QString kMemberId = QStringLiteral("10002");
const QString kTeam = LibraryStore::kTeamStore;

class TransferRoutesTest : public RoutesTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startServer());
        // Adds the library routes to the server startServer has just started.
        LibraryStore::install(*server);
        // demo: plate pa (folders fa1 with a1, a2; fa2 empty), plate pb
        // (fb1 with b1); member: plate pm (fm1 with m1); team: plate pt
        // (ft1 with t1).
        for (const QString& store : {QStringLiteral("demo"), QStringLiteral("member"), kTeam})
            LibraryStore::clearLibrary(*server, store);
        // The last number is the sort order, so fa1 comes before fa2 and each plate's folders keep
        // a known order.
        ASSERT_TRUE(LibraryStore::addPlate(*server, "demo", "pa", "A", 1));
        ASSERT_TRUE(LibraryStore::addPlate(*server, "demo", "pb", "B", 2));
        ASSERT_TRUE(LibraryStore::addFolder(*server, "demo", "fa1", "pa", "A1", 1));
        ASSERT_TRUE(LibraryStore::addFolder(*server, "demo", "fa2", "pa", "A2", 2));
        ASSERT_TRUE(LibraryStore::addFolder(*server, "demo", "fb1", "pb", "B1", 1));
        ASSERT_TRUE(LibraryStore::addPlate(*server, "member", "pm", "M", 1));
        ASSERT_TRUE(LibraryStore::addFolder(*server, "member", "fm1", "pm", "M1", 1));
        ASSERT_TRUE(LibraryStore::addPlate(*server, kTeam, "pt", "T", 1));
        ASSERT_TRUE(LibraryStore::addFolder(*server, kTeam, "ft1", "pt", "T1", 1));
        const struct {
            const char* store;
            const char* key;
            const char* folder;
            int sort;
        } replies[] = {{"demo", "a1", "fa1", 1}, {"demo", "a2", "fa1", 2}, {"demo", "b1", "fb1", 1},
                       {"member", "m1", "fm1", 1}, {"", "t1", "ft1", 1}};
        for (const auto& r : replies) {
            LibraryContent c;
            c.contentNo = QLatin1String(r.key);
            c.folderNo = QLatin1String(r.folder);
            // Each reply's text names its key, so snapshot shows which reply ended up where.
            c.content = QStringLiteral("text ") + QLatin1String(r.key);
            c.sort = r.sort;
            ASSERT_TRUE(LibraryStore::addContent(*server, QLatin1String(r.store), c));
        }
    }

    // Every reply and folder of the three stores: "store/folder/text" and
    // "store/plate:folderName", sorted by store and sort.
    QStringList snapshot()
    {
        // The lock is held across both queries so they read one consistent state.
        auto lock = server->db().lock();
        QStringList out;
        // `seq` breaks ties between equal sort values, so two snapshots of the same data compare
        // equal.
        Statement c = server->db().prepare(
            "SELECT store, folder_no, content, sort FROM contents ORDER BY store, folder_no, sort, seq");
        while (c.step())
            out << c.text(0) + '/' + c.text(1) + '/'
                    + QString::fromUtf8(QByteArray::fromBase64(c.text(2).toLatin1())) + '#' + QString::number(c.int64(3));
        Statement f = server->db().prepare("SELECT store, plate_no, folder_name FROM folders ORDER BY store, plate_no, sort");
        while (f.step())
            out << f.text(0) + '/' + f.text(1) + ':' + f.text(2);
        return out;
    }

    // Lists the keys of one folder in the order sort, then seq.
    QStringList keysOf(const QString& store, const QString& folder)
    {
        auto lock = server->db().lock();
        Statement s = server->db().prepare(
            "SELECT content_no FROM contents WHERE store = ?1 AND folder_no = ?2 ORDER BY sort, seq");
        s.bind(1, store).bind(2, folder);
        QStringList keys;
        while (s.step())
            keys << s.text(0);
        return keys;
    }

    QJsonObject post(const std::string& path, const QByteArray& body, const QString& user = QStringLiteral("demo"))
    {
        // A token is issued directly in the store for the given user, with no sign-in request.
        const QString token = SessionStore::issueToken(*server, user);
        // The 20-second read timeout allows for the longer list and folder transfers.
        const auto res = client(20)->Post(path, {{"Cookie", "fst=" + token.toStdString() + ";mac=x"}}, body.toStdString(),
                                "application/json");
        if (!res) {
            ADD_FAILURE() << httplib::to_string(res.error());
            // With no reply, an empty object makes the caller's checks fail instead of reading a
            // missing reply.
            return {};
        }
        // Every transfer reply is HTTP 200, refusals included; the outcome is in the JSON.
        EXPECT_EQ(res->status, 200);
        return QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object();
    }
};

QByteArray json(const QJsonValue& v)
{
    // Anything that is not an array is serialized as an object; a non-object value becomes an
    // empty `{}`.
    return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                       : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

QJsonObject replyBody(const QString& userNo, const QString& key, const QString& folder, const QString& plate,
                      const QString& targetType, bool copy)
{
    // "eA==" is valid Base64, which the bad-Base64 case replaces with "%%%"; targetType picks the
    // library, "0" for personal and "1" for team in these tests.
    QJsonObject o{{"userNo", userNo}, {"contentNo", key}, {"content", "eA=="}, {"contentPath", ""},
                  {"contentHtml", ""}, {"cFolderNo", folder}, {"cFolderName", "n"}, {"cPlateNo", plate},
                  {"cPlateName", "p"}, {"targetType", targetType}};
    // Only copies carry cSort.
    if (copy)
        o.insert("cSort", "1");
    return o;
}

QJsonArray selection(const QStringList& keys, const QString& folder, const QString& plate, const QString& targetType)
{
    QJsonArray rows;
    // Every row uses demo's userNo and the same target, in the order the keys are given.
    for (const QString& k : keys)
        rows.append(QJsonObject{{"userNo", kDemoId}, {"contentNo", k}, {"cFolderNo", folder}, {"cFolderName", "n"},
                                {"cPlateNo", plate}, {"cPlateName", "p"}, {"targetType", targetType}});
    return rows;
}

QStringList listKeys(const QJsonObject& reply)
{
    QStringList keys;
    // toVariant turns the key into text whether the server writes it as a string or a number.
    for (const QJsonValue& row : reply["data"]["chatContentList"].toArray())
        keys << row["contentNo"].toVariant().toString();
    return keys;
}

TEST_F(TransferRoutesTest, RepliesMoveAndCopyWithinAndAcrossLibraries)
{
    // A move keeps the key and goes last in the target folder.
    QJsonObject r = post("/api/chat/transChatContent", json(replyBody(kDemoId, "a1", "fb1", "pb", "0", false)));
    ASSERT_EQ(r["code"].toString(), "200") << json(r).toStdString();
    EXPECT_EQ(r["data"][0]["contentNo"].toString(), "a1");
    EXPECT_EQ(r["data"][0]["cFolderNo"].toString(), "fb1");
    // The moved reply keeps its key and goes after b1, the folder's only reply.
    EXPECT_EQ(keysOf("demo", "fb1"), (QStringList{"b1", "a1"}));
    EXPECT_EQ(keysOf("demo", "fa1"), QStringList{"a2"});

    // A copy into the team library gets a new key, last; the reply lists the folder in order.
    r = post("/api/chat/copyChatContent", json(replyBody(kDemoId, "a2", "ft1", "pt", "1", true)));
    ASSERT_EQ(r["code"].toString(), "200") << json(r).toStdString();
    const QStringList team = keysOf(kTeam, "ft1");
    ASSERT_EQ(team.size(), 2);
    EXPECT_EQ(team[0], "t1");
    // A copy gets a new key, so the second team reply is not "a2", and the source folder keeps a2.
    EXPECT_NE(team[1], "a2");
    EXPECT_EQ(listKeys(r), team);
    EXPECT_EQ(keysOf("demo", "fa1"), QStringList{"a2"});

    // A list move out of the team library into the personal one, in the order sent.
    const QStringList keys{team[1], "t1"};
    r = post("/api/enterprise/chat/transChatContentList", json(selection(keys, "fa2", "pa", "0")));
    ASSERT_EQ(r["code"].toString(), "200") << json(r).toStdString();
    EXPECT_EQ(keysOf("demo", "fa2"), keys);
    EXPECT_EQ(listKeys(r), keys);
    // Moving both replies out empties the team folder.
    EXPECT_TRUE(keysOf(kTeam, "ft1").isEmpty());

    // A list copy leaves the source.
    r = post("/api/chat/copyChatContentList", json(selection({"b1", "a1"}, "fa1", "pa", "0")));
    ASSERT_EQ(r["code"].toString(), "200");
    // b1 and a1 are both in fb1 by now; copying them adds two replies beside a2 in fa1 and leaves
    // fb1 as it was.
    EXPECT_EQ(keysOf("demo", "fa1").size(), 3);
    EXPECT_EQ(keysOf("demo", "fb1"), (QStringList{"b1", "a1"}));
}

TEST_F(TransferRoutesTest, FoldersMoveWithTheirRepliesAndCopyWithNewKeys)
{
    QJsonObject body{{"userNo", kDemoId}, {"folderNo", "fa1"}, {"folderName", "A1"}, {"fPlateNo", "pt"},
                     {"fPlateName", "T"}, {"fSort", "1"}, {"targetType", "1"}};
    // Copying fa1 into the team plate adds its two replies and one folder to the team's existing
    // t1 and ft1, giving 3 and 2, while fa1 keeps a1 and a2.
    QJsonObject r = post("/api/chat/copyFolderInfo", json(body));
    ASSERT_EQ(r["code"].toString(), "200") << json(r).toStdString();
    EXPECT_TRUE(r["success"].toBool());
    EXPECT_EQ(keysOf("demo", "fa1"), (QStringList{"a1", "a2"}));
    EXPECT_EQ(LibraryStore::count(*server, "contents", kTeam), 3);
    EXPECT_EQ(LibraryStore::count(*server, "folders", kTeam), 2);

    body["fPlateNo"] = "pb";
    body["targetType"] = "0";
    // Moving fa1 to plate pb in the same library keeps its replies under the same folder key.
    r = post("/api/chat/transFolderInfo", json(body));
    ASSERT_EQ(r["code"].toString(), "200") << json(r).toStdString();
    EXPECT_EQ(keysOf("demo", "fa1"), (QStringList{"a1", "a2"}));
    auto lock = server->db().lock();
    Statement s = server->db().prepare("SELECT plate_no, sort FROM folders WHERE store = 'demo' AND folder_no = 'fa1'");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.text(0), "pb");
    // The moved folder goes last in pb, after fb1, which has sort 1.
    EXPECT_EQ(s.int64(1), 2);
}

TEST_F(TransferRoutesTest, RefusalsChangeNothing)
{
    const QByteArray teamCopy = json(replyBody(kMemberId, "m1", "ft1", "pt", "1", true));
    const struct Case {
        const char* name;
        std::string path;
        QByteArray body;
        const char* user;
    } cases[] = {
        {"query-only member into the team", "/api/chat/copyChatContent", teamCopy, "member"},
        {"query-only member moves a team reply out", "/api/enterprise/chat/transChatContent",
         json(replyBody(kMemberId, "t1", "fm1", "pm", "0", false)), "member"},
        {"another user's reply", "/api/chat/transChatContent", json(replyBody(kDemoId, "m1", "fa1", "pa", "0", false)),
         "demo"},
        {"another user's userNo", "/api/chat/transChatContent",
         json(replyBody(kMemberId, "a1", "fb1", "pb", "0", false)), "demo"},
        {"a folder of another plate", "/api/chat/copyChatContent", json(replyBody(kDemoId, "a1", "fb1", "pa", "0", true)),
         "demo"},
        {"unknown target type", "/api/chat/transChatContent", json(replyBody(kDemoId, "a1", "fb1", "pb", "2", false)),
         "demo"},
        {"bad Base64", "/api/chat/transChatContent",
         json(replyBody(kDemoId, "a1", "fb1", "pb", "0", false)).replace("eA==", "%%%"), "demo"},
        {"an empty selection", "/api/chat/transChatContentList", "[]", "demo"},
        {"a selection with another user's reply", "/api/chat/copyChatContentList",
         json(selection({"a1", "m1"}, "fb1", "pb", "0")), "demo"},
        {"malformed list", "/api/chat/transChatContentList", "[{\"contentNo\":", "demo"},
        {"a folder into an unknown plate", "/api/chat/transFolderInfo",
         json(QJsonObject{{"userNo", kDemoId}, {"folderNo", "fa1"}, {"folderName", "A1"}, {"fPlateNo", "pm"},
                          {"fPlateName", "M"}, {"fSort", "1"}, {"targetType", "0"}}),
         "demo"},
        {"query-only member moves a folder into the team", "/api/chat/transFolderInfo",
         json(QJsonObject{{"userNo", kMemberId}, {"folderNo", "fm1"}, {"folderName", "M1"}, {"fPlateNo", "pt"},
                          {"fPlateName", "T"}, {"fSort", "1"}, {"targetType", "1"}}),
         "member"},
    };
    // Taken before any refused request, to show that together they changed nothing.
    const QStringList before = snapshot();
    for (const Case& c : cases) {
        const QJsonObject r = post(c.path, c.body, QLatin1String(c.user));
        EXPECT_EQ(r["code"].toString(), "500") << c.name;
        // The default `true` makes a missing "success" key count as a failure of the check.
        EXPECT_FALSE(r["success"].toBool(true)) << c.name;
        EXPECT_FALSE(r["message"].toString().isEmpty()) << c.name;
    }
    EXPECT_EQ(snapshot(), before);
    // The member may copy a team reply into the personal library.
    const QJsonObject r = post("/api/enterprise/chat/copyChatContent",
                               json(replyBody(kMemberId, "t1", "fm1", "pm", "0", true)), QStringLiteral("member"));
    EXPECT_EQ(r["code"].toString(), "200") << json(r).toStdString();
    EXPECT_EQ(keysOf("member", "fm1").size(), 2);
}

} // namespace
