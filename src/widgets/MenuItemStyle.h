#pragma once

// The style of the program's popup menus: item heights follow the display
// scale (DpiScale), separators keep theirs.

#include <QProxyStyle>

// `height` x `scale` rounded, halves to even; a separator's height as it is.
// Pure.
int ScaledMenuItemHeight(int height, double scale, bool separator);

// Wraps a base style (the application's when none is given; a given one is
// owned by this style) and scales the measured height of every menu item
// that is not a separator by DpiScale.
class TMenuItemStyle : public QProxyStyle {
public:
    TMenuItemStyle() = default;
    explicit TMenuItemStyle(QStyle* base) : QProxyStyle(base) {}

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
};
