#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class NSRunLoop;

// A timer that fires its block on the run loop it is scheduled on (NSTimer). Its fire date follows
// Clock::shared(). A repeating timer that falls behind fires once and then keeps to its original
// rhythm, skipping the intervals it missed. Methods may be called from any thread.
class NSTimer : public std::enable_shared_from_this<NSTimer> {
 public:
  using Block = std::function<void(NSTimer& timer)>;

  // A timer not yet on any loop, first due `interval` seconds from now. Intervals of 0 or less
  // become 0.1 ms.
  static std::shared_ptr<NSTimer> timerWithTimeInterval(TimeInterval interval, bool repeats,
                                                        Block block);
  // The same timer, already scheduled on the current thread's loop in the default mode.
  static std::shared_ptr<NSTimer> scheduledTimerWithTimeInterval(TimeInterval interval,
                                                                 bool repeats, Block block);

  // Stops the timer for good and releases its block; a block already running finishes. A
  // non-repeating timer invalidates itself after it fired.
  void invalidate();
  bool isValid() const { return valid_.load(); }
  // The interval it was made with (after the 0.1 ms floor).
  TimeInterval timeInterval() const { return interval_; }
  bool repeats() const { return repeats_; }
  // When it fires next, on the shared clock's wall time.
  Date fireDate() const;
  // Moves the next firing to `date` (a past date fires on the next pass).
  void setFireDate(Date date);

 private:
  friend class NSRunLoop;
  struct Token {
    explicit Token() = default;
  };

 public:
  NSTimer(Token, TimeInterval interval, bool repeats, Block block);

 private:
  // Binds the timer to `loop`; false when it already belongs to another loop.
  bool attach(const std::shared_ptr<NSRunLoop>& loop);
  TimeInterval fireUptime() const;
  // Takes the block for one firing and moves the fire date past `now` when repeating.
  std::shared_ptr<Block> prepareFire(TimeInterval now);

  const TimeInterval interval_;
  const bool repeats_;
  std::atomic<bool> valid_{true};
  mutable std::mutex mutex_;
  std::shared_ptr<Block> block_;
  TimeInterval fireUptime_;
  std::weak_ptr<NSRunLoop> loop_;
};

}  // namespace lumra
