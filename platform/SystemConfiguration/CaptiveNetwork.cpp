/*
 * Answers the joined Wi-Fi network from the wifi.ssid setting, read afresh on each call, and only
 * for the one Wi-Fi interface name.
 */
#include "platform/SystemConfiguration/CaptiveNetwork.h"

namespace lumra {

std::vector<std::string> CNCopySupportedInterfaces() { return {kCNWifiInterfaceName}; }

std::optional<Value::Dictionary> CNCopyCurrentNetworkInfo(const std::string& interfaceName) {
  if (interfaceName != kCNWifiInterfaceName) return std::nullopt;
  std::string ssid = Settings::value(kWifiSSIDSetting);
  // An empty setting means no network is joined.
  if (ssid.empty()) return std::nullopt;
  Value::Dictionary info;
  info.set(kCNNetworkInfoKeySSID, Value(std::move(ssid)));
  return info;
}

}  // namespace lumra
