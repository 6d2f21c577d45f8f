#pragma once

// The C library's heap: giving back what it holds free.

namespace platform::memory {

// Gives the free memory of every heap of the process back to the system.
// Many small blocks freed together (an import's tables and rows) leave
// pages the heap keeps resident until then. Takes a few milliseconds when
// there is much to give back, well under one otherwise; call it when a
// large piece of work has ended, not in a loop. Any thread may call it.
void ReleaseFreeMemory();

} // namespace platform::memory
