#pragma once

#include <asio/posix/stream_descriptor.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/dispatch/DispatchTime.h"

namespace lumra {

class DispatchQueue;

// A dispatch source (the object behind dispatch_source_t): readiness of a file descriptor or a
// timer, reported by running its event handler on its queue. Use it through the dispatch_source_*
// functions in platform/dispatch/dispatch.h; this header documents the guarantees.
//
// - A source starts suspended: nothing is delivered before the first resume. Suspends and resumes
//   are counted; resuming a source that is not suspended throws std::logic_error.
// - The event handler never runs twice at once, also on a concurrent queue.
// - Read and write sources are level-triggered: while the descriptor stays ready and the source is
//   resumed, the handler runs again after each run. Regular files are always ready.
// - data(): for a read source, the bytes readable when readiness was seen (0 at end of file; at
//   least 1 for a listening socket with connections waiting); for a write source, an estimate of
//   the free send-buffer space; for a timer, the number of firings since the handler last ran
//   (missed intervals included).
// - cancel() stops further event handlers (one already running finishes). Once no handler runs and
//   the source is not suspended, the descriptor leaves the reactor and the cancel handler is
//   submitted to the queue, so it may close the descriptor. A suspended source never runs its
//   cancel handler until resumed. Handlers are released after cancellation.
// - A resumed source stays alive until cancelled, even when nothing else refers to it.
class DispatchSource : public std::enable_shared_from_this<DispatchSource> {
 public:
  enum class Kind { kRead, kWrite, kTimer };

  // `queue` null means the default global queue. `fd` is ignored for timers.
  static std::shared_ptr<DispatchSource> create(Kind kind, int fd,
                                                std::shared_ptr<DispatchQueue> queue);

  ~DispatchSource();
  DispatchSource(const DispatchSource&) = delete;
  DispatchSource& operator=(const DispatchSource&) = delete;

  void setEventHandler(std::function<void()> handler);
  void setCancelHandler(std::function<void()> handler);
  // Timers: first due at `start` (DISPATCH_TIME_FOREVER: never), then every `interval`
  // nanoseconds; an interval of 0 or DISPATCH_TIME_FOREVER fires once. Leeway is not used.
  // Replaces the previous schedule and drops firings not yet delivered.
  void setTimer(dispatch_time_t start, std::uint64_t interval, std::uint64_t leeway);
  void resume();
  void suspend();
  void cancel();
  bool isCancelled() const;
  unsigned long data() const { return data_.load(); }
  int handle() const { return fd_; }

 private:
  struct Token {
    explicit Token() = default;
  };

 public:
  DispatchSource(Token, Kind kind, int fd, std::shared_ptr<DispatchQueue> queue);

 private:
  using Handler = std::shared_ptr<const std::function<void()>>;

  void armLocked();
  void startWait();
  void waitLocked();
  void onReady(const std::error_code& error);
  unsigned long readinessData() const;
  void scheduleTimerLocked();
  void onTimer(std::uint64_t generation);
  void deliverLocked();
  void invoke();
  void maybeFinalizeLocked();

  const Kind kind_;
  const int fd_;
  const std::shared_ptr<DispatchQueue> queue_;
  bool alwaysReady_ = false;
  mutable std::mutex mutex_;
  // Set on the reactor thread by the first wait; waits start under mutex_ from any thread.
  std::shared_ptr<asio::posix::stream_descriptor> descriptor_;
  Handler handler_;
  Handler cancelHandler_;
  int suspendCount_ = 1;
  bool activated_ = false;
  bool cancelled_ = false;
  bool finalized_ = false;
  bool inFlight_ = false;  // the event handler is submitted or running
  bool armed_ = false;     // a readiness wait is outstanding
  unsigned long pending_ = 0;
  std::atomic<unsigned long> data_{0};
  TimeInterval timerNext_ = 0;
  TimeInterval timerInterval_ = 0;  // seconds; 0 = once
  bool timerSet_ = false;
  std::uint64_t timerId_ = 0;
  std::uint64_t timerGeneration_ = 0;
};

}  // namespace lumra
