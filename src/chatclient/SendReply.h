#pragma once

// Putting one reply of the library into the attached chat client: cut at
// "<hr>" into messages, each pasted in the format that client understands
// after a click into its input box, then (when sending) the client's send
// key. Runs on the main thread; it waits with the event loop running.

#include "data/ClientKind.h"
#include "chatclient/ChatTarget.h"
#include "chatclient/ClipboardPayloads.h"
#include "chatclient/SendKeys.h"
#include "platform/Windows.h"

#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

class WorkerPool;

// One call of send_string, parameters as the callers pass them.
struct SendRequest {
    platform::WindowId myhandle = 0; // the chat window
    ClientKind mykind = ClientKind::None; // its client kind
    int x1 = 0;                      // the saved input-box point (physical)
    int y1 = 0;
    QString pit;                     // the reply's HTML
    bool Bool_post = true;           // press the send key; false only pastes
};

// What a send needs from the program around it.
struct SendEnvironment {
    // The send-in-progress flag (the main window's IsVQRSend).
    std::atomic<bool>* sending = nullptr;
    // The attached chat window (the panel's). None: no window is attached.
    const TTargetHolder* target = nullptr;
    // Refreshes ScreenDpi and DpiScale from the main window's screen.
    std::function<void()> refreshDpi;
    // Posts the after-send job; `delay` in units of 0.1 ms (30000 = 3 s).
    std::function<void(std::int64_t delay)> postAfterSend;
};

// The whole send: guard, messages, routes, after-send job. A send started
// while another runs returns at once and posts nothing.
void SendString(const SendRequest& request, const SendEnvironment& env);

// One attachment as send_file takes it.
struct SendFileRequest {
    platform::WindowId myhandle = 0; // the chat window
    QString path;                    // the attachment's local file
    QString folderNo;                // its type code; "01" is a picture
    bool Bool_post = true;           // press the send key; false only pastes
};

// Replaces the content of the chat client's input box with the attachment
// (a picture, or a file list for a GIF and any other file) and, with
// Bool_post, sends it; one after-send job (1 s) follows, also when nothing
// was pasted. Only files inside the media folders are sent: anything else,
// a directory or a broken link counts as missing. When the picture or the
// file list cannot be put on the clipboard no key is pressed (the user's
// draft stays). A file sent while another send runs is queued and runs
// when that send ends, the send flag held until then.
void SendFile(const SendFileRequest& request, const SendEnvironment& env);

// Pastes a quick phrase into the chat window in the way its client kind
// takes plain text and sends it with the client's send key; one after-send
// job (1 s) follows. Nothing at all (no job) while another send runs.
// AliWangWang and Qianniu get the phrase in their "RichEditComponent"
// child; without one nothing is pasted or sent.
void SendFast(platform::WindowId wnd, const QString& text, const SendEnvironment& env);

// The text on the clipboard as Unicode text, `window` to the front, 1 ms,
// Ctrl+V. False (no key) when the clipboard did not take the text or the
// window is gone.
bool PasteTextIntoWindow(platform::WindowId window, const QString& text);

// The messages of a reply: the body's inner HTML cut at "<hr>" (after
// "<hr><br>" became "<hr>", any case), empty parts dropped; an upper-case
// "<HR>" does not cut. Appends to `list`.
void SplitAtHr(const QString& html, QStringList& list);

// Removes the video elements of `html` whose files exist and returns those
// files in document order; a missing one asks the missing-file prompt (OK:
// returns at once with the list so far and `html` unchanged).
QStringList SplitOutVideos(QString& html, const PayloadContext& context = {});

// Pastes the parts of a comma-separated text one by one into `wnd`: a part
// holding "<" and, after it, ">" is a picture whose source is the part
// without its first and last character (a picture outside the media folders
// is left out); any other part is text. True when anything was pasted.
bool PasteCommaList(platform::WindowId wnd, const QString& text);

// The two clicks that send what PasteCommaList pasted: left button at
// (x1 + d, y1 + d) and then at (x1 + d, y1), each held for 25 ms, d being 23
// logical pixels at the screen's DPI. x1 and y1 count from the top-left
// corner of the window's outer rectangle. The pointer goes back where it
// was. Nothing when `wnd` is gone.
void ClickCommaListSend(platform::WindowId wnd, int x1, int y1);

// The after-send job: logs the send ("250003", "发送话术") on a worker and,
// while the docking timer runs, asks the server whether the account signed
// in elsewhere; when it did, `signedInElsewhere` runs on the main thread.
// It reads the signed-in user's record where it is called (best on the
// main thread) and posts the rest to `pool` (the program's pool when null);
// the timer mirror must outlive the pool's jobs.
struct AfterSendEnvironment {
    WorkerPool* pool = nullptr;
    // Mirror of "the docking timer runs" (read on a worker).
    const std::atomic<bool>* dockingTimerRunning = nullptr;
    // Main thread: stop the timer, tell the user, close the main window.
    std::function<void()> signedInElsewhere;
    // The signed-in user, for the operation log.
    QString userId;
    QString userNo;
};
void checkCheckMultiHostLogin(const AfterSendEnvironment& env);
