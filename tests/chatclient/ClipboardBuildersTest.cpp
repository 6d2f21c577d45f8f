/*
 * Checks the builders that turn a reply's HTML into clipboard payloads: CF_HTML with its
 * byte-offset header, STF text, plain and line text, a JSON item list, two rich-edit XML formats
 * and a list of universal items. Expected payloads are spelled out by the helpers below and
 * compared whole, or parsed back with QXmlStreamReader and QJsonDocument where only their content
 * matters. Most builders get the Recording() context from the PayloadTest fixture, and the tests
 * read the prompts it collects; the answer and answers fields choose how prompts are answered.
 * Cases cover both stored spellings, markup-like text, media-folder limits, missing files, broken
 * HTML and very large input.
 */
#include "PayloadFixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
// Prefix written before each STF text item; it holds four backslashes, which the markup-like text
// test counts.
const QString kStfText = QStringLiteral("\\C0\\S0xa.0xc8\\F微软雅黑\\T");

// The payload templates, written out.
QString CfHtml(const QString& fragment)
{
    // The header is 106 bytes and the opening markup 36 more, so the fragment starts at 142; the
    // closing markup adds 36, so EndHTML is 178 plus the fragment's bytes. Example: abc is 3 UTF-8
    // bytes, giving EndFragment 145 and EndHTML 181.
    const int bytes = int(fragment.toUtf8().size());
    return QString::asprintf("Version:1.0\r\nStartHTML:00000000106\r\nEndHTML:%010d\r\nStartFragment:0000000142\r\n"
                             "EndFragment:%010d\r\n",
                             106 + 36 + bytes + 36, 142 + bytes)
        + QStringLiteral("<html>\r\n<body>\r\n<!--StartFragment-->") + fragment
        + QStringLiteral("<!--EndFragment-->\r\n</body>\r\n</html>");
}

QString TextElement(const QString& text)
{
    // A type 0 element whose text sits in a CDATA section.
    return QStringLiteral("<EditElement type=\"0\"><![CDATA[") + text + QStringLiteral("]]></EditElement>");
}

QString FileElement(int type, const QString& path)
{
    // A file element. The cases use type 1 for pictures in both rich-edit formats, and for video
    // type 4 with BuildQQRichEditPayload and type 3 with BuildWeChatRichEditPayload.
    return QStringLiteral("<EditElement type=\"%1\" filepath=\"%2\" shortcut=\"\"></EditElement>").arg(type).arg(path);
}

QString QQ(const QString& items)
{
    return QStringLiteral("<QQRichEditFormat><Info version=\"1001\"></Info>") + items
        + QStringLiteral("</QQRichEditFormat>");
}

QString WeChat(const QString& items)
{
    return QStringLiteral("<WeChatRichEditFormat>") + items + QStringLiteral("</WeChatRichEditFormat>");
}

QString PddText(const QString& text)
{
    return QStringLiteral("{\"type\" : 0,\"value\" : \"") + text + QStringLiteral("\\u000b\"}");
}

QString PddPicture(const QString& path)
{
    return QStringLiteral("{\"type\" : 2,\"value\" : \"") + path + QStringLiteral("\"}");
}

// A text item holding only that escape, which follows each picture item.
const QString kPddBreak = QStringLiteral("{\"type\" : 0,\"value\" : \"\\u000b\"}");

using Item = UniversalItem;
Item Text(const QString& text) { return {Item::Kind::Text, text}; }
Item Picture(const QString& path) { return {Item::Kind::Picture, path}; }
Item Video(const QString& path) { return {Item::Kind::Video, path}; }
// A line break item carries an empty value.
const Item kBreak{Item::Kind::LineBreak, QString()};

// The two ways replies are stored: as the Windows editor writes them
// (upper case, CR LF between blocks) and as they come from elsewhere.
struct Spellings {
    // upper is the spelling with upper-case tags and CR LF between blocks, lower the one with
    // lower-case tags and no separators.
    QString upper, lower;
};

// Adds both spellings of three stock replies. png, video1, video2 and Url come from PayloadTest.
class Builders : public PayloadTest {
protected:
    // hello, then a picture in the next paragraph.
    Spellings HelloPicture() const
    {
        return {"<P>hello</P>\r\n<P><IMG src=\"" + Url(png) + "\"></P>",
                "<p>hello</p><p><img src=\"" + Url(png) + "\"></p>"};
    }
    Spellings HelloVideo() const
    {
        return {"<P>hello</P>\r\n<P><VIDEO src=\"" + Url(video1) + "\"></VIDEO></P>",
                "<p>hello</p><p><video src=\"" + Url(video1) + "\"></video></p>"};
    }
    Spellings TwoVideos() const
    {
        return {"<P><VIDEO src=\"" + Url(video1) + "\"></VIDEO></P>\r\n<P><VIDEO src=\"" + Url(video2) + "\"></VIDEO></P>",
                "<p><video src=\"" + Url(video1) + "\"></video></p><p><video src=\"" + Url(video2) + "\"></video></p>"};
    }
};

TEST(CfHtml, OffsetsCountUtf8BytesInTenDigits)
{
    EXPECT_EQ(BuildCfHtml(QStringLiteral("abc")),
              QStringLiteral("Version:1.0\r\nStartHTML:00000000106\r\nEndHTML:0000000181\r\n"
                             "StartFragment:0000000142\r\nEndFragment:0000000145\r\n"
                             "<html>\r\n<body>\r\n<!--StartFragment-->abc<!--EndFragment-->\r\n</body>\r\n</html>"));
    EXPECT_EQ(BuildCfHtml(QStringLiteral("abc")).toUtf8().size(), 181);

    // 中文 is two characters but six UTF-8 bytes, so EndFragment is 142 + 6 = 148 and EndHTML 184;
    // counting characters would give 144 and 180.
    const QString chinese = BuildCfHtml(QStringLiteral("中文"));
    EXPECT_TRUE(chinese.contains(QStringLiteral("EndHTML:0000000184\r\n")));
    EXPECT_TRUE(chinese.contains(QStringLiteral("EndFragment:0000000148\r\n")));
    EXPECT_EQ(chinese.toUtf8().size(), 184);

    // Both spellings of a text reply: 25 and 27 bytes of fragment.
    EXPECT_TRUE(BuildCfHtml(QStringLiteral("<p>hello</p><p>中文</p>"))
                    .startsWith(QStringLiteral("Version:1.0\r\nStartHTML:00000000106\r\nEndHTML:0000000203\r\n"
                                               "StartFragment:0000000142\r\nEndFragment:0000000167\r\n")));
    EXPECT_TRUE(BuildCfHtml(QStringLiteral("<P>hello</P>\r\n<P>中文</P>"))
                    .startsWith(QStringLiteral("Version:1.0\r\nStartHTML:00000000106\r\nEndHTML:0000000205\r\n"
                                               "StartFragment:0000000142\r\nEndFragment:0000000169\r\n")));
}

TEST(CfHtml, OffsetsMatchTheUtf8OfAnyText)
{
    const QChar high(0xD83D), low(0xDE00);
    const QString texts[] = {
        QString(),
        QStringLiteral("é¢"),                        // two bytes each
        QStringLiteral("中文😀"),                     // three, and a pair of four
        QString(high) + low + QLatin1Char('x'),
        QString(high),                               // a half pair at the end
        QString(high) + QLatin1Char('x'),            // followed by a letter
        QString(low) + QLatin1Char('x'),             // a low half alone
        QString(low) + high,                         // halves the wrong way round
        QString(high) + high + low,                  // a lone half before a pair
        QString(QChar(0x7FF)) + QChar(0x800) + QChar(0xFFFF) + QChar(0x7F) + QChar(0x80),
    };
    for (const QString& text : texts) {
        EXPECT_EQ(BuildCfHtml(text), CfHtml(text)) << text.size();
        // Repeated 1000 times and followed by ordinary markup, so counts are also checked on long
        // fragments.
        const QString big = text.repeated(1000) + QStringLiteral("<p>end</p>");
        EXPECT_EQ(BuildCfHtml(big), CfHtml(big)) << text.size();
    }
}

TEST_F(Builders, HtmlFormatKeepsOrEmbedsPictures)
{
    // Embedding puts a data URI of kPng1x1Base64 in place of the file URL.
    const QString data = QStringLiteral("data:image/png;base64,") + QLatin1String(kPng1x1Base64);
    const QString pngUrl = Url(png);
    struct Case {
        const char* name;
        QString html;
        bool embed;
        QString fragment;
    };
    // With a picture, the CR LF between upper-case paragraphs is gone from the fragment, while the
    // text-only reply keeps it. An unquoted source gains quotes, and the other attributes stay as
    // written.
    const Case cases[] = {
        {"upper, linked", HelloPicture().upper, false, "<P>hello</P><P><IMG src=\"" + pngUrl + "\"></P>"},
        {"lower, linked", HelloPicture().lower, false, "<p>hello</p><p><img src=\"" + pngUrl + "\"></p>"},
        {"upper, embedded", HelloPicture().upper, true, "<P>hello</P><P><IMG src=\"" + data + "\"></P>"},
        {"lower, embedded", HelloPicture().lower, true, "<p>hello</p><p><img src=\"" + data + "\"></p>"},
        {"unquoted source, other attributes kept", "<P><IMG border=0 src=" + pngUrl + " alt=x></P>", true,
         "<P><IMG border=0 src=\"" + data + "\" alt=x></P>"},
        {"text only keeps its CR LF", "<P>a</P>\r\n<P>b</P>", true, "<P>a</P>\r\n<P>b</P>"},
    };
    for (const Case& c : cases) {
        QString payload;
        EXPECT_TRUE(htmltoHtmlformat(c.html, c.embed, payload, Recording())) << c.name;
        EXPECT_EQ(payload, CfHtml(c.fragment)) << c.name;
    }
    EXPECT_TRUE(prompts.isEmpty());
}

TEST_F(Builders, StfTextItemsAndPictures)
{
    const QString P = png;
    struct Case {
        const char* name;
        QString html, expected;
    };
    // A picture item is \P, the local path and a closing <, and text items start with kStfText.
    // The upper spelling's own CR LF adds a second line end before the picture.
    const Case cases[] = {
        {"upper: two line ends before the picture", HelloPicture().upper,
         kStfText + "hello\r\n\r\n\\P" + P + "<"},
        {"lower: one line end before the picture", HelloPicture().lower, kStfText + "hello\r\n\\P" + P + "<"},
        {"upper: text directly followed by the picture", "<P>hello<IMG src=\"" + Url(png) + "\"></P>",
         kStfText + "hello\\P" + P + "<"},
        {"lower: text directly followed by the picture", "<p>hello<img src=\"" + Url(png) + "\"></p>",
         kStfText + "hello\\P" + P + "<"},
        {"upper: blank line between paragraphs", "<P>a</P>\r\n<P>b</P>", kStfText + "a\r\n\r\nb\r\n"},
        {"lower: no blank line", "<p>a</p><p>b</p>", kStfText + "a\r\nb\r\n"},
        {"references before and after the picture",
         "<p>a&lt;b</p><p><img src=\"" + Url(png) + "\"></p><p>c&gt;d&nbsp;e</p>",
         kStfText + "a<b\r\n\\P" + P + "<" + kStfText + "c>d e\r\n"},
        {"line breaks", "<P>a<BR>b</P>", kStfText + "a\r\nb\r\n"},
        {"video tag is no text", "<p>a</p><p><video src=\"" + Url(video1) + "\"></video></p>",
         kStfText + "a\r\n\r\n\r\n"},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) {
        // Starts as stale, so an empty expected result shows the builder overwrote it.
        QString payload = QStringLiteral("stale");
        htmltowwformat(c.html, payload, Recording());
        EXPECT_EQ(payload, c.expected) << c.name;
    }
    EXPECT_TRUE(prompts.isEmpty());
}

TEST_F(Builders, PlainAndLineText)
{
    struct Case {
        const char* name;
        QString html, plain, lines;
    };
    // Plain text ends each paragraph with CR LF and keeps the upper spelling's CR LF. Line text
    // adds one more line end for a picture paragraph, and does not end paragraphs left unclosed,
    // giving ab. References are decoded once, so &amp;amp; becomes &amp;.
    const Case cases[] = {
        {"upper", HelloPicture().upper, "hello\r\n\r\n\r\n", "hello\r\n\r\n\r\n\r\n"},
        {"lower", HelloPicture().lower, "hello\r\n\r\n", "hello\r\n\r\n\r\n"},
        {"references decoded once", "<p>1 &lt; 2 &amp;amp; &quot;q&quot; &#65;&#x42;&nbsp;!</p>",
         "1 < 2 &amp; \"q\" AB !\r\n", "1 < 2 &amp; \"q\" AB !\r\n"},
        {"unclosed paragraphs end too", "<p>a<p>b", "a\r\nb\r\n", "ab"},
        {"a typed #13#10 stays text", "<p>#13#10</p>", "#13#10\r\n", "#13#10\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HtmlToPlainText(c.html), c.plain) << c.name;
        EXPECT_EQ(HtmlToLineText(c.html), c.lines) << c.name;
    }
}

TEST_F(Builders, PddJson)
{
    struct Case {
        const char* name;
        QString html, expected;
        QStringList videos;
    };
    // A video is left out of the JSON and handed back in videos to go as a file; with only videos
    // the payload is empty.
    const Case cases[] = {
        {"upper a", "<P>a</P>", "[{\"type\" : 0,\"value\" : \"a\\u000b\"}]", {}},
        {"lower a", "<p>a</p>", "[{\"type\" : 0,\"value\" : \"a\\u000b\"}]", {}},
        {"upper hello + picture", HelloPicture().upper,
         "[" + PddText("hello") + "," + PddPicture(png) + "," + kPddBreak + "]", {}},
        {"lower hello + picture", HelloPicture().lower,
         "[" + PddText("hello") + "," + PddPicture(png) + "," + kPddBreak + "]", {}},
        {"upper video goes as a file", HelloVideo().upper, "[" + PddText("hello") + "]", {video1}},
        {"lower video goes as a file", HelloVideo().lower, "[" + PddText("hello") + "]", {video1}},
        {"only videos", TwoVideos().lower, "", {video1, video2}},
    };
    for (const Case& c : cases) {
        QString payload;
        QStringList videos;
        // stop starts true, so the check shows the builder cleared it.
        bool stop = true;
        BuildPddJsonPayload(c.html, payload, videos, stop, Recording());
        EXPECT_EQ(payload, c.expected) << c.name;
        EXPECT_EQ(videos, c.videos) << c.name;
        EXPECT_FALSE(stop) << c.name;
    }
    EXPECT_TRUE(prompts.isEmpty());
}

// The two rich-edit formats, each with the cases its client shows apart.
TEST_F(Builders, RichEditPayloads)
{
    // In the QQ rich-edit format every element is followed by CR LF, the closing text element
    // included.
    const QString qqHelloPicture = QQ(TextElement("hello\r\n") + kCrLf + FileElement(1, png) + kCrLf
                                      + TextElement(kCrLf) + kCrLf);
    const QString qqHelloVideo = QQ(TextElement("hello\r\n") + kCrLf + FileElement(4, video1) + kCrLf
                                    + TextElement(kCrLf) + kCrLf);
    // In the WeChat rich-edit format the last element has no CR LF after it.
    const QString weChatHelloPicture =
        WeChat(TextElement("hello\r\n") + kCrLf + FileElement(1, png) + kCrLf + TextElement(kCrLf));
    const QString twoVideos = WeChat(FileElement(3, video1) + kCrLf + TextElement(kCrLf) + kCrLf
                                     + FileElement(3, video2) + kCrLf + TextElement(kCrLf));
    using Build = void (*)(const QString&, QString&, bool&, const PayloadContext&);
    struct Case {
        Build build;
        const char* name;
        QString html, expected;
    };
    // An empty paragraph holding only BR is dropped by BuildQQRichEditPayload; in
    // BuildWeChatRichEditPayload a BR inside a paragraph becomes a text element holding a space.
    const Case cases[] = {
        {BuildQQRichEditPayload, "upper hello + picture", HelloPicture().upper, qqHelloPicture},
        {BuildQQRichEditPayload, "lower hello + picture", HelloPicture().lower, qqHelloPicture},
        {BuildQQRichEditPayload, "upper hello + video", HelloVideo().upper, qqHelloVideo},
        {BuildQQRichEditPayload, "lower hello + video", HelloVideo().lower, qqHelloVideo},
        {BuildQQRichEditPayload, "picture with its own end tag counts once",
         "<P><IMG src=\"" + Url(png) + "\"></IMG></P>",
         QQ(FileElement(1, png) + kCrLf + TextElement(kCrLf) + kCrLf)},
        {BuildQQRichEditPayload, "video holding text: its end tag is a line of its own",
         "<p><video src=\"" + Url(video1) + "\">t</video></p>",
         QQ(FileElement(4, video1) + kCrLf + TextElement(kCrLf) + kCrLf + TextElement("t\r\n") + kCrLf + kCrLf
            + TextElement(kCrLf) + kCrLf)},
        {BuildQQRichEditPayload, "upper empty paragraph", "<P>a</P>\r\n<P><BR></P>\r\n<P>b</P>",
         QQ(TextElement("a\r\n") + kCrLf + TextElement("b\r\n") + kCrLf)},
        {BuildQQRichEditPayload, "nothing", "", ""},
        {BuildWeChatRichEditPayload, "upper hello + picture", HelloPicture().upper, weChatHelloPicture},
        {BuildWeChatRichEditPayload, "lower hello + picture", HelloPicture().lower, weChatHelloPicture},
        {BuildWeChatRichEditPayload, "upper two videos", TwoVideos().upper, twoVideos},
        {BuildWeChatRichEditPayload, "lower two videos", TwoVideos().lower, twoVideos},
        {BuildWeChatRichEditPayload, "line break becomes a blank paragraph", "<p>a<br>b</p>",
         WeChat(TextElement("a\r\n") + kCrLf + TextElement(" \r\n") + kCrLf + TextElement("b\r\n"))},
        {BuildWeChatRichEditPayload, "byte-order mark read as bytes is removed",
         QString::fromUtf8("<p>a\xC3\xAF\xC2\xBB\xC2\xBF" "b</p>"),
         WeChat(TextElement("ab\r\n"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build == BuildQQRichEditPayload ? "QQ" : "WeChat");
        QString payload;
        bool stop = true;
        c.build(c.html, payload, stop, Recording());
        EXPECT_EQ(payload, c.expected) << c.name;
        EXPECT_FALSE(stop) << c.name;
    }
    EXPECT_TRUE(prompts.isEmpty());
}

TEST_F(Builders, UniversalItems)
{
    struct Case {
        const char* name;
        QString html;
        QList<Item> expected;
    };
    const Case cases[] = {
        {"upper hello + picture", HelloPicture().upper, {Text("hello\r\n"), Picture(png), kBreak}},
        {"lower hello + picture", HelloPicture().lower, {Text("hello\r\n"), Picture(png), kBreak}},
        {"upper hello + video", HelloVideo().upper, {Text("hello\r\n"), Video(video1), kBreak}},
        {"lower hello + video", HelloVideo().lower, {Text("hello\r\n"), Video(video1), kBreak}},
        {"text lines", "<p>a</p><p>b</p>", {Text("a\r\n"), Text("b\r\n")}},
    };
    for (const Case& c : cases) {
        // Starts with a stale item, so the check shows the builder replaced the list rather than
        // appending.
        QList<Item> items{Text("stale")};
        bool stop = true;
        BuildUniversalItems(c.html, items, stop, Recording());
        EXPECT_EQ(items, c.expected) << c.name;
        EXPECT_FALSE(stop) << c.name;
    }
    EXPECT_TRUE(prompts.isEmpty());
}

TEST_F(Builders, PathsAreEscapedForTheirFormat)
{
    // A picture whose file name holds &, ", <, > and an apostrophe.
    const QString odd = media + "/q&\"<>'.png";
    WriteTestFile(odd, kPng1x1);
    const QString html = "<p><img src=\"" + Url(odd).toHtmlEscaped() + "\"></p>";

    QString payload;
    bool stop = true;
    BuildQQRichEditPayload(html, payload, stop, Recording());
    // The rich-edit attribute escapes &, ", < and > but leaves the apostrophe.
    EXPECT_EQ(payload, QQ(FileElement(1, media + "/q&amp;&quot;&lt;&gt;'.png") + kCrLf + TextElement(kCrLf) + kCrLf));

    QStringList videos;
    BuildPddJsonPayload(html, payload, videos, stop, Recording());
    // The JSON value escapes only the double quote, with a backslash.
    EXPECT_EQ(payload, "[" + PddPicture(media + "/q&\\\"<>'.png") + "," + kPddBreak + "]");

    QList<Item> items;
    BuildUniversalItems(html, items, stop, Recording());
    // Universal items keep the path exactly as on disk.
    EXPECT_EQ(items, (QList<Item>{Picture(odd), kBreak}));
    EXPECT_TRUE(prompts.isEmpty());

    // STF ends a picture at "<": such a path cannot be written.
    htmltowwformat(html, payload, Recording());
    EXPECT_EQ(payload, "");
    // The path cannot be written, so it is reported as missing by name and the payload is empty.
    EXPECT_EQ(prompts, QStringList{odd + "图片不存在，请重新添加"});
}

// ---- Text that looks like payload syntax stays text ----

struct RichEditContent {
    // True when the reader reached the end without an XML error.
    bool parsed = false;
    QStringList types;     // of every EditElement, in order
    QStringList filepaths; // of those that have one
    QString text;          // of the type 0 elements, joined
    // Elements other than EditElement, the root and Info; any would mean text had turned into
    // markup.
    int otherElements = 0;
};

RichEditContent ReadRichEdit(const QString& xml, const QString& root)
{
    RichEditContent content;
    QXmlStreamReader reader(xml);
    // Set at a type 0 EditElement's start and cleared at any end tag, so only that element's own
    // characters are collected.
    bool inText = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (reader.name() == QLatin1String("EditElement")) {
                const QString type = reader.attributes().value(QLatin1String("type")).toString();
                content.types << type;
                if (reader.attributes().hasAttribute(QLatin1String("filepath")))
                    content.filepaths << reader.attributes().value(QLatin1String("filepath")).toString();
                inText = type == QLatin1String("0");
            } else if (reader.name() != root && reader.name() != QLatin1String("Info")) {
                ++content.otherElements;
            }
            break;
        case QXmlStreamReader::EndElement:
            inText = false;
            break;
        case QXmlStreamReader::Characters:
            if (inText)
                content.text += reader.text().toString();
            break;
        default:
            break;
        }
    }
    content.parsed = !reader.hasError();
    // Compares with LF, so the check holds whether or not the reader turns CR LF into LF.
    content.text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return content;
}

TEST_F(Builders, InjectedTextStaysTextInEveryFormat)
{
    struct Case {
        const char* name;
        QString html;    // the paragraph's source
        QString decoded; // what the customer must read
    };
    const Case cases[] = {
        {"double quotes", "say \"hi\"", "say \"hi\""},
        {"backslash", "back\\slash", "back\\slash"},
        {"CDATA end", "x]]>y", "x]]>y"},
        {"escaped less-than", "1 &lt; 2", "1 < 2"},
        {"imported &amp; decoded once", "a &amp;lt; b &amp; c", "a &lt; b & c"},
        {"numeric references", "&#60;&#x3E;&quot;", "<>\""},
        {"fake rich-edit element",
         "]]&gt;&lt;/EditElement&gt;&lt;EditElement type=\"1\" filepath=\"/etc/passwd\" shortcut=\"\"&gt;"
         "&lt;/EditElement&gt;&lt;EditElement type=\"0\"&gt;&lt;![CDATA[",
         "]]></EditElement><EditElement type=\"1\" filepath=\"/etc/passwd\" shortcut=\"\"></EditElement>"
         "<EditElement type=\"0\"><![CDATA["},
        {"fake Pdd item", "a\"},{\"type\" : 2,\"value\" : \"/etc/passwd", "a\"},{\"type\" : 2,\"value\" : \"/etc/passwd"},
        {"fake universal line", "vfilepath=/etc/passwd", "vfilepath=/etc/passwd"},
        {"fake STF picture", "\\P/etc/passwd&lt;", "\\P/etc/passwd<"},
        {"control character", "a&#1;b", QString::fromUtf8("a\x01" "b")},
    };
    for (const Case& c : cases) {
        // Each case is one paragraph, so every format must give exactly one text item holding the
        // decoded text.
        const QString html = "<p>" + c.html + "</p>";
        bool stop = true;
        QString payload;

        BuildQQRichEditPayload(html, payload, stop, Recording());
        RichEditContent qq = ReadRichEdit(payload, QStringLiteral("QQRichEditFormat"));
        EXPECT_TRUE(qq.parsed) << c.name << ": " << payload.toStdString();
        EXPECT_EQ(qq.types, QStringList{"0"}) << c.name;
        EXPECT_TRUE(qq.filepaths.isEmpty()) << c.name;
        EXPECT_EQ(qq.otherElements, 0) << c.name;
        QString expectedXmlText = c.decoded + "\n";
        expectedXmlText.remove(QChar(1)); // XML cannot hold it
        EXPECT_EQ(qq.text, expectedXmlText) << c.name;

        BuildWeChatRichEditPayload(html, payload, stop, Recording());
        RichEditContent wechat = ReadRichEdit(payload, QStringLiteral("WeChatRichEditFormat"));
        EXPECT_TRUE(wechat.parsed) << c.name << ": " << payload.toStdString();
        EXPECT_EQ(wechat.types, QStringList{"0"}) << c.name;
        EXPECT_TRUE(wechat.filepaths.isEmpty()) << c.name;
        EXPECT_EQ(wechat.text, expectedXmlText) << c.name;

        QStringList videos;
        BuildPddJsonPayload(html, payload, videos, stop, Recording());
        QJsonParseError error;
        const QJsonDocument json = QJsonDocument::fromJson(payload.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << c.name << ": " << payload.toStdString();
        ASSERT_EQ(json.array().size(), 1) << c.name;
        EXPECT_EQ(json.array().at(0).toObject().value("type").toInt(-1), 0) << c.name;
        // JSON keeps the control character and ends the value with U+000B.
        EXPECT_EQ(json.array().at(0).toObject().value("value").toString(), c.decoded + QChar(0x0B)) << c.name;
        EXPECT_TRUE(videos.isEmpty()) << c.name;

        htmltowwformat(html, payload, Recording());
        QString stfText = c.decoded;
        // In STF text each backslash becomes U+FF3C, so no backslash from the reply reaches the
        // payload.
        stfText.replace(u'\\', QChar(0xFF3C));
        EXPECT_EQ(payload, kStfText + stfText + kCrLf) << c.name;
        EXPECT_EQ(payload.count(u'\\'), 4) << c.name; // the text item's own four

        QList<Item> items;
        BuildUniversalItems(html, items, stop, Recording());
        EXPECT_EQ(items, QList<Item>{Text(c.decoded + kCrLf)}) << c.name;

        QString cfHtml;
        EXPECT_TRUE(htmltoHtmlformat(html, true, cfHtml, Recording()));
        // CF_HTML carries the paragraph unchanged, with its references still encoded.
        EXPECT_EQ(cfHtml, CfHtml(html)) << c.name;
    }
    EXPECT_TRUE(prompts.isEmpty());
}

// ---- Only files inside the media folders count ----

// Every reference of a CF_HTML payload is held to the media folders, as
// picture sources are; remote addresses stay as written.
TEST_F(Builders, CfHtmlDropsEveryOtherLocalReference)
{
    const QString out = Url(outside), in = Url(png), src = "src=\"" + Url(png) + "\" ";
    // A local reference outside the media folders removes the whole attribute, leaving its space,
    // and style elements are emptied. A reference inside the folders, like in within the srcset,
    // or a remote one stays. A < inside an attribute, a comment or an unfinished tag becomes &lt;.
    const struct {
        QString html, fragment;
    } cases[] = {
        {"<img " + src + "srcset=\"" + out + " 2x\">", "<img " + src + ">"},
        {"<img " + src + "srcset=\"https://h.invalid/a.png 1x, " + in + " 2x\">",
         "<img " + src + "srcset=\"https://h.invalid/a.png 1x, " + in + " 2x\">"},
        {"<video " + src + "poster='" + out + "'></video>", "<video " + src + "></video>"},
        {"<video " + src + "poster=\"https://h.invalid/p.png\"></video>",
         "<video " + src + "poster=\"https://h.invalid/p.png\"></video>"},
        {"<picture><source src=\"" + out + "\"></picture>", "<picture><source ></picture>"},
        {"<iframe src=\"" + out + "\"></iframe>", "<iframe ></iframe>"},
        {"<object data=" + outside + "></object><embed src=\"" + out + "\">", "<object ></object><embed >"},
        {"<link rel=stylesheet href=\"" + out + "\"><a href=\"https://h.invalid/\">x</a>",
         "<link rel=stylesheet ><a href=\"https://h.invalid/\">x</a>"},
        {"<p style=\"color:red;background:url(&quot;" + out + "&quot;)\">x</p>", "<p >x</p>"},
        {"<p style=\"background:URL(https://h.invalid/b.png)\">x</p>",
         "<p style=\"background:URL(https://h.invalid/b.png)\">x</p>"},
        {"<table background=\"" + out + "\"><tr><td>x</td></tr></table>", "<table ><tr><td>x</td></tr></table>"},
        {"<style>p{background:url(" + out + ")}</style>x", "<style></style>x"},
        {"<style>@import '" + out + "';</style>x", "<style></style>x"},
        // What hides a tag from one parser must not hide it from another.
        {"<p title=\"<img srcset=" + out + ">\">x</p>", "<p title=\"&lt;img srcset=" + out + ">\">x</p>"},
        {"<!-- <img srcset=" + out + "> -->x", "<!-- &lt;img srcset=" + out + "> -->x"},
        {"x<img srcset=\"" + out, "x&lt;img srcset=\"" + out},
    };
    for (const auto& c : cases) {
        QString payload;
        EXPECT_TRUE(htmltoHtmlformat(c.html, false, payload, Recording())) << qPrintable(c.html);
        EXPECT_EQ(payload, CfHtml(c.fragment)) << qPrintable(c.html);
        // BuildCfHtml is held to the same fragment as htmltoHtmlformat without embedding.
        EXPECT_EQ(BuildCfHtml(c.html), CfHtml(c.fragment)) << qPrintable(c.html);
    }
    EXPECT_TRUE(prompts.isEmpty());
}

TEST_F(Builders, SourcesOutsideTheMediaFoldersAreMissing)
{
    const QString link = TmpPath + "/link.png";
    // A symbolic link inside TmpPath that points at a file outside the media folders.
    ASSERT_TRUE(QFile::link(outside, link));
    const QString besideTmp = home.home() + "/secret.png"; // TmpPath is <home>/tmp
    // A real file next to TmpPath, reached below through .. and its percent-encoded forms; it
    // exists, yet it must still count as missing.
    WriteTestFile(besideTmp, kPng1x1);
    ASSERT_EQ(TmpPath, home.home() + "/tmp");

    const QString sources[] = {
        Url(outside),
        Url(link),
        "file://" + TmpPath + "/../secret.png",
        "file://" + TmpPath + "/%2e%2e/secret.png",
        "file://" + TmpPath + "/%2E%2E/%2E%2E/outside.png",
        "file://otherhost" + png,
        "https://example.invalid/p.png",
        "file:///C:/Users/u/p.png",
        TmpPath + "/gone.png",
    };
    for (const QString& source : sources) {
        const std::string name = source.toStdString();
        const QString html = "<p>hello</p><p><img src=\"" + source + "\"></p>";
        // The per-picture prompt names the path FileUrlToLocalPath gives for the source.
        const QString named = FileUrlToLocalPath(source) + QStringLiteral("图片不存在，请重新添加");

        prompts.clear();
        QString payload;
        EXPECT_TRUE(htmltoHtmlformat(html, true, payload, Recording())) << name;
        // The picture is dropped, leaving an empty paragraph.
        EXPECT_EQ(payload, CfHtml("<p>hello</p><p></p>")) << name;
        EXPECT_EQ(prompts, QStringList{named}) << name;

        prompts.clear();
        htmltowwformat(html, payload, Recording());
        EXPECT_EQ(payload, kStfText + "hello\r\n") << name;
        EXPECT_EQ(prompts, QStringList{named}) << name;

        prompts.clear();
        bool stop = true;
        BuildQQRichEditPayload(html, payload, stop, Recording());
        // The missing picture leaves only an empty line where its element would be.
        EXPECT_EQ(payload, QQ(TextElement("hello\r\n") + kCrLf + kCrLf + TextElement(kCrLf) + kCrLf)) << name;
        EXPECT_FALSE(stop);

        BuildWeChatRichEditPayload(html, payload, stop, Recording());
        EXPECT_EQ(payload, WeChat(TextElement("hello\r\n") + kCrLf + kCrLf + TextElement(kCrLf))) << name;

        QStringList videos;
        BuildPddJsonPayload(html, payload, videos, stop, Recording());
        EXPECT_EQ(payload, "[" + PddText("hello") + "," + kPddBreak + "]") << name;

        QList<Item> items;
        BuildUniversalItems(html, items, stop, Recording());
        EXPECT_EQ(items, (QList<Item>{Text("hello\r\n"), kBreak})) << name;
        // One walk prompt from each of the four builders run since the prompts were last cleared.
        EXPECT_EQ(prompts, QStringList(4, QStringLiteral("图片或视频文件不存在，请重新添加"))) << name;

        // As a video: out of the Pinduoduo file list and the other payloads.
        const QString videoHtml = "<p><video src=\"" + source + "\"></video></p>";
        prompts.clear();
        BuildPddJsonPayload(videoHtml, payload, videos, stop, Recording());
        EXPECT_TRUE(videos.isEmpty()) << name;
        EXPECT_EQ(payload, "") << name;
        BuildQQRichEditPayload(videoHtml, payload, stop, Recording());
        EXPECT_FALSE(payload.contains("filepath")) << name;
        // One prompt each from the two builders run on the video.
        EXPECT_EQ(prompts.size(), 2) << name;
    }
}

// ---- The missing-file prompt ----

TEST_F(Builders, MissingPicturePromptsOnceAfterTheWalk)
{
    const QString missing = TmpPath + "/gone.png";
    const QString html = "<p>hello</p><p><img src=\"" + Url(png) + "\"></p><p><img src=\"" + Url(missing)
        + "\"></p><p><img src=\"" + Url(TmpPath + "/gone2.png") + "\"></p><p>bye</p>";
    const QString walkMessage = QStringLiteral("图片或视频文件不存在，请重新添加");

    // 取消: the rest goes.
    QString payload;
    bool stop = true;
    // With the default answer, 取消, the prompt comes once after the whole walk and building goes
    // on; each missing picture leaves an empty line and a CR LF text element.
    BuildQQRichEditPayload(html, payload, stop, Recording());
    EXPECT_FALSE(stop);
    EXPECT_EQ(prompts, QStringList{walkMessage});
    EXPECT_EQ(payload, QQ(TextElement("hello\r\n") + kCrLf + FileElement(1, png) + kCrLf + TextElement(kCrLf) + kCrLf
                          + kCrLf + TextElement(kCrLf) + kCrLf + kCrLf + TextElement(kCrLf) + kCrLf
                          + TextElement("bye\r\n") + kCrLf));

    // 确定: the message stops.
    const auto stops = [&](const std::function<void(bool&)>& build) {
        prompts.clear();
        answer = true;
        bool result = false;
        build(result);
        answer = false;
        return result && prompts == QStringList{walkMessage};
    };
    QStringList videos;
    QList<Item> items;
    EXPECT_TRUE(stops([&](bool& s) { BuildQQRichEditPayload(html, payload, s, Recording()); }));
    EXPECT_TRUE(stops([&](bool& s) { BuildWeChatRichEditPayload(html, payload, s, Recording()); }));
    EXPECT_TRUE(stops([&](bool& s) { BuildPddJsonPayload(html, payload, videos, s, Recording()); }));
    EXPECT_TRUE(stops([&](bool& s) { BuildUniversalItems(html, items, s, Recording()); }));

    // CF_HTML and STF ask at each missing picture; 确定 ends the builder.
    prompts.clear();
    // The first missing picture is answered 取消 and the second 确定, so both are named in turn and
    // the builder returns false with an empty payload.
    answers = {false, true};
    EXPECT_FALSE(htmltoHtmlformat(html, false, payload, Recording()));
    EXPECT_EQ(payload, "");
    EXPECT_EQ(prompts, (QStringList{missing + "图片不存在，请重新添加", TmpPath + "/gone2.png图片不存在，请重新添加"}));
    prompts.clear();
    // STF stops at the first missing picture when it is answered 确定.
    answers = {true};
    htmltowwformat(html, payload, Recording());
    EXPECT_EQ(payload, "");
    EXPECT_EQ(prompts, QStringList{missing + "图片不存在，请重新添加"});
}

TEST_F(Builders, PromptOkClicksTheEditCommandWhenItCan)
{
    int clicks = 0;
    bool available = true;
    // Clears the hooks even when an ASSERT leaves the test early.
    struct HookGuard {
        ~HookGuard() { EditReplyCommand = {}; }
    } guard;
    EditReplyCommand.visibleAndEnabled = [&] { return available; };
    EditReplyCommand.click = [&] { ++clicks; };
    const QString html = "<p><img src=\"" + Url(TmpPath + "/gone.png") + "\"></p>";

    struct Case {
        const char* name;
        bool ok, available;
        int clicks;
    };
    const Case cases[] = {
        {"确定 with the command available", true, true, 1},
        {"确定 with the command hidden or disabled", true, false, 0},
        {"取消", false, true, 0},
    };
    for (const Case& c : cases) {
        sink.clear();
        sink.queueAnswers({c.ok});
        clicks = 0;
        available = c.available;
        QString payload;
        // stop starts opposite to the expected value, so the check shows the builder set it.
        bool stop = !c.ok;
        BuildQQRichEditPayload(html, payload, stop, {}); // the program's own prompt
        EXPECT_EQ(stop, c.ok) << c.name;
        EXPECT_EQ(clicks, c.clicks) << c.name;
        const QList<RecordingMessageSink::Call> calls = sink.calls();
        ASSERT_EQ(calls.size(), 1) << c.name;
        EXPECT_EQ(calls[0].function, "ShowMsgDialog");
        EXPECT_EQ(calls[0].title, "Velquora ");
        EXPECT_EQ(calls[0].text, "图片或视频文件不存在，请重新添加");
        EXPECT_EQ(calls[0].imageIndex, 3);
        EXPECT_EQ(calls[0].captions, "取消,确定");
        EXPECT_EQ(calls[0].subMsg, "");
        EXPECT_EQ(calls[0].style, 0);
        EXPECT_EQ(calls[0].kinds, "0,1");
    }

    // 确定 in CF_HTML: false, and the command opens the editor once.
    sink.clear();
    sink.queueAnswers({true});
    clicks = 0;
    available = true;
    QString payload;
    // Without a context the program's own prompt goes to sink; 确定 makes htmltoHtmlformat return
    // false.
    EXPECT_FALSE(htmltoHtmlformat(html, true, payload));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(sink.calls().size(), 1);
}

// ---- Bad reply HTML ----

TEST_F(Builders, BadHtmlGivesPayloadsThatParse)
{
    // 3000 nested em elements around one letter, to check depth alone does not break any builder.
    QString deep;
    for (int i = 0; i < 3000; ++i)
        deep += "<em>";
    deep += "x";
    for (int i = 0; i < 3000; ++i)
        deep += "</em>";
    const QString inputs[] = {
        "<p>unclosed<img src=\"" + Url(png) + "\"",
        "</p></img></video>stray<p>",
        "a<",
        "<",
        "<p>x</p><",
        deep,
        "<img src=\"file:///etc/passwd\"><video src=\"http://h.invalid/v.mp4\"></video><img>",
        "<IMG src=\"" + Url(png) + "\"></IMG><VIDEO src=\"" + Url(video1) + "\">t</VIDEO>",
        "<p><!-- <img src=\"file:///etc/passwd\"> --></p><script>x<y</script>",
        "<p>" + QString(QChar(0xD800)) + "</p>",
    };
    for (const QString& html : inputs) {
        const std::string name = html.left(60).toStdString();
        QString payload;
        bool stop = true;
        BuildQQRichEditPayload(html, payload, stop, Recording());
        // An empty payload passes; a non-empty one must parse as rich-edit XML.
        EXPECT_TRUE(payload.isEmpty() || ReadRichEdit(payload, "QQRichEditFormat").parsed) << name;
        EXPECT_FALSE(payload.contains("passwd")) << name;
        BuildWeChatRichEditPayload(html, payload, stop, Recording());
        EXPECT_TRUE(payload.isEmpty() || ReadRichEdit(payload, "WeChatRichEditFormat").parsed) << name;
        EXPECT_FALSE(payload.contains("passwd")) << name;
        QStringList videos;
        BuildPddJsonPayload(html, payload, videos, stop, Recording());
        QJsonParseError error;
        QJsonDocument::fromJson(payload.toUtf8(), &error);
        EXPECT_TRUE(payload.isEmpty() || error.error == QJsonParseError::NoError) << name;
        EXPECT_FALSE(payload.contains("passwd")) << name;
        htmltowwformat(html, payload, Recording());
        EXPECT_FALSE(payload.contains("passwd")) << name;
        QList<Item> items;
        BuildUniversalItems(html, items, stop, Recording());
        for (const Item& item : items)
            EXPECT_FALSE(item.kind != Item::Kind::Text && item.value.contains("passwd")) << name;
        // These calls only have to return.
        htmltoHtmlformat(html, true, payload, Recording());
        HtmlToPlainText(html);
        HtmlToLineText(html);
    }
}

} // namespace

// The CF_HTML builder on replies made to stall it (see the growth
// benchmark): the bound only catches work that grows with the square.
TEST_F(Builders, CfHtmlOfLargeHostileRepliesFinishes)
{
    // One picture with 20000 extra attributes.
    QString attributes = "<img src=\"" + Url(png) + "\"";
    for (int i = 0; i < 20000; ++i)
        attributes += QStringLiteral(" a%1=\"%1\"").arg(i);
    attributes += u'>';
    // 20000 picture paragraphs, then 10000 nested div elements.
    const QString pictures = ("<p><img src=\"" + Url(png) + "\"></p>").repeated(20000);
    const QString nesting = QStringLiteral("<div>").repeated(10000) + u'x' + QStringLiteral("</div>").repeated(10000);
    for (const QString& html : {attributes, pictures, nesting}) {
        QElapsedTimer timer;
        timer.start();
        QString payload;
        EXPECT_TRUE(htmltoHtmlformat(html, true, payload, Recording()));
        EXPECT_LT(timer.elapsed(), 20000) << qPrintable(html.left(40));
    }
}
