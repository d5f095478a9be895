/*
 * Makes a share link for one file by the way chosen at construction: mail, SMS, microblog status,
 * direct message to friends, or a plain link. getLinkForFile checks that the device supports the
 * chosen way, records the file and sends one link request on the engine it owns. The engine's
 * callbacks parse the answer into linkStr and linkPassword and open the matching composer. They
 * report start, success or failure to delegate. An expired sign-in makes the engine log in, and
 * once it is in, getLinkForFile runs again for the same file. The destructor clears the delegates
 * of the alert and composers it still points to.
 */
#include "share/Shares.h"

#include "core/AppDelegate.h"
#include "core/File.h"
#include "core/LumraUtil.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "platform/Foundation/NSURL.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UIViewController.h"
#include "share/ShareMurmoViewController.h"

namespace lumra {

namespace {

constexpr const char* kSharesUnknownError = "未知错误";
constexpr const char* kSharesCannotText = "您的设备不能发送短信";
constexpr const char* kSharesCannotMail = "您不能发送邮件";

bool sharesCanText() {
  return MFMessageComposeViewController::isAvailable() &&
         MFMessageComposeViewController::canSendText();
}

std::string sharesText(const std::optional<std::string>& text) { return text.value_or(""); }

}  // namespace

// The engine's delegate is set at once, so the callbacks for every request come here.
Shares::Shares(int shareWay) : shareWay(shareWay), engine_(std::make_unique<LumraEngine>()) {
  engine_->delegate = this;
}

Shares::~Shares() {
  // The engine's delegate is cleared before the engine is cancelled. The alert and composers,
  // which may outlive this object, stop pointing back at it.
  engine_->delegate = nullptr;
  engine_->cancel();
  if (auto alert = mailAlert_.lock()) alert->delegate = nullptr;
  if (auto composer = mailComposer_.lock()) composer->mailComposeDelegate = nullptr;
  if (auto composer = messageComposer_.lock()) composer->messageComposeDelegate = nullptr;
}

void Shares::getLinkForFile(const std::shared_ptr<File>& shared) {
  // Mail is checked before any request. Without mail support the mail app opens; without an
  // account the user is asked whether to set one up. Neither path records the file.
  if (shareWay == kWayMail) {
    if (!MFMailComposeViewController::isAvailable()) {
      launchMailAppOnDevice();
      return;
    }
    if (!MFMailComposeViewController::canSendMail()) {
      auto alert = std::make_shared<UIAlertView>("", "您还没有设置邮箱，现在设置吗?", this, "否",
                                                 std::vector<std::string>{"是"});
      mailAlert_ = alert;
      alert->show();
      return;
    }
  }
  // A device that cannot text gets no request, whether or not the screen shows the failure.
  if (shareWay == kWaySMS && !sharesCanText()) {
    // A device that cannot text reports the failure and sends nothing.
    fail(kSharesCannotText);
    return;
  }
  // Recorded before the request, so the result handlers and the retry after sign-in use this file.
  file = shared;
  // A null file is asked for as fid 0.
  const std::string fid = std::to_string(file ? file->fileId : 0);
  if (shareWay == kWayMurmo) {
    // Only the microblog request may use the cache. The friend message also sends yaxo_uids; the
    // other requests send only the file id.
    engine_->loadRequestWithApiNameParamsUseCache(LumraApiFileShareFile, {{"fid", fid}}, true);
  } else if (shareWay == kWayMessage) {
    engine_->loadRequestWithApiNameParamsUseCache(LumraApiSharefriendNew,
                                                  {{"fid", fid}, {"yaxo_uids", yaxo_uids}}, false);
  } else {
    engine_->loadRequestWithApiNameParamsUseCache(LumraApiLinkcommonNew, {{"fid", fid}}, false);
  }
}

std::string Shares::messageForSMS() const {
  // A missing name, link or code leaves an empty spot rather than failing.
  return R"(我通过"Lumra"加密分享了一个文件")" + sharesText(file ? file->fileName : std::nullopt) +
         "\"给你，快来看看吧！\n文件地址: " + sharesText(linkStr) +
         "\n提取码: " + sharesText(linkPassword);
}

std::string Shares::subjectForMail() { return R"(您的好友通过"Lumra"分享了文件给你)"; }

std::string Shares::messageForMail() const {
  return R"(您好!

我通过"Lumra"加密分享了文件")" +
         sharesText(file ? file->fileName : std::nullopt) +
         "\"给你，快来看看吧！点击下载链接后输入提取码即可查看~\n下载地址: " + sharesText(linkStr) +
         "\n\t提取码   : " + sharesText(linkPassword) +
         "\n\n\nLumra是Yaxo旗下云存储品牌，是4亿Murmo用户的官方网盘，提供免费超大存储空间，"
         "可以用来存储海量图片、音乐、文档、视频等任何文件，安全永不丢失！随时随地通过手机、电脑均"
         "可访问！还可与Murmo好友、亿万网民互动分享文件，马上体验吧 " +
         Settings::value(kShareMailWebAddressSetting);
}

void Shares::launchMailAppOnDevice() {
  // Opens an empty mail draft; if escaping or URL parsing fails, nothing opens and nothing is
  // reported.
  const std::string text = std::string("mailto:?cc=&subject=") + "&body=";
  std::optional<std::string> escaped =
      StringByAddingPercentEscapesUsingEncoding(text, NSUTF8StringEncoding);
  if (!escaped) return;
  if (std::optional<NSURL> url = NSURL::URLWithString(*escaped)) {
    UIApplication::sharedApplication().openURL(*url);
  }
}

std::string Shares::messageForError(const Error& error) {
  // Example: a server error with err_code 106 shows the service's own err_msg, err_code 3 says the
  // file is not in the account, and 701 is a system error. Any other code, or an error of another
  // kind, is unknown.
  if (error.code == LumraSDKErrorClient || error.code < 100) return "网络错误";
  if (error.code != LumraSDKErrorServer) return kSharesUnknownError;
  const std::int64_t errCode = error.userInfo["err_code"].int64Value();
  if (errCode == 2 || errCode == 3) return "此文件在您的Lumra帐号内不存在";
  if (errCode >= 105 && errCode <= 108) return error.userInfo["err_msg"].stringValue();
  if (errCode == 701 || errCode == 702 || errCode == 900) return "系统错误";
  return kSharesUnknownError;
}

bool Shares::isLinkApi(int apiName) {
  // Only these three calls are handled; the answers of other calls on the engine are ignored.
  return apiName == LumraApiFileShareFile || apiName == LumraApiLinkcommonNew ||
         apiName == LumraApiSharefriendNew;
}

void Shares::fail(const std::string& message) {
  if (delegate) delegate->sharesCreateLinkFailWithMessage(*this, message);
}

void Shares::engineDidStartRequest(LumraEngine& engine) {
  if (isLinkApi(engine.apiName) && delegate) delegate->sharesStartCreateLink(*this);
}

void Shares::engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) {
  if (!isLinkApi(engine.apiName)) return;
  // An answer without its link must not leave the previous file's link and code to be sent.
  const Value& data = result["data"];
  if (!data.isDictionary()) {
    fail(kSharesUnknownError);
    return;
  }
  // "url" wins over "murmo_url". An answer with neither reports failure and leaves the old link in
  // place.
  if (data["url"].isString()) {
    linkStr = data["url"].stringValue();
  } else if (data["murmo_url"].isString()) {
    linkStr = data["murmo_url"].stringValue();
  } else {
    fail(kSharesUnknownError);
    return;
  }
  // A null password clears the code, so a previous file's code is not reused.
  linkPassword =
      data["password"].isNull() ? std::nullopt : std::optional(data["password"].stringValue());

  // For a friend message no composer opens; the delegate gets the link and sends it itself.
  if (shareWay == kWayMessage) {
    if (delegate) delegate->sharesCreateLinkSuccessWithLink(*this, data["url"].stringValue());
    return;
  }
  bool opened = false;
  if (shareWay == kWaySMS) {
    // Texting and mail are checked again when the link arrives; a device that fails the check
    // reports an error instead of opening a sheet.
    if (!sharesCanText()) {
      fail(kSharesCannotText);
      return;
    }
    opened = displaySMSComposerSheet();
  } else if (shareWay == kWayMail) {
    if (!MFMailComposeViewController::isAvailable() ||
        !MFMailComposeViewController::canSendMail()) {
      fail(kSharesCannotMail);
      return;
    }
    opened = displayMailComposerSheet();
  } else if (shareWay == kWayMurmo) {
    opened = displayMurmoComposer();
  }
  // A composer that could not be presented counts as failure, so the delegate hears of success
  // only when something is on screen.
  if (!opened) {
    fail(kSharesUnknownError);
    return;
  }
  if (delegate) delegate->sharesCreateLinkSuccessWithLink(*this, data["murmo_url"].stringValue());
}

void Shares::engineRequestDidFailWithError(LumraEngine& engine, const Error& error) {
  if (!isLinkApi(engine.apiName)) return;
  fail(messageForError(error));
}

bool Shares::engineAuthorizeExpired(LumraEngine& engine) {
  // The engine signs in; engineDidLogIn then asks for the link again.
  engine.logIn();
  return true;
}

void Shares::engineDidStartLogIn(LumraEngine& engine) {
  // The sign-in is passed on to the delegate, so the screen can show its own spinner.
  if (isLinkApi(engine.apiName) && delegate) delegate->engineDidStartLogIn(engine);
}

void Shares::engineDidLogIn(LumraEngine& engine) {
  // Runs getLinkForFile again for the recorded file, which repeats the device checks as well.
  if (isLinkApi(engine.apiName)) getLinkForFile(file);
}

void Shares::engineDidFailToLogInWithError(LumraEngine&, const Error*) {
  // A failed sign-in brings up the app's login screen; no failure goes to the delegate.
  AppDelegate::sharedAppDelegate().presentLoginViewController();
}

bool Shares::presentComposer(const std::shared_ptr<UIViewController>& composer) {
  const ShellServices& services = ShellServices::shared();
  // held keeps a weakly stored presenter alive for the length of the call.
  std::shared_ptr<UIViewController> held;
  UIViewController* presenter = nullptr;
  // On a tablet the composer shows as a flipping form sheet, from the split view or from the
  // sharing screen's navigation controller. On a phone it shows from the shared navigation
  // controller.
  if (UIDeviceIsPad()) {
    composer->modalPresentationStyle = UIModalPresentationFormSheet;
    composer->modalTransitionStyle = UIModalTransitionStyleFlipHorizontal;
    if (onSplit) {
      held = services.splitViewController.lock();
      presenter = held.get();
    } else if (viewController) {
      presenter = viewController->navigationController();
    }
  } else {
    held = services.navigationController.lock();
    presenter = held.get();
  }
  if (!presenter) return false;
  presenter->presentModalViewController(composer, true);
  // Success means the composer actually got a presenter after the call.
  return composer->presentingViewController() != nullptr;
}

bool Shares::displayMurmoComposer() {
  // The status composer comes from the screen that shares; a delegate that is no screen has
  // nothing to show it from.
  auto* screen = dynamic_cast<UIViewController*>(delegate);
  if (!screen) return false;
  // The composer gets the recorded file and link, and is wrapped in its own navigation controller.
  auto composer = std::make_shared<ShareMurmoViewController>();
  composer->file = file;
  composer->shareURL = linkStr;
  auto stack = std::make_shared<UINavigationController>(composer);
  Static::customizeNavigationController(*stack);
  std::shared_ptr<UIViewController> held;
  UIViewController* presenter = screen;
  // On a phone the sharing screen presents it directly. On a tablet the split view or the screen's
  // navigation controller presents it, as a form sheet.
  if (UIDeviceIsPad()) {
    stack->modalPresentationStyle = UIModalPresentationFormSheet;
    if (onSplit) {
      held = ShellServices::shared().splitViewController.lock();
      presenter = held.get();
    } else {
      presenter = screen->navigationController();
    }
  }
  if (!presenter) return false;
  presenter->presentModalViewController(stack, true);
  return stack->presentingViewController() != nullptr;
}

bool Shares::displaySMSComposerSheet() {
  auto composer = std::make_shared<MFMessageComposeViewController>();
  composer->messageComposeDelegate = this;
  composer->setBody(messageForSMS());
  // Kept weakly, so the destructor can unhook its delegate while the sheet still shows.
  messageComposer_ = composer;
  return presentComposer(composer);
}

bool Shares::displayMailComposerSheet() {
  auto composer = std::make_shared<MFMailComposeViewController>();
  composer->mailComposeDelegate = this;
  composer->setSubject(subjectForMail());
  composer->setMessageBody(messageForMail(), false);
  mailComposer_ = composer;
  return presentComposer(composer);
}

void Shares::mailComposeControllerDidFinishWithResult(MFMailComposeViewController& controller,
                                                      MFMailComposeResult, const Error*) {
  // Unhooked before dismissal; the outcome of the sheet is not reported to anyone.
  controller.mailComposeDelegate = nullptr;
  controller.dismissModalViewControllerAnimated(true);
}

void Shares::messageComposeViewControllerDidFinishWithResult(
    MFMessageComposeViewController& controller, MessageComposeResult) {
  controller.messageComposeDelegate = nullptr;
  controller.dismissModalViewControllerAnimated(true);
}

void Shares::alertViewClickedButtonAtIndex(UIAlertView& alert, long index) {
  // Any button but the cancel button ("否") opens the mail app to set up an account.
  if (index != alert.cancelButtonIndex()) launchMailAppOnDevice();
}

}  // namespace lumra
