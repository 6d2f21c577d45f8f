// Reading the library's content list (the largest reply the client gets)
// into a table, against Qt's JSON parsing alone; and a short reply of the
// same rows, the everyday case.
//
// The reply: 100,000 rows shaped like the server's: a 6-character label,
// `content` of 40 characters (nine in ten Chinese) and `contentHtml` (that
// text in a <p> with one picture tag), both Base64; numeric cSort; folder
// and plate names and numbers, a date and a short hot key; no pinyin
// members (the client makes those). That is about 670 bytes a row, 67 MB
// in all, without padding; contentPath is empty as in most replies.
//
//     build/bench/json_tables_bench --benchmark_min_time=1
//
// The first run in a process is much slower than the later ones: most of
// it is the first touch of fresh memory (the table's). Run with
// --benchmark_repetitions=3 for medians. --benchmark_min_time=0.001 runs
// each case once and shows the first run.
// BM_JsonToClientDataSet (from text) and BM_JsonUtf8ToClientDataSet (from
// the bytes) report, as counters of the same run, the floors of the
// conversion: simdjson's parse alone over the same bytes (floor_ms) and the
// same cells stored alone (cells_ms), with the conversion's ratio to the
// first (ratio) and to their sum (floors_ratio). Their time is the
// conversion's alone; the freeing of the table after it is left out.
// JsonToClientDataSet reads a long array in pieces of about a MB, each
// parsed by the thread's kept parser, so that no run pays for fresh parser
// memory the size of the text.

#include "data/JsonTables.h"
#include "data/JsonWriter.h"
#include "core/TextHelpers.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace {

const QString kContentSpec = QStringLiteral(
    "labelName:S:50;color:S:2;contentNo:S:30;cSort:I;content:S:5000;contentHtml:S:5000;contentPath:S:5000;"
    "modifyDate:S:20;cFolderName:S:100;cPlateName:S:100;cPlateNo:S:30;cFolderNo:S:30;labelNamePinyin:S:400;"
    "contentPinyin:S:1600;labelNamePinyinHead:S:50;contentPinyinHead:S:400;hotKeys:S:6");

constexpr int kRows = 100000;
constexpr int kShortRows = 50;

QString contentReply(int rows)
{
    std::mt19937 rng(20240501);
    auto hanzi = [&] { return QChar(char16_t(0x4E00 + rng() % (0x9FA5 - 0x4E00))); };
    auto chinese = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i)
            s += hanzi();
        return s;
    };
    auto mixed = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i)
            s += rng() % 10 ? hanzi() : QChar(char16_t(u'a' + rng() % 26));
        return s;
    };
    JsonWriter w;
    w.beginArray();
    for (int i = 0; i < rows; ++i) {
        const QString text = mixed(40);
        const QString html = QStringLiteral("<p>") + text + QStringLiteral("</p><img src=\"https://host/p/abc.png\">");
        w.beginObject();
        w.member("labelName", chinese(6)).member("color", "0");
        w.member("contentNo", QString::number(1690000000000000000LL + i)).member("cSort", i % 1000);
        w.member("content", EncodeBase64Text(text)).member("contentHtml", EncodeBase64Text(html));
        w.member("contentPath", "").member("modifyDate", "2024-05-01 12:34:56");
        w.member("cFolderName", chinese(5)).member("cPlateName", chinese(4));
        w.member("cPlateNo", QString::number(1680000000000000000LL + i / 500));
        w.member("cFolderNo", QString::number(1670000000000000000LL + i / 50));
        w.member("hotKeys", QString::number(i % 97));
        w.endObject();
    }
    w.endArray();
    return QString::fromUtf8(w.take());
}

const QString& reply()
{
    static const QString text = contentReply(kRows);
    return text;
}

const QString& shortReply()
{
    static const QString text = contentReply(kShortRows);
    return text;
}

void setCounters(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kRows);
    state.SetBytesProcessed(state.iterations() * reply().toUtf8().size());
}

// The floors of a conversion of the reply, measured once per run: simdjson's
// DOM parse of the same bytes with a kept parser, nothing converted
// (floor_ms); the same cells stored alone (cells_ms): the rows appended
// through MemTable with a string of its own for every text cell, copied
// from texts decoded before, nothing parsed.
struct Floors {
    double parseMs = 0;
    double cellsMs = 0;
};

Floors measureFloors()
{
    QByteArray utf8 = reply().toUtf8();
    const qsizetype size = utf8.size();
    utf8.reserve(size + qsizetype(simdjson::SIMDJSON_PADDING));
    std::vector<double> parseMs;
    simdjson::dom::parser parser;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        simdjson::dom::element root;
        if (parser.parse(utf8.constData(), size_t(size), false).get(root) != simdjson::SUCCESS)
            return {};
        parseMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(parseMs.begin(), parseMs.end());
    std::vector<double> cellsMs;
    MemTable source;
    TJSONDB::JsonUtf8ToClientDataSet(utf8, source, kContentSpec);
    const int columns = source.FieldCount();
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        MemTable t;
        DefineFieldsFromSpec(t, kContentSpec);
        for (int row = 0; row < source.RecordCount(); ++row) {
            const MemRow from = source.VisibleRow(row);
            t.Append();
            for (int col = 0; col < columns; ++col) {
                if (const QString* s = from.string(col))
                    t.Field(col).SetString(QString(s->constData(), s->size()));
                else if (!from.isNull(col))
                    t.Field(col).SetInteger(std::get<qint32>(from.cell(col)));
            }
            t.Post();
        }
        benchmark::DoNotOptimize(t);
        cellsMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(cellsMs.begin(), cellsMs.end());
    return {parseMs[2], cellsMs[1]};
}

const Floors& floors()
{
    static const Floors measured = measureFloors();
    return measured;
}

// Runs `convert` (into a fresh table) once per iteration; the time of an
// iteration is the conversion's alone, not the freeing of the table after it.
// Beside it the floors of the same run: `ratio` is the conversion's time
// over floor_ms, `floors_ratio` over floor_ms + cells_ms (the goal is 2 at
// most).
template <typename Convert>
void runConversion(benchmark::State& state, Convert convert)
{
    const Floors& f = floors();
    if (f.parseMs <= 0) {
        state.SkipWithError("simdjson refused the reply");
        return;
    }
    double spentMs = 0;
    for (auto _ : state) {
        MemTable t;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = convert(t) && t.RecordCount() == kRows;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!ok)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(t);
        state.SetIterationTime(ms / 1000);
        spentMs += ms;
    }
    setCounters(state);
    const double perRunMs = spentMs / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["floor_ms"] = f.parseMs;
    state.counters["ratio"] = perRunMs / f.parseMs;
    state.counters["cells_ms"] = f.cellsMs;
    state.counters["cells_ratio"] = f.cellsMs / f.parseMs;
    state.counters["floors_ratio"] = perRunMs / (f.parseMs + f.cellsMs);
}

// The reply as text, as most callers hand it over.
void BM_JsonToClientDataSet(benchmark::State& state)
{
    const QString& json = reply();
    runConversion(state, [&](MemTable& t) { return TJSONDB::JsonToClientDataSet(json, t, kContentSpec); });
}
BENCHMARK(BM_JsonToClientDataSet)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same reply as the bytes it comes as (UTF-8), through the bytes entry.
void BM_JsonUtf8ToClientDataSet(benchmark::State& state)
{
    QByteArray utf8 = reply().toUtf8();
    utf8.reserve(utf8.size() + qsizetype(simdjson::SIMDJSON_PADDING));
    runConversion(state, [&](MemTable& t) { return TJSONDB::JsonUtf8ToClientDataSet(utf8, t, kContentSpec); });
}
BENCHMARK(BM_JsonUtf8ToClientDataSet)->Unit(benchmark::kMillisecond)->UseManualTime();

// The text read and checked, no member kept (a column no row has): the
// reader's share of the conversion.
void BM_JsonScanOnly(benchmark::State& state)
{
    const QString& json = reply();
    for (auto _ : state) {
        MemTable t;
        if (!TJSONDB::JsonToClientDataSet(json, t, QStringLiteral("none")) || t.RecordCount() != kRows)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(t);
    }
    setCounters(state);
}
BENCHMARK(BM_JsonScanOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// A reply of a few rows, as most replies are.
void BM_ShortReply(benchmark::State& state)
{
    const QString& json = shortReply();
    for (auto _ : state) {
        MemTable t;
        if (!TJSONDB::JsonToClientDataSet(json, t, kContentSpec) || t.RecordCount() != kShortRows)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations() * kShortRows);
    state.SetBytesProcessed(state.iterations() * json.toUtf8().size());
}
BENCHMARK(BM_ShortReply)->Unit(benchmark::kMicrosecond);

// Qt's parse alone, from the same text (the UTF-8 conversion included).
void BM_QtParse(benchmark::State& state)
{
    const QString& json = reply();
    for (auto _ : state) {
        const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
        benchmark::DoNotOptimize(doc);
    }
    setCounters(state);
}
BENCHMARK(BM_QtParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// Qt's parse of bytes as they come from the network.
void BM_QtParseUtf8(benchmark::State& state)
{
    const QByteArray utf8 = reply().toUtf8();
    for (auto _ : state) {
        const QJsonDocument doc = QJsonDocument::fromJson(utf8);
        benchmark::DoNotOptimize(doc);
    }
    setCounters(state);
}
BENCHMARK(BM_QtParseUtf8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole way through Qt's tree: parse, then the rows from the parsed array.
void BM_QtParseThenTable(benchmark::State& state)
{
    const QString& json = reply();
    for (auto _ : state) {
        MemTable t;
        const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
        if (!TJSONDB::JsonToClientDataSet_(doc.array(), t, kContentSpec) || t.RecordCount() != kRows)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(t);
    }
    setCounters(state);
}
BENCHMARK(BM_QtParseThenTable)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writing the table back (the upload path).
void BM_ClientDataSetToJSON(benchmark::State& state)
{
    MemTable t;
    TJSONDB::JsonToClientDataSet(reply(), t, kContentSpec);
    for (auto _ : state) {
        const QByteArray json = TJSONDB::ClientDataSetToJSON(t, true);
        benchmark::DoNotOptimize(json);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ClientDataSetToJSON)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
