#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/Foundation/Data.h"

namespace lumra {

// zlib helpers for the bodies the devservice sends and receives.
class DevCompression {
 public:
  enum class Format { kGzip, kZlib };

  // The data deflated in one gzip member (Content-Encoding: gzip) or zlib stream ("deflate").
  static Data compress(std::span<const std::uint8_t> data, Format format = Format::kGzip);
  // Inflates a gzip or zlib stream (told apart by its header). nullopt when the data is corrupt,
  // truncated, followed by stray bytes, or inflates to more than limit bytes.
  static std::optional<Data> inflate(std::span<const std::uint8_t> data, std::size_t limit);
};

}  // namespace lumra
