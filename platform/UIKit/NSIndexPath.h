#pragma once

#include <compare>

namespace lumra {

// A row in a sectioned list (NSIndexPath as table views use it).
struct NSIndexPath {
  long section = 0;
  long row = 0;
  auto operator<=>(const NSIndexPath&) const = default;

  static constexpr NSIndexPath indexPathForRowInSection(long row, long section) {
    return {section, row};
  }
};

}  // namespace lumra
