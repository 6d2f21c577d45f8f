// The background file sync: which files it plans to fetch (cache names
// confined to their folders, both libraries apart, only http(s) and allowed
// local sources), the downloads against the local API server (failures
// leave no file and are fetched by the next sync), and the bound on
// transfers running at once.

#include "core/GeneralUtils.h"
#include "core/Gcommon.h"
#include "core/WorkerPool.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/LibraryRows.h"
#include "net/FileSync.h"
#include "net/LibraryLoad.h"
#include "DevServer.h"
#include "LocalApiTest.h"
#include "LibraryApi.h"
#include "SessionApi.h"
#include "TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace devserver;

namespace {

// One attachment row to feed the loader: its type code, its name (written to both originalName and
// name) and the address it is fetched from.
struct Row {
    QString type;
    QString originalName;
    QString pathUrl;
};

// Attachment rows as the loader leaves them (LocalPath computed for the
// library), then as the sync takes them.
QList<SyncAttachment> attachmentsOf(const QList<Row>& rows, bool team)
{
    // The table gets the TAttachmentRow field layout, and each row gets a distinct attachmentId
    // counting up from "1".
    MemTable table;
    RebuildDataSet(table, QString::fromLatin1(TAttachmentRow));
    int key = 1;
    for (const Row& r : rows) {
        table.Append();
        table.FieldByName("attachmentId").SetString(QString::number(key++));
        table.FieldByName("type").SetString(r.type);
        table.FieldByName("originalName").SetString(r.originalName);
        table.FieldByName("name").SetString(r.originalName);
        table.FieldByName("pathUrl").SetString(r.pathUrl);
        table.Post();
    }
    // SetAttachmentLocalPaths must run before SyncAttachmentsOf, so that each row carries the
    // LocalPath of its library (personal when team is false) that the planner then checks.
    SetAttachmentLocalPaths(table, team);
    return SyncAttachmentsOf(table, team);
}

// Every file below `root`, as paths relative to it.
QStringList filesBelow(const QString& root)
{
    QStringList out;
    // Hidden and system files are listed too, so a leftover partial or temporary file would show
    // up; the list is sorted so it can be compared with a fixed QStringList.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Each test gets a fresh home: InitGlobalPaths points AttachImgPath, TmpPath and the other folders
// into it, and StopFileSync(false) runs before the test as in FileSyncDownloads.
struct FileSyncPlan : ::testing::Test {
    ScopedTestHome home;

    void SetUp() override
    {
        InitGlobalPaths(home.home());
        StopFileSync(false);
    }
};

TEST_F(FileSyncPlan, HostileAttachmentRowsPlanNothingAndGoodRowsLandInTheirFolder)
{
    const QString url = QStringLiteral("https://127.0.0.1:1/oss/a");
    // Each row breaks one rule: empty name, parent references with slash, backslash or
    // percent-encoding, an embedded NUL, a name of over 5000 characters, an unknown type "04", no
    // address, or a file, ftp or javascript source.
    const QList<Row> hostile = {
        {"01", "", url},
        {"01", "..", url},
        {"01", "../x.png", url},
        {"01", "..\\x.png", url},
        {"01", "%2e%2e%2fx.png", url},
        {"01", QStringLiteral("a") + QChar(0) + QStringLiteral("b.png"), url},
        {"01", QString(5000, QLatin1Char('n')) + ".png", url},
        {"04", "unknown.png", url},
        {"01", "noaddress.png", ""},
        {"01", "local.png", "file:///etc/passwd"},
        {"02", "ftp.mp4", "ftp://127.0.0.1/a.mp4"},
        {"03", "script.txt", "javascript:alert(1)"},
    };
    // The same rows are planned once for the personal library (false) and once for the team
    // library (true); neither may give a job.
    EXPECT_TRUE(PlanFileSync({attachmentsOf(hostile, false), {}, {}}).isEmpty());
    EXPECT_TRUE(PlanFileSync({attachmentsOf(hostile, true), {}, {}}).isEmpty());

    // A row whose LocalPath was changed to lie elsewhere is not followed.
    QList<SyncAttachment> forged = attachmentsOf({{"01", "a.png", url}}, false);
    // The path is forged after SetAttachmentLocalPaths, so the planner has to check the LocalPath
    // it is given and not just recompute it.
    forged[0].localPath = home.root() + "/elsewhere/a.png";
    EXPECT_TRUE(PlanFileSync({forged, {}, {}}).isEmpty());

    // Type 01 goes to images, 02 to videos, 03 to documents (plain http accepted) and 01E to
    // custom emoticons; the blank and non-Latin characters in the first name are kept as they are.
    const QList<FileSyncJob> jobs = PlanFileSync({attachmentsOf({{"01", "报价 单.png", url},
                                                                {"02", "v.mp4", url},
                                                                {"03", "d.pdf", "http://127.0.0.1:1/oss/d"},
                                                                {"01E", "e.gif", url}},
                                                               false),
                                                 {},
                                                 {}});
    // Jobs come out in row order, so each index can be matched to its row.
    ASSERT_EQ(jobs.size(), 4);
    EXPECT_EQ(jobs[0].destination, AttachImgPath + "/报价 单.png");
    EXPECT_EQ(jobs[1].destination, AttachVideoPath + "/v.mp4");
    EXPECT_EQ(jobs[2].destination, AttachDocPath + "/d.pdf");
    EXPECT_EQ(jobs[3].destination, EmoticonCustomPath + "/e.gif");
    // copy false marks a download rather than a local file copy.
    for (const FileSyncJob& j : jobs)
        EXPECT_FALSE(j.copy);
}

TEST_F(FileSyncPlan, OneNameInBothLibrariesGivesTwoFilesAndCachedFilesAreNotFetched)
{
    const QString url = QStringLiteral("https://127.0.0.1:1/oss/a");
    // The same two names in the personal rows and in the team rows must not share a destination.
    QList<SyncAttachment> rows = attachmentsOf({{"03", "报价.pdf", url}, {"01E", "e.gif", url}}, false);
    rows += attachmentsOf({{"03", "报价.pdf", url}, {"01E", "e.gif", url}}, true);
    const QList<FileSyncJob> jobs = PlanFileSync({rows, {}, {}});
    ASSERT_EQ(jobs.size(), 4);
    QSet<QString> destinations;
    for (const FileSyncJob& j : jobs)
        destinations.insert(j.destination);
    EXPECT_EQ(destinations.size(), 4);
    // The attachment folders lie below TmpPath, so every destination, personal or team, starts
    // with it.
    for (const FileSyncJob& j : jobs)
        EXPECT_TRUE(j.destination.startsWith(TmpPath + "/")) << qPrintable(j.destination);

    // The personal file cached: only the team one is fetched.
    WriteTestFile(AttachDocPath + "/报价.pdf", "personal");
    const QList<FileSyncJob> again = PlanFileSync({attachmentsOf({{"03", "报价.pdf", url}}, false)
                                                       + attachmentsOf({{"03", "报价.pdf", url}}, true),
                                                   {},
                                                   {}});
    ASSERT_EQ(again.size(), 1);
    EXPECT_NE(again[0].destination, AttachDocPath + "/报价.pdf");
}

TEST_F(FileSyncPlan, ReplyHtmlSourcesAreConfinedToTmp)
{
    // A picture in a folder of tmp whose name has a blank, referenced with
    // "%20"; one outside tmp; an http one; names that would leave tmp.
    const QString inside = TmpPath + "/my pics/p.png";
    WriteTestFile(inside, "picture");
    const QString outside = home.root() + "/secret/s.png";
    WriteTestFile(outside, "secret");
    const QString html = QStringLiteral("<p><img src=\"file:///") + QString(inside).mid(1).replace(' ', "%20")
                         + QStringLiteral("\"><img src=\"file://") + outside
                         + QStringLiteral("\"><img src=\"https://127.0.0.1:1/a/%E6%8A%A5%20x.png\">"
                                          "<video src=\"https://127.0.0.1:1/a/..%2f..%2fv.mp4\"></video>"
                                          "<img src=\"\"><img src=\"https://127.0.0.1:1/a/\"></p>");
    // The second member holds reply HTML; the cut-off "<p><img src" and the empty string must plan
    // nothing and must not break the parse.
    const QList<FileSyncJob> jobs = PlanFileSync({{}, {html, QStringLiteral("<p><img src"), QString()}, {}});
    ASSERT_EQ(jobs.size(), 2);
    EXPECT_TRUE(jobs[0].copy);
    EXPECT_EQ(jobs[0].source, inside);
    // The local picture is copied flat into TmpPath under its base name, and its folder "my pics"
    // is dropped.
    EXPECT_EQ(jobs[0].destination, TmpPath + "/p.png");
    EXPECT_FALSE(jobs[1].copy);
    // The https name is percent-decoded, so %20 becomes a blank, before it is joined to TmpPath.
    EXPECT_EQ(jobs[1].destination, TmpPath + "/报 x.png");

    // The copy job does it, and never outside tmp.
    for (const FileSyncJob& j : jobs)
        if (j.copy)
            EXPECT_TRUE(RunFileSyncJob(j));
    EXPECT_EQ(ReadTestFile(TmpPath + "/p.png"), "picture");
    // Only the file inside tmp was copied; the file outside was never planned, so no s.png
    // appears.
    EXPECT_FALSE(QFileInfo::exists(TmpPath + "/s.png"));

    // The download list of loaded replies: http(s) only, names confined.
    const QList<FileSyncJob> listed = PlanFileSync(
        {{},
         {},
         {{"a.png", "https://127.0.0.1:1/x/a.png"}, {"../b.png", "https://127.0.0.1:1/x/b.png"}, {"c.png", "file:///etc/c.png"}}});
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].destination, TmpPath + "/a.png");
}

TEST_F(FileSyncPlan, NeverMoreThanFourAtOnceAndEveryJobRuns)
{
    QList<FileSyncJob> jobs;
    for (int i = 0; i < 13; ++i)
        jobs.append({QStringLiteral("https://x/%1").arg(i), QStringLiteral("/none/%1").arg(i), false});
    std::atomic<int> inFlight{0}, most{0}, ran{0};
    RunFileSyncJobs(jobs, kFileSyncParallel, [&](const FileSyncJob&) {
        // The counter holds how many jobs are running right now.
        const int now = ++inFlight;
        int seen = most.load();
        // compare_exchange_weak reloads seen when it fails, so the loop ends once most holds a
        // value at least as large as now, whichever thread wrote it.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // The 30 ms sleep keeps jobs overlapping, so a limit that was ignored would push the peak
        // above 4.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        --inFlight;
        ++ran;
        return true;
    });
    EXPECT_EQ(ran.load(), 13);
    EXPECT_LE(most.load(), 4);
    EXPECT_GE(most.load(), 1);
}

// --- Downloads from the local API server ---------------------------------------

struct FileSyncDownloads : LocalApiTest {
    // plainListener makes the server also answer plain http at plainOrigin(), which the plain.txt
    // row uses.
    FileSyncDownloads() : LocalApiTest([] {
        Options o;
        o.plainListener = true;
        return o;
    }()) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        // LibraryStore is installed on the server before any file is stored through
        // storeLibraryFile.
        LibraryStore::install(server);
        StopFileSync(false);
    }

    void TearDown() override
    {
        // The sync is stopped before the base class tears down, as it was in SetUp.
        StopFileSync(false);
        LocalApiTest::TearDown();
    }

    QString stored(const QString& name, const QByteArray& bytes)
    {
        return LibraryStore::storeLibraryFile(server, name, bytes);
    }
    // The fully encoded path is the key that failNext and requestsTo match against.
    static QString pathOf(const QString& url) { return QUrl(url).path(QUrl::FullyEncoded); }
};

TEST_F(FileSyncDownloads, FailedDownloadsLeaveNoFileAndTheNextSyncFetchesThem)
{
    const QString ok = stored("ok.png", "good bytes");
    const QString missing = stored("missing.png", "later");
    const QString broken = stored("broken.png", "later too");
    const QString plain = server.plainOrigin() + QStringLiteral("/library/plain.txt");
    // A 200000-byte body makes a cut-off transfer visible when the file is compared byte for byte.
    const QByteArray big(200000, 'v');
    const QString cut = stored("cut.png", big);
    // Each failNext arms a single failure for the next request to that path, so the second sync
    // gets the real bytes.
    Failure notFound;
    notFound.kind = FailureKind::Status;
    notFound.status = 404;
    notFound.body = "not here";
    server.failNext(pathOf(missing), notFound);
    Failure page;
    page.kind = FailureKind::HtmlErrorPage;
    server.failNext(pathOf(broken), page);
    Failure halfBody;
    halfBody.kind = FailureKind::CutBody;
    server.failNext(pathOf(cut), halfBody);

    const QList<SyncAttachment> rows = attachmentsOf(
        {{"01", "ok.png", ok}, {"01", "missing.png", missing}, {"01", "broken.png", broken}, {"01", "cut.png", cut},
         {"03", "plain.txt", plain}},
        false);
    RunFileSyncJobs(PlanFileSync({rows, {}, {}}));
    EXPECT_EQ(ReadTestFile(AttachImgPath + "/ok.png"), "good bytes");
    // Plain http is fetched too (the plain listener answers every path with its own text).
    EXPECT_TRUE(ReadTestFile(AttachDocPath + "/plain.txt").contains("\"scheme\":\"http\""));
    // Of the four images only ok.png exists; failed transfers left neither a partial nor a
    // temporary file.
    EXPECT_EQ(filesBelow(AttachImgPath), QStringList({"ok.png"})); // no partial or temporary file

    // ok.png and plain.txt are on disk, so only missing, broken and cut are planned: 3 jobs.
    const QList<FileSyncJob> again = PlanFileSync({rows, {}, {}});
    ASSERT_EQ(again.size(), 3);
    // Requests are cleared so that the check below sees only the second sync, which must not fetch
    // ok.png again.
    server.clearRequests();
    RunFileSyncJobs(again);
    EXPECT_EQ(ReadTestFile(AttachImgPath + "/missing.png"), "later");
    EXPECT_EQ(ReadTestFile(AttachImgPath + "/broken.png"), "later too");
    EXPECT_EQ(ReadTestFile(AttachImgPath + "/cut.png"), big);
    EXPECT_EQ(server.requestsTo(pathOf(ok)).size(), 0);
}

TEST_F(FileSyncDownloads, SameNameInBothLibrariesKeepsEachLibrarysBytes)
{
    const QString personal = stored("p-quote.pdf", "personal quote");
    const QString team = stored("t-quote.pdf", "team quote");
    // Both rows have the same name but different addresses, and each library's file must keep its
    // own bytes.
    QList<SyncAttachment> rows = attachmentsOf({{"03", "报价.pdf", personal}}, false);
    rows += attachmentsOf({{"03", "报价.pdf", team}}, true);
    RunFileSyncJobs(PlanFileSync({rows, {}, {}}));
    EXPECT_EQ(ReadTestFile(rows[0].localPath), "personal quote");
    EXPECT_EQ(ReadTestFile(rows[1].localPath), "team quote");
    EXPECT_NE(rows[0].localPath, rows[1].localPath);
}

TEST_F(FileSyncDownloads, SlowDownloadsLeaveThePoolFreeAndTheStopEndsThem)
{
    // The pool has two workers; the sync takes one of them.
    WorkerPool pool(2);
    QList<SyncAttachment> rows;
    for (int i = 0; i < 4; ++i) {
        const QString url = stored(QStringLiteral("slow%1.mp4").arg(i), "video");
        Failure slow;
        slow.kind = FailureKind::Delay;
        // Each of the four downloads is held back for 20 s, far longer than the waits in this
        // test.
        slow.delayMs = 20000;
        server.failNext(pathOf(url), slow);
        rows += attachmentsOf({{"02", QStringLiteral("slow%1.mp4").arg(i), url}}, false);
    }
    std::atomic<bool> syncDone{false};
    pool.post([rows, &syncDone] {
        RunFileSyncJobs(PlanFileSync({rows, {}, {}}));
        syncDone = true;
    });
    // All four requests reach the server while the delays hold them.
    ASSERT_TRUE(waitFor([&] { return server.requests().size() >= 4; }));
    std::atomic<bool> other{false};
    // A second task finishes on the other worker while the transfers hang, and the sync has still
    // not returned.
    pool.post([&other] { other = true; });
    EXPECT_TRUE(waitFor([&] { return other.load(); }, 5000));
    EXPECT_FALSE(syncDone.load());

    // The program stop ends the transfers; nothing is left behind.
    StopFileSync();
    server.stop();
    EXPECT_TRUE(waitFor([&] { return syncDone.load(); }));
    pool.stop();
    EXPECT_TRUE(filesBelow(AttachVideoPath).isEmpty());
}

} // namespace
