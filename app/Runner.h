#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/RunnerScript.h"
#include "devservice/AnalyticsEndpoints.h"
#include "devservice/DevService.h"
#include "platform/Foundation/Data.h"

namespace lumra {

class DiskService;

// Plays script steps on the running app through the UI driver, as a user and the device would,
// on the main thread. The application delegate must be set on UIApplication before the first
// step. Steps that look for something on screen (tap, type, select, alert, tab, wait-for) keep
// the app running until it shows up or `timeout` seconds passed; that is when they fail.
class Runner {
 public:
  Runner(std::ostream& out, std::ostream& err, TimeInterval timeout);

  // Plays `steps` in order and stops at the first that fails, with its line and why on `err`.
  // Dumps and the answers to handed-over URLs go to `out`. True when every step passed.
  bool run(const std::vector<RunnerScript::Step>& steps, const std::string& scriptName);
  // Plays one step; false with the reason when it failed.
  bool play(const RunnerScript::Step& step, std::string* failure);

  // Runs what the app has queued on the main loop until nothing is ready.
  static void settle();

  // Where the reports step reads the analytics reports; without it that step fails.
  void setAnalyticsReports(std::shared_ptr<const AnalyticsEndpoints> reports) {
    analyticsReports_ = std::move(reports);
  }
  // The devservice the runner started: next-reply scripts it and messages reads its record;
  // without it those steps fail.
  void setDevService(DevService* service) { devService_ = service; }

 private:
  // Keeps the app running until `action` succeeds; false after the time-out.
  bool retry(const std::function<bool()>& action) const;
  // Prints folder `dirId` of the signed-in account, fetched and adapted by the app's own engine
  // and reply adapter, as the file browser gets it.
  bool listFolder(const RunnerScript::Step& step, std::string* failure);
  // Writes a generated file into the inbox and opens it as another app would.
  bool handOver(const RunnerScript::Step& step, std::string* failure);
  // Keeps the app running until the upload queue is idle.
  bool waitUploads(std::string* failure);
  bool printReports(const RunnerScript::Step& step, std::string* failure);
  bool printMessages(const RunnerScript::Step& step, std::string* failure);
  // Records the files in the inbox before the app may take them (at launch, on coming back, at
  // a hand-over), so that a later open-url of one can say it was taken.
  void noteInboxFiles();

  std::ostream& out_;
  std::ostream& err_;
  TimeInterval timeout_;
  std::shared_ptr<const AnalyticsEndpoints> analyticsReports_;
  DevService* devService_ = nullptr;
  std::set<std::string> inboxFilesSeen_;
};

}  // namespace lumra
