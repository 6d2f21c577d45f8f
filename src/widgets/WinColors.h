#pragma once

// Windows colour values (blue in the high byte), converted once, here, and
// the colours of the reply tree and of reply labels.

#include <QColor>
#include <QString>

// A Windows colour value: red in the low byte, then green, then blue.
inline QColor fromWinColor(quint32 value)
{
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

namespace wincolor {
inline constexpr quint32 clBlack = 0x000000;
inline constexpr quint32 clWhite = 0xFFFFFF;
inline constexpr quint32 clRed = 0x0000FF;
inline constexpr quint32 clGreen = 0x008000;
inline constexpr quint32 clGray = 0x808080;
inline constexpr quint32 clYellow = 0x00FFFF;

inline constexpr quint32 kFocusedRow = 16773349; // also a marked row in batch mode
inline constexpr quint32 kHotRow = 16769474;
inline constexpr quint32 kFolderRow = 16118253;
inline constexpr quint32 kOddReplyRow = 16447477;
inline constexpr quint32 kReplyText = 3355443;
inline constexpr quint32 kGridLine = 15790320;
} // namespace wincolor

// Label chip background and text by the colour index kept in a reply's
// `color` ("1" to "7"); any other index gives 0 (black).
quint32 GetLabelColor(int index);
quint32 GetLabelFontColor(int index);
// The same for the stored text of the index.
quint32 GetLabelColor(const QString& index);
quint32 GetLabelFontColor(const QString& index);

// What a label chip is drawn with: the pair of its index, and for an index
// outside the table (or none) the pair of index 1, the colour a new label
// gets, so that the label stays readable.
struct LabelChipColours {
    quint32 background;
    quint32 text;
};
LabelChipColours LabelChipColoursOf(const QString& index);
