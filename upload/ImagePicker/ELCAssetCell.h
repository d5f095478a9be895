#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/UIKit/UITableViewCell.h"

namespace lumra {

class ELCAsset;

// A row of the asset grid: up to four thumbnails at x 4, 83, 162 and 241. The thumbnails belong
// to the grid; the cell only shows them.
class ELCAssetCell : public UITableViewCell {
 public:
  ELCAssetCell(std::vector<std::shared_ptr<ELCAsset>> assets, std::string reuseIdentifier);
  const char* className() const override { return "ELCAssetCell"; }

  std::vector<std::shared_ptr<ELCAsset>> rowAssets;

  // Takes the thumbnails shown so far out of the cell and keeps `assets` for the next layout.
  void setAssets(std::vector<std::shared_ptr<ELCAsset>> assets);
  void layoutSubviews() override;
};

}  // namespace lumra
