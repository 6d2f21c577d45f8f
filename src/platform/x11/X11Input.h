#pragma once

// Synthetic input through XTest; private to src/platform/x11.

#include "platform/Input.h"

#include <QList>

#include <cstdint>

namespace platform::x11 {

class X11Input final : public Input {
public:
    bool hasKey(int vk) override;
    bool keyDown(int vk) override;
    bool keyUp(int vk) override;
    QList<bool> keyEvents(const QList<KeyEvent>& events) override;
    bool mouseMove(const QPoint& physical) override;
    bool mouseButton(int button, bool down) override;
    QPoint cursorPos() override;
    QSet<int> pressedKeys() override;
    bool vkForChar(QChar c, int* vk, bool* shift) override;
    void wait(int ms) override;

    // The one table between virtual-key codes and keysyms, read both ways:
    // the keysym a code types (0 when the code is not in the table), and
    // every code whose keysym this is (Control_L gives 17 and 162).
    static std::uint32_t keysymForVk(int vk);
    static QList<int> vksForKeysym(std::uint32_t keysym);

private:
    bool sendKey(int vk, bool down);
};

} // namespace platform::x11
