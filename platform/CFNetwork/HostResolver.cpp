/*
 * Turns a host and port into socket addresses with getaddrinfo, either at once for numeric
 * literals or on a detached thread for each look-up. While a test table is installed, resolve
 * answers only from it, running each listed literal through the same numeric path, and DNS is not
 * asked. The table sits behind its own mutex because setTestTable and the helper threads reach it
 * concurrently.
 */
#include "platform/CFNetwork/HostResolver.h"

#include <netdb.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

int Lookup(const std::string& host, std::uint16_t port, int flags,
           std::vector<ResolvedAddress>& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service is always the decimal port text, so AI_NUMERICSERV keeps getaddrinfo from looking
  // it up as a service name.
  hints.ai_flags = flags | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) return rc;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    // Addresses that would not fit the fixed storage are skipped; if every one is skipped, the
    // look-up reports EAI_NONAME.
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress address;
    std::memcpy(&address.storage, ai->ai_addr, ai->ai_addrlen);
    address.length = static_cast<socklen_t>(ai->ai_addrlen);
    out.push_back(address);
  }
  freeaddrinfo(list);
  return out.empty() ? EAI_NONAME : 0;
}

struct HostResolverTestTable {
  std::mutex mutex;
  std::optional<std::map<std::string, std::vector<std::string>>> names;
};

HostResolverTestTable& hostResolverTestTable() {
  static NoDestructor<HostResolverTestTable> table;
  return *table;
}

// The table's answer for host: nullopt when no table is set, else the addresses (or the error).
std::optional<int> LookupInTestTable(const std::string& host, std::uint16_t port,
                                     std::vector<ResolvedAddress>& out) {
  HostResolverTestTable& table = hostResolverTestTable();
  std::lock_guard lock(table.mutex);
  if (!table.names) return std::nullopt;
  auto found = table.names->find(host);
  if (found == table.names->end()) return EAI_NONAME;
  // Each listed address is parsed as a literal; one that fails to parse adds nothing, and the rest
  // still count.
  for (const std::string& numeric : found->second) Lookup(numeric, port, AI_NUMERICHOST, out);
  return out.empty() ? EAI_NONAME : 0;
}

}  // namespace

void HostResolver::setTestTable(
    std::optional<std::map<std::string, std::vector<std::string>>> table) {
  HostResolverTestTable& tests = hostResolverTestTable();
  std::lock_guard lock(tests.mutex);
  tests.names = std::move(table);
}

std::optional<std::vector<ResolvedAddress>> HostResolver::resolveNumeric(const std::string& host,
                                                                         std::uint16_t port) {
  std::vector<ResolvedAddress> addresses;
  if (Lookup(host, port, AI_NUMERICHOST, addresses) != 0) return std::nullopt;
  return addresses;
}

void HostResolver::resolve(const std::string& host, std::uint16_t port, Completion completion) {
  // A thread per look-up: look-ups are rare (one per new connection) and getaddrinfo cannot be
  // interrupted, so a pool would only let one slow name hold up the others.
  std::thread([host, port, completion = std::move(completion)] {
    std::vector<ResolvedAddress> addresses;
    const std::optional<int> tested = LookupInTestTable(host, port, addresses);
    const int rc = tested ? *tested : Lookup(host, port, 0, addresses);
    if (rc != 0) {
      completion({}, CFNetworkHostError(rc));
    } else {
      completion(std::move(addresses), std::nullopt);
    }
  }).detach();
}

}  // namespace lumra
