/*
 * Wraps a state-variable record. At construction it follows the weak links from variable to
 * service to device, and keeps the root record alive. value and statusCode are read under the
 * record's mutex. A wrapper without a record gives nullopt, an empty list or 0.
 */
#include "wifi/upnp/CGUpnpStateVariable.h"

#include "wifi/upnp/CgUpnpDevice.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra {

CGUpnpStateVariable::CGUpnpStateVariable(std::shared_ptr<upnp::CgUpnpStateVariable> variable)
    : variable_(std::move(variable)) {
  if (!variable_) return;
  // If either weak link has expired, owner_ stays empty.
  if (auto service = variable_->service.lock())
    if (auto device = service->device.lock()) owner_ = device->rootDevice();
}

std::optional<std::string> CGUpnpStateVariable::name() const {
  if (!variable_) return std::nullopt;
  return variable_->name();
}

std::optional<std::string> CGUpnpStateVariable::value() const {
  if (!variable_) return std::nullopt;
  std::lock_guard lock(variable_->mutex);
  return variable_->value;
}

std::vector<std::string> CGUpnpStateVariable::allowedValues() const {
  return variable_ ? variable_->allowed() : std::vector<std::string>();
}

// "on" matches an allowed "ON". An empty allowed list accepts nothing.
bool CGUpnpStateVariable::isAllowedValue(const std::string& value) const {
  for (const std::string& allowed : allowedValues())
    if (upnp::equalsIgnoreCase(allowed, value)) return true;
  return false;
}

bool CGUpnpStateVariable::query() { return variable_ && variable_->query(); }

int CGUpnpStateVariable::statusCode() const {
  if (!variable_) return 0;
  std::lock_guard lock(variable_->mutex);
  return variable_->status.code;
}

}  // namespace lumra
