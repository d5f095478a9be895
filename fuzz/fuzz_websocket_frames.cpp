// What a WebSocket client sends, fed to the frame reader the way the socket would hand it over:
// each read gets exactly the bytes it asked for, or the bytes up to its terminator. The reader
// must never read past what it was given, and a message it reports must have the length its
// frame announced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "HttpServer/HTTP/WebSocketFrameReader.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumra::fuzz::FuzzInput input(data, size);
  bool isRFC6455 = (input.takeByte() & 1) == 0;
  lumra::WebSocketFrameReader reader(isRFC6455);
  std::size_t announced = 0;
  // Every read takes at least one byte, so the input bounds the loop.
  while (input.size() > 0) {
    lumra::WebSocketFrameReader::Read read = reader.next();
    std::size_t take = read.length;
    if (take == 0) {
      std::string_view rest = input.remainingText();
      std::size_t end = rest.find(static_cast<char>(read.terminator));
      // The socket closes a read that runs past its maximum.
      if (end == std::string_view::npos || end + 1 > read.maxLength) return 0;
      take = end + 1;
    }
    if (take > input.size()) return 0;
    std::string_view piece = input.takeText(take);
    lumra::Data bytes(piece.begin(), piece.end());
    if (read.tag == lumra::WebSocketFrameReader::kTagPayloadPrefix) {
      announced = bytes[1] & 0x7F;
    } else if (read.tag == lumra::WebSocketFrameReader::kTagPayloadLength16) {
      announced = (std::size_t{bytes[0]} << 8) | bytes[1];
    } else if (read.tag == lumra::WebSocketFrameReader::kTagMsgPlusSuffix) {
      announced = bytes.size() - 1;
    }
    auto result = reader.didRead(bytes);
    switch (result.kind) {
      case lumra::WebSocketFrameReader::Result::kMessage:
        if (result.message.size() != announced) std::abort();
        break;
      case lumra::WebSocketFrameReader::Result::kClose:
        if (result.closePayload.size() > 2) std::abort();
        return 0;
      case lumra::WebSocketFrameReader::Result::kFail:
        return 0;
      case lumra::WebSocketFrameReader::Result::kMore:
        break;
    }
  }
  return 0;
}
