#include "HttpServer/HTTP/WebSocket.h"

#include <strings.h>

#include "HttpServer/HTTP/DDData.h"
#include "HttpServer/HTTP/HTTPLogging.h"
#include "platform/Foundation/NSNotificationCenter.h"

namespace lumra {

namespace {

constexpr long kWebSocketTagHTTPRequestBody = 100;
constexpr long kWebSocketTagPrefix = 300;
constexpr long kWebSocketTagMsgPlusSuffix = 301;
constexpr long kWebSocketTagPayloadPrefix = 400;
constexpr long kWebSocketTagPayloadLength16 = 401;
constexpr long kWebSocketTagMaskingKey = 403;
constexpr long kWebSocketTagPayload = 404;
constexpr double kWebSocketTimeoutNone = -1;
constexpr double kWebSocketWriteTimeout = 30;
// Longest message of the older protocol that is read.
constexpr std::size_t kWebSocketMaxMessage = 1 << 20;
constexpr std::uint8_t kWebSocketOpText = 0x1;
constexpr std::uint8_t kWebSocketOpClose = 0x8;
constexpr const char* kWebSocketGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool WebSocketHeaderEquals(const HTTPMessage& request, const char* name, const char* value) {
  auto field = request.headerField(name);
  return field && ::strcasecmp(field->c_str(), value) == 0;
}

bool WebSocketHeaderContains(const HTTPMessage& request, const char* name, const char* value) {
  auto field = request.headerField(name);
  if (!field) return false;
  std::string lower = *field;
  for (char& c : lower) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
  std::string needle = value;
  for (char& c : needle) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
  return lower.find(needle) != std::string::npos;
}

// The key's digits as a number divided by its count of spaces.
std::optional<std::uint32_t> WebSocketProcessKey(const std::string& key) {
  std::uint64_t number = 0;
  std::uint64_t spaces = 0;
  for (char c : key) {
    if (c >= '0' && c <= '9') {
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
      if (number > 0xFFFFFFFFull * 10) return std::nullopt;
    } else if (c == ' ') {
      ++spaces;
    }
  }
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

std::string WebSocket::acceptForKey(const std::string& key) {
  std::string text = key + kWebSocketGUID;
  return DDData::base64Encoded(DDData::sha1Digest(Data(text.begin(), text.end())));
}

std::optional<Data> WebSocket::version76Answer(const std::string& key1, const std::string& key2,
                                               const Data& key3) {
  auto n1 = WebSocketProcessKey(key1);
  auto n2 = WebSocketProcessKey(key2);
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

WebSocket::WebSocket(HTTPMessage request, std::shared_ptr<GCDAsyncSocket> socket)
    : websocketQueue_(dispatch_queue_create("WebSocket", nullptr)),
      request_(std::move(request)),
      asyncSocket_(std::move(socket)),
      isRFC6455_(isRFC6455Request(request_)) {}

void WebSocket::takeOverSocket() {
  asyncSocket_->setDelegateDelegateQueue(weak_from_this(), websocketQueue_);
}

WebSocket::~WebSocket() {
  asyncSocket_->setDelegateDelegateQueue({}, nullptr);
  asyncSocket_->disconnect();
}

void WebSocket::start() {
  auto self = shared_from_this();
  dispatch_async(websocketQueue_, [self] {
    if (self->isStarted_) return;
    self->isStarted_ = true;
    if (isVersion76Request(self->request_)) {
      // The key1/key2 handshake ends with eight bytes after the header.
      self->asyncSocket_->readDataToLengthWithTimeoutTag(8, kWebSocketTimeoutNone,
                                                         kWebSocketTagHTTPRequestBody);
    } else {
      self->sendResponseHeaders(std::nullopt);
    }
  });
}

void WebSocket::stop() {
  auto self = shared_from_this();
  dispatch_async(websocketQueue_, [self] { self->asyncSocket_->disconnect(); });
}

void WebSocket::sendResponseHeaders(const std::optional<Data>& key3) {
  auto response = HTTPMessage::initResponseWithStatusCodeDescriptionVersion(
      101, "Web Socket Protocol Handshake", kCFHTTPVersion1_1);
  response.setHeaderFieldValue("Upgrade", "WebSocket");
  response.setHeaderFieldValue("Connection", "Upgrade");
  bool v76 = key3.has_value();
  std::string port = std::to_string(asyncSocket_->localPort());
  std::string origin = request_.headerField("Origin").value_or("http://localhost:" + port);
  response.setHeaderFieldValue(v76 ? "Sec-WebSocket-Origin" : "WebSocket-Origin", origin);
  std::string location = std::string(asyncSocket_->isSecure() ? "wss" : "ws") + "://" +
                         request_.headerField("Host").value_or("localhost:" + port) +
                         request_.url();
  response.setHeaderFieldValue(v76 ? "Sec-WebSocket-Location" : "WebSocket-Location", location);
  if (isRFC6455_) {
    response.setHeaderFieldValue("Sec-WebSocket-Accept",
                                 acceptForKey(*request_.headerField("Sec-WebSocket-Key")));
  }
  Data header = response.messageData();
  if (v76) {
    auto answer = version76Answer(request_.headerField("Sec-WebSocket-Key1").value_or(""),
                                  request_.headerField("Sec-WebSocket-Key2").value_or(""), *key3);
    if (!answer) {
      asyncSocket_->disconnect();
      return;
    }
    header.insert(header.end(), answer->begin(), answer->end());
  }
  asyncSocket_->writeData(std::move(header), kWebSocketWriteTimeout, 0);
  isOpen_ = true;
  didOpen();
  readFrameHeader();
}

void WebSocket::readFrameHeader() {
  asyncSocket_->readDataToLengthWithTimeoutTag(
      isRFC6455_ ? 2 : 1, kWebSocketTimeoutNone,
      isRFC6455_ ? kWebSocketTagPayloadPrefix : kWebSocketTagPrefix);
}

void WebSocket::sendMessage(const std::string& msg) {
  Data payload(msg.begin(), msg.end());
  auto self = shared_from_this();
  dispatch_async(websocketQueue_, [self, payload] {
    if (self->isRFC6455_) {
      self->sendFrame(kWebSocketOpText, payload);
    } else {
      Data frame;
      frame.reserve(payload.size() + 2);
      frame.push_back(0x00);
      frame.insert(frame.end(), payload.begin(), payload.end());
      frame.push_back(0xFF);
      self->asyncSocket_->writeData(std::move(frame), kWebSocketWriteTimeout, 0);
    }
  });
}

void WebSocket::sendFrame(std::uint8_t opcode, const Data& payload) {
  Data frame;
  frame.reserve(payload.size() + 10);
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
  if (auto d = delegate.lock()) d->webSocketDidOpen(*this);
}

void WebSocket::didReceiveMessage(const std::string& msg) {
  if (auto d = delegate.lock()) d->webSocketDidReceiveMessage(*this, msg);
}

void WebSocket::didClose() {
  if (auto d = delegate.lock()) d->webSocketDidClose(*this);
}

void WebSocket::didReadFrameStart(const Data& data) {
  bool fin = data[0] & 0x80;
  bool reserved = data[0] & 0x70;
  opcode_ = data[0] & 0x0F;
  masked_ = data[1] & 0x80;
  std::uint8_t length = data[1] & 0x7F;
  // Fragments, reserved bits, other opcodes and unmasked client frames end the connection.
  bool acceptable = fin && !reserved && masked_ &&
                    (opcode_ == kWebSocketOpText || opcode_ == kWebSocketOpClose) && length != 127;
  if (!acceptable) {
    asyncSocket_->disconnect();
    return;
  }
  if (length == 126) {
    asyncSocket_->readDataToLengthWithTimeoutTag(2, kWebSocketTimeoutNone,
                                                 kWebSocketTagPayloadLength16);
    return;
  }
  payloadLength_ = length;
  asyncSocket_->readDataToLengthWithTimeoutTag(4, kWebSocketTimeoutNone, kWebSocketTagMaskingKey);
}

void WebSocket::receivedPayload(const Data& payload) {
  if (opcode_ == kWebSocketOpClose) {
    // Answer the close with the same status, then let the socket finish writing.
    sendFrame(kWebSocketOpClose,
              Data(payload.begin(), payload.begin() + std::min<std::size_t>(payload.size(), 2)));
    asyncSocket_->disconnectAfterWriting();
    return;
  }
  didReceiveMessage(std::string(payload.begin(), payload.end()));
  readFrameHeader();
}

void WebSocket::socketDidReadDataWithTag(const std::shared_ptr<GCDAsyncSocket>&, const Data& data,
                                         long tag) {
  switch (tag) {
    case kWebSocketTagHTTPRequestBody:
      sendResponseHeaders(data);
      break;
    case kWebSocketTagPrefix:
      if (data[0] < 0x80) {
        asyncSocket_->readDataToDataWithTimeoutMaxLengthTag(
            Data{0xFF}, kWebSocketTimeoutNone, kWebSocketMaxMessage, kWebSocketTagMsgPlusSuffix);
      } else {
        asyncSocket_->disconnect();
      }
      break;
    case kWebSocketTagMsgPlusSuffix:
      didReceiveMessage(std::string(data.begin(), data.end() - 1));
      readFrameHeader();
      break;
    case kWebSocketTagPayloadPrefix:
      didReadFrameStart(data);
      break;
    case kWebSocketTagPayloadLength16:
      payloadLength_ = (static_cast<std::uint64_t>(data[0]) << 8) | data[1];
      asyncSocket_->readDataToLengthWithTimeoutTag(4, kWebSocketTimeoutNone,
                                                   kWebSocketTagMaskingKey);
      break;
    case kWebSocketTagMaskingKey:
      maskingKey_ = data;
      if (payloadLength_ == 0) {
        receivedPayload({});
      } else {
        asyncSocket_->readDataToLengthWithTimeoutTag(static_cast<std::size_t>(payloadLength_),
                                                     kWebSocketTimeoutNone, kWebSocketTagPayload);
      }
      break;
    case kWebSocketTagPayload: {
      Data payload = data;
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= maskingKey_[i % 4];
      receivedPayload(payload);
      break;
    }
    default:
      break;
  }
}

void WebSocket::socketDidDisconnectWithError(const std::shared_ptr<GCDAsyncSocket>&,
                                             const std::optional<Error>&) {
  auto keepAlive = shared_from_this();
  if (isOpen_) didClose();
  isOpen_ = false;
  NSNotificationCenter::defaultCenter().postNotificationName(WebSocketDidDieNotification, this);
}

}  // namespace lumra
