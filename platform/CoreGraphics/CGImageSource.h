#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/CoreGraphics/CGImage.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"

namespace lumra {

inline constexpr const char* kCGImageErrorDomain = "CGImageErrorDomain";

enum class CGImageErrorCode : long {
  UnknownFormat = 1,  // not a JPEG, PNG or GIF
  TooLarge = 2,       // dimensions or size beyond the image limits
  Corrupt = 3,        // damaged or truncated data
};

enum class CGImageSourceType { JPEG, PNG, GIF };

// An encoded picture (JPEG, PNG or the first frame of a GIF), its format and size read from its
// header, decoded on request. Orientation tags (EXIF) are not applied: pixels come out as stored.
// Immutable after creation, so one source may be decoded from several threads at once.
class CGImageSource {
 public:
  // Encoded files larger than this are refused without being parsed.
  static constexpr std::size_t kMaxEncodedBytes = std::size_t{256} * 1024 * 1024;

  // Reads the header of data. nullptr (with the error) for an unknown format, a damaged header or
  // a size outside the image limits; the picture data itself is checked when decoded.
  static std::shared_ptr<const CGImageSource> createWithData(Data data, Error* error = nullptr);

  CGImageSourceType type() const { return type_; }
  // The stored size in pixels.
  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  const Data& data() const { return data_; }

  // The whole picture at its stored size; nullptr (with the error) when the data is damaged or
  // truncated.
  CGImageRef createImage(Error* error = nullptr) const;
  // The picture at the smallest size the decoder can produce cheaply that is still at least
  // minWidth by minHeight pixels (or the stored size when that is smaller): a JPEG decodes at a
  // reduced scale of n/8, which is several times faster for a small result; a PNG at least twice
  // the size is reduced by a whole factor as its rows are read, never held whole; a GIF decodes
  // whole.
  CGImageRef createImageAtLeast(std::size_t minWidth, std::size_t minHeight,
                                Error* error = nullptr) const;

  CGImageSource(CGImageSourceType type, std::size_t width, std::size_t height, Data data)
      : type_(type), width_(width), height_(height), data_(std::move(data)) {}

 private:
  CGImageSourceType type_;
  std::size_t width_;
  std::size_t height_;
  Data data_;
};

}  // namespace lumra
