/*
 * Shared helpers for the UPnP tests: reading bundle files and filling the description
 * placeholders, a recorder of device-status reports that tests wait on, a static HTTP server, an
 * interface-list override and a polling wait. DeviceReports and StaticServer each guard their maps
 * or vectors with a mutex, because the stack's threads call into them while a test thread reads
 * them.
 */
#include "tests/wifi/UpnpTestSupport.h"

#include <cctype>
#include <thread>

#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSFileManager.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra::upnp::fixture {

std::string readBundleFile(const std::string& name, const std::string& extension) {
  auto path = NSBundle::mainBundle()->pathForResource(name, extension);
  // A missing resource or an unreadable file gives an empty string, not an error.
  if (!path) return {};
  auto data = DataWithContentsOfFile(*path);
  return data ? std::string(data->begin(), data->end()) : std::string();
}

std::string readFile(const std::string& path) {
  auto data = DataWithContentsOfFile(path);
  return data ? std::string(data->begin(), data->end()) : std::string();
}

std::string deviceDescription(const std::string& udn, const std::string& modelName) {
  // The bundle file holds empty UDN, modelNumber and modelName elements; the model number is
  // always filled with "1:0".
  return replaceAll(readBundleFile("description", "xml"),
                    {{"<UDN></UDN>", "<UDN>" + udn + "</UDN>"},
                     {"<modelNumber></modelNumber>", "<modelNumber>1:0</modelNumber>"},
                     {"<modelName></modelName>", "<modelName>" + modelName + "</modelName>"}});
}

std::string serviceDescription() { return readBundleFile("service_description", "xml"); }

void DeviceReports::record(const std::string& udn, int status) {
  {
    std::lock_guard lock(mutex_);
    reports_.emplace_back(udn, status);
  }
  // The notify comes after the lock is released, so woken waiters do not block again on the mutex.
  changed_.notify_all();
}

bool DeviceReports::waitFor(const std::string& udn, int status, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate scans every report recorded so far, so a matching report from before the call
  // returns true at once.
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& r : reports_)
      if (r.first == udn && r.second == status) return true;
    return false;
  });
}

std::vector<std::pair<std::string, int>> DeviceReports::all() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so callers can read it while new reports arrive.
  return reports_;
}

int DeviceReports::count(const std::string& udn, int status) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& r : reports_) n += (r.first == udn && r.second == status) ? 1 : 0;
  return n;
}

bool StaticServer::open(const std::string& address, int port) {
  if (!server_.open(address, port)) return false;
  server_.setListener([this](CgHttpRequest& request) {
    std::string body;
    bool found = false;
    {
      std::lock_guard lock(mutex_);
      // Hits are counted for every requested path, including those answered with 404.
      ++hits_[request.uri];
      auto it = bodies_.find(request.uri);
      if (it != bodies_.end()) {
        // The body is copied under the lock and the response is sent after the lock is released.
        body = it->second;
        found = true;
      }
    }
    if (!found) {
      request.postResponse(CgHttpResponse::bare(404));
      return;
    }
    CgHttpResponse response;
    response.statusCode = 200;
    response.setBody(body, "text/xml; charset=\"utf-8\"");
    request.postResponse(std::move(response));
  });
  return server_.start();
}

void StaticServer::serve(const std::string& path, std::string body) {
  std::lock_guard lock(mutex_);
  bodies_[path] = std::move(body);
}

int StaticServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::string StaticServer::url(const std::string& path) const {
  return "http://" + server_.address() + ":" + std::to_string(server_.port()) + path;
}

ScopedInterfaceSource::ScopedInterfaceSource(std::vector<CgInterfaceEntry> entries) {
  // Each call of the installed source returns a copy of the captured entries.
  setInterfaceSourceForTesting([entries = std::move(entries)] { return entries; });
}

ScopedInterfaceSource::~ScopedInterfaceSource() { setInterfaceSourceForTesting(nullptr); }

std::string toUpper(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The predicate always runs at least once, even with a zero time-out; with the 15 s default and
  // 5 ms sleeps it is checked about 3000 times.
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace lumra::upnp::fixture
