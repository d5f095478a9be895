#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/OpenFile.h"
#include "browser/ReaderImageViewController.h"
#include "photoviewer/PhotoViewController.h"
#include "photoviewer/PhotoViewerInstall.h"
#include "photoviewer/TTURLCache.h"
#include "photoviewer/TTURLRequestQueue.h"
#include "platform/UIKit/UITabBar.h"
#include "platform/UIKit/UIToolbar.h"
#include "tests/browser/ReaderTestSupport.h"
#include "tests/photoviewer/PhotoTestSupport.h"

namespace lumra::test {
namespace {

// A phone's tab shell with the browser in its first tab; each kind of viewer is opened on the
// application's root stack, as the browser opens it, and left by the back button.
class BackFromAViewerTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    TTURLCache::setSharedCache(nullptr);
    TTURLRequestQueue::resetMainQueueForTesting();
    installPhotoViewer(ShellServices::shared());
  }
  void TearDown() override {
    TTURLRequestQueue::resetMainQueueForTesting();
    TTURLCache::setSharedCache(nullptr);
    ReaderTest::TearDown();
  }

  // The frame of `view` in the window's coordinates.
  static CGRect onScreen(UIView& view) {
    return view.superview()->convertRectToView(view.frame(), nullptr);
  }
};

TEST_F(BackFromAViewerTest, EveryViewerLeavesTheToolbarHiddenAndTheTabBarInPlace) {
  ASSERT_TRUE(showBrowser());
  const CGRect tabBar = shell->tabBar()->frame();
  ASSERT_EQ(tabBar, CGRectMake(0, 411, 320, 49));
  ASSERT_EQ(CGRectGetMaxY(onScreen(*shell->tabBar())), 480);

  std::string text;
  for (int i = 1; i <= 150; ++i) text += "第" + std::to_string(i) + "行：云端的文件随时可读。\n";
  struct Case {
    std::string name;
    Data content;
    // Opens the viewer as the app does.
    std::function<std::shared_ptr<UIViewController>(const std::shared_ptr<File>&)> open;
  };
  auto openFromBrowser = [](const std::shared_ptr<File>& file) { return openFile(file, {file}); };
  // No opener shows the image reader: it is pushed as the others are.
  auto pushImageReader = [this](const std::shared_ptr<File>& file) {
    auto reader = std::make_shared<ReaderImageViewController>();
    reader->file = file;
    root->pushViewController(reader, true);
    return std::shared_ptr<UIViewController>(reader);
  };
  const std::vector<Case> cases = {
      {"长篇.txt", DataFromString(text), openFromBrowser},
      {"page.html", DataFromString("<p>a page</p>"), openFromBrowser},
      {"tune.mp3", DataFromString("ID3 a short tune"), openFromBrowser},
      {"pic.png", SolidPNG(140, 140, 9, 9, 9), pushImageReader},
      {"beach.png", SolidPNG(400, 300, 9, 9, 9), openFromBrowser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto viewer = c.open(serverFile(c.name, c.content));
    ASSERT_TRUE(viewer);
    ASSERT_EQ(root->topViewController(), viewer);
    ASSERT_TRUE(
        runUntil([&] { return viewer->appearanceState() == UIAppearanceState::kAppeared; }));
    if (auto photos = std::dynamic_pointer_cast<PhotoViewController>(viewer)) {
      // The viewer spans the screen: its own toolbar at the bottom, no other bar under it.
      EXPECT_TRUE(root->toolbarHidden());
      EXPECT_EQ(onScreen(*photos->toolbar()), CGRectMake(0, 436, 320, 44));
    } else {
      EXPECT_FALSE(root->toolbarHidden());
    }

    ASSERT_EQ(root->popViewControllerAnimated(true), viewer);
    ASSERT_TRUE(runUntil([&] {
      return viewer->appearanceState() == UIAppearanceState::kDisappeared &&
             shell->appearanceState() == UIAppearanceState::kAppeared;
    }));
    EXPECT_FALSE(viewer->parentViewController());
    EXPECT_TRUE(root->toolbarHidden());
    EXPECT_TRUE(root->toolbar()->hidden);
    EXPECT_TRUE(root->navigationBarHidden());
    EXPECT_EQ(shell->view()->frame(), CGRectMake(0, 0, 320, 460));
    EXPECT_EQ(shell->tabBar()->frame(), tabBar);
    EXPECT_EQ(CGRectGetMaxY(onScreen(*shell->tabBar())), 480);
  }
}

}  // namespace
}  // namespace lumra::test
