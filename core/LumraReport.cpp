#include "core/LumraReport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/CLog.h"
#include "core/LumraEngine.h"
#include "core/LumraUtil.h"
#include "core/Static.h"
#include "core/WriteOperation.h"
#include "foundation/ASIFormDataRequest.h"
#include "foundation/Hash.h"
#include "foundation/SBJsonParser.h"
#include "platform/Foundation/NSBlockOperation.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/Foundation/SecretRedaction.h"

namespace lumra {

namespace {

// Longest action, in milliseconds, that is still reported unless it moved file bytes.
constexpr double kLongestReportedActionMs = 300000.0;
// A file taken for sending is renamed to this suffix under the write queue, so lines written
// while it is on its way start a fresh file.
constexpr std::string_view kSendingSuffix = ".sending";

struct ReportState {
  ReportState() { writeQueue.setMaxConcurrentOperationCount(1); }

  std::mutex mutex;
  std::unordered_map<std::string, TimeInterval> startTimes;
  std::unordered_map<std::string, ReportAction> actions;
  unsigned long long counter = 0;
  NSOperationQueue writeQueue;
};

// Lives for the whole process: its write queue may still run while statics go away. Lines
// queued when the process exits are written out first, so none is lost.
ReportState& state() {
  static NoDestructor<ReportState> instance;
  static const bool drainsAtExit = [] {
    return std::atexit([] { instance->writeQueue.waitUntilAllOperationsAreFinished(); }) == 0;
  }();
  (void)drainsAtExit;
  return *instance;
}

std::string formatMilliseconds(double ms) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", ms);
  return text;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Runs block on the write queue, after every line queued before it, and waits for it.
void runOnWriteQueue(std::function<void()> block) {
  std::shared_ptr<NSBlockOperation> operation =
      NSBlockOperation::blockOperationWithBlock(std::move(block));
  state().writeQueue.addOperation(operation);
  operation->waitUntilFinished();
}

// Moves the report file at path to path + ".sending", appending to what an earlier, unaccepted
// send left there.
void stageForSending(const std::filesystem::path& path) {
  std::filesystem::path target = path.string() + std::string(kSendingSuffix);
  std::error_code ec;
  if (!std::filesystem::exists(target, ec)) {
    std::filesystem::rename(path, target, ec);
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::ofstream out(target, std::ios::binary | std::ios::app);
  if (!in || !out) return;
  out << in.rdbuf();
  out.close();
  if (out) std::filesystem::remove(path, ec);
}

// True when the service took the file: no transport error, 200, and a JSON object whose
// "err_code" reads 0 (an absent one reads 0).
bool batchAccepted(const ASIHTTPRequest& request) {
  if (request.error() || request.responseStatusCode() != 200) return false;
  std::optional<std::string> body = request.responseString();
  if (!body) return false;
  std::optional<Value> reply = SBJsonParser().objectWithString(*body);
  if (!reply || !reply->isDictionary()) return false;
  const Value* code = reply->dictionary()->find("err_code");
  return code == nullptr || code->int64Value() == 0;
}

// Posts one staged file; true when the service accepted it.
bool sendBatch(const std::string& path, const std::string& fileName) {
  std::optional<NSURL> url = NSURL::URLWithString(LumraUtil::apiBaseURL() + "1/report/new_batch");
  if (!url) return false;
  std::string appKey = Settings::value(kDiskAppKeySetting);
  std::string time = std::to_string(static_cast<long long>(Date::now().secondsSince1970));
  std::string signature = Hash::hmacWithAlgo(kCCHmacAlgSHA256, "appkey=" + appKey + "&time=" + time,
                                             Settings::value(kDiskAppSecretSetting))
                              .value_or("");

  std::shared_ptr<ASIFormDataRequest> request = ASIFormDataRequest::requestWithURL(url);
  request->addFileWithFileNameAndContentTypeForKey(path, fileName, std::nullopt, "file");
  request->setPostValue(Value(signature), std::string("signature"));
  std::optional<Value> uid = LumraEngine::accountInfoOfKey("userID");
  if (uid && !uid->isNull() && !uid->stringValue().empty()) {
    request->setPostValue(Value(uid->stringValue()), std::string("uid"));
  }
  request->setPostValue(Value(time), std::string("time"));
  request->setPostValue(Value(appKey), std::string("appkey"));
  request->addRequestHeader(kLumraDeviceUUIDHeader, Static::generateUuid());
  request->numberOfTimesToRetryOnTimeout = 3;
  request->startSynchronous();
  return batchAccepted(*request);
}

}  // namespace

std::string LumraReport::startAction() {
  ReportState& s = state();
  std::lock_guard lock(s.mutex);
  std::string actionID = std::to_string(++s.counter);
  s.startTimes[actionID] = Date::now().secondsSince1970;
  s.actions[actionID] = ReportAction();
  return actionID;
}

void LumraReport::setAction(const std::optional<std::string>& actionID,
                            const std::optional<std::string>& value,
                            const std::optional<std::string>& key) {
  if (!actionID || !value || !key) return;
  ReportState& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.actions.find(*actionID);
  if (it != s.actions.end()) it->second.set(*key, Value(*value));
}

std::optional<ReportAction> LumraReport::getAction(const std::optional<std::string>& actionID) {
  if (!actionID) return std::nullopt;
  ReportState& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.actions.find(*actionID);
  if (it == s.actions.end()) return std::nullopt;
  return it->second;
}

void LumraReport::stopAction(const std::optional<std::string>& actionID) {
  if (!actionID) return;
  ReportState& s = state();
  ReportAction action;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.actions.find(*actionID);
    if (it == s.actions.end()) return;
    if (!it->second.contains("elapsed")) {
      auto start = s.startTimes.find(*actionID);
      if (start == s.startTimes.end()) return;
      it->second.set(
          "elapsed",
          Value(formatMilliseconds((Date::now().secondsSince1970 - start->second) * 1000.0)));
    }
    action = std::move(it->second);
    s.actions.erase(it);
    s.startTimes.erase(*actionID);
  }

  double elapsed = std::strtod(action["elapsed"].stringValue().c_str(), nullptr);
  std::optional<std::string> url;
  if (const Value* value = action.find("request_url")) url = value->stringValue();
  if (elapsed > kLongestReportedActionMs && !string(url, "upload") && !string(url, "download")) {
    return;
  }
  const std::string ctime = std::to_string(static_cast<long long>(Date::now().secondsSince1970));
  // The rest is filled in on the write queue: reading the network state asks the system about
  // every interface, and actions end on the main thread.
  s.writeQueue.addOperationWithBlock([action = std::move(action), ctime]() mutable {
    action.set("net_env", Value(CLog::netEnv()));
    action.set("ctime", Value(ctime));
    action.set("version", Value(CLog::clientVer()));
    action.set("os_version", Value(CLog::device() + "; " + CLog::osAndVer()));
    for (const char* key : {"content", "request_url"}) {
      if (const Value* text = action.find(key); text && text->isString()) {
        action.set(key, Value(redactSecrets(text->stringValue())));
      }
    }
    WriteOperation().writeToFileWithDict(action);
  });
}

void LumraReport::uploadReport() {
  namespace fs = std::filesystem;
  fs::path directory = reportDirectory();
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) return;

  auto listing = [&] {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
      std::string name = entry.path().filename().string();
      if (!name.empty() && name.front() != '.' && entry.is_regular_file(ec)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };

  runOnWriteQueue([&] {
    for (const std::string& name : listing()) {
      if (!endsWith(name, kSendingSuffix)) stageForSending(directory / name);
    }
  });

  for (const std::string& name : listing()) {
    if (!endsWith(name, kSendingSuffix)) continue;
    std::string fileName = name.substr(0, name.size() - kSendingSuffix.size());
    fs::path path = directory / name;
    if (sendBatch(path.string(), fileName)) fs::remove(path, ec);
  }
}

bool LumraReport::string(const std::optional<std::string>& text, const std::string& prefix) {
  return text && text->starts_with(prefix);
}

bool LumraReport::isEnableWIFI() { return CLog::isEnableWIFI(); }

bool LumraReport::isEnable3G() { return CLog::isEnable3G(); }

std::string LumraReport::reportDirectory() { return Static::documentsPath() + "/Logs"; }

std::string LumraReport::reportFileNameForDate(Date date) {
  // "yyyy", the calendar year: the week-based "YYYY" would file 31 December under next year.
  NSDateFormatter formatter;
  formatter.setDateFormat("yyyyMMdd");
  return formatter.stringFromDate(date) + ".log";
}

std::string LumraReport::redactSecrets(const std::string& text) {
  return RedactSecretValues(text);
}

void LumraReport::waitUntilAllWritten() { state().writeQueue.waitUntilAllOperationsAreFinished(); }

void LumraReport::resetForTesting() {
  ReportState& s = state();
  s.writeQueue.waitUntilAllOperationsAreFinished();
  std::lock_guard lock(s.mutex);
  s.startTimes.clear();
  s.actions.clear();
  s.counter = 0;
}

}  // namespace lumra
