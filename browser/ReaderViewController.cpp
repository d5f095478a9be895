/*
 * Runs the reader base one fetch at a time. viewDidLoad builds the navigation buttons (on a tablet
 * also a bar holding the right item and a close button in the detail pane's title), the hidden
 * status views and web view, and the disabled toolbar items. download() drops any running
 * DownloadModel before it starts a new one. The model's callbacks act only for the current model;
 * they move the views from waiting to downloading to shown or failed, and record success or
 * failure in the favourite store. downloadSuccess is the hook where subclasses display the file,
 * and the destructor clears the delegates this reader set on its model, engines, sheet, panel,
 * chooser and web view.
 */
#include "browser/ReaderViewController.h"

#include "browser/BrowserSupport.h"
#include "browser/FolderSelectionViewController.h"
#include "browser/ViewerActions.h"
#include "core/CLog.h"
#include "core/DetailViewController.h"
#include "core/File.h"
#include "core/LumraEngine.h"
#include "core/ShellServices.h"
#include "platform/Foundation/NSString.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIToolbar.h"

namespace lumra {
namespace {

// The tablet's bar of refresh and close buttons in the detail pane's title bar.
class CustomToolBar : public UIToolbar {
 public:
  using UIToolbar::UIToolbar;
  const char* className() const override { return "CustomToolBar"; }
};

// The text after the last dot, lowercased: "Report.TXT" gives "txt", a name with no dot gives
// "other", and "notes." gives an empty string.
std::string readerEventExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "other";
  std::string extension = name.substr(dot + 1);
  extension = ASCIILowercase(extension);
  return extension;
}

}  // namespace

ReaderViewController::ReaderViewController() = default;

ReaderViewController::~ReaderViewController() {
  // The model is dropped first so its cancellation reports nothing; the chooser's delegate is
  // cleared only when it still points at this reader.
  dropModel();
  if (engine) engine->delegate = nullptr;
  ViewerActions::finishSaveUnseen(engine, dirId, parentDirId);
  if (murmoEngine) murmoEngine->delegate = nullptr;
  shares.reset();
  if (shareSheet) shareSheet->delegate = nullptr;
  if (hud) hud->delegate = nullptr;
  if (auto chooser = chooser_.lock()) {
    if (chooser->delegate == this) chooser->delegate = nullptr;
  }
  if (webView) {
    webView->stopLoading();
    webView->delegate = nullptr;
  }
}

void ReaderViewController::dropModel() {
  // Both delegates are cleared before the cancel, so a replaced or abandoned model can no longer
  // call back into the reader.
  if (!downloadModel) return;
  downloadModel->delegate = nullptr;
  downloadModel->setDownloadProgressDelegate({});
  downloadModel->clearDelegatesAndCancel();
  downloadModel.reset();
}

void ReaderViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  navigationItem()->backBarButtonItem =
      UIBarButtonItem::itemWithTitle("返回", UIBarButtonItemStyleBordered);
  // Button actions hold a weak pointer, so the buttons do not keep the reader alive and act only
  // while it still exists.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<ReaderViewController>(weak.lock()); };
  if (!showDirectly) {
    refreshItem_ = UIBarButtonItem::itemWithBarButtonSystemItem(UIBarButtonSystemItemRefresh,
                                                                [self](UIBarButtonItem&) {
                                                                  if (auto reader = self())
                                                                    reader->download();
                                                                });
    navigationItem()->rightBarButtonItem = refreshItem_;
  } else {
    // Without a refresh button an empty item fills the right slot, and the tablet bar below places
    // that item too.
    navigationItem()->rightBarButtonItem =
        UIBarButtonItem::itemWithTitle("", UIBarButtonItemStylePlain);
  }
  if (BrowserSupport::onTablet()) {
    const ShellServices& services = ShellServices::shared();
    // The tablet bar, 160 by 44, copies the navigation bar's tint and alpha and holds two spaces,
    // the right item, a space and the close button; it goes into the detail pane's title only
    // while that controller exists.
    auto bar = std::make_shared<CustomToolBar>(CGRectMake(0, 0, 160, 44));
    if (UINavigationController* nav = navigationController()) {
      bar->tintColor = nav->navigationBar()->tintColor;
      bar->setAlpha(nav->navigationBar()->alpha());
    }
    auto flexible = [] {
      return UIBarButtonItem::itemWithBarButtonSystemItem(UIBarButtonSystemItemFlexibleSpace);
    };
    bar->setItems(
        {flexible(), flexible(), navigationItem()->rightBarButtonItem, flexible(),
         UIBarButtonItem::itemWithTitle("关闭", UIBarButtonItemStyleDone, [self](UIBarButtonItem&) {
           if (auto reader = self()) reader->close();
         })});
    if (std::shared_ptr<DetailViewController> detail = services.detailViewController.lock()) {
      detail->navigationItem()->setRightBarButtonItem(UIBarButtonItem::itemWithCustomView(bar),
                                                      true);
    }
  }

  const CGRect bounds = view()->bounds();
  const unsigned flexibleSize = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  // The status views and the web view take the view's bounds, stretch with it and start hidden;
  // added last, the web view lies on top.
  readerDownloadView = std::make_shared<ReaderDownloadView>(bounds);
  readerDownloadView->autoresizingMask = flexibleSize;
  readerDownloadView->hidden = true;
  readerFailView = std::make_shared<ReaderFailView>(bounds);
  readerFailView->autoresizingMask = flexibleSize;
  readerFailView->hidden = true;
  view()->addSubview(readerDownloadView);
  view()->addSubview(readerFailView);
  setTitle(file ? file->fileName.value_or("") : "");
  readerDownloadView->setFile(file);
  progressDelegate_ = std::make_shared<ProgressBarDelegate>(readerDownloadView->progressView);

  webView = std::make_shared<UIWebView>(bounds);
  webView->setBackgroundColor(UIColor::whiteColor());
  webView->scalesPageToFit = true;
  webView->autoresizingMask = flexibleSize;
  webView->delegate = this;
  webView->userInteractionEnabled = true;
  webView->hidden = true;
  view()->addSubview(webView);

  // The star starts filled only when a favourite store can be made and it has a row for the file.
  bool favourite = false;
  if (ShellServices::shared().makeFavoriteDB && file) {
    if (std::unique_ptr<FavoriteStore> store = ShellServices::shared().makeFavoriteDB()) {
      favourite = store->fileByFid(file->fileId).has_value();
    }
  }
  // act turns a member function into a button action through the weak pointer.
  auto act = [self](void (ReaderViewController::*method)()) {
    return [self, method](UIBarButtonItem&) {
      if (auto reader = self()) ((*reader).*method)();
    };
  };
  actionItem_ =
      UIBarButtonItem::itemWithImage(UIImage::imageNamed("share.png"), UIBarButtonItemStylePlain,
                                     act(&ReaderViewController::presentOptionsMenu));
  favoritesItem_ = UIBarButtonItem::itemWithImage(
      UIImage::imageNamed(favourite ? "star_fav.png" : "star_unfav.png"), UIBarButtonItemStylePlain,
      act(&ReaderViewController::favFile));
  shareItem_ = UIBarButtonItem::itemWithBarButtonSystemItem(
      UIBarButtonSystemItemAction, act(&ReaderViewController::shareAction));
  // All three stay disabled until the file is fetched; share is enabled earlier, when the body
  // starts arriving.
  actionItem_->enabled = false;
  favoritesItem_->enabled = false;
  shareItem_->enabled = false;
  auto flexible = [] {
    return UIBarButtonItem::itemWithBarButtonSystemItem(UIBarButtonSystemItemFlexibleSpace);
  };
  // Through the setter, so a navigation stack that already shows this reader shows them too.
  setToolbarItems({actionItem_, flexible(), favoritesItem_, flexible(), shareItem_}, false);
}

// The bars are shown at once; on a phone they turn black translucent, and the screen stays awake
// while the reader is up.
void ReaderViewController::viewWillAppear(bool animated) {
  UINavigationController* nav = navigationController();
  if (nav) {
    nav->setNavigationBarHidden(false, false);
    nav->setToolbarHidden(false, false);
  }
  UIViewController::viewWillAppear(animated);
  UIApplication& application = UIApplication::sharedApplication();
  if (!BrowserSupport::onTablet()) {
    application.setStatusBarStyle(UIStatusBarStyleBlackTranslucent);
    if (nav) {
      nav->navigationBar()->barStyle = 1;
      nav->toolbar()->barStyle = 1;
    }
  }
  application.idleTimerDisabled = true;
}

// Leaving undoes viewWillAppear: the toolbar is hidden, a phone's bars return to style 0 and the
// idle timer works again, while the status bar keeps its translucent style.
void ReaderViewController::viewWillDisappear(bool animated) {
  UINavigationController* nav = navigationController();
  if (nav) nav->setToolbarHidden(true, false);
  UIViewController::viewWillDisappear(animated);
  UIApplication& application = UIApplication::sharedApplication();
  if (!BrowserSupport::onTablet()) {
    application.setStatusBarStyle(UIStatusBarStyleBlackTranslucent);
    if (nav) {
      nav->navigationBar()->barStyle = 0;
      nav->toolbar()->barStyle = 0;
    }
  }
  application.idleTimerDisabled = false;
}

void ReaderViewController::willAnimateRotationToInterfaceOrientation(
    UIInterfaceOrientation orientation, TimeInterval duration) {
  // Sent after the view took the turned size: the layout is for the new bounds.
  updateFrame();
  UIViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
}

void ReaderViewController::download() {
  // The refresh button stays disabled through the fetch and after success; only a failure
  // re-enables it.
  if (navigationItem()->rightBarButtonItem) navigationItem()->rightBarButtonItem->enabled = false;
  // The earlier model is dropped before the new one replaces it, so only the new one is current.
  dropModel();
  downloadModel = std::make_shared<DownloadModel>();
  downloadModel->file = file;
  downloadModel->setDownloadProgressDelegate(progressDelegate_);
  downloadModel->delegate = this;
  downloadModel->start();
}

void ReaderViewController::willStart(DownloadModel& model) {
  // Every model callback is ignored unless it comes from downloadModel; waiting shows a spinner
  // without the progress bar.
  if (!isCurrent(model)) return;
  if (file) file->iconRunStatus();
  readerFailView->hidden = true;
  readerDownloadView->hidden = false;
  readerDownloadView->progressView->hidden = true;
  readerDownloadView->activityIndicatorView->startAnimating();
}

void ReaderViewController::willStartDownload(DownloadModel& model) {
  // The progress bar replaces the spinner, and share is enabled before the file is complete.
  if (!isCurrent(model)) return;
  readerDownloadView->progressView->hidden = false;
  readerDownloadView->activityIndicatorView->stopAnimating();
  shareItem_->enabled = true;
}

void ReaderViewController::success(DownloadModel& model) {
  if (!isCurrent(model)) return;
  // The subclass displays the file before the success is recorded in the favourite store.
  downloadSuccess();
  recordDownloadStatus(DownloadStatusSucceeded);
}

void ReaderViewController::errCodeMsgModel(int code, const std::string& msg, DownloadModel& model) {
  if (!isCurrent(model)) return;
  downloadFailCodeMsg(code, msg);
  recordDownloadStatus(DownloadStatusFailed);
}

void ReaderViewController::setBarsHidden(bool hidden) {
  UIApplication::sharedApplication().setStatusBarHidden(hidden, true);
  if (UINavigationController* nav = navigationController()) {
    nav->setNavigationBarHidden(hidden, true);
    nav->setToolbarHidden(hidden, true);
  }
}

void ReaderViewController::recordDownloadStatus(std::int32_t status) const {
  const ShellServices& services = ShellServices::shared();
  // A store is made on each call; without a factory, a file or a store, nothing is recorded.
  if (!services.makeFavoriteDB || !file) return;
  if (std::unique_ptr<FavoriteStore> store = services.makeFavoriteDB()) {
    store->updateDownloadStatus(file->fileId, status);
  }
}

void ReaderViewController::downloadSuccess() {
  CLog::logUsageEvent("hot_share_file_open_success",
                      readerEventExtension(file ? file->fileName.value_or("") : ""));
  readerFailView->hidden = true;
  readerDownloadView->hidden = true;
  shareItem_->enabled = true;
  // The favourite star stays disabled for a local file shown directly.
  favoritesItem_->enabled = !showDirectly;
  actionItem_->enabled = true;
}

void ReaderViewController::downloadFailCodeMsg(int code, const std::string&) {
  if (navigationItem()->rightBarButtonItem) navigationItem()->rightBarButtonItem->enabled = true;
  // The server's message is not shown; only code 404 picks the text saying the file is gone.
  failTitleMessage("文件下载失败",
                   code == 404 ? "您下载的文件不存在，可能已经被删除" : "请尝试重新下载");
}

void ReaderViewController::failTitleMessage(const std::string& title, const std::string& message) {
  readerDownloadView->hidden = true;
  // The web view is hidden too, so a subclass's display failure replaces whatever was shown.
  webView->hidden = true;
  readerFailView->hidden = false;
  readerFailView->msgTitle->text = title;
  readerFailView->msgContent->text = message;
}

void ReaderViewController::webViewLoad() {
  // A missing file, cache path or URL loads nothing.
  if (!file) return;
  std::optional<std::string> path = file->fileCachePath();
  if (!path) return;
  if (std::optional<NSURL> url = NSURL::fileURLWithPath(*path)) webView->loadRequest(*url);
}

void ReaderViewController::close() {
  if (!BrowserSupport::onTablet()) return;
  if (auto detail = ShellServices::shared().detailViewController.lock()) {
    detail->setChildViewController(nullptr);
  }
}

std::optional<std::string> ReaderViewController::viewerFileName() const {
  return file ? file->fileName : std::nullopt;
}

bool ReaderViewController::updateFrame() {
  // Either status view may be absent before viewDidLoad, so each is laid out only once built.
  if (readerDownloadView) readerDownloadView->setSubViewFrameUpdate();
  if (readerFailView) readerFailView->setSubViewFrameUpdate();
  return true;
}

std::optional<std::string> ReaderViewController::readerFileSHA1() const {
  return file ? file->fileSHA1 : std::nullopt;
}

}  // namespace lumra
