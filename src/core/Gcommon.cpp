/*
 * Holds the program-wide folders, settings and server-supplied display values, and wraps
 * settings.ini and the registry. The server-shown values sit in one struct built on first use
 * behind a mutex, and every accessor works under that lock. The folder globals are filled by
 * InitGlobalPaths, which must run before the ini helpers that read SettingsIniPath. Registry and
 * auto-start calls go through platform::current(), and the DPI helpers set ScreenDpi and DpiScale
 * from a widget's screen.
 */
#include "core/Gcommon.h"

#include "core/IniFile.h"
#include "core/MessageSink.h"
#include "core/VersionInfo.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QWidget>

#include <cmath>
#include <mutex>

namespace {

// Worker threads and windows share these fields, and each accessor below touches them only while
// holding `lock`.
struct ServerShownData {
    std::mutex lock;
    TkefuInfo customerService;
    QString introPageUrl;
    QString webConsoleUrl = QStringLiteral(VELQUORA_DEFAULT_WEB_CONSOLE);
};

ServerShownData& serverShown()
{
    // A function-local static is built on first call, so it exists before any thread uses it,
    // whatever order the globals are initialised in.
    static ServerShownData data;
    return data;
}

} // namespace

TkefuInfo CustomerServiceInfo()
{
    ServerShownData& d = serverShown();
    std::lock_guard guard(d.lock);
    // Returns a copy, so the caller never keeps a reference into the struct once the lock is
    // released.
    return d.customerService;
}

void SetCustomerServiceInfo(const TkefuInfo& info)
{
    ServerShownData& d = serverShown();
    std::lock_guard guard(d.lock);
    d.customerService = info;
}

void UpdateCustomerServiceInfo(const std::function<void(TkefuInfo&)>& change)
{
    ServerShownData& d = serverShown();
    std::lock_guard guard(d.lock);
    // The callback runs while the lock is held. std::mutex is not recursive, so calling any of
    // these accessors from inside `change` would deadlock.
    change(d.customerService);
}

QString IntroPageUrl()
{
    ServerShownData& d = serverShown();
    std::lock_guard guard(d.lock);
    return d.introPageUrl;
}

void SetIntroPageUrl(const QString& url)
{
    ServerShownData& d = serverShown();
    std::lock_guard guard(d.lock);
    d.introPageUrl = url;
}

QString WebConsoleUrl()
{
    ServerShownData& d = serverShown();
    std::lock_guard guard(d.lock);
    return d.webConsoleUrl;
}

void SetWebConsoleUrl(const QString& url)
{
    ServerShownData& d = serverShown();
    std::lock_guard guard(d.lock);
    d.webConsoleUrl = url;
}

QString AppPath;
QString DataPath;
QString SettingsIniPath;
QString AppVersion;
QString TmpPath;
QString EmojiPath;
QString AttachImgPath;
QString AttachDocPath;
QString AttachVideoPath;
QString EmoticonCustomPath;
QString WxConfigPath;
QString WeChatExePath;
QString WeChatFilesPath;
QString WXWorkExePath;
QString WXWorkDataPath;

QString ApiBaseUrl;
QString MacAddress;
std::atomic<int> CurrentLinkServerType{1};
std::atomic<bool> PrintLogEnabled{false};
std::atomic<bool> MonitorClipboard{true};
std::atomic<bool> UniversalAttach{false};
std::atomic<bool> AttachEnabled{true};
QString WxScanUrl;
QString QqScanUrl;
QString UpdateVersion;
bool NeedUpdate = false;
bool UpdateIsBeta = false;

int ScreenDpi = 96;
float DpiScale = 1.0f;

QString BuiltInApiBaseUrl()
{
    return QStringLiteral(VELQUORA_DEFAULT_API_BASE);
}

QString BuiltInWebConsoleUrl()
{
    return QStringLiteral(VELQUORA_DEFAULT_WEB_CONSOLE);
}

namespace {

QString withSlash(QString dir)
{
    // cleanPath removes a trailing slash, so one is added back; "/" already ends with one and
    // stays "/".
    dir = QDir::cleanPath(dir);
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

bool isWritableDir(const QString& dir)
{
    // Creates the folder when it is missing; failing to create it counts as not writable.
    if (!QDir().mkpath(dir))
        return false;
    // Opening a real temporary file tests write permission directly. The probe deletes itself when
    // it goes out of scope.
    QTemporaryFile probe(dir + QStringLiteral(".write-test-XXXXXX"));
    return probe.open();
}

} // namespace

QString ResolveAppPath(const QString& programDir)
{
    const QString home = qEnvironmentVariable("VELQUORA_HOME");
    // A relative VELQUORA_HOME is resolved against the current directory.
    return withSlash(home.isEmpty() ? programDir : QDir(home).absolutePath());
}

QString ResolveDataPath(const QString& appPath)
{
    // When the program folder cannot be written, the user's generic data location plus "velquora"
    // is used instead.
    return isWritableDir(appPath)
        ? appPath
        : withSlash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/velquora"));
}

void InitGlobalPaths(const QString& programDir)
{
    AppPath = ResolveAppPath(programDir);
    DataPath = ResolveDataPath(AppPath);
    SettingsIniPath = DataPath + QStringLiteral("settings.ini");
    AppVersion = QStringLiteral(VELQUORA_VERSION);
    // DataPath ends with "/", so TmpPath is ".../tmp" with no slash; the attachment and emoticon
    // folders add their own.
    TmpPath = DataPath + QStringLiteral("tmp");
    EmojiPath = AppPath + QStringLiteral("emoji");
    AttachImgPath = TmpPath + QStringLiteral("/Attachment/Img");
    AttachDocPath = TmpPath + QStringLiteral("/Attachment/Doc");
    AttachVideoPath = TmpPath + QStringLiteral("/Attachment/Video");
    EmoticonCustomPath = TmpPath + QStringLiteral("/Emoticon/Custom");
}

QString ReadIniString(const QString& fileName, const QString& section, const QString& key, const QString& defaultValue)
{
    return IniFile::read(fileName, section, key).value_or(defaultValue);
}

int ReadIniInteger(const QString& fileName, const QString& section, const QString& key, int defaultValue)
{
    const auto text = IniFile::read(fileName, section, key);
    // A missing key and non-numeric text both give the default; blanks around a number are
    // accepted.
    if (!text)
        return defaultValue;
    bool ok = false;
    const int value = text->trimmed().toInt(&ok);
    return ok ? value : defaultValue;
}

bool WriteIniString(const QString& fileName, const QString& section, const QString& key, const QString& value)
{
    return IniFile::write(fileName, section, key, value);
}

bool DeleteIniKey(const QString& fileName, const QString& section, const QString& key)
{
    return IniFile::remove(fileName, section, key);
}

QString ReadApiBaseUrl()
{
    return ReadIniString(SettingsIniPath, QStringLiteral("Main"), QStringLiteral("GateWay"), BuiltInApiBaseUrl());
}

QString GetApiBaseUrl()
{
    // An empty ApiBaseUrl means it was never set, so each call reads settings.ini, which falls
    // back to the built-in address.
    return ApiBaseUrl.isEmpty() ? ReadApiBaseUrl() : ApiBaseUrl;
}

bool IsDebugMode()
{
    return ReadIniInteger(SettingsIniPath, QStringLiteral("Main"), QStringLiteral("debug"), 0) == 1;
}

bool ReadPrintLog()
{
    return ReadIniInteger(SettingsIniPath, QStringLiteral("Main"), QStringLiteral("PrintLog"), 0) == 1;
}

void WriteRegString(const QString& key, const QString& name, const QString& value)
{
    platform::current().registry().write(platform::RegRoot::CurrentUser, key, name, value);
}

QString ReadRegString(const QString& key, const QString& name, const QString& defaultValue)
{
    return platform::current().registry().read(platform::RegRoot::CurrentUser, key, name).value_or(defaultValue);
}

QString ReadRegStringEx(platform::RegRoot root, const QString& key, const QString& name)
{
    return platform::current().registry().read(root, key, name).value_or(QString());
}

bool WriteRegStringEx(platform::RegRoot root, const QString& key, const QString& name, const QString& value)
{
    return platform::current().registry().write(root, key, name, value);
}

int GetLinkServerType()
{
    bool ok = false;
    const int type = ReadRegString(kRegKeyProgram, QStringLiteral("LinkServerType"), QString()).trimmed().toInt(&ok);
    // Anything other than 1 or 2, including a missing or empty value, gives 1.
    return ok && (type == 1 || type == 2) ? type : 1;
}

bool ReadMonitorClipboard()
{
    // Only an explicit "0" turns watching off; a missing value reads as "" and leaves it on.
    return ReadRegString(kRegKeyProgramSettings, QStringLiteral("monitoClip"), QString()) != QLatin1String("0");
}

QString ProgramFilePath()
{
    return QCoreApplication::applicationFilePath();
}

QString AutoStartCommand(const QString& exe)
{
    const QString command = platform::AutoStart::quoteProgram(exe) + QStringLiteral(" -start");
    // A program folder chosen through the environment must reach the
    // program started by the desktop session too, which has none of it.
    const QString home = qEnvironmentVariable("VELQUORA_HOME");
    if (home.isEmpty())
        return command;
    // Example: with VELQUORA_HOME=/opt/v the entry is "env", the quoted "VELQUORA_HOME=/opt/v", a
    // blank, then the quoted program and " -start".
    return QStringLiteral("env ")
        + platform::AutoStart::quoteProgram(QStringLiteral("VELQUORA_HOME=") + QDir(home).absolutePath())
        + QLatin1Char(' ') + command;
}

bool IsAutoStart(const QString& name)
{
    const auto stored = platform::current().autoStart().command(name);
    // Only an entry equal to the command this executable would write counts as enabled; an entry
    // for another path reads as off.
    return stored && *stored == AutoStartCommand(ProgramFilePath());
}

void SetAutoStart(const QString& name, const QString& exe, bool enable)
{
    auto& autoStart = platform::current().autoStart();
    if (!enable) {
        autoStart.remove(name);
        return;
    }
    // An entry that already equals the running program's command is left as it is and nothing is
    // written.
    if (autoStart.command(name) == AutoStartCommand(ProgramFilePath()))
        return;
    // Only a failed write shows the dialog; the result of a removal is not checked.
    if (!autoStart.setCommand(name, AutoStartCommand(exe)))
        ShowMsgDialog(QStringLiteral("无法执行操作"), QStringLiteral("  检查是否某电脑管家阻止开机自启动！  "), 0,
                      QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("1"));
}

int GetFormDpi(const QWidget* form)
{
    return platform::current().screen().dpiFor(form);
}

double RoundToDigits(int digits, double value)
{
    // Zero returns at once; any other value is scaled, rounded and scaled back.
    if (value == 0)
        return 0;
    const double scale = std::pow(10.0, digits);
    // Example: digits 2 and -0.125 give -12.5, which rounds to -13, so the result is -0.13.
    return std::round(value * scale) / scale; // halves away from zero
}

float DpiScaleFor(int dpi)
{
    // A DPI of -1 gives a factor of 1. Otherwise, for example, 144 gives 1.5 and 120 gives 1.25.
    if (dpi == -1)
        return 1.0f;
    return float(RoundToDigits(2, dpi / 96.0));
}

void ComputeDpiScale(const QWidget* form)
{
    ScreenDpi = GetFormDpi(form);
    // What Qt scales already (its device pixel ratio) is left out of the
    // factor for logical pixel constants, so nothing is scaled twice.
    const QScreen* screen = form ? form->screen() : QGuiApplication::primaryScreen();
    // Without a form the primary screen's ratio is used, and 1 when there is no screen at all.
    const double ratio = form ? form->devicePixelRatioF() : screen ? screen->devicePixelRatio() : 1.0;
    // Example: a 144 DPI screen where Qt already applies ratio 1.5 gives 144/96/1.5 = 1.0, so
    // constants are not enlarged twice; at ratio 1 it gives 1.5.
    DpiScale = ScreenDpi == -1 || ratio <= 0 ? 1.0f : float(RoundToDigits(2, ScreenDpi / 96.0 / ratio));
}

QString ReadBaseAddressSetting(const QString& key, const QString& fallback)
{
    QString base = ReadIniString(SettingsIniPath, QStringLiteral("Main"), key, fallback).trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}
