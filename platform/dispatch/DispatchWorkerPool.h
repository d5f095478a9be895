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

  DispatchWorkerPool();
  DispatchWorkerPool(const DispatchWorkerPool&) = delete;
  DispatchWorkerPool& operator=(const DispatchWorkerPool&) = delete;

 private:
  void workerMain();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::mutex mutex_;
  int threads_ = 0;
  int idle_ = 0;     // threads not running work
  int pending_ = 0;  // submitted work not yet started
};

}  // namespace lumra
