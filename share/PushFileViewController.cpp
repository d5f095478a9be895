/*
 * Shows a pushed public file: viewDidLoad fetches its details anonymously, the engine callbacks
 * set file and pushError_, and refreshView builds either the file view or the error view, in place
 * on a phone and inside a rounded panel on a tablet. Open and save first check sign-in, asking
 * through an alert that can lead to the login screen; save goes through the folder chooser, whose
 * answer sets dirId and starts the copy. One engine serves both requests, and its callbacks tell
 * them apart by apiName while driving the HUD in hud.
 */
#include "share/PushFileViewController.h"

#include "browser/BrowserSupport.h"
#include "browser/FolderSelectionViewController.h"
#include "browser/OpenFile.h"
#include "browser/ProgressPanel.h"
#include "core/Adapter.h"
#include "core/AppDelegate.h"
#include "core/DetailViewController.h"
#include "core/File.h"
#include "core/HotFile.h"
#include "core/LoginViewController.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "platform/QuartzCore/CALayer.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIStringDrawing.h"
#include "share/SharedFileButtons.h"

namespace lumra {

namespace {

constexpr int kPushBarStyleBlack = 1;
constexpr CGFloat kPushContentWidth = 320;
constexpr CGFloat kPushContentHeight = 460;

std::shared_ptr<UILabel> pushLabel(CGRect frame, const std::string& text, CGFloat size,
                                   UIColor colour) {
  auto label = BrowserSupport::plainLabel(frame, text, size, colour);
  label->textAlignment = UITextAlignmentCenter;
  return label;
}

// Puts the sender where the format's %@ stands; with sender X, the line reads the format's text
// with X in that place.
std::string pushFriendLine(const std::string& sender) {
  std::string line = PushFileViewController::kFriendLineFormat;
  line.replace(line.find("%@"), 2, sender);
  return line;
}

// The full-screen frame of a phone view, or the tablet panel's inner view.
CGRect pushContentFrame(const UIView& host) {
  // On a tablet the content is a fixed 320 by 460, whatever the host's size, to fit the panel's
  // border frame.
  if (BrowserSupport::onTablet()) {
    return CGRectMake(0, 0, kPushContentWidth, kPushContentHeight);
  }
  return CGRectMake(0, 0, host.bounds().size.width, host.bounds().size.height);
}

}  // namespace

// The engine lives as long as the screen; every request and callback of this screen goes through
// this one instance.
PushFileViewController::PushFileViewController() : engine_(std::make_unique<LumraEngine>()) {
  engine_->delegate = this;
}

PushFileViewController::PushFileViewController(std::string fileId) : PushFileViewController() {
  setPushFileId(std::move(fileId));
}

// Detaching the engine, the alert and the HUD, which may outlive this object, keeps their late
// callbacks from reaching it; cancelling stops any unfinished request.
PushFileViewController::~PushFileViewController() {
  engine_->delegate = nullptr;
  engine_->cancel();
  if (auto alert = loginAlert_.lock()) alert->delegate = nullptr;
  if (hud) {
    hud->delegate = nullptr;
    hud->removeFromSuperview();
  }
}

// ---- View ----

void PushFileViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  // A phone shows the screen upright only (shouldAutorotateToInterfaceOrientation): pushed over a
  // turned screen, it turns the interface upright as it comes; the device's own orientation stays
  // as the person holds it.
  if (act_ == kActWeekly) setTitle("每周精彩推荐");
  if (act_ == kActFriend) setTitle("好友推荐");
  if (BrowserSupport::onTablet()) {
    if (std::shared_ptr<UIImage> pattern = UIImage::imageNamed("push_background.png")) {
      view()->setBackgroundColor(UIColor::colorWithPatternImage(*pattern));
    }
  } else if (UINavigationController* nav = navigationController()) {
    nav->setNavigationBarHidden(false, false);
  }
  // The bar buttons hold only a weak pointer, so they never keep the screen alive; weak_from_this
  // needs the controller to be owned by a shared_ptr.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // Turns a member function into a button handler that does nothing once the screen is gone.
  auto call = [weak](void (PushFileViewController::*action)()) {
    return [weak, action](UIBarButtonItem&) {
      if (auto self = std::static_pointer_cast<PushFileViewController>(weak.lock())) {
        ((*self).*action)();
      }
    };
  };
  navigationItem()->leftBarButtonItem = UIBarButtonItem::itemWithTitle(
      "关闭", UIBarButtonItemStylePlain, call(&PushFileViewController::close));
  navigationItem()->rightBarButtonItem = UIBarButtonItem::itemWithTitle(
      "刷新", UIBarButtonItemStylePlain, call(&PushFileViewController::refresh));
  // The fetch starts with the view; its answer decides which content refreshView draws.
  requestFileInfo();
}

void PushFileViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (BrowserSupport::onTablet()) {
    if (UINavigationController* nav = navigationController()) {
      // The card shows no toolbar: the top screen's items are emptied and the bar hidden.
      nav->topViewController()->setToolbarItems({}, true);
      nav->setToolbarHidden(true, animated);
    }
    // The device may have turned while a reader covered the card.
    if (panel_) panel_->setFrame(panelFrame(interfaceOrientation()));
  } else if (auto root = ShellServices::shared().navigationController.lock()) {
    // On a phone the shell's root stack shows its bar, in the black style, while this screen is
    // up; viewWillDisappear hides it again.
    root->setNavigationBarHidden(false, animated);
    root->navigationBar()->barStyle = kPushBarStyleBlack;
    root->setToolbarHidden(true, animated);
  }
}

void PushFileViewController::viewWillDisappear(bool animated) {
  if (!BrowserSupport::onTablet()) {
    if (auto root = ShellServices::shared().navigationController.lock()) {
      root->setNavigationBarHidden(true, animated);
    }
  }
  UIViewController::viewWillDisappear(animated);
}

bool PushFileViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  // A phone accepts only upright portrait; a tablet accepts any orientation and moves the panel in
  // willAnimateRotationToInterfaceOrientation.
  return BrowserSupport::onTablet() || orientation == UIInterfaceOrientationPortrait;
}

CGRect PushFileViewController::panelFrame(UIInterfaceOrientation orientation) {
  // The same 340 by 480 panel either way; only its origin changes, portrait putting its corner at
  // 224,170.
  return UIInterfaceOrientationIsLandscape(orientation) ? CGRectMake(332, 54, 340, 480)
                                                        : CGRectMake(224, 170, 340, 480);
}

CGRect PushFileViewController::saveButtonRect() const {
  // A zero rectangle until the tablet panel and the save button both exist.
  if (!panel_ || !saveBtn_) return CGRectZero;
  const CGRect panel = panel_->frame();
  const CGRect button = saveBtn_->frame();
  // The button's frame is relative to the content, so the panel's origin is added: a panel at
  // 224,170 and a button at 175,250 give 399,430, the y taking 10 more.
  return CGRectMake(panel.origin.x + button.origin.x, panel.origin.y + button.origin.y + 10,
                    button.size.width, button.size.height);
}

void PushFileViewController::willAnimateRotationToInterfaceOrientation(
    UIInterfaceOrientation orientation, TimeInterval duration) {
  UIViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
  // Only the tablet panel moves on rotation; a phone's content follows through its autoresizing
  // mask.
  if (!BrowserSupport::onTablet() || !panel_) return;
  panel_->setFrame(panelFrame(orientation));
  std::shared_ptr<UIPopoverController> popover = AppDelegate::sharedAppDelegate().readerPopover();
  // A visible folder chooser is shown again from the save button's new place, since the panel
  // moved under it.
  if (popover && popover->isPopoverVisible()) {
    popover->presentPopoverFromRect(saveButtonRect(), view(), UIPopoverArrowDirectionRight, true);
  }
}

void PushFileViewController::refreshView() {
  // The tablet rebuilds the whole panel; the phone swaps only its content view.
  if (BrowserSupport::onTablet()) {
    drawTheView();
    return;
  }
  std::shared_ptr<UIView> host = view();
  if (content_) content_->removeFromSuperview();
  // Chosen by pushError_: none gives the file view, missing or failed the error view.
  content_ = pushError_ == kPushErrorNone ? getShowView() : getErrorView();
  content_->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  host->addSubview(content_);
}

void PushFileViewController::drawTheView() {
  std::shared_ptr<UIView> host = view();
  // The old panel is found by kPanelTag and dropped, so repeated refreshes leave a single panel.
  if (std::shared_ptr<UIView> old = host->viewWithTag(kPanelTag)) old->removeFromSuperview();
  host->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  // panel_ is replaced each time, so saveButtonRect and rotation always work on the latest panel.
  panel_ = std::make_shared<UIView>(panelFrame(interfaceOrientation()));
  panel_->setBackgroundColor(UIColor::colorWithWhite(0, 0.55));
  panel_->layer().cornerRadius = 10;
  panel_->layer().masksToBounds = false;
  // The border frame sits 10 points in from the panel's corner: 10 + 320 + 10 = 340 and 10 + 460 +
  // 10 = 480, the panel's size.
  auto frame = std::make_shared<UIView>(CGRectMake(10, 10, kPushContentWidth, kPushContentHeight));
  frame->layer().borderWidth = 1;
  frame->layer().borderColor = {0, 0, 0, 0.7};
  frame->addSubview(pushError_ == kPushErrorNone ? getShowView() : getErrorView());
  panel_->addSubview(frame);
  panel_->tag = kPanelTag;
  host->addSubview(panel_);
}

std::shared_ptr<UIView> PushFileViewController::getShowView() {
  auto shown = std::make_shared<UIView>(pushContentFrame(*view()));
  shown->setBackgroundColor(SharedFileGrey(239));
  const std::string name = file ? file->fileName.value_or("") : "";
  // The height the name needs when wrapped at 250 points with no height limit; every row below the
  // name shifts down by it.
  const CGFloat h =
      UIStringDrawing::sizeWithFontConstrainedToSizeLineBreakMode(
          name, UIFont::systemFontOfSize(16), CGSizeMake(250, 99999), UILineBreakModeWordWrap)
          .height;

  auto icon = std::make_shared<UIImageView>(CGRectMake(130, 28, 60, 60));
  if (file) icon->image = file->bigIcon();
  shown->addSubview(icon);

  auto nameLabel = pushLabel(CGRectMake(20, 92, 280, h), name, 16, SharedFileGrey(54));
  nameLabel->numberOfLines = 3;
  nameLabel->lineBreakMode = UILineBreakModeMiddleTruncation;
  nameLabel->shadowColor = UIColor::whiteColor();
  nameLabel->shadowOffset = CGSizeMake(0, 1);
  shown->addSubview(nameLabel);

  // Rows below follow from h: with h of 20 the facts sit at y 112, the line at 149, the hint at
  // 164, the buttons at 204 and the friend line at 319.
  shown->addSubview(pushLabel(CGRectMake(0, h + 92, 320, 20),
                              SharedFileFacts(file.get(), "大小: ", "    "), 14,
                              SharedFileGrey(54)));

  auto line = std::make_shared<UIImageView>(CGRectMake(0, h + 129, 320, 2));
  line->image = SharedFileStretchable("hotfile_line.png", 1);
  shown->addSubview(line);

  shown->addSubview(pushLabel(CGRectMake(0, h + 144, 320, 20),
                              "保存到Lumra，文件跟你走，流量更省哦！", 13, UIColor::grayColor()));

  // The same weak-pointer wrapping as the bar buttons, for handlers that take no argument.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto call = [weak](void (PushFileViewController::*action)()) {
    return [weak, action] {
      if (auto self = std::static_pointer_cast<PushFileViewController>(weak.lock())) {
        ((*self).*action)();
      }
    };
  };
  shown->addSubview(MakeSharedFileButton(SharedFileAction::kOpen, CGPointMake(50, h + 184), this,
                                         call(&PushFileViewController::download)));
  // Kept in saveBtn_ so saveButtonRect can anchor the tablet's folder popover to it.
  saveBtn_ = MakeSharedFileButton(SharedFileAction::kSave, CGPointMake(175, h + 184), this,
                                  call(&PushFileViewController::selectDestinationFolder));
  shown->addSubview(saveBtn_);

  // A link of the app's own scheme can name anybody as its sender, so only a notification's
  // sender is shown as the friend who pushed the file.
  if (source_ != kSourceLink && sender_ && !sender_->empty()) {
    auto friendLine = pushLabel(CGRectMake(20, h + 299, 280, 80), pushFriendLine(*sender_), 16,
                                UIColor::blackColor());
    friendLine->textAlignment = UITextAlignmentLeft;
    friendLine->numberOfLines = 3;
    friendLine->lineBreakMode = UILineBreakModeMiddleTruncation;
    friendLine->shadowColor = UIColor::whiteColor();
    friendLine->shadowOffset = CGSizeMake(0, 1);
    shown->addSubview(friendLine);
  }
  return shown;
}

std::shared_ptr<UIView> PushFileViewController::getErrorView() {
  auto shown = std::make_shared<UIView>(pushContentFrame(*view()));
  shown->setBackgroundColor(SharedFileGrey(239));
  auto image = std::make_shared<UIImageView>(CGRectMake(90, 90, 140, 140));
  image->image = UIImage::imageNamed("error.png");
  shown->addSubview(image);
  // kPushErrorMissing gets the missing-file text; kPushErrorFailed gets the retry text.
  auto label = pushLabel(
      CGRectMake(0, 200, 320, 200),
      pushError_ == kPushErrorMissing ? "此文件不存在，可能已经被删除" : "获取文件信息失败，请重试",
      18, SharedFileGrey(54));
  label->numberOfLines = 0;
  label->lineBreakMode = UILineBreakModeWordWrap;
  label->shadowColor = UIColor::whiteColor();
  label->shadowOffset = CGSizeMake(0, 1);
  shown->addSubview(label);
  return shown;
}

UIView& PushFileViewController::panelView() {
  if (UINavigationController* nav = navigationController()) return *nav->view();
  return *view();
}

// ---- Actions ----

void PushFileViewController::requestFileInfo() {
  // An anonymous read: no token, no reply cache, no sign-in check.
  engine_->delegate = this;
  // fid is the id given to the constructor or setPushFileId; refresh repeats this same call.
  engine_->loadRequestWithApiNameParamsWithoutTokenUseCache(LumraApiFileGetFileInfoAnon,
                                                            {{"fid", pushFileId_}}, true, false);
}

void PushFileViewController::refresh() { requestFileInfo(); }

bool PushFileViewController::requireLogIn() {
  // Signed in lets the caller go on; otherwise the question is asked and the caller stops.
  if (ShellServices::shared().loggedIn()) return true;
  presentAlertView();
  return false;
}

void PushFileViewController::presentAlertView() {
  // An earlier alert still on screen loses its delegate, so only the newest alert's answer is
  // acted on.
  if (auto old = loginAlert_.lock()) old->delegate = nullptr;
  auto alert =
      std::make_shared<UIAlertView>("", kLoginQuestion, this, "否", std::vector<std::string>{"是"});
  loginAlert_ = alert;
  alert->show();
}

void PushFileViewController::alertViewClickedButtonAtIndex(UIAlertView& alert, long index) {
  // Index 1 is the first other button, after the cancel button at 0; taps on any alert but
  // loginAlert_ are ignored.
  if (&alert == loginAlert_.lock().get() && index == 1) presentLoginViewController();
}

void PushFileViewController::presentLoginViewController() {
  // The login screen goes into its own navigation stack, styled like the app's other stacks.
  auto login = std::make_shared<UINavigationController>(std::make_shared<LoginViewController>());
  Static::customizeNavigationController(*login);
  if (BrowserSupport::onTablet()) {
    // On a tablet the login sheet rises from the detail pane's stack; on a phone from this
    // screen's stack.
    if (auto detail = AppDelegate::sharedAppDelegate().detailNavigationController) {
      detail->presentModalViewController(login, true);
    }
  } else if (UINavigationController* nav = navigationController()) {
    nav->presentModalViewController(login, true);
  }
}

void PushFileViewController::download() {
  // Both sign-in and a fetched file are needed, and the sign-in question comes first.
  if (!requireLogIn() || !file) return;
  UINavigationController* nav = navigationController();
  if (BrowserSupport::onTablet() && nav && file->reader() != "image") {
    // On a tablet this card sits on the detail pane's stack, over the pane where readers
    // otherwise show: the reader goes on the same stack, over the card, as a phone pushes it.
    nav->pushViewController(makeReader(file, readerClassForKind(file->reader())), true);
    return;
  }
  // Images, phone readers and a tablet without a stack go through openFile, with the file as the
  // only item of its list.
  openFile(file, {file});
}

void PushFileViewController::selectDestinationFolder() {
  if (!requireLogIn()) return;
  // The chooser answers through folderSelectionViewControllerDidFinishSelectWithInfo on this
  // screen.
  auto chooser = std::make_shared<FolderSelectionViewController>();
  chooser->delegate = this;
  auto stack = std::make_shared<UINavigationController>(chooser);
  if (BrowserSupport::onTablet()) {
    auto popover = std::make_shared<UIPopoverController>(stack);
    // Stored in the app delegate, where willAnimateRotationToInterfaceOrientation looks it up to
    // re-anchor it.
    AppDelegate::sharedAppDelegate().setReaderPopover(popover);
    popover->presentPopoverFromRect(saveButtonRect(), view(), UIPopoverArrowDirectionRight, true);
    return;
  }
  presentModalViewController(stack, true);
}

void PushFileViewController::folderSelectionViewControllerDidFinishSelectWithInfo(
    FolderSelectionViewController&, const FolderSelectionInfo& info) {
  dirId = info.dirID;
  // parentDirId keeps its earlier value when the answer carries no file.
  if (info.file) parentDirId = info.file->dirParentId;
  if (!BrowserSupport::onTablet()) {
    if (auto root = ShellServices::shared().navigationController.lock()) {
      root->setNavigationBarHidden(false, false);
      root->navigationBar()->barStyle = kPushBarStyleBlack;
    }
  }
  // The copy starts straight after the choice; its result arrives in the engine callbacks.
  saveToLumra();
}

void PushFileViewController::saveToLumra() {
  // No fetched file means no copy; dirId stays 0 until a folder has been chosen.
  if (!file) return;
  engine_->delegate = this;
  engine_->loadRequestWithApiNameParamsUseCache(
      LumraApiFileSaveFileToMyBox,
      {{"dir_id", std::to_string(dirId)}, {"fid", std::to_string(file->fileId)}}, false);
}

void PushFileViewController::close() {
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  if (BrowserSupport::onTablet()) {
    if (std::shared_ptr<DetailViewController> detail =
            ShellServices::shared().detailViewController.lock()) {
      // On a tablet the detail pane goes back to its empty welcome state and its stack back to the
      // root.
      detail->setChildViewController(nullptr);
      detail->navigationItem()->rightBarButtonItem = nullptr;
      detail->navigationItem()->title = DetailViewController::kWelcomeTitle;
    }
    if (app.detailNavigationController) {
      app.detailNavigationController->popToRootViewControllerAnimated(false);
    }
  } else if (auto root = ShellServices::shared().navigationController.lock()) {
    root->popToRootViewControllerAnimated(false);
  }
  // Closing while signed out hands over to the app's login screen.
  if (!ShellServices::shared().loggedIn()) app.presentLoginViewController();
}

// ---- Engine ----

void PushFileViewController::engineDidStartRequest(LumraEngine& from) {
  // The two requests share one HUD; its text tells which one is running.
  if (from.apiName == LumraApiFileSaveFileToMyBox) {
    ProgressPanel::spinner(hud, panelView(), this, "正在保存");
  } else if (from.apiName == LumraApiFileGetFileInfoAnon) {
    ProgressPanel::spinner(hud, panelView(), this, "正在加载");
  }
}

void PushFileViewController::engineRequestDidSucceedWithResult(LumraEngine& from,
                                                               const Value& result) {
  if (from.apiName == LumraApiFileGetFileInfoAnon) {
    MBProgressHUDHide(hud);
    file = Adapter::adapterForPushFile(result);
    // An answer the adapter cannot turn into a file counts as a failed fetch, not a missing file.
    pushError_ = file ? kPushErrorNone : kPushErrorFailed;
    refreshView();
  } else if (from.apiName == LumraApiFileSaveFileToMyBox) {
    // Both the target folder's and its parent's cached listings are cleared, so they show the copy
    // when next read.
    Static::clearDirCache(std::to_string(dirId));
    if (parentDirId) Static::clearDirCache(std::to_string(*parentDirId));
    ProgressPanel::result(hud, panelView(), this, true, "保存成功", "", kPanelDelay);
  }
}

void PushFileViewController::engineRequestDidFailWithError(LumraEngine& from, const Error& error) {
  // Save failures keep the file view and show a result panel; fetch failures replace the content
  // with the error view.
  const bool save = from.apiName == LumraApiFileSaveFileToMyBox;
  if (EngineErrorText::isTransport(error)) {
    if (save) {
      // The file is still there: only the copy failed.
      ProgressPanel::result(hud, panelView(), this, false, EngineErrorText::kFailed,
                            EngineErrorText::kCheckNetwork, kPanelDelay);
      return;
    }
    MBProgressHUDHide(hud);
    pushError_ = kPushErrorFailed;
    refreshView();
  } else if (EngineErrorText::isServer(error)) {
    if (save) {
      ProgressPanel::result(hud, panelView(), this, false, "保存失败",
                            EngineErrorText::saveFileFailure(error), kPanelDelay);
      return;
    }
    MBProgressHUDHide(hud);
    // Server code 3 shows the missing-file text; any other server code shows the retry text.
    pushError_ = EngineErrorText::serverCode(error) == 3 ? kPushErrorMissing : kPushErrorFailed;
    refreshView();
  } else {
    // Any other kind of error only hides the HUD and leaves the view as it was.
    MBProgressHUDHide(hud);
  }
}

void PushFileViewController::hudWasHidden(MBProgressHUD& hidden) {
  MBProgressHUDRemoveHidden(hud, hidden);
}

}  // namespace lumra
