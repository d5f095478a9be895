#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/ASIHTTPRequestDelegate.h"
#include "foundation/ASIProgressDelegate.h"
#include "platform/Foundation/NSOperation.h"
#include "platform/Foundation/NSURL.h"

namespace lumra {

class ASIHTTPRequest;
class DownloadOperation;
class File;

// What a favourite download tells its owner. Every method is optional. All of them arrive on the
// main thread, after the operation's own thread has moved on: downloadOperationoDidStart first,
// then downloadOperationWillDownload before each body transfer (none when the address request
// fails), progress while bytes arrive, and exactly one of success, fail and didCancel.
class DownloadOperationDelegate {
 public:
  virtual ~DownloadOperationDelegate() = default;
  virtual void downloadOperationoDidStart(DownloadOperation& operation) {}
  virtual void downloadOperationSuccess(DownloadOperation& operation) {}
  // operation.errMsg() says why.
  virtual void downloadOperationFail(DownloadOperation& operation) {}
  virtual void downloadOperationWillDownload(DownloadOperation& operation) {}
  // progress from 0 to 1 of the current body transfer.
  virtual void downloadOperationDownloadProgress(float progress, DownloadOperation& operation) {}
  virtual void downloadOperationDidCancel(DownloadOperation& operation) {}
};

// Downloads one server file into its place in the per-user file cache, synchronously, on the
// thread that runs it: a serial queue's worker (the favourites queue) or a thread of a photo
// page. Made, given its delegate and queued on one thread (normally the main one); the File's
// values it needs are read once, at construction, so the File itself stays with its owner's
// thread and is handed back untouched but for the image size of a new display copy.
//
// Steps: a complete copy at the cache path is reported at once (no request, no report). Else the
// storage address comes from the File or from a form POST to the disk API (get_file_info, or
// get_file_info_anon for a shared file) carrying "fid" and the account's "token", certificates
// checked. The body then goes to "<cache path>.download" with resume ("If-Range" = the quoted
// MD5) and is moved to the cache path; only a copy of exactly fileLength bytes, and of the
// listing's MD5 where it gives one, stays there ("文件校验失败" otherwise; a copy found in place
// that fails the digest goes with the pictures made from it and is fetched again). A reply that
// is not the file stops its transfer: a 200 of another length takes copy and partial with it
// ("文件校验失败"); any other status keeps the partial for the next try. A 302 is followed
// at most kMaxRedirects times. Pictures get their ".small.jpg", ".thumb.png" and ".icon.png"
// before success, made again from a whole copy that lost them. Each body transfer is one report
// action ("download://com.s3.session").
//
// Lives in a shared_ptr (queues hold operations so).
class DownloadOperation : public NSOperation,
                          public ASIHTTPRequestDelegate,
                          public ASIProgressDelegate {
 public:
  static constexpr int kMaxRedirects = 5;

  explicit DownloadOperation(std::shared_ptr<File> file);
  ~DownloadOperation() override;

  // The receiver of the outcome; held weakly, so it may go at any time.
  void setDelegate(std::weak_ptr<DownloadOperationDelegate> delegate);
  // The file, as given (main-thread object: read it only on its owner's thread).
  const std::shared_ptr<File>& file() const { return file_; }
  std::uint64_t fileId() const { return fileId_; }
  // The server's "err_code" of a refused address request; 0 when none.
  std::int32_t errCode() const { return errCode_.load(); }
  // The text of the last failure.
  std::string errMsg() const;
  // The storage address of the body, once known.
  std::optional<NSURL> s3URL() const;

  void main() override;
  // Stops the request in flight; the operation then reports downloadOperationDidCancel.
  void cancel() override;
  void clearAndCancel();

  // ASIProgressDelegate (the body transfer's progress).
  bool respondsToSelector(ASISelector selector) const override;
  void setProgress(float newProgress) override;
  // ASIHTTPRequestDelegate: stops a transfer whose answer is not the file.
  void requestDidReceiveResponseHeaders(ASIHTTPRequest& request,
                                        const HTTPHeaders& responseHeaders) override;

 private:
  enum class Outcome { kSuccess, kFail, kCancel };

  // The address request; the address or the outcome that ends the run.
  std::optional<NSURL> requestAddress(Outcome* outcome);
  // The body transfers from s3URL on; the run's outcome.
  Outcome download();
  void makeSideFiles();
  void runRequest(const std::shared_ptr<ASIHTTPRequest>& request);
  void setErrMsg(const std::string& message);
  // Posts the delegate call to the main thread, without waiting.
  void notify(void (DownloadOperationDelegate::*method)(DownloadOperation&));
  void finish(Outcome outcome);

  std::shared_ptr<File> file_;
  // The File's values, read at construction.
  std::uint64_t fileId_ = 0;
  std::uint64_t fileLength_ = 0;
  std::optional<std::string> fileSHA1_;
  std::optional<std::string> fileMD5_;
  std::optional<std::string> fileName_;
  std::optional<std::string> cachePath_;
  std::optional<NSURL> fileS3URL_;
  std::int32_t fileSource_ = 0;
  bool isImage_ = false;
  std::uint32_t smallWidth_ = 0;
  std::uint32_t smallHeight_ = 0;
  bool madeSmallPic_ = false;

  mutable std::mutex mutex_;
  std::weak_ptr<DownloadOperationDelegate> delegate_;
  std::shared_ptr<ASIHTTPRequest> request_;
  std::optional<NSURL> s3URL_;
  std::string errMsg_;
  std::atomic<std::int32_t> errCode_{0};
  // The transfer stopped because its answer is not the file (only compared, never used).
  const ASIHTTPRequest* refused_ = nullptr;
};

}  // namespace lumra
