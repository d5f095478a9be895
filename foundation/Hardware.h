#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Settings.h"

namespace lumra {

// The machine identifier the device reports ("hw.machine"). A Linux host would say "x86_64",
// which reads as a simulator, so the headless device takes its identifier from here; the default
// is an iPhone 4S.
inline constexpr SettingKey kDeviceModelIdentifier{"device.model_identifier", "iPhone4,1"};
// The board name the device reports ("hw.model"); the default is the iPhone 4S board.
inline constexpr SettingKey kDeviceHardwareModel{"device.hardware_model", "N94AP"};
// The network interface whose hardware address macaddress() answers. Empty: the first interface
// that is not loopback and has a six-byte hardware address (Linux has no fixed name like "en0").
inline constexpr SettingKey kDeviceMacInterface{"device.mac_interface", ""};

// Platform types; the numbers are stored and compared by callers.
enum UIDevicePlatform {
  UIDeviceUnknown = 0,
  UIDeviceiPhoneSimulator = 2,
  UIDeviceiPadSimulator = 3,
  UIDevice1GiPhone = 5,
  UIDevice3GiPhone = 6,
  UIDevice3GSiPhone = 7,
  UIDevice4iPhone = 8,
  UIDevice4SiPhone = 9,
  UIDevice5iPhone = 10,
  UIDevice1GiPod = 11,
  UIDevice2GiPod = 12,
  UIDevice3GiPod = 13,
  UIDevice4GiPod = 14,
  UIDevice1GiPad = 15,
  UIDevice2GiPad = 16,
  UIDevice3GiPad = 17,
  UIDevice4GiPad = 18,
  UIDeviceAppleTV2 = 19,
  UIDeviceAppleTV3 = 20,
  UIDeviceUnknowniPhone = 22,
  UIDeviceUnknowniPod = 23,
  UIDeviceUnknowniPad = 24,
  UIDeviceUnknownAppleTV = 25,
  UIDeviceIFPGA = 26,
};

enum UIDeviceFamily {
  UIDeviceFamilyiPhone = 0,
  UIDeviceFamilyiPod = 1,
  UIDeviceFamilyiPad = 2,
  UIDeviceFamilyAppleTV = 3,
  UIDeviceFamilyUnknown = 4,
};

// Hardware facts of the current device (the UIDevice(Hardware) category). Every fact is
// process-wide, so these read the system, the settings above and UIScreen::mainScreen() rather
// than a device object.
namespace Hardware {

// The text of a named system-information entry. "hw.machine" and "hw.model" come from the
// settings above; any other name is read from Linux's own entry of that name (/proc/sys, dots as
// folders). Empty when the entry cannot be read.
std::string getSysInfoByName(const std::string& name);
// The machine identifier, for example "iPhone4,1".
std::string platform();
// The board name, for example "N94AP".
std::string hwmodel();

// The hardware entry with the given number, as an unsigned 32-bit value (values above the range
// answer its maximum); 0 when it cannot be read. Linux sources: 1 the larger socket buffer
// maximum (net.core.rmem_max, wmem_max), 3 the CPUs configured, 5 the physical memory in bytes,
// 6 the physical memory less what the kernel holds for itself, 15 the CPU's maximum frequency in
// Hz. 14 (the bus frequency) and every other number have no source and answer 0.
std::uint32_t getSysInfo(unsigned int typeSpecifier);
std::uint32_t cpuFrequency();
std::uint32_t busFrequency();
std::uint32_t cpuCount();
std::uint32_t totalMemory();
std::uint32_t userMemory();
std::uint32_t maxSocketBufferSize();

// Size and free size in bytes (free: what an unprivileged user may still write) of the file
// system holding the sandbox's home folder; nil when it cannot be asked.
std::optional<std::uint64_t> totalDiskSpace();
std::optional<std::uint64_t> freeDiskSpace();

// The type of the machine identifier, by the first matching rule: exact names, then the known
// model prefixes, then the family prefixes; an identifier ending in "86" or equal to "x86_64" is
// a simulator, an iPad one when the main screen is at least 768 points wide.
UIDevicePlatform platformType();
// The display name of platformType(), for example "iPhone 4S".
std::string platformString();
// The main screen's scale is exactly 2.
bool hasRetinaDisplay();
// The family by the prefix of the machine identifier.
UIDeviceFamily deviceFamily();

// One network interface's link-layer address as the system lists it.
struct LinkInterface {
  std::string name;
  bool loopback = false;
  std::vector<std::uint8_t> hardwareAddress;
};
// The system's interfaces with their link-layer addresses, in the system's order; nil when the
// system cannot list them.
std::optional<std::vector<LinkInterface>> linkInterfaces();

// The hardware address of the configured interface (see kDeviceMacInterface) as
// "%02X:%02X:%02X:%02X:%02X:%02X", or nil with one "Error: ..." line on standard output.
std::optional<std::string> macaddress();
// The same choice made over the given interface list.
std::optional<std::string> macaddress(const std::vector<LinkInterface>& interfaces);

}  // namespace Hardware
}  // namespace lumra
