#pragma once

#include <memory>

#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

class ALAsset;
class ELCAssetTablePicker;

// One 75 x 75 thumbnail of the asset grid: the picture, a badge for a video, and the selection
// overlay on top, whose visibility is the mark.
class ELCAsset : public UIView {
 public:
  static constexpr CGFloat kSide = 75;

  explicit ELCAsset(std::shared_ptr<ALAsset> asset);
  const char* className() const override { return "ELCAsset"; }

  std::shared_ptr<ALAsset> asset;
  // Not owned.
  ELCAssetTablePicker* parent = nullptr;
  std::shared_ptr<UIImageView> overlayView;

  // Flips the mark and has the grid recount.
  void toggleSelection();
  bool selected() const { return !overlayView->hidden; }
  void setSelected(bool selected) { overlayView->hidden = !selected; }
};

}  // namespace lumra
