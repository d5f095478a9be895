#pragma once

#include <memory>
#include <string>

namespace lumra {

class ALAsset;

// Which assets of an album are seen: every one, only photos or only videos.
class ALAssetsFilter {
 public:
  enum class Kind { All = 0, Photos = 1, Videos = 2 };

  static std::shared_ptr<const ALAssetsFilter> allAssets();
  static std::shared_ptr<const ALAssetsFilter> allPhotos();
  static std::shared_ptr<const ALAssetsFilter> allVideos();

  Kind kind() const { return kind_; }
  bool accepts(const ALAsset& asset) const;

  explicit ALAssetsFilter(Kind kind) : kind_(kind) {}

 private:
  Kind kind_;
};

}  // namespace lumra
