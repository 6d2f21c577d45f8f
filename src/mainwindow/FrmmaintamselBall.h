#pragma once

#include "dialogs/SuspensionTopFrm.h"

class QWidget;
class TFrmmaintamsel;

// The createFloatingBall hook: a new floating ball for the window `w`.
// `seams` may carry the test's system-move stand-in.
QWidget* CreateFloatingBall(TFrmmaintamsel& w, const TSuspensionTopHooks& seams = {});
