/*
 * Keeps the analytics agent's shared state, read and written only under MobClickInternal::lock(),
 * and turns calls into records. The start calls set the key, channel and report policy, then
 * subscribe once to the application becoming active, resigning or terminating. Those notifications
 * start and stop sessions, and each session gives a launch and a terminate record. Events,
 * attribute events, page views and feedback are gathered as records in the state. Each new record
 * calls preparePerformJob, which looks up the send table by record kind and policy column and
 * starts at most one report at a time. Accessors prefer the stored value, then ask the delegate.
 */
#include "analytics/MobClick.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "analytics/MobClickInternal.h"
#include "analytics/UMANBaseEvent.h"
#include "analytics/UMANEvent.h"
#include "analytics/UMANTerminate.h"
#include "analytics/UMANUtil.h"
#include "analytics/UncaughtExceptionHandler.h"
#include "platform/CoreLocation/CLLocation.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/UIKit/UIApplication.h"

namespace lumra {

namespace {

using State = MobClickInternal::State;

// Stands for the agent's registrations at the notification center.
const char kMobClickObserver = 0;

// The session id for `key`; the caller holds the lock.
std::string makeSessionId(const std::string& key) {
  // The time is cut to whole seconds and to 32 bits, so 1234.7 becomes "1234". The same second,
  // key and device always give the same id.
  auto seconds = static_cast<std::int32_t>(static_cast<std::int64_t>(Clock::shared().now()));
  return UMANUtil::md5Value(std::to_string(seconds) + key + UMANUtil::deviceIDString());
}

// Makes the session id when there is none; the caller holds the lock.
void ensureSessionId(State& state, const std::string& key) {
  if (!state.sessionId.empty()) return;
  state.sessionId = makeSessionId(key);
  // The exception handler gets the same id, so crash reports name the session.
  UncaughtExceptionHandler::setSessionId(state.sessionId);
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
  // Policy 1 and an empty channel, so the channel comes from the delegate or kDefaultChannel.
  startWithAppkeyReportPolicyChannelId(appKey, 1, "");
}

void MobClick::startWithAppkeyReportPolicyChannelId(const std::string& appKey, int policy,
                                                    const std::string& channelId) {
  umanLog(std::string("analytics agent version ") + kAgentVersion + " and app version " +
          UMANUtil::appVersionString());
  {
    std::lock_guard lock(MobClickInternal::lock());
    State& state = MobClickInternal::state();
    // An empty key keeps the earlier key and session id.
    if (!appKey.empty()) {
      state.appKey = appKey;
      state.sessionId = makeSessionId(appKey);
      UncaughtExceptionHandler::setSessionId(state.sessionId);
    }
    if (!channelId.empty()) state.channelId = channelId;
  }
  // setReportPolicy takes the lock itself, so it is called after the block above.
  setReportPolicy(policy);
  addObserverForSession();
}

void MobClick::addObserverForSession() {
  {
    std::lock_guard lock(MobClickInternal::lock());
    // Only the first call subscribes, so later start or setDelegate calls never register twice.
    if (MobClickInternal::state().observing) return;
    MobClickInternal::state().observing = true;
  }
  NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
  // Only notifications sent by this application object are observed.
  const void* application = &UIApplication::sharedApplication();
  center.addObserver(
      &kMobClickObserver, [](const NSNotification&) { startSession(); },
      UIApplicationDidBecomeActiveNotification, application);
  for (const char* name :
       {UIApplicationWillResignActiveNotification, UIApplicationWillTerminateNotification}) {
    center.addObserver(
        &kMobClickObserver, [](const NSNotification&) { stopSession(); }, name, application);
  }
  bool crashReports;
  {
    std::lock_guard lock(MobClickInternal::lock());
    crashReports = MobClickInternal::state().crashReportEnabled;
  }
  // Applies a flag that was set before the start call, installing the handler if it was enabled.
  setCrashReportEnabled(crashReports);
}

void MobClick::setCrashReportEnabled(bool enabled) {
  {
    std::lock_guard lock(MobClickInternal::lock());
    MobClickInternal::state().crashReportEnabled = enabled;
  }
  // Disabling does not uninstall a handler that is already installed.
  if (enabled) UncaughtExceptionHandler::install();
}

void MobClick::startSession() {
  std::string key = appKey();
  {
    std::lock_guard lock(MobClickInternal::lock());
    State& state = MobClickInternal::state();
    ensureSessionId(state, key);
    // Set here rather than in the queued marking, so that a deactivation that overtakes the
    // marking still measures this session.
    state.lastLaunchTime = Clock::shared().now();
  }
  // The launch record is made on the agent's queue after the state above is set.
  MobClickInternal::creatQueue().addOperationWithBlock([] { markAppLaunchedTime(); });
}

void MobClick::markAppLaunchedTime() {
  MobClickInternal::loadJobFromFileAndInstance();
  UMANLaunch launch;
  {
    std::lock_guard lock(MobClickInternal::lock());
    State& state = MobClickInternal::state();
    state.lastSessionId = state.sessionId;
    // With no session id, the launch record goes out without one.
    if (!state.sessionId.empty()) launch.session_id = state.sessionId;
    state.pending["launch"].push_back(Value(launch.attributes()));
    // shouldCommitJobFor refuses every report until this flag is set, so nothing is sent before
    // the first launch is recorded.
    state.launchMarked = true;
  }
  preparePerformJob(UMANRecordLaunch);
}

void MobClick::stopSession() {
  UMANTerminate terminate;
  bool crashed;
  {
    std::lock_guard lock(MobClickInternal::lock());
    State& state = MobClickInternal::state();
    // Without a session there is nothing to end, so a resign followed by a terminate gives only
    // one terminate record.
    if (state.sessionId.empty()) return;
    state.updatePath.clear();
    terminate.pageViews.swap(state.umanPageViews);
    // The duration is whole seconds since the launch; for example, 12.9 seconds becomes 12.
    terminate.duration = std::trunc(Clock::shared().now() - state.lastLaunchTime);
    terminate.session_id = state.sessionId;
    // Zero counts as unset, as in setLatitudeLongitude. The fix is cleared once attached, so each
    // fix goes into one terminate record only.
    if (state.latitude != 0 && state.longitude != 0) {
      terminate.latitude = state.latitude;
      terminate.longitude = state.longitude;
      terminate.gps_time = state.gpsTime;
      state.latitude = state.longitude = 0;
      state.gpsTime = 0;
    }
    state.pending["terminate"].push_back(Value(terminate.attributes()));
    crashed = state.appCrashed;
  }
  // After a crash the terminate record is not sent but stays pending and is saved.
  if (!crashed) preparePerformJob(UMANRecordTerminate);
  MobClickInternal::saveJob();
  std::lock_guard lock(MobClickInternal::lock());
  // Cleared last; the next startSession makes a fresh id.
  MobClickInternal::state().sessionId.clear();
  UncaughtExceptionHandler::setSessionId("");
}

void MobClick::eventJob(const UMANEvent& record) {
  Value::Dictionary attributes = record.attributes();
  bool running;
  {
    std::lock_guard lock(MobClickInternal::lock());
    MobClickInternal::state().pending["event"].push_back(Value(std::move(attributes)));
    running = MobClickInternal::state().jobRunning;
  }
  // While a report is in flight, no second one starts; the record waits in the pending list.
  if (!running) preparePerformJob(UMANRecordEvent);
}

// The label defaults to the event id, with a count of 1 and no duration.
void MobClick::event(const std::string& eventId) { eventJobLabelAccDu(eventId, eventId, 1, 0); }

void MobClick::eventLabel(const std::string& eventId, const std::string& label) {
  eventJobLabelAccDu(eventId, label, 1, 0);
}

// An accumulated count with an empty label.
void MobClick::eventAcc(const std::string& eventId, long acc) {
  eventJobLabelAccDu(eventId, "", acc, 0);
}

void MobClick::eventLabelAcc(const std::string& eventId, const std::string& label, long acc) {
  eventJobLabelAccDu(eventId, label, acc, 0);
}

void MobClick::eventDurations(const std::string& eventId, long milliseconds) {
  eventJobLabelAccDu(eventId, eventId, 1, milliseconds);
}

void MobClick::eventLabelDurations(const std::string& eventId, const std::string& label,
                                   long milliseconds) {
  eventJobLabelAccDu(eventId, label, 1, milliseconds);
}

void MobClick::eventJobLabelAccDu(const std::string& eventId, const std::string& label, long acc,
                                  long du) {
  // Every event record names its event.
  if (eventId.empty()) return;
  appKey();
  UMANEvent record;
  record.event_id = eventId;
  record.label = label;
  record.acc = acc;
  record.du = du;
  eventJob(record);
}

void MobClick::beginEvent(const std::string& eventId) { beginEventLabel(eventId, eventId); }

void MobClick::endEvent(const std::string& eventId) { endEventLabel(eventId, eventId); }

void MobClick::beginEventLabel(const std::string& eventId, const std::string& label) {
  if (eventId.empty()) return;
  UMANEvent record;
  record.event_id = eventId;
  record.label = label.empty() ? eventId : label;
  std::lock_guard lock(MobClickInternal::lock());
  State& state = MobClickInternal::state();
  record.session_id = state.sessionId;
  // The key uses the label as passed, not the substituted one. beginEvent("a") keys "aa" while
  // beginEventLabel("a", "") keys "a", so the end call must pass the same label.
  auto& begun = state.eventBeginTimes[eventId + label];
  // Newest first; the end call takes the front, so the latest begin with a key is the first one
  // ended.
  begun.insert(begun.begin(), std::move(record));
}

void MobClick::endEventLabel(const std::string& eventId, const std::string& label) {
  appKey();
  if (eventId.empty()) return;
  std::optional<UMANEvent> record;
  {
    std::lock_guard lock(MobClickInternal::lock());
    auto found = MobClickInternal::state().eventBeginTimes.find(eventId + label);
    if (found == MobClickInternal::state().eventBeginTimes.end() || found->second.empty()) return;
    record = std::move(found->second.front());
    found->second.erase(found->second.begin());
  }
  // updateDu measures the time since the begin; a record longer than kLongestTimedEvent is
  // dropped.
  record->updateDu();
  if (record->du > kLongestTimedEvent) return;
  eventJob(*record);
}

void MobClick::eventAttributes(const std::string& eventId, const Value::Dictionary& attributes) {
  eventAttributesDurations(eventId, attributes, 0);
}

void MobClick::eventAttributesDurations(const std::string& eventId,
                                        const Value::Dictionary& attributes, long milliseconds) {
  std::string key = appKey();
  if (eventId.empty() || attributes.empty()) return;
  UMANEkv record(eventId, "", attributes);
  // A duration of zero or less leaves the record's own du.
  if (milliseconds > 0) record.du = milliseconds;
  {
    std::lock_guard lock(MobClickInternal::lock());
    State& state = MobClickInternal::state();
    // The events are kept under the session they happened in.
    ensureSessionId(state, key);
    state.currentEkvArray.push_back(Value(record.attributes()));
  }
  ekvPerformJob();
}

void MobClick::beginEventPrimarykeyAttributes(const std::string& eventId,
                                              const std::string& primaryKey,
                                              const Value::Dictionary& attributes) {
  if (eventId.empty() || primaryKey.empty() || attributes.empty()) return;
  std::lock_guard lock(MobClickInternal::lock());
  auto& begun = MobClickInternal::state().ekvBeginTimes[eventId + primaryKey];
  // Newest first, as with labelled events, so ends pair with begins last-in, first-out.
  begun.insert(begun.begin(), UMANEkv(eventId, primaryKey, attributes));
}

void MobClick::endEventPrimarykey(const std::string& eventId, const std::string& primaryKey) {
  std::string key = appKey();
  if (eventId.empty() || primaryKey.empty()) return;
  {
    std::lock_guard lock(MobClickInternal::lock());
    State& state = MobClickInternal::state();
    auto found = state.ekvBeginTimes.find(eventId + primaryKey);
    if (found == state.ekvBeginTimes.end() || found->second.empty()) return;
    UMANEkv record = std::move(found->second.front());
    found->second.erase(found->second.begin());
    record.updateDu();
    // A record that is too long is dropped, but the pending attribute events may still be reported
    // below.
    if (record.du <= kLongestTimedEvent) {
      ensureSessionId(state, key);
      state.currentEkvArray.push_back(Value(record.attributes()));
    }
  }
  ekvPerformJob();
}

void MobClick::ekvPerformJob() {
  {
    std::lock_guard lock(MobClickInternal::lock());
    if (MobClickInternal::state().jobRunning) return;
  }
  preparePerformJob(UMANRecordEvent);
}

void MobClick::setLatitudeLongitude(double latitude, double longitude) {
  // Zero counts as unset, so a point exactly on the equator or the prime meridian is rejected.
  if (latitude == 0 || longitude == 0) {
    umanLog("Latitude or longitude may be wrong.");
    return;
  }
  std::lock_guard lock(MobClickInternal::lock());
  State& state = MobClickInternal::state();
  state.latitude = latitude;
  state.longitude = longitude;
  // Kept in milliseconds.
  state.gpsTime = static_cast<std::int64_t>(Clock::shared().now() * 1000);
}

void MobClick::setLocation(const CLLocation* location) {
  // A null location gives zero coordinates, which are rejected with a log message.
  const CLLocationCoordinate2D coordinate =
      location ? location->coordinate() : CLLocationCoordinate2D{};
  setLatitudeLongitude(coordinate.latitude, coordinate.longitude);
}

Value::Array MobClick::umanPageViews() {
  std::lock_guard lock(MobClickInternal::lock());
  return MobClickInternal::state().umanPageViews;
}

void MobClick::beginLogPageView(const std::string& page) {
  if (page.empty()) return;
  std::lock_guard lock(MobClickInternal::lock());
  MobClickInternal::state().pageViewStarts[page] = Clock::shared().now();
}

void MobClick::endLogPageView(const std::string& page) {
  long seconds;
  {
    std::lock_guard lock(MobClickInternal::lock());
    auto& starts = MobClickInternal::state().pageViewStarts;
    auto found = starts.find(page);
    if (found == starts.end()) return;
    // Both times are cut to whole seconds before subtracting: a start at 10.9 and an end at 12.1
    // give 12 − 10 = 2.
    seconds = static_cast<long>(Clock::shared().now()) - static_cast<long>(found->second);
    starts.erase(found);
  }
  logPageViewSeconds(page, seconds);
}

void MobClick::logPageViewSeconds(const std::string& page, long seconds) {
  umanLog("(logPageView) " + page + " " + std::to_string(seconds) + " seconds");
  // Views of zero seconds or less are logged but not kept.
  if (page.empty() || seconds <= 0) return;
  std::lock_guard lock(MobClickInternal::lock());
  MobClickInternal::state().umanPageViews.push_back(
      Value(Value::Array{Value(page), Value(seconds)}));
}

// Calls with the same page alternate: the first opens a view, the second closes it into
// pageViewArray, and a third opens a new one.
void MobClick::logPageView(const std::string& page) {
  if (page.empty()) return;
  const double now = Clock::shared().now();
  std::lock_guard lock(MobClickInternal::lock());
  State& state = MobClickInternal::state();
  auto found = state.pageViewHash.find(page);
  if (found == state.pageViewHash.end()) {
    state.pageViewHash[page] = now;
    return;
  }
  state.pageViewArray.push_back(
      Value(Value::Array{Value(page), Value(now - found->second), Value(found->second)}));
  state.pageViewHash.erase(found);
}

void MobClick::feedback(const std::string& content) {
  feedbackJobInternal(Value::Dictionary{{"UmanFeedbackContent", Value(content)}});
}

void MobClick::feedbackWithDictionary(const Value::Dictionary& feedback) {
  feedbackJobInternal(feedback);
}

void MobClick::feedbackJobWithDictionary(const Value::Dictionary& feedback) {
  MobClickInternal::creatQueue().addOperationWithBlock(
      [feedback] { feedbackJobInternal(feedback); });
}

void MobClick::feedbackJobInternal(const Value::Dictionary& feedback) {
  const Value& content = feedback["UmanFeedbackContent"];
  // Every feedback record carries its content.
  if (!content.isString() || content.string()->empty()) return;
  UMANFeedback record;
  record.content = *content.string();
  record.gender = static_cast<long>(feedback["UmanFeedbackGender"].int64Value());
  record.age = static_cast<long>(feedback["UmanFeedbackAge"].int64Value());
  Value::Dictionary attributes = record.attributes();
  if (umanLogEnabled()) {
    umanLog("feedback  " + UMANUtil::JSONFragment(Value(attributes)).value_or(""));
  }
  {
    // Into the pending list even when no report is in flight: a report that fails, or is not
    // sent, then keeps it like every other record.
    std::lock_guard lock(MobClickInternal::lock());
    MobClickInternal::state().pending["feedback"].push_back(Value(std::move(attributes)));
  }
  preparePerformJob(UMANRecordFeedback);
}

namespace {

MobClickDelegate* mobClickDelegate() {
  std::lock_guard lock(MobClickInternal::lock());
  return MobClickInternal::state().delegate;
}

}  // namespace

// Tries the stored key, then the delegate's, which is never stored and so is asked on every call.
// Failing both, it returns "" and always writes the message to stderr, whether or not logging is
// on.
std::string MobClick::appKey() {
  {
    std::lock_guard lock(MobClickInternal::lock());
    if (!MobClickInternal::state().appKey.empty()) return MobClickInternal::state().appKey;
  }
  if (MobClickDelegate* delegate = mobClickDelegate()) {
    if (std::optional<std::string> key = delegate->appKey()) return *key;
  }
  std::fputs(
      "Uman: appkey can not be found. MobClick methods must be called after [MobClick "
      "startWithAppkey:]!\n",
      stderr);
  return "";
}

void MobClick::setLogEnabled(bool enabled) {
  std::lock_guard lock(MobClickInternal::lock());
  MobClickInternal::state().logEnabled = enabled;
}

bool MobClick::umanLogEnabled() {
  std::lock_guard lock(MobClickInternal::lock());
  return MobClickInternal::state().logEnabled;
}

void MobClick::umanLog(const std::string& message) {
  if (!umanLogEnabled()) return;
  std::fprintf(stderr, "Uman: %s\n", message.c_str());
}

std::string MobClick::channelId() {
  {
    std::lock_guard lock(MobClickInternal::lock());
    const std::string& channel = MobClickInternal::state().channelId;
    if (!channel.empty()) return channel;
  }
  if (MobClickDelegate* delegate = mobClickDelegate()) {
    std::optional<std::string> channel = delegate->channelId();
    if (channel && !channel->empty()) return *channel;
  }
  return kDefaultChannel;
}

long MobClick::gender() {
  MobClickDelegate* delegate = mobClickDelegate();
  std::optional<long> answer = delegate ? delegate->gender() : std::nullopt;
  // Anything outside 0–2, or no answer, gives 0.
  return answer && *answer >= 0 && *answer <= 2 ? *answer : 0;
}

long MobClick::age() {
  MobClickDelegate* delegate = mobClickDelegate();
  std::optional<long> answer = delegate ? delegate->age() : std::nullopt;
  // Anything outside 1–200, or no answer, gives 0.
  return answer && *answer >= 1 && *answer <= 200 ? *answer : 0;
}

std::string MobClick::user_id() {
  MobClickDelegate* delegate = mobClickDelegate();
  return delegate ? delegate->user_id().value_or("") : "";
}

void MobClick::setDelegate(MobClickDelegate* delegate, int policy) {
  {
    std::lock_guard lock(MobClickInternal::lock());
    MobClickInternal::state().delegate = delegate;
  }
  setReportPolicy(policy);
  addObserverForSession();
}

void MobClick::setAppVersion(const std::string& version) {
  if (version.empty()) return;
  std::lock_guard lock(MobClickInternal::lock());
  MobClickInternal::state().appVersion = version;
}

std::string MobClick::appVersion() {
  std::lock_guard lock(MobClickInternal::lock());
  return MobClickInternal::state().appVersion;
}

// Makes an id when there is none, for example when called before any session has started.
std::string MobClick::sessionID() {
  std::string key = appKey();
  std::lock_guard lock(MobClickInternal::lock());
  State& state = MobClickInternal::state();
  ensureSessionId(state, key);
  return state.sessionId;
}

void MobClick::setReportPolicy(int policy) {
  std::lock_guard lock(MobClickInternal::lock());
  MobClickInternal::state().policy = policy;
  MobClickInternal::state().policyColumn = policyColumnForPolicy(policy);
}

// Maps 0 to column 0, 4 to 3, 5 to 4, and anything else to column 1, so column 2 is never chosen.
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
  std::lock_guard lock(MobClickInternal::lock());
  return MobClickInternal::state().policyColumn;
}

// The first check skips the lookups in shouldCommitJob while a report runs. The second claims the
// flag under the lock, so only one of two racing callers starts the report.
void MobClick::preparePerformJob(int kind) {
  {
    std::lock_guard lock(MobClickInternal::lock());
    if (MobClickInternal::state().jobRunning) return;
  }
  if (!shouldCommitJob(kind)) return;
  {
    std::lock_guard lock(MobClickInternal::lock());
    // Only one report is in flight.
    if (MobClickInternal::state().jobRunning) return;
    MobClickInternal::state().jobRunning = true;
  }
  MobClickInternal::beginPerformJob();
}

bool MobClick::shouldCommitJob(int kind) {
  int column;
  bool launchMarked;
  {
    std::lock_guard lock(MobClickInternal::lock());
    column = MobClickInternal::state().policyColumn;
    launchMarked = MobClickInternal::state().launchMarked;
  }
  return shouldCommitJobFor(kind, column, UMANUtil::accessString(), launchMarked,
                            NSUserDefaults::standardUserDefaults()->stringForKey("lastPostDate"),
                            UMANUtil::dateString(Date::now()));
}

bool MobClick::shouldCommitJobFor(int kind, int column, const std::string& access,
                                  bool launchMarked, const std::optional<std::string>& lastPostDate,
                                  const std::string& today) {
  // No network access or no recorded launch means nothing is sent.
  if (access.empty() || !launchMarked) return false;
  if (kind < 0 || kind > 4 || column < 0 || column > 4) return false;
  // Column 4 (policy 5) sends only when access is "WiFi".
  if (column == 4 && access != "WiFi") return false;
  // Rows follow the record kind and columns the policy column. For example, a launch under policy
  // 4 (column 3) reads 2 and is sent only when lastPostDate is not today's date string, which
  // includes when it was never stored.
  const int entry = kSendTable[kind][column];
  if (entry == 2) return lastPostDate != today;
  return entry == 1;
}

void MobClick::resetForTesting() {
  // Waits for the queue to go idle first, so queued work cannot write into the fresh state.
  MobClickInternal::waitUntilIdle();
  UncaughtExceptionHandler::uninstallForTesting();
  NSNotificationCenter::defaultCenter().removeObserver(&kMobClickObserver);
  std::lock_guard lock(MobClickInternal::lock());
  MobClickInternal::state() = State();
}

}  // namespace lumra
