#include "tests/support/RunLoopTestUtil.h"

#include <algorithm>
#include <chrono>

namespace lumra::test {

namespace {
// Re-checks of a predicate that no loop event announces.
constexpr TimeInterval kSlice = 0.005;
// How often a progressing wait reads the progress.
constexpr TimeInterval kProgressLook = 0.1;
}  // namespace

bool runUntil(const std::function<bool()>& predicate, TimeInterval timeout,
              const std::string& mode) {
  using SteadyClock = std::chrono::steady_clock;
  auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                           std::chrono::duration<double>(timeout));
  std::shared_ptr<NSRunLoop> loop = NSRunLoop::mainRunLoop();
  while (!predicate()) {
    TimeInterval left = std::chrono::duration<double>(deadline - SteadyClock::now()).count();
    if (left <= 0) return predicate();
    loop->runModeWithRealTimeout(mode, std::min(left, kSlice));
  }
  return true;
}

bool runUntilProgressing(const std::function<bool()>& predicate,
                         const std::function<std::string()>& progress, TimeInterval stall,
                         TimeInterval bound) {
  using SteadyClock = std::chrono::steady_clock;
  std::string last = progress();
  auto lastMove = SteadyClock::now();
  auto lastLook = lastMove;
  return runUntil(
             [&] {
               if (predicate()) return true;
               const auto now = SteadyClock::now();
               // Progress may be costly to read (files, /proc): a look now and then is enough
               // to tell a stall of many seconds.
               if (std::chrono::duration<double>(now - lastLook).count() < kProgressLook) {
                 return false;
               }
               lastLook = now;
               if (std::string seen = progress(); seen != last) {
                 last = std::move(seen);
                 lastMove = now;
               }
               return std::chrono::duration<double>(now - lastMove).count() > stall;
             },
             bound) &&
         predicate();
}

int runPendingWork(const std::string& mode) {
  std::shared_ptr<NSRunLoop> loop = NSRunLoop::mainRunLoop();
  int passes = 0;
  while (loop->runModeWithRealTimeout(mode, 0) == NSRunLoop::RunResult::kHandledSource) ++passes;
  return passes;
}

}  // namespace lumra::test
