// The main window's send routines: a reply, an attachment or a quick
// phrase goes to the attached chat client; a little later the send is
// logged and the account checked for a sign-in elsewhere.

#include "mainwindow/Frmmaintamsel.h"

#include "core/Gcommon.h"
#include "core/MessageSink.h"
#include "chatclient/SendReply.h"
#include "core/WorkerPool.h"
#include "mainwindow/LibraryRecords.h"

SendEnvironment TFrmmaintamsel::sendEnvironment()
{
    SendEnvironment env;
    env.sending = &IsVQRSend;
    env.target = &selection_.CurTarget;
    env.refreshDpi = [this] { ComputeDpiScale(this); };
    QPointer<TFrmmaintamsel> self(this);
    WorkerPool* workers = &pool();
    std::shared_ptr<std::atomic<bool>> timerRunning = docking_->timerxifu->running;
    TSession& session = session_;
    env.postAfterSend = [self, workers, timerRunning, &session](std::int64_t delay) {
        workers->postDelayed(
            [self, workers, timerRunning, &session] {
                AfterSendEnvironment after;
                after.pool = workers;
                after.userId = session.user.userId;
                after.userNo = session.user.userNo;
                after.dockingTimerRunning = timerRunning.get();
                // The mirror lives as long as the job that reads it.
                after.signedInElsewhere = [self, timerRunning] {
                    if (self)
                        self->SignedInElsewhere();
                };
                checkCheckMultiHostLogin(after);
            },
            // It reads the signed-in user where the main thread writes it.
            delay, WorkerPool::RunOn::Main);
    };
    return env;
}

void TFrmmaintamsel::send_string(platform::WindowId myhandle, ClientKind mykind, int x1, int y1, const QString& pit,
                                 bool Bool_post)
{
    SendRequest request;
    request.myhandle = myhandle;
    request.mykind = mykind;
    request.x1 = x1;
    request.y1 = y1;
    request.pit = pit;
    request.Bool_post = Bool_post;
    SendString(request, sendEnvironment());
}

void TFrmmaintamsel::send_file(platform::WindowId myhandle, const Tcontentrecord& FileRecord, bool Bool_post)
{
    SendFileRequest request;
    request.myhandle = myhandle;
    request.path = FileRecord.contentpath;
    request.folderNo = FileRecord.folderNo;
    request.Bool_post = Bool_post;
    SendFile(request, sendEnvironment());
}

void TFrmmaintamsel::send_fast(platform::WindowId Wnd, const QString& Text)
{
    SendFast(Wnd, Text, sendEnvironment());
}

void TFrmmaintamsel::SignedInElsewhere()
{
    docking_->timerxifu->stop();
    ShowMsgDialog(QStringLiteral("Velquora"), QStringLiteral("你的账号已在另一台设备登录！"), 0,
                  QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("1"));
    close();
}
