#pragma once

#include "platform/Foundation/NSPropertyListSerialization.h"

namespace lumra::fuzz {

// The property-list readers' bounds for fuzzing: a sixteenth of the default values and bytes.
// A few hundred bytes of shared containers expand to whatever the bounds let through, and under
// the default ones a single input builds a million values, seconds of work on a busy machine with
// the sanitizers; at these bounds every path, refusals included, is reached in a fraction of the
// fuzzer's time-out.
inline NSPropertyListReadLimits PlistFuzzLimits() {
  NSPropertyListReadLimits limits;
  limits.maxObjects /= 16;
  limits.maxExpandedBytes /= 16;
  return limits;
}

}  // namespace lumra::fuzz
