#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wifi/upnp/CGUpnpAction.h"
#include "wifi/upnp/CGUpnpIcon.h"
#include "wifi/upnp/CGUpnpService.h"

namespace lumra {

namespace upnp {
struct CgUpnpDevice;
}

class CGUpnpDevice;

// Told of every SOAP action the own device receives, on the connection's thread, after the
// request's values are in the action and its out arguments are cleared. nullopt means "not
// answered": the action is then answered with its (empty) out arguments.
class CGUpnpDeviceDelegate {
 public:
  virtual ~CGUpnpDeviceDelegate() = default;
  virtual std::optional<bool> deviceServiceActionReceived(CGUpnpDevice& device,
                                                          CGUpnpService& service,
                                                          CGUpnpAction& action) {
    return std::nullopt;
  }
};

// A UPnP device: the app's own (made here, which owns and stops it) or a peer's from the
// control point. Every query reads the record when asked.
class CGUpnpDevice {
 public:
  // An empty own device (description path "/description.xml", lease 1800 s, port 38400).
  CGUpnpDevice();
  // Wraps a record without owning it.
  explicit CGUpnpDevice(std::shared_ptr<upnp::CgUpnpDevice> device);
  ~CGUpnpDevice();
  CGUpnpDevice(const CGUpnpDevice&) = delete;
  CGUpnpDevice& operator=(const CGUpnpDevice&) = delete;

  // An own device from its description; nullptr when it does not parse or has no device.
  static std::shared_ptr<CGUpnpDevice> initWithXMLDescription(const std::string& description);
  bool parseXMLDescription(const std::string& description);

  std::optional<std::string> friendlyName() const;
  std::optional<std::string> deviceType() const;
  std::optional<std::string> udn() const;
  std::optional<std::string> manufacturer() const;
  std::optional<std::string> modelNumber() const;
  std::optional<std::string> modelName() const;
  std::string presentationURL() const;
  std::string urlBase() const;
  std::string descriptionURL() const;
  // The Location of the last SSDP message about a peer; "" when none.
  std::string locationURL() const;
  // The host of that Location.
  std::optional<std::string> ipaddress() const;
  // A peer's device: whether it still serves its description, naming its UDN, at the Location
  // it announced (one fetch, within the time-out; blocks the calling thread).
  bool answersAtLocation(int timeoutSeconds) const;

  void setDeviceType(const std::string& type);
  void setFriendlyName(const std::string& name);
  void setUdn(const std::string& udn);
  bool isDeviceType(const std::string& type) const;
  bool isUDN(const std::string& udn) const;
  bool isFriendlyName(const std::string& name) const;

  std::vector<std::shared_ptr<CGUpnpService>> services() const;
  std::shared_ptr<CGUpnpService> getServiceForID(const std::string& serviceId) const;
  // The type with or without its version.
  std::shared_ptr<CGUpnpService> getServiceForType(const std::string& serviceType) const;
  std::vector<std::shared_ptr<CGUpnpIcon>> icons() const;
  std::shared_ptr<CGUpnpIcon> smallestIcon() const;
  // Among icons of that MIME type; "" means all icons.
  std::shared_ptr<CGUpnpIcon> smallestIconWithMimeType(const std::string& mimeType) const;
  std::optional<std::string> absoluteIconUrl(const CGUpnpIcon& icon) const;

  bool start();
  bool stop();
  bool isRunning() const;
  bool announce();

  void* userData() const;
  void setUserData(void* data);

  // Stores the delegate and gives every action that exists now the listener that asks it.
  // Actions parsed later carry no listener until this is called again.
  void setDelegate(std::weak_ptr<CGUpnpDeviceDelegate> delegate);
  std::shared_ptr<CGUpnpDeviceDelegate> delegate() const;

  upnp::CgUpnpDevice* cObject() const { return device_.get(); }
  const std::shared_ptr<upnp::CgUpnpDevice>& record() const { return device_; }
  void setCObject(std::shared_ptr<upnp::CgUpnpDevice> device);

 private:
  struct DelegateSlot {
    std::mutex mutex;
    std::weak_ptr<CGUpnpDeviceDelegate> delegate;
  };
  std::optional<std::string> optionalField(const char* name) const;

  std::shared_ptr<upnp::CgUpnpDevice> device_;
  bool isCObjectCreated_ = false;
  std::shared_ptr<DelegateSlot> slot_ = std::make_shared<DelegateSlot>();
};

}  // namespace lumra
