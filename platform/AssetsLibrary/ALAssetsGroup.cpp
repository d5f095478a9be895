/*
 * Holds one album's assets and a filter that can be replaced at any time. Each count, lookup or
 * enumeration rebuilds the filtered list from the full asset list, so a filter set later changes
 * what every following call sees. Indexes given to the enumerations, and passed to their blocks,
 * are positions in that filtered list, not in the album.
 */
#include "platform/AssetsLibrary/ALAssetsGroup.h"

#include <algorithm>

#include "platform/AssetsLibrary/ALAssetsLibrary.h"

namespace lumra {

ALAssetsGroup::ALAssetsGroup(std::string name, unsigned type,
                             std::vector<std::shared_ptr<ALAsset>> assets)
    : name_(std::move(name)),
      type_(type),
      assets_(std::move(assets)),
      filter_(ALAssetsFilter::allAssets()) {}

void ALAssetsGroup::setAssetsFilter(std::shared_ptr<const ALAssetsFilter> filter) {
  // A null filter puts back the all-assets filter, so filter_ is never null where accepts is
  // called.
  filter_ = filter ? std::move(filter) : ALAssetsFilter::allAssets();
}

std::vector<std::shared_ptr<ALAsset>> ALAssetsGroup::filtered() const {
  std::vector<std::shared_ptr<ALAsset>> seen;
  for (const auto& asset : assets_) {
    if (filter_->accepts(*asset)) seen.push_back(asset);
  }
  return seen;
}

long ALAssetsGroup::numberOfAssets() const { return static_cast<long>(filtered().size()); }

Value ALAssetsGroup::valueForProperty(const std::string& name) const {
  if (name == ALAssetsGroupPropertyName) return Value(name_);
  if (name == ALAssetsGroupPropertyType) return Value(type_);
  const std::string id = ALAssetsLibrary::groupId(name_);
  if (name == ALAssetsGroupPropertyPersistentID) return Value(id);
  if (name == ALAssetsGroupPropertyURL) {
    return Value("assets-library://group/?id=" + id +
                 "&filter=" + std::to_string(static_cast<int>(filter_->kind())));
  }
  return Value();
}

CGImageRef ALAssetsGroup::posterImage() const {
  for (const auto& asset : assets_) {
    // Stops at the first accepted asset instead of building the whole filtered list.
    if (filter_->accepts(*asset)) return asset->thumbnail();
  }
  return nullptr;
}

void ALAssetsGroup::enumerateAssetsAtIndexes(const std::vector<std::size_t>& indexes, unsigned,
                                             const AssetBlock& block) const {
  std::vector<std::shared_ptr<ALAsset>> seen = filtered();
  // Sorted and with repeats removed, so {3, 1, 3} calls the block for index 1 and then for index
  // 3, each once.
  std::vector<std::size_t> order = indexes;
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  bool stop = false;
  for (std::size_t index : order) {
    if (index >= seen.size()) continue;
    block(seen[index], index, &stop);
    if (stop) return;
  }
}

void ALAssetsGroup::enumerateAssetsUsingBlock(const AssetBlock& block) const {
  std::vector<std::shared_ptr<ALAsset>> seen = filtered();
  bool stop = false;
  // stop is tested before each call, so once the block sets it no further asset is passed.
  for (std::size_t index = 0; index < seen.size() && !stop; ++index) {
    block(seen[index], index, &stop);
  }
}

}  // namespace lumra
