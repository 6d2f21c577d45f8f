#pragma once

// The content hotkeys joined to the main window: the send routine and the
// send-in-progress flag lent to the hotkey steps, the call-out made known
// to the docking poll, and the hotkey job started.

class TFrmmaintamsel;

// Lends the window's parts to the hotkey steps and starts the job on the
// window's pool (once however often it is called).
void StartMainWindowHotkeys(TFrmmaintamsel& window);
