#pragma once

#include <cstddef>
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

// The bytes as lower-case hexadecimal text, two digits per byte.
inline std::string LowerHex(const void* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  std::string hex(length * 2, '0');
  for (std::size_t i = 0; i < length; ++i) {
    hex[2 * i] = kDigits[in[i] >> 4];
    hex[2 * i + 1] = kDigits[in[i] & 0x0f];
  }
  return hex;
}
inline std::string LowerHex(const Data& bytes) { return LowerHex(bytes.data(), bytes.size()); }

}  // namespace lumra
