#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

namespace upnp {
struct CgUpnpDevice;
struct CgUpnpStateVariable;
}  // namespace upnp

// A state variable of a service. Keeps its device's records alive.
class CGUpnpStateVariable {
 public:
  CGUpnpStateVariable() = default;
  explicit CGUpnpStateVariable(std::shared_ptr<upnp::CgUpnpStateVariable> variable);

  std::optional<std::string> name() const;
  std::optional<std::string> value() const;
  std::vector<std::string> allowedValues() const;
  // Compared without regard to case.
  bool isAllowedValue(const std::string& value) const;
  // QueryStateVariable to the peer; on success value() holds the answer.
  bool query();
  int statusCode() const;
  upnp::CgUpnpStateVariable* cObject() const { return variable_.get(); }

 private:
  std::shared_ptr<upnp::CgUpnpStateVariable> variable_;
  std::shared_ptr<upnp::CgUpnpDevice> owner_;
};

}  // namespace lumra
