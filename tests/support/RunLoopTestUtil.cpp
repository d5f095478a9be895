#include "tests/support/RunLoopTestUtil.h"

#include <algorithm>
#include <chrono>

namespace lumra::test {

namespace {
// Re-checks of a predicate that no loop event announces.
constexpr TimeInterval kSlice = 0.005;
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

int runPendingWork(const std::string& mode) {
  std::shared_ptr<NSRunLoop> loop = NSRunLoop::mainRunLoop();
  int passes = 0;
  while (loop->runModeWithRealTimeout(mode, 0) == NSRunLoop::RunResult::kHandledSource) ++passes;
  return passes;
}

}  // namespace lumra::test
