#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/File.h"
#include "core/Friend.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// Turns parsed disk API answers into model objects. Every operation takes the whole answer; a
// wrong top-level shape gives an absent result, entries that are not objects are skipped and
// missing keys leave fields absent or 0. Numbers are read from JSON numbers and decimal text
// alike. Each File made gets the bundle's file-type table, read once per call.
class Adapter {
 public:
  using FileList = std::vector<std::shared_ptr<File>>;
  using FriendList = std::vector<Friend>;

  // A folder listing or own-file search: {"data": {"items" (else "list"): [...]}}. Folders come
  // first, then files, each in the service's order; with onlyDir, only the folders. An entry is
  // a file when it has "length", "sha1" and "md5", else a folder.
  static std::optional<FileList> adapterForFileListOnlyDir(const Value& answer, bool onlyDir);
  // The same off the main thread (on a background thread that turns every listing, one after
  // another); the list is handed to target on the main thread later.
  // An answer of the wrong shape hands nothing over.
  static void adapterForFileListOnlyDirTargetSelector(Value answer, bool onlyDir,
                                                      std::function<void(FileList)> target);
  // The same for an answer shared with its other readers (LumraEngine::sharedResult): a large
  // listing is read in place rather than copied. Nobody may change it meanwhile.
  static void adapterForFileListOnlyDirTargetSelector(std::shared_ptr<const Value> answer,
                                                      bool onlyDir,
                                                      std::function<void(FileList)> target);
  // Lets go of a list on a background queue: a screen that replaces a listing of thousands of
  // files would otherwise hold the main thread for milliseconds freeing the old one. Files
  // other owners still hold stay alive with them.
  static void releaseInBackground(FileList list);

  // Shared files (File with a HotFile, fileSource 1). The hot list takes "data" as an object
  // (entries under "items", else "list") or as the array of entries.
  static std::optional<FileList> adapterForHotFileList(const Value& answer);
  // Recommendations: "data" is the array of entries; any other answer gives an empty list.
  static FileList adapterForRecommend(const Value& answer);
  // A pushed file: "data" is one entry object; nullptr otherwise.
  static std::shared_ptr<File> adapterForPushFile(const Value& answer);
  // The share details of one shared-file entry ("vuid", "cid", "ctime", "cname", "title",
  // "share", "url", "uid"); displayTop stays 0.
  static std::shared_ptr<HotFile> hotFileForEntry(const Value& entry);

  // Microblog users: {"data": {"users": [...]}}, one user object in "data", or the suggestion
  // pairs {"uid", "nickname"} in a "data" array.
  static std::optional<FriendList> adapterForBilateralFriends(const Value& answer);
  static std::optional<Friend> adapterForMurmoUserInfo(const Value& answer);
  static std::optional<FriendList> adapterForFenSi(const Value& answer);
};

}  // namespace lumra
