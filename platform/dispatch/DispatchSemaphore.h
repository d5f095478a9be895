#pragma once

#include "platform/Foundation/ClockCondition.h"
#include "platform/dispatch/DispatchTime.h"

namespace lumra {

// A counting semaphore (the object behind dispatch_semaphore_t).
class DispatchSemaphore {
 public:
  explicit DispatchSemaphore(long value) : value_(value) {}

  // Takes one unit, blocking until one is free or `timeout` passes on the shared clock. Returns 0
  // on success, non-zero on time-out.
  long wait(dispatch_time_t timeout);
  // Returns one unit. Returns non-zero when it woke a waiter.
  long signal();

 private:
  ClockCondition condition_;
  long value_;
  long waiters_ = 0;
};

}  // namespace lumra
