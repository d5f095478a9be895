/*
 * Checks how UIDocumentInteractionController fills its options menu from installed applications
 * matched by file extension. Choosing one closes the menu, tells the delegate and logs a hand-off.
 * The installed applications and the hand-off log are class-wide, so the fixture resets them
 * before and after each test.
 */
#include <gtest/gtest.h>

#include "platform/UIKit/UIDocumentInteractionController.h"

namespace lumra {
namespace {

class Dismissals : public UIDocumentInteractionControllerDelegate {
 public:
  void documentInteractionControllerWillBeginSendingToApplication(
      UIDocumentInteractionController&, const std::string& application) override {
    sent.push_back(application);
  }
  void documentInteractionControllerDidDismissOptionsMenu(
      UIDocumentInteractionController&) override {
    ++dismissed;
  }
  std::vector<std::string> sent;
  int dismissed = 0;
};

class UIDocumentInteractionControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { UIDocumentInteractionController::resetForTesting(); }
  void TearDown() override { UIDocumentInteractionController::resetForTesting(); }
};

TEST_F(UIDocumentInteractionControllerTest, OffersTheAppsOfTheExtensionAndRecordsTheHandOff) {
  auto controller = UIDocumentInteractionController::interactionControllerWithURL(
      *NSURL::fileURLWithPath("/d/Report.PDF"));
  // With nothing installed the menu has no entries and does not open.
  EXPECT_FALSE(controller->presentOptionsMenuFromBarButtonItem(nullptr, true)) << "no apps";
  EXPECT_FALSE(controller->isMenuVisible());

  UIDocumentInteractionController::installApplication({"Notes", {"txt"}});
  UIDocumentInteractionController::installApplication({"Reader", {"pdf", "epub"}});
  UIDocumentInteractionController::installApplication({"Files", {"pdf"}});
  Dismissals delegate;
  controller->delegate = &delegate;
  controller->name = "报告.pdf";
  ASSERT_TRUE(controller->presentOptionsMenuFromBarButtonItem(nullptr, true));
  // Extension matching ignores case, so "PDF" picks both pdf apps in install order and leaves out
  // Notes.
  EXPECT_EQ(controller->menuApplications(), (std::vector<std::string>{"Reader", "Files"}));
  // Only apps listed on the menu can be chosen.
  EXPECT_FALSE(controller->chooseApplication("Notes"));
  ASSERT_TRUE(controller->chooseApplication("Files"));
  EXPECT_FALSE(controller->isMenuVisible());
  EXPECT_EQ(delegate.sent, (std::vector<std::string>{"Files"}));
  EXPECT_EQ(delegate.dismissed, 1);
  auto handoffs = UIDocumentInteractionController::handoffs();
  ASSERT_EQ(handoffs.size(), 1u);
  EXPECT_EQ(handoffs[0].application, "Files");
  EXPECT_EQ(handoffs[0].path, "/d/Report.PDF");
  // The hand-off keeps the URL's path but takes the name set on the controller.
  EXPECT_EQ(handoffs[0].name, "报告.pdf");
  EXPECT_FALSE(controller->chooseApplication("Files")) << "the menu is gone";
}

}  // namespace
}  // namespace lumra
