#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ASIProgressDelegate.h"
#include "platform/Foundation/ClockCondition.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSOperation.h"
#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class ASIHTTPRequest;
class UploadTask;

// How long an upload waits for the photo library to hand over an asset before it gives up.
inline constexpr SettingKey kUploadAssetWaitSetting{"upload.asset_wait_seconds", "30", false};

// The size from which the manager sends a file in parts (UploadSizeThreshold).
inline constexpr std::uint64_t UploadSizeThreshold = 4194304;
// Transfer errors: no answer from the service, an answer that cannot be read or lacks a value,
// the local file that cannot be read.
inline constexpr long UploadErrorConnection = 2012;
inline constexpr long UploadErrorBadResponse = 2013;
inline constexpr long UploadErrorFileStat = 2014;
// The work copy no longer holds what was handed over (cut, grown or changed on the disk): it is
// not uploaded.
inline constexpr long UploadErrorWorkCopyChanged = 2015;
inline constexpr const char* kUploadBadResponseMessage = "JSON解析失败";

// What the small and the large upload share: one run on the upload queue's thread that blocks on
// synchronous requests, the copy of a photo-library asset into the task's work file, the error
// scheme (domains "client", "connection", "http", "api"), the retry budget of three with pauses
// of 2, 4 and 8 s on the shared clock, cancellation, and the run's report action.
//
// The manager sets the public fields before it queues the operation. cancel() may come from the
// main thread at any time: it ends the request in flight and any pause or wait at once.
class UploadOperation : public NSOperation, public ASIProgressDelegate {
 public:
  // A step's verdict on the run: go on, start again from the first request, or stop (finished,
  // failed or cancelled, the delegate told).
  enum class Outcome { kContinue, kRetry, kStop };

  std::string token;
  std::uint64_t dirID = 0;
  std::uint64_t uploadID = 0;
  std::shared_ptr<UploadTask> uploadTask;

  void main() override;
  // Marks the run cancelled, ends the request in flight, the error becomes -1 "Upload Did
  // Canceled" ("client"), the delegate hears the cancel once and then nothing more.
  void cancel() override;

  bool isCancel() const { return isCancel_.load(); }
  Error error() const;
  // The server's record of the uploaded file ("fid", ...), once finished.
  Value receivedInfo() const;
  // The path of the local file being sent.
  std::string file() const;
  // The request of the current step.
  std::shared_ptr<ASIHTTPRequest> request() const;
  // The pause now being waited (2, 4 or 8 s, or the wait for the photo library), 0 when none;
  // for tests that drive the clock.
  TimeInterval pausing() const { return pausing_.load(); }
  // Replaces the error.
  void setErrorCode(long code, const std::string& message, const std::string& domain);

  // ASIProgressDelegate: the body progress of the current transfer, on the main thread.
  bool respondsToSelector(ASISelector selector) const override;
  void setProgress(float newProgress) override;

 protected:
  enum class Event { kReady, kStarted, kFailed, kFinished, kCanceled };

  // An answer to one request.
  struct Reply {
    // No HTTP answer (the client's error in error), cancelled included.
    bool connectionFailed = false;
    std::shared_ptr<const Error> error;
    int status = 0;
    std::string statusMessage;
    std::string body;
    // The body as a JSON dictionary, when it is one.
    std::optional<Value> json;
    std::string url;
  };

  // The steps after the asset copy, run by main() once the work file exists.
  virtual void run() = 0;
  // The message that tells the delegate of now about event; post() runs it on the main thread.
  virtual std::function<void()> messageFor(Event event) = 0;
  virtual void deliverProgress(float progress) = 0;
  // Drops the delegate (cancel and the manager's cancel-all).
  virtual void forgetDelegate() = 0;
  void post(Event event);

  // Copies the task's photo-library asset into the work file unless it exists. True when the
  // work file exists afterwards; otherwise the run has ended.
  bool copyFile();
  // Whether the work copy, of size bytes and (when read) that SHA-1, still holds what was handed
  // over; the first SHA-1 read is kept with the task for later runs. Otherwise the error says
  // so, and the run must end without sending anything.
  bool workCopyMatches(std::uint64_t size, const std::optional<std::string>& sha1);
  // The error of a work copy that no longer holds what was handed over.
  void workCopyChanged();
  // Runs a URL-encoded POST to the disk API (base + query) with the upload settings.
  Reply runDiskRequest(const std::string& query,
                       const std::vector<std::pair<std::string, std::string>>& fields);
  // Runs request synchronously as the current request; a cancelled run sends nothing and
  // answers a connection failure with the client's cancel code.
  Reply runRequest(const std::shared_ptr<ASIHTTPRequest>& request);
  // Waits seconds on the shared clock; false when cancelled meanwhile.
  bool pause(TimeInterval seconds);
  // After a failure: cancelled -> stop; may retry and budget left -> pause, then retry;
  // otherwise the failure is reported.
  Outcome handleFail(bool mayRetry);
  // The run succeeded: info is the server's record; blitz for an instant upload.
  void finishWith(const Value& info, bool blitz, std::uint64_t bytesUp);
  // Error setters for the usual failures.
  void connectionError(const Reply& reply, long code, bool withURL = false);
  void httpError(const Reply& reply);
  // The outcome of a request that got no answer (reported with connectionCode, else with the
  // client's own error code) or an answer other than 200; nullopt for a 200.
  std::optional<Outcome> failedReply(const Reply& reply,
                                     std::optional<long> connectionCode = std::nullopt,
                                     bool withURL = false);
  void apiErrorOrBadResponse(const Value* json);
  // The reply's non-zero "err_code" as the error, with its "err_msg" (empty when it has none);
  // otherwise 2013 "JSON解析失败".
  void apiCodeOrBadResponse(const Value* json);
  void setFile(std::string path);
  void setLogParam(const std::string& key, std::string value);
  void setErrorReason(std::string reason) { errorReason_ = std::move(reason); }

  // Milliseconds since start (on the shared clock's uptime), as the report writes them ("%f").
  static std::string millisecondsSince(TimeInterval start);
  // Whether a reply reads as success: "err_code" 0 or absent and a dictionary "data".
  static bool isSuccessReply(const Value& json);
  // Whether the reply says "err_code" 0 (not merely leaves it out).
  static bool hasZeroErrCode(const Value& json);
  // The text of a number or string value of the reply.
  static std::string text(const Value& value);

 private:
  struct AssetHandOff;

  mutable std::mutex mutex_;
  std::atomic<bool> isCancel_{false};
  Error error_;
  Value receivedInfo_;
  std::string file_;
  std::shared_ptr<ASIHTTPRequest> request_;
  // The photo library's answer being waited for, woken by a cancel.
  std::weak_ptr<AssetHandOff> handOff_;
  std::atomic<TimeInterval> pausing_{0};
  ClockCondition wake_;
  int retryTime_ = 3;
  std::string errorReason_ = "no error";
  Value::Dictionary logParams_;
};

}  // namespace lumra
