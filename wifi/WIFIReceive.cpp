#include "wifi/WIFIReceive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/Static.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSThread.h"

namespace lumra {

namespace {

const char* wifiReceiveMessage(int code) {
  switch (code) {
    case kWIFIReceiveNotFound:
      return "文件不存在，可能已删除";
    case kWIFIReceiveNetworkError:
      return "网络连接失败";
    default:
      return "服务器繁忙, 请稍候再试";
  }
}

// A failed fetch's fault by its HTTP status.
int wifiReceiveStatusFault(int status) {
  return status == 404 ? kWIFIReceiveNotFound : kWIFIReceiveNetworkError;
}

// The declared body length when it is a plain decimal number.
std::optional<std::int64_t> wifiReceiveContentLength(const std::optional<HTTPHeaders>& headers) {
  auto text = headers ? headers->value("Content-Length") : std::nullopt;
  if (!text || text->empty() || text->size() > 19) return std::nullopt;
  for (char c : *text)
    if (c < '0' || c > '9') return std::nullopt;
  return std::strtoll(text->c_str(), nullptr, 10);
}

void wifiReceiveRemoveLeftovers(const std::string& tmpPath) {
  if (tmpPath.empty()) return;
  ::unlink(tmpPath.c_str());
  ::unlink((tmpPath + ".download").c_str());
  // The folder is the file's own; rmdir leaves it alone if anything else is in it.
  auto slash = tmpPath.rfind('/');
  if (slash != std::string::npos && slash > 0) ::rmdir(tmpPath.substr(0, slash).c_str());
}

}  // namespace

void WIFIReceive::startReceiveWithReqInfo(const FileReqInfo& info) {
  if (!wifiFile || info.host.empty() || wifiFile->fileName.empty() || wifiTmpPath.empty()) return;
  auto url = NSURL::URLWithString("http://" + info.host + ":" + info.port + "/getFile/");
  if (!url) return;
  auto slash = wifiTmpPath.rfind('/');
  if (slash != std::string::npos && slash > 0)
    NSFileManager::defaultManager().createDirectoryAtPath(wifiTmpPath.substr(0, slash), true);
  ended_ = false;
  auto request = ASIHTTPRequest::requestWithURL(*url);
  request->downloadDestinationPath = wifiTmpPath;
  request->setTemporaryFileDownloadPath(wifiTmpPath + ".download");
  request->setDelegate(weak_from_this());
  request->setDownloadProgressDelegate(weak_from_this());
  request->addRequestHeader("token", info.token);
  request->addRequestHeader("file-uuid", wifiFile->wifiFileUUID);
  request->addRequestHeader("device-uuid", Static::generateUuid());
  request->addRequestHeader("HOST", info.host);
  // The bytes on disk must be exactly the offered file, and a sender may not send us elsewhere.
  request->shouldRedirect = false;
  request->allowCompressedResponse = false;
  request->useCookiePersistence = false;
  // One fetch per connection: a sender may close it after each file.
  request->shouldAttemptPersistentConnection = false;
  request->setRequestMethod("GET");
  downloadRequest = request;
  request->startAsynchronous();
}

bool WIFIReceive::respondsToSelector(ASISelector selector) const {
  switch (selector) {
    case ASISelector::requestDidReceiveResponseHeaders:
    case ASISelector::requestFinished:
    case ASISelector::requestFailed:
    case ASISelector::requestDidReceiveBytes:
    case ASISelector::setProgress:
      return true;
    default:
      return false;
  }
}

void WIFIReceive::requestDidReceiveResponseHeaders(ASIHTTPRequest& request,
                                                   const HTTPHeaders& responseHeaders) {
  if (ended_ || !wifiFile || &request != downloadRequest.get()) return;
  int status = request.responseStatusCode();
  if (status != 200) {
    errCode(wifiReceiveStatusFault(status));
    return;
  }
  auto length = wifiReceiveContentLength(responseHeaders);
  if (!length || static_cast<std::uint64_t>(*length) != wifiFile->fileLength)
    errCode(kWIFIReceiveServerBusy);
}

void WIFIReceive::requestDidReceiveBytes(ASIHTTPRequest& request, std::int64_t) {
  if (ended_ || !wifiFile || &request != downloadRequest.get()) return;
  // The bytes read, not the reported amount: an empty body reports a step of one at its end.
  if (request.totalBytesRead() > wifiFile->fileLength) errCode(kWIFIReceiveServerBusy);
}

void WIFIReceive::setProgress(float newProgress) {
  if (ended_) return;
  if (auto d = delegate.lock()) d->WIFIReceiveProgress(newProgress, *this);
}

void WIFIReceive::requestFinished(ASIHTTPRequest& request) {
  if (ended_ || !wifiFile || &request != downloadRequest.get()) return;
  // The header checks again, in case the headers' message did not come first.
  auto length = wifiReceiveContentLength(request.responseHeaders());
  if (request.responseStatusCode() != 200) {
    errCode(wifiReceiveStatusFault(request.responseStatusCode()));
    return;
  }
  struct stat info {};
  bool sizeOk = length && static_cast<std::uint64_t>(*length) == wifiFile->fileLength &&
                ::stat(wifiTmpPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                static_cast<std::uint64_t>(info.st_size) == wifiFile->fileLength;
  if (!sizeOk) {
    errCode(kWIFIReceiveServerBusy);
    return;
  }
  success();
}

void WIFIReceive::requestFailed(ASIHTTPRequest& request) {
  if (ended_ || &request != downloadRequest.get()) return;
  // An empty error body fails the request's own move before its headers are reported.
  errCode(wifiReceiveStatusFault(request.responseStatusCode()));
}

void WIFIReceive::success() {
  if (storeFile && !storeFile(*this, wifiTmpPath)) {
    errCode(kWIFIReceiveServerBusy);
    return;
  }
  ended_ = true;
  downloadRequest.reset();
  // The file has moved into the history; its temporary folder is empty now.
  if (storeFile) wifiReceiveRemoveLeftovers(wifiTmpPath);
  auto self = shared_from_this();
  if (auto d = delegate.lock()) d->WIFIReceiveSuccess(*this);
}

void WIFIReceive::errCode(int code) {
  ended_ = true;
  discard();
  auto self = shared_from_this();
  if (auto d = delegate.lock()) d->WIFIReceiveErrCode(code, wifiReceiveMessage(code), *this);
}

void WIFIReceive::discard() {
  std::string tmpPath = wifiTmpPath;
  if (auto request = std::move(downloadRequest)) {
    request->setDownloadProgressDelegate({});
    request->clearDelegatesAndCancel();
    // Runs after the cancel on the request's own thread, so nothing is written afterwards.
    performOnThread(
        ASIHTTPRequest::threadForRequest(*request),
        [tmpPath, request] { wifiReceiveRemoveLeftovers(tmpPath); }, false);
  }
  wifiReceiveRemoveLeftovers(tmpPath);
}

void WIFIReceive::clearDelegatesAndCancel() {
  bool running = downloadRequest != nullptr && !ended_;
  ended_ = true;
  if (running) discard();
  downloadRequest.reset();
}

}  // namespace lumra
