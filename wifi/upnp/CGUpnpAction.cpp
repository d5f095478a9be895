/*
 * Wraps a stack action so callers can read and set its arguments, post it and read its outcome.
 * With no action held, each call does nothing and returns empty, false or 0. Reads and multi-step
 * writes hold the action's own mutex.
 */
#include "wifi/upnp/CGUpnpAction.h"

#include "wifi/upnp/CgUpnpDevice.h"

namespace lumra {

CGUpnpAction::CGUpnpAction(std::shared_ptr<upnp::CgUpnpAction> action)
    : action_(std::move(action)) {
  if (!action_) return;
  // The root device is reached through the service's and the device's weak links; if either is
  // already gone, the action is kept without an owner.
  if (auto service = action_->service.lock())
    if (auto device = service->device.lock()) owner_ = device->rootDevice();
}

std::optional<std::string> CGUpnpAction::name() const {
  if (!action_) return std::nullopt;
  return action_->name();
}

std::map<std::string, std::string> CGUpnpAction::arguments() const {
  std::map<std::string, std::string> values;
  if (!action_) return values;
  std::lock_guard lock(action_->mutex);
  for (const auto& a : action_->arguments) values[a.name()] = a.value;
  return values;
}

bool CGUpnpAction::setArgumentValue(const std::string& value, const std::string& name) {
  return action_ && action_->setArgumentValue(name, value);
}

std::optional<std::string> CGUpnpAction::argumentValueForName(const std::string& name) const {
  if (!action_) return std::nullopt;
  std::lock_guard lock(action_->mutex);
  upnp::CgUpnpArgument* a = action_->argument(name);
  // An argument set to "" reads the same as a missing one.
  if (!a || a->value.empty()) return std::nullopt;
  return a->value;
}

bool CGUpnpAction::post() { return action_ && action_->post(); }

bool CGUpnpAction::postWithArguments(const std::map<std::string, std::string>& arguments) {
  if (!action_) return false;
  // The lock spans every set and the post, so other holders of the mutex cannot change the
  // arguments in between.
  std::lock_guard lock(action_->mutex);
  for (const auto& [name, value] : arguments) action_->setArgumentValue(name, value);
  return action_->post();
}

std::string CGUpnpAction::remoteAddress() const {
  if (!action_) return {};
  std::lock_guard lock(action_->mutex);
  return action_->remoteAddress;
}

int CGUpnpAction::statusCode() const {
  if (!action_) return 0;
  std::lock_guard lock(action_->mutex);
  return action_->status.code;
}

}  // namespace lumra
