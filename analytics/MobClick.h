#pragma once

#include <optional>
#include <string>

#include "platform/Foundation/Settings.h"

namespace lumra {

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

  // The key given at start; "" (with a line in the log) before a key was given.
  static std::string appKey();
  // The channel given at start, else "App Store".
  static std::string channelId();
  static std::string getAgentVersion() { return kAgentVersion; }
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

  // A counted event: `label` (the id when empty), `acc` occurrences, `du` milliseconds. An
  // empty id is skipped.
  static void event(const std::string& eventId);
  static void eventJob(const std::string& eventId, const std::string& label, long acc, long du);
  // Timed events: the label is the id when empty; an end finishes the latest begin of the same
  // id and label and records it when it lasted under six hours (at most 21,599,999 ms).
  static void beginEventLabel(const std::string& eventId, const std::string& label);
  static void endEventLabel(const std::string& eventId, const std::string& label);
  static constexpr long kLongestTimedEvent = 21'599'999;
  // The position the next terminate record carries; a zero coordinate is refused.
  static void setLatitudeLongitude(double latitude, double longitude);
  // Page views: the seconds between begin and end, recorded when positive.
  static void beginLogPageView(const std::string& page);
  static void endLogPageView(const std::string& page);
  static void logPageViewSeconds(const std::string& page, long seconds);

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
