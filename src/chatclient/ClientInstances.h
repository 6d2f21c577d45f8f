#pragma once

// Where WeChat and WeCom are installed, their running instances, and extra
// instances started through the helper launcher ("temp/vqrdll.exe").

#include "data/ClientKind.h"
#include "platform/Windows.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// The launcher's mode argument for a kind: "1" WeChat, "2" WeCom.
QString LauncherMode(InstanceKind kind);

// Fills WxConfigPath, WeChatExePath, WeChatFilesPath, WXWorkExePath and
// WXWorkDataPath from the clients' registry values, their ini file under the
// home folder and the uninstall entries. Main thread, at start-up.
void FindChatClientInstalls();

// Nothing to enable here; the command lines of the user's own processes are
// readable without it.
bool SetPrivilege(const QString& name, bool enable);

// The process's arguments, the program first (0: this process); empty when
// unreadable.
QStringList GetProcessCommandLine(std::int64_t pid);

// The file-name part of a Windows or POSIX path.
QString ExeFileName(const QString& path);

// A top-level window without owner of process `pid` of the WeChat classes
// (login, main, new client) or of the WeCom classes; 0 when none.
platform::WindowId EnumWeChatWindow(std::int64_t pid);
platform::WindowId EnumWeComWindow(std::int64_t pid);

// Every process named "Weixin.exe" (without case).
int CountWeixinProcesses();

// Running instances of a client: for the classic WeChat its login and main
// windows, for the new client its processes, for WeCom the instances
// started without arguments that have a window (each is shown and brought
// to the front). 0 for any other kind.
int CountInstances(const QString& exePath, InstanceKind kind);

// Shows and brings to the front every instance of `exePath` started
// without arguments.
void ShowAllInstances(const QString& exePath, InstanceKind kind);

// Starts instances through the launcher until `target` run: up to five
// rounds. Waits for the launcher queue first.
void OpenMoreInstances(int target, const QString& exePath, InstanceKind kind);

// Removes the sign-in files of the WeCom data folder so that the next
// instance asks for a sign-in.
void ClearWeComSignIn();

// "显示所有微信" and "打开N个企业微信".
void NshowwxClick();
void MenuItem3Click(int n);

// The launcher reports through one shared slot, so one start at a time:
// `job` runs now when no start is under way, else after those queued
// before it (from the main loop). Main thread.
void RunInLauncherQueue(std::function<void()> job);
bool LauncherQueueBusy();

// One launcher run: copies the helper, starts it with the kind's mode in
// "temp", waits for the reported process id, deletes the copy. The id, 0
// when nothing was reported or the helper is missing (`missing` true).
// Must run inside RunInLauncherQueue.
std::int64_t RunLauncherOnce(InstanceKind kind, bool* missing = nullptr);

// The waits between starts (Delay); tests replace them.
void SetInstanceDelay(std::function<void(int ms)> delay);
