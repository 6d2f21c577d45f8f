// Avatar downloads from the local API server playing the avatar host.

#include "AvatarApi.h"
#include "DevServer.h"
#include "LocalApiTest.h"
#include "core/Gcommon.h"
#include "TestEnv.h"
#include "chatclient/ChatClientHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using devserver::AvatarReply;
using devserver::AvatarStore;

namespace {

// Fixture: the base test's local server also serves the avatars, and the settings file points
// AvatarHost at that server's port, so DownloadAvatar sends its requests to it and they can be
// counted with requestsTo.
struct AvatarTest : LocalApiTest {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        AvatarStore::install(server);
        WriteIniString(SettingsIniPath, QStringLiteral("Main"), QStringLiteral("AvatarHost"),
                       QStringLiteral("127.0.0.1:%1").arg(server.port()));
    }

    // The download limits go back to 10000, 10000 and 30000, the values the cases here call the
    // usual ones, so tight limits set by one case do not carry into the next test.
    void TearDown() override
    {
        AvatarStore::releaseWaits(server);
        SetAvatarDownloadLimits(HttpTimeLimits{10000, 10000, 30000});
        LocalApiTest::TearDown();
    }

    // Every download lands in TmpPath/AllUsers; files() lists only plain files there, so the tests
    // can see any stray or partial file a download leaves.
    QString folder() const { return TmpPath + QStringLiteral("/AllUsers"); }
    QStringList files() const { return QDir(folder()).entryList(QDir::Files); }
};

// Test: a PNG avatar is saved under a name of 32 upper-case hex digits with ".PNG", holds the
// sample PNG, and replaces any earlier JPEG of the same account.
TEST_F(AvatarTest, AccountAvatarBecomesNamedPng)
{
    // setAvatar returns the address to download from; it is written into the account file so that
    // ListWeChatAccounts reads it back.
    const QString url = AvatarStore::setAvatar(server, QStringLiteral("Q3auHgzwzM/0"), AvatarReply{});
    const QString data = home.root() + QStringLiteral("/WeChat Files");
    WriteTestFile(data + QStringLiteral("/wxid_png/config/AccInfo.dat"), "\x12\x08wxid_png" + QByteArray(6, '\x01') + "Nick\x1a\x22"
                                                                             + url.toLatin1() + "\x1a\x05");
    const wxaccpathArry accounts = ListWeChatAccounts(data);
    ASSERT_EQ(accounts.size(), 1);
    ASSERT_EQ(accounts[0].wxUserImgUrl, url);

    // A JPEG name left by an earlier download goes.
    WriteTestFile(folder() + QStringLiteral("/wxid_png.jpg"), "old");
    // The download uses the address read from the account file rather than url, so listing and
    // download are checked together.
    const QString path = DownloadAvatar(accounts[0].wxUserImgUrl, accounts[0].wxid);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/AllUsers/[0-9A-F]{32}\\.PNG$")).match(path).hasMatch()) << qPrintable(path);
    EXPECT_EQ(ReadTestFile(path), AvatarStore::samplePng());
    // Exactly one file: the new PNG; the earlier wxid_png.jpg must be gone.
    EXPECT_EQ(files(), QStringList{QFileInfo(path).fileName()});
}

// Test: replies that give no PNG avatar; only a JPEG reply is kept, under the account's own name
// with ".jpg", and every other reply gives an empty path.
TEST_F(AvatarTest, RepliesThatGiveNoAvatar)
{
    const struct {
        const char* name;
        AvatarReply reply;
        bool kept; // wxid.jpg holds the reply
    } cases[] = {
        {"JPEG keeps its name", {AvatarReply::Kind::Jpeg}, true},
        {"empty", {AvatarReply::Kind::Empty}, false},
        {"404", {AvatarReply::Kind::NotFound}, false},
        {"not a picture", {AvatarReply::Kind::Png, 0, "<html>oops</html>"}, false},
        {"slow", {AvatarReply::Kind::Slow, 20000}, false},
    };
    // n gives each case its own name, wxid_1, wxid_2 and so on, so one case's file or request
    // cannot be taken for another's.
    int n = 0;
    for (const auto& c : cases) {
        // Tight limits end the slow reply soon; a download that must succeed
        // gets the usual ones, so that a loaded machine cannot fail it.
        SetAvatarDownloadLimits(c.kept ? HttpTimeLimits{10000, 10000, 30000} : HttpTimeLimits{2000, 300, 500});
        const QString name = QStringLiteral("wxid_%1").arg(++n);
        const QString url = AvatarStore::setAvatar(server, name + QStringLiteral("/132"), c.reply);
        const QString path = DownloadAvatar(url, name);
        if (c.kept) {
            EXPECT_EQ(path, folder() + QLatin1Char('/') + name + QStringLiteral(".jpg")) << c.name;
            EXPECT_EQ(ReadTestFile(path), AvatarStore::sampleJpeg()) << c.name;
            // Removed so that the emptiness check below holds for the kept case too.
            QFile::remove(path);
        } else {
            EXPECT_EQ(path, QString()) << c.name;
        }
        // Checked for every case: a failed download must leave no partial file in the folder.
        EXPECT_TRUE(files().isEmpty()) << c.name << ": " << qPrintable(files().join(QLatin1Char(' ')));
        AvatarStore::releaseWaits(server);
    }
}

// Test: names that would leave the folder or are empty are refused before any request goes out,
// and nothing appears one level up; an empty address is refused as well.
TEST_F(AvatarTest, NamesStayInTheFolder)
{
    const QString url = AvatarStore::setAvatar(server, QStringLiteral("x/0"), AvatarReply{AvatarReply::Kind::Jpeg});
    for (const QString& name : {QStringLiteral("../escape"), QStringLiteral("a/b"), QStringLiteral(".."), QString()})
        EXPECT_EQ(DownloadAvatar(url, name), QString()) << qPrintable(name);
    EXPECT_TRUE(server.requestsTo(QStringLiteral("/mmhead/ver_1/x/0")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(TmpPath + QStringLiteral("/escape.jpg")));
    EXPECT_EQ(DownloadAvatar(QString(), QStringLiteral("wxid_a")), QString());
}

} // namespace
