/*
 * Runs the upload list screen. Its table shows the tasks UploadManager holds; while that list is
 * empty, the table header is the source chooser, and scrolling and both bar buttons are switched
 * off. Taps and bar buttons open action sheets, whose tag and button title decide what is asked of
 * the manager. New tasks from the photo picker, camera, other apps or Wi-Fi transfer are added
 * through addInBackground. It brackets the work with the manager's beginAdding and endAdding and
 * shows a progress panel on the main thread. updateProgress finds a task's visible cell through
 * the uploadId-to-row map filled while cells are made.
 */
#include "upload/UploadTaskListViewController.h"

#include <cstdio>

#include "browser/BrowserSupport.h"
#include "core/AppDelegate.h"
#include "core/CLog.h"
#include "core/DetailViewController.h"
#include "core/MBProgressHUDResult.h"
#include "core/MainViewController.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "platform/AssetsLibrary/ALAssetsFilter.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImagePickerController.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UITabBarController.h"
#include "platform/UIKit/UITableViewCell.h"
#include "upload/CameraController.h"
#include "upload/ImagePicker/ELCAlbumPickerController.h"
#include "upload/StatusViewCell.h"
#include "upload/UploadManager.h"

namespace lumra {

namespace {

// The app's one list screen. Main thread only, and never destroyed: background adders may
// still hold it when the process ends.
std::shared_ptr<UploadTaskListViewController>& UploadListSharedSlot() {
  static NoDestructor<std::shared_ptr<UploadTaskListViewController>> slot;
  return *slot;
}

}  // namespace

UploadTaskListViewController::UploadTaskListViewController() = default;

UploadTaskListViewController::~UploadTaskListViewController() {
  // The hud, selection view and camera keep a plain pointer to this screen as their delegate;
  // clearing them stops any callback after the screen is gone.
  if (hud) hud->delegate = nullptr;
  if (selectionView) selectionView->delegate = nullptr;
  if (auto camera = std::dynamic_pointer_cast<CameraController>(cameraController)) {
    camera->delegate = nullptr;
  }
}

std::shared_ptr<UploadTaskListViewController> UploadTaskListViewController::shared() {
  std::shared_ptr<UploadTaskListViewController>& slot = UploadListSharedSlot();
  std::shared_ptr<UploadManager> manager = UploadManager::shared();
  // A new screen is made when none exists yet, or when the one held is tied to a manager other
  // than the current UploadManager::shared(). The manager and the screen are then linked both
  // ways.
  if (!slot || slot->uploadManager.lock() != manager) {
    slot = std::make_shared<UploadTaskListViewController>();
    slot->uploadManager = manager;
    manager->uploadTaskListViewController = slot;
  }
  return slot;
}

void UploadTaskListViewController::resetSharedForTesting() { UploadListSharedSlot().reset(); }

void UploadTaskListViewController::setSharedForTesting(
    std::shared_ptr<UploadTaskListViewController> screen) {
  // Links the given screen to the current manager the way shared() does, so that shared() keeps it
  // instead of replacing it.
  std::shared_ptr<UploadManager> manager = UploadManager::shared();
  screen->uploadManager = manager;
  manager->uploadTaskListViewController = screen;
  UploadListSharedSlot() = std::move(screen);
}

std::shared_ptr<UploadManager> UploadTaskListViewController::manager() const {
  return uploadManager.lock();
}

std::vector<std::shared_ptr<UploadTask>> UploadTaskListViewController::tasks() const {
  std::shared_ptr<UploadManager> owner = manager();
  // Without a live manager the list is empty, and the screen then shows the source chooser.
  return owner ? owner->uploadList() : std::vector<std::shared_ptr<UploadTask>>{};
}

std::string UploadTaskListViewController::progressText(double percent) {
  char text[32];
  // Below 100 one decimal is kept, and from 100 up none: 42.37 gives "42.4%", 100 gives "100%".
  std::snprintf(text, sizeof text, percent < 100 ? "%.1f%%" : "%.0f%%", percent);
  return text;
}

std::string UploadTaskListViewController::clearDirTask() const {
  // The follow-up instruction given to new tasks names the chosen folder and its parent, both by
  // number.
  return Static::taskOfClearDirsCache({std::to_string(dirID), std::to_string(selectedParentDirId)});
}

void UploadTaskListViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  // Starts at the root folder; clearFolderSelectionViewControllers returns to the same three
  // values.
  dirID = 0;
  selectedDirName = kRootDirName;
  selectedParentDirId = 0;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // Each bar button holds only a weak pointer to the screen, so the buttons do not keep it alive,
  // and a tap after it is gone does nothing.
  auto act = [weak](void (UploadTaskListViewController::*method)()) {
    return [weak, method](UIBarButtonItem&) {
      if (auto self = std::static_pointer_cast<UploadTaskListViewController>(weak.lock())) {
        ((*self).*method)();
      }
    };
  };
  navigationItem()->leftBarButtonItem = UIBarButtonItem::itemWithTitle(
      "操作", UIBarButtonItemStyleBordered, act(&UploadTaskListViewController::doAction));
  setTitle("上传");
  tableView()->rowHeight = 55;
  uploadInProgress.clear();
  navigationItem()->rightBarButtonItem = UIBarButtonItem::itemWithBarButtonSystemItem(
      UIBarButtonSystemItemAdd, act(&UploadTaskListViewController::askWitchWayToUpload));
  imageView = std::make_shared<UIImageView>(UIImage::imageNamed("upload_empty.png"));
  CGRect bounds = view()->bounds();
  selectionView = std::make_shared<UploadSelectionView>(
      CGRectMake(0, 0, bounds.size.width, bounds.size.height));
  // A plain pointer; the destructor clears it again.
  selectionView->delegate = this;
  selectionView->setBackgroundColor(
      UIColor::colorWithRedGreenBlueAlpha(233 / 255.0, 240 / 255.0, 250 / 255.0, 1));
}

void UploadTaskListViewController::viewWillAppear(bool animated) {
  UITableViewController::viewWillAppear(animated);
  if (MainViewController* shell = AppDelegate::sharedAppDelegate().mainViewController.get()) {
    shell->makeTabBarHiddenAnimated(false, false);
  }
}

void UploadTaskListViewController::viewDidAppear(bool animated) {
  UITableViewController::viewDidAppear(animated);
  timePassedMs_ = Clock::shared().now();
  // Keeps the device from dimming and locking while the list is on screen; viewDidDisappear turns
  // the idle timer back on.
  UIApplication::sharedApplication().idleTimerDisabled = true;
}

void UploadTaskListViewController::viewDidDisappear(bool animated) {
  UITableViewController::viewDidDisappear(animated);
  UIApplication::sharedApplication().idleTimerDisabled = false;
  // The stamp is reset to 0 after logging, so a disappearance with no appearance before it logs
  // nothing.
  if (timePassedMs_ > 0) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%f", Clock::shared().now() - timePassedMs_);
    CLog::logUsageEvent("upload_view_duration", seconds);
    timePassedMs_ = 0;
  }
}

bool UploadTaskListViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  return UIDeviceIsPad() || orientation == UIInterfaceOrientationPortrait;
}

long UploadTaskListViewController::tableViewNumberOfRowsInSection(UITableView& table, long) {
  // Scrolling is turned on again on every count; the header turns it off while the list is empty.
  table.scrollEnabled = true;
  return static_cast<long>(tasks().size());
}

std::optional<CGFloat> UploadTaskListViewController::tableViewHeightForHeaderInSection(UITableView&,
                                                                                       long) {
  // The header takes the chooser's full height only while no task is listed.
  if (!tasks().empty() || !selectionView) return 0;
  return selectionView->frame().size.height;
}

std::shared_ptr<UIView> UploadTaskListViewController::tableViewViewForHeaderInSection(
    UITableView& table, long) {
  const bool empty = tasks().empty();
  // With tasks there are separators, both bar buttons are enabled and there is no header. Without
  // tasks there are no separators, the buttons are disabled, and the table is scrolled to the top
  // and locked so the chooser fills the screen.
  table.separatorStyle = empty ? 0 : 1;
  if (auto left = navigationItem()->leftBarButtonItem) left->enabled = !empty;
  if (auto right = navigationItem()->rightBarButtonItem) right->enabled = !empty;
  if (!empty) return nullptr;
  table.setContentOffset(CGPointMake(0, 0));
  table.scrollEnabled = false;
  return selectionView;
}

std::shared_ptr<UITableViewCell> UploadTaskListViewController::tableViewCellForRowAtIndexPath(
    UITableView& table, NSIndexPath indexPath) {
  std::shared_ptr<UITableViewCell> cell = table.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleSubtitle, "Cell");
  std::vector<std::shared_ptr<UploadTask>> list = tasks();
  // The list is read again here and may have shrunk since the row count; an out-of-range row gets
  // an empty cell.
  if (indexPath.row >= static_cast<long>(list.size())) return cell;
  const std::shared_ptr<UploadTask>& task = list[indexPath.row];
  cell->textLabel()->text = task->fileName;
  cell->textLabel()->lineBreakMode = UILineBreakModeMiddleTruncation;
  cell->textLabel()->font = UIFont::systemFontOfSize(16);
  NSDateFormatter formatter;
  formatter.setDateFormat("y-MM-dd HH:mm:ss");
  cell->detailTextLabel()->text = formatter.stringFromDate(task->time);
  // The plain icon stays only for statuses the switch does not name, such as cancelled; the named
  // statuses swap in their badged icon.
  cell->imageView()->image = task->icon();
  cell->accessoryType = UITableViewCellAccessoryNone;

  auto status = std::make_shared<StatusViewCell>(CGRectMake(0, 0, 60, 50));
  const std::uint64_t length = task->fileLength();
  status->topLabel->text = length != 0 ? Static::convertFileSize(length) : "";
  switch (task->status.load()) {
    case UploadStatusWaiting:
      cell->imageView()->image = task->waitingIcon();
      status->bottomLabel->text = "等待上传";
      break;
    case UploadStatusPreparing:
      cell->imageView()->image = task->runIcon();
      status->bottomLabel->text = "准备上传";
      break;
    case UploadStatusUploading:
      cell->imageView()->image = task->runIcon();
      status->bottomLabel->text = "正在上传";
      break;
    case UploadStatusSucceeded:
      cell->imageView()->image = task->successIcon();
      status->bottomLabel->text = "上传成功";
      // A finished task shows no size, only its state.
      status->topLabel->text.clear();
      break;
    case UploadStatusFailed:
      cell->imageView()->image = task->failIcon();
      status->bottomLabel->text = "上传失败";
      break;
    default:
      status->bottomLabel->text.clear();
      break;
  }
  cell->accessoryView = status;
  // Remembers where this task's row is, so updateProgress can reach its cell; the entry is
  // overwritten each time the row is drawn.
  uploadInProgress[task->uploadId.load()] = indexPath;
  return cell;
}

void UploadTaskListViewController::tableViewDidSelectRowAtIndexPath(UITableView& table,
                                                                    NSIndexPath indexPath) {
  std::vector<std::shared_ptr<UploadTask>> list = tasks();
  if (indexPath.row < static_cast<long>(list.size())) {
    const std::shared_ptr<UploadTask>& task = list[indexPath.row];
    switch (task->status.load()) {
      case UploadStatusWaiting:
      case UploadStatusUploading:
      case UploadStatusPreparing:
        // Kept for the sheet's answer, which arrives later in actionSheetClickedButtonAtIndex.
        waitingCancelUploadTask = task;
        showMenu(kTaskMenuTag, "取消上传", {});
        break;
      case UploadStatusSucceeded:
        showMenu(kCompletedMenuTag, "清除已完成的上传任务", {});
        break;
      case UploadStatusFailed:
        waitingCancelUploadTask = task;
        showMenu(kFailedMenuTag, "取消上传", {"重新上传"});
        break;
      default:
        break;
    }
  }
  table.deselectRowAtIndexPath(indexPath, true);
}

void UploadTaskListViewController::showMenu(long tag, std::optional<std::string> destructive,
                                            std::vector<std::string> others) {
  auto sheet =
      std::make_shared<UIActionSheet>("", this, "取消", std::move(destructive), std::move(others));
  sheet->tag = tag;
  UITabBarController* tabs = tabBarController();
  // Without its own tab bar controller, the sheet uses the main shell's tab bar; without either,
  // it opens in this view.
  if (!tabs) {
    if (MainViewController* shell = AppDelegate::sharedAppDelegate().mainViewController.get()) {
      tabs = shell;
    }
  }
  if (tabs) {
    sheet->showFromTabBar(tabs->tabBar());
  } else {
    sheet->showInView(view());
  }
}

void UploadTaskListViewController::doAction() { showMenu(kActionMenuTag, "全部取消", {"刷新"}); }

void UploadTaskListViewController::askWitchWayToUpload() {
  showMenu(kSourceMenuTag, std::nullopt, {"云相机", "照片上传", "视频上传"});
}

void UploadTaskListViewController::actionSheetClickedButtonAtIndex(UIActionSheet& sheet,
                                                                   long index) {
  if (index == sheet.cancelButtonIndex()) return;
  // The pressed button is judged by its title, so the titles compared here must match the ones
  // given to showMenu for the same tag.
  const std::string title = sheet.buttonTitleAtIndex(index);
  std::shared_ptr<UploadManager> owner = manager();
  switch (sheet.tag) {
    case kTaskMenuTag:
      if (title == "取消上传" && owner && waitingCancelUploadTask) {
        owner->cancel(waitingCancelUploadTask);
      }
      break;
    case kCompletedMenuTag:
      // Any button but cancel on this sheet is its one clear-finished button.
      if (owner) owner->refreshTask();
      break;
    case kFailedMenuTag:
      if (!owner) break;
      if (title == "取消上传" && waitingCancelUploadTask) {
        owner->removeFailTask(waitingCancelUploadTask);
      } else if (title == "重新上传") {
        // Retry goes through the same refreshTask call as clearing finished tasks.
        owner->refreshTask();
      }
      break;
    case kSourceMenuTag:
      if (title == "云相机") {
        openCamera();
      } else if (title == "照片上传") {
        openAlbum(false);
      } else if (title == "视频上传") {
        openAlbum(true);
      }
      break;
    case kActionMenuTag:
      if (title == "全部取消") {
        cancelAllTasks();
      } else if (title == "刷新") {
        cleanCompletedTasks();
      }
      break;
    default:
      break;
  }
}

void UploadTaskListViewController::cancelAllTasks() {
  if (std::shared_ptr<UploadManager> owner = manager()) owner->cancelAllTasks();
}

void UploadTaskListViewController::cleanCompletedTasks() {
  if (std::shared_ptr<UploadManager> owner = manager()) owner->refreshTask();
}

void UploadTaskListViewController::openAlbum(bool videos) {
  CLog::logUsageEvent(videos ? "upload_video" : "upload_photo", "-");
  auto albums = std::make_shared<ELCAlbumPickerController>();
  albums->filter = videos ? ALAssetsFilter::allVideos() : ALAssetsFilter::allPhotos();
  auto picker = std::make_shared<ELCImagePickerController>(albums);
  // The album list gets a plain pointer to the picker it was given to, and the picker's delegate
  // is this screen.
  albums->parent = picker.get();
  picker->delegate = this;
  // On a tablet, the picker replaces the master popover's content at 320 by 600, and nothing is
  // shown when there is no detail controller or popover. On other devices it is presented modally
  // from the root navigation controller.
  if (UIDeviceIsPad()) {
    std::shared_ptr<DetailViewController> detail =
        ShellServices::shared().detailViewController.lock();
    if (!detail || !detail->masterPopoverController) return;
    picker->modalTransitionStyle = UIModalTransitionStyleCoverVertical;
    detail->masterPopoverController->setPopoverContentSize(CGSizeMake(320, 600), true);
    detail->masterPopoverController->setContentViewController(picker, true);
    return;
  }
  if (auto root = ShellServices::shared().navigationController.lock()) {
    root->presentModalViewController(picker, true);
  }
}

bool UploadTaskListViewController::elcImagePickerController(
    ELCImagePickerController& picker, const std::vector<Value::Dictionary>& info) {
  // An empty pick adds nothing, but the picker is still dismissed.
  if (!info.empty()) {
    // Shows the panel at once, before the background add in pushToUpload starts.
    startAddTask();
    const Value& url = info.front()[UIImagePickerControllerReferenceURL];
    // Only the first pick is logged, and only when its reference URL is a string.
    if (url.isString()) {
      // A PNG counts as a video here, as the event always counted it.
      CLog::logUsageEvent("upload_confirm", url.stringValue().find("&ext=JPG") != std::string::npos
                                                ? "photo"
                                                : "video");
    }
    pushToUpload(info);
  }
  if (UIViewController* presenter = picker.presentingViewController()) {
    presenter->dismissModalViewControllerAnimated(true);
  }
  return true;
}

void UploadTaskListViewController::pushToUpload(std::vector<Value::Dictionary> infos) {
  addInBackground([infos = std::move(infos)](UploadTaskListViewController& screen) mutable {
    // Runs on the adding thread started by addInBackground.
    std::shared_ptr<UploadManager> owner = screen.manager();
    const std::size_t total = infos.size();
    // Every picked asset, photo or video, goes up as a library image.
    for (Value::Dictionary& info : infos) {
      info.set(UIImagePickerControllerMediaType, Value(kUploadMediaTypeImage));
    }
    // Reports "(count/total)" to the panel from this thread through postAddTaskText; with 10
    // picks, the third call shows "(3/10)".
    auto added = [&screen, total](std::size_t count) {
      screen.postAddTaskText("正在添加上传项目\n(" + std::to_string(count) + "/" +
                             std::to_string(total) + ")");
    };
    if (owner) {
      owner->addLibraryPicks(infos, added);
    } else {
      // Without a manager nothing is added, but the counter still runs up to the total.
      for (std::size_t i = 0; i < total; ++i) added(i + 1);
    }
  });
}

bool UploadTaskListViewController::elcImagePickerControllerDidCancel(
    ELCImagePickerController& picker) {
  // On a phone the picker was presented modally and is dismissed; on a tablet it sits in the
  // popover, whose previous content is put back.
  if (!UIDeviceIsPad()) {
    if (UIViewController* presenter = picker.presentingViewController()) {
      presenter->dismissModalViewControllerAnimated(true);
    }
    return true;
  }
  BrowserSupport::restorePopoverContent();
  return true;
}

void UploadTaskListViewController::openCamera() {
  CLog::logUsageEvent("upload_camera", "-");
  // A device with no camera media types gets an alert instead; the alert's button only closes the
  // master popover.
  if (UIImagePickerController::availableMediaTypesForSourceType(
          UIImagePickerControllerSourceTypeCamera)
          .empty()) {
    auto alert = std::make_shared<UIAlertView>("", "您的设备不支持摄像功能", this, "确定");
    alert->show();
    return;
  }
  std::shared_ptr<DetailViewController> detail =
      ShellServices::shared().detailViewController.lock();
  // On a tablet, the detail pane's child is cleared, the camera is presented from the split view
  // controller and the master popover is closed. On a phone, this screen presents the camera.
  if (UIDeviceIsPad() && detail) detail->setChildViewController(nullptr);
  auto camera = std::make_shared<CameraController>();
  camera->delegate = this;
  // Kept so that the destructor can clear the camera's delegate and pressHomeButton can reach it.
  cameraController = camera;
  if (!UIDeviceIsPad()) {
    presentModalViewController(camera, true);
    return;
  }
  if (std::shared_ptr<UISplitViewController> split =
          AppDelegate::sharedAppDelegate().splitViewController) {
    split->presentModalViewController(camera, true);
  }
  if (detail && detail->masterPopoverController) {
    detail->masterPopoverController->dismissPopoverAnimated(false);
  }
}

void UploadTaskListViewController::alertViewClickedButtonAtIndex(UIAlertView&, long) {
  std::shared_ptr<DetailViewController> detail =
      ShellServices::shared().detailViewController.lock();
  if (detail && detail->masterPopoverController) {
    detail->masterPopoverController->dismissPopoverAnimated(false);
  }
}

// Each chooser answer returns true to tell the selection view the choice was taken.
bool UploadTaskListViewController::uploadOpenCamera() {
  openCamera();
  return true;
}

bool UploadTaskListViewController::uploadImage() {
  openAlbum(false);
  return true;
}

bool UploadTaskListViewController::uploadVideo() {
  openAlbum(true);
  return true;
}

void UploadTaskListViewController::reload() {
  // Does nothing until the view has loaded; the table is filled when it first appears.
  if (isViewLoaded()) tableView()->reloadData();
}

void UploadTaskListViewController::updateProgress(const Value::Dictionary& progress) {
  const Value* uploadId = progress.find("uploadId");
  const Value* step = progress.find("step");
  // Needs numeric uploadId and step entries; anything else, or an unloaded view, is ignored.
  if (!uploadId || !step || !uploadId->isNumber() || !step->isNumber() || !isViewLoaded()) return;
  auto found = uploadInProgress.find(uploadId->uint64Value());
  if (found == uploadInProgress.end()) return;
  // The table returns a cell only for rows now on screen, so progress for an off-screen row is
  // dropped.
  std::shared_ptr<UITableViewCell> cell = tableView()->cellForRowAtIndexPath(found->second);
  if (!cell) return;
  if (auto status = std::dynamic_pointer_cast<StatusViewCell>(cell->accessoryView)) {
    // A step of 37.24 shows "37.2%" in place of the status text.
    status->bottomLabel->text = progressText(step->doubleValue());
  }
}

void UploadTaskListViewController::startAddTask() {
  UINavigationController* stack = navigationController();
  // The panel covers the navigation controller's view. Without that controller, or before its view
  // loads, no panel is shown, and the later updates find none.
  if (!stack || !stack->isViewLoaded()) return;
  // The panel shown leaves the screen as it hides (hudWasHidden).
  MBProgressHUDReplace(hud, *stack->view(), this, true);
  // The tag marks this as the adding panel; updateAddTask and stopAddTask leave any other panel
  // alone.
  hud->tag = kHudTag;
  hud->setLabelText("正在添加上传项目");
  hud->show(true);
}

void UploadTaskListViewController::updateAddTask(const std::string& text) {
  if (hud && hud->tag == kHudTag) hud->setLabelText(text);
}

void UploadTaskListViewController::stopAddTask() {
  // The table is reloaded even when no adding panel is up, so new rows always appear.
  reload();
  if (!hud || hud->tag != kHudTag) return;
  MBProgressHUDShowImage(*hud, kMBProgressHUDSuccessImage);
  hud->setLabelText("添加完成");
  // The panel shows the success image and the done text for one second before hiding.
  hud->hideAfterDelay(true, 1.0);
}

void UploadTaskListViewController::hudWasHidden(MBProgressHUD& hidden) {
  MBProgressHUDRemoveHidden(hud, hidden);
}

void UploadTaskListViewController::postAddTaskText(const std::string& text) {
  // The text is posted to the main thread, where the panel lives; a weak pointer keeps a late
  // update from touching a screen that is gone.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  performOnMainThread(
      [weak, text] {
        if (auto self = std::static_pointer_cast<UploadTaskListViewController>(weak.lock())) {
          self->updateAddTask(text);
        }
      },
      false);
}

void UploadTaskListViewController::addInBackground(
    std::function<void(UploadTaskListViewController&)> add) {
  // The thread holds the screen strongly until its work is done.
  auto self = std::static_pointer_cast<UploadTaskListViewController>(shared_from_this());
  std::shared_ptr<UploadManager> owner = manager();
  // beginAdding is called before the thread starts, and endAdding only after stopAddTask has been
  // queued on the main thread.
  if (owner) owner->beginAdding();
  startAddTask();
  NSThread::detachNewThread([self, owner, add = std::move(add)] {
    add(*self);
    performOnMainThread([self] { self->stopAddTask(); }, true);
    if (owner) owner->endAdding();
  });
}

void UploadTaskListViewController::uploadCameraImage(const Value::Dictionary& info) {
  // The folder is read here, on the main thread, where the choosers write it.
  const std::uint64_t target = dirID;
  const std::string task = clearDirTask();
  addInBackground([info, target, task](UploadTaskListViewController& screen) {
    if (auto owner = screen.manager()) owner->addTask(info, target, task);
  });
}

void UploadTaskListViewController::uploadFromExternalAppWithURL(const std::string& fileURL,
                                                                std::uint64_t dirId,
                                                                const std::string& task) {
  // The media type tells the manager where the file comes from; the URL entry carries the path or
  // URL as given.
  Value::Dictionary info{{UIImagePickerControllerMediaType, Value(kUploadMediaTypeExternalApp)},
                         {UIImagePickerControllerMediaURL, Value(fileURL)}};
  addInBackground([info, dirId, task](UploadTaskListViewController& screen) {
    if (auto owner = screen.manager()) owner->addTask(info, dirId, task);
  });
}

void UploadTaskListViewController::uploadFromWIFITransferWithFilePath(const std::string& filePath,
                                                                      std::uint64_t dirId,
                                                                      const std::string& task) {
  Value::Dictionary info{{UIImagePickerControllerMediaType, Value(kUploadMediaTypeWIFITransfer)},
                         {UIImagePickerControllerMediaURL, Value(filePath)}};
  addInBackground([info, dirId, task](UploadTaskListViewController& screen) {
    if (auto owner = screen.manager()) owner->addTask(info, dirId, task);
  });
}

void UploadTaskListViewController::pressHomeButton() {
  if (auto camera = std::dynamic_pointer_cast<CameraController>(cameraController)) {
    // Forwarded to the camera screen last opened, if any.
    camera->pressHomeButton();
  }
}

void UploadTaskListViewController::showFolderView() {
  // Each call flips the toolbar between shown and hidden.
  if (toolbar) toolbar->hidden = !toolbar->hidden;
}

void UploadTaskListViewController::hideFolderView() {
  if (toolbar) toolbar->hidden = true;
}

void UploadTaskListViewController::clearFolderSelectionViewControllers() {
  // Drops the folder choosers and returns to the root folder, as viewDidLoad sets it.
  folderSelectionViewControllers.clear();
  dirID = 0;
  selectedDirName = kRootDirName;
  selectedParentDirId = 0;
}

}  // namespace lumra
