#include "platform/dispatch/DispatchWorkerPool.h"

#include <asio/post.hpp>
#include <chrono>
#include <thread>

#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {
// A worker idle this long (real time) leaves the pool.
constexpr std::chrono::seconds kIdleExit{10};

// The pool whose worker the calling thread is, if any.
thread_local DispatchWorkerPool* tlsPool = nullptr;
}  // namespace

DispatchWorkerPool& DispatchWorkerPool::shared() {
  static NoDestructor<DispatchWorkerPool> pool;
  return *pool;
}

DispatchWorkerPool::DispatchWorkerPool() : guard_(asio::make_work_guard(io_)) {}

bool DispatchWorkerPool::reserveThreadLocked() {
  if (pending_ <= idle_ || threads_ >= kMaxThreads + waiting_) return false;
  ++threads_;
  ++idle_;
  return true;
}

void DispatchWorkerPool::submit(std::function<void()> work) {
  bool spawn = false;
  {
    std::lock_guard lock(mutex_);
    ++pending_;
    spawn = reserveThreadLocked();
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

void DispatchWorkerPool::submitUrgent(std::function<void()> work) {
  bool spare = false;
  {
    std::lock_guard lock(mutex_);
    spare = idle_ > pending_;
  }
  if (spare) {
    submit(std::move(work));
    return;
  }
  // Nobody is free for it: a thread of its own, which waits like a pool thread when the work
  // waits for pool work in turn.
  std::thread([this, work = std::move(work)] {
    tlsPool = this;
    work();
  }).detach();
}

DispatchWorkerPool::WaitScope::WaitScope() : pool_(tlsPool) {
  if (!pool_) return;
  bool spawn = false;
  {
    std::lock_guard lock(pool_->mutex_);
    ++pool_->waiting_;
    spawn = pool_->reserveThreadLocked();
  }
  if (spawn) std::thread([pool = pool_] { pool->workerMain(); }).detach();
}

DispatchWorkerPool::WaitScope::~WaitScope() {
  if (!pool_) return;
  std::lock_guard lock(pool_->mutex_);
  --pool_->waiting_;
}

void DispatchWorkerPool::workerMain() {
  tlsPool = this;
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
