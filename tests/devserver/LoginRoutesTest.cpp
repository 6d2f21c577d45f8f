// The sign-in routes of the local API server and its stand-in login
// platform, spoken to over HTTPS as the client and its browser view would.

#include "LoginApi.h"
#include "RoutesTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <future>

using namespace devserver;
using namespace routestest;

namespace {

// The Base64 state the sign-in window puts into a template.
QString stateFor(const QString& tokenNum)
{
    // The token number is pasted into the JSON unescaped, so it must not contain quotes,
    // backslashes or "%1"-style markers, or the text stops being the intended JSON.
    const QString json = QStringLiteral("{\"tokenNum\":\"%1\",\"isPc\":true,\"pcVersion\":\"1.0.0.1\",\"mac\":\"00-1A-2B-3C-4D-5E\"}")
                             .arg(tokenNum);
    // Standard Base64 keeps its "=" padding and may contain "+" and "/"; the output is plain
    // ASCII, so reading it back as Latin-1 gives the same characters.
    return QString::fromLatin1(json.toUtf8().toBase64());
}

// Each test gets its own freshly started server with the login routes installed, so sessions,
// users and settings never leak between tests; several tests count on that, for example expecting
// exactly one listed session.
class LoginRoutesTest : public RoutesTest {
protected:
    void SetUp() override
    {
        // If the server fails to start, the fatal failure stops SetUp here, and gtest then skips
        // the test body instead of letting it run against a missing server.
        ASSERT_NO_FATAL_FAILURE(startServer());
        // Routes must be installed before the first request, since every helper below talks to
        // them.
        LoginStore::install(*server);
    }

    // Sends one request and wraps the reply; an empty token sends no Cookie at all, which is how
    // tests reach the signed-out (401) answers.
    Answer call(const char* method, const QString& target, const QString& token = {}, const QByteArray& body = {},
                const char* contentType = "application/x-www-form-urlencoded")
    {
        auto c = client();
        httplib::Headers headers;
        if (!token.isEmpty())
            headers.emplace("Cookie", QStringLiteral("fst=%1;mac=00-1A").arg(token).toStdString());
        const std::string path = target.toStdString();
        // Any method other than "POST" is sent as a GET, and the body and content type are then
        // ignored.
        auto res = std::string(method) == "POST" ? c->Post(path, headers, body.toStdString(), contentType) : c->Get(path, headers);
        // The label is the method and path joined by a space, for example "GET /phone/sessions".
        return answer(res, std::string(method) + ' ' + path);
    }

    // A path and query of an address on this server.
    QString local(const QString& address) const
    {
        // Addresses returned by the server are absolute; this turns them back into a target for
        // call(), after checking they point at this server.
        const QUrl url(address);
        // EXPECT rather than ASSERT: a wrong host is reported, but the path is still returned so
        // the test goes on.
        EXPECT_EQ(url.host(), "127.0.0.1");
        EXPECT_EQ(url.port(), server->port());
        // FullyEncoded keeps escapes such as %3D as they are, so a Base64 state in the query
        // reaches the server byte for byte; for example, an absolute "/homePage" address on this
        // server becomes just "/homePage".
        return url.path(QUrl::FullyEncoded) + (url.hasQuery() ? QLatin1Char('?') + url.query(QUrl::FullyEncoded) : QString());
    }

    QString login(const QString& name, const QString& password)
    {
        const QByteArray body = QJsonDocument(QJsonObject{{"userNameOrMobile", name}, {"password", password}}).toJson();
        // Returns the empty string when the reply has no data.token, because toString() on an
        // undefined JSON value yields an empty QString.
        return call("POST", "/api/sys/security/login", {}, body, "application/json").obj()["data"]["token"].toString();
    }

    // Opens a platform page from a template the way the client does and
    // returns the new session.
    QrSession open(const QString& templ, const QString& state, Answer* page = nullptr)
    {
        // The session count is taken first so the session created by this page can be told apart
        // from older ones.
        const int before = int(LoginStore::qrSessions(*server).size());
        QString address = templ;
        // Every "%s" is replaced with the state as raw text, not percent-encoded, so Base64
        // characters such as "=" reach the server unescaped; the templates hold one placeholder
        // each.
        address.replace(QStringLiteral("%s"), state);
        const Answer a = call("GET", local(address));
        EXPECT_EQ(a.status, 200) << a.body.toStdString();
        if (page)
            *page = a;
        const QList<QrSession> sessions = LoginStore::qrSessions(*server);
        // On failure a default QrSession is returned, so the caller's field checks fail visibly
        // instead of reading a missing element.
        if (sessions.size() != before + 1) {
            ADD_FAILURE() << "no new session";
            return {};
        }
        // The newest session is taken to be the last one in the list.
        return sessions.last();
    }

    // Reads only the "status" field of the polling route, for example "waiting", "scanned",
    // "confirmed" or "cancelled".
    QString status(const QString& id) { return call("GET", "/connect/qrstatus/" + id).obj()["status"].toString(); }
};

TEST_F(LoginRoutesTest, ScanTemplatesPointAtThisServerWithOnePlaceholderEach)
{
    const Answer a = call("GET", "/api/show/config/list?type=99");
    ASSERT_TRUE(a.obj()["success"].toBool()) << a.body.toStdString();
    // The configuration travels as JSON text inside data.content.
    ASSERT_TRUE(a.obj()["data"]["content"].isString());
    // The content string is parsed a second time to reach the template fields.
    const QJsonObject content = QJsonDocument::fromJson(a.obj()["data"]["content"].toString().toUtf8()).object();
    const QString origin = server->origin();
    const QString wx = content["wxScanUrl"].toString();
    const QString qq = content["qqScanUrl"].toString();
    EXPECT_EQ(wx, LoginStore::wxTemplate(*server));
    EXPECT_EQ(qq, LoginStore::qqTemplate(*server));
    // The callback address is percent-encoded once inside redirect_uri; the state placeholder is
    // last in the WeChat template but sits before redirect_uri in the QQ one.
    EXPECT_EQ(wx, origin + "/connect/qrconnect?appid=vqdemo&redirect_uri="
                  + QUrl::toPercentEncoding(origin + "/sys/security/we_chat_call_back")
                  + "&response_type=code&scope=snsapi_login&state=%s");
    EXPECT_EQ(qq, origin + "/oauth2.0/authorize?client_id=vqdemo&response_type=code&state=%s&redirect_uri="
                  + QUrl::toPercentEncoding(origin + "/api/sys/security/qq_call_back"));
    // Exactly one placeholder each, since open() replaces every occurrence.
    EXPECT_EQ(wx.count("%s"), 1);
    EXPECT_EQ(qq.count("%s"), 1);

    ScanConfig config;
    config.wx = QStringLiteral("https://example.invalid/wx?state=%s");
    config.omitQq = true;
    // With omitQq set, the QQ key is left out of the content entirely, rather than sent empty, as
    // the comparison below shows.
    LoginStore::setScanConfig(*server, config);
    const QJsonObject changed =
        QJsonDocument::fromJson(call("GET", "/api/show/config/list?type=99").obj()["data"]["content"].toString().toUtf8()).object();
    EXPECT_EQ(changed, QJsonObject({{"wxScanUrl", "https://example.invalid/wx?state=%s"}}));
}

TEST_F(LoginRoutesTest, WechatPhoneFlowSignsInTheConfirmingUser)
{
    Answer page;
    // A token number whose state ends in Base64 padding: the "=" travels raw.
    const QString state = stateFor("6F9619FF-8B86-D011-B42D-00C04FC964");
    ASSERT_TRUE(state.endsWith('='));
    const QrSession session = open(LoginStore::wxTemplate(*server), state, &page);
    EXPECT_EQ(session.way, "wx");
    EXPECT_EQ(session.tokenNum, "6F9619FF-8B86-D011-B42D-00C04FC964");
    EXPECT_EQ(session.state, state);
    EXPECT_EQ(session.status, "waiting");

    EXPECT_TRUE(page.contentType.startsWith("text/html"));
    // The page refers to its QR picture by the session id, so the picture route needs no other
    // state.
    EXPECT_TRUE(page.body.contains("<img class=\"qrcode\" src=\"/connect/qrcode/" + session.id.toUtf8() + "\""));
    EXPECT_TRUE(page.body.contains("<div id=\"wx_after_scan\" style=\"display:none\""));
    EXPECT_TRUE(page.body.contains("<div id=\"wx_after_cancel\" style=\"display:none\""));
    EXPECT_TRUE(page.body.contains("/connect/qrstatus/"));
    const Answer picture = call("GET", "/connect/qrcode/" + session.id);
    EXPECT_EQ(picture.contentType, "image/png");
    // These eight bytes are the standard PNG file signature.
    EXPECT_TRUE(picture.body.startsWith("\x89PNG\r\n\x1a\n"));

    // The phone page's own routes.
    EXPECT_TRUE(call("GET", "/phone").body.contains("/phone/act"));
    const Answer listed = call("GET", "/phone/sessions");
    // Only one session exists, because the fixture starts a fresh server for each test.
    ASSERT_EQ(listed.array.size(), 1);
    EXPECT_EQ(listed.array[0].toObject(), QJsonObject({{"id", session.id}, {"way", "wx"},
                                                       {"tokenNum", session.tokenNum}, {"status", "waiting"}}));

    EXPECT_EQ(status(session.id), "waiting");
    // The phone page posts a form body; "scan" moves the session from waiting to scanned.
    EXPECT_EQ(call("POST", "/phone/act", {}, "id=" + session.id.toUtf8() + "&action=scan&user=member").obj()["ok"], true);
    EXPECT_EQ(status(session.id), "scanned");
    // There is no redirect until the session is confirmed.
    EXPECT_EQ(call("GET", "/connect/qrstatus/" + session.id).obj()["redirect"].toString(), "");
    // An unknown user is refused with 400 and leaves the session at "scanned", so it can still be
    // confirmed.
    const Answer unknownUser = call("POST", "/phone/act", {}, "id=" + session.id.toUtf8() + "&action=confirm&user=nobody");
    EXPECT_EQ(unknownUser.status, 400);
    EXPECT_EQ(status(session.id), "scanned");
    EXPECT_EQ(call("POST", "/phone/act", {}, "id=" + session.id.toUtf8() + "&action=confirm&user=member").obj()["ok"], true);

    const QJsonObject confirmed = call("GET", "/connect/qrstatus/" + session.id).json;
    EXPECT_EQ(confirmed["status"].toString(), "confirmed");
    const QUrl redirect(confirmed["redirect"].toString());
    EXPECT_EQ(redirect.path(), "/sys/security/we_chat_call_back");
    // The state comes back unchanged in the redirect, padding included.
    EXPECT_EQ(QUrlQuery(redirect).queryItemValue("state", QUrl::FullyDecoded), state);

    // Not yet bound: the token number signs nobody in.
    const QString oauth = "/api/user/oauthLoginToken?oauthLoginValue=" + session.tokenNum;
    // Until the callback is followed, the token number is bound to nobody and yields an empty
    // token.
    EXPECT_EQ(call("GET", oauth).obj()["data"]["token"].toString(), "");

    // Following the callback binds the token number to the confirming user and sends the browser
    // on to /homePage.
    const Answer callback = call("GET", local(redirect.toString(QUrl::FullyEncoded)));
    EXPECT_EQ(callback.status, 302);
    EXPECT_EQ(callback.location, server->origin() + "/homePage");
    EXPECT_EQ(call("GET", local(callback.location)).status, 200);

    const QString token = call("GET", oauth).obj()["data"]["token"].toString();
    EXPECT_EQ(SessionStore::userOfToken(*server, token), "member");

    // The code served its one callback.
    EXPECT_EQ(call("GET", local(redirect.toString(QUrl::FullyEncoded))).status, 400);
}

// A binding page's state names the account to bind; the confirmation is
// committed only by that account's own session.
TEST_F(LoginRoutesTest, BindingIsCommittedOnlyForTheAccountTheStateNames)
{
    // Same shape as stateFor, with two more fields naming the binding type and the account id.
    auto bindState = [](const QString& tokenNum, const char* bindType, const char* userId) {
        const QString json = QStringLiteral("{\"tokenNum\":\"%1\",\"isPc\":true,\"pcVersion\":\"1.0.0.1\",\"mac\":\"m\","
                                            "\"bindType\":\"%2\",\"userId\":\"%3\"}")
                                 .arg(tokenNum, QLatin1String(bindType), QLatin1String(userId));
        return QString::fromLatin1(json.toUtf8().toBase64());
    };
    // Confirms the page on the phone as `phoneUser` and follows the callback.
    auto confirm = [&](const QString& templ, const QString& state) {
        const QrSession session = open(templ, state);
        EXPECT_TRUE(LoginStore::phoneAct(*server, session.id, PhoneAction::Confirm, QStringLiteral("demo")));
        const QUrl redirect(call("GET", "/connect/qrstatus/" + session.id).obj()["redirect"].toString());
        // The callback is followed so that the binding request is recorded before relation() asks
        // about it.
        EXPECT_EQ(call("GET", local(redirect.toString(QUrl::FullyEncoded))).status, 302);
        return session.tokenNum;
    };
    const QString member = login("member", "member123");
    const QString demo = login("demo", "demo123");
    // The session cookie decides whose binding is checked; the answer's oauthRelResp.status is
    // "ok" or "fail".
    auto relation = [&](const QString& tokenNum, const QString& session) {
        const Answer a = call("GET", "/api/user/oauthLoginToken?oauthLoginValue=" + tokenNum, session);
        return a.obj()["data"]["oauthRelResp"]["status"].toString();
    };
    auto infos = [&](const QString& session) {
        return call("GET", "/api/user/userInfo", session).obj()["data"]["userOauthInfos"].toString();
    };

    // A state naming member, committed by demo's session: refused, and the
    // binding is not taken by a QR sign-in either.
    const QString forged = confirm(LoginStore::qqTemplate(*server), bindState("B-1", "01", "10002"));
    EXPECT_EQ(relation(forged, demo), "fail");
    EXPECT_FALSE(infos(demo).contains("\"QQ\""));
    EXPECT_FALSE(infos(member).contains("\"QQ\""));
    // Without a session nothing is committed either.
    EXPECT_EQ(call("GET", "/api/user/oauthLoginToken?oauthLoginValue=" + forged).obj()["code"].toString(), "401");

    // The account's own session commits it, once.
    const QString own = confirm(LoginStore::wxTemplate(*server), bindState("B-2", "02", "10002"));
    // Member's own session commits the binding; the bound entry then shows the phone user's
    // nickname, "demo".
    EXPECT_EQ(relation(own, member), "ok");
    const QJsonArray bound = QJsonDocument::fromJson(infos(member).toUtf8()).array();
    ASSERT_EQ(bound.size(), 1);
    EXPECT_EQ(bound[0].toObject()["source"].toString(), "50");
    EXPECT_EQ(bound[0].toObject()["nickName"].toString(), "demo");
    // Asking a second time fails, so each binding is committed only once.
    EXPECT_EQ(relation(own, member), "fail");
}

TEST_F(LoginRoutesTest, QqPageRedirectsToItsCallbackWithCodeAndState)
{
    Answer page;
    const QrSession session = open(LoginStore::qqTemplate(*server), stateFor("QQ-GUID"), &page);
    EXPECT_EQ(session.way, "qq");
    EXPECT_TRUE(page.body.contains("src=\"/connect/qrcode/" + session.id.toUtf8() + "\""));
    ASSERT_TRUE(LoginStore::phoneAct(*server, session.id, PhoneAction::Confirm, "demo"));
    // The redirect is read straight from the store instead of polling the status route.
    const QUrl redirect(LoginStore::qrSessions(*server).last().redirect);
    // RemoveQuery strips code and state, leaving only the callback address to compare.
    EXPECT_EQ(redirect.toString(QUrl::RemoveQuery), server->origin() + "/api/sys/security/qq_call_back");
    EXPECT_EQ(call("GET", local(redirect.toString(QUrl::FullyEncoded))).location, server->origin() + "/homePage");
    const QString token = call("GET", "/api/user/oauthLoginToken?oauthLoginValue=QQ-GUID").obj()["data"]["token"].toString();
    EXPECT_EQ(SessionStore::userOfToken(*server, token), "demo");
}

TEST_F(LoginRoutesTest, CallbacksAndPagesRefuseWhatThePhoneDidNotConfirm)
{
    // A session the phone cancelled cannot be confirmed any more.
    const QrSession cancelled = open(LoginStore::wxTemplate(*server), stateFor("C-1"));
    // Cancel needs no user argument.
    EXPECT_TRUE(LoginStore::phoneAct(*server, cancelled.id, PhoneAction::Cancel));
    EXPECT_EQ(status(cancelled.id), "cancelled");
    // Once cancelled, a confirmation is refused, and an unknown id is refused too.
    EXPECT_FALSE(LoginStore::phoneAct(*server, cancelled.id, PhoneAction::Confirm, "demo"));
    EXPECT_FALSE(LoginStore::phoneAct(*server, "no-such-id", PhoneAction::Scan));

    const QrSession wx = open(LoginStore::wxTemplate(*server), stateFor("W-1"));
    ASSERT_TRUE(LoginStore::phoneAct(*server, wx.id, PhoneAction::Confirm, "demo"));
    const QUrlQuery good(QUrl(LoginStore::qrSessions(*server).last().redirect));
    const QString code = good.queryItemValue("code");
    // The decoded state is percent-encoded again so that "=", "+" and "/" survive inside the
    // target queries below.
    const QString state = QString::fromLatin1(QUrl::toPercentEncoding(good.queryItemValue("state", QUrl::FullyDecoded)));
    // The order matters: "after a refusal" uses the valid code with its right state and still
    // expects 400, because the "other state" row before it already spent that code.
    const struct {
        const char* what;
        QString target;
    } bad[] = {
        {"no code", "/sys/security/we_chat_call_back?state=" + state},
        {"unknown code", "/sys/security/we_chat_call_back?code=0123&state=" + state},
        {"other state", "/sys/security/we_chat_call_back?code=" + code + "&state=" + stateFor("W-2")},
        // A refused try spends the code as well.
        {"after a refusal", "/sys/security/we_chat_call_back?code=" + code + "&state=" + state},
        {"state not Base64 JSON", "/api/sys/security/qq_call_back?code=x&state=%3Cscript%3E"},
        {"foreign redirect_uri", "/connect/qrconnect?appid=vqdemo&redirect_uri=https%3A%2F%2Fevil.invalid%2Fsys%2Fsecurity%2Fwe_chat_call_back&state=x"},
    };
    // Each bad request must get 400 and must not carry the script tag in its body.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        const Answer a = call("GET", c.target);
        EXPECT_EQ(a.status, 400);
        EXPECT_FALSE(a.body.contains("<script>"));
    }
    // W-1 was never bound, since no callback succeeded.
    EXPECT_EQ(call("GET", "/api/user/oauthLoginToken?oauthLoginValue=W-1").obj()["data"]["token"].toString(), "");

    // A state that does not decode still opens a page (a template without
    // "%s" is used as it is), but its confirmation binds nothing.
    Answer page;
    // A state that is not Base64 JSON gives an empty token number, and the page must not echo the
    // injected text.
    const QrSession odd = open(LoginStore::wxTemplate(*server), "\"><script>alert(1)</script>", &page);
    EXPECT_EQ(odd.tokenNum, "");
    EXPECT_FALSE(page.body.contains("alert(1)"));
}

TEST_F(LoginRoutesTest, ConversionsAnswerFalseForTheSetPollsThenTrueAndClearTheFlag)
{
    // The first demo user is copied with both refresh flags set and added again before signing in
    // as "demo".
    UserSpec user = SessionStore::demoUsers()[0];
    user.refreshContentEncode = true;
    user.refreshContentPinyin = true;
    ASSERT_TRUE(SessionStore::addUser(*server, user));
    const QString token = login("demo", "demo123");
    // The poll counts set how many result polls answer false before one answers true.
    LoginStore::setDecoderPolls(*server, "demo", 2);
    LoginStore::setPinyinPolls(*server, "demo", 1);

    const struct {
        const char* start;
        const char* result;
        const char* flag;
        int polls;
    } pairs[] = {
        {"/api/user/refreshContentDecoder", "/api/user/getRefreshContentDecoderResult", "refreshContentEncode", 2},
        {"/api/user/refreshContentPinyin", "/api/user/getRefreshContentPinyinResult", "refreshContentPinyin", 1},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.start);
        // A result request without a session is refused with code "401".
        EXPECT_EQ(call("GET", QString::fromLatin1(p.result) + "?r=1").obj()["code"].toString(), "401");
        EXPECT_EQ(call("GET", QString::fromLatin1(p.start) + "?r=12", token).obj()["code"].toString(), "200");
        EXPECT_TRUE(call("GET", "/api/user/userInfo", token).obj()["data"][p.flag].toBool());
        QList<QJsonValue> answers;
        // Polls are made polls+1 times; for the decoder, with 2 polls, the expected answers are
        // false, false, true.
        for (int i = 0; i <= p.polls; ++i)
            answers << call("GET", QString::fromLatin1(p.result) + "?r=7", token).obj()["data"];
        QList<QJsonValue> expected(p.polls, QJsonValue(false));
        expected << QJsonValue(true);
        EXPECT_EQ(answers, expected);
        // The poll that answers true also clears the user's flag.
        EXPECT_FALSE(call("GET", "/api/user/userInfo", token).obj()["data"][p.flag].toBool());
        // A new start counts the polls again.
        call("GET", QString::fromLatin1(p.start), token);
        EXPECT_EQ(call("GET", QString::fromLatin1(p.result), token).obj()["data"], QJsonValue(false));
    }
}

TEST_F(LoginRoutesTest, AdvertisementRowAndPicture)
{
    // The doubled slash and the query string make no difference to the answer.
    for (const char* path : {"/api//ad/getTargetAd?r=5", "/api/ad/getTargetAd"}) {
        SCOPED_TRACE(path);
        const Answer a = call("POST", path);
        EXPECT_EQ(a.obj()["data"].toArray(),
                  QJsonArray({QJsonObject{{"id", 1}, {"img", server->origin() + "/ad/picture.png"},
                                          {"link", server->origin() + "/homePage"}}}));
    }
    const Answer builtIn = call("GET", "/ad/picture.png");
    EXPECT_EQ(builtIn.contentType, "image/png");
    EXPECT_TRUE(builtIn.body.startsWith("\x89PNG"));

    AdSettings ad;
    ad.picture = "GIF89a-not-really";
    ad.contentType = "image/gif";
    ad.link = QStringLiteral("https://example.invalid/promo");
    LoginStore::setAd(*server, ad);
    EXPECT_EQ(call("POST", "/api/ad/getTargetAd").obj()["data"][0]["link"].toString(), ad.link);
    const Answer set = call("GET", "/ad/picture.png");
    EXPECT_EQ(set.contentType, "image/gif");
    EXPECT_EQ(set.body, ad.picture);

    // errorPage makes the picture route answer 500 with an HTML body.
    ad.errorPage = true;
    LoginStore::setAd(*server, ad);
    const Answer error = call("GET", "/ad/picture.png");
    EXPECT_EQ(error.status, 500);
    EXPECT_TRUE(error.contentType.startsWith("text/html"));

    // When the ad is not offered, the row list is empty rather than missing.
    ad.offered = false;
    LoginStore::setAd(*server, ad);
    EXPECT_EQ(call("POST", "/api/ad/getTargetAd").obj()["data"].toArray(), QJsonArray());

    // A slow picture: a new setting ends the wait, so tests need not sit it out.
    LoginStore::setAd(*server, AdSettings{.delayMs = 60000});
    QElapsedTimer clock;
    clock.start();
    // The request runs on its own thread so the test can change the settings while it waits.
    auto slow = std::async(std::launch::async, [this] { return call("GET", "/ad/picture.png"); });
    // After 300 ms the request must still be pending, which shows the delay is in effect.
    EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    LoginStore::setAd(*server, AdSettings{});
    EXPECT_EQ(slow.get().status, 200);
    // Finishing well under 30 s shows the new setting ended the wait, not the 60 s delay.
    EXPECT_LT(clock.elapsed(), 30000);
}

TEST_F(LoginRoutesTest, UpdateCheckAndOperationLog)
{
    const Answer none = call("POST", "/api/sys/security/checkNeedUpdate?r=1", {}, "version=1.0.0.1&mac=00-1A");
    EXPECT_EQ(none.obj()["code"].toString(), "200");
    EXPECT_FALSE(none.obj()["data"]["needUpdate"].toBool());

    // The fields of the offer come back exactly as given: needUpdate, version, toVersion and
    // silentUpdate.
    LoginStore::setUpdateReply(*server, LoginStore::updateOffer(true, "1.3.0.0", 2, "1"));
    const QJsonObject offer = call("POST", "/api/sys/security/checkNeedUpdate").obj()["data"].toObject();
    EXPECT_EQ(offer, QJsonObject({{"needUpdate", true}, {"version", "1.3.0.0"}, {"toVersion", 2}, {"silentUpdate", "1"}}));

    const QByteArray batch = R"({"operationLogList":[{"type":"110001"}]})";
    EXPECT_EQ(call("POST", "/api/operation/log/add?r=3", {}, batch, "application/json").obj()["code"].toString(), "200");
    // The raw body is kept as it was sent, and its rows are also kept parsed.
    EXPECT_EQ(LoginStore::operationLogBodies(*server), QList<QByteArray>{batch});
    EXPECT_EQ(LoginStore::operationLogRows(*server), (QList<QJsonObject>{QJsonObject{{"type", "110001"}}}));
    // A body that is no batch is refused and not recorded.
    for (const QByteArray& bad : {QByteArray(R"({"operationLogList":[{"type":"1"})"), QByteArray("[]"), QByteArray("")}) {
        EXPECT_EQ(call("POST", "/api/operation/log/add", {}, bad, "application/json").status, 400);
    }
    EXPECT_EQ(LoginStore::operationLogBodies(*server).size(), 1);
}

TEST_F(LoginRoutesTest, ShowConfigTypesAnswerWithoutSignInAsSetAndTheDemoSeed)
{
    // Nothing set: data null (99 keeps its templates).
    for (int type : {2, 4, 6, 7, 1087}) {
        const Answer a = call("GET", QStringLiteral("/api/show/config/list?type=%1").arg(type));
        EXPECT_EQ(a.status, 200);
        EXPECT_TRUE(a.obj()["success"].toBool());
        EXPECT_TRUE(a.obj()["data"].isNull()) << type;
    }
    LoginStore::setShowConfig(*server, 7, "[]");
    EXPECT_EQ(call("GET", "/api/show/config/list?type=7").obj()["data"], QJsonArray());
    // An empty value returns the type to a null data field.
    LoginStore::setShowConfig(*server, 7, {});
    EXPECT_TRUE(call("GET", "/api/show/config/list?type=7").obj()["data"].isNull());

    LoginStore::seedDemoConfig(*server);
    const QJsonArray notices = call("GET", "/api/show/config/list?type=2").obj()["data"].toArray();
    ASSERT_EQ(notices.size(), 2);
    // The second seeded notice contains a CRLF line break.
    EXPECT_TRUE(notices[1]["content"].toString().contains("\r\n"));
    // These types carry their settings as JSON text in data.content, parsed here into an object.
    auto content = [&](int type) {
        const QString text = call("GET", QStringLiteral("/api/show/config/list?type=%1").arg(type)).obj()["data"]["content"].toString();
        return QJsonDocument::fromJson(text.toUtf8()).object();
    };
    EXPECT_TRUE(content(4)["url"].toString().startsWith(server->origin()));
    EXPECT_TRUE(content(6)["hturl"].toString().startsWith(server->origin()));
    const QJsonObject contact = content(1087);
    EXPECT_FALSE(contact["mobile"].toString().isEmpty());
    EXPECT_FALSE(contact["qqTip"].toString().isEmpty());
    EXPECT_TRUE(contact["qqUrl"].toString().startsWith("https://"));
    // The two pictures are served as PNG files.
    for (const char* key : {"workWxPng", "workWxQrCodePng"}) {
        // The picture addresses are absolute and point at this server, so local() turns them into
        // targets.
        const Answer picture = call("GET", local(contact[key].toString()));
        EXPECT_EQ(picture.status, 200);
        EXPECT_EQ(picture.contentType, "image/png");
        EXPECT_TRUE(picture.body.startsWith("\x89PNG"));
    }
    // Pictures set by a test, and the faults of failNext.
    LoginStore::setContactPicture(*server, "x.png", "not really a png", "image/png");
    EXPECT_EQ(call("GET", "/kefu/x.png").body, "not really a png");
    Failure missing;
    missing.kind = FailureKind::Status;
    missing.status = 404;
    // failNext affects only the next request to that path: the one after it gets 200 again.
    server->failNext("/kefu/x.png", missing);
    EXPECT_EQ(call("GET", "/kefu/x.png").status, 404);
    EXPECT_EQ(call("GET", "/kefu/x.png").status, 200);
}

} // namespace
