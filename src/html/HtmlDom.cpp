#include "html/HtmlDom.h"

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

// How the parse tree becomes the element list:
// - An element is listed when its start tag is written in the source: gumbo
//   gives it an original tag, and it is not a copy the parser made (the
//   reconstruction of formatting elements and the adoption agency copy a
//   start tag; such copies carry GUMBO_INSERTION_BY_PARSER). Elements that
//   are not listed still pass their children on to the nearest listed
//   ancestor.
// - start/innerStart: the start tag. innerEnd/end: the element's own end tag
//   (the same name) when gumbo closed the element with it. Void elements end
//   with their start tag. Any other element without its end tag (a VIDEO
//   never closed, a P closed by the next P or by the end of its parent) ends
//   where the last thing inside it ends (an element, a text, a comment),
//   innerEnd == end; with nothing inside, it ends with its start tag.
//
// Positions: gumbo reads UTF-8 and reports byte offsets into that buffer.
// The buffer is made here from the QString, one character at a time, with
// the QString position of every byte beside it; a lone surrogate is written
// as U+FFFD (three bytes), so every offset gumbo reports maps back to a
// position in the source.
//
// text(): see the rule at TextPiece's making (layoutFree) and rendering
// (HtmlDom::text).

namespace {

struct Utf8Source {
    QByteArray bytes;
    std::vector<int> positions; // positions[b]: the source position of byte b; positions[size] = length
};

Utf8Source toUtf8WithPositions(const QString& s)
{
    Utf8Source out;
    out.bytes.reserve(s.size() * 3);
    out.positions.reserve(size_t(s.size()) * 3 + 1);
    const int n = int(s.size());
    for (int i = 0; i < n; ++i) {
        char32_t c = s[i].unicode();
        const int at = i;
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(char16_t(c), s[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(c)) {
            c = 0xFFFD;
        }
        char buf[4];
        int len;
        if (c < 0x80) {
            buf[0] = char(c);
            len = 1;
        } else if (c < 0x800) {
            buf[0] = char(0xC0 | (c >> 6));
            buf[1] = char(0x80 | (c & 0x3F));
            len = 2;
        } else if (c < 0x10000) {
            buf[0] = char(0xE0 | (c >> 12));
            buf[1] = char(0x80 | ((c >> 6) & 0x3F));
            buf[2] = char(0x80 | (c & 0x3F));
            len = 3;
        } else {
            buf[0] = char(0xF0 | (c >> 18));
            buf[1] = char(0x80 | ((c >> 12) & 0x3F));
            buf[2] = char(0x80 | ((c >> 6) & 0x3F));
            buf[3] = char(0x80 | (c & 0x3F));
            len = 4;
        }
        out.bytes.append(buf, len);
        out.positions.insert(out.positions.end(), size_t(len), at);
    }
    out.positions.push_back(n);
    return out;
}

bool isHtmlSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isHtmlSpaceByte(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The name of a start or end tag as written: after "<" or "</", up to a
// blank, "/" or ">".
QByteArray writtenTagName(const char* data, size_t length)
{
    size_t i = 1;
    if (i < length && data[i] == '/')
        ++i;
    const size_t from = i;
    while (i < length && !isHtmlSpaceByte(data[i]) && data[i] != '/' && data[i] != '>')
        ++i;
    return QByteArray(data + from, qsizetype(i - from));
}

bool isVoidTag(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED: case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR: case GUMBO_TAG_IMAGE: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN: case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
        return true;
    default:
        return false;
    }
}

bool isBlockTag(GumboTag tag)
{
    return tag == GUMBO_TAG_P || tag == GUMBO_TAG_DIV || tag == GUMBO_TAG_HR;
}

// Elements whose content is never shown as text.
bool isHiddenTag(GumboTag tag)
{
    return tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_TITLE || tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE
        || tag == GUMBO_TAG_TEMPLATE;
}

// The text rule, part one: a run of white space at the start or at the end
// of a text node that holds a line break is the layout of the source (the
// Windows engine writes CR LF between blocks) and gives nothing. Line
// breaks inside the text are kept and written as CR LF (gumbo has already
// read CR LF and CR as LF). Every other white space stays as written.
QString layoutFree(QString text)
{
    qsizetype lead = 0;
    bool leadBreak = false;
    for (; lead < text.size() && isHtmlSpace(text[lead]); ++lead)
        leadBreak = leadBreak || text[lead] == u'\n';
    if (leadBreak)
        text.remove(0, lead);
    qsizetype trail = text.size();
    bool trailBreak = false;
    for (; trail > 0 && isHtmlSpace(text[trail - 1]); --trail)
        trailBreak = trailBreak || text[trail - 1] == u'\n';
    if (trailBreak)
        text.truncate(trail);
    text.replace(u'\r', u'\n');
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text;
}

// Gumbo's time grows with the square of the nesting depth, and every
// formatting element left open is copied again for each later paragraph:
// 100,000 characters of "<div>" or of open "<b id=n>" tags followed by
// paragraphs take tens of seconds or gigabytes. The input gumbo sees is
// therefore limited: after kMaxStartTags start tags of elements that can
// hold content, or while kMaxOpenFormatting formatting tags are open (start
// tags without their end tag so far), a further start tag has its "<x"
// turned into "<?", which gumbo reads as a comment up to the next ">". The
// byte length stays, so positions stay valid; such tags are not listed, the
// text around them stays. Reply HTML is far below these limits. Every start
// tag gumbo can see begins with "<" and a letter, so the count is never
// below gumbo's.
constexpr int kMaxStartTags = 1000;
constexpr int kMaxOpenFormatting = 32;

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool nameIn(const QByteArray& name, std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        if (name == n)
            return true;
    }
    return false;
}

// Gumbo compares each attribute with every one before it in its tag: a tag
// with tens of thousands of attributes takes seconds. Reply tags have a
// handful; a start tag with more than kMaxAttributes is not read as a tag.
constexpr int kMaxAttributes = 256;

// Whether the start tag whose name ends at `j` has more than kMaxAttributes
// attributes (quoted values read as the tokenizer reads them). Reads at
// most kMaxAttributes + 1 attributes.
bool tooManyAttributes(const char* data, qsizetype j, qsizetype size)
{
    int count = 0;
    while (j < size) {
        while (j < size && (isHtmlSpaceByte(data[j]) || data[j] == '/'))
            ++j;
        if (j >= size || data[j] == '>')
            return false;
        if (++count > kMaxAttributes)
            return true;
        ++j;
        while (j < size && !isHtmlSpaceByte(data[j]) && data[j] != '/' && data[j] != '>' && data[j] != '=')
            ++j;
        qsizetype k = j;
        while (k < size && isHtmlSpaceByte(data[k]))
            ++k;
        if (k >= size || data[k] != '=')
            continue;
        ++k;
        while (k < size && isHtmlSpaceByte(data[k]))
            ++k;
        if (k < size && (data[k] == '"' || data[k] == '\'')) {
            const void* close = memchr(data + k + 1, data[k], size_t(size - k - 1));
            if (!close)
                return false;
            j = static_cast<const char*>(close) - data + 1;
        } else {
            while (k < size && !isHtmlSpaceByte(data[k]) && data[k] != '>')
                ++k;
            j = k;
        }
    }
    return false;
}

void limitStartTags(QByteArray& bytes)
{
    int startTags = 0;
    int openFormatting = 0;
    std::vector<std::pair<QByteArray, int>> formatting; // name, open count
    const qsizetype size = bytes.size();
    char* data = bytes.data();
    for (qsizetype i = 0; i + 1 < size; ++i) {
        if (data[i] != '<')
            continue;
        const bool end = data[i + 1] == '/';
        const qsizetype at = end ? i + 2 : i + 1;
        if (at >= size || !isAsciiLetter(data[at]))
            continue;
        qsizetype j = at;
        while (j < size && !isHtmlSpaceByte(data[j]) && data[j] != '/' && data[j] != '>')
            ++j;
        const QByteArray name = QByteArray(data + at, j - at).toLower();
        // A "<" inside a tag name never starts a tag: the scan goes on
        // after the name.
        const qsizetype nameEnd = j;
        if (!end && tooManyAttributes(data, j, size)) {
            data[at] = '?';
            i = nameEnd - 1;
            continue;
        }
        i = nameEnd - 1;
        if (nameIn(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
                          "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"}))
            continue;
        const bool isFormatting = nameIn(name, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small",
                                                "strike", "strong", "tt", "u"});
        auto open = std::find_if(formatting.begin(), formatting.end(), [&](const auto& f) { return f.first == name; });
        if (end) {
            if (open != formatting.end() && open->second > 0) {
                --open->second;
                --openFormatting;
            }
            continue;
        }
        if (startTags >= kMaxStartTags || (isFormatting && openFormatting >= kMaxOpenFormatting)) {
            data[at] = '?';
            continue;
        }
        ++startTags;
        if (isFormatting) {
            ++openFormatting;
            if (open == formatting.end())
                formatting.push_back({name, 1});
            else
                ++open->second;
        }
    }
}

// Gumbo's defaults, except that parse errors are not recorded: they are not
// used, and each one copies the stack of open elements.
const GumboOptions* parseOptions()
{
    static const GumboOptions options = [] {
        GumboOptions o = kGumboDefaultOptions;
        o.max_errors = 0;
        return o;
    }();
    return &options;
}

void destroyOutput(GumboOutput* output)
{
    if (output)
        gumbo_destroy_output(parseOptions(), output);
}

} // namespace

HtmlDom::HtmlDom(const QString& html)
    : source_(html)
{
    Utf8Source utf8 = toUtf8WithPositions(source_);
    limitStartTags(utf8.bytes);
    const char* const buffer = utf8.bytes.constData();
    const size_t size = size_t(utf8.bytes.size());
    const std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
        gumbo_parse_with_options(parseOptions(), buffer, size), destroyOutput);
    if (!output || !output->document)
        return;

    // A piece of the source as a byte range, or false when gumbo's pointer
    // does not point into the buffer (texts the parser made up).
    const auto inBuffer = [&](const GumboStringPiece& piece, size_t& from, size_t& to) {
        if (!piece.data || piece.length == 0 || piece.data < buffer || piece.data > buffer + size
            || piece.length > size_t(buffer + size - piece.data))
            return false;
        from = size_t(piece.data - buffer);
        to = from + piece.length;
        return true;
    };
    const auto pos = [&](size_t byte) { return utf8.positions[std::min(byte, size)]; };

    // The walk runs on its own stack: reply HTML from others may nest deep.
    struct Frame {
        GumboNode* node;
        unsigned next = 0;      // next child to visit
        int listed = -1;        // index in elements_, or -1
        int parentListed = -1;  // the nearest listed ancestor
        bool hidden = false;    // text inside is not shown
        size_t innerByte = 0;   // for listed elements: end of the start tag
        size_t extent = 0;      // end of everything inside seen so far (bytes)
    };
    std::vector<Frame> stack;
    std::vector<bool> startListed(size + 1, false);

    const auto childrenOf = [](GumboNode* node) -> const GumboVector& {
        return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    };

    const auto enterElement = [&](GumboNode* node, const Frame& parent) {
        Frame frame{node};
        frame.parentListed = parent.listed >= 0 ? parent.listed : parent.parentListed;
        const GumboElement& e = node->v.element;
        frame.hidden = parent.hidden || isHiddenTag(e.tag);

        size_t from = 0, to = 0;
        const bool written = !(node->parse_flags & GUMBO_INSERTION_BY_PARSER) && inBuffer(e.original_tag, from, to)
            && buffer[from] == '<' && to - from >= 2 && !startListed[from];
        if (written) {
            startListed[from] = true;
            frame.innerByte = to;
            frame.extent = to;

            Element element;
            const char* tagName = e.tag == GUMBO_TAG_UNKNOWN ? nullptr : gumbo_normalized_tagname(e.tag);
            element.tag = (tagName && *tagName) ? QString::fromUtf8(tagName).toUpper()
                                                : QString::fromUtf8(writtenTagName(buffer + from, to - from)).toUpper();
            element.start = pos(from);
            element.innerStart = pos(to);
            element.parent = frame.parentListed;
            for (unsigned i = 0; i < e.attributes.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
                Attribute attribute;
                attribute.name = QString::fromUtf8(a->name).toLower();
                attribute.value = QString::fromUtf8(a->value);
                size_t nameFrom = 0, nameTo = 0, valueFrom = 0, valueTo = 0;
                // Only what is written inside this start tag counts as a
                // span (a later duplicate <html>/<body> tag adds attributes
                // from elsewhere).
                if (inBuffer(a->original_name, nameFrom, nameTo) && nameFrom > from && nameTo < to) {
                    attribute.nameStart = pos(nameFrom);
                    attribute.nameEnd = pos(nameTo);
                    // A valueless attribute has the name as its "value".
                    if (inBuffer(a->original_value, valueFrom, valueTo) && valueFrom >= nameTo && valueTo < to) {
                        const char first = buffer[valueFrom];
                        if ((first == '"' || first == '\'') && valueTo - valueFrom >= 2 && buffer[valueTo - 1] == first) {
                            ++valueFrom;
                            --valueTo;
                        }
                        attribute.valueStart = pos(valueFrom);
                        attribute.valueEnd = pos(valueTo);
                    }
                }
                element.attributes.append(attribute);
            }
            frame.listed = int(elements_.size());
            if (frame.parentListed >= 0)
                elements_[frame.parentListed].children.append(frame.listed);
            elements_.append(element);
            elementPieces_.append({int(pieces_.size()), int(pieces_.size())});
        }
        if (!frame.hidden) {
            if (e.tag == GUMBO_TAG_BR)
                pieces_.append({TextPiece::Break, QString()});
            else if (isBlockTag(e.tag))
                pieces_.append({TextPiece::BlockEdge, QString()});
        }
        return frame;
    };

    // Closes the element of `frame`; returns the byte where it ends.
    const auto leaveElement = [&](const Frame& frame) -> size_t {
        const GumboNode* node = frame.node;
        const GumboElement& e = node->v.element;
        if (!frame.hidden && isBlockTag(e.tag))
            pieces_.append({TextPiece::BlockEdge, QString()});

        // The end tag counts when gumbo closed the element with it and it
        // names this element (gumbo also records "</div>" on a P that the
        // DIV's end tag closed).
        size_t endFrom = 0, endTo = 0;
        bool ownEnd = !(node->parse_flags & GUMBO_INSERTION_IMPLICIT_END_TAG)
            && inBuffer(e.original_end_tag, endFrom, endTo) && endTo - endFrom >= 3
            && buffer[endFrom] == '<' && buffer[endFrom + 1] == '/';
        if (ownEnd) {
            size_t tagFrom = 0, tagTo = 0;
            const bool hasStart = inBuffer(e.original_tag, tagFrom, tagTo);
            ownEnd = (!hasStart || endFrom >= tagTo)
                && (hasStart ? writtenTagName(buffer + tagFrom, tagTo - tagFrom).toLower()
                             : QByteArray(gumbo_normalized_tagname(e.tag)))
                    == writtenTagName(buffer + endFrom, endTo - endFrom).toLower();
        }
        const size_t extent = ownEnd ? std::max(endTo, frame.extent) : frame.extent;

        if (frame.listed >= 0) {
            Element& element = elements_[frame.listed];
            if (ownEnd) {
                element.innerEnd = pos(endFrom);
                element.end = pos(endTo);
            } else if (isVoidTag(e.tag)) {
                element.innerEnd = element.end = element.innerStart;
            } else {
                element.innerEnd = element.end = pos(std::max(frame.extent, frame.innerByte));
            }
            elementPieces_[frame.listed].second = int(pieces_.size());
        }
        return extent;
    };

    stack.push_back(Frame{output->document});
    while (!stack.empty()) {
        Frame& top = stack.back();
        const GumboVector& children = childrenOf(top.node);
        if (top.next < children.length) {
            GumboNode* child = static_cast<GumboNode*>(children.data[top.next++]);
            if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE) {
                Frame frame = enterElement(child, top);
                stack.push_back(frame); // `top` is invalid from here
                continue;
            }
            size_t from = 0, to = 0;
            if (inBuffer(child->v.text.original_text, from, to))
                top.extent = std::max(top.extent, to);
            const bool shown = child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE
                || child->type == GUMBO_NODE_CDATA;
            if (shown && !top.hidden && child->v.text.text) {
                const QString text = layoutFree(QString::fromUtf8(child->v.text.text));
                if (!text.isEmpty())
                    pieces_.append({TextPiece::Text, text});
            }
            continue;
        }
        if (top.node->type == GUMBO_NODE_DOCUMENT) {
            stack.pop_back();
            continue;
        }
        const size_t extent = leaveElement(top);
        stack.pop_back();
        stack.back().extent = std::max(stack.back().extent, extent);
    }
}

QList<int> HtmlDom::elementsByTag(const QString& tag) const
{
    QList<int> found;
    for (int i = 0; i < elements_.size(); ++i) {
        if (elements_[i].tag.compare(tag, Qt::CaseInsensitive) == 0)
            found.append(i);
    }
    return found;
}

QString HtmlDom::outerHtml(int element) const
{
    if (element < 0 || element >= elements_.size())
        return QString();
    const Element& e = elements_[element];
    return source_.mid(e.start, e.end - e.start);
}

QString HtmlDom::innerHtml(int element) const
{
    if (element < 0 || element >= elements_.size())
        return QString();
    const Element& e = elements_[element];
    return source_.mid(e.innerStart, e.innerEnd - e.innerStart);
}

QString HtmlDom::attribute(int element, const QString& name) const
{
    if (element < 0 || element >= elements_.size())
        return QString();
    for (const Attribute& a : elements_[element].attributes) {
        if (a.name.compare(name, Qt::CaseInsensitive) == 0)
            return a.value;
    }
    return QString();
}

bool HtmlDom::hasAttribute(int element, const QString& name) const
{
    if (element < 0 || element >= elements_.size())
        return false;
    for (const Attribute& a : elements_[element].attributes) {
        if (a.name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

namespace {

// An attribute value for the inside of `quote` quotes: "&" and the quote
// character are written as references.
QString escapedValue(const QString& value, QChar quote)
{
    QString out;
    out.reserve(value.size() + 8);
    for (QChar c : value) {
        if (c == u'&')
            out += QLatin1String("&amp;");
        else if (c == quote)
            out += quote == u'"' ? QLatin1String("&quot;") : QLatin1String("&#39;");
        else
            out += c;
    }
    return out;
}

QString quotedValue(const QString& value)
{
    return u'"' + escapedValue(value, u'"') + u'"';
}

} // namespace

// The value goes where the old one was: inside its quotes when it had
// them, else in double quotes. An attribute written without a value gets
// `="value"` after its name (after its "=" when one is there). A new
// attribute is added as ` name="value"` before the ">" or "/>" that closes
// the start tag.
QString HtmlDom::withAttribute(int element, const QString& name, const QString& value) const
{
    return withAttribute(QList<QPair<int, QString>>{{element, value}}, name);
}

QString HtmlDom::withAttribute(const QList<QPair<int, QString>>& values, const QString& name) const
{
    struct Edit {
        int at, length;
        QString text;
    };
    QList<Edit> edits;
    for (const auto& [element, value] : values) {
        if (element < 0 || element >= elements_.size())
            continue;
        Edit edit{0, 0, QString()};
        attributeEdit(element, name, value, edit.at, edit.length, edit.text);
        edits.append(edit);
    }
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
    QString out;
    out.reserve(source_.size() + 64);
    int pos = 0;
    for (const Edit& edit : edits) {
        if (edit.at < pos)
            continue;
        out += QStringView(source_).mid(pos, edit.at - pos);
        out += edit.text;
        pos = edit.at + edit.length;
    }
    out += QStringView(source_).mid(pos);
    return out;
}

void HtmlDom::attributeEdit(int element, const QString& name, const QString& value, int& at, int& length,
                            QString& text) const
{
    const Element& e = elements_[element];
    length = 0;
    for (const Attribute& a : e.attributes) {
        if (a.name.compare(name, Qt::CaseInsensitive) != 0 || a.nameStart < 0)
            continue;
        if (a.valueStart >= 0) {
            const QChar before = a.valueStart > 0 ? source_[a.valueStart - 1] : QChar();
            const bool quoted = (before == u'"' || before == u'\'') && a.valueEnd < source_.size()
                && source_[a.valueEnd] == before;
            at = a.valueStart;
            length = a.valueEnd - a.valueStart;
            text = quoted ? escapedValue(value, before) : quotedValue(value);
            return;
        }
        int after = a.nameEnd;
        while (after < e.innerStart && isHtmlSpace(source_[after]))
            ++after;
        if (after < e.innerStart && source_[after] == u'=') {
            at = after + 1;
            text = quotedValue(value);
        } else {
            at = a.nameEnd;
            text = u'=' + quotedValue(value);
        }
        return;
    }

    at = e.innerStart;
    if (at > e.start && source_[at - 1] == u'>') {
        --at;
        // A "/" before ">" closes the tag unless it ends an unquoted value
        // ("<img src=a/>").
        int written = e.start + 1;
        for (const Attribute& a : e.attributes)
            written = std::max({written, a.nameEnd, a.valueEnd});
        if (at - 1 >= written && source_[at - 1] == u'/')
            --at;
    }
    text = u' ' + name + u'=' + quotedValue(value);
}

QString HtmlDom::withoutElement(int element) const
{
    if (element < 0 || element >= elements_.size())
        return source_;
    const Element& e = elements_[element];
    return source_.left(e.start) + source_.mid(e.end);
}

// The text rule, part two. Text comes as layoutFree made it. BR writes CR
// LF. The edges of P, DIV and HR blocks start a new line: CR LF, unless
// nothing has been written yet or the text already ends with a line break,
// and a block edge at the very end writes nothing (so "<P>a</P><P>b</P>"
// gives "a\r\nb", "<P>a<BR></P>b" gives "a\r\nb", "a<BR>" gives "a\r\n").
// IMG and VIDEO give nothing themselves; text written inside an unclosed
// VIDEO is kept. HEAD, TITLE, SCRIPT, STYLE and TEMPLATE give nothing, nor
// do comments. Entities are decoded; &nbsp; is U+00A0.
QString HtmlDom::text(int element) const
{
    if (element >= elements_.size())
        return QString();
    const auto [first, last] = element < 0 ? qMakePair(0, int(pieces_.size())) : elementPieces_[element];
    const QString lineBreak = QStringLiteral("\r\n");
    QString out;
    bool breakDue = false;
    for (int i = first; i < last; ++i) {
        const TextPiece& piece = pieces_[i];
        if (piece.kind == TextPiece::BlockEdge) {
            breakDue = breakDue || (!out.isEmpty() && !out.endsWith(lineBreak));
            continue;
        }
        if (breakDue)
            out += lineBreak;
        breakDue = false;
        out += piece.kind == TextPiece::Break ? lineBreak : piece.text;
    }
    return out;
}

QString HtmlDom::bodyInnerHtml() const
{
    const QList<int> bodies = elementsByTag(QStringLiteral("BODY"));
    return bodies.isEmpty() ? source_ : innerHtml(bodies.first());
}

QString HtmlDom::bodyInnerHtmlWithAttribute(const QList<QPair<int, QString>>& values, const QString& name) const
{
    const QString changed = withAttribute(values, name);
    const QList<int> bodies = elementsByTag(QStringLiteral("BODY"));
    // A body written in the text, and each changed start tag inside its
    // content: the changes only move the end of the content.
    bool inside = !bodies.isEmpty();
    const Element* body = inside ? &elements_[bodies.first()] : nullptr;
    inside = inside && body->start >= 0 && body->innerStart > body->start && body->innerEnd >= body->innerStart;
    for (const auto& [element, value] : values) {
        if (!inside)
            break;
        if (element < 0 || element >= elements_.size())
            continue;
        const Element& e = elements_[element];
        inside = e.start >= body->innerStart && e.innerStart <= body->innerEnd;
    }
    if (!inside)
        return HtmlDom(changed).bodyInnerHtml();
    const qsizetype grown = changed.size() - source_.size();
    return changed.mid(body->innerStart, body->innerEnd - body->innerStart + grown);
}
