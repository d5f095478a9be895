#pragma once

#include <sys/types.h>

#include <cstdint>

namespace lumra::test {

// The processor time, in clock ticks, that process `pid` and every process below it have used so
// far (a process's reaped children included); 0 when `pid` is gone. A program that starts slowly
// on a busy machine shows it works by this growing, even while it prints nothing yet.
std::uint64_t ProcessTreeCpuTicks(pid_t pid);

// Processor time, in whole seconds, that this process has used so far: the progress of work that
// runs behind a screen showing nothing of it (a large file parsed, a store written). Whole
// seconds, so that a wait that only polls, and threads waking now and then to find nothing to
// do, do not count as work.
std::uint64_t ProcessCpuSeconds();

}  // namespace lumra::test
