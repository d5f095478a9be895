/*
 * Lays out one grid row of thumb views. setColumnCount builds the views and wires each touch to
 * thumbTouched. setPhoto picks the row's first photo, and each column i shows the photo at that
 * photo's index + i, taken from the photo's source. The controller calls setPhoto before
 * setColumnCount, so whichever of the two runs with both set fills the views. layoutSubviews
 * places the views left to right at thumbOrigin_.
 */
#include "photoviewer/TTThumbsTableViewCell.h"

#include <algorithm>

#include "photoviewer/TTPhoto.h"
#include "photoviewer/TTPhotoSource.h"
#include "photoviewer/TTThumbView.h"

namespace lumra {

TTThumbsTableViewCell::TTThumbsTableViewCell(std::string reuseIdentifier)
    : UITableViewCell(UITableViewCellStyleDefault, std::move(reuseIdentifier)) {
  accessoryType = UITableViewCellAccessoryNone;
  selectionStyle = UITableViewCellSelectionStyleNone;
}

void TTThumbsTableViewCell::assignPhotoAtIndex(int index, TTThumbView& view) {
  // A missing photo or source leaves the view blank and hidden. For example, with a row starting
  // at index 8 and 4 columns against 10 photos, columns 2 and 3 are hidden.
  TTPhotoSource* source = photo_ ? photo_->photoSource() : nullptr;
  std::shared_ptr<TTPhoto> photo = source ? source->photoAtIndex(index) : nullptr;
  if (photo) {
    view.setThumbURL(photo->URLForVersion(TTPhotoVersionThumbnail).value_or(""));
    view.hidden = false;
  } else {
    view.setThumbURL("");
    view.hidden = true;
  }
}

void TTThumbsTableViewCell::setColumnCount(int count) {
  // A reused cell with the same count keeps its views, and setPhoto alone refreshes them.
  if (count == columnCount_) return;
  for (const auto& view : thumbViews_) view->removeFromSuperview();
  thumbViews_.clear();
  columnCount_ = count;
  for (int i = 0; i < count; ++i) {
    auto view = std::make_shared<TTThumbView>();
    // The cell owns the views, so the captured this outlives every touch on them.
    view->addTarget(
        this, [this](UIControl& sender) { thumbTouched(static_cast<TTThumbView&>(sender)); },
        UIControlEventTouchUpInside);
    contentView()->addSubview(view);
    thumbViews_.push_back(view);
    // On a fresh cell setPhoto ran while there were no views, so the photos are assigned here.
    if (photo_) assignPhotoAtIndex(photo_->index() + i, *view);
  }
  setNeedsLayout();
}

void TTThumbsTableViewCell::setPhoto(std::shared_ptr<TTPhoto> photo) {
  // The same photo pointer leaves the views as they are.
  if (photo == photo_) return;
  photo_ = std::move(photo);
  for (std::size_t i = 0; i < thumbViews_.size(); ++i) {
    if (photo_) {
      assignPhotoAtIndex(photo_->index() + static_cast<int>(i), *thumbViews_[i]);
    } else {
      // With no photo the URLs are cleared but the views keep their hidden flag.
      thumbViews_[i]->setThumbURL("");
    }
  }
}

void TTThumbsTableViewCell::thumbTouched(TTThumbView& view) {
  // The view's position in the vector is its column, and that column picks the photo.
  auto it = std::find_if(thumbViews_.begin(), thumbViews_.end(),
                         [&](const auto& v) { return v.get() == &view; });
  if (it == thumbViews_.end() || !photo_ || !delegate) return;
  TTPhotoSource* source = photo_->photoSource();
  auto photo =
      source ? source->photoAtIndex(photo_->index() + static_cast<int>(it - thumbViews_.begin()))
             : nullptr;
  if (photo) delegate->thumbsTableViewCell(*this, photo);
}

void TTThumbsTableViewCell::setThumbSize(CGFloat size) {
  thumbSize_ = size;
  setNeedsLayout();
}

void TTThumbsTableViewCell::setThumbOrigin(CGPoint origin) {
  thumbOrigin_ = origin;
  setNeedsLayout();
}

void TTThumbsTableViewCell::layoutSubviews() {
  UITableViewCell::layoutSubviews();
  layoutThumbViews();
}

void TTThumbsTableViewCell::layoutThumbViews() {
  for (std::size_t i = 0; i < thumbViews_.size(); ++i) {
    // With the defaults, x = 4 + i * 79, giving 4, 83 and 162 for the first three squares.
    thumbViews_[i]->setFrame(CGRectMake(thumbOrigin_.x + i * (thumbSize_ + kThumbSpacing),
                                        thumbOrigin_.y, thumbSize_, thumbSize_));
  }
}

void TTThumbsTableViewCell::suspendLoading(bool suspended) {
  for (const auto& view : thumbViews_) view->suspendLoadingImages(suspended);
}

}  // namespace lumra
