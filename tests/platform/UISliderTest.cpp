/*
 * Tests a slider moved by synthetic touches and by a driver helper. Values are clamped to the
 * slider's range. A continuous slider sends value-changed on each move and a non-continuous one
 * sends once on release. A touch that starts off the thumb moves nothing. The fixture builds a
 * 223-point slider with a 23-point thumb, so the thumb's center travels from 11.5 to 211.5, and
 * each point of travel is 1/200 of the range. The driver refuses sliders that are off screen or
 * disabled.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UISlider.h"
#include "platform/UIKit/UITouch.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

class UISliderTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    UIKitTest::SetUp();
    slider = std::make_shared<UISlider>(CGRectMake(0, 0, 223, 30));
    // The thumb image gives the thumb its 23-point width, which sets the track length that values
    // are mapped onto.
    slider->setThumbImage(UIImage::imageWithNameSize("thumb", {23, 23}), UIControlStateNormal);
    // Records the value at each value-changed event, so tests see both how many events were sent
    // and what each carried.
    slider->addTarget(
        this, [this](UIControl&) { sent.push_back(slider->value()); }, UIControlEventValueChanged);
  }
  // A touch that begins at x, moves through `path` and ends.
  void touch(CGFloat x, const std::vector<CGFloat>& path) {
    // y 15 is the vertical middle of the 30-point-high slider.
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
  // Values set in code are clamped to the range but send no event, so sent stays empty.
  slider->setValue(1.5f);
  EXPECT_FLOAT_EQ(slider->value(), 0.8f);
  slider->setValue(-1);
  EXPECT_FLOAT_EQ(slider->value(), 0.2f);
  EXPECT_TRUE(sent.empty());
}

TEST_F(UISliderTest, ADragOfTheThumbSendsAsItGoesWhenContinuousAndOnceWhenNot) {
  // From the thumb at value 0, whose center is 11.5, moving to 111.5 gives (111.5 minus 11.5) over
  // 200, that is 0.5. Moving to 211.5 gives 1.0.
  touch(11, {111.5, 211.5});
  EXPECT_EQ(sent, (std::vector<float>{0.5f, 1.0f}));
  sent.clear();
  slider->continuous = false;
  // The touch starts on the thumb at value 1, whose center is 211.5. Only the final value, 0, is
  // sent, on release.
  touch(211, {111.5, 11.5});
  EXPECT_EQ(sent, std::vector<float>{0.0f});
}

TEST_F(UISliderTest, ATouchBesideTheThumbTracksNothing) {
  // At value 0 the thumb spans 0 to 23, so a touch at 200 misses it and the move to 150 changes
  // nothing.
  touch(200, {150});
  EXPECT_FLOAT_EQ(slider->value(), 0);
  EXPECT_TRUE(sent.empty());
}

// A slider that notes the phases of the touches it gets.
class TouchNotingSlider : public UISlider {
 public:
  using UISlider::UISlider;
  // Notes each phase before passing the touches on, so the slider behaves as usual.
  void touchesBegan(const Touches& touches) override {
    phases.push_back("began");
    UISlider::touchesBegan(touches);
  }
  void touchesEnded(const Touches& touches) override {
    phases.push_back("ended");
    UISlider::touchesEnded(touches);
  }
  std::vector<std::string> phases;
};

TEST_F(UISliderTest, TheDriverTapsWithATouchAndSlidesTheThumb) {
  auto noting = std::make_shared<TouchNotingSlider>(CGRectMake(0, 0, 223, 30));
  // Off screen, nothing takes the finger.
  EXPECT_FALSE(Driver::slide(slider, 1));
  EXPECT_FALSE(Driver::tap(noting));
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  window->addSubview(slider);
  window->addSubview(noting);
  window->makeKeyAndVisible();

  // The driver's tap delivers a began and an ended touch, in that order.
  ASSERT_TRUE(Driver::tap(noting));
  EXPECT_EQ(noting->phases, (std::vector<std::string>{"began", "ended"}));

  slider->continuous = false;
  // Non-continuous, so the slide sends exactly one value, the target.
  ASSERT_TRUE(Driver::slide(slider, 0.75f));
  EXPECT_EQ(sent, std::vector<float>{0.75f});
  // A target above the maximum is clamped to 1.
  ASSERT_TRUE(Driver::slide(slider, 2));
  EXPECT_FLOAT_EQ(slider->value(), 1);
  slider->enabled = false;
  // A disabled slider refuses the slide and keeps its value.
  EXPECT_FALSE(Driver::slide(slider, 0));
  EXPECT_FLOAT_EQ(slider->value(), 1);
}

}  // namespace
}  // namespace lumra
