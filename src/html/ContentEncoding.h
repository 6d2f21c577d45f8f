#pragma once

// Reply content. A reply is held as three texts:
// - contentHtml: the reply in normal-form HTML. It keeps "<P>" and "</P>"
//   without attributes, "<BR>", "<IMG ...>" with its attributes,
//   "<VIDEO ...></VIDEO>" and "<hr>"; every other tag is dropped with its
//   text kept. A picture or video source is the file URL of a local file or
//   the http(s) address of an uploaded one.
// - content: the display text, the reply's text pieces and "<" + file name +
//   ">" for each picture and video, joined by one blank.
// - contentPath: the segment list, the text pieces and "<" + local path + ">"
//   for each picture and video, joined by ",".
// A "," inside a piece is written as the full-width "，" in both lists.
//
// Normalising removes every tag it does not know, so the tags a reply must
// keep are first replaced by their marker forms and come back as tags at
// the end of SanitizeContentHtml:
// - picture: "<IMG" becomes "^IMG" and every ">" "IMG^"
//   ("^IMG src=...IMG^" comes back as "<IMG src=...>");
// - video: "<VIDEO" becomes "^VIDEO", "></VIDEO>" and any other ">" "VIDEO^"
//   ("^VIDEO src=...VIDEO^" comes back as "<VIDEO src=...></VIDEO>");
// - separator line: "^hr^" (SanitizeContentHtml marks every hr tag itself);
// - paragraphs and line breaks: "^p^", "^/p^", "^BR^" (inside
//   SanitizeContentHtml only).
// Marker matching ignores letter case.
//
// Everything here works on text only and may run on any thread.

#include "core/FilePaths.h"

#include <QString>

inline constexpr char kImgMarkOpen[] = "^IMG";
inline constexpr char kImgMarkClose[] = "IMG^";
inline constexpr char kVideoMarkOpen[] = "^VIDEO";
inline constexpr char kVideoMarkClose[] = "VIDEO^";
inline constexpr char kHrMark[] = "^hr^";
inline constexpr char kParaOpenMark[] = "^p^";
inline constexpr char kParaCloseMark[] = "^/p^";
inline constexpr char kBreakMark[] = "^BR^";

// The marker form of a picture's or a video's outer HTML.
QString MarkPictureTag(const QString& outerHtml);
QString MarkVideoTag(const QString& outerHtml);

// The HTML with every picture and video element in its marker form, read in
// one parse (an element inside a marked one goes with it).
QString MarkMediaTags(const QString& html);

// What ContentHtmlToSegments gives.
enum class ContentMode {
    Files = 1,    // the local path of every picture and video, appended to `files`
    Segments = 2, // as Files, and the normalised HTML, display text and segment list
    Tags = 3,     // `files` := the outer HTML of every picture and video, each line ended by CR LF
};

// Reads the pictures and videos of reply HTML (a body's inner HTML) in
// document order.
//
// Files and Segments append each picture's and video's local path
// (FileUrlToLocalPath of its source; http(s) addresses keep their scheme) to
// `files`, one a line (CR LF between lines).
//
// Segments also sets `html` to the body HTML with "&amp;" read as "&",
// `contentText` to the display text and `contentPath` to the segment list.
// The pieces are cut at each element's outer HTML, found again in the body
// text from where the last cut ended; an element not found there gives no
// placeholder and its text stays in the next piece. Without pictures and
// videos the plain text of the body is the one piece.
//
// `origin` says where the HTML comes from. HTML of the editor's own
// document may name any local file. Stored HTML (the library, a package, the
// server) is written by others: a local reference in it counts only when
// localReferenceUsable accepts it. A refused reference is handled like a
// missing file: it keeps its placeholders, but a file that is there all
// the same is never listed in `files`, so no caller reads, copies, sends or
// deletes it; a reference to nothing at all is listed as the missing file
// it is, for the caller's missing-file notice.
void ContentHtmlToSegments(QString& html, QString& contentText, QString& contentPath, QString& files,
                           ContentMode mode, HtmlOrigin origin);

// The normal form of reply HTML: "<P>", "</P>" and "<BR>" are kept, "<DIV>"
// becomes "<BR>", every hr tag becomes "<hr>", marked pictures and videos
// become tags again, and every other tag is removed (from a "<" to the next
// ">"; when a ">" comes before the next "<" the rest stays as it is).
// Reference attributes that name a local file outside the media folders
// are removed from what is left (RemoveLocalReferences); the src of a
// picture or video stays, for the readers' missing-file check.
QString SanitizeContentHtml(const QString& html);
