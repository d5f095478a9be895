#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Foundation/Data.h"

namespace lumra {

// The framing of one HTTP/1.x response body as a pure state machine: it is fed the bytes that
// follow the header and gives the entity bytes (chunked coding removed, Content-Encoding left
// alone), and says when the body is complete. It does no I/O, so the read stream asks it what
// the bytes mean and when the connection may carry the next exchange.
class HTTPBodyDecoder {
 public:
  enum class Framing {
    kNone,        // no body at all (HEAD, 1xx, 204, 304, Content-Length 0)
    kLength,      // exactly Content-Length bytes
    kChunked,     // Transfer-Encoding: chunked
    kUntilClose,  // everything up to the peer's close
  };
  enum class Status { kNeedMore, kComplete, kError };

  // Bounds on what a peer may send around the chunk data: a longer chunk-size line (extensions
  // included) or longer trailers fail the body.
  static constexpr std::size_t kMaxChunkLineLength = 4096;
  static constexpr std::size_t kMaxTrailerBytes = 64 * 1024;

  static HTTPBodyDecoder none() { return HTTPBodyDecoder(Framing::kNone, 0); }
  static HTTPBodyDecoder length(std::uint64_t contentLength);
  static HTTPBodyDecoder chunked() { return HTTPBodyDecoder(Framing::kChunked, 0); }
  static HTTPBodyDecoder untilClose() { return HTTPBodyDecoder(Framing::kUntilClose, 0); }

  // The framing of a response to a request of the given method, by RFC 9112 section 6.3: no
  // body for HEAD and for 1xx, 204 and 304; chunked when it is the last transfer coding; other
  // transfer codings are read to the close; then Content-Length (strict decimal; repeated equal
  // values allowed); else to the close. nullopt when Content-Length is malformed or its values
  // differ, which makes the message unreadable.
  static std::optional<HTTPBodyDecoder> forResponse(
      std::string_view requestMethod, int statusCode,
      const std::optional<std::string>& transferEncoding,
      const std::optional<std::string>& contentLength);
  // Strict decimal: digits only, no sign or base prefix, no overflow; nullopt otherwise.
  static std::optional<std::uint64_t> parseContentLength(std::string_view text);

  // Decodes as much of input as belongs to this body, appending entity bytes to out. Returns how
  // many input bytes were used: bytes after the end of the body are left unused (they belong to
  // no one on a kept-alive connection). Nothing is used once complete or failed.
  std::size_t decode(std::span<const std::uint8_t> input, Data& out);
  // The peer closed the connection: completes a body read to the close; any other body that is
  // not complete yet fails.
  void finishAtEOF();

  Status status() const { return status_; }
  bool isComplete() const { return status_ == Status::kComplete; }
  bool failed() const { return status_ == Status::kError; }
  Framing framing() const { return framing_; }
  // True when the end of the body is known without closing the connection, so the connection may
  // carry another exchange once the body is complete.
  bool isSelfDelimited() const { return framing_ != Framing::kUntilClose; }

 private:
  enum class ChunkState { kSizeLine, kData, kDataEnd, kTrailers };

  HTTPBodyDecoder(Framing framing, std::uint64_t remaining);
  std::size_t decodeChunked(std::span<const std::uint8_t> input, Data& out);
  bool parseChunkSizeLine();
  void fail() { status_ = Status::kError; }

  Framing framing_;
  Status status_ = Status::kNeedMore;
  // Bytes of entity data still expected: of the body (kLength) or of the current chunk.
  std::uint64_t remaining_ = 0;
  ChunkState chunkState_ = ChunkState::kSizeLine;
  // The chunk-size line or trailer line being collected, and the trailer bytes seen so far.
  std::string line_;
  std::size_t trailerBytes_ = 0;
};

}  // namespace lumra
