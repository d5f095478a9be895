/*
 * Serves one accepted TCP or TLS connection as a coroutine. serve runs the handshake, then reads
 * one request at a time with readRequest, hands it to the service's dispatch and plays the
 * resulting DevResponse with reply. Bytes read past one request travel in carry to the next, so
 * requests are handled strictly in turn. reply builds the header into unsentHeader_, which write
 * sends along with the first body bytes, and sendBody splits the body so that scripted stalls and
 * cuts land at exact byte offsets. closing_, set through shutdown, makes every wait and write give
 * up.
 */
#include "devservice/DevConnection.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <vector>

#include "devservice/DevService.h"
#include "platform/CFNetwork/CFHTTPMessage.h"

namespace lumra {

namespace {

using asio::use_awaitable;
using asio::ip::tcp;

// As long as common servers give a TLS handshake. A client slowed down by a loaded machine still
// finishes: cut at 10 s, a handshake whose every step came in time failed as an SSL problem
// before the client's own time-out (10 s of silence) could judge it.
constexpr TimeInterval kHandshakeTimeout = 60;
// How long a closing connection waits for the client to close its side.
constexpr TimeInterval kCloseTimeout = 2;
// Upper bound for any timer wait: seconds() clamps every wait into 0 to 24 hours.
constexpr TimeInterval kLongestStall = 24 * 3600;
// readRequest's result when the connection closed or failed before a whole request arrived; serve
// then stops without replying.
constexpr int kConnectionEnded = -1;

// Strips only spaces and tabs at both ends, as used for header list items and chunk-size lines.
std::string_view connectionTrim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// True when a comma-separated header value lists token (ignoring case).
bool listsToken(const std::optional<std::string>& value, std::string_view token) {
  if (!value) return false;
  std::string_view rest = *value;
  // Splits at each comma and trims the item, so "keep-alive, Upgrade" lists "Upgrade"; empty items
  // simply fail to match.
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    if (HTTPHeaderNameEquals(connectionTrim(rest.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// Decodes a chunked request body as it arrives.
class ChunkedDecoder {
 public:
  // kMore means more body bytes are needed; the other three are final, and feed consumes nothing
  // once status leaves kMore.
  enum class Status { kMore, kDone, kMalformed, kTooLarge };

  explicit ChunkedDecoder(std::size_t limit) : limit_(limit) {}

  // Consumes bytes up to the end of the body, appending decoded data to out; answers how many
  // bytes belonged to the body (the rest starts the next request).
  std::size_t feed(std::span<const std::uint8_t> in, Data& out) {
    std::size_t used = 0;
    // Stopping as soon as the status is final keeps used to this body's bytes, so the caller can
    // hand the rest to the next request.
    while (used < in.size() && status_ == Status::kMore) {
      if (state_ == State::kData) {
        // Inside chunk data, the decoder copies as much of the current chunk as the input holds,
        // with no line handling.
        std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, in.size() - used));
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(used),
                   in.begin() + static_cast<std::ptrdiff_t>(used + take));
        used += take;
        decoded_ += take;
        remaining_ -= take;
        if (remaining_ == 0) state_ = State::kDataEnd;
        continue;
      }
      // Outside chunk data, bytes collect into line_ until LF; a trailing CR is dropped below, so
      // a bare LF also ends a line.
      char c = static_cast<char>(in[used++]);
      if (c != '\n') {
        // A line longer than kMaxLine bytes makes the body malformed, which also ends the feed
        // loop.
        if (++lineLength_ > kMaxLine) status_ = Status::kMalformed;
        line_ += c;
        continue;
      }
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      endLine();
      line_.clear();
      lineLength_ = 0;
    }
    return used;
  }

  Status status() const { return status_; }

 private:
  enum class State { kSize, kData, kDataEnd, kTrailer };
  static constexpr std::size_t kMaxLine = 4096;
  static constexpr std::size_t kMaxTrailer = 16 * 1024;

  // Acts on a complete line according to the current state; only the size, chunk-end and trailer
  // states ever see lines.
  void endLine() {
    switch (state_) {
      case State::kSize: {
        // Chunk extensions after ';' are dropped and blanks trimmed before hex parsing, so
        // "1a;x=y" gives 26.
        std::string_view digits =
            connectionTrim(std::string_view(line_).substr(0, line_.find(';')));
        std::uint64_t size = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
          status_ = Status::kMalformed;
        } else if (size > limit_ - decoded_) {
          // Comparing against the room left under the limit, not decoded_ + size, cannot overflow.
          // For example, with limit 1000 and 900 decoded, a size of 0x80 (128) exceeds the 100
          // left.
          status_ = Status::kTooLarge;
        } else if (size == 0) {
          // A zero-size chunk is the last one; trailer lines follow until an empty line.
          state_ = State::kTrailer;
        } else {
          remaining_ = size;
          state_ = State::kData;
        }
        break;
      }
      // The line after chunk data must be empty, since it is the CRLF that closes the chunk.
      case State::kDataEnd:
        if (!line_.empty()) status_ = Status::kMalformed;
        state_ = State::kSize;
        break;
      case State::kTrailer:
        // Each trailer line counts with its CRLF. The empty line ends the body; more than
        // kMaxTrailer bytes of trailer is malformed.
        trailerBytes_ += line_.size() + 2;
        if (line_.empty()) {
          status_ = Status::kDone;
        } else if (trailerBytes_ > kMaxTrailer) {
          status_ = Status::kMalformed;
        }
        break;
      // Never reached, because feed copies data bytes without ever ending a line in this state.
      case State::kData:
        break;
    }
  }

  std::size_t limit_;
  State state_ = State::kSize;
  Status status_ = Status::kMore;
  // Bytes still owed by the current chunk; 64-bit because the size line is parsed as a uint64.
  std::uint64_t remaining_ = 0;
  // Body bytes decoded so far, whether or not the caller still holds them.
  std::size_t decoded_ = 0;
  std::string line_;
  std::size_t lineLength_ = 0;
  std::size_t trailerBytes_ = 0;
};

// Converts seconds to a steady_clock duration clamped to 0 through kLongestStall, so -5 waits 0 s
// and 1e9 waits 86400 s.
std::chrono::steady_clock::duration seconds(TimeInterval s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::clamp(s, 0.0, kLongestStall)));
}

}  // namespace

// Body offsets at which a scripted stall or cut happens; reset selects an abortive close for the
// cut.
struct DevConnection::BodyEvents {
  std::optional<std::uint64_t> stallAt;
  TimeInterval stallFor = 0;
  std::optional<std::uint64_t> cutAt;
  bool reset = false;
};

// Both timers take the socket's executor, so their handlers run on the same executor as the
// serving coroutine.
DevConnection::DevConnection(DevService& service, tcp::socket socket, asio::ssl::context* tls,
                             std::uint64_t id)
    : service_(service),
      executor_(socket.get_executor()),
      id_(id),
      stallTimer_(executor_),
      deadline_(executor_) {
  if (tls) {
    tls_.emplace(std::move(socket), *tls);
  } else {
    plain_.emplace(std::move(socket));
  }
}

// The TCP socket under whichever stream was chosen; closing it ends plain and TLS connections
// alike.
tcp::socket& DevConnection::socket() { return tls_ ? tls_->next_layer() : *plain_; }

asio::awaitable<void> DevConnection::run(std::shared_ptr<DevConnection> self) {
  // The guard's destructor runs on every exit from run, so the service hears of the end even if
  // serve throws. self keeps the connection alive meanwhile.
  struct Ended {
    DevConnection& connection;
    ~Ended() { connection.service_.connectionEnded(connection.id_); }
  } ended{*self};
  co_await self->serve();
}

void DevConnection::shutdown() {
  // Posting moves the work onto the connection's executor, and the captured shared_ptr keeps the
  // object alive until it runs. Cancelling the timers ends any pause or deadline, and closing the
  // socket fails pending reads and writes.
  asio::post(executor_, [self = shared_from_this()] {
    self->closing_ = true;
    self->stallTimer_.cancel();
    self->deadline_.cancel();
    std::error_code ec;
    self->socket().close(ec);
  });
}

void DevConnection::releaseStall() {
  asio::post(executor_, [self = shared_from_this()] {
    // Only a stall is released; a plain delay from pause leaves stalled_ false and runs its full
    // time. The cancelled wait makes pause return true, so the reply continues.
    if (self->stalled_) self->stallTimer_.cancel();
  });
}

void DevConnection::armDeadline(TimeInterval s) {
  // Re-arming cancels any earlier wait on deadline_, whose handler then sees an error and does
  // nothing.
  deadline_.expires_after(seconds(s));
  deadline_.async_wait([self = shared_from_this()](std::error_code ec) {
    // A cancelled or re-armed deadline reports an error, so only a real expiry closes the socket.
    if (ec) return;
    std::error_code ignored;
    self->socket().close(ignored);
  });
}

asio::awaitable<std::size_t> DevConnection::readSome(std::error_code& ec) {
  // Data lands in readBuffer_, so callers must copy the n bytes out before the next read.
  auto buffer = asio::buffer(readBuffer_);
  if (tls_) {
    co_return co_await tls_->async_read_some(buffer, asio::redirect_error(use_awaitable, ec));
  }
  co_return co_await plain_->async_read_some(buffer, asio::redirect_error(use_awaitable, ec));
}

asio::awaitable<bool> DevConnection::write(std::span<const asio::const_buffer> buffers) {
  if (closing_) co_return false;
  // A header still waiting goes out in the same write as the first body bytes: one segment for
  // a small reply instead of two.
  std::vector<asio::const_buffer> all;
  if (!unsentHeader_.empty()) {
    all.reserve(buffers.size() + 1);
    all.push_back(asio::buffer(unsentHeader_));
    all.insert(all.end(), buffers.begin(), buffers.end());
    // buffers now views all, which lives until this coroutine returns.
    buffers = all;
  }
  std::error_code ec;
  if (tls_) {
    co_await asio::async_write(*tls_, buffers, asio::redirect_error(use_awaitable, ec));
  } else {
    co_await asio::async_write(*plain_, buffers, asio::redirect_error(use_awaitable, ec));
  }
  // The header counts as sent after any attempt, so later writes never repeat it.
  unsentHeader_.clear();
  // False also when shutdown arrived during the write, even if the bytes went out.
  co_return !ec && !closing_;
}

asio::awaitable<bool> DevConnection::write(std::string_view text) {
  asio::const_buffer buffer = asio::buffer(text);
  co_return co_await write(std::span(&buffer, 1));
}

asio::awaitable<void> DevConnection::serve() {
  // shutdown may already have run before the coroutine started.
  if (closing_) co_return;
  if (tls_) {
    std::error_code ec;
    // The deadline closes the socket if the handshake hangs, which makes the handshake fail with
    // an error.
    armDeadline(kHandshakeTimeout);
    co_await tls_->async_handshake(asio::ssl::stream_base::server,
                                   asio::redirect_error(use_awaitable, ec));
    // Cancelled at once so the deadline cannot close a connection that finished its handshake.
    deadline_.cancel();
    if (ec || closing_) {
      socket().close(ec);
      co_return;
    }
  }
  Data carry;
  // index numbers the requests on this connection from 0.
  for (std::size_t index = 0; !closing_; ++index) {
    DevRequest request;
    request.tls = tls_.has_value();
    request.connectionId = id_;
    request.indexOnConnection = index;
    int outcome = co_await readRequest(carry, request);
    if (outcome == kConnectionEnded) break;
    // A nonzero outcome is an HTTP status for a request that cannot be served. It gets a short
    // text reply and the connection then ends.
    if (outcome != 0) {
      DevResponse refusal;
      refusal.setStatus(outcome);
      refusal.setBody(std::to_string(outcome) + " " + CFHTTPStatusReasonPhrase(outcome) + "\n");
      refusal.setKeepAlive(false);
      co_await reply(request, refusal);
      break;
    }
    service_.noteRequest(request.path);
    DevResponse response;
    service_.dispatch(request, response);
    bool open = co_await reply(request, response);
    if (!open) break;
  }
  // Reached on every exit from the loop, including a refusal or a reply that closed the
  // connection.
  co_await finish();
}

asio::awaitable<int> DevConnection::readRequest(Data& carry, DevRequest& request) {
  // The message parses the header incrementally as bytes are appended.
  CFHTTPMessageRef message = CFHTTPMessageCreateEmpty(true);
  Data& raw = request.raw;
  // raw starts with the bytes the previous request read past its end.
  raw = std::move(carry);
  carry.clear();
  // Failing after more than CFHTTPMessage::kMaxLineLength bytes answers 431; a shorter failure
  // answers 400.
  auto headerError = [&raw] { return raw.size() > CFHTTPMessage::kMaxLineLength ? 431 : 400; };
  if (!raw.empty() && !message->appendBytes(raw)) co_return headerError();
  while (!message->isHeaderComplete()) {
    std::error_code ec;
    std::size_t n = co_await readSome(ec);
    if (ec || closing_) co_return kConnectionEnded;
    raw.insert(raw.end(), readBuffer_.begin(),
               readBuffer_.begin() + static_cast<std::ptrdiff_t>(n));
    if (!message->appendBytes(std::span(readBuffer_.data(), n))) co_return headerError();
  }
  // body() holds bytes parsed past the header. Cutting them from raw leaves just the header; body
  // bytes are added back only where they belong to this request.
  Data pending = message->body();
  raw.resize(raw.size() - pending.size());
  request.method = message->requestMethod();
  request.target = message->requestURL();
  // The target splits at the first '?': "/a?b=1" gives path "/a" and query "b=1"; without '?' the
  // query stays as it was.
  std::size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  request.version = message->httpVersion();
  request.headers = message->copyAllHeaderFields();
  // Index 5 is the major digit of "HTTP/x.y"; any major version but 1 gets 505.
  if (request.version[5] != '1') co_return 505;

  const std::size_t limit = service_.options_.maxRequestBody;
  std::optional<std::string> transferEncoding = request.header("Transfer-Encoding");
  std::optional<std::string> contentLength = request.header("Content-Length");
  bool chunked = false;
  std::uint64_t length = 0;
  if (transferEncoding) {
    // Both framings at once is the classic request-smuggling shape.
    if (contentLength) co_return 400;
    // The value must be exactly "chunked" (ignoring case and blanks); a list such as "gzip,
    // chunked" gets 501.
    if (!HTTPHeaderNameEquals(connectionTrim(*transferEncoding), "chunked")) co_return 501;
    chunked = true;
  } else if (contentLength) {
    const std::string& digits = *contentLength;
    // Signs, blanks and extra characters all fail this parse, so "+5" and "12 " both answer 400.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) co_return 400;
    // An oversized body is refused before any of it is read.
    if (length > limit) co_return 413;
  }

  // 100 Continue goes out only when a body is expected, none of it has arrived, the request is
  // HTTP/1.1 and Expect lists 100-continue.
  if ((chunked || length > 0) && pending.empty() && request.version == kCFHTTPVersion1_1 &&
      listsToken(request.header("Expect"), "100-continue")) {
    bool written = co_await write("HTTP/1.1 100 Continue\r\n\r\n");
    if (!written) co_return kConnectionEnded;
  }

  // A route that streams its bodies takes this one piece by piece, so it is never held whole.
  std::shared_ptr<DevBodySink> sink = service_.bodySinkFor(request);
  request.bodySink = sink;

  // Streamed Content-Length body: up to length bytes go to the sink and the rest to carry; raw
  // keeps only the header.
  if (!chunked && sink) {
    const std::size_t first =
        static_cast<std::size_t>(std::min<std::uint64_t>(pending.size(), length));
    if (first > 0) sink->write(std::span(pending.data(), first));
    carry.assign(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    for (std::uint64_t left = length - first; left > 0;) {
      std::error_code ec;
      std::size_t n = co_await readSome(ec);
      if (ec || closing_) co_return kConnectionEnded;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
      sink->write(std::span(readBuffer_.data(), take));
      left -= take;
      // Assigning rather than appending is right because only the read that finishes the body can
      // run past it; earlier reads leave carry empty.
      carry.assign(readBuffer_.begin() + static_cast<std::ptrdiff_t>(take),
                   readBuffer_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    co_return 0;
  }

  if (!chunked) {
    // For example, with length 10 and 4 bytes pending, reads continue until at least 10 are held;
    // the first 10 form the body and the rest go to carry.
    while (pending.size() < length) {
      std::error_code ec;
      std::size_t n = co_await readSome(ec);
      if (ec || closing_) co_return kConnectionEnded;
      pending.insert(pending.end(), readBuffer_.begin(),
                     readBuffer_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    auto bodyEnd = pending.begin() + static_cast<std::ptrdiff_t>(length);
    request.body.assign(pending.begin(), bodyEnd);
    raw.insert(raw.end(), pending.begin(), bodyEnd);
    carry.assign(bodyEnd, pending.end());
    co_return 0;
  }

  // The decoder enforces maxRequestBody on the decoded size. With a sink each batch is passed on
  // and cleared, so request.body never grows; without one, raw keeps the chunked encoding as
  // received.
  ChunkedDecoder decoder(limit);
  std::span<const std::uint8_t> input(pending);
  for (;;) {
    std::size_t used = decoder.feed(input, request.body);
    if (sink) {
      if (!request.body.empty()) sink->write(request.body);
      request.body.clear();
    } else {
      raw.insert(raw.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(used));
    }
    switch (decoder.status()) {
      case ChunkedDecoder::Status::kDone:
        // Input past the body's end starts the next request.
        carry.assign(input.begin() + static_cast<std::ptrdiff_t>(used), input.end());
        co_return 0;
      case ChunkedDecoder::Status::kMalformed:
        co_return 400;
      case ChunkedDecoder::Status::kTooLarge:
        co_return 413;
      case ChunkedDecoder::Status::kMore:
        break;
    }
    std::error_code ec;
    std::size_t n = co_await readSome(ec);
    if (ec || closing_) co_return kConnectionEnded;
    // input views readBuffer_, which feed consumes fully before the next read overwrites it.
    input = std::span(readBuffer_.data(), n);
  }
}

asio::awaitable<bool> DevConnection::reply(const DevRequest& request, DevResponse& response) {
  // Each interim status is sent as a bare status line with no header fields, before anything else.
  for (int code : response.interim_) {
    std::string interim =
        "HTTP/1.1 " + std::to_string(code) + " " + CFHTTPStatusReasonPhrase(code) + "\r\n\r\n";
    bool written = co_await write(interim);
    if (!written) co_return false;
  }
  // The delay uses pause, not stall, so releaseStall cannot shorten it.
  if (response.delayFor_ > 0 && !co_await pause(response.delayFor_)) co_return false;
  // A stall with no offset happens before any header is sent.
  if (response.stallFor_ && !response.stallAfter_) {
    bool goOn = co_await stall(*response.stallFor_);
    if (!goOn) co_return false;
  }
  // A cut with no offset ends the connection before the header, so the client receives no reply at
  // all.
  if (response.cut_ != DevResponse::Cut::kNone && !response.cutAfter_) {
    cut(response.cut_ == DevResponse::Cut::kReset);
    co_return false;
  }

  CFHTTPMessageRef message =
      CFHTTPMessageCreateResponse(response.status_, response.reason_, response.version_);
  // A missing message or any header that addHeaderFieldValue rejects replaces the whole reply with
  // a 500 that closes the connection.
  bool valid = message != nullptr;
  for (const auto& [name, value] : response.headers_) {
    valid = valid && message->addHeaderFieldValue(name, value);
  }
  if (!valid) {
    DevResponse broken;
    broken.setStatus(500);
    broken.setBody("the handler built an invalid response\n");
    broken.setKeepAlive(false);
    co_return co_await reply(request, broken);
  }

  int status = response.status_;
  // 1xx, 204 and 304 never carry a body, and HEAD gets the header (with Content-Length) but no
  // body bytes.
  bool bodyAllowed = status >= 200 && status != 204 && status != 304;
  bool withBody = bodyAllowed && request.method != "HEAD";
  // Without a body the handler's framing is ignored, so kClose does not force a close; no
  // Content-Length is added because the block below is skipped.
  DevFraming framing = bodyAllowed ? response.framing_ : DevFraming::kContentLength;
  if (bodyAllowed) {
    if (framing == DevFraming::kContentLength && !message->copyHeaderFieldValue("Content-Length")) {
      message->setHeaderFieldValue("Content-Length", std::to_string(response.bodyLength_));
    }
    if (framing == DevFraming::kChunked && !message->copyHeaderFieldValue("Transfer-Encoding")) {
      message->setHeaderFieldValue("Transfer-Encoding", "chunked");
    }
  }
  std::optional<std::string> requestConnection = request.header("Connection");
  // A request stays alive unless Connection lists close: HTTP/1.1 by default, other versions only
  // when keep-alive is listed.
  bool requestKeepsAlive =
      !listsToken(requestConnection, "close") &&
      (request.version == kCFHTTPVersion1_1 || listsToken(requestConnection, "keep-alive"));
  std::optional<std::string> connection = message->copyHeaderFieldValue("Connection");
  // All four must agree; with kClose framing the body ends at the close, so the connection cannot
  // be kept.
  bool keepAlive = response.keepAlive_ && requestKeepsAlive && framing != DevFraming::kClose &&
                   !listsToken(connection, "close");
  // A Connection header is added only when the handler set none: close when the connection will
  // end, keep-alive for an open connection whose reply version is not 1.1.
  if (!connection) {
    if (!keepAlive) {
      message->setHeaderFieldValue("Connection", "close");
    } else if (response.version_ != kCFHTTPVersion1_1) {
      message->setHeaderFieldValue("Connection", "keep-alive");
    }
  }
  // The header is held so that write merges it with the first body bytes, or fireEvents sends it
  // alone before a stall or cut.
  unsentHeader_ = message->serializedHeader();

  BodyEvents events;
  // With no body sent, including HEAD, every event offset clamps to 0.
  std::uint64_t length = withBody ? response.bodyLength_ : 0;
  if (response.stallFor_ && response.stallAfter_) {
    // Offsets clamp to the body length, so a stall after 500 bytes of a 100-byte body happens
    // after all the data but before a chunked terminator.
    events.stallAt = std::min(*response.stallAfter_, length);
    events.stallFor = *response.stallFor_;
  }
  if (response.cut_ != DevResponse::Cut::kNone && response.cutAfter_) {
    events.cutAt = std::min(*response.cutAfter_, length);
    events.reset = response.cut_ == DevResponse::Cut::kReset;
  }
  bool complete = false;
  if (withBody) {
    complete = co_await sendBody(response, framing == DevFraming::kChunked, events);
  } else {
    complete = co_await fireEvents(0, events);
  }
  // A reply whose body is empty and has no events still holds its header; an empty write sends it
  // alone.
  if (complete && !unsentHeader_.empty())
    complete = co_await write(std::span<const asio::const_buffer>());
  if (!complete) co_return false;
  // keepAlive counts only once every byte went out.
  co_return keepAlive;
}

asio::awaitable<bool> DevConnection::fireEvents(std::uint64_t sent, BodyEvents& events) {
  // Before a stall or cut the pending header goes out, so the client sees the header and the body
  // up to this offset.
  if ((events.stallAt == sent || events.cutAt == sent) && !unsentHeader_.empty()) {
    bool written = co_await write(std::span<const asio::const_buffer>());
    if (!written) co_return false;
  }
  if (events.stallAt == sent) {
    // Cleared once fired so the stall happens only once; a cut needs no clearing because it ends
    // the reply.
    events.stallAt.reset();
    bool goOn = co_await stall(events.stallFor);
    if (!goOn) co_return false;
  }
  if (events.cutAt == sent) {
    cut(events.reset);
    co_return false;
  }
  co_return true;
}

asio::awaitable<bool> DevConnection::sendBody(DevResponse& response, bool chunked,
                                              BodyEvents& events) {
  const std::uint64_t length = response.bodyLength_;
  // A generator fills a reusable slab of at most 1 MiB; piece bodies are sent straight from their
  // storage.
  std::size_t slabSize = std::min<std::size_t>(response.chunkSize_, 1024 * 1024);
  std::vector<std::uint8_t> slab(response.generator_ ? slabSize : 0);
  std::size_t piece = 0;
  std::size_t pieceOffset = 0;
  std::uint64_t sent = 0;
  while (sent < length) {
    bool goOn = co_await fireEvents(sent, events);
    if (!goOn) co_return false;
    // Each step sends at most chunkSize_ and stops at the next event offset, so events land on
    // exact bytes. For example, with chunkSize 1000 and a stall at 1500, the step from 1000 sends
    // 500.
    std::uint64_t size = std::min<std::uint64_t>(length - sent, response.chunkSize_);
    for (const auto& at : {events.stallAt, events.cutAt}) {
      if (at && *at > sent) size = std::min(size, *at - sent);
    }
    const std::uint8_t* data;
    if (response.generator_) {
      size = std::min<std::uint64_t>(size, slab.size());
      // The generator gets the body offset and fills exactly size bytes for this step.
      response.generator_(sent, std::span(slab.data(), static_cast<std::size_t>(size)));
      data = slab.data();
    } else {
      // A step never crosses a piece boundary: pieces of 300 and 700 bytes with chunkSize 512 go
      // out as 300, 512 and 188.
      const Data& current = response.pieces_[piece];
      size = std::min<std::uint64_t>(size, current.size() - pieceOffset);
      data = current.data() + pieceOffset;
      pieceOffset += static_cast<std::size_t>(size);
      if (pieceOffset == current.size()) {
        ++piece;
        pieceOffset = 0;
      }
    }
    // Hex size plus CRLF: a 64-bit size needs at most 16 digits, and to_chars is held to 22 bytes
    // so CRLF always fits; 500 gives "1f4\r\n".
    char sizeLine[24];
    auto [end, ec] = std::to_chars(sizeLine, sizeLine + sizeof sizeLine - 2, size, 16);
    *end++ = '\r';
    *end++ = '\n';
    asio::const_buffer buffers[3] = {
        asio::buffer(sizeLine, static_cast<std::size_t>(end - sizeLine)),
        asio::buffer(data, static_cast<std::size_t>(size)), asio::buffer("\r\n", 2)};
    bool written = false;
    // Chunked framing sends the size line, the data and CRLF; other framings send the data alone.
    if (chunked) {
      written = co_await write(std::span(buffers, 3));
    } else {
      written = co_await write(std::span(buffers + 1, 1));
    }
    if (!written) co_return false;
    sent += size;
  }
  // Handles events at the body's end, and the chunked terminator follows only if the reply goes
  // on.
  bool goOn = co_await fireEvents(sent, events);
  if (goOn && chunked) goOn = co_await write("0\r\n\r\n");
  co_return goOn;
}

asio::awaitable<bool> DevConnection::stall(TimeInterval s) {
  // A stall is counted in the service while it lasts and sets stalled_ so releaseStall can end it
  // early.
  if (closing_) co_return false;
  stalled_ = true;
  service_.noteStall(1);
  bool goOn = co_await pause(s);
  stalled_ = false;
  service_.noteStall(-1);
  co_return goOn;
}

asio::awaitable<bool> DevConnection::pause(TimeInterval s) {
  if (closing_) co_return false;
  // shutdown or releaseStall cancelling the timer ends the wait early; its error is ignored and
  // only closing_ decides the outcome.
  stallTimer_.expires_after(seconds(s));
  std::error_code ec;
  co_await stallTimer_.async_wait(asio::redirect_error(use_awaitable, ec));
  co_return !closing_;
}

void DevConnection::cut(bool reset) {
  std::error_code ec;
  // Linger on with a zero timeout makes close send a reset instead of a FIN. Both paths act below
  // TLS, so no close_notify is sent.
  if (reset) {
    socket().set_option(tcp::socket::linger(true, 0), ec);
  } else {
    socket().shutdown(tcp::socket::shutdown_both, ec);
  }
  socket().close(ec);
}

asio::awaitable<void> DevConnection::finish() {
  std::error_code ec;
  // A cut, shutdown or expired deadline may already have closed the socket.
  if (!socket().is_open()) co_return;
  if (!closing_) {
    // Close in order and give the client a moment to read everything and close its side;
    // closing with unread input would send a reset that can destroy the reply in flight.
    armDeadline(kCloseTimeout);
    if (tls_) {
      co_await tls_->async_shutdown(asio::redirect_error(use_awaitable, ec));
    } else {
      // Sends a FIN, then reads and discards until the client closes, a read fails or the deadline
      // closes the socket after kCloseTimeout.
      socket().shutdown(tcp::socket::shutdown_send, ec);
      while (!ec && !closing_) co_await readSome(ec);
    }
    deadline_.cancel();
  }
  // Reached on every path, including a shutdown or a failed orderly close.
  socket().close(ec);
}

}  // namespace lumra
