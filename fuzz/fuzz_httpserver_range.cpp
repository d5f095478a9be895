// The HTTP server's Range header parser: whatever the header, the ranges it grants lie inside
// the body, are not empty, are sorted and do not overlap, so that a reply built from them sends
// exactly what its Content-Length says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "HttpServer/HTTP/HTTPConnection.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumra::fuzz::FuzzInput input(data, size);
  // The body length: small ones (where edge cases sit), or any 64-bit value.
  std::uint8_t mode = input.takeByte();
  std::uint64_t contentLength = mode;
  if (mode >= 0xF0) {
    contentLength = 0;
    for (int i = 0; i < 8; ++i) contentLength = (contentLength << 8) | input.takeByte();
  }
  std::string header(input.remainingText());
  auto ranges = lumra::HTTPConnection::rangesForHeaderWithContentLength(header, contentLength);
  if (!ranges) return 0;
  if (ranges->empty()) std::abort();
  std::uint64_t previousEnd = 0;
  for (const lumra::DDRange& range : *ranges) {
    if (range.length == 0 || range.location > contentLength ||
        range.length > contentLength - range.location || range.location < previousEnd) {
      std::abort();
    }
    previousEnd = range.end();
  }
  return 0;
}
