#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/AudioToolbox/AudioServices.h"
#include "platform/QuartzCore/CALayer.h"
#include "platform/UIKit/UIApplication.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

using CALayerTest = test::UIKitTest;

class RecordingDelegate : public CAAnimationDelegate {
 public:
  void animationDidStart(const CAAnimation& a) override {
    events.push_back("start " + std::to_string(a.duration));
  }
  void animationDidStop(const CAAnimation&, bool finished) override {
    events.push_back(finished ? "stop finished" : "stop cut");
  }
  std::vector<std::string> events;
};

TEST_F(CALayerTest, DelegateHearsStartNextTurnAndStopAfterTheActiveTimeOnTheClock) {
  test::ScopedVirtualClock clock;
  auto delegate = std::make_shared<RecordingDelegate>();
  CALayer layer;

  // 0.025 s, eight times, there and back: 0.4 s.
  CABasicAnimation shake = CABasicAnimation::animationWithKeyPath("position");
  shake.duration = 0.025;
  shake.repeatCount = 8;
  shake.autoreverses = true;
  shake.delegate = delegate;
  layer.addAnimation(shake, "position");
  EXPECT_TRUE(delegate->events.empty());  // never inside the call
  test::runPendingWork();
  EXPECT_EQ(delegate->events, std::vector<std::string>{"start 0.025000"});
  clock.advance(0.39);
  test::runPendingWork();
  EXPECT_EQ(delegate->events.size(), 1u);
  clock.advance(0.01);
  EXPECT_TRUE(test::runUntil([&] { return delegate->events.size() == 2; }));
  EXPECT_EQ(delegate->events.back(), "stop finished");

  CATransition push = CATransition::animation();
  push.type = kCATransitionPush;
  push.subtype = kCATransitionFromRight;
  push.duration = 0.5;
  push.timingFunction = kCAMediaTimingFunctionEaseInEaseOut;
  push.delegate = delegate;
  layer.addAnimation(push, "swipe");
  ASSERT_TRUE(layer.transitionForKey("swipe"));
  EXPECT_EQ(layer.transitionForKey("swipe")->subtype, kCATransitionFromRight);
  EXPECT_FALSE(layer.animationForKey("swipe"));
  // The shake's record stays under its key after it stopped.
  EXPECT_TRUE(layer.animationForKey("position"));
  clock.advance(0.5);
  EXPECT_TRUE(test::runUntil([&] { return delegate->events.size() == 4; }));
  EXPECT_EQ(delegate->events[2], "start 0.500000");
  EXPECT_EQ(delegate->events[3], "stop finished");
}

TEST_F(CALayerTest, ReplacedOrRemovedAnimationsStopCutOnceAndAGoneLayerOrDelegateHearsNothing) {
  test::ScopedVirtualClock clock;
  auto delegate = std::make_shared<RecordingDelegate>();
  CALayer layer;
  CATransition first;
  first.duration = 1;
  first.delegate = delegate;
  layer.addAnimation(first, "swipe");
  test::runPendingWork();
  layer.addAnimation(CATransition{}, "swipe");  // replaces the first, which stops cut
  EXPECT_EQ(delegate->events, std::vector<std::string>{"start 1.000000"});
  test::runPendingWork();
  clock.advance(1);
  test::runPendingWork();
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"start 1.000000", "stop cut"}));

  {
    CALayer gone;
    gone.addAnimation(first, "swipe");
  }
  auto dropped = std::make_shared<RecordingDelegate>();
  CATransition orphan;
  orphan.delegate = dropped;
  layer.addAnimation(orphan, "other");
  std::weak_ptr<RecordingDelegate> watch = dropped;
  dropped.reset();
  clock.advance(2);
  test::runPendingWork();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(delegate->events.size(), 2u);
}

TEST_F(CALayerTest, SystemSoundsAreRecordedAndTheStoreSchemeOpens) {
  AudioServicesResetForTesting();
  AudioServicesPlaySystemSound(kSystemSoundID_Vibrate);
  AudioServicesPlaySystemSound(1000);
  EXPECT_EQ(AudioServicesPlayedSystemSounds(), (std::vector<SystemSoundID>{4095, 1000}));
  AudioServicesResetForTesting();
  EXPECT_TRUE(AudioServicesPlayedSystemSounds().empty());

  UIApplication& app = UIApplication::sharedApplication();
  const std::size_t before = app.openedURLs().size();
  EXPECT_TRUE(app.openURL(*NSURL::URLWithString("itms-apps://itunes.example/app/id1")));
  ASSERT_EQ(app.openedURLs().size(), before + 1);
  EXPECT_EQ(app.openedURLs().back(), "itms-apps://itunes.example/app/id1");
}

}  // namespace
}  // namespace lumra
