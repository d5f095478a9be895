#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "devservice/DevServiceModule.h"
#include "platform/Foundation/Data.h"

namespace lumra {

// The scripted endpoints that HTTP client tests and benchmarks talk to. The path picks the body;
// query parameters pick how it is delivered.
//
// Endpoints (any method; HEAD gets the header only):
//   /echo            the raw request bytes as received (header and framed body)
//   /echo/body       the request body, de-chunked and with its Content-Encoding (gzip,
//                    deflate) undone; Content-Type copied from the request. 400 when the body
//                    cannot be decoded.
//   /status/<code>   that status (200-599) with a short text body (none for 204 and 304)
//   /bytes/<n>       n bytes of pattern(), generated as they are sent (up to 1 TiB)
//   /gzip/<n>        n bytes of pattern(), gzip-encoded (up to 64 MiB before compression);
//                    with format=zlib a zlib stream labelled "deflate"
//
// Delivery options (query parameters, on every endpoint above; others are ignored):
//   framing=length|chunked|close   Content-Length (default), chunked, or end of connection
//   chunk=<k>                      largest chunk / piece sent, in bytes
//   connection=close               "Connection: close" and close after the reply
//   version=1.0                    an HTTP/1.0 status line
//   header=<Name>:<Value>          one more header line (repeatable; percent-encoded)
//   interim=<1xx>                  an interim response first (repeatable)
//   stall=<ms>                     hold the reply until released or ms pass...
//   stall_after=<k>                ...after the header and k body bytes instead of at once
//   reset=before|<k>               TCP reset before any reply, or after header + k body bytes
//   hangup=before|<k>              orderly close before any reply, or after header + k bytes
// A malformed option gives 400.
class ScriptedEndpoints : public DevServiceModule {
 public:
  static constexpr std::uint64_t kMaxPatternBytes = std::uint64_t{1} << 40;
  static constexpr std::size_t kMaxGzipBytes = 64 * 1024 * 1024;

  void registerHandlers(DevService& service) override;

  // The body of /bytes and /gzip: byte i is i mod 251 (a period no power-of-two buffer shares,
  // so a lost or repeated block shows).
  static void fillPattern(std::uint64_t offset, std::span<std::uint8_t> out);
  static Data pattern(std::uint64_t offset, std::size_t length);
};

}  // namespace lumra
