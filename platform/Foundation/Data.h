#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

// A byte string (NSData / NSMutableData).
using Data = std::vector<std::uint8_t>;

// Seconds, as the platform counts durations (NSTimeInterval).
using TimeInterval = double;

inline Data DataFromString(std::string_view text) { return Data(text.begin(), text.end()); }
inline std::string StringFromData(const Data& data) {
  return std::string(data.begin(), data.end());
}

}  // namespace lumra
