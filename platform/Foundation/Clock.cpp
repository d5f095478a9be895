#include "platform/Foundation/Clock.h"

#include <atomic>
#include <chrono>
#include <map>
#include <vector>

#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

struct ClockState {
  std::mutex mutex;
  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  // clock's object, read without the mutex: every log line and time-out asks for the clock.
  std::atomic<Clock*> current{clock.get()};
  // Replaced clocks stay alive so that a reference handed out by shared() never dangles.
  std::vector<std::shared_ptr<Clock>> retired;
  std::map<int, std::function<void()>> observers;
  int nextToken = 1;
};

// Never destroyed: pool and run-loop threads still read the clock while the process exits.
ClockState& clockState() {
  static NoDestructor<ClockState> s;
  return *s;
}

}  // namespace

Clock& Clock::shared() { return *clockState().current.load(std::memory_order_acquire); }

void Clock::setShared(std::shared_ptr<Clock> clock) {
  {
    ClockState& s = clockState();
    std::lock_guard lock(s.mutex);
    s.retired.push_back(std::move(s.clock));
    s.clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
    s.current.store(s.clock.get(), std::memory_order_release);
  }
  notifyChanged();
}

int Clock::addChangeObserver(std::function<void()> observer) {
  ClockState& s = clockState();
  std::lock_guard lock(s.mutex);
  int token = s.nextToken++;
  s.observers.emplace(token, std::move(observer));
  return token;
}

void Clock::removeChangeObserver(int token) {
  ClockState& s = clockState();
  std::lock_guard lock(s.mutex);
  s.observers.erase(token);
}

void Clock::notifyChanged() {
  std::vector<std::function<void()>> observers;
  {
    ClockState& s = clockState();
    std::lock_guard lock(s.mutex);
    for (auto& [token, fn] : s.observers) observers.push_back(fn);
  }
  for (auto& fn : observers) fn();
}

TimeInterval SystemClock::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

TimeInterval SystemClock::uptime() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

TimeInterval VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

TimeInterval VirtualClock::uptime() const {
  std::lock_guard lock(mutex_);
  return uptime_;
}

void VirtualClock::advance(TimeInterval dt) {
  {
    std::lock_guard lock(mutex_);
    now_ += dt;
    uptime_ += dt;
  }
  Clock::notifyChanged();
}

}  // namespace lumra
