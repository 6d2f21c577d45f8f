#pragma once

// File references in reply HTML and the local files they name.
//
// A picture or video source is either a file URL ("file:///home/u/a%20b.png")
// or the http(s) address of an uploaded file. The conversions here are the
// only place where the program spells or reads a file URL; they build on
// FileUrlToPath and PathToFileUrl (GeneralUtils.h).
//
// Where HTML comes from decides which local files it may name. The editor's
// own document names what the user put there: any existing local file.
// Stored reply HTML (the library, a package, the server) is written by
// others and may name any path, which sending or exporting would hand to a
// customer: a local reference in it is usable only when the file, symbolic
// links resolved, lies inside TmpPath (where loads and saves put reply
// media) or EmojiPath. A refused reference is treated as a missing file.

#include <QString>

enum class HtmlOrigin {
    Stored, // the library, a package, the server
    Editor, // the editor's own document
};

// The local path of a picture or video source: "file:///home/u/a%20b.png"
// (any case of the scheme, also "file:\\\" with backslashes) gives
// "/home/u/a b.png"; escapes are decoded as UTF-8. http and https addresses
// come back unchanged. Any other text is taken as a path with "%20" read as
// a blank.
QString FileUrlToLocalPath(const QString& url);

// The file URL of a local path: "/home/u/a b.png" gives
// "file:///home/u/a%20b.png" ("%", blanks and "#" escaped). A text that is
// already a file URL or an http(s) address comes back unchanged; "" stays "".
QString LocalPathToFileUrl(const QString& path);

// Whether a source (file URL or local path) may be read as a local file:
// it names an existing regular file by an absolute path without ".." and
// without a host ("file:////etc/passwd" names one); any other scheme
// (javascript:, data:, http:, ...) is refused. For HtmlOrigin::Stored the
// file's canonical path must also lie inside TmpPath or EmojiPath (a folder
// beside them, such as "tmp-x", is outside).
bool localReferenceUsable(const QString& pathOrUrl, HtmlOrigin origin);

// localReferenceUsable(pathOrUrl, HtmlOrigin::Stored).
bool storedReferenceAllowed(const QString& pathOrUrl);

// The text after the last "/" or "\" ("" when that is the last character);
// a text without either is returned whole.
QString ExtractUrlFileName(const QString& text);
