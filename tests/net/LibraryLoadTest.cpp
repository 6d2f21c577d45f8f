// Loading the reply library into the data module's tables, against the
// local API server's library routes.

#include "LocalApiTest.h"
#include "core/FilePaths.h"
#include "data/FlookupDM.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "core/GeneralUtils.h"
#include "data/JsonTables.h"
#include "net/LibraryLoad.h"
#include "TestEnv.h"
#include "core/TextHelpers.h"
#include "core/WorkerPool.h"
#include "AttachmentApi.h"
#include "DevServer.h"
#include "LibraryApi.h"
#include "SessionApi.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <thread>
#include <malloc.h>

#include <gtest/gtest.h>

using devserver::AttachmentStore;
using devserver::DevServer;
using devserver::Failure;
using devserver::FailureKind;
using devserver::LibraryContent;
using devserver::LibraryStore;
using devserver::RecordedRequest;
using devserver::SessionStore;

namespace {

const QString kContentRoute = QStringLiteral("/api/chat/chatContentList");

// The row of `table` whose `field` is `value`; false when there is none.
bool locate(MemTable& table, const QString& field, const QString& value)
{
    // Clearing the filter first lets Locate search every stored row, not only those an earlier
    // filter let through; the tests then read the found row with cell().
    table.SetFiltered(false);
    return table.Locate(field, value);
}

QString cell(MemTable& table, const char* field)
{
    // Reads one field of the current row as text. The name is converted from Latin-1, so callers
    // can pass plain C string literals.
    return table.FieldByName(QString::fromLatin1(field)).AsString();
}

// Walks from First to Eof and collects one field per row, in table order. Unlike locate and
// allRows, it leaves the filter as it is.
QStringList column(MemTable table, const char* field)
{
    QStringList values;
    for (table.First(); !table.Eof(); table.Next())
        values << cell(table, field);
    return values;
}

bool insideTmp(const QString& path)
{
    // Any depth below TmpPath passes, and TmpPath itself does not, because of the slash. For
    // example, TmpPath+"/a.png" is true, while TmpPath+"/../x" and TmpPath+"/a..b" are both false,
    // since any ".." anywhere is refused.
    return path.startsWith(TmpPath + QLatin1Char('/')) && !path.contains(QLatin1String(".."));
}

// Fixture: it installs the attachment and library stores on the dev server, seeds the demo library
// and gives the session a token. Each test then calls a load function and inspects dm's tables,
// server.requests() and the notices in sink.
struct LibraryLoadTest : LocalApiTest {
    void SetUp() override
    {
        // If the base fixture failed, SetUp stops here, so the stores are never installed on a
        // half-built server.
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        AttachmentStore::install(server);
        LibraryStore::install(server);
        ASSERT_TRUE(LibraryStore::seedDemo(server));
        // The token binds later requests to user "demo", the same user every store call in this
        // file writes under.
        session.token = SessionStore::issueToken(server, "demo");
    }

    void TearDown() override
    {
        // settle is the same call the tests make before counting notices. Running it here lets
        // work a test left pending finish before the base fixture tears down.
        settle(20);
        LocalApiTest::TearDown();
    }

    QList<RecordedRequest> requestsUnder(const QString& prefix) const
    {
        // Keeps recorded order. A prefix such as "/api/enterprise/" therefore gathers every team
        // route at once.
        QList<RecordedRequest> found;
        for (const RecordedRequest& r : server.requests())
            if (r.path.startsWith(prefix))
                found << r;
        return found;
    }

    // `count` short replies in one personal folder (replacing the demo library).
    void fillPersonalLibrary(int count)
    {
        // Removing the demo library first makes the reply count equal `count` exactly. The numbers
        // in the paging cases depend on this.
        LibraryStore::clearLibrary(server, "demo");
        ASSERT_TRUE(LibraryStore::addPlate(server, "demo", "p1", QStringLiteral("常用"), 1));
        ASSERT_TRUE(LibraryStore::addFolder(server, "demo", "f1", "p1", QStringLiteral("问候"), 1));
        // All inserts run inside one transaction call. The lambda returns false on the first
        // addContent that fails, and that result comes back as ok.
        const bool ok = server.db().transaction([&] {
            for (int i = 1; i <= count; ++i) {
                LibraryContent c;
                // Keys c1..c<count> with sort i put the replies in a known order across pages.
                c.contentNo = QStringLiteral("c%1").arg(i);
                c.folderNo = QStringLiteral("f1");
                c.labelName = QStringLiteral("标签%1").arg(i);
                c.sort = i;
                c.content = QStringLiteral("内容%1").arg(i);
                c.contentHtml = QStringLiteral("<P>内容%1</P>").arg(i);
                if (!LibraryStore::addContent(server, "demo", c))
                    return false;
            }
            return true;
        });
        ASSERT_TRUE(ok);
    }

    void addContent(const QString& no, const QString& folderNo, const QString& html, const QString& hotKeys = {})
    {
        // The reply number doubles as label and plain content. hotKeys defaults to empty, which
        // the hotkey test shows gives no hotkey row.
        LibraryContent c;
        c.contentNo = no;
        c.folderNo = folderNo;
        c.labelName = no;
        c.content = no;
        c.contentHtml = html;
        c.hotKeys = hotKeys;
        ASSERT_TRUE(LibraryStore::addContent(server, "demo", c));
    }

    QStringList hotkeyRows()
    {
        // The table is read under HotkeyContentLock, the mutex the data module keeps beside
        // HotkeyContentData.
        std::lock_guard<std::mutex> lock(dm.HotkeyContentLock);
        QStringList rows;
        MemTable hot(dm.HotkeyContentData);
        for (hot.First(); !hot.Eof(); hot.Next())
            rows << cell(hot, "contentNo") + QLatin1Char('=') + cell(hot, "hotKeys");
        // Rows have the form "contentNo=hotKeys" and are sorted, so the comparisons do not depend
        // on the order the load inserted them.
        rows.sort();
        return rows;
    }
};

// --- Whole load ----------------------------------------------------------------------

TEST_F(LibraryLoadTest, WholeLoadFillsBothLibrariesWithOneFolderRequestEach)
{
    // Making the account a team account makes the whole load fetch the enterprise library into the
    // _Team tables as well. The personal test leaves this unset.
    session.user.bTeam = true;
    ASSERT_TRUE(LoadAllChatData(true));

    EXPECT_EQ(dm.cdsPlate.RecordCount(), 2);
    EXPECT_EQ(dm.cdsfolder.RecordCount(), 3);
    EXPECT_EQ(dm.cdsContent.RecordCount(), 12);
    EXPECT_EQ(dm.cdsPlate_Team.RecordCount(), 1);
    EXPECT_EQ(dm.cdsFolder_Team.RecordCount(), 2);
    EXPECT_EQ(dm.cdsContent_Team.RecordCount(), 3);
    // This long plate number must come back as the same text in plateNo. The folder request below
    // also carries it unchanged.
    EXPECT_TRUE(column(dm.cdsPlate, "plateNo").contains(QStringLiteral("9007199254740995")));

    // Quick phrases decoded.
    QStringList phrases = column(dm.cdsfast, "content");
    // The order of the personal quick phrases is not part of the contract, so they are sorted
    // before comparing. The team list has only one phrase.
    phrases.sort();
    EXPECT_EQ(phrases, QStringList({QStringLiteral("好的，马上为您处理。"), QStringLiteral("请问还有其他问题吗？")}));
    EXPECT_EQ(column(dm.cdsfast_Team, "content"), QStringList{QStringLiteral("欢迎咨询团队客服。")});

    // Replies decoded, pictures pointed at tmp; the full load queues no downloads.
    ASSERT_TRUE(locate(dm.cdsContent, "contentNo", "demo-c05"));
    // The plain text names the picture by file name in angle brackets. contentPath holds the full
    // tmp path, and the HTML source becomes that path as a file URL.
    EXPECT_EQ(cell(dm.cdsContent, "content"), QStringLiteral("这是我们的新品 <product.png>"));
    EXPECT_TRUE(cell(dm.cdsContent, "contentHtml").contains(LocalPathToFileUrl(TmpPath + "/product.png")));
    EXPECT_EQ(cell(dm.cdsContent, "contentPath"), "<" + TmpPath + "/product.png>");
    ASSERT_TRUE(locate(dm.cdsContent, "contentNo", "demo-c06"));
    // contentPath keeps the name percent-encoded. The folder-load test shows the HTML and the
    // download list use the decoded name with a space.
    EXPECT_EQ(cell(dm.cdsContent, "contentPath"), "<" + TmpPath + "/demo%20photo.png>");
    ASSERT_TRUE(locate(dm.cdsContent, "contentNo", "demo-c01"));
    EXPECT_EQ(cell(dm.cdsContent, "contentPath"), QString());
    EXPECT_FALSE(cell(dm.cdsContent, "labelNamePinyin").isEmpty());
    EXPECT_EQ(dm.cdsDownloadImageList.RecordCount(), 0);
    EXPECT_EQ(dm.HotkeyHtmlList.size(), 15);
    // Only two of the seeded replies carry hotkeys, each a six-character value.
    EXPECT_EQ(hotkeyRows(), QStringList({"demo-c01=117400", "demo-c02=007500"}));

    // Attachments with their cache files.
    ASSERT_TRUE(locate(dm.cdsAttachment, "type", "03"));
    // A type "03" attachment gets its cache path under AttachDocPath, with the original name,
    // space included.
    EXPECT_EQ(cell(dm.cdsAttachment, "LocalPath"), AttachDocPath + QStringLiteral("/价格表 2026.txt"));

    const QList<RecordedRequest> personal = requestsUnder("/api/chat/listFolder");
    ASSERT_EQ(personal.size(), 1);
    // All plate numbers of one library are joined with commas into a single plateNo value. That is
    // why each library needs exactly one folder request.
    EXPECT_EQ(personal[0].queryValue("plateNo"), QStringLiteral("9007199254740995,demo-p2"));
    const QList<RecordedRequest> team = requestsUnder("/api/enterprise/chat/listFolder");
    ASSERT_EQ(team.size(), 1);
    EXPECT_EQ(team[0].queryValue("plateNo"), QStringLiteral("10001"));
    const QList<RecordedRequest> teamAttachments = requestsUnder("/api/enterprise/attachment/list");
    ASSERT_EQ(teamAttachments.size(), 1);
    // The enterprise flag travels as the text "True" in the request body. The personal test checks
    // for "False".
    EXPECT_TRUE(teamAttachments[0].body.contains("\"enterprise\":\"True\""));
}

TEST_F(LibraryLoadTest, PersonalAccountUsesNoTeamRoute)
{
    // With bTeam left unset, no enterprise route is requested at all. The team plate table is not
    // even given columns, so FieldCount is 0.
    ASSERT_TRUE(LoadAllChatData(true));
    EXPECT_EQ(dm.cdsContent.RecordCount(), 12);
    EXPECT_TRUE(requestsUnder("/api/enterprise/").isEmpty());
    EXPECT_EQ(dm.cdsPlate_Team.FieldCount(), 0);
    const QList<RecordedRequest> attachments = requestsUnder("/api/attachment/list");
    ASSERT_EQ(attachments.size(), 1);
    EXPECT_TRUE(attachments[0].body.contains("\"enterprise\":\"False\""));
}

TEST_F(LibraryLoadTest, PlateFailuresAndEmptyLists)
{
    // "null" plates: read, but nothing to show.
    Failure nullData{FailureKind::EmptyData};
    // With a body of "null", the plates are read as an empty list. The load still succeeds, the
    // plate table gets its four columns but no rows, no folder request is sent, and quick phrases
    // still load.
    nullData.body = "null";
    server.failNext("/api/chat/listPlate", nullData);
    EXPECT_TRUE(LoadAllChatData(true));
    EXPECT_EQ(dm.cdsPlate.RecordCount(), 0);
    EXPECT_EQ(dm.cdsPlate.FieldCount(), 4);
    EXPECT_TRUE(requestsUnder("/api/chat/listFolder").isEmpty());
    EXPECT_EQ(dm.cdsfast.RecordCount(), 2);

    // Plates that cannot be read fail the load; no replies are asked for.
    for (FailureKind kind : {FailureKind::Http500Empty, FailureKind::HtmlErrorPage, FailureKind::NotSignedIn}) {
        // Requests are cleared each round so requestsUnder sees only this kind's load.
        server.clearRequests();
        server.failNext("/api/chat/listPlate", Failure{kind});
        EXPECT_FALSE(LoadAllChatData(true)) << int(kind);
        EXPECT_EQ(dm.cdsPlate.RecordCount(), 0);
        EXPECT_TRUE(requestsUnder(kContentRoute).isEmpty());
        EXPECT_EQ(dm.cdsContent.RecordCount(), 0);
        // The three attachment rows are there even though the plates failed, so a plate failure
        // does not stop the attachment list.
        EXPECT_EQ(dm.cdsAttachment.RecordCount(), 3);
    }
}

TEST_F(LibraryLoadTest, FoldersAreAppendedToATableThatHoldsRows)
{
    // The table is rebuilt with the folder layout and given one local row. GetchatFolder with
    // false then adds the plate's two folders next to it instead of clearing the table.
    RebuildDataSet(dm.cdsfolder, QString::fromLatin1(TChatFolderRow));
    dm.cdsfolder.Append();
    dm.cdsfolder.FieldByName("folderNo").SetString("kept");
    dm.cdsfolder.Post();
    ASSERT_TRUE(GetchatFolder(dm.cdsfolder, "9007199254740995", false));
    QStringList keys = column(dm.cdsfolder, "folderNo");
    keys.sort();
    EXPECT_EQ(keys, QStringList({"demo-f1", "demo-f2", "kept"}));
}

// --- Reply pages ------------------------------------------------------------------------

TEST_F(LibraryLoadTest, ContentPagingSurvivesFailingAndOddPages)
{
    // 2001 replies make pages of 1000, 1000 and 1, so the load needs three requests when nothing
    // fails.
    fillPersonalLibrary(2001); // three pages of 1000
    const auto onPage = [](Failure f, const char* page) {
        // The failure applies only to the request whose "page" query value matches, so one page
        // can fail while the others answer.
        f.onlyQueryKey = "page";
        f.onlyQueryValue = page;
        return f;
    };
    const auto data = [](const char* body) {
        // An EmptyData failure whose body is the given text. It is used to serve odd data payloads
        // as if they were the server's answer.
        Failure f{FailureKind::EmptyData};
        f.body = body;
        return f;
    };
    // rows and requests trace how paging reacts. If page 3 fails, the rows are 1000+1000, so 2000.
    // If page 2 fails, the rows are 1000+1, so 1001, and all three pages are still asked. If page
    // 1 fails or gives no usable page count, there are 0 rows and no further request.
    // GetAllchatContent returns true in every case.
    const struct {
        const char* name;
        Failure failure;
        int rows;
        int requests;
    } cases[] = {
        {"nothing fails", Failure{FailureKind::Delay}, 2001, 3},
        {"page 3 fails", onPage(Failure{FailureKind::Http500Empty}, "3"), 2000, 3},
        {"page 2 not signed in", onPage(Failure{FailureKind::NotSignedIn}, "2"), 1001, 3},
        {"page 2 HTML", onPage(Failure{FailureKind::HtmlErrorPage}, "2"), 1001, 3},
        {"page 2 empty", onPage(data(R"({"records":[],"pages":3})"), "2"), 1001, 3},
        {"page 2 unframed", onPage(data(R"({"records":{"a":1},"pages":3})"), "2"), 1001, 3},
        {"page 1 fails", onPage(Failure{FailureKind::Http500Json}, "1"), 0, 1},
        {"pages 0", onPage(data(R"({"records":[],"pages":0})"), "1"), 0, 1},
        {"pages missing", onPage(data(R"({"records":[]})"), "1"), 0, 1},
        {"pages negative", onPage(data(R"({"records":[],"pages":-4})"), "1"), 0, 1},
        {"data null", onPage(data("null"), "1"), 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.failNext(kContentRoute, c.failure);
        // Each case starts from an empty table with the reply layout, and its failure is cleared
        // at the end. That way no case leaks rows or failures into the next.
        RebuildDataSet(dm.cdsContent, QString::fromLatin1(TChatContentRow));
        EXPECT_TRUE(GetAllchatContent(dm.cdsContent, false));
        EXPECT_EQ(dm.cdsContent.RecordCount(), c.rows);
        EXPECT_EQ(requestsUnder(kContentRoute).size(), c.requests);
        server.clearFailures();
    }
}

TEST_F(LibraryLoadTest, ContentPagingEndsWhenTheServerPromisesEndlessPages)
{
    Failure f{FailureKind::EmptyData};
    // Every answer claims the largest 32-bit page count but brings no records. Paging must still
    // stop after a few empty pages instead of walking the claimed count.
    f.body = R"({"records":[],"pages":2147483647})";
    // The third argument lets the same failure answer up to 1000 requests, so every page sees it.
    server.failNext(kContentRoute, f, 1000);
    RebuildDataSet(dm.cdsContent, QString::fromLatin1(TChatContentRow));
    EXPECT_TRUE(GetAllchatContent(dm.cdsContent, false));
    EXPECT_EQ(dm.cdsContent.RecordCount(), 0);
    EXPECT_LE(requestsUnder(kContentRoute).size(), 10);
}

// A content list that answers every page with one new reply and the counts
// given: `pages` and `total` are JSON texts ("" leaves the key out).
void serveEndlessPages(DevServer& server, const QByteArray& pages, const QByteArray& total,
                       std::atomic<int>* asked = nullptr)
{
    // pages and total are captured by value because the route outlives this call. Each request
    // gets one record keyed by its own page number, and asked (when given) counts the calls.
    server.addRoute("POST", kContentRoute, [pages, total, asked](const RecordedRequest& r) {
        if (asked)
            ++*asked;
        const QByteArray page = r.queryValue("page").toUtf8();
        // The page query value is put into the JSON as it arrives. Page 7, for example, yields
        // contentNo "c7" and labelName "p7".
        QByteArray data = "{\"records\":[{\"contentNo\":\"c" + page + "\",\"labelName\":\"p" + page + "\"}]";
        if (!pages.isEmpty())
            data += ",\"pages\":" + pages;
        if (!total.isEmpty())
            data += ",\"total\":" + total;
        return devserver::OkReply(data + '}');
    });
}

TEST_F(LibraryLoadTest, ContentPagingStopsWhereTheCountsAllowAndSaysOneThing)
{
    const QString notice = QStringLiteral("服务器连接异常,请稍候重试");
    // Each page brings one row, so rows always equals requests. For example, pages 10^9 with total
    // 5000 stops after 5000/1000 = 5 pages. Total 0 still asks page 1. Without a readable total,
    // the limit of 12 caps the load and one notice is shown. Counts that are too large, fractional
    // or non-numeric stop after page 1 with a notice, while "3" as text is read as 3 and raises no
    // notice.
    const struct {
        const char* name;
        QByteArray pages;
        QByteArray total;
        int limit; // 0: kMaxContentPages
        int rows;
        int notices;
    } cases[] = {
        {"pages 10^9, total 5 000", "1000000000", "5000", 0, 5, 0},
        {"pages 10^9, total 0", "1000000000", "0", 0, 1, 0},
        {"pages 10^9, no total: the hard maximum", "1000000000", "", 12, 12, 1},
        {"pages 10^9, total unreadable", "1000000000", "\"x\"", 12, 12, 1},
        {"pages 2^63-1", "9223372036854775807", "", 0, 1, 1},
        {"pages 1.5", "1.5", "", 0, 1, 1},
        {"pages \"x\"", "\"x\"", "", 0, 1, 1},
        {"pages 3 as text", "\"3\"", "", 0, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        sink.clear();
        // A limit of 0 restores kMaxContentPages, as the field comment says. It is set back to 0
        // after the loop so other tests are not capped.
        SetContentPageLimit(c.limit);
        serveEndlessPages(server, c.pages, c.total);
        RebuildDataSet(dm.cdsContent, QString::fromLatin1(TChatContentRow));
        EXPECT_TRUE(GetAllchatContent(dm.cdsContent, false));
        EXPECT_EQ(dm.cdsContent.RecordCount(), c.rows);
        EXPECT_EQ(requestsUnder(kContentRoute).size(), c.rows);
        // Notices are counted only after settle, and each case clears the sink first.
        settle();
        EXPECT_EQ(sink.callCount(), c.notices);
        if (c.notices == 1)
            EXPECT_EQ(sink.calls()[0].text, notice);
    }
    SetContentPageLimit(0);
    EXPECT_EQ(kMaxContentPages, 10000);
}

// Later pages may come first; the rows keep the page order, and while one
// page is late no more than a handful of pages beyond it are asked.
TEST_F(LibraryLoadTest, LatePagesKeepTheirPlaceAndHoldBackFurtherRequests)
{
    // secondAnswered turns true once page 2 has been answered after its 800 ms delay.
    // furthestWhileLate keeps the highest page asked before that.
    std::atomic<bool> secondAnswered{false};
    std::atomic<int> furthestWhileLate{0};
    server.addRoute("POST", kContentRoute, [&](const RecordedRequest& r) {
        const int page = r.queryValue("page").toInt();
        if (page == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            secondAnswered = true;
        } else if (!secondAnswered) {
            // If the compare-exchange fails, it reloads seen with the current value and the loop
            // tries again. Concurrent handlers therefore only ever raise the maximum, and a
            // smaller page never overwrites a larger one.
            int seen = furthestWhileLate;
            while (page > seen && !furthestWhileLate.compare_exchange_weak(seen, page)) {
            }
        }
        const QByteArray key = QByteArray::number(page);
        return devserver::OkReply("{\"records\":[{\"contentNo\":\"c" + key + "\",\"labelName\":\"p" + key
                                  + "\"}],\"pages\":20,\"total\":20000}");
    });
    RebuildDataSet(dm.cdsContent, QString::fromLatin1(TChatContentRow));
    EXPECT_TRUE(GetAllchatContent(dm.cdsContent, false));
    QStringList keys;
    for (dm.cdsContent.First(); !dm.cdsContent.Eof(); dm.cdsContent.Next())
        keys << dm.cdsContent.FieldByName(QStringLiteral("contentNo")).AsString();
    QStringList expected;
    for (int page = 1; page <= 20; ++page)
        expected << QStringLiteral("c%1").arg(page);
    // The rows must come out as c1..c20, even though page 2's row arrived after the later pages.
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(requestsUnder(kContentRoute).size(), 20);
    // At least page 3 is reached while page 2 is still pending, so requests go on past a late
    // page. At most page 9 is reached, which is a window of eight pages starting at page 2.
    EXPECT_GE(furthestWhileLate, 3);
    EXPECT_LE(furthestWhileLate, 9); // eight pages in flight at most
}

TEST_F(LibraryLoadTest, ManyFailingPagesGiveOneNotice)
{
    // The route claims 20 pages and no total. Its handler answers whatever page is not failed.
    serveEndlessPages(server, "20", "");
    Failure errorCode{FailureKind::ErrorCode500};
    errorCode.message = QStringLiteral("系统繁忙");
    const struct {
        const char* name;
        Failure failure;
        QString shown;
    } cases[] = {
        {"500", Failure{FailureKind::Http500Empty}, QStringLiteral("服务器连接异常,请稍候重试")},
        {"HTML page", Failure{FailureKind::HtmlErrorPage}, QStringLiteral("服务器连接异常,请稍候重试 error")},
        {"not signed in", Failure{FailureKind::NotSignedIn}, QStringLiteral("服务器连接异常,请稍候重试")},
        {"errorCode 500", errorCode, QStringLiteral("系统繁忙")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        sink.clear();
        // One failure copy per page from 2 to 20, each bound to its page. Only page 1's single row
        // therefore loads.
        Failure f = c.failure;
        // Every page but the first fails.
        for (int page = 2; page <= 20; ++page) {
            f.onlyQueryKey = "page";
            f.onlyQueryValue = QString::number(page);
            server.failNext(kContentRoute, f);
        }
        RebuildDataSet(dm.cdsContent, QString::fromLatin1(TChatContentRow));
        EXPECT_TRUE(GetAllchatContent(dm.cdsContent, false));
        EXPECT_EQ(dm.cdsContent.RecordCount(), 1);
        // Several pages at a time, until several in a row gave nothing.
        EXPECT_GE(requestsUnder(kContentRoute).size(), 6);
        settle();
        ASSERT_EQ(sink.callCount(), 1);
        // The single notice depends on the failure. An HTML page adds " error" to the usual text,
        // and an error code shows the server's own message.
        EXPECT_EQ(sink.calls()[0].text, c.shown);
        server.clearFailures();
    }
}

// --- Query values ------------------------------------------------------------------------------

TEST_F(LibraryLoadTest, PlateAndFolderKeysArePercentEncoded)
{
    LibraryStore::clearLibrary(server, "demo");
    // The plate key holds '&', '=', '#', a space, a non-ASCII character and '+'. The folder key
    // adds '%'. All of them must reach the server percent-encoded and decode back unchanged.
    const QString plate = QStringLiteral("a&b=1#c 二+");
    const QString folder = QStringLiteral("f&x=2#y%z");
    ASSERT_TRUE(LibraryStore::addPlate(server, "demo", plate, QStringLiteral("常用"), 1));
    ASSERT_TRUE(LibraryStore::addPlate(server, "demo", "p2", QStringLiteral("其他"), 2));
    ASSERT_TRUE(LibraryStore::addFolder(server, "demo", folder, plate, QStringLiteral("问候"), 1));
    ASSERT_TRUE(LibraryStore::addFolder(server, "demo", "f2", "p2", QStringLiteral("售后"), 1));
    addContent("c1", folder, "<P>one</P>");

    ASSERT_TRUE(LoadAllChatData(false));
    EXPECT_EQ(dm.cdsfolder.RecordCount(), 2);
    const QList<RecordedRequest> folders = requestsUnder("/api/chat/listFolder");
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0].queryValue("plateNo"), plate + ",p2");
    EXPECT_FALSE(folders[0].query.contains('#'));
    EXPECT_FALSE(folders[0].query.contains(' '));
    // With no '&' in the raw query, plateNo is the only parameter, so the '&' inside the plate key
    // must have been encoded.
    EXPECT_EQ(folders[0].query.count('&'), 0);

    RebuildDataSet(dm.cdsContent, QString::fromLatin1(TChatContentRow));
    ASSERT_TRUE(GetchatContent2(dm.cdsContent, folder, false));
    EXPECT_EQ(column(dm.cdsContent, "contentNo"), QStringList{"c1"});
    const QList<RecordedRequest> contents = requestsUnder("/api/chat/listContentByFolderNo");
    ASSERT_EQ(contents.size(), 1);
    EXPECT_EQ(contents[0].queryValue("folderNo"), folder);
    settle();
    // A load that succeeds shows no notice at all.
    EXPECT_EQ(sink.callCount(), 0);
}

// --- What the user is told ---------------------------------------------------------------------

TEST_F(LibraryLoadTest, AFailingLoadSaysOneThing)
{
    const QString notice = QStringLiteral("服务器连接异常,请稍候重试");
    // A Status failure that returns HTTP 200 with the given body, so a successful status carries a
    // broken or odd payload.
    const auto status = [](QByteArray body) { return Failure{FailureKind::Status, 200, body}; };
    Failure errorCode{FailureKind::ErrorCode500};
    errorCode.message = QStringLiteral("系统繁忙");
    Failure everything{FailureKind::Http500Empty};
    // loaded and contents show how far a failure reaches. Any plate failure fails the load with no
    // replies. An unreadable folder list still gives all 12 replies, because replies come from
    // their own paged route. Reply failures keep the load true but leave 0 rows. Each case shows
    // at most one notice.
    const struct {
        const char* name;
        QString route; // "*": every route
        Failure failure;
        int times;
        bool loaded;
        int contents;
        QString shown; // "" for nothing
    } cases[] = {
        {"all well", "/api/chat/listFastReply", Failure{FailureKind::Delay}, 1, true, 12, {}},
        {"plates not signed in", "/api/chat/listPlate", Failure{FailureKind::NotSignedIn}, 1, false, 0, notice},
        {"plates truncated", "/api/chat/listPlate", status(R"({"code":"200","data":[{"plateNo":)"), 1, false, 0,
         notice},
        {"plates binary", "/api/chat/listPlate", status(QByteArray("\x00\x9f\xff\x01PK\x03\x04", 8)), 1, false, 0,
         notice},
        {"plates not an object", "/api/chat/listPlate", status("[1,2,3]"), 1, false, 0, notice},
        {"plates success false", "/api/chat/listPlate", Failure{FailureKind::SuccessFalse}, 1, false, 0, notice},
        {"plates errorCode 500", "/api/chat/listPlate", errorCode, 1, false, 0, QStringLiteral("系统繁忙")},
        {"folders unreadable", "/api/chat/listFolder", status("<xml/>"), 1, true, 12, notice},
        {"contents not signed in", kContentRoute, Failure{FailureKind::NotSignedIn}, 1, true, 0, notice},
        {"contents unreadable", kContentRoute, status(R"({"code":"200","data":{"records":)"), 1, true, 0, notice},
        {"every request fails", "*", everything, 100, false, 0, notice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        // Failures are cleared first so each case sees only its own.
        server.clearFailures();
        // times sets how many requests the failure answers. "*" with 100 lets every request of the
        // "every request fails" case fail.
        server.failNext(c.route, c.failure, c.times);
        EXPECT_EQ(LoadAllChatData(true), c.loaded);
        EXPECT_EQ(dm.cdsContent.RecordCount(), c.contents);
        settle();
        QStringList shown;
        for (const auto& call : sink.calls())
            shown << call.text;
        EXPECT_EQ(shown, c.shown.isEmpty() ? QStringList() : QStringList{c.shown});
    }
    server.clearFailures();
}

// --- Hotkeys ---------------------------------------------------------------------------------

TEST_F(LibraryLoadTest, HotkeyRowsFollowTheServerWithoutDuplicates)
{
    // Of these five values, only "00A10C" becomes a row. The all-zero value, the five- and
    // seven-character values and the empty value are all dropped.
    addContent("hk-ok", "demo-f1", "<P>a</P>", "00A10C");
    addContent("hk-zero", "demo-f1", "<P>b</P>", "000000");
    addContent("hk-five", "demo-f1", "<P>c</P>", "00A1B");
    addContent("hk-seven", "demo-f1", "<P>d</P>", "00A1B22");
    addContent("hk-none", "demo-f1", "<P>e</P>", "");

    ASSERT_TRUE(LoadAllChatData(true));
    const QStringList first = {"demo-c01=117400", "demo-c02=007500", "hk-ok=00A10C"};
    EXPECT_EQ(hotkeyRows(), first);

    // A second identical load must leave the same rows, not add a second copy of each.
    ASSERT_TRUE(LoadAllChatData(true));
    EXPECT_EQ(hotkeyRows(), first);

    // Re-adding the same reply number with a new hotkey must replace its row rather than keep the
    // old value beside it.
    addContent("hk-ok", "demo-f1", "<P>a</P>", "00F10C");
    ASSERT_TRUE(LoadAllChatData(true));
    EXPECT_EQ(hotkeyRows(), QStringList({"demo-c01=117400", "demo-c02=007500", "hk-ok=00F10C"}));

    // The paged reload of the replies alone replaces them too.
    EXPECT_TRUE(GetAllchatContent(dm.cdsContent, false));
    EXPECT_EQ(hotkeyRows(), QStringList({"demo-c01=117400", "demo-c02=007500", "hk-ok=00F10C"}));
}

// Every stored row of a table as its cell texts.
QStringList allRows(MemTable table)
{
    // The filter is cleared so rows hidden by an earlier filter are still compared. Each row's
    // cells are joined with '|'.
    table.SetFiltered(false);
    QStringList rows;
    for (table.First(); !table.Eof(); table.Next()) {
        QStringList cells;
        for (int col = 0; col < table.FieldCount(); ++col)
            cells << table.Field(col).AsString();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// The threads of the process now.
int threadCount()
{
    // Counts the entries under /proc/self/task, one per thread of the process, which is a Linux
    // interface.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// What the process holds on the heap (every arena), less what the server's
// threads keep for their next page: which of them serves a page is the
// scheduler's choice, and each keeps several MB once it has served one.
size_t heapInUse()
{
    // From glibc's mallinfo2: uordblks is the bytes in allocated heap chunks, and hblkhd the bytes
    // in mmap'd blocks. Their sum covers every arena.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd - size_t(LibraryStore::keptPageBytes());
}

TEST_F(LibraryLoadTest, ReloadsGiveTheSameTablesAndKeepTheHeap)
{
    // Two pages of replies, each with its own HTML of some size.
    ASSERT_TRUE(server.db().transaction([&] {
        // 1100 replies plus the 12 seeded ones give 1112 rows, which is two pages. Every 50th
        // reply gets a hotkey of its number as six upper-case hex digits, for example 50 becomes
        // "000032". That makes 22 hotkeys plus the 2 seeded ones, 24 in all.
        for (int i = 1; i <= 1100; ++i) {
            LibraryContent c;
            c.contentNo = QStringLiteral("r%1").arg(i);
            c.folderNo = QStringLiteral("demo-f1");
            c.labelName = QStringLiteral("标签%1").arg(i);
            c.sort = i;
            c.content = QStringLiteral("内容%1").arg(i);
            // Each HTML carries 600 copies of one character, so 1100 replies hold well over 1 MB
            // of text per load.
            c.contentHtml = QStringLiteral("<P>%1 %2</P>").arg(i).arg(QString(600, QChar(0x4E2D)));
            if (i % 50 == 0)
                c.hotKeys = QStringLiteral("%1").arg(i, 6, 16, QLatin1Char('0')).toUpper();
            if (!LibraryStore::addContent(server, "demo", c))
                return false;
        }
        return true;
    }));
    // The threads a load starts end soon after it (page readers are not
    // waited for), each with its parser's buffers: the heap is measured once
    // they have gone.
    AppWorkers();
    // Calling AppWorkers before reading the thread count puts any threads it holds into the
    // baseline. loadsThreadsGone then waits until the count is back to it.
    const int quiet = threadCount();
    const auto loadsThreadsGone = [&] { return waitFor([&] { return threadCount() <= quiet; }, 30000); };
    ASSERT_TRUE(LoadAllChatData(true));
    const QStringList contents = allRows(dm.cdsContent);
    const QStringList hotkeys = hotkeyRows();
    const QStringList htmls = dm.HotkeyHtmlList;
    ASSERT_EQ(contents.size(), 1112);
    ASSERT_EQ(hotkeys.size(), 24);

    size_t settled = 0;
    for (int reload = 2; reload <= 10; ++reload) {
        SCOPED_TRACE(reload);
        server.clearRequests();
        ASSERT_TRUE(LoadAllChatData(true));
        EXPECT_EQ(allRows(dm.cdsContent), contents);
        EXPECT_EQ(hotkeyRows(), hotkeys);
        EXPECT_EQ(dm.HotkeyHtmlList, htmls);
        // The heap is first measured after the third load, so whatever the first loads keep for
        // good is in the baseline. The final check only catches growth over loads 4 to 10.
        if (reload == 3) {
            ASSERT_TRUE(loadsThreadsGone()) << threadCount() << " threads, " << quiet << " before";
            settled = heapInUse();
        }
    }
    // Each load holds over 1 MB of reply HTML; what stays after it must not add up.
    ASSERT_TRUE(loadsThreadsGone()) << threadCount() << " threads, " << quiet << " before";
    const size_t last = heapInUse();
    // 2 << 20 is 2 MiB of allowed growth over those seven loads.
    EXPECT_LT(last, settled + (size_t(2) << 20)) << "settled " << settled << ", last " << last;
}

// --- Pictures ------------------------------------------------------------------------------

TEST_F(LibraryLoadTest, LocalizeRewritesOnlyPictureAndVideoSources)
{
    // The file URL of the tmp directory with a trailing slash. Each rewritten source is this URL
    // plus the file name only.
    const QString tmpUrl = LocalPathToFileUrl(TmpPath + "/");
    // html is the input and expected is the rewritten HTML. Remote IMG and VIDEO sources are
    // rewritten, while an html/body wrapper is dropped and the '#$' marker span removed. firstFile
    // is the first picture only: in the second case the video comes first, yet a.png is named.
    // Names that are empty or made of dots are left alone, as are file: sources.
    const struct {
        const char* name;
        QString html;
        QString expected;
        QString firstFile;
    } cases[] = {
        {"wrapped when without body",
         R"(<p class="x">a &amp; b</p><IMG alt='q' src="https://h/p/a.png" width=3><VIDEO src="https://h/v.mp4" controls></VIDEO>)",
         R"(<p class="x">a &amp; b</p><IMG alt='q' src=")" + tmpUrl + R"(a.png" width=3><VIDEO src=")" + tmpUrl
             + R"(v.mp4" controls></VIDEO>)",
         "<" + TmpPath + "/a.png>"},
        {"body kept, video first in text", R"(<html><BODY><VIDEO src="https://h/v.mp4"></VIDEO><img src="https://h/a%20b.png"></BODY></html>)",
         R"(<VIDEO src=")" + tmpUrl + R"(v.mp4"></VIDEO><img src=")" + tmpUrl + R"(a%20b.png">)",
         "<" + TmpPath + "/a%20b.png>"},
        {"marker text removed", R"(<P>x'#$a'y</P>)", "<P>xy</P>", ""},
        {"local file left alone", R"(<IMG src="file:///etc/passwd">)", R"(<IMG src="file:///etc/passwd">)", ""},
        {"dot-dot name refused", R"(<IMG src="https://h/%2e%2e">)", R"(<IMG src="https://h/%2e%2e">)", ""},
        {"no file name", R"(<IMG src="https://h/dir/">)", R"(<IMG src="https://h/dir/">)", ""},
        {"parent steps keep only the name", R"(<IMG src="https://h/../../x.png">)",
         R"(<IMG src=")" + tmpUrl + R"(x.png">)", "<" + TmpPath + "/x.png>"},
        {"backslashes", R"(<IMG src="https:\\h\..\..\y.png">)", R"(<IMG src=")" + tmpUrl + R"(y.png">)",
         "<" + TmpPath + "/y.png>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString html, first;
        // Writes the new HTML and the first picture path into its two out-parameters.
        LocalizeContentHtml(c.html, html, first);
        EXPECT_EQ(html, c.expected);
        EXPECT_EQ(first, c.firstFile);
    }
}

TEST_F(LibraryLoadTest, FolderLoadQueuesSafePicturesAndKeepsSeparators)
{
    const QString origin = server.origin();
    // These three pictures have names that decode to "..", end in a slash, or hide parent steps in
    // encoded slashes. None of them may be queued or rewritten to a file.
    addContent("bad-dots", "demo-f2", "<P><IMG src=\"" + origin + "/library/%2e%2e\"></P>");
    addContent("bad-slash", "demo-f2", "<P><IMG src=\"" + origin + "/library/sub/\"></P>");
    addContent("bad-encoded", "demo-f2", "<P><IMG src=\"" + origin + "/library/..%2f..%2fx.png\"></P>");

    MemTable table;
    ASSERT_TRUE(GetchatContent2(table, "demo-f2", false));
    // The folder's own replies are those seeded in demo-f2 plus the three added above, 8 in total.
    EXPECT_EQ(table.RecordCount(), 8);

    ASSERT_TRUE(locate(table, "contentNo", "demo-c09"));
    // Reply demo-c09 keeps its <hr> separator after localizing.
    EXPECT_TRUE(cell(table, "contentHtml").contains("<hr>"));

    ASSERT_TRUE(locate(table, "contentNo", "demo-c05"));
    EXPECT_TRUE(cell(table, "contentHtml").contains("<IMG src=\"" + LocalPathToFileUrl(TmpPath + "/product.png") + "\">"))
        << qPrintable(cell(table, "contentHtml"));
    EXPECT_TRUE(cell(table, "contentPath").contains("<" + TmpPath + "/product.png>"));

    ASSERT_TRUE(locate(table, "contentNo", "demo-c06"));
    EXPECT_TRUE(cell(table, "contentPath").contains("<" + TmpPath + "/demo%20photo.png>"))
        << qPrintable(cell(table, "contentPath"));
    // The HTML points at the decoded name with a space, while contentPath keeps it encoded.
    EXPECT_TRUE(cell(table, "contentHtml").contains(LocalPathToFileUrl(TmpPath + "/demo photo.png")));

    MemTable& list = dm.cdsDownloadImageList;
    ASSERT_TRUE(locate(list, "contentNo", "demo-c06"));
    // The download entry stores the decoded file name and iTeam "0" for the personal library. Its
    // source URL stays on the server.
    EXPECT_EQ(cell(list, "sFileName"), QStringLiteral("demo photo.png"));
    EXPECT_EQ(cell(list, "iTeam"), "0");
    EXPECT_TRUE(cell(list, "sUrl").startsWith(origin + "/library/"));
    for (const char* no : {"bad-dots", "bad-slash", "bad-encoded"}) {
        EXPECT_FALSE(locate(list, "contentNo", no)) << no;
        ASSERT_TRUE(locate(table, "contentNo", no));
        EXPECT_FALSE(cell(table, "contentHtml").contains("file:")) << no;
    }
    // Every queued name, resolved with SafeChildPath, must land below the tmp directory.
    for (const QString& name : column(list, "sFileName"))
        EXPECT_TRUE(insideTmp(SafeChildPath(TmpPath, name))) << qPrintable(name);
}

// --- Attachments ---------------------------------------------------------------------------

TEST_F(LibraryLoadTest, AttachmentPagesEndWithTheRowsServed)
{
    // The handler serves 50 rows per page. With 500 claimed and only 60 served, pages 1 and 2 give
    // 50 and 10 rows, and page 3 gives none, which ends the walk. With a negative total, only page
    // 1 is asked and no row is kept, even though 60 are served.
    const struct {
        const char* name;
        int total;
        int served;
        int rows;
        QList<int> pages;
    } cases[] = {
        {"three full pages", 120, 120, 120, {1, 2, 3}},
        {"overstated total", 500, 60, 60, {1, 2, 3}},
        {"negative total", -5, 60, 0, {1}},
        {"nothing", 0, 0, 0, {1}},
    };
    const QStringList types = {"01", "02", "03", "01E", "04"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<int> pages;
        // The route is replaced each case and captures c and pages by reference. It is only called
        // during this iteration's load.
        server.addRoute("POST", "/api/attachment/list", [&](const RecordedRequest& r) {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            // The page number arrives as a string field in the JSON body.
            const int page = body.value("pageNo").toString().toInt();
            pages << page;
            QJsonArray rows;
            // Serves rows (page-1)*50 up to min(page*50, served)-1. For example, page 2 with 60
            // served gives rows 50 to 59.
            for (int i = (page - 1) * 50; i < qMin(page * 50, c.served); ++i) {
                const QString type = types[i % types.size()];
                rows.append(QJsonObject{{"attachmentId", QString::number(i)},
                                        {"type", type},
                                        {"originalName", i == 1 ? QStringLiteral("../x") : QStringLiteral("f%1.bin").arg(i)},
                                        {"pathUrl", "https://h/f"}});
            }
            DevServer::Reply reply;
            reply.body = QJsonDocument(QJsonObject{{"total", c.total}, {"data", rows}}).toJson(QJsonDocument::Compact);
            return reply;
        });
        MemTable table;
        // The result is true only when at least one row was loaded.
        EXPECT_EQ(GetAttachmentList(table, false), c.rows > 0);
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(table.RecordCount(), c.rows);
        for (table.First(); !table.Eof(); table.Next()) {
            const QString type = cell(table, "type");
            const QString local = cell(table, "LocalPath");
            const QString name = cell(table, "originalName");
            // Type "04" and the "../x" name get no local path. Every other type maps to its own
            // cache directory plus the original name.
            if (type == "04" || name == "../x")
                EXPECT_EQ(local, QString()) << qPrintable(name);
            else if (type == "01")
                EXPECT_EQ(local, AttachImgPath + "/" + name);
            else if (type == "01E")
                EXPECT_EQ(local, EmoticonCustomPath + "/" + name);
            else
                EXPECT_EQ(local, (type == "02" ? AttachVideoPath : AttachDocPath) + "/" + name);
        }
    }
}

// --- Search fields ---------------------------------------------------------------------------

TEST_F(LibraryLoadTest, FillContentPinyinFillsOnlyIncompletePairs)
{
    const struct {
        const char* name;
        QString label, labelFull, labelHead;
        // The label's pair is recomputed when either half is empty, and kept only when both are
        // filled. Letters and digits stay in, upper-cased. The content's pair is always filled.
        QStringList expected; // labelNamePinyin, labelNamePinyinHead
    } cases[] = {
        {"empty pair", QStringLiteral("张三a1"), "", "", {"ZHANGSANA1", "ZSA1"}},
        {"filled pair kept", QStringLiteral("张三a1"), "KEEP", "K", {"KEEP", "K"}},
        {"half-empty pair computed", QStringLiteral("张三a1"), "KEEP", "", {"ZHANGSANA1", "ZSA1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemTable t;
        RebuildDataSet(t, QString::fromLatin1(TChatContentRow));
        t.Append();
        t.FieldByName("labelName").SetString(c.label);
        t.FieldByName("labelNamePinyin").SetString(c.labelFull);
        t.FieldByName("labelNamePinyinHead").SetString(c.labelHead);
        t.FieldByName("content").SetString(QStringLiteral("张三"));
        t.Post();
        // The computed values go into the same row, which is then read back through cell.
        FillContentPinyin(t);
        EXPECT_EQ(QStringList({cell(t, "labelNamePinyin"), cell(t, "labelNamePinyinHead")}), c.expected);
        EXPECT_EQ(cell(t, "contentPinyin"), "ZHANGSAN");
        EXPECT_EQ(cell(t, "contentPinyinHead"), "ZS");
    }
}

} // namespace
