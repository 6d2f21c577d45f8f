// The whole library load against the local API server on loopback https:
// 10,000 replies of 100 to 300 characters (mostly Chinese), one picture each,
// a video in every 500th, a hotkey on every 20th.
//
//     build/bench/library_load
//     VQ_LOAD_REPLIES=1000 build/bench/library_load
//
// load:        LoadAllChatData(true) from the first request to filled tables
//              (https, the one parse, Base64, picture localisation).
//              Counters: floor_ms, the same content pages fetched with
//              plain libcurl as the load asks them and dropped (measured after the load runs,
//              in the same process); ratio, a load over that floor;
//              rss_mb and peak_mb of the process (server included);
//              first_ms, the first load of the process (as at sign-in);
//              server_ms, the time the server's routes took per load;
//              client_cpu_ms, the processor time of the process per load
//              without the server's.
// load+pinyin: the same, then FillContentPinyin on every reply with its
//              pinyin fields cleared first (a server that sends none).

#include "data/FlookupDM.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "data/JsonTables.h"
#include "net/LibraryLoad.h"
#include "AttachmentApi.h"
#include "DevServer.h"
#include "LibraryApi.h"
#include "SessionApi.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

// VQ_LOAD_REPLIES=N seeds N replies instead (to see how the load grows).
const int kReplies = [] {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("VQ_LOAD_REPLIES", &ok);
    return ok && n > 0 ? n : 10000;
}();

using devserver::DevServer;
using devserver::LibraryContent;
using devserver::LibraryStore;
using devserver::SessionStore;

QString replyText(std::mt19937& rng)
{
    std::uniform_int_distribution<int> length(100, 300);
    std::uniform_int_distribution<int> hanzi(0x4E00, 0x9FA5);
    std::uniform_int_distribution<int> pick(0, 19);
    const QString other = QStringLiteral("，。abc 123！？");
    QString text;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) {
        const int p = pick(rng);
        text += p < 17 ? QChar(char16_t(hanzi(rng))) : other.at(p % other.size());
    }
    return text;
}

bool seedLibrary(DevServer& server)
{
    std::mt19937 rng(20260101);
    const QString origin = server.origin();
    if (!LibraryStore::addPlate(server, "demo", "9007199254740995", QStringLiteral("常用话术"), 1))
        return false;
    for (int f = 1; f <= 20; ++f)
        if (!LibraryStore::addFolder(server, "demo", QStringLiteral("f%1").arg(f), "9007199254740995",
                                     QStringLiteral("分组%1").arg(f), f))
            return false;
    return server.db().transaction([&] {
        for (int i = 1; i <= kReplies; ++i) {
            LibraryContent c;
            c.contentNo = QString::number(9007199254740000LL + i);
            c.folderNo = QStringLiteral("f%1").arg(i % 20 + 1);
            c.labelName = replyText(rng).left(8);
            c.sort = i;
            c.content = replyText(rng);
            const QString media = i % 500 == 0
                ? QStringLiteral("<VIDEO src=\"%1/library/clip%2.mp4\" controls></VIDEO>").arg(origin).arg(i)
                : QStringLiteral("<IMG src=\"%1/library/pic%2.png\">").arg(origin).arg(i);
            c.contentHtml = QStringLiteral("<P>%1</P><P>%2</P>").arg(c.content, media);
            if (i % 20 == 0)
                c.hotKeys = QStringLiteral("%1").arg(i, 6, 16, QLatin1Char('0')).toUpper();
            if (!LibraryStore::addContent(server, "demo", c))
                return false;
        }
        return true;
    });
}

void loadOnce(benchmark::State& state)
{
    if (!LoadAllChatData(true) || FlookupDM->cdsContent.RecordCount() != kReplies)
        state.SkipWithError("the library did not load whole");
}

// The floor of a load: the same content pages fetched with plain libcurl
// as the load asks them (page 1, then up to 8 at once, a connection each),
// their bytes counted and dropped.
size_t countBytes(char*, size_t size, size_t count, void* total)
{
    *static_cast<qint64*>(total) += qint64(size * count);
    return size * count;
}

qint64 fetchPage(int page)
{
    const QByteArray url = (ApiBaseUrl + QStringLiteral("/chat/chatContentList?page=%1&pageSize=1000").arg(page)).toUtf8();
    const QByteArray cookie = ("fst=" + ApiSession().token + ";mac=" + MacAddress).toUtf8();
    const QByteArray ca = qgetenv("VELQUORA_CA_FILE");
    qint64 bytes = 0;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_COOKIE, cookie.constData());
    curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &countBytes);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &bytes);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    return rc == CURLE_OK ? bytes : 0;
}

double rawFetchMs()
{
    const int pages = (kReplies + 999) / 1000;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<qint64> bytes{fetchPage(1)};
    for (int next = 2; next <= pages; next += 8) {
        std::vector<std::thread> batch;
        for (int page = next; page <= std::min(pages, next + 7); ++page)
            batch.emplace_back([&bytes, page] { bytes += fetchPage(page); });
        for (std::thread& t : batch)
            t.join();
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return bytes > 0 ? ms : 0;
}

double residentMb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

DevServer* g_server = nullptr;

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_LibraryLoad(benchmark::State& state)
{
    double spentMs = 0;
    double firstMs = -1;
    double serverMs = 0;
    double cpuMs = 0;
    for (auto _ : state) {
        g_server->clearRequests();
        const double cpuBefore = processCpuMs();
        const auto start = std::chrono::steady_clock::now();
        loadOnce(state);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        cpuMs += processCpuMs() - cpuBefore;
        spentMs += ms;
        if (firstMs < 0)
            firstMs = ms;
        for (const devserver::RecordedRequest& r : g_server->requests())
            serverMs += r.routeMs;
    }
    const double loads = double(state.iterations());
    // The first load of the process, as at sign-in: new connections, the
    // certificates read, every buffer fresh.
    state.counters["first_ms"] = firstMs;
    // Per load: the time the server's routes took to make the replies
    // (summed over requests that ran side by side), and the processor time
    // of the whole process without it, that is the client's.
    state.counters["server_ms"] = serverMs / loads;
    state.counters["client_cpu_ms"] = (cpuMs - serverMs) / loads;
    std::vector<double> floors;
    for (int i = 0; i < 3; ++i)
        floors.push_back(rawFetchMs());
    std::sort(floors.begin(), floors.end());
    state.counters["replies"] = FlookupDM->cdsContent.RecordCount();
    state.counters["floor_ms"] = floors[1];
    state.counters["ratio"] = floors[1] > 0 ? spentMs / double(state.iterations()) / floors[1] : 0;
    // Server and client share the process.
    state.counters["rss_mb"] = residentMb("VmRSS:");
    state.counters["peak_mb"] = residentMb("VmHWM:");
}
BENCHMARK(BM_LibraryLoad)->Name("load")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_LibraryLoadWithPinyin(benchmark::State& state)
{
    MemTable& t = FlookupDM->cdsContent;
    for (auto _ : state) {
        loadOnce(state);
        for (t.First(); !t.Eof(); t.Next()) {
            for (const char* f : {"labelNamePinyin", "contentPinyin", "labelNamePinyinHead", "contentPinyinHead"})
                t.FieldByName(QString::fromLatin1(f)).SetString(QString());
            FillContentPinyin(t);
        }
    }
}
BENCHMARK(BM_LibraryLoadWithPinyin)->Name("load+pinyin")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir home;
    DevServer server;
    QString error;
    if (!home.isValid() || !server.start(&error)) {
        std::fprintf(stderr, "devserver: %s\n", qPrintable(error));
        return 1;
    }
    SessionStore::install(server);
    devserver::AttachmentStore::install(server);
    LibraryStore::install(server);
    if (!SessionStore::seedDemo(server) || !seedLibrary(server)) {
        std::fprintf(stderr, "could not seed the library\n");
        return 1;
    }
    qputenv("VELQUORA_CA_FILE", QFile::encodeName(server.caFile()));
    InitGlobalPaths(home.path());
    ApiBaseUrl = server.baseUrl();
    MacAddress = QStringLiteral("00-1A-2B-3C-4D-5E");
    CurrentLinkServerType = 1;
    TSession session;
    UseApiSession(&session);
    session.token = SessionStore::issueToken(server, "demo");
    TFlookupDM dm;
    FlookupDM = &dm;
    g_server = &server;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FlookupDM = nullptr;
    UseApiSession(nullptr);
    return 0;
}
