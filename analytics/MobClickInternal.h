#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <vector>

#include "analytics/UMANEkv.h"
#include "analytics/UMANEvent.h"
#include "analytics/UMANJob.h"
#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class ASIHTTPRequest;
class MobClickDelegate;
class NSOperationQueue;

// Where reports go: the primary endpoint, then the fallback one. https, so the reports and the
// identifiers in them travel encrypted and to a host whose certificate checks.
inline constexpr SettingKey kAnalyticsReportURLSetting{
    "analytics.report_url", "https://alog.lumra.example/app_logs", false};
inline constexpr SettingKey kAnalyticsFallbackReportURLSetting{
    "analytics.fallback_report_url", "https://alog2.lumra.example/app_logs", false};

// The analytics agent's pending records and its two queues: recording work (launch marking,
// saves) on the creation queue and uploads on the send queue, one operation at a time each.
// Every field sits behind one lock, lock(); the queues' work takes it for the moments it reads
// or changes them and never holds it across the network.
class MobClickInternal {
 public:
  // The six record lists of a report body, in the body's key order.
  static constexpr const char* kListNames[] = {"launch", "terminate", "event",
                                               "ekv",    "error",     "feedback"};
  // The one answer that acknowledges a report.
  static constexpr const char* kSuccessText = "{\"success\": \"ok\"}";

  // The pending records by list name; each list an array of attribute dictionaries.
  using Lists = std::map<std::string, Value::Array>;

  struct State {
    // MobClick's values.
    std::string appKey;
    std::string channelId;
    std::string sessionId;
    std::string appVersion;
    int policy = 1;
    int policyColumn = 1;
    bool launchMarked = false;
    bool jobRunning = false;
    bool appCrashed = false;
    bool observing = false;
    bool crashReportEnabled = true;
    bool logEnabled = false;
    double latitude = 0;
    double longitude = 0;
    std::int64_t gpsTime = 0;
    // The session's finished page views, [page name, seconds] pairs.
    Value::Array umanPageViews;
    std::map<std::string, double> pageViewStarts;

    // The pending records, and the report being sent.
    Lists pending;
    UMANJob job;
    // Key-value events of the current session.
    Value::Array currentEkvArray;
    // Timed events begun and not ended, by id and label; the latest first.
    std::map<std::string, std::vector<UMANEvent>> eventBeginTimes;
    // Timed key-value events begun and not ended, by id and primary key; the latest first.
    std::map<std::string, std::vector<UMANEkv>> ekvBeginTimes;
    // The page-view toggle: start times by page, and the [page, seconds, start] it finished.
    std::map<std::string, double> pageViewHash;
    Value::Array pageViewArray;
    double lastLaunchTime = 0;
    std::string lastSessionId;
    // Not owned.
    MobClickDelegate* delegate = nullptr;

    // The update check: the alert's three texts (the bundle's strings until a check names
    // its own), the callback and the address it would open.
    std::optional<std::string> updateTitle;
    std::optional<std::string> updateCancel;
    std::optional<std::string> updateOK;
    std::function<void(const Value::Dictionary&)> updateSelector;
    std::string updatePath;
    // An online configuration answer was taken and not yet announced.
    bool configUpdated = false;
  };

  static std::mutex& lock();
  // The state; only with lock() held.
  static State& state();

  static NSOperationQueue& creatQueue();
  static NSOperationQueue& sendQueue();

  // ---- Reports ----

  // Copies every pending record into the job and, when there is any, commits it; otherwise
  // clears the in-flight mark. The caller has set it.
  static void beginPerformJob();
  // Writes the job with a fresh header and queues its upload (UMANWorker) on the send queue.
  static void commitJob();
  // The job was acknowledged: "lastPostDate" becomes today, and every pending record equal to
  // one of the job's leaves its list.
  static void markJobDone();
  // Empties the job and clears the in-flight mark: the upload is over.
  static void clearJobData();
  // The report header: application, device and agent facts, all texts.
  static Value::Dictionary header();
  // {"body": {...}} of `lists`, each non-empty list under its name, with the header first when
  // given.
  static Value::Dictionary toDictionary(const Lists& lists,
                                        const std::optional<Value::Dictionary>& header);
  // A form POST to `url` that keeps no cookies; nullptr for an address that does not parse.
  static std::shared_ptr<ASIHTTPRequest> formRequest(const std::string& url);
  // The optional features' request: "content=" and the encoded JSON of `data`, posted as a form
  // without compression. The answer's text, or nullopt when no answer came. `name` names the
  // exchange in the debug log.
  static std::optional<std::string> postContent(const std::string& url,
                                                const Value::Dictionary& data,
                                                const std::string& name);

  // ---- The pending-record file ----

  // <Caches>/.<bundle identifier>_uman.plist.
  static std::string pendingFilePath();
  // Moves the pending records (and the current session's key-value events) out of memory into
  // the file, merged with what it already holds, on the creation queue. Crash records in it are
  // marked as this version's ("UMAppVersion").
  static void saveJob();
  // Reads and deletes the file, and adds its records to the pending lists: crash records only
  // when they were written by this application version. Takes the lock.
  static void loadJobFromFileAndInstance();

  // An error record with `text` as its context (a crash of the last run).
  static void error(const std::string& text);

  // Waits until both queues are idle (the runner and tests).
  static void waitUntilIdle();
};

}  // namespace lumra
