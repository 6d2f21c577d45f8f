// The server routines of the sign-in window (QR templates, advertisement,
// update check, pending update, downloads into memory)
// against the local API server.

#include "data/FlookupDM.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "net/ServerConfig.h"
#include "LocalApiTest.h"
#include "TestEnv.h"
#include "core/TextHelpers.h"
#include "net/Updater.h"
#include "DevServer.h"
#include "LoginApi.h"
#include "SessionApi.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>

#include <functional>

#include <gtest/gtest.h>

using namespace devserver;

namespace {

// Fixture that installs the login routes on the local server and clears the update globals both
// before and after each test, so values written by one test's update check never reach the next
// test.
struct SignInRoutinesTest : LocalApiTest {
    void SetUp() override
    {
        // If the base setup fails fatally, setup stops here and the login routes are never
        // installed on a server that is not running.
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        LoginStore::install(server);
        NeedUpdate = UpdateIsBeta = false;
        UpdateVersion.clear();
    }

    void TearDown() override
    {
        LocalApiTest::TearDown();
        NeedUpdate = UpdateIsBeta = false;
        UpdateVersion.clear();
    }
};

// Each case sets the scan configuration and then calls the routine with both outputs preset, so
// the test also checks what the routine leaves in each output when it returns false.
TEST_F(SignInRoutinesTest, ScanLoginUrlsAreTrueOnlyWithBothTemplates)
{
    const QString wx = LoginStore::wxTemplate(server);
    const QString qq = LoginStore::qqTemplate(server);
    // Builds a configuration whose reply leaves out the WeChat or QQ template or both; for
    // example, only(true, false) keeps WeChat and drops QQ.
    auto only = [](bool keepWx, bool keepQq) {
        ScanConfig c;
        c.omitWx = !keepWx;
        c.omitQq = !keepQq;
        return c;
    };
    auto mode = [](ScanConfig::Mode m) {
        ScanConfig c;
        c.mode = m;
        return c;
    };
    const struct {
        const char* what;
        ScanConfig config;
        bool fail500;
        bool result;
        QString wx;
        QString qq;
    } cases[] = {
        {"both", ScanConfig{}, false, true, wx, qq},
        {"only wx", only(true, false), false, false, wx, {}},
        {"only qq", only(false, true), false, false, {}, qq},
        {"data null", mode(ScanConfig::Mode::DataNull), false, false, {}, {}},
        {"content null", mode(ScanConfig::Mode::ContentNull), false, false, {}, {}},
        {"success false", mode(ScanConfig::Mode::SuccessFalse), false, false, {}, {}},
        {"server error", ScanConfig{}, true, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoginStore::setScanConfig(server, c.config);
        if (c.fail500)
            server.failNext("/api/show/config/list", Failure{FailureKind::Http500Empty});
        // The "stale" presets show that every case overwrites both outputs: "only wx" returns
        // false yet still gives the WeChat template and an empty QQ one.
        QString gotWx = QStringLiteral("stale"), gotQq = QStringLiteral("stale");
        EXPECT_EQ(GetScanLoginUrls(gotWx, gotQq), c.result);
        EXPECT_EQ(gotWx, c.wx);
        EXPECT_EQ(gotQq, c.qq);
    }
    // Only the last request is checked; its query must be exactly "type=99", with nothing
    // appended.
    const auto sent = server.requestsTo("/api/show/config/list");
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.last().method, "GET");
    EXPECT_EQ(sent.last().query, "type=99"); // no cache-busting suffix
    // None of the cases, the server error included, records a call in the sink.
    EXPECT_TRUE(sink.calls().isEmpty());
}

TEST_F(SignInRoutinesTest, TargetAdGivesTheFirstRowOrNothing)
{
    QString img, link;
    GetTargetAd(img, link);
    EXPECT_EQ(img, server.origin() + "/ad/picture.png");
    EXPECT_EQ(link, server.origin() + "/homePage");
    // The routine's path keeps its leading "/" after the base.
    const auto sent = server.requestsTo("/api//ad/getTargetAd");
    // At this point only the first call has been made, so exactly one POST has reached the
    // doubled-slash path.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "POST");
    // Unlike the scan-template request, this request carries an "r=" query parameter.
    EXPECT_TRUE(sent[0].query.startsWith("r="));

    // With no ad offered, the reply has no row and both outputs become empty.
    AdSettings none;
    none.offered = false;
    LoginStore::setAd(server, none);
    GetTargetAd(img, link);
    EXPECT_EQ(img, "");
    EXPECT_EQ(link, "");

    LoginStore::setAd(server, AdSettings{});
    // The wildcard fails whatever request comes next with an HTML page instead of JSON; both stale
    // outputs must still end up empty.
    server.failNext("*", Failure{FailureKind::HtmlErrorPage});
    img = link = QStringLiteral("stale");
    GetTargetAd(img, link);
    EXPECT_EQ(img, "");
    EXPECT_EQ(link, "");
    EXPECT_TRUE(sink.calls().isEmpty());
}

TEST_F(SignInRoutinesTest, HttpGetToStreamSucceedsOnlyWithABody)
{
    QByteArray data;
    // A return of 0 means success, and the body is the PNG served by the local server.
    ASSERT_EQ(HttpGetToStream(server.origin() + "/ad/picture.png", data), 0);
    EXPECT_TRUE(data.startsWith("\x89PNG"));

    // Listening and then closing at once leaves a local port with no listener, so the connection
    // to it is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 refusedPort = closed.serverPort();
    closed.close();

    AdSettings errorPage;
    errorPage.errorPage = true;
    const struct {
        const char* what;
        QString url;
        // The prepare steps are not undone between cases, so later cases run with earlier changes
        // still in place; the certificate case comes last because removing the CA file setting
        // breaks every HTTPS request that follows.
        std::function<void()> prepare;
    } failures[] = {
        {"404", server.origin() + "/no/such/picture.png", [] {}},
        {"500 page", server.origin() + "/ad/picture.png", [&] { LoginStore::setAd(server, errorPage); }},
        {"empty 200", server.origin() + "/ad/picture.png",
         [&] { server.failNext("/ad/picture.png", Failure{.kind = FailureKind::Status, .status = 200}); }},
        {"refused", QStringLiteral("https://127.0.0.1:%1/ad/picture.png").arg(refusedPort), [] {}},
        {"certificate not trusted", server.origin() + "/ad/picture.png", [] { qunsetenv("VELQUORA_CA_FILE"); }},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        f.prepare();
        // Each failure must replace the "stale" bytes with an empty buffer.
        data = "stale";
        EXPECT_NE(HttpGetToStream(f.url, data), 0);
        EXPECT_TRUE(data.isEmpty());
    }
}

TEST_F(SignInRoutinesTest, ApplyPendingUpdateForgetsAMissingPackageOrOneElsewhere)
{
    const QString key = QStringLiteral("updatefullpath");
    // The gateway entry is written so the test can check that it survives when only the
    // pending-update key is removed.
    WriteIniString(SettingsIniPath, "Main", "GateWay", server.baseUrl());

    // An empty path is rejected at once.
    EXPECT_FALSE(ApplyPendingUpdate(QString()));

    const QString missing = home.home() + "/Velquora_Upgrade_.zip";
    WriteIniString(SettingsIniPath, "Main", key, missing);
    EXPECT_FALSE(ApplyPendingUpdate(missing));
    EXPECT_EQ(ReadIniString(SettingsIniPath, "Main", key, "<none>"), "<none>");
    EXPECT_EQ(ReadIniString(SettingsIniPath, "Main", "GateWay", ""), server.baseUrl());

    // Not where the updater downloads to: forgotten, and the file is left.
    WriteTestFile(missing, "PK\x03\x04");
    // The key is written again because the previous call removed it.
    WriteIniString(SettingsIniPath, "Main", key, missing);
    EXPECT_FALSE(ApplyPendingUpdate(missing));
    EXPECT_EQ(ReadIniString(SettingsIniPath, "Main", key, "<none>"), "<none>");
    EXPECT_TRUE(QFile::exists(missing));
}

TEST_F(SignInRoutinesTest, UpdateCheckSetsTheGlobalsAndOffersNothing)
{
    // Newer than every offer: the globals are set, nothing is fetched.
    AppVersion = QStringLiteral("9.0.0.1");
    const struct {
        const char* what;
        QByteArray reply;
        bool needUpdate;
        bool beta;
        QString version;
    } cases[] = {
        {"default: no update", {}, false, false, {}},
        {"silent beta", LoginStore::updateOffer(true, "1.3.0.0", 2, "1"), true, true, "1.3.0.0"},
        {"asking release", LoginStore::updateOffer(true, "1.2.0.0", 1, "0"), true, false, "1.2.0.0"},
        {"code not 200", R"({"code":"500","data":{"needUpdate":true,"version":"9.0.0.0"},"msg":"x"})", false, false, {}},
        {"data null", R"({"code":"200","data":null,"msg":"success"})", false, false, {}},
    };
    // NeedUpdate starts as true in every case, so the no-update cases prove the routine resets it
    // to false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoginStore::setUpdateReply(server, c.reply);
        NeedUpdate = true;
        UpdateIsBeta = false;
        UpdateVersion.clear();
        // The routine returns true in every case, even when the reply code is 500 or the data is
        // null.
        EXPECT_TRUE(CheckUpdateAfterLogin());
        EXPECT_EQ(NeedUpdate, c.needUpdate);
        EXPECT_EQ(UpdateIsBeta, c.beta);
        EXPECT_EQ(UpdateVersion, c.version);
    }
    const auto sent = server.requestsTo("/api/sys/security/checkNeedUpdate");
    // One request per case, five in all, each a form-encoded POST carrying the version and the MAC
    // address.
    ASSERT_EQ(sent.size(), 5);
    EXPECT_EQ(sent[0].body, "version=9.0.0.1&mac=00-1A-2B-3C-4D-5E");
    EXPECT_TRUE(sent[0].query.startsWith("r="));
    // The data module keeps the last answer.
    EXPECT_EQ(dm.cdsupdate.RecordCount(), 1);
    // Nothing is downloaded and nobody is asked.
    EXPECT_TRUE(sink.calls().isEmpty());
    // Since all of the server's requests are update checks, no package was downloaded.
    EXPECT_EQ(server.requests().size(), sent.size());
    // No pending package path is recorded in the settings file.
    EXPECT_EQ(ReadIniString(SettingsIniPath, "Main", "updatefullpath", "<none>"), "<none>");
}

} // namespace
