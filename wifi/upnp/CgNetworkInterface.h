#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumra::upnp {

// One IPv4 interface address the stack may work on.
struct CgNetworkInterface {
  std::string name;
  std::string address;  // numeric
  std::string netmask;  // numeric
};

// One entry of the system's interface address list, before filtering.
struct CgInterfaceEntry {
  std::string name;
  std::string address;  // numeric IPv4 text, empty for other families
  std::string netmask;  // empty when the entry has none
  unsigned int flags = 0;
};

// Keeps, in order, the entries that are IPv4 with a netmask, up, not loopback, not the cellular
// "pdp_ip0", whose netmask is not /32, and whose name is accepted (empty list: every name).
std::vector<CgNetworkInterface> filterUsableInterfaces(
    const std::vector<CgInterfaceEntry>& entries, const std::vector<std::string>& acceptedNames);

// The usable interfaces of this host (or of the source tests install), filtered with the names
// the device-IP setting accepts.
std::vector<CgNetworkInterface> usableInterfaces();

// Tests replace the system's list; an empty function puts the system's back.
void setInterfaceSourceForTesting(std::function<std::vector<CgInterfaceEntry>()> source);

// The usable interface whose subnet holds the remote address; nullopt when none does.
std::optional<CgNetworkInterface> interfaceForRemote(
    const std::string& remote, const std::vector<CgNetworkInterface>& interfaces);
// That interface's address; else the first interface's address; else "127.0.0.1".
std::string interfaceAddressForRemote(const std::string& remote,
                                      const std::vector<CgNetworkInterface>& interfaces);

}  // namespace lumra::upnp
