#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "HttpServer/HTTP/HTTPConnection.h"
#include "HttpServer/HTTP/HTTPServer.h"
#include "wifi/WIFIOfferTable.h"

namespace lumra {

class WifiHTTPDelivery;

// The Wi-Fi transfer's file server connection. It answers only a GET of "/getFile/" (or
// "/getFile") that carries the token issued with the accepted offer, the accepting peer's
// install UUID as "device-uuid" and an accepted file's UUID as "file-uuid", from the accepting
// peer's address; the bytes come from the offered-file table, never from the request path.
// Everything else gets 404. Progress goes to the table; a file withdrawn meanwhile aborts at its
// next progress report. A reply ends for the table when the peer has acknowledged its last byte
// (what it took then counts), or when its connection is over or the peer has taken nothing for
// kWifiDeliveryStallSeconds (what it had taken by then counts). A reply given up is dropped from
// the socket and the peer reset: the peer never gets more than the sender counted. A connection
// stays among the server's while its last reply is followed past its close.
class WifiHTTPConnection : public HTTPConnection {
 public:
  // A written reply whose peer takes nothing more for this long is given up as cut.
  static constexpr double kWifiDeliveryStallSeconds = 30;
  // How often the kernel is asked what the peer of a written reply has acknowledged.
  static constexpr double kWifiDeliveryLookSeconds = 0.25;

  using HTTPConnection::HTTPConnection;
  // A connection dropped without dying still ends its reply.
  ~WifiHTTPConnection() override;

  // A server of this connection class on address (the Wi-Fi interface's), port 9009 or, when
  // that is taken, one the system picks, published as "_http._tcp."; the table learns the port.
  // nullptr when neither works.
  static std::shared_ptr<HTTPServer> startServerOnAddress(
      const std::string& address, WIFIOfferTable& table = *WIFIOfferTable::sharedTable(),
      std::uint16_t preferredPort = 9009);

  std::shared_ptr<HTTPResponse> httpResponseForMethodURI(const std::string& method,
                                                         const std::string& path) override;
  Data preprocessResponse(HTTPMessage& response) override;
  void finishResponse() override;
  void die() override;

  // Progress of the current file reply, on the connection's queue.
  void fileResponseProgress(HTTPResponse& response, float progress);

 private:
  void abortResponse(HTTPResponse& response);

  std::optional<WIFIOfferTable::ServedFile> served_;
  // The reply of the file being served, followed until the peer has it.
  std::shared_ptr<WifiHTTPDelivery> delivery_;
  bool withdrawn_ = false;
};

}  // namespace lumra
