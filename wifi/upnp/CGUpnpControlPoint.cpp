/*
 * Wraps the stack's control point: it starts and stops it, sends SSDP searches, and hands out the
 * devices it knows as new wrappers. Status changes from its device listener go to a delegate,
 * which is held weakly under a mutex. The listener captures this, so the destructor stops the
 * point and then clears the listener.
 */
#include "wifi/upnp/CGUpnpControlPoint.h"

#include "wifi/upnp/CgUpnpControlPoint.h"

namespace lumra {

CGUpnpControlPoint::CGUpnpControlPoint()
    : controlPoint_(std::make_unique<upnp::CgUpnpControlPoint>()) {
  controlPoint_->userData = this;
  controlPoint_->setDeviceListener(
      [this](const std::string& udn, int status) { deviceStatusChanged(udn, status); });
}

CGUpnpControlPoint::~CGUpnpControlPoint() {
  controlPoint_->stop();
  controlPoint_->setDeviceListener(nullptr);
}

// When start fails, null is returned and the point just made is destroyed, which stops it again
// through the destructor.
std::unique_ptr<CGUpnpControlPoint> CGUpnpControlPoint::init() {
  auto controlPoint = std::make_unique<CGUpnpControlPoint>();
  if (!controlPoint->start()) return nullptr;
  return controlPoint;
}

bool CGUpnpControlPoint::start() { return controlPoint_->start(); }
bool CGUpnpControlPoint::stop() { return controlPoint_->stop(); }
bool CGUpnpControlPoint::isRunning() const { return controlPoint_->isRunning(); }
// The SSDP search target upnp:rootdevice asks only root devices to answer.
void CGUpnpControlPoint::search() { searchWithST("upnp:rootdevice"); }
void CGUpnpControlPoint::searchWithST(const std::string& st) { controlPoint_->search(st); }
int CGUpnpControlPoint::ssdpSearchMX() const { return controlPoint_->searchMX(); }
void CGUpnpControlPoint::setSsdpSearchMX(int mx) { controlPoint_->setSearchMX(mx); }

// Each call makes fresh wrappers, so two calls give distinct objects for one device; compare them
// by UDN, not by pointer.
std::vector<std::shared_ptr<CGUpnpDevice>> CGUpnpControlPoint::devices() const {
  std::vector<std::shared_ptr<CGUpnpDevice>> list;
  for (const auto& d : controlPoint_->devices()) list.push_back(std::make_shared<CGUpnpDevice>(d));
  return list;
}

// This is a linear scan that returns the first device with that UDN, or null when none is known.
std::shared_ptr<CGUpnpDevice> CGUpnpControlPoint::deviceForUDN(const std::string& udn) const {
  for (const auto& d : controlPoint_->devices())
    if (d->udn() == udn) return std::make_shared<CGUpnpDevice>(d);
  return nullptr;
}

void CGUpnpControlPoint::clearDevicelist() { controlPoint_->clearDeviceList(); }

void CGUpnpControlPoint::setDelegate(std::weak_ptr<CGUpnpControlPointDelegate> delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<CGUpnpControlPointDelegate> CGUpnpControlPoint::delegate() const {
  std::lock_guard lock(delegateMutex_);
  return delegate_.lock();
}

void CGUpnpControlPoint::deviceStatusChanged(const std::string& udn, int status) {
  // The delegate is locked once per event into a strong pointer, so it stays alive for the call.
  // The mutex is already released here, so a delegate may call setDelegate from its callback.
  std::shared_ptr<CGUpnpControlPointDelegate> target = delegate();
  if (!target) return;
  switch (status) {
    case upnp::kUpnpDeviceAdded:
      target->controlPointDeviceAdded(*this, udn);
      break;
    case upnp::kUpnpDeviceUpdated:
      target->controlPointDeviceUpdated(*this, udn);
      break;
    case upnp::kUpnpDeviceInvalid:
      target->controlPointDeviceInvalid(*this, udn);
      break;
    case upnp::kUpnpDeviceRemoved:
      target->controlPointDeviceRemoved(*this, udn);
      break;
    // Any other status is dropped without telling the delegate.
    default:
      break;
  }
}

}  // namespace lumra
