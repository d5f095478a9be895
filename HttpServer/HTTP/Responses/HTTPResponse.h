#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Foundation/Data.h"

namespace lumra {

// A reply body that the connection pulls in pieces. Optional members have defaults that mean
// "not answered": status 200, no extra headers, not chunked, headers not delayed.
class HTTPResponse {
 public:
  virtual ~HTTPResponse() = default;

  // Total body length (not asked for a chunked reply); also the base of Range checks.
  virtual std::uint64_t contentLength() = 0;
  // Position of the next byte readDataOfLength returns.
  virtual std::uint64_t offset() = 0;
  virtual void setOffset(std::uint64_t offset) = 0;
  // Up to length bytes from offset, advancing it. Null or empty: nothing yet; the response then
  // calls responseHasAvailableData on its connection later.
  virtual std::shared_ptr<const Data> readDataOfLength(std::size_t length) = 0;
  // True once the last byte was returned.
  virtual bool isDone() = 0;

  // True holds back the status line and headers until responseHasAvailableData.
  virtual bool delayResponseHeaders() { return false; }
  virtual int status() { return 200; }
  // Extra header fields, also copied into an error reply sent while the response is current.
  virtual std::vector<std::pair<std::string, std::string>> httpHeaders() { return {}; }
  // True: "Transfer-Encoding: chunked", no Content-Length, Range ignored.
  virtual bool isChunked() { return false; }
  // The last bytes were written, or the connection died or let go of the response.
  virtual void connectionDidClose() {}
};

}  // namespace lumra
