#pragma once

// This program's own strcmp, which every library it loads calls in place
// of the C library's: a test can see which strings a library compares in
// full, and how far, on the thread that watches.

#include <string>
#include <utility>
#include <vector>

namespace strcmpwatch {

struct Call {
    std::string a, b;
    std::size_t bytes = 0; // bytes looked at
};

// Starts recording the calls made on this thread.
void start();
// Stops recording and hands over what was recorded.
std::vector<Call> stop();

} // namespace strcmpwatch
