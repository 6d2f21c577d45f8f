#pragma once

// The WeChat and WeCom containers of the main window: made on first use,
// lent to the docking and the window's end.

class TFrmmaintamsel;
class TFrmWxCon;

// The container of a kind (1 WeChat, 2 WeCom); nullptr until made.
TFrmWxCon* FrmWxConOf(int kind);

// Fills the container hooks of the window and its docking that are still
// empty.
void WireContainers(TFrmmaintamsel& window);
