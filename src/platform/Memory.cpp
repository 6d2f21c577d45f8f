/*
 * Gives freed heap pages back to the system through glibc's malloc_trim; does nothing elsewhere.
 */
#include "platform/Memory.h"

#include <malloc.h>

namespace platform::memory {

void ReleaseFreeMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace platform::memory
