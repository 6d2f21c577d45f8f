/*
 * Pure helpers for the plate grid: no state, and every size is scaled and rounded to whole pixels.
 */
#include "mainwindow/PlateGrid.h"

#include <algorithm>
#include <cmath>

namespace plategrid {

namespace {
int scaled(int px, float scale) { return int(std::lround(px * double(scale))); }
} // namespace

int rowsFor(int count)
{
    if (count <= 0)
        return 0;
    // This is ceiling division: 11 plates give 11/5 = 2 plus 1 for the remainder, so 3 rows.
    return count / kColumns + (count % kColumns > 0 ? 1 : 0);
}

Shape shapeFor(int count, float scale)
{
    Shape s;
    s.rows = rowsFor(count);
    s.topAligned = s.rows > 2;
    // 11 plates give 3 rows, top-aligned, height 108 at scale 1. With 7 plates (2 rows) the height
    // is 0.
    s.height = s.topAligned ? scaled(kRowHeight * s.rows, scale) : 0;
    return s;
}

BarRange barRange(int count, float scale)
{
    // Zero plates still count as one row (36..36). 11 plates give 72..108.
    const int rows = std::max(1, rowsFor(count));
    return {scaled(kRowHeight * std::min(rows, 2), scale), scaled(kRowHeight * rows, scale)};
}

int indexToSelect(int iIndex, int count)
{
    if (count <= 0)
        return -1;
    return std::clamp(iIndex, 0, count - 1);
}

bool addButtonVisible(int count, bool team, bool teamEdit)
{
    if (count >= kMaxPlates)
        return false;
    return !team || teamEdit;
}

DragPlan dragPlan(int source, int target)
{
    // 1-based positions. Dropping 4 onto 1 gives "0" and 3 steps; dropping 2 onto 5 gives "1" and
    // 3 steps.
    if (source == target || source < 1 || target < 1)
        return {};
    if (source > target)
        return {QStringLiteral("0"), source - target};
    return {QStringLiteral("1"), target - source};
}

} // namespace plategrid
