/*
 * Checks files before upload, sends them as multipart requests, and calls the attachment and
 * storage routines of the API. UploadAttachment runs the local checks (readable, class by
 * extension, non-empty, picture signature, size limit, duplicate name) and hands a passing file to
 * File_Upload, which builds the form fields and waits in BlockingHttpPost. The removal and storage
 * routines send through HttpPost and read the reply as a TApiEnvelope, logging "api error:" and
 * the route when reading throws. ReplaceFileUrlInHtml and the Base64 routines work on local text
 * and bytes only.
 */
#include "net/Attachments.h"

#include "core/FilePaths.h"
#include "data/FlookupDM.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "data/JsonTables.h"
#include "data/JsonWriter.h"
#include "core/Logger.h"
#include "data/MemTable.h"
#include "core/MessageSink.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
constexpr qint64 kMiB = 1024 * 1024;
// Block texts joined end to end equal the Base64 of the whole range; each full block makes 8192
// characters.
constexpr qint64 kBase64Block = 6144; // a multiple of 3: only the last block is padded

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString query(const QString& value)
{
    // QUrl::toPercentEncoding leaves only unreserved ASCII as it is, so the result is plain
    // Latin-1.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The refusal texts of a class.
struct ClassTexts {
    const char* tooLarge;
    const char* duplicate;
};

// Every class but Picture and Video, None included, gets the general file texts.
ClassTexts textsOf(UploadClass c)
{
    switch (c) {
    case UploadClass::Picture:
        return {"图片超出最大上传限制", "图片已存在！"};
    case UploadClass::Video:
        return {"视频超出最大上传限制", "视频已存在！"};
    default:
        return {"文件超出最大上传限制", "文件已存在！"};
    }
}

// Whether the current library's attachment table holds a row of that
// originalName. Every row counts, whatever filter the panel has set.
bool attachmentNamed(const QString& localName)
{
    // Without the lookup module no duplicate can be found, so the upload goes ahead.
    if (!FlookupDM)
        return false;
    // The session's teamLibrary flag picks the team or personal table.
    const MemTable& table = ApiSession().teamLibrary ? FlookupDM->cdsAttachment_Team : FlookupDM->cdsAttachment;
    // A table without fields or without originalName gives false rather than a failed lookup.
    if (table.FieldCount() == 0 || !table.HasField(QStringLiteral("originalName")))
        return false;
    MemTable all(table); // shares the rows, without the filter
    return all.Locate(QStringLiteral("originalName"), localName);
}

// A size in bytes as a whole decimal number, without exponent or locale.
QString wholeNumber(double value)
{
    // NaN, infinity and negative sizes become "0"; 'f' with no decimals rounds, e.g. 1536.6 gives
    // "1537" and 1e10 gives "10000000000".
    if (!std::isfinite(value) || value < 0)
        return QStringLiteral("0");
    return QString::number(value, 'f', 0);
}

// A number of the volume reply, or `fallback` when the text is none.
float volumeNumber(const QString& text, float fallback)
{
    bool ok = false;
    // Blanks around the number are ignored; text such as "12GB" fails and takes the fallback.
    const float value = text.trimmed().toFloat(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}

QString twoDecimals(float value)
{
    return QString::number(double(value), 'f', 2);
}

} // namespace

UploadClass UploadClassOf(const QString& extension)
{
    if (extension.isEmpty())
        return UploadClass::None;
    // Both sides are upper-cased and matched as a substring of the whole list: "PEG" finds
    // ".JPEG", and "," or "." alone matches the first list.
    const QString ext = extension.toUpper();
    const struct {
        const char* list;
        UploadClass kind;
    } classes[] = {
        {kPictureExtensions, UploadClass::Picture},
        {kDocumentExtensions, UploadClass::Document},
        {kVideoExtensions, UploadClass::Video},
        {kArchiveExtensions, UploadClass::Archive},
    };
    // Lists are tried in this order, so "MP" finds ".BMP" and is a picture, never reaching ".MP4".
    for (const auto& c : classes) {
        if (QString::fromLatin1(c.list).toUpper().contains(ext))
            return c.kind;
    }
    return UploadClass::None;
}

int MaxUploadMB(bool team)
{
    const QString key = team ? QStringLiteral("MaxUploadMB_Team") : QStringLiteral("MaxUploadMB");
    const int value = ReadIniInteger(SettingsIniPath, QStringLiteral("Main"), key, kDefaultMaxUploadMB);
    // Zero or a negative number in the file also gives the default.
    return value >= 1 ? value : kDefaultMaxUploadMB;
}

int MaxUploadMB()
{
    return MaxUploadMB(ApiSession().teamLibrary);
}

bool UploadAttachment(const QString& filePath, const QString& uploadName, const QString& localName,
                      const QString& extension, bool isAttachment, QString& url, QString& errors, QString& errorCode,
                      QString& message, bool checkDuplicates, const QString& typeCode, bool emoticonTeam)
{
    // errors is never cleared: each refusal appends to what earlier files left there.
    url.clear();
    errorCode.clear();
    message.clear();

    qint64 size = 0;
    {
        // The file is opened only to prove it can be read; it is closed at the end of this block.
        QFile file(filePath);
        if (!QFileInfo(filePath).isFile() || !file.open(QIODevice::ReadOnly)) {
            errors += QStringLiteral("文件无法读取！") + filePath;
            errorCode = kErrorFileUnreadable;
            return false;
        }
        size = file.size();
    }

    const UploadClass kind = UploadClassOf(extension);
    // This refusal sets no errorCode, so it stays empty.
    if (kind == UploadClass::None) {
        errors += QStringLiteral("文件格式不支持！") + filePath;
        return false;
    }
    // Checked after the class, so an empty file with an unknown extension reports the format.
    if (size == 0) {
        errors += QStringLiteral("文件内容为空！") + filePath;
        errorCode = kErrorFileEmpty;
        return false;
    }
    // A mismatch returns false with errors and errorCode untouched; CheckImageFormat has already
    // shown its box.
    if (kind == UploadClass::Picture && !CheckImageFormat(filePath))
        return false;

    const ClassTexts texts = textsOf(kind);
    const int maxMB = MaxUploadMB();
    // Compared in 64 bits: with the default 100, 104857600 bytes pass and 104857601 fail.
    if (size > qint64(maxMB) * kMiB) {
        errors += QString::fromUtf8(texts.tooLarge) + QString::number(maxMB) + QStringLiteral("MB，上传失败！");
        errorCode = kErrorMaximumLimit;
        return false;
    }
    // Emoticon pictures skip the duplicate check.
    const bool exempt = kind == UploadClass::Picture && typeCode == kAttachEmoticon;
    if (checkDuplicates && isAttachment && !exempt && attachmentNamed(localName)) {
        errors += QString::fromUtf8(texts.duplicate) + kCrLf + localName;
        // A duplicate also leaves errorCode empty.
        return false;
    }
    // File_Upload clears the out values again and checks readability once more before sending.
    return File_Upload(uploadName, filePath, isAttachment, url, errors, errorCode, message, typeCode, emoticonTeam);
}

bool File_Upload(const QString& uploadName, const QString& filePath, bool isAttachment, QString& url,
                 QString& errors, QString& errorCode, QString& message, const QString& typeCode, bool emoticonTeam)
{
    url.clear();
    errorCode.clear();
    message.clear();
    const QFileInfo info(filePath);
    // Repeated here for callers that reach File_Upload directly.
    if (!info.isFile() || !info.isReadable()) {
        errors += QStringLiteral("文件无法读取！") + filePath;
        errorCode = kErrorFileUnreadable;
        return false;
    }

    const QString route = QStringLiteral("upload/pcUploadFileByMultipart");
    QString path = route;
    QString fields;
    if (typeCode == kAttachEmoticon) {
        path += QStringLiteral("?attachment=true&isEnterprise=") + boolText(emoticonTeam);
        // For emoticons the fields always say isEnterprise False; the library goes in the query
        // instead.
        fields = QStringLiteral("fileName:%1;isEnterprise:False;attachment:True;fileType:01E").arg(uploadName);
    } else {
        fields = QStringLiteral("fileName:%1;isEnterprise:%2;attachment:%3")
                     .arg(uploadName, ApiSession().teamLibrary ? QStringLiteral("True") : QStringLiteral("False"),
                          isAttachment ? QStringLiteral("True") : QStringLiteral("False"));
    }
    // The file path goes as the last argument, so the file is sent along with the fields as form
    // text (isJson false).
    const QString reply = BlockingHttpPost(path, fields, false, true, false, false, true, filePath);
    // An empty reply leaves errorCode and message empty, as cleared above.
    if (reply.isEmpty())
        return false;
    try {
        const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeList));
        // errorCode is taken from any envelope that is read, success or not.
        errorCode = env.errorCode();
        // success alone is not enough: an empty payload, as isEmptyPayload judges it, is a
        // failure.
        if (env.success() && !isEmptyPayload(env.data())) {
            url = env.data();
            return true;
        }
        message = env.message();
    } catch (...) {
        WriteLog(QStringLiteral("api error:") + route);
    }
    return false;
}

bool CheckImageFormat(const QString& filePath)
{
    QFile file(filePath);
    // A file that cannot be opened, or holds under two bytes, is not judged: true, and no box.
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray head = file.read(2);
    if (head.size() < 2)
        return true;
    const QString ext = QLatin1Char('.') + QFileInfo(filePath).suffix().toUpper();
    bool agrees = true;
    // Only four signatures are judged: a ".PNG" starting with "BM" fails, while a ".PNG" starting
    // with "ab" passes whatever its extension.
    if (head == "BM")
        agrees = ext == QLatin1String(".BMP");
    else if (head == "\x89\x50")
        agrees = ext == QLatin1String(".PNG");
    else if (head == "GI")
        agrees = ext == QLatin1String(".GIF");
    else if (head == "\xFF\xD8")
        agrees = ext == QLatin1String(".JPG") || ext == QLatin1String(".JPEG");
    if (!agrees)
        ShowMsgSync(QStringLiteral("图片格式不正确，可能无法正常显示，请修正后再试"), 2);
    return agrees;
}

bool RemoveAttachment(const QString& attachmentId, bool team)
{
    const QString route = TeamPath(QStringLiteral("attachment/remove"), team);
    const QString reply = HttpPost(route + QStringLiteral("?attachmentId=") + query(attachmentId), QString(), false,
                                   true, true, false);
    try {
        const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeList));
        if (env.success())
            return true;
        // Without an answer the connection notice has said enough.
        if (env.hasRow())
            ShowMsgDialog(QStringLiteral("删除附件"), QStringLiteral("删除失败！") + kCrLf + env.message(), 2,
                          QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("1"));
    } catch (...) {
        WriteLog(QStringLiteral("api error:") + route);
    }
    return false;
}

bool RemoveChatContentImg(const QStringList& urls)
{
    const QString route = QStringLiteral("attachment/removeChatContentImg");
    JsonWriter w(JsonWriter::Style::SpaceAfterColon);
    // enterprise is a JSON Boolean of the session's library; fileUrlList holds the given strings
    // in order, and an empty list sends an empty array.
    w.beginObject().member("enterprise", ApiSession().teamLibrary).key("fileUrlList").beginArray();
    for (const QString& url : urls)
        w.value(url);
    w.endArray().endObject();
    const QString reply = HttpPost(route, QString::fromUtf8(w.take()), true, true, false, true);
    try {
        const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeYesNo));
        // success is not read here; only the data flag counts.
        return env.flag(QStringLiteral("data"));
    } catch (...) {
        WriteLog(QStringLiteral("api error:") + route);
    }
    return false;
}

std::optional<bool> QueryOssCapacity(bool team, double totalSize, QString* message)
{
    const QString route = QStringLiteral("attachment/validateOssCapacity");
    // totalSize goes as a whole number, e.g. 1536.0 bytes as "1536".
    const QString reply = HttpPost(route + QStringLiteral("?totalSize=") + wholeNumber(totalSize)
                                       + QStringLiteral("&enterprise=") + boolText(team),
                                   QString(), false, true, true, false);
    try {
        const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeYesNo));
        // A success gives the server's yes or no; a refusal or an unreadable reply gives nullopt.
        if (env.success())
            return env.flag(QStringLiteral("data"));
        if (message)
            *message = env.message();
    } catch (...) {
        WriteLog(QStringLiteral("api error:") + route);
    }
    return std::nullopt;
}

bool ValidateOssCapacity(bool team, double totalSize)
{
    return QueryOssCapacity(team, totalSize).value_or(false);
}

bool CheckOssCapacity(const QString& fileList, QString& message, bool team)
{
    message.clear();
    // A blank list fits without any request.
    if (fileList.trimmed().isEmpty())
        return true;
    double total = 0;
    // A CR before each LF is dropped, so both line ends work; empty lines and paths that are no
    // regular file add nothing, e.g. files of 100 and 250 bytes plus a folder give 350.
    for (QString line : fileList.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QFileInfo info(line);
        if (!line.isEmpty() && info.isFile())
            total += double(info.size());
    }
    const std::optional<bool> fits = QueryOssCapacity(team, total, &message);
    if (!fits)
        return false;
    // On nullopt message keeps the server's text, or stays empty; on false it becomes the fixed
    // notice.
    if (!*fits)
        message = QStringLiteral("云存储空间不足！");
    return *fits;
}

double GetUsedOssCapacity(bool team)
{
    const QString route = QStringLiteral("user/getUsedOssCapacity");
    const QString reply = HttpPost(route + QStringLiteral("?enterprise=") + boolText(team), QString(), false, true,
                                   true, false);
    try {
        const TApiEnvelope env(reply, QStringLiteral("code;data;errorCode;message;success:B"));
        bool ok = false;
        // Blank or non-numeric data, and infinity, give 0.
        const double used = env.data().trimmed().toDouble(&ok);
        return ok && std::isfinite(used) ? used : 0;
    } catch (...) {
        WriteLog(QStringLiteral("api error:") + route);
    }
    return 0;
}

QString GetVolumeText()
{
    const QString route = QStringLiteral("user/getVolume");
    const QString reply = HttpPost(route, QString(), false, false, false, true);
    try {
        const TApiEnvelope env(reply, QString::fromLatin1(kEnvelopeAccount));
        MemTable t;
        if (TJSONDB::JsonToClientDataSet(env.data(), t, QStringLiteral("total:S:10;used:S:10;unit:S:10"))
            && !t.IsEmpty()) {
            // total falls back to -1 and used to 0, so a missing used still makes a summary: total
            // "10", used "x" and unit "GB" give "共10.00GB,已使用0.00GB,剩余10.00GB".
            const float total = volumeNumber(t.FieldByName(QStringLiteral("total")).AsString(), -1);
            const float used = volumeNumber(t.FieldByName(QStringLiteral("used")).AsString(), 0);
            const QString unit = t.FieldByName(QStringLiteral("unit")).AsString();
            // Fails only for a total that could not be read, or for -1 sent by the server itself.
            if (total != -1 && used != -1) {
                const float left = total - used;
                return QStringLiteral("共%1%2,已使用%3%2,剩余%4%2").arg(twoDecimals(total), unit, twoDecimals(used),
                                                                 twoDecimals(left));
            }
        }
        // Also reached when data holds no row.
        return env.message();
    } catch (...) {
        WriteLog(QStringLiteral("api error:") + route);
    }
    return {};
}

void ReplaceFileUrlInHtml(const QString& url, const QString& localPath, QString& html)
{
    // Only "file://" goes: the third "/" is the root of a POSIX path.
    static const QRegularExpression scheme(QStringLiteral("file://"), QRegularExpression::CaseInsensitiveOption);
    // The scheme goes everywhere in html, not only where localPath occurs.
    html.remove(scheme);

    // For example "C:\My Pics\a.png" gives p "C:/My%20Pics/a.png" and blanks "C:/My Pics/a.png".
    QString p = localPath;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    p.replace(QLatin1Char(' '), QStringLiteral("%20"));
    QString blanks = p;
    blanks.replace(QStringLiteral("%20"), QStringLiteral(" "));
    // As the path module writes it ("%25", "%23" too), for an absolute path.
    QString encoded;
    // Only a path starting with "/" gets the encoded spelling; otherwise it stays empty and is
    // skipped.
    if (localPath.startsWith(QLatin1Char('/')))
        encoded = LocalPathToFileUrl(localPath).remove(scheme);
    const QString backslashed = QString(p).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString blanksBackslashed = QString(blanks).replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Spellings are replaced in this order; a spelling equal to an earlier one finds nothing left
    // to replace.
    for (const QString& spelling : {p, backslashed, blanks, blanksBackslashed, encoded}) {
        if (!spelling.isEmpty())
            html.replace(spelling, url);
    }
}

QString FileToBase64(const QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QString out;
    // count 0 and start 0 mean the whole content; an empty file returns at once, since start 0 is
    // not below size 0.
    EncodeStreamBase64(bytes, out, 0, 0);
    return out;
}

void EncodeStreamBase64(const QByteArray& source, QString& dest, qint64 count, qint64 start)
{
    const qint64 size = source.size();
    if (start < 0 || start >= size)
        return;
    // A count past the end is widened to the end: start 2 and count 10 on 8 bytes encode bytes 2
    // to 7.
    const qint64 end = count > 0 && count <= size - start ? start + count : size;
    for (qint64 pos = start; pos < end; pos += kBase64Block) {
        // For example 7000 bytes give one block of 6144 and one of 856.
        const qint64 n = std::min(kBase64Block, end - pos);
        dest += QString::fromLatin1(source.mid(pos, n).toBase64());
    }
}
