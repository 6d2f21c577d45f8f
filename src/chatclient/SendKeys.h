#pragma once

// The per-client send-key table and the synthetic input every send route
// uses: single keys, key pairs, the click into the chat client's input box
// and textual shortcuts such as "Ctrl + V".
//
// Keys are Windows virtual-key codes (Enter 13, Ctrl 17, Alt 18, 'V' 86),
// pressed through platform::Input; every wait is Input::wait, which keeps
// the event loop running (peers fetch our clipboard from it). Main thread
// only, except the pure functions marked so.

#include "data/ClientKind.h"
#include "data/MemTable.h"
#include "platform/Windows.h"

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QString>

#include <array>

// --- Send-key table ---------------------------------------------------------

inline constexpr const char* kSendHotKeySpec = "Name:S:100;Code:S:10;HotKey:S:10;Senddelay:S:10";
inline constexpr const char* kSendHotKeyVersion = "1.0.4.7";

// The main window's send-key table.
// Process-wide: the one table of the clients' send keys, edited in the
// settings window and read by the docking and every send path.
extern MemTable cdsSendMessageHotKey;

// The built-in table (the version row and the 18 clients, in order) as the
// JSON text the registry value holds.
QString BuiltInSendHotKeyJson();

// Fills cdsSendMessageHotKey from the registry value "SendMessageHotKey"
// (under "SOFTWARE\Tolvane\velquora\"); an unset, "[]", unreadable or
// other-version value gives the built-in table. Writes nothing back.
void LoadSendHotKeyTable();
// Writes the open table back to that value as JSON; a closed table writes
// nothing.
void SaveSendHotKeyTable();

// The send key of a client kind as two codes; 0 is none.
struct SendKeyCodes {
    int first = 0;
    int second = 0;
    bool operator==(const SendKeyCodes&) const = default;
};
// Codes of a HotKey text: "Alt+S" (18, 83), "Ctrl+Enter" (17, 13),
// "Enter" (13, 0); other texts 0. Pure, any thread.
SendKeyCodes SendKeyCodesOf(const QString& hotKey);
// The codes of the table's row for `kind` ((0, 0) when the table is closed
// or has no such row).
SendKeyCodes GetSendKeyCodes(ClientKind kind);
// The row's Senddelay in ms (empty or not a number: 10; no row: 10).
int SendDelayOf(ClientKind kind);

// --- Key primitives ---------------------------------------------------------

// Waits `ms` while processing events.
void WaitProcessingMessages(int ms);
// The milliseconds of waiting asked for so far (what a send costs beyond
// them is its own work).
qint64 RequestedWaitMs();
// Key down, wait, key up. Like every key primitive below: nothing is
// pressed when the keyboard lacks a key (the toast names it).
void PressKey(int key, int ms);
// First down, second down, wait, second up, first up.
void PressKeyPair(int first, int second, int ms);
// Brings `wnd` to the front and presses the send key: both codes a pair,
// the first alone a key, none: Enter for Default 13, else Alt + Default.
// Nothing is pressed when the window would not come to the front.
void PressSendKey(platform::WindowId wnd, const SendKeyCodes& keys, int Default);
// Brings `wnd` to the front and taps Enter (not when it would not come).
void PressEnter(platform::WindowId wnd);
// Clicks the input box at `point` (physical screen pixels): the pointer is
// hidden, moved there, left button down and up, moved back and shown
// again; the pointer and cursor come back also when the click fails.
// False when the click could not be made.
bool ClickInputPoint(const QPoint& point);

// Whether a key is sent with the extended-key flag (33 to 47, 91 to 95,
// 144, 166 to 183). Pure.
bool IsExtendedKey(int key);
// One key event through Input (the extended-key flag is what the x11
// backend's key-symbol choice already covers).
bool SendKeyEvent(int key, bool up);

// --- Textual shortcuts -------------------------------------------------------

// Key codes of a shortcut text, the held keys first, the main key last:
// "Ctrl + V" (17, 86), "SHIFT + ENTER" (16, 13), "F5" (116), "Ctrl++"
// (17, 107); empty for "" or a text starting with "+". An unknown key name
// ends the parse (the keys before it are kept). Main thread (one-character
// names ask the keyboard layout).
QList<int> ShortCutToKeys(const QString& text);
// A key name's code: one character through the keyboard layout, "$41" hex,
// else the name list below without regard to case ("_" removed, "vkHangul"
// as "vkKana", "vkHanja" as "vkKanji"); 255 when unknown (and for code 0).
int KeyNameToVirtualKey(const QString& name);
// The held keys go down, the last key is tapped `count` times, the held
// keys go up in reverse order, then 10 ms. Nothing for empty keys (true).
// When the keyboard lacks any of the keys (F13 to F24, the keypad separator
// of a pc105 keyboard) nothing is pressed, the toast names the key and the
// result is false.
bool PressShortCutKeys(const QList<int>& keys, int count);
// Nothing for wnd 0; brings it to the front first (and waits 100 ms) when
// it is not the foreground window, and presses nothing when it would not
// come. True when the keys were pressed.
bool PressShortCutInWindow(platform::WindowId wnd, const QList<int>& keys, int count);
bool SendShortCut(platform::WindowId wnd, const QString& shortCut, int count);

// The 256 key names by code ("vkReturn" for 13, "not_used_x07" for 7,
// "vkNone" for 255).
// Process-wide: a constant table, shared state in name only.
extern const std::array<const char*, 256> TplvkEnum;
