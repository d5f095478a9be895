#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/LumraEngineDelegate.h"
#include "photoviewer/TTImageViewDelegate.h"
#include "photoviewer/TTScrollView.h"
#include "photoviewer/TTURLRequestDelegate.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

class DownloadOperation;
class File;
class LumraEngine;
class NSThread;
class TTImageLayer;
class TTPhoto;
class TTURLRequest;
class UIActivityIndicatorView;
class UIButton;
class UILabel;
class UIProgressView;

// One page of the paging viewer: shows one photo, resolving its addresses (a photo locator, a
// "documents://" or network address) to a picture from the picture cache, a local file, the
// disk service's thumbnail address or the file's storage address, with a spinner, status text,
// caption and a retry button. Main thread.
class TTPhotoView : public UIView,
                    public TTScrollViewPage,
                    public TTURLRequestDelegate,
                    public LumraEngineDelegate {
 public:
  // Tag of the retry button.
  static constexpr long kErrorButtonTag = 1909;

  explicit TTPhotoView(CGRect frame = CGRectZero);
  ~TTPhotoView() override;
  const char* className() const override { return "TTPhotoView"; }

  std::shared_ptr<TTPhoto> photo() const { return photo_; }
  // Another photo stops the page's loads (a late answer must not land on a reused page), resets
  // the version and shows the caption.
  void setPhoto(std::shared_ptr<TTPhoto> photo);
  int photoVersion = 0;
  const std::string& urlPath() const { return urlPath_; }
  // nullopt changes nothing; the address shown already (with a picture) changes nothing;
  // otherwise loading stops and the address loads (an empty one shows the default picture).
  void setUrlPath(const std::optional<std::string>& urlPath);
  std::shared_ptr<UIImage> image() const { return image_; }
  void setImage(std::shared_ptr<UIImage> image) override;
  std::shared_ptr<UIImage> defaultImage() const { return defaultImage_; }
  void setDefaultImage(std::shared_ptr<UIImage> image);
  bool autoresizesToImage = false;
  // Told of loads; not owned: the screen clears it before it goes.
  TTImageViewDelegate* delegate = nullptr;
  // The locator path of the version being loaded, and whether it is the thumbnail.
  std::string fileCachePath;
  bool shouldSaveThumbFile = false;

  // Version 1 from the cache, 3 from the cache, then 4 from the network when allowed.
  bool loadPreview(bool fromNetwork);
  bool loadLargerPreview(bool fromNetwork);
  // Loads version 1, from the network when needed.
  void loadImage();
  // Takes `version` when it has an address and (from the cache only) a cached picture.
  bool loadVersion(int version, bool fromNetwork);
  void reload();
  void stopLoading();
  bool isLoading() const;
  // A picture other than the default one is shown.
  bool isLoaded() const;

  bool hidesExtras() const { return hidesExtras_; }
  void setHidesExtras(bool hides);
  bool hidesCaption() const { return hidesCaption_; }
  void setHidesCaption(bool hides);
  void showCaption(const std::string& caption);
  // A negative value hides the spinner; otherwise it spins.
  void showProgress(float progress);
  // nullopt hides the status text.
  void showStatus(const std::optional<std::string>& text);
  void hidStatus();
  void createErrorButton();

  // The views, made on first use (nullptr before).
  const std::shared_ptr<UILabel>& captionLabel() const { return captionLabel_; }
  const std::shared_ptr<UILabel>& statusLabel() const { return statusLabel_; }
  const std::shared_ptr<UIActivityIndicatorView>& statusSpinner() const { return statusSpinner_; }
  const std::shared_ptr<UIProgressView>& progressView() const { return progressView_; }
  const std::shared_ptr<UIButton>& errorButton() const { return errorButton_; }
  const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }
  // The full download of the large version and the thread that runs it (nullptr when none).
  const std::shared_ptr<DownloadOperation>& downloadOperation() const { return downloadOperation_; }
  const std::shared_ptr<NSThread>& downloadThread() const { return downloadThread_; }

  void layoutSubviews() override;
  void drawRect(CGRect rect) override;

  void requestDidStartLoad(TTURLRequest& request) override;
  void requestDidFinishLoad(TTURLRequest& request) override;
  void requestDidFailLoadWithError(TTURLRequest& request, const Error& error) override;
  void requestDidCancelLoad(TTURLRequest& request) override;

  void engineDidStartRequest(LumraEngine& engine) override;
  bool engineAuthorizeExpired(LumraEngine& engine) override;
  void engineDidLogIn(LumraEngine& engine) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;

  // The file an API 4 or 24 reply describes, or nullptr when one of the keys the download needs
  // is missing or its name or SHA-1 would lead out of the per-user cache.
  static std::shared_ptr<File> fileFromReply(const Value& data, bool shared);
  // A thumbnail redrawn to fit 100 x 100 points, keeping its proportions.
  static std::shared_ptr<UIImage> thumbnailImage(const UIImage& image);

 private:
  void imageViewDidStartLoad();
  void imageViewDidLoadImage();
  void imageViewDidFailLoadWithError(const Error* error);
  void showErrorButton();
  // After a display copy found on disk failed to load: drops it and loads its locator again,
  // which makes it anew from the full copy. False when the failed load was no such copy.
  bool remakeDisplayCopy();
  void retireEngine();
  void updateLayer();
  class DownloadReceiver;
  friend class DownloadReceiver;
  void startDownload(std::shared_ptr<File> file);
  void downloadWillDownload();
  void downloadProgress(float progress);
  void downloadSucceeded(DownloadOperation& operation);
  void downloadFailed();
  void downloadCancelled();

  std::shared_ptr<TTPhoto> photo_;
  std::string urlPath_;
  // The large locator whose display copy, found on disk, is loading; empty otherwise.
  std::string displayCopyLocator_;
  // A display copy that did not load was dropped once already for the current address.
  bool displayCopyRemade_ = false;
  std::shared_ptr<UIImage> image_;
  std::shared_ptr<UIImage> defaultImage_;
  std::unique_ptr<LumraEngine> engine_;
  int engineApi_ = 0;
  std::shared_ptr<TTURLRequest> request_;
  std::shared_ptr<DownloadOperation> downloadOperation_;
  std::shared_ptr<NSThread> downloadThread_;
  // The download's delegate; it holds the page only while this pointer lives, so a stopped or
  // gone page hears nothing more.
  std::shared_ptr<DownloadReceiver> downloadReceiver_;
  bool hidesExtras_ = false;
  bool hidesCaption_ = false;
  TTImageLayer* imageLayer_ = nullptr;
  std::shared_ptr<UILabel> captionLabel_;
  std::shared_ptr<UILabel> statusLabel_;
  std::shared_ptr<UIActivityIndicatorView> statusSpinner_;
  std::shared_ptr<UIProgressView> progressView_;
  std::shared_ptr<UIButton> errorButton_;
  std::shared_ptr<UILabel> titleLabel_;
};

}  // namespace lumra
