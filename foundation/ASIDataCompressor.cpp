/*
 * Gzip-compresses bytes with zlib's deflate. A compressor owns one z_stream, set up by setupStream
 * and ended by closeStream or the destructor; compressBytes may be called repeatedly on it, the
 * last call finishing the stream. compressData does a whole buffer on a fresh compressor, and
 * compressDataFromFile reads a file chunk by chunk into a gzip file.
 */
#include "foundation/ASIDataCompressor.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "foundation/ASIDataCodingSupport.h"
#include "foundation/ASIHTTPRequestErrorDomain.h"
#include "platform/Foundation/NSStream.h"

namespace lumra {

using ASIDataCoding::kMaxZlibCount;
using ASIDataCoding::WriteAll;

ASIDataCompressor::ASIDataCompressor() : zStream_(std::make_unique<z_stream>()) {}

ASIDataCompressor::~ASIDataCompressor() { closeStream(); }

std::unique_ptr<ASIDataCompressor> ASIDataCompressor::compressor() {
  auto compressor = std::make_unique<ASIDataCompressor>();
  compressor->setupStream();
  return compressor;
}

std::optional<Error> ASIDataCompressor::setupStream() {
  // A ready stream is left as it is; otherwise the z_stream is zeroed, which leaves zalloc, zfree
  // and opaque null so zlib uses its default allocator.
  if (streamReady_) return std::nullopt;
  *zStream_ = z_stream{};
  // Window bits 15 + 16: a 32 KiB window with a gzip header and trailer.
  int status =
      deflateInit2(zStream_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) return deflateErrorWithCode(status);
  streamReady_ = true;
  return std::nullopt;
}

std::optional<Error> ASIDataCompressor::closeStream() {
  if (!streamReady_) return std::nullopt;
  // Cleared before deflateEnd, so a failing end is not tried again by the destructor.
  streamReady_ = false;
  int status = deflateEnd(zStream_.get());
  if (status != Z_OK) return deflateErrorWithCode(status);
  return std::nullopt;
}

std::optional<Data> ASIDataCompressor::compressBytes(const std::uint8_t* bytes, std::size_t length,
                                                     Error* error, bool shouldFinish) {
  // Empty input gives nothing, leaves error untouched and calls no deflate, even with
  // shouldFinish.
  if (length == 0) return std::nullopt;

  z_stream& z = *zStream_;
  const std::size_t step = std::max<std::size_t>(length / 2, 1);
  // Output starts at half the input and grows by the same step. Example: 10 bytes → 5 bytes of
  // room, then 10, 15.
  Data output(length / 2);
  // total_out counts over the stream's whole life, so this call's output is measured from its
  // value at entry.
  const uLong startTotal = z.total_out;
  // zlib counts in 32 bits: larger chunks are handed over in slices.
  const std::uint8_t* pending = bytes;
  std::size_t remaining = length;
  z.avail_in = 0;

  int status = Z_OK;
  std::size_t produced = 0;
  do {
    // A new slice is handed over only once zlib has taken all of the previous one.
    if (z.avail_in == 0 && remaining > 0) {
      auto slice = static_cast<uInt>(std::min<std::size_t>(remaining, kMaxZlibCount));
      z.next_in = const_cast<Bytef*>(pending);
      z.avail_in = slice;
      pending += slice;
      remaining -= slice;
    }
    if (produced >= output.size()) output.resize(output.size() + step);
    z.next_out = output.data() + produced;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(output.size() - produced, kMaxZlibCount));
    // Z_FINISH goes only with the last slice. The loop goes on while output room ran out or slices
    // remain; Z_STREAM_END ends it once the finished stream is all out.
    status = deflate(&z, shouldFinish && remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
    produced = z.total_out - startTotal;
  } while (status == Z_OK && (z.avail_out == 0 || remaining > 0));

  if (status == Z_STREAM_END || status == Z_OK) {
    output.resize(produced);
    return output;
  }
  SetError(error, deflateErrorWithCode(status));
  return std::nullopt;
}

std::optional<Data> ASIDataCompressor::compressData(const Data& data, Error* error) {
  ASIDataCompressor compressor;
  compressor.setupStream();
  // The local compressor's destructor ends the stream.
  return compressor.compressBytes(data.data(), data.size(), error, true);
}

bool ASIDataCompressor::compressDataFromFile(const std::string& sourcePath,
                                             const std::string& destinationPath, Error* error) {
  std::optional<ASIDataCoding::FileRun> run =
      ASIDataCoding::OpenFileRun("Compression", sourcePath, destinationPath, error);
  if (!run) return false;
  ASIDataCompressor compressor;
  compressor.setupStream();
  auto fail = [&](const Error& failure) {
    compressor.closeStream();
    SetError(error, failure);
    return false;
  };

  // One chunk is read ahead, so that the chunk that ends the file is known when it is
  // compressed and finishes the gzip stream, also when the file ends on a chunk boundary.
  Data current(kFileChunkSize);
  Data next(kFileChunkSize);
  ssize_t currentLength = run->input->read(current.data(), current.size());
  if (currentLength < 0) return fail(run->readError());
  // Example, a file of exactly two chunks: chunk one is compressed without finishing, the next
  // read returns 0, chunk two finishes the stream and the loop ends. An empty file skips the loop
  // and leaves the destination empty.
  while (currentLength > 0 && compressor.streamReady()) {
    ssize_t nextLength = run->input->read(next.data(), next.size());
    if (nextLength < 0) return fail(run->readError());
    Error compressError;
    std::optional<Data> compressed = compressor.compressBytes(
        current.data(), static_cast<std::size_t>(currentLength), &compressError, nextLength == 0);
    if (!compressed) return fail(compressError);
    if (!WriteAll(*run->output, *compressed)) return fail(run->writeError());
    std::swap(current, next);
    currentLength = nextLength;
  }

  run->close();
  if (std::optional<Error> closeError = compressor.closeStream()) {
    SetError(error, *closeError);
    return false;
  }
  return true;
}

Error ASIDataCompressor::deflateErrorWithCode(int code) {
  return Error::withDescription(ASIHTTPRequestErrorDomain, ASICompressionError,
                                "Compression of data failed with code " + std::to_string(code));
}

}  // namespace lumra
