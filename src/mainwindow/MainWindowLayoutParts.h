#pragma once

// Sizes and styles the main window's bars share between their sources.

#include "widgets/WinColors.h"

#include <QString>

class QToolButton;
class QWidget;
enum class ButtonPicture;

namespace mainlayout {

inline constexpr int kToolButtonSize = 28;
inline constexpr int kToolButtonGap = 2;
// Rows of the tool row are 40 apart: 28 high buttons, 12 between rows.
inline constexpr int kToolRowGap = 12;
inline constexpr int kArrowWidth = 20;
inline constexpr int kFastButtonHeight = 26;
inline constexpr int kFastButtonGap = 4;
inline constexpr int kNoticesHeight = 26;
// The close button's column at the quick-reply bar's right.
inline constexpr int kFastCloseColumn = 16;
// Where the inline icon of the first tip sits (not scaled).
inline constexpr int kTipIconLeft = 113;
inline constexpr int kTipIconTop = 8;
inline constexpr quint32 kFastButtonFrame = 16447218;
inline constexpr quint32 kSwitchCurrent = 0xFF6A00;

inline QString fastButtonStyle()
{
    return QStringLiteral("QPushButton{border:1px solid %1;border-radius:4px;background:%2;color:%3;"
                          "padding:0 4px;}QPushButton:hover{background:%4;}")
        .arg(fromWinColor(kFastButtonFrame).name(), fromWinColor(wincolor::clWhite).name(),
             fromWinColor(wincolor::kReplyText).name(), fromWinColor(wincolor::kOddReplyRow).name());
}

// A button of a title row: its picture, its hint, flat, no focus, 24 x 24.
QToolButton* titleButton(QWidget* parent, const char* name, ButtonPicture picture, const QString& hint);

} // namespace mainlayout

using mainlayout::fastButtonStyle;
using mainlayout::kFastButtonGap;
using mainlayout::kFastButtonHeight;
using mainlayout::kToolButtonGap;
using mainlayout::kToolButtonSize;
using mainlayout::kToolRowGap;
using mainlayout::titleButton;
