// What the HTTP server reads from a client without a socket: decimal numbers and chunk-size
// lines, query strings, a request header with its Authorization credentials, and the WebSocket
// handshake keys.
#include <cstddef>
#include <cstdint>
#include <string>

#include "HttpServer/HTTP/DDNumber.h"
#include "HttpServer/HTTP/HTTPAuthenticationRequest.h"
#include "HttpServer/HTTP/HTTPConnection.h"
#include "HttpServer/HTTP/HTTPMessage.h"
#include "HttpServer/HTTP/WebSocket.h"
#include "fuzz/FuzzInput.h"
#include "platform/Foundation/Data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumra::fuzz::FuzzInput input(data, size);
  switch (input.takeByte() % 4) {
    case 0: {
      std::string line(input.remainingText());
      std::int64_t s64 = 0;
      std::uint64_t u64 = 0;
      long sl = 0;
      unsigned long ul = 0;
      lumra::DDNumber::parseStringIntoSInt64(&line, &s64);
      lumra::DDNumber::parseStringIntoUInt64(&line, &u64);
      lumra::DDNumber::parseStringIntoNSInteger(&line, &sl);
      lumra::DDNumber::parseStringIntoNSUInteger(&line, &ul);
      lumra::DDNumber::parseChunkSizeLine(line, &u64);
      break;
    }
    case 1:
      lumra::HTTPConnection::parseParams(std::string(input.remainingText()));
      break;
    case 2: {
      // A request header; the credentials are read from whatever it carries.
      lumra::HTTPMessage request = lumra::HTTPMessage::initEmptyRequest();
      if (!request.appendData(input.remainingText()) || !request.isHeaderComplete()) break;
      lumra::HTTPAuthenticationRequest auth(request);
      lumra::WebSocket::isWebSocketRequest(request);
      lumra::WebSocket::isVersion76Request(request);
      lumra::WebSocket::isRFC6455Request(request);
      break;
    }
    default: {
      std::string key1(input.takeLine());
      std::string key2(input.takeLine());
      lumra::Data key3(input.data(), input.data() + input.size());
      lumra::WebSocket::version76Answer(key1, key2, key3);
      lumra::WebSocket::acceptForKey(key1);
      break;
    }
  }
  return 0;
}
