#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include "browser/OpenFile.h"
#include "browser/ReaderImageViewController.h"
#include "browser/ReaderMediaViewController.h"
#include "browser/ReaderTextViewController.h"
#include "browser/ReaderWebViewController.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIToolbar.h"
#include "tests/browser/ReaderTestSupport.h"

namespace lumra::test {
namespace {

// Readers on a phone turned to landscape and back by the headless device: each lays its own
// views out for the size the interface takes, not the one it leaves.
class ReaderRotationTest : public ReaderTest {
 protected:
  template <typename Reader>
  std::shared_ptr<Reader> open(const std::string& name, const Data& content,
                               const std::function<bool(const Reader&)>& ready) {
    auto reader = std::make_shared<Reader>();
    reader->file = serverFile(name, content);
    show(reader);
    EXPECT_TRUE(runUntil([&] { return ready(*reader); }));
    return reader;
  }
  // Turns the device and lets the turn end.
  static void turn(int orientation) {
    ASSERT_TRUE(Driver::rotate(orientation));
    Driver::advance(0.3);
  }
  // The view's frame in the window's coordinates.
  static CGRect onScreen(UIView& view) {
    return view.superview()->convertRectToView(view.frame(), nullptr);
  }
  // Whether the view lies wholly inside the screen the interface now shows.
  bool insideScreen(UIView& view) const {
    const CGRect screen = nav->view()->frame();
    const CGRect shown = onScreen(view);
    return CGRectGetMinX(shown) >= CGRectGetMinX(screen) &&
           CGRectGetMinY(shown) >= CGRectGetMinY(screen) &&
           CGRectGetMaxX(shown) <= CGRectGetMaxX(screen) &&
           CGRectGetMaxY(shown) <= CGRectGetMaxY(screen);
  }
};

TEST_F(ReaderRotationTest, TheTextReadersNextButtonStaysOnScreenBothWays) {
  std::string text;
  for (int i = 1; i <= 150; ++i) text += "第" + std::to_string(i) + "行：云端的文件随时可读。\n";
  auto reader = open<ReaderTextViewController>("长篇.txt", DataFromString(text), [](auto& r) {
    return r.downloadSuccessFlag && !r.webView->isLoading();
  });
  ASSERT_FALSE(reader->nextBtn->hidden);
  for (int orientation : {3, 1}) {
    SCOPED_TRACE(orientation);
    turn(orientation);
    const CGRect bounds = reader->view()->bounds();
    EXPECT_EQ(reader->nextBtn->frame(),
              CGRectMake(bounds.size.width / 2 - 40, bounds.size.height - 45, 80, 40));
    EXPECT_TRUE(insideScreen(*reader->nextBtn)) << CGRectGetMaxY(onScreen(*reader->nextBtn));
    ASSERT_TRUE(Driver::tapText("下一页"));
    EXPECT_TRUE(runUntil([&] { return !reader->webView->isLoading(); }));
  }
  EXPECT_EQ(reader->page, 2u);
  EXPECT_EQ(reader->preBtn->frame().origin.x, reader->view()->bounds().size.width / 2 - 40);
}

// On a tablet the reader lives in the detail pane, below the pane's navigation bar and above its
// toolbar: it fills the pane and follows each turn, its page buttons above the toolbar.
TEST_F(ReaderRotationTest, OnATabletTheTextReaderFillsTheDetailPaneBothWays) {
  std::shared_ptr<UISplitViewController> split = showTabletSplit();
  auto detail = ShellServices::shared().detailViewController.lock();
  // As the app has it: the master list stays in its popover, turned too.
  split->delegate = detail.get();
  std::string text;
  for (int i = 1; i <= 400; ++i) text += "第" + std::to_string(i) + "行：云端的文件随时可读。\n";
  auto file = serverFile("长篇.txt", DataFromString(text));
  auto reader = std::dynamic_pointer_cast<ReaderTextViewController>(openFile(file, {file}));
  ASSERT_TRUE(reader);
  ASSERT_EQ(detail->childViewController(), reader);
  ASSERT_TRUE(
      runUntil([&] { return reader->downloadSuccessFlag && !reader->webView->isLoading(); }));
  ASSERT_FALSE(reader->nextBtn->hidden);
  UIToolbar& toolbar = *detail->navigationController()->toolbar();
  ASSERT_FALSE(toolbar.hidden);
  for (int orientation : {1, 3, 1}) {
    SCOPED_TRACE(orientation);
    if (orientation != UIApplication::sharedApplication().statusBarOrientation()) {
      turn(orientation);
    }
    const CGRect screen =
        orientation == 1 ? CGRectMake(0, 0, 768, 1024) : CGRectMake(0, 0, 1024, 768);
    EXPECT_EQ(window->frame(), screen);
    EXPECT_EQ(reader->view()->frame(), detail->view()->bounds());
    const CGRect pane = onScreen(*detail->view());
    EXPECT_EQ(pane, CGRectMake(0, 64, screen.size.width, screen.size.height - 64 - 44));
    EXPECT_EQ(onScreen(*reader->view()), pane);
    EXPECT_EQ(onScreen(toolbar), CGRectMake(0, screen.size.height - 44, screen.size.width, 44));
    const CGRect next = onScreen(*reader->nextBtn);
    EXPECT_LE(CGRectGetMaxY(next), CGRectGetMinY(onScreen(toolbar))) << CGRectGetMaxY(next);
    EXPECT_EQ(CGRectGetMidX(next), screen.size.width / 2);
  }
  split->delegate = nullptr;
}

TEST_F(ReaderRotationTest, TheMediaReadersStillAndPlayButtonFollowTheTurn) {
  auto reader = open<ReaderMediaViewController>("tune.mp3", DataFromString("ID3 a short tune"),
                                                [](auto& r) { return shown(r); });
  ASSERT_FALSE(reader->playBtn->hidden);
  for (int orientation : {4, 1}) {
    SCOPED_TRACE(orientation);
    turn(orientation);
    const CGRect bounds = reader->view()->bounds();
    EXPECT_EQ(reader->playerImageView->frame(), bounds);
    EXPECT_EQ(reader->playBtn->center(),
              CGPointMake(bounds.size.width / 2, bounds.size.height / 2));
    EXPECT_TRUE(insideScreen(*reader->playBtn));
  }
}

TEST_F(ReaderRotationTest, TheStatusViewsAndTheZoomViewTakeTheTurnedBounds) {
  auto gone = std::make_shared<ReaderWebViewController>();
  gone->file = serverFile("gone.doc", DataFromString("doc"));
  gone->file->fileId = 999999;
  show(gone);
  ASSERT_TRUE(runUntil([&] { return failed(*gone); }));
  turn(3);
  // The "update" layout: the title at the middle of the turned view, 25 points lower.
  const CGRect failBounds = gone->readerFailView->bounds();
  EXPECT_EQ(failBounds.size, gone->view()->bounds().size);
  EXPECT_EQ(gone->readerFailView->msgTitle->frame(),
            CGRectMake(0, failBounds.size.height / 2 + 25, failBounds.size.width, 32));
  EXPECT_TRUE(insideScreen(*gone->readerFailView->msgContent));
  turn(1);
  nav.reset();
  window.reset();

  std::ifstream png(*NSBundle::mainBundle()->pathForResource("error", "png"), std::ios::binary);
  Data picture((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  auto image = open<ReaderImageViewController>("pic.png", picture,
                                               [](auto& r) { return r.image != nullptr; });
  for (int orientation : {3, 1}) {
    SCOPED_TRACE(orientation);
    turn(orientation);
    const CGRect bounds = image->view()->bounds();
    EXPECT_EQ(image->imageScrollView->frame(), bounds);
    // The fitted picture refits to the turned bounds.
    EXPECT_DOUBLE_EQ(image->imageScrollView->zoomScale(), image->imageScrollView->minimumZoomScale);
    EXPECT_DOUBLE_EQ(image->imageScrollView->minimumZoomScale,
                     std::min({bounds.size.width / 140, bounds.size.height / 140,
                               image->imageScrollView->maximumZoomScale}));
  }
}

}  // namespace
}  // namespace lumra::test
