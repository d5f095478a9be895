#pragma once

#include <cstddef>

namespace lumra {

// A span of text or items: `length` units from `location` (NSRange). For text the units are
// UTF-16 code units, as the platform counts them.
struct NSRange {
  std::size_t location = 0;
  std::size_t length = 0;
  bool operator==(const NSRange&) const = default;
};

constexpr NSRange NSMakeRange(std::size_t location, std::size_t length) {
  return {location, length};
}

}  // namespace lumra
