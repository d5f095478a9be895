#include "core/PushUtil.h"

#include <array>
#include <cstdint>
#include <cstddef>
#include <utility>

#include "core/AppDelegate.h"
#include "core/LumraEngine.h"
#include "core/LumraRequest.h"
#include "core/LumraUtil.h"
#include "core/Static.h"
#include "foundation/ASIFormDataRequest.h"
#include "foundation/Hardware.h"
#include "foundation/Hash.h"
#include "foundation/SBJsonParser.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/UIDevice.h"

namespace lumra {

namespace {

constexpr const char* kRegisterPath = "2/push/register";
constexpr const char* kSwitchPath = "2/push/switch";
// This application's number at the push service, and the fixed fields of a switch.
constexpr const char* kPushAppID = "17";
constexpr const char* kClientName = "lumra";
constexpr const char* kFrom = "9680645402";
// The service's answer for a device it does not know (any more).
constexpr std::int64_t kUnknownDevice = 100;
// The fourth clearUsers in a row sends nothing.
constexpr int kMaxClearAttempts = 4;
// Where the signature's characters are taken from the digest.
constexpr std::array<std::size_t, 8> kSignaturePositions = {1, 5, 2, 10, 17, 9, 25, 27};
constexpr int kTimeOutRetries = 3;

std::shared_ptr<PushUtil>& pushUtilInstance() {
  static std::shared_ptr<PushUtil> pushUtil;
  return pushUtil;
}

std::optional<std::string> storedDefault(const char* key) {
  return NSUserDefaults::standardUserDefaults()->stringForKey(key);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// "<model>__lumra__<short version>__<system name, spaces as __><system version>".
std::string clientUA() {
  UIDevice& device = UIDevice::currentDevice();
  return Hardware::platform() + "__lumra__" +
         Static::infoValueForKey("CFBundleShortVersionString").stringValue() + "__" +
         replaceAll(device.systemName(), " ", "__") + device.systemVersion();
}

// The eight characters of MD5(murmo user id + pin) the service checks. Without a murmo user id
// the digest covers "(null)" + pin, the text the service has always received in that case.
std::string signature(const std::string& pin) {
  std::optional<Value> murmoUserID = LumraEngine::accountInfoOfKey("murmoUserID");
  std::string digest =
      Hash::md5WithString((murmoUserID ? murmoUserID->stringValue() : "(null)") + pin);
  std::string s;
  for (std::size_t position : kSignaturePositions) s += digest[position];
  return s;
}

// The answer's "error_code" when it is there as a number or a numeric text.
std::optional<std::int64_t> errorCode(const Value& answer) {
  const Value& code = answer["error_code"];
  if (!code.isNumber() && !code.isString()) return std::nullopt;
  return code.int64Value();
}

}  // namespace

PushUtil& PushUtil::getInstance() {
  if (!pushUtilInstance()) pushUtilInstance() = std::make_shared<PushUtil>(PrivateTag{});
  return *pushUtilInstance();
}

void PushUtil::resetForTesting() {
  if (pushUtilInstance() && pushUtilInstance()->request)
    pushUtilInstance()->request->clearDelegatesAndCancel();
  pushUtilInstance().reset();
}

void PushUtil::registerPush() {
  std::optional<std::string> deviceToken = storedDefault(kPushDeviceTokenDefaultsKey);
  if (!deviceToken) return;
  std::shared_ptr<ASIFormDataRequest> next = ASIFormDataRequest::requestWithURL(
      NSURL::URLWithString(LumraUtil::apiBaseURL() + kRegisterPath));
  next->setPostValue(Value(kPushAppID), std::string("app_id"));
  next->setPostValue(Value(*deviceToken), std::string("device_serial"));
  next->setPostValue(Value(*deviceToken), std::string("device_key"));
  next->setPostValue(Value(clientUA()), std::string("client_ua"));
  start(std::move(next), kRegisterTag);
}

void PushUtil::switchUserWithUid1(const std::optional<std::string>& newUid1,
                                  const std::optional<std::string>& newUid2) {
  std::optional<std::string> accessToken = AppDelegate::sharedAppDelegate().accessToken();
  if (!accessToken) return;
  // Kept for every switch, not only one waiting for a registration: when the service answers
  // that it no longer knows the device, the switch it refused follows the new registration.
  uid1 = newUid1;
  uid2 = newUid2;
  if (storedDefault(kPushGdidDefaultsKey)) {
    startSwitch(kSwitchTag, newUid1.value_or("0"), newUid2.value_or("0"), accessToken);
  } else if (storedDefault(kPushDeviceTokenDefaultsKey)) {
    registerPush();
  }
}

void PushUtil::clearUsers() {
  if (++retryTime_ == kMaxClearAttempts) {
    retryTime_ = 0;
    return;
  }
  if (storedDefault(kPushGdidDefaultsKey)) {
    startSwitch(kClearTag, "0", "0", AppDelegate::sharedAppDelegate().accessToken());
  } else if (storedDefault(kPushDeviceTokenDefaultsKey)) {
    registerPush();
  }
}

void PushUtil::startSwitch(int tag, const std::string& switchUid1, const std::string& switchUid2,
                           const std::optional<std::string>& accessToken) {
  std::string pin = Settings::value(kPushPinSetting);
  LumraRequest::Params params{
      {"app_id", kPushAppID},
      {"gdid", storedDefault(kPushGdidDefaultsKey).value_or("")},
      {"uid1", switchUid1},
      {"uid2", switchUid2},
      {"client_ua", clientUA()},
      {"c", kClientName},
      {"pin", pin},
      {"s", signature(pin)},
      {"from", kFrom},
      {"wm", ""},
  };
  if (accessToken) params["token"] = *accessToken;
  std::string url =
      LumraRequest::serializeURL(LumraUtil::apiBaseURL() + kSwitchPath, params, "GET");
  std::shared_ptr<ASIFormDataRequest> next =
      ASIFormDataRequest::requestWithURL(NSURL::URLWithString(url));
  next->setRequestMethod("GET");
  start(std::move(next), tag);
}

void PushUtil::start(std::shared_ptr<ASIFormDataRequest> next, int tag) {
  next->tag = tag;
  next->numberOfTimesToRetryOnTimeout = kTimeOutRetries;
  next->setDelegate(weak_from_this());
  // The shared queue holds the request while it runs, so the one replaced here still answers.
  request = std::move(next);
  request->startAsynchronous();
}

bool PushUtil::respondsToSelector(ASISelector selector) const {
  return selector == ASISelector::requestFinished || selector == ASISelector::requestFailed;
}

void PushUtil::requestFinished(ASIHTTPRequest& finished) {
  std::optional<std::string> text = finished.responseString();
  if (!text) return;
  std::optional<Value> answer = SBJsonParser().objectWithString(*text);
  if (!answer || !answer->isDictionary()) return;
  std::optional<std::int64_t> code = errorCode(*answer);

  switch (finished.tag) {
    case kRegisterTag: {
      const Value& gdid = (*answer)["data"]["gdid"];
      if (code != 0 || !(*answer)["data"].isDictionary() || !gdid.isString()) return;
      std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
      defaults->setObject(gdid, kPushGdidDefaultsKey);
      defaults->synchronize();
      if (retryTime_ != 0) {
        clearUsers();
      } else {
        switchUserWithUid1(uid1, uid2);
      }
      break;
    }
    case kSwitchTag:
      if (code == kUnknownDevice) registerPush();
      break;
    case kClearTag:
      if (!code) return;
      if (*code == kUnknownDevice) {
        registerPush();
      } else if (*code != 0) {
        clearUsers();
      } else {
        // Cleared: the next clear (the next sign-in's) gets its full three attempts.
        retryTime_ = 0;
        if (std::optional<Value> murmoUserID = LumraEngine::accountInfoOfKey("murmoUserID")) {
          switchUserWithUid1(murmoUserID->stringValue(), std::nullopt);
        }
      }
      break;
    default:
      break;
  }
}

}  // namespace lumra
