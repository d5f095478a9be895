/*
 * Tests the WiFi transfer screen's album path with a generated photo library. The first test picks
 * both photos through the album picker and checks the offer the peer receives. It then fetches
 * each file back and checks the progress, the final alert and the bytes. The second test, run once
 * as a phone and once as a tablet, cancels the picker and checks that it closes and that the
 * screen is free again. Both use the screen, root, peer, lab and polling helpers of the fixtures
 * from the support header.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/DetailViewController.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/Foundation/Settings.h"
#include "platform/SystemConfiguration/CaptiveNetwork.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "tests/wifiscreen/WIFITransferScreenTestSupport.h"
#include "upload/ImagePicker/ELCAlbumPickerController.h"
#include "upload/ImagePicker/ELCAsset.h"
#include "upload/ImagePicker/ELCAssetTablePicker.h"
#include "upload/ImagePicker/ELCImagePickerController.h"
#include "wifi/FileReqInfo.h"
#include "wifi/WIFIOfferTable.h"
#include "wifi/WIFITransferViewController.h"

namespace lumra::test {
namespace {

// The photo library's "Saved Photos" holding `photos` (name, bytes), dated a minute apart in
// that order, so the album lists them so.
void fillSavedPhotos(const std::vector<std::pair<std::string, std::string>>& photos) {
  const std::string folder = ALAssetsLibrary::libraryRoot() + "/" + ALAssetsGroupSavedPhotosName;
  // The whole library root goes first, so photos from an earlier run add no assets; the grid below
  // waits for exactly two.
  std::filesystem::remove_all(ALAssetsLibrary::libraryRoot());
  std::filesystem::create_directories(folder);
  long minute = 0;
  for (const auto& [name, bytes] : photos) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    // Access and modification times are both set: the first photo gets 1'600'000'000, the second
    // 1'600'000'060, and so on.
    struct timespec times[2] = {{1'600'000'000 + minute * 60, 0}, {1'600'000'000 + minute * 60, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    ++minute;
  }
}

// Deterministic bytes that differ by seed and position, so a misplaced block or a mixed-up file
// fails the final comparisons.
std::string albumPhotoBytes(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  // i * 131 alone repeats every 256 bytes; the i >> 9 term adds one per 512-byte block, so
  // neighbouring blocks differ too.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 131 + (i >> 9));
  return bytes;
}

TEST_F(WIFITransferNegotiationTest, PhotosPickedFromTheAlbumAreOfferedAndServedWhole) {
  // 1536 KiB is 1,572,864 bytes against 3000, so the two offered lengths cannot be mistaken for
  // each other.
  const std::string large = albumPhotoBytes(1536 * 1024, 7);
  const std::string small = albumPhotoBytes(3000, 11);
  fillSavedPhotos({{"IMG_0001.jpg", large}, {"IMG_0002.png", small}});
  showWithPeer();
  findScreenFromPeer();

  // The peer's row, "从相册中选择", the album, both photos, "Done".
  ASSERT_TRUE(Driver::selectRow(screen->tableView, {0, 0}));
  ASSERT_TRUE(Driver::pressAlertButton("从相册中选择"));
  std::shared_ptr<ELCImagePickerController> picker;
  // The picker is presented asynchronously after the alert button, so it is polled for rather than
  // read at once.
  ASSERT_TRUE(runUntil([&] {
    picker = std::dynamic_pointer_cast<ELCImagePickerController>(root->presentedViewController());
    return picker != nullptr;
  }));
  EXPECT_TRUE(picker->wifiTrans);
  auto albums = std::dynamic_pointer_cast<ELCAlbumPickerController>(picker->viewControllers()[0]);
  ASSERT_NE(albums, nullptr);
  // One row only, since fillSavedPhotos creates just the saved-photos album.
  ASSERT_TRUE(runUntil([&] { return albums->tableView->numberOfRowsInSection(0) == 1; }));
  ASSERT_TRUE(Driver::selectRow(albums->tableView, {0, 0}));
  std::shared_ptr<ELCAssetTablePicker> grid;
  // The grid's assets load asynchronously; both must be non-null before they can be tapped.
  ASSERT_TRUE(runUntil([&] {
    grid = std::dynamic_pointer_cast<ELCAssetTablePicker>(picker->topViewController());
    return grid && grid->elcAssets.size() == 2 && grid->elcAssets[0] && grid->elcAssets[1];
  }));
  ASSERT_TRUE(Driver::tap(grid->elcAssets[0]));
  ASSERT_TRUE(Driver::tap(grid->elcAssets[1]));
  ASSERT_TRUE(Driver::tapText("Done"));

  // The offer names both photos with their sizes, to be fetched from this phone's server.
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareReq") == 1; }, 30));
  EXPECT_TRUE(runUntil([&] { return root->presentedViewController() == nullptr; }));
  EXPECT_TRUE(alertMessageShown("正在向\"Bob\"发送2个文件，等待对方接收..."));
  // The offer is the last action the peer recorded; its arguments parse back into the offered file
  // list.
  WIFIIncomingAction offer = peer->actions().back();
  FileReqInfo offered = FileReqInfo::initWithDictionary(offer.arguments);
  ASSERT_EQ(offered.files.size(), 2u);
  EXPECT_EQ(offered.files[0].fileName, "IMG_0001.jpg");
  EXPECT_EQ(offered.files[0].fileLength, large.size());
  EXPECT_EQ(offered.files[1].fileName, "IMG_0002.png");
  EXPECT_EQ(offered.files[1].fileLength, small.size());
  // Each file is fetched by its own UUID, so two equal UUIDs would serve one file twice.
  EXPECT_NE(offered.files[0].wifiFileUUID, offered.files[1].wifiFileUUID);
  EXPECT_EQ(offer.argument("inHost"), lab.address(0));
  for (const auto& file : offered.files) {
    EXPECT_EQ(file.wifiFileURLString,
              "http://" + lab.address(0) + ":" + offer.argument("inPort") + "/getFile/");
  }

  // Accepted, the peer fetches the same bytes one file after the other; the screen counts the
  // first and reports the offer sent only after the second.
  ASSERT_TRUE(postAndWait("FileShareAcceptOrDeny",
                          {{"inSeq", "123"}, {"inFiles", offered.getFilesXMLWithAcceptState(1)}}));
  // Fetching before the table counts the offer as accepted would race the answer just posted.
  ASSERT_TRUE(runUntil([] { return WIFIOfferTable::sharedTable()->isAccepted(); }, 30));
  const std::string fetched = Static::documentsPath() + "/fetched-";
  // Shared with the fetch thread, so the test can keep running the screen, which serves the bytes,
  // while it waits for the first file to finish.
  auto firstDone = std::make_shared<std::atomic<bool>>(false);
  std::thread first = fetchOffered(offer, offered.files[0].wifiFileUUID, fetched + "1", firstDone);
  ASSERT_TRUE(runUntil([&] { return firstDone->load(); }, 30));
  first.join();
  // With one of two files fetched, the title names the second, the state stays 112 and no success
  // alert shows yet.
  EXPECT_TRUE(runUntil([&] { return screen->progressAlertView->title == "正在传输（2/2）"; }));
  EXPECT_EQ(screen->transferState, 112);
  EXPECT_FALSE(alertShown("文件发送成功！"));
  std::thread second = fetchOffered(offer, offered.files[1].wifiFileUUID, fetched + "2");
  EXPECT_TRUE(runUntil([] { return alertShown("文件发送成功！"); }, 30));
  second.join();
  EXPECT_TRUE(upnp::fixture::readFile(fetched + "1") == large);
  EXPECT_TRUE(upnp::fixture::readFile(fetched + "2") == small);
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(screen->isBusy);
  // Removes the generated library so later tests start without these photos.
  std::filesystem::remove_all(ALAssetsLibrary::libraryRoot());
}

// Cancel in the album picker opened from the screen closes the picker: the phone's modal one,
// or, on a tablet, the master popover gets its earlier content back. The screen is free again.
class WIFITransferPickerCancelTest : public WIFITransferScreenTest,
                                     public ::testing::WithParamInterface<bool> {};

TEST_P(WIFITransferPickerCancelTest, CancelInTheAlbumPickerClosesIt) {
  const bool tablet = GetParam();
  // No SSID and no interface: the screen shows no network, which the picker path does not need.
  Settings::setOverride(kWifiSSIDSetting.name, "");
  Settings::setOverride(kDeviceIPInterfaces.name, "none0");
  UIDevice::currentDevice().setUserInterfaceIdiom(tablet ? UIUserInterfaceIdiomPad
                                                         : UIUserInterfaceIdiomPhone);
  auto detail = std::make_shared<DetailViewController>();
  ShellServices::shared().detailViewController = detail;
  showScreen();
  auto earlier = std::make_shared<UIViewController>();
  // Set after the screen is shown, so the tablet case can check this content comes back.
  detail->masterPopoverController = std::make_shared<UIPopoverController>(earlier);

  // As a row choice does.
  screen->isBusy = true;
  screen->showSelection();
  ASSERT_TRUE(Driver::pressAlertButton("从相册中选择"));
  // A tablet shows the picker in the master popover; a phone presents it modally on the root.
  auto shown = tablet ? detail->masterPopoverController->contentViewController()
                      : root->presentedViewController();
  auto picker = std::dynamic_pointer_cast<ELCImagePickerController>(shown);
  ASSERT_NE(picker, nullptr);
  auto albums = std::dynamic_pointer_cast<ELCAlbumPickerController>(picker->viewControllers()[0]);
  ASSERT_NE(albums, nullptr);
  // Loading the view first gives the navigation item its right bar button to tap.
  albums->view();
  ASSERT_TRUE(Driver::tapBarButtonItem(albums->navigationItem()->rightBarButtonItem));
  // Runs the queued dismissal before the checks.
  runPendingWork();

  EXPECT_FALSE(screen->isBusy);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(detail->masterPopoverController->contentViewController(), earlier);
  EXPECT_TRUE(detail->popoverContentArray.empty());
}

// Names the two instances Tablet and Phone rather than by index.
INSTANTIATE_TEST_SUITE_P(PhoneAndTablet, WIFITransferPickerCancelTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tablet" : "Phone"; });

}  // namespace
}  // namespace lumra::test
