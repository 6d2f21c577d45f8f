// The server configuration readers, the operation log and the address
// service client against the local API server.

#include "core/Gcommon.h"
#include "core/TextHelpers.h"
#include "data/FlookupDM.h"
#include "data/MemTable.h"
#include "net/GCommunication.h"
#include "net/ServerConfig.h"
#include "TestEnv.h"
#include "DevServer.h"
#include "LoginApi.h"
#include "SessionApi.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace devserver;

namespace {

struct ServerConfigTest : ::testing::Test {
    ScopedTestHome home;
    platform::sim::SimPlatform& sim = FreshSimPlatform();
    DevServer server;
    RecordingMessageSink sink;
    TFlookupDM dm;

    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(server.start(&error)) << qPrintable(error);
        SessionStore::install(server);
        LoginStore::install(server);
        ASSERT_TRUE(SessionStore::seedDemo(server));
        qputenv("VELQUORA_CA_FILE", QFile::encodeName(server.caFile()));
        InitGlobalPaths(home.home());
        ApiBaseUrl = server.baseUrl();
        sim.adapters = QList<platform::NetworkAdapter>{{QByteArray::fromHex("001a2b3c4d5e"), {"192.168.1.1"}}};
        MacAddress = GetMacAddress();
        CurrentLinkServerType = 1;
        DebugMode = false;
        ApiHttpLimits() = ApiLineLimits();
        FlookupDM = &dm;
    }

    void TearDown() override
    {
        FlookupDM = nullptr;
        qunsetenv("VELQUORA_CA_FILE");
        ApiBaseUrl.clear();
    }
};

// The rows of a table as "field=value|field=value" lines.
QStringList rowsOf(MemTable& t)
{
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
        if (c.data.isNull()) {
            Failure f;
            f.kind = FailureKind::Status;
            f.status = 200;
            f.body = c.reply;
            server.failNext("/api/show/config/list", f);
        }
        LoginStore::setShowConfig(server, c.type, c.data.isNull() ? QByteArray("null") : c.data);
        MemTable t;
        t.AddField(FieldDef{QStringLiteral("before"), FieldType::String, 255});
        t.Append();
        t.FieldByName("before").SetString("kept");
        t.Post();
        EXPECT_EQ(GetShowConfig(QString::number(c.type), t), c.result);
        if (c.rows == QStringList{"untouched"})
            EXPECT_EQ(rowsOf(t), QStringList{"before=kept"});
        else
            EXPECT_EQ(rowsOf(t), c.rows);
    }
    const QList<RecordedRequest> sent = server.requestsTo("/api/show/config/list");
    ASSERT_EQ(sent.size(), qsizetype(std::size(cases)));
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].query, "type=4");
    EXPECT_TRUE(sink.calls().isEmpty());
}

TEST_F(ServerConfigTest, ShowConfigSurvivesAHugeReply)
{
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
    QString url = "old", text = "old";
    GetConfigUrl(url);
    GetConfigContent(text);
    EXPECT_EQ(url, "");
    EXPECT_EQ(text, "");
    LoginStore::setShowConfig(server, 4, LoginStore::configContent(R"({"url":"https://h/intro"})"));
    LoginStore::setShowConfig(server, 7, R"({"content":"Hello \"you\""})");
    GetConfigUrl(url);
    GetConfigContent(text);
    EXPECT_EQ(url, "https://h/intro");
    EXPECT_EQ(text, "Hello \"you\"");
}

} // namespace
