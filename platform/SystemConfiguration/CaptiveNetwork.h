#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// The name of the Wi-Fi network the headless device is joined to; empty for none. Read on every
// call, so a test or the runner changes networks by changing it.
inline constexpr SettingKey kWifiSSIDSetting{"wifi.ssid", "", false};

// The interface that can join a Wi-Fi network.
inline constexpr const char* kCNWifiInterfaceName = "en0";
// Key of the network name in CNCopyCurrentNetworkInfo's answer.
inline constexpr const char* kCNNetworkInfoKeySSID = "SSID";

// The names of the interfaces that can tell their Wi-Fi network: the one Wi-Fi interface.
std::vector<std::string> CNCopySupportedInterfaces();
// The network `interfaceName` is joined to, as {"SSID": name}; nothing for another interface or
// when no network is joined.
std::optional<Value::Dictionary> CNCopyCurrentNetworkInfo(const std::string& interfaceName);

}  // namespace lumra
