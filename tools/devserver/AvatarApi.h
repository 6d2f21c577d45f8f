#pragma once

#include "DevServer.h"

#include <QByteArray>
#include <QString>

// The chat client's avatar host, played by the local API server.
//
// Routes (installed by AvatarStore::install; GET, no sign-in):
//   /mmhead/ver_1/<rest>   the reply scripted for that exact path with
//        setAvatar: a PNG or JPEG picture, an empty 200 reply, 404, or a
//        PNG after a delay. install() scripts "/mmhead/ver_1/demo/0" as a PNG.
//
// The functions below are safe to call while requests run. Scripts belong to
// the server they are made on and start over with install().
namespace devserver {

struct AvatarReply {
    enum class Kind { Png, Jpeg, Empty, NotFound, Slow };
    Kind kind = Kind::Png;
    int delayMs = 0;  // Slow: the wait before the PNG
    QByteArray body;  // Png, Jpeg: the bytes to send instead of the built-in picture
};

class AvatarStore {
public:
    static inline const QString kPathPrefix = QStringLiteral("/mmhead/ver_1/");

    // Registers the demo avatar and forgets earlier scripts.
    static void install(DevServer& server);

    // Serves kPathPrefix + `rest` with `reply` and returns its address on
    // this server. Ends the waits of slow replies under way.
    static QString setAvatar(DevServer& server, const QString& rest, const AvatarReply& reply);

    // Ends the waits of slow replies under way (they then answer at once).
    static void releaseWaits(DevServer& server);

    // The built-in pictures: a 2 x 2 PNG and an 8 x 8 JPEG.
    static QByteArray samplePng();
    static QByteArray sampleJpeg();
};

} // namespace devserver
