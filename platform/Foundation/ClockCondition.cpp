#include "platform/Foundation/ClockCondition.h"

#include <chrono>
#include <cmath>

#include "platform/Foundation/Clock.h"

namespace lumra {

ClockCondition::ClockCondition() : state_(std::make_shared<State>()) {}

void ClockCondition::wait(std::unique_lock<std::mutex>& lock,
                          const std::function<bool()>& pred) const {
  state_->cv.wait(lock, pred);
}

bool ClockCondition::waitUntil(std::unique_lock<std::mutex>& lock, TimeInterval deadlineUptime,
                               const std::function<bool()>& pred) const {
  if (std::isinf(deadlineUptime) && deadlineUptime > 0) {
    wait(lock, pred);
    return true;
  }
  if (pred()) return true;
  // A moving virtual clock (or a clock swap) must wake us; the observer takes our mutex so that
  // its notification cannot fall between our check of the time and the wait.
  int token = Clock::addChangeObserver([state = state_] {
    std::lock_guard guard(state->mutex);
    state->cv.notify_all();
  });
  while (!pred()) {
    Clock& clock = Clock::shared();
    TimeInterval now = clock.uptime();
    if (now >= deadlineUptime) break;
    if (clock.isVirtual()) {
      state_->cv.wait(lock);
    } else {
      state_->cv.wait_for(lock, std::chrono::duration<double>(deadlineUptime - now));
    }
  }
  Clock::removeChangeObserver(token);
  return pred();
}

}  // namespace lumra
