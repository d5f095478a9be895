/*
 * Wraps zlib for one-shot use. compress sizes its output buffer with deflateBound so that a single
 * Z_FINISH call ends the stream. inflate decodes in 64 KiB steps and stops as soon as the output
 * would pass the limit.
 */
#include "devservice/DevCompression.h"

#include <zlib.h>

#include <stdexcept>

namespace lumra {

Data DevCompression::compress(std::span<const std::uint8_t> data, Format format) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of the zlib
  // ones.
  int windowBits = format == Format::kGzip ? 15 + 16 : 15;
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::bad_alloc();
  }
  // deflateBound is the largest output for this much input, so the one deflate call has room to
  // finish; out is then shrunk to total_out.
  Data out(deflateBound(&zs, data.size()));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

std::optional<Data> DevCompression::inflate(std::span<const std::uint8_t> data, std::size_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 32) != Z_OK) throw std::bad_alloc();  // gzip or zlib header
  Data out;
  std::uint8_t buffer[64 * 1024];
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = buffer;
    zs.avail_out = sizeof buffer;
    rc = ::inflate(&zs, Z_NO_FLUSH);
    std::size_t produced = sizeof buffer - zs.avail_out;
    // The limit is checked before appending, so out never exceeds it; for example, with a 100 KiB
    // limit a second full 64 KiB step fails.
    if (out.size() + produced > limit) {
      rc = Z_MEM_ERROR;
      break;
    }
    out.insert(out.end(), buffer, buffer + produced);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // truncated
  }
  // Success needs both the stream's end and no input left over, so trailing bytes give nullopt.
  bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace lumra
