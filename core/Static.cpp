#include "core/Static.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <mutex>

#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSUUID.h"
#include "platform/Foundation/NSUserDefaults.h"

namespace lumra {

const SettingKey kDeviceIPInterfaces{"device.ip_interfaces", "", false};

namespace {

constexpr char kUuidDefaultsKey[] = "lumraPushUuid";

std::vector<Static::InterfaceAddress> systemInterfaces() {
  std::vector<Static::InterfaceAddress> entries;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return entries;
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    Static::InterfaceAddress entry{a->ifa_name ? a->ifa_name : "", std::nullopt, a->ifa_flags};
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN];
      const auto* in = reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr);
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) entry.ipv4 = text;
    }
    entries.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return entries;
}

std::vector<std::string> acceptedInterfaceNames() {
  std::vector<std::string> names;
  std::string list = Settings::value(kDeviceIPInterfaces);
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string name = list.substr(start, comma - start);
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (!name.empty()) names.push_back(name);
    start = comma + 1;
  }
  return names;
}

bool eligible(const Static::InterfaceAddress& entry, const std::vector<std::string>& accepted) {
  if (!entry.ipv4 || (entry.flags & IFF_LOOPBACK)) return false;
  return accepted.empty() ||
         std::find(accepted.begin(), accepted.end(), entry.name) != accepted.end();
}

}  // namespace

std::string Static::documentsPath() {
  std::vector<std::string> paths =
      NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true);
  if (!paths.empty() && !paths.front().empty()) return paths.front();
  return NSHomeDirectory() + "/Documents";
}

bool Static::createDirectory(const std::string& path) {
  std::string full = documentsPath() + "/" + path;
  NSFileManager& files = NSFileManager::defaultManager();
  bool isDirectory = false;
  if (files.fileExistsAtPathIsDirectory(full, &isDirectory) && isDirectory) return true;
  return files.createDirectoryAtPath(full, true);
}

Value Static::infoValueForKey(const std::string& key) {
  return NSBundle::mainBundle()->objectForInfoDictionaryKey(key);
}

std::string Static::generateUuid() {
  // Report and upload threads ask as early as the main thread: without the lock two of them
  // could each mint a UUID and requests would go out with one that the defaults then lose.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
  if (std::optional<std::string> uuid = defaults->stringForKey(kUuidDefaultsKey)) return *uuid;
  std::string uuid = generateNewUuid();
  defaults->setObject(uuid, kUuidDefaultsKey);
  defaults->synchronize();
  return uuid;
}

std::string Static::generateNewUuid() { return NSUUID().UUIDString(); }

std::optional<std::string> Static::getDeviceIPAddress() {
  return getDeviceIPAddress(systemInterfaces(), acceptedInterfaceNames());
}

std::optional<std::string> Static::getDeviceIPAddress(
    const std::vector<InterfaceAddress>& interfaces,
    const std::vector<std::string>& acceptedNames) {
  for (const InterfaceAddress& entry : interfaces) {
    if (eligible(entry, acceptedNames)) return entry.ipv4;
  }
  return std::nullopt;
}

std::optional<std::string> Static::getIPAddress() {
  return getIPAddress(systemInterfaces(), acceptedInterfaceNames());
}

std::optional<std::string> Static::getIPAddress(const std::vector<InterfaceAddress>& interfaces,
                                                const std::vector<std::string>& acceptedNames) {
  std::optional<std::string> last;
  for (const InterfaceAddress& entry : interfaces) {
    if (eligible(entry, acceptedNames)) last = entry.ipv4;
  }
  return last;
}

}  // namespace lumra
