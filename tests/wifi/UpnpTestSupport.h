#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "wifi/upnp/CgHttpServer.h"
#include "wifi/upnp/CgNetworkInterface.h"

namespace lumra::upnp::fixture {

// The bundle's device and service descriptions, with the three placeholders filled.
std::string deviceDescription(const std::string& udn, const std::string& modelName = "iPhone");
std::string serviceDescription();
std::string readBundleFile(const std::string& name, const std::string& extension);
// A whole file; "" when it cannot be read.
std::string readFile(const std::string& path);

// Device-status reports of a control point, waited on with a time-out.
class DeviceReports {
 public:
  void record(const std::string& udn, int status);
  // Waits until a report (udn, status) arrives after the first `skip` ones.
  bool waitFor(const std::string& udn, int status,
               std::chrono::milliseconds timeout = std::chrono::seconds(15));
  std::vector<std::pair<std::string, int>> all() const;
  int count(const std::string& udn, int status) const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, int>> reports_;
};

// A stack HTTP server with fixed bodies per path, counting the requests of each path.
class StaticServer {
 public:
  bool open(const std::string& address, int port = 0);
  void serve(const std::string& path, std::string body);
  int hits(const std::string& path) const;
  int port() const { return server_.port(); }
  std::string url(const std::string& path) const;

 private:
  CgHttpServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, int> hits_;
};

// While alive, the stack sees these interface entries in place of the system's.
class ScopedInterfaceSource {
 public:
  explicit ScopedInterfaceSource(std::vector<CgInterfaceEntry> entries);
  ~ScopedInterfaceSource();
  ScopedInterfaceSource(const ScopedInterfaceSource&) = delete;
  ScopedInterfaceSource& operator=(const ScopedInterfaceSource&) = delete;
};

// ASCII upper case.
std::string toUpper(std::string text);

// Waits until the predicate holds (checked every few milliseconds) or the time-out ends.
bool eventually(const std::function<bool()>& predicate,
                std::chrono::milliseconds timeout = std::chrono::seconds(15));

}  // namespace lumra::upnp::fixture
