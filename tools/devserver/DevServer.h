#pragma once

#include "Db.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

// The local API server: HTTPS on 127.0.0.1 with a certificate made at start
// and a SQLite database. It records every request and can be told to fail
// the next calls of a route in the ways the client must survive. Tests use
// it as a library on an ephemeral port; velquora-devserver runs it alone.
namespace devserver {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One section of a multipart/form-data body.
struct FormPart {
    QString name;
    QString fileName; // empty when the section names no file
    QString contentType;
    QByteArray data;
};

struct RecordedRequest {
    QString scheme; // "https", or "http" for the plain listener
    bool addressService = false; // came to the address-service listener
    QString method;
    QString path;  // as sent, without the query
    QString query; // as sent, without "?"
    // Names as sent. Ordered by name (without case) and, for a repeated
    // name, in the order sent: cpp-httplib keeps no other order.
    HeaderList headers;
    QByteArray body;        // empty for multipart bodies: see parts
    QList<FormPart> parts;  // multipart/form-data sections in the order sent
    int status = 0;         // the status the server answered with (0 before it answered)
    double routeMs = 0;     // how long the server took to make the reply

    QByteArray header(const QByteArray& name) const; // first value, without case; "" when absent
    bool hasHeader(const QByteArray& name) const;
    QString queryValue(const QString& key) const;     // percent-decoded; "" when absent
};

enum class FailureKind {
    Http500Empty,  // 500, empty body
    Http500Json,   // 500, `body` or an error envelope
    HtmlErrorPage, // `status` (default 500; 502 works too), an XHTML error page, or `body`
    NotSignedIn,   // 200, {"code":"401","message":"请求访问：<path>，认证失败，可能是未登录或未授权","success":false}
    ErrorCode500,  // 200, {"errorCode":"500","msg":`message`}
    SuccessFalse,  // 200, envelope with "success":false, `code` and `message`
    EmptyData,     // 200, envelope whose data is `body` when given, else ""
    Delay,         // waits `delayMs`, then the real reply
    Gzip,          // the real reply, gzip-compressed, Content-Encoding: gzip
    Huge,          // 200, an envelope of exactly `hugeBytes` bytes
    Redirect,      // `status` when 3xx else 302; Location: `location` unless empty
    Status,        // `status` with `body` (content type guessed from its first byte)
    CutBody,       // the real reply announced whole, the connection closed after half its body
};

struct Failure {
    FailureKind kind = FailureKind::Http500Empty;
    int status = 500;
    QByteArray body;
    QString message; // empty: a default text
    QString code;    // SuccessFalse; empty: "500"
    QString location;
    int delayMs = 0;
    qint64 hugeBytes = 2 * 1024 * 1024;
    // When set, only requests whose query value `onlyQueryKey` equals
    // `onlyQueryValue` (e.g. "page" = "3") use this failure; others pass it by.
    QString onlyQueryKey;
    QString onlyQueryValue;
};

struct Options {
    QString dataDir;            // empty: a temporary folder removed at the end
    int port = 0;               // 0: any free port
    bool plainListener = false; // also serve plain HTTP on another loopback port
    bool fileDatabase = false;  // devserver.sqlite in dataDir instead of in memory
    // Also serve the address service: HTTPS with the same certificate on a
    // listener of its own (routes of addAddressRoute only).
    bool addressListener = false;
    int addressPort = 0;        // 0: any free port
};

class DevServer {
public:
    struct Reply {
        int status = 200;
        QByteArray contentType = "application/json;charset=UTF-8";
        QByteArray body;
        HeaderList headers;
        qint64 cutAfter = -1; // >= 0: only this many body bytes go out, then the connection ends

        void addHeader(const QByteArray& name, const QByteArray& value) { headers.append(qMakePair(name, value)); }
    };
    using Handler = std::function<Reply(const RecordedRequest&)>;

    explicit DevServer(Options options = {});
    ~DevServer(); // stop()
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Makes the certificates, opens the database and serves on background
    // threads. False (with a reason) when any of it fails.
    bool start(QString* error = nullptr);
    // Ends the listeners; a delayed reply under way ends at once. Safe to call twice.
    void stop();
    bool isRunning() const;

    int port() const;
    QString origin() const;  // https://127.0.0.1:PORT
    QString baseUrl() const; // origin() + "/api"
    QString caFile() const;  // the CA certificate clients must trust
    QString dataDir() const;
    int plainPort() const;      // 0 without the plain listener
    QString plainOrigin() const; // http://127.0.0.1:PLAIN
    int addressPort() const;       // 0 without the address listener
    QString addressOrigin() const; // https://127.0.0.1:ADDRESS

    // Every request to either listener, in order of arrival, recorded before
    // its reply goes out. The few that cpp-httplib answers by itself (a
    // method it does not route, a broken request line) are recorded just
    // after their reply.
    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requestsTo(const QString& path) const;
    void clearRequests();

    // The next `times` requests to `path` (an exact path such as "/api/echo",
    // or "*" for any) fail this way. Failures queue up per path, and one
    // request uses at most one, preferring its own path's over "*"; within a
    // path, the first queued failure whose query filter (if any) matches.
    void failNext(const QString& path, const Failure& failure, int times = 1);
    void clearFailures();

    // Serves `method` ("GET", "POST", ... or "*" for any) on an exact path
    // as sent (not percent-decoded), or on every name directly in a folder
    // when the path ends in "/*"; a later call for the same method and
    // path replaces the handler. Handlers run on the server's threads,
    // several at a time; an exception becomes a 500 envelope.
    void addRoute(const QString& method, const QString& path, Handler handler);
    // The same for the address-service listener, whose requests see only
    // these routes (and the API listener never sees them).
    void addAddressRoute(const QString& method, const QString& path, Handler handler);

    Db& db();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// {"code":..,"data":..,"message":..,"success":..} with "msg" instead of
// "message" when `msgKey`, "errorCode" last when given, and no "data" when
// `dataJson` is empty. `dataJson` is JSON text inserted as it is.
QByteArray Envelope(const QString& code, const QByteArray& dataJson, const QString& message,
                    bool success = true, const QString& errorCode = {}, bool msgKey = false);
// A JSON string literal, quotes included.
QByteArray JsonString(const QString& text);

// A reply with a JSON body.
DevServer::Reply JsonReply(const QByteArray& body, int status = 200);
// The success envelope {"code":"200","data":..,"message":"success","success":true}.
DevServer::Reply OkReply(const QByteArray& dataJson);
// The same envelope around data that `writeData` appends to the body.
DevServer::Reply OkReply(QByteArray body, const std::function<void(QByteArray&)>& writeData);

// The steps of the server's database schema (see Db::migrate).
const QList<QByteArray>& SchemaSteps();

} // namespace devserver
