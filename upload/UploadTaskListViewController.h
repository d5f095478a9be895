#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/MBProgressHUD.h"
#include "core/MBProgressHUDDelegate.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UITableViewController.h"
#include "platform/UIKit/UIToolbar.h"
#include "upload/ImagePicker/ELCImagePickerController.h"
#include "upload/UploadListScreen.h"
#include "upload/UploadSelectionView.h"
#include "upload/UploadTask.h"

namespace lumra {

class UploadManager;

// The upload tab: the manager's queue one row per task with its state and progress, the menus
// that cancel, retry and clear tasks, and the one door through which files enter the queue
// (picker, camera, other apps, Wi-Fi). It also holds the folder the next uploads go to, which
// the pickers and the camera read and write. Adding runs on a background thread per hand-off;
// everything else on the main thread.
class UploadTaskListViewController : public UITableViewController,
                                     public UploadListScreen,
                                     public UIActionSheetDelegate,
                                     public UIAlertViewDelegate,
                                     public MBProgressHUDDelegate,
                                     public UploadSelectionViewDelegate,
                                     public ELCImagePickerControllerDelegate {
 public:
  static constexpr long kHudTag = 12234;
  static constexpr long kTaskMenuTag = 99990;
  static constexpr long kCompletedMenuTag = 99991;
  static constexpr long kFailedMenuTag = 99992;
  static constexpr long kSourceMenuTag = 99993;
  static constexpr long kActionMenuTag = 99994;
  static constexpr const char* kRootDirName = "我的Lumra";

  UploadTaskListViewController();
  ~UploadTaskListViewController() override;
  const char* className() const override { return "UploadTaskListViewController"; }

  // The app's screen, linked both ways with UploadManager::shared(); made on first use.
  static std::shared_ptr<UploadTaskListViewController> shared();
  // Test hook: the next shared() makes a new screen.
  static void resetSharedForTesting();
  // Test hook: `screen` becomes the app's screen, linked with UploadManager::shared().
  static void setSharedForTesting(std::shared_ptr<UploadTaskListViewController> screen);

  std::weak_ptr<UploadManager> uploadManager;
  // The index path of the row last built for each task id.
  std::map<std::uint64_t, NSIndexPath> uploadInProgress;
  std::shared_ptr<UploadTask> waitingCancelUploadTask;
  std::shared_ptr<MBProgressHUD> hud;
  std::shared_ptr<UploadSelectionView> selectionView;
  std::shared_ptr<UIImageView> imageView;
  // The folder chooser's stack of the last choice, so the next choice opens where it ended.
  std::vector<std::shared_ptr<UIViewController>> folderSelectionViewControllers;
  std::uint64_t dirID = 0;
  std::string selectedDirName;
  std::uint64_t selectedParentDirId = 0;
  std::shared_ptr<UIViewController> cameraController;
  // A folder bar that nothing sets: the two calls below toggle or hide it when there is one.
  std::shared_ptr<UIToolbar> toolbar;
  void showFolderView();
  void hideFolderView();

  // The progress text of a percentage: one decimal below 100, none from 100 on.
  static std::string progressText(double percent);
  // The clear-dir task text of the target folder and its parent.
  std::string clearDirTask() const;

  // Hand-offs.
  bool elcImagePickerController(ELCImagePickerController& picker,
                                const std::vector<Value::Dictionary>& info) override;
  bool elcImagePickerControllerDidCancel(ELCImagePickerController& picker) override;
  // Adds the picked assets (each as a library image; all stored before the first is looked up),
  // counting them on the HUD.
  void pushToUpload(std::vector<Value::Dictionary> infos);
  void uploadCameraImage(const Value::Dictionary& info);
  void uploadFromExternalAppWithURL(const std::string& fileURL, std::uint64_t dirId,
                                    const std::string& task);
  void uploadFromWIFITransferWithFilePath(const std::string& filePath, std::uint64_t dirId,
                                          const std::string& task);
  void pressHomeButton();
  void clearFolderSelectionViewControllers();

  // Menus and actions.
  void doAction();
  void askWitchWayToUpload();
  void openAlbum(bool videos);
  void openAlbum() { openAlbum(false); }
  void openCamera();
  void cancelAllTasks();
  void cleanCompletedTasks();

  // Adding HUD: shown, its count text, then "添加完成" for 1 s.
  void startAddTask();
  virtual void updateAddTask(const std::string& text);
  void stopAddTask();

  // UploadListScreen.
  void reload() override;
  void updateProgress(const Value::Dictionary& progress) override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  long tableViewNumberOfRowsInSection(UITableView& table, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table,
                                                                  NSIndexPath indexPath) override;
  std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView& table,
                                                           long section) override;
  std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView& table,
                                                          long section) override;
  void tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) override;

  void actionSheetClickedButtonAtIndex(UIActionSheet& sheet, long index) override;
  void alertViewClickedButtonAtIndex(UIAlertView& alert, long index) override;
  void hudWasHidden(MBProgressHUD& hidden) override;

  bool uploadOpenCamera() override;
  bool uploadImage() override;
  bool uploadVideo() override;

 private:
  std::shared_ptr<UploadManager> manager() const;
  std::vector<std::shared_ptr<UploadTask>> tasks() const;
  void showMenu(long tag, std::optional<std::string> destructive, std::vector<std::string> others);
  // Runs `add` on a new thread with the HUD up, then "添加完成" on the main thread.
  void addInBackground(std::function<void(UploadTaskListViewController&)> add);
  // The HUD's count text, from the adding thread.
  void postAddTaskText(const std::string& text);

  double timePassedMs_ = 0;
};

}  // namespace lumra
