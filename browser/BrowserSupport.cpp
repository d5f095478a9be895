/*
 * Helpers for the browser screens that keep no state of their own: each call looks the shared
 * objects up afresh, finding the detail pane through ShellServices' weak detail controller and the
 * saved popover stacks on AppDelegate or the detail controller. The rest format text for display
 * or build a transparent system-font label.
 */
#include "browser/BrowserSupport.h"

#include <algorithm>

#include "core/AppDelegate.h"
#include "core/DetailViewController.h"
#include "core/File.h"
#include "core/ShellServices.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIPopoverController.h"

namespace lumra::BrowserSupport {

// Any idiom other than 0 counts as a tablet.
bool onTablet() { return UIDevice::currentDevice().userInterfaceIdiom() != 0; }

UIView* detailPaneView() {
  if (auto detail = ShellServices::shared().detailViewController.lock()) {
    if (UINavigationController* navigation = detail->navigationController()) {
      return navigation->view().get();
    }
  }
  return nullptr;
}

// Null and empty text are both blank (all_of holds on an empty range); whitespace is space or '\t'
// to '\r', which covers tab, newline, vertical tab, form feed and carriage return.
bool isBlank(const std::optional<std::string>& text) {
  if (!text) return true;
  return std::all_of(text->begin(), text->end(),
                     [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::string dateText(const std::optional<Date>& date) {
  // A missing date prints as the literal "(null)".
  if (!date) return "(null)";
  NSDateFormatter formatter;
  formatter.setDateFormat("y-MM-dd HH:mm:ss");
  return formatter.stringFromDate(*date);
}

std::string recommendationStatus(const File& file) {
  // The URL is empty when the file has no hot file or the hot file has no URL; a missing file name
  // becomes empty too.
  const std::string url = file.hotFile && file.hotFile->url ? *file.hotFile->url : "";
  return "我刚在@Lumra 发现了一个很不错的文件\"" + file.fileName.value_or("") +
         "\"，推荐你也来看看！" + url;
}

std::shared_ptr<UILabel> plainLabel(CGRect frame, const std::string& text, CGFloat size,
                                    UIColor colour) {
  auto label = std::make_shared<UILabel>(frame);
  label->text = text;
  label->font = UIFont::systemFontOfSize(size);
  label->textColor = colour;
  label->setBackgroundColor(UIColor::clearColor());
  return label;
}

void restorePopoverContent(PopoverRestore how) {
  // Callers hand it only a non-empty stack; the entry is popped only when takeEntry is set,
  // otherwise it is reused.
  auto putBack = [&how](std::vector<std::shared_ptr<UIViewController>>& saved) {
    std::shared_ptr<UIViewController> previous = saved.back();
    if (how.takeEntry) saved.pop_back();
    return previous;
  };
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  std::shared_ptr<UIPopoverController> reader = app.readerPopover();
  // A visible reader popover, when asked for, takes precedence and the master popover is left
  // alone; an empty stack dismisses it instead.
  if (how.readerPopover && reader && reader->isPopoverVisible()) {
    if (app.readerPopoverContentArray.empty()) {
      reader->dismissPopoverAnimated(true);
    } else {
      reader->setContentViewController(putBack(app.readerPopoverContentArray), true);
    }
    return;
  }
  std::shared_ptr<DetailViewController> detail =
      ShellServices::shared().detailViewController.lock();
  if (!detail || !detail->masterPopoverController) return;
  std::shared_ptr<UIPopoverController> master = detail->masterPopoverController;
  // Resized to 320 by 600 first; with nothing saved, the shell's navigation controller becomes the
  // content.
  master->setPopoverContentSize(CGSizeMake(320, 600), true);
  if (detail->popoverContentArray.empty()) {
    master->setContentViewController(ShellServices::shared().navigationController.lock(), true);
  } else {
    master->setContentViewController(putBack(detail->popoverContentArray), true);
  }
}

}  // namespace lumra::BrowserSupport
