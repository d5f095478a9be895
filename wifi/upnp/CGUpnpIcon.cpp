/*
 * Reads an icon record's fields on every call. width, height and depth are parsed as decimals and
 * narrowed to int. An icon without a record gives "" or 0. The owner pointer keeps the owning root
 * device record alive for as long as the icon wrapper exists.
 */
#include "wifi/upnp/CGUpnpIcon.h"

#include "wifi/upnp/CgUpnpDevice.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra {

CGUpnpIcon::CGUpnpIcon(std::shared_ptr<upnp::CgUpnpIcon> icon,
                       std::shared_ptr<upnp::CgUpnpDevice> owner)
    : icon_(std::move(icon)), owner_(std::move(owner)) {}

std::string CGUpnpIcon::url() const { return icon_ ? icon_->field("url") : std::string(); }
std::string CGUpnpIcon::mimeType() const {
  return icon_ ? icon_->field("mimetype") : std::string();
}
int CGUpnpIcon::width() const {
  return icon_ ? static_cast<int>(upnp::parseDecimal(icon_->field("width"))) : 0;
}
int CGUpnpIcon::height() const {
  return icon_ ? static_cast<int>(upnp::parseDecimal(icon_->field("height"))) : 0;
}
int CGUpnpIcon::depth() const {
  return icon_ ? static_cast<int>(upnp::parseDecimal(icon_->field("depth"))) : 0;
}

}  // namespace lumra
