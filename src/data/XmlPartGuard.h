#pragma once

// The bytes of an .xlsx part, checked before Qt's XML reader sees them. The
// guard follows the part as the reader tokenises it (see XmlPartGuard.cpp)
// and refuses what would cost the reader more than the part's length
// warrants, and whatever could let the two disagree on where markup ends:
// - "<!" other than a comment ("<!--") or a CDATA section ("<![CDATA["):
//   a DTD or a declaration in it, so no entity is ever declared;
// - "--" inside a comment other than at its end (never well-formed);
// - a tag of more than kMaxAttributes attributes (the reader compares each
//   attribute of a tag with every earlier one);
// - "<" inside a tag, in a quoted value or not (never well-formed), so
//   that every "<" outside a processing instruction, a comment or a CDATA
//   section starts markup;
// - a part the reader would not read as UTF-8 by its first bytes (UTF-16
//   or UTF-32). A declared encoding is the reader's to tell: the sheet
//   reader refuses any but UTF-8 at the start of the document.
// Neither a tag nor a run of text has a length cap of its own: heldBytes()
// tells what the reader and the sheet reader may hold for the longest one
// (a tag, an instruction, a comment, a CDATA section, a text run), to be
// charged to the read's memory budget before the reader reads it. A cell's
// text is held to a cell's length by the sheet reader, which alone knows
// whose text a run is.

#include <QString>

class XmlPartGuard {
public:
    static constexpr int kMaxAttributes = 64;

    // What the readers hold for each byte of markup (a tag, an instruction,
    // a comment, a CDATA section) and of a text run; see XmlPartGuard.cpp.
    static constexpr qint64 kHeldPerMarkupByte = 8;
    static constexpr qint64 kHeldPerTextByte = 4;

    // The next piece of the part; false when the part is refused.
    bool feed(const char* data, qint64 n);

    // What the readers may hold, in bytes, for the longest markup or text
    // run fed so far (one that is not over yet included).
    qint64 heldBytes() const { return held_; }

    // Why the part was refused: a short Chinese reason, an English detail.
    const char* reason() const { return reason_; }
    const QString& detail() const { return detail_; }

private:
    // Where the guard stands: in text; just after "<"; in a tag (the XML
    // declaration is read as one); in a quoted value; after "<?" at the
    // start of the part, where "xml" and a space make the declaration; in a
    // processing instruction; in one, just after a "?"; after "<!", on the
    // way through "--" or "[CDATA["; in a comment, after one "-" of it and
    // after "--"; in a CDATA section, after one "]" of it and after "]]".
    enum class Lex : unsigned char {
        Text,
        Open,
        Tag,
        Quoted,
        DeclName,
        Pi,
        PiQuestion,
        Bang,
        Comment,
        CommentDash,
        CommentDashes,
        Cdata,
        CdataBracket,
        CdataBrackets,
    };

    bool refuse(const char* reason, const QString& detail);
    bool checkStart(const unsigned char* data, qint64 n);
    void startMarkup(qint64 at);
    void endMarkup(qint64 end);

    Lex state_ = Lex::Text;
    unsigned char quote_ = 0;      // the class of the quote that opened the value
    unsigned char head_[4] = {};   // the part's first bytes
    int declMatched_ = 0;          // of "xml", after "<?" at the start
    const char* bangWord_ = "";    // "--" or "[CDATA[", after "<!"
    int bangMatched_ = 0;          // of it
    int attributes_ = 0;           // of the current tag
    qint64 offset_ = 0;            // the bytes fed before this piece
    qint64 run_ = 0;               // of the current text run
    qint64 runBefore_ = 0;         // of the text run before the current markup
    qint64 markupFrom_ = 0;        // where the current markup began
    qint64 held_ = 0;
    const char* reason_ = "";
    QString detail_;
};
