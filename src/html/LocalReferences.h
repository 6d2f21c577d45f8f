#pragma once

// Local file references in HTML written by others.
//
// Reply HTML from the library, a package or the server may name any local
// file, not only in a picture's "src": srcset, poster, <source src>,
// <iframe src>, <object data>, <link href>, background, a style attribute's
// url(), a <style> element's url() and @import, and so on. Whatever reads
// such HTML (a chat client pasting CF_HTML, a preview) would load the file,
// so a local reference may only stay when it names a file inside the
// program's media folders (storedReferenceAllowed); http(s) addresses,
// data: URLs, fragments ("#x") and mailto:/tel: stay as written.
//
// The HTML is read as the HTML tokenizer reads it (tags with their quoted
// and unquoted attribute values, comments, the raw text of script, style,
// textarea, title and the like), in one linear pass. So that another
// parser cannot find a tag where this one found none, every "<" that could
// open markup but is not a tag here (inside an attribute value, a comment
// or raw text) is written as "&lt;", and a tag left open at the end of the
// text turns the rest of the text into plain text.

#include <QString>

// Whether an attribute name (any case) is one that holds an address.
bool IsReferenceAttribute(const QString& name);

// Whether a reference (an attribute value's address, or a CSS url()) may
// stay in stored HTML: empty, http(s), data:, mailto:, tel:, a fragment, or
// a local file inside the media folders.
bool StoredReferenceMayStay(const QString& reference);

enum class MediaSources {
    Check, // src of IMG and VIDEO is checked like every other reference
    Keep,  // src of IMG and VIDEO stays: the reply's own file, which the
           // readers check themselves and report as missing
};

// The HTML without the reference attributes (and style attributes, and
// <style> contents) that name a local file outside the media folders.
// HTML without any of them comes back unchanged.
QString RemoveLocalReferences(const QString& html, MediaSources media = MediaSources::Check);
