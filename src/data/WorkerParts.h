#pragma once

// Work split into parts over the program's worker pool.

#include <functional>

// Runs job(0) .. job(parts - 1) and returns when all have ended. Parts 1..
// are offered to the program's worker pool (AppWorkers); this thread runs
// part 0 and then every part no worker has started yet, so it never waits
// for a busy or stopped pool (nor for itself when it is a worker): it waits
// only for parts a worker is running. The first exception of a part is
// thrown again here once all have ended.
void RunPartsOnWorkers(int parts, const std::function<void(int)>& job);
