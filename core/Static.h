#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// The names of the network interfaces whose IPv4 address getDeviceIPAddress reports, separated
// by commas. The phone's Wi-Fi interfaces were en0 and en1; Linux names them otherwise, so the
// default is empty: any interface but the loopback.
extern const SettingKey kDeviceIPInterfaces;

// Helpers shared by the whole application: the Documents folder, the information table, the
// per-install device UUID and the device's IP address.
class Static {
 public:
  // One address entry of a network interface, as the system lists them (an interface has one
  // entry per address).
  struct InterfaceAddress {
    std::string name;
    std::optional<std::string> ipv4;  // dotted IPv4 address; absent for other address kinds
    unsigned int flags = 0;           // IFF_* flags; IFF_LOOPBACK marks the loopback
  };

  // The application's Documents folder.
  static std::string documentsPath();
  // Makes the folder path (relative to Documents) with its missing parents; true when it exists
  // as a folder afterwards (a file in the way gives false).
  static bool createDirectory(const std::string& path);
  // A value of the application's information table (Info.plist); null when absent.
  static Value infoValueForKey(const std::string& key);

  // The per-install device UUID: read from the user default "lumraPushUuid", or made, stored
  // and written to disk on first use. Concurrent first calls agree on one UUID.
  static std::string generateUuid();
  // A new random UUID in upper-case 8-4-4-4-12 form.
  static std::string generateNewUuid();

  // The IPv4 address of the first entry, in system order, that has one, is not the loopback and
  // belongs to an accepted interface (kDeviceIPInterfaces).
  static std::optional<std::string> getDeviceIPAddress();
  // The same choice over given entries; empty acceptedNames accepts every interface.
  static std::optional<std::string> getDeviceIPAddress(
      const std::vector<InterfaceAddress>& interfaces,
      const std::vector<std::string>& acceptedNames);
  // As getDeviceIPAddress, but the last matching entry.
  static std::optional<std::string> getIPAddress();
  static std::optional<std::string> getIPAddress(const std::vector<InterfaceAddress>& interfaces,
                                                 const std::vector<std::string>& acceptedNames);
};

}  // namespace lumra
