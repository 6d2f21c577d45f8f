#pragma once

// Recognising a supported chat client from what its window tells about
// itself, over the rows of FlookupDM->ChatAppTable, and the per-kind docking
// switches of the habit row.
//
// Nothing here moves, shows or hides a window; everything may run on any
// thread (the table walk holds ChatAppTableLock, the habits are read as a
// snapshot under UserHabitLock).

#include "data/ClientKind.h"
#include "platform/Windows.h"

#include <QString>

#include <cstdint>

struct PcUserHabits;

// Ordinal, case-sensitive match of a pattern from the client table:
// "%x%" contains x, "%x" ends with x, "x%" begins with x, anything else
// (a "%" inside included) must equal the subject. A pattern made of "%"
// alone matches nothing; an empty pattern matches only an empty subject.
bool MatchAppPattern(const QString& subject, const QString& pattern);

// What the recognition looks at in one window.
struct ChatWindowFacts {
    QString className;
    QString exePath;   // full path of the owning process's image, "" when unknown
    QString title;
    platform::WindowType type = platform::WindowType::Normal;
    bool ownProcess = false; // the window belongs to this program
    std::int64_t pid = 0;    // the owning process, 0 when unknown
    bool operator==(const ChatWindowFacts&) const = default;
};

// The facts of a window as the window system tells them now (empty texts
// when it has vanished meanwhile). `before`, the facts read earlier of the
// same window, lends its executable path when the process is the same one
// (a window's process keeps its image), which spares reading it again.
ChatWindowFacts ReadChatWindowFacts(platform::WindowId wnd, const ChatWindowFacts* before = nullptr);

// The first row of the client table that accepts the window decides its
// kind. When none does and `universalAttach` is on, any window but the
// desktop, docks, the taskbar, Explorer, the chat clients' login windows and
// our own container and call-out is ClientKind::Universal. An empty table
// recognises nothing. `kind` is None when the result is false.
bool IdentifyChatApp(const ChatWindowFacts& window, bool universalAttach, ClientKind& kind);

// The habit key of a kind's docking switch ("SorptionApp_29"). Kinds that
// share another kind's switch give that kind's key (AliWangWangQt uses
// AliWangWang's, our WeCom and WeChat containers those of WeCom and WeChat).
QString SorptionHabitKey(ClientKind kind);

// Whether docking beside clients of `kind` is switched off: the kind's key
// exists in the habit row and its value, read as a number (not a number: 1),
// is not 1. Without a row or without the key docking stays on.
bool IsAttachSwitchedOff(const PcUserHabits& habits, ClientKind kind);
// The same on a fresh snapshot of the habit row.
bool IsAttachSwitchedOff(ClientKind kind);

// Full image path of the process that owns the window; "" when the window
// has no known process or the path cannot be read.
QString GetWindowProcessPath(platform::WindowId wnd);

// The executable's file name of a running process ("WeChat.exe"); "" when no
// such process is listed.
QString GetProcessExeName(std::int64_t processId);

// Whether the window belongs to Pinduoduo's web workbench
// ("PddWebWorkbench.exe", any letter case); sets `flag` to 1 then and leaves
// it alone otherwise.
bool IsPddWebWorkbench(platform::WindowId wnd, int& flag);
