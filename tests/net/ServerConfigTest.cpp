// The server configuration readers, the operation log and the address
// service client against the local API server.

#include "core/Gcommon.h"
#include "core/TextHelpers.h"
#include "data/FlookupDM.h"
#include "data/MemTable.h"
#include "net/GCommunication.h"
#include "net/ServerConfig.h"
#include "LocalApiTest.h"
#include "TestEnv.h"
#include "OperationLogBuffer.h"
#include "AddressApi.h"
#include "DevServer.h"
#include "LoginApi.h"
#include "SessionApi.h"

#include <QJsonObject>
#include <QSet>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace devserver;

namespace {

// Turns on the dev server's address listener, so this fixture's server also answers on a second
// origin, the one that SetUp writes into the settings file.
Options withAddressService()
{
    Options o;
    o.addressListener = true;
    return o;
}

struct ServerConfigTest : LocalApiTest {
    ServerConfigTest() : LocalApiTest(withAddressService()) {}

    void SetUp() override
    {
        // The base setup must succeed before routes are installed on its server; a fatal failure
        // there stops SetUp here.
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        LoginStore::install(server);
        AddressStore::install(server);
        // Pins the operation-log clock, so every row sent below carries the createDate "2024-02-29
        // 23:59:58", whichever thread wrote it.
        SetOperationLogClock([] { return QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58)); });
        // Sends the address client to the test server's address origin, with a trailing slash
        // appended.
        WriteIniString(SettingsIniPath, "Main", "AddressService", server.addressOrigin() + "/");
    }

    void TearDown() override
    {
        // Clears the clock set in SetUp before the base teardown runs, so later tests do not
        // inherit the fixed time.
        SetOperationLogClock({});
        LocalApiTest::TearDown();
    }
};

// The rows of a table as "field=value|field=value" lines.
QStringList rowsOf(MemTable& t)
{
    // Walks the table from First to Eof and writes each row's fields in field order. This leaves
    // the cursor at Eof. A table with the single field "before" holding "kept" gives
    // {"before=kept"}, and a table with no rows gives an empty list.
    QStringList out;
    for (t.First(); !t.Eof(); t.Next()) {
        QStringList cells;
        for (int i = 0; i < t.FieldCount(); ++i)
            cells << t.Field(i).name() + QLatin1Char('=') + t.Field(i).AsString();
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

TEST_F(ServerConfigTest, ShowConfigDeliversEachTypeAsItsLayoutSays)
{
    const QByteArray contact = LoginStore::contactContent("400-1", "QQ: 1", "https://h/a.png", "https://h/b.png",
                                                          "https://h/qq");
    const QString contactRow =
        "mobile=400-1|qqTip=QQ: 1|workWxPng=https://h/a.png|workWxQrCodePng=https://h/b.png|qqUrl=https://h/qq";
    // Each case either sets the data for its type or, when data is null, replaces the whole reply
    // with a 200 response. It also gives the expected return value and the rows expected
    // afterwards.
    const struct {
        const char* what;
        int type;
        QByteArray data; // null: a whole reply instead (see reply)
        QByteArray reply;
        bool result;
        QStringList rows; // {"untouched"}: the table as it was
    } cases[] = {
        {"4, content as text", 4, LoginStore::configContent(R"({"url":"https://h/intro"})"), {}, true, {"url=https://h/intro"}},
        {"4, content nested", 4, LoginStore::configContentNested(R"({"url":"https://h/intro"})"), {}, true, {"url=https://h/intro"}},
        {"4, data null", 4, "null", {}, true, {"untouched"}},
        {"4, data empty text", 4, "\"\"", {}, true, {"untouched"}},
        {"4, data []", 4, "[]", {}, true, {"untouched"}},
        {"4, data {}", 4, "{}", {}, true, {"untouched"}},
        {"4, content null", 4, R"({"content":"null"})", {}, true, {"untouched"}},
        {"4, content []", 4, R"({"content":"[]"})", {}, true, {"untouched"}},
        {"4, content no JSON", 4, R"({"content":"<html>"})", {}, true, {"untouched"}},
        {"6", 6, LoginStore::configContent(R"({"hturl":"https://h/console"})"), {}, true, {"hturl=https://h/console"}},
        {"2, two rows", 2, LoginStore::noticeRows({"first", "second\r\nline"}), {}, true,
         {"content=first", "content=second\r\nline"}},
        {"2, one object", 2, R"({"content":"only"})", {}, true, {"content=only"}},
        {"7", 7, R"({"content":"some text"})", {}, true, {"content=some text"}},
        {"1087, content as text", 1087, LoginStore::configContent(contact), {}, true, {contactRow}},
        {"1087, content nested", 1087, LoginStore::configContentNested(contact), {}, true, {contactRow}},
        {"99 delivers nothing", 99, LoginStore::configContent(R"({"url":"x"})"), {}, true, {"untouched"}},
        {"success false", 4, {}, Envelope("500", "null", "no", false), false, {"untouched"}},
        {"not signed in", 4, {}, R"({"code":"401","message":"认证失败","success":false})", false, {"untouched"}},
        {"html page", 4, {}, "<html><body>502</body></html>", false, {"untouched"}},
        {"empty reply", 4, {}, "", false, {"untouched"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A null data field means the next request to the route gets status 200 with this raw
        // body. The show-config store still gets "null" on the next line.
        if (c.data.isNull()) {
            Failure f;
            f.kind = FailureKind::Status;
            f.status = 200;
            f.body = c.reply;
            server.failNext("/api/show/config/list", f);
        }
        LoginStore::setShowConfig(server, c.type, c.data.isNull() ? QByteArray("null") : c.data);
        // Gives the table one field and one row before the call, so a case that should deliver
        // nothing can be told apart from one that clears the table.
        MemTable t;
        t.AddField(FieldDef{QStringLiteral("before"), FieldType::String, 255});
        t.Append();
        t.FieldByName("before").SetString("kept");
        t.Post();
        EXPECT_EQ(GetShowConfig(QString::number(c.type), t), c.result);
        // The sentinel {"untouched"} means the table must still hold only the row "before=kept".
        // The numeric type 99, failed envelopes, HTML and empty replies all keep it; the "4, data
        // {}" case keeps it too.
        if (c.rows == QStringList{"untouched"})
            EXPECT_EQ(rowsOf(t), QStringList{"before=kept"});
        else
            EXPECT_EQ(rowsOf(t), c.rows);
    }
    // Each case must reach the server exactly once, including the failing ones, so the request
    // count equals the number of cases.
    const QList<RecordedRequest> sent = server.requestsTo("/api/show/config/list");
    ASSERT_EQ(sent.size(), qsizetype(std::size(cases)));
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].query, "type=4");
    // No case, not even the refused or unreadable replies, may show anything through the UI sink.
    EXPECT_TRUE(sink.calls().isEmpty());
}

TEST_F(ServerConfigTest, ShowConfigSurvivesAHugeReply)
{
    // An 8 MiB reply must neither crash the reader nor give the table any fields. The return value
    // is not checked here.
    Failure f;
    f.kind = FailureKind::Huge;
    f.hugeBytes = 8 * 1024 * 1024;
    server.failNext("/api/show/config/list", f);
    MemTable t;
    GetShowConfig("4", t);
    EXPECT_EQ(t.FieldCount(), 0);
}

TEST_F(ServerConfigTest, ConfigUrlAndContentReadTheirTypes)
{
    // While neither type 4 nor type 7 is set, both outputs are cleared from "old" to "", not left
    // as they were.
    QString url = "old", text = "old";
    GetConfigUrl(url);
    GetConfigContent(text);
    EXPECT_EQ(url, "");
    EXPECT_EQ(text, "");
    LoginStore::setShowConfig(server, 4, LoginStore::configContent(R"({"url":"https://h/intro"})"));
    // The escaped quotes in the content come back as plain quote characters.
    LoginStore::setShowConfig(server, 7, R"({"content":"Hello \"you\""})");
    GetConfigUrl(url);
    GetConfigContent(text);
    EXPECT_EQ(url, "https://h/intro");
    EXPECT_EQ(text, "Hello \"you\"");
}

// --- Operation log -----------------------------------------------------------

TEST_F(ServerConfigTest, TheFiftyFirstEntrySendsOneBatchOfAllRows)
{
    // Holds a quote, a backslash, CR LF, a tab and the control character 0x01, so the JSON the
    // batch is built into must escape each of them.
    const QString awkward = QStringLiteral("地址智能切分\"a\\b\r\nc\td\x01");
    for (int i = 0; i < 50; ++i) {
        // Entry 7 is written with an empty id and number, as before sign-in. Entry 8 carries the
        // awkward text.
        if (i == 7)
            WriteOperationLog({}, {}, oplog::kSignInPressed, QStringLiteral("账号登录"));
        else if (i == 8)
            WriteOperationLog("9007199254740993", "VQ0001", oplog::kAddressSplit, awkward);
        else
            WriteOperationLog("9007199254740993", "VQ0001", oplog::kRefresh, QStringLiteral("刷新 %1").arg(i));
    }
    // All 50 entries are buffered. The 200 ms settle then shows that 50 alone send nothing.
    ASSERT_TRUE(waitFor([] { return BufferedOperationLog().size() == 50; }));
    settle(200);
    EXPECT_TRUE(LoginStore::operationLogBodies(server).isEmpty());
    EXPECT_TRUE(server.requestsTo("/api/operation/log/add").isEmpty());

    // The 51st entry sends the whole buffer at once: one body holding 51 rows, after which the
    // buffer is empty.
    WriteOperationLog("9007199254740993", "VQ0001", oplog::kRefresh, QStringLiteral("刷新 50"));
    ASSERT_TRUE(waitFor([this] { return !LoginStore::operationLogBodies(server).isEmpty(); }));
    EXPECT_TRUE(BufferedOperationLog().isEmpty());
    settle(200);
    ASSERT_EQ(LoginStore::operationLogBodies(server).size(), 1);
    const QList<QJsonObject> rows = LoginStore::operationLogRows(server);
    ASSERT_EQ(rows.size(), 51);
    // QJsonObject::keys returns keys sorted, so this list pins both the exact member set and that
    // no extra member appears. Every value, including type codes, must be a JSON string.
    const QStringList keys{"content", "createDate", "relationId", "relationNo", "relationTable", "type", "typeName"};
    for (const QJsonObject& row : rows) {
        EXPECT_EQ(row.keys(), keys);
        for (const QString& key : keys)
            EXPECT_TRUE(row[key].isString()) << qPrintable(key);
        EXPECT_EQ(row["content"].toString(), "1");
        EXPECT_EQ(row["createDate"].toString(), "2024-02-29 23:59:58");
    }
    // Workers append in any order: rows are found by their type and name.
    auto find = [&rows](const QString& type, const QString& name) {
        for (const QJsonObject& row : rows) {
            if (row["type"].toString() == type && row["typeName"].toString() == name)
                return row;
        }
        ADD_FAILURE() << "no row " << qPrintable(type) << ' ' << qPrintable(name);
        return QJsonObject();
    };
    // Before sign-in the three relation fields are empty.
    const QJsonObject before = find("120001", QStringLiteral("账号登录"));
    EXPECT_EQ(before["relationTable"].toString(), "");
    EXPECT_EQ(before["relationId"].toString(), "");
    EXPECT_EQ(before["relationNo"].toString(), "");
    const QJsonObject after = find("230300", awkward);
    EXPECT_EQ(after["relationTable"].toString(), "s_user_info");
    EXPECT_EQ(after["relationId"].toString(), "9007199254740993");
    EXPECT_EQ(after["relationNo"].toString(), "VQ0001");
    find("230200", QStringLiteral("刷新 50"));
    // QList::value(0) yields a default request if none was recorded, which makes the checks below
    // fail instead of crashing.
    const RecordedRequest sent = server.requestsTo("/api/operation/log/add").value(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_TRUE(sent.query.startsWith("r="));
    EXPECT_TRUE(sent.header("Content-Type").startsWith("application/json"));
}

TEST_F(ServerConfigTest, EntriesFromManyThreadsArriveOnceEachAcrossBatchesAndBuffer)
{
    // 8 threads × 64 = 512 entries, written without waiting for each other.
    const int threads = 8, each = 64;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < each; ++i)
                WriteOperationLog("1", "VQ1", oplog::kSearchBox, QStringLiteral("%1-%2").arg(t).arg(i));
        });
    }
    for (std::thread& w : writers)
        w.join();
    // 512 entries: ten batches of 51 and two rows left.
    ASSERT_TRUE(waitFor([this] {
        return LoginStore::operationLogBodies(server).size() == 10 && BufferedOperationLog().size() == 2;
    }, 60000));
    QStringList names;
    for (const QJsonObject& row : LoginStore::operationLogRows(server))
        names << row["typeName"].toString();
    for (const LoggedAction& a : BufferedOperationLog())
        names << a.name;
    ASSERT_EQ(names.size(), threads * each);
    // The count shows nothing was lost. The distinct count matching it shows nothing was sent or
    // buffered twice.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), threads * each);
}

// --- Address service ---------------------------------------------------------

TEST_F(ServerConfigTest, SplitAddressSendsTheTextExactlyAndWithoutTheToken)
{
    // A token is issued only so the test can check that it is not sent to the address service.
    session.token = SessionStore::issueToken(server, QStringLiteral("demo"));
    ASSERT_FALSE(session.token.isEmpty());
    // The characters &, #, + and % would change meaning if the text were put into a query or form
    // unescaped.
    const QString text = QStringLiteral("张三 13800000000 广东省深圳市南山区a&b#1+2%3");
    MemTable t;
    ASSERT_TRUE(SplitAddress(text, t));
    EXPECT_EQ(AddressStore::receivedTexts(server), QList<QString>{text});
    const QList<RecordedRequest> sent = server.requestsTo("/client/address/splitAddress");
    ASSERT_EQ(sent.size(), 1);
    // The request must arrive on the address-service listener, not on the API origin.
    EXPECT_TRUE(sent[0].addressService);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_FALSE(sent[0].header("Cookie").contains("fst="));
    // Fields come in the order the client creates them. Phone is empty because the text had only a
    // mobile number.
    EXPECT_EQ(rowsOf(t), QStringList{"province=广东省|phone=|city=深圳市|address=a&b#1+2%3|contact=张三|district=南山区|"
                                     "mobile=13800000000|fullAddress=广东省深圳市南山区a&b#1+2%3"});

    // Whatever the text holds reaches the service as it is.
    const QString texts[] = {
        QStringLiteral("收件人?x=1&y=2#frag 100%"),
        QStringLiteral("李四\r\n浙江省杭州市西湖区\r\n13912345678"),
        QStringLiteral("a+b c=d;e/f\\g\"h'"),
        // Thousands of characters (the service, like most, takes an
        // address of up to 8 KiB).
        QString(3000, QLatin1Char('a')) + QString(300, QChar(0x5730)) + QStringLiteral("县x"),
    };
    // Each text must arrive unchanged, line breaks, URL-like parts and quotes included.
    for (const QString& each : texts) {
        MemTable row;
        EXPECT_TRUE(SplitAddress(each, row));
        EXPECT_EQ(AddressStore::receivedTexts(server).last(), each);
    }
    // None of the successful splits shows a message.
    EXPECT_TRUE(sink.calls().isEmpty());
}

TEST_F(ServerConfigTest, SplitAddressRepliesAsTheServiceAnswers)
{
    const struct {
        const char* what;
        QByteArray reply;
        bool result;
        QStringList rows; // {"untouched"}: the table as it was
        // Only a code 500 reply shows the service's msg, through ShowMsgSync with image index 2.
        // Every other case shows nothing.
        QString shown;    // ShowMsgSync text, "" for none
    } cases[] = {
        {"code 500", R"({"code":"500","data":null,"msg":"地址无法识别"})", false, {"untouched"}, QStringLiteral("地址无法识别")},
        {"only row blank", R"({"code":"200","data":[{"province":" ","city":"","district":"","address":"  ","contact":"x"}],"msg":"ok"})",
         true, {}, {}},
        {"data null", R"({"code":"200","data":null,"msg":"ok"})", true, {"untouched"}, {}},
        {"data empty text", R"({"code":"200","data":"","msg":"ok"})", true, {"untouched"}, {}},
        {"empty rows", R"({"code":"200","data":[],"msg":"ok"})", true, {"untouched"}, {}},
        {"one row", R"({"code":"200","data":{"province":"P","city":"C"},"msg":"ok"})", true,
         {"province=P|phone=|city=C|address=|contact=|district=|mobile=|fullAddress="}, {}},
        {"not JSON", "<html><body>502</body></html>", false, {"untouched"}, {}},
        {"empty reply", "", false, {"untouched"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The sink is cleared per case so that calls are counted for this case only.
        sink.clear();
        AddressStore::setSplitReply(server, c.reply);
        MemTable t;
        t.AddField(FieldDef{QStringLiteral("before"), FieldType::String, 255});
        t.Append();
        t.FieldByName("before").SetString("kept");
        t.Post();
        // "only row blank" expects no rows at all, so a blank row still replaces the "kept" row
        // and returns true. "one row" shows that a single object for data counts as one row, with
        // absent fields empty.
        EXPECT_EQ(SplitAddress(QStringLiteral("广东省深圳市"), t), c.result);
        if (c.rows == QStringList{"untouched"})
            EXPECT_EQ(rowsOf(t), QStringList{"before=kept"});
        else
            EXPECT_EQ(rowsOf(t), c.rows);
        const auto calls = sink.calls();
        if (c.shown.isEmpty()) {
            EXPECT_TRUE(calls.isEmpty());
        } else {
            ASSERT_EQ(calls.size(), 1);
            EXPECT_EQ(calls[0].function, "ShowMsgSync");
            EXPECT_EQ(calls[0].text, c.shown);
            EXPECT_EQ(calls[0].imageIndex, 2);
        }
    }
}

} // namespace
