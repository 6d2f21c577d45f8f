/*
 * Pure functions that turn the sizes and texts they are given into heights, margins, rectangles
 * and captions. They keep no state, so callers may run them in any order.
 */
#include "mainwindow/MainWindowLayout.h"

#include <algorithm>
#include <cmath>

namespace mainlayout {

namespace {
// Rounds to the nearest pixel: 40 at scale 1.25 gives 50.
int scaled(int px, float scale) { return int(std::lround(px * double(scale))); }
} // namespace

ToolRow toolRow(int greatestTop, bool expanded, float scale)
{
    ToolRow row;
    // The row wraps when some visible button's top lies below the first line; -1 (no buttons)
    // never wraps.
    const bool wraps = greatestTop > scaled(10, scale);
    if (wraps && expanded) {
        const int t = greatestTop;
        // Example at scale 1: greatestTop 100 is above 90 and at most 130, so h becomes 160;
        // anything above 170 keeps 240.
        int h = 240;
        if (t <= scaled(50, scale))
            h = 80;
        else if (t <= scaled(90, scale))
            h = 120;
        else if (t <= scaled(130, scale))
            h = 160;
        else if (t <= scaled(170, scale))
            h = 200;
        row.height = scaled(h, scale);
    } else {
        row.height = scaled(40, scale);
    }
    if (wraps) {
        // A wrapped row that is collapsed (40 high) shows the expand arrow; an expanded one shows
        // the collapse arrow; a row that does not wrap shows neither.
        row.downArrow = row.height == scaled(40, scale);
        row.upArrow = !row.downArrow;
    }
    return row;
}

QuickBar quickBar(bool hasButtons, int lastTop, int lastBottom, float scale)
{
    QuickBar bar{scaled(40, scale), scaled(32, scale)};
    // A last button whose top is below 3 means a second line, so the bar grows to 70 and the flow
    // panel takes the last button's bottom unscaled.
    if (hasButtons && lastTop > 3) {
        bar.barHeight = scaled(70, scale);
        bar.flowHeight = lastBottom;
    }
    return bar;
}

int bottomBar(bool quickShown, int quickHeight, bool noticesShown, int noticesHeight)
{
    return (quickShown ? quickHeight : 0) + (noticesShown ? noticesHeight : 0);
}

int switchMargin(int switchWidth, int teamButtonWidth, int captionWidth)
{
    // Example: switch 200, team button 60, caption 80 gives w = 95 and (100 - 95) / 2 = 2 after
    // integer division; caption 50 gives w = 60 and a margin of 20.
    const int w = captionWidth <= teamButtonWidth ? teamButtonWidth : captionWidth + 15;
    return std::clamp(((switchWidth / 2) - w) / 2, 0, 50);
}

QRect attachmentDropDown(int top, int height, int windowWidth)
{
    return {10, top, std::max(0, windowWidth - 30), height};
}

QString fitCaption(const QString& name, int width, const QFontMetrics& fm)
{
    // The name is kept whole only with 7 pixels to spare.
    if (fm.horizontalAdvance(name) + 7 <= width)
        return name;
    const QString dots = QStringLiteral("...");
    qsizetype kept = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // A surrogate pair is one character.
        qsizetype next = i + 1;
        if (name.at(i).isHighSurrogate() && next < name.size() && name.at(next).isLowSurrogate())
            ++next;
        // Each longer beginning is measured with the dots appended; the first one that overflows
        // ends the loop, and if none fits the result is just "...".
        if (fm.horizontalAdvance(name.left(next) + dots) > width)
            break;
        kept = next;
        // Together with the loop's increment, this steps past both units of a surrogate pair.
        i = next - 1;
    }
    return name.left(kept) + dots;
}

QString quickCaption(const QString& phrase)
{
    QString text = phrase;
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (text.size() <= 8)
        return text;
    qsizetype n = 8;
    // text.at(7) is the 8th unit; if it opens a pair, cutting at 8 would split it, so only 7 are
    // kept.
    if (text.at(7).isHighSurrogate())
        n = 7;
    return text.left(n) + QStringLiteral("...");
}

int quickButtonWidth(const QString& caption, const QFontMetrics& fm)
{
    return std::max(fm.horizontalAdvance(caption) + 10, 56);
}

} // namespace mainlayout
