#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "HttpServer/HTTP/HTTPConnection.h"
#include "HttpServer/HTTP/HTTPServer.h"
#include "wifi/WIFIOfferTable.h"

namespace lumra {

// The Wi-Fi transfer's file server connection. It answers only a GET of "/getFile/" (or
// "/getFile") that carries the token issued with the accepted offer, the accepting peer's
// install UUID as "device-uuid" and an accepted file's UUID as "file-uuid", from the accepting
// peer's address; the bytes come from the offered-file table, never from the request path.
// Everything else gets 404. Progress goes to the table; a file withdrawn meanwhile aborts at its
// next progress report; a complete 200 reply counts once for its file, and one whose connection
// goes before the peer had all of it is told to the table as cut.
class WifiHTTPConnection : public HTTPConnection {
 public:
  using HTTPConnection::HTTPConnection;
  // A connection dropped without dying still ends its reply as cut.
  ~WifiHTTPConnection() override { endServed(true); }

  // A server of this connection class on address (the Wi-Fi interface's), port 9009 or, when
  // that is taken, one the system picks, published as "_http._tcp."; the table learns the port.
  // nullptr when neither works.
  static std::shared_ptr<HTTPServer> startServerOnAddress(
      const std::string& address, WIFIOfferTable& table = *WIFIOfferTable::sharedTable(),
      std::uint16_t preferredPort = 9009);

  std::shared_ptr<HTTPResponse> httpResponseForMethodURI(const std::string& method,
                                                         const std::string& path) override;
  void finishResponse() override;
  void die() override;

  // Progress of the current file reply, on the connection's queue.
  void fileResponseProgress(HTTPResponse& response, float progress);

 private:
  void abortResponse(HTTPResponse& response);
  // Ends the reply of the file being served, if any, for the table.
  void endServed(bool cut);

  std::optional<WIFIOfferTable::ServedFile> served_;
  bool countable_ = false;
  bool withdrawn_ = false;
};

}  // namespace lumra
