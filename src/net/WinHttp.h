#pragma once

// One synchronous HTTP request at a time over libcurl, with a fixed set of
// request headers plus free ones. Requests that went well leave their
// connection open for the next request to the same server. TLS is always verified: the system's
// certificates are trusted, plus the file named by VELQUORA_CA_FILE when set.
// Redirects are followed only to https addresses, and libcurl does not carry
// the Cookie header to another host or port.

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;

// Fixed request headers, sent in this order when not empty, then the free
// ones ("Name:value" lines) even when their value is empty.
class TRequest {
public:
    QString Accept;
    QString AcceptEncoding;
    QString AcceptLanguage;
    QString CacheControl;
    QString CharSet;
    QString Connection;
    QString ContentEncoding;
    QString ContentLanguage;
    QString ContentType;
    QString Date;
    QString Expires;
    QString From;
    QString Referer;
    QString UserAgent;
    QString Cookie;
    QStringList CustomHeader;
};

class TResponse {
public:
    int Status = 0;
    QString StatusText;
    QByteArray RawHeaders; // the header block of the last reply
    // A header of the last reply (name without case), "" when absent.
    QString Header(const QString& name) const;
};

// Time limits of one request, in milliseconds.
struct HttpTimeLimits {
    int connectMs = 60000;
    int idleMs = 30000;   // longest time without any data moving
    int totalMs = 0;      // whole exchange; 0: no overall limit
};

class TWinHttp {
public:
    // The user agent when nobody sets another.
    static constexpr const char* kDefaultUserAgent = "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";

    TWinHttp();
    ~TWinHttp();
    TWinHttp(const TWinHttp&) = delete;
    TWinHttp& operator=(const TWinHttp&) = delete;

    TRequest Request;
    TResponse Response;
    HttpTimeLimits Limits;
    // Inflate gzip/deflate replies (and say so in Accept-Encoding).
    bool Decompress = false;
    // Follow redirects (to https addresses only).
    bool FollowRedirects = true;
    // Refuse plain http, also as the first address (redirects never leave
    // https anyway).
    bool HttpsOnly = false;
    // Largest reply body taken in, in bytes; 0: no cap. A reply announcing
    // or sending more ends with "too large".
    qint64 MaxBodyBytes = 0;
    // Called on the transfer's thread while it runs, with the body bytes
    // received so far and the announced total (0 when unknown); answering
    // false ends the transfer with "aborted".
    std::function<bool(qint64 received, qint64 total)> Progress;

    // A named proxy ("server:port"); an empty server uses the proxies of the
    // environment (http_proxy, https_proxy, no_proxy).
    void SetProxy(const QString& server, int port);

    // GET into `stream` (the reply body, whatever the status). False with
    // "time out" when no reply came in time, or another error text.
    bool Get(const QString& url, QIODevice& stream, QString* error = nullptr);

    // POST of `body` as UTF-8 (Content-Length counts its bytes). The reply
    // body as UTF-8 text whatever the status; "" on time-out or error.
    QString Post(const QString& url, const QString& body, QString* error = nullptr);
    // The same with the reply body's bytes as they came.
    QByteArray PostBytes(const QString& url, const QString& body, QString* error = nullptr);

    // A multipart POST: form fields in order, then `fileField` with the
    // file's name and MIME type. "" on any error, also a missing file.
    QString PostMultipart(const QString& url, const QList<QPair<QString, QString>>& fields,
                          const QString& fileField, const QString& filePath, QString* error = nullptr);

    int Status() const { return Response.Status; }

private:
    struct Exchange;
    bool perform(Exchange& ex, QString* error);
    QString proxy_;
    bool proxySet_ = false;
};

// Process-wide libcurl start; call once before any thread sends requests.
void InitHttpTransport();

// A stream for Get that collects a reply body up to a cap; a larger body
// fails the transfer.
class CappedBuffer final : public QBuffer {
public:
    explicit CappedBuffer(qint64 cap) : cap_(cap) {}

protected:
    qint64 writeData(const char* data, qint64 len) override
    {
        if (size() + len > cap_)
            return -1;
        return QBuffer::writeData(data, len);
    }

private:
    qint64 cap_;
};
