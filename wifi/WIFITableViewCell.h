#pragma once

#include <memory>
#include <string>

#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UITableViewCell.h"

namespace lumra {

// One peer of the transfer screen: a bar background (its pressed form while the finger is
// down), the peer's kind as an icon, its device name and its address.
class WIFITableViewCell : public UITableViewCell {
 public:
  WIFITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier);
  const char* className() const override { return "WIFITableViewCell"; }

  void setHighlighted(bool highlighted, bool animated) override;
  void setFriendlyName(const std::string& name);
  void setIpaddress(const std::string& address);
  // The icon of the model: "ipad", "iphone", "android", "windows" (any case) or another kind.
  void setModelName(const std::string& modelName);

  // The image the icon shows for a model name.
  static std::string iconNameForModel(const std::string& modelName);

  std::shared_ptr<UIImageView> normalBackground;
  std::shared_ptr<UIImageView> pressedBackground;
  std::shared_ptr<UIImageView> iconView;
  std::shared_ptr<UILabel> nameLabel;
  std::shared_ptr<UILabel> addressLabel;
};

}  // namespace lumra
