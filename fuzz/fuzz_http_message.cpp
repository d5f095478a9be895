// HTTP messages off a connection: the start line and header in pieces of varying size, then the
// body framing the header chooses (length, chunked, to the close) over the rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fuzz/FuzzInput.h"
#include "platform/CFNetwork/CFHTTPMessage.h"
#include "platform/CFNetwork/HTTPBodyDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumra::fuzz::FuzzInput input(data, size);
  std::uint8_t mode = input.takeByte();
  std::size_t piece = 1 + input.takeByte() % 64;
  bool isRequest = mode & 1;
  lumra::CFHTTPMessageRef message = lumra::CFHTTPMessageCreateEmpty(isRequest);
  std::span<const std::uint8_t> bytes(input.data(), input.size());
  while (!bytes.empty() && !message->isHeaderComplete()) {
    std::size_t n = std::min(piece, bytes.size());
    if (!message->appendBytes(bytes.first(n))) return 0;
    bytes = bytes.subspan(n);
  }
  if (!message->isHeaderComplete()) return 0;
  message->copyAllHeaderFields();
  message->copyRequestURL();
  message->isInterimResponse();

  std::optional<lumra::HTTPBodyDecoder> decoder = lumra::HTTPBodyDecoder::forResponse(
      (mode & 2) ? "HEAD" : "GET", isRequest ? 200 : message->responseStatusCode(),
      message->copyHeaderFieldValue("Transfer-Encoding"),
      message->copyHeaderFieldValue("Content-Length"));
  if (!decoder) return 0;
  // What the header parser read past the blank line, then the rest, as a connection delivers it.
  lumra::Data body;
  for (std::span<const std::uint8_t> part :
       {std::span<const std::uint8_t>(message->body()), bytes}) {
    while (!part.empty() && !decoder->isComplete() && !decoder->failed()) {
      std::size_t used = decoder->decode(part.first(std::min(piece, part.size())), body);
      if (used == 0) break;
      part = part.subspan(used);
    }
  }
  if (mode & 4) decoder->finishAtEOF();
  return 0;
}
