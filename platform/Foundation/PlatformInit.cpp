#include "platform/Foundation/PlatformInit.h"

#include <malloc.h>

#include <csignal>

#include "platform/Foundation/NSThread.h"

namespace lumra {

void PlatformInit() {
  std::signal(SIGPIPE, SIG_IGN);
  // A folder listing builds and drops some tens of MB of small objects (reply text, value tree,
  // File objects, cache archive). With the allocator's defaults that memory went back to the
  // kernel after each listing and the next one faulted it in again page by page, which cost
  // more than the listing's own work. Keep it for reuse instead: large blocks come from the heap
  // and freed heap is returned only past a bound.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  NSThread::setMainThread();
}

}  // namespace lumra
