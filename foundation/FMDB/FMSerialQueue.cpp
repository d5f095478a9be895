/*
 * Serializes work with one mutex and records the running thread, so a nested dispatch from that
 * work throws instead of deadlocking.
 */
#include "foundation/FMDB/FMSerialQueue.h"

#include <stdexcept>

namespace lumra {

void FMSerialQueue::sync(const std::function<void()>& work) {
  const std::thread::id self = std::this_thread::get_id();
  if (runningOn_.load() == self) {
    throw std::logic_error("work on queue " + label_ + " dispatched onto the same queue");
  }
  std::lock_guard lock(mutex_);
  runningOn_.store(self);
  // Clears the owner even when work throws, so later calls are not refused.
  struct Leave {
    std::atomic<std::thread::id>& runningOn;
    ~Leave() { runningOn.store(std::thread::id()); }
  } leave{runningOn_};
  work();
}

}  // namespace lumra
