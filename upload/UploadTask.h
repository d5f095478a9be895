#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class UIImage;

// Where an upload task stands. The first three are stored in the task table; the others live
// only in memory while the manager runs the task.
enum UploadStatus : std::int32_t {
  UploadStatusWaiting = 0,
  UploadStatusSucceeded = 1,
  UploadStatusFailed = 2,
  UploadStatusUploading = 9,
  UploadStatusPreparing = 10,
  UploadStatusCancelled = 99,
};

// One queued upload: which local file goes to which server folder, its state, the follow-up
// task to run after success, and the pictures the upload list shows for it.
//
// The manager fills a task on the adding thread before it is queued; from then on the upload
// operation's thread reads it while the main thread changes its status, so status is atomic and
// the lazily made values are made under a lock.
class UploadTask {
 public:
  UploadTask() = default;
  UploadTask(const UploadTask&) = delete;
  UploadTask& operator=(const UploadTask&) = delete;

  // Whether name can be the task's file name: one path component, not "." or "..", no NUL.
  static bool isSafeFileName(const std::string& name);

  // Documents/userdata/<userID>/upload_tmp/<uploadId>/<fileName>, made on first read (the folder
  // is created then) and kept; nothing when signed out or fileName is no single safe component.
  std::optional<std::string> filePath();
  // Forgets the path so that the next read makes it again (after fileName changed).
  void setFilePath(std::optional<std::string> path);
  // The folder of filePath: Documents/userdata/<userID>/upload_tmp/<uploadId>.
  std::optional<std::string> workFolder() const;
  // The size of the file at filePath, read when 0 is stored; 0 when it cannot be read.
  std::uint64_t fileLength();
  void setFileLength(std::uint64_t length);

  // What the work copy held when it was handed over: its size (0 when not known) and SHA-1
  // (empty until the first upload read it); a copy that no longer holds it is not uploaded.
  struct HandedOver {
    std::uint64_t length = 0;
    std::string sha1;
  };
  HandedOver handedOver() const;
  void setHandedOver(HandedOver copy);

  // The row of fileExt for the lower-cased extension of fileName, "other" when it has none.
  const Value& fileExtRow() const;
  // The icon of that row ("<icon>.png"), and its reader kind.
  std::shared_ptr<UIImage> icon();
  std::string fileType() const;
  // The icon with the status badge at its lower-left corner, each made once.
  std::shared_ptr<UIImage> runIcon();
  std::shared_ptr<UIImage> failIcon();
  std::shared_ptr<UIImage> waitingIcon();
  std::shared_ptr<UIImage> successIcon();

  std::atomic<std::uint64_t> uploadId{0};
  std::string fileName;
  std::atomic<std::uint64_t> dirId{0};
  Date time;
  std::atomic<std::int32_t> status{UploadStatusWaiting};
  // The extension table "FileExt", set by the task table.
  std::shared_ptr<const Value> fileExt;
  // The follow-up instruction (clear-dir JSON) run after success.
  std::string task;
  std::optional<NSURL> assetsLibraryURL;
  std::int32_t retryTime = 3;

 private:
  std::shared_ptr<UIImage> badged(std::shared_ptr<UIImage>& slot, const char* badge);

  mutable std::mutex mutex_;
  std::optional<std::string> filePath_;
  std::uint64_t fileLength_ = 0;
  HandedOver handedOver_;
  std::shared_ptr<UIImage> icon_;
  std::shared_ptr<UIImage> runIcon_;
  std::shared_ptr<UIImage> failIcon_;
  std::shared_ptr<UIImage> waitingIcon_;
  std::shared_ptr<UIImage> successIcon_;
};

}  // namespace lumra
