/*
 * Checks BuildMultiWordFilter by installing it as a MemTable's filter and counting the rows left
 * visible. MakeTable builds a table of string columns, CountMatches sets a filter and counts, and
 * RowMatches wraps both around a single row of the six search fields. The rule the cases pin down
 * is that a row matches only when one field holds every blank-separated word of the search text.
 * Words are matched case-sensitively, and quote, percent, underscore and backslash are taken
 * literally. A final test compares the filter with QString::contains over 25,000 random rows.
 */
#include "data/SearchFilter.h"

#include <QMap>

#include <algorithm>
#include <random>
#include <set>

#include <gtest/gtest.h>

namespace {

// The six columns the filter looks in; contentHtml is not one of them, so a word found only there
// never matches.
const QStringList kSearchFields = {"content", "labelName", "contentPinyinHead",
                                   "labelNamePinyinHead", "contentPinyin", "labelNamePinyin"};

// A table of text columns with one row per entry of `rows` (cells in column order).
MemTable MakeTable(const QStringList& columns, const QList<QStringList>& rows)
{
    MemTable t;
    for (const QString& name : columns)
        t.AddField({name, FieldType::String, 100});
    for (const QStringList& row : rows) {
        t.Append();
        // A row shorter than the column list leaves its remaining cells null.
        for (int col = 0; col < row.size(); ++col)
            t.Field(col).SetString(row[col]);
        t.Post();
    }
    return t;
}

int CountMatches(MemTable& t, const QString& searchText)
{
    // Each call replaces the table's filter, so one table can be counted against several texts in
    // turn; RecordCount then counts only the accepted rows.
    t.SetFilter(BuildMultiWordFilter(searchText));
    t.SetFiltered(true);
    return t.RecordCount();
}

// One row of the six search fields with `cells` set (the others null).
bool RowMatches(const QMap<QString, QString>& cells, const QString& searchText)
{
    // No rows are given, so the one row appended below makes the count either 0 or 1.
    MemTable t = MakeTable(kSearchFields, {});
    t.Append();
    for (auto it = cells.begin(); it != cells.end(); ++it)
        t.FieldByName(it.key()).SetString(it.value());
    t.Post();
    return CountMatches(t, searchText) == 1;
}

struct MatchCase {
    const char* what;
    QMap<QString, QString> cells;
    QString searchText;
    bool matches;
};

TEST(SearchFilter, MatchesWhenOneFieldHoldsEveryWord)
{
    // "words split over two fields" is false while "both in a later field" is true: every word
    // must sit in the same field.
    const MatchCase cases[] = {
        {"both words in content", {{"content", "xxABxxCDxx"}}, "AB CD", true},
        {"blanks around and between", {{"content", "xxABxxCDxx"}}, "   AB    CD  ", true},
        {"tab and ideographic space", {{"content", "xxABxxCDxx"}}, "\tAB\u3000CD\n", true},
        {"word order free", {{"content", "xxABxxCDxx"}}, "CD AB", true},
        {"repeated word", {{"content", "AB"}}, "AB AB", true},
        {"one word missing", {{"content", "xxABxx"}}, "AB CD", false},
        {"words split over two fields", {{"content", "AB"}, {"labelName", "CD"}}, "AB CD", false},
        {"both in a later field", {{"content", "AB"}, {"contentPinyin", "xCDxABx"}}, "AB CD", true},
        {"both in the last field", {{"labelNamePinyin", "KEFUZHUSHOU"}}, "ZHU KEFU", true},
        {"chinese words", {{"content", "欢迎光临本店"}}, "光临 欢迎", true},
        {"chinese word absent", {{"content", "欢迎光临本店"}}, "欢迎 本店铺", false},
        {"word longer than field", {{"labelName", "AB"}}, "ABC", false},
        {"word equal to field", {{"labelName", "ABC"}}, "ABC", true},
        {"word at the end", {{"content", "0123456789ABCDEFGHIJ"}}, "HIJ", true},
        {"word at the start", {{"content", "0123456789ABCDEFGHIJ"}}, "012", true},
        {"outside the basic plane", {{"content", "笑😀"}}, "😀", true},
        {"case as given: lower", {{"content", "ab"}}, "AB", false},
        {"case as given: upper", {{"content", "AB"}}, "ab", false},
        {"quote", {{"content", "it's"}}, "'", true},
        {"quote inside a word", {{"content", "it's"}}, "IT'S it's", false},
        {"percent and underscore literal", {{"content", "50%_off"}}, "50%_", true},
        {"percent is no wildcard", {{"content", "x"}}, "%", false},
        {"underscore is no wildcard", {{"content", "x"}}, "_", false},
        {"percent inside a word", {{"content", "abc"}}, "a%", false},
        {"underscore inside a word", {{"content", "axb"}}, "a_b", false},
        {"backslash literal", {{"content", "a\\b"}}, "\\", true},
        {"backslash is no escape", {{"content", "a%b"}}, "\\%", false},
        {"no words", {{"content", "x"}}, "", true},
        {"blanks only", {{"content", "x"}}, "   ", true},
        {"no words, empty row", {}, " ", true},
        {"null fields", {}, "AB", false},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(RowMatches(c.cells, c.searchText), c.matches) << c.what;
    }
}

TEST(SearchFilter, OneWordIsFoundInEachOfTheSixFields)
{
    for (const QString& field : kSearchFields) {
        EXPECT_TRUE(RowMatches({{field, "xxKEFUxx"}}, "KEFU")) << qPrintable(field);
        EXPECT_FALSE(RowMatches({{field, "xxKEFUxx"}}, "KEFO")) << qPrintable(field);
    }
    EXPECT_FALSE(RowMatches({{"contentHtml", "KEFU"}}, "KEFU"));
}

TEST(SearchFilter, MissingColumnsCountAsEmptyFields)
{
    // The columns are named in a different case from the search fields and are still searched;
    // "Other" is not, so "AB" matches no row.
    MemTable t = MakeTable({"Other", "contentpinyin", "LabelName"},
                           {{"AB", "KEFU", "客服"}, {"AB", "TUIKUAN", "退款"}});
    EXPECT_EQ(CountMatches(t, "KEFU"), 1);
    EXPECT_EQ(CountMatches(t, "退款"), 1);
    EXPECT_EQ(CountMatches(t, "AB"), 0);
    EXPECT_EQ(CountMatches(t, ""), 2);

    MemTable none = MakeTable({"Other"}, {{"AB"}});
    EXPECT_EQ(CountMatches(none, "AB"), 0);
    // A search of blanks has no words and accepts the row even with no searched column present.
    EXPECT_EQ(CountMatches(none, " "), 1);
}

TEST(SearchFilter, LongSearchTexts)
{
    // A word of 5,000 characters matches a field equal to it, but not a field one character
    // shorter.
    const QString longField(5000, 'A');
    EXPECT_TRUE(RowMatches({{"content", longField}}, longField));
    EXPECT_FALSE(RowMatches({{"content", longField.left(4999)}}, longField));
    // Repeating one word 3,000 times still matches; appending the absent word "C" fails the whole
    // search.
    EXPECT_TRUE(RowMatches({{"content", "xABx"}}, QString("AB ").repeated(3000)));
    EXPECT_FALSE(RowMatches({{"content", "xABx"}}, QString("AB ").repeated(3000) + "C"));
    // None of these characters acts as a wildcard or escape, so nothing matches "x".
    EXPECT_FALSE(RowMatches({{"content", "x"}}, QString("'%_\\ ").repeated(2000)));
}

// Many rows of a small alphabet against plain QString::contains: every
// length and position around the word's first and last characters, over a
// table large enough to be filtered on several threads.
TEST(SearchFilter, AgreesWithPlainContainsOnManyRows)
{
    std::mt19937 random(20240611);
    // A four-character alphabet makes short words occur often, so most searches have hits.
    const QString alphabet = QStringLiteral("ABC中");
    const auto randomText = [&](int maxLength) {
        QString text;
        // The length runs from 0 to maxLength inclusive, so a text may be empty.
        const int length = int(random() % (maxLength + 1));
        for (int i = 0; i < length; ++i)
            text += alphabet[int(random() % alphabet.size())];
        return text;
    };

    QList<QStringList> rows;
    for (int i = 0; i < 25000; ++i)
        rows << QStringList{QString::number(i), randomText(40), randomText(12)};
    MemTable t = MakeTable({"id", "content", "labelNamePinyin"}, rows);

    for (int search = 0; search < 60; ++search) {
        QStringList words;
        const int wordCount = 1 + search % 3;
        for (int w = 0; w < wordCount; ++w) {
            QString word = randomText(5);
            // An empty word is replaced by "A" so that each search has exactly wordCount words.
            words << (word.isEmpty() ? QStringLiteral("A") : word);
        }
        std::set<int> expected;
        for (const QStringList& row : rows) {
            const auto holdsAll = [&](const QString& field) {
                return std::all_of(words.begin(), words.end(), [&](const QString& w) { return field.contains(w); });
            };
            // The expected set mirrors the one-field rule over the two searched columns; the id in
            // column 0 is not searched.
            if (holdsAll(row[1]) || holdsAll(row[2]))
                expected.insert(row[0].toInt());
        }

        // The same 25,000-row table is reused, with its filter replaced for each search.
        t.SetFilter(BuildMultiWordFilter(words.join(' ')));
        t.SetFiltered(true);
        // Ids are collected into sets, so the order of the visible rows does not affect the
        // comparison.
        std::set<int> actual;
        for (int pos = 0; pos < t.RecordCount(); ++pos)
            actual.insert(t.VisibleRow(pos).text(0).toInt());
        EXPECT_EQ(actual, expected) << qPrintable(words.join(' '));
    }
}

} // namespace
