/*
 * Checks image drawing in the photo viewer. It covers the centred square an image style draws as a
 * thumbnail, and a thumb view that only draws pictures already in the shared URL cache and maps
 * control states to keys. It also covers an image layer that takes its contents from a picture its
 * view supplies. A three-band test image lets each check read which band a rendered pixel shows.
 */
#include <gtest/gtest.h>

#include "photoviewer/TTButtonContent.h"
#include "photoviewer/TTImageLayer.h"
#include "photoviewer/TTImageStyle.h"
#include "photoviewer/TTThumbView.h"
#include "photoviewer/TTURLCache.h"
#include "platform/CoreGraphics/CGImage.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageContents.h"
#include "tests/support/TempSandbox.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

// 200 x 100: a red, a green and a blue band of 50, 100 and 50 pixels.
std::shared_ptr<UIImage> ThreeBands() {
  // Four RGBA bytes per pixel, rows stored one after another.
  std::vector<std::uint8_t> pixels(200 * 100 * 4);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      std::uint8_t* p = &pixels[(y * 200 + x) * 4];
      // Columns 0 to 49 set the red byte, 50 to 149 the green byte and 150 to 199 the blue byte.
      // Alpha is always opaque.
      p[x < 50 ? 0 : x < 150 ? 1 : 2] = 255;
      p[3] = 255;
    }
  }
  return UIImage::imageWithContents(
      UIImageContents::imageWithCGImage(CGImage::create(200, 100, std::move(pixels), true)));
}

// A non-opaque context at scale 1 leaves undrawn pixels transparent and makes pixel coordinates
// equal points.
CGImageRef Render(const std::function<void()>& draw, CGSize size = {75, 75}) {
  UIGraphicsBeginImageContextWithOptions(size, false, 1);
  draw();
  auto out = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return out->CGImage();
}

// Which band a pixel shows: 'r', 'g', 'b', or '-' for transparent or mixed.
char Band(const CGImage& image, std::size_t x, std::size_t y) {
  const std::uint8_t* p = image.pixel(x, y);
  // Partly transparent or blended pixels count as no band, so edge smoothing cannot pass as a
  // colour.
  if (p[3] < 200) return '-';
  if (p[0] > 200 && p[1] < 50 && p[2] < 50) return 'r';
  if (p[1] > 200 && p[0] < 50 && p[2] < 50) return 'g';
  if (p[2] > 200 && p[0] < 50 && p[1] < 50) return 'b';
  return '-';
}

class TTImageStyleTest : public test::UIKitTest {
 protected:
  void TearDown() override {
    // Resets the shared cache so pictures stored by one test do not reach the next.
    TTURLCache::setSharedCache(nullptr);
    test::UIKitTest::TearDown();
  }
  test::TempSandbox sandbox_;
};

TEST_F(TTImageStyleTest, ThumbnailShowsTheCentredSquare) {
  TTImageStyle style;
  style.setImage(ThreeBands());
  auto thumb = Render([&] { style.drawInFrame(CGRectMake(0, 0, 75, 75), 0); });
  // The centred 100 x 100 square of the 200 x 100 image is columns 50 to 149, all green, so even
  // the corner pixels are green.
  for (std::size_t x : {0u, 1u, 37u, 73u, 74u}) {
    for (std::size_t y : {0u, 37u, 74u}) EXPECT_EQ(Band(*thumb, x, y), 'g') << x << "," << y;
  }
  // A 20 x 100 strip (half red, half green): its square lands bottom right under mode 12.
  TTImageStyle tall;
  // Columns 40 to 59 give 10 red and 10 green columns.
  tall.setImage(
      UIImage::imageWithContents(UIImageContents::imageWithCGImage(CGImage::createWithImageInRect(
          *ThreeBands()->contents->CGImage(), CGRectMake(40, 0, 20, 100)))));
  auto fitted = Render([&] { tall.drawInFrame(CGRectMake(0, 0, 75, 75), 12); });
  // The 20 x 20 square sits at 55 to 75 on each axis: red spans x 55 to 65 and green 65 to 75.
  EXPECT_EQ(Band(*fitted, 58, 70), 'r');
  EXPECT_EQ(Band(*fitted, 72, 70), 'g');
  EXPECT_EQ(Band(*fitted, 10, 10), '-') << "outside the 20 x 20 square";
}

TEST_F(TTImageStyleTest, ThumbViewDrawsOnlyWhatTheCacheHolds) {
  TTThumbView view(CGRectMake(0, 0, 75, 75));
  // With no URL and nothing cached the view draws nothing.
  auto empty = Render([&] { view.drawRect(view.bounds()); });
  EXPECT_EQ(Band(*empty, 37, 37), '-') << "no default picture is drawn";

  TTURLCache::sharedCache()->storeImageForURL(ThreeBands(), "http://h/bands.png");
  view.setThumbURL("http://h/bands.png");
  EXPECT_EQ(view.thumbURL(), "http://h/bands.png");
  view.highlighted = true;
  // Only the normal state has an address: the highlighted state draws its picture.
  EXPECT_EQ(view.contentForCurrentState().imageURL(), "");
  auto drawn = Render([&] { view.drawRect(view.bounds()); });
  EXPECT_EQ(Band(*drawn, 37, 37), 'g');
  // When flags combine, highlighted wins over selected and selected wins over disabled.
  EXPECT_EQ(TTThumbView::keyForState(UIControlStateHighlighted | UIControlStateSelected),
            "highlighted");
  EXPECT_EQ(TTThumbView::keyForState(UIControlStateSelected | UIControlStateDisabled), "selected");
  EXPECT_EQ(TTThumbView::keyForState(UIControlStateDisabled), "disabled");
}

// A page view backed by an image layer that shows its picture.
class PageView : public UIView {
 public:
  PageView() {
    auto layer = std::make_unique<TTImageLayer>();
    // The closure reads picture each time the layer displays, so a later change shows after
    // setNeedsDisplay. The layer is owned by the view.
    layer->override = [this] { return picture; };
    setLayer(std::move(layer));
  }
  std::shared_ptr<UIImage> picture;
};

TEST_F(TTImageStyleTest, ImageLayerShowsItsViewsPicture) {
  PageView page;
  // With no picture yet, displaying leaves the contents null.
  page.layer().displayIfNeeded();
  EXPECT_EQ(page.layer().contents, nullptr);
  page.picture = ThreeBands();
  page.layer().setNeedsDisplay();
  page.layer().displayIfNeeded();
  ASSERT_NE(page.layer().contents, nullptr);
  // The contents keep the picture's 200 pixel width, and its centre pixel is green.
  EXPECT_EQ(page.layer().contents->width(), 200u);
  EXPECT_EQ(Band(*page.layer().contents, 100, 50), 'g');
}

}  // namespace
}  // namespace lumra
