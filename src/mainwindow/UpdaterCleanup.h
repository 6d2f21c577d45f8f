#pragma once

// Updaters an interrupted self-update left running, and their folder.

#include <QString>

// The updater's folder inside the program folder: `appPath` + "QxUprade".
QString LeftoverUpdaterFolder(const QString& appPath);

// Ends this user's processes named "qxUprade.exe" or "qxUprade2.exe" (any
// letter case, also without ".exe") whose executable lies in the updater's
// folder, waits `settleMs`, and removes that folder with its content.
// Nothing happens when the folder is missing, is a symbolic link, or does
// not lie inside `appPath`; links inside it are removed as links. Processes
// that vanish or cannot be read are skipped; errors are ignored. Returns the
// number of processes ended. Runs on any thread.
int CleanupLeftoverUpdaters(const QString& appPath, int settleMs = 10);
