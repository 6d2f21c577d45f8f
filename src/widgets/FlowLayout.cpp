/*
 * Places its visible items left to right and wraps them into rows that fit inside the given
 * rectangle. The QLayout overrides keep the items in one list, which this layout owns and deletes.
 * arrange() is the single placement routine. setGeometry() applies its rectangles to the items,
 * while heightForWidth() and the helpers only read them. Hidden (empty) items are skipped both in
 * arrange() and in setGeometry(), so the i-th rectangle always matches the i-th visible item. The
 * minimum size is the largest minimum among the visible items, not a sum over them.
 */
#include "widgets/FlowLayout.h"

#include <QWidget>

#include <algorithm>

FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent), hSpacing_(hSpacing), vSpacing_(vSpacing)
{
    // Margins start at zero, so the layout adds no padding unless a caller sets some.
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // takeAt(0) returns nullptr once the list is empty, which ends the loop. Each item is deleted
    // because the layout owns it.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

int FlowLayout::count() const { return int(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const
{
    // Out-of-range indices give nullptr, as QLayout expects when it enumerates items.
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

// Returning true makes the parent ask heightForWidth(), so the row grows in height as the buttons
// wrap.
bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    // A zero-height rectangle is enough because arrange() only limits the width. lastBottom()
    // already counts the top margin, since it measures from the rectangle's top, so only the
    // bottom margin is added here.
    return lastBottom(QRect(0, 0, width, 0)) + m.bottom();
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

void FlowLayout::setGeometry(const QRect& rect)
{
    // The base call records the geometry before the items are moved.
    QLayout::setGeometry(rect);
    const QList<QRect> places = arrange(rect);
    int i = 0;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty())
            item->setGeometry(places.at(i++));
}

QList<QRect> FlowLayout::arrange(const QRect& rect) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    QList<QRect> places;
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const QSize size = item->sizeHint();
        // A button that does not fit starts the next row, unless it is the
        // first of its row (a row narrower than one button still holds it).
        if (x + size.width() > area.right() + 1 && x > area.x()) {
            x = area.x();
            y += rowHeight + vSpacing_;
            rowHeight = 0;
        }
        places.append(QRect(QPoint(x, y), size));
        x += size.width() + hSpacing_;
        rowHeight = std::max(rowHeight, size.height());
    }
    return places;
}

int FlowLayout::greatestTop(const QRect& rect) const
{
    int top = -1;
    for (const QRect& r : arrange(rect))
        top = std::max(top, r.top() - rect.top());
    return top;
}

int FlowLayout::lastBottom(const QRect& rect) const
{
    const QList<QRect> places = arrange(rect);
    // bottom()+1 turns QRect's inclusive bottom into a height. It is measured from rect.top(), so
    // it includes the top margin.
    return places.isEmpty() ? 0 : places.last().bottom() + 1 - rect.top();
}
