// The guard an .xlsx part goes through before Qt's XML reader: it must stand
// where the reader stands after whatever the part holds, wherever a piece
// of the part ends.

#include "data/XmlPartGuard.h"

#include <QByteArray>
#include <QList>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr qint64 kLongestText = 100;

struct Outcome {
    bool ok = true;
    QString reason;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    return out << (o.ok ? "accepted" : "refused: ") << o.reason.toStdString();
}

Outcome feedInPieces(const QByteArray& bytes, const QList<qsizetype>& cuts)
{
    XmlPartGuard guard(kLongestText);
    qsizetype from = 0;
    for (qsizetype cut : cuts + QList<qsizetype>{bytes.size()}) {
        if (!guard.feed(bytes.constData() + from, cut - from))
            return {false, QString::fromUtf8(guard.reason())};
        from = cut;
    }
    return {};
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

// After each of these the reader stands in text, and so must the guard:
// a text run that follows is held to its length (which the guard could not
// see if it stood in a value or an instruction). `refused`: the guard
// refuses the bytes themselves.
TEST(SpreadsheetXmlGuard, StandsWhereTheReaderStandsAfterInstructionsAndValues)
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
        {"a comment", "<a><!-- c --></a>", true},
        {"a DTD", "<!DOCTYPE a><a/>", true},
        {"CDATA", "<a><![CDATA[x]]></a>", true},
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

    const QByteArray fits = "<t>" + QByteArray(kLongestText, 'x') + "</t>";
    const QByteArray tooLong = "<t>" + QByteArray(kLongestText + 1, 'x') + "</t>";
    const Outcome ok, runTooLong{false, QStringLiteral("单元格内容太长")},
        unsupported{false, QStringLiteral("XML内容不受支持")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        EXPECT_EQ(feedEveryWay(c.bytes + fits), c.refused ? unsupported : ok);
        EXPECT_EQ(feedEveryWay(c.bytes + tooLong), c.refused ? unsupported : runTooLong);
    }
}

// The reader holds the text of the tag or instruction it reads, two bytes
// for each byte, until it ends: the guard tells at least that for the
// longest one, and for one that has not ended yet as soon as its bytes
// are fed. Text runs are not its to tell.
TEST(SpreadsheetXmlGuard, TellsWhatTheReaderHoldsForTheLongestTag)
{
    constexpr qint64 kLong = 300000;
    const struct {
        const char* what;
        QByteArray opening;
        QByteArray closing;
    } cases[] = {
        {"a quoted value", "<a b=\"", "\"/>"},
        {"names and values", "<a", "/>"},
        {"an instruction", "<?x ", "?>"},
        {"the declaration", "<?xml version=\"1.0\"", "?>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray middle = QByteArray(c.what).contains("names") ? QByteArray(" x=\"y\"").repeated(60)
                                                                        : QByteArray(kLong, 'v');
        XmlPartGuard guard(1 << 20);
        ASSERT_TRUE(guard.feed(c.opening.constData(), c.opening.size()));
        ASSERT_TRUE(guard.feed(middle.constData(), middle.size()));
        const qint64 open = c.opening.size() + middle.size();
        EXPECT_GE(guard.heldBytes(), 2 * open);
        ASSERT_TRUE(guard.feed(c.closing.constData(), c.closing.size()));
        const qint64 held = guard.heldBytes();
        EXPECT_GE(held, 2 * (open + c.closing.size()));
        const QByteArray after = "<b/>" + QByteArray(500000, 't') + "<c/>";
        ASSERT_TRUE(guard.feed(after.constData(), after.size()));
        EXPECT_EQ(guard.heldBytes(), held);
    }
}

} // namespace
