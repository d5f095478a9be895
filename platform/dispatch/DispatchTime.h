#pragma once

#include <cstdint>

#include "platform/Foundation/Data.h"

namespace lumra {

// A point in time for dispatch calls: nanoseconds on Clock::shared().uptime(), so that a virtual
// clock drives dispatch_after and timer sources in tests.
using dispatch_time_t = std::uint64_t;

inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;
inline constexpr std::uint64_t NSEC_PER_SEC = 1'000'000'000ull;
inline constexpr std::uint64_t NSEC_PER_MSEC = 1'000'000ull;
inline constexpr std::uint64_t NSEC_PER_USEC = 1'000ull;
inline constexpr std::uint64_t USEC_PER_SEC = 1'000'000ull;

// `when` (DISPATCH_TIME_NOW meaning the current uptime) moved by `delta` nanoseconds.
// DISPATCH_TIME_FOREVER stays forever; results past the representable range become forever and
// results before the clock's origin become DISPATCH_TIME_NOW.
dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta);

// Seconds of uptime on the shared clock for `when`; +infinity for DISPATCH_TIME_FOREVER.
TimeInterval DispatchTimeToUptime(dispatch_time_t when);

}  // namespace lumra
