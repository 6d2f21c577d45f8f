// Attachment files: the checks before an upload, the upload, removal and
// storage queries against the local API server, and the file helpers.

#include "LocalApiTest.h"
#include "net/Attachments.h"
#include "core/FilePaths.h"
#include "data/FlookupDM.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "core/GeneralUtils.h"
#include "data/JsonTables.h"
#include "TestEnv.h"
#include "net/WinHttp.h"
#include "AttachmentApi.h"
#include "DevServer.h"
#include "SessionApi.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <functional>

#include <gtest/gtest.h>

using devserver::AttachmentStore;
using devserver::DevServer;
using devserver::Failure;
using devserver::FailureKind;
using devserver::SessionStore;

namespace {

// The Cookie header of each upload is expected to carry this value after "mac=", next to the
// session token.
const QString kMac = QStringLiteral("00-1A-2B-3C-4D-5E");
// The notice expected through ShowMsg when a call gets no usable answer from the server, as in the
// remove and capacity cases below.
const QString kNotice = QStringLiteral("服务器连接异常,请稍候重试");
const QString kUploadRoute = QStringLiteral("/api/upload/pcUploadFileByMultipart");
// The explicit length 17 keeps the embedded zero byte and the two bytes after it: 14 text
// characters plus \x00, \x01 and \xff. Without the length, the const char* constructor would stop
// at the zero byte. The leading bytes are ones that CheckImageFormat accepts for a .png name.
const QByteArray kPng = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray("picture bytes \x00\x01\xff", 17);
// 1048576 bytes. The size cases below sit at this value and one byte above it.
constexpr qint64 kMiB = 1024 * 1024;

// Only originalName matters to the duplicate checks. The id is taken from the row count, so rows
// appended one after another get different ids.
void addAttachmentRow(MemTable& table, const QString& originalName)
{
    table.Append();
    table.FieldByName("attachmentId").SetText(QString::number(table.TotalRowCount() + 1));
    table.FieldByName("originalName").SetText(originalName);
    table.Post();
}

struct AttachmentsTest : LocalApiTest {
    QString demoToken;

    void SetUp() override
    {
        // Wrapped so that a fatal failure in the base setup stops here, before the store and token
        // calls below use a server that is not ready.
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        // The attachment routes have to be installed before any test uploads, removes or queries
        // storage.
        AttachmentStore::install(server);
        demoToken = SessionStore::issueToken(server, "demo");
        // Every client call runs as "demo" unless a test swaps the token. Tests that swap it put
        // demoToken back before they go on.
        session.token = demoToken;
        // Both tables start empty in each test, so a duplicate check only sees rows the test adds
        // itself.
        RebuildDataSet(dm.cdsAttachment, QString::fromLatin1(kAttachmentRowSpec));
        RebuildDataSet(dm.cdsAttachment_Team, QString::fromLatin1(kAttachmentRowSpec));
    }

    // All test files live under the temporary home's files folder. An empty name gives the folder
    // itself, ending in a slash.
    QString path(const QString& name) const { return home.root() + QStringLiteral("/files/") + name; }

    QString file(const QString& name, const QByteArray& bytes) const
    {
        WriteTestFile(path(name), bytes);
        return path(name);
    }

    // A file of `size` zero bytes that takes no room on disk.
    QString sparse(const QString& name, qint64 size) const
    {
        QDir().mkpath(path(QString()));
        QFile f(path(name));
        // resize extends the new file with zero bytes to the requested size. EXPECT rather than
        // ASSERT, so the path is still returned and the case goes on to report its own mismatch.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.resize(size));
        return path(name);
    }

    // Counts upload requests since the last clearRequests, which is why the loops clear before
    // each case.
    int uploadsSent() const { return int(server.requestsTo(kUploadRoute).size()); }

    // Uploads a file as the signed-in user; the server's reply data.
    QString upload(const QString& filePath, bool isAttachment, const QString& typeCode = {})
    {
        QString url, errors, code, message;
        // A fresh GUID upload name each time keeps server-side names apart. Duplicate checking is
        // off, and on failure both error texts are printed.
        EXPECT_TRUE(UploadAttachment(filePath, NewGuidString() + ".png", QFileInfo(filePath).fileName(), "png",
                                     isAttachment, url, errors, code, message, false, typeCode))
            << qPrintable(errors + message);
        return url;
    }

    static QString addressOf(const QString& url)
    {
        MemTable row;
        // Attachment uploads answer with a JSON row whose pathUrl is the file's address.
        // Reply-picture uploads answer with the bare address, which is returned as it is.
        if (url.startsWith('{') && TJSONDB::JsonToClientDataSet(url, row, QString::fromLatin1(kAttachmentRowSpec)))
            return row.FieldByName("pathUrl").AsString();
        return url;
    }

    static QString attachmentIdOf(const QString& url)
    {
        MemTable row;
        // The parse result is ignored. It is only called on replies from attachment uploads, which
        // are JSON rows.
        TJSONDB::JsonToClientDataSet(url, row, QString::fromLatin1(kAttachmentRowSpec));
        return row.FieldByName("attachmentId").AsString();
    }

    // GET of an address: the status, and the body in `body`.
    static int download(const QString& address, QByteArray* body = nullptr)
    {
        TWinHttp http;
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // A GET that fails outright gives 0, which tells "no answer" apart from any HTTP status.
        // The body is copied only when the caller asks for it.
        if (!http.Get(address, buffer))
            return 0;
        if (body)
            *body = buffer.data();
        return http.Status();
    }

    QStringList notices() const
    {
        QStringList out;
        // Each notice becomes "function|text", so a whole list can be compared in one EXPECT_EQ
        // and printed on failure.
        for (const auto& c : sink.calls())
            out << c.function + '|' + c.text;
        return out;
    }
};

TEST_F(AttachmentsTest, RefusedFilesAreNotSent)
{
    // The personal limit is 1 MB and the team limit 2 MB, so a 1048577-byte file is refused for
    // personal use and accepted for the team.
    WriteIniString(SettingsIniPath, "Main", "MaxUploadMB", "1");
    WriteIniString(SettingsIniPath, "Main", "MaxUploadMB_Team", "2");
    addAttachmentRow(dm.cdsAttachment, "a.png");
    addAttachmentRow(dm.cdsAttachment, "a.txt");
    addAttachmentRow(dm.cdsAttachment_Team, "t.png");
    // The panel's type filter must not hide a duplicate.
    dm.cdsAttachment.SetFilter([](const MemTable&) { return [](const MemRow&) { return false; }; });
    dm.cdsAttachment.SetFiltered(true);

    // The trailing members have defaults, so refusals can stop after errors, and sent cases after
    // the flags.
    const struct {
        const char* name;
        std::function<QString()> makeFile;
        QString ext;
        QString localName = QStringLiteral("new.png");
        QString typeCode = {};
        bool checkDuplicates = true;
        bool team = false;
        bool sent = false;
        QString errors = {}; // "%1" stands for the file's path
        QString errorCode = {};
    } cases[] = {
        {"tx is a document", [&] { return sparse("big.tx", kMiB + 1); }, "tx", "big.tx", {}, true, false, false,
         "文件超出最大上传限制1MB，上传失败！", "Maximum limit"},
        {"no extension", [&] { return file("noext", "abc"); }, "", "noext", {}, true, false, false, "文件格式不支持！%1"},
        {"exe", [&] { return file("setup.exe", "MZ"); }, "exe", "setup.exe", {}, true, false, false, "文件格式不支持！%1"},
        {"exactly the limit", [&] { return sparse("exact.png", kMiB); }, "png", "exact.png", {}, true, false, true},
        {"one byte over", [&] { return sparse("over.png", kMiB + 1); }, "png", "over.png", {}, true, false, false,
         "图片超出最大上传限制1MB，上传失败！", "Maximum limit"},
        {"video over", [&] { return sparse("over.mp4", kMiB + 1); }, "mp4", "over.mp4", {}, true, false, false,
         "视频超出最大上传限制1MB，上传失败！", "Maximum limit"},
        {"archive over", [&] { return sparse("over.zip", kMiB + 1); }, "zip", "over.zip", {}, true, false, false,
         "文件超出最大上传限制1MB，上传失败！", "Maximum limit"},
        {"team limit", [&] { return sparse("team.png", kMiB + 1); }, "png", "team.png", {}, true, true, true},
        {"duplicate picture", [&] { return file("a.png", kPng); }, "png", "a.png", {}, true, false, false,
         "图片已存在！\r\na.png"},
        {"duplicate document", [&] { return file("a.txt", "text"); }, "txt", "a.txt", {}, true, false, false,
         "文件已存在！\r\na.txt"},
        {"duplicate emoticon", [&] { return file("a.png", kPng); }, "png", "a.png", "01E", true, false, true},
        {"duplicates not checked", [&] { return file("a.png", kPng); }, "png", "a.png", {}, false, false, true},
        {"team table", [&] { return file("t.png", kPng); }, "png", "t.png", {}, true, true, false, "图片已存在！\r\nt.png"},
        {"missing file", [&] { return path("gone.png"); }, "png", "gone.png", {}, true, false, false,
         "文件无法读取！%1", "File unreadable"},
        {"folder", [&] { QDir().mkpath(path("dir.png")); return path("dir.png"); }, "png", "dir.png", {}, true, false,
         false, "文件无法读取！%1", "File unreadable"},
        {"empty file", [&] { return file("empty.png", {}); }, "png", "empty.png", {}, true, false, false,
         "文件内容为空！%1", "File empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        sink.clear();
        // The library choice decides which table and which limit key the checks use for this case.
        session.teamLibrary = c.team;
        const QString filePath = c.makeFile();
        // url, code and message start as "stale", so the test proves the call overwrites them. A
        // refused call leaves url and message empty and code holding the refusal code, or empty.
        QString url = "stale", errors, code = "stale", message = "stale";
        const bool ok = UploadAttachment(filePath, "upload." + c.ext, c.localName, c.ext, true, url, errors, code,
                                         message, c.checkDuplicates, c.typeCode);
        EXPECT_EQ(ok, c.sent);
        EXPECT_EQ(uploadsSent(), c.sent ? 1 : 0);
        // A "%1" in the expected text is replaced with the actual path, because those messages end
        // with the full file path.
        EXPECT_EQ(errors, c.errors.contains("%1") ? c.errors.arg(filePath) : c.errors);
        EXPECT_EQ(code, c.errorCode);
        EXPECT_EQ(url.isEmpty(), !c.sent);
        EXPECT_EQ(message, "");
        // Refusals made before sending report only through errors and code. No notice is shown;
        // the notices are printed if one appears.
        EXPECT_EQ(sink.callCount(), 0) << qPrintable(notices().join('\n'));
    }
}

TEST_F(AttachmentsTest, RefusalsAddUpAndAMisSignedPictureShowsOneMessage)
{
    // Errors start with "earlier;" to show that each refusal appends its text with no separator
    // and keeps what was there.
    QString url, errors = "earlier;", code, message;
    EXPECT_FALSE(UploadAttachment(file("x.exe", "MZ"), "u.exe", "x.exe", "exe", false, url, errors, code, message,
                                  false, {}));
    // A JPEG signature in a .png: the check shows its own message and adds no text.
    EXPECT_FALSE(UploadAttachment(file("photo.png", "\xFF\xD8\xFF\xE0"), "u.png", "photo.png", "png", false, url,
                                  errors, code, message, false, {}));
    // An empty extension is refused with the format message, just like .exe.
    EXPECT_FALSE(UploadAttachment(file("y", "z"), "u", "y", "", false, url, errors, code, message, false, {}));

    EXPECT_EQ(errors, "earlier;文件格式不支持！" + path("x.exe") + "文件格式不支持！" + path("y"));
    EXPECT_EQ(uploadsSent(), 0);
    // The signature check reports through a synchronous message with image index 2, instead of
    // through errors.
    EXPECT_EQ(notices(), QStringList{"ShowMsgSync|图片格式不正确，可能无法正常显示，请修正后再试"});
    EXPECT_EQ(sink.calls().value(0).imageIndex, 2);
}

TEST_F(AttachmentsTest, UploadReachesTheServerAndTheFileIsServedBack)
{
    const struct {
        const char* name;
        bool team;
        bool isAttachment;
        QString typeCode;
        QString query;
        // Only the form fields that are not file parts, in the order they were sent. "%1" stands
        // for the GUID upload name.
        QStringList fields; // name=value in order
        const char* store;  // where the attachment row lands: "demo", "team" or none
        QString type;
        // Passed as the last argument. It chooses the library for emoticons, separately from
        // session.teamLibrary.
        bool emoticonTeam = false; // the library an emoticon goes to
    } cases[] = {
        {"personal attachment", false, true, {}, {}, {"fileName=%1", "isEnterprise=False", "attachment=True"},
         "demo", "01"},
        {"team emoticon", true, true, "01E", "attachment=true&isEnterprise=true",
         {"fileName=%1", "isEnterprise=False", "attachment=True", "fileType=01E"}, "team", "01E", true},
        // The chosen library does not decide where an emoticon goes.
        {"personal emoticon, team library chosen", true, true, "01E", "attachment=true&isEnterprise=false",
         {"fileName=%1", "isEnterprise=False", "attachment=True", "fileType=01E"}, "demo", "01E", false},
        {"reply picture", false, false, {}, {}, {"fileName=%1", "isEnterprise=False", "attachment=False"}, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        session.teamLibrary = c.team;
        const QString uploadName = NewGuidString() + ".png";
        // The same local name is rewritten each round. Its blank shows that the file part keeps
        // the local name as it is.
        const QString filePath = file("pic one.png", kPng);
        QString url, errors, code, message;
        ASSERT_TRUE(UploadAttachment(filePath, uploadName, "pic one.png", "png", c.isAttachment, url, errors, code,
                                     message, true, c.typeCode, c.emoticonTeam))
            << qPrintable(errors + message);
        EXPECT_EQ(errors + code + message, "");

        const auto sent = server.requestsTo(kUploadRoute);
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].scheme, "https");
        EXPECT_EQ(sent[0].query, c.query);
        // The session token and the MAC value travel in the Cookie header, not in the form.
        EXPECT_EQ(sent[0].header("Cookie"), ("fst=" + demoToken + ";mac=" + kMac).toUtf8());
        QStringList fields;
        for (const auto& part : sent[0].parts) {
            if (part.fileName.isEmpty())
                fields << part.name + '=' + QString::fromUtf8(part.data);
        }
        QStringList expected;
        for (const QString& f : c.fields)
            expected << (f.contains("%1") ? f.arg(uploadName) : f);
        EXPECT_EQ(fields, expected);
        ASSERT_FALSE(sent[0].parts.isEmpty());
        // The file part comes last, after the text fields, and is named "file" with the picture's
        // content type.
        const auto& part = sent[0].parts.last();
        EXPECT_EQ(part.name, "file");
        EXPECT_EQ(part.fileName, "pic one.png");
        EXPECT_EQ(part.contentType, "image/png");
        EXPECT_EQ(part.data, kPng);

        const QString address = addressOf(url);
        EXPECT_TRUE(address.startsWith(server.origin() + '/')) << qPrintable(url);
        const QString stored = AttachmentStore::storedFilePath(server, address);
        ASSERT_FALSE(stored.isEmpty());
        EXPECT_TRUE(stored.startsWith(server.dataDir() + '/'));
        // The server stores the file under a name of its own, different from both the local name
        // and the upload name.
        EXPECT_NE(QFileInfo(stored).fileName(), "pic one.png");
        EXPECT_NE(QFileInfo(stored).fileName(), uploadName);
        QByteArray body;
        EXPECT_EQ(download(address, &body), 200);
        EXPECT_EQ(body, kPng);

        const auto personal = AttachmentStore::attachments(server, "demo");
        const auto team = AttachmentStore::attachments(server, AttachmentStore::kTeamStore);
        if (!c.store) {
            EXPECT_FALSE(url.startsWith('{'));
        } else {
            // A reply picture makes no row and answers with a bare address. Attachments and
            // emoticons land in the store named by the case.
            const auto rows = QLatin1String(c.store) == QLatin1String("demo") ? personal : team;
            ASSERT_FALSE(rows.isEmpty());
            EXPECT_EQ(rows.last().type, c.type);
            EXPECT_EQ(rows.last().name, uploadName);
            EXPECT_EQ(rows.last().originalName, "pic one.png");
            EXPECT_EQ(rows.last().pathUrl, address);
            EXPECT_EQ(attachmentIdOf(url), QString::number(rows.last().attachmentId));
        }
    }
    // Two demo rows, from the personal attachment and the personal emoticon, plus one team row
    // from the team emoticon. The reply picture adds no row.
    EXPECT_EQ(AttachmentStore::attachments(server, "demo").size(), 2);
    EXPECT_EQ(AttachmentStore::attachments(server, AttachmentStore::kTeamStore).size(), 1);
}

TEST_F(AttachmentsTest, ServerRefusalsComeBackAsCodeAndMessage)
{
    const struct {
        const char* name;
        std::function<void()> prepare;
        QString errorCode;
        QString message;
    } cases[] = {
        {"size limit", [&] { AttachmentStore::setMaxFileBytes(server, "demo", 10); }, "file.size.max",
         "file.size.max"},
        {"quota", [&] { AttachmentStore::setQuota(server, "demo", 10); }, "file.upload.oss.capacity.fail",
         "file.upload.oss.capacity.fail"},
        {"team without the edit right",
         [&] {
             session.token = SessionStore::issueToken(server, "member");
             session.teamLibrary = true;
         },
         "", "没有团队话术的操作权限"},
        {"HTTP 500", [&] { server.failNext(kUploadRoute, Failure{FailureKind::Http500Empty}); }, "", ""},
        {"not JSON", [&] { server.failNext(kUploadRoute, Failure{FailureKind::Status, 200, "uploaded"}); }, "", ""},
        {"success without data",
         [&] {
             server.failNext(kUploadRoute,
                             Failure{FailureKind::Status, 200, R"({"code":"200","message":"ok","success":true})"});
         },
         "", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        c.prepare();
        QString url, errors, code, message;
        EXPECT_FALSE(UploadAttachment(file("p.png", kPng), "u.png", "p.png", "png", true, url, errors, code, message,
                                      true, {}));
        // Each of these refusals happens after sending, unlike the checks in the first test, so
        // exactly one request goes out every time.
        EXPECT_EQ(uploadsSent(), 1);
        EXPECT_EQ(url, "");
        EXPECT_EQ(errors, "");
        EXPECT_EQ(code, c.errorCode);
        EXPECT_EQ(message, c.message);
        // The case's limit, quota, token and library choice are undone after each case, so none of
        // them carries into the next.
        AttachmentStore::setMaxFileBytes(server, "demo", -1);
        AttachmentStore::setQuota(server, "demo", -1);
        session.token = demoToken;
        session.teamLibrary = false;
    }
    // No refused upload used up any storage in either store.
    EXPECT_EQ(AttachmentStore::usedBytes(server, "demo"), 0);
    EXPECT_EQ(AttachmentStore::usedBytes(server, AttachmentStore::kTeamStore), 0);
}

TEST_F(AttachmentsTest, RemovingAnAttachment)
{
    const QString personal = upload(file("mine.png", kPng), true);
    session.teamLibrary = true;
    // The team library is on only for this upload, so this attachment's row lands in the team
    // store.
    const QString team = upload(file("ours.png", kPng), true);
    session.teamLibrary = false;
    // Image index 2, two button captions, an empty sub-message, style 0 and kinds 1, as the fields
    // are joined below.
    const QString dialogTail = "|2|取消,确定||0|1";

    EXPECT_TRUE(RemoveAttachment(attachmentIdOf(personal), false));
    EXPECT_TRUE(AttachmentStore::attachments(server, "demo").isEmpty());
    // Removing the row also removes the stored file, so its address no longer serves.
    EXPECT_EQ(download(addressOf(personal)), 404);
    EXPECT_EQ(sink.callCount(), 0);

    // A team reader may not remove it; the server's message is shown.
    session.token = SessionStore::issueToken(server, "member");
    server.clearRequests();
    // A team removal goes to the enterprise route with the attachment id in the query. A reader is
    // refused, and both the row and the file stay.
    EXPECT_FALSE(RemoveAttachment(attachmentIdOf(team), true));
    const auto sent = server.requestsTo("/api/enterprise/attachment/remove");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].query, "attachmentId=" + attachmentIdOf(team));
    EXPECT_EQ(AttachmentStore::attachments(server, AttachmentStore::kTeamStore).size(), 1);
    EXPECT_EQ(download(addressOf(team)), 200);
    ASSERT_EQ(sink.callCount(), 1);
    const auto shown = sink.calls()[0];
    EXPECT_EQ(shown.function, "ShowMsgDialog");
    // All dialog fields are joined into one string, so a single comparison checks title, text and
    // the rest at once.
    EXPECT_EQ(shown.title + '|' + shown.text + '|' + QString::number(shown.imageIndex) + '|' + shown.captions + '|'
                  + shown.subMsg + '|' + QString::number(shown.style) + '|' + shown.kinds,
              "删除附件|删除失败！\r\n没有团队话术的操作权限" + dialogTail);

    // Without an answer only the connection notice shows.
    sink.clear();
    server.stop();
    // With the server stopped the call fails. The notice is checked after settle(), so it can
    // arrive after the call returns, and it is the only one.
    EXPECT_FALSE(RemoveAttachment(attachmentIdOf(team), true));
    settle();
    EXPECT_EQ(notices(), QStringList{"ShowMsg|" + kNotice});
}

TEST_F(AttachmentsTest, CapacityCheckAddsUpTheListedFiles)
{
    const QString small1 = file("s1.png", "abc");
    const QString small2 = file("s2.png", "defgh");
    // Each is 1500000000 bytes, so the two add up to 3000000000. That is above 2147483647, so the
    // sum has to be held in 64 bits.
    const QString huge1 = sparse("h1.mp4", 1500000000);
    const QString huge2 = sparse("h2.mp4", 1500000000);
    // 4000000000 bytes of team quota hold the 3000000000-byte total, so the same list fits for the
    // team and not for the personal store.
    AttachmentStore::setQuota(server, AttachmentStore::kTeamStore, 4000000000LL);
    const QString route = "/api/attachment/validateOssCapacity";

    const struct {
        const char* name;
        QString list;
        bool team;
        std::function<void()> prepare;
        bool fits;
        QString message;
        // An empty query means no request is expected at all.
        QString query; // "" when nothing is asked
        QStringList notices = {};
    } cases[] = {
        {"blank list", " \r\n", false, {}, true, "", ""},
        {"small files", small1 + "\r\n" + path("missing.png") + "\r\n" + small2, false, {}, true, "",
         "totalSize=8&enterprise=false"},
        {"too much", huge1 + "\n" + huge2, false, {}, false, "云存储空间不足！", "totalSize=3000000000&enterprise=false"},
        {"team room", huge1 + "\n" + huge2, true, {}, true, "", "totalSize=3000000000&enterprise=true"},
        {"no answer", small1, false, [&] { server.failNext(route, Failure{FailureKind::Http500Empty}); }, false, "",
         "totalSize=3&enterprise=false", {"ShowMsg|" + kNotice}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        sink.clear();
        if (c.prepare)
            c.prepare();
        // "stale" shows that the message is cleared when the list fits and when the server gives
        // no answer.
        QString message = "stale";
        EXPECT_EQ(CheckOssCapacity(c.list, message, c.team), c.fits);
        EXPECT_EQ(message, c.message);
        const auto sent = server.requestsTo(route);
        EXPECT_EQ(sent.size(), c.query.isEmpty() ? 0 : 1);
        if (!sent.isEmpty()) {
            EXPECT_EQ(sent[0].query, c.query);
        }
        // Lets a notice that arrives after the call show up before the notices are compared.
        settle();
        EXPECT_EQ(notices(), c.notices);
    }
}

TEST_F(AttachmentsTest, RemovingReplyPictures)
{
    const QString first = upload(file("one.png", kPng), false);
    const QString second = upload(file("two.png", kPng), false);
    const QString attachment = addressOf(upload(file("three.png", kPng), true));
    const QString route = "/api/attachment/removeChatContentImg";

    // A reply picture can be named by its full address or by its file name alone. Both files stop
    // being served.
    EXPECT_TRUE(RemoveChatContentImg({first, ExtractUrlFileName(second)}));
    EXPECT_EQ(download(first), 404);
    EXPECT_EQ(download(second), 404);

    // An attachment's file stays; text is escaped in the body.
    server.clearRequests();
    // An attachment's address is not removed by this route. When any entry is not removed, the
    // call reports false.
    EXPECT_FALSE(RemoveChatContentImg({attachment, "x\"y\\z"}));
    EXPECT_EQ(download(attachment), 200);
    const auto sent = server.requestsTo(route);
    ASSERT_EQ(sent.size(), 1);
    // The body is hand-built JSON in which the quote and backslash are escaped. The list keeps the
    // order of the input.
    EXPECT_EQ(QString::fromUtf8(sent[0].body),
              "{\"enterprise\": false,\"fileUrlList\": [\"" + attachment + "\",\"x\\\"y\\\\z\"]}");
    // Every removal request carries a non-empty "r" query value.
    EXPECT_FALSE(sent[0].queryValue("r").isEmpty());
}

TEST_F(AttachmentsTest, StorageUseAndVolumeFromTheServer)
{
    AttachmentStore::setQuota(server, "demo", 10 * kMiB);
    // 1572864 bytes, sent as a reply picture, counts toward the personal store's use and not the
    // team's.
    upload(sparse("a.png", kMiB + kMiB / 2), false);
    EXPECT_EQ(GetUsedOssCapacity(false), double(kMiB + kMiB / 2));
    EXPECT_EQ(GetUsedOssCapacity(true), 0.0);
    // 10 MiB total minus 1.5 MiB used leaves 8.5 MiB, shown with two decimals.
    EXPECT_EQ(GetVolumeText(), "共10.00MB,已使用1.50MB,剩余8.50MB");
    // 1572864 + 8912896 = 10485760, exactly the quota, so the size fits. One byte more does not. A
    // size that reaches the quota exactly is accepted.
    EXPECT_TRUE(ValidateOssCapacity(false, double(8 * kMiB + kMiB / 2)));
    EXPECT_FALSE(ValidateOssCapacity(false, double(8 * kMiB + kMiB / 2 + 1)));
}

TEST_F(AttachmentsTest, VolumeTextFromTheReply)
{
    // Formatting must not follow the user's locale.
    const QLocale saved;
    // German formatting would write decimal commas. The expected texts use dots, so the formatting
    // must stay independent of the default locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString route = "/api/user/getVolume";
    auto reply = [](const QByteArray& data) {
        return Failure{FailureKind::Status, 200,
                       R"({"code":"200","data":)" + data + R"(,"message":"查询失败","success":true})"};
    };
    const struct {
        const char* name;
        Failure failure;
        QString text;
    } cases[] = {
        {"summary", reply(R"({"total":"12.5","used":"2.25","unit":"GB"})"), "共12.50GB,已使用2.25GB,剩余10.25GB"},
        {"single precision", reply(R"({"total":"16777217","used":"0.1","unit":"MB"})"),
         "共16777216.00MB,已使用0.10MB,剩余16777216.00MB"},
        {"used not a number", reply(R"({"total":"5","used":"x","unit":"MB"})"), "共5.00MB,已使用0.00MB,剩余5.00MB"},
        {"total not a number", reply(R"({"total":"abc","used":"1","unit":"MB"})"), "查询失败"},
        {"no data", reply("null"), "查询失败"},
        {"no answer", Failure{FailureKind::Http500Empty}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        server.failNext(route, c.failure);
        EXPECT_EQ(GetVolumeText(), c.text);
        settle(20);
        EXPECT_EQ(sink.callCount(), 0);
    }
    // Puts back the locale saved before the test, so later tests do not format in German.
    QLocale::setDefault(saved);
}

// --- Without the server ------------------------------------------------------

struct AttachmentHelpersTest : ::testing::Test {
    ScopedTestHome home;
    RecordingMessageSink sink;

    // These helpers only need the global paths pointed at a temporary home, and no server.
    void SetUp() override { InitGlobalPaths(home.home()); }
    QString file(const QString& name, const QByteArray& bytes) const
    {
        const QString path = home.root() + "/files/" + name;
        WriteTestFile(path, bytes);
        return path;
    }
};

TEST_F(AttachmentHelpersTest, PictureSignatureMustMatchTheExtension)
{
    const struct {
        const char* name;
        QByteArray bytes;
        bool passes;
    } cases[] = {
        {"a.png", kPng, true},         {"a.png", "\xFF\xD8\xFF", false}, {"a.JPEG", "\xFF\xD8", true},
        {"a.jpg", "BM", false},        {"a.bmp", "BMxx", true},          {"a.gif", "GIF89a", true},
        {"a.gif", "\x89PNG", false},   {"a.png", "XY", true},            {"a.png", "", true},
        {"noext", "GIF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.bytes.toHex().toStdString());
        sink.clear();
        EXPECT_EQ(CheckImageFormat(file(c.name, c.bytes)), c.passes);
        // Each refusal shows exactly one notice, and a pass shows none.
        EXPECT_EQ(sink.callCount(), c.passes ? 0 : 1);
    }
    // A file that cannot be opened passes the signature check.
    EXPECT_TRUE(CheckImageFormat(home.root() + "/missing.png"));
}

TEST_F(AttachmentHelpersTest, UploadLimitSettings)
{
    const struct {
        const char* personal; // nullptr: no key
        const char* team;
        int personalMB;
        int teamMB;
    } cases[] = {
        {nullptr, nullptr, kDefaultMaxUploadMB, kDefaultMaxUploadMB},
        {"5", "300", 5, 300},
        {"0", "abc", kDefaultMaxUploadMB, kDefaultMaxUploadMB},
    };
    for (const auto& c : cases) {
        // Both keys are removed first, so a value from the previous case cannot leak into a case
        // that leaves the key unset.
        DeleteIniKey(SettingsIniPath, "Main", "MaxUploadMB");
        DeleteIniKey(SettingsIniPath, "Main", "MaxUploadMB_Team");
        if (c.personal)
            WriteIniString(SettingsIniPath, "Main", "MaxUploadMB", c.personal);
        if (c.team)
            WriteIniString(SettingsIniPath, "Main", "MaxUploadMB_Team", c.team);
        EXPECT_EQ(MaxUploadMB(false), c.personalMB);
        EXPECT_EQ(MaxUploadMB(true), c.teamMB);
    }
}

TEST_F(AttachmentHelpersTest, ReplaceFileUrlInHtmlKeepsTheRootSlash)
{
    const QString url = "https://h/oss/x.png";
    const struct {
        const char* name;
        QString localPath;
        QString html;
        QString expected;
    } cases[] = {
        {"blank as %20 and as blank, any case",
         "/home/u/a b.png",
         R"(<img src="file:///home/u/a%20b.png"><img src="FILE:///home/u/a b.png"><img src="file:///tmp/o.png">)",
         R"(<img src="https://h/oss/x.png"><img src="https://h/oss/x.png"><img src="/tmp/o.png">)"},
        {"backslashes", "/home/u/a b.png", R"(<img src="\home\u\a b.png">)", R"(<img src="https://h/oss/x.png">)"},
        {"as the path module writes it", "/tmp/50% #1.png", "<img src=\"" + LocalPathToFileUrl("/tmp/50% #1.png") + "\">",
         R"(<img src="https://h/oss/x.png">)"},
        {"another file only loses its scheme", "/home/u/a.png", R"(<img src="file:///home/u/b.png">)",
         R"(<img src="/home/u/b.png">)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString html = c.html;
        ReplaceFileUrlInHtml(url, c.localPath, html);
        EXPECT_EQ(html, c.expected);
    }
}

TEST_F(AttachmentHelpersTest, FileNamesOfAddresses)
{
    const struct {
        QString text;
        QString name;
    } cases[] = {
        {"https://h/oss/a.png", "a.png"},
        {"https://h/oss/", ""},
        {"C:\\dir\\b.jpg", "b.jpg"},
        {"/tmp/x\\y.gif", "y.gif"},
        {"bare.png", "bare.png"},
    };
    // The name is whatever follows the last slash or backslash, either kind. A trailing slash
    // gives an empty name, and text without a separator is returned whole.
    for (const auto& c : cases)
        EXPECT_EQ(ExtractUrlFileName(c.text), c.name) << qPrintable(c.text);
}

TEST_F(AttachmentHelpersTest, Base64OfStreamsAndFiles)
{
    // 6145 bytes is 6144, a multiple of 3, plus one. So the whole encoding is 8192 characters and
    // then 4 more ending in "==".
    QByteArray bytes(6145, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 256);
    const struct {
        const char* name;
        qint64 count;
        qint64 start;
        QByteArray expected; // the slice that is encoded; empty: nothing written
    } cases[] = {
        {"whole", 0, 0, bytes},
        {"window", 7000, 5, bytes.mid(5, 7000)},
        {"count past the end", 10000, 6000, bytes.mid(6000)},
        {"negative count", -1, 6144, bytes.mid(6144)},
        {"start at the end", 1, 6145, {}},
        {"negative start", 1, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString out = "x";
        EncodeStreamBase64(bytes, out, c.count, c.start);
        // The encoding is appended to what the output already holds, so the leading "x" must
        // survive.
        EXPECT_EQ(out, "x" + QString::fromLatin1(c.expected.toBase64()));
    }
    QString whole;
    EncodeStreamBase64(bytes, whole, 0, 0);
    ASSERT_EQ(whole.size(), 8192 + 4);
    EXPECT_TRUE(whole.endsWith("=="));
    // The first 6144 bytes encode on their own to the first 8192 characters, so the one extra byte
    // only adds the final group.
    EXPECT_EQ(whole.left(8192), QString::fromLatin1(bytes.left(6144).toBase64()));

    // A file gives the same text as its bytes. An empty or missing file gives an empty string.
    EXPECT_EQ(FileToBase64(file("b.bin", bytes)), whole);
    EXPECT_EQ(FileToBase64(file("empty.bin", {})), "");
    EXPECT_EQ(FileToBase64(home.root() + "/missing.bin"), "");
}

} // namespace
