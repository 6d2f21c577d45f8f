/*
 * Popup menu item heights follow the display scale: the base style measures each item, then
 * sizeFromContents passes non-separator heights through ScaledMenuItemHeight with DpiScale.
 */
#include "widgets/MenuItemStyle.h"

#include "core/Gcommon.h"

#include <QStyleOptionMenuItem>

#include <cmath>

// At scale 1.5, a height of 25 gives 37.5, rounded to 38, and 23 gives 34.5, rounded to 34.
int ScaledMenuItemHeight(int height, double scale, bool separator)
{
    if (separator)
        return height;
    // The default rounding mode rounds halves to the even neighbour.
    return int(std::nearbyint(height * scale));
}

QSize TMenuItemStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                       const QWidget* widget) const
{
    QSize measured = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type != CT_MenuItem)
        return measured;
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // An option that is not a menu item option counts as no separator, so it is scaled.
    const bool separator = item && item->menuItemType == QStyleOptionMenuItem::Separator;
    measured.setHeight(ScaledMenuItemHeight(measured.height(), DpiScale, separator));
    return measured;
}
