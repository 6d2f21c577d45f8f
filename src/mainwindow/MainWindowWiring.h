#pragma once

// What the program's other parts lend the main window: every hook that is
// filled here joins their work to the window's life cycle.

#include "mainwindow/Frmmaintamsel.h"

TMainWindowHooks MainWindowHooks();
