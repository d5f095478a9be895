#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/CFNetwork/CFHTTPMessage.h"
#include "platform/Foundation/Data.h"

namespace lumra::test {

// A blocking HTTP/1.1 client over plain POSIX sockets and OpenSSL, independent of the
// devservice's own I/O, for checking what it sends on the wire.
class TestClient {
 public:
  struct Response {
    CFHTTPMessageRef head;  // null when the connection ended before a whole header
    Data body;
    bool complete = false;  // header and whole body read
  };

  // Connects to 127.0.0.1:port. With caFile, speaks TLS and validates the server against that
  // CA and hostName (an IP literal is checked as an address); without, the system's CAs.
  explicit TestClient(std::uint16_t port);
  TestClient(std::uint16_t port, const std::string& caFile, const std::string& hostName);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // For TLS: whether the handshake and verification succeeded, and OpenSSL's verdict.
  bool secured() const { return ssl_ != nullptr; }
  long verifyResult() const { return verifyResult_; }

  bool send(std::string_view bytes);
  // A GET (or other bodiless request) with "Host" set.
  bool sendRequest(std::string_view method, std::string_view target,
                   std::string_view extraHeaders = "");
  // Reads one response, skipping interim 1xx ones, and frames its body by Content-Length,
  // chunks or the end of the connection. headRequest: a reply to HEAD, which has no body.
  Response readResponse(bool headRequest = false);
  // Reads exactly n bytes (fewer when the connection ends first).
  Data readExactly(std::size_t n);
  // Reads until the connection ends; lastError() then tells how (0 for an orderly end).
  Data readToEnd();
  // errno of the last failed read, 0 after an orderly end.
  int lastError() const { return lastError_; }

 private:
  // Reads more bytes into pending_; false at the end of the connection or on an error.
  bool fill();
  bool readLine(std::string& line);

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  long verifyResult_ = -1;
  int lastError_ = 0;
  Data pending_;
};

}  // namespace lumra::test
