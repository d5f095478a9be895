#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/LumraEngine.h"
#include "core/LumraEngineDelegate.h"
#include "core/ShareDelegate.h"
#include "platform/Foundation/Settings.h"
#include "platform/MessageUI/MFMailComposeViewController.h"
#include "platform/MessageUI/MFMessageComposeViewController.h"
#include "platform/UIKit/UIAlertView.h"

namespace lumra {

class File;
class UIViewController;

// The address of the service's web site that ends the mail text.
inline constexpr SettingKey kShareMailWebAddressSetting{"share.mail_web_address",
                                                        "https://www.lumra.com/", false};

// One share action: asks the service for a file's share link (way 0 from the reply cache, way 1
// for chosen microblog friends, the others a fresh link) and hands it on by its way: the mail
// or text composer filled with the link and its extraction code, the status composer (shown
// from the delegate, which must then be a screen), or the link itself for the direct messages.
// The delegate hears the start (not for a stored answer), a new sign-in when the request found
// the old one expired (the link is then asked again), then exactly one outcome; success is told
// only when the link went where it was meant to (a composer opened, or way 1's link came).
// Main thread only; the delegate and the screen are not owned and must outlive the share or
// be cleared.
class Shares : public LinkShare,
               public LumraEngineDelegate,
               public MFMailComposeViewControllerDelegate,
               public MFMessageComposeViewControllerDelegate,
               public UIAlertViewDelegate {
 public:
  // The ways of ShareWay.
  explicit Shares(int shareWay);
  ~Shares() override;
  Shares(const Shares&) = delete;
  Shares& operator=(const Shares&) = delete;

  // The screen that owns the share action; on a tablet outside the split view the composers
  // come from its navigation controller.
  UIViewController* viewController = nullptr;
  ShareDelegate* delegate = nullptr;
  // Kept for callers that set it; nothing reads it.
  int style = 0;
  const int shareWay;
  std::shared_ptr<File> file;
  std::optional<std::string> linkStr;
  std::optional<std::string> linkPassword;
  bool onSplit = true;
  std::string yaxo_uids;

  // Checks the way's device capability, then asks for the link. Mail without a composer opens
  // the mail application instead; mail without an account asks whether to set one up; a
  // device that cannot text fails at once. None of these makes a request.
  void getLinkForFile(const std::shared_ptr<File>& file) override;
  void setOnSplit(bool split) override { onSplit = split; }
  void setYaxo_uids(const std::string& uids) override { yaxo_uids = uids; }

  // The composers' texts for the current file, link and code.
  std::string messageForSMS() const;
  static std::string subjectForMail();
  std::string messageForMail() const;
  // Opens the mail application with an empty message.
  static void launchMailAppOnDevice();

  // The failure text of a link request's error.
  static std::string messageForError(const Error& error);

  // LumraEngineDelegate
  void engineDidStartRequest(LumraEngine& engine) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;
  bool engineAuthorizeExpired(LumraEngine& engine) override;
  void engineDidStartLogIn(LumraEngine& engine) override;
  void engineDidLogIn(LumraEngine& engine) override;
  void engineDidFailToLogInWithError(LumraEngine& engine, const Error* error) override;

  // Composers and the set-up-mail alert.
  void mailComposeControllerDidFinishWithResult(MFMailComposeViewController& controller,
                                                MFMailComposeResult result,
                                                const Error* error) override;
  void messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController& controller,
                                                       MessageComposeResult result) override;
  void alertViewClickedButtonAtIndex(UIAlertView& alert, long index) override;

 private:
  static bool isLinkApi(int apiName);
  void fail(const std::string& message);
  // Presents a composer in the way of the device; false when it could not be shown.
  bool presentComposer(const std::shared_ptr<UIViewController>& composer);
  // The status composer of way 0, shown from the delegate's screen.
  bool displayMurmoComposer();
  bool displaySMSComposerSheet();
  bool displayMailComposerSheet();

  std::unique_ptr<LumraEngine> engine_;
  std::weak_ptr<UIAlertView> mailAlert_;
  std::weak_ptr<MFMailComposeViewController> mailComposer_;
  std::weak_ptr<MFMessageComposeViewController> messageComposer_;
};

}  // namespace lumra
