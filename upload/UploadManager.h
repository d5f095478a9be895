#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/UIImagePickerController.h"
#include "upload/ComplexUpload.h"
#include "upload/SimpleUpload.h"
#include "upload/UploadListScreen.h"
#include "upload/UploadTask.h"

namespace lumra {

class UploadTaskDB;

// Media types of an upload hand-off (its keys are the image picker's).
inline constexpr const char* kUploadMediaTypeImage = "public.image";
inline constexpr const char* kUploadMediaTypeMovie = "public.movie";
inline constexpr const char* kUploadMediaTypeExternalApp = "ExternalApp";
inline constexpr const char* kUploadMediaTypeWIFITransfer = "WIFITransfer";

// The one upload queue of the app: the stored tasks (upload_list) and their work files, one
// upload at a time on a serial queue (SimpleUpload below UploadSizeThreshold, ComplexUpload from
// it on), the statuses the list screen shows, the follow-up after success, and a notification
// when the queue runs dry while the app is in the background.
//
// addTask runs on a background thread; everything else, and every change of uploadList, on the
// main thread.
class UploadManager : public SimpleUploadDelegate,
                      public ComplexUploadDelegate,
                      public std::enable_shared_from_this<UploadManager> {
 public:
  UploadManager();
  ~UploadManager() override;
  UploadManager(const UploadManager&) = delete;
  UploadManager& operator=(const UploadManager&) = delete;

  // The app's manager, made on first use.
  static std::shared_ptr<UploadManager> shared();
  // Test hook: the next shared() makes a new manager (the old one's uploads are cancelled).
  static void resetSharedForTesting();

  // Turns a hand-off into a stored task with its work file (a camera photo ("Original image",
  // encoded image data) written as JPEG at quality 1.0; a library asset recorded by URL; a movie
  // or another app's file moved in from the inbox or the tmp folder; a Wi-Fi file copied) and
  // queues it. Answers true. Another app's file that cannot be added (a full disk) makes no
  // task: it stays in the inbox and a HandOffFailedAlert tells the user. Never on the main
  // thread: it waits for the photo library, which answers there.
  bool addTask(const Value::Dictionary& info, std::uint64_t dirId, const std::string& task);
  // Adds the photo-library picks of one hand-off from the picker (each with its "dirID" and
  // "task"), in order, as addTask would one by one; added(n) runs once the n-th is added. Every
  // pick's row is written first, all in one transaction, so that none is lost when the app is
  // killed while the library answers for an earlier one: the next start finishes the rows left.
  // Never on the main thread.
  void addLibraryPicks(const std::vector<Value::Dictionary>& infos,
                       const std::function<void(std::size_t)>& added);
  // addTask on a new thread; counted as adding from this call on.
  void addTaskInBackground(const Value::Dictionary& info, std::uint64_t dirId,
                           const std::string& task);
  // A hand-off that another thread is about to add: counted as adding from beginAdding until
  // endAdding, so the queue never looks idle between the hand-off and its addTask.
  void beginAdding() { ++adding_; }
  void endAdding() { --adding_; }
  // Queues one task: SimpleUpload or ComplexUpload by its length.
  void pushUploadTask(const std::shared_ptr<UploadTask>& task);
  // Failed tasks wait again, the stored tasks are loaded and the waiting ones queued. When the
  // user's database was found damaged and made anew, the uploads whose work copies remain are
  // stored again first (to the root folder: where they were going was lost with their rows), and
  // an alert tells the user what was found again and what was lost.
  void start();
  // Cancels every running upload without changing its status (a large one keeps its session).
  void stop();
  // Failed tasks with a source are queued again; finished ones and failed ones without a source
  // leave the list and the table.
  void refreshTask();
  // A waiting or running task is cancelled and removed with its files.
  void cancel(const std::shared_ptr<UploadTask>& task);
  void cancelAllTasks();
  // A failed task leaves the list, the table and the disk.
  void removeFailTask(const std::shared_ptr<UploadTask>& task);
  bool hasFailure() const;
  // The end-of-queue text.
  std::string uploadStatus() const;
  void retry();
  // Runs a task's follow-up instruction ({"task_name": "clear_dir", "dir_id": [...]}).
  void doAdditionTask(const std::string& task, const Value::Dictionary& info);

  std::vector<std::shared_ptr<UploadTask>> uploadList() const;
  NSOperationQueue& queue() { return queue_; }
  // Whether nothing is queued and no hand-off is being added.
  bool isIdle() const;
  std::weak_ptr<UploadListScreen> uploadTaskListViewController;
  // The random source of generated names (arc4random); tests replace it.
  std::function<std::uint32_t()> random;

  // SimpleUploadDelegate and ComplexUploadDelegate.
  void simpleUploadReady(SimpleUpload& upload) override;
  void simpleUploadDidStarted(SimpleUpload& upload) override;
  void simpleUploadDidFailed(SimpleUpload& upload) override;
  void simpleUploadDidFinished(SimpleUpload& upload) override;
  void simpleUploadProgress(float progress, SimpleUpload& upload) override;
  void simpleUploadDidCanceled(SimpleUpload& upload) override;
  void complexUploadReady(ComplexUpload& upload) override;
  void complexUploadDidStarted(ComplexUpload& upload) override;
  void complexUploadDidFailed(ComplexUpload& upload) override;
  void complexUploadDidFinished(ComplexUpload& upload) override;
  void complexUploadProgress(float progress, ComplexUpload& upload) override;
  void complexUploadDidCanceled(ComplexUpload& upload) override;

 private:
  void setStatus(UploadOperation& upload, std::int32_t status);
  // Writes a task's status to the table; false (logged) when the write failed.
  static bool storeStatus(std::int32_t status, std::uint64_t uploadId);
  void failed(UploadOperation& upload);
  void finished(UploadOperation& upload);
  void canceled(UploadOperation& upload);
  void progress(UploadOperation& upload, float progress);
  void queueOperation(const std::shared_ptr<UploadTask>& task);
  // A photo-library pick's row under a stand-in name, holding its asset; the task, or nothing.
  std::shared_ptr<UploadTask> insertLibraryPick(const Value::Dictionary& info, std::uint64_t dirId,
                                                const std::string& taskText, UploadTaskDB& db);
  // An added task joins the list and the queue.
  void listAndQueue(const std::shared_ptr<UploadTask>& task);
  void reloadScreen();
  // Stores a task again for every work folder in upload_tmp that no row names and that holds
  // one file; how many.
  static int restoreTasksFromWorkCopies(UploadTaskDB& db);
  void endOfQueueCheck(const UploadOperation* reporting);
  void removeTask(const std::shared_ptr<UploadTask>& task);
  static void removeTaskFiles(const UploadTask& task);
  std::shared_ptr<UploadOperation> operationOf(const std::shared_ptr<UploadTask>& task);
  // A background task is held while uploads are queued or added.
  void holdBackgroundTask();
  void releaseBackgroundTaskWhenIdle(const UploadOperation* reporting);
  std::string generatedName(const std::string& extension);
  // Marks a handed-over file as being added; false when it already is.
  bool claimHandOff(const std::string& path);
  void releaseHandOff(const std::string& path);

  NSOperationQueue queue_;
  // Main thread only.
  std::vector<std::shared_ptr<UploadTask>> uploadList_;
  std::atomic<int> adding_{0};
  bool canRetry_ = true;
  std::mutex backgroundMutex_;
  std::uint64_t backgroundTask_ = 0;
  std::mutex handOffMutex_;
  std::set<std::string> handingOver_;
};

}  // namespace lumra
