/*
 * Checks JsonWriter, a streaming builder of compact JSON bytes, in two ways: against exact
 * expected text, and by parsing the result back with QJsonDocument. The cases cover member order,
 * every scalar kind, string escaping, non-finite doubles, spliced raw JSON, the space-after-colon
 * style, flatObject, top-level scalars and, in release builds, recovery from misuse. Escaping is
 * checked both in the UTF-8 output and in the UTF-16 escaped()/appendEscaped() helpers. take()
 * returns the text and resets the writer, so one writer is reused across several checks.
 */
#include "data/JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

// Fails the running test on any parse error and prints the JSON with Qt's message. It still
// returns the document, possibly empty, so callers can chain .object() or .array().
QJsonDocument parse(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.constData() << " : " << error.errorString().toStdString();
    return doc;
}

TEST(JsonWriter, KeepsMemberOrderAndWritesEveryKindOfValue)
{
    JsonWriter w;
    w.beginObject();
    w.member("zeta", "x").member("alpha", qint64(5)).member(QStringLiteral("mid"), QStringLiteral("y"));
    // 9007199254740993 is 2^53+1, which a double cannot hold. The expected text and the toInteger
    // check show that qint64 values are written exactly.
    w.member("neg", -7).member("big", qint64(9007199254740993LL)).member("t", true).member("f", false);
    // The expected text below writes 2.0 as 2 and 1e300 as 1e+300, with no forced decimal point.
    w.member("nothing", nullptr).member("pi", 0.1).member("whole", 2.0).member("huge", 1e300);
    // key() is followed by a container here rather than a scalar. The empty object and array
    // inside the list must come out as {} and [].
    w.key("list").beginArray().value(1).value("a").beginObject().endObject().beginArray().endArray().endArray();
    w.key("inner").beginObject().member("k", "v").endObject();
    w.endObject();
    EXPECT_TRUE(w.isComplete());
    const QByteArray json = w.take();
    EXPECT_EQ(json, QByteArray(R"({"zeta":"x","alpha":5,"mid":"y","neg":-7,"big":9007199254740993,"t":true,)"
                               R"("f":false,"nothing":null,"pi":0.1,"whole":2,"huge":1e+300,)"
                               R"("list":[1,"a",{},[]],"inner":{"k":"v"}})"));
    const QJsonObject o = parse(json).object();
    EXPECT_EQ(o.value("big").toInteger(), 9007199254740993LL);
    EXPECT_EQ(o.value("pi").toDouble(), 0.1);
    EXPECT_TRUE(w.data().isEmpty()); // take() starts over
}

TEST(JsonWriter, EscapesStrings)
{
    struct Case {
        QString text;
        const char* json;
    };
    const Case cases[] = {
        {QStringLiteral("plain"), R"("plain")"},
        {QStringLiteral("a\"b"), R"("a\"b")"},
        {QStringLiteral("a\\b"), R"("a\\b")"},
        {QStringLiteral("a/b"), R"("a/b")"},
        {QStringLiteral("l1\nl2\r\n\t"), R"("l1\nl2\r\n\t")"},
        {QStringLiteral("\b\f"), R"("\b\f")"},
        {QStringLiteral("\u0001\u001f\u0000x"), R"("\u0001\u001f\u0000x")"},
        {QStringLiteral("\u0020~\u007f"), "\" ~\x7f\""},
        {QStringLiteral("中文 é 😀"), "\"中文 é 😀\""},
        {QString(), R"("")"},
    };
    for (const Case& c : cases) {
        JsonWriter w;
        w.beginArray().value(c.text).endArray();
        const QByteArray json = w.take();
        EXPECT_EQ(json, QByteArray("[") + c.json + "]") << c.json;
        EXPECT_EQ(parse(json).array().at(0).toString(), c.text) << c.json;
        // Text that stays UTF-16 (a table's cell, a clipboard format) gets
        // the same escapes.
        EXPECT_EQ((u'"' + JsonWriter::escaped(c.text) + u'"').toUtf8(), QByteArray(c.json)) << c.json;
    }
    // A lone surrogate cannot be UTF-8: it is written as U+FFFD.
    JsonWriter lone;
    // The 'x' between the high and low surrogate keeps them from forming a pair.
    lone.value(QString(QChar(0xD800)) + QChar(u'x') + QChar(0xDC00));
    EXPECT_EQ(lone.take(), QByteArray("\"\xEF\xBF\xBDx\xEF\xBF\xBD\""));
    // UTF-16 text keeps it: the encoding it gets later decides.
    const QString loneText = QString(QChar(0xD800)) + QChar(u'\n') + QChar(0xDC00);
    EXPECT_EQ(JsonWriter::escaped(loneText), QString(QChar(0xD800)) + QStringLiteral("\\n") + QChar(0xDC00));
    QString appended = QStringLiteral("[");
    // appendEscaped adds to the end of an existing string without quotes. The leading '[' shows
    // that what was already there is left alone.
    JsonWriter::appendEscaped(appended, u"a\"/\u0007");
    EXPECT_EQ(appended, QStringLiteral(R"([a\"/\u0007)"));

    // Names are escaped the same way, UTF-8 input too.
    JsonWriter w;
    w.beginObject().member(QStringLiteral("k\"ey"), "v\\\n").member("名", "值").endObject();
    EXPECT_EQ(w.take(), QByteArray(R"({"k\"ey":"v\\\n","名":"值"})"));

    // Bytes are UTF-8 text, NUL included; a null C string is null.
    w.beginArray().value(QByteArray("a\0b\"", 4)).value(static_cast<const char*>(nullptr)).endArray();
    EXPECT_EQ(w.take(), QByteArray(R"(["a\u0000b\"",null])"));
}

TEST(JsonWriter, WritesNonFiniteDoublesAsNull)
{
    JsonWriter w;
    // NaN and infinity each become null, while a finite negative stays a number.
    w.beginArray().value(std::nan("")).value(std::numeric_limits<double>::infinity()).value(-1.5).endArray();
    EXPECT_EQ(w.take(), QByteArray("[null,null,-1.5]"));
}

TEST(JsonWriter, NestsRawValues)
{
    JsonWriter inner;
    inner.beginObject().member("id", 3).member("name", "n").endObject();
    const QByteArray innerJson = inner.take();

    JsonWriter w;
    // rawMember and rawValue splice bytes verbatim. The final parse shows that the spliced result
    // is still valid JSON.
    w.beginObject().rawMember("item", innerJson).key("all").beginArray().rawValue(innerJson).rawValue("[1,2]").endArray().endObject();
    const QByteArray json = w.take();
    EXPECT_EQ(json, QByteArray(R"({"item":{"id":3,"name":"n"},"all":[{"id":3,"name":"n"},[1,2]]})"));
    parse(json);
}

TEST(JsonWriter, PutsABlankAfterTheColonWhenAsked)
{
    JsonWriter w(JsonWriter::Style::SpaceAfterColon);
    w.beginObject().member("a", "x:y").key("b").beginObject().member("c", 1).endObject().key("d").beginArray().value(1).value(2).endArray().endObject();
    // Only the colon after a key gets the blank. The colon inside the string value and the commas
    // stay as they are.
    EXPECT_EQ(w.take(), QByteArray(R"({"a": "x:y","b": {"c": 1},"d": [1,2]})"));

    // The pairs are written in the order given, and an empty list gives {}.
    EXPECT_EQ(JsonWriter::flatObject({{"user", "张三"}, {"pass", "p\"w"}, {"a", ""}}),
              QByteArray(R"({"user":"张三","pass":"p\"w","a":""})"));
    EXPECT_EQ(JsonWriter::flatObject({{"k", "v"}}, JsonWriter::Style::SpaceAfterColon), QByteArray(R"({"k": "v"})"));
    EXPECT_EQ(JsonWriter::flatObject({}), QByteArray("{}"));
}

TEST(JsonWriter, TopLevelScalars)
{
    JsonWriter w;
    // A fresh writer is not complete, and a single top-level scalar completes it.
    EXPECT_FALSE(w.isComplete());
    w.value("s");
    EXPECT_TRUE(w.isComplete());
    EXPECT_EQ(w.take(), QByteArray(R"("s")"));
    w.value(42);
    EXPECT_EQ(w.take(), QByteArray("42"));
}

#ifdef QT_NO_DEBUG
// Release builds: misuse leaves valid JSON and does not crash (debug builds
// assert instead).
TEST(JsonWriter, SurvivesMisuseInRelease)
{
    {
        JsonWriter w;
        // A value with no key is dropped, and a dangling key is closed with null. Closers with no
        // open container, or of the wrong kind, are ignored.
        w.beginObject().value("no key").member("a", 1).key("dangling").endObject().endArray().endObject();
        EXPECT_EQ(w.take(), QByteArray(R"({"a":1,"dangling":null})"));
    }
    {
        JsonWriter w;
        // key() inside an array is ignored, and two keys in a row leave the first as null. take()
        // closes the open object and array.
        w.beginArray().key("k").value(1).beginObject().key("x").key("y").value(2);
        EXPECT_EQ(w.take(), QByteArray(R"([1,{"x":null,"y":2}])"));
    }
    {
        JsonWriter w;
        w.value(1).value(2).beginObject();
        // Only the first top-level value counts. The second value and the object begun after it
        // are dropped.
        EXPECT_EQ(w.take(), QByteArray("1"));
        w.rawValue("  ");
        // Raw input made only of whitespace is written as null.
        EXPECT_EQ(w.take(), QByteArray("null"));
    }
}
#endif

} // namespace
