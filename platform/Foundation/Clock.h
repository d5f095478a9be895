#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/Foundation/Data.h"

namespace lumra {

// The one source of time for dates, timers, time-outs and animation arithmetic. Tests swap in a
// VirtualClock and advance it; everything that waits on time then follows the virtual clock.
class Clock {
 public:
  virtual ~Clock() = default;

  // Wall-clock seconds since 1970-01-01 UTC.
  virtual TimeInterval now() const = 0;
  // Seconds on a clock that never jumps backwards (time-outs, timers, durations).
  virtual TimeInterval uptime() const = 0;
  // True when time only moves when a test advances it; waiters then must not sleep on the
  // real clock.
  virtual bool isVirtual() const { return false; }

  // The clock in force for the process.
  static Clock& shared();
  // Test hook: installs a clock (nullptr restores the system clock).
  static void setShared(std::shared_ptr<Clock> clock);
  // Called whenever the shared clock is replaced or a virtual clock moves, so that anything
  // waiting for a deadline can look again. Returns a token for removeChangeObserver.
  static int addChangeObserver(std::function<void()> observer);
  static void removeChangeObserver(int token);
  static void notifyChanged();
};

class SystemClock final : public Clock {
 public:
  TimeInterval now() const override;
  TimeInterval uptime() const override;
};

// A clock that stands still until advanced. Starts at the given wall time.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(TimeInterval start = 1'700'000'000.0) : now_(start) {}
  TimeInterval now() const override;
  TimeInterval uptime() const override;
  bool isVirtual() const override { return true; }
  // Moves time forward by dt seconds and wakes every waiter.
  void advance(TimeInterval dt);

 private:
  mutable std::mutex mutex_;
  TimeInterval now_;
  TimeInterval uptime_ = 0;
};

}  // namespace lumra
