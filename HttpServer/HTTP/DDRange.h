#pragma once

#include <cstdint>

namespace lumra {

// A byte range: location and length (end = location + length, exclusive).
struct DDRange {
  std::uint64_t location = 0;
  std::uint64_t length = 0;

  std::uint64_t end() const { return location + length; }
  friend bool operator==(const DDRange&, const DDRange&) = default;
};

inline DDRange DDMakeRange(std::uint64_t location, std::uint64_t length) {
  return DDRange{location, length};
}

// Empty (0, 0) when the ranges do not overlap.
inline DDRange DDIntersectionRange(const DDRange& a, const DDRange& b) {
  if (a.end() <= b.location || b.end() <= a.location) return DDRange{};
  std::uint64_t start = a.location > b.location ? a.location : b.location;
  std::uint64_t end = a.end() < b.end() ? a.end() : b.end();
  return DDRange{start, end - start};
}

// Orders by location, then by length: -1, 0 or 1.
inline int ddrangeCompare(const DDRange& a, const DDRange& b) {
  if (a.location != b.location) return a.location < b.location ? -1 : 1;
  if (a.length != b.length) return a.length < b.length ? -1 : 1;
  return 0;
}

}  // namespace lumra
