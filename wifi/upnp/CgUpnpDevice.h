#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "wifi/upnp/CgHttpServer.h"
#include "wifi/upnp/CgNetworkInterface.h"
#include "wifi/upnp/CgUpnpSSDP.h"
#include "wifi/upnp/CgUpnpService.h"
#include "wifi/upnp/CgXmlNode.h"

namespace lumra::upnp {

// Settings of a device that tests shorten.
struct CgUpnpDeviceOptions {
  int duplicateWindowMs = kSSDPDefaultDuplicateWindowMs;
  // Searches of one sender answered at once, and the pause after which one more is.
  int searchBurst = 2;
  int searchIntervalMs = 2000;
  int ssdpPort = kSSDPPort;
  int portSearchLimit = 100;
  int eventTimeoutSeconds = 5;
  CgHttpServerLimits http;
};

// A UPnP device built from its description: the app's own root device, or a peer's as the
// control point learnt it. Created only through create(), so that embedded records can point
// back at it.
struct CgUpnpDevice : std::enable_shared_from_this<CgUpnpDevice> {
  static std::shared_ptr<CgUpnpDevice> create();
  ~CgUpnpDevice();

  // Parses a description; a missing or empty UDN gets "uuid:" + a new lower-case UUID. Fails,
  // leaving the device empty, when the text is not XML or has no "device" element.
  bool parseDescription(std::string_view text);
  bool hasDescription() const;

  bool isRootDevice() const { return parent.expired(); }
  std::shared_ptr<CgUpnpDevice> rootDevice();

  // Descriptive fields (children of the device element).
  std::string field(std::string_view name) const;
  bool hasField(std::string_view name) const;
  void setField(std::string_view name, std::string_view value);
  std::string udn() const { return field("UDN"); }
  std::string deviceType() const { return field("deviceType"); }
  std::string urlBase() const;

  std::vector<std::shared_ptr<CgUpnpDevice>> embeddedDevices() const;
  std::vector<std::shared_ptr<CgUpnpService>> services() const;
  std::vector<std::shared_ptr<CgUpnpIcon>> icons() const;
  // Look-ups over this device first, then the embedded devices depth-first.
  std::shared_ptr<CgUpnpService> serviceById(std::string_view id) const;
  std::shared_ptr<CgUpnpService> serviceByType(std::string_view type) const;
  std::shared_ptr<CgUpnpService> serviceBySCPDPath(std::string_view path) const;
  std::shared_ptr<CgUpnpService> serviceByControlPath(std::string_view path) const;
  std::shared_ptr<CgUpnpService> serviceByEventPath(std::string_view path) const;
  std::shared_ptr<CgUpnpDevice> deviceByUDN(std::string_view udn);

  // The SSDP message that last described a peer device.
  void setSSDPPacket(const CgUpnpSSDPPacket& packet);
  CgUpnpSSDPPacket ssdpPacket() const;
  std::string location() const;
  // The address that sent that message.
  std::string ssdpSourceAddress() const;

  // Own device.
  bool start();
  bool stop();
  bool isRunning() const;
  bool announce();
  bool byebye();
  int httpPort() const;
  void setHttpPort(int port);
  int lease() const;
  void setLease(int seconds);
  std::string descriptionPath() const;
  void setDescriptionPath(std::string path);

  // The description as served to a client that reached `localAddress`.
  std::string descriptionFor(const std::string& localAddress);
  void handleRequest(CgHttpRequest& request);

  std::weak_ptr<CgUpnpDevice> parent;
  void* userData = nullptr;
  CgUpnpDeviceOptions options;

 private:
  struct ConstructionKey {};

 public:
  explicit CgUpnpDevice(ConstructionKey) {}

 private:
  void buildFrom(std::shared_ptr<CgXmlNode> document, CgXmlNode* deviceNode);
  void clearDescription();
  std::vector<CgUpnpSSDPNotify> notifyTargets() const;
  void answerSearch(CgUpnpSSDPPacket& packet, CgUpnpSSDPServer& server);
  void advertiserLoop();
  void handleSoap(CgHttpRequest& request);
  void handleSubscription(CgHttpRequest& request);
  void sendInitialEvent(std::shared_ptr<CgUpnpService> service);
  void reapEventThreads(bool all);
  bool waitStopping(int ms);

  std::shared_ptr<CgXmlNode> document_;
  CgXmlNode* node_ = nullptr;
  std::vector<std::shared_ptr<CgUpnpDevice>> devices_;
  std::vector<std::shared_ptr<CgUpnpService>> services_;
  std::vector<std::shared_ptr<CgUpnpIcon>> icons_;
  std::shared_ptr<std::recursive_mutex> descriptionMutex_ =
      std::make_shared<std::recursive_mutex>();

  mutable std::mutex stateMutex_;
  std::condition_variable stateWake_;
  std::string descriptionPath_ = "/description.xml";
  int lease_ = kUpnpDefaultLeaseSeconds;
  int httpPort_ = 38400;
  bool running_ = false;
  bool stopping_ = false;
  CgUpnpSSDPPacket packet_;
  std::vector<CgNetworkInterface> interfaces_;

  std::mutex lifecycleMutex_;
  std::vector<std::unique_ptr<CgHttpServer>> httpServers_;
  std::vector<std::unique_ptr<CgUpnpSSDPServer>> ssdpServers_;
  std::thread advertiser_;
  // Search answers wait here for their times, not on the listeners.
  CgUpnpSSDPAnswerQueue answerQueue_;
  struct EventThread {
    std::thread thread;
    bool done = false;
  };
  std::mutex eventMutex_;
  std::list<EventThread> eventThreads_;
};

}  // namespace lumra::upnp
