/*
 * Checks the TTCategory helpers on images, views and toolbars. It covers where convertRect places
 * an image for each content mode and whether drawInRect clips the drawing. It also covers frame
 * setters and coordinate sums through a scrolled superview, class searches up and down the view
 * tree, and toolbar items looked up and replaced by tag.
 */
#include <gtest/gtest.h>

#include "photoviewer/TTCategory.h"
#include "platform/CoreGraphics/CGImage.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UIScrollView.h"
#include "platform/UIKit/UIToolbar.h"
#include "tests/photoviewer/PhotoTestSupport.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

using TTCategoryTest = test::UIKitTest;

// Compares all four components exactly, which works here because every expected rect in the table
// is whole-numbered.
bool SameRect(CGRect a, CGRect b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

TEST_F(TTCategoryTest, PlacementTable) {
  auto wide = UIImage::imageWithNameSize("wide", {400, 200});
  auto small = UIImage::imageWithNameSize("small", {50, 50});
  const CGRect square = CGRectMake(0, 0, 100, 100);
  struct Case {
    std::shared_ptr<UIImage> image;
    CGRect rect;
    int mode;
    CGRect expected;
  };
  // Worked cases: mode 1 fits the 400 x 200 image at scale 0.25 to 100 x 50, centred at y = (100 -
  // 50) / 2 = 25. Mode 2 fills at scale 0.5 to 200 x 100 at x = -50. Modes 4 to 12 keep the 50 x
  // 50 size and pin it to the centre, an edge or a corner. Modes 0, 3 and 13 return the rect
  // unchanged.
  const Case cases[] = {
      {wide, square, 1, CGRectMake(0, 25, 100, 50)},
      {wide, square, 2, CGRectMake(-50, 0, 200, 100)},
      // The image's own shape decides, so aspect fit overflows a wider rect.
      {wide, CGRectMake(0, 0, 300, 100), 1, CGRectMake(0, -25, 300, 150)},
      {small, square, 12, CGRectMake(50, 50, 50, 50)},
      {small, square, 4, CGRectMake(25, 25, 50, 50)},
      {small, CGRectMake(10, 10, 100, 100), 5, CGRectMake(35, 10, 50, 50)},
      {small, square, 6, CGRectMake(25, 50, 50, 50)},
      {small, square, 7, CGRectMake(0, 25, 50, 50)},
      {small, square, 8, CGRectMake(50, 25, 50, 50)},
      {small, square, 9, CGRectMake(0, 0, 50, 50)},
      {small, square, 10, CGRectMake(50, 0, 50, 50)},
      {small, square, 11, CGRectMake(0, 50, 50, 50)},
      {small, square, 0, square},
      {small, square, 3, square},
      {small, square, 13, square},
      {small, CGRectMake(5, 5, 50, 50), 12, CGRectMake(5, 5, 50, 50)},
  };
  for (const Case& c : cases) {
    // Each result is checked against the table, and the failure message prints the mode and the
    // rect actually returned.
    const CGRect got = TTCategory::convertRect(*c.image, c.rect, c.mode);
    EXPECT_TRUE(SameRect(got, c.expected))
        << "mode " << c.mode << ": " << got.origin.x << "," << got.origin.y << " " << got.size.width
        << "x" << got.size.height;
  }
}

// Both renders draw into the rect (25, 25, 50, 50) of a 100 x 100 context at scale 1, so pixel
// coordinates equal points.
TEST_F(TTCategoryTest, DrawingClipsExceptForAspectModes) {
  auto red = UIImage::imageWithContents(
      UIImageContents::imageWithData(test::SolidPNG(100, 100, 255, 0, 0)));
  auto wide = UIImage::imageWithContents(
      UIImageContents::imageWithData(test::SolidPNG(400, 200, 0, 0, 255)));
  auto render = [](const UIImage& image, int mode) {
    UIGraphicsBeginImageContextWithOptions({100, 100}, false, 1);
    TTCategory::drawInRect(image, CGRectMake(25, 25, 50, 50), mode);
    auto out = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return out->CGImage();
  };
  // Mode 4 centres the 100 x 100 image at 25 + (50 - 100) / 2 = 0. Pixels outside the rect keep
  // alpha 0, and the centre pixel is red.
  auto centred = render(*red, 4);  // placed at (0, 0, 100, 100), clipped to the rect
  EXPECT_EQ(centred->pixel(10, 10)[3], 0);
  EXPECT_EQ(centred->pixel(50, 50)[0], 255);
  EXPECT_EQ(centred->pixel(80, 50)[3], 0);
  // Mode 2 scales by 0.25 to 100 x 50 at x = 25 + (50 - 100) / 2 = 0. Pixel (5, 50) lies outside
  // the rect yet is blue, which shows the drawing is not clipped. Pixel (5, 10) lies above y = 25
  // and stays transparent.
  auto filled = render(*wide, 2);  // (0, 25, 100, 50), not clipped
  EXPECT_EQ(filled->pixel(5, 50)[2], 255);
  EXPECT_EQ(filled->pixel(5, 10)[3], 0);
}

TEST_F(TTCategoryTest, ViewGeometryAndSearches) {
  auto root = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
  auto scroll = std::make_shared<UIScrollView>(CGRectMake(10, 20, 300, 400));
  auto child = std::make_shared<UIView>(CGRectMake(5, 6, 50, 60));
  root->addSubview(scroll);
  scroll->addSubview(child);
  scroll->setContentOffset({0, 100});

  // The setters move the view and keep its size: left = 100 - 50 = 50 and top = 200 - 60 = 140.
  TTCategory::setRight(*child, 100);
  TTCategory::setBottom(*child, 200);
  EXPECT_EQ(TTCategory::left(*child), 50);
  EXPECT_EQ(TTCategory::top(*child), 140);
  // ttScreenY adds the tops up the chain (140 + 20), while screenViewY also subtracts the scroll
  // view's content offset of 100.
  EXPECT_EQ(TTCategory::ttScreenY(*child), 140 + 20);
  EXPECT_EQ(TTCategory::screenViewY(*child), 140 + 20 - 100);
  // Stopping at the scroll view leaves only the child's own 50. A null view walks to the root and
  // adds the scroll view's 10.
  EXPECT_EQ(TTCategory::offsetFromView(*child, scroll.get()).x, 50);
  EXPECT_EQ(TTCategory::offsetFromView(*child, nullptr).x, 60);

  EXPECT_EQ(TTCategory::descendantOrSelfWithClass<UIScrollView>(*root), scroll.get());
  EXPECT_EQ(TTCategory::ancestorOrSelfWithClass<UIScrollView>(*child), scroll.get());
  // Root is a plain view with no superview, so the upward search finds nothing.
  EXPECT_EQ(TTCategory::ancestorOrSelfWithClass<UIScrollView>(*root), nullptr);

  // Removing the subviews also clears each removed view's superview link.
  TTCategory::removeAllSubviews(*root);
  EXPECT_TRUE(root->subviews().empty());
  EXPECT_EQ(scroll->superview(), nullptr);
}

TEST_F(TTCategoryTest, ToolbarItemsByTag) {
  UIToolbar toolbar;
  auto play = UIBarButtonItem::itemWithTitle("play", UIBarButtonItemStylePlain);
  play->tag = 7;
  auto other = UIBarButtonItem::itemWithTitle("other", UIBarButtonItemStylePlain);
  toolbar.setItems({other, play});
  auto pause = UIBarButtonItem::itemWithTitle("pause", UIBarButtonItemStylePlain);
  // itemWithTag returns the shared item itself, so pointer equality holds.
  EXPECT_EQ(TTCategory::itemWithTag(toolbar, 7), play);

  // An unknown tag leaves the items untouched. A matching tag is replaced in place, keeping its
  // position after "other".
  TTCategory::replaceItemWithTag(toolbar, 99, pause);
  EXPECT_EQ(toolbar.items(), (std::vector<std::shared_ptr<UIBarButtonItem>>{other, play}));
  TTCategory::replaceItemWithTag(toolbar, 7, pause);
  EXPECT_EQ(toolbar.items(), (std::vector<std::shared_ptr<UIBarButtonItem>>{other, pause}));
}

}  // namespace
}  // namespace lumra
