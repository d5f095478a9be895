/*
 * Checks the photo viewer's global helpers against a phone and then a tablet idiom. It covers
 * supported orientations, bar heights, rotation transforms and error texts read from a settings
 * strings file. It also covers local URL prefixes, resource paths that must stay inside their
 * folder, and a network activity counter shared across threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "photoviewer/TTGlobal.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSURLConnection.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "tests/photoviewer/PhotoTestSupport.h"
#include "tests/support/TempSandbox.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

class TTGlobalTest : public test::UIKitTest {
 protected:
  // Drains any request starts a failed test left behind and drops settings overrides such as the
  // bundle path, so the next test starts from zero.
  void TearDown() override {
    while (networkRequestCount() > 0) networkRequestStopped();
    Settings::clearOverrides();
    test::UIKitTest::TearDown();
  }
  // The status bar orientation is what the bar height and orientation helpers read, as the test
  // below shows.
  void setOrientation(int orientation) {
    UIApplication::sharedApplication().setStatusBarOrientation(
        static_cast<UIInterfaceOrientation>(orientation));
  }
};

TEST_F(TTGlobalTest, OrientationsAndBarsFollowTheDevice) {
  EXPECT_FALSE(isPadDevice());
  // On a phone only orientations 1, 3 and 4 are supported. 0, 2 and the out-of-range 5 are not.
  for (auto [orientation, phone] :
       {std::pair{0, false}, {1, true}, {2, false}, {3, true}, {4, true}, {5, false}}) {
    EXPECT_EQ(isSupportedOrientation(orientation), phone) << orientation;
  }
  // Status bar 20 plus a 44 toolbar. In orientation 3 the phone toolbar shrinks to 33, while the
  // tablet keeps 44 either way.
  EXPECT_EQ(topBarsHeight(), 20 + 44);
  EXPECT_EQ(toolbarHeightForOrientation(1), 44);
  setOrientation(3);
  EXPECT_EQ(topBarsHeight(), 20 + 33);
  EXPECT_EQ(toolbarHeightForOrientation(3), 33);
  // The 320 x 480 screen is reported with its sides swapped, 480 wide, when turned.
  EXPECT_EQ(screenBoundsForOrientation(3).size.width, 480);

  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  EXPECT_TRUE(isPadDevice());
  EXPECT_TRUE(isSupportedOrientation(2));
  EXPECT_EQ(topBarsHeight(), 20 + 44);
  EXPECT_EQ(toolbarHeightForOrientation(3), 44);
}

TEST_F(TTGlobalTest, RotationPerOrientation) {
  // Orientation 1 is the identity, 2 a half turn, and 3 and 4 quarter turns of opposite sign. The
  // unknown 6 falls back to the identity. EXPECT_NEAR absorbs the rounding of sine and cosine.
  EXPECT_EQ(rotateTransformForOrientation(1).a, 1);
  EXPECT_NEAR(rotateTransformForOrientation(2).a, -1, 1e-12);
  EXPECT_NEAR(rotateTransformForOrientation(3).b, 1, 1e-12);
  EXPECT_NEAR(rotateTransformForOrientation(4).b, -1, 1e-12);
  EXPECT_EQ(rotateTransformForOrientation(6).a, 1);
}

TEST_F(TTGlobalTest, ErrorTextsComeFromTheSettingsBundle) {
  // Without a bundle, codes -1001 and -1009 have their own texts. Other URL-domain codes share a
  // connection text, other domains get a general one, and an unknown key comes back as itself.
  EXPECT_EQ(errorDescription(Error(NSURLErrorDomain, -1001)), "连接超时");
  EXPECT_EQ(errorDescription(Error(NSURLErrorDomain, -1009)), "无网络连接");
  EXPECT_EQ(errorDescription(Error(NSURLErrorDomain, 404)), "连接错误");
  EXPECT_EQ(errorDescription(Error("NSCocoaErrorDomain", 260)), "错误");
  EXPECT_EQ(localizedSettingsString("Unknown key"), "Unknown key");

  test::TempDir bundle;
  // The file exercises a comment line, escaped quotes, a \U escape and an unquoted key. The
  // override points lookups at this folder.
  test::WriteFileMakingFolders(
      bundle.file("Settings.bundle/Localizable.strings"),
      DataFromString("// note\n\"Error\" = \"A \\\"quoted\\\" \\U00e9rror\";\nplain = \"p\";\n"));
  Settings::setOverride(kBundlePath.name, bundle.path());
  // The \U00e9 escape becomes its two UTF-8 bytes.
  EXPECT_EQ(localizedSettingsString("Error"), "A \"quoted\" \xC3\xA9rror");
  EXPECT_EQ(localizedSettingsString("plain"), "p");
}

TEST_F(TTGlobalTest, LocalUrlPrefixesAndPaths) {
  // Each prefix needs both slashes and exact lowercase spelling.
  EXPECT_TRUE(isBundleURL("bundle://a.png"));
  EXPECT_FALSE(isBundleURL("bundle:/a.png"));
  EXPECT_TRUE(isDocumentsURL("documents://userdata/a.png"));
  EXPECT_FALSE(isDocumentsURL("documents:/userdata/a.png"));
  EXPECT_FALSE(isDocumentsURL("Documents://a"));

  test::TempSandbox sandbox;
  auto path = pathForDocumentsResource("userdata/1/cache/x.png");
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->ends_with("/Documents/userdata/1/cache/x.png"));
  EXPECT_TRUE(pathForBundleResource("sub/photoDefault.png")->ends_with("/sub/photoDefault.png"));
  // Each of these has a whole ".." component and yields nullopt from both resolvers.
  for (const char* escaping : {"../Library/x", "a/../../x", "..", "a/.."}) {
    EXPECT_EQ(pathForDocumentsResource(escaping), std::nullopt) << escaping;
    EXPECT_EQ(pathForBundleResource(escaping), std::nullopt) << escaping;
  }
  EXPECT_TRUE(pathForDocumentsResource("a/..b/c..")) << "only whole components count";
}

TEST_F(TTGlobalTest, ActivityCounterAcrossThreads) {
  auto& app = UIApplication::sharedApplication();
  // A stop with nothing started leaves the count at 0 rather than going negative, and the
  // indicator stays off.
  networkRequestStopped();
  EXPECT_EQ(networkRequestCount(), 0) << "a stop without a start";
  EXPECT_FALSE(app.networkActivityIndicatorVisible);

  networkRequestStarted();
  EXPECT_TRUE(app.networkActivityIndicatorVisible);
  // Both threads run balanced start and stop pairs against the one outstanding start. A final
  // count of 1 shows no update was lost.
  std::thread a([] {
    for (int i = 0; i < 1000; ++i) networkRequestStarted(), networkRequestStopped();
  });
  std::thread b([] {
    for (int i = 0; i < 1000; ++i) networkRequestStarted(), networkRequestStopped();
  });
  a.join();
  b.join();
  EXPECT_EQ(networkRequestCount(), 1);
  EXPECT_TRUE(app.networkActivityIndicatorVisible);
  networkRequestStopped();
  EXPECT_FALSE(app.networkActivityIndicatorVisible);
}

}  // namespace
}  // namespace lumra
