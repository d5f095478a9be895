/*
 * Implements the per-task values that are made lazily or read across threads: the work path and
 * size of the task's local file, the handed-over record, and the list icons picked from the
 * extension table. Every cached value sits behind mutex_. A method that calls another locking
 * method makes that call before taking the lock itself, because the mutex is not recursive.
 */
#include "upload/UploadTask.h"

#include <algorithm>

#include "core/File.h"
#include "core/Static.h"
#include "core/UserData.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSString.h"
#include "platform/UIKit/UIImage.h"

namespace lumra {
namespace {

constexpr const char* kUploadTaskOtherRow = "other";

}  // namespace

// Rejects empty names, "." and "..", and anything with a slash or NUL, so names such as "a/b" or
// "../x" can never reach outside the task's own folder.
bool UploadTask::isSafeFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::optional<std::string> UploadTask::workFolder() const {
  std::optional<std::string> folder = UserData::folderPath();
  if (!folder) return std::nullopt;
  return *folder + "/upload_tmp/" + std::to_string(uploadId.load());
}

std::optional<std::string> UploadTask::filePath() {
  std::lock_guard lock(mutex_);
  if (filePath_) return filePath_;
  std::optional<std::string> relative = UserData::relativeFolder();
  if (!relative || !isSafeFileName(fileName)) return std::nullopt;
  std::string folder = *relative + "/upload_tmp/" + std::to_string(uploadId.load());
  // The folder is created before the path is cached; if creation fails nothing is cached, and the
  // next call tries again.
  if (!Static::createDirectory(folder)) return std::nullopt;
  filePath_ = Static::documentsPath() + "/" + folder + "/" + fileName;
  return filePath_;
}

void UploadTask::setFilePath(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  filePath_ = std::move(path);
}

std::uint64_t UploadTask::fileLength() {
  {
    std::lock_guard lock(mutex_);
    if (fileLength_ != 0) return fileLength_;
  }
  std::optional<std::string> path = filePath();
  if (!path) return 0;
  std::optional<Value::Dictionary> attributes =
      NSFileManager::defaultManager().attributesOfItemAtPath(*path);
  const Value* size = attributes ? attributes->find(NSFileSize) : nullptr;
  std::lock_guard lock(mutex_);
  // When the size cannot be read, fileLength_ keeps 0, so the next call reads the file again.
  if (size) fileLength_ = size->uint64Value();
  return fileLength_;
}

void UploadTask::setFileLength(std::uint64_t length) {
  std::lock_guard lock(mutex_);
  fileLength_ = length;
}

UploadTask::HandedOver UploadTask::handedOver() const {
  std::lock_guard lock(mutex_);
  return handedOver_;
}

void UploadTask::setHandedOver(HandedOver copy) {
  std::lock_guard lock(mutex_);
  handedOver_ = std::move(copy);
}

const Value& UploadTask::fileExtRow() const {
  if (!fileExt) return Value::null();
  // "Report.PDF" looks up the row "pdf"; a name with no dot, or whose row is not a dictionary,
  // falls back to the "other" row.
  if (auto dot = fileName.rfind('.'); dot != std::string::npos) {
    const Value& row = (*fileExt)[ASCIILowercase(fileName.substr(dot + 1))];
    if (row.isDictionary()) return row;
  }
  return (*fileExt)[kUploadTaskOtherRow];
}

std::shared_ptr<UIImage> UploadTask::icon() {
  std::lock_guard lock(mutex_);
  if (!icon_) icon_ = UIImage::imageNamed(fileExtRow()["icon"].stringValue() + ".png");
  return icon_;
}

std::string UploadTask::fileType() const { return fileExtRow()["reader"].stringValue(); }

std::shared_ptr<UIImage> UploadTask::badged(std::shared_ptr<UIImage>& slot, const char* badge) {
  // icon() locks mutex_ itself, so it must run before the lock here is taken.
  std::shared_ptr<UIImage> base = icon();
  std::lock_guard lock(mutex_);
  if (!slot) slot = File::imageWithBadge(base, badge);
  return slot;
}

std::shared_ptr<UIImage> UploadTask::runIcon() { return badged(runIcon_, "syncing.png"); }
std::shared_ptr<UIImage> UploadTask::failIcon() { return badged(failIcon_, "outofdate.png"); }
std::shared_ptr<UIImage> UploadTask::waitingIcon() {
  return badged(waitingIcon_, "uploadWaiting.png");
}
std::shared_ptr<UIImage> UploadTask::successIcon() { return badged(successIcon_, "synced.png"); }

}  // namespace lumra
