#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace lumra {

namespace upnp {
struct CgUpnpAction;
struct CgUpnpDevice;
}  // namespace upnp

// An action of a service. Keeps its device's records alive, so a post still works after the
// control point has forgotten the device.
class CGUpnpAction {
 public:
  CGUpnpAction() = default;
  explicit CGUpnpAction(std::shared_ptr<upnp::CgUpnpAction> action);

  std::optional<std::string> name() const;
  // Every argument (in and out) with its current value; "" for an unset one.
  std::map<std::string, std::string> arguments() const;
  // False when the action has no argument of that name.
  bool setArgumentValue(const std::string& value, const std::string& name);
  // Absent when the argument is missing or its value empty.
  std::optional<std::string> argumentValueForName(const std::string& name) const;
  // The synchronous SOAP call; false on a transport failure, a fault or a reply without a
  // response element.
  bool post();
  // Sets the named values (names the action lacks are ignored), then posts.
  bool postWithArguments(const std::map<std::string, std::string>& arguments);
  // Device side: the address the last received call came from (read it while handling that
  // call, when the action is locked for it); "" before any.
  std::string remoteAddress() const;
  // 0 after a successful post, the fault's errorCode after a failed one, 401 during dispatch.
  int statusCode() const;
  upnp::CgUpnpAction* cObject() const { return action_.get(); }

 private:
  std::shared_ptr<upnp::CgUpnpAction> action_;
  std::shared_ptr<upnp::CgUpnpDevice> owner_;
};

}  // namespace lumra
