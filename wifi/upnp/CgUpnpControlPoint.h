#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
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
  void handleNotify(CgUpnpSSDPPacket& packet);
  void handleAlive(const CgUpnpSSDPPacket& packet);
  void handleByebye(const std::string& key);
  std::shared_ptr<CgUpnpDevice> loadDevice(const CgUpnpSSDPPacket& packet, const std::string& key);
  bool fetch(const CgNetURL& url, std::string& body) const;
  void expiryLoop();
  void signalExpiry();
  void report(const std::string& udn, int status);
  void handleEvent(CgHttpRequest& request);

  mutable std::mutex listMutex_;
  std::vector<std::shared_ptr<CgUpnpDevice>> devices_;
  std::set<std::string> loading_;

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
