#pragma once

class QWidget;

namespace platform {

class Screen {
public:
    virtual ~Screen() = default;

    // Logical DPI of the screen that holds the widget (96 at 100 %), or -1
    // when it cannot be found.
    virtual int dpiFor(const QWidget* widget) = 0;
};

} // namespace platform
