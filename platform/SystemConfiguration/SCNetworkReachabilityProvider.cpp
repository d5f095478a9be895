/*
 * Holds the process-wide reachability provider behind a mutex, creating a Linux provider lazily on
 * first use, and renders targets as text.
 */
#include "platform/SystemConfiguration/SCNetworkReachabilityProvider.h"

#include <arpa/inet.h>

#include <mutex>

#include "platform/Foundation/NoDestructor.h"
#include "platform/SystemConfiguration/LinuxReachabilityProvider.h"

namespace lumra {

namespace {

struct ProviderState {
  std::mutex mutex;
  std::shared_ptr<SCNetworkReachabilityProvider> provider;
};

ProviderState& providerState() {
  static NoDestructor<ProviderState> s;
  return *s;
}

}  // namespace

std::string SCNetworkReachabilityTarget::description() const {
  if (name) return *name;
  // Stays empty for a target that is neither a name nor an IPv4 or IPv6 address.
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text,
              sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

std::shared_ptr<SCNetworkReachabilityProvider> SCNetworkReachabilityProvider::shared() {
  ProviderState& s = providerState();
  std::lock_guard lock(s.mutex);
  // After setShared(nullptr), the next call creates a new Linux provider; targets made earlier
  // keep the provider they were given.
  if (!s.provider) s.provider = std::make_shared<LinuxReachabilityProvider>();
  return s.provider;
}

void SCNetworkReachabilityProvider::setShared(
    std::shared_ptr<SCNetworkReachabilityProvider> provider) {
  ProviderState& s = providerState();
  std::lock_guard lock(s.mutex);
  s.provider = std::move(provider);
}

}  // namespace lumra
