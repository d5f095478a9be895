/*
 * Tests the upload task list screen and its source menu against the shared upload manager, the
 * in-process devservice and the virtual clock that UploadScreenTest sets up. Most tests load
 * stored tasks with loadTasks(), which holds the queue back and sets statuses in memory. They then
 * read cells, action sheets and alerts through the driver, or release the queue and wait with
 * runQueue() before asking the server which files arrived. UploadSelectionView is tested on its
 * own at the end, with delegates that either record or ignore its button calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/MainViewController.h"
#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UITableViewCell.h"
#include "tests/upload/UploadScreenTestSupport.h"
#include "upload/StatusViewCell.h"
#include "upload/UploadSelectionView.h"

namespace lumra {
namespace {

using test::runPendingWork;
using test::runUntil;

// Helpers for reading a row's status view, the sheet a tap opens and the state of the bar buttons.
class UploadTaskListTest : public test::UploadScreenTest {
 protected:
  // The status view is the cell's accessory view. The result is null when the row has no cell, for
  // example when it is scrolled out, or when the accessory is of another type.
  std::shared_ptr<StatusViewCell> statusOf(long row) {
    auto cell = table()->cellForRowAtIndexPath({0, row});
    return cell ? std::dynamic_pointer_cast<StatusViewCell>(cell->accessoryView) : nullptr;
  }
  // Returns the newest visible sheet after selecting the row. It returns null when selection fails
  // or no sheet appeared, which lets tests show that a status opens no menu.
  std::shared_ptr<UIActionSheet> sheetAfterTapping(long row) {
    if (!Driver::selectRow(table(), {0, row})) return nullptr;
    auto sheets = UIActionSheet::visibleActionSheets();
    return sheets.empty() ? nullptr : sheets.back();
  }
  // Titles in button-index order, including the cancel button.
  static std::vector<std::string> buttons(const UIActionSheet& sheet) {
    std::vector<std::string> titles;
    for (long i = 0; i < sheet.numberOfButtons(); ++i)
      titles.push_back(sheet.buttonTitleAtIndex(i));
    return titles;
  }
  // Both bar buttons are checked together, so this and barButtonsDisabled() are not negations of
  // each other: a mixed state makes both false.
  bool barButtonsEnabled() {
    return screen->navigationItem()->leftBarButtonItem->enabled &&
           screen->navigationItem()->rightBarButtonItem->enabled;
  }
  bool barButtonsDisabled() {
    return !screen->navigationItem()->leftBarButtonItem->enabled &&
           !screen->navigationItem()->rightBarButtonItem->enabled;
  }
};

TEST_F(UploadTaskListTest, EachStatusShowsItsPictureStateAndSize) {
  showScreen();
  // One task for each status; the rows follow the order they are loaded in.
  auto tasks = loadTasks({{"wait.txt", UploadStatusWaiting},
                          {"prep.txt", UploadStatusPreparing},
                          {"run.txt", UploadStatusUploading},
                          {"done.txt", UploadStatusSucceeded},
                          {"fail.txt", UploadStatusFailed},
                          {"gone.txt", UploadStatusCancelled}});
  ASSERT_EQ(tasks.size(), 6u);
  struct Row {
    std::shared_ptr<UIImage> image;
    std::string bottom;
    bool sized;
  };
  // Succeeded rows show no size. The cancelled row shows the plain icon and an empty status text.
  const std::vector<Row> expected = {
      {tasks[0]->waitingIcon(), "等待上传", true}, {tasks[1]->runIcon(), "准备上传", true},
      {tasks[2]->runIcon(), "正在上传", true},     {tasks[3]->successIcon(), "上传成功", false},
      {tasks[4]->failIcon(), "上传失败", true},    {tasks[5]->icon(), "", true},
  };
  for (long row = 0; row < 6; ++row) {
    SCOPED_TRACE(tasks[row]->fileName);
    auto cell = table()->cellForRowAtIndexPath({0, row});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text, tasks[row]->fileName);
    EXPECT_EQ(cell->textLabel()->lineBreakMode, UILineBreakModeMiddleTruncation);
    // Every row shows the same time text. The fixture sets the default time zone to UTC, so the
    // text does not depend on the machine running the test.
    EXPECT_EQ(cell->detailTextLabel()->text, "2023-11-14 22:13:20");
    EXPECT_EQ(cell->imageView()->image, expected[row].image);
    EXPECT_EQ(statusOf(row)->bottomLabel->text, expected[row].bottom);
    EXPECT_EQ(statusOf(row)->topLabel->text,
              expected[row].sized ? Static::convertFileSize(tasks[row]->fileLength()) : "");
    // uploadInProgress maps each task's uploadId to its row's index path.
    EXPECT_EQ(screen->uploadInProgress.at(tasks[row]->uploadId), (NSIndexPath{0, row}));
  }
}

TEST_F(UploadTaskListTest, ATaskOfNoKnownLengthShowsNoSize) {
  showScreen();
  auto tasks = loadTasks({{"empty.txt", UploadStatusFailed}});
  // With the file gone and the length set to zero, the size label is empty while the status text
  // still shows.
  std::filesystem::remove(*tasks[0]->filePath());
  tasks[0]->setFileLength(0);
  screen->reload();
  EXPECT_EQ(statusOf(0)->topLabel->text, "");
  EXPECT_EQ(statusOf(0)->bottomLabel->text, "上传失败");
}

TEST_F(UploadTaskListTest, ProgressShowsOneDecimalBelowAHundred) {
  // Below 100 the value is rounded to one decimal, so 99.96 still prints "100.0%". From 100 on, no
  // decimal is shown, and 100.4 prints "100%".
  const std::vector<std::pair<double, std::string>> cases = {{0, "0.0%"},      {42.26, "42.3%"},
                                                             {99.94, "99.9%"}, {99.96, "100.0%"},
                                                             {100, "100%"},    {100.4, "100%"}};
  for (const auto& [percent, text] : cases) {
    EXPECT_EQ(UploadTaskListViewController::progressText(percent), text) << percent;
  }
}

TEST_F(UploadTaskListTest, AProgressReportChangesOnlyTheVisibleRowsLabel) {
  showScreen();
  auto tasks = loadTasks({{"a.bin", UploadStatusUploading}, {"b.bin", UploadStatusUploading}});
  // A report carries the uploadId and a percentage under "step"; 42.26 is formatted as
  // progressText() does.
  screen->updateProgress({{"uploadId", Value(tasks[1]->uploadId.load())}, {"step", Value(42.26)}});
  EXPECT_EQ(statusOf(1)->bottomLabel->text, "42.3%");
  EXPECT_EQ(statusOf(0)->bottomLabel->text, "正在上传");
  // Reports that are not numbers, or for a task without a row, are dropped.
  screen->updateProgress({{"uploadId", Value(tasks[0]->uploadId.load())}, {"step", Value("50")}});
  // An uploadId given as text does not match any row.
  screen->updateProgress({{"uploadId", Value("1")}, {"step", Value(50.0)}});
  // No task has id 999, so there is no row to update.
  screen->updateProgress({{"uploadId", Value(std::uint64_t{999})}, {"step", Value(50.0)}});
  EXPECT_EQ(statusOf(0)->bottomLabel->text, "正在上传");
  // A row scrolled out of view has no cell to change.
  std::vector<std::pair<std::string, std::int32_t>> many;
  for (int i = 0; i < 12; ++i) many.push_back({"n" + std::to_string(i), UploadStatusUploading});
  // Twelve more tasks make 14 rows, which puts row 13 below the visible part of the table.
  loadTasks(many);
  auto list = manager->uploadList();
  ASSERT_FALSE(table()->cellForRowAtIndexPath({0, 13}));
  screen->updateProgress({{"uploadId", Value(list[13]->uploadId.load())}, {"step", Value(7.0)}});
  table()->scrollToRowAtIndexPath({0, 13}, UITableViewScrollPositionBottom, false);
  // The cell made after scrolling does not carry the report that arrived while the row had no
  // cell.
  EXPECT_NE(statusOf(13)->bottomLabel->text, "7.0%");
}

TEST_F(UploadTaskListTest, AnEmptyQueueShowsTheSourceMenuAndTheFirstTaskBringsBackTheList) {
  showScreen();
  // An empty queue shows the source menu in place of rows: no scrolling, no separators, and both
  // bar buttons off.
  EXPECT_TRUE(Driver::findViewWithText("照片上传"));
  EXPECT_FALSE(table()->scrollEnabled);
  EXPECT_EQ(table()->contentOffset().y, 0);
  EXPECT_EQ(table()->separatorStyle, 0);
  EXPECT_TRUE(barButtonsDisabled());

  // The inbox file is passed as a file URL string, with folder 0 and a clear-dir task for it.
  screen->uploadFromExternalAppWithURL(
      NSURL::fileURLWithPath(inboxFile("report.pdf", std::string(3000, 'r')))->absoluteString(), 0,
      Static::taskOfClearDirsCache({"0"}));
  EXPECT_EQ(screen->hud->labelText(), "正在添加上传项目");
  ASSERT_TRUE(runUntil([&] { return screen->hud && screen->hud->labelText() == "添加完成"; }));
  EXPECT_FALSE(Driver::findViewWithText("照片上传"));
  EXPECT_TRUE(table()->scrollEnabled);
  EXPECT_EQ(table()->separatorStyle, 1);
  EXPECT_TRUE(barButtonsEnabled());
  // "添加完成" stays for one second.
  clock_.advance(0.9);
  runPendingWork();
  EXPECT_TRUE(screen->hud);
  clock_.advance(0.2);
  runPendingWork();
  // Then it fades out.
  clock_.advance(MBProgressHUD::kAnimationDuration);
  ASSERT_TRUE(runUntil([&] { return !screen->hud; }));
  ASSERT_TRUE(runQueue());
  EXPECT_EQ(statusOf(0)->bottomLabel->text, "上传成功");
  EXPECT_EQ(serverFileNames(), std::vector<std::string>{"report.pdf"});
}

TEST_F(UploadTaskListTest, RowMenusByStatusAndTheirActions) {
  showScreen();
  auto tasks = loadTasks({{"wait.txt", UploadStatusWaiting},
                          {"done.txt", UploadStatusSucceeded},
                          {"fail.txt", UploadStatusFailed},
                          {"gone.txt", UploadStatusCancelled}});
  struct Menu {
    long row;
    long tag;
    std::vector<std::string> buttons;
  };
  // Per status: the sheet's tag and buttons. In each of these menus the first button is the
  // destructive one, and the row's selection is cleared once the sheet opens.
  for (const Menu& menu : std::vector<Menu>{{0, 99990, {"取消上传", "取消"}},
                                            {1, 99991, {"清除已完成的上传任务", "取消"}},
                                            {2, 99992, {"取消上传", "重新上传", "取消"}}}) {
    auto sheet = sheetAfterTapping(menu.row);
    ASSERT_TRUE(sheet) << menu.row;
    EXPECT_EQ(sheet->tag, menu.tag);
    EXPECT_EQ(sheet->title, "");
    EXPECT_EQ(buttons(*sheet), menu.buttons);
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_TRUE(table()->indexPathsForSelectedRows().empty());
    ASSERT_TRUE(Driver::pressAlertButton("取消"));
    runPendingWork();
  }
  // The last menu opened was row 2's, and pressing "取消" did not drop the task that menu
  // remembered.
  EXPECT_EQ(screen->waitingCancelUploadTask, tasks[2]);
  // A status outside the table opens nothing.
  EXPECT_FALSE(sheetAfterTapping(3));

  // "取消上传" of a failed task takes it away; "清除已完成的上传任务" drops the finished one.
  ASSERT_TRUE(sheetAfterTapping(2));
  ASSERT_TRUE(Driver::pressAlertButton("取消上传"));
  runPendingWork();
  // Four tasks before, three after.
  EXPECT_EQ(manager->uploadList().size(), 3u);
  ASSERT_TRUE(sheetAfterTapping(1));
  ASSERT_TRUE(Driver::pressAlertButton("清除已完成的上传任务"));
  runPendingWork();
  std::vector<std::string> left;
  for (const auto& task : manager->uploadList()) left.push_back(task->fileName);
  // Only the waiting and the cancelled tasks are left.
  EXPECT_EQ(left, (std::vector<std::string>{"wait.txt", "gone.txt"}));

  // "操作" -> "全部取消" empties the queue, and the source menu comes back.
  ASSERT_TRUE(Driver::tapText("操作"));
  // The "操作" bar button opens its own sheet, the newest visible one.
  auto sheet = UIActionSheet::visibleActionSheets().back();
  EXPECT_EQ(sheet->tag, 99994);
  EXPECT_EQ(buttons(*sheet), (std::vector<std::string>{"全部取消", "刷新", "取消"}));
  ASSERT_TRUE(Driver::pressAlertButton("全部取消"));
  runPendingWork();
  EXPECT_TRUE(manager->uploadList().empty());
  // The source menu is back, found by its camera label.
  EXPECT_TRUE(Driver::findViewWithText("云相机"));
}

TEST_F(UploadTaskListTest, AFailedTaskIsQueuedAgainFromItsMenu) {
  showScreen();
  loadTasks({{"again.txt", UploadStatusFailed}});
  // The queue is released first so that the re-queued task can run while runQueue() waits.
  manager->queue().setSuspended(false);
  ASSERT_TRUE(sheetAfterTapping(0));
  ASSERT_TRUE(Driver::pressAlertButton("重新上传"));
  ASSERT_TRUE(runQueue());
  EXPECT_EQ(statusOf(0)->bottomLabel->text, "上传成功");
  EXPECT_EQ(serverFileNames(), std::vector<std::string>{"again.txt"});
}

TEST_F(UploadTaskListTest, TheAddButtonOffersTheSourcesAndAHeadlessDeviceHasNoCamera) {
  showScreen();
  loadTasks({{"a.txt", UploadStatusWaiting}});
  ASSERT_TRUE(screen->navigationItem()->rightBarButtonItem->sendAction());
  auto sheet = UIActionSheet::visibleActionSheets().back();
  EXPECT_EQ(sheet->tag, 99993);
  EXPECT_EQ(buttons(*sheet), (std::vector<std::string>{"云相机", "照片上传", "视频上传", "取消"}));
  // -1: this sheet has no destructive button.
  EXPECT_EQ(sheet->destructiveButtonIndex(), -1);
  // The test device has no camera, so this choice shows an alert and logs the usage event with
  // "-".
  ASSERT_TRUE(Driver::pressAlertButton("云相机"));
  runPendingWork();
  auto alerts = UIAlertView::visibleAlertViews();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title, "");
  EXPECT_EQ(alerts[0]->message, "您的设备不支持摄像功能");
  EXPECT_EQ(usage->events(), std::vector<std::string>{"upload_camera=-"});
}

TEST_F(UploadTaskListTest, TheDurationEventComesOncePerAppearance) {
  // A screen that never appeared records nothing when it goes.
  screen->viewDidDisappear(false);
  showScreen();
  // While the screen is shown the idle timer is disabled; pushing another controller over it
  // enables it again.
  EXPECT_TRUE(UIApplication::sharedApplication().idleTimerDisabled);
  clock_.advance(2.5);
  stack->pushViewController(std::make_shared<UIViewController>(), false);
  runPendingWork();
  EXPECT_FALSE(UIApplication::sharedApplication().idleTimerDisabled);
  // The push already made the screen disappear, so this second call adds no event: only one, for
  // 2.5 s.
  screen->viewDidDisappear(false);
  EXPECT_EQ(usage->events(), std::vector<std::string>{"upload_view_duration=2.500000"});
}

TEST_F(UploadTaskListTest, ForgettingTheFolderGoesBackToTheRoot) {
  showScreen();
  screen->dirID = 42;
  screen->selectedDirName = "Trips";
  screen->selectedParentDirId = 7;
  screen->folderSelectionViewControllers = {std::make_shared<UIViewController>()};
  // The clear-dir task lists the current folder and then its parent, both as strings.
  EXPECT_EQ(screen->clearDirTask(), "{\"task_name\":\"clear_dir\",\"dir_id\":[\"42\",\"7\"]}");
  // Clearing through ShellServices resets the screen to the root folder, with its name, parent 0
  // and no folder screens.
  ShellServices::shared().clearFolderSelectionViewControllers();
  EXPECT_EQ(screen->dirID, 0u);
  EXPECT_EQ(screen->selectedDirName, "我的Lumra");
  EXPECT_EQ(screen->selectedParentDirId, 0u);
  EXPECT_TRUE(screen->folderSelectionViewControllers.empty());
}

TEST_F(UploadTaskListTest, TheFolderViewCallsToggleAndHideABarOnlyWhenThereIsOne) {
  // With no toolbar these calls only have to return. With one, each show flips it (hidden, then
  // shown), while hide always leaves it hidden.
  screen->showFolderView();
  screen->hideFolderView();
  screen->toolbar = std::make_shared<UIToolbar>();
  screen->showFolderView();
  EXPECT_TRUE(screen->toolbar->hidden);
  screen->showFolderView();
  EXPECT_FALSE(screen->toolbar->hidden);
  screen->hideFolderView();
  screen->hideFolderView();
  EXPECT_TRUE(screen->toolbar->hidden);
}

TEST_F(UploadTaskListTest, AWiFiFileIsCopiedIntoTheQueue) {
  showScreen();
  std::string path = Static::documentsPath() + "/wifi/notes.txt";
  writeFile(path, "notes over wifi");
  ShellServices::shared().uploadFromWIFITransferWithFilePath(path, 0,
                                                             Static::taskOfClearDirsCache({"0"}));
  ASSERT_TRUE(runUntil([&] { return screen->hud && screen->hud->labelText() == "添加完成"; }));
  ASSERT_TRUE(runQueue());
  EXPECT_EQ(serverFileNames(), std::vector<std::string>{"notes.txt"});
  // The transfer copies the file into the queue, so the source stays in place.
  EXPECT_TRUE(std::filesystem::exists(path));
}

// Photos picked from the library go up under their own names; the adding panel counts each.
TEST_F(UploadTaskListTest, PickedPhotosGoUpUnderTheirOwnNames) {
  showScreen();
  const std::vector<std::string> names = {"IMG_0021.JPG", "IMG_0022.JPG"};
  for (const std::string& name : names) {
    // The photos are written into the saved-photos album of the asset library's folder, so
    // assetsInAlbum() finds them.
    writeFile(ALAssetsLibrary::libraryRoot() + "/" + ALAssetsGroupSavedPhotosName + "/" + name,
              std::string(2000, 'p'));
  }
  std::vector<Value::Dictionary> picks;
  for (const auto& asset : ALAssetsLibrary::assetsInAlbum(ALAssetsGroupSavedPhotosName)) {
    // Each pick names its asset by reference URL, with the target folder and the clear-dir task.
    picks.push_back({{UIImagePickerControllerReferenceURL, Value(asset->url().absoluteString())},
                     {"dirID", Value(std::uint64_t{0})},
                     {"task", Value(Static::taskOfClearDirsCache({"0"}))}});
  }
  ASSERT_EQ(picks.size(), names.size());
  screen->pushToUpload(picks);
  ASSERT_TRUE(runUntil([&] { return screen->hud && screen->hud->labelText() == "添加完成"; }));
  ASSERT_TRUE(runQueue());
  // The adding HUD shows one count per picked item.
  EXPECT_EQ(screen->addTexts,
            (std::vector<std::string>{"正在添加上传项目\n(1/2)", "正在添加上传项目\n(2/2)"}));
  std::vector<std::string> uploaded = serverFileNames();
  // Sorted, because the test does not fix the order in which the uploads finish.
  std::sort(uploaded.begin(), uploaded.end());
  EXPECT_EQ(uploaded, names);
}

// The upload tab in the tab shell, empty and with rows.
TEST_F(UploadTaskListTest, TheUploadTabDumps) {
  // The full tab shell under a navigation controller with a hidden bar; the upload tab is tab 2.
  auto shell = std::make_shared<MainViewController>();
  auto root = std::make_shared<UINavigationController>(shell);
  root->setNavigationBarHidden(true, false);
  AppDelegate::sharedAppDelegate().mainViewController = shell;
  ShellServices::shared().navigationController = root;
  showInWindow(root, UIScreen::mainScreen()->bounds());
  ASSERT_TRUE(Driver::switchTab(2));
  runPendingWork();
  // With no tasks, the three source buttons sit inside the table, stacked by their background
  // heights.
  const char* empty = R"dump(
== key window ==
UIWindow (0,0,320,480)
  UIView (0,20,320,460)
    UIView (0,0,320,460)
      UIView (0,0,320,411)
        UIView (0,0,320,411)
          UITableView (0,44,320,367)
            UploadSelectionView (0,0,320,460)
              UIButton (20,45,280,80) [background=upload_up.png]
                UIImageView (27,17,56,46) [image=upload_camera.png]
                UILabel (98,17,320,25) "云相机"
                UILabel (98,44,320,25) "拍照上传, 不占设备空间"
              UIButton (20,125,280,76) [background=upload_middle.png]
                UIImageView (27,17,56,46) [image=upload_image.png]
                UILabel (98,17,320,25) "照片上传"
                UILabel (98,44,320,25) "选择已有照片上传到云端"
              UIButton (20,201,280,84) [background=upload_down.png]
                UIImageView (27,17,56,46) [image=upload_video.png]
                UILabel (98,17,320,25) "视频上传"
                UILabel (98,44,320,25) "选择已有视频上传到云端"
          UINavigationBar (0,0,320,44) "操作" "上传"
          UIToolbar (0,367,320,44) [hidden]
      UITabBar (0,411,320,49) "我的Lumra" "Favorites" "上传" "热门分享" "More"
    UINavigationBar (0,0,320,44) [hidden]
    UIToolbar (0,416,320,44) [hidden]
)dump";
  EXPECT_EQ("\n" + Driver::dump(), empty);
  // Two rows: the succeeded one has no size, and the failed one shows its file's size.
  loadTasks({{"holiday.jpg", UploadStatusSucceeded}, {"notes.txt", UploadStatusFailed}});
  const char* rows = R"dump(
== key window ==
UIWindow (0,0,320,480)
  UIView (0,20,320,460)
    UIView (0,0,320,460)
      UIView (0,0,320,411)
        UIView (0,0,320,411)
          UITableView (0,44,320,367)
            UITableViewCell (0,0,320,55) [reuse=Cell]
              UIView (0,0,320,55)
                UIImageView (10,11.5,32,32) [image=image.png+synced.png]
                UILabel (52,2,188,25.5) "holiday.jpg"
                UILabel (52,27.5,188,25.5) "2023-11-14 22:13:20"
              StatusViewCell (250,2.5,60,50)
                UILabel (0,9,60,16)
                UILabel (0,27,60,16) "上传成功"
            UITableViewCell (0,55,320,55) [reuse=Cell]
              UIView (0,0,320,55)
                UIImageView (10,11.5,32,32) [image=txt.png+outofdate.png]
                UILabel (52,2,188,25.5) "notes.txt"
                UILabel (52,27.5,188,25.5) "2023-11-14 22:13:20"
              StatusViewCell (250,2.5,60,50)
                UILabel (0,9,60,16) "1.47 KB"
                UILabel (0,27,60,16) "上传失败"
          UINavigationBar (0,0,320,44) "操作" "上传"
          UIToolbar (0,367,320,44) [hidden]
      UITabBar (0,411,320,49) "我的Lumra" "Favorites" "上传" "热门分享" "More"
    UINavigationBar (0,0,320,44) [hidden]
    UIToolbar (0,416,320,44) [hidden]
)dump";
  EXPECT_EQ("\n" + Driver::dump(), rows);
  // Cleared so that the shell does not outlive the test through the app delegate.
  AppDelegate::sharedAppDelegate().mainViewController.reset();
}

// The source menu on its own.
class UploadSelectionViewTest : public test::UIKitTest {};

// Records each choice in the order it was called.
struct MenuChoices : UploadSelectionViewDelegate {
  bool uploadOpenCamera() override {
    calls.push_back("camera");
    return true;
  }
  bool uploadImage() override {
    calls.push_back("image");
    return true;
  }
  bool uploadVideo() override {
    calls.push_back("video");
    return true;
  }
  std::vector<std::string> calls;
};

// Answers none of the choices.
struct DeafDelegate : UploadSelectionViewDelegate {};

TEST_F(UploadSelectionViewTest, ButtonsStackByTheirBackgroundHeights) {
  test::TempSandbox sandbox;
  UploadSelectionView view(CGRectMake(0, 0, 320, 367));
  // The first button starts at y 45, and each following button sits below the previous one at its
  // own background's height.
  CGFloat y = 45;
  for (const auto& [button, background] :
       std::vector<std::pair<std::shared_ptr<UIButton>, std::string>>{
           {view.cameraButton, "upload_up.png"},
           {view.imageButton, "upload_middle.png"},
           {view.videoButton, "upload_down.png"}}) {
    auto image = UIImage::imageNamed(background);
    ASSERT_TRUE(image);
    EXPECT_EQ(button->frame(), CGRectMake(20, y, 280, image->size.height)) << background;
    auto stretched = button->backgroundImageForState(UIControlStateNormal);
    // Backgrounds stretch horizontally from a cap at half the image width, with no top cap.
    EXPECT_EQ(stretched->leftCapWidth, static_cast<long>(image->size.width / 2));
    EXPECT_EQ(stretched->topCapHeight, 0);
    y += image->size.height;
  }
  // The three backgrounds differ in height, so the stacking shows.
  EXPECT_NE(view.cameraButton->frame().size.height, view.imageButton->frame().size.height);
  EXPECT_NE(view.imageButton->frame().size.height, view.videoButton->frame().size.height);
}

TEST_F(UploadSelectionViewTest, EachButtonCallsItsChoiceOnlyOnADelegateThatAnswers) {
  test::TempSandbox sandbox;
  UploadSelectionView view(CGRectMake(0, 0, 320, 367));
  auto tapAll = [&] {
    for (auto button : {view.cameraButton, view.imageButton, view.videoButton}) {
      button->sendActionsForControlEvents(UIControlEventTouchUpInside);
    }
  };
  // With no delegate, and then with one that implements nothing, the taps must have no effect;
  // only the recording delegate's calls appear.
  tapAll();
  DeafDelegate deaf;
  view.delegate = &deaf;
  tapAll();
  MenuChoices choices;
  view.delegate = &choices;
  tapAll();
  EXPECT_EQ(choices.calls, (std::vector<std::string>{"camera", "image", "video"}));
}

}  // namespace
}  // namespace lumra
