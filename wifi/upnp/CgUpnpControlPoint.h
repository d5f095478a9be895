#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "wifi/upnp/CgHttpServer.h"
#include "wifi/upnp/CgUpnpDevice.h"
#include "wifi/upnp/CgUpnpSSDP.h"

namespace lumra::upnp {

// Device status reported to the control point's listener.
enum CgUpnpDeviceStatus {
  kUpnpDeviceAdded = 0,
  kUpnpDeviceUpdated = 1,
  kUpnpDeviceInvalid = 2,
  kUpnpDeviceRemoved = 3
};

// Settings of a control point that tests shorten.
struct CgUpnpControlPointOptions {
  int ssdpPort = kSSDPPort;
  int portSearchLimit = 100;
  int searchResponsePortRange = 80;  // ports tried above the configured one
  int fetchTimeoutSeconds = 5;
  std::size_t maxDescriptionBytes = 256 * 1024;
  std::size_t maxDevices = 64;
  // What one announcing address can cost: devices listed (or being loaded) for it, and loads
  // waiting behind its one load in flight. Announcements past either are let go unanswered
  // (the device announces again).
  std::size_t maxDevicesPerHost = 8;
  std::size_t maxWaitingLoadsPerHost = 2;
  // Threads that load descriptions; one address never occupies more than one of them.
  int loaderThreads = 4;
  // Locations whose description failed, remembered until their announcement runs out.
  std::size_t maxFailedLocations = 1024;
  CgHttpServerLimits http;
};

// One received property change of a subscribed service.
struct CgUpnpProperty {
  std::string name;
  std::string value;
  std::string sid;
  std::uint32_t seq = 0;
};

// Finds root devices by search and announcement, loads their descriptions and keeps them with
// their expiry; reports added, updated, invalid and removed devices.
class CgUpnpControlPoint {
 public:
  using DeviceListener = std::function<void(const std::string& udn, int status)>;
  using EventListener = std::function<void(const CgUpnpProperty&)>;

  CgUpnpControlPoint();
  ~CgUpnpControlPoint();
  CgUpnpControlPoint(const CgUpnpControlPoint&) = delete;
  CgUpnpControlPoint& operator=(const CgUpnpControlPoint&) = delete;

  bool start();
  bool stop();
  bool isRunning() const;
  bool search(const std::string& st);

  std::vector<std::shared_ptr<CgUpnpDevice>> devices() const;
  std::shared_ptr<CgUpnpDevice> deviceByUDN(const std::string& udn) const;
  void clearDeviceList();

  void setDeviceListener(DeviceListener listener);
  void addEventListener(EventListener listener);

  int searchMX() const;
  void setSearchMX(int mx);
  int searchResponsePort() const;
  void setSearchResponsePort(int port);
  int eventPort() const;
  void setEventPort(int port);
  std::string eventPath() const;

  // Subscriptions to a peer service's events.
  bool subscribe(const std::shared_ptr<CgUpnpService>& service, int timeoutSeconds);
  bool renewSubscription(const std::shared_ptr<CgUpnpService>& service, int timeoutSeconds);
  bool unsubscribe(const std::shared_ptr<CgUpnpService>& service);

  CgUpnpControlPointOptions options;
  void* userData = nullptr;

 private:
  // A description load that an announcement asked for.
  struct PendingLoad {
    CgUpnpSSDPPacket packet;
    std::string key;
    std::string host;
  };

  void handleNotify(CgUpnpSSDPPacket& packet);
  void handleAlive(const CgUpnpSSDPPacket& packet);
  // Removes the device of `key`; with a source, only when that address announced it.
  void handleByebye(const std::string& key, const std::string* source = nullptr);
  std::shared_ptr<CgUpnpDevice> loadDevice(const CgUpnpSSDPPacket& packet, const std::string& key);
  void loaderLoop();
  // Under listMutex_: the result of a finished load; returns the status to report.
  int finishLoad(const PendingLoad& load, std::shared_ptr<CgUpnpDevice> loaded);
  // Under listMutex_.
  bool failedRecently(const std::string& source, const std::string& location, std::int64_t now);
  void rememberFailure(const CgUpnpSSDPPacket& packet);
  std::size_t hostCost(const std::string& host) const;
  bool fetch(const CgNetURL& url, std::string& body) const;
  void expiryLoop();
  void signalExpiry();
  void report(const std::string& udn, int status);
  void handleEvent(CgHttpRequest& request);

  mutable std::mutex listMutex_;
  std::vector<std::shared_ptr<CgUpnpDevice>> devices_;
  // Sender and key of each load waiting or in flight; the waiting loads; addresses with a load
  // in flight.
  std::set<std::string> loading_;
  std::deque<PendingLoad> waitingLoads_;
  std::set<std::string> loadingHosts_;
  // Sender and Location of a failed load -> the time until which it is not fetched again (a
  // Location another host named does not bar the device's own).
  std::map<std::string, std::int64_t> failedLocations_;
  std::condition_variable loadWake_;
  bool loadersStopping_ = false;
  std::vector<std::thread> loaders_;

  mutable std::mutex settingsMutex_;
  DeviceListener deviceListener_;
  std::vector<EventListener> eventListeners_;
  int searchMX_ = 3;
  int searchResponsePort_ = 39400;
  int eventPort_ = 39500;
  std::string eventPath_ = "/eventSub";
  std::vector<CgNetworkInterface> interfaces_;

  std::mutex lifecycleMutex_;
  std::vector<std::unique_ptr<CgUpnpSSDPServer>> ssdpServers_;
  std::vector<std::unique_ptr<CgUpnpSSDPServer>> responseServers_;
  std::vector<std::unique_ptr<CgHttpServer>> httpServers_;

  std::mutex expiryMutex_;
  std::condition_variable expiryWake_;
  bool expiryStopping_ = false;
  bool expirySignalled_ = false;
  std::thread expiryThread_;
};

}  // namespace lumra::upnp
