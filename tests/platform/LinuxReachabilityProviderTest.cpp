/*
 * Checks LinuxReachabilityProvider in three layers: the static route-table parser HasDefaultRoute,
 * the static FlagsForTarget that maps a target and a hand-built LinuxNetworkState to flags, and a
 * live provider reading this machine. The helpers V4, AddressTarget and NameTarget build inputs
 * from text, so each expectation row names its target as a literal. The first two tests use fixed
 * data; only the last two depend on the host.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/SystemConfiguration/LinuxReachabilityProvider.h"

namespace lumra {
namespace {

// Reachable without the direct bit: what wildcard, off-subnet and name targets get while a default
// route exists.
constexpr SCNetworkReachabilityFlags kProviderReachable = kSCNetworkReachabilityFlagsReachable;
constexpr SCNetworkReachabilityFlags kDirect =
    kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsDirect;
// The expected values nest: kLocal adds the local-address bit to kDirect, which adds the direct
// bit to plain reachability.
constexpr SCNetworkReachabilityFlags kLocal = kDirect | kSCNetworkReachabilityFlagsIsLocalAddress;

// The header line of the IPv4 table; the parser must skip it, since a header alone counts as no
// route.
constexpr const char* kIPv4Header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(LinuxReachabilityProviderTest, DefaultRouteFromTheRouteTables) {
  const std::string v4Default = std::string(kIPv4Header) +
                                "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
  const std::string v4Subnet =
      std::string(kIPv4Header) + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
  // This is the same default row as in v4Default, but with Flags 0002 in place of 0003. That field
  // alone turns the expected result to false.
  const std::string v4Down =
      std::string(kIPv4Header) + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";
  const std::string v6Default =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n";
  // The kernel's reject route on the loopback interface is no way out.
  const std::string v6Reject =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
  // A link-local route, which is not a default route.
  const std::string v6Link =
      "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 00000100 00000002 00000000 00000001     eth0\n";

  struct Case {
    std::string v4, v6;
    bool expected;
  } cases[] = {
      {v4Default, "", true},
      {v4Subnet, v6Default, true},
      {v4Subnet, v6Reject + v6Link, false},
      {v4Down, "", false},
      {kIPv4Header, "", false},
      {"", "", false},
      {"garbage\nmore garbage", "x y z", false},
  };
  // Either table holding a usable default route is enough, as the second case shows. Empty,
  // header-only or unparsable text gives false rather than an error.
  for (const Case& c : cases) {
    EXPECT_EQ(LinuxReachabilityProvider::HasDefaultRoute(c.v4, c.v6), c.expected)
        << c.v4 << "|" << c.v6;
  }
}

// Fills an AF_INET Address from dotted text. The inet_pton result is not checked, so only valid
// literals belong here.
LinuxNetworkState::Address V4(const char* text) {
  LinuxNetworkState::Address a;
  a.family = AF_INET;
  inet_pton(AF_INET, text, a.bytes.data());
  return a;
}

SCNetworkReachabilityTarget AddressTarget(const char* text) {
  SCNetworkReachabilityTarget target;
  if (std::strchr(text, ':')) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&target.address);
    in6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &in6->sin6_addr);
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&target.address);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, text, &in->sin_addr);
  }
  return target;
}

// Sets only the name and leaves the address as a default target has it.
SCNetworkReachabilityTarget NameTarget(const char* name) {
  SCNetworkReachabilityTarget target;
  target.name = name;
  return target;
}

TEST(LinuxReachabilityProviderTest, FlagsFromTheNetworkState) {
  LinuxNetworkState online;
  online.defaultRoute = true;
  online.interfaces = {{"lo", true, true, V4("127.0.0.1"), V4("255.0.0.0")},
                       {"eth0", true, false, V4("192.0.2.2"), V4("255.255.255.0")}};
  LinuxNetworkState lanOnly = online;
  lanOnly.defaultRoute = false;
  LinuxNetworkState loopbackOnly;
  loopbackOnly.interfaces = {online.interfaces[0]};
  LinuxNetworkState cableOut = online;
  cableOut.defaultRoute = false;
  // cableOut keeps eth0's address but marks the interface down, so neither that address nor its
  // subnet counts any more.
  cableOut.interfaces[1].up = false;

  struct Case {
    SCNetworkReachabilityTarget target;
    SCNetworkReachabilityFlags online, lanOnly, loopbackOnly, cableOut;
  } cases[] = {
      {AddressTarget("0.0.0.0"), kProviderReachable, 0, 0, 0},
      {AddressTarget("::"), kProviderReachable, 0, 0, 0},
      {AddressTarget("169.254.0.0"), kDirect, kDirect, 0, 0},
      {AddressTarget("127.0.0.1"), kLocal, kLocal, kLocal, kLocal},
      {AddressTarget("::1"), kLocal, kLocal, kLocal, kLocal},
      {AddressTarget("192.0.2.2"), kLocal, kLocal, 0, 0},
      {AddressTarget("192.0.2.77"), kDirect, kDirect, 0, 0},
      {AddressTarget("::ffff:192.0.2.77"), kDirect, kDirect, 0, 0},
      {AddressTarget("198.51.100.1"), kProviderReachable, 0, 0, 0},
      {NameTarget("disk.example.com"), kProviderReachable, 0, 0, 0},
      {NameTarget("localhost"), kLocal, kLocal, kLocal, kLocal},
      {NameTarget("192.0.2.9"), kDirect, kDirect, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.description());
    EXPECT_EQ(LinuxReachabilityProvider::FlagsForTarget(c.target, online), c.online);
    EXPECT_EQ(LinuxReachabilityProvider::FlagsForTarget(c.target, lanOnly), c.lanOnly);
    EXPECT_EQ(LinuxReachabilityProvider::FlagsForTarget(c.target, loopbackOnly), c.loopbackOnly);
    EXPECT_EQ(LinuxReachabilityProvider::FlagsForTarget(c.target, cableOut), c.cableOut);
  }
}

// Loopback must be local on any machine. The wildcard result is compared against the state read a
// moment earlier, so a route change between the two reads could make them differ.
TEST(LinuxReachabilityProviderTest, ReadsThisMachinesState) {
  std::optional<LinuxNetworkState> state = LinuxReachabilityProvider::ReadNetworkState();
  ASSERT_TRUE(state);
  LinuxReachabilityProvider provider;
  SCNetworkReachabilityFlags flags = 0;
  ASSERT_TRUE(provider.flagsForTarget(AddressTarget("127.0.0.1"), &flags));
  EXPECT_EQ(flags, kLocal);
  ASSERT_TRUE(provider.flagsForTarget(AddressTarget("0.0.0.0"), &flags));
  EXPECT_EQ(flags, state->defaultRoute ? kProviderReachable : 0);
}

// Passes if destroying the provider, with one observer still registered, returns rather than
// hanging on the watcher thread.
TEST(LinuxReachabilityProviderTest, WatcherStartsWithTheFirstObserverAndStopsWithTheProvider) {
  auto provider = std::make_unique<LinuxReachabilityProvider>();
  int first = provider->addChangeObserver([] {});
  int second = provider->addChangeObserver([] {});
  EXPECT_NE(first, second);
  provider->removeChangeObserver(first);
  provider.reset();  // joins the watcher thread
}

}  // namespace
}  // namespace lumra
