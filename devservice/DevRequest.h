#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CFNetwork/HTTPHeaders.h"
#include "platform/Foundation/Data.h"

namespace lumra {

// Where a streamed request body goes as it arrives (see DevService::streamBodies): write gets
// every piece of the body in order, already de-chunked, on the connection's thread.
class DevBodySink {
 public:
  virtual ~DevBodySink() = default;
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
};

// One request as the devservice received it, handed to a handler.
struct DevRequest {
  std::string method;
  // The request target as sent ("/path?query"), and its two halves (the query without "?").
  std::string target;
  std::string path;
  std::string query;
  std::string version;  // "HTTP/1.1"
  // Header fields, repeated lines joined with ", ".
  HTTPHeaders headers;
  // The entity body: Content-Length bytes, or the chunks joined, still content-encoded. Empty
  // when the body was streamed to bodySink instead.
  Data body;
  // Every byte of the request as it came off the connection: header, then the body with its
  // chunk framing (the header alone for a streamed body).
  Data raw;
  // The sink that took the body as it arrived, for routes that stream their bodies; it has
  // seen the whole body when the handler runs.
  std::shared_ptr<DevBodySink> bodySink;
  bool tls = false;
  // Which accepted connection carried it, and its place there (0 for the first request).
  std::uint64_t connectionId = 0;
  std::size_t indexOnConnection = 0;

  std::optional<std::string> header(std::string_view name) const { return headers.value(name); }
  // The first value of a query parameter, percent-decoded ("+" stays "+"); nullopt when absent.
  std::optional<std::string> queryValue(std::string_view name) const;
  // Every value of a query parameter, in order.
  std::vector<std::string> queryValues(std::string_view name) const;
  // The body with its Content-Encoding (gzip or deflate) undone; the body itself when it has no
  // encoding. nullopt when the encoding is unknown, the data corrupt, or it inflates past limit.
  std::optional<Data> decodedBody(std::size_t limit) const;
};

// Percent-decodes text; invalid escapes are kept as they are.
std::string DevPercentDecode(std::string_view text);

}  // namespace lumra
