#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/AssetsLibrary/ALAssetsFilter.h"
#include "platform/CoreGraphics/CGImage.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class ALAsset;

inline constexpr const char* ALAssetsGroupPropertyName = "ALAssetsGroupPropertyName";
inline constexpr const char* ALAssetsGroupPropertyType = "ALAssetsGroupPropertyType";
inline constexpr const char* ALAssetsGroupPropertyPersistentID =
    "ALAssetsGroupPropertyPersistentID";
inline constexpr const char* ALAssetsGroupPropertyURL = "ALAssetsGroupPropertyURL";

enum ALAssetsGroupType : unsigned {
  ALAssetsGroupLibrary = 1 << 0,
  ALAssetsGroupAlbum = 1 << 1,
  ALAssetsGroupEvent = 1 << 2,
  ALAssetsGroupFaces = 1 << 3,
  ALAssetsGroupSavedPhotos = 1 << 4,
  ALAssetsGroupAll = 0xFFFFFFFF,
};

// Asks for an enumeration spread over threads; here it runs on the caller's thread in index
// order, so the caller's results never cross threads.
inline constexpr unsigned NSEnumerationConcurrent = 1 << 0;

// One album of the photo library: its assets as they were when the library delivered it, seen
// through its filter (all assets until one is set). Main thread only.
class ALAssetsGroup {
 public:
  using AssetBlock =
      std::function<void(const std::shared_ptr<ALAsset>& asset, std::size_t index, bool* stop)>;

  ALAssetsGroup(std::string name, unsigned type, std::vector<std::shared_ptr<ALAsset>> assets);

  void setAssetsFilter(std::shared_ptr<const ALAssetsFilter> filter);
  // The number of assets under the filter.
  long numberOfAssets() const;
  // ALAssetsGroupPropertyName (the album's name), ALAssetsGroupPropertyType (its type),
  // ALAssetsGroupPropertyPersistentID (its id), ALAssetsGroupPropertyURL
  // ("assets-library://group/?id=<id>&filter=<n>", n = 0 all, 1 photos, 2 videos); null for
  // any other name.
  Value valueForProperty(const std::string& name) const;
  // The thumbnail of the album's first asset under the filter; nullptr for an empty album.
  CGImageRef posterImage() const;
  // Calls block for each index under the filter that holds an asset, in ascending index order,
  // before returning; indexes past the end are skipped. The block may set *stop to end early.
  void enumerateAssetsAtIndexes(const std::vector<std::size_t>& indexes, unsigned options,
                                const AssetBlock& block) const;
  // Every asset under the filter, in order.
  void enumerateAssetsUsingBlock(const AssetBlock& block) const;

 private:
  std::vector<std::shared_ptr<ALAsset>> filtered() const;

  std::string name_;
  unsigned type_;
  std::vector<std::shared_ptr<ALAsset>> assets_;
  std::shared_ptr<const ALAssetsFilter> filter_;
};

}  // namespace lumra
