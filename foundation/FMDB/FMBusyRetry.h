#pragma once

#include <chrono>
#include <optional>

#include "platform/Foundation/Data.h"

struct sqlite3_stmt;

namespace lumra {

// The wait between attempts while SQLite answers that the database is busy or locked by another
// connection. Retries end after a number of retries (when a limit is set) or once a time-out has
// passed, whichever comes first, so that a lock held elsewhere never stalls a caller for good.
// The first waits are 20 microseconds; later ones back off, up to a millisecond, so a long wait
// does not wake the thread fifty thousand times a second.
class FMBusyRetry {
 public:
  // retryLimit N > 0 allows N + 1 retries (N + 2 attempts); 0 sets no count limit. timeout is in
  // seconds; at 0 or below nothing is retried.
  FMBusyRetry(int retryLimit, TimeInterval timeout);

  // SQLITE_BUSY or SQLITE_LOCKED.
  static constexpr bool isBusy(int code) { return code == kBusy || code == kLocked; }

  // Called after a busy or locked answer: waits and answers true when another attempt is allowed.
  bool waitForAnotherAttempt();

  // Steps stmt, stepping again after each busy or locked answer while retries are allowed (a
  // locked statement is reset first). Answers the last code.
  int step(sqlite3_stmt* stmt);
  // The same after a first step that answered `code`: most steps meet no lock, so callers step
  // once themselves and make a retry only for a busy answer.
  int stepAgainAfter(sqlite3_stmt* stmt, int code);

 private:
  // The lock is held by a real connection in real time, so the time-out runs on the steady
  // clock: a virtual clock that stands still in a test would make the wait endless.
  using SteadyClock = std::chrono::steady_clock;
  // SQLite's codes (checked against sqlite3.h where it is included).
  static constexpr int kBusy = 5;
  static constexpr int kLocked = 6;

  int retryLimit_;
  TimeInterval timeout_;
  int retries_ = 0;
  // Set at the first busy answer: most statements never meet one and need no clock reading.
  std::optional<SteadyClock::time_point> deadline_;
  std::chrono::microseconds pause_{20};
};

}  // namespace lumra
