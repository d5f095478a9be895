#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"

struct z_stream_s;

namespace lumra {

// Gzips request bodies with zlib: in one piece, chunk by chunk as one gzip stream, or from file
// to file. One compressor serves one body on one thread; it has no lock.
//
// Every failure is an error of ASIHTTPRequestErrorDomain with code 11 (ASICompressionError).
class ASIDataCompressor {
 public:
  // The size of each read when compressing a file.
  static constexpr std::size_t kFileChunkSize = 262144;

  ASIDataCompressor();
  // Closes a ready stream.
  ~ASIDataCompressor();
  ASIDataCompressor(const ASIDataCompressor&) = delete;
  ASIDataCompressor& operator=(const ASIDataCompressor&) = delete;

  // A new compressor with its stream set up. When zlib cannot start, the compressor is returned
  // not ready and its first chunk fails with zlib's code.
  static std::unique_ptr<ASIDataCompressor> compressor();

  // Starts a gzip deflate stream (default level, 32 KiB window, memory level 8) unless one is
  // ready. nullopt on success, else the error of deflateErrorWithCode.
  std::optional<Error> setupStream();
  // Ends a ready stream; a zlib failure of that end is returned as an error.
  std::optional<Error> closeStream();
  // True from setupStream until closeStream.
  bool streamReady() const { return streamReady_; }

  // Compresses the next chunk of the stream; shouldFinish ends the gzip stream with this chunk.
  // Returns the bytes produced (possibly none yet, as zlib holds data back), or nullopt: with
  // *error set on a zlib failure, or with *error untouched for an empty chunk.
  std::optional<Data> compressBytes(const std::uint8_t* bytes, std::size_t length, Error* error,
                                    bool shouldFinish);

  // The gzip form of data, or nullopt (empty data gives nullopt without an error).
  static std::optional<Data> compressData(const Data& data, Error* error = nullptr);

  // Writes the gzip form of the file at sourcePath to destinationPath, replacing any file there.
  // An empty source gives an empty destination.
  static bool compressDataFromFile(const std::string& sourcePath,
                                   const std::string& destinationPath, Error* error = nullptr);

  // "Compression of data failed with code <code>".
  static Error deflateErrorWithCode(int code);

 private:
  std::unique_ptr<z_stream_s> zStream_;
  bool streamReady_ = false;
};

}  // namespace lumra
