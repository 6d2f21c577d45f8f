// The panel's send routines: a reply, an attachment or a quick phrase goes
// to the attached chat client; a little later the send is logged and the
// account checked for a sign-in elsewhere.

#include "mainwindow/ReplySender.h"

#include "chatclient/SendReply.h"
#include "core/Gcommon.h"
#include "core/WorkerPool.h"
#include "mainwindow/LibraryRecords.h"

#include <QPointer>
#include <QWidget>

TReplySender::TReplySender(ReplySenderPanel& panel, TSession& session, const TTargetHolder& target)
    : panel_(panel), session_(session), target_(target)
{
}

SendEnvironment TReplySender::environment()
{
    SendEnvironment env;
    env.sending = &IsVQRSend;
    env.target = &target_;
    QWidget* widget = &panel_.panelWidget();
    env.refreshDpi = [widget] { ComputeDpiScale(widget); };
    QPointer<QWidget> alive(widget);
    ReplySenderPanel* panel = &panel_;
    WorkerPool* workers = &panel_.sendPool();
    std::shared_ptr<std::atomic<bool>> timerRunning = panel_.dockingTimerRunning();
    TSession& session = session_;
    env.postAfterSend = [alive, panel, workers, timerRunning, &session](std::int64_t delay) {
        workers->postDelayed(
            [alive, panel, workers, timerRunning, &session] {
                AfterSendEnvironment after;
                after.pool = workers;
                after.userId = session.user.userId;
                after.userNo = session.user.userNo;
                after.dockingTimerRunning = timerRunning.get();
                // The mirror lives as long as the job that reads it.
                after.signedInElsewhere = [alive, panel, timerRunning] {
                    if (alive)
                        panel->signedInElsewhere();
                };
                checkCheckMultiHostLogin(after);
            },
            // It reads the signed-in user where the main thread writes it.
            delay, WorkerPool::RunOn::Main);
    };
    return env;
}

void TReplySender::send_string(platform::WindowId myhandle, ClientKind mykind, int x1, int y1, const QString& pit,
                               bool Bool_post)
{
    SendRequest request;
    request.myhandle = myhandle;
    request.mykind = mykind;
    request.x1 = x1;
    request.y1 = y1;
    request.pit = pit;
    request.Bool_post = Bool_post;
    SendString(request, environment());
}

void TReplySender::send_file(platform::WindowId myhandle, const Tcontentrecord& FileRecord, bool Bool_post)
{
    SendFileRequest request;
    request.myhandle = myhandle;
    request.path = FileRecord.contentpath;
    request.folderNo = FileRecord.folderNo;
    request.Bool_post = Bool_post;
    SendFile(request, environment());
}

void TReplySender::send_fast(platform::WindowId Wnd, const QString& Text)
{
    SendFast(Wnd, Text, environment());
}
