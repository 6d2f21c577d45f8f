#pragma once

// The desktop of the sim backend: fake windows, input and clipboard with
// their journal; private to src/platform/sim.

#include "platform/sim/SimPlatform.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::sim {

class SimWindows final : public Windows {
public:
    explicit SimWindows(SimPlatform& p) : p_(p) {}
    QList<WindowId> topLevel() override;
    QList<WindowId> children(WindowId w) override;
    WindowId owner(WindowId w) override;
    bool exists(WindowId w) override;
    bool isVisible(WindowId w) override;
    bool isMinimized(WindowId w) override;
    WindowType type(WindowId w) override;
    QImage icon(WindowId w) override;
    WindowId foreground() override;
    QString className(WindowId w) override;
    QString instanceName(WindowId w) override;
    QString title(WindowId w) override;
    std::int64_t processId(WindowId w) override;
    QString executablePath(WindowId w) override;
    QRect rect(WindowId w) override;
    bool activate(WindowId w) override;
    bool raise(WindowId w) override;
    bool stackAbove(WindowId w, WindowId sibling) override;
    bool setTopmost(WindowId w, bool topmost) override;
    bool isTopmost(WindowId w) override;
    bool show(WindowId w) override;
    bool hide(WindowId w) override;
    bool iconify(WindowId w) override;
    bool restore(WindowId w) override;
    bool setRect(WindowId w, const QRect& r) override;
    bool reparent(WindowId child, WindowId parent, const QPoint& pos) override;
    bool requestClose(WindowId w) override;
    QImage capture(WindowId w, const QRect& r) override;
    WindowId idOf(QWidget* widget) override;

    // Main thread: refreshes the entries of our own widgets from the widgets
    // (workers see what the last refresh left); elsewhere nothing.
    void syncOwn();

private:
    // Our own live widget behind an id (main thread), null for others.
    QWidget* ownWidget(WindowId w);

    struct Own {
        QPointer<QWidget> widget;
        WindowId id = 0;
    };
    SimPlatform& p_;
    std::vector<Own> own_; // main thread only
    // Receiver of the widgets' destroyed signals; going with us, it cuts them.
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
};

class SimInput final : public Input {
public:
    explicit SimInput(SimPlatform& p) : p_(p) {}
    bool hasKey(int vk) override;
    bool keyDown(int vk) override;
    bool keyUp(int vk) override;
    bool mouseMove(const QPoint& physical) override;
    bool mouseButton(int button, bool down) override;
    QPoint cursorPos() override;
    QSet<int> pressedKeys() override;
    bool vkForChar(QChar c, int* vk, bool* shift) override;
    void wait(int ms) override;

private:
    SimPlatform& p_;
};

class SimClipboard final : public Clipboard {
public:
    explicit SimClipboard(SimPlatform& p) : p_(p) {}
    bool write(const ClipboardPayload& payload) override;
    bool ownsClipboard() override;
    QString text() override;
    int subscribe(std::function<void()> onChange) override;
    void unsubscribe(int handle) override;
    bool wasRead(WindowId reader) override;
    bool waitForRead(WindowId reader, int timeLimitMs) override;

    // Tells the subscribers that the content changed: at once on the main
    // thread, else queued to it (dropped when this clipboard is gone).
    void notifyChanged();

private:
    struct Subscribers {
        std::mutex mutex;
        std::map<int, std::function<void()>> callbacks;
        int next = 1;
    };
    static void deliver(const std::shared_ptr<Subscribers>& subscribers);

    SimPlatform& p_;
    std::shared_ptr<Subscribers> subscribers_ = std::make_shared<Subscribers>();
};

} // namespace platform::sim
