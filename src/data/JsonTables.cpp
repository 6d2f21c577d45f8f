#include "data/JsonTables.h"

#include "data/JsonWriter.h"
#include "core/Logger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QStringEncoder>

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Field specifications

bool ParseFieldSpec(const QString& spec, std::vector<FieldDef>& fields, QString* error)
{
    std::vector<FieldDef> result;
    const QStringList items = spec.split(QLatin1Char(';'));
    result.reserve(size_t(items.size()));
    for (const QString& rawItem : items) {
        const QString item = rawItem.trimmed();
        if (item.isEmpty())
            continue;
        const QStringList parts = item.split(QLatin1Char(':'));
        FieldDef def;
        def.name = parts[0].trimmed();
        def.type = FieldType::String;
        def.size = 255;
        if (def.name.isEmpty()) {
            if (error)
                *error = QStringLiteral("column without a name in \"%1\"").arg(item);
            return false;
        }
        const QString type = parts.size() > 1 ? parts[1].trimmed().toUpper() : QString();
        if (!type.contains(QLatin1Char('('))) {
            if (type == QLatin1String("S") || type == QLatin1String("C")) {
                const QString size = parts.size() > 2 ? parts[2].trimmed() : QString();
                if (!size.isEmpty()) {
                    bool digitsOnly = true;
                    for (QChar c : size)
                        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
                    bool ok = false;
                    const int n = digitsOnly ? size.toInt(&ok, 10) : 0;
                    if (!ok) {
                        if (error)
                            *error = QStringLiteral("size \"%1\" of column \"%2\" is no number").arg(size, def.name);
                        return false;
                    }
                    def.size = n;
                }
            } else if (type == QLatin1String("I")) {
                def.type = FieldType::Integer;
            } else if (type == QLatin1String("F")) {
                def.type = FieldType::Float;
            } else if (type == QLatin1String("T")) {
                def.type = FieldType::Memo;
            } else if (type == QLatin1String("B")) {
                def.type = FieldType::Boolean;
            } else if (type == QLatin1String("G")) {
                def.type = FieldType::Blob;
            }
            if (def.type != FieldType::String)
                def.size = 0;
        }
        // A table holds one column of a name (case ignored): later ones are left out.
        const bool taken = std::any_of(result.begin(), result.end(), [&](const FieldDef& f) {
            return f.name.compare(def.name, Qt::CaseInsensitive) == 0;
        });
        if (!taken)
            result.push_back(std::move(def));
    }
    fields = std::move(result);
    return true;
}

bool DefineFieldsFromSpec(MemTable& t, const QString& spec, QString* error)
{
    std::vector<FieldDef> fields;
    if (!ParseFieldSpec(spec, fields, error))
        return false;
    for (const FieldDef& f : fields)
        t.AddField(f);
    return true;
}

bool RebuildDataSet(MemTable& t, const QString& spec)
{
    std::vector<FieldDef> fields;
    if (!ParseFieldSpec(spec, fields))
        return false;
    t.SetFiltered(false);
    t.ClearIndex();
    t.ClearFields();
    for (const FieldDef& f : fields)
        t.AddField(f);
    return true;
}

void SetPrimaryIndex(MemTable& t, const QString& fields)
{
    t.SetPrimaryIndex(fields);
}

// Copying rows

namespace {

struct ColumnPair {
    int src;
    int dst;
};

std::vector<ColumnPair> matchColumns(const MemTable& src, const MemTable& dst)
{
    std::vector<ColumnPair> pairs;
    const auto& fields = src.Fields();
    for (int i = 0; i < int(fields.size()); ++i) {
        const int d = dst.FieldIndex(fields[size_t(i)].name);
        if (d >= 0)
            pairs.push_back({i, d});
    }
    return pairs;
}

bool isText(FieldType t)
{
    return t == FieldType::String || t == FieldType::Memo;
}

void copyCell(const MemField& from, MemField& to)
{
    const FieldType tt = to.type();
    if (from.IsNull()) {
        to.Clear();
        return;
    }
    if (isText(tt)) {
        to.SetString(from.AsString());
        return;
    }
    if (tt == FieldType::Blob) {
        to.SetBytes(from.AsBytes());
        return;
    }
    switch (from.type()) { // numbers and Booleans go over as values, the table converts them
    case FieldType::Integer: to.SetInteger(from.AsInteger()); return;
    case FieldType::Float: to.SetFloat(from.AsFloat()); return;
    case FieldType::Boolean: to.SetBoolean(from.AsBoolean()); return;
    default: break;
    }
    const QString text = from.AsString();
    if (text.isEmpty() || !to.SetText(text))
        to.Clear();
}

void copyRow(MemTable& src, MemTable& dst, const std::vector<ColumnPair>& pairs, bool append)
{
    if (append)
        dst.Append();
    for (const ColumnPair& p : pairs) {
        const MemField from = src.Field(p.src);
        MemField to = dst.Field(p.dst);
        copyCell(from, to);
    }
    if (append)
        dst.Post();
}

} // namespace

void CopyRecordFields(MemTable& src, MemTable& dst, bool append)
{
    copyRow(src, dst, matchColumns(src, dst), append);
}

void CopyAllRecords(MemTable& src, MemTable& dst)
{
    if (&src == &dst) { // read from a copy, or the appended rows would be read again
        MemTable copy(src);
        CopyAllRecords(copy, dst);
        return;
    }
    const std::vector<ColumnPair> pairs = matchColumns(src, dst);
    for (src.First(); !src.Eof(); src.Next())
        copyRow(src, dst, pairs, true);
}

// JSON to table

namespace {

const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");
const QString kNull = QStringLiteral("null");

// A whole double as an integer when Qt would read it as one (whole and in
// the range of qint64), else the shortest C-locale form.
QString doubleText(double d)
{
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d)
        return QString::number(qint64(d));
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// The text of one member value read by Qt.
QString memberText(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        // Qt keeps integers that fit in qint64 exact; toInteger gives them
        // back without a trip through double (0 also stands for "not whole").
        const qint64 n = v.toInteger();
        const double d = v.toDouble();
        return (n != 0 || d == 0) ? QString::number(n) : doubleText(d);
    }
    case QJsonValue::Bool:
        return v.toBool() ? kTrue : kFalse;
    case QJsonValue::Null:
        return kNull;
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
        break;
    }
    return QString();
}

bool isNullWord(const QString& s)
{
    return s.size() == 4 && s.compare(kNull, Qt::CaseInsensitive) == 0;
}

// The cell a member text gives in a column of `type`; nullopt when it is no
// valid value of a numeric column. `text` may be changed.
std::optional<MemCell> cellOf(FieldType type, QString& text)
{
    switch (type) {
    case FieldType::Boolean:
        return MemCell(text == QLatin1String("1") || text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0);
    case FieldType::Integer: {
        if (text.isEmpty() || isNullWord(text))
            return MemCell(qint32(0));
        bool ok = false;
        const qint32 n = text.toInt(&ok, 10);
        if (!ok)
            return std::nullopt;
        return MemCell(n);
    }
    case FieldType::Float: {
        if (text.isEmpty() || isNullWord(text))
            return MemCell(0.0);
        bool ok = false;
        const double d = text.toDouble(&ok);
        if (!ok || !std::isfinite(d))
            return std::nullopt;
        return MemCell(d);
    }
    case FieldType::String:
    case FieldType::Memo:
        if (isNullWord(text))
            return MemCell(QString());
        if (text.contains(QLatin1Char('<')))
            text.replace(QLatin1String("</br>"), QLatin1String("\r\n"), Qt::CaseInsensitive);
        return MemCell(std::move(text));
    case FieldType::Blob:
        return MemCell(text.toUtf8());
    }
    return std::nullopt;
}

// Collects the rows of one conversion in a table of its own: the members of
// a row become the cells of their columns, then the row is stored at once.
class TableBuilder {
public:
    explicit TableBuilder(const std::vector<FieldDef>& fields)
        : fields_(fields), bad_(fields.size()), last_(fields.size())
    {
        for (const FieldDef& f : fields) {
            table_.AddField(f);
            QString missing; // a missing member counts as ""
            defaults_.push_back(*cellOf(f.type, missing));
        }
        row_ = defaults_;
    }

    // The column of a member (exact name; the first column of a name), -1
    // when there is none.
    int column(QStringView key) const
    {
        for (int i = 0; i < int(fields_.size()); ++i) {
            if (fields_[size_t(i)].name == key)
                return i;
        }
        return -1;
    }

    // The same for a UTF-8 name. Rows mostly repeat the members of the row
    // before in the same order, so the answer for each member position is
    // kept and only checked against the next row's key.
    int column(std::string_view utf8Key, int memberPos)
    {
        if (memberPos < int(known_.size()) && known_[size_t(memberPos)].key == utf8Key)
            return known_[size_t(memberPos)].col;
        const int col = column(QString::fromUtf8(utf8Key.data(), qsizetype(utf8Key.size())));
        if (memberPos >= int(known_.size()))
            known_.resize(size_t(memberPos) + 1);
        known_[size_t(memberPos)] = {std::string(utf8Key), col};
        return col;
    }

    // The text of a member of the row being read; a later member of the same
    // name replaces it.
    void setText(int col, QString text)
    {
        if (std::optional<MemCell> cell = cellOf(fields_[size_t(col)].type, text)) {
            row_[size_t(col)] = std::move(*cell);
            bad_[size_t(col)].reset();
        } else {
            bad_[size_t(col)] = std::move(text);
        }
    }

    // A string member as UTF-8 (escapes resolved). A text column shares the
    // cell of the row before when the bytes are the same (folder and plate
    // names and numbers, dates), which saves memory as well as time.
    void setUtf8(int col, std::string_view utf8)
    {
        const FieldType type = fields_[size_t(col)].type;
        if (type != FieldType::String && type != FieldType::Memo) {
            setText(col, QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
            return;
        }
        Last& last = last_[size_t(col)];
        if (!last.set || last.utf8 != utf8) {
            QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
            last.cell = *cellOf(type, text);
            last.utf8.assign(utf8);
            last.set = true;
        }
        row_[size_t(col)] = last.cell;
        bad_[size_t(col)].reset();
    }

    // An integer member.
    void setInteger(int col, qint64 n)
    {
        if (fields_[size_t(col)].type == FieldType::Integer && n >= std::numeric_limits<qint32>::min()
            && n <= std::numeric_limits<qint32>::max()) {
            row_[size_t(col)] = MemCell(qint32(n));
            bad_[size_t(col)].reset();
        } else {
            setText(col, QString::number(n));
        }
    }

    // Stores the row and starts the next one. After a value that does not
    // fit its column nothing more is stored.
    void commitRow()
    {
        for (size_t col = 0; col < fields_.size() && !failed_; ++col) {
            if (bad_[col]) {
                failed_ = true;
                WriteDebugLog(QStringLiteral("JSON: \"%1\" is no value of column %2 in row %3")
                                  .arg(bad_[col]->left(100), fields_[col].name)
                                  .arg(table_.TotalRowCount() + 1));
            }
        }
        if (!failed_)
            table_.AppendRow(std::exchange(row_, defaults_));
        else
            row_ = defaults_;
        for (std::optional<QString>& bad : bad_)
            bad.reset();
    }

    bool failed() const { return failed_; }

    // The target gets the rows; false (target unchanged) after a failure.
    bool finish(MemTable& target)
    {
        if (failed_)
            return false;
        target.AssignData(table_);
        return true;
    }

private:
    struct Known {
        std::string key;
        int col = -1;
    };
    struct Last {
        bool set = false;
        std::string utf8;
        MemCell cell;
    };
    const std::vector<FieldDef>& fields_;
    MemTable table_;
    std::vector<MemCell> defaults_;          // the cells of missing members
    std::vector<MemCell> row_;               // the row being read
    std::vector<std::optional<QString>> bad_; // texts that are no value of their column, by column
    std::vector<Last> last_;                 // the last string member of each text column
    std::vector<Known> known_;
    bool failed_ = false;
};

// JSON text as the table stores it. Member values that are strings become
// their text; every other value is written as compact JSON the way Qt's
// writer puts it (object members ordered by name, the last of duplicate
// names, strings escaped as Qt does, numbers as doubleText gives them) with
// one difference: an integer beyond 64 bits keeps the digits it was written
// with, inside nested values as well.

void appendQuoted(QString& out, QStringView s)
{
    out += QLatin1Char('"');
    JsonWriter::appendEscaped(out, s);
    out += QLatin1Char('"');
}

// Object members as compact JSON: ordered by name (UTF-16 order, as Qt
// keeps them), of duplicate names the last one.
struct MemberText {
    QString key;
    QString value;
};

void appendObject(QString& out, std::vector<MemberText>& members)
{
    std::stable_sort(members.begin(), members.end(), [](const MemberText& a, const MemberText& b) { return a.key < b.key; });
    out += QLatin1Char('{');
    bool first = true;
    for (size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].key == members[i].key)
            continue; // a later member of the same name counts
        if (!first)
            out += QLatin1Char(',');
        first = false;
        appendQuoted(out, members[i].key);
        out += QLatin1Char(':');
        out += members[i].value;
    }
    out += QLatin1Char('}');
}

// The text of a number token of valid JSON syntax; false when it is out of
// the range of a double (1e400, and an underflow such as 1e-400, which Qt
// refuses as well).
bool numberText(std::string_view token, QString& out)
{
    const bool integer = token.find_first_of(".eE") == std::string_view::npos;
    if (integer) {
        qint64 n = 0;
        const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), n);
        if (ec == std::errc() && end == token.data() + token.size())
            out = QString::number(n); // "-0" gives "0"
        else
            out = QString::fromLatin1(token.data(), qsizetype(token.size())); // beyond 64 bits: the digits as written
        return true;
    }
    double d = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
    if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(d))
        return false;
    out = doubleText(d);
    return true;
}

// Reading with simdjson, into a tree of its own, several times faster than
// the strict reader below. Whatever simdjson refuses (a byte-order mark,
// integers beyond 64 bits, escaped lone surrogates, nesting deeper than
// kMaxDepth, but also every text that is not JSON) goes to the strict
// reader, and so does a fraction that comes out as zero: simdjson reads
// "0.0" and the underflow "1e-400" alike.
namespace sj = simdjson::dom;

constexpr size_t kMaxDepth = 512;
// The strict reader's nesting limit, the one of Qt's parser.
constexpr int kStrictMaxDepth = 1024;
// The parser's buffers stay for the next conversion on the same thread, up
// to this size of text; after a larger one (a long text that is not read in
// pieces, see kPieceUnits; its buffers take nearly twice its size) they are
// given back.
constexpr size_t kKeptCapacity = size_t(8) << 20;

sj::parser& threadParser()
{
    thread_local sj::parser parser;
    return parser;
}

// Whether the value holds a number that simdjson read as 0.0 (see above).
bool holdsFractionalZero(sj::element v)
{
    switch (v.type()) {
    case sj::element_type::DOUBLE:
        return v.get_double().value_unsafe() == 0;
    case sj::element_type::ARRAY: {
        const sj::array items = v.get_array().value_unsafe();
        return std::any_of(items.begin(), items.end(), holdsFractionalZero);
    }
    case sj::element_type::OBJECT: {
        const sj::object members = v.get_object().value_unsafe();
        return std::any_of(members.begin(), members.end(), [](const sj::key_value_pair& m) { return holdsFractionalZero(m.value); });
    }
    default:
        return false;
    }
}

QString fromUtf8(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Compact JSON of a value without fractional zeros.
void appendCompact(QString& out, sj::element v)
{
    switch (v.type()) {
    case sj::element_type::STRING:
        appendQuoted(out, fromUtf8(v.get_string().value_unsafe()));
        return;
    case sj::element_type::INT64:
        out += QString::number(v.get_int64().value_unsafe());
        return;
    case sj::element_type::UINT64:
        out += QString::number(v.get_uint64().value_unsafe());
        return;
    case sj::element_type::DOUBLE:
        out += doubleText(v.get_double().value_unsafe());
        return;
    case sj::element_type::BOOL:
        out += v.get_bool().value_unsafe() ? kTrue : kFalse;
        return;
    case sj::element_type::NULL_VALUE:
        out += kNull;
        return;
    case sj::element_type::ARRAY: {
        out += QLatin1Char('[');
        bool first = true;
        const sj::array items = v.get_array().value_unsafe();
        for (sj::element item : items) {
            if (!first)
                out += QLatin1Char(',');
            first = false;
            appendCompact(out, item);
        }
        out += QLatin1Char(']');
        return;
    }
    case sj::element_type::OBJECT: {
        std::vector<MemberText> members;
        const sj::object object = v.get_object().value_unsafe();
        for (const sj::key_value_pair m : object) {
            members.push_back({fromUtf8(m.key), QString()});
            appendCompact(members.back().value, m.value);
        }
        appendObject(out, members);
        return;
    }
    }
}

// The text of a member value; false when the text must go to the strict reader.
bool valueText(sj::element v, QString& out)
{
    switch (v.type()) {
    case sj::element_type::STRING:
        out = fromUtf8(v.get_string().value_unsafe());
        return true;
    case sj::element_type::INT64:
        out = QString::number(v.get_int64().value_unsafe());
        return true;
    case sj::element_type::UINT64:
        out = QString::number(v.get_uint64().value_unsafe());
        return true;
    case sj::element_type::DOUBLE: {
        const double d = v.get_double().value_unsafe();
        if (d == 0)
            return false;
        out = doubleText(d);
        return true;
    }
    case sj::element_type::BOOL:
        out = v.get_bool().value_unsafe() ? kTrue : kFalse;
        return true;
    case sj::element_type::NULL_VALUE:
        out = kNull;
        return true;
    case sj::element_type::ARRAY:
    case sj::element_type::OBJECT:
        if (holdsFractionalZero(v))
            return false;
        out.clear();
        appendCompact(out, v);
        return true;
    }
    return false;
}

// A member value into column `col` of the row being read; false when the
// text must go to the strict reader.
bool storeValue(sj::element v, TableBuilder& builder, int col)
{
    switch (v.type()) {
    case sj::element_type::STRING:
        builder.setUtf8(col, v.get_string().value_unsafe());
        return true;
    case sj::element_type::INT64:
        builder.setInteger(col, v.get_int64().value_unsafe());
        return true;
    default: {
        QString text;
        if (!valueText(v, text))
            return false;
        builder.setText(col, std::move(text));
        return true;
    }
    }
}

bool readRow(sj::object row, TableBuilder& builder)
{
    int pos = 0;
    for (const sj::key_value_pair m : row) {
        const int col = builder.column(m.key, pos++);
        // After a failed row the values are still checked: the text may yet be one for the strict reader.
        const bool ok = col >= 0 && !builder.failed() ? storeValue(m.value, builder, col) : !holdsFractionalZero(m.value);
        if (!ok)
            return false;
    }
    builder.commitRow();
    return true;
}

enum class Outcome { Rows, EmptyArray, Invalid, LeftToStrictReader };

// `utf8` is followed by simdjson::SIMDJSON_PADDING readable bytes.
Outcome readRows(const char* utf8, size_t size, TableBuilder& builder)
{
    sj::parser& parser = threadParser();
    if (parser.max_depth() != kMaxDepth && parser.allocate(size, kMaxDepth) != simdjson::SUCCESS)
        return Outcome::LeftToStrictReader;
    sj::element root;
    if (parser.parse(utf8, size, false).get(root) != simdjson::SUCCESS)
        return Outcome::LeftToStrictReader;
    switch (root.type()) {
    case sj::element_type::OBJECT:
        return readRow(root.get_object().value_unsafe(), builder) ? Outcome::Rows : Outcome::LeftToStrictReader;
    case sj::element_type::ARRAY: {
        const sj::array rows = root.get_array().value_unsafe();
        if (rows.begin() == rows.end())
            return Outcome::EmptyArray;
        for (sj::element e : rows) {
            // Only objects make rows; the others are skipped.
            const bool ok = e.type() == sj::element_type::OBJECT ? readRow(e.get_object().value_unsafe(), builder) : !holdsFractionalZero(e);
            if (!ok)
                return Outcome::LeftToStrictReader;
        }
        return Outcome::Rows;
    }
    default:
        return Outcome::Invalid; // a scalar makes no table
    }
}

Outcome readWithSimdjson(const char* utf8, size_t size, TableBuilder& builder)
{
    const Outcome outcome = readRows(utf8, size, builder);
    sj::parser& parser = threadParser();
    if (parser.capacity() > kKeptCapacity)
        parser = sj::parser();
    return outcome;
}

// A long array is read in pieces of about kPieceUnits characters, each an
// array of whole elements of its own, cut at a comma between "}" and "{" and
// parsed by the thread's parser, whose memory then stays small and warm: the
// whole text at once takes nearly twice its size of fresh memory, on every
// reading. A piece parses only when its cut lies between two elements of the
// top level: a cut inside a string leaves the piece's last string open, one
// inside a nested value leaves a bracket open, and either fails. After a
// piece that does not read as rows the whole text is read at once, so that
// every text reads exactly as it would whole.
constexpr qsizetype kPieceUnits = qsizetype(1) << 20;

template <typename Unit>
bool isBlank(Unit c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The first comma at or after `from` between "}" and "{" (blanks around
// allowed), -1 when there is none.
template <typename Unit>
qsizetype nextCut(const Unit* text, qsizetype size, qsizetype from)
{
    for (qsizetype at = from; at < size; ++at) {
        if (text[at] != ',')
            continue;
        qsizetype before = at - 1;
        while (before > 0 && isBlank(text[before]))
            --before;
        qsizetype after = at + 1;
        while (after < size && isBlank(text[after]))
            ++after;
        if (before >= 0 && text[before] == '}' && after < size && text[after] == '{')
            return at;
    }
    return -1;
}

bool appendUtf8(QByteArray& out, const char* text, qsizetype size)
{
    out.append(text, size);
    return true;
}

// False when the text holds a lone surrogate: QString::toUtf8, whose bytes
// the conversion of a text reads, writes those as "?".
bool appendUtf8(QByteArray& out, const char16_t* text, qsizetype size)
{
    QStringEncoder encoder(QStringConverter::Utf8);
    const qsizetype at = out.size();
    out.resize(at + encoder.requiredSpace(size));
    const char* end = encoder.appendToBuffer(out.data() + at, QStringView(text, size));
    out.resize(end - out.constData());
    return !encoder.hasError();
}

// The rows of the array `text` (`size` units, UTF-8 or UTF-16, with no
// byte-order mark) read in pieces; false when the text is no array longer
// than a piece or a piece did not read as rows.
template <typename Unit>
bool readPieces(const Unit* text, qsizetype size, TableBuilder& builder)
{
    qsizetype start = 0;
    while (start < size && isBlank(text[start]))
        ++start;
    if (start == size || text[start] != '[' || size - start <= kPieceUnits)
        return false;
    qsizetype cut = nextCut(text, size, start + kPieceUnits);
    if (cut < 0)
        return false;
    sj::parser& parser = threadParser();
    const qsizetype padding = qsizetype(simdjson::SIMDJSON_PADDING);
    QByteArray piece;
    bool rows = true;
    for (start = 0; rows && start < size;) {
        const qsizetype end = cut >= 0 ? cut : size;
        piece.resize(0);
        if (start > 0)
            piece.append('[');
        rows = appendUtf8(piece, text + start, end - start);
        if (cut >= 0)
            piece.append(']');
        const qsizetype length = piece.size();
        piece.append(padding, '\0');
        // Room for somewhat longer pieces, so that the parser grows only a few times.
        if (rows && size_t(length) > parser.capacity())
            rows = parser.allocate(size_t(length + length / 4), kMaxDepth) == simdjson::SUCCESS;
        rows = rows && readRows(piece.constData(), size_t(length), builder) == Outcome::Rows;
        start = end + 1;
        cut = size - start > kPieceUnits ? nextCut(text, size, start + kPieceUnits) : -1;
    }
    if (parser.capacity() > kKeptCapacity)
        parser = sj::parser();
    return rows;
}

// A reader of exactly the JSON grammar (RFC 8259) for what simdjson leaves
// to it: it refuses every text that is not JSON, keeps the digits of large
// integers, reads escaped lone surrogates as those code units and nests as
// deep as kStrictMaxDepth. The text is valid UTF-8 (it comes from a QString).
class StrictReader {
public:
    StrictReader(const char* utf8, size_t size, TableBuilder& builder) : p_(utf8), end_(utf8 + size), builder_(builder) {}

    Outcome read()
    {
        skipBlanks();
        Outcome outcome = Outcome::Invalid;
        if (peek() == '[') {
            ++p_;
            skipBlanks();
            if (peek() == ']') {
                ++p_;
                outcome = Outcome::EmptyArray;
            } else {
                for (;;) {
                    skipBlanks();
                    if (peek() == '{' ? !row(2) : !value(nullptr, 1))
                        return Outcome::Invalid;
                    skipBlanks();
                    if (peek() == ',') {
                        ++p_;
                        continue;
                    }
                    if (peek() != ']')
                        return Outcome::Invalid;
                    ++p_;
                    break;
                }
                outcome = Outcome::Rows;
            }
        } else if (peek() == '{') {
            if (!row(1))
                return Outcome::Invalid;
            outcome = Outcome::Rows;
        } else {
            return Outcome::Invalid; // a scalar (or no JSON at all) makes no table
        }
        skipBlanks();
        return p_ == end_ ? outcome : Outcome::Invalid;
    }

private:
    char peek() const { return p_ < end_ ? *p_ : '\0'; }

    void skipBlanks()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }

    // An object of the top level (nesting `depth`): its members fill a row.
    bool row(int depth)
    {
        ++p_; // '{'
        skipBlanks();
        if (peek() == '}') {
            ++p_;
            builder_.commitRow();
            return true;
        }
        for (;;) {
            skipBlanks();
            QString key;
            if (peek() != '"' || !string(key))
                return false;
            skipBlanks();
            if (peek() != ':')
                return false;
            ++p_;
            skipBlanks();
            const int col = builder_.failed() ? -1 : builder_.column(key);
            QString text;
            if (!value(col >= 0 ? &text : nullptr, depth, true))
                return false;
            if (col >= 0)
                builder_.setText(col, std::move(text));
            skipBlanks();
            if (peek() == ',') {
                ++p_;
                continue;
            }
            if (peek() != '}')
                return false;
            ++p_;
            builder_.commitRow();
            return true;
        }
    }

    // One value inside a container of nesting `depth` (1: the top level).
    // Its text goes to `out` when given: a member's string as it is when
    // `bare`, everything else as compact JSON.
    bool value(QString* out, int depth, bool bare = false)
    {
        switch (peek()) {
        case '"': {
            QString s;
            if (!string(s))
                return false;
            if (out) {
                if (bare) {
                    *out = std::move(s);
                } else {
                    out->clear();
                    appendQuoted(*out, s);
                }
            }
            return true;
        }
        case '[':
        case '{':
            return container(out, depth + 1);
        case 't':
            return word("true", kTrue, out);
        case 'f':
            return word("false", kFalse, out);
        case 'n':
            return word("null", kNull, out);
        default:
            return number(out);
        }
    }

    bool word(std::string_view w, const QString& text, QString* out)
    {
        if (size_t(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w)
            return false;
        p_ += w.size();
        if (out)
            *out = text;
        return true;
    }

    bool container(QString* out, int depth)
    {
        if (depth > kStrictMaxDepth)
            return false;
        const bool isObject = *p_++ == '{';
        const char close = isObject ? '}' : ']';
        std::vector<MemberText> members;
        QString items;
        if (out && !isObject)
            items += QLatin1Char('[');
        skipBlanks();
        if (peek() == close) {
            ++p_;
        } else {
            for (bool first = true;; first = false) {
                skipBlanks();
                QString key;
                if (isObject) {
                    if (peek() != '"' || !string(key))
                        return false;
                    skipBlanks();
                    if (peek() != ':')
                        return false;
                    ++p_;
                    skipBlanks();
                }
                QString text;
                if (!value(out ? &text : nullptr, depth))
                    return false;
                if (out) {
                    if (isObject) {
                        members.push_back({std::move(key), std::move(text)});
                    } else {
                        if (!first)
                            items += QLatin1Char(',');
                        items += text;
                    }
                }
                skipBlanks();
                if (peek() == ',') {
                    ++p_;
                    continue;
                }
                if (peek() != close)
                    return false;
                ++p_;
                break;
            }
        }
        if (out) {
            out->clear();
            if (isObject) {
                appendObject(*out, members);
            } else {
                items += QLatin1Char(']');
                *out = std::move(items);
            }
        }
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool number(QString* out)
    {
        const char* start = p_;
        if (peek() == '-')
            ++p_;
        if (peek() == '0') {
            ++p_;
        } else if (isDigit(peek())) {
            while (isDigit(peek()))
                ++p_;
        } else {
            return false;
        }
        if (peek() == '.') {
            ++p_;
            if (!isDigit(peek()))
                return false;
            while (isDigit(peek()))
                ++p_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++p_;
            if (peek() == '+' || peek() == '-')
                ++p_;
            if (!isDigit(peek()))
                return false;
            while (isDigit(peek()))
                ++p_;
        }
        QString text;
        if (!numberText(std::string_view(start, size_t(p_ - start)), text))
            return false;
        if (out)
            *out = std::move(text);
        return true;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // A string token; its text (escapes resolved) in `s`.
    bool string(QString& s)
    {
        ++p_; // '"'
        const char* run = p_;
        auto flush = [&] {
            if (p_ > run)
                s += QString::fromUtf8(run, qsizetype(p_ - run));
        };
        for (;;) {
            if (p_ == end_)
                return false;
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                flush();
                ++p_;
                return true;
            }
            if (c < 0x20)
                return false; // control characters must be escaped
            if (c != '\\') {
                ++p_;
                continue;
            }
            flush();
            if (end_ - p_ < 2)
                return false;
            const char e = p_[1];
            p_ += 2;
            switch (e) {
            case '"': s += QLatin1Char('"'); break;
            case '\\': s += QLatin1Char('\\'); break;
            case '/': s += QLatin1Char('/'); break;
            case 'b': s += QLatin1Char('\b'); break;
            case 'f': s += QLatin1Char('\f'); break;
            case 'n': s += QLatin1Char('\n'); break;
            case 'r': s += QLatin1Char('\r'); break;
            case 't': s += QLatin1Char('\t'); break;
            case 'u': {
                if (end_ - p_ < 4)
                    return false;
                int unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const int h = hexValue(p_[i]);
                    if (h < 0)
                        return false;
                    unit = unit * 16 + h;
                }
                p_ += 4;
                s += QChar(char16_t(unit)); // a pair of escapes makes one character again
                break;
            }
            default:
                return false;
            }
            run = p_;
        }
    }

    const char* p_;
    const char* end_;
    TableBuilder& builder_;
};

// The rows of an array that Qt has read.
bool fillFromArray(const QJsonArray& rows, const std::vector<FieldDef>& fields, MemTable& table)
{
    table.SetFiltered(false);
    if (rows.isEmpty()) {
        table.EmptyDataSet();
        return true;
    }
    TableBuilder builder(fields);
    for (const QJsonValue& element : rows) {
        if (!element.isObject())
            continue; // only objects make rows
        const QJsonObject object = element.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const int col = builder.column(it.key());
            if (col >= 0)
                builder.setText(col, memberText(it.value()));
        }
        builder.commitRow();
        if (builder.failed())
            return false;
    }
    return builder.finish(table);
}

bool readFields(const QString& spec, std::vector<FieldDef>& fields)
{
    QString error;
    if (!ParseFieldSpec(spec, fields, &error)) {
        WriteDebugLog(QStringLiteral("JSON: ") + error);
        return false;
    }
    if (fields.empty()) {
        WriteDebugLog(QStringLiteral("JSON: no columns to fill"));
        return false;
    }
    return true;
}

// The conversion of valid UTF-8 text of `size` bytes followed by
// simdjson::SIMDJSON_PADDING readable bytes. `blank` tells whether the text
// is blank (only asked when it is no JSON).
bool readUtf8(const char* utf8, qsizetype size, MemTable& table, const std::vector<FieldDef>& fields,
              const std::function<bool()>& blank)
{
    table.SetFiltered(false);
    // A byte-order mark before the text is allowed (and skipped).
    const qsizetype bom = size >= 3 && std::string_view(utf8, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    Outcome outcome = Outcome::Invalid;
    {
        TableBuilder builder(fields);
        outcome = readWithSimdjson(utf8 + bom, size_t(size - bom), builder);
        if (outcome == Outcome::Rows)
            return builder.finish(table);
    }
    if (outcome == Outcome::LeftToStrictReader) {
        TableBuilder builder(fields);
        outcome = StrictReader(utf8 + bom, size_t(size - bom), builder).read();
        if (outcome == Outcome::Rows)
            return builder.finish(table);
    }
    if (outcome == Outcome::EmptyArray) {
        table.EmptyDataSet();
        return true;
    }
    if (!blank())
        WriteDebugLog(QStringLiteral("JSON: the text is no JSON array or object"));
    table.EmptyDataSet();
    return false;
}

// Reads the long array `text` in pieces into `table` (see kPieceUnits);
// false when it must be read whole. `table` gets the result of the reading:
// the rows, or nothing changed when a value did not fit its column.
template <typename Unit>
bool readInPieces(const Unit* text, qsizetype size, MemTable& table, const std::vector<FieldDef>& fields, bool& ok)
{
    TableBuilder builder(fields);
    if (!readPieces(text, size, builder))
        return false;
    table.SetFiltered(false);
    ok = builder.finish(table);
    return true;
}

bool readJson(const QString& json, MemTable& table, const QString& spec)
{
    std::vector<FieldDef> fields;
    if (!readFields(spec, fields))
        return false;
    // A byte-order mark before the text is allowed (and skipped).
    const qsizetype bom = json.startsWith(QChar(0xFEFF)) ? 1 : 0;
    bool ok = false;
    if (readInPieces(reinterpret_cast<const char16_t*>(json.constData()) + bom, json.size() - bom, table, fields, ok))
        return ok;
    // UTF-8 with room after it: simdjson reads a little past the end.
    const qsizetype padding = qsizetype(simdjson::SIMDJSON_PADDING);
    QByteArray utf8;
    if (!appendUtf8(utf8, reinterpret_cast<const char16_t*>(json.constData()), json.size()))
        utf8 = json.toUtf8();
    const qsizetype size = utf8.size();
    utf8.resize(size + padding, '\0');
    return readUtf8(utf8.constData(), size, table, fields, [&json] { return json.trimmed().isEmpty(); });
}

// `bytes` padded for simdjson: the array itself when its allocation leaves
// the room, else a padded copy in `copy`.
const char* paddedBytes(const QByteArray& bytes, QByteArray& copy)
{
    const qsizetype padding = qsizetype(simdjson::SIMDJSON_PADDING);
    if (bytes.capacity() - bytes.size() >= padding && bytes.isDetached())
        return bytes.constData();
    copy.reserve(bytes.size() + padding);
    copy.append(bytes);
    copy.append(padding, '\0');
    return copy.constData();
}

bool readJsonUtf8(const QByteArray& bytes, MemTable& table, const QString& spec)
{
    std::vector<FieldDef> fields;
    if (!readFields(spec, fields))
        return false;
    // Decoding drops a byte-order mark at the start; the text may have one more.
    const qsizetype bom = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // The parse of each piece checks that its bytes are UTF-8.
    bool ok = false;
    if (readInPieces(bytes.constData() + bom, bytes.size() - bom, table, fields, ok))
        return ok;
    // Text that is no UTF-8 reads as its decoding with replacement characters.
    if (!QByteArrayView(bytes).isValidUtf8())
        return readJson(QString::fromUtf8(bytes), table, spec);
    QByteArray copy;
    const char* utf8 = paddedBytes(bytes, copy);
    return readUtf8(utf8 + bom, bytes.size() - bom, table, fields,
                    [&bytes] { return QString::fromUtf8(bytes).trimmed().isEmpty(); });
}

} // namespace

namespace {

// Whether a key or string inside `v` holds "</br>" (any case).
bool holdsBreakTag(sj::element v)
{
    const auto tagIn = [](std::string_view s) {
        for (size_t at = s.find('<'); at != std::string_view::npos; at = s.find('<', at + 1)) {
            const std::string_view rest = s.substr(at);
            if (rest.size() >= 5 && rest[1] == '/' && (rest[2] | 0x20) == 'b' && (rest[3] | 0x20) == 'r' && rest[4] == '>')
                return true;
        }
        return false;
    };
    switch (v.type()) {
    case sj::element_type::STRING:
        return tagIn(v.get_string().value_unsafe());
    case sj::element_type::ARRAY: {
        const sj::array items = v.get_array().value_unsafe();
        return std::any_of(items.begin(), items.end(), holdsBreakTag);
    }
    case sj::element_type::OBJECT: {
        const sj::object members = v.get_object().value_unsafe();
        return std::any_of(members.begin(), members.end(),
                           [&](const sj::key_value_pair& m) { return tagIn(m.key) || holdsBreakTag(m.value); });
    }
    default:
        return false;
    }
}

// The value of the last member `name` of an object (duplicates: the last counts).
bool lastMember(sj::object object, std::string_view name, sj::element& value)
{
    bool found = false;
    for (const sj::key_value_pair m : object) {
        if (m.key == name) {
            value = m.value;
            found = true;
        }
    }
    return found;
}

// The text a Memo column keeps of a member value ("" when missing or null).
QString memoText(sj::object object, std::string_view name)
{
    sj::element v;
    QString text;
    if (!lastMember(object, name, v) || !valueText(v, text) || isNullWord(text))
        return QString();
    return text;
}

// The rows of a paged list, or `handled` false when the reply needs the
// general reader.
void readPagedList(const QByteArray& bytes, const QString& spec, TJsonPagedList& page)
{
    if (!QByteArrayView(bytes).isValidUtf8())
        return;
    std::vector<FieldDef> fields;
    if (!ParseFieldSpec(spec, fields) || fields.empty())
        return;
    QByteArray copy;
    const char* utf8 = paddedBytes(bytes, copy);
    const qsizetype bom = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    sj::parser& parser = threadParser();
    if (parser.max_depth() != kMaxDepth && parser.allocate(size_t(bytes.size()), kMaxDepth) != simdjson::SUCCESS)
        return;
    sj::element root;
    if (parser.parse(utf8 + bom, size_t(bytes.size() - bom), false).get(root) != simdjson::SUCCESS
        || root.type() != sj::element_type::OBJECT || holdsFractionalZero(root))
        return;
    const sj::object envelope = root.get_object().value_unsafe();
    sj::element code;
    if (lastMember(envelope, "code", code) && !valueText(code, page.code))
        return;
    if (page.code != QLatin1String("200")) {
        page.handled = true;
        return;
    }
    sj::element data;
    if (!lastMember(envelope, "data", data) || data.type() == sj::element_type::NULL_VALUE) {
        page.dataEmpty = page.handled = true;
        return;
    }
    if (data.type() != sj::element_type::OBJECT || holdsBreakTag(data))
        return;
    const sj::object members = data.get_object().value_unsafe();
    if (members.begin() == members.end()) {
        page.dataEmpty = page.handled = true;
        return;
    }
    sj::element records;
    const bool hasRecords = lastMember(members, "records", records);
    if (hasRecords && records.type() != sj::element_type::ARRAY && records.type() != sj::element_type::NULL_VALUE)
        return;
    page.pages = memoText(members, "pages");
    page.total = memoText(members, "total");
    page.handled = true;
    if (!hasRecords || records.type() != sj::element_type::ARRAY)
        return;
    const sj::array items = records.get_array().value_unsafe();
    page.hasRecords = items.begin() != items.end();
    TableBuilder builder(fields);
    for (sj::element e : items) {
        if (e.type() == sj::element_type::OBJECT)
            readRow(e.get_object().value_unsafe(), builder);
    }
    page.rowsOk = builder.finish(page.rows);
}

} // namespace

TJsonPagedList TJSONDB::ReadPagedList(const QByteArray& utf8, const QString& spec)
{
    TJsonPagedList page;
    try {
        readPagedList(utf8, spec, page);
    } catch (...) {
        page = TJsonPagedList();
    }
    sj::parser& parser = threadParser();
    if (parser.capacity() > kKeptCapacity)
        parser = sj::parser();
    if (!page.handled)
        page = TJsonPagedList();
    return page;
}

bool TJSONDB::JsonToClientDataSet(const QString& json, MemTable& table, const QString& spec)
{
    try {
        return readJson(json, table, spec);
    } catch (const std::exception& e) {
        WriteDebugLog(QStringLiteral("JSON: ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
    }
    return false;
}

bool TJSONDB::JsonUtf8ToClientDataSet(const QByteArray& utf8, MemTable& table, const QString& spec)
{
    try {
        return readJsonUtf8(utf8, table, spec);
    } catch (const std::exception& e) {
        WriteDebugLog(QStringLiteral("JSON: ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
    }
    return false;
}

bool TJSONDB::JsonToClientDataSet_(const QJsonArray& rows, MemTable& table, const QString& spec)
{
    try {
        std::vector<FieldDef> fields;
        if (!ParseFieldSpec(spec, fields) || fields.empty())
            return false;
        return fillFromArray(rows, fields, table);
    } catch (...) {
    }
    return false;
}

// Table to JSON

namespace {

QByteArray rowsToJson(const MemTable& t, bool breaksAsTags, bool wrap)
{
    const auto& fields = t.Fields();
    // The `"name":` of every column, written once.
    std::vector<QByteArray> keys;
    keys.reserve(fields.size());
    for (const FieldDef& f : fields) {
        QByteArray k;
        JsonWriter::appendString(k, f.name);
        k.append(':');
        keys.push_back(k);
    }
    const QString crlf = QStringLiteral("\r\n");
    const QString tag = QStringLiteral("</br>");
    QByteArray out;
    if (wrap)
        out.append('[');
    const int count = t.RecordCount();
    for (int pos = 0; pos < count; ++pos) {
        const MemRow row = t.VisibleRow(pos);
        if (pos > 0)
            out.append(',');
        out.append('{');
        for (int col = 0; col < int(fields.size()); ++col) {
            if (col > 0)
                out.append(',');
            out.append(keys[size_t(col)]);
            if (const QString* s = row.string(col)) {
                if (breaksAsTags && s->contains(QLatin1Char('\r')))
                    JsonWriter::appendString(out, QString(*s).replace(crlf, tag));
                else
                    JsonWriter::appendString(out, *s);
            } else {
                JsonWriter::appendString(out, row.text(col));
            }
        }
        out.append('}');
    }
    if (wrap)
        out.append(']');
    return out;
}

} // namespace

QByteArray TJSONDB::ClientDataSetToJSON(const MemTable& t, bool isMore)
{
    return rowsToJson(t, true, isMore);
}

QByteArray TJSONDB::ClientDataSetToJSON4(const MemTable& t)
{
    return rowsToJson(t, false, true);
}
