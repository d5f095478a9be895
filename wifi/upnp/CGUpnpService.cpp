/*
 * Wraps a service record. At construction it takes a strong reference to the root of the device
 * that owns the service, so those records outlive the device wrapper. Getters read the record on
 * each call. Lists and lookups return new wrappers, and give empty or nullptr when the record or
 * the named entry is missing.
 */
#include "wifi/upnp/CGUpnpService.h"

#include "wifi/upnp/CgUpnpDevice.h"

namespace lumra {

CGUpnpService::CGUpnpService(std::shared_ptr<upnp::CgUpnpService> service)
    : service_(std::move(service)) {
  if (!service_) return;
  // The service's link to its device is weak. If the device is already gone, owner_ stays empty.
  if (auto device = service_->device.lock()) owner_ = device->rootDevice();
}

bool CGUpnpService::parseXMLDescription(const std::string& text) {
  return service_ && service_->parseDescription(text);
}

std::optional<std::string> CGUpnpService::serviceId() const {
  // This checks for a serviceId element in the description node, so a missing element gives
  // nullopt instead of whatever serviceId() returns.
  if (!service_ || !service_->node || !service_->node->child("serviceId")) return std::nullopt;
  return service_->serviceId();
}

std::optional<std::string> CGUpnpService::serviceType() const {
  if (!service_ || !service_->node || !service_->node->child("serviceType")) return std::nullopt;
  return service_->serviceType();
}

std::vector<std::shared_ptr<CGUpnpAction>> CGUpnpService::actions() const {
  std::vector<std::shared_ptr<CGUpnpAction>> list;
  if (!service_) return list;
  for (const auto& a : service_->actions()) list.push_back(std::make_shared<CGUpnpAction>(a));
  return list;
}

std::vector<std::shared_ptr<CGUpnpStateVariable>> CGUpnpService::stateVariables() const {
  std::vector<std::shared_ptr<CGUpnpStateVariable>> list;
  if (!service_) return list;
  for (const auto& v : service_->stateVariables())
    list.push_back(std::make_shared<CGUpnpStateVariable>(v));
  return list;
}

std::shared_ptr<CGUpnpAction> CGUpnpService::getActionForName(const std::string& name) const {
  auto action = service_ ? service_->actionByName(name) : nullptr;
  return action ? std::make_shared<CGUpnpAction>(action) : nullptr;
}

std::shared_ptr<CGUpnpStateVariable> CGUpnpService::getStateVariableForName(
    const std::string& name) const {
  auto variable = service_ ? service_->stateVariableByName(name) : nullptr;
  return variable ? std::make_shared<CGUpnpStateVariable>(variable) : nullptr;
}

// Allowed values {"A", "NOT_IMPLEMENTED"} give false, while a variable with no allowed values
// gives true. The comparison is exact and case-sensitive, unlike isAllowedValue.
bool CGUpnpService::isStateVariableImpemented(const std::string& name) const {
  auto variable = getStateVariableForName(name);
  if (!variable) return false;
  for (const std::string& v : variable->allowedValues())
    if (v == "NOT_IMPLEMENTED") return false;
  return true;
}

}  // namespace lumra
