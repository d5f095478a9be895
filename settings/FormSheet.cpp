#include "settings/FormSheet.h"

#include "core/AppDelegate.h"
#include "core/DetailViewController.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

void presentFormSheetOnSplitView(const std::shared_ptr<UINavigationController>& sheet) {
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  if (!app.splitViewController) return;
  sheet->modalPresentationStyle = UIModalPresentationFormSheet;
  sheet->modalTransitionStyle = UIModalTransitionStyleCoverVertical;
  app.splitViewController->presentViewController(sheet, true);
  if (app.detailViewController && app.detailViewController->masterPopoverController) {
    app.detailViewController->masterPopoverController->dismissPopoverAnimated(false);
  }
  const CGRect bounds = app.splitViewController->view()->bounds();
  sheet->view()->setFrame(CGRectMake(0, 0, 320, 480));
  sheet->view()->setCenter(CGPointMake(CGRectGetMidX(bounds), CGRectGetMidY(bounds)));
}

}  // namespace lumra
