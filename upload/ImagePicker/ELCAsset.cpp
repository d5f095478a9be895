/*
 * Builds a thumbnail from three square subviews stacked in order: the asset's picture, a badge for
 * video assets only, and the hidden selection overlay added last so it covers both. Toggling flips
 * that overlay and asks the grid to recount the marks.
 */
#include "upload/ImagePicker/ELCAsset.h"

#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/UIKit/UIImage.h"
#include "upload/ImagePicker/ELCAssetTablePicker.h"

namespace lumra {

ELCAsset::ELCAsset(std::shared_ptr<ALAsset> picked) : UIView(CGRectZero), asset(std::move(picked)) {
  const CGRect square = CGRectMake(0, 0, kSide, kSide);
  auto picture = std::make_shared<UIImageView>(square);
  picture->contentMode = 0;  // scale to fill
  if (asset) picture->image = UIImage::imageWithCGImage(asset->thumbnail());
  addSubview(picture);
  if (asset && asset->valueForProperty(ALAssetPropertyType).stringValue() == ALAssetTypeVideo) {
    auto badge = std::make_shared<UIImageView>(square);
    badge->image = UIImage::imageNamed("videoThumbnailOverlay.png");
    addSubview(badge);
  }
  overlayView = std::make_shared<UIImageView>(square);
  overlayView->image = UIImage::imageNamed("Overlay.png");
  overlayView->hidden = true;
  addSubview(overlayView);
}

void ELCAsset::toggleSelection() {
  overlayView->hidden = !overlayView->hidden;
  // The grid clears this back pointer when it is destroyed, so a thumbnail that outlives the grid
  // skips the recount.
  if (parent) parent->changeRightBarItem();
}

}  // namespace lumra
