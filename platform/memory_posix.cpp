#include <cstdlib>  // defines __GLIBC__ on the C library that has mallopt

#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void KeepHeapBetweenSteps() {
#if defined(__GLIBC__)
    // Each time the heap grows it takes 64 MB more than asked for, and keeps
    // as much when it shrinks: a step's index (a few MB of file, tens of MB
    // of tree) then reuses the pages the step before it touched.
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
#endif
}

}  // namespace platform
