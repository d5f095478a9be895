/*
 * Wraps a upnp::CgUpnpDevice record and reads its fields each time a query is made. The default
 * constructor creates a record, points its userData at this wrapper and marks it as made here. The
 * record-taking constructor and setCObject only share a record that already exists. Service and
 * icon lists come back as new wrapper objects on every call. setDelegate stores the delegate in a
 * shared slot and gives each action of the device and its embedded devices a listener that reaches
 * that slot through a weak pointer. The destructor stops only a record made here.
 */
#include "wifi/upnp/CGUpnpDevice.h"

#include "wifi/upnp/CgNetURL.h"
#include "wifi/upnp/CgUpnpControlPoint.h"
#include "wifi/upnp/CgUpnpDevice.h"

namespace lumra {

namespace {

// Depth-first: the device's own services come first, then each embedded device's services in turn.
// It appends to out and never clears it.
void cgDeviceAllServices(const upnp::CgUpnpDevice& device,
                         std::vector<std::shared_ptr<upnp::CgUpnpService>>& out) {
  for (const auto& s : device.services()) out.push_back(s);
  for (const auto& d : device.embeddedDevices()) cgDeviceAllServices(*d, out);
}

}  // namespace

// isCObjectCreated_ set to true tells the destructor that this wrapper made the record and must
// stop it.
CGUpnpDevice::CGUpnpDevice() : device_(upnp::CgUpnpDevice::create()), isCObjectCreated_(true) {
  device_->userData = this;
}

CGUpnpDevice::CGUpnpDevice(std::shared_ptr<upnp::CgUpnpDevice> device)
    : device_(std::move(device)) {}

// A shared record is left running. userData is cleared only while it still points at this wrapper,
// so a value set later by another owner is kept.
CGUpnpDevice::~CGUpnpDevice() {
  if (!isCObjectCreated_ || !device_) return;
  device_->stop();
  if (device_->userData == this) device_->userData = nullptr;
}

// On a parse failure the new wrapper is dropped, and its destructor stops the record it created.
std::shared_ptr<CGUpnpDevice> CGUpnpDevice::initWithXMLDescription(const std::string& description) {
  auto device = std::make_shared<CGUpnpDevice>();
  if (!device->parseXMLDescription(description)) return nullptr;
  return device;
}

bool CGUpnpDevice::parseXMLDescription(const std::string& description) {
  return device_ && device_->parseDescription(description);
}

// A missing field gives nullopt. A field that is present but empty gives "", which is a different
// result.
std::optional<std::string> CGUpnpDevice::optionalField(const char* name) const {
  if (!device_ || !device_->hasField(name)) return std::nullopt;
  return device_->field(name);
}

std::optional<std::string> CGUpnpDevice::friendlyName() const {
  return optionalField("friendlyName");
}
std::optional<std::string> CGUpnpDevice::deviceType() const { return optionalField("deviceType"); }
std::optional<std::string> CGUpnpDevice::udn() const { return optionalField("UDN"); }
std::optional<std::string> CGUpnpDevice::manufacturer() const {
  return optionalField("manufacturer");
}
std::optional<std::string> CGUpnpDevice::modelNumber() const {
  return optionalField("modelNumber");
}
std::optional<std::string> CGUpnpDevice::modelName() const { return optionalField("modelName"); }

// Returns "" only when there is no record. Otherwise it returns whatever field gives, without
// checking that the field exists.
std::string CGUpnpDevice::presentationURL() const {
  return device_ ? device_->field("presentationURL") : std::string();
}

// urlBase and location both come from the root device, so an embedded device's wrapper reports its
// root's values.
std::string CGUpnpDevice::urlBase() const {
  return device_ ? device_->rootDevice()->urlBase() : std::string();
}

std::string CGUpnpDevice::descriptionURL() const {
  return device_ ? device_->descriptionPath() : std::string();
}

std::string CGUpnpDevice::locationURL() const {
  return device_ ? device_->rootDevice()->location() : std::string();
}

bool CGUpnpDevice::answersAtLocation(int timeoutSeconds) const {
  return device_ && upnp::deviceAnswersAtLocation(*device_->rootDevice(), timeoutSeconds);
}

// Only the host part of the parsed Location is kept. Scheme, port and path are dropped.
std::optional<std::string> CGUpnpDevice::ipaddress() const {
  std::string location = locationURL();
  if (location.empty()) return std::nullopt;
  return upnp::CgNetURL::parse(location).host;
}

void CGUpnpDevice::setDeviceType(const std::string& type) {
  if (device_) device_->setField("deviceType", type);
}
void CGUpnpDevice::setFriendlyName(const std::string& name) {
  if (device_) device_->setField("friendlyName", name);
}
void CGUpnpDevice::setUdn(const std::string& udn) {
  if (device_) device_->setField("UDN", udn);
}

// An absent optional never equals a string, so a missing field never matches, not even "". A
// present empty field does match "".
bool CGUpnpDevice::isDeviceType(const std::string& type) const { return deviceType() == type; }
bool CGUpnpDevice::isUDN(const std::string& value) const { return udn() == value; }
bool CGUpnpDevice::isFriendlyName(const std::string& name) const { return friendlyName() == name; }

std::vector<std::shared_ptr<CGUpnpService>> CGUpnpDevice::services() const {
  std::vector<std::shared_ptr<CGUpnpService>> list;
  if (!device_) return list;
  // Each call makes fresh wrappers, so wrappers from two calls are never the same pointer.
  for (const auto& s : device_->services()) list.push_back(std::make_shared<CGUpnpService>(s));
  return list;
}

std::shared_ptr<CGUpnpService> CGUpnpDevice::getServiceForID(const std::string& serviceId) const {
  auto service = device_ ? device_->serviceById(serviceId) : nullptr;
  return service ? std::make_shared<CGUpnpService>(service) : nullptr;
}

std::shared_ptr<CGUpnpService> CGUpnpDevice::getServiceForType(const std::string& type) const {
  auto service = device_ ? device_->serviceByType(type) : nullptr;
  return service ? std::make_shared<CGUpnpService>(service) : nullptr;
}

std::vector<std::shared_ptr<CGUpnpIcon>> CGUpnpDevice::icons() const {
  std::vector<std::shared_ptr<CGUpnpIcon>> list;
  if (!device_) return list;
  for (const auto& i : device_->icons())
    list.push_back(std::make_shared<CGUpnpIcon>(i, device_->rootDevice()));
  return list;
}

// An empty MIME type switches the filter off.
std::shared_ptr<CGUpnpIcon> CGUpnpDevice::smallestIcon() const {
  return smallestIconWithMimeType("");
}

std::shared_ptr<CGUpnpIcon> CGUpnpDevice::smallestIconWithMimeType(
    const std::string& mimeType) const {
  std::shared_ptr<CGUpnpIcon> smallest;
  for (const auto& icon : icons()) {
    if (!mimeType.empty() && icon->mimeType() != mimeType) continue;
    // Only width is compared. The strict < keeps the first of equal widths: widths 48, 32, 32 pick
    // the first 32.
    if (!smallest || icon->width() < smallest->width()) smallest = icon;
  }
  return smallest;
}

std::optional<std::string> CGUpnpDevice::absoluteIconUrl(const CGUpnpIcon& icon) const {
  std::string url = icon.url();
  if (upnp::CgNetURL::parse(url).isAbsolute()) return url;
  std::string location = locationURL();
  if (location.empty()) return std::nullopt;
  upnp::CgNetURL base = upnp::CgNetURL::parse(location);
  base.path = url;
  base.query.clear();
  return base.build();
}

bool CGUpnpDevice::start() { return device_ && device_->start(); }
bool CGUpnpDevice::stop() { return device_ && device_->stop(); }
bool CGUpnpDevice::isRunning() const { return device_ && device_->isRunning(); }
// The comma operator turns the result into true whenever a record exists, whatever announce does.
bool CGUpnpDevice::announce() { return device_ && (device_->announce(), true); }

void* CGUpnpDevice::userData() const { return device_ ? device_->userData : nullptr; }
void CGUpnpDevice::setUserData(void* data) {
  if (device_) device_->userData = data;
}

// From now on the destructor will not stop this record. The previous record is released, not
// stopped.
void CGUpnpDevice::setCObject(std::shared_ptr<upnp::CgUpnpDevice> device) {
  device_ = std::move(device);
  isCObjectCreated_ = false;
}

// slot_ is shared with the action listeners, so it is read under its mutex.
std::shared_ptr<CGUpnpDeviceDelegate> CGUpnpDevice::delegate() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->delegate.lock();
}

// The slot lock ends before any action lock is taken, so this method never holds both at once.
void CGUpnpDevice::setDelegate(std::weak_ptr<CGUpnpDeviceDelegate> delegate) {
  {
    std::lock_guard lock(slot_->mutex);
    slot_->delegate = std::move(delegate);
  }
  if (!device_) return;
  // Listeners hold only a weak pointer to the slot. A later setDelegate on the same wrapper
  // therefore reaches listeners that are already installed. Once the wrapper is destroyed, those
  // listeners return false.
  std::weak_ptr<DelegateSlot> weakSlot = slot_;
  std::vector<std::shared_ptr<upnp::CgUpnpService>> services;
  cgDeviceAllServices(*device_, services);
  for (const auto& service : services) {
    for (const auto& action : service->actions()) {
      // listener is written under the action's own mutex.
      std::lock_guard lock(action->mutex);
      action->listener = [weakSlot](upnp::CgUpnpAction& received) -> bool {
        auto slot = weakSlot.lock();  // the wrapper is gone: no answer
        auto service = received.service.lock();
        auto device = service ? service->device.lock() : nullptr;
        // A service or device record that is gone also gives false, the same as a missing slot.
        if (!slot || !device) return false;
        std::shared_ptr<CGUpnpDeviceDelegate> delegate;
        {
          std::lock_guard slotLock(slot->mutex);
          delegate = slot->delegate.lock();
        }
        // With no live delegate the answer is true, so the action is answered with its out
        // arguments as they stand.
        if (!delegate) return true;
        // These are temporary wrappers built with the sharing constructor, so destroying them does
        // not stop the device. They live only for this call.
        CGUpnpDevice deviceWrapper(device);
        CGUpnpService serviceWrapper(service);
        CGUpnpAction actionWrapper(received.shared_from_this());
        return delegate->deviceServiceActionReceived(deviceWrapper, serviceWrapper, actionWrapper)
            .value_or(true);
      };
    }
  }
}

}  // namespace lumra
