#pragma once

// JsonWriter: the ordered JSON writer every request body is written with.
//
// Compact UTF-8 output; object members come out in the order they are added
// (servers that read bodies as text depend on it). Strings escape `"`, `\`
// and control characters below U+0020 (\n \r \t \b \f, the others \u00XX);
// every other character is written as raw UTF-8 ("/" is not escaped).
// Doubles use the C locale in the shortest form that reads back equal; NaN
// and infinities, which JSON cannot hold, are written as null.
//
//     JsonWriter w;
//     w.beginObject();
//     w.member("userName", name).member("count", 5);
//     w.key("ids").beginArray().value(1).value(2).endArray();
//     w.endObject();
//     QByteArray body = w.take(); // {"userName":"...","count":5,"ids":[1,2]}
//
// Misuse (a value without a key inside an object, a key outside an object,
// an end that does not match its begin, a second top-level value) asserts in
// debug builds. Release builds do not crash: the stray call is ignored, a
// key left without a value gets null, and take() closes what is still open,
// so the text stays valid JSON.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>

#include <concepts>
#include <cstddef>
#include <vector>

class JsonWriter {
public:
    enum class Style {
        Compact,         // {"a":"x","b":1}
        SpaceAfterColon, // {"a": "x","b": 1} for servers whose templates have the blank
    };

    explicit JsonWriter(Style style = Style::Compact);

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();

    // The name of the next member of the current object.
    JsonWriter& key(QStringView name);
    JsonWriter& key(const char* utf8Name); // nullptr counts as ""

    JsonWriter& value(QStringView text);
    JsonWriter& value(const QString& text) { return value(QStringView(text)); }
    JsonWriter& value(const char* utf8Text); // nullptr writes null
    JsonWriter& value(const QByteArray& utf8Text); // a string, not JSON (see rawValue)
    JsonWriter& value(bool b);
    JsonWriter& value(qint64 n);
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, qint64>)
    JsonWriter& value(T n)
    {
        return value(qint64(n));
    }
    JsonWriter& value(double d);
    JsonWriter& value(std::nullptr_t); // null
    JsonWriter& nullValue() { return value(nullptr); }
    // Text that already is JSON (for instance another writer's result),
    // written as it is in the place of one value.
    JsonWriter& rawValue(const QByteArray& json);

    // key(name) followed by value(v).
    template <typename N, typename V>
    JsonWriter& member(const N& name, const V& v)
    {
        key(name);
        return value(v);
    }
    template <typename N>
    JsonWriter& rawMember(const N& name, const QByteArray& json)
    {
        key(name);
        return rawValue(json);
    }

    // The text written so far (containers may still be open).
    const QByteArray& data() const { return out_; }
    // Whether one complete top-level value has been written.
    bool isComplete() const;
    // The finished text; the writer starts over empty.
    QByteArray take();

    // A flat object of string members in the given order.
    static QByteArray flatObject(const QList<QPair<QString, QString>>& members, Style style = Style::Compact);

    // Appends `text` to `out` as a quoted and escaped JSON string.
    static void appendString(QByteArray& out, QStringView text);
    // The same for UTF-8 text.
    static void appendUtf8String(QByteArray& out, const char* utf8, qsizetype size);
    // The inside of a JSON string for text that stays UTF-16 (a table's
    // cell, a clipboard format's text): the same escapes, no quotes. A lone
    // surrogate stays as it is; the encoding the text gets later decides.
    static void appendEscaped(QString& out, QStringView text);
    static QString escaped(QStringView text);
    // A double as JSON: shortest C-locale form, null when not finite.
    static void appendDouble(QByteArray& out, double d);

private:
    enum class Frame : unsigned char { Object, Array };

    // Writes what comes before a value (comma, nothing after a key);
    // false when a value may not stand here.
    bool beforeValue();
    bool beforeKey();

    Style style_;
    QByteArray out_;
    std::vector<Frame> frames_;
    bool first_ = true;     // no member or element yet in the innermost container
    bool keyOpen_ = false;  // a key waits for its value
    bool topDone_ = false;  // the top-level value is complete
};
