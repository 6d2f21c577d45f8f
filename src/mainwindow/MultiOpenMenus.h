#pragma once

// The toolbar's multi-open menus: show all instances of a client, or open
// 1 to 20 of them.

#include <QPoint>

class QWidget;

// kind 1 WeChat, 2 WeCom; the menu pops up at `globalPos` and runs the
// chosen item.
void PopupMultiOpenMenu(QWidget* parent, int kind, const QPoint& globalPos);
