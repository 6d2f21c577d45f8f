#pragma once

#include <QList>
#include <QPoint>
#include <QSet>

namespace platform {

// Synthetic keyboard and mouse input to whatever window has the focus, in
// Windows virtual-key codes (VK_RETURN 13, VK_CONTROL 17, 'A' 65, ...).
// Main thread only.
class Input {
public:
    virtual ~Input() = default;

    // Mouse buttons for `mouseButton` and in `pressedKeys`, as the Windows
    // virtual-key codes of the buttons.
    static constexpr int LeftButton = 1;
    static constexpr int RightButton = 2;
    static constexpr int MiddleButton = 4;

    // True when the keyboard can type this key; an unknown key is refused,
    // never approximated.
    virtual bool hasKey(int vk) = 0;
    virtual bool keyDown(int vk) = 0;
    virtual bool keyUp(int vk) = 0;
    bool keyPress(int vk) { return keyDown(vk) && keyUp(vk); }

    // Key events in a row with nothing between them (a shortcut's keys):
    // whether each was made. A backend may hand them all over before it
    // hears back about the first.
    struct KeyEvent {
        int vk = 0;
        bool down = true;
    };
    virtual QList<bool> keyEvents(const QList<KeyEvent>& events)
    {
        QList<bool> made;
        made.reserve(events.size());
        for (const KeyEvent& e : events)
            made.append(e.down ? keyDown(e.vk) : keyUp(e.vk));
        return made;
    }

    // Absolute pointer position, physical pixels.
    virtual bool mouseMove(const QPoint& physical) = 0;
    virtual bool mouseButton(int button, bool down) = 0;
    virtual QPoint cursorPos() = 0;

    // Keys and buttons held now: generic and sided codes both, as Windows'
    // key state has them (the left Ctrl gives 17 and 162, the right one 17
    // and 163; AltGr 17, 162, 18 and 165), buttons as 1, 2, 4.
    virtual QSet<int> pressedKeys() = 0;

    // The key that types `c` on the current layout, with whether Shift is
    // needed; false when no key types it (or only with AltGr). Codes are
    // those a Windows layout gives its keys: a letter's code is the key that
    // carries the letter, 0x30 to 0x39 are the number row also where it
    // types other characters unshifted (AZERTY: '1' is 49 with Shift, '&' 49).
    virtual bool vkForChar(QChar c, int* vk, bool* shift) = 0;

    // Waits while processing events (peers fetch the clipboard from our
    // event loop, so a send never sleeps blocked).
    virtual void wait(int ms) = 0;
};

} // namespace platform
