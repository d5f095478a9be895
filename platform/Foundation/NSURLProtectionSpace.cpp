/*
 * Builds server and proxy protection spaces and their identity string. The server constructor
 * leaves proxyType_ empty. proxySpace builds a space with no protocol and then sets proxyType_,
 * which is what isProxy() tests and what key() leads with.
 */
#include "platform/Foundation/NSURLProtectionSpace.h"

#include <utility>

namespace lumra {

NSURLProtectionSpace::NSURLProtectionSpace(std::string host, int port,
                                           std::optional<std::string> protocol,
                                           std::optional<std::string> realm,
                                           std::string authenticationMethod)
    : host_(std::move(host)),
      port_(port),
      protocol_(std::move(protocol)),
      realm_(std::move(realm)),
      authenticationMethod_(std::move(authenticationMethod)) {}

NSURLProtectionSpace NSURLProtectionSpace::proxySpace(std::string host, int port,
                                                      std::string proxyType,
                                                      std::optional<std::string> realm,
                                                      std::string authenticationMethod) {
  // A proxy has no protocol; its scheme goes in proxyType_ instead.
  NSURLProtectionSpace space(std::move(host), port, std::nullopt, std::move(realm),
                             std::move(authenticationMethod));
  space.proxyType_ = std::move(proxyType);
  return space;
}

std::string NSURLProtectionSpace::key() const {
  // Each optional part is marked present or absent, and text parts are length-prefixed, so no
  // two different spaces share a key whatever their text holds.
  auto part = [](const std::optional<std::string>& s) {
    // For example, host "a.com" gives "+5:a.com" and an absent realm gives "-", so an empty realm
    // ("+0:") differs from none. A full key looks like "server +5:a.com 443 +5:https - +4:Test
    // +34:NSURLAuthenticationMethodHTTPBasic".
    return s ? "+" + std::to_string(s->size()) + ":" + *s : std::string("-");
  };
  return (proxyType_ ? "proxy " : "server ") + part(host_) + " " + std::to_string(port_) + " " +
         part(protocol_) + " " + part(proxyType_) + " " + part(realm_) + " " +
         part(authenticationMethod_);
}

}  // namespace lumra
