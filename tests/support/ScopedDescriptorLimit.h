#pragma once

#include <sys/resource.h>

#include <algorithm>

namespace lumra::test {

// The process's descriptor limit as it was, put back when the object goes, whatever the test
// did to it in between (and however it ended).
class ScopedDescriptorLimit {
 public:
  ScopedDescriptorLimit() { getrlimit(RLIMIT_NOFILE, &saved_); }
  ~ScopedDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
  ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

  // Room for this many descriptors, as far as the hard limit allows.
  void raiseTo(rlim_t wanted) {
    rlimit limit = saved_;
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Lowers the soft limit; answers whether it took.
  bool lowerTo(rlim_t limit) {
    rlimit low = saved_;
    low.rlim_cur = limit;
    return setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  void restore() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

}  // namespace lumra::test
