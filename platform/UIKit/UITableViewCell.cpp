/*
 * Builds a table row's view tree, lays out its image, labels and accessory by cell style, and
 * turns a short tap on the row into a selection on the table view that holds it. The constructor
 * puts the image view, text label and any detail label inside a content view that resizes with the
 * cell. layoutSubviews places them left to right and keeps room at the right end for an accessory
 * view. The touch methods follow one finger from touchesBegan to touchesEnded and ask the table to
 * select the row only for a tap that stayed within the slop and did not land on a control.
 */
#include "platform/UIKit/UITableViewCell.h"

#include <algorithm>
#include <cmath>

#include "platform/UIKit/UIControl.h"
#include "platform/UIKit/UIStringDrawing.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITouch.h"

namespace lumra {

UITableViewCell::UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier)
    : UIView(CGRectMake(0, 0, 320, 44)),
      style_(style),
      reuseIdentifier_(std::move(reuseIdentifier)),
      contentView_(std::make_shared<UIView>(CGRectMake(0, 0, 320, 44))),
      textLabel_(std::make_shared<UILabel>()),
      imageView_(std::make_shared<UIImageView>()) {
  textLabel_->font = UIFont::boldSystemFontOfSize(20);
  if (style != UITableViewCellStyleDefault) {
    detailTextLabel_ = std::make_shared<UILabel>();
    detailTextLabel_->font = UIFont::systemFontOfSize(14);
    // A value sits at the right end of its row.
    if (style == UITableViewCellStyleValue1) detailTextLabel_->textAlignment = UITextAlignmentRight;
  }
  contentView_->autoresizingMask =
      UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  addSubview(contentView_);
  contentView_->addSubview(imageView_);
  contentView_->addSubview(textLabel_);
  if (detailTextLabel_) contentView_->addSubview(detailTextLabel_);
}

void UITableViewCell::setSelected(bool selected, bool) { selected_ = selected; }

void UITableViewCell::setHighlighted(bool highlighted, bool) { highlighted_ = highlighted; }

void UITableViewCell::setEditing(bool editing, bool) { editing_ = editing; }

// Only the selection is reset; the highlighted and editing flags carry over to the next row.
void UITableViewCell::prepareForReuse() { selected_ = false; }

void UITableViewCell::layoutSubviews() {
  CGRect bounds = this->bounds();
  contentView_->setFrame(bounds);
  CGFloat x = 10;
  if (imageView_->image) {
    imageView_->setFrame(
        {{x, (bounds.size.height - imageView_->image->size.height) / 2}, imageView_->image->size});
    // With a 30-point-wide image, the labels start at x = 10 + 30 + 10 = 50.
    x += imageView_->image->size.width + 10;
  }
  CGFloat right = bounds.size.width;
  std::shared_ptr<UIView> shown = shownAccessory_.lock();
  // The weak reference lets the cell take out an accessory view that was replaced, without keeping
  // it alive; it is removed only while it is still this cell's subview.
  if (shown && shown != accessoryView && shown->superview() == this) shown->removeFromSuperview();
  shownAccessory_ = accessoryView;
  if (accessoryView) {
    // The accessory sits at the right end, centred, and the labels end before it.
    CGSize size = accessoryView->frame().size;
    right -= size.width + 10;
    accessoryView->setFrame({{right, (bounds.size.height - size.height) / 2}, size});
    if (accessoryView->superview() != this) addSubview(accessoryView);
  }
  // For a 320-wide cell with no image and a 20-wide accessory: right = 320 - 30 = 290, width = 290
  // - 10 - 10 = 270.
  CGFloat width = right - x - 10;
  if (detailTextLabel_ && style_ == UITableViewCellStyleSubtitle) {
    // Subtitle splits the height in halves: in a 44-high row the text sits at y 2 and the detail
    // at y 22, each 20 high.
    textLabel_->setFrame({{x, 2}, {width, bounds.size.height / 2 - 2}});
    detailTextLabel_->setFrame({{x, bounds.size.height / 2}, {width, bounds.size.height / 2 - 2}});
  } else if (detailTextLabel_ && style_ == UITableViewCellStyleValue1 &&
             !detailTextLabel_->text.empty()) {
    // The value keeps its own width at the right end; the text takes what is left before it.
    const CGFloat valueWidth = std::min(
        std::ceil(
            UIStringDrawing::sizeWithFont(detailTextLabel_->text, detailTextLabel_->font).width),
        width / 2);
    // With width 270 and a value measuring 40.3, valueWidth is 41; the text gets 270 - 41 - 10 =
    // 219 and the value starts at x + 229. The value never takes more than half the width.
    textLabel_->setFrame({{x, 0}, {width - valueWidth - 10, bounds.size.height}});
    detailTextLabel_->setFrame({{x + width - valueWidth, 0}, {valueWidth, bounds.size.height}});
  } else {
    textLabel_->setFrame({{x, 0}, {width, bounds.size.height}});
    // Value2, and Value1 with an empty value, give both labels the same full frame.
    if (detailTextLabel_) detailTextLabel_->setFrame({{x, 0}, {width, bounds.size.height}});
  }
}

std::vector<std::string> UITableViewCell::dumpAttributes() const {
  std::vector<std::string> attributes;
  if (!reuseIdentifier_.empty()) attributes.push_back("reuse=" + reuseIdentifier_);
  if (selected_) attributes.push_back("selected");
  if (editing_) attributes.push_back("editing");
  return attributes;
}

namespace {

// How far a finger may move and still tap, as a list's drag starts past it.
constexpr CGFloat kTapSlop = 10;

}  // namespace

void UITableViewCell::touchesBegan(const Touches& touches) {
  // Only the first finger is followed; touches that land while it is down do not replace it.
  if (!finger_ && !touches.empty()) {
    finger_ = touches.front()->identifier();
    fingerStart_ = touches.front()->locationInWindow();
  }
  UIView::touchesBegan(touches);
}

void UITableViewCell::touchesEnded(const Touches& touches) {
  std::shared_ptr<UIView> list;
  std::optional<NSIndexPath> chosen;
  for (const std::shared_ptr<UITouch>& touch : touches) {
    // Touches other than the followed finger are skipped; reaching the followed one ends the loop
    // whichever way it goes.
    if (!finger_ || touch->identifier() != *finger_) continue;
    finger_.reset();
    const CGPoint end = touch->locationInWindow();
    // Each axis is checked on its own: a lift 6 right and 9 down still counts as a tap, but 10 on
    // either axis does not.
    if (std::max(std::fabs(end.x - fingerStart_.x), std::fabs(end.y - fingerStart_.y)) >=
        kTapSlop) {
      break;
    }
    std::shared_ptr<UIView> hit = touch->view();
    // Walks from the touched view up to the cell. A control anywhere on that path takes the tap
    // for itself, so the row is not selected.
    for (UIView* v = hit.get(); v && v != this; v = v->superview()) {
      if (dynamic_cast<UIControl*>(v)) hit.reset();
    }
    UITableView* table = nullptr;
    // The nearest table view above the cell, not necessarily its direct superview.
    for (UIView* up = superview(); up && !table; up = up->superview()) {
      table = dynamic_cast<UITableView*>(up);
    }
    if (!hit || !table || table->isDragging() || table->isDecelerating()) break;
    // Empty when the cell is not one of the table's visible rows, and then nothing is selected.
    chosen = table->indexPathForCell(this);
    list = table->weak_from_this().lock();
    break;
  }
  // Holds the cell until the method returns, as the selection below may reload the table and drop
  // its cells.
  std::shared_ptr<UIView> self = weak_from_this().lock();
  UIView::touchesEnded(touches);
  // The list may reload or leave the screen on a selection: it goes last.
  if (chosen && list) static_cast<UITableView&>(*list).selectRowAsUser(*chosen);
}

void UITableViewCell::touchesCancelled(const Touches& touches) {
  // Forgetting the finger lets the next touchesBegan follow a new one.
  finger_.reset();
  UIView::touchesCancelled(touches);
}

}  // namespace lumra
