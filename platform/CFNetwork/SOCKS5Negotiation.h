#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"

namespace lumra {

// The client side of a SOCKS5 negotiation (RFC 1928), with the user name and password
// sub-negotiation of RFC 1929 when credentials are given, as a state machine without I/O. The
// stream that owns the connection sends what takeOutput() hands out, reads at most
// bytesWanted() bytes and feeds them in, until done() or error(). The CONNECT request names the
// origin by its host text, so the proxy resolves it.
class SOCKS5Negotiation {
 public:
  struct Credentials {
    std::string user;
    std::string password;
  };

  // A negotiation for a tunnel to host:port. error() is set at once when a name or credential
  // is too long for the protocol (255 bytes).
  SOCKS5Negotiation(std::string host, int port, std::optional<Credentials> credentials);

  // The next message to send, once; empty while the proxy's answer is awaited or at the end.
  Data takeOutput();
  // How many more bytes the answer being read needs; 0 when none is awaited.
  std::size_t bytesWanted() const;
  // Bytes read from the proxy, at most bytesWanted().
  void feed(const std::uint8_t* bytes, std::size_t length);

  bool done() const { return stage_ == Stage::kDone; }
  // Why the negotiation failed (kCFErrorDomainCFNetwork, the platform's SOCKS codes).
  const std::optional<Error>& error() const { return error_; }

 private:
  enum class Stage { kGreeting, kAuthentication, kConnect, kDone, kFailed };
  void fail(long code, std::string description);
  void answerReceived();
  // The CONNECT answer's whole length, known once its address type is in.
  std::size_t connectAnswerLength() const;

  std::string host_;
  int port_;
  std::optional<Credentials> credentials_;
  Stage stage_ = Stage::kGreeting;
  Data output_;
  Data answer_;
  std::optional<Error> error_;
};

}  // namespace lumra
