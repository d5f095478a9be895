/*
 * Lists this host's IPv4 interface addresses, keeps the ones the stack can use and picks the one
 * sharing a subnet with a remote peer. usableInterfaces reads the system list, or the function
 * tests install, and filters it with the names the device-IP setting accepts. interfaceForRemote
 * and interfaceAddressForRemote then match a peer against that filtered list. The installed source
 * is copied out under its mutex and called after the lock is released, so the lock is not held
 * while it runs.
 */
#include "wifi/upnp/CgNetworkInterface.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <mutex>

#include "core/Static.h"

namespace lumra::upnp {

namespace {

// Function-local statics exist from their first use on any thread, so the lock and the source need
// no set-up call.
std::mutex& interfaceSourceMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<std::vector<CgInterfaceEntry>()>& interfaceSource() {
  static std::function<std::vector<CgInterfaceEntry>()> source;
  return source;
}

std::string interfaceNumeric(const struct sockaddr* address) {
  // Only AF_INET gives text; null or any other family gives an empty string, which the filter then
  // drops.
  if (!address || address->sa_family != AF_INET) return {};
  char text[INET_ADDRSTRLEN];
  const auto* in = reinterpret_cast<const struct sockaddr_in*>(address);
  return inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) ? std::string(text) : std::string();
}

std::vector<CgInterfaceEntry> systemInterfaceEntries() {
  std::vector<CgInterfaceEntry> entries;
  struct ifaddrs* list = nullptr;
  // When getifaddrs fails the list is empty, so no interface is usable.
  if (getifaddrs(&list) != 0) return entries;
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    CgInterfaceEntry entry;
    entry.name = a->ifa_name ? a->ifa_name : "";
    entry.address = interfaceNumeric(a->ifa_addr);
    entry.netmask = interfaceNumeric(a->ifa_netmask);
    entry.flags = a->ifa_flags;
    entries.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return entries;
}

bool interfaceParse(const std::string& text, std::uint32_t& out) {
  struct in_addr in {};
  if (inet_pton(AF_INET, text.c_str(), &in) != 1) return false;
  // Host byte order, so an address and its mask combine as plain 32-bit numbers.
  out = ntohl(in.s_addr);
  return true;
}

}  // namespace

std::vector<CgNetworkInterface> filterUsableInterfaces(
    const std::vector<CgInterfaceEntry>& entries, const std::vector<std::string>& acceptedNames) {
  std::vector<CgNetworkInterface> usable;
  for (const CgInterfaceEntry& e : entries) {
    if (e.address.empty() || e.netmask.empty()) continue;
    if (!(e.flags & IFF_UP) || (e.flags & IFF_LOOPBACK)) continue;
    if (e.name == "pdp_ip0" || e.netmask == "255.255.255.255") continue;
    if (!acceptedNames.empty() &&
        std::find(acceptedNames.begin(), acceptedNames.end(), e.name) == acceptedNames.end())
      continue;
    usable.push_back({e.name, e.address, e.netmask});
  }
  return usable;
}

std::vector<CgNetworkInterface> usableInterfaces() {
  std::function<std::vector<CgInterfaceEntry>()> source;
  {
    std::lock_guard lock(interfaceSourceMutex());
    source = interfaceSource();
  }
  return filterUsableInterfaces(source ? source() : systemInterfaceEntries(),
                                Static::deviceIPInterfaceNames());
}

void setInterfaceSourceForTesting(std::function<std::vector<CgInterfaceEntry>()> source) {
  std::lock_guard lock(interfaceSourceMutex());
  interfaceSource() = std::move(source);
}

std::optional<CgNetworkInterface> interfaceForRemote(
    const std::string& remote, const std::vector<CgNetworkInterface>& interfaces) {
  std::uint32_t remoteAddress = 0;
  if (!interfaceParse(remote, remoteAddress)) return std::nullopt;
  for (const CgNetworkInterface& i : interfaces) {
    std::uint32_t address = 0, mask = 0;
    if (!interfaceParse(i.address, address) || !interfaceParse(i.netmask, mask)) continue;
    if (((address ^ remoteAddress) & mask) == 0) return i;
  }
  return std::nullopt;
}

std::string interfaceAddressForRemote(const std::string& remote,
                                      const std::vector<CgNetworkInterface>& interfaces) {
  if (auto match = interfaceForRemote(remote, interfaces)) return match->address;
  // A peer in no known subnet, or one that is not numeric IPv4, gets the first interface's
  // address.
  return interfaces.empty() ? std::string("127.0.0.1") : interfaces.front().address;
}

}  // namespace lumra::upnp
