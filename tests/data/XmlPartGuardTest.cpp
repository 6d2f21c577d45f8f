// The guard an .xlsx part goes through before Qt's XML reader: it must stand
// where the reader stands after whatever the part holds, wherever a piece
// of the part ends, and tell at least what the reader holds.

#include "data/XmlPartGuard.h"

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

struct Outcome {
    bool ok = true;
    QString reason;
    qint64 held = 0; // heldBytes() at the end, when accepted
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    return out << (o.ok ? "accepted, holding " + std::to_string(o.held) : "refused: " + o.reason.toStdString());
}

Outcome feedInPieces(const QByteArray& bytes, const QList<qsizetype>& cuts)
{
    XmlPartGuard guard;
    qsizetype from = 0;
    for (qsizetype cut : cuts + QList<qsizetype>{bytes.size()}) {
        if (!guard.feed(bytes.constData() + from, cut - from))
            return {false, QString::fromUtf8(guard.reason())};
        from = cut;
    }
    return {true, {}, guard.heldBytes()};
}

// The outcome of the bytes fed whole, and the same outcome wherever they
// are cut in two and fed a byte at a time.
Outcome feedEveryWay(const QByteArray& bytes)
{
    const Outcome whole = feedInPieces(bytes, {});
    for (qsizetype cut = 1; cut < bytes.size(); ++cut)
        EXPECT_EQ(feedInPieces(bytes, {cut}), whole) << "cut at " << cut;
    QList<qsizetype> everyByte;
    for (qsizetype cut = 1; cut < bytes.size(); ++cut)
        everyByte.append(cut);
    EXPECT_EQ(feedInPieces(bytes, everyByte), whole) << "a byte at a time";
    return whole;
}

QList<QByteArray> orders(QList<QByteArray> parts)
{
    std::sort(parts.begin(), parts.end());
    QList<QByteArray> out;
    do
        out.append(parts.join());
    while (std::next_permutation(parts.begin(), parts.end()));
    return out;
}

// After each of these the reader stands in text, and so must the guard: a
// long text run that follows is counted as text, not as markup (as it would
// be if the guard stood in an instruction, a comment or a CDATA section),
// and the tag after it is read as a tag (in a value, its "<" would be
// refused). `refused`: the guard refuses the bytes themselves.
TEST(SpreadsheetXmlGuard, StandsWhereTheReaderStandsAfterMarkup)
{
    struct Case {
        QByteArray what;
        QByteArray bytes;
        bool refused = false;
    };
    QList<Case> cases{
        {"an instruction's quote, then a value holding the other quote and \">\"", R"(<?x '?><a b="'>"/>)"},
        {"an instruction with an apostrophe", "<?note it's a note?><a/>"},
        {"a declaration", R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><a/>)"},
        {"a declaration in single quotes", "<?xml version='1.0' encoding='utf-8'?><a/>"},
        {"a declaration after a byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>"},
        {"an instruction named xml-stylesheet at the start: its quotes mean nothing",
         R"(<?xml-stylesheet href="a?>'?><a/>)"},
        {"\"<?xml \" after a space: an instruction, its quotes mean nothing", R"( <?xml a="?>'?><a/>)"},
        {"\"<?xml \" after two byte-order marks: an instruction",
         "\xEF\xBB\xBF\xEF\xBB\xBF<?xml a=\"?>'?><a/>"},
        {"the declaration reads quotes: \"<\" in its value", R"(<?xml version="1.0" encoding="?><a b='x'/>"?>)", true},
        {"an instruction holding a tag's beginning", R"(<?x a'>b<c d="?>)"},
        {"entities in a value and quotes and \">\" in text", R"(<a b="&quot;&lt;&apos;">it's "x" > y</a>)"},
        {"a comment", "<a><!-- c --></a>"},
        {"a comment holding markup, quotes, \"-\", \"->\", \"?>\" and \"]]>\"",
         R"(<!-- <a b='"'> - -> ?> ]]> <![CDATA[ --><a/>)"},
        {"an empty comment", "<!----><a/>"},
        {"\"<!-->\": the comment has only begun", "<!-->'<a -->"},
        {"\"<!--->\": the comment has only begun", "<!--->'<a -->"},
        {"a CDATA section holding markup, quotes, \"]]\", \"]>\" and \"-->\"",
         R"(<a><![CDATA[<b c='"'> ]] ]> --> ?> <!-- ]]></a>)"},
        {"a CDATA section ending in \"]]]>\"", "<a><![CDATA[x]]]></a>"},
        {"an empty CDATA section", "<a><![CDATA[]]></a>"},
        {"\"--\" inside a comment", "<!-- a -- b --><a/>", true},
        {"a comment ending in \"--->\"", "<!-- a ---><a/>", true},
        {"\"<!-\" and no second \"-\"", "<a><!-x--></a>", true},
        {"CDATA in small letters", "<a><![cdata[x]]></a>", true},
        {"\"<![\" and not quite CDATA", "<a><![CDAT[x]]></a>", true},
        {"a DTD", "<!DOCTYPE a><a/>", true},
        {"an element declaration", "<!ELEMENT a ANY><a/>", true},
        {"an entity declaration", "<!ENTITY a \"b\"><a/>", true},
        {"\"<!\" and a letter", "<a><!x></a>", true},
        {"\"<!\" before a tag", "<a><!", true},
        {"\"<\" in a double-quoted value", R"(<a b="x<y"/>)", true},
        {"\"<\" in a single-quoted value", "<a b='<'/>", true},
        {"\"<\" in a tag", "<a <b/>", true},
        {"a tag of 64 attributes", "<a" + QByteArray(" x=\"\"").repeated(64) + "/>"},
        {"a tag of 65 attributes", "<a" + QByteArray(" x=\"\"").repeated(65) + "/>", true},
        {"UTF-16 with a byte-order mark", QByteArray("\xFF\xFE<\0a\0/\0>\0", 10), true},
        {"UTF-16, big end first", QByteArray("\xFE\xFF\0<\0a\0/\0>", 10), true},
        {"UTF-16 without a byte-order mark", QByteArray("<\0a\0/\0>\0", 8), true},
        {"UTF-32", QByteArray("\0\0\xFE\xFF\0\0\0<", 8), true},
    };
    for (const QByteArray& data : orders({">", "'", "\"", "?"}))
        cases.append({"an instruction holding " + data, "<?x " + data + " ?>"});
    for (const QByteArray& dq : orders({">", "'", "?>"}))
        for (const QByteArray& sq : orders({">", "\"", "?>"}))
            cases.append({"values holding " + dq + " and " + sq, "<a b=\"" + dq + "\" c='" + sq + "'/>"});

    // Longer than any case's markup is, so that counted as markup it
    // would show.
    constexpr qint64 kRun = 1000;
    const QByteArray run = "<t>" + QByteArray(kRun, 'x') + "</t>";
    const Outcome unsupported{false, QStringLiteral("XML内容不受支持")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        ASSERT_LT(c.bytes.size() * XmlPartGuard::kHeldPerMarkupByte, kRun * XmlPartGuard::kHeldPerTextByte);
        const Outcome got = feedEveryWay(c.bytes + run);
        if (c.refused) {
            EXPECT_EQ(got, unsupported);
            continue;
        }
        ASSERT_TRUE(got.ok) << got;
        EXPECT_GE(got.held, XmlPartGuard::kHeldPerTextByte * kRun);
        EXPECT_LT(got.held, XmlPartGuard::kHeldPerMarkupByte * kRun);
    }
}

// The reader holds the text of the markup or text run it reads, two bytes
// for each byte, until it ends, and four more for each byte of an
// instruction, a comment or a CDATA section cut short (it pushes them back).
// Before the first element it keeps the white space before markup with the
// markup. The guard tells at least that for the longest one, and for one
// that has not ended yet as soon as its bytes are fed; what comes later and
// is shorter changes nothing.
TEST(SpreadsheetXmlGuard, TellsWhatTheReaderHoldsForTheLongestMarkupOrText)
{
    constexpr qint64 kLong = 300000;
    const QByteArray value(kLong, 'v');
    const struct {
        const char* what;
        QByteArray opening;
        QByteArray middle;
        QByteArray closing;
        qint64 perByteCutShort; // held per byte of an unfinished one
    } cases[] = {
        {"a quoted value", "<a b=\"", value, "\"/>", 2},
        {"names and values", "<a", QByteArray(" x=\"y\"").repeated(60), "/>", 2},
        {"an instruction", "<?x ", value, "?>", 6},
        {"the declaration", "<?xml version=\"1.0\"", value, "?>", 2},
        {"a comment", "<!--", value, "-->", 6},
        {"a CDATA section", "<a><![CDATA[", value, "]]>", 6},
        {"a text run", "<a>", value, "</a>", 2},
        {"white space before a comment, before the first element", QByteArray(2 * kLong, ' ') + "<!--", value,
         "-->", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XmlPartGuard guard;
        ASSERT_TRUE(guard.feed(c.opening.constData(), c.opening.size()));
        ASSERT_TRUE(guard.feed(c.middle.constData(), c.middle.size()));
        const qint64 open = c.opening.size() + c.middle.size();
        EXPECT_GE(guard.heldBytes(), 2 * open + (c.perByteCutShort - 2) * c.middle.size());
        ASSERT_TRUE(guard.feed(c.closing.constData(), c.closing.size()));
        const qint64 held = guard.heldBytes();
        EXPECT_GE(held, 2 * (open + c.closing.size()));
        const QByteArray after = "<b/>" + QByteArray(100, 't') + "<!-- c --><c/>";
        ASSERT_TRUE(guard.feed(after.constData(), after.size()));
        EXPECT_EQ(guard.heldBytes(), held);
    }
}

// Where the installed XML reader puts a probe run of letters in `doc`:
// in text, or in markup (a comment, an instruction, a CDATA section, a
// tag); nullopt when it does not read the document whole.
enum class Place { Text, Markup };

std::optional<Place> placeByTheReader(const QByteArray& doc, const QString& probe)
{
    QBuffer device;
    device.setData(doc);
    device.open(QIODevice::ReadOnly);
    QXmlStreamReader xml(&device);
    xml.setNamespaceProcessing(false);
    std::optional<Place> place;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::Characters:
            if (xml.text().contains(probe))
                place = xml.isCDATA() ? Place::Markup : Place::Text;
            break;
        case QXmlStreamReader::Comment:
            if (xml.text().contains(probe))
                place = Place::Markup;
            break;
        case QXmlStreamReader::ProcessingInstruction:
            if (xml.processingInstructionTarget().contains(probe) || xml.processingInstructionData().contains(probe))
                place = Place::Markup;
            break;
        case QXmlStreamReader::StartElement:
            if (xml.qualifiedName().contains(probe))
                place = Place::Markup;
            for (const QXmlStreamAttribute& a : xml.attributes())
                if (a.qualifiedName().contains(probe) || a.value().contains(probe))
                    place = Place::Markup;
            break;
        case QXmlStreamReader::DTD:
            return std::nullopt; // the sheet reader refuses it
        default:
            break;
        }
    }
    if (xml.hasError())
        return std::nullopt;
    return place;
}

// Short documents made of the pieces where the guard and the reader could
// part (the openings and closings of markup, their near misses, quotes,
// brackets), each followed by a probe run of letters and closed in the ways
// that end what might be open, inside the root element and before it.
// Wherever the installed reader reads a document whole, the guard accepts
// it, wherever it is cut, and counts the probe as the reader holds it: as
// text where the reader reports text, as markup where it stands in markup.
TEST(SpreadsheetXmlGuard, AgreesWithTheXmlReaderOnShortDocuments)
{
    const QList<QByteArray> pieces{"<",  "<!",  "<!-", "<!--", "-->", "--", "-",  "->", "<![CDATA[", "<![CDAT",
                                   "]]>", "]]", "]",  "]>",   "<?",  "?>", "<a", ">",  "\"",        "'",
                                   " b=", "</a>", "<![cdata[", "<!DOCTYPE a>", "&amp;"};
    const QList<QByteArray> closings{"", "-->", "]]>", "?>", "\"/>", "'/>", ">", "</a>", "--></a>", "]]></a>", "\"></a>"};
    // The probe in three steps: once its own figure leads, each step adds
    // what the guard holds for a byte of markup or of text.
    constexpr qsizetype kStep = 64;
    const QByteArray step(kStep, 'x');
    const QString probe = QString::fromLatin1(step.repeated(3));
    QList<QByteArray> middles{""};
    for (const QByteArray& a : pieces) {
        middles.append(a);
        for (const QByteArray& b : pieces)
            middles.append(a + b);
    }
    int readWhole = 0;
    for (const QByteArray& middle : middles) {
        for (const QByteArray& closing : closings) {
            for (const auto& [before, after] : {std::pair<QByteArray, QByteArray>{"<r>" + middle, closing + "</r>"},
                                                std::pair<QByteArray, QByteArray>{middle, closing + "<r/>"}}) {
                const QByteArray doc = before + step.repeated(3) + after;
                const std::optional<Place> place = placeByTheReader(doc, probe);
                if (!place)
                    continue;
                ++readWhole;
                SCOPED_TRACE(doc.toStdString());
                const Outcome got = feedEveryWay(doc);
                ASSERT_TRUE(got.ok) << got;
                XmlPartGuard guard;
                guard.feed(before.constData(), before.size());
                guard.feed(step.constData(), kStep);
                guard.feed(step.constData(), kStep);
                const qint64 held = guard.heldBytes();
                guard.feed(step.constData(), kStep);
                EXPECT_EQ(guard.heldBytes() - held, kStep * (*place == Place::Text ? XmlPartGuard::kHeldPerTextByte
                                                                                    : XmlPartGuard::kHeldPerMarkupByte));
            }
        }
    }
    // Enough of them read whole for the check to mean something.
    EXPECT_GT(readWhole, 1000);
}

} // namespace
