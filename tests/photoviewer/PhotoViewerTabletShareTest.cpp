/*
 * Checks that each link-share choice in the tablet photo viewer's share sheet leads to its own
 * composer. The fixture signs in through `ReaderTest`, installs the viewer and the share screens,
 * and shows the tablet split view; `openFile` then presents the viewer's navigation stack over the
 * split. Each case opens the viewer, taps share and picks one sheet button. It then waits until
 * the viewer's stack presents the matching composer and until the progress panel is gone or
 * finished. Both presented layers are dismissed before the next case, and TearDown cancels any
 * open sheet before dismissing and resetting the composers' test switches.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "browser/OpenFile.h"
#include "photoviewer/PhotoViewController.h"
#include "photoviewer/PhotoViewerInstall.h"
#include "platform/MessageUI/MFMailComposeViewController.h"
#include "platform/MessageUI/MFMessageComposeViewController.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UISplitViewController.h"
#include "share/ShareInstall.h"
#include "share/ShareMurmoViewController.h"
#include "tests/browser/ReaderTestSupport.h"
#include "tests/photoviewer/PhotoTestSupport.h"

namespace lumra::test {
namespace {

// The photo viewer on a tablet, presented by the split view as the browser opens it, sharing
// an own picture by link through the real link shares against the in-process disk service.
class PhotoViewerTabletShareTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    installPhotoViewer(ShellServices::shared());
    installShare(ShellServices::shared());
    split = showTabletSplit();
  }
  void TearDown() override {
    // Sheets left open when an assertion stops a case are cancelled before the split's presented
    // screen goes.
    for (const auto& sheet : UIActionSheet::visibleActionSheets()) {
      sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
    }
    if (split) split->dismissModalViewControllerAnimated(false);
    split.reset();
    MFMailComposeViewController::resetForTesting();
    MFMessageComposeViewController::resetForTesting();
    ReaderTest::TearDown();
  }

  std::shared_ptr<UISplitViewController> split;
};

TEST_F(PhotoViewerTabletShareTest, EachLinkShareReachesItsComposerOverTheViewer) {
  // Both system composers are made available and able to send for this test; TearDown resets them.
  MFMailComposeViewController::setAvailableForTesting(true);
  MFMailComposeViewController::setCanSendMailForTesting(true);
  MFMessageComposeViewController::setAvailableForTesting(true);
  MFMessageComposeViewController::setCanSendTextForTesting(true);
  const Data content = SolidPNG(40, 30, 200, 10, 10);
  // The picture exists on the disk service, and a local copy of the same bytes is cached for the
  // viewer.
  auto picture = serverFile("海边.png", content);
  cacheCopy(*picture, content);
  struct Case {
    std::string choice;
    std::function<bool(const std::shared_ptr<UIViewController>&)> isComposer;
  };
  // Each sheet title is paired with a test of what the viewer's stack presents: the Murmo screen
  // on top of a navigation stack, a mail body holding an "http" download link, or a text body
  // holding an "http" file link.
  const std::vector<Case> cases = {
      {"分享到Murmo",
       [](const auto& shown) {
         auto stack = std::dynamic_pointer_cast<UINavigationController>(shown);
         return stack && std::dynamic_pointer_cast<ShareMurmoViewController>(
                             stack->topViewController()) != nullptr;
       }},
      {"电子邮件",
       [](const auto& shown) {
         auto mail = std::dynamic_pointer_cast<MFMailComposeViewController>(shown);
         return mail && mail->messageBody().find("下载地址: http") != std::string::npos;
       }},
      {"手机短信",
       [](const auto& shown) {
         auto text = std::dynamic_pointer_cast<MFMessageComposeViewController>(shown);
         return text && text->body().find("文件地址: http") != std::string::npos;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    auto viewer = std::dynamic_pointer_cast<PhotoViewController>(openFile(picture, {picture}));
    ASSERT_TRUE(viewer);
    auto stack =
        std::dynamic_pointer_cast<UINavigationController>(split->presentedViewController());
    ASSERT_TRUE(stack);
    // Share is tapped only after the viewer reports it has fully appeared.
    ASSERT_TRUE(
        runUntil([&] { return viewer->appearanceState() == UIAppearanceState::kAppeared; }));
    ASSERT_TRUE(Driver::tapBarButtonItem(viewer->shareItem()));
    ASSERT_TRUE(Driver::pressAlertButton(c.choice));
    ASSERT_TRUE(runUntil([&] { return c.isComposer(stack->presentedViewController()); }));
    // The link came and the composer opened: the panel is gone, no failure shown.
    ASSERT_TRUE(runUntil([&] { return !viewer->hud || viewer->hud->isFinished(); }));
    // The composer is dismissed from the viewer's stack and then the stack from the split, so the
    // next case presents over a bare split.
    stack->dismissModalViewControllerAnimated(false);
    split->dismissModalViewControllerAnimated(false);
    runPendingWork();
  }
}

}  // namespace
}  // namespace lumra::test
