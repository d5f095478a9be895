/*
 * Answers device questions from Linux sources: /proc and /sys files, sysconf, statvfs on the home
 * directory, getifaddrs and the main screen, with the model identifiers taken from Settings.
 * getSysInfo maps the hardware entry numbers to these readers and clamps each result into 32 bits,
 * and the named accessors call it with their entry. platformType matches the model identifier
 * against an ordered rule table, and platformString and deviceFamily build on the same identifier.
 * Readers that fail answer 0, an empty string or nil rather than throwing.
 */
#include "foundation/Hardware.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string_view>

#include "platform/Foundation/NSPathUtilities.h"
#include "platform/UIKit/UIScreen.h"

namespace lumra::Hardware {

namespace {

// Numbers of the hardware entries (top level "hw") that the named accessors ask for.
constexpr unsigned int kSocketBufferEntry = 1;
constexpr unsigned int kCpuCountEntry = 3;
constexpr unsigned int kPhysicalMemoryEntry = 5;
constexpr unsigned int kUserMemoryEntry = 6;
constexpr unsigned int kBusFrequencyEntry = 14;
constexpr unsigned int kCpuFrequencyEntry = 15;

// Reads the whole file in 4096-byte chunks, retrying reads interrupted by a signal; any other read
// error discards what was read and answers nil.
std::optional<std::string> readFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno != EINTR) break;
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

// Parses only the leading number: "1048576\n" gives 1048576, while text starting with a letter
// gives nil.
std::optional<std::uint64_t> readNumberFile(const std::string& path) {
  std::optional<std::string> text = readFile(path);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::uint64_t n = 0;
  if (!(in >> n)) return std::nullopt;
  return n;
}

// The value of a "Name:   value" line of a /proc text file, parsed as a number.
std::optional<double> procField(const std::string& text, std::string_view field) {
  std::istringstream in(text);
  std::string line;
  // Only the first line carrying the name counts: if its value does not parse, the answer is nil
  // even when a later line would parse.
  while (std::getline(in, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Trailing spaces and tabs are trimmed from the name, so "MemTotal:     8048576 kB" matches
    // "MemTotal" and reads 8048576, the unit being left unread.
    std::string_view name(line.data(), colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name != field) continue;
    std::istringstream value(line.substr(colon + 1));
    double n = 0;
    if (value >> n) return n;
    return std::nullopt;
  }
  return std::nullopt;
}

// Values above 4294967295 read as that maximum; 8 GiB of memory, for example, reads as 4294967295
// bytes rather than wrapping.
std::uint32_t clampToUInt32(std::uint64_t n) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Page count times page size; either one failing or being zero answers 0.
std::uint64_t physicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// Subtracts the kernel's slab, stack and page-table kilobytes from MemTotal and converts to bytes,
// counting missing kernel fields as 0. For example 8000000 kB total with 300000 kB of kernel
// fields gives 7700000 × 1024 = 7884800000 bytes, which getSysInfo then clamps.
std::uint64_t memoryOutsideKernel() {
  std::optional<std::string> meminfo = readFile("/proc/meminfo");
  if (!meminfo) return 0;
  std::optional<double> total = procField(*meminfo, "MemTotal");
  if (!total) return 0;
  double kernel = 0;
  for (std::string_view field : {"Slab", "KernelStack", "PageTables"}) {
    kernel += procField(*meminfo, field).value_or(0);
  }
  return *total > kernel ? static_cast<std::uint64_t>(*total - kernel) * 1024 : 0;
}

// Prefers the cpufreq maximum, given in kHz and multiplied by 1000 for Hz; only when that file
// cannot be read does it use the first "cpu MHz" line of /proc/cpuinfo times one million, if
// positive, and otherwise 0.
std::uint64_t cpuMaxFrequency() {
  if (auto khz = readNumberFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")) {
    return *khz * 1000;
  }
  if (auto cpuinfo = readFile("/proc/cpuinfo")) {
    if (auto mhz = procField(*cpuinfo, "cpu MHz"); mhz && *mhz > 0) {
      return static_cast<std::uint64_t>(*mhz * 1e6);
    }
  }
  return 0;
}

// The larger of the receive and send socket buffer maximums; an unreadable one counts as 0.
std::uint64_t socketBufferMaximum() {
  std::uint64_t receive = readNumberFile("/proc/sys/net/core/rmem_max").value_or(0);
  std::uint64_t send = readNumberFile("/proc/sys/net/core/wmem_max").value_or(0);
  return std::max(receive, send);
}

// A Linux system-information name: dot-separated pieces, none empty, no slashes, so that it can
// only name an entry below /proc/sys.
bool isEntryName(const std::string& name) {
  // Rejects names that could leave /proc/sys once dots become slashes: "kernel.hostname" passes,
  // while ".a", "a.", "a..b" and names holding "/" or NUL fail.
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  if (name.find("..") != std::string::npos) return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

enum class Match { Equals, Prefix };

// Equals rules compare the whole identifier and Prefix rules only its start; type is the answer
// when the rule matches.
struct PlatformRule {
  Match match;
  std::string_view text;
  UIDevicePlatform type;
};

// Tried in order; the first match decides, so the model prefixes come before the family ones.
constexpr std::array<PlatformRule, 21> kPlatformRules{{
    {Match::Equals, "iFPGA", UIDeviceIFPGA},
    {Match::Equals, "iPhone1,1", UIDevice1GiPhone},
    {Match::Equals, "iPhone1,2", UIDevice3GiPhone},
    {Match::Prefix, "iPhone2", UIDevice3GSiPhone},
    {Match::Prefix, "iPhone3", UIDevice4iPhone},
    {Match::Prefix, "iPhone4", UIDevice4SiPhone},
    {Match::Prefix, "iPhone5", UIDevice5iPhone},
    {Match::Prefix, "iPod1", UIDevice1GiPod},
    {Match::Prefix, "iPod2", UIDevice2GiPod},
    {Match::Prefix, "iPod3", UIDevice3GiPod},
    {Match::Prefix, "iPod4", UIDevice4GiPod},
    {Match::Prefix, "iPad1", UIDevice1GiPad},
    {Match::Prefix, "iPad2", UIDevice2GiPad},
    {Match::Prefix, "iPad3", UIDevice3GiPad},
    {Match::Prefix, "iPad4", UIDevice4GiPad},
    {Match::Prefix, "AppleTV2", UIDeviceAppleTV2},
    {Match::Prefix, "AppleTV3", UIDeviceAppleTV3},
    {Match::Prefix, "iPhone", UIDeviceUnknowniPhone},
    {Match::Prefix, "iPod", UIDeviceUnknowniPod},
    {Match::Prefix, "iPad", UIDeviceUnknowniPad},
    {Match::Prefix, "AppleTV", UIDeviceUnknownAppleTV},
}};

// The width of the main screen in points; a missing screen counts as 0.
CGFloat mainScreenWidth() {
  UIScreen* screen = UIScreen::mainScreen();
  return screen ? screen->bounds().size.width : 0;
}

}  // namespace

std::string getSysInfoByName(const std::string& name) {
  // The model names come from Settings rather than /proc/sys; every other name becomes a path, so
  // "kernel.ostype" reads /proc/sys/kernel/ostype, with trailing newlines removed. An invalid or
  // unreadable name answers an empty string.
  if (name == "hw.machine") return Settings::value(kDeviceModelIdentifier);
  if (name == "hw.model") return Settings::value(kDeviceHardwareModel);
  if (!isEntryName(name)) return {};
  std::string relative = name;
  std::replace(relative.begin(), relative.end(), '.', '/');
  std::string text = readFile("/proc/sys/" + relative).value_or("");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string platform() { return getSysInfoByName("hw.machine"); }

std::string hwmodel() { return getSysInfoByName("hw.model"); }

std::uint32_t getSysInfo(unsigned int typeSpecifier) {
  // Entry numbers without a case answer 0.
  switch (typeSpecifier) {
    case kSocketBufferEntry:
      return clampToUInt32(socketBufferMaximum());
    case kCpuCountEntry: {
      // Counts configured processors, not only online ones; a failed sysconf answers 0.
      long n = sysconf(_SC_NPROCESSORS_CONF);
      return n > 0 ? clampToUInt32(static_cast<std::uint64_t>(n)) : 0;
    }
    case kPhysicalMemoryEntry:
      return clampToUInt32(physicalMemory());
    case kUserMemoryEntry:
      return clampToUInt32(memoryOutsideKernel());
    case kCpuFrequencyEntry:
      return clampToUInt32(cpuMaxFrequency());
    default:
      return 0;
  }
}

// Each accessor reads one entry through getSysInfo, so all share its 32-bit clamp.
std::uint32_t cpuFrequency() { return getSysInfo(kCpuFrequencyEntry); }
std::uint32_t busFrequency() { return getSysInfo(kBusFrequencyEntry); }
std::uint32_t cpuCount() { return getSysInfo(kCpuCountEntry); }
std::uint32_t totalMemory() { return getSysInfo(kPhysicalMemoryEntry); }
std::uint32_t userMemory() { return getSysInfo(kUserMemoryEntry); }
std::uint32_t maxSocketBufferSize() { return getSysInfo(kSocketBufferEntry); }

// Measures the file system holding the home directory: all blocks for the total and, in
// freeDiskSpace, the blocks available to unprivileged users, each times the fragment size; nil
// when statvfs fails.
std::optional<std::uint64_t> totalDiskSpace() {
  struct statvfs fs;
  if (statvfs(NSHomeDirectory().c_str(), &fs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize;
}

std::optional<std::uint64_t> freeDiskSpace() {
  struct statvfs fs;
  if (statvfs(NSHomeDirectory().c_str(), &fs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// A model prefix is tried before the family prefix it falls under, so "iPad2,5" stops at the iPad2
// rule rather than the generic iPad rule. Identifiers matching no rule but ending in "86", or
// equal to "x86_64", count as a simulator, told apart by a main screen narrower than 768 points.
UIDevicePlatform platformType() {
  std::string id = platform();
  for (const PlatformRule& rule : kPlatformRules) {
    if (rule.match == Match::Equals ? id == rule.text : id.starts_with(rule.text)) {
      return rule.type;
    }
  }
  if (id.ends_with("86") || id == "x86_64") {
    return mainScreenWidth() < 768 ? UIDeviceiPhoneSimulator : UIDeviceiPadSimulator;
  }
  return UIDeviceUnknown;
}

std::string platformString() {
  // Each known type has its own name; UIDeviceUnknown falls through to the generic name.
  switch (platformType()) {
    case UIDevice1GiPhone:
      return "iPhone 1G";
    case UIDevice3GiPhone:
      return "iPhone 3G";
    case UIDevice3GSiPhone:
      return "iPhone 3GS";
    case UIDevice4iPhone:
      return "iPhone 4";
    case UIDevice4SiPhone:
      return "iPhone 4S";
    case UIDevice5iPhone:
      return "iPhone 5";
    case UIDevice1GiPod:
      return "iPod touch 1G";
    case UIDevice2GiPod:
      return "iPod touch 2G";
    case UIDevice3GiPod:
      return "iPod touch 3G";
    case UIDevice4GiPod:
      return "iPod touch 4G";
    case UIDevice1GiPad:
      return "iPad 1G";
    case UIDevice2GiPad:
      return "iPad 2G";
    case UIDevice3GiPad:
      return "iPad 3G";
    case UIDevice4GiPad:
      return "iPad 4G";
    case UIDeviceAppleTV2:
      return "Apple TV 2G";
    case UIDeviceAppleTV3:
      return "Apple TV 3G";
    case UIDeviceUnknowniPhone:
      return "Unknown iPhone";
    case UIDeviceUnknowniPod:
      return "Unknown iPod";
    case UIDeviceUnknowniPad:
      return "Unknown iPad";
    case UIDeviceUnknownAppleTV:
      return "Unknown Apple TV";
    case UIDeviceiPhoneSimulator:
      return "iPhone Simulator";
    case UIDeviceiPadSimulator:
      return "iPad Simulator";
    case UIDeviceIFPGA:
      return "iFPGA";
    case UIDeviceUnknown:
      break;
  }
  return "Unknown iOS device";
}

bool hasRetinaDisplay() {
  UIScreen* screen = UIScreen::mainScreen();
  // Only a scale of exactly 2.0 counts; a missing screen or any other scale answers false.
  return screen && screen->scale() == 2.0;
}

UIDeviceFamily deviceFamily() {
  // Looks only at the family prefix, so identifiers that platformType matches only with a generic
  // rule still get a family.
  std::string id = platform();
  if (id.starts_with("iPhone")) return UIDeviceFamilyiPhone;
  if (id.starts_with("iPod")) return UIDeviceFamilyiPod;
  if (id.starts_with("iPad")) return UIDeviceFamilyiPad;
  if (id.starts_with("AppleTV")) return UIDeviceFamilyAppleTV;
  return UIDeviceFamilyUnknown;
}

// Collects each packet-family interface with its name, loopback flag and hardware address,
// skipping entries without an address and capping the address length at the size of sll_addr. Nil
// only when getifaddrs fails; the list is freed after copying.
std::optional<std::vector<LinkInterface>> linkInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<LinkInterface> interfaces;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    sockaddr_ll link;
    std::memcpy(&link, entry->ifa_addr, sizeof link);
    std::size_t length = std::min<std::size_t>(link.sll_halen, sizeof link.sll_addr);
    interfaces.push_back({entry->ifa_name, (entry->ifa_flags & IFF_LOOPBACK) != 0,
                          std::vector<std::uint8_t>(link.sll_addr, link.sll_addr + length)});
  }
  freeifaddrs(list);
  return interfaces;
}

std::optional<std::string> macaddress() {
  std::optional<std::vector<LinkInterface>> interfaces = linkInterfaces();
  if (!interfaces) {
    std::fputs("Error: getifaddrs error\n", stdout);
    return std::nullopt;
  }
  return macaddress(*interfaces);
}

// With no interface configured, the first non-loopback interface with a 6-byte address wins;
// otherwise only the interface of that name, and only if its address has 6 bytes. The bytes become
// upper-case hex pairs joined by colons, such as 00:1A:2B:3C:4D:5E, which with its NUL fills the
// 18-byte buffer.
std::optional<std::string> macaddress(const std::vector<LinkInterface>& interfaces) {
  std::string wanted = Settings::value(kDeviceMacInterface);
  for (const LinkInterface& candidate : interfaces) {
    if (candidate.hardwareAddress.size() != 6) continue;
    if (wanted.empty() ? candidate.loopback : candidate.name != wanted) continue;
    const std::vector<std::uint8_t>& a = candidate.hardwareAddress;
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4],
                  a[5]);
    return std::string(text);
  }
  // The configured interface is missing or has no Ethernet-style address.
  std::fputs("Error: if_nametoindex error\n", stdout);
  return std::nullopt;
}

}  // namespace lumra::Hardware
