#pragma once

#include <optional>
#include <string>

namespace lumra {

// Authentication methods and proxy types, with the platform's values.
inline constexpr const char* NSURLAuthenticationMethodDefault = "NSURLAuthenticationMethodDefault";
inline constexpr const char* NSURLAuthenticationMethodHTTPBasic =
    "NSURLAuthenticationMethodHTTPBasic";
inline constexpr const char* NSURLAuthenticationMethodHTTPDigest =
    "NSURLAuthenticationMethodHTTPDigest";
inline constexpr const char* NSURLProtectionSpaceHTTP = "http";
inline constexpr const char* NSURLProtectionSpaceHTTPS = "https";
inline constexpr const char* NSURLProtectionSpaceHTTPProxy = "http";
inline constexpr const char* NSURLProtectionSpaceHTTPSProxy = "https";

// A server or proxy realm that credentials belong to (NSURLProtectionSpace): host, port,
// protocol ("http", "https") or proxy type, realm and authentication method. Two spaces are
// the same space when every part is equal.
class NSURLProtectionSpace {
 public:
  // A server's space.
  NSURLProtectionSpace(std::string host, int port, std::optional<std::string> protocol,
                       std::optional<std::string> realm, std::string authenticationMethod);
  // A proxy's space (initWithProxyHost:port:type:realm:authenticationMethod:).
  static NSURLProtectionSpace proxySpace(std::string host, int port, std::string proxyType,
                                         std::optional<std::string> realm,
                                         std::string authenticationMethod);

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  const std::optional<std::string>& protocol() const { return protocol_; }
  const std::optional<std::string>& realm() const { return realm_; }
  const std::string& authenticationMethod() const { return authenticationMethod_; }
  bool isProxy() const { return proxyType_.has_value(); }
  const std::optional<std::string>& proxyType() const { return proxyType_; }

  // One line that names the space and nothing else; equal spaces give equal keys.
  std::string key() const;

  friend bool operator==(const NSURLProtectionSpace&, const NSURLProtectionSpace&) = default;

 private:
  std::string host_;
  int port_;
  std::optional<std::string> protocol_;
  std::optional<std::string> realm_;
  std::string authenticationMethod_;
  std::optional<std::string> proxyType_;
};

}  // namespace lumra
