#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <functional>
#include <mutex>

namespace lumra {

// The threads behind the global queues, serial queues and operation queues: an asio io_context
// served by a pool that grows when every worker is busy (blocked work cannot starve queued work,
// up to kMaxThreads) and shrinks when workers stay idle.
class DispatchWorkerPool {
 public:
  static constexpr int kMaxThreads = 64;

  // The process-wide pool; it lives until the process ends.
  static DispatchWorkerPool& shared();

  // Runs `work` on a pool thread soon. An exception escaping `work` ends the process.
  void submit(std::function<void()> work);
  // Runs `work` at once whatever the pool is doing: on an idle pool thread when one is free for it
  // (behind the work already submitted), else on a thread started for it alone. For work that a
  // waiting caller needs and that must not queue behind work that may itself wait.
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
  void workerMain();
  // Starts a thread when submitted work waits for one and the cap allows; called locked.
  bool reserveThreadLocked();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::mutex mutex_;
  int threads_ = 0;
  int idle_ = 0;     // threads not running work
  int pending_ = 0;  // submitted work not yet started
  int waiting_ = 0;  // threads in a WaitScope: each raises the cap by one
};

}  // namespace lumra
