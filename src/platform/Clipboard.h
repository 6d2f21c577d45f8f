#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include "platform/Windows.h"

#include <functional>

namespace platform {

// Everything one clipboard write offers. Each part is optional.
struct ClipboardPayload {
    struct Named {
        QString format;   // registered format name, e.g. "HTML Format"
        QByteArray bytes; // offered exactly as given (a trailing 0x00 is kept)
    };
    QList<Named> named;
    bool hasText = false;
    QString text;
    QImage image;       // null: no image
    QStringList files;  // local paths
    int dropEffect = 0; // with files: 1 copy, 2 move (0: not offered)
};

// The system clipboard. Main thread only.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Replaces the clipboard with the payload. False when we do not own the
    // clipboard afterwards. A file list is offered as files only (never as
    // text), unless the payload carries text of its own.
    virtual bool write(const ClipboardPayload& payload) = 0;

    // True while the clipboard holds our last write.
    virtual bool ownsClipboard() = 0;

    // The clipboard's Unicode text (empty when none or too large).
    virtual QString text() = 0;

    // Called (on the main thread) whenever the clipboard changes, also by
    // our own writes. Returns a handle for `unsubscribe`.
    virtual int subscribe(std::function<void()> onChange) = 0;
    virtual void unsubscribe(int handle) = 0;

    // True once the program of `reader` (the window itself or another
    // window of its process) has fetched any format of our last write.
    // Fetches by other programs (clipboard managers) and our own reads do
    // not count.
    virtual bool wasRead(WindowId reader) = 0;
    // Waits (processing events) at most `timeLimitMs` for that; true when it
    // happened.
    virtual bool waitForRead(WindowId reader, int timeLimitMs) = 0;
};

} // namespace platform
