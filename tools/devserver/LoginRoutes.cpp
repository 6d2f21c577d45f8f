#include "LoginApi.h"

#include "SessionApi.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace devserver {

namespace {

// These two paths are used both as registered routes and as the only redirect_uri paths that
// acceptableCallback lets through.
const char* const kWxCallbackPath = "/sys/security/we_chat_call_back";
const char* const kQqCallbackPath = "/api/sys/security/qq_call_back";
// Limits how many QR sessions are remembered. openPage drops the oldest sessions beyond this
// count. After that, qrStatus answers "expired" for a dropped id, and the dropped session's code
// can no longer be matched by a callback.
const int kMaxSessions = 200;

struct Session {
    QrSession info;
    QString callback; // the redirect_uri the page was opened with
    // Empty until phoneAct confirms the session. The first callback that matches it clears it, so
    // a second callback carrying the same code finds no session and gets the 400 page.
    QString code;     // given at confirmation, used once by the callback
};

// Paces one user's refresh conversion. Example: setDecoderPolls(u, 2) sets polls 2 and left 2, so
// the result route answers false, false, then true. A later start sets left back to polls, so the
// next conversion again waits for two polls.
struct Conversion {
    int polls = 0; // false answers before true, as set
    int left = 0;  // false answers still due
};

// Everything LoginStore keeps for one server. Routes hold it, so it lives
// as long as they do.
struct LoginState {
    // Guards every field below. adChanged is signalled whenever adGeneration is bumped, either by
    // setAd or by install replacing this state, so a delayed picture reply can stop waiting early.
    std::mutex mutex;
    std::condition_variable adChanged;
    quint64 adGeneration = 0;
    ScanConfig scan;
    AdSettings ad;
    QHash<QString, Conversion> decoder;
    QHash<QString, Conversion> pinyin;
    QByteArray updateReply;
    QList<QByteArray> operationLogs;
    QList<QJsonObject> operationLogRows;
    QList<QByteArray> chatOperateLogs;
    QList<QByteArray> userParams;
    QList<Session> sessions;
    // A type present here wins over the built-in answer for that type, type 99 included.
    QHash<int, QByteArray> configData; // show/config/list data per type, as set
};

// Maps each server's address to its current state. stateOf creates an entry on demand, so setters
// called before install do not fail. install then replaces the entry, which drops those earlier
// settings.
std::mutex g_statesMutex;
QHash<const DevServer*, std::shared_ptr<LoginState>> g_states;

// Returns a shared_ptr, so the caller keeps the state alive even if install swaps in a new one
// meanwhile. Any change the caller makes then lands in the old, unused state.
std::shared_ptr<LoginState> stateOf(const DevServer& server)
{
    std::lock_guard lock(g_statesMutex);
    std::shared_ptr<LoginState>& state = g_states[&server];
    if (!state)
        state = std::make_shared<LoginState>();
    return state;
}

// --- Escaping ---------------------------------------------------------------

QByteArray html(const QString& text)
{
    // toHtmlEscaped leaves single quotes alone. Escaping them as well lets the result sit inside
    // attributes quoted either way.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;")).toUtf8();
}

// A JSON string that may stand inside a <script> element.
QByteArray scriptString(const QString& text)
{
    return JsonString(text).replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026");
}

// Percent-encodes everything except unreserved characters, so a whole URL passed in becomes a
// single query value, with its ":" and "/" encoded too.
QString pct(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// A query value with percent escapes decoded but "+" kept: the QR state is
// Base64 put into the address as it is.
QString rawQueryValue(const RecordedRequest& r, const QString& key)
{
    // Decodes percent escapes only, so a "+" in the value stays a "+". Example: state=ab+c%3D
    // gives "ab+c=". The first pair whose decoded key matches wins.
    for (const QString& pair : r.query.split(QLatin1Char('&'))) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // A pair without "=" still counts as the key, with an empty value.
        if (QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(eq < 0 ? pair.size() : eq).toUtf8())) != key)
            continue;
        return eq < 0 ? QString() : QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1).toUtf8()));
    }
    return {};
}

// The origin the client reached this server at: its Host header when that is
// a plain host[:port], else the server's own origin.
QString originOf(const DevServer& server, const RecordedRequest& r)
{
    // Accepts a DNS-like name or a bracketed IPv6 literal, each with an optional port of up to
    // five digits. Any other Host value, such as one with spaces, slashes or user info, falls back
    // to server.origin(), so a path or another scheme cannot end up in the URLs built from it.
    static const QRegularExpression plainHost(QStringLiteral("^[A-Za-z0-9.\\-]+(:[0-9]{1,5})?$|^\\[[0-9A-Fa-f:.]+\\](:[0-9]{1,5})?$"));
    const QString host = QString::fromLatin1(r.header("Host")).trimmed();
    if (host.isEmpty() || !plainHost.match(host).hasMatch())
        return server.origin();
    // An empty scheme on the request counts as https.
    return (r.scheme.isEmpty() ? QStringLiteral("https") : r.scheme) + QStringLiteral("://") + host;
}

// The callback address is percent-encoded as one value, and "%s" is left for the client to fill
// with the state. The wx template puts the state last; the qq template puts it before
// redirect_uri.
QString wxTemplateAt(const QString& origin)
{
    return origin + QStringLiteral("/connect/qrconnect?appid=vqdemo&redirect_uri=")
        + pct(origin + QLatin1String(kWxCallbackPath)) + QStringLiteral("&response_type=code&scope=snsapi_login&state=%s");
}

QString qqTemplateAt(const QString& origin)
{
    return origin + QStringLiteral("/oauth2.0/authorize?client_id=vqdemo&response_type=code&state=%s&redirect_uri=")
        + pct(origin + QLatin1String(kQqCallbackPath));
}

// --- Pictures ---------------------------------------------------------------

void appendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    // Writes the PNG chunk layout: a big-endian four-byte length of the data, the four-byte type,
    // the data, then a CRC-32. The CRC covers the type and data but not the length, which is why
    // it is computed over `typed`.
    auto be32 = [&png](quint32 v) {
        png.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    };
    be32(quint32(data.size()));
    QByteArray typed = QByteArray(type, 4) + data;
    png += typed;
    be32(quint32(crc32(0L, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
}

// An 8-bit PNG, `channels` 1 (grey) or 3 (RGB), rows top to bottom.
QByteArray encodePng(int width, int height, int channels, const QByteArray& pixels)
{
    // PNG requires each scanline to start with a filter byte; 0 means no filter. raw is therefore
    // (width*channels+1)*height bytes, for example 265*264 = 69960 for the 264-pixel grey QR
    // picture.
    QByteArray raw;
    raw.reserve((width * channels + 1) * height);
    for (int y = 0; y < height; ++y) {
        raw.append('\0');
        raw.append(pixels.mid(qsizetype(y) * width * channels, qsizetype(width) * channels));
    }
    // compressBound gives the worst-case size. compress2 at level 9 writes a zlib stream and sets
    // size to the real length, and the buffer is truncated to that length.
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray packed(qsizetype(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
              uLong(raw.size()), 9);
    packed.truncate(qsizetype(size));

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // Builds the IHDR fields: width and height big-endian, bit depth 8, colour type 2 (RGB) for
    // three channels or 0 (grey) otherwise, then the compression, filter and interlace methods,
    // all 0.
    QByteArray header;
    for (int v : {width, height})
        header.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    header.append(char(8)).append(char(channels == 3 ? 2 : 0)).append('\0').append('\0').append('\0');
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

// A picture that looks like a QR code: the three finder squares and modules
// drawn from the session id.
QByteArray qrPicture(const QString& id)
{
    // 25 modules plus 4 quiet modules on each side, at 8 pixels each, give side = (25+8)*8 = 264
    // pixels.
    const int modules = 25, quiet = 4, scale = 8;
    const int side = (modules + 2 * quiet) * scale;
    // The same id always yields the same picture. 625 module bits are needed; one SHA-512 gives
    // 512, so the loop appends one hash of those bytes, making 1024 bits.
    QByteArray bits = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha512);
    while (bits.size() * 8 < modules * modules)
        bits += QCryptographicHash::hash(bits, QCryptographicHash::Sha512);
    // Finder squares sit at module (0,0), (18,0) and (0,18); the fourth corner is skipped. Each
    // covers a 9x9 area from -1 to 7, and ring is the distance from the centre (3,3). Ring 3 is
    // the dark 7x7 border, ring 2 the light gap, ring 0 to 1 the dark 3x3 core, and ring 4 the
    // light separator.
    auto finder = [](int x, int y, bool* dark) {
        for (int fx : {0, modules - 7}) {
            for (int fy : {0, modules - 7}) {
                if (fx == modules - 7 && fy == modules - 7)
                    continue;
                const int dx = x - fx, dy = y - fy;
                if (dx >= -1 && dx <= 7 && dy >= -1 && dy <= 7) {
                    const int ring = std::max(std::abs(dx - 3), std::abs(dy - 3));
                    *dark = ring == 3 || ring <= 1;
                    return true;
                }
            }
        }
        return false;
    };
    QByteArray pixels(qsizetype(side) * side, char(0xFF));
    for (int my = 0; my < modules; ++my) {
        for (int mx = 0; mx < modules; ++mx) {
            bool dark = false;
            if (!finder(mx, my, &dark)) {
                // Every other module takes bit my*25+mx of the hash bytes, counting the lowest bit
                // of each byte first.
                const int bit = my * modules + mx;
                dark = (bits[bit / 8] >> (bit % 8)) & 1;
            }
            if (!dark)
                continue;
            for (int y = 0; y < scale; ++y) {
                // Points at the left edge of pixel row y inside this module's 8x8 block.
                char* row = pixels.data() + qsizetype((quiet + my) * scale + y) * side + (quiet + mx) * scale;
                std::fill(row, row + scale, char(0));
            }
        }
    }
    return encodePng(side, side, 1, pixels);
}

// The advertisement when nobody set one: a soft blue gradient.
QByteArray builtInAdPicture()
{
    // Built once per process, by a static local, and reused for every request. Channel ranges: red
    // 40..99 (551*60/552 = 59), green 110..189, blue 200..239. All stay below 256, so each fits in
    // a char.
    static const QByteArray png = [] {
        const int width = 552, height = 600;
        QByteArray pixels(qsizetype(width) * height * 3, Qt::Uninitialized);
        char* p = pixels.data();
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                *p++ = char(40 + x * 60 / width);
                *p++ = char(110 + y * 80 / height);
                *p++ = char(200 + (x + y) * 40 / (width + height));
            }
        }
        return encodePng(width, height, 3, pixels);
    }();
    return png;
}

// --- Pages ------------------------------------------------------------------

DevServer::Reply htmlReply(const QByteArray& body, int status = 200)
{
    // no-store keeps a browser from reusing an old page. Each platform page load must reach the
    // server to open a new session.
    DevServer::Reply reply;
    reply.status = status;
    reply.contentType = "text/html;charset=UTF-8";
    reply.body = body;
    reply.addHeader("Cache-Control", "no-store");
    return reply;
}

DevServer::Reply refusedPage(const QString& message, int status = 400)
{
    return htmlReply("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + html(message)
                         + "</title></head><body><p>" + html(message) + "</p></body></html>",
                     status);
}

// The script of both platform pages: polls the session and shows its state.
QByteArray pollScript(const QString& id, bool statusDivs)
{
    // The wx page toggles its two status DIVs; the qq page rewrites the text of qq_tip instead.
    QByteArray show;
    if (statusDivs) {
        show = "    if (s.status === 'scanned') { show('wx_after_scan', true); show('wx_after_cancel', false); }\n"
               "    if (s.status === 'cancelled') { show('wx_after_scan', false); show('wx_after_cancel', true); }\n";
    } else {
        show = "    var tip = document.getElementById('qq_tip');\n"
               "    if (s.status === 'scanned') tip.textContent = '\\u626b\\u63cf\\u6210\\u529f\\uff0c\\u8bf7\\u5728\\u624b\\u673a\\u4e0a\\u786e\\u8ba4';\n"
               "    if (s.status === 'cancelled') tip.textContent = '\\u5df2\\u53d6\\u6d88\\u767b\\u5f55';\n";
    }
    // Polls every 500 ms, adding ?t= so no cached answer is reused. Polling stops only when apply
    // sees "confirmed" with a redirect and navigates there. Network errors and unparsable answers
    // simply retry, so a page for an expired session (a 404 JSON answer) keeps polling.
    return "<script>\n"
           "(function () {\n"
           "  var id = " + scriptString(id) + ";\n"
           "  function show(name, on) {\n"
           "    var e = document.getElementById(name);\n"
           "    if (e) e.setAttribute('style', on ? 'display:block' : 'display:none');\n"
           "  }\n"
           "  function apply(s) {\n"
           + show +
           "    if (s.status === 'confirmed' && s.redirect) { window.location.href = s.redirect; return true; }\n"
           "    return false;\n"
           "  }\n"
           "  function poll() {\n"
           "    var x = new XMLHttpRequest();\n"
           "    x.open('GET', '/connect/qrstatus/' + encodeURIComponent(id) + '?t=' + Date.now());\n"
           "    x.onload = function () {\n"
           "      var done = false;\n"
           "      try { done = apply(JSON.parse(x.responseText)); } catch (e) {}\n"
           "      if (!done) setTimeout(poll, 500);\n"
           "    };\n"
           "    x.onerror = function () { setTimeout(poll, 500); };\n"
           "    x.send();\n"
           "  }\n"
           "  setTimeout(poll, 500);\n"
           "})();\n"
           "</script>\n";
}

QByteArray wxPage(const QString& id)
{
    // The id is percent-encoded for the path and then HTML-escaped for the attribute. Hex ids pass
    // through both unchanged.
    const QByteArray img = "/connect/qrcode/" + html(pct(id));
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + html(QStringLiteral("微信登录"))
        + "</title>\n<style>body{font-family:sans-serif;background:#333;color:#fff;text-align:center}"
          ".qrcode{width:280px;height:280px;margin-top:60px;background:#fff}"
          ".status{margin-top:16px;font-size:15px}</style></head>\n<body>\n"
          "<div class=\"title\">" + html(QStringLiteral("微信登录")) + "</div>\n"
          "<img class=\"qrcode\" src=\"" + img + "\" alt=\"\">\n"
          "<div id=\"wx_default_tip\" class=\"status\">" + html(QStringLiteral("使用微信扫一扫登录")) + "</div>\n"
          "<div id=\"wx_after_scan\" style=\"display:none\" class=\"status\">" + html(QStringLiteral("扫描成功，请在微信中点击确认即可登录")) + "</div>\n"
          "<div id=\"wx_after_cancel\" style=\"display:none\" class=\"status\">" + html(QStringLiteral("您已取消此次登录，您可再次扫描登录")) + "</div>\n"
        + pollScript(id, true) + "</body></html>\n";
}

QByteArray qqPage(const QString& id)
{
    const QByteArray img = "/connect/qrcode/" + html(pct(id));
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + html(QStringLiteral("QQ帐号安全登录"))
        + "</title>\n<style>body{font-family:sans-serif;background:#eaf4fc;color:#333;text-align:center}"
          ".qrcode{width:200px;height:200px;margin-top:80px;background:#fff;border:1px solid #cde}"
          "#qq_tip{margin-top:16px;font-size:14px}</style></head>\n<body>\n"
          "<div class=\"title\">" + html(QStringLiteral("QQ帐号安全登录")) + "</div>\n"
          "<img class=\"qrcode\" src=\"" + img + "\" alt=\"\">\n"
          "<div id=\"qq_tip\">" + html(QStringLiteral("用QQ手机版扫描二维码安全登录")) + "</div>\n"
        + pollScript(id, false) + "</body></html>\n";
}

QByteArray homePage()
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Velquora</title></head>\n<body><p>"
        + html(QStringLiteral("登录成功")) + "</p></body></html>\n";
}

QByteArray phonePage()
{
    // Lists the sessions newest first by reversing /phone/sessions, and refreshes every second.
    // Each button posts the id, the action and the user field to /phone/act, then shows any
    // returned error.
    return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Velquora phone</title>
<style>body{font-family:sans-serif;margin:24px}table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:4px 8px}
#error{color:#c00}</style></head>
<body>
<h1>Phone</h1>
<p>Plays the phone of the QR sign-in: scan a code, then confirm it as a user, or cancel.</p>
<p><a href="/phone/sms">SMS codes</a></p>
<p><label>User <input id="user" value="demo"></label> <span id="error"></span></p>
<table><thead><tr><th>id</th><th>way</th><th>tokenNum</th><th>status</th><th></th></tr></thead>
<tbody id="sessions"></tbody></table>
<script>
(function () {
  var body = document.getElementById('sessions');
  var error = document.getElementById('error');
  function act(id, action) {
    var x = new XMLHttpRequest();
    x.open('POST', '/phone/act');
    x.setRequestHeader('Content-Type', 'application/x-www-form-urlencoded');
    x.onload = function () {
      try { var r = JSON.parse(x.responseText); error.textContent = r.ok ? '' : r.error; } catch (e) {}
      refresh();
    };
    x.send('id=' + encodeURIComponent(id) + '&action=' + action
           + '&user=' + encodeURIComponent(document.getElementById('user').value));
  }
  function cell(row, text) { var td = document.createElement('td'); td.textContent = text; row.appendChild(td); return td; }
  function refresh() {
    var x = new XMLHttpRequest();
    x.open('GET', '/phone/sessions?t=' + Date.now());
    x.onload = function () {
      var list = [];
      try { list = JSON.parse(x.responseText); } catch (e) { return; }
      while (body.firstChild) body.removeChild(body.firstChild);
      list.slice().reverse().forEach(function (s) {
        var row = document.createElement('tr');
        cell(row, s.id); cell(row, s.way); cell(row, s.tokenNum); cell(row, s.status);
        var td = cell(row, '');
        ['scan', 'cancel', 'confirm'].forEach(function (a) {
          var b = document.createElement('button');
          b.textContent = a.charAt(0).toUpperCase() + a.slice(1);
          b.onclick = function () { act(s.id, a); };
          td.appendChild(b);
        });
        body.appendChild(row);
      });
    };
    x.send();
  }
  refresh();
  setInterval(refresh, 1000);
})();
</script>
</body></html>
)";
}

// --- QR sessions ------------------------------------------------------------

// The tokenNum of a state: Base64 of a JSON object. "" when it is not one.
QString tokenNumOf(const QString& state)
{
    // Spaces become "+" again because a form-style decoder may have turned a "+" into a blank.
    // AbortOnBase64DecodingErrors makes any other stray character give "" instead of a partial
    // decode.
    QString base64 = state.trimmed();
    base64.replace(QLatin1Char(' '), QLatin1Char('+')); // a "+" read as a form blank
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(decoded.decoded);
    if (!doc.isObject())
        return {};
    // tokenNum must be a JSON string; a number or any other type gives "".
    return doc.object().value(QLatin1String("tokenNum")).toString();
}

// The binding request a state carries: its bindType and userId ("" when
// it names none).
QPair<QString, QString> bindingOf(const QString& state)
{
    // Uses the same decoding as tokenNumOf. Text that is not a JSON object parses to an empty
    // object, so both strings come back "".
    QString base64 = state.trimmed();
    base64.replace(QLatin1Char(' '), QLatin1Char('+'));
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const QJsonObject o = QJsonDocument::fromJson(decoded.decoded).object();
    return {o.value(QLatin1String("bindType")).toString(), o.value(QLatin1String("userId")).toString()};
}

bool userExists(DevServer& server, const QString& userName)
{
    // With no open database or an empty name, the user counts as unknown.
    if (!server.db().isOpen() || userName.isEmpty())
        return false;
    Statement s = server.db().prepare("SELECT 1 FROM users WHERE user_name = ?1");
    s.bind(1, userName);
    return s.step();
}

QString randomHex(int bytes)
{
    // Takes random bytes from the system generator and hex-encodes them: 8 bytes give the
    // 16-character session ids, 16 bytes the 32-character codes.
    QByteArray out(bytes, Qt::Uninitialized);
    for (char& c : out)
        c = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(out.toHex());
}

QByteArray statusJson(const QrSession& s)
{
    // The redirect is revealed only once the session is confirmed, so the page cannot follow it
    // any earlier.
    return "{\"status\":" + JsonString(s.status) + ",\"redirect\":"
        + JsonString(s.status == QLatin1String("confirmed") ? s.redirect : QString()) + '}';
}

QByteArray sessionsJson(const QList<QrSession>& sessions)
{
    // out.size() > 1 means something beyond "[" has been written, so a comma goes before every row
    // except the first.
    QByteArray out = "[";
    for (const QrSession& s : sessions) {
        if (out.size() > 1)
            out += ',';
        out += "{\"id\":" + JsonString(s.id) + ",\"way\":" + JsonString(s.way) + ",\"tokenNum\":" + JsonString(s.tokenNum)
            + ",\"status\":" + JsonString(s.status) + '}';
    }
    return out + ']';
}

// The redirect_uri of a platform page: only this server's callback of the
// way is followed, whatever host the page was reached at.
bool acceptableCallback(const DevServer& server, const QString& origin, const QString& uri, const char* path)
{
    const QUrl url(uri);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.path() != QLatin1String(path))
        return false;
    const QString authority = url.host() + QLatin1Char(':') + QString::number(url.port(443));
    const QUrl own(origin), serverOwn(server.origin());
    return authority == own.host() + QLatin1Char(':') + QString::number(own.port(443))
        || authority == serverOwn.host() + QLatin1Char(':') + QString::number(serverOwn.port(443));
}

// Holds the server and the shared state. install copies itself into a shared_ptr that every
// handler closure captures, so the closures keep the state alive.
class Routes {
public:
    Routes(DevServer& server, std::shared_ptr<LoginState> state)
        : server_(server)
        , state_(std::move(state))
    {
    }

    void install()
    {
        using Handler = DevServer::Reply (Routes::*)(const RecordedRequest&);
        // Maps method and path to a member handler. The doubled-slash ad path is registered as
        // well, so a client building that path gets the same answer.
        const struct {
            const char* method;
            const char* path;
            Handler handler;
        } routes[] = {
            {"GET", "/api/show/config/list", &Routes::showConfig},
            {"POST", "/api/ad/getTargetAd", &Routes::targetAd},
            {"POST", "/api//ad/getTargetAd", &Routes::targetAd},
            {"GET", "/ad/picture.png", &Routes::adPicture},
            {"GET", "/api/user/refreshContentDecoder", &Routes::startDecoder},
            {"GET", "/api/user/getRefreshContentDecoderResult", &Routes::decoderResult},
            {"GET", "/api/user/refreshContentPinyin", &Routes::startPinyin},
            {"GET", "/api/user/getRefreshContentPinyinResult", &Routes::pinyinResult},
            {"POST", "/api/sys/security/checkNeedUpdate", &Routes::checkNeedUpdate},
            {"POST", "/api/operation/log/add", &Routes::operationLog},
            {"POST", "/api/chat/operateLog", &Routes::chatOperateLog},
            {"POST", "/api/parameter/addUserParam", &Routes::addUserParam},
            {"GET", "/connect/qrconnect", &Routes::wxConnect},
            {"GET", "/oauth2.0/authorize", &Routes::qqAuthorize},
            {"GET", kWxCallbackPath, &Routes::wxCallback},
            {"GET", kQqCallbackPath, &Routes::qqCallback},
            {"GET", "/homePage", &Routes::home},
            {"GET", "/phone", &Routes::phone},
            {"GET", "/phone/sessions", &Routes::phoneSessions},
            {"POST", "/phone/act", &Routes::phoneActRoute},
        };
        // One shared copy of Routes serves all routes in the table.
        auto self = std::make_shared<Routes>(*this);
        for (const auto& r : routes) {
            server_.addRoute(QLatin1String(r.method), QLatin1String(r.path),
                             [self, h = r.handler](const RecordedRequest& request) { return ((*self).*h)(request); });
        }
    }

private:
    DevServer::Reply showConfig(const RecordedRequest& r)
    {
        bool numeric = false;
        // A missing or non-numeric type makes numeric false; toInt then gives 0, and the
        // configData lookup is skipped. Example: type=abc answers null even after
        // setShowConfig(server, 0, ...).
        const int type = r.queryValue(QStringLiteral("type")).toInt(&numeric);
        ScanConfig config;
        {
            std::lock_guard lock(state_->mutex);
            const auto set = state_->configData.constFind(type);
            if (numeric && set != state_->configData.constEnd())
                return OkReply(*set);
            // The ScanConfig is copied under the lock, so the JSON is built without holding it.
            config = state_->scan;
        }
        if (!numeric || type != 99)
            return OkReply("null");
        switch (config.mode) {
        case ScanConfig::Mode::DataNull:
            return OkReply("null");
        case ScanConfig::Mode::ContentNull:
            return OkReply("{\"content\":\"null\"}");
        case ScanConfig::Mode::SuccessFalse:
            // The failure envelope has code "500", success false and data null.
            return JsonReply(Envelope(QStringLiteral("500"), "null", QStringLiteral("配置读取失败"), false));
        case ScanConfig::Mode::Templates:
            break;
        }
        // The templates follow the host the client used, so a client that reached the server under
        // another name gets links back to that same name.
        const QString origin = originOf(server_, r);
        QJsonObject content;
        // A set wx or qq text wins; nullopt gives the built template. The omit flags leave the key
        // out entirely.
        if (!config.omitQq)
            content.insert(QLatin1String("qqScanUrl"), config.qq.value_or(qqTemplateAt(origin)));
        if (!config.omitWx)
            content.insert(QLatin1String("wxScanUrl"), config.wx.value_or(wxTemplateAt(origin)));
        // content holds a JSON string that itself contains compact JSON, so a client has to parse
        // it twice.
        const QString text = QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact));
        return OkReply("{\"content\":" + JsonString(text) + '}');
    }

    DevServer::Reply targetAd(const RecordedRequest& r)
    {
        AdSettings ad;
        {
            std::lock_guard lock(state_->mutex);
            ad = state_->ad;
        }
        if (!ad.offered)
            return OkReply("[]");
        const QString origin = originOf(server_, r);
        // An empty img or link falls back to this server's own routes at the client's origin.
        const QString img = ad.img.isEmpty() ? origin + QStringLiteral("/ad/picture.png") : ad.img;
        const QString link = ad.link.isEmpty() ? origin + QStringLiteral("/homePage") : ad.link;
        return OkReply("[{\"id\":1,\"img\":" + JsonString(img) + ",\"link\":" + JsonString(link) + "}]");
    }

    DevServer::Reply adPicture(const RecordedRequest&)
    {
        AdSettings ad;
        {
            // unique_lock is needed because wait_for releases the mutex while waiting; setters and
            // other routes run in the meantime.
            std::unique_lock lock(state_->mutex);
            ad = state_->ad;
            // A new setting (setAd) ends the wait, so a test need not sit it out.
            const quint64 generation = state_->adGeneration;
            if (ad.delayMs > 0) {
                state_->adChanged.wait_for(lock, std::chrono::milliseconds(ad.delayMs),
                                           [&] { return state_->adGeneration != generation; });
            }
        }
        if (ad.errorPage) {
            return htmlReply("<!DOCTYPE html><html><head><title>500 - Internal Server Error</title></head>"
                             "<body><h1>500 - Internal Server Error</h1></body></html>",
                             500);
        }
        DevServer::Reply reply;
        reply.contentType = ad.contentType;
        reply.body = ad.picture.isEmpty() ? builtInAdPicture() : ad.picture;
        return reply;
    }

    // table is a pointer to member selecting decoder or pinyin. operator[] creates an entry with
    // polls 0 for a user nobody set, so that user's first poll answers true.
    DevServer::Reply start(const RecordedRequest& r, QHash<QString, Conversion> LoginState::*table)
    {
        // Unsigned requests get SessionStore's not-signed-in answer, and no entry is created.
        const QString user = SessionStore::signedInUser(server_, r);
        if (user.isEmpty())
            return SessionStore::notSignedIn(r);
        std::lock_guard lock(state_->mutex);
        Conversion& c = (state_.get()->*table)[user];
        c.left = c.polls;
        return OkReply("null");
    }

    // Counts left down under the lock. Once it is zero, each poll clears the flag column in users
    // and answers true, until a start resets left. The database write happens outside the lock.
    DevServer::Reply result(const RecordedRequest& r, QHash<QString, Conversion> LoginState::*table, const char* flag)
    {
        const QString user = SessionStore::signedInUser(server_, r);
        if (user.isEmpty())
            return SessionStore::notSignedIn(r);
        {
            std::lock_guard lock(state_->mutex);
            Conversion& c = (state_.get()->*table)[user];
            if (c.left > 0) {
                --c.left;
                return OkReply("false");
            }
        }
        // flag comes only from the two fixed column names passed by decoderResult and
        // pinyinResult.
        Statement s = server_.db().prepare(QByteArray("UPDATE users SET ") + flag + " = 0 WHERE user_name = ?1");
        s.bind(1, user);
        if (!s.exec())
            throw std::runtime_error(s.error().toStdString());
        return OkReply("true");
    }

    DevServer::Reply startDecoder(const RecordedRequest& r) { return start(r, &LoginState::decoder); }
    DevServer::Reply decoderResult(const RecordedRequest& r)
    {
        return result(r, &LoginState::decoder, "refresh_content_encode");
    }
    DevServer::Reply startPinyin(const RecordedRequest& r) { return start(r, &LoginState::pinyin); }
    DevServer::Reply pinyinResult(const RecordedRequest& r)
    {
        return result(r, &LoginState::pinyin, "refresh_content_pinyin");
    }

    DevServer::Reply checkNeedUpdate(const RecordedRequest&)
    {
        std::lock_guard lock(state_->mutex);
        // A set reply is sent exactly as set. An empty one means the default: needUpdate false, an
        // empty version, toVersion 1 and silentUpdate "0".
        return JsonReply(state_->updateReply.isEmpty()
                             ? LoginStore::updateOffer(false, QString(), 1, QStringLiteral("0"))
                             : state_->updateReply);
    }

    DevServer::Reply operationLog(const RecordedRequest& r)
    {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
        const QJsonValue list = doc.object().value(QLatin1String("operationLogList"));
        // The body must be a JSON object whose operationLogList is an array; otherwise the answer
        // is 400 and nothing is recorded. Rows that are not objects are recorded as empty objects
        // by toObject.
        if (error.error != QJsonParseError::NoError || !doc.isObject() || !list.isArray())
            return JsonReply(Envelope(QStringLiteral("400"), "null", QStringLiteral("参数格式错误"), false), 400);
        std::lock_guard lock(state_->mutex);
        // The whole body and its rows are both kept, in arrival order.
        state_->operationLogs.append(r.body);
        for (const QJsonValue& row : list.toArray())
            state_->operationLogRows.append(row.toObject());
        return OkReply("null");
    }

    DevServer::Reply chatOperateLog(const RecordedRequest& r)
    {
        std::lock_guard lock(state_->mutex);
        // Any body is recorded, whether or not it is JSON.
        state_->chatOperateLogs.append(r.body);
        return OkReply("null");
    }

    DevServer::Reply addUserParam(const RecordedRequest& r)
    {
        std::lock_guard lock(state_->mutex);
        state_->userParams.append(r.body);
        return OkReply("\"true\"");
    }

    DevServer::Reply openPage(const RecordedRequest& r, const QString& way)
    {
        const bool wx = way == QLatin1String("wx");
        const char* callbackPath = wx ? kWxCallbackPath : kQqCallbackPath;
        const QString origin = originOf(server_, r);
        // Without a redirect_uri, the way's callback at the client's origin is used. A given one
        // must pass acceptableCallback; otherwise a 400 page is returned and no session is
        // created.
        QString callback = r.queryValue(QStringLiteral("redirect_uri"));
        if (callback.isEmpty())
            callback = origin + QLatin1String(callbackPath);
        else if (!acceptableCallback(server_, origin, callback, callbackPath))
            return refusedPage(QStringLiteral("redirect_uri 参数错误"));

        Session session;
        session.info.id = randomHex(8);
        session.info.way = way;
        // The raw value keeps any "+" so the Base64 decodes and the callback can later compare the
        // state exactly.
        session.info.state = rawQueryValue(r, QStringLiteral("state"));
        session.info.tokenNum = tokenNumOf(session.info.state);
        session.info.status = QStringLiteral("waiting");
        session.callback = callback;
        const QString id = session.info.id;
        {
            std::lock_guard lock(state_->mutex);
            state_->sessions.append(session);
            // Sessions beyond kMaxSessions are dropped oldest first.
            while (state_->sessions.size() > kMaxSessions)
                state_->sessions.removeFirst();
        }
        // Each session adds two routes: a picture drawn from its id, and a status route that reads
        // the shared list. The status route answers "expired" once the id has left the list.
        auto self = std::make_shared<Routes>(*this);
        server_.addRoute(QStringLiteral("GET"), QStringLiteral("/connect/qrcode/") + id,
                         [id](const RecordedRequest&) {
                             DevServer::Reply reply;
                             reply.contentType = "image/png";
                             reply.body = qrPicture(id);
                             return reply;
                         });
        server_.addRoute(QStringLiteral("GET"), QStringLiteral("/connect/qrstatus/") + id,
                         [self, id](const RecordedRequest&) { return self->qrStatus(id); });
        return htmlReply(wx ? wxPage(id) : qqPage(id));
    }

    DevServer::Reply wxConnect(const RecordedRequest& r) { return openPage(r, QStringLiteral("wx")); }
    DevServer::Reply qqAuthorize(const RecordedRequest& r) { return openPage(r, QStringLiteral("qq")); }

    // Finds the session by a linear scan. An unknown id gets a 404 with status "expired" and an
    // empty redirect.
    DevServer::Reply qrStatus(const QString& id)
    {
        std::lock_guard lock(state_->mutex);
        for (const Session& s : state_->sessions) {
            if (s.info.id == id)
                return JsonReply(statusJson(s.info));
        }
        return JsonReply("{\"status\":\"expired\",\"redirect\":\"\"}", 404);
    }

    // The first session holding this code spends it, even when the way, status or state do not
    // match, so a mismatched callback uses up the code. The state must equal, as raw text, the one
    // the page was opened with.
    DevServer::Reply callback(const RecordedRequest& r, const QString& way)
    {
        const QString code = r.queryValue(QStringLiteral("code"));
        const QString state = rawQueryValue(r, QStringLiteral("state"));
        QString tokenNum;
        QString user;
        {
            std::lock_guard lock(state_->mutex);
            for (qsizetype i = 0; i < state_->sessions.size(); ++i) {
                Session& s = state_->sessions[i];
                // An empty code never matches, so sessions without a code, which are all
                // unconfirmed ones, are skipped.
                if (code.isEmpty() || s.code != code)
                    continue;
                // A code is good for one callback.
                s.code.clear();
                if (s.info.way == way && s.info.status == QLatin1String("confirmed") && s.info.state == state) {
                    tokenNum = s.info.tokenNum;
                    user = s.info.user;
                }
                break;
            }
        }
        // Also refused when the state carried no tokenNum. Nothing is written to the database in
        // that case.
        if (tokenNum.isEmpty() || user.isEmpty())
            return refusedPage(QStringLiteral("state 参数错误"));
        Db& db = server_.db();
        // A binding is only noted here: the signed-in client commits it
        // (user/oauthLoginToken), and only for its own account.
        const auto [bindType, userId] = bindingOf(state);
        // Without a bindType, the tokenNum is mapped to the user in user_oauth_values. With one,
        // an oauth_bindings row stores the token, type, userId, and the confirming user as
        // identity. The numbering ?1 to ?4 lets the same bind calls serve both statements, and
        // INSERT OR REPLACE overwrites a repeated key.
        Statement bind = bindType.isEmpty()
            ? db.prepare("INSERT OR REPLACE INTO user_oauth_values (value, user_name) VALUES (?1, ?2)")
            : db.prepare("INSERT OR REPLACE INTO oauth_bindings (token_num, bind_type, user_id, identity)"
                         " VALUES (?1, ?3, ?4, ?2)");
        bind.bind(1, tokenNum).bind(2, user);
        if (!bindType.isEmpty())
            bind.bind(3, bindType).bind(4, userId);
        if (!bind.exec())
            throw std::runtime_error(bind.error().toStdString());
        // A 302 with an empty body and no content type, redirecting to /homePage at the client's
        // origin.
        DevServer::Reply reply = htmlReply({}, 302);
        reply.contentType.clear();
        reply.addHeader("Location", (originOf(server_, r) + QStringLiteral("/homePage")).toUtf8());
        return reply;
    }

    DevServer::Reply wxCallback(const RecordedRequest& r) { return callback(r, QStringLiteral("wx")); }
    DevServer::Reply qqCallback(const RecordedRequest& r) { return callback(r, QStringLiteral("qq")); }

    DevServer::Reply home(const RecordedRequest&) { return htmlReply(homePage()); }
    DevServer::Reply phone(const RecordedRequest&) { return htmlReply(phonePage()); }
    DevServer::Reply phoneSessions(const RecordedRequest&)
    {
        return JsonReply(sessionsJson(LoginStore::qrSessions(server_)));
    }

    DevServer::Reply phoneActRoute(const RecordedRequest& r)
    {
        // QUrlQuery does not read "+" as a space, so "+" is replaced first, as form encoding
        // requires. A %2B still decodes to "+" afterwards.
        const QUrlQuery form(QString::fromUtf8(r.body).replace(QLatin1Char('+'), QLatin1Char(' ')));
        auto value = [&form](const char* key) {
            return form.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
        };
        const QString action = value("action");
        PhoneAction kind;
        if (action == QLatin1String("scan"))
            kind = PhoneAction::Scan;
        else if (action == QLatin1String("cancel"))
            kind = PhoneAction::Cancel;
        else if (action == QLatin1String("confirm"))
            kind = PhoneAction::Confirm;
        else
            return JsonReply("{\"ok\":false,\"error\":\"unknown action\"}", 400);
        QString error;
        // A missing user becomes "", which fails a confirm with "no such user". A missing id fails
        // with "no such session".
        if (!LoginStore::phoneAct(server_, value("id"), kind, value("user").trimmed(), &error))
            return JsonReply("{\"ok\":false,\"error\":" + JsonString(error) + '}', 400);
        return JsonReply("{\"ok\":true}");
    }

    DevServer& server_;
    std::shared_ptr<LoginState> state_;
};

} // namespace

void LoginStore::install(DevServer& server)
{
    // Each install builds a new state, so settings, recordings and sessions all start over.
    std::shared_ptr<LoginState> state = std::make_shared<LoginState>();
    {
        std::lock_guard lock(g_statesMutex);
        std::shared_ptr<LoginState>& slot = g_states[&server];
        // The old state may still have a picture route waiting. Bumping its generation and
        // notifying makes that route return at once.
        if (slot) {
            // Ends a picture delay the old settings still hold.
            std::lock_guard stateLock(slot->mutex);
            ++slot->adGeneration;
            slot->adChanged.notify_all();
        }
        slot = state;
    }
    // Runs after the new state is stored in g_states, so setters called after install reach the
    // same state the routes use.
    Routes(server, state).install();
    // Update packages, as the product's static file server hands them out.
    const QString packages = upgradeFolder(server);
    server.addRoute(QStringLiteral("GET"), QStringLiteral("/tamsel/upgrade/*"), [packages](const RecordedRequest& r) {
        // Allows 1 to 200 letters, digits, ".", "_" or "-", and refuses a leading dot. "..", "."
        // and hidden files therefore give 404, and no name can contain "/". Example: "app-1.2.zip"
        // is served, ".env" gets 404.
        static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9._-]{1,200}$"));
        const QString name = r.path.mid(r.path.lastIndexOf(QLatin1Char('/')) + 1);
        QFile file(packages + QLatin1Char('/') + name);
        DevServer::Reply reply;
        if (!safe.match(name).hasMatch() || name.startsWith(QLatin1Char('.')) || !file.open(QIODevice::ReadOnly)) {
            reply.status = 404;
            reply.contentType = "text/html;charset=UTF-8";
            reply.body = "<html><body><h1>404 Not Found</h1></body></html>";
            return reply;
        }
        reply.contentType = "application/zip";
        // The whole package is read into memory for the reply.
        reply.body = file.readAll();
        return reply;
    });
    // The two default contact pictures are drawn from their names.
    setContactPicture(server, QLatin1String(kContactPicture));
    setContactPicture(server, QLatin1String(kContactPictureOnly));
}

QString LoginStore::wxTemplate(const DevServer& server)
{
    // Uses the server's own origin, unlike showConfig, which uses the origin the request came in
    // on.
    return wxTemplateAt(server.origin());
}

QString LoginStore::qqTemplate(const DevServer& server)
{
    return qqTemplateAt(server.origin());
}

void LoginStore::setScanConfig(DevServer& server, const ScanConfig& config)
{
    const auto state = stateOf(server);
    std::lock_guard lock(state->mutex);
    // Takes effect on the next type=99 request, but setShowConfig(server, 99, ...) still wins over
    // it.
    state->scan = config;
}

void LoginStore::setAd(DevServer& server, const AdSettings& ad)
{
    const auto state = stateOf(server);
    std::lock_guard lock(state->mutex);
    // Bumping the generation and notifying ends any picture delay in progress.
    state->ad = ad;
    ++state->adGeneration;
    state->adChanged.notify_all();
}

void LoginStore::setDecoderPolls(DevServer& server, const QString& userName, int polls)
{
    const auto state = stateOf(server);
    std::lock_guard lock(state->mutex);
    // A negative count becomes 0. Both polls and left are set, so polls count down even without a
    // start.
    state->decoder[userName] = Conversion{std::max(0, polls), std::max(0, polls)};
}

void LoginStore::setPinyinPolls(DevServer& server, const QString& userName, int polls)
{
    const auto state = stateOf(server);
    std::lock_guard lock(state->mutex);
    state->pinyin[userName] = Conversion{std::max(0, polls), std::max(0, polls)};
}

QString LoginStore::upgradeFolder(const DevServer& server)
{
    return server.dataDir() + QStringLiteral("/upgrade");
}

void LoginStore::setUpdateReply(DevServer& server, const QByteArray& body)
{
    const auto state = stateOf(server);
    std::lock_guard lock(state->mutex);
    state->updateReply = body;
}

QByteArray LoginStore::updateOffer(bool needUpdate, const QString& version, int toVersion, const QString& silentUpdate)
{
    // version and silentUpdate go through JsonString; toVersion is written as a bare number.
    return "{\"code\":\"200\",\"data\":{\"needUpdate\":" + QByteArray(needUpdate ? "true" : "false")
        + ",\"version\":" + JsonString(version) + ",\"toVersion\":" + QByteArray::number(toVersion)
        + ",\"silentUpdate\":" + JsonString(silentUpdate) + "},\"msg\":\"success\"}";
}

QList<QByteArray> LoginStore::operationLogBodies(DevServer& server)
{
    const auto state = stateOf(server);
    std::lock_guard lock(state->mutex);
    // Returns a copy taken under the lock; each reader below does the same.
    return state->operationLogs;
}

QList<QJsonObject> LoginStore::operationLogRows(DevServer& server)
{
    const auto state = stateOf(server);
    std::lock_guard lock(state->mutex);
    return state->operationLogRows;
}

QList<QByteArray> LoginStore::chatOperateLogBodies(DevServer& server)
{
    const auto state = stateOf(server);
    std::lock_guard lock(state->mutex);
    return state->chatOperateLogs;
}

QList<QByteArray> LoginStore::userParamBodies(DevServer& server)
{
    const auto state = stateOf(server);
    std::lock_guard lock(state->mutex);
    return state->userParams;
}

void LoginStore::setShowConfig(DevServer& server, int type, const QByteArray& dataJson)
{
    const auto state = stateOf(server);
    std::lock_guard lock(state->mutex);
    // Only a null QByteArray removes the entry. An empty but non-null one, such as QByteArray(""),
    // is stored and inserted as it is.
    if (dataJson.isNull())
        state->configData.remove(type);
    else
        state->configData.insert(type, dataJson);
}

QByteArray LoginStore::configContent(const QByteArray& contentJson)
{
    // configContent wraps contentJson as a JSON string, so a client parses it twice.
    // configContentNested embeds it raw, so it must already be valid JSON.
    return "{\"content\":" + JsonString(QString::fromUtf8(contentJson)) + '}';
}

QByteArray LoginStore::configContentNested(const QByteArray& contentJson)
{
    return "{\"content\":" + contentJson + '}';
}

QByteArray LoginStore::noticeRows(const QStringList& notices)
{
    // Adds a comma before every row except the first, as in sessionsJson.
    QByteArray out = "[";
    for (const QString& text : notices) {
        if (out.size() > 1)
            out += ',';
        out += "{\"content\":" + JsonString(text) + '}';
    }
    return out + ']';
}

QByteArray LoginStore::contactContent(const QString& mobile, const QString& qqTip, const QString& workWxPng,
                                      const QString& workWxQrCodePng, const QString& qqUrl)
{
    QJsonObject o;
    o.insert(QLatin1String("mobile"), mobile);
    o.insert(QLatin1String("qqTip"), qqTip);
    o.insert(QLatin1String("workWxPng"), workWxPng);
    o.insert(QLatin1String("workWxQrCodePng"), workWxQrCodePng);
    o.insert(QLatin1String("qqUrl"), qqUrl);
    // QJsonObject keeps its keys sorted, so the output order is alphabetical, not the insertion
    // order above.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString LoginStore::contactPictureUrl(const DevServer& server, const QString& name)
{
    // Built from the server's origin, not from any request's Host.
    return server.origin() + QStringLiteral("/kefu/") + name;
}

void LoginStore::setContactPicture(DevServer& server, const QString& name, const QByteArray& bytes,
                                   const QByteArray& contentType)
{
    // Empty bytes give a QR-like picture seeded with "kefu:" plus the name, so the same name
    // always gives the same picture.
    const QByteArray body = bytes.isEmpty() ? qrPicture(QStringLiteral("kefu:") + name) : bytes;
    server.addRoute(QStringLiteral("GET"), QStringLiteral("/kefu/") + name, [body, contentType](const RecordedRequest&) {
        DevServer::Reply reply;
        reply.contentType = contentType;
        reply.body = body;
        reply.addHeader("Cache-Control", "no-store");
        return reply;
    });
}

void LoginStore::seedDemoConfig(DevServer& server)
{
    // Every seeded address uses server.origin(), not the host a later request arrives at.
    const QString origin = server.origin();
    setShowConfig(server, 2,
                  noticeRows({QStringLiteral("欢迎使用 Velquora：话术库已同步到本机。"),
                              QStringLiteral("新功能：地址智能切分\r\n把收件信息复制后即可一键切分。")}));
    setShowConfig(server, 4, configContent("{\"url\":" + JsonString(origin + QStringLiteral("/homePage")) + '}'));
    setShowConfig(server, 6, configContent("{\"hturl\":" + JsonString(origin + QStringLiteral("/homePage")) + '}'));
    // Points at the two pictures that install serves under /kefu/.
    setShowConfig(server, 1087,
                  configContent(contactContent(QStringLiteral("400-800-1234"), QStringLiteral("客服QQ：800012345"),
                                               contactPictureUrl(server, QLatin1String(kContactPicture)),
                                               contactPictureUrl(server, QLatin1String(kContactPictureOnly)),
                                               origin + QStringLiteral("/homePage"))));
}

QList<QrSession> LoginStore::qrSessions(DevServer& server)
{
    const auto state = stateOf(server);
    std::lock_guard lock(state->mutex);
    QList<QrSession> out;
    // Copies only the public info; the code and callback stay inside.
    for (const Session& s : state->sessions)
        out.append(s.info);
    return out;
}

bool LoginStore::phoneAct(DevServer& server, const QString& sessionId, PhoneAction action, const QString& userName,
                          QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // The database is checked before the state lock is taken, and only for Confirm.
    const bool knownUser = action != PhoneAction::Confirm || userExists(server, userName);
    const auto state = stateOf(server);
    std::lock_guard lock(state->mutex);
    Session* session = nullptr;
    for (Session& s : state->sessions) {
        if (s.info.id == sessionId)
            session = &s;
    }
    if (!session)
        return fail(QStringLiteral("no such session"));
    QString& status = session->info.status;
    // Only waiting or scanned sessions accept an action. Scanning twice keeps "scanned", and
    // cancel works after a scan. A cancelled or confirmed session refuses every action with "the
    // session is " plus its status.
    const bool open = status == QLatin1String("waiting") || status == QLatin1String("scanned");
    if (!open)
        return fail(QStringLiteral("the session is ") + status);
    switch (action) {
    case PhoneAction::Scan:
        status = QStringLiteral("scanned");
        break;
    case PhoneAction::Cancel:
        status = QStringLiteral("cancelled");
        break;
    case PhoneAction::Confirm: {
        if (!knownUser)
            return fail(QStringLiteral("no such user"));
        status = QStringLiteral("confirmed");
        session->info.user = userName;
        session->code = randomHex(16);
        // Joins with "&" when the callback already has a query. The state is percent-encoded so
        // its "+" and "=" survive: "ab+c=" becomes "ab%2Bc%3D", which rawQueryValue turns back
        // into "ab+c=".
        const QChar join = session->callback.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
        session->info.redirect = session->callback + join + QStringLiteral("code=") + session->code
            + QStringLiteral("&state=") + pct(session->info.state);
        break;
    }
    }
    return true;
}

} // namespace devserver
