/*
 * Runs the help guide's sideways paging. viewDidLoad reads the picture names from a bundled list,
 * builds the paged scroll view, the dot indicator and the two last-page buttons, then loads the
 * first two pages. loadScrollViewWithPage builds pages lazily and is called for the shown page and
 * its neighbours, whether the user drags or taps the dots; pageControlUsed keeps those two paths
 * from fighting. Leaving through the start button may post a version status through the app's
 * global engine before the guide dismisses itself.
 */
#include "settings/HelpGuideController.h"

#include <cmath>

#include "core/AppDelegate.h"
#include "core/Static.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImage.h"

namespace lumra {

namespace {

// Any idiom other than 0 counts as a tablet, which changes the scroll width, the button frames and
// the picture key.
bool guideOnTablet() { return UIDevice::currentDevice().userInterfaceIdiom() != 0; }

}  // namespace

// Starts from the plain status update and switches to the picture upload only when the version is
// listed; for example "2.3.1" posts with "ios2.3.1.png", while an unlisted version posts text
// alone.
HelpGuideController::StatusPost HelpGuideController::statusForVersion(const std::string& version) {
  static const std::pair<const char*, const char*> kPictures[] = {
      {"2.2.0", "4.png"},        {"2.3.0", "5.png"},        {"2.3.1", "ios2.3.1.png"},
      {"2.3.4", "ios2.3.4.png"}, {"2.3.5", "ios2.3.5.png"}, {"2.4.0", "ios2.3.1.png"}};
  StatusPost post;
  post.params["status"] = "我刚更新了#LumraiOS客户端#" + version +
                          "版，Murmo用户现在可以一键登录Lumra，切换账号更方便，Murmo控们速速来升级"
                          "吧！[鼓掌] 更新地址：" +
                          Settings::value(kGuideDownloadLinkSetting);
  post.apiName = LumraApiMurmoStatusesUpdate;
  for (const auto& [known, picture] : kPictures) {
    if (version != known) continue;
    post.apiName = LumraApiMurmoStatusesUpload;
    post.params["pic_name"] = picture;
  }
  return post;
}

int HelpGuideController::pageForOffset(CGFloat offsetX, CGFloat width) {
  // A zero-width frame would divide by zero, so it maps to the first page.
  if (width <= 0) return 0;
  // Rounds so the page changes once more than half of the next page shows: with width 320, offset
  // 159 gives floor(-0.003) + 1 = 0, offset 160 gives 1 and offset 480 gives 2.
  return static_cast<int>(std::floor((offsetX - width / 2) / width)) + 1;
}

HelpGuideController::HelpGuideController() = default;

HelpGuideController::~HelpGuideController() {
  // Clears the delegate so the scroll view holds no pointer to this controller once it is gone.
  if (scrollView) scrollView->setDelegate(nullptr);
}

void HelpGuideController::viewDidLoad() {
  view()->setBackgroundColor(UIColor::whiteColor());
  if (std::optional<std::string> path =
          NSBundle::mainBundle()->pathForResource("Help_Guide", "plist")) {
    // The list is kept only when the file parses as an array; otherwise contentList stays as it
    // was.
    if (std::optional<Value> list =
            NSPropertyListSerialization::propertyListWithContentsOfFile(*path);
        list && list->isArray()) {
      contentList = *list;
    }
  }
  viewControllers = {};

  const bool tablet = guideOnTablet();
  CGRect bounds = view()->bounds();
  // On a tablet every page is 768 wide whatever the view's width, and the page frames set later
  // follow the scroll view's.
  if (tablet) bounds.size.width = 768;
  scrollView = std::make_shared<UIScrollView>(bounds);
  scrollView->setBackgroundColor(UIColor::lightGrayColor());
  scrollView->contentSize = CGSizeMake(bounds.size.width * kPages, bounds.size.height - 18);
  scrollView->pagingEnabled = true;
  scrollView->showsHorizontalScrollIndicator = false;
  scrollView->showsVerticalScrollIndicator = false;
  scrollView->scrollsToTop = false;
  scrollView->bounces = false;
  scrollView->setDelegate(this);
  view()->addSubview(scrollView);

  pageControl = DDPageControl::initWithType(1);
  pageControl->setNumberOfPages(kPages);
  pageControl->setCurrentPage(0);
  pageControl->setBackgroundColor(UIColor::clearColor());
  pageControl->userInteractionEnabled = true;
  pageControl->setOnColor(UIColor::colorWithWhite(0.9, 1));
  pageControl->setOffColor(UIColor::grayColor());
  pageControl->setIndicatorDiameter(6);
  pageControl->setIndicatorSpace(9);
  const CGSize dots = pageControl->bounds().size;
  const CGFloat centreY = view()->bounds().size.height - (tablet ? 40 : 10);
  pageControl->setFrame(CGRectMake(view()->bounds().size.width / 2 - dots.width / 2,
                                   centreY - dots.height / 2, dots.width, dots.height));
  pageControl->addTarget(
      this, [this](UIControl&) { changePage(); }, UIControlEventValueChanged);
  view()->addSubview(pageControl);

  // Reset here, so the box starts ticked each time the guide loads.
  sendMurmoFlag = true;
  const CGFloat height = view()->bounds().size.height;
  endBtn = std::make_shared<UIButton>(tablet ? CGRectMake(269, 626, 233, 48)
                                             : CGRectMake(43, height / 2 + 115, 233, 48));
  endBtn->setBackgroundImage(UIImage::imageNamed("goAtOnce.png"), UIControlStateNormal);
  endBtn->setBackgroundImage(UIImage::imageNamed("goAtOncePressed.png"), UIControlStateHighlighted);
  endBtn->setTitleShadowColor(UIColor::whiteColor(), UIControlStateNormal);
  endBtn->addTarget(
      this, [this](UIControl&) { buttonGoAction(); }, UIControlEventTouchUpInside);
  murmoBtn = std::make_shared<UIButton>(tablet ? CGRectMake(335, 685, 121, 24)
                                               : CGRectMake(108, height / 2 + 175, 105, 24));
  murmoBtn->setImage(UIImage::imageNamed("murmocheck.png"), UIControlStateNormal);
  murmoBtn->addTarget(
      this, [this](UIControl&) { sendMurmo(); }, UIControlEventTouchUpInside);

  // Only the first page and its neighbour are built up front; the scroll handlers load the rest as
  // they come near.
  loadScrollViewWithPage(0);
  loadScrollViewWithPage(1);
}

void HelpGuideController::loadScrollViewWithPage(int page) {
  // Out-of-range pages are ignored, so callers may pass page - 1 and page + 1 without checks.
  if (page < 0 || page >= kPages) return;
  std::shared_ptr<GuideContentController>& controller = viewControllers[page];
  if (!controller) controller = std::make_shared<GuideContentController>();
  const CGSize size = scrollView->frame().size;
  // Placed once at page times the scroll width; a later call for the same page only refreshes its
  // picture.
  if (!controller->view()->superview()) {
    controller->view()->setFrame(CGRectMake(size.width * page, 0, size.width, size.height));
    scrollView->addSubview(controller->view());
  }
  // Phones taller than 480 points take the picture under imageKeyRe4, and all other devices take
  // the one under imageKey.
  const bool tall = !guideOnTablet() && view()->bounds().size.height > 480;
  const std::string name = contentList[page][tall ? "imageKeyRe4" : "imageKey"].stringValue();
  // A picture the bundle lacks leaves the page blank rather than named as if it were there.
  controller->imageView->image = UIImage::imageNamed(name);
  controller->pageNumber = page;
  if (page == kPages - 1) {
    controller->view()->addSubview(endBtn);
    controller->view()->addSubview(murmoBtn);
  }
}

void HelpGuideController::scrollViewDidScroll(UIScrollView& scroll) {
  // Skipped while a dot tap's scroll is running, since the offsets it passes through would move
  // the indicator back.
  if (pageControlUsed) return;
  const int page = pageForOffset(scroll.contentOffset().x, scroll.frame().size.width);
  pageControl->setCurrentPage(page);
  loadScrollViewWithPage(page - 1);
  loadScrollViewWithPage(page);
  loadScrollViewWithPage(page + 1);
}

void HelpGuideController::changePage() {
  const int page = pageControl->currentPage();
  loadScrollViewWithPage(page + 1);
  loadScrollViewWithPage(page);
  loadScrollViewWithPage(page - 1);
  const CGSize size = scrollView->frame().size;
  scrollView->scrollRectToVisible(CGRectMake(size.width * page, 0, size.width, size.height), true);
  // Makes scrollViewDidScroll ignore the animated scroll; the next drag or the end of deceleration
  // clears the flag.
  pageControlUsed = true;
}

void HelpGuideController::sendMurmo() {
  murmoBtn->setImage(UIImage::imageNamed(sendMurmoFlag ? "murmouncheck.png" : "murmocheck.png"),
                     UIControlStateNormal);
  sendMurmoFlag = !sendMurmoFlag;
}

void HelpGuideController::buttonGoAction() {
  if (sendMurmoFlag) {
    // The version comes from the bundle's short version string, so only the listed versions attach
    // a picture.
    StatusPost post =
        statusForVersion(Static::infoValueForKey("CFBundleShortVersionString").stringValue());
    if (LumraEngine* engine = AppDelegate::sharedAppDelegate().globalEngine.get()) {
      // Sent without cache and without waiting; with no global engine the status is dropped, and
      // the guide closes either way.
      engine->loadRequestWithApiNameParamsUseCache(post.apiName, post.params, false);
    }
  }
  dismissModalViewControllerAnimated(true);
}

}  // namespace lumra
