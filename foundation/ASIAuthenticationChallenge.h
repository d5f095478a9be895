#pragma once

#include <optional>
#include <string>

#include "platform/Foundation/NSURL.h"

namespace lumra {

// A request that was challenged and waits for credentials, as the authentication dialog sees it:
// where it goes, what it needs, where the dialog puts the credentials and how it answers. The
// dialog calls it on the main thread.
class ASIAuthenticationChallenge {
 public:
  virtual ~ASIAuthenticationChallenge() = default;

  // 1 server credentials, 2 proxy credentials.
  virtual int authenticationNeeded() const = 0;
  virtual std::optional<NSURL> url() const = 0;
  virtual std::optional<std::string> proxyHost() const = 0;
  virtual std::optional<std::string> authenticationRealm() const = 0;
  virtual std::optional<std::string> authenticationScheme() const = 0;
  virtual std::optional<std::string> proxyAuthenticationScheme() const = 0;

  virtual void setUsername(std::string username) = 0;
  virtual void setPassword(std::string password) = 0;
  virtual void setDomain(std::string domain) = 0;
  virtual void setProxyUsername(std::string username) = 0;
  virtual void setProxyPassword(std::string password) = 0;
  virtual void setProxyDomain(std::string domain) = 0;

  // Tries again with the credentials set above.
  virtual void retryUsingSuppliedCredentials() = 0;
  // Gives up: the request fails as one that needed authentication.
  virtual void cancelAuthentication() = 0;
};

}  // namespace lumra
