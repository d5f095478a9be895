/*
 * Runs one download of a server file on the operation's own thread and reports each step to a
 * weakly held delegate through posts to the main thread. `main` checks the values copied from the
 * File and the copy already at the cache path. It then takes the storage address from the File or
 * from `requestAddress`. Last it loops in `download`: one synchronous body transfer per pass, a
 * new pass per followed redirect. The transfer's header callback can refuse a reply through
 * `refused_`, and `request_` lets `cancel` reach whichever request is in flight; `mutex_` guards
 * both, along with the delegate, the address and the message.
 */
#include "browser/DownloadOperation.h"

#include <cstdio>

#include "browser/FileCacheCopy.h"
#include "core/AppDelegate.h"
#include "core/CachedFile.h"
#include "core/File.h"
#include "core/LumraEngine.h"
#include "core/LumraReport.h"
#include "core/LumraRequest.h"
#include "core/LumraUtil.h"
#include "core/Static.h"
#include "foundation/ASIFormDataRequest.h"
#include "foundation/ASIHTTPRequest.h"
#include "foundation/ASIHTTPRequestErrorDomain.h"
#include "foundation/SBJsonParser.h"
#include "platform/Foundation/NSThread.h"
#include "platform/UIKit/UIImageContents.h"

namespace lumra {
namespace {

constexpr const char* kOperationTextBusy = "服务器繁忙";
constexpr const char* kOperationTextOffline = "网络未连接";
constexpr const char* kOperationTextMissing = "文件不存在";
constexpr const char* kOperationTextCheck = "文件校验失败";

}  // namespace

// With no File every value keeps its default, so `main` ends at once with the busy message; the
// cache path is asked for only when both SHA1 and name are known.
DownloadOperation::DownloadOperation(std::shared_ptr<File> file) : file_(std::move(file)) {
  if (!file_) return;
  fileId_ = file_->fileId;
  fileLength_ = file_->fileLength;
  fileSHA1_ = file_->fileSHA1;
  fileMD5_ = file_->fileMD5;
  fileName_ = file_->fileName;
  fileS3URL_ = file_->s3URL;
  fileSource_ = file_->fileSource;
  isImage_ = file_->reader() == "image";
  if (fileSHA1_ && fileName_) cachePath_ = file_->fileCachePath();
}

DownloadOperation::~DownloadOperation() { clearAndCancel(); }

void DownloadOperation::setDelegate(std::weak_ptr<DownloadOperationDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::string DownloadOperation::errMsg() const {
  std::lock_guard lock(mutex_);
  return errMsg_;
}

std::optional<NSURL> DownloadOperation::s3URL() const {
  std::lock_guard lock(mutex_);
  return s3URL_;
}

void DownloadOperation::setErrMsg(const std::string& message) {
  std::lock_guard lock(mutex_);
  errMsg_ = message;
}

// Captures a shared_ptr to the operation, so it outlives its queue until the post runs. The
// delegate is locked under `mutex_` but called outside it, so a delegate that reads `errMsg()`
// cannot deadlock on the non-recursive mutex.
void DownloadOperation::notify(void (DownloadOperationDelegate::*method)(DownloadOperation&)) {
  auto self = std::static_pointer_cast<DownloadOperation>(shared_from_this());
  performOnMainThread(
      [self, method] {
        std::shared_ptr<DownloadOperationDelegate> delegate;
        {
          std::lock_guard lock(self->mutex_);
          delegate = self->delegate_.lock();
        }
        if (delegate) ((*delegate).*method)(*self);
      },
      false);
}

void DownloadOperation::finish(Outcome outcome) {
  switch (outcome) {
    case Outcome::kSuccess: {
      // Set only by `makeSideFiles`; the size post goes out before the success notice.
      if (madeSmallPic_) {
        // The display copy's size belongs to the File, which lives on the main thread.
        auto self = std::static_pointer_cast<DownloadOperation>(shared_from_this());
        performOnMainThread(
            [self] {
              if (!self->file_) return;
              self->file_->fileImageWidth = self->smallWidth_;
              self->file_->fileImageHeight = self->smallHeight_;
            },
            false);
      }
      notify(&DownloadOperationDelegate::downloadOperationSuccess);
      break;
    }
    case Outcome::kFail:
      notify(&DownloadOperationDelegate::downloadOperationFail);
      break;
    case Outcome::kCancel:
      notify(&DownloadOperationDelegate::downloadOperationDidCancel);
      break;
  }
}

void DownloadOperation::main() {
  notify(&DownloadOperationDelegate::downloadOperationoDidStart);
  // Any missing value counts as a server failure rather than a crash on the dereferences in
  // `download` and `makeSideFiles`.
  if (!file_ || fileId_ == 0 || fileLength_ == 0 || !fileSHA1_ || !fileMD5_ || !fileName_ ||
      !cachePath_) {
    setErrMsg(kOperationTextBusy);
    finish(Outcome::kFail);
    return;
  }
  FileCacheCopy copy(*cachePath_, fileLength_, fileMD5_);
  // A copy of the wrong size is gone with its partial, e.g. 600 bytes at the path for a fileLength
  // of 1000.
  if (copy.copySize() && !copy.isComplete()) copy.removeCopyAndPartial();
  // A copy of the file's length but not its digest is no copy, nor are the pictures made from
  // it: they are fetched and made again.
  if (copy.isComplete() && !copy.isWhole()) copy.discard();
  // A complete copy needs no address; `s3URL_` is then left unset.
  if (copy.isComplete() || fileS3URL_) {
    if (!copy.isComplete()) {
      std::lock_guard lock(mutex_);
      s3URL_ = fileS3URL_;
    }
    finish(download());
    return;
  }
  Outcome outcome = Outcome::kFail;
  std::optional<NSURL> address = requestAddress(&outcome);
  if (!address) {
    finish(outcome);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    s3URL_ = std::move(address);
  }
  finish(download());
}

std::optional<NSURL> DownloadOperation::requestAddress(Outcome* outcome) {
  // Both forms post the same fields; only the endpoint differs for a shared file.
  const std::string query = fileSource_ == FileSourceShared ? "?m=file&a=get_file_info_anon&v=1"
                                                            : "?m=file&a=get_file_info";
  std::shared_ptr<ASIFormDataRequest> request =
      ASIFormDataRequest::requestWithURL(NSURL::URLWithString(LumraUtil::apiBaseURL() + query));
  std::optional<Value> token = LumraEngine::accountInfoOfKey("accessToken");
  request->setPostValue(Value(std::to_string(fileId_)), "fid");
  // A missing token is sent as an empty value rather than left out.
  request->setPostValue(Value(token ? token->stringValue() : std::string()), "token");
  LumraRequest::applyDiskAPIOptions(*request);
  // The form carries the account's token: the server's certificate is always checked.
  request->validatesSecureCertificate = true;
  runRequest(request);

  *outcome = Outcome::kFail;
  if (isCancelled()) {
    *outcome = Outcome::kCancel;
    return std::nullopt;
  }
  if (std::shared_ptr<const Error> error = request->error()) {
    setErrMsg(kOperationTextOffline);
    if (error->code == ASIRequestCancelledErrorType) *outcome = Outcome::kCancel;
    return std::nullopt;
  }
  std::optional<Value> reply =
      SBJsonParser().objectWithString(request->responseString().value_or(""));
  // A reply that is not a JSON object ends the run without setting a new message.
  if (!reply || !reply->isDictionary()) return std::nullopt;
  const Value& code = (*reply)["err_code"];
  const Value& address = (*reply)["data"]["s3_url"];
  // A zero code whose address does not parse as a URL falls through to the offline message below.
  if (!code.isNull() && code.int64Value() == 0 && address.isString()) {
    if (std::optional<NSURL> url = NSURL::URLWithString(address.stringValue())) return url;
  }
  // A missing "err_code" reads as 0, so an answer without code or address also gets the offline
  // message.
  const std::int64_t serverCode = code.isNull() ? 0 : code.int64Value();
  if (serverCode == 0) {
    setErrMsg(kOperationTextOffline);
  } else if (serverCode == 1 || serverCode == 3) {
    errCode_ = static_cast<std::int32_t>(serverCode);
    setErrMsg(kOperationTextMissing);
  } else if (serverCode == 702) {
    errCode_ = 702;
    setErrMsg("token失效");
    // The engine and its delegates are main-thread objects.
    performOnMainThread(
        [] {
          if (auto& engine = AppDelegate::sharedAppDelegate().globalEngine) engine->logIn();
        },
        false);
  } else {
    errCode_ = static_cast<std::int32_t>(serverCode);
    setErrMsg("未知错误");
  }
  return std::nullopt;
}

DownloadOperation::Outcome DownloadOperation::download() {
  FileCacheCopy copy(*cachePath_, fileLength_, fileMD5_);
  // `redirects` counts followed 302s across passes; each pass drops the previous request first, so
  // a cancel can never reach a finished one.
  for (int redirects = 0;;) {
    {
      std::lock_guard lock(mutex_);
      request_.reset();
    }
    notify(&DownloadOperationDelegate::downloadOperationWillDownload);
    // After a redirect this is false again, because each 302 removes the copy.
    if (copy.isComplete()) {
      // Judged whole by main. A kill or a full disk may have cost a picture its side files after
      // the copy was in place: they are made again from it.
      if (isImage_) makeSideFiles();
      return Outcome::kSuccess;
    }
    if (copy.copySize()) copy.removeCopyAndPartial();
    // Tells whether a partial was already there before this reply; only bytes this reply wrote are
    // deleted on failure.
    const std::uint64_t partialAtStart = copy.partialSize().value_or(0);

    std::shared_ptr<ASIHTTPRequest> request = ASIHTTPRequest::requestWithURL(s3URL());
    request->downloadDestinationPath = copy.path();
    request->setTemporaryFileDownloadPath(copy.partialPath());
    request->allowResumeForFileDownloads = true;
    request->userInfo.set("fid", Value(fileId_));
    auto self = std::static_pointer_cast<DownloadOperation>(shared_from_this());
    request->setDelegate(std::weak_ptr<ASIHTTPRequestDelegate>(self));
    request->setDownloadProgressDelegate(std::weak_ptr<ASIProgressDelegate>(self));
    // Redirects are handled by the loop so that each hop is checked, counted and reported.
    request->shouldRedirect = false;
    request->addRequestHeader("If-Range", "\"" + fileMD5_.value_or("") + "\"");
    request->numberOfTimesToRetryOnTimeout = 3;
    const Date start = Date::now();
    runRequest(request);
    // A cancelled run sends no report action.
    if (isCancelled()) return Outcome::kCancel;

    const std::optional<std::string> action = LumraReport::startAction();
    auto report = [&](const std::string& value, const std::string& key) {
      LumraReport::setAction(action, value, key);
    };
    report("download://com.s3.session", "request_url");
    char elapsed[64];
    // Milliseconds since the request was built: a start 1.5 s ago gives "1500.000000".
    std::snprintf(elapsed, sizeof elapsed, "%f", -start.timeIntervalSinceNow() * 1000);
    report(elapsed, "elapsed");
    report("get", "request_method");

    bool refused = false;
    {
      std::lock_guard lock(mutex_);
      // A refused reply also carries the cancel error, so it goes on to the status checks below
      // instead of being reported as a connection failure.
      refused = refused_ == request.get();
    }
    std::shared_ptr<const Error> error = request->error();
    if (error && !refused) {
      report("connection", "err_level");
      report(std::to_string(error->code), "errno");
      report("request error: [ " + error->localizedDescription() + " ]", "error");
      report(std::to_string(fileLength_), "bytes_down");
      LumraReport::stopAction(action);
      // The partial stays for the next try.
      setErrMsg(kOperationTextOffline);
      // A cancel of the request alone, without the operation, is still reported as a cancel.
      return error->code == ASIRequestCancelledErrorType ? Outcome::kCancel : Outcome::kFail;
    }
    const int status = request->responseStatusCode();
    const std::optional<HTTPHeaders> headers = request->responseHeaders();
    const std::uint64_t contentLength = headers ? fetchContentLength(*headers) : 0;
    // A 302 is logged as success here even when no "Location" follows.
    if (status == 200 || status == 206 || status == 302) {
      report("api", "err_level");
      report("0", "errno");
      report("success", "error");
      report(std::to_string(contentLength), "bytes_down");
    } else {
      report("http", "err_level");
      report(std::to_string(status), "errno");
      report(request->responseStatusMessage(), "error");
      report(std::to_string(fileLength_), "bytes_down");
    }
    LumraReport::stopAction(action);

    if (status == 302) {
      std::optional<std::string> location = headers ? headers->value("Location") : std::nullopt;
      if (location) {
        // A redirect's body is no part of the file.
        copy.removeCopy();
        if (partialAtStart == 0) copy.removePartial();
        std::optional<NSURL> target;
        if (std::optional<NSURL> from = request->url()) {
          target = NSURL::URLWithStringRelativeToURL(*location, *from);
        }
        // `++redirects` runs first, so five redirects are followed and the sixth fails; a Location
        // that cannot be resolved against the request URL fails at once.
        if (++redirects > kMaxRedirects || !target) {
          setErrMsg(kOperationTextBusy);
          return Outcome::kFail;
        }
        std::lock_guard lock(mutex_);
        s3URL_ = std::move(target);
        continue;
      }
    }
    if (status == 200 || status == 206 || status == 302 || status == 416) {
      // Example: fileLength 1000 and a 200 of Content-Length 500; both files go, so `isWhole`
      // below fails and the check message is set.
      if (status == 200 && contentLength != fileLength_) copy.removeCopyAndPartial();
      // The whole body, resumed or not, must have the listing's digest before it counts.
      if (copy.isWhole()) {
        if (isImage_) makeSideFiles();
        return Outcome::kSuccess;
      }
      // No picture was made from a body that failed: what was there before it stays.
      copy.removeCopyAndPartial();
      setErrMsg(kOperationTextCheck);
      return Outcome::kFail;
    }
    // An error page never stays at the cache path; a partial from an earlier try stays.
    copy.removeCopy();
    if (partialAtStart == 0) copy.removePartial();
    setErrMsg(status == 404 ? kOperationTextMissing : kOperationTextBusy);
    return Outcome::kFail;
  }
}

// Works from the copy just put in place; without a decodable picture no side file is made and
// success still follows.
void DownloadOperation::makeSideFiles() {
  std::shared_ptr<const UIImageContents> picture =
      UIImageContents::imageWithContentsOfFile(*cachePath_);
  if (!picture) return;
  CachedFile cached;
  cached.fileId = fileId_;
  cached.fileName = fileName_;
  cached.fileSHA1 = fileSHA1_;
  cached.fileCachePath = cachePath_;
  cached.reader = "image";
  // The thumbnail is made from the display copy when one exists, else from the full picture, and
  // the icon from the thumbnail.
  std::shared_ptr<const UIImageContents> small = Static::createSmallPic(picture, cached, 1024);
  if (small) {
    // The display copy's own size, whether made now or found whole.
    madeSmallPic_ = true;
    smallWidth_ = static_cast<std::uint32_t>(small->pixelWidth());
    smallHeight_ = static_cast<std::uint32_t>(small->pixelHeight());
  }
  std::shared_ptr<const UIImageContents> thumb =
      Static::createThumb(small ? small : picture, cached, 100);
  if (thumb) Static::createIconWithThumb(thumb, cached);
}

// Blocks the calling thread until the transfer ends, so results are read straight from the request
// afterwards.
void DownloadOperation::runRequest(const std::shared_ptr<ASIHTTPRequest>& request) {
  {
    std::lock_guard lock(mutex_);
    request_ = request;
    // A new request may take the address of one refused before it.
    refused_ = nullptr;
  }
  // Set first, looked at second: a cancel between the two still finds and ends this request.
  if (isCancelled()) return;
  request->startSynchronous();
}

void DownloadOperation::cancel() {
  NSOperation::cancel();
  clearAndCancel();
}

// Reads `request_` under the lock but cancels outside it. Clearing the progress receiver first
// stops progress updates from a request that is being ended; the destructor reaches here too.
void DownloadOperation::clearAndCancel() {
  std::shared_ptr<ASIHTTPRequest> request;
  {
    std::lock_guard lock(mutex_);
    request = request_;
  }
  if (!request) return;
  request->setDownloadProgressDelegate({});
  request->clearDelegatesAndCancel();
}

// Only these two are asked for; `download` reads the outcome from the request after
// `startSynchronous` rather than from finished and failed callbacks.
bool DownloadOperation::respondsToSelector(ASISelector selector) const {
  return selector == ASISelector::setProgress ||
         selector == ASISelector::requestDidReceiveResponseHeaders;
}

// Calls the delegate on whatever thread delivers progress, outside the lock, as `notify` does.
void DownloadOperation::setProgress(float newProgress) {
  std::shared_ptr<DownloadOperationDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    delegate = delegate_.lock();
  }
  if (delegate) delegate->downloadOperationDownloadProgress(newProgress, *this);
}

void DownloadOperation::requestDidReceiveResponseHeaders(ASIHTTPRequest& request,
                                                         const HTTPHeaders& responseHeaders) {
  const int status = request.responseStatusCode();
  // A 416 answers a partial that is already whole; the transfer puts it in place.
  if (status == 206 || status == 416) return;
  // Example: fileLength 1000; a 200 of 1000 goes on, while a 200 of 999 or any other status is
  // refused.
  if (status == 200 && fetchContentLength(responseHeaders) == fileLength_) return;
  {
    std::lock_guard lock(mutex_);
    // A late header call from a request already replaced is ignored, so it can neither stop nor
    // mark the current one.
    if (&request != request_.get()) return;
    refused_ = &request;
  }
  request.cancel();
}

}  // namespace lumra
