#pragma once

// The content hotkeys joined to the panel: the send routine and the
// send-in-progress flag lent to the hotkey steps, the call-out made known
// to the docking poll, and the hotkey job started.

class QObject;
class TDocking;
class TReplySender;
class TTargetHolder;
class WorkerPool;

// Lends the panel's parts to the hotkey steps and starts the job on
// `pool` (once however often it is called). The steps reach the parts
// only while `panel` (which owns them) lives.
void StartMainWindowHotkeys(QObject& panel, TReplySender& sender, TTargetHolder& target, TDocking& docking,
                            WorkerPool& pool);
