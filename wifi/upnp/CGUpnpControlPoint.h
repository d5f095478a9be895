#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wifi/upnp/CGUpnpDevice.h"

namespace lumra {

namespace upnp {
class CgUpnpControlPoint;
}

class CGUpnpControlPoint;

// Told of peer devices on the stack's threads, with the list lock released; a device reported
// removed is still listed while the call runs.
class CGUpnpControlPointDelegate {
 public:
  virtual ~CGUpnpControlPointDelegate() = default;
  virtual void controlPointDeviceAdded(CGUpnpControlPoint& controlPoint, const std::string& udn) {}
  virtual void controlPointDeviceUpdated(CGUpnpControlPoint& controlPoint, const std::string& udn) {
  }
  virtual void controlPointDeviceRemoved(CGUpnpControlPoint& controlPoint, const std::string& udn) {
  }
  virtual void controlPointDeviceInvalid(CGUpnpControlPoint& controlPoint, const std::string& udn) {
  }
};

// The control point: finds peer devices and keeps their list.
class CGUpnpControlPoint {
 public:
  // A control point with the defaults (search-response port 39400, event port 39500, path
  // "/eventSub", MX 3), not started.
  CGUpnpControlPoint();
  ~CGUpnpControlPoint();
  CGUpnpControlPoint(const CGUpnpControlPoint&) = delete;
  CGUpnpControlPoint& operator=(const CGUpnpControlPoint&) = delete;

  // Made and started; nullptr when the start fails.
  static std::unique_ptr<CGUpnpControlPoint> init();

  bool start();
  bool stop();
  bool isRunning() const;
  void search();
  void searchWithST(const std::string& st);
  int ssdpSearchMX() const;
  void setSsdpSearchMX(int mx);

  // Fresh wrappers of the known root devices, in list order.
  std::vector<std::shared_ptr<CGUpnpDevice>> devices() const;
  // The root device whose UDN equals the text exactly (letter case counts).
  std::shared_ptr<CGUpnpDevice> deviceForUDN(const std::string& udn) const;
  // Forgets every device without telling the delegate.
  void clearDevicelist();

  void setDelegate(std::weak_ptr<CGUpnpControlPointDelegate> delegate);
  std::shared_ptr<CGUpnpControlPointDelegate> delegate() const;

  upnp::CgUpnpControlPoint* cObject() const { return controlPoint_.get(); }

 private:
  void deviceStatusChanged(const std::string& udn, int status);

  std::unique_ptr<upnp::CgUpnpControlPoint> controlPoint_;
  mutable std::mutex delegateMutex_;
  std::weak_ptr<CGUpnpControlPointDelegate> delegate_;
};

}  // namespace lumra
