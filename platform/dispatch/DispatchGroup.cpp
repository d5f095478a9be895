/*
 * Counts outstanding work under the condition's mutex: leave taking the count to zero wakes every
 * waiter and submits the notify blocks queued meanwhile, while notify submits at once when nothing
 * is outstanding.
 */
#include "platform/dispatch/DispatchGroup.h"

#include <stdexcept>

#include "platform/dispatch/DispatchQueue.h"

namespace lumra {

void DispatchGroup::enter() {
  std::lock_guard lock(condition_.mutex());
  ++count_;
}

void DispatchGroup::leave() {
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> ready;
  {
    std::lock_guard lock(condition_.mutex());
    if (count_ == 0) throw std::logic_error("dispatch_group_leave without a matching enter");
    if (--count_ > 0) return;
    // Swapped out under the lock but submitted after it is released, so queue->async never runs
    // while the group's mutex is held.
    ready.swap(notifies_);
    condition_.notifyAll();
  }
  for (auto& [queue, block] : ready) queue->async(std::move(block));
}

long DispatchGroup::wait(dispatch_time_t timeout) {
  std::unique_lock lock(condition_.mutex());
  // The predicate holding at the deadline still yields 0.
  return condition_.waitUntil(lock, DispatchTimeToUptime(timeout), [this] { return count_ == 0; })
             ? 0
             : 1;
}

void DispatchGroup::notify(std::shared_ptr<DispatchQueue> queue, std::function<void()> block) {
  {
    std::lock_guard lock(condition_.mutex());
    if (count_ > 0) {
      notifies_.emplace_back(std::move(queue), std::move(block));
      return;
    }
  }
  queue->async(std::move(block));
}

}  // namespace lumra
