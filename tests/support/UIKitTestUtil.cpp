/*
 * Puts the shared UIKit state back to its start before each UIKit test and again after it. At
 * teardown the main loop is drained first, so the reset clears whatever the queued work left
 * behind.
 */
#include "tests/support/UIKitTestUtil.h"

#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UIResponder.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIView.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra::test {

namespace {

void ResetUIKit() {
  // The current first responder resigns before the window and application singletons are reset.
  // That way no view still holds focus when those singletons are cleared.
  if (UIResponder* responder = UIResponder::currentFirstResponder()) {
    responder->resignFirstResponder();
  }
  UIWindow::resetForTesting();
  UIPopoverController::resetForTesting();
  UIApplication::resetForTesting();
  UIDevice::resetForTesting();
  UIScreen::resetForTesting();
  UIView::resetAnimationsForTesting();
  UIAlertView::resetForTesting();
  UIActionSheet::resetForTesting();
}

}  // namespace

void UIKitTest::SetUp() { ResetUIKit(); }

void UIKitTest::TearDown() {
  // Pending work runs while the test's objects still exist, so callbacks queued by this test fire
  // now. Otherwise they would fire after the reset, inside the next test.
  runPendingWork();
  ResetUIKit();
}

}  // namespace lumra::test
