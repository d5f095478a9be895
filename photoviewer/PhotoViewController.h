#pragma once

#include <memory>
#include <vector>

#include "core/MBProgressHUDDelegate.h"
#include "photoviewer/TTPhotoViewController.h"

namespace lumra {

class File;
class MBProgressHUD;

// The application's image viewer: the paging viewer over a list of image files, with its own
// toolbar (open in another app, the favourite star, the action menu), the star's state per page
// and the usage event of opened public files. Main thread.
class PhotoViewController : public TTPhotoViewController, public MBProgressHUDDelegate {
 public:
  PhotoViewController();
  ~PhotoViewController() override;
  const char* className() const override { return "PhotoViewController"; }

  // The image files behind the pages, in page order; the viewer keeps its own copy.
  std::vector<std::shared_ptr<File>> fileListData;
  // The file of the page shown (the opening file until the first page move).
  std::shared_ptr<File> file;
  // The pages are local files received over Wi-Fi: the locators name the files themselves and
  // the opening page is found by identity.
  bool showDirectly = false;
  // The progress or message panel shown, if any.
  std::shared_ptr<MBProgressHUD> hud;

  // Builds a photo per file and finds the opening page (the last match; page 0 without one).
  void initPhotos();
  // The picture of the star for a file: filled when the favourites hold it.
  static std::shared_ptr<UIImage> starImageForFile(const File& file);
  // The star: adds the centre file to the favourites or takes it out, says so and has the
  // download queue read its list again. Whether the favourite state changed (a table failure
  // changes nothing and says nothing).
  bool favFile();
  // A short text panel, hidden after half a second.
  void alertWithHUD(const std::string& text);
  void hudWasHidden(MBProgressHUD& hidden) override;

  const std::shared_ptr<UIBarButtonItem>& actionItem() const { return actionItem_; }
  const std::shared_ptr<UIBarButtonItem>& favoritesItem() const { return favoritesItem_; }
  const std::shared_ptr<UIBarButtonItem>& shareItem() const { return shareItem_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) override { return true; }
  void moveToPhotoAtIndex(int index, bool withDelay) override;
  void scrollViewDidMoveToPageAtIndex(TTScrollView& scrollView, int pageIndex) override;
  void imageViewDidLoadImage(TTPhotoView& view, UIImage& image) override;

 private:
  void logOpenEventIfPublic();
  std::shared_ptr<File> fileAt(int index) const;
  UIView& panelView();

  bool flagForFisrtShow_ = false;
  bool isLoged_ = false;
  std::shared_ptr<UIBarButtonItem> actionItem_;
  std::shared_ptr<UIBarButtonItem> favoritesItem_;
  std::shared_ptr<UIBarButtonItem> shareItem_;
};

}  // namespace lumra
