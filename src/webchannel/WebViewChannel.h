#pragma once

// The messages between the program and its browser program (velquora-web),
// which holds the sign-in window's browser views. Each message is a frame:
// its length (4 bytes, big-endian) and then the message. Every message has
// the same fields; what a field means depends on the kind. The length of a
// frame is capped, and a frame of an unknown kind or of the wrong length
// ends the connection.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace webchannel {

// The longest frame either side accepts (a page's HTML fits well).
inline constexpr quint32 kMaxFrame = 8u * 1024u * 1024u;
// The longest text of a message: what is left of a frame after the fields.
inline constexpr int kMaxText = 2 * 1024 * 1024;

enum class Kind : quint8 {
    // Browser program → program.
    Hello = 1,      // text: the token the program gave it
    Window = 2,     // view; number: the native window id of its view
    State = 3,      // view; number: the load it answers; flags; value: the page's zoom; text: address
    BeginLoad = 4,  // view; text: an address the page begins to load
    Html = 5,       // view; number: the request; text: the page's HTML
    Log = 6,        // text: a line for the program's log
    // Program → browser program.
    Create = 32,    // view; number: the role (QrViewRole)
    Destroy = 33,   // view
    Load = 34,      // view; number: the load; text: address
    LoadHtml = 35,  // view; number: the load; text: HTML
    Zoom = 36,      // view; value: zoom factor
    Fetch = 37,     // view; number: the request
};

// Flags of a State message.
inline constexpr quint8 kFinished = 1;
inline constexpr quint8 kHasBrowser = 2;

struct Message {
    Kind kind = Kind::Hello;
    quint32 view = 0;
    quint64 number = 0;
    quint8 flags = 0;
    double value = 0;
    QString text;
};

// Whether messages of `kind` come from the browser program.
bool FromBrowserProgram(Kind kind);

// The frame of one message. A text longer than kMaxText is cut.
QByteArray Encode(const Message& message);

// Collects the bytes of a connection and takes whole frames out of them.
class FrameReader {
public:
    enum class Result { NeedMore, Message, Bad };

    // `fromBrowserProgram`: the kinds this side accepts are those the
    // browser program sends (the program's side), or the others.
    explicit FrameReader(bool fromBrowserProgram) : fromBrowser_(fromBrowserProgram) {}

    void append(const QByteArray& bytes) { buffer_.append(bytes); }
    // The next whole message. Bad: a frame too long, a kind this side does
    // not take, or fields that do not fill the frame; nothing after it is read.
    Result next(Message* out);

private:
    bool fromBrowser_;
    bool bad_ = false;
    QByteArray buffer_;
    qsizetype start_ = 0;
};

} // namespace webchannel
