// The emoticon picker: the system page from the emoji folder, and the
// custom page against the local API server (uploads, removal, the rows).

#include "LocalApiTest.h"
#include "core/Gcommon.h"
#include "core/GeneralUtils.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/LibraryRows.h"
#include "dialogs/EmoticonFrm.h"
#include "net/GCommunication.h"
#include "RecordingMessageSink.h"
#include "TestEnv.h"
#include "AttachmentApi.h"
#include "DevServer.h"
#include "SessionApi.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using devserver::AttachmentStore;
using devserver::DevServer;
using devserver::Failure;
using devserver::FailureKind;
using devserver::RecordedRequest;
using devserver::SessionStore;

namespace {

// Checks TEmoticonFrm's two pages. SystemPicker points EmojiPath at a folder in a scratch home. It
// checks the missing and empty folder messages, the file order SystemEmoticonFiles gives, and that
// a click hands an absolute path and hides the picker. CustomPicker signs in against the local API
// server with attachment routes installed and an attachment table defined. It drives uploads
// through the chooseFiles hook and checks the requests, the limit of twenty, failures, clicks and
// deletion. kUploadRoute is the path every upload request is checked against.
const QString kUploadRoute = QStringLiteral("/api/upload/pcUploadFileByMultipart");

// A 64×64 image filled with one colour and encoded into memory. Different colours give different
// bytes, so an upload's data shows which file was sent.
QByteArray Picture(const char* format, QColor colour)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Direct children only, so each entry is one emoticon box, not the widgets inside a box.
QList<QWidget*> SystemBoxes(TEmoticonFrm& picker)
{
    return picker.systemList->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
}

class SystemPicker : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshSimPlatform();
        InitGlobalPaths(home.home());
        // The scale is fixed at 1 so that sizes do not depend on the machine.
        DpiScale = 1;
        // The folder name contains a space, so handed paths include one.
        EmojiPath = home.root() + QStringLiteral("/emoji dir");
    }
    void TearDown() override { DpiScale = 1; }
    ScopedTestHome home;
};

TEST_F(SystemPicker, MissingOrEmptyFolderShowsItsText)
{
    TEmoticonFrm picker;
    // Nothing exists at EmojiPath yet, so the missing-folder text shows.
    picker.setPage(0);
    EXPECT_TRUE(SystemBoxes(picker).isEmpty());
    EXPECT_EQ(picker.systemMessage->text(), QStringLiteral("表情文件夹丢失,请重装Velquora"));
    EXPECT_FALSE(picker.systemMessage->isHidden());
    // A directory named x.png and a text file: the folder now exists but holds no picture, so the
    // message changes to the missing-files text.
    ASSERT_TRUE(QDir().mkpath(EmojiPath + QStringLiteral("/x.png")));
    WriteTestFile(EmojiPath + QStringLiteral("/readme.txt"), "x");
    picker.setPage(0);
    EXPECT_EQ(picker.systemMessage->text(), QStringLiteral("表情文件丢失,请重装Velquora"));
    EXPECT_EQ(picker.systemMessage->font().pixelSize(), 13);
}

TEST_F(SystemPicker, PicturesInMaskOrderAndAClickHandsTheAbsolutePath)
{
    WriteTestFile(EmojiPath + QStringLiteral("/d.jpeg"), Picture("JPEG", Qt::red));
    WriteTestFile(EmojiPath + QStringLiteral("/c.jpg"), Picture("JPEG", Qt::red));
    WriteTestFile(EmojiPath + QStringLiteral("/a b.png"), Picture("PNG", Qt::red));
    WriteTestFile(EmojiPath + QStringLiteral("/z.gif"), Picture("GIF", Qt::red));
    WriteTestFile(EmojiPath + QStringLiteral("/broken.png"), "not a picture");
    WriteTestFile(EmojiPath + QStringLiteral("/note.txt"), "x");
    ASSERT_TRUE(QDir().mkpath(EmojiPath + QStringLiteral("/x.png")));
    const QStringList names = [&] {
        QStringList out;
        for (const QString& f : SystemEmoticonFiles(EmojiPath))
            out << QFileInfo(f).fileName();
        return out;
    }();
    // Extension order decides first (gif, png, jpg, jpeg), then names within an extension.
    // broken.png is listed although it does not decode, while the x.png directory and the text
    // file are not.
    EXPECT_EQ(names, (QStringList{"z.gif", "a b.png", "broken.png", "c.jpg", "d.jpeg"}));

    TEmoticonFrm picker;
    QStringList chosen;
    picker.SelEmoticonEvent = [&](const QString& path) { chosen << path; };
    picker.show();
    picker.setPage(0);
    const QList<QWidget*> boxes = SystemBoxes(picker);
    // One box for each listed file, broken.png included.
    ASSERT_EQ(boxes.size(), 5);
    // By the order above, boxes[1] is "a b.png".
    QTest::mouseClick(boxes[1], Qt::LeftButton);
    EXPECT_EQ(chosen, QStringList{EmojiPath + QStringLiteral("/a b.png")});
    EXPECT_FALSE(picker.isVisible());
}

TEST(SystemPickerGeometry, PictureShareAndMarginFollowTheScale)
{
    const struct {
        int width;
        float scale;
        int box, picture, margin;
    } cases[] = {
        {500, 1.0f, 45, 41, -6},   // 90 %
        {500, 1.5f, 45, 41, -6},
        {875, 1.75f, 82, 66, -10}, // 80 %
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        const SystemEmoticonGeometry g = SystemEmoticonGeometryFor(c.width, c.scale);
        EXPECT_EQ(g.box, c.box);
        EXPECT_EQ(g.picture, c.picture);
        EXPECT_EQ(g.topMargin, c.margin);
    }
}

// SetUp signs in, marks the user as a team member and gives cdsAttachment its columns. It then
// clears the recorded requests so sign-in traffic does not show up in uploads().
struct CustomPicker : LocalApiTest {
    QStringList chosen;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        AttachmentStore::install(server);
        DpiScale = 1;
        signIn();
        session.user.bTeam = true;
        ASSERT_TRUE(DefineFieldsFromSpec(dm.cdsAttachment, QString::fromLatin1(TAttachmentRow)));
        server.clearRequests();
    }

    // A local emoticon row with its file.
    void addLocalRow(const QString& id, const QString& originalName, bool withFile = true)
    {
        // The path is plain concatenation, so an originalName containing "../" points outside the
        // custom folder, which the hostile-row test relies on.
        const QString path = EmoticonCustomPath + QLatin1Char('/') + originalName;
        if (withFile)
            WriteTestFile(path, Picture("PNG", Qt::green));
        dm.cdsAttachment.Append();
        dm.cdsAttachment.FieldByName(QStringLiteral("attachmentId")).SetText(id);
        // The same type value the upload test expects in its fileType field.
        dm.cdsAttachment.FieldByName(QStringLiteral("type")).SetText(QStringLiteral("01E"));
        dm.cdsAttachment.FieldByName(QStringLiteral("name")).SetText(originalName);
        dm.cdsAttachment.FieldByName(QStringLiteral("originalName")).SetText(originalName);
        dm.cdsAttachment.FieldByName(QStringLiteral("LocalPath")).SetText(path);
        dm.cdsAttachment.Post();
    }
    QString chooseFile(const QString& name, const QByteArray& bytes)
    {
        // Chosen files sit under chosen/, apart from the custom folder that uploads copy into.
        const QString path = home.root() + QStringLiteral("/chosen/") + name;
        WriteTestFile(path, bytes);
        return path;
    }
    QList<RecordedRequest> uploads() { return server.requestsTo(kUploadRoute); }
};

TEST_F(CustomPicker, TwentyAtMost)
{
    // Nineteen rows, so choosing two files would make 21.
    for (int i = 1; i <= 19; ++i)
        addLocalRow(QString::number(1000 + i), QStringLiteral("e%1.png").arg(i));
    TEmoticonFrm picker;
    picker.setPage(1);
    ASSERT_EQ(picker.CountCustomEmoticons(), 19);
    const QString a = chooseFile(QStringLiteral("a.png"), Picture("PNG", Qt::red));
    const QString b = chooseFile(QStringLiteral("b.png"), Picture("PNG", Qt::blue));
    picker.chooseFiles = [&] { return QStringList{a, b}; };
    picker.AddCustomEmoticons();
    // The limit is checked on the whole selection: neither file is uploaded, and a single message
    // is shown.
    EXPECT_TRUE(uploads().isEmpty());
    ASSERT_EQ(sink.callCount(), 1);
    EXPECT_EQ(sink.calls().first().function, QStringLiteral("ShowMsg"));
    EXPECT_EQ(sink.calls().first().text, QStringLiteral("自定义表情个数最大20个"));

    // One more fits; it stays personal with the team library chosen.
    session.teamLibrary = true;
    picker.chooseFiles = [&] { return QStringList{a}; };
    picker.AddCustomEmoticons();
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].query, QStringLiteral("attachment=true&isEnterprise=false"));
    QStringList fields;
    for (const auto& part : sent[0].parts)
        if (part.fileName.isEmpty())
            fields << part.name + QLatin1Char('=') + QString::fromUtf8(part.data);
    // Four plain fields in order: a fileName of 32 hex digits plus the original extension, then
    // isEnterprise, attachment and fileType.
    ASSERT_EQ(fields.size(), 4);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^fileName=[0-9A-F]{32}\\.png$"), QRegularExpression::CaseInsensitiveOption)
                    .match(fields[0]).hasMatch()) << qPrintable(fields[0]);
    EXPECT_EQ(fields.mid(1), (QStringList{"isEnterprise=False", "attachment=True", "fileType=01E"}));
    EXPECT_EQ(AttachmentStore::attachments(server, QStringLiteral("demo")).size(), 1);
    // The accepted file brings both the count and the table to twenty.
    EXPECT_EQ(picker.CountCustomEmoticons(), 20);
    EXPECT_EQ(dm.cdsAttachment.RecordCount(), 20);
}

TEST_F(CustomPicker, AFailedUploadEndsTheRun)
{
    TEmoticonFrm picker;
    picker.setPage(1);
    const QString one = chooseFile(QStringLiteral("one.png"), Picture("PNG", Qt::red));
    // An empty file, which fails to upload.
    const QString two = chooseFile(QStringLiteral("two.png"), QByteArray());
    const QString three = chooseFile(QStringLiteral("three.png"), Picture("PNG", Qt::blue));
    picker.chooseFiles = [&] { return QStringList{one, two, three}; };
    picker.AddCustomEmoticons();
    // One request only: one.png was sent, the empty two.png never reached the server, and
    // three.png was not tried after the failure.
    ASSERT_EQ(uploads().size(), 1);
    EXPECT_EQ(uploads()[0].parts.last().fileName, QStringLiteral("one.png"));
    ASSERT_EQ(sink.callCount(), 1);
    EXPECT_EQ(sink.calls().first().title, QStringLiteral("添加自定义表情包失败 "));
    EXPECT_TRUE(sink.calls().first().text.contains(QStringLiteral("two.png")));
    EXPECT_EQ(picker.CountCustomEmoticons(), 1);

    // An account limit shows the server's words.
    sink.clear();
    // The server answers HTTP 200 but with success false; the text shown is the body's message,
    // and the title is not checked.
    Failure full;
    full.kind = FailureKind::Status;
    full.status = 200;
    full.body = R"({"code":"500","success":false,"errorCode":"file.upload.oss.capacity.fail","message":"空间已满"})";
    server.failNext(kUploadRoute, full);
    picker.chooseFiles = [&] { return QStringList{three, one}; };
    picker.AddCustomEmoticons();
    // One more request: three.png is refused and one.png is not tried, so the count stays at 1.
    EXPECT_EQ(uploads().size(), 2);
    ASSERT_EQ(sink.callCount(), 1);
    EXPECT_EQ(sink.calls().first().text, QStringLiteral("空间已满"));
    EXPECT_EQ(picker.CountCustomEmoticons(), 1);
}

TEST_F(CustomPicker, ANewFileUnderAUsedNameUploadsItsOwnBytes)
{
    TEmoticonFrm picker;
    picker.setPage(1);
    const QByteArray red = Picture("PNG", Qt::red);
    const QByteArray blue = Picture("PNG", Qt::blue);
    const QString first = chooseFile(QStringLiteral("same.png"), red);
    picker.chooseFiles = [&] { return QStringList{first}; };
    picker.AddCustomEmoticons();
    // Same file name, different folder and different bytes.
    const QString second = home.root() + QStringLiteral("/other/same.png");
    WriteTestFile(second, blue);
    picker.chooseFiles = [&] { return QStringList{second}; };
    picker.AddCustomEmoticons();
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 2);
    // The second upload carries the new bytes, and the last row's local copy holds them too, so
    // the earlier file under that name does not shadow it.
    EXPECT_EQ(sent[1].parts.last().data, blue);
    ASSERT_EQ(dm.cdsAttachment.RecordCount(), 2);
    dm.cdsAttachment.Last();
    EXPECT_EQ(ReadTestFile(dm.cdsAttachment.FieldByName(QStringLiteral("LocalPath")).AsString()), blue);
}

TEST_F(CustomPicker, DeleteClicksAndHostileRows)
{
    TEmoticonFrm picker;
    picker.setPage(1);
    const QString one = chooseFile(QStringLiteral("one.png"), Picture("PNG", Qt::red));
    picker.chooseFiles = [&] { return QStringList{one}; };
    picker.AddCustomEmoticons();
    ASSERT_EQ(picker.customTileIds().size(), 1);
    const QString id = picker.customTileIds().first();

    // A click hands the local copy; a row whose file is gone does nothing.
    addLocalRow(QStringLiteral("77"), QStringLiteral("gone.png"));
    // Row 78 names "../x.png" with no file inside the folder; a file is then written at the
    // escaped path.
    addLocalRow(QStringLiteral("78"), QStringLiteral("../x.png"), false);
    WriteTestFile(EmoticonCustomPath + QStringLiteral("/../x.png"), Picture("PNG", Qt::red));
    picker.setPage(1);
    // Only the uploaded tile and row 77 show. Row 78 is left out, although a file exists where its
    // path points.
    EXPECT_EQ(picker.customTileIds(), (QStringList{id, "77"}));
    QFile::remove(EmoticonCustomPath + QStringLiteral("/gone.png"));
    QStringList handed;
    picker.SelEmoticonEvent = [&](const QString& path) { handed << path; };
    // Row 77's file was removed after the page was built, so clicking it hands nothing.
    picker.CustomEmoticonClicked(QStringLiteral("77"));
    EXPECT_TRUE(handed.isEmpty());
    picker.CustomEmoticonClicked(id);
    ASSERT_EQ(handed.size(), 1);
    // The handed path lies inside the custom folder.
    EXPECT_TRUE(handed.first().startsWith(EmoticonCustomPath + QLatin1Char('/')));

    server.clearRequests();
    // Deletion sends exactly one request, to the remove route. Afterwards the server holds no
    // attachment for the user and the tile is gone.
    picker.DeleteCustomEmoticon(id);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().path, QStringLiteral("/api/attachment/remove"));
    EXPECT_TRUE(AttachmentStore::attachments(server, QStringLiteral("demo")).isEmpty());
    EXPECT_FALSE(picker.customTileIds().contains(id));
}

} // namespace
