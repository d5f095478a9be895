#include "platform/CoreLocation/CLLocationManager.h"

#include <functional>
#include <map>
#include <vector>

#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

// The device's side, main thread only; it lives as long as the process so that a manager held
// by a static never finds it gone.
struct LocationDevice {
  std::optional<CLLocation> location;
  std::optional<Error> error;
  std::uint64_t nextSerial = 1;
  // Managers by serial: a delivery posted for one that has gone finds nothing.
  std::map<std::uint64_t, CLLocationManager*> managers;
};

LocationDevice& locationDevice() {
  static NoDestructor<LocationDevice> device;
  return *device;
}

}  // namespace

CLLocationManager::CLLocationManager() : serial_(locationDevice().nextSerial++) {
  locationDevice().managers[serial_] = this;
}

CLLocationManager::~CLLocationManager() { locationDevice().managers.erase(serial_); }

void CLLocationManager::startUpdatingLocation() {
  if (updating_) return;
  updating_ = true;
  const std::uint64_t serial = serial_;
  // The platform answers a start later, never inside the call.
  NSRunLoop::mainRunLoop()->performBlock([serial] {
    LocationDevice& device = locationDevice();
    auto it = device.managers.find(serial);
    if (it == device.managers.end() || !it->second->updating_) return;
    if (device.error) {
      it->second->tellError(*device.error);
    } else if (device.location) {
      it->second->tellLocation(*device.location);
    }
  });
}

void CLLocationManager::stopUpdatingLocation() { updating_ = false; }

void CLLocationManager::tellLocation(const CLLocation& location) {
  std::optional<CLLocation> old = location_;
  location_ = location;
  if (delegate) delegate->locationManagerDidUpdateToLocationFromLocation(*this, location, old);
}

void CLLocationManager::tellError(const Error& error) {
  if (delegate) delegate->locationManagerDidFailWithError(*this, error);
}

void CLLocationManager::setDeviceLocationForTesting(std::optional<CLLocation> location) {
  locationDevice().location = std::move(location);
}

void CLLocationManager::setDeviceErrorForTesting(std::optional<Error> error) {
  locationDevice().error = std::move(error);
}

namespace {

// Tells every manager updating now, by serial, so that a delegate that ends another manager (or
// stops it) is safe. Returns how many were told.
int tellUpdatingManagers(const std::function<void(CLLocationManager&)>& tell) {
  std::vector<std::uint64_t> serials;
  for (const auto& [serial, manager] : locationDevice().managers) {
    if (manager->isUpdatingLocation()) serials.push_back(serial);
  }
  int told = 0;
  for (std::uint64_t serial : serials) {
    auto it = locationDevice().managers.find(serial);
    if (it == locationDevice().managers.end() || !it->second->isUpdatingLocation()) continue;
    tell(*it->second);
    ++told;
  }
  return told;
}

}  // namespace

int CLLocationManager::deliverLocationForTesting(const CLLocation& location) {
  locationDevice().location = location;
  return tellUpdatingManagers([&](CLLocationManager& manager) { manager.tellLocation(location); });
}

int CLLocationManager::deliverErrorForTesting(const Error& error) {
  return tellUpdatingManagers([&](CLLocationManager& manager) { manager.tellError(error); });
}

void CLLocationManager::resetForTesting() {
  locationDevice().location.reset();
  locationDevice().error.reset();
}

}  // namespace lumra
