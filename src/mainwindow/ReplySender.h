#pragma once

// Sending into the attached chat client from every part of the panel (the
// reply tree, the library commands, the attachment panel, the search bar,
// the hotkeys, the quick-reply bar): it owns the send-in-progress flag and
// gives each send what it needs of the program around it (the chat target,
// the display scale, the after-send check). The panel makes one and lends
// it to its parts; a send goes to the send routines without the window.

#include "core/Session.h"
#include "data/ClientKind.h"
#include "platform/Windows.h"

#include <QString>

#include <atomic>
#include <memory>

class QWidget;
class TTargetHolder;
class WorkerPool;
struct SendEnvironment;
struct Tcontentrecord;

// What a send reads of the panel.
class ReplySenderPanel {
public:
    virtual ~ReplySenderPanel() = default;
    // The panel's widget: its screen gives the display scale; the
    // after-send reaction runs only while it lives.
    virtual QWidget& panelWidget() = 0;
    // The pool the after-send job runs on.
    virtual WorkerPool& sendPool() = 0;
    // Mirror of "the docking timer runs" (read on a worker).
    virtual std::shared_ptr<std::atomic<bool>> dockingTimerRunning() = 0;
    // The after-send check found the account signed in elsewhere: the
    // docking timer stops, the user is told, the panel closes.
    virtual void signedInElsewhere() = 0;
};

class TReplySender {
public:
    // `target` is the panel's chat target; all three outlive the sender.
    TReplySender(ReplySenderPanel& panel, TSession& session, const TTargetHolder& target);

    // Puts a reply into the chat window and, with Bool_post, sends it.
    void send_string(platform::WindowId myhandle, ClientKind mykind, int x1, int y1, const QString& pit,
                     bool Bool_post);
    // Puts an attachment (its contentpath, folderNo the type code) into the
    // chat window in place of what its input box holds and, with Bool_post,
    // sends it. Clicked while a send runs, it follows that send.
    void send_file(platform::WindowId myhandle, const Tcontentrecord& FileRecord, bool Bool_post);
    // Pastes a quick phrase into the chat window and sends it; nothing while
    // a send runs.
    void send_fast(platform::WindowId Wnd, const QString& Text);

    // Set while the program itself fills the clipboard (the send routines).
    std::atomic<bool> IsVQRSend{false};

private:
    SendEnvironment environment();

    ReplySenderPanel& panel_;
    TSession& session_;
    const TTargetHolder& target_;
};
