/*
 * Tests of the replaceable factory slots in ShellServices. With its slots empty, the service hands
 * out placeholder screens titled with the file's name and a link share that reports failure with
 * no message. Once the test fills makePhotoViewController and makeShares, the service passes its
 * arguments to them and returns exactly what they make.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/File.h"
#include "core/ShareDelegate.h"
#include "core/ShellServices.h"
#include "platform/UIKit/UIViewController.h"
#include "tests/core/ShellTestSupport.h"

namespace lumra {
namespace {

using test::RecordingShareDelegate;

class ShellServicesSeamsTest : public ::testing::Test {
 protected:
  // The filled slots capture this test's locals by reference, so the shared services must be reset
  // before those locals are gone.
  void TearDown() override { ShellServices::resetForTesting(); }
};

TEST_F(ShellServicesSeamsTest, EmptySlotsGiveFileTitledPlaceholdersAndAFailingLinkShare) {
  const ShellServices& services = ShellServices::shared();
  auto file = std::make_shared<File>();
  file->fileName = "beach.jpg";
  // No factory is set, so the placeholder takes its title from file->fileName.
  EXPECT_EQ(services.photoViewController(file, {file})->title(), "beach.jpg");
  EXPECT_EQ(services.shareMurmoMsgViewController(file)->title(), "beach.jpg");

  RecordingShareDelegate delegate;
  // A null view controller is enough here; the placeholder share only needs the delegate.
  std::unique_ptr<LinkShare> share = services.shares(LinkShare::kWayMail, &delegate, nullptr);
  ASSERT_TRUE(share);
  share->getLinkForFile(file);
  // The placeholder fails at once with no message, which the recorder writes as "(none)" through
  // value_or.
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"fail:(none)"}));
}

TEST_F(ShellServicesSeamsTest, FilledSlotsMakeTheScreensAndShares) {
  ShellServices& services = ShellServices::shared();
  std::vector<std::string> asked;
  auto viewer = std::make_shared<UIViewController>();
  services.makePhotoViewController = [&](const std::shared_ptr<File>& file,
                                         const std::vector<std::shared_ptr<File>>& images) {
    asked.push_back("photo:" + *file->fileName + ":" + std::to_string(images.size()));
    return viewer;
  };
  // Reports start and then success synchronously, inside getLinkForFile, so the events can be
  // checked right after the call.
  struct LinkFromService : LinkShare {
    explicit LinkFromService(ShareDelegate* d) : delegate(d) {}
    void getLinkForFile(const std::shared_ptr<File>&) override {
      delegate->sharesStartCreateLink(*this);
      delegate->sharesCreateLinkSuccessWithLink(*this, "https://lumra.example/s/1");
    }
    ShareDelegate* delegate;
  };
  // The way is recorded as a number: kWaySMS arrives here as 3, as the expected "share:3" shows.
  services.makeShares = [&](int way, ShareDelegate* delegate, UIViewController*) {
    asked.push_back("share:" + std::to_string(way));
    return std::make_unique<LinkFromService>(delegate);
  };
  auto file = std::make_shared<File>();
  file->fileName = "a.png";
  // The same viewer pointer comes back, and the two-file image list is recorded as
  // "photo:a.png:2".
  EXPECT_EQ(services.photoViewController(file, {file, file}), viewer);
  RecordingShareDelegate delegate;
  // The returned share is a temporary destroyed at the end of this statement, after its
  // synchronous getLinkForFile has already reported.
  services.shares(LinkShare::kWaySMS, &delegate, nullptr)->getLinkForFile(file);
  EXPECT_EQ(asked, (std::vector<std::string>{"photo:a.png:2", "share:3"}));
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"start", "link:https://lumra.example/s/1"}));
}

}  // namespace
}  // namespace lumra
