/*
 * Checks the overlay window laid over the status bar: a 320 by 20 window above the status-bar
 * level, whose notice view starts off the right edge at x 320. show(width, animated) moves the
 * notice left by the width asked, so 120 puts it at 200 and 50 at 270, and hide moves it back to
 * 320. Animated calls log statusAppear and statusDisappear; an unanimated show adds nothing to the
 * animation log.
 */
#include <gtest/gtest.h>

#include "tests/support/TempSandbox.h"
#include "tests/support/UIKitTestUtil.h"
#include "upload/StatusBarOverlayWindow.h"

namespace lumra {
namespace {

class StatusBarOverlayWindowTest : public test::UIKitTest {};

TEST_F(StatusBarOverlayWindowTest, TheNoticeSlidesInByTheWidthAskedAndOutAgain) {
  test::TempSandbox sandbox;
  StatusBarOverlayWindow overlay;
  EXPECT_EQ(overlay.frame(), CGRectMake(0, 0, 320, 20));
  EXPECT_GT(overlay.windowLevel, StatusBarOverlayWindow::kStatusBarLevel);
  EXPECT_EQ(overlay.noticeView->frame().origin.x, 320);
  EXPECT_EQ(overlay.imageView->frame(), CGRectMake(0, 3, 15, 15));
  EXPECT_EQ(overlay.label->frame().origin.x, 17);
  overlay.text("3 个文件上传成功");
  overlay.icon("synced.png");
  EXPECT_EQ(overlay.label->text, "3 个文件上传成功");
  EXPECT_EQ(overlay.imageView->image->name, "synced.png");

  overlay.show(120, true);
  EXPECT_EQ(overlay.noticeView->frame().origin.x, 200);
  ASSERT_FALSE(UIView::animationLog().empty());
  EXPECT_EQ(UIView::animationLog().back().animationID, "statusAppear");
  EXPECT_DOUBLE_EQ(UIView::animationLog().back().duration, 0.95);
  overlay.hide(true);
  EXPECT_EQ(overlay.noticeView->frame().origin.x, 320);
  EXPECT_EQ(UIView::animationLog().back().animationID, "statusDisappear");
  const std::size_t logged = UIView::animationLog().size();
  overlay.show(50, false);
  EXPECT_EQ(overlay.noticeView->frame().origin.x, 270);
  EXPECT_EQ(UIView::animationLog().size(), logged);
}

}  // namespace
}  // namespace lumra
