#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Foundation/Data.h"

namespace lumra {

class DevConnection;

// How the length of a reply body is told: a Content-Length header, chunked transfer coding, or
// the end of the connection.
enum class DevFraming { kContentLength, kChunked, kClose };

// What a handler answers: a script that the connection then plays out. Besides a plain reply it
// can send the body in chunks or generated piece by piece (never held in memory whole), hold the
// reply (a stall), or end the connection with a reset or a close before or in the middle of the
// reply. Offsets in the body count entity bytes, not chunk framing.
class DevResponse {
 public:
  // Fills out with the body bytes that start at offset.
  using BodyGenerator = std::function<void(std::uint64_t offset, std::span<std::uint8_t> out)>;

  // The status (default 200) and its reason phrase (empty: the standard one).
  void setStatus(int code, std::string reason = {});
  // "HTTP/1.1" (default) or "HTTP/1.0".
  void setVersion(std::string version);
  // Replaces every line of a header field; addHeader adds one more line (Set-Cookie). Content-
  // Length, Transfer-Encoding and Connection set here are sent as given, so a test can send a
  // lying header; when absent the connection supplies the right ones.
  void setHeader(std::string_view name, std::string value);
  void addHeader(std::string_view name, std::string value);

  // The body, sent with Content-Length.
  void setBody(Data body);
  void setBody(std::string_view text);
  // The body gzip-compressed, with "Content-Encoding: gzip".
  void setGzipBody(std::span<const std::uint8_t> plain);
  // The body as these chunks, one chunk each (empty ones skipped), with chunked framing.
  void setChunkedBody(std::vector<Data> pieces);
  // A body of length bytes produced by generator as it is sent, sliced into pieces of at most
  // chunkSize() bytes.
  void setStreamedBody(std::uint64_t length, BodyGenerator generator);
  // Changes how the body is framed. With kChunked, pieces larger than the chunk size are split.
  void setFraming(DevFraming framing);
  // The largest chunk (and generated piece) sent; default 256 KiB.
  void setChunkSize(std::size_t bytes);

  // False: "Connection: close" and the connection closes after the reply. Default true, which
  // keeps it open when the request allows (HTTP/1.1 without "Connection: close", or HTTP/1.0
  // with "Connection: keep-alive").
  void setKeepAlive(bool keepAlive);
  // Sends an interim response (for example 100 or 102) before the reply.
  void sendInterim(int code);

  // Holds the reply, from the start or after the header and afterBodyBytes body bytes, until
  // the service's releaseStalls, maxWait seconds, or stop, whichever comes first.
  void stall(TimeInterval maxWait, std::optional<std::uint64_t> afterBodyBytes = std::nullopt);
  // Holds the whole reply for that many seconds, as a slow network would; unlike a stall it is not
  // counted, nor ended by releaseStalls (only by stop).
  void delay(TimeInterval seconds) { delayFor_ = seconds; }
  // Ends the connection with a TCP reset (SO_LINGER 0), before any reply or after the header and
  // afterBodyBytes body bytes.
  void resetConnection(std::optional<std::uint64_t> afterBodyBytes = std::nullopt);
  // Closes the connection in order (FIN), before any reply or after the header and
  // afterBodyBytes body bytes.
  void closeConnection(std::optional<std::uint64_t> afterBodyBytes = std::nullopt);

  int status() const { return status_; }
  std::uint64_t bodyLength() const { return bodyLength_; }

 private:
  friend class DevConnection;

  enum class Cut { kNone, kReset, kClose };

  int status_ = 200;
  std::string reason_;
  std::string version_ = "HTTP/1.1";
  std::vector<std::pair<std::string, std::string>> headers_;
  std::vector<Data> pieces_;
  BodyGenerator generator_;
  std::uint64_t bodyLength_ = 0;
  DevFraming framing_ = DevFraming::kContentLength;
  std::size_t chunkSize_ = 256 * 1024;
  bool keepAlive_ = true;
  std::vector<int> interim_;
  TimeInterval delayFor_ = 0;
  std::optional<TimeInterval> stallFor_;
  std::optional<std::uint64_t> stallAfter_;
  Cut cut_ = Cut::kNone;
  std::optional<std::uint64_t> cutAfter_;
};

}  // namespace lumra
