/*
 * Drives the transfer history screen through the UIKit test driver: the picker that chooses files
 * to send, the list that manages kept files, opening a kept file in the viewer for its kind, and
 * the peer cell. SetUp signs a user in and installs the photo viewer; keep makes kept files
 * through keptWifiFile. A WIFIHistoryViewController is shown either pushed on a root navigation
 * stack, as the list, or presented in its own stack, as the picker. Rows are listed newest first,
 * so names kept oldest first come back reversed. clearBusy counts into a shared counter and
 * sendFiles records the names handed over, and the tests compare both afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "browser/ReaderTextViewController.h"
#include "core/DetailViewController.h"
#include "core/ShellServices.h"
#include "foundation/Hash.h"
#include "photoviewer/PhotoViewController.h"
#include "photoviewer/PhotoViewerInstall.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UITableView.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/support/TempSandbox.h"
#include "tests/wifi/WifiHistoryTestSupport.h"
#include "wifi/WIFIFile.h"
#include "wifi/WIFIHistoryViewController.h"
#include "wifi/WIFITableViewCell.h"

namespace lumra::test {
namespace {

namespace fs = std::filesystem;

// The history screen of user 345 over files kept in the real table, on a phone.
class WIFIHistoryViewControllerTest : public ShellTest {
 protected:
  // The shell set-up runs first, before the user is signed in and the viewer is installed on its
  // services.
  void SetUp() override {
    ShellTest::SetUp();
    signInWifiUser();
    installPhotoViewer(ShellServices::shared());
  }

  // Kept files named `names`, oldest first.
  std::vector<std::shared_ptr<WIFIFile>> keep(const std::vector<std::string>& names) {
    std::vector<std::shared_ptr<WIFIFile>> files;
    for (const std::string& name : names) {
      // Each file gets its own content, so no two files share it.
      files.push_back(keptWifiFile(name, "content of " + name));
      EXPECT_NE(files.back(), nullptr) << name;
    }
    return files;
  }
  // The list pushed on the root stack, as the transfer screen shows it.
  std::shared_ptr<WIFIHistoryViewController> showList() {
    auto list = std::make_shared<WIFIHistoryViewController>();
    list->clearBusy = [count = busyCleared] { ++*count; };
    root = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    // Opened files are pushed on the services' navigation controller, so it must point at this
    // stack for the viewer tests to find them on root.
    ShellServices::shared().navigationController = root;
    showInWindow(root, CGRectMake(0, 0, 320, 480));
    root->pushViewController(list, false);
    // Runs queued work so the screen is in place before the test taps it.
    runPendingWork();
    return list;
  }
  // The picker in its own stack, presented from the root stack.
  std::shared_ptr<WIFIHistoryViewController> showPicker() {
    auto picker = std::make_shared<WIFIHistoryViewController>();
    // forSending turns the screen into the picker: the table is editing, the toolbar shows
    // select-all and send, and the right bar button cancels.
    picker->forSending = true;
    picker->clearBusy = [count = busyCleared] { ++*count; };
    // Captures this, so the fixture must outlive the picker's use of it; a file without a name is
    // recorded as an empty string.
    picker->sendFiles = [this](const std::vector<std::shared_ptr<WIFIFile>>& files) {
      sent.clear();
      for (const auto& file : files) sent.push_back(file->fileName.value_or(""));
    };
    root = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    showInWindow(root, CGRectMake(0, 0, 320, 480));
    root->presentModalViewController(std::make_shared<UINavigationController>(picker), false);
    runPendingWork();
    return picker;
  }
  static bool tapRow(WIFIHistoryViewController& screen, long row) {
    // Selects a row of section 0 the way a user tap would; false means the driver could not tap
    // it.
    return Driver::selectRow(screen.tableView(), {0, row});
  }

  std::shared_ptr<UINavigationController> root;
  std::vector<std::string> sent;
  // Shared with the callbacks: a list can outlive the test in the window it was shown in.
  std::shared_ptr<int> busyCleared = std::make_shared<int>(0);
  TempSandbox sandbox_;
};

TEST_F(WIFIHistoryViewControllerTest, PickerHandsOverInTheOrderChosenOrListOrderAfterSelectAll) {
  keep({"a.txt", "b.txt", "c.txt"});  // listed c, b, a
  std::shared_ptr<WIFIHistoryViewController> picker = showPicker();
  EXPECT_EQ(picker->title(), "选择要发送的文件");
  EXPECT_TRUE(picker->tableView()->isEditing());
  EXPECT_FALSE(picker->navigationController()->toolbarHidden());
  EXPECT_TRUE(picker->selectAllBtn->enabled);
  EXPECT_FALSE(picker->sendBtn->enabled);

  // Rows 2, 1, 0 are a, b, c; tapping b again deselects it, and the send order is the order of
  // choice, so a then c.
  ASSERT_TRUE(tapRow(*picker, 2));
  ASSERT_TRUE(tapRow(*picker, 1));
  ASSERT_TRUE(tapRow(*picker, 0));
  ASSERT_TRUE(tapRow(*picker, 1));  // chosen again: taken back
  // The send button title counts the chosen files, here 2.
  EXPECT_EQ(picker->sendBtn->title, "发送(2)");
  EXPECT_TRUE(picker->sendBtn->enabled);
  ASSERT_TRUE(Driver::tapBarButtonItem(picker->sendBtn));
  EXPECT_EQ(sent, (std::vector<std::string>{"a.txt", "c.txt"}));
  // Sending dismisses the picker without calling clearBusy, unlike cancel.
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(*busyCleared, 0);

  picker = showPicker();
  ASSERT_TRUE(tapRow(*picker, 1));
  // Select-all replaces the earlier choice order: the files go out in list order c, b, a.
  ASSERT_TRUE(Driver::tapBarButtonItem(picker->selectAllBtn));
  EXPECT_EQ(picker->selectAllBtn->title, "全不选");
  EXPECT_EQ(picker->sendBtn->title, "发送(3)");
  EXPECT_EQ(picker->tableView()->indexPathsForSelectedRows().size(), 3u);
  ASSERT_TRUE(Driver::tapBarButtonItem(picker->sendBtn));
  EXPECT_EQ(sent, (std::vector<std::string>{"c.txt", "b.txt", "a.txt"}));

  picker = showPicker();
  ASSERT_TRUE(Driver::tapBarButtonItem(picker->navigationItem()->rightBarButtonItem));  // 取消
  EXPECT_EQ(root->presentedViewController(), nullptr);
  // Cancelling dismisses the picker and clears busy once.
  EXPECT_EQ(*busyCleared, 1);
}

// On a tablet the picker sits in the master popover: sending takes the earlier content off its
// stack, cancelling shows it and keeps it there.
TEST_F(WIFIHistoryViewControllerTest, OnATabletThePickerGivesThePopoverItsEarlierContentBack) {
  keep({"a.txt"});
  // On the tablet idiom the picker works with the detail controller's master popover and its
  // popoverContentArray.
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  auto detail = std::make_shared<DetailViewController>();
  auto previous = std::make_shared<UIViewController>();
  // The earlier popover content that the picker must hand back.
  detail->popoverContentArray.push_back(previous);
  ShellServices::shared().detailViewController = detail;
  // Puts a new picker in a navigation stack as the popover's content, creating the popover the
  // first time; view() loads it because the popover is never on screen.
  auto inPopover = [&] {
    auto picker = std::make_shared<WIFIHistoryViewController>();
    picker->forSending = true;
    picker->clearBusy = [count = busyCleared] { ++*count; };
    picker->sendFiles = [this](const std::vector<std::shared_ptr<WIFIFile>>& files) {
      sent.assign(1, files.empty() ? "" : files[0]->fileName.value_or(""));
    };
    auto stack = std::make_shared<UINavigationController>(picker);
    if (!detail->masterPopoverController) {
      detail->masterPopoverController = std::make_shared<UIPopoverController>(stack);
    } else {
      detail->masterPopoverController->setContentViewController(stack, false);
    }
    picker->view();
    runPendingWork();
    return picker;
  };

  std::shared_ptr<WIFIHistoryViewController> picker = inPopover();
  ASSERT_TRUE(Driver::tapBarButtonItem(picker->navigationItem()->rightBarButtonItem));  // 取消
  // Cancel shows the earlier content again and leaves it in popoverContentArray.
  EXPECT_EQ(detail->masterPopoverController->contentViewController(), previous);
  EXPECT_EQ(detail->popoverContentArray.size(), 1u);
  EXPECT_EQ(*busyCleared, 1);

  picker = inPopover();
  ASSERT_TRUE(picker->tableView()->selectRowAsUser({0, 0}));  // the popover is not on screen
  ASSERT_TRUE(Driver::tapBarButtonItem(picker->sendBtn));
  EXPECT_EQ(sent, std::vector<std::string>{"a.txt"});
  // Sending also restores the earlier content but takes it off popoverContentArray, and does not
  // clear busy, so the count stays 1.
  EXPECT_EQ(detail->masterPopoverController->contentViewController(), previous);
  EXPECT_TRUE(detail->popoverContentArray.empty());
  EXPECT_EQ(*busyCleared, 1);
}

TEST_F(WIFIHistoryViewControllerTest, DeletingRemovesRowsAndFilesAndTheLastRowEndsManageMode) {
  std::vector<std::shared_ptr<WIFIFile>> files = keep({"one.txt", "two.txt", "three.txt"});
  std::shared_ptr<WIFIHistoryViewController> list = showList();
  EXPECT_EQ(list->title(), "文件列表");
  // The list starts without a toolbar; manage mode shows it.
  EXPECT_TRUE(root->toolbarHidden());
  std::shared_ptr<UIBarButtonItem> manage = list->navigationItem()->rightBarButtonItem;
  ASSERT_NE(manage, nullptr);
  // The right bar button switches to manage mode and changes its title.
  ASSERT_TRUE(Driver::tapBarButtonItem(manage));
  EXPECT_TRUE(list->isManaging());
  EXPECT_EQ(manage->title, "完成");
  EXPECT_FALSE(root->toolbarHidden());
  EXPECT_FALSE(list->delBtn->enabled);

  ASSERT_TRUE(tapRow(*list, 0));  // three.txt
  ASSERT_TRUE(Driver::tapBarButtonItem(list->delBtn));
  // Deleting asks first; confirming removes the cache file and the row, empties the selection and
  // stays in manage mode.
  ASSERT_TRUE(Driver::pressAlertButton("删除"));
  EXPECT_FALSE(fs::exists(files[2]->fileCachePath().value_or("")));
  EXPECT_TRUE(fs::exists(files[0]->fileCachePath().value_or("")));
  ASSERT_EQ(list->listData.size(), 2u);
  EXPECT_EQ(list->listData[0]->fileName, "two.txt");
  EXPECT_TRUE(list->isManaging());
  EXPECT_FALSE(list->delBtn->enabled);
  EXPECT_TRUE(list->selectData.empty());

  ASSERT_TRUE(Driver::tapBarButtonItem(list->selectAllBtn));
  ASSERT_TRUE(Driver::tapBarButtonItem(list->delBtn));
  ASSERT_TRUE(Driver::pressAlertButton("取消"));  // nothing happens
  // The database still holds both files after the cancelled alert.
  EXPECT_EQ(WIFITransferDB().wifiHistoryList().size(), 2u);
  ASSERT_TRUE(Driver::tapBarButtonItem(list->delBtn));
  ASSERT_TRUE(Driver::pressAlertButton("删除"));
  // Deleting the last rows ends manage mode: editing stops, the manage button goes, the toolbar
  // hides and the table is empty.
  EXPECT_TRUE(WIFITransferDB().wifiHistoryList().empty());
  EXPECT_TRUE(list->listData.empty());
  for (const auto& file : files) EXPECT_FALSE(fs::exists(file->fileCachePath().value_or("")));
  EXPECT_FALSE(list->isManaging());
  EXPECT_FALSE(list->isSelectedAll());
  EXPECT_FALSE(list->tableView()->isEditing());
  EXPECT_EQ(list->navigationItem()->rightBarButtonItem, nullptr);
  EXPECT_TRUE(root->toolbarHidden());
  EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 0);

  // clearBusy has run once by the time the popped list is released and pending work has run.
  root->popViewControllerAnimated(false);
  list.reset();
  runPendingWork();
  EXPECT_EQ(*busyCleared, 1);
}

TEST_F(WIFIHistoryViewControllerTest, OpensKeptFilesAsLocalFilesInTheViewerOfTheirKind) {
  std::vector<std::shared_ptr<WIFIFile>> files =
      keep({"first.png", "notes.txt", "second.jpg"});  // listed second.jpg, notes.txt, first.png
  std::shared_ptr<WIFIHistoryViewController> list = showList();

  // Row 2 is first.png: the photo viewer opens on it with only the list's two images, newest
  // first, and the text file left out.
  ASSERT_TRUE(tapRow(*list, 2));
  auto photos = std::dynamic_pointer_cast<PhotoViewController>(root->topViewController());
  ASSERT_NE(photos, nullptr);
  EXPECT_TRUE(photos->showDirectly);
  ASSERT_EQ(photos->fileListData.size(), 2u);
  EXPECT_EQ(photos->fileListData[0]->fileName, "second.jpg");
  EXPECT_EQ(photos->fileListData[1]->fileName, "first.png");
  // The viewer's file is the kept file itself, matched by its cache path.
  EXPECT_EQ(photos->file->fileCachePath(), files[0]->fileCachePath());
  root->popViewControllerAnimated(false);

  // Row 1 is the text file, opened in the reader with a SHA-1 that matches its cache file.
  ASSERT_TRUE(tapRow(*list, 1));
  auto reader = std::dynamic_pointer_cast<ReaderTextViewController>(root->topViewController());
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(reader->showDirectly);
  EXPECT_EQ(reader->file->fileCachePath(), files[1]->fileCachePath());
  EXPECT_EQ(reader->file->fileSHA1,
            Hash::fileSHA1HashCreateWithPath(files[1]->fileCachePath().value_or(""), 0));
}

TEST_F(WIFIHistoryViewControllerTest, PeerCellShowsTheModelsIconAndItsPressedBar) {
  // Model names are matched without regard to case; anything else, the empty name included, gets
  // the generic icon.
  const std::pair<std::string, std::string> icons[] = {
      {"iPad", "device_ipad.png"},        {"IPHONE", "device_iphone.png"},
      {"Android", "device_android.png"},  {"windows", "device_windows.png"},
      {"iPod touch", "device_other.png"}, {"", "device_other.png"},
  };
  WIFITableViewCell cell(UITableViewCellStyleSubtitle, "Cell");
  for (const auto& [model, icon] : icons) {
    cell.setModelName(model);
    ASSERT_NE(cell.iconView->image, nullptr) << model;
    EXPECT_EQ(cell.iconView->image->name, icon) << model;
  }
  cell.setFriendlyName("Anna's iPad");
  cell.setIpaddress("10.0.0.7");
  EXPECT_EQ(cell.nameLabel->text, "Anna's iPad");
  EXPECT_EQ(cell.addressLabel->text, "10.0.0.7");
  // The cell shows its pressed state with two backgrounds of its own instead of a system selection
  // style.
  EXPECT_EQ(cell.selectionStyle, UITableViewCellSelectionStyleNone);
  // Highlighting swaps which of the two backgrounds is hidden, and clearing it swaps them back.
  cell.setHighlighted(true, false);
  EXPECT_TRUE(cell.isHighlighted());
  EXPECT_FALSE(cell.pressedBackground->hidden);
  EXPECT_TRUE(cell.normalBackground->hidden);
  cell.setHighlighted(false, false);
  EXPECT_TRUE(cell.pressedBackground->hidden);
  EXPECT_FALSE(cell.normalBackground->hidden);
}

}  // namespace
}  // namespace lumra::test
