/*
 * Tests for the text helpers: the pinyin tables and GetPinyin, the lenient Base64 text coder, the
 * MAC address picked from the sim platform's adapters, and QuoteForLog's cutting of long text for
 * logs. The pinyin rows are keyed by two-byte GBK codes stored as negative ints. FromGbkCode turns
 * such a code back into a character, and FullPinyin reads that character through GetPinyin.
 * Together they check each row boundary of the tables against the character set itself. GetPinyin
 * turns Chinese characters into capitalised syllables and initials, and passes the other
 * characters through. The other groups each use only their own helper against fixed cases.
 */
#include "core/TextHelpers.h"

#include "TestEnv.h"

#include <QByteArray>
#include <QSet>
#include <QStringDecoder>

#include <cstring>

#include <gtest/gtest.h>

namespace {

// ---- pinyin tables ---------------------------------------------------------

TEST(PinyinTable, HasOneRowPerReadingInIncreasingOrder)
{
    const auto rows = PinyinSyllables();
    // The table must have 396 distinct syllables in strictly increasing code order. Each syllable
    // is capitalised, with the rest lowercase.
    ASSERT_EQ(rows.size(), 396u);
    QSet<QString> names;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(rows[i - 1].code, rows[i].code) << "row " << i;
        }
        const QString name = QString::fromLatin1(rows[i].syllable);
        EXPECT_TRUE(name.front().isUpper() && name.mid(1) == name.mid(1).toLower()) << "row " << i;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 396);
}

TEST(PinyinTable, KeepsTheKnownRows)
{
    struct Row {
        int index;
        int code;
        const char* syllable;
    };
    // The spot values pin both ends of the table and the v/ue spellings (Lv, Lue, Nv, Nue), so a
    // shifted or reordered table shows up.
    const Row known[] = {
        {0, -20319, "A"},     {1, -20317, "Ai"},    {2, -20304, "An"},    {5, -20283, "Ba"},
        {20, -19784, "Bu"},   {22, -19774, "Cai"},  {68, -18763, "Dou"},  {69, -18756, "Du"},
        {175, -15701, "Lu"},  {176, -15681, "Lv"},
        {178, -15661, "Lue"}, {219, -14930, "Nv"},  {221, -14928, "Nue"}, {391, -10270, "Zu"},
        {392, -10262, "Zuan"}, {393, -10260, "Zui"}, {394, -10256, "Zun"}, {395, -10254, "Zuo"},
    };
    const auto rows = PinyinSyllables();
    ASSERT_EQ(rows.size(), 396u);
    for (const Row& row : known) {
        EXPECT_EQ(rows[row.index].code, row.code) << "row " << row.index;
        EXPECT_STREQ(rows[row.index].syllable, row.syllable) << "row " << row.index;
    }
}

QString FromGbkCode(int code)
{
    // Adding 65536 turns the stored negative code back into its two bytes. For example -20319 +
    // 65536 = 45217 = 0xB0A1, which gives the bytes B0 A1.
    const int value = code + 65536;
    const char bytes[2] = {char(value >> 8), char(value & 0xFF)};
    QStringDecoder gbk("GBK");
    return gbk.decode(QByteArray(bytes, 2));
}

QString FullPinyin(const QString& text)
{
    QString full;
    QString initials;
    GetPinyin(text, full, initials);
    return full;
}

// Every row boundary through the character table: the first character of a
// row reads that row's syllable, the one before it the previous row's.
TEST(PinyinTable, RowBoundariesReadAsTheirRows)
{
    // Special codes are characters that the row lookup alone would read wrongly, so they are left
    // out of the row-start checks.
    QSet<int> special;
    for (const PinyinRow& row : PinyinSpecialCodes()) {
        special.insert(row.code);
    }
    const auto rows = PinyinSyllables();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QString first = FromGbkCode(rows[i].code);
        // The first code of each row must decode to exactly one character.
        ASSERT_EQ(first.size(), 1) << "row " << i;
        if (!special.contains(rows[i].code)) {
            EXPECT_EQ(FullPinyin(first), QString::fromLatin1(rows[i].syllable)) << "row " << i;
        }
        const int before = rows[i].code - 1;
        // The code just before a row start is checked only when its low byte is at least 0xA1, the
        // lowest GB2312 trail byte. For example, row 2 starts at -20304 = 0xB0B0, so 0xB0AF is
        // checked and must read as row 1, "Ai".
        if (i > 0 && ((before + 65536) & 0xFF) >= 0xA1 && !special.contains(before)) {
            EXPECT_EQ(FullPinyin(FromGbkCode(before)), QString::fromLatin1(rows[i - 1].syllable)) << "row " << i;
        }
    }
}

// Characters with both readings of the rows they stand between belong where
// GB2312 files them: 都 (dou, du) is the first of "Du".
TEST(PinyinTable, CharactersWithTwoReadingsAtARowEdge)
{
    struct Case {
        const char16_t* text;
        const char* full;
    };
    // Each pair straddles a row edge, so the second character must read as the next row.
    const Case cases[] = {
        {u"痘都督", "DouDuDu"}, // B6BB B6BC B6BD
        {u"兜", "Dou"},
        {u"首都", "ShouDu"},
        {u"大呆", "DaDai"},
        {u"劲荆", "JinJing"},
        {u"拎玲", "LinLing"},
        {u"聘乒", "PinPing"},
        {u"肉茹", "RouRu"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(FullPinyin(text), QString::fromLatin1(c.full)) << text.toStdString();
    }
    QString full;
    QString initials;
    // The initial is the first letter of the syllable, so 都 gives "D".
    GetPinyin(QStringLiteral("都"), full, initials);
    EXPECT_EQ(initials, QStringLiteral("D"));
}

TEST(PinyinTable, SpecialCodesUseReadingsOfTheTable)
{
    QSet<QString> names;
    for (const PinyinRow& row : PinyinSyllables()) {
        names.insert(QString::fromLatin1(row.syllable));
    }
    // There are 11 special codes. Each must name a syllable that is in the main table and must
    // read back as that syllable.
    ASSERT_EQ(PinyinSpecialCodes().size(), 11u);
    for (const PinyinRow& row : PinyinSpecialCodes()) {
        EXPECT_TRUE(names.contains(QString::fromLatin1(row.syllable))) << row.syllable;
        EXPECT_EQ(FullPinyin(FromGbkCode(row.code)), QString::fromLatin1(row.syllable)) << row.code;
    }
}

// ---- GetPinyin -------------------------------------------------------------

TEST(Pinyin, Cases)
{
    struct Case {
        QString text;
        QString full;
        QString initials;
    };
    // Characters that are not converted pass through into both outputs unchanged: ASCII, the
    // fullwidth comma, a GBK extension character and characters just outside the range. An
    // embedded NUL is dropped from both outputs. Empty input empties both.
    const Case cases[] = {
        {QStringLiteral("张三a1"), QStringLiteral("ZhangSana1"), QStringLiteral("ZSa1")},
        {QStringLiteral("深圳"), QStringLiteral("ShenZhen"), QStringLiteral("SZ")},
        {QStringLiteral("吕"), QStringLiteral("Lv"), QStringLiteral("L")},
        {QStringLiteral("略"), QStringLiteral("Lue"), QStringLiteral("L")},
        {QStringLiteral("女"), QStringLiteral("Nv"), QStringLiteral("N")},
        {QStringLiteral("亍"), QStringLiteral("Zuo"), QStringLiteral("Z")},   // GB2312 level 2
        {QStringLiteral("弋"), QStringLiteral("Ge"), QStringLiteral("G")},    // special code
        {QStringLiteral("捕卜哺"), QStringLiteral("BoBoBu"), QStringLiteral("BBB")},
        {QStringLiteral("丂"), QStringLiteral("丂"), QStringLiteral("丂")},   // GBK extension below level 1
        {QStringLiteral("啊座"), QStringLiteral("AZuo"), QStringLiteral("AZ")}, // first and last of level 1
        {QStringLiteral("，"), QStringLiteral("，"), QStringLiteral("，")},
        {QStringLiteral("〇龦"), QStringLiteral("〇龦"), QStringLiteral("〇龦")}, // just outside U+4E00..U+9FA5
        {QStringLiteral("a") + QChar(0) + QStringLiteral("中"), QStringLiteral("aZhong"), QStringLiteral("aZ")},
        {QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        // Both outputs start as "old", which shows that GetPinyin overwrites them rather than
        // appending.
        QString full = QStringLiteral("old");
        QString initials = QStringLiteral("old");
        GetPinyin(c.text, full, initials);
        EXPECT_EQ(full, c.full) << c.text.toStdString();
        EXPECT_EQ(initials, c.initials) << c.text.toStdString();
    }
}

TEST(Pinyin, OutputMayBeTheInput)
{
    QString text = QStringLiteral("张三");
    QString initials;
    // With the input also passed as full, the result must be what it would be if the input were
    // read completely before full was written.
    GetPinyin(text, text, initials);
    EXPECT_EQ(text, QStringLiteral("ZhangSan"));
    EXPECT_EQ(initials, QStringLiteral("ZS"));
}

TEST(Pinyin, BadAndLargeInputDoNotBreakIt)
{
    QString full;
    QString initials;
    const QString lone = QString(QChar(0xD800)) + QStringLiteral("张") + QChar(0xDC00);
    GetPinyin(lone, full, initials);
    // Lone surrogates pass through as they are, while the character between them still converts.
    EXPECT_EQ(full, QString(QChar(0xD800)) + QStringLiteral("Zhang") + QChar(0xDC00));

    QString big;
    // This makes about 1M code units. Each CJK character from U+4E00..U+9FA5 (0x4E00 + 0x51A5 =
    // 0x9FA5) alternates with a 16-bit value counting upwards, so NULs and lone surrogates are
    // included.
    for (int i = 0; big.size() < 1024 * 1024; ++i) {
        big += QChar(char16_t(0x4E00 + i % 0x51A6));
        big += QChar(char16_t(i % 0x10000));
    }
    GetPinyin(big, full, initials);
    // Every second unit turns into a syllable of at least one letter, so full is more than half
    // the input. The initials hold one unit per input unit, less the NULs, which are dropped.
    EXPECT_GT(full.size(), big.size() / 2);
    EXPECT_EQ(initials.size(), big.size() - big.count(QChar(0)));
}

// ---- Base64 text -----------------------------------------------------------

QString Base64Of(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

TEST(Base64Text, EncodesUtf8OnOneLine)
{
    EXPECT_EQ(EncodeBase64Text(QString()), QString());
    // The output is Base64 of UTF-8: 中文 is six bytes and so eight characters with no padding,
    // while "a" is one byte and gives "YQ==".
    EXPECT_EQ(EncodeBase64Text(QStringLiteral("中文")), QStringLiteral("5Lit5paH"));
    EXPECT_EQ(EncodeBase64Text(QStringLiteral("a")), QStringLiteral("YQ=="));

    // 200 characters are 600 UTF-8 bytes and 800 Base64 characters, all of which must stay on one
    // line.
    const QString text = QStringLiteral("回复内容").repeated(50); // 200 characters
    const QString encoded = EncodeBase64Text(text);
    EXPECT_FALSE(encoded.contains(u'\r') || encoded.contains(u'\n'));
    EXPECT_EQ(encoded, Base64Of(text.toUtf8()));
}

TEST(Base64Text, RoundTrips)
{
    // The round trip covers CRLF, a tab, surrogate-pair emoji, a flag, a NUL and a long repeated
    // text.
    const QString texts[] = {
        QStringLiteral("您好，欢迎光临😀 Hello\r\n第二行\t🎉🇨🇳"),
        QStringLiteral("回复内容").repeated(500),
        QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
    };
    for (const QString& text : texts) {
        EXPECT_EQ(DecodeBase64Text(EncodeBase64Text(text)), text);
    }
}

TEST(Base64Text, DecodesUtf8ElseGbk)
{
    struct Case {
        QByteArray bytes;
        QString text;
    };
    // Bytes that are valid UTF-8 decode as UTF-8, and any other bytes decode as GBK, including a
    // cut-short sequence and an overlong one. A leading BOM is kept as U+FEFF.
    const Case cases[] = {
        {QByteArray("\xE4\xB8\xAD\xE6\x96\x87"), QStringLiteral("中文")},
        {QByteArray("\xD6\xD0\xCE\xC4"), QStringLiteral("中文")},       // GBK
        {QByteArray("\xE4\xB8"), QStringLiteral("涓")},                 // UTF-8 cut short: GBK
        {QByteArray("\xC0\xAF"), FromGbkCode(0xC0AF - 65536)},          // overlong UTF-8: GBK
        {QByteArray("\xEF\xBB\xBF" "a"), QString(QChar(0xFEFF)) + u'a'}, // BOM kept
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeBase64Text(Base64Of(c.bytes)), c.text) << c.bytes.toHex().toStdString();
    }
}

TEST(Base64Text, RemovesDivTags)
{
    struct Case {
        QString text;
        QString result;
    };
    // Div tags in any case and without attributes are removed. "</div>" goes first, which turns
    // "<di</div>v>" into a "<div>" that is then removed as well. A div with attributes stays as it
    // is.
    const Case cases[] = {
        {QStringLiteral("<DIV>a</Div>b"), QStringLiteral("ab")},
        {QStringLiteral("<div>第一行</div><div>第二行</div>"), QStringLiteral("第一行第二行")},
        {QStringLiteral("<di</div>v>x"), QStringLiteral("x")}, // "</div>" goes first
        {QStringLiteral("<div class=\"a\">x</p>"), QStringLiteral("<div class=\"a\">x</p>")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeBase64Text(Base64Of(c.text.toUtf8())), c.result) << c.text.toStdString();
    }
    // Tags are removed after the GBK fallback, so D6 D0 inside the tags comes out as 中.
    EXPECT_EQ(DecodeBase64Text(Base64Of("<DIV>\xD6\xD0</div>")), QStringLiteral("中"));
}

TEST(Base64Text, DecodingIsLenient)
{
    struct Case {
        QString base64;
        QString text;
    };
    // Only characters of the standard alphabet count; everything else, '=' included, is skipped,
    // so padding can be missing or anywhere. Leftover bits short of a whole byte are dropped: "YQ"
    // is 12 bits and gives one byte, "Y" is 6 bits and gives none.
    const Case cases[] = {
        {QString(), QString()},
        {QStringLiteral("5Lit 5paH\r\n"), QStringLiteral("中文")},        // whitespace skipped
        {QStringLiteral("5L*it#5p!aH"), QStringLiteral("中文")},           // other characters skipped
        {QStringLiteral("中5Lit文5paH"), QStringLiteral("中文")},           // beyond Latin-1 skipped
        {QStringLiteral("1tDOxA"), QStringLiteral("中文")},                 // padding missing
        {QStringLiteral("YQ"), QStringLiteral("a")},
        {QStringLiteral("Y=Q=="), QStringLiteral("a")},                    // "=" skipped anywhere
        {QStringLiteral("Y"), QString()},                                  // no whole byte
        {QStringLiteral("-_"), QString()},                                 // URL-safe letters skipped
        {QStringLiteral("===="), QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeBase64Text(c.base64), c.text) << c.base64.toStdString();
    }
}

TEST(Base64Text, BadInputDoesNotBreakIt)
{
    const QString lone = QString(QChar(0xD800)) + QStringLiteral("a") + QChar(0xDFFF);
    const QString encoded = EncodeBase64Text(lone);
    EXPECT_FALSE(encoded.isEmpty());
    EXPECT_TRUE(DecodeBase64Text(encoded).contains(u'a'));
    EXPECT_EQ(DecodeBase64Text(lone), QString()); // only "a" is in the alphabet: 6 bits

    // A 3 MiB input made from (i * 7919) >> 3 and truncated to char, so that decoding a large,
    // varied byte stream gives some output.
    QByteArray noise(3 * 1024 * 1024, '\0');
    for (int i = 0; i < noise.size(); ++i) {
        noise[i] = char((i * 7919) >> 3);
    }
    EXPECT_FALSE(DecodeBase64Text(Base64Of(noise)).isEmpty());
}

// ---- MAC address -----------------------------------------------------------

platform::NetworkAdapter Adapter(const QByteArray& hex, const QStringList& gateways)
{
    // The MAC bytes come from hex and are paired with the adapter's gateway list.
    return {QByteArray::fromHex(hex), gateways};
}

TEST(MacAddress, ChoosesTheAdapterWithAGateway)
{
    struct Case {
        const char* name;
        std::optional<QList<platform::NetworkAdapter>> adapters;
        QString mac;
    };
    const QByteArray a = "001a2b3c4d5e";
    const QByteArray b = "a0b1c2d3e4f5";
    const QByteArray c = "0affee000102";
    const Case cases[] = {
        {"listing fails", std::nullopt, QString()},
        {"no adapters", QList<platform::NetworkAdapter>(), QString()},
        {"one", QList{Adapter(a, {})}, QStringLiteral("00-1A-2B-3C-4D-5E")},
        {"zero gateway, then real",
         QList{Adapter(a, {QStringLiteral("0.0.0.0")}), Adapter(b, {QStringLiteral("192.168.1.1")}), Adapter(c, {})},
         QStringLiteral("A0-B1-C2-D3-E4-F5")},
        {"first with gateway wins",
         QList{Adapter(a, {QStringLiteral("10.0.0.1")}), Adapter(b, {QStringLiteral("192.168.1.1")})},
         QStringLiteral("00-1A-2B-3C-4D-5E")},
        {"real gateway after a zero one",
         QList{Adapter(a, {}), Adapter(b, {QStringLiteral("0.0.0.0"), QStringLiteral("10.1.1.1")}), Adapter(c, {})},
         QStringLiteral("A0-B1-C2-D3-E4-F5")},
        {"no gateway: last",
         QList{Adapter(a, {}), Adapter(b, {QStringLiteral("0.0.0.0")}), Adapter(c, {QString()})},
         QStringLiteral("0A-FF-EE-00-01-02")},
    };
    for (const Case& test : cases) {
        // Each case gets a fresh sim, so only its own adapters are listed.
        FreshSimPlatform().adapters = test.adapters;
        EXPECT_EQ(GetMacAddress(), test.mac) << test.name;
    }
}

} // namespace

TEST(QuoteForLog, CutsLongTextAndSaysItsLength)
{
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two code units
    // Text up to max code units is kept whole. Longer text is cut, followed by an ellipsis and the
    // full length in UTF-16 units: 11 a's with max 10 give ten a's and "(11 characters)". A cut
    // that would split a surrogate pair moves back, so "abcd" plus the pair plus "ef" at max 5
    // keeps "abcd" and counts 4 + 2 + 2 = 8.
    const struct {
        QString text;
        qsizetype max;
        QString quoted;
    } cases[] = {
        {QStringLiteral("xl/worksheets/sheet1.xml"), 200, QStringLiteral("xl/worksheets/sheet1.xml")},
        {QString(10, QLatin1Char('a')), 10, QString(10, QLatin1Char('a'))},
        {QString(11, QLatin1Char('a')), 10, QString(10, QLatin1Char('a')) + QStringLiteral("\u2026 (11 characters)")},
        {QStringLiteral("abcd") + pair + QStringLiteral("ef"), 5, QStringLiteral("abcd\u2026 (8 characters)")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuoteForLog(QStringView(c.text), c.max), c.quoted) << qPrintable(c.text);

    // Bytes: cut at a character's start, the length said in bytes; a long
    // name never comes out whole.
    EXPECT_EQ(QuoteForLog(QByteArrayView("\xE4\xB8\xAD\xE6\x96\x87"), 4), QStringLiteral("\u4E2D\u2026 (6 bytes)"));
    // With bytes, the cut goes back to a character's start: 中文 is 6 bytes, and max 4 keeps the
    // first 3, so the result is 中 followed by "(6 bytes)". "abc" fits within 4 and comes out
    // whole.
    EXPECT_EQ(QuoteForLog(QByteArrayView("abc"), 4), QStringLiteral("abc"));
    const QByteArray huge(31457311, 'n');
    // Without a max argument, a 31457311-byte name still comes out under 240 units and ends with
    // its byte count.
    const QString quoted = QuoteForLog(QByteArrayView(huge));
    EXPECT_LT(quoted.size(), 240);
    EXPECT_TRUE(quoted.endsWith(QStringLiteral("(31457311 bytes)")));
}
