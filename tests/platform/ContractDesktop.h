#pragma once

// The desktop contract: Input, Screen, Windows and AutoStart promise their
// callers the same on both backends. Each Contract<Interface>Test.cpp holds
// one table of cases, written once. The program built with
// ContractDesktopSim.cpp runs them on the sim desktop (unit suite), the one
// built with ContractDesktopX11.cpp on x11 under Xvfb and openbox (label
// x11). A case gets from here only what our interfaces do not do: another
// program's windows, the keyboard layout, the screen's scale, an autostart
// entry the desktop switched off.

#include "platform/Windows.h"

#include <QList>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace contract {

// The desktop of one test, on the backend this program tests; what it
// changed (windows, layout, files) is undone when it goes.
class Desktop {
public:
    virtual ~Desktop() = default;

    // A fresh desktop, or null with `why` when the backend is not there
    // (no X session).
    static std::unique_ptr<Desktop> create(std::string* why);
    // True where a missing backend fails the test instead of skipping it.
    static bool required();

    virtual QString name() const = 0; // "sim" or "x11"

    // A top-level window of another program at `r` (physical), mapped or
    // not, holding `children` child windows made one after the other
    // (their ids in that order go to `made`).
    virtual platform::WindowId addWindow(const QRect& r, bool shown, int children,
                                         QList<platform::WindowId>* made = nullptr) = 0;

    // The keyboard layout typed with from now on: "us" or "fr".
    virtual bool setLayout(const QString& layout) = 0;

    // An autostart entry holding `command` that the desktop switched off
    // by `key`: "Hidden" (Hidden=true) or "X-GNOME-Autostart-enabled" (=false).
    virtual bool addDisabledAutoStart(const QString& name, const QString& command, const QString& key) = 0;

    // What the program reads from a screen at `scale` (1, 1.5, 2): the
    // screen's dpiFor and, after ComputeDpiScale of a window on it,
    // ScreenDpi, DpiScale and the window's device pixel ratio.
    struct ScreenReading {
        int dpi = 0;
        int screenDpi = 0;
        double dpiScale = 0;
        double pixelRatio = 0;
    };
    virtual std::optional<ScreenReading> screenAt(double scale) = 0;

    // Whether Windows::watchCovered is told anything on this backend.
    virtual bool tellsCovering() const = 0;
};

} // namespace contract

// At the top of every contract test: `desktop` for the test, or the test is
// skipped (failed where required) without the backend.
#define VQ_CONTRACT_DESKTOP(desktop)                                                                            \
    std::unique_ptr<::contract::Desktop> desktop;                                                             \
    do {                                                                                                      \
        std::string why_;                                                                                     \
        desktop = ::contract::Desktop::create(&why_);                                                         \
        if (!desktop) {                                                                                       \
            if (::contract::Desktop::required())                                                              \
                FAIL() << why_;                                                                               \
            else                                                                                              \
                GTEST_SKIP() << why_;                                                                         \
        }                                                                                                     \
    } while (false)
