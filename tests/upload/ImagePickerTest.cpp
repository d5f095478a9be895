/*
 * Drives the photo and video picker used by the upload screen: the album list, the four-across
 * asset grid, the folder bar with its chooser, and the hand-off of the marked assets. makeLibrary
 * builds a sandbox library from real files whose modification times go up one minute per file.
 * openPicker shows the upload screen, opens the picker and settles the virtual clock. picker(),
 * albums() and grid() then reach the presented container, the first controller on its stack and
 * the top one. Tests mark thumbnails through mark(), tap Done or Cancel, and check the delegate's
 * hand-off (via PickerRecorder), the uploads on the server, the usage log, and frames or whole
 * screen dumps.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/FolderSelectionViewController.h"
#include "core/DetailViewController.h"
#include "core/File.h"
#include "foundation/SBJsonParser.h"
#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/CoreGraphics/CGContext.h"
#include "platform/CoreGraphics/CGImageDestination.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UITableViewCell.h"
#include "tests/support/ScreenDumpCheck.h"
#include "tests/upload/UploadScreenTestSupport.h"
#include "upload/ImagePicker/ELCAlbumPickerController.h"
#include "upload/ImagePicker/ELCAsset.h"
#include "upload/ImagePicker/ELCAssetCell.h"
#include "upload/ImagePicker/ELCAssetTablePicker.h"
#include "upload/ImagePicker/ELCImagePickerController.h"
#include "upload/ImagePicker/FolderSelectToolBar.h"

namespace lumra {
namespace {

using test::runPendingWork;
using test::runUntil;

// Tells what the picker sent it.
struct PickerRecorder : ELCImagePickerControllerDelegate {
  // Keeps each hand-off's list of info dictionaries, one list per Done.
  bool elcImagePickerController(ELCImagePickerController&,
                                const std::vector<Value::Dictionary>& info) override {
    picked.push_back(info);
    return true;
  }
  // Counts cancels only; it does not dismiss anything, so the picker stays presented when this is
  // the delegate.
  bool elcImagePickerControllerDidCancel(ELCImagePickerController&) override {
    ++cancels;
    return true;
  }
  std::vector<std::vector<Value::Dictionary>> picked;
  int cancels = 0;
};

class ImagePickerTest : public test::UploadScreenTest {
 protected:
  // A photo library in the sandbox: albums of small JPEGs (and movies by extension), each file
  // dated one minute after the one before, in the order given.
  void makeLibrary(const std::vector<std::pair<std::string, std::vector<std::string>>>& albums) {
    std::filesystem::create_directories(ALAssetsLibrary::libraryRoot());
    // One counter runs across all albums, so file times rise through the whole library in the
    // order given.
    long minute = 0;
    for (const auto& [album, files] : albums) {
      std::string folder = ALAssetsLibrary::libraryRoot() + "/" + album;
      std::filesystem::create_directories(folder);
      for (const std::string& name : files) {
        std::string path = folder + "/" + name;
        // Takes the text after the last dot; a name with no dot gives npos + 1 = 0, so the whole
        // name counts as the extension and the file is written as a movie.
        std::string ext = name.substr(name.rfind('.') + 1);
        if (ext == "jpg" || ext == "JPG") {
          writeFile(path, jpeg(static_cast<int>(minute)));
        } else {
          writeFile(path, "movie " + name);
        }
        // Sets the access and modification times to the same value: the base plus 60 seconds per
        // earlier file, e.g. the third file overall gets the base plus 120.
        struct timespec times[2] = {{1'600'000'000 + minute * 60, 0},
                                    {1'600'000'000 + minute * 60, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        ++minute;
      }
    }
  }
  // Makes a 24 x 16 JPEG filled with one colour taken from the seed mod 7, 5 and 3, e.g. seed 4
  // gives (4/7, 4/5, 1/3), so neighbouring files differ.
  static std::string jpeg(int seed) {
    auto context = CGContext::createBitmap(24, 16, 1, true);
    context->setRGBFillColor((seed % 7) / 7.0, (seed % 5) / 5.0, (seed % 3) / 3.0, 1);
    context->fillRect(CGRectMake(0, 0, 24, 16));
    std::optional<Data> data = CGImageDestination::JPEGData(*context->createImage(), 0.8);
    return std::string(data->begin(), data->end());
  }
  // Zero-pads indexes below 10: names("p", 3) gives p00.jpg, p01.jpg, p02.jpg, and index 10 gives
  // p10.jpg.
  static std::vector<std::string> names(const std::string& prefix, int count,
                                        const std::string& ext = "jpg") {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      out.push_back(prefix + (i < 10 ? "0" : "") + std::to_string(i) + "." + ext);
    }
    return out;
  }
  // Lets pending work and transitions end.
  void settle() {
    // Runs queued work, moves the virtual clock half a second so timed transitions end, then runs
    // the work those transitions queued.
    runPendingWork();
    clock_.advance(0.5);
    runPendingWork();
  }
  // Opens the picker from the upload list (photos or videos) and waits for its albums.
  std::shared_ptr<ELCImagePickerController> openPicker(bool videos = false) {
    // Returns nullptr if nothing of the picker's type ends up presented.
    showScreen();
    screen->openAlbum(videos);
    settle();
    return picker();
  }
  std::shared_ptr<ELCImagePickerController> picker() {
    return std::dynamic_pointer_cast<ELCImagePickerController>(stack->presentedViewController());
  }
  std::shared_ptr<ELCAlbumPickerController> albums() {
    auto shown = picker();
    // The album list is the bottom of the picker's stack and the grid is its top; while only the
    // list is shown, grid() gets null from the cast.
    return shown ? std::dynamic_pointer_cast<ELCAlbumPickerController>(
                       shown->viewControllers().front())
                 : nullptr;
  }
  std::shared_ptr<ELCAssetTablePicker> grid() {
    auto shown = picker();
    return shown ? std::dynamic_pointer_cast<ELCAssetTablePicker>(shown->topViewController())
                 : nullptr;
  }
  std::vector<std::string> albumRows() {
    std::vector<std::string> rows;
    auto table = albums()->tableView;
    // Rows whose cell is not on screen are kept as "(not visible)", so the result still has one
    // entry per row.
    for (long row = 0; row < table->numberOfRowsInSection(0); ++row) {
      auto cell = table->cellForRowAtIndexPath({0, row});
      rows.push_back(cell ? cell->textLabel()->text : "(not visible)");
    }
    return rows;
  }
  std::shared_ptr<ELCAssetTablePicker> openAlbumRow(long row) {
    // Returns nullptr if the row could not be selected.
    if (!Driver::selectRow(albums()->tableView, {0, row})) return nullptr;
    settle();
    return grid();
  }
  // Marks the assets at `indexes` of the grid as a user would: each row is scrolled into view
  // and the thumbnail tapped.
  bool mark(ELCAssetTablePicker& shown, const std::vector<std::size_t>& indexes) {
    for (std::size_t index : indexes) {
      // Four thumbnails fill a grid row, so the row is index / 4 (index 38 is row 9). The row is
      // scrolled in first because thumbnails exist only for rows that have been shown.
      shown.tableView->scrollToRowAtIndexPath({0, static_cast<long>(index / 4)},
                                              UITableViewScrollPositionMiddle, false);
      // Stops at the first index with no thumbnail or a failed tap.
      if (!shown.elcAssets[index] || !Driver::tap(shown.elcAssets[index])) return false;
    }
    return true;
  }
  static std::string buttonTitle(const std::shared_ptr<UIButton>& button) {
    // "(none)" tells a missing button apart from one with an empty title.
    return button ? button->titleForState(UIControlStateNormal).value_or("") : "(none)";
  }
  // Whether the usage event `name` is in the log. The screens log on the main thread as the
  // test drives them, and their transitions end on the virtual clock that settle() moves, so a
  // due event is logged before the check; names() drains the logging queues. Nothing is waited
  // for: real time plays no part.
  bool logged(const std::string& name) {
    std::vector<std::string> names = usage->names();
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  // Whether the event is still missing once the screens had their transitions' time.
  bool neverLogged(const std::string& name) {
    settle();
    return !logged(name);
  }
  std::shared_ptr<FolderSelectToolBar> folderBar(UIViewController& shown) {
    // Looks only at the direct subviews of the controller's view and takes the first folder bar
    // found.
    for (const auto& view : shown.view()->subviews()) {
      if (auto bar = std::dynamic_pointer_cast<FolderSelectToolBar>(view)) return bar;
    }
    return nullptr;
  }
};

TEST_F(ImagePickerTest, AlbumsAreListedWithTheCountsOfTheirFilter) {
  // Under the photo filter the expectation is that albums with no matching asset are not listed at
  // all: only Saved Photos, with its three JPEGs.
  makeLibrary({{"Saved Photos", {"a.jpg", "b.jpg", "clip.mov", "c.jpg"}},
               {"Trips", {"t1.mov", "t2.mov"}},
               {"Empty", {}},
               {"Notes", {"readme.txt"}}});
  openPicker(false);
  EXPECT_EQ(albums()->title(), "相册");
  EXPECT_EQ(albumRows(), std::vector<std::string>{"Saved Photos (3)"});
  // The row shows the thumbnail of the album's last asset under the filter.
  auto cell = albums()->tableView->cellForRowAtIndexPath({0, 0});
  ASSERT_TRUE(cell->imageView()->image);
  EXPECT_EQ(cell->imageView()->image->size, CGSizeMake(75, 75));
  EXPECT_EQ(cell->accessoryType, UITableViewCellAccessoryDisclosureIndicator);
  // Album rows are 57 points tall.
  EXPECT_EQ(albums()->tableView->rectForRowAtIndexPath({0, 0}).size.height, 57);
  EXPECT_TRUE(logged("upload_photo"));

  // With the upload screen as delegate, Cancel dismisses the picker.
  ASSERT_TRUE(Driver::tapText("Cancel"));
  settle();
  EXPECT_FALSE(picker());
  openPicker(true);
  // Under the video filter, Saved Photos counts only clip.mov and Trips counts both movies.
  EXPECT_EQ(albumRows(), (std::vector<std::string>{"Saved Photos (1)", "Trips (2)"}));
}

TEST_F(ImagePickerTest, AnEmptyLibraryStaysLoadingAndARefusedOneSaysWhy) {
  std::filesystem::create_directories(ALAssetsLibrary::libraryRoot());
  openPicker();
  // An existing library with no albums leaves the list on its loading title with no rows.
  EXPECT_EQ(albums()->title(), "Loading...");
  EXPECT_TRUE(albumRows().empty());
  ASSERT_TRUE(Driver::tapText("Cancel"));
  settle();

  // The denied setting makes the library refuse access; the alert's title and message then depend
  // on the system version, one text for 5.1 and another for 6.0.
  Settings::setOverride(kAssetsLibraryDeniedSetting.name, "1");
  struct Case {
    std::string version, title, message;
  };
  for (const Case& expected :
       {Case{"5.1", "定位服务不可用",
             "为了保证上传能正常使用, 请在[设置]->[定位服务]->[Lumra], 打开定位服务"},
        Case{"6.0", "照片服务不可用",
             "为了保证上传能正常使用, 请在[设置]->[隐私]->[照片], 打开照片服务"}}) {
    UIDevice::currentDevice().setSystemVersion(expected.version);
    openPicker();
    EXPECT_EQ(albums()->title(), "加载相册失败");
    auto alerts = UIAlertView::visibleAlertViews();
    ASSERT_EQ(alerts.size(), 1u) << expected.version;
    EXPECT_EQ(alerts[0]->title, expected.title);
    EXPECT_EQ(alerts[0]->message, expected.message);
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "确定");
    ASSERT_TRUE(Driver::pressAlertButton("确定"));
    // The alert and then the picker are closed, so the next case starts with no picker shown.
    ASSERT_TRUE(Driver::tapText("Cancel"));
    settle();
  }
}

TEST_F(ImagePickerTest, ThreePicksGoUpToTheRootWhenNoFolderWasChosen) {
  makeLibrary({{"Saved Photos", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}}});
  openPicker();
  // Before any folder is chosen, the album list's folder button shows the root's name.
  EXPECT_EQ(buttonTitle(albums()->_folderChooseBtn), "我的Lumra");
  auto shown = openAlbumRow(0);
  ASSERT_TRUE(shown);
  // Marks index 3, 0 and 2, i.e. d.jpg, a.jpg and c.jpg; the server list is sorted before it is
  // compared.
  ASSERT_TRUE(mark(*shown, {3, 0, 2}));
  ASSERT_TRUE(Driver::tapText("Done"));
  settle();
  EXPECT_FALSE(picker());

  ASSERT_TRUE(runUntil([&] { return screen->hud && screen->hud->labelText() == "添加完成"; }));
  // The screen shows one progress text per added item, counting 1/3 to 3/3.
  EXPECT_EQ(screen->addTexts,
            (std::vector<std::string>{"正在添加上传项目\n(1/3)", "正在添加上传项目\n(2/3)",
                                      "正在添加上传项目\n(3/3)"}));
  ASSERT_TRUE(runQueue());
  std::vector<std::string> uploaded = serverFileNames(0);
  std::sort(uploaded.begin(), uploaded.end());
  EXPECT_EQ(uploaded, (std::vector<std::string>{"a.jpg", "c.jpg", "d.jpg"}));
  for (const auto& task : manager->uploadList()) {
    // With no folder chosen, each task goes to directory 0 and its clear-dir task names "0" twice,
    // from the screen's dirID and parent id.
    EXPECT_EQ(task->dirId, 0u);
    EXPECT_EQ(task->task, "{\"task_name\":\"clear_dir\",\"dir_id\":[\"0\",\"0\"]}");
  }
  EXPECT_TRUE(logged("upload_photo_select_view_duration"));
  std::vector<std::string> events = usage->events();
  // Exactly one upload_confirm=photo event is expected for the single Done.
  EXPECT_EQ(std::count(events.begin(), events.end(), "upload_confirm=photo"), 1);
}

TEST_F(ImagePickerTest, TheHandOffListsEachAssetInGridOrderWithOneTask) {
  makeLibrary({{"Saved Photos", {"a.jpg", "b.jpg", "c.jpg"}}});
  auto shownPicker = openPicker();
  PickerRecorder recorder;
  // The recorder replaces the screen as delegate before the grid opens, so Done goes only to it.
  shownPicker->delegate = &recorder;
  screen->dirID = 42;
  screen->selectedParentDirId = 7;
  auto shown = openAlbumRow(0);
  // Marked in reverse; each info below still matches asset i, so the hand-off follows grid order,
  // not tap order.
  ASSERT_TRUE(mark(*shown, {2, 1, 0}));
  ASSERT_TRUE(Driver::tapText("Done"));
  // Checked with no settle(): the hand-off must already have happened when Done is tapped.
  ASSERT_EQ(recorder.picked.size(), 1u);
  const auto& infos = recorder.picked[0];
  ASSERT_EQ(infos.size(), 3u);
  auto assets = ALAssetsLibrary::assetsInAlbum("Saved Photos");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(infos[i]["dirID"], Value(std::uint64_t{42}));
    // The task carries the screen's dirID 42 and parent id 7.
    EXPECT_EQ(infos[i]["task"].stringValue(),
              "{\"task_name\":\"clear_dir\",\"dir_id\":[\"42\",\"7\"]}");
    EXPECT_EQ(infos[i][UIImagePickerControllerReferenceURL].stringValue(),
              assets[i]->url().absoluteString());
    // Each info holds exactly three keys: dirID, task and the reference URL.
    EXPECT_EQ(infos[i].size(), 3u);
  }
  // The picker keeps the same task string it handed off.
  EXPECT_EQ(shownPicker->task, infos[0]["task"].stringValue());
}

TEST_F(ImagePickerTest, AFolderChosenOnTheGridShowsOnTheAlbumListAndTakesTheUploads) {
  makeLibrary({{"Saved Photos", {"a.jpg", "b.jpg"}}});
  openPicker();
  auto shown = openAlbumRow(0);
  ASSERT_TRUE(Driver::tap(shown->_folderChooseBtn));
  settle();
  auto chooserStack =
      std::dynamic_pointer_cast<UINavigationController>(picker()->presentedViewController());
  ASSERT_TRUE(chooserStack);
  auto chooser =
      std::dynamic_pointer_cast<FolderSelectionViewController>(chooserStack->topViewController());
  ASSERT_TRUE(chooser);
  // The chooser opened from the grid reports back to the grid.
  EXPECT_EQ(chooser->delegate, shown.get());
  // "Documents" (2, in the root) chosen one level down.
  auto level = std::make_shared<FolderSelectionViewController>();
  auto documents = std::make_shared<File>();
  documents->dirId = 2;
  documents->dirParentId = 0;
  documents->dirName = "Documents";
  level->file = documents;
  level->dirID = 2;
  level->delegate = chooser->delegate;
  chooserStack->pushViewController(level, false);
  // Choosing closes the chooser and sets the screen's folder, name and parent. The screen keeps
  // both chooser levels so the chooser can reopen where it ended.
  level->selected();
  settle();
  EXPECT_FALSE(picker()->presentedViewController());
  EXPECT_EQ(screen->dirID, 2u);
  EXPECT_EQ(screen->selectedDirName, "Documents");
  EXPECT_EQ(screen->selectedParentDirId, 0u);
  EXPECT_EQ(screen->folderSelectionViewControllers.size(), 2u);
  EXPECT_EQ(buttonTitle(shown->_folderChooseBtn), "Documents");

  // Cancel on the grid goes back to the album list, whose button must also show the chosen folder.
  ASSERT_TRUE(Driver::tapText("Cancel"));
  settle();
  EXPECT_EQ(buttonTitle(albums()->_folderChooseBtn), "Documents");
  // The chooser opens again where the last choice ended, now answering the album list.
  ASSERT_TRUE(Driver::tap(albums()->_folderChooseBtn));
  settle();
  chooserStack =
      std::dynamic_pointer_cast<UINavigationController>(picker()->presentedViewController());
  ASSERT_TRUE(chooserStack);
  EXPECT_EQ(chooserStack->topViewController(), level);
  EXPECT_EQ(level->delegate, albums().get());
  EXPECT_FALSE(chooserStack->toolbarHidden());
  // Closing the chooser this way is expected to count as its one cancel event.
  level->dismiss();
  settle();

  shown = openAlbumRow(0);
  ASSERT_TRUE(mark(*shown, {1}));
  ASSERT_TRUE(Driver::tapText("Done"));
  settle();
  ASSERT_TRUE(runUntil([&] { return screen->hud && screen->hud->labelText() == "添加完成"; }));
  ASSERT_TRUE(runQueue());
  // The marked b.jpg must be in folder 2 exactly once and nothing in the root.
  std::vector<std::string> inDocuments = serverFileNames(2);
  EXPECT_EQ(std::count(inDocuments.begin(), inDocuments.end(), "b.jpg"), 1);
  EXPECT_TRUE(serverFileNames(0).empty());
  EXPECT_TRUE(logged("upload_confirm"));
  std::vector<std::string> names = usage->names();
  auto count = [&](const char* name) { return std::count(names.begin(), names.end(), name); };
  // Two chooser opens, one choice and one cancel.
  EXPECT_EQ(count("upload_change_dir"), 2);
  EXPECT_EQ(count("upload_change_dir_confirm"), 1);
  EXPECT_EQ(count("upload_change_dir_cancel"), 1);
  EXPECT_EQ(count("upload_confirm"), 1);
  // The grid's time ends when the chooser covers it (and again when it is left).
  EXPECT_GE(count("upload_photo_select_view_duration"), 1);
}

TEST_F(ImagePickerTest, WiFiModeHasNoFolderBarAndRecordsNothing) {
  makeLibrary({{"Saved Photos", {"a.jpg", "b.mov"}}});
  showScreen();
  auto list = std::make_shared<ELCAlbumPickerController>();
  // Both the list and its container are put in WiFi mode by hand, and the list's parent is set, in
  // place of the screen's openAlbum.
  list->wifiTrans = true;
  auto container = std::make_shared<ELCImagePickerController>(list);
  container->wifiTrans = true;
  list->parent = container.get();
  PickerRecorder recorder;
  container->delegate = &recorder;
  stack->presentModalViewController(container, true);
  settle();
  // In this mode the album counts both the photo and the movie.
  EXPECT_EQ(albumRows(), std::vector<std::string>{"Saved Photos (2)"});
  EXPECT_FALSE(folderBar(*list));
  // No room is left for a bar: the table takes the whole view.
  EXPECT_GT(list->tableView->frame().size.height, ELCAlbumPickerController::kInterfaceHeight - 98);
  auto shown = openAlbumRow(0);
  EXPECT_FALSE(folderBar(*shown));
  EXPECT_GT(shown->tableView->frame().size.height, ELCAlbumPickerController::kInterfaceHeight - 98);
  ASSERT_TRUE(mark(*shown, {0}));
  ASSERT_TRUE(Driver::tapText("Done"));
  ASSERT_EQ(recorder.picked.size(), 1u);
  EXPECT_EQ(recorder.picked[0].size(), 1u);
  // Neither the grid's time nor anything else of the picker's is recorded.
  EXPECT_TRUE(neverLogged("upload_photo_select_view_duration"));
  // Apart from the upload screen's own view time, nothing may be logged.
  for (const std::string& name : usage->names()) EXPECT_EQ(name, "upload_view_duration");
}

TEST_F(ImagePickerTest, CancelOnlyTellsTheDelegate) {
  makeLibrary({{"Saved Photos", {"a.jpg"}}});
  openPicker();
  PickerRecorder recorder;
  picker()->delegate = &recorder;
  ASSERT_TRUE(Driver::tapText("Cancel"));
  settle();
  EXPECT_EQ(recorder.cancels, 1);
  EXPECT_TRUE(recorder.picked.empty());
  // The picker stays presented because dismissing is left to the delegate.
  EXPECT_TRUE(picker());
}

TEST_F(ImagePickerTest, TheTabletPutsThePopoverStackBack) {
  makeLibrary({{"Saved Photos", {"a.jpg"}}});
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  showScreen();
  auto detail = std::make_shared<DetailViewController>();
  auto previous = std::make_shared<UIViewController>();
  // The popover starts with the root stack as its content, and one earlier controller is kept to
  // be given back.
  detail->masterPopoverController = std::make_shared<UIPopoverController>(stack);
  detail->popoverContentArray.push_back(previous);
  ShellServices::shared().detailViewController = detail;
  screen->openAlbum(false);
  settle();
  auto shown = std::dynamic_pointer_cast<ELCImagePickerController>(
      detail->masterPopoverController->contentViewController());
  ASSERT_TRUE(shown);
  // On the tablet the picker goes into the detail controller's popover, sized 320 x 600.
  EXPECT_EQ(detail->masterPopoverController->popoverContentSize(), CGSizeMake(320, 600));
  auto list = std::dynamic_pointer_cast<ELCAlbumPickerController>(shown->viewControllers()[0]);
  list->view();
  settle();
  EXPECT_EQ(list->contentSizeForViewInPopover, CGSizeMake(320, 556));
  // The hand-off gives the popover its earlier content back.
  shown->selectedAssets(ALAssetsLibrary::assetsInAlbum("Saved Photos"));
  EXPECT_EQ(detail->masterPopoverController->contentViewController(), previous);
  EXPECT_TRUE(detail->popoverContentArray.empty());
  // With nothing kept, cancelling restores the root stack.
  screen->elcImagePickerControllerDidCancel(*shown);
  EXPECT_EQ(detail->masterPopoverController->contentViewController(), stack);
  // The hand-off from selectedAssets also adds an upload, so the test waits for it to finish.
  ASSERT_TRUE(runUntil([&] { return screen->hud && screen->hud->labelText() == "添加完成"; }));
  ASSERT_TRUE(runQueue());
}

TEST_F(ImagePickerTest, TheFolderBarSitsByTheDeviceAndTheWindow) {
  makeLibrary({{"Saved Photos", {"a.jpg"}}});
  struct Case {
    UIUserInterfaceIdiom idiom;
    CGFloat screenHeight;
    CGFloat top;
  };
  for (const Case& expected :
       {Case{UIUserInterfaceIdiomPhone, 480, 460 - 142},
        Case{UIUserInterfaceIdiomPhone, 568, 460 - 54}, Case{UIUserInterfaceIdiomPad, 1024, 467}}) {
    UIDevice::currentDevice().setUserInterfaceIdiom(expected.idiom);
    UIScreen::mainScreen()->setBounds(
        CGRectMake(0, 0, expected.idiom ? 768 : 320, expected.screenHeight));
    auto list = std::make_shared<ELCAlbumPickerController>();
    list->view();
    auto bar = folderBar(*list);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->frame(), CGRectMake(0, expected.top, 320, 98)) << expected.screenHeight;
    // The list table frame is the same in every case; only the bar moves.
    EXPECT_EQ(list->tableView->frame(), CGRectMake(0, 0, 320, 362));
    auto button = list->_folderChooseBtn;
    EXPECT_EQ(button->frame(), CGRectMake(13, 34, 290, 44));
    EXPECT_EQ(button->titleEdgeInsets, UIEdgeInsetsMake(0, 23, 0, 0));
    EXPECT_EQ(button->imageEdgeInsets, UIEdgeInsetsMake(1, 16, 0, 200));
    auto label = std::dynamic_pointer_cast<UILabel>(bar->subviews()[0]);
    EXPECT_EQ(label->text, "请选择上传位置");
    // The bar's label is centred across the 320-point width.
    EXPECT_EQ(label->frame().origin.x, (320 - label->frame().size.width) / 2);
  }
}

// On the phone the picker is presented below the status bar, and its lists end where the folder
// bar begins, which ends at the bottom of the screen: the last row of a long album shows whole.
TEST_F(ImagePickerTest, TheListsEndAtTheFolderBarOnThePhone) {
  makeLibrary({{"Saved Photos", names("p", 60)}, {"Trips", {"t.jpg"}}});
  ASSERT_TRUE(openPicker());
  auto check = [](const char* screen) {
    SCOPED_TRACE(screen);
    const std::string whole = Driver::dump();
    EXPECT_EQ(test::ScreenFaults(whole), std::vector<std::string>{}) << whole;
    // Only the part from the presented marker on is checked, so the views under the picker don't
    // match by mistake.
    const std::string dump = whole.substr(whole.find("== presented =="));
    const CGRect bar = test::FindScreenView(dump, "FolderSelectToolBar").frame;
    const CGRect list = test::FindScreenView(dump, "UITableView").frame;
    // On a 480-point phone the bar starts at 480 - 98 = 382, and the list runs from 64 (20 status
    // + 44 navigation bar) down to it, 318 points.
    EXPECT_EQ(bar, CGRectMake(0, 382, 320, 98)) << dump;
    EXPECT_EQ(list, CGRectMake(0, 64, 320, 318)) << dump;
    EXPECT_EQ(test::FindScreenView(dump, "UINavigationBar", "相册").frame,
              CGRectMake(0, 20, 320, 44))
        << dump;
  };
  check("album list");
  auto shown = openAlbumRow(0);
  ASSERT_TRUE(shown);
  check("asset grid");
  // The grid opens at its last row, whole above the bar.
  auto table = shown->tableView;
  // 60 assets make 15 rows of 79 points, so the visible bottom is at 15 * 79 = 1185.
  EXPECT_EQ(table->contentOffset().y + table->bounds().size.height, 15 * 79);
}

class AssetGridTest : public ImagePickerTest {};

TEST_F(AssetGridTest, RowsHoldFourThumbnailsEach) {
  const std::vector<std::pair<std::size_t, std::vector<std::size_t>>> split = {
      {9, {4, 4, 1}}, {8, {4, 4}}, {3, {3}}, {1, {1}}};
  for (const auto& [count, rows] : split) {
    std::vector<std::size_t> sizes;
    for (long row = 0;; ++row) {
      // Counts rows until the first empty one; e.g. 9 assets give rows of 4, 4 and 1.
      std::size_t size = ELCAssetTablePicker::rowIndexes(row, count).size();
      if (size == 0) break;
      sizes.push_back(size);
    }
    EXPECT_EQ(sizes, rows) << count;
  }
  // The last row of nine holds only index 8.
  EXPECT_EQ(ELCAssetTablePicker::rowIndexes(2, 9), std::vector<std::size_t>{8});

  makeLibrary({{"Saved Photos", names("p", 9)}});
  openPicker();
  auto shown = openAlbumRow(0);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->tableView->numberOfRowsInSection(0), 3);
  std::vector<std::size_t> shownRows;
  std::vector<CGFloat> xs;
  for (long row = 0; row < 3; ++row) {
    auto cell =
        std::dynamic_pointer_cast<ELCAssetCell>(shown->tableView->cellForRowAtIndexPath({0, row}));
    ASSERT_TRUE(cell);
    shownRows.push_back(cell->rowAssets.size());
    if (row == 0) {
      for (const auto& thumbnail : cell->rowAssets) xs.push_back(thumbnail->frame().origin.x);
      EXPECT_EQ(cell->rowAssets[0]->frame(), CGRectMake(4, 2, 75, 75));
    }
  }
  EXPECT_EQ(shownRows, (std::vector<std::size_t>{4, 4, 1}));
  // Thumbnails are 75 wide with a 4-point gap, so x steps by 79: 4, 83, 162, 241.
  EXPECT_EQ(xs, (std::vector<CGFloat>{4, 83, 162, 241}));
  // A short album opens unscrolled.
  EXPECT_EQ(shown->tableView->contentOffset().y, 0);
}

TEST_F(AssetGridTest, ALongAlbumOpensAtItsLastRow) {
  makeLibrary({{"Saved Photos", names("p", 60)}});
  openPicker();
  auto shown = openAlbumRow(0);
  ASSERT_TRUE(shown);
  auto table = shown->tableView;
  EXPECT_EQ(table->contentSize.height, 15 * 79);
  // The expectation is that the bottom is shown: the offset is the content height minus the
  // visible height, so row 14 is on screen and row 7 is not.
  EXPECT_EQ(table->contentOffset().y, table->contentSize.height - table->bounds().size.height);
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 14}));
  EXPECT_FALSE(table->cellForRowAtIndexPath({0, 7}));
  // Only the rows shown have thumbnails made.
  EXPECT_FALSE(shown->elcAssets[28]);
  EXPECT_TRUE(shown->elcAssets[59]);
}

TEST_F(AssetGridTest, MoreThanAHundredMarksAreRefusedAtDone) {
  makeLibrary({{"Saved Photos", names("p", 101)}});
  openPicker();
  PickerRecorder recorder;
  picker()->delegate = &recorder;
  auto shown = openAlbumRow(0);
  std::vector<std::size_t> all;
  for (std::size_t i = 0; i < 101; ++i) all.push_back(i);
  ASSERT_TRUE(mark(*shown, all));
  // Marks past 100 are allowed; the title shows the count over the limit.
  EXPECT_EQ(shown->title(), "已选择101/100");
  ASSERT_TRUE(Driver::tapText("Done"));
  auto alerts = UIAlertView::visibleAlertViews();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title, "");
  EXPECT_EQ(alerts[0]->message, "最多只能选择100张图片");
  // The refused Done hands off nothing and keeps all 101 marks.
  EXPECT_TRUE(recorder.picked.empty());
  EXPECT_EQ(shown->totalSelectedAssets(), 101);
  ASSERT_TRUE(Driver::pressAlertButton("确定"));

  // Unmarking index 50 leaves 100. In grid order, entry 49 is still asset 49, and entry 50 is
  // asset 51.
  ASSERT_TRUE(mark(*shown, {50}));
  ASSERT_TRUE(Driver::tapText("Done"));
  ASSERT_EQ(recorder.picked.size(), 1u);
  ASSERT_EQ(recorder.picked[0].size(), 100u);
  auto assets = ALAssetsLibrary::assetsInAlbum("Saved Photos");
  EXPECT_EQ(recorder.picked[0][49][UIImagePickerControllerReferenceURL].stringValue(),
            assets[49]->url().absoluteString());
  EXPECT_EQ(recorder.picked[0][50][UIImagePickerControllerReferenceURL].stringValue(),
            assets[51]->url().absoluteString());
}

TEST_F(AssetGridTest, MarksSurviveScrollingAndTheButtonFollowsThem) {
  makeLibrary({{"Saved Photos", names("p", 40)}});
  openPicker();
  auto shown = openAlbumRow(0);
  // With no marks the right button is Cancel, and with any mark it becomes Done.
  EXPECT_EQ(shown->navigationItem()->rightBarButtonItem->systemItem, UIBarButtonSystemItemCancel);
  ASSERT_TRUE(mark(*shown, {38}));
  EXPECT_EQ(shown->title(), "已选择1/100");
  EXPECT_EQ(shown->navigationItem()->rightBarButtonItem->systemItem, UIBarButtonSystemItemDone);
  // Index 38 is row 9, column 2, which is why it shows up below as rowAssets[2].
  std::shared_ptr<ELCAsset> marked = shown->elcAssets[38];
  // Away to the top, where the row's cell is reused, and back.
  shown->tableView->setContentOffset(CGPointMake(0, 0));
  // Row 9 is off screen at the top, so its cell is gone.
  EXPECT_FALSE(shown->tableView->cellForRowAtIndexPath({0, 9}));
  shown->tableView->scrollToRowAtIndexPath({0, 9}, UITableViewScrollPositionBottom, false);
  auto cell =
      std::dynamic_pointer_cast<ELCAssetCell>(shown->tableView->cellForRowAtIndexPath({0, 9}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->rowAssets[2], marked);
  EXPECT_TRUE(marked->selected());
  // The same ELCAsset object, still selected, is placed into whichever cell now shows row 9.
  EXPECT_EQ(marked->superview(), cell.get());
  // Unmarking the last mark brings Cancel back.
  ASSERT_TRUE(Driver::tap(marked));
  EXPECT_EQ(shown->title(), "已选择0/100");
  EXPECT_EQ(shown->navigationItem()->rightBarButtonItem->systemItem, UIBarButtonSystemItemCancel);
  ASSERT_TRUE(Driver::tapText("Cancel"));
  settle();
  // Cancel with no marks goes back to the album list; the picker stays presented.
  EXPECT_EQ(picker()->topViewController(), albums());
}

TEST_F(AssetGridTest, VideosCarryABadgeAndTheirOwnViewingEvent) {
  makeLibrary({{"Saved Photos", {"a.jpg", "clip.mov"}}});
  openPicker(true);
  auto shown = openAlbumRow(0);
  // Under the video filter only clip.mov is in the grid.
  ASSERT_EQ(shown->elcAssets.size(), 1u);
  auto video = shown->elcAssets[0];
  // A video has three subviews: thumbnail, badge and selection overlay, hidden while unmarked.
  ASSERT_EQ(video->subviews().size(), 3u);
  auto badge = std::dynamic_pointer_cast<UIImageView>(video->subviews()[1]);
  EXPECT_EQ(badge->image->name, "videoThumbnailOverlay.png");
  EXPECT_EQ(video->subviews()[2], video->overlayView);
  EXPECT_TRUE(video->overlayView->hidden);
  clock_.advance(3);
  // Cancel leaves the grid and is expected to log the video view time, not the photo one.
  ASSERT_TRUE(Driver::tapText("Cancel"));
  settle();
  EXPECT_TRUE(logged("upload_video_select_view_duration"));
  EXPECT_TRUE(neverLogged("upload_photo_select_view_duration"));

  // A second Cancel closes the picker, so it can reopen under the photo filter.
  ASSERT_TRUE(Driver::tapText("Cancel"));
  settle();
  openPicker(false);
  auto photo = openAlbumRow(0)->elcAssets[0];
  // A photo has only thumbnail and overlay, with no badge.
  EXPECT_EQ(photo->subviews().size(), 2u);
}

TEST_F(AssetGridTest, PreparePhotosMakesEveryThumbnailAtOnce) {
  makeLibrary({{"Saved Photos", names("p", 5)}});
  auto grid = std::make_shared<ELCAssetTablePicker>();
  auto group = std::make_shared<ALAssetsGroup>("Saved Photos", ALAssetsGroupSavedPhotos,
                                               ALAssetsLibrary::assetsInAlbum("Saved Photos"));
  grid->assetGroup = group;
  // Loading the view already makes one ELCAsset per asset.
  grid->view();
  ASSERT_EQ(grid->elcAssets.size(), 5u);
  grid->preparePhotos();
  // preparePhotos is expected to add a second full set after the first, not replace it: entry 5 is
  // asset 0 again.
  ASSERT_EQ(grid->elcAssets.size(), 10u);
  EXPECT_EQ(grid->elcAssets[5]->asset->url(),
            ALAssetsLibrary::assetsInAlbum("Saved Photos")[0]->url());
  EXPECT_EQ(grid->elcAssets[9]->parent, grid.get());
  EXPECT_EQ(grid->title(), "已选择0/100");
}

TEST_F(ImagePickerTest, TheAlbumListAndTheGridDump) {
  // The picker's own screens; the list below them has its own dumps.
  auto presentedDump = [] {
    const std::string whole = Driver::dump();
    const std::size_t at = whole.find("== presented ==\n");
    return at == std::string::npos ? whole : whole.substr(at);
  };
  makeLibrary({{"Saved Photos", {"a.jpg", "b.mov", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}},
               {"Trips", {"t.jpg"}}});
  ASSERT_TRUE(openPicker());
  const std::string albumList = R"dump(
== presented ==
UIView (0,20,320,460)
  UIView (0,44,320,416)
    UITableView (0,0,320,318)
      UITableViewCell (0,0,320,57) [reuse=Cell]
        UIView (0,0,320,57)
          UIImageView (10,-9,75,75) [image=thumbnail of f.jpg]
          UILabel (95,0,215,57) "Saved Photos (5)"
      UITableViewCell (0,57,320,57) [reuse=Cell]
        UIView (0,0,320,57)
          UIImageView (10,-9,75,75) [image=thumbnail of t.jpg]
          UILabel (95,0,215,57) "Trips (1)"
    FolderSelectToolBar (0,318,320,98)
      UILabel (118,10,84,14.4) "请选择上传位置"
      UIButton (13,34,290,44) "我的Lumra" [image=boxFolderIcon.png] [background=btn_select_folder.png]
  UINavigationBar (0,0,320,44) "相册" "Cancel"
  UIToolbar (0,416,320,44) [hidden]
)dump";
  // The leading newline matches the one that opens the raw string.
  EXPECT_EQ("\n" + presentedDump(), albumList);
  auto shown = openAlbumRow(0);
  ASSERT_TRUE(shown);
  // b.mov is filtered out, so grid index 1 is c.jpg and 4 is f.jpg; only their overlays are shown
  // in the dump below.
  ASSERT_TRUE(mark(*shown, {1, 4}));
  const std::string assetGrid = R"dump(
== presented ==
UIView (0,20,320,460)
  UIView (0,44,320,416)
    UITableView (0,0,320,318)
      ELCAssetCell (0,0,320,79) [reuse=Cell]
        UIView (0,0,320,79)
          UIImageView (0,0,0,0)
          UILabel (10,0,300,79)
        ELCAsset (4,2,75,75)
          UIImageView (0,0,75,75) [image=thumbnail of a.jpg]
          UIImageView (0,0,75,75) [image=Overlay.png] [hidden]
        ELCAsset (83,2,75,75)
          UIImageView (0,0,75,75) [image=thumbnail of c.jpg]
          UIImageView (0,0,75,75) [image=Overlay.png]
        ELCAsset (162,2,75,75)
          UIImageView (0,0,75,75) [image=thumbnail of d.jpg]
          UIImageView (0,0,75,75) [image=Overlay.png] [hidden]
        ELCAsset (241,2,75,75)
          UIImageView (0,0,75,75) [image=thumbnail of e.jpg]
          UIImageView (0,0,75,75) [image=Overlay.png] [hidden]
      ELCAssetCell (0,79,320,79) [reuse=Cell]
        UIView (0,0,320,79)
          UIImageView (0,0,0,0)
          UILabel (10,0,300,79)
        ELCAsset (4,2,75,75)
          UIImageView (0,0,75,75) [image=thumbnail of f.jpg]
          UIImageView (0,0,75,75) [image=Overlay.png]
    FolderSelectToolBar (0,318,320,98)
      UILabel (118,10,84,14.4) "请选择上传位置"
      UIButton (13,34,290,44) "我的Lumra" [image=boxFolderIcon.png] [background=btn_select_folder.png]
  UINavigationBar (0,0,320,44) "相册" "已选择2/100" "Done"
  UIToolbar (0,416,320,44) [hidden]
)dump";
  EXPECT_EQ("\n" + presentedDump(), assetGrid);
}

}  // namespace
}  // namespace lumra
