// Reading the first sheet of .xls, .xlsx and CSV files as text.

#include "data/SpreadsheetReader.h"
#include "data/XlsWriter.h"
#include "data/ZipArchive.h"
#include "FifoSwap.h"
#include "SheetReadBack.h"
#include "UpdatePackages.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>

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

Rows numbered(const QList<SheetRow>& rows)
{
    Rows got;
    for (const SheetRow& r : rows)
        got.append({r.number, r.cells});
    return got;
}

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
        {"xlsx as the program writes it (libxlsxwriter)", QStringLiteral("w.xlsx"),
         [] {
             QTemporaryDir dir;
             const QString path = dir.path() + QStringLiteral("/w.xlsx");
             WriteXlsxSheet(path, {{QStringLiteral("页签"), QStringLiteral("文件夹")},
                                   {QStringLiteral("售后"), QString(), QStringLiteral("标签")}});
             QFile f(path);
             f.open(QIODevice::ReadOnly);
             return f.readAll();
         }(),
         {{1, {QStringLiteral("页签"), QStringLiteral("文件夹")}}, {2, {QStringLiteral("售后"), "", QStringLiteral("标签")}}}},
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
        EXPECT_EQ(numbered(rows), c.expected);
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

// --- Files made part by part and record by record -----------------------------------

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

// Reads `path` as the import does, with the default caps; `ms` gets how
// long the read took.
bool readTimed(const QString& path, SheetData& data, SheetReadError& error, qint64& ms)
{
    QElapsedTimer clock;
    clock.start();
    const bool ok = ReadSheet(path, data, error, SheetLimits());
    ms = clock.elapsed();
    return ok;
}

QByteArray sheetBytes(const QByteArray& rows)
{
    return QByteArray(R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)")
        + rows + "</sheetData></worksheet>";
}

void put16(QByteArray& b, quint16 v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}

void put32(QByteArray& b, quint32 v)
{
    put16(b, quint16(v & 0xFFFF));
    put16(b, quint16(v >> 16));
}

void set32(QByteArray& b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

quint16 get16(const QByteArray& b, qsizetype at)
{
    return quint16(quint8(b[at]) | (quint8(b[at + 1]) << 8));
}

constexpr quint16 kContinue = 0x003C;

QByteArray biff(quint16 type, const QByteArray& data = {})
{
    QByteArray r;
    put16(r, type);
    put16(r, quint16(data.size()));
    return r + data;
}

// A LABEL: an 8-bit text in the cell at `row` and `column` (from 0).
QByteArray label(int row, int column, const QByteArray& text)
{
    QByteArray d;
    put16(d, quint16(row));
    put16(d, quint16(column));
    put16(d, 15); // the cell XF
    put16(d, quint16(text.size()));
    d.append(char(0));
    return biff(0x0204, d + text);
}

// A LABELSST: shared string `index` in the cell at `row` and `column`.
QByteArray labelSst(int row, int column, quint32 index)
{
    QByteArray d;
    put16(d, quint16(row));
    put16(d, quint16(column));
    put16(d, 15);
    put32(d, index);
    return biff(0x00FD, d);
}

// An SST of 8-bit texts, split over CONTINUE records of 8,224 bytes as
// writers split them (the text goes on after an option byte).
QByteArray sstOf(const QList<QByteArray>& texts)
{
    constexpr int kMax = 8224;
    QByteArray out, cur;
    put32(cur, quint32(texts.size()));
    put32(cur, quint32(texts.size()));
    quint16 type = 0x00FC;
    const auto flush = [&] {
        out += biff(type, cur);
        cur.clear();
        type = kContinue;
    };
    for (const QByteArray& text : texts) {
        if (cur.size() + 4 > kMax)
            flush();
        put16(cur, quint16(text.size()));
        cur.append(char(0));
        for (qsizetype at = 0; at < text.size();) {
            if (cur.size() >= kMax) {
                flush();
                cur.append(char(0));
            }
            const qsizetype take = std::min(kMax - cur.size(), text.size() - at);
            cur.append(text.constData() + at, take);
            at += take;
        }
    }
    flush();
    return out;
}

constexpr quint32 kFree = 0xFFFFFFFF, kEndOfChain = 0xFFFFFFFE;

// A compound file's header: 512-byte sectors, `fat` FAT sectors from
// `firstFat` (the first 109 listed here, the rest in `difat` DIFAT sectors
// from `firstDifat`), the directory at `dirSector`, the mini FAT's sectors.
QByteArray cfbHeader(quint32 fat, quint32 firstFat, quint32 difat, quint32 firstDifat, quint32 dirSector,
                     quint32 miniFatStart = kEndOfChain, quint32 miniFatSectors = 0)
{
    QByteArray header = QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(16, '\0');
    put16(header, 0x003E);
    put16(header, 0x0003);
    put16(header, 0xFFFE);
    put16(header, 9);
    put16(header, 6);
    header.append(QByteArray(44 - header.size(), '\0'));
    put32(header, fat);
    put32(header, dirSector);
    put32(header, 0);
    put32(header, 4096); // streams below go to the mini stream
    put32(header, miniFatStart);
    put32(header, miniFatSectors);
    put32(header, difat ? firstDifat : kEndOfChain);
    put32(header, difat);
    for (quint32 i = 0; i < 109; ++i)
        put32(header, i < fat ? firstFat + i : kFree);
    return header;
}

// The directory sector: the root entry (the mini stream from `rootStart`)
// and the stream "Workbook".
QByteArray cfbDirectory(quint32 rootStart, quint32 rootBytes, quint32 start, quint32 bytes)
{
    const auto entry = [](const QString& name, quint8 type, quint32 child, quint32 first, quint32 size) {
        QByteArray d(128, '\0');
        for (int i = 0; i < name.size(); ++i)
            d[2 * i] = char(name.at(i).unicode());
        d[64] = char(name.isEmpty() ? 0 : (name.size() + 1) * 2);
        d[66] = char(type);
        d[67] = char(type ? 1 : 0);
        set32(d, 68, kFree);
        set32(d, 72, kFree);
        set32(d, 76, child);
        set32(d, 116, first);
        set32(d, 120, size);
        return d;
    };
    return entry(QStringLiteral("Root Entry"), 5, 1, rootStart, rootBytes)
        + entry(QStringLiteral("Workbook"), 2, kFree, start, bytes) + entry(QString(), 0, kFree, 0, 0)
        + entry(QString(), 0, kFree, 0, 0);
}

// A compound file whose one stream, "Workbook", is `stream`: the stream's
// sectors, the directory, the FAT and the DIFAT, as XlsWriter lays them out.
QByteArray compoundFileOf(const QByteArray& stream)
{
    constexpr int kSector = 512;
    const quint32 size = quint32(std::max<qsizetype>(stream.size(), 4096));
    const quint32 sectors = (size + kSector - 1) / kSector;
    quint32 fat = 1, difat = 0;
    for (;;) {
        const quint32 all = sectors + 1 + fat + difat;
        const quint32 needFat = (all + 127) / 128;
        const quint32 needDifat = needFat > 109 ? (needFat - 109 + 126) / 127 : 0;
        if (needFat == fat && needDifat == difat)
            break;
        fat = std::max(fat, needFat);
        difat = std::max(difat, needDifat);
    }
    const quint32 dirSector = sectors, firstFat = sectors + 1, firstDifat = firstFat + fat;
    QByteArray table;
    table.reserve(qsizetype(fat) * kSector);
    for (quint32 i = 0; i < fat * 128; ++i) {
        quint32 v = kFree;
        if (i < sectors)
            v = i + 1 < sectors ? i + 1 : kEndOfChain;
        else if (i == dirSector)
            v = kEndOfChain;
        else if (i >= firstFat && i < firstDifat)
            v = 0xFFFFFFFD;
        else if (i >= firstDifat && i < firstDifat + difat)
            v = 0xFFFFFFFC;
        put32(table, v);
    }
    QByteArray difats;
    for (quint32 d = 0; d < difat; ++d) {
        for (quint32 i = 0; i < 127; ++i) {
            const quint32 n = 109 + d * 127 + i;
            put32(difats, n < fat ? firstFat + n : kFree);
        }
        put32(difats, d + 1 < difat ? firstDifat + d + 1 : kEndOfChain);
    }
    QByteArray out = cfbHeader(fat, firstFat, difat, firstDifat, dirSector);
    out.reserve(out.size() + qsizetype(sectors + 1) * kSector + table.size() + difats.size());
    out += stream;
    out.append(qsizetype(sectors) * kSector - stream.size(), '\0');
    out += cfbDirectory(kEndOfChain, 0, 0, size);
    out += table;
    out += difats;
    return out;
}

// A compound file holding `stream` (under 4,096 bytes) in its mini stream,
// the 64-byte mini sectors in reverse order, chained by the mini FAT.
QByteArray miniCompoundFileOf(const QByteArray& stream)
{
    const quint32 minis = quint32((stream.size() + 63) / 64);
    QByteArray container(qsizetype(minis) * 64, '\0');
    std::vector<quint32> miniFat(128, kFree);
    for (quint32 i = 0; i < minis; ++i) {
        const quint32 at = minis - 1 - i; // where the stream's mini sector i lies
        const QByteArray part = stream.mid(qsizetype(i) * 64, 64);
        container.replace(qsizetype(at) * 64, part.size(), part);
        miniFat[at] = i + 1 < minis ? at - 1 : kEndOfChain;
    }
    const quint32 containerSectors = quint32((container.size() + 511) / 512);
    container.append(QByteArray(qsizetype(containerSectors) * 512 - container.size(), '\0'));
    const quint32 miniFatSector = containerSectors, dirSector = miniFatSector + 1, fatSector = dirSector + 1;
    QByteArray miniFatBytes, table;
    for (quint32 v : miniFat)
        put32(miniFatBytes, v);
    for (quint32 i = 0; i < 128; ++i) {
        quint32 v = kFree;
        if (i < containerSectors)
            v = i + 1 < containerSectors ? i + 1 : kEndOfChain;
        else if (i == miniFatSector || i == dirSector)
            v = kEndOfChain;
        else if (i == fatSector)
            v = 0xFFFFFFFD;
        put32(table, v);
    }
    return cfbHeader(1, fatSector, 0, 0, dirSector, miniFatSector, 1) + container + miniFatBytes
        + cfbDirectory(0, minis * 64, minis - 1, quint32(stream.size())) + table;
}

// The workbook stream of one sheet: the globals an XlsWriter workbook
// starts with, the shared strings `sst` (records), and the sheet's `cells`
// (records) within `rows` rows and `columns` columns.
QByteArray workbookStreamOf(const QByteArray& sst, const QByteArray& cells, int rows = 3, int columns = 2)
{
    QByteArray written;
    XlsWriter::Build({{QStringLiteral("x")}}, written);
    const QByteArray stream = written.mid(512); // its stream fills the first sectors
    qsizetype at = 0;
    while (get16(stream, at) != 0x0085) // BOUNDSHEET
        at += 4 + get16(stream, at + 2);
    QByteArray globals = stream.left(at);
    const qsizetype sheetOffsetAt = globals.size() + 4;
    QByteArray sheetEntry;
    put32(sheetEntry, 0);
    sheetEntry += QByteArray("\0\0\1\0S", 5);
    globals += biff(0x0085, sheetEntry) + sst + biff(0x000A);
    set32(globals, sheetOffsetAt, quint32(globals.size()));
    QByteArray bof, dimensions;
    put16(bof, 0x0600);
    put16(bof, 0x0010);
    bof.append(QByteArray(12, '\0'));
    put32(dimensions, 0);
    put32(dimensions, quint32(rows));
    put16(dimensions, 0);
    put16(dimensions, quint16(columns));
    put16(dimensions, 0);
    QByteArray out;
    out.reserve(globals.size() + cells.size() + 64);
    out += globals;
    out += biff(0x0809, bof);
    out += biff(0x0200, dimensions);
    out += cells;
    out += biff(0x000A);
    return out;
}

QByteArray xlsOf(const QByteArray& sst, const QByteArray& cells, int rows = 3, int columns = 2)
{
    return compoundFileOf(workbookStreamOf(sst, cells, rows, columns));
}

// Cells of one row number are one row however the file spreads them; of
// two cells in one column the later in the file wins, as FreeXL (.xls) and
// a DOM reader (.xlsx) read them too; an empty cell takes nothing away.
TEST(SpreadsheetReader, CellsOfOneRowNumberComeBackAsOneRow)
{
    const auto inlineCell = [](const char* ref, const char* text) {
        return QByteArray("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
    };
    const auto sheetXlsx = [](const QByteArray& rows) {
        // Named as the DOM reader looks for it.
        return zipOf({{QStringLiteral("xl/workbook.xml"), kWorkbook},
                      {QStringLiteral("xl/_rels/workbook.xml.rels"),
                       R"(<Relationships><Relationship Id="rId7" Target="worksheets/sheet1.xml"/></Relationships>)"},
                      {QStringLiteral("xl/worksheets/sheet1.xml"), sheetBytes(rows)}});
    };
    const struct {
        const char* what;
        QString name;
        QByteArray bytes;
        Rows expected;
        bool checkBack; // read by the other reader too (which refuses empty texts)
    } cases[] = {
        {"xls: an empty cell of row 2 between two cells of row 1", QStringLiteral("split.xls"),
         xlsOf({}, label(0, 0, "a") + label(1, 0, "") + label(0, 1, "b")), {{1, {"a", "b"}}}, false},
        {"xlsx: an empty row 2 between two rows 1", QStringLiteral("split.xlsx"),
         sheetXlsx("<row r=\"1\">" + inlineCell("A1", "a") + "</row><row r=\"2\"/><row r=\"1\">" + inlineCell("B1", "b")
                   + "</row>"),
         {{1, {"a", "b"}}}, false},
        {"xls: rows out of order, a cell given twice", QStringLiteral("twice.xls"),
         xlsOf({}, label(2, 0, "c") + label(0, 0, "x") + label(2, 1, "d") + label(1, 1, "e") + label(0, 0, "y")),
         {{1, {"y"}}, {2, {"", "e"}}, {3, {"c", "d"}}}, true},
        {"xlsx: rows out of order, a cell given twice", QStringLiteral("twice.xlsx"),
         sheetXlsx("<row r=\"3\">" + inlineCell("A3", "c") + "</row><row r=\"1\">" + inlineCell("A1", "x")
                   + "</row><row r=\"3\">" + inlineCell("B3", "d") + "</row><row r=\"2\">" + inlineCell("B2", "e")
                   + "</row><row r=\"1\">" + inlineCell("A1", "y") + "</row>"),
         {{1, {"y"}}, {2, {"", "e"}}, {3, {"c", "d"}}}, true},
        {"xlsx: an empty cell after a full one of its column", QStringLiteral("empty.xlsx"),
         sheetXlsx("<row r=\"1\">" + inlineCell("A1", "x") + inlineCell("B1", "z") + "</row><row r=\"2\"/><row r=\"1\">"
                   + inlineCell("A1", "") + "</row>"),
         {{1, {"x", "z"}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = writeFile(dir, c.name, c.bytes);
        QList<SheetRow> rows;
        QString error;
        ASSERT_TRUE(ReadSpreadsheet(path, rows, error)) << qPrintable(error);
        EXPECT_EQ(numbered(rows), c.expected);
        if (!c.checkBack)
            continue;
        const SheetReadBack back = c.name.endsWith(QLatin1String(".xls")) ? ReadXlsBack(path) : ReadXlsxBack(path);
        ASSERT_TRUE(back.ok) << qPrintable(back.error);
        QList<QStringList> dense;
        for (const SheetRow& r : rows) {
            while (dense.size() < r.number)
                dense.append(QStringList());
            dense[r.number - 1] = r.cells;
        }
        EXPECT_EQ(back.rows, dense);
    }
}

// A workbook small enough for the mini stream reads through its chain.
TEST(SpreadsheetReader, AnXlsInTheMiniStreamReads)
{
    const QByteArray stream = workbookStreamOf(sstOf({"a", "b"}), labelSst(0, 0, 0) + label(0, 1, "c") + labelSst(2, 0, 1));
    ASSERT_LT(stream.size(), 4096);
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("mini.xls"), miniCompoundFileOf(stream));
    QList<SheetRow> rows;
    QString error;
    ASSERT_TRUE(ReadSpreadsheet(path, rows, error)) << qPrintable(error);
    EXPECT_EQ(numbered(rows), (Rows{{1, {"a", "c"}}, {3, {"b"}}}));
}

// --- Hostile sheets ------------------------------------------------------------------

struct ProbeResult {
    bool ok = false;
    int rows = 0;
    QString reason;
    qint64 restKb = 0; // the probe's size before the read
    qint64 peakKb = 0;
    QString output;
};

ProbeResult probe(const QString& path, int limitMs = 120000)
{
    QProcess p;
    p.start(QStringLiteral(SHEET_PROBE_BIN), {path});
    ProbeResult r;
    if (!p.waitForFinished(limitMs)) {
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
        } else if (line.startsWith(QLatin1String("rest "))) {
            r.restKb = line.mid(5).toLongLong();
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

// A folder, a FIFO or a device where a sheet or a package should be is
// refused at once with what it is, here and in sheet_probe alike: nothing
// waits for a writer that never comes, and /dev/zero is not read.
TEST(SpreadsheetReader, WhatIsNotARegularFileIsRefusedAtOnce)
{
    QTemporaryDir dir;
    const QString fifo = dir.path() + QStringLiteral("/fifo.xlsx");
    ASSERT_TRUE(MakeFifo(fifo));
    const QString folder = dir.path() + QStringLiteral("/folder.csv");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString work = dir.path() + QStringLiteral("/work");
    ASSERT_TRUE(QDir().mkpath(work));
    const struct {
        const char* what;
        QString path;
        QString kind;
    } cases[] = {
        {"a FIFO", fifo, "a FIFO"},
        {"a folder", folder, "a folder"},
        {"a character device", QStringLiteral("/dev/zero"), "a character device"},
    };
    // A read stuck on the FIFO is released after 20 s, and fails the test.
    FifoBackstop backstop(fifo, std::chrono::seconds(20));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString detail = QStringLiteral("not a regular file (%1)").arg(c.kind);
        SheetData data;
        SheetReadError error;
        backstop.run([&] { EXPECT_FALSE(ReadSheet(c.path, data, error)); });
        EXPECT_EQ(error.reason, QStringLiteral("不是普通文件"));
        EXPECT_EQ(error.detail, detail);
        QString why;
        backstop.run([&] { EXPECT_FALSE(UnpackZip(c.path, work, ZipLimits{}, why)); });
        EXPECT_TRUE(why.endsWith(detail)) << qPrintable(why);
        EXPECT_TRUE(QDir(work).isEmpty());
        const ProbeResult r = probe(c.path, 20000);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, QStringLiteral("不是普通文件")) << qPrintable(r.output);
    }
    EXPECT_EQ(backstop.released(), 0);
}

// `n` letters that deflate about a hundred to one, within the packing
// ratio a part may have: a block of random letters, repeated.
QByteArray packableLetters(qsizetype n)
{
    QByteArray block(16 * 1024, Qt::Uninitialized);
    for (char& c : block)
        c = char('a' + QRandomGenerator::global()->bounded(26));
    QByteArray out;
    out.reserve(n);
    while (out.size() < n)
        out += block.left(n - out.size());
    return out;
}

// Files that took far more than the memory budget before: a record
// followed by millions of empty CONTINUE records, shared strings up to the
// budget, rows in descending order (sorted at the end), a row split by an
// empty one, a tag whose text the XML reader holds until it ends, and
// relationships whose long targets the read copied over and over. And what
// the XML reader holds for text outside a cell, a comment, a CDATA section
// and white space ahead of a comment before the first element. Each is
// refused or read with the probe's peak within the budget above its own
// resting size; each is only as large as it takes to pass the budget
// without the caps and charges.
TEST(SpreadsheetReader, WhatAReadHoldsStaysWithinTheBudget)
{
    constexpr qint64 kBudgetKb = 256 * 1024; // SheetLimits::maxMemoryBytes
    // Relationships of the shared strings with targets of `megabytes`
    // each, the first with the first sheet's id (so that it names both
    // parts).
    const auto longTargets = [](int count, qsizetype megabytes) {
        QByteArray rels = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
        for (int i = 0; i < count; ++i)
            rels += R"(<Relationship Id="rId)" + QByteArray::number(7 + i)
                + R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target=")"
                + packableLetters(megabytes * 1000000) + R"("/>)";
        return xlsxWithParts(sheetBytes(""), kStrings, rels + "</Relationships>");
    };
    const auto afterTheRows = [](const QByteArray& what) {
        return xlsxWithParts(
            sheetBytes(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c></row>)").replace("</sheetData>",
                                                                                             "</sheetData>" + what));
    };
    const QByteArray emptyContinue("\x3C\x00\x00\x00", 4);
    const auto manyStrings = [] {
        QList<QByteArray> texts;
        QByteArray cells;
        for (int i = 0; i < 600; ++i) {
            texts.append(QByteArray(32767, char('a' + i % 26)));
            for (int cell = 0; cell < 10; ++cell)
                cells += labelSst(2 * i + cell / 5, cell % 5, quint32(i));
        }
        return xlsOf(sstOf(texts), cells, 1200, 5);
    };
    const auto descendingRows = [] {
        QByteArray rows;
        const QByteArray cells = QByteArray("<c t=\"s\"><v>0</v></c>").repeated(5);
        for (int r = 200000; r >= 1; --r)
            rows += "<row r=\"" + QByteArray::number(r) + "\">" + cells + "</row>";
        return xlsxWithParts(sheetBytes(rows), "<sst><si><t>" + QByteArray(122, 'y') + "</t></si></sst>");
    };
    const struct {
        const char* what;
        QString name;
        std::function<QByteArray()> make;
        int rows;       // read with so many rows; else refused
        QString reason; // when refused
    } cases[] = {
        {"a LABEL and 8.5 million empty CONTINUE records", QStringLiteral("label.xls"),
         [&] { return xlsOf({}, label(0, 0, "a") + emptyContinue.repeated(8500000)); }, -1,
         QStringLiteral("文件已损坏")},
        {"an SST and 8.5 million empty CONTINUE records", QStringLiteral("sst.xls"),
         [&] { return xlsOf(sstOf({"a"}) + emptyContinue.repeated(8500000), labelSst(0, 0, 0)); }, -1,
         QStringLiteral("文件已损坏")},
        {"600 shared strings of 32,767 characters, each in ten cells", QStringLiteral("strings.xls"), manyStrings,
         -1, QStringLiteral("数据太多，超出内存限制")},
        {"200,000 rows in descending order, five cells of 122 characters each", QStringLiteral("descending.xlsx"),
         descendingRows, 200000, {}},
        {"one tag of 40 MB, a value of random letters", QStringLiteral("tag.xlsx"),
         [] {
             QByteArray block(64 * 1024, Qt::Uninitialized);
             for (char& c : block)
                 c = char('a' + QRandomGenerator::global()->bounded(26));
             return xlsxWithParts(sheetBytes(R"(<row r="1"><c r="A1" t="inlineStr" x=")" + block.repeated(640)
                                             + R"("><is><t>a</t></is></c></row>)"));
         },
         -1, QStringLiteral("数据太多，超出内存限制")},
        {"a relationships part of two targets of 33 MB", QStringLiteral("rels2.xlsx"), [&] { return longTargets(2, 33); },
         -1, QStringLiteral("文件已损坏")},
        {"a relationships part of three targets of 33 MB", QStringLiteral("rels3.xlsx"),
         [&] { return longTargets(3, 33); }, -1, QStringLiteral("文件已损坏")},
        {"text of 80 MB outside any cell", QStringLiteral("text.xlsx"),
         [&] { return afterTheRows("<extLst><ext><x>" + packableLetters(80000000) + "</x></ext></extLst>"); }, -1,
         QStringLiteral("数据太多，超出内存限制")},
        {"a comment of 40 MB", QStringLiteral("comment.xlsx"),
         [&] { return afterTheRows("<!--" + packableLetters(40000000) + "-->"); }, -1,
         QStringLiteral("数据太多，超出内存限制")},
        {"a cell of a CDATA section of 40 MB", QStringLiteral("cdata.xlsx"),
         [] {
             return xlsxWithParts(sheetBytes(R"(<row r="1"><c r="A1" t="inlineStr"><is><t><![CDATA[)"
                                             + packableLetters(40000000) + "]]></t></is></c></row>"));
         },
         -1, QStringLiteral("数据太多，超出内存限制")},
        {"white space of 40 MB and a comment of 40 MB before the first element", QStringLiteral("prolog.xlsx"),
         [] {
             QByteArray space = packableLetters(40000000);
             for (char& c : space)
                 c = " \t\n"[c % 3];
             return xlsxWithParts("<?xml version=\"1.0\"?>" + space + "<!--" + packableLetters(40000000) + "-->"
                                  + sheetBytes("").mid(21));
         },
         -1, QStringLiteral("数据太多，超出内存限制")},
        {"a row split by an empty one", QStringLiteral("split.xlsx"),
         [] {
             return xlsxWithParts(sheetBytes(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c></row><row r="2"/>)"
                                             R"(<row r="1"><c r="B1" t="inlineStr"><is><t>b</t></is></c></row>)"));
         },
         1, {}},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = writeFile(dir, c.name, c.make());
        const ProbeResult r = probe(path);
        QFile::remove(path);
        ASSERT_GT(r.restKb, 0) << qPrintable(r.output);
        EXPECT_LE(r.peakKb, r.restKb + kBudgetKb) << qPrintable(r.output);
        EXPECT_EQ(r.ok, c.rows >= 0) << qPrintable(r.output);
        if (c.rows >= 0) {
            EXPECT_EQ(r.rows, c.rows) << qPrintable(r.output);
        } else {
            EXPECT_EQ(r.reason, c.reason) << qPrintable(r.output);
        }
    }
}

// A refusal quotes the file only in part: a part name of 31.5 million
// characters by its start and its length. Read four times in one process,
// each read gives back what it took (the refusal once kept the whole name,
// 63 MB, past the read) and none holds more than the first.
TEST(SpreadsheetReader, ARefusalQuotesALongNameShortAndEachReadGivesItsMemoryBack)
{
    constexpr qint64 kBackWithinKb = 20 * 1024;
    // What the first read leaves set up once is a few hundred kB.
    constexpr qint64 kPeakMarginKb = 4 * 1024;
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/name.xlsx");
    ASSERT_TRUE(WriteLongPartNameWorkbook(path));
    QProcess p;
    p.start(QStringLiteral(SHEET_PROBE_BIN), {path, QStringLiteral("4")});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QByteArray output = p.readAllStandardOutput();
    EXPECT_LT(output.size(), 4096) << output.left(1000).constData();
    // The figures alone, for the messages below.
    QByteArray figures;
    qint64 startKb = 0;
    int refused = 0;
    QList<qint64> peaks, resident;
    for (const QByteArray& line : output.split('\n')) {
        const QByteArray value = line.mid(line.indexOf(' ') + 1);
        if (line.startsWith("refused ")) {
            ++refused;
            continue;
        }
        figures += line + ' ';
        if (line.startsWith("start "))
            startKb = value.toLongLong();
        else if (line.startsWith("peak "))
            peaks << value.toLongLong();
        else if (line.startsWith("rss "))
            resident << value.toLongLong();
    }
    EXPECT_EQ(refused, 4) << figures.constData();
    ASSERT_GT(startKb, 0) << figures.constData();
    ASSERT_EQ(peaks.size(), 4) << figures.constData();
    ASSERT_EQ(resident.size(), 4) << figures.constData();
    for (int i = 0; i < 4; ++i) {
        EXPECT_LT(resident[i], startKb + kBackWithinKb) << "read " << i + 1 << ": " << figures.constData();
        EXPECT_LE(peaks[i], peaks[0] + kPeakMarginKb) << "read " << i + 1 << ": " << figures.constData();
    }
}

// `count` attributes with the shortest distinct names (a..Z, aa..ZZ, aaa..;
// a cell's own r and t left out), so that 27,000 of them stay under the
// length a text run may have.
QByteArray attributes(int count, const QByteArray& value)
{
    static const QByteArray letters = "abcdefghijklmnopqsuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        QByteArray name;
        for (qsizetype n = i + 1; n > 0; n = (n - 1) / letters.size())
            name.prepend(letters[(n - 1) % letters.size()]);
        out += " " + name + "=\"" + value + "\"";
    }
    return out;
}

// The number of a tag's attributes is capped (the XML reader's cost grows
// with their square), quoted values and all, and its length is not; the
// text of a cell is held to the longest a cell may be and no shorter, in a
// CDATA section too, however long its run, and its refusal names the part.
TEST(SpreadsheetReader, TagsAreCappedApartFromTheTextOfACell)
{
    const auto cellsWith = [](const QByteArray& extra, int cells) {
        QByteArray row = "<row r=\"1\">";
        for (int i = 0; i < cells; ++i)
            row += "<c r=\"" + QByteArray(1, char('A' + i % 26)) + "1\" t=\"inlineStr\"" + extra
                + "><is><t>x</t></is></c>";
        return sheetBytes(row + "</row>");
    };
    const auto textCell = [](const QByteArray& text) {
        return sheetBytes(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>)" + text + "</t></is></c></row>");
    };
    const QString longCjk = QString(32767, QChar(0x8BDD));
    const struct {
        const char* what;
        QByteArray sheet;
        QString reason; // empty: read
        QString firstCell;
    } cases[] = {
        {"40 cells, each a tag of 27,000 attributes", cellsWith(attributes(27000, ""), 40),
         QStringLiteral("XML内容不受支持"), {}},
        {"attribute values holding \">\"", cellsWith(attributes(27000, ">"), 1), QStringLiteral("XML内容不受支持"), {}},
        {"a tag of 65 attributes", cellsWith(attributes(63, ""), 1), QStringLiteral("XML内容不受支持"), {}},
        {"a tag of 64 attributes", cellsWith(attributes(62, ""), 1), {}, QStringLiteral("x")},
        {"a tag of 9,000 bytes", cellsWith(" s=\"" + QByteArray(9000, '1') + "\"", 1), {}, QStringLiteral("x")},
        {"a range list of 8,000 bytes",
         sheetBytes(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>)")
             .replace("<sheetData>", "<sheetViews><sheetView workbookViewId=\"0\"><selection sqref=\""
                                         + QByteArray("A1:B2 ").repeated(1333) + "\"/></sheetView></sheetViews><sheetData>"),
         {}, QStringLiteral("x")},
        {"a cell of 32,767 escaped characters", textCell(QByteArray("&amp;").repeated(32767)), {},
         QString(32767, QLatin1Char('&'))},
        {"a cell of 32,767 Chinese characters", textCell(longCjk.toUtf8()), {}, longCjk},
        {"a cell of 32,768 characters", textCell(QByteArray(32768, 'a')), QStringLiteral("单元格内容太长"), {}},
        {"a cell of 300,000 characters", textCell(QByteArray(300000, 'a')), QStringLiteral("单元格内容太长"), {}},
        {"a cell of 32,767 characters, most in a CDATA section",
         textCell("&lt;&gt;<![CDATA[" + QByteArray(32765, ']') + "]]>"), {},
         QStringLiteral("<>") + QString(32765, QLatin1Char(']'))},
        {"a cell of 32,768 characters in a CDATA section", textCell("<![CDATA[" + QByteArray(32768, 'a') + "]]>"),
         QStringLiteral("单元格内容太长"), {}},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SheetData data;
        SheetReadError error;
        qint64 ms = 0;
        const bool ok = readTimed(writeFile(dir, QStringLiteral("tags.xlsx"), xlsxWithParts(c.sheet)), data, error, ms);
        // Before the caps, the 40 tags alone took minutes.
        EXPECT_LT(ms, 10000);
        EXPECT_EQ(ok, c.reason.isEmpty()) << qPrintable(error.detail);
        if (!ok) {
            EXPECT_EQ(error.reason, c.reason) << qPrintable(error.detail);
            if (c.reason == QStringLiteral("单元格内容太长")) {
                EXPECT_TRUE(error.detail.contains(QLatin1String("xl/worksheets/first.xml"))) << qPrintable(error.detail);
            }
            continue;
        }
        ASSERT_EQ(data.rowCount(), 1);
        EXPECT_EQ(data.row(0).cells.value(0), c.firstCell);
    }
}

// The guard before the XML reader follows the part as the reader tokenises
// it: quotes mean nothing in a processing instruction and a value may hold
// ">", so neither takes the guard out of step to count the rest of a tag
// as text. Where the two could disagree on where a tag ends ("<" in a
// value, a part in an encoding other than UTF-8) the part is refused.
// Comments, wherever they stand, are passed over, and the text of a CDATA
// section is a cell's text where it stands in a cell; a DTD is refused.
TEST(SpreadsheetReader, PartsAreFollowedAsTheXmlReaderTokenisesThem)
{
    QByteArray rows;
    for (int r = 1; r <= 2000; ++r)
        rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r)
            + "\" t=\"inlineStr\"><is><t>" + QByteArray::number(r) + "</t></is></c></row>";
    const QByteArray declaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    const QByteArray body = R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                            "<sheetData>" + rows + "</sheetData></worksheet>";
    // Each tag of 24,003 attributes after an instruction holding a quote,
    // which once opened a value to the guard up to the quote in v1's value;
    // the ">" after it ended the tag and the rest of the tag was text.
    QByteArray desynchronising = "<row r=\"1\">";
    for (int i = 0; i < 40; ++i)
        desynchronising += R"(<?x '?><c r="A1" t="inlineStr" v1="'>")" + attributes(24000, "")
            + "><is><t>x</t></is></c>";
    const QString utf16Text = QString::fromUtf8(body);
    const QByteArray utf16 = QByteArray("\xFF\xFE", 2)
        + QByteArray(reinterpret_cast<const char*>(utf16Text.utf16()), utf16Text.size() * 2);
    const QByteArray lastRow = R"(<row r="2000"><c r="A2000" t="inlineStr"><is><t>2000</t></is></c></row>)";
    const struct {
        const char* what;
        QByteArray part;
        QString reason; // empty: read whole
        QString lastCell = QStringLiteral("2000");
    } cases[] = {
        {"40 tags of 24,003 attributes, each after an instruction holding a quote",
         sheetBytes(desynchronising + "</row>"), QStringLiteral("XML内容不受支持")},
        {"an instruction holding an apostrophe before the data", declaration + "<?note it's a note?>" + body, {}},
        {"values holding > ' \" ?> and an instruction after the last tag",
         declaration
             + QByteArray(body).replace("<sheetData>", R"(<sheetPr codeName="a>b'c?>"/><sheetData>)")
             + "<?x \"?>",
         {}},
        {"a byte-order mark and a declaration in single quotes",
         "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>" + body, {}},
        {"\"<\" in a value", declaration + QByteArray(body).replace("<sheetData>", R"(<sheetPr codeName="a<b"/><sheetData>)"),
         QStringLiteral("XML内容不受支持")},
        {"UTF-16", utf16, QStringLiteral("XML内容不受支持")},
        {"UTF-7 declared", R"(<?xml version="1.0" encoding="UTF-7"?>)" + body, QStringLiteral("XML内容不受支持")},
        {"comments before the data, after <sheetData>, in a row and after the last tag",
         declaration + "<!-- generated -->"
             + QByteArray(body)
                   .replace("<sheetData>", "<sheetData><!-- generated - <row r=\"9\"> --><!---->")
                   .replace("<row r=\"7\">", "<row r=\"7\"><!--->-->")
             + "<!-- end -->",
         {}},
        {"a cell's text in CDATA sections and around them",
         declaration
             + QByteArray(body).replace(lastRow, R"(<row r="2000"><c r="A2000" t="inlineStr"><is><t>x<![CDATA[<b>&amp; )"
                                                 R"("]] ]>]]>y<![CDATA[]]]></t></is></c></row>)"),
         {}, QStringLiteral("x<b>&amp; \"]] ]>y]")},
        {"a shared string in a CDATA section",
         declaration + QByteArray(body).replace(lastRow, R"(<row r="2000"><c r="A2000" t="s"><v><![CDATA[1]]></v></c></row>)"),
         {}, QStringLiteral("售后话术")},
        {"a DTD", declaration + "<!DOCTYPE worksheet>" + body, QStringLiteral("XML内容不受支持")},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SheetData data;
        SheetReadError error;
        qint64 ms = 0;
        const bool ok = readTimed(writeFile(dir, QStringLiteral("parts.xlsx"), xlsxWithParts(c.part)), data, error, ms);
        // The 40 tags took the XML reader 45 s when the guard lost step.
        EXPECT_LT(ms, 10000);
        EXPECT_EQ(ok, c.reason.isEmpty()) << qPrintable(error.detail);
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(error.reason, c.reason) << qPrintable(error.detail);
        } else if (ok) {
            EXPECT_EQ(data.rowCount(), 2000);
            EXPECT_EQ(data.row(data.rowCount() - 1).cells, QStringList{c.lastCell});
        }
    }
}

// Range lists (sqref) of cells apart from each other, as workbook writers
// write them for a data validation, a conditional format and ignored
// errors, make one tag as long as the list: 3,000 cells take 20 KB, 30,000
// take 200 KB, 100,000 take 790 KB. A 2010 conditional format (the x14
// extension Excel and XlsxWriter write for a data bar) gives its list as an
// element's text instead, as long. A sheet with them reads with every cell.
TEST(SpreadsheetReader, RangeListsOfAnyLengthRead)
{
    const struct {
        const char* what;
        QByteArray before; // the list
        QByteArray after;
    } kinds[] = {
        {"a data validation", R"(<dataValidations count="1"><dataValidation type="list" allowBlank="1" showErrorMessage="1" sqref=")",
         R"("><formula1>"a,b,c"</formula1></dataValidation></dataValidations>)"},
        {"a conditional format", R"(<conditionalFormatting sqref=")",
         R"("><cfRule type="cellIs" dxfId="0" priority="1" operator="greaterThan"><formula>5</formula></cfRule></conditionalFormatting>)"},
        {"ignored errors", R"(<ignoredErrors><ignoredError sqref=")", R"(" numberStoredAsText="1"/></ignoredErrors>)"},
        {"a 2010 data bar, the list as text",
         R"(<extLst><ext xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main" )"
         R"(uri="{78C0D931-6437-407d-A8EE-F0AAD7539E65}"><x14:conditionalFormattings>)"
         R"(<x14:conditionalFormatting xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main">)"
         R"(<x14:cfRule type="dataBar" id="{DA7ABA51-AAAA-BBBB-0001-000000000001}"><x14:dataBar minLength="0" )"
         R"(maxLength="100" border="1" negativeBarBorderColorSameAsPositive="0"><x14:cfvo type="autoMin"/>)"
         R"(<x14:cfvo type="autoMax"/><x14:borderColor rgb="FF638EC6"/><x14:negativeFillColor rgb="FFFF0000"/>)"
         R"(<x14:negativeBorderColor rgb="FFFF0000"/><x14:axisColor rgb="FF000000"/></x14:dataBar></x14:cfRule>)"
         R"(<xm:sqref>)",
         R"(</xm:sqref></x14:conditionalFormatting></x14:conditionalFormattings></ext></extLst>)"},
    };
    QTemporaryDir dir;
    for (int cells : {3000, 30000, 40000, 100000}) {
        QByteArray rows, list;
        for (int r = 1; r <= 2 * cells; ++r) {
            const QByteArray n = QByteArray::number(r);
            rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c></row>";
            if (r % 2)
                list += (list.isEmpty() ? "B" : " B") + n;
        }
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(kind.what) + " over " + std::to_string(cells) + " cells");
            const QByteArray part = sheetBytes(rows).replace("</sheetData>",
                                                             "</sheetData>" + kind.before + list + kind.after);
            const QString path = writeFile(dir, QStringLiteral("ranges.xlsx"), xlsxWithParts(part));
            SheetData data;
            SheetReadError error;
            EXPECT_TRUE(ReadSheet(path, data, error, SheetLimits())) << qPrintable(error.detail);
            EXPECT_EQ(data.rowCount(), 2 * cells);
            if (data.rowCount() != 2 * cells)
                continue;
            for (int r = 0; r < 2 * cells; r += 997)
                EXPECT_EQ(data.row(r).cells, QStringList{QString::number(r + 1)});
            EXPECT_EQ(data.row(2 * cells - 1).cells, QStringList{QString::number(2 * cells)});
        }
    }
}

// A one-cell workbook's parts, as the first entries of a hand-written zip.
QList<QPair<QByteArray, QByteArray>> oneCellParts()
{
    return {{"xl/workbook.xml", kWorkbook},
            {"xl/_rels/workbook.xml.rels", kRels},
            {"xl/worksheets/first.xml",
             sheetBytes(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c></row>)")},
            {"xl/sharedStrings.xml", kStrings}};
}

// Zips whose directories cost libzip more than the budget, or seconds of
// work, before any cap looked at them, or that libzip would read otherwise
// than the check (see HostileZipDirectories), each with a one-cell
// workbook as its first entries: each is refused from its directory alone,
// soon, with the probe's peak within the budget above its resting size.
// The same workbook with an honest directory reads, and so it does behind
// directories that cost libzip much but within the budget
// (CostlyZipDirectories).
TEST(SpreadsheetReader, AZipDirectoryIsCheckedBeforeLibzipReadsIt)
{
    constexpr qint64 kBudgetKb = 256 * 1024; // SheetLimits::maxMemoryBytes
    const QList<QPair<QByteArray, QByteArray>> parts = oneCellParts();
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/hand.xlsx");
    HandZip honest;
    honest.entries = parts.size();
    honest.name = [&](std::int64_t i) { return parts[i].first; };
    honest.data = [&](std::int64_t i) { return parts[i].second; };
    ASSERT_TRUE(WriteHandZip(path, honest));
    QList<SheetRow> rows;
    QString error;
    ASSERT_TRUE(ReadSpreadsheet(path, rows, error)) << qPrintable(error);
    EXPECT_EQ(numbered(rows), (Rows{{1, {"a"}}}));

    for (const HostileZipCase& c : HostileZipDirectories(parts)) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteHandZip(path, c.zip));
        QElapsedTimer clock;
        clock.start();
        const ProbeResult r = probe(path);
        const qint64 took = clock.elapsed();
        ASSERT_GT(r.restKb, 0) << qPrintable(r.output);
        EXPECT_FALSE(r.ok) << qPrintable(r.output);
        EXPECT_EQ(r.reason, c.tooLarge ? QStringLiteral("数据太多，超出内存限制") : QStringLiteral("文件已损坏"))
            << qPrintable(r.output);
        EXPECT_LE(r.peakKb, r.restKb + kBudgetKb) << qPrintable(r.output);
        EXPECT_LT(took, 5000) << qPrintable(r.output);
    }
    for (const CostlyZipCase& c : CostlyZipDirectories(parts)) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteHandZip(path, c.zip));
        const ProbeResult r = probe(path);
        ASSERT_GT(r.restKb, 0) << qPrintable(r.output);
        EXPECT_TRUE(r.ok) << qPrintable(r.output);
        EXPECT_EQ(r.rows, 1) << qPrintable(r.output);
        EXPECT_LE(r.peakKb, r.restKb + kBudgetKb) << qPrintable(r.output);
    }
}

// The one-cell workbook behind 4,092 names of 3,000 bytes that libzip
// files under one hash value (it would compare every two in full: seconds
// of work) is refused from its directory at once, in less than twice the
// time it takes behind names of the same lengths that share no value, in
// one run. The refusal's time is its shortest of three: a busy machine
// only lengthens a probe's start.
TEST(SpreadsheetReader, NamesOfOneHashValueAreRefusedAtOnce)
{
    const QList<QPair<QByteArray, QByteArray>> parts = oneCellParts();
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/names.xlsx");
    qint64 took[2] = {};
    for (const bool control : {true, false}) {
        SCOPED_TRACE(control ? "names of no one value" : "names of one value");
        HandZip zip;
        zip.entries = 4096;
        zip.name = [&](std::int64_t i) {
            return i < parts.size() ? parts[i].first : NameOfOneHashValue(i, 3000, control);
        };
        zip.data = [&](std::int64_t i) { return i < parts.size() ? parts[i].second : QByteArray(); };
        ASSERT_TRUE(WriteHandZip(path, zip));
        ProbeResult r;
        took[control] = std::numeric_limits<qint64>::max();
        for (int run = 0; run < (control ? 1 : 3); ++run) {
            QElapsedTimer clock;
            clock.start();
            r = probe(path);
            took[control] = std::min(took[control], clock.elapsed());
        }
        if (control) {
            EXPECT_TRUE(r.ok) << qPrintable(r.output);
            EXPECT_EQ(r.rows, 1) << qPrintable(r.output);
        } else {
            EXPECT_FALSE(r.ok) << qPrintable(r.output);
            EXPECT_EQ(r.reason, QStringLiteral("文件已损坏")) << qPrintable(r.output);
        }
    }
    EXPECT_LT(took[false], 2 * took[true]);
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
