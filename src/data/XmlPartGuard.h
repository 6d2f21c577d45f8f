#pragma once

// The bytes of an .xlsx part, checked before Qt's XML reader sees them. The
// guard follows the part as the reader tokenises it (see XmlPartGuard.cpp)
// and refuses what would cost the reader more than the part's length
// warrants, and whatever could let the two disagree on where a tag ends:
// - a text run between two tags longer than a cell's text could need;
// - "<!" (a DTD, a comment, CDATA; a workbook has none);
// - a tag of more than kMaxAttributes attributes (the reader compares each
//   attribute of a tag with every earlier one);
// - "<" inside a tag, in a quoted value or not (never well-formed), so
//   that every "<" outside a processing instruction starts a tag;
// - a part the reader would not read as UTF-8 by its first bytes (UTF-16
//   or UTF-32). A declared encoding is the reader's to tell: the sheet
//   reader refuses any but UTF-8 at the start of the document.
// A tag's length has no cap of its own: heldBytes() tells what the reader
// and the sheet reader hold for the longest tag or processing instruction,
// to be charged to the read's memory budget before the reader reads it.

#include <QString>

class XmlPartGuard {
public:
    static constexpr int kMaxAttributes = 64;

    // `longestText`: the bytes a text run may take.
    explicit XmlPartGuard(qint64 longestText) : longestText_(longestText) {}

    // The next piece of the part; false when the part is refused.
    bool feed(const char* data, qint64 n);

    // What the readers may hold, in bytes, for the longest tag or
    // instruction fed so far (one that is not over yet included).
    qint64 heldBytes() const;

    // Why the part was refused: a short Chinese reason, an English detail.
    const char* reason() const { return reason_; }
    const QString& detail() const { return detail_; }

private:
    // Where the guard stands: in text; just after "<"; in a tag (the XML
    // declaration is read as one); in a quoted value; after "<?" at the
    // start of the part, where "xml" and a space make the declaration; in a
    // processing instruction; in one, just after a "?".
    enum class Lex : unsigned char { Text, Open, Tag, Quoted, DeclName, Pi, PiQuestion };

    bool refuse(const char* reason, const QString& detail);
    bool checkStart(const unsigned char* data, qint64 n);
    void endMarkup(qint64 end);

    const qint64 longestText_;
    Lex state_ = Lex::Text;
    unsigned char quote_ = 0;    // the class of the quote that opened the value
    unsigned char head_[4] = {}; // the part's first bytes
    int declMatched_ = 0;        // of "xml", after "<?" at the start
    int attributes_ = 0;         // of the current tag
    qint64 offset_ = 0;          // the bytes fed before this piece
    qint64 run_ = 0;             // of the current text run
    qint64 markupFrom_ = 0;      // where the current tag or instruction began
    qint64 longestMarkup_ = 0;
    const char* reason_ = "";
    QString detail_;
};
