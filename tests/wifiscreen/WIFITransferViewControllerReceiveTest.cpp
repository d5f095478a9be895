#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Static.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UITableViewCell.h"
#include "tests/browser/SqliteRows.h"
#include "tests/wifiscreen/WIFITransferScreenTestSupport.h"
#include "wifi/WIFIFile.h"
#include "wifi/WIFIHistoryViewController.h"
#include "wifi/WIFITransferDB.h"
#include "wifi/WIFITransferViewController.h"

namespace lumra::test {
namespace {

// Bytes that differ from file to file and from place to place, so a misplaced piece shows.
std::string receivedPayload(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The progress labels the screen showed, per file name, in the order shown (repeats dropped).
struct ReceiveProgressSeen {
  std::map<std::string, std::vector<double>> byFile;
  void note(const WIFITransferViewController& screen) {
    const std::string& name = screen.progressFileNameLabel->text;
    const std::string& text = screen.progressLabel->text;
    if (name.empty() || text.empty()) return;
    std::vector<double>& seen = byFile[name];
    double value = std::stod(text);
    if (seen.empty() || seen.back() != value) seen.push_back(value);
  }
};

// The screen receiving from the peer, whose file server runs in namespace b.
class WIFITransferReceiveTest : public WIFITransferNegotiationTest {
 protected:
  void SetUp() override {
    WIFITransferNegotiationTest::SetUp();
    files = std::make_unique<PeerFileServer>(lab);
  }
  void TearDown() override {
    // A fetch still held ends now (the screen may report it failed; nothing looks any more).
    files.reset();
    WIFITransferNegotiationTest::TearDown();
  }
  // Offers the files from the peer's server and accepts them on the screen.
  void offerAndAccept(const std::vector<OfferedFile>& offered) {
    offerFiles(offered, files->port());
    char question[256];
    std::snprintf(question, sizeof question, "设备\"Bob\"给你发送了%zu个文件，是否接收？",
                  offered.size());
    ASSERT_TRUE(runUntil([&] { return alertMessageShown(question); }, 30));
    ASSERT_TRUE(Driver::pressAlertButton("接收"));
  }
  // Runs the screen until the predicate holds, noting the progress labels on the way.
  bool runNoting(const std::function<bool()>& predicate, TimeInterval timeout = 30) {
    return runUntil(
        [&] {
          progress.note(*screen);
          return predicate();
        },
        timeout);
  }
  // The screen shows `percent` for the file.
  bool progressShows(const std::string& name, const std::string& percent) {
    bool shown = runNoting([&] {
      return screen->progressFileNameLabel->text == name && screen->progressLabel->text == percent;
    });
    EXPECT_TRUE(shown) << "the progress shows " << screen->progressFileNameLabel->text << " "
                       << screen->progressLabel->text << " under "
                       << screen->progressAlertView->title;
    return shown;
  }
  static bool historyEmpty() { return WIFITransferDB().wifiHistoryList().empty(); }
  static std::vector<std::string> historyRows() {
    return sqliteRows(wifiUserFolder() + "/userdata.sqlite",
                      "select name, length, uid, udn, friendlyName, modelName from wifi_transfer "
                      "order by id");
  }

  std::unique_ptr<PeerFileServer> files;
  ReceiveProgressSeen progress;
};

TEST_F(WIFITransferReceiveTest, AnAcceptedOfferIsFetchedFileByFileShowingProgressAndKeptInHistory) {
  const std::string photo = receivedPayload(64 * 1024, 1);
  const std::string notes = receivedPayload(100 * 1000, 2);
  files->add("U-1", photo, true);
  files->add("U-2", "");
  files->add("U-3", notes, true);
  showWithPeer();
  findScreenFromPeer();
  offerAndAccept({{"photo.jpg", "U-1", photo.size()},
                  {"empty.txt", "U-2", 0},
                  {"notes.txt", "U-3", notes.size()}});
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareAcceptOrDeny") == 1; }, 30));
  EXPECT_EQ(answeredAccepts("FileShareAcceptOrDeny"), (std::vector<int>{1, 1, 1}));

  // Each file's progress while the peer holds it at its half, under the count of the file.
  ASSERT_TRUE(progressShows("photo.jpg", "50.0%"));
  EXPECT_EQ(screen->transferState, 112);
  EXPECT_TRUE(screen->progressAlertView->isVisible());
  EXPECT_EQ(screen->progressAlertView->title, "正在传输（1/3）");
  files->release("U-1");
  ASSERT_TRUE(progressShows("notes.txt", "50.0%"));
  EXPECT_EQ(screen->progressAlertView->title, "正在传输（3/3）");
  files->release("U-3");
  ASSERT_TRUE(runNoting([] { return alertShown("文件接收成功！"); }));
  EXPECT_FALSE(screen->progressAlertView->isVisible());
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(screen->isBusy);
  // The sender hears that every file was kept: the answer accepting them all, again.
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareAcceptOrDeny") == 2; }, 30));
  EXPECT_EQ(answeredAccepts("FileShareAcceptOrDeny"), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(peer->count("FileShareCancelReq"), 0);
  // The labels only went up, and the last file's ended at its whole.
  for (const auto& [name, seen] : progress.byFile) {
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << name;
    EXPECT_LE(seen.back(), 100.0) << name;
  }
  EXPECT_EQ(progress.byFile["notes.txt"].back(), 100.0);
  EXPECT_EQ(screen->progressLabel->text, "100.0%");

  // One GET per file, in the offer's order, with the offer's token and this phone's install id.
  std::vector<std::string> requests = files->requests();
  ASSERT_EQ(requests.size(), 3u);
  const char* uuids[] = {"U-1", "U-2", "U-3"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(HostileServer::headerField(requests[i], "file-uuid"), uuids[i]);
    EXPECT_EQ(HostileServer::headerField(requests[i], "token"), kPeerToken);
    EXPECT_EQ(HostileServer::headerField(requests[i], "device-uuid"), Static::generateUuid());
    EXPECT_EQ(HostileServer::headerField(requests[i], "host"), lab.address(1));
  }

  // "去看看" lists them, newest first, each file whole in its history folder.
  ASSERT_TRUE(Driver::pressAlertButton("去看看"));
  ASSERT_TRUE(runUntil([&] {
    return std::dynamic_pointer_cast<WIFIHistoryViewController>(root->topViewController()) !=
           nullptr;
  }));
  auto list = std::dynamic_pointer_cast<WIFIHistoryViewController>(root->topViewController());
  ASSERT_EQ(list->listData.size(), 3u);
  const std::map<std::string, std::string> bodies = {
      {"notes.txt", notes}, {"empty.txt", ""}, {"photo.jpg", photo}};
  const char* newestFirst[] = {"notes.txt", "empty.txt", "photo.jpg"};
  for (std::size_t row = 0; row < 3; ++row) {
    const auto& file = list->listData[row];
    EXPECT_EQ(file->fileName, newestFirst[row]);
    auto cell = list->tableView()->cellForRowAtIndexPath({0, static_cast<long>(row)});
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->textLabel()->text, newestFirst[row]);
    EXPECT_EQ(upnp::fixture::readFile(file->fileCachePath().value_or("")),
              bodies.at(newestFirst[row]))
        << newestFirst[row];
  }
  const std::string from = "|345|uuid:" + std::string(kPeerUuid) + "|Bob|iPhone";
  EXPECT_EQ(historyRows(), (std::vector<std::string>{"photo.jpg|65536" + from, "empty.txt|0" + from,
                                                     "notes.txt|100000" + from}));
  // Nothing but the three history folders with their files.
  EXPECT_EQ(wifiFolderEntries().size(), 6u);
  EXPECT_TRUE(screen->isBusy);
}

// A receive called off mid-file three ways: "取消" on the progress alert (the peer is told), the
// peer's own cancel, and the app going to the background (the peer is told). Each time the
// partial file goes, nothing is reported as failed, and the screen takes the next offer.
TEST_F(WIFITransferReceiveTest, CallingOffAReceiveLeavesNoPartialFile) {
  const std::string first = receivedPayload(64 * 1024, 3);
  const std::string second = receivedPayload(80 * 1024, 4);
  const std::string third = receivedPayload(72 * 1024, 5);
  files->add("U-1", first, true);
  files->add("U-2", second, true);
  files->add("U-3", third, true);
  showWithPeer();
  findScreenFromPeer();

  offerAndAccept({{"photo.jpg", "U-1", first.size()}});
  ASSERT_TRUE(progressShows("photo.jpg", "50.0%"));
  ASSERT_FALSE(wifiFolderEntries().empty());
  ASSERT_TRUE(Driver::pressAlertButton("取消"));
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareCancelReq") == 1; }, 30));
  EXPECT_EQ(answeredAccepts("FileShareCancelReq"), std::vector<int>{1});
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(screen->isBusy);
  EXPECT_FALSE(screen->progressAlertView->isVisible());
  EXPECT_TRUE(runUntil([] { return wifiFolderEntries().empty(); }, 30));
  // The rest of the body, sent once the peer lets go, is written nowhere.
  files->release("U-1");
  ASSERT_TRUE(runUntil([&] { return files->answered("U-1"); }, 30));
  EXPECT_FALSE(runUntil([] { return !wifiFolderEntries().empty(); }, 0.5));
  EXPECT_FALSE(alertShown("文件接收失败！"));
  EXPECT_TRUE(historyEmpty());

  // The peer calls the next one off.
  offerAndAccept({{"song.mp3", "U-3", third.size()}});
  ASSERT_TRUE(progressShows("song.mp3", "50.0%"));
  EXPECT_TRUE(postAndWait("FileShareCancelReq", {{"inSeq", "123"}}));
  EXPECT_TRUE(runUntil([] { return alertMessageShown("对方已取消操作"); }));
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(screen->isBusy);
  EXPECT_FALSE(screen->progressAlertView->isVisible());
  EXPECT_EQ(peer->count("FileShareCancelReq"), 1);
  EXPECT_TRUE(runUntil([] { return wifiFolderEntries().empty(); }, 30));
  ASSERT_TRUE(Driver::pressAlertButton("确定"));
  files->release("U-3");
  ASSERT_TRUE(runUntil([&] { return files->answered("U-3"); }, 30));
  EXPECT_FALSE(runUntil([] { return !wifiFolderEntries().empty(); }, 0.5));

  // The background calls the next one off.
  offerAndAccept({{"clip.mov", "U-2", second.size()}});
  ASSERT_TRUE(progressShows("clip.mov", "50.0%"));
  goToBackground();
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareCancelReq") == 2; }, 30));
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(screen->isBusy);
  EXPECT_TRUE(UIAlertView::visibleAlertViews().empty());
  EXPECT_TRUE(runUntil([] { return wifiFolderEntries().empty(); }, 30));
  files->release("U-2");
  ASSERT_TRUE(runUntil([&] { return files->answered("U-2"); }, 30));
  EXPECT_FALSE(runUntil([] { return !wifiFolderEntries().empty(); }, 0.5));
  EXPECT_TRUE(historyEmpty());
  ASSERT_TRUE(runUntil([] { return WIFITransferViewController::isStackIdle(); }, 30));
  EXPECT_FALSE(WIFITransferViewController::isOwnDeviceRunning());
}

}  // namespace
}  // namespace lumra::test
