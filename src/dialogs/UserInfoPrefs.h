#pragma once

// The rules of the settings window that need no widget: which control
// writes which habit key with which values, the font-size steps, the
// account block's heights and the web console's address.

#include "data/ClientKind.h"

#include <QString>

#include <vector>

namespace userinfo {

// One preference control and what a click on it writes. A click that turns
// the control on writes `on`; one that turns it off writes `off` (nullptr:
// nothing, as for a radio button, which a click only turns on). With a log
// code the click first writes an operation-log entry: `logText`, and with
// `logState` "开启" or "关闭" after it.
struct HabitBinding {
    const char* control; // object name of the control
    const char* key;     // habit key
    const char* on;
    const char* off;
    const char* logCode = nullptr;
    const char* logText = nullptr;
    bool logState = false;
};

// Every switch, radio button and box that writes one habit key on a click
// (the multi-open radios, the hotkey page and the font buttons have rules
// of their own).
const std::vector<HabitBinding>& HabitBindings();
// The binding of a control; nullptr when it has none.
const HabitBinding* HabitBindingOf(const QString& control);

// The docking boxes in display order: caption and client kind (the key is
// "SorptionApp_" + kind).
struct DockingApp {
    const char* caption;
    ClientKind kind;
};
const std::vector<DockingApp>& DockingApps();

// A habit value as shown: a missing or non-numeric value counts as 1.
int HabitShown(const QString& raw);

// The font-size buttons. `shown` is the edit's text. `save` tells whether
// the new size is to be stored; the result is the size to show.
int FontSizeStep(const QString& shown, bool increase, bool& save);

// Height of the account block (logical pixels times `scale`, rounded):
// collapsed 30; expanded 80, or 130 with the account-name row.
int AccountBlockHeight(bool expanded, bool withRenameRow, double scale);

// Administrators get the console's member centre.
bool IsAdministrator(bool team, const QString& roleCode);

// The web console's address for the token. On the test server (the API
// base holds `testHost`, when that is set) the test web host is used. The
// token travels in the address, so anything but an https address gives "".
QString ConsoleAddress(const QString& consoleBase, const QString& apiBase, const QString& testHost,
                       const QString& testWebHost, bool administrator, const QString& token);

// Whether the server gave an address the shell may open: http or https
// with a host.
bool IsOpenableAddress(const QString& url);

} // namespace userinfo
