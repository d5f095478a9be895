/*
 * Keeps the shared favourites download queue. add() wraps a favourite in a DownloadOperation on a
 * queue that runs one at a time, and it takes a background task for each operation, keyed by the
 * operation's address; the operations report back through the delegate methods. Success and
 * failure both go through finished(), which writes the status to the favourites table, to every
 * matching entry in favoritesList_, to the favourites screen's row when that screen exists, and to
 * a local notification. start() and restartFailedDownloadFiles() reread the list from the table
 * before queuing.
 */
#include "browser/DownloadManager.h"

#include <mutex>

#include "browser/FavoriteDB.h"
#include "browser/FavoritesListViewController.h"
#include "core/File.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NSTimeZone.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UITableViewCell.h"

namespace lumra {
namespace {

// Made on first call; this mutex guards the slot below for shared() and resetSharedForTesting().
std::mutex& downloadManagerSharedMutex() {
  static NoDestructor<std::mutex> mutex;
  return *mutex;
}

std::shared_ptr<DownloadManager>& downloadManagerSharedSlot() {
  static NoDestructor<std::shared_ptr<DownloadManager>> slot;
  return *slot;
}

}  // namespace

// A limit of one concurrent operation makes the queue serial, so downloads run in the order they
// were added.
DownloadManager::DownloadManager() { queue_.setMaxConcurrentOperationCount(1); }

// Cancels every operation and waits for them, so none is still running once the manager is gone.
DownloadManager::~DownloadManager() {
  queue_.cancelAllOperations();
  queue_.waitUntilAllOperationsAreFinished();
}

std::shared_ptr<DownloadManager> DownloadManager::shared() {
  std::lock_guard lock(downloadManagerSharedMutex());
  if (!downloadManagerSharedSlot())
    downloadManagerSharedSlot() = std::make_shared<DownloadManager>();
  return downloadManagerSharedSlot();
}

// The old manager is swapped out under the lock but released only after it, so its destructor,
// which waits on its queue, runs without holding the mutex.
void DownloadManager::resetSharedForTesting() {
  std::shared_ptr<DownloadManager> old;
  {
    std::lock_guard lock(downloadManagerSharedMutex());
    old.swap(downloadManagerSharedSlot());
  }
}

std::shared_ptr<FavoritesListViewController> DownloadManager::favoritesListViewController() {
  if (!favoritesListViewController_) {
    favoritesListViewController_ = std::make_shared<FavoritesListViewController>();
  }
  return favoritesListViewController_;
}

void DownloadManager::readFavoritesList() { favoritesList_ = FavoriteDB().favoritesList(); }

// A null file is ignored. The operation holds the manager weakly, so a destroyed manager gets no
// reports.
void DownloadManager::add(const std::shared_ptr<File>& file) {
  if (!file) return;
  auto operation = std::make_shared<DownloadOperation>(file);
  operation->setDelegate(weak_from_this());
  UIApplication& application = UIApplication::sharedApplication();
  if (UIDevice::currentDevice().isMultitaskingSupported()) {
    std::weak_ptr<DownloadManager> weak = weak_from_this();
    const DownloadOperation* key = operation.get();
    // Both the expiry handler and the completion block end the task on the main thread.
    // endBackgroundTask ignores a key that is already gone, so whichever of them comes second does
    // nothing.
    backgroundTasks_[key] = application.beginBackgroundTaskWithExpirationHandler([weak, key] {
      performOnMainThread(
          [weak, key] {
            if (auto self = weak.lock()) self->endBackgroundTask(key);
          },
          false);
    });
    // Whatever way the operation ends (also cancelled before it ran), its task ends with it.
    operation->setCompletionBlock([weak, key] {
      performOnMainThread(
          [weak, key] {
            if (auto self = weak.lock()) self->endBackgroundTask(key);
          },
          false);
    });
  }
  // A file already queued is queued again; remove() cancels only the first match.
  queue_.addOperation(operation);
  file->iconRunStatus();
  file->downloadStatus = DownloadStatusWaiting;
}

void DownloadManager::endBackgroundTask(const DownloadOperation* operation) {
  auto it = backgroundTasks_.find(operation);
  if (it == backgroundTasks_.end()) return;
  UIApplication::sharedApplication().endBackgroundTask(it->second);
  backgroundTasks_.erase(it);
}

void DownloadManager::start() {
  readFavoritesList();
  for (const std::shared_ptr<File>& file : favoritesList_) {
    // Every status except succeeded is queued again.
    if (file->downloadStatus != DownloadStatusSucceeded) add(file);
  }
}

void DownloadManager::restartFailedDownloadFiles() {
  readFavoritesList();
  for (const std::shared_ptr<File>& file : favoritesList_) {
    if (file->downloadStatus == DownloadStatusFailed) add(file);
  }
}

void DownloadManager::remove(const std::shared_ptr<File>& file) {
  if (!file) return;
  for (const std::shared_ptr<NSOperation>& queued : queue_.operations()) {
    auto operation = std::dynamic_pointer_cast<DownloadOperation>(queued);
    if (operation && operation->fileId() == file->fileId) {
      operation->cancel();
      return;
    }
  }
}

void DownloadManager::stop() {
  favoritesList_.clear();
  queue_.cancelAllOperations();
}

void DownloadManager::downloadOperationSuccess(DownloadOperation& operation) {
  finished(operation, DownloadStatusSucceeded);
}

void DownloadManager::downloadOperationFail(DownloadOperation& operation) {
  finished(operation, DownloadStatusFailed);
}

void DownloadManager::downloadOperationDownloadProgress(float progress,
                                                        DownloadOperation& operation) {
  // Progress only reaches a screen that already exists; no screen is created for it.
  if (favoritesListViewController_) {
    favoritesListViewController_->updateProgress(progress, operation.file());
  }
}

void DownloadManager::finished(DownloadOperation& operation, std::int32_t status) {
  const std::uint64_t fid = operation.fileId();
  FavoriteDB().updateDownloadStatus(fid, status);
  const bool succeeded = status == DownloadStatusSucceeded;
  // Every list entry with the operation's file id takes the status. The first of them supplies the
  // icon, size and name.
  std::shared_ptr<File> shown;
  for (const std::shared_ptr<File>& file : favoritesList_) {
    if (file->fileId != fid) continue;
    file->downloadStatus = status;
    if (!shown) shown = file;
  }
  // When the list has no such entry, as after stop() empties it, the operation's own file is used.
  if (!shown) shown = operation.file();
  if (shown) {
    if (succeeded) {
      shown->iconSuccessStatus();
    } else {
      shown->iconFailStatus();
    }
    if (favoritesListViewController_) {
      if (std::shared_ptr<UITableViewCell> cell =
              favoritesListViewController_->cellForFileId(fid)) {
        const std::string size = shown->fileSize.value_or("");
        // A size of "2 MB" reads "2 MB, 已下载, 100%"; with no size at all the text starts with ", ".
        cell->detailTextLabel()->text = succeeded ? size + ", 已下载, 100%" : size + ", 下载失败";
        cell->imageView()->image = shown->downloadIcon();
      }
    }
  }
  // With no file at all, the notification carries only the outcome line after the line break.
  const std::string name = shown ? shown->fileName.value_or("") : std::string();
  localNotification(name + (succeeded ? "\r\n文件下载成功!" : "\r\n文件下载失败!"));
}

void DownloadManager::localNotification(const std::string& body) {
  UIApplication& application = UIApplication::sharedApplication();
  // Only the manager's own notification gives way; the upload queue's stays.
  if (notification_) application.cancelLocalNotification(*notification_);
  UILocalNotification notification;
  // Fires at once and does not repeat.
  notification.fireDate = Date::now();
  notification.timeZone = NSTimeZone::defaultTimeZoneName();
  notification.repeatInterval = 0;
  notification.soundName = kNotificationSound;
  notification.alertBody = body;
  application.scheduleLocalNotification(notification);
  // Remembered so that the next notification cancels this one before it is scheduled.
  notification_ = notification;
}

}  // namespace lumra
