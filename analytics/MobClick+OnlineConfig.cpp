// The online configuration: the service may change the report policy and hand the application
// parameters of its own.
#include <stdexcept>

#include "analytics/MobClick.h"
#include "analytics/MobClickInternal.h"
#include "analytics/UMANUtil.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/NSUserDefaults.h"

namespace lumra {

namespace {

constexpr const char* kConfigPath = "/check_config_update";
constexpr const char* kConfigPolicyKey = "report_policy";
constexpr const char* kConfigTimeKey = "last_config_time";
constexpr const char* kConfigParamsKey = "online_params";

// The object of OnlineConfigDidFinishedNotification: the agent itself.
const char kOnlineConfigSender = 0;

// Stores what the service sent; a value no property list can hold (a null inside) is dropped.
void onlineConfigStore(NSUserDefaults& defaults, const Value& value, const char* key) {
  try {
    defaults.setObject(value, key);
  } catch (const std::invalid_argument&) {
  }
}

}  // namespace

// Queues the request on the agent's queue, so the caller never waits on the network.
void MobClick::updateOnlineConfig() {
  MobClickInternal::creatQueue().addOperationWithBlock([] { _updateOnlineConfig(); });
}

// Tries the main service first and the fallback only when the main one gave no answer at all; an
// answer that is not JSON still counts and stops the loop.
void MobClick::_updateOnlineConfig() {
  for (const SettingKey* service :
       {&kAnalyticsServiceURLSetting, &kAnalyticsFallbackServiceURLSetting}) {
    if (getOnlineConfigParams(Settings::value(*service))) break;
  }
  {
    // The flag is checked and cleared under one lock, so each successful fetch leads to at most
    // one notification, and none follows when both services failed.
    std::lock_guard lock(MobClickInternal::lock());
    if (!MobClickInternal::state().configUpdated) return;
    MobClickInternal::state().configUpdated = false;
  }
  // The notification carries the stored parameters, or an empty dictionary when no parameters have
  // been stored.
  NSNotificationCenter::defaultCenter().postNotificationName(
      kOnlineConfigDidFinishedNotification, const_cast<char*>(&kOnlineConfigSender),
      getConfigParams().value_or(Value::Dictionary{}));
}

// The request body; the policy and time kept from an earlier answer are sent back only when they
// were stored.
Value::Dictionary MobClick::setConfigData() {
  Value::Dictionary data{
      {"package", Value(UMANUtil::appPackageNameString())},
      {"sdk_version", Value(UMANUtil::sdkVersionString())},
      {"appkey", Value(appKey())},
      {"sdk_type", Value(UMANUtil::sdkTypeString())},
      {"type", Value("online_config")},
      {"channel", Value(channelId())},
      {"time", Value(UMANUtil::timeString(Date::now()))},
  };
  std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
  for (const char* key : {kConfigPolicyKey, kConfigTimeKey}) {
    Value stored = defaults->objectForKey(key);
    if (!stored.isNull()) data.set(key, stored);
  }
  return data;
}

// Returns false only when the post itself failed; an unparsable answer still returns true, with
// answer null so every lookup below finds nothing.
bool MobClick::getOnlineConfigParams(const std::string& serviceURL) {
  std::optional<std::string> text =
      MobClickInternal::postContent(serviceURL + kConfigPath, setConfigData(), "OnlineConfig");
  if (!text) return false;
  std::optional<Value> parsed = UMANUtil::JSONValue(*text);
  const Value& answer = parsed ? *parsed : Value::null();
  std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
  if (answer.isDictionary() && answer.dictionary()->contains(kConfigPolicyKey)) {
    // Stored as an integer, whatever number type the service used.
    defaults->setObject(Value(answer[kConfigPolicyKey].int64Value()), kConfigPolicyKey);
  }
  // The policy is applied from the defaults, so a policy stored from an earlier answer is applied
  // again even when this answer has none.
  Value policy = defaults->objectForKey(kConfigPolicyKey);
  if (!policy.isNull()) setReportPolicy(static_cast<int>(policy.int64Value()));
  // The time and parameters are replaced only on "Yes"; parameters that are not a dictionary leave
  // the stored ones as they were.
  if (answer["config_update"] == Value("Yes")) {
    onlineConfigStore(*defaults, answer[kConfigTimeKey], kConfigTimeKey);
    if (answer[kConfigParamsKey].isDictionary()) {
      onlineConfigStore(*defaults, answer[kConfigParamsKey], kConfigParamsKey);
    }
  }
  defaults->synchronize();
  std::lock_guard lock(MobClickInternal::lock());
  MobClickInternal::state().configUpdated = true;
  return true;
}

// nullopt when nothing is stored or the stored value is not a dictionary.
std::optional<Value::Dictionary> MobClick::getConfigParams() {
  Value params = NSUserDefaults::standardUserDefaults()->objectForKey(kConfigParamsKey);
  if (!params.isDictionary()) return std::nullopt;
  return *params.dictionary();
}

// nullopt when there are no parameters or the key is absent; otherwise the value's string form.
std::optional<std::string> MobClick::getConfigParams(const std::string& key) {
  std::optional<Value::Dictionary> params = getConfigParams();
  if (!params || !params->contains(key)) return std::nullopt;
  return (*params)[key].stringValue();
}

}  // namespace lumra
