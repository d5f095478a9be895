#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

enum UITableViewCellStyle {
  UITableViewCellStyleDefault = 0,
  UITableViewCellStyleValue1 = 1,
  UITableViewCellStyleValue2 = 2,
  UITableViewCellStyleSubtitle = 3,
};

enum UITableViewCellAccessoryType {
  UITableViewCellAccessoryNone = 0,
  UITableViewCellAccessoryDisclosureIndicator = 1,
  UITableViewCellAccessoryDetailDisclosureButton = 2,
  UITableViewCellAccessoryCheckmark = 3,
};

enum UITableViewCellSelectionStyle {
  UITableViewCellSelectionStyleNone = 0,
  UITableViewCellSelectionStyleBlue = 1,
  UITableViewCellSelectionStyleGray = 2,
};

// One row of a table view. Its labels and image view live in its content view; the detail
// label exists for the styles other than Default.
class UITableViewCell : public UIView {
 public:
  UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier);
  const char* className() const override { return "UITableViewCell"; }

  UITableViewCellAccessoryType accessoryType = UITableViewCellAccessoryNone;
  std::shared_ptr<UIView> accessoryView;
  UITableViewCellSelectionStyle selectionStyle = UITableViewCellSelectionStyleBlue;

  UITableViewCellStyle style() const { return style_; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  std::shared_ptr<UIView> contentView() const { return contentView_; }
  std::shared_ptr<UILabel> textLabel() const { return textLabel_; }
  // nullptr for the Default style.
  std::shared_ptr<UILabel> detailTextLabel() const { return detailTextLabel_; }
  std::shared_ptr<UIImageView> imageView() const { return imageView_; }

  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected, bool animated);
  // Held while a finger is down on the row.
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted, bool animated);
  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated);
  // Called before the table hands the cell out again; resets the selection.
  virtual void prepareForReuse();

  void layoutSubviews() override;
  std::vector<std::string> dumpAttributes() const override;

  // A finger lifted where it landed on the row selects it as a tap does: not one that dragged
  // the list, nor one on a control of the row's own. The touches go on up to the list.
  void touchesBegan(const Touches& touches) override;
  void touchesEnded(const Touches& touches) override;
  void touchesCancelled(const Touches& touches) override;

 private:
  UITableViewCellStyle style_;
  std::string reuseIdentifier_;
  std::shared_ptr<UIView> contentView_;
  std::shared_ptr<UILabel> textLabel_;
  std::shared_ptr<UILabel> detailTextLabel_;
  std::shared_ptr<UIImageView> imageView_;
  // The accessory view last placed in the cell, taken out when another replaces it.
  std::weak_ptr<UIView> shownAccessory_;
  bool selected_ = false;
  bool highlighted_ = false;
  bool editing_ = false;
  // The finger down on the row and where (window coordinates) it landed.
  std::optional<std::uint64_t> finger_;
  CGPoint fingerStart_{};
};

}  // namespace lumra
