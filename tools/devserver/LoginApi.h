#pragma once

#include "DevServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the sign-in window needs from the local API server besides the
// session routes: the QR sign-in templates, the advertisement, the library
// conversions, the update check, the operation log, and a stand-in login
// platform with a "phone" that scans and confirms QR codes.
//
// Routes (installed by LoginStore::install; B is the server's origin):
//   GET  /api/show/config/list?type=N   (answered without sign-in)
//        the data set for N (setShowConfig), inserted as it is; else for 99
//        data {"content":"<JSON text {\"qqScanUrl\":..,\"wxScanUrl\":..}>"}
//        (see ScanConfig) and for other types data null. The templates
//        default to this server's own login platform (wxTemplate/qqTemplate),
//        one "%s" each for the state. seedDemoConfig sets types 2, 4, 6 and
//        1087 for velquora-devserver.
//   GET  /kefu/<name>   a customer-service QR picture (setContactPicture);
//        kContactPicture and kContactPictureOnly exist from the start. Faults
//        through DevServer::failNext on the path (Status 404, Status 200 with
//        an HTML body, Delay).
//   POST /api/ad/getTargetAd and /api//ad/getTargetAd
//        data [{"id":1,"img":B + "/ad/picture.png","link":..}], [] when no
//        advertisement is offered.
//   GET  /ad/picture.png   the picture (delay, content type and an error page
//        settable).
//   GET  /api/user/refreshContentDecoder, /api/user/refreshContentPinyin
//        (signed in) start a conversion; data null.
//   GET  /api/user/getRefreshContentDecoderResult,
//        /api/user/getRefreshContentPinyinResult (signed in)
//        data false for the user's set number of polls, then true; the true
//        answer clears the user's refreshContentEncode (refreshContentPinyin)
//        flag of user/userInfo.
//   POST /api/sys/security/checkNeedUpdate   the update reply (default: no update)
//   GET  /tamsel/upgrade/<name>   the update package <name> from the folder
//        upgradeFolder() (application/zip); 404 for a missing file or a name
//        with anything but letters, digits, ".", "_" and "-".
//   POST /api/operation/log/add               {"operationLogList":[rows]}: body
//        and rows recorded; data null. Another body: 400, not recorded.
//   POST /api/chat/operateLog                 {"type","content"}; recorded; data null.
//   POST /api/parameter/addUserParam          recorded; data "true" (the risk
//        tip accepted).
//
// The login platform (pages are HTML, on B):
//   GET  /connect/qrconnect?...&state=S   a WeChat-like QR page: a new QR
//        session (way "wx"), <img src="/connect/qrcode/<id>">, the DIVs
//        wx_after_scan and wx_after_cancel (display:none until the phone
//        scans or cancels) and a script that polls /connect/qrstatus/<id>
//        every 500 ms and follows the redirect once confirmed.
//   GET  /oauth2.0/authorize?...&state=S&redirect_uri=R   the QQ-like page
//        (way "qq"); confirmed: R?code=C&state=S.
//   GET  /connect/qrcode/<id>   a PNG picture.
//   GET  /connect/qrstatus/<id> {"status":"waiting"|"scanned"|"cancelled"|"confirmed","redirect":".."}
//   GET  /sys/security/we_chat_call_back?code=C&state=S and
//   GET  /api/sys/security/qq_call_back?code=C&state=S
//        the code of a confirmed session and its state: binds the state's
//        tokenNum to the confirming user (user/oauthLoginToken then signs that
//        user in) and answers 302 to B + "/homePage". Anything else: 400.
//   GET  /homePage              a small page.
//   GET  /phone                 a page listing the QR sessions with
//        Scan / Cancel / Confirm buttons and a user field (default "demo").
//   GET  /phone/sessions        [{"id","way","tokenNum","status"}]
//   POST /phone/act             form id=<id>&action=scan|cancel|confirm&user=<name>;
//        {"ok":true} or 400 {"ok":false,"error":".."}.
//
// The functions below are safe to call while requests run. Settings belong
// to the server they are made on and start over with install().
namespace devserver {

// The answer of show/config/list?type=99.
struct ScanConfig {
    enum class Mode {
        Templates,    // success, content with the templates below
        DataNull,     // success, data null
        ContentNull,  // success, data {"content":"null"}
        SuccessFalse, // {"code":"500","success":false}
    };
    Mode mode = Mode::Templates;
    // nullopt: this server's own template (wxTemplate/qqTemplate).
    std::optional<QString> wx;
    std::optional<QString> qq;
    // Leave the key out of the content.
    bool omitWx = false;
    bool omitQq = false;
};

// The advertisement.
struct AdSettings {
    bool offered = true;             // getTargetAd gives a row
    QString img;                     // empty: B + "/ad/picture.png"
    QString link;                    // empty: B + "/homePage"
    QByteArray picture;              // empty: a small built-in PNG
    QByteArray contentType = "image/png";
    int delayMs = 0;                 // the picture route waits this long
    bool errorPage = false;          // the picture route answers 500 with an HTML page
};

// One QR sign-in started by loading a platform page.
struct QrSession {
    QString id;
    QString way;      // "wx" or "qq"
    QString tokenNum; // from the state; "" when the state did not decode
    QString state;    // as sent
    QString status;   // "waiting", "scanned", "cancelled", "confirmed"
    QString user;     // the confirming user
    QString redirect; // where the page goes once confirmed
};

enum class PhoneAction { Scan, Cancel, Confirm };

// The two QR pictures served from the start under /kefu/.
inline constexpr char kContactPicture[] = "workwx-qrcode.png";
inline constexpr char kContactPictureOnly[] = "workwx-only.png";

class LoginStore {
public:
    // Registers the routes and resets this server's settings.
    static void install(DevServer& server);

    // The built-in templates of this server's login platform.
    static QString wxTemplate(const DevServer& server);
    static QString qqTemplate(const DevServer& server);

    static void setScanConfig(DevServer& server, const ScanConfig& config);
    static void setAd(DevServer& server, const AdSettings& ad);

    // The next conversion of the user answers `polls` times false before
    // true (default 0). Applies to the conversion started next and to
    // polls without a start.
    static void setDecoderPolls(DevServer& server, const QString& userName, int polls);
    static void setPinyinPolls(DevServer& server, const QString& userName, int polls);

    // The whole reply of checkNeedUpdate; empty: the default (no update).
    static void setUpdateReply(DevServer& server, const QByteArray& body);
    // Where GET /tamsel/upgrade/<name> finds its packages: "upgrade" in the
    // server's data folder.
    static QString upgradeFolder(const DevServer& server);
    // {"code":"200","data":{"needUpdate":..,"version":..,"toVersion":..,"silentUpdate":".."},"msg":"success"}
    static QByteArray updateOffer(bool needUpdate, const QString& version, int toVersion, const QString& silentUpdate);

    // The bodies operation/log/add received, oldest first.
    static QList<QByteArray> operationLogBodies(DevServer& server);
    // The rows of those bodies, oldest first.
    static QList<QJsonObject> operationLogRows(DevServer& server);
    // The bodies chat/operateLog and parameter/addUserParam received.
    static QList<QByteArray> chatOperateLogBodies(DevServer& server);
    static QList<QByteArray> userParamBodies(DevServer& server);

    // The data of show/config/list?type=`type`: JSON text inserted as it is
    // ("null", "\"\"", "[]", an object or an array). A null QByteArray goes
    // back to the default (type 99: setScanConfig; others: null).
    static void setShowConfig(DevServer& server, int type, const QByteArray& dataJson);
    // {"content":"<contentJson as a JSON string>"} and {"content":<contentJson>}.
    static QByteArray configContent(const QByteArray& contentJson);
    static QByteArray configContentNested(const QByteArray& contentJson);
    // The notices of type 2: [{"content":".."}, ...].
    static QByteArray noticeRows(const QStringList& notices);
    // The contact object of type 1087 (compact JSON).
    static QByteArray contactContent(const QString& mobile, const QString& qqTip, const QString& workWxPng,
                                     const QString& workWxQrCodePng, const QString& qqUrl);
    // Serves GET /kefu/<name> with `bytes` (empty: a QR-like PNG drawn from
    // the name); a later call for the name replaces it.
    static void setContactPicture(DevServer& server, const QString& name, const QByteArray& bytes = {},
                                  const QByteArray& contentType = "image/png");
    static QString contactPictureUrl(const DevServer& server, const QString& name);
    // The demo configuration: two notices (the second with a line break),
    // introduction page (4) and console (6) addresses, and a contact (1087)
    // with telephone, QQ text, an https QQ link and the two pictures.
    static void seedDemoConfig(DevServer& server);

    // QR sessions, oldest first.
    static QList<QrSession> qrSessions(DevServer& server);
    // Plays the phone on a session (as POST /phone/act does). Scan and
    // cancel need a waiting or scanned session; confirm needs a known user
    // and a session not cancelled or confirmed. False with a reason otherwise.
    static bool phoneAct(DevServer& server, const QString& sessionId, PhoneAction action,
                         const QString& userName = QStringLiteral("demo"), QString* error = nullptr);
};

} // namespace devserver
