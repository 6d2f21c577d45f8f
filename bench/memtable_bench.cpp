// MemTable with a reply library of 100,000 content rows (18 columns, texts
// of 20 to 400 characters): copying the table (rows shared), a copy with one
// edit (the first change detaches it), filling it row by row as the JSON
// conversion does, and a filter and an index on a copy.

#include "data/MemTable.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

namespace {

// The row count of the library; the append benchmarks report it as items per iteration, and the
// one-row edit uses kRows / 2 (row 50,000).
constexpr int kRows = 100000;

// Each entry is a column name, a type letter and a size as text; EmptyContentTable makes the
// columns in this order, and ContentTexts makes each row's texts in the same order, which Fill
// relies on since it sets column c from text c.
const char* const kColumns[][3] = {
    {"labelName", "S", "50"},         {"color", "S", "2"},          {"contentNo", "S", "30"},
    {"cSort", "I", "0"},              {"content", "S", "5000"},     {"contentHtml", "S", "5000"},
    {"contentPath", "S", "5000"},     {"modifyDate", "S", "20"},    {"cFolderName", "S", "100"},
    {"cPlateName", "S", "100"},       {"cPlateNo", "S", "30"},      {"cFolderNo", "S", "30"},
    {"labelNamePinyin", "S", "400"},  {"contentPinyin", "S", "1600"}, {"labelNamePinyinHead", "S", "50"},
    {"contentPinyinHead", "S", "400"}, {"hotKeys", "S", "6"},       {"RecNo", "I", "0"},
};

MemTable EmptyContentTable()
{
    MemTable t;
    for (const auto& f : kColumns) {
        const bool integer = f[1][0] == 'I';
        t.AddField(FieldDef{QString::fromLatin1(f[0]), integer ? FieldType::Integer : FieldType::String,
                            integer ? 0 : atoi(f[2])});
    }
    return t;
}

// Row texts: strings of 20 to 400 characters, numbers for the Integer columns.
std::vector<QStringList> ContentTexts(int rows)
{
    // A fixed seed makes the same texts on every run, so timings of separate runs compare.
    std::mt19937 rng(7);
    std::vector<QStringList> out;
    out.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        QStringList row;
        for (const auto& f : kColumns) {
            if (f[1][0] == 'I') {
                // Integer columns get a number from 0 to 999 as text; Fill hands it to SetText
                // like the strings.
                row << QString::number(rng() % 1000);
                continue;
            }
            // rng() % 381 lies in 0..380, so a length runs from 20 to 400: 0 gives 20, 380 gives
            // 400.
            const int length = 20 + int(rng() % 381);
            QString s(length, Qt::Uninitialized);
            // Every position with i % 3 == 0 gets a CJK character from 0x4E00 up to 0x4E00 +
            // 0x4FFF, the others a lowercase letter, so each character is written before the
            // string is used.
            for (int i = 0; i < length; ++i)
                s[i] = QChar(char16_t(i % 3 == 0 ? 0x4E00 + rng() % 0x5000 : 'a' + rng() % 26));
            row << s;
        }
        out.push_back(std::move(row));
    }
    return out;
}

const std::vector<QStringList>& Texts()
{
    // Built once, on the first call, before any timed loop reads it, so making 100,000 rows of
    // texts is never timed.
    static const std::vector<QStringList> texts = ContentTexts(kRows);
    return texts;
}

void Fill(MemTable& t, const std::vector<QStringList>& texts)
{
    // The field handles are fetched once before the rows, so no name or index lookup falls inside
    // the per-cell cost.
    std::vector<MemField> fields;
    for (int c = 0; c < t.FieldCount(); ++c)
        fields.push_back(t.Field(c));
    for (const QStringList& row : texts) {
        // Each row is Append, one SetText per text of the row, then Post; a row with more texts
        // than the table has columns would run past fields.
        t.Append();
        for (int c = 0; c < row.size(); ++c)
            fields[c].SetText(row[c]);
        t.Post();
    }
}

const MemTable& Library()
{
    // Filled once; every benchmark that edits, filters or indexes works on a copy, since this
    // table is const.
    static const MemTable table = [] {
        MemTable t = EmptyContentTable();
        Fill(t, Texts());
        return t;
    }();
    return table;
}

void BM_CopyTable(benchmark::State& state)
{
    const MemTable& library = Library();
    for (auto _ : state) {
        MemTable copy(library);
        benchmark::DoNotOptimize(copy.RecordCount());
    }
}
BENCHMARK(BM_CopyTable);

void BM_CopyAndEditOneRow(benchmark::State& state)
{
    const MemTable& library = Library();
    for (auto _ : state) {
        MemTable copy(library);
        // Moves to the middle row and edits it, so the time covers the copy plus its first change.
        copy.SetRecNo(kRows / 2);
        copy.FieldByName("content").SetText(QStringLiteral("改过的话术"));
        copy.Post();
        benchmark::DoNotOptimize(copy.RecNo());
    }
}
BENCHMARK(BM_CopyAndEditOneRow)->Unit(benchmark::kMicrosecond);

void BM_AppendRows(benchmark::State& state)
{
    const auto& texts = Texts();
    for (auto _ : state) {
        MemTable t = EmptyContentTable();
        Fill(t, texts);
        benchmark::DoNotOptimize(t.RecordCount());
        // Pausing around the assignment keeps the freeing of the filled rows out of the time.
        state.PauseTiming();
        t = MemTable(); // the release of 100,000 rows is not counted
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_AppendRows)->Unit(benchmark::kMillisecond);

// The same with 1,000 distinct rows of texts over and over: the texts stay
// in the cache, as they do right after a conversion has made them, so this
// is the table's own cost.
void BM_AppendRowsHotTexts(benchmark::State& state)
{
    const auto& texts = Texts();
    std::vector<QStringList> rows;
    rows.reserve(kRows);
    // Row r takes texts[r % 1000]: r = 1500 reuses the texts of row 500.
    for (int r = 0; r < kRows; ++r)
        rows.push_back(texts[r % 1000]);
    for (auto _ : state) {
        MemTable t = EmptyContentTable();
        Fill(t, rows);
        benchmark::DoNotOptimize(t.RecordCount());
        state.PauseTiming();
        t = MemTable();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_AppendRowsHotTexts)->Unit(benchmark::kMillisecond);

void BM_FilterCopy(benchmark::State& state)
{
    const MemTable& library = Library();
    // Each iteration filters on the next letter, cycling a to z: the 27th iteration (keystroke 26)
    // looks for a again.
    int keystroke = 0;
    for (auto _ : state) {
        MemTable copy(library);
        const QChar wanted = QChar(u'a' + keystroke++ % 26);
        // The factory gets the table and finds the labelName column once, so the returned
        // predicate only reads that cell per row.
        copy.SetFilter([wanted](const MemTable& t) -> RowPredicate {
            const int col = t.FieldIndex("labelName");
            return [col, wanted](const MemRow& row) {
                const QString* s = row.string(col);
                // A row with no string in labelName never matches.
                return s && s->contains(wanted);
            };
        });
        copy.SetFiltered(true);
        benchmark::DoNotOptimize(copy.RecordCount());
    }
}
BENCHMARK(BM_FilterCopy)->Unit(benchmark::kMillisecond);

void BM_IndexCopy(benchmark::State& state)
{
    const MemTable& library = Library();
    for (auto _ : state) {
        MemTable copy(library);
        // Three key columns separated by semicolons; each iteration sorts a fresh copy, so no
        // index built before carries over.
        copy.SetPrimaryIndex("cPlateNo;cFolderNo;cSort");
        benchmark::DoNotOptimize(copy.RecordCount());
    }
}
BENCHMARK(BM_IndexCopy)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
