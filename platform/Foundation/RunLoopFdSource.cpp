/*
 * Keeps a watched descriptor's event mask, its callback and the run loops that have noted it. All
 * of these are guarded by mutex_, except the atomic valid flag. Changing the mask and invalidating
 * both wake every noted loop that is still alive. NSRunLoop, as a friend, registers itself through
 * noteLoop and takes the callback through callback().
 */
#include "platform/Foundation/RunLoopFdSource.h"

#include "platform/Foundation/NSRunLoop.h"

namespace lumra {

std::shared_ptr<RunLoopFdSource> RunLoopFdSource::create(int fd, unsigned eventMask,
                                                         Callback callback) {
  // Token is private, so only this class and NSRunLoop can name it, and outside code must go
  // through create.
  return std::make_shared<RunLoopFdSource>(Token{}, fd, eventMask, std::move(callback));
}

RunLoopFdSource::RunLoopFdSource(Token, int fd, unsigned eventMask, Callback callback)
    : fd_(fd),
      mask_(eventMask & (kEventRead | kEventWrite)),
      callback_(std::make_shared<Callback>(std::move(callback))) {}

unsigned RunLoopFdSource::eventMask() const {
  std::lock_guard lock(mutex_);
  return mask_;
}

void RunLoopFdSource::setEventMask(unsigned mask) {
  {
    std::lock_guard lock(mutex_);
    mask_ = mask & (kEventRead | kEventWrite);
  }
  wakeLoops();
}

void RunLoopFdSource::invalidate() {
  valid_.store(false);
  std::shared_ptr<Callback> callback;
  {
    std::lock_guard lock(mutex_);
    // The callback is moved out under the lock but destroyed when this function returns, after the
    // lock is released. A loop still holding its own copy from callback() keeps it alive until
    // dispatch ends.
    callback = std::move(callback_);
  }
  wakeLoops();
}

void RunLoopFdSource::noteLoop(const std::shared_ptr<NSRunLoop>& loop) {
  std::lock_guard lock(mutex_);
  // Expired loops are pruned, and a loop already listed is not added twice.
  std::erase_if(loops_, [](const std::weak_ptr<NSRunLoop>& l) { return l.expired(); });
  for (const auto& l : loops_) {
    if (l.lock() == loop) return;
  }
  loops_.push_back(loop);
}

std::shared_ptr<RunLoopFdSource::Callback> RunLoopFdSource::callback() const {
  std::lock_guard lock(mutex_);
  return callback_;
}

void RunLoopFdSource::wakeLoops() const {
  std::vector<std::shared_ptr<NSRunLoop>> loops;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : loops_) {
      if (auto loop = l.lock()) loops.push_back(std::move(loop));
    }
  }
  // wakeUp runs on strong copies taken under the lock, so it never runs while mutex_ is held.
  for (const auto& loop : loops) loop->wakeUp();
}

}  // namespace lumra
