// Library export and import against the local API server: the row checks,
// the import of sheets and packages, hostile packages, and packages that
// go out and come back.

#include "LocalApiTest.h"
#include "core/FilePaths.h"
#include "core/Gcommon.h"
#include "core/IniFile.h"
#include "core/Logger.h"
#include "core/TextHelpers.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/LibraryRows.h"
#include "data/SpreadsheetReader.h"
#include "data/XlsWriter.h"
#include "data/ZipArchive.h"
#include "html/ContentEncoding.h"
#include "net/GCommunication.h"
#include "net/LibraryLoad.h"
#include "net/LibraryPackages.h"
#include "AttachmentApi.h"
#include "DevServer.h"
#include "FifoSwap.h"
#include "LibraryApi.h"
#include "RecordingMessageSink.h"
#include "SessionApi.h"
#include "TestEnv.h"
#include "UpdatePackages.h"

#include <QDir>
#include <QTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using devserver::AttachmentStore;
using devserver::DevServer;
using devserver::LibraryContent;
using devserver::LibraryStore;
using devserver::RecordedRequest;
using devserver::SessionStore;

namespace {

const QString kFormatError = QStringLiteral("文件格式不正确或文件错误，不能导入!\r\n");

QString cjk(int n)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += QChar(0x4E00 + i % 300);
    return s;
}

QList<SheetRow> sheet(const QList<QStringList>& dataRows)
{
    QList<SheetRow> rows{{1, {"页签", "文件夹", "标签名称", "标签颜色", "话术内容"}}};
    int n = 2;
    for (const QStringList& r : dataRows)
        rows.append({n++, r});
    return rows;
}

// --- The check pass ------------------------------------------------------------

TEST(ImportCheck, RowRulesTable)
{
    struct Case {
        const char* what;
        QStringList row;
        QString error; // "" when the row passes
        int color = 1;
    };
    const QList<Case> cases{
        {"plate of 8", {"一二三四五六七八", "f", "", "", "t"}, ""},
        {"plate of 9", {"一二三四五六七八九", "f", "", "", "t"}, "第2行 页签名称长度不能超过8，请修改后再上传!"},
        {"plate with a disallowed character", {"a/b", "f", "", "", "t"}, "第2行 页签名称 请使用中文，字母，数字，_，#，-，~ 填写!"},
        {"plate empty", {"", "f", "l", "", "t"}, "第2行 页签名称不能为空，请修改后再上传!"},
        {"plate of blanks", {"  ", "f", "", "", "t"}, "第2行 页签名称不能为空，请修改后再上传!"},
        {"plate with # - . _ ~ and blank", {"a#-._~ 1", "f", "", "", "t"}, ""},
        {"folder of 20", {"p", cjk(20), "", "", "t"}, ""},
        {"folder of 21", {"p", cjk(21), "", "", "t"}, "第2行 文件夹名称不能超过20个字，请修改后再上传!"},
        {"folder disallowed", {"p", "a|b", "", "", "t"}, "第2行 文件夹名称 请使用中文，字母，数字，_，#，-，~ 填写!"},
        {"folder empty", {"p", "", "", "", "t"}, "第2行 文件夹名称不能为空，请修改后再上传!"},
        {"label of 20", {"p", "f", cjk(20), "", "t"}, ""},
        {"label of 21", {"p", "f", cjk(21), "", "t"}, "第2行 标签名称长度不能超过20，请修改后再上传!"},
        {"label with any character", {"p", "f", "say \"hi\"/\\", "", "t"}, ""},
        {"text of 1000", {"p", "f", "", "", cjk(1000)}, ""},
        {"text of 1001", {"p", "f", "", "", cjk(1001)}, "第2行 话术内容超过500个字数，请精简后再上传!"},
        {"text empty", {"p", "f", "", "", " "}, "第2行 话术内容不能为空，请修改后再上传!"},
        {"colour 0", {"p", "f", "", "0", "t"}, "", 1},
        {"colour 8", {"p", "f", "", "8", "t"}, "", 1},
        {"colour x", {"p", "f", "", "x", "t"}, "", 1},
        {"colour 3", {"p", "f", "", "3", "t"}, "", 3},
        {"colour 7", {"p", "f", "", "7", "t"}, "", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QList<SheetRow> rows = sheet({c.row});
        const ImportCheck check = CheckImportRows(rows, QString());
        EXPECT_EQ(check.errors, c.error);
        if (c.error.isEmpty()) {
            ASSERT_EQ(check.rows.size(), 1);
            const ImportRow row = ImportRowOf(rows.value(check.rows[0]));
            EXPECT_EQ(row.color, c.color);
            EXPECT_EQ(row.label, c.row[2]);
        } else {
            EXPECT_TRUE(check.rows.isEmpty());
        }
    }
}

TEST(ImportCheck, AllFaultsAreListedByRowAndEmptyRowsSkipped)
{
    const ImportCheck check = CheckImportRows(
        sheet({{"ok", "f", "", "", "t"}, {}, {"", "", "", "", ""}, {"一二三四五六七八九", "", "", "", ""}}), QString());
    EXPECT_EQ(check.errors, QStringLiteral("第5行 页签名称长度不能超过8，请修改后再上传!\r\n"
                                           "第5行 文件夹名称不能为空，请修改后再上传!\r\n"
                                           "第5行 话术内容不能为空，请修改后再上传!"));
    EXPECT_TRUE(check.rows.isEmpty());
}

TEST(ImportCheck, HtmlFileRefsAreTheFileSourcesInOrder)
{
    const QString html = QStringLiteral(
        R"(<P>a<IMG src="file:///t/a%20b.png" width=3><img SRC='https://x/y.png'><VIDEO src="FILE:///t/v.mp4"></VIDEO>)"
        R"(<IMG src="file:///t/a%20b.png"></P>)");
    EXPECT_EQ(ExtractHtmlFileRefs(html), (QStringList{"file:///t/a%20b.png", "FILE:///t/v.mp4", "file:///t/a%20b.png"}));
}

// --- Against the server --------------------------------------------------------

struct LibraryPackagesTest : LocalApiTest {
    QTemporaryDir files;
    LibraryPackageUi ui;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        LibraryStore::install(server);
        AttachmentStore::install(server);
        LibraryStore::clearLibrary(server, QStringLiteral("demo"));
        LibraryStore::clearLibrary(server, LibraryStore::kTeamStore);
        QDir().mkpath(TmpPath);
        signIn();
        sink.answer = true;
    }

    void reload()
    {
        ASSERT_TRUE(LoadChatDataSet(dm.cdsPlate, dm.cdsfolder, dm.cdsContent, false, dm.cdsAttachment, dm.cdsfast));
        GetAllchatContent(dm.cdsContent, false);
    }

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = files.path() + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }

    QString csv(const QList<QStringList>& dataRows)
    {
        QByteArray bytes = "页签,文件夹,标签名称,标签颜色,话术内容\r\n";
        for (const QStringList& r : dataRows) {
            QStringList quoted;
            for (QString cell : r)
                quoted << QLatin1Char('"') + cell.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
            bytes += quoted.join(QLatin1Char(',')).toUtf8() + "\r\n";
        }
        return write(QStringLiteral("in.csv"), bytes);
    }

    // The bodies of the writes to `route`, as JSON objects, in order.
    QList<QJsonObject> bodies(const char* route) const
    {
        QList<QJsonObject> out;
        for (const RecordedRequest& r : server.requestsTo(QStringLiteral("/api/chat/") + QLatin1String(route)))
            out << QJsonDocument::fromJson(r.body).object();
        return out;
    }
    int writes() const
    {
        int n = 0;
        for (const RecordedRequest& r : server.requests())
            if (r.method == QLatin1String("POST") && r.path.contains(QLatin1String("/chat/add")))
                ++n;
        return n;
    }

    // Waits until the operation logs the routines post to a worker reached
    // the server and were answered (the worker reads the session while it
    // sends), and gives their types in order.
    QStringList awaitLogs(int count)
    {
        QStringList types;
        for (int i = 0; i < 400; ++i) {
            types.clear();
            int answered = 0;
            for (const RecordedRequest& r : server.requestsTo(QStringLiteral("/api/chat/operateLog"))) {
                types << QJsonDocument::fromJson(r.body).object().value("type").toString();
                answered += r.status != 0;
            }
            if (answered >= count)
                break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 25);
            QThread::msleep(25);
        }
        QThread::msleep(100);
        return types;
    }

    QStringList messages() const
    {
        QStringList out;
        for (const auto& c : sink.calls())
            out << c.text;
        return out;
    }

    // No working folder is left below TmpPath.
    QStringList tmpFolders() const { return QDir(TmpPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
};

TEST_F(LibraryPackagesTest, SheetRowsBecomePlatesFoldersAndRepliesRenamedWhenTaken)
{
    ASSERT_TRUE(LibraryStore::addPlate(server, "demo", "p1", "售后", 1));
    ASSERT_TRUE(LibraryStore::addPlate(server, "demo", "p2", "售后1", 2));
    reload();
    sink.queueAnswers({true});
    const QString file = csv({{"售后", "退货", "say \"hi\"", "3", "one"},
                              {"售前", "问候", "", "9", "two"},
                              {"售后", "退货", "", "", "three"},
                              {"售后", "换货", "", "", "four"}});
    ImportLibraryFile(file, ui);
    EXPECT_EQ(awaitLogs(1), QStringList{"4"});

    const auto plates = bodies("addPlateInfo");
    ASSERT_EQ(plates.size(), 2);
    EXPECT_EQ(plates[0]["name"].toString(), QStringLiteral("售后2"));
    EXPECT_EQ(plates[1]["name"].toString(), QStringLiteral("售前"));
    const auto folders = bodies("addFolderInfo");
    ASSERT_EQ(folders.size(), 3);
    EXPECT_EQ(folders[0]["folderName"].toString(), QStringLiteral("退货"));
    EXPECT_EQ(folders[2]["folderName"].toString(), QStringLiteral("换货"));
    EXPECT_EQ(folders[2]["fPlateName"].toString(), QStringLiteral("售后2"));
    EXPECT_EQ(folders[2]["fPlateNo"].toString(), folders[0]["fPlateNo"].toString());
    const auto replies = bodies("addChatContent");
    ASSERT_EQ(replies.size(), 4);
    EXPECT_EQ(replies[0]["labelName"].toString(), QStringLiteral("say \"hi\""));
    EXPECT_EQ(replies[0]["color"].toString(), QStringLiteral("3"));
    EXPECT_EQ(replies[1]["color"].toString(), QStringLiteral("1"));
    EXPECT_EQ(replies[2]["cFolderNo"].toString(), replies[0]["cFolderNo"].toString());
    EXPECT_EQ(DecodeBase64Text(replies[2]["content"].toString()), QStringLiteral("three"));
    EXPECT_EQ(LibraryStore::count(server, "contents", "demo"), 4);
    ASSERT_GE(sink.calls().size(), 2);
    EXPECT_EQ(sink.calls()[0].text, QStringLiteral("页签名称[售后]已经存在，页签名称将改为[售后2],是否继续导入?"));
    EXPECT_EQ(sink.calls().last().text, QStringLiteral("导入成功!"));
    EXPECT_EQ(dm.cdsContent.RecordCount(), 4);
}

TEST_F(LibraryPackagesTest, CancelAtTheRenameQuestionStopsAndKeepsWhatWasCreated)
{
    ASSERT_TRUE(LibraryStore::addPlate(server, "demo", "p1", "售后", 1));
    reload();
    sink.queueAnswers({false});
    ImportLibraryFile(csv({{"售前", "a", "", "", "one"}, {"售后", "b", "", "", "two"}, {"售前", "a", "", "", "x"}}), ui);
    EXPECT_EQ(awaitLogs(1), QStringList{"4"});
    EXPECT_EQ(bodies("addPlateInfo").size(), 1);
    EXPECT_EQ(bodies("addChatContent").size(), 1);
    EXPECT_EQ(LibraryStore::count(server, "plates", "demo"), 2);
    // Stopped early: no success message, and not "failed" either.
    EXPECT_FALSE(messages().contains(QStringLiteral("导入成功!")));
    EXPECT_FALSE(messages().contains(QStringLiteral("导入失败!")));
}

TEST_F(LibraryPackagesTest, FaultyRowsSendNothingAndTheListIsCut)
{
    reload();
    QList<QStringList> rows;
    for (int i = 0; i < 40; ++i)
        rows.append({"一二三四五六七八九", "f", "", "", "t"});
    rows.append({"ok", "f", "", "", "t"});
    ImportLibraryFile(csv(rows), ui);
    EXPECT_EQ(writes(), 0);
    ASSERT_EQ(sink.calls().size(), 2);
    EXPECT_EQ(sink.calls()[0].text.size(), 1003);
    EXPECT_TRUE(sink.calls()[0].text.startsWith(QStringLiteral("第2行 页签名称长度不能超过8")));
    EXPECT_TRUE(sink.calls()[0].text.endsWith(QStringLiteral("...")));
    EXPECT_EQ(sink.calls()[1].text, QStringLiteral("导入失败!"));
}

TEST_F(LibraryPackagesTest, AnUnreadableSheetShowsOnlyTheFormatErrorWithTheReadersMessage)
{
    reload();
    const QList<QPair<QString, QByteArray>> cases{
        {QStringLiteral("text.xls"), "页签,文件夹\n"},
        {QStringLiteral("quote.csv"), "页签,文件夹\n\"a,b\n"},
        {QStringLiteral("empty.xlsx"), ""},
        {QStringLiteral("notes.txt"), "x"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(qPrintable(name));
        sink.clear();
        ImportLibraryFile(write(name, bytes), ui);
        ASSERT_EQ(sink.callCount(), 1);
        if (name.endsWith(QLatin1String(".txt"))) {
            EXPECT_EQ(sink.calls()[0].text, QStringLiteral("请选择正确文件导入!"));
        } else {
            EXPECT_TRUE(sink.calls()[0].text.startsWith(kFormatError));
            EXPECT_GT(sink.calls()[0].text.size(), kFormatError.size());
        }
    }
    EXPECT_EQ(writes(), 0);
}

// A refused sheet's detail goes to the log with the file quoted only in
// part: a relationship naming a part of 31.5 million characters once wrote
// 31.5 MB to the log at each try.
TEST_F(LibraryPackagesTest, ARefusedSheetWritesAShortLineToTheLog)
{
    const QString logFolder = files.path() + QStringLiteral("/Log/");
    TLogger logger(logFolder);
    logger.SetEnabled(true);
    AppLogger = &logger;
    const std::unique_ptr<TLogger*, void (*)(TLogger**)> unset(&AppLogger, [](TLogger** p) { *p = nullptr; });
    const QString path = files.path() + QStringLiteral("/name.xlsx");
    ASSERT_TRUE(WriteLongPartNameWorkbook(path));
    reload();
    ImportLibraryFile(path, ui);
    ASSERT_EQ(sink.callCount(), 1);
    EXPECT_TRUE(sink.calls()[0].text.startsWith(kFormatError));
    qint64 logged = 0;
    for (const QFileInfo& file : QDir(logFolder).entryInfoList(QDir::Files))
        logged += file.size();
    EXPECT_GT(logged, 0);
    EXPECT_LT(logged, 4096);
    EXPECT_EQ(writes(), 0);
}

TEST_F(LibraryPackagesTest, ARefusedPlateStopsTheImport)
{
    reload();
    devserver::Failure refuse;
    refuse.kind = devserver::FailureKind::SuccessFalse;
    refuse.message = QStringLiteral("拒绝");
    server.failNext(QStringLiteral("/api/chat/addPlateInfo"), refuse);
    ImportLibraryFile(csv({{"甲", "a", "", "", "one"}, {"乙", "b", "", "", "two"}}), ui);
    EXPECT_EQ(bodies("addPlateInfo").size(), 1);
    EXPECT_EQ(bodies("addFolderInfo").size(), 0);
    EXPECT_EQ(bodies("addChatContent").size(), 0);
}

TEST_F(LibraryPackagesTest, TheLibraryStaysTheOneOfTheStartWhenTheUserSwitches)
{
    reload();
    int steps = 0;
    ui.step = [&](int) {
        if (++steps == 2)
            session.teamLibrary = true; // the user clicks the team library between rows
    };
    ImportLibraryFile(csv({{"甲", "a", "", "", "one"}, {"甲", "a", "", "", "two"}, {"乙", "b", "", "", "three"}}), ui);
    EXPECT_EQ(awaitLogs(1), QStringList{"4"});
    EXPECT_EQ(LibraryStore::count(server, "contents", "demo"), 3);
    EXPECT_EQ(LibraryStore::count(server, "plates", LibraryStore::kTeamStore), 0);
    for (const RecordedRequest& r : server.requests())
        EXPECT_FALSE(r.path.contains(QLatin1String("enterprise"))) << qPrintable(r.path);
    EXPECT_TRUE(session.teamLibrary); // the user's choice is kept
}

// --- Hostile packages ------------------------------------------------------------

TEST_F(LibraryPackagesTest, HostilePackagesAreRefusedAndLeaveNothingBehind)
{
    reload();
    struct Case {
        const char* what;
        const char* name;
        QList<PackageEntry> entries;
        QString message; // "" : nothing shown at all
    };
    const QByteArray garbage("VQMT\x00\x01garbage", 14);
    const QList<Case> cases{
        {"parent segment", "a.zip", {{"../evil", "x"}}, kFormatError},
        {"absolute path", "a.data", {{"/abs", "x"}}, kFormatError},
        {"drive letter", "a.zip", {{"C:\\x", "x"}}, kFormatError},
        {"backslash climb", "a.zip", {{"a\\..\\..\\x", "x"}}, kFormatError},
        {"link", "a.data", {{"Plate.dat", "/etc/passwd", false, S_IFLNK | 0777}}, kFormatError},
        {".dat with foreign bytes", "a.data",
         {{"Plate.dat", garbage}, {"Folder.dat", garbage}, {"Content.dat", garbage}}, kFormatError},
        {"no Content.dat: nothing, silently", "a.data", {{"Plate.dat", "x"}, {"Folder.dat", "x"}}, ""},
        {"no workbook", "a.zip", {{"other.xls", "x"}}, QStringLiteral("导入失败!")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.clear();
        QTemporaryDir sandbox;
        const QString package = sandbox.path() + QLatin1Char('/') + QLatin1String(c.name);
        ASSERT_TRUE(WriteUpdatePackage(package, c.entries));
        ImportLibraryFile(package, ui);
        EXPECT_EQ(writes(), 0);
        EXPECT_TRUE(tmpFolders().isEmpty()) << qPrintable(tmpFolders().join(","));
        EXPECT_FALSE(QFileInfo::exists(TmpPath + QStringLiteral("/../evil")));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs")));
        if (c.message.isEmpty()) {
            EXPECT_EQ(sink.callCount(), 0);
        } else {
            ASSERT_EQ(sink.callCount(), 1);
            EXPECT_TRUE(sink.calls()[0].text.startsWith(c.message)) << qPrintable(sink.calls()[0].text);
        }
    }
}

TEST_F(LibraryPackagesTest, ATruncatedOrHugePackageIsRefused)
{
    reload();
    const QString truncated = write(QStringLiteral("t.zip"), QByteArray());
    ASSERT_TRUE(WriteUpdatePackage(truncated, {{"Velquora_Data.xls", QByteArray(9000, 'x')}}));
    QFile f(truncated);
    ASSERT_TRUE(f.resize(f.size() - 40));
    const QString many = write(QStringLiteral("m.zip"), QByteArray());
    QList<PackageEntry> entries;
    for (int i = 0; i < 30000; ++i)
        entries.append({QStringLiteral("pic/%1.png").arg(i), "x"});
    ASSERT_TRUE(WriteUpdatePackage(many, entries));
    for (const QString& package : {truncated, many}) {
        sink.clear();
        ImportLibraryFile(package, ui);
        ASSERT_EQ(sink.callCount(), 1);
        EXPECT_TRUE(sink.calls()[0].text.startsWith(kFormatError));
        EXPECT_TRUE(tmpFolders().isEmpty());
    }
    EXPECT_EQ(writes(), 0);
}

// --- Round trips -------------------------------------------------------------------

struct RoundTripTest : LibraryPackagesTest {
    QString plateNo = QStringLiteral("p9");
    QString picA, picB, outside;

    // A plate of 2 folders and 3 replies: one picture used twice, one in a
    // folder with a blank, one file outside tmp.
    void seed()
    {
        QDir().mkpath(TmpPath + QStringLiteral("/my pics"));
        picA = TmpPath + QStringLiteral("/a.png");
        picB = TmpPath + QStringLiteral("/my pics/b.png");
        outside = home.home() + QStringLiteral("/secret.png");
        for (const QString& p : {picA, picB, outside}) {
            QFile f(p);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + p.toUtf8());
        }
        ASSERT_TRUE(LibraryStore::addPlate(server, "demo", plateNo, "售后", 1));
        ASSERT_TRUE(LibraryStore::addFolder(server, "demo", "f1", plateNo, "退货", 1));
        ASSERT_TRUE(LibraryStore::addFolder(server, "demo", "f2", plateNo, "问候", 2));
        auto reply = [&](const char* no, const char* folder, int sort, const QString& html, const QString& path) {
            LibraryContent c;
            c.contentNo = QLatin1String(no);
            c.folderNo = QLatin1String(folder);
            c.labelName = QStringLiteral("标签") + QLatin1String(no);
            c.color = QStringLiteral("2");
            c.sort = sort;
            c.content = QStringLiteral("text ") + QLatin1String(no);
            c.contentHtml = html;
            c.contentPath = path;
            ASSERT_TRUE(LibraryStore::addContent(server, "demo", c));
        };
        const QString urlA = LocalPathToFileUrl(picA), urlB = LocalPathToFileUrl(picB);
        reply("c1", "f1", 1,
              QStringLiteral("<P>two<IMG src=\"%1\"><IMG src=\"%1\"></P>").arg(urlA), QStringLiteral("two,<%1>,<%1>").arg(picA));
        reply("c2", "f1", 2, QStringLiteral("<P>blank<IMG src=\"%1\"></P>").arg(urlB), QStringLiteral("blank,<%1>").arg(picB));
        reply("c3", "f2", 1, QStringLiteral("<P>out<IMG src=\"%1\"></P>").arg(LocalPathToFileUrl(outside)),
              QStringLiteral("out,<%1>").arg(outside));
        reload();
    }
};

TEST_F(RoundTripTest, DataPackageGoesOutAndComesBackWithUploadedPictures)
{
    seed();
    const QString target = files.path() + QStringLiteral("/out.data");
    QString proposed;
    ASSERT_TRUE(ExportDataPackage(plateNo, [&](const QString& name) {
        proposed = name;
        return target;
    }));
    EXPECT_EQ(proposed, QStringLiteral("售后"));
    EXPECT_TRUE(tmpFolders().contains(QStringLiteral("my pics")));
    EXPECT_EQ(tmpFolders().size(), 1); // the working folder is gone

    // The package: three tables, a copy per packaged reference, not the
    // outside file; markers in the HTML.
    const QString back = files.path() + QStringLiteral("/back");
    QDir().mkpath(back);
    QString why;
    QList<ZipEntryInfo> entries;
    ASSERT_TRUE(UnpackZip(target, back, ZipLimits{}, why, &entries)) << qPrintable(why);
    QStringList names;
    for (const ZipEntryInfo& e : entries)
        if (!e.folder)
            names << e.rel;
    EXPECT_TRUE(names.contains("Plate.dat") && names.contains("Folder.dat") && names.contains("Content.dat"));
    EXPECT_EQ(QDir(back + "/pic").entryList(QDir::Files).size(), 3);
    MemTable contents;
    ASSERT_TRUE(contents.LoadFromFile(back + "/Content.dat"));
    contents.SetPrimaryIndex("cSort");
    ASSERT_EQ(contents.RecordCount(), 3);
    contents.Locate("contentNo", "c1");
    const QString html1 = contents.FieldByName("contentHtml").AsString();
    EXPECT_EQ(html1.count(QStringLiteral("file:///:relativePath")), 2);
    EXPECT_FALSE(html1.contains(picA));
    // A file outside tmp is not packed, and no local path goes out: only
    // its name, as a marker.
    contents.Locate("contentNo", "c3");
    const QString html3 = contents.FieldByName("contentHtml").AsString();
    EXPECT_FALSE(html3.contains(home.home())) << qPrintable(html3);
    EXPECT_TRUE(html3.contains(QStringLiteral("file:///:relativePathsecret.png"))) << qPrintable(html3);

    // Back in: a new plate "售后1", the same order, pictures uploaded.
    EXPECT_EQ(awaitLogs(1), QStringList{"3"});
    server.clearRequests();
    sink.clear();
    ImportLibraryFile(target, ui);
    const auto plates = bodies("addPlateInfo");
    ASSERT_EQ(plates.size(), 1);
    EXPECT_EQ(plates[0]["name"].toString(), QStringLiteral("售后1"));
    const auto folders = bodies("addFolderInfo");
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(folders[0]["folderName"].toString(), QStringLiteral("退货"));
    EXPECT_EQ(folders[1]["folderName"].toString(), QStringLiteral("问候"));
    const auto replies = bodies("addChatContent");
    ASSERT_EQ(replies.size(), 3);
    QStringList labels;
    for (const QJsonObject& r : replies)
        labels << r["labelName"].toString();
    EXPECT_EQ(labels, (QStringList{"标签c1", "标签c2", "标签c3"}));
    EXPECT_EQ(server.requestsTo("/api/upload/pcUploadFileByMultipart").size(), 3);
    for (int i = 0; i < 2; ++i) {
        const QString html = DecodeBase64Text(replies[i]["contentHtml"].toString());
        EXPECT_FALSE(html.contains(QLatin1String("file:"), Qt::CaseInsensitive)) << qPrintable(html);
        EXPECT_TRUE(html.contains(server.origin() + QStringLiteral("/oss/"))) << qPrintable(html);
        EXPECT_EQ(DecodeBase64Text(replies[i]["contentPath"].toString()), QString());
        // A copy of each uploaded picture under its uploaded name in tmp.
        static const QRegularExpression address(QStringLiteral("/oss/([0-9A-Fa-f]{32}\\.png)"));
        auto it = address.globalMatch(html);
        int copies = 0;
        while (it.hasNext()) {
            EXPECT_TRUE(QFileInfo(TmpPath + QLatin1Char('/') + it.next().captured(1)).isFile());
            ++copies;
        }
        EXPECT_GE(copies, 1);
    }
    EXPECT_EQ(AttachmentStore::usedBytes(server, "demo") > 0, true);
    EXPECT_TRUE(tmpFolders().size() == 1);
}

TEST_F(RoundTripTest, UploadFaultsOfADataPackage)
{
    seed();
    const QString target = files.path() + QStringLiteral("/out.data");
    ASSERT_TRUE(ExportDataPackage(plateNo, [&](const QString&) { return target; }));
    awaitLogs(1);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int replies;
    };
    const QList<Case> cases{
        {"capacity refused: nothing written", [&] { AttachmentStore::setQuota(server, "demo", 1); }, 0},
        {"file.size.max: the import stops at the first picture",
         [&] {
             AttachmentStore::setQuota(server, "demo", AttachmentStore::kDefaultQuotaBytes);
             AttachmentStore::setMaxFileBytes(server, "demo", 1);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        server.clearRequests();
        sink.answer = true;
        ImportLibraryFile(target, ui);
        EXPECT_EQ(bodies("addChatContent").size(), c.replies);
        EXPECT_EQ(tmpFolders().size(), 1);
    }
}

TEST_F(RoundTripTest, SpreadsheetPackageKeepsTheChosenOrderAndImportsBack)
{
    seed();
    ASSERT_TRUE(LibraryStore::addPlate(server, "demo", "p8", "售前", 2));
    ASSERT_TRUE(LibraryStore::addFolder(server, "demo", "f8", "p8", "问候", 1));
    LibraryContent c;
    c.contentNo = "c8";
    c.folderNo = "f8";
    c.labelName = "您好";
    c.color = "5";
    c.sort = 1;
    c.content = "hello";
    c.contentHtml = "<P>hello</P>";
    ASSERT_TRUE(LibraryStore::addContent(server, "demo", c));
    reload();
    const QString target = files.path() + QStringLiteral("/out.zip");
    EXPECT_EQ(CountExportContents({"p8", plateNo}), 4);
    ASSERT_TRUE(ExportSpreadsheetPackage({"p8", plateNo}, target));
    EXPECT_TRUE(messages().contains(QStringLiteral("导出文件\r\n%1\r\n成功!").arg(target)));

    const QString back = files.path() + QStringLiteral("/back");
    QDir().mkpath(back);
    QString why;
    ASSERT_TRUE(UnpackZip(target, back, ZipLimits{}, why)) << qPrintable(why);
    QList<SheetRow> rows;
    ASSERT_TRUE(ReadSpreadsheet(back + "/Velquora_Data.xls", rows, why)) << qPrintable(why);
    QStringList plates;
    for (const SheetRow& r : rows)
        plates << r.cells.value(0);
    EXPECT_EQ(plates, (QStringList{"页签", "售前", "售后", "售后", "售后"}));
    EXPECT_EQ(rows[1].cells, (QStringList{"售前", "问候", "您好", "5", "<P>hello</P>"}));
    EXPECT_EQ(QDir(back + "/pic").entryList(QDir::Files).size(), 3);

    // Imported back as new plates with the same rows.
    EXPECT_EQ(awaitLogs(1), QStringList{"3"});
    server.clearRequests();
    sink.clear();
    sink.answer = true;
    ImportLibraryFile(target, ui);
    const auto replies = bodies("addChatContent");
    ASSERT_EQ(replies.size(), 4);
    EXPECT_EQ(replies[0]["cPlateName"].toString(), QStringLiteral("售前1"));
    EXPECT_EQ(replies[0]["labelName"].toString(), QStringLiteral("您好"));
    EXPECT_EQ(replies[0]["color"].toString(), QStringLiteral("5"));
    EXPECT_EQ(replies[1]["cPlateName"].toString(), QStringLiteral("售后1"));
    EXPECT_EQ(replies[3]["cFolderName"].toString(), QStringLiteral("问候"));
    EXPECT_EQ(server.requestsTo("/api/upload/pcUploadFileByMultipart").size(), 3);
    EXPECT_TRUE(DecodeBase64Text(replies[1]["contentHtml"].toString()).contains(server.origin() + "/oss/"));
    EXPECT_EQ(sink.calls().last().text, QStringLiteral("导入成功!"));
    EXPECT_EQ(tmpFolders().size(), 1);
    EXPECT_EQ(awaitLogs(1), QStringList{"4"});
}

TEST_F(LibraryPackagesTest, TheTemplateDownloads)
{
    QByteArray bytes;
    ASSERT_TRUE(XlsWriter::Build({{"页签", "文件夹", "标签名称", "标签颜色", "话术内容"}}, bytes));
    // The server program serves the same workbook.
    EXPECT_EQ(LibraryStore::demoImportTemplate(), bytes);
    const QString target = files.path() + QStringLiteral("/t.xls");
    DownloadImportTemplate(target);
    ASSERT_EQ(sink.callCount(), 1);
    EXPECT_EQ(sink.calls()[0].text, QStringLiteral("正在下载模板 失败！"));
    EXPECT_FALSE(QFileInfo::exists(target));

    ASSERT_TRUE(LibraryStore::setImportTemplate(server, bytes));
    sink.clear();
    DownloadImportTemplate(target);
    ASSERT_EQ(sink.callCount(), 1);
    EXPECT_EQ(sink.calls()[0].text, QStringLiteral("下载成功！"));
    QList<SheetRow> rows;
    QString why;
    ASSERT_TRUE(ReadSpreadsheet(target, rows, why)) << qPrintable(why);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].cells, (QStringList{"页签", "文件夹", "标签名称", "标签颜色", "话术内容"}));
}

// Issue: a reply longer than 8,188 characters came back from the .xls cut,
// and a picture whose local name has a query string was left out of the
// package with its absolute local path in the cell. Replies of 20,000
// characters of HTML with such pictures go out and come back whole, every
// picture uploaded; an independent reader (python3-xlrd) reads the
// workbook as ours does.
TEST_F(RoundTripTest, LongRepliesAndPicturesWithQueryStringsComeBackWhole)
{
    const QStringList names{QStringLiteral("banner.png?v=2&size=small"), QStringLiteral("logo.png?x=1")};
    QStringList urls;
    for (const QString& name : names) {
        QFile f(TmpPath + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + name.toUtf8());
        urls << QString(LocalPathToFileUrl(f.fileName())).replace(QLatin1Char('&'), QLatin1String("&amp;"));
    }
    ASSERT_TRUE(LibraryStore::addPlate(server, "demo", plateNo, "长话术", 1));
    ASSERT_TRUE(LibraryStore::addFolder(server, "demo", "f1", plateNo, "长", 1));
    // Long HTML as a reply keeps it: 900 characters of text and pictures
    // whose attributes are long, the display text under the limit.
    QStringList words, alts;
    for (int r = 0; r < 2; ++r) {
        QString text, alt;
        for (int i = 0; i < 900; ++i)
            text += QChar(0x4E00 + (i * 7 + r) % 900);
        for (int i = 0; i < 9600; ++i)
            alt += QChar('a' + (i * 13 + r) % 26);
        const QString html = QStringLiteral("<P>%1</P><IMG alt=\"%2\" src=\"%3\"><IMG src=\"%4\" alt=\"%2\">")
                                 .arg(text, alt, urls[r], urls[1 - r]);
        ASSERT_GE(html.size(), 20000);
        words << text;
        alts << alt;
        LibraryContent c;
        c.contentNo = QStringLiteral("L%1").arg(r);
        c.folderNo = QStringLiteral("f1");
        c.labelName = QStringLiteral("长%1").arg(r);
        c.color = QStringLiteral("3");
        c.sort = r + 1;
        c.content = text;
        c.contentHtml = html;
        ASSERT_TRUE(LibraryStore::addContent(server, "demo", c));
    }
    reload();
    // The library's copies of the pictures keep their names, query strings and all.

    const QString target = files.path() + QStringLiteral("/long.zip");
    ASSERT_TRUE(ExportSpreadsheetPackage({plateNo}, target));
    const QString back = files.path() + QStringLiteral("/back");
    QDir().mkpath(back);
    QString why;
    ASSERT_TRUE(UnpackZip(target, back, ZipLimits{}, why)) << qPrintable(why);
    EXPECT_EQ(QDir(back + "/pic").entryList(QDir::Files).size(), 4);
    const QString workbook = back + QStringLiteral("/Velquora_Data.xls");
    QList<SheetRow> rows;
    ASSERT_TRUE(ReadSpreadsheet(workbook, rows, why)) << qPrintable(why);
    ASSERT_EQ(rows.size(), 3);
    for (int r = 1; r <= 2; ++r) {
        const QString cell = rows[r].cells.value(4);
        EXPECT_GE(cell.size(), 20000);
        EXPECT_FALSE(cell.contains(TmpPath)) << qPrintable(cell.right(300));
        EXPECT_EQ(cell.count(QStringLiteral("file:///:relativePath")), 2);
    }

    // The same cells through python3-xlrd.
    QProcess xlrd;
    xlrd.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import sys, json, xlrd\n"
                               "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
                               "sys.stdout.write(json.dumps([s.row_values(r) for r in range(s.nrows)]))\n"),
                workbook});
    ASSERT_TRUE(xlrd.waitForFinished(60000));
    ASSERT_EQ(xlrd.exitCode(), 0) << xlrd.readAllStandardError().constData();
    const QJsonArray independent = QJsonDocument::fromJson(xlrd.readAllStandardOutput()).array();
    ASSERT_EQ(independent.size(), rows.size());
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(independent[r].toArray()[c].toString(), rows[r].cells.value(c)) << r << "," << c;

    // Back in: every reply whole, every picture uploaded.
    awaitLogs(1);
    server.clearRequests();
    sink.clear();
    ImportLibraryFile(target, ui);
    const auto replies = bodies("addChatContent");
    ASSERT_EQ(replies.size(), 2);
    for (int r = 0; r < 2; ++r) {
        EXPECT_TRUE(DecodeBase64Text(replies[r]["content"].toString()).startsWith(words[r]));
        const QString html = DecodeBase64Text(replies[r]["contentHtml"].toString());
        EXPECT_GE(html.size(), 20000);
        EXPECT_TRUE(html.contains(QStringLiteral("<P>") + words[r] + QStringLiteral("</P>")));
        EXPECT_EQ(html.count(alts[r]), 2);
        EXPECT_FALSE(html.contains(QLatin1String("file:"), Qt::CaseInsensitive)) << qPrintable(html.right(400));
        EXPECT_EQ(html.count(server.origin() + QStringLiteral("/oss/")), 2);
    }
    EXPECT_EQ(server.requestsTo("/api/upload/pcUploadFileByMultipart").size(), 4);
    EXPECT_EQ(sink.calls().last().text, QStringLiteral("导入成功!"));
}

// Issue: a .data package of 43 KB loaded a million empty rows into 217 MB.
// Its tables are refused before their rows are made.
TEST_F(LibraryPackagesTest, ADataPackageOfAMillionEmptyRowsIsRefusedBeforeTheLoadGrows)
{
    MemTable plate, folders, contents;
    RebuildDataSet(plate, QString::fromLatin1(TChatPlateRow));
    RebuildDataSet(folders, QString::fromLatin1(TChatFolderRow));
    RebuildDataSet(contents, QString::fromLatin1(TChatContentRow));
    plate.Append();
    plate.FieldByName("plateNo").SetString("p");
    plate.FieldByName("name").SetString("大");
    plate.Post();
    folders.Append();
    folders.FieldByName("folderNo").SetString("f");
    folders.Post();
    contents.Append();
    contents.Post();
    // The file of one empty row, its row count made a million: every row
    // after the first is its cells' empty tags.
    QByteArray bytes = contents.SaveToBytes();
    const int columns = contents.FieldCount();
    const QByteArray emptyRow(columns, '\0');
    ASSERT_TRUE(bytes.endsWith(emptyRow));
    const qsizetype countAt = bytes.size() - columns - 4;
    const quint32 million = 1000000;
    for (int i = 0; i < 4; ++i)
        bytes[countAt + i] = char((million >> (8 * i)) & 0xFF);
    bytes += emptyRow.repeated(int(million) - 1);
    const QString dir = files.path() + QStringLiteral("/pkg");
    QDir().mkpath(dir + "/pic");
    ASSERT_TRUE(plate.SaveToFile(dir + "/Plate.dat"));
    ASSERT_TRUE(folders.SaveToFile(dir + "/Folder.dat"));
    QFile f(dir + "/Content.dat");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    const QString package = files.path() + QStringLiteral("/million.data");
    QString why;
    ASSERT_TRUE(PackFolderZip(dir, package, why)) << qPrintable(why);
    EXPECT_LT(QFileInfo(package).size(), 200 * 1024);

    MemTable loaded;
    QString error;
    EXPECT_FALSE(loaded.LoadFromBytes(bytes, &error, kDataTableMemoryBytes));
    EXPECT_TRUE(error.contains(QLatin1String("bytes of memory"))) << qPrintable(error);
    EXPECT_EQ(loaded.RecordCount(), 0);

    // Empty rows pack tighter than packages may: the extractor refuses the
    // package by default. With that cap raised, the table's budget refuses
    // it before its rows are made.
    ImportLibraryFile(package, ui);
    ASSERT_EQ(sink.callCount(), 1);
    EXPECT_EQ(sink.calls()[0].text, kFormatError + QStringLiteral("压缩包已损坏或含有不安全的内容"));
    WriteIniString(SettingsIniPath, QStringLiteral("Main"), QStringLiteral("PackageMaxRatio"), QStringLiteral("100000"));
    reload();
    server.clearRequests();
    sink.clear();
    ImportLibraryFile(package, ui);
    ASSERT_EQ(sink.callCount(), 1);
    EXPECT_EQ(sink.calls()[0].text, kFormatError + QStringLiteral("数据太多，超出内存限制"));
    EXPECT_EQ(writes(), 0);
    EXPECT_TRUE(tmpFolders().isEmpty());
}

// Issue: a .data package of 189 KB whose table declared 80,000 columns held
// the import for half a minute. Such a table is refused at its column count
// as a damaged file; one as wide as a table file may be imports.
TEST_F(LibraryPackagesTest, ADataPackageOfTooManyColumnsIsRefusedAndOneAtTheLimitImports)
{
    reload();
    MemTable plate, folders, contents;
    RebuildDataSet(plate, QString::fromLatin1(TChatPlateRow));
    RebuildDataSet(folders, QString::fromLatin1(TChatFolderRow));
    RebuildDataSet(contents, QString::fromLatin1(TChatContentRow));
    const QByteArray emptyContents = contents.SaveToBytes();
    plate.Append();
    plate.FieldByName("plateNo").SetString("p");
    plate.FieldByName("name").SetString("宽表");
    plate.Post();
    folders.Append();
    folders.FieldByName("folderNo").SetString("f");
    folders.FieldByName("folderName").SetString("退货");
    folders.Post();
    contents.Append();
    contents.FieldByName("cFolderNo").SetString("f");
    contents.FieldByName("labelName").SetString("标签");
    contents.FieldByName("content").SetString("text");
    contents.Post();

    // At the limit: the reply table with columns of its own after the known ones.
    MemTable wide(contents);
    for (int i = wide.FieldCount(); i < MemTable::kMaxFileColumns; ++i)
        wide.AddField({QStringLiteral("extra%1").arg(i), FieldType::String, 10});
    ASSERT_EQ(wide.FieldCount(), MemTable::kMaxFileColumns);
    // Past it: the empty reply table, its column count made 80,000 and its
    // own columns after the known ones, no rows.
    const quint32 many = 80000;
    QByteArray tooWide = emptyContents.chopped(4);
    qToLittleEndian(many, tooWide.data() + 8);
    auto putLE = [&](auto v) {
        char b[sizeof v];
        qToLittleEndian(v, b);
        tooWide.append(b, sizeof v);
    };
    for (int i = contents.FieldCount(); i < int(many); ++i) {
        const QByteArray name = "extra" + QByteArray::number(i);
        putLE(quint32(name.size()));
        tooWide += name;
        putLE(quint8(1));
        putLE(qint32(10));
    }
    putLE(quint32(0));

    struct Case {
        const char* what;
        QByteArray contentFile;
        QString message; // "": nothing shown (a .data import says nothing when it goes through)
        int replies;
    };
    const QList<Case> cases{
        {"80,000 columns", tooWide, kFormatError + QStringLiteral("数据文件已损坏"), 0},
        {"the limit", wide.SaveToBytes(), QString(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString dir = files.path() + QLatin1Char('/') + QLatin1String(c.what);
        QDir().mkpath(dir + "/pic");
        ASSERT_TRUE(plate.SaveToFile(dir + "/Plate.dat"));
        ASSERT_TRUE(folders.SaveToFile(dir + "/Folder.dat"));
        QFile f(dir + "/Content.dat");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.contentFile);
        f.close();
        const QString package = dir + QStringLiteral(".data");
        QString why;
        ASSERT_TRUE(PackFolderZip(dir, package, why)) << qPrintable(why);
        reload();
        server.clearRequests();
        sink.clear();
        ImportLibraryFile(package, ui);
        if (c.message.isEmpty()) {
            EXPECT_EQ(sink.callCount(), 0);
        } else {
            ASSERT_EQ(sink.callCount(), 1);
            EXPECT_EQ(sink.calls()[0].text, c.message);
        }
        EXPECT_EQ(bodies("addChatContent").size(), c.replies);
        EXPECT_EQ(bodies("addPlateInfo").size(), c.replies);
        EXPECT_TRUE(tmpFolders().isEmpty());
    }
}

// A figure of /proc/self/status ("VmHWM:", "VmRSS:"), in kB.
qint64 statusKb(const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// The process's peak resident size in kB since the last resetPeak().
qint64 peakKb()
{
    return statusKb("VmHWM:");
}

// Makes the peak the resident size now, after giving back what the heap
// holds free (else a later peak would reuse it unseen).
bool resetPeak()
{
    malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// Packages whose directories cost libzip hundreds of megabytes or seconds
// of work before the entry cap looked at them, or that libzip would read
// otherwise than the check (see HostileZipDirectories), are refused from
// their directories alone, soon and with the process's peak barely moved,
// as .data and as .zip packages, and nothing is imported.
TEST_F(LibraryPackagesTest, APackageIsRefusedFromItsDirectoryBeforeLibzipReadsIt)
{
    reload();
    for (const HostileZipCase& c : HostileZipDirectories()) {
        SCOPED_TRACE(c.what);
        QString package = files.path() + QStringLiteral("/hostile.data");
        ASSERT_TRUE(WriteHandZip(package, c.zip));
        for (const QString& suffix : {QStringLiteral("data"), QStringLiteral("zip")}) {
            SCOPED_TRACE(qPrintable(suffix));
            const QString named = files.path() + QStringLiteral("/hostile.") + suffix;
            ASSERT_TRUE(package == named || QFile::rename(package, named));
            package = named;
            sink.clear();
            ASSERT_TRUE(resetPeak());
            const qint64 rest = peakKb();
            QElapsedTimer clock;
            clock.start();
            ImportLibraryFile(package, ui);
            EXPECT_LT(clock.elapsed(), 5000);
            EXPECT_LT(peakKb() - rest, 64 * 1024);
            EXPECT_EQ(sink.callCount(), 1);
            EXPECT_EQ(sink.calls().value(0).text, kFormatError + QStringLiteral("压缩包已损坏或含有不安全的内容"));
            EXPECT_TRUE(tmpFolders().isEmpty());
        }
        QFile::remove(package);
    }
    EXPECT_EQ(writes(), 0);
}

// What an import took goes back to the system when it ends, read or
// refused: the tables of a .data package, loaded on the main thread as many
// small texts, stayed resident after the import had let them go.
TEST_F(LibraryPackagesTest, AnImportGivesItsMemoryBackWhenItEnds)
{
    const QString dir = files.path() + QStringLiteral("/pkg");
    const QString package = files.path() + QStringLiteral("/large.data");
    {
        // No plate: refused once all three tables are loaded.
        MemTable plate, folders, contents;
        RebuildDataSet(plate, QString::fromLatin1(TChatPlateRow));
        RebuildDataSet(folders, QString::fromLatin1(TChatFolderRow));
        RebuildDataSet(contents, QString::fromLatin1(TChatContentRow));
        const int columns = contents.FieldCount();
        for (int r = 0; r < 40000; ++r) {
            std::vector<MemCell> cells(size_t(columns), MemCell{});
            for (int c = 0; c < columns; ++c) {
                if (contents.Fields()[size_t(c)].type == FieldType::Integer)
                    cells[size_t(c)] = qint32(r);
                else
                    cells[size_t(c)] = QStringLiteral("cell %1 of reply %2, some words").arg(c).arg(r);
            }
            ASSERT_TRUE(contents.AppendRow(std::move(cells)));
        }
        QDir().mkpath(dir + "/pic");
        ASSERT_TRUE(plate.SaveToFile(dir + "/Plate.dat"));
        ASSERT_TRUE(folders.SaveToFile(dir + "/Folder.dat"));
        ASSERT_TRUE(contents.SaveToFile(dir + "/Content.dat"));
        QString why;
        ASSERT_TRUE(PackFolderZip(dir, package, why)) << qPrintable(why);
    }
    reload();
    ASSERT_TRUE(resetPeak());
    const qint64 before = statusKb("VmRSS:");
    ImportLibraryFile(package, ui);
    ASSERT_EQ(sink.callCount(), 1);
    EXPECT_EQ(sink.calls()[0].text, kFormatError + QStringLiteral("数据文件中没有页签"));
    // The tables were loaded, and what they took is back.
    EXPECT_GT(peakKb() - before, 40 * 1024);
    EXPECT_LT(statusKb("VmRSS:") - before, 20 * 1024);
    EXPECT_EQ(writes(), 0);
}

// A folder, a FIFO or a device chosen for an import is refused with the
// reason, whatever its name says it is, and nothing waits on the FIFO; a
// path with nothing behind it is passed over.
TEST_F(LibraryPackagesTest, WhatIsNotARegularFileIsRefusedWithTheReason)
{
    reload();
    const QString fifo = files.path() + QStringLiteral("/fifo");
    ASSERT_TRUE(MakeFifo(fifo));
    const QString notRegular = kFormatError + QStringLiteral("不是普通文件");
    struct Case {
        const char* what;
        QString path;
        QString message; // "": nothing said
    };
    const QList<Case> cases{
        {"a FIFO named as a workbook", files.path() + QStringLiteral("/fifo.xlsx"), notRegular},
        {"a FIFO named as a sheet package", files.path() + QStringLiteral("/fifo.zip"), notRegular},
        {"a FIFO named as a .data package", files.path() + QStringLiteral("/fifo.data"), notRegular},
        {"a folder named as a CSV sheet", files.path() + QStringLiteral("/folder.csv"), notRegular},
        {"a folder named as a .data package", files.path() + QStringLiteral("/folder.data"), notRegular},
        {"a character device", QStringLiteral("/dev/zero"), notRegular},
        {"nothing", files.path() + QStringLiteral("/none.xlsx"), QString()},
    };
    for (const char* name : {"/fifo.xlsx", "/fifo.zip", "/fifo.data"})
        ASSERT_EQ(::link(QFile::encodeName(fifo).constData(), QFile::encodeName(files.path() + name).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(files.path() + QStringLiteral("/folder.csv")));
    ASSERT_TRUE(QDir().mkpath(files.path() + QStringLiteral("/folder.data")));
    FifoBackstop backstop(fifo, std::chrono::seconds(20));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.clear();
        backstop.run([&] { ImportLibraryFile(c.path, ui); });
        EXPECT_EQ(messages(), c.message.isEmpty() ? QStringList() : QStringList{c.message});
        EXPECT_TRUE(tmpFolders().isEmpty());
    }
    EXPECT_EQ(backstop.released(), 0);
    EXPECT_EQ(writes(), 0);
}

// Another program swaps the chosen file for a FIFO and back while imports
// run, as fast as it can: every import of a sheet, a sheet package and a
// .data package ends at once, either as the honest file's import ends (here
// a refusal of its rows, its missing workbook or its empty plate table, so
// that nothing is written) or with the file refused as not a regular file.
// None waits on the FIFO (an import still running after 20 s is released,
// and fails the test). Before, about one sheet import in four and one
// package import in a few dozen waited; packages, read the faster, take more
// rounds.
TEST_F(LibraryPackagesTest, AFifoSwappedInForTheChosenFileNeverHoldsAnImportUp)
{
    reload();
    const QString fifo = files.path() + QStringLiteral("/fifo");
    ASSERT_TRUE(MakeFifo(fifo));
    // A workbook, as the export writes it, whose row the check refuses.
    QByteArray workbook;
    ASSERT_TRUE(XlsWriter::Build({{"页签", "文件夹", "标签名称", "标签颜色", "话术内容"}, {"p", "a|b", "", "", "t"}},
                                 workbook));
    const QString sheetPath = write(QStringLiteral("honest.xls"), workbook);
    // A sheet package with its pictures but no workbook.
    write(QStringLiteral("package/pic/a.png"), "png");
    QString why;
    const QString zipPath = files.path() + QStringLiteral("/honest.zip");
    ASSERT_TRUE(PackFolderZip(files.path() + QStringLiteral("/package"), zipPath, why)) << qPrintable(why);
    // A .data package whose plate table holds no plate.
    MemTable plate, folders, contents;
    RebuildDataSet(plate, QString::fromLatin1(TChatPlateRow));
    RebuildDataSet(folders, QString::fromLatin1(TChatFolderRow));
    RebuildDataSet(contents, QString::fromLatin1(TChatContentRow));
    const QString tables = files.path() + QStringLiteral("/tables");
    QDir().mkpath(tables);
    ASSERT_TRUE(plate.SaveToFile(tables + "/Plate.dat"));
    ASSERT_TRUE(folders.SaveToFile(tables + "/Folder.dat"));
    ASSERT_TRUE(contents.SaveToFile(tables + "/Content.dat"));
    const QString dataPath = files.path() + QStringLiteral("/honest.data");
    ASSERT_TRUE(PackFolderZip(tables, dataPath, why)) << qPrintable(why);

    const QStringList refused{kFormatError + QStringLiteral("不是普通文件")};
    FifoBackstop backstop(fifo, std::chrono::seconds(20));
    for (const auto& [honest, rounds] : {std::pair{sheetPath, 30}, std::pair{zipPath, 200}, std::pair{dataPath, 200}}) {
        SCOPED_TRACE(qPrintable(honest));
        sink.clear();
        ImportLibraryFile(honest, ui);
        const QStringList read = messages();
        ASSERT_FALSE(read.isEmpty());
        ASSERT_NE(read, refused);
        const QString chosen = files.path() + QStringLiteral("/chosen.") + QFileInfo(honest).suffix();
        int refusals = 0;
        {
            FifoSwapper swapper(chosen, honest, fifo);
            // However the two threads are scheduled, the imports go on until
            // the swaps have run beside them for a while (at most 15 s).
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; (i < rounds || swapper.swaps() < 100000) && clock.elapsed() < 15000
                 && backstop.released() == 0;
                 ++i) {
                sink.clear();
                backstop.run([&] { ImportLibraryFile(chosen, ui); });
                const QStringList got = messages();
                refusals += got == refused;
                EXPECT_TRUE(got == read || got == refused) << qPrintable(got.join(QLatin1Char('|')));
            }
        }
        EXPECT_EQ(backstop.released(), 0);
        EXPECT_GT(refusals, 0); // the FIFO was met
        EXPECT_TRUE(tmpFolders().isEmpty());
    }
    EXPECT_EQ(writes(), 0);
}

// The UI thread keeps turning while a large sheet is read: its timers tick
// through the read, and the bar moves through the passes.
TEST_F(LibraryPackagesTest, TheWindowKeepsTurningWhileALargeSheetIsRead)
{
    QByteArray bytes = "页签,文件夹,标签名称,标签颜色,话术内容\r\n";
    for (int i = 0; i < 150000; ++i)
        bytes += "页签" + QByteArray::number(i % 3) + "," + (i % 2 ? "a/b" : "f") + ",,1,话术" + QByteArray::number(i) + "\r\n";
    const QString path = write(QStringLiteral("big.csv"), bytes);
    int ticks = 0;
    QElapsedTimer clock;
    qint64 longestGap = 0, last = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    QList<QPair<QString, int>> begun;
    QList<int> readSteps; // shown while the read's bar is up
    QList<int> steps;
    std::atomic<bool> shownUnderWay{false};
    ui.begin = [&](const QString& label, int maximum) { begun << qMakePair(label, maximum); };
    ui.step = [&](int position) {
        steps << position;
        if (begun.size() == 1) {
            readSteps << position;
            if (position > 0 && position < 100)
                shownUnderWay = true;
        }
        QCoreApplication::processEvents();
    };
    // However fast the machine reads, the read waits after its first piece
    // (a quarter of the file) until the window has shown how far it got.
    std::atomic<int> pieces{0};
    std::atomic<bool> waitedInVain{false};
    ui.sheetReadMoved = [&] {
        if (pieces++ > 0)
            return;
        QDeadlineTimer deadline(30000);
        while (!shownUnderWay && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        waitedInVain = !shownUnderWay;
    };
    reload();
    clock.start();
    timer.start(10);
    ImportLibraryFile(path, ui);
    timer.stop();
    const qint64 took = clock.elapsed();
    // Every other row has a folder name the check refuses: nothing is sent.
    EXPECT_EQ(writes(), 0);
    ASSERT_FALSE(sink.calls().isEmpty());
    EXPECT_TRUE(sink.calls()[0].text.startsWith(QStringLiteral("第3行 文件夹名称")));
    // However loaded the machine, the timer ran throughout: never half a
    // second without a tick.
    EXPECT_GT(ticks, took / 500) << "took " << took << " ms";
    EXPECT_LT(longestGap, 500) << "took " << took << " ms";
    // The read shows its progress while it is under way, then the check its
    // rows.
    EXPECT_GT(pieces.load(), 1);
    EXPECT_FALSE(waitedInVain);
    ASSERT_GE(begun.size(), 2);
    EXPECT_EQ(begun[0], qMakePair(QStringLiteral("数据正在检查..."), 100));
    EXPECT_EQ(begun[1], qMakePair(QStringLiteral("数据正在检查..."), 150001));
    EXPECT_GT(std::count_if(readSteps.begin(), readSteps.end(), [](int p) { return p > 0 && p < 100; }), 0)
        << readSteps.size() << " steps";
    EXPECT_TRUE(std::is_sorted(readSteps.begin(), readSteps.end()));
    EXPECT_LE(readSteps.isEmpty() ? 0 : readSteps.last(), 100);
    EXPECT_EQ(steps.last(), 150001);
}

} // namespace
