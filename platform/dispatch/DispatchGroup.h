#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Foundation/ClockCondition.h"
#include "platform/dispatch/DispatchTime.h"

namespace lumra {

class DispatchQueue;

// A dispatch group (the object behind dispatch_group_t): counts outstanding work; waiters and
// notify blocks are released when the count returns to zero.
class DispatchGroup {
 public:
  // One more piece of outstanding work.
  void enter();
  // One piece finished. Leaving more often than entering throws std::logic_error.
  void leave();
  // Blocks until the count is zero or `timeout` passes on the shared clock. Returns 0 when the
  // group emptied, non-zero on time-out.
  long wait(dispatch_time_t timeout);
  // Submits `block` to `queue` once the count is zero (at once when it already is).
  void notify(std::shared_ptr<DispatchQueue> queue, std::function<void()> block);

 private:
  ClockCondition condition_;
  long count_ = 0;
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> notifies_;
};

}  // namespace lumra
