#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wifi/upnp/CGUpnpAction.h"
#include "wifi/upnp/CGUpnpStateVariable.h"

namespace lumra {

namespace upnp {
struct CgUpnpDevice;
struct CgUpnpService;
}  // namespace upnp

// A service of a device. Keeps its device's records alive.
class CGUpnpService {
 public:
  CGUpnpService() = default;
  explicit CGUpnpService(std::shared_ptr<upnp::CgUpnpService> service);

  // Parses the service description, replacing its actions and state variables.
  bool parseXMLDescription(const std::string& text);
  std::optional<std::string> serviceId() const;
  std::optional<std::string> serviceType() const;
  std::vector<std::shared_ptr<CGUpnpAction>> actions() const;
  std::vector<std::shared_ptr<CGUpnpStateVariable>> stateVariables() const;
  std::shared_ptr<CGUpnpAction> getActionForName(const std::string& name) const;
  std::shared_ptr<CGUpnpStateVariable> getStateVariableForName(const std::string& name) const;
  // The variable exists and "NOT_IMPLEMENTED" is not one of its allowed values.
  bool isStateVariableImpemented(const std::string& name) const;
  upnp::CgUpnpService* cObject() const { return service_.get(); }
  const std::shared_ptr<upnp::CgUpnpService>& record() const { return service_; }

 private:
  std::shared_ptr<upnp::CgUpnpService> service_;
  std::shared_ptr<upnp::CgUpnpDevice> owner_;
};

}  // namespace lumra
