/*
 * The browser program's end of the channel: start() connects and sends Hello, each readyRead feeds
 * the FrameReader, and every whole message goes to handle(), which makes, drives or removes views
 * keyed by the id the program chose. The views answer through their onChange and onBeginLoad
 * callbacks, which become State and BeginLoad messages. A disconnect, an error that leaves the
 * socket unconnected, or a bad frame stops the event loop.
 */
#include "webhost/WebHost.h"

#include "webhost/WebQrView.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QPointer>
#include <QWidget>

#include <cstdio>

using webchannel::FrameReader;
using webchannel::Kind;
using webchannel::Message;

namespace {

// More views than a window ever has are not made.
constexpr std::size_t kMaxViews = 16;

} // namespace

WebHost::WebHost(QObject* parent) : QObject(parent), socket_(new QLocalSocket(this))
{
    // View log lines become Log messages; the destructor clears this sink so no view can call into
    // a WebHost that is gone.
    SetWebViewLog([this](const QString& text) {
        Message message{Kind::Log};
        message.text = text;
        send(message);
    });
    connect(socket_, &QLocalSocket::readyRead, this, &WebHost::read);
    connect(socket_, &QLocalSocket::disconnected, this, [this] { quit(QStringLiteral("the program closed the channel")); });
    connect(socket_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError) {
        // An error while the socket is still connected is left alone; only one that leaves it
        // unconnected ends the program.
        if (socket_->state() != QLocalSocket::ConnectedState)
            quit(socket_->errorString());
    });
}

WebHost::~WebHost()
{
    SetWebViewLog({});
    for (auto& [id, view] : views_)
        delete view.widget;
}

void WebHost::start(const QString& channel, const QByteArray& token)
{
    socket_->connectToServer(channel);
    Message hello{Kind::Hello};
    hello.text = QString::fromUtf8(token);
    send(hello);
}

void WebHost::read()
{
    reader_.append(socket_->readAll());
    // Drains every whole frame now buffered; with NeedMore the partial bytes stay in the reader
    // for the next readyRead.
    for (;;) {
        Message message;
        const FrameReader::Result result = reader_.next(&message);
        if (result == FrameReader::Result::NeedMore)
            return;
        // After Bad the reader yields nothing more, so the only way on is to quit.
        if (result == FrameReader::Result::Bad) {
            quit(QStringLiteral("the program sent a message this program does not take"));
            return;
        }
        handle(message);
    }
}

void WebHost::handle(const Message& message)
{
    const quint32 id = message.view;
    if (message.kind == Kind::Create) {
        // Create is ignored for an id already in use, once 16 views exist, or for a role number
        // above QrViewRole::Picture.
        if (views_.count(id) || views_.size() >= kMaxViews || message.number > quint64(QrViewRole::Picture))
            return;
        // No parent, so the widget is a top-level window; WebHost owns it through views_ and
        // deletes it on Destroy or in the destructor.
        HostedQrView* view = CreateWebQrView(nullptr, static_cast<QrViewRole>(message.number));
        QWidget* widget = view->widget();
        views_[id] = View{widget, view};
        // The callbacks keep only the id, and sendState looks it up again, so an id no longer in
        // views_ sends nothing.
        view->onChange = [this, id] { sendState(id); };
        view->onBeginLoad = [this, id](const QString& url) {
            Message begin{Kind::BeginLoad, id};
            begin.text = url;
            send(begin);
        };
        // A window of its own, which the program embeds: no frame, no
        // place in the task bar, and no window manager between them.
        widget->setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::X11BypassWindowManagerHint);
        widget->setAttribute(Qt::WA_ShowWithoutActivating);
        widget->resize(320, 320);
        // On a screen, the window waits out of sight until the program embeds it by the native id
        // sent below.
        if (QrViewsOnAScreen())
            widget->move(-10000, -10000);
        widget->show();
        if (QrViewsOnAScreen())
            send(Message{Kind::Window, id, quint64(widget->winId())});
        return;
    }
    auto found = views_.find(id);
    if (found == views_.end())
        return;
    View& view = found->second;
    switch (message.kind) {
    case Kind::Destroy: {
        QWidget* widget = view.widget;
        // Deleting the widget also deletes the view, since the view is that widget; the entry goes
        // first.
        views_.erase(found);
        delete widget;
        break;
    }
    case Kind::Load:
        // The load number is kept so that every later State names the load it answers.
        view.load = message.number;
        view.view->load(message.text);
        sendState(id);
        break;
    case Kind::LoadHtml:
        view.load = message.number;
        view.view->loadHtml(message.text);
        sendState(id);
        break;
    case Kind::Zoom:
        // A zoom outside (0.05, 20) is dropped, yet a State still goes out, so the program learns
        // the zoom actually kept.
        if (message.value > 0.05 && message.value < 20)
            view.view->setZoomFactor(message.value);
        sendState(id);
        break;
    case Kind::Fetch: {
        const quint64 request = message.number;
        // The HTML may arrive after this WebHost is deleted; alive is then null and the answer is
        // dropped.
        QPointer<WebHost> alive(this);
        view.view->fetchHtml([alive, id, request](const QString& html) {
            if (!alive)
                return;
            Message answer{Kind::Html, id, request};
            // A page too long to send is answered as empty.
            if (html.size() <= webchannel::kMaxText / 3)
                answer.text = html;
            alive->send(answer);
        });
        break;
    }
    default:
        break;
    }
}

void WebHost::sendState(quint32 id)
{
    auto found = views_.find(id);
    if (found == views_.end())
        return;
    const View& view = found->second;
    // The number is the view's last load number, 0 before any Load or LoadHtml.
    Message state{Kind::State, id, view.load};
    state.flags = (view.view->loadFinished() ? webchannel::kFinished : 0)
                  | (view.view->hasBrowser() ? webchannel::kHasBrowser : 0);
    state.value = view.view->zoomFactor();
    state.text = view.view->url();
    send(state);
}

void WebHost::send(const Message& message)
{
    socket_->write(webchannel::Encode(message));
}

void WebHost::quit(const QString& why)
{
    // The reason goes to stderr, since the channel itself may be the thing that failed.
    std::fprintf(stderr, "velquora-web: %s\n", qPrintable(why));
    // Also when the connection failed before the event loop ran.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}
