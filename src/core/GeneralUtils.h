#pragma once

// General helpers: text positions, addresses, file URLs and safe file names,
// small files and folders, other programs, a waiting loop, reply previews
// and the picture code of the sign-in dialogs.

#include <QByteArray>
#include <QString>
#include <QStringList>

class QImage;
class QLabel;
class QRandomGenerator;
class QTextBrowser;

// Text and addresses

// Position of `sub` in the part of `s` that starts at the 1-based position
// `start` (a start below 1 counts as 1), counted within that part: 1 when
// `sub` begins at `start`; 0 when it is absent or empty.
int PosFrom(int start, const QString& s, const QString& sub);

// The text after the first `startMarker` up to the next `endMarker` after it;
// empty when either marker is missing (or empty).
QString GetTextBetween(const QString& s, const QString& startMarker, const QString& endMarker);

// Splits a web address. A leading "http://" (any case) is removed and sets
// port 80, a leading "https://" sets 443; otherwise `port` keeps its value.
// `host` is the rest up to the first "/", `path` the rest from there ("/"
// when there is none). A ":port" after the host is cut off and read into
// `port` (80 when it is no number).
void ParseUrl(const QString& url, QString& host, QString& path, int& port);

// The decimal value of `text` (blanks around it allowed), or `def` when it is
// not a whole integer in the range of int.
int StrToIntOrDefault(const QString& text, int def);

// The text after the last "/"; empty when there is none.
QString GetLastUrlSegment(const QString& url);

// Whether the Qt JSON parser reads `text` without error.
bool IsValidJson(const QString& text);

// A new random GUID as 32 upper-case hex digits.
QString NewGuidString();

// The user agent sent where the server expects the desktop browser's.
QByteArray GetIEUserAgent();

// Always true: reachability shows in the requests themselves.
bool IsNetworkAvailable();

// File URLs and local paths: "file:///home/u/a%20b.png" and "/home/u/a b.png".
// The scheme is matched in any case; "file://localhost/" and "file:/" are
// the same as "file:///"; another host is kept as "//host/..."; in the form
// written with backslashes ("file:\\\...") backslashes are read as "/".
// Escapes are decoded as UTF-8. A text that is no file URL comes back
// unchanged.
QString FileUrlToPath(const QString& url);
// The inverse: "%", blanks and "#" are escaped, everything else (Chinese
// too) is kept. A relative path is made absolute first; "" stays "".
QString PathToFileUrl(const QString& path);

// The path of the file `name` (percent-decoded) directly inside `folder`, or
// "" when the name is empty, "." or "..", holds NUL, "/" or "\", or the path
// would not lie inside the folder. Files named by a server or a package are
// stored only through this.
QString SafeChildPath(const QString& folder, const QString& name);

// Files, folders, processes

// Writes `text` as one line ending with CR LF, in UTF-8. Mode 0, or a file
// that does not exist yet: the file is written anew. Mode 1: the line is
// appended. Any other mode leaves an existing file alone. True when no
// error occurred.
bool SaveTextToFile(const QString& text, const QString& fileName, int mode);

// Removes the folder `dir` (absolute, not the root; a trailing separator is
// fine) with everything in it, read-only entries too. Symbolic links inside
// are removed as links; nothing outside the folder is touched, and a `dir`
// that is itself a link is refused. False when refused, missing, or when
// anything could not be removed.
bool DeleteDirectory(const QString& dir);

// The time a program started by RunAndWait may take before it is ended.
constexpr int kRunAndWaitLimitMs = 60 * 1000;

// Runs `program` with `args` (no shell) in the current folder and waits for
// it at most `timeLimitMs`. Its exit status; -1 when it could not be
// started, crashed, or ran past the limit (it is ended then).
int RunAndWait(const QString& program, const QStringList& args, int timeLimitMs = kRunAndWaitLimitMs);

// Ends every process of this user whose image name equals, without case, the
// file-name part of `exePath` (a Windows or POSIX path); never this process.
// Asks first and forces after a grace period. Nothing for "".
void KillProcessByName(const QString& exePath);

// Waits `milliseconds` in a local event loop: events keep running.
void Delay(int milliseconds);

// Shows reply HTML (UTF-8) as rich text in `browser`, in a fresh
// ConfinedTextDocument (RichText.h): pictures come only from TmpPath and
// EmojiPath, nothing remote is loaded, links are not followed, no script runs.
void LoadHtmlIntoBrowser(QTextBrowser* browser, const QByteArray& html);

// The characters of a picture code: none that reads as another (O, Q, D and
// 0; I, L and 1; Z and 2; S and 5; B and 8; G and 6; U and V), so a code can
// be typed back from the picture without a guess.
inline constexpr char kCaptchaCharacters[] = "ACEFHJKMNPRTWXY34679";

// Draws a four-character picture code of kCaptchaCharacters into `image`
// and returns it.
QString DrawCaptcha(QImage& image, QRandomGenerator& rng);
// The same into a picture the size of `picture`, shown there; "" for null.
QString DrawCaptcha(QLabel* picture);
