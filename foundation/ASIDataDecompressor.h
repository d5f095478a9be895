#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"

struct z_stream_s;

namespace lumra {

// Inflates gzip or zlib response bodies (the header decides): in one piece, chunk by chunk as
// they arrive, or from file to file. One decompressor serves one body on one thread; it has no
// lock.
//
// Every failure is an error of ASIHTTPRequestErrorDomain with code 11 (ASICompressionError).
class ASIDataDecompressor {
 public:
  // The size of each read when inflating a file.
  static constexpr std::size_t kFileChunkSize = 262144;

  // The most bytes one inflated piece holds, however far a body inflates: a small body that
  // inflates to gigabytes is handed on in pieces of this size, never in one.
  static constexpr std::size_t kMaxInflatedPiece = 262144;

  // The shortest gzip stream (header and trailer around an empty body), and the most that
  // deflate inflates one byte to.
  static constexpr std::size_t kMinGzipLength = 18;
  static constexpr std::uint64_t kMaxDeflateRatio = 1032;

  // Receives inflated bytes piece by piece; answering false stops the inflation (the receiver
  // keeps its own reason).
  using PieceSink = std::function<bool(std::span<const std::uint8_t> piece)>;

  ASIDataDecompressor();
  // Closes a ready stream.
  ~ASIDataDecompressor();
  ASIDataDecompressor(const ASIDataDecompressor&) = delete;
  ASIDataDecompressor& operator=(const ASIDataDecompressor&) = delete;

  // A new decompressor with its stream set up. When zlib cannot start, the decompressor is
  // returned not ready and its first chunk fails with zlib's code.
  static std::unique_ptr<ASIDataDecompressor> decompressor();

  // Starts an inflate stream with a 32 KiB window that accepts a gzip or a zlib header, unless
  // one is ready. nullopt on success, else the error of inflateErrorWithCode.
  std::optional<Error> setupStream();
  // Ends a ready stream; a zlib failure of that end is returned as an error.
  std::optional<Error> closeStream();
  // True from setupStream until closeStream.
  bool streamReady() const { return streamReady_; }
  // True once the compressed stream has been read to its end, trailer included. A body that
  // stops before that is truncated.
  bool streamEnded() const { return streamEnded_; }

  // Inflates the next chunk of the stream. Returns the bytes produced, or nullopt: with *error
  // set on a zlib failure (corrupt data), or with *error untouched for an empty chunk. Bytes
  // after the end of the compressed stream are ignored.
  std::optional<Data> uncompressBytes(const std::uint8_t* bytes, std::size_t length, Error* error);

  // Inflates the next chunk of the stream and hands the output to sink in pieces of at most
  // kMaxInflatedPiece bytes. False with *error set on a zlib failure, or with *error untouched
  // when the sink stopped. Bytes after the end of the compressed stream are ignored.
  bool uncompressBytesInPieces(const std::uint8_t* bytes, std::size_t length, const PieceSink& sink,
                               Error* error);

  // The inflated form of a whole compressed body, or nullopt (empty data gives nullopt without
  // an error). A body that ends before its compressed stream does fails with zlib's Z_BUF_ERROR.
  // More than maxLength inflated bytes fail with inflatedBodyTooLargeError, without inflating
  // further. What is allocated for the result never passes maxLength, and a gzip body whose
  // trailer tells its length is inflated into room of that length made once.
  static std::optional<Data> uncompressData(
      const Data& data, Error* error = nullptr,
      std::uint64_t maxLength = std::numeric_limits<std::uint64_t>::max());

  // Writes the inflated form of the file at sourcePath to destinationPath, replacing any file
  // there. An empty source gives an empty destination; a source that ends before its
  // compressed stream does fails with zlib's Z_BUF_ERROR. More than maxLength inflated bytes
  // fail with inflatedBodyTooLargeError, without inflating further.
  static bool uncompressDataFromFile(
      const std::string& sourcePath, const std::string& destinationPath, Error* error = nullptr,
      std::uint64_t maxLength = std::numeric_limits<std::uint64_t>::max());

  // The most bytes a gzip or zlib stream of inflatedLength bytes comes to: the compressed form
  // of a body within a bound is bounded by this of the bound.
  static std::uint64_t maxCompressedLength(std::uint64_t inflatedLength);

  // "Decompression of data failed with code <code>".
  static Error inflateErrorWithCode(int code);
  // The error of a compressed stream that stops before its end and trailer (zlib's
  // Z_BUF_ERROR): "Decompression of data failed with code -5".
  static Error truncatedStreamError();
  // "The inflated body is larger than the limit of <limit> bytes" (code 11, the limit under
  // ASIBodyLimitKey).
  static Error inflatedBodyTooLargeError(std::uint64_t limit);
  // "The body is larger than the limit of <limit> bytes" (likewise): a body past its bound as
  // it arrives.
  static Error bodyTooLargeError(std::uint64_t limit);

 private:
  std::unique_ptr<z_stream_s> zStream_;
  std::unique_ptr<std::uint8_t[]> piece_;
  bool streamReady_ = false;
  bool streamEnded_ = false;
};

}  // namespace lumra
