#pragma once

#include <optional>
#include <string>

#include "core/ReportAction.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// The per-request report: code that performs a network operation opens an action, fills it and
// stops it; stopping adds device and network facts and appends the action as one JSON line to
// the day's file Documents/Logs/<yyyyMMdd>.log. uploadReport posts those files to the disk
// API's batch path and deletes each one the service accepted.
//
// Every operation may be called from any thread: the action tables and the counter are locked,
// and lines are written one at a time on a write queue.
class LumraReport {
 public:
  LumraReport() = delete;

  // Opens an action and answers its id: "1" for the first of the process, then "2", ...
  static std::string startAction();
  // Stores value under key in the action; nothing when any of the three is absent or the action
  // is unknown.
  static void setAction(const std::optional<std::string>& actionID,
                        const std::optional<std::string>& value,
                        const std::optional<std::string>& key);
  // A copy of the action as it stands; absent for an absent or unknown id.
  static std::optional<ReportAction> getAction(const std::optional<std::string>& actionID);
  // Completes the action ("elapsed" when not set, "net_env", "ctime", "version", "os_version"),
  // removes secrets from "content" and "request_url", and queues its line. An action longer
  // than 300,000 ms is dropped unless its "request_url" starts with "upload" or "download". An
  // action without "elapsed" and without a start time stays open.
  static void stopAction(const std::optional<std::string>& actionID);

  // Sends each report file to the disk API's batch path, synchronously, one request per file,
  // and deletes it once the service answered 200 with "err_code" 0 (or none). Run it off the
  // main thread. Lines written while a file is on its way go to a fresh file, sent next time.
  static void uploadReport();

  // True when text starts with prefix; false for absent text.
  static bool string(const std::optional<std::string>& text, const std::string& prefix);
  // Local Wi-Fi reachable; the internet reachable at all.
  static bool isEnableWIFI();
  static bool isEnable3G();

  // Documents/Logs.
  static std::string reportDirectory();
  // "<yyyyMMdd>.log" of date in the default time zone (calendar year).
  static std::string reportFileNameForDate(Date date);
  // text with the values of secret-looking keys ("...token...", "...password...", "...secret...",
  // "...sign...") of its "key=value" pairs replaced by "***".
  static std::string redactSecrets(const std::string& text);

  // Blocks until every queued line is written.
  static void waitUntilAllWritten();
  // Test hook: empties the tables and sets the counter back to 0 (after the queued lines are
  // written).
  static void resetForTesting();
};

}  // namespace lumra
