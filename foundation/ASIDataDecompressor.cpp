/*
 * Inflates gzip or zlib bodies through one zlib stream per object. uncompressBytesInPieces is the
 * core: it feeds input in slices that zlib's 32-bit counts can take, and hands output through a
 * single reused piece buffer to a sink. uncompressBytes, uncompressData and uncompressDataFromFile
 * are sinks over it that gather output into memory, gather it under a bound, or write it to a file
 * under a bound. setupStream must run before a chunk is inflated, and closeStream ends the stream.
 * streamEnded_ records whether the trailer was reached, which the whole-body paths use to tell a
 * complete body from a truncated one.
 */
#include "foundation/ASIDataDecompressor.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "foundation/ASIDataCodingSupport.h"
#include "foundation/ASIHTTPRequestErrorDomain.h"
#include "platform/Foundation/NSStream.h"

namespace lumra {

using ASIDataCoding::AppendWithin;
using ASIDataCoding::kMaxZlibCount;
using ASIDataCoding::WriteAll;

// The z_stream lives on the heap so the header needs only its forward declaration; zlib has not
// started on it until setupStream.
ASIDataDecompressor::ASIDataDecompressor() : zStream_(std::make_unique<z_stream>()) {}

ASIDataDecompressor::~ASIDataDecompressor() { closeStream(); }

std::unique_ptr<ASIDataDecompressor> ASIDataDecompressor::decompressor() {
  auto decompressor = std::make_unique<ASIDataDecompressor>();
  // The result of setupStream is dropped: a decompressor that could not start comes back with
  // streamReady() false.
  decompressor->setupStream();
  return decompressor;
}

std::optional<Error> ASIDataDecompressor::setupStream() {
  if (streamReady_) return std::nullopt;
  *zStream_ = z_stream{};
  // The z_stream was just value-initialised, so zlib uses its default allocator; clearing
  // streamEnded_ keeps a restarted stream from counting as finished.
  streamEnded_ = false;
  // Window bits 15 + 32: a 32 KiB window, and the header tells gzip from zlib.
  int status = inflateInit2(zStream_.get(), 47);
  if (status != Z_OK) return inflateErrorWithCode(status);
  streamReady_ = true;
  return std::nullopt;
}

std::optional<Error> ASIDataDecompressor::closeStream() {
  if (!streamReady_) return std::nullopt;
  // Cleared before inflateEnd, so a failing end is not retried by a later close or by the
  // destructor.
  streamReady_ = false;
  int status = inflateEnd(zStream_.get());
  if (status != Z_OK) return inflateErrorWithCode(status);
  return std::nullopt;
}

std::optional<Data> ASIDataDecompressor::uncompressBytes(const std::uint8_t* bytes,
                                                         std::size_t length, Error* error) {
  // This differs from a chunk that inflates to nothing, which returns an empty Data.
  if (length == 0) return std::nullopt;
  Data output;
  // The sink never stops, so false here can only come from zlib.
  const bool inflated = uncompressBytesInPieces(
      bytes, length,
      [&output](std::span<const std::uint8_t> piece) {
        output.insert(output.end(), piece.begin(), piece.end());
        return true;
      },
      error);
  if (!inflated) return std::nullopt;
  return output;
}

bool ASIDataDecompressor::uncompressBytesInPieces(const std::uint8_t* bytes, std::size_t length,
                                                  const PieceSink& sink, Error* error) {
  if (length == 0) return true;
  z_stream& z = *zStream_;
  // One piece buffer, reused: the memory an inflation holds does not grow with its ratio.
  if (!piece_) piece_ = std::make_unique<std::uint8_t[]>(kMaxInflatedPiece);
  std::uint8_t* const piece = piece_.get();
  // zlib counts in 32 bits: larger chunks are handed over in slices.
  const std::uint8_t* pending = bytes;
  std::size_t remaining = length;
  // Zeroed so the loop's first pass loads the first slice; for example, a chunk one byte longer
  // than kMaxZlibCount goes in as one full slice, then one byte.
  z.avail_in = 0;

  for (;;) {
    if (z.avail_in == 0 && remaining > 0) {
      auto slice = static_cast<uInt>(std::min(remaining, kMaxZlibCount));
      z.next_in = const_cast<Bytef*>(pending);
      z.avail_in = slice;
      pending += slice;
      remaining -= slice;
    }
    // Each pass inflates into the whole buffer from its start, overwriting what the sink received
    // on the previous pass.
    z.next_out = piece;
    z.avail_out = static_cast<uInt>(kMaxInflatedPiece);
    const int status = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = kMaxInflatedPiece - z.avail_out;
    // Z_BUF_ERROR with nothing produced only says zlib needs more input or room, not that the data
    // is bad, so it is let through and ends this call below.
    if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && produced == 0)) {
      SetError(error, inflateErrorWithCode(status));
      return false;
    }
    // A sink that answers false ends the call with false and *error untouched, even when zlib
    // could go on.
    if (produced > 0 && !sink(std::span<const std::uint8_t>(piece, produced))) return false;
    // Reaching the trailer ends the call at once, so input left in this chunk after the compressed
    // stream is never read.
    if (status == Z_STREAM_END) {
      streamEnded_ = true;
      return true;
    }
    // zlib writes out what it holds before it reads a stream's trailer, so output still held
    // when this chunk is used up comes out with the next chunk. A full piece may leave more.
    if (z.avail_in == 0 && remaining == 0 && z.avail_out != 0) return true;
    if (status == Z_BUF_ERROR) return true;
  }
}

std::optional<Data> ASIDataDecompressor::uncompressData(const Data& data, Error* error,
                                                        std::uint64_t maxLength) {
  if (data.empty()) return std::nullopt;
  ASIDataDecompressor decompressor;
  // The result is ignored; a stream that cannot start fails on the first slice, and that failure
  // is returned.
  decompressor.setupStream();
  Data output;
  // Room for all of it at once when a gzip trailer tells its length, so that the body is not
  // copied as it grows; no more than the bound, nor than deflate can make of these bytes.
  if (data.size() >= kMinGzipLength && data[0] == 0x1f && data[1] == 0x8b) {
    // The last four bytes of a gzip stream hold its inflated length modulo 2^32, little-endian.
    const std::size_t at = data.size() - 4;
    const std::uint64_t stated = std::uint64_t{data[at]} | std::uint64_t{data[at + 1]} << 8 |
                                 std::uint64_t{data[at + 2]} << 16 |
                                 std::uint64_t{data[at + 3]} << 24;
    // For a 100-byte body whose trailer states 1,000,000, this reserves min(1,000,000, maxLength,
    // 100 × 1032 = 103,200) bytes, so a false trailer cannot force a large allocation.
    output.reserve(static_cast<std::size_t>(
        std::min({stated, maxLength, std::uint64_t{data.size()} * kMaxDeflateRatio})));
  }
  bool tooLarge = false;
  Error inflateError;
  const bool inflated = decompressor.uncompressBytesInPieces(
      data.data(), data.size(),
      [&](std::span<const std::uint8_t> piece) {
        // A refused piece marks the bound as passed; answering false stops inflation before more
        // is produced.
        tooLarge = !AppendWithin(output, piece, maxLength);
        return !tooLarge;
      },
      &inflateError);
  // Checked before inflated, since a stopped sink also makes inflated false while leaving
  // inflateError empty.
  if (tooLarge) {
    SetError(error, inflatedBodyTooLargeError(maxLength));
    return std::nullopt;
  }
  if (!inflated) {
    SetError(error, inflateError);
    return std::nullopt;
  }
  // Input used up without reaching the trailer means the body was cut short.
  if (!decompressor.streamEnded()) {
    SetError(error, truncatedStreamError());
    return std::nullopt;
  }
  return output;
}

bool ASIDataDecompressor::uncompressDataFromFile(const std::string& sourcePath,
                                                 const std::string& destinationPath, Error* error,
                                                 std::uint64_t maxLength) {
  std::optional<ASIDataCoding::FileRun> run =
      ASIDataCoding::OpenFileRun("Decompression", sourcePath, destinationPath, error);
  if (!run) return false;
  ASIDataDecompressor decompressor;
  decompressor.setupStream();
  // Every failure inside the loop goes through here, so the zlib stream is ended before the error
  // is set.
  auto fail = [&](const Error& failure) {
    decompressor.closeStream();
    SetError(error, failure);
    return false;
  };

  Data chunk(kFileChunkSize);
  bool readAnything = false;
  std::uint64_t written = 0;
  // Reading stops once the trailer is reached, so source bytes after the compressed stream are not
  // read; a stream that could not start reads nothing.
  while (decompressor.streamReady() && !decompressor.streamEnded()) {
    ssize_t length = run->input->read(chunk.data(), chunk.size());
    if (length < 0) return fail(run->readError());
    if (length == 0) break;
    readAnything = true;
    Error inflateError;
    bool tooLarge = false;
    bool writeFailed = false;
    const bool inflated = decompressor.uncompressBytesInPieces(
        chunk.data(), static_cast<std::size_t>(length),
        [&](std::span<const std::uint8_t> piece) {
          // written never passes maxLength, so the subtraction cannot wrap; with maxLength 1000
          // and 900 written, a 200-byte piece exceeds the 100 left and nothing of it is written.
          tooLarge = piece.size() > maxLength - written;
          if (tooLarge) return false;
          written += piece.size();
          writeFailed = !WriteAll(*run->output, piece);
          return !writeFailed;
        },
        &inflateError);
    // The sink's reasons come first, as in uncompressData, because a stopped sink leaves
    // inflateError empty.
    if (tooLarge) return fail(inflatedBodyTooLargeError(maxLength));
    if (writeFailed) return fail(run->writeError());
    if (!inflated) return fail(inflateError);
  }

  run->close();
  // Only a source that gave bytes can be truncated; an empty source ends with an empty destination
  // and success.
  const bool truncated = readAnything && !decompressor.streamEnded();
  // A failure of closeStream outranks truncation.
  if (std::optional<Error> closeError = decompressor.closeStream()) {
    SetError(error, *closeError);
    return false;
  }
  if (truncated) {
    SetError(error, truncatedStreamError());
    return false;
  }
  return true;
}

std::uint64_t ASIDataDecompressor::maxCompressedLength(std::uint64_t inflatedLength) {
  // zlib's worst case for stored blocks, the gzip wrapper, and room for a header's name,
  // comment and extra field.
  const std::uint64_t overhead = (inflatedLength >> 12) + (inflatedLength >> 14) +
                                 (inflatedLength >> 25) + 13 + kMinGzipLength + 65536;
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // For 1,048,576 bytes the overhead is 256 + 64 + 0 + 13 + 18 + 65536 = 65,887, so the result is
  // 1,114,463; a sum past the uint64 range saturates at its maximum instead of wrapping.
  return inflatedLength > most - overhead ? most : inflatedLength + overhead;
}

Error ASIDataDecompressor::inflateErrorWithCode(int code) {
  return Error::withDescription(ASIHTTPRequestErrorDomain, ASICompressionError,
                                "Decompression of data failed with code " + std::to_string(code));
}

Error ASIDataDecompressor::truncatedStreamError() { return inflateErrorWithCode(Z_BUF_ERROR); }

namespace {

Error tooLargeError(const std::string& what, std::uint64_t limit) {
  Error error = Error::withDescription(
      ASIHTTPRequestErrorDomain, ASICompressionError,
      what + " is larger than the limit of " + std::to_string(limit) + " bytes");
  // The limit is also attached as a number, so a caller can read it without parsing the
  // description.
  error.userInfo.set(ASIBodyLimitKey, Value(static_cast<unsigned long long>(limit)));
  return error;
}

}  // namespace

Error ASIDataDecompressor::inflatedBodyTooLargeError(std::uint64_t limit) {
  return tooLargeError("The inflated body", limit);
}

Error ASIDataDecompressor::bodyTooLargeError(std::uint64_t limit) {
  return tooLargeError("The body", limit);
}

}  // namespace lumra
