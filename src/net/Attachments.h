#pragma once

// Files on the server: the checks a file passes before it is uploaded, the
// multipart upload, removal of attachments and reply pictures, the storage
// queries, and the Base64 text of a file. The last part of an address
// (ExtractUrlFileName) is in core/FilePaths.h.
//
// Uploads go to the https API base with the session cookie (HttpPost's
// upload mode). File_Upload is a blocking call; the other server routines
// send on the calling thread and are meant for the main thread.

#include "core/FilePaths.h"
#include "data/LibraryRows.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

// --- Attachment types -------------------------------------------------------

// The `type` of an attachment row. The server gives an uploaded file its
// code; custom emoticons are uploaded as kAttachEmoticon.
inline const QString kAttachPicture = QStringLiteral("01");
inline const QString kAttachVideo = QStringLiteral("02");
inline const QString kAttachDocument = QStringLiteral("03");
inline const QString kAttachEmoticon = QStringLiteral("01E");

// The attachment row as the server sends it and the attachment tables
// hold it (LocalPath is filled on this side).
inline constexpr char kAttachmentRowSpec[] = "attachmentId;type:S:5;name;originalName;pathUrl;LocalPath";
static_assert(std::string_view(TAttachmentRow) == std::string_view(kAttachmentRowSpec),
              "one attachment row layout");

// --- Upload classes and limits ----------------------------------------------

enum class UploadClass { None, Picture, Document, Video, Archive };

// The extension lists of the classes, in the order they are tried.
inline constexpr char kPictureExtensions[] = ".jpg,.jpeg,.png,.bmp,.gif";
inline constexpr char kDocumentExtensions[] = ".xls,.xlsx,.doc,.docx,.ppt,.pptx,.txt,.pdf";
inline constexpr char kVideoExtensions[] = ".mp4,.avi,.wmv,.flv,.3gp,.mkv,.rmvb";
inline constexpr char kArchiveExtensions[] = ".zip";

// The first class whose list contains `extension` (without its dot), both
// upper-cased, as a substring: "JPG", "tx" (of ".TXT") and "pn" all match.
// An empty extension matches none.
UploadClass UploadClassOf(const QString& extension);

// The largest file, in MiB, that may be uploaded to a library. Read from
// settings.ini [Main]: "MaxUploadMB" for the personal library and
// "MaxUploadMB_Team" for the team library; a missing key, or a value that
// is not a whole number of at least 1, gives kDefaultMaxUploadMB.
inline constexpr int kDefaultMaxUploadMB = 100;
int MaxUploadMB(bool team);
// The value of the library chosen in the main window (the session's teamLibrary).
int MaxUploadMB();

// --- Refusals on this side --------------------------------------------------

// ErrorCode of UploadAttachment when a file is larger than MaxUploadMB.
inline const QString kErrorMaximumLimit = QStringLiteral("Maximum limit");
// ErrorCode of UploadAttachment and File_Upload when the file is missing or
// cannot be read; nothing is sent then.
inline const QString kErrorFileUnreadable = QStringLiteral("File unreadable");
// ErrorCode of UploadAttachment for an empty file; nothing is sent.
inline const QString kErrorFileEmpty = QStringLiteral("File empty");

// --- Uploads ----------------------------------------------------------------

// Checks the file `filePath` and uploads it under `uploadName`. The file's
// class comes from `extension` (without dot). Refusals append their text
// to `errors` (several files in a row add up there, without separator) and
// return false without sending anything:
// - no class: "文件格式不支持！" + filePath;
// - a picture whose first bytes disagree with its extension: CheckImageFormat
//   shows its message, nothing is appended;
// - larger than MaxUploadMB MiB (exactly that size passes): the class's
//   text, errorCode kErrorMaximumLimit;
// - with `checkDuplicates` and `isAttachment`, a row of the current
//   library's attachment table whose originalName equals `localName` (not
//   for `typeCode` "01E" pictures): the class's "已存在" text, CR LF and
//   `localName`;
// - a file that is missing, unreadable or empty: a text of its own and
//   kErrorFileUnreadable or kErrorFileEmpty.
// A file that passed is sent with File_Upload and its result returned.
// `url`, `errorCode` and `message` are cleared first.
bool UploadAttachment(const QString& filePath, const QString& uploadName, const QString& localName,
                      const QString& extension, bool isAttachment, QString& url, QString& errors, QString& errorCode,
                      QString& message, bool checkDuplicates, const QString& typeCode, bool emoticonTeam = false);

// The upload itself (a blocking call): POST upload/pcUploadFileByMultipart
// with the fields fileName, isEnterprise ("True"/"False" for the library
// chosen in the main window) and attachment ("True"/"False"), then the file
// as the part "file" with its own name and its extension's MIME type. For
// `typeCode` "01E" the library goes into the query ("?attachment=true&
// isEnterprise=true|false", the library `emoticonTeam` names, whatever
// library is chosen) and the fields are fileName,
// isEnterprise "False", attachment "True" and fileType "01E".
// True when the server reports success with data: `url` is that data (the
// file's address, or for an attachment the new attachment row as JSON).
// Otherwise false with the server's errorCode and message (both "" when
// no envelope came back). A file that cannot be read is not sent: false,
// errorCode kErrorFileUnreadable and its text appended to `errors`.
bool File_Upload(const QString& uploadName, const QString& filePath, bool isAttachment, QString& url,
                 QString& errors, QString& errorCode, QString& message, const QString& typeCode,
                 bool emoticonTeam = false);

// False, after showing "图片格式不正确，可能无法正常显示，请修正后再试", when
// the first two bytes of the file are a BMP, PNG, GIF or JPEG signature
// that its extension does not name. A missing or empty file and any other
// signature pass.
bool CheckImageFormat(const QString& filePath);

// --- Removal and storage ----------------------------------------------------

// Removes an attachment of the personal or team library; the reply's
// `success`. When the server refuses, the message box "删除附件" shows
// "删除失败！" and the server's message; without any answer only the
// connection notice shows.
bool RemoveAttachment(const QString& attachmentId, bool team);

// Removes reply pictures (addresses or bare file names) of the library
// chosen in the main window from the server; the reply's Boolean data.
bool RemoveChatContentImg(const QStringList& urls);

// Whether the existing files of `fileList` (one path a line) still fit into
// the library's server storage. A blank list fits. When the server says they
// do not, `message` is "云存储空间不足！"; when it gave no answer the result
// is false too and `message` the server's text, if any.
bool CheckOssCapacity(const QString& fileList, QString& message, bool team);

// Whether `totalSize` more bytes fit into the library's server storage; false
// without an answer.
bool ValidateOssCapacity(bool team, double totalSize);
// The same with the missing answer told apart (nullopt). A server
// refusal counts as no answer; its message goes to `message` when given.
std::optional<bool> QueryOssCapacity(bool team, double totalSize, QString* message = nullptr);

// The bytes the library uses on the server; 0 when the answer holds no number.
double GetUsedOssCapacity(bool team);

// The storage summary "共12.50GB,已使用2.25GB,剩余10.25GB" (amounts in single
// precision, always with a "." and two decimals), or the server's message
// when the summary cannot be made; "" without an answer.
QString GetVolumeText();

// --- HTML and Base64 --------------------------------------------------------

// Puts the uploaded address `url` in the place of the local file `localPath`
// in `html`. Every "file://" scheme prefix (any case) is removed from the
// whole text first, so references keep their leading "/"; then the path is
// replaced as written with "%20" for blanks, with blanks, each also with
// "\" for "/", and as the path module writes it in a file URL.
void ReplaceFileUrlInHtml(const QString& url, const QString& localPath, QString& html);

// The standard Base64 text of the file's bytes; "" when the file is missing,
// unreadable or empty.
QString FileToBase64(const QString& filePath);

// Appends to `dest` the Base64 of `count` bytes of `source` from `start` (to
// the end when `count` <= 0 or when it would run past the end). Nothing when
// `start` is negative or not below the size. Encoded in blocks of 6144 bytes
// (8192 characters), so only the last block is padded; no line breaks.
void EncodeStreamBase64(const QByteArray& source, QString& dest, qint64 count, qint64 start);
