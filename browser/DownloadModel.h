#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/LumraEngine.h"
#include "foundation/ASIHTTPRequest.h"
#include "foundation/ASIHTTPRequestDelegate.h"
#include "foundation/ASIProgressDelegate.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class DownloadModel;
class File;
class FileCacheCopy;

// Error codes a fetch ends with besides 404 (the file is gone).
inline constexpr int kDownloadErrorConnection = 2012;
inline constexpr int kDownloadErrorBadResponse = 2013;

// What a fetch tells the screen that shows the file, always on the main thread: willStart
// first, then willStartDownload once the body transfer begins, then exactly one of success and
// errCodeMsgModel (which may also come alone, when no storage address was found).
class DownloadModelDelegate {
 public:
  virtual ~DownloadModelDelegate() = default;
  virtual void willStart(DownloadModel& model) {}
  virtual void success(DownloadModel& model) {}
  virtual void errCodeMsgModel(int code, const std::string& msg, DownloadModel& model) {}
  virtual void willStartDownload(DownloadModel& model) {}
};

// Brings one server file into its place in the per-user file cache for a reader: it asks the
// disk API for the storage address when the File carries none (API 24 for a shared file, else
// API 4), then fetches the body into "<cache path>.download" with resume ("Range" and
// "If-Range" with the quoted MD5) and moves it to the cache path. Only a copy of exactly
// fileLength bytes, and of the listing's MD5 where it gives one, stays there and is shown. Each
// fetch is one report action ("download://com.s3.session").
//
// Not an operation of a queue: the owner calls start on the main thread, as often as it likes
// (a renewed sign-in starts it again), and every callback arrives on the main thread. A reply
// that is not the file (an error status, a redirect, a 200 of another length) stops its transfer
// at once and never reaches the cache path or the partial file; a redirect is followed by a new
// transfer, at most five times. Certificates are always checked.
//
// Lives in a shared_ptr: callbacks of the transfer hold it weakly.
class DownloadModel : public ASIHTTPRequestDelegate,
                      public LumraEngineDelegate,
                      public std::enable_shared_from_this<DownloadModel> {
 public:
  static constexpr int kMaxRedirects = 5;

  DownloadModel();
  ~DownloadModel() override;

  // Runs main (again).
  void start();
  // A fetch from the top: a complete copy is shown as is, anything else of the file is removed
  // and fetched again from the storage address (asked for when not known).
  void main();
  // Starts the body transfer from s3URL (again after a redirect).
  void startDownload();
  // Stops the address request and the transfer; nothing more is sent.
  void cancel();
  void clearDelegatesAndCancel();

  // The progress receiver of the transfer (not owned); passed on at once to a running transfer.
  std::shared_ptr<ASIProgressDelegate> downloadProgressDelegate() const {
    return downloadProgressDelegate_.lock();
  }
  void setDownloadProgressDelegate(std::weak_ptr<ASIProgressDelegate> delegate);

  // YES while the storage-address request is in flight.
  bool requestLock = false;
  std::shared_ptr<ASIHTTPRequest> downloadRequest;
  std::shared_ptr<File> file;
  std::optional<NSURL> s3URL;
  // The screen told of the outcome; not owned, cleared by it before it goes away.
  DownloadModelDelegate* delegate = nullptr;
  std::unique_ptr<LumraEngine> engine;
  std::optional<std::string> downloadActionID;
  std::optional<Date> downloadStartDate;

  // ASIHTTPRequestDelegate.
  bool respondsToSelector(ASISelector selector) const override;
  void requestDidReceiveResponseHeaders(ASIHTTPRequest& request,
                                        const HTTPHeaders& responseHeaders) override;
  void requestFinished(ASIHTTPRequest& request) override;
  void requestFailed(ASIHTTPRequest& request) override;

  // LumraEngineDelegate.
  void engineDidStartRequest(LumraEngine& engine) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;
  void engineNotAuthorized(LumraEngine& engine) override;
  bool engineAuthorizeExpired(LumraEngine& engine) override;
  void engineDidLogIn(LumraEngine& engine) override;
  void engineDidFailToLogInWithError(LumraEngine& engine, const Error* error) override;

 private:
  void success();
  void errCodeMsg(int code, const std::string& msg);
  // The storage address (asked for when not known), then the body transfer.
  void fetchBody();
  // Judges a complete copy by the listing's digest off the main thread, then runs `then` with
  // the verdict on the main thread unless the fetch has ended or been replaced.
  void judgeCopy(const FileCacheCopy& copy, std::function<void(bool whole)> then);
  // Stops the current transfer without a word from it, then, on the transfer's thread once it
  // has stopped, removes what the stopped reply may have written (the copy always; the partial
  // when `dropPartial`), and then runs `next` on the main thread unless the fetch was given up.
  void abandonTransfer(bool dropPartial, std::function<void()> next);
  bool isAddressEngine(const LumraEngine& engine) const;
  void reportValue(const std::string& value, const std::string& key) const;
  // Sets "errno", "error" and "err_level" of the report action, then finishes it.
  void reportOutcome(const std::string& errnoText, const std::string& errorText,
                     const std::string& level);
  // Sets "elapsed" and stops the report action.
  void finishAction();

  std::weak_ptr<ASIProgressDelegate> downloadProgressDelegate_;
  // Counts fetches and cancellations: late work of an earlier one sees it changed.
  std::uint64_t fetch_ = 0;
  // A terminal callback of the current fetch was sent.
  bool ended_ = false;
  int redirects_ = 0;
  // The partial file's size when the current transfer began.
  std::uint64_t partialAtStart_ = 0;
};

}  // namespace lumra
