/*
 * Hosts every ChildQrView's page in one separate browser process that is reached over a local
 * socket. The BrowserProgram singleton starts that process when a view first sends something, and
 * gives it a random token on standard input. It accepts only the first connection whose hello
 * carries that token. After that it writes framed Messages from views, queuing them until the peer
 * connects, and routes each notice back to the view with the matching id. A view is created in the
 * program just before its first message. When the last view detaches the channel is closed and the
 * process ends. If the process fails, every view hears programGone.
 */
#include "dialogs/ChildQrView.h"

#include "webchannel/WebViewChannel.h"

#include "core/Gcommon.h"
#include "core/Logger.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <QWindow>

#include <list>
#include <vector>

using webchannel::FrameReader;
using webchannel::Kind;
using webchannel::Message;

namespace {

QString& ProgramPath()
{
    // A function-local static, so a path set by SetBrowserProgram before any view exists is kept;
    // empty means the default program beside this executable.
    static QString path;
    return path;
}

// How long the browser program has to connect and say who it is.
constexpr int kHelloLimitMs = 30000;
// How long a page's HTML may take to come.
constexpr int kDefaultFetchLimitMs = 10000;
// Read each time a fetch starts, so SetQrFetchLimit affects only later fetches.
int gFetchLimitMs = kDefaultFetchLimitMs;
// How long an ending browser program has before it is killed.
constexpr int kEndLimitMs = 5000;
// A page asked for that is longer than this is not shown.
constexpr int kMaxPageText = webchannel::kMaxText;

const QString kEmptyPage = QStringLiteral("<html><head></head><body></body></html>");

} // namespace

// The browser program of all views: its process, the local socket it
// connects to, and the views it holds.
class BrowserProgram final : public QObject {
public:
    static BrowserProgram& instance()
    {
        // The instance is parented to the application object; if it was deleted with it, the
        // QPointer turns null and the next call makes a new instance.
        static QPointer<BrowserProgram> program;
        if (!program)
            program = new BrowserProgram(QCoreApplication::instance());
        return *program;
    }

    quint32 attach(ChildQrView* view)
    {
        // Ids start at 1 and only grow, so each view keeps its own id for the program.
        const quint32 id = ++nextId_;
        views_[id] = view;
        return id;
    }

    void detach(ChildQrView* view)
    {
        // Destroy is sent only for a view the running program has. Losing the last view ends the
        // program, even when that view never reached it.
        views_.erase(view->id_);
        if (view->inProgram_ && process_)
            write({Kind::Destroy, view->id_});
        if (views_.empty())
            end();
    }

    // Sends a message about `view`, starting the browser program and
    // making the view there first as needed.
    void send(ChildQrView* view, const Message& message)
    {
        // When start fails the message is dropped; the failure itself reaches the views later
        // through failLater or the process signals.
        if (!process_ && !start())
            return;
        // Create, carrying the role, and then the view's current zoom must come before anything
        // else about the view, so the program's copy matches it.
        if (!view->inProgram_) {
            view->inProgram_ = true;
            Message create{Kind::Create, view->id_, quint64(view->role_)};
            write(create);
            Message zoom{Kind::Zoom, view->id_};
            zoom.value = view->zoom_;
            write(zoom);
        }
        write(message);
    }

    bool running() const { return process_ != nullptr; }
    QString channel() const { return server_ ? server_->fullServerName() : QString(); }

private:
    explicit BrowserProgram(QObject* parent) : QObject(parent) {}

    struct Candidate {
        QLocalSocket* socket;
        FrameReader reader{true};
    };

    bool start()
    {
        QString program = ProgramPath();
        if (program.isEmpty())
            program = QCoreApplication::applicationDirPath() + QStringLiteral("/velquora-web");
        // A UUID plus 64 random bits in hex. It is handed over only on the program's standard
        // input and checked against the hello.
        token_ = QUuid::createUuid().toByteArray(QUuid::WithoutBraces)
                 + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        server_ = new QLocalServer(this);
        // Only this user may connect; the name cannot be guessed.
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        const QString name = QStringLiteral("velquora-web-") + QUuid::createUuid().toString(QUuid::Id128);
        if (!server_->listen(name)) {
            const QString why = server_->errorString();
            delete server_;
            server_ = nullptr;
            failLater(QStringLiteral("no channel: ") + why);
            return false;
        }
        connect(server_, &QLocalServer::newConnection, this, &BrowserProgram::newConnections);

        // The program gets the full server name and TmpPath as arguments. Its standard output is
        // discarded and its errors go to this program's error stream.
        process_ = new QProcess(this);
        process_->setProgram(program);
        process_->setArguments({server_->fullServerName(), TmpPath});
        process_->setStandardOutputFile(QProcess::nullDevice());
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The handlers capture this process, not process_, so signals from a process already
        // forgotten or replaced only delete it. In particular, a process left running by end()
        // deletes itself when it finishes.
        QProcess* process = process_;
        connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
            // Only FailedToStart is handled here; an exit or crash after starting comes through
            // finished. The connection is queued so fail cannot run inside process_->start() while
            // start() is still setting up.
            if (error != QProcess::FailedToStart)
                return;
            if (process == process_)
                fail(QStringLiteral("could not start %1: %2").arg(process->program(), process->errorString()));
            process->deleteLater();
        }, Qt::QueuedConnection);
        connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
            if (process == process_)
                fail(QStringLiteral("ended (%1 %2)").arg(status == QProcess::CrashExit ? QStringLiteral("crash") : QStringLiteral("exit")).arg(code));
            process->deleteLater();
        });
        process_->start();
        // The token goes on the program's input, where no other user sees it.
        process_->write(token_ + '\n');
        // Closing the write channel gives the program end of input right after the token line.
        process_->closeWriteChannel();
        // Without a valid hello within 30 s, the whole program is failed.
        helloLimit_ = new QTimer(this);
        helloLimit_->setSingleShot(true);
        connect(helloLimit_, &QTimer::timeout, this, [this] { fail(QStringLiteral("did not connect in time")); });
        helloLimit_->start(kHelloLimitMs);
        return true;
    }

    void newConnections()
    {
        while (server_ && server_->hasPendingConnections()) {
            QLocalSocket* socket = server_->nextPendingConnection();
            // Once a peer is accepted, further connections are aborted at once. Until then, each
            // connection waits as a candidate for its first frame.
            if (peer_) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            candidates_.push_back(Candidate{socket});
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { candidateRead(socket); });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket] { dropCandidate(socket); });
        }
    }

    void dropCandidate(QLocalSocket* socket)
    {
        for (auto it = candidates_.begin(); it != candidates_.end(); ++it) {
            if (it->socket == socket) {
                candidates_.erase(it);
                break;
            }
        }
        // closeSocket cuts this object's connections before aborting, so the socket's own
        // disconnected signal cannot run dropCandidate again.
        closeSocket(socket);
    }

    void dropCandidates()
    {
        for (Candidate& candidate : candidates_)
            closeSocket(candidate.socket);
        candidates_.clear();
    }

    void closeSocket(QLocalSocket* socket)
    {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }

    // A connection's first message must be the hello with the token.
    void candidateRead(QLocalSocket* socket)
    {
        auto it = candidates_.begin();
        while (it != candidates_.end() && it->socket != socket)
            ++it;
        if (it == candidates_.end())
            return;
        it->reader.append(socket->readAll());
        Message hello;
        const FrameReader::Result result = it->reader.next(&hello);
        // NeedMore waits for more bytes. A bad frame, another kind or a wrong token drops only
        // that connection; other candidates keep waiting.
        if (result == FrameReader::Result::NeedMore)
            return;
        if (result == FrameReader::Result::Bad || hello.kind != Kind::Hello || hello.text.toUtf8() != token_) {
            WriteLog(QStringLiteral("sign-in browser program: a connection without the token was refused"));
            dropCandidate(socket);
            return;
        }
        // The reader is moved out before the entry is erased because it may already hold bytes
        // after the hello. The peerRead call at the end parses them.
        FrameReader reader = std::move(it->reader);
        candidates_.erase(it);
        // The program is here: nobody else may connect.
        dropCandidates();
        server_->close();
        socket->disconnect(this);
        peer_ = socket;
        reader_ = std::make_unique<FrameReader>(std::move(reader));
        helloLimit_->stop();
        connect(peer_, &QLocalSocket::readyRead, this, &BrowserProgram::peerRead);
        connect(peer_, &QLocalSocket::disconnected, this, [this] { fail(QStringLiteral("closed its connection")); });
        // Frames written before the peer arrived go out now, in their original order.
        for (const QByteArray& frame : queued_)
            peer_->write(frame);
        queued_.clear();
        peerRead();
    }

    void peerRead()
    {
        if (!peer_)
            return;
        // The peer is remembered because a view's handling may call fail or end, which reset
        // peer_. The check after each message then stops the loop. Log texts are cut to 1000
        // characters, and messages for unknown view ids are ignored.
        QLocalSocket* peer = peer_;
        reader_->append(peer->readAll());
        for (;;) {
            Message message;
            const FrameReader::Result result = reader_->next(&message);
            if (result == FrameReader::Result::NeedMore)
                return;
            if (result == FrameReader::Result::Bad || message.kind == Kind::Hello) {
                fail(QStringLiteral("sent a message it may not send"));
                return;
            }
            if (message.kind == Kind::Log) {
                WriteLog(QStringLiteral("sign-in browser program: ") + message.text.left(1000));
            } else if (auto view = views_.find(message.view); view != views_.end()) {
                view->second->received(message);
            }
            // A view's answer may have ended the program.
            if (peer_ != peer)
                return;
        }
    }

    void write(const Message& message)
    {
        const QByteArray frame = webchannel::Encode(message);
        if (peer_)
            peer_->write(frame);
        else
            queued_.push_back(frame);
    }

    // Ends the program: its connection closes, upon which it quits; it is
    // killed if it does not.
    void end()
    {
        // closeAll forgets the process first. If it is still running, a timer owned by the process
        // kills it after 5 s; if it finishes before then, its finished handler deletes it, and the
        // timer goes with it.
        QProcess* process = closeAll();
        if (!process)
            return;
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
            return;
        }
        QTimer::singleShot(kEndLimitMs, process, [process] { process->kill(); });
    }

    // Forgets the program (its process returned to be ended) and its
    // channel.
    QProcess* closeAll()
    {
        QProcess* process = process_;
        process_ = nullptr;
        if (peer_) {
            peer_->disconnect(this);
            peer_->disconnectFromServer();
            peer_->deleteLater();
            peer_ = nullptr;
        }
        dropCandidates();
        reader_.reset();
        queued_.clear();
        if (server_) {
            server_->close();
            server_->deleteLater();
            server_ = nullptr;
        }
        if (helloLimit_) {
            helloLimit_->deleteLater();
            helloLimit_ = nullptr;
        }
        token_.clear();
        // Every view is marked as not in the program, so its next message creates it again in a
        // new program with its zoom.
        for (auto& [id, view] : views_)
            view->inProgram_ = false;
        return process;
    }

    void fail(const QString& why)
    {
        WriteLog(QStringLiteral("sign-in browser program: ") + why);
        // A failure kills a running process at once; the ids are copied first because a view's
        // programGone may delete views.
        if (QProcess* process = closeAll(); process && process->state() != QProcess::NotRunning)
            process->kill();
        // A view may go while the others hear of it.
        std::vector<quint32> ids;
        for (auto& [id, view] : views_)
            ids.push_back(id);
        for (quint32 id : ids)
            if (auto view = views_.find(id); view != views_.end())
                view->second->programGone();
    }

    void failLater(const QString& why)
    {
        // Deferred by a zero-length timer, so the views hear the failure only after the current
        // call has returned.
        QTimer::singleShot(0, this, [this, why] { fail(why); });
    }

    QLocalServer* server_ = nullptr;
    QProcess* process_ = nullptr;
    QLocalSocket* peer_ = nullptr;
    std::unique_ptr<FrameReader> reader_;
    std::list<Candidate> candidates_;
    std::vector<QByteArray> queued_;
    QTimer* helloLimit_ = nullptr;
    QByteArray token_;
    std::map<quint32, ChildQrView*> views_;
    quint32 nextId_ = 0;
};

IQrView* CreateChildQrView(QWidget* parent, QrViewRole role)
{
    return new ChildQrView(parent, role);
}

void SetQrFetchLimit(int ms)
{
    // Zero or a negative value restores the 10 s default.
    gFetchLimitMs = ms > 0 ? ms : kDefaultFetchLimitMs;
}

void SetBrowserProgram(const QString& path)
{
    ProgramPath() = path;
}

bool BrowserProgramRunning()
{
    return BrowserProgram::instance().running();
}

QString BrowserProgramChannel()
{
    return BrowserProgram::instance().channel();
}

ChildQrView::ChildQrView(QWidget* parent, QrViewRole role) : QWidget(parent), role_(role)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    setObjectName(role == QrViewRole::Page ? QStringLiteral("Wke_QRCode") : QStringLiteral("Wke_QRCode_Img"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Attaching only reserves an id; the program is not started until the view first sends a
    // message.
    id_ = BrowserProgram::instance().attach(this);
}

ChildQrView::~ChildQrView()
{
    // The program's window leaves unmapped: it is not shown on its own
    // between here and the program deleting it.
    if (container_) {
        container_->hide();
        delete container_;
    }
    // Pending fetch timers are deleted and their callbacks are never called. The view detaches
    // last, so Destroy still carries its id.
    for (auto& [id, fetch] : fetches_)
        delete fetch.limit;
    fetches_.clear();
    BrowserProgram::instance().detach(this);
}

void ChildQrView::load(const QString& url)
{
    // Each load gets a new number, and State notices for earlier numbers are then ignored.
    // Blanking a view that the program does not have never starts the program; it is just marked
    // finished.
    ++load_;
    // Until the page reports where it is, the address asked for is shown.
    current_ = QUrl(url);
    if (!inProgram_ && url == QLatin1String("about:blank")) {
        finished_ = true;
        return;
    }
    finished_ = false;
    Message message{Kind::Load, id_, load_};
    message.text = url;
    BrowserProgram::instance().send(this, message);
}

void ChildQrView::loadHtml(const QString& html)
{
    ++load_;
    current_ = QUrl();
    // A page over the size limit is logged and dropped. The view is left finished with an empty
    // url.
    if (html.size() > kMaxPageText) {
        WriteLog(QStringLiteral("sign-in browser program: a page of %1 characters was not shown").arg(html.size()));
        finished_ = true;
        return;
    }
    finished_ = false;
    Message message{Kind::LoadHtml, id_, load_};
    message.text = html;
    BrowserProgram::instance().send(this, message);
}

void ChildQrView::fetchHtml(std::function<void(const QString&)> done)
{
    // A view not in the program answers with the empty page on a later event-loop turn and never
    // starts the program for a fetch.
    if (!inProgram_) {
        answerEmpty(std::move(done));
        return;
    }
    // Each fetch gets its own number, which the Html answer carries back. Its timer and entry are
    // set up before the request is sent.
    const quint64 request = ++nextFetch_;
    auto* limit = new QTimer(this);
    limit->setSingleShot(true);
    // No answer in time: answered as an empty page would be, so that the
    // asker is free to ask again; a late answer finds no request.
    connect(limit, &QTimer::timeout, this, [this, request] {
        if (auto it = fetches_.find(request); it != fetches_.end()) {
            std::function<void(const QString&)> done = std::move(it->second.done);
            it->second.limit->deleteLater();
            fetches_.erase(it);
            answerEmpty(std::move(done));
        }
    });
    limit->start(gFetchLimitMs);
    fetches_[request] = PendingFetch{std::move(done), limit};
    BrowserProgram::instance().send(this, Message{Kind::Fetch, id_, request});
}

void ChildQrView::setZoomFactor(double factor)
{
    zoom_ = factor;
    // When the view is not yet in the program, only the value is kept; the Create sequence sends
    // it later.
    if (inProgram_) {
        Message message{Kind::Zoom, id_};
        message.value = factor;
        BrowserProgram::instance().send(this, message);
    }
}

void ChildQrView::received(const Message& message)
{
    switch (message.kind) {
    case Kind::State:
        // Browser presence and page zoom are always taken, but url and finished only for the
        // current load. For example, after load 1 and then load 2, a late State numbered 1 leaves
        // the address of load 2 in place.
        hasBrowser_ = (message.flags & webchannel::kHasBrowser) != 0;
        pageZoom_ = message.value;
        if (message.number == load_) {
            current_ = QUrl(message.text);
            finished_ = (message.flags & webchannel::kFinished) != 0;
        }
        break;
    case Kind::Window:
        embed(message.number);
        break;
    case Kind::BeginLoad:
        if (onBeginLoad)
            onBeginLoad(message.text);
        break;
    case Kind::Html: {
        auto it = fetches_.find(message.number);
        if (it == fetches_.end())
            break;
        // The entry and its timer are removed before done runs.
        std::function<void(const QString&)> done = std::move(it->second.done);
        delete it->second.limit;
        fetches_.erase(it);
        // The last thing done here: the answer may delete this view.
        if (done)
            done(message.text);
        break;
    }
    default:
        break;
    }
}

void ChildQrView::programGone()
{
    // The view keeps its zoom but loses its embedded window. Pending fetches are moved out and
    // each is answered with the empty page on a later turn.
    inProgram_ = false;
    finished_ = true;
    hasBrowser_ = false;
    delete container_;
    // What was asked of the page is answered as an empty page would be.
    auto pending = std::move(fetches_);
    fetches_.clear();
    for (auto& [request, fetch] : pending) {
        delete fetch.limit;
        answerEmpty(std::move(fetch.done));
    }
}

void ChildQrView::embed(quint64 windowId)
{
    // Embedding happens only when QrViewsOnAScreen is true and the id is not zero. A newer window
    // replaces the container of an earlier one.
    if (!QrViewsOnAScreen() || windowId == 0)
        return;
    delete container_;
    QWindow* window = QWindow::fromWinId(WId(windowId));
    if (!window)
        return;
    window->setFlags(Qt::FramelessWindowHint);
    container_ = QWidget::createWindowContainer(window, this);
    container_->setObjectName(QStringLiteral("browser"));
    layout()->addWidget(container_);
    setFocusProxy(container_);
    container_->show();
}

void ChildQrView::answerEmpty(std::function<void(const QString&)> done)
{
    // Always deferred and guarded by a QPointer, so a caller never gets its answer inside its own
    // call, or after the view has gone.
    QPointer<ChildQrView> alive(this);
    QTimer::singleShot(0, this, [alive, done = std::move(done)] {
        if (alive && done)
            done(kEmptyPage);
    });
}
