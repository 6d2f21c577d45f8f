#include "StrcmpWatch.h"

#include <cstring>

namespace {

thread_local bool watching = false;
thread_local std::vector<strcmpwatch::Call>* calls = nullptr;

} // namespace

namespace strcmpwatch {

void start()
{
    delete calls;
    calls = new std::vector<Call>;
    watching = true;
}

std::vector<Call> stop()
{
    watching = false;
    std::vector<Call> out;
    if (calls)
        out.swap(*calls);
    delete calls;
    calls = nullptr;
    return out;
}

} // namespace strcmpwatch

// The executable defines strcmp, so the dynamic linker binds the libraries'
// calls to this one. Byte by byte, as the C library's contract says.
extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) int strcmp(const char* a,
                                                                                      const char* b) noexcept
{
    std::size_t i = 0;
    while (a[i] != 0 && a[i] == b[i])
        ++i;
    const int result = int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i]));
    if (watching) {
        watching = false; // what recording does is not recorded
        calls->push_back({a, b, i + 1});
        watching = true;
    }
    return result;
}
