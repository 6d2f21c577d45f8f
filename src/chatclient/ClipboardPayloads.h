#pragma once

// What a reply becomes on the clipboard for each kind of chat client, and
// the writers that put it there.
//
// Builders turn a reply's HTML (stored contentHtml) into one payload text:
// CF_HTML ("HTML Format"), QQ and WeChat rich-edit XML, Pinduoduo JSON,
// Qianniu STF text, plain text, or the universal item list. They read no
// clipboard and write none; each takes the way media sources become files
// and the missing-file prompt from a PayloadContext, so callers and tests
// can put their own in.
//
// Reply HTML comes from the server, team members and imported packages, so:
// - a picture or video counts only when its source names a file inside the
//   program's media folders (storedReferenceAllowed: TmpPath or EmojiPath,
//   symbolic links resolved); any other source (another local file, a
//   remote address, a Windows path) is a missing file: it is reported and
//   left out of every payload;
// - text runs are decoded once (character references, "&nbsp;" as a blank)
//   and then escaped for the target format, so that a text can never add an
//   element, an item or a file: CDATA sections split "]]>", XML attributes
//   escape & < > ", JSON strings escape " \ and control characters, STF
//   texts turn "\" into the full-width "＼", and the universal items are
//   typed.
//
// Writers put one payload on the clipboard in one write and return whether
// the clipboard now holds it; a caller that gets false must not paste (the
// clipboard would still hold what the user copied before). Builders and
// writers run on the main thread.

#include <QList>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

// ---- Registered clipboard formats ----

inline constexpr char kHtmlFormat[] = "HTML Format";
inline constexpr char kWeChatRichEditFormat[] = "WeChat_RichEdit_Format";
inline constexpr char kQQRichEditFormat[] = "QQ_Unicode_RichEdit_Format";
inline constexpr char kStfFormat[] = "STF_TEXT";
inline constexpr char kPddJsonFormat[] = "Pdd Json Format";

// ---- The missing-file prompt ----

// The main window's "编辑话术" command (edit the selected reply). The main
// window fills both functions when it is created; while either is empty
// the prompt's OK only stops the message.
struct EditReplyCommandHook {
    std::function<bool()> visibleAndEnabled;
    std::function<void()> click;
};
// Process-wide: the prompt is raised deep inside the payload builders,
// which know no window; the panel fills the hook once at its creation.
extern EditReplyCommandHook EditReplyCommand;

// The prompt's texts.
QString MissingPictureMessage(const QString& path); // "<path>图片不存在，请重新添加" (pictures and videos of CF_HTML and STF)
QString MissingVideoMessage(const QString& path);   // "<path>视频不存在，请重新添加"
QString MissingFilesMessage(const QStringList& paths); // the paths joined by CR LF + "文件不存在，请重新添加"
QString MissingMediaMessage();                      // "图片或视频文件不存在，请重新添加" (after a line walk)

// Asks whether to edit the reply (确定) or to send it without the missing
// file (取消). On 确定 the edit command is clicked when it is visible and
// enabled. True on 确定: the caller does not send this message.
bool ShowMissingFilePrompt(const QString& message);

// ---- Media sources ----

// The local file that a payload may name and read for a picture or video
// source (a file URL or a local path), or "" when there is none: no such
// file, not a local source, or outside the media folders.
QString ResolveReplyMedia(const QString& source);

struct PayloadContext {
    // Source -> local file, "" for a missing one. Empty: ResolveReplyMedia.
    std::function<QString(const QString& source)> resolveMedia;
    // Shows the missing-file prompt; true stops the message. Empty:
    // ShowMissingFilePrompt.
    std::function<bool(const QString& message)> prompt;
};

// ---- Builders ----

// CF_HTML of an HTML fragment: the fixed 106-byte header, whose EndHTML
// and EndFragment hold the UTF-8 byte offsets in ten digits, and the
// document "<html>\r\n<body>\r\n<!--StartFragment-->" + fragment +
// "<!--EndFragment-->\r\n</body>\r\n</html>". Every reference of the
// fragment that names a local file outside the media folders (src, srcset,
// poster, style url(), ...) is removed first (RemoveLocalReferences).
QString BuildCfHtml(const QString& fragment);

// CF_HTML of a reply. Each picture and video is checked in document order;
// a missing one is prompted for by its path ("图片不存在" also for videos):
// 确定 returns false without a payload, 取消 removes its element from the
// fragment. With embedPictures the source of every file that can be read
// becomes a data URL ("data:image/<extension>;base64,..."). When the reply
// has pictures or videos, its CR LF pairs are removed.
bool htmltoHtmlformat(const QString& html, bool embedPictures, QString& payload,
                      const PayloadContext& context = {});

// STF text of a reply (Qianniu): text items "\C0\S0xa.0xc8\F微软雅黑\T<text>"
// and picture items "\P<path><", from the reply printed one node per line.
// A missing picture is prompted for by its path at once: 确定 leaves
// `payload` empty, 取消 leaves the picture out. Empty when nothing was
// built.
void htmltowwformat(const QString& html, QString& payload, const PayloadContext& context = {});

// The reply's text: the text runs in document order, CR LF at every end of
// a paragraph, "&nbsp;" a blank, references decoded.
QString HtmlToPlainText(const QString& html);

// The reply's text lines as htmltowwformat reads them, pictures left out,
// joined by CR LF, references decoded.
QString HtmlToLineText(const QString& html);

// The line walk builders. Each text run of the reply is a text item; each
// line with a picture or video gives that line's media items and then a
// line break. Missing media are left out and, after the walk, prompted for
// once (MissingMediaMessage); `stop` is true when the user chose 确定, and
// then nothing of the message may be sent. An empty item list gives an
// empty payload.

// Pinduoduo JSON: [{"type" : 0,"value" : "<text>\u000b"}, {"type" : 2,
// "value" : "<path>"}, ...]. Videos are taken out of the reply first;
// `videos` lists the files of those that can be sent (pasted as files).
void BuildPddJsonPayload(const QString& html, QString& payload, QStringList& videos, bool& stop,
                         const PayloadContext& context = {});

// "<QQRichEditFormat><Info version="1001"></Info>" + items, each followed
// by CR LF + "</QQRichEditFormat>"; pictures are type 1, videos type 4.
void BuildQQRichEditPayload(const QString& html, QString& payload, bool& stop, const PayloadContext& context = {});

// "<WeChatRichEditFormat>" + items joined by CR LF + "</WeChatRichEditFormat>";
// pictures are type 1, videos type 3; line breaks of the reply become
// paragraphs holding a blank.
void BuildWeChatRichEditPayload(const QString& html, QString& payload, bool& stop,
                                const PayloadContext& context = {});

// The items pasted one by one into Chrome and any other window.
struct UniversalItem {
    enum class Kind { Text, Picture, Video, LineBreak };
    Kind kind = Kind::Text;
    QString value; // Text: the text followed by CR LF; Picture, Video: the local file; LineBreak: ""

    bool operator==(const UniversalItem&) const = default;
};
void BuildUniversalItems(const QString& html, QList<UniversalItem>& items, bool& stop,
                         const PayloadContext& context = {});

// ---- Writers ----

// One registered format holding the text as UTF-8 and one 0x00 byte (no
// byte-order mark). False, logged, when the clipboard could not be set.
bool SetAsHtmlFormat(const QString& text);
bool SetAsPddJsonFormat(const QString& text);
bool SetAsQQUnicodeRichEditFormat(const QString& text);
bool SetAsWW_Format(const QString& text);
bool SetWeChat_RichEdit_Format(const QString& text);

// Unicode text.
bool PutClipboardText(const QString& text);

// A picture from a file in the media folders (double quotes in `path` are
// ignored). The first two bytes decide how it is read: "BM" bitmap, 0x89
// "P" PNG, 0xFF 0xD8 JPEG, "GI" GIF; anything else, an empty, unreadable
// or missing file gives false and leaves the clipboard as it was.
bool CopyPictureToClipboard(const QString& path);
// The two halves of it: the file's picture read and decoded (null where
// CopyPictureToClipboard gives false; safe on any thread), and a decoded
// picture put on the clipboard (false for a null picture).
QImage ReadPictureFile(const QString& path);
bool CopyPictureImageToClipboard(const QImage& image);

// A picture read by the format its file extension names (no sniffing of
// the content). 31 on success; 0 on any error, after "图片格式不正确 或
// 文件损坏！" when showError is set.
int CopyImageToClipboard(const QString& path, bool showError);

// The file as a file list to copy: 31, or 0 when it is missing, outside
// the media folders or the clipboard could not be set.
int CopyFileToClipboard(const QString& path);

// The files as a file list with the drop effect copy (1) or move (2).
// False, and nothing written, when any of them is not a file in the media
// folders or the clipboard could not be set.
bool CopyFilesToClipboard(const QStringList& names, bool copy);
