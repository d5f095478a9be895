#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/ShellServices.h"
#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/UIAlertView.h"
#include "settings/UpdateCheckDelegate.h"

namespace lumra {

// The maker's update-check endpoint. Only an https address is asked.
inline constexpr SettingKey kUpdateCheckURLSetting{
    "update.check_url", "https://localhost:8443/ios_client_update/", false};

// Asks the update-check service whether a newer client exists and, when one does, offers it in
// an alert whose "现在更新" opens the download address. The request runs on a thread of its
// own; the outcome is handed to the main thread, where the delegate and the alert are touched.
// Destroying the check (main thread) silences a check still running.
class UpdateCheck : public UpdateChecker, public UIAlertViewDelegate {
 public:
  UpdateCheck();
  ~UpdateCheck() override;
  UpdateCheck(const UpdateCheck&) = delete;
  UpdateCheck& operator=(const UpdateCheck&) = delete;

  // The service's answer when it announced a newer version.
  std::optional<Value::Dictionary> info;
  // Not owned; may be null, and then only the alert shows.
  UpdateCheckDelegate* delegate = nullptr;
  // The transport error's text after a failed check.
  std::string errMsg;

  // Starts one check in the background and returns at once.
  void check() override;

  // Whether `serviceVersion` is newer than `appVersion`, comparing the dot-separated parts as
  // numbers ("2.10.0" is newer than "2.9.0"); missing parts count as 0, and text after a part's
  // digits is compared as text.
  static bool isNewerVersion(const std::string& serviceVersion, const std::string& appVersion);
  // Whether the answer's download address may be opened: https, or the store's "itms-apps".
  static bool isAcceptedDownloadURL(const std::string& url);

  // "现在更新" (index 1) opens the download address; "取消" does nothing.
  void alertViewClickedButtonAtIndex(UIAlertView& alertView, long buttonIndex) override;

 private:
  struct Shared;
  enum class Outcome { kNewVersion, kNoNewVersion, kFailed };

  // Background: asks the service and judges the answer.
  static void _updateCheck(const std::shared_ptr<Shared>& shared);
  // Main thread: the outcomes.
  void _alert();
  void _hintInfo();
  void _checkFailed();

  std::shared_ptr<Shared> shared_;
  std::weak_ptr<UIAlertView> alert_;
};

}  // namespace lumra
