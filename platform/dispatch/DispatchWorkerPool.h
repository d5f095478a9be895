#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <mutex>

namespace lumra {

// The threads behind the global queues, serial queues and operation queues: an asio io_context
// served by a pool that grows when every worker is busy (blocked work cannot starve queued work,
// up to kMaxThreads) and shrinks when workers stay idle.
class DispatchWorkerPool {
 public:
  static constexpr int kMaxThreads = 64;
  // A worker idle this long (real time) leaves the pool; what it keeps for its own next
  // allocations goes back to the shared heap as it leaves.
  static constexpr std::chrono::seconds kIdleExit{10};

  // The process-wide pool; it lives until the process ends.
  static DispatchWorkerPool& shared();

  // Runs `work` on a pool thread soon. An exception escaping `work` ends the process.
  void submit(std::function<void()> work);
  // Runs `work` at once whatever the pool is doing: on an idle pool thread when one is free for it
  // (behind the work already submitted; the thread is taken in the same step, so no submission
  // can take it in between), else on a thread of the urgent lane: an idle one, or one started
  // for it. Urgent threads stay a while for the next urgent work, so a stream of it does not
  // start a thread each time. For work that a waiting caller needs and that must not queue behind
  // work that may itself wait.
  void submitUrgent(std::function<void()> work);

  // Brackets a wait of the calling thread for work that runs on pool threads. While a pool thread
  // waits so, the pool may grow one thread past kMaxThreads: the work waited for always finds a
  // thread. No effect on other threads.
  class WaitScope {
   public:
    WaitScope();
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

   private:
    DispatchWorkerPool* pool_;
  };

  DispatchWorkerPool();
  DispatchWorkerPool(const DispatchWorkerPool&) = delete;
  DispatchWorkerPool& operator=(const DispatchWorkerPool&) = delete;

 private:
  // A thread of the pool (io_ and its counts) or of its urgent lane: runs what is posted to `io`
  // and leaves once idle for a while with nothing pending.
  void serve(asio::io_context& io, int& pending, int& threads, int& idle);
  // Posts `work` to `io`, whose pending count the caller has raised; called locked.
  void postLocked(asio::io_context& io, int& pending, int& idle, std::function<void()> work);
  // Starts a thread when submitted work waits for one and the cap allows; called locked.
  bool reserveThreadLocked();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::mutex mutex_;
  int threads_ = 0;
  int idle_ = 0;     // threads not running work
  int pending_ = 0;  // submitted work not yet started
  int waiting_ = 0;  // threads in a WaitScope: each raises the cap by one
  // The urgent lane: work that found no idle pool thread; never capped, as its work is waited for.
  asio::io_context urgentIo_;
  asio::executor_work_guard<asio::io_context::executor_type> urgentGuard_;
  int urgentThreads_ = 0;
  int urgentIdle_ = 0;
  int urgentPending_ = 0;
};

}  // namespace lumra
