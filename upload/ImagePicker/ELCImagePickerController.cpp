/*
 * Runs the picker's navigation stack and the hand-off of picked assets. selectedAssets turns each
 * asset into an upload-info dictionary, closes the picker and then calls the delegate. The folder
 * chooser stack is kept in the shared upload list screen between openings. folderChooserStack
 * reuses that stack and redirects every level's delegate, takeFolderChoice stores a choice there,
 * and forgetChooserDelegate unhooks screens being destroyed so the kept choosers never call a dead
 * one.
 */
#include "upload/ImagePicker/ELCImagePickerController.h"

#include "browser/BrowserSupport.h"
#include "browser/FolderSelectionViewController.h"
#include "core/CLog.h"
#include "core/DetailViewController.h"
#include "core/File.h"
#include "core/ShellServices.h"
#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UIPopoverController.h"
#include "upload/UploadManager.h"
#include "upload/UploadTaskListViewController.h"

namespace lumra {

ELCImagePickerController::ELCImagePickerController(std::shared_ptr<UIViewController> root)
    : UINavigationController(std::move(root)) {}

ELCImagePickerController::~ELCImagePickerController() {
  delegate = nullptr;
  // Unhooks this picker from the kept choosers, since they hold only a raw delegate pointer.
  forgetChooserDelegate(this);
}

void ELCImagePickerController::viewDidLoad() {
  UINavigationController::viewDidLoad();
  navigationBar()->barStyle = 1;
}

void ELCImagePickerController::viewWillAppear(bool animated) {
  UINavigationController::viewWillAppear(animated);
  if (!wifiTrans) return;
  // Only a Wi-Fi picker removes its tagged subview; other pickers keep it.
  if (std::shared_ptr<UIView> removed = view()->viewWithTag(kWifiRemovedTag)) {
    removed->removeFromSuperview();
  }
}

bool ELCImagePickerController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  return UIDeviceIsPad() || orientation == UIInterfaceOrientationPortrait;
}

void ELCImagePickerController::cancelImagePicker() {
  if (delegate) delegate->elcImagePickerControllerDidCancel(*this);
}

void ELCImagePickerController::selectedAssets(const std::vector<std::shared_ptr<ALAsset>>& assets) {
  // Closing may drop the last owner of the picker.
  std::shared_ptr<UIViewController> keep = shared_from_this();
  std::shared_ptr<UploadTaskListViewController> list = UploadTaskListViewController::shared();
  std::vector<Value::Dictionary> infos;
  for (const std::shared_ptr<ALAsset>& asset : assets) {
    // Each asset asks the list for a clear-dir task, so this member ends up holding the last one.
    task = list->clearDirTask();
    Value urls = asset->valueForProperty(ALAssetPropertyURLs);
    const Value::Dictionary* byType = urls.dictionary();
    // The URL is the first entry of the asset's URL dictionary, or an empty Value when there is
    // none.
    Value url = byType && !byType->empty() ? byType->begin()->value : Value();
    infos.push_back(Value::Dictionary{{"dirID", Value(list->dirID)},
                                      {"task", Value(task)},
                                      {UIImagePickerControllerReferenceURL, url}});
  }
  // The stack is popped and the picker closed before the delegate is told, so the delegate sees a
  // closed picker.
  popToRootViewControllerAnimated(false);
  if (UIDeviceIsPad()) {
    BrowserSupport::restorePopoverContent({.readerPopover = false});
  } else if (UIViewController* presenter = presentingViewController()) {
    presenter->dismissModalViewControllerAnimated(true);
  }
  if (delegate) delegate->elcImagePickerController(*this, infos);
}

void ELCImagePickerController::selectDestinationFolder() {
  CLog::logUsageEvent("upload_change_dir", "-");
  std::shared_ptr<UIViewController> top = topViewController();
  std::shared_ptr<UINavigationController> chooserStack =
      folderChooserStack(dynamic_cast<FolderSelectionDelegate*>(top.get()));
  if (!UIDeviceIsPad()) {
    presentModalViewController(chooserStack, true);
    return;
  }
  std::shared_ptr<DetailViewController> detail =
      ShellServices::shared().detailViewController.lock();
  // On iPad the chooser replaces the master popover's content; without a detail screen or its
  // popover nothing opens.
  if (!detail || !detail->masterPopoverController) return;
  chooserStack->modalTransitionStyle = UIModalTransitionStyleCoverVertical;
  // This picker is recorded in the detail screen's popover content list before the chooser takes
  // its place.
  detail->popoverContentArray.push_back(shared_from_this());
  detail->masterPopoverController->setPopoverContentSize(CGSizeMake(320, 600), true);
  detail->masterPopoverController->setContentViewController(chooserStack, true);
}

std::shared_ptr<UINavigationController> ELCImagePickerController::folderChooserStack(
    FolderSelectionDelegate* answer) {
  std::shared_ptr<UploadTaskListViewController> list = UploadTaskListViewController::shared();
  auto chooserStack = std::make_shared<UINavigationController>();
  // A kept stack reopens at the level of the last choice with its toolbar shown; otherwise a
  // single new chooser starts at the root.
  if (!list->folderSelectionViewControllers.empty()) {
    for (const auto& level : list->folderSelectionViewControllers) {
      if (auto* chooser = dynamic_cast<FolderSelectionViewController*>(level.get())) {
        chooser->delegate = answer;
      }
    }
    chooserStack->setViewControllers(list->folderSelectionViewControllers, false);
    chooserStack->setToolbarHidden(false, false);
  } else {
    auto chooser = std::make_shared<FolderSelectionViewController>();
    chooser->delegate = answer;
    chooserStack->setViewControllers({chooser}, false);
  }
  return chooserStack;
}

void ELCImagePickerController::takeFolderChoice(FolderSelectionViewController& chooser,
                                                const FolderSelectionInfo& info, UIButton* button) {
  std::shared_ptr<UploadTaskListViewController> list = UploadTaskListViewController::shared();
  if (UINavigationController* stack = chooser.navigationController()) {
    // The chooser's whole stack is kept so that the next opening resumes where this choice ended.
    list->folderSelectionViewControllers = stack->viewControllers();
  }
  list->selectedDirName = info.dirName;
  list->dirID = info.dirID;
  // A choice without a file records parent id 0.
  list->selectedParentDirId = info.file ? info.file->dirParentId : 0;
  if (button) button->setTitle(list->selectedDirName, UIControlStateNormal);
}

void ELCImagePickerController::forgetChooserDelegate(const FolderSelectionDelegate* gone) {
  for (const auto& level : UploadTaskListViewController::shared()->folderSelectionViewControllers) {
    auto* chooser = dynamic_cast<FolderSelectionViewController*>(level.get());
    if (chooser && chooser->delegate == gone) chooser->delegate = nullptr;
  }
}

void ELCImagePickerController::folderSelectionViewControllerDidFinishSelectWithInfo(
    FolderSelectionViewController& chooser, const FolderSelectionInfo& info) {
  // No button is passed, since this picker has no folder bar to retitle.
  takeFolderChoice(chooser, info, nullptr);
}

}  // namespace lumra
