// The settings window against the local API server, offscreen: the page
// sequence, the account actions, the preference controls and what each
// click stores, the computer's own switches.

#include "LocalApiTest.h"
#include "core/Gcommon.h"
#include "core/Logger.h"
#include "core/ModalDialogs.h"
#include "core/WorkerPool.h"
#include "data/FlookupDM.h"
#include "data/UserHabits.h"
#include "dialogs/UserInfo.h"
#include "dialogs/UserInfoPrefs.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "net/RememberedCredentials.h"
#include "chatclient/SendKeys.h"
#include "platform/Platform.h"
#include "platform/Registry.h"
#include "ModalDialogDriver.h"
#include "OperationLogBuffer.h"
#include "TestEnv.h"
#include "AccountApi.h"
#include "AttachmentApi.h"
#include "DevServer.h"
#include "LoginApi.h"
#include "SessionApi.h"

#include <QAction>
#include <QDate>
#include <QMouseEvent>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace devserver;

namespace {

// --- Rules without widgets -----------------------------------------------------------

TEST(SettingsRules, FontSizeSteps)
{
    // Each case gives the text shown in the font box, the step direction, the size FontStepSize
    // must return and whether it must ask for a save. The cases pin the range to 8 through 15:
    // "14" up gives 15 with a save, "15" up stays 15 with none, "9" down gives 8 with a save, and
    // "8" down stays 8. Text that is not a number ("x") counts as 8, so up saves 8 and down does
    // not. Text above the range ("40") going up gives 15 without a save.
    const struct {
        QString shown;
        bool increase;
        int size;
        bool save;
    } cases[] = {
        {QStringLiteral("15"), true, 15, false}, {QStringLiteral("14"), true, 15, true},
        {QStringLiteral("8"), false, 8, false},  {QStringLiteral("9"), false, 8, true},
        {QStringLiteral("x"), true, 8, true},    {QStringLiteral("x"), false, 8, false},
        {QStringLiteral("40"), true, 15, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.shown + (c.increase ? QStringLiteral(" +") : QStringLiteral(" -"))));
        // The flag starts as the opposite of the expected value, so a function that never writes
        // it fails the second check.
        bool save = !c.save;
        EXPECT_EQ(userinfo::FontSizeStep(c.shown, c.increase, save), c.size);
        EXPECT_EQ(save, c.save);
    }
}

// ConsoleAddress takes the console base, the API base, the test API host, the test web base, the
// administrator flag from IsAdministrator and the token. The cases show sys_admin counting only
// with a team and admin counting even without one. An API base on the test host moves the result
// to the test web base. A console base that is plain http or empty yields an empty address.
TEST(SettingsRules, ConsoleAddresses)
{
    const QString api = QStringLiteral("https://api.example.com/api");
    const QString console = QStringLiteral("https://console.example.com");
    const struct {
        const char* what;
        bool team;
        QString role;
        QString consoleBase;
        QString apiBase;
        QString expected;
    } cases[] = {
        {"team administrator", true, QStringLiteral("sys_admin"), console, api,
         console + QStringLiteral("/memberCenter/index?token=T")},
        {"sys_admin without a team", false, QStringLiteral("sys_admin"), console, api,
         console + QStringLiteral("/homePage?token=T")},
        {"admin without a team", false, QStringLiteral("admin"), console, api,
         console + QStringLiteral("/memberCenter/index?token=T")},
        {"unknown role", true, QStringLiteral("boss"), console, api, console + QStringLiteral("/homePage?token=T")},
        {"test server, administrator", false, QStringLiteral("admin"), console,
         QStringLiteral("https://test-api.example.com/api"), QStringLiteral("https://test-web.example.com/user/index?token=T")},
        {"test server, user", false, QStringLiteral("user"), console, QStringLiteral("https://test-api.example.com/api"),
         QStringLiteral("https://test-web.example.com/homePage?token=T")},
        {"plain http console", true, QStringLiteral("admin"), QStringLiteral("http://console.example.com"), api, QString()},
        {"empty console", true, QStringLiteral("admin"), QString(), api, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // For "admin without a team", IsAdministrator(false, "admin") must come out as
        // administrator, because the expected result is the https console base followed by
        // "/memberCenter/index?token=T". For "sys_admin without a team", the expected result is
        // "/homePage" instead.
        EXPECT_EQ(userinfo::ConsoleAddress(c.consoleBase, c.apiBase, QStringLiteral("test-api.example.com"),
                                           QStringLiteral("https://test-web.example.com"),
                                           userinfo::IsAdministrator(c.team, c.role), QStringLiteral("T")),
                  c.expected);
    }
}

TEST(SettingsRules, OpenableAddressesAndBlockHeights)
{
    for (const char* bad : {"", "javascript:alert(1)", "file:///etc/passwd", "ftp://example.com/x", "http://", "null"})
        EXPECT_FALSE(userinfo::IsOpenableAddress(QString::fromLatin1(bad))) << bad;
    for (const char* good : {"http://example.com", "https://example.com/a?b=c", "HTTPS://Example.com"})
        EXPECT_TRUE(userinfo::IsOpenableAddress(QString::fromLatin1(good))) << good;

    // The heights fit 30 for the collapsed block, whatever renameRow says, plus 50 for each shown
    // extra row when expanded: 80 without the rename row and 130 with it. The sum is then scaled
    // and rounded, so 30 × 1.5 gives 45 and 130 × 1.25 = 162.5 gives 163.
    const struct {
        bool expanded, renameRow;
        double scale;
        int height;
    } heights[] = {
        {false, true, 1, 30}, {true, false, 1, 80}, {true, true, 1, 130}, {false, false, 1.5, 45}, {true, true, 1.25, 163},
    };
    for (const auto& h : heights)
        EXPECT_EQ(userinfo::AccountBlockHeight(h.expanded, h.renameRow, h.scale), h.height);
}

// --- The window against the server ---------------------------------------------------

struct Opened {
    // Each font size the window pushes through ReSetFontSize is appended here, so the last entry
    // doubles as the current reply font size.
    QList<int> fontSizes;
    int quickBarRebuilds = 0;
    int refreshes = 0;
    int contactFetches = 0;
    int ends = 0;
    // Holds the InstanceKind values, as ints, that the window asked to close. containerOpen is
    // what the containerOpen callback reports, and closing resets it to false.
    QList<int> closedContainers;
    bool containerOpen = false;
};

// The fixture runs each window against the local server with the account, login and attachment
// stores installed. It records the window's callbacks in `opened` and gives it its own send-key
// table and worker pool.
struct SettingsWindowTest : LocalApiTest {
    Opened opened;
    MemTable sendKeys;
    // Two workers are given to the window through the opener. TearDown stops them before the log
    // drain, so no window job runs after the test body.
    WorkerPool pool{2};

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        AccountStore::install(server);
        LoginStore::install(server);
        LoginStore::seedDemoConfig(server);
        AttachmentStore::install(server);
        // These globals outlive a test. They are reset so that the attach switch and the hotkey
        // mode start off, the introduction page is unknown (the first manual click has to fetch
        // it) and the console base is https.
        UniversalAttach = false;
        HotkeyMode.store(0);
        SetIntroPageUrl(QString());
        SetWebConsoleUrl(QStringLiteral("https://console.example.com"));
        ResetProgramStopping();
        ClearOperationLogBuffer();
    }

    void TearDown() override
    {
        // The pool is stopped first, then the already-posted log jobs are drained, so nothing
        // writes into the log buffer after the base class tears the server down.
        pool.stop();
        drainOperationLog();
        LocalApiTest::TearDown();
    }

    // The operation-log jobs already posted have run.
    static void drainOperationLog()
    {
        // The helper posts twice as many counting jobs as there are worker threads and waits up to
        // 5 s until all have run. Every log job posted earlier is then taken as finished before
        // the buffer is read or cleared.
        const int n = AppWorkers().threadCount() * 2;
        auto done = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < n; ++i)
            AppWorkers().post([done] { ++*done; });
        waitFor([&] { return done->load() == n; }, 5000);
    }

    static QString text(const QJsonObject& row, const char* key)
    {
        // Going through QVariant lets both string values such as "2" and numeric ones such as
        // hotKeySetup's 2 come out as text. Numeric keys are then compared with toInt().
        return row.value(QLatin1String(key)).toVariant().toString();
    }

    // Signs `spec` in with a password and loads its session.
    void signIn(UserSpec spec)
    {
        // The default password is the one the keyring test later searches for in the registry
        // values.
        if (spec.password.isEmpty())
            spec.password = QStringLiteral("demo123");
        ASSERT_TRUE(SessionStore::addUser(server, spec));
        session.token = SessionStore::issueToken(server, spec.userName);
        // GetUserInfi loads the signed-in user into the session. The login name and password are
        // then set by hand, because the remember-me and auto-login rows only show when both are
        // present. clearRequests makes every `sent` count start at zero after sign-in.
        GetUserInfi();
        session.user.userNo_Login = spec.userName;
        session.user.userpw = spec.password;
        server.clearRequests();
    }

    // Every test signs in as kefu01, which is the name the keyring entry "RememberMe/kefu01" is
    // checked under. `habits` is the raw habit JSON the server returns for that user.
    UserSpec user(const QByteArray& habits = "{}")
    {
        UserSpec spec;
        spec.userName = QStringLiteral("kefu01");
        spec.habits = habits;
        return spec;
    }

    std::unique_ptr<TUserInfoFrm> window(int page = -1)
    {
        TUserInfoOpener o;
        // With no size pushed yet, the reply font size reads as 10. Afterwards it follows the last
        // ReSetFontSize call.
        o.replyFontSize = [this] { return opened.fontSizes.isEmpty() ? 10 : opened.fontSizes.last(); };
        o.ReSetFontSize = [this](int size) { opened.fontSizes << size; };
        o.showfastbtn2 = [this] { ++opened.quickBarRebuilds; };
        o.refreshLibrary = [this] { ++opened.refreshes; };
        o.getadvinfo = [this] { ++opened.contactFetches; };
        o.containerOpen = [this](InstanceKind) { return opened.containerOpen; };
        o.closeContainer = [this](InstanceKind kind) {
            opened.closedContainers << static_cast<int>(kind);
            opened.containerOpen = false;
        };
        o.endProgram = [this] { ++opened.ends; };
        o.sendKeys = &sendKeys;
        o.pool = &pool;
        auto w = std::make_unique<TUserInfoFrm>(session, std::move(o));
        // -1 asks for no page beyond the account page. Other values are the page the show sequence
        // switches to once pageTimer fires.
        w->iPage_tab = page;
        return w;
    }

    std::unique_ptr<TUserInfoFrm> shown(int page = -1)
    {
        auto w = window(page);
        w->show();
        return w;
    }

    template <typename T = QAbstractButton>
    static T* child(TUserInfoFrm& w, const QString& name)
    {
        // A missing child fails the test without stopping it, and the null pointer is returned to
        // the caller.
        T* c = w.findChild<T*>(name);
        EXPECT_TRUE(c) << qPrintable(name);
        return c;
    }

    int sent(const char* route) const { return int(server.requestsTo(QStringLiteral("/api/") + QLatin1String(route)).size()); }

    // The habit rows the uploads carried, oldest first.
    QList<QJsonObject> uploads() const
    {
        QList<QJsonObject> out;
        // Each upload body is JSON whose "value" field is itself a JSON string of the habit row.
        // It is decoded twice, and the rows are kept in the order the server received them.
        for (const RecordedRequest& r : server.requestsTo(QStringLiteral("/api/user/savePcUserHabits"))) {
            const QString value = QJsonDocument::fromJson(r.body).object().value(QLatin1String("value")).toString();
            out << QJsonDocument::fromJson(value.toUtf8()).object();
        }
        return out;
    }

    QStringList dialogs() const
    {
        QStringList out;
        // Gives the text of every modal call the sink recorded, in order. An empty list means no
        // message box or question was shown.
        for (const auto& c : sink.calls())
            out << c.text;
        return out;
    }

    // The operation-log codes written so far, once `count` are there.
    QStringList loggedCodes(int count)
    {
        // Waits up to 5 s for at least `count` entries and then lists every entry as "code name".
        // With a count of 0 it returns whatever is buffered at once.
        waitFor([&] { return BufferedOperationLog().size() >= count; }, 5000);
        QStringList out;
        for (const LoggedAction& a : BufferedOperationLog())
            out << a.code + QLatin1Char(' ') + a.name;
        return out;
    }
};

// Whatever page is asked for, showing first selects the account page and logs 310000. After
// pageTimer stops, the requested page is selected and its own entry is logged second. Page -1 and
// page 0 both log only the account entry.
TEST_F(SettingsWindowTest, ShowSelectsAccountThenTheRequestedPage)
{
    signIn(user());
    const struct {
        int page;
        const char* second;
        const char* pageName;
    } cases[] = {
        {-1, nullptr, "tab_UserSet"},
        {0, "310000 进入账号设置", "tab_UserSet"},
        {3, "340000 进入关于我们", "tab_About"},
        {4, "350000 进入快捷键设置", "tab_hotkeys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        // The drain comes before the clear, so entries from the previous iteration's window cannot
        // land in this one's list.
        drainOperationLog();
        ClearOperationLogBuffer();
        auto w = shown(c.page);
        // Right after show the account page is current. The switch to the requested page only
        // happens through pageTimer.
        EXPECT_EQ(w->pages->currentWidget()->objectName(), QStringLiteral("tab_UserSet"));
        EXPECT_TRUE(w->isshowdatafinished);
        const QStringList expected = c.second ? QStringList{QStringLiteral("310000 进入账号设置"), QString::fromUtf8(c.second)}
                                              : QStringList{QStringLiteral("310000 进入账号设置")};
        waitFor([&] { return !w->pageTimer->isActive(); }, 2000);
        EXPECT_EQ(loggedCodes(int(expected.size())), expected);
        EXPECT_EQ(w->pages->currentWidget()->objectName(), QLatin1String(c.pageName));
        // Only page 3 leaves the window topmost in the simulated window list.
        const bool topmost = sim.simWindows[sim.windows().idOf(w.get())].topmost;
        EXPECT_EQ(topmost, c.page == 3);
    }
}

TEST_F(SettingsWindowTest, AccountBlockAndMobileRow)
{
    const struct {
        QString changeAccountCount;
        QString mobile;
        int collapsed, expanded;
        bool renameRow;
        QString mobileShown, phoneButton;
    } cases[] = {
        {QStringLiteral("0"), QString(), 30, 130, true, QStringLiteral("暂无"), QStringLiteral("绑定手机号")},
        {QStringLiteral("1"), QStringLiteral("13800000009"), 30, 80, false, QStringLiteral("13800000009"),
         QStringLiteral("修改手机号")},
    };
    for (const auto& c : cases) {
        // A changeAccountCount of "0" keeps the rename row, so the expanded block is 130. A count
        // of "1" drops it, giving 80. Both match AccountBlockHeight at scale 1.
        SCOPED_TRACE(qPrintable(c.changeAccountCount));
        UserSpec spec = user();
        spec.changeAccountCount = c.changeAccountCount;
        spec.mobile = c.mobile;
        signIn(spec);
        auto w = shown();
        EXPECT_EQ(w->pnlMyaccount->height(), c.collapsed);
        EXPECT_FALSE(w->rowModifyAccount->isVisible());
        // The first click expands the block and changes the button text, and the second collapses
        // it again. The cancel row follows the block, while the rename row also depends on the
        // count.
        w->btnEditUserNo->click();
        EXPECT_EQ(w->btnEditUserNo->text(), QStringLiteral("更多<<"));
        EXPECT_EQ(w->pnlMyaccount->height(), c.expanded);
        EXPECT_EQ(w->rowModifyAccount->isVisible(), c.renameRow);
        EXPECT_TRUE(w->rowCancelAccount->isVisible());
        w->btnEditUserNo->click();
        EXPECT_EQ(w->pnlMyaccount->height(), c.collapsed);
        EXPECT_FALSE(w->rowCancelAccount->isVisible());
        // With no mobile number, the field shows a placeholder and the button offers binding. With
        // a number, the field shows the number and the button offers changing it.
        EXPECT_EQ(w->editMobile->text(), c.mobileShown);
        EXPECT_EQ(w->btnBindPhone->text(), c.phoneButton);
    }
}

TEST_F(SettingsWindowTest, BindingWithoutMobileOpensNothing)
{
    signIn(user());
    auto w = shown();
    ModalDialogDriver driver;
    // If the binding dialog ever opened, the driver would close it with Escape. handled() staying
    // 0 therefore proves neither button opened it.
    driver.on("TBindWeChatQQFrm").escape();
    for (QPushButton* b : {w->btnWeChat, w->btnQQ}) {
        sink.clear();
        b->click();
        EXPECT_EQ(dialogs(), QStringList{QStringLiteral("请先绑定手机号！")});
    }
    EXPECT_EQ(driver.handled(), 0);
}

TEST_F(SettingsWindowTest, UnbindingSendsTheSourceAndRefills)
{
    UserSpec spec = user();
    spec.mobile = QStringLiteral("13800000009");
    // The WeChat button unbinds the row with oauthInfoId 71, and the QQ button the row with 72.
    // Both buttons read their state from these rows.
    spec.userOauthInfos = R"([{"source":"50","nickName":"小王","oauthInfoId":"71"},)"
                          R"({"source":"QQ","nickName":"王QQ","oauthInfoId":"72"}])";
    signIn(spec);
    auto w = shown(3);
    waitFor([&] { return !w->pageTimer->isActive(); }, 2000);
    EXPECT_EQ(w->btnWeChat->text(), QStringLiteral("解绑微信"));
    EXPECT_EQ(w->lblQQ->text(), QStringLiteral("王QQ"));

    // Cancelled: nothing sent.
    sink.answer = false;
    w->btnWeChat->click();
    EXPECT_EQ(sent("sys/security/unBind"), 0);

    sink.answer = true;
    drainOperationLog();
    ClearOperationLogBuffer();
    // A successful unbind reloads the user and reruns the show sequence. That logs the account
    // entry again, then the entry for page 3, and selects page 3 after the timer.
    w->btnWeChat->click();
    // The show sequence runs again: the account page, then the page asked for.
    EXPECT_EQ(w->pages->currentWidget(), w->tab_UserSet);
    waitFor([&] { return !w->pageTimer->isActive(); }, 2000);
    EXPECT_EQ(loggedCodes(2), (QStringList{QStringLiteral("310000 进入账号设置"), QStringLiteral("340000 进入关于我们")}));
    EXPECT_EQ(w->pages->currentWidget(), w->tab_About);
    w->btnQQ->click();
    const auto unbinds = server.requestsTo(QStringLiteral("/api/sys/security/unBind"));
    ASSERT_EQ(unbinds.size(), 2);
    // The body is form-encoded with the oauth info id followed by the source taken from the row.
    EXPECT_EQ(unbinds[0].body, QByteArray("oauthInfoId=71&source=50"));
    EXPECT_EQ(unbinds[1].body, QByteArray("oauthInfoId=72&source=QQ"));
    // Each of the two successful unbinds fetched user info once more, because sign-in cleared the
    // earlier request.
    EXPECT_EQ(sent("user/userInfo"), 2);
    EXPECT_EQ(w->btnWeChat->text(), QStringLiteral("绑定微信"));
    EXPECT_EQ(w->lblQQ->text(), QStringLiteral("暂无"));
}

TEST_F(SettingsWindowTest, RefusedUnbindingShowsWhy)
{
    UserSpec spec = user();
    spec.mobile = QStringLiteral("13800000009");
    spec.userOauthInfos = R"([{"source":"50","nickName":"小王","oauthInfoId":"71"}])";
    signIn(spec);
    auto w = shown();
    sink.answer = true;
    // Whether the reply has success false and no message, or is an empty HTTP 500, the generic
    // network message is shown. A message in the reply is shown as it is. In every case the first
    // dialog is the confirmation, and the button keeps its unbind text.
    const struct {
        Failure failure;
        QString shown;
    } cases[] = {
        {Failure{FailureKind::Status, 200, R"({"code":"500","data":false,"success":false})"}, QStringLiteral("网络异常，请重试")},
        {Failure{FailureKind::Http500Empty}, QStringLiteral("网络异常，请重试")},
        {Failure{FailureKind::Status, 200, R"({"code":"500","data":false,"message":"稍后再试","success":false})"},
         QStringLiteral("稍后再试")},
    };
    for (const auto& c : cases) {
        sink.clear();
        server.failNext(QStringLiteral("/api/sys/security/unBind"), c.failure);
        w->btnWeChat->click();
        EXPECT_EQ(dialogs().value(0), QStringLiteral("解绑微信后，无法使用微信扫码快捷登录当前账号，确定解绑当前账号与微信绑定关系？"));
        EXPECT_EQ(dialogs().last(), c.shown);
        EXPECT_EQ(w->btnWeChat->text(), QStringLiteral("解绑微信"));
    }
}

TEST_F(SettingsWindowTest, AddressesOpenOnlyWhenSafe)
{
    UserSpec spec = user();
    // The admin role needs no team, so the console opens on the member centre path with the real
    // session token.
    spec.roleCode = QStringLiteral("admin");
    signIn(spec);
    auto w = shown();
    w->btnConsole->click();
    ASSERT_EQ(sim.openedUrls.size(), 1);
    EXPECT_EQ(sim.openedUrls[0], QStringLiteral("https://console.example.com/memberCenter/index?token=") + session.token);

    // A console address without https gets no token.
    SetWebConsoleUrl(QStringLiteral("http://console.example.com"));
    w->btnConsole->click();
    EXPECT_EQ(sim.openedUrls.size(), 1);

    // The introduction page: fetched once when unknown, then kept.
    w->btnManual->click();
    EXPECT_EQ(sent("show/config/list"), 1);
    ASSERT_EQ(sim.openedUrls.size(), 2);
    // The fetched introduction page resolves to the server's origin, meaning scheme, host and port
    // from the base URL, followed by "/homePage".
    EXPECT_EQ(sim.openedUrls[1], server.baseUrl().section(QLatin1Char('/'), 0, 2) + QStringLiteral("/homePage"));
    // The second click reuses the remembered address. The opened count grows, but no new config
    // request is sent.
    w->btnManual->click();
    EXPECT_EQ(sent("show/config/list"), 1);
    EXPECT_EQ(sim.openedUrls.size(), 3);

    // Nothing to open: "null", or no web address.
    for (const QByteArray& data : {QByteArray("null"), LoginStore::configContent(R"j({"url":"javascript:alert(1)"})j")}) {
        SetIntroPageUrl(QString());
        // Each round forgets the remembered address, so the click fetches the config again.
        // Neither "null" nor a javascript: address is opened.
        LoginStore::setShowConfig(server, 4, data);
        w->btnManual->click();
        EXPECT_EQ(sim.openedUrls.size(), 3);
    }
    // Of the buffered entries, exactly two carry code 310001.
    EXPECT_EQ(loggedCodes(3).filter(QStringLiteral("310001")).size(), 2);
}

TEST_F(SettingsWindowTest, QrPictureOnlyFromTheCache)
{
    signIn(user());
    // At a scale of 1, the 200×100 picture is expected at 100×50. A file that fails to load, a
    // name leaving the cache folder through "..", a missing file and an empty name all give a 0×0
    // label with no pixmap.
    DpiScale = 1;
    const QString cache = QDir(TmpPath).filePath(QStringLiteral("cache"));
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QDir().mkpath(cache);
    picture.save(cache + QStringLiteral("/qr.png"));
    picture.save(TmpPath + QStringLiteral("/outside.png"));
    WriteTestFile(cache + QStringLiteral("/broken.png"), "\x89PNG not really");
    const struct {
        QString name;
        QSize size;
    } cases[] = {
        {QStringLiteral("qr.png"), QSize(100, 50)},
        {QStringLiteral("broken.png"), QSize(0, 0)},
        {QStringLiteral("../outside.png"), QSize(0, 0)},
        {QStringLiteral("missing.png"), QSize(0, 0)},
        {QString(), QSize(0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.name));
        // The QR file name is set before each window is built, so every new window shown on page 3
        // loads its own case.
        UpdateCustomerServiceInfo([&c](TkefuInfo& info) { info.sCustomerService_QRCode_only = c.name; });
        auto w = shown(3);
        EXPECT_EQ(w->Image9->size(), c.size);
        EXPECT_EQ(w->Image9->pixmap().isNull(), c.size.isEmpty());
    }
}

TEST_F(SettingsWindowTest, SignOutAsksThenEndsWithoutUpload)
{
    signIn(user());
    auto w = shown();
    drainOperationLog();
    ClearOperationLogBuffer();
    // The 310002 entry is written even when the question is declined. A decline sends no logOut
    // request and does not end the program.
    sink.answer = false;
    w->btnSignOut->click();
    EXPECT_EQ(loggedCodes(1), QStringList{QStringLiteral("310002 退出登录")});
    EXPECT_EQ(sent("sys/security/logOut"), 0);
    EXPECT_EQ(opened.ends, 0);

    sink.answer = true;
    w->btnSignOut->click();
    // After the answer is accepted, the window sends logOut once, ends the program once and hides
    // itself. It does not upload the habits.
    EXPECT_EQ(sent("sys/security/logOut"), 1);
    EXPECT_EQ(opened.ends, 1);
    EXPECT_EQ(sent("user/savePcUserHabits"), 0);
    EXPECT_FALSE(w->isVisible());
    // The log file for today is named yyyyMMdd-1.log inside the log folder under DataPath, and it
    // must contain the sign-out text.
    QFile dated(LogFolderOf(DataPath) + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("-1.log"));
    ASSERT_TRUE(dated.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(dated.readAll()).contains(QStringLiteral("设置退出")));
}

TEST_F(SettingsWindowTest, ManualUpdateCheck)
{
    signIn(user());
    AppVersion = QStringLiteral("1.0.9.0");
    auto w = shown(3);
    const struct {
        const char* what;
        QByteArray reply; // empty: the check fails
        QString shown;
        bool updaterRuns;
    } cases[] = {
        {"no update", LoginStore::updateOffer(false, QStringLiteral("1.0.10.0"), 1, QStringLiteral("0")),
         QStringLiteral("当前已经是最新版本！"), false},
        {"offer not newer", LoginStore::updateOffer(true, QStringLiteral("1.0.9.0"), 1, QStringLiteral("0")),
         QStringLiteral("当前已经是最新版本！"), false},
        {"newer by its third part", LoginStore::updateOffer(true, QStringLiteral("1.0.10.0"), 2, QStringLiteral("0")),
         QStringLiteral("有新的版本(1.0.10.0)，是否确定现在升级？"), true},
        {"failed check", QByteArray(), QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sink.clear();
        sink.answer = true;
        int runs = 0;
        w->updaterStandIn = [&] {
            ++runs;
            EXPECT_FALSE(w->isEnabled());
            EXPECT_TRUE(w->pnlTip->isVisible());
            return 1;
        };
        // An empty reply makes the check fail with an empty 500. No dialog is shown then, so
        // value(0) gives an empty string.
        if (c.reply.isEmpty())
            server.failNext(QStringLiteral("/api/sys/security/checkNeedUpdate"), Failure{FailureKind::Http500Empty});
        else
            LoginStore::setUpdateReply(server, c.reply);
        w->btnCheckUpdate->click();
        EXPECT_EQ(dialogs().value(0), c.shown);
        EXPECT_EQ(runs, c.updaterRuns ? 1 : 0);
        // Whatever the outcome, the window is enabled again afterwards.
        EXPECT_TRUE(w->isEnabled());
    }
    // The failed last check leaves the update globals as the earlier offers set them, and no
    // update case ends the program.
    EXPECT_EQ(UpdateVersion, QStringLiteral("1.0.10.0"));
    EXPECT_TRUE(UpdateIsBeta);
    EXPECT_EQ(opened.ends, 0);
}

// Each control of the binding table stores its key with the value its new
// state stands for, and writes its log entry.
TEST_F(SettingsWindowTest, EachControlClickStoresItsKey)
{
    // The seeded habits give each control a known starting state, so every click flips it to the
    // value listed in the table.
    signIn(user(R"({"FormMinFlag":"1","ShowDSearchToolFlag":"1","VelquoraAutoHide":"1","SorptionApp_29":"1",
                   "SorptionApp_100":"0","Show_gn_Del":"1","DblClickContentFlag":"1","MainFormShowPosionFlag":"1"})"));
    auto w = shown();
    const struct {
        const char* control;
        bool viaLabel;
        const char* key;
        const char* value;
        const char* log; // nullptr: none
        bool universalAttach;
    } cases[] = {
        {"sImage2", false, "FormMinFlag", "2", "320001 显示悬浮球 关闭", false},
        {"btnVelquoraAutoHide", false, "VelquoraAutoHide", "2", nullptr, false},
        {"btnSearchTool", false, "ShowDSearchToolFlag", "0", "330001 快捷搜索框 关闭", false},
        {"btnSearchTool", false, "ShowDSearchToolFlag", "1", "330001 快捷搜索框 开启", false},
        {"chkSorptionApp_29", false, "SorptionApp_29", "0", nullptr, false},
        {"chkSorptionApp_100", false, "SorptionApp_100", "1", nullptr, true},
        {"lblShow_gn_Del", true, "Show_gn_Del", "0", nullptr, true},
        {"rbDblClickSend", false, "DblClickContentFlag", "2", "320002 双击话术设置 双击发送话术", true},
        {"rbPositionLeft", false, "MainFormShowPosionFlag", "2", nullptr, true},
    };
    int uploaded = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        drainOperationLog();
        ClearOperationLogBuffer();
        if (c.viaLabel) {
            auto* label = child<QLabel>(*w, QLatin1String(c.control));
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), label->mapToGlobal(QPointF(2, 2)),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(label, &release);
        } else {
            child(*w, QLatin1String(c.control))->click();
        }
        const QList<QJsonObject> rows = uploads();
        // Every click must add exactly one upload, and its last row must hold the new value for
        // that control's key.
        ASSERT_EQ(rows.size(), ++uploaded);
        EXPECT_EQ(text(rows.last(), c.key), QLatin1String(c.value));
        // Turning SorptionApp_100 on sets UniversalAttach, and it stays set for the cases after
        // it.
        EXPECT_EQ(UniversalAttach.load(), c.universalAttach);
        if (c.log)
            EXPECT_EQ(loggedCodes(1), QStringList{QString::fromUtf8(c.log)});
        else
            EXPECT_TRUE(loggedCodes(0).isEmpty());
    }
    EXPECT_FALSE(child(*w, QStringLiteral("chkShow_gn_Del"))->isChecked());
}

TEST_F(SettingsWindowTest, FailedUploadKeepsTheNewState)
{
    signIn(user(R"({"FormMinFlag":"1"})"));
    auto w = shown();
    server.failNext(QStringLiteral("/api/user/savePcUserHabits"), Failure{FailureKind::Http500Empty});
    // The upload fails, yet the switch stays off and the local habits keep the new FormMinFlag of
    // 2.
    w->sImage2->click();
    EXPECT_EQ(sent("user/savePcUserHabits"), 1);
    EXPECT_FALSE(w->sImage2->isChecked());
    EXPECT_EQ(ReadPcUserHabits().FormMinFlag, 2);
}

TEST_F(SettingsWindowTest, NothingStoredBeforeTheFirstFillAndAtTheFontLimits)
{
    signIn(user());
    auto w = window();
    // Before the first show fills the controls, clicks store nothing.
    child(*w, QStringLiteral("chkSorptionApp_29"))->click();
    w->rbDblClickSend->click();
    w->rbWXWay2->click();
    EXPECT_EQ(sent("user/savePcUserHabits"), 0);

    w->show();
    // At the limits, with "15" going up and "8" going down, the text stays, nothing is uploaded
    // and no font size is pushed. This matches FontSizeStep returning no save.
    for (const auto& [start, increase] : {std::pair{"15", true}, std::pair{"8", false}}) {
        w->editFontSize->setText(QLatin1String(start));
        (increase ? w->btnFontUp : w->btnFontDown)->click();
        EXPECT_EQ(w->editFontSize->text(), QLatin1String(start));
    }
    EXPECT_EQ(sent("user/savePcUserHabits"), 0);
    EXPECT_TRUE(opened.fontSizes.isEmpty());
    // Going from 9 down to 8 uploads FontSize 8, pushes 8 to the main window and rebuilds the
    // quick bar once.
    w->editFontSize->setText(QStringLiteral("9"));
    w->btnFontDown->click();
    ASSERT_EQ(uploads().size(), 1);
    EXPECT_EQ(text(uploads()[0], "FontSize"), QStringLiteral("8"));
    EXPECT_EQ(opened.fontSizes, QList<int>{8});
    EXPECT_EQ(opened.quickBarRebuilds, 1);
}

TEST_F(SettingsWindowTest, RestoreDefaults)
{
    signIn(user(R"({"FontSize":"12","FormMinFlag":"2","DblClickContentFlag":"2","Show_Team":"0","Show_Plate":"0",
                   "Show_gn_FileGL":"0","OpenWXWay":"2","ShowDSearchToolFlag":"0","VelquoraAutoHide":"2",
                   "MainFormShowPosionFlag":"2","hotKeySetup":2,"SorptionApp_29":"0"})"));
    // Without a team, the team checkbox is disabled and unchecked, and the defaults keep its
    // stored 0.
    session.user.bTeam = false;
    auto w = shown();
    EXPECT_FALSE(child(*w, QStringLiteral("chkShow_Team"))->isEnabled());
    EXPECT_FALSE(child(*w, QStringLiteral("chkShow_Team"))->isChecked());
    w->btnRestoreDefaults->click();
    const QList<QJsonObject> rows = uploads();
    // Restoring defaults uploads five times. The first row carries the reset display values,
    // including FontSize 9. The last row has the open ways, the search tool and auto-hide at 1. It
    // keeps the stored window position 2, SorptionApp_29 0 and hotKeySetup 2.
    ASSERT_EQ(rows.size(), 5);
    const QJsonObject& first = rows[0];
    EXPECT_EQ(text(first, "FontSize"), QStringLiteral("9"));
    EXPECT_EQ(text(first, "FormMinFlag"), QStringLiteral("1"));
    EXPECT_EQ(text(first, "DblClickContentFlag"), QStringLiteral("1"));
    EXPECT_EQ(text(first, "Show_Plate"), QStringLiteral("1"));
    EXPECT_EQ(text(first, "Show_gn_FileGL"), QStringLiteral("1"));
    EXPECT_EQ(text(first, "OpenWXWay"), QStringLiteral("2"));
    const QJsonObject& last = rows[4];
    for (const char* key : {"OpenWXWay", "OpenWXWorkWay", "ShowDSearchToolFlag", "VelquoraAutoHide"})
        EXPECT_EQ(text(last, key), QStringLiteral("1")) << key;
    EXPECT_EQ(text(last, "Show_Team"), QStringLiteral("0"));
    EXPECT_EQ(text(last, "MainFormShowPosionFlag"), QStringLiteral("2"));
    EXPECT_EQ(text(last, "SorptionApp_29"), QStringLiteral("0"));
    EXPECT_EQ(text(last, "hotKeySetup").toInt(), 2);
    // Only the default font size is pushed to the main window.
    EXPECT_EQ(opened.fontSizes, QList<int>{9});
    // The pages show the stored values again.
    EXPECT_TRUE(w->sImage2->isChecked());
    EXPECT_TRUE(w->rbPositionLeft->isChecked());
    EXPECT_EQ(w->editFontSize->text(), QStringLiteral("9"));
}

TEST_F(SettingsWindowTest, RememberedPasswordLivesInTheKeyring)
{
    signIn(user());
    auto w = shown();
    ASSERT_FALSE(w->rowRememberMe->isHidden());
    ASSERT_FALSE(w->rowAutoLogin->isHidden());
    EXPECT_FALSE(w->btnRememberMe->isChecked());

    w->btnRememberMe->click();
    // The password goes to the keyring under the user's name. No base64-decoded registry value
    // under the current user may contain it.
    EXPECT_EQ(sim.secrets.count(QStringLiteral("RememberMe/kefu01")), 1u);
    for (const auto& [key, values] : sim.registryValues[int(platform::RegRoot::CurrentUser)])
        for (const auto& [name, value] : values)
            EXPECT_FALSE(QString::fromUtf8(QByteArray::fromBase64(value.toLatin1())).contains(QStringLiteral("demo123")))
                << qPrintable(name);
    // Read back on the next show.
    auto again = shown();
    EXPECT_TRUE(again->btnRememberMe->isChecked());

    // Turning the switch off deletes the keyring secret. The remembered name can still be read
    // back, but with an empty password.
    w->btnRememberMe->click();
    EXPECT_EQ(sim.secrets.count(QStringLiteral("RememberMe/kefu01")), 0u);
    QString name, password;
    EXPECT_TRUE(ReadRememberMe(name, password));
    EXPECT_EQ(name, QStringLiteral("kefu01"));
    EXPECT_TRUE(password.isEmpty());

    // Without a keyring the switch turns back off and says so.
    sim.keyringAvailable = false;
    sink.clear();
    w->btnAutoLogin->click();
    EXPECT_FALSE(w->btnAutoLogin->isChecked());
    EXPECT_EQ(dialogs(), QStringList{QStringLiteral("系统密钥环不可用，密码未被记住")});
}

TEST_F(SettingsWindowTest, QrSignInHidesTheCredentialRows)
{
    signIn(user());
    // Signing in by QR leaves no login name or password, so both credential rows stay hidden.
    session.user.userNo_Login.clear();
    session.user.userpw.clear();
    auto w = shown();
    EXPECT_TRUE(w->rowRememberMe->isHidden());
    EXPECT_TRUE(w->rowAutoLogin->isHidden());
}

TEST_F(SettingsWindowTest, AutoStartRoundTripsWithBlanksInThePath)
{
    // The install folder contains a space, so the stored start command must survive a round trip.
    // A new window reads the entry back as on.
    const QString blanked = home.root() + QStringLiteral("/Program Files/velquora");
    QDir().mkpath(blanked);
    qputenv("VELQUORA_HOME", QFile::encodeName(blanked));
    signIn(user());
    auto w = shown();
    EXPECT_FALSE(w->btnAutoRunOn->isChecked());
    w->btnAutoRunOn->click();
    ASSERT_EQ(sim.autoStartEntries.count(kAutoStartName), 1u);
    EXPECT_TRUE(sim.autoStartEntries[kAutoStartName].endsWith(QStringLiteral(" -start")));
    EXPECT_TRUE(shown()->btnAutoRunOn->isChecked());
    w->btnAutoRunOn->click();
    EXPECT_EQ(sim.autoStartEntries.count(kAutoStartName), 0u);

    // A refused write leaves the switch off.
    sim.autoStartWritable = false;
    // The entry cannot be written, any question is declined, and the switch stays off.
    sink.answer = false;
    w->btnAutoRunOn->click();
    EXPECT_FALSE(w->btnAutoRunOn->isChecked());
}

TEST_F(SettingsWindowTest, MultiWindowChoiceWithAnOpenContainer)
{
    signIn(user(R"({"OpenWXWay":"1"})"));
    auto w = shown();
    opened.containerOpen = true;
    sink.answer = false;
    // With a container open, the confirmation is declined. The first choice is selected again, and
    // nothing is closed or uploaded.
    w->rbWXWay2->click();
    EXPECT_TRUE(w->rbWXWay1->isChecked());
    EXPECT_EQ(dialogs(), QStringList{QStringLiteral("关闭此窗体将退出所有聚合微信,确定关闭吗？")});
    EXPECT_EQ(sent("user/savePcUserHabits"), 0);
    EXPECT_TRUE(opened.closedContainers.isEmpty());

    sink.answer = true;
    w->rbWXWay2->click();
    // Once the answer is accepted, the container of kind 1 is closed and the new choice is
    // uploaded as "2".
    EXPECT_EQ(opened.closedContainers, QList<int>{1});
    ASSERT_EQ(uploads().size(), 1);
    EXPECT_EQ(text(uploads()[0], "OpenWXWay"), QStringLiteral("2"));
}

TEST_F(SettingsWindowTest, HotkeySwitchWithoutAChosenMode)
{
    signIn(user(R"({"hotKeySetup":0})"));
    auto w = shown();
    EXPECT_FALSE(w->HotkeySwitch->isChecked());
    EXPECT_FALSE(w->rbHotkeySend->isEnabled());
    // Switching on with no mode chosen selects paste, which is mode 2. It enables the mode buttons
    // and uploads 2.
    w->HotkeySwitch->click();
    EXPECT_TRUE(w->rbHotkeyPaste->isChecked());
    EXPECT_TRUE(w->rbHotkeySend->isEnabled());
    EXPECT_EQ(HotkeyMode.load(), 2);
    ASSERT_EQ(uploads().size(), 1);
    EXPECT_EQ(text(uploads()[0], "hotKeySetup").toInt(), 2);

    w->rbHotkeySend->click();
    EXPECT_EQ(HotkeyMode.load(), 1);
    // Switching off sets mode 0, disables the buttons and uploads 0 as the last row.
    w->HotkeySwitch->click();
    EXPECT_EQ(HotkeyMode.load(), 0);
    EXPECT_FALSE(w->rbHotkeySend->isEnabled());
    EXPECT_EQ(text(uploads().last(), "hotKeySetup").toInt(), 0);
}

TEST_F(SettingsWindowTest, SendKeyGrid)
{
    LoadSendHotKeyTable();
    // The loaded table is copied into the fixture's table, which the window edits through the
    // opener.
    sendKeys = cdsSendMessageHotKey;
    signIn(user());
    auto w = shown(2);
    waitFor([&] { return !w->pageTimer->isActive(); }, 2000);
    auto* scroll = qobject_cast<QScrollArea*>(w->tab_ApplSet);
    ASSERT_TRUE(scroll);
    // On the application page, a Ctrl double-click shows the grid and a plain double-click hides
    // it again.
    QTest::mouseDClick(scroll->widget(), Qt::LeftButton, Qt::ControlModifier, QPoint(5, 5));
    EXPECT_TRUE(w->DBGrid1->isVisibleTo(w.get()));
    QTest::mouseDClick(scroll->widget(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_FALSE(w->DBGrid1->isVisibleTo(w.get()));

    // Grid row 1 is record 2, since SetRecNo counts from 1. The first menu action stores "Alt+S"
    // for the current row. Column 3 stays editable and column 2 does not.
    w->DBGrid1->setCurrentIndex(w->DBGrid1->model()->index(1, 2));
    w->pmSendKey->actions().at(0)->trigger();
    sendKeys.SetRecNo(2);
    EXPECT_EQ(sendKeys.FieldByName(QStringLiteral("HotKey")).AsString(), QStringLiteral("Alt+S"));
    EXPECT_TRUE(w->DBGrid1->model()->flags(w->DBGrid1->model()->index(1, 3)) & Qt::ItemIsEditable);
    EXPECT_FALSE(w->DBGrid1->model()->flags(w->DBGrid1->model()->index(1, 2)) & Qt::ItemIsEditable);
}

TEST_F(SettingsWindowTest, StorageAnswerAfterTheWindowClosed)
{
    signIn(user());
    // The volume answer is held back, so the window is destroyed at the end of the block before
    // the answer arrives.
    server.failNext(QStringLiteral("/api/user/getVolume"), Failure{FailureKind::Delay, 500, {}, {}, {}, {}, 400});
    {
        auto w = shown(1);
        waitFor([&] { return sent("user/getVolume") > 0; }, 5000);
    }
    // The answer comes to a label that is gone.
    settle(1500);
    SUCCEED();
}

} // namespace
