/*
 * Tests for the settings helpers: ini reading and writing at SettingsIniPath, registry-style
 * values kept by the sim platform, the display scale, autostart entries written by the X11
 * backend, and the paths set by InitGlobalPaths. Every helper that uses SettingsIniPath, TmpPath
 * or the other globals needs InitGlobalPaths to have run first, so the fixtures call it in SetUp
 * before any test body runs. The ini and registry tests read back what they have just written, so
 * each assertion follows the text or value that its own case put in place. The autostart fixture
 * switches to the real X11 backend and hands back a fresh sim platform in TearDown.
 */
#include "core/Gcommon.h"
#include "TestEnv.h"
#include "platform/x11/X11Platform.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// home is declared before sim, so it is built first, and SetUp then points every global path at
// this test's home.
struct SettingsTest : ::testing::Test {
    ScopedTestHome home;
    platform::sim::SimPlatform& sim = FreshSimPlatform();

    void SetUp() override { InitGlobalPaths(home.home()); }
    // Goes through WriteTestFile. The case loops call it once per case, so each set of reads sees
    // only that case's text.
    void writeIni(const QByteArray& text) { WriteTestFile(SettingsIniPath, text); }
};

TEST_F(SettingsTest, WithoutSettingsFileTheDefaultsHold)
{
    // Precondition: the fresh home has no settings file, so each reader below must give its
    // built-in default.
    ASSERT_FALSE(QFile::exists(SettingsIniPath));
    EXPECT_EQ(ReadApiBaseUrl(), BuiltInApiBaseUrl());
    EXPECT_TRUE(BuiltInApiBaseUrl().startsWith(QLatin1String("https://")));
    EXPECT_TRUE(BuiltInApiBaseUrl().endsWith(QLatin1String("/api")));
    EXPECT_FALSE(IsDebugMode());
    EXPECT_FALSE(ReadPrintLog());
    // With no file at all, ReadIniString returns the default that is passed in, here "none".
    EXPECT_EQ(ReadIniString(SettingsIniPath, "Main", "updatefullpath", "none"), "none");
}

TEST_F(SettingsTest, IniValuesAreReadWithoutCaseAndBadNumbersGiveTheDefault)
{
    struct Case {
        const char* file;
        QString gateway;
        bool debug;
        bool printLog;
    };
    const QString builtIn = BuiltInApiBaseUrl();
    // Traced cases: section and key names match in any case ([main], GATEWAY, [MAIN]). Blanks
    // around a value and double quotes around it are dropped. A UTF-8 BOM and CRLF line ends are
    // accepted. With a repeated key the first one wins. Keys in another section count for nothing,
    // and so does anything in the garbage case with its unclosed "[Main". A line starting with ';'
    // is a comment. "x" and "2" give false, while "01" and " 1 " give true.
    const Case cases[] = {
        {"[Main]\ndebug=x\nPrintLog=1\n", builtIn, false, true},
        {"[main]\nGATEWAY = https://h.example/api \nDEBUG=1\n", "https://h.example/api", true, false},
        {"\xEF\xBB\xBF[MAIN]\r\ngateway=\"https://q.example/api\"\r\nprintlog= 1 \r\n", "https://q.example/api", false, true},
        {"[Main]\nGateWay=https://first/api\nGateWay=https://second/api\n", "https://first/api", false, false},
        {"[Other]\nGateWay=https://other/api\ndebug=1\n", builtIn, false, false},
        {"garbage \x01\x02 without = sections\n[Main\n=1\ndebug=2\n", builtIn, false, false},
        {"; comment\n[Main]\n;debug=1\nPrintLog=01\n", builtIn, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The file is rewritten per case, and the readers must see the new contents on the very
        // next call.
        writeIni(c.file);
        EXPECT_EQ(ReadApiBaseUrl(), c.gateway);
        EXPECT_EQ(IsDebugMode(), c.debug);
        EXPECT_EQ(ReadPrintLog(), c.printLog);
    }
}

TEST_F(SettingsTest, IniWritesKeepTheRestOfTheFile)
{
    // The file has a comment, CRLF ends, a blank line between sections and a second section, and
    // all of these must come out unchanged.
    writeIni("; keep me\r\n[Main]\r\nGateWay=https://a/api\r\nPrintLog=1\r\n\r\n[Other]\r\nx=1\r\n");
    EXPECT_TRUE(WriteIniString(SettingsIniPath, "main", "gateway", "https://b/api"));
    EXPECT_TRUE(WriteIniString(SettingsIniPath, "Main", "updatefullpath", "/tmp/u.zip"));
    EXPECT_TRUE(WriteIniString(SettingsIniPath, "New", "k", "v"));
    EXPECT_TRUE(DeleteIniKey(SettingsIniPath, "MAIN", "printlog"));

    // Traced result: the rewritten gateway line keeps its place but takes the key spelled as
    // passed, and the new key goes after the last key of [Main], before the blank line. The new
    // section is appended after a blank line. The deleted PrintLog line disappears whole, and CRLF
    // endings are kept everywhere.
    EXPECT_EQ(ReadTestFile(SettingsIniPath),
              QByteArray("; keep me\r\n[Main]\r\ngateway=https://b/api\r\nupdatefullpath=/tmp/u.zip\r\n\r\n"
                         "[Other]\r\nx=1\r\n\r\n[New]\r\nk=v\r\n"));
    // The untouched [Other] section still parses, so "x=1" reads as the integer 1.
    EXPECT_EQ(ReadIniInteger(SettingsIniPath, "Other", "x", 0), 1);
}

TEST_F(SettingsTest, IniWriteCreatesAMissingFile)
{
    // WriteIniString creates the file when it is missing and returns true.
    EXPECT_TRUE(WriteIniString(SettingsIniPath, "Main", "GateWay", "https://c/api"));
    EXPECT_EQ(ReadApiBaseUrl(), "https://c/api");
    // The ApiBaseUrl global takes priority in GetApiBaseUrl. Once it is cleared, the gateway from
    // the ini is used again, and clearing it also keeps it out of later tests.
    ApiBaseUrl = "https://session/api";
    EXPECT_EQ(GetApiBaseUrl(), "https://session/api");
    ApiBaseUrl.clear();
    EXPECT_EQ(GetApiBaseUrl(), "https://c/api");
}

TEST_F(SettingsTest, LinkServerTypeAcceptsOnlyOneAndTwo)
{
    // Only "2", after its blanks are trimmed, gives 2. Any other value, an empty one or a missing
    // entry (nullptr here) gives 1.
    const std::pair<const char*, int> cases[] = {{"2", 2}, {" 2 ", 2}, {"1", 1}, {"3", 1}, {"x", 1}, {"", 1}, {nullptr, 1}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value ? value : "(missing)");
        // The loop reuses one sim, so the values are cleared to make the nullptr case really have
        // no entry.
        sim.registryValues.clear();
        if (value)
            WriteRegString(kRegKeyProgram, "LinkServerType", value);
        EXPECT_EQ(GetLinkServerType(), expected);
    }
}

TEST_F(SettingsTest, ClipboardWatcherIsOffOnlyForZeroUnderEitherKeySpelling)
{
    EXPECT_TRUE(ReadMonitorClipboard());
    // Only exactly "0" turns the watcher off, while an empty value or "no" leaves it on.
    const std::pair<QString, bool> cases[] = {{"1", true}, {"0", false}, {"", true}, {"no", true}};
    // Three spellings of the key: the two constants and a path with mixed case and doubled and
    // trailing slashes. Each write must reach a place that ReadMonitorClipboard reads, and a later
    // write overrides an earlier one.
    for (const QString& key : {kRegKeyProgram, kRegKeyProgramSettings, QStringLiteral("software/TOLVANE//velquora/")}) {
        for (const auto& [value, on] : cases) {
            SCOPED_TRACE(qPrintable(key + " = " + value));
            WriteRegString(key, "MonitoClip", value);
            EXPECT_EQ(ReadMonitorClipboard(), on);
        }
    }
}

TEST_F(SettingsTest, RegistryReadersKeepTheirDefaults)
{
    // A missing value gives the passed default from ReadRegString and an empty string from
    // ReadRegStringEx.
    EXPECT_EQ(ReadRegString(kRegKeyProgram, "LastUserName", "dflt"), "dflt");
    EXPECT_EQ(ReadRegStringEx(platform::RegRoot::CurrentUser, kRegKeyProgram, "LastUserName"), "");
    // "A\\B" is written and read back as "a/b/" with name "V", so separators, case and a trailing
    // slash do not matter. The same path under CurrentUser is another root and reads empty.
    EXPECT_TRUE(WriteRegStringEx(platform::RegRoot::LocalMachine, "A\\B", "v", "1"));
    EXPECT_EQ(ReadRegStringEx(platform::RegRoot::LocalMachine, "a/b/", "V"), "1");
    EXPECT_EQ(ReadRegStringEx(platform::RegRoot::CurrentUser, "a/b/", "V"), "");
    // With registryWritable false, WriteRegStringEx reports failure. WriteRegString has no result,
    // so the default coming back from the later read shows that nothing was stored.
    sim.registryWritable = false;
    EXPECT_FALSE(WriteRegStringEx(platform::RegRoot::CurrentUser, "A", "v", "1"));
    WriteRegString("A", "v", "1"); // does nothing, raises nothing
    EXPECT_EQ(ReadRegString("A", "v", "d"), "d");
}

TEST(DisplayScale, FactorsAndRounding)
{
    // The expected factors are dpi/96 rounded to two digits, with halves going up: 100/96 = 1.0417
    // gives 1.04, and 108/96 = 1.125 gives 1.13. A dpi of -1 gives 1.0.
    const std::pair<int, float> factors[] = {{96, 1.0f}, {120, 1.25f}, {144, 1.5f}, {192, 2.0f}, {100, 1.04f}, {108, 1.13f}, {-1, 1.0f}};
    for (const auto& [dpi, factor] : factors) {
        SCOPED_TRACE(dpi);
        EXPECT_FLOAT_EQ(DpiScaleFor(dpi), factor);
    }
    // RoundToDigits(digits, value) rounds halves away from zero: 2.5 gives 3 at 0 digits, and
    // -1.25 gives -1.3 at 1 digit.
    EXPECT_EQ(RoundToDigits(2, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(RoundToDigits(2, 1.25), 1.25);
    EXPECT_DOUBLE_EQ(RoundToDigits(0, 2.5), 3.0);
    EXPECT_DOUBLE_EQ(RoundToDigits(1, -1.25), -1.3);
}

TEST(DisplayScale, ComesFromTheScreenOfTheForm)
{
    auto& sim = FreshSimPlatform();
    // ComputeDpiScale copies the platform dpi into ScreenDpi and derives DpiScale from it: 144
    // gives 1.5, and -1 falls back to 1.0.
    sim.dpi = 144;
    ComputeDpiScale(nullptr);
    EXPECT_EQ(ScreenDpi, 144);
    EXPECT_FLOAT_EQ(DpiScale, 1.5f);
    sim.dpi = -1;
    ComputeDpiScale(nullptr);
    EXPECT_FLOAT_EQ(DpiScale, 1.0f);
}

// The real autostart entries, in a temporary config folder.
struct AutoStartTest : ::testing::Test {
    ScopedTestHome home;
    // The real X11 backend writes .desktop files under home.config()/autostart. TearDown puts back
    // a fresh sim so later tests do not run on X11.
    void SetUp() override { platform::initPlatform(platform::Backend::X11); }
    void TearDown() override { FreshSimPlatform(); }
};

TEST_F(AutoStartTest, RoundTripWithABlankInTheProgramPath)
{
    // Started without a program folder of its own (the test home sets one).
    qunsetenv("VELQUORA_HOME");
    const QString exe = ProgramFilePath();
    EXPECT_FALSE(IsAutoStart(kAutoStartName));
    SetAutoStart(kAutoStartName, exe, true);
    EXPECT_TRUE(IsAutoStart(kAutoStartName));

    // A program folder with a blank is quoted in the entry and compared the same way.
    const QString odd = home.root() + "/my programs/velquora";
    // Turning the entry off first means the setCommand below starts from no entry.
    SetAutoStart(kAutoStartName, odd, false);
    EXPECT_FALSE(IsAutoStart(kAutoStartName));
    ASSERT_TRUE(platform::current().autoStart().setCommand(kAutoStartName, AutoStartCommand(odd)));
    // The blank in the path makes the path quoted, followed by " -start", and the Exec line of the
    // .desktop file holds the same text.
    EXPECT_EQ(platform::current().autoStart().command(kAutoStartName), "\"" + odd + "\" -start");
    const QByteArray entry = ReadTestFile(home.config() + "/autostart/velquora.desktop");
    EXPECT_TRUE(entry.contains("Exec=\"" + odd.toUtf8() + "\" -start\n")) << entry.constData();
    // IsAutoStart compares the entry with this program's own command, so an entry for another path
    // reads as off.
    EXPECT_FALSE(IsAutoStart(kAutoStartName)); // another program's path

    SetAutoStart(kAutoStartName, exe, false);
    // Turning the entry off deletes the .desktop file itself.
    EXPECT_FALSE(QFile::exists(home.config() + "/autostart/velquora.desktop"));
}

// Started from the desktop session, the entry's command line finds the
// program folder it was written with, also one with a blank or a '$'.
TEST_F(AutoStartTest, TheEntryCarriesTheProgramFolder)
{
    // Stands in for the program: writes its folder and arguments down.
    const QString exe = home.root() + "/bin dir/velquora";
    // The script writes "<folder>|<arguments>" to a file named after itself plus ".out", so the
    // test sees what the entry actually passed.
    WriteTestFile(exe, "#!/bin/sh\nprintf '%s|%s' \"$VELQUORA_HOME\" \"$*\" > \"$0.out\"\n");
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The second folder has a blank, "$HOME" and double quotes, and these must reach the program
    // literally, not expanded by the shell.
    for (const QString& folder : {home.root() + "/run", home.root() + "/my run $HOME \"x\""}) {
        SCOPED_TRACE(folder.toStdString());
        qputenv("VELQUORA_HOME", QFile::encodeName(folder));
        SetAutoStart(kAutoStartName, exe, true);
        const auto command = platform::current().autoStart().command(kAutoStartName);
        ASSERT_TRUE(command.has_value());
        // The "env " prefix puts the program-folder variable on the command line itself, so the
        // entry does not depend on the session's environment.
        EXPECT_TRUE(command->startsWith("env ")) << command->toStdString();

        // The desktop session starts it without the variable.
        QFile::remove(exe + ".out");
        QProcess session;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable is removed from the child, so only the entry's own prefix can supply it.
        env.remove("VELQUORA_HOME");
        session.setProcessEnvironment(env);
        session.start("/bin/sh", {"-c", *command});
        ASSERT_TRUE(session.waitForFinished(30000));
        EXPECT_EQ(QString::fromUtf8(ReadTestFile(exe + ".out")), folder + "|-start");
        SetAutoStart(kAutoStartName, exe, false);
    }
    // A relative folder is written as the absolute one it means here.
    qputenv("VELQUORA_HOME", "run");
    // A relative folder "run" is made absolute against the current folder and quoted as one
    // "NAME=value" word after "env ".
    EXPECT_EQ(AutoStartCommand("/opt/velquora"),
              platform::AutoStart::quoteProgram("VELQUORA_HOME=" + QDir::current().absoluteFilePath("run")).prepend("env ")
                  + " /opt/velquora -start");
    // The running program recognises its own entry.
    qputenv("VELQUORA_HOME", QFile::encodeName(home.root() + "/run"));
    // With the variable set, the entry carries the env prefix, and IsAutoStart must still
    // recognise it as this program's own.
    SetAutoStart(kAutoStartName, ProgramFilePath(), true);
    EXPECT_TRUE(IsAutoStart(kAutoStartName));
}

TEST_F(AutoStartTest, AnUnwritableFolderShowsTheMessage)
{
    // A regular file sits where the autostart folder should be, so the write fails. Exactly one
    // message with this fixed title, text, image index 0 and kinds "1" must be recorded, and the
    // entry stays off.
    RecordingMessageSink sink;
    // A file where the autostart folder should be: nothing can be written there.
    WriteTestFile(home.config() + "/autostart", "not a folder");
    SetAutoStart(kAutoStartName, ProgramFilePath(), true);
    ASSERT_EQ(sink.calls().size(), 1);
    const auto call = sink.calls().first();
    EXPECT_EQ(call.title, "无法执行操作");
    EXPECT_EQ(call.text, "  检查是否某电脑管家阻止开机自启动！  ");
    EXPECT_EQ(call.imageIndex, 0);
    EXPECT_EQ(call.kinds, "1");
    EXPECT_FALSE(IsAutoStart(kAutoStartName));
}

TEST(ProgramPaths, FollowTheProgramFolderAndFallBackWhenItIsReadOnly)
{
    ScopedTestHome home;
    InitGlobalPaths("/ignored");
    // AppPath follows the program folder that the test home provides, not the "/ignored" argument,
    // and ends in '/'. While that folder is writable, DataPath is the same folder and the settings
    // file lives in it.
    EXPECT_EQ(AppPath, home.home() + "/");
    EXPECT_EQ(DataPath, AppPath);
    EXPECT_EQ(SettingsIniPath, AppPath + "settings.ini");
    EXPECT_EQ(TmpPath, AppPath + "tmp");
    EXPECT_EQ(EmojiPath, AppPath + "emoji");
    EXPECT_EQ(AttachImgPath, TmpPath + "/Attachment/Img");
    EXPECT_EQ(AttachDocPath, TmpPath + "/Attachment/Doc");
    EXPECT_EQ(AttachVideoPath, TmpPath + "/Attachment/Video");
    EXPECT_EQ(EmoticonCustomPath, TmpPath + "/Emoticon/Custom");
    // AppVersion must have four dot-separated parts.
    EXPECT_EQ(AppVersion.split('.').size(), 4);

    // A program folder nobody can write to (here: below a file).
    WriteTestFile(home.root() + "/readonly", "a file");
    // A folder below a regular file can never be created. AppPath still follows it, but DataPath
    // and settings.ini move to home.root()/data/velquora/, while EmojiPath stays under AppPath.
    qputenv("VELQUORA_HOME", QFile::encodeName(home.root() + "/readonly/velquora"));
    InitGlobalPaths("/ignored");
    EXPECT_EQ(AppPath, home.root() + "/readonly/velquora/");
    EXPECT_EQ(DataPath, home.root() + "/data/velquora/");
    EXPECT_EQ(SettingsIniPath, DataPath + "settings.ini");
    EXPECT_EQ(EmojiPath, AppPath + "emoji");
}

} // namespace
