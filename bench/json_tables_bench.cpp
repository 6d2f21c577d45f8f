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
// it is the first touch of fresh memory (a few hundred MB for the parse or
// the table). --benchmark_min_time=0.001 runs each case once and shows it.
// BM_JsonUtf8ToClientDataSet reports its floor (simdjson alone over the
// same bytes) and its ratio to it as counters of the same run, and beside
// them what storing the same cells alone costs (cells_ms, cells_ratio): the
// rows appended through MemTable with a string of its own for every text
// cell, copied from texts decoded before, nothing parsed. On this machine
// class most of both is the first touch of the table's fresh memory.
// JsonToClientDataSet reads with simdjson; its parser keeps its buffers for
// the next text on the same thread unless they grew past a few MB, so the
// content list pays for fresh parser memory on every run.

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

void BM_JsonToClientDataSet(benchmark::State& state)
{
    const QString& json = reply();
    for (auto _ : state) {
        MemTable t;
        if (!TJSONDB::JsonToClientDataSet(json, t, kContentSpec) || t.RecordCount() != kRows)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(t);
    }
    setCounters(state);
}
BENCHMARK(BM_JsonToClientDataSet)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same reply as the bytes it comes as (UTF-8), through the bytes entry.
// Its floor, measured beside it: simdjson's DOM parse of the same bytes
// with a kept parser, nothing converted. `ratio` is the entry's time over
// the floor's.
void BM_JsonUtf8ToClientDataSet(benchmark::State& state)
{
    QByteArray utf8 = reply().toUtf8();
    const qsizetype size = utf8.size();
    utf8.reserve(size + qsizetype(simdjson::SIMDJSON_PADDING));
    std::vector<double> floorMs;
    simdjson::dom::parser parser;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        simdjson::dom::element root;
        if (parser.parse(utf8.constData(), size_t(size), false).get(root) != simdjson::SUCCESS)
            state.SkipWithError("simdjson refused the reply");
        floorMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(floorMs.begin(), floorMs.end());
    // The cells alone, from the texts of one conversion.
    std::vector<double> cellsMs;
    {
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
    }
    double spentMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        MemTable t;
        if (!TJSONDB::JsonUtf8ToClientDataSet(utf8, t, kContentSpec) || t.RecordCount() != kRows)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(t);
        spentMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    setCounters(state);
    state.counters["floor_ms"] = floorMs[2];
    state.counters["ratio"] = spentMs / double(state.iterations()) / floorMs[2];
    state.counters["cells_ms"] = cellsMs[1];
    state.counters["cells_ratio"] = cellsMs[1] / floorMs[2];
}
BENCHMARK(BM_JsonUtf8ToClientDataSet)->Unit(benchmark::kMillisecond)->UseRealTime();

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
