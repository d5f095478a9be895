#pragma once

#include <zlib.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSStream.h"

// What the gzip compressor and decompressor share for their file-to-file work.
namespace lumra::ASIDataCoding {

// zlib counts in 32 bits; larger buffers are fed in slices of at most this.
inline constexpr std::size_t kMaxZlibCount = std::numeric_limits<uInt>::max();

// A code-11 error of the request domain with the given text and, when given, its cause.
Error FileError(std::string description, std::optional<Error> underlying = std::nullopt);

// Appends piece to out unless out would then hold more than bound bytes (false, out unchanged).
// Room grows geometrically but never past bound, so that what is allocated for a body stays
// within its bound however the pieces fall.
bool AppendWithin(Data& out, std::span<const std::uint8_t> piece, std::uint64_t bound);

// Creates an empty file at path, replacing any file there.
bool CreateEmptyFile(const std::string& path);

// Writes all of data; false as soon as the stream refuses.
bool WriteAll(NSOutputStream& stream, std::span<const std::uint8_t> data);

// The two open streams of a file-to-file run, and the error texts of its failures, worded with
// the run's operation ("Compression" or "Decompression").
struct FileRun {
  std::string operation;
  std::string sourcePath;
  std::string destinationPath;
  std::shared_ptr<NSInputStream> input;
  std::shared_ptr<NSOutputStream> output;

  Error readError() const;
  Error writeError() const;
  void close();
};

// Creates the destination (empty), checks that the source exists and opens both streams;
// nothing with the error set when any of that fails.
std::optional<FileRun> OpenFileRun(std::string_view operation, const std::string& sourcePath,
                                   const std::string& destinationPath, Error* error);

}  // namespace lumra::ASIDataCoding
