/*
 * Checks how Hardware maps the configured device model identifier and main-screen width to a
 * platform type, display name and family, and how it reports system entries, CPU and memory
 * counts, disk space, the retina check and a MAC address. Each test sets its state through
 * Settings overrides and the UIScreen test hooks, and the fixture's TearDown clears both so
 * nothing carries into the next test. MacAddressTest feeds Hardware::macaddress a fixed interface
 * list and captures standard output to check the single error line printed when no address can be
 * chosen.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "foundation/Hardware.h"
#include "platform/UIKit/UIScreen.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

class HardwareTest : public ::testing::Test {
 protected:
  // Runs after every test in this fixture and its subclass, so a later test does not see an
  // identifier, MAC interface or screen left behind by an earlier one.
  void TearDown() override {
    Settings::clearOverrides();
    UIScreen::resetForTesting();
  }

  // The override is passed through unchanged, so Hardware::platform() then returns this exact
  // string, including the empty one in the last table row.
  static void useIdentifier(const std::string& id) {
    Settings::setOverride(kDeviceModelIdentifier.name, id);
  }
  // A main screen of the given width in points, or none.
  static void useScreenWidth(std::optional<CGFloat> width) {
    // With nullopt the main screen is removed entirely, the case the simulator rows count as
    // narrow.
    UIScreen::setHasMainScreen(width.has_value());
    // Only the width matters to the platform rules tested here; the height stays fixed.
    if (width) UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, *width, 480));
  }
};

// One table row: the identifier and screen to set, then the expected type, display name and
// family.
struct PlatformCase {
  const char* identifier;
  std::optional<CGFloat> screenWidth;
  UIDevicePlatform type;
  const char* name;
  UIDeviceFamily family;
};

TEST_F(HardwareTest, IdentifierGivesTypeNameAndFamilyByTheFirstMatchingRule) {
  // Examples: iPhone1,3 has a known prefix but no known model, so it is Unknown iPhone; iPhone86
  // at width 1024 still counts as an iPhone because the prefix is tested first; lowercase
  // iphone4,1 and arm64 fall through to Unknown iOS device, so matching is case-sensitive. The
  // simulator rows pin the threshold: width 767 gives iPhone Simulator and 768 gives iPad
  // Simulator, and x86 also counts as a simulator identifier.
  const PlatformCase cases[] = {
      {"iFPGA", 320, UIDeviceIFPGA, "iFPGA", UIDeviceFamilyUnknown},
      {"iPhone1,1", 320, UIDevice1GiPhone, "iPhone 1G", UIDeviceFamilyiPhone},
      {"iPhone1,2", 320, UIDevice3GiPhone, "iPhone 3G", UIDeviceFamilyiPhone},
      {"iPhone1,3", 320, UIDeviceUnknowniPhone, "Unknown iPhone", UIDeviceFamilyiPhone},
      {"iPhone2,1", 320, UIDevice3GSiPhone, "iPhone 3GS", UIDeviceFamilyiPhone},
      {"iPhone3,3", 320, UIDevice4iPhone, "iPhone 4", UIDeviceFamilyiPhone},
      {"iPhone4,1", 320, UIDevice4SiPhone, "iPhone 4S", UIDeviceFamilyiPhone},
      {"iPhone5,3", 320, UIDevice5iPhone, "iPhone 5", UIDeviceFamilyiPhone},
      {"iPhone6,1", 320, UIDeviceUnknowniPhone, "Unknown iPhone", UIDeviceFamilyiPhone},
      {"iPod1,1", 320, UIDevice1GiPod, "iPod touch 1G", UIDeviceFamilyiPod},
      {"iPod2,1", 320, UIDevice2GiPod, "iPod touch 2G", UIDeviceFamilyiPod},
      {"iPod3,1", 320, UIDevice3GiPod, "iPod touch 3G", UIDeviceFamilyiPod},
      {"iPod4,1", 320, UIDevice4GiPod, "iPod touch 4G", UIDeviceFamilyiPod},
      {"iPod5,1", 320, UIDeviceUnknowniPod, "Unknown iPod", UIDeviceFamilyiPod},
      {"iPad1,1", 768, UIDevice1GiPad, "iPad 1G", UIDeviceFamilyiPad},
      {"iPad2,5", 768, UIDevice2GiPad, "iPad 2G", UIDeviceFamilyiPad},
      {"iPad3,4", 768, UIDevice3GiPad, "iPad 3G", UIDeviceFamilyiPad},
      {"iPad4,1", 768, UIDevice4GiPad, "iPad 4G", UIDeviceFamilyiPad},
      {"iPad5,1", 768, UIDeviceUnknowniPad, "Unknown iPad", UIDeviceFamilyiPad},
      {"AppleTV2,1", 320, UIDeviceAppleTV2, "Apple TV 2G", UIDeviceFamilyAppleTV},
      {"AppleTV3,2", 320, UIDeviceAppleTV3, "Apple TV 3G", UIDeviceFamilyAppleTV},
      {"AppleTV5,3", 320, UIDeviceUnknownAppleTV, "Unknown Apple TV", UIDeviceFamilyAppleTV},
      // A family prefix wins over the simulator test.
      {"iPhone86", 1024, UIDeviceUnknowniPhone, "Unknown iPhone", UIDeviceFamilyiPhone},
      {"iPad86", 320, UIDeviceUnknowniPad, "Unknown iPad", UIDeviceFamilyiPad},
      // Simulators: the main screen's width decides, a missing screen counts as narrow.
      {"i386", 320, UIDeviceiPhoneSimulator, "iPhone Simulator", UIDeviceFamilyUnknown},
      {"i686", 767, UIDeviceiPhoneSimulator, "iPhone Simulator", UIDeviceFamilyUnknown},
      {"x86_64", std::nullopt, UIDeviceiPhoneSimulator, "iPhone Simulator", UIDeviceFamilyUnknown},
      {"i386", std::nullopt, UIDeviceiPhoneSimulator, "iPhone Simulator", UIDeviceFamilyUnknown},
      {"x86_64", 768, UIDeviceiPadSimulator, "iPad Simulator", UIDeviceFamilyUnknown},
      {"i386", 1024, UIDeviceiPadSimulator, "iPad Simulator", UIDeviceFamilyUnknown},
      {"Watch1,1", 320, UIDeviceUnknown, "Unknown iOS device", UIDeviceFamilyUnknown},
      {"x86", 320, UIDeviceiPhoneSimulator, "iPhone Simulator", UIDeviceFamilyUnknown},
      {"arm64", 320, UIDeviceUnknown, "Unknown iOS device", UIDeviceFamilyUnknown},
      {"iphone4,1", 320, UIDeviceUnknown, "Unknown iOS device", UIDeviceFamilyUnknown},
      {"", 320, UIDeviceUnknown, "Unknown iOS device", UIDeviceFamilyUnknown},
  };
  for (const PlatformCase& c : cases) {
    // One test covers every row, so the trace is what names the failing identifier and screen
    // width in a failure message.
    SCOPED_TRACE(std::string(c.identifier) + " on " +
                 (c.screenWidth ? std::to_string(*c.screenWidth) : "no screen"));
    useIdentifier(c.identifier);
    useScreenWidth(c.screenWidth);
    EXPECT_EQ(Hardware::platform(), c.identifier);
    EXPECT_EQ(Hardware::platformType(), c.type);
    EXPECT_EQ(Hardware::platformString(), c.name);
    EXPECT_EQ(Hardware::deviceFamily(), c.family);
  }
}

// Without overrides both the identifier and the hardware model come from the config file in the
// sandbox, falling back to defaults when no file exists; the test reloads after writing the file
// so the new values are picked up.
TEST_F(HardwareTest, MachineIdentifierIsASettingThatDefaultsToAnIPhone4S) {
  test::TempSandbox sandbox;
  Settings::reload();
  EXPECT_EQ(Hardware::platform(), "iPhone4,1");
  // The hw.machine entry answers with the configured identifier, the same string platform()
  // returns.
  EXPECT_EQ(Hardware::getSysInfoByName("hw.machine"), "iPhone4,1");
  EXPECT_EQ(Hardware::platformString(), "iPhone 4S");
  // The hardware model is a separate setting with its own default alongside the default
  // identifier.
  EXPECT_EQ(Hardware::hwmodel(), "N94AP");

  // Config lines are written as key = value; the temporary stream is flushed and closed at the end
  // of this statement, before the reload reads the file.
  std::ofstream(sandbox.root() + "/Library/lumra.conf")
      << "device.model_identifier = iPad3,4\ndevice.hardware_model = J2aAP\n";
  Settings::reload();
  EXPECT_EQ(Hardware::platform(), "iPad3,4");
  EXPECT_EQ(Hardware::platformString(), "iPad 3G");
  EXPECT_EQ(Hardware::deviceFamily(), UIDeviceFamilyiPad);
  EXPECT_EQ(Hardware::hwmodel(), "J2aAP");
  Settings::reload();
}

// Besides hw.machine, a dotted name reads a Linux kernel entry; empty, undotted, double-dotted,
// leading-dot and slash-containing names, and names of missing entries or of a group such as
// fs.inotify, all give an empty string.
TEST_F(HardwareTest, OtherEntryNamesReadTheLinuxEntryOrNothing) {
  EXPECT_EQ(Hardware::getSysInfoByName("kernel.ostype"), "Linux");
  for (const char* name : {"", "kernel", "kernel.no_such_entry", "kernel..ostype", ".kernel",
                           "kernel/ostype", "fs.inotify"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Hardware::getSysInfoByName(name), "");
  }
}

// Values the host can report must be positive, and selector 3 returns the same count as cpuCount;
// bus frequency, selector 4 and the unknown selector 99 all report zero.
TEST_F(HardwareTest, HardwareNumbersComeFromTheSystemOrAreZero) {
  EXPECT_GT(Hardware::cpuCount(), 0u);
  EXPECT_EQ(Hardware::getSysInfo(3), Hardware::cpuCount());
  EXPECT_GT(Hardware::totalMemory(), 0u);
  EXPECT_GT(Hardware::userMemory(), 0u);
  // Both are clamped to 32 bits; compare only below the clamp.
  if (Hardware::totalMemory() < UINT32_MAX) {
    EXPECT_LE(Hardware::userMemory(), Hardware::totalMemory());
  }
  EXPECT_EQ(Hardware::busFrequency(), 0u);
  EXPECT_EQ(Hardware::getSysInfo(4), 0u);
  EXPECT_EQ(Hardware::getSysInfo(99), 0u);
}

// Both queries return optionals; the test needs both present, with free space not above total.
TEST_F(HardwareTest, DiskSpaceIsThatOfTheHomeFileSystem) {
  test::TempSandbox sandbox;
  std::optional<std::uint64_t> total = Hardware::totalDiskSpace();
  std::optional<std::uint64_t> free = Hardware::freeDiskSpace();
  ASSERT_TRUE(total && free);
  EXPECT_GT(*total, 0u);
  EXPECT_LE(*free, *total);
}

// The default main screen has scale 2; only exactly 2 counts as retina, so 1 and 3 do not, and
// with no main screen the answer is false even after scale 2 is restored. TearDown resets the
// screen afterwards.
TEST_F(HardwareTest, RetinaMeansAMainScreenOfScaleTwo) {
  EXPECT_TRUE(Hardware::hasRetinaDisplay());
  UIScreen::mainScreen()->setScale(1.0);
  EXPECT_FALSE(Hardware::hasRetinaDisplay());
  UIScreen::mainScreen()->setScale(3.0);
  EXPECT_FALSE(Hardware::hasRetinaDisplay());
  UIScreen::mainScreen()->setScale(2.0);
  UIScreen::setHasMainScreen(false);
  EXPECT_FALSE(Hardware::hasRetinaDisplay());
}

// A fixed interface list keeps these results independent of the host's network setup.
class MacAddressTest : public HardwareTest {
 protected:
  // Each entry is name, loopback flag and hardware address. tun0 has no address and ip6tnl0 a
  // 16-byte one, which the tests below show are never chosen, so eth0 is the first non-loopback
  // entry with a usable address.
  const std::vector<Hardware::LinkInterface> interfaces_{
      {"lo", true, {0, 0, 0, 0, 0, 0}},
      {"tun0", false, {}},
      {"ip6tnl0", false, std::vector<std::uint8_t>(16, 0)},
      {"eth0", false, {0x0a, 0x1b, 0x2c, 0xd3, 0xe4, 0xf5}},
      {"wlan0", false, {0x00, 0x01, 0xab, 0xcd, 0xef, 0xff}},
  };

  // An empty setting asks for the default choice; stdout is captured around the call so the caller
  // can check what macaddress printed. printed must not be null.
  std::optional<std::string> macFor(const std::string& interfaceSetting, std::string* printed) {
    Settings::setOverride(kDeviceMacInterface.name, interfaceSetting);
    ::testing::internal::CaptureStdout();
    std::optional<std::string> mac = Hardware::macaddress(interfaces_);
    *printed = ::testing::internal::GetCapturedStdout();
    return mac;
  }
};

// The default skips lo, the address-less tun0 and the 16-byte ip6tnl0, landing on eth0; its bytes
// are printed as upper-case two-digit hex joined by colons, and success prints nothing.
TEST_F(MacAddressTest, DefaultIsTheFirstNonLoopbackInterfaceWithAHardwareAddress) {
  std::string printed;
  EXPECT_EQ(macFor("", &printed), "0A:1B:2C:D3:E4:F5");
  EXPECT_EQ(printed, "");
}

TEST_F(MacAddressTest, ConfiguredInterfaceIsChosenByName) {
  std::string printed;
  EXPECT_EQ(macFor("wlan0", &printed), "00:01:AB:CD:EF:FF");
  // Naming lo explicitly overrides the loopback exclusion the default applies, so its address is
  // returned.
  EXPECT_EQ(macFor("lo", &printed), "00:00:00:00:00:00");
  EXPECT_EQ(printed, "");
}

TEST_F(MacAddressTest, MissingOrAddresslessInterfaceAnswersNilWithOneErrorLine) {
  // An unknown name, an empty address and a 16-byte address all give nullopt with the same single
  // line.
  for (const char* name : {"en0", "tun0", "ip6tnl0"}) {
    SCOPED_TRACE(name);
    std::string printed;
    EXPECT_EQ(macFor(name, &printed), std::nullopt);
    EXPECT_EQ(printed, "Error: if_nametoindex error\n");
  }
  // With the default setting and only a loopback interface there is no candidate, which fails the
  // same way.
  Settings::clearOverrides();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Hardware::macaddress({{"lo", true, {0, 0, 0, 0, 0, 0}}}), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: if_nametoindex error\n");
}

TEST_F(MacAddressTest, SystemListIncludesTheLoopbackInterface) {
  // Reads the host's real interface list; the loopback entry must be present, flagged as loopback,
  // with a 6-byte address.
  std::optional<std::vector<Hardware::LinkInterface>> system = Hardware::linkInterfaces();
  ASSERT_TRUE(system.has_value());
  bool sawLoopback = false;
  for (const Hardware::LinkInterface& i : *system) {
    if (i.name == "lo") {
      sawLoopback = true;
      EXPECT_TRUE(i.loopback);
      EXPECT_EQ(i.hardwareAddress.size(), 6u);
    }
  }
  EXPECT_TRUE(sawLoopback);
  Settings::setOverride(kDeviceMacInterface.name, "lo");
  // macaddress() with no argument uses this system list.
  EXPECT_EQ(Hardware::macaddress(), "00:00:00:00:00:00");
}

}  // namespace
}  // namespace lumra
