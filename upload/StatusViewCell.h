#pragma once

#include <memory>

#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

// The two-line view at the right end of an upload row: the size above, the state or the
// progress below.
class StatusViewCell : public UIView {
 public:
  explicit StatusViewCell(CGRect frame);
  const char* className() const override { return "StatusViewCell"; }

  std::shared_ptr<UILabel> topLabel;
  std::shared_ptr<UILabel> bottomLabel;
};

}  // namespace lumra
