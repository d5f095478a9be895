/*
 * Runs submitted work on two asio io_contexts: the main pool io_ and the urgent lane urgentIo_.
 * Both share one mutex that guards their pending, idle and thread counts. Work is posted first and
 * a thread is started only when pending work outnumbers idle threads, within kMaxThreads plus the
 * threads in a WaitScope. Each thread loops in serve() and leaves when kIdleExit passes with
 * nothing run and nothing pending. tlsPool marks pool threads so WaitScope can tell whether the
 * caller belongs to a pool.
 */
#include "platform/dispatch/DispatchWorkerPool.h"

#include <asio/post.hpp>
#include <chrono>
#include <thread>

#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {
// The pool whose worker the calling thread is, if any.
thread_local DispatchWorkerPool* tlsPool = nullptr;
}  // namespace

DispatchWorkerPool& DispatchWorkerPool::shared() {
  static NoDestructor<DispatchWorkerPool> pool;
  return *pool;
}

DispatchWorkerPool::DispatchWorkerPool()
    : guard_(asio::make_work_guard(io_)), urgentGuard_(asio::make_work_guard(urgentIo_)) {}

bool DispatchWorkerPool::reserveThreadLocked() {
  // A thread is needed only when pending work exceeds idle threads: pending 3, idle 2, threads 64,
  // waiting 1 gives a cap of 65, so one thread is started.
  if (pending_ <= idle_ || threads_ >= kMaxThreads + waiting_) return false;
  ++threads_;
  // The new thread counts as idle at once, so a second submission does not start another thread
  // for the same work.
  ++idle_;
  return true;
}

void DispatchWorkerPool::postLocked(asio::io_context& io, int& pending, int& idle,
                                    std::function<void()> work) {
  asio::post(io, [this, &pending, &idle, work = std::move(work)] {
    {
      std::lock_guard lock(mutex_);
      // Starting work both removes it from pending and takes one idle thread, keeping pending
      // minus idle equal to the work still without a thread.
      --pending;
      --idle;
    }
    work();
    std::lock_guard lock(mutex_);
    ++idle;
  });
}

void DispatchWorkerPool::submit(std::function<void()> work) {
  bool spawn = false;
  {
    std::lock_guard lock(mutex_);
    ++pending_;
    spawn = reserveThreadLocked();
    postLocked(io_, pending_, idle_, std::move(work));
  }
  // The thread is started outside the lock, since its counts were already reserved under the lock.
  if (spawn) std::thread([this] { serve(io_, pending_, threads_, idle_); }).detach();
}

void DispatchWorkerPool::submitUrgent(std::function<void()> work) {
  bool spawn = false;
  {
    std::lock_guard lock(mutex_);
    // Only idle threads not already promised to pending work are free; raising pending_ in the
    // same locked step claims one.
    if (idle_ > pending_) {
      ++pending_;
      postLocked(io_, pending_, idle_, std::move(work));
      return;
    }
    // Nobody in the pool is free for it: the urgent lane, whose threads wait like pool threads
    // when the work waits for pool work in turn.
    ++urgentPending_;
    if (urgentPending_ > urgentIdle_) {
      ++urgentThreads_;
      ++urgentIdle_;
      spawn = true;
    }
    postLocked(urgentIo_, urgentPending_, urgentIdle_, std::move(work));
  }
  if (spawn) {
    std::thread([this] { serve(urgentIo_, urgentPending_, urgentThreads_, urgentIdle_); }).detach();
  }
}

DispatchWorkerPool::WaitScope::WaitScope() : pool_(tlsPool) {
  if (!pool_) return;
  bool spawn = false;
  {
    std::lock_guard lock(pool_->mutex_);
    ++pool_->waiting_;
    spawn = pool_->reserveThreadLocked();
  }
  if (spawn)
    std::thread([pool = pool_] {
      pool->serve(pool->io_, pool->pending_, pool->threads_, pool->idle_);
    }).detach();
}

DispatchWorkerPool::WaitScope::~WaitScope() {
  if (!pool_) return;
  std::lock_guard lock(pool_->mutex_);
  --pool_->waiting_;
}

void DispatchWorkerPool::serve(asio::io_context& io, int& pending, int& threads, int& idle) {
  tlsPool = this;
  for (;;) {
    // This returns 0 only after kIdleExit passed with no handler run.
    if (io.run_one_for(kIdleExit) > 0) continue;
    std::lock_guard lock(mutex_);
    // Work posted but not started keeps the thread in the loop, so counted work is never left
    // without a thread.
    if (pending == 0) {
      --threads;
      --idle;
      return;
    }
  }
}

}  // namespace lumra
