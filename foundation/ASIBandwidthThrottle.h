#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Foundation/NoDestructor.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class Reachability;

// What a request should do with its read stream after a throttling check.
enum class ASIThrottleAction {
  kNone,   // leave the stream as it is
  kSleep,  // take the stream off its run loop if it is on it
  kWake,   // put the stream back on its run loop if it is off it
};

// The bookkeeping of the process-wide bandwidth limit that all HTTP requests share: bytes counted
// in one-second periods, a short history and its average, and the time until which throttled
// streams sleep. It does no I/O and reads time from Clock::shared(); the request class forwards
// its class methods here and moves bytes as it is told.
//
// One plain lock guards the counters; no method calls out while holding it, except the
// reachability query of reachabilityChanged. The WWAN-only limit follows reachability change
// notices while it is asked for.
class ASIBandwidthThrottle {
 public:
  // The limit in bytes per second that setShouldThrottleBandwidthForWWAN(true) sets.
  static constexpr unsigned long kWWANBandwidthLimit = 14800;
  // The longest usage history kept, in periods.
  static constexpr std::size_t kMaxHistory = 6;

  // The throttle of the process.
  static ASIBandwidthThrottle& shared();

  // The limit in bytes per second; 0 means none.
  unsigned long maxBandwidthPerSecond();
  void setMaxBandwidthPerSecond(unsigned long bytes);

  // True when a limit is in force: a WWAN-only limit while the connection is WWAN, or a limit
  // above 0 that is not WWAN-only.
  bool isBandwidthThrottled();

  // Adds bytes moved by any request to the current period.
  void incrementBandwidthUsedInLastSecond(unsigned long bytes);

  // The mean of the usage history (integer division).
  unsigned long averageBandwidthUsedPerSecond();

  // Closes the period when it has ended (recordBandwidthUsage); then, when a limit is in force
  // and the period used more than the limit, sets the wake-up time past the period's end in
  // proportion to the excess: (used - limit) / limit seconds.
  void measureBandwidthUsage();

  // Closes the current period: appends its count to the history (emptied first when the period
  // used nothing; trimmed by one entry per second or part of a second elapsed since the period
  // ended, and to the last kMaxHistory), starts a new period ending one second from now and
  // recomputes the average.
  void recordBandwidthUsage();

  // How many body bytes an upload may read now: a quarter of the limit, cut to what remains of
  // it in this period (never below 0). When that is 0, or the period has ended, streams sleep
  // until the period's end.
  unsigned long maxUploadReadLength();

  // How many response bytes one read may take from a buffer of bufferSize while throttled: a
  // quarter of what remains of the limit in this period when that is smaller than the buffer,
  // 1 byte when the period is overspent, and never less than 1. With no limit set, bufferSize.
  std::size_t responseReadLength(std::size_t bufferSize);

  // Until when throttled streams sleep, if set.
  std::optional<Date> wakeUpTime();

  // The check a request runs on its read stream every status tick and before each throttled
  // body read: measures the period, then says whether the stream should sleep (a wake-up time
  // in the future), wake (a wake-up time that has passed, or no limit in force) or stay.
  ASIThrottleAction performThrottling();

  // true: the limit becomes kWWANBandwidthLimit while the connection is WWAN. false: stops
  // watching reachability and lifts the limit.
  void setShouldThrottleBandwidthForWWAN(bool throttle);
  // Sets a limit that holds only while the connection is WWAN, starts watching reachability and
  // evaluates it once at once.
  void throttleBandwidthForWWANUsingLimit(unsigned long limit);
  // True when the internet connection goes over WWAN now.
  static bool isNetworkReachableViaWWAN();
  // Puts the WWAN-only limit in force or out of it as the connection now is; run on every
  // reachability change notice while watching.
  void reachabilityChanged();

  // Starts an internet-connection monitor's notifier on the calling thread's run loop and
  // observes its change notices. The monitor is kept until unsubscribing.
  void registerForNetworkReachabilityNotifications();
  // Stops observing and releases the monitor.
  void unsubscribeFromNetworkReachabilityNotifications();

  // Test hook: back to the state at process start (also stops watching reachability).
  void resetForTesting();

 private:
  friend class NoDestructor<ASIBandwidthThrottle>;
  ASIBandwidthThrottle() = default;

  bool isThrottledLocked() const;
  void recordBandwidthUsageLocked();

  std::mutex mutex_;
  unsigned long maxBandwidth_ = 0;
  bool wwanOnly_ = false;
  bool throttledByWWAN_ = false;
  std::uint64_t usedThisPeriod_ = 0;
  std::optional<Date> measurementDate_;
  std::deque<std::uint64_t> usageHistory_;
  unsigned long average_ = 0;
  std::optional<Date> wakeUpTime_;

  // Guards the reachability watch, apart from the counters above.
  std::mutex watchMutex_;
  std::shared_ptr<Reachability> monitor_;
  bool observing_ = false;
};

}  // namespace lumra
