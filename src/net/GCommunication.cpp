/*
 * Sends API requests and turns their replies into text, bytes and failure notices. HttpPost and
 * its variants first capture the address, cookie and token on the calling thread (outgoing), then
 * run the exchange over line one, line two or a multipart upload. On the main thread the exchange
 * runs on a detached thread while the caller waits in a local QEventLoop that AbandonBlockingCalls
 * can end; other threads exchange directly. Replies pass through screen(), which clears known
 * failure shapes and reports them through ApiNotice, where an ApiNoticeHold on the thread can
 * collect them. In DebugMode every exchange is logged and shown in the viewer with its secrets
 * masked.
 */
#include "net/GCommunication.h"

#include "core/Gcommon.h"
#include "core/GeneralUtils.h"
#include "data/JsonTables.h"
#include "core/Logger.h"
#include "data/MemTable.h"
#include "core/MessageSink.h"
#include "core/ModalDialogs.h"
#include "core/WorkerPool.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

// When set, each exchange is written to the log and shown in the viewer, both after MaskSecrets.
std::atomic<bool> DebugMode{false};

namespace {

const QString kFailureNotice = QStringLiteral("服务器连接异常,请稍候重试");
const QString kAcceptLanguage = QStringLiteral("zh-cn,zh;q=0.8,en-us;q=0.5,en;q=0.3");
const QString kJsonType = QStringLiteral("application/json;charset=UTF-8");
const QString kFormType = QStringLiteral("application/x-www-form-urlencoded");
// Text above this many UTF-8 bytes (1 MiB) is saved to a file, and the viewer shows only its path.
constexpr qsizetype kViewerLimit = 1024 * 1024;

// Filled once by InitApiTransport.
QString g_userAgent;
std::mutex g_viewerMutex;
// When set, ShowHttpMessage hands its text here instead of opening the dialog; guarded by
// g_viewerMutex.
std::function<void(const QString&)> g_viewer;

// Counts the requests of line 1 in flight; the busy cursor shows meanwhile.
void busyCursor(bool on)
{
    // The count lives and changes only on the main thread, so it needs no lock. The cursor is set
    // for the first request and restored when the count falls back to zero: two requests give 1,
    // 2, then 1, 0, and restore only at the second end.
    AppWorkers().postToMain([on] {
        static int count = 0;
        // Without a GUI application there is no cursor to change.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return;
        if (on && count++ == 0)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else if (!on && count > 0 && --count == 0)
            QApplication::restoreOverrideCursor();
    });
}

QString apiBase()
{
    QString base = GetApiBaseUrl();
    base.replace(QRegularExpression(QStringLiteral("http://"), QRegularExpression::CaseInsensitiveOption),
                 QStringLiteral("https://"));
    return base;
}

// GET (the body is ignored) or POST; the reply body, empty on failure.
QByteArray send(TWinHttp& http, const QString& address, const QString& body, bool isGet)
{
    if (!isGet)
        return http.PostBytes(address, body);
    // A GET writes into an in-memory buffer; a failed Get gives an empty array.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    return http.Get(address, buffer) ? buffer.data() : QByteArray();
}

// Line 1: body for any status.
QByteArray lineOne(const QString& address, const QString& body, bool isJson, bool isGet, const QString& cookie)
{
    // Only line one shows the busy cursor.
    busyCursor(true);
    TWinHttp http;
    http.Limits = ApiHttpLimits().line1;
    http.Request.UserAgent = ApiUserAgent();
    http.Request.ContentType = isJson ? kJsonType : kFormType;
    http.Request.AcceptLanguage = kAcceptLanguage;
    http.Request.Connection = QStringLiteral("keep-alive");
    http.Request.Cookie = cookie;
    const QByteArray reply = send(http, address, body, isGet);
    busyCursor(false);
    return reply;
}

// Line 2: compressed replies are inflated; only a 200 reply counts.
QByteArray lineTwo(const QString& address, const QString& body, bool isJson, bool isGet, const QString& cookie)
{
    TWinHttp http;
    http.Limits = ApiHttpLimits().line2;
    http.Decompress = true;
    http.Request.UserAgent = ApiUserAgent();
    http.Request.ContentType = isJson ? kJsonType : kFormType;
    http.Request.Connection = QStringLiteral("Keep-Alive");
    http.Request.CacheControl = QStringLiteral("no-cache");
    http.Request.Cookie = cookie;
    const QByteArray reply = send(http, address, body, isGet);
    // Any status other than 200 drops the body, even when one came.
    return http.Status() == 200 ? reply : QByteArray();
}

QString upload(const QString& address, const QString& body, const QString& filePath, const QString& cookie)
{
    // A missing file gives "" before any connection is made.
    if (!QFile::exists(filePath))
        return {};
    QList<QPair<QString, QString>> fields;
    // The body is read as "name:value;name:value". An item without a colon is dropped, and only
    // the text between the first two colons is kept: "a:1;b:x:y;c" gives (a,1) and (b,x).
    for (const QString& item : body.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(QLatin1Char(':'));
        if (parts.size() >= 2)
            fields.append({parts[0], parts[1]});
    }
    TWinHttp http;
    http.Limits = ApiHttpLimits().upload;
    http.Request.UserAgent = ApiUserAgent();
    http.Request.Connection = QStringLiteral("keep-alive");
    http.Request.AcceptLanguage = kAcceptLanguage;
    http.Request.Accept = kJsonType;
    // The cookie goes out as a custom header here, while the two lines set Request.Cookie.
    http.Request.CustomHeader.append(QStringLiteral("Cookie:") + cookie);
    return http.PostMultipart(address, fields, QStringLiteral("file"), filePath);
}

// The `msg` of an {"errorCode":"500",...} reply, or nothing.
bool errorCode500(const QString& reply, QString* msg)
{
    // True whenever the marker is present, even if `msg` cannot be read; `*msg` then stays as it
    // was.
    if (!IsErrorCode500Reply(reply))
        return false;
    MemTable t;
    if (TJSONDB::JsonToClientDataSet(reply, t, QStringLiteral("errorCode;msg")) && !t.IsEmpty()) {
        t.First();
        *msg = t.FieldByName(QStringLiteral("msg")).AsString();
    }
    return true;
}

void showViewerLater(const QString& text)
{
    // The viewer is a GUI window, so it is opened on the main thread.
    AppWorkers().postToMain([text] { ShowHttpMessage(text); });
}

} // namespace

// --- Failure notices --------------------------------------------------------

struct ApiNoticeHold::State {
    std::mutex mutex;
    // Notices collected while the hold is active, each with its image index, in arrival order.
    QList<QPair<QString, int>> notices;
};

namespace {
// The hold of this thread; Adopt lets other threads write into the same State.
thread_local std::shared_ptr<ApiNoticeHold::State> t_hold;
} // namespace

bool IsErrorCode500Reply(const QString& reply)
{
    // A plain text match: the marker is found only when it is written with no blanks around the
    // colon.
    return reply.contains(QLatin1String("\"errorCode\":\"500\""));
}

QString ApiFailureNotice()
{
    return kFailureNotice;
}

void ApiNotice(const QString& text, int imageIndex)
{
    // The shared_ptr copy keeps the State alive while it is locked, even if the hold ends
    // meanwhile.
    if (const std::shared_ptr<ApiNoticeHold::State> hold = t_hold) {
        std::lock_guard lock(hold->mutex);
        hold->notices.append({text, imageIndex});
        return;
    }
    ShowMsg(text, imageIndex);
}

// Holds nest: the previous hold of the thread is remembered and restored by Release.
ApiNoticeHold::ApiNoticeHold() : state_(std::make_shared<State>()), previous_(t_hold)
{
    t_hold = state_;
}

ApiNoticeHold::~ApiNoticeHold()
{
    Release();
}

bool ApiNoticeHold::HasNotice() const
{
    std::lock_guard lock(state_->mutex);
    return !state_->notices.isEmpty();
}

void ApiNoticeHold::Release(const QString& fallback)
{
    // Release runs once; the destructor calls it again without effect.
    if (released_)
        return;
    released_ = true;
    // The previous hold is restored first, so the passed-on notice goes to the outer hold, or to
    // ShowMsg when there is none.
    t_hold = previous_;
    // Only the first collected notice is passed on. The fallback (image 0) is used only when
    // nothing was collected, and an empty fallback with no notices shows nothing.
    QPair<QString, int> first{fallback, 0};
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->notices.isEmpty())
            first = state_->notices.first();
    }
    if (!first.first.isEmpty())
        ApiNotice(first.first, first.second);
}

std::shared_ptr<ApiNoticeHold::State> ApiNoticeHold::Current()
{
    return t_hold;
}

// Puts `state` in this thread's slot for the scope's life, so a worker's notices reach the hold of
// the thread that created it; the destructor restores the slot.
ApiNoticeHold::Adopt::Adopt(std::shared_ptr<State> state) : previous_(std::exchange(t_hold, std::move(state))) {}

ApiNoticeHold::Adopt::~Adopt()
{
    t_hold = std::move(previous_);
}

void InitApiTransport()
{
    InitHttpTransport();
    static std::once_flag once;
    // InitHttpTransport runs on each call, but the user agent is read only once.
    std::call_once(once, [] { g_userAgent = QString::fromLatin1(GetIEUserAgent()); });
}

QString ApiUserAgent()
{
    InitApiTransport();
    return g_userAgent;
}

ApiLineLimits& ApiHttpLimits()
{
    // One set of limits, shared by every request and line.
    static ApiLineLimits limits;
    return limits;
}

namespace {

TSession* g_session = nullptr;

} // namespace

void UseApiSession(TSession* session)
{
    // The pointer is not owned; nullptr returns ApiSession to the blank session.
    g_session = session;
}

TSession& ApiSession()
{
    if (g_session)
        return *g_session;
    // Nobody signed in: whatever a caller left here is wiped each time
    // (one per thread, as requests are sent from workers too).
    thread_local TSession blank;
    // Reset on each call, so nothing a caller wrote survives into the next call.
    blank = TSession();
    return blank;
}

QString ApiCookieText()
{
    const QString& token = ApiSession().token;
    // Without a token the cookie is "mac=<MacAddress>"; with one it is
    // "fst=<token>;mac=<MacAddress>".
    return token.isEmpty() ? QStringLiteral("mac=") + MacAddress
                           : QStringLiteral("fst=") + token + QStringLiteral(";mac=") + MacAddress;
}

namespace {

// What one request needs, taken on the calling thread: the session values
// belong to the main thread.
struct Outgoing {
    QString address;
    QString body;
    QString cookie;
    QString uploadCookie; // always "fst=<token>;mac=<mac>"
    // Kept for masking the debug output.
    QString token;
    bool isJson = false;
    bool isGet = false;
    bool isUpload = false;
    QString filePath;
};

// The exchange itself, on any thread: the reply's bytes before screening.
QByteArray exchangeBytes(const Outgoing& out)
{
    QByteArray bytes;
    try {
        QElapsedTimer started;
        started.start();
        // An upload wins over the line choice; otherwise CurrentLinkServerType 1 picks line one
        // and any other value line two.
        if (out.isUpload)
            bytes = upload(out.address, out.body, out.filePath, out.uploadCookie).toUtf8();
        else if (CurrentLinkServerType.load(std::memory_order_relaxed) == 1)
            bytes = lineOne(out.address, out.body, out.isJson, out.isGet, out.cookie);
        else
            bytes = lineTwo(out.address, out.body, out.isJson, out.isGet, out.cookie);

        if (DebugMode) {
            const QString reply = QString::fromUtf8(bytes);
            // Masking covers the token and the secret values found in the body and the address.
            const QStringList secrets = QStringList{out.token} + SecretValuesIn(out.body) + SecretValuesIn(out.address);
            WriteLog(MaskSecrets(out.address, secrets));
            WriteLog(MaskSecrets(reply, secrets));
            // The viewer text holds the reply, address, body, the file path of an upload and the
            // elapsed milliseconds.
            QString text = reply + QStringLiteral("\r\n\r\n") + out.address + QStringLiteral("\r\n\r\n") + out.body
                + QStringLiteral("\r\n\r\n");
            if (out.isUpload)
                text += out.filePath + QStringLiteral("\r\n\r\n");
            text += QStringLiteral("耗时：") + QString::number(started.elapsed()) + QStringLiteral("毫秒");
            showViewerLater(MaskSecrets(text, secrets));
        }
    } catch (...) {
        // Whatever went wrong ends as an empty reply.
    }
    return bytes;
}

// The exchange with the reply as text.
QString exchange(const Outgoing& out)
{
    return QString::fromUtf8(exchangeBytes(out));
}

// The server's failure shapes; the notices they call for.
QString screen(QString reply, bool showErrors)
{
    QString msg;
    // The shapes are tried in order. An HTML error page is cleared, with a notice only when
    // showErrors is set. The not-signed-in marker is cleared silently. An errorCode 500 reply is
    // kept and its message shown with image 2, even without showErrors. An empty reply brings the
    // usual notice only with showErrors.
    if (reply.contains(QLatin1String("DOCTYPE html PUBLIC"))) {
        reply.clear();
        if (showErrors)
            ApiNotice(kFailureNotice + QStringLiteral(" error"), 0);
    } else if (reply.contains(QStringLiteral("可能是未登录或未授权"))) {
        reply.clear();
    } else if (errorCode500(reply, &msg)) {
        // Never an empty box: a blank `msg` says the usual notice.
        ApiNotice(msg.trimmed().isEmpty() ? kFailureNotice : msg, 2);
    } else if (reply.isEmpty() && showErrors) {
        ApiNotice(kFailureNotice, 0);
    }
    return reply;
}

// screen() for a reply's bytes. Valid UTF-8 that holds none of the
// failure shapes is kept as it came; anything else takes the path of text.
QByteArray screenBytes(QByteArray reply, bool showErrors)
{
    // The fast path keeps the bytes untouched, since QString::fromUtf8 would replace invalid
    // sequences. An empty reply still goes through screen() so that it can raise its notice.
    const bool plain = !reply.isEmpty() && QByteArrayView(reply).isValidUtf8()
        && !reply.contains("DOCTYPE html PUBLIC") && !reply.contains(QStringLiteral("可能是未登录或未授权").toUtf8())
        && !reply.contains("\"errorCode\":\"500\"");
    if (plain)
        return reply;
    return screen(QString::fromUtf8(reply), showErrors).toUtf8();
}

QString screenAbsolute(const QString& reply, bool showErrors)
{
    // Replies from absolute URLs are checked only for errorCode 500 and emptiness.
    QString msg;
    if (errorCode500(reply, &msg))
        ApiNotice(msg.trimmed().isEmpty() ? kFailureNotice : msg, 2);
    else if (reply.isEmpty() && showErrors)
        ApiNotice(kFailureNotice, 0);
    return reply;
}

// --- Waiting on the main thread ---------------------------------------------

// What one wait shares with its request thread. The thread holds it until
// it ends, so an abandoned wait leaves it a live record to write to.
struct CallRecord {
    // Set only after `reply` is stored under the mutex; the waiter reads `reply` under the same
    // mutex.
    std::atomic<bool> bState{false}; // the reply is in
    std::mutex mutex;
    QString reply;
    QPointer<QEventLoop> loop; // the waiting loop; main thread only
};

// Request threads not yet finished, abandoned ones included.
std::atomic<int> g_running{0};
// Waits that ended before their reply arrived.
std::atomic<int> g_abandoned{0};
// Calls of AbandonBlockingCalls.
std::atomic<int> g_abandonments{0};
// Every loop now inside exec, nested waits included.
QList<QEventLoop*> g_waits; // main thread only
int g_exclusiveWaits = 0;   // main thread only: open ExclusiveApiWait scopes

// Request threads reach the main thread through this object, a child of the
// application; once it is gone they post nothing.
std::mutex g_wakeMutex;
QObject* g_waker = nullptr;

void ensureWaker()
{
    std::lock_guard lock(g_wakeMutex);
    if (g_waker)
        return;
    // The waker is a child of the application, so it dies with it; the destroyed handler clears
    // the pointer under the lock, and wake() then posts nothing.
    g_waker = new QObject(QCoreApplication::instance());
    QObject::connect(g_waker, &QObject::destroyed, [] {
        std::lock_guard lock(g_wakeMutex);
        g_waker = nullptr;
    });
    // Leaving the program ends any open wait, so quitting is not held up by a nested loop.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, g_waker,
                     [] { AbandonBlockingCalls(); });
}

void wake(const std::shared_ptr<CallRecord>& record)
{
    std::lock_guard lock(g_wakeMutex);
    if (!g_waker)
        return;
    // Queued into the main thread. The record is captured by value, and `loop` is a QPointer that
    // is null once the waiting function has returned, so a late wake does nothing.
    QMetaObject::invokeMethod(
        g_waker,
        [record] {
            if (record->loop)
                record->loop->quit();
        },
        Qt::QueuedConnection);
}

bool onMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application this is false, and requests exchange directly.
    return app && QThread::currentThread() == app->thread();
}

// Runs `work` on a thread of its own while the main thread waits in a local
// loop. Nothing when the wait was abandoned; `work` itself when no thread
// could be started.
std::optional<QString> waitOnOwnThread(std::function<QString()> work)
{
    ensureWaker();
    auto record = std::make_shared<CallRecord>();
    QEventLoop loop;
    record->loop = &loop;
    ++g_running;
    try {
        // The thread owns its copies of the record and the work and is detached, so an abandoned
        // wait returns while the thread runs on.
        std::thread([record, work] {
            const QString reply = work();
            {
                std::lock_guard lock(record->mutex);
                record->reply = reply;
            }
            record->bState = true;
            wake(record);
            --g_running;
        }).detach();
    } catch (const std::system_error&) {
        --g_running;
        return work();
    }

    g_waits.append(&loop);
    // A reply that is already in skips the loop. If it lands after this check, its queued quit is
    // still delivered inside exec.
    if (!record->bState)
        loop.exec(g_exclusiveWaits > 0 ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
    g_waits.removeOne(&loop);
    // The loop ended without a reply, which means AbandonBlockingCalls exited it.
    if (!record->bState) {
        ++g_abandoned;
        return std::nullopt; // abandoned
    }
    std::lock_guard lock(record->mutex);
    return record->reply;
}

// waitOnOwnThread() for work that gives bytes.
std::optional<QByteArray> waitBytesOnOwnThread(std::function<QByteArray()> work)
{
    // Shared with the worker so that the bytes outlive an abandoned wait.
    auto bytes = std::make_shared<QByteArray>();
    // The record's lock, taken after the work, hands the bytes over.
    if (!waitOnOwnThread([work = std::move(work), bytes] {
            *bytes = work();
            return QString();
        }))
        return std::nullopt;
    return std::move(*bytes);
}

} // namespace

ExclusiveApiWait::ExclusiveApiWait()
{
    // A counter, so scopes can nest; the waits exclude input while any scope is open.
    ++g_exclusiveWaits;
}

ExclusiveApiWait::~ExclusiveApiWait()
{
    --g_exclusiveWaits;
}

void AbandonBlockingCalls()
{
    ++g_abandonments;
    // Exits every open wait, nested ones included; each returns nothing while its thread goes on.
    for (QEventLoop* loop : std::as_const(g_waits))
        loop->exit(-1);
}

int RunningBlockingCalls()
{
    return g_running;
}

int AbandonedBlockingCalls()
{
    return g_abandoned;
}

int BlockingCallAbandonments()
{
    return g_abandonments;
}

namespace {

bool outgoing(Outgoing& out, const QString& path, const QString& body, bool isJson, bool isGet, bool addRandom,
              bool isUpload, const QString& filePath)
{
    // Built on the calling thread. Any exception makes the request fail before sending, and it is
    // screened as an empty reply.
    try {
        out.address = apiBase() + QLatin1Char('/') + path;
        // Appends "?r=" with a random number from 0 to 9999.
        if (addRandom)
            out.address += QStringLiteral("?r=") + QString::number(QRandomGenerator::global()->bounded(10000));
        out.body = body;
        out.cookie = ApiCookieText();
        out.token = ApiSession().token;
        // Unlike `cookie`, this always has the "fst=" part, even with an empty token.
        out.uploadCookie = QStringLiteral("fst=") + out.token + QStringLiteral(";mac=") + MacAddress;
        out.isJson = isJson;
        out.isGet = isGet;
        out.isUpload = isUpload;
        out.filePath = filePath;
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace

QString HttpPost(const QString& path, const QString& body, bool isJson, bool showErrors, bool isGet, bool addRandom,
                 bool isUpload, const QString& filePath)
{
    Outgoing out;
    if (!outgoing(out, path, body, isJson, isGet, addRandom, isUpload, filePath))
        return screen(QString(), showErrors);
    // Off the main thread the exchange simply blocks the calling thread.
    if (!onMainThread())
        return screen(exchange(out), showErrors);
    const std::optional<QString> reply = waitOnOwnThread([out] { return exchange(out); });
    // An abandoned wait says nothing: whoever ended it knows why.
    return reply ? screen(*reply, showErrors) : QString();
}

// The bytes form of HttpPost, with no random query and no upload.
QByteArray HttpPostUtf8(const QString& path, const QString& body, bool isJson, bool showErrors, bool isGet)
{
    Outgoing out;
    if (!outgoing(out, path, body, isJson, isGet, false, false, QString()))
        return screen(QString(), showErrors).toUtf8();
    if (!onMainThread())
        return screenBytes(exchangeBytes(out), showErrors);
    const std::optional<QByteArray> reply = waitBytesOnOwnThread([out] { return exchangeBytes(out); });
    // An abandoned wait says nothing: whoever ended it knows why.
    return reply ? screenBytes(*reply, showErrors) : QByteArray();
}

QString HttpPostAbsolute(const QString& url, const QString& body, bool isJson, bool showErrors)
{
    QString cookie;
    try {
        // The token belongs to the API's origin only.
        const QUrl target(url);
        const QUrl api(apiBase());
        const bool sameOrigin = target.scheme() == api.scheme() && target.host() == api.host()
            && target.port(443) == api.port(443);
        cookie = sameOrigin ? ApiCookieText() : QStringLiteral("mac=") + MacAddress;
    } catch (...) {
        return screenAbsolute(QString(), showErrors);
    }
    auto send = [url, body, isJson, cookie]() -> QString {
        try {
            // Always a line-one POST, whatever CurrentLinkServerType says.
            return QString::fromUtf8(lineOne(url, body, isJson, false, cookie));
        } catch (...) {
        }
        return {};
    };
    if (!onMainThread())
        return screenAbsolute(send(), showErrors);
    const std::optional<QString> reply = waitOnOwnThread(send);
    return reply ? screenAbsolute(*reply, showErrors) : QString();
}

QString MaskSecrets(const QString& text, const QStringList& knownSecrets)
{
    // A name matches when it contains password, token or oauthLoginValue, in any case.
    static const QString names = QStringLiteral("[A-Za-z0-9_\\-]*(?:password|token|oauthLoginValue)[A-Za-z0-9_\\-]*");
    // "name": "value" in JSON.
    static const QRegularExpression json(QStringLiteral("(\"") + names + QStringLiteral("\"\\s*:\\s*\")((?:[^\"\\\\]|\\\\.)*)(\")"),
                                         QRegularExpression::CaseInsensitiveOption);
    // name=value in forms and queries.
    static const QRegularExpression form(QStringLiteral("((?:^|[?&;\\s\"])") + names + QStringLiteral("=)([^&;\\s\"\\\\]*)"),
                                         QRegularExpression::CaseInsensitiveOption);
    // The session cookie.
    static const QRegularExpression cookie(QStringLiteral("(fst=)([^;&\\s\"\\\\]*)"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    // Secrets known by value, also where a reply quotes them inside a JSON
    // string (escaped once or twice).
    for (const QString& secret : knownSecrets) {
        // Values shorter than three characters are skipped, so very short ones do not blank out
        // unrelated text.
        if (secret.size() < 3)
            continue;
        // Escaping backslashes and then quotes once gives the form found inside a JSON string, and
        // a second time the form found in JSON quoted within JSON: a"b becomes a\"b, then a\\\"b.
        // All three forms are replaced, the double-escaped one first.
        QString escaped = secret;
        escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        QString twice = escaped;
        twice.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        for (const QString& form : {twice, escaped, secret})
            out.replace(form, QStringLiteral("***"));
    }
    // The key and both quotes stay; the value, escaped characters included, becomes ***.
    out.replace(json, QStringLiteral("\\1***\\3"));
    // A name= counts at the start, or after ?, &, ;, a blank or a quote; its value runs up to the
    // next delimiter.
    out.replace(form, QStringLiteral("\\1***"));
    out.replace(cookie, QStringLiteral("\\1***"));
    return out;
}

QStringList SecretValuesIn(const QString& text)
{
    QStringList found;
    // Text that is not JSON yields only the name=value matches below.
    const auto doc = QJsonDocument::fromJson(text.toUtf8());
    std::function<void(const QJsonValue&)> walk = [&](const QJsonValue& v) {
        if (v.isArray()) {
            for (const QJsonValue& item : v.toArray())
                walk(item);
        } else if (v.isObject()) {
            const QJsonObject o = v.toObject();
            for (auto it = o.begin(); it != o.end(); ++it) {
                const QString key = it.key().toLower();
                // Keys are compared lowercased. A secret key whose value is not a string is
                // searched further, so an object named token is walked into.
                const bool secret = key.contains(QLatin1String("password")) || key.contains(QLatin1String("token"))
                    || key.contains(QLatin1String("oauthloginvalue"));
                if (secret && it.value().isString())
                    found << it.value().toString();
                else
                    walk(it.value());
            }
        }
    };
    if (!doc.isNull())
        walk(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()));
    static const QRegularExpression field(
        QStringLiteral("(?:^|[?&;])[A-Za-z0-9_\\-]*(?:password|token|oauthLoginValue)[A-Za-z0-9_\\-]*=([^&;\\s]*)"),
        QRegularExpression::CaseInsensitiveOption);
    for (auto it = field.globalMatch(text); it.hasNext();)
        found << QUrl::fromPercentEncoding(it.next().captured(1).toUtf8());
    return found;
}

void SetHttpMessageViewer(std::function<void(const QString&)> viewer)
{
    std::lock_guard lock(g_viewerMutex);
    g_viewer = std::move(viewer);
}

namespace {

// Sits in the bottom-right corner of the work area, frame included.
class HttpMessageDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void showEvent(QShowEvent* event) override
    {
        QDialog::showEvent(event);
        place();
        // The window manager puts its frame around the window a moment
        // later, which can push it out of the work area: placed again while
        // it sticks out.
        for (int ms : {0, 100, 300, 1000})
            QTimer::singleShot(ms, this, [this] {
                // The dialog is placed again only while its frame sticks out of the work area.
                if (QScreen* s = screen(); s && !s->availableGeometry().contains(frameGeometry()))
                    place();
            });
    }

private:
    void place()
    {
        if (QScreen* s = screen()) {
            const QRect area = s->availableGeometry();
            const QRect frame = frameGeometry();
            // The shift moves the frame's bottom-right corner onto the work area's; the max() then
            // keeps the top-left inside. Example: area x 0..1919 and frame x 100..2100 give -181
            // and -100, so the shift is -100 and the left edge lands at 0.
            QPoint shift(area.right() - frame.right(), area.bottom() - frame.bottom());
            // Taller or wider than the work area: its top-left corner stays in.
            shift.setX(std::max(shift.x(), area.left() - frame.left()));
            shift.setY(std::max(shift.y(), area.top() - frame.top()));
            move(pos() + shift);
        }
    }
};

} // namespace

QDialog* CreateHttpMessageDialog(const QString& text)
{
    // Parented to the active window, which may be null.
    auto* dialog = new HttpMessageDialog(qApp->activeWindow());
    dialog->setObjectName(QStringLiteral("TShowHttpMessageFrm"));
    dialog->setWindowTitle(QStringLiteral("Velquora(") + AppVersion + QLatin1Char(')'));
    auto* memo = new QPlainTextEdit(dialog);
    memo->setObjectName(QStringLiteral("memo"));
    memo->setReadOnly(true);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setPlainText(text);
    // A double-click selects the whole text.
    struct SelectAllOnDoubleClick : QObject {
        QPlainTextEdit* memo;
        // The filter is a child of the memo and is deleted with it.
        explicit SelectAllOnDoubleClick(QPlainTextEdit* m) : QObject(m), memo(m) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() != QEvent::MouseButtonDblClick)
                return false;
            memo->selectAll();
            // The double-click is consumed, so the default word selection does not follow.
            return true;
        }
    };
    memo->viewport()->installEventFilter(new SelectAllOnDoubleClick(memo));
    auto* ok = new QPushButton(QStringLiteral("确定"), dialog);
    ok->setObjectName(QStringLiteral("btnOk"));
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    auto* bar = new QHBoxLayout;
    bar->addStretch();
    bar->addWidget(ok);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->addWidget(memo);
    layout->addLayout(bar);
    // The first size, before the dialog is placed at show time.
    dialog->resize(645, 309);
    return dialog;
}

void ShowHttpMessage(const QString& text)
{
    // Once the program is stopping the viewer no longer opens (the exchange
    // is in the log), and an open one is closed by the stop.
    if (ProgramStopping())
        return;
    QString shown = text;
    // Measured in UTF-8 bytes. The file goes to the log folder under a timestamp to the
    // millisecond; an old file of that name is removed first, and the new one is readable and
    // writable by its owner only.
    if (text.toUtf8().size() > kViewerLimit) {
        const QString dir = LogFolderOf(DataPath);
        QDir().mkpath(dir);
        const QString path = dir + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz")) + QStringLiteral(".txt");
        QFile::remove(path);
        SaveTextToFile(text, path, 0);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        shown = QStringLiteral("数据量太大，没法展示，请到此路径查看：") + path;
    }
    std::function<void(const QString&)> viewer;
    {
        std::lock_guard lock(g_viewerMutex);
        // The viewer is copied under the lock and called outside it, so it may call
        // SetHttpMessageViewer itself without a deadlock.
        viewer = g_viewer;
    }
    if (viewer) {
        viewer(shown);
        return;
    }
    // Without a GUI application, and with no viewer set, nothing is shown.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // The QPointer is null if the dialog was deleted while it was open, and deleting null does
    // nothing.
    QPointer<QDialog> dialog = CreateHttpMessageDialog(shown);
    ExecModalDialog(*dialog);
    delete dialog.data();
}
