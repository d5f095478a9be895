// The update check: asks the service whether a newer version of the application exists.
#include <memory>

#include "analytics/MobClick.h"
#include "analytics/MobClickInternal.h"
#include "analytics/UMANUtil.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIApplication.h"

namespace lumra {

namespace {

constexpr const char* kUpdatePath = "/api/check_app_update";

// The alert's second button opens the remembered address, and only one the application may
// trust a store to serve: https or the store's own schemes.
class MobClickUpdateAlertDelegate : public UIAlertViewDelegate {
 public:
  // Index 0 is the cancel button and index 1 the single other button, the one with the OK title.
  // The address is read under the lock at the moment of the click.
  void alertViewClickedButtonAtIndex(UIAlertView&, long index) override {
    if (index != 1) return;
    std::optional<NSURL> url = NSURL::URLWithString(MobClick::updatePath());
    if (!url || !url->scheme()) return;
    const std::string& scheme = *url->scheme();
    // An "http" address or one without a scheme is ignored and nothing opens.
    if (scheme != "https" && scheme != "itms" && scheme != "itms-apps") return;
    UIApplication::sharedApplication().openURL(*url);
  }
};

// One delegate serves every alert; NoDestructor keeps it alive until the process ends, so an alert
// still on screen never points at a destroyed delegate.
MobClickUpdateAlertDelegate& updateAlertDelegate() {
  static NoDestructor<MobClickUpdateAlertDelegate> delegate;
  return *delegate;
}

}  // namespace

void MobClick::checkUpdate() {
  MobClickInternal::creatQueue().addOperationWithBlock([] { checkAppUpdateResult(); });
}

// The titles are stored before the check so that appUpdateWithAlert, which runs later on the main
// thread, picks them up.
void MobClick::checkUpdateCancelButtonTitleOtherButtonTitles(const std::string& title,
                                                             const std::string& cancelTitle,
                                                             const std::string& otherTitle) {
  {
    std::lock_guard lock(MobClickInternal::lock());
    MobClickInternal::State& state = MobClickInternal::state();
    state.updateTitle = title;
    state.updateCancel = cancelTitle;
    state.updateOK = otherTitle;
  }
  checkUpdate();
}

// The delegate and selector are read by checkAppUpdate when the answer arrives, not when this is
// called.
void MobClick::checkUpdateWithDelegateSelector(MobClickDelegate* delegate,
                                               MobClickUpdateSelector selector) {
  {
    std::lock_guard lock(MobClickInternal::lock());
    MobClickInternal::state().delegate = delegate;
    MobClickInternal::state().updateSelector = std::move(selector);
  }
  checkUpdate();
}

// The fallback service is asked only when the main one gave no answer.
void MobClick::checkAppUpdateResult() {
  for (const SettingKey* service :
       {&kAnalyticsServiceURLSetting, &kAnalyticsFallbackServiceURLSetting}) {
    if (checkAppUpdate(Settings::value(*service))) return;
  }
}

Value::Dictionary MobClick::setAppUpdateData() {
  return Value::Dictionary{
      {"package", Value(UMANUtil::appPackageNameString())},
      {"current_version", Value(UMANUtil::appVersionString())},
      {"appkey", Value(appKey())},
      {"sdk_type", Value(UMANUtil::sdkTypeString())},
      {"type", Value("update")},
      {"time", Value(UMANUtil::timeString(Date::now()))},
      {"channel", Value(channelId())},
  };
}

bool MobClick::checkAppUpdate(const std::string& serviceURL) {
  std::optional<std::string> text =
      MobClickInternal::postContent(serviceURL + kUpdatePath, setAppUpdateData(), "checkAppUpdate");
  if (!text) return false;
  std::optional<Value> parsed = UMANUtil::JSONValue(*text);
  Value::Dictionary answer;
  // An unparsable or non-dictionary answer becomes an empty dictionary, which still reaches the
  // delegate or selector with "update" false.
  if (parsed && parsed->isDictionary()) answer = *parsed->dictionary();
  answer.set("current_version", Value(UMANUtil::appVersionString()));
  // Compared case-sensitively with "YES"; the online configuration answer uses "Yes" instead.
  const bool update = answer["update"] == Value("YES");

  // Copied under the lock and called after it is released.
  MobClickDelegate* delegate;
  MobClickUpdateSelector selector;
  {
    std::lock_guard lock(MobClickInternal::lock());
    delegate = MobClickInternal::state().delegate;
    selector = MobClickInternal::state().updateSelector;
  }
  // A delegate that returns true has handled the answer, and neither the selector nor the alert
  // runs. A selector receives every answer, update or not; the alert appears only when there is no
  // selector and an update exists.
  if (delegate && delegate->appUpdate(answer)) return true;
  if (selector) {
    selector(answer);
  } else if (update) {
    // Posted to the main thread without waiting for it.
    performOnMainThread([answer] { appUpdateWithAlert(answer); }, false);
  }
  return true;
}

void MobClick::appUpdateWithAlert(const Value::Dictionary& answer) {
  std::optional<std::string> title, cancel, ok;
  {
    std::lock_guard lock(MobClickInternal::lock());
    MobClickInternal::State& state = MobClickInternal::state();
    // This is the address the alert's second button opens; stopSession clears it.
    state.updatePath = answer["path"].stringValue();
    title = state.updateTitle;
    cancel = state.updateCancel;
    ok = state.updateOK;
  }
  std::shared_ptr<const NSBundle> bundle = NSBundle::mainBundle();
  auto bundleText = [&bundle](const std::optional<std::string>& set, const char* key,
                              const char* fallback) {
    // A title set through checkUpdateCancelButtonTitleOtherButtonTitles wins. Otherwise the
    // bundle's localized string is used, with the built-in text as its default.
    return set ? *set : bundle->localizedStringForKey(key, fallback, "");
  };
  title = bundleText(title, "umUpdateTitle", "有可用的新版本");
  cancel = bundleText(cancel, "umUpdateCancel", "忽略此版本");
  ok = bundleText(ok, "umUpdateOK", "访问 Store");
  // The alert's title is the prefix followed by the answer's version, and its message is the
  // update log.
  auto alert = std::make_shared<UIAlertView>(
      *title + answer["version"].stringValue(), answer["update_log"].stringValue(),
      &updateAlertDelegate(), *cancel, std::vector<std::string>{*ok});
  alert->show();
}

std::string MobClick::updatePath() {
  std::lock_guard lock(MobClickInternal::lock());
  return MobClickInternal::state().updatePath;
}

}  // namespace lumra
