#pragma once

#include <memory>
#include <vector>

#include "platform/UIKit/UITableViewCell.h"

namespace lumra {

class TTPhoto;
class TTThumbView;
class TTThumbsTableViewCell;

// Hears which photo of a grid row was touched. Not owned by the cell.
class TTThumbsTableViewCellDelegate {
 public:
  virtual ~TTThumbsTableViewCellDelegate() = default;
  virtual void thumbsTableViewCell(TTThumbsTableViewCell& cell,
                                   const std::shared_ptr<TTPhoto>& photo) = 0;
};

// One row of the thumbnail grid: `columnCount` thumbnails of the photos from `photo` on, taken
// from the photo's source; a short last row hides the views it has no photo for.
class TTThumbsTableViewCell : public UITableViewCell {
 public:
  static constexpr CGFloat kThumbSpacing = 4;

  explicit TTThumbsTableViewCell(std::string reuseIdentifier);
  const char* className() const override { return "TTThumbsTableViewCell"; }

  TTThumbsTableViewCellDelegate* delegate = nullptr;

  const std::shared_ptr<TTPhoto>& photo() const { return photo_; }
  void setPhoto(std::shared_ptr<TTPhoto> photo);
  int columnCount() const { return columnCount_; }
  // Rebuilds the thumb views when the count changes.
  void setColumnCount(int count);
  CGFloat thumbSize() const { return thumbSize_; }
  void setThumbSize(CGFloat size);
  CGPoint thumbOrigin() const { return thumbOrigin_; }
  void setThumbOrigin(CGPoint origin);
  const std::vector<std::shared_ptr<TTThumbView>>& thumbViews() const { return thumbViews_; }
  // Stops (YES) or resumes the thumbnails' loads.
  void suspendLoading(bool suspended);

  void layoutSubviews() override;

 private:
  void assignPhotoAtIndex(int index, TTThumbView& view);
  void thumbTouched(TTThumbView& view);
  void layoutThumbViews();

  std::shared_ptr<TTPhoto> photo_;
  std::vector<std::shared_ptr<TTThumbView>> thumbViews_;
  CGFloat thumbSize_ = 75;
  CGPoint thumbOrigin_ = {4, 0};
  int columnCount_ = 0;
};

}  // namespace lumra
