#pragma once

// The clipboard through QClipboard (Qt's xcb plugin owns the selection and
// answers peers from the event loop); private to src/platform/x11.

#include "platform/Clipboard.h"

#include <map>
#include <memory>

class QObject;

namespace platform::x11 {

class X11Clipboard final : public Clipboard {
public:
    X11Clipboard();
    ~X11Clipboard() override;

    bool write(const ClipboardPayload& payload) override;
    bool ownsClipboard() override;
    QString text() override;
    int subscribe(std::function<void()> onChange) override;
    void unsubscribe(int handle) override;
    bool wasRead(WindowId reader) override;
    bool waitForRead(WindowId reader, int timeLimitMs) override;

    // Longest text taken from another program's clipboard, in characters.
    static constexpr qsizetype MaxForeignText = 1024 * 1024;

    // Shared with the payloads Qt holds (defined in the .cpp).
    struct ReadState;

private:
    // Connects to QClipboard on first use; false without a GUI application
    // or off its thread.
    bool ready();
    bool writeOnce(const ClipboardPayload& payload);
    bool selectionOwnedByQt() const;
    bool holdsCurrentWrite() const;
    std::int64_t processOf(WindowId w);

    std::shared_ptr<ReadState> state_;
    std::unique_ptr<QObject> context_;
    struct RequestWatch;
    std::unique_ptr<RequestWatch> watch_;
    std::map<int, std::function<void()>> subscribers_;
    int nextHandle_ = 1;
    std::map<WindowId, std::int64_t> readerPids_;
};

} // namespace platform::x11
