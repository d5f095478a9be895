#pragma once

#include <zlib.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSStream.h"

// What the gzip compressor and decompressor share for their file-to-file work.
namespace lumra::ASIDataCoding {

// zlib counts in 32 bits; larger buffers are fed in slices of at most this.
inline constexpr std::size_t kMaxZlibCount = std::numeric_limits<uInt>::max();

// A code-11 error of the request domain with the given text and, when given, its cause.
Error FileError(std::string description, std::optional<Error> underlying = std::nullopt);

// Creates an empty file at path, replacing any file there.
bool CreateEmptyFile(const std::string& path);

// Writes all of data; false as soon as the stream refuses.
bool WriteAll(NSOutputStream& stream, const Data& data);

}  // namespace lumra::ASIDataCoding
