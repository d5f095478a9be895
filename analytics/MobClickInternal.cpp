/*
 * Holds the agent's shared state behind one mutex and moves records through it. Recording calls
 * fill the pending lists, beginPerformJob copies them into the job, and commitJob turns the job
 * and a fresh header into JSON that a UMANWorker posts on the send queue. markJobDone stamps
 * lastPostDate and takes what was sent out of pending, while clearJobData drops the job and
 * releases the running flag. saveJob writes the pending lists to a plist in the caches folder,
 * merged with any file already there, and loadJobFromFileAndInstance reads that file back and
 * deletes it. Both queues run one operation at a time.
 */
#include "analytics/MobClickInternal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "analytics/MobClick.h"
#include "analytics/UMANEvent.h"
#include "analytics/UMANUtil.h"
#include "analytics/UMANWorker.h"
#include "foundation/ASIHTTPRequest.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

// The day of the last acknowledged report, which the send table compares with today.
constexpr const char* kLastPostDateKey = "lastPostDate";
// The app version that wrote crash records into the pending file.
constexpr const char* kCrashVersionKey = "UMAppVersion";

// True when any list has a record; an empty result means no file is written.
bool anyRecords(const MobClickInternal::Lists& lists) {
  for (const auto& [name, records] : lists) {
    if (!records.empty()) return true;
  }
  return false;
}

// The current session's key-value events join the pending ones, under the session id.
void flushCurrentEkv(MobClickInternal::State& s) {
  // Example: two events under session id S become one "ekv" entry {S: [both events]}.
  if (s.currentEkvArray.empty()) return;
  s.pending["ekv"].push_back(
      Value(Value::Dictionary{{s.sessionId.c_str(), Value(s.currentEkvArray)}}));
  s.currentEkvArray.clear();
}

// call_once sets the one-at-a-time limit on first use only, whichever thread gets there first.
NSOperationQueue& oneAtATime(NoDestructor<NSOperationQueue>& queue, std::once_flag& once) {
  std::call_once(once, [&queue] { queue->setMaxConcurrentOperationCount(1); });
  return *queue;
}

void appendAll(Value::Array& to, const Value::Array& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

std::mutex& MobClickInternal::lock() {
  static NoDestructor<std::mutex> mutex;
  return *mutex;
}

MobClickInternal::State& MobClickInternal::state() {
  static NoDestructor<State> state;
  return *state;
}

NSOperationQueue& MobClickInternal::creatQueue() {
  static NoDestructor<NSOperationQueue> queue;
  static std::once_flag once;
  return oneAtATime(queue, once);
}

NSOperationQueue& MobClickInternal::sendQueue() {
  static NoDestructor<NSOperationQueue> queue;
  static std::once_flag once;
  return oneAtATime(queue, once);
}

// Pending lists are copied, not moved: they stay until markJobDone confirms the service took them.
void MobClickInternal::beginPerformJob() {
  {
    std::lock_guard guard(lock());
    State& s = state();
    flushCurrentEkv(s);
    for (const auto& [name, records] : s.pending) {
      Value::Array* into = s.job.list(name);
      if (into && !records.empty()) appendAll(*into, records);
    }
    // With nothing to send, the running flag is released here; otherwise it stays set while
    // commitJob runs.
    if (!s.job.hasTask()) {
      s.jobRunning = false;
      return;
    }
  }
  commitJob();
}

void MobClickInternal::commitJob() {
  // The header reads facts (and asks for the app key) outside the lock.
  Value::Dictionary newHeader = header();
  std::optional<std::string> json;
  {
    std::lock_guard guard(lock());
    json = state().job.toJsonWithHeader(std::move(newHeader));
  }
  // Without JSON the job is dropped and the flag released, so a later decision can start a new
  // one.
  if (!json) {
    clearJobData();
    return;
  }
  MobClick::umanLog("(Request  Applog) content=" + *json);
  auto worker = std::make_shared<UMANWorker>();
  worker->json = "content=" + UMANUtil::urlEncode(*json);
  sendQueue().addOperation(worker);
}

void MobClickInternal::markJobDone() {
  std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
  defaults->setObject(Value(UMANUtil::dateString(Date::now())), kLastPostDateKey);
  defaults->synchronize();
  std::lock_guard guard(lock());
  State& s = state();
  // What the service took leaves the pending lists.
  for (auto& [name, pending] : s.pending) {
    const Value::Array* sent = s.job.list(name);
    if (!sent) continue;
    // Compared by value, so every pending entry equal to a sent one is removed, duplicates
    // included.
    std::erase_if(pending, [sent](const Value& entry) {
      return std::find(sent->begin(), sent->end(), entry) != sent->end();
    });
  }
}

void MobClickInternal::clearJobData() {
  std::lock_guard guard(lock());
  state().job.clear();
  state().jobRunning = false;
}

Value::Dictionary MobClickInternal::header() {
  const std::string key = MobClick::appKey();
  Value::Dictionary header;
  auto add = [&header](const char* name, std::string value) { header.set(name, Value(value)); };
  // The key is asked for first, since MobClick::appKey may consult the delegate.
  add("appkey", key);
  add("channel", MobClick::channelId());
  add("sdk_type", UMANUtil::sdkTypeString());
  add("os", UMANUtil::osString());
  add("os_version", UMANUtil::osVersionString());
  add("sdk_version", UMANUtil::sdkVersionString());
  add("app_version", UMANUtil::appVersionString());
  add("sv", UMANUtil::appShortVersionString());
  add("device_model", UMANUtil::deviceModelString());
  add("mc", UMANUtil::deviceMacAddressString());
  add("device_id", UMANUtil::deviceIDString());
  add("idmd5", UMANUtil::deviceIDMD5String());
  add("oid", UMANUtil::openUDIDString());
  add("resolution", UMANUtil::resolutionString());
  add("access", UMANUtil::accessString());
  add("carrier", UMANUtil::carrierString());
  add("country", UMANUtil::countryString());
  add("timezone", UMANUtil::timezoneString());
  add("language", UMANUtil::languageString());
  add("package_name", UMANUtil::appPackageNameString());
  add("display_name", UMANUtil::appDisplayNameString());
  return header;
}

Value::Dictionary MobClickInternal::toDictionary(const Lists& lists,
                                                 const std::optional<Value::Dictionary>& header) {
  Value::Dictionary body;
  // kListNames fixes the order; empty or absent lists are left out of the body.
  for (const char* name : kListNames) {
    auto found = lists.find(name);
    if (found != lists.end() && !found->second.empty()) body.set(name, Value(found->second));
  }
  Value::Dictionary report;
  // The saved file passes no header, so it holds only a body.
  if (header) report.set("header", Value(*header));
  report.set("body", Value(std::move(body)));
  return report;
}

std::shared_ptr<ASIHTTPRequest> MobClickInternal::formRequest(const std::string& url) {
  std::optional<NSURL> target = NSURL::URLWithString(url);
  // A URL that does not parse yields no request.
  if (!target) return nullptr;
  std::shared_ptr<ASIHTTPRequest> request = ASIHTTPRequest::requestWithURL(*target);
  request->setRequestMethod("POST");
  request->useCookiePersistence = false;
  request->addRequestHeader("Content-Type", "application/x-www-form-urlencoded");
  return request;
}

// Synchronous; nullopt when the JSON or the URL fails or the request errs, "" when the answer has
// no text.
std::optional<std::string> MobClickInternal::postContent(const std::string& url,
                                                         const Value::Dictionary& data,
                                                         const std::string& name) {
  std::optional<std::string> json = UMANUtil::JSONFragment(Value(data));
  std::shared_ptr<ASIHTTPRequest> request = formRequest(url);
  if (!json || !request) return std::nullopt;
  MobClick::umanLog("(Request  " + name + ") " + *json);
  const std::string body = "content=" + UMANUtil::urlEncode(*json);
  request->appendPostData(Data(body.begin(), body.end()));
  request->startSynchronous();
  if (request->error()) {
    MobClick::umanLog("(Error    " + name + ") " + request->error()->localizedDescription());
    return std::nullopt;
  }
  std::string answer = request->responseString().value_or("");
  MobClick::umanLog("(Response " + name + ") " + answer);
  return answer;
}

std::string MobClickInternal::pendingFilePath() {
  std::vector<std::string> caches =
      NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
  const std::string folder = caches.empty() ? NSHomeDirectory() + "/Library/Caches" : caches[0];
  // Example: package "com.x" gives ".com.x_uman.plist", a dot-file in the caches folder.
  return folder + "/." + UMANUtil::appPackageNameString() + "_uman.plist";
}

void MobClickInternal::saveJob() {
  Lists saved;
  {
    std::lock_guard guard(lock());
    State& s = state();
    flushCurrentEkv(s);
    // Pending is taken out under the lock, with the job and begin times cleared; the write happens
    // later on the creation queue.
    saved.swap(s.pending);
    s.job.clear();
    s.eventBeginTimes.clear();
  }
  // Nothing to save leaves any existing file untouched.
  if (!anyRecords(saved)) return;
  creatQueue().addOperationWithBlock([saved = std::move(saved)] {
    // Read before the lock, as in loadJobFromFileAndInstance.
    const std::string version = UMANUtil::appVersionString();
    std::lock_guard guard(lock());
    const std::string path = pendingFilePath();
    // A file a crash or an earlier session left is merged, not lost.
    Lists merged;
    if (std::optional<Value> old =
            NSPropertyListSerialization::propertyListWithContentsOfFile(path)) {
      for (const char* name : kListNames) {
        if (const Value::Array* records = (*old)["body"][name].array()) merged[name] = *records;
      }
    }
    for (const auto& [name, records] : saved) appendAll(merged[name], records);
    if (!merged["error"].empty()) {
      // The file's crash records are this version's: the next load keeps them even when the
      // load that took them from the crash already used up the mark.
      std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
      defaults->setObject(Value(version), kCrashVersionKey);
      defaults->synchronize();
    }
    // The caches folder may not exist yet.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    NSPropertyListSerialization::writePropertyList(Value(toDictionary(merged, std::nullopt)), path,
                                                   NSPropertyListXMLFormat_v1_0, true);
  });
}

// The file is deleted as soon as it is read, so a second call finds nothing.
void MobClickInternal::loadJobFromFileAndInstance() {
  // Asked before the lock: the version reads the agent's override under it.
  const std::string running = UMANUtil::appVersionString();
  std::lock_guard guard(lock());
  const std::string path = pendingFilePath();
  std::optional<Value> file = NSPropertyListSerialization::propertyListWithContentsOfFile(path);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (!file) return;
  const Value& body = (*file)["body"];
  State& s = state();
  for (const char* name : kListNames) {
    const Value::Array* records = body[name].array();
    if (!records) continue;
    if (std::string(name) == "error") {
      std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
      std::optional<std::string> crashVersion = defaults->stringForKey(kCrashVersionKey);
      // With no version mark, the file's crash records and any pending crash records are both
      // dropped.
      if (!crashVersion) {
        s.pending["error"].clear();
        continue;
      }
      // Compared without regard to case, e.g. "1.2A" and "1.2a" match; on a mismatch the records
      // are skipped but the mark stays.
      if (ASCIILowercase(*crashVersion) != ASCIILowercase(running)) continue;
      appendAll(s.pending["error"], *records);
      defaults->removeObjectForKey(kCrashVersionKey);
      defaults->synchronize();
      continue;
    }
    appendAll(s.pending[name], *records);
  }
}

void MobClickInternal::error(const std::string& text) {
  // The record's attributes are built before the lock is taken.
  UMANError record;
  record.context = text;
  Value::Dictionary attributes = record.attributes();
  std::lock_guard guard(lock());
  state().pending["error"].push_back(Value(std::move(attributes)));
}

void MobClickInternal::waitUntilIdle() {
  // Repeated because finishing one queue can give the other new work, as commitJob adds a
  // UMANWorker to the send queue.
  for (int round = 0; round < 3; ++round) {
    creatQueue().waitUntilAllOperationsAreFinished();
    sendQueue().waitUntilAllOperationsAreFinished();
  }
}

}  // namespace lumra
