#pragma once

#include <QRect>

class QWidget;

namespace platform {

class Screen {
public:
    virtual ~Screen() = default;

    // Logical DPI of the screen that holds the widget (96 at 100 %), or -1
    // when it cannot be found.
    virtual int dpiFor(const QWidget* widget) = 0;

    // Work area (the screen less panels and docks) of the screen that holds
    // the widget, the primary screen when it is null; physical pixels.
    virtual QRect workArea(const QWidget* widget) = 0;
};

} // namespace platform
