#include <gtest/gtest.h>

#include "browser/ImageScrollView.h"

namespace lumra::test {
namespace {

TEST(ImageScrollViewTest, ZoomLimitsFitTheImageAndStopAtTwoPixelsAPoint) {
  struct Case {
    CGSize bounds;
    CGSize image;
    CGFloat screenScale;
    CGFloat minimum;
    CGFloat maximum;
  };
  const Case cases[] = {
      {{320, 480}, {640, 480}, 2, 0.5, 1},      // wider than the bounds: fit the width
      {{320, 480}, {320, 960}, 2, 0.5, 1},      // taller: fit the height
      {{320, 480}, {100, 100}, 2, 1, 1},        // small: the fit (3.2) is capped at the maximum
      {{320, 480}, {100, 100}, 1, 2, 2},        // a screen of scale 1 allows two
      {{768, 1024}, {3072, 2048}, 1, 0.25, 2},  // a large photo on a tablet
  };
  for (const Case& c : cases) {
    ImageScrollView::ZoomLimits limits =
        ImageScrollView::zoomLimitsFor(c.bounds, c.image, c.screenScale);
    EXPECT_DOUBLE_EQ(limits.minimum, c.minimum) << c.image.width << "x" << c.image.height;
    EXPECT_DOUBLE_EQ(limits.maximum, c.maximum);
  }
}

TEST(ImageScrollViewTest, ShowsTheImageFittedAndCentredAndKeepsItAcrossABoundsChange) {
  auto view = std::make_shared<ImageScrollView>(CGRectMake(0, 0, 320, 480));
  view->displayImage(UIImage::imageWithNameSize("photo", CGSizeMake(640, 480)));
  EXPECT_DOUBLE_EQ(view->zoomScale(), view->minimumZoomScale);
  EXPECT_EQ(view->imageView->frame(), CGRectMake(0, 120, 320, 240));
  // A fitted image refits after a rotation.
  EXPECT_EQ(view->scaleToRestoreAfterRotation(), 0);
  CGPoint centre = view->pointToCenterAfterRotation();
  view->setFrame(CGRectMake(0, 0, 480, 320));
  view->setMaxMinZoomScalesForCurrentBounds();
  view->restoreCenterPointScale(centre, 0);
  EXPECT_NEAR(view->zoomScale(), 320.0 / 480, 1e-9);
  EXPECT_EQ(view->contentOffset(), CGPointZero);
  // A zoomed image keeps its zoom and its middle point, within the content.
  view->setZoomScale(view->maximumZoomScale);
  view->setContentOffset(CGPointMake(100, 50));
  const CGFloat zoom = view->scaleToRestoreAfterRotation();
  EXPECT_DOUBLE_EQ(zoom, view->maximumZoomScale);
  centre = view->pointToCenterAfterRotation();
  view->setFrame(CGRectMake(0, 0, 320, 480));
  view->setMaxMinZoomScalesForCurrentBounds();
  view->restoreCenterPointScale(centre, zoom);
  EXPECT_DOUBLE_EQ(view->zoomScale(), zoom);
  const CGPoint offset = view->contentOffset();
  EXPECT_GE(offset.x, 0);
  EXPECT_LE(offset.x, view->contentSize.width - 320);
  EXPECT_LE(offset.y, std::max<CGFloat>(0, view->contentSize.height - 480));
}

}  // namespace
}  // namespace lumra::test
