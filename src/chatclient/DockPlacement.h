#pragma once

// Where the panel goes beside a recognised chat window, which point of the
// client's input box the send routines click, and where the search bar goes
// under it: pure functions of the numbers involved.
//
// All rectangles are physical screen pixels, the chat window's as the
// window system reports it (frame included); the caller turns the results
// into logical widget geometry once. A rectangle's right and bottom here are
// left + width and top + height (the edges the next window starts at).

#include "data/ClientKind.h"

#include <QPoint>
#include <QRect>

#include <optional>

// D(n): n scaled by the screen's physical DPI against 96; S(n): n scaled by
// DpiScale. Both round halves to even.
int DpiPixels(int screenDpi, int n);
int ScalePixels(double dpiScale, int n);

// Chat windows narrower or lower than this are recognised but never docked.
bool TooSmallToDock(const QRect& chat);

struct DockInput {
    ClientKind kind = ClientKind::None;
    QRect chat;               // the chat window
    int panelWidth = 0;       // the panel's current width
    int side = 1;             // MainFormShowPosionFlag: 1 right of the chat window, else left
    bool closePanelShown = false;
    int screenDpi = 96;       // physical DPI, for D(n)
    int screenHeight = 0;     // physical
    bool pddWebWorkbench = false; // Pinduoduo only: Pinduoduo's web workbench
    double dpiScale = 1.0;    // for S(n)
};

struct DockPlan {
    // The kind is one the docking knows; for any other nothing happens.
    bool known = false;
    // A placement runs. The panel then goes to `rect` (when docking is in
    // dock mode and the last placement was not forgotten) and counts as
    // moved; with `keepSize` only its position changes.
    bool place = false;
    QRect rect;
    bool keepSize = false;    // the close panel is open: position only
    bool noActivate = false;  // show without taking the focus
    // The point in the input box the send routines click; none: keep the
    // current one.
    std::optional<QPoint> click;
    // The client's input control is a RichEdit (the Aliwangwang clients).
    bool richEditInput = false;
    // Hide the panel as when the chat window goes away.
    bool hide = false;
    // Forget the last placement, so the next tick tries again.
    bool forget = false;
};

DockPlan PlanDocking(const DockInput& in);

// Where the search bar goes under the chat window `chat` for the current
// target's kind; it keeps its own height. None for kinds that have no bar
// placement. `parentIsDK`: the chat window is embedded in our container.
struct SearchBarSpot {
    int x = 0;
    int y = 0;
    int width = 0;
    bool operator==(const SearchBarSpot&) const = default;
};
std::optional<SearchBarSpot> SearchBarPlacement(ClientKind kind, const QRect& chat, bool parentIsDK, double dpiScale);
