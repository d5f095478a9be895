#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class NSThread;
class NSTimer;
class RunLoopFdSource;

// The mode in which a loop normally runs.
inline constexpr const char* NSDefaultRunLoopMode = "kCFRunLoopDefaultMode";
// Not a mode to run in: work added for it belongs to every mode in the loop's common set, which is
// the default mode plus any mode given to addCommonMode (also ones added later).
inline constexpr const char* NSRunLoopCommonModes = "kCFRunLoopCommonModes";

// One event loop per thread (NSRunLoop / CFRunLoop). It runs timers, file-descriptor sources and
// blocks performed on it, each registered for one or more modes; a run in mode M only services what
// was registered for M. Time follows Clock::shared(): on a virtual clock nothing becomes due until
// the test advances the clock.
//
// runMode, runModeWithRealTimeout and run must be called on the loop's own thread; every other
// method may be called from any thread and wakes the loop when needed.
class NSRunLoop : public std::enable_shared_from_this<NSRunLoop> {
 public:
  enum class RunResult {
    kHandledSource,  // a pass ran at least one timer, source callback or block
    kStopped,        // stop() was called
    kTimedOut,       // the limit date passed with nothing to do
  };

  // The loop of the calling thread, made on first use.
  static std::shared_ptr<NSRunLoop> currentRunLoop();
  // The loop of the main thread. It exists before the main thread is registered; blocks posted to
  // it wait until the registered main thread runs it.
  static std::shared_ptr<NSRunLoop> mainRunLoop();

  ~NSRunLoop();
  NSRunLoop(const NSRunLoop&) = delete;
  NSRunLoop& operator=(const NSRunLoop&) = delete;

  // Runs one pass in `mode`: waits until something registered for the mode is ready, then handles
  // every ready fd source, every due timer and every block that was queued for the mode before the
  // pass began, and returns kHandledSource. Returns kStopped when stop() was called (also when it
  // was called while the loop was not running) and kTimedOut once `limitDate` has passed. It waits
  // until the limit date even when the mode has nothing registered, without spinning. A date with
  // +infinity seconds waits without limit. Throws std::logic_error off the loop's thread.
  RunResult runMode(const std::string& mode, Date limitDate);
  // Like runMode, but the wait is bounded by `maxRealWait` seconds of real (steady) time whatever
  // clock is installed; timers still follow the shared clock. For drivers that pump a loop while a
  // virtual clock stands still (tests, the headless runner).
  RunResult runModeWithRealTimeout(const std::string& mode, TimeInterval maxRealWait);
  // Runs the default mode until stop() is called; blocks while there is nothing to do. Throws
  // std::logic_error off the loop's thread.
  void run();
  // Ends the innermost active run (runMode returns kStopped, run() returns). When the loop is not
  // running, the next run returns at once.
  void stop();
  // The mode of the innermost active run, or "" when the loop is not running.
  std::string currentMode() const;

  // Queues `block` to run on the loop's thread in the common modes. Never runs it inline, even when
  // called on the loop's own thread: it runs on a later pass, in FIFO order with other blocks.
  void performBlock(std::function<void()> block);
  // Queues `block` for the given modes (NSRunLoopCommonModes stands for the common set).
  void performInModes(std::vector<std::string> modes, std::function<void()> block);

  // Schedules `timer` in `mode` (adding a mode to a timer already on this loop). A timer belongs
  // to one loop; adding it to another throws std::logic_error. Invalid timers are ignored.
  void addTimer(const std::shared_ptr<NSTimer>& timer, const std::string& mode);
  // Watches `source` in `mode`; its callback runs on this loop's thread while the loop runs in a
  // mode the source was added for.
  void addFdSource(const std::shared_ptr<RunLoopFdSource>& source, const std::string& mode);
  // Stops watching `source` in `mode`; it stays registered for its other modes.
  void removeFdSource(const std::shared_ptr<RunLoopFdSource>& source, const std::string& mode);
  // Adds `mode` to the common set, so that everything registered for NSRunLoopCommonModes also
  // belongs to it.
  void addCommonMode(const std::string& mode);

  // Interrupts the current wait so that the loop looks at its registrations again.
  void wakeUp();

  // The uptime at which the earliest valid timer of `mode` is due, or nothing. Lets a driver of
  // a virtual clock stop at each firing instead of jumping over them.
  std::optional<TimeInterval> nextTimerUptime(const std::string& mode) const;

 private:
  friend class NSThread;
  friend class NSTimer;
  struct Token {
    explicit Token() = default;
  };

 public:
  // Loops are made by NSThread; use currentRunLoop / mainRunLoop or NSThread::runLoop.
  explicit NSRunLoop(Token);

 private:
  struct Waker;
  struct PerformEntry {
    std::function<void()> block;
    std::vector<std::string> modes;
  };
  struct TimerEntry {
    std::shared_ptr<NSTimer> timer;
    std::vector<std::string> modes;
  };
  struct SourceEntry {
    std::shared_ptr<RunLoopFdSource> source;
    std::vector<std::string> modes;
  };

  // The thread whose runs are allowed; set when the owning thread is known.
  void bindOwner(std::thread::id owner);
  RunResult runInternal(const std::string& mode, TimeInterval deadlineUptime,
                        TimeInterval maxRealWait);
  bool modeMatches(const std::vector<std::string>& modes, const std::string& mode) const;
  bool consumeStop();
  bool fireTimers(const std::string& mode);
  bool runPerforms(const std::string& mode);
  void forgetTimer(const NSTimer* timer);

  std::shared_ptr<Waker> waker_;
  int clockObserver_ = 0;
  std::atomic<std::thread::id> owner_;

  mutable std::mutex mutex_;
  std::set<std::string> commonModes_;
  std::deque<PerformEntry> performs_;
  std::vector<TimerEntry> timers_;
  std::vector<SourceEntry> sources_;
  bool stopRequested_ = false;
  std::vector<std::string> activeModes_;
};

}  // namespace lumra
