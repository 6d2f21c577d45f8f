/*
 * Exercises MemTable, an in-memory table of typed columns with a record cursor, across its public
 * operations. These include case-insensitive column lookup, typed cells and text conversion,
 * cursor movement with the Browse/Edit/Insert states, and a sort index over one or more columns.
 * They also include a row filter built from a TableFilter factory, copies and row transfer, and a
 * binary file format with strict validation. Rows are added with AddRow's Append–SetText–Post
 * sequence, and most checks read back through Walk, which moves the cursor over the visible rows.
 * A randomized test compares the table against a plain vector model, and FileBuilder writes files
 * byte by byte to probe the loader.
 */
#include "data/MemTable.h"

#include "TestEnv.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace {

// The size applies only to String columns; every other type gets 0, which the file round-trip
// tests compare.
FieldDef Def(const char* name, FieldType type = FieldType::String, int size = 50)
{
    return FieldDef{QString::fromUtf8(name), type, type == FieldType::String ? size : 0};
}

// Columns are added in list order, so a column's position in the list is the index Field(i) uses.
MemTable MakeTable(std::initializer_list<FieldDef> defs)
{
    MemTable t;
    for (const FieldDef& d : defs)
        t.AddField(d);
    return t;
}

// Appends one row, the texts in column order.
void AddRow(MemTable& t, const QStringList& values)
{
    // Post runs even when a SetText is refused, so a refused text leaves that cell as Append left
    // it, null.
    t.Append();
    for (int i = 0; i < values.size(); ++i)
        EXPECT_TRUE(t.Field(i).SetText(values[i])) << values[i].toStdString();
    t.Post();
}

// The texts of one column over the visible rows, walked with the cursor.
QStringList Walk(MemTable& t, const QString& field)
{
    QStringList out;
    // Walk leaves the cursor past the last visible row, at Eof. Callers that need a position must
    // set it again.
    t.First();
    while (!t.Eof()) {
        // A null cell reads as empty text here, so null and empty look the same in the result.
        out << t.FieldByName(field).AsString();
        t.Next();
    }
    return out;
}

QString Current(MemTable& t, const char* field)
{
    return t.FieldByName(QString::fromUtf8(field)).AsString();
}

// ---- columns ---------------------------------------------------------------

TEST(MemTableFields, LookupIgnoresCase)
{
    MemTable t = MakeTable({Def("cPlateNo"), Def("Name"), Def("cSort", FieldType::Integer)});
    EXPECT_EQ(t.FieldIndex("cplateno"), 0);
    EXPECT_EQ(t.FieldIndex("CPLATENO"), 0);
    EXPECT_EQ(t.FieldIndex("name"), 1);
    EXPECT_EQ(t.FieldIndex("CSORT"), 2);
    EXPECT_EQ(t.FieldIndex("Nam"), -1);
    EXPECT_EQ(t.FieldIndex(""), -1);
    EXPECT_TRUE(t.HasField("nAmE"));
    EXPECT_EQ(t.FieldByName("csort").type(), FieldType::Integer);
    EXPECT_EQ(t.FieldByName("csort").name(), "cSort");

    t.AddField(Def("NAME", FieldType::Integer)); // taken, case ignored
    // The clash is refused silently, and the count stays at 3.
    EXPECT_EQ(t.FieldCount(), 3);

    AddRow(t, {"p1", "n1", "3"});
    // An unknown name gives an invalid MemField instead of an error. It reads as null and empty,
    // and refuses writes.
    MemField missing = t.FieldByName("nothing");
    EXPECT_FALSE(missing.valid());
    EXPECT_TRUE(missing.IsNull());
    EXPECT_EQ(missing.AsString(), "");
    EXPECT_FALSE(missing.SetText("x"));
    // The refused SetText must not open an edit.
    EXPECT_EQ(t.state(), MemTable::State::Browse);
}

TEST(MemTableFields, AddedColumnIsNullInExistingRows)
{
    MemTable t = MakeTable({Def("a")});
    AddRow(t, {"1"});
    AddRow(t, {"2"});
    // The copy is taken before AddField, to show that a column added to one table leaves the
    // copy's columns and rows alone.
    MemTable copy = t;
    t.AddField(Def("b", FieldType::Integer));
    ASSERT_EQ(t.FieldCount(), 2);
    t.First();
    EXPECT_TRUE(t.FieldByName("b").IsNull());
    // A write in Browse opens an edit of the current row, and Post stores it.
    t.FieldByName("b").SetInteger(5);
    t.Post();
    EXPECT_EQ(t.FieldByName("b").AsInteger(), 5);
    EXPECT_EQ(copy.FieldCount(), 1);
    EXPECT_EQ(Walk(copy, "a"), QStringList({"1", "2"}));
}

// ---- cells -------------------------------------------------------------------

TEST(MemTableCells, SetTextConvertsToTheColumnType)
{
    // ok is SetText's return value, null is whether the cell is null after Post, and asString is
    // the text read back.
    struct Case {
        FieldType type;
        const char* text;
        bool ok;
        bool null;
        const char* asString;
    };
    // Integer texts must be plain decimal within qint32, with an optional sign and surrounding
    // blanks. Float texts must be finite and use a dot: no comma, hex, inf or nan. Boolean accepts
    // True/False in any case, or 1/0. An empty text makes a number or Boolean null, but a String
    // merely empty. Refused texts keep the 7 (or True) set beforehand.
    const Case cases[] = {
        {FieldType::Integer, "42", true, false, "42"},
        {FieldType::Integer, "  -17 ", true, false, "-17"},
        {FieldType::Integer, "+5", true, false, "5"},
        {FieldType::Integer, "2147483647", true, false, "2147483647"},
        {FieldType::Integer, "-2147483648", true, false, "-2147483648"},
        {FieldType::Integer, "", true, true, ""},
        {FieldType::Integer, "2147483648", false, false, "7"},
        {FieldType::Integer, "abc", false, false, "7"},
        {FieldType::Integer, "1e40", false, false, "7"},
        {FieldType::Integer, "1.5", false, false, "7"},
        {FieldType::Integer, "12a", false, false, "7"},
        {FieldType::Integer, "-", false, false, "7"},
        {FieldType::Integer, "+-3", false, false, "7"},
        {FieldType::Integer, "\xef\xbc\x91", false, false, "7"}, // full-width digit
        {FieldType::Float, "1.5", true, false, "1.5"},
        {FieldType::Float, " -2.25 ", true, false, "-2.25"},
        {FieldType::Float, "1e40", true, false, "1e+40"},
        {FieldType::Float, "+3", true, false, "3"},
        {FieldType::Float, ".5", true, false, "0.5"},
        {FieldType::Float, "", true, true, ""},
        {FieldType::Float, "1,5", false, false, "7"},
        {FieldType::Float, "abc", false, false, "7"},
        {FieldType::Float, "inf", false, false, "7"},
        {FieldType::Float, "nan", false, false, "7"},
        {FieldType::Float, "1e400", false, false, "7"},
        {FieldType::Float, "0x10", false, false, "7"},
        {FieldType::Boolean, "True", true, false, "True"},
        {FieldType::Boolean, "fALSE", true, false, "False"},
        {FieldType::Boolean, "1", true, false, "True"},
        {FieldType::Boolean, "0", true, false, "False"},
        {FieldType::Boolean, "", true, true, ""},
        {FieldType::Boolean, "yes", false, false, "True"},
        {FieldType::Boolean, "2", false, false, "True"},
        {FieldType::String, "abc", true, false, "abc"},
        {FieldType::String, "", true, false, ""},
        {FieldType::Memo, "多行\n文本", true, false, "多行\n文本"},
        {FieldType::Blob, "图片", true, false, "图片"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        MemTable t = MakeTable({Def("v", c.type)});
        t.Append();
        // A value in place first, so a refused text shows that it stays.
        t.Field(0).SetText(c.type == FieldType::Boolean ? "True" : "7");
        EXPECT_EQ(t.Field(0).SetText(text), c.ok) << c.text;
        t.Post();
        EXPECT_EQ(t.Field(0).IsNull(), c.null) << c.text;
        EXPECT_EQ(t.Field(0).AsString(), QString::fromUtf8(c.asString)) << c.text;
    }

    // A Blob set from text holds that text's UTF-8 bytes.
    MemTable blob = MakeTable({Def("pic", FieldType::Blob)});
    blob.Append();
    blob.Field(0).SetText("图片");
    EXPECT_EQ(blob.Field(0).AsBytes(), QByteArray("图片"));
}

TEST(MemTableCells, ValuesConvertAcrossColumnTypes)
{
    MemTable t = MakeTable({Def("s"), Def("i", FieldType::Integer), Def("f", FieldType::Float),
                            Def("b", FieldType::Boolean), Def("x", FieldType::Blob)});
    t.Append();
    MemField s = t.Field(0), i = t.Field(1), f = t.Field(2), b = t.Field(3), x = t.Field(4);

    // Float to Integer rounds half away from zero, so 2.5 gives 3 and -2.5 gives -3. 1e12 clamps
    // to 2147483647.
    i.SetFloat(2.5);
    EXPECT_EQ(i.AsInteger(), 3);
    i.SetFloat(-2.5);
    EXPECT_EQ(i.AsInteger(), -3);
    i.SetFloat(1e12);
    EXPECT_EQ(i.AsInteger(), 2147483647);
    // true stored into an Integer column reads back as the text 1.
    i.SetBoolean(true);
    EXPECT_EQ(i.AsString(), "1");

    // A String column stores the converted text and parses it again when read as a number or
    // Boolean.
    s.SetInteger(42);
    EXPECT_EQ(s.AsString(), "42");
    EXPECT_EQ(s.AsInteger(), 42);
    s.SetFloat(0.1);
    EXPECT_EQ(s.AsString(), "0.1");
    EXPECT_DOUBLE_EQ(s.AsFloat(), 0.1);
    s.SetBoolean(true);
    EXPECT_EQ(s.AsString(), "True");
    EXPECT_TRUE(s.AsBoolean());
    s.SetString(" 12 ");
    EXPECT_EQ(s.AsInteger(), 12);
    // Text that is not a number reads as 0 and as false, with no error reported.
    s.SetString("x");
    EXPECT_EQ(s.AsInteger(), 0);
    EXPECT_FALSE(s.AsBoolean());
    // Bytes stored into a String column are read as UTF-8.
    s.SetBytes(QByteArray("话术"));
    EXPECT_EQ(s.AsString(), "话术");

    f.SetInteger(3);
    EXPECT_EQ(f.AsFloat(), 3.0);
    EXPECT_EQ(f.AsString(), "3");
    EXPECT_EQ(f.AsInteger(), 3);
    // Clear makes the cell null, and a null Float reads as 0.0.
    f.Clear();
    EXPECT_TRUE(f.IsNull());
    EXPECT_EQ(f.AsFloat(), 0.0);

    b.SetInteger(0);
    EXPECT_EQ(b.AsString(), "False");
    // Any nonzero number is true, and a true Boolean reads back as Integer 1.
    b.SetFloat(0.5);
    EXPECT_TRUE(b.AsBoolean());
    EXPECT_EQ(b.AsInteger(), 1);

    x.SetBytes(QByteArray("\0\xff", 2));
    EXPECT_EQ(x.AsBytes(), QByteArray("\0\xff", 2));
    // A number stored into a Blob column becomes the bytes of its decimal text.
    x.SetInteger(-5);
    EXPECT_EQ(x.AsBytes(), QByteArray("-5"));
}

TEST(MemTableCells, FloatTextIsTheShortestThatReadsBack)
{
    struct Case {
        double value;
        const char* text;
    };
    // Each expected text is the shortest that parses back to the same double, and exponents carry
    // a sign, as in 1e+40.
    const Case exact[] = {
        {0.1, "0.1"}, {100.0, "100"}, {1e40, "1e+40"}, {-0.5, "-0.5"}, {123.456, "123.456"},
        {1.0 / 3, "0.3333333333333333"},
    };
    MemTable t = MakeTable({Def("f", FieldType::Float)});
    t.Append();
    for (const Case& c : exact) {
        t.Field(0).SetFloat(c.value);
        EXPECT_EQ(t.Field(0).AsString(), c.text);
    }
    // These values have no fixed expected text. Each text must parse back exactly and be no longer
    // than 17 significant digits, which always round-trip a double.
    const double values[] = {2.0 / 3, 5e-324, 1.7976931348623157e308, -123456789.125, 0.3, 9007199254740993.0};
    for (double v : values) {
        t.Field(0).SetFloat(v);
        const QString text = t.Field(0).AsString();
        bool ok = false;
        EXPECT_EQ(text.toDouble(&ok), v) << text.toStdString();
        EXPECT_TRUE(ok);
        EXPECT_LE(text.size(), QString::number(v, 'g', 17).size()) << text.toStdString();
    }
}

TEST(MemTableCells, StringsAreNeverCutToTheirSize)
{
    // The size of 5000 is only declared: 6000 characters are stored whole, the definition keeps
    // 5000, and a save/load round trip keeps the full text.
    MemTable t = MakeTable({Def("content", FieldType::String, 5000)});
    const QString text = QString(6000, QChar(u'话'));
    t.Append();
    t.Field(0).SetText(text);
    t.Post();
    EXPECT_EQ(t.Field(0).AsString(), text);
    EXPECT_EQ(t.Fields()[0].size, 5000);

    MemTable back;
    ASSERT_TRUE(back.LoadFromBytes(t.SaveToBytes()));
    back.First();
    EXPECT_EQ(back.Field(0).AsString(), text);
}

// ---- cursor and editing ----------------------------------------------------------

TEST(MemTableCursor, WalksTheRowsBothWays)
{
    MemTable t = MakeTable({Def("v")});
    // On an empty table both Eof and Bof hold and RecNo is 0. First and Next do not change that,
    // and a field reads as empty text.
    EXPECT_TRUE(t.Eof());
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(t.RecNo(), 0);
    t.First();
    t.Next();
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.RecNo(), 0);
    EXPECT_EQ(t.Field(0).AsString(), "");

    for (const char* v : {"a", "b", "c", "d"})
        AddRow(t, {v});
    EXPECT_EQ(Walk(t, "v"), QStringList({"a", "b", "c", "d"}));
    EXPECT_TRUE(t.Eof());
    // After walking past the end, RecNo stays at the last row's 1-based number, 4, while Eof is
    // set.
    EXPECT_EQ(t.RecNo(), 4);

    QStringList back;
    t.Last();
    EXPECT_FALSE(t.Eof());
    while (!t.Bof()) {
        back << Current(t, "v");
        t.Prior();
    }
    EXPECT_EQ(back, QStringList({"d", "c", "b", "a"}));
    // Moving Prior from the first row sets Bof and leaves RecNo at 1.
    EXPECT_EQ(t.RecNo(), 1);

    // SetRecNo clamps into 1..RecordCount, so 0 goes to 1 and 99 goes to 4.
    t.SetRecNo(0);
    EXPECT_EQ(t.RecNo(), 1);
    t.SetRecNo(99);
    EXPECT_EQ(t.RecNo(), 4);
    t.SetRecNo(3);
    EXPECT_EQ(Current(t, "v"), "c");
    // VisibleRow is 0-based while RecNo is 1-based, so VisibleRow(1) is the second row, b.
    // Position 4 is past the end and reads as null.
    EXPECT_EQ(t.VisibleRow(1).text(0), "b");
    EXPECT_TRUE(t.VisibleRow(4).isNull(0));

    // With true as the third argument, "B" finds "b" under the name "V". Without it, "D" does not
    // match "d". A failed search, or one on an unknown column, leaves the cursor where it was.
    EXPECT_TRUE(t.Locate("V", "B", true));
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_FALSE(t.Locate("v", "D"));
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_FALSE(t.Locate("missing", "a"));
}

TEST(MemTableCursor, DeleteMovesToTheNextRow)
{
    MemTable t = MakeTable({Def("v", FieldType::Integer)});
    for (int i = 1; i <= 6; ++i)
        AddRow(t, {QString::number(i)});

    // Deleting row 2 of 1..6 keeps RecNo at 2, which now shows the row that followed, 3.
    t.SetRecNo(2);
    t.Delete();
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(Current(t, "v"), "3");
    EXPECT_FALSE(t.Eof());

    t.Last();
    t.Delete(); // the last row: the one before becomes current, past the end
    EXPECT_EQ(Current(t, "v"), "5");
    EXPECT_TRUE(t.Eof());
    // Six rows minus the two deleted leaves four.
    EXPECT_EQ(t.RecordCount(), 4);

    // The usual delete loop sees every row once.
    AddRow(t, {"7"});
    AddRow(t, {"8"});
    // The table now holds 1, 3, 4, 5, 7, 8. The loop advances only on rows it keeps, relying on
    // Delete to land on the next row. Each of the six rows is seen once, the odd 1, 3, 5 and 7 go,
    // and 4 and 8 stay.
    int seen = 0;
    t.First();
    while (!t.Eof()) {
        ++seen;
        if (t.Field(0).AsInteger() % 2 == 1)
            t.Delete();
        else
            t.Next();
    }
    EXPECT_EQ(seen, 6);
    EXPECT_EQ(Walk(t, "v"), QStringList({"4", "8"}));

    t.First();
    // Two deletes empty the two-row table, and a third has no row to remove.
    t.Delete();
    t.Delete();
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_TRUE(t.Eof());
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(t.RecNo(), 0);
    t.Delete(); // nothing left: nothing happens
    EXPECT_EQ(t.TotalRowCount(), 0);
}

TEST(MemTableCursor, CancelDropsTheBuffer)
{
    MemTable t = MakeTable({Def("v"), Def("n", FieldType::Integer)});
    AddRow(t, {"a", "1"});
    AddRow(t, {"b", "2"});
    t.First();

    // Append opens an Insert buffer with every cell null. The buffer is not counted, and RecNo
    // reads 0 while it is open.
    t.Append();
    EXPECT_EQ(t.state(), MemTable::State::Insert);
    EXPECT_TRUE(t.Field(0).IsNull());
    t.Field(0).SetText("new");
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(t.RecNo(), 0);
    // Cancel throws the buffer away and puts the cursor back on the row it was on.
    t.Cancel();
    EXPECT_EQ(t.state(), MemTable::State::Browse);
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(Current(t, "v"), "a");

    t.Append();
    t.Field(0).SetText("gone");
    t.Delete(); // while appending: only the buffer goes
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(Current(t, "v"), "a");

    // A writer in browse state starts an edit of the current row.
    t.Field(0).SetText("changed");
    EXPECT_EQ(t.state(), MemTable::State::Edit);
    EXPECT_EQ(Current(t, "v"), "changed");
    // VisibleRow reads the stored row, so it still shows the old text while the edit is open.
    EXPECT_EQ(t.VisibleRow(0).text(0), "a");
    t.Cancel();
    EXPECT_EQ(Current(t, "v"), "a");

    // Moving the cursor posts an open edit.
    t.Edit();
    t.Field(1).SetInteger(10);
    t.Next();
    EXPECT_EQ(t.state(), MemTable::State::Browse);
    EXPECT_EQ(t.VisibleRow(0).text(1), "10");
    EXPECT_EQ(Current(t, "v"), "b");

    // Delete during an edit drops the edit and the row.
    t.Edit();
    t.Field(0).SetText("x");
    t.Delete();
    EXPECT_EQ(Walk(t, "v"), QStringList({"a"}));

    // Post after Append puts the cursor on the new row.
    AddRow(t, {"c", "3"});
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(Current(t, "v"), "c");

    // An empty table has no row to edit, so Edit stays in Browse and writes are refused.
    MemTable empty = MakeTable({Def("v")});
    empty.Edit();
    EXPECT_EQ(empty.state(), MemTable::State::Browse);
    EXPECT_FALSE(empty.Field(0).SetText("x"));
    EXPECT_EQ(empty.TotalRowCount(), 0);
}

// ---- index -----------------------------------------------------------------------

MemTable ContentTable()
{
    // Three key columns plus an id column, whose value identifies each row in the expectations.
    return MakeTable({Def("cPlateNo", FieldType::String, 30), Def("cFolderNo", FieldType::String, 30),
                      Def("cSort", FieldType::Integer), Def("id", FieldType::String, 10)});
}

TEST(MemTableIndex, KeepsOrderThroughAppendsAndEdits)
{
    MemTable t = ContentTable();
    AddRow(t, {"p1", "f1", "10", "a"});
    AddRow(t, {"p1", "f1", "2", "b"});
    AddRow(t, {"p1", "f1", "2", "c"});
    AddRow(t, {"p0", "f9", "5", "d"});
    AddRow(t, {"p1", "f0", "1", "e"});
    t.SetRecNo(4);
    // Index columns are separated by ';'. RecNo 4 is row d before sorting, and the cursor follows
    // d to its new first place.
    t.SetPrimaryIndex("cPlateNo;cFolderNo;cSort");
    EXPECT_EQ(t.IndexFields(), "cPlateNo;cFolderNo;cSort");
    EXPECT_EQ(Current(t, "id"), "d"); // the cursor stays on its row
    // The rows are ordered by plate, then folder, then sort. p0/f9 comes first, then p1/f0, then
    // p1/f1 with the sort-2 rows b and c (in insertion order) before sort 10.
    EXPECT_EQ(Walk(t, "id"), QStringList({"d", "e", "b", "c", "a"}));

    AddRow(t, {"p1", "f1", "2", "f"}); // a tie goes after the earlier rows
    EXPECT_EQ(Current(t, "id"), "f");
    EXPECT_EQ(t.RecNo(), 5);
    AddRow(t, {"p0", "f9", "", "g"}); // nulls first
    // The null sort ties with d on p0/f9 and sorts before it, so the new row is first.
    EXPECT_EQ(t.RecNo(), 1);
    EXPECT_EQ(Walk(t, "id"), QStringList({"g", "d", "e", "b", "c", "f", "a"}));

    ASSERT_TRUE(t.Locate("id", "c"));
    t.Edit();
    t.FieldByName("cSort").SetInteger(1);
    // Posting moves c to its new key: with sort 1 it heads the p1/f1 rows, after e, at RecNo 4.
    t.Post();
    EXPECT_EQ(Current(t, "id"), "c");
    EXPECT_EQ(t.RecNo(), 4);

    // An edited row keeps its place of insertion among equal keys.
    ASSERT_TRUE(t.Locate("id", "a"));
    // a, inserted first, goes ahead of b and f on the tied sort of 2.
    t.FieldByName("cSort").SetText("2");
    t.Post();
    EXPECT_EQ(Current(t, "id"), "a");
    EXPECT_EQ(Walk(t, "id"), QStringList({"g", "d", "e", "c", "a", "b", "f"}));

    // Without an index, the view returns to insertion order.
    t.ClearIndex();
    EXPECT_EQ(t.IndexFields(), "");
    EXPECT_EQ(Walk(t, "id"), QStringList({"a", "b", "c", "d", "e", "f", "g"}));
}

TEST(MemTableIndex, ComparesNumbersNumericallyAndTextByCodeUnits)
{
    MemTable t = MakeTable({Def("s"), Def("f", FieldType::Float), Def("id")});
    AddRow(t, {"\xef\xbc\x81", "10", "fullwidth"}); // U+FF01
    AddRow(t, {"\xf0\x9f\x98\x80", "2", "emoji"});  // U+1F600: D83D DE00
    AddRow(t, {"a", "-1.5", "a"});
    AddRow(t, {"B", "", "B"});
    AddRow(t, {"", "2.5", "empty"});
    t.Append();
    t.FieldByName("id").SetText("null");
    t.FieldByName("f").SetText("1e3");
    t.Post();

    t.SetPrimaryIndex("s");
    // Text compares case-sensitively by UTF-16 code unit, with null before empty. B (0x42) comes
    // before a (0x61), and the emoji's high surrogate 0xD83D before 0xFF01.
    EXPECT_EQ(Walk(t, "id"), QStringList({"null", "empty", "B", "a", "emoji", "fullwidth"}));
    t.SetPrimaryIndex("F");
    // Floats compare by value, with null first: null, -1.5, 2, 2.5, 10, 1000. The text 1e3 parsed
    // to 1000 sorts above 10, which text order would not give.
    EXPECT_EQ(Walk(t, "id"), QStringList({"B", "a", "emoji", "empty", "fullwidth", "null"}));
}

TEST(MemTableIndex, EmptyTablesAndUnknownColumnsAreIgnored)
{
    MemTable t = ContentTable();
    // An index requested on an empty table is not kept, so the later rows stay in insertion order.
    t.SetPrimaryIndex("cSort");
    EXPECT_EQ(t.IndexFields(), "");
    AddRow(t, {"p", "f", "3", "a"});
    AddRow(t, {"p", "f", "1", "b"});
    EXPECT_EQ(Walk(t, "id"), QStringList({"a", "b"}));

    t.SetPrimaryIndex("cSort");
    // Unknown names in the list are dropped, leaving cSort alone.
    t.SetPrimaryIndex("cSort;nothing");
    EXPECT_EQ(t.IndexFields(), "cSort");
    EXPECT_EQ(Walk(t, "id"), QStringList({"b", "a"}));

    // An empty list clears the index.
    t.SetPrimaryIndex("");
    EXPECT_EQ(t.IndexFields(), "");
    EXPECT_EQ(Walk(t, "id"), QStringList({"a", "b"}));
}

// Random appends, edits and deletes against a plain list of the rows, with
// the index, the filter, both or neither.
struct ModelRow {
    // id matches the table's id column. An empty sort stands for a null cell.
    int id;
    QString plate;
    std::optional<int> sort;
};

// Plates compare case-sensitively by code unit, then sort, with nullopt first as std::optional's
// operator< orders it.
bool ModelLess(const ModelRow& a, const ModelRow& b)
{
    if (a.plate != b.plate)
        return QString::compare(a.plate, b.plate, Qt::CaseSensitive) < 0;
    return a.sort < b.sort; // nullopt first
}

// Null sorts and those not divisible by 3 pass, the same rule as the table's filter set below.
bool ModelPasses(const ModelRow& r)
{
    return !r.sort || *r.sort % 3 != 0;
}

// The parameter pair is (with index, with filter).
class MemTableModel : public ::testing::TestWithParam<std::pair<bool, bool>> {};

TEST_P(MemTableModel, RandomChangesKeepTheView)
{
    const auto [withIndex, withFilter] = GetParam();
    MemTable t = MakeTable({Def("plate"), Def("sort", FieldType::Integer), Def("id", FieldType::Integer)});
    std::vector<ModelRow> model;
    std::mt19937 rng(1234);
    // The plates include empty text, two cases of one letter, and a non-ASCII letter.
    const QString plates[] = {"", "a", "B", "b", QStringLiteral("ä")};
    int nextId = 0;

    auto randomRow = [&](int id) {
        // One row in six gets a null sort; the others get a sort in -5..14.
        ModelRow r{id, plates[rng() % 5], std::nullopt};
        if (rng() % 6 != 0)
            r.sort = int(rng() % 20) - 5;
        return r;
    };
    auto write = [&](const ModelRow& r) {
        t.FieldByName("plate").SetString(r.plate);
        if (r.sort)
            t.FieldByName("sort").SetInteger(*r.sort);
        else
            t.FieldByName("sort").Clear();
    };
    auto expected = [&] {
        std::vector<ModelRow> view;
        for (const ModelRow& r : model) {
            if (!withFilter || ModelPasses(r))
                view.push_back(r);
        }
        if (withIndex)
            std::stable_sort(view.begin(), view.end(), ModelLess);
        return view;
    };
    auto ids = [](const std::vector<ModelRow>& rows) {
        std::vector<int> out;
        for (const ModelRow& r : rows)
            out.push_back(r.id);
        return out;
    };
    auto shown = [&] {
        std::vector<int> out;
        for (int pos = 0; pos < t.RecordCount(); ++pos)
            out.push_back(t.VisibleRow(pos).cell(2).index() ? std::get<qint32>(t.VisibleRow(pos).cell(2)) : -1);
        return out;
    };

    for (int i = 0; i < 10; ++i) {
        model.push_back(randomRow(nextId++));
        t.Append();
        write(model.back());
        t.FieldByName("id").SetInteger(model.back().id);
        t.Post();
    }
    // The index and filter are set after the first ten rows, so they must handle existing rows as
    // well as later changes.
    if (withIndex)
        t.SetPrimaryIndex("plate;sort");
    if (withFilter) {
        // The factory gets the table and returns a predicate that captures the column index once.
        t.SetFilter([](const MemTable& table) -> RowPredicate {
            const int col = table.FieldIndex("sort");
            return [col](const MemRow& row) {
                const qint32* v = std::get_if<qint32>(&row.cell(col));
                return !v || *v % 3 != 0;
            };
        });
        t.SetFiltered(true);
    }

    for (int step = 0; step < 1500; ++step) {
        // Ops 0–3 append, as does any step with nothing visible. Ops 4–7 edit a random visible
        // row, and 8–9 delete it.
        const int op = int(rng() % 10);
        const int count = t.RecordCount();
        if (op < 4 || count == 0) {
            model.push_back(randomRow(nextId++));
            t.Append();
            write(model.back());
            t.FieldByName("id").SetInteger(model.back().id);
            t.Post();
            // A posted row that fails the filter is hidden, so the cursor's id is checked only
            // when the row passes.
            if (!withFilter || ModelPasses(model.back())) {
                ASSERT_EQ(t.FieldByName("id").AsInteger(), model.back().id) << "step " << step;
            }
        } else {
            // RecNo is 1-based, hence the +1.
            t.SetRecNo(int(rng() % count) + 1);
            const int id = t.FieldByName("id").AsInteger();
            auto it = std::find_if(model.begin(), model.end(), [id](const ModelRow& r) { return r.id == id; });
            ASSERT_NE(it, model.end());
            if (op < 8) {
                const ModelRow changed = randomRow(id);
                *it = changed;
                t.Edit();
                write(changed);
                t.Post();
                if (!withFilter || ModelPasses(changed)) {
                    ASSERT_EQ(t.FieldByName("id").AsInteger(), id) << "step " << step;
                }
            } else {
                model.erase(it);
                t.Delete();
            }
        }
        const std::vector<ModelRow> view = expected();
        ASSERT_EQ(t.RecordCount(), int(view.size())) << "step " << step;
        ASSERT_EQ(t.TotalRowCount(), int(model.size()));
        // RecNo is 0 exactly when the view is empty, and never passes RecordCount.
        ASSERT_EQ(t.RecNo() == 0, view.empty());
        ASSERT_LE(t.RecNo(), t.RecordCount());
        // The full id comparison is costly, so it runs every 25 steps and at the end, while the
        // counts are checked on every step.
        if (step % 25 == 0 || step == 1499) {
            ASSERT_EQ(shown(), ids(view)) << "step " << step;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MemTableIndex, MemTableModel,
                         ::testing::Values(std::pair(false, false), std::pair(true, false),
                                           std::pair(false, true), std::pair(true, true)),
                         [](const auto& info) {
                             // Builds test names such as IndexNoFilter.
                             return std::string(info.param.first ? "Index" : "NoIndex")
                                    + (info.param.second ? "Filter" : "NoFilter");
                         });

// ---- filter ------------------------------------------------------------------

TableFilter EvenNumbers()
{
    // The column is looked up once when the filter is applied. Rows whose n is null or odd fail.
    return [](const MemTable& table) -> RowPredicate {
        const int col = table.FieldIndex("n");
        return [col](const MemRow& row) {
            const qint32* v = std::get_if<qint32>(&row.cell(col));
            return v && *v % 2 == 0;
        };
    };
}

TEST(MemTableFilter, CountAndRecNoFollowTheFilter)
{
    MemTable t = MakeTable({Def("n", FieldType::Integer)});
    for (int i = 1; i <= 10; ++i)
        AddRow(t, {QString::number(i)});
    t.SetRecNo(4);
    t.SetFilter(EvenNumbers());
    EXPECT_EQ(t.RecordCount(), 10); // not applied until filtered
    t.SetFiltered(true);
    EXPECT_TRUE(t.Filtered());
    EXPECT_EQ(t.RecordCount(), 5);
    EXPECT_EQ(t.TotalRowCount(), 10);
    EXPECT_EQ(Current(t, "n"), "4"); // still on its row
    // Among 2, 4, 6, 8, 10, the row holding 4 is second.
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(Walk(t, "n"), QStringList({"2", "4", "6", "8", "10"}));

    // An edit that makes the row fail takes it out of the view.
    t.SetRecNo(3);
    // Row 3 (6) becomes 7 and fails. The view is now 2, 4, 8, 10, and the cursor lands on the next
    // row, 8, at position 3.
    t.Field(0).SetInteger(7);
    t.Post();
    EXPECT_EQ(t.RecordCount(), 4);
    EXPECT_EQ(t.RecNo(), 3);
    EXPECT_EQ(Current(t, "n"), "8");
    t.Last();
    // The last row, 10, becomes 11 and fails. With no row after it, the cursor goes to the new
    // last row, 8, at position 3.
    t.Field(0).SetInteger(11);
    t.Post();
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(t.RecNo(), 3);
    EXPECT_EQ(Current(t, "n"), "8");

    AddRow(t, {"13"}); // stored, not shown
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(t.TotalRowCount(), 11);
    // Only requires that the cursor stays on some visible row.
    EXPECT_GE(t.RecNo(), 1);
    AddRow(t, {"12"});
    EXPECT_EQ(t.RecordCount(), 4);
    EXPECT_EQ(t.RecNo(), 4);
    EXPECT_EQ(Current(t, "n"), "12");

    // Unfiltered, all twelve stored rows show, and 12, appended last, is at RecNo 12.
    t.SetFiltered(false);
    EXPECT_EQ(t.RecordCount(), 12);
    EXPECT_EQ(t.RecNo(), 12);
    EXPECT_EQ(Current(t, "n"), "12");
    t.SetRecNo(1);
    t.SetFiltered(true); // "1" fails: to the first row
    EXPECT_EQ(t.RecNo(), 1);
    EXPECT_EQ(Current(t, "n"), "2");

    // Another predicate while filtered.
    t.SetFilter([](const MemTable& table) -> RowPredicate {
        const int col = table.FieldIndex("n");
        return [col](const MemRow& row) { return row.text(col).size() == 2; };
    });
    // The replaced predicate takes effect at once: the two-character texts 11, 13, 12 appear in
    // storage order. The index then orders them numerically.
    EXPECT_EQ(Walk(t, "n"), QStringList({"11", "13", "12"}));
    t.SetPrimaryIndex("n");
    EXPECT_EQ(Walk(t, "n"), QStringList({"11", "12", "13"}));
    t.SetRecNo(2);
    // Deleting 12 at position 2 moves the cursor to 13 and removes the row from storage, leaving
    // 11 stored rows.
    t.Delete();
    EXPECT_EQ(t.RecordCount(), 2);
    EXPECT_EQ(Current(t, "n"), "13");
    EXPECT_EQ(t.TotalRowCount(), 11);
}

TEST(MemTableFilter, LargeTablesGiveTheSerialResults)
{
    // Large enough that the filter is expected to split the rows among worker threads.
    constexpr int kRows = 100000;
    MemTable t = MakeTable({Def("id", FieldType::Integer), Def("s"), Def("k", FieldType::Integer)});
    MemField id = t.Field(0), s = t.Field(1), k = t.Field(2);
    for (int i = 0; i < kRows; ++i) {
        t.Append();
        id.SetInteger(i);
        s.SetString(QString::number(i, 36));
        // 7919 shares no factor with 100000, so the keys 0..9 are spread across ids rather than
        // running in id order.
        k.SetInteger(int((i * 7919LL) % kRows) % 10);
        t.Post();
    }

    // The index sort: keys in order, ties in insertion order.
    t.SetPrimaryIndex("k");
    // Each adjacent pair must have a lower key, or an equal key with a lower id, which shows the
    // sort is stable.
    for (int pos = 1; pos < kRows; ++pos) {
        const MemRow a = t.VisibleRow(pos - 1), b = t.VisibleRow(pos);
        const auto ka = std::get<qint32>(a.cell(2)), kb = std::get<qint32>(b.cell(2));
        ASSERT_TRUE(ka < kb || (ka == kb && std::get<qint32>(a.cell(0)) < std::get<qint32>(b.cell(0))))
            << "position " << pos;
    }

    // A row matches when its id is 3 mod 7, or when its base-36 text contains z.
    auto matches = [](const MemRow& row) {
        const qint32* v = std::get_if<qint32>(&row.cell(0));
        const QString* text = row.string(1);
        return (v && *v % 7 == 3) || (text && text->contains(u'z'));
    };
    // serial is computed on this thread over the indexed, unfiltered view, and gives the expected
    // result.
    std::vector<int> serial;
    for (int pos = 0; pos < t.RecordCount(); ++pos) {
        if (matches(t.VisibleRow(pos)))
            serial.push_back(std::get<qint32>(t.VisibleRow(pos).cell(0)));
    }

    const std::thread::id mainThread = std::this_thread::get_id();
    // shared_ptr lets every copy of the by-value lambdas see the same flags.
    auto offMain = std::make_shared<std::atomic<bool>>(false);
    // However busy the machine, a worker gets a part: at its first row this
    // thread waits until one has begun (the parts it has not taken yet are
    // left to the workers meanwhile).
    auto mainWaited = std::make_shared<bool>(std::thread::hardware_concurrency() <= 1);
    t.SetFilter([=](const MemTable&) -> RowPredicate {
        return [=](const MemRow& row) {
            // A call from another thread records that a worker ran. The first call on this thread
            // waits up to 30 s for that to happen.
            if (std::this_thread::get_id() != mainThread) {
                offMain->store(true);
            } else if (!*mainWaited) {
                *mainWaited = true;
                QDeadlineTimer deadline(30000);
                while (!offMain->load() && !deadline.hasExpired())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return matches(row);
        };
    });
    t.SetFiltered(true);
    std::vector<int> parallel;
    for (int pos = 0; pos < t.RecordCount(); ++pos)
        parallel.push_back(std::get<qint32>(t.VisibleRow(pos).cell(0)));
    // The filtered view must match the serial result exactly, in index order.
    EXPECT_EQ(parallel, serial);
    EXPECT_GT(serial.size(), 10000u);
    // A worker is required to have run only on a machine with more than one core.
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_TRUE(offMain->load());
    }
}

// ---- copies --------------------------------------------------------------------

TEST(MemTableCopy, EditsStayOnTheirSide)
{
    MemTable original = MakeTable({Def("v"), Def("n", FieldType::Integer)});
    AddRow(original, {"a", "1"});
    AddRow(original, {"b", "2"});
    AddRow(original, {"c", "3"});

    // The copy starts at RecNo 1. Edits, appends and deletes on either side stay on that side.
    MemTable copy(original);
    EXPECT_EQ(copy.RecNo(), 1);
    copy.SetRecNo(2);
    copy.Field(0).SetText("B");
    copy.Post();
    AddRow(copy, {"d", "4"});
    EXPECT_EQ(Walk(original, "v"), QStringList({"a", "b", "c"}));
    EXPECT_EQ(Walk(copy, "v"), QStringList({"a", "B", "c", "d"}));

    original.First();
    original.Delete();
    // After a is deleted the cursor is on b, and a write in Browse edits it to bb.
    original.Field(0).SetText("bb");
    original.Post();
    EXPECT_EQ(Walk(original, "v"), QStringList({"bb", "c"}));
    EXPECT_EQ(Walk(copy, "v"), QStringList({"a", "B", "c", "d"}));

    // A copy of a copy, then the middle one goes away.
    MemTable third;
    {
        // second is destroyed at the brace, and third must still hold the rows it was given.
        MemTable second = copy;
        third = second;
    }
    // EmptyDataSet drops the rows but keeps the columns.
    copy.EmptyDataSet();
    EXPECT_EQ(copy.FieldCount(), 2);
    EXPECT_EQ(copy.RecordCount(), 0);
    EXPECT_EQ(Walk(third, "v"), QStringList({"a", "B", "c", "d"}));
}

TEST(MemTableCopy, AssignDataTakesRowsAndClearsTheView)
{
    MemTable source = MakeTable({Def("n", FieldType::Integer)});
    for (int i : {5, 3, 8, 2})
        AddRow(source, {QString::number(i)});
    source.SetPrimaryIndex("n");
    source.SetFilter(EvenNumbers());
    source.SetFiltered(true);
    source.Last();
    source.Edit();
    source.Field(0).SetInteger(100); // not posted: not taken

    MemTable target = MakeTable({Def("other")});
    AddRow(target, {"x"});
    // AssignData replaces the target's columns and rows with the source's posted rows in storage
    // order. It takes neither the index, the filter nor the open edit, and leaves the cursor on
    // row 1.
    target.AssignData(source);
    EXPECT_EQ(target.FieldCount(), 1);
    EXPECT_EQ(target.IndexFields(), "");
    EXPECT_FALSE(target.Filtered());
    EXPECT_EQ(target.RecNo(), 1);
    EXPECT_EQ(Walk(target, "n"), QStringList({"5", "3", "8", "2"}));

    source.Post();
    // The posted 100 replaces 8, the last row of the filtered, indexed view 2, 8. Only even rows
    // show, giving 2, 100.
    EXPECT_EQ(Walk(source, "n"), QStringList({"2", "100"}));
    EXPECT_EQ(Walk(target, "n"), QStringList({"5", "3", "8", "2"}));

    target.SetPrimaryIndex("n");
    // Self-assignment is expected to drop the index like AssignData and keep the rows in storage
    // order.
    target = target; // NOLINT: self-assignment
    EXPECT_EQ(target.IndexFields(), "");
    EXPECT_EQ(Walk(target, "n"), QStringList({"5", "3", "8", "2"}));

    // moved takes the rows, and target, left moved-from, is reused by assignment.
    MemTable moved = std::move(target);
    EXPECT_EQ(Walk(moved, "n"), QStringList({"5", "3", "8", "2"}));
    target = moved;
    EXPECT_EQ(target.RecordCount(), 4);
}


TEST(MemTableCopy, AppendRowsOfAddsRowsInTheirOrderThroughIndexAndFilter)
{
    MemTable t = MakeTable({Def("k"), Def("n", FieldType::Integer)});
    AddRow(t, {"b", "2"});
    AddRow(t, {"x", "9"});
    t.SetPrimaryIndex("k");
    t.SetFilter([](const MemTable& table) -> RowPredicate {
        const int col = table.FieldIndex("k");
        return [col](const MemRow& r) { return r.text(col) != "x"; };
    });
    t.SetFiltered(true);
    // The view holds only b, since x is filtered out, and the cursor sits on b.
    ASSERT_TRUE(t.Locate("k", "b"));

    MemTable more = MakeTable({Def("key"), Def("num", FieldType::Integer)});
    AddRow(more, {"c", "3"});
    AddRow(more, {"a", "1"});
    AddRow(more, {"x", "8"});
    AddRow(more, {"b", "0"});
    // more's columns have other names but the same types in the same order, which is accepted. Its
    // four rows are stored after b and x.
    EXPECT_TRUE(t.AppendRowsOf(more));
    EXPECT_EQ(Current(t, "k"), "b"); // the cursor stays on its row
    // Indexed by k and filtered, the view is a, b, b, c. n reads 1, 2, 0, 3, with the stored b
    // before the new one.
    EXPECT_EQ(Walk(t, "n"), (QStringList{"1", "2", "0", "3"}));
    t.SetFiltered(false);
    t.ClearIndex();
    // Without the index and filter, storage order is the two original rows, then more's four in
    // their order.
    EXPECT_EQ(Walk(t, "n"), (QStringList{"2", "9", "3", "1", "8", "0"}));
    // The rows taken stay as they are on the other side.
    ASSERT_TRUE(t.Locate("n", "3"));
    t.Edit();
    t.FieldByName("k").SetString("changed");
    t.Post();
    // Editing the taken c in t leaves more's own row unchanged.
    EXPECT_EQ(Walk(more, "key"), (QStringList{"c", "a", "x", "b"}));
    // A table into itself, and tables of other columns.
    MemTable self = MakeTable({Def("k")});
    AddRow(self, {"1"});
    // Appending a table to itself copies its single row once.
    EXPECT_TRUE(self.AppendRowsOf(self));
    EXPECT_EQ(Walk(self, "k"), (QStringList{"1", "1"}));
    // Mismatched columns are refused: self has one column, and the other table has a String where
    // t has an Integer.
    EXPECT_FALSE(t.AppendRowsOf(self));
    EXPECT_FALSE(t.AppendRowsOf(MakeTable({Def("k"), Def("n")})));
    EXPECT_EQ(t.TotalRowCount(), 6);
}

// A whole row appended at once is stored as Append, SetText of each cell
// and Post store it, through index and filter; cells that do not fit the
// columns change nothing.
TEST(MemTableCopy, AppendRowStoresLikeAppendAndPost)
{
    MemTable t = MakeTable({Def("k"), Def("n", FieldType::Integer), Def("on", FieldType::Boolean)});
    AddRow(t, {"b", "2", "True"});
    t.SetPrimaryIndex("k");
    t.SetFilter([](const MemTable& table) -> RowPredicate {
        const int col = table.FieldIndex("k");
        return [col](const MemRow& r) { return r.text(col) != "x"; };
    });
    t.SetFiltered(true);
    t.Edit();
    t.FieldByName("n").SetInteger(3); // an open edit is posted first
    // MemCell() is a null cell. The row passes the filter and becomes current.
    EXPECT_TRUE(t.AppendRow({MemCell(QStringLiteral("a")), MemCell(qint32(1)), MemCell()}));
    EXPECT_EQ(Current(t, "k"), "a");
    EXPECT_EQ(t.state(), MemTable::State::Browse);
    // The x row is stored but hidden by the filter.
    EXPECT_TRUE(t.AppendRow({MemCell(QStringLiteral("x")), MemCell(qint32(9)), MemCell(false)}));
    EXPECT_EQ(Walk(t, "n"), (QStringList{"1", "3"}));
    t.SetFiltered(false);
    // Unfiltered and indexed by k, the rows are a (null), b (True) and x (False).
    EXPECT_EQ(Walk(t, "on"), (QStringList{"", "True", "False"}));

    const quint64 version = t.ContentVersion();
    // The wrong rows have too few cells, a text in the Integer column, an Integer in the String
    // column, or a double in the Integer column. None may add a row or change ContentVersion.
    for (std::vector<MemCell> wrong : {std::vector<MemCell>{MemCell(QStringLiteral("c")), MemCell(qint32(1))},
                                       std::vector<MemCell>{MemCell(QStringLiteral("c")), MemCell(QStringLiteral("1")), MemCell(true)},
                                       std::vector<MemCell>{MemCell(qint32(1)), MemCell(qint32(1)), MemCell(true)},
                                       std::vector<MemCell>{MemCell(QStringLiteral("c")), MemCell(1.0), MemCell(true)}})
        EXPECT_FALSE(t.AppendRow(std::move(wrong)));
    EXPECT_EQ(t.TotalRowCount(), 3);
    EXPECT_EQ(t.ContentVersion(), version);
    // A table with no columns takes no row, not even an empty one.
    EXPECT_FALSE(MemTable().AppendRow({}));
}

// ---- table files -----------------------------------------------------------------

// Builds a table file by hand, by the documented layout.
class FileBuilder {
public:
    // Adds bytes as they are, with no length prefix. Used for the magic, payloads and deliberately
    // broken data.
    FileBuilder& raw(const QByteArray& b)
    {
        bytes_.append(b);
        return *this;
    }
    FileBuilder& u8(quint8 v) { return put(v); }
    FileBuilder& u32(quint32 v) { return put(v); }
    FileBuilder& i32(qint32 v) { return put(v); }
    // A text is a 32-bit little-endian byte length followed by the UTF-8 bytes; blob cells below
    // use the same form.
    FileBuilder& text(const QByteArray& utf8)
    {
        u32(quint32(utf8.size()));
        return raw(utf8);
    }
    // The header is four magic bytes followed by a 32-bit version. The damage cases show that only
    // version 1 is accepted.
    FileBuilder& head(quint32 version = 1) { return raw("VQMT").u32(version); }
    // A column is its name as text, a one-byte type code and a 32-bit size.
    FileBuilder& column(const QByteArray& name, quint8 type, qint32 size = 0)
    {
        return text(name).u8(type).i32(size);
    }
    QByteArray bytes() const { return bytes_; }

private:
    // Writes the integer in little-endian order whatever the host's byte order.
    template <typename T>
    FileBuilder& put(T v)
    {
        char b[sizeof(T)];
        qToLittleEndian(v, b);
        bytes_.append(b, sizeof(T));
        return *this;
    }
    QByteArray bytes_;
};

// Two columns (String "name" of size 20, Integer "n"), two rows: ("张三", 7), (null, -1).
QByteArray SmallFile()
{
    // The layout is the header, a column count, the columns, a row count, then each cell as a
    // one-byte tag followed by its payload. Tag 0 is a null cell with no payload. The column type
    // codes (1 String, 2 Integer) also serve as cell tags.
    return FileBuilder()
        .head()
        .u32(2)
        .column("name", 1, 20)
        .column("n", 2)
        .u32(2)
        .u8(1).text("张三").u8(2).i32(7)
        .u8(0).u8(2).i32(-1)
        .bytes();
}

TEST(MemTableFile, ReadsTheDocumentedLayout)
{
    MemTable t;
    QString error;
    ASSERT_TRUE(t.LoadFromBytes(SmallFile(), &error)) << error.toStdString();
    ASSERT_EQ(t.FieldCount(), 2);
    EXPECT_EQ(t.Fields()[0].name, "name");
    EXPECT_EQ(t.Fields()[0].type, FieldType::String);
    EXPECT_EQ(t.Fields()[0].size, 20);
    EXPECT_EQ(t.Fields()[1].type, FieldType::Integer);
    // A load puts the cursor on the first row.
    EXPECT_EQ(t.RecNo(), 1);
    EXPECT_EQ(Walk(t, "name"), QStringList({"张三", ""}));
    EXPECT_EQ(Walk(t, "n"), QStringList({"7", "-1"}));
    t.Last();
    EXPECT_TRUE(t.FieldByName("name").IsNull());
    // Saving gives back identical bytes, so the writer uses exactly this layout.
    EXPECT_EQ(t.SaveToBytes(), SmallFile());
}

TEST(MemTableFile, EveryColumnTypeRoundTrips)
{
    MemTable t = MakeTable({Def("content", FieldType::String, 5000), Def("i", FieldType::Integer),
                            Def("f", FieldType::Float), Def("memo", FieldType::Memo),
                            Def("b", FieldType::Boolean), Def("pic", FieldType::Blob)});
    QString longChinese;
    // 20000 CJK characters make 60000 UTF-8 bytes. The Memo gets twice that, over 65535 bytes.
    for (int i = 0; i < 20000; ++i)
        longChinese += QChar(0x4E00 + (i * 37) % 0x51A5);
    t.Append(); // all null
    t.Post();
    t.Append();
    t.Field(0).SetText(longChinese);
    t.Field(1).SetInteger(std::numeric_limits<qint32>::min());
    // -0.0 is stored so that its sign can be checked after the round trip.
    t.Field(2).SetFloat(-0.0);
    t.Field(3).SetText(QStringLiteral("\uFEFF以 BOM 开头\r\n😀"));
    t.Field(4).SetBoolean(false);
    t.Field(5).SetBytes(QByteArray("\0\x01\xff\xfe", 4));
    t.Post();
    t.Append();
    // Empty text and empty bytes must load as non-null values.
    t.Field(0).SetText("");
    t.Field(1).SetInteger(std::numeric_limits<qint32>::max());
    t.Field(2).SetFloat(1e-300);
    t.Field(3).SetText(longChinese + longChinese);
    t.Field(4).SetBoolean(true);
    t.Field(5).SetBytes(QByteArray());
    t.Post();

    QTemporaryDir dir;
    const QString path = dir.filePath("Content.dat");
    QString error;
    ASSERT_TRUE(t.SaveToFile(path, &error)) << error.toStdString();
    // back starts with other columns and a row, to show that a load replaces both.
    MemTable back = MakeTable({Def("old")});
    AddRow(back, {"x"});
    ASSERT_TRUE(back.LoadFromFile(path, &error)) << error.toStdString();

    ASSERT_EQ(back.FieldCount(), t.FieldCount());
    for (int c = 0; c < t.FieldCount(); ++c) {
        EXPECT_EQ(back.Fields()[c].name, t.Fields()[c].name);
        EXPECT_EQ(back.Fields()[c].type, t.Fields()[c].type);
        EXPECT_EQ(back.Fields()[c].size, t.Fields()[c].size);
    }
    ASSERT_EQ(back.RecordCount(), 3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < t.FieldCount(); ++c)
            EXPECT_TRUE(back.VisibleRow(r).cell(c) == t.VisibleRow(r).cell(c)) << "row " << r << " column " << c;
    }
    EXPECT_TRUE(std::signbit(std::get<double>(back.VisibleRow(1).cell(2))));
    EXPECT_EQ(back.VisibleRow(1).text(3), QStringLiteral("\uFEFF以 BOM 开头\r\n😀"));
    EXPECT_FALSE(back.VisibleRow(2).isNull(0));
    EXPECT_FALSE(back.VisibleRow(2).isNull(5));

    // A failed load names the path in its error and leaves the loaded rows in place.
    EXPECT_FALSE(back.LoadFromFile(dir.filePath("missing.dat"), &error));
    EXPECT_TRUE(error.contains("missing.dat"));
    EXPECT_EQ(back.RecordCount(), 3);
}

// A loaded table with an index, a filter and a cursor position, and what it
// looked like, to show that a failed load changes none of it.
struct Target {
    // Rows 6..1 are indexed on n and filtered to even values. The view is 2, 4, 6, with the cursor
    // on 4 at RecNo 2, which is what expectUnchanged checks.
    MemTable table = MakeTable({Def("n", FieldType::Integer), Def("s")});
    QByteArray saved;

    Target()
    {
        for (int i = 6; i >= 1; --i)
            AddRow(table, {QString::number(i), "row"});
        table.SetPrimaryIndex("n");
        table.SetFilter(EvenNumbers());
        table.SetFiltered(true);
        table.SetRecNo(2);
        // The saved bytes capture the stored rows, so any change made by a failed load would show.
        saved = table.SaveToBytes();
    }

    void expectUnchanged(const std::string& what)
    {
        EXPECT_EQ(table.SaveToBytes(), saved) << what;
        EXPECT_EQ(table.IndexFields(), "n") << what;
        EXPECT_TRUE(table.Filtered()) << what;
        EXPECT_EQ(table.RecordCount(), 3) << what;
        EXPECT_EQ(table.RecNo(), 2) << what;
        EXPECT_EQ(table.FieldByName("n").AsInteger(), 4) << what;
    }
};

TEST(MemTableFile, DamagedFilesLeaveTheTableAlone)
{
    auto withColumns = [](quint32 count) { return FileBuilder().head().u32(count); };
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // Each case breaks one rule of the layout. Some break the header, or give counts beyond the
    // bytes present or the format's limits. Others have lengths past the end, unknown or zero type
    // codes, duplicate or empty names, a negative size, or a wrong or unknown cell tag. The rest
    // have a Boolean byte of 2, invalid UTF-8, or bytes left over.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"wrong magic", FileBuilder().raw("VQMX").u32(1).u32(0).u32(0).bytes()},
        {"future version", FileBuilder().head(2).u32(0).u32(0).bytes()},
        {"version 0", FileBuilder().head(0).u32(0).u32(0).bytes()},
        {"huge column count", withColumns(0x7FFFFFFF).column("a", 1).u32(0).bytes()},
        {"huge row count", withColumns(1).column("a", 2).u32(0xFFFFFFFF).u8(2).i32(1).bytes()},
        {"rows without columns", withColumns(0).u32(3).bytes()},
        {"name past the end", withColumns(1).u32(1000).raw("abc").u8(1).i32(0).u32(0).bytes()},
        {"text past the end", withColumns(1).column("a", 1).u32(1).u8(1).u32(0x7FFFFFF0).raw("xy").bytes()},
        {"blob past the end", withColumns(1).column("a", 6).u32(1).u8(6).u32(100).raw("xy").bytes()},
        {"unknown type code", withColumns(1).column("a", 9).u32(0).bytes()},
        {"type code 0", withColumns(1).column("a", 0).u32(0).bytes()},
        {"duplicate names", withColumns(2).column("name", 1).column("NAME", 2).u32(0).bytes()},
        {"empty name", withColumns(1).column("", 1).u32(0).bytes()},
        {"negative size", withColumns(1).column("a", 1, -5).u32(0).bytes()},
        {"tag of another type", withColumns(1).column("a", 2).u32(1).u8(1).text("7").bytes()},
        {"unknown tag", withColumns(1).column("a", 2).u32(1).u8(7).i32(0).bytes()},
        {"Boolean byte 2", withColumns(1).column("a", 5).u32(1).u8(5).u8(2).bytes()},
        {"invalid UTF-8", withColumns(1).column("a", 1).u32(1).u8(1).text("\xe5\xbc").bytes()},
        {"invalid UTF-8 name", withColumns(1).column("\xff", 1).u32(0).bytes()},
        {"trailing bytes", SmallFile() + QByteArray(1, '\0')},
    };
    for (const Case& c : cases) {
        Target target;
        QString error;
        EXPECT_FALSE(target.table.LoadFromBytes(c.bytes, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        target.expectUnchanged(c.what);
    }

    QString error;
    Target target;
    // The errors name the version number read and the row count.
    target.table.LoadFromBytes(FileBuilder().head(2).u32(0).u32(0).bytes(), &error);
    EXPECT_TRUE(error.contains("version 2")) << error.toStdString();
    target.table.LoadFromBytes(withColumns(1).column("a", 2).u32(0xFFFFFFFF).bytes(), &error);
    EXPECT_TRUE(error.contains("row count")) << error.toStdString();
}

TEST(MemTableFile, EveryTruncationIsAnError)
{
    const QByteArray file = SmallFile();
    Target target;
    // Every prefix shorter than the whole file must fail with a message, and the full file still
    // loads afterwards.
    for (int n = 0; n < file.size(); ++n) {
        QString error;
        EXPECT_FALSE(target.table.LoadFromBytes(file.left(n), &error)) << "length " << n;
        EXPECT_FALSE(error.isEmpty()) << "length " << n;
    }
    target.expectUnchanged("after the truncated files");
    EXPECT_TRUE(target.table.LoadFromBytes(file));
}

// A table file of `count` String columns "c0", "c1", ... and no rows; `last`
// names the last column instead.
QByteArray FileOfColumns(int count, const QByteArray& last = {})
{
    // Each column is a String (code 1) of size 10, and the file ends with a row count of zero.
    FileBuilder f;
    f.head().u32(quint32(count));
    for (int i = 0; i < count; ++i)
        f.column(i + 1 == count && !last.isEmpty() ? last : "c" + QByteArray::number(i), 1, 10);
    return f.u32(0).bytes();
}

// A file that declares more columns than a table file may have is refused
// at its column count, before any column is read (80,000 of them took half
// a minute in the name check); one at the limit loads.
TEST(MemTableFile, TheColumnCountIsCapped)
{
    // kMaxFileColumns is the loader's limit. The cases go far past it, one past it, exactly to it,
    // and to it with a duplicate name.
    const int cap = MemTable::kMaxFileColumns;
    struct Case {
        const char* what;
        QByteArray bytes;
        bool loads;
        const char* error; // a part of the message when refused
    };
    // Byte 12 follows the 4-byte magic, the 4-byte version and the 4-byte column count, so no
    // column has been read. C0 clashes with c0 once case is ignored.
    const Case cases[] = {
        {"80,000 columns", FileOfColumns(80000), false, "column count 80000 is more than a table file may have"},
        {"one column past the limit", FileOfColumns(cap + 1), false, "(at byte 12)"},
        {"the limit", FileOfColumns(cap), true, ""},
        {"the limit, the last name repeating the first", FileOfColumns(cap, "C0"), false, "\"C0\" appears twice"},
    };
    for (const Case& c : cases) {
        Target target;
        QString error;
        EXPECT_EQ(target.table.LoadFromBytes(c.bytes, &error), c.loads) << c.what << ": " << error.toStdString();
        if (c.loads) {
            EXPECT_EQ(target.table.FieldCount(), cap) << c.what;
        } else {
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << c.what << ": " << error.toStdString();
            target.expectUnchanged(c.what);
        }
    }
}

// A file's column names are told apart exactly as the table looks names
// up: two names the table would find as one make the file fail.
TEST(MemTableFile, DuplicateNamesAreTheOnesTheTableFindsAsOne)
{
    // The table's own lookup decides which of these pairs match, and the file check must agree
    // with it.
    const char* const pairs[][2] = {
        {"name", "NAME"},   {"ärger", "ÄRGER"}, {"straße", "STRASSE"}, {"ς", "Σ"},     {"ǅ", "ǆ"},
        {"\u212A", "k"},    {"İ", "i"},         {"𐐀", "𐐨"},           {"𐐀", "𐐁"}, {"a", "b"},
    };
    int duplicates = 0;
    for (const auto& pair : pairs) {
        MemTable table = MakeTable({Def(pair[0])});
        // same comes from FieldIndex, so the file check is tied to lookup rather than to a fixed
        // list of pairs.
        const bool same = table.FieldIndex(QString::fromUtf8(pair[1])) >= 0;
        duplicates += same;
        const QByteArray file =
            FileBuilder().head().u32(2).column(pair[0], 1).column(pair[1], 1).u32(0).bytes();
        MemTable loaded;
        QString error;
        EXPECT_EQ(loaded.LoadFromBytes(file, &error), !same) << pair[0] << " " << pair[1];
        EXPECT_EQ(error.contains("appears twice"), same) << pair[0] << " " << pair[1] << ": " << error.toStdString();
    }
    EXPECT_EQ(duplicates, 6); // all but straße, İ, two Deseret letters and a/b
}

// The memory budget counts the column names with the rows, texts and
// blobs, and a loaded text holds no more than its characters: `held` is
// the least the loaded table holds (2 bytes a character, a byte a blob
// byte, a cell a row and column); a budget below it refuses the file,
// twice it (and a little) loads it.
TEST(MemTableFile, TheBudgetCountsTheColumnNamesRowsTextsAndBlobs)
{
    // 200000 ASCII characters held as UTF-16 take 400000 bytes.
    const QByteArray longName(200000, 'n');
    // 60000 CJK characters are 180000 UTF-8 bytes, but held as UTF-16 they take 120000. The budget
    // counts what is held.
    const QByteArray chineseName = QString(60000, QChar(0x540D)).toUtf8();
    const QByteArray chineseText = QString(100000, QChar(0x5F20)).toUtf8();
    FileBuilder wide;
    wide.head().u32(MemTable::kMaxFileColumns);
    for (int i = 0; i < MemTable::kMaxFileColumns; ++i)
        wide.column("c" + QByteArray::number(i), 1, 10);
    // 1000 rows of null cells take one zero tag byte per cell, so a small file yields 1000 ×
    // columns cells.
    wide.u32(1000).raw(QByteArray(1000 * MemTable::kMaxFileColumns, '\0'));
    struct Case {
        const char* what;
        QByteArray bytes;
        qint64 held;
    };
    const Case cases[] = {
        {"a long column name", FileBuilder().head().u32(1).column(longName, 1).u32(0).bytes(), 2 * 200000},
        {"a long Chinese column name", FileBuilder().head().u32(1).column(chineseName, 4).u32(0).bytes(), 2 * 60000},
        {"empty rows of the widest table", wide.bytes(),
         qint64(1000) * MemTable::kMaxFileColumns * qint64(sizeof(MemCell))},
        {"a Chinese text", FileBuilder().head().u32(1).column("t", 4).u32(1).u8(4).text(chineseText).bytes(),
         2 * 100000},
        {"a blob", FileBuilder().head().u32(1).column("b", 6).u32(1).u8(6).text(QByteArray(300000, 'b')).bytes(),
         300000},
    };
    for (const Case& c : cases) {
        MemTable t;
        QString error;
        // The third argument is the memory budget in bytes. One byte below held must fail with an
        // error about memory, and twice held plus 64 KiB must load.
        EXPECT_FALSE(t.LoadFromBytes(c.bytes, &error, c.held - 1)) << c.what;
        EXPECT_TRUE(error.contains("bytes of memory")) << c.what << ": " << error.toStdString();
        ASSERT_TRUE(t.LoadFromBytes(c.bytes, &error, 2 * c.held + 65536)) << c.what << ": " << error.toStdString();
        // A capacity within 8 of the size shows that decoding left no slack buffer in the loaded
        // names and texts.
        for (const FieldDef& f : t.Fields())
            EXPECT_LE(f.name.capacity(), f.name.size() + 8) << c.what;
        for (int col = 0; col < t.FieldCount(); ++col) {
            if (const QString* s = t.VisibleRow(0).string(col)) {
                EXPECT_LE(s->capacity(), s->size() + 8) << c.what;
            }
        }
    }
}

} // namespace
