#pragma once

// The WeChat and WeCom containers of the main window: made on first use,
// lent to the docking and the window's end.

#include "data/ClientKind.h"

class TFrmmaintamsel;
class TFrmWxCon;

// The container of a kind; nullptr until made.
TFrmWxCon* FrmWxConOf(InstanceKind kind);

// Fills the container hooks of the window and its docking that are still
// empty.
void WireContainers(TFrmmaintamsel& window);
