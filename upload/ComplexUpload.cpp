#include "upload/ComplexUpload.h"

#include <regex>

#include "core/LumraReport.h"
#include "core/UserData.h"
#include "foundation/ASIFormDataRequest.h"
#include "foundation/Hash.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/FileReplace.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "upload/UploadTask.h"

namespace lumra {
namespace {

// Hands one PUT's body progress to the upload as a share of the whole file. One per part, so a
// report that arrives late on the main thread still counts for its own part.
class ComplexUploadPartProgress : public ASIProgressDelegate {
 public:
  ComplexUploadPartProgress(std::weak_ptr<UploadOperation> upload, std::uint64_t part,
                            std::uint64_t parts)
      : upload_(std::move(upload)), part_(part), parts_(std::max<std::uint64_t>(parts, 1)) {}
  bool respondsToSelector(ASISelector selector) const override {
    return selector == ASISelector::setProgress;
  }
  void setProgress(float progress) override {
    if (auto upload = upload_.lock()) {
      double whole = (static_cast<double>(progress) + static_cast<double>(part_)) /
                     static_cast<double>(parts_);
      upload->setProgress(static_cast<float>(std::min(whole, 1.0)));
    }
  }

 private:
  std::weak_ptr<UploadOperation> upload_;
  std::uint64_t part_;
  std::uint64_t parts_;
};

// The service's answer to a request whose sign-in has expired.
constexpr long kComplexUploadSignInExpired = 702;
// The service's answer for a session it no longer knows (it expired there, or the service
// restarted).
constexpr long kComplexUploadNoSuchSession = 4;

// Replaces the session file at path with bytes in one step (a kill never leaves half a file),
// readable only by the user (the key lets anyone holding it add parts to the session), without
// waiting for the disk: the file is rewritten after every part, where a sync cost as much as a
// part's transfer, and a write lost with the machine costs no more than parts sent again.
bool complexUploadReplaceSession(const std::string& path, const Data& bytes) {
  return ReplaceFileContents(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600,
      FileSync::kNo);
}

void complexUploadRemoveSession(std::uint64_t uploadID) {
  if (std::optional<std::string> path = ComplexUpload::sessionFilePath(uploadID)) {
    NSFileManager::defaultManager().removeItemAtPath(*path);
    RemoveFileReplaceLeftovers(*path);
  }
}

}  // namespace

void ComplexUpload::cancelAndClean() {
  cancel();
  std::lock_guard lock(sessionMutex_);
  cleaned_ = true;
  complexUploadRemoveSession(uploadID);
}

std::optional<std::string> ComplexUpload::sessionFilePath(std::uint64_t uploadID) {
  std::optional<std::string> folder = UserData::folderPath();
  if (!folder) return std::nullopt;
  return *folder + "/complex_upload_session/upload_task_" + std::to_string(uploadID) + ".plist";
}

bool ComplexUpload::isValidStorageHost(const std::string& host) {
  static const std::regex kHost(
      R"(^([A-Za-z0-9]([A-Za-z0-9-]{0,62})?(\.[A-Za-z0-9]([A-Za-z0-9-]{0,62})?)*|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?$)");
  return host.size() <= 260 && std::regex_match(host, kHost);
}

void ComplexUpload::setFileInfo(const UploadPartsManager& parts) {
  std::lock_guard lock(sessionMutex_);
  std::optional<std::string> path = sessionFilePath(uploadID);
  if (cleaned_ || !path) return;
  NSFileManager::defaultManager().createDirectoryAtPath(StringByDeletingLastPathComponent(*path),
                                                        true);
  if (std::optional<Data> bytes = NSPropertyListSerialization::dataWithPropertyList(
          parts.sessionPlist(), NSPropertyListXMLFormat_v1_0)) {
    complexUploadReplaceSession(*path, *bytes);
  }
}

void ComplexUpload::deleteFileInfo() {
  std::lock_guard lock(sessionMutex_);
  complexUploadRemoveSession(uploadID);
}

void ComplexUpload::run() {
  while (uploadInit() == Outcome::kRetry) {
  }
  // The operation may be kept after its run; the parts' room is not.
  partReader_.clear();
}

UploadOperation::Outcome ComplexUpload::uploadInit() {
  std::string path = uploadTask->filePath().value_or("");
  setFile(path);
  Error statError;
  std::optional<Value::Dictionary> attributes =
      NSFileManager::defaultManager().attributesOfItemAtPath(path, &statError);
  if (!attributes) {
    setErrorCode(UploadErrorFileStat,
                 "file stat error: [ " + statError.localizedDescription() + " ]", "client");
    setErrorReason("uploadInit");
    return handleFail(false);
  }
  const Value* size = attributes->find(NSFileSize);
  const std::uint64_t fileSize = size ? size->uint64Value() : 0;
  // A copy cut or grown since it was handed over is never sent, in a new session or a kept one.
  if (!workCopyMatches(fileSize, std::nullopt)) return handleFail(false);
  UploadPartsManager parts(fileSize);
  std::optional<std::string> sessionPath = sessionFilePath(uploadID);
  std::optional<Value> kept =
      sessionPath ? NSPropertyListSerialization::propertyListWithContentsOfFile(*sessionPath)
                  : std::nullopt;
  // The kept host came from the service like a looked-up one and is checked the same way.
  const bool resumed =
      kept && parts.resume(*kept, Clock::shared().now()) && isValidStorageHost(parts.storageHost());
  // The session stays: a later try finds the same change.
  if (resumed && !workCopyHoldsSession(parts)) return handleFail(false);
  if (!resumed) {
    parts = UploadPartsManager(fileSize);
    for (auto step = parts.next();
         step != UploadPartsManager::Step::kSignParts && step != UploadPartsManager::Step::kPut &&
         step != UploadPartsManager::Step::kMerge;
         step = parts.next()) {
      Outcome outcome = step == UploadPartsManager::Step::kLookup ? locationS3Host(parts)
                        : step == UploadPartsManager::Step::kOpen ? openSession(parts)
                                                                  : createMD5s(parts);
      if (outcome != Outcome::kContinue) return outcome;
    }
    setFileInfo(parts);
  }
  if (signList_ && signedKey_ == parts.uploadKey()) parts.setSignList(*signList_);
  post(Event::kStarted);
  uploadFileLength_ = 0;
  // The first part due is read and checked while the part list is fetched.
  if (parts.pointer() < parts.partTotal()) partReader_.readAhead(file(), parts.currentPart());

  for (;;) {
    if (isCancel()) return handleFail(false);
    switch (parts.next()) {
      case UploadPartsManager::Step::kMerge:
        return uploadMerge(parts);
      case UploadPartsManager::Step::kSignParts: {
        Outcome outcome = fetchSignList(parts);
        if (outcome != Outcome::kContinue) return outcome;
        break;
      }
      default: {
        const Value* entry = parts.signEntry(parts.pointer());
        if (!entry) {
          setErrorCode(UploadErrorBadResponse, kUploadBadResponseMessage, "api");
          setErrorReason("SignBatch");
          return handleFail(false);
        }
        Outcome outcome = putPart(parts, *entry);
        if (outcome != Outcome::kContinue) return outcome;
        break;
      }
    }
  }
}

bool ComplexUpload::workCopyHoldsSession(const UploadPartsManager& parts) {
  if (!parts.fileSHA1().empty()) {
    std::optional<std::string> sha1 = Hash::fileSHA1HashCreateWithPath(file(), 262144);
    if (sha1 == parts.fileSHA1()) return workCopyMatches(parts.fileSize(), sha1);
  } else if (Hash::fileMD5HashCreateWithPath(file(), 262144) == parts.fileMD5()) {
    return true;
  }
  workCopyChanged();
  return false;
}

UploadOperation::Outcome ComplexUpload::startOverWithNewSession() {
  deleteFileInfo();
  signedKey_.clear();
  signList_.reset();
  partRefused_ = false;
  mergeAskedAgain_ = false;
  return handleFail(true);
}

UploadOperation::Outcome ComplexUpload::signAgainOrStartOver() {
  // An expired signature is mended by a fresh part list, and the session goes on where it was;
  // a part refused again right after one belongs to a session the storage host no longer knows.
  if (partRefused_) return startOverWithNewSession();
  partRefused_ = true;
  signedKey_.clear();
  signList_.reset();
  return handleFail(true);
}

UploadOperation::Outcome ComplexUpload::locationS3Host(UploadPartsManager& parts) {
  setErrorReason("locationS3Host");
  auto request = ASIFormDataRequest::requestWithURL(
      NSURL::URLWithString(Settings::value(kUploadStorageSchemeSetting) + "://" +
                           Settings::value(kUploadLookupHostSetting) + "/?extra&op=domain.json"));
  request->shouldAttemptPersistentConnection = true;
  request->numberOfTimesToRetryOnTimeout = 3;
  Reply reply = runRequest(request);
  if (auto failed = failedReply(reply, UploadErrorConnection)) return *failed;
  std::string host = reply.body.size() >= 3 ? reply.body.substr(1, reply.body.size() - 3) : "";
  if (!isValidStorageHost(host)) {
    setErrorCode(UploadErrorBadResponse, kUploadBadResponseMessage, "api");
    return handleFail(false);
  }
  parts.setStorageHost(host);
  return Outcome::kContinue;
}

UploadOperation::Outcome ComplexUpload::openSession(UploadPartsManager& parts) {
  setErrorReason("uploadInit");
  std::string path = file();
  // The part digests come from the same read as the SHA-1; they are needed once the session
  // opens, and a second read of a large file costs more than digests an instant upload drops.
  std::optional<UploadFileReader::FileDigests> digests =
      UploadFileReader::digest(path, parts.fileSize(), [this] { return isCancel(); });
  if (!digests) {
    if (isCancel()) return handleFail(false);
    setErrorCode(UploadErrorFileStat, "file stat error: [ cannot read " + path + " ]", "client");
    return handleFail(false);
  }
  const std::string& sha1 = digests->sha1;
  if (!workCopyMatches(parts.fileSize(), sha1)) return handleFail(false);
  partDigests_ = std::move(digests->partMD5s);
  parts.setFileSHA1(sha1);
  double opened = Clock::shared().now();
  Reply reply = runDiskRequest("?m=file&a=big_file_upload", {{"token", token},
                                                             {"file_name", LastPathComponent(path)},
                                                             {"s3host", parts.storageHost()},
                                                             {"dir_id", std::to_string(dirID)},
                                                             {"sha1", sha1},
                                                             {"fover", "rename"}});
  if (auto failed = failedReply(reply)) return *failed;
  if (reply.json && isSuccessReply(*reply.json)) {
    const Value& data = (*reply.json)["data"];
    if (!data["fid"].isNull() && !data["name"].isNull() && !data["sha1"].isNull()) {
      deleteFileInfo();
      finishWith(data, true, uploadTask->fileLength());
      return Outcome::kStop;
    }
    if (data["upload_key"].isString() && !data["upload_key"].string()->empty()) {
      parts.open(*data["upload_key"].string(), opened);
      return Outcome::kContinue;
    }
    setErrorCode(UploadErrorBadResponse, kUploadBadResponseMessage, "api");
    return handleFail(false);
  }
  apiErrorOrBadResponse(reply.json ? &*reply.json : nullptr);
  return handleFail(false);
}

UploadOperation::Outcome ComplexUpload::createMD5s(UploadPartsManager& parts) {
  setErrorReason("createMD5s");
  UploadPartsManager::Part part = parts.partToDigest();
  // A cancel part way leaves no session behind: a session with some digests would pass for a
  // whole one and merge a truncated file.
  if (isCancel()) return handleFail(false);
  // The digests were made with the SHA-1; a part missing there could not be read whole.
  if (part.index >= partDigests_.size()) {
    setErrorCode(UploadErrorBadResponse, "CreateMD5s", "client");
    return handleFail(false);
  }
  parts.addPartDigest(partDigests_[part.index]);
  return Outcome::kContinue;
}

UploadOperation::Outcome ComplexUpload::fetchSignList(UploadPartsManager& parts) {
  setErrorReason("SignBatch");
  Reply reply = runDiskRequest("?m=file&a=big_file_upload_part_batch",
                               {{"token", token},
                                {"upload_key", parts.uploadKey()},
                                {"part_total", std::to_string(parts.partTotal())}});
  if (auto failed = failedReply(reply, UploadErrorConnection)) return *failed;
  const Value::Dictionary* answer = reply.json ? reply.json->dictionary() : nullptr;
  const Value* code = answer ? answer->find("err_code") : nullptr;
  if (code && text(*code) == "0" && (*reply.json)["data"].isArray()) {
    parts.setSignList(*(*reply.json)["data"].array());
    if (parts.signEntry(parts.pointer())) {
      signedKey_ = parts.uploadKey();
      signList_ = *(*reply.json)["data"].array();
      return Outcome::kContinue;
    }
    setErrorCode(UploadErrorBadResponse, kUploadBadResponseMessage, "api");
    return handleFail(false);
  }
  if (code && text(*code) == "0") {
    setErrorCode(UploadErrorBadResponse, kUploadBadResponseMessage, "api");
    return handleFail(false);
  }
  apiErrorOrBadResponse(reply.json ? &*reply.json : nullptr);
  // A session the service no longer knows (it expired, or the service restarted) is refused at
  // every later try: it starts again. Any other refusal (a busy service, an expired sign-in) is
  // no word on the session, which stays with its stored parts for the next run: starting over
  // would send every stored part again.
  if (code && error().code == kComplexUploadNoSuchSession) return startOverWithNewSession();
  return handleFail(false);
}

UploadOperation::Outcome ComplexUpload::putPart(UploadPartsManager& parts, const Value& entry) {
  setErrorReason("upload");
  UploadPartsManager::Part part = parts.currentPart();
  std::string uri = text(entry["URI"]);
  std::optional<NSURL> url =
      uri.starts_with("/") ? NSURL::URLWithString(Settings::value(kUploadStorageSchemeSetting) +
                                                  "://" + parts.storageHost() + uri)
                           : std::nullopt;
  if (!url) {
    // A URI that is no path could move the part to another host.
    setErrorCode(UploadErrorBadResponse, kUploadBadResponseMessage, "api");
    return handleFail(false);
  }
  std::optional<UploadFileReader::PartBytes> bytes = partReader_.take(file(), part);
  if (!bytes) {
    setErrorCode(UploadErrorFileStat, "file stat error: [ cannot read " + file() + " ]", "client");
    return handleFail(false);
  }
  if (part.index >= parts.partTotal() || bytes->md5 != parts.fileMD5s()[part.index]) {
    // The work copy changed since its digests were made: it no longer holds the file handed
    // over, and no part of it goes.
    workCopyChanged();
    return handleFail(false);
  }
  auto request = ASIHTTPRequest::requestWithURL(url);
  request->setRequestMethod("PUT");
  request->addRequestHeader("Content-Type", text(entry["contentType"]));
  request->addRequestHeader("Expires", text(entry["Expires"]));
  request->timeOutSeconds = 300;
  request->numberOfTimesToRetryOnTimeout = 0;
  request->shouldAttemptPersistentConnection = true;
  request->postBody = std::move(bytes->bytes);
  auto progress = std::make_shared<ComplexUploadPartProgress>(
      std::static_pointer_cast<UploadOperation>(shared_from_this()), parts.pointer(),
      parts.partTotal());
  request->setUploadProgressDelegate(progress);
  partProgress_ = progress;

  std::string action = LumraReport::startAction();
  TimeInterval start = Clock::shared().uptime();
  LumraReport::setAction(action, "upload://com.s3.session", "request_url");
  // The next part is read and checked against its digest while this one goes, so that neither
  // waits for the other.
  if (part.index + 1 < parts.partTotal()) {
    partReader_.readAhead(
        file(), UploadPartsManager::partAt(parts.fileSize(), parts.fileRange(), part.index + 1));
  }
  Reply reply = runRequest(request);
  partReader_.giveBack(std::move(request->postBody));
  LumraReport::setAction(action, std::to_string(part.length), "bytes_up");
  auto close = [&] {
    Error failure = error();
    LumraReport::setAction(action, failure.domain, "err_level");
    LumraReport::setAction(action, std::to_string(failure.code), "errno");
    LumraReport::setAction(action, failure.localizedDescription(), "error");
    LumraReport::stopAction(action);
  };
  if (reply.connectionFailed) {
    connectionError(reply, UploadErrorConnection);
    close();
    return handleFail(true);
  }
  if (reply.status != 200) {
    setErrorCode(reply.status, "[" + reply.statusMessage + "] " + reply.body, "api");
    close();
    if (reply.status == 403 || reply.status == 404) return signAgainOrStartOver();
    return handleFail(false);
  }
  LumraReport::setAction(action, millisecondsSince(start), "elapsed");
  LumraReport::setAction(action, "0", "errno");
  LumraReport::setAction(action, "success", "error");
  LumraReport::setAction(action, "api", "err_level");
  LumraReport::stopAction(action);
  parts.partStored();
  partRefused_ = false;
  setFileInfo(parts);
  uploadFileLength_ += part.length;
  return Outcome::kContinue;
}

UploadOperation::Outcome ComplexUpload::uploadMerge(UploadPartsManager& parts) {
  setErrorReason("uploadMerge");
  std::vector<std::pair<std::string, std::string>> fields{{"token", token},
                                                          {"upload_key", parts.uploadKey()},
                                                          {"file_name", LastPathComponent(file())},
                                                          {"dir_id", std::to_string(dirID)},
                                                          {"force", "rename"}};
  if (!parts.fileSHA1().empty()) {
    fields.emplace_back("sha1", parts.fileSHA1());
  } else {
    fields.emplace_back("md5", parts.fileMD5());
  }
  fields.emplace_back("md5s", parts.joinedDigests());
  Reply reply = runDiskRequest("?m=file&a=big_file_upload_merge", fields);
  if (reply.connectionFailed) {
    connectionError(reply, UploadErrorConnection);
    // The service may have merged already. The retry asks this session's merge again, which the
    // service answers with the file it made: a new session's instant upload would make a second
    // copy where the name was taken (big(1).bin, then big(2).bin). A merge that never got there
    // needs no resend either. Only a second lost answer gives up the session.
    if (!mergeAskedAgain_) {
      mergeAskedAgain_ = true;
      return handleFail(true);
    }
    return startOverWithNewSession();
  }
  if (reply.status != 200) {
    httpError(reply);
    return handleFail(false);
  }
  if (reply.json && isSuccessReply(*reply.json) && !(*reply.json)["data"]["fid"].isNull()) {
    deleteFileInfo();
    finishWith((*reply.json)["data"], false, uploadFileLength_);
    return Outcome::kStop;
  }
  apiErrorOrBadResponse(reply.json ? &*reply.json : nullptr);
  // An answer that is no success may still follow a merge that took effect, its answer changed
  // on the way back: a new session's instant upload would then copy the merged file once more
  // (big(1).bin, then big(2).bin). The retry asks this session's merge again first, which the
  // service answers with the file it made, under whatever name it gave it.
  if (!mergeAskedAgain_) {
    mergeAskedAgain_ = true;
    return handleFail(true);
  }
  // Refused twice in words, the session is no longer good for a merge (the service forgot it,
  // or its parts no longer match): a new one opens, which the service answers at once when it
  // holds the file. An answer that cannot be read, or an expired sign-in, says nothing of the
  // session, which stays for the next run.
  const Value::Dictionary* answer = reply.json ? reply.json->dictionary() : nullptr;
  const Value* code = answer ? answer->find("err_code") : nullptr;
  if (code && text(*code) != "0" && error().code != kComplexUploadSignInExpired) {
    return startOverWithNewSession();
  }
  return handleFail(false);
}

}  // namespace lumra
