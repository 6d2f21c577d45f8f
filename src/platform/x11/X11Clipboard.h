#pragma once

// The clipboard through QClipboard (Qt's xcb plugin owns the selection and
// answers peers from the event loop); private to src/platform/x11.

#include "../Clipboard.h"

namespace platform::x11 {

class X11Clipboard final : public Clipboard {
public:
    bool write(const ClipboardPayload& payload) override;
    bool ownsClipboard() override;
    QString text() override;
    int subscribe(std::function<void()> onChange) override;
    void unsubscribe(int handle) override;
    bool wasRead() override;
    bool waitForRead(int timeLimitMs) override;
};

} // namespace platform::x11
