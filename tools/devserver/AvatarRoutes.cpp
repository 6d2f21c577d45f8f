/*
 * Scripts avatar replies per path on a DevServer and lets slow ones be cut short. Each server gets
 * one AvatarState, found through a process-wide map keyed by the server's address. setAvatar
 * installs a GET route whose handler captures that state and a copy of the reply. releaseWaits
 * raises the state's generation and wakes every handler waiting on it. A Slow handler waits until
 * its delay passes or the generation it saw changes, then sends the PNG; replacing a script or
 * calling install first releases those waits.
 */
#include "AvatarApi.h"

#include <QBuffer>
#include <QColor>
#include <QHash>
#include <QImage>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace devserver {

namespace {

// Shared by the route handlers of one server and by releaseWaits. The generation only grows,
// always under mutex, and each waiting handler compares it with the value it read when it started.
struct AvatarState {
    std::mutex mutex;
    std::condition_variable changed;
    quint64 generation = 0;
};

// Guards g_states. Nothing here removes an entry, so a state lives as long as the map or any
// handler that still holds it.
std::mutex g_statesMutex;
QHash<const DevServer*, std::shared_ptr<AvatarState>> g_states;

std::shared_ptr<AvatarState> stateOf(const DevServer& server)
{
    std::lock_guard lock(g_statesMutex);
    // operator[] inserts an empty pointer for a server seen for the first time, and the next line
    // fills it, so the first call for any server creates its state.
    std::shared_ptr<AvatarState>& state = g_states[&server];
    if (!state)
        state = std::make_shared<AvatarState>();
    return state;
}

// Renders a size x size square of one colour in `format` into memory. When save fails, nothing is
// written and the bytes stay empty; sampleJpeg relies on that to detect a missing writer.
QByteArray encode(const char* format, const QColor& colour, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

DevServer::Reply pictureReply(const QByteArray& contentType, const QByteArray& body)
{
    DevServer::Reply reply;
    reply.contentType = contentType;
    reply.body = body;
    return reply;
}

} // namespace

QByteArray AvatarStore::samplePng()
{
    // Built once on the first call, through thread-safe static initialisation, and copied out on
    // every call.
    static const QByteArray png = encode("PNG", QColor(7, 193, 96), 2);
    return png;
}

QByteArray AvatarStore::sampleJpeg()
{
    static const QByteArray jpeg = [] {
        QByteArray bytes = encode("JPEG", QColor(250, 81, 81), 8);
        // Without the JPEG plug-in: the markers a reader looks at first.
        return bytes.isEmpty() ? QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9", 24)
                               : bytes;
    }();
    return jpeg;
}

void AvatarStore::install(DevServer& server)
{
    // Wakes slow replies of the previous script before replacing demo/0. A default AvatarReply is
    // Png with no body, so demo/0 serves samplePng().
    releaseWaits(server);
    setAvatar(server, QStringLiteral("demo/0"), AvatarReply{});
}

QString AvatarStore::setAvatar(DevServer& server, const QString& rest, const AvatarReply& reply)
{
    const QString path = kPathPrefix + rest;
    const std::shared_ptr<AvatarState> state = stateOf(server);
    releaseWaits(server);
    // The lambda keeps its own copy of `reply` and shares `state`. Adding the same path again
    // replaces the handler, because addRoute inserts into a hash keyed by method and path.
    server.addRoute(QStringLiteral("GET"), path, [state, reply](const RecordedRequest&) {
        switch (reply.kind) {
        case AvatarReply::Kind::Jpeg:
            return pictureReply("image/jpeg", reply.body.isEmpty() ? sampleJpeg() : reply.body);
        case AvatarReply::Kind::Empty:
            return pictureReply("image/jpeg", QByteArray());
        case AvatarReply::Kind::NotFound: {
            DevServer::Reply notFound = pictureReply("text/html", "<html><body>404 Not Found</body></html>");
            notFound.status = 404;
            return notFound;
        }
        case AvatarReply::Kind::Slow: {
            // The predicate makes spurious wakeups harmless and ends the wait early once
            // releaseWaits moves the generation. A delayMs of 0 or less returns at once. Example:
            // delayMs 3000 with releaseWaits called after 1 s, so the PNG goes out at about 1 s.
            std::unique_lock lock(state->mutex);
            const quint64 generation = state->generation;
            state->changed.wait_for(lock, std::chrono::milliseconds(reply.delayMs),
                                    [&] { return state->generation != generation; });
            break;
        }
        case AvatarReply::Kind::Png:
            break;
        }
        // Png and Slow both end here. A non-empty body replaces the built-in 2 x 2 picture.
        return pictureReply("image/png", reply.body.isEmpty() ? samplePng() : reply.body);
    });
    return server.origin() + path;
}

void AvatarStore::releaseWaits(DevServer& server)
{
    const std::shared_ptr<AvatarState> state = stateOf(server);
    {
        std::lock_guard lock(state->mutex);
        // The bump is made under the mutex and the notify comes after unlocking. A handler that
        // has read the generation but not yet started waiting still sees the change through its
        // predicate.
        ++state->generation;
    }
    state->changed.notify_all();
}

} // namespace devserver
