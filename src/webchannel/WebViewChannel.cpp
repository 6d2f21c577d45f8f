/*
 * Frames the messages between the program and the browser program. Encode writes a big-endian
 * 4-byte length and then the fixed fields followed by UTF-8 text. FrameReader::next takes one
 * whole frame at a time from its buffer. It checks the length, whether this side may receive the
 * kind, and the text length. On the first malformed frame it stays bad and drops the buffer.
 */
#include "webchannel/WebViewChannel.h"

#include <QtEndian>

#include <cstring>

namespace webchannel {

namespace {

// kind, view, number, flags, value, text length.
constexpr qsizetype kFixed = 1 + 4 + 8 + 1 + 8 + 4;

// fromBrowser tells which sender to check: each kind is accepted for one direction only.
bool KnownKind(quint8 kind, bool fromBrowser)
{
    switch (static_cast<Kind>(kind)) {
    case Kind::Hello:
    case Kind::Window:
    case Kind::State:
    case Kind::BeginLoad:
    case Kind::Html:
    case Kind::Log:
        return fromBrowser;
    case Kind::Create:
    case Kind::Destroy:
    case Kind::Load:
    case Kind::LoadHtml:
    case Kind::Zoom:
    case Kind::Fetch:
        return !fromBrowser;
    }
    // Byte values outside the enum reach here and are refused.
    return false;
}

template <typename T>
void Put(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

template <typename T>
T Take(const char* at)
{
    return qFromBigEndian<T>(at);
}

} // namespace

bool FromBrowserProgram(Kind kind)
{
    return KnownKind(static_cast<quint8>(kind), true);
}

QByteArray Encode(const Message& message)
{
    QByteArray text = message.text.toUtf8();
    if (text.size() > kMaxText)
        text.truncate(kMaxText);
    quint64 valueBits = 0;
    static_assert(sizeof(valueBits) == sizeof(message.value));
    // The value's bits travel unchanged as a 64-bit integer; the assert keeps the two sizes equal.
    std::memcpy(&valueBits, &message.value, sizeof(valueBits));
    QByteArray out;
    out.reserve(4 + kFixed + text.size());
    // The length excludes its own 4 bytes: text "ab" gives 26 + 2 = 28, and the whole frame is 32
    // bytes.
    Put<quint32>(out, quint32(kFixed + text.size()));
    Put<quint8>(out, static_cast<quint8>(message.kind));
    Put<quint32>(out, message.view);
    Put<quint64>(out, message.number);
    Put<quint8>(out, message.flags);
    Put<quint64>(out, valueBits);
    Put<quint32>(out, quint32(text.size()));
    out.append(text);
    return out;
}

FrameReader::Result FrameReader::next(Message* out)
{
    if (bad_)
        return Result::Bad;
    const qsizetype available = buffer_.size() - start_;
    if (available < 4)
        return Result::NeedMore;
    const char* at = buffer_.constData() + start_;
    const quint32 length = Take<quint32>(at);
    // A length under 26 cannot hold the fixed fields. Once bad, every later call returns Bad at
    // once.
    if (length > kMaxFrame || length < kFixed) {
        bad_ = true;
        buffer_.clear();
        return Result::Bad;
    }
    if (available < 4 + qsizetype(length))
        return Result::NeedMore;
    at += 4;
    const quint8 kind = Take<quint8>(at);
    // The text length is the last fixed field, 22 bytes after the kind.
    const quint32 textLength = Take<quint32>(at + kFixed - 4);
    // The stated text length must fill exactly the rest of the frame.
    if (!KnownKind(kind, fromBrowser_) || qsizetype(textLength) != qsizetype(length) - kFixed
        || qsizetype(textLength) > kMaxText) {
        bad_ = true;
        buffer_.clear();
        return Result::Bad;
    }
    Message message;
    message.kind = static_cast<Kind>(kind);
    message.view = Take<quint32>(at + 1);
    message.number = Take<quint64>(at + 5);
    message.flags = Take<quint8>(at + 13);
    const quint64 valueBits = Take<quint64>(at + 14);
    std::memcpy(&message.value, &valueBits, sizeof(valueBits));
    message.text = QString::fromUtf8(at + kFixed, textLength);
    *out = std::move(message);
    // Moves start_ past the 4-byte prefix and the frame.
    start_ += 4 + length;
    // Drop what was read once it is the larger part of the buffer.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > buffer_.size() / 2) {
        buffer_.remove(0, start_);
        start_ = 0;
    }
    return Result::Message;
}

} // namespace webchannel
