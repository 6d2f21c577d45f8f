#pragma once

// The arithmetic of the plate buttons above the reply tree: how many rows
// the grid has and how high it is, how high the plate bar may be, which
// plate an index selects, whether the add button shows, and the steps a
// drag of one plate onto another takes. Sizes are logical pixels scaled by
// `scale`.

#include <QString>

namespace plategrid {

inline constexpr int kColumns = 5;
inline constexpr int kRowHeight = 36;
// From this many plates on, no plate can be added.
inline constexpr int kMaxPlates = 50;

// Rows of five: count div 5, plus one for a part row.
int rowsFor(int count);

// The grid of `count` plates: with more than two rows it sits at the top of
// the scroll box, 36 per row; otherwise it fills the box (height 0).
struct Shape {
    int rows = 0;
    bool topAligned = false;
    int height = 0;
};
Shape shapeFor(int count, float scale = 1.0f);

// The plate bar's height: at least one row and at most two when the rows
// share the box; the user may open it up to every row.
struct BarRange {
    int minHeight = 0;
    int maxHeight = 0;
};
BarRange barRange(int count, float scale = 1.0f);

// The 0-based position a rebuild selects for `iIndex` among `count` plates:
// clamped into the plates, -1 when there are none.
int indexToSelect(int iIndex, int count);

// The add button: never at 50 or more plates; in the team library only
// with the edit right.
bool addButtonVisible(int count, bool team, bool teamEdit);

// Dragging the plate at 1-based position `source` onto `target`: moves of
// one place each, "0" towards the front, "1" towards the back.
struct DragPlan {
    QString direction;
    int steps = 0;
};
DragPlan dragPlan(int source, int target);

} // namespace plategrid
