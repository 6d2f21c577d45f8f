// Reading the first sheet of .xls, .xlsx and CSV files as text.

#include "data/SpreadsheetReader.h"
#include "data/XlsWriter.h"
#include "UpdatePackages.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.path() + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

QByteArray xlsBytes(const QList<QStringList>& rows)
{
    QByteArray out;
    XlsWriter::Build(rows, out);
    return out;
}

const char* kWorkbook = R"(<?xml version="1.0" encoding="UTF-8"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"
 xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">
<sheets><sheet name="First" sheetId="3" r:id="rId7"/><sheet name="Other" sheetId="1" r:id="rId1"/></sheets></workbook>)";
const char* kRels = R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/other.xml"/>
<Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/first.xml"/>
<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>
</Relationships>)";
const char* kStrings = R"(<?xml version="1.0" encoding="UTF-8"?>
<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<si><t>页签</t></si>
<si><r><t>售后</t></r><r><rPr><b/></rPr><t>话术</t></r><rPh sb="0" eb="1"><t>ショウ</t></rPh></si>
</sst>)";

QByteArray xlsx(const QString& sheetXml, const char* strings = kStrings, bool withStrings = true)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/x.xlsx");
    QList<PackageEntry> entries{{QStringLiteral("xl/workbook.xml"), kWorkbook},
                                {QStringLiteral("xl/_rels/workbook.xml.rels"), kRels},
                                {QStringLiteral("xl/worksheets/first.xml"), sheetXml.toUtf8()},
                                {QStringLiteral("xl/worksheets/other.xml"),
                                 R"(<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>wrong sheet</t></is></c></row></sheetData></worksheet>)"}};
    if (withStrings)
        entries.append({QStringLiteral("xl/sharedStrings.xml"), strings});
    WriteUpdatePackage(path, entries);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QString sheet(const QString& rows)
{
    return QStringLiteral(R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)")
        + rows + QStringLiteral("</sheetData></worksheet>");
}

using Rows = QList<QPair<int, QStringList>>;

struct ReadCase {
    const char* what;
    QString name;
    QByteArray bytes;
    Rows expected; // empty with `fails`
    bool fails = false;
};

TEST(SpreadsheetReader, FormatsAndCellsTable)
{
    const QByteArray plainXlsx = xlsx(sheet(QStringLiteral(
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>)"
        R"(<row r="2"><c r="A2" t="inlineStr"><is><t>内联</t></is></c><c r="B2"><v>3</v></c><c r="C2" t="n"><v>2023</v></c><c r="D2"><v>1.5</v></c></row>)"
        R"(<row r="12"><c r="E12" t="str"><f>A1&amp;"x"</f><v>cached</v></c><c r="F12" t="b"><v>1</v></c></row>)")));
    const QByteArray xlsTwoRows = xlsBytes({{QStringLiteral("页签"), QStringLiteral("文件夹")},
                                            {QStringLiteral("售后"), QString(), QStringLiteral("标签")}});
    const QList<ReadCase> cases{
        {"xlsx: shared strings, rich runs without phonetics, inline, numbers, sparse E12, cached formula",
         QStringLiteral("a.xlsx"),
         plainXlsx,
         {{1, {QStringLiteral("页签"), QStringLiteral("售后话术")}},
          {2, {QStringLiteral("内联"), QStringLiteral("3"), QStringLiteral("2023"), QStringLiteral("1.5")}},
          {12, {"", "", "", "", QStringLiteral("cached"), QStringLiteral("TRUE")}}}},
        {"an .xls name holding an xlsx", QStringLiteral("a.xls"), plainXlsx, {}, false},
        {"an .xlsx name holding a compound file", QStringLiteral("b.xlsx"), xlsTwoRows,
         {{1, {QStringLiteral("页签"), QStringLiteral("文件夹")}}, {2, {QStringLiteral("售后"), "", QStringLiteral("标签")}}}},
        {"text named .xls", QStringLiteral("t.xls"), "plate,folder\n", {}, true},
        {"empty file", QStringLiteral("e.csv"), "", {}, true},
        {"xlsx with a bad shared-string index", QStringLiteral("s.xlsx"),
         xlsx(sheet(QStringLiteral(R"(<row r="1"><c r="A1" t="s"><v>7</v></c></row>)"))), {}, true},
        {"xlsx without its sheet part", QStringLiteral("m.xlsx"),
         [] {
             QTemporaryDir dir;
             const QString path = dir.path() + QStringLiteral("/m.xlsx");
             WriteUpdatePackage(path, {{QStringLiteral("xl/workbook.xml"), kWorkbook},
                                       {QStringLiteral("xl/_rels/workbook.xml.rels"), kRels}});
             QFile f(path);
             f.open(QIODevice::ReadOnly);
             return f.readAll();
         }(),
         {}, true},
        {"xlsx with DTD entities: never expanded", QStringLiteral("d.xlsx"),
         xlsx(sheet(QStringLiteral(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)")),
              R"(<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>)"
              R"(<sst><si><t>&b;</t></si></sst>)"),
         {{1, {QStringLiteral("&b;")}}}},
        {"csv: UTF-8 with BOM, quoted comma, doubled quotes, break in quotes, mixed line ends",
         QStringLiteral("c.CSV"),
         "\xEF\xBB\xBF" "页签,\"a,b\",\"say \"\"hi\"\"\"\r\n售后,\"line1\nline2\"\rlast\n\n,,\n",
         {{1, {QStringLiteral("页签"), QStringLiteral("a,b"), QStringLiteral("say \"hi\"")}},
          {2, {QStringLiteral("售后"), QStringLiteral("line1\nline2")}},
          {3, {QStringLiteral("last")}}}},
        {"csv: UTF-8 without BOM", QStringLiteral("u.csv"), "售后,话术", {{1, {QStringLiteral("售后"), QStringLiteral("话术")}}}},
        {"csv: GB18030", QStringLiteral("g.csv"), QByteArray::fromHex("CADBBAF32CBBB0CAF5"),
         {{1, {QStringLiteral("售后"), QStringLiteral("话术")}}}},
        {"csv: unbalanced quote", QStringLiteral("q.csv"), "a,\"open\nb,c\n", {}, true},
        {"csv: NUL byte", QStringLiteral("n.csv"), QByteArray("a,b\0c", 5), {}, true},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = writeFile(dir, c.name, c.bytes);
        QList<SheetRow> rows;
        QString error;
        const bool ok = ReadSpreadsheet(path, rows, error);
        if (c.fails) {
            EXPECT_FALSE(ok);
            EXPECT_FALSE(error.isEmpty());
            EXPECT_TRUE(rows.isEmpty());
            continue;
        }
        ASSERT_TRUE(ok) << qPrintable(error);
        if (c.expected.isEmpty())
            continue; // only the sniffing mattered
        Rows got;
        for (const SheetRow& r : rows)
            got.append({r.number, r.cells});
        EXPECT_EQ(got, c.expected);
    }
}

// All rows the format holds and a cell that crosses the record limit
// (FreeXL reads texts of up to two records, about 8,200 characters).
TEST(SpreadsheetReader, AnXlsOfTheLimitsReadsWhole)
{
    QList<QStringList> rows{{QStringLiteral("页签"), QStringLiteral("文件夹"), QStringLiteral("标签名称"),
                             QStringLiteral("标签颜色"), QStringLiteral("话术内容")}};
    QString big;
    for (int i = 0; i < 8000; ++i)
        big += i % 1000 == 999 ? QChar('\n') : QChar(0x4E00 + i % 500);
    rows.append({QStringLiteral("售后"), QStringLiteral("a"), QString(), QStringLiteral("3"), big});
    for (int i = 2; i < XlsWriter::kMaxRows; ++i)
        rows.append({QString::number(i)});
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("big.xls"), xlsBytes(rows));
    QList<SheetRow> back;
    QString error;
    ASSERT_TRUE(ReadSpreadsheet(path, back, error)) << qPrintable(error);
    ASSERT_EQ(back.size(), XlsWriter::kMaxRows);
    EXPECT_EQ(back[1].cells.value(4), big);
    EXPECT_EQ(back.last().number, XlsWriter::kMaxRows);
    EXPECT_EQ(back.last().cells, QStringList{QString::number(XlsWriter::kMaxRows - 1)});
}

TEST(SpreadsheetReader, NumbersShowAsASpreadsheetShowsThem)
{
    const QList<QPair<double, QString>> cases{{3.0, "3"}, {2023.0, "2023"}, {-7.0, "-7"}, {1.5, "1.5"},
                                              {0.1, "0.1"}, {13800138000.0, "13800138000"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(SpreadsheetNumberText(value), text) << value;
}

} // namespace
