#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Foundation/Data.h"

namespace lumra {

// A mutex with a condition variable whose timed waits follow Clock::shared(): on a virtual clock a
// deadline passes only when a test advances the clock, on the system clock it is monotonic
// uptime. Semaphores, groups and other blocking waits with a time-out are built on it.
class ClockCondition {
 public:
  ClockCondition();
  ClockCondition(const ClockCondition&) = delete;
  ClockCondition& operator=(const ClockCondition&) = delete;

  // The mutex that guards the waited-for state; hold it while changing that state.
  std::mutex& mutex() const { return state_->mutex; }
  // Wakes every waiter so that it looks at its predicate again.
  void notifyAll() const { state_->cv.notify_all(); }

  // With `lock` holding mutex(): waits until pred() holds. Returns true.
  void wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& pred) const;
  // With `lock` holding mutex(): waits until pred() holds or Clock::shared().uptime() reaches
  // `deadlineUptime` (seconds; +infinity waits without limit). Returns pred() as it stands at the
  // end, so true means the condition was met.
  bool waitUntil(std::unique_lock<std::mutex>& lock, TimeInterval deadlineUptime,
                 const std::function<bool()>& pred) const;

 private:
  // Shared so that a clock observer still running after its waiter returned touches live state.
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
  };
  std::shared_ptr<State> state_;
};

}  // namespace lumra
