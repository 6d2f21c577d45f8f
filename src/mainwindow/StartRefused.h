#pragma once

// A start the single-instance guard refused: nothing tells whether another
// instance runs (its folder is not safely the user's, say), so the program
// says why and ends.

#include "platform/InstanceGuard.h"

#include <QString>

// The short message the user sees, in the program's language: what is
// wrong, with the folder or file it is about, and what to do.
QString StartRefusedText(const platform::GuardRefusal& refusal);

// Says why the program cannot start: the detail (`guard.problem()`) to the
// log and to standard error, the short message in the message dialog, and
// returns once the user has closed it. Main thread.
void ReportStartRefused(const platform::InstanceGuard& guard);
