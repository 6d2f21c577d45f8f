#pragma once

// Every call to the product's API goes through HttpPost: the address from
// the API base (always https), the session cookie, the communication line
// the user chose, and the screening of the server's failure replies. In
// debug mode each exchange is logged and shown in the exchange viewer, with
// passwords, tokens and the session cookie masked.

#include "net/WinHttp.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QDialog;

// Shows every exchange (settings.ini [Main] debug = 1, or toggled by hand).
extern std::atomic<bool> DebugMode;

// Starts the HTTP layer and fixes the user agent of the API requests. Call
// once at start-up, before any worker sends a request.
void InitApiTransport();
QString ApiUserAgent();

// Time limits of the two communication lines; tests shorten them.
struct ApiLineLimits {
    HttpTimeLimits line1{60000, 30000, 0};
    HttpTimeLimits line2{20000, 90000, 150000}; // connect 20 s, send 60 s + receive 90 s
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
QString HttpPost(const QString& path, const QString& body, bool isJson, bool showErrors, bool isGet = false,
                 bool addRandom = false, bool isUpload = false, const QString& filePath = QString());

// A POST to a full address outside the API (the address service) over
// line 1. The session token goes only to the API's own origin.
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
