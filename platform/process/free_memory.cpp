#include "platform/process/free_memory.h"

#include <cstddef>  // the C library's own macros, __GLIBC__ among them
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace talok {

void release_free_heap_pages() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace talok
