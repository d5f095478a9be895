#pragma once

#include <memory>
#include <optional>
#include <string>

#include "browser/DownloadModel.h"
#include "browser/ProgressBarDelegate.h"
#include "browser/ReaderDownloadView.h"
#include "browser/ReaderFailView.h"
#include "core/DetailPaneViewer.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIViewController.h"
#include "platform/UIKit/UIWebView.h"

namespace lumra {

class File;

// The base of the file readers: it fetches the file body into the cache (DownloadModel), shows
// the waiting, downloading and failed states in its status views, and hands the display of the
// fetched file to the subclass through downloadSuccess. States: created -> waiting (willStart)
// -> downloading (willStartDownload) -> shown (success) or failed (error; the refresh button
// tries again). Only the model in downloadModel is listened to. Main thread only.
class ReaderViewController : public UIViewController,
                             public DetailPaneViewer,
                             public UIWebViewDelegate,
                             public DownloadModelDelegate,
                             public UIActionSheetDelegate {
 public:
  ReaderViewController();
  ~ReaderViewController() override;
  const char* className() const override { return "ReaderViewController"; }

  // The file shown; set by the opener before the view loads.
  std::shared_ptr<File> file;
  // A complete local file that needs no server: no refresh button, favourite stays disabled.
  bool showDirectly = false;
  std::shared_ptr<DownloadModel> downloadModel;
  std::shared_ptr<ReaderDownloadView> readerDownloadView;
  std::shared_ptr<ReaderFailView> readerFailView;
  std::shared_ptr<UIWebView> webView;
  // Set while the share menu is open, so a second tap opens no second menu.
  bool shareActionLock = false;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void willRotateToInterfaceOrientation(UIInterfaceOrientation orientation,
                                        TimeInterval duration) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) override { return true; }

  // Starts a fetch (the refresh button's action).
  void download();
  // The shown state; subclasses display the file after calling it.
  virtual void downloadSuccess();
  // The failed state after a fetch error: 404 says the file is gone, anything else asks to try
  // again.
  void downloadFailCodeMsg(int code, const std::string& msg);
  // The failed state with these texts (also for a subclass's own display failures).
  void failTitleMessage(const std::string& title, const std::string& message);
  // Loads the cached file into the web view.
  void webViewLoad();
  // On a tablet empties the detail pane; nothing on a phone.
  void close();
  // The refresh button (absent when showDirectly).
  const std::shared_ptr<UIBarButtonItem>& refreshItem() const { return refreshItem_; }

  // DetailPaneViewer.
  std::shared_ptr<UIBarButtonItem> actionItem() override { return actionItem_; }
  std::shared_ptr<UIBarButtonItem> favoritesItem() override { return favoritesItem_; }
  std::shared_ptr<UIBarButtonItem> shareItem() override { return shareItem_; }
  std::optional<std::string> viewerFileName() const override;
  // Lays the status views out in their "update" layout; subclasses add their own views.
  bool updateFrame() override;
  std::optional<std::string> readerFileSHA1() const override;

  // DownloadModelDelegate.
  void willStart(DownloadModel& model) override;
  void willStartDownload(DownloadModel& model) override;
  void success(DownloadModel& model) override;
  void errCodeMsgModel(int code, const std::string& msg, DownloadModel& model) override;

 protected:
  bool isCurrent(const DownloadModel& model) const { return &model == downloadModel.get(); }
  // Hides or shows the status bar (sliding), the navigation bar and the toolbar (animated).
  void setBarsHidden(bool hidden);
  // Records the download status of the file's favourite row (none: nothing changes).
  void recordDownloadStatus(std::int32_t status) const;

 private:
  void dropModel();

  std::shared_ptr<UIBarButtonItem> actionItem_;
  std::shared_ptr<UIBarButtonItem> favoritesItem_;
  std::shared_ptr<UIBarButtonItem> shareItem_;
  std::shared_ptr<UIBarButtonItem> refreshItem_;
  std::shared_ptr<ProgressBarDelegate> progressDelegate_;
};

}  // namespace lumra
