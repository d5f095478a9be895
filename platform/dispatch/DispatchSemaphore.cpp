/*
 * wait and signal share value_ and waiters_ under the condition's mutex; waiters_ counts blocked
 * callers, so signal notifies, and reports a wake-up, only when someone is waiting.
 */
#include "platform/dispatch/DispatchSemaphore.h"

namespace lumra {

long DispatchSemaphore::wait(dispatch_time_t timeout) {
  std::unique_lock lock(condition_.mutex());
  ++waiters_;
  bool taken =
      condition_.waitUntil(lock, DispatchTimeToUptime(timeout), [this] { return value_ > 0; });
  --waiters_;
  if (!taken) return 1;
  --value_;
  return 0;
}

long DispatchSemaphore::signal() {
  std::lock_guard lock(condition_.mutex());
  ++value_;
  if (waiters_ == 0) return 0;
  condition_.notifyAll();
  return 1;
}

}  // namespace lumra
