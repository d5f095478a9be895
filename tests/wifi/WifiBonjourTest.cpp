#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "HttpServer/HTTP/HTTPServer.h"
#include "HttpServer/WifiHTTPConnection.h"
#include "platform/Foundation/NSNetService.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIDevice.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "wifi/WIFIOfferTable.h"

namespace lumra {
namespace {

using test::ChildProcess;
using test::CommandResult;
using test::NetworkNamespaceLab;
using test::runCommand;
using test::runUntil;
using test::TempDir;
using test::writeTextFile;

// libdbus reads the system bus address once per process, at its first use. So every test of
// this program gets one of its own, set before any test runs, where no bus listens until the
// namespace test starts its own there: a publication never reaches a daemon of the host.
std::string processBusDirectory() { return "/tmp/lumra-bonjour-bus-" + std::to_string(getpid()); }
std::string processBusSocket() { return processBusDirectory() + "/bus"; }
const bool kProcessBusSet = [] {
  return setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + processBusSocket()).c_str(), 1) == 0;
}();

// The folder of the process's bus socket, while a test's own bus listens there.
struct ProcessBusFolder {
  ProcessBusFolder() { std::filesystem::create_directories(processBusDirectory()); }
  ~ProcessBusFolder() { std::filesystem::remove_all(processBusDirectory()); }
};

struct RecordingNetServiceDelegate : NSNetServiceDelegate {
  void netServiceDidPublish(NSNetService&) override { ++published; }
  void netServiceDidNotPublish(NSNetService&, const Value::Dictionary& errorDict) override {
    ++failed;
    code = errorDict[NSNetServicesErrorCode].int64Value();
  }
  int published = 0;
  int failed = 0;
  std::int64_t code = 0;
};

// The HTTP status of GET url, or "000" when nothing answered.
std::string httpStatus(const std::string& url) {
  return runCommand("curl -s -o /dev/null -w '%{http_code}' --max-time 10 '" + url + "'").output;
}

TEST(WifiBonjourTest, WithoutADaemonPublicationFailsAndTheServerServesOn) {
  ASSERT_TRUE(kProcessBusSet);
  ASSERT_FALSE(std::filesystem::exists(processBusSocket()));

  RecordingNetServiceDelegate delegate;
  NSNetService service("local.", "_http._tcp.", "lumra-no-daemon", 9);
  service.setDelegate(&delegate);
  service.publish();
  EXPECT_EQ(delegate.failed, 0) << "reported on a later pass of the run loop, not inline";
  ASSERT_TRUE(runUntil([&] { return delegate.failed > 0; }));
  EXPECT_EQ(delegate.code, NSNetServicesUnknownError);
  EXPECT_EQ(delegate.published, 0);
  EXPECT_EQ(service.name(), "lumra-no-daemon");
  service.stop();

  // A report still on its way when the service stops never reaches the delegate.
  RecordingNetServiceDelegate late;
  {
    NSNetService stopped("local.", "_http._tcp.", "lumra-stopped", 9);
    stopped.setDelegate(&late);
    stopped.publish();
    stopped.stop();
  }
  test::runPendingWork();
  EXPECT_EQ(late.failed + late.published, 0);

  WIFIOfferTable table;
  auto server = WifiHTTPConnection::startServerOnAddress("127.0.0.1", table, 0);
  ASSERT_TRUE(server);
  EXPECT_EQ(server->type(), "_http._tcp.");
  EXPECT_TRUE(server->publishedName().has_value());
  // Not a file request: refused, but answered.
  EXPECT_EQ(httpStatus("http://127.0.0.1:" + std::to_string(server->listeningPort()) + "/"), "404");
  server->stop();
  EXPECT_EQ(server->publishedName(), std::nullopt);
}

constexpr auto kDaemonStartTimeout = std::chrono::seconds(20);

// A D-Bus system bus and an Avahi daemon on it for one namespace of a lab. The daemon runs in
// the namespace and, through `ip netns exec`, in a mount namespace of its own whose private /run
// holds its pid file, so it never meets the host's or another test's daemon.
class AvahiDaemon {
 public:
  AvahiDaemon(const NetworkNamespaceLab& lab, int index, const TempDir& dir,
              const std::string& socket) {
    std::string tag = std::to_string(index);
    busAddress_ = "unix:path=" + socket;
    writeTextFile(dir.file("bus-" + tag + ".conf"),
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                  "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>system</type><listen>" +
                      busAddress_ +
                      "</listen><auth>EXTERNAL</auth>"
                      "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                      "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy>"
                      "</busconfig>\n");
    writeTextFile(dir.file("avahi-" + tag + ".conf"),
                  "[server]\nhost-name=lumra-bonjour-" + tag +
                      "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=veth0\nenable-dbus=yes\n"
                      "[wide-area]\nenable-wide-area=no\n"
                      "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
    bus_ =
        std::make_unique<ChildProcess>("exec dbus-daemon --nofork --print-address --config-file=" +
                                       dir.file("bus-" + tag + ".conf") + " 2>&1");
    if (!waitForLine(*bus_, "unix:")) {
      error_ = "dbus-daemon did not start";
      return;
    }
    daemon_ = std::make_unique<ChildProcess>(
        "DBUS_SYSTEM_BUS_ADDRESS=" + busAddress_ + " exec " + lab.exec(index) +
        "sh -c 'mount -t tmpfs tmpfs /run && mkdir /run/avahi-daemon && exec avahi-daemon -f " +
        dir.file("avahi-" + tag + ".conf") + " --no-drop-root --no-chroot' 2>&1");
    if (!waitForLine(*daemon_, "Server startup complete")) {
      error_ = "avahi-daemon did not start";
      return;
    }
    ok_ = true;
  }

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::string& busAddress() const { return busAddress_; }

 private:
  static bool waitForLine(ChildProcess& process, const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + kDaemonStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = process.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) return false;
      if (line->find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Declared first, ended last: the daemon goes before its bus.
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string busAddress_;
  bool ok_ = false;
  std::string error_;
};

// Browses "_http._tcp" from inside the peer namespace until `found` says yes for the resolved
// lines (bounded in count and time, each browse ends once the cache has been read).
bool browseUntil(const NetworkNamespaceLab& lab, const AvahiDaemon& peer,
                 const std::function<bool(const std::string&)>& found, std::string* last) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    CommandResult result =
        runCommand("DBUS_SYSTEM_BUS_ADDRESS=" + peer.busAddress() + " " + lab.exec(1) +
                       "avahi-browse --resolve --terminate --parsable _http._tcp 2>&1",
                   std::chrono::seconds(15));
    *last = result.output;
    if (found(result.output)) return true;
  }
  return false;
}

// A name as the parsable listing writes it: other than letters, digits, '-' and '_' as a backslash
// and three decimal digits.
std::string listedName(const std::string& name) {
  std::string listed;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_') {
      listed += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03u", static_cast<unsigned>(c));
      listed += escaped;
    }
  }
  return listed;
}

// The resolved line of a service named `name`, empty when there is none.
std::string resolvedLine(const std::string& output, const std::string& name) {
  std::string prefix = "=;veth0;IPv4;" + listedName(name) + ";";
  auto at = output.find(prefix);
  if (at == std::string::npos) return {};
  return output.substr(at, output.find('\n', at) - at);
}

TEST(WifiBonjourTest, APeerBrowsingTheNetworkFindsTheWifiServer) {
  NetworkNamespaceLab lab(2);
  ASSERT_TRUE(lab.ok()) << lab.error();
  TempDir dir;
  // The own daemon's bus is the one this process knows.
  ProcessBusFolder busFolder;
  AvahiDaemon own(lab, 0, dir, processBusSocket());
  ASSERT_TRUE(own.ok()) << own.error();
  AvahiDaemon peer(lab, 1, dir, dir.file("peer-bus"));
  ASSERT_TRUE(peer.ok()) << peer.error();

  // Published under the device's name, not the machine's.
  Settings::setOverride(kDeviceNameSetting.name, "Alice");
  struct ClearOverrides {
    ~ClearOverrides() { Settings::clearOverrides(); }
  } clearOverrides;
  WIFIOfferTable table;
  auto server = WifiHTTPConnection::startServerOnAddress("127.0.0.1", table, 0);
  ASSERT_TRUE(server);
  std::string port = std::to_string(server->listeningPort());
  std::string name = server->publishedName().value_or("");
  EXPECT_EQ(name, "Alice");

  std::string output;
  ASSERT_TRUE(browseUntil(
      lab, peer, [&](const std::string& o) { return !resolvedLine(o, name).empty(); }, &output))
      << output;
  std::string line = resolvedLine(output, name);
  EXPECT_NE(line.find(";local;lumra-bonjour-0.local;" + lab.address(0) + ";" + port + ";"),
            std::string::npos)
      << line;

  // A second service of the name (on another port: the same records would be no conflict) is
  // renamed by the daemon, and tells its new name.
  {
    RecordingNetServiceDelegate delegate;
    NSNetService twin("local.", "_http._tcp.", name, server->listeningPort() + 1);
    twin.setDelegate(&delegate);
    twin.publish();
    ASSERT_TRUE(runUntil([&] { return delegate.published + delegate.failed > 0; }, 20.0));
    EXPECT_EQ(delegate.published, 1);
    EXPECT_NE(twin.name(), name);
    EXPECT_TRUE(browseUntil(
        lab, peer, [&](const std::string& o) { return !resolvedLine(o, twin.name()).empty(); },
        &output))
        << output;
  }

  // A TXT record set on the running server reaches the network.
  server->setTXTRecordDictionary(
      std::vector<std::pair<std::string, std::string>>{{"path", "/getFile/"}, {"v", "1"}});
  EXPECT_TRUE(browseUntil(
      lab, peer,
      [&](const std::string& o) {
        std::string l = resolvedLine(o, name);
        return l.find("\"path=/getFile/\"") != std::string::npos &&
               l.find("\"v=1\"") != std::string::npos;
      },
      &output))
      << output;

  // Stopping withdraws it.
  server->stop();
  EXPECT_TRUE(browseUntil(
      lab, peer, [&](const std::string& o) { return resolvedLine(o, name).empty(); }, &output))
      << output;
}

}  // namespace
}  // namespace lumra
