/*
 * Tests for the table layer: building columns from a specification, copying rows between tables,
 * reading JSON replies into a MemTable and writing tables back out as JSON. The helpers at the top
 * turn a table into plain values, its columns as Col records and its visible rows as joined texts,
 * so each test can compare whole results with EXPECT_EQ. Many JSON tests are differential: the
 * same text is read by JsonToClientDataSet or JsonUtf8ToClientDataSet and, separately, by Qt's
 * QJsonDocument followed by JsonToClientDataSet_, and the two tables must agree. Every test builds
 * its own tables, so the tests share no state and can run in any order.
 */
#include "data/JsonTables.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// One column's layout, reduced to what the tests compare. The defaulted operator== compares name,
// type and size in that order, so two layouts are equal only if every column matches.
struct Col {
    QString name;
    FieldType type;
    int size;
    bool operator==(const Col&) const = default;
};

// Lets GoogleTest print a Col in failure messages as name:type-number:size; the type is shown as
// its underlying integer.
std::ostream& operator<<(std::ostream& os, const Col& c)
{
    return os << c.name.toStdString() << ":" << int(c.type) << ":" << c.size;
}

// Copies the columns in the order Fields() returns them, so layout comparisons are positional and
// also catch reordered columns.
std::vector<Col> Columns(const MemTable& t)
{
    std::vector<Col> out;
    for (const FieldDef& f : t.Fields())
        out.push_back({f.name, f.type, f.size});
    return out;
}

// A table with columns from `spec` and rows of texts in column order.
MemTable MakeTable(const QString& spec, const QList<QStringList>& rows = {})
{
    // A specification that fails to build is reported through EXPECT_TRUE but the table is still
    // returned, so the calling test keeps running. Cells are set by column index, so a row shorter
    // than the column list leaves the remaining cells unset (null).
    MemTable t;
    EXPECT_TRUE(RebuildDataSet(t, spec));
    for (const QStringList& row : rows) {
        // Each row is appended, filled and posted before the next, so the table never holds two
        // unposted rows.
        t.Append();
        for (int i = 0; i < row.size(); ++i)
            EXPECT_TRUE(t.Field(i).SetText(row[i])) << row[i].toStdString();
        t.Post();
    }
    return t;
}

// Every visible row as its cell texts joined by "|".
QStringList Rows(const MemTable& t)
{
    QStringList out;
    // Walks positions up to RecordCount with VisibleRow, so rows hidden by a filter are left out
    // and the rows come in index order when an index is set; the cursor is never moved.
    for (int pos = 0; pos < t.RecordCount(); ++pos) {
        const MemRow row = t.VisibleRow(pos);
        QStringList cells;
        for (int col = 0; col < t.FieldCount(); ++col)
            cells << row.text(col);
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// Joins the rows with " / " so a failing comparison prints one readable line.
std::string Show(const QStringList& rows)
{
    return rows.join(QStringLiteral(" / ")).toStdString();
}

// Short name for the default column type, which most expected layouts use.
constexpr FieldType S = FieldType::String;

// ---- field specifications ---------------------------------------------------

TEST(FieldSpec, DefinesColumns)
{
    // Each case pairs a specification with the exact layout it must give.
    struct Case {
        const char* spec;
        std::vector<Col> columns;
    };
    // Worked readings: a bare name is String of size 255; the letters I, S, T, B, F, G choose a
    // type in either case, and an unknown one like X, Int or S(10) falls back to String 255 and
    // drops any size that follows. A size is taken only for string columns (k:i:abc ignores abc),
    // an empty or blank size keeps 255, and a name that repeats another in a different case (A
    // after a) is dropped. Blank entries are skipped, so an empty or all-blank specification
    // succeeds with no columns.
    const Case cases[] = {
        {"a;b:I;c:S:20;d:T;e:B;f:F;g:G;h:X",
         {{"a", S, 255}, {"b", FieldType::Integer, 0}, {"c", S, 20}, {"d", FieldType::Memo, 0},
          {"e", FieldType::Boolean, 0}, {"f", FieldType::Float, 0}, {"g", FieldType::Blob, 0}, {"h", S, 255}}},
        {" a ; ;b:i ", {{"a", S, 255}, {"b", FieldType::Integer, 0}}},
        {"pages;I", {{"pages", S, 255}, {"I", S, 255}}},
        {"n:S(10)", {{"n", S, 255}}},
        {"n:s(10):30", {{"n", S, 255}}},
        {"c: c : 30 ;d:s:;e:S: ", {{"c", S, 30}, {"d", S, 255}, {"e", S, 255}}},
        {"k:i:abc;t:t:9", {{"k", FieldType::Integer, 0}, {"t", FieldType::Memo, 0}}},
        {"x:Int;y:", {{"x", S, 255}, {"y", S, 255}}},
        {"名称:S:10", {{"名称", S, 10}}},
        {"a;A:I;b", {{"a", S, 255}, {"b", S, 255}}},
        {"", {}},
        {" ; ;", {}},
    };
    // Every case starts from a new table, so no column from an earlier case can leak into the
    // next.
    for (const Case& c : cases) {
        MemTable t;
        QString error;
        EXPECT_TRUE(DefineFieldsFromSpec(t, QString::fromUtf8(c.spec), &error)) << c.spec;
        EXPECT_EQ(Columns(t), c.columns) << c.spec;
    }
}

// Worked refusals: a size that is not a number, a negative size, a size with trailing letters, an
// empty name and a blank name. The table starts with one Integer column and a row, and must come
// out exactly as it went in.
TEST(FieldSpec, BadSpecificationLeavesTheTableAlone)
{
    for (const char* spec : {"x:S:abc", "a;x:S:-5;b", "a:c:1x", ":I", "a; :S:5"}) {
        // Rebuilt inside the loop because each specification is tried with both functions, and
        // either one would leave a changed table behind on failure.
        MemTable t = MakeTable("old:I", {{"7"}});
        QString error;
        EXPECT_FALSE(DefineFieldsFromSpec(t, QString::fromUtf8(spec), &error)) << spec;
        EXPECT_FALSE(error.isEmpty()) << spec;
        // RebuildDataSet runs the same parser as DefineFieldsFromSpec, so it must refuse the same
        // texts before it drops anything.
        EXPECT_FALSE(RebuildDataSet(t, QString::fromUtf8(spec))) << spec;
        EXPECT_EQ(Columns(t), (std::vector<Col>{{"old", FieldType::Integer, 0}})) << spec;
        EXPECT_EQ(Rows(t), QStringList{"7"}) << spec;
    }
}

// Defining fields on a table that already has columns keeps them and appends the new ones after
// them.
TEST(FieldSpec, DefineAddsAfterTheColumnsThereAre)
{
    MemTable t = MakeTable("a");
    ASSERT_TRUE(DefineFieldsFromSpec(t, "b:I"));
    EXPECT_EQ(Columns(t), (std::vector<Col>{{"a", S, 255}, {"b", FieldType::Integer, 0}}));
}

// Sets up a table with an index, a filter and rows, and then checks that a rebuild clears all
// three, not just the columns.
TEST(FieldSpec, RebuildDropsEverything)
{
    MemTable t = MakeTable("a;n:I", {{"x", "2"}, {"y", "1"}, {"z", "3"}});
    SetPrimaryIndex(t, "n");
    // The index on n orders by its values 1, 2, 3, so y comes first even though it was appended
    // second.
    EXPECT_EQ(Rows(t), (QStringList{"y|1", "x|2", "z|3"}));
    // A filter is a function of the table that returns a row predicate; this one hides the row
    // whose first cell is z.
    t.SetFilter([](const MemTable&) { return [](const MemRow& r) { return r.text(0) != "z"; }; });
    t.SetFiltered(true);
    ASSERT_EQ(t.RecordCount(), 2);

    ASSERT_TRUE(RebuildDataSet(t, "k:S:5;v:B"));
    EXPECT_EQ(Columns(t), (std::vector<Col>{{"k", S, 5}, {"v", FieldType::Boolean, 0}}));
    // TotalRowCount counts all rows regardless of the filter, while RecordCount counts only the
    // visible ones, so zero here means the rows themselves are gone.
    EXPECT_EQ(t.TotalRowCount(), 0);
    EXPECT_FALSE(t.Filtered());
    EXPECT_EQ(t.IndexFields(), "");

    // With no rows in the table, asking for an index leaves IndexFields empty.
    SetPrimaryIndex(t, "k"); // empty table: no index
    EXPECT_EQ(t.IndexFields(), "");
}

// ---- copying rows -------------------------------------------------------------

TEST(CopyRecords, CopiesColumnsOfTheSameNameAndNullsEmptyNumbers)
{
    // Column names are matched without regard to case (Name to name, num to NUM, flag to Flag).
    // Columns with no counterpart, only and other, take no value. Empty texts in numeric and
    // boolean columns become null rather than 0 or False, a "1" turns into True, and "2" in a
    // float column reads as 2.
    MemTable src = MakeTable("Name;num;flag;ratio;only", {{"a", "5", "True", "1.5", "x"}, {"b", "", "", "", "y"}, {"c", "7", "1", "2", "z"}});
    MemTable dst = MakeTable("name:S:1;NUM:I;Flag:B;ratio:F;other");
    CopyAllRecords(src, dst);
    EXPECT_EQ(Rows(dst), (QStringList{"a|5|True|1.5|", "b||||", "c|7|True|2|"}));
    // RecNo counts from 1, so this selects the second row, the one whose source cells were empty.
    dst.SetRecNo(2);
    EXPECT_TRUE(dst.FieldByName("num").IsNull());
    EXPECT_TRUE(dst.FieldByName("flag").IsNull());
    // After copying, the source cursor is left past its last row.
    EXPECT_TRUE(src.Eof());

    // Only the visible rows, from the first whatever the cursor.
    src.SetFilter([](const MemTable& t) {
        const int c = t.FieldIndex("only");
        return [c](const MemRow& r) { return r.text(c) != "y"; };
    });
    src.SetFiltered(true);
    src.Last();
    MemTable dst2 = MakeTable("only;num:F");
    CopyAllRecords(src, dst2);
    EXPECT_EQ(Rows(dst2), (QStringList{"x|5", "z|7"}));
}

// CopyRecordFields with false writes into the destination's current row, which then needs a Post;
// with true it appends a new row. Columns without a source, such as keep, keep their old value in
// the first case and stay empty in the second.
TEST(CopyRecords, CopiesIntoTheCurrentRowWithoutAppend)
{
    MemTable src = MakeTable("a;n:I;blob:G", {{"new", "9", "bytes"}});
    MemTable dst = MakeTable("a;n:I;blob:G;keep", {{"old1", "1", "", "k1"}, {"old2", "2", "", "k2"}});
    dst.SetRecNo(2);
    CopyRecordFields(src, dst, false);
    dst.Post();
    EXPECT_EQ(Rows(dst), (QStringList{"old1|1||k1", "new|9|bytes|k2"}));

    CopyRecordFields(src, dst, true);
    EXPECT_EQ(dst.RecordCount(), 3);
    EXPECT_EQ(Rows(dst).last(), "new|9|bytes|");
}

// Worked conversions: "abc" into an Integer column and "yes" into a Boolean column become null;
// "7" becomes a float; 2.6 into an Integer column comes out as 3, so the value is rounded rather
// than truncated; True into an Integer column is 1; and text goes into a Blob column as its bytes.
TEST(CopyRecords, ConvertsBetweenColumnTypes)
{
    MemTable src = MakeTable("n;b;i:I;f:F;flag:B;t", {{"abc", "yes", "7", "2.6", "True", "x"}});
    MemTable dst = MakeTable("n:I;b:B;i:F;f:I;flag:I;t:G");
    CopyAllRecords(src, dst);
    ASSERT_EQ(dst.RecordCount(), 1);
    EXPECT_EQ(Rows(dst), QStringList{"||7|3|1|x"});
    dst.First();
    EXPECT_TRUE(dst.FieldByName("n").IsNull());
    EXPECT_TRUE(dst.FieldByName("b").IsNull());
}

// Copying a table into itself adds only the rows it had when the copy began, so it ends rather
// than looping over the rows it adds.
TEST(CopyRecords, FromATableIntoItself)
{
    MemTable t = MakeTable("a", {{"1"}, {"2"}});
    CopyAllRecords(t, t);
    EXPECT_EQ(Rows(t), (QStringList{"1", "2", "1", "2"}));
}

// ---- JSON to table ----------------------------------------------------------

struct Conversion {
    // The text to read, the specification to read it with, and the visible rows expected
    // afterwards.
    const char* json;
    const char* spec;
    QStringList rows;
};

// Each case starts from a table that already has an old column and a row, so the check shows that
// the old layout and data are both replaced.
void ExpectConverts(const std::vector<Conversion>& cases)
{
    for (const Conversion& c : cases) {
        MemTable t = MakeTable("old", {{"row"}});
        EXPECT_TRUE(TJSONDB::JsonToClientDataSet(QString::fromUtf8(c.json), t, QString::fromUtf8(c.spec))) << c.json;
        EXPECT_EQ(Rows(t), c.rows) << c.json << "\n got " << Show(Rows(t));
        // The column count must equal what the specification defines alone, which proves the old
        // column did not survive.
        EXPECT_EQ(t.FieldCount(), MakeTable(QString::fromUtf8(c.spec)).FieldCount()) << c.json;
    }
}

TEST(JsonToTable, ReadsMembersIntoColumns)
{
    // Worked readings: spec order sets the column order, and a missing member gives an empty cell.
    // Boolean columns are True for true, 1, "1" and any case of "true", and False for everything
    // else, including "yes", 2, null and a missing member. null and any case of "null" as text
    // give 0 in numeric columns and an empty text in text columns, while "nullx" stays as it is.
    // </br> in any case becomes CRLF, but <br> is left alone. Nested values are written back with
    // their keys sorted, and the last of two duplicate names wins.
    ExpectConverts({
        // One object is one row; an object member is kept as its JSON.
        {R"({"code":"200","data":{"a":1},"message":"ok"})", "code;data:T;message", {R"(200|{"a":1}|ok)"}},
        {"[{\"a\":\"x\",\"b\":\"y\"},{\"b\":\"z\"}]\n", "b;a;c", {"y|x|", "z||"}},
        {" \r\n\t[ { \"a\" : \"x\" } , { } ] ", "a", {"x", ""}},
        // Booleans.
        {R"([{"b":true},{"b":"TRUE"},{"b":1},{"b":"1"},{"b":"tRuE"},{"b":0},{"b":"yes"},{},{"b":false},{"b":null},{"b":2}])", "b:B",
         {"True", "True", "True", "True", "True", "False", "False", "False", "False", "False", "False"}},
        // null and missing.
        {R"([{"i":null,"f":"NULL","s":null,"t":"Null","u":"nullx"},{}])", "i:I;f:F;s;t:T;u", {"0|0|||nullx", "0|0|||"}},
        // Line breaks of the server.
        {R"([{"s":"a</BR>b</br>c<br>d","t":"x</bR>"}])", "s;t:T", {"a\r\nb\r\nc<br>d|x\r\n"}},
        // Numbers into text columns: integers exactly, others shortest.
        {R"([{"a":12345678901234567,"b":-9223372036854775808,"c":0.1,"d":1.5e3,"e":1e20,"f":-0,"g":2.50,"h":9223372036854775808}])",
         "a;b;c;d;e;f;g;h", {"12345678901234567|-9223372036854775808|0.1|1500|1e+20|0|2.5|9223372036854775808"}},
        // Numbers into numeric columns.
        {R"([{"i":42,"f":2.5,"j":"-7","g":"3"},{"i":"2147483647","f":-1e-5,"j":-2147483648,"g":1e300}])", "i:I;f:F;j:I;g:F",
         {"42|2.5|-7|3", "2147483647|-1e-05|-2147483648|1e+300"}},
        // Other JSON values as text.
        {R"([{"a":true,"b":false,"c":[1,"x",null,{"z":1,"y":[]}],"d":{"b":1,"a":{"c":"\n"}},"e":[],"f":{}}])", "a;b;c:T;d:T;e;f",
         {R"(true|false|[1,"x",null,{"y":[],"z":1}]|{"a":{"c":"\n"},"b":1}|[]|{})"}},
        // Escapes.
        {R"([{"a":"\u4e2d\u6587\/\"\\\t\b\f\n\r","b":"\ud83d\ude00 😀"}])", "a;b", {"中文/\"\\\t\b\f\n\r|😀 😀"}},
        // Names match exactly: other case is another member; of duplicates the last counts.
        {R"([{"A":"upper","a":"first","a":"last","B ":"blank"}])", "a;b", {"last|"}},
        {R"([{"名称":"值"}])", "名称", {"值"}},
        // Elements that are no objects make no rows.
        {R"([1,{"a":"x"},"s",null,[{"a":"inner"}],true,{"a":"y"}])", "a", {"x", "y"}},
        {R"([1,2])", "a", {}},
        // Deep values inside a member are read (and kept as JSON).
        {R"([{"a":[[[[[[[[[[1]]]]]]]]]],"skip":{"x":[{"y":[{"z":[]}]}]}}])", "a", {"[[[[[[[[[[1]]]]]]]]]]"}},
        // Blob columns get the text's bytes.
        {R"([{"g":"bytes 中"}])", "g:G", {"bytes 中"}},
    });
}

// A string size of 50 does not cut the value: both 6000-character cells come back whole, whatever
// size the column was given.
TEST(JsonToTable, KeepsLongValuesWhole)
{
    const QString longText = QString(6000, QChar(u'长'));
    const QString json = QStringLiteral(R"([{"s":"%1","t":"%1"}])").arg(longText);
    MemTable t;
    ASSERT_TRUE(TJSONDB::JsonToClientDataSet(json, t, "s:S:50;t:S"));
    EXPECT_EQ(Rows(t), QStringList{longText + "|" + longText});
}

// Only the three empty arrays count as success. Valid or not, every case drops all rows and the
// filter, and leaves the old columns in place; not even the empty arrays apply the spec "a". An
// exponent out of range makes the whole text invalid, even in a member the spec does not ask for.
TEST(JsonToTable, EmptyAndInvalidTextEmptyTheTable)
{
    struct Case {
        const char* json;
        bool ok;
    };
    const Case cases[] = {
        {"[]", true}, {"[]\n", true}, {" \r\n [ ] \n", true},
        {"", false}, {"   \n", false}, {"not json", false}, {"[{\"a\":1}", false}, {"[{\"a\":1},]", false},
        {"[] x", false}, {"{\"a\":01}", false}, {"5", false}, {"\"text\"", false}, {"null", false}, {"true", false},
        {"[{\"a\":1e400}]", false}, {"[{\"skipped\":1e400}]", false},
    };
    for (const Case& c : cases) {
        MemTable t = MakeTable("old;n:I", {{"row", "1"}, {"row2", "2"}});
        SetPrimaryIndex(t, "n");
        t.SetFilter([](const MemTable&) { return [](const MemRow&) { return false; }; });
        t.SetFiltered(true);
        EXPECT_EQ(TJSONDB::JsonToClientDataSet(QString::fromUtf8(c.json), t, "a"), c.ok) << c.json;
        EXPECT_FALSE(t.Filtered()) << c.json;
        EXPECT_EQ(t.TotalRowCount(), 0) << c.json;
        EXPECT_EQ(Columns(t), (std::vector<Col>{{"old", S, 255}, {"n", FieldType::Integer, 0}})) << c.json;
    }
}

// A value that is not a number of its column fails while the old column and row stay, unlike
// invalid JSON, which empties the table. Worked: 2147483648 is one past the largest 32-bit int,
// 1.5 and true are not integers, "1,5" uses a comma as the decimal point, and an object is not a
// float.
TEST(JsonToTable, ValueThatIsNoNumberKeepsTheOldRows)
{
    const char* cases[][2] = {
        {R"([{"n":1},{"n":"abc"}])", "n:I"},
        {R"([{"n":1e40}])", "n:I"},
        {R"([{"n":2147483648}])", "n:I"},
        {R"([{"n":1.5}])", "n:I"},
        {R"([{"n":true}])", "n:I"},
        {R"([{"f":"1,5"}])", "f:F"},
        {R"([{"f":{"a":1}}])", "f:F"},
        {R"({"n":"12abc"})", "n:I"},
    };
    for (const auto& c : cases) {
        MemTable t = MakeTable("old", {{"kept"}});
        EXPECT_FALSE(TJSONDB::JsonToClientDataSet(QString::fromUtf8(c[0]), t, QString::fromUtf8(c[1]))) << c[0];
        EXPECT_EQ(Columns(t), (std::vector<Col>{{"old", S, 255}})) << c[0];
        EXPECT_EQ(Rows(t), QStringList{"kept"}) << c[0];
    }
}

// A specification that is not valid or gives no column at all.
TEST(JsonToTable, BadSpecificationKeepsTheTable)
{
    for (const char* spec : {"x:S:abc", "", " ; ;"}) {
        for (const char* json : {R"([{"x":"1"}])", R"({"x":"1"})", "[]", "invalid"}) {
            MemTable t = MakeTable("old", {{"kept"}});
            t.SetFilter([](const MemTable&) { return [](const MemRow&) { return true; }; });
            t.SetFiltered(true);
            EXPECT_FALSE(TJSONDB::JsonToClientDataSet(QString::fromUtf8(json), t, QString::fromUtf8(spec))) << spec << " " << json;
            EXPECT_EQ(Columns(t), (std::vector<Col>{{"old", S, 255}})) << spec << " " << json;
            EXPECT_EQ(Rows(t), QStringList{"kept"}) << spec << " " << json;
            EXPECT_TRUE(t.Filtered()) << spec << " " << json;
        }
        MemTable t = MakeTable("old", {{"kept"}});
        // The pre-parsed entry point checks the specification the same way and also keeps the old
        // row.
        EXPECT_FALSE(TJSONDB::JsonToClientDataSet_(QJsonArray{QJsonObject{{"x", "1"}}}, t, QString::fromUtf8(spec))) << spec;
        EXPECT_EQ(Rows(t), QStringList{"kept"}) << spec;
    }
}

// Integers keep the digits they were written with, however large, also
// inside nested values; other numbers are read as doubles.
TEST(JsonToTable, KeepsTheDigitsOfLargeIntegers)
{
    // Worked readings for text columns: an integer of any length keeps its written digits, also
    // inside nested values; -0 and 0.0 print as 0 and 1.50 as 1.5; a number with an exponent or a
    // fraction is read as a double, so 1.8446744073709551615e19 prints as 18446744073709552000. A
    // float column always gets the double. A byte-order mark at the start is skipped.
    const QByteArray thousandDigits = "1" + QByteArray(999, '0');
    ExpectConverts({
        {R"([{"a":9223372036854775807,"b":9223372036854775808,"c":18446744073709551615,"d":18446744073709551616}])", "a;b;c;d",
         {"9223372036854775807|9223372036854775808|18446744073709551615|18446744073709551616"}},
        {R"([{"a":-9223372036854775808,"b":-9223372036854775809,"c":123456789012345678901234567890,"d":-123456789012345678901234567890}])",
         "a;b:T;c;d", {"-9223372036854775808|-9223372036854775809|123456789012345678901234567890|-123456789012345678901234567890"}},
        {R"({"code":"200","data":{"id":18446744073709551615,"ids":[123456789012345678901234567890,-0,1.50,9223372036854775808]}})",
         "code;data:T", {R"(200|{"id":18446744073709551615,"ids":[123456789012345678901234567890,0,1.5,9223372036854775808]})"}},
        // A byte-order mark and a large integer, with a fraction of zero.
        {"\xEF\xBB\xBF[{\"a\":18446744073709551616,\"b\":0.0,\"c\":[9223372036854775808,-0.0]}]", "a;b;c:T",
         {"18446744073709551616|0|[9223372036854775808,0]"}},
        // Not integers: read as doubles.
        {R"([{"a":1.8446744073709551615e19,"b":123456789012345678901234567890.0}])", "a;b", {"18446744073709552000|1.2345678901234568e+29"}},
        // Into numeric columns as before: a double, or no Integer.
        {R"([{"f":123456789012345678901234567890}])", "f:F", {"1.2345678901234568e+29"}},
    });
    // A 1000-digit integer, once as a member and once negated inside an array, must come back
    // digit for digit.
    const QString json = QStringLiteral(R"([{"a":%1,"b":[-%1]}])").arg(QString::fromLatin1(thousandDigits));
    MemTable t;
    ASSERT_TRUE(TJSONDB::JsonToClientDataSet(json, t, "a;b:T"));
    EXPECT_EQ(Rows(t), QStringList{QString::fromLatin1(thousandDigits + "|[-" + thousandDigits + "]")});

    // An integer too large for an Integer column is a conversion failure, so the old row is kept.
    MemTable n = MakeTable("old", {{"kept"}});
    EXPECT_FALSE(TJSONDB::JsonToClientDataSet(R"([{"n":18446744073709551616}])", n, "n:I"));
    EXPECT_EQ(Rows(n), QStringList{"kept"});
}

// Text that is not JSON is refused, even where a lenient parser would read
// something: the table is emptied as for any invalid reply, and no row is
// made up from it.
TEST(JsonToTable, RefusesWhatIsNoJson)
{
    // Each value is placed as a member of a row, as an array element after a row, and inside a
    // nested member, so refusal cannot depend on where the bad value sits. Each placement must
    // fail, empty the rows (no made-up row survives) and keep the old column.
    const char* values[] = {
        ".2e-3", "2.e3", "-2.", "1.", ".5", "-", "-01", "01", "+1", "1e", "1e+", "0x10", "1.5e3.2", "NaN", "-Infinity", "Infinity",
        "\"raw\x01control\"", "\"raw\ttab\"", "\"raw\nline\"", "\"\\x41\"", "\"\\a\"", "\"\\0\"", "\"\\\"", "\"\\u12\"",
        "\"\\uZZZZ\"", "\"\\U0041\"", "'single'", "tru", "nul", "True", "[1,]", "[,1]", "{\"k\" 1}", "{k:1}", "{\"k\":1,}",
    };
    for (const char* value : values) {
        for (const QString& json : {QStringLiteral(R"([{"a":"made up","b":%1}])"), QStringLiteral(R"([{"a":"made up"},%1])"),
                                    QStringLiteral(R"({"a":"made up","c":[{"x":%1}]})")}) {
            const QString text = json.arg(QString::fromUtf8(value));
            MemTable t = MakeTable("old", {{"row"}});
            EXPECT_FALSE(TJSONDB::JsonToClientDataSet(text, t, "a;b;c:T")) << text.toStdString();
            EXPECT_EQ(t.TotalRowCount(), 0) << text.toStdString();
            EXPECT_EQ(Columns(t), (std::vector<Col>{{"old", S, 255}})) << text.toStdString();
        }
    }
}

// Loading replaces the index and filter set up before it, keeps the rows in the order of the text
// (3, 1, 2) and leaves the cursor on the first row.
TEST(JsonToTable, ResultHasNoIndexNorFilter)
{
    MemTable t = MakeTable("n:I", {{"2"}, {"1"}});
    SetPrimaryIndex(t, "n");
    t.SetFilter([](const MemTable&) { return [](const MemRow&) { return false; }; });
    t.SetFiltered(true);
    ASSERT_TRUE(TJSONDB::JsonToClientDataSet(R"([{"n":3},{"n":1},{"n":2}])", t, "n:I"));
    EXPECT_EQ(t.IndexFields(), "");
    EXPECT_FALSE(t.Filtered());
    EXPECT_EQ(Rows(t), (QStringList{"3", "1", "2"}));
    EXPECT_EQ(t.RecNo(), 1);
}

TEST(JsonToTable, DeepNestingDoesNotCrash)
{
    // The depths fall on both sides of the 1000 that the test uses as its limit: 200 and 300 are
    // read, 1100 and 100000 are refused.
    for (int depth : {200, 300, 1100, 100000}) {
        const QString deep = QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']'));
        MemTable t = MakeTable("old", {{"row"}});
        const bool ok = TJSONDB::JsonToClientDataSet(QStringLiteral(R"([{"a":"x","deep":%1}])").arg(deep), t, "a;deep:T");
        // Qt's parser stops at its nesting limit (1024): the text counts as invalid then.
        EXPECT_EQ(ok, depth < 1000) << depth;
        EXPECT_EQ(t.TotalRowCount(), ok ? 1 : 0) << depth;
        if (ok) {
            EXPECT_EQ(Rows(t), QStringList{"x|" + deep}) << depth;
        }
        // A bare nest of arrays holds no objects: no rows.
        EXPECT_EQ(TJSONDB::JsonToClientDataSet(deep, t, "a"), depth < 1000) << depth;
        EXPECT_EQ(t.TotalRowCount(), 0) << depth;
    }
}

// Every thread reads with a parser of its own; a large text (after which
// the parser gives its memory back) and small ones, on several threads at once.
TEST(JsonToTable, ConvertsOnSeveralThreadsAtOnce)
{
    // Each row carries a 1000-character string, so the whole text is large enough that reading it
    // takes a lot of memory.
    constexpr int kBigRows = 9000; // about 9 MB
    QString big = QStringLiteral("[");
    for (int i = 0; i < kBigRows; ++i)
        big += QStringLiteral(R"({"n":%1,"s":"%2"},)").arg(i).arg(QString(1000, QLatin1Char('x')));
    // Overwrites the comma left after the last row with the closing bracket.
    big.back() = QLatin1Char(']');

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Three threads each do two rounds, each round with a table of its own; the big text is shared
    // between them and only read.
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round) {
                MemTable table;
                // Checks the row count first and then, at the last row, that n is the last index
                // and that s kept its 1000 characters.
                bool ok = TJSONDB::JsonToClientDataSet(big, table, "n:I;s") && table.RecordCount() == kBigRows;
                if (ok) {
                    table.Last();
                    ok = table.FieldByName("n").AsInteger() == kBigRows - 1 && table.FieldByName("s").AsString().size() == 1000;
                }
                // A number unique to each thread and round, so a row from another thread's reading
                // would not match.
                const int n = t * 100 + round;
                // The small text has a nested object in a text column, whose keys must come back
                // sorted, and a trailing 7 that makes no row.
                const QString small = QStringLiteral(R"([{"n":%1,"s":{"b":[1.5,"%1"],"a":null}},7])").arg(n);
                ok = ok && TJSONDB::JsonToClientDataSet(small, table, "n:I;s")
                     && Rows(table) == QStringList{QStringLiteral(R"(%1|{"a":null,"b":[1.5,"%1"]})").arg(n)};
                // Failures are counted in an atomic and checked only after all threads have
                // joined.
                if (!ok)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
}

TEST(JsonToTable, ParsedArrayGivesTheSameRows)
{
    MemTable t;
    // The pre-parsed entry point follows the same rules: a number in a text column becomes its
    // text, the non-object 7 is skipped, and </br> becomes CRLF.
    ASSERT_TRUE(TJSONDB::JsonToClientDataSet_(QJsonArray{QJsonObject{{"a", "x"}, {"n", 5}}, 7, QJsonObject{{"n", "</br>"}}}, t, "a;n"));
    EXPECT_EQ(Rows(t), (QStringList{"x|5", "|\r\n"}));
    // An empty array succeeds and drops the rows but keeps the old columns instead of building the
    // "z" column.
    ASSERT_TRUE(TJSONDB::JsonToClientDataSet_(QJsonArray{}, t, "z"));
    EXPECT_EQ(t.TotalRowCount(), 0);
    EXPECT_EQ(Columns(t), (std::vector<Col>{{"a", S, 255}, {"n", S, 255}}));
    // A value that is not a number and a bad size in the specification both fail here too.
    EXPECT_FALSE(TJSONDB::JsonToClientDataSet_(QJsonArray{QJsonObject{{"n", "x"}}}, t, "n:I"));
    EXPECT_FALSE(TJSONDB::JsonToClientDataSet_(QJsonArray{QJsonObject{{"n", "x"}}}, t, "n:S:x"));
}

// The texts of the differential readings below: every shape the readers
// tell apart.
QList<QByteArray> DifferentialDocuments()
{
    // Each text is a whole reply. The large-integer cases are left out because the readers treat
    // them differently by design.
    QList<QByteArray> documents = {
        // Strings: escapes, surrogate pairs, NUL; lone surrogates, raw control characters.
        R"([{"a":"plain","b":"esc\"aped\\ \/ \u00e9 \ud83d\ude00 \uD83D\uDE00","c":["\u0000","\u001f\ud83d\ude00"],"d":"\u0000x\u0000"}])",
        "[{\"a\":\"\xEF\xBF\xBF \xE2\x80\xA8 \xF0\x9F\x98\x80\",\"b\":\"\x7f\"}]",
        R"([{"a":"\ud800 lone","b":"\udc00","c":"\u0000"}])",
        R"([{"a":"x","b":"\ud83d\u0041"}])",
        // Numbers: integers of 64 bits, fractions, exponents, zeros, limits
        // (integers beyond: KeepsTheDigitsOfLargeIntegers).
        R"([{"a":0,"b":-0,"c":1.0,"d":1e2,"e":1E-2,"f":9223372036854775807,"h":-9223372036854775808}])",
        R"([{"b":0.1,"c":1e-300,"d":-1.5E+3,"e":5e-324,"f":-1e-310,"g":1.7976931348623157e308,"h":2.4703282292062328e-324}])",
        R"([{"a":1.5e3,"b":0.1e1,"c":[-9223372036854775808,-0,1.50,1E+2,5e-324,1e300,2.50,-0.5]}])",
        QByteArray("[{\"a\":1") + QByteArray(307, '0') + ".0}]",
        QByteArray("[{\"a\":0.") + QByteArray(400, '1') + "}]",
        R"([{"a":01}])",
        // A fraction that comes out as zero: 0.0 (Qt: 0) or an underflow (Qt: invalid).
        R"([{"a":0.0,"b":-0.0,"c":0e5}])",
        R"([{"a":"x","f":1e-400}])",
        R"([{"a":"x","skipped":1e-400}])",
        R"([{"a":"x"},[1e-400]])",
        R"([{"c":[1,{"x":1e-400}]}])",
        R"([{"c":{"n":-0.0}}])",
        // Nested values as Qt writes them: members by name, the last of duplicates.
        R"([{"a":{"b":1,"a":[true,null,1.50]},"b":[ 1 , { "y" : 2 , "x" : 1 } ],"c":{}}])",
        R"([{"a":"x","a":1,"c":{"a":1,"a":2,"b":{"\u0000":"\n\t\"\\"}}}])",
        R"([{"c":{"z":"\u00e9","y":"\ud83d\ude00","x":[{}],"w":[[]]},"d":"\u0061"}])",
        // Byte-order mark, blanks, garbage around the value.
        "\xEF\xBB\xBF[{\"a\":\"bom\"}]",
        "[{\"a\":\"x\"}]\f",
        " \t\r\n[ { \"a\" : \"x\" } ] \r\n",
        R"([{"a":"x"}] [])",
        R"([{"a":tru}])",
        R"([{"a":"x",}])",
        R"([{"a" "x"}])",
        R"([{a:"x"}])",
        // The shapes: one object, elements that are no objects, names.
        R"({"a":"one"})",
        R"({"a":"one","c":[1,{"b":0.5}]})",
        R"([null,1,"s",{"a":"1"},[],{},[{"a":"in an array"}],true,{"b":"2"}])",
        R"([{"\u0061":"escaped name","b\u0000":"x","C":"other case"}])",
        "[]", "{}", "[[]]", "5", "null", "\"a\"", "",
    };
    // Nesting around simdjson's limit here and Qt's (1024).
    for (int depth : {200, 509, 510, 511, 512, 513, 1020, 1021, 1022, 1023, 1024}) {
        // Per depth there are two texts: nested arrays in member c, and a chain of objects with
        // key k.
        documents << "[{\"a\":\"x\",\"c\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}]";
        QByteArray objects = "{\"a\":\"y\",\"c\":";
        for (int i = 0; i < depth; ++i)
            objects += "{\"k\":";
        // depth + 1 closing braces close the depth nested objects and then the row object itself.
        documents << objects + "1" + QByteArray(depth + 1, '}');
    }
    return documents;
}

// JsonToClientDataSet reads with simdjson and leaves the texts that
// simdjson cannot read to a strict reader of its own; either way the rows
// must be those of Qt's reading, except for integers beyond 64 bits (which
// Qt reads as doubles) and texts that are not JSON (which Qt partly accepts).
TEST(JsonToTable, ReadsLikeQtJson)
{
    // For each text, the two readings are compared on success, rows and columns.
    const QList<QByteArray> documents = DifferentialDocuments();
    const QString spec = "a;b;c:T;d;e;f;g;h";
    for (const QByteArray& utf8 : documents) {
        const std::string shown = utf8.left(200).toStdString();
        MemTable read = MakeTable("old", {{"row"}});
        const bool readOk = TJSONDB::JsonToClientDataSet(QString::fromUtf8(utf8), read, spec);

        MemTable qt = MakeTable("old", {{"row"}});
        QJsonParseError error;
        // The bytes go through QString and back to UTF-8 so that Qt sees the same decoded text as
        // JsonToClientDataSet does.
        const QJsonDocument parsed = QJsonDocument::fromJson(QString::fromUtf8(utf8).toUtf8(), &error);
        bool qtOk = false;
        // A top-level object is wrapped as a one-element array, matching the rule that one object
        // is one row.
        if (parsed.isArray())
            qtOk = TJSONDB::JsonToClientDataSet_(parsed.array(), qt, spec);
        else if (parsed.isObject())
            qtOk = TJSONDB::JsonToClientDataSet_(QJsonArray{parsed.object()}, qt, spec);
        else
            qt.EmptyDataSet();
        EXPECT_EQ(readOk, qtOk) << shown;
        EXPECT_EQ(Rows(read), Rows(qt)) << shown << "\n read " << Show(Rows(read)) << "\n qt   " << Show(Rows(qt));
        EXPECT_EQ(Columns(read), Columns(qt)) << shown;
    }
}

// A reply's bytes read as they came give what their decoding gives, also
// for bytes that are no UTF-8 (read with replacement characters).
TEST(JsonToTable, BytesReadLikeTheirText)
{
    // Adds texts only the byte entry point can tell apart: malformed UTF-8 in values and names,
    // byte-order marks that are doubled, alone or after a blank, a wide space before the array,
    // large integers and the server's line break.
    QList<QByteArray> documents = DifferentialDocuments();
    documents += {
        "\xEF\xBB\xBF{\"a\":\"bom\",\"c\":[1]}", "\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF[]", " \xEF\xBB\xBF[]",
        "[{\"a\":\"\xFF\"}]", "[{\"a\":\"x\xC3\"}]", "[{\"a\":\"\xED\xA0\x80\"}]", "[{\"a\":\"\xE6\x97\"},{\"b\":\"\xF8\x88\x80\x80\x80\"}]",
        "[{\"a\":\"\xC0\xAF\"}]", "[{\"\xFF\":\"name\",\"a\":\"y\"}]", "\xFF[{\"a\":\"x\"}]",
        R"([{"a":18446744073709551615,"b":18446744073709551616,"c":[-9223372036854775809,123456789012345678901234567890]}])",
        R"({"a":-99999999999999999999999,"c":{"z":100000000000000000000,"y":1.5}})",
        R"([{"a":"</BR>line</br>","c":["</br>"]}])",
        "\u3000[{\"a\":\"x\"}]", "\xE3\x80\x80", " \t ",
    };
    // One all-text spec and one typed spec, so number and boolean conversion must also agree
    // between the two entry points.
    const QString specs[] = {"a;b;c:T;d;e;f;g;h", "a:I;b:F;c:B;d:G"};
    for (const QString& spec : specs) {
        for (const QByteArray& utf8 : documents) {
            const std::string shown = utf8.left(200).toStdString();
            MemTable text = MakeTable("old", {{"row"}});
            const bool textOk = TJSONDB::JsonToClientDataSet(QString::fromUtf8(utf8), text, spec);
            // As it came from the reply, and without room after the bytes.
            for (const QByteArray& bytes : {utf8, QByteArray::fromRawData(utf8.constData(), utf8.size())}) {
                MemTable read = MakeTable("old", {{"row"}});
                EXPECT_EQ(TJSONDB::JsonUtf8ToClientDataSet(bytes, read, spec), textOk) << shown;
                EXPECT_EQ(Rows(read), Rows(text)) << shown << "\n bytes " << Show(Rows(read)) << "\n text  " << Show(Rows(text));
                EXPECT_EQ(Columns(read), Columns(text)) << shown;
            }
        }
    }
}

// Rows of about 100 bytes, `count` of them, as the elements of an array
// (no brackets): texts that repeat from row to row, and some that do not.
QByteArray FillerElements(int count, int first = 0)
{
    // Worked rows: for i = 0, h is "x" and a is 0; for i = 1, h is "NULL" and a is 1; h is "x"
    // only when i is a multiple of 3. Elements are joined by commas without a leading or trailing
    // comma.
    QByteArray out;
    for (int i = first; i < first + count; ++i) {
        if (i > first)
            out += ',';
        out += QStringLiteral(R"({"e":"same</br>","f":"row %1 行","g":null,"h":"%2","a":%3})")
                   .arg(i)
                   .arg(i % 3 ? QStringLiteral("NULL") : QStringLiteral("x"))
                   .arg(i % 7)
                   .toUtf8();
    }
    return out;
}

// Long arrays are read piece by piece. Whatever lies after more than a piece
// of plain rows reads as it reads alone, and so do arrays whose every cut
// would fall inside a string or a nested value.
TEST(JsonToTable, LongArraysReadLikeShortOnes)
{
    // About 100 bytes a row times 20000 rows is about 2 MB.
    const int fillerRows = 20000; // past the first piece (1 MB)
    const QByteArray before = FillerElements(fillerRows);
    const QByteArray after = FillerElements(3, fillerRows);
    const QString specs[] = {"a;b;c:T;d;e;f;g;h", "a:I;b:F;c:B;d:G;f"};
    for (const QString& spec : specs) {
        MemTable filler;
        // The filler alone must read the same as Qt reads it, so later differences can be blamed
        // on the spliced-in document.
        ASSERT_TRUE(TJSONDB::JsonToClientDataSet(QString::fromUtf8("[" + before + "," + after + "]"), filler, spec));
        const QJsonDocument parsed = QJsonDocument::fromJson("[" + before + "," + after + "]");
        MemTable qt;
        ASSERT_TRUE(TJSONDB::JsonToClientDataSet_(parsed.array(), qt, spec));
        ASSERT_EQ(Rows(filler), Rows(qt));
        // The filler rows before the spliced document and the three after it, used to build the
        // expected result.
        const QStringList fillerRowsBefore = Rows(filler).mid(0, fillerRows);
        const QStringList fillerRowsAfter = Rows(filler).mid(fillerRows);

        for (const QByteArray& utf8 : DifferentialDocuments()) {
            // Only arrays with at least one element are spliced; the brackets are stripped and the
            // elements placed between the two fillers.
            if (utf8.size() < 3 || !utf8.startsWith('[') || !utf8.endsWith(']'))
                continue;
            const QByteArray longText = "[" + before + "," + utf8.mid(1, utf8.size() - 2) + "," + after + "]";
            const std::string shown = utf8.left(200).toStdString();
            MemTable alone = MakeTable("old", {{"row"}});
            const bool aloneOk = TJSONDB::JsonToClientDataSet(QString::fromUtf8(utf8), alone, spec);
            // If the document alone is valid, its rows sit between the filler rows. If it is
            // refused, the long text must be refused as well and end as the document alone did,
            // with no filler rows left.
            const QStringList expected = aloneOk ? fillerRowsBefore + Rows(alone) + fillerRowsAfter : Rows(alone);
            MemTable text = MakeTable("old", {{"row"}});
            EXPECT_EQ(TJSONDB::JsonToClientDataSet(QString::fromUtf8(longText), text, spec), aloneOk) << shown;
            EXPECT_EQ(Rows(text), expected) << shown;
            EXPECT_EQ(Columns(text), Columns(alone)) << shown;
            MemTable bytes = MakeTable("old", {{"row"}});
            EXPECT_EQ(TJSONDB::JsonUtf8ToClientDataSet(longText, bytes, spec), aloneOk) << shown;
            EXPECT_EQ(Rows(bytes), expected) << shown;
            EXPECT_EQ(Columns(bytes), Columns(alone)) << shown;
        }
    }

    // Every cut inside a string or a nested value, bytes that are no UTF-8
    // and a byte-order mark, a text after the array; against Qt's reading of
    // the text.
    QByteArray inStrings = "[", inValues = "[";
    for (int i = 0; i < 100; ++i) {
        // Replacing each "yy" in 5000 y's gives 2500 copies of "},{", so the string is full of
        // text that looks like a row boundary but lies inside a value.
        inStrings += (i ? "," : "") + QByteArray(R"({"a":"x)") + QByteArray(5000, 'y').replace("yy", "},{") + R"(","e":"s"})";
        // Each row nests 1000 repeats of objects and arrays, so commas and braces between elements
        // occur inside a nested value.
        inValues += (i ? "," : "") + QByteArray(R"({"c":[{"a":{}})") + QByteArray(",{},{\"x\":[{},{}]}").repeated(1000) + R"(],"e":"v"})";
    }
    // Long texts with a byte-order mark, malformed UTF-8 in a late row, trailing text after the
    // array, and blanks and line breaks around it.
    const QByteArray documents[] = {
        inStrings + "]",
        inValues + "]",
        "\xEF\xBB\xBF[" + before + "]",
        "[" + before + R"(,{"e":"bad )" + "\xFF\xC3" + R"(","f":"x"}])",
        "[" + before + "] x",
        " [\r\n" + before + "\n]\n",
    };
    for (const QByteArray& utf8 : documents) {
        const std::string shown = utf8.left(80).toStdString();
        const QString text = QString::fromUtf8(utf8);
        const QJsonDocument parsed = QJsonDocument::fromJson(text.toUtf8());
        MemTable qt = MakeTable("old", {{"row"}});
        // Only a top-level array counts as success on the Qt side; anything else empties the table
        // and expects false.
        const bool qtOk = parsed.isArray() ? TJSONDB::JsonToClientDataSet_(parsed.array(), qt, "a;c:T;e;f") : (qt.EmptyDataSet(), false);
        MemTable read = MakeTable("old", {{"row"}});
        EXPECT_EQ(TJSONDB::JsonToClientDataSet(text, read, "a;c:T;e;f"), qtOk) << shown;
        EXPECT_EQ(Rows(read), Rows(qt)) << shown;
        MemTable bytes = MakeTable("old", {{"row"}});
        EXPECT_EQ(TJSONDB::JsonUtf8ToClientDataSet(utf8, bytes, "a;c:T;e;f"), qtOk) << shown;
        EXPECT_EQ(Rows(bytes), Rows(qt)) << shown;
    }

    // A text with lone surrogates reads as its UTF-8 from QString::toUtf8.
    const QString lone = QStringLiteral(R"({"f":"a)") + QChar(0xD800) + "b" + QChar(0xDFFF) + R"("})";
    // Once alone and once after the filler, so the long-array path is checked too.
    for (const QString& text : {"[" + lone + "]", "[" + QString::fromUtf8(before) + "," + lone + "]"}) {
        MemTable read, bytes;
        ASSERT_TRUE(TJSONDB::JsonToClientDataSet(text, read, "f"));
        ASSERT_TRUE(TJSONDB::JsonUtf8ToClientDataSet(text.toUtf8(), bytes, "f"));
        EXPECT_EQ(Rows(read), Rows(bytes));
        EXPECT_EQ(Rows(read).last(), "a?b?");
    }

    // A value that is no number of its column keeps the old rows, unless the
    // text turns out not to be JSON further on.
    for (const char* end : {R"(,{"a":"x"}])", R"(,{"a":tru}])"}) {
        const QByteArray utf8 = "[" + before + R"(,{"a":"no number"})" + end;
        MemTable t = MakeTable("old", {{"kept"}});
        EXPECT_FALSE(TJSONDB::JsonUtf8ToClientDataSet(utf8, t, "a:I")) << end;
        // When the rest is valid the old row is kept; when a later value is invalid JSON, the
        // invalid text wins and the table is emptied, even though the number error came first.
        EXPECT_EQ(Rows(t), QByteArrayView(end).contains("tru") ? QStringList() : QStringList{"kept"}) << end;
    }
}

// The one-pass reading of a list page against the reading it stands for:
// the envelope, then its data, then the records, each a JsonToClientDataSet.
TEST(JsonToTable, PagedListReadsLikeEnvelopeDataAndRecords)
{
    // The row specification the paged list and the general reading both use.
    const QString spec = "contentNo;cSort:I;labelName;note:T";
    // A data text counts as empty when it is blank, [], {} or any case of null.
    const auto blankOrNull = [](const QString& text) {
        const QString t = text.trimmed();
        return t.isEmpty() || t == "[]" || t == "{}" || t.compare("null", Qt::CaseInsensitive) == 0;
    };
    // Replies that vary the code, the data, the records, pages and total, duplicate members,
    // non-object elements, strings that hold JSON, a byte-order mark, malformed bytes, trailing
    // text, truncation, and texts that are not JSON at all.
    QList<QByteArray> replies = {
        R"({"code":"200","data":{"records":[{"contentNo":"c1","cSort":1,"labelName":"甲"},{"contentNo":"c2","cSort":"2"}],"pages":2,"total":"1500"}})",
        R"({"code":200,"success":true,"data":{"total":3,"pages":"1","records":[{"contentNo":"c1","labelName":"x","labelName":"y"},7,"s",null,{}]}})",
        R"({"code":"200","data":{"records":[]," pages":1}})",
        R"({"code":"200","data":{"records":null,"pages":null,"total":null}})",
        R"({"code":"200","data":{"records":[{"cSort":"x"}],"pages":1}})",
        R"({"code":"200","data":{"records":[{"cSort":1.5}],"pages":1}})",
        R"({"code":"200","data":{"records":[{"cSort":null,"note":{"b":[1,2.5],"a":"é"}}],"pages":[1],"total":{"n":1}}})",
        R"({"code":"200","data":{"records":[{"labelName":"a</br>b"}],"pages":1}})",
        R"({"code":"200","data":{"records":[{"labelName":"a<\/BR>b"}],"pages":1}})",
        R"({"code":"200","data":{"records":[{"a</br>":"x"}],"pages":1}})",
        R"({"code":"200","data":{"records":[{"labelName":"<b>"}],"pages":1}})",
        R"({"code":"200","data":{"records":[{"contentNo":12345678901234567890123}],"pages":1}})",
        R"({"code":"200","data":{"records":[{"contentNo":"c","cSort":0.0}],"pages":1}})",
        R"({"code":"200","data":{"records":"[{"contentNo":"in a string"}]","pages":1}})",
        R"({"code":"200","data":{"records":{"contentNo":"c"},"pages":1}})",
        R"({"code":"200","data":{"records":5}})",
        R"({"code":"200","data":"{"records":[{"contentNo":"c"}]}"})",
        R"({"code":"200","data":[{"records":[]}]})",
        R"({"code":"200","data":{}})",
        R"({"code":"200","data":null})",
        R"({"code":"200"})",
        R"({"code":"200","data":{"pages":"x"}})",
        R"({"code":"500","data":{"records":[{"contentNo":"c"}]}})",
        R"({"code":"200","code":"201","data":{"records":[{"contentNo":"c"}]}})",
        R"({"code":"201","code":"200","data":{"records":[{"contentNo":"c"}]},"data":{"records":[{"contentNo":"d"}]}})",
        R"({"data":{"records":[{"contentNo":"c"}]}})",
        R"({"code":["200"],"data":{"records":[]}})",
        R"([{"code":"200","data":{"records":[{"contentNo":"c"}]}}])",
        "\xEF\xBB\xBF{\"code\":\"200\",\"data\":{\"records\":[{\"contentNo\":\"bom\"}],\"pages\":1}}",
        "{\"code\":\"200\",\"data\":{\"records\":[{\"contentNo\":\"\xFF\"}],\"pages\":1}}",
        R"({"code":"200","data":{"records":[{"contentNo":"c"}],"pages":1}} x)",
        R"({"code":"200","data":{"records":[{"contentNo":"c"}],"pages":1})",
        "", "null", "[]", "<!DOCTYPE html PUBLIC>",
    };
    for (const QByteArray& utf8 : replies) {
        const std::string shown = utf8.toStdString();
        // A reply the one-pass reader does not handle is skipped; for a handled one, every field
        // it reports must match the step-by-step reading.
        const TJsonPagedList page = TJSONDB::ReadPagedList(utf8, spec);
        if (!page.handled)
            continue;
        // The general reading.
        MemTable envelope;
        QString code, data;
        // The envelope is read as one row; if that fails or gives no row, code stays empty and the
        // page's code must be empty too.
        if (TJSONDB::JsonToClientDataSet(QString::fromUtf8(utf8), envelope, "code;data:T;errorCode;message;success:B")
            && envelope.RecordCount() > 0) {
            envelope.First();
            code = envelope.FieldByName("code").AsString();
            data = envelope.FieldByName("data").AsString();
        }
        EXPECT_EQ(page.code, code) << shown;
        // Only a "200" reply goes on to the data; for any other code only the code is compared.
        if (code != "200")
            continue;
        EXPECT_EQ(page.dataEmpty, blankOrNull(data)) << shown;
        if (blankOrNull(data))
            continue;
        MemTable parts;
        // The data must read as exactly one row, with records, pages and total kept as JSON texts.
        ASSERT_TRUE(TJSONDB::JsonToClientDataSet(data, parts, "records:T;pages:T;total:T") && parts.RecordCount() == 1) << shown;
        EXPECT_EQ(page.pages, parts.FieldByName("pages").AsString()) << shown;
        EXPECT_EQ(page.total, parts.FieldByName("total").AsString()) << shown;
        const QString records = parts.FieldByName("records").AsString().trimmed();
        // The records text is blank or an array, so its length alone tells whether there is an
        // element.
        ASSERT_TRUE(records.isEmpty() || (records.startsWith('[') && records.endsWith(']'))) << shown;
        // A length over 2 means more than "[]".
        const bool hasRecords = records.size() > 2;
        EXPECT_EQ(page.hasRecords, hasRecords) << shown;
        if (!hasRecords)
            continue;
        MemTable rows;
        // The rows are compared only when the records read; on failure only the failure itself
        // must match.
        const bool rowsOk = TJSONDB::JsonToClientDataSet(records, rows, spec);
        EXPECT_EQ(page.rowsOk, rowsOk) << shown;
        if (rowsOk) {
            EXPECT_EQ(Rows(page.rows), Rows(rows)) << shown;
            EXPECT_EQ(Columns(page.rows), Columns(rows)) << shown;
        }
    }
    // The usual page is read in one pass.
    const TJsonPagedList usual = TJSONDB::ReadPagedList(replies[0], spec);
    EXPECT_TRUE(usual.handled && usual.rowsOk);
    EXPECT_EQ(Rows(usual.rows), (QStringList{"c1|1|甲|", "c2|2||"}));
}

// Every must-accept (y_) and must-refuse (n_) case of JSONTestSuite. The
// files are read as UTF-8 as the program reads replies. A top-level scalar
// is JSON but makes no table: it must be accepted inside an array.
TEST(JsonToTable, ParsingCasesOfJsonTestSuite)
{
    // The directory comes from a build-time macro.
    const QDir dir(QStringLiteral(VQ_JSON_TEST_SUITE_DIR));
    const QStringList accept = dir.entryList({QStringLiteral("y_*.json")}, QDir::Files, QDir::Name);
    const QStringList refuse = dir.entryList({QStringLiteral("n_*.json")}, QDir::Files, QDir::Name);
    // Pinning both counts makes a missing or changed directory fail instead of testing nothing.
    ASSERT_EQ(accept.size(), 95);
    ASSERT_EQ(refuse.size(), 188);
    // Reads a file as UTF-8, as replies are read; a file that cannot be opened is reported and
    // gives an empty text.
    auto read = [&](const QString& name) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        return QString::fromUtf8(file.readAll());
    };
    for (const QString& name : accept) {
        const QString json = read(name);
        const QString trimmed = json.trimmed();
        // A top-level scalar is valid JSON but cannot make a table, so only an array or an object
        // must be accepted alone.
        const bool container = trimmed.startsWith(QLatin1Char('[')) || trimmed.startsWith(QLatin1Char('{'));
        MemTable t = MakeTable("old", {{"row"}});
        EXPECT_EQ(TJSONDB::JsonToClientDataSet(json, t, "a;b:T"), container) << name.toStdString();
        MemTable inArray = MakeTable("old", {{"row"}});
        // Wrapped, every accepted text must read: as member b it gives one row, and as the next
        // element it adds a second row only if it is itself an object. Worked: for [1] the wrapped
        // text gives one row, for {} it gives two.
        EXPECT_TRUE(TJSONDB::JsonToClientDataSet(QStringLiteral("[{\"b\":%1},%1]").arg(json), inArray, "a;b:T")) << name.toStdString();
        EXPECT_EQ(inArray.TotalRowCount(), trimmed.startsWith(QLatin1Char('{')) ? 2 : 1) << name.toStdString();
    }
    // Each refused text is tried alone, as a member and as an element after a row; every placement
    // must fail, empty the rows and keep the old column.
    for (const QString& name : refuse) {
        const QString json = read(name);
        // Alone, as a member of a row and as an element after a row.
        for (const QString& text : {json, QStringLiteral("[{\"a\":\"made up\",\"b\":%1}]").arg(json),
                                    QStringLiteral("[{\"a\":\"made up\"},%1]").arg(json)}) {
            MemTable t = MakeTable("old", {{"row"}});
            EXPECT_FALSE(TJSONDB::JsonToClientDataSet(text, t, "a;b:T")) << name.toStdString();
            EXPECT_EQ(t.TotalRowCount(), 0) << name.toStdString();
            EXPECT_EQ(Columns(t), (std::vector<Col>{{"old", S, 255}})) << name.toStdString();
        }
    }
}

// Texts whose reading the grammar leaves open (lone surrogates, huge
// exponents, long numbers, odd encodings): any answer, but no crash, and a
// refusal leaves no made-up rows.
TEST(JsonToTable, UndecidedCasesDoNotCrash)
{
    // Lone surrogates, huge exponents, long numbers, malformed bytes and deep nesting, each read
    // alone and as a member.
    const QByteArray cases[] = {
        R"(["\uDFAA"])", R"(["\uD888\u1234"])", R"(["\uD800\uD800\n"])", R"(["\ud800abc"])", "[1e-999999]", "[1e999999]",
        "[-123123e100000]", "[123e-10000000]", "[-1e+9999]", "[1.5e+9999]", "[100000000000000000000]", "[-237462374673276894279832749832423479823246327846]",
        "[123.456e-789]", "[0.4e00669999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999969999999006]",
        "\xEF\xBB\xBF{}", "[\"\xE6\x97\xA5\xD1\x88\xFA\"]", "[\"\xFF\"]", "\xFF\xFE[\x00\"\x00\xE9\x00\"\x00]\x00", "[\"\xED\xA0\x80\"]",
        QByteArray(600, '[') + QByteArray(600, ']'), QByteArray(100000, '[') + QByteArray(100000, ']'),
    };
    for (const QByteArray& utf8 : cases) {
        for (const QString& json : {QString::fromUtf8(utf8), QStringLiteral("[{\"a\":%1}]").arg(QString::fromUtf8(utf8))}) {
            MemTable t = MakeTable("old", {{"row"}});
            // Acceptance may give any rows, but a refusal must leave the table without rows.
            if (!TJSONDB::JsonToClientDataSet(json, t, "a:T")) {
                EXPECT_EQ(t.TotalRowCount(), 0) << utf8.left(80).toStdString();
            }
        }
    }
}

// ---- table to JSON ----------------------------------------------------------

const QStringList kAwkward = {
    "a\r\nb",        // the server's line break
    "lone\nlf",      // a bare LF and a bare CR stay escaped
    "cr\ronly",
    "tab\there",
    "back\\slash",
    "quo\"te",
    QStringLiteral("ctl\u0001x"),
    "中文 😀",
    "</p>/path",
    "",
};

TEST(TableToJson, WritesValidJsonThatReadsBack)
{
    // One row per awkward text, with fixed values in the other columns so the numeric, float and
    // boolean writing is checked as well.
    MemTable t = MakeTable("s;m:T;i:I;f:F;b:B");
    for (const QString& v : kAwkward) {
        t.Append();
        t.FieldByName("s").SetText(v);
        t.FieldByName("m").SetText(v + v);
        t.FieldByName("i").SetInteger(-12);
        t.FieldByName("f").SetFloat(0.1);
        t.FieldByName("b").SetBoolean(v.isEmpty());
        t.Post();
    }
    // Passing true wraps the rows in brackets; the result must parse as a JSON array with one
    // object per row.
    const QByteArray json = TJSONDB::ClientDataSetToJSON(t, true);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.constData();
    ASSERT_EQ(doc.array().size(), kAwkward.size());

    const QJsonObject first = doc.array().at(0).toObject();
    // QJsonObject lists keys sorted, so this checks the set of names; the order of writing is
    // checked on the raw text below.
    EXPECT_EQ(first.keys(), (QStringList{"b", "f", "i", "m", "s"}));
    // Every value is written as a string: CRLF becomes </br>, -12 becomes "-12", 0.1 becomes
    // "0.1", and the boolean becomes False or True.
    EXPECT_EQ(first.value("s").toString(), "a</br>b");
    EXPECT_EQ(first.value("i").toString(), "-12");
    EXPECT_EQ(first.value("f").toString(), "0.1");
    EXPECT_EQ(first.value("b").toString(), "False");
    EXPECT_EQ(doc.array().last().toObject().value("b").toString(), "True");
    // The raw text keeps the column order, and a bare LF is written as the escape \n, not as
    // </br>.
    EXPECT_TRUE(json.startsWith(R"([{"s":"a</br>b","m":"a</br>ba</br>b","i":"-12","f":"0.1","b":"False"},{"s":"lone\nlf")")) << json.constData();
    EXPECT_TRUE(json.contains("\"中文 😀\"")) << json.constData();
    EXPECT_TRUE(json.contains(R"("ctl\u0001x")")) << json.constData();

    MemTable back;
    // Reading the text back turns </br> into CRLF again, so every row matches the original.
    ASSERT_TRUE(TJSONDB::JsonToClientDataSet(QString::fromUtf8(json), back, "s;m:T;i:I;f:F;b:B"));
    EXPECT_EQ(Rows(back), Rows(t));

    // ClientDataSetToJSON4 keeps CRLF as the escapes \r\n instead of </br>, so every s value
    // parses back to exactly the original text.
    const QByteArray json4 = TJSONDB::ClientDataSetToJSON4(t);
    const QJsonDocument doc4 = QJsonDocument::fromJson(json4, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json4.constData();
    EXPECT_TRUE(json4.startsWith(R"([{"s":"a\r\nb",)")) << json4.constData();
    for (int i = 0; i < kAwkward.size(); ++i)
        EXPECT_EQ(doc4.array().at(i).toObject().value("s").toString(), kAwkward[i]);
    // Reuses back; the reading replaces the rows it held.
    ASSERT_TRUE(TJSONDB::JsonToClientDataSet(QString::fromUtf8(json4), back, "s;m:T;i:I;f:F;b:B"));
    EXPECT_EQ(Rows(back), Rows(t));
}

TEST(TableToJson, WrapsRowsOnlyWhenAsked)
{
    // With no rows, the wrapped form is "[]" and the unwrapped form is an empty text.
    MemTable t = MakeTable("a;n:I;b:B");
    EXPECT_EQ(TJSONDB::ClientDataSetToJSON(t, true), QByteArray("[]"));
    EXPECT_EQ(TJSONDB::ClientDataSetToJSON(t, false), QByteArray(""));
    EXPECT_EQ(TJSONDB::ClientDataSetToJSON4(t), QByteArray("[]"));

    t.Append();
    t.FieldByName("a").SetText("x");
    t.Post(); // n and b stay null
    // Null cells are written as empty strings, and without wrapping there is no bracket around the
    // row.
    EXPECT_EQ(TJSONDB::ClientDataSetToJSON(t, false), QByteArray(R"({"a":"x","n":"","b":""})"));
    // ClientDataSetToJSON3 with true writes this row in the same form, inside brackets.
    EXPECT_EQ(TJSONDB::ClientDataSetToJSON3(t, true), QByteArray(R"([{"a":"x","n":"","b":""}])"));

    t.Append();
    t.FieldByName("a").SetText("y");
    t.FieldByName("b").SetBoolean(true);
    t.Post();
    // Without wrapping, the rows are joined by a comma and nothing surrounds them.
    EXPECT_EQ(TJSONDB::ClientDataSetToJSON(t, false), QByteArray(R"({"a":"x","n":"","b":""},{"a":"y","n":"","b":"True"})"));
}

TEST(TableToJson, WritesVisibleRowsWithoutMovingTheCursor)
{
    // Three rows appended in the order c, a, b; the index then sorts them by n.
    MemTable t = MakeTable("a;n:I", {{"c", "3"}, {"a", "1"}, {"b", "2"}});
    SetPrimaryIndex(t, "n");
    t.SetFilter([](const MemTable& table) {
        const int n = table.FieldIndex("n");
        return [n](const MemRow& r) { return r.text(n) != "2"; };
    });
    t.SetFiltered(true);
    t.Last();
    const MemTable& view = t;
    // Only visible rows are written, in index order: a (1) and c (3), with the row n = 2 hidden by
    // the filter. The call works through a const reference.
    EXPECT_EQ(TJSONDB::ClientDataSetToJSON(view, true), QByteArray(R"([{"a":"a","n":"1"},{"a":"c","n":"3"}])"));
    // The cursor stays on the last visible row, the second of the two, where it was before the
    // call.
    EXPECT_EQ(t.RecNo(), 2);
}

} // namespace
