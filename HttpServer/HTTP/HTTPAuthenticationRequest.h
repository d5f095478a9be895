/*
 * Holds the parsed credentials of one request's Authorization header as read-only values. The
 * constructor fills them from the request; callers first ask which scheme was given, then read the
 * fields that scheme uses. Every string field is optional, so a parameter the header lacks reads
 * as nullopt rather than as an empty string.
 */
#pragma once

#include <optional>
#include <string>

#include "HttpServer/HTTP/HTTPMessage.h"

namespace lumra {

// The credentials of a request's "Authorization" header: Basic (the Base64 text) or Digest (its
// parameters).
class HTTPAuthenticationRequest {
 public:
  explicit HTTPAuthenticationRequest(const HTTPMessage& request);

  bool isBasic() const { return isBasic_; }
  bool isDigest() const { return isDigest_; }
  const std::optional<std::string>& base64Credentials() const { return base64Credentials_; }
  const std::optional<std::string>& username() const { return username_; }
  const std::optional<std::string>& realm() const { return realm_; }
  const std::optional<std::string>& nonce() const { return nonce_; }
  const std::optional<std::string>& uri() const { return uri_; }
  const std::optional<std::string>& qop() const { return qop_; }
  const std::optional<std::string>& nc() const { return nc_; }
  const std::optional<std::string>& cnonce() const { return cnonce_; }
  const std::optional<std::string>& response() const { return response_; }

 private:
  // Both flags start false, so unless the constructor sets one, the request counts as neither
  // Basic nor Digest.
  bool isBasic_ = false;
  bool isDigest_ = false;
  std::optional<std::string> base64Credentials_;
  std::optional<std::string> username_;
  std::optional<std::string> realm_;
  std::optional<std::string> nonce_;
  std::optional<std::string> uri_;
  std::optional<std::string> qop_;
  std::optional<std::string> nc_;
  std::optional<std::string> cnonce_;
  std::optional<std::string> response_;
};

}  // namespace lumra
