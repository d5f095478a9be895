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
  // more than the listing's own work. Keep it for reuse instead: freed heap is returned only past
  // a bound. Blocks of a megabyte and more (a reply's whole text, a cache archive and leveldb's
  // copies of it) are mapped on their own and go back whole when freed: kept in a thread's heap
  // they left holes that the next listing's small objects could not fill, and the process grew.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // The allocator gives each thread that allocates while another does a heap of its own, up to
  // eight per core, and what one heap frees serves only the threads that use it: a listing
  // fetched on the network thread, parsed on the main one and turned into Files on the adapter's
  // left each heap at its own high-water mark (5 MB more at the peak of a 10,000-entry listing).
  // Two heaps keep the main thread's work apart from the rest, which seldom allocates at once.
  mallopt(M_ARENA_MAX, 2);
  NSThread::setMainThread();
}

}  // namespace lumra
