// The contract's desktop on the sim backend: every case runs on a fresh
// in-memory desktop.

#include "ContractDesktop.h"

#include "TestEnv.h"
#include "core/Gcommon.h"
#include "platform/Screen.h"

#include <QWidget>

namespace contract {

namespace {

class SimDesktop final : public Desktop {
public:
    SimDesktop() : sim_(FreshSimPlatform()) {}
    // Puts the globals that ComputeDpiScale in screenAt changes back to 96 dpi and scale 1, so the
    // next case starts at the default screen.
    ~SimDesktop() override
    {
        ScreenDpi = 96;
        DpiScale = 1.0f;
    }

    QString name() const override { return QStringLiteral("sim"); }

    platform::WindowId addWindow(const QRect& r, bool shown, int children, QList<platform::WindowId>* made) override
    {
        const platform::WindowId top = sim_.addWindow(
            {.className = QStringLiteral("ContractPeer"), .title = QStringLiteral("peer"), .rect = r, .visible = shown});
        for (int i = 0; i < children; ++i) {
            // Child i is a 50×50 window shifted 10·i from the parent's corner: with r at
            // (100,100), the third child (i = 2) sits at (120,120).
            const platform::WindowId child = sim_.addWindow(
                {.className = QStringLiteral("ContractChild"), .rect = QRect(r.topLeft() + QPoint(10 * i, 10 * i), QSize(50, 50)),
                 .parent = top});
            if (made)
                made->append(child);
        }
        return top;
    }

    bool setLayout(const QString& layout) override
    {
        std::lock_guard lock(sim_.mutex);
        sim_.keyboardLayout = layout;
        return true;
    }

    // The sim marks the entry switched off the same way whichever key is named.
    bool addDisabledAutoStart(const QString& name, const QString& command, const QString&) override
    {
        std::lock_guard lock(sim_.mutex);
        sim_.autoStartEntries[name] = command;
        sim_.autoStartDisabled.insert(name);
        return true;
    }

    std::optional<ScreenReading> screenAt(double scale) override
    {
        {
            std::lock_guard lock(sim_.mutex);
            // The dpi is 96 times the scale, rounded: 1.5 gives 144 and 2 gives 192. The lock
            // covers only this write.
            sim_.dpi = qRound(96 * scale);
        }
        QWidget window;
        ComputeDpiScale(&window);
        return ScreenReading{sim_.screen().dpiFor(&window), ScreenDpi, DpiScale, window.devicePixelRatioF()};
    }

    bool tellsCovering() const override { return false; }

private:
    platform::sim::SimPlatform& sim_;
};

} // namespace

std::unique_ptr<Desktop> Desktop::create(std::string*)
{
    return std::make_unique<SimDesktop>();
}

// The sim desktop is always made, so a null desktop here fails the case instead of skipping it.
bool Desktop::required()
{
    return true;
}

} // namespace contract
