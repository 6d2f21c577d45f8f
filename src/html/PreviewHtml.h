#pragma once

// The preview of a reply's stored HTML in our own windows (the hotkey
// call-out, the reply tooltip): only the reply's own kinds of content.
//
// The text is parsed with HtmlDom and written anew with nothing but text,
// paragraphs (P; DIV becomes one), line breaks (BR), separators (HR) and
// pictures (IMG with its src only, 100 x 100). Scripts, styles, frames,
// objects and the like are left out with what they hold, every other
// element with only its tag; no attribute but a picture's src survives.
// Every VIDEO is left out and counted: "[视频1][视频2]..." follows the
// rest. What the pictures name is loaded by the document that shows the
// preview (ConfinedTextDocument), never by this filter.

#include <QString>

// At most this many pictures and characters of text are written; the rest
// is left out.
inline constexpr int kPreviewMaxPictures = 100;
inline constexpr int kPreviewMaxTextChars = 100000;

QString ReplyPreviewHtml(const QString& html);
