#include "data/SearchBuffer.h"
#include "data/SearchFilter.h"

#include <QStringList>

#include <functional>
#include <random>

#include <gtest/gtest.h>

namespace {

const QStringList kColumns = {"id", "content", "labelName", "contentPinyinHead", "labelNamePinyinHead",
                              "contentPinyin", "labelNamePinyin", "contentHtml"};

// Fragments the cells are made of: Chinese words, their upper-case pinyin and
// initials, lower case, a character outside the basic plane, blanks.
const QStringList kFragments = {"客服", "退款", "中", "KEFU", "TUIKUAN", "KF", "TK", "kefu", "A", "a",
                             "😀", " ", "\n", "x", "U", "EFU", "客"};

// The rows the row filter accepts, in stored order.
std::vector<int> FilterRows(const MemTable& table, const QString& searchText)
{
    const MemTable rows(table);
    const RowPredicate matches = BuildMultiWordFilter(searchText)(rows);
    std::vector<int> out;
    for (int pos = 0; pos < rows.RecordCount(); ++pos) {
        if (matches(rows.VisibleRow(pos)))
            out.push_back(pos);
    }
    return out;
}

class Cells {
public:
    explicit Cells(unsigned seed) : random_(seed) {}

    // Up to `fragments` random fragments; now and then null (an empty QString).
    QString text(int fragments)
    {
        if (random_() % 7 == 0)
            return {};
        QString s;
        const int n = 1 + int(random_() % unsigned(fragments));
        for (int i = 0; i < n; ++i)
            s += kFragments[int(random_() % unsigned(kFragments.size()))];
        return s;
    }

    void appendRows(MemTable& t, int count, int firstId)
    {
        for (int i = 0; i < count; ++i) {
            t.Append();
            t.Field(0).SetString(QString::number(firstId + i));
            for (int col = 1; col < t.FieldCount(); ++col) {
                const QString s = text(8);
                if (!s.isNull())
                    t.Field(col).SetString(s);
            }
            t.Post();
        }
    }

private:
    std::mt19937 random_;
};

MemTable MakeTable(const QStringList& columns, int rows, unsigned seed)
{
    MemTable t;
    for (const QString& name : columns)
        t.AddField({name, FieldType::String, 100});
    Cells(seed).appendRows(t, rows, 0);
    return t;
}

// Texts in the order typed: each is searched after the one before it, so
// extended texts narrow the hits before them and others start afresh.
const QStringList kSearches = {
    "K", "KE", "KEF", "KEFU", "KEFU ", "KEFU T", "KEFU TU", "KEFU TUIKUAN", "KEFU", "EF", "EFU", "KEFUX",
    "kefu", "KEFU kefu", "客", "客服", "客服 退款", "退款 客服", "客服 KEFU", "KF TK", "TK KF 中",
    "😀", "😀 a", "A a", "a", "U", "FUT", "UA", "中A", "KEFU\tTUIKUAN", "  退款  ", "\u3000客服\u3000", "x x x",
    "", "   ", "KEFU", "KEFU KEFU", "客服😀", "EFUKF",
};

TEST(SearchBuffer, FindsTheRowsTheRowFilterAccepts)
{
    // Large enough to be scanned in several parts on the worker pool.
    const MemTable t = MakeTable(kColumns, 30000, 11);
    for (const int parts : {0, 1, 2, 3, 8}) {
        for (const QString& text : kSearches)
            EXPECT_EQ(FindMatchingRows(t, text, parts), FilterRows(t, text)) << qPrintable(text) << " parts " << parts;
    }

    // Random words of one to three fragments, one to three words a search.
    std::mt19937 random(5);
    for (int search = 0; search < 80; ++search) {
        QStringList words;
        for (int w = 0, n = 1 + search % 3; w < n; ++w) {
            QString word;
            for (int p = 0, m = 1 + int(random() % 3); p < m; ++p)
                word += kFragments[int(random() % unsigned(kFragments.size()))];
            words << word;
        }
        const QString text = words.join(' ');
        EXPECT_EQ(FindMatchingRows(t, text), FilterRows(t, text)) << qPrintable(text);
    }
}

TEST(SearchBuffer, MissingSearchColumnsAndSmallTables)
{
    const struct {
        const char* what;
        QStringList columns;
        int rows;
    } cases[] = {
        {"only the id", {"id"}, 50},
        {"names in other case", {"id", "CONTENT", "labelnamepinyin"}, 500},
        {"no rows", kColumns, 0},
        {"one row", kColumns, 1},
    };
    for (const auto& c : cases) {
        const MemTable t = MakeTable(c.columns, c.rows, 3);
        for (const QString& text : kSearches) {
            for (const int parts : {0, 4})
                EXPECT_EQ(FindMatchingRows(t, text, parts), FilterRows(t, text)) << c.what << ": " << qPrintable(text);
        }
    }
}

// After every kind of change the search finds what the row filter finds,
// also for a text that extends the one searched before the change.
TEST(SearchBuffer, FollowsEditsDeletesReloadsAndSwitches)
{
    Cells cells(23);
    MemTable t = MakeTable(kColumns, 3000, 17);
    const auto setAt = [&](int pos, const char* column, const QString& value) {
        t.SetRecNo(pos + 1);
        t.FieldByName(column).SetString(value);
        t.Post();
    };
    const auto firstHit = [&] {
        const std::vector<int> hits = FilterRows(t, "KEFU");
        return hits.empty() ? 0 : hits.front();
    };

    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"a reply edited to match", [&] { setAt(1, "labelName", "xxKEFU TUIKUANxx"); }},
        {"a matching reply edited not to", [&] {
             const int pos = firstHit();
             for (const char* col : {"content", "labelName", "contentPinyinHead", "labelNamePinyinHead",
                                     "contentPinyin", "labelNamePinyin"})
                 setAt(pos, col, "-");
         }},
        {"a field cleared", [&] {
             t.SetRecNo(firstHit() + 1);
             t.FieldByName("contentPinyin").Clear();
             t.Post();
         }},
        {"a reply deleted", [&] {
             t.SetRecNo(firstHit() + 1);
             t.Delete();
         }},
        {"the first reply deleted", [&] {
             t.First();
             t.Delete();
         }},
        {"a reply appended", [&] { cells.appendRows(t, 1, 90000); }},
        {"an index and a filter set", [&] {
             t.SetPrimaryIndex("labelName");
             t.SetFilter(BuildMultiWordFilter("A"));
             t.SetFiltered(true);
         }},
        {"index and filter cleared", [&] {
             t.SetFiltered(false);
             t.ClearIndex();
         }},
        {"emptied and reloaded", [&] {
             t.EmptyDataSet();
             cells.appendRows(t, 2500, 0);
         }},
        {"another library", [&] { t.AssignData(MakeTable(kColumns, 2000, 99)); }},
        {"read from bytes", [&] { ASSERT_TRUE(t.LoadFromBytes(MakeTable(kColumns, 1500, 7).SaveToBytes())); }},
        {"pages appended", [&] { ASSERT_TRUE(t.AppendRowsOf(MakeTable(kColumns, 800, 8))); }},
        {"columns cleared and made again", [&] {
             t.ClearFields();
             for (const QString& name : kColumns.mid(0, 3))
                 t.AddField({name, FieldType::String, 100});
             cells.appendRows(t, 1000, 0);
         }},
        {"a searched column added", [&] {
             t.AddField({"contentPinyin", FieldType::String, 100});
             setAt(3, "contentPinyin", "KEFU TUIKUAN");
         }},
    };
    for (const auto& c : changes) {
        FindMatchingRows(t, "KEF"); // the buffer and the hits of the content before the change
        FindMatchingRows(t, "KEFU");
        c.change();
        for (const QString text : {"KEFU", "KEFU T", "KEFU TUIKUAN", "客服", "A"})
            EXPECT_EQ(FindMatchingRows(t, text), FilterRows(t, text)) << c.what << ": " << qPrintable(text);
    }
}

// Two tables searched in turn, and a copy that shares the rows of one.
TEST(SearchBuffer, TablesSearchedInTurn)
{
    const MemTable a = MakeTable(kColumns, 2000, 1);
    const MemTable b = MakeTable(kColumns, 2000, 2);
    const MemTable copyOfA(a);
    for (const QString text : {"K", "KE", "KEF", "KEFU"}) {
        for (const MemTable* t : {&a, &b, &copyOfA})
            EXPECT_EQ(FindMatchingRows(*t, text), FilterRows(*t, text)) << qPrintable(text);
    }
}

} // namespace
