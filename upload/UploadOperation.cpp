/*
 * Runs one upload on an operation-queue thread. main() opens a report action and makes sure the
 * task's work file exists through copyFile(). It then hands over to the subclass's run(), and at
 * the end writes the collected log parameters, error reason and elapsed milliseconds into the
 * action. Steps record their state through setErrorCode, setLogParam and setErrorReason, and they
 * end through handleFail or finishWith, which post the delegate event to the main thread. cancel()
 * may arrive from another thread at any time: it sets the atomic flag first, then ends the current
 * request and wakes both the retry pause (wake_) and the photo-library wait (handOff_), so each
 * blocking point re-checks isCancel().
 */
#include "upload/UploadOperation.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include "core/LumraReport.h"
#include "core/LumraUtil.h"
#include "core/Static.h"
#include "foundation/ASIFormDataRequest.h"
#include "foundation/ASIHTTPRequestErrorDomain.h"
#include "foundation/SBJsonParser.h"
#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSThread.h"
#include "upload/UploadTask.h"
#include "upload/UploadTaskDB.h"

namespace lumra {
namespace {

// The chunk in which an asset is copied grows with its size.
std::size_t uploadCopyChunk(std::uint64_t size) {
  // Example: a 100000-byte asset falls in the second band and is read in 65536-byte chunks, two
  // reads; anything above 262144 bytes is read 262144 bytes at a time.
  if (size <= 65536) return 16384;
  if (size <= 262144) return 65536;
  return 262144;
}

}  // namespace

// The photo library's answer, handed from the main thread to the waiting operation. It outlives
// an operation that stopped waiting.
struct UploadOperation::AssetHandOff {
  ClockCondition condition;
  // Set by whichever library callback runs, under condition's mutex; the waiter's predicate reads
  // it, so an answer that comes before the wait starts is still seen.
  bool answered = false;
  std::shared_ptr<ALAsset> asset;
  std::optional<Error> error;
};

void UploadOperation::main() {
  std::string action = LumraReport::startAction();
  TimeInterval start = Clock::shared().uptime();
  {
    std::lock_guard lock(mutex_);
    // Each run starts with an empty set of log parameters, filled by the steps below.
    logParams_ = {};
  }
  if (copyFile()) run();
  Value::Dictionary params;
  std::string reason;
  {
    std::lock_guard lock(mutex_);
    // Copied out under the lock so the report calls below run without holding mutex_.
    params = logParams_;
    reason = errorReason_;
  }
  LumraReport::setAction(action, "upload://com.lumra.session", "request_url");
  LumraReport::setAction(action, millisecondsSince(start), "elapsed");
  LumraReport::setAction(action, reason, "content");
  // Each parameter a step set (bytes_up, errno, error, err_level, ...) becomes a field of the
  // action under its own key.
  for (const auto& [key, value] : params) LumraReport::setAction(action, value.stringValue(), key);
  LumraReport::stopAction(action);
}

void UploadOperation::cancel() {
  // exchange lets only the first cancel go on; later calls return at once, so kCanceled is posted
  // once.
  if (isCancel_.exchange(true)) return;
  std::shared_ptr<ASIHTTPRequest> current = request();
  if (current) current->clearDelegatesAndCancel();
  NSOperation::cancel();
  setErrorCode(-1, "Upload Did Canceled", "client");
  post(Event::kCanceled);
  forgetDelegate();
  { std::lock_guard lock(wake_.mutex()); }
  wake_.notifyAll();
  std::shared_ptr<AssetHandOff> handOff;
  {
    std::lock_guard lock(mutex_);
    // handOff_ is weak: once copyFile has let go of its hand-off and the callbacks have run,
    // lock() gives null and there is nothing to wake.
    handOff = handOff_.lock();
  }
  if (handOff) {
    // Same lock-then-notify step as for wake_, so the asset wait cannot miss the cancel.
    std::lock_guard lock(handOff->condition.mutex());
    handOff->condition.notifyAll();
  }
}

Error UploadOperation::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

Value UploadOperation::receivedInfo() const {
  std::lock_guard lock(mutex_);
  return receivedInfo_;
}

std::string UploadOperation::file() const {
  std::lock_guard lock(mutex_);
  return file_;
}

void UploadOperation::setFile(std::string path) {
  std::lock_guard lock(mutex_);
  file_ = std::move(path);
}

std::shared_ptr<ASIHTTPRequest> UploadOperation::request() const {
  std::lock_guard lock(mutex_);
  return request_;
}

void UploadOperation::setErrorCode(long code, const std::string& message,
                                   const std::string& domain) {
  std::lock_guard lock(mutex_);
  error_ = Error::withDescription(domain, code, message);
}

void UploadOperation::setLogParam(const std::string& key, std::string value) {
  std::lock_guard lock(mutex_);
  logParams_.set(key, Value(std::move(value)));
}

// Only setProgress is reported as implemented.
bool UploadOperation::respondsToSelector(ASISelector selector) const {
  return selector == ASISelector::setProgress;
}

void UploadOperation::setProgress(float newProgress) { deliverProgress(newProgress); }

void UploadOperation::post(Event event) { performOnMainThread(messageFor(event), false); }

// ---- The asset copy ----

bool UploadOperation::copyFile() {
  // The delegate hears kReady before any check, even when the copy then fails.
  post(Event::kReady);
  std::optional<std::string> path = uploadTask ? uploadTask->filePath() : std::nullopt;
  // fail records a "client" file-stat error with reason Copy, ends the run through
  // handleFail(false) with no retry, and returns false so main() skips run().
  auto fail = [&](const std::string& why) {
    setErrorCode(UploadErrorFileStat, "file stat error: [ " + why + " ]", "client");
    setErrorReason("Copy");
    handleFail(false);
    return false;
  };
  if (!path) return fail("no work file for this task");
  NSFileManager& files = NSFileManager::defaultManager();
  // An existing work file is taken as is; this method reads neither its size nor its content.
  if (files.fileExistsAtPath(*path)) return true;
  // Without a photo-library URL the missing file cannot be rebuilt.
  if (!uploadTask->assetsLibraryURL) return fail("the file is missing: " + *path);

  // Shared by both callbacks and this thread, so the storage stays valid for a callback that
  // answers after this method stopped waiting.
  auto handOff = std::make_shared<AssetHandOff>();
  ALAssetsLibrary().assetForURL(
      *uploadTask->assetsLibraryURL,
      [handOff](std::shared_ptr<ALAsset> asset) {
        std::lock_guard lock(handOff->condition.mutex());
        handOff->asset = std::move(asset);
        handOff->answered = true;
        handOff->condition.notifyAll();
      },
      [handOff](const Error& error) {
        std::lock_guard lock(handOff->condition.mutex());
        handOff->error = error;
        handOff->answered = true;
        handOff->condition.notifyAll();
      });
  {
    std::lock_guard lock(mutex_);
    // Published so cancel() can wake the wait below.
    handOff_ = handOff;
  }
  {
    // Example: with the default setting of 30 the wait ends at most 30 s of uptime from now;
    // pausing_ exposes that span while waiting.
    TimeInterval deadline = Clock::shared().uptime() +
                            static_cast<TimeInterval>(Settings::intValue(kUploadAssetWaitSetting));
    pausing_ = deadline - Clock::shared().uptime();
    std::unique_lock lock(handOff->condition.mutex());
    // The predicate re-checks answered and isCancel() under the hand-off mutex, so a notify from a
    // callback or from cancel() is never missed; a timeout leaves answered false.
    handOff->condition.waitUntil(lock, deadline, [&] { return handOff->answered || isCancel(); });
    pausing_ = 0;
  }
  // A cancel wins even over an answer that has arrived; handleFail then stores the cancel error.
  if (isCancel()) {
    handleFail(false);
    return false;
  }
  std::shared_ptr<ALAsset> asset;
  std::optional<Error> libraryError;
  bool answered;
  {
    // Read under the mutex because a late callback may still be writing these fields.
    std::lock_guard lock(handOff->condition.mutex());
    answered = handOff->answered;
    asset = handOff->asset;
    libraryError = handOff->error;
  }
  if (!answered) return fail("the photo library did not answer");
  if (libraryError) return fail(libraryError->localizedDescription());
  if (!asset) return fail("no such asset in the photo library");

  // Copied on this thread; the partial copy is deleted unless every byte arrived, so a stop
  // part way never passes for the whole file.
  std::shared_ptr<ALAssetRepresentation> representation = asset->defaultRepresentation();
  // The bytes go to path.tmp and are moved to path only when complete, so the existence check
  // above never meets a half-written file on a later run.
  const std::string temporary = *path + ".tmp";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  std::vector<std::uint8_t> chunk(uploadCopyChunk(representation->size()));
  std::uint64_t offset = 0;
  Error readError;
  // stopped starts true when the temporary file could not be opened, which skips the loop.
  bool stopped = !out;
  while (!stopped) {
    if (isCancel()) {
      stopped = true;
      break;
    }
    // getBytes returns how many bytes it read at offset, up to chunk.size(); 0 ends the loop, and
    // a read error also fills readError.
    std::size_t n = representation->getBytes(chunk.data(), offset, chunk.size(), &readError);
    if (n == 0) break;
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    if (!out) stopped = true;
    offset += n;
  }
  out.close();
  // Example: a 300000-byte asset read as 262144 then 37856 bytes ends with offset 300000 and is
  // kept; had the second read returned 0, offset would stay 262144 and the copy is discarded.
  if (stopped || offset != representation->size() || !readError.domain.empty()) {
    files.removeItemAtPath(temporary);
    // A cancel during the copy ends with the cancel error rather than a file error.
    if (isCancel()) {
      handleFail(false);
      return false;
    }
    return fail(readError.domain.empty() ? "the copy stopped early"
                                         : readError.localizedDescription());
  }
  if (!files.moveItemAtPath(temporary, *path)) {
    files.removeItemAtPath(temporary);
    return fail("cannot move the copy into place");
  }
  return true;
}

bool UploadOperation::workCopyMatches(std::uint64_t size, const std::optional<std::string>& sha1) {
  // With no task there is nothing recorded to compare against, so the copy counts as matching.
  if (!uploadTask) return true;
  const UploadTask::HandedOver copy = uploadTask->handedOver();
  // A recorded length of 0 or an empty SHA-1 means not yet known and never fails the check;
  // example: recorded length 5000 passes for size 5000 and fails for 4096.
  if ((copy.length != 0 && copy.length != size) ||
      (sha1 && !copy.sha1.empty() && copy.sha1 != *sha1)) {
    workCopyChanged();
    return false;
  }
  // The first SHA-1 read is stored, with this size, in the task and in the task database, so later
  // runs compare against it.
  if (sha1 && copy.sha1.empty()) {
    const UploadTask::HandedOver read{size, *sha1};
    uploadTask->setHandedOver(read);
    UploadTaskDB().updateHandedOver(read, uploadID);
  }
  return true;
}

void UploadOperation::workCopyChanged() {
  setErrorCode(UploadErrorWorkCopyChanged,
               "work copy changed: [ " + file() + " no longer holds the file handed over ]",
               "client");
  setErrorReason("workCopy");
}

// ---- Requests ----

UploadOperation::Reply UploadOperation::runDiskRequest(
    const std::string& query, const std::vector<std::pair<std::string, std::string>>& fields) {
  auto request =
      ASIFormDataRequest::requestWithURL(NSURL::URLWithString(LumraUtil::apiBaseURL() + query));
  request->shouldAttemptPersistentConnection = true;
  // Timeout retries and the 100 s timeout happen inside the request, before handleFail's own retry
  // budget is used.
  request->numberOfTimesToRetryOnTimeout = 3;
  request->timeOutSeconds = 100;
  request->addRequestHeader(kLumraDeviceUUIDHeader, Static::generateUuid());
  for (const auto& [key, value] : fields) request->setPostValue(Value(value), key);
  return runRequest(request);
}

UploadOperation::Reply UploadOperation::runRequest(const std::shared_ptr<ASIHTTPRequest>& request) {
  {
    std::lock_guard lock(mutex_);
    request_ = request;
  }
  Reply reply;
  std::optional<NSURL> url = request->url();
  reply.url = url ? url->absoluteString() : std::string();
  // Set first, looked at second: a cancel between the two still finds and ends this request.
  if (isCancel()) {
    reply.connectionFailed = true;
    reply.error = ASIHTTPRequest::requestCancelledError();
    return reply;
  }
  // Blocks this thread until the request ends, including when cancel() clears its delegates and
  // cancels it.
  request->startSynchronous();
  reply.error = request->error();
  // Any client error, a cancel included, counts as a connection failure; status and body stay
  // empty.
  if (reply.error) {
    reply.connectionFailed = true;
    return reply;
  }
  reply.status = request->responseStatusCode();
  reply.statusMessage = request->responseStatusMessage();
  reply.body = request->responseString().value_or("");
  // A body that doesn't parse, or parses to something other than a dictionary, leaves json empty;
  // body still holds the raw text.
  std::optional<Value> json = SBJsonParser().objectWithString(reply.body);
  if (json && json->isDictionary()) reply.json = std::move(json);
  return reply;
}

// ---- Failures and success ----

bool UploadOperation::pause(TimeInterval seconds) {
  pausing_ = seconds;
  TimeInterval deadline = Clock::shared().uptime() + seconds;
  {
    std::unique_lock lock(wake_.mutex());
    // Only a cancel ends the wait early; otherwise it lasts until the deadline.
    wake_.waitUntil(lock, deadline, [this] { return isCancel(); });
  }
  pausing_ = 0;
  return !isCancel();
}

UploadOperation::Outcome UploadOperation::handleFail(bool mayRetry) {
  if (isCancel()) {
    // The step's own error (the request ended by the cancel) gives way to the cancel.
    setErrorCode(-1, "Upload Did Canceled", "client");
    return Outcome::kStop;
  }
  if (mayRetry) {
    // taken is the budget before the decrement; the counter keeps going down after it reaches 0,
    // and any taken of 0 or less falls through to reporting.
    int taken = retryTime_--;
    if (taken > 0) {
      // The pause is 2^(3 - remaining): first retry leaves 2, so 2 s; then 1, 4 s; then 0, 8 s. A
      // cancel during the pause stops the run.
      if (!pause(std::pow(2.0, 3 - retryTime_))) return Outcome::kStop;
      return Outcome::kRetry;
    }
  }
  // Only a final failure writes the log parameters and tells the delegate kFailed; retries stay
  // silent.
  Error failure = error();
  setLogParam("bytes_up", std::to_string(uploadTask ? uploadTask->fileLength() : 0));
  setLogParam("err_level", failure.domain);
  setLogParam("errno", std::to_string(failure.code));
  setLogParam("error", failure.localizedDescription());
  post(Event::kFailed);
  return Outcome::kStop;
}

void UploadOperation::finishWith(const Value& info, bool blitz, std::uint64_t bytesUp) {
  // Success is recorded as code 0 in the "api" domain, replacing any earlier step's error.
  setErrorCode(0, "Success", "api");
  {
    std::lock_guard lock(mutex_);
    receivedInfo_ = info;
  }
  setErrorReason("no error");
  setLogParam("request_url",
              blitz ? "upload://com.lumra.session/blitz" : "upload://com.lumra.session");
  setLogParam("bytes_up", std::to_string(bytesUp));
  setLogParam("errno", "0");
  setLogParam("error", "success");
  setLogParam("err_level", "api");
  post(Event::kFinished);
}

void UploadOperation::connectionError(const Reply& reply, long code, bool withURL) {
  // Without a client error the bracketed description is left empty.
  std::string description = reply.error ? reply.error->localizedDescription() : "";
  setErrorCode(code,
               withURL ? "request error \"" + reply.url + "\": [ " + description + " ]"
                       : "request error: [ " + description + " ]",
               "connection");
}

void UploadOperation::httpError(const Reply& reply) {
  setErrorCode(reply.status, reply.statusMessage, "http");
}

std::optional<UploadOperation::Outcome> UploadOperation::failedReply(
    const Reply& reply, std::optional<long> connectionCode, bool withURL) {
  if (reply.connectionFailed) {
    // With no explicit code the client's own error code is used; runRequest sets reply.error
    // whenever connectionFailed is true.
    connectionError(reply, connectionCode.value_or(reply.error->code), withURL);
    // Connection failures may use the retry budget; a non-200 answer fails at once.
    return handleFail(true);
  }
  if (reply.status != 200) {
    httpError(reply);
    return handleFail(false);
  }
  return std::nullopt;
}

void UploadOperation::apiErrorOrBadResponse(const Value* json) {
  // Both err_code and err_msg must be present to report the service's own error; otherwise the
  // reply counts as unreadable.
  if (json && json->isDictionary()) {
    const Value::Dictionary& reply = *json->dictionary();
    const Value* code = reply.find("err_code");
    const Value* message = reply.find("err_msg");
    if (code && message) {
      setErrorCode(static_cast<long>(code->int64Value()), text(*message), "api");
      return;
    }
  }
  setErrorCode(UploadErrorBadResponse, kUploadBadResponseMessage, "api");
}

void UploadOperation::apiCodeOrBadResponse(const Value* json) {
  const Value::Dictionary* reply = json ? json->dictionary() : nullptr;
  const Value* code = reply ? reply->find("err_code") : nullptr;
  // Compared as text, so a numeric 0 and a string "0" both mean no error and fall through to the
  // bad-response error.
  if (code && text(*code) != "0") {
    const Value* message = reply->find("err_msg");
    setErrorCode(static_cast<long>(code->int64Value()), message ? text(*message) : "", "api");
    return;
  }
  setErrorCode(UploadErrorBadResponse, kUploadBadResponseMessage, "api");
}

std::string UploadOperation::millisecondsSince(TimeInterval start) {
  char text[64];
  // Example: 1.5 s elapsed prints "1500.000000"; %f always writes six decimals.
  std::snprintf(text, sizeof text, "%f", (Clock::shared().uptime() - start) * 1000.0);
  return text;
}

bool UploadOperation::isSuccessReply(const Value& json) {
  const Value::Dictionary* reply = json.dictionary();
  if (!reply) return false;
  const Value* code = reply->find("err_code");
  // A missing err_code is accepted; the verdict then rests on "data" being a dictionary.
  if (code && (text(*code) != "0")) return false;
  return json["data"].isDictionary();
}

bool UploadOperation::hasZeroErrCode(const Value& json) {
  const Value::Dictionary* reply = json.dictionary();
  const Value* code = reply ? reply->find("err_code") : nullptr;
  return code && text(*code) == "0";
}

std::string UploadOperation::text(const Value& value) {
  // Strings come back unchanged; any other kind goes through stringValue(), so 0 and "0" read the
  // same.
  return value.isString() ? *value.string() : value.stringValue();
}

}  // namespace lumra
