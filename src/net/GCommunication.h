#pragma once

// Every call to the product's API goes through HttpPost: the address from
// the API base (always https), the session cookie, the communication line
// the user chose, and the screening of the server's failure replies. In
// debug mode each exchange is logged and shown in the exchange viewer, with
// passwords, tokens and the session cookie masked.

#include "core/Session.h"
#include "net/WinHttp.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QDialog;

// Shows every exchange (settings.ini [Main] debug = 1, or toggled by hand).
// Why global: a switch of this run, read by every request on any thread
// (hence atomic), whoever is signed in.
extern std::atomic<bool> DebugMode;

// The session the API requests speak for: its token goes into the cookie,
// and the routines of net read the signed-in user and the chosen library
// from it. The program lends its one session at start-up and takes it back
// at the end; a test lends its own. While none is lent, ApiSession() is a
// blank one (nobody signed in). Main thread only.
void UseApiSession(TSession* session);
TSession& ApiSession();

// Starts the HTTP layer and fixes the user agent of the API requests. Call
// once at start-up, before any worker sends a request.
void InitApiTransport();
QString ApiUserAgent();

// Time limits of the two communication lines and of uploads; tests shorten
// them. Every request has an overall limit, so a reply that trickles in
// cannot keep a caller waiting for ever.
struct ApiLineLimits {
    HttpTimeLimits line1{60000, 30000, 120000};  // connect 60 s, 30 s without data, 2 min in all
    HttpTimeLimits line2{20000, 90000, 150000};  // connect 20 s, send 60 s + receive 90 s
    HttpTimeLimits upload{60000, 30000, 600000}; // a file of some megabytes: 10 min in all
};
ApiLineLimits& ApiHttpLimits();

// The cookie of API requests: "fst=<token>;mac=<mac>" after sign-in, else
// "mac=<mac>".
QString ApiCookieText();

// Sends one API request and returns the reply text, "" on any failure.
// `path` is relative to the API base ("chat/listPlate"). `body` is JSON
// (`isJson`) or form fields; for an upload, "name:value;name:value" fields
// sent with the file `filePath` as the part "file". Never throws; any
// thread may call it. Notices go out through ShowMsg.
//
// Off the main thread the request runs on the calling thread. On the main
// thread it runs on a thread of its own while the caller waits in a local
// QEventLoop: timers, repaints and input keep being handled, and a call
// made from inside the wait (by a timer, say) waits in a loop of its own.
// The wait ends early, with "" and no notice, when its loop is asked to
// exit (QCoreApplication::exit or quit, AbandonBlockingCalls, the
// application closing down); the request goes on to its end on its own
// thread. Whatever the caller looked at before the call may have changed
// when it returns: windows are held in QPointer and checked, and shared
// state is read again.
QString HttpPost(const QString& path, const QString& body, bool isJson, bool showErrors, bool isGet = false,
                 bool addRandom = false, bool isUpload = false, const QString& filePath = QString());

// HttpPost with the reply's bytes as they came (UTF-8), screened the same
// way, for large replies; on the main thread it waits as HttpPost does.
QByteArray HttpPostUtf8(const QString& path, const QString& body, bool isJson, bool showErrors, bool isGet = false);

// While one is open on the main thread, the waits of HttpPost there leave
// user input (keys, mouse) queued until the reply is in: a write that must
// finish before the next command starts. Timers and posted jobs still run.
// Nests; main thread only.
class ExclusiveApiWait {
public:
    ExclusiveApiWait();
    ~ExclusiveApiWait();
    ExclusiveApiWait(const ExclusiveApiWait&) = delete;
    ExclusiveApiWait& operator=(const ExclusiveApiWait&) = delete;
};

// Ends every wait of HttpPost now under way on the main thread (main
// thread). Called by itself when the application is about to quit.
void AbandonBlockingCalls();
// Requests of main-thread waits still running, abandoned ones included.
int RunningBlockingCalls();
// Waits of the main thread abandoned so far. A routine that compares it
// before and after its calls tells a cancel (say nothing) from a failure.
int AbandonedBlockingCalls();
// How often AbandonBlockingCalls has run; any thread. A wait of the main
// thread that is not an HttpPost (a package download) compares it with the
// count at its start and ends its transfer once it changed.
int BlockingCallAbandonments();

// True for a reply that carries {"errorCode":"500",...} as HttpPost screens
// it: HttpPost has then shown the server's `msg` already.
bool IsErrorCode500Reply(const QString& reply);

// A failure notice of the API (ShowMsg), or, while an ApiNoticeHold is open
// for this thread, kept there.
void ApiNotice(const QString& text, int imageIndex);

// Keeps the failure notices of the API made while it is open (by HttpPost
// on this thread, and on the request threads of blocking calls and page
// fetches started from it) so that one routine, however many requests it
// made, says one thing: Release shows the first notice kept, or the
// routine's own fallback when none was. Holds nest: what an inner one
// releases goes to the outer one.
class ApiNoticeHold {
public:
    struct State;

    ApiNoticeHold();
    ~ApiNoticeHold(); // Release() unless it was released
    ApiNoticeHold(const ApiNoticeHold&) = delete;
    ApiNoticeHold& operator=(const ApiNoticeHold&) = delete;

    bool HasNotice() const;
    // Shows (through ApiNotice) the first notice kept, else `fallback` with
    // the image 0 when it is not empty. Only the first call does anything.
    void Release(const QString& fallback = QString());

    // The hold open on this thread (null when none), for handing to a
    // thread that makes a request on its behalf.
    static std::shared_ptr<State> Current();
    // Makes `state` the hold of this thread for the scope's life.
    class Adopt {
    public:
        explicit Adopt(std::shared_ptr<State> state);
        ~Adopt();
        Adopt(const Adopt&) = delete;
        Adopt& operator=(const Adopt&) = delete;

    private:
        std::shared_ptr<State> previous_;
    };

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<State> previous_;
    bool released_ = false;
};

// The failure notice of the API: "服务器连接异常,请稍候重试".
QString ApiFailureNotice();

// A POST to a full address outside the API (the address service) over
// line 1. The session token goes only to the API's own origin. Waits on
// the main thread as HttpPost does.
QString HttpPostAbsolute(const QString& url, const QString& body, bool isJson, bool showErrors);

// The text with the values of password, token and oauthLoginValue fields
// (JSON members, form and query fields, any case) and of the "fst=" cookie
// replaced by "***"; so are the `knownSecrets` wherever they stand (also
// JSON-escaped inside a string).
QString MaskSecrets(const QString& text, const QStringList& knownSecrets = {});
// The values of the secret fields in a JSON text or a form/query text.
QStringList SecretValuesIn(const QString& text);

// The exchange viewer (main thread). Texts over 1 MiB go to a time-named
// file in Log and the viewer shows its path.
void ShowHttpMessage(const QString& text);
// Replaces the viewer (tests); nullptr restores the dialog.
void SetHttpMessageViewer(std::function<void(const QString&)> viewer);

// The viewer's dialog, built but not shown (for ShowHttpMessage and tests).
QDialog* CreateHttpMessageDialog(const QString& text);
