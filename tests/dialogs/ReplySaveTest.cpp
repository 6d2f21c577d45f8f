// The reply editor's save: the limits, pictures made local files in tmp,
// uploads, add and update against the local API server, what an edit
// deletes, and which local files the save may read at all.

#include "LocalApiTest.h"
#include "dialogs/ReplySave.h"

#include "core/FilePaths.h"
#include "core/Gcommon.h"
#include "core/TextHelpers.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/LibraryRows.h"
#include "dialogs/HtmlEditForm.h"
#include "net/Attachments.h"
#include "net/GCommunication.h"
#include "net/LibraryLoad.h"
#include "widgets/HtmlEdit.h"
#include "RecordingMessageSink.h"
#include "TestEnv.h"
#include "AttachmentApi.h"
#include "DevServer.h"
#include "LibraryApi.h"
#include "SessionApi.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using devserver::AttachmentStore;
using devserver::DevServer;
using devserver::Failure;
using devserver::FailureKind;
using devserver::LibraryContent;
using devserver::LibraryStore;
using devserver::RecordedRequest;
using devserver::SessionStore;

namespace {

// Encodes an 8x8 picture of one colour into memory in the given Qt image format.
QByteArray pictureBytes(const char* format, QColor colour = Qt::blue)
{
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, format);
    return bytes;
}

// Creates the parent folders first. Returns true only if the file opened and every byte was
// written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Returns empty bytes when the file cannot be opened, so a comparison with it fails instead of
// crashing.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Request fields carry Base64 of UTF-8 text. This reads the field back as text, and gives empty
// text when the key is missing.
QString decoded(const QJsonObject& o, const char* key)
{
    return QString::fromUtf8(QByteArray::fromBase64(o.value(QLatin1String(key)).toString().toLatin1()));
}

} // namespace

TEST(ReplySaveHelpers, LimitsAndNames)
{
    // 497 'a' plus "\r\n\t", which does not count, plus "bcd" gives 500, the most allowed. One
    // more character gives 501.
    const QString text500 = QString(497, QLatin1Char('a')) + QStringLiteral("\r\n\tbcd");
    const struct {
        const char* what;
        int length;
        bool media;
        QString content;
        ReplyCheck check;
    } limits[] = {
        {"500 with CR LF TAB", ReplyTextLength(text500), false, QStringLiteral("x"), ReplyCheck::Ok},
        {"501", ReplyTextLength(text500 + QLatin1Char('e')), false, QStringLiteral("x"), ReplyCheck::TextTooLong},
        {"content 1000", 3, true, QString(1000, QLatin1Char('a')), ReplyCheck::Ok},
        {"content 1001", 3, true, QString(1001, QLatin1Char('a')), ReplyCheck::ContentTooLong},
        {"nothing", 0, false, QString(), ReplyCheck::Empty},
        {"a picture only", 0, true, QStringLiteral("<a.png>"), ReplyCheck::Ok},
        {"blanks only", 3, false, QStringLiteral("   "), ReplyCheck::Blank},
    };
    // The text limit is 500 counted characters, and the content string has its own limit of 1000.
    // Length 0 with no media is Empty, but a picture alone is Ok. Text that is only blanks is
    // Blank.
    for (const auto& c : limits)
        EXPECT_EQ(CheckReply(c.length, c.media, c.content), c.check) << c.what;

    // The last segment splits at a space as well as at '/', so "x y.png" gives "y.png". A kept
    // query, "..", an empty segment, a colon or a NUL character makes the name invalid.
    const struct {
        QString url;
        QString segment;
        bool valid;
    } names[] = {
        {QStringLiteral("https://h/p/a.png"), QStringLiteral("a.png"), true},
        {QStringLiteral("https://h/p/a.png?v=1"), QStringLiteral("a.png?v=1"), false},
        {QStringLiteral("https://h/p/x y.png"), QStringLiteral("y.png"), true},
        {QStringLiteral("https://h/p/.."), QStringLiteral(".."), false},
        {QStringLiteral("https://h/p/"), QString(), false},
        {QStringLiteral("https://h/a:b"), QStringLiteral("a:b"), false},
    };
    for (const auto& c : names) {
        EXPECT_EQ(LastUrlSegment(c.url), c.segment) << qPrintable(c.url);
        EXPECT_EQ(IsValidFileName(LastUrlSegment(c.url)), c.valid) << qPrintable(c.url);
    }
    EXPECT_FALSE(IsValidFileName(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
    // Upper-case hex of MD5, checked against the standard MD5 test value for "abc".
    EXPECT_EQ(UpperMd5Hex(QStringLiteral("abc")), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
}

struct ReplySaveTest : LocalApiTest {
    // A temporary folder outside TmpPath, for files the save treats as the user's own rather than
    // tmp copies.
    QTemporaryDir outside;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        QDir().mkpath(TmpPath);
        // Makes OK run the real SaveContent, so every test here goes through the full save path.
        ReplyEditorSave() = [](THtmlEditForm& form) { form.SaveContent(); };
        LibraryStore::install(server);
        AttachmentStore::install(server);
        LibraryStore::clearLibrary(server, QStringLiteral("demo"));
        ASSERT_TRUE(LibraryStore::addPlate(server, QStringLiteral("demo"), QStringLiteral("P1"), QStringLiteral("页签"), 1));
        ASSERT_TRUE(LibraryStore::addFolder(server, QStringLiteral("demo"), QStringLiteral("F1"), QStringLiteral("P1"),
                                            QStringLiteral("售前"), 1));
        signIn();
        // Starts each test with an empty picture-download queue, after sign-in, with P1's folders
        // and F1's content loaded.
        ASSERT_TRUE(RebuildDataSet(dm.cdsDownloadImageList, QString::fromLatin1(TImageDownloadRow)));
        ASSERT_TRUE(GetchatFolder(dm.cdsfolder, QStringLiteral("P1"), false));
        ASSERT_TRUE(GetchatContent2(dm.cdsContent, QStringLiteral("F1"), false));
        // Any /pics/ address returns a PNG: red without a query and green with one, so a.png and
        // a.png?v=1 give different bytes.
        server.addRoute(QStringLiteral("GET"), QStringLiteral("/pics/*"), [](const RecordedRequest& r) {
            DevServer::Reply reply;
            reply.contentType = "image/png";
            reply.body = pictureBytes("PNG", r.query.isEmpty() ? Qt::red : Qt::green);
            return reply;
        });
        server.clearRequests();
    }
    void TearDown() override
    {
        ReplyEditorSave() = nullptr;
        LocalApiTest::TearDown();
    }

    // An add page for folder F1 (售前) on plate P1 with colour "2". SetHtml runs only for non-empty
    // html, so an empty argument keeps the placeholder body.
    std::unique_ptr<THtmlEditForm> newReply(const QString& html, const QString& label = QStringLiteral("标签"))
    {
        auto e = std::make_unique<THtmlEditForm>(session, nullptr, QString(), QString(), QString(), QString(),
                                                 QStringLiteral("1"), QStringLiteral("F1"), QStringLiteral("售前"),
                                                 QStringLiteral("P1"), QStringLiteral("页签"), label,
                                                 QStringLiteral("2"), QString());
        if (!html.isEmpty())
            e->HtmlEdit1->SetHtml(html);
        return e;
    }
    // An edit page for reply c1 that opens with the stored HTML, colour "1" and an empty label.
    std::unique_ptr<THtmlEditForm> editReply(const QString& stored)
    {
        return std::make_unique<THtmlEditForm>(session, nullptr, QStringLiteral("c1"), QString(), QString(), stored,
                                               QStringLiteral("1"), QStringLiteral("F1"), QStringLiteral("售前"),
                                               QStringLiteral("P1"), QStringLiteral("页签"), QString(),
                                               QStringLiteral("1"), QString());
    }
    QStringList messages() const
    {
        QStringList out;
        for (const auto& c : sink.calls())
            out << c.text;
        return out;
    }
    // Number of requests the server recorded for the given path.
    int sent(const char* path) const { return int(server.requestsTo(QString::fromLatin1(path)).size()); }
    // JSON body of the last request to the path, or an empty object when there was none.
    QJsonObject lastBody(const char* path) const
    {
        const auto list = server.requestsTo(QString::fromLatin1(path));
        return list.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(list.last().body).object();
    }
    // Includes hidden and system entries, so no file the save leaves in tmp escapes the
    // before-and-after comparison.
    QStringList tmpFiles() const { return QDir(TmpPath).entryList(QDir::Files | QDir::System | QDir::Hidden); }
};

TEST_F(ReplySaveTest, AddUploadsInsertedPictureAndStoresTheReply)
{
    // A space in the folder path and in the file name, and a label with a quote and a backslash,
    // check path handling and JSON escaping.
    const QString picture = outside.filePath(QStringLiteral("Pictures/my logo.png"));
    ASSERT_TRUE(writeFile(picture, pictureBytes("PNG")));
    auto e = newReply(QStringLiteral("<P>你好</P>"), QStringLiteral("a\"b\\c"));
    e->show();
    e->InsertPictureFile(picture);
    e->OkClick();

    EXPECT_EQ(e->result(), QDialog::Accepted) << qPrintable(messages().join('|'));
    const auto uploads = server.requestsTo(QStringLiteral("/api/upload/pcUploadFileByMultipart"));
    ASSERT_EQ(uploads.size(), 1);
    QMap<QString, QByteArray> fields;
    for (const auto& part : uploads.first().parts)
        fields[part.name] = part.data;
    // The upload is named by 32 upper-case hex digits plus the original extension, never by the
    // original name.
    EXPECT_TRUE(QString::fromUtf8(fields.value("fileName")).contains(QRegularExpression("^[0-9A-F]{32}\\.png$")));
    EXPECT_EQ(fields.value("isEnterprise"), "False");
    EXPECT_EQ(fields.value("attachment"), "False");
    EXPECT_EQ(fields.value("file"), readFile(picture));

    const auto adds = server.requestsTo(QStringLiteral("/api/chat/addChatContent"));
    ASSERT_EQ(adds.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(adds.first().body).object();
    EXPECT_EQ(body.keys().size(), 11);
    // Every key once, in this order, every value a string.
    const QString raw = QString::fromUtf8(adds.first().body);
    // Each key must be found at or after the previous key's offset. Because at only moves forward
    // through max, a missing key (indexOf gives -1) fails without rewinding the search.
    qsizetype at = 0;
    for (const char* key : {"labelName", "color", "content", "contentPath", "contentHtml", "cPlateName",
                            "cFolderName", "cPlateNo", "cFolderNo", "userNo", "hotKeys"}) {
        const qsizetype next = raw.indexOf(QStringLiteral("\"%1\":").arg(QLatin1String(key)), at);
        EXPECT_GE(next, at) << key;
        at = std::max(at, next);
        EXPECT_TRUE(body.value(QLatin1String(key)).isString()) << key;
    }
    EXPECT_EQ(body.value("labelName").toString(), QStringLiteral("a\"b\\c"));
    EXPECT_EQ(body.value("color").toString(), QStringLiteral("2"));
    // The picture's placeholder names the stored file.
    EXPECT_TRUE(decoded(body, "content").contains(QRegularExpression(QStringLiteral("<[0-9a-fA-F]{32}\\.png>"))))
        << qPrintable(decoded(body, "content"));
    EXPECT_FALSE(decoded(body, "content").contains(QStringLiteral("logo")));
    EXPECT_TRUE(decoded(body, "content").contains(QStringLiteral("你好")));
    const QString html = decoded(body, "contentHtml");
    EXPECT_TRUE(html.contains(server.origin() + QStringLiteral("/oss/"))) << qPrintable(html);
    EXPECT_FALSE(html.contains(QStringLiteral("file:"), Qt::CaseInsensitive)) << qPrintable(html);
    EXPECT_FALSE(html.contains(QStringLiteral("logo"))) << qPrintable(html);
    EXPECT_EQ(decoded(body, "contentPath"), QString());
    // The user's own picture is read but never deleted.
    EXPECT_TRUE(QFileInfo::exists(picture));
    // The loaded reply finds the picture in tmp under the address's name.
    const QRegularExpressionMatch address =
        QRegularExpression(QStringLiteral("/oss/([0-9a-fA-F]{32}\\.png)")).match(html);
    ASSERT_TRUE(address.hasMatch());
    // The reply as reloaded would find its picture in tmp under the name at the end of the
    // address, so that copy must hold the same bytes as the source.
    EXPECT_EQ(readFile(TmpPath + QLatin1Char('/') + address.captured(1)), readFile(picture));
    EXPECT_EQ(dm.cdsContent.RecordCount(), 1);
}

TEST_F(ReplySaveTest, PicturesMadeLocal)
{
    // Another reply's cached picture under the same name stays as it is.
    const QByteArray cached = pictureBytes("PNG", Qt::yellow);
    ASSERT_TRUE(writeFile(TmpPath + QStringLiteral("/taken.png"), cached));
    const QString pics = server.origin() + QStringLiteral("/pics/");
    const QString jpegData = QString::fromLatin1(pictureBytes("JPEG").toBase64());
    // Qt writes no GIF: a 1x1 picture.
    const QString gifData = QStringLiteral("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
    // Each case saves an add whose only picture has the given source. The pattern is what the
    // local tmp file must be called.
    const struct {
        const char* what;
        QString src;
        QRegularExpression name; // empty pattern: the save stops
    } cases[] = {
        {"JPEG in a PNG data source", QStringLiteral("data:image/png;base64,") + jpegData,
         QRegularExpression(QStringLiteral("^图片-\\d+\\.jpg$"))},
        {"GIF in a PNG data source", QStringLiteral("data:image/png;base64,") + gifData,
         QRegularExpression(QStringLiteral("^图片-\\d+\\.gif$"))},
        {"junk data", QStringLiteral("data:image/png;base64,!!!!"), QRegularExpression()},
        {"web picture", pics + QStringLiteral("a.png"), QRegularExpression(QStringLiteral("^a\\.png$"))},
        {"with a query", pics + QStringLiteral("a.png?v=1"), QRegularExpression(QStringLiteral("^[0-9A-F]{32}\\.png$"))},
        {"escaped dots", pics + QStringLiteral("%2e%2e"), QRegularExpression(QStringLiteral("^[0-9A-F]{32}\\.png$"))},
        {"name taken", pics + QStringLiteral("taken.png"), QRegularExpression(QStringLiteral("^[0-9A-F]{32}\\.png$"))},
        {"ftp", QStringLiteral("ftp://127.0.0.1/a.png"), QRegularExpression()},
        {"javascript", QStringLiteral("javascript:alert(1)"), QRegularExpression()},
        {"not found", pics + QStringLiteral("gone.png"), QRegularExpression()},
        {"an HTML page", pics + QStringLiteral("page.png"), QRegularExpression()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Failures are queued only for the two cases that need them. Each applies to the next
        // request to that path.
        if (QByteArray(c.what) == "not found")
            server.failNext(QStringLiteral("/pics/gone.png"), Failure{FailureKind::Status, 404, "nothing"});
        if (QByteArray(c.what) == "an HTML page")
            server.failNext(QStringLiteral("/pics/page.png"), Failure{FailureKind::HtmlErrorPage, 200});
        server.clearRequests();
        sink.clear();
        const QStringList before = tmpFiles();
        auto e = newReply(QStringLiteral("<P>x</P><IMG src=\"%1\">").arg(c.src));
        e->show();
        e->OkClick();
        // The files this case added to tmp, found by removing those present before.
        QStringList added = tmpFiles();
        for (const QString& f : before)
            added.removeAll(f);
        // A refused source stops the save with the "save the picture locally first" message before
        // any request, and leaves no file behind.
        if (c.name.pattern().isEmpty()) {
            EXPECT_EQ(messages(), QStringList(QStringLiteral("请先保存图片到本地，再插入图片...")));
            EXPECT_TRUE(e->isVisible());
            EXPECT_EQ(sent("/api/chat/addChatContent"), 0);
            EXPECT_EQ(sent("/api/upload/pcUploadFileByMultipart"), 0);
            EXPECT_EQ(added, QStringList());
        } else {
            EXPECT_EQ(e->result(), QDialog::Accepted) << qPrintable(messages().join('|'));
            // The local file and the uploaded copy under its new name.
            const auto uploads = server.requestsTo(QStringLiteral("/api/upload/pcUploadFileByMultipart"));
            ASSERT_EQ(uploads.size(), 1);
            // The copy takes the name of the address (the server's stored name).
            QStringList local = added;
            // This pattern takes only lower-case hex. The upper-case local names of the query,
            // escaped-dots and taken-name cases therefore stay in local, and exactly one file (the
            // server-named copy) is removed.
            const QRegularExpression serverName(QStringLiteral("^[0-9a-f]{32}\\.\\w+$"));
            EXPECT_EQ(int(local.removeIf([&](const QString& f) { return serverName.match(f).hasMatch(); })), 1)
                << qPrintable(added.join('|'));
            ASSERT_EQ(local.size(), 1) << qPrintable(added.join('|'));
            EXPECT_TRUE(c.name.match(local.first()).hasMatch()) << qPrintable(local.first());
            // Deletes this case's files so the next case's before-and-after comparison starts
            // clean.
            for (const QString& f : added)
                QFile::remove(TmpPath + QLatin1Char('/') + f);
        }
        // In every case the existing yellow taken.png keeps its bytes, including when a download
        // wanted that name.
        EXPECT_EQ(readFile(TmpPath + QStringLiteral("/taken.png")), cached);
    }
}

TEST_F(ReplySaveTest, FailedUploadsAndRefusedAddKeepTheEditorOpen)
{
    QStringList pictures;
    for (int i = 0; i < 3; ++i) {
        pictures << outside.filePath(QStringLiteral("p%1.png").arg(i));
        // Three distinct shades of red (0, 40, 80) make three different files.
        ASSERT_TRUE(writeFile(pictures.last(), pictureBytes("PNG", QColor(i * 40, 0, 0))));
    }
    // Each case gives the expected number of upload and add requests and the last message. In the
    // first, a delayed upload is followed by a capacity refusal whose server message is appended.
    // In the second, a refusal with an empty message gets the generic API failure notice.
    const struct {
        const char* what;
        std::function<void()> arrange;
        int uploads;
        int adds;
        QString message;
    } cases[] = {
        {"capacity refused on the second file",
         [&] {
             server.failNext(QStringLiteral("/api/upload/pcUploadFileByMultipart"), Failure{FailureKind::Delay});
             server.failNext(QStringLiteral("/api/upload/pcUploadFileByMultipart"),
                             Failure{FailureKind::Status, 200,
                                     R"({"success":false,"errorCode":"file.upload.oss.capacity.fail","message":"空间不足"})"});
         },
         2, 0, QStringLiteral("文件上传失败！\r\n空间不足")},
        {"refused without a text",
         [&] {
             server.failNext(QStringLiteral("/api/upload/pcUploadFileByMultipart"),
                             Failure{FailureKind::Status, 200, R"({"success":false,"message":""})"});
         },
         3, 0, QStringLiteral("文件上传失败！\r\n") + ApiFailureNotice()},
        {"add refused",
         [&] {
             Failure f{FailureKind::SuccessFalse};
             f.message = QStringLiteral("不能添加");
             server.failNext(QStringLiteral("/api/chat/addChatContent"), f);
         },
         3, 1, QStringLiteral("不能添加")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        // Clears queued failures too, so an unused failure cannot fall into the next case.
        server.clearFailures();
        sink.clear();
        c.arrange();
        auto e = newReply(QStringLiteral("<P>留着</P>"));
        e->show();
        for (const QString& p : pictures)
            e->InsertPictureFile(p);
        e->OkClick();
        // After any of these failures, the editor stays open with its text and all three pictures,
        // OK is enabled again and the upload label is hidden.
        EXPECT_TRUE(e->isVisible());
        EXPECT_EQ(sent("/api/upload/pcUploadFileByMultipart"), c.uploads);
        EXPECT_EQ(sent("/api/chat/addChatContent"), c.adds);
        ASSERT_FALSE(messages().isEmpty());
        EXPECT_EQ(messages().last(), c.message);
        EXPECT_TRUE(e->HtmlEdit1->Text().contains(QStringLiteral("留着")));
        EXPECT_EQ(e->HtmlEdit1->Html().count(QStringLiteral("<IMG")), 3);
        EXPECT_TRUE(e->mbtnok->isEnabled());
        EXPECT_FALSE(e->labImgUpload->isVisible());
    }
    // No case adds a reply to the local content table.
    EXPECT_EQ(dm.cdsContent.RecordCount(), 0);
}

TEST_F(ReplySaveTest, EditReadsOnlyAllowedFilesAndDeletesDroppedTmpPictures)
{
    // keep, drop and bare are copies in tmp, secret lies outside tmp, gone is never written, and
    // link is a symbolic link in tmp pointing at secret.
    const QString keep = TmpPath + QStringLiteral("/keep.png");
    const QString drop = TmpPath + QStringLiteral("/drop.png");
    const QString bare = TmpPath + QStringLiteral("/bare.png");
    const QString secret = outside.filePath(QStringLiteral("secret.png"));
    const QString gone = outside.filePath(QStringLiteral("gone.png"));
    const QString link = TmpPath + QStringLiteral("/link.png");
    for (const QString& p : {keep, drop, bare, secret})
        ASSERT_TRUE(writeFile(p, pictureBytes("PNG")));
    ASSERT_TRUE(QFile::link(secret, link));
    const QString keepUrl = server.origin() + QStringLiteral("/oss/keep.png");
    const QString dropUrl = server.origin() + QStringLiteral("/oss/drop.png");
    // Only keep and drop have known server addresses. bare has a tmp file but no recorded address.
    dm.PictureOrigins.record(QStringLiteral("keep.png"), keepUrl);
    dm.PictureOrigins.record(QStringLiteral("drop.png"), dropUrl);
    LibraryContent c;
    c.contentNo = QStringLiteral("c1");
    c.folderNo = QStringLiteral("F1");
    c.content = QStringLiteral("x");
    c.contentHtml = QStringLiteral("<P>x</P>");
    c.color = QStringLiteral("1");
    ASSERT_TRUE(LibraryStore::addContent(server, QStringLiteral("demo"), c));
    ASSERT_TRUE(GetchatContent2(dm.cdsContent, QStringLiteral("F1"), false));
    server.clearRequests();

    auto img = [](const QString& p) { return QStringLiteral("<IMG src=\"%1\">").arg(LocalPathToFileUrl(p)); };
    const QString stored = QStringLiteral("<P>x</P>") + img(keep) + img(drop) + img(bare) + img(secret) + img(link)
        + img(gone);
    auto e = editReply(stored);
    e->show();
    // Files outside tmp that the stored reply names are not read, and no
    // address of theirs is known: the save refuses them rather than store
    // this computer's paths.
    e->HtmlEdit1->SetHtml(QStringLiteral("<P>y</P>") + img(keep) + img(secret) + img(link));
    // secret lies outside tmp, and link, although inside tmp, points outside. Both are refused
    // before any request is sent.
    e->OkClick();
    EXPECT_TRUE(e->isVisible());
    EXPECT_EQ(messages(), QStringList(QStringLiteral("请先保存图片到本地，再插入图片...")));
    EXPECT_EQ(server.requests().size(), 0);
    // The edit keeps keep, drops drop, bare and the missing gone, and the
    // user adds another "keep.png" from a folder of theirs.
    const QString mine = outside.filePath(QStringLiteral("Pictures/keep.png"));
    ASSERT_TRUE(writeFile(mine, pictureBytes("PNG", Qt::green)));
    e->HtmlEdit1->SetHtml(QStringLiteral("<P>y</P>") + img(keep));
    e->InsertPictureFile(mine);
    e->OkClick();

    ASSERT_EQ(e->result(), QDialog::Accepted) << qPrintable(messages().join('|'));
    const auto uploads = server.requestsTo(QStringLiteral("/api/upload/pcUploadFileByMultipart"));
    ASSERT_EQ(uploads.size(), 1); // only the user's own picture
    for (const auto& part : uploads.first().parts) {
        if (part.name == QLatin1String("file"))
            EXPECT_EQ(part.data, readFile(mine));
    }
    const QJsonObject update = lastBody("/api/chat/updateChatContent");
    const QString html = decoded(update, "contentHtml");
    // The kept tmp copy is written back as its recorded address, not as a path on this computer.
    EXPECT_TRUE(html.contains(keepUrl)) << qPrintable(html);
    EXPECT_FALSE(html.contains(QStringLiteral("file:"), Qt::CaseInsensitive)) << qPrintable(html);
    EXPECT_FALSE(html.contains(TmpPath)) << qPrintable(html);

    // Dropped pictures are removed by address when one is known (dropUrl), otherwise by file name
    // (bare.png, gone.png). secret and link are dropped too but are not named.
    const QJsonObject removal = lastBody("/api/attachment/removeChatContentImg");
    QStringList removed;
    for (const auto& v : removal.value(QStringLiteral("fileUrlList")).toArray())
        removed << v.toString();
    removed.sort();
    QStringList expected{dropUrl, QStringLiteral("bare.png"), QStringLiteral("gone.png")};
    expected.sort();
    EXPECT_EQ(removed, expected);
    // Dropped tmp copies are deleted, while the kept copy, the file outside tmp and the user's own
    // picture remain.
    EXPECT_FALSE(QFileInfo::exists(drop));
    EXPECT_FALSE(QFileInfo::exists(bare));
    EXPECT_TRUE(QFileInfo::exists(keep));
    EXPECT_TRUE(QFileInfo::exists(secret));
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_TRUE(QFileInfo::exists(mine));
}

// A reply loaded from the server points at local copies of its pictures in
// tmp, which the file sync fetches later. An edit keeps the address a copy
// came from, before the sync (no file yet) and after it (the queued rows and
// HTML handed to the sync are gone); only new pictures are uploaded, and a
// picture that is neither there nor known is refused, nothing stored.
TEST_F(ReplySaveTest, EditKeepsTheAddressesOfItsStoredPictures)
{
    const QString kept = server.origin() + QStringLiteral("/oss/5F1D0C0E9A7B4C1D8E2F3A4B5C6D7E8F.png");
    const QString dropped = server.origin() + QStringLiteral("/oss/0A1B2C3D4E5F60718293A4B5C6D7E8F9.png");
    LibraryContent c;
    c.contentNo = QStringLiteral("c1");
    c.folderNo = QStringLiteral("F1");
    c.content = QStringLiteral("旧");
    // The stored reply names two server addresses. After a load, its HTML points at tmp copies
    // with the same names.
    c.contentHtml = QStringLiteral("<P>旧</P><IMG src=\"%1\"><IMG src=\"%2\">").arg(kept, dropped);
    c.color = QStringLiteral("1");
    ASSERT_TRUE(LibraryStore::addContent(server, QStringLiteral("demo"), c));
    const QString keptCopy = TmpPath + QStringLiteral("/5F1D0C0E9A7B4C1D8E2F3A4B5C6D7E8F.png");
    const QString droppedCopy = TmpPath + QStringLiteral("/0A1B2C3D4E5F60718293A4B5C6D7E8F9.png");

    const struct {
        const char* what;
        bool fullLoad; // the paged load at sign-in, else a folder's load
        bool synced;   // the copies are in tmp
    } cases[] = {
        {"folder load, before the sync", false, false},
        {"folder load, after the sync", false, true},
        {"full load, before the sync", true, false},
        {"full load, after the sync", true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh data module per case, made the global one, so nothing queued by an earlier case
        // remains.
        TFlookupDM fresh;
        FlookupDM = &fresh;
        // Removing both copies gives every case the before-sync state until the synced branch
        // writes them.
        QFile::remove(keptCopy);
        QFile::remove(droppedCopy);
        MemTable& table = fresh.cdsContent;
        if (k.fullLoad)
            ASSERT_TRUE(GetAllchatContent(table, false));
        else
            ASSERT_TRUE(GetchatContent2(table, QStringLiteral("F1"), false));
        ASSERT_TRUE(table.Locate(QStringLiteral("contentNo"), QStringLiteral("c1")));
        const QString localHtml = table.FieldByName(QStringLiteral("contentHtml")).AsString();
        // Whichever load is used, the loaded HTML must already point at the kept tmp copy.
        ASSERT_TRUE(localHtml.contains(LocalPathToFileUrl(keptCopy))) << qPrintable(localHtml);
        if (k.synced) {
            // What the sync leaves: the files, and nothing queued.
            ASSERT_TRUE(writeFile(keptCopy, pictureBytes("PNG")));
            ASSERT_TRUE(writeFile(droppedCopy, pictureBytes("PNG", Qt::red)));
            fresh.HotkeyHtmlList.clear();
            RebuildDataSet(fresh.cdsDownloadImageList, QString::fromLatin1(TImageDownloadRow));
        }
        server.clearRequests();
        sink.clear();

        auto e = editReply(localHtml);
        e->show();
        // A picture of another computer's disk, in the stored reply, the
        // user leaves in: refused, nothing sent.
        const QString foreign = QStringLiteral("<IMG src=\"file:///home/other/Pictures/x.png\">");
        // A file path from another computer is neither in tmp nor known by address, so the save
        // must refuse it.
        e->HtmlEdit1->SetHtml(QStringLiteral("<P>新</P><IMG src=\"%1\">").arg(LocalPathToFileUrl(keptCopy)) + foreign);
        e->OkClick();
        EXPECT_TRUE(e->isVisible());
        EXPECT_EQ(messages(), QStringList(QStringLiteral("请先保存图片到本地，再插入图片...")));
        EXPECT_EQ(server.requests().size(), 0);

        // The user types, keeps the first picture, drops the second.
        e->HtmlEdit1->SetHtml(QStringLiteral("<P>新</P><IMG src=\"%1\">").arg(LocalPathToFileUrl(keptCopy)));
        e->OkClick();
        ASSERT_EQ(e->result(), QDialog::Accepted) << qPrintable(messages().join('|'));
        EXPECT_EQ(sent("/api/upload/pcUploadFileByMultipart"), 0);
        const QJsonObject update = lastBody("/api/chat/updateChatContent");
        const QString html = decoded(update, "contentHtml");
        EXPECT_TRUE(html.contains(QStringLiteral("src=\"") + kept)) << qPrintable(html);
        EXPECT_FALSE(html.contains(dropped)) << qPrintable(html);
        EXPECT_FALSE(html.contains(QStringLiteral("file:"), Qt::CaseInsensitive)) << qPrintable(html);
        EXPECT_FALSE(html.contains(TmpPath)) << qPrintable(html);
        EXPECT_TRUE(decoded(update, "content").contains(QStringLiteral("新")));
        // The dropped picture's address goes, and its copy with it.
        QStringList removed;
        for (const auto& v : lastBody("/api/attachment/removeChatContentImg").value(QStringLiteral("fileUrlList")).toArray())
            removed << v.toString();
        EXPECT_EQ(removed, QStringList(dropped));
        EXPECT_FALSE(QFileInfo::exists(droppedCopy));
        // The kept copy is not deleted. It exists afterwards only if the sync had written it.
        EXPECT_EQ(QFileInfo::exists(keptCopy), k.synced);
        // The stored row names the kept address again.
        LibraryStore::clearLibrary(server, QStringLiteral("demo"));
        ASSERT_TRUE(LibraryStore::addPlate(server, QStringLiteral("demo"), QStringLiteral("P1"), QStringLiteral("页签"), 1));
        ASSERT_TRUE(LibraryStore::addFolder(server, QStringLiteral("demo"), QStringLiteral("F1"), QStringLiteral("P1"),
                                            QStringLiteral("售前"), 1));
        ASSERT_TRUE(LibraryStore::addContent(server, QStringLiteral("demo"), c));
    }
    // fresh was destroyed with its case, so the global must point at the fixture's dm again.
    FlookupDM = &dm;
}

TEST_F(ReplySaveTest, OkAndEscWhileUploadingSendOneAdd)
{
    const QString picture = outside.filePath(QStringLiteral("p.png"));
    ASSERT_TRUE(writeFile(picture, pictureBytes("PNG")));
    // The first upload is held for 1500 ms, so the save is still running while the timer fires.
    Failure slow{FailureKind::Delay};
    slow.delayMs = 1500;
    server.failNext(QStringLiteral("/api/upload/pcUploadFileByMultipart"), slow);
    auto e = newReply(QStringLiteral("<P>x</P>"));
    e->show();
    e->InsertPictureFile(picture);
    // The timer callback does nothing once the editor is gone or not saving.
    QPointer<THtmlEditForm> guard(e.get());
    int pokes = 0;
    QTimer poke;
    poke.setInterval(100);
    // Every 100 ms during the save it presses OK, Esc and close again. None of these may start a
    // second save or end the running one.
    QObject::connect(&poke, &QTimer::timeout, [&] {
        if (!guard || !guard->saving())
            return;
        ++pokes;
        guard->OkClick();
        QTest::keyClick(guard.data(), Qt::Key_Escape);
        guard->close();
    });
    poke.start();
    e->OkClick();
    poke.stop();
    // A positive count shows that the timer fired while OkClick was still inside the save.
    EXPECT_GT(pokes, 0);
    EXPECT_EQ(e->result(), QDialog::Accepted);
    EXPECT_EQ(sent("/api/upload/pcUploadFileByMultipart"), 1);
    EXPECT_EQ(sent("/api/chat/addChatContent"), 1);
}

TEST_F(ReplySaveTest, LimitsStopTheSaveBeforeAnyRequest)
{
    // 250 'a', a line break and a tab (neither counts), then 250 'b' give exactly 500 counted
    // characters.
    const QString text500 = QString(250, QLatin1Char('a')) + QStringLiteral("<BR>\t") + QString(250, QLatin1Char('b'));
    const struct {
        const char* what;
        // An empty html keeps the placeholder body. An empty message means the editor closes
        // silently as if cancelled.
        QString html; // empty: the add page's placeholder
        QString message; // empty: closes with Cancel
        bool open;
    } cases[] = {
        {"placeholder only", QString(), QStringLiteral("话术内容不能为空"), true},
        {"blanks only", QStringLiteral("<P>&nbsp;&nbsp; </P>"), QString(), false},
        {"501 characters", QStringLiteral("<P>") + text500 + QStringLiteral("c</P>"),
         QStringLiteral("话术内容超过500个字数，请精简后再提交"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        sink.clear();
        auto e = newReply(c.html);
        e->show();
        e->OkClick();
        // Only the blanks-only case closes the editor, silently and as Rejected. The other two
        // stay open with their message, and none sends an add.
        EXPECT_EQ(messages(), c.message.isEmpty() ? QStringList() : QStringList(c.message));
        EXPECT_EQ(e->isVisible(), c.open);
        EXPECT_TRUE(server.requestsTo(QStringLiteral("/api/chat/addChatContent")).isEmpty());
        if (!c.open) {
            EXPECT_EQ(e->result(), QDialog::Rejected);
            continue;
        }
        // The editor holds the document and the counter follows typing.
        if (!c.html.isEmpty())
            EXPECT_TRUE(e->HtmlEdit1->Text().endsWith(QLatin1Char('c')));
        // Typing at the end updates the counter, which must begin with the current ReplyTextLength
        // of the body.
        e->HtmlEdit1->moveCursor(QTextCursor::End);
        QTest::keyClicks(e->HtmlEdit1, QStringLiteral("zz"));
        EXPECT_TRUE(e->lbTextQty->text().startsWith(QString::number(ReplyTextLength(e->HtmlEdit1->Text()))))
            << qPrintable(e->lbTextQty->text());
    }
    // Exactly 500 characters are stored.
    server.clearRequests();
    // The same 500 characters without the extra "c" save with exactly one add request.
    auto e = newReply(QStringLiteral("<P>") + text500 + QStringLiteral("</P>"));
    e->show();
    e->OkClick();
    EXPECT_EQ(e->result(), QDialog::Accepted) << qPrintable(messages().join('|'));
    EXPECT_EQ(server.requestsTo(QStringLiteral("/api/chat/addChatContent")).size(), 1);
}
