#pragma once

#include <memory>

#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIToolbar.h"

namespace lumra {

class UIViewController;

// The upload-folder bar below the album list and the asset grid: "请选择上传位置" over a button
// that names the folder the uploads go to. It draws its own stretched background.
class FolderSelectToolBar : public UIToolbar {
 public:
  static constexpr CGFloat kHeight = 98;

  explicit FolderSelectToolBar(CGRect frame);
  const char* className() const override { return "FolderSelectToolBar"; }

  // The background image, "bar_bg_select_folder.png", stretched over rect.
  void drawRect(CGRect rect) override;
  std::shared_ptr<UIImage> background;
  CGRect drawnRect = CGRectZero;

  // Adds the bar to the view of `screen` (a picker screen, its view just loaded) and answers its
  // button, titled with the chosen folder; a tap opens the folder chooser of the picker that
  // shows the screen.
  static std::shared_ptr<UIButton> addTo(UIViewController& screen);
  // The name the button shows: the upload list's chosen folder, or "我的Lumra".
  static std::string folderTitle();
};

}  // namespace lumra
