#pragma once

// The settings window of the main window: made, run modally on a page and
// freed; lent the window's routines it calls back.

class TFrmmaintamsel;
class TUserInfoFrm;

// Runs the settings window on `page` (-1 none, 0..4). True when it closed
// normally; false when the program began to end from it (or before).
bool RunSettingsWindow(TFrmmaintamsel& window, int page);

// The settings window while it is open; nullptr otherwise.
TUserInfoFrm* UserInfoFrm();
