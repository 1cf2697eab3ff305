#include "devserver/memory_trim.h"

// Any C library header defines __GLIBC__ on glibc; without one the check below is always false.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavik::devserver {

void giveBackFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace tavik::devserver
