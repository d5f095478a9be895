#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/CachedFile.h"

namespace lumra {

// The favourites store of the signed-in user (the file browser's FavoriteDB), as the shared
// helpers use it: one store is opened for one operation and released afterwards.
class FavoriteStore {
 public:
  virtual ~FavoriteStore() = default;
  // The favourite with this SHA-1 (the highest file id when several share it); nothing when
  // none is stored.
  virtual std::optional<CachedFile> fileBySHA1(const std::string& sha1) = 0;
  // Renames the row of the file id; a missing row changes nothing. Whether the statement ran.
  virtual bool renameWithFid(std::uint64_t fid, const std::string& newName) = 0;
  // The favourite with this file id; nothing when it is no favourite.
  virtual std::optional<CachedFile> fileByFid(std::uint64_t fid) { return std::nullopt; }
  // Sets the download status (DownloadStatusWaiting, ...Succeeded, ...Failed) of the row of the
  // file id; a missing row changes nothing. Whether the statement ran.
  virtual bool updateDownloadStatus(std::uint64_t fid, std::int32_t newStatus) { return false; }
};

}  // namespace lumra
