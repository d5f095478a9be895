/*
 * Makes shared filters of each kind and tests an asset against one by comparing the asset's type
 * string with the photo or video type.
 */
#include "platform/AssetsLibrary/ALAssetsFilter.h"

#include "platform/AssetsLibrary/ALAssetsLibrary.h"

namespace lumra {

std::shared_ptr<const ALAssetsFilter> ALAssetsFilter::allAssets() {
  return std::make_shared<const ALAssetsFilter>(Kind::All);
}

std::shared_ptr<const ALAssetsFilter> ALAssetsFilter::allPhotos() {
  return std::make_shared<const ALAssetsFilter>(Kind::Photos);
}

std::shared_ptr<const ALAssetsFilter> ALAssetsFilter::allVideos() {
  return std::make_shared<const ALAssetsFilter>(Kind::Videos);
}

bool ALAssetsFilter::accepts(const ALAsset& asset) const {
  switch (kind_) {
    case Kind::Photos:
      return asset.type() == ALAssetTypePhoto;
    case Kind::Videos:
      return asset.type() == ALAssetTypeVideo;
    // All, and any value outside the three kinds, leaves the switch and accepts every asset.
    case Kind::All:
      break;
  }
  return true;
}

}  // namespace lumra
