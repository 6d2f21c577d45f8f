/*
 * Turns the reply editor's HTML into a stored reply. The steps run in this order:
 * PrepareDocumentForSave makes every embedded or web picture a local file, CopyPicturesToTmp
 * copies the allowed local media into TmpPath, and CheckReply weighs the length. After that,
 * planMediaAddresses gives each picture and video either the server address it came from or an
 * upload, and the uploads run. The HTML and the plain-text segments are rewritten to those
 * addresses, base64-encoded and added or updated in the own or team library table. After an
 * update, RemoveDroppedPictures deletes the media the reply no longer names. TmpPath, FlookupDM
 * and HtmlEdit1 are shared throughout, and a QPointer to the dialog is checked after each call the
 * dialog may not outlive.
 */
#include "dialogs/ReplySave.h"

#include "chatclient/ChatClientHelpers.h"
#include "core/FilePaths.h"
#include "core/Gcommon.h"
#include "core/GeneralUtils.h"
#include "core/MessageSink.h"
#include "core/TextHelpers.h"
#include "data/FlookupDM.h"
#include "dialogs/HtmlEditForm.h"
#include "html/ContentEncoding.h"
#include "html/HtmlDom.h"
#include "net/Attachments.h"
#include "net/GCommunication.h"
#include "net/LibraryWrites.h"
#include "net/Updater.h"
#include "widgets/HtmlEdit.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <optional>

namespace {

// Separator of the entries in the file lists ContentHtmlToSegments fills; lines() splits on it.
const QString kCrLf = QStringLiteral("\r\n");
const QString kNotLocal = QStringLiteral("请先保存图片到本地，再插入图片...");
const QString kTooLong = QStringLiteral("话术内容超过500个字数，请精简后再提交");
const QString kEmpty = QStringLiteral("话术内容不能为空");
const QString kUploadFailed = QStringLiteral("文件上传失败！");

// How many names a unique name tries before it gives up.
constexpr int kNameTries = 1000;

// Resolves links and dot segments; QFileInfo gives an empty string for a path that does not exist.
QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Whether `path` is a regular file (not a link) whose canonical path lies
// directly or deeper inside TmpPath.
bool regularFileInTmp(const QString& path)
{
    const QFileInfo info(path);
    // An empty TmpPath, a link or anything that is not a file is refused before any path is
    // compared.
    if (TmpPath.isEmpty() || info.isSymLink() || !info.isFile())
        return false;
    const QString root = canonical(TmpPath);
    const QString file = info.canonicalFilePath();
    // The added '/' keeps a sibling folder out: with TmpPath "/a/tmp", "/a/tmpx/p.png" fails and
    // "/a/tmp/x/p.png" passes.
    return !root.isEmpty() && file.startsWith(root + QLatin1Char('/'));
}

bool isWebAddress(const QString& src)
{
    return src.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || src.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// A source with a scheme other than file: and http(s) (ftp:, javascript:,
// ...), which no step here makes a local file. A drive letter is no scheme.
bool foreignScheme(const QString& src)
{
    static const QRegularExpression kScheme(QStringLiteral("^([a-zA-Z][a-zA-Z0-9+.-]+):"));
    const QRegularExpressionMatch m = kScheme.match(src.trimmed());
    return m.hasMatch() && m.captured(1).compare(QLatin1String("file"), Qt::CaseInsensitive) != 0
        && !isWebAddress(src.trimmed());
}

QStringList lines(const QString& text)
{
    // Empty entries are dropped, so empty text or a trailing CRLF adds no blank entry.
    return text.split(kCrLf, Qt::SkipEmptyParts);
}

// The local file sources (not http(s)) of the pictures and videos in reply
// HTML, as local paths, each once, in document order.
QStringList localMediaSources(const QString& html)
{
    const HtmlDom dom(html);
    QStringList paths;
    // The picture list is followed by the video list, so all IMG sources come before any VIDEO
    // source.
    for (int e : dom.elementsByTag(QStringLiteral("IMG")) + dom.elementsByTag(QStringLiteral("VIDEO"))) {
        const QString src = dom.attribute(e, QStringLiteral("src")).trimmed();
        if (src.isEmpty() || isWebAddress(src))
            continue;
        // Duplicates are judged on the converted path, so two src spellings that convert to the
        // same path count once.
        const QString path = FileUrlToLocalPath(src);
        if (!paths.contains(path))
            paths << path;
    }
    return paths;
}

} // namespace

bool MediaAddress::missing() const
{
    // Neither a known server address nor an upload: SaveContent refuses the whole save when any
    // entry is like this.
    return address.isEmpty() && !upload;
}

QList<MediaAddress> THtmlEditForm::planMediaAddresses(const QString& html, const QStringList& readable) const
{
    // The stored reply's own pictures and videos, as the editor opened it.
    QStringList own;
    // Only an edited reply has stored media, and only when the lookup module exists; `own` holds
    // its file list, cleaned for comparison.
    if (ismodify && FlookupDM) {
        QString oldHtml = fcontenthtml, text, segments, files;
        ContentHtmlToSegments(oldHtml, text, segments, files, ContentMode::Files, HtmlOrigin::Stored);
        for (const QString& f : lines(files))
            own << QDir::cleanPath(f);
    }
    const QString tmp = QDir::cleanPath(TmpPath);
    QList<MediaAddress> plan;
    for (const QString& path : localMediaSources(html)) {
        MediaAddress m;
        m.path = path;
        const QString clean = QDir::cleanPath(path);
        // An address is reused only for a stored file of this reply lying directly in TmpPath, not
        // in a subfolder. It is looked up by file name, and an unknown name leaves it empty.
        if (own.contains(clean) && !tmp.isEmpty() && QFileInfo(clean).absolutePath() == tmp)
            m.address = FlookupDM->PictureOrigins.addressOf(QFileInfo(clean).fileName());
        // Without an address, the file must be among `readable`, exist as a file and be an allowed
        // stored reference to be uploaded; otherwise the entry is missing.
        m.upload = m.address.isEmpty() && readable.contains(path) && QFileInfo(path).isFile()
            && storedReferenceAllowed(path);
        plan << m;
    }
    return plan;
}

// --- Helpers ------------------------------------------------------------------------------

QString LastUrlSegment(const QString& text)
{
    QString last = text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
    const QStringList items = last.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return items.isEmpty() ? QString() : items.last();
}

bool IsValidFileName(const QString& name)
{
    // "." and ".." would name a folder rather than a file, and NUL or any of these characters
    // cannot stand in a file name.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    static const QString kBad = QStringLiteral("\"*/:<>?\\|");
    for (const QChar c : name) {
        if (c.unicode() == 0 || kBad.contains(c))
            return false;
    }
    return true;
}

QString UpperMd5Hex(const QString& text)
{
    // Hex of the MD5 of the UTF-8 bytes, upper case, always 32 characters.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex()).toUpper();
}

QString NewPictureFileName(const QString& extension)
{
    if (TmpPath.isEmpty())
        return QString();
    for (int i = 0; i < kNameTries; ++i) {
        // The name is "图片-", the time to the second and a random number below 100000 run together,
        // then the extension. It is retried up to kNameTries times, and the result is empty when
        // every try exists.
        const QString path = TmpPath + QStringLiteral("/图片-")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"))
            + QString::number(QRandomGenerator::global()->bounded(100000)) + extension;
        if (!QFileInfo::exists(path))
            return path;
    }
    return QString();
}

QString FreeTmpPath(const QString& wanted)
{
    if (TmpPath.isEmpty())
        return QString();
    QDir().mkpath(TmpPath);
    // The wanted name is kept only when it is valid, SafeChildPath accepts it and nothing, not
    // even a link, has that path.
    if (IsValidFileName(wanted)) {
        const QString path = SafeChildPath(TmpPath, wanted);
        if (!path.isEmpty() && !QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return path;
    }
    // The name is taken or not usable: an MD5 name of the time.
    QString suffix = QStringLiteral("jpeg");
    if (IsValidFileName(wanted) && !SafeChildPath(TmpPath, wanted).isEmpty()) {
        const QString own = QFileInfo(SafeChildPath(TmpPath, wanted)).suffix();
        if (!own.isEmpty())
            suffix = own;
    }
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz"));
    // Try 0 hashes the time to the millisecond and later tries add "#i", so each try differs even
    // within one millisecond. A wanted "a.png" that is taken gives "<32 hex>.png"; an empty wanted
    // name gives "<32 hex>.jpeg".
    for (int i = 0; i < kNameTries; ++i) {
        const QString seed = i == 0 ? time : time + QLatin1Char('#') + QString::number(i);
        const QString path = TmpPath + QLatin1Char('/') + UpperMd5Hex(seed) + QLatin1Char('.') + suffix;
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return path;
    }
    return QString();
}

QString SaveDataPicture(const QString& base64)
{
    // Any character outside base64 fails the decode instead of being skipped; fewer than two bytes
    // leave no word to sniff.
    const auto decoded = QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < 2)
        return QString();
    const QByteArray& bytes = *decoded;
    // Byte 0 is the low half and byte 1 the high half. Only the four values below are accepted,
    // each with its own reader format and extension; any other start refuses the picture.
    const quint16 word = quint16(quint8(bytes[0])) | quint16(quint8(bytes[1])) << 8;
    const char* format = nullptr;
    QString extension;
    switch (word) {
    case 20617: format = "PNG"; extension = QStringLiteral(".png"); break;
    case 55551: format = "JPEG"; extension = QStringLiteral(".jpg"); break;
    case 18759: format = "GIF"; extension = QStringLiteral(".gif"); break;
    case 19778: format = "BMP"; extension = QStringLiteral(".bmp"); break;
    default: return QString();
    }
    QImage image;
    // Decoding with the sniffed format proves the picture is whole; the original bytes, not a
    // re-encoded image, are what get written.
    if (!image.loadFromData(bytes, format))
        return QString();
    QDir().mkpath(TmpPath);
    const QString path = NewPictureFileName(extension);
    if (path.isEmpty())
        return QString();
    QFile file(path);
    // NewOnly fails if the chosen name appeared after it was picked, and a short write removes the
    // file so no partial picture stays.
    if (!file.open(QIODevice::NewOnly) || file.write(bytes) != bytes.size()) {
        file.remove();
        return QString();
    }
    return path;
}

QString DownloadWebPicture(const QString& url)
{
    if (!isWebAddress(url))
        return QString();
    const QString path = FreeTmpPath(LastUrlSegment(url));
    if (path.isEmpty())
        return QString();
    // A non-zero result from DownloadFile counts as failure, and whatever was written is removed.
    if (DownloadFile(url, path) != 0) {
        QFile::remove(path);
        return QString();
    }
    // An error page or anything else that is no picture is not kept.
    QString format;
    {
        // The reader lives in its own block, so it lets go of the file before the remove or rename
        // below.
        QImageReader reader(path);
        if (!reader.canRead()) {
            QFile::remove(path);
            return QString();
        }
        format = QString::fromLatin1(reader.format()).toLower();
    }
    // A name whose extension belies the bytes (".jpeg" for a PNG) would be
    // refused by the upload's format check: the file takes its own type.
    const QString suffix = QFileInfo(path).suffix().toLower();
    // "jpg" counts as matching "jpeg". A PNG saved as "x.jpeg" is renamed to "x.png", or to an MD5
    // name if that is taken; a failed rename or an unlisted format keeps the path as it was.
    const bool matches = suffix == format || (format == QLatin1String("jpeg") && suffix == QLatin1String("jpg"));
    static const QStringList kTyped{QStringLiteral("png"), QStringLiteral("jpeg"), QStringLiteral("gif"),
                                    QStringLiteral("bmp")};
    if (!matches && kTyped.contains(format)) {
        const QString typed = FreeTmpPath(QFileInfo(path).completeBaseName() + QLatin1Char('.') + format);
        if (!typed.isEmpty() && QFile::rename(path, typed))
            return typed;
    }
    return path;
}

ReplyCheck CheckReply(int textLength, bool hasMedia, const QString& content)
{
    // Order matters here: too long beats empty. With a limit of N, N characters pass and N+1 are
    // TextTooLong, while the segment content may reach 2N characters.
    if (textLength >= kMaxReplyChars + 1)
        return ReplyCheck::TextTooLong;
    if (!hasMedia && textLength == 0)
        return ReplyCheck::Empty;
    if (content.size() >= 2 * kMaxReplyChars + 1)
        return ReplyCheck::ContentTooLong;
    // Content that is only whitespace and has no media makes SaveContent clear the editor and
    // close the dialog rejected.
    if (!hasMedia && content.trimmed().isEmpty())
        return ReplyCheck::Blank;
    return ReplyCheck::Ok;
}

bool UploadLimitReached(const QString& errorCode)
{
    // Any of these codes ends SaveContent's upload loop, since no later file is tried.
    return errorCode == kErrorMaximumLimit || errorCode == QLatin1String("file.size.max")
        || errorCode == QLatin1String("file.upload.oss.capacity.fail");
}

// --- The save -------------------------------------------------------------------------------

bool THtmlEditForm::PrepareDocumentForSave()
{
    const QString body = HtmlDom(HtmlEdit1->Html()).bodyInnerHtml();
    const HtmlDom dom(body);
    QList<QPair<int, QString>> sources;
    const QList<int> pictures = dom.elementsByTag(QStringLiteral("IMG"));
    QPointer<THtmlEditForm> self(this);
    // Pictures are walked from last to first, and the new sources are set in one withAttribute
    // call at the end.
    for (auto it = pictures.crbegin(); it != pictures.crend(); ++it) {
        const QString src = dom.attribute(*it, QStringLiteral("src"));
        const bool data = src.contains(QLatin1String("data:image"), Qt::CaseInsensitive);
        // A source with no "data:image", no "http" anywhere in it and no foreign scheme is left as
        // it is for CopyPicturesToTmp.
        if (!data && !src.contains(QLatin1String("http"), Qt::CaseInsensitive) && !foreignScheme(src))
            continue;
        QString file;
        static const QString kPngData = QStringLiteral("data:image/png;base64,");
        // Only the PNG data prefix is cut off here. Any other data:image source leaves `file`
        // empty and the save stops with kNotLocal.
        if (src.contains(kPngData, Qt::CaseInsensitive))
            file = SaveDataPicture(src.mid(src.indexOf(kPngData, 0, Qt::CaseInsensitive) + kPngData.size()));
        if (file.isEmpty() && isWebAddress(src)) {
            file = DownloadWebPicture(src);
            // A dialog that is gone after the download ends the walk with false, before any member
            // is touched.
            if (!self)
                return false;
        }
        // One picture that could not be made local stops the save, and the editor HTML stays
        // unchanged.
        if (file.isEmpty()) {
            ShowMsg(kNotLocal, 0);
            return false;
        }
        sources.append({*it, LocalPathToFileUrl(file)});
    }
    const QString made = sources.isEmpty() ? body : dom.withAttribute(sources, QStringLiteral("src"));
    // If sanitizing leaves only whitespace, the editor keeps its HTML, yet true is still returned.
    const QString sanitized = SanitizeContentHtml(MarkMediaTags(made));
    if (!sanitized.trimmed().isEmpty())
        HtmlEdit1->SetHtml(sanitized);
    return true;
}

void THtmlEditForm::CopyPicturesToTmp()
{
    QStringList inserted;
    // Canonical forms let a source written another way still match a file inserted while this
    // editor was open.
    for (const QString& f : HtmlEdit1->insertedFiles())
        inserted << canonical(f);
    const QString body = HtmlDom(HtmlEdit1->Html()).bodyInnerHtml();
    const HtmlDom dom(body);
    QList<QPair<int, QString>> sources;
    for (int e : dom.elementsByTag(QStringLiteral("IMG")) + dom.elementsByTag(QStringLiteral("VIDEO"))) {
        const QString src = dom.attribute(e, QStringLiteral("src"));
        if (isWebAddress(src))
            continue;
        const QString path = FileUrlToLocalPath(src);
        // Stored replies may name any path: only files in the media
        // folders, and what the user put in while this editor was open, are
        // read. Anything else counts as missing and keeps its reference.
        if (storedReferenceAllowed(path)) {
            // An allowed reference that already is a regular file in tmp needs no copy.
            if (regularFileInTmp(path))
                continue;
        } else if (!localReferenceUsable(path, HtmlOrigin::Editor) || !inserted.contains(canonical(path))) {
            continue;
        }
        // The copy keeps its own name when that name is free, otherwise it gets an MD5 name; a
        // failed copy leaves the source pointing where it did.
        const QString copy = FreeTmpPath(QFileInfo(path).fileName());
        if (copy.isEmpty() || !QFile::copy(path, copy))
            continue;
        sources.append({e, LocalPathToFileUrl(copy)});
    }
    if (sources.isEmpty())
        return;
    // Pictures and videos by position, in one pass.
    std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    HtmlEdit1->SetHtml(dom.withAttribute(sources, QStringLiteral("src")));
}

void THtmlEditForm::SaveContent()
{
    QPointer<THtmlEditForm> self(this);
    // With the placeholder shown, the editor is treated as empty: no preparation runs, and the
    // checks below give Empty.
    const bool placeholder = HtmlEdit1->PlaceholderShown();
    if (!placeholder) {
        // Preparation has already shown its own message on failure.
        if (!PrepareDocumentForSave())
            return;
        if (!self)
            return;
        CopyPicturesToTmp();
    }

    // The media, plain text and the three fields.
    const QString body = placeholder ? QString() : HtmlDom(HtmlEdit1->Html()).bodyInnerHtml();
    const HtmlDom dom(body);
    const bool hasMedia = !dom.elementsByTag(QStringLiteral("IMG")).isEmpty()
        || !dom.elementsByTag(QStringLiteral("VIDEO")).isEmpty();
    const int textLength = placeholder ? 0 : ReplyTextLength(HtmlEdit1->Text());
    QString contentHtml = body, content, contentPath, files;
    // The document's references were confined above: what is still outside
    // tmp is not read.
    ContentHtmlToSegments(contentHtml, content, contentPath, files, ContentMode::Segments, HtmlOrigin::Stored);
    // The refusals show their message, call RegisterChangeSink and keep the dialog open; Blank
    // alone closes it, rejected.
    switch (CheckReply(textLength, hasMedia, content)) {
    case ReplyCheck::TextTooLong:
    case ReplyCheck::ContentTooLong:
        ShowMsg(kTooLong, 0);
        RegisterChangeSink();
        return;
    case ReplyCheck::Empty:
        ShowMsg(kEmpty, 0);
        RegisterChangeSink();
        return;
    case ReplyCheck::Blank:
        HtmlEdit1->Operate().Clear();
        done(QDialog::Rejected);
        return;
    case ReplyCheck::Ok:
        break;
    }

    // Every picture and video gets a server address: the one its local copy
    // came from (a stored picture of this reply, on disk yet or not), or
    // that of its upload. A local file is never stored.
    const QList<MediaAddress> plan = planMediaAddresses(contentHtml, lines(files));
    // Missing media is found before any upload, so a refused save sends nothing.
    for (const MediaAddress& m : plan) {
        if (m.missing()) {
            ShowMsg(kNotLocal, 0);
            RegisterChangeSink();
            return;
        }
    }
    if (!plan.isEmpty()) {
        QString errors;
        bool failed = false;
        labImgUpload->show();
        for (int i = 0; i < plan.size(); ++i) {
            if (StopRequested(uploadStop))
                return;
            // The count shows uploads already done: "(0/3)" while the first of three runs.
            labImgUpload->setText(QStringLiteral("正在上传文件...(%1/%2)").arg(i).arg(plan.size()));
            const QString& path = plan.at(i).path;
            const QString name = QFileInfo(path).fileName();
            QString url = plan.at(i).address;
            if (url.isEmpty()) {
                const QString extension = QFileInfo(path).suffix();
                // The upload goes under a GUID name with the file's own extension, while the
                // original name is passed along too.
                const QString newName = GuidWithoutSeparators() + QLatin1Char('.') + extension;
                // A picture whose bytes belie its extension: the check shows
                // its own message.
                if (!CheckImageFormat(path)) {
                    // This and an ordinary upload failure let the loop go on to later files; the
                    // save still stops after the loop.
                    failed = true;
                    continue;
                }
                QString errorCode, message;
                const int before = int(errors.size());
                const bool ok = UploadAttachment(path, newName, name, extension, false, url, errors, errorCode,
                                                 message, false, QString());
                if (!self)
                    return;
                if (!ok) {
                    failed = true;
                    // A refusal without a text of this side tells the server's.
                    if (errors.size() == before)
                        errors += message.isEmpty() ? ApiFailureNotice() : message;
                    if (UploadLimitReached(errorCode))
                        break;
                    continue;
                }
                // The copy in tmp goes under the address's last part, where
                // the loaded reply looks for it; an existing file stays.
                const QString copy = SafeChildPath(TmpPath, ExtractUrlFileName(url));
                if (!copy.isEmpty() && !QFileInfo::exists(copy) && !QFileInfo(copy).isSymLink())
                    QFile::copy(path, copy);
            }
            // Both the text markers and the HTML's file URL move from the local name to the server
            // file name; `contentPath` is cleared once any media is handled.
            content.replace(QLatin1Char('<') + name + QLatin1Char('>'),
                            QLatin1Char('<') + ExtractUrlFileName(url) + QLatin1Char('>'));
            ReplaceFileUrlInHtml(url, path, contentHtml);
            contentPath.clear();
        }
        labImgUpload->hide();
        // Any failed file stores nothing, and all the collected errors are shown together.
        if (failed) {
            ShowMsg(kUploadFailed + kCrLf + errors, 0);
            RegisterChangeSink();
            return;
        }
        // Whatever spelling of a path was not replaced is not sent.
        if (!localMediaSources(contentHtml).isEmpty()) {
            ShowMsg(kNotLocal, 0);
            RegisterChangeSink();
            return;
        }
    }

    const QString content64 = EncodeBase64Text(content);
    const QString path64 = EncodeBase64Text(contentPath);
    const QString html64 = EncodeBase64Text(contentHtml);
    // Team replies go to the team table, others to the own table.
    MemTable& table = session_.teamLibrary ? FlookupDM->cdsContent_Team : FlookupDM->cdsContent;
    const QString label = edtLabel->text().trimmed();
    bool ok;
    if (ismodify) {
        // The update passes the stored reply's number, sort, folder, plate and hot keys along with
        // the new content.
        ok = updateChatContent(label, LastSelectIndex, fcontentNo, content64, path64, html64, fcsort, ffloderNo,
                               ffloder, fplateNo, fplate, fhotKeys, table, false);
        if (!self)
            return;
        if (ok)
            RemoveDroppedPictures(fcontentNo);
    } else {
        QString errorCode;
        ok = addChatContent(ContentBody(label, LastSelectIndex, content64, path64, html64, fplate, ffloder, fplateNo,
                                        ffloderNo, fhotKeys),
                            table, errorCode);
    }
    if (!self)
        return;
    // A refused write keeps the dialog and its text; WMHtmlDocChanged runs so the editor is
    // treated as changed again.
    if (!ok) {
        // The server's text has been shown; the user's reply stays.
        RegisterChangeSink();
        WMHtmlDocChanged();
        return;
    }
    // The editor is cleared before the accept, so no text stays behind.
    HtmlEdit1->Operate().Clear();
    done(QDialog::Accepted);
}

void THtmlEditForm::RemoveDroppedPictures(const QString& contentNo)
{
    if (!FlookupDM)
        return;
    // The reply's stored HTML after the update is read back from the library table by its
    // contentNo.
    MemTable view(session_.teamLibrary ? FlookupDM->cdsContent_Team : FlookupDM->cdsContent);
    QString newHtml;
    const int keyCol = view.FieldIndex(QStringLiteral("contentNo"));
    const int htmlCol = view.FieldIndex(QStringLiteral("contentHtml"));
    if (keyCol < 0 || htmlCol < 0)
        return;
    // If no row has this number, `newHtml` stays empty and every old file counts as dropped.
    for (view.First(); !view.Eof(); view.Next()) {
        if (view.Field(keyCol).AsString() == contentNo) {
            newHtml = view.Field(htmlCol).AsString();
            break;
        }
    }
    QString oldHtml = fcontenthtml, text, segments, oldFiles, newFiles;
    ContentHtmlToSegments(oldHtml, text, segments, oldFiles, ContentMode::Files, HtmlOrigin::Stored);
    const QStringList before = lines(oldFiles);
    // A reply that had no media has nothing to drop.
    if (before.isEmpty())
        return;
    ContentHtmlToSegments(newHtml, text, segments, newFiles, ContentMode::Files, HtmlOrigin::Stored);
    const QStringList after = lines(newFiles);
    QStringList addresses;
    for (const QString& file : before) {
        // Entries are compared as the lists give them, with no cleaning.
        if (after.contains(file))
            continue;
        const QString name = ExtractUrlFileName(file);
        QString address = FlookupDM->PictureOrigins.addressOf(name);
        if (address.isEmpty())
            address = name;
        if (!address.isEmpty() && !addresses.contains(address))
            addresses << address;
        // Only reply media in tmp is deleted.
        if (regularFileInTmp(file))
            QFile::remove(file);
    }
    // One request removes all the dropped addresses together.
    if (!addresses.isEmpty())
        RemoveChatContentImg(addresses);
}
