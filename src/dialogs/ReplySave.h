#pragma once

// The helpers of the reply editor's save (THtmlEditForm::SaveContent in
// ReplySave.cpp): pictures made local files in tmp, file names, and the
// limits of a reply.
//
// Files are only ever written into TmpPath, and never over a file that is
// already there: another reply's cached picture may carry the same name.

#include <QString>
#include <QStringList>

// The last "/"-separated item of `text`, and of that the last blank-separated
// item ("https://h/a b.png" gives "b.png").
QString LastUrlSegment(const QString& text);

// Not empty, not "." or "..", no NUL and none of " * / : < > ? \ |.
bool IsValidFileName(const QString& name);

// The MD5 of the text's UTF-8 bytes in upper-case hexadecimal.
QString UpperMd5Hex(const QString& text);

// A path in TmpPath named "图片-" + the time (yyyyMMddHHmmss) + a random
// number below 100000 + `extension` (with its dot) that does not exist yet.
QString NewPictureFileName(const QString& extension);

// A free path in TmpPath for `wanted` (a plain file name): the name itself
// when it is valid and no file has it; otherwise the upper-case MD5 name of
// the time with the name's own extension (".jpeg" when the name is not
// valid or has none), made unique. "" when TmpPath is not set.
QString FreeTmpPath(const QString& wanted);

// Writes the Base64 picture data `base64` to a new file in tmp (as the
// bytes are), typed by its first two bytes: PNG ".png", JPEG ".jpg", GIF
// ".gif", BMP ".bmp". The path, or "" for bad Base64, another type, bytes
// that are no readable picture of that type, or a write error.
QString SaveDataPicture(const QString& base64);

// Downloads the web picture `url` (http or https) into tmp under its last
// address item (FreeTmpPath), waiting in a local event loop. The path, or ""
// when the address has another scheme, the download failed or the bytes are
// no readable picture (nothing is left behind then). A PNG, JPEG, GIF or
// BMP whose name has another extension is renamed to its own type.
QString DownloadWebPicture(const QString& url);

// The checks of a reply before it is sent, in the order they apply.
enum class ReplyCheck {
    Ok,
    TextTooLong,    // text (CR, LF and TAB not counted) of 501 or more
    Empty,          // no text and no picture or video
    ContentTooLong, // the display text of 1001 or more
    Blank,          // the display text only blanks and no picture or video
};
// `textLength` as ReplyTextLength counts it.
ReplyCheck CheckReply(int textLength, bool hasMedia, const QString& content);

// What the save does with one local picture or video of a reply: keep the
// server address its local copy came from, upload the file, or neither
// (missing: the file is not there or may not be read, and no address is
// known), which refuses the save.
struct MediaAddress {
    QString path;    // the local path the document names
    QString address; // the server address it keeps
    bool upload = false;
    bool missing() const;
};

// Whether an upload's error code ends the upload loop at once: the size limit
// of this side and the account's storage or file-size limit on the server.
bool UploadLimitReached(const QString& errorCode);
