/*
 * Lays out two identical 60 by 16 labels, at y 9 and y 27, in small dark-blue text on a clear
 * background.
 */
#include "upload/StatusViewCell.h"

#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIFont.h"

namespace lumra {

StatusViewCell::StatusViewCell(CGRect frame) : UIView(frame) {
  // Each label is added as a subview here and also kept in a member.
  auto label = [this](CGFloat y) {
    auto made = std::make_shared<UILabel>(CGRectMake(0, y, 60, 16));
    made->textAlignment = UITextAlignmentLeft;
    made->font = UIFont::systemFontOfSize(UIFont::smallSystemFontSize());
    made->textColor = UIColor::colorWithRedGreenBlueAlpha(16 / 255.0, 60 / 255.0, 92 / 255.0, 1);
    made->setBackgroundColor(UIColor::clearColor());
    addSubview(made);
    return made;
  };
  topLabel = label(9);
  bottomLabel = label(27);
}

}  // namespace lumra
