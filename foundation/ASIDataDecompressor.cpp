#include "foundation/ASIDataDecompressor.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "foundation/ASIDataCodingSupport.h"
#include "foundation/ASIHTTPRequestErrorDomain.h"
#include "platform/Foundation/NSStream.h"

namespace lumra {

using ASIDataCoding::kMaxZlibCount;
using ASIDataCoding::WriteAll;

ASIDataDecompressor::ASIDataDecompressor() : zStream_(std::make_unique<z_stream>()) {}

ASIDataDecompressor::~ASIDataDecompressor() { closeStream(); }

std::unique_ptr<ASIDataDecompressor> ASIDataDecompressor::decompressor() {
  auto decompressor = std::make_unique<ASIDataDecompressor>();
  decompressor->setupStream();
  return decompressor;
}

std::optional<Error> ASIDataDecompressor::setupStream() {
  if (streamReady_) return std::nullopt;
  *zStream_ = z_stream{};
  streamEnded_ = false;
  // Window bits 15 + 32: a 32 KiB window, and the header tells gzip from zlib.
  int status = inflateInit2(zStream_.get(), 47);
  if (status != Z_OK) return inflateErrorWithCode(status);
  streamReady_ = true;
  return std::nullopt;
}

std::optional<Error> ASIDataDecompressor::closeStream() {
  if (!streamReady_) return std::nullopt;
  streamReady_ = false;
  int status = inflateEnd(zStream_.get());
  if (status != Z_OK) return inflateErrorWithCode(status);
  return std::nullopt;
}

std::optional<Data> ASIDataDecompressor::uncompressBytes(const std::uint8_t* bytes,
                                                         std::size_t length, Error* error) {
  if (length == 0) return std::nullopt;

  z_stream& z = *zStream_;
  const std::size_t step = std::max<std::size_t>(length / 2, 1);
  Data output(length + length / 2);
  const uLong startTotal = z.total_out;
  // zlib counts in 32 bits: larger chunks are handed over in slices.
  const std::uint8_t* pending = bytes;
  std::size_t remaining = length;
  z.avail_in = 0;

  int status = Z_OK;
  std::size_t produced = 0;
  for (;;) {
    if (z.avail_in == 0 && remaining > 0) {
      auto slice = static_cast<uInt>(std::min(remaining, kMaxZlibCount));
      z.next_in = const_cast<Bytef*>(pending);
      z.avail_in = slice;
      pending += slice;
      remaining -= slice;
    }
    if (produced >= output.size()) output.resize(output.size() + step);
    z.next_out = output.data() + produced;
    z.avail_out = static_cast<uInt>(std::min(output.size() - produced, kMaxZlibCount));
    status = inflate(&z, Z_NO_FLUSH);
    produced = z.total_out - startTotal;
    if (status == Z_STREAM_END) streamEnded_ = true;
    // zlib writes out what it holds before it reads a stream's trailer, so output still held
    // when this chunk is used up comes out with the next chunk.
    if (status != Z_OK || (z.avail_in == 0 && remaining == 0)) break;
  }

  if (status == Z_OK || status == Z_STREAM_END) {
    output.resize(produced);
    return output;
  }
  SetError(error, inflateErrorWithCode(status));
  return std::nullopt;
}

std::optional<Data> ASIDataDecompressor::uncompressData(const Data& data, Error* error) {
  ASIDataDecompressor decompressor;
  decompressor.setupStream();
  Error inflateError;
  std::optional<Data> result =
      decompressor.uncompressBytes(data.data(), data.size(), &inflateError);
  if (!result) {
    if (!data.empty()) SetError(error, inflateError);
    return std::nullopt;
  }
  if (!decompressor.streamEnded()) {
    SetError(error, inflateErrorWithCode(Z_BUF_ERROR));
    return std::nullopt;
  }
  return result;
}

bool ASIDataDecompressor::uncompressDataFromFile(const std::string& sourcePath,
                                                 const std::string& destinationPath, Error* error) {
  std::optional<ASIDataCoding::FileRun> run =
      ASIDataCoding::OpenFileRun("Decompression", sourcePath, destinationPath, error);
  if (!run) return false;
  ASIDataDecompressor decompressor;
  decompressor.setupStream();
  auto fail = [&](const Error& failure) {
    decompressor.closeStream();
    SetError(error, failure);
    return false;
  };

  Data chunk(kFileChunkSize);
  bool readAnything = false;
  while (decompressor.streamReady()) {
    ssize_t length = run->input->read(chunk.data(), chunk.size());
    if (length < 0) return fail(run->readError());
    if (length == 0) break;
    readAnything = true;
    Error inflateError;
    std::optional<Data> inflated =
        decompressor.uncompressBytes(chunk.data(), static_cast<std::size_t>(length), &inflateError);
    if (!inflated) return fail(inflateError);
    if (!WriteAll(*run->output, *inflated)) return fail(run->writeError());
  }

  run->close();
  const bool truncated = readAnything && !decompressor.streamEnded();
  if (std::optional<Error> closeError = decompressor.closeStream()) {
    SetError(error, *closeError);
    return false;
  }
  if (truncated) {
    SetError(error, inflateErrorWithCode(Z_BUF_ERROR));
    return false;
  }
  return true;
}

Error ASIDataDecompressor::inflateErrorWithCode(int code) {
  return Error::withDescription(ASIHTTPRequestErrorDomain, ASICompressionError,
                                "Decompression of data failed with code " + std::to_string(code));
}

}  // namespace lumra
