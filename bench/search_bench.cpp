// The library search box over a large reply table: 100,000 replies of 40
// Chinese characters with their upper-case pinyin; every hundredth reply
// holds the two searched words, so about 1 % of the rows match.
//
//   Search/<words>             filter set and visible rows counted, as the
//                              library view does it (the table may spread
//                              the work over several threads)
//   SearchOneThread/<words>    the bound row test called on every row in
//                              turn on this thread
//   ContainsOneThread/<words>  for comparison: QString::contains on each
//                              field, row after row on this thread
//   Scan/<words>/<parts>       FindMatchingRows over the kept search buffer
//                              in that many parts (the buffer already made)
//   Narrow/<parts>             FindMatchingRows for "KEFU TUIKUAN" right
//                              after "KEFU TUIKUA" (a keystroke)
//   BuildAndScan/<parts>       the first search after the table changed:
//                              the buffer made, then scanned
//   SearchBar/<words>          the search bar's own search (its rows for
//                              the list, in plate, folder and sort order)
//                              over the same replies and 1,000 attachment
//                              files, after an unrelated word as in Scan
//   Floor/<words>              plain std::string_view::find of the first
//                              word over the six fields in one contiguous
//                              UTF-8 buffer, one thread
// Scan, Narrow, BuildAndScan and SearchBar report `floor_ms` (Floor of the
// same words, median of 7 runs in the same process) and `ratio`, their own
// median over it.

#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/MemTable.h"
#include "data/SearchFilter.h"
#include "data/SearchBuffer.h"
#include "core/TextHelpers.h"
#include "data/LibraryRows.h"
#include "mainwindow/SearchToolFrm.h"

#include <QStringDecoder>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <cstdio>
#include <random>

namespace {

constexpr int kRows = 100000;
constexpr int kContentLength = 40;
constexpr int kLabelLength = 6;
constexpr int kHitEvery = 100;

const QString kWord1 = QStringLiteral("客服");
const QString kWord2 = QStringLiteral("退款");

// The characters of GB2312 level 1 (all of them have a reading), without
// those of the searched words.
QString CommonCharacters()
{
    QByteArray gbk;
    for (int high = 0xB0; high <= 0xD7; ++high) {
        for (int low = 0xA1; low <= (high == 0xD7 ? 0xF9 : 0xFE); ++low) {
            gbk.append(char(high));
            gbk.append(char(low));
        }
    }
    QStringDecoder decoder("GBK");
    QString pool = decoder.decode(gbk);
    for (const QChar c : kWord1 + kWord2)
        pool.remove(c);
    return pool;
}

MemTable& Replies()
{
    static MemTable table = [] {
        const QString pool = CommonCharacters();
        std::mt19937 random(7);
        const auto randomText = [&](int length) {
            QString text;
            for (int i = 0; i < length; ++i)
                text += pool[int(random() % pool.size())];
            return text;
        };

        // The layout of the hotkey replies, which the library tables share.
        MemTable t;
        RebuildDataSet(t, kHotkeyContentSpec);
        MemField labelName = t.FieldByName("labelName");
        MemField contentField = t.FieldByName("content");
        MemField labelPinyin = t.FieldByName("labelNamePinyin");
        MemField contentPinyin = t.FieldByName("contentPinyin");
        MemField labelHead = t.FieldByName("labelNamePinyinHead");
        MemField contentHead = t.FieldByName("contentPinyinHead");
        MemField contentNo = t.FieldByName("contentNo");
        MemField plate = t.FieldByName("cPlateNo");
        MemField folder = t.FieldByName("cFolderNo");
        MemField sort = t.FieldByName("cSort");
        qint64 pinyinLength = 0;
        for (int row = 0; row < kRows; ++row) {
            const QString label = randomText(kLabelLength);
            QString content = randomText(kContentLength);
            if (row % kHitEvery == 0) {
                content.replace(int(random() % 15), kWord2.size(), kWord2);
                content.replace(20 + int(random() % 15), kWord1.size(), kWord1);
            }
            QString labelFull, labelInitials, contentFull, contentInitials;
            GetPinyin(label, labelFull, labelInitials);
            GetPinyin(content, contentFull, contentInitials);
            pinyinLength += contentFull.size();

            t.Append();
            labelName.SetString(label);
            contentField.SetString(content);
            labelPinyin.SetString(labelFull.toUpper());
            contentPinyin.SetString(contentFull.toUpper());
            labelHead.SetString(labelInitials.toUpper());
            contentHead.SetString(contentInitials.toUpper());
            // 20 plates of 50 folders, stored in no particular order.
            contentNo.SetString(QString::number(row));
            plate.SetString(QString::number(random() % 20));
            folder.SetString(QString::number(random() % 1000));
            sort.SetInteger(qint32(random() % 100));
            t.Post();
        }
        std::printf("%d rows, %.2f pinyin letters a character\n", kRows,
                    double(pinyinLength) / (double(kRows) * kContentLength));
        return t;
    }();
    return table;
}

void Search(benchmark::State& state, const char* words)
{
    MemTable& t = Replies();
    const QString text = QString::fromUtf8(words);
    int hits = 0;
    for (auto _ : state) {
        t.SetFiltered(false);
        t.SetFilter(BuildMultiWordFilter(text));
        t.SetFiltered(true);
        hits = t.RecordCount();
        benchmark::DoNotOptimize(hits);
    }
    t.SetFiltered(false);
    state.counters["hits"] = hits;
}

void SearchOneThread(benchmark::State& state, const char* words)
{
    MemTable& t = Replies();
    t.SetFiltered(false);
    const QString text = QString::fromUtf8(words);
    int hits = 0;
    for (auto _ : state) {
        const RowPredicate matches = BuildMultiWordFilter(text)(t);
        hits = 0;
        for (int pos = 0; pos < kRows; ++pos)
            hits += matches(t.VisibleRow(pos)) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
}

// Every word in one field, tried field by field with QString::contains.
void ContainsOneThread(benchmark::State& state, const char* words)
{
    MemTable& t = Replies();
    t.SetFiltered(false);
    const QStringList wordList = QString::fromUtf8(words).split(' ');
    std::vector<int> columns;
    for (const char* name : {"content", "labelName", "contentPinyinHead", "labelNamePinyinHead", "contentPinyin",
                             "labelNamePinyin"})
        columns.push_back(t.FieldIndex(QString::fromLatin1(name)));
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (int pos = 0; pos < kRows; ++pos) {
            const MemRow row = t.VisibleRow(pos);
            for (const int col : columns) {
                const QString* text = row.string(col);
                if (text && std::all_of(wordList.begin(), wordList.end(),
                                        [text](const QString& w) { return text->contains(w); })) {
                    ++hits;
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
}

// 1,000 attachment files; every hundredth name holds the first searched word
// (its pinyin for the ASCII words).
MemTable& Attachments()
{
    static MemTable table = [] {
        MemTable t;
        RebuildDataSet(t, QString::fromLatin1(TAttachmentRow));
        for (int row = 0; row < 1000; ++row) {
            t.Append();
            t.FieldByName("attachmentId").SetString(QString::number(row));
            t.FieldByName("type").SetString(QStringLiteral("03"));
            QString name = QStringLiteral("文件%1").arg(row);
            if (row % kHitEvery == 0)
                name += row % 200 == 0 ? kWord1 : QStringLiteral("kefu");
            t.FieldByName("originalName").SetString(name + QStringLiteral(".pdf"));
            t.Post();
        }
        return t;
    }();
    return table;
}

const std::array<const char*, 6> kFields = {"content", "labelName", "contentPinyinHead", "labelNamePinyinHead",
                                            "contentPinyin", "labelNamePinyin"};

// The six fields of every reply in one UTF-8 string, each field ended by a newline.
const std::string& Utf8Fields()
{
    static const std::string text = [] {
        MemTable& t = Replies();
        t.SetFiltered(false);
        std::string out;
        for (int pos = 0; pos < kRows; ++pos) {
            const MemRow row = t.VisibleRow(pos);
            for (const char* name : kFields) {
                out += row.text(t.FieldIndex(QString::fromLatin1(name))).toStdString();
                out += '\n';
            }
        }
        return out;
    }();
    return text;
}

// Occurrences of `word` in the buffer, counted with std::string_view::find.
int FloorCount(std::string_view text, std::string_view word)
{
    int count = 0;
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size()))
        ++count;
    return count;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The first word of `words`, for the floor.
std::string FirstWord(const char* words)
{
    return QString::fromUtf8(words).split(' ').front().toStdString();
}

double FloorMs(const char* words)
{
    const std::string& text = Utf8Fields();
    const std::string word = FirstWord(words);
    std::vector<double> ms;
    for (int run = 0; run < 7; ++run) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(FloorCount(text, word));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return Median(ms);
}

void Floor(benchmark::State& state, const char* words)
{
    const std::string& text = Utf8Fields();
    const std::string word = FirstWord(words);
    int count = 0;
    for (auto _ : state) {
        count = FloorCount(text, word);
        benchmark::DoNotOptimize(count);
    }
    state.counters["found"] = count;
}

// Times `measured` once an iteration after `prepare` (not timed) and sets
// the hits, floor_ms and ratio counters.
template <typename Prepare, typename Measured>
void Timed(benchmark::State& state, const char* floorWords, Prepare prepare, Measured measured)
{
    const double floor = FloorMs(floorWords);
    std::vector<double> ms;
    std::size_t hits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        hits = measured().size();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["hits"] = double(hits);
    state.counters["floor_ms"] = floor;
    state.counters["ratio"] = Median(ms) / floor;
}

void Scan(benchmark::State& state, const char* words)
{
    MemTable& t = Replies();
    t.SetFiltered(false);
    const QString text = QString::fromUtf8(words);
    const int parts = int(state.range(0));
    FindMatchingRows(t, text, parts); // the buffer made
    // Between runs an unrelated word, so that each run scans the whole buffer.
    Timed(state, words, [&] { FindMatchingRows(t, QStringLiteral("QQQQ"), parts); },
          [&] { return FindMatchingRows(t, text, parts); });
}

void Narrow(benchmark::State& state)
{
    MemTable& t = Replies();
    t.SetFiltered(false);
    const int parts = int(state.range(0));
    Timed(state, "KEFU", [&] { FindMatchingRows(t, QStringLiteral("KEFU TUIKUA"), parts); },
          [&] { return FindMatchingRows(t, QStringLiteral("KEFU TUIKUAN"), parts); });
}

void BuildAndScan(benchmark::State& state)
{
    const int parts = int(state.range(0));
    MemTable t;
    Timed(state, "KEFU",
          [&] {
              // A copy with one row changed: new content, so no kept buffer fits.
              t = Replies();
              t.SetRecNo(1);
              t.FieldByName("content").SetString(QStringLiteral("x"));
              t.Post();
          },
          [&] { return FindMatchingRows(t, QStringLiteral("KEFU TUIKUAN"), parts); });
}

// The rows the search bar lists for `text`.
std::vector<TMlvr_mxrDataRec> SearchBarRows(const QString& text)
{
    std::vector<TMlvr_mxrDataRec> rows = searchbar::SearchContents(Replies(), text, QString()).rows;
    for (TMlvr_mxrDataRec& file : searchbar::SearchAttachments(Attachments(), text))
        rows.push_back(std::move(file));
    return rows;
}

void SearchBar(benchmark::State& state, const char* words)
{
    Replies().SetFiltered(false);
    const QString text = QString::fromUtf8(words);
    SearchBarRows(text); // the buffers made
    Timed(state, words, [] { SearchBarRows(QStringLiteral("QQQQ")); }, [&] { return SearchBarRows(text); });
}

BENCHMARK_CAPTURE(Search, ascii, "KEFU TUIKUAN")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Search, chinese, "客服 退款")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SearchOneThread, ascii, "KEFU TUIKUAN")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchOneThread, chinese, "客服 退款")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ContainsOneThread, ascii, "KEFU TUIKUAN")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ContainsOneThread, chinese, "客服 退款")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scan, ascii, "KEFU TUIKUAN")->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Scan, chinese, "客服 退款")->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SearchBar, ascii, "KEFU TUIKUAN")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(SearchBar, chinese, "客服 退款")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Narrow)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BuildAndScan)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Floor, ascii, "KEFU TUIKUAN")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Floor, chinese, "客服 退款")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
