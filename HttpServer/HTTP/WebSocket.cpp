/*
 * Upgrades an HTTP request to a WebSocket and exchanges text messages over its socket. Static
 * checks classify the request; takeOverSocket moves the socket's callbacks to the WebSocket's
 * serial queue, and start answers the handshake there, first reading eight more bytes for the
 * key1/key2 form. After the reply, readFrameHeader and socketDidReadDataWithTag alternate, with
 * WebSocketFrameReader choosing each read and saying what it completed. Outgoing messages are
 * framed on the same queue, and a disconnect reaches the delegate and a notification.
 */
#include "HttpServer/HTTP/WebSocket.h"

#include <strings.h>

#include "HttpServer/HTTP/DDData.h"
#include "HttpServer/HTTP/HTTPLogging.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSString.h"

namespace lumra {

namespace {

// Marks the read of the eight handshake bytes, which socketDidReadDataWithTag sends to
// sendResponseHeaders instead of the frame reader.
constexpr long kWebSocketTagHTTPRequestBody = 100;
// As on a plain connection: a started frame (or the handshake's last bytes) must keep coming,
// and a socket with no next frame is let go as an idle connection would be.
constexpr double kWebSocketReadTimeout = 30;
constexpr double kWebSocketIdleTimeout = 30;
constexpr double kWebSocketWriteTimeout = 30;
// The fixed string joined to the client's key in acceptForKey.
constexpr const char* kWebSocketGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The whole value must match, ignoring case; a missing header is false.
bool WebSocketHeaderEquals(const HTTPMessage& request, const char* name, const char* value) {
  auto field = request.headerField(name);
  return field && ::strcasecmp(field->c_str(), value) == 0;
}

// A substring match ignoring case, so "keep-alive, Upgrade" counts.
bool WebSocketHeaderContains(const HTTPMessage& request, const char* name, const char* value) {
  auto field = request.headerField(name);
  if (!field) return false;
  return ASCIILowercase(*field).find(ASCIILowercase(value)) != std::string::npos;
}

// The key's digits as a number divided by its count of spaces.
std::optional<std::uint32_t> WebSocketProcessKey(const std::string& key) {
  std::uint64_t number = 0;
  std::uint64_t spaces = 0;
  for (char c : key) {
    if (c >= '0' && c <= '9') {
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
      // Stops early once the digits exceed ten times the 32-bit maximum, long before the 64-bit
      // sum could overflow.
      if (number > 0xFFFFFFFFull * 10) return std::nullopt;
    } else if (c == ' ') {
      ++spaces;
    }
  }
  // "12 34 " has digits 1234 and two spaces, giving 617; no spaces, a remainder or a quotient
  // above 32 bits gives nullopt.
  if (spaces == 0 || number % spaces != 0 || number / spaces > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(number / spaces);
}

}  // namespace

bool WebSocket::isWebSocketRequest(const HTTPMessage& request) {
  return WebSocketHeaderEquals(request, "Upgrade", "WebSocket") &&
         WebSocketHeaderContains(request, "Connection", "Upgrade");
}

bool WebSocket::isVersion76Request(const HTTPMessage& request) {
  return request.headerField("Sec-WebSocket-Key1") && request.headerField("Sec-WebSocket-Key2");
}

bool WebSocket::isRFC6455Request(const HTTPMessage& request) {
  return request.headerField("Sec-WebSocket-Key").has_value();
}

// The accept value is the base64 text of the SHA-1 digest of the key followed by the fixed string.
std::string WebSocket::acceptForKey(const std::string& key) {
  std::string text = key + kWebSocketGUID;
  return DDData::base64Encoded(DDData::sha1Digest(Data(text.begin(), text.end())));
}

std::optional<Data> WebSocket::version76Answer(const std::string& key1, const std::string& key2,
                                               const Data& key3) {
  auto n1 = WebSocketProcessKey(key1);
  auto n2 = WebSocketProcessKey(key2);
  // The challenge is 16 bytes: each number as four big-endian bytes (617 becomes 00 00 02 69),
  // then the eight client bytes, hashed with MD5.
  if (!n1 || !n2 || key3.size() != 8) return std::nullopt;
  Data challenge;
  for (std::uint32_t n : {*n1, *n2}) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      challenge.push_back(static_cast<std::uint8_t>(n >> shift));
    }
  }
  challenge.insert(challenge.end(), key3.begin(), key3.end());
  return DDData::md5Digest(challenge);
}

// isRFC6455_ reads request_ and reader_ reads isRFC6455_, which holds only because members are
// initialized in declaration order.
WebSocket::WebSocket(HTTPMessage request, std::shared_ptr<GCDAsyncSocket> socket)
    : websocketQueue_(dispatch_queue_create("WebSocket", nullptr)),
      request_(std::move(request)),
      asyncSocket_(std::move(socket)),
      isRFC6455_(isRFC6455Request(request_)),
      reader_(isRFC6455_) {}

void WebSocket::takeOverSocket() {
  // Passes a weak reference, so the socket does not keep the WebSocket alive.
  asyncSocket_->setDelegateDelegateQueue(weak_from_this(), websocketQueue_);
  // Read once here, where the socket's queue usually is the caller's: asked from the WebSocket's
  // queue, each would wait on the socket's queue, which serves every connection of the server.
  localPort_ = asyncSocket_->localPort();
  isSecure_ = asyncSocket_->isSecure();
}

WebSocket::~WebSocket() {
  // The delegate is cleared first so the disconnect below reports to nothing being destroyed.
  asyncSocket_->setDelegateDelegateQueue({}, nullptr);
  asyncSocket_->disconnect();
}

void WebSocket::start() {
  auto self = shared_from_this();
  dispatch_async(websocketQueue_, [self] {
    // Posted to the queue and guarded, so calling start twice answers the handshake once.
    if (self->isStarted_) return;
    self->isStarted_ = true;
    if (isVersion76Request(self->request_)) {
      // The key1/key2 handshake ends with eight bytes after the header.
      self->asyncSocket_->readDataToLengthWithTimeoutTag(8, kWebSocketReadTimeout,
                                                         kWebSocketTagHTTPRequestBody);
    } else {
      self->sendResponseHeaders(std::nullopt);
    }
  });
}

void WebSocket::stop() {
  auto self = shared_from_this();
  // The disconnect later arrives as socketDidDisconnectWithError, which reports the close.
  dispatch_async(websocketQueue_, [self] { self->asyncSocket_->disconnect(); });
}

void WebSocket::sendResponseHeaders(const std::optional<Data>& key3) {
  auto response = HTTPMessage::initResponseWithStatusCodeDescriptionVersion(
      101, "Web Socket Protocol Handshake", kCFHTTPVersion1_1);
  response.setHeaderFieldValue("Upgrade", "WebSocket");
  response.setHeaderFieldValue("Connection", "Upgrade");
  // Only the key1/key2 path passes the eight bytes, so their presence picks the header names and
  // the challenge answer.
  bool v76 = key3.has_value();
  std::string port = std::to_string(localPort_);
  std::string origin = request_.headerField("Origin").value_or("http://localhost:" + port);
  response.setHeaderFieldValue(v76 ? "Sec-WebSocket-Origin" : "WebSocket-Origin", origin);
  std::string location = std::string(isSecure_ ? "wss" : "ws") + "://" +
                         request_.headerField("Host").value_or("localhost:" + port) +
                         request_.url();
  response.setHeaderFieldValue(v76 ? "Sec-WebSocket-Location" : "WebSocket-Location", location);
  if (isRFC6455_) {
    // isRFC6455_ was set only when this header exists, so the dereference has a value.
    response.setHeaderFieldValue("Sec-WebSocket-Accept",
                                 acceptForKey(*request_.headerField("Sec-WebSocket-Key")));
  }
  Data header = response.messageData();
  if (v76) {
    auto answer = version76Answer(request_.headerField("Sec-WebSocket-Key1").value_or(""),
                                  request_.headerField("Sec-WebSocket-Key2").value_or(""), *key3);
    if (!answer) {
      // Nothing has been written and isOpen_ stays false, so no close is reported to the delegate.
      asyncSocket_->disconnect();
      return;
    }
    header.insert(header.end(), answer->begin(), answer->end());
  }
  asyncSocket_->writeData(std::move(header), kWebSocketWriteTimeout, 0);
  // Set before didOpen, and later used to decide whether a disconnect reports a close.
  isOpen_ = true;
  didOpen();
  readFrameHeader();
}

void WebSocket::readFrameHeader() {
  WebSocketFrameReader::Read read = reader_.next();
  bool startsFrame = read.tag == WebSocketFrameReader::kTagPayloadPrefix ||
                     read.tag == WebSocketFrameReader::kTagPrefix;
  // Waiting for a new frame uses the idle timeout; bytes inside a frame that has started use the
  // read timeout.
  double timeout = startsFrame ? kWebSocketIdleTimeout : kWebSocketReadTimeout;
  // A known length reads exactly that many bytes; otherwise the read runs to the terminator,
  // capped at maxLength.
  if (read.length > 0) {
    asyncSocket_->readDataToLengthWithTimeoutTag(read.length, timeout, read.tag);
  } else {
    asyncSocket_->readDataToDataWithTimeoutMaxLengthTag(Data{read.terminator}, timeout,
                                                        read.maxLength, read.tag);
  }
}

void WebSocket::sendMessage(const std::string& msg) {
  Data payload(msg.begin(), msg.end());
  auto self = shared_from_this();
  // The payload is captured by value, so the message may go out of scope before the block runs.
  dispatch_async(websocketQueue_, [self, payload] {
    if (self->isRFC6455_) {
      self->sendFrame(WebSocketFrameReader::kOpText, payload);
    } else {
      // The older framing: a zero byte, the text, then 0xFF.
      Data frame;
      frame.reserve(payload.size() + 2);
      frame.push_back(0x00);
      frame.insert(frame.end(), payload.begin(), payload.end());
      frame.push_back(0xFF);
      self->asyncSocket_->writeData(std::move(frame), kWebSocketWriteTimeout, 0);
    }
  });
}

// A 300-byte text frame starts 0x81, 126, 0x01, 0x2C; the reserve covers the largest header of 10
// bytes.
void WebSocket::sendFrame(std::uint8_t opcode, const Data& payload) {
  Data frame;
  frame.reserve(payload.size() + 10);
  // The high bit marks the frame as final, so each message goes out as a single frame; no mask is
  // added.
  frame.push_back(static_cast<std::uint8_t>(0x80 | opcode));
  if (payload.size() <= 125) {
    frame.push_back(static_cast<std::uint8_t>(payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    frame.push_back(126);
    frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(payload.size()));
  } else {
    frame.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame.push_back(
          static_cast<std::uint8_t>(static_cast<std::uint64_t>(payload.size()) >> shift));
    }
  }
  frame.insert(frame.end(), payload.begin(), payload.end());
  asyncSocket_->writeData(std::move(frame), kWebSocketWriteTimeout, 0);
}

void WebSocket::didOpen() {
  // The delegate is weak; when it has gone, the event is dropped.
  if (auto d = delegate.lock()) d->webSocketDidOpen(*this);
}

void WebSocket::didReceiveMessage(const std::string& msg) {
  if (auto d = delegate.lock()) d->webSocketDidReceiveMessage(*this, msg);
}

void WebSocket::didClose() {
  if (auto d = delegate.lock()) d->webSocketDidClose(*this);
}

void WebSocket::socketDidReadDataWithTag(const std::shared_ptr<GCDAsyncSocket>&, const Data& data,
                                         long tag) {
  if (tag == kWebSocketTagHTTPRequestBody) {
    sendResponseHeaders(data);
    return;
  }
  // The reader turns the bytes just read into a failure, a close, a whole message, or a request
  // for more.
  WebSocketFrameReader::Result result = reader_.didRead(data);
  switch (result.kind) {
    case WebSocketFrameReader::Result::kFail:
      asyncSocket_->disconnect();
      return;
    case WebSocketFrameReader::Result::kClose:
      // Answer the close with the same status, then let the socket finish writing.
      sendFrame(WebSocketFrameReader::kOpClose, result.closePayload);
      asyncSocket_->disconnectAfterWriting();
      return;
    case WebSocketFrameReader::Result::kMessage:
      didReceiveMessage(result.message);
      break;
    case WebSocketFrameReader::Result::kMore:
      break;
  }
  // Reached only after a message or a partial read; fail and close return without scheduling
  // another read.
  readFrameHeader();
}

void WebSocket::socketDidDisconnectWithError(const std::shared_ptr<GCDAsyncSocket>&,
                                             const std::optional<Error>&) {
  // Holds the WebSocket alive to the end of this call, in case the delegate or an observer drops
  // the last reference.
  auto keepAlive = shared_from_this();
  // Only a socket that finished its handshake reports a close; isOpen_ is cleared so it is not
  // reported twice.
  if (isOpen_) didClose();
  isOpen_ = false;
  // Posted for every disconnect, whether or not the handshake finished.
  NSNotificationCenter::defaultCenter().postNotificationName(WebSocketDidDieNotification, this);
}

}  // namespace lumra
