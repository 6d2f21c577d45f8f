// The HTTP transports and the API request routine, against the local API
// server over real HTTPS.

#include "LocalApiTest.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "core/Logger.h"
#include "TestEnv.h"
#include "net/WinHttp.h"
#include "DevServer.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <atomic>

#include <thread>

#include <gtest/gtest.h>

using devserver::DevServer;
using devserver::Failure;
using devserver::FailureKind;

namespace {

// SetUp asserts that the global MacAddress has this value; it appears in every Cookie as "mac=".
const QString kMac = QStringLiteral("00-1A-2B-3C-4D-5E");
// The generic notice the request routine posts on transport failures; notices() reports it as
// "text|imageIndex".
const QString kNotice = QStringLiteral("服务器连接异常,请稍候重试");

struct HttpTest : LocalApiTest {
    HttpTest() : LocalApiTest(devserver::Options{QString(), 0, true, false}) {}

    // Texts handed to the HTTP message viewer, collected in place of opening a dialog.
    QList<QString> viewed;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        ASSERT_EQ(MacAddress, kMac);
        SetHttpMessageViewer([this](const QString& text) { viewed.append(text); });
    }

    // The viewer, the token, DebugMode and the per-line limits are globals, so they are put back
    // to be sure nothing carries into the next test.
    void TearDown() override
    {
        SetHttpMessageViewer(nullptr);
        session.token.clear();
        DebugMode = false;
        ApiHttpLimits() = ApiLineLimits();
        LocalApiTest::TearDown();
    }

    devserver::RecordedRequest last() const
    {
        const auto all = server.requests();
        return all.isEmpty() ? devserver::RecordedRequest() : all.last();
    }

    // Lets posted notices and viewer jobs run.
    QStringList notices() const
    {
        // Callers run settle() first; each recorded notice is formatted as "text|imageIndex" so
        // that whole lists can be compared.
        QStringList out;
        for (const auto& c : sink.calls())
            out << QStringLiteral("%1|%2").arg(c.text).arg(c.imageIndex);
        return out;
    }
};

// A plain HTTP peer that keeps the request bytes exactly as they came
// (the local API server's parser drops headers with empty values).
QByteArray rawExchange(const std::function<void(const QString& url)>& send)
{
    QTcpServer peer;
    // Listening on port 0 of localhost picks a free port; if listening fails, empty bytes come
    // back and the caller's checks fail.
    if (!peer.listen(QHostAddress::LocalHost))
        return {};
    QByteArray raw;
    std::atomic<bool> done{false};
    // The sender runs on its own thread because this thread has to run the event loop to accept
    // and read the connection.
    std::thread client([&] {
        send(QStringLiteral("http://127.0.0.1:%1/raw").arg(peer.serverPort()));
        done = true;
    });
    QTcpSocket* socket = nullptr;
    QDeadlineTimer deadline(10000);
    // The loop ends when the sender returns or after 10 s, whichever comes first.
    while (!done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!socket && peer.hasPendingConnections())
            socket = peer.nextPendingConnection();
        if (!socket)
            continue;
        raw += socket->readAll();
        const int end = raw.indexOf("\r\n\r\n");
        if (end < 0)
            continue;
        // The case-insensitive, multi-line match finds Content-Length in the head; with no header
        // the body length is taken as 0.
        const QRegularExpression lengthHeader("(?im)^Content-Length:\\s*(\\d+)");
        const auto m = lengthHeader.match(QString::fromLatin1(raw.left(end)));
        const int length = m.hasMatch() ? m.captured(1).toInt() : 0;
        // The answer is sent only once the whole body has arrived, and the "answered" property
        // keeps it from being written twice.
        if (raw.size() >= end + 4 + length && socket->property("answered").isNull()) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            socket->flush();
            socket->setProperty("answered", true);
        }
    }
    client.join();
    return raw;
}

TEST_F(HttpTest, TransportSendsTheHeadersAndBodyAsGiven)
{
    const QString body = QStringLiteral("{\"text\":\"中文内容，\\\"quoted\\\"\"}");
    QString reply;
    const QByteArray raw = rawExchange([&](const QString& url) {
        TWinHttp http;
        // With Accept cleared, no Accept header may be sent at all.
        http.Request.Accept.clear();
        http.Request.ContentType = "application/json;charset=UTF-8";
        // "X-Empty:" has an empty value, and it must still go out as it stands.
        http.Request.CustomHeader << "X-Empty:" << "X-Filled: yes";
        reply = http.Post(url, body);
    });
    EXPECT_EQ(reply, "ok");
    const int end = raw.indexOf("\r\n\r\n");
    ASSERT_GT(end, 0) << raw.constData();
    // The head keeps the CRLF of its last header, so the "\r\n...\r\n" checks also match the last
    // line.
    const QByteArray head = raw.left(end + 2);
    EXPECT_EQ(raw.mid(end + 4), body.toUtf8());
    // Content-Length counts UTF-8 bytes; the Chinese text makes that larger than the character
    // count.
    EXPECT_TRUE(head.contains("\r\nContent-Length: " + QByteArray::number(body.toUtf8().size()) + "\r\n")) << head.constData();
    EXPECT_FALSE(head.contains("\r\nAccept:")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nX-Empty:\r\n")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nX-Filled: yes\r\n"));
    EXPECT_TRUE(head.contains("\r\nConnection: Keep-Alive\r\n"));
    EXPECT_TRUE(head.contains(QByteArray("\r\nUser-Agent: ") + TWinHttp::kDefaultUserAgent + "\r\n"));
    EXPECT_FALSE(head.contains("\r\nCookie:"));
    // No Expect header means the body is sent without waiting for a 100-continue.
    EXPECT_FALSE(head.contains("\r\nExpect:"));

    // The same through the local API server over TLS.
    TWinHttp http;
    EXPECT_FALSE(http.Post(server.baseUrl() + "/echo", body).isEmpty());
    EXPECT_EQ(last().body, body.toUtf8());
}

TEST_F(HttpTest, TransportHandsBackTheBodyWhateverTheStatus)
{
    // The body of an HTTP 500 comes back as the Post result, and Status() reports the code.
    server.failNext("/api/echo", Failure{FailureKind::Http500Json, 500, "{\"code\":\"500\",\"message\":\"boom\"}"});
    TWinHttp http;
    EXPECT_EQ(http.Post(server.baseUrl() + "/echo", "x"), "{\"code\":\"500\",\"message\":\"boom\"}");
    EXPECT_EQ(http.Status(), 500);

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    server.failNext("/api/echo", Failure{FailureKind::Status, 404, "missing"});
    // Get returns true for a 404 and writes its body to the device; only a transport failure makes
    // it false.
    EXPECT_TRUE(http.Get(server.baseUrl() + "/echo", sink));
    EXPECT_EQ(http.Status(), 404);
    EXPECT_EQ(sink.data(), "missing");
}

TEST_F(HttpTest, SilentServersRunIntoTheTimeLimits)
{
    // libcurl judges the idle limit from its speed over the last seconds,
    // which the request's own upload still lifts for a while: the server
    // stays silent well beyond the time that takes on a loaded machine.
    Failure slow{FailureKind::Delay};
    // The 7 s silence is well beyond the limits set below, whatever their fields stand for.
    slow.delayMs = 7000;
    TWinHttp http;
    http.Limits = {2000, 1000, 0};

    QElapsedTimer t;
    t.start();
    server.failNext("/api/echo", slow);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    EXPECT_FALSE(http.Get(server.baseUrl() + "/echo", buffer, &error));
    EXPECT_EQ(error, "time out");
    server.failNext("/api/echo", slow);
    EXPECT_EQ(http.Post(server.baseUrl() + "/echo", "x"), "");

    ApiHttpLimits().line1 = {2000, 1000, 0};
    ApiHttpLimits().line2 = {2000, 1000, 1500};
    for (int line : {1, 2}) {
        CurrentLinkServerType = line;
        server.failNext("/api/echo", slow);
        EXPECT_EQ(HttpPost("echo", "{}", true, true), "");
    }
    // Four requests, each held back for 7 s, must all end in under 14 s together, so every one
    // stops at its limit well before the server answers.
    EXPECT_LT(t.elapsed(), 4 * 3500);
    settle();
    // Only the two HttpPost calls post notices: one generic notice with image index 0 for each
    // line.
    EXPECT_EQ(notices(), QStringList({kNotice + "|0", kNotice + "|0"}));
}

TEST_F(HttpTest, CertificatesAreAlwaysVerified)
{
    // Without the extra CA file only the default trust applies, so the local server's certificate
    // is rejected before any request reaches it.
    qunsetenv("VELQUORA_CA_FILE");
    TWinHttp http;
    QString error;
    EXPECT_EQ(http.Post(server.baseUrl() + "/echo", "x", &error), "");
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

// The certificates are read once and kept; another extra file brings other
// trust at once, also for requests that run at the same time.
TEST_F(HttpTest, TrustFollowsTheExtraCertificateFile)
{
    DevServer other;
    ASSERT_TRUE(other.start());
    // A server counts as reached only when the reply is non-empty and no error is reported.
    const auto reaches = [](const DevServer& s) {
        TWinHttp http;
        QString error;
        return !http.Post(s.baseUrl() + "/echo", "x", &error).isEmpty() && error.isEmpty();
    };
    EXPECT_TRUE(reaches(server));
    EXPECT_FALSE(reaches(other));

    // Pointing the variable at the other server's CA makes that server reachable and the first one
    // unreachable, so the file replaces its trust and is not added on top.
    qputenv("VELQUORA_CA_FILE", QFile::encodeName(other.caFile()));
    EXPECT_TRUE(reaches(other));
    EXPECT_FALSE(reaches(server)); // no kept connection or session carries the old trust over

    qputenv("VELQUORA_CA_FILE", QFile::encodeName(server.caFile()));
    // Eight threads start right after the switch back, and all of them must use the new trust.
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { ok += reaches(server) ? 1 : 0; });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(ok, 8);
    EXPECT_FALSE(reaches(other));
}

TEST_F(HttpTest, RequestsCarryTheTokenOfTheLentSessionOnly)
{
    session.token = "T-LENT";
    EXPECT_NE(HttpPost("echo", "{}", true, false), "");
    EXPECT_EQ(last().header("Cookie"), "fst=T-LENT;mac=" + kMac.toUtf8());

    // Taken back, nobody is signed in: what is written meanwhile is not kept.
    UseApiSession(nullptr);
    ApiSession().token = "T-STRAY";
    EXPECT_NE(HttpPost("echo", "{}", true, false), "");
    EXPECT_EQ(last().header("Cookie"), "mac=" + kMac.toUtf8());

    // Once the session is lent again, the cookie text comes from its token as before.
    UseApiSession(&session);
    EXPECT_EQ(ApiCookieText(), "fst=T-LENT;mac=" + kMac);
}

TEST_F(HttpTest, RedirectsStayOnHttpsAndTheCookieStaysWithItsOrigin)
{
    session.token = "TOKEN1";
    // https -> http: not followed, the plain listener hears nothing.
    Failure toPlain{FailureKind::Redirect};
    toPlain.location = server.plainOrigin() + "/api/echo";
    server.failNext("/api/echo", toPlain);
    EXPECT_EQ(HttpPost("echo", "{}", true, false), "");
    for (const auto& r : server.requests())
        EXPECT_EQ(r.scheme, "https");

    // https -> https on the same origin: followed with the cookie.
    server.clearRequests();
    Failure same{FailureKind::Redirect};
    same.location = server.origin() + "/api/echo?moved=1";
    server.failNext("/api/echo", same);
    EXPECT_NE(HttpPost("echo", "{}", true, false), "");
    // The same-origin redirect gives two requests, and the second carries the new query and the
    // cookie.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(last().query, "moved=1");
    EXPECT_EQ(last().header("Cookie"), "fst=TOKEN1;mac=" + kMac.toUtf8());

    // To another port: followed, but without the cookie.
    DevServer other;
    ASSERT_TRUE(other.start());
    // One file with both CAs lets both servers pass verification, so only the cookie rule is
    // tested.
    const QString both = home.root() + "/both-ca.pem";
    WriteTestFile(both, ReadTestFile(server.caFile()) + ReadTestFile(other.caFile()));
    qputenv("VELQUORA_CA_FILE", QFile::encodeName(both));
    Failure away{FailureKind::Redirect};
    away.location = other.origin() + "/api/echo";
    server.failNext("/api/echo", away);
    EXPECT_NE(HttpPost("echo", "{}", true, false), "");
    ASSERT_EQ(other.requests().size(), 1);
    EXPECT_FALSE(other.requests().first().hasHeader("Cookie"));
}

TEST_F(HttpTest, AddressAndCookieOnBothLines)
{
    ApiBaseUrl = server.baseUrl().replace("https://", "HTTP://");
    for (int line : {1, 2}) {
        SCOPED_TRACE(line);
        CurrentLinkServerType = line;
        server.clearRequests();
        session.token.clear();
        // With these flags the routine sends a GET with a form content type; no token is set yet,
        // so the cookie holds only mac.
        HttpPost("echo", "a=1", false, false, true, true);
        auto req = last();
        EXPECT_EQ(req.scheme, "https");
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.header("Cookie"), "mac=" + kMac.toUtf8());
        EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");

        session.token = "T-42";
        QSet<QString> randoms;
        for (int i = 0; i < 6; ++i) {
            // JSON posts carry a query "r=" with a number from 0 to 9999, and across six posts
            // more than one value must appear.
            HttpPost("echo", "{}", true, false, false, true);
            req = last();
            EXPECT_EQ(req.header("Cookie"), "fst=T-42;mac=" + kMac.toUtf8());
            EXPECT_EQ(req.header("Content-Type"), "application/json;charset=UTF-8");
            ASSERT_TRUE(req.query.startsWith("r="));
            const int r = req.query.mid(2).toInt();
            EXPECT_GE(r, 0);
            EXPECT_LT(r, 10000);
            randoms.insert(req.query);
        }
        EXPECT_GT(randoms.size(), 1);
        EXPECT_EQ(req.header("Cache-Control"), line == 2 ? "no-cache" : "");
        EXPECT_EQ(req.header("Accept-Encoding"), line == 2 ? "gzip,deflate" : "");
    }
}

TEST_F(HttpTest, RepliesAreScreenedForTheServersFailureShapes)
{
    struct Case {
        const char* name;
        int line;
        Failure failure;
        bool keepsReply;            // the caller gets the reply
        QStringList noticesShown;   // with ShowErrors on
        QStringList noticesSilent;  // with ShowErrors off
    };
    // The server's errorCode-500 message is shown with image index 2 even when ShowErrors is off,
    // and the reply is kept.
    Failure errorCode{FailureKind::ErrorCode500};
    errorCode.message = "余额不足";
    Failure found{FailureKind::Redirect};
    // A cleared location gives a 302 without a Location header.
    found.location.clear();
    const Case cases[] = {
        {"html page", 1, Failure{FailureKind::HtmlErrorPage, 502}, false, {kNotice + " error|0"}, {}},
        {"not signed in", 1, Failure{FailureKind::NotSignedIn}, false, {}, {}},
        {"errorCode 500", 1, errorCode, true, {"余额不足|2"}, {"余额不足|2"}},
        {"errorCode 500 line 2", 2, errorCode, true, {"余额不足|2"}, {"余额不足|2"}},
        {"line 2, 302 without Location", 2, found, false, {kNotice + "|0"}, {}},
        {"line 2, 500", 2, Failure{FailureKind::Http500Json, 500}, false, {kNotice + "|0"}, {}},
        {"line 1, 500 with JSON", 1, Failure{FailureKind::Http500Json, 500, "{\"code\":\"500\"}"}, true, {}, {}},
        {"line 2, gzip", 2, Failure{FailureKind::Gzip}, true, {}, {}},
        {"success false", 1, Failure{FailureKind::SuccessFalse}, true, {}, {}},
    };
    // Each case runs with ShowErrors on and off; sink is cleared and settle() runs before the
    // notices are compared.
    for (const Case& c : cases) {
        for (bool showErrors : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (showErrors ? " shown" : " silent"));
            CurrentLinkServerType = c.line;
            sink.clear();
            server.failNext("/api/echo", c.failure);
            const QString reply = HttpPost("echo", "{}", true, showErrors);
            settle();
            EXPECT_EQ(!reply.isEmpty(), c.keepsReply) << qPrintable(reply.left(200));
            // A gzip reply has to come back decompressed, so it starts with "{".
            if (c.failure.kind == FailureKind::Gzip) {
                EXPECT_TRUE(reply.startsWith("{")) << qPrintable(reply.left(40));
            }
            EXPECT_EQ(notices(), showErrors ? c.noticesShown : c.noticesSilent);
        }
    }
}

TEST_F(HttpTest, UploadsSendFieldsAndTheFileOverHttps)
{
    const QString file = home.root() + "/图 片.png";
    // An 8-byte PNG signature plus 3000 bytes make the file content check binary-safe.
    WriteTestFile(file, QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(3000, 'x'));
    session.token.clear();
    // Fields are split on ";" as name:value; the empty entry and "broken", which has no colon, are
    // dropped, which leaves three fields plus the file: 4 parts.
    const QString reply = HttpPost("echo", "fileName:a.png;isEnterprise:False;;broken;attachment:True", false, true,
                                   false, false, true, file);
    EXPECT_FALSE(reply.isEmpty());
    const auto req = last();
    EXPECT_EQ(req.scheme, "https");
    // Uploads send "fst=" even when the token is empty, unlike the JSON path, which leaves fst
    // out.
    EXPECT_EQ(req.header("Cookie"), "fst=;mac=" + kMac.toUtf8());
    EXPECT_TRUE(req.header("Content-Type").startsWith("multipart/form-data; boundary="));
    ASSERT_EQ(req.parts.size(), 4);
    EXPECT_EQ(req.parts[0].name, "fileName");
    EXPECT_EQ(req.parts[0].data, "a.png");
    EXPECT_EQ(req.parts[1].name, "isEnterprise");
    EXPECT_EQ(req.parts[2].name, "attachment");
    EXPECT_EQ(req.parts[3].name, "file");
    EXPECT_EQ(req.parts[3].fileName, "图 片.png");
    EXPECT_EQ(req.parts[3].contentType, "image/png");
    EXPECT_EQ(req.parts[3].data, ReadTestFile(file));

    server.clearRequests();
    sink.clear();
    // When the file is missing, nothing is sent, an empty reply comes back and one generic notice
    // is posted.
    EXPECT_EQ(HttpPost("echo", "fileName:x", false, true, false, false, true, home.root() + "/missing.png"), "");
    EXPECT_TRUE(server.requests().isEmpty());
    settle();
    EXPECT_EQ(notices(), QStringList({kNotice + "|0"}));
}

TEST_F(HttpTest, DebugModeLogsAndShowsExchangesWithSecretsMasked)
{
    TLogger logger(LogFolderOf(DataPath));
    logger.SetEnabled(true);
    AppLogger = &logger;
    // The deleter sets AppLogger back to nullptr at the end of the scope, even when an ASSERT
    // returns early.
    const std::unique_ptr<TLogger*, void (*)(TLogger**)> unset(&AppLogger, [](TLogger** p) { *p = nullptr; });
    DebugMode = true;
    session.token = "SECRET-TOKEN";
    const QString body = "{\"userName\":\"u\",\"password\":\"Pa55\\\"word\",\"oauthLoginValue\":\"OAUTH\"}";
    // The secrets travel in the query token, the cookie token and the password and oauthLoginValue
    // body fields.
    HttpPost("echo?token=QTOKEN&x=1", body, true, false);
    settle();
    ASSERT_EQ(viewed.size(), 1);
    const QString log = QString::fromUtf8(ReadTestFile(LogFolderOf(DataPath) + TLogger::fileNameFor(QDate::currentDate())));
    // Both the viewer text and the day's log file must have every secret masked.
    for (const QString& text : {viewed.first(), log}) {
        for (const char* secret : {"Pa55", "OAUTH", "SECRET-TOKEN", "QTOKEN"})
            EXPECT_FALSE(text.contains(secret)) << secret << "\n" << qPrintable(text);
    }
    // The fixed label text and non-secret fields such as userName stay as they are.
    EXPECT_TRUE(viewed.first().contains("耗时："));
    EXPECT_TRUE(viewed.first().contains("\"userName\":\"u\""));

    // Over 1 MiB: a private, time-named dump, and the viewer names it.
    viewed.clear();
    server.failNext("/api/echo", Failure{FailureKind::Huge});
    // The Huge reply is 2 MiB, over the 1 MiB display limit, so the viewer gets the dump path
    // instead of the text.
    EXPECT_EQ(HttpPost("echo", body, true, false).size(), 2 * 1024 * 1024);
    settle();
    ASSERT_EQ(viewed.size(), 1);
    const QString prefix = "数据量太大，没法展示，请到此路径查看：";
    ASSERT_TRUE(viewed.first().startsWith(prefix)) << qPrintable(viewed.first().left(100));
    const QString dump = viewed.first().mid(prefix.size());
    // The dump is named with 17 digits plus ".txt", and neither group nor others may read it.
    EXPECT_TRUE(QFileInfo(dump).fileName().contains(QRegularExpression("^\\d{17}\\.txt$"))) << qPrintable(dump);
    EXPECT_EQ(QFileInfo(dump).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    const QByteArray dumped = ReadTestFile(dump);
    // The dump is larger than the 2 MiB reply, so it holds more than the reply, and it is masked
    // too.
    EXPECT_GT(dumped.size(), 2 * 1024 * 1024);
    EXPECT_FALSE(dumped.contains("Pa55"));
    EXPECT_FALSE(dumped.contains("SECRET-TOKEN"));
}

TEST_F(HttpTest, MaskingTable)
{
    // Masking goes by key: case-insensitive, with blanks around the colon kept and escaped quotes
    // inside a value consumed; JSON, form, query and cookie forms are covered, and a value that
    // merely contains "password" is left alone.
    const std::pair<QString, QString> cases[] = {
        {"{\"password\":\"p\\\"w\",\"a\":\"b\"}", "{\"password\":\"***\",\"a\":\"b\"}"},
        {"{\"newPassword\" : \"x\"}", "{\"newPassword\" : \"***\"}"},
        {"{\"Token\":\"t\"}", "{\"Token\":\"***\"}"},
        {"a=1&password=secret&b=2", "a=1&password=***&b=2"},
        {"https://h/api/x?oauthLoginValue=zz&r=1", "https://h/api/x?oauthLoginValue=***&r=1"},
        {"Cookie: fst=abc;mac=M", "Cookie: fst=***;mac=M"},
        {"{\"userName\":\"passwordless\"}", "{\"userName\":\"passwordless\"}"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MaskSecrets(in), out) << qPrintable(in);
}

TEST_F(HttpTest, ViewerSitsBottomRightAndClosesWithEsc)
{
    std::unique_ptr<QDialog> dialog(CreateHttpMessageDialog("text"));
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    // The dialog is 645 by 309, and its title is the application name followed by AppVersion in
    // parentheses.
    EXPECT_EQ(dialog->size(), QSize(645, 309));
    EXPECT_EQ(dialog->windowTitle(), "Velquora(" + AppVersion + ")");
    settle();
    const QRect area = dialog->screen()->availableGeometry();
    // After settle() the frame sits flush with the bottom-right corner of the screen's available
    // area.
    EXPECT_EQ(dialog->frameGeometry().right(), area.right());
    EXPECT_EQ(dialog->frameGeometry().bottom(), area.bottom());
    auto* memo = dialog->findChild<QPlainTextEdit*>();
    ASSERT_NE(memo, nullptr);
    EXPECT_TRUE(memo->isReadOnly());
    settle(); // placed once the frame is known
    // A double-click selects the word in the read-only text, and Escape hides the dialog.
    QTest::mouseDClick(memo->viewport(), Qt::LeftButton);
    EXPECT_EQ(memo->textCursor().selectedText(), "text");
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(HttpTest, ManyThreadsSendAtOnce)
{
    CurrentLinkServerType = 2;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i] { HttpPost("echo", QStringLiteral("{\"n\":%1}").arg(i), true, false); });
    for (auto& t : threads)
        t.join();
    QSet<QByteArray> bodies;
    for (const auto& r : server.requests())
        bodies.insert(r.body);
    EXPECT_EQ(server.requests().size(), 8);
    EXPECT_EQ(bodies.size(), 8);
}

} // namespace
