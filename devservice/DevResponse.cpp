/*
 * Records a handler's reply as plain fields, which DevConnection, a friend class, reads to play
 * the reply out; nothing here does any I/O. Calls overwrite one another, so the last body, framing
 * or cut setting given wins.
 */
#include "devservice/DevResponse.h"

#include <algorithm>
#include <limits>

#include "devservice/DevCompression.h"
#include "platform/CFNetwork/HTTPHeaders.h"

namespace lumra {

void DevResponse::setStatus(int code, std::string reason) {
  status_ = code;
  reason_ = std::move(reason);
}

void DevResponse::setVersion(std::string version) { version_ = std::move(version); }

// Removes every line with that name, compared with HTTPHeaderNameEquals, then appends the new one,
// so the field moves after the others.
void DevResponse::setHeader(std::string_view name, std::string value) {
  std::erase_if(headers_, [&](const auto& h) { return HTTPHeaderNameEquals(h.first, name); });
  headers_.emplace_back(std::string(name), std::move(value));
}

void DevResponse::addHeader(std::string_view name, std::string value) {
  headers_.emplace_back(std::string(name), std::move(value));
}

// Resets framing to Content-Length and drops any generator, so setFraming must come after setBody.
void DevResponse::setBody(Data body) {
  bodyLength_ = body.size();
  pieces_.clear();
  pieces_.push_back(std::move(body));
  generator_ = nullptr;
  framing_ = DevFraming::kContentLength;
}

void DevResponse::setBody(std::string_view text) { setBody(DataFromString(text)); }

void DevResponse::setGzipBody(std::span<const std::uint8_t> plain) {
  setBody(DevCompression::compress(plain));
  setHeader("Content-Encoding", "gzip");
}

// Empty pieces are removed because a zero-length chunk marks the end in chunked coding. chunkSize_
// is raised to the maximum so each piece goes out as exactly one chunk.
void DevResponse::setChunkedBody(std::vector<Data> pieces) {
  std::erase_if(pieces, [](const Data& d) { return d.empty(); });
  bodyLength_ = 0;
  for (const Data& d : pieces) bodyLength_ += d.size();
  pieces_ = std::move(pieces);
  generator_ = nullptr;
  framing_ = DevFraming::kChunked;
  chunkSize_ = std::numeric_limits<std::size_t>::max();
}

// Leaves framing and chunk size as they are, so setFraming and setChunkSize may come before or
// after this call.
void DevResponse::setStreamedBody(std::uint64_t length, BodyGenerator generator) {
  pieces_.clear();
  bodyLength_ = length;
  generator_ = std::move(generator);
}

void DevResponse::setFraming(DevFraming framing) { framing_ = framing; }

// A size of 0 becomes 1.
void DevResponse::setChunkSize(std::size_t bytes) { chunkSize_ = std::max<std::size_t>(bytes, 1); }

void DevResponse::setKeepAlive(bool keepAlive) { keepAlive_ = keepAlive; }

void DevResponse::sendInterim(int code) { interim_.push_back(code); }

void DevResponse::stall(TimeInterval maxWait, std::optional<std::uint64_t> afterBodyBytes) {
  // A negative wait becomes 0.
  stallFor_ = std::max(maxWait, 0.0);
  stallAfter_ = afterBodyBytes;
}

void DevResponse::resetConnection(std::optional<std::uint64_t> afterBodyBytes) {
  // Reset and close share cut_ and cutAfter_, so whichever of the two is called last wins.
  cut_ = Cut::kReset;
  cutAfter_ = afterBodyBytes;
}

void DevResponse::closeConnection(std::optional<std::uint64_t> afterBodyBytes) {
  cut_ = Cut::kClose;
  cutAfter_ = afterBodyBytes;
}

}  // namespace lumra
