#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class CLLocation;
class UMANEvent;
class UIViewController;

// What an application may tell the agent; every method is optional, and the default bodies say
// "not answered".
class MobClickDelegate {
 public:
  virtual ~MobClickDelegate() = default;
  // Asked when no key was given at start.
  virtual std::optional<std::string> appKey() { return std::nullopt; }
  // Asked when no channel was given at start.
  virtual std::optional<std::string> channelId() { return std::nullopt; }
  virtual std::optional<long> gender() { return std::nullopt; }
  virtual std::optional<long> age() { return std::nullopt; }
  virtual std::optional<std::string> user_id() { return std::nullopt; }
  // The update check's answer; false when not answered.
  virtual bool appUpdate(const Value::Dictionary&) { return false; }
};

// The update check's callback in place of a selector: the check's answer.
using MobClickUpdateSelector = std::function<void(const Value::Dictionary&)>;

// The notifications of the agent's optional features.
inline constexpr const char* kOnlineConfigDidFinishedNotification =
    "OnlineConfigDidFinishedNotification";
inline constexpr const char* kFeedbackSaveOkayNotification = "FeedbackSaveOkay";

// Where the update check and the online configuration ask: the primary service, then the
// fallback one (their paths are appended). https, like the reports.
inline constexpr SettingKey kAnalyticsServiceURLSetting{"analytics.service_url",
                                                        "https://alog.lumra.example", false};
inline constexpr SettingKey kAnalyticsFallbackServiceURLSetting{
    "analytics.fallback_service_url", "https://alog2.lumra.example", false};

// The kinds of records a send decision is asked for.
enum UMANRecordKind : int {
  UMANRecordLaunch = 0,
  UMANRecordTerminate = 1,
  UMANRecordEvent = 2,
  UMANRecordFeedback = 3,
};

// The usage-analytics agent: started once with the application key, it records a launch at
// every activation and a terminate record (the session's length) at every deactivation, keeps
// the records on disk between runs and sends them as compressed reports (MobClickInternal).
//
// Every member is static. All agent state sits behind one lock, so the notification handlers,
// the recording calls and the report queues may run on any thread.
class MobClick {
 public:
  // The value of getAgentVersion and of the reports' "sdk_version".
  static constexpr const char* kAgentVersion = "2.1.1.UDID";
  // The channel of a report when none is given.
  static constexpr const char* kDefaultChannel = "App Store";

  // ---- Start ----

  // startWithAppkeyReportPolicyChannelId with policy 1 and no channel.
  static void startWithAppkey(const std::string& appKey);
  // Keeps a non-empty key (and makes a new session id) and a non-empty channel, sets the
  // report policy and observes the application's activation (once per process).
  static void startWithAppkeyReportPolicyChannelId(const std::string& appKey, int policy,
                                                   const std::string& channelId);

  // ---- Values ----

  // The key given at start, else the delegate's; "" (with a line in the log) when neither.
  static std::string appKey();
  // The channel given at start, else the delegate's non-empty one, else "App Store".
  static std::string channelId();
  // The delegate's gender when it is 0, 1 or 2, its age when in 1..200, its user id; else 0,
  // 0 and "". No report carries them.
  static long gender();
  static long age();
  static std::string user_id();
  // Not owned: the caller clears it (setDelegate(nullptr)) before the delegate goes away. Sets
  // the report policy (1 by default) and observes the application's activation.
  static void setDelegate(MobClickDelegate* delegate, int policy = 1);
  static std::string getAgentVersion() { return kAgentVersion; }
  // The agent's debug log, off by default: "Uman: " and the message on the standard error.
  static void setLogEnabled(bool enabled);
  static bool umanLogEnabled();
  static void umanLog(const std::string& message);
  // Only a non-empty version is taken.
  static void setAppVersion(const std::string& version);
  static std::string appVersion();
  // The current session id, made when there is none: the upper-case MD5 of the whole seconds
  // since 1970 (as a 32-bit number), the app key and the device identifier.
  static std::string sessionID();

  // ---- Sessions ----

  // Observes the application's activation (startSession) and its resigning and termination
  // (stopSession); once per process.
  static void addObserverForSession();
  // Crash capture (UncaughtExceptionHandler), on by default: true installs it at once (the
  // agent's start does so unless it was turned off before).
  static void setCrashReportEnabled(bool enabled);
  // An activation: a session id when there is none, the session's start time, then the launch
  // marking on the creation queue.
  static void startSession();
  // Reads the pending-record file back, records the launch, marks that a launch happened and
  // considers a report.
  static void markAppLaunchedTime();
  // A deactivation: the terminate record of the session (its whole seconds, page views and the
  // last location), the save of the pending records, and the session id dropped. Without a
  // session nothing is recorded, so a session ends once.
  static void stopSession();

  // ---- Recording ----

  // Counted events: `label` (the id when not given), `acc` occurrences (1 when not given), `du`
  // milliseconds. An empty id is skipped.
  static void event(const std::string& eventId);
  static void eventLabel(const std::string& eventId, const std::string& label);
  static void eventAcc(const std::string& eventId, long acc);
  static void eventLabelAcc(const std::string& eventId, const std::string& label, long acc);
  static void eventDurations(const std::string& eventId, long milliseconds);
  static void eventLabelDurations(const std::string& eventId, const std::string& label,
                                  long milliseconds);
  static void eventJobLabelAccDu(const std::string& eventId, const std::string& label, long acc,
                                 long du);
  // Appends the event's attributes and, when no report is in flight, considers one.
  static void eventJob(const UMANEvent& record);
  // Timed events: the label is the id when empty (beginEvent and endEvent pass the id as the
  // label); an end finishes the latest begin of the same id and label and records it when it
  // lasted under six hours (at most 21,599,999 ms).
  static void beginEvent(const std::string& eventId);
  static void endEvent(const std::string& eventId);
  static void beginEventLabel(const std::string& eventId, const std::string& label);
  static void endEventLabel(const std::string& eventId, const std::string& label);
  static constexpr long kLongestTimedEvent = 21'599'999;
  // Key-value events, kept per session: an id with attributes (UMANEkv) and, when positive, a
  // duration in milliseconds. An empty id or no attributes is skipped.
  static void eventAttributes(const std::string& eventId, const Value::Dictionary& attributes);
  static void eventAttributesDurations(const std::string& eventId,
                                       const Value::Dictionary& attributes, long milliseconds);
  // Timed key-value events under a primary key: an end finishes the latest begin of the same id
  // and key and records it when it lasted under six hours.
  static void beginEventPrimarykeyAttributes(const std::string& eventId,
                                             const std::string& primaryKey,
                                             const Value::Dictionary& attributes);
  static void endEventPrimarykey(const std::string& eventId, const std::string& primaryKey);
  // Considers a report for a key-value event when none is in flight.
  static void ekvPerformJob();
  // The position the next terminate record carries (and only that one); a zero coordinate is
  // refused.
  static void setLatitudeLongitude(double latitude, double longitude);
  // The location's coordinate; no location is a zero one.
  static void setLocation(const CLLocation* location);
  // Page views: the seconds between begin and end, recorded when positive.
  static void beginLogPageView(const std::string& page);
  static void endLogPageView(const std::string& page);
  static void logPageViewSeconds(const std::string& page, long seconds);
  // The session's finished page views, [page name, seconds] pairs, that its terminate record
  // will carry.
  static Value::Array umanPageViews();
  // A toggle: the first call for a page starts it, the next one keeps [page, seconds, start]
  // apart from the reports (no report reads them).
  static void logPageView(const std::string& page);
  // Feedback records: the content, and the gender and age ("UmanFeedbackContent",
  // "UmanFeedbackGender", "UmanFeedbackAge" of a dictionary). A feedback without content is
  // skipped. The table sends feedback under every policy.
  static void feedback(const std::string& content);
  static void feedbackWithDictionary(const Value::Dictionary& feedback);
  // The same, on the creation queue.
  static void feedbackJobWithDictionary(const Value::Dictionary& feedback);
  static void feedbackJobInternal(const Value::Dictionary& feedback);

  // ---- Optional features, never started by the application ----

  // The update check, on the creation queue: asks the service whether a newer version exists
  // and hands its answer to the delegate (appUpdate), else to the selector, else shows an alert
  // offering the answer's "path" when "update" is "YES". The three texts replace the alert's.
  static void checkUpdate();
  static void checkUpdateCancelButtonTitleOtherButtonTitles(const std::string& title,
                                                            const std::string& cancelTitle,
                                                            const std::string& otherTitle);
  static void checkUpdateWithDelegateSelector(MobClickDelegate* delegate,
                                              MobClickUpdateSelector selector);
  // The primary, then the fallback service; runs on the creation queue.
  static void checkAppUpdateResult();
  // One service's answer, handed on as above; false when it gives none.
  static bool checkAppUpdate(const std::string& serviceURL);
  static Value::Dictionary setAppUpdateData();
  // The update alert (main thread): its second button opens the answer's "path", only an
  // https or store address.
  static void appUpdateWithAlert(const Value::Dictionary& answer);
  // The update address the alert would open; forgotten at every session end.
  static std::string updatePath();

  // The online configuration, on the creation queue: the service's "report_policy" becomes the
  // policy, and its "online_params" are kept when "config_update" is "Yes"; then
  // OnlineConfigDidFinishedNotification with the parameters.
  static void updateOnlineConfig();
  static void _updateOnlineConfig();
  static bool getOnlineConfigParams(const std::string& serviceURL);
  static Value::Dictionary setConfigData();
  // The kept parameters, and one of them as text.
  static std::optional<Value::Dictionary> getConfigParams();
  static std::optional<std::string> getConfigParams(const std::string& key);

  // Presents the feedback form over `controller`.
  static void showFeedback(UIViewController& controller);
  // ---- Send decisions ----

  // Sends what is pending when no report is in flight and the table says so for `kind`.
  static void preparePerformJob(int kind);

  // Stores the policy and selects its column of the send table: 0 -> 0, 4 -> 3, 5 -> 4, any
  // other number -> 1.
  static void setReportPolicy(int policy);
  static int policyColumnForPolicy(int policy);
  // The column in force.
  static int umanJobPolicy();
  // Whether a record of `kind` is sent now, by the send table with the access type, the
  // launch mark and the user default "lastPostDate".
  static bool shouldCommitJob(int kind);
  // The send table itself: never without network ("" access) or before a launch was marked;
  // column 3 sends launches only on a day without an acknowledged report (lastPostDate not
  // `today`); column 4 sends only over "WiFi".
  static bool shouldCommitJobFor(int kind, int column, const std::string& access, bool launchMarked,
                                 const std::optional<std::string>& lastPostDate,
                                 const std::string& today);

  // Test hook: forgets all agent state (key, session, policy, flags, observers).
  static void resetForTesting();
};

}  // namespace lumra
