#pragma once

// Synthetic input through XTest; private to src/platform/x11.

#include "../Input.h"

namespace platform::x11 {

class X11Input final : public Input {
public:
    bool hasKey(int vk) override;
    bool keyDown(int vk) override;
    bool keyUp(int vk) override;
    bool mouseMove(const QPoint& physical) override;
    bool mouseButton(int button, bool down) override;
    QPoint cursorPos() override;
    QSet<int> pressedKeys() override;
    bool vkForChar(QChar c, int* vk, bool* shift) override;
    void wait(int ms) override;
};

} // namespace platform::x11
