#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace lumra {

class NSRunLoop;

// A file descriptor watched by run loops (the stand-in for CFSocket and stream scheduling). While
// the descriptor is ready for an event in the mask, the callback runs on every pass of a loop that
// runs in one of the source's modes (level-triggered). Errors and hang-ups are reported as the
// events in the mask. The source never owns or closes the descriptor. Methods may be called from
// any thread.
class RunLoopFdSource : public std::enable_shared_from_this<RunLoopFdSource> {
 public:
  enum Event : unsigned { kEventRead = 1, kEventWrite = 2 };
  // Receives the ready events (a subset of the mask).
  using Callback = std::function<void(unsigned events)>;

  static std::shared_ptr<RunLoopFdSource> create(int fd, unsigned eventMask, Callback callback);

  int fd() const { return fd_; }
  unsigned eventMask() const;
  // Chooses the events to watch; 0 keeps the source registered but silent.
  void setEventMask(unsigned mask);
  // Detaches the source from every loop and releases the callback. No callback starts after this
  // returns, except one that a loop was already dispatching. A descriptor that the loop finds
  // closed (POLLNVAL) invalidates its source too.
  void invalidate();
  bool isValid() const { return valid_.load(); }

 private:
  friend class NSRunLoop;
  struct Token {
    explicit Token() = default;
  };

 public:
  RunLoopFdSource(Token, int fd, unsigned eventMask, Callback callback);

 private:
  void noteLoop(const std::shared_ptr<NSRunLoop>& loop);
  std::shared_ptr<Callback> callback() const;
  void wakeLoops() const;

  const int fd_;
  std::atomic<bool> valid_{true};
  mutable std::mutex mutex_;
  unsigned mask_;
  std::shared_ptr<Callback> callback_;
  std::vector<std::weak_ptr<NSRunLoop>> loops_;
};

}  // namespace lumra
