// The notices and the customer-service contact read from the local API
// server into an offscreen main window: the notice lines, the contact with
// its two cached QR pictures, the console address, and a stop that comes
// while a configuration reply is still on its way.

#include "MainWindowTestSupport.h"

#include "LoginApi.h"
#include "mainwindow/MainWindowWiring.h"
#include "mainwindow/NoticesLine.h"
#include "mainwindow/SystemNoticeData.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <optional>

using namespace mainwintest;
using devserver::LoginStore;

namespace {

const QString kPicture = QString::fromLatin1(devserver::kContactPicture);
const QString kPictureOnly = QString::fromLatin1(devserver::kContactPictureOnly);
// fetchNotices counts this log line before and after each fetch to tell when one fetch has ended.
const QString kEndLine = QStringLiteral("SystemNoticedata 2(");

struct NoticeFetchTest : MainWindowServerTest {
    // The program's own hooks, held apart from the window's hooks, so tests can call the real
    // fetch routines directly.
    TMainWindowHooks program = MainWindowHooks();

    void SetUp() override
    {
        MainWindowServerTest::SetUp();
        // The fetch must write its lines to the day log, since kEndLine is read from there.
        PrintLogEnabled = true;
        // The contact, intro page and console address are globals that the fetch writes, so each
        // test starts from their empty or built-in values.
        SetCustomerServiceInfo(TkefuInfo());
        SetIntroPageUrl(QString());
        SetWebConsoleUrl(BuiltInWebConsoleUrl());
        make();
        // Emptied so that cacheFiles() sees only the pictures this test downloads.
        QDir(ServiceQRCodeFolder()).removeRecursively();
    }

    void TearDown() override
    {
        // The workers are stopped before the globals are reset, so no job still running can write
        // a contact after the reset.
        workers.stop();
        SetCustomerServiceInfo(TkefuInfo());
        SetIntroPageUrl(QString());
        SetWebConsoleUrl(BuiltInWebConsoleUrl());
        MainWindowServerTest::TearDown();
    }

    // One notice fetch through the program's hook, to its end (its last log
    // line), then the main-thread jobs it left.
    void fetchNotices()
    {
        // Counted first, so the end line of an earlier fetch is not taken for this one.
        const qsizetype before = dayLog().count(kEndLine);
        program.startNoticeThread(*window, false);
        ASSERT_TRUE(waitFor([&] { return dayLog().count(kEndLine) > before; }, 30000));
        // Runs the main-thread jobs the fetch posted, such as handing over the notice lines.
        settle();
    }

    // Counts the config-list requests whose type query equals type. For example, "1087" counts the
    // contact reads and "2" counts the notice reads.
    int configReads(const QString& type) const
    {
        int n = 0;
        for (const devserver::RecordedRequest& r : server.requestsTo(QStringLiteral("/api/show/config/list")))
            n += r.queryValue(QStringLiteral("type")) == type;
        return n;
    }

    void setContact(const QString& mobile, const QString& png, const QString& onlyPng)
    {
        // The contact is stored as config type 1087. Its two picture addresses are png and
        // onlyPng.
        LoginStore::setShowConfig(server, 1087,
                                  LoginStore::configContent(LoginStore::contactContent(
                                      mobile, QStringLiteral("客服QQ：800012345"), png, onlyPng,
                                      QStringLiteral("https://kefu.example.com/qq?uin=1&site=qq"))));
    }

    QString url(const QString& name) const { return LoginStore::contactPictureUrl(server, name); }

    static QStringList cacheFiles()
    {
        // Hidden and system entries are listed too, so a leftover temporary file cannot go unseen.
        return QDir(ServiceQRCodeFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
};

TEST_F(NoticeFetchTest, ServerNoticesReplaceTheLinesOnlyWhenThereAreSome)
{
    struct Case {
        const char* name;
        QByteArray data;
        QStringList lines; // empty: the lines before stay
    };
    // Lines are split on both CR LF and LF. The trailing LF of the last row adds no empty line, so
    // the five expected lines come from three rows.
    const Case cases[] = {
        {"three notices, CR LF and LF", LoginStore::noticeRows({"第一条", "第二条\r\n第三条", "第四条\n第五条\n"}),
         {"第一条", "第二条", "第三条", "第四条", "第五条"}},
        {"data null", "null", {}},
        {"no rows", "[]", {}},
        {"only empty content", LoginStore::noticeRows({"", ""}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before each case, so an empty expected list means the built-in tips were left in
        // place.
        window->noticesLine()->GGList = TNoticesLine::kBuiltInTips;
        LoginStore::setShowConfig(server, 2, c.data);
        fetchNotices();
        EXPECT_EQ(window->noticesLine()->GGList, c.lines.isEmpty() ? TNoticesLine::kBuiltInTips : c.lines);
    }
}

TEST_F(NoticeFetchTest, ContactIsReadOnceAndItsPicturesAreCachedUnderTheirNames)
{
    const QString introPage = server.origin() + QStringLiteral("/homePage");
    // Config type 4 carries the intro page address as a JSON url member.
    LoginStore::setShowConfig(server, 4, LoginStore::configContent("{\"url\":" + devserver::JsonString(introPage) + '}'));
    setContact(QStringLiteral("400-800-1234"), url(kPicture), url(kPictureOnly));
    fetchNotices();

    const TkefuInfo contact = CustomerServiceInfo();
    EXPECT_EQ(contact.sCustomerService_Tel, QStringLiteral("400-800-1234"));
    EXPECT_EQ(contact.sCustomerService_QQ, QStringLiteral("客服QQ：800012345"));
    EXPECT_EQ(contact.sQQUrl, QStringLiteral("https://kefu.example.com/qq?uin=1&site=qq"));
    // Each cached picture is named by a fixed prefix followed by the picture's own name.
    EXPECT_EQ(contact.sCustomerService_QRCode, QStringLiteral("CustomerService_QRCode_") + kPicture);
    EXPECT_EQ(contact.sCustomerService_QRCode_only, QStringLiteral("sCustomerService_QRCode_only") + kPictureOnly);
    // Exactly the two pictures: no temporary file is left behind.
    QStringList expected = {contact.sCustomerService_QRCode, contact.sCustomerService_QRCode_only};
    // Sorted because cacheFiles() returns names in QDir's default name order.
    expected.sort();
    EXPECT_EQ(cacheFiles(), expected);
    EXPECT_EQ(IntroPageUrl(), introPage);

    // The contact is known: the next fetch neither reads it nor downloads.
    server.clearRequests();
    fetchNotices();
    // With a telephone already known, the second fetch makes no type 1087 read.
    EXPECT_EQ(configReads(QStringLiteral("1087")), 0);
    EXPECT_TRUE(server.requestsTo(QStringLiteral("/kefu/") + kPicture).isEmpty());
    EXPECT_TRUE(server.requestsTo(QStringLiteral("/kefu/") + kPictureOnly).isEmpty());
}

TEST_F(NoticeFetchTest, AnEmptyTelephoneReadsTheContactAgainButCachedPicturesAreNotFetchedAgain)
{
    setContact(QString(), url(kPicture), QString());
    fetchNotices();
    EXPECT_EQ(CustomerServiceInfo().sCustomerService_QRCode, QStringLiteral("CustomerService_QRCode_") + kPicture);

    server.clearRequests();
    fetchNotices();
    // An empty telephone makes the contact count as unknown, so it is read once more. The picture
    // is not downloaded again because its cached file exists.
    EXPECT_EQ(configReads(QStringLiteral("1087")), 1);
    EXPECT_TRUE(server.requestsTo(QStringLiteral("/kefu/") + kPicture).isEmpty());
}

TEST_F(NoticeFetchTest, ACachedFileThatIsNoPictureIsReplaced)
{
    // An error page a former run kept.
    ASSERT_TRUE(QDir().mkpath(ServiceQRCodeFolder()));
    // The exact path the fetch caches this picture under, filled here with text that no image
    // reader can load.
    const QString path = ServiceQRCodeFolder() + QStringLiteral("/CustomerService_QRCode_") + kPicture;
    {
        QFile page(path);
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("<html><body>502 Bad Gateway</body></html>");
    }
    setContact(QStringLiteral("400-800-1234"), url(kPicture), QString());
    fetchNotices();
    // The unreadable file does not count as cached, so the picture is downloaded once.
    EXPECT_EQ(server.requestsTo(QStringLiteral("/kefu/") + kPicture).size(), 1);
    EXPECT_EQ(CustomerServiceInfo().sCustomerService_QRCode, QStringLiteral("CustomerService_QRCode_") + kPicture);
    // Checks that the file now holds a readable image.
    EXPECT_FALSE(QImage(path).isNull());
}

TEST_F(NoticeFetchTest, AnAddressThatGivesNoPictureLeavesTheFieldEmptyAndNoFile)
{
    struct Case {
        const char* name;
        QString address;
        std::optional<devserver::Failure> failure; // of the picture's route
    };
    devserver::Failure notFound;
    notFound.kind = devserver::FailureKind::Status;
    notFound.status = 404;
    notFound.body = "not found";
    devserver::Failure htmlPage;
    htmlPage.kind = devserver::FailureKind::Status;
    htmlPage.status = 200;
    htmlPage.body = "<!DOCTYPE html><html><body>请先登录</body></html>";
    const Case cases[] = {
        {"404", url(kPicture), notFound},
        {"HTML page with 200", url(kPicture), htmlPage},
        {"trailing slash", url(kPicture) + QLatin1Char('/'), std::nullopt},
        {"dot-dot", server.origin() + QStringLiteral("/kefu/.."), std::nullopt},
        {"file address", QStringLiteral("file://") + ServiceQRCodeFolder() + QStringLiteral("/../x.png"), std::nullopt},
        {"no scheme", QStringLiteral("kefu.png"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetCustomerServiceInfo(TkefuInfo());
        QDir(ServiceQRCodeFolder()).removeRecursively();
        server.clearFailures();
        if (c.failure)
            server.failNext(QStringLiteral("/kefu/") + kPicture, *c.failure, 2);
        setContact(QStringLiteral("400-800-1234"), c.address, c.address);
        // Snapshot of the temporary folder, to show the failed download leaves nothing there.
        const QStringList tmpBefore = QDir(TmpPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        fetchNotices();
        const TkefuInfo contact = CustomerServiceInfo();
        // The telephone is still taken even when no picture arrives.
        EXPECT_EQ(contact.sCustomerService_Tel, QStringLiteral("400-800-1234"));
        EXPECT_TRUE(contact.sCustomerService_QRCode.isEmpty());
        EXPECT_TRUE(contact.sCustomerService_QRCode_only.isEmpty());
        EXPECT_TRUE(cacheFiles().isEmpty()) << cacheFiles().join(',').toStdString();
        QStringList tmpAfter = QDir(TmpPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // A "cache" entry made during the fetch is not counted against the snapshot.
        tmpAfter.removeAll(QStringLiteral("cache"));
        EXPECT_EQ(tmpAfter, tmpBefore);
    }
}

TEST_F(NoticeFetchTest, TheConsoleAddressIsReplacedAlsoByAnEmptyOne)
{
    struct Case {
        const char* name;
        QByteArray data;
        QString expected;
    };
    // An empty hturl still replaces the address. A null data member leaves the address as it was.
    const Case cases[] = {
        {"an address", LoginStore::configContent("{\"hturl\":\"https://console.example.com/\"}"),
         QStringLiteral("https://console.example.com/")},
        {"empty", LoginStore::configContent("{\"hturl\":\"\"}"), QString()},
        {"data null", "null", QStringLiteral("https://before.example.com/")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before each case, so the null case can show this value was kept.
        SetWebConsoleUrl(QStringLiteral("https://before.example.com/"));
        LoginStore::setShowConfig(server, 6, c.data);
        server.clearRequests();
        // A pool of its own: its stop waits for the job once it has started.
        WorkerPool pool{1};
        // The window's own pool is lent back at the end of each iteration, so the window never
        // keeps a pointer to this local pool once it is gone.
        window->lendWorkerPool(&pool);
        program.fetchWebConsoleUrl(*window);
        // Waits only until the request has arrived. The reply is handled before pool.stop()
        // returns.
        ASSERT_TRUE(waitFor([&] { return configReads(QStringLiteral("6")) == 1; }));
        pool.stop();
        window->lendWorkerPool(&workers);
        EXPECT_EQ(WebConsoleUrl(), c.expected);
    }
}

// The window ends while a notice fetch waits for the server: the stop joins
// the fetch without a deadlock, and the notice lines it hands over after
// that never reach the freed window.
TEST_F(NoticeFetchTest, AStopDuringADelayedConfigReplyEndsAndTheWindowIsFreedSafely)
{
    // The window's hooks use the real fetches, so signing in and showing start them as the program
    // would.
    window->hooks().startNoticeThread = program.startNoticeThread;
    window->hooks().fetchWebConsoleUrl = program.fetchWebConsoleUrl;
    ASSERT_EQ(signIn(), TFrmmaintamsel::CreateResult::Created);
    window->show();
    ASSERT_TRUE(waitFor([this] { return window->isShowedFinished(); }));
    LoginStore::setShowConfig(server, 2, LoginStore::noticeRows({"迟到的公告"}));
    // Lets the fetches started by showing end before the delay is armed.
    settle(200);

    devserver::Failure slow;
    slow.kind = devserver::FailureKind::Delay;
    slow.delayMs = 1500;
    // The 1.5 s delay applies only to requests whose type query is 2, that is, the notice read.
    slow.onlyQueryKey = QStringLiteral("type");
    slow.onlyQueryValue = QStringLiteral("2");
    server.failNext(QStringLiteral("/api/show/config/list"), slow);
    server.clearRequests();
    window->hooks().startNoticeThread(*window, false);
    // The quit must come while this delayed reply is still pending.
    ASSERT_TRUE(waitFor([&] { return configReads(QStringLiteral("2")) == 1; }));

    // A QPointer becomes null once the window is deleted, which the last check relies on.
    QPointer<TFrmmaintamsel> alive(window.get());
    window->requestQuit();
    // Waits up to 60 s for either the stop or the deletion.
    ASSERT_TRUE(waitFor([&] { return !alive || window->stopped(); }, 60000));
    // The fetch ran to its end before the stop went on.
    EXPECT_GE(dayLog().count(kEndLine), 1);
    window.reset();
    // Gives any job handed over after the stop a chance to run before the check that the window is
    // gone.
    settle(300);
    EXPECT_FALSE(alive);
}

} // namespace
