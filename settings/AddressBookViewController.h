#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/LumraEngine.h"
#include "core/LumraEngineDelegate.h"
#include "core/MBProgressHUD.h"
#include "foundation/ASIHTTPRequest.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIViewController.h"
#include "settings/AddressBookParser.h"

namespace lumra {

// Where contacts backups are uploaded: an https base ending in "/" (port 4443 on the service);
// "2/files_put/contact/" is appended to it.
inline constexpr SettingKey kContactsUploadBaseSetting{"contacts.upload_base",
                                                       "https://localhost:4443/", false};

// The contacts screen of the More tab: how many contacts the device holds and how many the
// last backup on the server holds (with its time), a backup of every device contact to the
// server as one vCard file, and a restore that replaces the device contacts with that file's
// cards. The file lives in Documents/contact only while it travels (mode 0600) and is removed
// when its transfer ends. Made with make_shared (requests and the parser hold it weakly); main
// thread only, while its workers hand every outcome back to the main thread.
class AddressBookViewController : public UIViewController,
                                  public AddressBookParserDelegate,
                                  public LumraEngineDelegate,
                                  public ASIHTTPRequestDelegate,
                                  public ASIProgressDelegate,
                                  public UIAlertViewDelegate,
                                  public MBProgressHUDDelegate {
 public:
  static constexpr long kBackupAlertTag = 10013;
  static constexpr long kRestoreAlertTag = 10014;
  // Request tags, so callbacks tell the three requests apart without touching the pointers
  // that worker threads set.
  static constexpr int kS3URLRequestTag = 1;
  static constexpr int kDownloadRequestTag = 2;
  static constexpr int kUploadRequestTag = 3;

  AddressBookViewController();
  ~AddressBookViewController() override;
  const char* className() const override { return "AddressBookViewController"; }

  // Documents/contact/lumra.contact.backup.vcf, and its download's temporary path.
  static std::string backupPath();
  static std::string downloadPath();

  std::shared_ptr<UILabel> serverLabel;
  std::shared_ptr<UILabel> localLabel;
  std::shared_ptr<UILabel> lastSaveLabel;
  std::shared_ptr<UIActivityIndicatorView> saveIndicator;
  std::shared_ptr<UIActivityIndicatorView> restoreIndicator;
  std::shared_ptr<UIButton> saveBtn;
  std::shared_ptr<UIButton> restoreBtn;
  std::shared_ptr<MBProgressHUD> hud;
  // The backup PUT's idle time-out in seconds.
  TimeInterval uploadTimeOutSeconds = 20;

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  // "刷新": counts the device contacts and asks the server for its backup; the buttons come
  // back when both have answered.
  void refresh();
  void getServerCount();
  void back();
  // The buttons: each asks first.
  void saveAddressBookAsk();
  void restoreAddressBookAsk();
  // After "是": the transfer itself.
  void startBackup();
  void restoreAddressBook();

  // AddressBookParserDelegate (main thread)
  bool updateProgress(const std::string& text) override;
  bool uploadLocalCount(const std::string& count) override;
  bool addressBookUpdate() override;
  bool addressBookUnavailable() override;
  bool addressBookDeniedAcess() override;

  // LumraEngineDelegate
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;
  bool engineAuthorizeExpired(LumraEngine& engine) override;
  void engineDidLogIn(LumraEngine& engine) override;

  // ASIHTTPRequestDelegate and ASIProgressDelegate (main thread)
  bool respondsToSelector(ASISelector selector) const override;
  void requestDidReceiveResponseHeaders(ASIHTTPRequest& request,
                                        const HTTPHeaders& responseHeaders) override;
  void requestFinished(ASIHTTPRequest& request) override;
  void requestFailed(ASIHTTPRequest& request) override;
  void setProgress(float fraction) override;

  void alertViewClickedButtonAtIndex(UIAlertView& alert, long index) override;
  void hudWasHidden(MBProgressHUD& hidden) override;

  LumraEngine& getAddressBookCountEngine() { return *engine_; }
  bool isRestoring() const { return isRestoring_; }
  long localCount() const { return localCount_; }

 private:
  std::weak_ptr<AddressBookViewController> weakSelf();
  UIView& hudHost();
  // A progress panel with the label "0.0%" and `details`.
  void showProgressPanel(const std::string& details);
  // Hides the panel up and ends the transfer it showed.
  void hideProgressPanel();
  // Whether the panel up is the progress panel of a running transfer.
  bool showsProgress() const;
  // Hides a panel that shows neither a running transfer nor a result (the answers of the
  // server count do, as they come after a transfer ended).
  void hideIdlePanel();
  // The failure panel: "X.png", `label`, `details`, gone after 1.5 s.
  void showFailure(const std::string& label, const std::string& details = {});
  void setButtonsEnabled(bool save, bool restore);
  void oneHalfRefreshed();
  // Workers.
  void backupInBackground(const std::string& token);
  void download(const NSURL& url);
  void restoreFromFile();
  // The restore's end; `leftOut` cards the device would not take.
  void restoreSucceed(std::size_t leftOut);

  // Shows the question of a backup or restore, told to this screen while it lives.
  void ask(const std::string& title, const std::string& message, long tag);

  std::unique_ptr<LumraEngine> engine_;
  std::shared_ptr<UIBarButtonItem> refreshItem_;
  // The last question asked; its dismissal can outlive the screen.
  std::shared_ptr<UIAlertView> question_;
  // The requests in flight, shared with the workers that start them.
  std::shared_ptr<struct AddressBookTransfers> transfers_;
  bool isRestoring_ = false;
  // From "是" until the transfer's result is shown: progress goes to the panel only meanwhile.
  bool transferRunning_ = false;
  bool downloadStarted_ = false;
  long localCount_ = 0;
  int isFreshing_ = 0;
  bool hasNoRevision_ = false;
  bool isNetEror_ = false;
};

}  // namespace lumra
