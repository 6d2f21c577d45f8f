// The WeChat and WeCom helpers on fixture files and the sim desktop.

#include "core/Gcommon.h"
#include "TestEnv.h"
#include "chatclient/ChatClientHelpers.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <cstring>

#include <gtest/gtest.h>

namespace {

// Bytes of a literal, zero bytes included.
template <std::size_t N>
QByteArray B(const char (&s)[N])
{
    // N - 1 drops only the literal's closing zero and keeps any zero bytes inside it, where
    // QByteArray(const char*) would stop at the first one.
    return QByteArray(s, qsizetype(N - 1));
}

// Fixture: a scoped home set as the global paths and a fresh sim desktop; TearDown puts DpiScale
// back to 1 and the run-as wait back to a default SlotWait, because tests below change both.
struct WinUtilsTest : ::testing::Test {
    ScopedTestHome home;
    platform::sim::SimPlatform& sim = FreshSimPlatform();

    void SetUp() override { InitGlobalPaths(home.home()); }
    void TearDown() override
    {
        DpiScale = 1;
        SetRunAsInteractiveUserWait(SlotWait{});
    }

    // Writes the bytes under the home root and returns the path; cases reuse one name, so each
    // overwrites the file of the case before.
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.root() + QLatin1Char('/') + name;
        WriteTestFile(path, bytes);
        return path;
    }
};

// Two calls must differ, so the value is not a constant.
TEST_F(WinUtilsTest, GuidHas32UpperHexDigits)
{
    const QString a = GuidWithoutSeparators();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(a).hasMatch()) << qPrintable(a);
    EXPECT_NE(a, GuidWithoutSeparators());
}

// Test: FindTextInFile gives the byte offset of the first match or -1. A match starting 7 bytes
// before offset 32768 is still found; a zero byte inside the text breaks it; an empty text, a text
// as long as a whole block, a text longer than the file and a missing file all give -1.
TEST_F(WinUtilsTest, FindTextInFileAcrossBlocks)
{
    const QByteArray text = "https://host/mmhead";
    // A file of size 'x' bytes, 70000 by default and so past two 32768-byte blocks, with inserted
    // written at offset.
    auto at = [&](qint64 offset, const QByteArray& inserted, qint64 size = 70000) {
        QByteArray bytes(size, 'x');
        bytes.replace(offset, inserted.size(), inserted);
        return bytes;
    };
    // The same text with its sixth byte zeroed.
    QByteArray broken = text;
    broken[5] = '\0';
    const struct {
        const char* name;
        QByteArray bytes;
        QByteArray text;
        bool caseSensitive;
        qint64 expected;
    } cases[] = {
        {"at start", at(0, text), text, true, 0},
        {"across the 32 KiB border", at(32768 - 7, text), text, true, 32768 - 7},
        {"in a later block", at(65530, text), text, true, 65530},
        {"broken by a zero byte", at(32768 - 7, broken), text, true, -1},
        {"other case, sensitive", at(100, text.toUpper()), text, true, -1},
        {"other case, insensitive", at(100, text.toUpper()), text, false, 100},
        {"empty text", at(0, text), QByteArray(), true, -1},
        {"text of a whole block", QByteArray(40000, 'x'), QByteArray(32768, 'x'), true, -1},
        {"longer than the file", QByteArray("abc"), QByteArray("abcd"), true, -1},
    };
    for (const auto& c : cases) {
        const QString path = file(QStringLiteral("find.bin"), c.bytes);
        EXPECT_EQ(FindTextInFile(path, c.text, c.caseSensitive), c.expected) << c.name;
    }
    EXPECT_EQ(FindTextInFile(home.root() + QStringLiteral("/missing"), text, true), -1);
}

TEST_F(WinUtilsTest, AvatarAddressAndNickname)
{
    const QByteArray https = "https://" + AvatarHost().toLatin1() + "/mmhead/ver_1/AbC/0";
    const QByteArray http = "http://" + AvatarHost().toLatin1() + "/mmhead/ver_1/XyZ/132";
    const struct {
        const char* name;
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {"https with 0x1A", B("\x01\x02") + https + B("\x1a\x00tail"), QString::fromLatin1(https)},
        {"https without 0x1A", B("\x01\x02") + https + B("\x00tail"), QString()},
        {"http form only", QByteArray(40000, '\0') + http + "\x1a", QString::fromLatin1(http)},
        {"https unterminated, http terminated", https + B("\x00") + http + "\x1a", QString::fromLatin1(http)},
        {"no prefix", "https://elsewhere/mmhead/ver_1/a\x1a", QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadAvatarUrl(file(QStringLiteral("AccInfo.dat"), c.bytes)), c.expected) << c.name;

    const QByteArray nick = QStringLiteral("小明").toUtf8();
    // The nickname sits six bytes after the wxid and ends in 0x1A; another wxid gives nothing, and
    // so does a nickname with no 0x1A after it, as the next lines check.
    const QString acc = file(QStringLiteral("nick.dat"), B("\x00\x00wxid_ab12\x01\x02\x03\x04\x05\x06") + nick + B("\x1a\x00"));
    EXPECT_EQ(ReadNickName(acc, QStringLiteral("wxid_ab12")), QStringLiteral("小明"));
    EXPECT_EQ(ReadNickName(acc, QStringLiteral("wxid_other")), QString());
    EXPECT_EQ(ReadNickName(file(QStringLiteral("open.dat"), "wxid_ab12......" + nick), QStringLiteral("wxid_ab12")), QString());
}

// Test: only subfolders with a valid wxid as name and config/AccInfo.dat inside are listed. "bad
// name" (with a space) is dropped, and files too near the top are ignored. A binary file with no
// markers still gives an account, only without an avatar, and a missing data folder gives none.
TEST_F(WinUtilsTest, ListsValidAccountsOnly)
{
    const QString data = home.root() + QStringLiteral("/WeChat Files");
    const QByteArray url = "https://" + AvatarHost().toLatin1() + "/mmhead/ver_1/good/0";
    WriteTestFile(data + QStringLiteral("/wxid_good-1/config/AccInfo.dat"),
                  "wxid_good-1" + QByteArray(6, '\x02') + "Nick\x1a" + url + "\x1a");
    WriteTestFile(data + QStringLiteral("/bad name/config/AccInfo.dat"), "bad name\x1a");
    // Too near the top: the folders two levels up lie outside the data folder.
    WriteTestFile(data + QStringLiteral("/AccInfo.dat"), "x");
    WriteTestFile(data + QStringLiteral("/config/AccInfo.dat"), "x");
    // Binary and larger than a block, without any marker.
    QByteArray noise(100000, '\0');
    // Repeatable bytes over all 100000, so the file is the same on every run.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919) % 251);
    WriteTestFile(data + QStringLiteral("/wxid_noise/config/AccInfo.dat"), noise);

    wxaccpathArry accounts = ListWeChatAccounts(data);
    // Listing order is not relied on; sorting by wxid fixes the indexes checked below.
    std::sort(accounts.begin(), accounts.end(), [](const auto& a, const auto& b) { return a.wxid < b.wxid; });
    ASSERT_EQ(accounts.size(), 2);
    EXPECT_EQ(accounts[0].wxid, QStringLiteral("wxid_good-1"));
    EXPECT_EQ(accounts[0].wxUserName, QStringLiteral("Nick"));
    EXPECT_EQ(accounts[0].wxUserImgUrl, QString::fromLatin1(url));
    EXPECT_TRUE(accounts[0].EditTime.isValid());
    EXPECT_EQ(accounts[1].wxid, QStringLiteral("wxid_noise"));
    EXPECT_TRUE(accounts[1].wxUserImgUrl.isEmpty());
    EXPECT_TRUE(ListWeChatAccounts(home.root() + QStringLiteral("/nowhere")).isEmpty());
}

// Test: the wxid is the folder between "WeChat Files\" and "\config\AccInfo.dat". ".." steps, a
// slash inside the name, a missing config part, or the parts in the wrong order give an empty
// result.
TEST_F(WinUtilsTest, WxidFromDataFileRefusesTraversal)
{
    const struct {
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {B("\x10\x00C:\\Users\\u\\Documents\\WeChat Files\\wxid_abc\\config\\AccInfo.dat\x00"), QStringLiteral("wxid_abc")},
        {"C:\\WeChat Files\\..\\..\\etc\\config\\AccInfo.dat", QString()},
        {"C:\\WeChat Files\\a/b\\config\\AccInfo.dat", QString()},
        {"C:\\WeChat Files\\wxid_abc\\AccInfo.dat", QString()},
        {"\\config\\AccInfo.dat C:\\WeChat Files\\wxid_abc", QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadWxidFromDataFile(file(QStringLiteral("config.data"), c.bytes)), c.expected) << c.bytes.constData();
    // 64 characters is the longest wxid accepted.
    EXPECT_FALSE(IsValidWxid(QString(65, QLatin1Char('a'))));
    EXPECT_TRUE(IsValidWxid(QString(64, QLatin1Char('a'))));
}

// Test: 1 × 1.5 = 1.5 gives 2 and 3 × 1.5 = 4.5 gives 4, 50 × 1.25 = 62.5 gives 62, 110 × 1.25 =
// 137.5 gives 138, and 100 × 1.25 = 125 is exact.
TEST_F(WinUtilsTest, ScaleRoundsHalvesToEven)
{
    DpiScale = 1.5f;
    EXPECT_EQ(ScaleByDpi(1), 2);
    EXPECT_EQ(ScaleByDpi(3), 4);
    DpiScale = 1.25f;
    EXPECT_EQ(ScaleByDpi(50), 62);
    EXPECT_EQ(ScaleByDpi(110), 138);
    EXPECT_EQ(ScaleByDpi(100), 125);
}

// A 50 x 110 capture with the given pixels set.
QImage badgeImage(const QList<std::tuple<int, int, QRgb>>& pixels)
{
    QImage image(50, 110, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (const auto& [x, y, rgb] : pixels)
        image.setPixel(x, y, rgb);
    return image;
}

// Test: only the bottom 20 rows of a 50 × 110 capture (rows 90 to 109) count, and only the exact
// green and red. Scanning from the bottom row upward and left to right, green alone gives 1, green
// before red gives 2, and red first, red alone or near-green gives 0.
TEST_F(WinUtilsTest, UnreadBadgeProbe)
{
    const QRgb green = qRgb(7, 193, 96);
    const QRgb red = qRgb(250, 81, 81);
    const struct {
        const char* name;
        QList<std::tuple<int, int, QRgb>> pixels;
        int expected;
    } cases[] = {
        {"nothing", {}, 0},
        {"green alone", {{10, 100, green}}, 1},
        {"red alone", {{10, 100, red}}, 0},
        {"green on a lower row, then red", {{40, 109, green}, {0, 95, red}}, 2},
        {"green left of red on one row", {{3, 100, green}, {4, 100, red}}, 2},
        {"red on a lower row first", {{0, 105, red}, {0, 100, green}}, 0},
        {"above the 20 bottom rows", {{0, 89, green}, {1, 89, red}}, 0},
        {"near-green", {{0, 100, qRgb(7, 193, 97)}}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProbeUnreadBadgeImage(badgeImage(c.pixels)), c.expected) << c.name;

    // Through the desktop, at a scale where the capture is 62 x 138.
    DpiScale = 1.25f;
    // 62 and 138 follow from the rounding above, 50 × 1.25 = 62.5 and 110 × 1.25 = 137.5; green in
    // the bottom row with red higher up gives 2.
    QImage pixels(300, 300, QImage::Format_RGB32);
    pixels.fill(Qt::white);
    pixels.setPixel(5, 137, green);
    pixels.setPixel(6, 130, red);
    const platform::WindowId w = sim.addWindow({.className = QStringLiteral("WeChatMainWndForPC"), .rect = {0, 0, 300, 300}});
    sim.simWindows[w].pixels = pixels;
    EXPECT_EQ(ProbeUnreadBadge(w), 2);
    pixels.setPixel(5, 137, Qt::white);
    // With the green out of the capture only the red is seen, which alone gives 0, as in the image
    // cases.
    pixels.setPixel(5, 138, green); // below the capture
    sim.simWindows[w].pixels = pixels;
    EXPECT_EQ(ProbeUnreadBadge(w), 0);
    // Window 0 names no window, so the probe gives 0.
    EXPECT_EQ(ProbeUnreadBadge(0), 0);
}

// Test: captures of the sim window's pixels, the drawn-only capture, a removed window, and
// CopyBitmapRect past the source's edge.
TEST_F(WinUtilsTest, CapturesCutTheirRectangle)
{
    QImage drawn(400, 400, QImage::Format_RGB32);
    drawn.fill(Qt::white);
    QPainter(&drawn).fillRect(QRect(10, 20, 30, 40), QColor(1, 2, 3));
    const platform::WindowId w = sim.addWindow({.className = QStringLiteral("A"), .rect = {0, 0, 400, 400}});
    sim.simWindows[w].pixels = drawn;
    const platform::WindowId solid = sim.addWindow({.className = QStringLiteral("B"), .rect = {0, 0, 400, 400}});

    // At DpiScale 1 the top-left capture is 100 × 200, in RGB32.
    QImage top;
    ASSERT_TRUE(CaptureWindowTopLeft(w, top));
    EXPECT_EQ(top.size(), QSize(100, 200));
    EXPECT_EQ(top.format(), QImage::Format_RGB32);

    QImage part;
    ASSERT_TRUE(CaptureWindowRect(w, QRect(10, 20, 30, 40), part));
    EXPECT_EQ(part.size(), QSize(30, 40));
    EXPECT_EQ(part.pixel(0, 0), qRgb(1, 2, 3));
    EXPECT_EQ(part.pixel(29, 39), qRgb(1, 2, 3));

    // The solid window has no pixels set, so the capture counts as not drawn: it returns false and
    // kept stays 1 × 1.
    QImage kept(1, 1, QImage::Format_RGB32);
    EXPECT_FALSE(CaptureWindowRectIfDrawn(solid, QRect(0, 0, 5, 5), kept));
    EXPECT_EQ(kept.size(), QSize(1, 1));
    // The top scan line differs at byte 0 (pixel 0) from the bottom one.
    QImage marked = drawn;
    marked.setPixel(0, 0, qRgb(0, 0, 0));
    sim.simWindows[w].pixels = marked;
    EXPECT_TRUE(CaptureWindowRectIfDrawn(w, QRect(10, 20, 30, 40), kept));
    EXPECT_EQ(kept.pixel(0, 0), qRgb(1, 2, 3));

    // Once the window is removed, capturing it fails.
    sim.removeWindow(w);
    EXPECT_FALSE(CaptureWindowTopLeft(w, top));

    // Copying 4 × 4 from (2, 2) of a 4 × 4 source: dest (1, 1) comes from source (3, 3) and is
    // white, while dest (3, 3) would be source (5, 5), outside it, and stays black.
    QImage source(4, 4, QImage::Format_RGB32);
    source.fill(Qt::white);
    QImage dest;
    CopyBitmapRect(source, dest, 2, 2, 4, 4);
    EXPECT_EQ(dest.size(), QSize(4, 4));
    EXPECT_EQ(dest.pixel(1, 1), qRgb(255, 255, 255));
    EXPECT_EQ(dest.pixel(3, 3), qRgb(0, 0, 0));
}

// Test: for pid 42 FindProcessWindow returns Main and neither the hidden nor the owned window, and
// 0 for a pid with no window; class name and title come back cut to 259 characters.
TEST_F(WinUtilsTest, ProcessWindowAndTexts)
{
    const platform::WindowId owner = sim.addWindow({.className = QStringLiteral("Main"), .pid = 42, .rect = {0, 0, 10, 10}});
    sim.addWindow({.className = QStringLiteral("Hidden"), .pid = 42, .visible = false});
    sim.addWindow({.className = QStringLiteral("Owned"), .pid = 42, .owner = owner});
    sim.addWindow({.className = QStringLiteral("Other"), .pid = 43});
    EXPECT_EQ(FindProcessWindow(42), owner);
    EXPECT_EQ(FindProcessWindow(44), 0u);

    const platform::WindowId longOne = sim.addWindow({.className = QString(300, QLatin1Char('c')), .title = QString(300, QLatin1Char('t'))});
    EXPECT_EQ(GetWindowClassName(longOne).size(), 259);
    EXPECT_EQ(GetWindowTitle(longOne).size(), 259);
    EXPECT_EQ(GetWindowClassName(owner), QStringLiteral("Main"));
    EXPECT_EQ(GetWindowTitle(0x7fffff), QString());
}

// Test: the helper is started detached with its argument string split, the quoted path staying one
// argument. The pid it writes into the kWxWorkMapName slot is returned in value, and a call made
// while another waits returns false with value 0.
TEST_F(WinUtilsTest, RunAsInteractiveUserReadsTheSlot)
{
    const QString helper = QStringLiteral("/opt/velquora/temp/helper.exe");
    sim.runScripts[helper] = {};
    SetRunAsInteractiveUserWait({1, 5000});

    // The started helper reports through the slot a little later; a second
    // start meanwhile is refused.
    bool nestedStarted = true;
    std::int64_t nestedValue = -1;
    // The timer fires during the first call's wait, so the nested call and the slot write both
    // happen while it runs; the pid is written under the sim's mutex.
    QTimer::singleShot(20, [&] {
        nestedStarted = RunAsInteractiveUser(helper, QString(), QString(), nestedValue);
        std::lock_guard lock(sim.mutex);
        const std::int32_t pid = 4321;
        std::memcpy(sim.slots.at(kWxWorkMapName)->data(), &pid, 4);
    });
    std::int64_t value = 0;
    ASSERT_TRUE(RunAsInteractiveUser(helper, QStringLiteral("-m 3 \"C:\\a b\\WXWork.exe\""), QStringLiteral("/opt/work"), value));
    EXPECT_EQ(value, 4321);
    EXPECT_FALSE(nestedStarted);
    EXPECT_EQ(nestedValue, 0);
    ASSERT_EQ(sim.detachedJournal.size(), 1);
    EXPECT_EQ(sim.detachedJournal[0].args, (QStringList{"-m", "3", "C:\\a b\\WXWork.exe"}));
    EXPECT_EQ(sim.detachedJournal[0].workDir, QStringLiteral("/opt/work"));

    // The slot starts from zero each time, so a stale report is not taken;
    // a helper that never reports gives 0.
    SetRunAsInteractiveUserWait({1, 5});
    ASSERT_TRUE(RunAsInteractiveUser(helper, QString(), QString(), value));
    EXPECT_EQ(value, 0);
    // A helper that cannot start.
    EXPECT_FALSE(RunAsInteractiveUser(QStringLiteral("/nowhere/helper.exe"), QString(), QString(), value));
}

// Test: empty while temp/vqrdll.exe is missing; once it exists, it is copied in the same temp
// folder under 32 upper-case hex digits plus ".exe", and that name is returned.
TEST_F(WinUtilsTest, LauncherCopy)
{
    EXPECT_EQ(CopyLauncherHelper(), QString());
    WriteTestFile(AppPath + QStringLiteral("temp/vqrdll.exe"), "helper");
    const QString name = CopyLauncherHelper();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{32}\\.exe$")).match(name).hasMatch()) << qPrintable(name);
    EXPECT_EQ(ReadTestFile(AppPath + QStringLiteral("temp/") + name), QByteArray("helper"));
}

// Test: each write adds a CRLF-ended UTF-8 line, 0 starting the file and 1 appending; 2 returns
// false and writes nothing, here and for a missing folder. Reading a missing file gives an empty
// string.
TEST_F(WinUtilsTest, TextFilesAndClearedAccounts)
{
    const QString path = home.root() + QStringLiteral("/t.txt");
    EXPECT_TRUE(WriteTextFile(path, QStringLiteral("一"), 0));
    EXPECT_TRUE(WriteTextFile(path, QStringLiteral("b"), 1));
    EXPECT_FALSE(WriteTextFile(path, QStringLiteral("c"), 2));
    EXPECT_EQ(ReadTestFile(path), QStringLiteral("一\r\nb\r\n").toUtf8());
    EXPECT_EQ(ReadUtf8TextFile(path), QStringLiteral("一\r\nb\r\n"));
    EXPECT_EQ(ReadUtf8TextFile(home.root() + QStringLiteral("/none.txt")), QString());
    EXPECT_FALSE(WriteTextFile(home.root() + QStringLiteral("/nodir/x.txt"), QStringLiteral("x"), 2));

    const QString dir = home.root() + QStringLiteral("/clear");
    WriteTestFile(dir + QStringLiteral("/ClearWXNo.txt"), "wxid_a\r\nWXID_B\r\nwxid_c\r\nwxid_b\r\n");
    // 0 removes the wxid in any letter case, so both WXID_B and wxid_b go.
    UpdateClearWXNoList(QStringLiteral("wxid_b"), dir, 0);
    EXPECT_EQ(ReadUtf8TextFile(dir + QStringLiteral("/ClearWXNo.txt")).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts),
              (QStringList{"wxid_a", "wxid_c"}));
    // Adding twice leaves one wxid_a, placed at the end after wxid_c.
    UpdateClearWXNoList(QStringLiteral("wxid_a"), dir, 1);
    UpdateClearWXNoList(QStringLiteral("wxid_a"), dir, 1);
    EXPECT_EQ(ReadUtf8TextFile(dir + QStringLiteral("/ClearWXNo.txt")).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts),
              (QStringList{"wxid_c", "wxid_a"}));
    // The folder and file are made when missing.
    UpdateClearWXNoList(QStringLiteral("wxid_n"), home.root() + QStringLiteral("/new"), 1);
    EXPECT_EQ(ReadUtf8TextFile(home.root() + QStringLiteral("/new/ClearWXNo.txt")).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts),
              (QStringList{"wxid_n"}));
}

// Test: user registry strings match keys and names in any letter case and with or without a
// trailing backslash, and a missing value gives the default. Personal falls back to the Documents
// location until the Shell Folders entry is written, and Desktop has no fallback.
TEST_F(WinUtilsTest, RegistryHelpers)
{
    QString value = QStringLiteral("old");
    ReadUserRegString(QStringLiteral("Software\\X"), QStringLiteral("v"), QStringLiteral("def"), value);
    EXPECT_EQ(value, QStringLiteral("def"));
    WriteUserRegString(QStringLiteral("Software\\X\\"), QStringLiteral("V"), QStringLiteral("set"));
    ReadUserRegString(QStringLiteral("software\\x"), QStringLiteral("v"), QStringLiteral("def"), value);
    EXPECT_EQ(value, QStringLiteral("set"));

    const QString shell = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
    EXPECT_EQ(GetShellFolderPath(QStringLiteral("Personal")), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    EXPECT_EQ(GetShellFolderPath(QStringLiteral("Desktop")), QString());
    WriteUserRegString(shell, QStringLiteral("Personal"), QStringLiteral("/srv/docs"));
    EXPECT_EQ(GetShellFolderPath(QStringLiteral("Personal")), QStringLiteral("/srv/docs"));

    Tsoftnameinfo info{QStringLiteral("stale"), {}, QStringLiteral("stale")};
    // A failed search empties the stale DisplayName and path.
    EXPECT_FALSE(FindInstalledSoftware(QStringLiteral("wechat.exe"), info, QStringLiteral("微信")));
    EXPECT_TRUE(info.DisplayName.isEmpty() && info.path.isEmpty());
    EXPECT_FALSE(IsWin64());

    // Uninstall entries: the per-user one wins over the machine's; the name
    // part and the executable must both match.
    platform::Registry& reg = platform::current().registry();
    const QString uninstall = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
    const auto entry = [&](platform::RegRoot root, const char* sub, const QString& name, const QString& icon) {
        reg.write(root, uninstall + QLatin1String(sub), QStringLiteral("DisplayName"), name);
        reg.write(root, uninstall + QLatin1String(sub), QStringLiteral("DisplayIcon"), icon);
    };
    entry(platform::RegRoot::LocalMachine, "WeChat", QStringLiteral("微信"), QStringLiteral("/opt/machine/WeChat.exe"));
    ASSERT_TRUE(FindInstalledSoftware(QStringLiteral("wechat.exe"), info, QStringLiteral("微信")));
    EXPECT_EQ(info.path, QStringLiteral("/opt/machine/WeChat.exe"));
    // Other has the right display name but QQ.exe, so it does not count; the per-user WeChat
    // entry, with a version after the name, wins over the machine's.
    entry(platform::RegRoot::CurrentUser, "Other", QStringLiteral("微信"), QStringLiteral("/opt/other/QQ.exe"));
    entry(platform::RegRoot::CurrentUser, "WeChat", QStringLiteral("微信 3.9"), QStringLiteral("/home/u/WeChat/WeChat.exe"));
    ASSERT_TRUE(FindInstalledSoftware(QStringLiteral("wechat.exe"), info, QStringLiteral("微信")));
    EXPECT_EQ(info.DisplayName, QStringLiteral("微信 3.9"));
    EXPECT_EQ(info.path, QStringLiteral("/home/u/WeChat/WeChat.exe"));
    // No entry's display name carries 企业微信, so the search fails.
    EXPECT_FALSE(FindInstalledSoftware(QStringLiteral("wechat.exe"), info, QStringLiteral("企业微信")));
}

} // namespace
