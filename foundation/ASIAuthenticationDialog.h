#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ASIAuthenticationChallenge.h"
#include "foundation/ASIAutorotatingViewController.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITextField.h"

namespace lumra {

class ASIHTTPRequest;

enum ASIAuthenticationType {
  ASIStandardAuthenticationType = 0,
  ASIProxyAuthenticationType = 1,
};

// The sign-in form a challenged request shows: user name, password and, for NTLM, the account
// domain. Login hands the fields to every waiting request that needs the same credentials and
// lets them retry; Cancel ends their authentication. One dialog is on screen at a time; requests
// challenged meanwhile wait in a queue and get the next dialog on the main loop's next turn after
// the current one has gone. Main thread only.
class ASIAuthenticationDialog : public ASIAutorotatingViewController,
                                public UITableViewDataSource,
                                public UITableViewDelegate {
 public:
  // Height of the realm header on a phone and on a tablet, and of the footer.
  static constexpr CGFloat kPhoneHeaderHeight = 30;
  static constexpr CGFloat kPadHeaderHeight = 54;
  static constexpr CGFloat kFooterHeight = 30;

  ASIAuthenticationDialog();
  ~ASIAuthenticationDialog() override;
  const char* className() const override { return "ASIAuthenticationDialog"; }

  // Shows a dialog for request, or queues it while one is showing. False when the app has no
  // window to show it in: nobody can answer, and the request should fail for want of credentials.
  static bool presentAuthenticationDialogForRequest(const std::shared_ptr<ASIHTTPRequest>& request);
  static bool presentAuthenticationDialogForChallenge(
      const std::shared_ptr<ASIAuthenticationChallenge>& request);
  // Dismisses the dialog on screen.
  static void dismissCurrent();
  // The dialog on screen, or nullptr.
  static std::shared_ptr<ASIAuthenticationDialog> currentDialog();
  // The requests waiting for a dialog of their own.
  static std::vector<std::shared_ptr<ASIAuthenticationChallenge>> queuedRequests();
  // Test hook: forgets the dialog and the queue.
  static void resetForTesting();

  std::shared_ptr<ASIAuthenticationChallenge> request;
  ASIAuthenticationType type = ASIStandardAuthenticationType;
  std::shared_ptr<UITableView> tableView;
  bool didEnableRotationNotifications = false;

  // The invisible controller that presents the dialog, made on first use.
  std::shared_ptr<UIViewController> presentingController();
  void show();
  void showTitle();
  void dismiss();
  // The queued requests that these credentials answer, then this dialog's own.
  std::vector<std::shared_ptr<ASIAuthenticationChallenge>> requestsRequiringTheseCredentials();
  void loginWithCredentialsFromDialog();
  void cancelAuthenticationFromDialog();

  std::shared_ptr<UITextField> usernameField() const { return usernameField_; }
  std::shared_ptr<UITextField> passwordField() const { return passwordField_; }
  std::shared_ptr<UITextField> domainField() const { return domainField_; }
  std::shared_ptr<UINavigationBar> navigationBar() const { return navigationBar_; }

  void viewDidDisappear(bool animated) override;

  long numberOfSectionsInTableView(UITableView&) override;
  long tableViewNumberOfRowsInSection(UITableView&, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView&,
                                                                  NSIndexPath indexPath) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(UITableView&, long section) override;
  std::optional<std::string> tableViewTitleForFooterInSection(UITableView&, long section) override;
  std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView&, long section) override;
  std::optional<CGFloat> tableViewHeightForFooterInSection(UITableView&, long section) override;

 private:
  static void presentNextDialog();
  // The scheme of the credentials asked for: the proxy's or the server's.
  bool needsDomain() const;
  void orientationChanged();
  void keyboardWillShow(const NSNotification& notification);

  std::shared_ptr<UIViewController> presentingController_;
  std::shared_ptr<UINavigationBar> navigationBar_;
  std::shared_ptr<UITextField> usernameField_;
  std::shared_ptr<UITextField> passwordField_;
  std::shared_ptr<UITextField> domainField_;
};

}  // namespace lumra
