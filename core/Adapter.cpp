/*
 * Converts parsed API answers, trees of Value, into File, HotFile and Friend objects. Small
 * helpers read each key as optional text, taking numbers as their decimal text; own-disk entries
 * go through ListFields, which finds every wanted key in one pass, while shared entries are read
 * key by key and get a HotFile. Folder listings can be turned on one long-lived background thread
 * with the result posted back to the main thread, and large lists can be freed on a background
 * queue.
 */
#include "core/Adapter.h"

#include <iterator>
#include <utility>

#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {
namespace {

// A text value as it came; a number stands as its decimal text; anything else is absent.
std::optional<std::string> text(const Value& v) {
  // A string is copied as it is; a number becomes its stringValue, so an id of 42 reads "42".
  if (const std::string* s = v.string()) return *s;
  if (v.isNumber()) return v.stringValue();
  return std::nullopt;
}

std::optional<std::string> text(const Value& entry, std::string_view key) {
  return text(entry[key]);
}

// "size_format", else "size".
std::optional<std::string> sizeText(const Value& entry) {
  std::optional<std::string> size = text(entry, "size_format");
  // A "size_format" that is neither text nor number counts as absent too and falls back to "size".
  return size ? size : text(entry, "size");
}

// The values of the keys a listing entry may carry. A listing holds thousands of entries, so
// they are found in one pass over the pairs rather than by a look-up per key.
struct ListFields {
  const Value* id = nullptr;
  const Value* dirId = nullptr;
  const Value* length = nullptr;
  const Value* md5 = nullptr;
  const Value* sha1 = nullptr;
  const Value* type = nullptr;
  const Value* sizeFormat = nullptr;
  const Value* size = nullptr;
  const Value* name = nullptr;
  const Value* thumbnail = nullptr;
  const Value* ctime = nullptr;
  const Value* ltime = nullptr;
  const Value* fileNum = nullptr;
  const Value* dirNum = nullptr;
  const Value* pid = nullptr;

  // Only the first pair for a key fills its slot; a repeated key later in the dictionary is
  // ignored.
  explicit ListFields(const Value::Dictionary& entry) {
    for (const Value::Dictionary::Entry& pair : entry) {
      if (const Value** slot = slotFor(pair.key); slot && !*slot) *slot = &pair.value;
    }
  }

  // The slot of a key, nullptr for a key the adapter does not read.
  const Value** slotFor(std::string_view key) {
    // Branches on length first so most unread keys are rejected without a text compare; "dir_id"
    // (6 characters) is compared only against "dir_id" and "length".
    switch (key.size()) {
      case 2:
        return key == "id" ? &id : nullptr;
      case 3:
        return key == "md5" ? &md5 : key == "pid" ? &pid : nullptr;
      case 4:
        return key == "sha1"   ? &sha1
               : key == "type" ? &type
               : key == "size" ? &size
               : key == "name" ? &name
                               : nullptr;
      case 5:
        return key == "ctime" ? &ctime : key == "ltime" ? &ltime : nullptr;
      case 6:
        return key == "dir_id" ? &dirId : key == "length" ? &length : nullptr;
      case 7:
        return key == "dir_num" ? &dirNum : nullptr;
      case 8:
        return key == "file_num" ? &fileNum : nullptr;
      case 9:
        return key == "thumbnail" ? &thumbnail : nullptr;
      case 11:
        return key == "size_format" ? &sizeFormat : nullptr;
      default:
        return nullptr;
    }
  }
};

// Lets a missing key be read with the same numeric calls as a present one.
const Value& valueOrNull(const Value* v) { return v ? *v : Value::null(); }

// Sets a field of a new File to text(*v), leaving it absent when v is.
void setText(std::optional<std::string>& field, const Value* v) {
  // A missing key leaves the field as constructed; a present key of another type sets it absent
  // explicitly.
  if (v) field = text(*v);
}

std::shared_ptr<File> listEntry(const Value& entry, const std::shared_ptr<const Value>& fileExt) {
  auto file = std::make_shared<File>();
  file->fileExt = fileExt;
  // The entry must be a dictionary; adapterForFileListOnlyDir checks this before calling.
  const ListFields f(*entry.dictionary());
  // The three keys only need to be present, whatever their values; an entry lacking any of them,
  // say with "length" but no "sha1", is read as a folder from "id", "name", "file_num", "dir_num"
  // and "pid".
  if (f.length && f.sha1 && f.md5) {
    file->fileId = valueOrNull(f.id).uint64Value();
    file->fileDirId = valueOrNull(f.dirId).uint64Value();
    file->fileLength = f.length->uint64Value();
    setText(file->fileMD5, f.md5);
    setText(file->fileSHA1, f.sha1);
    setText(file->fileType, f.type);
    setText(file->fileSize, f.sizeFormat);
    if (!file->fileSize) setText(file->fileSize, f.size);
    setText(file->fileName, f.name);
    setText(file->thumbnailURLString, f.thumbnail);
  } else {
    file->dirId = valueOrNull(f.id).uint64Value();
    setText(file->dirName, f.name);
    // Counts are read as signed 64-bit values and narrowed to 32 bits.
    file->dirFileNum = static_cast<std::uint32_t>(valueOrNull(f.fileNum).int64Value());
    file->dirChildNum = static_cast<std::uint32_t>(valueOrNull(f.dirNum).int64Value());
    file->dirParentId = valueOrNull(f.pid).uint64Value();
  }
  file->ctime = Date{valueOrNull(f.ctime).doubleValue()};
  file->ltime = Date{valueOrNull(f.ltime).doubleValue()};
  // Every listing entry, folders included, is marked as from the own disk.
  file->fileSource = FileSourceOwn;
  return file;
}

std::shared_ptr<File> sharedEntry(const Value& entry, const std::shared_ptr<const Value>& fileExt,
                                  bool withDisplayTop) {
  auto file = std::make_shared<File>();
  file->fileExt = fileExt;
  file->fileId = entry["id"].uint64Value();
  file->fileSource = FileSourceShared;
  file->fileName = text(entry, "name");
  file->fileMD5 = text(entry, "md5");
  file->fileType = text(entry, "type");
  file->fileSHA1 = text(entry, "sha1");
  file->fileLength = entry["byte"].uint64Value();
  file->fileSize = sizeText(entry);
  // The share details come from the same entry object as the file fields.
  std::shared_ptr<HotFile> hot = Adapter::hotFileForEntry(entry);
  // Only the hot list reads "display_top"; recommendations and pushed files leave it as
  // hotFileForEntry made it.
  if (withDisplayTop)
    hot->displayTop = static_cast<std::int32_t>(entry["display_top"].int64Value());
  file->hotFile = std::move(hot);
  return file;
}

Adapter::FileList sharedEntries(const Value& entries, bool withDisplayTop) {
  Adapter::FileList files;
  const Value::Array* array = entries.array();
  // A non-array gives an empty list rather than an absent one, which is why adapterForRecommend
  // never reports a wrong shape.
  if (!array) return files;
  // The type table is loaded once per list and shared by each File in it.
  std::shared_ptr<const Value> fileExt = File::loadFileExt();
  files.reserve(array->size());
  for (const Value& entry : *array) {
    if (entry.isDictionary()) files.push_back(sharedEntry(entry, fileExt, withDisplayTop));
  }
  return files;
}

// The entries of a "data" object: "items" when present, else "list".
const Value& itemsOrList(const Value& data) {
  // data must be a dictionary; every caller checks first. An "items" key wins even when its value
  // is not an array, and the caller then finds no entries.
  return data.dictionary()->contains("items") ? data["items"] : data["list"];
}

Friend user(const Value& entry) {
  Friend f;
  f.uid = text(entry, "id");
  f.name = text(entry, "name");
  f.screenName = text(entry, "screen_name");
  f.profileImageUrl = text(entry, "profile_image_url");
  f.gender = text(entry, "gender");
  f.allowAllActMsg = entry["allow_all_act_msg"].boolValue();
  f.verified = entry["verified"].boolValue();
  f.onlineStatus = static_cast<std::int32_t>(entry["online_status"].int64Value());
  f.avatarLarge = text(entry, "avatar_large");
  return f;
}

// The one thread listings are turned into Files on, for the life of the process. The allocator
// gives each thread a heap of its own and keeps what was freed there for that heap's next user:
// on a new thread per listing, a listing's thousands of Files could land in another heap than
// the previous listing's, whose freed room then stayed resident beside them.
const std::shared_ptr<NSThread>& listingThread() {
  // Started on first use; NoDestructor keeps the thread pointer from being destroyed at exit.
  static NoDestructor<std::shared_ptr<NSThread>> thread(
      NSThread::startRunLoopThread("Adapter listings"));
  return *thread;
}

}  // namespace

std::shared_ptr<HotFile> Adapter::hotFileForEntry(const Value& entry) {
  auto hot = std::make_shared<HotFile>();
  // "vuid" fills uid while "uid" fills murmoUid.
  hot->uid = text(entry, "vuid");
  hot->cid = text(entry, "cid");
  hot->ctime = text(entry, "ctime");
  hot->cname = text(entry, "cname");
  hot->title = text(entry, "title");
  hot->share = text(entry, "share");
  hot->url = text(entry, "url");
  hot->murmoUid = text(entry, "uid");
  return hot;
}

std::optional<Adapter::FileList> Adapter::adapterForFileListOnlyDir(const Value& answer,
                                                                    bool onlyDir) {
  const Value& data = answer["data"];
  // Absent only when "data" is not an object; an object without an entry array gives an empty
  // list.
  if (!data.isDictionary()) return std::nullopt;
  FileList folders;
  const Value::Array* entries = itemsOrList(data).array();
  if (!entries) return folders;
  std::shared_ptr<const Value> fileExt = File::loadFileExt();
  FileList files;
  // Both vectors reserve the full entry count because the split between folders and files is known
  // only after the pass.
  folders.reserve(entries->size());
  if (!onlyDir) files.reserve(entries->size());
  for (const Value& entry : *entries) {
    if (!entry.isDictionary()) continue;
    std::shared_ptr<File> file = listEntry(entry, fileExt);
    if (file->isDir()) {
      folders.push_back(std::move(file));
    } else if (!onlyDir) {
      files.push_back(std::move(file));
    }
  }
  // Files are moved in after the folders, each group keeping the service's order: entries [file A,
  // folder B, file C] give [B, A, C].
  folders.insert(folders.end(), std::make_move_iterator(files.begin()),
                 std::make_move_iterator(files.end()));
  return folders;
}

void Adapter::adapterForFileListOnlyDirTargetSelector(Value answer, bool onlyDir,
                                                      std::function<void(FileList)> target) {
  // Wrapped in a shared pointer so both overloads take the same thread path.
  adapterForFileListOnlyDirTargetSelector(std::make_shared<const Value>(std::move(answer)), onlyDir,
                                          std::move(target));
}

void Adapter::adapterForFileListOnlyDirTargetSelector(std::shared_ptr<const Value> answer,
                                                      bool onlyDir,
                                                      std::function<void(FileList)> target) {
  // A null answer calls nothing, target included.
  if (!answer) return;
  performOnThread(
      listingThread(),
      [answer = std::move(answer), onlyDir, target = std::move(target)]() mutable {
        std::optional<FileList> files = adapterForFileListOnlyDir(*answer, onlyDir);
        // The answer may be the last hold on a large reply: it goes here, off the main thread.
        answer.reset();
        // A wrong shape ends here and target is never called.
        if (!files) return;
        // The list and target move into the main-thread call, where target receives the list by
        // value.
        performOnMainThread([files = std::move(*files),
                             target = std::move(target)]() mutable { target(std::move(files)); },
                            false);
      },
      false);
}

void Adapter::releaseInBackground(FileList list) {
  // An empty list has nothing worth freeing off the main thread.
  if (list.empty()) return;
  // The list moves into a shared holder so the copyable block owns it; clear() then drops its File
  // references on the background queue.
  dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0),
                 [held = std::make_shared<FileList>(std::move(list))] { held->clear(); });
}

std::optional<Adapter::FileList> Adapter::adapterForHotFileList(const Value& answer) {
  const Value& data = answer["data"];
  if (data.isArray()) return sharedEntries(data, true);
  if (data.isDictionary()) return sharedEntries(itemsOrList(data), true);
  return std::nullopt;
}

Adapter::FileList Adapter::adapterForRecommend(const Value& answer) {
  return sharedEntries(answer["data"], false);
}

std::shared_ptr<File> Adapter::adapterForPushFile(const Value& answer) {
  const Value& data = answer["data"];
  if (!data.isDictionary()) return nullptr;
  // The type table is loaded just for this one File.
  return sharedEntry(data, File::loadFileExt(), false);
}

std::optional<Adapter::FriendList> Adapter::adapterForBilateralFriends(const Value& answer) {
  const Value& data = answer["data"];
  if (!data.isDictionary()) return std::nullopt;
  FriendList friends;
  // A "data" object without a "users" array gives an empty list, not an absent one.
  if (const Value::Array* users = data["users"].array()) {
    for (const Value& entry : *users) {
      if (entry.isDictionary()) friends.push_back(user(entry));
    }
  }
  return friends;
}

std::optional<Friend> Adapter::adapterForMurmoUserInfo(const Value& answer) {
  const Value& data = answer["data"];
  if (!data.isDictionary()) return std::nullopt;
  return user(data);
}

std::optional<Adapter::FriendList> Adapter::adapterForFenSi(const Value& answer) {
  const Value::Array* entries = answer["data"].array();
  if (!entries) return std::nullopt;
  FriendList friends;
  for (const Value& entry : *entries) {
    if (!entry.isDictionary()) continue;
    Friend f;
    // Only "uid" and "nickname" are read, the nickname filling screenName; every other field stays
    // as constructed.
    f.uid = text(entry, "uid");
    f.screenName = text(entry, "nickname");
    friends.push_back(std::move(f));
  }
  return friends;
}

}  // namespace lumra
