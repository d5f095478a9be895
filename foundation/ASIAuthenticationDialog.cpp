/*
 * Shows a modal login dialog for challenged requests, one at a time, and answers them with what
 * the user types. A process-wide state holds the dialog on screen and a first-in, first-out queue
 * of waiting challenges. Presenting either queues the challenge or builds a dialog, which is shown
 * from a hidden controller placed in the first window. Login or Cancel answers the dialog's own
 * challenge and every queued one with the same kind, host, port, scheme and realm, removes them
 * from the queue, and dismisses. When the dialog disappears it is released on the next run-loop
 * turn, and the next queued challenge is presented then.
 */
#include "foundation/ASIAuthenticationDialog.h"

#include <algorithm>
#include <numbers>
#include <utility>

#include "foundation/ASIHTTPRequest.h"
#include "platform/CFNetwork/CFHTTPAuthentication.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIWindow.h"

namespace lumra {

namespace {

// An ASIHTTPRequest as the dialog sees it.
class RequestChallenge final : public ASIAuthenticationChallenge {
 public:
  // Forwards each query to the wrapped request and writes each setter's value straight into the
  // request's field.
  explicit RequestChallenge(std::shared_ptr<ASIHTTPRequest> request)
      : request_(std::move(request)) {}

  int authenticationNeeded() const override { return request_->authenticationNeeded(); }
  std::optional<NSURL> url() const override { return request_->url(); }
  std::optional<std::string> proxyHost() const override { return request_->proxyHost; }
  std::optional<std::string> authenticationRealm() const override {
    return request_->authenticationRealm;
  }
  std::optional<std::string> authenticationScheme() const override {
    return request_->authenticationScheme;
  }
  std::optional<std::string> proxyAuthenticationScheme() const override {
    return request_->proxyAuthenticationScheme;
  }
  void setUsername(std::string username) override { request_->username = std::move(username); }
  void setPassword(std::string password) override { request_->password = std::move(password); }
  void setDomain(std::string domain) override { request_->domain = std::move(domain); }
  void setProxyUsername(std::string username) override {
    request_->proxyUsername = std::move(username);
  }
  void setProxyPassword(std::string password) override {
    request_->proxyPassword = std::move(password);
  }
  void setProxyDomain(std::string domain) override { request_->proxyDomain = std::move(domain); }
  void retryUsingSuppliedCredentials() override { request_->retryUsingSuppliedCredentials(); }
  void cancelAuthentication() override { request_->cancelAuthentication(); }

 private:
  std::shared_ptr<ASIHTTPRequest> request_;
};

// `current` is set from presentation until `viewDidDisappear`, and `queue` holds the challenges
// waiting behind it in arrival order.
struct DialogState {
  std::shared_ptr<ASIAuthenticationDialog> current;
  std::vector<std::shared_ptr<ASIAuthenticationChallenge>> queue;
};

// Touched on the main thread only.
DialogState& state() {
  static DialogState dialogs;
  return dialogs;
}

std::shared_ptr<UITextField> makeField(std::string placeholder, bool secure) {
  auto field = std::make_shared<UITextField>();
  field->placeholder = std::move(placeholder);
  field->secureTextEntry = secure;
  field->autocapitalizationType = 0;
  field->autocorrectionType = 1;
  field->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  return field;
}

// Two absent realms count as equal, but an absent realm and an empty one differ.
bool sameOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a == b;
}

}  // namespace

// On phones, orientation notifications are turned on only if they were off. The flag records this
// so the destructor turns them off only when this dialog turned them on.
ASIAuthenticationDialog::ASIAuthenticationDialog()
    : usernameField_(makeField("User", false)),
      passwordField_(makeField("Password", true)),
      domainField_(makeField("Domain", false)) {
  NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
  center.addObserver(
      this, [this](const NSNotification& notification) { keyboardWillShow(notification); },
      UIKeyboardWillShowNotification, nullptr);
  if (!UIDeviceIsPad()) {
    UIDevice& device = UIDevice::currentDevice();
    if (!device.isGeneratingDeviceOrientationNotifications()) {
      device.beginGeneratingDeviceOrientationNotifications();
      didEnableRotationNotifications = true;
    }
    center.addObserver(
        this, [this](const NSNotification&) { orientationChanged(); },
        UIDeviceOrientationDidChangeNotification, nullptr);
  }
}

// Undoes the constructor's registrations and takes the hidden presenting view out of its window,
// if that view was ever loaded.
ASIAuthenticationDialog::~ASIAuthenticationDialog() {
  NSNotificationCenter::defaultCenter().removeObserver(this);
  if (didEnableRotationNotifications) {
    UIDevice::currentDevice().endGeneratingDeviceOrientationNotifications();
  }
  if (presentingController_ && presentingController_->isViewLoaded()) {
    presentingController_->view()->removeFromSuperview();
  }
}

// ---------------------------------------------------------------------------------------------
// Class operations

bool ASIAuthenticationDialog::presentAuthenticationDialogForRequest(
    const std::shared_ptr<ASIHTTPRequest>& request) {
  return presentAuthenticationDialogForChallenge(std::make_shared<RequestChallenge>(request));
}

// Returns true when the challenge is queued or shown. It returns false only when the app has no
// window, and then the caller must answer the challenge. An `authenticationNeeded` of 2 selects
// the proxy dialog, and any other value selects the server dialog.
bool ASIAuthenticationDialog::presentAuthenticationDialogForChallenge(
    const std::shared_ptr<ASIAuthenticationChallenge>& request) {
  DialogState& dialogs = state();
  // A challenge queued here is not checked for a window until `presentNextDialog` takes it.
  if (dialogs.current) {
    dialogs.queue.push_back(request);
    return true;
  }
  // A headless device without a window has nobody to ask.
  if (UIApplication::sharedApplication().windows().empty()) return false;
  auto dialog = std::make_shared<ASIAuthenticationDialog>();
  dialog->request = request;
  dialog->type = request->authenticationNeeded() == 2 ? ASIProxyAuthenticationType
                                                      : ASIStandardAuthenticationType;
  dialogs.current = dialog;
  dialog->show();
  return true;
}

void ASIAuthenticationDialog::dismissCurrent() {
  if (auto dialog = state().current) dialog->dismissViewControllerAnimated(true);
}

std::shared_ptr<ASIAuthenticationDialog> ASIAuthenticationDialog::currentDialog() {
  return state().current;
}

std::vector<std::shared_ptr<ASIAuthenticationChallenge>> ASIAuthenticationDialog::queuedRequests() {
  return state().queue;
}

// Drops the current dialog and the queue without dismissing anything or answering any challenge.
void ASIAuthenticationDialog::resetForTesting() {
  DialogState& dialogs = state();
  dialogs.current.reset();
  dialogs.queue.clear();
}

// Shows at most one queued challenge per call; the next one follows when that dialog disappears. A
// challenge that cannot be shown is cancelled so it does not wait forever.
void ASIAuthenticationDialog::presentNextDialog() {
  DialogState& dialogs = state();
  if (dialogs.current || dialogs.queue.empty()) return;
  auto next = dialogs.queue.front();
  dialogs.queue.erase(dialogs.queue.begin());
  if (!presentAuthenticationDialogForChallenge(next)) next->cancelAuthentication();
}

void ASIAuthenticationDialog::dismiss() {
  if (this == state().current.get()) {
    dismissCurrent();
  } else {
    dismissViewControllerAnimated(true);
  }
}

// ---------------------------------------------------------------------------------------------
// The screen

std::shared_ptr<UIViewController> ASIAuthenticationDialog::presentingController() {
  // Created once, as a zero-size view that takes no touches in the first window, so the dialog
  // always has a controller to be presented from.
  if (!presentingController_) {
    presentingController_ = std::make_shared<ASIAutorotatingViewController>();
    auto windows = UIApplication::sharedApplication().windows();
    auto presenterView = presentingController_->view();
    presenterView->setFrame(CGRectZero);
    presenterView->userInteractionEnabled = false;
    if (!windows.empty()) windows.front()->addSubview(presenterView);
  }
  return presentingController_;
}

void ASIAuthenticationDialog::show() {
  // Old subviews are removed first so that showing the dialog again does not stack a second bar
  // and table.
  auto root = view();
  while (!root->subviews().empty()) root->subviews().back()->removeFromSuperview();

  navigationBar_ =
      std::make_shared<UINavigationBar>(CGRectMake(0, 0, root->bounds().size.width, 44));
  navigationBar_->autoresizingMask = UIViewAutoresizingFlexibleWidth;
  auto item = std::make_shared<UINavigationItem>();
  if (type == ASIProxyAuthenticationType) {
    // The title is the proxy host for a proxy challenge and the URL's host otherwise. It is empty
    // when either is missing.
    item->title = request->proxyHost().value_or("");
  } else {
    auto url = request->url();
    item->title = url && url->host() ? *url->host() : "";
  }
  // The button actions hold only a weak reference, so the bar does not keep the dialog alive.
  // This, like `shared_from_this` below, needs the dialog to be owned by a shared pointer, as
  // `presentAuthenticationDialogForChallenge` makes it.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<ASIAuthenticationDialog>(weak.lock()); };
  item->leftBarButtonItem =
      UIBarButtonItem::itemWithBarButtonSystemItem(UIBarButtonSystemItemCancel, [self](auto&) {
        if (auto dialog = self()) dialog->cancelAuthenticationFromDialog();
      });
  item->rightBarButtonItem =
      UIBarButtonItem::itemWithTitle("Login", UIBarButtonItemStyleDone, [self](auto&) {
        if (auto dialog = self()) dialog->loginWithCredentialsFromDialog();
      });
  navigationBar_->setItems({item});
  root->addSubview(navigationBar_);
  showTitle();

  tableView = std::make_shared<UITableView>(CGRectZero, UITableViewStyleGrouped);
  tableView->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  tableView->setDelegate(this);
  tableView->dataSource = this;
  const CGFloat barHeight = navigationBar_->frame().size.height;
  tableView->setFrame(
      CGRectMake(0, barHeight, root->bounds().size.width, root->bounds().size.height - barHeight));
  root->addSubview(tableView);
  tableView->reloadData();
  usernameField_->becomeFirstResponder();

  if (UIDeviceIsPad()) modalPresentationStyle = UIModalPresentationFormSheet;
  presentingController()->presentViewController(shared_from_this(), true);
}

// The prompt appears only in portrait. `sizeToFit` changes the bar's height with the prompt, so
// the table is laid out again just below the bar.
void ASIAuthenticationDialog::showTitle() {
  if (!navigationBar_) return;
  auto item = navigationBar_->topItem();
  const UIDeviceOrientation orientation = UIDevice::currentDevice().orientation();
  if (orientation == UIDeviceOrientationPortrait ||
      orientation == UIDeviceOrientationPortraitUpsideDown) {
    item->prompt = type == ASIProxyAuthenticationType ? "Login to this secure proxy server."
                                                      : "Login to this secure server.";
  } else {
    item->prompt.clear();
  }
  navigationBar_->sizeToFit();
  if (tableView) {
    const CGRect all = view()->bounds();
    const CGFloat barHeight = navigationBar_->frame().size.height;
    tableView->setFrame(CGRectMake(0, barHeight, all.size.width, all.size.height - barHeight));
  }
}

// The rotation follows the status bar: upside down gives pi, landscape left gives -pi/2, landscape
// right gives pi/2, and anything else gives 0. For a 320x480 screen with the status bar showing,
// the frame becomes y 20 with 320x460, and in landscape 460x320.
void ASIAuthenticationDialog::orientationChanged() {
  showTitle();
  const UIInterfaceOrientation orientation =
      UIApplication::sharedApplication().statusBarOrientation();
  CGFloat angle = 0;
  if (orientation == UIInterfaceOrientationPortraitUpsideDown) {
    angle = std::numbers::pi;
  } else if (orientation == UIInterfaceOrientationLandscapeLeft) {
    angle = -std::numbers::pi / 2;
  } else if (orientation == UIInterfaceOrientationLandscapeRight) {
    angle = std::numbers::pi / 2;
  }
  // The screen less the status bar.
  CGRect frame = CGRectZero;
  if (const UIScreen* screen = UIScreen::mainScreen()) frame = screen->bounds();
  if (!UIApplication::sharedApplication().statusBarHidden()) {
    frame.origin.y += 20;
    frame.size.height -= 20;
  }
  if (UIInterfaceOrientationIsLandscape(orientation))
    std::swap(frame.size.width, frame.size.height);
  auto root = view();
  UIView::animateWithDuration(0.3, [&] {
    root->setTransform(CGAffineTransformMakeRotation(angle));
    root->setFrame(frame);
  });
}

// On phones only, the table's bottom inset is set to the keyboard's height, so fields behind the
// keyboard can still scroll into view.
void ASIAuthenticationDialog::keyboardWillShow(const NSNotification& notification) {
  if (UIDeviceIsPad() || !tableView) return;
  const CGFloat height =
      notification.userInfo[UIKeyboardFrameEndUserInfoKey]["height"].doubleValue();
  tableView->contentInset.bottom = height;
  tableView->scrollIndicatorInsets.bottom = height;
}

// Acts only for the current dialog. Moving `current` into the block keeps the dialog alive until
// the next turn. From here on `current` is empty, so a challenge that arrives before that turn is
// shown at once instead of being queued.
void ASIAuthenticationDialog::viewDidDisappear(bool animated) {
  ASIAutorotatingViewController::viewDidDisappear(animated);
  DialogState& dialogs = state();
  if (dialogs.current.get() != this) return;
  // Released on the next turn, not while its own callback runs; the next dialog follows then.
  NSRunLoop::mainRunLoop()->performBlock([gone = std::move(dialogs.current)]() mutable {
    gone.reset();
    presentNextDialog();
  });
  dialogs.current.reset();
}

// ---------------------------------------------------------------------------------------------
// Answers

bool ASIAuthenticationDialog::needsDomain() const {
  const auto scheme = type == ASIProxyAuthenticationType ? request->proxyAuthenticationScheme()
                                                         : request->authenticationScheme();
  return scheme == kCFHTTPAuthenticationSchemeNTLM;
}

// A queued challenge matches when it needs the same kind of credentials, both URLs are absent or
// share host, port and scheme, and the realms are equal. For example, a queued challenge for the
// same host on another port keeps waiting. The dialog's own challenge is always appended last.
std::vector<std::shared_ptr<ASIAuthenticationChallenge>>
ASIAuthenticationDialog::requestsRequiringTheseCredentials() {
  std::vector<std::shared_ptr<ASIAuthenticationChallenge>> matching;
  const auto url = request->url();
  for (const auto& waiting : state().queue) {
    if (waiting->authenticationNeeded() != request->authenticationNeeded()) continue;
    const auto otherURL = waiting->url();
    if (!url || !otherURL) {
      if (url || otherURL) continue;
    } else if (otherURL->host() != url->host() || otherURL->port() != url->port() ||
               otherURL->scheme() != url->scheme()) {
      continue;
    }
    if (!sameOptional(waiting->authenticationRealm(), request->authenticationRealm())) continue;
    matching.push_back(waiting);
  }
  matching.push_back(request);
  return matching;
}

// The field text goes into proxy or server credentials by dialog type, and the domain only for
// NTLM. Each answered challenge leaves the queue, which is safe because the loop walks a separate
// list.
void ASIAuthenticationDialog::loginWithCredentialsFromDialog() {
  const bool domain = needsDomain();
  auto& queue = state().queue;
  for (const auto& answered : requestsRequiringTheseCredentials()) {
    if (type == ASIProxyAuthenticationType) {
      answered->setProxyUsername(usernameField_->text);
      answered->setProxyPassword(passwordField_->text);
      if (domain) answered->setProxyDomain(domainField_->text);
    } else {
      answered->setUsername(usernameField_->text);
      answered->setPassword(passwordField_->text);
      if (domain) answered->setDomain(domainField_->text);
    }
    answered->retryUsingSuppliedCredentials();
    std::erase(queue, answered);
  }
  dismiss();
}

// Cancels every matching challenge as well as this one and removes them from the queue, so none of
// them gets its own dialog.
void ASIAuthenticationDialog::cancelAuthenticationFromDialog() {
  auto& queue = state().queue;
  for (const auto& answered : requestsRequiringTheseCredentials()) {
    answered->cancelAuthentication();
    std::erase(queue, answered);
  }
  dismiss();
}

// ---------------------------------------------------------------------------------------------
// The table

long ASIAuthenticationDialog::numberOfSectionsInTableView(UITableView&) {
  // Section 0 holds the user and password rows, and section 1, holding the domain, exists only for
  // NTLM.
  return needsDomain() ? 2 : 1;
}

long ASIAuthenticationDialog::tableViewNumberOfRowsInSection(UITableView&, long section) {
  return section == 0 ? 2 : 1;
}

// Each call builds a fresh cell and moves the shared field into it, inset by 10 points on every
// side. Section 1 gets the domain field, and in section 0 row 0 is the username and any other row
// the password.
std::shared_ptr<UITableViewCell> ASIAuthenticationDialog::tableViewCellForRowAtIndexPath(
    UITableView&, NSIndexPath indexPath) {
  auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "");
  cell->selectionStyle = UITableViewCellSelectionStyleNone;
  std::shared_ptr<UITextField> field = indexPath.section == 1 ? domainField_
                                       : indexPath.row == 0   ? usernameField_
                                                              : passwordField_;
  const CGRect b = cell->bounds();
  field->setFrame(CGRectMake(10, 10, b.size.width - 20, b.size.height - 20));
  cell->contentView()->addSubview(field);
  return cell;
}

std::optional<std::string> ASIAuthenticationDialog::tableViewTitleForHeaderInSection(UITableView&,
                                                                                     long section) {
  // Only the first section has a header, which shows the realm.
  if (section != 0) return std::nullopt;
  return request->authenticationRealm();
}

std::optional<std::string> ASIAuthenticationDialog::tableViewTitleForFooterInSection(
    UITableView& table, long section) {
  // The footer goes under the last section only. The clear-text warning appears only when the
  // server scheme is Basic and the URL is not https.
  if (section != numberOfSectionsInTableView(table) - 1) return std::nullopt;
  const auto url = request->url();
  const bool https = url && url->scheme() == "https";
  if (request->authenticationScheme() == kCFHTTPAuthenticationSchemeBasic && !https) {
    return "Password will be sent in the clear.";
  }
  return "Password will be sent securely.";
}

std::optional<CGFloat> ASIAuthenticationDialog::tableViewHeightForHeaderInSection(UITableView&,
                                                                                  long section) {
  // Sections after the first get no header height. The first uses the pad or phone constant.
  if (section != 0) return 0;
  return UIDeviceIsPad() ? kPadHeaderHeight : kPhoneHeaderHeight;
}

std::optional<CGFloat> ASIAuthenticationDialog::tableViewHeightForFooterInSection(
    UITableView& table, long section) {
  // Only the last section reserves footer height, matching the footer text above.
  return section == numberOfSectionsInTableView(table) - 1 ? kFooterHeight : 0;
}

}  // namespace lumra
