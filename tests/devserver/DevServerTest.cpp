/*
 * Tests the bare DevServer: its request log, the echo route, multipart recording, TLS verification
 * and key file permissions, the plain HTTP listener, added routes and injected failures, and
 * stopping while a reply is pending, plus the Envelope JSON writer and the Db wrapper over SQLite.
 * Each TEST_F starts a fresh server; requests go through client() from the shared test base, and
 * server->requests() returns what the server recorded, in arrival order. failNext queues a Failure
 * for one path or for "*", and each queued Failure answers exactly one request before the normal
 * reply resumes.
 */
#include "RoutesTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

using namespace devserver;
using namespace routestest;

namespace {

QJsonObject parseObject(const std::string& body)
{
    // A body that is not a JSON object yields an empty object, so later lookups fail their
    // expectations instead of crashing.
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// The bare server, on a temporary folder of its own and without the
// session routes: what every route group builds on.
class DevServerTest : public RoutesTest {
protected:
    void SetUp() override
    {
        // The server is built directly instead of through startServer, so no route groups are
        // added; plainListener opens the second, unencrypted port used by
        // PlainListenerRecordsWithHttpScheme.
        Options options;
        options.plainListener = true;
        server = std::make_unique<DevServer>(options);
        QString error;
        // A failed start reports the server's own error text.
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
    }
};

TEST_F(DevServerTest, EchoRecordsTheRequestAndDescribesIt)
{
    auto c = client();
    const httplib::Headers headers = {{"X-Trace", "abc"}, {"Cookie", "token=t1"}};
    // The query holds percent-encoded UTF-8 and the body non-ASCII text, so both the raw and the
    // decoded forms are checked below.
    auto res = c->Post("/api/echo?lib=1&name=%E4%B8%AD", headers, R"({"k":"值"})", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);

    const auto recorded = server->requests();
    ASSERT_EQ(recorded.size(), 1);
    const RecordedRequest& r = recorded[0];
    // The scheme is https because client() connects to the TLS port.
    EXPECT_EQ(r.scheme, "https");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/echo");
    EXPECT_EQ(r.query, "lib=1&name=%E4%B8%AD");
    EXPECT_EQ(r.queryValue("name"), QStringLiteral("中"));
    // Header lookups ignore case, and a missing header reads as an empty string; REMOTE_ADDR is
    // not among the recorded headers.
    EXPECT_EQ(r.header("x-trace"), "abc");
    EXPECT_EQ(r.header("COOKIE"), "token=t1");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_FALSE(r.hasHeader("REMOTE_ADDR"));
    EXPECT_EQ(r.header("X-Absent"), "");
    EXPECT_EQ(r.body, QByteArray(R"({"k":"值"})"));
    EXPECT_EQ(r.status, 200);

    // The reply wraps its description in the envelope, with code as a string and the headers as a
    // list of name/value objects.
    const QJsonObject reply = parseObject(res->body);
    EXPECT_EQ(reply["code"].toString(), "200");
    EXPECT_TRUE(reply["success"].toBool());
    const QJsonObject data = reply["data"].toObject();
    EXPECT_EQ(data["method"].toString(), "POST");
    EXPECT_EQ(data["query"].toString(), "lib=1&name=%E4%B8%AD");
    EXPECT_EQ(data["body"].toString(), QStringLiteral(R"({"k":"值"})"));
    bool sawTrace = false;
    for (const auto& h : data["headers"].toArray())
        sawTrace |= h.toObject()["name"].toString() == "X-Trace" && h.toObject()["value"].toString() == "abc";
    EXPECT_TRUE(sawTrace);
}

TEST_F(DevServerTest, RequestsAreRecordedInArrivalOrderAcrossThreads)
{
    auto c = client();
    // These are sent one after another, including one to a route that does not exist, so the log
    // must keep exactly this order.
    for (const char* path : {"/api/echo?n=1", "/api/nowhere", "/api/echo?n=2"})
        ASSERT_TRUE(c->Get(path));
    auto recorded = server->requests();
    ASSERT_EQ(recorded.size(), 3);
    EXPECT_EQ(recorded[0].query, "n=1");
    EXPECT_EQ(recorded[1].path, "/api/nowhere");
    EXPECT_EQ(recorded[2].query, "n=2");
    // Emptying the log makes the count below cover only the threaded requests.
    server->clearRequests();

    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // Each thread builds its own client, so no client object is shared; 6 threads × 5 requests
        // must give 30 entries with none lost.
        threads.emplace_back([this] {
            auto own = client();
            for (int i = 0; i < 5; ++i)
                own->Get("/api/echo");
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(server->requests().size(), 30);
}

TEST_F(DevServerTest, MultipartSectionsAreRecordedInOrder)
{
    // The length 22 is passed explicitly so that the embedded zero bytes are kept; the data also
    // holds CRLF and "--", which must not be mistaken for a part boundary.
    const std::string picture("\x89PNG\r\n\x1a\n\0\0binary\r\n--x", 22);
    const httplib::MultipartFormDataItems items = {
        {"userName", "张三", "", ""},
        {"file", picture, "图片 1.png", "image/png"},
        {"a", "last", "", ""},
    };
    auto res = client()->Post("/api/echo", items);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);

    // value(0) returns a default RecordedRequest when the log is empty, so the size check fails
    // instead of indexing out of range.
    const RecordedRequest r = server->requests().value(0);
    ASSERT_EQ(r.parts.size(), 3);
    EXPECT_EQ(r.parts[0].name, "userName");
    EXPECT_EQ(r.parts[0].data, QByteArray("张三"));
    EXPECT_EQ(r.parts[1].name, "file");
    EXPECT_EQ(r.parts[1].fileName, QStringLiteral("图片 1.png"));
    EXPECT_EQ(r.parts[1].contentType, "image/png");
    EXPECT_EQ(r.parts[1].data, QByteArray::fromStdString(picture));
    EXPECT_EQ(r.parts[2].name, "a");
    EXPECT_TRUE(r.header("Content-Type").startsWith("multipart/form-data; boundary="));

    // The echo reply describes each part by its size and a SHA-256 hex digest rather than by its
    // raw bytes.
    const QJsonArray parts = parseObject(res->body)["data"].toObject()["parts"].toArray();
    ASSERT_EQ(parts.size(), 3);
    const QJsonObject file = parts[1].toObject();
    EXPECT_EQ(file["size"].toInt(), 22);
    EXPECT_EQ(file["sha256"].toString(),
              QCryptographicHash::hash(QByteArray::fromStdString(picture), QCryptographicHash::Sha256).toHex());
}

TEST_F(DevServerTest, ClientWithoutTheCaFailsVerification)
{
    // Verification is on but the server's CA file is not given, so the handshake fails before any
    // route runs and nothing is recorded.
    httplib::SSLClient c("127.0.0.1", server->port());
    c.enable_server_certificate_verification(true); // with the system's authorities only
    auto res = c.Get("/api/echo");
    EXPECT_FALSE(res);
    EXPECT_EQ(res.error(), httplib::Error::SSLServerVerification);
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(DevServerTest, KeysAreReadableByTheOwnerOnly)
{
    // The mask drops the current-user bits, which Qt may report alongside the owner bits, and then
    // requires exactly owner read and write: no group or other access and no execute bit.
    for (const char* name : {"/ca-key.pem", "/server-key.pem"}) {
        const QFile::Permissions perms = QFile::permissions(server->dataDir() + QLatin1String(name));
        EXPECT_EQ(perms & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner) << name;
    }
    EXPECT_TRUE(QFile::exists(server->caFile()));
}

TEST_F(DevServerTest, ErrorRepliesAreRecorded)
{
    // Each case sends one request that the server rejects and gives the method and status expected
    // in the single recorded entry.
    struct Case {
        const char* name;
        std::function<httplib::Result(httplib::SSLClient&)> send;
        const char* method;
        int status;
    };
    const Case cases[] = {
        {"unknown route", [](httplib::SSLClient& c) { return c.Get("/api/nowhere?x=1"); }, "GET", 404},
        {"multipart without closing boundary",
         [](httplib::SSLClient& c) {
             // The body opens a part but never writes the closing boundary, so parsing fails with
             // 400.
             return c.Post("/api/echo", "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n",
                           "multipart/form-data; boundary=xyz");
         },
         "POST", 400},
        {"multipart without boundary",
         [](httplib::SSLClient& c) { return c.Post("/api/echo", "", "multipart/form-data"); }, "POST", 400},
        {"method without a route in cpp-httplib",
         [](httplib::SSLClient& c) {
             // A hand-built request carries a method for which cpp-httplib has no handler, so
             // cpp-httplib answers 400 by itself.
             httplib::Request req;
             req.method = "TRACE";
             req.path = "/api/echo";
             return c.send(req);
         },
         "TRACE", 400},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Each case starts from an empty log, so exactly one entry can be expected.
        server->clearRequests();
        auto c = client();
        auto res = tc.send(*c);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, tc.status);
        // Requests that cpp-httplib answers by itself are recorded just after
        // the reply went out.
        for (int i = 0; i < 200 && server->requests().isEmpty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // After up to 200 polls of 10 ms, about 2 s in all, the log must hold that one entry with
        // the status that was sent.
        const auto recorded = server->requests();
        ASSERT_EQ(recorded.size(), 1);
        EXPECT_EQ(recorded[0].method, tc.method);
        EXPECT_EQ(recorded[0].status, tc.status);
    }
}

TEST_F(DevServerTest, PlainListenerRecordsWithHttpScheme)
{
    // A client without TLS goes to plainPort and is answered by the same echo route, but the
    // request is recorded with scheme http.
    httplib::Client c("127.0.0.1", server->plainPort());
    auto res = c.Get("/api/echo?from=redirect");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(parseObject(res->body)["success"].toBool());
    const RecordedRequest r = server->requests().value(0);
    EXPECT_EQ(r.scheme, "http");
    EXPECT_EQ(r.path, "/api/echo");
    EXPECT_EQ(r.query, "from=redirect");
    EXPECT_EQ(server->plainOrigin(), QStringLiteral("http://127.0.0.1:%1").arg(server->plainPort()));
}

TEST_F(DevServerTest, AddedRouteSeesTheRequestAndSetsTheReply)
{
    // The method is given in lower case and still matches GET; the handler receives the recorded
    // request and returns a Reply with its own status, body and extra headers.
    server->addRoute("get", "/api/user/info", [](const RecordedRequest& r) {
        DevServer::Reply reply;
        reply.status = 201;
        // The id a%20b decodes to "a b"; the exact body below shows that Envelope writes code,
        // data, message and success in that order.
        reply.body = Envelope("200", JsonString(r.queryValue("id")), "ok");
        reply.addHeader("Set-Cookie", "token=abc; Path=/");
        return reply;
    });
    auto c = client();
    auto res = c->Get("/api/user/info?id=a%20b");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, R"({"code":"200","data":"a b","message":"ok","success":true})");
    EXPECT_EQ(res->get_header_value("Set-Cookie"), "token=abc; Path=/");
    EXPECT_EQ(c->Post("/api/user/info", "", "text/plain")->status, 404); // GET only
}

// One injected failure, the status it must produce and a check that also receives the request's
// wall time, which only the delay case uses.
struct FailureCase {
    const char* name;
    Failure failure;
    int status;
    std::function<void(const httplib::Response&, qint64 elapsedMs)> check;
};

// Without an adjust callback, every field except kind keeps its default.
Failure make(FailureKind kind, std::function<void(Failure&)> adjust = {})
{
    Failure f;
    f.kind = kind;
    if (adjust)
        adjust(f);
    return f;
}

// Text found in every echo reply, used to tell the real reply apart from an injected body.
const QString kEchoReplyMarker = QStringLiteral("\"path\":\"/api/echo\"");

TEST_F(DevServerTest, EachFailureIsServedOnceThenTheRealReply)
{
    const FailureCase cases[] = {
        {"500 empty", make(FailureKind::Http500Empty), 500,
         [](const httplib::Response& r, qint64) { EXPECT_TRUE(r.body.empty()); }},
        {"500 json", make(FailureKind::Http500Json), 500,
         [](const httplib::Response& r, qint64) {
             EXPECT_FALSE(parseObject(r.body)["success"].toBool(true));
             EXPECT_EQ(r.get_header_value("Content-Type"), "application/json;charset=UTF-8");
         }},
        {"500 json given", make(FailureKind::Http500Json, [](Failure& f) { f.body = R"({"x":1})"; }), 500,
         [](const httplib::Response& r, qint64) { EXPECT_EQ(r.body, R"({"x":1})"); }},
        {"html page", make(FailureKind::HtmlErrorPage, [](Failure& f) { f.status = 502; }), 502,
         [](const httplib::Response& r, qint64) {
             // rfind(…, 0) == 0 works as a prefix test, so only the start of the page and of the
             // content type is checked.
             EXPECT_EQ(r.body.rfind(R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" )", 0), 0u);
             EXPECT_EQ(r.get_header_value("Content-Type").rfind("text/html", 0), 0u);
         }},
        {"not signed in", make(FailureKind::NotSignedIn), 200,
         [](const httplib::Response& r, qint64) {
             // NotSignedIn answers with HTTP 200 and puts 401 as the code inside the body, naming
             // the requested path in the message.
             EXPECT_EQ(r.body, R"({"code":"401","message":"请求访问：/api/echo，认证失败，可能是未登录或未授权","success":false})");
         }},
        {"errorCode 500", make(FailureKind::ErrorCode500, [](Failure& f) { f.message = QStringLiteral("系统\"忙\""); }), 200,
         [](const httplib::Response& r, qint64) { EXPECT_EQ(r.body, R"({"errorCode":"500","msg":"系统\"忙\""})"); }},
        {"success false", make(FailureKind::SuccessFalse), 200,
         [](const httplib::Response& r, qint64) {
             const QJsonObject o = parseObject(r.body);
             EXPECT_FALSE(o["success"].toBool(true));
             EXPECT_EQ(o["code"].toString(), "500");
         }},
        {"empty data", make(FailureKind::EmptyData), 200,
         [](const httplib::Response& r, qint64) {
             const QJsonObject o = parseObject(r.body);
             EXPECT_TRUE(o["success"].toBool());
             // With no body given, data is an empty string; the next case shows that a body of []
             // makes it an empty array.
             EXPECT_EQ(o["data"], QJsonValue(QString()));
         }},
        {"empty array data", make(FailureKind::EmptyData, [](Failure& f) { f.body = "[]"; }), 200,
         [](const httplib::Response& r, qint64) { EXPECT_EQ(parseObject(r.body)["data"], QJsonArray()); }},
        {"delay", make(FailureKind::Delay, [](Failure& f) { f.delayMs = 300; }), 200,
         [](const httplib::Response& r, qint64 elapsedMs) {
             // The 300 ms delay is checked with 10 ms of slack and a 5 s ceiling; after the wait
             // the real echo reply is sent.
             EXPECT_GE(elapsedMs, 290);
             EXPECT_LT(elapsedMs, 5000);
             EXPECT_TRUE(QString::fromStdString(r.body).contains(kEchoReplyMarker));
         }},
        {"gzip", make(FailureKind::Gzip), 200,
         [](const httplib::Response& r, qint64) {
             // The client has undone the compression; the header shows it was there.
             EXPECT_EQ(r.get_header_value("Content-Encoding"), "gzip");
             EXPECT_TRUE(QString::fromStdString(r.body).contains(kEchoReplyMarker));
         }},
        {"huge", make(FailureKind::Huge, [](Failure& f) { f.hugeBytes = 1536 * 1024; }), 200,
         [](const httplib::Response& r, qint64) {
             // 1536 × 1024 = 1,572,864 bytes, which must still parse as an envelope with success
             // true.
             EXPECT_EQ(r.body.size(), 1536u * 1024u);
             EXPECT_TRUE(parseObject(r.body)["success"].toBool());
         }},
        {"redirect", make(FailureKind::Redirect, [](Failure& f) { f.location = "http://127.0.0.1:1/api/echo"; }), 302,
         [](const httplib::Response& r, qint64) { EXPECT_EQ(r.get_header_value("Location"), "http://127.0.0.1:1/api/echo"); }},
        {"redirect without location", make(FailureKind::Redirect, [](Failure& f) { f.status = 307; }), 307,
         [](const httplib::Response& r, qint64) { EXPECT_FALSE(r.has_header("Location")); }},
        {"status", make(FailureKind::Status, [](Failure& f) { f.status = 418; f.body = "teapot"; }), 418,
         [](const httplib::Response& r, qint64) {
             // Status sends the given status and body as plain text.
             EXPECT_EQ(r.body, "teapot");
             EXPECT_EQ(r.get_header_value("Content-Type").rfind("text/plain", 0), 0u);
         }},
    };
    auto c = client();
    for (const FailureCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The failure is armed for one request only; the timer covers just that first request.
        server->failNext("/api/echo", tc.failure);
        const auto began = std::chrono::steady_clock::now();
        auto res = c->Get("/api/echo");
        const qint64 elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, tc.status);
        tc.check(*res, elapsedMs);

        // The second request must get the normal uncompressed echo, which shows that each failure
        // was used up by one request.
        auto again = c->Get("/api/echo");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 200);
        EXPECT_TRUE(QString::fromStdString(again->body).contains(kEchoReplyMarker));
        EXPECT_FALSE(again->has_header("Content-Encoding"));
    }
}

TEST_F(DevServerTest, FailuresQueuePerPathBeforeTheCatchAll)
{
    // The per-path queue of two is used before the catch-all, so the five requests give 500, 200,
    // 500, 200 (the real echo, with the queue empty) and then 404.
    server->failNext("/api/echo", make(FailureKind::Http500Empty), 2);
    server->failNext("*", make(FailureKind::NotSignedIn));
    auto c = client();
    std::vector<int> statuses;
    for (const char* path : {"/api/echo", "/api/other", "/api/echo", "/api/echo", "/api/other"})
        statuses.push_back(c->Get(path)->status);
    // /api/other takes the catch-all (a 200 reply), then has no route.
    EXPECT_EQ(statuses, (std::vector<int>{500, 200, 500, 200, 404}));
}

TEST_F(DevServerTest, StopEndsADelayedReplyAtOnce)
{
    // A 60 s delay on any path keeps the reply pending; the request is recorded before the delay
    // ends, and the loop below relies on that.
    server->failNext("*", make(FailureKind::Delay, [](Failure& f) { f.delayMs = 60000; }));
    // The init-capture hands the client to the thread, which then owns it.
    std::thread caller([c = client()] { c->Get("/api/echo"); });
    while (server->requests().isEmpty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto began = std::chrono::steady_clock::now();
    server->stop();
    caller.join();
    // A bound of 10 s, far below the 60 s delay, shows that stop cut the pending reply short.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    EXPECT_FALSE(server->isRunning());
}

TEST(DevServerEnvelope, EscapesTextAndKeepsFieldOrder)
{
    // The message mixes a quote, a backslash, a newline, a tab, a control character and markup,
    // and each must survive a JSON round trip unchanged.
    const QString message = QStringLiteral("引号\" 反斜杠\\ 换行\n制表\t\x01 </br>");
    // With these arguments the text uses msg instead of message, has success false and ends with
    // errorCode; the key order is checked on the raw bytes.
    const QByteArray text = Envelope("500", "[1,2]", message, false, "E1", true);
    EXPECT_TRUE(text.startsWith(R"({"code":"500","data":[1,2],"msg":)"));
    EXPECT_TRUE(text.endsWith(R"(,"success":false,"errorCode":"E1"})"));
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(text, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    EXPECT_EQ(o["msg"].toString(), message);
    // With empty data, the data key is left out and message is used.
    EXPECT_EQ(Envelope("200", {}, "ok"), R"({"code":"200","message":"ok","success":true})");
}

TEST(DevServerDb, MigratesStepByStepAndBindsValues)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/test.sqlite";
    const QList<QByteArray> steps = {
        "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL, avatar BLOB)",
        "ALTER TABLE users ADD COLUMN phone TEXT",
    };
    {
        // This Db goes out of scope at the end of the block, so the second open below works on
        // what was written to the file.
        Db db;
        ASSERT_TRUE(db.open(path));
        // Only the first step is applied here; schemaVersion counts the steps that have been
        // applied.
        ASSERT_TRUE(db.migrate(steps.mid(0, 1)));
        EXPECT_EQ(db.schemaVersion(), 1);
        Statement insert = db.prepare("INSERT INTO users (name, avatar) VALUES (?, ?)");
        // The name holds quotes, a SQL comment marker and non-ASCII text; since it is bound as a
        // parameter it must be stored verbatim, as the read-back below checks.
        const QString name = QStringLiteral("O'Brien\"; DROP TABLE users; -- 张");
        // The blob holds a zero byte and 0xff and has an explicit length of 3.
        ASSERT_TRUE(insert.bind(1, name).bind(2, QByteArray("\0\x01\xff", 3)).exec()) << insert.error().toStdString();
        EXPECT_EQ(db.lastInsertRowId(), 1);
    }
    Db db;
    ASSERT_TRUE(db.open(path));
    ASSERT_TRUE(db.migrate(steps)); // applies only the second step
    EXPECT_EQ(db.schemaVersion(), 2);
    Statement query = db.prepare("SELECT name, avatar, phone FROM users WHERE id = ?");
    query.bind(1, 1);
    ASSERT_TRUE(query.step());
    EXPECT_EQ(query.text(0), QStringLiteral("O'Brien\"; DROP TABLE users; -- 张"));
    EXPECT_EQ(query.blob(1), QByteArray("\0\x01\xff", 3));
    EXPECT_TRUE(query.isNull(2));
    // There is only one row for id 1, so the second step returns false.
    EXPECT_FALSE(query.step());

    QString error;
    // A broken third step must fail, leave the version at 2 and name step 3 in the error text.
    EXPECT_FALSE(db.migrate(steps + QList<QByteArray>{"CREATE TABLE broken ("}, &error));
    EXPECT_EQ(db.schemaVersion(), 2);
    EXPECT_TRUE(error.contains("step 3")) << error.toStdString();
    // Invalid SQL yields a statement that reports itself as not valid.
    EXPECT_FALSE(db.prepare("SELEC nothing").isValid());
}

} // namespace
