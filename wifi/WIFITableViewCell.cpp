/*
 * Builds the fixed 320×73 row for one peer: two stacked bar images behind the content, an icon and
 * two labels. Highlighting swaps which bar is visible instead of relying on the table's selection
 * colour. The icon is picked from the peer's model name.
 */
#include "wifi/WIFITableViewCell.h"

#include <cctype>

#include "platform/Foundation/NSString.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UIImage.h"

namespace lumra {
namespace {

constexpr CGFloat kPeerRowWidth = 320;
constexpr CGFloat kPeerRowHeight = 73;

// A cap of 10 on the left and top keeps the bar's corners intact while it stretches to the row's
// size; if the image is missing, the view is built with no image.
std::shared_ptr<UIImageView> peerBarView(const char* name) {
  std::shared_ptr<UIImage> image = UIImage::imageNamed(name);
  auto view = std::make_shared<UIImageView>(image ? image->stretchableImageWithLeftCapWidth(10, 10)
                                                  : nullptr);
  view->setFrame(CGRectMake(0, 0, kPeerRowWidth, kPeerRowHeight));
  return view;
}

}  // namespace

WIFITableViewCell::WIFITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier)
    : UITableViewCell(style, std::move(reuseIdentifier)),
      normalBackground(peerBarView("wifi_device_bar.png")),
      pressedBackground(peerBarView("wifi_device_bar_pressed.png")),
      iconView(std::make_shared<UIImageView>(CGRectMake(14, 12, 48, 48))),
      nameLabel(std::make_shared<UILabel>(CGRectMake(74, 14, 230, 24))),
      addressLabel(std::make_shared<UILabel>(CGRectMake(74, 40, 230, 20))) {
  // With no selection style, the pressed look comes only from the bar swap in setHighlighted.
  selectionStyle = UITableViewCellSelectionStyleNone;
  pressedBackground->hidden = true;
  // Both bars go in at index 0, so they sit below the content view; normalBackground, inserted
  // last, ends up lowest.
  insertSubviewAtIndex(pressedBackground, 0);
  insertSubviewAtIndex(normalBackground, 0);
  nameLabel->font = UIFont::systemFontOfSize(16);
  nameLabel->setBackgroundColor(UIColor::clearColor());
  addressLabel->font = UIFont::systemFontOfSize(13);
  addressLabel->setBackgroundColor(UIColor::clearColor());
  contentView()->addSubview(iconView);
  contentView()->addSubview(nameLabel);
  contentView()->addSubview(addressLabel);
}

void WIFITableViewCell::setHighlighted(bool highlighted, bool animated) {
  // Exactly one bar is shown at a time, so the row never shows through to the table background.
  pressedBackground->hidden = !highlighted;
  normalBackground->hidden = highlighted;
  UITableViewCell::setHighlighted(highlighted, animated);
}

void WIFITableViewCell::setFriendlyName(const std::string& name) { nameLabel->text = name; }

void WIFITableViewCell::setIpaddress(const std::string& address) { addressLabel->text = address; }

void WIFITableViewCell::setModelName(const std::string& modelName) {
  iconView->image = UIImage::imageNamed(iconNameForModel(modelName));
}

// The match is on the whole lowercased name: "iPhone" gives device_iphone.png, but "iPhone 4"
// gives device_other.png.
std::string WIFITableViewCell::iconNameForModel(const std::string& modelName) {
  std::string model = modelName;
  model = ASCIILowercase(model);
  if (model == "ipad") return "device_ipad.png";
  if (model == "iphone") return "device_iphone.png";
  if (model == "android") return "device_android.png";
  if (model == "windows") return "device_windows.png";
  return "device_other.png";
}

}  // namespace lumra
