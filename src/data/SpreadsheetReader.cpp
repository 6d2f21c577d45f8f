#include "data/SpreadsheetReader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QStringDecoder>

#include <cstring>
#include <string_view>

#include <cmath>
#include <iconv.h>

#include <freexl.h>
#include <pugixml.hpp>
#include <zip.h>

namespace {

const QByteArray kCfbMagic = QByteArray::fromHex("D0CF11E0A1B11AE1");
const QByteArray kZipMagic("PK\x03\x04", 4);

void trimRow(QStringList& cells)
{
    while (!cells.isEmpty() && cells.last().isEmpty())
        cells.removeLast();
}

// --- .xls -----------------------------------------------------------------

QString freexlError(int rc)
{
    switch (rc) {
    case FREEXL_CRAFTED_FILE:
        return QStringLiteral("severely damaged workbook");
    case FREEXL_INSUFFICIENT_MEMORY:
        return QStringLiteral("out of memory");
    case FREEXL_FILE_NOT_FOUND:
        return QStringLiteral("file not found");
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
        return QStringLiteral("no workbook stream in the file");
    default:
        return QStringLiteral("damaged workbook (FreeXL error %1)").arg(rc);
    }
}

bool readXls(const QString& path, QList<SheetRow>& rows, QString& error, const SheetLimits& limits)
{
    const void* handle = nullptr;
    const int rc = freexl_open(QFile::encodeName(path).constData(), &handle);
    if (rc != FREEXL_OK) {
        if (handle)
            freexl_close(handle);
        error = freexlError(rc);
        return false;
    }
    struct Closer {
        const void* h;
        ~Closer() { freexl_close(h); }
    } closer{handle};
    unsigned int info = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED) {
        error = QStringLiteral("the workbook is protected");
        return false;
    }
    unsigned int sheets = 0;
    int sheetRc = freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets);
    if (sheetRc == FREEXL_OK && sheets >= 1)
        sheetRc = freexl_select_active_worksheet(handle, 0);
    if (sheetRc != FREEXL_OK || sheets < 1) {
        error = sheets < 1 ? QStringLiteral("the workbook has no sheet") : freexlError(sheetRc);
        return false;
    }
    unsigned int rowCount = 0;
    unsigned short columnCount = 0;
    if (freexl_worksheet_dimensions(handle, &rowCount, &columnCount) != FREEXL_OK) {
        error = QStringLiteral("damaged sheet");
        return false;
    }
    if (rowCount > unsigned(limits.maxRows) || columnCount > limits.maxColumns) {
        error = QStringLiteral("the sheet is too large");
        return false;
    }
    for (unsigned int r = 0; r < rowCount; ++r) {
        QStringList cells;
        for (unsigned short c = 0; c < columnCount; ++c) {
            FreeXL_CellValue cell;
            if (freexl_get_cell_value(handle, r, c, &cell) != FREEXL_OK) {
                cells << QString();
                continue;
            }
            switch (cell.type) {
            case FREEXL_CELL_INT:
                cells << QString::number(cell.value.int_value);
                break;
            case FREEXL_CELL_DOUBLE:
                cells << SpreadsheetNumberText(cell.value.double_value);
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
                cells << QString::fromUtf8(cell.value.text_value);
                break;
            default:
                cells << QString();
            }
        }
        trimRow(cells);
        if (!cells.isEmpty())
            rows.append(SheetRow{int(r) + 1, cells});
    }
    return true;
}

// --- .xlsx ----------------------------------------------------------------

struct ZipReader {
    zip_t* zip = nullptr;
    ~ZipReader()
    {
        if (zip)
            zip_discard(zip);
    }

    // A part's bytes; false when missing, too large or damaged.
    bool part(const QString& name, qint64 cap, QByteArray& out, QString& error) const
    {
        const QByteArray n = name.toUtf8();
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(zip, n.constData(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            error = QStringLiteral("part %1 missing").arg(name);
            return false;
        }
        if (st.size > zip_uint64_t(cap)) {
            error = QStringLiteral("part %1 too large").arg(name);
            return false;
        }
        zip_file_t* f = zip_fopen(zip, n.constData(), 0);
        if (!f) {
            error = QStringLiteral("part %1 unreadable").arg(name);
            return false;
        }
        out.resize(qsizetype(st.size));
        zip_int64_t got = 0;
        while (got < zip_int64_t(st.size)) {
            const zip_int64_t r = zip_fread(f, out.data() + got, st.size - zip_uint64_t(got));
            if (r <= 0)
                break;
            got += r;
        }
        char extra;
        const bool longer = got == zip_int64_t(st.size) && zip_fread(f, &extra, 1) > 0;
        zip_fclose(f);
        if (got != zip_int64_t(st.size) || longer) {
            error = QStringLiteral("part %1 damaged").arg(name);
            return false;
        }
        return true;
    }
};

bool parseXml(const QByteArray& bytes, pugi::xml_document& doc, const QString& name, QString& error)
{
    // No parse_doctype: a DTD is skipped, its entities never expanded.
    const pugi::xml_parse_result r = doc.load_buffer(bytes.constData(), size_t(bytes.size()),
                                                     pugi::parse_default & ~pugi::parse_doctype);
    if (!r) {
        error = QStringLiteral("part %1: %2").arg(name, QString::fromUtf8(r.description()));
        return false;
    }
    return true;
}

// The local name of an element ("x:sheet" gives "sheet").
const char* localName(const pugi::xml_node& node)
{
    const char* name = node.name();
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

pugi::xml_node child(const pugi::xml_node& node, const char* name)
{
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && std::strcmp(localName(c), name) == 0)
            return c;
    return {};
}

// The text of a string item: its <t>, or the <t> of its runs (phonetic
// runs <rPh> left out).
QString stringItem(const pugi::xml_node& si)
{
    QString text;
    for (pugi::xml_node c = si.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        const char* n = localName(c);
        if (std::strcmp(n, "t") == 0)
            text += QString::fromUtf8(c.text().get());
        else if (std::strcmp(n, "r") == 0) {
            if (pugi::xml_node t = child(c, "t"))
                text += QString::fromUtf8(t.text().get());
        }
    }
    return text;
}

// "E12" gives column 4 and row 12 (both checked against the caps).
bool cellReference(const char* ref, int& column, int& row, const SheetLimits& limits)
{
    column = 0;
    row = 0;
    const char* p = ref;
    int letters = 0;
    while (*p >= 'A' && *p <= 'Z') {
        column = column * 26 + (*p - 'A' + 1);
        ++p;
        if (++letters > 3)
            return false;
    }
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        row = row * 10 + (*p - '0');
        ++p;
        if (++digits > 7)
            return false;
    }
    if (*p || letters == 0 || digits == 0 || column > limits.maxColumns || row < 1 || row > limits.maxRows)
        return false;
    --column;
    return true;
}

QString resolveTarget(const QString& target)
{
    if (target.startsWith(QLatin1Char('/')))
        return target.mid(1);
    return QStringLiteral("xl/") + target;
}

bool readXlsx(const QString& path, QList<SheetRow>& rows, QString& error, const SheetLimits& limits)
{
    ZipReader z;
    int zerr = 0;
    z.zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
    if (!z.zip) {
        error = QStringLiteral("damaged workbook (not a readable zip)");
        return false;
    }
    QByteArray bytes;
    pugi::xml_document workbook;
    if (!z.part(QStringLiteral("xl/workbook.xml"), limits.maxPartBytes, bytes, error)
        || !parseXml(bytes, workbook, QStringLiteral("workbook"), error))
        return false;
    pugi::xml_node sheets = child(child(workbook, "workbook"), "sheets");
    pugi::xml_node sheet = child(sheets, "sheet");
    if (!sheet) {
        error = QStringLiteral("the workbook has no sheet");
        return false;
    }
    QString relId;
    for (pugi::xml_attribute a = sheet.first_attribute(); a; a = a.next_attribute()) {
        const char* n = a.name();
        const char* colon = std::strrchr(n, ':');
        if (colon && std::strcmp(colon + 1, "id") == 0)
            relId = QString::fromUtf8(a.value());
    }
    pugi::xml_document rels;
    if (!z.part(QStringLiteral("xl/_rels/workbook.xml.rels"), limits.maxPartBytes, bytes, error)
        || !parseXml(bytes, rels, QStringLiteral("relationships"), error))
        return false;
    QString sheetPart;
    QString stringsPart;
    for (pugi::xml_node r = child(rels, "Relationships").first_child(); r; r = r.next_sibling()) {
        const QString type = QString::fromUtf8(r.attribute("Type").value());
        const QString target = QString::fromUtf8(r.attribute("Target").value());
        if (QString::fromUtf8(r.attribute("Id").value()) == relId)
            sheetPart = resolveTarget(target);
        if (type.endsWith(QLatin1String("/sharedStrings")))
            stringsPart = resolveTarget(target);
    }
    if (sheetPart.isEmpty()) {
        error = QStringLiteral("the first sheet's part is not named");
        return false;
    }

    QStringList strings;
    if (!stringsPart.isEmpty()) {
        pugi::xml_document sst;
        if (!z.part(stringsPart, limits.maxPartBytes, bytes, error)
            || !parseXml(bytes, sst, QStringLiteral("shared strings"), error))
            return false;
        for (pugi::xml_node si = child(sst, "sst").first_child(); si; si = si.next_sibling())
            if (si.type() == pugi::node_element && std::strcmp(localName(si), "si") == 0)
                strings << stringItem(si);
    }

    pugi::xml_document ws;
    if (!z.part(sheetPart, limits.maxPartBytes, bytes, error) || !parseXml(bytes, ws, QStringLiteral("sheet"), error))
        return false;
    bytes.clear();
    QMap<int, QMap<int, QString>> cells;
    int nextRow = 1;
    for (pugi::xml_node row = child(child(ws, "worksheet"), "sheetData").first_child(); row;
         row = row.next_sibling()) {
        if (row.type() != pugi::node_element || std::strcmp(localName(row), "row") != 0)
            continue;
        int rowNumber = row.attribute("r").as_int(nextRow);
        if (rowNumber < 1 || rowNumber > limits.maxRows) {
            error = QStringLiteral("row number out of range");
            return false;
        }
        nextRow = rowNumber + 1;
        int nextColumn = 0;
        for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element || std::strcmp(localName(c), "c") != 0)
                continue;
            int column = nextColumn;
            int cellRow = rowNumber;
            if (const pugi::xml_attribute r = c.attribute("r")) {
                if (!cellReference(r.value(), column, cellRow, limits)) {
                    error = QStringLiteral("bad cell reference %1").arg(QString::fromUtf8(r.value()));
                    return false;
                }
            }
            if (column >= limits.maxColumns) {
                error = QStringLiteral("too many columns");
                return false;
            }
            nextColumn = column + 1;
            const std::string_view type = c.attribute("t").value();
            const pugi::xml_node v = child(c, "v");
            QString text;
            if (type == "s") {
                bool ok = false;
                const int index = QString::fromUtf8(v.text().get()).trimmed().toInt(&ok);
                if (!ok || index < 0 || index >= strings.size()) {
                    error = QStringLiteral("bad shared-string index in row %1").arg(cellRow);
                    return false;
                }
                text = strings.at(index);
            } else if (type == "inlineStr") {
                text = stringItem(child(c, "is"));
            } else if (type == "str" || type == "e" || type == "d") {
                text = QString::fromUtf8(v.text().get());
            } else if (type == "b") {
                text = std::string_view(v.text().get()) == "1" ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
                if (!v)
                    text.clear();
            } else if (v) {
                bool ok = false;
                const double d = QString::fromUtf8(v.text().get()).trimmed().toDouble(&ok);
                text = ok ? SpreadsheetNumberText(d) : QString::fromUtf8(v.text().get());
            }
            if (!text.isEmpty())
                cells[cellRow][column] = text;
        }
    }
    for (auto r = cells.cbegin(); r != cells.cend(); ++r) {
        QStringList list;
        for (auto c = r.value().cbegin(); c != r.value().cend(); ++c) {
            while (list.size() < c.key())
                list << QString();
            list << c.value();
        }
        rows.append(SheetRow{r.key(), list});
    }
    return true;
}

// --- CSV ------------------------------------------------------------------

bool decodeGb18030(const QByteArray& bytes, QString& out)
{
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == iconv_t(-1))
        return false;
    QByteArray result(bytes.size() * 2 + 16, Qt::Uninitialized);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char* outp = result.data();
    size_t outLeft = size_t(result.size());
    const size_t rc = iconv(cd, &in, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (rc == size_t(-1))
        return false;
    result.truncate(result.size() - qsizetype(outLeft));
    out = QString::fromUtf8(result);
    return true;
}

} // namespace

QString SpreadsheetNumberText(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', 15);
}

bool ParseCsv(const QByteArray& bytesIn, QList<SheetRow>& rows, QString& error, const SheetLimits& limits)
{
    QByteArray bytes = bytesIn;
    if (bytes.contains('\0')) {
        error = QStringLiteral("not a text file (NUL byte)");
        return false;
    }
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
    } else {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8(bytes);
        if (utf8.hasError() && !decodeGb18030(bytes, text)) {
            error = QStringLiteral("the text is neither UTF-8 nor GB18030");
            return false;
        }
    }
    QStringList cells;
    QString field;
    bool quoted = false;
    bool wasQuoted = false;
    int rowNumber = 1;
    int quoteStartRow = 0;
    auto endField = [&] {
        cells << field;
        field.clear();
        wasQuoted = false;
    };
    auto endRow = [&]() -> bool {
        endField();
        trimRow(cells);
        if (cells.size() > limits.maxColumns) {
            error = QStringLiteral("too many columns in row %1").arg(rowNumber);
            return false;
        }
        if (!cells.isEmpty())
            rows.append(SheetRow{rowNumber, cells});
        cells.clear();
        if (++rowNumber > limits.maxRows + 1) {
            error = QStringLiteral("too many rows");
            return false;
        }
        return true;
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                    field += QLatin1Char('"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"') && field.isEmpty() && !wasQuoted) {
            quoted = true;
            wasQuoted = true;
            quoteStartRow = rowNumber;
        } else if (c == QLatin1Char(',')) {
            endField();
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            if (!endRow())
                return false;
        } else {
            field += c;
        }
    }
    if (quoted) {
        error = QStringLiteral("a quote opened in row %1 is never closed").arg(quoteStartRow);
        return false;
    }
    if (!field.isEmpty() || !cells.isEmpty() || wasQuoted)
        return endRow();
    return true;
}

bool ReadSpreadsheet(const QString& path, QList<SheetRow>& rows, QString& error, const SheetLimits& limits)
{
    rows.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot open the file");
        return false;
    }
    if (file.size() > limits.maxFileBytes) {
        error = QStringLiteral("the file is too large");
        return false;
    }
    const QByteArray head = file.peek(8);
    bool ok = false;
    if (head.startsWith(kCfbMagic)) {
        file.close();
        ok = readXls(path, rows, error, limits);
    } else if (head.startsWith(kZipMagic)) {
        file.close();
        ok = readXlsx(path, rows, error, limits);
    } else if (head.isEmpty()) {
        error = QStringLiteral("the file is empty");
    } else if (path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)) {
        ok = ParseCsv(file.readAll(), rows, error, limits);
    } else {
        error = QStringLiteral("not a spreadsheet");
    }
    if (!ok)
        rows.clear();
    return ok;
}
