#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "HttpServer/HTTP/GCDAsyncSocket.h"
#include "HttpServer/HTTP/HTTPMessage.h"
#include "HttpServer/HTTP/WebSocketFrameReader.h"

namespace lumra {

class WebSocket;

inline constexpr const char* WebSocketDidDieNotification = "WebSocketDidDie";

class WebSocketDelegate {
 public:
  virtual ~WebSocketDelegate() = default;
  virtual void webSocketDidOpen(WebSocket& ws) {}
  virtual void webSocketDidReceiveMessage(WebSocket& ws, const std::string& msg) {}
  virtual void webSocketDidClose(WebSocket& ws) {}
};

// A WebSocket taken over from an HTTP connection after an upgrade request: the RFC 6455
// protocol (text frames; client frames must be masked; a close is answered with a close) or the
// older key1/key2 protocol (messages between a zero and a 255 byte). Runs on its own queue
// "WebSocket"; posts WebSocketDidDie when it closes. Like a plain connection it closes when no
// frame starts within 30 s, or a started one stops coming for 30 s.
class WebSocket : public GCDAsyncSocketDelegate, public std::enable_shared_from_this<WebSocket> {
 public:
  static bool isWebSocketRequest(const HTTPMessage& request);
  static bool isVersion76Request(const HTTPMessage& request);
  static bool isRFC6455Request(const HTTPMessage& request);
  // The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
  static std::string acceptForKey(const std::string& key);
  // The 16-byte answer of the key1/key2 handshake; nullopt for a key without spaces.
  static std::optional<Data> version76Answer(const std::string& key1, const std::string& key2,
                                             const Data& key3);

  // initWithRequest:socket: for class T (WebSocket or a subclass); takes the socket over.
  template <typename T = WebSocket>
  static std::shared_ptr<WebSocket> create(const HTTPMessage& request,
                                           std::shared_ptr<GCDAsyncSocket> socket) {
    std::shared_ptr<WebSocket> ws = std::make_shared<T>(request, std::move(socket));
    ws->takeOverSocket();
    return ws;
  }
  WebSocket(HTTPMessage request, std::shared_ptr<GCDAsyncSocket> socket);
  ~WebSocket() override;

  // Answers the handshake and starts reading messages.
  void start();
  void stop();
  void sendMessage(const std::string& msg);
  // The socket taken over; the same for the WebSocket's life.
  const std::shared_ptr<GCDAsyncSocket>& socket() const { return asyncSocket_; }

  // Default: tell the delegate.
  virtual void didOpen();
  virtual void didReceiveMessage(const std::string& msg);
  virtual void didClose();

  std::weak_ptr<WebSocketDelegate> delegate;

  void socketDidReadDataWithTag(const std::shared_ptr<GCDAsyncSocket>& sock, const Data& data,
                                long tag) override;
  void socketDidDisconnectWithError(const std::shared_ptr<GCDAsyncSocket>& sock,
                                    const std::optional<Error>& error) override;

 private:
  void takeOverSocket();
  void sendResponseHeaders(const std::optional<Data>& key3);
  // Asks the socket for the next piece of a frame.
  void readFrameHeader();
  void sendFrame(std::uint8_t opcode, const Data& payload);

  dispatch_queue_t websocketQueue_;
  HTTPMessage request_;
  std::shared_ptr<GCDAsyncSocket> asyncSocket_;
  std::uint16_t localPort_ = 0;
  bool isSecure_ = false;
  bool isStarted_ = false;
  bool isOpen_ = false;
  bool isRFC6455_ = false;
  WebSocketFrameReader reader_;
};

}  // namespace lumra
