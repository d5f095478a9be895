#pragma once

#include <cstdint>

namespace lumra {

// Text encodings by the platform's CoreFoundation numbers (not the NSStringEncoding numbers).
using CFStringEncoding = std::uint32_t;

inline constexpr CFStringEncoding kCFStringEncodingISOLatin1 = 0x0201;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

}  // namespace lumra
