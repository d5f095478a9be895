/*
 * Uploads the gzipped log files of one folder to the report URL as a signed multipart POST, and
 * deletes them once the service answers with a 2xx status. fire moves to a background queue, and
 * upload collects and sorts the files and builds the request under the object's mutex. The request
 * then starts on the main queue. requestFinished or requestFailed ends every background task
 * gathered in the meantime. The process-wide report sits in a mutex-guarded slot reached through
 * setSharedLogReport and sharedLogReport.
 */
#include "core/CLogReport.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/LumraEngine.h"
#include "core/LumraUtil.h"
#include "core/Static.h"
#include "foundation/ASIFormDataRequest.h"
#include "foundation/LumraEncode.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

namespace {

// The upload's signature and request last this long.
constexpr long kExpireSeconds = 86400;
constexpr TimeInterval kTimeOutSeconds = 60;

struct Shared {
  std::mutex mutex;
  std::shared_ptr<CLogReport> report;
};

Shared& shared() {
  static NoDestructor<Shared> instance;
  return *instance;
}

}  // namespace

CLogReport::CLogReport(std::string logsDirectory)
    : logsDirectory_(std::move(logsDirectory)), reportURL_(Settings::value(kLogReportURLSetting)) {}

CLogReport::~CLogReport() {
  // The delegates are cleared first, so a late reply cannot call into this object while it is
  // being destroyed. Each task still waiting is then ended.
  if (request_) request_->clearDelegatesAndCancel();
  for (UIBackgroundTaskIdentifier task : requestTasks_) endTaskOnMainQueue(task);
}

void CLogReport::setSharedLogReport(std::shared_ptr<CLogReport> report) {
  // previous is declared before the lock, so the old report is released after the mutex unlocks,
  // and its destructor never runs while the mutex is held.
  std::shared_ptr<CLogReport> previous;
  std::lock_guard lock(shared().mutex);
  previous = std::exchange(shared().report, std::move(report));
}

std::shared_ptr<CLogReport> CLogReport::sharedLogReport() {
  std::lock_guard lock(shared().mutex);
  return shared().report;
}

UIBackgroundTaskIdentifier CLogReport::backgroundTask() {
  // The id lives in a shared cell because the expiration handler reads it, and the id is stored
  // only after begin returns.
  auto task = std::make_shared<UIBackgroundTaskIdentifier>(UIBackgroundTaskInvalid);
  *task = UIApplication::sharedApplication().beginBackgroundTaskWithExpirationHandler([task] {
    dispatch_async(dispatch_get_main_queue(),
                   [task] { UIApplication::sharedApplication().endBackgroundTask(*task); });
  });
  return *task;
}

void CLogReport::fire() {
  UIBackgroundTaskIdentifier task = backgroundTask();
  std::weak_ptr<CLogReport> weak = weak_from_this();
  // A weak reference lets the report be destroyed before the queue runs; in that case only the
  // task is ended.
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [weak, task] {
    if (std::shared_ptr<CLogReport> self = weak.lock()) {
      self->upload(task);
    } else {
      endTaskOnMainQueue(task);
    }
  });
}

void CLogReport::upload(UIBackgroundTaskIdentifier task) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::unique_lock lock(mutex_);
  // While an upload is in flight, a new call ends its own task at once and sends nothing. The
  // files stay for a later upload.
  if (!fs::is_directory(logsDirectory_, ec) || uploading_) {
    lock.unlock();
    endTaskOnMainQueue(task);
    return;
  }

  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(logsDirectory_, ec)) {
    std::string name = entry.path().filename().string();
    if (acceptsFileName(name) && entry.is_regular_file(ec)) files.push_back(entry.path().string());
  }
  // Sorting by path gives the files a fixed order in the form.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    lock.unlock();
    endTaskOnMainQueue(task);
    return;
  }

  std::string uuid = Static::generateUuid();
  // The signature expires one day after now.
  long expire = static_cast<long>(Date::now().secondsSince1970) + kExpireSeconds;
  std::string url = signedURL(reportURL_, Settings::value(kDiskAppKeySetting),
                              Settings::value(kDiskAppSecretSetting), expire, uuid);
  std::shared_ptr<ASIFormDataRequest> request =
      ASIFormDataRequest::requestWithURL(NSURL::URLWithString(url));
  request->setDelegate(weak_from_this());
  request->addRequestHeader(kLumraDeviceUUIDHeader, uuid);
  request->numberOfTimesToRetryOnTimeout = 3;
  request->timeOutSeconds = kTimeOutSeconds;
  request->useCookiePersistence = false;
  request->useSessionPersistence = false;
  request->shouldRedirect = false;
  for (const std::string& path : files) request->addFileForKey(path, "logs[]");
  request->shouldAttemptPersistentConnection = true;

  // A request left over from before is cancelled, without callbacks, before it is replaced.
  if (request_) request_->clearDelegatesAndCancel();
  request_ = request;
  logFiles_ = std::move(files);
  uploading_ = true;
  // The task joins the list that is ended all at once when this request finishes or fails.
  requestTasks_.push_back(task);
  lock.unlock();

  // The request starts on the main queue, after the mutex has been released.
  dispatch_async(dispatch_get_main_queue(), [request] {
    request->setPostValue(Value("true"), std::string("gzip"));
    request->start();
  });
}

std::string CLogReport::signedURL(const std::string& url, const std::string& appKey,
                                  const std::string& secret, long expire, const std::string& uuid) {
  std::optional<NSURL> parsed = NSURL::URLWithString(url);
  std::string resource = parsed ? parsed->path().value_or("") : "";
  if (parsed && parsed->query()) resource += "?" + *parsed->query();
  std::string expireText = std::to_string(expire);
  std::string toSign =
      "POST\n\n" + expireText + "\n" + kLumraDeviceUUIDHeader + ":" + uuid + "\n" + resource;
  std::string base64 =
      LumraEncode::base64EncodedString(LumraEncode::HMACSHA1EncodedDataWithKey(toSign, secret));
  // ssig is ten characters of the Base64 signature, starting at the sixth, URL-encoded.
  std::string ssig = LumraEncode::URLEncodedString(base64.substr(5, 10));
  bool hasQuery = parsed && parsed->query();
  return url + (hasQuery ? "&" : "?") + "app_key=" + appKey + "&expire=" + expireText +
         "&ssig=" + ssig;
}

// For example, "log-1.txt.gz" and "log-1.archived.txt.gz" are taken, while "log-1.txt" and
// "x-log-1.txt.gz" are not.
bool CLogReport::acceptsFileName(const std::string& name) {
  // ".txt.gz" also covers ".archived.txt.gz".
  return name.starts_with("log-") && name.find(".txt.gz") != std::string::npos;
}

std::vector<std::string> CLogReport::logFiles() const {
  std::lock_guard lock(mutex_);
  return logFiles_;
}

bool CLogReport::isUploading() const {
  std::lock_guard lock(mutex_);
  return uploading_;
}

bool CLogReport::respondsToSelector(ASISelector selector) const {
  return selector == ASISelector::requestFinished || selector == ASISelector::requestFailed;
}

void CLogReport::requestFinished(ASIHTTPRequest& request) {
  int status = request.responseStatusCode();
  // On a 2xx status, the files recorded at upload are removed on a background queue, and only then
  // are the tasks ended. Holding self keeps the report alive until that is done. Any other status
  // ends the tasks and leaves the files to be sent again.
  if (status >= 200 && status <= 299) {
    std::vector<std::string> sent = logFiles();
    std::shared_ptr<CLogReport> self = shared_from_this();
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                   [self, sent = std::move(sent)] {
                     std::error_code ec;
                     for (const std::string& path : sent) std::filesystem::remove(path, ec);
                     self->endRequestTasks();
                   });
    return;
  }
  endRequestTasks();
}

void CLogReport::requestFailed(ASIHTTPRequest& request) { endRequestTasks(); }

void CLogReport::endRequestTasks() {
  std::vector<UIBackgroundTaskIdentifier> tasks;
  {
    std::lock_guard lock(mutex_);
    uploading_ = false;
    // The tasks are moved out under the lock and ended outside it, which keeps the main-queue hops
    // off the mutex. clear leaves the moved-from vector in a known empty state.
    tasks = std::move(requestTasks_);
    requestTasks_.clear();
  }
  for (UIBackgroundTaskIdentifier task : tasks) endTaskOnMainQueue(task);
}

void CLogReport::endTaskOnMainQueue(UIBackgroundTaskIdentifier task) {
  // An invalid id, such as one from a failed begin, is never passed to endBackgroundTask.
  if (task == UIBackgroundTaskInvalid) return;
  dispatch_async(dispatch_get_main_queue(),
                 [task] { UIApplication::sharedApplication().endBackgroundTask(task); });
}

}  // namespace lumra
