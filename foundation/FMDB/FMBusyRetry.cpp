/*
 * Waits between busy attempts. The deadline is fixed at the first busy answer; each wait sleeps
 * the current pause, never past the deadline, then doubles it. The step helpers loop until the
 * code is no longer busy or waiting is refused.
 */
#include "foundation/FMDB/FMBusyRetry.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace lumra {

namespace {
constexpr std::chrono::microseconds kLongestPause{1000};
// Longer time-outs are cut to this (about 30 years) so that the deadline stays representable.
constexpr TimeInterval kLongestTimeout = 1e9;
}  // namespace

FMBusyRetry::FMBusyRetry(int retryLimit, TimeInterval timeout)
    : retryLimit_(retryLimit), timeout_(timeout) {}

static_assert(FMBusyRetry::isBusy(SQLITE_BUSY) && FMBusyRetry::isBusy(SQLITE_LOCKED));

bool FMBusyRetry::waitForAnotherAttempt() {
  // With retryLimit 2, calls made with retries_ at 0, 1 and 2 wait and the fourth refuses: three
  // retries.
  if (retryLimit_ > 0 && retries_ > retryLimit_) return false;
  auto now = SteadyClock::now();
  if (!deadline_) {
    deadline_ =
        now + std::chrono::duration_cast<SteadyClock::duration>(
                  std::chrono::duration<double>(std::clamp(timeout_, 0.0, kLongestTimeout)));
  }
  if (now >= *deadline_) return false;
  auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(*deadline_ - now);
  std::this_thread::sleep_for(std::min(pause_, remaining));
  // Pauses run 20, 40, 80 and on to 640, then 1000 microseconds.
  pause_ = std::min(pause_ * 2, kLongestPause);
  ++retries_;
  return true;
}

int FMBusyRetry::step(sqlite3_stmt* stmt) { return stepAgainAfter(stmt, sqlite3_step(stmt)); }

int FMBusyRetry::stepAgainAfter(sqlite3_stmt* stmt, int rc) {
  while (isBusy(rc)) {
    if (rc == SQLITE_LOCKED) sqlite3_reset(stmt);
    if (!waitForAnotherAttempt()) break;
    rc = sqlite3_step(stmt);
  }
  return rc;
}

}  // namespace lumra
