#pragma once

#include <memory>
#include <string>

#include "core/MBProgressHUD.h"
#include "core/MBProgressHUDResult.h"
#include "platform/Foundation/Error.h"

namespace lumra {

class UIView;

// The progress panels of the browser's screens: a dimmed spinner while a request runs, and a
// result panel (check mark or cross) that hides itself after kResultDelay. A new panel first
// hides the one shown, without animation; the screen's hudWasHidden calls
// MBProgressHUDRemoveHidden, and MBProgressHUDHide takes the panel shown away.
class ProgressPanel {
 public:
  static constexpr TimeInterval kResultDelay = 1.5;
  static constexpr const char* kSuccessImage = kMBProgressHUDSuccessImage;
  static constexpr const char* kFailureImage = kMBProgressHUDFailureImage;

  static void spinner(std::shared_ptr<MBProgressHUD>& hud, UIView& view,
                      MBProgressHUDDelegate* delegate, const std::string& label);
  static void result(std::shared_ptr<MBProgressHUD>& hud, UIView& view,
                     MBProgressHUDDelegate* delegate, bool success, const std::string& label,
                     const std::string& details = "", TimeInterval delay = kResultDelay);
  // A text alone, the background not dimmed, hidden after `delay`.
  static void text(std::shared_ptr<MBProgressHUD>& hud, UIView& view,
                   MBProgressHUDDelegate* delegate, const std::string& text, TimeInterval delay);
};

// Reading the engine's errors the way the screens report them.
namespace EngineErrorText {

// The message that names the characters a name may not hold.
inline constexpr const char* kNameCharacters = "新名称中不能包含：\\/:?*<>\"|等字符";
inline constexpr const char* kTooFrequent = "操作过于频繁，请稍后重试";
inline constexpr const char* kBusy = "系统繁忙";
inline constexpr const char* kFailed = "操作失败";
inline constexpr const char* kCheckNetwork = "请检查网络连接";

// A transport failure or an unreadable reply (code 101 or below 100).
bool isTransport(const Error& error);
// A refusal by the service (code 100).
bool isServer(const Error& error);
// The "err_code" of a refusal; 0 when there is none.
long serverCode(const Error& error);
// "未知错误: " and the refusal's "err_msg" ("(null)" without one).
std::string unknown(const Error& error);
// The details of a refused copy of a shared file into the own disk.
std::string saveFileFailure(const Error& error);
// "未知错误: " and the error's code, for codes above 101.
std::string unknownCode(const Error& error);
// The label of a refused microblog status.
std::string murmoStatusFailure(const Error& error);

}  // namespace EngineErrorText

}  // namespace lumra
