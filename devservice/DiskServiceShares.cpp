// What a reader does with another user's shared file: saving it into the own disk, and the
// microblog status that recommends it.

#include <algorithm>
#include <charconv>

#include "devservice/DevService.h"
#include "devservice/DiskService.h"

namespace lumra {
namespace {

// Only a whole unsigned decimal counts: "12" gives 12, while "", "12a", " 12", "-1" and values
// above 2^64-1 give nullopt.
std::optional<std::uint64_t> sharesNumber(const DiskService::Call& call, const std::string& name) {
  auto found = call.params.find(name);
  if (found == call.params.end() || found->second.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const std::string& text = found->second;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

DiskService::Reply sharesFailure(long code, std::string message) {
  return {code, std::move(message), Value(), std::nullopt};
}

}  // namespace

// Failures are checked in order: unknown fid or missing or unknown folder (3), source not shared
// (802), name already in the folder (4), then quota (7). The copy belongs to the caller, sits in
// dir_id and is not shared.
DiskService::Reply DiskService::saveFileToMyBox(Call& call) {
  std::optional<std::uint64_t> fid = sharesNumber(call, "fid");
  std::optional<std::uint64_t> dirId = sharesNumber(call, "dir_id");
  auto it = fid ? files_.find(*fid) : files_.end();
  if (it == files_.end() || !dirId || !folderExists(call.uid, *dirId)) {
    return sharesFailure(3, "no such file");
  }
  const FileEntry& source = it->second;
  if (!source.shared) return sharesFailure(802, "file not shared");
  if (nameTaken(call.uid, *dirId, source.name)) return sharesFailure(4, "name taken");
  std::uint64_t used = 0;
  for (const auto& [id, file] : files_) {
    if (file.uid == call.uid) used += file.length;
  }
  const User* user = userByUid(call.uid);
  // The caller's stored bytes plus the new file may equal the quota but not exceed it: with 900
  // used and a quota of 1000, a 100-byte file fits and a 101-byte file does not. A uid with no
  // user also gets 7.
  if (!user || used + source.length > user->quota) return sharesFailure(7, "over quota");
  FileEntry copy = source;
  copy.uid = call.uid;
  copy.dirId = *dirId;
  copy.shared = false;
  return {0, "", addedFileEntry(std::move(copy)), std::nullopt};
}

// Each user's earlier texts are kept, so the same text is refused (20019) the second time. A
// missing status counts as the empty text, so only the first such post succeeds.
DiskService::Reply DiskService::statusesUpdate(Call& call) {
  const User* user = userByUid(call.uid);
  if (!user || user->murmoUid.empty()) return sharesFailure(10013, "no microblog user");
  auto found = call.params.find("status");
  const std::string status = found == call.params.end() ? std::string() : found->second;
  std::vector<std::string>& posted = statuses_[call.uid];
  if (std::find(posted.begin(), posted.end(), status) != posted.end()) {
    return sharesFailure(20019, "repeated content");
  }
  posted.push_back(status);
  auto sent = [&call](const char* name) -> std::optional<std::string> {
    auto it = call.params.find(name);
    if (it == call.params.end()) return std::nullopt;
    return it->second;
  };
  // lat and long keep nullopt when they are not sent, so a test can tell an omitted coordinate
  // from an empty one.
  statusPosts_[call.uid].push_back({status, sent("lat"), sent("long")});
  return {0, "", Value{{"text", Value(status)}}, std::nullopt};
}

std::vector<DiskService::StatusPost> DiskService::statusPosts(const std::string& uid) const {
  std::lock_guard lock(mutex_);
  auto it = statusPosts_.find(uid);
  return it == statusPosts_.end() ? std::vector<StatusPost>() : it->second;
}

std::vector<std::string> DiskService::statuses(const std::string& uid) const {
  std::lock_guard lock(mutex_);
  auto it = statuses_.find(uid);
  return it == statuses_.end() ? std::vector<std::string>() : it->second;
}

}  // namespace lumra
