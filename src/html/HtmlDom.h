#pragma once

// HtmlDom: a parsed view of an HTML text (gumbo) that keeps the exact source
// positions of every element, so code can read an element's outer or inner
// HTML verbatim and change one attribute or remove one element while the
// rest of the text stays byte for byte as it was. Every non-visual use of
// reply HTML in the program goes through it. Any thread may use it.
//
// Input that only a hostile writer makes is read with limits (see
// HtmlDom.cpp): past 1000 start tags of elements that can hold content, or
// while 32 formatting tags (B, FONT, ...) are left open, further start tags
// of such elements are not read as tags; void elements (IMG, BR, HR, ...)
// and the text between tags are still read. A start tag with more than 256
// attributes is not read as a tag.

#include <QList>
#include <QPair>
#include <QString>

class HtmlDom {
public:
    struct Attribute {
        QString name;   // lower case
        QString value;  // entities decoded
        int valueStart = -1; // position of the value text in the source (-1: no value written)
        int valueEnd = -1;   // end of the value text (exclusive), quotes not included
        int nameStart = -1;  // position of the name in the element's start tag (-1: not written there)
        int nameEnd = -1;    // end of the name (exclusive)
    };

    struct Element {
        QString tag;         // upper case: "P", "IMG", "VIDEO", "HR", ...
        QList<Attribute> attributes;
        int start = -1;      // position of "<" of the start tag in the source
        int end = -1;        // end (exclusive) of the outer HTML: end of the end tag; for void elements the end of the start tag; for other elements without an end tag the end of their last content
        int innerStart = -1; // end (exclusive) of the start tag
        int innerEnd = -1;   // start of the end tag (== end when there is none)
        int parent = -1;     // index into elements(), -1 for top-level elements
        QList<int> children; // indexes, in document order
    };

    explicit HtmlDom(const QString& html);

    const QString& source() const { return source_; }

    // The elements written in the source, in document order. Elements that
    // the parser only implied (html, head, body when absent from the text)
    // are not listed.
    const QList<Element>& elements() const { return elements_; }

    // Indexes of the elements with this tag (any case), in document order.
    QList<int> elementsByTag(const QString& tag) const;

    // The source text from the start tag to the end of the end tag.
    QString outerHtml(int element) const;
    // The source text between start and end tag ("" for void elements).
    QString innerHtml(int element) const;
    // The decoded value of the attribute (name in any case), "" when absent.
    QString attribute(int element, const QString& name) const;
    bool hasAttribute(int element, const QString& name) const;

    // The whole source with the attribute's value replaced by `value`
    // (written escaped as needed, in double quotes when it had none) or, for
    // an attribute not written yet, added at the end of the start tag.
    QString withAttribute(int element, const QString& name, const QString& value) const;
    // The same for several elements at once (element, value), in one pass.
    QString withAttribute(const QList<QPair<int, QString>>& values, const QString& name) const;
    // The whole source without the element (its outer HTML).
    QString withoutElement(int element) const;

    // The text of the element (or of the whole document with -1): entities
    // decoded, P and DIV blocks and BR as line breaks (CR LF), tags removed.
    QString text(int element = -1) const;

    // The inner HTML of BODY when the source has a body element, else the
    // whole source.
    QString bodyInnerHtml() const;
    // HtmlDom(withAttribute(values, name)).bodyInnerHtml(), without reading
    // the changed text again where every change lies inside the body.
    QString bodyInnerHtmlWithAttribute(const QList<QPair<int, QString>>& values, const QString& name) const;

private:
    // Where withAttribute writes: `length` characters at `at` become `text`.
    void attributeEdit(int element, const QString& name, const QString& value, int& at, int& length,
                       QString& text) const;

    // What text() reads, in document order: text (already in its final
    // form), a line break (BR) or the edge of a block (P, DIV, HR).
    struct TextPiece {
        enum Kind { Text, Break, BlockEdge } kind = Text;
        QString text;
    };

    QString source_;
    QList<Element> elements_;
    QList<TextPiece> pieces_;
    QList<QPair<int, int>> elementPieces_; // per element: its range [first, last) of pieces_
};
