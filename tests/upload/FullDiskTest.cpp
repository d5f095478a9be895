/*
 * Checks how uploads behave when the Documents file system runs out of room, using a small file
 * system that each test fills and frees. SetUp mounts that file system over the documents path
 * after the base upload-screen fixture is up. Each test hands a file over as another app would,
 * then fills the disk at a chosen point. It checks the upload list, the task table, the work copy,
 * the inbox and the server. It then frees the disk and replays either a fresh launch of the upload
 * manager or an app activation to see what is taken up again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/UIKit/UIAlertView.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/upload/UploadScreenTestSupport.h"
#include "upload/HandOffFailedAlert.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using test::runUntil;
using test::runUntilProgressing;

// The upload tab with Documents (the task table, the work copies and the inbox) on a small file
// system that a test fills.
class FullDiskTest : public test::UploadScreenTest {
 protected:
  void SetUp() override {
    UploadScreenTest::SetUp();
    // Mounts a file system of 4 << 20 = 4,194,304 bytes over Documents, after the base fixture has
    // set up; a failed mount stops the test here with the mount error.
    disk_ = std::make_unique<test::SmallFileSystem>(Static::documentsPath(), 4 << 20);
    ASSERT_TRUE(disk_->mounted()) << disk_->error();
  }
  void TearDown() override {
    // The base fixture goes down first, while the small file system is still mounted; the disk is
    // released last.
    UploadScreenTest::TearDown();
    disk_.reset();
  }

  // Builds a fixed byte pattern where byte i is (i * 37 + 11) % 253, e.g. 11, 48, 85 for i = 0, 1,
  // 2, so the same size always gives the same content.
  static std::string bytes(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 37 + 11) % 253);
    return out;
  }
  void handOver(const std::string& path) {
    // Hands the file's URL to the upload screen with directory 0 and a clear-dirs task for "0", as
    // an external app hand-off would.
    screen->uploadFromExternalAppWithURL(NSURL::fileURLWithPath(path)->absoluteString(), 0,
                                         Static::taskOfClearDirsCache({"0"}));
  }
  // Returns the first visible alert that is a HandOffFailedAlert, or nullptr, so tests can poll
  // for it.
  std::shared_ptr<HandOffFailedAlert> alert() {
    for (const auto& shown : UIAlertView::visibleAlertViews()) {
      if (auto found = std::dynamic_pointer_cast<HandOffFailedAlert>(shown)) return found;
    }
    return nullptr;
  }
  // The app comes back signed in and unlocked.
  void activate() {
    test::storeDemoAccount(token_);
    AppDelegate& app = AppDelegate::sharedAppDelegate();
    app.globalEngine = std::make_unique<LumraEngine>();
    app.verifyPassed = true;
    // Inbox files are taken only after the account, the new engine and the passed verification are
    // in place.
    app.takeInboxFiles();
  }

  std::unique_ptr<test::SmallFileSystem> disk_;
};

TEST_F(FullDiskTest, AnUploadFinishedOnAFullDiskShowsAsFinishedAfterTheNextLaunch) {
  handOver(inboxFile("photo.bin", bytes(200000)));
  // The service takes the file; the disk fills before its answer arrives.
  service_.scriptNextReply("/?m=file&a=upload_back", DevFault::stall(60));
  // Waits until exactly one request is stalled; the second lambda reports the served-request count
  // as progress.
  ASSERT_TRUE(runUntilProgressing([&] { return service_.stalledCount() == 1; },
                                  [&] { return std::to_string(service_.requestsServed()); }));
  ASSERT_TRUE(disk_->fill());
  service_.releaseStalls();
  ASSERT_TRUE(runQueue());
  std::vector<std::shared_ptr<UploadTask>> list = manager->uploadList();
  ASSERT_EQ(list.size(), 1u);
  // In memory the task counts as succeeded, but the expectation below is that its stored row is
  // still Waiting, because the disk was full when the answer arrived.
  EXPECT_EQ(list[0]->status, UploadStatusSucceeded);
  const std::string work = *list[0]->filePath();
  EXPECT_TRUE(fs::exists(work)) << "the work copy stays while its row still waits";
  EXPECT_EQ(UploadTaskDB().taskById(list[0]->uploadId)->status, UploadStatusWaiting);

  // The next launch, with room again.
  disk_->free();
  // Stands in for the next launch: the manager is stopped and its shared instance reset, so the
  // new one starts from the stored table alone.
  manager->stop();
  UploadManager::resetSharedForTesting();
  manager = UploadManager::shared();
  manager->start();
  ASSERT_TRUE(runQueue());
  list = manager->uploadList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->status, UploadStatusSucceeded);
  // After relaunch the stored row must be Succeeded, the work copy removed, and the file on the
  // server only once.
  EXPECT_EQ(UploadTaskDB().taskById(list[0]->uploadId)->status, UploadStatusSucceeded);
  EXPECT_FALSE(fs::exists(work));
  EXPECT_EQ(serverFileNames(), std::vector<std::string>{"photo.bin"}) << "no second copy";
}

TEST_F(FullDiskTest, AFileHandedOverOnAFullDiskIsToldAndTakenAgainAtTheNextActivation) {
  const std::string path = inboxFile("report.pdf", bytes(50000));
  // The disk is full before the hand-off, so the file can't even be copied into the work area.
  ASSERT_TRUE(disk_->fill());
  handOver(path);
  ASSERT_TRUE(runUntil([&] { return alert() != nullptr; }, 30));
  EXPECT_EQ(alert()->title, "文件没能加入上传列表");
  EXPECT_NE(alert()->message.find("“report.pdf”"), std::string::npos) << alert()->message;
  // The inbox file must stay while the alert is shown, and the table must stay empty.
  EXPECT_TRUE(fs::exists(path));
  ASSERT_TRUE(runQueue());
  EXPECT_TRUE(manager->uploadList().empty());
  EXPECT_TRUE(UploadTaskDB().uploadList().empty());
  // The "try later" button keeps the inbox file, so the next activation can take it.
  ASSERT_TRUE(Driver::pressAlertButton("稍后再试"));
  EXPECT_TRUE(fs::exists(path));

  disk_->free();
  activate();
  ASSERT_TRUE(runQueue());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(serverFileNames(), std::vector<std::string>{"report.pdf"});
  ASSERT_EQ(manager->uploadList().size(), 1u);
  EXPECT_EQ(manager->uploadList()[0]->status, UploadStatusSucceeded);
}

TEST_F(FullDiskTest, AFileTheUserGivesUpLeavesTheInbox) {
  const std::string path = inboxFile("notes.txt", bytes(1000));
  ASSERT_TRUE(disk_->fill());
  handOver(path);
  ASSERT_TRUE(runUntil([&] { return alert() != nullptr; }, 30));
  ASSERT_TRUE(runQueue());
  // The "give up" button removes the file from the inbox, so nothing is uploaded at the next
  // activation.
  ASSERT_TRUE(Driver::pressAlertButton("放弃"));
  EXPECT_FALSE(fs::exists(path));

  disk_->free();
  activate();
  ASSERT_TRUE(runQueue());
  EXPECT_TRUE(manager->uploadList().empty());
  EXPECT_TRUE(serverFileNames().empty());
}

}  // namespace
}  // namespace lumra
