/*
 * Shows progress panels and turns engine errors into text for the user. Each panel helper passes
 * the caller's hud slot to MBProgressHUDReplace and sets up the panel it gets back. The error
 * helpers sort an Error by its code. Only server errors, code 100, are looked up by the err_code
 * in their userInfo.
 */
#include "browser/ProgressPanel.h"

namespace lumra {

void ProgressPanel::spinner(std::shared_ptr<MBProgressHUD>& hud, UIView& view,
                            MBProgressHUDDelegate* delegate, const std::string& label) {
  // No hide delay is set, so the spinner stays until something else hides or replaces it.
  std::shared_ptr<MBProgressHUD> panel = MBProgressHUDReplace(hud, view, delegate, true);
  panel->setLabelText(label);
  panel->show(false);
}

void ProgressPanel::result(std::shared_ptr<MBProgressHUD>& hud, UIView& view,
                           MBProgressHUDDelegate* delegate, bool success, const std::string& label,
                           const std::string& details, TimeInterval delay) {
  std::shared_ptr<MBProgressHUD> panel = MBProgressHUDReplace(hud, view, delegate, true);
  // The success flag picks the image; label, details and delay are passed on to
  // MBProgressHUDShowFor.
  MBProgressHUDShowImage(*panel, success ? kSuccessImage : kFailureImage, true);
  MBProgressHUDShowFor(*panel, label, details, false, delay);
}

void ProgressPanel::text(std::shared_ptr<MBProgressHUD>& hud, UIView& view,
                         MBProgressHUDDelegate* delegate, const std::string& text,
                         TimeInterval delay) {
  std::shared_ptr<MBProgressHUD> panel = MBProgressHUDReplace(hud, view, delegate, false);
  panel->setMode(MBProgressHUDModeText);
  panel->setLabelText(text);
  panel->show(false);
  // Unlike the spinner, the text panel hides itself after delay.
  panel->hideAfterDelay(true, delay);
}

namespace EngineErrorText {

// Code 101 and every code below 100 count as transport errors; code 100 alone is the server case,
// so the two tests never overlap.
bool isTransport(const Error& error) { return error.code == 101 || error.code < 100; }

bool isServer(const Error& error) { return error.code == 100; }

std::string saveFileFailure(const Error& error) {
  // Example: code 100 with err_code 4 returns the same-name text. A non-server error gives
  // serverCode 0, which matches no case, so unknown builds the text.
  switch (serverCode(error)) {
    case 1:
    case 6:
    case 702:
    case 909:
      return kBusy;
    case 3:
      return "文件不存在";
    case 4:
      return "同名的文件已存在";
    case 7:
      return "空间不足,请申请扩容, 或者清理您的回收站";
    case 802:
      return "文件不提供分享";
    case 40308:
      return kTooFrequent;
    default:
      return unknown(error);
  }
}

long serverCode(const Error& error) {
  // A non-server error and a missing err_code both give 0.
  if (!isServer(error)) return 0;
  const Value* code = error.userInfo.find("err_code");
  return code ? static_cast<long>(code->int64Value()) : 0;
}

std::string unknown(const Error& error) {
  const Value* message = error.userInfo.find("err_msg");
  // A missing or null err_msg yields "未知错误: (null)".
  bool present = message && !message->isNull();
  return "未知错误: " + (present ? message->stringValue() : std::string("(null)"));
}

std::string unknownCode(const Error& error) { return "未知错误: " + std::to_string(error.code); }

std::string murmoStatusFailure(const Error& error) {
  // Any other code, including 0 for non-server errors, gives the generic failure text.
  switch (serverCode(error)) {
    case 20019:
      return "Murmo内容重复";
    case 10013:
      return "您尚未开通YaxoMurmo服务";
    default:
      return "发送失败";
  }
}

}  // namespace EngineErrorText

}  // namespace lumra
