/*
 * Builds JSON text in one byte buffer as the calls arrive. beginObject and beginArray push a
 * frame, key writes a quoted name and a colon, and each value call first asks beforeValue whether
 * a value may stand here and whether it needs a comma. The frame stack, first_ for the innermost
 * container, keyOpen_ and topDone_ are the state that every call reads and updates. endObject and
 * endArray pop a frame, and take() closes whatever is still open, hands out the text and resets
 * the writer. Static helpers escape strings for the writer and for callers that keep text in
 * UTF-16.
 */
#include "data/JsonWriter.h"

#include <QLocale>
#include <QtGlobal>

#include <cmath>
#include <cstring>

namespace {

// Characters that need an escape: the control characters, '"' and '\'.
// UTF-8 continuation and lead bytes are all 0x80 or above, so escaping byte
// by byte never splits a character.
inline bool needsEscape(char16_t c)
{
    // Only ASCII values can match. A UTF-8 byte of 0x80 or above and every non-ASCII UTF-16 unit
    // therefore pass through unchanged, and 0x7F is not escaped.
    return c < 0x20 || c == u'"' || c == u'\\';
}

// The escape of a character that needs one (see needsEscape), written to
// `seq`; its length.
inline int escapeOf(char16_t c, char (&seq)[6])
{
    static const char hex[] = "0123456789abcdef";
    seq[0] = '\\';
    switch (c) {
    case u'"': seq[1] = '"'; return 2;
    case u'\\': seq[1] = '\\'; return 2;
    case u'\n': seq[1] = 'n'; return 2;
    case u'\r': seq[1] = 'r'; return 2;
    case u'\t': seq[1] = 't'; return 2;
    case u'\b': seq[1] = 'b'; return 2;
    case u'\f': seq[1] = 'f'; return 2;
    default:
        seq[1] = 'u';
        seq[2] = '0';
        seq[3] = '0';
        seq[4] = hex[(c >> 4) & 0xF];
        seq[5] = hex[c & 0xF];
        return 6;
    }
}

void appendEscapedUtf8(QByteArray& out, const char* s, qsizetype n)
{
    // Unescaped bytes are copied in runs, one append per run. For a"b the run a is copied, then
    // the escape \", and the tail b is copied after the loop.
    qsizetype run = 0; // start of the bytes not yet copied
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!needsEscape(c))
            continue;
        out.append(s + run, i - run);
        run = i + 1;
        char seq[6];
        out.append(seq, escapeOf(c, seq));
    }
    // This is the tail after the last escape, or the whole input when nothing needed an escape.
    out.append(s + run, n - run);
}

} // namespace

JsonWriter::JsonWriter(Style style) : style_(style)
{
}

void JsonWriter::appendUtf8String(QByteArray& out, const char* utf8, qsizetype size)
{
    // Reserves room for the no-escape case plus the two quotes; escapes grow the buffer beyond
    // that as needed.
    out.reserve(out.size() + size + 2);
    out.append('"');
    appendEscapedUtf8(out, utf8, size);
    out.append('"');
}

void JsonWriter::appendString(QByteArray& out, QStringView text)
{
    // Encodes and escapes in one pass. Room for the worst case: six bytes
    // (\u00XX) per code unit; a lone surrogate becomes U+FFFD.
    const qsizetype start = out.size();
    // UTF-8 needs at most three bytes per code unit, and four for a surrogate pair, which is two
    // units. An escape needs six. Sizing for six per unit plus the quotes means the raw pointer
    // writes below never pass the end, and the excess is cut off afterwards.
    out.resize(start + text.size() * 6 + 2);
    // The pointer is taken after the resize, because resizing may move the buffer.
    char* d = out.data() + start;
    *d++ = '"';
    const char16_t* s = text.utf16();
    const char16_t* const end = s + text.size();
    while (s < end) {
        const char16_t c = *s++;
        if (c < 0x80) {
            if (!needsEscape(c)) {
                *d++ = char(c);
                continue;
            }
            char seq[6];
            const int n = escapeOf(c, seq);
            std::memcpy(d, seq, size_t(n));
            d += n;
        } else if (c < 0x800) {
            *d++ = char(0xC0 | (c >> 6));
            *d++ = char(0x80 | (c & 0x3F));
        } else if (c < 0xD800 || c > 0xDFFF) {
            *d++ = char(0xE0 | (c >> 12));
            *d++ = char(0x80 | ((c >> 6) & 0x3F));
            *d++ = char(0x80 | (c & 0x3F));
        } else if (c <= 0xDBFF && s < end && *s >= 0xDC00 && *s <= 0xDFFF) {
            // A high surrogate followed by a low one forms one code point. For D83D DE00: (0x3D <<
            // 10) + 0x200 + 0x10000 = 0x1F600, which is written as four bytes. The low unit is
            // consumed here.
            const char32_t u = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(*s++) - 0xDC00);
            *d++ = char(0xF0 | (u >> 18));
            *d++ = char(0x80 | ((u >> 12) & 0x3F));
            *d++ = char(0x80 | ((u >> 6) & 0x3F));
            *d++ = char(0x80 | (u & 0x3F));
        } else {
            *d++ = char(0xEF);
            *d++ = char(0xBF);
            *d++ = char(0xBD);
        }
    }
    *d++ = '"';
    // Cuts the buffer back to the bytes actually written, which drops the unused worst-case room.
    out.resize(d - out.constData());
}

void JsonWriter::appendEscaped(QString& out, QStringView text)
{
    // Works like the UTF-8 copy, but on UTF-16 units. Surrogates and all other characters of 0x20
    // and above are copied unchanged.
    qsizetype run = 0; // start of the code units not yet copied
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!needsEscape(c))
            continue;
        out.append(text.mid(run, i - run));
        run = i + 1;
        char seq[6];
        // An escape is pure ASCII, so reading it as Latin-1 gives the same characters.
        out.append(QLatin1String(seq, escapeOf(c, seq)));
    }
    out.append(text.mid(run));
}

QString JsonWriter::escaped(QStringView text)
{
    QString out;
    out.reserve(text.size() + 8);
    appendEscaped(out, text);
    return out;
}

void JsonWriter::appendDouble(QByteArray& out, double d)
{
    // JSON has no NaN or infinity. Such values become null, because their text would be rejected
    // by a parser.
    if (!std::isfinite(d)) {
        out.append("null", 4);
        return;
    }
    // QByteArray::number is locale-independent.
    out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
}

bool JsonWriter::beforeValue()
{
    // Only one top-level value is allowed. Every value writer sets topDone_ once the frame stack
    // is empty, and after that this returns false.
    if (frames_.empty()) {
        Q_ASSERT_X(!topDone_, "JsonWriter", "a second top-level value");
        return !topDone_;
    }
    // Inside an object, a value must follow a key. The key already wrote any comma, so the value
    // only uses up the open key.
    if (frames_.back() == Frame::Object) {
        Q_ASSERT_X(keyOpen_, "JsonWriter", "a value without a key inside an object");
        if (!keyOpen_)
            return false;
        keyOpen_ = false;
        return true;
    }
    // In an array, every element after the first is preceded by a comma.
    if (!first_)
        out_.append(',');
    first_ = false;
    return true;
}

bool JsonWriter::beforeKey()
{
    const bool inObject = !frames_.empty() && frames_.back() == Frame::Object;
    Q_ASSERT_X(inObject, "JsonWriter", "a key outside an object");
    Q_ASSERT_X(!keyOpen_, "JsonWriter", "two keys in a row");
    if (!inObject)
        return false;
    if (keyOpen_) // the earlier key gets null, so that the text stays valid
        value(nullptr);
    // Members after the first get a comma before their key.
    if (!first_)
        out_.append(',');
    first_ = false;
    return true;
}

JsonWriter& JsonWriter::key(QStringView name)
{
    if (beforeKey()) {
        appendString(out_, name);
        // The style only decides whether a blank follows the colon; keys and values are written
        // the same way either way.
        out_.append(style_ == Style::SpaceAfterColon ? ": " : ":");
        keyOpen_ = true;
    }
    return *this;
}

JsonWriter& JsonWriter::key(const char* utf8Name)
{
    if (beforeKey()) {
        // A null name is written as the empty string "".
        appendUtf8String(out_, utf8Name, utf8Name ? qsizetype(std::strlen(utf8Name)) : 0);
        out_.append(style_ == Style::SpaceAfterColon ? ": " : ":");
        keyOpen_ = true;
    }
    return *this;
}

JsonWriter& JsonWriter::beginObject()
{
    if (beforeValue()) {
        out_.append('{');
        // The new container starts with first_ set, so its first member or element gets no comma.
        frames_.push_back(Frame::Object);
        first_ = true;
    }
    return *this;
}

JsonWriter& JsonWriter::beginArray()
{
    if (beforeValue()) {
        out_.append('[');
        frames_.push_back(Frame::Array);
        first_ = true;
    }
    return *this;
}

JsonWriter& JsonWriter::endObject()
{
    const bool match = !frames_.empty() && frames_.back() == Frame::Object;
    Q_ASSERT_X(match, "JsonWriter", "endObject without a matching beginObject");
    if (!match)
        return *this;
    Q_ASSERT_X(!keyOpen_, "JsonWriter", "a key without a value");
    // A key that still waits for its value gets null, so the object stays valid JSON.
    if (keyOpen_)
        value(nullptr);
    out_.append('}');
    frames_.pop_back();
    // The closed container counts as one element of its parent, so its next sibling needs a comma.
    // When no frame is left, the top-level value is done.
    first_ = false;
    topDone_ = frames_.empty();
    return *this;
}

JsonWriter& JsonWriter::endArray()
{
    const bool match = !frames_.empty() && frames_.back() == Frame::Array;
    Q_ASSERT_X(match, "JsonWriter", "endArray without a matching beginArray");
    if (!match)
        return *this;
    out_.append(']');
    frames_.pop_back();
    first_ = false;
    topDone_ = frames_.empty();
    return *this;
}

JsonWriter& JsonWriter::value(QStringView text)
{
    if (beforeValue()) {
        appendString(out_, text);
        topDone_ = frames_.empty();
    }
    return *this;
}

JsonWriter& JsonWriter::value(const char* utf8Text)
{
    // A null pointer writes JSON null rather than an empty string.
    if (!utf8Text)
        return value(nullptr);
    if (beforeValue()) {
        appendUtf8String(out_, utf8Text, qsizetype(std::strlen(utf8Text)));
        topDone_ = frames_.empty();
    }
    return *this;
}

JsonWriter& JsonWriter::value(const QByteArray& utf8Text)
{
    if (beforeValue()) {
        appendUtf8String(out_, utf8Text.constData(), utf8Text.size());
        topDone_ = frames_.empty();
    }
    return *this;
}

JsonWriter& JsonWriter::value(bool b)
{
    if (beforeValue()) {
        out_.append(b ? "true" : "false");
        topDone_ = frames_.empty();
    }
    return *this;
}

JsonWriter& JsonWriter::value(qint64 n)
{
    if (beforeValue()) {
        out_.append(QByteArray::number(n));
        topDone_ = frames_.empty();
    }
    return *this;
}

JsonWriter& JsonWriter::value(double d)
{
    if (beforeValue()) {
        appendDouble(out_, d);
        topDone_ = frames_.empty();
    }
    return *this;
}

JsonWriter& JsonWriter::value(std::nullptr_t)
{
    if (beforeValue()) {
        out_.append("null", 4);
        topDone_ = frames_.empty();
    }
    return *this;
}

JsonWriter& JsonWriter::rawValue(const QByteArray& json)
{
    Q_ASSERT_X(!json.trimmed().isEmpty(), "JsonWriter", "an empty raw value");
    if (beforeValue()) {
        // Blank raw text would leave nothing between two commas. null takes its place so the
        // output still parses.
        if (json.trimmed().isEmpty())
            out_.append("null", 4);
        else
            out_.append(json);
        topDone_ = frames_.empty();
    }
    return *this;
}

bool JsonWriter::isComplete() const
{
    // The text is complete only when no container is open and one top-level value has ended.
    return frames_.empty() && topDone_;
}

QByteArray JsonWriter::take()
{
    Q_ASSERT_X(frames_.empty(), "JsonWriter", "take() with an open object or array");
    // Open containers are closed innermost first. endObject also gives a waiting key a null value.
    while (!frames_.empty()) {
        if (frames_.back() == Frame::Object)
            endObject();
        else
            endArray();
    }
    // After the move, out_ is given a defined empty value. The flags are reset so the same writer
    // can build a new document.
    QByteArray result = std::move(out_);
    out_ = QByteArray();
    first_ = true;
    keyOpen_ = false;
    topDone_ = false;
    return result;
}

QByteArray JsonWriter::flatObject(const QList<QPair<QString, QString>>& members, Style style)
{
    // Members are written in list order. A name that appears twice is written twice.
    JsonWriter w(style);
    w.beginObject();
    for (const auto& m : members)
        w.member(m.first, m.second);
    w.endObject();
    return w.take();
}
