#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Foundation/Clock.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSRunLoop.h"

namespace lumra::test {

// Pumps the main run loop in `mode` on the calling (main) thread until `predicate` holds or
// `timeout` seconds of real time passed, whatever clock is installed (a virtual clock is never
// advanced here). The predicate is checked after every pass and at least every few milliseconds,
// so state changed by other threads is noticed too. Returns the predicate's final value.
// The default only bounds how long a broken test hangs: a passing wait ends as soon as its
// condition holds. It is generous because a sanitized screen test sharing an overloaded machine
// (two test processes a core and a build beside them) runs ten times slower than alone, and a
// 10 s bound ran out on waits that take one second there.
bool runUntil(const std::function<bool()>& predicate, TimeInterval timeout = 30.0,
              const std::string& mode = NSDefaultRunLoopMode);

// For heavy work, whose length depends on how fast and how busy the machine is: pumps the main
// run loop like runUntil until `predicate` holds, for as long as `progress` (any observable sign
// of the work going on: bytes sent, a percentage shown, records written) keeps changing. It gives
// up only when `progress` has stood still for `stall` seconds of real time, or, should the work
// go on moving for ever, after `bound` seconds.
bool runUntilProgressing(const std::function<bool()>& predicate,
                         const std::function<std::string()>& progress, TimeInterval stall = 60.0,
                         TimeInterval bound = 1800.0);

// The time-out of a request in a test that is not about time-outs. The default 10 s ran out on
// a loaded machine under the sanitizers, before a TLS handshake with a loopback server ended.
constexpr TimeInterval kPatientRequestTimeOut = 120.0;

// Runs the main loop's passes in `mode` until nothing is ready right now, without waiting for
// timers or time to pass. Returns how many passes handled something.
int runPendingWork(const std::string& mode = NSDefaultRunLoopMode);

// Installs a VirtualClock as the shared clock for the lifetime of the object, then puts the
// system clock back.
class ScopedVirtualClock {
 public:
  ScopedVirtualClock() : clock_(std::make_shared<VirtualClock>()) { Clock::setShared(clock_); }
  ~ScopedVirtualClock() { Clock::setShared(nullptr); }
  ScopedVirtualClock(const ScopedVirtualClock&) = delete;
  ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;

  VirtualClock& clock() { return *clock_; }
  void advance(TimeInterval seconds) { clock_->advance(seconds); }

 private:
  std::shared_ptr<VirtualClock> clock_;
};

}  // namespace lumra::test
