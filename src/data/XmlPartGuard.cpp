#include "data/XmlPartGuard.h"

#include <algorithm>
#include <array>
#include <cstring>

// How Qt's XML reader (QXmlStreamReader, Qt 6.4) tokenises a part, which
// the guard follows:
// - Text runs to the next "<". Quotes and ">" mean nothing in it, and
//   "&lt;" and the like never become markup.
// - A tag runs from "<" to ">". A quote opens a value only after "=", and
//   the value runs to the same quote: it may hold ">", "?>" and the other
//   quote, but "<" in it is an error ("Unexpected '<'"). A quote anywhere
//   else in a tag is an error too, and so is "<" outside a value. Names
//   longer than 4,096 characters are errors, so no name is long.
// - A processing instruction runs from "<?" to the first "?>"; quotes mean
//   nothing in it ("<?note it's a note?>" is one whole instruction).
// - The XML declaration is the one exception: "<?xml" and a space as the
//   very first characters of the part (after a UTF-8 byte-order mark) are
//   read like a tag, its values quoted, so that in encoding="?>" the "?>"
//   is a value and the declaration ends at "?>" outside quotes. "<?xml "
//   anywhere else is an instruction, refused when it ends.
// - After "<!" the reader takes "--" as a comment, "[CDATA[" (in capitals)
//   as a CDATA section and "DOCTYPE", "ELEMENT" and the like as a DTD and
//   its declarations; anything else there is an error.
// - A comment runs from "<!--" to the first "--" after it, which must be
//   followed by ">": "--" anywhere else in a comment is an error. So
//   "<!---->" is a whole comment, and in "<!-->" and "<!--->" the comment
//   has only begun. Nothing else in it is markup.
// - A CDATA section runs from "<![CDATA[" to the first "]]>" after it
//   ("]]]>" ends it too, with "]" as its last character); its content is
//   text of the element it stands in, "<" and "&" meaning nothing in it.
// - The reader reads UTF-8 unless the part starts with a UTF-16 or UTF-32
//   byte-order mark, or with "<" in UTF-16 or UTF-32, or declares another
//   encoding. In UTF-8 every byte below 0x80 is that character and no byte
//   of a longer sequence is below 0x80, so the bytes tell what the reader
//   sees; a piece that is not UTF-8 ends the read before any of it is
//   parsed ("Encountered incorrectly encoded content").
// Wherever the reader reports an error it stops, so the guard needs to
// agree with it only on what it accepts, and on where markup ends up to
// the point where the reader stops.
//
// What the readers hold, measured with sheet_probe (peak above the resting
// size) and with the XML reader alone:
// - Markup: the XML reader keeps the text of the token it reads in UTF-16
//   (2 bytes for each byte of ASCII, less for other characters; single
//   tags of 8 and 24 MB). When an instruction, a comment or a CDATA section
//   is cut short (the part ends, or a piece is refused), it pushes what it
//   has read back as 4-byte characters besides: 6 in all (+194 MB for a
//   comment, a CDATA section or an instruction refused at 33 MB). The
//   sheet reader copies no long value while a part is read (the strings it
//   keeps past a tag are short or charged where it keeps them).
//   kHeldPerMarkupByte leaves room for the allocator.
// - Text: the XML reader keeps a text run in UTF-16 until the run ends,
//   and pushes nothing back when it is cut short: 2 bytes a byte (+16.4,
//   +47.5 and +94.5 MB for runs of 8, 24 and 48 MB, in a cell or not). The
//   sheet reader copies only a cell's text, at most a cell's length.
//   kHeldPerTextByte leaves room for the allocator.
// - Before the first element and after the last, the reader keeps the
//   white space before markup together with the markup (40 MB of white
//   space and a 40 MB comment: +157 MB, +313 MB cut short), where inside
//   an element it lets a text run go before the markup after it (+79 MB).
//   So a markup's figure counts the text run just before it too.

namespace {

// Classes of the bytes the guard stops at in a tag or an instruction;
// every other byte is passed over with one table look-up.
enum : unsigned char {
    kLt = 1,
    kGt = 2,
    kDoubleQuote = 4,
    kSingleQuote = 8,
    kEquals = 16,
    kSpace = 32,
    kQuestion = 64,
};

constexpr std::array<unsigned char, 256> kClasses = [] {
    std::array<unsigned char, 256> t{};
    t['<'] = kLt;
    t['>'] = kGt;
    t['"'] = kDoubleQuote;
    t['\''] = kSingleQuote;
    t['='] = kEquals;
    t[' '] = t['\t'] = t['\r'] = t['\n'] = kSpace;
    t['?'] = kQuestion;
    return t;
}();

// In a tag only a value's opening quote, an attribute's "=" and the tag's
// end matter (and "<", refused).
constexpr unsigned char kTagStops = kLt | kGt | kDoubleQuote | kSingleQuote | kEquals;

// The first byte at or after `i` of a class in `stops`, or `n`.
inline qint64 skipTo(const unsigned char* p, qint64 i, qint64 n, unsigned char stops)
{
    while (i < n && !(kClasses[p[i]] & stops))
        ++i;
    return i;
}

// The first `byte` at or after `i`, or `n`.
inline qint64 find(const unsigned char* p, qint64 i, qint64 n, unsigned char byte)
{
    if (i >= n)
        return n;
    const void* at = std::memchr(p + i, byte, size_t(n - i));
    return at ? static_cast<const unsigned char*>(at) - p : n;
}

} // namespace

bool XmlPartGuard::refuse(const char* reason, const QString& detail)
{
    reason_ = reason;
    detail_ = detail;
    return false;
}

// The reader takes UTF-16 or UTF-32 from a byte-order mark or from "<"
// with zero bytes, which show in the first bytes as FE FF, FF FE or a zero
// byte; UTF-8 text has none of them there.
bool XmlPartGuard::checkStart(const unsigned char* p, qint64 n)
{
    for (qint64 i = 0; i < n && offset_ + i < qint64(sizeof head_); ++i) {
        const qint64 at = offset_ + i;
        head_[at] = p[i];
        if (p[i] == 0 || (at == 1 && ((head_[0] == 0xFE && head_[1] == 0xFF) || (head_[0] == 0xFF && head_[1] == 0xFE))))
            return refuse("XML内容不受支持", QStringLiteral("the part is not in UTF-8"));
    }
    return true;
}

// Markup begins at `at` (its "<"): the text run before it is over, and
// counts with the markup (so no less than on its own).
inline void XmlPartGuard::startMarkup(qint64 at)
{
    runBefore_ = run_;
    run_ = 0;
    markupFrom_ = at;
}

inline void XmlPartGuard::endMarkup(qint64 end)
{
    held_ = std::max(held_, kHeldPerMarkupByte * (end - markupFrom_) + kHeldPerTextByte * runBefore_);
}

// One pass over the piece, from the state the last piece left; the common
// sequence (text, a tag, its values, text again) runs straight through,
// and a piece that ends in the middle of something leaves its state.
bool XmlPartGuard::feed(const char* data, qint64 n)
{
    if (n <= 0)
        return true;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    if (offset_ < qint64(sizeof head_) && !checkStart(p, n))
        return false;
    qint64 i = 0;
    unsigned char c = 0;
    switch (state_) {
    case Lex::Text:
        goto text;
    case Lex::Open:
        goto open;
    case Lex::Tag:
        goto tag;
    case Lex::Quoted:
        goto quoted;
    case Lex::DeclName:
        goto declName;
    case Lex::Pi:
        goto pi;
    case Lex::PiQuestion:
        goto piQuestion;
    case Lex::Bang:
        goto bang;
    case Lex::Comment:
        goto comment;
    case Lex::CommentDash:
        goto commentDash;
    case Lex::CommentDashes:
        goto commentDashes;
    case Lex::Cdata:
        goto cdata;
    case Lex::CdataBracket:
        goto cdataBracket;
    case Lex::CdataBrackets:
        goto cdataBrackets;
    }

text:
    // A run of text, counted by its length: to the next "<" at once.
    if (i < n && p[i] != '<') {
        const qint64 end = find(p, i, n, '<');
        run_ += end - i;
        i = end;
    }
    if (i == n) {
        state_ = Lex::Text;
        goto done;
    }
    startMarkup(offset_ + i);
    ++i;

open:
    if (i == n) {
        state_ = Lex::Open;
        goto done;
    }
    attributes_ = 0;
    if (p[i] == '!') {
        ++i;
        bangMatched_ = 0;
        goto bang;
    }
    if (p[i] == '?') {
        ++i;
        declMatched_ = 0;
        if (markupFrom_ == 0 || (markupFrom_ == 3 && head_[0] == 0xEF && head_[1] == 0xBB && head_[2] == 0xBF))
            goto declName;
        goto pi;
    }

tag:
    for (;;) {
        i = skipTo(p, i, n, kTagStops);
        if (i == n) {
            state_ = Lex::Tag;
            goto done;
        }
        c = kClasses[p[i]];
        if (c == kGt) {
            endMarkup(offset_ + i + 1);
            ++i;
            goto text;
        }
        if (c == kEquals) {
            if (++attributes_ > kMaxAttributes)
                return refuse("XML内容不受支持", QStringLiteral("a tag of more than %1 attributes").arg(kMaxAttributes));
            ++i;
            continue;
        }
        if (c == kLt)
            return refuse("XML内容不受支持", QStringLiteral("a \"<\" inside a tag"));
        quote_ = c;
        ++i;
    quoted:
        i = skipTo(p, i, n, kLt | quote_);
        if (i == n) {
            state_ = Lex::Quoted;
            goto done;
        }
        if (p[i] == '<')
            return refuse("XML内容不受支持", QStringLiteral("a \"<\" inside a quoted value"));
        ++i;
    }

declName:
    // "<?" at the very start: "xml" and a space make the XML declaration,
    // read as a tag; anything else an instruction.
    for (; i < n; ++i) {
        if (declMatched_ == 3) {
            if (!(kClasses[p[i]] & kSpace))
                goto pi;
            ++i;
            goto tag;
        }
        if (p[i] != "xml"[declMatched_])
            goto pi;
        ++declMatched_;
    }
    state_ = Lex::DeclName;
    goto done;

pi:
    for (;;) {
        i = skipTo(p, i, n, kQuestion);
        if (i == n) {
            state_ = Lex::Pi;
            goto done;
        }
        ++i;
    piQuestion:
        if (i == n) {
            state_ = Lex::PiQuestion;
            goto done;
        }
        if (p[i] == '>') {
            endMarkup(offset_ + i + 1);
            ++i;
            goto text;
        }
    }

bang:
    // After "<!": "--" opens a comment and "[CDATA[" a CDATA section;
    // anything else is a DTD or a declaration of one, or an error.
    for (; i < n; ++i) {
        if (bangMatched_ == 0 && (p[i] == '-' || p[i] == '['))
            bangWord_ = p[i] == '-' ? "--" : "[CDATA[";
        else if (bangMatched_ == 0 || p[i] != static_cast<unsigned char>(bangWord_[bangMatched_]))
            return refuse("XML内容不受支持", QStringLiteral("a DTD or a declaration (\"<!\" other than a comment or CDATA)"));
        if (bangWord_[++bangMatched_] == 0) {
            ++i;
            if (bangWord_[0] == '-')
                goto comment;
            goto cdata;
        }
    }
    state_ = Lex::Bang;
    goto done;

comment:
    // To the first "--", which must end the comment.
    for (;;) {
        i = find(p, i, n, '-');
        if (i == n) {
            state_ = Lex::Comment;
            goto done;
        }
        ++i;
    commentDash:
        if (i == n) {
            state_ = Lex::CommentDash;
            goto done;
        }
        if (p[i] != '-')
            continue;
        ++i;
    commentDashes:
        if (i == n) {
            state_ = Lex::CommentDashes;
            goto done;
        }
        if (p[i] != '>')
            return refuse("XML内容不受支持", QStringLiteral("\"--\" inside a comment"));
        endMarkup(offset_ + i + 1);
        ++i;
        goto text;
    }

cdata:
    // To the first "]]>".
    for (;;) {
        i = find(p, i, n, ']');
        if (i == n) {
            state_ = Lex::Cdata;
            goto done;
        }
        ++i;
    cdataBracket:
        if (i == n) {
            state_ = Lex::CdataBracket;
            goto done;
        }
        if (p[i] != ']')
            continue;
        ++i;
    cdataBrackets:
        while (i < n && p[i] == ']')
            ++i;
        if (i == n) {
            state_ = Lex::CdataBrackets;
            goto done;
        }
        if (p[i] == '>') {
            endMarkup(offset_ + i + 1);
            ++i;
            goto text;
        }
    }

done:
    if (state_ == Lex::Text)
        held_ = std::max(held_, kHeldPerTextByte * run_);
    else
        endMarkup(offset_ + n);
    offset_ += n;
    return true;
}
