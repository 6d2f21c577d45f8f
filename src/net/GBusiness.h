#pragma once

// The API client: the pieces every server routine is built from (paths of
// the personal and team libraries, reply envelopes, the blocking call) and
// the session routines (sign-in, user information, habits, sign-out).
//
// How the routines are written:
// - Library endpoints have a personal and a team form; TeamPath gives the
//   one to use.
// - Request bodies are written with JsonWriter; query values are
//   percent-encoded.
// - A reply is read through TApiEnvelope with the routine's own field list.
// - A call whose result the UI waits for goes through BlockingHttpPost;
//   fire-and-forget calls are posted to AppWorkers().
// - Failures the server explains are shown with ShowApiFailure; an
//   exception while reading a reply is logged as "api error:<path>".

#include "data/MemTable.h"
#include "data/UserHabits.h"
#include "net/GCommunication.h" // HttpPost, AbandonBlockingCalls

#include <QString>

// --- Paths ------------------------------------------------------------------

// `path` for the personal library, "enterprise/" + `path` for the team one.
QString TeamPath(const QString& path, bool team);
// The same for the library chosen in the main window (the session's teamLibrary).
QString TeamPath(const QString& path);
// A query value made from data, percent-encoded (UTF-8; only the unreserved
// characters stay as they are).
QString QueryValue(const QString& value);

// --- Reply envelopes --------------------------------------------------------

// The field lists replies are read with.
inline constexpr char kEnvelopeSignIn[] = "code;data:T;errorCode;message";
inline constexpr char kEnvelopeData[] = "code;data:T;message";
inline constexpr char kEnvelopeList[] = "code;data:T;errorCode;message;success:B";
inline constexpr char kEnvelopeYesNo[] = "code;data:B;errorCode;message;success:B";
inline constexpr char kEnvelopeAccount[] = "errorCode;code;message;data:T;success:B";
inline constexpr char kEnvelopeStarter[] = "code;message";

// One reply read into a one-row table. A reply that is empty or no JSON
// object gives no row; then every text is "" and success() false. Fields
// the list does not name read as "" (false) too.
class TApiEnvelope {
public:
    TApiEnvelope(const QString& reply, const QString& fields);

    bool hasRow() const { return hasRow_; }
    QString code() const { return text(QStringLiteral("code")); }
    QString data() const { return text(QStringLiteral("data")); }
    QString message() const { return text(QStringLiteral("message")); }
    QString msg() const { return text(QStringLiteral("msg")); }
    QString errorCode() const { return text(QStringLiteral("errorCode")); }
    bool success() const { return flag(QStringLiteral("success")); }
    // code "200".
    bool ok() const { return code() == QLatin1String("200"); }

    QString text(const QString& field) const;
    bool flag(const QString& field) const; // a Boolean field

private:
    mutable MemTable table_;
    bool hasRow_ = false;
};

// Whether a payload carries nothing: "", "[]" and "{}" (blanks around
// ignored); for readers of lists also "null" in any case. An envelope with
// code "200" and an empty payload is still a success.
bool isEmptyPayload(const QString& text, bool listReader = false);

// The server's explanation in the program's message box; a blank one
// says "服务器连接异常,请稍候重试" instead of showing an empty box.
void ShowApiFailure(const QString& message);

// --- The blocking call ------------------------------------------------------

// HttpPost, named for a caller that needs the answer before it goes on. On
// the main thread HttpPost waits in a local QEventLoop (see there); the
// wait ends with "" when AbandonBlockingCalls, quit or exit ends it.
QString BlockingHttpPost(const QString& path, const QString& body, bool isJson, bool showErrors, bool isGet = false,
                         bool addRandom = false, bool isUpload = false, const QString& filePath = QString());

// --- Session ----------------------------------------------------------------

// Signs in with an account name (or mobile number) and password. True when
// the server gave a token; the user information is then loaded (its failure
// does not change the result). The message box shows why a sign-in failed.
bool UserSignIn(const QString& userName, const QString& password);
// The token of a QR or third-party sign-in. Mode 0 signs in with it; mode 1
// checks the binding of the account (oauthRelResp).
bool GetUsertoken(const QString& oauthLoginValue, int mode);
// Loads the session's user, the session flags and the habit row from
// user/userInfo. After it the habit row always has its columns.
void GetUserInfi();
// Writes one habit value into the habit row; with `upload` the whole row is
// then saved on the server (on the main thread in a local wait, as HttpPost). False for a key the row does
// not have, or when the upload did not succeed (the local change stays).
bool SavePcUserHabit(const QString& key, const QString& value, bool upload);
// Ends the session on the server; always true.
bool UserLogOut();
// True when this session's token was superseded by a sign-in on another
// computer.
bool ValidateMultiHostLogin();
