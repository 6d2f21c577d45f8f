/*
 * Writes rows of text as a one-sheet workbook: BIFF8 records wrapped in a compound file for .xls,
 * or libxlsxwriter for .xlsx. workbookStream builds the globals (fonts, XFs, BOUNDSHEET, shared
 * strings) and then the sheet (column widths, dimensions, one LABELSST per non-empty cell),
 * patching the sheet's offset in once the globals' length is known. compoundFile adds a header, a
 * directory sector, the FAT and the DIFAT. WriteSheetFile picks the format by suffix and renames a
 * temporary file over the target only on success.
 */
#include "data/XlsWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace {

// --- Bytes ------------------------------------------------------------------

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

// Overwrites four bytes that already exist at `at`, little-endian, so the caller must write them
// first, as BOUNDSHEET's placeholder offset is.
void set32(QByteArray& b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

void putUtf16(QByteArray& b, const QString& s)
{
    for (QChar c : s)
        put16(b, c.unicode());
}

// --- BIFF8 records ----------------------------------------------------------

constexpr quint16 kBof = 0x0809, kEof = 0x000A, kCodepage = 0x0042, kWindow1 = 0x003D, kFont = 0x0031,
                  kXf = 0x00E0, kStyle = 0x0293, kBoundSheet = 0x0085, kSst = 0x00FC, kContinue = 0x003C,
                  kColInfo = 0x007D, kDimensions = 0x0200, kWindow2 = 0x023E, kLabelSst = 0x00FD;
// The largest record body.
constexpr int kMaxRecordData = 8224;
// XF of the text cells: built-in number format 49 is "@".
constexpr quint16 kTextXf = 16;
constexpr quint16 kTextFormat = 49;

// A record is its type, its body's length in 16 bits and the body; sst() splits its texts so that
// no body passes kMaxRecordData.
void record(QByteArray& stream, quint16 type, const QByteArray& data)
{
    put16(stream, type);
    put16(stream, quint16(data.size()));
    stream.append(data);
}

QByteArray bof(quint16 kind)
{
    QByteArray d;
    put16(d, 0x0600); // BIFF8
    put16(d, kind);   // 5 workbook globals, 0x10 worksheet
    put16(d, 0x0DBB); // build
    put16(d, 0x07CC); // year
    put32(d, 0);      // file history
    put32(d, 6);      // lowest BIFF version
    return d;
}

QByteArray font()
{
    QByteArray d;
    put16(d, 200);    // 10 pt
    put16(d, 0);      // no attributes
    put16(d, 0x7FFF); // automatic colour
    put16(d, 400);    // normal weight
    put16(d, 0);      // no super/subscript
    d.append(char(0)); // no underline
    d.append(char(0)); // family
    d.append(char(0)); // character set
    d.append(char(0));
    const QString name = QStringLiteral("Arial");
    d.append(char(name.size()));
    d.append(char(1)); // UTF-16
    putUtf16(d, name);
    return d;
}

// `style` marks a style XF. A cell XF with a non-zero format also sets the flag saying it uses its
// own number format, which the text XF relies on.
QByteArray xf(bool style, quint16 format)
{
    QByteArray d;
    put16(d, 0);      // font 0
    put16(d, format);
    put16(d, style ? 0xFFF5 : 0x0001); // locked; a style XF has no parent
    d.append(char(0x20)); // bottom aligned
    d.append(char(0));
    d.append(char(0));
    d.append(char(style || format == 0 ? 0x00 : 0x04)); // the cell's own number format
    put32(d, 0);      // borders
    put32(d, 0);
    put16(d, 0x20C0); // default pattern colours
    return d;
}

// The shared strings: SST and as many CONTINUE records as the texts need. A
// text's header never splits; text split across records goes on after an
// option byte.
void sst(QByteArray& stream, const QStringList& strings, quint32 total)
{
    // Bodies are collected first so that each record's length is known when it is written. The
    // first body starts with the count of all string cells and the count of distinct strings.
    std::vector<std::pair<quint16, QByteArray>> records;
    QByteArray cur;
    put32(cur, total);
    put32(cur, quint32(strings.size()));
    quint16 curType = kSst;
    auto flush = [&] {
        records.emplace_back(curType, cur);
        cur.clear();
        curType = kContinue;
    };
    for (const QString& s : strings) {
        // A text's header is 3 bytes (length and option byte). With 2 more bytes for its first
        // character it must fit, or else a CONTINUE starts, so the header never splits.
        if (cur.size() + 3 + 2 > kMaxRecordData)
            flush();
        put16(cur, quint16(s.size()));
        cur.append(char(1)); // UTF-16
        qsizetype pos = 0;
        // Characters go in as room allows. A 10000-character text that starts right after the
        // 8-byte SST counts puts 4106 characters there ((8224 - 11) / 2), 4111 in the next
        // CONTINUE after its option byte, and the last 1783 in a third record.
        while (pos < s.size()) {
            qsizetype room = (kMaxRecordData - cur.size()) / 2;
            if (room <= 0) {
                flush();
                cur.append(char(1)); // the option byte again
                room = (kMaxRecordData - 1) / 2;
            }
            const qsizetype take = std::min(room, s.size() - pos);
            putUtf16(cur, s.mid(pos, take));
            pos += take;
        }
    }
    flush();
    for (const auto& [type, data] : records)
        record(stream, type, data);
}

QByteArray workbookStream(const QList<QStringList>& rows, const QString& sheetName)
{
    int columns = 0;
    for (const QStringList& r : rows)
        columns = std::max(columns, int(r.size()));

    // Shared strings, each text once.
    QStringList strings;
    QHash<QString, quint32> index;
    // `total` counts every non-empty cell, `strings` holds each distinct text once in first-seen
    // order, and `index` maps a text to its place there for LABELSST.
    quint32 total = 0;
    for (const QStringList& r : rows) {
        for (const QString& cell : r) {
            if (cell.isEmpty())
                continue;
            ++total;
            if (!index.contains(cell)) {
                index.insert(cell, quint32(strings.size()));
                strings << cell;
            }
        }
    }

    QByteArray g;
    record(g, kBof, bof(0x0005));
    {
        QByteArray d;
        put16(d, 1200); // UTF-16
        record(g, kCodepage, d);
    }
    {
        QByteArray d;
        put16(d, 0);
        put16(d, 0);
        put16(d, 0x3000);
        put16(d, 0x1E00);
        put16(d, 0x0038);
        put16(d, 0); // active sheet
        put16(d, 0);
        put16(d, 1); // sheets selected
        put16(d, 600);
        record(g, kWindow1, d);
    }
    // Four fonts: readers count the fifth as font 4, which does not exist.
    for (int i = 0; i < 4; ++i)
        record(g, kFont, font());
    // The 15 style XFs take indexes 0 to 14, so the default cell XF is 15 and the text XF is 16,
    // the kTextXf that COLINFO and every LABELSST name.
    for (int i = 0; i < 15; ++i)
        record(g, kXf, xf(true, 0));
    record(g, kXf, xf(false, 0));
    record(g, kXf, xf(false, kTextFormat));
    {
        QByteArray d;
        put16(d, 0x8000); // built-in style on XF 0
        d.append(char(0)); // "Normal"
        d.append(char(char(0xFF)));
        record(g, kStyle, d);
    }
    // BOUNDSHEET's body starts after the 4-byte record header. Its first field, the sheet's offset
    // in the stream, is patched once the globals end.
    const int boundSheetAt = int(g.size()) + 4;
    {
        QByteArray d;
        put32(d, 0); // the sheet's offset, set below
        d.append(char(0));
        d.append(char(0));
        d.append(char(sheetName.size()));
        d.append(char(1));
        putUtf16(d, sheetName);
        record(g, kBoundSheet, d);
    }
    sst(g, strings, total);
    record(g, kEof, {});

    // The sheet's BOF follows the globals directly, so its offset is their whole length.
    set32(g, boundSheetAt, quint32(g.size()));

    QByteArray s;
    record(s, kBof, bof(0x0010));
    for (int c = 0; c < columns; ++c) {
        // The width is twice the longest text, at least 8 and at most 60, plus 2, in 1/256 of a
        // character: a longest cell of 5 characters gives (10 + 2) * 256 = 3072.
        int longest = 8;
        for (const QStringList& r : rows)
            if (c < r.size())
                longest = std::max(longest, int(std::min<qsizetype>(r.at(c).size() * 2, 60)));
        QByteArray d;
        put16(d, quint16(c));
        put16(d, quint16(c));
        put16(d, quint16((longest + 2) * 256));
        put16(d, kTextXf);
        put16(d, 0);
        put16(d, 0);
        record(s, kColInfo, d);
    }
    {
        QByteArray d;
        put32(d, 0);
        put32(d, quint32(rows.size()));
        put16(d, 0);
        put16(d, quint16(columns));
        put16(d, 0);
        record(s, kDimensions, d);
    }
    // Empty cells get no record and stay blank; every other cell points at its text's index in the
    // SST.
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows.at(r).size(); ++c) {
            const QString& cell = rows.at(r).at(c);
            if (cell.isEmpty())
                continue;
            QByteArray d;
            put16(d, quint16(r));
            put16(d, quint16(c));
            put16(d, kTextXf);
            put32(d, index.value(cell));
            record(s, kLabelSst, d);
        }
    }
    {
        QByteArray d;
        put16(d, 0x06B6); // grid, headers, zeros, selected
        put16(d, 0);
        put16(d, 0);
        put32(d, 64); // header colour (automatic), reserved
        put16(d, 0);
        put16(d, 0);
        put32(d, 0);
        record(s, kWindow2, d);
    }
    record(s, kEof, {});
    return g + s;
}

// --- Compound file ----------------------------------------------------------

constexpr quint32 kFreeSect = 0xFFFFFFFF, kEndOfChain = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD, kDifSect = 0xFFFFFFFC;
constexpr int kSector = 512;
constexpr int kHeaderDifat = 109;

// Fills one 128-byte directory entry. The name goes in as UTF-16 in the first 64 bytes, and its
// byte length counts the terminating zero: "Workbook" gives 18, an empty name 0.
QByteArray dirEntry(const QString& name, quint8 type, quint32 child, quint32 start, quint32 size)
{
    QByteArray d(128, '\0');
    for (int i = 0; i < name.size(); ++i) {
        d[2 * i] = char(name.at(i).unicode() & 0xFF);
        d[2 * i + 1] = char(name.at(i).unicode() >> 8);
    }
    const quint16 nameBytes = name.isEmpty() ? 0 : quint16((name.size() + 1) * 2);
    d[64] = char(nameBytes & 0xFF);
    d[65] = char(nameBytes >> 8);
    d[66] = char(type);
    d[67] = char(type == 0 ? 0 : 1); // black
    set32(d, 68, kFreeSect);         // no siblings
    set32(d, 72, kFreeSect);
    set32(d, 76, child);
    set32(d, 116, start);
    set32(d, 120, size);
    return d;
}

QByteArray compoundFile(QByteArray stream)
{
    // The stream stays out of the mini stream: at least the cut-off size.
    if (stream.size() < 4096)
        stream.append(QByteArray(4096 - stream.size(), '\0'));
    const quint32 streamSize = quint32(stream.size());
    const quint32 streamSectors = quint32((stream.size() + kSector - 1) / kSector);
    // The stream is padded to whole 512-byte sectors: a stream of 5000 bytes takes 10 sectors and
    // is padded to 5120.
    stream.append(QByteArray(int(streamSectors * kSector - stream.size()), '\0'));

    // Sectors: the stream, one directory sector, the FAT, the DIFAT.
    quint32 fat = 1, difat = 0;
    // Each FAT sector lists 128 sectors, the FAT and DIFAT sectors among them. The header holds
    // 109 FAT sector numbers and each DIFAT sector 127, so the counts rise until they cover
    // everything. A 4096-byte stream gives 8 + 1 + 1 = 10 sectors: one FAT sector, no DIFAT.
    for (;;) {
        const quint32 all = streamSectors + 1 + fat + difat;
        const quint32 needFat = (all + 127) / 128;
        const quint32 needDifat = needFat > kHeaderDifat ? (needFat - kHeaderDifat + 126) / 127 : 0;
        if (needFat == fat && needDifat == difat)
            break;
        fat = std::max(fat, needFat);
        difat = std::max(difat, needDifat);
    }
    // Sectors in file order are the stream from 0, the directory, the FAT, then the DIFAT, which
    // is the order of the concatenation at the end.
    const quint32 dirSector = streamSectors;
    const quint32 firstFat = dirSector + 1;
    const quint32 firstDifat = firstFat + fat;

    QByteArray header(kSector, '\0');
    const unsigned char magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    for (int i = 0; i < 8; ++i)
        header[i] = char(magic[i]);
    auto set16 = [&header](int at, quint16 v) {
        header[at] = char(v & 0xFF);
        header[at + 1] = char(v >> 8);
    };
    set16(24, 0x003E);
    set16(26, 0x0003);
    set16(28, 0xFFFE);
    set16(30, 9);
    set16(32, 6);
    set32(header, 44, fat);
    set32(header, 48, dirSector);
    // The 4096 cut-off matches the padding above, so the Workbook stream stays in regular sectors
    // and no mini FAT is written.
    set32(header, 56, 4096);
    set32(header, 60, kEndOfChain);
    set32(header, 64, 0);
    set32(header, 68, difat ? firstDifat : kEndOfChain);
    set32(header, 72, difat);
    for (int i = 0; i < kHeaderDifat; ++i)
        set32(header, 76 + 4 * i, quint32(i) < fat ? firstFat + quint32(i) : kFreeSect);

    QByteArray dir;
    // The root's child is entry 1, the Workbook stream starting at sector 0. The two empty entries
    // fill the 512-byte directory sector.
    dir += dirEntry(QStringLiteral("Root Entry"), 5, 1, kEndOfChain, 0);
    dir += dirEntry(QStringLiteral("Workbook"), 2, kFreeSect, 0, streamSize);
    dir += dirEntry(QString(), 0, kFreeSect, 0, 0);
    dir += dirEntry(QString(), 0, kFreeSect, 0, 0);

    // Each stream sector links to the next and the last one ends the chain. The directory is a
    // one-sector chain, FAT and DIFAT sectors are marked as such, and the remaining entries stay
    // free.
    std::vector<quint32> table(size_t(fat) * 128, kFreeSect);
    for (quint32 i = 0; i < streamSectors; ++i)
        table[i] = i + 1 < streamSectors ? i + 1 : kEndOfChain;
    table[dirSector] = kEndOfChain;
    for (quint32 i = 0; i < fat; ++i)
        table[firstFat + i] = kFatSect;
    for (quint32 i = 0; i < difat; ++i)
        table[firstDifat + i] = kDifSect;
    QByteArray fatBytes;
    for (quint32 v : table)
        put32(fatBytes, v);

    QByteArray difatBytes;
    // FAT sector numbers past the first 109 go, 127 at a time, into DIFAT sectors. The last field
    // of each links to the next DIFAT sector or ends the chain.
    for (quint32 d = 0; d < difat; ++d) {
        for (quint32 i = 0; i < 127; ++i) {
            const quint32 n = kHeaderDifat + d * 127 + i;
            put32(difatBytes, n < fat ? firstFat + n : kFreeSect);
        }
        put32(difatBytes, d + 1 < difat ? firstDifat + d + 1 : kEndOfChain);
    }
    return header + stream + dir + fatBytes + difatBytes;
}

// Refuses more than `maxRows` rows, a row wider than `maxColumns`, or a text longer than
// XlsWriter::kMaxCellChars. It names the first offending row and column, counted from 1, and
// `error` may be null.
bool checkRows(const QList<QStringList>& rows, int maxRows, int maxColumns, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (rows.size() > maxRows)
        return fail(QStringLiteral("too many rows (%1, at most %2)").arg(rows.size()).arg(maxRows));
    for (int r = 0; r < rows.size(); ++r) {
        if (rows.at(r).size() > maxColumns)
            return fail(QStringLiteral("too many columns in row %1 (at most %2)").arg(r + 1).arg(maxColumns));
        for (int c = 0; c < rows.at(r).size(); ++c)
            if (rows.at(r).at(c).size() > XlsWriter::kMaxCellChars)
                return fail(QStringLiteral("the text of row %1, column %2 is longer than %3 characters")
                                .arg(r + 1)
                                .arg(c + 1)
                                .arg(XlsWriter::kMaxCellChars));
    }
    return true;
}

} // namespace

bool XlsWriter::Build(const QList<QStringList>& rows, QByteArray& out, QString* error, const QString& sheetName)
{
    if (!checkRows(rows, kMaxRows, kMaxColumns, error))
        return false;
    out = compoundFile(workbookStream(rows, sheetName.left(31)));
    return true;
}

bool WriteXlsxSheet(const QString& path, const QList<QStringList>& rows, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!checkRows(rows, 1048576, 16384, error))
        return false;
    const QByteArray name = QFile::encodeName(path);
    lxw_workbook* book = workbook_new(name.constData());
    if (!book)
        return fail(QStringLiteral("the workbook could not be made"));
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Sheet1");
    lxw_format* text = workbook_add_format(book);
    format_set_num_format(text, "@");
    lxw_error result = LXW_NO_ERROR;
    if (!sheet)
        result = LXW_ERROR_MEMORY_MALLOC_FAILED;
    for (int r = 0; sheet && result == LXW_NO_ERROR && r < rows.size(); ++r) {
        for (int c = 0; result == LXW_NO_ERROR && c < rows.at(r).size(); ++c) {
            const QString& cell = rows.at(r).at(c);
            if (cell.isEmpty())
                continue;
            result = worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), cell.toUtf8().constData(), text);
        }
    }
    // workbook_close runs even after a failed write, so the workbook is always freed. The first
    // error, from a write or from the close, is the one reported.
    const lxw_error closed = workbook_close(book);
    if (result == LXW_NO_ERROR)
        result = closed;
    if (result != LXW_NO_ERROR)
        return fail(QString::fromUtf8(lxw_strerror(result)));
    return true;
}

bool WriteSheetFile(const QString& path, const QList<QStringList>& rows, QString* error)
{
    const QFileInfo target(path);
    // The temporary file sits hidden in the target's folder with 8 random hex digits, such as
    // ".out.xls.1a2b3c4d.part" for out.xls, so the rename stays within one folder.
    const QString temp = target.absolutePath() + QStringLiteral("/.") + target.fileName()
        + QStringLiteral(".%1.part").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    bool ok = false;
    // Only an "xlsx" suffix, in any case, gives .xlsx; every other name gets BIFF8 .xls bytes.
    if (target.suffix().compare(QLatin1String("xlsx"), Qt::CaseInsensitive) == 0) {
        ok = WriteXlsxSheet(temp, rows, error);
    } else {
        QByteArray bytes;
        ok = XlsWriter::Build(rows, bytes, error);
        if (ok) {
            QFile f(temp);
            ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
            if (!ok && error)
                *error = f.errorString();
        }
    }
    if (ok) {
        std::error_code ec;
        std::filesystem::rename(std::filesystem::path(QFile::encodeName(temp).toStdString()),
                                std::filesystem::path(QFile::encodeName(target.absoluteFilePath()).toStdString()), ec);
        if (ec) {
            ok = false;
            if (error)
                *error = QString::fromLocal8Bit(ec.message().c_str());
        }
    }
    // On any failure the temporary file is removed, and the target stays as it was.
    if (!ok)
        QFile::remove(temp);
    return ok;
}
