#include "browser/DownloadModel.h"

#include <cstdio>

#include "browser/FileCacheCopy.h"
#include "core/AppDelegate.h"
#include "core/File.h"
#include "core/LumraReport.h"
#include "platform/Foundation/NSThread.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {
namespace {

constexpr const char* kFetchTextConnection = "网络连接失败";
constexpr const char* kFetchTextBusy = "服务器繁忙, 请稍候再试";
constexpr const char* kFetchTextUnknown = "未知错误, 请稍候再试";
constexpr const char* kFetchTextDeleted = "文件不存在，可能已删除";

}  // namespace

DownloadModel::DownloadModel() = default;

DownloadModel::~DownloadModel() {
  delegate = nullptr;
  clearDelegatesAndCancel();
}

void DownloadModel::setDownloadProgressDelegate(std::weak_ptr<ASIProgressDelegate> progress) {
  downloadProgressDelegate_ = progress;
  if (downloadRequest) downloadRequest->setDownloadProgressDelegate(std::move(progress));
}

void DownloadModel::start() { main(); }

void DownloadModel::main() {
  ++fetch_;
  ended_ = false;
  redirects_ = 0;
  // An address from an earlier fetch may have expired: this one asks anew.
  s3URL.reset();
  if (delegate) delegate->willStart(*this);
  std::optional<FileCacheCopy> copy = file ? FileCacheCopy::of(*file) : std::nullopt;
  if (!copy) {
    // Nowhere safe to put the body: nothing is fetched and no file is touched.
    errCodeMsg(kDownloadErrorBadResponse, kFetchTextBusy);
    return;
  }
  if (copy->isComplete()) {
    startDownload();
    return;
  }
  // A copy of another size is no file to keep nor to resume; a partial alone is resumed.
  if (copy->copySize()) copy->removeCopyAndPartial();
  fetchBody();
}

void DownloadModel::fetchBody() {
  if (file->s3URL) {
    s3URL = file->s3URL;
    startDownload();
    return;
  }
  if (requestLock) return;
  engine = std::make_unique<LumraEngine>();
  engine->delegate = this;
  const int api =
      file->fileSource == FileSourceShared ? LumraApiFileGetFileInfoAnon : LumraApiFileGetFileInfo;
  engine->loadRequestWithApiNameParamsUseCache(api, {{"fid", std::to_string(file->fileId)}}, false);
}

void DownloadModel::startDownload() {
  if (delegate) delegate->willStartDownload(*this);
  std::optional<FileCacheCopy> copy = file ? FileCacheCopy::of(*file) : std::nullopt;
  if (!copy) {
    errCodeMsg(kDownloadErrorBadResponse, kFetchTextBusy);
    return;
  }
  if (copy->isComplete()) {
    judgeCopy(*copy, [this, copy = *copy](bool whole) {
      if (whole) {
        success();
        return;
      }
      // Of the file's length but not its digest: it and what was made from it go, and the
      // file is fetched again.
      copy.discard();
      if (s3URL) {
        startDownload();
      } else {
        fetchBody();
      }
    });
    return;
  }
  if (copy->copySize()) copy->removeCopyAndPartial();

  if (!downloadActionID) {
    downloadActionID = LumraReport::startAction();
    downloadStartDate = Date::now();
    reportValue("get", "request_method");
    reportValue("download://com.s3.session", "request_url");
  }

  partialAtStart_ = copy->partialSize().value_or(0);
  std::shared_ptr<ASIHTTPRequest> request = ASIHTTPRequest::requestWithURL(s3URL);
  downloadRequest = request;
  request->downloadDestinationPath = copy->path();
  request->setTemporaryFileDownloadPath(copy->partialPath());
  request->allowResumeForFileDownloads = true;
  request->userInfo.set("fid", Value(file->fileId));
  request->setDelegate(weak_from_this());
  request->setDownloadProgressDelegate(downloadProgressDelegate_);
  request->shouldRedirect = false;
  request->addRequestHeader("If-Range", "\"" + file->fileMD5.value_or("") + "\"");
  request->numberOfTimesToRetryOnTimeout = 3;
  request->start();
}

void DownloadModel::cancel() { clearDelegatesAndCancel(); }

void DownloadModel::clearDelegatesAndCancel() {
  ++fetch_;
  requestLock = false;
  if (downloadRequest) {
    downloadRequest->setDownloadProgressDelegate({});
    downloadRequest->clearDelegatesAndCancel();
    downloadRequest.reset();
  }
  if (engine) {
    engine->delegate = nullptr;
    engine.reset();
  }
}

void DownloadModel::success() {
  if (ended_) return;
  ended_ = true;
  if (delegate) delegate->success(*this);
}

void DownloadModel::errCodeMsg(int code, const std::string& msg) {
  if (ended_) return;
  ended_ = true;
  if (delegate) delegate->errCodeMsgModel(code, msg, *this);
}

void DownloadModel::judgeCopy(const FileCacheCopy& copy, std::function<void(bool whole)> then) {
  // The digest reads the whole copy: off the main thread, and the verdict comes back on a later
  // turn of the main loop, as every outcome does.
  std::weak_ptr<DownloadModel> weak = weak_from_this();
  const std::uint64_t fetch = fetch_;
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                 [copy, weak, fetch, then = std::move(then)] {
                   const bool whole = copy.isWhole();
                   performOnMainThread(
                       [weak, fetch, whole, then] {
                         std::shared_ptr<DownloadModel> model = weak.lock();
                         if (model && model->fetch_ == fetch && !model->ended_) then(whole);
                       },
                       false);
                 });
}

void DownloadModel::abandonTransfer(bool dropPartial, std::function<void()> next) {
  std::shared_ptr<ASIHTTPRequest> request = std::move(downloadRequest);
  if (!request) return;
  request->setDownloadProgressDelegate({});
  request->clearDelegatesAndCancel();
  std::optional<FileCacheCopy> copy = file ? FileCacheCopy::of(*file) : std::nullopt;
  if (!copy) return;
  // The cancel runs on the transfer's thread before this, so nothing is written after the
  // clean-up. Any copy at the cache path came from the stopped reply: a complete one would
  // have been shown without a transfer.
  std::weak_ptr<DownloadModel> weak = weak_from_this();
  const std::uint64_t fetch = fetch_;
  performOnThread(
      ASIHTTPRequest::threadForRequest(*request),
      [request, copy = *copy, dropPartial, weak, fetch, next = std::move(next)] {
        copy.removeCopy();
        if (dropPartial) copy.removePartial();
        performOnMainThread(
            [weak, fetch, next] {
              std::shared_ptr<DownloadModel> model = weak.lock();
              if (model && model->fetch_ == fetch) next();
            },
            false);
      },
      false);
}

bool DownloadModel::respondsToSelector(ASISelector selector) const {
  return selector == ASISelector::requestDidReceiveResponseHeaders ||
         selector == ASISelector::requestFinished || selector == ASISelector::requestFailed;
}

void DownloadModel::requestDidReceiveResponseHeaders(ASIHTTPRequest& request,
                                                     const HTTPHeaders& responseHeaders) {
  if (&request != downloadRequest.get()) return;
  const int status = request.responseStatusCode();
  // A 416 answers a partial file that is already whole; the transfer puts it in place.
  if (status == 206 || status == 416) return;
  if (status == 200) {
    if (fetchContentLength(responseHeaders) == file->fileLength) return;
    abandonTransfer(true, [this] {
      reportOutcome("2013", "Content-Length do not equal to file length", "api");
      errCodeMsg(kDownloadErrorBadResponse, kFetchTextBusy);
    });
    return;
  }
  // The body of any other answer is not the file: a partial made from it goes, a partial kept
  // from an earlier transfer stays for the next resume.
  const bool dropPartial = partialAtStart_ == 0;
  if (status == 302) {
    std::optional<std::string> location = responseHeaders.value("Location");
    if (!location) return;
    std::optional<NSURL> target = NSURL::URLWithStringRelativeToURL(*location, *request.url());
    abandonTransfer(dropPartial, [this, target] {
      finishAction();
      if (++redirects_ > kMaxRedirects || !target) {
        errCodeMsg(kDownloadErrorConnection, kFetchTextConnection);
        return;
      }
      s3URL = target;
      startDownload();
    });
    return;
  }
  if (status == 404) {
    abandonTransfer(dropPartial, [this] {
      reportOutcome("404", "File is deleted", "http");
      errCodeMsg(404, kFetchTextDeleted);
    });
    return;
  }
  const std::string message = request.responseStatusMessage();
  abandonTransfer(dropPartial, [this, status, message] {
    reportOutcome(std::to_string(status), message, "http");
    errCodeMsg(kDownloadErrorConnection, kFetchTextConnection);
  });
}

void DownloadModel::requestFinished(ASIHTTPRequest& request) {
  if (&request != downloadRequest.get()) return;
  downloadRequest.reset();
  const int status = request.responseStatusCode();
  std::optional<FileCacheCopy> copy = FileCacheCopy::of(*file);
  std::optional<HTTPHeaders> headers = request.responseHeaders();
  reportValue(std::to_string(headers ? fetchContentLength(*headers) : 0), "bytes_down");
  if ((status == 200 || status == 206 || status == 416) && copy && copy->isComplete()) {
    // The whole body, resumed or not, must have the listing's digest before it is shown.
    judgeCopy(*copy, [this, copy = *copy](bool whole) {
      if (whole) {
        reportOutcome("0", "success", "api");
        success();
        return;
      }
      copy.removeCopyAndPartial();
      reportOutcome("2013", "Content MD5 do not equal to file MD5", "api");
      errCodeMsg(kDownloadErrorBadResponse, kFetchTextBusy);
    });
    return;
  }
  // A body that ended short of (or beyond) the file, told by the end of the connection.
  if (copy) copy->removeCopyAndPartial();
  reportOutcome("2013", "Content-Length do not equal to file length", "api");
  errCodeMsg(kDownloadErrorBadResponse, kFetchTextBusy);
}

void DownloadModel::requestFailed(ASIHTTPRequest& request) {
  if (&request != downloadRequest.get()) return;
  downloadRequest.reset();
  std::shared_ptr<const Error> error = request.error();
  reportOutcome(std::to_string(error ? error->code : 0),
                error ? error->localizedDescription() : std::string(), "connection");
  errCodeMsg(kDownloadErrorConnection, kFetchTextConnection);
}

bool DownloadModel::isAddressEngine(const LumraEngine& from) const {
  return &from == engine.get() &&
         (from.apiName == LumraApiFileGetFileInfo || from.apiName == LumraApiFileGetFileInfoAnon);
}

void DownloadModel::engineDidStartRequest(LumraEngine& from) {
  if (isAddressEngine(from)) requestLock = true;
}

void DownloadModel::engineRequestDidSucceedWithResult(LumraEngine& from, const Value& result) {
  if (!isAddressEngine(from)) return;
  requestLock = false;
  const Value& address = result["data"]["s3_url"];
  std::optional<NSURL> url =
      address.isString() ? NSURL::URLWithString(address.stringValue()) : std::nullopt;
  if (!url) {
    errCodeMsg(kDownloadErrorBadResponse, kFetchTextBusy);
    return;
  }
  s3URL = std::move(url);
  startDownload();
}

void DownloadModel::engineRequestDidFailWithError(LumraEngine& from, const Error& error) {
  if (!isAddressEngine(from)) return;
  requestLock = false;
  if (error.code == 100) {
    const Value* serverCode = error.userInfo.find("err_code");
    if (serverCode && serverCode->int64Value() == 3) {
      errCodeMsg(404, kFetchTextDeleted);
    } else {
      errCodeMsg(kDownloadErrorBadResponse, kFetchTextUnknown);
    }
    return;
  }
  // Transport failures, unreadable replies and any other engine code: the reader must not be
  // left waiting with its refresh button off.
  errCodeMsg(kDownloadErrorConnection, kFetchTextConnection);
}

void DownloadModel::engineNotAuthorized(LumraEngine& from) {
  if (&from != engine.get()) return;
  requestLock = false;
  errCodeMsg(kDownloadErrorConnection, kFetchTextConnection);
}

bool DownloadModel::engineAuthorizeExpired(LumraEngine& from) {
  if (!isAddressEngine(from)) return false;
  requestLock = false;
  from.logIn();
  return true;
}

void DownloadModel::engineDidLogIn(LumraEngine& from) {
  if (&from != engine.get()) return;
  start();
}

void DownloadModel::engineDidFailToLogInWithError(LumraEngine& from, const Error*) {
  if (&from != engine.get()) return;
  // The reader gets its refresh button back behind the sign-in screen.
  errCodeMsg(kDownloadErrorConnection, kFetchTextConnection);
  clearDelegatesAndCancel();
  AppDelegate::sharedAppDelegate().presentLoginViewController();
}

void DownloadModel::reportValue(const std::string& value, const std::string& key) const {
  LumraReport::setAction(downloadActionID, value, key);
}

void DownloadModel::reportOutcome(const std::string& errnoText, const std::string& errorText,
                                  const std::string& level) {
  reportValue(errnoText, "errno");
  reportValue(errorText, "error");
  reportValue(level, "err_level");
  finishAction();
}

void DownloadModel::finishAction() {
  if (!downloadStartDate) return;
  char elapsed[64];
  std::snprintf(elapsed, sizeof elapsed, "%f", -downloadStartDate->timeIntervalSinceNow() * 1000);
  reportValue(elapsed, "elapsed");
  LumraReport::stopAction(downloadActionID);
}

}  // namespace lumra
