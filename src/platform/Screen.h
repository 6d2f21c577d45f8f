#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

namespace platform {

class Screen {
public:
    virtual ~Screen() = default;

    // DPI of the screen that holds the widget in physical pixels, as a
    // Windows monitor's effective DPI: 96 at 100 %, 144 at 150 %, 192 at
    // 200 %, whether Qt scales our widgets for it or not; -1 when it cannot
    // be found. Physical offsets are n x dpi / 96; a logical pixel constant
    // is scaled only by what Qt does not already scale (dpi / 96 divided by
    // the widget's device pixel ratio).
    virtual int dpiFor(const QWidget* widget) = 0;

    // Work area (the screen less panels and docks) of the screen that holds
    // the widget, the primary screen when it is null; physical pixels.
    virtual QRect workArea(const QWidget* widget) = 0;
};

// A rectangle on a screen that Qt gives in logical pixels (a QScreen's
// geometry or work area) in physical pixels. Qt 6 keeps each screen's own
// top-left (`screenOrigin`, the top-left of its geometry) unscaled and scales
// only the distances from it by that screen's pixel ratio, so the origin of
// a secondary screen is not scaled a second time.
QRect PhysicalScreenRect(const QRect& logical, const QPoint& screenOrigin, double ratio);

} // namespace platform
