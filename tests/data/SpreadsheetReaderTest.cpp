// Reading the first sheet of .xls, .xlsx and CSV files as text.

#include "data/SpreadsheetReader.h"
#include "data/XlsWriter.h"
#include "UpdatePackages.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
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
        {"xlsx with DTD entities: refused, never expanded", QStringLiteral("d.xlsx"),
         xlsx(sheet(QStringLiteral(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)")),
              R"(<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>)"
              R"(<sst><si><t>&b;</t></si></sst>)"),
         {}, true},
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

// All rows the format holds and a cell that crosses the record limit.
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

// Texts of the SST as long as a cell may be, split over several CONTINUE
// records, come back whole (with their characters above U+00FF).
TEST(SpreadsheetReader, XlsCellsOfTwentyThousandCharactersReadWhole)
{
    QString longText;
    for (int i = 0; i < 20000; ++i)
        longText += QChar(i % 7 == 6 ? 0x4E00 + i % 300 : 'a' + i % 26);
    const QList<QStringList> rows{{QStringLiteral("h")}, {QStringLiteral("p"), longText, longText + QStringLiteral("!")}};
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("long.xls"), xlsBytes(rows));
    QList<SheetRow> back;
    QString error;
    ASSERT_TRUE(ReadSpreadsheet(path, back, error)) << qPrintable(error);
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[1].cells.value(1), longText);
    EXPECT_EQ(back[1].cells.value(2), longText + QStringLiteral("!"));
}

// --- Hostile sheets ------------------------------------------------------------------

QByteArray zipOf(const QList<PackageEntry>& entries)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/z.xlsx");
    WriteUpdatePackage(path, entries);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QByteArray xlsxWithParts(const QByteArray& sheetXml, const QByteArray& strings = kStrings,
                         const QByteArray& rels = kRels)
{
    return zipOf({{QStringLiteral("xl/workbook.xml"), kWorkbook},
                  {QStringLiteral("xl/_rels/workbook.xml.rels"), rels},
                  {QStringLiteral("xl/worksheets/first.xml"), sheetXml},
                  {QStringLiteral("xl/sharedStrings.xml"), strings}});
}

QByteArray sheetBytes(const QByteArray& rows)
{
    return QByteArray(R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)")
        + rows + "</sheetData></worksheet>";
}

struct ProbeResult {
    bool ok = false;
    int rows = 0;
    QString reason;
    qint64 peakKb = 0;
    QString output;
};

ProbeResult probe(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral(SHEET_PROBE_BIN), {path});
    ProbeResult r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        r.output = QStringLiteral("timed out");
        return r;
    }
    r.output = QString::fromUtf8(p.readAllStandardOutput());
    for (const QString& line : r.output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("ok "))) {
            r.ok = true;
            r.rows = line.mid(3).toInt();
        } else if (line.startsWith(QLatin1String("refused "))) {
            r.reason = line.mid(8).section(QLatin1Char('\t'), 0, 0);
        } else if (line.startsWith(QLatin1String("peak "))) {
            r.peakKb = line.mid(5).toLongLong();
        }
    }
    return r;
}

// A short text with Chinese words in it (the reasons may name "XML").
bool isChinese(const QString& text)
{
    int cjk = 0;
    for (QChar c : text)
        cjk += c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
    return cjk >= 2 && text.size() < 30;
}

// Every hostile sheet is refused with a short Chinese reason, or read,
// within one memory bound measured in a process of its own.
TEST(SpreadsheetReader, HostileSheetsAreRefusedOrReadWithinAFixedMemoryBound)
{
    constexpr qint64 kPeakBoundKb = 128 * 1024;
    QTemporaryDir dir;
    const auto repeat = [](const QByteArray& unit, int n) {
        QByteArray out;
        out.reserve(unit.size() * n);
        for (int i = 0; i < n; ++i)
            out += unit;
        return out;
    };
    QByteArray millionRows;
    millionRows.reserve(70 * 1000000);
    for (int r = 1; r <= 1000000; ++r)
        millionRows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"E" + QByteArray::number(r)
            + "\" t=\"inlineStr\"><is><t>x</t></is></c></row>";
    QByteArray noise(40000, Qt::Uninitialized);
    for (char& c : noise)
        c = char('a' + QRandomGenerator::global()->bounded(26));
    const QByteArray laughs = R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;"><!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]>)"
                              R"(<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>&lol3;</t></is></c></row></sheetData></worksheet>)";
    QByteArray csvRows = repeat("a,b\n", 1100000);
    QByteArray utf16("\xFF\xFE", 2);
    for (QChar c : QStringLiteral("页签,文件夹\r\n售后,话术\r\n"))
        utf16 += QByteArray(reinterpret_cast<const char*>(&c), 2);

    const struct {
        const char* what;
        QString name;
        QByteArray bytes;
        bool readable; // else refused
    } cases[] = {
        {"cell bomb: one row of 20,000 cells", "cells.xlsx", xlsxWithParts(sheetBytes("<row r=\"1\">" + repeat("<c><v>1</v></c>", 20000) + "</row>")), false},
        {"cell bomb: packed tighter than the ratio allows", "tight.xlsx", xlsxWithParts(sheetBytes("<row r=\"1\">" + repeat("<c r=\"A1\"><v>1</v></c>", 2000000) + "</row>")), false},
        {"shared-string bomb: 20 M characters in one item", "sst.xlsx", xlsxWithParts(sheetBytes("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"), "<sst><si><t>" + repeat("A", 20000000) + "</t></si></sst>"), false},
        {"shared string longer than a cell", "sstlong.xlsx", xlsxWithParts(sheetBytes("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"), "<sst><si><t>" + noise + "</t></si></sst>"), false},
        {"deep nesting", "deep.xlsx", xlsxWithParts(sheetBytes("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is>" + repeat("<r>", 100000) + "</is></c></row>")), false},
        {"entities", "lol.xlsx", xlsxWithParts(laughs), false},
        {"wrong rels", "rels.xlsx", xlsxWithParts(sheetBytes(""), kStrings, R"(<Relationships><Relationship Id="rId7" Target="../../../etc/passwd"/></Relationships>)"), false},
        {"a million rows", "million.xlsx", xlsxWithParts(sheetBytes(millionRows)), true},
        {"more rows than a sheet has", "rows.csv", csvRows, false},
        {"a long cell", "long.csv", "a," + noise + "\n", false},
        {"not UTF-8 nor GB18030", "bad.csv", QByteArray("a,\x81\x30\xFF,b\n"), false},
        {"UTF-16", "u16.csv", utf16, false},
        {"damaged compound file", "bad.xls", QByteArray::fromHex("D0CF11E0A1B11AE1") + repeat("\xFF", 4096), false},
    };
    millionRows.clear();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = writeFile(dir, c.name, c.bytes);
        const ProbeResult r = probe(path);
        ASSERT_GT(r.peakKb, 0) << qPrintable(r.output);
        EXPECT_LT(r.peakKb, kPeakBoundKb) << qPrintable(r.output);
        EXPECT_EQ(r.ok, c.readable) << qPrintable(r.output);
        if (!c.readable)
            EXPECT_TRUE(isChinese(r.reason)) << qPrintable(r.output);
        QFile::remove(path);
    }
}

// The read hands over its progress and ends soon after a cancel.
TEST(SpreadsheetReader, ACancelledReadStopsWithoutRows)
{
    QTemporaryDir dir;
    QByteArray csv;
    for (int i = 0; i < 300000; ++i)
        csv += "p,f,l,1,reply " + QByteArray::number(i) + "\n";
    const QString path = writeFile(dir, QStringLiteral("big.csv"), csv);
    SheetReadControl control;
    SheetData data;
    SheetReadError error;
    ASSERT_TRUE(ReadSheet(path, data, error, SheetLimits(), &control)) << qPrintable(error.detail);
    EXPECT_EQ(data.rowCount(), 300000);
    EXPECT_EQ(control.done.load(), control.total.load());
    control.cancel = true;
    EXPECT_FALSE(ReadSheet(path, data, error, SheetLimits(), &control));
    EXPECT_EQ(data.rowCount(), 0);
}

} // namespace
