/*
 * Places a row's thumbnails from left to right and gives each one a tap recogniser that toggles
 * its mark. setAssets takes out the old row and leaves placing the new one to the next layout
 * pass.
 */
#include "upload/ImagePicker/ELCAssetCell.h"

#include "platform/UIKit/UIGestureRecognizer.h"
#include "upload/ImagePicker/ELCAsset.h"

namespace lumra {

ELCAssetCell::ELCAssetCell(std::vector<std::shared_ptr<ELCAsset>> assets,
                           std::string reuseIdentifier)
    : UITableViewCell(UITableViewCellStyleDefault, std::move(reuseIdentifier)),
      rowAssets(std::move(assets)) {}

void ELCAssetCell::setAssets(std::vector<std::shared_ptr<ELCAsset>> assets) {
  for (const auto& shown : rowAssets) {
    // The superview check leaves alone a thumbnail that another cell already holds, because
    // thumbnails are shared across cells.
    if (shown->superview() == this) shown->removeFromSuperview();
  }
  rowAssets = std::move(assets);
  setNeedsLayout();
}

void ELCAssetCell::layoutSubviews() {
  UITableViewCell::layoutSubviews();
  CGFloat x = 4;
  for (const auto& thumbnail : rowAssets) {
    thumbnail->setFrame(CGRectMake(x, 2, ELCAsset::kSide, ELCAsset::kSide));
    // A thumbnail keeps its one recogniser across layouts and rows.
    if (thumbnail->gestureRecognizers().empty()) {
      // The weak capture keeps the recogniser, which its view owns, from also owning that view.
      std::weak_ptr<UIView> weak = thumbnail;
      thumbnail->addGestureRecognizer(
          std::make_shared<UITapGestureRecognizer>([weak](UIGestureRecognizer&) {
            if (auto view = std::static_pointer_cast<ELCAsset>(weak.lock())) {
              view->toggleSelection();
            }
          }));
    }
    addSubview(thumbnail);
    x += 79;
  }
}

}  // namespace lumra
