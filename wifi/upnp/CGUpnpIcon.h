#pragma once

#include <memory>
#include <optional>
#include <string>

namespace lumra {

namespace upnp {
struct CgUpnpDevice;
struct CgUpnpIcon;
}  // namespace upnp

// An icon of a device description.
class CGUpnpIcon {
 public:
  CGUpnpIcon() = default;
  CGUpnpIcon(std::shared_ptr<upnp::CgUpnpIcon> icon, std::shared_ptr<upnp::CgUpnpDevice> owner);

  std::string url() const;
  std::string mimeType() const;
  int width() const;
  int height() const;
  int depth() const;
  // Always absent: the setter stores nothing.
  std::optional<std::string> resourceName() const { return std::nullopt; }
  void setResourceName(const std::string&) {}
  upnp::CgUpnpIcon* cObject() const { return icon_.get(); }

 private:
  std::shared_ptr<upnp::CgUpnpIcon> icon_;
  std::shared_ptr<upnp::CgUpnpDevice> owner_;
};

}  // namespace lumra
