/*
 * Checks that the joined network's name and the device name are read from Settings overrides at
 * the moment of each call, so changing an override changes the next answer. TearDown clears both
 * overrides, so later tests see the defaults again.
 */
#include <gtest/gtest.h>

#include "platform/Foundation/Settings.h"
#include "platform/SystemConfiguration/CaptiveNetwork.h"
#include "platform/UIKit/UIDevice.h"

namespace lumra {
namespace {

class CaptiveNetworkTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Settings::clearOverride(kWifiSSIDSetting.name);
    Settings::clearOverride(kDeviceNameSetting.name);
  }
  // Returns the SSID of the first interface that reports network info. It relies on that info
  // always carrying an SSID entry.
  static std::optional<std::string> currentSSID() {
    for (const std::string& name : CNCopySupportedInterfaces()) {
      if (auto info = CNCopyCurrentNetworkInfo(name)) return info->find("SSID")->stringValue();
    }
    return std::nullopt;
  }
};

TEST_F(CaptiveNetworkTest, TellsTheJoinedNetworkAsTheSettingStandsAtEachCall) {
  // An empty name counts as not joined, so no interface reports info.
  Settings::setOverride(kWifiSSIDSetting.name, "");
  EXPECT_EQ(currentSSID(), std::nullopt);
  Settings::setOverride(kWifiSSIDSetting.name, "Home \"5G\"");
  EXPECT_EQ(currentSSID(), "Home \"5G\"");
  Settings::setOverride(kWifiSSIDSetting.name, "Office");
  EXPECT_EQ(currentSSID(), "Office");
  // An interface name that is not supported gives no info.
  EXPECT_EQ(CNCopyCurrentNetworkInfo("en9"), std::nullopt);
}

TEST_F(CaptiveNetworkTest, TheDeviceNameIsASettingReadAtEachCall) {
  // This is the default name, before any override.
  EXPECT_EQ(UIDevice::currentDevice().name(), "iPhone");
  Settings::setOverride(kDeviceNameSetting.name, "Anna's iPad");
  EXPECT_EQ(UIDevice::currentDevice().name(), "Anna's iPad");
}

}  // namespace
}  // namespace lumra
