#include "net/WinHttp.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QList>
#include <QMimeDatabase>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// The certificates every request trusts: the system's (the bundle and the
// folder libcurl was built to use) and the file named by VELQUORA_CA_FILE.
// Loaded once per process and extra file, and handed to each new TLS
// connection by reference: libcurl would otherwise parse the whole system
// bundle again for every connection (OpenSSL serialises much of that, so
// parallel requests wait on each other).
class TrustStore {
public:
    // The store for the current VELQUORA_CA_FILE, with a reference for the
    // caller; null when the system bundle could not be read.
    X509_STORE* acquire()
    {
        const QByteArray extra = qgetenv("VELQUORA_CA_FILE");
        std::lock_guard lock(mutex_);
        if (!store_ || extra != extra_) {
            if (store_)
                X509_STORE_free(store_);
            store_ = build(extra);
            extra_ = extra;
        }
        if (store_ && X509_STORE_up_ref(store_) != 1)
            return nullptr;
        return store_;
    }

    // Where the system's certificates are, as libcurl was built to find them.
    static void systemPaths(QByteArray* bundle, QByteArray* folder)
    {
        CURL* probe = curl_easy_init();
        if (!probe)
            return;
        char* file = nullptr;
        char* dir = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &file) == CURLE_OK && file)
            *bundle = file;
        if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &dir) == CURLE_OK && dir)
            *folder = dir;
        curl_easy_cleanup(probe);
    }

private:
    static X509_STORE* build(const QByteArray& extra)
    {
        QByteArray bundle;
        QByteArray folder;
        systemPaths(&bundle, &folder);
        X509_STORE* store = X509_STORE_new();
        if (!store)
            return nullptr;
        bool loaded = !bundle.isEmpty() && X509_STORE_load_file(store, bundle.constData()) == 1;
        if (!folder.isEmpty() && QFileInfo(QString::fromLocal8Bit(folder)).isDir())
            loaded = X509_STORE_load_path(store, folder.constData()) == 1 || loaded;
        if (!loaded) {
            X509_STORE_free(store);
            return nullptr;
        }
        ERR_clear_error();
        if (!extra.isEmpty())
            X509_STORE_load_file(store, extra.constData());
        ERR_clear_error();
        // As libcurl sets up its own stores: a trusted intermediate ends the chain.
        X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
        return store;
    }

    std::mutex mutex_;
    X509_STORE* store_ = nullptr;
    QByteArray extra_;
};

// Never destroyed: requests may still end on their own threads while the
// program exits.
TrustStore& trustStore()
{
    static TrustStore* store = new TrustStore;
    return *store;
}

// A new TLS connection's certificates. With the shared store, libcurl was
// told to load none of its own; without it (no system bundle readable),
// libcurl loaded the system's and the extra file is added here.
CURLcode setUpTrust(CURL*, void* sslContext, void* shared)
{
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    if (auto* store = static_cast<X509_STORE*>(shared)) {
        SSL_CTX_set1_cert_store(ctx, store);
        return CURLE_OK;
    }
    const QByteArray file = qgetenv("VELQUORA_CA_FILE");
    if (!file.isEmpty())
        SSL_CTX_load_verify_locations(ctx, file.constData(), nullptr);
    return CURLE_OK;
}

struct HeaderField {
    const char* name;
    QString TRequest::*value;
};

const HeaderField kFixedHeaders[] = {
    {"Accept", &TRequest::Accept},
    {"Accept-Encoding", &TRequest::AcceptEncoding},
    {"Accept-Language", &TRequest::AcceptLanguage},
    {"Cache-Control", &TRequest::CacheControl},
    {"CharSet", &TRequest::CharSet},
    {"Connection", &TRequest::Connection},
    {"Content-Encoding", &TRequest::ContentEncoding},
    {"Content-Language", &TRequest::ContentLanguage},
    {"Content-Type", &TRequest::ContentType},
    {"Date", &TRequest::Date},
    {"Expires", &TRequest::Expires},
    {"From", &TRequest::From},
    {"Referer", &TRequest::Referer},
    {"User-Agent", &TRequest::UserAgent},
    {"Cookie", &TRequest::Cookie},
};

// Requests share one cache of TLS sessions and of names. A handle whose
// request went well waits in a small pool for the next request, with its
// open connection and the certificate store it loaded, so that requests to
// the same server skip the connect, the handshake and the reading of the
// system's certificates. Connections themselves stay with their handle:
// libcurl's shared connection cache is not safe between threads.
struct HandlePool {
    static constexpr std::size_t kMaxIdle = 8;

    std::mutex shareLocks[CURL_LOCK_DATA_LAST];
    CURLSH* share = nullptr;
    std::mutex mutex;
    std::vector<CURL*> idle;
    // VELQUORA_CA_FILE when the idle handles loaded their certificates.
    QByteArray extraCa;

    HandlePool() { share = newShare(); }

    CURLSH* newShare()
    {
        CURLSH* s = curl_share_init();
        if (!s)
            return nullptr;
        curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &HandlePool::lock);
        curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &HandlePool::unlock);
        curl_share_setopt(s, CURLSHOPT_USERDATA, this);
        curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        return s;
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
    {
        static_cast<HandlePool*>(self)->shareLocks[data < CURL_LOCK_DATA_LAST ? data : 0].lock();
    }

    static void unlock(CURL*, curl_lock_data data, void* self)
    {
        static_cast<HandlePool*>(self)->shareLocks[data < CURL_LOCK_DATA_LAST ? data : 0].unlock();
    }

    // A handle with no options set, sharing the caches.
    CURL* take()
    {
        const QByteArray ca = qgetenv("VELQUORA_CA_FILE");
        std::vector<CURL*> stale;
        CURL* c = nullptr;
        CURLSH* sharing = nullptr;
        {
            std::lock_guard lock(mutex);
            // Another extra certificate: the kept stores are not what a new
            // one would load, and no session made under the old trust may be
            // resumed. The old share stays for requests still under way.
            if (ca != extraCa) {
                stale.swap(idle);
                extraCa = ca;
                share = newShare();
            }
            if (!idle.empty()) {
                c = idle.back();
                idle.pop_back();
            }
            sharing = share;
        }
        for (CURL* old : stale)
            curl_easy_cleanup(old);
        if (c)
            curl_easy_reset(c);
        else
            c = curl_easy_init();
        if (c && sharing)
            curl_easy_setopt(c, CURLOPT_SHARE, sharing);
        return c;
    }

    // Keeps a handle whose request went well, else frees it.
    void giveBack(CURL* c, bool reusable)
    {
        if (reusable) {
            std::lock_guard lock(mutex);
            if (idle.size() < kMaxIdle && qgetenv("VELQUORA_CA_FILE") == extraCa) {
                idle.push_back(c);
                return;
            }
        }
        curl_easy_cleanup(c);
    }
};

// Never destroyed: requests may still end on their own threads while the
// program exits.
HandlePool& handlePool()
{
    static HandlePool* pool = new HandlePool;
    return *pool;
}

} // namespace

void InitHttpTransport()
{
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        handlePool();
    });
}

QString TResponse::Header(const QString& name) const
{
    const QList<QByteArray> lines = RawHeaders.split('\n');
    for (const QByteArray& raw : lines) {
        const int colon = raw.indexOf(':');
        if (colon <= 0)
            continue;
        if (QString::fromLatin1(raw.left(colon)).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(raw.mid(colon + 1)).trimmed();
    }
    return {};
}

struct TWinHttp::Exchange {
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    curl_mime* mime = nullptr;
    QByteArray postBody;
    QIODevice* sink = nullptr;
    QByteArray received;
    QByteArray headerBlock;
    qint64 bodyBytes = 0;
    qint64 maxBody = 0;
    bool tooLarge = false;
    bool completed = false; // the transfer ended without an error
    const std::function<bool(qint64, qint64)>* progress = nullptr;
    X509_STORE* trust = nullptr; // the reference this request holds

    ~Exchange()
    {
        if (trust)
            X509_STORE_free(trust);
        // A handle goes back to the pool only without a multipart body, which
        // it would still point at.
        if (curl && !mime)
            handlePool().giveBack(curl, completed);
        else if (curl)
            curl_easy_cleanup(curl);
        if (mime)
            curl_mime_free(mime);
        if (headers)
            curl_slist_free_all(headers);
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self)
    {
        auto* ex = static_cast<Exchange*>(self);
        const qint64 n = qint64(size * count);
        ex->bodyBytes += n;
        if (ex->maxBody > 0 && ex->bodyBytes > ex->maxBody) {
            ex->tooLarge = true;
            return 0;
        }
        if (ex->sink)
            return ex->sink->write(data, n) == n ? size_t(n) : 0;
        if (ex->received.isEmpty())
            ex->reserveAnnounced();
        ex->received.append(data, n);
        return size_t(n);
    }

    // Room for the whole body its length announces (bounded), and a little
    // more for a JSON reader that reads past the end, so that a large reply
    // is not copied again and again as it grows.
    void reserveAnnounced()
    {
        curl_off_t announced = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK || announced <= 0)
            return;
        const qint64 limit = maxBody > 0 ? maxBody : kMaxReserved;
        if (announced <= std::min<qint64>(limit, kMaxReserved))
            received.reserve(qsizetype(announced) + kReadPastEnd);
    }
    static constexpr qint64 kMaxReserved = qint64(64) << 20;
    static constexpr qsizetype kReadPastEnd = 64;

    static int onProgress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
    {
        auto* ex = static_cast<Exchange*>(self);
        return (*ex->progress)(qint64(now), qint64(total)) ? 0 : 1;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self)
    {
        auto* ex = static_cast<Exchange*>(self);
        const QByteArray line(data, qsizetype(size * count));
        // Each reply of a redirect chain (or an interim 100) starts anew.
        if (line.startsWith("HTTP/"))
            ex->headerBlock.clear();
        ex->headerBlock.append(line);
        return size * count;
    }
};

TWinHttp::TWinHttp()
{
    InitHttpTransport();
    Request.UserAgent = QString::fromLatin1(kDefaultUserAgent);
    Request.Connection = QStringLiteral("Keep-Alive");
}

TWinHttp::~TWinHttp() = default;

void TWinHttp::SetProxy(const QString& server, int port)
{
    proxySet_ = !server.isEmpty();
    proxy_ = proxySet_ ? QStringLiteral("%1:%2").arg(server).arg(port) : QString();
}

bool TWinHttp::perform(Exchange& ex, QString* error)
{
    CURL* c = ex.curl;
    for (const HeaderField& h : kFixedHeaders) {
        // A multipart body has the Content-Type libcurl writes with its
        // boundary; a decoding exchange the Accept-Encoding libcurl can decode.
        if ((ex.mime && h.value == &TRequest::ContentType) || (Decompress && h.value == &TRequest::AcceptEncoding))
            continue;
        const QString value = Request.*h.value;
        // An empty value sends no header of that name, also none that libcurl
        // would add on its own ("Name:" removes it).
        const QByteArray line = value.isEmpty() ? QByteArray(h.name) + ':' : QByteArray(h.name) + ": " + value.toUtf8();
        ex.headers = curl_slist_append(ex.headers, line.constData());
    }
    for (const QString& custom : Request.CustomHeader) {
        const int colon = custom.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        const QByteArray name = custom.left(colon).trimmed().toUtf8();
        const QByteArray value = custom.mid(colon + 1).trimmed().toUtf8();
        // libcurl sends a header with an empty value only as "Name;".
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        ex.headers = curl_slist_append(ex.headers, line.constData());
    }
    ex.headers = curl_slist_append(ex.headers, "Expect:");

    curl_easy_setopt(c, CURLOPT_HTTPHEADER, ex.headers);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, setUpTrust);
    ex.trust = trustStore().acquire();
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, ex.trust);
    if (ex.trust) {
        curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, HttpsOnly ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, FollowRedirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    if (Decompress)
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip,deflate");
    if (proxySet_)
        curl_easy_setopt(c, CURLOPT_PROXY, proxy_.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(Limits.connectMs));
    if (Limits.idleMs > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(std::max(1, (Limits.idleMs + 999) / 1000)));
    }
    if (Limits.totalMs > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(Limits.totalMs));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    ex.maxBody = MaxBodyBytes;
    if (MaxBodyBytes > 0)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(MaxBodyBytes));
    if (Progress) {
        ex.progress = &Progress;
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    Response = TResponse();
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    Response.Status = int(status);
    Response.RawHeaders = ex.headerBlock;
    const QByteArray first = ex.headerBlock.left(ex.headerBlock.indexOf('\n')).trimmed();
    const QList<QByteArray> parts = first.split(' ');
    if (parts.size() > 2)
        Response.StatusText = QString::fromUtf8(first.mid(parts[0].size() + parts[1].size() + 2));
    if (rc == CURLE_OK) {
        ex.completed = true;
        return true;
    }
    if (error) {
        if (rc == CURLE_OPERATION_TIMEDOUT)
            *error = QStringLiteral("time out");
        else if (ex.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
            *error = QStringLiteral("too large");
        else if (rc == CURLE_ABORTED_BY_CALLBACK)
            *error = QStringLiteral("aborted");
        else
            *error = QString::fromUtf8(curl_easy_strerror(rc));
    }
    return false;
}

bool TWinHttp::Get(const QString& url, QIODevice& stream, QString* error)
{
    Exchange ex;
    ex.curl = handlePool().take();
    if (!ex.curl) {
        if (error)
            *error = QStringLiteral("cannot create a request");
        return false;
    }
    ex.sink = &stream;
    curl_easy_setopt(ex.curl, CURLOPT_URL, url.toUtf8().constData());
    curl_easy_setopt(ex.curl, CURLOPT_HTTPGET, 1L);
    return perform(ex, error);
}

QString TWinHttp::Post(const QString& url, const QString& body, QString* error)
{
    return QString::fromUtf8(PostBytes(url, body, error));
}

QByteArray TWinHttp::PostBytes(const QString& url, const QString& body, QString* error)
{
    Exchange ex;
    ex.curl = handlePool().take();
    if (!ex.curl)
        return {};
    ex.postBody = body.toUtf8();
    curl_easy_setopt(ex.curl, CURLOPT_URL, url.toUtf8().constData());
    curl_easy_setopt(ex.curl, CURLOPT_POST, 1L);
    curl_easy_setopt(ex.curl, CURLOPT_POSTFIELDS, ex.postBody.constData());
    curl_easy_setopt(ex.curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(ex.postBody.size()));
    if (!perform(ex, error))
        return {};
    // Room for a JSON reader that reads a little past the end.
    ex.received.reserve(ex.received.size() + 64);
    return std::move(ex.received);
}

QString TWinHttp::PostMultipart(const QString& url, const QList<QPair<QString, QString>>& fields,
                                const QString& fileField, const QString& filePath, QString* error)
{
    const QFileInfo file(filePath);
    if (!file.isFile() || !file.isReadable()) {
        if (error)
            *error = QStringLiteral("file not found");
        return {};
    }
    Exchange ex;
    ex.curl = handlePool().take();
    if (!ex.curl)
        return {};
    ex.mime = curl_mime_init(ex.curl);
    for (const auto& [name, value] : fields) {
        curl_mimepart* part = curl_mime_addpart(ex.mime);
        curl_mime_name(part, name.toUtf8().constData());
        const QByteArray data = value.toUtf8();
        curl_mime_data(part, data.constData(), size_t(data.size()));
    }
    curl_mimepart* part = curl_mime_addpart(ex.mime);
    curl_mime_name(part, fileField.toUtf8().constData());
    curl_mime_filedata(part, QFile::encodeName(file.absoluteFilePath()).constData());
    curl_mime_filename(part, file.fileName().toUtf8().constData());
    curl_mime_type(part, QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension).name().toUtf8().constData());
    curl_easy_setopt(ex.curl, CURLOPT_URL, url.toUtf8().constData());
    curl_easy_setopt(ex.curl, CURLOPT_MIMEPOST, ex.mime);
    return perform(ex, error) ? QString::fromUtf8(ex.received) : QString();
}
