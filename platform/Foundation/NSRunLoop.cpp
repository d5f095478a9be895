/*
 * Runs each thread's event loop as a series of passes in runInternal. Each pass collects, under
 * mutex_, the fd sources, queued blocks and earliest timer for the mode, sleeps in ppoll on those
 * fds plus an eventfd waker, then dispatches ready sources, due timers and queued blocks in that
 * order. Other threads change the registrations under mutex_ and call wakeUp, which writes to the
 * waker; clock changes wake the loop through the same eventfd. activeModes_ is a stack so that
 * nested runs report and restore their mode.
 */
#include "platform/Foundation/NSRunLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/Foundation/RunLoopFdSource.h"

namespace lumra {

namespace {

// Infinity stands for "no deadline" for both the uptime deadline and the real wait; std::isinf
// tells the two cases apart.
constexpr TimeInterval kForever = std::numeric_limits<TimeInterval>::infinity();

bool contains(const std::vector<std::string>& modes, const std::string& mode) {
  return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

}  // namespace

// An eventfd that interrupts the loop's poll. Shared with the clock observer, which may still run
// for a moment after the loop is gone.
struct NSRunLoop::Waker {
  int fd;
  // Non-blocking so that drain never blocks when there is nothing to read.
  Waker() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  ~Waker() { close(fd); }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  // Adds 1 to the eventfd counter, which makes the fd readable for ppoll.
  void wake() const {
    std::uint64_t one = 1;
    // The counter only saturates after 2^64 - 2 wake-ups; a full counter still means "wake".
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
  }
  // One read returns the whole counter and resets it to zero, so many wake-ups collapse into one
  // pass; on an empty counter the read fails with EAGAIN, which is ignored.
  void drain() const {
    std::uint64_t value;
    [[maybe_unused]] ssize_t n = read(fd, &value, sizeof value);
  }
};

std::shared_ptr<NSRunLoop> NSRunLoop::currentRunLoop() {
  return NSThread::currentThread()->runLoop();
}

std::shared_ptr<NSRunLoop> NSRunLoop::mainRunLoop() { return NSThread::mainThread()->runLoop(); }

// The common set starts with only the default mode. The observer captures the waker, not this, so
// a late callback touches only the shared waker.
NSRunLoop::NSRunLoop(Token)
    : waker_(std::make_shared<Waker>()), commonModes_{NSDefaultRunLoopMode} {
  clockObserver_ = Clock::addChangeObserver([waker = waker_] { waker->wake(); });
}

NSRunLoop::~NSRunLoop() { Clock::removeChangeObserver(clockObserver_); }

void NSRunLoop::bindOwner(std::thread::id owner) { owner_.store(owner); }

// Converts the wall-clock limit into an uptime deadline: with now 1000, uptime 50 and a limit of
// 1010, the deadline is uptime 60. An infinite limit passes through unchanged.
NSRunLoop::RunResult NSRunLoop::runMode(const std::string& mode, Date limitDate) {
  TimeInterval deadline = limitDate.secondsSince1970;
  if (!std::isinf(deadline)) {
    Clock& clock = Clock::shared();
    deadline = clock.uptime() + (limitDate.secondsSince1970 - clock.now());
  }
  return runInternal(mode, deadline, kForever);
}

NSRunLoop::RunResult NSRunLoop::runModeWithRealTimeout(const std::string& mode,
                                                       TimeInterval maxRealWait) {
  // A negative wait is clamped to 0, which gives one pass that does not sleep.
  return runInternal(mode, kForever, std::max(0.0, maxRealWait));
}

void NSRunLoop::run() {
  // Both limits are infinite, so only kStopped ends the loop; each handled pass simply starts
  // another.
  while (runInternal(NSDefaultRunLoopMode, kForever, kForever) != RunResult::kStopped) {
  }
}

// The flag stays set until a pass consumes it, which is why a stop made while the loop is idle
// ends the next run at once.
void NSRunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
  }
  wakeUp();
}

std::string NSRunLoop::currentMode() const {
  std::lock_guard lock(mutex_);
  return activeModes_.empty() ? std::string() : activeModes_.back();
}

void NSRunLoop::performBlock(std::function<void()> block) {
  performInModes({NSRunLoopCommonModes}, std::move(block));
}

void NSRunLoop::performInModes(std::vector<std::string> modes, std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    performs_.push_back({std::move(block), std::move(modes)});
  }
  wakeUp();
}

void NSRunLoop::addTimer(const std::shared_ptr<NSTimer>& timer, const std::string& mode) {
  if (!timer || !timer->isValid()) return;
  // attach fails when the timer is already tied to a different loop; it is checked before the lock
  // is taken.
  if (!timer->attach(shared_from_this())) {
    throw std::logic_error("NSRunLoop::addTimer: the timer is scheduled on another run loop");
  }
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(timers_.begin(), timers_.end(),
                           [&](const TimerEntry& e) { return e.timer == timer; });
    // Adding a timer or source again only appends the new mode, so one entry can serve several
    // modes.
    if (it == timers_.end()) {
      timers_.push_back({timer, {mode}});
    } else if (!contains(it->modes, mode)) {
      it->modes.push_back(mode);
    }
  }
  wakeUp();
}

void NSRunLoop::addFdSource(const std::shared_ptr<RunLoopFdSource>& source,
                            const std::string& mode) {
  if (!source || !source->isValid()) return;
  source->noteLoop(shared_from_this());
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(sources_.begin(), sources_.end(),
                           [&](const SourceEntry& e) { return e.source == source; });
    if (it == sources_.end()) {
      sources_.push_back({source, {mode}});
    } else if (!contains(it->modes, mode)) {
      it->modes.push_back(mode);
    }
  }
  wakeUp();
}

void NSRunLoop::removeFdSource(const std::shared_ptr<RunLoopFdSource>& source,
                               const std::string& mode) {
  // Released after unlocking: the last reference may take a callback with it, and whatever that
  // callback owns may post back to this loop as it goes.
  std::shared_ptr<RunLoopFdSource> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(sources_.begin(), sources_.end(),
                           [&](const SourceEntry& e) { return e.source == source; });
    if (it == sources_.end()) return;
    std::erase(it->modes, mode);
    // The entry is dropped only when its last mode is removed.
    if (it->modes.empty()) {
      removed = std::move(it->source);
      sources_.erase(it);
    }
  }
  wakeUp();
}

void NSRunLoop::addCommonMode(const std::string& mode) {
  {
    std::lock_guard lock(mutex_);
    commonModes_.insert(mode);
  }
  wakeUp();
}

void NSRunLoop::wakeUp() {
  // The owning thread is not asleep in the loop while it runs this, and every pass looks at the
  // stop flag, performs, timers and sources before it sleeps: only other threads need to wake it.
  if (owner_.load() == std::this_thread::get_id()) return;
  waker_->wake();
}

// Example: after addCommonMode("Tracking"), an entry registered for NSRunLoopCommonModes matches a
// run in "Tracking". It reads commonModes_, so every caller holds mutex_.
bool NSRunLoop::modeMatches(const std::vector<std::string>& modes, const std::string& mode) const {
  for (const std::string& m : modes) {
    if (m == mode) return true;
    if (m == NSRunLoopCommonModes && commonModes_.count(mode)) return true;
  }
  return false;
}

bool NSRunLoop::consumeStop() {
  std::lock_guard lock(mutex_);
  // Reads and clears the flag under the lock, so one stop ends exactly one run.
  return std::exchange(stopRequested_, false);
}

void NSRunLoop::forgetTimer(const NSTimer* timer) {
  std::lock_guard lock(mutex_);
  // Matches by raw pointer, so the caller needs no shared_ptr to the timer.
  std::erase_if(timers_, [&](const TimerEntry& e) { return e.timer.get() == timer; });
}

NSRunLoop::RunResult NSRunLoop::runInternal(const std::string& mode, TimeInterval deadlineUptime,
                                            TimeInterval maxRealWait) {
  if (owner_.load() != std::this_thread::get_id()) {
    throw std::logic_error("NSRunLoop: run from a thread that does not own the loop");
  }
  using SteadyClock = std::chrono::steady_clock;
  std::optional<SteadyClock::time_point> realDeadline;
  if (!std::isinf(maxRealWait)) {
    realDeadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                            std::chrono::duration<double>(maxRealWait));
  }

  // Keeps the loop alive even if a callback drops the last outside reference to it.
  auto self = shared_from_this();
  {
    std::lock_guard lock(mutex_);
    activeModes_.push_back(mode);
  }
  // Pops the mode even when a callback throws, so nested runs restore the outer mode.
  struct PopMode {
    NSRunLoop* loop;
    ~PopMode() {
      std::lock_guard lock(loop->mutex_);
      loop->activeModes_.pop_back();
    }
  } popMode{this};

  for (;;) {
    if (consumeStop()) return RunResult::kStopped;

    // Slot 0 is always the waker, which is why source i in fds pairs with watched[i - 1].
    std::vector<pollfd> fds{{waker_->fd, POLLIN, 0}};
    std::vector<std::shared_ptr<RunLoopFdSource>> watched;
    bool blockQueued = false;
    TimeInterval nextTimer = kForever;
    {
      std::lock_guard lock(mutex_);
      // Invalid sources and timers are pruned at the start of each pass.
      std::erase_if(sources_, [](const SourceEntry& e) { return !e.source->isValid(); });
      for (const SourceEntry& e : sources_) {
        if (!modeMatches(e.modes, mode)) continue;
        unsigned mask = e.source->eventMask();
        // A source asking for no events is left out of the poll set for this pass.
        if (!mask) continue;
        short events = 0;
        if (mask & RunLoopFdSource::kEventRead) events |= POLLIN;
        if (mask & RunLoopFdSource::kEventWrite) events |= POLLOUT;
        fds.push_back({e.source->fd(), events, 0});
        watched.push_back(e.source);
      }
      blockQueued = std::any_of(performs_.begin(), performs_.end(),
                                [&](const PerformEntry& p) { return modeMatches(p.modes, mode); });
      std::erase_if(timers_, [](const TimerEntry& e) { return !e.timer->isValid(); });
      for (const TimerEntry& e : timers_) {
        if (modeMatches(e.modes, mode)) nextTimer = std::min(nextTimer, e.timer->fireUptime());
      }
    }

    // How long to sleep: not at all when work is ready; on a virtual clock only until woken,
    // since its time moves only through Clock::notifyChanged, which wakes us.
    Clock& clock = Clock::shared();
    TimeInterval now = clock.uptime();
    std::optional<TimeInterval> wait;
    // Ready work, a due timer or a passed deadline means a non-blocking poll.
    if (blockQueued || nextTimer <= now || deadlineUptime <= now) {
      wait = 0.0;
    } else {
      TimeInterval until = std::min(nextTimer, deadlineUptime);
      // On a virtual clock, or with no finite deadline, wait stays empty and ppoll blocks until a
      // wake-up, unless a real deadline caps it below.
      if (!clock.isVirtual() && !std::isinf(until)) wait = until - now;
      if (realDeadline) {
        TimeInterval realLeft =
            std::chrono::duration<double>(*realDeadline - SteadyClock::now()).count();
        wait = std::max(0.0, wait ? std::min(*wait, realLeft) : realLeft);
      }
    }
    timespec ts{};
    if (wait) {
      // Example: a wait of 1.25 s gives 1 s and 250000000 ns. With 0.9999999999 s, the nanoseconds
      // round up to 1e9 and are carried into the seconds.
      TimeInterval whole = std::floor(*wait);
      ts.tv_sec = static_cast<time_t>(whole);
      // Round up so that a wait never ends just before its deadline and spins once more.
      ts.tv_nsec = static_cast<long>(std::ceil((*wait - whole) * 1e9));
      if (ts.tv_nsec >= 1'000'000'000) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1'000'000'000;
      }
    }
    int ready = ppoll(fds.data(), fds.size(), wait ? &ts : nullptr, nullptr);
    // EINTR is treated as an empty pass: the loop re-checks its deadlines and polls again.
    if (ready < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "NSRunLoop: ppoll");
    }
    if (fds[0].revents) waker_->drain();

    bool handled = false;
    for (std::size_t i = 1; ready > 0 && i < fds.size(); ++i) {
      short revents = fds[i].revents;
      if (!revents) continue;
      const std::shared_ptr<RunLoopFdSource>& source = watched[i - 1];
      // POLLNVAL means the fd is no longer open; the source is invalidated and pruned on the next
      // pass.
      if (revents & POLLNVAL) {
        source->invalidate();
        continue;
      }
      unsigned mask = source->eventMask();
      unsigned events = 0;
      if (revents & POLLIN) events |= RunLoopFdSource::kEventRead;
      if (revents & POLLOUT) events |= RunLoopFdSource::kEventWrite;
      // An error or hang-up is reported as every event the source asked for, so its callback finds
      // the failure when it reads or writes.
      if (revents & (POLLERR | POLLHUP)) events |= mask;
      events &= mask;
      if (!events) continue;
      {
        // An earlier callback of this pass may have taken the source out of this mode.
        std::lock_guard lock(mutex_);
        auto it = std::find_if(sources_.begin(), sources_.end(),
                               [&](const SourceEntry& e) { return e.source == source; });
        if (it == sources_.end() || !modeMatches(it->modes, mode)) continue;
      }
      // The callback is held by shared_ptr, so it outlives a removal of the source made during the
      // call.
      std::shared_ptr<RunLoopFdSource::Callback> callback = source->callback();
      if (!callback || !source->isValid()) continue;
      (*callback)(events);
      handled = true;
    }
    handled |= fireTimers(mode);
    handled |= runPerforms(mode);

    // Checked after dispatch, so a stop() made inside a callback ends this run rather than the
    // next.
    if (consumeStop()) return RunResult::kStopped;
    if (handled) return RunResult::kHandledSource;
    // A timeout is reported only for a pass that handled nothing.
    if (Clock::shared().uptime() >= deadlineUptime) return RunResult::kTimedOut;
    if (realDeadline && SteadyClock::now() >= *realDeadline) return RunResult::kTimedOut;
  }
}

std::optional<TimeInterval> NSRunLoop::nextTimerUptime(const std::string& mode) const {
  std::lock_guard lock(mutex_);
  std::optional<TimeInterval> next;
  for (const TimerEntry& e : timers_) {
    if (!e.timer->isValid() || !modeMatches(e.modes, mode)) continue;
    TimeInterval at = e.timer->fireUptime();
    if (!next || at < *next) next = at;
  }
  return next;
}

// Due timers are snapshotted under the lock and fired outside it, so their blocks may add or
// remove timers. The stable sort fires the earliest due first and keeps registration order among
// ties: with now 6, a timer due at 3 fires before one due at 5.
bool NSRunLoop::fireTimers(const std::string& mode) {
  TimeInterval now = Clock::shared().uptime();
  std::vector<std::pair<TimeInterval, std::shared_ptr<NSTimer>>> due;
  {
    std::lock_guard lock(mutex_);
    for (const TimerEntry& e : timers_) {
      if (!e.timer->isValid() || !modeMatches(e.modes, mode)) continue;
      TimeInterval at = e.timer->fireUptime();
      if (at <= now) due.emplace_back(at, e.timer);
    }
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  bool fired = false;
  for (auto& [at, timer] : due) {
    std::shared_ptr<NSTimer::Block> block = timer->prepareFire(now);
    // When prepareFire gives no block, the timer is skipped and does not count as fired.
    if (!block) continue;
    (*block)(*timer);
    fired = true;
    // A one-shot timer is invalidated after its block, so the next pass prunes it.
    if (!timer->repeats()) timer->invalidate();
  }
  return fired;
}

// Only blocks queued before the split run in this pass; any block they post goes to performs_ and
// runs on a later pass.
bool NSRunLoop::runPerforms(const std::string& mode) {
  {
    // Most passes find nothing for this mode: leave the queue alone then, since splitting it
    // moves every block (an empty deque even allocates).
    std::lock_guard lock(mutex_);
    if (std::none_of(performs_.begin(), performs_.end(),
                     [&](const PerformEntry& p) { return modeMatches(p.modes, mode); })) {
      return false;
    }
  }
  std::deque<PerformEntry> batch;
  {
    std::lock_guard lock(mutex_);
    std::deque<PerformEntry> rest;
    // The split keeps FIFO order in both the batch and the rest.
    for (PerformEntry& p : performs_) {
      (modeMatches(p.modes, mode) ? batch : rest).push_back(std::move(p));
    }
    performs_.swap(rest);
  }
  bool ran = !batch.empty();
  while (!batch.empty()) {
    std::function<void()> block = std::move(batch.front().block);
    batch.pop_front();
    try {
      block();
    } catch (...) {
      // Blocks of this pass that did not run yet keep their place at the head of the queue.
      std::lock_guard lock(mutex_);
      // The exception still leaves the run, but the remaining blocks run on a later pass before
      // anything queued after them.
      performs_.insert(performs_.begin(), std::make_move_iterator(batch.begin()),
                       std::make_move_iterator(batch.end()));
      throw;
    }
  }
  return ran;
}

}  // namespace lumra
