#pragma once

// Keeping the program's windows on the screen, at any display scale: a
// window larger than the work area of its screen (the screen less panels
// and docks) is cut to the area, and a window is moved the least distance
// that puts it inside. Rectangles in logical pixels.

#include <QRect>

class QWidget;

// `wanted` cut to the size of `area` where it is larger, then moved inside
// it. An invalid area leaves `wanted` as it is.
QRect FitInWorkArea(const QRect& wanted, const QRect& area);

// `wanted` with its top moved down to the area's top where it lies above,
// and its height cut so that it ends at the area's bottom at the latest;
// x and width stay (the docked panel stands beside its chat window, which
// may reach past the screen's side).
QRect CapHeightToWorkArea(const QRect& wanted, const QRect& area);

// The work area of the screen the window is on (or will show on), in its
// logical pixels: the platform's (physical) through the window's device
// pixel ratio, else the one Qt gives.
QRect WorkAreaOf(const QWidget& window);

// Centres the top-level `window` on `area` and keeps it inside (cut to the
// area where it is larger: a window of fixed size gets that size as its
// fixed size).
void CentreInWorkArea(QWidget& window, const QRect& area);

// Keeps the top-level `window` where it is, moved and cut to stay inside
// the work area of its screen.
void KeepInWorkArea(QWidget& window);
