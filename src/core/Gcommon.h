#pragma once

// Process-wide state: the customer-service contact, the program's folders,
// the settings read at start-up, and the access routines of the two
// setting stores on this computer (settings.ini and the registry).

#include "platform/Registry.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QWidget;

// The product's customer-service contact.
struct TkefuInfo {
    QString sCustomerService_Tel;
    QString sCustomerService_QQ;
    QString sCustomerService_QRCode;      // file name in tmp/cache
    QString sCustomerService_QRCode_only; // file name in tmp/cache
    QString sQQUrl;
};

// What the server tells the program to show: the customer-service contact,
// the introduction page and the web console's address. Workers write them
// while windows read them, so they live behind one lock; readers get copies.
TkefuInfo CustomerServiceInfo();
void SetCustomerServiceInfo(const TkefuInfo& info);
// Changes the contact under the lock (read, decide and write in one step).
void UpdateCustomerServiceInfo(const std::function<void(TkefuInfo&)>& change);
QString IntroPageUrl();
void SetIntroPageUrl(const QString& url);
// The web console's base address; the built-in one until the server names
// another.
QString WebConsoleUrl();
void SetWebConsoleUrl(const QString& url);

// Folders. AppPath is the program's folder (or VELQUORA_HOME) and ends with
// "/". DataPath is where the program writes: AppPath when it is writable,
// else the user's data folder; it ends with "/" too. Settings, logs and the
// tmp tree live under DataPath; the files shipped with the program
// (emoji, helpers) under AppPath.
// Why global: fixed once at start-up (InitGlobalPaths) before any window or
// worker exists, the same for every sign-in, and read from every folder
// that touches a file; they are never written afterwards.
extern QString AppPath;
extern QString DataPath;
extern QString SettingsIniPath;
extern QString AppVersion;
extern QString TmpPath;
extern QString EmojiPath;
extern QString AttachImgPath;
extern QString AttachDocPath;
extern QString AttachVideoPath;
extern QString EmoticonCustomPath;
// Where the chat clients live on this computer (their configuration file,
// executables and data folders). Why global: facts of the computer, found
// by the chat-client code when it first looks and read by the docking, the
// sender and the multi-instance code; no sign-in changes them.
extern QString WxConfigPath;
extern QString WeChatExePath;
extern QString WeChatFilesPath;
extern QString WXWorkExePath;
extern QString WXWorkDataPath;

// Settings and facts of this computer and this run. What belongs to one
// sign-in (user, token, chosen library) is the TSession the program lends
// the HTTP layer and its windows; these stay when the user changes.
// Why global: the API base is fixed at start-up (settings.ini) and read by
// every request; the MAC address is the computer's, taken once.
extern QString ApiBaseUrl;
extern QString MacAddress;
// Why global: the communication line is this computer's setting (registry
// "LinkServerType"), chosen in the sign-in window before anyone signs in,
// and read by every request. Atomic: requests run on workers while the
// sign-in window may change it.
extern std::atomic<int> CurrentLinkServerType;
// Why global: settings switches read on every log line, clipboard change
// and front-window check (threads included), written only by the settings
// window, the sign-in and the panel's docking switch; they outlive a
// sign-in. Atomic because workers read them while the main thread writes;
// each stands alone (no other state is published with it), so relaxed
// order is enough where a hot path reads one.
extern std::atomic<bool> PrintLogEnabled;
extern std::atomic<bool> MonitorClipboard;
extern std::atomic<bool> UniversalAttach;
extern std::atomic<bool> AttachEnabled;
// Why global: the QR sign-in page templates of this computer (server or
// registry), needed by the sign-in window before anyone is signed in.
extern QString WxScanUrl;
extern QString QqScanUrl;
// Why global: the update check's answer about this program's version,
// written by the checker and read by the settings window (both on the main
// thread); not per user.
extern QString UpdateVersion;
extern bool NeedUpdate;
extern bool UpdateIsBeta;

// Display scale: every pixel constant of the interface is multiplied by
// DpiScale and rounded. 1 at Qt's logical 96 DPI. ScreenDpi is the screen's
// DPI in physical pixels (144 at 150 %, also where Qt scales our widgets):
// offsets in other programs' windows are Round(ScreenDpi / 96 x n).
// Why global: a fact of the screen, set when the panel is shown on it and
// read by every routine that lays out or places a window.
extern int ScreenDpi;
extern float DpiScale;

// Built-in addresses (build settings).
QString BuiltInApiBaseUrl();
QString BuiltInWebConsoleUrl();

// Fills the folders in their order (AppPath, SettingsIniPath, AppVersion,
// TmpPath, EmojiPath, the attachment and emoticon folders). `programDir` is
// the executable's folder; VELQUORA_HOME, when set, takes its place.
void InitGlobalPaths(const QString& programDir);
// The two folder choices InitGlobalPaths makes, for code that runs before it.
QString ResolveAppPath(const QString& programDir);
QString ResolveDataPath(const QString& appPath);

// settings.ini
QString ReadIniString(const QString& fileName, const QString& section, const QString& key, const QString& defaultValue);
// A base address from settings.ini [Main] `key` (else `fallback`), trimmed,
// without trailing "/".
QString ReadBaseAddressSetting(const QString& key, const QString& fallback);
int ReadIniInteger(const QString& fileName, const QString& section, const QString& key, int defaultValue);
bool WriteIniString(const QString& fileName, const QString& section, const QString& key, const QString& value);
bool DeleteIniKey(const QString& fileName, const QString& section, const QString& key);
QString ReadApiBaseUrl();
QString GetApiBaseUrl();
bool IsDebugMode();
// settings.ini [Main] PrintLog = 1.
bool ReadPrintLog();

// Registry keys of the program.
inline const QString kRegKeyProgram = QStringLiteral("SOFTWARE\\Tolvane\\velquora\\");
inline const QString kRegKeyProgramSettings = QStringLiteral("Software\\Tolvane\\velquora");
inline const QString kRegKeyRun = QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\");
inline const QString kAutoStartName = QStringLiteral("velquora");

// Registry of the current user.
void WriteRegString(const QString& key, const QString& name, const QString& value);
QString ReadRegString(const QString& key, const QString& name, const QString& defaultValue);
// Any root. Empty when the key or value does not exist.
QString ReadRegStringEx(platform::RegRoot root, const QString& key, const QString& name);
// Any root. False when the value could not be written.
bool WriteRegStringEx(platform::RegRoot root, const QString& key, const QString& name, const QString& value);

// The communication line, 1 or 2 (registry "LinkServerType").
int GetLinkServerType();
// The clipboard watcher switch: on unless "monitoClip" is "0".
bool ReadMonitorClipboard();

// Start with the desktop session. The entry holds the quoted program path
// followed by " -start"; when VELQUORA_HOME is set, the command starts with
// "env VELQUORA_HOME=<its absolute path>" (quoted as a program path is).
QString AutoStartCommand(const QString& exe);
bool IsAutoStart(const QString& name);
// Shows "无法执行操作" when the entry cannot be written.
void SetAutoStart(const QString& name, const QString& exe, bool enable);
// The program's own executable path (stand-in for the module file name).
QString ProgramFilePath();

// Display scale.
int GetFormDpi(const QWidget* form);
double RoundToDigits(int digits, double value);
// DpiScale for a DPI value (-1 gives 1).
float DpiScaleFor(int dpi);
// Sets ScreenDpi and DpiScale from the form's screen: ScreenDpi its physical
// DPI, DpiScale the part of it Qt does not scale itself.
void ComputeDpiScale(const QWidget* form);
