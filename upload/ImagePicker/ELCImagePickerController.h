#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browser/FolderSelectionDelegate.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/UINavigationController.h"

namespace lumra {

class ALAsset;
class ELCImagePickerController;
class FolderSelectionViewController;
class UIButton;

// What the photo-library picker tells the screen that opened it. A method left unanswered (the
// default, false) is simply not called.
class ELCImagePickerControllerDelegate {
 public:
  virtual ~ELCImagePickerControllerDelegate() = default;
  // The upload-info dictionaries of the picked assets, in grid order.
  virtual bool elcImagePickerController(ELCImagePickerController&,
                                        const std::vector<Value::Dictionary>&) {
    return false;
  }
  virtual bool elcImagePickerControllerDidCancel(ELCImagePickerController&) { return false; }
};

// The photo-library picker: a navigation stack of its own with the album list at its root and
// the asset grid above it. It hands the picked assets over as upload-info dictionaries
// {"dirID", "task", "UIImagePickerControllerReferenceURL"} aimed at the upload list's chosen
// folder. Main thread only.
class ELCImagePickerController : public UINavigationController, public FolderSelectionDelegate {
 public:
  // The view a Wi-Fi picker takes out of its tree.
  static constexpr long kWifiRemovedTag = 20120;

  explicit ELCImagePickerController(std::shared_ptr<UIViewController> root);
  ~ELCImagePickerController() override;
  const char* className() const override { return "ELCImagePickerController"; }

  // Not owned.
  ELCImagePickerControllerDelegate* delegate = nullptr;
  // The clear-dir task text of the last hand-off.
  std::string task;
  bool wifiTrans = false;

  // The hand-off: one dictionary per asset, then the picker closes and tells its delegate.
  void selectedAssets(const std::vector<std::shared_ptr<ALAsset>>& assets);
  void cancelImagePicker();
  // Opens the folder chooser where the last choice ended; its answer goes to the top screen.
  void selectDestinationFolder();

  void folderSelectionViewControllerDidFinishSelectWithInfo(
      FolderSelectionViewController& chooser, const FolderSelectionInfo& info) override;
  bool isUploadPicker() const override { return true; }

  // The folder chooser's stack: the kept one of the last choice, else a new chooser at the root;
  // every level answers `answer`.
  static std::shared_ptr<UINavigationController> folderChooserStack(
      FolderSelectionDelegate* answer);
  // Stores a folder choice in the upload list screen and shows it on `button`.
  static void takeFolderChoice(FolderSelectionViewController& chooser,
                               const FolderSelectionInfo& info, UIButton* button);
  // The kept chooser stack stops answering `gone`, a screen that is going away.
  static void forgetChooserDelegate(const FolderSelectionDelegate* gone);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;
};

}  // namespace lumra
