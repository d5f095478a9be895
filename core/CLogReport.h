#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ASIHTTPRequestDelegate.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIApplication.h"

namespace lumra {

class ASIFormDataRequest;

// Where the compressed logs go: the log-report endpoint with its scheme, path "/2/report/new".
// The logs carry user ids and addresses, so the default speaks HTTPS (the certificate is
// checked); the default host is the devservice on loopback.
inline constexpr SettingKey kLogReportURLSetting{"log_report.url",
                                                 "https://localhost:8443/2/report/new", false};

// Sends the compressed log files of a logs folder to the log-report endpoint in one signed
// multipart POST ("logs[]" parts and "gzip" = "true") and deletes exactly the files it sent
// once the endpoint answered 2xx. One upload at a time; files still being compressed
// ("temp-" names) are never taken.
//
// Make it with std::make_shared: it is the delegate of its requests, held weakly.
class CLogReport : public ASIHTTPRequestDelegate, public std::enable_shared_from_this<CLogReport> {
 public:
  explicit CLogReport(std::string logsDirectory);
  // Clears the request's delegates and cancels it.
  ~CLogReport() override;
  CLogReport(const CLogReport&) = delete;
  CLogReport& operator=(const CLogReport&) = delete;

  static void setSharedLogReport(std::shared_ptr<CLogReport> report);
  static std::shared_ptr<CLogReport> sharedLogReport();

  // Starts one upload attempt and returns at once: the files are listed on a global queue and
  // the request starts on the main queue. The background task begun here is ended when the
  // attempt ends (nothing to send, an upload already running, or the request's end).
  void fire();
  // Begins a background task for one attempt; its expiry ends it.
  UIBackgroundTaskIdentifier backgroundTask();

  // The query "app_key=..&expire=..&ssig=.." appended to url (with "&" when url has a query)
  // for the device uuid, signed with secret.
  static std::string signedURL(const std::string& url, const std::string& appKey,
                               const std::string& secret, long expire, const std::string& uuid);
  // Names the upload takes: compressed logs ("log-" ... ".txt.gz"), not hidden, not "temp-".
  static bool acceptsFileName(const std::string& name);

  const std::string& logsDirectory() const { return logsDirectory_; }
  const std::string& reportURL() const { return reportURL_; }
  // Paths sent with the current or last request.
  std::vector<std::string> logFiles() const;
  // True from the moment a request is built until it ends.
  bool isUploading() const;

  // ASIHTTPRequestDelegate (main thread).
  bool respondsToSelector(ASISelector selector) const override;
  void requestFinished(ASIHTTPRequest& request) override;
  void requestFailed(ASIHTTPRequest& request) override;

 private:
  // The upload step, on a global queue.
  void upload(UIBackgroundTaskIdentifier task);
  // Ends the tasks held by the request that ended (main thread).
  void endRequestTasks();
  static void endTaskOnMainQueue(UIBackgroundTaskIdentifier task);

  const std::string logsDirectory_;
  const std::string reportURL_;

  mutable std::mutex mutex_;
  std::vector<std::string> logFiles_;
  std::shared_ptr<ASIFormDataRequest> request_;
  bool uploading_ = false;
  std::vector<UIBackgroundTaskIdentifier> requestTasks_;
};

}  // namespace lumra
