/*
 * Tests the process-wide device and screen singletons. It covers their default phone
 * configuration, setters whose values later reads observe, a per-install identifier stored in the
 * sandbox, and orientation notifications switched by nested begin and end calls. It also covers a
 * main screen that can be switched off. TearDown resets both singletons, so configuration changed
 * by one test does not carry into the next. A concurrency test writes settings while another
 * thread reads them. A last test checks that geometry accessors work on the standardized form of a
 * rectangle with negative width.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIScreen.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

class UIKitDeviceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    UIDevice::resetForTesting();
    UIScreen::resetForTesting();
  }
};

TEST_F(UIKitDeviceTest, DeviceStartsAsAPhoneAndTakesItsConfiguration) {
  UIDevice& device = UIDevice::currentDevice();
  // Every call returns the same object, so a reference taken once stays valid across setters and
  // resets.
  EXPECT_EQ(&device, &UIDevice::currentDevice());
  EXPECT_EQ(device.model(), "iPhone");
  EXPECT_EQ(device.systemName(), "iPhone OS");
  EXPECT_EQ(device.userInterfaceIdiom(), UIUserInterfaceIdiomPhone);

  device.setModel("iPad");
  device.setSystemVersion("5.1.1");
  device.setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  EXPECT_EQ(UIDevice::currentDevice().model(), "iPad");
  EXPECT_EQ(UIDevice::currentDevice().systemVersion(), "5.1.1");
  // The pad idiom compares equal to 1 and the phone idiom to 0.
  EXPECT_EQ(UIDevice::currentDevice().userInterfaceIdiom(), 1);

  // The reset changes the same object in place, so the reference taken earlier sees the defaults
  // again.
  UIDevice::resetForTesting();
  EXPECT_EQ(device.model(), "iPhone");
  EXPECT_EQ(device.userInterfaceIdiom(), 0);
}

TEST_F(UIKitDeviceTest, TheUniqueIdentifierIsMadeOncePerInstall) {
  std::string first;
  {
    test::TempSandbox install;
    first = UIDevice::currentDevice().uniqueIdentifier();
    // The identifier is forty lowercase hex characters. The repeated call must return the stored
    // value rather than make a new one.
    ASSERT_EQ(first.size(), 40u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
    EXPECT_EQ(UIDevice::currentDevice().uniqueIdentifier(), first);
    // Kept in the sandbox, readable by the user alone.
    const std::string path = install.root() + "/Library/DeviceIdentifier";
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Only the owner's permission bits are checked: read and write for the user, nothing for group
    // or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A stored text that is no identifier is replaced by a new one.
    test::writeTextFile(path, "not an identifier\n");
    // The invalid text is replaced by a new identifier, and that identifier is stored, since the
    // next call returns it unchanged.
    const std::string remade = UIDevice::currentDevice().uniqueIdentifier();
    EXPECT_EQ(remade.size(), 40u);
    EXPECT_NE(remade, first);
    EXPECT_EQ(UIDevice::currentDevice().uniqueIdentifier(), remade);
  }
  // Another install, another identifier.
  test::TempSandbox other;
  // The new sandbox has no stored file, so a new identifier is made, different from the first
  // install's.
  EXPECT_NE(UIDevice::currentDevice().uniqueIdentifier(), first);
}

TEST_F(UIKitDeviceTest, OrientationChangesAreNotifiedOnlyWhileGenerating) {
  UIDevice& device = UIDevice::currentDevice();
  int posts = 0;
  NSNotificationCenter::defaultCenter().addObserver(
      &posts, [&](const NSNotification&) { ++posts; }, UIDeviceOrientationDidChangeNotification,
      &device);
  // Notifications are not being generated yet, so this change is recorded without a post.
  device.setOrientation(UIDeviceOrientationLandscapeLeft);
  EXPECT_EQ(posts, 0);
  device.beginGeneratingDeviceOrientationNotifications();
  // Begin calls nest, so it takes two end calls to stop the posts.
  device.beginGeneratingDeviceOrientationNotifications();
  // Setting the orientation that is already current posts nothing.
  device.setOrientation(UIDeviceOrientationLandscapeLeft);  // no change
  device.setOrientation(UIDeviceOrientationPortrait);
  EXPECT_EQ(posts, 1);
  // One end call after two begin calls leaves generation on, so the change to FaceUp still posts.
  device.endGeneratingDeviceOrientationNotifications();
  device.setOrientation(UIDeviceOrientationFaceUp);
  EXPECT_EQ(posts, 2);
  device.endGeneratingDeviceOrientationNotifications();
  // After the second end call, changes are still recorded but not posted, as the orientation check
  // below shows.
  device.setOrientation(UIDeviceOrientationPortrait);
  EXPECT_EQ(posts, 2);
  EXPECT_EQ(device.orientation(), UIDeviceOrientationPortrait);
  // The observer captures the local posts by reference, so it must be removed before the test
  // returns.
  NSNotificationCenter::defaultCenter().removeObserver(&posts);
}

TEST_F(UIKitDeviceTest, MainScreenIsConfigurableAndCanBeAbsent) {
  ASSERT_NE(UIScreen::mainScreen(), nullptr);
  EXPECT_EQ(UIScreen::mainScreen()->scale(), 2.0);
  // The defaults are a 320 by 480 point screen at scale 2.
  EXPECT_EQ(UIScreen::mainScreen()->bounds(), CGRectMake(0, 0, 320, 480));

  UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
  UIScreen::mainScreen()->setScale(1.0);
  EXPECT_EQ(UIScreen::mainScreen()->bounds().size, CGSizeMake(768, 1024));
  EXPECT_EQ(UIScreen::mainScreen()->scale(), 1.0);
  // The application frame leaves a 20-point strip at the top: it starts at y 20 and is 1024 minus
  // 20, that is 1004, points high.
  EXPECT_EQ(UIScreen::mainScreen()->applicationFrame(), CGRectMake(0, 20, 768, 1004));

  // With no main screen, mainScreen returns null; callers must check before using it.
  UIScreen::setHasMainScreen(false);
  EXPECT_EQ(UIScreen::mainScreen(), nullptr);
  UIScreen::setHasMainScreen(true);
  // Bringing the screen back keeps the scale of 1.0 set earlier, so hiding it does not reset its
  // configuration.
  EXPECT_EQ(UIScreen::mainScreen()->scale(), 1.0);

  UIScreen::resetForTesting();
  EXPECT_EQ(UIScreen::mainScreen()->bounds(), CGRectMake(0, 0, 320, 480));
}

// Each read must see a whole value: the version is never empty and the width is never 0, although
// either of the two alternating values may appear.
TEST_F(UIKitDeviceTest, ConfigurationMayChangeWhileOtherThreadsRead) {
  std::thread reader([] {
    for (int i = 0; i < 1000; ++i) {
      EXPECT_FALSE(UIDevice::currentDevice().systemVersion().empty());
      EXPECT_GT(UIScreen::mainScreen()->bounds().size.width, 0);
    }
  });
  for (int i = 0; i < 1000; ++i) {
    UIDevice::currentDevice().setSystemVersion(i % 2 ? "6.1" : "5.0");
    UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, i % 2 ? 320 : 768, 480));
  }
  reader.join();
}

TEST(CGGeometryTest, AccessorsAnswerForTheStandardizedRectangle) {
  // A rectangle at x 10 with width -4 standardizes to span x 6 to 10. Its width is 4, min x is 6,
  // max x is 10, and mid y is 20 plus 6 over 2, that is 23.
  CGRect r = CGRectMake(10, 20, -4, 6);
  EXPECT_EQ(CGRectGetWidth(r), 4);
  EXPECT_EQ(CGRectGetMinX(r), 6);
  EXPECT_EQ(CGRectGetMaxX(r), 10);
  EXPECT_EQ(CGRectGetMidY(r), 23);
  // CGRectEqualToRect compares the standardized forms, while == compares the raw fields, so the
  // two answers differ here.
  EXPECT_TRUE(CGRectEqualToRect(r, CGRectMake(6, 20, 4, 6)));
  EXPECT_FALSE(r == CGRectMake(6, 20, 4, 6));
  EXPECT_EQ(CGRectZero, CGRectMake(0, 0, 0, 0));
}

}  // namespace
}  // namespace lumra
