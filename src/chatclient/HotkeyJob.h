#pragma once

// The content hotkeys: every 250 ms the job looks at the keys held while
// the attached chat window (or the call-out) is in front. Holding a reply's
// combination shows it in the call-out; letting go sends it (or only pastes
// it, by the hotkey mode); one key more cancels.
//
// The whole tick runs on the main thread: the keyboard and the foreground
// window are read there, the decision is made over that snapshot
// (HotkeyTick, pure), and the show, cancel or send step follows at once.

#include "chatclient/ChatTarget.h"
#include "platform/Windows.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>

class WorkerPool;

// The name of the one repeating job.
inline constexpr char kHotkeyJobName[] = "hotkeyDoTimer";
// Its interval in units of 0.1 ms.
inline constexpr int kHotkeyJobInterval = 2500;

// One row of HotkeyContentData as the tick reads it.
struct HotkeyRow {
    QString hotKeys;
    QString contentNo;
    QString labelName;
    QString content;
    QString contentHtml;
};

// The call-out as the tick sees it.
struct HotkeyCalloutView {
    bool visible = false;
    int keyCount = 0;              // 0 when the call-out does not exist
    platform::WindowId target = 0;
    QString contentNo;
    platform::WindowId window = 0; // its own window id, 0 when none
};

// Everything one tick decides on.
struct HotkeySnapshot {
    QSet<int> pressed;                 // Input::pressedKeys: generic and sided codes
    platform::WindowId foreground = 0;
    targetinfo target;                 // the attached chat window
    qint64 mode = 0;                   // HotkeyMode
    qint64 dialogOpen = 0;             // HotkeyDialogOpen
    bool sending = false;              // IsVQRSend
    HotkeyCalloutView callout;
    QList<HotkeyRow> rows;             // HotkeyContentData in table order
};

// The record of a match (the job record of the tick).
struct hotkeyDoTimer {
    QString hotkeys;
    QString contentNo;
    QString labelName;
    QString contenthtml;    // contentHtml, or content when that is empty
    int whenOkkeycount = 0; // the matched code's key count
};

struct HotkeyDecision {
    enum Kind { None, Show, Cancel, Send };
    Kind kind = None;
    hotkeyDoTimer record; // Show only
};

// How many keys are down: codes 8 to 254, the sided Shift and Ctrl codes
// (160 to 163) left out, so Shift and Ctrl count once and Alt twice.
int HotkeyKeysDown(const QSet<int>& pressed);

// One tick's decision. Nothing while no window is attached, the mode is 0,
// the hotkey dialog is open or a send runs. Only while the attached window
// or the call-out is in front: with another window in front a shown
// call-out is cancelled. Then, in this order: the call-out shows and fewer
// keys are down than its combination has: send; no row matches and more
// keys are down: cancel; a row matches: show it.
HotkeyDecision HotkeyTick(const HotkeySnapshot& snapshot);

// What the main window lends the hotkey steps (main thread).
struct THotkeyHooks {
    // The attached chat window's holder (the panel's). Empty or none: the
    // job's tick does nothing.
    std::function<TTargetHolder*()> target;
    // The send-in-progress flag.
    std::function<bool()> sending;
    // The main window's send routine.
    std::function<void(platform::WindowId myhandle, ClientKind mykind, int x1, int y1, const QString& pit,
                       bool Bool_post)>
        send_string;
};
// Process-wide: the hotkey job is one named job of the pool, started at
// most once; the panel lends it what it needs here when it starts it.
extern THotkeyHooks HotkeyHooks;

// The steps (main thread).
void HotkeyShowStep(const hotkeyDoTimer& record, const TTargetHolder& target);
void HotkeyCancelStep();
void HotkeySendStep(TTargetHolder& target);

// One whole tick over the attached chat window `target`: the snapshot read,
// the decision made and its step run. Main thread.
void HotkeyJobTick(TTargetHolder& target);

// Starts the job on `pool` (the program's by default): a repeating
// main-thread job, at most one however often it is called. True when this
// call started it.
bool StartHotkeyJob(WorkerPool* pool = nullptr);
