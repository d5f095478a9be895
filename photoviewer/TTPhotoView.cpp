/*
 * Implements one page of the photo viewer, which turns a photo address into a shown picture.
 * setPhoto and the loadPreview, loadVersion and loadImage calls pick a version's address and pass
 * it to setUrlPath, which stops any load and calls reload. reload tries the picture cache; for a
 * photo locator it then tries a file already on disk or makes a disk-service engine call, and for
 * any other address it sends a URL request. An engine reply gives either a thumbnail network
 * address, which goes back through setUrlPath, or file details that start a full download on its
 * own thread; the display copy that download makes is loaded the same way. Every path ends in
 * setImage or in a failure handler that updates the spinner, status text and retry button, and
 * stopLoading must cut every path off before the page is reused or destroyed.
 */
#include "photoviewer/TTPhotoView.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "browser/DownloadOperation.h"
#include "core/Adapter.h"
#include "core/File.h"
#include "core/LumraEngine.h"
#include "photoviewer/PhotoLocator.h"
#include "photoviewer/TTGlobal.h"
#include "photoviewer/TTImageLayer.h"
#include "photoviewer/TTPhoto.h"
#include "photoviewer/TTURLCache.h"
#include "photoviewer/TTURLImageResponse.h"
#include "photoviewer/TTURLRequest.h"
#include "photoviewer/TTURLRequestQueue.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NSURL.h"
#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIProgressView.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

namespace {

// The engine API numbers kept in engineApi_, so an engine answer can tell which kind of call it
// replies to.
constexpr int kPageFileInfoApi = 4;
constexpr int kPageSharedFileInfoApi = 24;
constexpr int kPageThumbnailApi = 36;
constexpr int kPageContentModeScaleAspectFit = 1;
constexpr int kPageContentModeRedraw = 3;
constexpr int kPageContentModeCenter = 4;
constexpr CGFloat kPageThumbnailSide = 100;
constexpr TimeInterval kExtrasFadeDuration = 0.2;
constexpr CGSize kErrorButtonSize = {182, 40};

// Only plain network schemes pass, so a thumbnail reply cannot point the page at a local or inline
// address.
bool PageIsWebAddress(const std::string& url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

// Scales the longer side to 100 points and the other in proportion. For example, 400 x 300 gives
// 100 x 75, 300 x 400 gives 75 x 100, and a square gives 100 x 100. A zero-sized or content-less
// image gives nullptr.
std::shared_ptr<UIImage> TTPhotoView::thumbnailImage(const UIImage& image) {
  const CGFloat w = image.size.width, h = image.size.height;
  if (w <= 0 || h <= 0 || !image.contents) return nullptr;
  CGSize size = w > h   ? CGSize{kPageThumbnailSide, h * kPageThumbnailSide / w}
                : h > w ? CGSize{w * kPageThumbnailSide / h, kPageThumbnailSide}
                        : CGSize{kPageThumbnailSide, kPageThumbnailSide};
  const UIScreen* screen = UIScreen::mainScreen();
  // Draws at the main screen's scale, or at 1 when there is no screen, so the thumbnail stays
  // sharp on dense displays.
  UIGraphicsBeginImageContextWithOptions(size, false, screen ? screen->scale() : 1);
  image.contents->drawInRect({CGPointZero, size});
  auto contents = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  auto fitted = UIImage::imageWithContents(contents);
  // The points stay exact where the pixels round.
  if (fitted) fitted->size = size;
  return fitted;
}

namespace {

// Reads a reply field as text: a string as it stands, a number through its string form, and
// anything else (missing, null, object) as nullopt.
std::optional<std::string> PageString(const Value& data, const char* key) {
  const Value& v = data[key];
  if (const std::string* s = v.string()) return *s;
  if (v.isNumber()) return v.stringValue();
  return std::nullopt;
}

}  // namespace

// The page's layer draws whatever image_ holds at the time, through the override lambda; the raw
// imageLayer_ pointer stays usable because the view owns the layer.
TTPhotoView::TTPhotoView(CGRect frame) : UIView(frame) {
  auto layer = std::make_unique<TTImageLayer>();
  imageLayer_ = layer.get();
  imageLayer_->override = [this] { return image_; };
  setLayer(std::move(layer));
  contentMode = kPageContentModeRedraw;
  clipsToBounds = false;
}

// The layer's lambda captures this, so it is cleared before the page goes. stopLoading then
// cancels every outstanding request, engine and download so none calls back into a dead page.
TTPhotoView::~TTPhotoView() {
  imageLayer_->override = nullptr;
  delegate = nullptr;
  stopLoading();
}

void TTPhotoView::updateLayer() {
  imageLayer_->setNeedsDisplay();
  setNeedsDisplay();
}

void TTPhotoView::drawRect(CGRect rect) {
  if (image_ && image_->contents) image_->contents->drawInRect(rect);
}

// Photo and versions

void TTPhotoView::setPhoto(std::shared_ptr<TTPhoto> photo) {
  // The same non-null photo changes nothing. A null photo always stops loading and clears the
  // caption, even when none was set.
  if (photo && photo == photo_) return;
  stopLoading();
  photo_ = std::move(photo);
  photoVersion = 0;
  setUrlPath(std::nullopt);
  showCaption(photo_ ? photo_->caption() : std::string());
}

// Short-circuits: the first version that loads ends the search. Large and small are taken only
// from the cache, and the thumbnail alone may go to the network.
bool TTPhotoView::loadPreview(bool fromNetwork) {
  return loadVersion(TTPhotoVersionLarge, false) || loadVersion(TTPhotoVersionSmall, false) ||
         loadVersion(TTPhotoVersionThumbnail, fromNetwork);
}

bool TTPhotoView::loadLargerPreview(bool fromNetwork) {
  return loadVersion(TTPhotoVersionLarge, fromNetwork);
}

void TTPhotoView::loadImage() {
  if (!photo_) return;
  photoVersion = TTPhotoVersionLarge;
  setUrlPath(photo_->URLForVersion(TTPhotoVersionLarge));
}

// Without the network, the address must parse as a locator whose large flag matches the version
// asked for, and its documents URL must already have a picture in the cache. The page then loads
// that cached URL instead of the locator. For example, version 3 with a non-large locator passes,
// while version 3 with a large locator returns false.
bool TTPhotoView::loadVersion(int version, bool fromNetwork) {
  if (!photo_) return false;
  std::optional<std::string> address = photo_->URLForVersion(version);
  if (!address) return false;
  std::string url = *address;
  if (!fromNetwork) {
    std::optional<PhotoLocator> locator = PhotoLocator::fromText(*address);
    if (!locator || locator->large != (version == TTPhotoVersionLarge)) return false;
    std::optional<std::string> cached = DocumentsURLFromUserdata(locator->path);
    if (!cached || !TTURLCache::sharedCache()->imageForURL(*cached)) return false;
    url = *cached;
  }
  photoVersion = version;
  setUrlPath(url);
  return true;
}

// A new address clears displayCopyRemade_, so each address gets one display-copy remake.
// remakeDisplayCopy changes urlPath_ directly and keeps the flag set.
void TTPhotoView::setUrlPath(const std::optional<std::string>& urlPath) {
  if (!urlPath) return;
  if (image_ && *urlPath == urlPath_) return;
  stopLoading();
  urlPath_ = *urlPath;
  displayCopyRemade_ = false;
  if (!urlPath_.empty()) {
    reload();
  } else {
    setImage(defaultImage_);
  }
}

// Loading

void TTPhotoView::reload() {
  if (errorButton_) errorButton_->hidden = true;
  if (titleLabel_) titleLabel_->hidden = true;
  if (request_ || urlPath_.empty()) return;
  if (auto cached = TTURLCache::sharedCache()->imageForURL(urlPath_)) {
    setImage(cached);
    return;
  }
  // A locator whose file is already on disk is swapped for its local documents address and
  // reloaded. For a large locator, the locator is kept in displayCopyLocator_ so that a failed
  // load of that copy can be remade.
  if (std::optional<PhotoLocator> locator = PhotoLocator::fromText(urlPath_)) {
    shouldSaveThumbFile = !locator->large;
    fileCachePath = locator->path;
    if (!fileCachePath.empty() && NSFileManager::defaultManager().fileExistsAtPath(fileCachePath)) {
      if (std::optional<std::string> local = DocumentsURLForPath(fileCachePath)) {
        if (locator->large) displayCopyLocator_ = urlPath_;
        urlPath_ = *local;
        reload();
        return;
      }
    }
    // The thumbnail call asks for size 100 and passes the share value when there is one. Large
    // files ask the file-info or shared-file-info API, and that answer later starts a full
    // download.
    LumraEngine::Params params{{"fid", std::to_string(locator->fid)}};
    if (locator->large) {
      engineApi_ = locator->share ? kPageSharedFileInfoApi : kPageFileInfoApi;
    } else {
      engineApi_ = kPageThumbnailApi;
      params["size"] = "100";
      if (locator->share) params["share"] = *locator->share;
    }
    // Any earlier engine is retired rather than destroyed here, because this may run from inside
    // one of its callbacks.
    retireEngine();
    engine_ = std::make_unique<LumraEngine>();
    engine_->delegate = this;
    engine_->loadRequestWithApiNameParamsUseCacheHttpMethod(engineApi_, params, false, "GET");
    return;
  }
  auto request = TTURLRequest::requestWithURL(urlPath_, this);
  request->response = std::make_shared<TTURLImageResponse>();
  // send returning true means the request is under way; otherwise the default picture fills an
  // empty page.
  if (request->send()) return;
  if (defaultImage_ && !image_) setImage(defaultImage_);
}

// Clears the display-copy locator first, so a late failure cannot trigger a remake for an address
// the page has left.
void TTPhotoView::stopLoading() {
  displayCopyLocator_.clear();
  if (errorButton_) errorButton_->hidden = true;
  if (titleLabel_) titleLabel_->hidden = true;
  hidStatus();
  if (engine_) {
    engine_->cancel();
    retireEngine();
  }
  if (auto request = std::move(request_)) request->cancel();
  // The operation loses its receiver first, so its cancellation reaches nobody.
  downloadReceiver_.reset();
  if (auto operation = std::move(downloadOperation_)) operation->cancel();
  if (auto thread = std::move(downloadThread_)) thread->cancel();
  // A request still waiting for its first callback holds this page as delegate.
  TTURLRequestQueue::mainQueue().cancelRequestsWithDelegate(this);
}

// A download counts as loading only while its operation executes, not while its thread is merely
// created.
bool TTPhotoView::isLoading() const {
  return engine_ != nullptr || request_ != nullptr ||
         (downloadOperation_ && downloadOperation_->isExecuting());
}

bool TTPhotoView::isLoaded() const { return image_ && image_ != defaultImage_; }

// Clears the delegate at once so the engine's later answers reach nobody. Moving it into a
// shared_ptr held by an empty block destroys it only when that block runs on a later main-queue
// turn.
void TTPhotoView::retireEngine() {
  if (!engine_) return;
  engine_->delegate = nullptr;
  // The engine may be inside one of its own calls: it goes on a later turn.
  dispatch_async(dispatch_get_main_queue(),
                 [held = std::shared_ptr<LumraEngine>(std::move(engine_))] {});
}

// Picture

void TTPhotoView::setImage(std::shared_ptr<UIImage> image) {
  // Asking for the default picture while the address is the photo's large version leaves the
  // current picture in place.
  const bool isDefault = image && image == defaultImage_;
  if (isDefault && photo_ && photo_->URLForVersion(TTPhotoVersionLarge) == urlPath_) return;
  if (image) {
    // Pictures narrower than the view, and the default picture, are centred at their own size.
    // Wider ones are fitted to the view keeping their proportions.
    contentMode = isDefault || image->size.width < bounds().size.width
                      ? kPageContentModeCenter
                      : kPageContentModeScaleAspectFit;
  }
  image_ = image;
  updateLayer();
  if (image && image->size.width > 0 && image->size.height > 0) {
    CGRect f = frame();
    const CGSize is = image->size;
    // Fills in a missing frame side from the image's proportions. For example, a 320 x 0 frame
    // with a 400 x 300 image becomes 320 x floor(320 * 300 / 400) = 320 x 240.
    if (autoresizesToImage) {
      f.size = is;
    } else if (f.size.width && !f.size.height) {
      f.size.height = std::floor(f.size.width * is.height / is.width);
    } else if (!f.size.width && !f.size.height) {
      f.size = is;
    } else if (f.size.height && !f.size.width) {
      f.size.width = std::floor(f.size.height * is.width / is.height);
    }
    if (!(f.size == frame().size)) setFrame(f);
  }
  // The default picture and a null one stop here. Only a real picture updates the status views,
  // and only the large version is reported to the delegate.
  if (!image || isDefault) return;
  imageViewDidLoadImage();
  if (photoVersion == TTPhotoVersionLarge && delegate)
    delegate->imageViewDidLoadImage(*this, *image);
}

// The default picture is shown at once only when the page has no address to load.
void TTPhotoView::setDefaultImage(std::shared_ptr<UIImage> image) {
  defaultImage_ = std::move(image);
  if (urlPath_.empty()) setImage(defaultImage_);
}

void TTPhotoView::imageViewDidStartLoad() { showProgress(0); }

// Records the picture's size on the photo only while the photo's size is still 0 x 0, then asks
// the parent to lay out again with it.
void TTPhotoView::imageViewDidLoadImage() {
  showProgress(-1);
  showStatus(std::nullopt);
  if (photo_ && image_) {
    CGSize size = photo_->size();
    if (size.width == 0 && size.height == 0) {
      photo_->setSize(image_->size);
      if (UIView* parent = superview()) parent->setNeedsLayout();
    }
  }
}

// An error shows its description as status text. A null error, which comes from a cancel, only
// stops the spinner.
void TTPhotoView::imageViewDidFailLoadWithError(const Error* error) {
  if (error) {
    showStatus(errorDescription(*error));
  } else {
    showProgress(-1);
  }
}

// Request and engine answers

void TTPhotoView::requestDidStartLoad(TTURLRequest& request) {
  // Keeps the request alive so stopLoading can cancel it; a non-null request_ also stops reload
  // from sending another.
  request_ = request.shared_from_this();
  imageViewDidStartLoad();
  if (delegate) delegate->imageViewDidStartLoad(*this);
}

void TTPhotoView::requestDidFinishLoad(TTURLRequest& request) {
  auto response = std::dynamic_pointer_cast<TTURLImageResponse>(request.response);
  std::shared_ptr<UIImage> picture = response ? response->image() : nullptr;
  request_.reset();
  displayCopyLocator_.clear();
  // Thumbnail-sized loads are redrawn to at most 100 points before they are shown; if that fails,
  // the picture is shown as received.
  if (picture && shouldSaveThumbFile) {
    if (auto fitted = thumbnailImage(*picture)) picture = fitted;
  }
  setImage(picture);
}

void TTPhotoView::requestDidFailLoadWithError(TTURLRequest&, const Error& error) {
  request_.reset();
  // A failed display copy is first dropped and rebuilt through its locator; only when that does
  // not apply is the failure shown and reported.
  if (remakeDisplayCopy()) return;
  imageViewDidFailLoadWithError(&error);
  if (delegate) delegate->imageViewDidFailLoadWithError(*this, &error);
}

void TTPhotoView::requestDidCancelLoad(TTURLRequest&) {
  request_.reset();
  displayCopyLocator_.clear();
  imageViewDidFailLoadWithError(nullptr);
  if (delegate) delegate->imageViewDidFailLoadWithError(*this, nullptr);
}

void TTPhotoView::engineDidStartRequest(LumraEngine&) {
  imageViewDidStartLoad();
  if (delegate) delegate->imageViewDidStartLoad(*this);
}

// Answers that the engine should log in and go on; engineDidLogIn then starts the call again.
bool TTPhotoView::engineAuthorizeExpired(LumraEngine& engine) {
  engine.logIn();
  return true;
}

// reload makes a fresh engine after login, since the logged-in one is retired here.
void TTPhotoView::engineDidLogIn(LumraEngine&) {
  retireEngine();
  reload();
}

void TTPhotoView::engineRequestDidFailWithError(LumraEngine&, const Error& error) {
  retireEngine();
  // Only file-info calls offer the retry button; a failed thumbnail call shows status text alone.
  if (engineApi_ == kPageFileInfoApi || engineApi_ == kPageSharedFileInfoApi) showErrorButton();
  imageViewDidFailLoadWithError(&error);
  if (delegate) delegate->imageViewDidFailLoadWithError(*this, &error);
}

void TTPhotoView::engineRequestDidSucceedWithResult(LumraEngine&, const Value& result) {
  retireEngine();
  if (!result.isDictionary()) return;
  const Value& data = result["data"];
  // A thumbnail reply's data is an address string that goes back through setUrlPath. A file-info
  // reply's data is an object describing the file to download.
  if (engineApi_ == kPageThumbnailApi) {
    // Only a network address is loaded: a local or inline one from a reply is refused.
    const std::string* address = data.string();
    if (address && !address->empty() && PageIsWebAddress(*address)) setUrlPath(*address);
    return;
  }
  if (!data.isDictionary()) return;
  startDownload(fileFromReply(data, engineApi_ == kPageSharedFileInfoApi));
}

// Returns false when no display copy was loading, or when one was already remade for this address.
// That second case ends the remake cycle as an ordinary failure.
bool TTPhotoView::remakeDisplayCopy() {
  if (displayCopyLocator_.empty() || displayCopyRemade_) return false;
  // A display copy that does not load goes; the locator then asks for the file, whose whole
  // copy (fetched again when it is not) makes a new one. Once per address: a display copy that
  // still does not load (or could not be removed) is a failure.
  displayCopyRemade_ = true;
  urlPath_ = std::exchange(displayCopyLocator_, {});
  std::error_code error;
  // symlink_status does not follow links, so only a regular file at the path is removed. The
  // error_code overloads keep a failed check or removal from throwing.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(fileCachePath, error))) {
    std::filesystem::remove(fileCachePath, error);
  }
  reload();
  return true;
}

// Full download

// Hands the operation's callbacks to the page on the main thread, while the page still wants
// them: the page drops this receiver when it stops loading or goes.
class TTPhotoView::DownloadReceiver : public DownloadOperationDelegate,
                                      public std::enable_shared_from_this<DownloadReceiver> {
 public:
  // Holds the page by raw pointer. onMain uses that pointer only while the page still holds this
  // exact receiver.
  explicit DownloadReceiver(TTPhotoView* page) : page_(page) {}

  void downloadOperationWillDownload(DownloadOperation&) override {
    onMain([](TTPhotoView& page) { page.downloadWillDownload(); });
  }
  void downloadOperationDownloadProgress(float progress, DownloadOperation&) override {
    onMain([progress](TTPhotoView& page) { page.downloadProgress(progress); });
  }
  // Holds the operation so it outlives the hop to the main thread. The cast returns it from the
  // type shared_from_this yields to DownloadOperation.
  void downloadOperationSuccess(DownloadOperation& operation) override {
    auto held = operation.shared_from_this();
    onMain([held](TTPhotoView& page) {
      page.downloadSucceeded(static_cast<DownloadOperation&>(*held));
    });
  }
  void downloadOperationFail(DownloadOperation&) override {
    onMain([](TTPhotoView& page) { page.downloadFailed(); });
  }
  void downloadOperationDidCancel(DownloadOperation&) override {
    onMain([](TTPhotoView& page) { page.downloadCancelled(); });
  }

 private:
  // Runs the callback on the main thread. It is dropped when the receiver is gone or the page has
  // moved on to another receiver, for example after stopLoading or a new download.
  template <typename Fn>
  void onMain(Fn fn) {
    std::weak_ptr<DownloadReceiver> weak = weak_from_this();
    auto apply = [weak, fn] {
      auto self = weak.lock();
      if (self && self->page_->downloadReceiver_ == self) fn(*self->page_);
    };
    if (NSThread::isMainThread()) {
      apply();
    } else {
      dispatch_async(dispatch_get_main_queue(), apply);
    }
  }

  TTPhotoView* page_;
};

// The receiver is set as the delegate before the thread starts, so no callback can come before it
// is in place.
void TTPhotoView::startDownload(std::shared_ptr<File> file) {
  // A reply without a usable file still goes through the operation: it fails its entry check
  // and the page offers a retry.
  downloadReceiver_ = std::make_shared<DownloadReceiver>(this);
  downloadOperation_ = std::make_shared<DownloadOperation>(std::move(file));
  downloadOperation_->setDelegate(downloadReceiver_);
  // The thread lambda holds its own reference to the operation, so the operation lives on while
  // running even after the page drops downloadOperation_.
  downloadThread_ = NSThread::create([operation = downloadOperation_] { operation->start(); },
                                     "TTPhotoView download");
  downloadThread_->start();
}

// The determinate bar replaces the spinner for the download, and it is made on first use.
void TTPhotoView::downloadWillDownload() {
  if (statusSpinner_) statusSpinner_->hidden = true;
  if (!progressView_) {
    progressView_ = std::make_shared<UIProgressView>(UIProgressViewStyleBar);
    addSubview(progressView_);
  }
  progressView_->hidden = false;
  progressView_->setProgress(0);
  setNeedsLayout();
}

void TTPhotoView::downloadProgress(float progress) {
  if (progressView_) progressView_->setProgress(progress);
}

// The receiver, operation and thread are released first, so the setUrlPath below, which calls
// stopLoading, has nothing of the finished download to cancel.
void TTPhotoView::downloadSucceeded(DownloadOperation& operation) {
  downloadReceiver_.reset();
  downloadOperation_.reset();
  downloadThread_.reset();
  if (progressView_) progressView_->hidden = true;
  if (errorButton_) errorButton_->hidden = true;
  if (titleLabel_) titleLabel_->hidden = true;
  // The display copy sits beside the cached full copy with ".small.jpg" appended. It is shown only
  // when it maps to a documents address and exists on disk.
  std::optional<std::string> copy =
      operation.file() ? operation.file()->fileCachePath() : std::nullopt;
  std::optional<std::string> shown =
      copy ? DocumentsURLForPath(*copy + ".small.jpg") : std::nullopt;
  // A display copy that could not be made (a full disk, a picture that does not decode) is a
  // failure the retry can mend: it runs the fetch again, which makes it from the whole copy.
  if (shown && NSFileManager::defaultManager().fileExistsAtPath(*copy + ".small.jpg")) {
    setUrlPath(*shown);
  } else {
    showProgress(-1);
    showErrorButton();
  }
}

void TTPhotoView::downloadFailed() {
  downloadReceiver_.reset();
  downloadOperation_.reset();
  downloadThread_.reset();
  if (progressView_) progressView_->hidden = true;
  showProgress(-1);
  showErrorButton();
}

// A cancel clears the download state and the status views without offering a retry.
void TTPhotoView::downloadCancelled() {
  downloadReceiver_.reset();
  downloadOperation_.reset();
  downloadThread_.reset();
  hidStatus();
}

// Requires all six keys, with the length read from "byte" for shared files and from "length"
// otherwise. A non-numeric id or length makes stoull throw and gives nullptr, as does an invalid
// SHA-1 or an unsafe name.
std::shared_ptr<File> TTPhotoView::fileFromReply(const Value& data, bool shared) {
  std::optional<std::string> id = PageString(data, "id");
  std::optional<std::string> length = PageString(data, shared ? "byte" : "length");
  std::optional<std::string> md5 = PageString(data, "md5");
  std::optional<std::string> sha1 = PageString(data, "sha1");
  std::optional<std::string> name = PageString(data, "name");
  std::optional<std::string> s3 = PageString(data, "s3_url");
  if (!id || !length || !md5 || !sha1 || !name || !s3) return nullptr;
  if (!File::isValidSHA1(*sha1) || !File::isSafeFileName(*name)) return nullptr;
  auto file = std::make_shared<File>();
  try {
    file->fileId = std::stoull(*id);
    file->fileLength = std::stoull(*length);
  } catch (const std::exception&) {
    return nullptr;
  }
  file->fileMD5 = *md5;
  file->fileSHA1 = *sha1;
  file->fileName = *name;
  file->s3URL = NSURL::URLWithString(*s3);
  file->fileExt = File::loadFileExt();
  file->fileSource = shared ? FileSourceShared : FileSourceOwn;
  // Only shared files carry the hot-file entry, the type and a display size. The display size is
  // taken from "size_format" when present, else from "size".
  if (shared) {
    file->hotFile = Adapter::hotFileForEntry(data);
    if (auto v = PageString(data, "type")) file->fileType = *v;
    if (auto v = PageString(data, "size_format")) {
      file->fileSize = *v;
    } else if (auto size = PageString(data, "size")) {
      file->fileSize = *size;
    }
  }
  return file;
}

// Status views

void TTPhotoView::showErrorButton() {
  // Creates the button and its label together, so titleLabel_ is non-null whenever errorButton_
  // is.
  if (!errorButton_) createErrorButton();
  errorButton_->hidden = false;
  titleLabel_->hidden = false;
  setNeedsLayout();
}

void TTPhotoView::createErrorButton() {
  if (errorButton_) return;
  errorButton_ = std::make_shared<UIButton>(CGRect{CGPointZero, kErrorButtonSize});
  errorButton_->setBackgroundColor(UIColor::colorWithWhite(1, 0.1));
  errorButton_->layer().cornerRadius = 10;
  errorButton_->layer().masksToBounds = true;
  errorButton_->layer().borderWidth = 1;
  errorButton_->layer().borderColor = {1, 1, 1, 1};
  errorButton_->tag = kErrorButtonTag;
  // A tap on the button runs reload, which hides the button and label again before loading.
  errorButton_->addTarget(
      this, [this](UIControl&) { reload(); }, UIControlEventTouchUpInside);
  insertSubviewAtIndex(errorButton_, static_cast<std::size_t>(kErrorButtonTag));
  titleLabel_ = std::make_shared<UILabel>(CGRect{CGPointZero, kErrorButtonSize});
  titleLabel_->text = "点击重试";
  titleLabel_->textAlignment = UITextAlignmentCenter;
  titleLabel_->textColor = UIColor::whiteColor();
  titleLabel_->setBackgroundColor(UIColor::clearColor());
  // The label is added above the button but takes no touches, so taps on the text reach the
  // button.
  titleLabel_->userInteractionEnabled = false;
  addSubview(titleLabel_);
}

void TTPhotoView::hidStatus() {
  if (progressView_) progressView_->hidden = true;
  if (errorButton_) errorButton_->hidden = true;
  if (titleLabel_) titleLabel_->hidden = true;
}

// A negative value stops and hides the spinner and leaves the caption hidden only while status
// text is showing. Any other value spins and clears the status text.
void TTPhotoView::showProgress(float progress) {
  if (progress < 0) {
    if (statusSpinner_) {
      statusSpinner_->stopAnimating();
      statusSpinner_->hidden = true;
    }
    if (captionLabel_) captionLabel_->hidden = statusLabel_ && !statusLabel_->text.empty();
    return;
  }
  if (!statusSpinner_) {
    statusSpinner_ = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleWhite);
    addSubview(statusSpinner_);
  }
  statusSpinner_->startAnimating();
  statusSpinner_->hidden = false;
  if (statusLabel_) {
    statusLabel_->text.clear();
    statusLabel_->hidden = true;
  }
  setNeedsLayout();
}

// Status text hides the spinner and the caption; clearing the text shows the caption again.
void TTPhotoView::showStatus(const std::optional<std::string>& text) {
  if (text) {
    if (!statusLabel_) {
      statusLabel_ = std::make_shared<UILabel>();
      statusLabel_->setBackgroundColor(UIColor::colorWithWhite(0, 0.5));
      statusLabel_->opaque = false;
      statusLabel_->textAlignment = UITextAlignmentCenter;
      statusLabel_->lineBreakMode = UILineBreakModeTailTruncation;
      statusLabel_->textColor = UIColor::whiteColor();
      statusLabel_->font = UIFont::boldSystemFontOfSize(12);
      addSubview(statusLabel_);
    }
    statusLabel_->text = *text;
    statusLabel_->hidden = false;
    if (statusSpinner_) statusSpinner_->hidden = true;
    if (captionLabel_) captionLabel_->hidden = true;
    setNeedsLayout();
    return;
  }
  if (statusLabel_) {
    statusLabel_->text.clear();
    statusLabel_->hidden = true;
  }
  if (captionLabel_) captionLabel_->hidden = false;
}

void TTPhotoView::showCaption(const std::string& caption) {
  if (!captionLabel_) {
    captionLabel_ = std::make_shared<UILabel>();
    captionLabel_->opaque = false;
    captionLabel_->textAlignment = UITextAlignmentCenter;
    captionLabel_->lineBreakMode = UILineBreakModeTailTruncation;
    captionLabel_->numberOfLines = 6;
    captionLabel_->textColor = UIColor::whiteColor();
    captionLabel_->setBackgroundColor(UIColor::colorWithWhite(0, 0.5));
    captionLabel_->shadowColor = UIColor::colorWithWhite(0, 0.9);
    captionLabel_->shadowOffset = {0, 1};
    captionLabel_->font = UIFont::boldSystemFontOfSize(12);
    // A new caption label starts hidden when hidesCaption_ is already set.
    captionLabel_->setAlpha(hidesCaption_ ? 0 : 1);
    addSubview(captionLabel_);
  }
  captionLabel_->text = caption;
  setNeedsLayout();
}

// Showing fades the extras in over 0.2 seconds, while hiding is immediate. The caption stays
// hidden under either flag.
void TTPhotoView::setHidesExtras(bool hides) {
  auto apply = [this, hides] {
    if (statusSpinner_) statusSpinner_->setAlpha(hides ? 0 : 1);
    if (statusLabel_) statusLabel_->setAlpha(hides ? 0 : 1);
    if (captionLabel_) captionLabel_->setAlpha(hides || hidesCaption_ ? 0 : 1);
  };
  if (!hides) {
    UIView::animateWithDuration(kExtrasFadeDuration, apply);
  } else {
    apply();
  }
  hidesExtras_ = hides;
}

void TTPhotoView::setHidesCaption(bool hides) {
  hidesCaption_ = hides;
  if (captionLabel_) captionLabel_->setAlpha(hides ? 0 : 1);
}

void TTPhotoView::layoutSubviews() {
  const CGRect screen = screenBoundsForOrientation(currentInterfaceOrientation());
  const CGFloat toolbar = toolbarHeightForOrientation(currentInterfaceOrientation());
  const CGRect b = bounds();
  const CGFloat w = b.size.width, h = b.size.height;
  const CGFloat cx = b.origin.x + w / 2, cy = b.origin.y + h / 2;
  const CGFloat sw = screen.size.width, sh = screen.size.height;

  // Pins a label to the bottom of the screen-sized area, above the toolbar, at the screen's width;
  // an empty label gets a zero frame. For example, with cy 240, sh 480, toolbar 44 and fitting 30,
  // y = 240 + floor(240 - 74) = 406, less raise.
  auto place = [&](UILabel* label, CGFloat extra, CGFloat raise) {
    if (!label) return;
    if (label->text.empty()) {
      label->setFrame(CGRectZero);
      return;
    }
    CGFloat fitting = label->sizeThatFits({sw, std::numeric_limits<CGFloat>::max()}).height + extra;
    label->setFrame(
        {{cx - sw / 2, cy + std::floor(sh / 2 - (fitting + toolbar)) - raise}, {sw, fitting}});
  };
  place(statusLabel_.get(), 0, 0);
  // The caption gets 10 points of extra height and sits 10 points higher than the status label.
  place(captionLabel_.get(), 10, 10);

  if (statusSpinner_) {
    CGSize s = statusSpinner_->frame().size;
    CGFloat top;
    // With a caption, the spinner sits one and a half spinner heights above it. Otherwise it sits
    // below the default picture's centre: with sh = h = 480, a default 100 tall and a 20-point
    // spinner, top = 240 + 50 - 0 + 10 = 300.
    if (captionLabel_ && !captionLabel_->text.empty()) {
      top = captionLabel_->frame().origin.y - std::floor(1.5 * s.height);
    } else {
      CGFloat defaultHeight = defaultImage_ ? defaultImage_->size.height : 0;
      top = sh / 2 + defaultHeight / 2 - std::floor(sh / 2 - h / 2) + std::floor(s.height / 2);
    }
    statusSpinner_->setFrame({{cx - s.width / 2, top}, s});
    const CGPoint centre = statusSpinner_->center();
    // The progress bar, retry button and its label share the spinner's centre; with no spinner,
    // the button and label sit at the view's centre.
    for (UIView* v :
         {static_cast<UIView*>(progressView_.get()), static_cast<UIView*>(errorButton_.get()),
          static_cast<UIView*>(titleLabel_.get())}) {
      if (v) v->setCenter(centre);
    }
  } else {
    const CGPoint centre{cx, cy};
    if (errorButton_) errorButton_->setCenter(centre);
    if (titleLabel_) titleLabel_->setCenter(centre);
  }
}

}  // namespace lumra
