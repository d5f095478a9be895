#include "upload/UploadManager.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "core/AppDelegate.h"
#include "core/LumraEngine.h"
#include "core/Static.h"
#include "core/UserData.h"
#include "foundation/ASIHTTPRequest.h"
#include "foundation/ASIHTTPRequestErrorDomain.h"
#include "foundation/SBJsonParser.h"
#include "foundation/URLParser.h"
#include "logging/DDLog.h"
#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/ClockCondition.h"
#include "platform/Foundation/NSDateFormatter.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImageCoding.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UILocalNotification.h"
#include "upload/HandOffFailedAlert.h"
#include "upload/UploadTaskDB.h"

namespace lumra {
namespace {

constexpr const char* kUploadFailedNotice = "哎呀，有%d个文件上传失败，再试一下吧！";
constexpr const char* kUploadSucceededNotice = "上传成功！下拉刷新文件列表后才能看到他们哦！";
constexpr const char* kUploadNoticeSound = "alarmsound.caf";
// What a damaged user database cost, told once it was made anew.
constexpr const char* kDatabaseDamagedTitle = "本地数据已损坏";
constexpr const char* kUploadsRestoredNotice = "个未完成的上传已找回，将上传到根目录";
constexpr const char* kUploadsLostNotice = "其余上传任务无法恢复";
constexpr const char* kFavoritesLostNotice = "收藏列表无法恢复";
constexpr const char* kWifiHistoryLostNotice = "Wi-Fi传输记录无法恢复";
// A work copy found damaged before it was sent.
constexpr const char* kUploadFailedTitle = "上传失败";
constexpr const char* kWorkCopyDamagedNotice = "”的本地副本已损坏，无法上传";
constexpr const char* kFavoritesPartlyLostNotice = "部分收藏无法恢复";
constexpr const char* kWifiHistoryPartlyLostNotice = "部分Wi-Fi传输记录无法恢复";

std::mutex& uploadManagerSharedMutex() {
  static std::mutex mutex;
  return mutex;
}

// Never destroyed: an upload may still run on its queue while the process exits.
std::shared_ptr<UploadManager>& uploadManagerSharedSlot() {
  static NoDestructor<std::shared_ptr<UploadManager>> slot;
  return *slot;
}

// An extension safe to end a file name with: letters and digits only.
bool uploadManagerSafeExtension(const std::string& ext) {
  return !ext.empty() && ext.size() <= 10 &&
         std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalnum(c); });
}

// The resolved path of a regular file inside the inbox or the tmp folder, where files handed
// over from outside arrive; nothing for any other file, so that a hand-off never takes away
// (moves) a file of the app's own.
std::optional<std::string> uploadManagerHandedOverFile(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return std::nullopt;
  std::string file = resolved;
  bool isDirectory = true;
  if (!NSFileManager::defaultManager().fileExistsAtPathIsDirectory(file, &isDirectory) ||
      isDirectory) {
    return std::nullopt;
  }
  for (const std::string& folder : {Static::documentsPath() + "/Inbox", NSTemporaryDirectory()}) {
    char resolvedFolder[PATH_MAX];
    if (realpath(folder.c_str(), resolvedFolder) && file != resolvedFolder &&
        PathStaysInside(resolvedFolder, file)) {
      return file;
    }
  }
  return std::nullopt;
}

// Gives a photo-library task the asset's own file name, on its row first; whether the task took
// it (a name not safe to keep leaves the one it has).
bool uploadManagerTakeAssetName(UploadTask& task, const std::string& own, UploadTaskDB& db) {
  if (own == task.fileName) return false;
  if (!UploadTask::isSafeFileName(own) || !db.updateFileName(own, task.uploadId)) return false;
  task.fileName = own;
  task.setFilePath(std::nullopt);
  return true;
}

// The extension a picked photo's stand-in name ends with: the one its library address names,
// else .JPG.
std::string uploadManagerPickExtension(const Value::Dictionary& info) {
  const Value* referenceURL = info.find(UIImagePickerControllerReferenceURL);
  if (!referenceURL) return ".JPG";
  std::optional<std::string> ext = URLParser(referenceURL->stringValue()).valueForVariable("ext");
  return ext && uploadManagerSafeExtension(*ext) ? "." + *ext : ".JPG";
}

// The photo-library address of a pick whose asset is copied later (not a camera photo).
std::optional<NSURL> uploadManagerLibraryPickURL(const Value::Dictionary& info) {
  const Value* type = info.find(UIImagePickerControllerMediaType);
  const Value* original = info.find(UIImagePickerControllerOriginalImage);
  const Value* referenceURL = info.find(UIImagePickerControllerReferenceURL);
  if (!type || type->stringValue() != kUploadMediaTypeImage || (original && original->data()) ||
      !referenceURL) {
    return std::nullopt;
  }
  return NSURL::URLWithString(referenceURL->stringValue());
}

// Waits for the photo library's answer about a pick's asset: the task takes the asset's own name
// and its length. Whether the library answered in time. The library answers on the main thread;
// one that never answers leaves the row waiting for the next start rather than this thread stuck.
bool uploadManagerAwaitAsset(UploadTask& task, UploadTaskDB& db) {
  struct Answer {
    ClockCondition condition;
    bool answered = false;
    std::shared_ptr<ALAsset> asset;
  };
  auto answer = std::make_shared<Answer>();
  auto done = [answer](std::shared_ptr<ALAsset> asset) {
    std::lock_guard lock(answer->condition.mutex());
    answer->asset = std::move(asset);
    answer->answered = true;
    answer->condition.notifyAll();
  };
  ALAssetsLibrary().assetForURL(*task.assetsLibraryURL, done,
                                [done](const Error&) { done(nullptr); });
  TimeInterval deadline = Clock::shared().uptime() +
                          static_cast<TimeInterval>(Settings::intValue(kUploadAssetWaitSetting));
  std::unique_lock lock(answer->condition.mutex());
  if (!answer->condition.waitUntil(lock, deadline, [&] { return answer->answered; })) return false;
  if (answer->asset) {
    std::shared_ptr<ALAssetRepresentation> representation = answer->asset->defaultRepresentation();
    uploadManagerTakeAssetName(task, representation->filename(), db);
    task.setFileLength(representation->size());
  }
  return true;
}

std::string uploadManagerPathOfURL(const Value& value) {
  std::string text = value.stringValue();
  std::optional<NSURL> url = NSURL::URLWithString(text);
  if (url && url->isFileURL()) return url->path().value_or("");
  return text;
}

}  // namespace

UploadManager::UploadManager() {
  queue_.setMaxConcurrentOperationCount(1);
  random = [] {
    static thread_local std::mt19937 engine{std::random_device{}()};
    return static_cast<std::uint32_t>(engine());
  };
}

UploadManager::~UploadManager() {
  queue_.cancelAllOperations();
  queue_.waitUntilAllOperationsAreFinished();
}

std::shared_ptr<UploadManager> UploadManager::shared() {
  std::lock_guard lock(uploadManagerSharedMutex());
  if (!uploadManagerSharedSlot()) uploadManagerSharedSlot() = std::make_shared<UploadManager>();
  return uploadManagerSharedSlot();
}

void UploadManager::resetSharedForTesting() {
  std::shared_ptr<UploadManager> old;
  {
    std::lock_guard lock(uploadManagerSharedMutex());
    old.swap(uploadManagerSharedSlot());
  }
}

std::vector<std::shared_ptr<UploadTask>> UploadManager::uploadList() const { return uploadList_; }

bool UploadManager::isIdle() const { return queue_.operationCount() == 0 && adding_ == 0; }

std::string UploadManager::generatedName(const std::string& extension) {
  NSDateFormatter formatter;
  formatter.setDateFormat("yyMMddHHmmss");
  char number[8];
  std::snprintf(number, sizeof number, "%3d", static_cast<int>(random() % 1000));
  return formatter.stringFromDate(Date::now()) + number + extension;
}

// ---- Adding ----

bool UploadManager::addTask(const Value::Dictionary& info, std::uint64_t dirId,
                            const std::string& taskText) {
  ++adding_;
  holdBackgroundTask();
  const Value* typeValue = info.find(UIImagePickerControllerMediaType);
  std::string type = typeValue ? typeValue->stringValue() : "";
  const Value* mediaURL = info.find(UIImagePickerControllerMediaURL);
  const Value* referenceURL = info.find(UIImagePickerControllerReferenceURL);
  const Value* original = info.find(UIImagePickerControllerOriginalImage);

  std::shared_ptr<UploadTask> task;
  bool produced = false;
  bool recorded = false;
  std::optional<std::string> claimed;
  auto insert = [&](const std::string& name, UploadTaskDB& db) {
    std::uint64_t id = db.insertUploadTask(name, dirId, taskText);
    task = id ? db.taskById(id) : nullptr;
    return task != nullptr;
  };
  {
    UploadTaskDB db;
    NSFileManager& files = NSFileManager::defaultManager();
    if (type == kUploadMediaTypeImage) {
      if (original && original->data()) {
        if (insert(generatedName(uploadManagerPickExtension(info)), db)) {
          auto image = UIImageContents::imageWithData(*original->data());
          std::optional<Data> jpeg = image ? UIImageJPEGRepresentation(*image, 1.0) : std::nullopt;
          std::optional<std::string> path = task->filePath();
          produced = jpeg && path && DataWriteToFile(*jpeg, *path, true);
        }
      } else if (referenceURL) {
        task = insertLibraryPick(info, dirId, taskText, db);
        recorded = task && task->assetsLibraryURL && uploadManagerAwaitAsset(*task, db);
      }
    } else if (type == kUploadMediaTypeMovie || type == kUploadMediaTypeExternalApp ||
               type == kUploadMediaTypeWIFITransfer) {
      std::string source = mediaURL ? uploadManagerPathOfURL(*mediaURL) : "";
      bool move = type != kUploadMediaTypeWIFITransfer;
      std::optional<std::string> handedOver =
          move ? uploadManagerHandedOverFile(source) : std::optional<std::string>(source);
      // One file handed over twice at once (an inbox file taken again at activation while its
      // first hand-off is added) makes one task: the later one finds it claimed, or gone.
      if (move && handedOver && !claimHandOff(*handedOver)) handedOver.reset();
      claimed = move ? handedOver : std::nullopt;
      bool readable = handedOver && files.fileExistsAtPath(*handedOver);
      std::string name;
      if (type == kUploadMediaTypeMovie) {
        std::optional<std::string> ext = URLParser(source).valueForVariable("ext");
        name = generatedName(ext && uploadManagerSafeExtension(*ext) ? "." + *ext : ".MOV");
      } else {
        name = LastPathComponent(source);
        if (!UploadTask::isSafeFileName(name)) name = generatedName("");
      }
      if (readable && insert(name, db)) {
        std::optional<std::string> path = task->filePath();
        produced = path && (move ? files.moveItemAtPath(*handedOver, *path)
                                 : files.copyItemAtPath(*handedOver, *path));
      }
      if (readable && !produced && type == kUploadMediaTypeExternalApp) {
        // The file stays in the inbox and is taken again at the next activation: a row
        // without it would only fail. The user hears why nothing was added.
        if (task) db.deleteTask(task->uploadId);
        task.reset();
        HandOffFailedAlert::showFor(*handedOver);
      }
    }
    // Its size as handed over: an upload never sends a work copy cut or grown since.
    if (task && produced) {
      UploadTask::HandedOver copy{task->fileLength(), ""};
      if (copy.length != 0 && db.updateHandedOver(copy, task->uploadId)) {
        task->setHandedOver(std::move(copy));
      }
    }
  }
  if (claimed) releaseHandOff(*claimed);
  if (task && ((produced && !recorded && task->filePath() &&
                NSFileManager::defaultManager().fileExistsAtPath(*task->filePath())) ||
               (!produced && recorded && task->assetsLibraryURL))) {
    listAndQueue(task);
  }
  --adding_;
  return true;
}

void UploadManager::addLibraryPicks(const std::vector<Value::Dictionary>& infos,
                                    const std::function<void(std::size_t)>& added) {
  ++adding_;
  holdBackgroundTask();
  auto dirIdOf = [](const Value::Dictionary& info) { return info["dirID"].uint64Value(); };
  auto taskOf = [](const Value::Dictionary& info) { return info["task"].stringValue(); };
  // Every pick's row, with its asset, is written before the library is asked about any of them:
  // a kill while it answers for one pick leaves the later ones stored, and the next start
  // finishes them. One transaction, so that a kill while writing leaves all or none.
  std::vector<std::shared_ptr<UploadTask>> tasks(infos.size());
  {
    UploadTaskDB db;
    const bool together = db.beginTransaction();
    for (std::size_t i = 0; i < infos.size(); ++i) {
      if (uploadManagerLibraryPickURL(infos[i]))
        tasks[i] = insertLibraryPick(infos[i], dirIdOf(infos[i]), taskOf(infos[i]), db);
    }
    if (together && !db.commit()) {
      db.rollback();
      std::fill(tasks.begin(), tasks.end(), nullptr);
    }
  }
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (const std::shared_ptr<UploadTask>& task = tasks[i]) {
      bool answered = false;
      {
        UploadTaskDB db;
        answered = uploadManagerAwaitAsset(*task, db);
      }
      if (answered) listAndQueue(task);
    } else {
      // Not a pick this can write ahead (or the writing failed): added on its own, as before.
      addTask(infos[i], dirIdOf(infos[i]), taskOf(infos[i]));
    }
    if (added) added(i + 1);
  }
  --adding_;
}

std::shared_ptr<UploadTask> UploadManager::insertLibraryPick(const Value::Dictionary& info,
                                                             std::uint64_t dirId,
                                                             const std::string& taskText,
                                                             UploadTaskDB& db) {
  // The row holds its asset from the start: a row killed before it has its own name takes it
  // from the asset at the next start.
  const std::optional<NSURL> url = uploadManagerLibraryPickURL(info);
  std::uint64_t id =
      db.insertUploadTask(generatedName(uploadManagerPickExtension(info)), dirId, taskText, url);
  std::shared_ptr<UploadTask> task = id ? db.taskById(id) : nullptr;
  if (task) task->assetsLibraryURL = url;
  return task;
}

void UploadManager::listAndQueue(const std::shared_ptr<UploadTask>& task) {
  auto self = shared_from_this();
  performOnMainThread([self, task] { self->uploadList_.push_back(task); }, true);
  pushUploadTask(task);
  reloadScreen();
}

bool UploadManager::claimHandOff(const std::string& path) {
  std::lock_guard lock(handOffMutex_);
  return handingOver_.insert(path).second;
}

void UploadManager::releaseHandOff(const std::string& path) {
  std::lock_guard lock(handOffMutex_);
  handingOver_.erase(path);
}

void UploadManager::addTaskInBackground(const Value::Dictionary& info, std::uint64_t dirId,
                                        const std::string& task) {
  ++adding_;
  auto self = shared_from_this();
  NSThread::detachNewThread([self, info, dirId, task] {
    self->addTask(info, dirId, task);
    --self->adding_;
  });
}

// ---- Queueing ----

void UploadManager::pushUploadTask(const std::shared_ptr<UploadTask>& task) {
  holdBackgroundTask();
  if (task->fileLength() == 0 && task->assetsLibraryURL) {
    auto self = shared_from_this();
    ALAssetsLibrary().assetForURL(
        *task->assetsLibraryURL,
        [self, task](std::shared_ptr<ALAsset> asset) {
          if (!asset) return;
          std::shared_ptr<ALAssetRepresentation> representation = asset->defaultRepresentation();
          // Not copied yet: a row whose adding ended before it had the asset's own name (the
          // app was killed) takes it now, so that the photo never goes up under a stand-in.
          UploadTaskDB db;
          if (uploadManagerTakeAssetName(*task, representation->filename(), db))
            self->reloadScreen();
          task->setFileLength(representation->size());
          self->queueOperation(task);
        },
        [](const Error&) {});
    return;
  }
  queueOperation(task);
}

void UploadManager::queueOperation(const std::shared_ptr<UploadTask>& task) {
  std::shared_ptr<UploadOperation> operation;
  std::string token = LumraEngine::accountInfoOfKey("accessToken").value_or(Value()).stringValue();
  if (task->fileLength() < UploadSizeThreshold) {
    auto simple = std::make_shared<SimpleUpload>();
    simple->setDelegate(std::static_pointer_cast<SimpleUploadDelegate>(shared_from_this()));
    operation = simple;
  } else {
    auto complex = std::make_shared<ComplexUpload>();
    complex->setDelegate(std::static_pointer_cast<ComplexUploadDelegate>(shared_from_this()));
    operation = complex;
  }
  operation->dirID = task->dirId;
  operation->token = token;
  operation->uploadID = task->uploadId;
  operation->uploadTask = task;
  queue_.addOperation(operation);
}

std::shared_ptr<UploadOperation> UploadManager::operationOf(
    const std::shared_ptr<UploadTask>& task) {
  for (const auto& operation : queue_.operations()) {
    auto upload = std::dynamic_pointer_cast<UploadOperation>(operation);
    if (upload && upload->uploadTask == task) return upload;
  }
  return nullptr;
}

void UploadManager::start() {
  std::vector<std::shared_ptr<UploadTask>> tasks;
  std::optional<UserData::Remade> remade;
  int restored = 0;
  // Whether every id handed out is a task again once the work copies are taken back: then no
  // task is missing (an id may also be that of a task finished before the damage, which cannot be
  // told from a lost one).
  bool everyTaskFound = false;
  {
    UploadTaskDB db;
    if (db.isOpen()) remade = UserData::remadeDatabase();
    if (remade) {
      const std::optional<std::uint64_t> handedOut = db.lastHandedOutId();
      const int now = restoreTasksFromWorkCopies(db);
      if (now > 0) UserData::addRestoredUploads(now);
      restored = remade->restoredUploads + now;
      everyTaskFound = handedOut && db.holdsEveryIdUpTo(*handedOut);
    }
    db.updateStatusToRun();
    tasks = db.uploadList();
  }
  uploadList_ = tasks;
  for (const auto& task : tasks) {
    if (task->status == UploadStatusWaiting) pushUploadTask(task);
  }
  reloadScreen();
  if (!remade) return;
  std::vector<std::string> lines;
  if (restored > 0) {
    lines.push_back(std::to_string(restored) + kUploadsRestoredNotice);
  }
  auto listed = [](const std::vector<std::string>& tables, const char* table) {
    return std::find(tables.begin(), tables.end(), table) != tables.end();
  };
  const std::vector<std::string>& lost = remade->lostTables;
  const std::vector<std::string>& partly = remade->partlyLostTables;
  // The uploads found again by their work copies are told above; the rest were lost or not.
  if ((listed(lost, UserData::kUploadTable) || listed(partly, UserData::kUploadTable)) &&
      !everyTaskFound) {
    lines.push_back(kUploadsLostNotice);
  }
  if (listed(lost, UserData::kFavoritesTable)) lines.push_back(kFavoritesLostNotice);
  if (listed(partly, UserData::kFavoritesTable)) lines.push_back(kFavoritesPartlyLostNotice);
  if (listed(lost, UserData::kWifiHistoryTable)) lines.push_back(kWifiHistoryLostNotice);
  if (listed(partly, UserData::kWifiHistoryTable)) lines.push_back(kWifiHistoryPartlyLostNotice);
  if (lines.empty()) {
    UserData::clearRemadeDatabase();
    return;
  }
  std::string message;
  for (const std::string& line : lines) message += (message.empty() ? "" : "\n") + line;
  // Kept until the user has pressed its button: a kill, or the app clearing its alerts, before
  // then tells it at the next launch.
  Static::alertTitleUntilPressed(kDatabaseDamagedTitle, message,
                                 [] { UserData::clearRemadeDatabase(); });
}

int UploadManager::restoreTasksFromWorkCopies(UploadTaskDB& db) {
  std::optional<std::string> folder = UserData::folderPath();
  if (!folder) return 0;
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::uint64_t> ids;
  for (const auto& entry : fs::directory_iterator(*folder + "/upload_tmp", ec)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory(ec) || entry.is_symlink(ec) || name.empty() || name.size() > 19 ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    ids.push_back(std::stoull(name));
  }
  std::sort(ids.begin(), ids.end());
  // The root's listing is refreshed once each is up, as the lost instruction did for its folder.
  const std::string task = Static::taskOfClearDirsCache({"0"});
  int restored = 0;
  for (std::uint64_t id : ids) {
    if (db.taskById(id)) continue;
    std::vector<std::string> files;
    for (const auto& entry :
         fs::directory_iterator(*folder + "/upload_tmp/" + std::to_string(id), ec)) {
      if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) {
        files.push_back(entry.path().filename().string());
      }
    }
    if (files.size() != 1 || !UploadTask::isSafeFileName(files.front())) continue;
    if (db.insertUploadTaskWithId(id, files.front(), 0, task)) ++restored;
  }
  return restored;
}

void UploadManager::stop() { queue_.cancelAllOperations(); }

void UploadManager::refreshTask() {
  std::vector<std::shared_ptr<UploadTask>> dropped;
  NSFileManager& files = NSFileManager::defaultManager();
  for (const auto& task : uploadList_) {
    if (task->status == UploadStatusFailed) {
      std::optional<std::string> path = task->filePath();
      if ((path && files.fileExistsAtPath(*path)) || task->assetsLibraryURL) {
        task->status = UploadStatusWaiting;
        pushUploadTask(task);
      } else {
        dropped.push_back(task);
      }
    } else if (task->status == UploadStatusSucceeded) {
      dropped.push_back(task);
    }
  }
  UploadTaskDB db;
  for (const auto& task : dropped) {
    // A row that cannot be deleted keeps its task and files, so that the next start still
    // finds the source of a row it will queue.
    if (!db.deleteTask(task->uploadId)) continue;
    std::erase(uploadList_, task);
    removeTaskFiles(*task);
  }
  db.updateStatusToRun();
  reloadScreen();
}

void UploadManager::retry() {
  if (!canRetry_) {
    canRetry_ = true;
    return;
  }
  if (hasFailure()) {
    refreshTask();
    canRetry_ = false;
  } else {
    canRetry_ = true;
  }
}

void UploadManager::cancel(const std::shared_ptr<UploadTask>& task) {
  std::shared_ptr<UploadOperation> operation = operationOf(task);
  std::int32_t status = task->status;
  if (!operation || (status != UploadStatusWaiting && status != UploadStatusUploading &&
                     status != UploadStatusPreparing)) {
    return;
  }
  task->status = UploadStatusCancelled;
  if (auto complex = std::dynamic_pointer_cast<ComplexUpload>(operation)) {
    complex->cancelAndClean();
  } else {
    operation->cancel();
  }
}

void UploadManager::cancelAllTasks() {
  for (const auto& operation : queue_.operations()) {
    auto upload = std::dynamic_pointer_cast<UploadOperation>(operation);
    if (!upload) continue;
    if (upload->uploadTask) upload->uploadTask->status = UploadStatusCancelled;
    if (auto complex = std::dynamic_pointer_cast<ComplexUpload>(upload)) {
      complex->setDelegate({});
      complex->cancelAndClean();
    } else if (auto simple = std::dynamic_pointer_cast<SimpleUpload>(upload)) {
      simple->setDelegate({});
      simple->cancel();
    }
  }
  std::vector<std::uint64_t> ids;
  for (const auto& task : uploadList_) {
    removeTaskFiles(*task);
    ids.push_back(task->uploadId);
  }
  UploadTaskDB db;
  db.deleteTasks(ids);
  uploadList_ = db.uploadList();
  reloadScreen();
}

void UploadManager::removeFailTask(const std::shared_ptr<UploadTask>& task) {
  if (task->status != UploadStatusFailed) return;
  removeTask(task);
}

void UploadManager::removeTask(const std::shared_ptr<UploadTask>& task) {
  removeTaskFiles(*task);
  UploadTaskDB().deleteTask(task->uploadId);
  std::erase(uploadList_, task);
  reloadScreen();
}

void UploadManager::removeTaskFiles(const UploadTask& task) {
  NSFileManager& files = NSFileManager::defaultManager();
  if (std::optional<std::string> folder = task.workFolder()) files.removeItemAtPath(*folder);
  if (std::optional<std::string> session = ComplexUpload::sessionFilePath(task.uploadId)) {
    files.removeItemAtPath(*session);
  }
}

bool UploadManager::hasFailure() const {
  return std::any_of(uploadList_.begin(), uploadList_.end(),
                     [](const auto& task) { return task->status == UploadStatusFailed; });
}

std::string UploadManager::uploadStatus() const {
  long failures = std::count_if(uploadList_.begin(), uploadList_.end(), [](const auto& task) {
    return task->status == UploadStatusFailed;
  });
  if (failures == 0) return kUploadSucceededNotice;
  char text[256];
  std::snprintf(text, sizeof text, kUploadFailedNotice, static_cast<int>(failures));
  return text;
}

void UploadManager::doAdditionTask(const std::string& task, const Value::Dictionary&) {
  holdBackgroundTask();
  std::optional<Value> instruction = SBJsonParser().objectWithString(task);
  if (!instruction || (*instruction)["task_name"].stringValue() != "clear_dir") return;
  if (const Value::Array* dirs = (*instruction)["dir_id"].array()) {
    for (const Value& dir : *dirs) Static::clearDirCache(dir.stringValue());
  }
}

// ---- Callbacks ----

bool UploadManager::storeStatus(std::int32_t status, std::uint64_t uploadId) {
  UploadTaskDB db;
  if (db.updateStatus(status, uploadId)) return true;
  // The row keeps its last status, which the next start acts on.
  DDLogError("upload %llu: status %d not stored: %s", static_cast<unsigned long long>(uploadId),
             status, db.lastErrorMessage().c_str());
  return false;
}

void UploadManager::setStatus(UploadOperation& upload, std::int32_t status) {
  if (upload.uploadTask) upload.uploadTask->status = status;
  reloadScreen();
}

void UploadManager::progress(UploadOperation& upload, float value) {
  if (auto screen = uploadTaskListViewController.lock()) {
    screen->updateProgress(Value::Dictionary{{"uploadId", Value(upload.uploadID)},
                                             {"step", Value(static_cast<double>(value) * 100)}});
  }
}

void UploadManager::failed(UploadOperation& upload) {
  std::shared_ptr<ASIHTTPRequest> request = upload.request();
  std::shared_ptr<const Error> requestError = request ? request->error() : nullptr;
  if (requestError && requestError->domain == ASIHTTPRequestErrorDomain &&
      requestError->code == ASIRequestCancelledErrorType) {
    return;
  }
  if (upload.error().code == 702) {
    AppDelegate& app = AppDelegate::sharedAppDelegate();
    if (app.globalEngine) app.globalEngine->logIn();
  }
  if (upload.error().code == UploadErrorWorkCopyChanged) {
    Static::alertTitle(kUploadFailedTitle,
                       "“" + (upload.uploadTask ? upload.uploadTask->fileName : std::string()) +
                           kWorkCopyDamagedNotice);
  }
  storeStatus(UploadStatusFailed, upload.uploadID);
  setStatus(upload, UploadStatusFailed);
  endOfQueueCheck(&upload);
}

void UploadManager::finished(UploadOperation& upload) {
  std::shared_ptr<UploadTask> task = upload.uploadTask;
  Value::Dictionary info{{"filename", Value(task ? task->fileName : "")},
                         {"uid", LumraEngine::accountInfoOfKey("userID").value_or(Value())},
                         {"fid", upload.receivedInfo()["fid"]}};
  if (task) doAdditionTask(task->task, info);
  // The row is written before the work copy goes. When it cannot be (a full disk), the row
  // still waits with its copy, and the next start sends the file again, which the service,
  // already holding it, answers at once; without the copy that task would show as failed.
  if (storeStatus(UploadStatusSucceeded, upload.uploadID) && task) removeTaskFiles(*task);
  setStatus(upload, UploadStatusSucceeded);
  endOfQueueCheck(&upload);
}

void UploadManager::canceled(UploadOperation& upload) {
  std::shared_ptr<UploadTask> task = upload.uploadTask;
  if (!task || task->status != UploadStatusCancelled) return;
  removeTask(task);
  releaseBackgroundTaskWhenIdle(&upload);
}

void UploadManager::endOfQueueCheck(const UploadOperation* reporting) {
  std::size_t others = 0;
  for (const auto& operation : queue_.operations()) {
    if (operation.get() != reporting && !operation->isFinished()) ++others;
  }
  if (others == 0 && adding_ == 0 && !AppDelegate::sharedAppDelegate().isActive) {
    UILocalNotification notification;
    notification.fireDate = Date::now();
    notification.repeatInterval = 0;
    notification.soundName = kUploadNoticeSound;
    notification.alertBody = uploadStatus();
    UIApplication::sharedApplication().scheduleLocalNotification(notification);
  }
  releaseBackgroundTaskWhenIdle(reporting);
}

void UploadManager::reloadScreen() {
  std::weak_ptr<UploadListScreen> screen = uploadTaskListViewController;
  performOnMainThread(
      [screen] {
        if (auto target = screen.lock()) target->reload();
      },
      true);
}

void UploadManager::holdBackgroundTask() {
  std::lock_guard lock(backgroundMutex_);
  if (backgroundTask_ != UIBackgroundTaskInvalid) return;
  if (!UIDevice::currentDevice().isMultitaskingSupported()) return;
  std::weak_ptr<UploadManager> weak = weak_from_this();
  auto begin = [this, weak] {
    backgroundTask_ =
        UIApplication::sharedApplication().beginBackgroundTaskWithExpirationHandler([weak] {
          performOnMainThread(
              [weak] {
                auto self = weak.lock();
                if (!self) return;
                std::lock_guard lock(self->backgroundMutex_);
                if (self->backgroundTask_ == UIBackgroundTaskInvalid) return;
                UIApplication::sharedApplication().endBackgroundTask(self->backgroundTask_);
                self->backgroundTask_ = UIBackgroundTaskInvalid;
              },
              false);
        });
  };
  begin();
}

void UploadManager::releaseBackgroundTaskWhenIdle(const UploadOperation* reporting) {
  std::size_t others = 0;
  for (const auto& operation : queue_.operations()) {
    if (operation.get() != reporting && !operation->isFinished()) ++others;
  }
  if (others != 0 || adding_ != 0) return;
  std::lock_guard lock(backgroundMutex_);
  if (backgroundTask_ == UIBackgroundTaskInvalid) return;
  UIApplication::sharedApplication().endBackgroundTask(backgroundTask_);
  backgroundTask_ = UIBackgroundTaskInvalid;
}

void UploadManager::simpleUploadReady(SimpleUpload& upload) {
  setStatus(upload, UploadStatusPreparing);
}
void UploadManager::simpleUploadDidStarted(SimpleUpload& upload) {
  setStatus(upload, UploadStatusUploading);
}
void UploadManager::simpleUploadDidFailed(SimpleUpload& upload) { failed(upload); }
void UploadManager::simpleUploadDidFinished(SimpleUpload& upload) { finished(upload); }
void UploadManager::simpleUploadProgress(float value, SimpleUpload& upload) {
  progress(upload, value);
}
void UploadManager::simpleUploadDidCanceled(SimpleUpload& upload) { canceled(upload); }
void UploadManager::complexUploadReady(ComplexUpload& upload) {
  setStatus(upload, UploadStatusPreparing);
}
void UploadManager::complexUploadDidStarted(ComplexUpload& upload) {
  setStatus(upload, UploadStatusUploading);
}
void UploadManager::complexUploadDidFailed(ComplexUpload& upload) { failed(upload); }
void UploadManager::complexUploadDidFinished(ComplexUpload& upload) { finished(upload); }
void UploadManager::complexUploadProgress(float value, ComplexUpload& upload) {
  progress(upload, value);
}
void UploadManager::complexUploadDidCanceled(ComplexUpload& upload) { canceled(upload); }

}  // namespace lumra
