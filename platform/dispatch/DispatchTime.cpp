/*
 * Converts between dispatch_time_t nanoseconds and seconds of uptime on the shared clock,
 * saturating at DISPATCH_TIME_FOREVER above and DISPATCH_TIME_NOW below.
 */
#include "platform/dispatch/DispatchTime.h"

#include <cmath>
#include <limits>

#include "platform/Foundation/Clock.h"

namespace lumra {

namespace {

dispatch_time_t nowNanoseconds() {
  TimeInterval uptime = Clock::shared().uptime();
  // A clock at or before its origin yields 0, the same value as DISPATCH_TIME_NOW.
  return uptime <= 0 ? 0 : static_cast<dispatch_time_t>(std::llround(uptime * 1e9));
}

}  // namespace

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta) {
  if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
  dispatch_time_t base = when == DISPATCH_TIME_NOW ? nowNanoseconds() : when;
  if (delta >= 0) {
    auto d = static_cast<dispatch_time_t>(delta);
    // Adding would overflow or land on FOREVER, so the result saturates to FOREVER.
    if (base >= DISPATCH_TIME_FOREVER - d) return DISPATCH_TIME_FOREVER;
    return base + d;
  }
  // Magnitude of a negative delta without overflowing on INT64_MIN.
  dispatch_time_t back = static_cast<dispatch_time_t>(-(delta + 1)) + 1;
  return base > back ? base - back : DISPATCH_TIME_NOW;
}

TimeInterval DispatchTimeToUptime(dispatch_time_t when) {
  if (when == DISPATCH_TIME_FOREVER) return std::numeric_limits<TimeInterval>::infinity();
  if (when == DISPATCH_TIME_NOW) return Clock::shared().uptime();
  return static_cast<TimeInterval>(when) / 1e9;
}

}  // namespace lumra
