#include "platform/dispatch/DispatchWorkerPool.h"

#include <asio/post.hpp>
#include <chrono>
#include <thread>

#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {
// A worker idle this long (real time) leaves the pool.
constexpr std::chrono::seconds kIdleExit{10};
}  // namespace

DispatchWorkerPool& DispatchWorkerPool::shared() {
  static NoDestructor<DispatchWorkerPool> pool;
  return *pool;
}

DispatchWorkerPool::DispatchWorkerPool() : guard_(asio::make_work_guard(io_)) {}

void DispatchWorkerPool::submit(std::function<void()> work) {
  bool spawn = false;
  {
    std::lock_guard lock(mutex_);
    ++pending_;
    if (pending_ > idle_ && threads_ < kMaxThreads) {
      ++threads_;
      ++idle_;
      spawn = true;
    }
  }
  asio::post(io_, [this, work = std::move(work)] {
    {
      std::lock_guard lock(mutex_);
      --pending_;
      --idle_;
    }
    work();
    std::lock_guard lock(mutex_);
    ++idle_;
  });
  if (spawn) std::thread([this] { workerMain(); }).detach();
}

void DispatchWorkerPool::workerMain() {
  for (;;) {
    if (io_.run_one_for(kIdleExit) > 0) continue;
    std::lock_guard lock(mutex_);
    if (pending_ == 0) {
      --threads_;
      --idle_;
      return;
    }
  }
}

}  // namespace lumra
