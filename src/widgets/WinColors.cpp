/*
 * Looks up the background and text colours of a label chip by its index, 1 to 7, in one table of
 * pairs, taking the index either as a number or as its stored text.
 */
#include "widgets/WinColors.h"

#include "core/GeneralUtils.h"

namespace {

struct LabelColours {
    quint32 background;
    quint32 text;
};

constexpr LabelColours kLabelColours[] = {
    {16773350, 16738816}, // 1
    {16318413, 9341184},  // 2
    {15925222, 3704320},  // 3
    {14348543, 26330},    // 4
    {15853311, 5046527},  // 5
    {15132415, 230},      // 6
    {16771046, 14286890}, // 7
};

} // namespace

// Index n reads row n - 1, so index 1 gives the first row; 0, a negative index or one above 7
// gives 0.
quint32 GetLabelColor(int index)
{
    return index >= 1 && index <= 7 ? kLabelColours[index - 1].background : 0;
}

quint32 GetLabelFontColor(int index)
{
    return index >= 1 && index <= 7 ? kLabelColours[index - 1].text : 0;
}

quint32 GetLabelColor(const QString& index)
{
    return GetLabelColor(StrToIntOrDefault(index, 0));
}

quint32 GetLabelFontColor(const QString& index)
{
    return GetLabelFontColor(StrToIntOrDefault(index, 0));
}

LabelChipColours LabelChipColoursOf(const QString& index)
{
    // Text that does not parse gives 0 and so, like any index outside 1 to 7, falls back to index
    // 1: the pair is always a row of the table.
    int n = StrToIntOrDefault(index, 0);
    if (n < 1 || n > 7)
        n = 1;
    return {GetLabelColor(n), GetLabelFontColor(n)};
}
