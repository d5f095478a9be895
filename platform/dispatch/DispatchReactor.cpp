#include "platform/dispatch/DispatchReactor.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

DispatchReactor& DispatchReactor::shared() {
  static NoDestructor<DispatchReactor> reactor;
  return *reactor;
}

DispatchReactor::DispatchReactor() : guard_(asio::make_work_guard(io_)), wake_(io_) {
  // A virtual clock moves only through notifyChanged; a swapped clock changes every deadline.
  Clock::addChangeObserver([this] { asio::post(io_, [this] { runDueTimers(); }); });
  std::thread([this] { io_.run(); }).detach();
}

std::uint64_t DispatchReactor::scheduleTimer(TimeInterval deadlineUptime,
                                             std::function<void()> fire) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = nextTimerId_++;
    timers_.emplace(std::make_pair(deadlineUptime, id), std::move(fire));
    deadlines_.emplace(id, deadlineUptime);
  }
  asio::post(io_, [this] { runDueTimers(); });
  return id;
}

void DispatchReactor::cancelTimer(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = deadlines_.find(id);
  if (it == deadlines_.end()) return;
  timers_.erase(std::make_pair(it->second, id));
  deadlines_.erase(it);
}

std::size_t DispatchReactor::pendingTimers() {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

void DispatchReactor::runDueTimers() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    // Read under the lock: a timer added meanwhile may count on a clock installed meanwhile (a
    // test's virtual one at uptime 0), and a time read earlier from the clock before it would
    // fire that timer at once.
    const TimeInterval now = Clock::shared().uptime();
    while (!timers_.empty() && timers_.begin()->first.first <= now) {
      auto node = timers_.extract(timers_.begin());
      deadlines_.erase(node.key().second);
      due.push_back(std::move(node.mapped()));
    }
  }
  for (auto& fire : due) fire();
  rearm();
}

void DispatchReactor::rearm() {
  TimeInterval earliest;
  {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) {
      wake_.cancel();
      return;
    }
    earliest = timers_.begin()->first.first;
  }
  Clock& clock = Clock::shared();
  if (clock.isVirtual()) {
    wake_.cancel();
    return;
  }
  TimeInterval delay = std::max(0.0, earliest - clock.uptime());
  wake_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(delay)));
  wake_.async_wait([this](const asio::error_code& error) {
    if (!error) runDueTimers();
  });
}

std::shared_ptr<asio::posix::stream_descriptor> DispatchReactor::acquireDescriptor(
    int fd, asio::error_code& error) {
  auto it = descriptors_.find(fd);
  if (it != descriptors_.end()) {
    ++it->second.users;
    return it->second.descriptor;
  }
  auto descriptor = std::make_shared<asio::posix::stream_descriptor>(io_);
  descriptor->assign(fd, error);
  if (error) return nullptr;
  descriptors_.emplace(fd, Descriptor{descriptor, 1});
  return descriptor;
}

void DispatchReactor::reserveDescriptors(std::size_t count) {
  // Room beyond what the process may have open at once would never be used.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    count = std::min<std::size_t>(count, limit.rlim_cur);
  }
  asio::post(io_, [this, count] {
    if (count <= reserved_) return;
    // One descriptor serves for all: epoll refuses /dev/null, which asio accepts as a descriptor
    // that never blocks, so no descriptor of the process's limit is taken for each.
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<asio::posix::stream_descriptor> held;
    held.reserve(count - reserved_);
    for (std::size_t i = reserved_; i < count; ++i) {
      asio::error_code error;
      held.emplace_back(io_).assign(fd, error);
      if (error) {
        held.pop_back();
        break;
      }
    }
    reserved_ += held.size();
    for (auto& descriptor : held) descriptor.release();
    ::close(fd);
  });
}

void DispatchReactor::releaseDescriptor(int fd) {
  auto it = descriptors_.find(fd);
  if (it == descriptors_.end()) return;
  if (--it->second.users > 0) return;
  asio::error_code ignored;
  it->second.descriptor->cancel(ignored);
  it->second.descriptor->release();
  descriptors_.erase(it);
}

}  // namespace lumra
