/*
 * Runs one small-file upload as a chain of calls that each hand on to the next. run() repeats
 * sign() while it returns kRetry. sign() checks the work file, then asks the disk API
 * "upload_sign". The answer either finishes at once or gives a key and address, which upload()
 * posts the file to. callback() then confirms the stored key with "upload_back". The key and
 * address are shared with other threads through getters that take delegateMutex_.
 */
#include "upload/SimpleUpload.h"

#include <cstdio>

#include "core/LumraReport.h"
#include "foundation/ASIFormDataRequest.h"
#include "foundation/Hash.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "upload/UploadTask.h"

namespace lumra {

// Copies are returned under delegateMutex_ because sign() writes these fields on the operation's
// thread while other threads may read them.
std::string SimpleUpload::uploadKey() const {
  std::lock_guard lock(delegateMutex_);
  return uploadKey_;
}

std::optional<NSURL> SimpleUpload::uploadURL() const {
  std::lock_guard lock(delegateMutex_);
  return uploadURL_;
}

void SimpleUpload::run() {
  // Each retry starts again at the sign request; the budget bounds the turns.
  while (sign() == Outcome::kRetry) {
  }
}

UploadOperation::Outcome SimpleUpload::sign() {
  // A task with no path gives an empty string, which the stat below rejects as a file stat error.
  std::string path = uploadTask->filePath().value_or("");
  setFile(path);
  // Set before the checks so that every failure up to the transfer is reported as "sign".
  setErrorReason("sign");
  Error statError;
  std::optional<Value::Dictionary> attributes =
      NSFileManager::defaultManager().attributesOfItemAtPath(path, &statError);
  if (!attributes) {
    setErrorCode(UploadErrorFileStat,
                 "file stat error: [ " + statError.localizedDescription() + " ]", "client");
    return handleFail(false);
  }
  std::optional<std::string> sha1 = Hash::fileSHA1HashCreateWithPath(path, 262144);
  if (!sha1) {
    setErrorCode(UploadErrorFileStat, "file stat error: [ cannot read " + path + " ]", "client");
    return handleFail(false);
  }
  const Value* size = attributes->find(NSFileSize);
  // A missing NSFileSize attribute counts as size 0 for the work-copy check.
  if (!workCopyMatches(size ? size->uint64Value() : 0, sha1)) return handleFail(false);
  // Posted on every sign attempt, so each retry announces a new start.
  post(Event::kStarted);
  Reply reply = runDiskRequest("?m=file&a=upload_sign", {{"token", token},
                                                         {"file_name", LastPathComponent(path)},
                                                         {"sha1", *sha1},
                                                         {"dir_id", std::to_string(dirID)},
                                                         {"fover", "rename"}});
  // A failed request ends this attempt with whatever outcome failedReply chose.
  if (auto failed = failedReply(reply)) return *failed;
  // Only an explicit "err_code" 0 makes a reply with "data" an instant upload.
  if (reply.json && hasZeroErrCode(*reply.json) && isSuccessReply(*reply.json) &&
      !(*reply.json)["data"]["fid"].isNull()) {
    // The service already holds a file with this SHA-1, so the task finishes with the reply's data
    // and no bytes are posted.
    finishWith((*reply.json)["data"], true, uploadTask->fileLength());
    return Outcome::kStop;
  }
  // Both "key" and "post_url" must be present. A post_url that does not parse or has no host falls
  // through to the error below.
  if (reply.json && reply.json->dictionary()->find("key") &&
      reply.json->dictionary()->find("post_url")) {
    std::optional<NSURL> url = NSURL::URLWithString(text((*reply.json)["post_url"]));
    if (url && url->host()) {
      // Key and address are stored together under one lock so a reader never sees one without the
      // other.
      std::lock_guard lock(delegateMutex_);
      uploadKey_ = text((*reply.json)["key"]);
      uploadURL_ = url;
    }
    // The host is tested again so that the lock is already released when the transfer starts.
    if (url && url->host()) return upload(*reply.json);
  }
  apiErrorOrBadResponse(reply.json ? &*reply.json : nullptr);
  return handleFail(false);
}

UploadOperation::Outcome SimpleUpload::upload(const Value& signReply) {
  // A cancel that arrived during signing stops here, before any bytes are sent.
  if (isCancel()) return Outcome::kStop;
  std::string path = file();
  auto request = ASIFormDataRequest::requestWithURL(uploadURL());
  request->shouldAttemptPersistentConnection = true;
  request->numberOfTimesToRetryOnTimeout = 3;
  request->timeOutSeconds = 100;
  // Every field of the sign reply goes into the form as text, including its "key".
  for (const auto& [key, value] : *signReply.dictionary())
    request->setPostValue(Value(text(value)), key);
  // Asks storage to answer 201, the only status accepted below.
  request->setPostValue(Value("201"), "success_action_status");
  request->setFileForKey(path, "file");
  request->setUploadProgressDelegate(std::static_pointer_cast<UploadOperation>(shared_from_this()));

  // One report action spans the request. Each return path below calls close once, so stopAction
  // runs exactly once per transfer.
  std::string action = LumraReport::startAction();
  TimeInterval start = Clock::shared().uptime();
  Reply reply = runRequest(request);
  LumraReport::setAction(action, "upload://com.s3.session", "request_url");
  LumraReport::setAction(action, millisecondsSince(start), "elapsed");
  std::string bytesUp = std::to_string(uploadTask->fileLength());
  auto close = [&](const std::string& errnoText, const std::string& errorText,
                   const std::string& level) {
    LumraReport::setAction(action, bytesUp, "bytes_up");
    LumraReport::setAction(action, errnoText, "errno");
    LumraReport::setAction(action, errorText, "error");
    LumraReport::setAction(action, level, "err_level");
    LumraReport::stopAction(action);
  };
  if (reply.connectionFailed) {
    connectionError(reply, reply.error->code);
    close(std::to_string(reply.error->code), error().localizedDescription(), "connection");
    setErrorReason("upload");
    // A dropped connection is the only case here passed true. Other failures are passed false.
    return handleFail(true);
  }
  // Any status but 201, including other 2xx codes, counts as an HTTP failure.
  if (reply.status != 201) {
    httpError(reply);
    close(std::to_string(reply.status), reply.statusMessage, "http");
    setErrorReason("upload");
    return handleFail(false);
  }
  close("0", "success", "api");
  return callback();
}

UploadOperation::Outcome SimpleUpload::callback() {
  std::string path = file();
  // Names the key stored by sign() and the same folder and rename policy, so the service creates
  // the file where the sign asked.
  Reply reply = runDiskRequest("?m=file&a=upload_back", {{"token", token},
                                                         {"dir_id", std::to_string(dirID)},
                                                         {"file_name", LastPathComponent(path)},
                                                         {"key", uploadKey()},
                                                         {"fover", "rename"}});
  setErrorReason("callback");
  if (auto failed = failedReply(reply, std::nullopt, true)) return *failed;
  // Unlike the instant case in sign(), success here needs no explicit zero "err_code" and no "fid"
  // check.
  if (reply.json && isSuccessReply(*reply.json)) {
    finishWith((*reply.json)["data"], false, uploadTask->fileLength());
    return Outcome::kStop;
  }
  // A code without a message is still that code (702 still asks for a new sign-in).
  apiCodeOrBadResponse(reply.json ? &*reply.json : nullptr);
  return handleFail(false);
}

}  // namespace lumra
