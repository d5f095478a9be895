#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "browser/DownloadOperation.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/UIKit/UILocalNotification.h"

namespace lumra {

class FavoritesListViewController;
class File;

// The app's keeper of the offline favourites: the favourites list the screens read (the browser
// marks favourites in its rows, the favourites screen lists them), the favourites screen itself,
// and a serial queue of DownloadOperations that makes favourites available offline, one at a
// time. Each outcome is recorded in the favourites table, in the list, in the screen's row and
// in a local notification ("alarmsound.caf").
//
// Nothing starts the queue on its own: offline copies come from the readers' fetch, and start
// (or restartFailedDownloadFiles) queues downloads when a caller wants them. Every download holds
// a background task of its own, ended when the download ends, is cancelled or its time runs out.
//
// Main thread only; the operations report back on it.
class DownloadManager : public DownloadOperationDelegate,
                        public std::enable_shared_from_this<DownloadManager> {
 public:
  static constexpr const char* kNotificationSound = "alarmsound.caf";

  DownloadManager();
  ~DownloadManager() override;
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // The app's manager, made on first use.
  static std::shared_ptr<DownloadManager> shared();
  // Test hook: the next shared() makes a new manager (the old one's downloads are cancelled).
  static void resetSharedForTesting();

  // The favourites in the user's order, as last read; screens change it only through the
  // manager's store operations and readFavoritesList.
  std::vector<std::shared_ptr<File>>& favoritesList() { return favoritesList_; }
  // The favourites screen, made on first read.
  std::shared_ptr<FavoritesListViewController> favoritesListViewController();
  // Rereads the list from the favourites table (empty when signed out).
  void readFavoritesList();
  // Queues a download of `file`; its status becomes waiting with the running icon.
  void add(const std::shared_ptr<File>& file);
  // Rereads the list and queues every favourite not yet downloaded, in list order.
  void start();
  // Rereads the list and queues every favourite whose download failed.
  void restartFailedDownloadFiles();
  // Cancels the first queued download of the file id of `file`.
  void remove(const std::shared_ptr<File>& file);
  // Empties the list and cancels every download.
  void stop();
  NSOperationQueue& queue() { return queue_; }

  // DownloadOperationDelegate.
  void downloadOperationSuccess(DownloadOperation& operation) override;
  void downloadOperationFail(DownloadOperation& operation) override;
  void downloadOperationDownloadProgress(float progress, DownloadOperation& operation) override;

 private:
  void finished(DownloadOperation& operation, std::int32_t status);
  void localNotification(const std::string& body);
  void endBackgroundTask(const DownloadOperation* operation);

  NSOperationQueue queue_;
  std::vector<std::shared_ptr<File>> favoritesList_;
  std::shared_ptr<FavoritesListViewController> favoritesListViewController_;
  // The background task of each queued download.
  std::map<const DownloadOperation*, std::uint64_t> backgroundTasks_;
  // The manager's own notification still scheduled, so a new one replaces only it.
  std::optional<UILocalNotification> notification_;
};

}  // namespace lumra
