#include "net/LibraryLoad.h"
#include "net/FileSync.h"

#include "html/ContentEncoding.h"
#include "core/FilePaths.h"
#include "data/FlookupDM.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "core/GeneralUtils.h"
#include "html/HtmlDom.h"
#include "data/JsonTables.h"
#include "core/Logger.h"
#include "core/TextHelpers.h"
#include "core/UiHooks.h"
#include "core/WorkerPool.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <atomic>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kContentPageSize = 1000;
constexpr int kAttachmentPageSize = 50;
// Content pages asked at the same time after the first.
constexpr int kContentPagesAtOnce = 8;
// Pages in a row that add nothing before the content paging gives up on
// a page count the server keeps promising.
constexpr int kBarrenPagesLimit = 5;

std::atomic<int> g_contentPageLimit{kMaxContentPages};

std::atomic<bool> g_quitting{false};

// True once the application is on its way out; then no further page is asked.
bool applicationQuitting()
{
    static std::once_flag hooked;
    if (auto* app = QCoreApplication::instance()) {
        std::call_once(hooked, [app] {
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] { g_quitting = true; });
        });
    }
    return g_quitting || QCoreApplication::closingDown() || !QCoreApplication::instance();
}

QString spec(const char* s) { return QString::fromLatin1(s); }

bool isOpen(const MemTable& t) { return t.FieldCount() > 0; }

void ensureOpen(MemTable& t, const char* rowSpec)
{
    if (!isOpen(t))
        RebuildDataSet(t, spec(rowSpec));
}

// The envelope of a list reply; `data` when it carries rows.
bool readList(const QString& reply, QString& data)
{
    const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeList));
    data.clear();
    if (!env.ok())
        return false;
    if (!isEmptyPayload(env.data(), true))
        data = env.data();
    return true;
}

QString get(const QString& path, bool team, bool addRandom)
{
    return BlockingHttpPost(TeamPath(path, team), QString(), false, true, true, addRandom);
}

void upperPinyin(MemTable& t)
{
    for (const char* name : {"labelNamePinyin", "contentPinyin", "labelNamePinyinHead", "contentPinyinHead"}) {
        MemField f = t.FieldByName(QString::fromLatin1(name));
        const QString v = f.AsString();
        const QString up = v.toUpper();
        if (up != v)
            f.SetString(up);
    }
}

void decodeField(MemTable& t, const char* name)
{
    MemField f = t.FieldByName(QString::fromLatin1(name));
    f.SetString(DecodeBase64Text(f.AsString()));
}

bool containsAny(const QString& text, std::initializer_list<const char*> needles)
{
    for (const char* n : needles)
        if (text.contains(QLatin1String(n), Qt::CaseInsensitive))
            return true;
    return false;
}

void addDownloadRow(const QString& contentNo, const QString& fileName, const QString& url, bool team)
{
    MemTable& list = FlookupDM->cdsDownloadImageList;
    ensureOpen(list, TImageDownloadRow);
    list.Append();
    list.FieldByName(QStringLiteral("contentNo")).SetString(contentNo);
    list.FieldByName(QStringLiteral("sFileName")).SetString(fileName);
    list.FieldByName(QStringLiteral("sUrl")).SetString(url);
    list.FieldByName(QStringLiteral("iTeam")).SetInteger(team ? 1 : 0);
    list.Post();
}

void deleteDownloadRows(bool team)
{
    MemTable& list = FlookupDM->cdsDownloadImageList;
    if (!isOpen(list))
        return;
    const int want = team ? 1 : 0;
    list.SetFilter([want](const MemTable& t) -> RowPredicate {
        const int col = t.FieldIndex(QStringLiteral("iTeam"));
        return [col, want](const MemRow& r) { return r.text(col) == QString::number(want); };
    });
    list.SetFiltered(true);
    list.First();
    while (!list.Eof())
        list.Delete();
    list.SetFiltered(false);
    list.SetFilter({});
}

// The file in tmp for the last segment of a picture address (percent-encoded
// or not, its parts parted by slashes or backslashes); "" when the name is
// refused. The copy of a web address is remembered as coming from it.
QString tmpCopyOf(const QString& source)
{
    const QString address = QString(source).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString local = SafeChildPath(TmpPath, GetLastUrlSegment(address));
    if (!local.isEmpty() && FlookupDM
        && (address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
            || address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)))
        FlookupDM->PictureOrigins.record(local.mid(local.lastIndexOf(QLatin1Char('/')) + 1), address);
    return local;
}

// One page of the content list as read: `read` when the reply carried the
// page (its counts then count), `failed` when it could not be read or its
// records were no array; `hasRecords` when its records array was not empty,
// then `rows` its records as reply rows when `rowsOk`.
struct ContentPage {
    bool read = false;
    bool failed = false;
    int pages = 0;  // -1: not a whole number the client can count to
    int total = -1; // -1: not given (or not a number)
    bool hasRecords = false;
    bool rowsOk = false;
    MemTable rows;
    QStringList htmls; // once finished: the decoded HTML of its rows that have one
};

// A count of the page reply: "" is 0 (or `missing`), anything but a whole
// number that fits an int is -1; below 0 reads as 0.
int readCount(const QString& text, int missing)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return missing;
    bool ok = false;
    const int n = t.toInt(&ok);
    return ok ? qMax(0, n) : -1;
}

// The general reading of a page: envelope, then its data, then the records.
ContentPage readContentPageText(const QString& reply)
{
    ContentPage page;
    const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeList));
    if (!env.ok()) {
        page.failed = true;
        return page;
    }
    if (isEmptyPayload(env.data(), true)) {
        page.read = true;
        return page;
    }
    // The counts are read as text, so that one the client cannot count to
    // does not cost the page its records.
    MemTable data;
    if (!TJSONDB::JsonToClientDataSet(env.data(), data, QStringLiteral("records:T;pages:T;total:T"))
        || data.RecordCount() == 0) {
        page.failed = true;
        return page;
    }
    page.read = true;
    page.pages = readCount(data.FieldByName(QStringLiteral("pages")).AsString(), 0);
    page.total = readCount(data.FieldByName(QStringLiteral("total")).AsString(), -1);
    const QString records = data.FieldByName(QStringLiteral("records")).AsString().trimmed();
    if (records.startsWith(QLatin1Char('[')) && records.endsWith(QLatin1Char(']'))) {
        page.hasRecords = !QStringView(records).mid(1, records.size() - 2).trimmed().isEmpty();
        if (page.hasRecords)
            page.rowsOk = TJSONDB::JsonToClientDataSet(records, page.rows, spec(TChatContentRow));
    } else if (!records.isEmpty()) {
        page.failed = true;
    }
    return page;
}

// A page as it came: read in one pass where its shape allows, else as text.
ContentPage readContentPage(const QByteArray& reply)
{
    TJsonPagedList list = TJSONDB::ReadPagedList(reply, spec(TChatContentRow));
    if (!list.handled)
        return readContentPageText(QString::fromUtf8(reply));
    ContentPage page;
    if (list.code != QLatin1String("200")) {
        page.failed = true;
        return page;
    }
    page.read = true;
    if (list.dataEmpty)
        return page;
    page.pages = readCount(list.pages, 0);
    page.total = readCount(list.total, -1);
    page.hasRecords = list.hasRecords;
    page.rowsOk = list.rowsOk;
    page.rows = std::move(list.rows);
    return page;
}

// How many pages the load reads after this page: the page count, never
// past what `total` allows at our page size, nor past the hard maximum.
// `cut` is set when the library is likely incomplete.
int contentPageLimit(const ContentPage& page, bool* cut)
{
    if (!page.read)
        return 1;
    if (page.pages < 0) {
        WriteLog(QStringLiteral("chat/chatContentList: a page count that cannot be read; only page 1 was taken"));
        *cut = true;
        return 1;
    }
    qint64 pages = page.pages;
    if (page.total >= 0)
        pages = qMin<qint64>(pages, (qint64(page.total) + kContentPageSize - 1) / kContentPageSize);
    const int hardLimit = qMax(1, g_contentPageLimit.load());
    if (pages > hardLimit) {
        WriteLog(QStringLiteral("chat/chatContentList: %1 pages promised, %2 read").arg(pages).arg(hardLimit));
        *cut = true;
        pages = hardLimit;
    }
    return int(qMax<qint64>(1, pages));
}

// Runs work(0) .. work(count - 1) on up to one thread per core.
void parallelFor(int count, const std::function<void(int)>& work)
{
    const int threads = qBound(1, int(std::thread::hardware_concurrency()), 16);
    if (count < 64 || threads == 1) {
        for (int i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::atomic<int> next{0};
    const auto run = [&] {
        for (int i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(run);
    run();
    for (std::thread& t : pool)
        t.join();
}


// A page's rows as the tables keep them: texts decoded, pictures and videos
// pointed at their local copies, pinyin upper-cased; `htmls` gets the
// decoded HTML of every row that has one, in row order. With `allCores` the
// text work runs on all cores, else on the calling thread.
void finishContentRows(MemTable& rows, QStringList& htmls, bool allCores)
{
    const int cContent = rows.FieldIndex(QStringLiteral("content"));
    const int cPath = rows.FieldIndex(QStringLiteral("contentPath"));
    const int cHtml = rows.FieldIndex(QStringLiteral("contentHtml"));
    const int n = rows.RecordCount();
    std::vector<QString> content(n), path(n), html(n), localHtml(n), firstFile(n);
    for (int i = 0; i < n; ++i) {
        const MemRow row = rows.VisibleRow(i);
        content[i] = row.text(cContent);
        path[i] = row.text(cPath);
        html[i] = row.text(cHtml);
    }
    const auto work = [&](int i) {
        content[i] = DecodeBase64Text(content[i]);
        path[i] = DecodeBase64Text(path[i]);
        html[i] = DecodeBase64Text(html[i]);
        if (!html[i].isEmpty()) {
            LocalizeContentHtml(html[i], localHtml[i], firstFile[i]);
            // As the folder load does: the reply's own tags only, and no
            // reference to a local file outside the media folders.
            localHtml[i] = SanitizeContentHtml(MarkMediaTags(localHtml[i]));
        }
    };
    if (allCores) {
        parallelFor(n, work);
    } else {
        for (int i = 0; i < n; ++i)
            work(i);
    }
    int i = 0;
    for (rows.First(); !rows.Eof(); rows.Next(), ++i) {
        upperPinyin(rows);
        rows.Field(cContent).SetString(content[i]);
        if (html[i].isEmpty()) {
            rows.Field(cPath).SetString(path[i]);
            rows.Field(cHtml).SetString(QString());
        } else {
            htmls.append(html[i]);
            rows.Field(cHtml).SetString(localHtml[i]);
            rows.Field(cPath).SetString(firstFile[i]);
        }
        rows.Post();
    }
    rows.First();
}

// A page's rows finished, when it has rows to keep.
void finishContentPage(ContentPage& page, bool allCores)
{
    if (page.hasRecords && page.rowsOk)
        finishContentRows(page.rows, page.htmls, allCores);
}

// Content pages `from` .. on, asked by up to kContentPagesAtOnce requests at
// a time (the next page is asked as soon as one is taken) and handed to
// `take` in their order. `wanted` is the last page worth asking; `take`
// returns it anew after each page (below the next page: the end). On the
// main thread the caller waits in a local event loop, which also ends when
// the application quits (the requests under way go on and keep their own
// state). False when the wait ended that way.
bool fetchContentPagesInOrder(int from, int wanted, const std::function<QString(int)>& pathOf,
                              const std::function<int(int, const ContentPage&)>& take)
{
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        std::map<int, ContentPage> read;
        int nextToAsk = 0;
        int taken = 0; // the last page taken
        int wanted = 0;
        bool ended = false;
        QPointer<QEventLoop> loop; // main thread only
    };
    if (wanted < from)
        return true;
    auto shared = std::make_shared<Shared>();
    shared->nextToAsk = from;
    shared->taken = from - 1;
    shared->wanted = wanted;
    QCoreApplication* app = QCoreApplication::instance();
    const bool onMain = app && QThread::currentThread() == app->thread();
    QEventLoop loop;
    if (onMain)
        shared->loop = &loop;
    const int workers = qMin(kContentPagesAtOnce, wanted - from + 1);
    for (int w = 0; w < workers; ++w) {
        std::thread([shared, pathOf, onMain, app, notices = ApiNoticeHold::Current()] {
            const ApiNoticeHold::Adopt hold(notices);
            for (;;) {
                int page = 0;
                {
                    std::unique_lock<std::mutex> lock(shared->m);
                    shared->cv.wait(lock, [&] {
                        return shared->ended
                            || (shared->nextToAsk <= shared->wanted
                                && shared->nextToAsk <= shared->taken + kContentPagesAtOnce);
                    });
                    if (shared->ended)
                        return;
                    page = shared->nextToAsk++;
                }
                ContentPage read = readContentPage(HttpPostUtf8(pathOf(page), QString(), false, true));
                finishContentPage(read, false);
                {
                    std::lock_guard<std::mutex> lock(shared->m);
                    shared->read[page] = std::move(read);
                }
                shared->cv.notify_all();
                if (onMain) {
                    QMetaObject::invokeMethod(app, [shared] {
                        if (shared->loop)
                            shared->loop->quit();
                    }, Qt::QueuedConnection);
                }
            }
        }).detach();
    }
    const QMetaObject::Connection quitting =
        onMain ? QObject::connect(app, &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit) : QMetaObject::Connection();
    bool completed = true;
    for (int page = from; completed; ++page) {
        ContentPage read;
        {
            std::unique_lock<std::mutex> lock(shared->m);
            if (page > shared->wanted)
                break;
            while (!shared->read.count(page)) {
                if (!onMain) {
                    shared->cv.wait(lock);
                    continue;
                }
                lock.unlock();
                if (applicationQuitting()) {
                    completed = false;
                    break;
                }
                loop.exec();
                lock.lock();
            }
            if (!completed)
                break;
            read = std::move(shared->read[page]);
            shared->read.erase(page);
        }
        const int next = take(page, read);
        {
            std::lock_guard<std::mutex> lock(shared->m);
            shared->taken = page;
            shared->wanted = next;
        }
        shared->cv.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(shared->m);
        shared->ended = true; // the workers ask nothing more
        shared->read.clear();
    }
    shared->cv.notify_all();
    if (onMain)
        QObject::disconnect(quitting);
    return completed;
}

// A load frees as much as it allocates (the pages, the previous tables);
// the freed pages go back to the system instead of staying in the heap.
// Walking the heap takes tens of milliseconds after a large load, so it runs
// on a worker, once however many loads asked for it meanwhile.
void returnFreedMemory()
{
#ifdef __GLIBC__
    static std::atomic<bool> queued{false};
    if (queued.exchange(true))
        return;
    if (AppWorkers().post([] {
            queued = false;
            malloc_trim(0);
        }) == 0)
        queued = false;
#endif
}

} // namespace

// --- Plates, folders, phrases -----------------------------------------------------

PlateFetch FetchPlates(bool team)
{
    PlateFetch f;
    QString data;
    f.ok = readList(get(QStringLiteral("chat/listPlate"), team, true), data);
    if (f.ok && !data.isEmpty() && !TJSONDB::JsonToClientDataSet(data, f.rows, spec(TChatPlateRow)))
        f.rows.ClearFields();
    return f;
}

void ApplyPlates(MemTable& table, const PlateFetch& fetch)
{
    if (fetch.ok && isOpen(fetch.rows))
        table.AssignData(fetch.rows);
}

bool GetchatPlate(MemTable& table, bool team)
{
    const PlateFetch f = FetchPlates(team);
    ApplyPlates(table, f);
    return f.ok;
}

FolderFetch FetchFolders(const QString& plateNos, bool team)
{
    FolderFetch f;
    QString data;
    f.ok = readList(get(QStringLiteral("chat/listFolder?plateNo=") + QueryValue(plateNos), team, false), data);
    if (f.ok && !data.isEmpty() && !TJSONDB::JsonToClientDataSet(data, f.rows, spec(TChatFolderRow)))
        f.rows.ClearFields();
    return f;
}

void ApplyFolders(MemTable& table, const FolderFetch& fetch)
{
    if (!fetch.ok || !isOpen(fetch.rows))
        return;
    if (isOpen(table) && table.TotalRowCount() > 0) {
        MemTable scratch(fetch.rows);
        CopyAllRecords(scratch, table);
    } else {
        table.AssignData(fetch.rows);
    }
}

bool GetchatFolder(MemTable& table, const QString& plateNos, bool team)
{
    const FolderFetch f = FetchFolders(plateNos, team);
    ApplyFolders(table, f);
    return f.ok;
}

PhraseFetch FetchPhrases(bool team)
{
    PhraseFetch f;
    QString data;
    f.ok = readList(get(QStringLiteral("chat/listFastReply"), team, true), data);
    if (!f.ok || data.isEmpty())
        return f;
    if (!TJSONDB::JsonToClientDataSet(data, f.rows, spec(TFastReplyRow))) {
        f.rows.ClearFields();
        return f;
    }
    for (f.rows.First(); !f.rows.Eof(); f.rows.Next()) {
        decodeField(f.rows, "content");
        f.rows.Post();
    }
    return f;
}

void ApplyPhrases(MemTable& table, const PhraseFetch& fetch)
{
    if (!fetch.ok || !isOpen(fetch.rows))
        return;
    RebuildDataSet(table, spec(TFastReplyRow));
    MemTable scratch(fetch.rows);
    CopyAllRecords(scratch, table);
}

bool GetchatFastContent(MemTable& table, bool team)
{
    const PhraseFetch f = FetchPhrases(team);
    ApplyPhrases(table, f);
    return f.ok;
}

// --- Replies of one folder ----------------------------------------------------------

FolderContentFetch FetchFolderContents(const QString& folderNo, bool team)
{
    FolderContentFetch f;
    QString data;
    f.ok = readList(get(QStringLiteral("chat/listContentByFolderNo?folderNo=") + QueryValue(folderNo), team, false), data);
    if (!f.ok || data.isEmpty())
        return f;
    if (!TJSONDB::JsonToClientDataSet(data, f.rows, spec(TChatContentRow))) {
        f.rows.ClearFields();
        return f;
    }
    for (f.rows.First(); !f.rows.Eof(); f.rows.Next()) {
        upperPinyin(f.rows);
        decodeField(f.rows, "content");
        decodeField(f.rows, "contentPath");
        decodeField(f.rows, "contentHtml");
        f.rows.Post();
    }
    return f;
}

void ApplyFolderContents(MemTable& table, FolderContentFetch& fetch, bool team)
{
    ensureOpen(table, TChatContentRow);
    if (!fetch.ok || !isOpen(fetch.rows))
        return;
    MemTable& rows = fetch.rows;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        CollectContentImages(rows, team, true);
        MemField html = rows.FieldByName(QStringLiteral("contentHtml"));
        html.SetString(SanitizeContentHtml(html.AsString()));
        rows.Post();
        CopyRecordFields(rows, table, true);
    }
}

bool GetchatContent2(MemTable& table, const QString& folderNo, bool team)
{
    FolderContentFetch f = FetchFolderContents(folderNo, team);
    ApplyFolderContents(table, f, team);
    return f.ok;
}

// --- All replies ----------------------------------------------------------------------

ContentFetch FetchAllContents(bool team)
{
    ContentFetch f;
    // However many pages fail, the load says one thing.
    ApiNoticeHold notices;
    const int abandoned = AbandonedBlockingCalls();
    // The pages with records in their order, their rows finished.
    std::vector<ContentPage> pieces;
    bool piecesOk = true;
    bool cut = false;
    // Whether a page added records.
    const auto count = [&](const ContentPage& page) {
        if (page.failed)
            f.failed = true;
        if (!page.hasRecords)
            return false;
        piecesOk = piecesOk && page.rowsOk;
        return true;
    };
    const auto pagePath = [team](int page) {
        return TeamPath(QStringLiteral("chat/chatContentList?page=%1&pageSize=%2").arg(page).arg(kContentPageSize), team);
    };

    // Page 1 gives the page count; the further pages are asked several at a
    // time and taken in their order, as if one after the other. A later
    // page may lower the count, never raise it. Each page's rows are
    // finished on the thread that read it, page 1's while the others come.
    const QByteArray first = HttpPostUtf8(pagePath(1), QString(), false, true);
    bool stopped = first.isEmpty() && applicationQuitting();
    if (!stopped) {
        pieces.push_back(readContentPage(first));
        ContentPage& page1 = pieces.front();
        int barren = count(page1) ? 0 : 1;
        int pageCount = contentPageLimit(page1, &cut);
        bool done = pageCount <= 1;
        std::thread finishing([&page1] { finishContentPage(page1, true); });
        // Past a page without records, only as many pages are asked as
        // could still end the load; a page with records opens the rest again.
        const auto worthAsking = [&](int page) {
            return barren > 0 ? qMin(pageCount, page + kBarrenPagesLimit - barren) : pageCount;
        };
        std::vector<ContentPage> later;
        if (!done) {
            stopped = !fetchContentPagesInOrder(2, worthAsking(1), pagePath, [&](int page, const ContentPage& read) {
                if (count(read))
                    later.push_back(read);
                barren = read.hasRecords ? 0 : barren + 1;
                if (read.read && read.pages >= 0)
                    pageCount = qMin(pageCount, qMax(page, read.pages));
                done = page >= pageCount || barren >= kBarrenPagesLimit;
                return done ? 0 : worthAsking(page);
            }) || applicationQuitting();
        }
        finishing.join();
        if (!page1.hasRecords)
            pieces.clear();
        for (ContentPage& page : later)
            pieces.push_back(std::move(page));
    }
    // A load cut short by quitting or a cancel says nothing.
    if (stopped || AbandonedBlockingCalls() != abandoned)
        f.failed = cut = false;
    f.failed = f.failed || cut;
    notices.Release(f.failed ? ApiFailureNotice() : QString());
    if (pieces.empty())
        return f;
    f.collected = true;
    // The pages' rows one after the other, as one reading of all records
    // would give them; a page whose records did not convert fails them all.
    if (!piecesOk)
        return f;
    f.rows.AssignData(pieces.front().rows);
    f.htmls = std::move(pieces.front().htmls);
    for (size_t i = 1; i < pieces.size(); ++i) {
        f.rows.AppendRowsOf(pieces[i].rows);
        f.htmls += pieces[i].htmls;
    }
    pieces.clear();
    f.rows.First();
    return f;
}

void ApplyAllContents(MemTable& table, const ContentFetch& fetch)
{
    if (isOpen(fetch.rows)) {
        DropHotkeyRowsOf(table);
        DropHotkeyRowsOf(fetch.rows);
        table.AssignData(fetch.rows);
        // A reload adds only what the list does not hold yet.
        QStringList& htmls = FlookupDM->HotkeyHtmlList;
        QSet<QString> held(htmls.cbegin(), htmls.cend());
        for (const QString& html : fetch.htmls) {
            if (!held.contains(html)) {
                held.insert(html);
                htmls.append(html);
            }
        }
        std::lock_guard<std::mutex> lock(FlookupDM->HotkeyContentLock);
        MemTable& hot = FlookupDM->HotkeyContentData;
        ensureOpen(hot, TChatContentRow);
        MemTable rows(fetch.rows);
        const int cKey = rows.FieldIndex(QStringLiteral("hotKeys"));
        for (rows.First(); !rows.Eof(); rows.Next()) {
            if (IsContentHotkey(rows.Field(cKey).AsString()))
                CopyRecordFields(rows, hot, true);
        }
    }
    AppWorkers().postToMain([] {
        if (AppUiHooks().setLoadProgress)
            AppUiHooks().setLoadProgress(100);
    });
}

bool GetAllchatContent(MemTable& table, bool team)
{
    ApplyAllContents(table, FetchAllContents(team));
    returnFreedMemory();
    return true;
}

bool IsContentHotkey(const QString& code)
{
    if (code.size() != 6 || code == QLatin1String("000000"))
        return false;
    for (QChar c : code) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    }
    return true;
}

void DropHotkeyRowsOf(const MemTable& table)
{
    if (!FlookupDM)
        return;
    const int col = table.FieldIndex(QStringLiteral("contentNo"));
    if (col < 0 || table.TotalRowCount() == 0)
        return;
    QSet<QString> keys;
    MemTable all(table); // every stored row, no filter
    for (all.First(); !all.Eof(); all.Next())
        keys.insert(all.Field(col).AsString());
    std::lock_guard<std::mutex> lock(FlookupDM->HotkeyContentLock);
    MemTable& hot = FlookupDM->HotkeyContentData;
    const int hotCol = hot.FieldIndex(QStringLiteral("contentNo"));
    if (hotCol < 0)
        return;
    hot.SetFiltered(false);
    hot.First();
    while (!hot.Eof()) {
        if (keys.contains(hot.Field(hotCol).AsString()))
            hot.Delete();
        else
            hot.Next();
    }
}

// --- Attachments ------------------------------------------------------------------------

AttachmentFetch FetchAttachments(bool team)
{
    AttachmentFetch f;
    MemTable request;
    RebuildDataSet(request, spec(TAttachmentPageRequest));
    request.Append();
    request.FieldByName(QStringLiteral("pageSize")).SetInteger(kAttachmentPageSize);
    request.FieldByName(QStringLiteral("type")).SetString(QString());
    request.FieldByName(QStringLiteral("enterprise")).SetBoolean(team);
    request.Post();

    // The team library goes by both the path and the body's "enterprise".
    const QString path = TeamPath(QStringLiteral("attachment/list"), team);
    auto fetchPage = [&](int pageNo, MemTable& rows, int* total) {
        request.Edit();
        request.FieldByName(QStringLiteral("pageNo")).SetInteger(pageNo);
        request.Post();
        const QString body = QString::fromUtf8(TJSONDB::ClientDataSetToJSON3(request, false));
        const QString reply = BlockingHttpPost(path, body, true, true, false, true);
        MemTable head;
        if (!TJSONDB::JsonToClientDataSet(reply, head, QStringLiteral("total:I;data:T")) || head.RecordCount() == 0) {
            if (!reply.isEmpty())
                WriteLog(QStringLiteral("api Error：attachment/list"));
            return false;
        }
        if (total)
            *total = head.FieldByName(QStringLiteral("total")).AsInteger();
        const QString data = head.FieldByName(QStringLiteral("data")).AsString();
        if (isEmptyPayload(data, true) || !TJSONDB::JsonToClientDataSet(data, rows, spec(TAttachmentRow))
            || rows.RecordCount() == 0)
            return false;
        SetAttachmentLocalPaths(rows, team);
        return true;
    };

    int total = 0;
    if (!fetchPage(1, f.rows, &total) || total <= 0) {
        f.rows.ClearFields();
        return f;
    }
    f.ok = true;
    for (int remaining = total - kAttachmentPageSize, page = 2; remaining > 0;
         remaining -= kAttachmentPageSize, ++page) {
        MemTable scratch;
        if (!fetchPage(page, scratch, nullptr))
            break;
        CopyAllRecords(scratch, f.rows);
        if (applicationQuitting())
            break;
    }
    return f;
}

void ApplyAttachments(MemTable& table, const AttachmentFetch& fetch)
{
    if (fetch.ok)
        table.AssignData(fetch.rows);
    else if (isOpen(table))
        table.EmptyDataSet();
}

bool GetAttachmentList(MemTable& table, bool team)
{
    if (isOpen(table))
        table.EmptyDataSet();
    const AttachmentFetch f = FetchAttachments(team);
    ApplyAttachments(table, f);
    return f.ok;
}

void SetAttachmentLocalPaths(MemTable& table, bool team)
{
    const int cType = table.FieldIndex(QStringLiteral("type"));
    const int cName = table.FieldIndex(QStringLiteral("originalName"));
    const int cLocal = table.FieldIndex(QStringLiteral("LocalPath"));
    if (cType < 0 || cName < 0 || cLocal < 0)
        return;
    for (table.First(); !table.Eof(); table.Next()) {
        const QString folder = AttachmentFolderOf(table.Field(cType).AsString(), team);
        if (folder.isEmpty())
            continue;
        const QString local = SafeChildPath(folder, table.Field(cName).AsString());
        if (local.isEmpty())
            continue;
        table.Field(cLocal).SetString(local);
        table.Post();
    }
}

// --- Search fields and pictures -------------------------------------------------------

void FillContentPinyin(MemTable& table)
{
    const auto fill = [&table](const char* source, const char* fullName, const char* headName) {
        MemField full = table.FieldByName(QString::fromLatin1(fullName));
        MemField head = table.FieldByName(QString::fromLatin1(headName));
        if (!full.AsString().isEmpty() && !head.AsString().isEmpty())
            return;
        QString f, h;
        GetPinyin(table.FieldByName(QString::fromLatin1(source)).AsString(), f, h);
        full.SetString(f.toUpper());
        head.SetString(h.toUpper());
    };
    fill("labelName", "labelNamePinyin", "labelNamePinyinHead");
    fill("content", "contentPinyin", "contentPinyinHead");
    if (table.state() != MemTable::State::Browse)
        table.Post();
}

void CollectContentImages(MemTable& table, bool team, bool markTags)
{
    MemTable& list = FlookupDM->cdsDownloadImageList;
    ensureOpen(list, TImageDownloadRow);

    MemField fHtml = table.FieldByName(QStringLiteral("contentHtml"));
    MemField fPath = table.FieldByName(QStringLiteral("contentPath"));
    QString html = fHtml.AsString();
    QString path = fPath.AsString();
    const bool remote = containsAny(html, {"src=\"https://", "src=\"http://", "src=\"https:\\", "src=\"http:\\"})
                        || containsAny(path, {"<https://", "<http://", "<https:\\", "<http:\\"});
    if (!remote && (!path.isEmpty() || html.isEmpty()))
        return;

    QString normal = html, text, segments, files;
    ContentHtmlToSegments(normal, text, segments, files, ContentMode::Segments, HtmlOrigin::Stored);
    path = segments;
    table.FieldByName(QStringLiteral("content")).SetString(text);
    const QString contentNo = table.FieldByName(QStringLiteral("contentNo")).AsString();

    for (const QString& line : files.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        const QString source = line.trimmed();
        const QString address = QString(source).replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!address.contains(QLatin1String("https://"), Qt::CaseInsensitive)
            && !address.contains(QLatin1String("http://"), Qt::CaseInsensitive))
            continue;
        const QString local = tmpCopyOf(address);
        if (local.isEmpty())
            continue;
        addDownloadRow(contentNo, local.mid(local.lastIndexOf(QLatin1Char('/')) + 1), address, team);
        const QString spelled = QString(local).replace(QLatin1Char(' '), QLatin1String("%20"));
        path.replace(source, spelled);
        if (address != source)
            path.replace(address, spelled);
        const QString url = LocalPathToFileUrl(local);
        for (const QString& a : {source, address}) {
            html.replace(a, url);
            html.replace(QString(a).replace(QLatin1Char('&'), QLatin1String("&amp;")), url);
        }
    }

    if (markTags)
        html = MarkMediaTags(html);
    fHtml.SetString(html);
    fPath.SetString(path);
    table.Post();
}

void LocalizeContentHtml(const QString& html, QString& newHtml, QString& firstFile)
{
    newHtml = html;
    newHtml.remove(QStringLiteral("'#$A'"), Qt::CaseInsensitive);
    firstFile.clear();
    QString source = newHtml;
    if (!source.toUpper().contains(QLatin1String("<BODY>")))
        source = QStringLiteral("<body>%1</body>").arg(source);

    // All sources are changed in one pass over the text.
    auto dom = std::make_unique<HtmlDom>(source);
    QList<QPair<int, QString>> sources;
    QList<int> media = dom->elementsByTag(QStringLiteral("IMG"));
    media += dom->elementsByTag(QStringLiteral("VIDEO"));
    for (int element : media) {
        const QString src = dom->attribute(element, QStringLiteral("src")).trimmed();
        if (src.isEmpty() || src.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
            continue;
        const QString local = tmpCopyOf(src);
        if (local.isEmpty())
            continue;
        const QString url = LocalPathToFileUrl(local);
        if (url != src)
            sources.append({element, url});
        if (firstFile.isEmpty())
            firstFile = QLatin1Char('<') + QString(local).replace(QLatin1Char(' '), QLatin1String("%20")) + QLatin1Char('>');
    }
    newHtml = sources.isEmpty() ? dom->bodyInnerHtml() : dom->bodyInnerHtmlWithAttribute(sources, QStringLiteral("src"));
}

// --- Whole loads ------------------------------------------------------------------------------

namespace {

// LoadChatDataSet; `complete` is cleared when the folders or the quick
// phrases could not be read.
bool loadLibrary(MemTable& plates, MemTable& folders, MemTable& contents, bool team, MemTable& attachments,
                 MemTable& phrases, bool* complete)
{
    DropHotkeyRowsOf(contents);
    RebuildDataSet(plates, spec(TChatPlateRow));
    RebuildDataSet(folders, spec(TChatFolderRow));
    RebuildDataSet(contents, spec(TChatContentRow));
    RebuildDataSet(phrases, spec(TFastReplyRow));
    RebuildDataSet(attachments, spec(TAttachmentRow));
    deleteDownloadRows(team);

    const bool folderFiltered = folders.Filtered();
    const bool contentFiltered = contents.Filtered();
    folders.SetFiltered(false);
    contents.SetFiltered(false);

    const bool result = GetchatPlate(plates, team);
    if (result && plates.TotalRowCount() > 0) {
        QStringList keys;
        MemTable all(plates);
        for (all.First(); !all.Eof(); all.Next())
            keys.append(all.FieldByName(QStringLiteral("plateNo")).AsString());
        if (!GetchatFolder(folders, keys.join(QLatin1Char(',')), team))
            *complete = false;
    }
    if (!GetchatFastContent(phrases, team))
        *complete = false;
    GetAttachmentList(attachments, team);

    folders.SetFiltered(folderFiltered);
    contents.SetFiltered(contentFiltered);
    ensureOpen(plates, TChatPlateRow);
    ensureOpen(folders, TChatFolderRow);
    ensureOpen(contents, TChatContentRow);
    ensureOpen(phrases, TFastReplyRow);
    ensureOpen(attachments, TAttachmentRow);
    return result;
}

} // namespace

bool LoadChatDataSet(MemTable& plates, MemTable& folders, MemTable& contents, bool team, MemTable& attachments,
                     MemTable& phrases)
{
    bool complete = true;
    return loadLibrary(plates, folders, contents, team, attachments, phrases, &complete);
}

bool LoadAllChatData(bool withContents)
{
    // However much fails, the load says one thing: the first notice of its
    // requests, else the usual notice when a list could not be read.
    ApiNoticeHold notices;
    const int abandoned = AbandonedBlockingCalls();
    TFlookupDM& dm = *FlookupDM;
    RebuildDataSet(dm.cdsDownloadImageList, spec(TImageDownloadRow));
    bool complete = true;
    bool result =
        loadLibrary(dm.cdsPlate, dm.cdsfolder, dm.cdsContent, false, dm.cdsAttachment, dm.cdsfast, &complete);
    const bool team = ApiSession().user.bTeam;
    if (team)
        result = loadLibrary(dm.cdsPlate_Team, dm.cdsFolder_Team, dm.cdsContent_Team, true, dm.cdsAttachment_Team,
                             dm.cdsfast_Team, &complete)
                 && result;
    if (withContents && result) {
        for (const bool teamLibrary : {false, true}) {
            if (teamLibrary && !team)
                continue;
            const ContentFetch fetch = FetchAllContents(teamLibrary);
            ApplyAllContents(teamLibrary ? dm.cdsContent_Team : dm.cdsContent, fetch);
            if (fetch.failed)
                complete = false;
        }
    }
    const bool cancelled = AbandonedBlockingCalls() != abandoned || applicationQuitting();
    notices.Release(!cancelled && (!result || !complete) ? ApiFailureNotice() : QString());
    if (withContents)
        returnFreedMemory();
    return result;
}

void SetContentPageLimit(int pages)
{
    g_contentPageLimit = pages > 0 ? pages : kMaxContentPages;
}

bool InitializePersonalcontent()
{
    const QString reply = get(QStringLiteral("chat/initSysSpeechArt"), false, true);
    return TApiEnvelope(reply, QString::fromLatin1(kEnvelopeStarter)).ok();
}
