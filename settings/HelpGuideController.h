#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "core/LumraEngine.h"
#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIScrollView.h"
#include "platform/UIKit/UIViewController.h"
#include "settings/DDPageControl.h"
#include "settings/GuideContentController.h"

namespace lumra {

// The short link to the client's download page that ends the guide's status.
inline constexpr SettingKey kGuideDownloadLinkSetting{"guide.download_link",
                                                      "https://www.lumra.com/client", false};

// The help guide: three full-screen pictures paged sideways with a dot indicator; the last page
// has the start button and a check box (ticked each time the guide opens) for posting a status
// about the new version on leaving. Presented modally; main thread only.
class HelpGuideController : public UIViewController, public UIScrollViewDelegate {
 public:
  static constexpr int kPages = 3;

  // The status call of leaving with the box ticked: API 37 with "pic_name" for the versions
  // that have a picture, else API 21; "status" names the version.
  struct StatusPost {
    int apiName = 0;
    LumraEngine::Params params;
  };
  static StatusPost statusForVersion(const std::string& version);
  // The page a scroll offset shows: floor((x - width / 2) / width) + 1.
  static int pageForOffset(CGFloat offsetX, CGFloat width);

  HelpGuideController();
  ~HelpGuideController() override;
  const char* className() const override { return "HelpGuideController"; }

  std::shared_ptr<UIScrollView> scrollView;
  std::shared_ptr<DDPageControl> pageControl;
  // A page's controller, or none until the page is first needed.
  std::array<std::shared_ptr<GuideContentController>, kPages> viewControllers;
  Value contentList;
  bool pageControlUsed = false;
  bool sendMurmoFlag = true;
  std::shared_ptr<UIButton> endBtn;
  std::shared_ptr<UIButton> murmoBtn;

  void viewDidLoad() override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override {
    return orientation == UIInterfaceOrientationPortrait;
  }
  void loadScrollViewWithPage(int page);
  void changePage();
  void sendMurmo();
  void buttonGoAction();
  void updateFrame() {}

  void scrollViewDidScroll(UIScrollView& scroll) override;
  void scrollViewWillBeginDragging(UIScrollView&) override { pageControlUsed = false; }
  void scrollViewDidEndDecelerating(UIScrollView&) override { pageControlUsed = false; }
};

}  // namespace lumra
