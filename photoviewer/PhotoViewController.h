#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/FolderSelectionDelegate.h"
#include "core/LumraEngineDelegate.h"
#include "core/MBProgressHUDDelegate.h"
#include "core/ShareDelegate.h"
#include "photoviewer/TTPhotoViewController.h"
#include "platform/Foundation/NSURL.h"
#include "platform/UIKit/UIActionSheet.h"

namespace lumra {

class File;
class LumraEngine;
class MBProgressHUD;
class UIDocumentInteractionController;

// The application's image viewer: the paging viewer over a list of image files, with its own
// toolbar (open in another app, the favourite star, the action menu), the star's state per page
// and the usage event of opened public files.
//
// The action button opens a menu by where the picture comes from: a file received over Wi-Fi
// (upload, save to the album), another user's public share (save into the own disk, save to the
// album, recommend it on the microblog) or an own file (the link shares, the direct message,
// save to the album). One menu runs at a time (shareActionLock). Outcomes show in one progress
// panel. Main thread.
class PhotoViewController : public TTPhotoViewController,
                            public MBProgressHUDDelegate,
                            public UIActionSheetDelegate,
                            public FolderSelectionDelegate,
                            public ShareDelegate,
                            public LumraEngineDelegate {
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
  // A short text panel, hidden after `delay` seconds (half a second without one).
  void alertWithHUDAfterDelay(const std::string& text, TimeInterval delay);
  void alertWithHUD(const std::string& text) { alertWithHUDAfterDelay(text, 0.5); }
  void hudWasHidden(MBProgressHUD& hidden) override;

  // ---- Actions on the shown picture ----

  // The save into the own disk (API 23) and the recommendation (API 21); made on first use.
  std::unique_ptr<LumraEngine> engine;
  std::unique_ptr<LumraEngine> murmoEngine;
  // A menu is open (or its choice still runs).
  bool shareActionLock = false;
  // The link share running, if any.
  std::unique_ptr<LinkShare> shares;
  // The folder the shared file goes into and its parent (absent: none known).
  std::uint64_t dirId = 0;
  std::optional<std::uint64_t> parentDirId;
  // The open-in controller of the file it was made for.
  std::shared_ptr<UIDocumentInteractionController> docController;
  // The menu shown, if any.
  std::shared_ptr<UIActionSheet> shareSheet;

  // The share button: the menu of the page's case, unless one is open or the reader popover is
  // up.
  void shareAction();
  // The folder chooser, in a popover from the share button (tablet) or presented (phone).
  void selectDestinationFolder();
  // API 23: the page's shared file into folder dirId.
  void saveToLumra();
  // API 21: the recommendation of `file` as a microblog status.
  void sendMurmo();
  // The link shares of a file: microblog post, mail, text message.
  void shareWithMurmo(const std::shared_ptr<File>& target);
  void shareWithMail(const std::shared_ptr<File>& target);
  void shareWithSMS(const std::shared_ptr<File>& target);
  // The direct-message composer for `file` (the page's file without one).
  void shareWithMurmoMsg();
  // Saves the page's picture to the photo album: the full copy up to kAlbumFullCopyLimit bytes,
  // else its display copy. "保存成功!" only once the album took a decoded picture.
  void saveToPhotosAlbum();
  // The open-in button: the page's local copy (or display copy) offered to other apps.
  void presentOptionsMenu();
  std::shared_ptr<UIDocumentInteractionController> docControllerForFile(const NSURL& url);
  void unavailableReader();

  // The largest file saved to the album from its full copy.
  static constexpr std::uint64_t kAlbumFullCopyLimit = 5242880;

  void actionSheetClickedButtonAtIndex(UIActionSheet& sheet, long index) override;
  void actionSheetDidDismissWithButtonIndex(UIActionSheet& sheet, long index) override;
  void folderSelectionViewControllerDidFinishSelectWithInfo(
      FolderSelectionViewController& chooser, const FolderSelectionInfo& info) override;
  void sharesStartCreateLink(LinkShare& share) override;
  void sharesCreateLinkSuccessWithLink(LinkShare& share, const std::string& link) override;
  void sharesCreateLinkFailWithMessage(LinkShare& share,
                                       const std::optional<std::string>& message) override;
  void engineDidStartRequest(LumraEngine& engine) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;
  bool engineAuthorizeExpired(LumraEngine& engine) override;
  void engineDidStartLogIn(LumraEngine& engine) override;
  void engineDidLogIn(LumraEngine& engine) override;
  void engineDidFailToLogInWithError(LumraEngine& engine, const Error* error) override;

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
  // Which menu the share sheet is.
  enum class ShareMenu { kUpload, kShared, kOwn };

  void logOpenEventIfPublic();
  std::shared_ptr<File> fileAt(int index) const;
  // Where a text alert goes (the detail pane on a tablet) and where the other panels go.
  UIView& panelView();
  UIView& hudView();
  // The received file copied into a fresh folder of its own under tmp, for the upload list to
  // take; nothing when the copy fails.
  std::optional<std::string> handOffCopy();
  void makeLinkShare(int way, const std::shared_ptr<File>& target);
  void savePictureAtPath(const std::string& path);

  bool flagForFisrtShow_ = false;
  bool isLoged_ = false;
  std::shared_ptr<UIBarButtonItem> actionItem_;
  std::shared_ptr<UIBarButtonItem> favoritesItem_;
  std::shared_ptr<UIBarButtonItem> shareItem_;
  ShareMenu shareMenu_ = ShareMenu::kOwn;
  // The file and the path docController offers.
  std::shared_ptr<File> docControllerFile_;
  std::string docControllerPath_;
  std::weak_ptr<FolderSelectionViewController> chooser_;
};

}  // namespace lumra
