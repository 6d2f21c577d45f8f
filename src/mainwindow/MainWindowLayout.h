#pragma once

// The arithmetic of the main window's layout: heights of the tool row and
// the bars, the library switch's margins and the captions that must fit a
// button. Sizes are logical pixels at scale 1; callers multiply by DpiScale.

#include <QFontMetrics>
#include <QRect>
#include <QString>

namespace mainlayout {

// Tool row: its height and which arrow shows.
struct ToolRow {
    int height = 40;
    bool downArrow = false; // expand
    bool upArrow = false;   // collapse
};
// greatestTop: the greatest top among the visible tool buttons (-1 none).
ToolRow toolRow(int greatestTop, bool expanded, float scale = 1.0f);

// Quick-reply bar: the bar's height and its flow panel's.
struct QuickBar {
    int barHeight = 40;
    int flowHeight = 32;
};
// lastTop/lastBottom: the last button's top and bottom in the flow panel.
QuickBar quickBar(bool hasButtons, int lastTop, int lastBottom, float scale = 1.0f);

// Height of the bottom bar: the bars that show, one above the other.
int bottomBar(bool quickShown, int quickHeight, bool noticesShown, int noticesHeight);

// Left and right margin of each switch button: ((switchWidth / 2) - w) / 2
// in 0..50, w being the team button's width, or the caption's width + 15
// when the caption does not fit that button.
int switchMargin(int switchWidth, int teamButtonWidth, int captionWidth);

// The attachment panel floating over the tree: 10 from the left, as wide
// as the window - 30 (none when the window is narrower), at `top`, `height`
// high.
QRect attachmentDropDown(int top, int height, int windowWidth);

// A plate name on a button this wide: whole when it fits with 7 to spare,
// else the longest beginning that fits with "..." appended.
QString fitCaption(const QString& name, int width, const QFontMetrics& fm);

// A quick phrase's caption: its first 8 UTF-16 units (7 when the 8th would
// split a surrogate pair) and "..." when it is longer; line breaks read as
// spaces so that the button stays one line.
QString quickCaption(const QString& phrase);
// Width of a quick-phrase button: caption width + 10, at least 56.
int quickButtonWidth(const QString& caption, const QFontMetrics& fm);

} // namespace mainlayout
