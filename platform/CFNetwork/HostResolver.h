#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Error.h"

namespace lumra {

// One address to connect to.
struct ResolvedAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// Host-name look-ups that never block the caller: the HTTP stream's run-loop thread is shared by
// every request, so a slow DNS server must not stall them.
class HostResolver {
 public:
  // The addresses of host and port, in the resolver's order. On success error is unset; on
  // failure the list is empty and error says why (kCFErrorDomainCFNetwork host errors).
  using Completion =
      std::function<void(std::vector<ResolvedAddress> addresses, std::optional<Error> error)>;

  // The address of a numeric host (IPv4 or IPv6 literal), worked out at once without DNS;
  // nullopt when host is a name.
  static std::optional<std::vector<ResolvedAddress>> resolveNumeric(const std::string& host,
                                                                    std::uint16_t port);
  // Looks host up on a helper thread and runs completion there; the caller hands the answer to
  // its own thread. Returns at once.
  static void resolve(const std::string& host, std::uint16_t port, Completion completion);

  // Test hook: while a table is set, names are answered from it alone and DNS is never asked:
  // a name maps to numeric addresses, a name missing from it is not found. nullopt restores DNS.
  static void setTestTable(std::optional<std::map<std::string, std::vector<std::string>>> table);
};

}  // namespace lumra
