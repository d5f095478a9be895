#include "analytics/MobClick.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "analytics/UMANUtil.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSUserDefaults.h"

namespace lumra {

namespace {

struct MobClickState {
  std::string appKey;
  std::string channelId;
  std::string sessionId;
  std::string appVersion;
  int policyColumn = 1;
  int policy = 1;
  bool launchMarked = false;
};

std::mutex& mobClickMutex() {
  static std::mutex mutex;
  return mutex;
}

MobClickState& mobClickState() {
  static MobClickState state;
  return state;
}

// The session id for `key`; the caller holds the lock.
std::string makeSessionId(const std::string& key) {
  auto seconds = static_cast<std::int32_t>(static_cast<std::int64_t>(Clock::shared().now()));
  return UMANUtil::md5Value(std::to_string(seconds) + key + UMANUtil::deviceIDString());
}

// The send table: Y 1, N 0, D (only on a day without an acknowledged report) 2.
constexpr int kSendTable[5][5] = {
    {1, 1, 0, 2, 1},  // launch
    {0, 0, 0, 0, 0},  // terminate
    {1, 0, 0, 0, 1},  // event
    {1, 1, 1, 1, 1},  // feedback
    {0, 0, 0, 0, 0},  // never passed
};

}  // namespace

void MobClick::startWithAppkey(const std::string& appKey) {
  startWithAppkeyReportPolicyChannelId(appKey, 1, "");
}

void MobClick::startWithAppkeyReportPolicyChannelId(const std::string& appKey, int policy,
                                                    const std::string& channelId) {
  {
    std::lock_guard lock(mobClickMutex());
    MobClickState& state = mobClickState();
    if (!appKey.empty()) {
      state.appKey = appKey;
      state.sessionId = makeSessionId(appKey);
    }
    if (!channelId.empty()) state.channelId = channelId;
  }
  setReportPolicy(policy);
}

std::string MobClick::appKey() {
  {
    std::lock_guard lock(mobClickMutex());
    if (!mobClickState().appKey.empty()) return mobClickState().appKey;
  }
  std::fputs(
      "Uman: appkey can not be found. MobClick methods must be called after [MobClick "
      "startWithAppkey:]!\n",
      stderr);
  return "";
}

std::string MobClick::channelId() {
  std::lock_guard lock(mobClickMutex());
  const std::string& channel = mobClickState().channelId;
  return channel.empty() ? kDefaultChannel : channel;
}

void MobClick::setAppVersion(const std::string& version) {
  if (version.empty()) return;
  std::lock_guard lock(mobClickMutex());
  mobClickState().appVersion = version;
}

std::string MobClick::appVersion() {
  std::lock_guard lock(mobClickMutex());
  return mobClickState().appVersion;
}

std::string MobClick::sessionID() {
  std::string key = appKey();
  std::lock_guard lock(mobClickMutex());
  MobClickState& state = mobClickState();
  if (state.sessionId.empty()) state.sessionId = makeSessionId(key);
  return state.sessionId;
}

void MobClick::setReportPolicy(int policy) {
  std::lock_guard lock(mobClickMutex());
  mobClickState().policy = policy;
  mobClickState().policyColumn = policyColumnForPolicy(policy);
}

int MobClick::policyColumnForPolicy(int policy) {
  switch (policy) {
    case 0:
      return 0;
    case 4:
      return 3;
    case 5:
      return 4;
    default:
      return 1;
  }
}

int MobClick::umanJobPolicy() {
  std::lock_guard lock(mobClickMutex());
  return mobClickState().policyColumn;
}

bool MobClick::shouldCommitJob(int kind) {
  int column;
  bool launchMarked;
  {
    std::lock_guard lock(mobClickMutex());
    column = mobClickState().policyColumn;
    launchMarked = mobClickState().launchMarked;
  }
  return shouldCommitJobFor(kind, column, UMANUtil::accessString(), launchMarked,
                            NSUserDefaults::standardUserDefaults()->stringForKey("lastPostDate"),
                            UMANUtil::dateString(Date::now()));
}

bool MobClick::shouldCommitJobFor(int kind, int column, const std::string& access,
                                  bool launchMarked, const std::optional<std::string>& lastPostDate,
                                  const std::string& today) {
  if (access.empty() || !launchMarked) return false;
  if (kind < 0 || kind > 4 || column < 0 || column > 4) return false;
  if (column == 4 && access != "WiFi") return false;
  const int entry = kSendTable[kind][column];
  if (entry == 2) return lastPostDate != today;
  return entry == 1;
}

void MobClick::resetForTesting() {
  std::lock_guard lock(mobClickMutex());
  mobClickState() = MobClickState();
}

}  // namespace lumra
