#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/UIKit/UISlider.h"
#include "platform/UIKit/UITouch.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

class UISliderTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    UIKitTest::SetUp();
    slider = std::make_shared<UISlider>(CGRectMake(0, 0, 223, 30));
    slider->setThumbImage(UIImage::imageWithNameSize("thumb", {23, 23}), UIControlStateNormal);
    slider->addTarget(
        this, [this](UIControl&) { sent.push_back(slider->value()); }, UIControlEventValueChanged);
  }
  // A touch that begins at x, moves through `path` and ends.
  void touch(CGFloat x, const std::vector<CGFloat>& path) {
    auto finger = std::make_shared<UITouch>(slider, CGPointMake(x, 15));
    slider->touchesBegan({finger});
    for (CGFloat at : path) {
      finger->moveTo(CGPointMake(at, 15));
      finger->setPhase(UITouchPhaseMoved);
      slider->touchesMoved({finger});
    }
    finger->setPhase(UITouchPhaseEnded);
    slider->touchesEnded({finger});
  }

  std::shared_ptr<UISlider> slider;
  std::vector<float> sent;
};

TEST_F(UISliderTest, ValuesStayInTheRange) {
  slider->minimumValue = 0.2f;
  slider->maximumValue = 0.8f;
  slider->setValue(1.5f);
  EXPECT_FLOAT_EQ(slider->value(), 0.8f);
  slider->setValue(-1);
  EXPECT_FLOAT_EQ(slider->value(), 0.2f);
  EXPECT_TRUE(sent.empty());
}

TEST_F(UISliderTest, ADragOfTheThumbSendsAsItGoesWhenContinuousAndOnceWhenNot) {
  touch(11, {111.5, 211.5});
  EXPECT_EQ(sent, (std::vector<float>{0.5f, 1.0f}));
  sent.clear();
  slider->continuous = false;
  touch(211, {111.5, 11.5});
  EXPECT_EQ(sent, std::vector<float>{0.0f});
}

TEST_F(UISliderTest, ATouchBesideTheThumbTracksNothing) {
  touch(200, {150});
  EXPECT_FLOAT_EQ(slider->value(), 0);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace lumra
