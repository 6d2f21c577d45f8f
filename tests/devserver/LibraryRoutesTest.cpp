/*
 * Tests the library routes: personal and team reply libraries with their plates, folders, contents
 * and fast replies, paging of the content list, generated replies, the starter library, attachment
 * lists and the pictures that the demo rows link to. Each test starts a server, installs the
 * library store, seeds the demo library and installs the attachment store. Every request carries a
 * session cookie issued for a named user, "demo" by default, or an empty token when the name is
 * empty. Results are checked both as parsed JSON and on the raw body, because some keys must be
 * written as bare numbers, digit for digit.
 */
#include "AttachmentApi.h"
#include "LibraryApi.h"
#include "RoutesTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

using namespace devserver;
using namespace routestest;

namespace {

QString decoded(const QJsonValue& base64)
{
    // Content fields come back as base64 of UTF-8 text; base64 is ASCII, so toLatin1 loses nothing
    // before decoding.
    return QString::fromUtf8(QByteArray::fromBase64(base64.toString().toLatin1()));
}

// The value is read through QVariant, so number and string keys both compare as text; when no row
// matches, an empty object is returned, so a later expectation fails instead of crashing.
QJsonObject rowWith(const QJsonArray& rows, const char* key, const QString& value)
{
    for (const QJsonValue& row : rows) {
        if (row[QLatin1String(key)].toVariant().toString() == value)
            return row.toObject();
    }
    return {};
}

class LibraryRoutesTest : public RoutesTest {
protected:
    void SetUp() override
    {
        // Default options are used here; every test starts with the demo library seeded and with
        // attachment rows available to the attachment list routes.
        ASSERT_NO_FATAL_FAILURE(startServer());
        LibraryStore::install(*server);
        ASSERT_TRUE(LibraryStore::seedDemo(*server));
        AttachmentStore::install(*server);
    }

    // Every added user gets the same password and user id; only the name and the permissions vary.
    bool addUser(const QString& name, const QStringList& permissions)
    {
        UserSpec user;
        user.userName = name;
        user.password = QStringLiteral("pw");
        user.userId = "20001";
        user.permissions = permissions;
        return SessionStore::addUser(*server, user);
    }

    httplib::Headers cookie(const QString& user)
    {
        // An empty user sends an empty fst value, which the routes answer with code 401.
        const QString token = user.isEmpty() ? QString() : SessionStore::issueToken(*server, user);
        return {{"Cookie", "fst=" + token.toStdString() + ";mac=x"}};
    }

    Answer get(const std::string& target, const QString& user = QStringLiteral("demo"))
    {
        return answer(client()->Get(target, cookie(user)));
    }
    Answer post(const std::string& target, const QByteArray& body, const QString& user = QStringLiteral("demo"))
    {
        return answer(client()->Post(target, cookie(user), body.toStdString(), "application/json"));
    }
    Answer contentPage(int page, int pageSize, const QString& user = QStringLiteral("demo"))
    {
        // Page and page size go in the query string, and the body is left empty.
        return post("/api/chat/chatContentList?page=" + std::to_string(page) + "&pageSize=" + std::to_string(pageSize),
                    {}, user);
    }
    Answer attachmentPage(const std::string& path, int page, const char* enterprise, const QString& user)
    {
        // pageNo is sent as a string and pageSize is fixed at 50; enterprise is the text True or
        // False, and a test below shows that it picks the library.
        const QByteArray body = QByteArray(R"({"pageNo":")") + QByteArray::number(page)
            + R"(","pageSize":"50","type":"","enterprise":")" + enterprise + "\"}";
        return post(path, body, user);
    }
};

TEST_F(LibraryRoutesTest, PersonalLibraryReadsBack)
{
    const Answer plates = get("/api/chat/listPlate");
    ASSERT_EQ(plates.code(), "200") << plates.body.toStdString();
    ASSERT_EQ(plates.data().size(), 2);
    // A key above 2^53 goes out as a number, digit for digit.
    EXPECT_TRUE(plates.body.contains("\"plateNo\":9007199254740995,")) << plates.body.toStdString();
    EXPECT_TRUE(plates.body.contains("\"plateNo\":\"demo-p2\""));
    // The first plate lists its two folders inline.
    EXPECT_EQ(plates.data()[0][QLatin1String("folderInfo")].toArray().size(), 2);

    // plateNo takes a comma-separated list; both plates together have 3 folders, and the second
    // plate alone has 1.
    const Answer folders = get("/api/chat/listFolder?plateNo=9007199254740995,demo-p2");
    ASSERT_EQ(folders.data().size(), 3) << folders.body.toStdString();
    const QJsonObject returns = rowWith(folders.data(), "folderNo", QStringLiteral("demo-f3"));
    EXPECT_EQ(returns[QLatin1String("fPlateName")].toString(), QStringLiteral("售后服务"));
    EXPECT_EQ(get("/api/chat/listFolder?plateNo=demo-p2").data().size(), 1);

    const Answer greetings = get("/api/chat/listContentByFolderNo?folderNo=demo-f1");
    ASSERT_EQ(greetings.data().size(), 4) << greetings.body.toStdString();
    const QJsonObject welcome = rowWith(greetings.data(), "contentNo", QStringLiteral("demo-c01"));
    // The decoded content must match the seeded text exactly; the pinyin fields are upper case,
    // the head field holds the initials, and the plate name comes from the folder's plate.
    EXPECT_EQ(decoded(welcome[QLatin1String("content")]), QStringLiteral("您好，欢迎光临！有什么可以帮您？"));
    EXPECT_EQ(welcome[QLatin1String("labelNamePinyin")].toString(), QStringLiteral("HUANYINGYU"));
    EXPECT_EQ(welcome[QLatin1String("labelNamePinyinHead")].toString(), QStringLiteral("HYY"));
    EXPECT_TRUE(welcome[QLatin1String("contentPinyin")].toString().startsWith(QStringLiteral("NINHAO")));
    EXPECT_EQ(welcome[QLatin1String("hotKeys")].toString(), QStringLiteral("117400"));
    EXPECT_EQ(welcome[QLatin1String("cPlateName")].toString(), QStringLiteral("常用话术"));
    // The raw body shows cPlateNo as the bare large number and cSort as a number too.
    EXPECT_TRUE(greetings.body.contains("\"cPlateNo\":9007199254740995,"));
    EXPECT_TRUE(greetings.body.contains("\"cSort\":1,"));

    const Answer separated = get("/api/chat/listContentByFolderNo?folderNo=demo-f2");
    // In folder demo-f2, one reply's HTML holds an <hr> separator.
    EXPECT_TRUE(decoded(rowWith(separated.data(), "contentNo", QStringLiteral("demo-c09"))[QLatin1String("contentHtml")])
                    .contains(QStringLiteral("<hr>")));

    const Answer phrases = get("/api/chat/listFastReply");
    ASSERT_EQ(phrases.data().size(), 2) << phrases.body.toStdString();
    // Fast reply ids are JSON numbers.
    EXPECT_TRUE(phrases.data()[0][QLatin1String("id")].isDouble());
    EXPECT_EQ(decoded(phrases.data()[0][QLatin1String("content")]), QStringLiteral("好的，马上为您处理。"));

    // Seeding again writes the same rows.
    const QList<StoredAttachment> attachments = AttachmentStore::attachments(*server, QStringLiteral("demo"));
    ASSERT_TRUE(LibraryStore::seedDemo(*server));
    // A second seeding leaves 12 contents and 2 fast replies, the same as after one.
    EXPECT_EQ(LibraryStore::count(*server, QStringLiteral("contents"), QStringLiteral("demo")), 12);
    EXPECT_EQ(LibraryStore::count(*server, QStringLiteral("fast_replies"), QStringLiteral("demo")), 2);
    const QList<StoredAttachment> again = AttachmentStore::attachments(*server, QStringLiteral("demo"));
    ASSERT_EQ(again.size(), 3);
    // The attachment count stays at 3 and the third row keeps its id.
    EXPECT_EQ(again[2].attachmentId, attachments[2].attachmentId);
}

TEST_F(LibraryRoutesTest, TeamRoutesNeedTheQueryRight)
{
    // solo holds only /chat/query, yet each team route answers 403 for it, while member gets data
    // and a missing token gets 401.
    ASSERT_TRUE(addUser(QStringLiteral("solo"), {QStringLiteral("/chat/query")}));
    const std::string routes[] = {"/api/enterprise/chat/listPlate", "/api/enterprise/chat/listFolder?plateNo=10001",
                                  "/api/enterprise/chat/listContentByFolderNo?folderNo=20001",
                                  "/api/enterprise/chat/listFastReply"};
    for (const std::string& route : routes) {
        SCOPED_TRACE(route);
        const Answer member = get(route, QStringLiteral("member"));
        EXPECT_EQ(member.code(), "200");
        EXPECT_FALSE(member.data().isEmpty());
        EXPECT_EQ(get(route, QStringLiteral("solo")).code(), "403");
        EXPECT_EQ(get(route, QString()).code(), "401");
    }
    // The team content list and the team attachment list also refuse solo.
    EXPECT_EQ(post("/api/enterprise/chat/chatContentList?page=1&pageSize=1000", {}, QStringLiteral("solo")).code(), "403");
    EXPECT_EQ(attachmentPage("/api/attachment/list", 1, "True", QStringLiteral("solo")).code(), "403");

    // The team library is the same for both members and apart from the personal one.
    const Answer team = post("/api/enterprise/chat/chatContentList?page=1&pageSize=1000", {}, QStringLiteral("member"));
    const QJsonObject page = team.json[QLatin1String("data")].toObject();
    EXPECT_EQ(page[QLatin1String("records")].toArray().size(), 3) << team.body.toStdString();
    EXPECT_TRUE(team.body.contains("\"contentNo\":30001,"));
    EXPECT_EQ(get("/api/enterprise/chat/listFastReply").data().size(), 1);
    EXPECT_TRUE(get("/api/chat/listPlate", QStringLiteral("member")).data().isEmpty());
}

TEST_F(LibraryRoutesTest, ContentListPages)
{
    // The 12 demo replies at 5 per page give 5, 5 and 2 rows, then empty pages 4 and 99, all
    // reporting 3 pages; the contentNo set must reach 12 distinct values, so no reply repeats or
    // goes missing.
    QSet<QString> seen;
    const struct {
        int page;
        int rows;
    } cases[] = {{1, 5}, {2, 5}, {3, 2}, {4, 0}, {99, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const Answer a = contentPage(c.page, 5);
        ASSERT_EQ(a.code(), "200") << a.body.toStdString();
        const QJsonObject data = a.json[QLatin1String("data")].toObject();
        EXPECT_EQ(data[QLatin1String("pages")].toInt(), 3);
        const QJsonArray records = data[QLatin1String("records")].toArray();
        EXPECT_EQ(records.size(), c.rows);
        for (const QJsonValue& row : records)
            seen.insert(row[QLatin1String("contentNo")].toString());
    }
    EXPECT_EQ(seen.size(), 12);
    // The raw body shows records written as an array that is empty past the last page.
    EXPECT_TRUE(contentPage(2, 5).body.contains("\"records\":[{"));
    EXPECT_TRUE(contentPage(4, 5).body.contains("\"records\":[]"));

    // An empty library has no pages.
    ASSERT_TRUE(addUser(QStringLiteral("empty"), {}));
    const QJsonObject none = contentPage(1, 1000, QStringLiteral("empty")).json[QLatin1String("data")].toObject();
    // toInt(-1) makes a missing pages key fail instead of reading as 0.
    EXPECT_EQ(none[QLatin1String("pages")].toInt(-1), 0);
    EXPECT_TRUE(none[QLatin1String("records")].toArray().isEmpty());
}

// Every reply of the store in one query, written field by field from the
// decoded text: what the pages together must give, byte for byte.
QByteArray wholeContentList(Db& db, const QString& store)
{
    // Output names in the order of the SELECT columns below; index i names column i.
    static const char* const names[] = {"labelName", "color", "contentNo", "cSort", "content", "contentHtml",
                                        "contentPath", "modifyDate", "cFolderName", "cPlateName", "cPlateNo",
                                        "cFolderNo", "labelNamePinyin", "contentPinyin", "labelNamePinyinHead",
                                        "contentPinyinHead", "hotKeys"};
    // A decimal number of 1 to 19 digits without a leading zero; only such keys are written bare,
    // so keys like "02" and text keys stay quoted.
    static const QRegularExpression number(QStringLiteral("^[1-9][0-9]{0,18}\\z"));
    // The ORDER BY is the tree order the pages must follow: plate sort (0 without a plate), plate
    // number, folder sort, folder number, reply sort, then seq to break the last ties. LEFT JOINs
    // keep the replies of a folder whose plate is missing, with empty names.
    Statement s = db.prepare(
        "SELECT c.label_name, c.color, c.content_no, c.sort, c.content, c.content_html, c.content_path, c.modify_date,"
        " COALESCE(f.folder_name, ''), COALESCE(p.name, ''), COALESCE(f.plate_no, ''), c.folder_no,"
        " c.label_pinyin, c.content_pinyin, c.label_pinyin_head, c.content_pinyin_head, c.hot_keys"
        " FROM contents c"
        " LEFT JOIN folders f ON f.store = c.store AND f.folder_no = c.folder_no"
        " LEFT JOIN plates p ON p.store = c.store AND p.plate_no = f.plate_no"
        " WHERE c.store = ?1"
        " ORDER BY COALESCE(p.sort, 0), p.plate_no, COALESCE(f.sort, 0), c.folder_no, c.sort, c.seq");
    s.bind(1, store);
    QByteArray out = "[";
    while (s.step()) {
        if (out.size() > 1)
            out += ',';
        out += '{';
        // Column 3 (sort) is always written as an integer; columns 2, 10 and 11 (content, plate
        // and folder numbers) are written bare when they match number, e.g. 9000000000000000000,
        // and as JSON strings otherwise; all other columns are strings.
        for (int i = 0; i < 17; ++i) {
            out += QByteArray(i > 0 ? "," : "") + '"' + names[i] + "\":";
            const QString text = s.text(i);
            if (i == 3)
                out += QByteArray::number(s.int64(i));
            else if ((i == 2 || i == 10 || i == 11) && number.match(text).hasMatch())
                out += text.toLatin1();
            else
                out += JsonString(text);
        }
        out += '}';
    }
    return out + ']';
}

TEST_F(LibraryRoutesTest, PagesTogetherGiveTheWholeListInTreeOrder)
{
    // Ties in every sort, a folder without a plate, keys as numbers and as
    // text, texts that need escapes, and a label whose bytes are not UTF-8.
    const QString store = QStringLiteral("demo");
    // Plates p-b and p-a tie on sort 1, so the plate number decides between them; plate 123 has
    // sort 0 and a key that is written as a number.
    ASSERT_TRUE(LibraryStore::addPlate(*server, store, QStringLiteral("p-b"), QStringLiteral("乙"), 1));
    ASSERT_TRUE(LibraryStore::addPlate(*server, store, QStringLiteral("p-a"), QStringLiteral("甲"), 1));
    ASSERT_TRUE(LibraryStore::addPlate(*server, store, QStringLiteral("123"), QStringLiteral("丙"), 0));
    // Folder f-4 names plate "gone", which is never added, and folder 77 has a numeric key.
    const char* const folders[][2] = {{"f-1", "p-a"}, {"f-2", "p-a"}, {"77", "p-b"}, {"f-3", "123"}, {"f-4", "gone"}};
    for (const auto& f : folders)
        ASSERT_TRUE(LibraryStore::addFolder(*server, store, QString::fromLatin1(f[0]), QString::fromLatin1(f[1]),
                                            QStringLiteral("夹\"%1\\").arg(QLatin1String(f[0])), 2));
    // The labels need JSON escapes, include an emoji outside the BMP and an empty string.
    const QStringList labels = {QStringLiteral("标签"), QStringLiteral("tab\there"), QStringLiteral("a\u0001b\u001fc"),
                                QStringLiteral("引号\"和\\斜杠/"), QStringLiteral("😀 emoji"), QString()};
    for (int i = 0; i < 60; ++i) {
        LibraryContent c;
        // E.g. i = 0 gives 9000000000000000000 in f-1 with sort 0, i = 1 gives c-1 in f-2 with
        // sort 1, and i = 2 gives 02 in f-77 with sort 2; i % 4 makes sorts tie within each
        // folder.
        c.contentNo = i % 3 == 0 ? QString::number(9000000000000000000LL + i)
                                 : (i % 3 == 1 ? QStringLiteral("c-%1").arg(i) : QStringLiteral("0%1").arg(i));
        c.folderNo = QString::fromLatin1(folders[i % 5][0]);
        c.labelName = labels[i % labels.size()];
        c.sort = i % 4;
        c.content = QStringLiteral("内容 %1\n第二行").arg(i);
        c.contentHtml = QStringLiteral("<p>%1</p>").arg(i);
        c.modifyDate = QStringLiteral("2024-01-02 03:04:05");
        c.hotKeys = i % 7 == 0 ? QStringLiteral("117400") : QString();
        ASSERT_TRUE(LibraryStore::addContent(*server, store, c));
    }
    // Raw bytes are written through SQL, bypassing addContent; both the routes and the expected
    // list read them through the same text conversion.
    ASSERT_TRUE(server->db().exec("UPDATE contents SET label_name = CAST(X'41C3FF42E4B8' AS TEXT)"
                                  " WHERE store = 'demo' AND content_no = 'c-4'"));

    // Fetches pages up to the reported page count and cuts each records array out of the raw body,
    // between "records":[ (11 bytes) and ],"total":, joining them with commas into one array; a
    // body without these markers fails the test and ends the loop, and 200 pages caps it.
    const auto pagesTogether = [&](int pageSize) {
        QByteArray out = "[";
        for (int page = 1; page <= 200; ++page) {
            const Answer a = contentPage(page, pageSize);
            EXPECT_EQ(a.code(), "200") << a.body.toStdString();
            const qsizetype from = a.body.indexOf("\"records\":[") + 11;
            const qsizetype to = a.body.indexOf("],\"total\":");
            if (from < 11 || to < from) {
                ADD_FAILURE() << a.body.toStdString();
                break;
            }
            // Empty pages add nothing, so no stray comma appears.
            if (to > from)
                out += (out.size() > 1 ? "," : "") + a.body.mid(from, to - from);
            if (page >= a.json[QLatin1String("data")][QLatin1String("pages")].toInt())
                break;
        }
        return out + ']';
    };
    // Page sizes 1, 7 and 1000 put page edges in many places; a size over 1000 bytes shows the
    // list is not trivially short.
    const auto expectWholeList = [&](const char* when) {
        SCOPED_TRACE(when);
        const QByteArray whole = wholeContentList(server->db(), store);
        ASSERT_GT(whole.size(), 1000);
        for (const int pageSize : {1, 7, 1000}) {
            SCOPED_TRACE(pageSize);
            EXPECT_EQ(pagesTogether(pageSize), whole);
        }
    };
    expectWholeList("as written");
    const QByteArray before = wholeContentList(server->db(), store);

    // Edits that change the order: a plate moves ahead, a reply is deleted,
    // one is added at the front of its folder, a folder changes plate.
    ASSERT_TRUE(LibraryStore::addPlate(*server, store, QStringLiteral("p-b"), QStringLiteral("乙"), -5));
    ASSERT_TRUE(server->db().exec("DELETE FROM contents WHERE store = 'demo' AND content_no = 'c-10'"));
    LibraryContent front;
    front.contentNo = QStringLiteral("front");
    front.folderNo = QStringLiteral("f-2");
    front.labelName = QStringLiteral("最前");
    front.sort = -1;
    ASSERT_TRUE(LibraryStore::addContent(*server, store, front));
    // Re-adding folder f-3 moves it to plate p-a with sort 0.
    ASSERT_TRUE(LibraryStore::addFolder(*server, store, QStringLiteral("f-3"), QStringLiteral("p-a"),
                                        QStringLiteral("换板块"), 0));
    expectWholeList("after edits");
    // The list must differ from before, so the edits really changed its order or content.
    EXPECT_NE(wholeContentList(server->db(), store), before);
}

TEST_F(LibraryRoutesTest, GeneratedRepliesReplaceTheEarlierOnes)
{
    const QString store = QStringLiteral("demo");
    // The demo rows, counted before anything is generated.
    const int seeded = LibraryStore::count(*server, QStringLiteral("contents"), store);
    ASSERT_TRUE(LibraryStore::seedGenerated(*server, store, 2500));
    const QByteArray first = contentPage(1, 1000).body;
    // Each call replaces the earlier generated replies: after 2500 and then 30 the count is seeded
    // + 30, not seeded + 2530; 0 removes them all, and more than 20 folders exist only while there
    // are generated replies.
    for (const int replies : {2500, 30, 0, 2500}) {
        SCOPED_TRACE(replies);
        ASSERT_TRUE(LibraryStore::seedGenerated(*server, store, replies));
        EXPECT_EQ(LibraryStore::count(*server, QStringLiteral("contents"), store), seeded + replies);
        EXPECT_EQ(LibraryStore::count(*server, QStringLiteral("folders"), store) > 20, replies > 0);
        const QJsonObject data = contentPage(1, 1000).json[QLatin1String("data")].toObject();
        EXPECT_EQ(data[QLatin1String("total")].toInt(), seeded + replies);
    }
    // The same replies every time, and the demo plates keep their place.
    const Answer again = contentPage(1, 1000);
    EXPECT_EQ(again.body, first);
    // The first record is still the demo reply demo-c01, ahead of the generated ones.
    EXPECT_EQ(again.json[QLatin1String("data")][QLatin1String("records")][0][QLatin1String("contentNo")].toString(),
              QStringLiteral("demo-c01"));
}

TEST_F(LibraryRoutesTest, FailureCanPickOnePage)
{
    Failure failure;
    failure.kind = FailureKind::Http500Empty;
    // The failure only applies to requests whose page query is 2; other pages pass through without
    // using it up.
    failure.onlyQueryKey = QStringLiteral("page");
    failure.onlyQueryValue = QStringLiteral("2");
    server->failNext(QStringLiteral("/api/chat/chatContentList"), failure);

    EXPECT_EQ(contentPage(1, 5).code(), "200");
    EXPECT_EQ(contentPage(3, 5).code(), "200");
    EXPECT_EQ(contentPage(2, 5).status, 500);
    EXPECT_EQ(contentPage(2, 5).code(), "200"); // used up
}

TEST_F(LibraryRoutesTest, AttachmentListPagesOfFifty)
{
    ASSERT_TRUE(addUser(QStringLiteral("keeper"), {}));
    // 120 attachments at 50 per page: pages 1 and 2 are full, page 3 holds 20 and page 4 is empty;
    // ids collected over all pages must be 120 distinct values.
    for (int i = 0; i < 120; ++i) {
        ASSERT_TRUE(LibraryStore::addAttachment(*server, QStringLiteral("keeper"), QStringLiteral("k%1").arg(i),
                                                QStringLiteral("03"), QStringLiteral("doc%1.txt").arg(i), "x"));
    }
    QSet<qint64> ids;
    const struct {
        std::string path;
        int page;
        int rows;
    } cases[] = {{"/api/attachment/list", 1, 50}, {"/api/enterprise/attachment/list", 2, 50},
                 {"/api/attachment/list", 3, 20}, {"/api/attachment/list", 4, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const Answer a = attachmentPage(c.path, c.page, "False", QStringLiteral("keeper"));
        // This list reply has no code field; total and data sit at the top level.
        EXPECT_FALSE(a.json.contains(QLatin1String("code"))) << a.body.toStdString();
        EXPECT_EQ(a.json[QLatin1String("total")].toInt(), 120);
        EXPECT_EQ(a.data().size(), c.rows);
        for (const QJsonValue& row : a.data())
            ids.insert(row[QLatin1String("attachmentId")].toInteger());
    }
    EXPECT_EQ(ids.size(), 120);

    // The body picks the library, whichever path was called.
    const Answer team = attachmentPage("/api/attachment/list", 1, "True", QStringLiteral("keeper"));
    EXPECT_EQ(team.code(), "403");
    // Through the team path but with enterprise False, demo gets its 3 seeded attachments, with
    // types 01, 02 and 03 in that order.
    const Answer mine = attachmentPage("/api/enterprise/attachment/list", 1, "False", QStringLiteral("demo"));
    ASSERT_EQ(mine.data().size(), 3) << mine.body.toStdString();
    QStringList types;
    for (const QJsonValue& row : mine.data()) {
        types.append(row[QLatin1String("type")].toString());
        const QUrl url(row[QLatin1String("pathUrl")].toString());
        EXPECT_EQ(url.port(), server->port());
        // Only the path and query are requested, through the test client; each pathUrl must carry
        // this server's port and serve a non-empty file.
        const Answer file = get(url.toString(QUrl::FullyEncoded | QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString());
        EXPECT_EQ(file.status, 200);
        EXPECT_FALSE(file.body.isEmpty());
    }
    EXPECT_EQ(types, (QStringList{"01", "02", "03"}));
    // demo has no team attachments, so total is 0; the default of -1 makes a missing total fail.
    EXPECT_EQ(attachmentPage("/api/attachment/list", 1, "True", QStringLiteral("demo")).json[QLatin1String("total")].toInt(-1), 0);
}

TEST_F(LibraryRoutesTest, StoredPicturesServeTheirBytes)
{
    const Answer pictures = get("/api/chat/listContentByFolderNo?folderNo=demo-f2");
    const QRegularExpression source(QStringLiteral("src=\"([^\"]+)\""));
    QStringList targets;
    for (const QJsonValue& row : pictures.data()) {
        const auto match = source.match(decoded(row[QLatin1String("contentHtml")]));
        if (match.hasMatch())
            targets.append(match.captured(1));
    }
    // Folder demo-f2 links 4 files; the addresses include a space encoded as %20 and a query
    // string, and all must start with the server's origin.
    ASSERT_EQ(targets.size(), 4);
    const QString origin = server->origin();
    EXPECT_TRUE(targets.contains(origin + QStringLiteral("/library/demo%20photo.png")));
    EXPECT_TRUE(targets.contains(origin + QStringLiteral("/library/banner.png?v=2&size=small")));
    for (const QString& address : targets) {
        SCOPED_TRACE(address.toStdString());
        ASSERT_TRUE(address.startsWith(origin));
        const Answer file = get(address.mid(origin.size()).toStdString());
        EXPECT_EQ(file.status, 200);
        const bool picture = address.contains(QStringLiteral(".png"));
        // Only the first bytes of each body are compared, chosen by whether the address names a
        // .png file.
        EXPECT_TRUE(file.body.startsWith(picture ? QByteArray("\x89PNG") : QByteArray("\0\0\0\x18" "ftyp", 8)));
    }
}

TEST_F(LibraryRoutesTest, StarterLibraryOnlyWhenEmpty)
{
    // newbie starts empty; the first call writes one plate with some contents and answers without
    // data, and a second call changes neither count.
    ASSERT_TRUE(addUser(QStringLiteral("newbie"), {}));
    const Answer first = get("/api/chat/initSysSpeechArt", QStringLiteral("newbie"));
    EXPECT_EQ(first.code(), "200") << first.body.toStdString();
    EXPECT_FALSE(first.json.contains(QLatin1String("data")));
    EXPECT_EQ(LibraryStore::count(*server, QStringLiteral("plates"), QStringLiteral("newbie")), 1);
    const int contents = LibraryStore::count(*server, QStringLiteral("contents"), QStringLiteral("newbie"));
    EXPECT_GT(contents, 0);
    EXPECT_FALSE(get("/api/chat/listPlate", QStringLiteral("newbie")).data().isEmpty());

    EXPECT_EQ(get("/api/chat/initSysSpeechArt", QStringLiteral("newbie")).code(), "200");
    EXPECT_EQ(LibraryStore::count(*server, QStringLiteral("plates"), QStringLiteral("newbie")), 1);
    EXPECT_EQ(LibraryStore::count(*server, QStringLiteral("contents"), QStringLiteral("newbie")), contents);

    // demo already has a library, so the call leaves its 2 plates alone; a request without a user
    // gets 401.
    EXPECT_EQ(get("/api/chat/initSysSpeechArt").code(), "200");
    EXPECT_EQ(LibraryStore::count(*server, QStringLiteral("plates"), QStringLiteral("demo")), 2);
    EXPECT_EQ(get("/api/chat/initSysSpeechArt", QString()).code(), "401");

    // A cleared library gets the starter again.
    LibraryStore::clearLibrary(*server, QStringLiteral("demo"));
    EXPECT_EQ(LibraryStore::count(*server, QStringLiteral("contents"), QStringLiteral("demo")), 0);
    EXPECT_EQ(get("/api/chat/initSysSpeechArt").code(), "200");
    // After clearing, the starter gives demo the one-plate library instead of its two seeded
    // plates.
    EXPECT_EQ(LibraryStore::count(*server, QStringLiteral("plates"), QStringLiteral("demo")), 1);
}

TEST_F(LibraryRoutesTest, TheDemoRowsKeepTheUsersChangesWhileTheAddressStays)
{
    // Reads demo-p2's name straight from the database, or an empty string when the row is missing.
    auto plateName = [this] {
        Statement s = server->db().prepare("SELECT name FROM plates WHERE store = 'demo' AND plate_no = 'demo-p2'");
        return s.step() ? s.text(0) : QString();
    };
    // addPlate on the existing number renames demo-p2.
    ASSERT_TRUE(LibraryStore::addPlate(*server, QStringLiteral("demo"), QStringLiteral("demo-p2"), QStringLiteral("改过的名"), 2));
    // A later start on the same address keeps the change and still serves
    // the pictures.
    ASSERT_TRUE(LibraryStore::seedDemo(*server));
    EXPECT_EQ(plateName(), QStringLiteral("改过的名"));
    const QJsonArray rows = get("/api/chat/listContentByFolderNo?folderNo=demo-f2").data();
    const QString html = decoded(rowWith(rows, "contentNo", QStringLiteral("demo-c05"))[QLatin1String("contentHtml")]);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("src=\"https://[^/]+(/library/[^\"]+)\"")).match(html);
    ASSERT_TRUE(m.hasMatch()) << html.toStdString();
    EXPECT_EQ(get(m.captured(1).toStdString()).status, 200);

    // On another address the links would be stale: the rows are written anew.
    server.reset();
    ASSERT_NO_FATAL_FAILURE(startServer());
    LibraryStore::install(*server);
    ASSERT_TRUE(LibraryStore::seedDemo(*server));
    EXPECT_EQ(plateName(), QStringLiteral("售后服务"));
}

} // namespace
