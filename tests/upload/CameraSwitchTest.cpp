/*
 * Checks the camera's photo/video switch on its own: a 100 by 30 control that starts off. Its
 * value-changed target records the state after each change, so tests can count and order the
 * changes. tapAt sends one touch at x and mid-height, moves it through each drag point, and then
 * ends it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/UIKit/UITouch.h"
#include "tests/support/TempSandbox.h"
#include "tests/support/UIKitTestUtil.h"
#include "upload/CameraSwitch.h"

namespace lumra {
namespace {

class CameraSwitchTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    UIKitTest::SetUp();
    control = std::make_shared<CameraSwitch>(CGRectMake(0, 0, 100, 30));
    control->setOn(false);
    control->addTarget(
        this, [this](UIControl&) { changes.push_back(control->isOn()); },
        UIControlEventValueChanged);
  }
  void tapAt(CGFloat x, const std::vector<CGFloat>& drag = {}) {
    auto finger = std::make_shared<UITouch>(control, CGPointMake(x, 15));
    control->touchesBegan({finger});
    for (CGFloat at : drag) {
      finger->moveTo(CGPointMake(at, 15));
      finger->setPhase(UITouchPhaseMoved);
      control->touchesMoved({finger});
    }
    finger->setPhase(UITouchPhaseEnded);
    control->touchesEnded({finger});
  }
  CGFloat thumbCentre() { return CGRectGetMidX(control->thumbRect()); }

  test::TempSandbox sandbox;
  std::shared_ptr<CameraSwitch> control;
  std::vector<bool> changes;
};

TEST_F(CameraSwitchTest, AValueSnapsToTheNearerEnd) {
  struct Case {
    float value;
    bool on;
    float snapped;
  };
  for (const Case& c : {Case{0.49f, false, 0.08f}, Case{0.5f, true, 0.93f}, Case{0, false, 0.08f},
                        Case{1, true, 0.93f}}) {
    // Values below 0.5 snap to off at 0.08, and 0.5 or more snap to on at 0.93. valueChanged
    // applies the snap, so setValue alone would not.
    control->setValue(c.value);
    control->valueChanged();
    EXPECT_EQ(control->isOn(), c.on) << c.value;
    EXPECT_FLOAT_EQ(control->value(), c.snapped) << c.value;
  }
}

TEST_F(CameraSwitchTest, EveryTapFlipsItAndTellsTheTargets) {
  // Beside the thumb, on the thumb, and a drag of the thumb across: each flips the switch once
  // and sends one value-changed.
  tapAt(95);
  EXPECT_TRUE(control->isOn());
  EXPECT_FLOAT_EQ(control->value(), CameraSwitch::kOnValue);
  tapAt(thumbCentre());
  EXPECT_FALSE(control->isOn());
  EXPECT_FLOAT_EQ(control->value(), CameraSwitch::kOffValue);
  tapAt(thumbCentre(), {50, 99});
  EXPECT_TRUE(control->isOn());
  // Three gestures give three changes, each recording the new state in order. The thumb image
  // stays the phone thumb throughout.
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(control->currentThumbImage()->name, "slideThumbPhone.png");
}

TEST_F(CameraSwitchTest, SettingItAnimatesUnderItsNameAndSendsNothing) {
  // Setting the state in code animates under the id UICustomSwitch for 0.2 s and calls no target.
  control->setOnAnimated(true, true);
  EXPECT_TRUE(control->isOn());
  EXPECT_FLOAT_EQ(control->value(), CameraSwitch::kOnValue);
  ASSERT_FALSE(UIView::animationLog().empty());
  EXPECT_EQ(UIView::animationLog().back().animationID, "UICustomSwitch");
  EXPECT_DOUBLE_EQ(UIView::animationLog().back().duration, 0.2);
  EXPECT_TRUE(changes.empty());
  // scaleSwitch sets the transform to exactly the x and y scales it is given.
  control->scaleSwitch(0.5, 2);
  EXPECT_EQ(control->transform(), CGAffineTransformMakeScale(0.5, 2));
}

}  // namespace
}  // namespace lumra
