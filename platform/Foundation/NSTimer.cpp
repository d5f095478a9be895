/*
 * Holds a timer's interval, its block and its next fire time, kept on the monotonic uptime clock.
 * The run loop the timer is attached to reads fireUptime to schedule it and calls prepareFire on
 * each pass. invalidate and setFireDate reach back to that loop through a weak pointer. Fire times
 * stay in uptime and are converted to wall time only in fireDate and setFireDate.
 */
#include "platform/Foundation/NSTimer.h"

#include <cmath>

#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSRunLoop.h"

namespace lumra {

namespace {
// The platform's floor for timer intervals.
constexpr TimeInterval kMinimumInterval = 0.0001;
}  // namespace

std::shared_ptr<NSTimer> NSTimer::timerWithTimeInterval(TimeInterval interval, bool repeats,
                                                        Block block) {
  return std::make_shared<NSTimer>(Token{}, interval, repeats, std::move(block));
}

std::shared_ptr<NSTimer> NSTimer::scheduledTimerWithTimeInterval(TimeInterval interval,
                                                                 bool repeats, Block block) {
  auto timer = timerWithTimeInterval(interval, repeats, std::move(block));
  NSRunLoop::currentRunLoop()->addTimer(timer, NSDefaultRunLoopMode);
  return timer;
}

// interval_ is declared before fireUptime_, so the floored interval is what sets the first due
// time.
NSTimer::NSTimer(Token, TimeInterval interval, bool repeats, Block block)
    : interval_(interval > 0 ? interval : kMinimumInterval),
      repeats_(repeats),
      block_(std::make_shared<Block>(std::move(block))),
      fireUptime_(Clock::shared().uptime() + interval_) {}

void NSTimer::invalidate() {
  // The local shared_ptr keeps the timer alive while the loop forgets it, in case the loop held
  // the last reference.
  auto self = shared_from_this();
  valid_.store(false);
  std::shared_ptr<NSRunLoop> loop;
  std::shared_ptr<Block> block;
  {
    std::lock_guard lock(mutex_);
    // Moved out so the block is destroyed at return, outside mutex_.
    block = std::move(block_);
    loop = loop_.lock();
  }
  if (loop) loop->forgetTimer(this);
}

Date NSTimer::fireDate() const {
  Clock& clock = Clock::shared();
  std::lock_guard lock(mutex_);
  // Example: with uptime 100, the timer due at uptime 105 and wall time 1000, the fire date is
  // 1005.
  return Date{clock.now() + (fireUptime_ - clock.uptime())};
}

void NSTimer::setFireDate(Date date) {
  std::shared_ptr<NSRunLoop> loop;
  {
    Clock& clock = Clock::shared();
    std::lock_guard lock(mutex_);
    fireUptime_ = clock.uptime() + (date.secondsSince1970 - clock.now());
    loop = loop_.lock();
  }
  if (loop) loop->wakeUp();
}

bool NSTimer::attach(const std::shared_ptr<NSRunLoop>& loop) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<NSRunLoop> current = loop_.lock();
  // Adding the timer again to the same loop, in another mode, is allowed; a loop that has gone
  // away counts as none.
  if (current && current != loop) return false;
  loop_ = loop;
  return true;
}

TimeInterval NSTimer::fireUptime() const {
  std::lock_guard lock(mutex_);
  return fireUptime_;
}

std::shared_ptr<NSTimer::Block> NSTimer::prepareFire(TimeInterval now) {
  std::lock_guard lock(mutex_);
  // An earlier callback of the same pass may have invalidated or moved this timer.
  if (!valid_.load() || fireUptime_ > now) return nullptr;
  if (repeats_) {
    // Example: with interval 1, due at 10 and now 12.5, missed is 2, so the next due time becomes
    // 13 and the late pass fires only once.
    TimeInterval missed = std::floor((now - fireUptime_) / interval_);
    fireUptime_ += (missed + 1) * interval_;
  }
  return block_;
}

}  // namespace lumra
