#include "DevServer.h"

#include "Certificates.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>

namespace devserver {

namespace {

// Each listener binds to the loopback address only.
const char* const kHost = "127.0.0.1";
const QByteArray kJson = "application/json;charset=UTF-8";

// Set by a route handler once it has recorded its request; requests that
// cpp-httplib answers by itself (bad request line, unknown method) are
// recorded by the logger instead. Handler and logger of one request run on
// the same thread.
thread_local bool tRecorded = false;

bool isPseudoHeader(const std::string& name)
{
    // cpp-httplib adds the peer's and its own address as request headers.
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Splits the raw target at the first '?': "/a/b?x=1" gives path "/a/b" and query "x=1", neither
// percent-decoded.
RecordedRequest describe(const httplib::Request& req, const QString& scheme)
{
    RecordedRequest r;
    r.scheme = scheme;
    r.method = QString::fromStdString(req.method);
    const QByteArray target = QByteArray::fromStdString(req.target);
    const qsizetype q = target.indexOf('?');
    r.path = QString::fromUtf8(q < 0 ? target : target.left(q));
    r.query = q < 0 ? QString() : QString::fromUtf8(target.mid(q + 1));
    for (const auto& [name, value] : req.headers) {
        if (!isPseudoHeader(name))
            r.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    }
    return r;
}

bool hasBody(const httplib::Request& req)
{
    // Only these two headers mark a body, so a request carrying neither reads nothing. The compare
    // ignores case, so "Chunked" matches too.
    return req.has_header("Content-Length")
        || QByteArray::fromStdString(req.get_header_value("Transfer-Encoding")).compare("chunked", Qt::CaseInsensitive) == 0;
}

// Reads the body through cpp-httplib: raw bytes, or the sections of a
// multipart/form-data body in order. False when the body is malformed.
bool readBody(const httplib::Request& req, const httplib::ContentReader& reader, RecordedRequest* r)
{
    if (!hasBody(req))
        return true;
    if (req.is_multipart_form_data()) {
        // The first callback opens a new part at each section header, and the second appends data
        // to the latest part. Data arriving before any header fails the read, and readBody returns
        // false.
        return reader(
            [r](const httplib::MultipartFormData& section) {
                r->parts.append({QString::fromStdString(section.name), QString::fromStdString(section.filename),
                                 QString::fromStdString(section.content_type), {}});
                return true;
            },
            [r](const char* data, size_t size) {
                if (r->parts.isEmpty())
                    return false;
                r->parts.last().data.append(data, qsizetype(size));
                return true;
            });
    }
    return reader([r](const char* data, size_t size) {
        r->body.append(data, qsizetype(size));
        return true;
    });
}

// Decodes form encoding on both name and value: '+' becomes a space, then percent escapes are
// decoded. The first pair with a matching name wins, a pair without '=' gives an empty value, and
// a missing key gives a null string. Example: "a=1&b=x+y%21" with key "b" gives "x y!".
QString formValue(const QString& encoded, const QString& key)
{
    for (const QString& pair : encoded.split(QLatin1Char('&'))) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        QByteArray name = pair.left(eq < 0 ? pair.size() : eq).toUtf8().replace('+', ' ');
        if (QString::fromUtf8(QByteArray::fromPercentEncoding(name)) != key)
            continue;
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1).toUtf8().replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
    }
    return {};
}

QByteArray gzip(const QByteArray& data)
{
    z_stream zs = {};
    // windowBits 15 + 16 makes zlib write a gzip header and trailer instead of a raw zlib stream.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound sizes the buffer so one deflate call with Z_FINISH completes. The buffer is
    // then trimmed to total_out.
    QByteArray out(qsizetype(deflateBound(&zs, uLong(data.size()))), Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    // Any result other than Z_STREAM_END gives an empty body.
    return rc == Z_STREAM_END ? out : QByteArray();
}

QByteArray guessContentType(const QByteArray& body)
{
    // Decides by the first non-blank byte: '{' or '[' means JSON, '<' means HTML, anything else
    // plain text.
    const QByteArray t = body.trimmed();
    if (t.startsWith('{') || t.startsWith('['))
        return kJson;
    if (t.startsWith('<'))
        return "text/html;charset=UTF-8";
    return "text/plain;charset=UTF-8";
}

QByteArray htmlErrorPage(int status)
{
    // Only 502 gets the Bad Gateway title; any other status, such as 503, reads "503 - Internal
    // Server Error".
    const QByteArray title = QByteArray::number(status) + (status == 502 ? " - Bad Gateway" : " - Internal Server Error");
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
           "<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>\r\n<title>"
        + title + "</title>\r\n</head>\r\n<body>\r\n<div id=\"header\"><h1>Server Error</h1></div>\r\n"
                  "<div id=\"content\"><h2>" + title + "</h2></div>\r\n</body>\r\n</html>\r\n";
}

QByteArray echoData(const RecordedRequest& r)
{
    QJsonArray headers;
    for (const auto& [name, value] : r.headers)
        headers.append(QJsonObject{{QStringLiteral("name"), QString::fromUtf8(name)}, {QStringLiteral("value"), QString::fromUtf8(value)}});
    QJsonArray parts;
    for (const FormPart& p : r.parts) {
        QJsonObject part{{QStringLiteral("name"), p.name},
                         {QStringLiteral("fileName"), p.fileName},
                         {QStringLiteral("contentType"), p.contentType},
                         {QStringLiteral("size"), double(p.data.size())},
                         {QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(p.data, QCryptographicHash::Sha256).toHex())}};
        // Parts of up to 4096 bytes also carry their text; larger parts carry only their size and
        // SHA-256 hex digest.
        if (p.data.size() <= 4096)
            part.insert(QStringLiteral("text"), QString::fromUtf8(p.data));
        parts.append(part);
    }
    const QJsonObject data{{QStringLiteral("scheme"), r.scheme},
                           {QStringLiteral("method"), r.method},
                           {QStringLiteral("path"), r.path},
                           {QStringLiteral("query"), r.query},
                           {QStringLiteral("headers"), headers},
                           {QStringLiteral("body"), QString::fromUtf8(r.body)},
                           {QStringLiteral("parts"), parts}};
    return QJsonDocument(data).toJson(QJsonDocument::Compact);
}

void writeReply(httplib::Response& res, const DevServer::Reply& reply)
{
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        res.set_header(name.toStdString(), value.toStdString());
    // With no body, only the content type is set, and none at all when it was cleared, as for
    // redirects and empty 500s.
    if (reply.body.isEmpty()) {
        if (!reply.contentType.isEmpty())
            res.set_header("Content-Type", reply.contentType.toStdString());
        return;
    }
    // Through a content provider, so that cpp-httplib sends the bytes as
    // they are instead of compressing them on its own for clients that
    // accept gzip.
    auto body = std::make_shared<const QByteArray>(reply.body);
    // The declared length stays the full body size while the provider stops at `end`. Example: a
    // 100-byte body with cutAfter 50 declares 100 bytes, sends 50, and the provider then returns
    // false.
    const size_t end = reply.cutAfter >= 0 ? std::min(size_t(reply.cutAfter), size_t(body->size())) : size_t(body->size());
    res.set_content_provider(size_t(body->size()), reply.contentType.toStdString(),
                             [body, end](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (offset >= end)
                                     return false; // the rest never comes
                                 // The body is shared with the lambda so it outlives this call
                                 // while cpp-httplib pulls chunks. Each chunk is clipped at `end`.
                                 return sink.write(body->constData() + offset, std::min(length, end - offset));
                             });
}

// A failure together with how many more matching requests it still applies to.
struct QueuedFailure {
    Failure failure;
    int remaining = 1;
};

} // namespace

QByteArray RecordedRequest::header(const QByteArray& name) const
{
    for (const auto& [n, value] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    // Name matching ignores case and the first match wins. A missing header gives an empty but
    // non-null array.
    return QByteArray("");
}

bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString RecordedRequest::queryValue(const QString& key) const
{
    return formValue(query, key);
}

QByteArray JsonString(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out.toUtf8();
}

// Writes fields in a fixed order: code, data (left out when dataJson is empty), msg or message,
// success, and errorCode (only when given). dataJson is inserted as it stands, so it must already
// be valid JSON. Example: Envelope("200", "[]", "ok", true, "", false) gives
// {"code":"200","data":[],"message":"ok","success":true}.
QByteArray Envelope(const QString& code, const QByteArray& dataJson, const QString& message, bool success,
                    const QString& errorCode, bool msgKey)
{
    QByteArray out = "{\"code\":" + JsonString(code);
    if (!dataJson.isEmpty())
        out += ",\"data\":" + dataJson;
    out += (msgKey ? ",\"msg\":" : ",\"message\":") + JsonString(message);
    out += success ? ",\"success\":true" : ",\"success\":false";
    if (!errorCode.isEmpty())
        out += ",\"errorCode\":" + JsonString(errorCode);
    out += '}';
    return out;
}

struct DevServer::Impl {
    Options options;
    std::unique_ptr<QTemporaryDir> tempDir;
    QString dataDir;
    CertificateFiles certFiles;
    Db db;

    std::unique_ptr<httplib::SSLServer> https;
    std::unique_ptr<httplib::Server> plain;
    // The second HTTPS listener. Its requests are marked addressService and look up only routes
    // with the "address:" prefix.
    std::unique_ptr<httplib::SSLServer> address;
    std::thread httpsThread;
    std::thread plainThread;
    std::thread addressThread;
    int port = 0;
    int plainPort = 0;
    int addressPort = 0;

    // Guards everything below.
    mutable std::mutex mutex;
    std::condition_variable stopChanged;
    bool stopping = false;
    QList<RecordedRequest> requests;
    // requestIds[i] is the id of requests[i]; the two lists grow and clear together.
    QList<quint64> requestIds; // parallel to requests
    quint64 nextRequestId = 1;
    // Keyed by exact path or by "*". Each list keeps failures in the order failNext added them.
    QMap<QString, QList<QueuedFailure>> failures;
    // Keys are "METHOD path", with "address:" in front for the address listener and "*" as the
    // method for any method.
    QHash<QString, Handler> routes; // "METHOD path"

    quint64 record(const RecordedRequest& r);
    void setStatus(quint64 id, int status, double routeMs);
    std::optional<Failure> takeFailure(const RecordedRequest& r);
    bool waitUnlessStopping(int ms);

    void configure(httplib::Server& server, const QString& scheme, bool addressService = false);
    bool listen(httplib::Server& server, int wantedPort, int* boundPort, std::thread* thread, QString* error);
    void serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader, const QString& scheme,
               bool addressService);
    Reply respond(const RecordedRequest& r);
    Reply route(const RecordedRequest& r);
    Reply failureReply(const Failure& f, const RecordedRequest& r) const;
};

// Ids start at 1 and only increase. serve() keeps the id to fill in the status later, after other
// requests may have been appended.
quint64 DevServer::Impl::record(const RecordedRequest& r)
{
    std::lock_guard lock(mutex);
    requests.append(r);
    requestIds.append(nextRequestId);
    return nextRequestId++;
}

void DevServer::Impl::setStatus(quint64 id, int status, double routeMs)
{
    std::lock_guard lock(mutex);
    // Searches from the newest entry, where a request just recorded usually sits. If clearRequests
    // ran in between, the id is gone and nothing changes.
    for (qsizetype i = requestIds.size() - 1; i >= 0; --i) {
        if (requestIds[i] == id) {
            requests[i].status = status;
            requests[i].routeMs = routeMs;
            return;
        }
    }
}

std::optional<Failure> DevServer::Impl::takeFailure(const RecordedRequest& r)
{
    std::lock_guard lock(mutex);
    // The exact path is tried before "*", so a failure for that path wins over a catch-all.
    for (const QString& key : {r.path, QStringLiteral("*")}) {
        auto it = failures.find(key);
        if (it == failures.end())
            continue;
        for (qsizetype i = 0; i < it->size(); ++i) {
            QueuedFailure& queued = (*it)[i];
            const Failure f = queued.failure;
            // A failure limited to one query value is skipped for other requests and stays queued.
            if (!f.onlyQueryKey.isEmpty() && r.queryValue(f.onlyQueryKey) != f.onlyQueryValue)
                continue;
            // Each match uses up one of `remaining`, and the entry is removed at 0. An emptied
            // list drops its map key, and the loop returns before using `it` again. Example:
            // failNext(p, f, 2) gives f to the first two requests to p; the third is routed
            // normally.
            if (--queued.remaining <= 0)
                it->removeAt(i);
            if (it->isEmpty())
                failures.erase(it);
            return f;
        }
    }
    return std::nullopt;
}

bool DevServer::Impl::waitUnlessStopping(int ms)
{
    std::unique_lock lock(mutex);
    // True when the full delay passed; false as soon as stop() sets stopping.
    return !stopChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
}

void DevServer::Impl::configure(httplib::Server& server, const QString& scheme, bool addressService)
{
    // Each listener handles up to 16 requests at once, one worker thread each.
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // cpp-httplib's default sets SO_REUSEPORT, which would let a second
    // server share the port unnoticed; SO_REUSEADDR alone only allows a quick
    // restart.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Small replies go out at once instead of waiting for the peer's delayed ACK.
    server.set_tcp_nodelay(true);
    // Short, so that stop() does not wait long for idle kept-alive connections.
    server.set_keep_alive_timeout(1);
    // A kept-alive connection is closed after 100 requests.
    server.set_keep_alive_max_count(100);
    // Runs on the worker thread before routing. Clearing the flag here leaves any request that
    // never reaches serve() to the logger.
    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        tRecorded = false;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_logger([this, scheme, addressService](const httplib::Request& req, const httplib::Response& res) {
        // exchange also resets the flag, so a request already recorded by serve() is not recorded
        // again.
        if (std::exchange(tRecorded, false))
            return;
        RecordedRequest r = describe(req, scheme);
        r.addressService = addressService;
        // Requests recorded here get cpp-httplib's own status and buffered body, with no parts and
        // no timing.
        r.body = QByteArray::fromStdString(req.body);
        r.status = res.status;
        record(r);
    });

    // Every path for these methods goes to serve(). POST, PUT, PATCH and DELETE read their body
    // through a ContentReader, so multipart sections arrive separately; GET and OPTIONS use the
    // body cpp-httplib has already read.
    const std::string any = ".*";
    auto plainHandler = [this, scheme, addressService](const httplib::Request& req, httplib::Response& res) {
        serve(req, res, nullptr, scheme, addressService);
    };
    auto readerHandler = [this, scheme, addressService](const httplib::Request& req, httplib::Response& res,
                                                        const httplib::ContentReader& reader) {
        serve(req, res, &reader, scheme, addressService);
    };
    server.Get(any, plainHandler);
    server.Options(any, plainHandler);
    server.Post(any, readerHandler);
    server.Put(any, readerHandler);
    server.Patch(any, readerHandler);
    server.Delete(any, readerHandler);
}

bool DevServer::Impl::listen(httplib::Server& server, int wantedPort, int* boundPort, std::thread* thread, QString* error)
{
    // is_valid is false when SSLServer's context setup returned false, for instance when
    // UseServerCertificate rejected the pair.
    if (!server.is_valid()) {
        *error = QStringLiteral("the server could not be set up (certificate or key not accepted)");
        return false;
    }
    *boundPort = wantedPort > 0 ? (server.bind_to_port(kHost, wantedPort) ? wantedPort : -1) : server.bind_to_any_port(kHost);
    if (*boundPort <= 0) {
        *boundPort = 0;
        *error = wantedPort > 0 ? QStringLiteral("cannot listen on %1:%2 (in use?)").arg(QLatin1String(kHost)).arg(wantedPort)
                                : QStringLiteral("cannot listen on %1").arg(QLatin1String(kHost));
        return false;
    }
    // `ended` is shared with the thread, so an accept loop that quits at once ends the wait below
    // instead of leaving it spinning. `server` must outlive the thread, which stop() joins.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    *thread = std::thread([&server, ended] {
        server.listen_after_bind();
        *ended = true;
    });
    // stop() only ends a server that has entered its accept loop.
    while (!server.is_running() && !*ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The thread is left joinable here; the caller's failure path runs stop(), which joins it.
    if (*ended) {
        *error = QStringLiteral("the listener on port %1 ended at once").arg(*boundPort);
        return false;
    }
    return true;
}

void DevServer::Impl::serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader,
                            const QString& scheme, bool addressService)
{
    // Set first, so the logger skips this request even when reading the body fails below.
    tRecorded = true;
    RecordedRequest r = describe(req, scheme);
    r.addressService = addressService;
    bool bodyOk = true;
    if (reader)
        bodyOk = readBody(req, *reader, &r);
    else
        r.body = QByteArray::fromStdString(req.body);
    // Recorded before answering, so callers see the request while a slow handler is still running.
    // Status and routeMs are filled in afterwards.
    const quint64 id = record(r);
    const auto started = std::chrono::steady_clock::now();

    Reply reply;
    if (!bodyOk) {
        reply.status = 400;
        reply.body = Envelope(QStringLiteral("400"), {}, QStringLiteral("malformed request body"), false);
    } else if (scheme == QLatin1String("http")) {
        reply.body = Envelope(QStringLiteral("200"), "{\"scheme\":\"http\"}", QStringLiteral("plain http"));
    } else {
        reply = respond(r);
    }
    // routeMs spans failure injection, delays and the handler, from just after recording to just
    // before writing.
    setStatus(id, reply.status, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    writeReply(res, reply);
}

DevServer::Reply DevServer::Impl::respond(const RecordedRequest& r)
{
    // At most one queued failure is used per request.
    const std::optional<Failure> f = takeFailure(r);
    if (!f)
        return route(r);
    switch (f->kind) {
    case FailureKind::Delay:
        // A stop() during the delay ends the wait early, and the request gets a bare 503 instead
        // of its route.
        if (!waitUnlessStopping(f->delayMs))
            return Reply{503, {}, {}, {}};
        return route(r);
    case FailureKind::Gzip: {
        Reply reply = route(r);
        // Only the body is compressed; the route's status, headers and content type stay.
        reply.body = gzip(reply.body);
        reply.addHeader("Content-Encoding", "gzip");
        return reply;
    }
    case FailureKind::CutBody: {
        Reply reply = route(r);
        // Example: a 1000-byte body is cut after 500 bytes. A 1-byte body gives cutAfter 0, so no
        // body bytes are sent.
        reply.cutAfter = reply.body.size() / 2;
        return reply;
    }
    default:
        // Every other kind replaces the reply entirely, and the route handler never runs.
        return failureReply(*f, r);
    }
}

DevServer::Reply DevServer::Impl::route(const RecordedRequest& r)
{
    Handler handler;
    {
        std::lock_guard lock(mutex);
        const QString prefix = r.addressService ? QStringLiteral("address:") : QString();
        handler = routes.value(prefix + r.method + QLatin1Char(' ') + r.path);
        if (!handler)
            handler = routes.value(prefix + QStringLiteral("* ") + r.path);
        // A route ending in "/*" serves every path under its folder.
        const int slash = r.path.lastIndexOf(QLatin1Char('/'));
        if (!handler && slash >= 0) {
            const QString folder = r.path.left(slash + 1) + QLatin1Char('*');
            handler = routes.value(prefix + r.method + QLatin1Char(' ') + folder);
            if (!handler)
                handler = routes.value(prefix + QStringLiteral("* ") + folder);
        }
    }
    Reply reply;
    if (handler) {
        // Only std::exception becomes a 500 envelope that carries what().
        try {
            return handler(r);
        } catch (const std::exception& e) {
            reply.status = 500;
            reply.body = Envelope(QStringLiteral("500"), {}, QStringLiteral("route failed: %1").arg(QString::fromUtf8(e.what())), false);
            return reply;
        }
    }
    // Without a route the reply is a 404 JSON envelope naming the method and path.
    reply.status = 404;
    reply.body = Envelope(QStringLiteral("404"), {}, QStringLiteral("no route: %1 %2").arg(r.method, r.path), false);
    return reply;
}

DevServer::Reply DevServer::Impl::failureReply(const Failure& f, const RecordedRequest& r) const
{
    auto orDefault = [](const QString& text, const char* fallback) {
        return text.isEmpty() ? QString::fromUtf8(fallback) : text;
    };
    Reply reply;
    switch (f.kind) {
    case FailureKind::Http500Empty:
        reply.status = 500;
        // Clearing contentType leaves this 500 with neither body nor Content-Type header, since
        // writeReply sets none for an empty body.
        reply.contentType.clear();
        break;
    case FailureKind::Http500Json:
        reply.status = 500;
        // A body given with the failure is sent as it stands; otherwise a standard envelope with
        // the message or a default.
        reply.body = !f.body.isEmpty()
            ? f.body
            : Envelope(QStringLiteral("500"), {}, orDefault(f.message, "internal server error"), false);
        break;
    case FailureKind::HtmlErrorPage:
        // The failure's status is used as it stands.
        reply.status = f.status;
        reply.contentType = "text/html;charset=UTF-8";
        reply.body = f.body.isEmpty() ? htmlErrorPage(f.status) : f.body;
        break;
    case FailureKind::NotSignedIn:
        // The HTTP status stays at Reply's default; only code "401" inside the envelope signals
        // the failure. The default message includes the request path.
        reply.body = Envelope(QStringLiteral("401"), {},
                              f.message.isEmpty() ? QStringLiteral("请求访问：%1，认证失败，可能是未登录或未授权").arg(r.path) : f.message,
                              false);
        break;
    case FailureKind::ErrorCode500:
        // This body has no code or success fields, only errorCode and msg.
        reply.body = "{\"errorCode\":\"500\",\"msg\":" + JsonString(orDefault(f.message, "internal server error")) + '}';
        break;
    case FailureKind::SuccessFalse:
        // data is JSON null and code defaults to "500".
        reply.body = Envelope(orDefault(f.code, "500"), "null", orDefault(f.message, "operation failed"), false);
        break;
    case FailureKind::EmptyData:
        // The default data is an empty JSON string.
        reply.body = Envelope(QStringLiteral("200"), f.body.isEmpty() ? QByteArray("\"\"") : f.body, orDefault(f.message, "success"));
        break;
    case FailureKind::Huge: {
        const QByteArray shell = Envelope(QStringLiteral("200"), "\"\"", QStringLiteral("success"));
        // Pads the body to hugeBytes: the shell with "" is measured, and the x's fill the rest
        // between the existing quotes. If the shell is 60 bytes, hugeBytes 1000 gives 940 x's and
        // a 1000-byte body; a hugeBytes smaller than the shell gives the shell alone.
        const qint64 fill = std::max<qint64>(0, f.hugeBytes - shell.size());
        reply.body = Envelope(QStringLiteral("200"), '"' + QByteArray(qsizetype(fill), 'x') + '"', QStringLiteral("success"));
        break;
    }
    case FailureKind::Redirect:
        // Statuses outside 300 to 399 become 302. Without a location, no Location header is sent.
        reply.status = f.status >= 300 && f.status < 400 ? f.status : 302;
        reply.contentType.clear();
        if (!f.location.isEmpty())
            reply.addHeader("Location", f.location.toUtf8());
        break;
    case FailureKind::Status:
        reply.status = f.status;
        reply.body = f.body;
        // The content type is guessed from the body, so "{...}" is sent as JSON.
        reply.contentType = f.body.isEmpty() ? QByteArray() : guessContentType(f.body);
        break;
    case FailureKind::Delay:
    case FailureKind::Gzip:
    case FailureKind::CutBody:
        break; // handled in respond()
    }
    return reply;
}

DevServer::DevServer(Options options)
    : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
    // Each server starts with /api/echo for any method, which replies with the request as
    // recorded: scheme, headers, body and parts.
    addRoute(QStringLiteral("*"), QStringLiteral("/api/echo"), [](const RecordedRequest& r) {
        Reply reply;
        reply.body = Envelope(QStringLiteral("200"), echoData(r), QStringLiteral("success"));
        return reply;
    });
}

DevServer::~DevServer()
{
    stop();
}

bool DevServer::start(QString* error)
{
    // Running is judged by the main HTTPS listener alone.
    if (isRunning())
        return true;
    QString why;
    // Each failure runs stop(), ending any listener already started, before reporting the reason.
    auto fail = [&](const QString& reason) {
        stop();
        if (error)
            *error = reason;
        return false;
    };

    // A client that drops the connection while a reply is written must not
    // end the process (OpenSSL writes to the socket without MSG_NOSIGNAL).
    static std::once_flag ignorePipe;
    // Process-wide, set on the first start() and not restored afterwards.
    std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });

    QString dir = d->options.dataDir;
    if (dir.isEmpty()) {
        // The temporary folder is made once per DevServer and reused by later start() calls, so
        // dataDir stays the same across restarts.
        if (!d->tempDir) {
            d->tempDir = std::make_unique<QTemporaryDir>();
            if (!d->tempDir->isValid())
                return fail(QStringLiteral("cannot make a temporary folder"));
        }
        dir = d->tempDir->path();
    }
    if (!QDir().mkpath(dir))
        return fail(QStringLiteral("cannot make the folder %1").arg(dir));
    // Limited to the owner, since the private keys and the database file live here; the result is
    // not checked.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    d->dataDir = QDir(dir).absolutePath();

    Certificates certs;
    if (!CreateCertificates(&certs, &why))
        return fail(why);
    // Without fileDatabase an in-memory database is used, and open() makes it anew at each
    // start().
    const QString dbPath = d->options.fileDatabase ? d->dataDir + QStringLiteral("/devserver.sqlite") : QStringLiteral(":memory:");
    if (!d->db.open(dbPath, &why) || !d->db.migrate(SchemaSteps(), &why))
        return fail(QStringLiteral("database: %1").arg(why));

    {
        std::lock_guard lock(d->mutex);
        // Reset before the listeners start, so Delay failures wait again after an earlier stop().
        d->stopping = false;
    }
    // certs is captured by reference; SSLServer calls this setup while it is constructed, while
    // certs still lives. TLS 1.2 is the lowest accepted version and TLS compression is off.
    d->https = std::make_unique<httplib::SSLServer>([&certs](SSL_CTX& ctx) {
        SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION);
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        return UseServerCertificate(&ctx, certs);
    });
    d->configure(*d->https, QStringLiteral("https"));
    if (!d->listen(*d->https, d->options.port, &d->port, &d->httpsThread, &why))
        return fail(why);
    // Only now that the port is ours: a second server that finds the port in
    // use must not replace the files of the one that holds it.
    if (!WriteCertificates(d->dataDir, certs, &d->certFiles, &why))
        return fail(why);
    // The plain listener always takes a port chosen by the OS.
    if (d->options.plainListener) {
        d->plain = std::make_unique<httplib::Server>();
        d->configure(*d->plain, QStringLiteral("http"));
        if (!d->listen(*d->plain, 0, &d->plainPort, &d->plainThread, &why))
            return fail(why);
    }
    if (d->options.addressListener) {
        d->address = std::make_unique<httplib::SSLServer>([&certs](SSL_CTX& ctx) {
            SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION);
            SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
            return UseServerCertificate(&ctx, certs);
        });
        // Serves the same certificate as the main listener on its own port.
        d->configure(*d->address, QStringLiteral("https"), true);
        if (!d->listen(*d->address, d->options.addressPort, &d->addressPort, &d->addressThread, &why))
            return fail(why);
    }
    return true;
}

void DevServer::stop()
{
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->stopChanged.notify_all();
    // Each existing listener is told to stop before any thread is joined, so they all shut down
    // together.
    for (httplib::Server* server : {static_cast<httplib::Server*>(d->https.get()), d->plain.get(),
                                    static_cast<httplib::Server*>(d->address.get())}) {
        if (server)
            server->stop();
    }
    for (std::thread* thread : {&d->httpsThread, &d->plainThread, &d->addressThread}) {
        if (thread->joinable())
            thread->join();
    }
    // Listener objects are destroyed only after their threads are joined. Ports go back to 0,
    // while certFiles, dataDir, the database and the recorded requests remain.
    d->https.reset();
    d->plain.reset();
    d->address.reset();
    d->port = 0;
    d->plainPort = 0;
    d->addressPort = 0;
}

bool DevServer::isRunning() const
{
    return d->https && d->https->is_running();
}

int DevServer::port() const
{
    return d->port;
}

QString DevServer::origin() const
{
    // Uses the loopback address rather than "localhost"; the port is 0 while stopped.
    return QStringLiteral("https://%1:%2").arg(QLatin1String(kHost)).arg(d->port);
}

QString DevServer::baseUrl() const
{
    return origin() + QStringLiteral("/api");
}

QString DevServer::caFile() const
{
    return d->certFiles.caCert;
}

QString DevServer::dataDir() const
{
    return d->dataDir;
}

int DevServer::plainPort() const
{
    return d->plainPort;
}

QString DevServer::plainOrigin() const
{
    return QStringLiteral("http://%1:%2").arg(QLatin1String(kHost)).arg(d->plainPort);
}

int DevServer::addressPort() const
{
    return d->addressPort;
}

QString DevServer::addressOrigin() const
{
    return QStringLiteral("https://%1:%2").arg(QLatin1String(kHost)).arg(d->addressPort);
}

QList<RecordedRequest> DevServer::requests() const
{
    std::lock_guard lock(d->mutex);
    // Returns a copy, so callers can iterate while new requests are recorded.
    return d->requests;
}

QList<RecordedRequest> DevServer::requestsTo(const QString& path) const
{
    QList<RecordedRequest> out;
    // Compares the path only; the query is kept apart and not matched.
    for (const RecordedRequest& r : requests()) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

void DevServer::clearRequests()
{
    std::lock_guard lock(d->mutex);
    // Ids keep counting after a clear, so an id is never reused.
    d->requests.clear();
    d->requestIds.clear();
}

void DevServer::failNext(const QString& path, const Failure& failure, int times)
{
    // A times value of 0 or less queues nothing.
    if (times <= 0)
        return;
    std::lock_guard lock(d->mutex);
    // Appended after failures already queued for this path, which are used first.
    d->failures[path].append({failure, times});
}

void DevServer::clearFailures()
{
    std::lock_guard lock(d->mutex);
    d->failures.clear();
}

void DevServer::addRoute(const QString& method, const QString& path, Handler handler)
{
    std::lock_guard lock(d->mutex);
    d->routes.insert(method.toUpper() + QLatin1Char(' ') + path, std::move(handler));
}

void DevServer::addAddressRoute(const QString& method, const QString& path, Handler handler)
{
    std::lock_guard lock(d->mutex);
    d->routes.insert(QStringLiteral("address:") + method.toUpper() + QLatin1Char(' ') + path, std::move(handler));
}

Db& DevServer::db()
{
    return d->db;
}

// Headers and content type stay at Reply's defaults.
DevServer::Reply JsonReply(const QByteArray& body, int status)
{
    DevServer::Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

DevServer::Reply OkReply(const QByteArray& dataJson)
{
    return JsonReply(Envelope(QStringLiteral("200"), dataJson, QStringLiteral("success")));
}

// body is taken by value so its buffer can be reused: resize(0) empties it without shrinking
// capacity in Qt 6. writeData must append valid JSON. Example: appending "[1]" gives
// {"code":"200","data":[1],"message":"success","success":true}.
DevServer::Reply OkReply(QByteArray body, const std::function<void(QByteArray&)>& writeData)
{
    body.resize(0);
    body += "{\"code\":\"200\",\"data\":";
    writeData(body);
    body += ",\"message\":\"success\",\"success\":true}";
    return JsonReply(body);
}

} // namespace devserver
