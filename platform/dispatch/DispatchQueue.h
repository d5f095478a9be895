#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lumra {

// A dispatch queue (the object behind dispatch_queue_t). Use it through the dispatch_* functions
// in platform/dispatch/dispatch.h; this header documents the guarantees.
//
// - Main queue: blocks run one at a time, in order, on the main thread's run loop in the common
//   modes, each on a later loop pass than the one that submitted it.
// - Serial queue: blocks run one at a time, in submission order, on pool threads (a sync block on
//   its caller's thread). The async blocks queued before a sync block never run on its caller's
//   thread, which may be the main thread or hold a lock they take: when the queue's drain has not
//   started, a pool thread free for it, or a thread started for it alone, runs them, so a pool
//   whose threads all wait still makes progress.
//
// So a block may assume which queue runs it, and that no sync caller's lock is held around it; an
// async block of a queue other than the main queue never runs on the main thread.
// - Concurrent queue: blocks may run at once on pool threads; a barrier block waits for the blocks
//   before it and runs alone.
// - Global queue: concurrent; barriers act as plain blocks and suspension is ignored.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  enum class Kind { kMain, kSerial, kConcurrent, kGlobal };
  using Destructor = void (*)(void*);

  // The main queue and the global queues (priorities 2, 0, -2 and INT16_MIN; nullptr otherwise).
  static std::shared_ptr<DispatchQueue> mainQueue();
  static std::shared_ptr<DispatchQueue> globalQueue(long priority);
  // A new serial or concurrent queue.
  static std::shared_ptr<DispatchQueue> create(std::string label, bool concurrent);
  // The queue whose block the calling thread is running (the innermost one when sync calls nest);
  // the main queue on the main thread outside any block; nullptr elsewhere.
  static DispatchQueue* current();

  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  Kind kind() const { return kind_; }
  const std::string& label() const { return label_; }

  // Submits `block` and returns at once.
  void async(std::function<void()> block, bool barrier = false);
  // Runs `block` once its turn comes and returns after it ran: on the caller's thread (on the main
  // thread for the main queue), after every block submitted before it. Throws std::logic_error
  // instead of deadlocking when the caller is already running on this serial queue (or the main
  // thread for the main queue, or this concurrent queue for a barrier). A plain sync onto a
  // concurrent queue the caller already runs on runs at once. Exceptions from `block` propagate.
  void sync(std::function<void()> block, bool barrier = false);
  // Holds back blocks that have not started; counted, each suspend needs one resume. Resuming a
  // queue that is not suspended throws std::logic_error. No effect on global queues.
  void suspend();
  void resume();

  // Queue-specific data: `destructor` (may be null) gets the old context when it is replaced and
  // the last context when the queue goes away.
  void setSpecific(const void* key, void* context, Destructor destructor);
  void* getSpecific(const void* key) const;

 private:
  struct Token {
    explicit Token() = default;
  };

 public:
  DispatchQueue(Token, Kind kind, std::string label);

 private:
  // A dispatch_sync caller waiting for its turn (serial and concurrent queues).
  struct Gate {
    bool open = false;
    std::condition_variable cv;
  };
  struct Item {
    std::function<void()> block;
    bool barrier = false;
    std::shared_ptr<Gate> gate;
  };
  struct Specific {
    void* context;
    Destructor destructor;
  };
  using Lock = std::unique_lock<std::mutex>;

  void syncMain(const std::function<void()>& block);
  void syncSerial(const std::function<void()>& block);
  // Serial queues: waits until the queue is handed to `gate`'s caller, making sure a thread runs
  // the blocks queued before it.
  void awaitTurnLocked(Lock& lock, const std::shared_ptr<Gate>& gate);
  Gate* firstGateLocked() const;
  void syncConcurrent(const std::function<void()>& block, bool barrier);
  // Serial and main queues: hands the queue to the next item, or marks it idle. Called with the
  // queue owned by the caller.
  void passOnLocked(Lock& lock);
  void scheduleDrain();
  // An urgent drain is one a sync caller asked for beside the normal one.
  void drainSerial(bool urgent = false);
  void drainMain();
  // Concurrent queues: starts every item that may run now.
  void pumpLocked();
  void finishConcurrent(bool barrier);

  const Kind kind_;
  const std::string label_;

  mutable std::mutex mutex_;
  std::deque<Item> items_;
  int suspendCount_ = 0;
  bool busy_ = false;                // serial/main: a drain or a sync caller owns the queue
  bool drainPending_ = false;        // serial: a drain is submitted to the pool and has not started
  bool urgentDrainPending_ = false;  // serial: likewise for an urgent drain
  int running_ = 0;                  // concurrent: plain blocks running
  bool barrierRunning_ = false;      // concurrent: a barrier block running
  std::unordered_map<const void*, Specific> specifics_;
};

}  // namespace lumra
