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
  // The split view's centre in the screen's coordinates, where the sheet stands: its bounds'
  // middle would leave the sheet the status bar's height above the middle of the split view.
  const CGPoint centre = app.splitViewController->view()->center();
  sheet->view()->setFrame(CGRectMake(0, 0, 320, 480));
  sheet->view()->setCenter(centre);
}

}  // namespace lumra
