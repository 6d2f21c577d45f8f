/*
 * Turns HTML text into a QTextDocument and writes it back, and builds the editing widget around
 * that document. Loader walks the elements parsed by HtmlDom, without recursion, and fills the
 * document through one cursor. Each block is tagged as plain, paragraph or separator line, and an
 * element's attributes are kept in its format as name/value/flag triples. BodyHtml and blockHtml
 * read those tags and triples back to rebuild the HTML. Plain blocks that follow one another are
 * joined with BR, and pictures and video objects are written again with their stored attributes.
 * THtmlEdit gives the document command objects, a grey placeholder page that is cleared on the
 * first input, clicks that select an object, limited picture loading, and UTF-16LE file input and
 * output.
 */
#include "widgets/HtmlEdit.h"

#include "core/FilePaths.h"
#include "html/HtmlDom.h"
#include "widgets/HtmlEditVideo.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTextList>
#include <QTextObjectInterface>
#include <QWindow>

#include <vector>

namespace {

// Block kinds: text directly in the body, a paragraph, a separator line.
enum BlockKind { PlainBlock = 0, ParagraphBlock = 1, RuleBlock = 2 };

// Every block written by this code carries its kind under this property. intProperty() reads 0,
// which is PlainBlock, for blocks that lack the property, such as blocks that QTextEdit inserts
// itself.
constexpr int kBlockKindProperty = QTextFormat::UserProperty + 1;
// The element's attributes as written: name, value, "1" when a value was
// written ("0" for a bare name), three entries each.
constexpr int kAttributesProperty = QTextFormat::UserProperty + 2;
// A video shows as one U+FFFC character with this object type. THtmlEditVideo is registered for
// this type and draws it.
constexpr int kVideoObjectType = QTextFormat::UserObject + 1;

// Inside a block this character stands for a line break: blockHtml writes it as <BR> and PlainText
// writes it as CRLF.
constexpr QChar kLineBreak(0x2028);
constexpr QChar kNbsp(0x00A0);
// intrinsicSize() returns these values as the drawn video box.
constexpr int kVideoWidth = 320;
constexpr int kVideoHeight = 240;
// Pictures larger than this are not read (shown as an empty frame).
constexpr qint64 kMaxPictureBytes = 50LL * 1024 * 1024;
// fitPicture() scales pictures down so that neither side is larger than this.
constexpr int kMaxPictureSide = 800;

const QString kCrLf = QStringLiteral("\r\n");

QTextBlockFormat blockFormat(int kind)
{
    QTextBlockFormat f;
    f.setProperty(kBlockKindProperty, kind);
    // A separator block gets a trailing ruler that spans the full width, so it shows as a
    // horizontal line.
    if (kind == RuleBlock)
        f.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
    return f;
}

int blockKind(const QTextBlock& block)
{
    return block.blockFormat().intProperty(kBlockKindProperty);
}

// --- Text of the source --------------------------------------------------------------

struct Entity {
    const char* name;
    ushort ch;
};
constexpr Entity kEntities[] = {
    {"amp", '&'},     {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xA0},   {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122}, {"hellip", 0x2026},
    {"mdash", 0x2014}, {"ndash", 0x2013}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"middot", 0xB7},  {"times", 0xD7},   {"divide", 0xF7},  {"yen", 0xA5},
    {"laquo", 0xAB},  {"raquo", 0xBB},   {"deg", 0xB0},     {"plusmn", 0xB1},  {"sect", 0xA7},
};

// With hex set, a-f and A-F are also accepted. Only ASCII characters count as digits.
bool isDigitOf(QChar c, bool hex)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (hex && ((u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')));
}

// Character references decoded; an unknown name stays as written.
QString decodeEntities(const QString& s)
{
    // Text without '&' is returned as it was, and nothing is copied.
    if (!s.contains(QLatin1Char('&')))
        return s;
    QString out;
    out.reserve(s.size());
    const int n = int(s.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = s.at(i);
        if (c != QLatin1Char('&')) {
            out += c;
            continue;
        }
        int j = i + 1;
        if (j < n && s.at(j) == QLatin1Char('#')) {
            ++j;
            const bool hex = j < n && (s.at(j) == QLatin1Char('x') || s.at(j) == QLatin1Char('X'));
            if (hex)
                ++j;
            const int digitsStart = j;
            // At most 8 digits are read. Any further digits stay in the output as plain text.
            while (j < n && j - digitsStart < 8
                   && isDigitOf(s.at(j), hex))
                ++j;
            if (j == digitsStart) {
                out += c;
                continue;
            }
            bool ok = false;
            uint code = s.mid(digitsStart, j - digitsStart).toUInt(&ok, hex ? 16 : 10);
            // Zero, values above the Unicode range and surrogate values all decode as U+FFFD. For
            // example, "&#xD800;" becomes U+FFFD.
            if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                code = 0xFFFD;
            // fromUcs4 builds one code point, so values above 0xFFFF come out as a surrogate pair.
            out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
            // The closing ';' is optional. "&#65" and "&#65;" both give "A".
            if (j < n && s.at(j) == QLatin1Char(';'))
                ++j;
            // The loop adds one to i, so i is set to the last index used.
            i = j - 1;
            continue;
        }
        // The name is the longest run of ASCII letters and digits, up to 10 of them. This means
        // "&ampx" reads the name "ampx", which is not in the table.
        while (j < n && j - i <= 10 && s.at(j).unicode() < 128 && s.at(j).isLetterOrNumber())
            ++j;
        const QString name = s.mid(i + 1, j - i - 1);
        bool found = false;
        for (const Entity& e : kEntities) {
            if (name == QLatin1String(e.name)) {
                out += QChar(e.ch);
                if (j < n && s.at(j) == QLatin1Char(';'))
                    ++j;
                i = j - 1;
                found = true;
                break;
            }
        }
        // For an unknown name only the '&' is written here. The later iterations copy the name
        // that follows it.
        if (!found)
            out += c;
    }
    return out;
}

// The source text between two elements: what a tokenizer leaves of it
// (end tags, comments, declarations and start tags the tree did not take
// are dropped), entities decoded.
QString sourceText(const QString& src, int from, int to)
{
    // Both ends are clamped into the source, and to is never before from.
    from = qBound(0, from, int(src.size()));
    to = qBound(from, to, int(src.size()));
    QString out;
    int i = from;
    while (i < to) {
        const QChar c = src.at(i);
        if (c == QLatin1Char('<') && i + 1 < to) {
            const QChar d = src.at(i + 1);
            // A '<' followed by an ASCII letter, '/', '!' or '?' starts markup, which is skipped
            // up to its '>'. Any other '<', as in "a < b", stays as text.
            if ((d.unicode() < 128 && d.isLetter()) || d == QLatin1Char('/') || d == QLatin1Char('!')
                || d == QLatin1Char('?')) {
                const int close = int(src.indexOf(QLatin1Char('>'), i + 1));
                // Markup that does not close within the range ends the text there, and the rest of
                // the range is dropped.
                if (close < 0 || close >= to)
                    break;
                i = close + 1;
                continue;
            }
        }
        out += c;
        ++i;
    }
    // Entities are decoded only after the markup is removed. This way "&lt;b&gt;" stays visible
    // text instead of being taken for a tag.
    return decodeEntities(out);
}

QStringList attributeList(const HtmlDom& dom, int element)
{
    QStringList list;
    for (const HtmlDom::Attribute& a : dom.elements().at(element).attributes) {
        // "1" means a value was written, because valueStart is set. A bare attribute such as
        // "controls" gets "0" and an empty value.
        list << a.name << a.value << (a.valueStart >= 0 ? QStringLiteral("1") : QStringLiteral("0"));
    }
    return list;
}

QString attributeOf(const QStringList& attrs, const QString& name)
{
    // Names are matched without regard to case, and the first match wins. When the name is
    // missing, the result is an empty string.
    for (int i = 0; i + 2 < attrs.size(); i += 3)
        if (attrs.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return attrs.at(i + 1);
    return {};
}

int boundedSize(const QString& value)
{
    bool ok = false;
    const int v = value.trimmed().toInt(&ok);
    // Only whole numbers from 1 to 4000 are accepted. Anything else gives 0, which callers read as
    // "no size given".
    return ok && v > 0 && v <= 4000 ? v : 0;
}

QTextImageFormat pictureFormat(const QString& src, const QStringList& attrs)
{
    QTextImageFormat f;
    // The name is the picture's source. loadResource() receives it when the picture is drawn, and
    // blockHtml writes it back as src.
    f.setName(src);
    f.setProperty(kAttributesProperty, attrs);
    if (const int w = boundedSize(attributeOf(attrs, QStringLiteral("width"))))
        f.setWidth(w);
    if (const int h = boundedSize(attributeOf(attrs, QStringLiteral("height"))))
        f.setHeight(h);
    return f;
}

QTextCharFormat videoFormat(const QStringList& attrs)
{
    QTextCharFormat f;
    f.setObjectType(kVideoObjectType);
    f.setProperty(kAttributesProperty, attrs);
    return f;
}

// Builds the document from the elements of a parsed page.
class Loader {
public:
    // cursor_ starts at the beginning of the document, which LoadHtml has just cleared.
    Loader(QTextDocument& doc, const HtmlDom& dom) : doc_(doc), dom_(dom), cursor_(&doc) {}

    void run()
    {
        const QString& src = dom_.source();
        const QList<HtmlDom::Element>& els = dom_.elements();
        // With a BODY element, only its inner content is read. Without one, every element that has
        // no parent is read across the whole source, so loose text between them is kept too.
        const QList<int> bodies = dom_.elementsByTag(QStringLiteral("BODY"));
        if (!bodies.isEmpty()) {
            const HtmlDom::Element& body = els.at(bodies.first());
            walk(body.innerStart, body.innerEnd, body.children);
        } else {
            QList<int> top;
            for (int i = 0; i < els.size(); ++i)
                if (els.at(i).parent < 0)
                    top << i;
            walk(0, int(src.size()), top);
        }
        // Text still in buffer_ after the last element is written here.
        flush();
    }

private:
    // One element whose content is being read.
    struct Frame {
        // to is where this element's content ends in the source. pos is how far the source has
        // been read. next is the index of the child to visit next.
        int to = 0;
        QList<int> children;
        int next = 0;
        int pos = 0;
        // When set, the block opened for a P is closed once its content has been read.
        bool paragraph = false;
    };

    // Reads the content between `from` and `to` with its child elements,
    // in document order, without recursion (nesting may be deep).
    void walk(int from, int to, const QList<int>& children)
    {
        const QList<HtmlDom::Element>& els = dom_.elements();
        std::vector<Frame> stack;
        stack.push_back({to, children, 0, from, false});
        while (!stack.empty()) {
            // f is a reference into the stack. It is not used after push_back, because push_back
            // may move the stack's storage.
            Frame& f = stack.back();
            if (f.next < f.children.size()) {
                const int index = f.children.at(f.next++);
                const HtmlDom::Element& el = els.at(index);
                // Text before the child is read only when the child starts at or after the read
                // position. A child that overlaps what was already read adds no text.
                if (el.start >= f.pos)
                    text(sourceText(dom_.source(), f.pos, el.start));
                // qMax keeps the read position from moving backwards when elements overlap.
                f.pos = qMax(f.pos, el.end);
                Frame inner;
                if (enter(index, inner))
                    stack.push_back(inner);
                continue;
            }
            if (f.to > f.pos)
                text(sourceText(dom_.source(), f.pos, f.to));
            const bool paragraph = f.paragraph;
            stack.pop_back();
            // The block is closed after the element is popped. Text that follows </P> therefore
            // opens a new plain block instead of joining the paragraph.
            if (paragraph)
                closeBlock();
        }
    }

    // Takes in an element; true with `inner` set when its content is to be read.
    bool enter(int index, Frame& inner)
    {
        const HtmlDom::Element& el = dom_.elements().at(index);
        const QString& tag = el.tag;
        // HEAD and everything inside it is skipped.
        if (tag == QLatin1String("HEAD"))
            return false;
        if (tag == QLatin1String("BR")) {
            lineBreak();
            return false;
        }
        if (tag == QLatin1String("IMG")) {
            object(pictureFormat(dom_.attribute(index, QStringLiteral("src")), attributeList(dom_, index)));
            return false;
        }
        if (tag == QLatin1String("VIDEO")) {
            object(videoFormat(attributeList(dom_, index)));
            return false;
        }
        if (tag == QLatin1String("HR")) {
            // The separator line sits in its own block and is closed at once, so the next text
            // opens a new plain block.
            closeBlock();
            openBlock(RuleBlock);
            closeBlock();
            return false;
        }
        // Every other tag, including unknown ones, adds no structure of its own, and its content
        // is read in place.
        inner = Frame{el.innerEnd, el.children, 0, el.innerStart, false};
        if (tag == QLatin1String("P")) {
            closeBlock();
            openBlock(ParagraphBlock);
            inner.paragraph = true;
        } else if (tag == QLatin1String("DIV") && open_ && !empty_) {
            // A DIV starts a new line, as its tag does in the stored form.
            lineBreak();
        }
        return true;
    }

    void openBlock(int kind)
    {
        flush();
        // The first block reuses the empty block that the cleared document already has. Without
        // this the document would start with an empty line.
        if (first_) {
            cursor_.setBlockFormat(blockFormat(kind));
            first_ = false;
        } else {
            cursor_.insertBlock(blockFormat(kind), QTextCharFormat());
        }
        // A new block starts empty and at the start of a line, and any pending space is dropped.
        open_ = true;
        empty_ = true;
        lineStart_ = true;
        pendingSpace_ = false;
    }

    void closeBlock()
    {
        flush();
        open_ = false;
        // After a close, the next visible text opens a new PlainBlock through ensureBlock().
        pendingSpace_ = false;
    }

    void ensureBlock()
    {
        if (!open_)
            openBlock(PlainBlock);
    }

    void text(const QString& s)
    {
        for (QChar c : s) {
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n')
                || c == QLatin1Char('\f')) {
                // A run of white space becomes one pending space. It is dropped at the start of a
                // line or when no block is open, and it is written only before the next visible
                // character. For example, "  a \n b" becomes "a b".
                if (open_ && !lineStart_)
                    pendingSpace_ = true;
                continue;
            }
            ensureBlock();
            if (pendingSpace_)
                buffer_ += QLatin1Char(' ');
            pendingSpace_ = false;
            buffer_ += c;
            empty_ = false;
            lineStart_ = false;
        }
    }

    void lineBreak()
    {
        ensureBlock();
        // A space before a break is dropped, so lines do not end in a blank.
        pendingSpace_ = false;
        buffer_ += kLineBreak;
        empty_ = false;
        lineStart_ = true;
    }

    void object(const QTextCharFormat& format)
    {
        ensureBlock();
        if (pendingSpace_)
            buffer_ += QLatin1Char(' ');
        pendingSpace_ = false;
        // The buffered text is written first, so it comes before the object in the document.
        flush();
        if (format.isImageFormat())
            cursor_.insertImage(format.toImageFormat());
        else
            cursor_.insertText(QString(QChar::ObjectReplacementCharacter), format);
        empty_ = false;
        lineStart_ = false;
    }

    void flush()
    {
        if (!buffer_.isEmpty())
            cursor_.insertText(buffer_, QTextCharFormat());
        buffer_.clear();
    }

    QTextDocument& doc_;
    const HtmlDom& dom_;
    QTextCursor cursor_;
    QString buffer_;
    bool first_ = true;
    bool open_ = false;
    bool empty_ = true;
    bool lineStart_ = true;
    bool pendingSpace_ = false;
};

// --- Writing ---------------------------------------------------------------------------

QString escapeAttribute(const QString& v)
{
    QString out;
    out.reserve(v.size());
    for (QChar c : v) {
        switch (c.unicode()) {
        // Only &, ", < and > are escaped. This is enough for a value inside double quotes.
        case '&': out += QLatin1String("&amp;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        default: out += c;
        }
    }
    return out;
}

bool attributeNameOk(const QString& name)
{
    if (name.isEmpty())
        return false;
    // Only ASCII letters, digits and - _ : . are allowed in a name. attributesHtml leaves out any
    // attribute whose name fails this test.
    for (QChar c : name)
        if (!(c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')
                                    || c == QLatin1Char(':') || c == QLatin1Char('.'))))
            return false;
    return true;
}

// The attributes as written, with `src` (when given) in place of the
// written one or added at the end.
QString attributesHtml(const QStringList& attrs, const QString* src)
{
    QString out;
    bool srcWritten = false;
    for (int i = 0; i + 2 < attrs.size(); i += 3) {
        const QString& name = attrs.at(i);
        if (!attributeNameOk(name))
            continue;
        QString value = attrs.at(i + 1);
        bool hasValue = attrs.at(i + 2) == QLatin1String("1");
        // The first src attribute takes the given value. Any later src attributes are dropped, so
        // the output holds at most one.
        if (src && name.compare(QLatin1String("src"), Qt::CaseInsensitive) == 0) {
            if (srcWritten)
                continue;
            value = *src;
            hasValue = true;
            srcWritten = true;
        }
        out += QLatin1Char(' ') + name;
        // A bare attribute is written as its name alone, as it was read.
        if (hasValue)
            out += QStringLiteral("=\"") + escapeAttribute(value) + QLatin1Char('"');
    }
    // When no src was written and the given one is not empty, it is added at the end.
    if (src && !srcWritten && !src->isEmpty())
        out += QStringLiteral(" src=\"") + escapeAttribute(*src) + QLatin1Char('"');
    return out;
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString blockHtml(const QTextBlock& block)
{
    QString out;
    const QString text = block.text();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment frag = it.fragment();
        if (!frag.isValid())
            continue;
        const QTextCharFormat fmt = frag.charFormat();
        const QString t = frag.text();
        // base is the fragment's offset inside the block. It lets the check for blanks look at the
        // block's whole text across fragment boundaries.
        const int base = frag.position() - block.position();
        for (int k = 0; k < t.size(); ++k) {
            const QChar c = t.at(k);
            const int at = base + k;
            // An object character whose format is neither a picture nor a video writes nothing.
            if (c == QChar::ObjectReplacementCharacter) {
                const QStringList attrs = fmt.property(kAttributesProperty).toStringList();
                if (fmt.isImageFormat()) {
                    const QString src = fmt.toImageFormat().name();
                    out += QStringLiteral("<IMG") + attributesHtml(attrs, &src) + QLatin1Char('>');
                } else if (fmt.objectType() == kVideoObjectType) {
                    out += QStringLiteral("<VIDEO") + attributesHtml(attrs, nullptr) + QStringLiteral("></VIDEO>");
                }
                continue;
            }
            switch (c.unicode()) {
            case '&': out += QLatin1String("&amp;"); break;
            case '<': out += QLatin1String("&lt;"); break;
            case '>': out += QLatin1String("&gt;"); break;
            case 0xA0: out += QLatin1String("&nbsp;"); break;
            case 0x2028: out += QLatin1String("<BR>"); break;
            case ' ':
            case '\t': {
                // A blank that a reader would fold away is written as a hard one.
                const bool afterBlank = at == 0 || isBlank(text.at(at - 1)) || text.at(at - 1) == kLineBreak;
                const bool beforeBreak = at + 1 >= text.size() || text.at(at + 1) == kLineBreak;
                out += afterBlank || beforeBreak ? QStringLiteral("&nbsp;") : QStringLiteral(" ");
                break;
            }
            // Raw CR, LF and paragraph separators inside block text are written as <BR> as well.
            case '\r':
            case '\n':
            case 0x2029:
                out += QLatin1String("<BR>");
                break;
            default: out += c;
            }
        }
    }
    return out;
}

void registerVideoObject(QTextDocument& doc)
{
    // The handler takes the document as its parent, so it is deleted with the document.
    auto* handler = new THtmlEditVideo(&doc);
    doc.documentLayout()->registerHandler(kVideoObjectType, handler);
}

// The frame of a picture that cannot be shown.
QImage missingPicture()
{
    // A 120x90 white frame with a light grey border is shown in place of a picture that cannot be
    // read.
    QImage img(120, 90, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(QColor(0xC0, 0xC0, 0xC0));
    p.drawRect(0, 0, img.width() - 1, img.height() - 1);
    return img;
}

QImage readPicture(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The allocation limit is in megabytes, so a small file that decodes into a huge image is
    // refused instead of using up memory.
    reader.setAllocationLimit(256);
    QImage img = reader.read();
    return img;
}

QImage readPictureFile(const QString& path)
{
    QImageReader reader(path);
    reader.setAllocationLimit(256);
    return reader.read();
}

QImage fitPicture(QImage img)
{
    if (img.isNull())
        return missingPicture();
    if (img.width() > kMaxPictureSide || img.height() > kMaxPictureSide)
        img = img.scaled(kMaxPictureSide, kMaxPictureSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return img;
}

} // namespace

QSizeF THtmlEditVideo::intrinsicSize(QTextDocument*, int, const QTextFormat&)
{
    return QSizeF(kVideoWidth, kVideoHeight);
}

void THtmlEditVideo::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format)
{
    painter->save();
    painter->setPen(QColor(0x99, 0x99, 0x99));
    painter->setBrush(QColor(0x20, 0x20, 0x20));
    painter->drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
    // The label under the play sign is the file name taken from the video's src attribute.
    const QString src = attributeOf(format.property(kAttributesProperty).toStringList(), QStringLiteral("src"));
    painter->setPen(Qt::white);
    painter->drawText(rect.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWrapAnywhere,
                      QStringLiteral("\u25B6 ") + ExtractUrlFileName(FileUrlToLocalPath(src)));
    painter->restore();
}

// --- Document functions ---------------------------------------------------------------

namespace htmledit {

void LoadHtml(QTextDocument& doc, const QString& html)
{
    doc.clear();
    // The first block is reset to PlainBlock, so a source with no content still gives a single
    // plain block.
    QTextCursor(&doc).setBlockFormat(blockFormat(PlainBlock));
    const HtmlDom dom(html);
    Loader(doc, dom).run();
}

QString BodyHtml(const QTextDocument& doc)
{
    QStringList items;
    QString run;
    bool inRun = false;
    // Empty runs are left out, so a single empty plain block adds nothing.
    auto flushRun = [&] {
        if (inRun && !run.isEmpty())
            items << run;
        run.clear();
        inRun = false;
    };
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const int kind = blockKind(b);
        if (kind == ParagraphBlock) {
            flushRun();
            // Example: plain "a", plain "b" and then paragraph "c" give "a<BR>b" and "<P>c</P>",
            // joined with CRLF.
            items << QStringLiteral("<P>") + blockHtml(b) + QStringLiteral("</P>");
            continue;
        }
        if (kind == RuleBlock) {
            flushRun();
            items << QStringLiteral("<hr>");
            // A block length of 1 or less means the block holds only its separator. A separator
            // block that has text goes on to start a new run with that text.
            if (b.length() <= 1)
                continue;
        }
        const QString s = blockHtml(b);
        if (inRun) {
            run += QStringLiteral("<BR>") + s;
        } else {
            run = s;
            inRun = true;
        }
    }
    flushRun();
    return items.join(kCrLf);
}

QString PlainText(const QTextDocument& doc)
{
    QStringList lines;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QString t = b.text();
        // Objects are dropped, and line breaks and block ends both become CRLF.
        t.remove(QChar::ObjectReplacementCharacter);
        t.replace(kLineBreak, kCrLf);
        lines << t;
    }
    return lines.join(kCrLf);
}

QStringList Sources(const QTextDocument& doc, bool videos)
{
    QStringList list;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const QTextCharFormat fmt = frag.charFormat();
            // Objects next to each other with the same format may share one fragment. Counting the
            // object characters repeats the source once for each object.
            const int n = int(frag.text().count(QChar::ObjectReplacementCharacter));
            if (n == 0)
                continue;
            QString src;
            if (!videos && fmt.isImageFormat())
                src = fmt.toImageFormat().name();
            else if (videos && fmt.objectType() == kVideoObjectType)
                src = attributeOf(fmt.property(kAttributesProperty).toStringList(), QStringLiteral("src"));
            else
                continue;
            for (int i = 0; i < n; ++i)
                list << src;
        }
    }
    return list;
}

double FontPointSize(int size)
{
    static constexpr double kPoints[] = {7.5, 10, 12, 13.5, 18, 24, 36};
    // Sizes 1 to 7 map to these points. For example, 5 gives 18, and any value out of range uses
    // 3, which gives 12.
    return kPoints[(size >= 1 && size <= 7 ? size : 3) - 1];
}

} // namespace htmledit

// --- Commands ---------------------------------------------------------------------------

namespace {

void mergeFormat(THtmlEdit& edit, const QTextCharFormat& format)
{
    QTextCursor c = edit.textCursor();
    // Without a selection, the word under the cursor is formatted.
    if (!c.hasSelection())
        c.select(QTextCursor::WordUnderCursor);
    c.mergeCharFormat(format);
    // Merging into the current format as well means that text typed next also takes the format.
    edit.mergeCurrentCharFormat(format);
}

void setAlignment(THtmlEdit& edit, Qt::Alignment a)
{
    edit.setAlignment(a);
}

void indentBy(THtmlEdit& edit, int delta)
{
    QTextCursor c = edit.textCursor();
    QTextBlockFormat f = c.blockFormat();
    // The indent never goes below 0.
    f.setIndent(qMax(0, f.indent() + delta));
    c.setBlockFormat(f);
}

// A cursor at the end of the document, in a block that takes text (a new
// one after a paragraph or a separator line).
QTextCursor endOfBody(QTextDocument& doc)
{
    QTextCursor c(&doc);
    c.movePosition(QTextCursor::End);
    // Text is never appended into a paragraph or separator block. A plain block is added after one
    // of those first.
    if (blockKind(doc.lastBlock()) != PlainBlock)
        c.insertBlock(blockFormat(PlainBlock), QTextCharFormat());
    return c;
}

} // namespace

void TEditCommands::Bold()
{
    QTextCharFormat f;
    // Bold is toggled from the weight at the cursor.
    f.setFontWeight(edit_.fontWeight() >= QFont::Bold ? QFont::Normal : QFont::Bold);
    mergeFormat(edit_, f);
}
void TEditCommands::Copy() { edit_.copy(); }
void TEditCommands::Cut() { edit_.cut(); }
void TEditCommands::Delete() { edit_.textCursor().deleteChar(); }
void TEditCommands::Indent() { indentBy(edit_, 1); }
void TEditCommands::InsertOrderedList() { edit_.textCursor().createList(QTextListFormat::ListDecimal); }
void TEditCommands::Italic()
{
    QTextCharFormat f;
    f.setFontItalic(!edit_.fontItalic());
    mergeFormat(edit_, f);
}
void TEditCommands::JustifyCenter() { setAlignment(edit_, Qt::AlignHCenter); }
void TEditCommands::JustifyFull() { setAlignment(edit_, Qt::AlignJustify); }
void TEditCommands::JustifyLeft() { setAlignment(edit_, Qt::AlignLeft); }
void TEditCommands::JustifyRight() { setAlignment(edit_, Qt::AlignRight); }
void TEditCommands::Outdent() { indentBy(edit_, -1); }
void TEditCommands::Paste() { edit_.paste(); }
void TEditCommands::Redo() { edit_.redo(); }
void TEditCommands::Removeformat()
{
    QTextCursor c = edit_.textCursor();
    c.setCharFormat(QTextCharFormat());
}
void TEditCommands::SelectAll() { edit_.selectAll(); }
void TEditCommands::Underline()
{
    QTextCharFormat f;
    f.setFontUnderline(!edit_.fontUnderline());
    mergeFormat(edit_, f);
}
void TEditCommands::Undo() { edit_.undo(); }
void TEditCommands::Unselect()
{
    QTextCursor c = edit_.textCursor();
    c.clearSelection();
    edit_.setTextCursor(c);
}
void TEditCommands::InsertImage()
{
    const QStringList files = edit_.choosePictureFiles ? edit_.choosePictureFiles() : QStringList();
    for (const QString& file : files) {
        edit_.insertPictureAtCursor(LocalPathToFileUrl(file));
        edit_.recordInsertedFile(file);
    }
}
void TEditCommands::BackColor(const QColor& color)
{
    QTextCharFormat f;
    f.setBackground(color);
    mergeFormat(edit_, f);
}
void TEditCommands::ForeColor(const QColor& color)
{
    QTextCharFormat f;
    f.setForeground(color);
    mergeFormat(edit_, f);
}

void TEditCommands::ExecCMD(const QString& command, const QVariant& value)
{
    // Commands are matched without regard to case. An unknown command does nothing.
    const QString c = command.toLower();
    if (c == QLatin1String("forecolor"))
        ForeColor(value.value<QColor>());
    else if (c == QLatin1String("backcolor"))
        BackColor(value.value<QColor>());
    else if (c == QLatin1String("fontsize"))
        edit_.HtmlFont().SetFontSize(value.toInt());
    else if (c == QLatin1String("fontname"))
        edit_.HtmlFont().SetFontName(value.toString());
    else if (c == QLatin1String("bold"))
        Bold();
    else if (c == QLatin1String("italic"))
        Italic();
    else if (c == QLatin1String("underline"))
        Underline();
    else if (c == QLatin1String("copy"))
        Copy();
    else if (c == QLatin1String("cut"))
        Cut();
    else if (c == QLatin1String("paste"))
        Paste();
    else if (c == QLatin1String("delete"))
        Delete();
    else if (c == QLatin1String("undo"))
        Undo();
    else if (c == QLatin1String("redo"))
        Redo();
    else if (c == QLatin1String("selectall"))
        SelectAll();
    else if (c == QLatin1String("unselect"))
        Unselect();
    else if (c == QLatin1String("removeformat"))
        Removeformat();
}

void TEditCommands::InsertLine()
{
    QTextDocument& doc = *edit_.document();
    QTextCursor c(&doc);
    c.movePosition(QTextCursor::End);
    const QTextBlock last = doc.lastBlock();
    // An empty plain last block becomes the separator itself, so no empty line is left above it.
    if (blockKind(last) == PlainBlock && last.length() <= 1)
        c.setBlockFormat(blockFormat(RuleBlock));
    else
        c.insertBlock(blockFormat(RuleBlock), QTextCharFormat());
    // The plain block after the separator holds a line break character, so BodyHtml writes it as
    // <BR>.
    c.insertBlock(blockFormat(PlainBlock), QTextCharFormat());
    c.insertText(QString(kLineBreak), QTextCharFormat());
}

void TEditCommands::InsertVideo(const QString& videoPath, const QString& videoType)
{
    if (videoPath.isEmpty() || videoType.isEmpty())
        return;
    // The attributes are stored as name/value/flag triples. "controls" has flag "0", so it is
    // written without a value.
    const QStringList attrs{QStringLiteral("width"),    QStringLiteral("320"),        QStringLiteral("1"),
                            QStringLiteral("height"),   QStringLiteral("240"),        QStringLiteral("1"),
                            QStringLiteral("controls"), QString(),                    QStringLiteral("0"),
                            QStringLiteral("type"),     QStringLiteral("video/") + videoType, QStringLiteral("1"),
                            QStringLiteral("src"),      LocalPathToFileUrl(videoPath), QStringLiteral("1")};
    // The video goes to the end of the document, not to the cursor.
    QTextCursor c = endOfBody(*edit_.document());
    c.insertText(QString(QChar::ObjectReplacementCharacter), videoFormat(attrs));
    edit_.recordInsertedFile(videoPath);
}

void TEditCommands::InsertImage(const QString& imagePath, const QString& targetFold)
{
    // Nothing is inserted when targetFold is not empty or the path is empty.
    if (!targetFold.isEmpty() || imagePath.isEmpty())
        return;
    const QString src = LocalPathToFileUrl(imagePath);
    QTextCursor c = endOfBody(*edit_.document());
    c.insertImage(pictureFormat(src, {QStringLiteral("src"), src, QStringLiteral("1")}));
    edit_.recordInsertedFile(imagePath);
}

void THtmlFont::SetColor(const QColor& color)
{
    edit_.EditCommands().ForeColor(color);
}

void THtmlFont::SetFontName(const QString&)
{
    QTextCharFormat f;
    f.setFontFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK")});
    mergeFormat(edit_, f);
}

void THtmlFont::SetFontSize(int size)
{
    QTextCharFormat f;
    f.setFontPointSize(htmledit::FontPointSize(size));
    mergeFormat(edit_, f);
}

void TOperate::Save()
{
    SaveAs();
}
void TOperate::SaveAs()
{
    // The file is written only when a name was chosen. Save goes through this dialog as well.
    const QString file = QFileDialog::getSaveFileName(&edit_, QString(), QString(), QStringLiteral("HTML (*.htm *.html)"));
    if (!file.isEmpty())
        edit_.SaveToFile(file);
}
void TOperate::Print(bool) {}
void TOperate::PrintPreview() {}
void TOperate::PrintPageSetup() {}
void TOperate::Cut() { edit_.cut(); }
void TOperate::Copy() { edit_.copy(); }
void TOperate::Paste() { edit_.paste(); }
void TOperate::Undo() { edit_.undo(); }
void TOperate::Redo() { edit_.redo(); }
void TOperate::SelectAll() { edit_.selectAll(); }
void TOperate::Clear()
{
    edit_.resetDocument();
}
void TOperate::NewFile()
{
    edit_.resetDocument();
}

// --- The control -----------------------------------------------------------------------

THtmlEdit::THtmlEdit(QWidget* parent)
    : QTextEdit(parent)
    , editCommands_(*this)
    , htmlFont_(*this)
    , operate_(*this)
{
    setObjectName(QStringLiteral("HtmlEdit1"));
    setAcceptRichText(true);
    // The built-in context menu is turned off. Right presses are handled in eventFilter, which
    // opens contextMenu_ instead.
    setContextMenuPolicy(Qt::PreventContextMenu);
    viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
    QPalette pal = palette();
    pal.setColor(QPalette::Text, Qt::black);
    pal.setColor(QPalette::Base, Qt::white);
    setPalette(pal);
    QFont f = font();
    f.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK"), QStringLiteral("sans-serif")});
    setFont(f);
    // The video handler must be registered before any document content is drawn.
    registerVideoObject(*document());
    resetDocument();
    choosePictureFiles = [this] {
        return QFileDialog::getOpenFileNames(this, QString(), QString(),
                                             QStringLiteral("图像文件 (*.jpg *.jpeg *.gif *.bmp *.png)"));
    };
    // Filtering at application level lets the first press on any window clear the placeholder
    // page. The destructor removes the filter.
    qApp->installEventFilter(this);
}

THtmlEdit::~THtmlEdit()
{
    qApp->removeEventFilter(this);
}

QString THtmlEdit::Html() const
{
    return QStringLiteral("<BODY>") + htmledit::BodyHtml(*document()) + QStringLiteral("</BODY>");
}

void THtmlEdit::SetHtml(const QString& html)
{
    placeholderShown_ = false;
    htmledit::LoadHtml(*document(), html);
    // The format at the cursor is reset, so typing does not continue the format of the loaded
    // text.
    setCurrentCharFormat(QTextCharFormat());
}

QString THtmlEdit::Text() const
{
    return htmledit::PlainText(*document());
}

void THtmlEdit::LoadFromStream(QIODevice& stream)
{
    QByteArray bytes = stream.readAll();
    // The bytes are read as UTF-16LE, two per character with the low byte first. A trailing odd
    // byte is dropped. For example, 0x41 0x00 gives "A".
    if (bytes.size() % 2)
        bytes.chop(1);
    QString text(int(bytes.size() / 2), Qt::Uninitialized);
    for (int i = 0; i < text.size(); ++i)
        text[i] = QChar(ushort(uchar(bytes.at(2 * i)) | (uchar(bytes.at(2 * i + 1)) << 8)));
    SetHtml(text);
}

bool THtmlEdit::LoadFromFile(const QString& fileName)
{
    QFile f(fileName);
    // False means the file is missing or cannot be opened. When it can be opened, the editor's
    // content is replaced.
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return false;
    LoadFromStream(f);
    return true;
}

void THtmlEdit::SaveToStream(QIODevice& stream) const
{
    const QString html = Html();
    QByteArray bytes;
    bytes.reserve(html.size() * 2);
    for (QChar c : html) {
        // The same UTF-16LE layout is written as LoadFromStream reads, with no byte order mark.
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    stream.write(bytes);
}

bool THtmlEdit::SaveToFile(const QString& fileName) const
{
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    SaveToStream(f);
    return true;
}

void THtmlEdit::SetFocusToDoc()
{
    setFocus(Qt::OtherFocusReason);
}

void THtmlEdit::ShowPlaceholderPage()
{
    SetHtml(kReplyPlaceholder);
    QTextCursor c(document());
    c.select(QTextCursor::Document);
    QTextCharFormat grey;
    grey.setForeground(QColor(0x9e, 0x9e, 0x9e));
    c.mergeCharFormat(grey);
    // The flag is set after SetHtml because SetHtml clears it.
    placeholderShown_ = true;
}

void THtmlEdit::recordInsertedFile(const QString& path)
{
    // Each path is recorded only once, and empty paths are ignored.
    if (!path.isEmpty() && !insertedFiles_.contains(path))
        insertedFiles_ << path;
}

void THtmlEdit::insertPictureAtCursor(const QString& src)
{
    // The placeholder is cleared first, so the picture is not added to the grey text.
    if (placeholderShown_)
        clearPlaceholderPage();
    QTextCursor c = textCursor();
    c.insertImage(pictureFormat(src, {QStringLiteral("src"), src, QStringLiteral("1")}));
    setTextCursor(c);
}

void THtmlEdit::resetDocument()
{
    document()->clear();
    QTextCursor(document()).setBlockFormat(blockFormat(PlainBlock));
    setCurrentCharFormat(QTextCharFormat());
    placeholderShown_ = false;
}

void THtmlEdit::clearPlaceholderPage()
{
    operate_.NewFile();
}

bool THtmlEdit::pressInsideEditingArea(QObject* window, const QPointF& windowPos) const
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->windowHandle() != window)
            continue;
        QWidget* child = top->childAt(windowPos.toPoint());
        // A press counts as inside only when the widget under it is this edit, its viewport or
        // something inside the viewport.
        return child && (child == viewport() || child == this || viewport()->isAncestorOf(child));
    }
    return false;
}

bool THtmlEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && watched->isWindowType()) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton || me->button() == Qt::RightButton) {
            // count is raised on every left or right press on any window. Only the first press
            // checks for the placeholder text.
            ++count;
            if (count == 1 && Html().contains(kReplyPlaceholder))
                clearPlaceholderPage();
            if (me->button() == Qt::RightButton && isVisible() && pressInsideEditingArea(watched, me->position())) {
                if (contextMenu_)
                    contextMenu_->popup(me->globalPosition().toPoint());
                // Returning true consumes the right press, so the window does not handle it too.
                return true;
            }
        }
    }
    return QTextEdit::eventFilter(watched, event);
}

void THtmlEdit::keyPressEvent(QKeyEvent* event)
{
    // Typing, Backspace or Delete clears the placeholder before the key is handled, so the key
    // acts on the empty document. Escape and keys without text, such as arrows, leave the
    // placeholder in place.
    if (placeholderShown_ && !isReadOnly()
        && (!event->text().isEmpty() || event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)
        && event->key() != Qt::Key_Escape)
        clearPlaceholderPage();
    QTextEdit::keyPressEvent(event);
}

int THtmlEdit::objectAt(const QPoint& viewportPos) const
{
    // The cursor position nearest the point lies before or after the
    // object under it.
    const int nearest = cursorForPosition(viewportPos).position();
    const int last = document()->characterCount() - 1;
    for (int pos : {nearest, nearest - 1}) {
        // Both the nearest position and the one before it are tried, because a click on the right
        // half of an object puts the nearest position after it.
        if (pos < 0 || pos + 1 > last)
            continue;
        QTextCursor object(document());
        object.setPosition(pos);
        object.setPosition(pos + 1, QTextCursor::KeepAnchor);
        if (object.selectedText() != QString(QChar::ObjectReplacementCharacter))
            continue;
        const QTextCharFormat format = object.charFormat();
        if (!format.isImageFormat() && format.objectType() != kVideoObjectType)
            continue;
        // Its box on its line, in viewport coordinates.
        const QTextBlock block = document()->findBlock(pos);
        const QTextLayout* layout = block.layout();
        const int at = pos - block.position();
        const QTextLine line = layout ? layout->lineForTextPosition(at) : QTextLine();
        if (!line.isValid())
            continue;
        const qreal left = line.cursorToX(at);
        const qreal right = line.cursorToX(at + 1);
        // The block's layout position is in document coordinates. The scroll offsets are
        // subtracted to turn it into viewport coordinates.
        const QPointF origin = layout->position()
            - QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
        const QRectF box = QRectF(qMin(left, right), line.y(), qAbs(right - left), line.height()).translated(origin);
        if (box.contains(QPointF(viewportPos)))
            return pos;
    }
    // -1 means no picture or video lies under the point.
    return -1;
}

void THtmlEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !isReadOnly()) {
        const int pos = objectAt(event->position().toPoint());
        if (pos >= 0) {
            QTextCursor c(document());
            c.setPosition(pos);
            c.setPosition(pos + 1, QTextCursor::KeepAnchor);
            // A click on a picture or video selects that one character, so it can be deleted or
            // copied as a whole.
            setTextCursor(c);
            setFocus(Qt::MouseFocusReason);
            event->accept();
            return;
        }
    }
    QTextEdit::mousePressEvent(event);
}

void THtmlEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Only committed input clears the placeholder. Text still being composed does not.
    if (placeholderShown_ && !isReadOnly() && !event->commitString().isEmpty())
        clearPlaceholderPage();
    QTextEdit::inputMethodEvent(event);
}

QVariant THtmlEdit::loadResource(int type, const QUrl& name)
{
    if (type != QTextDocument::ImageResource)
        return QVariant(QByteArray());
    const QString src = name.toString(QUrl::FullyEncoded);
    if (src.startsWith(QLatin1String("data:image/"), Qt::CaseInsensitive)) {
        const int comma = int(src.indexOf(QLatin1Char(',')));
        if (comma > 0 && src.left(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)
            && src.size() - comma < kMaxPictureBytes * 4 / 3) {
            const QByteArray bytes = QByteArray::fromBase64(QStringView(src).mid(comma + 1).toLatin1());
            return fitPicture(readPicture(bytes));
        }
        return missingPicture();
    }
    const QString path = FileUrlToLocalPath(src);
    // Addresses starting with "http" are never fetched. Local files must pass localReferenceUsable
    // and be within the size limit.
    if (!src.startsWith(QLatin1String("http"), Qt::CaseInsensitive) && localReferenceUsable(path, HtmlOrigin::Editor)
        && QFileInfo(path).size() <= kMaxPictureBytes)
        return fitPicture(readPictureFile(path));
    return missingPicture();
}

bool THtmlEdit::canInsertFromMimeData(const QMimeData* source) const
{
    return source->hasImage() || source->hasHtml() || source->hasText();
}

void THtmlEdit::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly())
        return;
    if (placeholderShown_)
        clearPlaceholderPage();
    if (source->hasImage()) {
        const QImage img = qvariant_cast<QImage>(source->imageData());
        if (!img.isNull()) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            img.save(&buffer, "PNG");
            // A pasted image is stored as a PNG data URL, so the document holds it without a file
            // on disk.
            insertPictureAtCursor(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
            return;
        }
    }
    if (source->hasHtml()) {
        QTextDocument fragment;
        // Pasted HTML goes through LoadHtml into a separate document, so only what Loader
        // understands is inserted.
        htmledit::LoadHtml(fragment, source->html());
        QTextCursor c = textCursor();
        c.insertFragment(QTextDocumentFragment(&fragment));
        setTextCursor(c);
        return;
    }
    if (source->hasText())
        textCursor().insertText(source->text(), QTextCharFormat());
}

QMimeData* THtmlEdit::createMimeDataFromSelection() const
{
    const QTextCursor c = textCursor();
    auto* data = new QMimeData;
    // Without a selection, empty mime data is returned.
    if (!c.hasSelection())
        return data;
    QTextDocument part;
    // The selection is copied into its own document, so the same writers that save the editor's
    // HTML and text produce the clipboard content.
    QTextCursor(&part).insertFragment(c.selection());
    data->setHtml(QStringLiteral("<BODY>") + htmledit::BodyHtml(part) + QStringLiteral("</BODY>"));
    data->setText(htmledit::PlainText(part));
    return data;
}

