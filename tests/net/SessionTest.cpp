// The API client's session routines, the blocking call and the habit row,
// against the local API server's session routes.

#include "LocalApiTest.h"
#include "data/FlookupDM.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "data/JsonTables.h"
#include "core/Logger.h"
#include "TestEnv.h"
#include "core/TextHelpers.h"
#include "data/UserHabits.h"
#include "DevServer.h"
#include "SessionApi.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

using devserver::DevServer;
using devserver::Failure;
using devserver::FailureKind;
using devserver::SessionStore;
using devserver::UserSpec;

namespace {

// SetUp asserts that the environment's MacAddress equals this value, since request bodies and
// cookies below are compared with it.
const QString kMac = QStringLiteral("00-1A-2B-3C-4D-5E");
// The generic text that many failures below show, either as a notice (ShowMsg) or inside a dialog.
const QString kNotice = QStringLiteral("服务器连接异常,请稍候重试");

QStringList habitColumns()
{
    // Parses the habit spec and returns its column names in spec order. The save test compares the
    // upload's key order with this list.
    std::vector<FieldDef> fields;
    ParseFieldSpec(QString::fromLatin1(kPcUserHabitsSpec), fields);
    QStringList names;
    for (const FieldDef& f : fields)
        names << f.name;
    return names;
}

// Lets queued jobs (notices, the exchange viewer, late wake-ups) run.
struct SessionTest : LocalApiTest {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        ASSERT_EQ(MacAddress, kMac);
        // Starts each test with no token, no user and the two habit-driven globals at their
        // neutral values.
        resetSession();
    }

    void TearDown() override
    {
        // Undoes what the debug-view test installs, so no viewer or debug mode outlives it.
        SetHttpMessageViewer(nullptr);
        DebugMode = false;
        resetSession();
        LocalApiTest::TearDown();
    }

    void resetSession()
    {
        session.reset();
        UniversalAttach = false;
        // GetUserInfi sets UniversalAttach and HotkeyMode from the habit row, so both must be
        // reset between tests.
        HotkeyMode = 0;
    }

    QList<devserver::RecordedRequest> to(const char* route) const
    {
        return server.requestsTo(QStringLiteral("/api/") + QLatin1String(route));
    }

    QStringList dialogs() const
    {
        // Collects only ShowMsgDialog calls, each as seven '|'-joined fields: title, text, image
        // index, captions, sub-message, style and kinds.
        QStringList out;
        for (const auto& c : sink.calls()) {
            if (c.function == "ShowMsgDialog")
                out << QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                           .arg(c.title, c.text)
                           .arg(c.imageIndex)
                           .arg(c.captions, c.subMsg)
                           .arg(c.style)
                           .arg(c.kinds);
        }
        return out;
    }

    // The expected form of a plain dialog: title Velquora, image 0, the two captions, no
    // sub-message, style 0 and kinds 1.
    static QString dialog(const QString& text) { return QStringLiteral("Velquora|%1|0|取消,确定||0|1").arg(text); }
};

TEST_F(SessionTest, SignInStoresTheTokenAndLoadsTheUser)
{
    ASSERT_TRUE(UserSignIn("demo", "demo123"));
    EXPECT_EQ(SessionStore::userOfToken(server, session.token), "demo");

    const auto login = to("sys/security/login");
    ASSERT_EQ(login.size(), 1);
    // The body must match exactly, key order included: the name or mobile, the password, isPc
    // true, the app version and the MAC.
    EXPECT_EQ(QString::fromUtf8(login[0].body),
              QStringLiteral("{\"userNameOrMobile\":\"demo\",\"password\":\"demo123\",\"isPc\":true,\"pcVersion\":\"%1\","
                             "\"mac\":\"%2\"}")
                  .arg(AppVersion, kMac));
    EXPECT_FALSE(login[0].queryValue("r").isEmpty());
    const auto info = to("user/userInfo");
    ASSERT_EQ(info.size(), 1);
    // After sign-in, user info is requested with the cookie "fst=<token>;mac=<MAC>".
    EXPECT_EQ(info[0].header("Cookie"), ("fst=" + session.token + ";mac=" + kMac).toUtf8());

    EXPECT_EQ(session.user.userNo_Login, "demo");
    EXPECT_EQ(session.user.userpw, "demo123");
    // A long numeric id beyond double precision must come back as its exact digits.
    EXPECT_EQ(session.user.userId, "9007199254740993");
    EXPECT_EQ(session.user.userNo, "VQ0001");
    EXPECT_EQ(session.user.userNo_mobile, "13800000001");
    EXPECT_EQ(session.user.roleCode, "admin");
    EXPECT_TRUE(session.user.bTeam);
    EXPECT_TRUE(session.user.bTeam_Edit);
    EXPECT_EQ(session.user.allPermissions, QStringList({"/CHAT/QUERY", "/CHAT/OPERATION", "/ENTERPRISE/CHAT/QUERY",
                                                       "/ENTERPRISE/CHAT/OPERATION"}));
    EXPECT_TRUE(session.user.bBindWeChat);
    EXPECT_EQ(session.user.sBindWeChatNickName, "演示微信");
    EXPECT_EQ(session.user.WechatOauthInfoId, "7001");
    EXPECT_FALSE(session.user.bBindQQ);
    // Loading the user also builds the 50-column habit table. The sign-in raises no message of any
    // kind.
    EXPECT_EQ(dm.UserHabitData.FieldCount(), 50);
    EXPECT_EQ(sink.callCount(), 0);

    // The mobile number signs in too.
    ASSERT_TRUE(UserSignIn("13800000002", "member123"));
    EXPECT_EQ(SessionStore::userOfToken(server, session.token), "member");
    EXPECT_TRUE(session.user.bTeam);
    EXPECT_FALSE(session.user.bTeam_Edit);
}

TEST_F(SessionTest, FailedSignInsLeaveNoToken)
{
    const struct {
        const char* name;
        std::function<void(DevServer&)> prepare;
        QStringList dialogs;
        QStringList notices;
    } cases[] = {
        {"wrong password", [](DevServer&) {}, {dialog("用户名或密码错误")}, {}},
        {"code 200 without a token",
         [](DevServer& s) {
             s.failNext("/api/sys/security/login",
                        Failure{FailureKind::Status, 200, R"({"code":"200","data":{},"message":"ok"})"});
         },
         {}, {kNotice}},
        {"empty data", [](DevServer& s) { s.failNext("/api/sys/security/login", Failure{FailureKind::EmptyData}); },
         {}, {kNotice}},
        {"not signed in",
         [](DevServer& s) { s.failNext("/api/sys/security/login", Failure{FailureKind::NotSignedIn}); }, {}, {kNotice}},
        {"truncated JSON",
         [](DevServer& s) {
             s.failNext("/api/sys/security/login", Failure{FailureKind::Status, 200, R"({"code":"200","data":{"tok)"});
         },
         {}, {kNotice}},
        {"not an object",
         [](DevServer& s) { s.failNext("/api/sys/security/login", Failure{FailureKind::Status, 200, "\"200\""}); },
         {}, {kNotice}},
        {"binary",
         [](DevServer& s) {
             s.failNext("/api/sys/security/login",
                        Failure{FailureKind::Status, 200, QByteArray("\x1f\x8b\x08\x00\xff\xfe\x00\x01", 8)});
         },
         {}, {kNotice}},
        {"50 MB",
         [](DevServer& s) {
             Failure huge{FailureKind::Huge};
             huge.hugeBytes = 50 * 1024 * 1024;
             s.failNext("/api/sys/security/login", huge);
         },
         {}, {kNotice}},
        {"errorCode 500: one box, with the server's text",
         [](DevServer& s) {
             Failure f{FailureKind::ErrorCode500};
             f.message = QStringLiteral("账号已冻结");
             s.failNext("/api/sys/security/login", f);
         },
         {}, {QStringLiteral("账号已冻结")}},
        {"errorCode 500 without a text",
         [](DevServer& s) {
             s.failNext("/api/sys/security/login",
                        Failure{FailureKind::Status, 200, R"({"errorCode":"500","msg":""})"});
         },
         {}, {kNotice}},
        {"success false without a message",
         [](DevServer& s) {
             s.failNext("/api/sys/security/login",
                        Failure{FailureKind::Status, 200, R"({"code":"500","message":"","success":false})"});
         },
         {dialog(kNotice)}, {}},
        {"server down", [](DevServer& s) { s.stop(); }, {}, {kNotice}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        server.clearRequests();
        // A token of an earlier session must not pass for this one.
        session.token = "0123456789abcdef0123456789abcdef";
        c.prepare(server);

        EXPECT_FALSE(UserSignIn("demo", "wrong"));
        EXPECT_EQ(session.token, "");
        // A failed sign-in must never go on to request user information.
        EXPECT_TRUE(to("user/userInfo").isEmpty());
        EXPECT_EQ(dialogs(), c.dialogs);
        // Notices are checked only after settle, since per the fixture's comment they run as
        // queued jobs.
        settle();
        QStringList notices;
        for (const auto& call : sink.calls()) {
            if (call.function == "ShowMsg")
                notices << call.text;
        }
        EXPECT_EQ(notices, c.notices);
    }
}

TEST_F(SessionTest, UserInformationFailuresSayOneThing)
{
    Failure errorCode{FailureKind::ErrorCode500};
    errorCode.message = QStringLiteral("用户信息异常");
    Failure refused{FailureKind::SuccessFalse};
    refused.message = QStringLiteral("请重新登录");
    const struct {
        const char* name;
        Failure failure;
        QStringList dialogs;
        QStringList notices;
    } cases[] = {
        {"errorCode 500", errorCode, {}, {QStringLiteral("用户信息异常")}},
        {"not signed in", Failure{FailureKind::NotSignedIn}, {dialog(kNotice)}, {}},
        {"truncated", Failure{FailureKind::Status, 200, R"({"code":"200","da)"}, {dialog(kNotice)}, {}},
        {"success false", refused, {dialog(QStringLiteral("请重新登录"))}, {}},
        {"500", Failure{FailureKind::Http500Empty}, {}, {kNotice}},
    };
    // One token is issued for all cases; each case fails just the next user-info request.
    session.token = SessionStore::issueToken(server, QStringLiteral("demo"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        // Depending on the failure kind, a case expects either a dialog or a notice: errorCode 500
        // and HTTP 500 give a notice, the rest a dialog.
        server.failNext("/api/user/userInfo", c.failure);
        GetUserInfi();
        settle();
        EXPECT_EQ(dialogs(), c.dialogs);
        QStringList notices;
        for (const auto& call : sink.calls()) {
            if (call.function == "ShowMsg")
                notices << call.text;
        }
        EXPECT_EQ(notices, c.notices);
    }
}

TEST_F(SessionTest, UserInformationSetsRightsBindingsAndHabits)
{
    const QByteArray habits = R"({"FontSize":"12","Show_Tip":"1","SorptionApp_100":"1","hotKeySetup":"2","Order_gn":"b,a"})";
    // Builds a local habit row with FontSize 14, SorptionApp_100 "1" and hotKeySetup "3". The "no
    // habits" case expects these to survive.
    auto withHabitRow = [](TFlookupDM& d) {
        RebuildDataSet(d.UserHabitData, QString::fromLatin1(kPcUserHabitsSpec));
        d.UserHabitData.Append();
        d.UserHabitData.FieldByName("FontSize").SetText("14");
        d.UserHabitData.FieldByName("SorptionApp_100").SetText("1");
        d.UserHabitData.FieldByName("hotKeySetup").SetText("3");
        d.UserHabitData.Post();
    };
    // Checks that the sent habits were applied: FontSize 12, Order_gn "b,a", UniversalAttach on
    // and HotkeyMode 2. Show_Tip reads "0" although "1" was sent.
    auto habitsAsSent = [] {
        const PcUserHabits h = ReadPcUserHabits();
        EXPECT_TRUE(h.hasRow);
        EXPECT_EQ(h.FontSize, 12);
        EXPECT_EQ(h.Order_gn, "b,a");
        EXPECT_EQ(h.Show_Tip, "0"); // the first-run tip is marked as seen
        EXPECT_TRUE(UniversalAttach);
        EXPECT_EQ(HotkeyMode.load(), 2);
    };
    const auto noRights = QStringList();

    // Per case: user adjusts the server's user, prepare may change the local data module or the
    // server, check inspects the result, and dialogs defaults to none.
    const struct {
        const char* name;
        std::function<void(UserSpec&)> user;
        std::function<void(TFlookupDM&, DevServer&)> prepare;
        std::function<void()> check;
        QStringList dialogs = {};
    } cases[] = {
        {"team query right only",
         [](UserSpec& u) { u.permissions = {"/chat/query", "/enterprise/chat/query"}; }, {},
         [this] {
             EXPECT_TRUE(session.user.bTeam);
             EXPECT_FALSE(session.user.bTeam_Edit);
             // Permission paths come back upper-cased. A query right gives bTeam, and only an
             // operation right gives bTeam_Edit.
             EXPECT_EQ(session.user.allPermissions, QStringList({"/CHAT/QUERY", "/ENTERPRISE/CHAT/QUERY"}));
         }},
        {"team operation right",
         [](UserSpec& u) { u.permissions = {"/enterprise/chat/operation"}; }, {},
         [this] {
             EXPECT_TRUE(session.user.bTeam);
             EXPECT_TRUE(session.user.bTeam_Edit);
         }},
        {"team switched off",
         [](UserSpec& u) {
             u.permissions = {"/enterprise/chat/query", "/enterprise/chat/operation"};
             // An offEnterpriseFlag of "1" turns both team flags off, yet the two permissions are
             // still listed.
             u.offEnterpriseFlag = "1";
         },
         {},
         [this] {
             EXPECT_FALSE(session.user.bTeam);
             EXPECT_FALSE(session.user.bTeam_Edit);
             EXPECT_EQ(session.user.allPermissions.size(), 2);
         }},
        {"paths written with escaped slashes",
         [](UserSpec& u) {
             u.permissions = {"/enterprise/chat/operation", "/library/edit"};
             u.escapeSlashes = true;
         },
         {},
         [this] {
             EXPECT_TRUE(session.user.bTeam_Edit);
             EXPECT_EQ(session.user.allPermissions, QStringList({"/ENTERPRISE/CHAT/OPERATION", "/LIBRARY/EDIT"}));
         }},
        {"permissions that are no list",
         [](UserSpec&) {},
         [](TFlookupDM&, DevServer& s) {
             // A permission list sent as one string, not an array, yields no rights and no team
             // flags. The other fields are still read.
             s.failNext("/api/user/userInfo",
                        Failure{FailureKind::Status, 200,
                                devserver::Envelope("200",
                                                    R"({"userId":7,"userCode":"C7","allPermissions":"/enterprise/chat/operation","offEnterpriseFlag":"0"})",
                                                    "success")});
         },
         [&] {
             EXPECT_EQ(session.user.userNo, "C7");
             EXPECT_FALSE(session.user.bTeam);
             EXPECT_FALSE(session.user.bTeam_Edit);
             EXPECT_EQ(session.user.allPermissions, noRights);
         }},
        {"WeChat and QQ bound",
         [](UserSpec& u) {
             // Binding is decided by the source value: "50" sets the WeChat fields and "QQ" sets
             // the QQ fields.
             u.userOauthInfos = R"([{"source":"50","nickName":"微信号","oauthInfoId":"11"},)"
                                R"({"source":"QQ","nickName":"企鹅","oauthInfoId":"12"}])";
         },
         {},
         [this] {
             EXPECT_TRUE(session.user.bBindWeChat);
             EXPECT_EQ(session.user.sBindWeChatNickName, "微信号");
             EXPECT_EQ(session.user.WechatOauthInfoId, "11");
             EXPECT_TRUE(session.user.bBindQQ);
             EXPECT_EQ(session.user.sBindQQNickName, "企鹅");
             EXPECT_EQ(session.user.QqOauthInfoId, "12");
         }},
        {"source names are exact",
         [](UserSpec& u) { u.userOauthInfos = R"([{"source":"qq","nickName":"x","oauthInfoId":"13"}])"; }, {},
         [this] {
             // A lower-case "qq" matches neither source, so the old bindings planted by the loop
             // are cleared, not kept.
             EXPECT_FALSE(session.user.bBindQQ);
             EXPECT_EQ(session.user.sBindQQNickName, "");
             EXPECT_FALSE(session.user.bBindWeChat);
             EXPECT_EQ(session.user.sBindWeChatNickName, "");
         }},
        {"plain values and a long numeric id",
         [](UserSpec& u) {
             u.userId = "9007199254740993";
             u.userCode = "U-1";
             u.mobile = "13900000000";
             u.roleCode = "owner";
             u.changeAccountCount = "3";
             u.isNewUser = true;
             u.refreshContentPinyin = true;
             u.popupBindMobile = true;
             u.multiToolRemind = "提醒";
         },
         {},
         [this] {
             EXPECT_EQ(session.user.userId, "9007199254740993");
             EXPECT_EQ(session.user.userNo, "U-1");
             EXPECT_EQ(session.user.userName, "case");
             EXPECT_EQ(session.user.userNo_mobile, "13900000000");
             EXPECT_EQ(session.user.roleCode, "owner");
             // "3" reads as 3, while the next case shows that a non-numeric count reads as 0.
             EXPECT_EQ(session.user.changeAccountCount, 3);
             EXPECT_TRUE(session.user.bIsNewUser);
             EXPECT_FALSE(session.refreshContentEncode);
             EXPECT_TRUE(session.refreshContentPinyin);
             EXPECT_TRUE(session.popupBindMobile);
             EXPECT_EQ(session.user.multiToolRemind, "提醒");
         }},
        {"account changes that are no number",
         [](UserSpec& u) { u.changeAccountCount = "many"; }, {},
         [this] { EXPECT_EQ(session.user.changeAccountCount, 0); }},
        {"habits as an object", [&](UserSpec& u) { u.habits = habits; }, {}, habitsAsSent},
        {"habits as a string",
         [&](UserSpec& u) {
             u.habits = habits;
             u.habitsAsString = true;
         },
         {}, habitsAsSent},
        {"no habits: the local row stays", [](UserSpec&) {}, [&](TFlookupDM& d, DevServer&) { withHabitRow(d); },
         [] {
             // With no habits from the server the local row is kept, and the globals follow it:
             // HotkeyMode 3, not the planted 9.
             EXPECT_EQ(ReadPcUserHabits().FontSize, 14);
             EXPECT_TRUE(UniversalAttach);
             EXPECT_EQ(HotkeyMode.load(), 3);
         }},
        {"no habits and no table",
         [](UserSpec&) {}, {},
         [] {
             // Without habits or a local table, an empty 50-column table is built, and both
             // globals drop to off and 0 from their planted values.
             EXPECT_EQ(FlookupDM->UserHabitData.FieldCount(), 50);
             EXPECT_EQ(FlookupDM->UserHabitData.TotalRowCount(), 0);
             EXPECT_FALSE(UniversalAttach);
             EXPECT_EQ(HotkeyMode.load(), 0);
         }},
        {"the server refuses",
         [](UserSpec& u) { u.habits = R"({"FontSize":"12"})"; },
         [](TFlookupDM&, DevServer& s) {
             Failure refuse{FailureKind::SuccessFalse};
             refuse.message = "服务繁忙";
             s.failNext("/api/user/userInfo", refuse);
         },
         [this] {
             // A refusal still clears the planted user and team flag and leaves an empty 50-column
             // table. It shows the server's message in a dialog.
             EXPECT_EQ(session.user.userNo, "");
             EXPECT_FALSE(session.user.bTeam);
             EXPECT_EQ(FlookupDM->UserHabitData.FieldCount(), 50);
             EXPECT_EQ(FlookupDM->UserHabitData.TotalRowCount(), 0);
         },
         {dialog("服务繁忙")}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFlookupDM local;
        // Each case runs against its own data module. FlookupDM is pointed back at the fixture's
        // one at the end of the case.
        FlookupDM = &local;
        sink.clear();
        // Leftovers of an earlier user.
        session.user = Tusrinfo();
        session.user.userNo = "old";
        session.user.bTeam = session.user.bTeam_Edit = true;
        session.user.allPermissions = {"/OLD"};
        session.user.bBindQQ = session.user.bBindWeChat = true;
        session.user.sBindQQNickName = session.user.sBindWeChatNickName = "old";
        UniversalAttach = true;
        HotkeyMode = 9;

        UserSpec u;
        u.userName = "case";
        u.password = "pw";
        u.userCode = "C1";
        u.roleCode = "user";
        if (c.user)
            c.user(u);
        ASSERT_TRUE(SessionStore::addUser(server, u));
        // The token must be issued after addUser, for the user this case just added.
        session.token = SessionStore::issueToken(server, "case");
        if (c.prepare)
            c.prepare(local, server);

        GetUserInfi();
        c.check();
        EXPECT_EQ(dialogs(), c.dialogs);
        FlookupDM = &dm;
    }
}

TEST_F(SessionTest, HabitsAreSavedAsOneObjectOfStrings)
{
    session.token = SessionStore::issueToken(server, "demo");
    GetUserInfi();
    ASSERT_EQ(dm.UserHabitData.FieldCount(), 50);

    // The third argument true also uploads the change. The request must carry a non-empty r query
    // value.
    ASSERT_TRUE(SavePcUserHabit("FontSize", "12", true));
    const auto saves = to("user/savePcUserHabits");
    ASSERT_EQ(saves.size(), 1);
    EXPECT_FALSE(saves[0].queryValue("r").isEmpty());
    const QByteArray body = saves[0].body;
    // The body is an object with the single member "value", whose text is the whole habit row as
    // JSON, prefix spacing included.
    ASSERT_TRUE(body.startsWith("{\"value\": \"")) << body.constData();
    const QString value = QJsonDocument::fromJson(body).object().value("value").toString();
    const QJsonObject row = QJsonDocument::fromJson(value.toUtf8()).object();
    ASSERT_EQ(row.size(), 50) << qPrintable(value);
    for (auto it = row.begin(); it != row.end(); ++it)
        EXPECT_TRUE(it.value().isString()) << qPrintable(it.key());
    EXPECT_EQ(row.value("FontSize").toString(), "12");
    // Every one of the 50 columns is sent as a string, unset ones as "".
    EXPECT_EQ(row.value("hotKeySetup").toString(), "");
    QStringList order;
    // Collects keys in the order they appear in the text, which must follow the spec's column
    // order.
    static const QRegularExpression key(QStringLiteral("\"([A-Za-z0-9_]+)\":"));
    for (auto m = key.globalMatch(value); m.hasNext();)
        order << m.next().captured(1);
    EXPECT_EQ(order, habitColumns());

    // Quotes and backslashes come back as they were written.
    const QString tricky = QStringLiteral("a\"b\\c,\\\"d\"");
    ASSERT_TRUE(SavePcUserHabit("Order_gn", tricky, true));
    ASSERT_TRUE(SavePcUserHabit("hotKeySetup", "2", true));
    // A fresh data module is loaded from the server, so these checks prove the round trip through
    // the upload.
    TFlookupDM fresh;
    FlookupDM = &fresh;
    GetUserInfi();
    const PcUserHabits h = ReadPcUserHabits();
    EXPECT_EQ(h.Order_gn, tricky);
    EXPECT_EQ(h.FontSize, 12);
    EXPECT_EQ(HotkeyMode.load(), 2);
    FlookupDM = &dm;

    // Unknown keys and values the column cannot hold change nothing.
    server.clearRequests();
    // An unknown habit name and a non-numeric value for hotKeySetup are both refused locally:
    // nothing is sent and the stored 2 stays.
    EXPECT_FALSE(SavePcUserHabit("NoSuchHabit", "1", true));
    EXPECT_FALSE(SavePcUserHabit("hotKeySetup", "fast", true));
    EXPECT_TRUE(to("user/savePcUserHabits").isEmpty());
    EXPECT_EQ(ReadPcUserHabits().hotKeySetup, 2);

    // A refused upload keeps the local change.
    server.failNext("/api/user/savePcUserHabits", Failure{FailureKind::SuccessFalse});
    // A refused upload returns false but keeps the local 16, while the server still holds "12".
    EXPECT_FALSE(SavePcUserHabit("FontSize", "16", true));
    EXPECT_EQ(to("user/savePcUserHabits").size(), 1);
    EXPECT_EQ(ReadPcUserHabits().FontSize, 16);
    EXPECT_TRUE(SessionStore::habits(server, "demo")->contains("\"FontSize\":\"12\""));

    // A table without columns takes nothing.
    TFlookupDM empty;
    FlookupDM = &empty;
    // With false as the third argument and a table without columns, the save returns false and
    // creates no columns.
    EXPECT_FALSE(SavePcUserHabit("FontSize", "10", false));
    EXPECT_EQ(empty.UserHabitData.FieldCount(), 0);
    FlookupDM = &dm;
}

TEST_F(SessionTest, HabitReaderAppliesDefaults)
{
    const float savedScale = DpiScale;
    // The scale is set to 1.5 for the width checks and restored at the end.
    DpiScale = 1.5f;
    const struct {
        QList<QPair<const char*, const char*>> row; // empty: no row at all
        std::function<void(const PcUserHabits&)> check;
    } cases[] = {
        {{},
         [](const PcUserHabits& h) {
             EXPECT_FALSE(h.hasRow);
             // With no row at all, defaults apply, and raw() of a column gives a null string.
             EXPECT_EQ(h.FontSize, 9);
             EXPECT_EQ(h.MainFrmWidth, 525);
             EXPECT_EQ(h.Show_Team, 1);
             EXPECT_EQ(h.Show_gn_FileGL, 1);
             EXPECT_EQ(h.Show_Tip, "0");
             EXPECT_EQ(h.VelquoraAutoHide, 1);
             EXPECT_TRUE(h.raw("VelquoraAutoHide").isNull());
             EXPECT_TRUE(h.SorptionOn(ClientKind::WeChat));
             EXPECT_FALSE(h.SorptionOn(ClientKind::Universal));
         }},
        {{{"FontSize", "7"}, {"MainFrmWidth", "300"}, {"Show_Team", "0"}, {"OpenWXWay", "x"}, {"bSelTeam", "1"},
          {"SorptionApp_29", "0"}, {"SorptionApp_30", "2"}, {"SorptionApp_100", "1"}, {"VelquoraAutoHide", "0"},
          {"hotKeySetup", "4"}},
         [](const PcUserHabits& h) {
             EXPECT_TRUE(h.hasRow);
             // A stored 7 reads as 8, 300 reads as 480 at this scale, and the unreadable "x" reads
             // as 1. An empty or absent sorption column counts as on.
             EXPECT_EQ(h.FontSize, 8);
             EXPECT_EQ(h.MainFrmWidth, 480);
             EXPECT_EQ(h.Show_Team, 0);
             EXPECT_EQ(h.Show_Plate, 1);
             EXPECT_EQ(h.OpenWXWay, 1);
             EXPECT_TRUE(h.bSelTeam);
             EXPECT_FALSE(h.SorptionOn(ClientKind::WeChat));
             EXPECT_FALSE(h.SorptionOn(ClientKind::Pinduoduo));
             EXPECT_TRUE(h.SorptionOn(ClientKind::QQ)); // empty
             EXPECT_TRUE(h.SorptionOn(ClientKind::AliWangWangQt)); // no column
             EXPECT_TRUE(h.SorptionOn(ClientKind::Universal));
             EXPECT_EQ(h.VelquoraAutoHide, 0);
             EXPECT_EQ(h.hotKeySetup, 4);
         }},
        {{{"FontSize", "x"}, {"MainFrmWidth", "600"}, {"sPlateNo", "P9"}, {"Show_Tip", "1"}},
         [](const PcUserHabits& h) {
             // A non-numeric FontSize falls back to the default 9. raw() with a lower-case name
             // gives an empty string, not null, once a row exists.
             EXPECT_EQ(h.FontSize, 9);
             EXPECT_EQ(h.MainFrmWidth, 600);
             EXPECT_EQ(h.sPlateNo, "P9");
             EXPECT_EQ(h.Show_Tip, "1");
             EXPECT_EQ(h.raw("velquoraautohide"), "");
         }},
    };
    for (const auto& c : cases) {
        TFlookupDM local;
        FlookupDM = &local;
        if (!c.row.isEmpty()) {
            RebuildDataSet(local.UserHabitData, QString::fromLatin1(kPcUserHabitsSpec));
            local.UserHabitData.Append();
            for (const auto& [k, v] : c.row)
                local.UserHabitData.FieldByName(k).SetText(v);
            local.UserHabitData.Post();
        }
        c.check(ReadPcUserHabits());
        // The free SorptionOn must agree with the one read from the struct for every case.
        EXPECT_EQ(SorptionOn(ClientKind::Universal), ReadPcUserHabits().SorptionOn(ClientKind::Universal));
    }
    FlookupDM = &dm;
    DpiScale = savedScale;
}

TEST_F(SessionTest, QrSignInAndAccountBinding)
{
    UserSpec u;
    u.userName = "qr";
    u.password = "pw";
    // A value with a space, &, =, + and a non-ASCII letter must reach the server intact as a query
    // value.
    u.oauthValues = {"a b&c=d+é"};
    ASSERT_TRUE(SessionStore::addUser(server, u));

    EXPECT_TRUE(GetUsertoken("a b&c=d+é", 0));
    EXPECT_EQ(SessionStore::userOfToken(server, session.token), "qr");
    const auto asked = to("user/oauthLoginToken");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].queryValue("oauthLoginValue"), "a b&c=d+é");
    // No "&r=" parameter is appended to this query.
    EXPECT_FALSE(asked[0].query.contains("&r="));
    // The second argument 1 binds instead of signing in, and that path also shows nothing when it
    // succeeds.
    EXPECT_TRUE(GetUsertoken("a b&c=d+é", 1));
    EXPECT_EQ(sink.callCount(), 0);

    EXPECT_FALSE(GetUsertoken("expired", 0));
    // An expired value clears the token. The sign-in path and the binding path then each show
    // their own dialog.
    EXPECT_EQ(session.token, "");
    EXPECT_FALSE(GetUsertoken("expired", 1));
    EXPECT_EQ(dialogs(), QStringList({dialog("二维码已失效，请重新扫码"), dialog("绑定失败")}));

    sink.clear();
    Failure refuse{FailureKind::SuccessFalse};
    refuse.message = "请稍后再试";
    server.failNext("/api/user/oauthLoginToken", refuse);
    EXPECT_FALSE(GetUsertoken("a b&c=d+é", 0));
    EXPECT_EQ(dialogs(), QStringList({dialog("请稍后再试")}));
}

TEST_F(SessionTest, LaterSignInElsewhereIsReportedAndSignOutEndsTheToken)
{
    ASSERT_TRUE(UserSignIn("demo", "demo123"));
    const QString first = session.token;
    ASSERT_TRUE(UserSignIn("demo", "demo123"));
    const QString second = session.token;
    ASSERT_NE(first, second);

    // The first computer learns that it was signed in elsewhere.
    session.token = first;
    // The first token, superseded by the second sign-in, reports a sign-in elsewhere with true.
    // The current token gives false.
    EXPECT_TRUE(ValidateMultiHostLogin());
    session.token = second;
    EXPECT_FALSE(ValidateMultiHostLogin());
    const auto checks = to("user/validateMultiHostLogin");
    ASSERT_EQ(checks.size(), 2);
    EXPECT_EQ(checks[0].header("Cookie"), ("fst=" + first + ";mac=" + kMac).toUtf8());
    EXPECT_FALSE(checks[1].queryValue("r").isEmpty());

    // Sign-out ends only the current token. The superseded one is not marked as ended.
    EXPECT_TRUE(UserLogOut());
    EXPECT_TRUE(SessionStore::tokenEnded(server, second));
    EXPECT_FALSE(SessionStore::tokenEnded(server, first));
    EXPECT_FALSE(ValidateMultiHostLogin());
    // With the ended token, user info is refused and the user stays empty. Exactly one dialog,
    // with the generic text, must follow.
    GetUserInfi();
    EXPECT_EQ(session.user.userNo, "");
    // The refused session is said once.
    settle();
    EXPECT_EQ(dialogs(), QStringList{dialog(kNotice)});
    EXPECT_EQ(sink.callCount(), 1);
    sink.clear();

    // Down: nothing to report, and sign-out still counts as done.
    server.stop();
    EXPECT_FALSE(ValidateMultiHostLogin());
    EXPECT_TRUE(UserLogOut());
    settle();
    EXPECT_EQ(sink.callCount(), 0);
}

TEST_F(SessionTest, DebugViewShowsNoPasswordOrToken)
{
    TLogger logger(LogFolderOf(DataPath));
    logger.SetEnabled(true);
    AppLogger = &logger;
    // The custom deleter sets AppLogger back to null when the test leaves, on failures too, so no
    // global points at the destroyed logger.
    const std::unique_ptr<TLogger*, void (*)(TLogger**)> unset(&AppLogger, [](TLogger** p) { *p = nullptr; });
    QStringList viewed;
    SetHttpMessageViewer([&](const QString& text) { viewed << text; });
    DebugMode = true;

    ASSERT_TRUE(UserSignIn("demo", "demo123"));
    // Waits for at least two viewed exchanges, since the sign-in makes two requests.
    ASSERT_TRUE(waitFor([&] { return viewed.size() >= 2; }));
    settle();
    const QString log = QString::fromUtf8(ReadTestFile(LogFolderOf(DataPath) + TLogger::fileNameFor(QDate::currentDate())));
    ASSERT_TRUE(log.contains("sys/security/login"));
    // Neither the viewer's texts nor the day's log file may contain the password or the session
    // token.
    for (const QString& text : viewed + QStringList{log}) {
        EXPECT_FALSE(text.contains("demo123")) << qPrintable(text);
        EXPECT_FALSE(text.contains(session.token)) << qPrintable(text);
    }
}

// --- The blocking call --------------------------------------------------------

struct SessionBlockingCall : SessionTest {
    // Atomic because the route handlers run on the server's thread while the test changes and
    // reads these values.
    std::atomic<int> slowMs{800};
    // Stays -1 until the fast route runs, so a test can tell that the route was never reached.
    std::atomic<int> runningSeenByFast{-1};

    void SetUp() override
    {
        SessionTest::SetUp();
        server.addRoute("GET", "/api/slow", [this](const devserver::RecordedRequest&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(slowMs.load()));
            DevServer::Reply r;
            r.body = "slow reply";
            return r;
        });
        server.addRoute("GET", "/api/fast", [this](const devserver::RecordedRequest&) {
            // Records how many blocking calls were running when the fast request arrived.
            runningSeenByFast = RunningBlockingCalls();
            DevServer::Reply r;
            r.body = "fast reply";
            return r;
        });
    }

    void TearDown() override
    {
        // Late requests end before the server goes.
        EXPECT_TRUE(waitFor([] { return RunningBlockingCalls() == 0; }, 15000));
        SessionTest::TearDown();
    }

    // Every test uses this same call with an empty body and the same three flags.
    static QString get(const char* path) { return BlockingHttpPost(path, QString(), false, false, true); }
};

TEST_F(SessionBlockingCall, EventsKeepFlowingAndNestedCallsGetTheirOwnReply)
{
    int ticks = 0;
    QString inner;
    QTimer ticker;
    // On the second tick the timer makes a nested blocking call while the outer one is still
    // waiting.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (++ticks == 2)
            inner = get("fast");
    });
    ticker.start(50);
    QElapsedTimer t;
    t.start();
    const QString outer = get("slow");
    const qint64 elapsed = t.elapsed();
    ticker.stop();

    EXPECT_EQ(outer, "slow reply");
    EXPECT_EQ(inner, "fast reply");
    // At least five ticks during an 800 ms wait prove that the event loop kept running. The
    // elapsed time shows that the outer call really waited for its slow reply.
    EXPECT_EQ(runningSeenByFast, 2); // the outer call and its own
    EXPECT_GE(elapsed, 750);
    EXPECT_LT(elapsed, 10000);
    EXPECT_GE(ticks, 5);
}

TEST_F(SessionBlockingCall, RunsInlineOffTheMainThread)
{
    QString reply;
    std::thread worker([&] { reply = get("fast"); });
    worker.join();
    EXPECT_EQ(reply, "fast reply");
    // Off the main thread the call is not counted as running: the fast route saw 0.
    EXPECT_EQ(runningSeenByFast, 0);
}

// The bytes form waits on the main thread as the text form does: events go
// on meanwhile, and an abandoned wait gives nothing.
TEST_F(SessionBlockingCall, BytesWaitLikeTextOnTheMainThread)
{
    slowMs = 600;
    bool ran = false;
    QTimer::singleShot(100, [&] { ran = true; });
    EXPECT_EQ(HttpPostUtf8("slow", QString(), false, false, true), QByteArray("slow reply"));
    EXPECT_TRUE(ran);

    slowMs = 2500;
    // Abandoning at 300 ms must end a 2500 ms wait with empty bytes well under 2 s.
    QTimer::singleShot(300, [] { AbandonBlockingCalls(); });
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(HttpPostUtf8("slow", QString(), false, false, true), QByteArray());
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_TRUE(waitFor([] { return RunningBlockingCalls() == 0; }));
}

TEST_F(SessionBlockingCall, AbandonedWaitsReturnEmptyAndTheRequestsFinishLater)
{
    slowMs = 2500;
    QString inner = "unset";
    // The inner call starts at 100 ms inside the outer wait. The abandon at 300 ms ends both waits
    // with "".
    QTimer::singleShot(100, [&] { inner = get("slow"); });
    QTimer::singleShot(300, [] { AbandonBlockingCalls(); });
    QElapsedTimer t;
    t.start();
    const QString outer = get("slow");
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(outer, "");
    EXPECT_EQ(inner, "");
    // Both requests are still running after their waits were abandoned; the count drops to 0 only
    // once the replies arrive.
    EXPECT_EQ(RunningBlockingCalls(), 2);
    EXPECT_TRUE(waitFor([] { return RunningBlockingCalls() == 0; }));
    settle(100);

    // The next call is not affected.
    slowMs = 10;
    EXPECT_EQ(get("slow"), "slow reply");
}

TEST_F(SessionBlockingCall, QuittingTheApplicationEndsTheWait)
{
    slowMs = 2500;
    QString reply = "unset";
    bool returned = false;
    QElapsedTimer t;
    QTimer::singleShot(0, [&] {
        t.start();
        reply = get("slow");
        returned = true;
    });
    // The exit at 300 ms returns exec, and the wait started inside exec must return "" instead of
    // blocking on for 2.5 s.
    QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();

    EXPECT_TRUE(returned);
    EXPECT_EQ(reply, "");
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_TRUE(waitFor([] { return RunningBlockingCalls() == 0; }));
    settle(100);
    // A short call afterwards proves that the earlier exit left nothing that stops later blocking
    // calls.
    slowMs = 10;
    EXPECT_EQ(get("slow"), "slow reply");
}

} // namespace
