/*
 * Implements dispatch sources as a small state machine guarded by mutex_: resume() either arms a
 * readiness wait on the shared reactor (read and write sources) or schedules a reactor timer
 * (timers). The reactor callback records pending_, deliverLocked() submits invoke() to the queue,
 * and invoke() runs the handler and then arms or delivers again. suspendCount_, inFlight_, armed_
 * and cancelled_ decide at each step whether to go on, and paths that clear inFlight_ or bring
 * suspendCount_ to zero on a cancelled source call maybeFinalizeLocked(). Each reactor or queue
 * callback captures shared_from_this(), so an armed or scheduled source lives until that callback
 * runs.
 */
#include "platform/dispatch/DispatchSource.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/Foundation/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchReactor.h"

namespace lumra {

std::shared_ptr<DispatchSource> DispatchSource::create(Kind kind, int fd,
                                                       std::shared_ptr<DispatchQueue> queue) {
  if (!queue) queue = DispatchQueue::globalQueue(0);
  // The descriptor is stored as -1 for timers, so handle() reports -1 for a timer whatever was
  // passed.
  return std::make_shared<DispatchSource>(Token{}, kind, kind == Kind::kTimer ? -1 : fd,
                                          std::move(queue));
}

DispatchSource::DispatchSource(Token, Kind kind, int fd, std::shared_ptr<DispatchQueue> queue)
    : kind_(kind), fd_(fd), queue_(std::move(queue)) {
  struct stat st;
  // A regular file never becomes "not ready", so its source skips the reactor and reports
  // readiness on every arm.
  if (kind_ != Kind::kTimer && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) alwaysReady_ = true;
}

DispatchSource::~DispatchSource() {
  // Dropped while its descriptor was still registered (suspended and forgotten, never cancelled).
  if (descriptor_) {
    DispatchReactor& reactor = DispatchReactor::shared();
    // Only the descriptor number is captured, because the object is being destroyed; the release
    // runs later on the reactor thread.
    asio::post(reactor.io(), [&reactor, fd = fd_] { reactor.releaseDescriptor(fd); });
  }
}

void DispatchSource::setEventHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  // A handler set after cancel() would never be released by finalization, so it is ignored.
  if (cancelled_) return;
  handler_ = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
}

void DispatchSource::setCancelHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  // Once finalized, the cancel handler has already been taken and submitted, so a later one could
  // never run.
  if (finalized_) return;
  cancelHandler_ =
      handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
}

void DispatchSource::setTimer(dispatch_time_t start, std::uint64_t interval, std::uint64_t) {
  if (kind_ != Kind::kTimer) return;
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  // A reactor callback already on its way still carries the old generation, and onTimer() drops
  // it.
  ++timerGeneration_;
  if (timerId_) DispatchReactor::shared().cancelTimer(std::exchange(timerId_, 0));
  timerSet_ = true;
  timerNext_ = DispatchTimeToUptime(start);
  // For example, an interval of 500'000'000 ns becomes 0.5 s; 0 here means the timer fires once.
  timerInterval_ = (interval == 0 || interval == DISPATCH_TIME_FOREVER)
                       ? 0
                       : static_cast<TimeInterval>(interval) / 1e9;
  // Firings counted under the old schedule and not yet delivered are dropped.
  pending_ = 0;
  // Before the first resume, scheduling is left to resume(), so a suspended new timer does not
  // start counting.
  if (activated_) scheduleTimerLocked();
}

void DispatchSource::resume() {
  std::lock_guard lock(mutex_);
  // An unbalanced resume is reported as misuse rather than letting the count go negative.
  if (suspendCount_ == 0) throw std::logic_error("dispatch_resume: the source is not suspended");
  if (--suspendCount_ > 0) return;
  if (cancelled_) {
    // A cancel made while suspended was left pending; finalization can happen now that nothing
    // holds it back.
    maybeFinalizeLocked();
    return;
  }
  if (!activated_) {
    activated_ = true;
    // The first resume is the activation: the timer, if already set, is scheduled only now.
    if (kind_ == Kind::kTimer && timerSet_) scheduleTimerLocked();
  }
  if (kind_ == Kind::kTimer) {
    // Firings counted while suspended are delivered as one handler run, with their count in
    // data().
    if (pending_ > 0) deliverLocked();
  } else {
    // A read or write source starts waiting again; armLocked() ignores the call if a wait or
    // handler is outstanding.
    armLocked();
  }
}

void DispatchSource::suspend() {
  std::lock_guard lock(mutex_);
  // Suspending only counts: a handler already submitted sees the count in invoke() and is dropped
  // without running.
  ++suspendCount_;
}

void DispatchSource::cancel() {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  // Invalidates any timer callback already posted, as in setTimer().
  ++timerGeneration_;
  if (timerId_) DispatchReactor::shared().cancelTimer(std::exchange(timerId_, 0));
  // Releases what the event handler captures as soon as possible.
  handler_.reset();
  maybeFinalizeLocked();
}

bool DispatchSource::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void DispatchSource::armLocked() {
  // These guards keep at most one wait outstanding and never wait while a handler is in flight,
  // which is how runs never overlap.
  if (kind_ == Kind::kTimer || armed_ || cancelled_ || inFlight_ || suspendCount_ > 0) return;
  armed_ = true;
  if (descriptor_) {
    // Registered already: the wait starts from here. A hop to the reactor thread for it would
    // cost a wake-up of that thread for every wait.
    waitLocked();
    return;
  }
  // With no descriptor yet, the first wait starts on the reactor thread, where descriptor_ is
  // created.
  asio::post(DispatchReactor::shared().io(), [self = shared_from_this()] { self->startWait(); });
}

void DispatchSource::startWait() {
  std::unique_lock lock(mutex_);
  if (cancelled_) {
    // Cancelled between the post and now, so no wait is started and the armed flag is dropped.
    armed_ = false;
    return;
  }
  if (alwaysReady_) {
    lock.unlock();
    // onReady() takes mutex_, so the lock is released before calling it.
    onReady({});
    return;
  }
  if (!descriptor_) {
    std::error_code error;
    // Registers fd_ with the reactor; on failure error holds why and the source falls back to
    // always ready.
    auto descriptor = DispatchReactor::shared().acquireDescriptor(fd_, error);
    if (!descriptor) {
      // Not pollable: report it ready, so the handler meets the error on its own read or write.
      alwaysReady_ = true;
      lock.unlock();
      onReady(error);
      return;
    }
    descriptor_ = std::move(descriptor);
  }
  waitLocked();
}

void DispatchSource::waitLocked() {
  // asio re-arms the descriptor in epoll for every wait, so readiness that is already there when
  // the wait starts is reported: that is what makes the source level-triggered. The reactor takes
  // waits from any thread; the descriptor leaves it only once this source is cancelled, which
  // the lock held here orders after this wait.
  descriptor_->async_wait(
      kind_ == Kind::kRead ? asio::posix::stream_descriptor::wait_read
                           : asio::posix::stream_descriptor::wait_write,
      [self = shared_from_this()](const std::error_code& error) { self->onReady(error); });
}

void DispatchSource::onReady(const std::error_code& error) {
  std::lock_guard lock(mutex_);
  armed_ = false;
  if (cancelled_) return;
  // An aborted wait did not mean readiness; the source is not cancelled, so it simply waits again.
  if (error == asio::error::operation_aborted) {
    armLocked();
    return;
  }
  // The reactor cannot poll this descriptor, so later arms report it ready without waiting.
  if (error == asio::error::operation_not_supported) alwaysReady_ = true;
  // For read and write sources pending_ is overwritten, not added to: only the latest readiness
  // counts.
  pending_ = readinessData();
  if (suspendCount_ > 0) return;  // resume() waits again
  deliverLocked();
}

unsigned long DispatchSource::readinessData() const {
  if (kind_ == Kind::kRead) {
    struct stat st;
    if (alwaysReady_) {
      // For a file, the readable count is the size past the current offset: size 1000 at offset
      // 400 gives 600, and at the end it gives 0.
      off_t position = lseek(fd_, 0, SEEK_CUR);
      if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && position >= 0) {
        return st.st_size > position ? static_cast<unsigned long>(st.st_size - position) : 0;
      }
      // Not a regular file, or the offset or size could not be read: at least one unit is
      // reported.
      return 1;
    }
    // A listening socket has no byte count (the ioctl fails on it), so the common case of a
    // connected socket with bytes waiting costs one call.
    int readable = 0;
    if (ioctl(fd_, FIONREAD, &readable) == 0 && readable > 0) {
      return static_cast<unsigned long>(readable);
    }
    int listening = 0;
    socklen_t length = sizeof listening;
    // A listening socket with nothing readable reports 1 so the handler knows to accept.
    if (getsockopt(fd_, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening) {
      return 1;
    }
    return 0;
  }
  int capacity = 0;
  socklen_t length = sizeof capacity;
  // For a socket, free space is the send buffer minus the queued bytes: 16384 minus 4096 gives
  // 12288; a full buffer still reports 1.
  if (getsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &capacity, &length) == 0) {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0) queued = 0;
    return capacity > queued ? static_cast<unsigned long>(capacity - queued) : 1;
  }
  // For a pipe, the pipe capacity minus the bytes in it is used the same way.
  capacity = fcntl(fd_, F_GETPIPE_SZ);
  if (capacity > 0) {
    int queued = 0;
    if (ioctl(fd_, FIONREAD, &queued) != 0) queued = 0;
    return capacity > queued ? static_cast<unsigned long>(capacity - queued) : 1;
  }
  return 1;
}

void DispatchSource::scheduleTimerLocked() {
  // An infinite time comes from a FOREVER start or a one-shot timer that has fired; nothing is
  // scheduled.
  if (std::isinf(timerNext_)) return;
  timerId_ = DispatchReactor::shared().scheduleTimer(
      timerNext_,
      [self = shared_from_this(), generation = timerGeneration_] { self->onTimer(generation); });
}

void DispatchSource::onTimer(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (cancelled_ || generation != timerGeneration_) return;
  // The reactor timer has fired, so there is nothing left to cancel by id.
  timerId_ = 0;
  unsigned long fires = 1;
  if (timerInterval_ > 0) {
    TimeInterval now = Clock::shared().uptime();
    // Late callbacks count the intervals missed: next due 10.0, interval 1.0, now 12.5 gives
    // missed 2, fires 3, and the next time due is 13.0.
    TimeInterval missed = std::max(0.0, std::floor((now - timerNext_) / timerInterval_));
    fires += static_cast<unsigned long>(missed);
    timerNext_ += (missed + 1) * timerInterval_;
    scheduleTimerLocked();
  } else {
    // A one-shot timer is finished; infinity keeps a later resume from scheduling it again.
    timerNext_ = std::numeric_limits<TimeInterval>::infinity();
  }
  // Firings add up while a handler is in flight or the source is suspended; invoke() delivers them
  // together.
  pending_ += fires;
  deliverLocked();
}

void DispatchSource::deliverLocked() {
  // inFlight_ stays set until invoke() finishes, so a second submission never happens while one is
  // pending or running, even on a concurrent queue.
  if (inFlight_ || suspendCount_ > 0 || cancelled_) return;
  inFlight_ = true;
  queue_->async([self = shared_from_this()] { self->invoke(); });
}

void DispatchSource::invoke() {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Suspended or cancelled after submission: nothing runs, and pending_ is kept for delivery
    // after resume.
    if (cancelled_ || suspendCount_ > 0) {
      inFlight_ = false;
      maybeFinalizeLocked();
      return;
    }
    handler = handler_;
    // data() must be published before the handler runs so the handler reads this delivery's value;
    // timers then start counting afresh.
    data_.store(pending_);
    if (kind_ == Kind::kTimer) pending_ = 0;
  }
  // The handler runs without the lock, so it may call back into this source.
  if (handler && *handler) (*handler)();
  std::lock_guard lock(mutex_);
  inFlight_ = false;
  if (cancelled_) {
    maybeFinalizeLocked();
  } else if (kind_ == Kind::kTimer) {
    // Firings that came in during the run are delivered in another run.
    if (pending_ > 0) deliverLocked();
  } else {
    // Waiting again is what makes read and write sources level-triggered.
    armLocked();
  }
}

void DispatchSource::maybeFinalizeLocked() {
  // Finalization waits until no handler is in flight and the source is not suspended, and happens
  // only once.
  if (!cancelled_ || finalized_ || inFlight_ || suspendCount_ > 0) return;
  finalized_ = true;
  // The cancel handler is moved out under the lock, so it is submitted at most once.
  Handler cancelHandler = std::move(cancelHandler_);
  handler_.reset();
  // The descriptor leaves the reactor before the cancel handler may close it.
  asio::post(DispatchReactor::shared().io(), [self = shared_from_this(), cancelHandler] {
    std::shared_ptr<asio::posix::stream_descriptor> descriptor;
    {
      std::lock_guard lock(self->mutex_);
      // descriptor_ is taken under the lock, because waits may start from other threads under
      // mutex_.
      descriptor = std::move(self->descriptor_);
    }
    if (descriptor) DispatchReactor::shared().releaseDescriptor(self->fd_);
    if (cancelHandler && *cancelHandler) {
      // The cancel handler runs on the source's queue, only after the descriptor was released on
      // the reactor thread.
      self->queue_->async([cancelHandler] { (*cancelHandler)(); });
    }
  });
}

}  // namespace lumra
