#pragma once

// Display text of a content hotkey code.
//
// A code is six hexadecimal digits, three bytes in this order: modifier,
// key 1, key 2, each a Windows virtual-key code; "00" is an absent part.
// The modifier is 11 (Ctrl) or 00; 10 (Shift) is understood when read.

#include <QString>

// The name of one virtual-key code as the hotkey texts show it: "PageUp",
// "Num3", "F5", ";" ..., any other code the character of that code, 0 "".
QString HotkeyKeyName(int code);

// "Ctrl+F5", "F5", "Ctrl+A+B": the present parts joined with "+". Empty for
// "000000" and for a text that is not six characters long; a part that is
// no hexadecimal number counts as absent.
QString HotkeyCodeToText(const QString& code);

// The three parts of a code, each a virtual-key code (0 absent).
struct HotkeyParts {
    int modifier = 0;
    int key1 = 0;
    int key2 = 0;
};

// The parts of a set code: false for "000000", a text that is not six
// characters long, and a code with a part that is no hexadecimal number.
bool HotkeyCodeParts(const QString& code, HotkeyParts* parts);

// How many keys the code's combination holds: 3, less one for an absent
// modifier and one for an absent key 2; 0 when HotkeyCodeParts refuses it.
int HotkeyKeyCount(const QString& code);
