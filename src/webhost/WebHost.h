#pragma once

// The browser program's side of the channel: it connects to the program,
// says who it is, and holds the views the program asks for, each in a
// window of its own that the program embeds. The program's messages are
// size-capped and checked like any peer's; when the connection ends, the
// browser program quits.

#include "webchannel/WebViewChannel.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

class QLocalSocket;
class HostedQrView;
class QWidget;

class WebHost final : public QObject {
public:
    explicit WebHost(QObject* parent = nullptr);
    ~WebHost() override;

    // Connects to the program's channel and gives the token.
    void start(const QString& channel, const QByteArray& token);

private:
    void read();
    void handle(const webchannel::Message& message);
    void send(const webchannel::Message& message);
    void sendState(quint32 id);
    void quit(const QString& why);

    QLocalSocket* socket_;
    webchannel::FrameReader reader_{false};
    struct View {
        QWidget* widget;
        HostedQrView* view;
        quint64 load = 0;
    };
    std::map<quint32, View> views_;
};
